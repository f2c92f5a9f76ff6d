// The stand-in reads only the environment variables of the one list the
// suite's launcher removes from every launch (tool_environment/variables.hpp).
// A read of a name that is not listed does not compile (ListedName); this
// scan of the stand-in's sources catches what goes around that reader: a
// direct call into the environment, or a product variable named in the code
// that the list lacks; and a read of any variable in the store (perch/),
// whose settings the command that calls it reads and hands over.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/system_text.hpp"
#include "support/scratch_dir.hpp"
#include "tool_environment/variables.hpp"

using namespace test_support;

namespace {

namespace fs = std::filesystem;

// The one file that may ask the system for a variable: the listed reader.
constexpr std::string_view kReader = "base/environment_flags.cpp";

// Each read of the environment in the sources under `root` that goes around
// the listed reader, as "file:line: what".
std::vector<std::string> stray_environment_reads(const fs::path& root) {
    static const std::regex direct_read(
        R"(\b(get_env|getenv|secure_getenv|_wgetenv|GetEnvironmentVariable\w*|environ)\b)");
    static const std::regex product_variable(R"re("((VESK|ZEL)_[A-Z0-9_]+)")re");
    static const std::regex listed_read(R"(\b(read_variable|flag_is_on)\s*\()");
    std::vector<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const auto extension = entry.path().extension();
        if (!entry.is_regular_file() || (extension != ".cpp" && extension != ".hpp")) continue;
        const std::string name = fs::relative(entry.path(), root).generic_string();
        std::ifstream file(entry.path());
        std::string line;
        for (int number = 1; std::getline(file, line); ++number) {
            const std::string place = name + ":" + std::to_string(number) + ": ";
            std::smatch match;
            if (name != kReader && std::regex_search(line, match, direct_read))
                found.push_back(place + "reads the environment with " + match[1].str() + ", not read_variable");
            else if (name.starts_with("perch/") && std::regex_search(line, match, listed_read))
                found.push_back(place + "the store reads the environment (" + match[1].str() +
                                "); the command reads it and hands the value over");
            for (std::sregex_iterator it(line.begin(), line.end(), product_variable), end; it != end; ++it)
                if (!tool_environment::is_listed((*it)[1].str()))
                    found.push_back(place + "names " + (*it)[1].str() + ", which tool_environment::kVariables lacks");
        }
    }
    return found;
}

TEST(ToolVariables, TheStandInReadsNoVariableTheListLacks) {
    const fs::path sources = platform::path_from_utf8(VESK_TOOL_SOURCES);
    ASSERT_TRUE(fs::is_regular_file(sources / kReader)) << sources;
    const auto stray = stray_environment_reads(sources);
    EXPECT_TRUE(stray.empty()) << testing::PrintToString(stray);
}

TEST(ToolVariables, TheScanFindsEveryWayAroundTheList) {
    ScratchDir tree;
    const auto write = [&](const fs::path& relative, std::string_view text) {
        fs::create_directories((tree.path() / relative).parent_path());
        std::ofstream(tree.path() / relative) << text;
    };
    write("base/environment_flags.cpp", "return platform::get_env(name.text());\n");
    write("commands/quiet.cpp", "const auto keep = read_variable(kKeepDelivered);\n// \"VESK_SESSION_ID\"\n");
    write("perch/reads.cpp", "\nif (flag_is_on(kUnderWrapper)) {}\n");
    write("perch/stray.cpp", "x = platform::get_env(\"VESK_NEW\");\n");
    write("commands/raw.hpp", "\n  if (std::getenv(name)) {}\n");
    write("routing/named.cpp", "request.env_overrides.emplace_back(\"ZEL_OTHER\", \"1\");\n");
    write("notes.txt", "getenv(\"VESK_IGNORED\")\n");

    auto stray = stray_environment_reads(tree.path());
    std::sort(stray.begin(), stray.end());
    EXPECT_EQ(stray, (std::vector<std::string>{
                         "commands/raw.hpp:2: reads the environment with getenv, not read_variable",
                         std::string("perch/reads.cpp:2: the store reads the environment (flag_is_on); the command "
                                     "reads it and ") +
                             "hands the value over",
                         "perch/stray.cpp:1: names VESK_NEW, which tool_environment::kVariables lacks",
                         "perch/stray.cpp:1: reads the environment with get_env, not read_variable",
                         "routing/named.cpp:1: names ZEL_OTHER, which tool_environment::kVariables lacks",
                     }));
}

}  // namespace
