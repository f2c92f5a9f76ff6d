#include "tool/perch/data_folder.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "tool/base/file_failure.hpp"
#include "tool/base/warnings.hpp"

namespace tool {

namespace {

constexpr std::string_view kVeskery = "veskery";
constexpr std::string_view kLocks = ".locks";

}  // namespace

platform::Directory create_veskery(const std::filesystem::path& data_root) {
    const auto root = need(platform::Directory::create(data_root), "create the data directory", data_root);
    return need(root.make_dir(kVeskery), "open the data folder", root.path_of(kVeskery));
}

std::optional<platform::Directory> open_veskery(const std::filesystem::path& data_root) {
    const auto root = need_if_there(platform::Directory::open(data_root), "open the data directory", data_root);
    if (!root) return std::nullopt;
    return need_if_there(root->open_dir(kVeskery), "open the data folder", root->path_of(kVeskery));
}

void PerchLock::require_for(std::string_view id) const {
    if (id == id_) return;
    warn("internal error: perch {} acted on under the lock of perch {}", id, id_);
    std::abort();
}

PerchLock lock_perch(const platform::Directory& veskery, std::string_view id) {
    const auto locks = need(veskery.make_dir(kLocks), "open the lock folder", veskery.path_of(kLocks));
    const std::string name = std::string(id) + ".lock";
    return PerchLock(std::string(id), need(locks.lock(name, kPerchLockWait), fmt::format("lock perch {} with", id),
                                           locks.path_of(name)));
}

}  // namespace tool
