#include "platform/windows/environment_block.hpp"

#include <windows.h>

#include <algorithm>
#include <numeric>

namespace platform::windows {

namespace {

// The name of an entry. It ends at the first '=' after the first character:
// the hidden per-drive directories are named like "=C:".
std::wstring_view name_of(std::wstring_view entry) {
    // Searching from index 1 gives "=C:=C:\work" the name "=C:"; an entry with no '=' there is a
    // name as a whole.
    const auto equals = entry.find(L'=', 1);
    return equals == std::wstring_view::npos ? entry : entry.substr(0, equals);
}

// Ordinal comparison with case folded the way the system folds variable names.
int compare_names(std::wstring_view a, std::wstring_view b) {
    // CompareStringOrdinal answers 1, 2 or 3 for less, equal or greater; subtracting CSTR_EQUAL
    // (2) makes that -1, 0 or 1.
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()), TRUE) -
           CSTR_EQUAL;
}

bool valid_override(const std::pair<std::wstring, std::wstring>& entry) {
    const auto& [name, value] = entry;
    // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
    return !name.empty() && name.find_first_of(std::wstring_view(L"=\0", 2)) == std::wstring::npos &&
           value.find(L'\0') == std::wstring::npos;
}

}  // namespace

std::vector<std::wstring> block_entries(const wchar_t* block) {
    std::vector<std::wstring> entries;
    // Each step passes the copied entry and its NUL; an empty entry or a null block ends the loop.
    for (const wchar_t* entry = block; entry && *entry; entry += entries.back().size() + 1) entries.emplace_back(entry);
    return entries;
}

std::optional<std::wstring> environment_block(const std::vector<std::wstring>& inherited,
                                              const std::vector<std::pair<std::wstring, std::wstring>>& overrides,
                                              const std::vector<std::wstring>& removals) {
    if (!std::all_of(overrides.begin(), overrides.end(), valid_override)) return std::nullopt;

    std::vector<std::wstring> entries;
    entries.reserve(inherited.size() + overrides.size());
    auto overridden = [&](std::wstring_view name) {
        return std::any_of(overrides.begin(), overrides.end(),
                           [&](const auto& entry) { return compare_names(entry.first, name) == 0; });
    };
    auto removed = [&](std::wstring_view name) {
        return std::any_of(removals.begin(), removals.end(),
                           [&](const std::wstring& removal) { return compare_names(removal, name) == 0; });
    };
    for (const auto& entry : inherited)
        if (!overridden(name_of(entry)) && !removed(name_of(entry))) entries.push_back(entry);
    for (auto it = overrides.begin(); it != overrides.end(); ++it) {
        const bool replaced_later = std::any_of(std::next(it), overrides.end(), [&](const auto& later) {
            return compare_names(later.first, it->first) == 0;
        });
        if (!replaced_later) entries.push_back(it->first + L"=" + it->second);
    }
    // Sorted by name without regard to case, as Windows wants the block;
    // names equal but for case keep their order. (Positions are sorted:
    // libstdc++'s std::stable_sort calls std::get_temporary_buffer, which
    // C++17 deprecated and Clang reports from inside it.)
    std::vector<std::size_t> order(entries.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        const int names = compare_names(name_of(entries[a]), name_of(entries[b]));
        return names != 0 ? names < 0 : a < b;
    });

    std::wstring block;
    for (const std::size_t at : order) {
        block += entries[at];
        block += L'\0';
    }
    // An empty block still needs its two NULs.
    if (entries.empty()) block += L'\0';
    block += L'\0';
    return block;
}

}  // namespace platform::windows
