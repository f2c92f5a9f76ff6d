/*
 * Three builders that stack: flag() starts from option(), which starts from positional(), so a
 * change to positional() reaches the arguments of all three kinds.
 */
#include "cli/grammar/declare.hpp"

#include <algorithm>
#include <cctype>

namespace cli::grammar {

namespace {

// Bytes pass through unsigned char because std::toupper is undefined for negative values other
// than EOF.
std::string upper_case(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    return text;
}

std::string kebab_case(std::string text) {
    std::replace(text.begin(), text.end(), '_', '-');
    return text;
}

}  // namespace

argparse::Arg positional(const std::string& id) {
    argparse::Arg arg(id);
    arg.value_name(upper_case(id));
    return arg;
}

argparse::Arg option(const std::string& id) {
    argparse::Arg arg = positional(id);
    arg.long_name(kebab_case(id));
    return arg;
}

argparse::Arg flag(const std::string& id) {
    argparse::Arg arg = option(id);
    arg.flag();
    return arg;
}

}  // namespace cli::grammar
