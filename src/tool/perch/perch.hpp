#pragma once

// The layout of a perch on disk: veskery/<id>/ for a perch of its own, and
// veskery/<parent>/nested/<id>/ for one that belongs to another perch (the
// psyche of a live agent). A Perch holds its directory open: everything in it
// is reached from there without following links. Callers check ids first.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/directory.hpp"

namespace tool {

// The entries of a perch directory.
namespace perch_file {
inline constexpr std::string_view kInbox = "inbox";      // one file per message
inline constexpr std::string_view kReady = "ready";      // present while the perch is not stopped
inline constexpr std::string_view kRecord = "info.json"; // who holds the perch (perch_record.hpp)
// The names of the inbox messages already delivered; the inbox is a spool.
inline constexpr std::string_view kDelivered = "delivered.jsonl";
inline constexpr std::string_view kNested = "nested";    // the perches that belong to this one
}  // namespace perch_file

struct Perch {
    std::string id;
    std::optional<std::string> parent;
    platform::Directory dir;

    const std::filesystem::path& path() const { return dir.path(); }
    std::filesystem::path path_of(std::string_view name) const { return dir.path_of(name); }
};

// The perch directory when it exists; nothing when it does not. A link, or
// anything but a directory, where it should be is a failure naming the path.
std::optional<Perch> open_flat_perch(const platform::Directory& veskery, std::string_view id);
std::optional<Perch> open_nested_perch(const platform::Directory& veskery, std::string_view parent,
                                       std::string_view id);

// The same, creating the directories that are missing.
Perch make_flat_perch(const platform::Directory& veskery, std::string_view id);
Perch make_nested_perch(const platform::Directory& veskery, std::string_view parent, std::string_view id);

// The psyche perch of a live agent sits in the agent's nested/ directory.
std::string psyche_id_of(std::string_view agent_id);

// Every perch under `veskery` (a directory with a record and a valid id as
// its name), flat ones and nested ones, sorted by id. A link where a perch
// directory or nested/ would be is skipped with a warning on standard error.
// Fails when veskery itself cannot be listed.
std::vector<Perch> find_perches(const platform::Directory& veskery);

// The perch with this id: the flat one, else one nested under another perch.
std::optional<Perch> find_perch(const platform::Directory& veskery, std::string_view id);

}  // namespace tool
