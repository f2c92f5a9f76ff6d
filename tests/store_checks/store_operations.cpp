#include "store_checks/store_operations.hpp"

#include <algorithm>
#include <csignal>
#include <map>
#include <set>

#include <fmt/format.h>

#include "platform/system_text.hpp"
#include "store_checks/live_agent_steps.hpp"
#include "store_checks/store_steps.hpp"
#include "support/case_failure.hpp"
#include "support/event_lines.hpp"
#include "support/eventually.hpp"
#include "support/fixtures.hpp"
#include "support/installed_copy.hpp"
#include "support/owned_resources.hpp"
#include "support/text.hpp"

namespace store_checks {

using namespace test_support;

void Findings::expect(bool holds, std::string_view invariant, std::string detail) {
    if (!holds) all_.push_back({std::string(invariant), std::move(detail)});
}

namespace {

const fs::path kStrace = "/usr/bin/strace";
// How long a state another process reaches gets; only a fault reaches it.
constexpr auto kSettle = 15s;

}  // namespace

// `command` run under strace with `words`, in `command`'s environment.
Outcome run_traced(const ToolCommand& command, const std::vector<std::string>& words, const fs::path& trace) {
    ToolCommand traced(kStrace);
    traced.args(words).arg(platform::path_to_utf8(command.request().program)).args(command.request().args);
    for (const auto& [name, value] : command.request().env_overrides) traced.env(name, value);
    if (!command.request().input_file.empty()) traced.input_file(command.request().input_file);
    traced.timeout(kStandInRunLimit);
    const ToolOutput out = World::run(traced);
    return {out.result().exit_code, out.stdout_text(), out.stderr_text(), read_file(trace)};
}

fs::path trace_in(const std::vector<std::string>& words) {
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
        if (words[i] == "-o") return platform::path_from_utf8(words[i + 1]);
    fail("strace words without -o");
}

std::set<std::string> register_with_delivered(World& world, int count) {
    const ToolOutput out = world.run({"poll", "p", "--once", "--pulse-interval", "0"});
    if (out.exit_code() != 0) fail("cannot register perch p: {}", out.stderr_text());
    const fs::path perch = world.veskery() / "p";
    make_dirs(perch / "delivered");
    std::set<std::string> names;
    for (int i = 0; i < count; ++i) {
        const std::string name = fmt::format("d{:02}.msg", i);
        place_message(perch / "inbox", name, "delivered before");
        write_file(perch / "delivered" / name, "");
        names.insert(name);
    }
    return names;
}

void end_step(Operation& operation) {
    try {
        operation.end();
    } catch (const CaseFailure&) {
    }
    end_marked_processes();
}

namespace {

// ---------------------------------------------------------------------------
// send: a message into a registered perch.

class SendOperation : public Operation {
public:
    using Operation::Operation;

    void prepare() override {
        before_ = std::nullopt;
        const ToolOutput out = world_.run({"poll", "p", "--once", "--pulse-interval", "0"});
        if (out.exit_code() != 0) fail("cannot register perch p: {}", out.stderr_text());
        write_file(world_.work() / "body", kBody);
        before_ = world_.outside_data_folder();
    }

    Outcome run(const std::vector<std::string>& words) override {
        ToolCommand send = world_.vesk({"send", "p", "al"});
        send.input_file(world_.work() / "body");
        return run_traced(send, words, trace_in(words));
    }

    void check(const Outcome& faulted, bool killed, Findings& findings) override {
        const fs::path inbox = world_.veskery() / "p" / "inbox";
        const auto landed = messages_in(inbox);
        const auto name = sent_name(faulted.out);
        if (!killed && faulted.exit_code == 0)
            findings.expect(name.has_value(), "exit-code",
                            fmt::format("send exited 0 without saying SENT: {}", one_line(faulted.err)));
        findings.expect(landed.size() <= 1, "redelivered",
                        fmt::format("{} messages landed for one send", landed.size()));

        // The clean send again, then a listener drains both: a message said
        // SENT goes out, also when the send failed or was killed after
        // saying it (a later holder of the lock places it); one whose send
        // failed before it said SENT never does.
        const auto again = send_clean(world_, "p", "the clean send", findings);
        const ToolOutput drained = world_.run({"poll", "p", "--pulse-interval", "0"});
        findings.expect(
            drained.exit_code() == 0, "serves",
            fmt::format("a new listener failed (exit {}): {}", drained.exit_code(), one_line(drained.stderr_text())));
        Tally tally;
        count_into(tally, drained.stdout_text());
        std::set<std::string> expected;
        if (name) expected.insert(*name);
        if (again) expected.insert(*again);
        for (const auto& event : event_lines(drained.stdout_text())) {
            const bool ours = expected.contains(event.file) || (killed && !name && event.file != again);
            findings.expect(ours, name || killed ? "redelivered" : "exit-code",
                            fmt::format("{} went out, which was not said SENT, and its send failed (exit {}: {})",
                                        event.file, faulted.exit_shown(), one_line(faulted.err)));
            if (event.file != again)
                findings.expect(event.content == std::string(kBody), "torn",
                                fmt::format("{} went out, but not as the body sent", event.file));
        }
        for (const auto& [file, times] : tally)
            findings.expect(times == 1, "redelivered", fmt::format("{} went out {} times", file, times));
        check_deliveries(tally, expected, {}, findings);
        check_untorn(drained.stdout_text(), "the listener's output", findings);
        const ToolOutput idle = world_.run({"poll", "p", "--pulse-interval", "0"});
        findings.expect(event_files(idle.stdout_text()).empty(), "redelivered",
                        "a listener after the drain delivered again: " + one_line(idle.stdout_text()));
        if (before_)
            findings.expect(world_.outside_data_folder() == *before_, "outside",
                            "a file outside the data folder changed");
    }

private:
    static constexpr std::string_view kBody = "a message the sweep sends\nwith two lines";
    std::optional<std::set<std::string>> before_;
};

// ---------------------------------------------------------------------------
// deliver: a listener drains two pending messages from a perch that holds
// enough delivered ones for a retention pass.

class DeliverOperation : public Operation {
public:
    using Operation::Operation;

    static constexpr int kDelivered = 20;

    void prepare() override {
        done_ = register_with_delivered(world_, kDelivered);
        const fs::path perch = world_.veskery() / "p";
        place_message(perch / "inbox", "p0.msg", "pending zero");
        // Larger than the output buffer: its EVENT line goes out in more
        // than one write, and a fault between them would tear it.
        place_message(perch / "inbox", "p1.msg", kLarge);
        before_ = world_.outside_data_folder();
    }

    ToolCommand listener() const {
        ToolCommand poll = world_.vesk({"poll", "p", "--pulse-interval", "0"});
        poll.env("VESK_KEEP_DELIVERED", "2");
        return poll;
    }

    Outcome run(const std::vector<std::string>& words) override {
        return run_traced(listener(), words, trace_in(words));
    }

    void check(const Outcome& faulted, bool killed, Findings& findings) override {
        const fs::path perch = world_.veskery() / "p";
        Tally tally;
        count_into(tally, faulted.out);
        check_untorn(faulted.out, "the faulted listener's output", findings);
        if (!killed && faulted.exit_code == 0) {
            // A message it could not read stays pending, and says so; every
            // other one went out and was marked.
            for (const std::string name : {"p0.msg", "p1.msg"}) {
                if (contains(faulted.err, name) && contains(faulted.err, "stays pending")) continue;
                findings.expect(tally.contains(name) && path_exists(perch / "delivered" / name), "exit-code",
                                fmt::format("the listener exited 0 without delivering and marking {}, and did not "
                                            "say so: {}",
                                            name, one_line(faulted.err)));
            }
        } else if (!killed) {
            findings.expect(!faulted.err.empty(), "exit-code",
                            fmt::format("the listener failed (exit {}) without saying why", faulted.exit_shown()));
        }
        const ToolOutput again = World::run(listener());
        findings.expect(again.exit_code() == 0, "serves",
                        fmt::format("the listener run again failed (exit {}): {}", again.exit_code(),
                                    one_line(again.stderr_text())));
        count_into(tally, again.stdout_text());
        check_untorn(again.stdout_text(), "the listener's output", findings);
        const auto later = send_clean(world_, "p", "later", findings);
        const ToolOutput fresh = World::run(listener());
        const auto fresh_files = event_files(fresh.stdout_text());
        if (later)
            findings.expect(fresh_files == std::vector<std::string>{*later}, "serves",
                            "a new listener did not deliver just the new message: " + one_line(fresh.stdout_text()));
        count_into(tally, fresh.stdout_text());
        if (later) tally[*later] = 1;
        check_deliveries(tally, {"p0.msg", "p1.msg"}, done_, findings);
        findings.expect(read_file(perch / "inbox" / "p1.msg") == kLarge || !path_exists(perch / "inbox" / "p1.msg"),
                        "torn", "p1.msg changed");
        findings.expect(world_.outside_data_folder() == before_, "outside", "a file outside the data folder changed");
    }

private:
    inline static const std::string kLarge = std::string(100 * 1024, 'x');
    std::set<std::string> done_;
    std::set<std::string> before_;
};

// ---------------------------------------------------------------------------
// The live agent: what every live operation checks afterwards.

class LiveOperation : public Operation, protected LiveAgentSteps {
public:
    explicit LiveOperation(World& world) : Operation(world), LiveAgentSteps(world) {}

    void end() override { stop_agent(); }

protected:
    Outcome start_traced(const std::vector<std::string>& words) {
        return run_traced(world_.vesk({"live", "start", "a", "--period", "600"}), words, trace_in(words));
    }

    // A start's "STARTED" and exit code 0 mean the agent serves; a failure
    // means nothing of it runs.
    void check_start_told_truth(const Outcome& faulted, bool killed, Findings& findings) {
        if (killed) return;
        if (faulted.exit_code == 0) {
            findings.expect(contains(faulted.out, "STARTED:a"), "exit-code", "live start exited 0 without STARTED");
            return;
        }
        findings.expect(eventually([] { return marked_processes().empty(); }, 2s), "exit-code",
                        fmt::format("live start failed (exit {}: {}) and left running: {}", faulted.exit_shown(),
                                    one_line(faulted.err), fmt::join(marked_processes(), "; ")));
    }

    // Starts the agent unless it runs: a start after a faulted one starts it,
    // or says that it runs already while its record names a running wrapper.
    // False when it failed.
    bool start_again(Findings& findings) {
        const ToolOutput out = world_.run({"live", "start", "a", "--period", "600"});
        const bool running = contains(out.stderr_text(), "is already running");
        findings.expect(out.exit_code() == 0 || running, "serves",
                        fmt::format("live start after the fault failed (exit {}): {}", out.exit_code(),
                                    one_line(out.stderr_text())));
        return out.exit_code() == 0 || running;
    }

    // A message to the psyche goes out under the wrapper; returns its name.
    std::optional<std::string> check_agent_serves(Findings& findings) {
        auto name = send_clean(world_, "a-psyche", "to the psyche", findings);
        if (!name) return std::nullopt;
        const bool out = eventually([&] { return contains(read_file(log()), "\"file\":\"" + *name + "\""); }, kSettle);
        findings.expect(out, "serves",
                        fmt::format("a message to a-psyche ({}) never went out under the wrapper", *name));
        return name;
    }

    // live stop ends everything of the agent.
    void check_stop_ends_all(Findings& findings) {
        const auto began = std::chrono::steady_clock::now();
        const ToolOutput out = world_.run({"live", "stop", "a"});
        // Not a broken invariant, but worth a look: something of the agent
        // did not notice its stop and waited to be signalled.
        if (std::chrono::steady_clock::now() - began >= 9s)
            fmt::print(
                "   note: live stop took {} s: {}\n",
                std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - began).count(),
                one_line(out.stderr_text()));
        findings.expect(out.exit_code() == 0, "serves",
                        fmt::format("live stop failed (exit {}): {}", out.exit_code(), one_line(out.stderr_text())));
        findings.expect(eventually([] { return marked_processes().empty(); }, kSettle), "leftover",
                        fmt::format("live stop left running: {}", fmt::join(marked_processes(), "; ")));
    }

    // At most one wrapper of the agent runs, once a hand-over in progress
    // (the next generation started, this one about to end) is through.
    void check_one_wrapper(Findings& findings) {
        const auto wrappers = [] {
            int count = 0;
            for (const auto& line : marked_processes()) count += contains(line, "_psyche-wrapper a ") ? 1 : 0;
            return count;
        };
        findings.expect(eventually([&] { return wrappers() <= 1; }, 5s), "one-listener",
                        fmt::format("{} psyche wrappers of a run at once", wrappers()));
    }
};

// What lies in the data folder before a live start: nothing of the agent,
// an earlier flat psyche perch to move into place, or one to merge into a
// nested psyche perch that exists already.
enum class EarlierPsyche { none, flat, flat_and_nested };

class LiveStartOperation : public LiveOperation {
public:
    LiveStartOperation(World& world, EarlierPsyche earlier) : LiveOperation(world), earlier_(earlier) {}

    void prepare() override {
        if (earlier_ != EarlierPsyche::none) {
            const fs::path flat = make_psyche_perch(world_.home(), "a");
            place_message(flat / "inbox", "d1.msg", "delivered before the move");
            make_dirs(flat / "delivered");
            write_file(flat / "delivered" / "d1.msg", "");
            place_message(flat / "inbox", "m1.msg", "pending before the move");
            expected_ = {"m1.msg"};
        }
        if (earlier_ == EarlierPsyche::flat_and_nested) {
            make_dirs(psyche() / "inbox");
            place_message(psyche() / "inbox", "n1.msg", "pending in the nested perch");
            expected_.insert("n1.msg");
            // Retained there, delivered before; and one of the same name as a
            // message of the flat perch, so the merge takes a new name.
            make_dirs(psyche() / "delivered");
            place_message(psyche() / "inbox", "nd1.msg", "delivered from the nested perch before");
            write_file(psyche() / "delivered" / "nd1.msg", "");
            never_.insert("nd1.msg");
            place_message(psyche() / "inbox", "m1.msg", "pending in the nested perch, named as a flat one");
        }
        before_ = world_.outside_data_folder();
        own_agent();
    }

    Outcome run(const std::vector<std::string>& words) override { return start_traced(words); }

    void check(const Outcome& faulted, bool killed, Findings& findings) override {
        check_start_told_truth(faulted, killed, findings);
        check_one_wrapper(findings);
        const bool started = start_again(findings);
        check_one_wrapper(findings);
        const auto served = started ? check_agent_serves(findings) : std::nullopt;
        // What was pending before the start goes out once the agent serves,
        // in name order: after the message just sent, whose name is a time;
        // the flat m1.msg renamed by a merge too, before the stop below.
        if (started)
            eventually(
                [&] {
                    const std::string text = read_file(log());
                    return std::all_of(
                               expected_.begin(), expected_.end(),
                               [&](const std::string& name) { return contains(text, "\"file\":\"" + name + "\""); }) &&
                           (earlier_ != EarlierPsyche::flat_and_nested || renamed_m1_went_out());
                },
                kSettle);
        check_stop_ends_all(findings);
        std::set<std::string> expected = started ? expected_ : std::set<std::string>{};
        if (served) expected.insert(*served);
        std::set<std::string> never = never_;
        if (earlier_ != EarlierPsyche::none) never.insert("d1.msg");
        check_log(expected, never, findings);
        // The flat m1.msg met the nested one of its name: both went out,
        // the flat one under a new name.
        if (earlier_ == EarlierPsyche::flat_and_nested && started)
            findings.expect(renamed_m1_went_out(), "lost",
                            "the flat m1.msg, whose name the nested perch had, never went out under a new name");
    }

private:
    bool renamed_m1_went_out() const {
        const auto files = event_files(read_file(log()));
        return std::any_of(files.begin(), files.end(), [](const std::string& file) {
            return file.starts_with("relocated-") && file.ends_with("-m1.msg");
        });
    }

    EarlierPsyche earlier_;
    std::set<std::string> expected_;
    std::set<std::string> never_;
};

class LiveStopOperation : public LiveOperation {
public:
    using LiveOperation::LiveOperation;

    void prepare() override {
        start_agent();
        before_ = world_.outside_data_folder();
    }

    Outcome run(const std::vector<std::string>& words) override {
        return run_traced(world_.vesk({"live", "stop", "a"}), words, trace_in(words));
    }

    void check(const Outcome& faulted, bool killed, Findings& findings) override {
        if (!killed && faulted.exit_code == 0)
            findings.expect(
                eventually([] { return marked_processes().empty(); }, 2s), "exit-code",
                fmt::format("live stop exited 0 and left running: {}", fmt::join(marked_processes(), "; ")));
        check_stop_ends_all(findings);
        const auto served = start_again(findings) ? check_agent_serves(findings) : std::nullopt;
        check_stop_ends_all(findings);
        std::set<std::string> expected;
        if (served) expected.insert(*served);
        check_log(expected, {}, findings);
    }
};

// hand-over: the running wrapper, traced by attaching to it, finds a newer
// copy installed and moves to it.
class HandOverOperation : public LiveOperation {
public:
    using LiveOperation::LiveOperation;

    void prepare() override {
        // Delivered before, and retained: the next generation, perhaps an
        // earlier copy, delivers none of them again.
        make_dirs(psyche() / "inbox");
        make_dirs(psyche() / "delivered");
        for (int i = 0; i < 3; ++i) {
            const std::string name = fmt::format("hd{}.msg", i);
            place_message(psyche() / "inbox", name, "delivered before the hand-over");
            write_file(psyche() / "delivered" / name, "");
            delivered_.insert(name);
        }
        start_agent();
        wrapper_ = record_pid(world_.veskery() / "a" / "info.json").value_or(0);
        if (wrapper_ == 0) fail("agent a's record names no wrapper");
        install_.emplace();
        write_file(plugin_manifest_path(world_.home()), install_->manifest());
        before_ = world_.outside_data_folder();
    }

    Outcome run(const std::vector<std::string>& words) override {
        platform::LaunchRequest attach;
        attach.program = "/usr/bin/strace";
        attach.args = words;
        attach.args.insert(attach.args.end(), {"-p", std::to_string(wrapper_)});
        const fs::path trace = trace_in(words);
        Child strace(attach, world_.work() / "strace.out");
        const bool attached = eventually([&] { return traced(wrapper_) || strace.wait(0ms); }, kSettle);
        if (!attached || strace.ended())
            fail("strace did not attach to the wrapper: {}", read_file(world_.work() / "strace.out"));
        // The wrapper's poll delivers this and ends; the next one defers to
        // the newer copy.
        place_message(psyche() / "inbox", "wake.msg", "a newer copy is there");
        // The wrapper ends once it handed over; one that goes on serving
        // itself (the hand-over failed) is let go once the fault is seen.
        eventually([&] { return strace.wait(0ms) || contains(read_file(trace), "(INJECTED)"); }, kSettle);
        if (!strace.ended()) {
            eventually([&] { return contains(read_file(log()), "cannot continue") || strace.wait(0ms); }, 5s);
            strace.signal(SIGINT);
        }
        strace.wait(kSettle);
        return {strace.exit_code(), "", read_file(world_.work() / "strace.out"), read_file(trace)};
    }

    void check(const Outcome&, bool killed, Findings& findings) override {
        // The hand-over went through, and the next generation, running the
        // installed copy, is the wrapper the record names; or a fault kept it
        // from going through, said in the log, and this wrapper serves on.
        // Only a wrapper killed mid-way may leave nothing serving, which its
        // next start mends.
        const auto record = [&] { return record_pid(world_.veskery() / "a" / "info.json").value_or(0); };
        // Told by what runs, not by the log, whose lines a full disk may
        // keep out.
        const auto handed_over = [&] {
            const auto pid = record();
            return pid != 0 && pid != wrapper_ && platform::pid_alive(pid) && runs_copy(pid) &&
                   !platform::pid_alive(wrapper_);
        };
        const auto kept_on = [&] { return record() == wrapper_ && platform::pid_alive(wrapper_); };
        // A hand-over under way settles within its wait for the next
        // generation.
        eventually([&] { return handed_over() || (kept_on() && !hand_over_pending()) || killed; }, kSettle);
        const platform::ProcessId named = record();
        const bool runs = named != 0 && platform::pid_alive(named);
        if (!killed)
            findings.expect(handed_over() || kept_on(), "serves",
                            fmt::format("the hand-over neither went through nor left the wrapper serving: the "
                                        "record names pid {} ({}), the wrapper {} {}",
                                        named, runs ? "running" : "not running", wrapper_,
                                        platform::pid_alive(wrapper_) ? "runs" : "ended"));
        check_one_wrapper(findings);
        const bool serving = runs || (killed && start_again(findings));
        findings.expect(serving || killed, "serves", "nothing serves agent a after its hand-over");
        const auto served = serving ? check_agent_serves(findings) : std::nullopt;
        check_one_wrapper(findings);
        check_stop_ends_all(findings);
        std::set<std::string> expected{"wake.msg"};
        if (served) expected.insert(*served);
        check_log(expected, delivered_, findings);
    }

    void end() override {
        LiveOperation::end();
        install_.reset();
    }

private:
    // Whether a next generation runs besides the wrapper the record names:
    // the wrapper waits for it to serve, or to fail, before it decides.
    bool hand_over_pending() const {
        for (const auto& line : marked_processes())
            if (contains(line, "_psyche-wrapper a ") && !line.starts_with(std::to_string(wrapper_) + " ")) return true;
        return false;
    }

    // Whether process `pid` runs the installed copy.
    bool runs_copy(platform::ProcessId pid) const {
        std::error_code error;
        const fs::path exe = fs::read_symlink(fs::path("/proc") / std::to_string(pid) / "exe", error);
        return !error && install_ && fs::equivalent(exe, install_->copy(), error);
    }

    static bool traced(platform::ProcessId pid) {
        const std::string status = read_file(fs::path("/proc") / std::to_string(pid) / "status");
        const auto at = status.find("TracerPid:");
        return at != std::string::npos && status.compare(at, 12, "TracerPid:\t0") != 0;
    }

    platform::ProcessId wrapper_ = 0;
    std::optional<InstalledCopy> install_;
    std::set<std::string> delivered_;
};

// ---------------------------------------------------------------------------
// stop, setup: a perch emptied, by `stop` while its listener runs, or by
// `poll --setup` after it ended, holding messages delivered long ago
// (retained, marked), and messages its listener delivered just before.

enum class Emptying { stop, setup };

class EmptyOperation : public Operation {
public:
    EmptyOperation(World& world, Emptying how) : Operation(world), how_(how) {}

    void prepare() override {
        const ToolOutput out = world_.run({"poll", "p", "--once", "--pulse-interval", "0"});
        if (out.exit_code() != 0) fail("cannot register perch p: {}", out.stderr_text());
        const fs::path perch = world_.veskery() / "p";
        make_dirs(perch / "delivered");
        for (int i = 0; i < kRetained; ++i) {
            const std::string name = fmt::format("r{}.msg", i);
            place_message(perch / "inbox", name, "retained");
            write_file(perch / "delivered" / name, "");
            delivered_.insert(name);
        }
        for (const std::string name : {"q0.msg", "q1.msg"}) {
            place_message(perch / "inbox", name, "delivered just now");
            delivered_.insert(name);
        }
        ToolCommand poll = world_.vesk({"poll", "p", "--pulse-interval", "600"});
        listener_.emplace(poll.request(), world_.work() / "listener.out");
        if (!eventually([&] { return path_exists(perch / "delivered" / "q1.msg"); }, kSettle))
            fail("the listener on p did not deliver: {}", read_file(world_.work() / "listener.out"));
        if (how_ == Emptying::setup) {
            // A listener that ended without a stop: its perch keeps it all.
            listener_->signal(SIGKILL);
            (void)listener_->wait(kSettle);
        }
        before_ = world_.outside_data_folder();
    }

    Outcome run(const std::vector<std::string>& words) override {
        const ToolCommand command = how_ == Emptying::stop
                                        ? world_.vesk({"stop", "p"})
                                        : world_.vesk({"poll", "p", "--setup", "--once", "--pulse-interval", "0"});
        return run_traced(command, words, trace_in(words));
    }

    void check(const Outcome& faulted, bool killed, Findings& findings) override {
        if (how_ == Emptying::stop && !killed && faulted.exit_code == 0)
            findings.expect(listener_->wait(kSettle), "exit-code", "stop said STOPPED but the listener serves on");
        check_untorn(faulted.out, "the faulted command's output", findings);
        Tally tally;
        count_into(tally, faulted.out);
        // However the emptying ended, a listener started next delivers
        // nothing that went out before it (a stop cut short between marks
        // and messages would have every one of them go out again).
        if (!listener_->ended()) {
            listener_->signal(SIGKILL);
            (void)listener_->wait(kSettle);
        }
        const ToolOutput next = world_.run({"poll", "p", "--pulse-interval", "0"});
        findings.expect(next.exit_code() == 0, "serves",
                        fmt::format("a listener after the faulted {} failed (exit {}): {}", name(), next.exit_code(),
                                    one_line(next.stderr_text())));
        count_into(tally, next.stdout_text());
        check_untorn(next.stdout_text(), "the next listener's output", findings);
        check_deliveries(tally, {}, delivered_, findings);
        // Emptied clean once more, it serves what comes next, once.
        const ToolOutput again = how_ == Emptying::stop
                                     ? world_.run({"stop", "p"})
                                     : world_.run({"poll", "p", "--setup", "--once", "--pulse-interval", "0"});
        findings.expect(
            again.exit_code() == 0, "serves",
            fmt::format("{} run again failed (exit {}): {}", name(), again.exit_code(), one_line(again.stderr_text())));
        const auto later = send_clean(world_, "p", "after the emptying", findings);
        const ToolOutput fresh = world_.run({"poll", "p", "--pulse-interval", "0"});
        if (later)
            findings.expect(event_files(fresh.stdout_text()) == std::vector<std::string>{*later}, "serves",
                            "a new listener did not deliver the new message once: " + one_line(fresh.stdout_text()) +
                                one_line(fresh.stderr_text()));
        check_untorn(read_file(world_.work() / "listener.out"), "the listener's output", findings);
        findings.expect(world_.outside_data_folder() == before_, "outside", "a file outside the data folder changed");
    }

    void end() override { listener_.reset(); }

private:
    static constexpr int kRetained = 5;
    std::string_view name() const { return how_ == Emptying::stop ? "stop" : "poll --setup"; }

    Emptying how_;
    std::optional<Child> listener_;
    std::set<std::string> delivered_;
    std::set<std::string> before_;
};

}  // namespace

const std::vector<std::string_view>& operation_names() {
    static const std::vector<std::string_view> names = {
        "send", "deliver", "live-start", "live-start-relocate", "live-start-merge", "live-stop",
        "stop", "setup",   "hand-over"};
    return names;
}

std::unique_ptr<Operation> make_operation(std::string_view name, World& world) {
    if (name == "send") return std::make_unique<SendOperation>(world);
    if (name == "deliver") return std::make_unique<DeliverOperation>(world);
    if (name == "live-start") return std::make_unique<LiveStartOperation>(world, EarlierPsyche::none);
    if (name == "live-start-relocate") return std::make_unique<LiveStartOperation>(world, EarlierPsyche::flat);
    if (name == "live-start-merge") return std::make_unique<LiveStartOperation>(world, EarlierPsyche::flat_and_nested);
    if (name == "live-stop") return std::make_unique<LiveStopOperation>(world);
    if (name == "stop") return std::make_unique<EmptyOperation>(world, Emptying::stop);
    if (name == "setup") return std::make_unique<EmptyOperation>(world, Emptying::setup);
    if (name == "hand-over") return std::make_unique<HandOverOperation>(world);
    return nullptr;
}

}  // namespace store_checks
