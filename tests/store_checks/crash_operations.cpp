#include "store_checks/crash_operations.hpp"

#include <fmt/format.h>

#include "support/case_failure.hpp"
#include "support/event_lines.hpp"
#include "support/fixtures.hpp"
#include "support/text.hpp"

namespace store_checks {

using namespace test_support;

namespace {

// One of the fault sweep's operations, as it is: its fixture, its run, and
// its check (run on the disk the power loss left).
class FaultSweepOperation : public CrashOperation {
public:
    FaultSweepOperation(World& world, std::string_view name)
        : CrashOperation(world), inner_(make_operation(name, world)) {}

    void prepare() override { inner_->prepare(); }
    Outcome run(const std::vector<std::string>& words) override { return inner_->run(words); }
    void check(const Outcome& faulted, bool killed, Findings& findings) override {
        inner_->check(faulted, killed, findings);
    }
    void end() override { inner_->end(); }

private:
    std::unique_ptr<Operation> inner_;
};

// send, checked once more: a message said SENT: is on the disk the power
// loss left, whole, however soon after the word the power went, also when
// the send was cut short right after it. The fault sweep's check sees to
// everything else (what landed is the body sent, goes out once, the perch
// serves).
class SaidSentArrives : public FaultSweepOperation {
public:
    explicit SaidSentArrives(World& world) : FaultSweepOperation(world, "send") {}

    void check(const Outcome& faulted, bool killed, Findings& findings) override {
        FaultSweepOperation::check(faulted, killed, findings);
        // A send that ended by itself after SENT: is held to its word by
        // that check already.
        const auto name = sent_name(faulted.out);
        if (!killed || !name) return;
        // The send operation's body, which it sends to perch p; by now a
        // listener has delivered what the inbox held, and it stays there.
        const std::string body = read_file(world_.work() / "body");
        const fs::path inbox = world_.vk() / "p" / "inbox";
        int whole = 0;
        for (const auto& file : messages_in(inbox)) whole += read_file(inbox / file) == body ? 1 : 0;
        if (whole == 1) return;
        if (whole > 1) {
            findings.expect(false, "redelivered", fmt::format("{} copies of the one message said SENT", whole));
        } else if (path_exists(inbox / *name)) {
            findings.expect(false, "torn",
                            fmt::format("{}, said SENT, holds {} bytes, not the {} sent: {:?}", *name,
                                        read_file(inbox / *name).size(), body.size(),
                                        head_and_tail(read_file(inbox / *name), 60, 20)));
        } else {
            findings.expect(false, "lost", fmt::format("{}, said SENT, is not on the disk", *name));
        }
    }
};

// live start (moving or merging an earlier flat psyche perch), checked once
// more: what the wrapper delivered before the power loss counts as gone out,
// also when the log that says so is lost with it. The fault sweep's check
// reads the log on the disk, which after a power loss may hold less than its
// readers saw; here the log as it was before the loss is joined to what the
// log gained after it, and no message may have gone out twice but the one
// in flight.
class WrapperDeliversOnce : public FaultSweepOperation {
public:
    WrapperDeliversOnce(World& world, std::string_view name) : FaultSweepOperation(world, name) {}

    void before_power_loss() override { before_ = lines_of(read_file(log())); }

    void check(const Outcome& faulted, bool killed, Findings& findings) override {
        FaultSweepOperation::check(faulted, killed, findings);
        // The log after the loss starts with what the disk kept of it; what
        // follows the first line that differs was written after the loss
        // (each wrapper's start line names its own pid).
        const auto after = lines_of(read_file(log()));
        std::size_t kept = 0;
        while (kept < after.size() && kept < before_.size() && after[kept] == before_[kept]) ++kept;
        Tally tally;
        for (const auto& line : before_) count_into(tally, line);
        for (std::size_t i = kept; i < after.size(); ++i) count_into(tally, after[i]);
        tally.erase("<not an event>");  // a torn line is that check's finding
        int doubled = 0;
        for (const auto& [file, times] : tally) {
            findings.expect(times <= 2, "redelivered",
                            fmt::format("{} went out {} times under the wrapper, across the power loss", file, times));
            doubled += times == 2 ? 1 : 0;
        }
        findings.expect(doubled <= 1, "redelivered",
                        fmt::format("{} messages went out twice under the wrapper, across the power loss; only the "
                                    "one in flight may",
                                    doubled));
    }

private:
    fs::path log() const { return world_.vk() / "a" / "psyche-wrapper.log"; }

    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> lines;
        std::size_t at = 0;
        while (at < text.size()) {
            const auto end = text.find('\n', at);
            lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end + 1 - at));
            at = end == std::string::npos ? text.size() : end + 1;
        }
        return lines;
    }

    std::vector<std::string> before_;
};

// stop, or poll --setup, on a registered perch that holds delivered and
// pending messages and has no listener: each empties the inbox (the messages
// first, their marks after). Whenever the power goes, no delivered message
// goes out again, a pending one goes out at most once (emptying discards
// it), no line is torn, and the perch serves on.
class EmptyingOperation : public CrashOperation {
public:
    enum class Kind { stop, setup };
    EmptyingOperation(World& world, Kind kind) : CrashOperation(world), kind_(kind) {}

    static constexpr int kDelivered = 6;
    static constexpr int kPending = 3;

    void prepare() override {
        delivered_ = register_with_delivered(world_, kDelivered);
        const fs::path perch = world_.vk() / "p";
        for (int i = 0; i < kPending; ++i) {
            const std::string name = fmt::format("q{:02}.msg", i);
            place_message(perch / "inbox", name, "pending before");
            pending_.insert(name);
        }
        before_ = world_.outside_data_folder();
    }

    Outcome run(const std::vector<std::string>& words) override {
        const ToolCommand command = kind_ == Kind::stop
                                        ? world_.vesk({"stop", "p"})
                                        : world_.vesk({"poll", "p", "--setup", "--pulse-interval", "0"});
        return run_traced(command, words, trace_in(words));
    }

    void check(const Outcome& faulted, bool killed, Findings& findings) override {
        if (!killed && kind_ == Kind::stop)
            findings.expect(faulted.exit_code == 0 && contains(faulted.out, "STOPPED:p"), "exit-code",
                            fmt::format("stop p ended (exit {}) without STOPPED:p: {}", faulted.exit_code,
                                        head_and_tail(faulted.err, 300, 100)));
        if (!killed && kind_ == Kind::setup)
            findings.expect(faulted.exit_code == 0, "exit-code",
                            fmt::format("poll --setup failed (exit {}): {}", faulted.exit_code,
                                        head_and_tail(faulted.err, 300, 100)));
        Tally tally;
        count_into(tally, faulted.out);
        const ToolOutput drained = world_.run({"poll", "p", "--pulse-interval", "0"});
        findings.expect(drained.exit_code() == 0, "serves",
                        fmt::format("a listener after the power loss failed (exit {}): {}", drained.exit_code(),
                                    head_and_tail(drained.stderr_text(), 300, 100)));
        count_into(tally, drained.stdout_text());
        check_untorn(drained.stdout_text(), "the listener's output", findings);
        for (const auto& name : pending_)
            findings.expect(!tally.contains(name) || tally.at(name) == 1, "redelivered",
                            fmt::format("{} went out {} times", name, tally.contains(name) ? tally.at(name) : 0));
        check_deliveries(tally, {}, delivered_, findings);
        const auto later = send_clean(world_, "p", "after the power loss", findings);
        const ToolOutput fresh = world_.run({"poll", "p", "--pulse-interval", "0"});
        if (later)
            findings.expect(event_files(fresh.stdout_text()) == std::vector<std::string>{*later}, "serves",
                            "a new listener did not deliver just the new message: " +
                                head_and_tail(fresh.stdout_text(), 300, 100));
        findings.expect(world_.outside_data_folder() == before_, "outside", "a file outside the data folder changed");
    }

private:
    Kind kind_;
    std::set<std::string> delivered_;
    std::set<std::string> pending_;
    std::set<std::string> before_;
};

}  // namespace

const std::vector<std::string_view>& crash_operation_names() {
    static const std::vector<std::string_view> names = {
        "send", "deliver", "stop-holding", "poll-setup", "live-start-relocate", "live-start-merge"};
    return names;
}

std::unique_ptr<CrashOperation> make_crash_operation(std::string_view name, World& world) {
    if (name == "send") return std::make_unique<SaidSentArrives>(world);
    if (name == "deliver") return std::make_unique<FaultSweepOperation>(world, name);
    if (name == "stop-holding") return std::make_unique<EmptyingOperation>(world, EmptyingOperation::Kind::stop);
    if (name == "poll-setup") return std::make_unique<EmptyingOperation>(world, EmptyingOperation::Kind::setup);
    if (name == "live-start-relocate" || name == "live-start-merge")
        return std::make_unique<WrapperDeliversOnce>(world, name);
    return nullptr;
}

}  // namespace store_checks
