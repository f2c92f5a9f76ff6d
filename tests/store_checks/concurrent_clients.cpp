// The concurrent-clients check. The decisions (who sends what to whom, which
// listener starts, as a chain root or not, is stopped or killed, when the
// agent starts, stops or is killed, when a newer copy of the tool is
// installed) come from one seeded generator per actor, so a seed replays the
// same sequence of actions; their timing is the machine's.
//
// Each newer copy the plugin manifest names in its turn makes the agent's
// wrapper hand over to it at its next poll, and a listener started as a chain
// root (ZEL_TRAMPOLINE_GUARD set, so it does not trampoline) relays its poll
// to it; what went out through them is counted with the rest.
//
// Two listeners at once on an id are looked for twice: a listener started
// while another holds the id must be refused (DUPLICATE), and every message
// that went out twice must be the last one a listener delivered before it
// was killed (the one in flight); two listeners serving together would both
// deliver what arrives meanwhile.

#include "store_checks/concurrent_clients.hpp"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "platform/process.hpp"
#include "store_checks/orderings_party.hpp"
#include "store_checks/store_steps.hpp"
#include "store_checks/store_world.hpp"
#include "support/case_failure.hpp"
#include "support/event_lines.hpp"
#include "support/eventually.hpp"
#include "support/fixtures.hpp"
#include "support/installed_copy.hpp"
#include "support/owned_resources.hpp"
#include "support/text.hpp"

namespace store_checks {

using namespace test_support;

namespace {

constexpr int kSenders = 3;
const std::vector<std::string> kListenedIds = {"c0", "c1"};
constexpr std::string_view kAgent = "ag";
constexpr std::string_view kPsyche = "ag-psyche";
// The newer copies installed over a run: enough for several hand-overs and
// relays to each, few enough that their files stay small.
constexpr std::size_t kMostCopies = 6;

struct Sent {
    std::string target;
    std::string body;
    std::optional<int> exit_code = 0;  // none when a signal ended it
    bool killed = false;
    std::optional<std::string> name;
    std::chrono::steady_clock::time_point began;
};

// What the actors did, shared between their threads.
struct Journal {
    std::mutex mutex;
    std::vector<Sent> sent;
    std::vector<fs::path> streams;  // every listener output and log
    std::vector<std::string> violations;
    int kills = 0;
    std::map<std::string, int> actions;  // how often each was taken, for the summary

    void took(const std::string& action) {
        std::lock_guard lock(mutex);
        ++actions[action];
    }
    // When each `stop ID` ended: a stop empties the inbox, so a message sent
    // before it that had not gone out is discarded, as the tool's contract says.
    std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> stops;

    // A broken invariant (its short name, as the fault sweep's) and what was seen.
    void add_violation(std::string_view invariant, std::string text) {
        std::lock_guard lock(mutex);
        fmt::print("VIOLATION {} broke: {}\n", invariant, text);
        violations.push_back(std::move(text));
    }
};

// What a listener run to its end printed, kept among the streams checked.
void keep_stream(World& world, Journal& journal, std::string_view name, const std::string& text) {
    std::lock_guard lock(journal.mutex);
    const fs::path output = world.work() / fmt::format("{}-{}.out", name, journal.streams.size());
    write_file(output, text);
    journal.streams.push_back(output);
}

void send_messages(World& world, Journal& journal, int sender, int count, std::uint64_t seed) {
    std::mt19937_64 random(seed);
    const fs::path input = world.work() / fmt::format("body-{}", sender);
    const fs::path output = world.work() / fmt::format("send-{}.out", sender);
    std::vector<std::string> targets = kListenedIds;
    targets.emplace_back(kPsyche);
    for (int n = 0; n < count; ++n) {
        Sent sent;
        sent.began = std::chrono::steady_clock::now();
        sent.target = targets[random() % targets.size()];
        sent.body = fmt::format("message {} of sender {}", n, sender);
        const bool kill = random() % 40 == 0;
        const auto kill_after = std::chrono::microseconds(random() % 4000);
        write_file(input, sent.body);
        write_file(output, "");
        ToolCommand send = world.vesk({"send", sent.target, fmt::format("s{}", sender)});
        send.input_file(input);
        Child child(send.request(), output);
        if (kill) {
            journal.took("send SIGKILL");
            std::this_thread::sleep_for(kill_after);
            child.signal(SIGKILL);
        }
        child.wait(kStandInRunLimit);
        sent.exit_code = child.exit_code();
        sent.killed = child.end_signal() == SIGKILL;
        const std::string out = read_file(output);
        const auto at = out.find("SENT:");
        if (at != std::string::npos) {
            const auto space = out.find(' ', at);
            sent.name = out.substr(space + 1, out.find('\n', at) - space - 1);
        }
        if (!sent.killed && sent.exit_code != 0 && !contains(out, "unknown target"))
            journal.add_violation("send", fmt::format("send {} of sender {} failed: {}", n, sender, one_line(out)));
        std::lock_guard lock(journal.mutex);
        journal.sent.push_back(std::move(sent));
    }
}

// Starts, stops and kills listeners on `id` until `done`.
void drive_listener(World& world, Journal& journal, const std::string& id, std::uint64_t seed,
                    const std::atomic<bool>& done) {
    std::mt19937_64 random(seed);
    std::optional<Child> listener;
    int started = 0;
    const fs::path info = world.veskery() / id / "info.json";
    const auto end_listener = [&](std::string_view how) {
        if (!listener) return;
        if (!listener->wait(kStandInRunLimit))
            journal.add_violation("listener", fmt::format("the listener on {} did not end after {}", id, how));
        listener.reset();
    };
    while (!done) {
        if (!listener) {
            const fs::path output = world.work() / fmt::format("listener-{}-{}.out", id, started++);
            {
                std::lock_guard lock(journal.mutex);
                journal.streams.push_back(output);
            }
            // A chain root relays its poll to the installed copy, once there
            // is one, and its child holds the perch.
            const bool root = random() % 3 == 0;
            journal.took(root ? "chain root start" : "listener start");
            ToolCommand poll = world.vesk({"poll", id, "--pulse-interval", "600"});
            if (root) poll.env("ZEL_TRAMPOLINE_GUARD", "1");
            listener.emplace(poll.request(), output);
            const auto registered = [&] {
                const auto holder = record_pid(info).value_or(0);
                return holder != 0 && (holder == listener->pid() || parent_of(holder) == listener->pid());
            };
            if (!eventually([&] { return registered() || listener->wait(0ms); }, 30s) || listener->ended())
                journal.add_violation(
                    "listener", fmt::format("a listener on {} did not register: {}", id, one_line(read_file(output))));
            continue;
        }
        switch (random() % 8) {
            case 0:
            case 1:
            case 2: std::this_thread::sleep_for(std::chrono::milliseconds(20 + random() % 200)); break;
            case 3: {
                // A second listener while the first holds the id.
                const fs::path output = world.work() / fmt::format("rival-{}-{}.out", id, started);
                {
                    std::lock_guard lock(journal.mutex);
                    journal.streams.push_back(output);
                }
                const bool nested = random() % 2 == 0;
                std::vector<std::string> words{"poll", id, "--once", "--pulse-interval", "1"};
                if (nested) words.insert(words.end(), {"--parent", "elsewhere"});
                journal.took("rival listener");
                Child rival(world.vesk(words).request(), output);
                rival.wait(kStandInRunLimit);
                if (rival.exit_code() != 1 || !contains(read_file(output), "DUPLICATE"))
                    journal.add_violation("one-listener",
                                          fmt::format("a second listener on {} ({}) was not refused while pid {} "
                                                      "held it: {}, {}",
                                                      id, nested ? "nested" : "flat", listener->pid(),
                                                      rival.how_it_ended(), one_line(read_file(output))));
                break;
            }
            case 4: {
                journal.took("stop");
                const ToolOutput out = world.run({"stop", id});
                {
                    std::lock_guard lock(journal.mutex);
                    journal.stops[id].push_back(std::chrono::steady_clock::now());
                }
                if (out.exit_code() != 0)
                    journal.add_violation("serves", fmt::format("stop {} failed: {}", id, one_line(out.stderr_text())));
                end_listener("a stop");
                break;
            }
            case 5:
            case 6:
                journal.took("listener SIGTERM");
                listener->signal(SIGTERM);
                end_listener("SIGTERM");
                break;
            default: {
                journal.took("listener SIGKILL");
                listener->signal(SIGKILL);
                {
                    std::lock_guard lock(journal.mutex);
                    ++journal.kills;
                }
                end_listener("SIGKILL");
                break;
            }
        }
    }
    // The last listener is asked to end, not stopped: a stop would discard
    // what the last sends left pending, which the final drain must deliver.
    if (listener) {
        listener->signal(SIGTERM);
        end_listener("the final SIGTERM");
    }
}

// Installs a newer copy of the tool now and then, the plugin manifest naming
// each in its turn, until `done` or kMostCopies. The copies stay until the
// run ends: what runs from one goes on running from it.
void install_copies(World& world, Journal& journal, std::uint64_t seed, const std::atomic<bool>& done,
                    std::deque<InstalledCopy>& copies) {
    std::mt19937_64 random(seed);
    const fs::path manifest = plugin_manifest_path(world.home());
    while (!done && copies.size() < kMostCopies) {
        // Pacing, not waiting for anything: a copy every few tenths of a second.
        for (auto pause = 50 + random() % 250; pause > 0 && !done; pause -= std::min<std::uint64_t>(pause, 50))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<std::uint64_t>(pause, 50)));
        if (done) break;
        copies.emplace_back();
        // Replaced in one rename: a run never reads half a manifest.
        write_file(manifest.string() + ".new", copies.back().manifest());
        fs::rename(manifest.string() + ".new", manifest);
        journal.took("newer copy installed");
    }
}

// Starts, stops and kills the live agent until `done`.
void drive_agent(World& world, Journal& journal, std::uint64_t seed, const std::atomic<bool>& done) {
    std::mt19937_64 random(seed);
    while (!done) {
        journal.took("live start");
        const ToolOutput start = world.run({"live", "start", kAgent, "--period", "600"});
        if (start.exit_code() != 0 && !contains(start.stderr_text(), "is already running"))
            journal.add_violation("serves",
                                  fmt::format("live start {} failed: {}", kAgent, one_line(start.stderr_text())));
        std::this_thread::sleep_for(std::chrono::milliseconds(50 + random() % 400));
        if (random() % 3 == 0) {
            // A listener on the psyche typed in a shell while the agent runs:
            // the psyche is the agent's, between two of its wrapper's polls too.
            journal.took("psyche rival");
            const ToolOutput rival = world.run({"poll", kPsyche, "--once", "--pulse-interval", "0"});
            keep_stream(world, journal, "psyche-rival", rival.stdout_text());
            if (rival.exit_code() != 1)
                journal.add_violation("one-listener",
                                      fmt::format("a listener on {} typed while agent {} runs was not refused: exit "
                                                  "{}, {}",
                                                  kPsyche, kAgent, rival.exit_code(), one_line(rival.stderr_text())));
        }
        const auto choice = random() % 3;
        if (choice == 0) {
            journal.took("live stop");
            const ToolOutput stop = world.run({"live", "stop", kAgent});
            if (stop.exit_code() != 0)
                journal.add_violation("serves",
                                      fmt::format("live stop {} failed: {}", kAgent, one_line(stop.stderr_text())));
            continue;
        }
        // The wrapper, or its poll, killed outright.
        const fs::path info = choice == 1 ? world.veskery() / kAgent / "info.json"
                                          : world.veskery() / kAgent / "nested" / kPsyche / "info.json";
        const auto pid = record_pid(info).value_or(0);
        if (pid == 0) continue;
        bool ours = false;
        for (const auto& line : marked_processes()) ours = ours || line.starts_with(fmt::format("{} ", pid));
        if (!ours) continue;
        journal.took(choice == 1 ? "wrapper SIGKILL" : "psyche poll SIGKILL");
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        std::lock_guard lock(journal.mutex);
        ++journal.kills;
    }
    const ToolOutput stop = world.run({"live", "stop", kAgent});
    if (stop.exit_code() != 0)
        journal.add_violation("serves", fmt::format("the last live stop failed: {}", one_line(stop.stderr_text())));
}

// Every EVENT line of every stream: how often each file went out, which
// streams ended with it, and each file's content.
void check_deliveries(World& world, Journal& journal) {
    std::map<std::string, int> times;
    std::set<std::string> last_of_a_stream;
    std::map<std::string, std::string> content;  // of the lines that carry it
    for (const auto& stream : journal.streams) {
        const std::string text = read_file(stream);
        if (torn_events(text) != 0)
            journal.add_violation("torn", fmt::format("{} holds a torn EVENT line", stream.filename().string()));
        const auto events = event_lines(text);
        for (const auto& event : events) {
            ++times[event.file];
            if (event.content) content[event.file] = *event.content;
        }
        // The message in flight when a listener ended: the last of its
        // stream, or in a wrapper log, whose polls follow one another, a
        // message the next poll delivered again at once.
        if (!events.empty()) last_of_a_stream.insert(events.back().file);
        for (std::size_t i = 1; i < events.size(); ++i)
            if (events[i].file == events[i - 1].file) last_of_a_stream.insert(events[i].file);
    }
    std::set<std::string> bodies_out;
    for (const auto& [file, body] : content) bodies_out.insert(body);
    int lost = 0, unsent = 0, doubled = 0, sent_ok = 0, discarded = 0;
    const auto stopped_after = [&](const Sent& sent) {
        const auto found = journal.stops.find(sent.target);
        if (found == journal.stops.end()) return false;
        for (const auto& stop : found->second)
            if (stop > sent.began) return true;
        return false;
    };
    for (const auto& sent : journal.sent) {
        if (sent.exit_code == 0 && sent.name) {
            ++sent_ok;
            if (!times.contains(*sent.name) && stopped_after(sent)) {
                ++discarded;
            } else if (!times.contains(*sent.name)) {
                ++lost;
                if (lost <= 10) {
                    const fs::path perch = sent.target == kPsyche ? world.veskery() / kAgent / "nested" / sent.target
                                                                  : world.veskery() / sent.target;
                    std::vector<std::string> where;
                    std::error_code error;
                    for (fs::recursive_directory_iterator it(world.veskery(), error), end; !error && it != end;
                         it.increment(error))
                        if (it->path().filename() == *sent.name)
                            where.push_back(fs::relative(it->path(), world.veskery()).string());
                    journal.add_violation(
                        "lost", fmt::format("lost: {} to {} never went out (in its inbox: {}, marked: "
                                            "{}; found at: {})",
                                            *sent.name, sent.target, path_exists(perch / "inbox" / *sent.name),
                                            path_exists(perch / "delivered" / *sent.name), fmt::join(where, ", ")));
                }
            } else if (content.contains(*sent.name) && content[*sent.name] != sent.body) {
                journal.add_violation("torn", fmt::format("{} went out as {:?}, sent as {:?}", *sent.name,
                                                          content[*sent.name], sent.body));
            }
        } else if (!sent.killed && bodies_out.contains(sent.body)) {
            ++unsent;
            journal.add_violation("exit-code", fmt::format("a send that failed went out: {:?}", sent.body));
        }
    }
    for (const auto& [file, count] : times) {
        if (count == 1) continue;
        ++doubled;
        if (count > 2 || !last_of_a_stream.contains(file))
            journal.add_violation("redelivered",
                                  fmt::format("{} went out {} times, not as the message in flight of a listener that "
                                              "ended: two listeners served at once, or a mark was lost",
                                              file, count));
    }
    if (doubled > journal.kills)
        journal.add_violation("redelivered", fmt::format("{} messages went out twice, more than the {} kills explain",
                                                         doubled, journal.kills));
    if (lost > 0) journal.add_violation("lost", fmt::format("{} of {} sent messages lost", lost, sent_ok));
    fmt::print("{} messages sent, {} sent with exit 0, {} delivered, {} twice, {} kills, {} pending at a stop and "
               "discarded by it\n",
               journal.sent.size(), sent_ok, times.size(), doubled, journal.kills, discarded);
    // What the newer copies made of the run: hand-overs the wrapper log
    // tells, and polls that chain roots relayed.
    int hand_overs = 0, relays = 0;
    const auto occurrences = [](std::string_view text, std::string_view what) {
        int count = 0;
        for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++count;
        return count;
    };
    for (const auto& stream : journal.streams) {
        const std::string text = read_file(stream);
        hand_overs += occurrences(text, ": handed over to generation");
        relays += occurrences(text, "HANDOFF:" + std::string(kListenedIds[0]) + " target=") +
                  occurrences(text, "HANDOFF:" + std::string(kListenedIds[1]) + " target=");
    }
    fmt::print("{} hand-overs of the wrapper to a newer copy, {} polls relayed by a chain root\n", hand_overs, relays);
    std::vector<std::string> taken;
    for (const auto& [action, count] : journal.actions) taken.push_back(fmt::format("{} {}", count, action));
    fmt::print("actions: {}\n", fmt::join(taken, ", "));
    (void)unsent;
}

}  // namespace

int run_concurrent_clients(const ConcurrentOptions& options) {
    fmt::print("concurrent clients: seed {} (replay with --seed {}), {} messages\n", options.seed, options.seed,
               options.messages);
    std::fflush(stdout);
    set_mark(fmt::format("{}-concurrent", platform::current_pid()));
    const auto started = std::chrono::steady_clock::now();
    World world;
    LiveAgent agent{world.home(), std::string(kAgent)};
    owned::add_live_agent(agent);
    Journal journal;
    // Declared before the processes that run from them end, and removed after.
    std::deque<InstalledCopy> copies;
    try {
        for (const auto& id : kListenedIds)
            if (world.run({"poll", id, "--once", "--pulse-interval", "0"}).exit_code() != 0)
                fail("cannot register perch {}", id);
        if (world.run({"live", "start", kAgent, "--period", "600"}).exit_code() != 0)
            fail("cannot start agent {}", kAgent);
        std::atomic<bool> done{false};
        std::vector<std::thread> drivers;
        for (std::size_t i = 0; i < kListenedIds.size(); ++i)
            drivers.emplace_back(
                [&, i] { drive_listener(world, journal, kListenedIds[i], options.seed + 100 + i, done); });
        drivers.emplace_back([&] { drive_agent(world, journal, options.seed + 200, done); });
        drivers.emplace_back([&] { install_copies(world, journal, options.seed + 300, done, copies); });
        std::vector<std::thread> senders;
        for (int s = 0; s < kSenders; ++s)
            senders.emplace_back([&, s] {
                send_messages(world, journal, s, options.messages / kSenders + (s < options.messages % kSenders),
                              options.seed + s);
            });
        for (auto& sender : senders) sender.join();
        done = true;
        for (auto& driver : drivers) driver.join();

        // What is still pending goes out to one last listener per id.
        for (const auto& id : kListenedIds) {
            const fs::path output = world.work() / fmt::format("drain-{}.out", id);
            const ToolOutput drain = world.run({"poll", id, "--pulse-interval", "0"});
            if (drain.exit_code() != 0)
                journal.add_violation(
                    "serves", fmt::format("the last listener on {} failed: {}", id, one_line(drain.stderr_text())));
            write_file(output, drain.stdout_text());
            journal.streams.push_back(output);
        }
        keep_stream(world, journal, "drain-psyche",
                    world.run({"poll", kPsyche, "--parent", kAgent, "--pulse-interval", "0"}).stdout_text());
        // A flat folder of the psyche's id, should one have been made, is
        // drained too: what lies there was sent and must go out.
        if (path_exists(world.veskery() / kPsyche))
            keep_stream(world, journal, "drain-flat-psyche",
                        world.run({"poll", kPsyche, "--pulse-interval", "0"}).stdout_text());
        journal.streams.push_back(world.veskery() / kAgent / "psyche-wrapper.log");
        check_deliveries(world, journal);
        const auto left = marked_processes();
        if (!left.empty()) journal.add_violation("leftover", fmt::format("left running: {}", fmt::join(left, "; ")));
    } catch (const CaseFailure& failure) {
        journal.add_violation("step", failure.what());
    }
    stop_live(world.home(), kAgent);
    owned::remove_live_agent(agent);
    end_marked_processes();
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count();
    fmt::print("concurrent clients: {} violations, in {} s (seed {})\n", journal.violations.size(), seconds,
               options.seed);
    return journal.violations.empty() ? 0 : 1;
}

}  // namespace store_checks
