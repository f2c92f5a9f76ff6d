/*
 * Builds the text of failed checks: check_eq and check_ne render both values with shown_value,
 * then comparison_report joins them into the message a CaseFailure carries.
 */
#include "support/case_failure.hpp"

namespace test_support {

std::string shown_value(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // The value a"b shows as "a\"b"; newlines pass through unescaped.
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

std::string comparison_report(std::string_view relation, std::string_view text, std::string_view left,
                              std::string_view right) {
    std::string report = fmt::format("assertion `left {} right` failed", relation);
    if (!text.empty()) report += fmt::format(": {}", text);
    report += fmt::format("\n  left: {}\n right: {}", left, right);
    return report;
}

}  // namespace test_support
