#pragma once

// The layout of a perch on disk: veskery/<id>/ for a perch of its own, and
// veskery/<parent>/nested/<id>/ for one that belongs to another perch (the
// psyche of a live agent). Callers check ids with check_id first.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tool {

struct Perch {
    std::string id;
    std::optional<std::string> parent;
    std::filesystem::path dir;

    std::filesystem::path inbox() const { return dir / "inbox"; }
    std::filesystem::path ready() const { return dir / "ready"; }
    std::filesystem::path info() const { return dir / "info.json"; }
    // Names of the inbox messages already delivered; the inbox is a spool.
    std::filesystem::path delivered() const { return dir / "delivered.json"; }
};

Perch flat_perch(const std::filesystem::path& veskery, std::string_view id);
Perch nested_perch(const std::filesystem::path& veskery, std::string_view parent, std::string_view id);

// The psyche perch of a live agent sits in the agent's nested/ directory.
std::string psyche_id_of(std::string_view agent_id);

// Every perch under `veskery` (a directory with an info.json and a valid id as
// its name), flat ones and nested ones, sorted by id. Never throws; a missing
// veskery directory has no perches.
std::vector<Perch> find_perches(const std::filesystem::path& veskery);

// The perch with this id: the flat one, else one nested under another perch.
std::optional<Perch> find_perch(const std::filesystem::path& veskery, std::string_view id);

}  // namespace tool
