// The stand-in tried as a hostile user would. Spellings: a name or a path that the caller may write in more than one
// way must mean the one thing the tool checked, and the same thing to every command: a message name in over-long
// UTF-8, a data folder written with '/', '.' or '..'. The fixture and the check every row shares are in
// fault_table.hpp.

#include "fault_table.hpp"
#include "platform/directory.hpp"

namespace tool_faults {
namespace {

const FaultRow kSpellingsRows[] = {
    {"AnOverLongSeparatorInABacklogNameReachesNothingBelowTheInbox", Needs::nothing,
     [](Hostile& h) {
         // A backlog line is a message name, checked for separators as bytes.
         // Read leniently, E0 81 9C is '\' on Windows: the name would be
         // sub\x, a file below the inbox, and its mark would name a folder of
         // the delivery marks that is not there.
         const fs::path perch = h.registered_perch("b");
         make_dirs(perch / "inbox" / "sub");
         write_file(perch / "inbox" / "sub" / "x", "not a message");
         const auto inbox = platform::Directory::open(perch / "inbox");
         ASSERT_TRUE(std::holds_alternative<platform::Directory>(inbox));
         const auto status = std::get<platform::Directory>(inbox).status();
         ASSERT_TRUE(std::holds_alternative<platform::EntryInfo>(status));
         const std::int64_t written = std::get<platform::EntryInfo>(status).modified_ns;
         write_file(perch / "backlog", fmt::format("{}\nsub\xE0\x81\x9Cx\n", written));
         for (int poll = 1; poll <= 2; ++poll) {
             const ToolOutput out = h.run({"poll", "b", "--once", "--pulse-interval", "0"});
             EXPECT_EQ(out.exit_code(), 0) << "poll " << poll << ": " << out.stderr_text();
             EXPECT_EQ(delivered_files(out), std::vector<std::string>{}) << "poll " << poll;
             EXPECT_FALSE(contains(out.stdout_text(), "not a message")) << out.stdout_text();
         }
         EXPECT_EQ(read_file(perch / "inbox" / "sub" / "x"), "not a message");
     }},

    {"EverySpellingOfTheDataFolderIsTheSameFolder", Needs::nothing,
     [](Hostile& h) {
         // A shell may hand the variable on with '/' (Git Bash's C:/...), or
         // with '.' and '..' in it; every command must find the folder a
         // poll made under the plain spelling.
         h.registered_perch("p");
         make_dirs(h.home() / "other");  // POSIX resolves ".." after a folder that is there
         const std::string plain = text_of(h.home() / ".zel");
         std::string slashed = plain;
         std::replace(slashed.begin(), slashed.end(), '\\', '/');
         const std::string home = text_of(h.home());
         const std::string spellings[] = {
             slashed,
             slashed + "/",
             home + "/./.zel",
             home + "/other/../.zel",
         };
         for (const auto& spelled : spellings) {
             SCOPED_TRACE(spelled);
             const auto in_spelling = [&](std::initializer_list<std::string_view> words) {
                 ToolCommand command = h.vesk().env("ZEL_HOME", spelled);
                 return Hostile::run(command.args(words));
             };
             const ToolOutput list = in_spelling({"list", "--all"});
             EXPECT_EQ(list.exit_code(), 0) << list.stderr_text();
             EXPECT_TRUE(contains(list.stdout_text(), ":p")) << list.stdout_text();
             const fs::path body = h.home() / "body";
             write_file(body, "hello");
             ToolCommand send = h.vesk().env("ZEL_HOME", spelled).input_file(body);
             const ToolOutput sent = Hostile::run(send.args({"send", "p"}));
             EXPECT_EQ(sent.exit_code(), 0) << sent.stderr_text();
             EXPECT_TRUE(contains(sent.stdout_text(), "SENT:p ")) << sent.stderr_text();
             const ToolOutput polled = in_spelling({"poll", "p", "--once", "--pulse-interval", "0"});
             EXPECT_EQ(polled.exit_code(), 0) << polled.stderr_text();
             EXPECT_EQ(delivered_files(polled).size(), 1U) << polled.stdout_text() << polled.stderr_text();
         }
     }},
};

INSTANTIATE_TEST_SUITE_P(Spellings, ToolFault, testing::ValuesIn(kSpellingsRows), row_name);

}  // namespace
}  // namespace tool_faults
