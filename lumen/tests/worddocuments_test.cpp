// Word-processor documents to text: each kind's header, the filter's codes
// and mappings, the line splitting of the text-file conversion and the
// reader over damaged documents. Files LibreOffice Writer saved are read
// against antiword and catdoc, WordPerfect files against wpd2text; the old
// formats no tool here writes are built below with their bytes explained.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QString>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lumen/compoundstream.h"
#include "lumen/lumen32.h"
#include "lumen/tests/ensuregui.h"
#include "lumen/tests/oracletext.h"
#include "lumen/worddocuments.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"
#include "tests/support/mutation.h"

using namespace win;
using oracle::BelowU100;
using oracle::OracleLines;
using oracle::OurLines;
using oracle::ToolText;

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Fixture(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/documents/" + name;
}

std::string TempFile(const std::string& name, const Bytes& bytes) {
    std::string path = ::testing::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void Put16(Bytes& b, std::size_t at, std::uint32_t v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    Put16(b, at, v & 0xFFFF);
    Put16(b, at + 2, v >> 16);
}
void Append(Bytes& b, const std::string& text) {
    b.insert(b.end(), text.begin(), text.end());
}

// Word 6: DC A5, text start (32-bit) at 0x18 and end at 0x1C; paragraphs
// end with 13.
Bytes Word6(const std::string& text) {
    Bytes b(0x200, 0);
    Put16(b, 0, 0xA5DC);
    Put32(b, 0x18, 0x200);
    Put32(b, 0x1C, static_cast<std::uint32_t>(0x200 + text.size()));
    Append(b, text);
    return b;
}

// A fast-saved Word 6 file: flag 0x0004 at 0x0A; the piece-table area
// (offset at 0x160, length at 0x164) at 0x200 holds the piece table (type
// 2, 32-bit length, positions 0, 6, 11, then two descriptors of flags,
// file offset and modifier). The text at 0x300 is stored as "world" then
// "Hello ", and the header's own range names it in that stored order.
Bytes FastSavedWord6() {
    Bytes b(0x300, 0);
    Put16(b, 0, 0xA5DC);
    Put16(b, 0x0A, 0x0004);
    Put32(b, 0x18, 0x300);
    Put32(b, 0x1C, 0x300 + 11);
    const std::uint32_t positions[] = {0, 6, 11};
    const std::uint32_t offsets[] = {0x305, 0x300};
    std::size_t at = 0x200;
    b[at] = 2;
    Put32(b, at + 1, 4 * 3 + 8 * 2);
    at += 5;
    for (std::uint32_t p : positions) {
        Put32(b, at, p);
        at += 4;
    }
    for (std::uint32_t o : offsets) {
        Put32(b, at + 2, o);
        at += 8;
    }
    Put32(b, 0x160, 0x200);
    Put32(b, 0x164, static_cast<std::uint32_t>(at - 0x200));
    Append(b, "worldHello ");
    return b;
}

// Word 2: 9B A5, text start (16-bit) at 0x18; the end at 0x1C counts 384
// bytes of header.
Bytes Word2(const std::string& text) {
    Bytes b(0x180, 0);
    Put16(b, 0, 0xA59B);
    Put16(b, 0x18, 0x180);
    Put32(b, 0x1C, static_cast<std::uint32_t>(0x180 + text.size()));
    Append(b, text);
    return b;
}

// Write: 31 BE, text from 128 to the end at 0x0E, page count at 0x60 (0 in
// a Word for DOS file); paragraphs end with 10.
Bytes Write(const std::string& text, std::uint16_t pages) {
    Bytes b(128, 0);
    Put16(b, 0, 0xBE31);
    Put32(b, 0x0E, static_cast<std::uint32_t>(128 + text.size()));
    Put32(b, 0x1C, static_cast<std::uint32_t>(128 + text.size()));
    Put16(b, 0x60, pages);
    Append(b, text);
    return b;
}

// WordPerfect: FF "WPC", the text's offset at 4, product type 1 and file
// type 10 (a document) at 8 and 9, the major version at 10 (2 for version 6
// and later, 0 for version 5), the minor version at 11. Version 6 files go
// on with an index header of no entries (flags 2, 16-bit count 0, ten
// reserved bytes). The text starts after the headers unless `start` says
// otherwise.
Bytes WordPerfect(const std::string& text, std::uint8_t version, std::uint32_t start = 0) {
    Bytes b(version == 2 ? 30 : 16, 0);
    b[0] = 0xFF;
    b[1] = 'W';
    b[2] = 'P';
    b[3] = 'C';
    b[8] = 1;
    b[9] = 10;
    b[10] = version;
    if (version == 2) {
        b[11] = 1;
        b[16] = 2;
    }
    Put32(b, 4, start ? start : static_cast<std::uint32_t>(b.size()));
    Append(b, text);
    return b;
}

// A WordPerfect 5 function of variable length: code, subfunction, the
// length of what follows it, the data, the length, subfunction and code
// again.
std::string WordPerfect5Group(std::uint8_t code, std::uint8_t sub, const std::string& data) {
    const auto n = static_cast<std::uint16_t>(data.size() + 4);
    const std::string length{static_cast<char>(n & 0xFF), static_cast<char>(n >> 8)};
    return std::string{static_cast<char>(code), static_cast<char>(sub)} + length + data + length +
           static_cast<char>(sub) + static_cast<char>(code);
}

// A WordPerfect 6 function of variable length with no data: code,
// subgroup, the size of the whole function (10), flags, two reserved
// bytes, the size and the code again.
std::string WordPerfect6Group(std::uint8_t code, std::uint8_t sub) {
    return std::string{static_cast<char>(code), static_cast<char>(sub), 10, 0, 0, 0, 0, 10, 0, static_cast<char>(code)};
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A literal with its zero bytes.
template <std::size_t N>
std::string S(const char (&s)[N]) {
    return std::string(s, N - 1);
}

using lumentest::EnsureGui;

// A preview window with its record, as the rich-text view gives GetDOC.
struct Reader {
    Reader() {
        EnsureGui();
        lumen::State().context = &context;
        window.Attach(new QWidget, WindowKind::TopLevel);
        SetWindowLongPtrA(window.m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record));
    }
    ~Reader() { lumen::State().context = nullptr; }

    // The text GetDOC extracts, or "<null>".
    std::string Get(const std::string& path) {
        record = PreviewData{};
        win::HGLOBAL block = lumen::GetDOC(window.m_hWnd, path.c_str());
        if (!block)
            return "<null>";
        EXPECT_EQ(win::GlobalLockCount(block), 1u);
        const auto* p = static_cast<const char*>(win::GlobalLock(block));
        std::string text(p, static_cast<std::size_t>(record.TextLength));
        EXPECT_EQ(p[record.TextLength], 0);
        win::GlobalUnlock(block);
        win::GlobalUnlock(block);
        win::GlobalFree(block);
        return text;
    }
    // The text file DocumentToTextFile writes, or "<none>".
    std::string Convert(const std::string& path, std::uint16_t code) {
        context.FileType = code;
        const std::string out = ::testing::TempDir() + "/converted.txt";
        std::remove(out.c_str());
        if (!lumen::DocumentToTextFile(path.c_str(), out.c_str())) {
            EXPECT_STREQ(context.FilePath, "");
            EXPECT_NE(::access(out.c_str(), F_OK), 0) << "an empty output is deleted";
            return "<none>";
        }
        EXPECT_EQ(std::string(context.FilePath), out);
        return ReadText(out);
    }

    ViewerContext context{};
    PreviewData record{};
    CWnd window;
};

struct DocCase {
    const char* what;
    std::string name;
    Bytes bytes; // empty: a committed fixture of that name
    std::uint16_t detected; // DetectTextFileType's code, 0 none
    int detectResult;
    std::string text; // GetDOC's text
};

std::vector<DocCase> Cases() {
    return {
        {"Word 6 fields and marks", "w6.doc", Word6("Intro\x13 HYPERLINK x \x14link\x15 after\rNext\x07" "cell\x1e!"),
         302, 0, "Intro after\r\nNext cell-!"},
        {"fast-saved Word 6 in piece order", "fast.doc", FastSavedWord6(), 302, 0, "Hello world"},
        {"Word 2 codes", "w2.doc", Word2("A\x0f" "B\xc4" "C\x07" "D\x0b" "E\xfe"), 302, 0, "A--B-C D\r\nE"},
        {"Write", "write.wri", Write("Line one\r\nLine two\x0c", 3), 304, 1, "Line one\r\nLine two\r\n"},
        // Page count 0: reported as Word, read with the Write rules.
        {"Write with no pages", "dos.doc", Write("Word\x0f" "DOS\n", 0), 302, 0, "Word--DOS\r\n"},
        {"WordPerfect 6", "wp6.wpd",
         WordPerfect(S("Hello\x80World\xf0" "abc\xf0\xd4\x01\x08\x00XXXX end\xcc"), 2), 303, 1, "Hello World end\r\n"},
        {"WordPerfect 5", "wp5.wp",
         WordPerfect(S("One\xa0two\xc0xyz\xc0\xd1\x00\x03\x00QQQ three\xaa"), 0), 303, 1,
         "One two three-"},
        {"WordPerfect start past the end", "wpend.wpd", WordPerfect("text", 2, 40), 303, 1, "<null>"},
        {"Ami Pro tags and codes", "ami.sam",
         Text("[ver]\r\n4\r\n[edoc]\r\n@Body Text@Hello <+!>world<:;x\n\r\n@Title@Bye a@b"), 301, 1,
         "\r\nHello worldx\r\n\r\nBye a@b"},
        {"Ami Pro without [edoc]", "noedoc.sam", Text("[ver]\r\n4\r\ntext"), 301, 1, "<null>"},
        {"Works compound file", "works-text.wps", {}, 305, 1, "Works-text end\r\npage"},
        {"Word 97 compound file", "word97-fast.doc", {}, 302, 1, ReadText(Fixture("word97-fast.txt"))},
        {"compound file without WordDocument", "workbook-book.cfb", {}, 302, 0, "<null>"},
        {"no document", "plain.txt", Text("just text"), 0, 0, "<null>"},
    };
}

TEST(WordDocuments, EachKindGivesItsText) {
    Reader reader;
    for (const DocCase& c : Cases()) {
        SCOPED_TRACE(c.what);
        const std::string path = c.bytes.empty() ? Fixture(c.name) : TempFile(c.name, c.bytes);
        std::uint16_t code = 0;
        EXPECT_EQ(lumen::DetectTextFileType(path.c_str(), &code), c.detectResult);
        EXPECT_EQ(code, c.detected);
        EXPECT_EQ(reader.Get(path), c.text);
    }
}

// Writer saves Word 97 with 16-bit text and no fast-saved flag, the text in
// one piece. The fast-saved copy has "at the quay " stored before "Ships
// arrive ", and four pieces that put them back; catdoc reads the stream in
// stored order, so only antiword speaks for that copy. The source holds
// paragraphs, a table, a page-number field and a 2,511-character paragraph.
// The oracles' text is normalised (oracletext.h) for what the filter is
// meant to change: characters above U+00FF dropped (a 16-bit unit is kept
// only below 256), table rows joined to the next line (a row ends with a
// cell mark, written as a blank), the field's code and result dropped.
TEST(WordDocuments, WriterFilesGiveTheOraclesText) {
    Reader reader;
    struct Oracle {
        const char* command;
        QString field; // the page-number field as it shows it, after blanks are squeezed
    };
    const Oracle antiword{"antiword -w 0", "1 "};
    const Oracle catdoc{"catdoc -w -d utf-8", "PAGE 1 "};
    struct Case {
        const char* name;
        std::vector<Oracle> oracles;
    };
    const Case cases[] = {{"notes-writer.doc", {antiword, catdoc}}, {"notes-writer-fast.doc", {antiword}}};
    // The copy's stream does hold the moved text out of order.
    win::HGLOBAL stream =
        lumen::ReadCompoundStream(QString::fromStdString(Fixture("notes-writer-fast.doc")).toStdWString().c_str(),
                                  lumen::kStreamWordDocument);
    ASSERT_NE(stream, nullptr);
    const QString moved = QStringLiteral("at the quay Ships arrive");
    const auto* units = static_cast<const char*>(win::GlobalLock(stream));
    const std::string bytes(units, lumen::CompoundStreamSize);
    const std::string movedUnits(reinterpret_cast<const char*>(moved.utf16()), 2 * std::size_t(moved.size()));
    EXPECT_NE(bytes.find(movedUnits), std::string::npos);
    win::GlobalUnlock(stream);
    win::GlobalUnlock(stream);
    win::GlobalFree(stream);
    for (const auto& [name, oracles] : cases) {
        const std::string path = Fixture(name);
        std::uint16_t code = 0;
        EXPECT_EQ(lumen::DetectTextFileType(path.c_str(), &code), 1) << name;
        EXPECT_EQ(code, 302);
        const std::string text = reader.Get(path);
        const std::string converted = reader.Convert(path, 302);
        // The conversion ends a line after at most 999 characters, so it is
        // compared without its line ends.
        QString withoutEnds = QString::fromLatin1(converted.data(), static_cast<qsizetype>(converted.size()));
        const std::string flat = withoutEnds.remove(QStringLiteral("\r\n")).simplified().toLatin1().toStdString();
        std::size_t longest = 0;
        std::size_t at = 0;
        for (std::size_t end; (end = converted.find("\r\n", at)) != std::string::npos; at = end + 2)
            longest = std::max(longest, end - at);
        EXPECT_EQ(longest, 999u) << name;
        for (const Oracle& oracle : oracles) {
            SCOPED_TRACE(std::string(name) + " against " + oracle.command);
            const std::string shown = ToolText(oracle.command, path);
            ASSERT_FALSE(shown.empty()) << "the oracle did not run";
            const std::vector<std::string> expected = OracleLines(BelowU100(shown), true, oracle.field);
            EXPECT_EQ(OurLines(text), expected);
            std::string expectedFlat;
            for (const std::string& line : expected)
                expectedFlat += line;
            EXPECT_EQ(flat, QString::fromLatin1(expectedFlat.c_str()).simplified().toLatin1().toStdString());
        }
    }
}

// WordPerfect files as wpd2text reads them. Normalised as for Word, except
// that the filter drops an extended character (a fixed-length code), which
// the oracle prints: `shown` is what it prints for them, taken out.
TEST(WordDocuments, WordPerfectFilesGiveTheOraclesText) {
    Reader reader;
    struct Case {
        const char* what;
        Bytes bytes;
        QString shown;
    };
    const Case cases[] = {
        {"version 5: hard space, hyphens, extended character, groups",
         WordPerfect("One\xa0two\xa9three\xaa" "four\xab" "five\n" "ext" + S("\xc0Q\x00\xc0") + "end" +
                         WordPerfect5Group(0xD0, 0x05, "XYZW") + WordPerfect5Group(0xD4, 0x00, S("\x00\x01")) +
                         "\nLast\n",
                     0),
         "Q"},
        {"version 6: spaces, hyphen, line ends, extended character, groups",
         WordPerfect("Hello\x80World\x81x\x84y\xcc" "Next\xc7more" + WordPerfect6Group(0xD4, 0x00) + "ext" +
                         S("\xf0Q\x00\xf0") + "end" + WordPerfect6Group(0xDD, 0x0A) + "\xcc",
                     2),
         "Q"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = TempFile("oracle.wpd", c.bytes);
        const std::string shown = ToolText("wpd2text", path);
        ASSERT_FALSE(shown.empty()) << "the oracle did not run";
        const std::vector<std::string> expected = OracleLines(BelowU100(shown), true, c.shown);
        EXPECT_EQ(OurLines(reader.Get(path)), expected);
        EXPECT_EQ(OurLines(reader.Convert(path, 303)), expected);
    }
}

TEST(WordDocuments, AmiProMarkerAcrossABlockEndIsMissed) {
    Reader reader;
    Bytes split = Text("[ver]");
    split.resize(4096 - 3, ' ');
    Append(split, "[edoc]body");
    EXPECT_EQ(reader.Get(TempFile("split.sam", split)), "<null>");
    Bytes later = Text("[ver]");
    later.resize(5000, ' ');
    Append(later, "[edoc]body");
    EXPECT_EQ(reader.Get(TempFile("later.sam", later)), "body");
}

TEST(WordDocuments, TextFileLinesAndEmptyOutput) {
    Reader reader;
    // 2,500 characters without a mark: lines of 999, 999 and 502.
    const std::string para(2500, 'a');
    EXPECT_EQ(reader.Convert(TempFile("long.doc", Word6(para)), 302),
              std::string(999, 'a') + "\r\n" + std::string(999, 'a') + "\r\n" + std::string(502, 'a') + "\r\n");
    // A region of codes only gives an empty file, which is deleted.
    EXPECT_EQ(reader.Convert(TempFile("codes.doc", Word6("\x13 PAGE \x14" "3\x15")), 302), "<none>");
    EXPECT_EQ(reader.Convert(Fixture("works-text.wps"), 305), "Works-text end\r\npage\r\n");
    EXPECT_EQ(reader.Convert(TempFile("wp5.wp", WordPerfect("five\xa9six", 1)), 303), "five-six\r\n");
    // Too short to hold a Word header.
    EXPECT_EQ(reader.Convert(TempFile("tiny.doc", Text("\xdc\xa5")), 302), "<none>");
}

TEST(WordDocuments, ShortWriteDeletesThePartialFile) {
    Reader reader;
    const std::string source = TempFile("long.doc", Word6(std::string(2500, 'b')));
    const std::string out = ::testing::TempDir() + "/partial.txt";
    std::remove(out.c_str());
    reader.context.FileType = 302;
    // Files of at most 1,500 bytes: the second line is written short.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    rlimit small = old;
    small.rlim_cur = 1500;
    modal_testing::Script(ModalKind::MessageBox, "Error writing file!", {IDOK, {}});
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &small);
    const int result = lumen::DocumentToTextFile(source.c_str(), out.c_str());
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, previous);
    EXPECT_EQ(result, 0);
    EXPECT_STREQ(reader.context.FilePath, "");
    EXPECT_NE(::access(out.c_str(), F_OK), 0);
    EXPECT_EQ(modal_testing::PendingScripts(), 0u);
}

TEST(WordDocuments, DamagedDocumentsEnd) {
    Reader reader;
    for (const DocCase& c : Cases()) {
        // The compound files' own damage is tried with the stream reader.
        if (c.bytes.empty() && c.name != "works-text.wps")
            continue;
        const Bytes good = c.bytes.empty() ? Text(ReadText(Fixture(c.name))) : c.bytes;
        hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
            const std::string path = TempFile("damaged-" + c.name, m.bytes);
            std::uint16_t code = 0;
            lumen::DetectTextFileType(path.c_str(), &code);
            reader.Get(path);
            // The conversion reads through the same filter: tried on the flips.
            if (code && m.what.find("flipped") != std::string::npos) {
                reader.Convert(path, code);
            }
        }, 40);
    }
    // A real Word 97 file: the compound file, its piece table and the filter.
    const Bytes writer = Text(ReadText(Fixture("notes-writer-fast.doc")));
    hrbl::testing::ForEachMutation(writer, [&](const hrbl::testing::Mutation& m) {
        const std::string path = TempFile("damaged-writer.doc", m.bytes);
        reader.Get(path);
        reader.Convert(path, 302);
    }, 40);
}

} // namespace
