/*
 * Writes one message line to standard error, then aborts the process.
 */
#include "cli/argparse/programming_error.hpp"

#include <cstdio>
#include <cstdlib>

namespace cli::argparse {

void programming_error(std::string_view message) {
    // The precision bounds the read, since a string_view may lack a terminator.
    std::fprintf(stderr, "programming error: %.*s\n", static_cast<int>(message.size()), message.data());
    std::fflush(stderr);
    std::abort();
}

}  // namespace cli::argparse
