// A child program for the Windows process-layer tests: the modes that need
// Win32 itself (raw handles, job objects, the wide command line and
// environment). Usage: vesk_windows_test_child MODE [ARGS...]

#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"
#include "platform/system_text.hpp"

namespace {

void write_out(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
}

std::string to_utf8(std::wstring_view text) {
    if (text.empty()) return {};
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

// Each argument after the mode as "<length>:<text>;", so an argument that was
// split, joined or changed in any way shows.
int print_arguments(const std::vector<std::string>& arguments) {
    std::string out;
    for (std::size_t i = 2; i < arguments.size(); ++i)
        out += std::to_string(arguments[i].size()) + ":" + arguments[i] + ";";
    write_out(out);
    return 0;
}

// Every environment entry whose name is `name` in any case, one per line: a
// variable that is in the block twice shows twice.
int print_env(std::string_view name) {
    const std::wstring wide_name = platform::path_from_utf8(name).native();
    wchar_t* block = GetEnvironmentStringsW();
    std::string out;
    for (const wchar_t* entry = block; *entry; entry += wcslen(entry) + 1) {
        const std::wstring_view text(entry);
        const auto equals = text.find(L'=', 1);
        if (equals == std::wstring_view::npos) continue;
        if (CompareStringOrdinal(entry, static_cast<int>(equals), wide_name.data(), static_cast<int>(wide_name.size()),
                                 TRUE) == CSTR_EQUAL)
            out += to_utf8(text) + "\n";
    }
    FreeEnvironmentStringsW(block);
    write_out(out);
    return 0;
}

// Whether this process holds the parent's signalled event under the parent's
// handle value: "open" and exit code 0 when it does, "closed" and 1 when not.
// Asking for a signalled waitable object keeps one of this process's own
// handles that happens to have the same value from passing for it.
int check_handle(const char* value) {
    const auto handle = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(std::strtoull(value, nullptr, 10)));
    DWORD flags = 0;
    const bool open = GetHandleInformation(handle, &flags) && WaitForSingleObject(handle, 0) == WAIT_OBJECT_0;
    write_out(open ? "open" : "closed");
    return open ? 0 : 1;
}

// Starts this program in "sleep" mode with this process's standard handles,
// prints its pid and returns the running child (or none).
std::optional<PROCESS_INFORMATION> start_sleeper(const char* seconds, DWORD flags) {
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring line = L"\"" + std::wstring(self) + L"\" sleep " + platform::path_from_utf8(seconds).native();
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(self, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr, &startup, &info))
        return std::nullopt;
    CloseHandle(info.hThread);
    write_out(std::to_string(info.dwProcessId));
    return info;
}

bool has_console() {
    DWORD attached = 0;
    return GetConsoleProcessList(&attached, 1) > 0;
}

// Runs this program in "console" mode through the process layer and passes on
// what it printed: whether a child of this process was given a console.
int child_console() {
    platform::LaunchRequest request;
    request.program = *platform::current_exe();
    request.args = {"console"};
    const auto outcome = platform::run_captured(request);
    if (const auto* result = std::get_if<platform::RunResult>(&outcome)) {
        write_out(result->stdout_bytes);
        return 0;
    }
    write_out(std::get<platform::LaunchError>(outcome).message);
    return 4;
}

}  // namespace

int main(int argc, char** argv) {
    // Bytes as written: text mode would turn each "\n" into "\r\n".
    _setmode(_fileno(stdout), _O_BINARY);
    const std::vector<std::string> arguments = platform::program_arguments(argc, argv);
    const std::string_view mode = arguments.size() > 1 ? std::string_view(arguments[1]) : std::string_view();
    if (mode == "args") return print_arguments(arguments);
    if (mode == "env" && arguments.size() == 3) return print_env(arguments[2]);
    if (mode == "handle" && arguments.size() == 3) return check_handle(argv[2]);
    if (mode == "console") {
        write_out(has_console() ? "console" : "none");
        return 0;
    }
    if (mode == "child-console") return child_console();
    if (mode == "sleep" && arguments.size() == 3) {
        Sleep(static_cast<DWORD>(std::atoi(argv[2])) * 1000);
        return 0;
    }
    // A descendant in this process's job holding both streams while this
    // process sleeps too: ending the job must end both.
    // The sleeper gets no console: given a new one it would also hold a window
    // (under wine a desktop process that keeps this run's streams open).
    if (mode == "tree" && arguments.size() == 3) {
        if (!start_sleeper(argv[2], DETACHED_PROCESS)) return 3;
        Sleep(static_cast<DWORD>(std::atoi(argv[2])) * 1000);
        return 0;
    }
    // A descendant that leaves the job and keeps both streams open, while this
    // process exits at once.
    if (mode == "escape" && arguments.size() == 3)
        return start_sleeper(argv[2], CREATE_BREAKAWAY_FROM_JOB | DETACHED_PROCESS) ? 0 : 3;
    std::fprintf(stderr, "vesk_windows_test_child: unknown mode or wrong arguments: %s\n", std::string(mode).c_str());
    return 99;
}
