// The stand-in tried as a hostile user would. Files and links: a link, a special file, an unusable or hostile data
// folder, huge input and litter where the store expects its own plain files. The fixture and the check every row shares
// are in fault_table.hpp.

#include "fault_table.hpp"

namespace tool_faults {
namespace {

const FaultRow kFilesAndLinksRows[] = {
    {"EmptyingAnInboxFollowsNoLink", Needs::links,
     [](Hostile& h) {
         const fs::path perch = h.registered_perch("p");
         h.link(perch / "inbox", h.outside() / "folder");
         for (const auto& words :
              {std::vector<std::string>{"stop", "p"}, {"poll", "p", "--setup", "--once", "--pulse-interval", "0"}}) {
             const ToolOutput out = Hostile::run(h.vesk().args(words));
             EXPECT_EQ(out.exit_code(), 1) << words[0];
             EXPECT_TRUE(contains(out.stderr_text(), text_of(perch / "inbox") + ": it is a link")) << out.stderr_text();
         }
         // The perch folder itself a link.
         Hostile::link(h.veskery() / "q", h.outside() / "folder");
         const ToolOutput stop = h.run({"stop", "q"});
         EXPECT_EQ(stop.exit_code(), 1);
         EXPECT_TRUE(contains(stop.stderr_text(), text_of(h.veskery() / "q") + ": it is a link")) << stop.stderr_text();
         const ToolOutput all = h.run({"stop", "--all"});
         EXPECT_TRUE(contains(all.stderr_text(), "skipping " + text_of(h.veskery() / "q"))) << all.stderr_text();
     }},

    {"RelocationMovesNothingInThroughALink", Needs::links,
     [](Hostile& h) {
         const fs::path flat = make_psyche_perch(h.home(), "a");
         Hostile::link(flat / "inbox", h.outside() / "folder");
         StopLiveOnExit stop(h.home(), "a");
         const ToolOutput out = h.run({"live", "start", "a"});
         EXPECT_EQ(out.exit_code(), 1);
         EXPECT_TRUE(contains(out.stderr_text(), text_of(flat / "inbox") + ": it is a link")) << out.stderr_text();
     }},

    {"NoFileIsCreatedOrAppendedThroughALink", Needs::links,
     [](Hostile& h) {
         const fs::path perch = h.registered_perch("p");
         Hostile::link(perch / "ready", h.outside() / "created-through-the-link");
         const ToolOutput poll = h.run({"poll", "p", "--once", "--pulse-interval", "0"});
         EXPECT_EQ(poll.exit_code(), 1);
         EXPECT_TRUE(contains(poll.stderr_text(), text_of(perch / "ready") + ": it is a link")) << poll.stderr_text();

         make_dirs(h.veskery() / "b");
         Hostile::link(h.veskery() / "b" / "psyche-wrapper.log", h.outside() / "precious.txt");
         StopLiveOnExit stop(h.home(), "b");
         const ToolOutput start = h.run({"live", "start", "b"});
         EXPECT_EQ(start.exit_code(), 1);
         EXPECT_TRUE(contains(start.stderr_text(), "psyche-wrapper.log: it is a link")) << start.stderr_text();
     }},

    {"ALinkInTheInboxIsNoMessage", Needs::links,
     [](Hostile& h) {
         const fs::path perch = h.registered_perch("p");
         Hostile::link(perch / "inbox" / "x.msg", h.outside() / "precious.txt");
         const ToolOutput out = h.run({"poll", "p", "--once", "--pulse-interval", "0"});
         EXPECT_EQ(out.exit_code(), 0) << out.stderr_text();
         EXPECT_EQ(out_lines(out), "PULSE_TRIGGER\n");
         EXPECT_TRUE(contains(out.stderr_text(), "x.msg: it is a link")) << out.stderr_text();
     }},

    {"ADeeplyNestedRecordCrashesNothing", Needs::nothing,
     [](Hostile& h) {
         const fs::path perch = h.registered_perch("p");
         const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
         write_file(perch / "info.json", R"({"vesk_id":"p","started":"x","mode":"listen","pid":1,"session_id":"s",)"
                                         R"("state":"listener","extra":)" +
                                             deep + "}");
         for (const auto& words : {std::vector<std::string>{"list", "--all"},
                                   {"stop", "--all"},
                                   {"live", "stop", "--all"},
                                   {"poll", "p", "--once", "--pulse-interval", "0"}}) {
             const ToolOutput out = Hostile::run(h.vesk().args(words));
             EXPECT_EQ(out.exit_code(), 0) << fmt::format("{}", fmt::join(words, " ")) << ": " << out.stderr_text();
         }
     }},

    {"ASpecialFileAsTheManifestStopsNothing", Needs::posix,
     [](Hostile& h) {
         Hostile::link(plugin_manifest_path(h.home()), "/dev/zero");
         const ToolOutput version = h.run({"--version"});
         EXPECT_EQ(version.exit_code(), 0) << version.stderr_text();
         EXPECT_EQ(h.run({"list"}).exit_code(), 0);
#ifndef _WIN32
         fs::remove(plugin_manifest_path(h.home()));
         ASSERT_EQ(::mkfifo(plugin_manifest_path(h.home()).c_str(), 0600), 0);
         const ToolOutput list = h.run({"list"});
         EXPECT_EQ(list.exit_code(), 0) << list.stderr_text();
#endif
     }},

    {"NoSpecialFileInTheDataFolderHangsACommand", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         const fs::path perch = h.registered_perch("p");
         const auto fifo = [](const fs::path& path) {
             fs::remove(path);
             ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << text_of(path);
         };
         fifo(perch / "info.json");
         for (const auto& words :
              {std::vector<std::string>{"list"}, {"stop", "--all"}, {"poll", "p", "--once", "--pulse-interval", "0"}}) {
             EXPECT_EQ(Hostile::run(h.vesk().args(words)).exit_code(), 0) << words[0];
         }
         for (const char* state : {"delivered", "delivered.jsonl"}) {
             fifo(perch / state);
             const ToolOutput poll = h.run({"poll", "p", "--once", "--pulse-interval", "0"});
             EXPECT_EQ(poll.exit_code(), 1);
             EXPECT_TRUE(contains(poll.stderr_text(), std::string(state) + ": it is a FIFO")) << poll.stderr_text();
             fs::remove(perch / state);
         }

         make_dirs(h.veskery() / "c");
         fifo(h.veskery() / "c" / "psyche-wrapper.log");
         StopLiveOnExit stop(h.home(), "c");
         const ToolOutput start = h.run({"live", "start", "c"});
         EXPECT_EQ(start.exit_code(), 1);
         EXPECT_TRUE(contains(start.stderr_text(), "psyche-wrapper.log: it is a FIFO")) << start.stderr_text();
#endif
     }},

    {"AnUnusableDataFolderIsAnErrorNotAnEmptyOne", Needs::nothing,
     [](Hostile& h) {
         make_dirs(h.veskery().parent_path());
         write_file(h.veskery(), "not a folder");
         for (const auto& words : {std::vector<std::string>{"list"}, {"stop", "--all"}, {"live", "stop", "--all"}}) {
             const ToolOutput out = Hostile::run(h.vesk().args(words));
             EXPECT_EQ(out.exit_code(), 1) << words[0];
             EXPECT_TRUE(contains(out.stderr_text(), text_of(h.veskery()) + ": it is a regular file"))
                 << out.stderr_text();
         }
#ifndef _WIN32
         // A folder one may not read is no empty folder either.
         fs::remove(h.veskery());
         const fs::path perch = h.registered_perch("p");
         fs::permissions(perch / "inbox", fs::perms::none);
         const ToolOutput poll = Hostile::run(
             Hostile::without_reading_everything(h.vesk().args({"poll", "p", "--once", "--pulse-interval", "0"})));
         EXPECT_EQ(poll.exit_code(), 1);
         EXPECT_TRUE(contains(poll.stderr_text(), text_of(perch / "inbox"))) << poll.stderr_text();
         fs::permissions(h.veskery(), fs::perms::none);
         const ToolOutput list = Hostile::run(Hostile::without_reading_everything(h.vesk().arg("list")));
         EXPECT_EQ(list.exit_code(), 1);
         EXPECT_TRUE(contains(list.stderr_text(), text_of(h.veskery()))) << list.stderr_text();
         fs::permissions(h.veskery(), fs::perms::owner_all);
         fs::permissions(perch / "inbox", fs::perms::owner_all);
#endif
     }},

    {"AWriterKilledBeforeItsRenameLeavesNoLitter", Needs::nothing,
     [](Hostile& h) {
         const fs::path perch = h.registered_perch("p");
         // What a writer killed in the middle leaves: hidden, its pid (none
         // runs with one that large) in the name.
         const std::vector<std::string> litter = {
             ".info.json.00000000000000000001-4000000000-0.tmp",
             ".00000000000000000001-4000000000-3@a.msg.00000000000000000002-4000000000-4.tmp"};
         for (const auto& name : litter) write_file(perch / name, "half");
         EXPECT_EQ(h.run({"poll", "p", "--once", "--pulse-interval", "0"}).exit_code(), 0);
         for (const auto& name : litter) EXPECT_FALSE(fs::exists(perch / name)) << name;
     }},

    {"EveryReadIsBounded", Needs::nothing,
     [](Hostile& h) {
         const fs::path perch = h.registered_perch("p");
         // Sparse files: as large as they say, without the disk they would take.
         const auto sized = [](const fs::path& path, std::uintmax_t size) {
             write_file(path, "");
             fs::resize_file(path, size);
         };
         sized(perch / "inbox" / "huge.msg", (std::uintmax_t{64} << 20) + 1);
         const ToolOutput poll = h.run({"poll", "p", "--once", "--pulse-interval", "0"});
         EXPECT_EQ(poll.exit_code(), 0) << poll.stderr_text();
         EXPECT_EQ(out_lines(poll), "PULSE_TRIGGER\n");
         EXPECT_TRUE(contains(poll.stderr_text(), "huge.msg: it is 67108865 bytes, more than the 67108864 allowed"))
             << poll.stderr_text();
         EXPECT_TRUE(fs::exists(perch / "inbox" / "huge.msg"));

         sized(perch / "info.json", std::uintmax_t{300} << 20);
         const ToolOutput list = h.run({"list", "--all"});
         EXPECT_EQ(list.exit_code(), 0);
         EXPECT_TRUE(contains(list.stderr_text(), "info.json: it is 314572800 bytes, more than")) << list.stderr_text();
#ifndef _WIN32
         const ToolOutput send = h.shell("head -c 67108865 /dev/zero | \"$0\" send p");
         EXPECT_EQ(send.exit_code(), 1);
         EXPECT_TRUE(contains(send.stderr_text(), "the message is larger than 67108864 bytes")) << send.stderr_text();
#endif
     }},

    {"ScansHoldFewDescriptorsAndFailOnWhatTheyCannotRead", Needs::posix,
     []([[maybe_unused]] Hostile& h) {
#ifndef _WIN32
         constexpr int kPerches = 300;
         for (int i = 0; i < kPerches; ++i) {
             const std::string id = fmt::format("p{:03}", i);
             make_dirs(h.veskery() / id / "inbox");
             write_file(h.veskery() / id / "info.json", listener_record(id, 0));
         }
         StopLiveOnExit stop(h.home(), "z");
         ASSERT_EQ(h.run({"live", "start", "z", "--period", "600"}).exit_code(), 0);
         const ToolOutput list = h.shell("ulimit -n 32 && exec \"$0\" list --all");
         EXPECT_EQ(list.exit_code(), 0) << list.stderr_text();
         EXPECT_EQ(count_of(list.stdout_text(), "OFFLINE:p"), std::size_t{kPerches}) << list.stderr_text();
         const ToolOutput stop_all = h.shell("ulimit -n 32 && exec \"$0\" live stop --all");
         EXPECT_EQ(stop_all.exit_code(), 0) << stop_all.stderr_text();
         EXPECT_TRUE(contains(stop_all.stdout_text(), "STOPPED:z")) << stop_all.stderr_text();

         // A perch that cannot be read is no empty perch: the command does
         // the rest, names it and fails.
         fs::permissions(h.veskery() / "p150", fs::perms::none);
         for (const auto& words :
              {std::vector<std::string>{"list", "--all"}, {"live", "stop", "--all"}, {"stop", "--all"}}) {
             const ToolOutput out = Hostile::run(Hostile::without_reading_everything(h.vesk().args(words)));
             EXPECT_EQ(out.exit_code(), 1) << words[0];
             EXPECT_TRUE(contains(out.stderr_text(), text_of(h.veskery() / "p150"))) << out.stderr_text();
             if (words[0] == "list") {
                 EXPECT_EQ(count_of(out.stdout_text(), "OFFLINE:p"), std::size_t{kPerches - 1});
             }
         }
         fs::permissions(h.veskery() / "p150", fs::perms::owner_all);
#endif
     }},
};

INSTANTIATE_TEST_SUITE_P(FilesAndLinks, ToolFault, testing::ValuesIn(kFilesAndLinksRows), row_name);

}  // namespace
}  // namespace tool_faults
