#pragma once

#include <filesystem>

namespace test_support {

// A fresh, uniquely named directory under the system's temporary directory
// ("vesk-handoff-" and a random part), removed with everything in it when its
// owner ends, pass or fail. A directory that cannot be made stops the case.
// While it exists it is on the program's list of owned resources, so an
// interrupt removes it too, and on the running case's journal, so a failure
// report shows it; when the case failed and VESK_SUITE_KEEP_FAILED is set it
// is left in place instead of removed.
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
    int unwinding_at_start_ = 0;  // exceptions in flight when this owner was made
};

}  // namespace test_support
