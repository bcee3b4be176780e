// Word-processor documents to text: each kind's header, the filter's codes
// and mappings, the line splitting of the text-file conversion and the
// reader over damaged documents. The old formats no tool here writes are
// built below with their bytes explained.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>
#include <QWidget>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lumen/lumen32.h"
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

// WordPerfect: FF "WPC", the text's offset at 4, the major version at 10
// (2 for version 6 and later, below 2 for version 5).
Bytes WordPerfect(const std::string& text, std::uint8_t version, std::uint32_t start = 16) {
    Bytes b(16, 0);
    b[0] = 0xFF;
    b[1] = 'W';
    b[2] = 'P';
    b[3] = 'C';
    Put32(b, 4, start);
    b[10] = version;
    Append(b, text);
    return b;
}

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// A literal with its zero bytes.
template <std::size_t N>
std::string S(const char (&s)[N]) {
    return std::string(s, N - 1);
}

void EnsureGui() {
    if (QApplication::instance())
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "lumen_tests";
    static char* argv[] = {name, nullptr};
    InitGuiThread(argc, argv);
}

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
        {"WordPerfect start past the end", "wpend.wpd", WordPerfect("text", 2, 20), 303, 1, "<null>"},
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
}

} // namespace
