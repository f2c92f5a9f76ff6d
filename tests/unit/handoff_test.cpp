/*
 * Pins three rules of the handoff code: when two paths are equal by their components, when two
 * paths name one file, and which install path a plugin manifest yields. Path equality runs from
 * tables of spellings, while the same-file tests add real files and links in a scratch directory,
 * where text alone cannot give the answer. The manifest tests parse JSON and pass its root to the
 * extractor, whose result points into the parsed document, so that document has to stay alive
 * while the result is used.
 */
#include <fstream>

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#endif

#include "handoff/handoff.hpp"
#include "json/json.hpp"
#include "support/scratch_dir.hpp"

using namespace test_support;

namespace {

namespace fs = std::filesystem;

struct PathPair {
    const char* a;
    const char* b;
    bool equal;
};

TEST(PathsEqual, ComparesByComponents) {
    // The "/a/../b" row must differ from "/b" because "a" may be a link: its parent is then some
    // other directory, and dropping "a/.." as text would name a different file.
    const PathPair pairs[] = {
        {"/a/b", "/a/b", true},
        {"/a/./b", "/a/b", true},  // "." after the start does not count
        {"/a/b/.", "/a/b", true},
        {"a/.", "a", true},
        {"./a", "a", false},  // ... but a leading "." does
        {"./a", "./a", true},
        {"././a", "./a", true},
        {"/a//b", "/a/b", true},  // repeated separators
        {"/a/b/", "/a/b", true},  // trailing separator
        {"/a/b//", "/a/b", true},
        {"/a/../b", "/b", false},  // ".." is kept, not resolved
        {"/a/../b", "/a/../b", true},
        {"/a/B", "/a/b", false},  // exact comparison: case matters
        {"/a", "a", false},       // root counts
        {"", "", true},
        {"/", "//", true},
        {".", "", false},
        {"/some/path/vesk.exe", "/some/path/vesk.exe", true},
    };
    for (const auto& pair : pairs) {
        EXPECT_EQ(handoff::paths_equal(pair.a, pair.b), pair.equal)
            << "paths_equal(\"" << pair.a << "\", \"" << pair.b << "\")";
        // The swapped call catches a comparison that stops at the end of its first argument, which
        // could pass a row such as "." against "" in one order only.
        EXPECT_EQ(handoff::paths_equal(pair.b, pair.a), pair.equal)
            << "paths_equal(\"" << pair.b << "\", \"" << pair.a << "\")";
    }
}

#ifdef _WIN32
TEST(PathsEqual, WindowsSeparatorsAndDriveLetters) {
    // Case is ignored for the drive letter alone: "c:" matches "C:", yet "B" and "b" still differ.
    // "C:a" is relative to the current directory of drive C, so it is not "C:\a".
    const PathPair pairs[] = {
        {R"(C:\a\b)", "C:/a/b", true}, {R"(c:\a)", R"(C:\a)", true}, {R"(C:\a\B)", R"(C:\a\b)", false},
        {R"(C:\a)", R"(D:\a)", false}, {R"(C:a)", R"(C:\a)", false},
    };
    for (const auto& pair : pairs)
        EXPECT_EQ(handoff::paths_equal(pair.a, pair.b), pair.equal)
            << "paths_equal(\"" << pair.a << "\", \"" << pair.b << "\")";
}
#endif

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before the caller goes on to compare it.
void write_file(const fs::path& path, const char* text) { std::ofstream(path) << text; }

TEST(IsSameFile, EqualPathsNeedNoFileSystem) {
    EXPECT_TRUE(handoff::is_same_file("/nonexistent/x/vesk", "/nonexistent/x/vesk"));
    // Neither spelling exists on disk, so a true result can only come from comparing the
    // components.
    EXPECT_TRUE(handoff::is_same_file("/nonexistent/x/./vesk", "/nonexistent//x/vesk/"));
    // Unequal paths with no file behind them must give false; std::filesystem::equivalent would
    // report an error here.
    EXPECT_FALSE(handoff::is_same_file("/nonexistent/a/vesk", "/nonexistent/b/vesk"));
}

TEST(IsSameFile, ResolvesRealFiles) {
    const ScratchDir dir;
    const auto first = dir.path() / "first";
    const auto second = dir.path() / "second";
    write_file(first, "one");
    write_file(second, "two");

    EXPECT_FALSE(handoff::is_same_file(first, second));
    // One existing side is not enough, and the missing side is tried in both positions.
    EXPECT_FALSE(handoff::is_same_file(first, dir.path() / "missing"));
    EXPECT_FALSE(handoff::is_same_file(dir.path() / "missing", first));
#ifdef _WIN32
    // Win32 removes ".." from a path as text before the file system sees it, so
    // the missing directory is never looked up and the file is found.
    EXPECT_TRUE(handoff::is_same_file(first, dir.path() / "sub" / ".." / "first"));
#else
    EXPECT_FALSE(handoff::is_same_file(first, dir.path() / "sub" / ".." / "first"))
        << "a \"..\" through a missing directory cannot be resolved";
#endif
    // With "sub" in place, "sub/.." leads back to the scratch directory. The component comparison
    // keeps ".." and so finds these paths unequal, which means the true result below has to come
    // from the file system.
    fs::create_directory(dir.path() / "sub");
    EXPECT_TRUE(handoff::is_same_file(first, dir.path() / "sub" / ".." / "first"));
}

TEST(IsSameFile, FollowsLinks) {
    const ScratchDir dir;
    // The link gets another file name than its target, so equal text cannot make the checks pass.
    const auto target = dir.path() / "vesk";
    const auto link = dir.path() / "link-to-vesk";
    write_file(target, "binary");
#ifdef _WIN32
    // MinGW's std::filesystem::create_symlink always fails, and wine's
    // CreateSymbolicLinkW reports success without making a link; only a link
    // that is really there is worth testing.
    const bool made = CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE) &&
                      GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES &&
                      (GetFileAttributesW(link.c_str()) & FILE_ATTRIBUTE_REPARSE_POINT);
    if (!made) GTEST_SKIP() << "cannot make a symbolic link here";
#else
    // The error_code overload turns a refused link into a skipped test instead of an exception.
    std::error_code ec;
    fs::create_symlink(target, link, ec);
    if (ec) GTEST_SKIP() << "cannot make a symbolic link here: " << ec.message();
#endif
    EXPECT_TRUE(handoff::is_same_file(link, target));
    EXPECT_TRUE(handoff::is_same_file(target, link));
}

struct ManifestCase {
    const char* what;
    const char* text;
    // An empty optional means no usable string was found, which differs from "": a manifest that
    // holds an empty installPath yields that empty string.
    std::optional<std::string_view> expected;
};

TEST(ExtractInstallPath, ReadsOnlyTheFirstZelRecord) {
    const ManifestCase cases[] = {
        {"valid", R"({"version":2,"plugins":{"zel@quenta":[{"installPath":"/path/to/zel","version":"1.8.5"}]}})",
         "/path/to/zel"},
        {"other plugin id", R"({"version":2,"plugins":{"other@mp":[{"installPath":"/x"}]}})", std::nullopt},
        {"object instead of array", R"({"plugins":{"zel@quenta":{"installPath":"/x"}}})", std::nullopt},
        {"empty array", R"({"plugins":{"zel@quenta":[]}})", std::nullopt},
        {"first record without installPath", R"({"plugins":{"zel@quenta":[{"version":"1"}]}})", std::nullopt},
        {"number installPath", R"({"plugins":{"zel@quenta":[{"installPath":7}]}})", std::nullopt},
        {"top-level array", R"([{"plugins":{"zel@quenta":[{"installPath":"/x"}]}}])", std::nullopt},
        {"plugins not an object", R"({"plugins":["zel@quenta"]})", std::nullopt},
        {"second record ignored", R"({"plugins":{"zel@quenta":[{"version":"1"},{"installPath":"/x"}]}})", std::nullopt},
        {"empty string kept", R"({"plugins":{"zel@quenta":[{"installPath":""}]}})", ""},
        {"key case matters", R"({"plugins":{"zel@quenta":[{"installpath":"/x"}]}})", std::nullopt},
    };
    for (const auto& c : cases) {
        // Every row must be valid JSON, so that an empty result comes from the extractor's own
        // checks and not from a failed parse. The document is a named local because the returned
        // view points into it.
        const auto manifest = json::Document::parse(c.text);
        ASSERT_TRUE(manifest) << c.what;
        EXPECT_EQ(handoff::extract_install_path(manifest->root()), c.expected) << c.what;
    }
}

TEST(ExtractInstallPath, ViewsTheManifestsOwnString) {
    const auto manifest = json::Document::parse(R"({"plugins":{"zel@quenta":[{"installPath":"/p"}]}})");
    ASSERT_TRUE(manifest);
    const auto view = handoff::extract_install_path(manifest->root());
    ASSERT_TRUE(view.has_value());
    const auto stored =
        manifest->root().member("plugins")->member("zel@quenta")->element(0)->member("installPath")->as_string();
    // Comparing the text would also pass for a copy, so the addresses of the characters are
    // compared.
    EXPECT_EQ(view->data(), stored->data()) << "the result must not be a copy";
}

}  // namespace
