#include "store_checks/known_faults.hpp"

#include <fstream>

#include "support/case_failure.hpp"

namespace store_checks {

namespace {

std::vector<std::string> fields_of(const std::string& line) {
    std::vector<std::string> fields;
    std::size_t at = 0;
    for (;;) {
        const auto bar = line.find(" | ", at);
        std::string field = line.substr(at, bar == std::string::npos ? std::string::npos : bar - at);
        field.erase(0, field.find_first_not_of(' '));
        field.erase(field.find_last_not_of(' ') + 1);
        fields.push_back(std::move(field));
        if (bar == std::string::npos) return fields;
        at = bar + 3;
    }
}

}  // namespace

KnownFaults::KnownFaults(const std::filesystem::path& file) {
    if (file.empty()) return;
    std::ifstream in(file);
    if (!in) test_support::fail("cannot read the list of known faults {}", file.string());
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        if (line.empty() || line.starts_with('#')) continue;
        auto fields = fields_of(line);
        if (fields.size() != 5 || fields[0].empty() || fields[1].empty() || fields[2].empty() || fields[4].empty())
            test_support::fail("{}:{}: an entry is OPERATION | FAULT | INVARIANT | DETAIL TEXT | WHAT THE FAULT IS: {}",
                               file.string(), number, line);
        entries_.push_back({fields[0], fields[1], fields[2], fields[3], fields[4]});
    }
}

const KnownFault* KnownFaults::match(std::string_view operation, std::string_view fault, std::string_view invariant,
                                     std::string_view detail) {
    for (auto& entry : entries_)
        if (entry.operation == operation && (entry.fault == "*" || entry.fault == fault) &&
            entry.invariant == invariant && detail.find(entry.detail) != std::string_view::npos) {
            ++entry.matched;
            return &entry;
        }
    return nullptr;
}

}  // namespace store_checks
