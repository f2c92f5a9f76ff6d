#pragma once

// The hand-off cases' second scratch directory: a plugin install directory
// holding a copy of the tool, and the manifest text that names it.

#include <filesystem>
#include <optional>
#include <string>

#include "support/scratch_dir.hpp"

namespace test_support {

class InstalledCopy {
public:
    // Makes the directory, copies the tool into it and builds the manifest text.
    InstalledCopy();

    const std::filesystem::path& dir() const { return dir_path_; }
    const std::filesystem::path& copy() const { return copy_; }  // dir() joined with the tool's file name
    const std::string& manifest() const { return manifest_; }    // manifest_json of dir()

    // Removes the directory now rather than when the owner ends.
    void remove() { dir_.reset(); }

private:
    std::optional<ScratchDir> dir_;
    std::filesystem::path dir_path_;
    std::filesystem::path copy_;
    std::string manifest_;
};

// The forwarding fixture: a home whose plugin manifest names an install
// directory that holds a copy of the tool. The copy goes before the home.
struct TrampolineFixture {
    ScratchDir home;
    InstalledCopy install;
};

// A home without manifest, then the install directory and its copy, then the
// manifest naming it written into the home.
TrampolineFixture lay_trampoline_fixture();

}  // namespace test_support
