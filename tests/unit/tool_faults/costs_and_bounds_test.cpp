// The stand-in tried as a hostile user would. What it costs and what it holds, counted rather than timed, so a busy
// machine changes nothing: the system calls of a send, a poll's start and a delivery do not grow with what the data
// folder holds, and a listener holds as many descriptors after ten thousand deliveries as after ten, also under a
// limit of 32. The fixture and the check every row shares are in fault_table.hpp.

#include "fault_table.hpp"

namespace tool_faults {
namespace {

#ifdef __linux__
// The lines of an strace log (one per system call of the one process
// traced) that count: every call but those that manage memory, whose number
// follows the allocator (and a sanitizer's runtime), not the store.
std::vector<std::string_view> counted_calls(const std::string& trace) {
    static constexpr std::string_view kMemory[] = {"mmap(", "munmap(", "brk(", "mprotect(", "madvise(", "mremap("};
    std::vector<std::string_view> calls;
    for (std::size_t at = 0; at < trace.size();) {
        const auto end = std::min(trace.find('\n', at), trace.size());
        const std::string_view line(trace.data() + at, end - at);
        if (std::none_of(std::begin(kMemory), std::end(kMemory),
                         [&](std::string_view call) { return line.starts_with(call); }))
            calls.push_back(line);
        at = end + 1;
    }
    return calls;
}

// The calls before the first write to standard output: a poll's start.
std::size_t calls_before_output(const std::string& trace) {
    const auto calls = counted_calls(trace);
    std::size_t count = 0;
    while (count < calls.size() && !calls[count].starts_with("write(1,")) ++count;
    return count;
}

// The fewest calls between two EVENT lines of a listener that delivered
// several: one delivery, whichever of them a periodic look happened to join.
std::size_t calls_per_delivery(const std::string& trace) {
    const auto calls = counted_calls(trace);
    std::vector<std::size_t> events;
    for (std::size_t line = 0; line < calls.size(); ++line)
        if (calls[line].starts_with("write(1, \"EVENT")) events.push_back(line);
    std::size_t fewest = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 2; i < events.size(); ++i) fewest = std::min(fewest, events[i] - events[i - 1]);
    return fewest;
}

// How many descriptors process `pid` holds between its steps: the fewest of
// a few counts, since a step in progress (a listing, a lock taken for a
// moment) holds one more only while it runs.
std::size_t descriptors_of(platform::ProcessId pid) {
    std::size_t fewest = std::numeric_limits<std::size_t>::max();
    for (int look = 0; look < 50; ++look)
        fewest = std::min(fewest, files_in(fs::path("/proc") / std::to_string(pid) / "fd"));
    return fewest;
}

// Writes `count` messages into `inbox`, named after `prefix`, each in one step.
void lay_messages(const fs::path& inbox, std::string_view prefix, int count) {
    for (int i = 0; i < count; ++i) place_message(inbox, fmt::format("{}{:05}.msg", prefix, i), "m");
}

// What one kind of growth is laid with: `n` pending messages, `n` other
// perches, or a history of `n` delivered messages (at the default retention).
enum class Growth { pending, perches, history, history_kept };

// A retention setting that keeps everything, and whose threshold wraps to a
// small number unless it saturates.
constexpr std::string_view kKeepNearlyAll = "14757395258967641293";

struct Costs {
    std::size_t send = 0;
    std::size_t once_start = 0;  // a `poll --once`, as the psyche wrapper runs one per message
    std::size_t poll_start = 0;
    std::size_t delivery = 0;
    bool operator==(const Costs&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Costs& costs) {
    return out << fmt::format("send {}, poll --once start {}, poll start {}, delivery {}", costs.send, costs.once_start,
                              costs.poll_start, costs.delivery);
}

Costs costs_with(Hostile& h, const fs::path& strace, Growth growth, int n) {
    const auto keeping = [growth](ToolCommand command) {
        if (growth == Growth::history_kept) command.env("VESK_KEEP_DELIVERED", kKeepNearlyAll);
        return command;
    };
    fs::remove_all(h.home() / ".zel");
    const fs::path perch = h.registered_perch("p");
    switch (growth) {
        case Growth::pending: lay_messages(perch / "inbox", "w", n); break;
        case Growth::perches:
            for (int i = 0; i < n; ++i) make_perch(h.home(), fmt::format("q{}", i));
            break;
        case Growth::history:
        case Growth::history_kept:
            lay_messages(perch / "inbox", "h", n);
            EXPECT_EQ(
                delivered_files(Hostile::run(keeping(h.vesk().args({"poll", "p", "--pulse-interval", "0"})))).size(),
                std::size_t(n));
            break;
    }
    const std::string trace = text_of(h.home() / "trace");
    const auto traced = [&](ToolCommand command) {
        (void)Hostile::run(Hostile::under(strace, {"-qq", "-o", trace}, keeping(std::move(command))));
        return read_file(fs::path(trace));
    };
    Costs costs;
    const fs::path body = h.home() / "body";
    write_file(body, "counted");
    costs.send = calls_before_output(traced(h.vesk().input_file(body).args({"send", "p"})));
    // The first --once start after a change may write the backlog; the next
    // one is the one every later message pays.
    (void)traced(h.vesk().args({"poll", "p", "--once", "--pulse-interval", "0"}));
    costs.once_start = calls_before_output(traced(h.vesk().args({"poll", "p", "--once", "--pulse-interval", "0"})));
    if (growth != Growth::pending) {
        // A whole poll takes every pending message, which it must list.
        lay_messages(perch / "inbox", "z", 8);
        const std::string drain = traced(h.vesk().args({"poll", "p", "--pulse-interval", "0"}));
        costs.poll_start = calls_before_output(drain);
        costs.delivery = calls_per_delivery(drain);
    }
    return costs;
}
#endif

const FaultRow kCostsAndBoundsRows[] = {
    {"ASendAPollStartAndADeliveryMakeAsManyCallsHoweverMuchThePerchHolds", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifdef __linux__
         const auto strace = usable_strace();
         if (!strace) GTEST_SKIP() << "needs strace to count the calls";
         // Both sizes above the backlog's threshold, so the same paths run.
         const struct {
             Growth growth;
             const char* what;
             int few, many;
         } kinds[] = {{Growth::pending, "pending messages", 100, 5000},
                      {Growth::perches, "other perches", 10, 2000},
                      {Growth::history, "delivered messages before", 10, 2000},
                      {Growth::history_kept, "delivered messages kept", 10, 300}};
         for (const auto& kind : kinds) {
             const Costs few = costs_with(h, *strace, kind.growth, kind.few);
             const Costs many = costs_with(h, *strace, kind.growth, kind.many);
             // Kept, the marks themselves grow, and so does listing them at a
             // start; a delivery still costs the same.
             if (kind.growth == Growth::history_kept)
                 EXPECT_EQ(many.delivery, few.delivery) << "a delivery, with " << kind.many << " " << kind.what;
             else
                 EXPECT_EQ(many, few) << "with " << kind.many << " " << kind.what << " instead of " << kind.few;
         }
#endif
     }},

    {"AListenerHoldsAsManyDescriptorsAfterTenThousandDeliveriesAsAfterTen", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifdef __linux__
         const fs::path perch = h.registered_perch("p");
         // A limit a leak of one descriptor per delivery exhausts at once.
         ToolCommand listener = h.shell_command("ulimit -n 32 && exec \"$0\" poll p --pulse-interval 600");
         std::optional<ToolOutput> out;
         std::atomic<bool> ended{false};
         const auto before = record_pid(perch / "info.json");
         std::thread listening([&] {
             out = Hostile::run(listener);
             ended = true;
         });
         // Until `done`, or the listener ended (a leak ends it early).
         const auto until = [&](const std::function<bool()>& done) {
             return eventually([&] { return done() || ended.load(); }, 120s) && done();
         };
         const auto marked = [&](std::size_t count) {
             return until([&] { return files_in(perch / "delivered") >= count; });
         };
         EXPECT_TRUE(eventually([&] { return record_pid(perch / "info.json") != before; }));
         const auto pid = record_pid(perch / "info.json").value_or(0);
         lay_messages(perch / "inbox", "a", 10);
         EXPECT_TRUE(marked(10));
         const std::size_t after_ten = descriptors_of(static_cast<platform::ProcessId>(pid));
         // Retention keeps 256 (and up to a quarter more): the last ones
         // delivered are there once all are.
         lay_messages(perch / "inbox", "b", 9990);
         EXPECT_TRUE(until([&] { return path_exists(perch / "delivered" / "b09989.msg"); }))
             << "the listener did not deliver ten thousand messages";
         const std::size_t after_all = descriptors_of(static_cast<platform::ProcessId>(pid));
         EXPECT_EQ(h.run({"stop", "p"}).exit_code(), 0);
         listening.join();
         ASSERT_TRUE(out);
         EXPECT_EQ(out->exit_code(), 0) << out->stderr_text();
         EXPECT_EQ(after_all, after_ten) << "descriptors held after 10 and after 10,000 deliveries";
         EXPECT_EQ(delivered_files(*out).size(), 10000U);
#endif
     }},

    // "Bounded" is not enough: a pass that keeps one too few, or reads past
    // its list when it keeps none, would pass a check of a bound.
    {"RetentionKeepsExactlyTheNewestDeliveriesItIsSetTo", Needs::nothing,
     [](Hostile& h) {
         constexpr std::size_t kMost = std::numeric_limits<std::size_t>::max();
         const struct {
             const char* setting;  // VESK_KEEP_DELIVERED; empty: unset
             std::size_t keep;
         } settings[] = {{"0", 0},
                         {"1", 1},
                         {"2", 2},
                         {"", 256},
                         {"18446744073709551614", kMost - 1},
                         {"99999999999999999999999", kMost}};
         constexpr int kMessages = 400;
         for (const auto& setting : settings) {
             fs::remove_all(h.home() / ".zel");
             const fs::path perch = h.registered_perch("p");
             std::vector<std::string> sent;
             for (int i = 0; i < kMessages; ++i) {
                 sent.push_back(fmt::format("m{:04}.msg", i));
                 place_message(perch / "inbox", sent.back(), "kept or not");
             }
             ToolCommand poll = h.vesk().args({"poll", "p", "--pulse-interval", "0"});
             if (*setting.setting) poll.env("VESK_KEEP_DELIVERED", setting.setting);
             const auto delivered = delivered_files(Hostile::run(poll));
             EXPECT_EQ(delivered, sent) << "keep " << setting.setting;
             // The documented rule: past `keep` plus a quarter of it plus 16,
             // a pass leaves the newest `keep`.
             const std::size_t slack = setting.keep / 4 + 16;
             const std::size_t threshold = setting.keep > kMost - slack ? kMost : setting.keep + slack;
             std::size_t kept = 0;
             for (int i = 0; i < kMessages; ++i)
                 if (++kept > threshold) kept = setting.keep;
             std::vector<std::string> messages, marks;
             for (const auto& name : sent) {
                 if (path_exists(perch / "inbox" / name)) messages.push_back(name);
                 if (path_exists(perch / "delivered" / name)) marks.push_back(name);
             }
             const std::vector<std::string> newest(sent.end() - static_cast<std::ptrdiff_t>(kept), sent.end());
             EXPECT_EQ(messages, newest) << "keep " << setting.setting << ": the messages kept";
             EXPECT_EQ(marks, newest) << "keep " << setting.setting << ": the marks kept";
             if (threshold > 1000) continue;
             // A pass cut short left marks without messages, enough for the
             // next start to run a pass: they count for nothing, and go.
             for (std::size_t i = 0; kept + i <= threshold; ++i)
                 write_file(perch / "delivered" / fmt::format("gone{:04}.msg", i), "");
             EXPECT_EQ(Hostile::run(poll).exit_code(), 0) << "keep " << setting.setting;
             const std::size_t left = std::min(kept, setting.keep);
             const std::vector<std::string> still(sent.end() - static_cast<std::ptrdiff_t>(left), sent.end());
             std::vector<std::string> marks_after;
             for (const auto& entry : fs::directory_iterator(perch / "delivered"))
                 marks_after.push_back(entry.path().filename().string());
             std::sort(marks_after.begin(), marks_after.end());
             EXPECT_EQ(marks_after, still) << "keep " << setting.setting << ": after marks without messages";
         }
     }},
};

INSTANTIATE_TEST_SUITE_P(CostsAndBounds, ToolFault, testing::ValuesIn(kCostsAndBoundsRows), row_name);

}  // namespace
}  // namespace tool_faults
