// The grammar's fuzz target, run as a unit test over its committed seeds and
// over words no UTF-8 decoder accepts, in every build: libFuzzer exists for
// Clang on Linux only, while the value parser has a half of its own on
// Windows (paths are UTF-16 there). A broken property aborts, and an
// exception out of parse_cli_from ends the program: either fails this test
// program as a whole, which is the point.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

void run_target(const std::string& input) {
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(input.data()), input.size());
}

// Words joined by NUL, as the target splits its input.
std::string input_of(const std::vector<std::string>& words) {
    std::string input;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) input += '\0';
        input += words[i];
    }
    return input;
}

TEST(GrammarFuzzReplay, EveryCommittedSeedKeepsTheTargetsProperties) {
    const std::filesystem::path corpus = VESK_GRAMMAR_CORPUS;
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        std::ifstream file(entry.path(), std::ios::binary);
        ASSERT_TRUE(file) << entry.path();
        SCOPED_TRACE(entry.path().filename().string());
        run_target(std::string(std::istreambuf_iterator<char>(file), {}));
        ++seeds;
    }
    EXPECT_GT(seeds, 100u) << "the seed corpus was not found whole at " << corpus;
}

TEST(GrammarFuzzReplay, WordsThatAreNoUtf8InEverySlotOfEveryValueType) {
    // Bytes that are no UTF-8: a stray continuation, an overlong NUL, a
    // surrogate, a code point past U+10FFFF, a cut sequence, a lead byte
    // that no sequence has.
    const std::vector<std::string> bad = {"\x80", "\xc0\x80", "\xed\xa0\x80", "\xf4\x90\x80\x80", "a\xe2\x82", "\xff"};
    for (const std::string& word : bad) {
        const std::vector<std::vector<std::string>> vectors = {
            {"setup", word},
            {"send", "b2", "--reply-to", word},
            {"send", "b2", word, "--reply-to=" + word},
            {"live", "signoff", "a1", "-m" + word},
            {"live", "signoff", "a1", "-m=" + word},
            {"new-alarm", "a1", "10m", "--message-file", word},
            {"new-alarm", "a1", "10m", "--message-file=" + word},
            {"new-alarm", "a1", "10m", "note", word},
            {"poll", "a1", "--timeout", word},
            {"_psyche-wrapper", "a1", word, "3", "s1"},
            {word},
            {"--" + word},
            {"-h=" + word},
        };
        for (const auto& words : vectors) run_target(input_of(words));
    }
}

}  // namespace
