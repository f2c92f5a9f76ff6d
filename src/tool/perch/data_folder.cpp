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

std::string PerchLock::read_note() const { return need(held_.read_note(), "read", path_); }

void PerchLock::write_note(std::string_view note) const { need(held_.write_note(note), "write", path_); }

namespace {

struct LockFile {
    platform::FileResult<platform::FileLock> taken;
    std::filesystem::path path;
};

LockFile take_lock_file(const platform::Directory& veskery, std::string_view id, std::chrono::milliseconds wait) {
    const auto locks = need(veskery.make_dir(kLocks), "open the lock folder", veskery.path_of(kLocks));
    const std::string name = std::string(id) + ".lock";
    return {locks.lock(name, wait), locks.path_of(name)};
}

}  // namespace

PerchLock lock_perch(const platform::Directory& veskery, std::string_view id) {
    LockFile file = take_lock_file(veskery, id, kPerchLockWait);
    return PerchLock(std::string(id), need(std::move(file.taken), fmt::format("lock perch {} with", id), file.path),
                     file.path);
}

std::optional<PerchLock> try_lock_perch(const platform::Directory& veskery, std::string_view id) {
    LockFile file = take_lock_file(veskery, id, std::chrono::milliseconds(0));
    if (const auto* error = std::get_if<platform::FileError>(&file.taken);
        error && error->kind == platform::FileError::Kind::timed_out)
        return std::nullopt;
    return PerchLock(std::string(id), need(std::move(file.taken), fmt::format("lock perch {} with", id), file.path),
                     file.path);
}

}  // namespace tool
