// Rich text to runs: escapes, skipped destinations, Unicode fallbacks,
// character formats and faces from the font table, and damaged input.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/base/rtfreader.h"
#include "tests/support/mutation.h"

namespace {

// Each row feeds one small document to ReadRtf and compares the joined text of its runs, so
// formatting is ignored here. The last check covers the refusal path.
TEST(RtfReader, TextOfEachConstruct) {
    struct Case {
        const char* what;
        const char* rtf;
        const char* text;
    };
    const Case cases[] = {
        {"paragraphs and tabs", "{\\rtf1 One\\par Two\\tab three\\line four}", "One\nTwo\tthree\nfour"},
        {"escapes", "{\\rtf1 a\\{b\\}c\\\\d\\~e\\_f}", "a{b}c\\d\xa0" "e-f"},
        {"hex bytes", "{\\rtf1 caf\\'e9 \\'93q\\'94}", "caf\xe9 \x93q\x94"},
        // Characters of the code page's 0x80 row become their byte; others '?'.
        {"unicode with fallback", "{\\rtf1 \\u233?x \\uc2\\u8364??y \\u8211\\'96\\'96w \\u-3??z \\u937??o}",
         "\xe9x \x80y \x96w ?z ?o"},
        {"tables skipped",
         "{\\rtf1{\\fonttbl{\\f0 Arial;}}{\\colortbl;\\red0\\green0\\blue0;}{\\stylesheet{\\s0 Normal;}}"
         "{\\info{\\title T}}Body}",
         "Body"},
        {"starred destinations", "{\\rtf1 a{\\*\\generator Writer;}b{\\*\\unknown {nested} x}c}", "abc"},
        {"field result kept, instruction dropped",
         "{\\rtf1 see {\\field{\\*\\fldinst HYPERLINK \"x\"}{\\fldrslt here}} now}", "see here now"},
        {"pictures skipped", "{\\rtf1 a{\\pict\\pngblip 89504e47}b}", "ab"},
        {"symbols", "{\\rtf1 \\lquote x\\rquote \\emdash\\bullet}", "\x91x\x92\x97\x95"},
        {"line breaks in the source are not text", "{\\rtf1 a\r\nb\\\nc}", "ab\nc"},
    };
    for (const Case& c : cases) {
        win::RtfDocument doc;
        // ASSERT leaves the whole test at the first refused row, while a wrong text below lets the
        // remaining rows run.
        ASSERT_TRUE(win::ReadRtf(c.rtf, doc)) << c.what;
        EXPECT_EQ(doc.PlainText(), c.text) << c.what;
    }
    win::RtfDocument doc;
    EXPECT_FALSE(win::ReadRtf("plain text", doc));
}

TEST(RtfReader, RunsCarryFormatsAndFaces) {
    win::RtfDocument doc;
    ASSERT_TRUE(win::ReadRtf("{\\rtf1{\\fonttbl{\\f0\\fswiss Arial;}{\\f1\\froman Times New Roman;}}"
                             "\\f0\\fs20 plain {\\b bold {\\i both}} \\ul under\\ulnone  \\f1\\fs36 big}",
                             doc));
    struct Want {
        const char* text;
        bool bold, italic, underline;
        // \fs counts half points, so 20 is 10 pt.
        int halfPoints;
        const char* face;
    };
    const Want want[] = {
        {"plain ", false, false, false, 20, "Arial"}, {"bold ", true, false, false, 20, "Arial"},
        {"both", true, true, false, 20, "Arial"},     {" ", false, false, false, 20, "Arial"},
        {"under", false, false, true, 20, "Arial"},   {" ", false, false, false, 20, "Arial"},
        {"big", false, false, false, 36, "Times New Roman"},
    };
    // Must stop the test on a mismatch, because the loop indexes want by the position in doc.runs.
    ASSERT_EQ(doc.runs.size(), std::size(want));
    for (std::size_t i = 0; i < doc.runs.size(); ++i) {
        const win::RtfRun& r = doc.runs[i];
        EXPECT_EQ(r.text, want[i].text) << i;
        EXPECT_EQ(r.bold, want[i].bold) << i;
        EXPECT_EQ(r.italic, want[i].italic) << i;
        EXPECT_EQ(r.underline, want[i].underline) << i;
        EXPECT_EQ(r.halfPoints, want[i].halfPoints) << i;
        EXPECT_EQ(r.face, want[i].face) << i;
    }
}

TEST(RtfReader, DeepAndDamagedInputEnds) {
    std::string deep = "{\\rtf1 ";
    // With 100000 open groups, a reader that recursed once per group could exhaust the stack.
    deep += std::string(100000, '{') + "x" + std::string(100000, '}') + "}";
    win::RtfDocument doc;
    ASSERT_TRUE(win::ReadRtf(deep, doc));
    EXPECT_EQ(doc.PlainText(), "x");
    const std::string good = "{\\rtf1{\\fonttbl{\\f0 Arial;}}\\f0\\fs20 caf\\'e9 {\\b b\\u8364?} \\par end}";
    hrbl::testing::ForEachMutation(std::vector<std::uint8_t>(good.begin(), good.end()),
                                   [](const hrbl::testing::Mutation& m) {
                                       win::RtfDocument d;
                                       // The result is ignored, since damaged input may be either
                                       // refused or read.
                                       win::ReadRtf(std::string(m.bytes.begin(), m.bytes.end()), d);
                                       // Text never outgrows its source: \'e9 is four bytes for
                                       // one character.
                                       EXPECT_LE(d.PlainText().size(), m.bytes.size()) << m.what;
                                   });
}

} // namespace
