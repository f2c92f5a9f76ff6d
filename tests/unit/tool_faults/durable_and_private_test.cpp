// The stand-in tried as a hostile user would. What the store confirms outlives the process and the power, and stays
// its owner's: SENT and each delivery mark on the disk before they are said, a sender killed right after SENT loses
// nothing, names follow the order of sending whatever the clock says, what the tool creates is readable by its
// owner alone, and a failed line in a log shared with another listener takes only its own bytes back. The fixture
// and the check every row shares are in fault_table.hpp.

#include "fault_table.hpp"

namespace tool_faults {
namespace {

#ifndef _WIN32
// The numbers of the lines of an strace log (`-y`: descriptors shown with
// their paths) that start with `call` and hold `holding`, in order.
std::vector<std::size_t> lines_of(const std::string& trace, std::string_view call, std::string_view holding) {
    std::vector<std::size_t> found;
    std::size_t at = 0;
    for (std::size_t number = 0; at < trace.size(); ++number) {
        const auto end = std::min(trace.find('\n', at), trace.size());
        const std::string_view line(trace.data() + at, end - at);
        if (line.starts_with(call) && line.find(holding) != std::string_view::npos) found.push_back(number);
        at = end + 1;
    }
    return found;
}

// Every folder and file under `root` with its permission bits, as "0700 path".
std::vector<std::string> modes_under(const fs::path& root) {
    std::vector<std::string> found;
    std::error_code error;
    for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error)) {
        struct stat st{};
        if (::lstat(it->path().c_str(), &st) != 0) continue;
        found.push_back(fmt::format("{:04o} {}", st.st_mode & 07777, text_of(fs::relative(it->path(), root))));
    }
    return found;
}
#endif

const FaultRow kDurableAndPrivateRows[] = {
    // A power loss keeps what the page cache held only if it was flushed:
    // the staged message and its folder before SENT, each mark before the
    // next EVENT. (The crash sweep shows it on a real file system image.)
    {"WhatASendOrADeliveryConfirmsIsOnTheDiskBeforeItIsSaid", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         const auto strace = usable_strace();
         if (!strace) GTEST_SKIP() << "needs strace to see the flushes";
         h.registered_perch("p");
         const std::string trace = text_of(h.home() / "trace");
         const auto traced = [&](const ToolCommand& command) {
             return Hostile::run(Hostile::under(
                 *strace, {"-y", "-s", "80", "-o", trace, "-e", "trace=fsync,fdatasync,write"}, command));
         };
         const fs::path body = h.home() / "body";
         write_file(body, "kept");
         ASSERT_EQ(traced(h.vesk().input_file(body).args({"send", "p"})).exit_code(), 0);
         std::string text = read_file(fs::path(trace));
         const auto sent = lines_of(text, "write(1<", "SENT:");
         const auto staged = lines_of(text, "fsync(", ".sent-");
         const auto folder = lines_of(text, "fsync(", text_of(h.veskery() / "p") + ">)");
         ASSERT_EQ(sent.size(), 1U) << text;
         EXPECT_TRUE(!staged.empty() && staged[0] < sent[0]) << "the message was not flushed before SENT:\n" << text;
         EXPECT_TRUE(!folder.empty() && folder[0] < sent[0]) << "its folder was not flushed before SENT:\n" << text;

         // Two deliveries: each one's mark is flushed before the next EVENT.
         ASSERT_EQ(h.send("p", "second").exit_code(), 0);
         ASSERT_EQ(delivered_files(traced(h.vesk().args({"poll", "p", "--pulse-interval", "0"}))).size(), 2U);
         text = read_file(fs::path(trace));
         const auto events = lines_of(text, "write(1<", "EVENT");
         const auto flushes = lines_of(text, "fsync(", text_of(h.veskery() / "p" / "delivered") + ">)");
         ASSERT_EQ(events.size(), 2U) << text;
         ASSERT_GE(flushes.size(), 2U) << "the delivery marks were not flushed:\n" << text;
         EXPECT_TRUE(events[0] < flushes[0] && flushes[0] < events[1] && events[1] < flushes[1])
             << "a mark was not on the disk before the next delivery went out:\n"
             << text;

         // Into a file (a log a reader reads later): the line is on the disk
         // before its mark, or a power loss could keep the mark and lose it.
         ASSERT_EQ(h.send("p", "third").exit_code(), 0);
         const std::string log = text_of(h.home() / "events.log");
         ASSERT_EQ(
             traced(h.shell_command(fmt::format("exec \"$0\" poll p --pulse-interval 0 >>'{}'", log))).exit_code(), 0);
         text = read_file(fs::path(trace));
         const auto line = lines_of(text, "write(1<", "EVENT");
         const auto line_synced = lines_of(text, "fdatasync(1<", "events.log");
         const auto marked = lines_of(text, "fsync(", text_of(h.veskery() / "p" / "delivered") + ">)");
         ASSERT_EQ(line.size(), 1U) << text;
         EXPECT_TRUE(!line_synced.empty() && !marked.empty() && line[0] < line_synced[0] && line_synced[0] < marked[0])
             << "the line written to a file was not on the disk before its mark:\n"
             << text;
#endif
     }},

    {"EverythingTheToolCreatesIsItsOwnersAloneWhateverTheUmask", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         // 0277 takes the owner's own write bit: the tool still needs its
         // folders writable, and gets exactly 0700 and 0600.
         for (const std::string umask : {"000", "022", "077", "0277"}) {
             const fs::path zel = h.home() / ".zel";
             fs::remove_all(zel);
             const std::string script = fmt::format(
                 "umask {}; \"$0\" poll p --once --pulse-interval 0 >/dev/null && echo hi | \"$0\" send p >/dev/null "
                 "&& \"$0\" poll q --parent p --once --pulse-interval 0 >/dev/null && "
                 "\"$0\" live start a --period 600 >/dev/null && \"$0\" live stop a >/dev/null && "
                 "\"$0\" poll p --setup --once --pulse-interval 0 >/dev/null",
                 umask);
             const ToolOutput out = h.shell(script);
             ASSERT_EQ(out.exit_code(), 0) << "umask " << umask << ": " << out.stderr_text();
             std::vector<std::string> open;
             for (const auto& entry : modes_under(zel)) {
                 const bool folder = fs::is_directory(zel / entry.substr(5));
                 if (!entry.starts_with(folder ? "0700 " : "0600 ")) open.push_back(entry);
             }
             struct stat st{};
             ASSERT_EQ(::stat(zel.c_str(), &st), 0);
             if ((st.st_mode & 07777) != 0700) open.push_back(fmt::format("{:04o} .zel", st.st_mode & 07777));
             EXPECT_EQ(open, std::vector<std::string>{}) << "umask " << umask << ": more open than its owner's";
         }
         // A data folder some other program made shared is left as it is;
         // what the tool adds to it is still its owner's alone.
         const fs::path zel = h.home() / ".zel";
         fs::remove_all(zel);
         make_dirs(zel / "veskery");
         fs::permissions(zel, fs::perms(0750));
         fs::permissions(zel / "veskery", fs::perms(0750));
         ASSERT_EQ(h.shell("umask 022; exec \"$0\" poll r --once --pulse-interval 0").exit_code(), 0);
         EXPECT_EQ(fs::status(zel / "veskery").permissions() & fs::perms::all, fs::perms(0750));
         EXPECT_EQ(fs::status(zel / "veskery" / "r").permissions() & fs::perms::all, fs::perms(0700));
         EXPECT_EQ(fs::status(zel / "veskery" / "r" / "info.json").permissions() & fs::perms::all, fs::perms(0600));
#endif
     }},

    // A caller that ends `send` as soon as it reads SENT: the kill lands
    // between SENT and the rename that makes the message pending.
    {"ASendKilledRightAfterItSaidSentLosesNothing", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         const auto strace = usable_strace();
         if (!strace) GTEST_SKIP() << "needs strace to kill the send after SENT";
         h.registered_perch("p");
         const auto killed_send = [&](const std::string& body) {
             const fs::path input = h.home() / "killed-body";
             write_file(input, body);
             // The first no-replace rename is the move into the inbox.
             ToolCommand send = Hostile::under(
                 *strace, {"-o", "/dev/null", "-e", "trace=renameat2", "-e", "inject=renameat2:signal=KILL:when=1"},
                 h.vesk().input_file(input).args({"send", "p"}));
             const ToolOutput out = Hostile::run(send);
             EXPECT_TRUE(contains(out.stdout_text(), "SENT:p ")) << out.stdout_text() << out.stderr_text();
             return sent_name(out);
         };
         // With no listener: the next send places it first, and both go out
         // in the order they were sent.
         const std::string first = killed_send("said sent, then killed");
         ASSERT_EQ(h.send("p", "the next one").exit_code(), 0);
         ToolOutput drained = h.run({"poll", "p", "--pulse-interval", "0"});
         const auto events = event_lines(out_lines(drained));
         ASSERT_EQ(events.size(), 2U) << out_lines(drained) << drained.stderr_text();
         EXPECT_EQ(events[0].file, first);
         EXPECT_EQ(events[0].content, std::optional<std::string>("said sent, then killed"));
         EXPECT_EQ(events[1].content, std::optional<std::string>("the next one"));
         // With a listener running: it finds the staged message itself.
         const auto before = record_pid(h.veskery() / "p" / "info.json");
         ToolCommand listener = h.vesk().args({"poll", "p", "--once", "--pulse-interval", "30"});
         std::optional<ToolOutput> heard;
         std::thread listening([&] { heard = Hostile::run(listener); });
         EXPECT_TRUE(eventually([&] { return record_pid(h.veskery() / "p" / "info.json") != before; }));
         const std::string second = killed_send("killed while a listener waits");
         listening.join();
         ASSERT_TRUE(heard);
         EXPECT_EQ(delivered_files(*heard), std::vector<std::string>{second}) << heard->stderr_text();
#endif
     }},

    // A clock stepped back (or another container's clock behind) between
    // two sends to one perch.
    {"DeliveryFollowsTheOrderOfSendingWhateverTheClockSays", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         const fs::path faketime = "/usr/bin/faketime";
         if (!fs::exists(faketime)) GTEST_SKIP() << "needs faketime to set the clock of one send";
         h.registered_perch("p");
         int n = 0;
         for (const std::string clock : {"+2h", "+0", "-2h", "-1d"}) {
             const fs::path input = h.home() / fmt::format("body-{}", n);
             write_file(input, fmt::format("message {}", n++));
             ToolCommand send = Hostile::under(faketime, {"-f", clock}, h.vesk().input_file(input).args({"send", "p"}));
             ASSERT_EQ(Hostile::run(send).exit_code(), 0) << clock;
         }
         const auto events = event_lines(out_lines(h.run({"poll", "p", "--pulse-interval", "0"})));
         std::vector<std::string> order;
         for (const auto& event : events) order.push_back(event.content.value_or("?"));
         EXPECT_EQ(order, (std::vector<std::string>{"message 0", "message 1", "message 2", "message 3"}));
#endif
     }},

    // `poll a >> log` and `poll b >> log`: a's line fails part way on a full
    // disk after b appended its own line while a was about to write.
    {"AFailedLineTakesBackOnlyItsOwnBytesFromALogOthersWriteTo", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         const auto strace = usable_strace();
         if (!strace) GTEST_SKIP() << "needs strace to hold a's write while b writes";
         SmallDisk disk(h.home() / "small-disk");
         if (!disk.mounted()) GTEST_SKIP() << "cannot mount a small file system here (needs root)";
         const fs::path log = disk.path() / "shared.log";
         write_file(h.registered_perch("a") / "inbox" / "big.msg", std::string(1 << 20, 'a'));
         write_file(h.registered_perch("b") / "inbox" / "small.msg", "b's message");
         fs::remove(h.veskery() / "a" / "info.json");
         // Which of a's writes is its EVENT line: counted on a perch laid the
         // same way (a sanitizer's runtime, say, writes too).
         write_file(h.registered_perch("c") / "inbox" / "big.msg", std::string(1 << 20, 'a'));
         const std::string count_trace = text_of(h.home() / "writes");
         (void)Hostile::run(Hostile::under(*strace, {"-o", count_trace, "-e", "trace=write"},
                                           h.shell_command("exec \"$0\" poll c --once --pulse-interval 0 >/dev/null")));
         const std::string writes = read_file(fs::path(count_trace));
         const std::string_view before_event(writes.data(), std::min(writes.find("write(1,"), writes.size()));
         const auto event_write =
             1 + static_cast<std::size_t>(std::count(before_event.begin(), before_event.end(), '\n'));
         disk.fill_space(48 * 1024);
         // a's EVENT write waits 1.5 s at its start: long enough for b to
         // write its line meanwhile (or, where a holds the output while it
         // writes, to wait for a).
         ToolCommand a = Hostile::under(
             *strace,
             {"-o", "/dev/null", "-e", "trace=write", "-e",
              fmt::format("inject=write:delay_enter=1500000:when={}", event_write)},
             h.shell_command(fmt::format("exec \"$0\" poll a --once --pulse-interval 0 >>'{}'", text_of(log))));
         std::optional<ToolOutput> a_out;
         std::thread writer([&] { a_out = Hostile::run(a); });
         // a registered, and waits at the start of its EVENT line's write.
         const auto in_write = [&] {
             const auto pid = record_pid(h.veskery() / "a" / "info.json");
             return pid && read_file(fs::path("/proc") / std::to_string(*pid) / "syscall").starts_with("1 0x1 ");
         };
         EXPECT_TRUE(eventually(in_write, 15s)) << "a never began to write its line";
         const ToolOutput b = h.shell(fmt::format("exec \"$0\" poll b --once --pulse-interval 0 >>'{}'", text_of(log)));
         writer.join();
         disk.free();
         ASSERT_TRUE(a_out);
         EXPECT_EQ(a_out->exit_code(), 1) << a_out->stderr_text();
         EXPECT_EQ(b.exit_code(), 0) << b.stderr_text();
         const std::string text = read_file(log);
         EXPECT_EQ(count_of(text, "\"file\":\"small.msg\""), 1U) << "b's line was removed: " << text.substr(0, 300);
         EXPECT_EQ(torn_events(text), 0U) << text.substr(0, 300);
         // a's message is still pending, and goes out whole.
         EXPECT_EQ(delivered_files(h.run({"poll", "a", "--once", "--pulse-interval", "0"})),
                   std::vector<std::string>{"big.msg"});
#endif
     }},
};

INSTANTIATE_TEST_SUITE_P(DurableAndPrivate, ToolFault, testing::ValuesIn(kDurableAndPrivateRows), row_name);

}  // namespace
}  // namespace tool_faults
