// The text search over strings, plain files and documents: terms and
// operators, whole words, the block reader's limits, approximate matches
// against tre-agrep, the document code filters and the sheet-cell test.
#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lumen/lumen32.h"
#include "lumen/tests/ensuregui.h"
#include "lumen/tests/sheetdouble.h"
#include "lumen/textsearch.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"
#include "tests/support/mutation.h"

using namespace win;

namespace {

// Writes the bytes unchanged in binary mode, so line ends and zero bytes reach the search as
// given. The stream is a temporary that ends with the statement, which flushes and closes the file
// before the path is returned. A second call with the same name overwrites the first file.
std::string TempFile(const std::string& name, const std::string& bytes) {
    std::string path = ::testing::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Takes the literal as an array, so its length is known and zero bytes inside it survive. Building
// the string from a plain char pointer would stop at the first zero byte. N counts the terminator,
// hence N - 1.
template <std::size_t N>
std::string S(const char (&s)[N]) {
    return std::string(s, N - 1);
}

// The lines of `text` that tre-agrep matches with k errors.
int AgrepCount(const std::string& term, const std::string& text, int k) {
    const std::string path = TempFile("agrep.txt", text);
    // The term stands between single quotes for the shell, so a test term must not hold a single
    // quote. -c prints only the number of matching lines and -i ignores case, which lets "quay"
    // match "QUAY side".
    const std::string command = "tre-agrep -" + std::to_string(k) + " -c -i -e '" + term + "' '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    // -1 stands for a command that could not be started or that printed no number. The caller
    // asserts on it, so a machine without the tool fails the test instead of passing as "no
    // match".
    int count = -1;
    if (pipe) {
        if (std::fscanf(pipe, "%d", &count) != 1)
            count = -1;
        ::pclose(pipe);
    }
    return count;
}

// Points the program's global state at its own context for the length of a test. The operators
// include their quotes and outer blanks, so a search text has to spell them as in harbour "and"
// quay.
struct Searcher {
    Searcher() {
        lumen::State().context = &context;
        lumen::State().searchAndOperator = " \"and\" ";
        lumen::State().searchOrOperator = " \"or\" ";
    }
    // The find buffer is released while the global context pointer is still set. The pointer is
    // cleared afterwards because the context dies with this object.
    ~Searcher() {
        lumen::DestroyFindBuffer();
        lumen::State().context = nullptr;
    }
    // Prepares both the exact and the approximate search for the term, so a test can go on with
    // any of the search calls. It has to run again whenever the term changes.
    void Text(const std::string& text) {
        std::snprintf(context.SearchText, sizeof context.SearchText, "%s", text.c_str());
        EXPECT_EQ(lumen::InitFind(), 1);
        EXPECT_EQ(lumen::InitAFind(), 1);
    }
    // The second argument of IsMatch tells what the first one is: 1 for the text itself, 0 for the
    // path of a file to read.
    int InString(const std::string& text) { return lumen::IsMatch(text.c_str(), 1, nullptr); }
    int InFile(const std::string& bytes) { return lumen::IsMatch(TempFile("plain.txt", bytes).c_str(), 0, nullptr); }
    // Document type and error limit reach IsAMatch through the context, not as arguments, so both
    // are set before the call. Each call sets both again, so nothing carries over from the check
    // before.
    int Content(const std::string& bytes, std::uint16_t type, int errors = 0, const std::string& name = "doc.bin") {
        context.FileType = type;
        context.SearchErrorLimit = errors;
        std::string path = TempFile(name, bytes);
        return lumen::IsAMatch(path.data(), 0);
    }
    ViewerContext context{};
};

TEST(TextSearch, TermsOperatorsAndWholeWords) {
    struct Case {
        const char* search;
        const char* text;
        int wholeWord;
        int found;
    };
    const Case cases[] = {
        {"harbour", "The HARBOUR lights", 0, 1},
        {"harbour \"and\" quay", "harbour and jetty", 0, 0},
        {"harbour \"and\" quay", "the quay of the harbour", 0, 1},
        {"harbour \"or\" quay", "only a quay", 0, 1},
        {"harbour \"or\" quay", "only a jetty", 0, 0},
        // The first occurrence is inside a word, the second one is whole.
        {"cat", "concatenate the cat", 1, 1},
        {"cat", "concatenate", 1, 0},
        {"cat", "concatenate", 0, 1},
    };
    Searcher s;
    for (const Case& c : cases) {
        s.context.WholeWord = c.wholeWord;
        s.Text(c.search);
        EXPECT_EQ(s.InString(c.text), c.found) << c.search << " in " << c.text;
        EXPECT_EQ(s.InFile(std::string(c.text) + "\n"), c.found) << c.search << " in file " << c.text;
    }
    s.context.WholeWord = 0;
    // A text argument is read up to 259 characters.
    s.Text("needle");
    // 250 + 6 = 256 characters fit within the 259. In the next line the term starts at 256, so
    // only "nee" lies within the limit.
    EXPECT_EQ(s.InString(std::string(250, 'x') + "needle"), 1);
    EXPECT_EQ(s.InString(std::string(256, 'x') + "needle"), 0);
    // A file is searched whole, across its blocks.
    EXPECT_EQ(s.InFile(std::string(8190, 'x') + "needle"), 1);
    // The file does hold the term. The 0 comes from the cancel flag, which is already set when the
    // search starts.
    int cancel = 1;
    EXPECT_EQ(lumen::IsMatch(TempFile("c.txt", "needle\n").c_str(), 0, &cancel), 0);
}

TEST(TextSearch, BlockReaderLimits) {
    Searcher s;
    s.Text("needle");
    // More than 1,024 bytes after a block's last line end end the source.
    const std::string runOn = "start\n" + std::string(3000, 'b') + " needle " + std::string(100, 'b');
    EXPECT_EQ(s.Content(runOn, 0), 0);
    // Here 907 bytes follow the line end, which is below the limit, so the term is found though
    // its line is never ended.
    EXPECT_EQ(s.Content("start\n" + std::string(900, 'b') + " needle", 0), 1);
    // A last line without its line end is searched to its end.
    EXPECT_EQ(s.Content("start\nmiddle\nthe needle", 0), 1);
    // No line end in the first 1,024 bytes, or binary bytes: not searched.
    EXPECT_EQ(s.Content(std::string(1100, 'a') + "\nneedle\n", 0), 0);
    EXPECT_EQ(s.Content(S("\x00\x01\x02\x03\xff\xfe\nneedle\n"), 0), 0);
}

TEST(TextSearch, ApproximateMatchesAgreeWithTreAgrep) {
    struct Case {
        const char* term;
        const char* line;
    };
    // One missing letter, as in "harbur", costs one error, and two replaced ones, as in "hxrbxur",
    // cost two. Swapped neighbours, as in "habrour", also count as two. No expected values are
    // listed, since the tool supplies them for each k.
    const Case cases[] = {
        {"harbour", "the harbour wall"},  {"harbour", "the harbur wall"},   {"harbour", "the hxrbxur wall"},
        {"harbour", "the habrour wall"},  {"harbour", "the harrbour wall"}, {"harbour", "the hrb wall"},
        {"lighthouse", "a lihgthouse"},   {"lighthouse", "a lightouse"},    {"lighthouse", "a light house"},
        {"lighthouse", "a lxghtxoxse"},   {"quay", "the key"},              {"quay", "QUAY side"},
    };
    Searcher s;
    for (const Case& c : cases) {
        s.Text(c.term);
        for (int k = 0; k <= 3; ++k) {
            const int expected = AgrepCount(c.term, std::string(c.line) + "\n", k);
            ASSERT_GE(expected, 0) << "tre-agrep";
            // The tool counts lines while the search answers yes or no, so the count is reduced to
            // 1 or 0 before comparing.
            EXPECT_EQ(s.Content(std::string(c.line) + "\n", 0, k), expected > 0 ? 1 : 0)
                << c.term << " in \"" << c.line << "\" with " << k << " errors";
        }
    }
}

// Stores v with its lowest byte first, over four bytes that must already exist in the string.
void Put32(std::string& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<char>(v >> (8 * i));
}

TEST(TextSearch, DocumentCodesAreFilteredAndBlanksKept) {
    Searcher s;
    // Word 6: DC A5, text from 0x18 to 0x1C; the field between 0x13 and
    // 0x15 is not text.
    std::string word(0x200, '\0');
    word[0] = '\xdc';
    word[1] = '\xa5';
    // A hex escape swallows each hex digit that follows it, so the character after one must not be
    // 0-9 or a-f. Without the field the text reads "Intro after", with a single blank, which is
    // what the first search looks for.
    const std::string text = "Intro\x13 HYPERLINK \x14link\x15 after\r";
    // The text is appended right after the 0x200 header bytes, so it runs from 0x200 to 0x200 plus
    // its length.
    Put32(word, 0x18, 0x200);
    Put32(word, 0x1C, static_cast<std::uint32_t>(0x200 + text.size()));
    word += text;
    s.Text("intro after");
    EXPECT_EQ(s.Content(word, 302), 1);
    s.Text("link");
    EXPECT_EQ(s.Content(word, 302), 0);
    // WordPerfect 6: FF "WPC", text offset at 4, version 2 at 10; 0x80 is
    // a blank, F0 ... F0 a code.
    std::string wp(16, '\0');
    wp[0] = '\xff';
    wp[1] = 'W';
    wp[2] = 'P';
    wp[3] = 'C';
    Put32(wp, 4, 16);
    wp[10] = 2;
    wp += S("Hello\x80World\xf0hidden\xf0 two words\n");
    for (const char* term : {"hello world", "two words"}) {
        s.Text(term);
        EXPECT_EQ(s.Content(wp, 303), 1) << term;
    }
    s.Text("hidden");
    EXPECT_EQ(s.Content(wp, 303), 0);
    // Word 97 as Writer saves it (16-bit text) and its fast-saved copy, in
    // which "at the quay " is stored before "Ships arrive ".
    for (const char* name : {"notes-writer.doc", "notes-writer-fast.doc"}) {
        std::ifstream in(std::string(HRBL_FIXTURES_DIR) + "/documents/" + name, std::ios::binary);
        const std::string writer{std::istreambuf_iterator<char>(in), {}};
        // An absent fixture would read as an empty string, and the check that expects no match
        // would then pass for the wrong reason.
        ASSERT_FALSE(writer.empty()) << name;
        s.Text("ships arrive at the quay");
        EXPECT_EQ(s.Content(writer, 302, 0, "notes.doc"), 1) << name;
        // In the fast-saved copy these two words are neighbours in stored order only. Finding them
        // would mean the pieces were searched as stored and not in document order.
        s.Text("quay ships");
        EXPECT_EQ(s.Content(writer, 302, 0, "notes.doc"), 0) << name;
    }
    // Damaged documents end the search.
    for (const auto& [good, type] : {std::pair{word, 302}, std::pair{wp, 303}}) {
        const std::vector<std::uint8_t> bytes(good.begin(), good.end());
        // The results are ignored, since a damaged copy may match or not. What counts is that each
        // search returns.
        hrbl::testing::ForEachMutation(bytes, [&](const hrbl::testing::Mutation& m) {
            s.Content(std::string(m.bytes.begin(), m.bytes.end()), static_cast<std::uint16_t>(type));
        }, 100);
    }
}

using lumentest::EnsureGui;

TEST(TextSearch, SheetCellMatchesEitherTerm) {
    EnsureGui();
    Searcher s;
    // MatchSheetCell gets only the window handle, so the record is hung on the window as user
    // data. It is declared before the window and therefore outlives it.
    PreviewData record{};
    record.TextParagraphMark = 10;
    CWnd window;
    window.Attach(new QWidget, WindowKind::TopLevel);
    SetWindowLongPtrA(window.m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record));
    struct Case {
        const char* search;
        const char* cell;
        int approx;
        std::uint16_t errors;
        int match;
    };
    // A cell needs only one of two terms, even when they are joined by "and". The error limit
    // comes from the record and counts only with ApproxMatch set: "habrour" is two errors away
    // from "harbour", "hbr" four.
    const Case cases[] = {
        {"north \"and\" south", "south", 0, 0, 1},
        {"north \"and\" south", "east", 0, 0, 0},
        {"north \"or\" south", "North Pier", 0, 0, 1},
        {"harbour", "habrour", 0, 0, 0},
        {"harbour", "habrour", 1, 2, 1},
        {"harbour", "hbr", 1, 2, 0},
    };
    for (const Case& c : cases) {
        s.context.ApproxMatch = c.approx;
        record.SearchErrors = c.errors;
        s.Text(c.search);
        lumen::MatchSheetCell(window.m_hWnd, c.cell);
        // The count must start afresh for each cell, as the second case expects 0 right after a
        // case that expects 1.
        EXPECT_EQ(s.context.MatchCount, c.match) << c.search << " in " << c.cell;
    }
    EXPECT_EQ(record.SheetSearchActive, 1);
}

TEST(TextSearch, PreviewFindTriesFewErrorsFirst) {
    EnsureGui();
    Searcher s;
    PreviewData record{};
    CWnd window;
    window.Attach(new QWidget, WindowKind::TopLevel);
    SetWindowLongPtrA(window.m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record));
    struct Case {
        const char* term;
        const char* text;
        int approx;
        int hit;
        std::uint16_t errors;
    };
    // The last column is the smallest number of errors that gives a hit, and 0 when there is none:
    // "qxxys" differs from "quays" in two letters, "qxxxs" in three.
    const Case cases[] = {
        {"quays", "the quays\n", 1, 1, 0},
        {"quays", "the qxays\n", 1, 1, 1},
        {"quays", "the qxxys\n", 1, 1, 2},
        // A 5-character term allows 2 errors at most.
        {"quays", "the qxxxs\n", 1, 0, 0},
        {"quays", "the qxays\n", 0, 0, 0},
        // A 1-character term gets no approximate pass.
        {"q", "x\n", 1, 0, 0},
    };
    for (const Case& c : cases) {
        s.context.ApproxMatch = c.approx;
        s.Text(c.term);
        const std::string path = TempFile("pane.txt", c.text);
        // Clears the hit and error count of the case before. Assigning in place keeps the address
        // stored in the window valid.
        record = PreviewData{};
        record.TextLength = static_cast<std::int32_t>(std::strlen(c.text));
        record.TextParagraphMark = 10;
        lumen::FindTextinFile(window.m_hWnd, path.c_str());
        EXPECT_EQ(record.FindHit, c.hit) << c.term << " in " << c.text;
        EXPECT_EQ(record.SearchErrors, c.errors) << c.term << " in " << c.text;
    }
    // A sheet pane searches the sheet reader's text.
    hrbl::testing::SheetDouble sheet("Pier\tNorth\n");
    lumen::SetSheetServices(&sheet);
    s.Text("north");
    record = PreviewData{};
    record.FileType = 401;
    // The path names no real file, so the hit can come only from the text of the sheet double.
    lumen::FindTextinFile(window.m_hWnd, "/nonexistent.xls");
    EXPECT_EQ(record.FindHit, 1);
    EXPECT_EQ(sheet.lastFormat, lumen::SheetFormat::Excel);
}

} // namespace
