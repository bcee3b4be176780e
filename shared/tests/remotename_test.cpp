/*
 * Runs a table of names through IsSafeRemoteName and expects those to fail that are empty, a dot
 * or two dots, or that hold a slash, a backslash or a NUL; a failing row prints its name.
 */
#include <string>

#include <gtest/gtest.h>

#include "shared/remotename.h"

TEST(RemoteName, OnlyOneHarmlessComponentPasses) {
    const struct {
        std::string name;
        bool safe;
    } cases[] = {
        {"readme.txt", true},
        {" blank first", true},
        {"-leading-dash", true},
        {"\xc3\xa4rger \xe6\x97\xa5\xe6\x9c\xac.txt", true},
        {"...", true},
        {"..x", true},
        {"line\r\nbreak", true}, // no separator: it stays one name
        {"", false},
        {".", false},
        {"..", false},
        {"../x", false},
        {"..\\x", false},
        {"/etc/x", false},
        {"a/", false},
        {"dir\\file", false},
        {std::string("a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsSafeRemoteName(c.name), c.safe) << c.name;
}
