/*
 * Installs a tool copy in its own scratch directory. Members initialise in declaration order, the
 * directory before what uses it, and dir_path_ is a copy that outlives remove().
 */
#include "support/installed_copy.hpp"

#include "support/fixture_texts.hpp"
#include "support/fixtures.hpp"

namespace test_support {

InstalledCopy::InstalledCopy()
    : dir_(std::in_place), dir_path_(dir_->path()), copy_(install_tool_copy(dir_path_)),
      manifest_(manifest_json(dir_path_)) {}

TrampolineFixture lay_trampoline_fixture() {
    TrampolineFixture fixture{setup_home(), InstalledCopy()};
    write_file(plugin_manifest_path(fixture.home.path()), fixture.install.manifest());
    return fixture;
}

}  // namespace test_support
