#include "tool/perch/perch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tool/base/file_failure.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/warnings.hpp"
#include "tool/perch/perch_id.hpp"

namespace tool {

namespace {

using platform::Directory;
using platform::FileError;

// The sub-directory `name` of `dir`: nothing when absent, a failure when
// something else stands there.
std::optional<Directory> open_if_there(const Directory& dir, std::string_view name, std::string_view what) {
    return need_if_there(dir.open_dir(name), fmt::format("open {}", what), dir.path_of(name));
}

// The entries that may be perch directories: directories (and links, which
// a scan reports) named by a valid id.
std::vector<std::string> perch_dir_names(std::vector<platform::DirEntry> entries) {
    std::vector<std::string> names;
    for (auto& entry : entries)
        if ((entry.kind == platform::EntryKind::directory || entry.kind == platform::EntryKind::link) &&
            !id_problem(entry.name))
            names.push_back(std::move(entry.name));
    return names;
}

// Walks the data folder for a scan, one directory open per level.
class Scan {
public:
    // The sub-directory `name` of `dir` while scanning: what is no directory
    // is passed over, a link with a warning (it may point anywhere); one that
    // cannot be read makes the scan incomplete.
    std::optional<Directory> open(const Directory& dir, std::string_view name) {
        auto opened = dir.open_dir(name);
        if (const auto* error = std::get_if<FileError>(&opened)) {
            if (error->kind == FileError::Kind::link)
                warn("skipping {}: {}", shown(dir.path_of(name)), shown(error->reason));
            else if (error->kind != FileError::Kind::not_found && error->kind != FileError::Kind::wrong_kind)
                incomplete(file_problem("open", dir.path_of(name), *error));
            return std::nullopt;
        }
        return std::get<Directory>(std::move(opened));
    }

    // Whether `dir` holds a perch record.
    bool has_record(const Directory& dir) {
        const auto info = dir.info(perch_file::kRecord);
        // An error counts as no record here, but it also marks the scan incomplete, which keeps it
        // apart from a record that is really absent.
        if (const auto* error = std::get_if<FileError>(&info)) {
            incomplete(file_problem("look at", dir.path_of(perch_file::kRecord), *error));
            return false;
        }
        // An absent record arrives as an entry of kind missing, not as an error. Anything else
        // under that name counts, since neither its kind nor its content is checked.
        return std::get<platform::EntryInfo>(info).kind != platform::EntryKind::missing;
    }

    // The names in `dir` that may be perch directories (valid ids).
    std::vector<std::string> id_dirs_in(const Directory& dir) {
        auto listed = dir.list();
        if (const auto* error = std::get_if<FileError>(&listed)) {
            incomplete(file_problem("list", dir.path(), *error));
            return {};
        }
        return perch_dir_names(std::move(std::get<std::vector<platform::DirEntry>>(listed)));
    }

    // Adds the perch `id` nested under `parent` when there is one.
    void add_nested(const Directory& nested, const std::string& parent, const std::string& id) {
        if (auto dir = open(nested, id); dir && has_record(*dir)) found_.places.push_back(PerchPlace{id, parent});
    }

    void add_flat(const Directory& dir, const std::string& id) {
        if (has_record(dir)) found_.places.push_back(PerchPlace{id, std::nullopt});
    }

    // Adds the perch at `place` when there is one.
    void add_at(const Directory& veskery, const PerchPlace& place) {
        if (!place.parent) {
            if (const auto dir = open(veskery, place.id)) add_flat(*dir, place.id);
            return;
        }
        const auto parent = open(veskery, *place.parent);
        const auto nested = parent ? open(*parent, perch_file::kNested) : std::nullopt;
        if (nested) add_nested(*nested, *place.parent, place.id);
    }

    // The names in `dir` that are valid ids, whatever their kind.
    std::vector<std::string> ids_in(const Directory& dir) {
        auto listed = dir.list();
        if (const auto* error = std::get_if<FileError>(&listed)) {
            incomplete(file_problem("list", dir.path(), *error));
            return {};
        }
        std::vector<std::string> names;
        for (auto& entry : std::get<std::vector<platform::DirEntry>>(listed))
            if (!id_problem(entry.name)) names.push_back(std::move(entry.name));
        return names;
    }

    PerchPlaces done() {
        std::sort(found_.places.begin(), found_.places.end());
        found_.places.erase(std::unique(found_.places.begin(), found_.places.end()), found_.places.end());
        return std::move(found_);
    }

private:
    void incomplete(const std::string& problem) {
        warn(problem);
        found_.complete = false;
    }

    PerchPlaces found_;
};

// The index of nested places: veskery/.places/<id>/<parent>, one empty file
// for each parent a perch <id> was ever nested under by this tool, and
// .places/.indexed once a scan of a data folder from before the index has
// entered every nested perch it found.
constexpr std::string_view kPlaceIndex = ".places";
constexpr std::string_view kIndexed = ".indexed";
constexpr std::string_view kPsycheSuffix = "-psyche";

void note_nested_place(const Directory& veskery, std::string_view parent, std::string_view id) {
    const auto index = need(veskery.make_dir(kPlaceIndex), "open the perch place index", veskery.path_of(kPlaceIndex));
    const auto parents = need(index.make_dir(id), "open the perch place index", index.path_of(id));
    need(parents.create_file(parent), "create", parents.path_of(parent));
    // On the disk before the folder it names is made: after a power loss no
    // nested perch is there without its entry.
    need(parents.sync(), "flush", parents.path());
    need(index.sync(), "flush", index.path());
}

// Whether the index holds every nested place: a data folder from before it
// is scanned whole once, and every nested perch found is entered.
bool index_complete(const Directory& veskery) {
    const auto index = veskery.open_dir(kPlaceIndex);
    const auto* dir = std::get_if<Directory>(&index);
    if (!dir) return false;
    const auto marker = dir->info(kIndexed);
    const auto* info = std::get_if<platform::EntryInfo>(&marker);
    return info && info->kind == platform::EntryKind::regular;
}

// The ids of the veskery directories, listed once; fails when veskery cannot be listed.
std::vector<std::string> perch_dirs(const Directory& veskery) {
    return perch_dir_names(need(veskery.list(), "list", veskery.path()));
}

}  // namespace

// The directory alone is enough: no record is looked for, so this can return a folder that
// find_perches leaves out.
std::optional<Perch> open_flat_perch(const Directory& veskery, std::string_view id) {
    auto dir = open_if_there(veskery, id, "perch directory");
    if (!dir) return std::nullopt;
    return Perch{std::string(id), std::nullopt, std::move(*dir)};
}

std::optional<Perch> open_nested_perch(const Directory& veskery, std::string_view parent, std::string_view id) {
    auto parent_dir = open_if_there(veskery, parent, "perch directory");
    if (!parent_dir) return std::nullopt;
    auto nested = open_if_there(*parent_dir, perch_file::kNested, "nested perch directory");
    if (!nested) return std::nullopt;
    auto dir = open_if_there(*nested, id, "perch directory");
    if (!dir) return std::nullopt;
    return Perch{std::string(id), std::string(parent), std::move(*dir)};
}

std::optional<Perch> open_perch(const Directory& veskery, const PerchPlace& place) {
    return place.parent ? open_nested_perch(veskery, *place.parent, place.id) : open_flat_perch(veskery, place.id);
}

Perch make_flat_perch(const Directory& veskery, std::string_view id) {
    return Perch{std::string(id), std::nullopt,
                 need(veskery.make_dir(id), "open perch directory", veskery.path_of(id))};
}

Perch make_nested_perch(const Directory& veskery, std::string_view parent, std::string_view id) {
    // Entered before the folder exists, so whoever holds the id's lock finds
    // every nested perch of the id that may be registered.
    note_nested_place(veskery, parent, id);
    const auto parent_dir = need(veskery.make_dir(parent), "open perch directory", veskery.path_of(parent));
    const auto nested = need(parent_dir.make_dir(perch_file::kNested), "open nested perch directory",
                             parent_dir.path_of(perch_file::kNested));
    return Perch{std::string(id), std::string(parent),
                 need(nested.make_dir(id), "open perch directory", nested.path_of(id))};
}

void enter_nested_place(const Directory& veskery, std::string_view parent, std::string_view id) {
    note_nested_place(veskery, parent, id);
}

// The suffix adds 7 characters and the result is not checked here: a 57-character agent id gives
// 64, the longest allowed, and one of 58 gives 65, which live_agent_ids refuses.
std::string psyche_id_of(std::string_view agent_id) { return std::string(agent_id) + "-psyche"; }

PerchPlaces find_perches(const Directory& veskery) {
    Scan scan;
    for (const auto& id : perch_dirs(veskery)) {
        const auto dir = scan.open(veskery, id);
        if (!dir) continue;
        scan.add_flat(*dir, id);
        // Looked into even when `dir` itself has no record. The search ends at this level: a
        // `nested` directory inside a nested perch is not entered.
        if (const auto nested = scan.open(*dir, perch_file::kNested))
            for (const auto& nested_id : scan.id_dirs_in(*nested)) scan.add_nested(*nested, id, nested_id);
    }
    return scan.done();
}

PerchPlaces find_perches_with_id(const Directory& veskery, std::string_view id) {
    Scan scan;
    const std::string wanted(id);
    for (const auto& parent : perch_dirs(veskery)) {
        const auto dir = scan.open(veskery, parent);
        if (!dir) continue;
        if (parent == wanted) scan.add_flat(*dir, parent);
        // The id is tried by name under each parent instead of listing `nested`; where it is
        // absent, the scan stays silent and complete.
        if (const auto nested = scan.open(*dir, perch_file::kNested)) scan.add_nested(*nested, parent, wanted);
    }
    return scan.done();
}

PerchPlaces places_of_id(const Directory& veskery, std::string_view id) {
    const std::string wanted(id);
    if (!index_complete(veskery)) {
        PerchPlaces all = find_perches(veskery);
        PerchPlaces mine;
        mine.complete = all.complete;
        for (auto& place : all.places) {
            if (place.parent) note_nested_place(veskery, *place.parent, place.id);
            if (place.id == wanted) mine.places.push_back(std::move(place));
        }
        if (all.complete) {
            const auto index =
                need(veskery.make_dir(kPlaceIndex), "open the perch place index", veskery.path_of(kPlaceIndex));
            need(index.create_file(kIndexed), "create", index.path_of(kIndexed));
        }
        return mine;
    }
    Scan scan;
    scan.add_at(veskery, PerchPlace{wanted, std::nullopt});
    // A psyche perch laid by hand (or by an earlier version) in its agent's
    // folder is found without the index.
    if (wanted.size() > kPsycheSuffix.size() && wanted.ends_with(kPsycheSuffix))
        scan.add_at(veskery, PerchPlace{wanted, wanted.substr(0, wanted.size() - kPsycheSuffix.size())});
    if (const auto index = scan.open(veskery, kPlaceIndex))
        if (const auto parents = scan.open(*index, wanted))
            for (const auto& parent : scan.ids_in(*parents)) scan.add_at(veskery, PerchPlace{wanted, parent});
    return scan.done();
}

}  // namespace tool
