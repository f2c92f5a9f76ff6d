// Telling whether a process exists, which instance it is, and ending it with
// the processes it started.

#include <windows.h>
#include <tlhelp32.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "platform/detail/kill_timing.hpp"
#include "platform/process.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/nt_native.hpp"
#include "platform/windows/unique_handle.hpp"
#include "platform/windows/utf16.hpp"

namespace platform {

// What only the two halves share (platform/detail).
using namespace platform::detail;

namespace {

using windows::UniqueHandle;

// Processes started while their parent is being ended are looked for again,
// this many times at most.
constexpr int kTreeSweeps = 4;

UniqueHandle open_process(ProcessId pid, DWORD access) {
    if (pid == 0) return {};  // the idle process; OpenProcess refuses it anyway
    return UniqueHandle(OpenProcess(access, FALSE, pid));
}

bool has_ended(HANDLE process) { return WaitForSingleObject(process, 0) == WAIT_OBJECT_0; }

std::optional<ULONGLONG> creation_time(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user)) return std::nullopt;
    return (static_cast<ULONGLONG>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

struct TreeMember {
    UniqueHandle handle;
    ProcessId pid = 0;
    ULONGLONG created = 0;
};

// Adds the processes started by `members`, by their children, and so on, as
// one snapshot of the system shows them. A child counts only when it is
// younger than its parent: Windows keeps a dead parent's id in its children,
// and that id may since have been given to an unrelated process. Holding the
// handles keeps every id in `members` from being reused while the tree is ended.
void add_descendants(std::vector<TreeMember>& members) {
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot) return;
    std::vector<std::pair<ProcessId, ProcessId>> listed;  // process, parent
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry))
        listed.emplace_back(entry.th32ProcessID, entry.th32ParentProcessID);

    auto member = [&](ProcessId pid) -> const TreeMember* {
        for (const auto& known : members)
            if (known.pid == pid) return &known;
        return nullptr;
    };
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& [pid, parent_pid] : listed) {
            const TreeMember* parent = member(parent_pid);
            if (!parent || member(pid)) continue;
            const ULONGLONG parent_created = parent->created;
            UniqueHandle child = open_process(pid, PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
            if (!child) continue;
            const auto created = creation_time(child.get());
            if (!created || *created < parent_created) continue;
            members.push_back(TreeMember{std::move(child), pid, *created});
            grew = true;
        }
    }
}

// The command line the process was started with, split the way its C
// runtime splits it. NtQueryInformationProcess is the documented way to read
// another process's command line (ProcessCommandLineInformation, Windows 8.1
// and later); its answer is a UNICODE_STRING followed by the text that string
// points to.
std::optional<std::vector<std::string>> command_line_arguments(HANDLE process) {
    namespace nt = windows::nt;
    constexpr auto kCommandLine = nt::ProcessInformationClass::command_line;
    ULONG needed = 0;
    nt::NtQueryInformationProcess(process, kCommandLine, nullptr, 0, &needed);
    if (needed < sizeof(nt::UnicodeString)) return std::nullopt;
    std::vector<unsigned char> buffer(needed);
    if (nt::NtQueryInformationProcess(process, kCommandLine, buffer.data(), needed, &needed) < 0) return std::nullopt;
    const auto* text = reinterpret_cast<const nt::UnicodeString*>(buffer.data());
    const std::wstring_view line(text->buffer, text->length / sizeof(wchar_t));
    std::vector<std::string> arguments;
    for (const auto& word : windows::split_command_line(line)) arguments.push_back(windows::to_utf8(word));
    return arguments;
}

}  // namespace

bool pid_alive(ProcessId pid) {
    if (pid == 0) return false;
    const UniqueHandle process = open_process(pid, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
    if (process) return !has_ended(process.get());
    // A process of another user exists but cannot be opened.
    return GetLastError() == ERROR_ACCESS_DENIED;
}

std::optional<std::string> process_identity(ProcessId pid) {
    const UniqueHandle process = open_process(pid, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
    // An ended process lives on as an object while someone holds a handle to
    // it, but it is no longer the process the id names.
    if (!process || has_ended(process.get())) return std::nullopt;
    const auto created = creation_time(process.get());
    if (!created) return std::nullopt;
    return std::to_string(*created);
}

// A process without a console (as spawn_detached starts them) can be sent no
// request to end, so it is ended at once, with its reach the processes it
// started and theirs; `grace` bounds the wait until it is gone.
bool terminate_process(ProcessId pid, std::chrono::milliseconds grace, TerminateReach reach) {
    if (pid == 0) return true;
    std::vector<TreeMember> members;
    {
        UniqueHandle root = open_process(pid, PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
        if (!root) return GetLastError() != ERROR_ACCESS_DENIED;  // no such process: gone
        if (has_ended(root.get())) return true;
        const auto created = creation_time(root.get());
        members.push_back(TreeMember{std::move(root), pid, created.value_or(0)});
    }
    // The root first, so it starts nothing more, then what it started; again
    // for processes that were being started while the tree was ended.
    std::size_t ended = 0;
    for (int sweep = 0; reach == TerminateReach::its_group && sweep < kTreeSweeps; ++sweep) {
        for (; ended < members.size(); ++ended) TerminateProcess(members[ended].handle.get(), 1);
        const std::size_t before = members.size();
        add_descendants(members);
        if (members.size() == before) break;
    }
    for (; ended < members.size(); ++ended) TerminateProcess(members[ended].handle.get(), 1);

    const auto grace_ms = std::max<long long>(grace.count(), 0);
    const DWORD wait = static_cast<DWORD>(std::min<long long>(grace_ms + kWaitAfterKill.count(), INFINITE - 1));
    return WaitForSingleObject(members.front().handle.get(), wait) == WAIT_OBJECT_0;
}

ProcessImage process_image(ProcessId pid) {
    ProcessImage image;
    const UniqueHandle process = open_process(pid, SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION);
    if (!process || has_ended(process.get())) return image;
    std::wstring buffer(32768, L'\0');
    DWORD length = static_cast<DWORD>(buffer.size());
    if (QueryFullProcessImageNameW(process.get(), 0, buffer.data(), &length)) {
        buffer.resize(length);
        image.executable = std::filesystem::path(std::move(buffer));
    }
    image.arguments = command_line_arguments(process.get());
    return image;
}

ProcessId current_pid() { return static_cast<ProcessId>(GetCurrentProcessId()); }

std::optional<std::filesystem::path> current_exe() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        // A full buffer means the name was cut short.
        if (length < buffer.size()) {
            buffer.resize(length);
            return std::filesystem::path(std::move(buffer));
        }
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace platform
