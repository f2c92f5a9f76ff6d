#pragma once

// Well-formed UTF-8, as text values must be.

#include <cstddef>
#include <string_view>

namespace cli::argparse {

// Length of the UTF-8 sequence that starts at `bytes[i]`, or 0 when it is not
// a well-formed one (overlong forms, surrogates and values past U+10FFFF refused).
std::size_t utf8_sequence_length(std::string_view bytes, std::size_t i);

bool is_valid_utf8(std::string_view bytes);

}  // namespace cli::argparse
