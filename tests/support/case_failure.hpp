#pragma once

#include <source_location>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

// Tells the running case's journal (case_journal.hpp) that the case fails, so
// its scratch directories are described as they are at this moment.
void note_case_failure() noexcept;

// A failed check or fixture step, with the place that failed. Thrown from
// anywhere in a case (also from helpers that return values, where GoogleTest's
// ASSERT_* cannot be used); the runner reports it as the case's failure at
// that place. Unwinding removes the case's scratch directories on the way out.
class CaseFailure : public std::runtime_error {
public:
    CaseFailure(std::string message, std::source_location where)
        : std::runtime_error(std::move(message)), where_(where) {
        note_case_failure();
    }

    const std::source_location& where() const { return where_; }

private:
    std::source_location where_;
};

// The format text of fail(), checked at compile time against its arguments,
// and the place fail() was called from.
template <typename... Args>
struct FailureText {
    template <typename Text>
    consteval FailureText(const Text& text, std::source_location where = std::source_location::current())
        : format(text), where(where) {}

    fmt::format_string<Args...> format;
    std::source_location where;
};

// fail("exit code {} unexpected; stderr: {}", code, err): the placeholders are
// filled in order with the values' plain text.
template <typename... Args>
[[noreturn]] void fail(FailureText<std::type_identity_t<Args>...> text, Args&&... args) {
    throw CaseFailure(fmt::format(text.format, std::forward<Args>(args)...), text.where);
}
