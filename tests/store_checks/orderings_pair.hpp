#pragma once

// One pair of an ordering: two parties of the store acting at once. One of
// them, the delayed party, runs under strace, held at one of its calls; the
// other acts while it is held; then the held call goes on (or the delayed
// party dies there), and the end state is judged: nothing sent lost or
// delivered twice but the one in flight, nothing stranded, at most one
// wrapper and one listener per id, nothing running after a stop.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "store_checks/orderings_party.hpp"
#include "store_checks/store_operations.hpp"

namespace store_checks {

class OrderingPair {
public:
    explicit OrderingPair(World& world) : world_(world) {}
    virtual ~OrderingPair() = default;
    OrderingPair(const OrderingPair&) = delete;
    OrderingPair& operator=(const OrderingPair&) = delete;

    // Lays what the pair starts from.
    virtual void prepare() = 0;
    // Starts the delayed party under strace with `words` and sets off what
    // its counted calls do (a message that makes a wrapper hand over, say).
    virtual TracedParty start_delayed(const std::vector<std::string>& words) = 0;
    // In the counting run, where no other party acts: waits until the
    // delayed party is through what is counted, and ends its trace.
    virtual void finish_counting(TracedParty& delayed) = 0;
    // Starts the other party; the delayed one is held in a call.
    virtual void start_other() = 0;
    // Whether the other party did what it can while the delayed one is held:
    // it ended, waits for a lock, or waits for the held party.
    virtual bool other_acted() = 0;
    // Whether the delayed party dies where it was held, once the other party
    // acted, rather than going on.
    virtual bool dies_where_held() const { return false; }
    // Once the delayed party went on (or died): waits for both parties and
    // judges the end state.
    virtual void check(TracedParty& delayed, Findings& findings) = 0;
    // Stops what the step started; best effort.
    virtual void end() {}

protected:
    World& world_;
};

// The pairs by name, in the order they are searched.
const std::vector<std::string_view>& ordering_pair_names();
std::unique_ptr<OrderingPair> make_ordering_pair(std::string_view name, World& world);

// The pairs of each family (orderings_*_pairs.cpp).
const std::vector<std::string_view>& agent_pair_names();
std::unique_ptr<OrderingPair> make_agent_pair(std::string_view name, World& world);
const std::vector<std::string_view>& message_pair_names();
std::unique_ptr<OrderingPair> make_message_pair(std::string_view name, World& world);

}  // namespace store_checks
