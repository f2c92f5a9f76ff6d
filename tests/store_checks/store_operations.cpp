#include "store_checks/store_operations.hpp"

#include <algorithm>
#include <csignal>
#include <map>
#include <set>

#include <fmt/format.h>

#include "platform/system_text.hpp"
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

std::string one_line(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    return head_and_tail(text, 300, 100);
}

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

// What sits in an inbox as messages: regular files not hidden.
std::set<std::string> messages_in(const fs::path& inbox) {
    std::set<std::string> names;
    std::error_code error;
    for (fs::directory_iterator it(inbox, error), end; !error && it != end; it.increment(error))
        if (it->is_regular_file() && !it->path().filename().string().starts_with("."))
            names.insert(it->path().filename().string());
    return names;
}

// The file named by a "SENT:id NAME" line.
std::optional<std::string> sent_name(std::string_view out) {
    const auto at = out.find("SENT:");
    if (at == std::string_view::npos) return std::nullopt;
    const auto space = out.find(' ', at);
    const auto end = out.find('\n', at);
    if (space == std::string_view::npos || space > end) return std::nullopt;
    return std::string(out.substr(space + 1, end - space - 1));
}

// Sends `body` to `id` clean and returns the file it went into; a send that
// fails is a perch that no longer serves.
std::optional<std::string> send_clean(World& world, std::string_view id, const std::string& body, Findings& findings) {
    const fs::path input = world.work() / "clean-body";
    write_file(input, body);
    ToolCommand send = world.vesk({"send", id, "sweep"});
    send.input_file(input);
    const ToolOutput out = World::run(send);
    const auto name = sent_name(out.stdout_text());
    findings.expect(
        out.exit_code() == 0 && name.has_value(), "serves",
        fmt::format("a clean send to {} failed (exit {}): {}", id, out.exit_code(), one_line(out.stderr_text())));
    return out.exit_code() == 0 ? name : std::nullopt;
}

// How often each file went out, over several streams.
using Tally = std::map<std::string, int>;

void count_into(Tally& tally, std::string_view text) {
    for (const auto& file : event_files(text)) ++tally[file];
}

// The messages `expected` went out at least once, at most twice, and only one
// of them twice (the one in flight when the fault struck); nothing in
// `never` went out; no line was torn.
void check_deliveries(const Tally& tally, const std::set<std::string>& expected, const std::set<std::string>& never,
                      Findings& findings) {
    int doubled = 0;
    for (const auto& name : expected) {
        const auto found = tally.find(name);
        const int times = found == tally.end() ? 0 : found->second;
        findings.expect(times >= 1, "lost", fmt::format("{} never went out", name));
        findings.expect(times <= 2, "redelivered", fmt::format("{} went out {} times", name, times));
        if (times == 2) ++doubled;
    }
    findings.expect(doubled <= 1, "redelivered",
                    fmt::format("{} messages went out twice; only the one in flight may", doubled));
    for (const auto& name : never)
        findings.expect(!tally.contains(name), "redelivered",
                        fmt::format("{} went out again after its delivery", name));
    findings.expect(!tally.contains("<not an event>"), "torn", "an EVENT line does not parse");
}

void check_untorn(std::string_view text, std::string_view what, Findings& findings) {
    findings.expect(torn_events(text) == 0, "torn", fmt::format("{} holds a torn EVENT line", what));
}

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
        if (!killed && faulted.exit_code == 0) {
            findings.expect(
                name && landed.contains(*name) && read_file(inbox / *name) == kBody, "exit-code",
                fmt::format("send said SENT ({}) but the message is not in the inbox as sent", one_line(faulted.out)));
        } else if (!killed) {
            bool named = false;
            for (const auto& file : landed) named = named || contains(faulted.err, file);
            findings.expect(landed.empty() || named, "exit-code",
                            fmt::format("send failed (exit {}: {}) but its message is in the inbox",
                                        faulted.exit_shown(), one_line(faulted.err)));
        }
        findings.expect(landed.size() <= 1, "redelivered",
                        fmt::format("{} messages landed for one send", landed.size()));
        for (const auto& file : landed)
            findings.expect(read_file(inbox / file) == kBody, "torn", fmt::format("{} is not the body sent", file));

        // The clean send again, then a listener drains both.
        const auto again = send_clean(world_, "p", "the clean send", findings);
        const ToolOutput drained = world_.run({"poll", "p", "--pulse-interval", "0"});
        findings.expect(
            drained.exit_code() == 0, "serves",
            fmt::format("a new listener failed (exit {}): {}", drained.exit_code(), one_line(drained.stderr_text())));
        Tally tally;
        count_into(tally, drained.stdout_text());
        std::set<std::string> expected = landed;
        if (again) expected.insert(*again);
        for (const auto& [file, times] : tally)
            findings.expect(expected.contains(file) && times == 1, "redelivered",
                            fmt::format("{} went out {} times", file, times));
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

class LiveOperation : public Operation {
public:
    using Operation::Operation;

    void end() override {
        (void)world_.run({"live", "stop", "a"});
        owned::remove_live_agent(agent_);
    }

protected:
    void own_agent() {
        agent_ = LiveAgent{world_.home(), "a"};
        owned::add_live_agent(agent_);
    }

    // Owns agent a and starts it; the step cannot go on when it does not start.
    void start_agent() {
        own_agent();
        const ToolOutput out = world_.run({"live", "start", "a", "--period", "600"});
        if (out.exit_code() != 0) fail("cannot start agent a: {}", out.stderr_text());
    }

    // What went out under the wrapper: each of `expected` (one of them at
    // most twice), nothing of `never`, no torn line; and nothing outside the
    // data folder changed.
    void check_log(const std::set<std::string>& expected, const std::set<std::string>& never, Findings& findings) {
        const std::string text = read_file(log());
        Tally tally;
        count_into(tally, text);
        check_deliveries(tally, expected, never, findings);
        check_untorn(text, "the wrapper log", findings);
        findings.expect(world_.outside_data_folder() == before_, "outside", "a file outside the data folder changed");
    }

    fs::path log() const { return world_.veskery() / "a" / "psyche-wrapper.log"; }
    fs::path psyche() const { return world_.veskery() / "a" / "nested" / "a-psyche"; }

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

    LiveAgent agent_;
    std::set<std::string> before_;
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
        // in name order: after the message just sent, whose name is a time.
        if (started)
            eventually(
                [&] {
                    const std::string text = read_file(log());
                    return std::all_of(expected_.begin(), expected_.end(), [&](const std::string& name) {
                        return contains(text, "\"file\":\"" + name + "\"");
                    });
                },
                kSettle);
        check_stop_ends_all(findings);
        std::set<std::string> expected = started ? expected_ : std::set<std::string>{};
        if (served) expected.insert(*served);
        check_log(expected, earlier_ != EarlierPsyche::none ? std::set<std::string>{"d1.msg"} : std::set<std::string>{},
                  findings);
    }

private:
    EarlierPsyche earlier_;
    std::set<std::string> expected_;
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

    void check(const Outcome&, bool, Findings& findings) override {
        // Whatever became of the hand-over, a wrapper serves the agent or a
        // start makes one.
        // A wrapper that ended handed over, or was killed; a newer one then
        // takes the record over.
        if (!platform::pid_alive(wrapper_) && contains(read_file(log()), "a newer copy is installed"))
            eventually(
                [&] {
                    const auto pid = record_pid(world_.veskery() / "a" / "info.json").value_or(0);
                    return pid != 0 && pid != wrapper_ && platform::pid_alive(pid);
                },
                5s);
        check_one_wrapper(findings);
        const auto named = record_pid(world_.veskery() / "a" / "info.json").value_or(0);
        const bool serving = (named != 0 && platform::pid_alive(named)) || start_again(findings);
        const auto served = serving ? check_agent_serves(findings) : std::nullopt;
        check_one_wrapper(findings);
        check_stop_ends_all(findings);
        std::set<std::string> expected{"wake.msg"};
        if (served) expected.insert(*served);
        check_log(expected, {}, findings);
    }

    void end() override {
        LiveOperation::end();
        install_.reset();
    }

private:
    static bool traced(platform::ProcessId pid) {
        const std::string status = read_file(fs::path("/proc") / std::to_string(pid) / "status");
        const auto at = status.find("TracerPid:");
        return at != std::string::npos && status.compare(at, 12, "TracerPid:\t0") != 0;
    }

    platform::ProcessId wrapper_ = 0;
    std::optional<InstalledCopy> install_;
};

// ---------------------------------------------------------------------------
// stop: a listener's perch stopped.

class StopOperation : public Operation {
public:
    using Operation::Operation;

    void prepare() override {
        ToolCommand poll = world_.vesk({"poll", "p", "--pulse-interval", "600"});
        listener_.emplace(poll.request(), world_.work() / "listener.out");
        const fs::path info = world_.veskery() / "p" / "info.json";
        if (!eventually([&] { return record_pid(info) == listener_->pid(); }, kSettle))
            fail("the listener on p did not register: {}", read_file(world_.work() / "listener.out"));
        before_ = world_.outside_data_folder();
    }

    Outcome run(const std::vector<std::string>& words) override {
        return run_traced(world_.vesk({"stop", "p"}), words, trace_in(words));
    }

    void check(const Outcome& faulted, bool killed, Findings& findings) override {
        if (!killed && faulted.exit_code == 0)
            findings.expect(listener_->wait(kSettle), "exit-code", "stop said STOPPED but the listener serves on");
        const ToolOutput again = world_.run({"stop", "p"});
        findings.expect(
            again.exit_code() == 0, "serves",
            fmt::format("stop run again failed (exit {}): {}", again.exit_code(), one_line(again.stderr_text())));
        findings.expect(listener_->wait(kSettle), "leftover", "the listener on p outlived the stop");
        const auto later = send_clean(world_, "p", "after the stop", findings);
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
    std::optional<Child> listener_;
    std::set<std::string> before_;
};

}  // namespace

const std::vector<std::string_view>& operation_names() {
    static const std::vector<std::string_view> names = {
        "send", "deliver", "live-start", "live-start-relocate", "live-start-merge", "live-stop", "stop", "hand-over"};
    return names;
}

std::unique_ptr<Operation> make_operation(std::string_view name, World& world) {
    if (name == "send") return std::make_unique<SendOperation>(world);
    if (name == "deliver") return std::make_unique<DeliverOperation>(world);
    if (name == "live-start") return std::make_unique<LiveStartOperation>(world, EarlierPsyche::none);
    if (name == "live-start-relocate") return std::make_unique<LiveStartOperation>(world, EarlierPsyche::flat);
    if (name == "live-start-merge") return std::make_unique<LiveStartOperation>(world, EarlierPsyche::flat_and_nested);
    if (name == "live-stop") return std::make_unique<LiveStopOperation>(world);
    if (name == "stop") return std::make_unique<StopOperation>(world);
    if (name == "hand-over") return std::make_unique<HandOverOperation>(world);
    return nullptr;
}

}  // namespace store_checks
