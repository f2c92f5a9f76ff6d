#pragma once

#include <concepts>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

namespace test_support {

// Tells the running case's journal (case_journal.hpp) that the case fails, so
// its scratch directories are described as they are at this moment.
void note_case_failure() noexcept;

// A failed check or fixture step, with the place that failed. Thrown from
// anywhere in a case (also from helpers that return values, where GoogleTest's
// ASSERT_* cannot be used); the runner reports it as the case's failure at
// that place. Unwinding removes the case's scratch directories on the way out.
class CaseFailure : public std::runtime_error {
public:
    CaseFailure(const std::string& message, std::source_location where) : std::runtime_error(message), where_(where) {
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

// How a checked value shows in a failure report: numbers as they are, texts
// quoted with their quotes and backslashes escaped, optionals as Some(...) or
// None, the way the tool's own diagnostics render values.
template <std::integral T>
std::string shown_value(T value) {
    return fmt::format("{}", value);
}
std::string shown_value(std::string_view text);
template <typename T>
std::string shown_value(const std::optional<T>& value) {
    return value ? "Some(" + shown_value(*value) + ")" : std::string("None");
}

// The report of a failed comparison: what was required, the case's own text
// when it has one, and both values.
std::string comparison_report(std::string_view relation, std::string_view text, std::string_view left,
                              std::string_view right);

// Where a check without text of its own was made.
struct CheckPlace {
    consteval CheckPlace(std::source_location where = std::source_location::current()) : where(where) {}
    std::source_location where;
};

// check_eq(actual, expected): fails the case with both values when they differ.
// check_eq(actual, expected, "text {}", args...): the same, led by the case's text.
template <typename Actual, typename Expected>
void check_eq(const Actual& actual, const Expected& expected, CheckPlace place = {}) {
    if (!(actual == expected))
        throw CaseFailure(comparison_report("==", "", shown_value(actual), shown_value(expected)), place.where);
}
template <typename Actual, typename Expected, typename... Args>
void check_eq(const Actual& actual, const Expected& expected, FailureText<std::type_identity_t<Args>...> text,
              Args&&... args) {
    if (!(actual == expected))
        throw CaseFailure(comparison_report("==", fmt::format(text.format, std::forward<Args>(args)...),
                                            shown_value(actual), shown_value(expected)),
                          text.where);
}

// check_ne: fails the case when the two values are equal.
template <typename Actual, typename Expected, typename... Args>
void check_ne(const Actual& actual, const Expected& unwanted, FailureText<std::type_identity_t<Args>...> text,
              Args&&... args) {
    if (actual == unwanted)
        throw CaseFailure(comparison_report("!=", fmt::format(text.format, std::forward<Args>(args)...),
                                            shown_value(actual), shown_value(unwanted)),
                          text.where);
}

}  // namespace test_support
