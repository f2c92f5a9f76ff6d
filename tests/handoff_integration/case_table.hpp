#pragma once

#include <string_view>

// What a case of the table is. Every case here is an integration test; the
// kind is kept with the row, as the runner's data model has it, though
// GoogleTest does not use it.
enum class CaseKind { integration_test };

// One row of the suite's constant case table.
struct CaseRecord {
    std::string_view name;
    bool ignored = false;
    std::string_view ignore_reason;
    const char* source_file = nullptr;
    unsigned line = 0;  // where the name starts and ends in source_file
    unsigned start_column = 0;
    unsigned end_line = 0;
    unsigned end_column = 0;
    // No case is expected to fail; GoogleTest has no such notion, so a case
    // that is must fail like any other.
    bool expected_to_fail = false;
    CaseKind kind = CaseKind::integration_test;
    void (*body)() = nullptr;

    // The same row, skipped unless the runner is asked to include disabled tests.
    constexpr CaseRecord ignore(std::string_view reason) const {
        CaseRecord copy = *this;
        copy.ignored = true;
        copy.ignore_reason = reason;
        return copy;
    }
};

// A row for the body named `name`, located at the row itself: the name stands
// at column 10 of a row written "    CASE(name)".
constexpr CaseRecord case_row(std::string_view name, void (*body)(), const char* file, unsigned line) {
    CaseRecord row;
    row.name = name;
    row.source_file = file;
    row.line = line;
    row.start_column = 10;
    row.end_line = line;  // a name never spans lines
    row.end_column = 10 + static_cast<unsigned>(name.size());
    row.body = body;
    return row;
}

#define CASE(body_name) case_row(#body_name, &(body_name), __FILE__, __LINE__)
