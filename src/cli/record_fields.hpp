#pragma once

// The field list of every record variant, declared once: the variant's name,
// its subcommand word, and each field's name with its member pointer. The
// conversion from parse matches and the rendering both walk these lists, so
// neither has code of its own per variant.

#include <array>
#include <cstddef>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

#include "cli/record.hpp"

namespace cli::fields {

template <typename Struct, typename Member>
struct Field {
    std::string_view name;  // also the argument id the value is stored under
    Member Struct::* member;
};

template <typename Struct, typename... Members>
struct VariantFields {
    std::string_view name;  // "PsycheWrapper"
    std::string_view word;  // "_psyche-wrapper"
    std::tuple<Field<Struct, Members>...> fields;
};

template <typename Struct, typename Member>
constexpr Field<Struct, Member> field(std::string_view name, Member Struct::* member) {
    return {name, member};
}

template <typename Struct, typename... Members>
constexpr VariantFields<Struct, Members...> describe(std::string_view name, std::string_view word,
                                                     Field<Struct, Members>... fields) {
    return {name, word, {fields...}};
}

// Specialised below for every variant struct: `static constexpr auto value`.
template <typename Struct>
struct Of;

#define VESK_CLI_FIELDS(Struct, ...) \
    template <> \
    struct Of<Struct> { \
        static constexpr auto value = describe<Struct>(__VA_ARGS__); \
    }

namespace c = ::cli::commands;
namespace l = ::cli::live;

VESK_CLI_FIELDS(c::Setup, "Setup", "setup", field("id", &c::Setup::id), field("mode", &c::Setup::mode));
VESK_CLI_FIELDS(c::Poll, "Poll", "poll", field("id", &c::Poll::id), field("mode", &c::Poll::mode),
                field("setup", &c::Poll::setup), field("live", &c::Poll::live), field("psyche", &c::Poll::psyche),
                field("timeout", &c::Poll::timeout), field("session_id", &c::Poll::session_id),
                field("pulse_interval", &c::Poll::pulse_interval), field("parent", &c::Poll::parent),
                field("once", &c::Poll::once));
VESK_CLI_FIELDS(c::Send, "Send", "send", field("target", &c::Send::target), field("from", &c::Send::from),
                field("reply_to", &c::Send::reply_to), field("deferred", &c::Send::deferred));
VESK_CLI_FIELDS(c::Ring, "Ring", "ring", field("target", &c::Ring::target), field("from", &c::Ring::from));
VESK_CLI_FIELDS(c::List, "List", "list", field("all", &c::List::all), field("offline", &c::List::offline),
                field("here", &c::List::here), field("verbose", &c::List::verbose));
VESK_CLI_FIELDS(c::Whoami, "Whoami", "whoami");
VESK_CLI_FIELDS(c::Stop, "Stop", "stop", field("id", &c::Stop::id), field("all", &c::Stop::all));
VESK_CLI_FIELDS(c::CleanupSession, "CleanupSession", "cleanup-session",
                field("session_id", &c::CleanupSession::session_id));
VESK_CLI_FIELDS(c::GsdSetup, "GsdSetup", "gsd-setup");
VESK_CLI_FIELDS(c::Reboot, "Reboot", "reboot", field("id", &c::Reboot::id));
VESK_CLI_FIELDS(c::Signoff, "Signoff", "signoff", field("id", &c::Signoff::id),
                field("has_psyche", &c::Signoff::has_psyche));
VESK_CLI_FIELDS(c::Stash, "Stash", "stash", field("id", &c::Stash::id), field("has_psyche", &c::Stash::has_psyche));
VESK_CLI_FIELDS(c::Reply, "Reply", "reply", field("sender", &c::Reply::sender), field("my_id", &c::Reply::my_id));
VESK_CLI_FIELDS(c::SessionResume, "SessionResume", "session-resume");
VESK_CLI_FIELDS(c::PluginSessionStart, "PluginSessionStart", "plugin-session-start");
VESK_CLI_FIELDS(c::SyncPullAsync, "SyncPullAsync", "sync-pull-async", field("agent", &c::SyncPullAsync::agent),
                field("project", &c::SyncPullAsync::project));
VESK_CLI_FIELDS(c::PsycheSyncSetup, "PsycheSyncSetup", "psyche-sync-setup",
                field("disable", &c::PsycheSyncSetup::disable));
VESK_CLI_FIELDS(c::Live, "Live", "live", field("command", &c::Live::command));
VESK_CLI_FIELDS(c::NewAlarm, "NewAlarm", "new-alarm", field("self_id", &c::NewAlarm::self_id),
                field("time_spec", &c::NewAlarm::time_spec), field("message_file", &c::NewAlarm::message_file),
                field("message", &c::NewAlarm::message));
VESK_CLI_FIELDS(c::VersionRemind, "VersionRemind", "version-remind", field("old", &c::VersionRemind::old));
VESK_CLI_FIELDS(c::HookSubagentStart, "HookSubagentStart", "hook-subagent-start");
VESK_CLI_FIELDS(c::HookSubagentStop, "HookSubagentStop", "hook-subagent-stop");
VESK_CLI_FIELDS(c::ListWorking, "ListWorking", "list-working", field("self_id", &c::ListWorking::self_id));
VESK_CLI_FIELDS(c::PsycheWrapper, "PsycheWrapper", "_psyche-wrapper", field("self_id", &c::PsycheWrapper::self_id),
                field("period", &c::PsycheWrapper::period), field("gen", &c::PsycheWrapper::gen),
                field("session_name", &c::PsycheWrapper::session_name),
                field("pulse_psyche", &c::PsycheWrapper::pulse_psyche));
VESK_CLI_FIELDS(c::SpineWrapper, "SpineWrapper", "_spine-wrapper", field("spine_id", &c::SpineWrapper::spine_id),
                field("touch_id", &c::SpineWrapper::touch_id));
VESK_CLI_FIELDS(c::TouchWrapper, "TouchWrapper", "_touch-wrapper", field("spine_id", &c::TouchWrapper::spine_id),
                field("touch_id", &c::TouchWrapper::touch_id));
VESK_CLI_FIELDS(c::HookCheck, "HookCheck", "hook-check");
VESK_CLI_FIELDS(c::HookIdle, "HookIdle", "hook-idle");
VESK_CLI_FIELDS(c::HookPrompt, "HookPrompt", "hook-prompt");
VESK_CLI_FIELDS(c::Doctor, "Doctor", "doctor", field("fix", &c::Doctor::fix));
VESK_CLI_FIELDS(c::EchoCommune, "EchoCommune", "_echo-commune", field("force", &c::EchoCommune::force),
                field("forward_to_self", &c::EchoCommune::forward_to_self),
                field("session_uuid", &c::EchoCommune::session_uuid), field("self_id", &c::EchoCommune::self_id),
                field("psyche_id", &c::EchoCommune::psyche_id));

VESK_CLI_FIELDS(l::Start, "Start", "start", field("id", &l::Start::id), field("period", &l::Start::period),
                field("pulse_psyche", &l::Start::pulse_psyche));
VESK_CLI_FIELDS(l::Stop, "Stop", "stop", field("id", &l::Stop::id), field("all", &l::Stop::all));
VESK_CLI_FIELDS(l::List, "List", "list", field("all", &l::List::all), field("offline", &l::List::offline),
                field("here", &l::List::here), field("verbose", &l::List::verbose));
VESK_CLI_FIELDS(l::Commune, "Commune", "commune", field("self_id", &l::Commune::self_id));
VESK_CLI_FIELDS(l::PulseWait, "PulseWait", "pulse-wait", field("seconds", &l::PulseWait::seconds));
VESK_CLI_FIELDS(l::ListPsyches, "ListPsyches", "list-psyches");
VESK_CLI_FIELDS(l::PsycheDownload, "PsycheDownload", "psyche-download", field("self_id", &l::PsycheDownload::self_id));
VESK_CLI_FIELDS(l::ClearPsyche, "ClearPsyche", "clear-psyche", field("self_id", &l::ClearPsyche::self_id));
VESK_CLI_FIELDS(l::SuppressDrift, "SuppressDrift", "suppress-drift", field("self_id", &l::SuppressDrift::self_id),
                field("project", &l::SuppressDrift::project));
VESK_CLI_FIELDS(l::Revive, "Revive", "revive", field("id", &l::Revive::id), field("period", &l::Revive::period),
                field("pulse_psyche", &l::Revive::pulse_psyche));
VESK_CLI_FIELDS(l::BootSpine, "BootSpine", "boot-spine", field("id", &l::BootSpine::id));
VESK_CLI_FIELDS(l::Signoff, "Signoff", "signoff", field("id", &l::Signoff::id),
                field("has_psyche", &l::Signoff::has_psyche), field("message", &l::Signoff::message));
VESK_CLI_FIELDS(l::AmendSignoff, "AmendSignoff", "amend-signoff", field("self_id", &l::AmendSignoff::self_id),
                field("message", &l::AmendSignoff::message));
VESK_CLI_FIELDS(l::Fork, "Fork", "fork", field("src", &l::Fork::src), field("new_id", &l::Fork::new_id),
                field("period", &l::Fork::period), field("pulse_psyche", &l::Fork::pulse_psyche));
VESK_CLI_FIELDS(l::PickSpec, "PickSpec", "pick-spec", field("resolve", &l::PickSpec::resolve));

#undef VESK_CLI_FIELDS

// Calls `visit(field_name, member_reference)` for each field of `value`, in
// declaration order; stops early when `visit` returns false.
template <typename Struct, typename Visitor>
bool for_each_field(Struct& value, Visitor&& visit) {
    return std::apply([&](const auto&... field) { return (visit(field.name, value.*(field.member)) && ...); },
                      Of<std::remove_const_t<Struct>>::value.fields);
}

// The subcommand words of a variant type's alternatives, in declaration order.
template <typename Variant>
struct Words;

template <typename... Alternatives>
struct Words<std::variant<Alternatives...>> {
    static constexpr std::array<std::string_view, sizeof...(Alternatives)> value = {Of<Alternatives>::value.word...};
};

template <typename Variant>
constexpr const auto& words_of() {
    return Words<Variant>::value;
}

}  // namespace cli::fields
