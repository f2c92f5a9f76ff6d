// The single-line rendering of the record, beyond what the parse table shows:
// the text escapes and the path and list forms.
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "cli/render.hpp"

namespace {

// Checks how a parsed command is written out as one line of text. Each `Escape` pairs raw text
// with its expected form, and the later tests cover optional values, paths, lists, nesting and
// `fmt`.
struct Escape {
    // A `std::string` can hold a NUL, but a plain literal would end there, so that entry passes
    // its length: 3 + 1 + 3 = 7.
    std::string text;
    std::string rendered;  // between the quotes
};

TEST(Render, TextEscapesKeepTheLineUnambiguous) {
    // The bytes C2 85 decode to U+0085 and are escaped as one character, while a byte that is not
    // UTF-8 becomes `\xff`.
    const Escape escapes[] = {
        {"plain", "plain"},
        {"say \"hi\"", R"(say \"hi\")"},
        {R"(C:\dir)", R"(C:\\dir)"},
        {"a\tb\rc\nd", R"(a\tb\rc\nd)"},
        {std::string("nul\0end", 7), R"(nul\u{0}end)"},
        {"esc\x1b del\x7f", R"(esc\u{1b} del\u{7f})"},
        {"next\xc2\x85line", R"(next\u{85}line)"},  // C1 control U+0085
        {"caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x90\x9d", "caf\xc3\xa9 \xe2\x86\x92 \xf0\x9f\x90\x9d"},
        {"bad\xff", R"(bad\xff)"},
        {"'single'", "'single'"},
    };
    for (const Escape& escape : escapes) {
        const cli::Commands command = cli::commands::VersionRemind{escape.text};
        EXPECT_EQ(cli::rendered(command), "VersionRemind { old: \"" + escape.rendered + "\" }") << escape.rendered;
    }
}

TEST(Render, OptionalPathListAndNestedForms) {
    EXPECT_EQ(cli::rendered(std::optional<cli::Commands>()), "None");
    EXPECT_EQ(cli::rendered(std::optional<cli::Commands>(cli::commands::Whoami{})), "Some(Whoami)");

    // The quotes in the file name show that paths are escaped like text.
    const cli::commands::NewAlarm alarm{"a1", "10m", std::filesystem::path("dir/n \"1\".txt"), {"x", "y\"z"}};
    EXPECT_EQ(
        cli::rendered(cli::Commands(alarm)),
        R"(NewAlarm { self_id: "a1", time_spec: "10m", message_file: Some("dir/n \"1\".txt"), message: ["x", "y\"z"] })");

    const cli::Commands top_stop = cli::commands::Stop{std::nullopt, true};
    // A different type from the top-level `Stop`, told apart in the output by the `Live` around
    // it.
    const cli::Commands live_stop = cli::commands::Live{cli::live::Stop{std::nullopt, true}};
    EXPECT_EQ(cli::rendered(top_stop), "Stop { id: None, all: true }");
    EXPECT_EQ(cli::rendered(live_stop), "Live { command: Stop { id: None, all: true } }");
    EXPECT_EQ(cli::rendered(cli::LiveCommands(cli::live::ListPsyches{})), "ListPsyches");
}

TEST(Render, FormatArgumentsRenderTheSame) {
    const std::optional<cli::Commands> command = cli::commands::Live{cli::live::PulseWait{30}};
    EXPECT_EQ(fmt::format("got {}", command), "got Some(Live { command: PulseWait { seconds: 30 } })");
    // Dereferencing the optional drops the `Some(...)`.
    EXPECT_EQ(fmt::format("{}", *command), "Live { command: PulseWait { seconds: 30 } }");
    EXPECT_EQ(fmt::format("{}", cli::LiveCommands(cli::live::PulseWait{30})), "PulseWait { seconds: 30 }");
}

}  // namespace
