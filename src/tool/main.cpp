// The stand-in vesk.

#include "platform/environment.hpp"
#include "tool/run.hpp"

int main(int argc, char** argv) { return tool::run_tool(platform::program_arguments(argc, argv)); }
