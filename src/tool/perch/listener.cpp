#include "tool/perch/listener.hpp"

#include <algorithm>
#include <chrono>
#include <deque>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "json/writer.hpp"
#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "platform/termination_request.hpp"
#include "tool/base/shown.hpp"
#include "tool/base/standard_output.hpp"
#include "tool/base/warnings.hpp"
#include "tool/perch/backlog.hpp"
#include "tool/perch/inbox.hpp"
#include "tool/perch/message_placement.hpp"
#include "tool/perch/perch_record.hpp"

namespace tool {

using Clock = std::chrono::steady_clock;

namespace {

// Short enough that a message shows up without a noticeable delay, long
// enough that an idle listener costs nothing.
constexpr auto kLookInterval = std::chrono::milliseconds(50);
// How soon a message that could not be read is tried again.
constexpr auto kRetryUnreadable = std::chrono::seconds(1);
// Longer pulses are no pulse at all; this also keeps the deadline arithmetic
// far from overflowing.
constexpr std::uint64_t kLongestPulseSeconds = 100ULL * 365 * 24 * 3600;

// Whether this process still holds the perch and is to go on; says why not
// when it does not.
bool still_held(const Perch& perch) {
    if (platform::termination_requested()) {
        warn("listener on perch {} ends on request; undelivered messages stay pending", perch.id);
        return false;
    }
    const auto ready = perch.dir.info(perch_file::kReady);
    const auto* info = std::get_if<platform::EntryInfo>(&ready);
    if (info && info->kind == platform::EntryKind::missing) {
        warn("perch {} was stopped", perch.id);
        return false;
    }
    const RecordLoad load = load_perch_record(perch);
    // A record removed, garbled or made unreadable by hand is no reason to
    // give up the perch; only one that says so, or names another holder, is.
    if (load.status != RecordLoad::Status::valid) return true;
    if (load.record.state == perch_state::kStopped) {
        warn("perch {} was stopped", perch.id);
        return false;
    }
    if (load.record.pid != platform::current_pid()) {
        warn("perch {} was taken over by pid {}", perch.id, load.record.pid);
        return false;
    }
    return true;
}

std::string event_line(const std::string& name, const std::string* content) {
    json::Writer event;
    // clang-format off: one key and its value per line
    event.begin_object()
        .key("type").string("message")
        .key("from").string(sender_of(name))
        .key("file").string(name);
    // clang-format on
    if (content) event.key("content").string(*content);
    event.end_object();
    return "EVENT " + event.text();
}

// Messages a sender said SENT for and could not make pending (it was killed
// right after): the perch folder is listed whenever its last write moves, or
// a second has passed (file times are coarse), and what is staged there is
// placed under the id's lock when no command holds it; a command that holds
// it places such messages itself.
class SentWatch {
public:
    SentWatch(const platform::Directory& veskery, const Perch& perch) : veskery_(veskery), perch_(perch) {}

    void look() {
        const auto status = perch_.dir.status();
        const auto* written = std::get_if<platform::EntryInfo>(&status);
        const auto now = Clock::now();
        const std::int64_t written_ns = written ? written->modified_ns : kUnknown;
        if (written_ns != kUnknown && written_ns == written_ns_ && now - looked_at_ < kFullLookAge) return;
        written_ns_ = written_ns;
        looked_at_ = now;
        if (!has_sent_messages(perch_)) return;
        if (const auto lock = try_lock_perch(veskery_, perch_.id)) place_sent_messages(perch_, *lock);
    }

private:
    static constexpr auto kFullLookAge = std::chrono::seconds(1);
    static constexpr std::int64_t kUnknown = std::numeric_limits<std::int64_t>::min();
    const platform::Directory& veskery_;
    const Perch& perch_;
    std::int64_t written_ns_ = kUnknown;
    Clock::time_point looked_at_{};
};

enum class Delivery { delivered, passed_over };

Delivery deliver(const platform::Directory& inbox, InboxWatch& watch, DeliveryMarks& delivered, const std::string& name,
                 bool contents) {
    auto content = inbox.read(name, kMaxMessageBytes);
    if (const auto* error = std::get_if<platform::FileError>(&content)) {
        using Kind = platform::FileError::Kind;
        if (error->kind == Kind::not_found) return Delivery::passed_over;  // removed while we looked
        // Too large: passed over for good, since reading it whole is what
        // must not happen. Anything else (no permission, say) may pass: the
        // message stays pending and is tried again, without holding up the
        // ones after it.
        if (error->kind != Kind::too_large) watch.retry_later(name, kRetryUnreadable);
        if (watch.first_warning(name))
            warn("cannot read message {}: {}; {}", shown(inbox.path_of(name)), shown(error->reason),
                 error->kind == Kind::too_large ? "passing over it" : "it stays pending");
        return Delivery::passed_over;
    }
    // Whole or absent: a line torn by a full disk would glue the next
    // delivery's line onto its end.
    print_whole_line(event_line(name, contents ? &std::get<std::string>(content) : nullptr));
    delivered.mark(name);
    return Delivery::delivered;
}

}  // namespace

void listen_on_perch(const platform::Directory& veskery, const Perch& perch, const platform::Directory& inbox,
                     DeliveryMarks& delivered, const ListenOptions& options, std::vector<std::string> first_pending) {
    SentWatch sent(veskery, perch);
    InboxWatch watch(inbox, delivered.names());
    watch.offered(first_pending);
    std::deque<std::string> pending(std::make_move_iterator(first_pending.begin()),
                                    std::make_move_iterator(first_pending.end()));

    std::optional<Clock::duration> pulse;
    if (options.pulse_seconds && *options.pulse_seconds <= kLongestPulseSeconds)
        pulse = std::chrono::seconds(*options.pulse_seconds);
    auto quiet_since = Clock::now();

    for (;;) {
        if (pending.empty()) {
            sent.look();
            for (auto& name : watch.look()) pending.push_back(std::move(name));
        }
        if (!pending.empty()) {
            const std::string name = std::move(pending.front());
            pending.pop_front();
            if (!still_held(perch)) return;
            if (deliver(inbox, watch, delivered, name, options.contents) == Delivery::delivered) {
                if (delivered.apply_retention(inbox, options.keep_delivered) > 0) forget_backlog_unlocked(perch);
                if (options.once) return;
                quiet_since = Clock::now();
            }
            continue;
        }
        if (!still_held(perch)) return;
        auto nap = Clock::duration(kLookInterval);
        if (pulse) {
            const auto quiet = Clock::now() - quiet_since;
            if (quiet >= *pulse) {
                print_line("PULSE_TRIGGER");
                return;
            }
            // Wake right at the pulse, not up to one interval after it.
            nap = std::min(nap, *pulse - quiet);
        }
        std::this_thread::sleep_for(nap);
    }
}

}  // namespace tool
