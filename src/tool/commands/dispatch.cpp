// From the parsed record to the command that runs it.

#include <fmt/format.h>

#include "tool/base/exit_codes.hpp"
#include "tool/base/warnings.hpp"
#include "tool/commands/commands.hpp"

namespace tool {

namespace {

// Merges the call operators of several lambdas into one overload set for std::visit. A lambda
// naming the exact type beats the const auto& one, whatever their order, so the generic one takes
// just the alternatives left over.
template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas, whose types cannot be written out.
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// The words as typed (an alias stays an alias); the root and `live` take no
// options of their own, so the subcommand words stand right after the name.
int not_provided(const CommandContext& context, std::size_t depth) {
    std::string name;
    for (std::size_t i = 1; i <= depth && i < context.words.size(); ++i) name += (i > 1 ? " " : "") + context.words[i];
    warn("'{}' is not provided by this build of vesk; it carries out list, whoami, poll, send, stop, live start, "
         "live stop and _psyche-wrapper",
         name);
    return kExitNotProvided;
}

int dispatch_live(const cli::LiveCommands& command, const CommandContext& context) {
    // Depth 2 makes the message name both `live` and the word after it.
    return std::visit(Overloaded{
                          [&](const cli::live::Start& start) { return run_live_start(start, context); },
                          [&](const cli::live::Stop& stop) { return run_live_stop(stop, context); },
                          [&](const auto&) { return not_provided(context, 2); },
                      },
                      command);
}

}  // namespace

int dispatch(const cli::Commands& command, const CommandContext& context) {
    // A new alternative in cli::Commands compiles without a lambda here and is then reported as
    // not provided, so adding a command means adding its lambda too.
    return std::visit(
        Overloaded{
            [&](const cli::commands::List& list) { return run_list(list, context); },
            [&](const cli::commands::Whoami&) { return run_whoami(context); },
            [&](const cli::commands::Poll& poll) { return run_poll(poll, context); },
            [&](const cli::commands::Send& send) { return run_send(send, context); },
            [&](const cli::commands::Stop& stop) { return run_stop(stop, context); },
            [&](const cli::commands::Live& live) { return dispatch_live(live.command, context); },
            [&](const cli::commands::PsycheWrapper& wrapper) { return run_psyche_wrapper(wrapper, context); },
            [&](const auto&) { return not_provided(context, 1); },
        },
        command);
}

}  // namespace tool
