#pragma once

// The environment block CreateProcessW takes with CREATE_UNICODE_ENVIRONMENT:
// "NAME=value" entries, each ended by a NUL, the whole ended by one more NUL.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::windows {

// The entries of a block as GetEnvironmentStringsW returns it.
std::vector<std::wstring> block_entries(const wchar_t* block);

// `inherited` without the entries of the removed names, with the overrides
// applied. Names compare without regard to case, as Windows does, so an
// override replaces "Home" as well as "HOME", a removal drops either, and of
// two overrides of one name the later wins; a name is written as its
// override spells it. The entries come out sorted by name without regard to case, the
// order Windows keeps its own environment in. Empty when an override has a
// name that no variable can have (empty, holding '=' or NUL) or a value
// holding NUL.
std::optional<std::wstring> environment_block(const std::vector<std::wstring>& inherited,
                                              const std::vector<std::pair<std::wstring, std::wstring>>& overrides,
                                              const std::vector<std::wstring>& removals = {});

}  // namespace platform::windows
