/*
 * Keeps one process-wide list of what the running cases must give back: scratch directories, live
 * agents and processes. Cases add and remove entries under a single mutex. begin_ending marks the
 * calling thread as the one cleaning up and hands it a copy of the lists; from then on another
 * thread that adds an entry or calls hold_if_ending is parked until the process ends.
 */
#include "support/owned_resources.hpp"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace test_support::owned {

namespace {

struct Registry {
    std::mutex mutex;
    std::condition_variable never_signalled;
    OwnedResources owned;
    std::optional<std::thread::id> ending_thread;
};

Registry& registry() {
    // Never destroyed: a case thread may still touch it while the program exits.
    static auto* instance = new Registry;
    return *instance;
}

// With the lock held: parks a thread other than the one cleaning up once the
// program is ending. It wakes only when the process ends.
void park_if_ending(Registry& r, std::unique_lock<std::mutex>& lock) {
    // Waiting releases the mutex, so the cleaning thread can still take it. The predicate is
    // tested again after a spurious wake-up, and ending_thread is never reset, so a parked thread
    // stays parked.
    r.never_signalled.wait(lock, [&] { return !r.ending_thread || *r.ending_thread == std::this_thread::get_id(); });
}

// Removes one match at most, so a pid added twice needs two removals; an absent item changes
// nothing.
template <typename Item, typename Same>
void erase_first(std::vector<Item>& items, Same same) {
    const auto found = std::find_if(items.begin(), items.end(), same);
    if (found != items.end()) items.erase(found);
}

}  // namespace

void hold_if_ending() {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    park_if_ending(r, lock);
}

bool make_scratch_dir(const std::filesystem::path& dir, std::error_code& error) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    park_if_ending(r, lock);
    // Created and listed under one lock, so begin_ending cannot copy the lists between the two. A
    // directory that already exists gives false and is not listed, as it belongs to someone else.
    if (!std::filesystem::create_directory(dir, error)) return false;
    r.owned.scratch_dirs.push_back(dir);
    return true;
}

void remove_scratch_dir(const std::filesystem::path& dir) {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    erase_first(r.owned.scratch_dirs, [&](const auto& owned_dir) { return owned_dir == dir; });
}

void add_live_agent(const LiveAgent& agent) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    park_if_ending(r, lock);
    r.owned.live_agents.push_back(agent);
}

void remove_live_agent(const LiveAgent& agent) {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    erase_first(r.owned.live_agents, [&](const LiveAgent& owned_agent) {
        return owned_agent.home == agent.home && owned_agent.id == agent.id;
    });
}

void add_process(platform::ProcessId pid) {
    auto& r = registry();
    std::unique_lock lock(r.mutex);
    park_if_ending(r, lock);
    r.owned.processes.push_back(pid);
}

void remove_process(platform::ProcessId pid) {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    erase_first(r.owned.processes, [&](platform::ProcessId owned_pid) { return owned_pid == pid; });
}

OwnedResources begin_ending() {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    // Set in the same locked step as the copy, so nothing can be added after the copy is taken. A
    // later call keeps the first thread.
    if (!r.ending_thread) r.ending_thread = std::this_thread::get_id();
    return r.owned;
}

}  // namespace test_support::owned
