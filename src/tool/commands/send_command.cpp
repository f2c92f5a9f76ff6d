// send (alias deliver): the body from standard input into the target's inbox.

#include <fmt/format.h>

#include "platform/system_text.hpp"

#include "tool/base/exit_codes.hpp"
#include "tool/base/file_failure.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/standard_output.hpp"
#include "tool/commands/commands.hpp"
#include "tool/perch/data_folder.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/message_placement.hpp"
#include "tool/perch/perch.hpp"
#include "tool/perch/perch_id.hpp"

namespace tool {

namespace {

// The body, refused as soon as it grows past what a listener would read.
std::string read_standard_input() {
    std::string body;
    char buffer[64 * 1024];
    for (;;) {
        const auto read = platform::read_standard_input(buffer, sizeof buffer);
        if (!read) throw Failure("cannot read the message body from standard input", Failure::Kind::not_done);
        const std::size_t count = *read;
        if (body.size() + count > kMaxMessageBytes)
            throw Failure(fmt::format("the message is larger than {} bytes, the most a perch takes; "
                                      "nothing was sent",
                                      kMaxMessageBytes),
                          Failure::Kind::not_done);
        body.append(buffer, count);
        if (count < sizeof buffer) break;
    }
    return body;
}

std::string unknown_target(std::string_view target, const std::filesystem::path& data_root) {
    return fmt::format("unknown target perch {}: no perch with that id under {}", target, shown(data_root / "veskery"));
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
    // A listener prints the body as JSON text, which holds only UTF-8: other
    // bytes would arrive changed, and two different messages as one.
    if (!platform::is_utf8(body))
        throw Failure("the message is not UTF-8 text, which is all a listener can pass on unchanged; nothing "
                      "was sent",
                      Failure::Kind::not_done);
    // The perch's folder is found and written under its lock: `live start`
    // moves a psyche perch's folder only while holding it, so the message
    // never lands in a folder on its way out.
    const auto lock = lock_perch(*veskery, send.target);
    const auto perch = perch_for_message(*veskery, lock);
    if (!perch) throw Failure(unknown_target(send.target, data_root), Failure::Kind::not_done);
    // SENT is said before the message is placed: when it cannot be said, the
    // message is not sent either, so the exit code tells a caller that
    // retries whether it went out.
    place_message(*perch, lock, body, send.from, [&](const std::string& name) {
        try {
            print_line(fmt::format("SENT:{} {}", perch->id, name));
        } catch (const Failure& failure) {
            throw Failure(std::string(failure.what()) + "; nothing was sent", failure.kind());
        }
    });
    return kExitOk;
}

}  // namespace tool
