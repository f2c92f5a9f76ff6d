#pragma once

// Room perch/ (the store on disk); what it may include: include-rules.txt.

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
inline constexpr std::string_view kInbox = "inbox";       // one file per message
inline constexpr std::string_view kReady = "ready";       // present while the perch is not stopped
inline constexpr std::string_view kRecord = "info.json";  // who holds the perch (perch_record.hpp)
// One empty marker per inbox message delivered (delivery_marks.hpp).
inline constexpr std::string_view kDeliveryMarks = "delivered";
// The delivery record of earlier versions (legacy_delivery_record.hpp).
inline constexpr std::string_view kLegacyDeliveryRecord = "delivered.jsonl";
inline constexpr std::string_view kNested = "nested";  // the perches that belong to this one
}  // namespace perch_file

// Where a perch lies: veskery/<id>/, or veskery/<parent>/nested/<id>/.
struct PerchPlace {
    std::string id;
    std::optional<std::string> parent;

    auto operator<=>(const PerchPlace&) const = default;
};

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
std::optional<Perch> open_perch(const platform::Directory& veskery, const PerchPlace& place);

// The same, creating the directories that are missing. A nested perch is
// entered in the data folder's index of nested places first (places_of_id).
Perch make_flat_perch(const platform::Directory& veskery, std::string_view id);
Perch make_nested_perch(const platform::Directory& veskery, std::string_view parent, std::string_view id);

// Enters the nested place <parent>/nested/<id> in the index of nested places
// (places_of_id), on the disk before this returns: for a perch another copy
// of the tool, one that may keep no index, is about to lay there.
void enter_nested_place(const platform::Directory& veskery, std::string_view parent, std::string_view id);

// The psyche perch of a live agent sits in the agent's nested/ directory.
std::string psyche_id_of(std::string_view agent_id);

// What a scan of the data folder found. A scan holds a few directories open
// at a time, however many perches there are.
struct PerchPlaces {
    std::vector<PerchPlace> places;  // sorted by id, then parent
    // False when a directory that may hold a perch could not be read (no
    // permission, too many open files, an I/O error): each is reported on
    // standard error as it is met, and a command that reports on every perch
    // fails once it has done the rest. What is no perch (a file, a link, a
    // directory without a record) is passed over, a link with a warning.
    bool complete = true;
};

// Every perch under `veskery` (a directory with a record and a valid id as
// its name), flat ones and nested ones. Fails when veskery itself cannot be
// listed.
PerchPlaces find_perches(const platform::Directory& veskery);

// Every perch with this id: the flat one and those nested under any perch,
// found by scanning the whole data folder. One id has one listener, wherever
// its folder lies.
PerchPlaces find_perches_with_id(const platform::Directory& veskery, std::string_view id);

// The same, found without scanning: the flat folder, the agent's folder for
// a psyche id, and every parent the index of nested places names (what
// make_nested_perch made). So registering a listener or sending a message
// costs the same however many perches the data folder holds. A data folder
// from before the index is scanned whole once, and its nested perches
// entered. A nested perch laid by hand under another parent is not found here
// (a scan finds it: `list`, `stop`).
PerchPlaces places_of_id(const platform::Directory& veskery, std::string_view id);

}  // namespace tool
