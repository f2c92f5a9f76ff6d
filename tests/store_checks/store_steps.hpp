#pragma once

// Steps and checks the store's checks share: reading what landed in an
// inbox and what a send said, a clean send, and counting what went out.

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "store_checks/store_operations.hpp"
#include "store_checks/store_world.hpp"

namespace store_checks {

// `text` on one line, cut to its head and tail, for a finding.
std::string one_line(std::string text);

// What sits in an inbox as messages: regular files not hidden.
std::set<std::string> messages_in(const fs::path& inbox);

// The file named by a "SENT:id NAME" line.
std::optional<std::string> sent_name(std::string_view out);

// Sends `body` to `id` clean and returns the file it went into; a send that
// fails is a perch that no longer serves.
std::optional<std::string> send_clean(World& world, std::string_view id, const std::string& body, Findings& findings);

// How often each file went out, over several streams.
using Tally = std::map<std::string, int>;
void count_into(Tally& tally, std::string_view text);

// The messages `expected` went out at least once, at most twice, and only one
// of them twice (the one in flight when the fault struck); nothing in
// `never` went out; no line was torn.
void check_deliveries(const Tally& tally, const std::set<std::string>& expected, const std::set<std::string>& never,
                      Findings& findings);

void check_untorn(std::string_view text, std::string_view what, Findings& findings);

}  // namespace store_checks
