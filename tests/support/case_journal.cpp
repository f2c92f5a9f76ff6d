#include "support/case_journal.hpp"

#include <fmt/format.h>

#include "platform/system_text.hpp"
#include "support/case_failure.hpp"
#include "support/scratch_tree.hpp"
#include "support/text.hpp"

namespace test_support {

namespace {

thread_local CaseJournal* t_current = nullptr;

}  // namespace

void note_case_failure() noexcept {
    if (CaseJournal* journal = CaseJournal::current()) {
        try {
            journal->note_failure();
        } catch (...) {
            // The report loses its tree; the failure itself must still be thrown.
        }
    }
}

CaseJournal::CaseJournal(bool keep_failed) : previous_(t_current), keep_failed_(keep_failed) { t_current = this; }

// Puts back the journal that was current before, so nested journals must end in reverse order of
// construction and on the same thread.
CaseJournal::~CaseJournal() { t_current = previous_; }

CaseJournal* CaseJournal::current() { return t_current; }

void CaseJournal::record_launch(LaunchRecord launch) { launches_.push_back(std::move(launch)); }

void CaseJournal::add_scratch_dir(const std::filesystem::path& dir) {
    dirs_.push_back(Dir{dir, std::nullopt, false, false});
}

bool CaseJournal::keep_instead_of_removing(const std::filesystem::path& dir) {
    for (Dir& owned : dirs_) {
        // Skipping gone entries lets a path registered again after its removal match the newer
        // entry.
        if (owned.gone || owned.path != dir) continue;
        owned.gone = true;
        owned.kept = failed_ && keep_failed_;
        return owned.kept;
    }
    return false;
}

void CaseJournal::note_failure() {
    if (failed_) return;
    failed_ = true;
    // A directory already gone gets no tree, so report leaves it out.
    for (Dir& owned : dirs_)
        if (!owned.gone) owned.tree = describe_tree(owned.path);
}

std::optional<std::filesystem::path> CaseJournal::kept_home() const {
    for (const Dir& owned : dirs_)
        if (owned.kept) return owned.path;
    return std::nullopt;
}

std::string CaseJournal::report() const {
    std::string out;
    if (launches_.empty()) {
        out += "The case launched nothing.\n";
    } else {
        out += fmt::format("Launches of this case, in order ({}); each first line replays it:\n", launches_.size());
        // substr(4) drops the first line's four-space prefix, because the label "[1] " takes up
        // that width.
        for (std::size_t i = 0; i < launches_.size(); ++i)
            out += fmt::format("[{}] ", i + 1) + prefix_lines(describe_launch(launches_[i]), "    ").substr(4);
    }
    bool any_tree = false;
    for (const Dir& owned : dirs_) {
        if (!owned.tree) continue;
        if (!any_tree) out += "\nScratch directories of this case when it failed:\n";
        any_tree = true;
        out += platform::path_to_utf8(owned.path) + "\n" + *owned.tree;
    }
    bool any_kept = false;
    for (const Dir& owned : dirs_) {
        if (!owned.kept) continue;
        if (!any_kept) out += "\nKept in place for inspection (VESK_SUITE_KEEP_FAILED=1):\n";
        any_kept = true;
        out += "  " + platform::path_to_utf8(owned.path) + "\n";
    }
    return out;
}

}  // namespace test_support
