#pragma once

// Faults put into the stand-in's system calls by strace: a count of the file
// system calls one run of an operation makes, and the words that make the
// N-th of them kill the process or fail.
//
// strace keeps the counter of `when=N` per system call and per traced
// process, so a call site is named by its system call and its occurrence
// among that process's calls of it: "openat#7" is the 7th openat, whatever
// file the six before opened. Only the process that runs the operation is
// traced when a fault goes in; the processes it starts are operations of
// their own.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace store_checks {

enum class Fault { kill, enospc, eio, emfile };
inline constexpr Fault kFaults[] = {Fault::kill, Fault::enospc, Fault::eio, Fault::emfile};
std::string_view fault_name(Fault fault);  // KILL, ENOSPC, EIO, EMFILE
std::optional<Fault> fault_named(std::string_view name);

// One system call of the traced process.
struct CallSite {
    std::string syscall;
    int occurrence = 0;  // 1 for the first call of `syscall`
    std::string line;    // as strace showed it in the counting run, cut short

    std::string name() const;  // "openat#7"
};
// "openat#7" read back; none when it is not of that form.
std::optional<CallSite> call_site_named(std::string_view name);

// strace's words for a counting run of one process, writing to `trace`; file
// descriptors are shown with their paths.
std::vector<std::string> counting_words(const std::filesystem::path& trace);
// strace's words that put `fault` into `site`, tracing only that system call
// into `trace`.
std::vector<std::string> injecting_words(const std::filesystem::path& trace, const CallSite& site, Fault fault);

// The calls of the first process in a counting trace that touch a file under
// one of `folders` (by path, or by a descriptor strace shows with its path),
// or write to standard output, in order.
std::vector<CallSite> store_calls(std::string_view trace, const std::vector<std::filesystem::path>& folders);

// Whether the call writes to standard output: the operation's answer (SENT:,
// STOPPED:, an EVENT line).
bool writes_the_answer(const CallSite& site);

// Whether the fault went in: strace marks an injected error, and a process
// it killed.
bool fault_went_in(std::string_view trace, Fault fault);

}  // namespace store_checks
