#include "platform/windows/spawn.hpp"

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/system_text.hpp"
#include "platform/windows/command_line.hpp"
#include "platform/windows/environment_block.hpp"
#include "platform/windows/long_path.hpp"
#include "platform/windows/os_error.hpp"
#include "platform/windows/utf16.hpp"

namespace platform::windows {

namespace {

struct EnvironmentStrings {
    wchar_t* block = GetEnvironmentStringsW();
    EnvironmentStrings() = default;
    EnvironmentStrings(const EnvironmentStrings&) = delete;
    EnvironmentStrings& operator=(const EnvironmentStrings&) = delete;
    ~EnvironmentStrings() {
        if (block) FreeEnvironmentStringsW(block);
    }
};

// A thread attribute list that names the only handles the child inherits.
class HandleList {
public:
    explicit HandleList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {}
    HandleList(const HandleList&) = delete;
    HandleList& operator=(const HandleList&) = delete;
    ~HandleList() {
        if (initialized_) DeleteProcThreadAttributeList(attributes());
    }

    // False with the system's error code in GetLastError.
    bool build() {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_ = std::make_unique<unsigned char[]>(size);
        if (!InitializeProcThreadAttributeList(attributes(), 1, 0, &size)) return false;
        initialized_ = true;
        return UpdateProcThreadAttribute(attributes(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                         handles_.size() * sizeof(HANDLE), nullptr, nullptr);
    }

    LPPROC_THREAD_ATTRIBUTE_LIST attributes() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.get()); }

private:
    std::vector<HANDLE> handles_;
    std::unique_ptr<unsigned char[]> storage_;
    bool initialized_ = false;
};

bool has_console() {
    DWORD attached = 0;
    return GetConsoleProcessList(&attached, 1) > 0;
}

// A console program started by a process without a console (a detached one,
// say) would be given a new console of its own: a window popping up on the
// desktop. It gets none instead, as its starter has none; its standard
// handles are what it talks through.
DWORD console_flags(DWORD requested) {
    constexpr DWORD chosen = DETACHED_PROCESS | CREATE_NEW_CONSOLE | CREATE_NO_WINDOW;
    if ((requested & chosen) != 0 || has_console()) return requested;
    return requested | DETACHED_PROCESS;
}

// Whether Windows would run `program` through cmd.exe: a batch file, by its
// extension in any case, after the trailing dots and blanks that Win32 drops
// from a path's last part ("tool.bat. " runs tool.bat).
bool is_batch_file(const std::filesystem::path& program) {
    std::wstring name = program.filename().native();
    while (!name.empty() && (name.back() == L'.' || name.back() == L' ')) name.pop_back();
    if (name.size() < 4) return false;
    std::wstring extension = name.substr(name.size() - 4);
    for (auto& c : extension) c = static_cast<wchar_t>(c >= L'A' && c <= L'Z' ? c - L'A' + L'a' : c);
    return extension == L".bat" || extension == L".cmd";
}

}  // namespace

UniqueHandle inheritable_copy(HANDLE handle) {
    if (!handle || handle == INVALID_HANDLE_VALUE) return {};
    HANDLE copy = nullptr;
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, handle, self, &copy, 0, TRUE, DUPLICATE_SAME_ACCESS)) return {};
    return UniqueHandle(copy);
}

std::variant<Child, LaunchError> spawn(const LaunchRequest& request, const SpawnOptions& options, DWORD* failure) {
    // cmd.exe splits and expands a batch file's command line by rules of its
    // own, not CommandLineToArgvW's the arguments are quoted for: a word
    // "a&echo,INJECTED" would run a second command, "%OS%" would be expanded.
    if (is_batch_file(request.program))
        return LaunchError{"cannot start " + program_text(request) +
                           ": it is a batch file, which Windows runs through cmd.exe, whose own splitting and "
                           "expansion of the command line would change the arguments; name an executable"};
    std::vector<std::wstring> arguments;
    arguments.reserve(request.args.size());
    for (const auto& argument : request.args) arguments.push_back(to_utf16(argument));
    auto line = command_line(request.program.native(), arguments);
    if (!line)
        return LaunchError{"cannot start " + program_text(request) +
                           ": the program path holds a quote, or an argument holds a NUL character"};

    std::vector<std::pair<std::wstring, std::wstring>> overrides;
    overrides.reserve(request.env_overrides.size());
    for (const auto& [name, value] : request.env_overrides) overrides.emplace_back(to_utf16(name), to_utf16(value));
    std::vector<std::wstring> removals;
    removals.reserve(request.env_removals.size());
    for (const auto& name : request.env_removals) removals.push_back(to_utf16(name));
    std::optional<std::wstring> environment;
    {
        const EnvironmentStrings inherited;
        environment = environment_block(block_entries(inherited.block), overrides, removals);
    }
    if (!environment)
        return LaunchError{"cannot start " + program_text(request) +
                           ": an environment override has an invalid name or a value holding NUL"};

    // The list may not name one handle twice (output and error often share one).
    std::vector<HANDLE> inherited_handles;
    for (HANDLE handle : options.stdio)
        if (handle && std::find(inherited_handles.begin(), inherited_handles.end(), handle) == inherited_handles.end())
            inherited_handles.push_back(handle);

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof startup.StartupInfo;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = options.stdio[0];
    startup.StartupInfo.hStdOutput = options.stdio[1];
    startup.StartupInfo.hStdError = options.stdio[2];
    DWORD flags = CREATE_UNICODE_ENVIRONMENT | console_flags(options.creation_flags);
    HandleList handle_list(inherited_handles);
    if (!inherited_handles.empty()) {
        if (!handle_list.build()) return os_error("cannot start " + program_text(request), GetLastError());
        startup.StartupInfo.cb = sizeof startup;
        startup.lpAttributeList = handle_list.attributes();
        flags |= EXTENDED_STARTUPINFO_PRESENT;
    }

    PROCESS_INFORMATION info{};
    // Without any standard handle to pass, nothing is inherited at all.
    const BOOL inherit = inherited_handles.empty() ? FALSE : TRUE;
    // The program by a path past MAX_PATH only in the long form: a shorter
    // one as given, so the child's own idea of its path looks as usual.
    const std::wstring program = request.program.native().size() < MAX_PATH ? request.program.native()
                                                                            : long_path(request.program);
    if (!CreateProcessW(program.c_str(), line->data(), nullptr, nullptr, inherit, flags, environment->data(), nullptr,
                        &startup.StartupInfo, &info)) {
        const DWORD code = GetLastError();
        if (failure) *failure = code;
        return os_error("cannot start " + program_text(request), code);
    }
    Child child;
    child.process.reset(info.hProcess);
    child.thread.reset(info.hThread);
    child.pid = info.dwProcessId;
    return child;
}

}  // namespace platform::windows
