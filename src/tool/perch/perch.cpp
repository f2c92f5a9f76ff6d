#include "tool/perch/perch.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "tool/base/file_failure.hpp"
#include "tool/base/shown.hpp"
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
                fmt::print(stderr, "vesk: skipping {}: {}\n", shown(dir.path_of(name)), shown(error->reason));
            else if (error->kind != FileError::Kind::not_found && error->kind != FileError::Kind::wrong_kind)
                incomplete(file_problem("open", dir.path_of(name), *error));
            return std::nullopt;
        }
        return std::get<Directory>(std::move(opened));
    }

    // Whether `dir` holds a perch record.
    bool has_record(const Directory& dir) {
        const auto info = dir.info(perch_file::kRecord);
        if (const auto* error = std::get_if<FileError>(&info)) {
            incomplete(file_problem("look at", dir.path_of(perch_file::kRecord), *error));
            return false;
        }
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

    PerchPlaces done() {
        std::sort(found_.places.begin(), found_.places.end());
        return std::move(found_);
    }

private:
    void incomplete(const std::string& problem) {
        fmt::print(stderr, "vesk: {}\n", problem);
        found_.complete = false;
    }

    PerchPlaces found_;
};

// The ids of the veskery directories, listed once; fails when veskery cannot be listed.
std::vector<std::string> perch_dirs(const Directory& veskery) {
    return perch_dir_names(need(veskery.list(), "list", veskery.path()));
}

}  // namespace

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
    const auto parent_dir = need(veskery.make_dir(parent), "open perch directory", veskery.path_of(parent));
    const auto nested = need(parent_dir.make_dir(perch_file::kNested), "open nested perch directory",
                             parent_dir.path_of(perch_file::kNested));
    return Perch{std::string(id), std::string(parent),
                 need(nested.make_dir(id), "open perch directory", nested.path_of(id))};
}

std::string psyche_id_of(std::string_view agent_id) { return std::string(agent_id) + "-psyche"; }

PerchPlaces find_perches(const Directory& veskery) {
    Scan scan;
    for (const auto& id : perch_dirs(veskery)) {
        const auto dir = scan.open(veskery, id);
        if (!dir) continue;
        scan.add_flat(*dir, id);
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
        if (const auto nested = scan.open(*dir, perch_file::kNested)) scan.add_nested(*nested, parent, wanted);
    }
    return scan.done();
}

}  // namespace tool
