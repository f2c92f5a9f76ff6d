#include "support/scratch_dir.hpp"

#include <exception>
#include <random>
#include <system_error>

#include <fmt/format.h>

#include "platform/system_text.hpp"
#include "support/case_failure.hpp"
#include "support/case_journal.hpp"
#include "support/owned_resources.hpp"

namespace fs = std::filesystem;

namespace test_support {

namespace {

constexpr int kAttempts = 100;

// Cases run on several threads and in several processes at once; a random
// name per attempt keeps them apart, and create_directory refusing an
// existing name makes each directory ours alone.
std::string random_name() {
    thread_local std::mt19937_64 generator{std::random_device{}()};
    return fmt::format("vesk-handoff-{:016x}", generator());
}

// The system's temporary directory. It comes from the variables below
// (whichever the platform reads first), so a failure shows them all.
fs::path temporary_directory() {
    std::error_code error;
    fs::path base = fs::temp_directory_path(error);
    if (!error) return base;
    std::string variables;
    for (const char* name : {"TMPDIR", "TMP", "TEMP", "TEMPDIR"})
        if (const auto value = platform::get_env(name)) variables += fmt::format(" {}={}", name, *value);
    fail("cannot make a scratch directory: the temporary directory is not usable ({}):{}", error.message(),
         variables.empty() ? " no TMPDIR, TMP or TEMP set" : variables);
}

}  // namespace

ScratchDir::ScratchDir() : unwinding_at_start_(std::uncaught_exceptions()) {
    const fs::path base = temporary_directory();
    std::error_code error;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        const fs::path candidate = base / random_name();
        if (owned::make_scratch_dir(candidate, error)) {
            path_ = candidate;
            if (CaseJournal* journal = CaseJournal::current()) journal->add_scratch_dir(path_);
            return;
        }
        if (error) fail("cannot make a scratch directory {}: {}", platform::path_to_utf8(candidate), error.message());
    }
    fail("cannot make a scratch directory under {}: every name tried already exists", platform::path_to_utf8(base));
}

ScratchDir::~ScratchDir() { remove(); }

ScratchDir::ScratchDir(ScratchDir&& other) noexcept
    : path_(std::move(other.path_)), unwinding_at_start_(std::uncaught_exceptions()) {
    other.path_.clear();
}

ScratchDir& ScratchDir::operator=(ScratchDir&& other) noexcept {
    if (this != &other) {
        remove();
        path_ = std::move(other.path_);
        unwinding_at_start_ = std::uncaught_exceptions();
        other.path_.clear();
    }
    return *this;
}

void ScratchDir::remove() noexcept {
    if (path_.empty()) return;
    bool keep = false;
    if (CaseJournal* journal = CaseJournal::current()) {
        // Going away while an exception unwinds the case: the case is failing.
        if (std::uncaught_exceptions() > unwinding_at_start_) note_case_failure();
        keep = journal->keep_instead_of_removing(path_);
    }
    if (!keep) {
        std::error_code ignored;  // a directory that will not go away must not fail the case
        fs::remove_all(path_, ignored);
    }
    owned::remove_scratch_dir(path_);
    path_.clear();
}

}  // namespace test_support
