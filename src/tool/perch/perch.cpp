#include "tool/perch/perch.hpp"

#include <algorithm>
#include <tuple>

#include "platform/environment.hpp"
#include "tool/perch/perch_id.hpp"

namespace tool {

namespace fs = std::filesystem;

namespace {

// The sub-directories of `dir` whose names are valid ids. A directory we
// cannot read has none: listing must go on past it.
std::vector<std::pair<std::string, fs::path>> id_dirs_in(const fs::path& dir) {
    std::vector<std::pair<std::string, fs::path>> found;
    std::error_code error;
    // Stepping with an error code: the range-for form throws mid-listing.
    for (fs::directory_iterator entry(dir, error); !error && entry != fs::directory_iterator();
         entry.increment(error)) {
        std::error_code entry_error;
        if (!entry->is_directory(entry_error)) continue;
        std::string name = platform::path_to_utf8(entry->path().filename());
        if (id_problem(name)) continue;
        found.emplace_back(std::move(name), entry->path());
    }
    return found;
}

bool has_record(const fs::path& dir) {
    std::error_code error;
    return fs::exists(dir / "info.json", error);
}

}  // namespace

Perch flat_perch(const fs::path& veskery, std::string_view id) {
    return Perch{std::string(id), std::nullopt, veskery / platform::path_from_utf8(id)};
}

Perch nested_perch(const fs::path& veskery, std::string_view parent, std::string_view id) {
    return Perch{std::string(id), std::string(parent),
                 veskery / platform::path_from_utf8(parent) / "nested" / platform::path_from_utf8(id)};
}

std::string psyche_id_of(std::string_view agent_id) { return std::string(agent_id) + "-psyche"; }

std::vector<Perch> find_perches(const fs::path& veskery) {
    std::vector<Perch> perches;
    for (auto& [id, dir] : id_dirs_in(veskery)) {
        for (auto& [nested_id, nested_dir] : id_dirs_in(dir / "nested"))
            if (has_record(nested_dir)) perches.push_back(Perch{std::move(nested_id), id, std::move(nested_dir)});
        if (has_record(dir)) perches.push_back(Perch{std::move(id), std::nullopt, std::move(dir)});
    }
    std::sort(perches.begin(), perches.end(),
              [](const Perch& a, const Perch& b) { return std::tie(a.id, a.parent) < std::tie(b.id, b.parent); });
    return perches;
}

std::optional<Perch> find_perch(const fs::path& veskery, std::string_view id) {
    Perch flat = flat_perch(veskery, id);
    if (has_record(flat.dir)) return flat;
    for (auto& perch : find_perches(veskery))
        if (perch.id == id && perch.parent) return perch;
    return std::nullopt;
}

}  // namespace tool
