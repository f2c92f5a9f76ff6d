// The stand-in vesk.

#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "tool/run.hpp"

int main(int argc, char** argv) {
    // Before any launch: a starter that ignores SIGCHLD must not cost us the
    // exit codes of our own children (see use_default_child_signal).
    platform::use_default_child_signal();
    // Messages pass through the standard streams byte for byte.
    platform::use_binary_standard_streams();
    return tool::run_tool(platform::program_arguments(argc, argv));
}
