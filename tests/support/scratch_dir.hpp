#pragma once

#include <filesystem>

// A fresh, uniquely named directory under the system's temporary directory
// ("vesk-handoff-" and a random part), removed with everything in it when its
// owner ends, pass or fail. A directory that cannot be made stops the case.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(ScratchDir&& other) noexcept;
    ScratchDir& operator=(ScratchDir&& other) noexcept;
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    void remove() noexcept;

    std::filesystem::path path_;  // empty once moved from
};
