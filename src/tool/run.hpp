#pragma once

// Room src/tool (main, run: the top of the tool); what it may include: include-rules.txt.

// The whole run of the tool, from the program's words to its exit code.

#include <string>
#include <vector>

namespace tool {

// Trampolines to a newer installed copy, parses, and runs the subcommand.
// Help and version go to standard output with exit code 0, a parse error to
// standard error with exit code 2.
int run_tool(std::vector<std::string> words);

}  // namespace tool
