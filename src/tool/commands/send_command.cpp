// send (alias deliver): the body from standard input into the target's inbox.

#include <cstdio>

#include <fmt/format.h>

#include "tool/base/exit_codes.hpp"
#include "tool/base/file_failure.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/standard_output.hpp"
#include "tool/commands/commands.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/perch.hpp"
#include "tool/perch/perch_id.hpp"

namespace tool {

namespace {

// The body, refused as soon as it grows past what a listener would read.
std::string read_standard_input() {
    std::string body;
    char buffer[64 * 1024];
    for (;;) {
        const std::size_t count = std::fread(buffer, 1, sizeof buffer, stdin);
        if (body.size() + count > kMaxMessageBytes)
            throw Failure(fmt::format("vesk: the message is larger than {} bytes, the most a perch takes; "
                                      "nothing was sent",
                                      kMaxMessageBytes),
                          Failure::Kind::not_done);
        body.append(buffer, count);
        if (count < sizeof buffer) break;
    }
    if (std::ferror(stdin))
        throw Failure("vesk: cannot read the message body from standard input", Failure::Kind::not_done);
    return body;
}

std::string unknown_target(std::string_view target, const std::filesystem::path& data_root) {
    return fmt::format("vesk: unknown target perch {}: no perch with that id under {}", target,
                       shown(data_root / "veskery"));
}

}  // namespace

int run_send(const cli::commands::Send& send, const CommandContext& context) {
    require_valid_id("target perch id", send.target);
    // The sender goes into the message's file name.
    if (send.from) require_valid_id("sender id", *send.from);
    const auto data_root = require_data_root(context.locations);
    const auto veskery = open_veskery(data_root);
    if (!veskery) throw Failure(unknown_target(send.target, data_root), Failure::Kind::not_done);

    // Read before the perch is locked: a slow writer on standard input must
    // not hold up the commands that wait for the lock.
    const std::string body = read_standard_input();
    // The perch's folder is found and written under its lock: `live start`
    // moves a psyche perch's folder only while holding it, so the message
    // never lands in a folder on its way out.
    const auto lock = lock_perch(*veskery, send.target);
    const auto perch = find_perch(*veskery, send.target);
    if (!perch) throw Failure(unknown_target(send.target, data_root), Failure::Kind::not_done);
    const auto inbox = open_inbox(*perch, /*create=*/true);
    const std::string name = message_file_name(send.from);
    // Staged in the perch directory, not the inbox: a listener takes every
    // file it finds in the inbox and must never see half a message.
    need(inbox->write_atomically(name, body, perch->dir), "write", inbox->path_of(name));
    print_line(fmt::format("SENT:{} {}", perch->id, name));
    return kExitOk;
}

}  // namespace tool
