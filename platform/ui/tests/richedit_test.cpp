// The rich-edit control by its messages: text in and out with CR LF
// paragraph ends, positions across them, formats, subclassing and the
// right click, the clipboard, and formatting ranges printed to PDF.
#include <cstring>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTextCursor>
#include <QTextEdit>

#include "platform/base/clipboard.h"
#include "platform/base/memory.h"
#include "platform/base/rtfreader.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/richedit.h"
#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

using namespace win;
using hrbl::testing::Quote;
using hrbl::testing::RunCommand;
using hrbl::testing::TestPath;

// A shown top-level window of 400 by 300 with a read-only rich edit filling it, made new for each
// test. The control's child id is 116.
struct Host {
    Host() {
        // Qt needs its application object before the first widget is made, so this comes before
        // the window is attached.
        hrbl::testing::EnsureGuiApp();
        window.Attach(new QWidget, WindowKind::TopLevel);
        window.GetWidget()->resize(400, 300);
        window.GetWidget()->show();
        edit = CreateWindowExA(0, "RICHEDIT", "",
                               WS_CHILD | WS_VISIBLE | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY, 0, 0, 400,
                               300, window.m_hWnd, reinterpret_cast<HMENU>(std::intptr_t{116}), nullptr, nullptr);
    }
    ~Host() {
        // The body runs before the members are destroyed, so the control goes while its parent
        // still exists. The test covers a control that was never made or is already gone.
        if (IsWindow(edit))
            DestroyWindow(edit);
    }
    // Looks the object up from the handle at each call. It is null if the handle does not belong
    // to a rich edit.
    CRichEditCtrl* Ctrl() const { return dynamic_cast<CRichEditCtrl*>(CWnd::FromHandle(edit)); }
    CWnd window;
    HWND edit = nullptr;
};

// What ReadSource reads from. The stream's cookie carries its address, and "at" is the offset of
// the next byte to hand out.
struct Source {
    std::string bytes;
    std::size_t at = 0;
    LONG chunk = 5; // small reads, so text crosses many callbacks
};

DWORD ReadSource(DWORD_PTR cookie, BYTE* buffer, LONG cb, LONG* pcb) {
    auto* s = reinterpret_cast<Source*>(cookie);
    // The least of the room offered, the chunk and what is left. "abcdef" goes out as 5 bytes,
    // then 1, then 0, and the count of 0 tells the control that the text has ended.
    const LONG n = std::min<LONG>({cb, s->chunk, static_cast<LONG>(s->bytes.size() - s->at)});
    std::memcpy(buffer, s->bytes.data() + s->at, static_cast<std::size_t>(n));
    s->at += static_cast<std::size_t>(n);
    *pcb = n;
    return 0;
}

struct Sink {
    std::string bytes;
    LONG limit = 1 << 30; // bytes the "disk" takes in all
};

// Appends what still fits under the limit and always returns 0, so a full sink shows only as a
// count below the one asked for.
DWORD WriteSink(DWORD_PTR cookie, BYTE* buffer, LONG cb, LONG* pcb) {
    auto* s = reinterpret_cast<Sink*>(cookie);
    // With a limit of 5000 and 4096 bytes held, a write of 4096 takes 904, and the next takes 0.
    const LONG n = std::min<LONG>(cb, s->limit - static_cast<LONG>(s->bytes.size()));
    s->bytes.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
    *pcb = n;
    return 0;
}

// Loads the bytes through ReadSource and returns the control's own count. The source and the
// stream live on this stack frame, which is enough because SendMessage returns only after the load
// is done.
LRESULT StreamIn(HWND edit, WPARAM format, const std::string& bytes) {
    Source source{bytes};
    EDITSTREAM stream{reinterpret_cast<DWORD_PTR>(&source), 0, &ReadSource};
    return SendMessage(edit, EM_STREAMIN, format, reinterpret_cast<LPARAM>(&stream));
}

std::string GetText(HWND edit) {
    const LRESULT length = SendMessage(edit, WM_GETTEXTLENGTH, 0, 0);
    // One byte more than the length, for the closing zero. The filler is not zero, so a control
    // that forgets to write the terminator fails the check below.
    std::string text(static_cast<std::size_t>(length) + 1, '\x7f');
    const LRESULT got = SendMessage(edit, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    EXPECT_EQ(got, length);
    EXPECT_EQ(text[static_cast<std::size_t>(got)], '\0');
    // Drops the terminator, so that the result compares equal to plain strings.
    text.resize(static_cast<std::size_t>(got));
    return text;
}

TEST(RichEdit, PlainTextKeepsEveryParagraphEndAsCrLf) {
    Host host;
    ASSERT_NE(host.edit, nullptr);
    EXPECT_STREQ(WindowClassName(host.edit), "RICHEDIT");
    EXPECT_EQ(GetDlgItem(host.window.m_hWnd, 116), host.edit);
    struct Case {
        std::string in, text;
    } cases[] = {
        {"one\r\ntwo", "one\r\ntwo"},
        {"one\ntwo\n", "one\r\ntwo\r\n"},
        {"one\rtwo\r\n\r\nend", "one\r\ntwo\r\n\r\nend"},
        {"caf\xe9 \x80 5", "caf\xe9 \x80 5"}, // code page 1252 both ways
        {"", ""},
    };
    // One control takes all the cases in turn, so each load must replace the text before it, down
    // to the empty one at the end. The counts are those of the stored text, not of the input:
    // "one\ntwo\n" is 8 bytes going in and 10 coming back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(StreamIn(host.edit, SF_TEXT, c.in), static_cast<LRESULT>(c.text.size()));
        EXPECT_EQ(GetText(host.edit), c.text);
        // Loading a text is not an edit, so the modify flag stays clear.
        EXPECT_FALSE(SendMessage(host.edit, EM_GETMODIFY, 0, 0));
        Sink sink;
        EDITSTREAM out{reinterpret_cast<DWORD_PTR>(&sink), 0, &WriteSink};
        EXPECT_EQ(SendMessage(host.edit, EM_STREAMOUT, SF_TEXT, reinterpret_cast<LPARAM>(&out)),
                  static_cast<LRESULT>(c.text.size()));
        EXPECT_EQ(sink.bytes, c.text);
    }
    // A short buffer gets what fits and its zero.
    StreamIn(host.edit, SF_TEXT, "abcdef");
    // Four bytes hold three characters and the zero. The returned count leaves the zero out.
    char small[4] = {};
    EXPECT_EQ(SendMessage(host.edit, WM_GETTEXT, sizeof small, reinterpret_cast<LPARAM>(small)), 3);
    EXPECT_STREQ(small, "abc");
}

// A plain-text line that is valid UTF-8 shows as UTF-8, any other through
// the code page, and each goes back as it came.
TEST(RichEdit, PlainTextLinesOfUtf8ShowAsUtf8AndGoBackAsTheyCame) {
    Host host;
    ASSERT_NE(host.edit, nullptr);
    auto* control = dynamic_cast<CRichEditCtrl*>(CWnd::FromHandle(host.edit));
    ASSERT_NE(control, nullptr);
    struct Case {
        std::string in, shown, out;
    } cases[] = {
        {"Gr\xc3\xbc\xc3\x9f" "e\n", "Gr\xc3\xbc\xc3\x9f" "e\n", "Gr\xc3\xbc\xc3\x9f" "e\r\n"},
        {"caf\xe9\r\nGr\xc3\xbc\xc3\x9f" "e", "caf\xc3\xa9\nGr\xc3\xbc\xc3\x9f" "e",
         "caf\xe9\r\nGr\xc3\xbc\xc3\x9f" "e"},
        {"plain\rGr\xc3\xbc\xc3\x9f" "e\r\n\x80", "plain\nGr\xc3\xbc\xc3\x9f" "e\n\xe2\x82\xac",
         "plain\r\nGr\xc3\xbc\xc3\x9f" "e\r\n\x80"},
        {"caf\xe9", "caf\xc3\xa9", "caf\xe9"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        StreamIn(host.edit, SF_TEXT, c.in);
        // Qt gives paragraph ends as a single LF and the string is turned into UTF-8, so a byte E9
        // read through the code page appears here as C3 A9.
        EXPECT_EQ(control->TextEdit()->toPlainText().toStdString(), c.shown);
        Sink sink;
        EDITSTREAM out{reinterpret_cast<DWORD_PTR>(&sink), 0, &WriteSink};
        SendMessage(host.edit, EM_STREAMOUT, SF_TEXT, reinterpret_cast<LPARAM>(&out));
        // Compares bytes, which shows that the choice was made line by line: in the second case E9
        // goes back as one byte while the next line keeps its two-byte letters.
        EXPECT_EQ(sink.bytes, c.out);
    }
}

// The sink takes half of the 10000 characters. The result must be the bytes accepted, not the
// length of the text, and nothing may be written after the short count.
TEST(RichEdit, StreamOutStopsAtTheFirstShortWrite) {
    Host host;
    std::string text(10000, 'x');
    StreamIn(host.edit, SF_TEXT, text);
    Sink sink;
    sink.limit = 5000;
    EDITSTREAM out{reinterpret_cast<DWORD_PTR>(&sink), 0, &WriteSink};
    EXPECT_EQ(SendMessage(host.edit, EM_STREAMOUT, SF_TEXT, reinterpret_cast<LPARAM>(&out)), 5000);
    EXPECT_EQ(sink.bytes.size(), 5000u);
}

// In this text "ab" is at 0 and 1, CR LF at 2 and 3, "cd" at 4 and 5, CR LF at 6 and 7, and "ef"
// at 8 and 9, so the end is 10. A last position of -1 or one past the end, such as 100, means the
// end of the text.
TEST(RichEdit, SelectionsCountBothCharactersOfAParagraphEnd) {
    Host host;
    StreamIn(host.edit, SF_TEXT, "ab\r\ncd\r\nef");
    const std::string text = GetText(host.edit);
    struct Case {
        LONG first, last;
        std::string selected; // as the control's text has it
    } cases[] = {{3 + 1, 6, "cd"}, {0, 2, "ab"}, {1, 5, "b\r\nc"}, {8, -1, "ef"}, {0, -1, text}, {7, 100, "\nef"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.selected);
        CHARRANGE range{c.first, c.last};
        SendMessage(host.edit, EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
        // Start values that no selection has, so a message that leaves the range unfilled fails at
        // the check of cpMin.
        CHARRANGE got{-5, -5};
        SendMessage(host.edit, EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&got));
        // A position inside CR LF is the paragraph end itself.
        std::string expect = c.selected == "\nef" ? "\r\nef" : c.selected;
        ASSERT_GE(got.cpMin, 0);
        // Cuts the reported range out of the control's own text, which proves that positions and
        // text count paragraph ends alike.
        EXPECT_EQ(text.substr(static_cast<std::size_t>(got.cpMin), static_cast<std::size_t>(got.cpMax - got.cpMin)),
                  expect);
        // Qt's cursor has one separator character for a paragraph end. It is widened to CR LF, so
        // the widget's real selection is checked as well as the positions reported.
        QString qt = host.Ctrl()->TextEdit()->textCursor().selectedText();
        qt.replace(QChar::ParagraphSeparator, QStringLiteral("\r\n"));
        EXPECT_EQ(qt.toStdString(), expect);
    }
    SendMessage(host.edit, EM_SETSEL, 3, 6);
    DWORD first = 0, last = 0;
    SendMessage(host.edit, EM_GETSEL, reinterpret_cast<WPARAM>(&first), reinterpret_cast<LPARAM>(&last));
    EXPECT_EQ(first, 2u); // 3 sits between CR and LF
    EXPECT_EQ(last, 6u);
    SendMessage(host.edit, EM_SCROLLCARET, 0, 0);
}

TEST(RichEdit, RtfRunsKeepTheirFormatsAndTheDefaultServesPlainText) {
    Host host;
    CHARFORMATA def{};
    def.cbSize = sizeof def;
    // The mask names the fields that count. Bold and underline are in it but not in the effects,
    // so they are turned off, while italic is turned on.
    def.dwMask = CFM_BOLD | CFM_ITALIC | CFM_UNDERLINE | CFM_FACE | CFM_SIZE;
    def.dwEffects = CFE_ITALIC;
    def.yHeight = 180; // 9 points
    std::strcpy(def.szFaceName, "MS Sans Serif");
    EXPECT_TRUE(SendMessage(host.edit, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&def)));
    StreamIn(host.edit, SF_TEXT, "plain words");
    CHARFORMATA got{};
    got.cbSize = sizeof got;
    // An empty selection, so the format asked for is the one at the caret. It stays in place for
    // the second query after the default changes.
    SendMessage(host.edit, EM_SETSEL, 2, 2);
    const auto mask = static_cast<DWORD>(
        SendMessage(host.edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&got)));
    EXPECT_EQ(mask & CFM_SIZE, CFM_SIZE);
    EXPECT_EQ(got.yHeight, 180);
    // The control reports the face name it was given, although the text is drawn in another
    // family.
    EXPECT_STREQ(got.szFaceName, "MS Sans Serif");
    EXPECT_EQ(got.dwEffects, CFE_ITALIC);
    // Drawn in the substituted family at 9 points.
    const QFont shown = host.Ctrl()->TextEdit()->textCursor().charFormat().font();
    EXPECT_EQ(shown.family().toStdString(), gdi::SubstituteFace("MS Sans Serif", 0));
    EXPECT_DOUBLE_EQ(shown.pointSizeF(), 9.0);
    // A later default change reaches plain text too.
    def.dwMask = CFM_SIZE;
    // Heights are in twentieths of a point, so this is 12 points. Only the size is in the mask
    // now, and the italic set earlier must survive.
    def.yHeight = 240;
    SendMessage(host.edit, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&def));
    SendMessage(host.edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&got));
    EXPECT_EQ(got.yHeight, 240);
    EXPECT_EQ(got.dwEffects, CFE_ITALIC);

    // {\b bold} is bold, 14 points from \fs28, Arial from the font table.
    const std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs28 Start {\\b bold} end\\par Next}";
    EXPECT_GT(StreamIn(host.edit, SF_RTF, rtf), 0);
    EXPECT_EQ(GetText(host.edit), "Start bold end\r\nNext");
    // Positions in "Start bold end": 2 is in the first word, 8 in "bold" and 12 in the last word.
    struct Probe {
        LONG at;
        DWORD effects;
    } probes[] = {{2, 0}, {8, CFE_BOLD}, {12, 0}};
    for (const Probe& p : probes) {
        SendMessage(host.edit, EM_SETSEL, p.at, p.at + 1);
        SendMessage(host.edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&got));
        EXPECT_EQ(got.dwEffects, p.effects) << p.at;
        // 14 points at 20 units each.
        EXPECT_EQ(got.yHeight, 280);
        EXPECT_STREQ(got.szFaceName, "Arial");
    }
    // The default does not overwrite rich text's own formats.
    SendMessage(host.edit, EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&def));
    // Bold must still be there although the default was set again after the load.
    SendMessage(host.edit, EM_SETSEL, 8, 9);
    SendMessage(host.edit, EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&got));
    EXPECT_EQ(got.dwEffects, CFE_BOLD);
    // Input without a rich text header is refused, and the count is 0.
    EXPECT_EQ(StreamIn(host.edit, SF_RTF, "not rich text"), 0);
}

// The width is in twips, 1440 to the inch, so 10080 is 7 inches whatever the screen's resolution.
TEST(RichEdit, TargetWidthSetsTheLineWidth) {
    Host host;
    const int dpi = host.Ctrl()->TextEdit()->logicalDpiX();
    SendMessage(host.edit, EM_SETTARGETDEVICE, 0, 10080);
    EXPECT_EQ(host.Ctrl()->LineWidthPixels(), 7 * dpi);
    EXPECT_EQ(host.Ctrl()->TextEdit()->lineWrapMode(), QTextEdit::FixedPixelWidth);
    RECT rc{};
    SendMessage(host.edit, EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rc));
    // The rectangle is the visible area, not the line: it stays within the 400 pixel control even
    // when 7 inches is wider, as with 672 pixels at 96 dpi.
    EXPECT_GT(rc.right - rc.left, 300);
    EXPECT_LE(rc.right, 400);
    // A width of 0 gives up the fixed line and wraps at the widget's edge again.
    SendMessage(host.edit, EM_SETTARGETDEVICE, 0, 0);
    EXPECT_EQ(host.Ctrl()->TextEdit()->lineWrapMode(), QTextEdit::WidgetWidth);
    // Returns the mask that was in force before, which is none for a new control.
    EXPECT_EQ(SendMessage(host.edit, EM_SETEVENTMASK, 0, ENM_SELCHANGE), ENM_NONE);
    EXPECT_EQ(SendMessage(host.edit, EM_GETEVENTMASK, 0, 0), static_cast<LRESULT>(ENM_SELCHANGE));
    SendMessage(host.edit, EM_SETMODIFY, 1, 0);
    EXPECT_TRUE(SendMessage(host.edit, EM_GETMODIFY, 0, 0));
    SendMessage(host.edit, WM_SETREDRAW, FALSE, 0);
    EXPECT_FALSE(host.Ctrl()->TextEdit()->updatesEnabled());
    SendMessage(host.edit, WM_SETREDRAW, TRUE, 0);
    EXPECT_TRUE(host.Ctrl()->TextEdit()->updatesEnabled());
}

// The subclass passes a right press to the parent, the rest to the class.
WNDPROC g_classProc = nullptr;
// Global because a window procedure gets no argument for a test's own data. The test empties it
// before use.
std::vector<UINT> g_parentGot;
LRESULT Subclass(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_RBUTTONDOWN) {
        g_parentGot.push_back(message);
        // Ends the message here, so the class procedure does not get the right press.
        return 0;
    }
    return CallWindowProcA(g_classProc, hwnd, message, wParam, lParam);
}

TEST(RichEdit, ASubclassSeesTheRightClickAndPassesTheRestOn) {
    Host host;
    StreamIn(host.edit, SF_TEXT, "text");
    g_parentGot.clear();
    // Setting the procedure returns the one it replaces. Subclass needs that one to hand on the
    // messages it does not take.
    g_classProc = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(host.edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Subclass)));
    ASSERT_NE(g_classProc, nullptr);
    EXPECT_EQ(GetWindowLongPtrA(host.edit, GWLP_WNDPROC), reinterpret_cast<LONG_PTR>(&Subclass));
    QWidget* viewport = host.Ctrl()->TextEdit()->viewport();
    const QPointF local(10, 10);
    // A Qt event on the viewport rather than a sent message, so the test covers the way from Qt's
    // input to WM_RBUTTONDOWN and on through the replaced procedure.
    QMouseEvent press(QEvent::MouseButtonPress, local, viewport->mapToGlobal(local), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    QApplication::sendEvent(viewport, &press);
    EXPECT_EQ(g_parentGot, std::vector<UINT>{WM_RBUTTONDOWN});
    // Messages still reach the control through the class procedure.
    EXPECT_EQ(SendMessage(host.edit, WM_GETTEXTLENGTH, 0, 0), 4);
}

TEST(RichEdit, CopyPutsTheSelectionAsTextAndRichText) {
    Host host;
    StreamIn(host.edit, SF_RTF, "{\\rtf1\\ansi{\\fonttbl{\\f0 Arial;}}\\f0 Keep {\\b this\\par line} out}");
    // The text is "Keep this", CR LF, "line out". Position 5 is the "t" of "this" and 15 is just
    // past "line", with both characters of the paragraph end counted.
    SendMessage(host.edit, EM_SETSEL, 5, 15);
    SendMessage(host.edit, WM_COPY, 0, 0);
    // Data can be fetched only while the clipboard is open. The handles belong to the clipboard,
    // so the test does not free them.
    ASSERT_TRUE(OpenClipboard(host.edit));
    const UINT rtfFormat = RegisterClipboardFormat("Rich Text Format");
    HANDLE text = GetClipboardData(CF_TEXT);
    HANDLE rich = GetClipboardData(rtfFormat);
    ASSERT_NE(text, nullptr);
    ASSERT_NE(rich, nullptr);
    EXPECT_STREQ(static_cast<const char*>(GlobalLock(static_cast<HGLOBAL>(text))), "this\r\nline");
    // Reads the copied rich text back with the program's own reader, whose plain text has a single
    // LF where CF_TEXT has CR LF.
    RtfDocument doc;
    ASSERT_TRUE(ReadRtf(static_cast<const char*>(GlobalLock(static_cast<HGLOBAL>(rich))), doc));
    EXPECT_EQ(doc.PlainText(), "this\nline");
    for (const RtfRun& run : doc.runs) {
        // Empty runs and bare paragraph ends show no letters, so their weight does not matter.
        // Each other run comes from the bold part of the source.
        if (!run.text.empty() && run.text != "\n") {
            EXPECT_TRUE(run.bold) << run.text;
        }
    }
    CloseClipboard();
}

// A few pages of numbered paragraphs, each word unique so that a lost or
// repeated line shows.
std::string LongRtf(int paragraphs) {
    std::string rtf = "{\\rtf1\\ansi{\\fonttbl{\\f0\\froman Times New Roman;}}\\f0\\fs24 ";
    for (int p = 0; p < paragraphs; ++p) {
        rtf += "{\\b Para" + std::to_string(p) + "} ";
        // A word such as "w3x7" names its paragraph and its place there. With the bold heading,
        // each paragraph has 31 words.
        for (int w = 0; w < 30; ++w)
            rtf += "w" + std::to_string(p) + "x" + std::to_string(w) + " ";
        rtf += "\\par ";
    }
    return rtf + "}";
}

TEST(RichEdit, FormatRangePrintsEveryLineOnceAcrossPages) {
    // The printed file is judged by outside tools, so the test is skipped where they are not
    // installed.
    if (RunCommand("command -v pdftotext >/dev/null && command -v pdfinfo >/dev/null") != 0)
        GTEST_SKIP() << "poppler-utils missing (scripts/deps installs them)";
    Host host;
    const int paragraphs = 60;
    ASSERT_GT(StreamIn(host.edit, SF_RTF, LongRtf(paragraphs)), 0);
    const LONG length = static_cast<LONG>(SendMessage(host.edit, WM_GETTEXTLENGTH, 0, 0));
    const std::string pdf = TestPath("richedit.pdf");
    HDC dc = CreateDCA(nullptr, "PDF", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    HDC target = GetDC(host.edit);
    DOCINFOA doc{sizeof(DOCINFOA), "Rich text", pdf.c_str(), nullptr, 0};
    ASSERT_GT(StartDocA(dc, &doc), 0);
    // Both rectangles are in twips: 10080 by 12960 is 7 by 9 inches. The text is laid out for the
    // target device and drawn on the PDF.
    FORMATRANGE range{dc, target, {0, 0, 10080, 12960}, {0, 0, 10080, 12960}, {0, -1}};
    int pages = 0;
    LONG next = 0;
    // Each page formats from where the last one stopped. The limit of 50 pages ends the loop if
    // the text never runs out.
    do {
        ASSERT_GT(StartPage(dc), 0);
        // The control can write the space it used back into rc, so each page starts again from the
        // full rectangle. Otherwise a page could inherit the shorter one before it.
        range.rc = RECT{0, 0, 10080, 12960};
        range.chrg = CHARRANGE{next, -1};
        // FALSE only measures and returns the first position that did not fit. The drawing follows
        // with EM_DISPLAYBAND, which uses this layout and so must come after it.
        const auto after =
            static_cast<LONG>(SendMessage(host.edit, EM_FORMATRANGE, FALSE, reinterpret_cast<LPARAM>(&range)));
        // A page that takes no text would repeat for ever, so the test stops here.
        ASSERT_GT(after, next);
        EXPECT_LE(range.rc.bottom, 12960);
        EXPECT_TRUE(SendMessage(host.edit, EM_DISPLAYBAND, 0, reinterpret_cast<LPARAM>(&range.rc)));
        next = after;
        ASSERT_GT(EndPage(dc), 0);
        ++pages;
    } while (next < length && pages < 50);
    // A null range tells the control to drop what it kept for formatting. It comes before the
    // device contexts it was used with are gone.
    SendMessage(host.edit, EM_FORMATRANGE, FALSE, 0);
    ASSERT_GT(EndDoc(dc), 0);
    DeleteDC(dc);
    ReleaseDC(host.edit, target);
    EXPECT_EQ(next, length);
    // With fewer pages, too few page ends would be crossed for the word check to mean much.
    EXPECT_GE(pages, 3);

    ASSERT_EQ(RunCommand("pdfinfo " + Quote(pdf) + " > " + Quote(pdf + ".info")), 0);
    const std::string info = hrbl::testing::ReadFile(pdf + ".info");
    EXPECT_TRUE(std::regex_search(info, std::regex("Pages: +" + std::to_string(pages) + "\n"))) << info;
    ASSERT_EQ(RunCommand("pdftotext " + Quote(pdf) + " " + Quote(pdf + ".txt")), 0);
    // Every word once, in order: no line lost at a page end or printed twice.
    std::istringstream printed(hrbl::testing::ReadFile(pdf + ".txt"));
    // Splits at any white space, so the places where lines and pages break do not affect the
    // comparison.
    std::vector<std::string> words{std::istream_iterator<std::string>(printed), std::istream_iterator<std::string>()};
    std::vector<std::string> expected;
    for (int p = 0; p < paragraphs; ++p) {
        expected.push_back("Para" + std::to_string(p));
        for (int w = 0; w < 30; ++w)
            expected.push_back("w" + std::to_string(p) + "x" + std::to_string(w));
    }
    EXPECT_EQ(words, expected);
    // Lines stay inside seven inches: no word box right of 7 x 72 points.
    ASSERT_EQ(RunCommand("pdftotext -bbox " + Quote(pdf) + " " + Quote(pdf + ".html")), 0);
    const std::string boxes = hrbl::testing::ReadFile(pdf + ".html");
    std::size_t pos = 0;
    double maxRight = 0;
    // Moves past the six characters of the attribute's start, and stod then reads the number up to
    // the closing quote. The largest right edge of any word remains.
    while ((pos = boxes.find("xMax=\"", pos)) != std::string::npos) {
        pos += 6;
        maxRight = std::max(maxRight, std::stod(boxes.substr(pos)));
    }
    // The lower bound shows that lines use the width and did not wrap early. The upper one is 504
    // points, with one more for rounding.
    EXPECT_GT(maxRight, 400.0);
    EXPECT_LE(maxRight, 7 * 72 + 1.0);
}

TEST(RichEdit, FormatRangeDrawsIntoABitmapOnlyWhenAsked) {
    Host host;
    StreamIn(host.edit, SF_TEXT, "Ink");
    HDC screen = GetDC(host.edit);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 200, 100);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, 200, 100};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    // Counts the pixels that are no longer white. The fill before it makes the count start from 0.
    auto inked = [&] {
        int dark = 0;
        for (int y = 0; y < 100; ++y)
            for (int x = 0; x < 200; ++x)
                dark += GetPixel(dc, x, y) != 0xFFFFFF;
        return dark;
    };
    // 2880 by 1440 twips is 2 by 1 inches, which is 192 by 96 pixels at 96 dpi and fits the
    // bitmap.
    FORMATRANGE range{dc, dc, {0, 0, 2880, 1440}, {0, 0, 2880, 1440}, {0, -1}};
    // Measuring takes all three characters of "Ink" and must leave the bitmap untouched. Only the
    // band message below may draw.
    EXPECT_EQ(SendMessage(host.edit, EM_FORMATRANGE, FALSE, reinterpret_cast<LPARAM>(&range)), 3);
    EXPECT_EQ(inked(), 0);
    SendMessage(host.edit, EM_DISPLAYBAND, 0, reinterpret_cast<LPARAM>(&range.rc));
    EXPECT_GT(inked(), 10);
    SendMessage(host.edit, EM_FORMATRANGE, FALSE, 0);
    // A bitmap cannot be deleted while it is selected into a device context, so the old one goes
    // back first.
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(host.edit, screen);
}

TEST(RichEdit, DamagedRichTextLoadsAndFormatsWithoutHarm) {
    Host host;
    const std::string good = "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}{\\f1 Courier New;}}"
                             "\\f0\\fs24 One {\\b two {\\i three}}\\par\\f1\\fs16 Caf\\'e9\\tab four\\par}";
    HDC screen = GetDC(host.edit);
    HDC dc = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateCompatibleBitmap(screen, 300, 200);
    HGDIOBJ old = SelectObject(dc, bitmap);
    int loaded = 0;
    hrbl::testing::ForEachMutation(std::vector<std::uint8_t>(good.begin(), good.end()),
                                   [&](const hrbl::testing::Mutation& m) {
        const std::string bytes(m.bytes.begin(), m.bytes.end());
        // A refused load is a fair outcome for damaged input. Whatever text the control then holds
        // must still come out through GetText and format to its end.
        if (StreamIn(host.edit, SF_RTF, bytes) > 0)
            ++loaded;
        const std::string text = GetText(host.edit);
        // Every band moves on, to the end of the text.
        LONG at = 0;
        int bands = 0;
        // Bands are half an inch high, so even a short text takes several. The cap bounds the work
        // for one mutation.
        while (at < static_cast<LONG>(text.size()) && bands < 1000) {
            FORMATRANGE range{dc, dc, {0, 0, 2880, 720}, {0, 0, 2880, 720}, {at, -1}};
            // TRUE formats and draws in one call, so damaged formats go through the drawing code
            // too.
            const auto next =
                static_cast<LONG>(SendMessage(host.edit, EM_FORMATRANGE, TRUE, reinterpret_cast<LPARAM>(&range)));
            // A failure here leaves only the lambda, that is, the current mutation, and its
            // description names the damage.
            ASSERT_GT(next, at) << m.what;
            at = next;
            ++bands;
        }
        EXPECT_EQ(at, static_cast<LONG>(text.size())) << m.what;
    }, 200);
    // Without this the test would also pass if every damaged text were refused and nothing was
    // ever formatted.
    EXPECT_GT(loaded, 50);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteDC(dc);
    ReleaseDC(host.edit, screen);
}

} // namespace
