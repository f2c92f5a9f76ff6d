#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include <fmt/format.h>

// A failed check or fixture step. Thrown from anywhere in a case (also from
// helpers that return values, where GoogleTest's ASSERT_* cannot be used); the
// runner turns it into the case's failure message. Unwinding removes the
// case's scratch directories on the way out.
class CaseFailure : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

[[noreturn]] inline void fail(std::string message) { throw CaseFailure(std::move(message)); }

// fail("exit code {} unexpected; stderr: {}", code, err): the placeholders are
// filled in order with the values' plain text.
template <typename... Args>
[[noreturn]] void fail(fmt::format_string<Args...> format, Args&&... args) {
    throw CaseFailure(fmt::format(format, std::forward<Args>(args)...));
}
