#include "store_checks/crash_operations.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "store_checks/store_steps.hpp"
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

// send, with the fault sweep's fixture and run. Its check is the crash
// sweep's own: a message said SENT: may be found staged after a power loss
// (the tool says SENT: once the staged body and its folder are flushed, and
// the next holder of the perch's lock places what it finds staged), so what
// counts is what a listener delivers on the disk the loss left: the message
// said SENT:, whole, exactly once, however soon after the word the power
// went; one cut short before the word at most once; nothing else but the
// clean send after the loss, and nothing twice.
class SaidSentArrives : public CrashOperation {
public:
    explicit SaidSentArrives(World& world) : CrashOperation(world), send_(make_operation("send", world)) {}

    void prepare() override {
        send_->prepare();
        // What the send operation sends to perch p.
        body_ = read_file(world_.work() / "body");
        before_ = world_.outside_data_folder();
    }
    Outcome run(const std::vector<std::string>& words) override { return send_->run(words); }
    void end() override { send_->end(); }

    void check(const Outcome& faulted, bool killed, Findings& findings) override {
        const auto name = sent_name(faulted.out);
        if (!killed)
            findings.expect(faulted.exit_code == 0 && name, "exit-code",
                            fmt::format("the send ended (exit {}) without SENT: {}", faulted.exit_shown(),
                                        head_and_tail(faulted.err, 300, 100)));
        const std::string clean_body = "the clean send after the power loss";
        const auto again = send_clean(world_, "p", clean_body, findings);
        const ToolOutput drained = world_.run({"poll", "p", "--pulse-interval", "0"});
        findings.expect(drained.exit_code() == 0, "serves",
                        fmt::format("a listener after the power loss failed (exit {}): {}", drained.exit_code(),
                                    head_and_tail(drained.stderr_text(), 300, 100)));
        check_untorn(drained.stdout_text(), "the listener's output", findings);
        int sent = 0;
        Tally tally;
        for (const auto& line : event_lines(drained.stdout_text())) {
            ++tally[line.file];
            if (line.content == body_) ++sent;
            findings.expect(line.content == body_ || line.content == clean_body, "torn",
                            fmt::format("{} arrived holding {} bytes, not what was sent: {:?}", line.file,
                                        line.content ? line.content->size() : 0,
                                        head_and_tail(line.content.value_or(""), 60, 20)));
        }
        for (const auto& [file, times] : tally)
            findings.expect(times == 1, "redelivered", fmt::format("{} went out {} times", file, times));
        if (name) {
            findings.expect(sent >= 1, "lost", fmt::format("{}, said SENT, never arrived", *name));
            findings.expect(sent <= 1, "redelivered", fmt::format("{}, said SENT, arrived {} times", *name, sent));
        } else {
            findings.expect(sent <= 1, "redelivered", fmt::format("one send cut short arrived {} times", sent));
        }
        if (again)
            findings.expect(tally.contains(*again), "lost",
                            fmt::format("{}, sent after the power loss, never went out", *again));
        const ToolOutput idle = world_.run({"poll", "p", "--pulse-interval", "0"});
        findings.expect(event_files(idle.stdout_text()).empty(), "redelivered",
                        "a listener after the drain delivered again: " + head_and_tail(idle.stdout_text(), 300, 100));
        findings.expect(world_.outside_data_folder() == before_, "outside", "a file outside the data folder changed");
    }

private:
    std::unique_ptr<Operation> send_;
    std::string body_;
    std::set<std::string> before_;
};

// live start (moving or merging an earlier flat psyche perch), with the
// fault sweep's fixture, run and check. The check reads what went out under
// the wrapper from its log, a file on the disk that lost power: the lines
// its readers saw may be gone with it, while the marks they led to are
// flushed. A reader keeps what it read, as this program keeps a listener's
// standard output, so where the log the disk kept is the log as it was
// before the loss cut short after a whole line, the lines it lost are given
// back before the check, and the wrapper started after the loss appends to
// them. Where they cannot be given back (the log, or the agent's folder,
// is gone with the power; the disk kept a torn line), the log as it was
// before the loss and what the log gained after it are counted together
// here: no message may have gone out twice but the one in flight.
class WrapperLogAsRead : public FaultSweepOperation {
public:
    WrapperLogAsRead(World& world, std::string_view name) : FaultSweepOperation(world, name) {}

    void before_power_loss() override { read_before_ = read_file(log()); }

    void check(const Outcome& faulted, bool killed, Findings& findings) override {
        const std::string kept = read_file(log());
        const bool restored = path_exists(log()) && kept.size() < read_before_.size() &&
                              read_before_.starts_with(kept) && (kept.empty() || kept.back() == '\n');
        if (restored) write_file(log(), read_before_);
        FaultSweepOperation::check(faulted, killed, findings);
        if (restored || kept.starts_with(read_before_)) return;
        // The log after the loss starts with what the disk kept of it; what
        // follows the first line that differs was written after the loss
        // (each wrapper's first line names its own pid).
        const auto before = lines_of(read_before_);
        const auto after = lines_of(read_file(log()));
        std::size_t same = 0;
        while (same < after.size() && same < before.size() && after[same] == before[same]) ++same;
        Tally tally;
        for (const auto& line : before) count_into(tally, line);
        for (std::size_t i = same; i < after.size(); ++i) count_into(tally, after[i]);
        tally.erase("<not an event>");  // a torn line is the check's finding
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
    fs::path log() const { return world_.veskery() / "a" / "psyche-wrapper.log"; }

    static std::vector<std::string> lines_of(const std::string& text) {
        std::vector<std::string> lines;
        for (std::size_t at = 0; at < text.size();) {
            const auto end = std::min(text.find('\n', at), text.size() - 1);
            lines.push_back(text.substr(at, end + 1 - at));
            at = end + 1;
        }
        return lines;
    }

    std::string read_before_;
};

// stop, or poll --setup, on a registered perch that holds delivered and
// pending messages and has no listener (the fault sweep's stop and setup
// start from delivered messages only, the stop with its listener running):
// each empties the inbox (the messages first, their marks after). Whenever
// the power goes, no delivered message goes out again, a pending one goes
// out at most once (emptying discards it), no line is torn, and the perch
// serves on.
class EmptyingOperation : public CrashOperation {
public:
    enum class Kind { stop, setup };
    EmptyingOperation(World& world, Kind kind) : CrashOperation(world), kind_(kind) {}

    static constexpr int kDelivered = 6;
    static constexpr int kPending = 3;

    void prepare() override {
        delivered_ = register_with_delivered(world_, kDelivered);
        const fs::path perch = world_.veskery() / "p";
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
                            fmt::format("stop p ended (exit {}) without STOPPED:p: {}", faulted.exit_shown(),
                                        head_and_tail(faulted.err, 300, 100)));
        if (!killed && kind_ == Kind::setup)
            findings.expect(faulted.exit_code == 0, "exit-code",
                            fmt::format("poll --setup failed (exit {}): {}", faulted.exit_shown(),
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
        "send", "deliver", "stop", "setup", "stop-holding", "poll-setup", "live-start-relocate", "live-start-merge"};
    return names;
}

std::unique_ptr<CrashOperation> make_crash_operation(std::string_view name, World& world) {
    if (name == "send") return std::make_unique<SaidSentArrives>(world);
    if (name == "deliver" || name == "stop" || name == "setup")
        return std::make_unique<FaultSweepOperation>(world, name);
    if (name == "stop-holding") return std::make_unique<EmptyingOperation>(world, EmptyingOperation::Kind::stop);
    if (name == "poll-setup") return std::make_unique<EmptyingOperation>(world, EmptyingOperation::Kind::setup);
    if (name == "live-start-relocate" || name == "live-start-merge")
        return std::make_unique<WrapperLogAsRead>(world, name);
    return nullptr;
}

}  // namespace store_checks
