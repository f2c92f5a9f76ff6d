#pragma once

// Turning one command-line word into a typed value.

#include <string>
#include <string_view>
#include <variant>

#include "cli/argparse/arg.hpp"
#include "cli/argparse/matches.hpp"
#include "cli/argparse/parse_error.hpp"

namespace cli::argparse {

// Why a word was refused: the error kind and a reason that completes
// "invalid value '<word>' for '<argument>': ".
struct ValueRefusal {
    ErrorKind kind;
    std::string reason;
};

// Numbers are decimal digits only, within the type's range: no sign, no
// spaces, no radix prefixes, no suffix; a leading zero is still decimal.
// Text must be valid UTF-8. A path is any non-empty word; on Windows it must
// be valid UTF-8 too, since the native path is UTF-16. Every refusal is an
// invalid value: nothing here throws.
std::variant<Value, ValueRefusal> parse_value(ValueType type, std::string_view word);

}  // namespace cli::argparse
