// Text, rich-text and document views in a preview's rich-edit child: what
// opens and what does not, the line width, the default font, the right
// click, the plain-text save; the rich-text searches (FindRTF, the content
// search of rich-text files, the preview find on a rich-edit pane).
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMouseEvent>
#include <QTextEdit>
#include <QWidget>

#include "lumen/binding.h"
#include "lumen/lumen32.h"
#include "lumen/richeditviews.h"
#include "lumen/tests/ensuregui.h"
#include "lumen/tests/oracletext.h"
#include "lumen/textsearch.h"
#include "lumen/worddocuments.h"
#include "platform/base/memory.h"
#include "platform/gdi/fonts.h"
#include "platform/ui/richedit.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

using namespace win;

namespace {

using lumentest::EnsureGui;

// Binary mode keeps "\n" and bytes such as 0xE9 exactly as given. The stream is a temporary, so
// the file is closed before the path is returned, and reusing a name replaces the earlier
// contents.
std::string TempFile(const std::string& name, const std::string& bytes) {
    std::string path = ::testing::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// A file that cannot be opened reads as an empty string, so a missing file fails a comparison with
// expected text instead of stopping the test.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A preview window that notes the messages it gets.
class PreviewWnd : public CWnd {
public:
    // Notes the click and still passes it on, so the window behaves as a plain CWnd for every
    // message, right clicks included.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_RBUTTONDOWN)
            rightClicks.push_back(lParam);
        return CWnd::WindowProc(message, wParam, lParam);
    }
    std::vector<LPARAM> rightClicks;
};

// Three paragraphs: a bold run, an escaped byte (e-acute) and a paragraph end.
const char kRtf[] = "{\\rtf1\\ansi{\\fonttbl{\\f0\\fswiss Arial;}}\\f0\\fs20 Harbour {\\b pilot} notes\\par "
                    "Caf\\'e9 by the pilot station\\par Last pilot}";
// Offsets the searches below rely on: "\r\n" counts as two characters, so the first paragraph's
// text takes 0 to 18 and the second starts at 21. "pilot" stands at 8, 33 and 53, "station" at 39,
// and the whole text is 58 characters long.
const char kRtfText[] = "Harbour pilot notes\r\nCaf\xe9 by the pilot station\r\nLast pilot";

// The fixture ties three things together: the library state points at this context, the window's
// user data points at this record, and the opened view is found through the record. The library
// calls take just the window handle, so both pointers must be in place before one is made.
struct Pane {
    Pane() {
        EnsureGui();
        lumen::State().context = &context;
        lumen::State().searchAndOperator = " \"and\" ";
        lumen::State().searchOrOperator = " \"or\" ";
        context.LogPixelsX = context.LogPixelsY = 96;
        window.Attach(new QWidget, WindowKind::TopLevel);
        window.GetWidget()->resize(500, 320);
        window.GetWidget()->show();
        // Has to follow Attach, which gives the window its handle. The record's address is stored,
        // not a copy, so the tests can change fields between calls and read back what the library
        // wrote.
        SetWindowLongPtrA(window.m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record));
    }
    // Runs while the window, record and context members still exist, so the child goes before its
    // parent and the record can still be read.
    ~Pane() {
        if (HWND child = Child(); child && IsWindow(child))
            DestroyWindow(child);
        // The record can hold a global memory block that outlives the view; it is freed here
        // because destroying the child window does not release it.
        if (HGLOBAL snapshot = record.TypeData.Get<HGLOBAL>(PaneHandle::Kind::Block))
            GlobalFree(snapshot);
        // The context dies with this pane, so the library state must not keep its address.
        lumen::State().context = nullptr;
    }
    HWND Child() const { return record.ChildWindow.Get<HWND>(PaneHandle::Kind::Window); }
    // Null when the handle has no CRichEditCtrl behind it. Shown turns that into "<no child>", but
    // the tests that dereference the result need a successful open first.
    CRichEditCtrl* Ctrl() const { return dynamic_cast<CRichEditCtrl*>(CWnd::FromHandle(Child())); }
    std::string Shown() const { return Ctrl() ? Ctrl()->Text() : "<no child>"; }
    // Puts the caret at the start of the text and asks for the format there, so a call drops
    // whatever selection the view had. cbSize has to be filled in before the message is sent, as
    // the control uses it to tell which structure it was given.
    CHARFORMATA Format() const {
        CHARFORMATA f{};
        f.cbSize = sizeof f;
        SendMessage(Child(), EM_SETSEL, 0, 0);
        SendMessage(Child(), EM_GETCHARFORMAT, SCF_SELECTION, reinterpret_cast<LPARAM>(&f));
        return f;
    }

    // Members are destroyed in reverse order: the window goes first, while the record its user
    // data points to is still there.
    ViewerContext context{};
    PreviewData record{};
    PreviewWnd window;
};

// Each case gets a fresh pane, so no child or state carries over. PaneState does not tell whether
// a view opened: failed rich text leaves 15, the same as success, while empty text leaves 0. The
// return value and the child window decide.
TEST(RichEditViews, TextAndRichTextOpenInAReadOnlyChildThatFillsThePreview) {
    struct Case {
        const char* what;
        bool rtf;
        std::string bytes;
        int result;
        std::string shown; // "<no child>": none left in the pane
        std::uint16_t paneState;
    } cases[] = {
        {"text", false, "first line\nsecond line\n", 1, "first line\r\nsecond line\r\n", 15},
        {"empty text", false, "", 0, "<no child>", 0},
        {"rich text", true, kRtf, 1, kRtfText, 15},
        {"not rich text", true, "plain words\n", 0, "<no child>", 15},
        {"empty rich text", true, "", 0, "<no child>", 15},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Pane pane;
        // Differs from the record's initial zero, so the SearchErrors check further down proves
        // that opening a view took the value over from the context.
        pane.context.DefaultSearchErrors = 2;
        const std::string path = TempFile("view.dat", c.bytes);
        const int result = c.rtf ? lumen::OpenRTF(pane.window.m_hWnd, path.c_str())
                                 : lumen::OpenText(pane.window.m_hWnd, path.c_str());
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(pane.Shown(), c.shown);
        EXPECT_EQ(pane.record.PaneState, c.paneState);
        // A failed open leaves no child, and the checks below would dereference a null control.
        if (!result)
            continue;
        HWND child = pane.Child();
        EXPECT_STREQ(WindowClassName(child), "RICHEDIT");
        EXPECT_EQ(GetDlgCtrlID(child), 116);
        EXPECT_EQ(GetParent(child), pane.window.m_hWnd);
        EXPECT_TRUE(IsWindowVisible(child));
        EXPECT_TRUE(pane.Ctrl()->TextEdit()->isReadOnly());
        // Loading the file must not count as an edit by the user.
        EXPECT_FALSE(SendMessage(child, EM_GETMODIFY, 0, 0));
        EXPECT_EQ(SendMessage(child, EM_GETEVENTMASK, 0, 0), static_cast<LRESULT>(ENM_SELCHANGE));
        EXPECT_EQ(pane.record.SearchErrors, 2);
        RECT client{}, own{};
        GetClientRect(pane.window.m_hWnd, &client);
        GetClientRect(child, &own);
        // Client rectangles start at 0,0, so equal right and bottom edges mean equal sizes. A
        // frame around the child or a wrong initial size would show here.
        EXPECT_EQ(own.right, client.right);
        EXPECT_EQ(own.bottom, client.bottom);
    }
    // No record, no view.
    EnsureGui();
    CWnd bare;
    bare.Attach(new QWidget, WindowKind::TopLevel);
    EXPECT_EQ(lumen::OpenText(bare.m_hWnd, TempFile("x.txt", "x\n").c_str()), 0);
}

TEST(RichEditViews, DefaultFontIsTheSubstitutedFaceAtNinePointsUnlessOneIsConfigured) {
    {
        Pane pane;
        ASSERT_EQ(lumen::OpenText(pane.window.m_hWnd, TempFile("t.txt", "Tide tables\n").c_str()), 1);
        const CHARFORMATA f = pane.Format();
        EXPECT_STREQ(f.szFaceName, "MS Sans Serif");
        // yHeight is in twips, twenty to a point: 9 * 20 = 180.
        EXPECT_EQ(f.yHeight, 180);
        EXPECT_EQ(f.dwEffects, 0u);
        const QFont shown = pane.Ctrl()->TextEdit()->textCursor().charFormat().font();
        // The control reports the face that was asked for, while the Qt font underneath carries
        // the substitute. Both are checked because they may differ.
        EXPECT_EQ(shown.family().toStdString(), gdi::SubstituteFace("MS Sans Serif", 0));
        EXPECT_DOUBLE_EQ(shown.pointSizeF(), 9.0);
    }
    {
        // A configured font: 16 pixels at 96 per inch is 12 points; weight 700 is bold.
        Pane pane;
        // Not a real font handle: it just has to be non-null to mark a font as configured. The
        // face, height and style expected below come from TextLogFont.
        pane.context.TextFont = reinterpret_cast<HFONT>(std::intptr_t{1});
        pane.context.TextLogFont.lfHeight = -16;
        pane.context.TextLogFont.lfWeight = 700;
        pane.context.TextLogFont.lfItalic = 1;
        std::strcpy(pane.context.TextLogFont.lfFaceName, "Courier New");
        ASSERT_EQ(lumen::OpenText(pane.window.m_hWnd, TempFile("t.txt", "Tide tables\n").c_str()), 1);
        const CHARFORMATA f = pane.Format();
        EXPECT_STREQ(f.szFaceName, "Courier New");
        // 16 * 72 / 96 gives 12 points, and 12 * 20 gives 240 twips.
        EXPECT_EQ(f.yHeight, 240);
        EXPECT_EQ(f.dwEffects, static_cast<DWORD>(CFE_BOLD | CFE_ITALIC));
    }
}

TEST(RichEditViews, LineWidthIsSevenInchesOrTheWindowsWidth) {
    Pane pane;
    std::string longLine;
    // Two hundred words without a line break, so the text has to wrap at any width used here.
    for (int i = 0; i < 200; ++i)
        longLine += "word" + std::to_string(i) + " ";
    ASSERT_EQ(lumen::OpenText(pane.window.m_hWnd, TempFile("wide.txt", longLine).c_str()), 1);
    // Wrap mode 0: seven inches at the window DC's 96 pixels per inch, whatever the pane's width.
    EXPECT_EQ(pane.Ctrl()->LineWidthPixels(), 672);
    pane.record.WrapMode = 1;
    RECT rc{};
    // The formatting rectangle is the reference for wrap mode 1. Setting WrapMode alone is not
    // relied on to rewrap the text; the SetEditWidth call applies it.
    SendMessage(pane.Child(), EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rc));
    lumen::SetEditWidth(pane.window.m_hWnd, pane.Child());
    EXPECT_NEAR(pane.Ctrl()->LineWidthPixels(), rc.right - rc.left, 1);
    // After a resize the host calls it again and the lines follow.
    MoveWindow(pane.Child(), 0, 0, 300, 200, TRUE);
    // Read again because the move changed the rectangle; the earlier values belong to the wider
    // child.
    SendMessage(pane.Child(), EM_GETRECT, 0, reinterpret_cast<LPARAM>(&rc));
    lumen::SetEditWidth(pane.window.m_hWnd, pane.Child());
    EXPECT_NEAR(pane.Ctrl()->LineWidthPixels(), rc.right - rc.left, 1);
    // Rules out the case where the control still wraps at the old width of the 500-pixel pane.
    EXPECT_LT(pane.Ctrl()->LineWidthPixels(), 300);
    // Wrapping to the window from the start: the width of a 500-pixel pane
    // (less the scroll bar), also before the control was first laid out.
    {
        Pane wrapped;
        wrapped.record.WrapMode = 1;
        ASSERT_EQ(lumen::OpenText(wrapped.window.m_hWnd, TempFile("wide.txt", longLine).c_str()), 1);
        // The lower bound catches a width taken from a control that has no real size yet, the
        // upper one the fixed 672 pixels of wrap mode 0.
        EXPECT_GT(wrapped.Ctrl()->LineWidthPixels(), 440);
        EXPECT_LT(wrapped.Ctrl()->LineWidthPixels(), 500);
    }
    // Without a resolution nothing changes.
    const int before = pane.Ctrl()->LineWidthPixels();
    pane.context.LogPixelsX = 0;
    MoveWindow(pane.Child(), 0, 0, 450, 200, TRUE);
    lumen::SetEditWidth(pane.window.m_hWnd, pane.Child());
    EXPECT_EQ(pane.Ctrl()->LineWidthPixels(), before);
}

TEST(RichEditViews, ARightClickInTheViewReachesThePreview) {
    Pane pane;
    ASSERT_EQ(lumen::OpenText(pane.window.m_hWnd, TempFile("t.txt", "menu here\n").c_str()), 1);
    // A QTextEdit receives its mouse events on the viewport, so the press is sent there and not to
    // the edit widget itself.
    QWidget* viewport = pane.Ctrl()->TextEdit()->viewport();
    const QPointF at(20, 15);
    QMouseEvent press(QEvent::MouseButtonPress, at, viewport->mapToGlobal(at), Qt::RightButton, Qt::RightButton,
                      Qt::NoModifier);
    // sendEvent delivers before it returns, so the count can be checked without running the event
    // loop. Exactly one is expected: a click forwarded twice would fail as well.
    QApplication::sendEvent(viewport, &press);
    ASSERT_EQ(pane.window.rightClicks.size(), 1u);
    // Other messages still reach the control.
    EXPECT_EQ(SendMessage(pane.Child(), WM_GETTEXTLENGTH, 0, 0), 11);
}

// Write: 31 BE, text from 128 to the end at 0x0E, page count at 0x60.
std::string WriteFile(const std::string& text) {
    std::string b(128, '\0');
    b[0] = '\x31';
    b[1] = '\xBE';
    const auto end = static_cast<std::uint32_t>(128 + text.size());
    // Stores the end offset low byte first, at both places. For the 19 bytes of "Line one\r\nLine
    // two\x0c" it is 147, written as 93 00 00 00 in hex.
    for (int i = 0; i < 4; ++i)
        b[0x0E + i] = b[0x1C + i] = static_cast<char>(end >> (8 * i));
    b[0x60] = 1;
    return b + text;
}

// Writer saved one source as Word 97 and as rich text: the view of the rich
// text shows what antiword reads from the Word file, in Windows-1252 (iconv
// converts the oracle's UTF-8). Both show the field's result; the view keeps
// each table row on its line, cells between tabs, antiword between '|'.
TEST(RichEditViews, WriterRichTextShowsTheOraclesText) {
    Pane pane;
    const std::string documents = std::string(HRBL_FIXTURES_DIR) + "/documents/";
    ASSERT_EQ(lumen::OpenRTF(pane.window.m_hWnd, (documents + "notes-writer.rtf").c_str()), 1);
    const std::string shown =
        oracle::ToolText("antiword -w 0", documents + "notes-writer.doc", "iconv -f UTF-8 -t WINDOWS-1252");
    // Stops here when the tools gave no output, so that a missing program is not mistaken for a
    // difference in the text.
    ASSERT_FALSE(shown.empty()) << "the oracle did not run";
    // fromLatin1 maps every byte to the code point of the same number. The Windows-1252 bytes thus
    // pass through unchanged and can be compared with the view's bytes.
    const std::vector<std::string> expected =
        oracle::OracleLines(QString::fromLatin1(shown.data(), static_cast<qsizetype>(shown.size())), false);
    EXPECT_EQ(oracle::OurLines(pane.Shown()), expected);
}

// GetDOC leaves its text in the pane's record and OpenDOC takes it from there, so the two are
// called in pairs. The global block count shows who frees the memory.
TEST(RichEditViews, OpenDocShowsWhatGetDocLeftAndFreesIt) {
    Pane pane;
    // Taken before GetDOC allocates; the counts after each OpenDOC are compared with this one.
    const std::size_t blocks = GlobalBlockCount();
    const std::string path = TempFile("notes.wri", WriteFile("Line one\r\nLine two\x0c"));
    ASSERT_NE(lumen::GetDOC(pane.window.m_hWnd, path.c_str()), nullptr);
    EXPECT_EQ(lumen::OpenDOC(pane.window.m_hWnd), 1);
    // The closing form feed comes out as a line end.
    EXPECT_EQ(pane.Shown(), "Line one\r\nLine two\r\n");
    EXPECT_EQ(pane.record.TextOut, nullptr);
    EXPECT_EQ(pane.record.TextData, nullptr);
    EXPECT_EQ(GlobalBlockCount(), blocks);
    DestroyWindow(pane.Child());
    // Destroying the window by hand leaves its handle in the record, so it is cleared to keep the
    // next open and the pane's destructor from meeting a dead window.
    pane.record.ChildWindow.Clear();
    // A document without text: 0, the block freed all the same.
    const std::string empty = TempFile("empty.wri", WriteFile("\x0c"));
    // GetDOC succeeds even though a lone form feed yields no text; it is OpenDOC that answers 0,
    // and it must still release the block.
    ASSERT_NE(lumen::GetDOC(pane.window.m_hWnd, empty.c_str()), nullptr);
    EXPECT_EQ(lumen::OpenDOC(pane.window.m_hWnd), 0);
    EXPECT_EQ(GlobalBlockCount(), blocks);
    // After a GetDOC that gave nothing there is nothing to free.
    EXPECT_EQ(lumen::GetDOC(pane.window.m_hWnd, TempFile("none.wri", "no header").c_str()), nullptr);
    EXPECT_EQ(lumen::OpenDOC(pane.window.m_hWnd), 0);
    EXPECT_EQ(GlobalBlockCount(), blocks);
}

TEST(RichEditViews, SaveWritesThePlainTextOfTheControl) {
    Pane pane;
    // The test destroys this control itself at the end, since the pane's destructor looks just at
    // the child named in the record.
    HWND hidden = lumen::CreateHiddenRichEdit(pane.window.m_hWnd);
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(IsWindowVisible(hidden));
    EXPECT_GT(lumen::StreamRtfFile(TempFile("in.rtf", kRtf).c_str(), hidden), 0);
    std::string out = ::testing::TempDir() + "/saved.txt";
    // Far longer than the 58 characters to be saved: if the save did not truncate, the rest of the
    // x's would follow the text.
    TempFile("saved.txt", std::string(5000, 'x')); // truncated first
    EXPECT_EQ(lumen::SaveRichEditText(out.data(), hidden), 1);
    EXPECT_EQ(ReadBytes(out), kRtfText);
    char empty[] = "";
    EXPECT_EQ(lumen::SaveRichEditText(empty, hidden), 0);
    // The folder does not exist, so the file can be neither created for the save nor opened for
    // the load below.
    std::string nowhere = ::testing::TempDir() + "/no/such/folder/x.txt";
    EXPECT_EQ(lumen::SaveRichEditText(nowhere.data(), hidden), 0);
    EXPECT_EQ(lumen::StreamTextFile("", hidden), 0);
    EXPECT_EQ(lumen::StreamTextFile(nowhere.c_str(), hidden), 0);
    DestroyWindow(hidden);
}

// Longer text is cut to the buffer and stays terminated. Passing it through "%s" keeps percent
// signs in a search literal.
void SetSearch(ViewerContext& ctx, const char* text) {
    std::snprintf(ctx.SearchText, sizeof ctx.SearchText, "%s", text);
}

// Repeated calls walk through the hits because FindRTF starts from the record's TextPos and moves
// it to the end of each hit. A miss leaves it alone, so the search neither wraps round nor loses
// its place.
TEST(RichEditViews, FindRtfSelectsEachOccurrenceThenStopsAndKeepsItsPlace) {
    Pane pane;
    ASSERT_EQ(lumen::OpenRTF(pane.window.m_hWnd, TempFile("p.rtf", kRtf).c_str()), 1);
    SetSearch(pane.context, "PILOT");
    const std::string text = kRtfText;
    std::vector<LONG> starts;
    // Collects 8, 33 and 53 from the plain text; they match the control's positions because both
    // count "\r\n" as two characters.
    for (std::size_t at = text.find("pilot"); at != std::string::npos; at = text.find("pilot", at + 1))
        starts.push_back(static_cast<LONG>(at));
    ASSERT_EQ(starts.size(), 3u);
    for (LONG start : starts) {
        ASSERT_EQ(lumen::FindRTF(pane.window.m_hWnd), 1);
        CHARRANGE sel{};
        SendMessage(pane.Child(), EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
        EXPECT_EQ(sel.cpMin, start);
        // cpMax is the position after the last selected character: the first hit selects 8 to 13.
        EXPECT_EQ(sel.cpMax, start + 5);
        EXPECT_EQ(pane.record.TextPos, start + 5);
    }
    EXPECT_EQ(pane.record.TextSize, static_cast<std::int32_t>(text.size() + 1));
    EXPECT_EQ(pane.record.TextParagraphMark, 10);
    const std::int32_t kept = pane.record.TextPos;
    EXPECT_EQ(lumen::FindRTF(pane.window.m_hWnd), 0);
    EXPECT_EQ(pane.record.TextPos, kept);
    EXPECT_EQ(lumen::FindRTF(pane.window.m_hWnd), 0);
    EXPECT_EQ(pane.record.TextPos, kept);

    // Whole words: "pilots" is no hit for "pilot"; with case, "Pilot" is none.
    struct Case {
        const char* search;
        int matchCase, wholeWord, approx, errors;
        LONG first; // -1: not found
    } cases[] = {
        {"pilot", 0, 1, 0, 0, 8},
        {"Harbour \"or\" station", 0, 0, 0, 0, 0},
        {"nothing \"or\" station", 0, 0, 0, 0, 39},
        {"HARBOUR", 1, 0, 0, 0, -1},
        {"stetion", 0, 0, 0, 0, -1},
        {"stetion", 0, 0, 1, 1, 39}, // one error allowed by the pane
        {"stetion", 0, 0, 1, 0, -1}, // none allowed
    };
    // With "or" a hit on either term is enough: "Harbour" is found at 0, while "nothing" does not
    // occur and "station" at 39 is selected. "stetion" differs from "station" in one letter, which
    // the error count must permit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        SetSearch(pane.context, c.search);
        pane.context.MatchCase = c.matchCase;
        pane.context.WholeWord = c.wholeWord;
        pane.context.ApproxMatch = c.approx;
        pane.record.SearchErrors = static_cast<std::uint16_t>(c.errors);
        // Without this reset the search would go on from the previous case's hit and miss earlier
        // text.
        pane.record.TextPos = 0;
        EXPECT_EQ(lumen::FindRTF(pane.window.m_hWnd), c.first >= 0 ? 1 : 0);
        if (c.first >= 0) {
            CHARRANGE sel{};
            SendMessage(pane.Child(), EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&sel));
            EXPECT_EQ(sel.cpMin, c.first);
        }
    }
}

TEST(RichEditViews, RichTextFilesAreSearchedByTheirTextNotTheirCodes) {
    Pane pane;
    // The search opens the file in a hidden rich-edit control under this window, which is where
    // the check after the loop looks for a leftover.
    pane.context.OwnerWindow = pane.window.m_hWnd;
    pane.context.FileType = lumen::kRichTextDocument;
    const std::string path = TempFile("search.rtf", kRtf);
    struct Case {
        const char* search;
        int found;
    } cases[] = {
        {"pilot station", 1}, {"caf\xe9", 1},     {"fonttbl", 0},      {"arial", 0},
        {"b pilot", 0},      {"harbour \"and\" last", 1}, {"harbour \"and\" fswiss", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.search);
        SetSearch(pane.context, c.search);
        // The search text is prepared by the two init calls, so they are repeated after every
        // change of it, and DestroyFindBuffer ends each round before the next begins.
        ASSERT_EQ(lumen::InitFind(), 1);
        ASSERT_EQ(lumen::InitAFind(), 1);
        // Set again after the init calls, so that the match runs as rich text whatever they leave
        // in the field.
        pane.context.FileType = lumen::kRichTextDocument;
        std::string p = path;
        EXPECT_EQ(lumen::IsAMatch(p.data(), 0), c.found);
        lumen::DestroyFindBuffer();
    }
    // The hidden control is gone afterwards.
    EXPECT_EQ(GetDlgItem(pane.window.m_hWnd, 116), nullptr);
    // A file that is not rich text gives 0.
    SetSearch(pane.context, "words");
    lumen::InitFind();
    lumen::InitAFind();
    std::string plain = TempFile("plain.rtf", "words\n");
    EXPECT_EQ(lumen::IsAMatch(plain.data(), 0), 0);
    lumen::DestroyFindBuffer();
}

TEST(RichEditViews, PreviewFindSearchesTheRichEditPanesText) {
    Pane pane;
    ASSERT_EQ(lumen::OpenRTF(pane.window.m_hWnd, TempFile("p.rtf", kRtf).c_str()), 1);
    SetSearch(pane.context, "station");
    // The path names no file, so a hit proves that the text came from the open view.
    lumen::FindTextinFile(pane.window.m_hWnd, "/no/such/file");
    EXPECT_EQ(pane.record.FindHit, 1);
    EXPECT_EQ(pane.record.SearchErrors, 0);
    // Cleared by hand, so the second check shows that a miss does not set it. "fonttbl" stands in
    // the file's codes but not in the text shown.
    pane.record.FindHit = 0;
    SetSearch(pane.context, "fonttbl");
    lumen::FindTextinFile(pane.window.m_hWnd, "/no/such/file");
    EXPECT_EQ(pane.record.FindHit, 0);
}

TEST(RichEditViews, TheLibraryFillsTheDocumentAndSearchOrdinals) {
    std::string error;
    // The lookups below need a loaded library, so a failed load ends the test with its own error
    // text.
    ASSERT_TRUE(lumen::Library::Load(&error)) << error;
    for (unsigned ordinal = 43; ordinal <= 54; ++ordinal)
        EXPECT_NE(lumen::Library::Raw(ordinal), nullptr) << ordinal;
    EXPECT_NE(lumen::Library::Raw(67), nullptr);
}

} // namespace

