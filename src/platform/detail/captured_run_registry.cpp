#include "platform/detail/captured_run_registry.hpp"

#include <algorithm>

namespace platform::detail {

CapturedRunRegistry& CapturedRunRegistry::instance() {
    // Never destroyed: a run may still end on another thread while the program exits.
    static auto* registry = new CapturedRunRegistry;
    return *registry;
}

bool CapturedRunRegistry::add(Tree tree) {
    const std::lock_guard lock(mutex_);
    if (ending_thread_ && *ending_thread_ != std::this_thread::get_id()) return false;
    trees_.push_back(tree);
    return true;
}

void CapturedRunRegistry::remove(Tree tree) {
    const std::lock_guard lock(mutex_);
    const auto found = std::find(trees_.begin(), trees_.end(), tree);
    if (found != trees_.end()) trees_.erase(found);
}

std::vector<CapturedRunRegistry::Tree> CapturedRunRegistry::kill_all_for_exit(Kill kill) {
    const std::lock_guard lock(mutex_);
    if (!ending_thread_) ending_thread_ = std::this_thread::get_id();
    // Still registered means not reaped yet, so each id still names its tree.
    for (const Tree tree : trees_) kill(tree);
    return trees_;
}

}  // namespace platform::detail
