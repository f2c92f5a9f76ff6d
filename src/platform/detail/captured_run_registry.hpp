#pragma once

// The captured runs in progress in this process, so that a program ending on
// an interrupt can kill every process tree it started (kill_captured_runs_for_exit).
// Portable; each platform names a tree by its own handle (a process group id,
// a job object) and supplies the kill.

#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace platform::detail {

class CapturedRunRegistry {
public:
    using Tree = std::uintptr_t;
    using Kill = void (*)(Tree);

    static CapturedRunRegistry& instance();

    // Records a tree that has just been started. False when the program is
    // ending and the tree was started by another thread than the one ending
    // it: the caller kills the tree at once instead.
    bool add(Tree tree);
    // Forgets a tree; called before its process is reaped, so the id of a
    // reaped process is never signalled.
    void remove(Tree tree);
    // Kills every recorded tree (`kill` runs with the registry locked, so no
    // tree can be forgotten and its handle closed meanwhile) and refuses those
    // started later by other threads. Returns the trees it killed.
    std::vector<Tree> kill_all_for_exit(Kill kill);

private:
    std::mutex mutex_;
    std::vector<Tree> trees_;
    std::optional<std::thread::id> ending_thread_;
};

}  // namespace platform::detail
