// The pairs around a live agent: its wrapper handing over to a newer copy
// while the next generation takes the record over, or a live start or stop
// comes; a live start while its own wrapper starts, a stray poll of the
// psyche comes, or a send lands in the psyche perch it moves; and a stop or
// live stop while the wrapper or its poll deliver.

#include <csignal>

#include <fmt/format.h>

#include "json/json.hpp"
#include "store_checks/live_agent_steps.hpp"
#include "store_checks/orderings_pair.hpp"
#include "store_checks/store_steps.hpp"
#include "support/case_failure.hpp"
#include "support/eventually.hpp"
#include "support/fixtures.hpp"
#include "support/installed_copy.hpp"
#include "support/owned_resources.hpp"
#include "support/stand_in_output.hpp"
#include "support/text.hpp"

namespace store_checks {

using namespace test_support;

namespace {

// How long a state another process reaches gets; only a fault keeps it away.
constexpr auto kSettle = 15s;

platform::ProcessId pid_of_line(const std::string& line) {
    try {
        return static_cast<platform::ProcessId>(std::stoul(line));
    } catch (const std::exception&) {
        return 0;
    }
}

// The processes of this step that run with `words` on their command line.
std::vector<platform::ProcessId> running_with(std::string_view words) {
    std::vector<platform::ProcessId> found;
    for (const auto& line : marked_processes()) {
        const auto pid = pid_of_line(line);
        if (pid != 0 && contains(line, words) && process_runs(pid)) found.push_back(pid);
    }
    return found;
}

// Whether a process of this step but `delayed` waits for a lock: it can do
// nothing more until the held party goes on.
bool another_waits_for_a_lock(platform::ProcessId delayed) {
    for (const auto& line : marked_processes()) {
        const auto pid = pid_of_line(line);
        if (pid != 0 && pid != delayed && waits_for_a_lock(pid)) return true;
    }
    return false;
}

class AgentPair : public OrderingPair, protected LiveAgentSteps {
public:
    explicit AgentPair(World& world) : OrderingPair(world), LiveAgentSteps(world) {}

    void end() override {
        other_.reset();
        stop_agent();
        install_.reset();
    }

protected:
    static std::vector<platform::ProcessId> wrappers() { return running_with("_psyche-wrapper a "); }

    // The other party, in the background, its output in other.out.
    void launch_other(std::initializer_list<std::string_view> words, const std::string& input = {}) {
        ToolCommand command = world_.vesk(words);
        if (!input.empty()) {
            write_file(world_.work() / "other-input", input);
            command.input_file(world_.work() / "other-input");
        }
        other_.emplace(command.request(), world_.work() / "other.out");
    }
    bool other_ended_or_waits() { return !other_ || other_->wait(0ms) || waits_for_a_lock(other_->pid()); }
    std::string other_out() const { return read_file(world_.work() / "other.out"); }
    // Waits for the other party to end; false when it hung.
    bool wait_for_other() { return !other_ || other_->wait(kStandInRunLimit + 20s); }

    bool ready_files_gone() const {
        return !path_exists(world_.veskery() / "a" / "ready") && !path_exists(psyche() / "ready");
    }

    // The wrapper whose poll holds the psyche perch, as the poll's record says.
    std::optional<platform::ProcessId> psyche_poll_starter() const {
        const auto record = json::Document::parse(read_file(psyche() / "info.json"));
        const auto starter = record ? record->root().member("started_by_wrapper") : std::nullopt;
        const auto pid = starter ? starter->member("pid") : std::nullopt;
        const auto value = pid ? pid->as_unsigned() : std::nullopt;
        if (!value) return std::nullopt;
        return static_cast<platform::ProcessId>(*value);
    }

    void check_one_wrapper(Findings& findings) {
        findings.expect(eventually([] { return wrappers().size() <= 1; }, 5s), "one-listener",
                        fmt::format("{} psyche wrappers of a run at once", wrappers().size()));
    }

    // A message to the psyche goes out under the running wrapper, with no
    // new start: nothing sent to a running agent is stranded. Its name.
    std::optional<std::string> check_serves(Findings& findings) {
        auto name = send_clean(world_, "a-psyche", "to the psyche", findings);
        if (!name) return std::nullopt;
        const bool out = eventually([&] { return contains(read_file(log()), "\"file\":\"" + *name + "\""); }, kSettle);
        findings.expect(out, "stranded",
                        fmt::format("a message to a-psyche ({}) never went out under the wrapper; running: {}", *name,
                                    fmt::join(marked_processes(), "; ")));
        return name;
    }

    // Nothing of the agent runs once `what` said it stopped.
    void check_nothing_runs(Findings& findings, std::string_view what) {
        const auto agents = [] {
            auto found = running_with("_psyche-wrapper a ");
            for (const auto pid : running_with("poll a-psyche")) found.push_back(pid);
            return found;
        };
        findings.expect(eventually([&] { return agents().empty(); }, kSettle), "leftover",
                        fmt::format("{} left running: {}", what, fmt::join(marked_processes(), "; ")));
    }

    std::optional<Child> other_;
    std::optional<InstalledCopy> install_;
};

// ---------------------------------------------------------------------------
// The wrapper hands over to a newer installed copy (traced from the message
// that makes its next poll defer), while its next generation takes the
// agent's record over, or a live start or a live stop of the agent comes.

enum class Meanwhile { next_generation, live_start, live_stop };

class HandOverPair : public AgentPair {
public:
    HandOverPair(World& world, Meanwhile meanwhile) : AgentPair(world), meanwhile_(meanwhile) {}

    void prepare() override {
        start_agent();
        wrapper_ = record_pid(agent_info()).value_or(0);
        if (wrapper_ == 0) fail("agent a's record names no wrapper");
        install_.emplace();
        write_file(plugin_manifest_path(world_.home()), install_->manifest());
        before_ = world_.outside_data_folder();
    }

    TracedParty start_delayed(const std::vector<std::string>& words) override {
        TracedParty wrapper(wrapper_, words, world_.work() / "strace.out");
        // The wrapper's poll delivers this and ends; the next one defers to
        // the newer copy.
        place_message(psyche() / "inbox", "wake.msg", "a newer copy is there");
        return wrapper;
    }

    void finish_counting(TracedParty& delayed) override {
        eventually([&] { return !process_runs(wrapper_); }, kSettle);
        delayed.release();
    }

    void start_other() override {
        if (meanwhile_ == Meanwhile::live_start) launch_other({"live", "start", "a", "--period", "600"});
        if (meanwhile_ == Meanwhile::live_stop) launch_other({"live", "stop", "a"});
    }

    bool other_acted() override {
        if (meanwhile_ == Meanwhile::live_stop && ready_files_gone()) return true;
        if (meanwhile_ != Meanwhile::next_generation) return other_ended_or_waits();
        // The next generation, once started, takes the record over and polls:
        // it has acted once its poll holds the psyche perch, or it ended, or
        // it (or its poll) waits for the lock the held wrapper has.
        for (const auto next : wrappers()) {
            if (next == wrapper_) continue;
            return psyche_poll_starter() == next || another_waits_for_a_lock(wrapper_);
        }
        return true;
    }

    void check(TracedParty&, Findings& findings) override {
        findings.expect(wait_for_other(), "serves", "the other party did not end: " + one_line(other_out()));
        const bool old_ended = eventually([&] { return !process_runs(wrapper_); }, kSettle);
        if (meanwhile_ == Meanwhile::live_stop) {
            findings.expect(other_->exit_code() == 0 && contains(other_out(), "STOPPED:a"), "serves",
                            fmt::format("live stop during the hand-over failed ({}): {}", other_->how_it_ended(),
                                        one_line(other_out())));
            check_nothing_runs(findings, "live stop during the hand-over");
            const ToolOutput again = world_.run({"live", "start", "a", "--period", "600"});
            findings.expect(again.exit_code() == 0, "serves",
                            fmt::format("live start after the stop failed (exit {}): {}", again.exit_code(),
                                        one_line(again.stderr_text())));
        } else {
            if (meanwhile_ == Meanwhile::live_start)
                findings.expect(other_->exit_code() == 0 || contains(other_out(), "is already running"), "serves",
                                fmt::format("live start during the hand-over failed ({}): {}", other_->how_it_ended(),
                                            one_line(other_out())));
            // The hand-over happened: the newer copy's wrapper is the one the
            // record names, and the old one ended.
            const fs::path copy = fs::weakly_canonical(install_->copy());
            platform::ProcessId named = 0;
            const bool handed = eventually(
                [&] {
                    named = record_pid(agent_info()).value_or(0);
                    return named != 0 && named != wrapper_ && process_runs(named) && executable_of(named) == copy;
                },
                kSettle);
            findings.expect(old_ended && handed, "handed-over",
                            fmt::format("after the hand-over to {} the agent's record names pid {} ({}), and the old "
                                        "wrapper {} {}",
                                        platform::path_to_utf8(copy), named,
                                        named == 0 ? "none" : platform::path_to_utf8(executable_of(named)), wrapper_,
                                        old_ended ? "ended" : "serves on"));
        }
        check_one_wrapper(findings);
        const auto served = check_serves(findings);
        check_one_wrapper(findings);
        check_log({"wake.msg", served.value_or("")}, {}, findings);
    }

private:
    Meanwhile meanwhile_;
    platform::ProcessId wrapper_ = 0;
};

// ---------------------------------------------------------------------------
// live start (traced) while its own wrapper and that wrapper's poll start, or
// a stray poll of the psyche typed in a shell (flat, or nested in the
// agent's folder) comes.

enum class Rival { none, flat_poll, nested_poll };

class LiveStartPair : public AgentPair {
public:
    LiveStartPair(World& world, Rival rival) : AgentPair(world), rival_(rival) {}

    void prepare() override {
        own_agent();
        before_ = world_.outside_data_folder();
    }

    TracedParty start_delayed(const std::vector<std::string>& words) override {
        TracedParty start(world_.vesk({"live", "start", "a", "--period", "600"}), world_.work() / "start.out", words);
        start_ = start.pid();
        return start;
    }

    void finish_counting(TracedParty& delayed) override { delayed.wait(kStandInRunLimit); }

    void start_other() override {
        if (rival_ == Rival::flat_poll) launch_other({"poll", "a-psyche", "--pulse-interval", "600"});
        if (rival_ == Rival::nested_poll)
            launch_other({"poll", "a-psyche", "--parent", "a", "--pulse-interval", "600"});
    }

    bool other_acted() override {
        if (rival_ != Rival::none) return other_ended_or_waits() || rival_holds();
        // The wrapper the start ran, if it did yet, acts by itself.
        for (const auto wrapper : wrappers())
            return psyche_poll_starter() == wrapper || another_waits_for_a_lock(start_);
        return true;
    }

    void check(TracedParty& delayed, Findings& findings) override {
        delayed.wait(kStandInRunLimit + 5s);
        const std::string said = read_file(world_.work() / "start.out");
        const bool started = delayed.exit_code() == 0 && contains(said, "STARTED:a");
        if (rival_ == Rival::none) {
            findings.expect(started, "serves",
                            fmt::format("live start failed ({}): {}", delayed.how_it_ended(), one_line(said)));
            check_one_wrapper(findings);
            const auto served = started ? check_serves(findings) : std::nullopt;
            check_log({served.value_or("")}, {}, findings);
            return;
        }
        eventually([&] { return other_->wait(0ms) || rival_holds(); }, kSettle);
        const bool holds = rival_holds();
        findings.expect(!(started && holds), "one-listener",
                        fmt::format("live start said STARTED and the stray poll {} holds a-psyche", other_->pid()));
        findings.expect(started || holds, "serves",
                        fmt::format("neither agent a ({}: {}) nor the stray poll ({}: {}) serves a-psyche",
                                    delayed.how_it_ended(), one_line(said), other_->how_it_ended(),
                                    one_line(other_out())));
        if (!started)
            findings.expect(eventually([] { return wrappers().empty(); }, 5s), "exit-code",
                            fmt::format("live start failed and left running: {}", fmt::join(marked_processes(), "; ")));
        check_one_wrapper(findings);
        // Whoever holds the psyche delivers what is sent to it, once.
        const auto name = send_clean(world_, "a-psyche", "to whoever holds the psyche", findings);
        if (!name) return;
        const std::string file = "\"file\":\"" + *name + "\"";
        findings.expect(
            eventually([&] { return contains(read_file(log()), file) || contains(other_out(), file); }, kSettle),
            "stranded", fmt::format("{} to a-psyche never went out", *name));
        Tally tally;
        count_into(tally, read_file(log()));
        count_into(tally, other_out());
        findings.expect(tally[*name] == 1, "redelivered", fmt::format("{} went out {} times", *name, tally[*name]));
        findings.expect(world_.outside_data_folder() == before_, "outside", "a file outside the data folder changed");
    }

private:
    // Whether the stray poll runs and a record of the psyche's names it.
    bool rival_holds() const {
        if (!other_ || !process_runs(other_->pid())) return false;
        return record_pid(world_.veskery() / "a-psyche" / "info.json") == other_->pid() ||
               record_pid(psyche() / "info.json") == other_->pid();
    }

    Rival rival_;
    platform::ProcessId start_ = 0;
};

// ---------------------------------------------------------------------------
// A send to the psyche (traced) while live start merges an earlier flat
// psyche perch into the nested one: the send finds and writes its folder
// under the psyche's lock, so no message lands in a folder on its way out.

class SendDuringMergePair : public AgentPair {
public:
    using AgentPair::AgentPair;

    void prepare() override {
        const fs::path flat = make_psyche_perch(world_.home(), "a");
        place_message(flat / "inbox", "d1.msg", "delivered before the move");
        make_dirs(flat / "delivered");
        write_file(flat / "delivered" / "d1.msg", "");
        place_message(flat / "inbox", "m1.msg", "pending before the move");
        make_dirs(psyche() / "inbox");
        place_message(psyche() / "inbox", "n1.msg", "pending in the nested perch");
        write_file(world_.work() / "body", "sent while the perch moves");
        before_ = world_.outside_data_folder();
        own_agent();
    }

    TracedParty start_delayed(const std::vector<std::string>& words) override {
        ToolCommand send = world_.vesk({"send", "a-psyche", "s1"});
        send.input_file(world_.work() / "body");
        TracedParty party(send, world_.work() / "send.out", words);
        send_ = party.pid();
        return party;
    }

    void finish_counting(TracedParty& delayed) override { delayed.wait(kStandInRunLimit); }

    void start_other() override { launch_other({"live", "start", "a", "--period", "600"}); }

    bool other_acted() override { return other_ended_or_waits() || another_waits_for_a_lock(send_); }

    void check(TracedParty& delayed, Findings& findings) override {
        delayed.wait(kStandInRunLimit);
        findings.expect(wait_for_other(), "serves", "live start did not end: " + one_line(other_out()));
        const std::string said = read_file(world_.work() / "send.out");
        const auto sent = delayed.exit_code() == 0 ? sent_name(said) : std::nullopt;
        findings.expect(sent.has_value(), "serves",
                        fmt::format("the send to a-psyche failed while the agent started ({}): {}",
                                    delayed.how_it_ended(), one_line(said)));
        findings.expect(other_->exit_code() == 0, "serves",
                        fmt::format("live start failed ({}): {}", other_->how_it_ended(), one_line(other_out())));
        const auto served = other_->exit_code() == 0 ? check_serves(findings) : std::nullopt;
        const std::set<std::string> expected{"m1.msg", "n1.msg", sent.value_or(""), served.value_or("")};
        eventually(
            [&] {
                const std::string text = read_file(log());
                return std::all_of(expected.begin(), expected.end(), [&](const std::string& name) {
                    return name.empty() || contains(text, "\"file\":\"" + name + "\"");
                });
            },
            kSettle);
        check_one_wrapper(findings);
        check_log(expected, {"d1.msg"}, findings);
    }

private:
    platform::ProcessId send_ = 0;
};

// ---------------------------------------------------------------------------
// The wrapper's poll delivering a message, or the wrapper starting its next
// poll after one (traced, attached where they run), while a live stop or a
// stop of the psyche comes.

enum class Held { poll, wrapper };
enum class Stopper { live_stop, stop };

class WrapperStopPair : public AgentPair {
public:
    WrapperStopPair(World& world, Held held, Stopper stopper) : AgentPair(world), held_(held), stopper_(stopper) {}

    void prepare() override {
        start_agent();
        wrapper_ = record_pid(agent_info()).value_or(0);
        poll_ = record_pid(psyche() / "info.json").value_or(0);
        if (wrapper_ == 0 || poll_ == 0) fail("agent a's records name no wrapper or no poll");
        before_ = world_.outside_data_folder();
    }

    TracedParty start_delayed(const std::vector<std::string>& words) override {
        TracedParty party(held_ == Held::poll ? poll_ : wrapper_, words, world_.work() / "strace.out");
        place_message(psyche() / "inbox", "m1.msg", "a message in hand");
        return party;
    }

    void finish_counting(TracedParty& delayed) override {
        if (held_ == Held::poll) {
            delayed.wait(kSettle);
        } else {
            // Through once its next poll holds the psyche.
            eventually(
                [&] {
                    const auto pid = record_pid(psyche() / "info.json").value_or(0);
                    return pid != 0 && pid != poll_ && process_runs(pid);
                },
                kSettle);
        }
        delayed.release();
    }

    void start_other() override {
        if (stopper_ == Stopper::live_stop)
            launch_other({"live", "stop", "a"});
        else
            launch_other({"stop", "a-psyche"});
    }

    bool other_acted() override {
        return other_ended_or_waits() || (stopper_ == Stopper::live_stop && ready_files_gone());
    }

    void check(TracedParty&, Findings& findings) override {
        findings.expect(wait_for_other(), "serves", "the stop did not end: " + one_line(other_out()));
        if (stopper_ == Stopper::live_stop) {
            findings.expect(other_->exit_code() == 0 && contains(other_out(), "STOPPED:a"), "serves",
                            fmt::format("live stop failed ({}): {}", other_->how_it_ended(), one_line(other_out())));
            check_nothing_runs(findings, "live stop");
            // The message in hand went out, or waits for the next start.
            const ToolOutput again = world_.run({"live", "start", "a", "--period", "600"});
            findings.expect(again.exit_code() == 0, "serves",
                            fmt::format("live start after the stop failed (exit {}): {}", again.exit_code(),
                                        one_line(again.stderr_text())));
        } else {
            // A running agent's psyche is stopped only by live stop.
            findings.expect(other_->exit_code() == 1 && contains(other_out(), "live stop a"), "exit-code",
                            fmt::format("stop a-psyche of a running agent was not refused ({}): {}",
                                        other_->how_it_ended(), one_line(other_out())));
        }
        findings.expect(eventually([&] { return contains(read_file(log()), "\"file\":\"m1.msg\""); }, kSettle),
                        "stranded", "m1.msg, sent to the running agent, never went out");
        const auto served = check_serves(findings);
        check_one_wrapper(findings);
        check_log({"m1.msg", served.value_or("")}, {}, findings);
    }

private:
    Held held_;
    Stopper stopper_;
    platform::ProcessId wrapper_ = 0;
    platform::ProcessId poll_ = 0;
};

}  // namespace

const std::vector<std::string_view>& agent_pair_names() {
    static const std::vector<std::string_view> names = {"hand-over",
                                                        "hand-over+live-start",
                                                        "hand-over+live-stop",
                                                        "live-start",
                                                        "live-start+stray-poll",
                                                        "live-start+nested-poll",
                                                        "send+live-start-merge",
                                                        "poll+live-stop",
                                                        "poll+stop",
                                                        "wrapper+live-stop",
                                                        "wrapper+stop"};
    return names;
}

std::unique_ptr<OrderingPair> make_agent_pair(std::string_view name, World& world) {
    if (name == "hand-over") return std::make_unique<HandOverPair>(world, Meanwhile::next_generation);
    if (name == "hand-over+live-start") return std::make_unique<HandOverPair>(world, Meanwhile::live_start);
    if (name == "hand-over+live-stop") return std::make_unique<HandOverPair>(world, Meanwhile::live_stop);
    if (name == "live-start") return std::make_unique<LiveStartPair>(world, Rival::none);
    if (name == "live-start+stray-poll") return std::make_unique<LiveStartPair>(world, Rival::flat_poll);
    if (name == "live-start+nested-poll") return std::make_unique<LiveStartPair>(world, Rival::nested_poll);
    if (name == "send+live-start-merge") return std::make_unique<SendDuringMergePair>(world);
    if (name == "poll+live-stop") return std::make_unique<WrapperStopPair>(world, Held::poll, Stopper::live_stop);
    if (name == "poll+stop") return std::make_unique<WrapperStopPair>(world, Held::poll, Stopper::stop);
    if (name == "wrapper+live-stop") return std::make_unique<WrapperStopPair>(world, Held::wrapper, Stopper::live_stop);
    if (name == "wrapper+stop") return std::make_unique<WrapperStopPair>(world, Held::wrapper, Stopper::stop);
    return nullptr;
}

}  // namespace store_checks
