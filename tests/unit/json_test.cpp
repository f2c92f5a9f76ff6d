// The JSON facade: what parse refuses, and the exact text the writer gives.

#include <string>

#include <gtest/gtest.h>

#include "json/json.hpp"
#include "json/writer.hpp"

namespace {

TEST(JsonParse, RefusesWhatIsNotJsonOrPastALimit) {
    // The limits are 64 bytes and 4 levels. In the first row the object, array, object and array
    // make exactly 4 levels and pass; the second row adds a fifth. The 60 brackets stay under 64
    // bytes, so only depth can refuse them, while the 70 letters plus two quotes make 72 bytes
    // without nesting.
    const json::Limits small{64, 4};
    const struct {
        std::string text;
        const char* problem;  // empty: parses
    } cases[] = {
        {R"({"a":[1,{"b":[]}]})", ""},
        {R"({"a":[1,{"b":[[]]}]})", "it nests deeper than 4 levels"},
        {R"({"a":"[[[[[[[[\"]]]"})", ""},  // brackets inside a string do not nest
        {std::string(30, '[') + std::string(30, ']'), "it nests deeper than 4 levels"},
        {R"(")" + std::string(70, 'x') + R"(")", "it is larger than 64 bytes"},
        {"NOT JSON", "it is not valid JSON"},
        {"\"\xff\"", "it is not valid JSON"},
        {"", "it is not valid JSON"},
    };
    for (const auto& c : cases) {
        // A fresh string for each row shows that a successful parse leaves it empty.
        std::string problem;
        const auto document = json::Document::parse(c.text, small, &problem);
        EXPECT_EQ(document.has_value(), *c.problem == '\0') << c.text;
        EXPECT_EQ(problem, c.problem) << c.text;
    }
}

TEST(JsonParse, ReadsMembersInOrderAndViewsStrings) {
    const auto document = json::Document::parse(R"({"z":1,"a":"x","m":[true,null,18446744073709551615]})");
    ASSERT_TRUE(document);
    const auto members = document->root().members();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].first, "z");
    EXPECT_EQ(members[2].second.compact_text(), "[true,null,18446744073709551615]");
    EXPECT_EQ(document->root().member("a")->as_string(), "x");
    // This is 2^64 - 1, the largest 64-bit unsigned value; going through a double would round it
    // to 2^64.
    EXPECT_EQ(document->root().member("m")->element(2)->as_unsigned(), 18446744073709551615u);
    // Index 3 is one past the last of three elements. This and the two type mismatches below give
    // an empty result.
    EXPECT_FALSE(document->root().member("m")->element(3));
    EXPECT_FALSE(document->root().member("z")->as_string());
    EXPECT_FALSE(document->root().member("a")->member("a"));
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
    // The byte \xff is not valid UTF-8 and comes out as U+FFFD, the bytes EF BF BD. Its literal is
    // split before "b", which would otherwise be read as another hex digit.
    json::Writer out;
    // clang-format off: one key and its value per line
    out.begin_object()
        .key("text").string("quote \" backslash \\ tab \t nl \n bell \x07 del \x7f é")
        .key("bad").string("a\xff" "b")
        .key("list").begin_array().number(0).boolean(true).raw(R"({"k":[]})").begin_object().end_object().end_array()
        .end_object();
    // clang-format on
    EXPECT_EQ(out.text(), "{\"text\":\"quote \\\" backslash \\\\ tab \\t nl \\n bell \\u0007 del \x7f é\","
                          "\"bad\":\"a\xEF\xBF\xBD"
                          "b\",\"list\":[0,true,{\"k\":[]},{}]}");
    EXPECT_EQ(json::quoted("a\"b"), R"("a\"b")");
}

}  // namespace
