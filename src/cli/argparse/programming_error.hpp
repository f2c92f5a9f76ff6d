#pragma once

#include <string_view>

namespace cli::argparse {

// A caller broke the contract between grammar and reader (an unknown argument
// id, a value taken under the wrong type). That is a bug, not a parse error, so
// it is reported on standard error and the process aborts.
[[noreturn]] void programming_error(std::string_view message);

}  // namespace cli::argparse
