// Starting a background process that outlives its starter and holds nothing of
// it: no console, a process group of its own, out of the starter's job, the
// null device as input and a log file as output.

#include <windows.h>

#include "platform/process.hpp"
#include "platform/system_text.hpp"
#include "platform/windows/long_path.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/spawn.hpp"
#include "platform/windows/unique_handle.hpp"

namespace platform {

namespace {

windows::SpawnOptions with_breakaway(windows::SpawnOptions options) {
    options.creation_flags |= CREATE_BREAKAWAY_FROM_JOB;
    return options;
}

}  // namespace

std::variant<ProcessId, LaunchError> spawn_detached(const LaunchRequest& request,
                                                    const std::filesystem::path& log_file) {
    using windows::UniqueHandle;
    SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
    const UniqueHandle null_device(CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inheritable,
                                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!null_device) return windows::os_error("cannot open NUL", GetLastError());
    // FILE_APPEND_DATA without FILE_WRITE_DATA: every write goes to the end,
    // also when another process appends to the same log. Shared for deletion
    // so that deleting or renaming the log does not fail while it is written.
    const UniqueHandle log(CreateFileW(windows::long_path(log_file).c_str(), FILE_APPEND_DATA | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &inheritable,
                                       OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!log) return windows::os_error("cannot open log file " + path_to_utf8(log_file), GetLastError());

    windows::SpawnOptions options;
    options.stdio = {null_device.get(), log.get(), log.get()};
    options.creation_flags = DETACHED_PROCESS | CREATE_NEW_PROCESS_GROUP;
    // It leaves the job this process runs in: that job (a captured run's, say)
    // kills what is still in it when it closes, and a background process must
    // outlive the run that started it. A job that forbids leaving makes
    // CreateProcessW fail with "access denied"; the process is then started
    // inside it rather than not at all. Any other failure is the launch's
    // own: tried again inside the job, a passing one would leave a process
    // that dies with its starter's job.
    // (Asking whether this process may leave its job first is not reliable:
    // wine cannot answer it, and the process would then stay in the job.)
    DWORD failure = ERROR_SUCCESS;
    auto started = windows::spawn(request, with_breakaway(options), &failure);
    if (std::holds_alternative<LaunchError>(started) && failure == ERROR_ACCESS_DENIED)
        started = windows::spawn(request, options);
    if (auto* error = std::get_if<LaunchError>(&started)) return *error;
    return std::get<windows::Child>(started).pid;
}

}  // namespace platform
