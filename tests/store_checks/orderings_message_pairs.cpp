// The pairs around one listener's perch: a send while the listener delivers
// and runs its retention passes (VESK_KEEP_DELIVERED=0, so a pass follows the
// first delivery), with either party held, and the listener also dying
// where it was held once the send acted.

#include <fmt/format.h>

#include "store_checks/orderings_pair.hpp"
#include "store_checks/store_steps.hpp"
#include "support/case_failure.hpp"
#include "support/event_lines.hpp"
#include "support/eventually.hpp"
#include "support/fixtures.hpp"
#include "support/text.hpp"

namespace store_checks {

using namespace test_support;

namespace {

// Delivered messages the perch holds when the listener starts: with keep 0
// a pass runs once more than 16 are marked, so at the first delivery.
constexpr int kDelivered = 16;
const std::set<std::string> kPending = {"p0.msg", "p1.msg", "p2.msg"};

enum class Held { listener, listener_dies, send };

class RetentionPair : public OrderingPair {
public:
    RetentionPair(World& world, Held held) : OrderingPair(world), held_(held) {}

    void prepare() override {
        const ToolOutput out = world_.run({"poll", "p", "--once", "--pulse-interval", "0"});
        if (out.exit_code() != 0) fail("cannot register perch p: {}", out.stderr_text());
        const fs::path perch = world_.veskery() / "p";
        make_dirs(perch / "delivered");
        for (int i = 0; i < kDelivered; ++i) {
            const std::string name = fmt::format("d{:02}.msg", i);
            place_message(perch / "inbox", name, "delivered before");
            write_file(perch / "delivered" / name, "");
            done_.insert(name);
        }
        for (const auto& name : kPending) place_message(perch / "inbox", name, "pending " + name);
        write_file(world_.work() / "body", "sent while the listener delivers");
        before_ = world_.outside_data_folder();
    }

    TracedParty start_delayed(const std::vector<std::string>& words) override {
        if (held_ == Held::send) return TracedParty(send(), world_.work() / "send.out", words);
        return TracedParty(listener(), world_.work() / "listener.out", words);
    }

    void finish_counting(TracedParty& delayed) override { delayed.wait(kStandInRunLimit); }

    void start_other() override {
        if (held_ == Held::send)
            other_.emplace(listener().request(), world_.work() / "listener.out");
        else
            other_.emplace(send().request(), world_.work() / "send.out");
    }

    bool other_acted() override { return other_->wait(0ms) || waits_for_a_lock(other_->pid()); }

    bool dies_where_held() const override { return held_ == Held::listener_dies; }

    void check(TracedParty& delayed, Findings& findings) override {
        delayed.wait(kStandInRunLimit);
        findings.expect(other_->wait(kStandInRunLimit), "serves", "the other party did not end");
        const bool send_held = held_ == Held::send;
        const std::optional<int> send_exit = send_held ? delayed.exit_code() : other_->exit_code();
        const std::optional<int> listener_exit = send_held ? other_->exit_code() : delayed.exit_code();
        const std::string said = read_file(world_.work() / "send.out");
        const auto sent = send_exit == 0 ? sent_name(said) : std::nullopt;
        findings.expect(sent.has_value(), "serves",
                        fmt::format("the send failed while the listener delivered: {}", one_line(said)));
        const std::string heard = read_file(world_.work() / "listener.out");
        if (held_ != Held::listener_dies)
            findings.expect(listener_exit == 0, "serves",
                            fmt::format("the listener failed (exit {}): {}",
                                        listener_exit ? std::to_string(*listener_exit) : "none", one_line(heard)));
        check_untorn(heard, "the listener's output", findings);
        // A new listener delivers what is left, and a third one nothing.
        const ToolOutput drained = World::run(listener());
        findings.expect(
            drained.exit_code() == 0, "serves",
            fmt::format("a new listener failed (exit {}): {}", drained.exit_code(), one_line(drained.stderr_text())));
        Tally tally;
        count_into(tally, heard);
        count_into(tally, drained.stdout_text());
        std::set<std::string> expected = kPending;
        if (sent) expected.insert(*sent);
        check_deliveries(tally, expected, done_, findings);
        // Only a listener that died may have a message in flight.
        if (held_ != Held::listener_dies)
            for (const auto& [file, times] : tally)
                findings.expect(times == 1, "redelivered", fmt::format("{} went out {} times", file, times));
        const ToolOutput idle = World::run(listener());
        findings.expect(event_files(idle.stdout_text()).empty(), "redelivered",
                        "a listener after the drain delivered again: " + one_line(idle.stdout_text()));
        // Retention keeps what a perch holds bounded: with keep 0, at most
        // the 16 deliveries a pass waits for.
        const auto kept = messages_in(world_.veskery() / "p" / "inbox").size();
        findings.expect(
            kept <= kDelivered, "bounded",
            fmt::format("the inbox holds {} delivered messages; retention keeps at most {}", kept, kDelivered));
        findings.expect(world_.outside_data_folder() == before_, "outside", "a file outside the data folder changed");
    }

    void end() override { other_.reset(); }

private:
    ToolCommand listener() const {
        ToolCommand poll = world_.vesk({"poll", "p", "--pulse-interval", "0"});
        poll.env("VESK_KEEP_DELIVERED", "0");
        return poll;
    }
    ToolCommand send() const {
        ToolCommand command = world_.vesk({"send", "p", "s1"});
        command.input_file(world_.work() / "body");
        return command;
    }

    Held held_;
    std::optional<Child> other_;
    std::set<std::string> done_;
    std::set<std::string> before_;
};

}  // namespace

const std::vector<std::string_view>& message_pair_names() {
    static const std::vector<std::string_view> names = {"listener+send", "listener-dies+send", "send+listener"};
    return names;
}

std::unique_ptr<OrderingPair> make_message_pair(std::string_view name, World& world) {
    if (name == "listener+send") return std::make_unique<RetentionPair>(world, Held::listener);
    if (name == "listener-dies+send") return std::make_unique<RetentionPair>(world, Held::listener_dies);
    if (name == "send+listener") return std::make_unique<RetentionPair>(world, Held::send);
    return nullptr;
}

}  // namespace store_checks
