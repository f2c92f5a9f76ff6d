// send (alias deliver): the body from standard input into the target's inbox.

#include <cstdio>

#include <fmt/format.h>

#include "platform/environment.hpp"
#include "tool/commands/commands.hpp"
#include "tool/exit_codes.hpp"
#include "tool/perch/atomic_file.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/perch.hpp"
#include "tool/perch/perch_id.hpp"

namespace tool {

namespace fs = std::filesystem;

namespace {

std::string read_standard_input() {
    std::string body;
    char buffer[64 * 1024];
    for (;;) {
        const std::size_t count = std::fread(buffer, 1, sizeof buffer, stdin);
        body.append(buffer, count);
        if (count < sizeof buffer) break;
    }
    if (std::ferror(stdin))
        throw CommandFailure("vesk: cannot read the message body from standard input", kExitFailure);
    return body;
}

}  // namespace

int run_send(const cli::commands::Send& send, const CommandContext& context) {
    require_valid_id("target perch id", send.target);
    // The sender goes into the message's file name.
    if (send.from) require_valid_id("sender id", *send.from);
    const fs::path veskery = require_veskery(context.locations);
    const auto perch = find_perch(veskery, send.target);
    if (!perch)
        throw CommandFailure(fmt::format("vesk: unknown target perch {}: no perch with that id under {}", send.target,
                                         platform::path_to_utf8(veskery)),
                             kExitFailure);

    const std::string body = read_standard_input();
    fs::create_directories(perch->inbox());
    const std::string name = message_file_name(send.from);
    // Staged in the perch directory, not the inbox: a listener takes every
    // file it finds in the inbox and must never see half a message.
    write_file_atomically(perch->inbox() / platform::path_from_utf8(name), body, perch->dir);
    fmt::print("SENT:{} {}\n", perch->id, name);
    return kExitOk;
}

}  // namespace tool
