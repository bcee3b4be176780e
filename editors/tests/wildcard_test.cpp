// The extension patterns: one table of pattern, text and answer, the
// validity test, and a pattern that would take exponential time if
// answers were not remembered.
#include <gtest/gtest.h>

#include <string>

#include "editors/text/wildcard.h"

using namespace editors;

// Runs MatchWildcard and IsValidWildcard over fixed inputs and compares each answer with a stated
// one. The tests share no state, so a new case is one more row in the right table. The rows also
// pin comparison without regard to case, and the byte 0x1A, which fits "tar" but not "tar.gz".
TEST(Wildcard, MatchTable) {
    struct Case {
        const char* pattern;
        const char* text;
        bool match;
    };
    const Case cases[] = {
        {"htm*", "htm", true},      {"htm*", "html", true},     {"htm*", "ht", false},
        {"h?m", "htm", true},       {"h?m", "hm", false},       {"?", "", false},
        {"!bak", "txt", true},      {"!bak", "", true},         {"!bak", "bak", false},
        {"!bak", "BAK", false},     {"[ch]pp", "cpp", true},    {"[ch]pp", "hpp", true},
        {"[ch]pp", "xpp", false},   {"[!c]pp", "hpp", true},    {"[!c]pp", "cpp", false},
        {"[a-c]", "B", true},       {"[a-c]", "d", false},      {"[A-C]x", "bX", true},
        {"[]", "a", false},         {"[]", "", false},          {"hpp.hxx", "hpp.hxx", true},
        {"hpp.hxx", "hpp", false},  {"hpp.hxx", "hxx", false},  {"XML", "xml", true},
        {"`*", "*", true},          {"`*", "a", false},         {"a`?", "a?", true},
        {"[`]]", "]", true},        {"[[-`]]", "\\", true},      {"*", "", true},
        {"*.*", "tar.gz", true},    {"*.*", "tar", false},      {"\x1A.gz", "tar.gz", true},
        {"\x1A", "tar.gz", false},  {"\x1A", "tar", true},      {"t\x1A", "t", true},
        {"", "", true},             {"", "c", false},           {"c", "", false},
        {"*c", "abc", true},        {"a*b*c", "axxbyyc", true}, {"a*b*c", "axxcyyb", false},
    };
    // EXPECT_EQ does not end the loop, so one run reports each failing row, and the streamed text
    // tells which row it was.
    for (const Case& c : cases)
        EXPECT_EQ(MatchWildcard(c.pattern, c.text), c.match) << "'" << c.pattern << "' on '" << c.text << "'";
    // A null pointer is not an empty string: two empty strings match, but null on either side
    // gives false.
    EXPECT_FALSE(MatchWildcard(nullptr, "a"));
    EXPECT_FALSE(MatchWildcard("a", nullptr));
}

TEST(Wildcard, ValidityTable) {
    struct Case {
        const char* pattern;
        bool valid;
    };
    // In "[a-`]" the backquote takes the bracket as a plain character, so the set is never closed.
    // "[]" is closed and therefore valid, although it matches neither "a" nor "" in the table
    // above.
    const Case cases[] = {
        {"", true},      {"[]", true},     {"cpp", true},  {"[a-z]x", true}, {"`[", true},   {"!a", true},
        {"[abc", false}, {"x`", false},    {"!", false},   {"a!", false},    {"[a-]", false}, {"[a-", false},
        {"[`", false},   {"[a-`]", false}, {"[!", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidWildcard(c.pattern), c.valid) << "'" << c.pattern << "'";
    EXPECT_FALSE(IsValidWildcard(nullptr));
}

TEST(Wildcard, ManyStarsOnALongTextAnswerQuickly) {
    // A pattern from the registry is outside input.
    const std::string pattern = std::string(60, '*').insert(0, "a").append("b");
    // Without a b in the text, a matcher that retries must rule out each way of sharing the bytes
    // among the stars before it can answer false.
    std::string text(250, 'a');
    EXPECT_FALSE(MatchWildcard((std::string(30, '*') + "a*a*a*a*a*a*a*a*a*a*b").c_str(), text.c_str()));
    EXPECT_FALSE(MatchWildcard(pattern.c_str(), text.c_str()));
    // Now the same pattern fits: its a takes the first byte, its b the last, and the 60 stars
    // share the 248 between.
    text.back() = 'b';
    EXPECT_TRUE(MatchWildcard(pattern.c_str(), text.c_str()));
}
