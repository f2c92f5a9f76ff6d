#include "tool/perch/listener.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "platform/environment.hpp"
#include "platform/process.hpp"
#include "tool/exit_codes.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/perch_record.hpp"
#include "tool/read_file.hpp"

namespace tool {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Short enough that a message shows up without a noticeable delay, long
// enough that an idle listener costs nothing.
constexpr auto kLookInterval = std::chrono::milliseconds(50);
// Longer pulses are no pulse at all; this also keeps the deadline arithmetic
// far from overflowing.
constexpr std::uint64_t kLongestPulseSeconds = 100ULL * 365 * 24 * 3600;

// Whether this process still holds the perch; says why not when it does not.
bool still_held(const Perch& perch) {
    std::error_code error;
    if (!fs::exists(perch.ready(), error)) {
        fmt::print(stderr, "vesk: perch {} was stopped\n", perch.id);
        return false;
    }
    const RecordLoad load = load_perch_record(perch.info());
    // A record removed or garbled by hand is no reason to give up the perch;
    // only one that says so, or names another holder, is.
    if (load.status != RecordLoad::Status::Valid) return true;
    if (load.record.state == perch_state::kStopped) {
        fmt::print(stderr, "vesk: perch {} was stopped\n", perch.id);
        return false;
    }
    if (load.record.pid != platform::current_pid()) {
        fmt::print(stderr, "vesk: perch {} was taken over by pid {}\n", perch.id, load.record.pid);
        return false;
    }
    return true;
}

void deliver(const Perch& perch, const InboxMessage& message, std::vector<std::string>& delivered) {
    const auto content = read_whole_file(message.file);
    if (!content) {
        // Recorded all the same, or the listener would try it again at once,
        // forever; the file stays in the spool for whoever can read it.
        std::error_code error;
        if (fs::exists(message.file, error))
            fmt::print(stderr, "vesk: cannot read message {}; passing over it\n", platform::path_to_utf8(message.file));
        record_delivered(perch, delivered, message.name);
        return;
    }
    json::Writer event;
    event.begin_object()
        .key("type").string("message")
        .key("from").string(message.sender)
        .key("file").string(message.name)
        .key("content").string(*content)
        .end_object();
    fmt::print("EVENT {}\n", event.text());
    std::fflush(stdout);  // a reader acts on each event as it comes
    record_delivered(perch, delivered, message.name);
}

}  // namespace

int listen_on_perch(const Perch& perch, const ListenOptions& options) {
    DeliveredList delivered = load_delivered(perch);
    if (delivered.problem)
        fmt::print(stderr, "vesk: {}; delivering every message in the inbox again\n", *delivered.problem);

    std::optional<Clock::duration> pulse;
    if (options.pulse_seconds && *options.pulse_seconds <= kLongestPulseSeconds)
        pulse = std::chrono::seconds(*options.pulse_seconds);
    auto quiet_since = Clock::now();

    for (;;) {
        const auto pending = pending_messages(perch, delivered.names);
        if (!pending.empty()) {
            deliver(perch, pending.front(), delivered.names);
            if (options.once) return kExitOk;
            quiet_since = Clock::now();
            continue;
        }
        if (!still_held(perch)) return kExitOk;
        auto nap = Clock::duration(kLookInterval);
        if (pulse) {
            const auto quiet = Clock::now() - quiet_since;
            if (quiet >= *pulse) {
                fmt::print("PULSE_TRIGGER\n");
                std::fflush(stdout);
                return kExitOk;
            }
            // Wake right at the pulse, not up to one interval after it.
            nap = std::min(nap, *pulse - quiet);
        }
        std::this_thread::sleep_for(nap);
    }
}

}  // namespace tool
