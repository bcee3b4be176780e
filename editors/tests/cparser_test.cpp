// The C parser: the cases its rules decide, one table of lines and the
// colour of every character; a sample file against its golden ".styled"
// file, with LF and with CR LF line ends; random bytes and long lines.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "editors/text/parsers/cparser.h"
#include "editors/text/parsers/parserhelpers.h"
#include "editors/text/textbuffer.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

using namespace editors;

namespace {

// A line source over a list of lines.
class Lines final : public CTextLineSource {
public:
    explicit Lines(std::vector<std::string> lines) : m_lines(std::move(lines)) {}
    int GetLineLength(int line) const override { return static_cast<int>(m_lines[static_cast<std::size_t>(line)].size()); }
    const char* GetLineText(int line) const override { return m_lines[static_cast<std::size_t>(line)].data(); }
    int Count() const { return static_cast<int>(m_lines.size()); }

private:
    std::vector<std::string> m_lines;
};

char Letter(int color) {
    switch (color) {
    case COLORINDEX_NORMALTEXT: return 'n';
    case COLORINDEX_KEYWORD: return 'k';
    case COLORINDEX_FUNCNAME: return 'f';
    case COLORINDEX_COMMENT: return 'c';
    case COLORINDEX_NUMBER: return 'd';
    case COLORINDEX_OPERATOR: return 'o';
    case COLORINDEX_STRING: return 's';
    case COLORINDEX_PREPROCESSOR: return 'p';
    case COLORINDEX_USER1: return 'u';
    default: return '?';
    }
}

// Parses one line as a view does (one normal block at 0 first, room for
// three blocks a character) and gives each character's colour letter.
std::string Colours(const CTextLineSource& source, int line, win::DWORD& cookie) {
    const int length = source.GetLineLength(line);
    std::vector<TEXTBLOCK> blocks(static_cast<std::size_t>(3 * length + 1));
    blocks[0] = {0, COLORINDEX_NORMALTEXT};
    int count = 1;
    int plainCount = 0;
    const win::DWORD plain = ParseCLine(&source, cookie, line, nullptr, plainCount);
    cookie = ParseCLine(&source, cookie, line, blocks.data(), count);
    EXPECT_EQ(plain, cookie) << "line " << line << ": the cookie differs without blocks";
    EXPECT_EQ(plainCount, 0);
    EXPECT_LE(count, static_cast<int>(blocks.size()));
    std::string letters(static_cast<std::size_t>(length), '?');
    for (int b = 0; b < count; ++b) {
        if (b > 0) {
            EXPECT_GE(blocks[b].m_nCharPos, blocks[b - 1].m_nCharPos) << "line " << line;
        }
        const int end = b + 1 < count ? blocks[b + 1].m_nCharPos : length;
        for (int i = blocks[b].m_nCharPos; i < end && i < length; ++i)
            letters[static_cast<std::size_t>(i)] = Letter(blocks[b].m_nColorIndex);
    }
    return letters;
}

std::string Styled(const CTextLineSource& source, int lines) {
    std::string out;
    win::DWORD cookie = 0;
    for (int line = 0; line < lines; ++line) {
        const std::string letters = Colours(source, line, cookie);
        char head[16];
        std::snprintf(head, sizeof head, "%02X ", cookie);
        out += head + letters + "\n";
    }
    return out;
}

} // namespace

TEST(CParser, TheRulesTable) {
    struct Case {
        std::vector<std::string> lines;
        std::vector<std::string> colours;
        win::DWORD cookie; // after the last line
    };
    const std::vector<Case> cases = {
        // A lone "*" inside a block comment has no block and keeps the state.
        {{"/* start", "*", "end */ x"}, {"cccccccc", "n", "ccccccon"}, 0},
        {{"/*/ a"}, {"ccccc"}, COOKIE_EXT_COMMENT},
        {{"/**/x"}, {"ccccn"}, 0},
        // A string continues onto the next line only after a backslash.
        {{"s = \"abc\\", "def\";"}, {"nooosssss", "sssso"}, 0},
        {{"s = \"abc", "def\";"}, {"nooossss", "nnnss"}, 0},
        {{"#define X 1"}, {"ppppppppppp"}, 0},
        {{"   #if"}, {"oooppp"}, 0},
        {{"x; #"}, {"nooo"}, 0},
        {{"foo (x)"}, {"fffoono"}, 0},
        {{"if (x)"}, {"kkoono"}, 0},
        {{"3.14;"}, {"ddddo"}, 0},
        {{"a.b;"}, {"nono"}, 0},
        {{"0x1F;", "0X1F;", "0x;"}, {"ddddo", "nnnno", "nno"}, 0},
        {{"it's x"}, {"nnonon"}, 0},
        {{"x // c"}, {"nocccc"}, 0},
        {{"x // c\\", "more"}, {"noccccc", "cccc"}, 0},
        // A "." at the end: nothing follows it.
        {{"1."}, {"dd"}, 0},
    };
    for (const Case& c : cases) {
        Lines source(c.lines);
        win::DWORD cookie = 0;
        for (int line = 0; line < source.Count(); ++line) {
            std::string expected = c.colours[static_cast<std::size_t>(line)];
            expected.resize(c.lines[static_cast<std::size_t>(line)].size());
            EXPECT_EQ(Colours(source, line, cookie), expected) << c.lines[static_cast<std::size_t>(line)];
        }
        EXPECT_EQ(cookie, c.cookie) << c.lines.front();
    }
}

TEST(CParser, SampleMatchesItsGoldenFileWithEitherLineEnd) {
    const std::string fixture = hrbl::testing::Fixture("editors/sample.c");
    // HRBL_UPDATE_GOLDEN=1 writes the golden file anew from the LF sample.
    if (std::getenv("HRBL_UPDATE_GOLDEN")) {
        CCrystalTextBuffer buffer;
        ASSERT_TRUE(buffer.LoadFromFile(fixture.c_str()));
        hrbl::testing::WriteFile(fixture + ".styled", Styled(buffer, buffer.GetLineCount() - 1));
    }
    const std::string golden = hrbl::testing::ReadFile(fixture + ".styled");
    ASSERT_FALSE(golden.empty());
    std::string crlf;
    for (char c : hrbl::testing::ReadFile(fixture)) {
        if (c == '\n')
            crlf += '\r';
        crlf += c;
    }
    const std::string copy = ::testing::TempDir() + "sample-crlf.c";
    hrbl::testing::WriteFile(copy, crlf);
    for (const std::string& path : {fixture, copy}) {
        CCrystalTextBuffer buffer;
        ASSERT_TRUE(buffer.LoadFromFile(path.c_str()));
        // The final line end gives an empty last line, which the golden file leaves out.
        EXPECT_EQ(Styled(buffer, buffer.GetLineCount() - 1), golden) << path;
    }
}

TEST(CParser, RandomBytesAndLongLinesStayWithinTheLine) {
    const std::string sample = hrbl::testing::ReadFile(hrbl::testing::Fixture("editors/sample.c"));
    const std::vector<std::uint8_t> good(sample.begin(), sample.end());
    hrbl::testing::ForEachMutation(
        good,
        [&](const hrbl::testing::Mutation& m) {
            std::vector<std::string> lines(1);
            for (std::uint8_t b : m.bytes) {
                if (b == '\n')
                    lines.emplace_back();
                else
                    lines.back().push_back(static_cast<char>(b));
            }
            Lines source(lines);
            win::DWORD cookie = 0;
            for (int line = 0; line < source.Count(); ++line)
                Colours(source, line, cookie);
        },
        100);
    Lines longLines({std::string(1 << 20, 'a'), std::string(200000, '"') + "\\", std::string(300000, '/')});
    win::DWORD cookie = 0;
    for (int line = 0; line < longLines.Count(); ++line)
        Colours(longLines, line, cookie);
    const char* const table[] = {"int", "Begin", nullptr};
    EXPECT_TRUE(LookupKeyword(table, "int", 3));
    EXPECT_FALSE(LookupKeyword(table, "in", 2));
    EXPECT_FALSE(LookupKeyword(table, "BEGIN", 5));
    EXPECT_TRUE(LookupKeywordNoCase(table, "BEGIN", 5));
}
