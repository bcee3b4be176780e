// Name patterns: the glob matcher's rules and flags (table), the pattern
// list in both modes, and the include/exclude decision of a job filter.
#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "ftpengine/namepattern.h"

namespace {

struct MatchCase {
    const char* pattern;
    const char* name;
    int flags;
    int expected;
};

TEST(NamePattern, MatchPatternFollowsTheGlobRules) {
    const MatchCase cases[] = {
        {"*.txt", "a.txt", 0, 0},
        {"*.txt", "a.TXT", 0, 1},
        {"*", "", 0, 0},
        {"?", "", 0, 1},
        {"a?c", "abc", 0, 0},
        {"a?c", "ac", 0, 1},
        {"[!a]*", "abc", 0, 1},
        {"[!a]*", "bcd", 0, 0},
        {"[^a]*", "bcd", 0, 0},
        {"[a-c]x", "bx", 0, 0},
        {"[a-c]x", "dx", 0, 1},
        {"[]]", "]", 0, 0},       // "]" first is a member
        {"[!]]", "a", 0, 0},      // ... also after the negation mark
        {"[!]]", "]", 0, 1},
        {"[a-]", "-", 0, 0},      // "-" at the end is a member
        {"[z-a]", "m", 0, 1},     // a reversed range holds nothing
        {"[abc", "[abc", 0, 0},   // unterminated: a literal "["
        {"[abc", "a", 0, 1},
        {"\\*", "*", 0, 0},
        {"\\*", "*", kMatchNoEscape, 1},
        {"\\*", "\\x", kMatchNoEscape, 0},
        {"a\\", "a\\", 0, 0},     // a trailing backslash is itself
        {"[\\]]", "]", 0, 0},
        {"a*", "a/b", kMatchPathName, 1},
        {"a*", "a/b", 0, 0},
        {"a?b", "a/b", kMatchPathName, 1},
        {"a[/]b", "a/b", kMatchPathName, 1},
        {"a/*", "a/b", kMatchPathName, 0},
        {"*/*", "a/b", kMatchPathName, 0},
        {"*", ".profile", kMatchPeriod, 1},
        {"?profile", ".profile", kMatchPeriod, 1},
        {".*", ".profile", kMatchPeriod, 0},
        {"*", ".profile", 0, 0},
        {"a/*", "a/.b", kMatchPathName | kMatchPeriod, 1},
        {"a/*", "a/.b", kMatchPeriod, 0}, // without path names only the very first "." counts
        {"*a*b*", "xxaxxbxx", 0, 0},
        {"*a*b", "xxaxxbxxc", 0, 1},
        {"caf\xc3\xa9*", "caf\xc3\xa9s", 0, 0},
        {"[\xc3]*", "\xc3\xa9", 0, 0},    // bytes, not characters
        {"*", "a", 7, 0},
    };
    for (const MatchCase& c : cases)
        EXPECT_EQ(MatchPattern(c.pattern, c.name, c.flags), c.expected)
            << "pattern \"" << c.pattern << "\" name \"" << c.name << "\" flags " << c.flags;
}

TEST(NamePattern, UnknownFlagsAreRefused) {
    for (int flags : {8, 9, 1000, -1}) {
        errno = 0;
        EXPECT_EQ(MatchPattern("*", "a", flags), -1) << flags;
        EXPECT_EQ(errno, EINVAL) << flags;
    }
}

TEST(NamePattern, ManyStarsStayFast) {
    // A hostile pattern that would take exponential time with naive
    // backtracking finishes at once and answers correctly.
    const std::string pattern = std::string(40, '*') + "a*a*a*a*a*a*a*a*a*a*a*b";
    const std::string name(4000, 'a');
    EXPECT_EQ(MatchPattern(pattern.c_str(), name.c_str(), 0), 1);
    EXPECT_EQ(MatchPattern(pattern.c_str(), (name + "b").c_str(), 0), 0);
}

TEST(NamePattern, HelperTexts) {
    EXPECT_TRUE(HasWildcards("a*"));
    EXPECT_TRUE(HasWildcards("a]"));
    EXPECT_FALSE(HasWildcards(".txt"));
    EXPECT_TRUE(EndsWithText("file.log", ".log"));
    EXPECT_TRUE(EndsWithText("file.log", ""));
    EXPECT_FALSE(EndsWithText("log", "a.log"));
}

TEST(NamePattern, AnyPatternInBothModes) {
    const char* const list[] = {".txt", "*.log", "exact", nullptr};
    EXPECT_TRUE(MatchesAnyPattern(list, "a.txt", true));
    EXPECT_FALSE(MatchesAnyPattern(list, "a.txt", false));
    EXPECT_TRUE(MatchesAnyPattern(list, ".txt", false));
    EXPECT_TRUE(MatchesAnyPattern(list, "x.log", false));
    EXPECT_TRUE(MatchesAnyPattern(list, "exact", false));
    EXPECT_TRUE(MatchesAnyPattern(list, "inexact", true));
    EXPECT_FALSE(MatchesAnyPattern(list, "inexact", false));
    const char* const empty[] = {nullptr};
    EXPECT_FALSE(MatchesAnyPattern(empty, "a", true));
}

TEST(NamePattern, NameFilterTestsTheLastComponent) {
    const char* const txt[] = {".txt", nullptr};
    const char* const logs[] = {"*.log", nullptr};
    const char* const fileLog[] = {"file.log", nullptr};
    const char* const empty[] = {nullptr};
    EXPECT_FALSE(PassesNameFilter("dir/sub/file.log", txt, nullptr));
    EXPECT_TRUE(PassesNameFilter("dir/sub/file.log", logs, nullptr));
    EXPECT_FALSE(PassesNameFilter("dir/sub/file.log", nullptr, fileLog));
    EXPECT_TRUE(PassesNameFilter("dir/sub/file.txt", nullptr, fileLog));
    EXPECT_TRUE(PassesNameFilter("dir/sub/file.log", nullptr, nullptr));
    EXPECT_FALSE(PassesNameFilter("dir/sub/file.log", empty, nullptr));
    EXPECT_FALSE(PassesNameFilter("file.log", logs, fileLog)); // excluded although included
    EXPECT_TRUE(PassesNameFilter("file.log", logs, txt));
    // The folder part is never matched: "*.log" must not see "x.log/".
    EXPECT_FALSE(PassesNameFilter("x.log/readme", logs, nullptr));
}

} // namespace
