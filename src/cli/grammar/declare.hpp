#pragma once

// The naming rules every argument of the grammar follows, in one place: the
// long name is the id with hyphens for underscores, the value name is the id
// in upper case, and an argument without a long name is positional.

#include <string>

#include "cli/argparse/arg.hpp"

namespace cli::grammar {

argparse::Arg positional(const std::string& id);
argparse::Arg option(const std::string& id);
argparse::Arg flag(const std::string& id);

}  // namespace cli::grammar
