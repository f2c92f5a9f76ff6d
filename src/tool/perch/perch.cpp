#include "tool/perch/perch.hpp"

#include <algorithm>
#include <tuple>

#include <fmt/format.h>

#include "tool/file_failure.hpp"
#include "tool/perch/perch_id.hpp"
#include "tool/shown.hpp"

namespace tool {

namespace {

using platform::Directory;
using platform::FileError;

// The sub-directory `name` of `dir`: nothing when absent, a failure when
// something else stands there.
std::optional<Directory> open_if_there(const Directory& dir, std::string_view name, std::string_view what) {
    auto opened = dir.open_dir(name);
    if (const auto* error = std::get_if<FileError>(&opened)) {
        if (error->kind == FileError::Kind::not_found) return std::nullopt;
        fail_file(fmt::format("open {}", what), dir.path_of(name), *error);
    }
    return std::get<Directory>(std::move(opened));
}

// The same while scanning: anything but a directory is passed over, a link
// with a warning (it may point anywhere), and so is a directory that cannot
// be opened.
std::optional<Directory> open_while_scanning(const Directory& dir, std::string_view name) {
    auto opened = dir.open_dir(name);
    if (const auto* error = std::get_if<FileError>(&opened)) {
        if (error->kind != FileError::Kind::not_found && error->kind != FileError::Kind::wrong_kind)
            fmt::print(stderr, "vesk: skipping {}: {}\n", shown(dir.path_of(name)), shown(error->reason));
        return std::nullopt;
    }
    return std::get<Directory>(std::move(opened));
}

bool has_record(const Directory& dir) {
    const auto info = dir.info(perch_file::kRecord);
    const auto* found = std::get_if<platform::EntryInfo>(&info);
    return !found || found->kind != platform::EntryKind::missing;
}

// The names of `dir`'s sub-directories that are valid ids.
std::vector<std::string> id_dirs_in(const Directory& dir) {
    std::vector<std::string> names;
    for (auto& entry : need(dir.list(), "list", dir.path()))
        if ((entry.kind == platform::EntryKind::directory || entry.kind == platform::EntryKind::link) &&
            !id_problem(entry.name))
            names.push_back(std::move(entry.name));
    return names;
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

Perch make_flat_perch(const Directory& veskery, std::string_view id) {
    return Perch{std::string(id), std::nullopt, need(veskery.make_dir(id), "open perch directory", veskery.path_of(id))};
}

Perch make_nested_perch(const Directory& veskery, std::string_view parent, std::string_view id) {
    const auto parent_dir = need(veskery.make_dir(parent), "open perch directory", veskery.path_of(parent));
    const auto nested = need(parent_dir.make_dir(perch_file::kNested), "open nested perch directory",
                             parent_dir.path_of(perch_file::kNested));
    return Perch{std::string(id), std::string(parent), need(nested.make_dir(id), "open perch directory", nested.path_of(id))};
}

std::string psyche_id_of(std::string_view agent_id) { return std::string(agent_id) + "-psyche"; }

std::vector<Perch> find_perches(const Directory& veskery) {
    std::vector<Perch> perches;
    for (auto& id : id_dirs_in(veskery)) {
        auto dir = open_while_scanning(veskery, id);
        if (!dir) continue;
        if (auto nested = open_while_scanning(*dir, perch_file::kNested)) {
            for (auto& nested_id : id_dirs_in(*nested)) {
                auto nested_dir = open_while_scanning(*nested, nested_id);
                if (nested_dir && has_record(*nested_dir))
                    perches.push_back(Perch{std::move(nested_id), id, std::move(*nested_dir)});
            }
        }
        if (has_record(*dir)) perches.push_back(Perch{id, std::nullopt, std::move(*dir)});
    }
    std::sort(perches.begin(), perches.end(),
              [](const Perch& a, const Perch& b) { return std::tie(a.id, a.parent) < std::tie(b.id, b.parent); });
    return perches;
}

std::optional<Perch> find_perch(const Directory& veskery, std::string_view id) {
    if (auto flat = open_flat_perch(veskery, id); flat && has_record(flat->dir)) return flat;
    for (const auto& parent : id_dirs_in(veskery)) {
        auto dir = open_while_scanning(veskery, parent);
        if (!dir) continue;
        auto nested = open_while_scanning(*dir, perch_file::kNested);
        if (!nested) continue;
        auto perch_dir = open_while_scanning(*nested, id);
        if (perch_dir && has_record(*perch_dir)) return Perch{std::string(id), parent, std::move(*perch_dir)};
    }
    return std::nullopt;
}

}  // namespace tool
