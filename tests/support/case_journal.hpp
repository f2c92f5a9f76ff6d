#pragma once

// What one running case did, kept so that its failure report can show it: each
// launch in order, and each scratch directory it owned as it stood when the
// case failed. A passing case's journal is thrown away unread.
//
// A case runs on one thread; its journal is that thread's current journal
// while it lives, so cases running at once on other threads keep their own.
// Code outside a case (unit tests, say) has no journal and records nothing.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "support/launch_record.hpp"

namespace test_support {

class CaseJournal {
public:
    // With `keep_failed`, the scratch directories of a failed case are left in
    // place for the person looking into the failure.
    explicit CaseJournal(bool keep_failed);
    ~CaseJournal();
    CaseJournal(const CaseJournal&) = delete;
    CaseJournal& operator=(const CaseJournal&) = delete;

    // This thread's running case, or none.
    static CaseJournal* current();

    void record_launch(LaunchRecord launch);
    void add_scratch_dir(const std::filesystem::path& dir);
    // Called when a scratch directory of the case is about to be removed.
    // True when it must stay (the case failed and failed ones are kept).
    bool keep_instead_of_removing(const std::filesystem::path& dir);

    // The case has failed: its directories are described now, at the moment of
    // failure, before anything is stopped or removed. Later calls change nothing.
    void note_failure();
    bool failed() const { return failed_; }
    // The first of the case's scratch directories left in place (its home),
    // once the case failed and failed ones are kept; none otherwise.
    std::optional<std::filesystem::path> kept_home() const;

    // The launches, each as a replay line and its outcome, then the scratch
    // directories as they were at the failure, and which of them were kept.
    std::string report() const;

private:
    struct Dir {
        std::filesystem::path path;
        std::optional<std::string> tree;  // as it stood at the failure
        bool gone = false;                // removed, or kept and no longer ours
        bool kept = false;
    };

    CaseJournal* previous_;
    bool keep_failed_;
    bool failed_ = false;
    std::vector<LaunchRecord> launches_;
    std::vector<Dir> dirs_;
};

}  // namespace test_support
