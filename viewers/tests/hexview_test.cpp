// The hex view as a user drives it: keys and characters through the
// widget's key events, clicks and drags through its mouse handlers, the
// clipboard through the desktop's clipboard, the status panes, the font
// steps and a printed page read back from the PDF with poppler-utils.
#include <cstdio>
#include <functional>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QProgressDialog>
#include <QTimer>

#include "platform/base/clipboard.h"
#include "platform/base/memory.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/printer.h"
#include "platform/ui/caret.h"
#include "platform/ui/capture.h"
#include "platform/ui/scrollbars.h"
#include "viewers/tests/hextestsupport.h"

namespace {

using win::modal_testing::Script;

// ---- driving the view

void Key(CHexView* view, int key, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {}) {
    // sendEvent delivers the event before it returns and leaves ownership with the caller, so the
    // event can live on the stack and the view's state can be checked right after the call.
    QKeyEvent press(QEvent::KeyPress, key, mods, text);
    QCoreApplication::sendEvent(view->GetWidget(), &press);
}
// A lower-case letter is sent under its Qt key code and every other character under its own value,
// which Qt uses for ASCII digits and capitals too. So "a" and "A" both arrive as Key_A (0x41) and
// differ only in the text of the event, while "7" arrives as 0x37.
void Type(CHexView* view, const std::string& text) {
    for (char c : text)
        Key(view, c >= 'a' && c <= 'z' ? c - 'a' + Qt::Key_A : c, Qt::NoModifier, QString(QChar(c)));
}

// Gives the middle of a character cell in window coordinates, half a cell from its borders, so
// that rounding in the hit test cannot pick a neighbour. With cells 8 wide, column 3 gives x = 3 *
// 8 + 4 = 28. The line counts from the top of the window, not from the start of the data.
win::POINT Cell(CHexView* view, int column, int line) {
    return {column * view->m_nCharWidth + view->m_nCharWidth / 2, line * view->m_nLineHeight + view->m_nLineHeight / 2};
}
// Mouse events carry a screen position beside the local one; both have to describe the same point.
QPointF Global(CHexView* view, win::POINT p) {
    return QPointF(view->GetWidget()->mapToGlobal(QPoint(p.x, p.y)));
}
// A press and release without moving: the drag detection sees the release.
void Click(CHexView* view, win::POINT p, win::BYTE state = 0) {
    // The release is queued before the press is handled, because the drag detection runs inside
    // OnLButtonDown and would otherwise find nothing waiting. postEvent takes ownership of the
    // event, hence the new. A click with FSHIFT queues no release.
    if (!(state & win::FSHIFT))
        QCoreApplication::postEvent(view->GetWidget(),
                                    new QMouseEvent(QEvent::MouseButtonRelease, QPointF(p.x, p.y), Global(view, p),
                                                    Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    view->OnLButtonDown(state, p);
    view->OnLButtonUp();
}
// A press, a move beyond the drag distance to `to`, and a release there.
void Drag(CHexView* view, win::POINT from, win::POINT to) {
    // The queued move is what makes the drag detection inside OnLButtonDown decide for a drag, so
    // it must be posted before the press. The messages sent further down then carry the drag
    // itself.
    QCoreApplication::postEvent(view->GetWidget(),
                                new QMouseEvent(QEvent::MouseMove, QPointF(to.x, to.y), Global(view, to), Qt::NoButton,
                                                Qt::LeftButton, Qt::NoModifier));
    view->OnLButtonDown(0, from);
    // The window holds the mouse capture from the press until the release; both ends are checked,
    // since a capture left behind would swallow later mouse input.
    EXPECT_EQ(win::GetCapture(), view->m_hWnd);
    win::SendMessage(view->m_hWnd, win::WM_MOUSEMOVE, 1, win::MAKELPARAM(to.x, to.y));
    win::SendMessage(view->m_hWnd, 0x0202, 0, win::MAKELPARAM(to.x, to.y));
    EXPECT_EQ(win::GetCapture(), nullptr);
}

// Turns bytes into spaced hex pairs so that a failed comparison stays readable with zeros and
// control bytes in the data. The loop variable is unsigned because a negative char would be
// widened to int and print as FFFFFFA0 instead of A0. The buffer holds two digits, a blank and the
// terminator.
std::string Hex(const std::string& bytes) {
    std::string out;
    char pair[4];
    for (unsigned char c : bytes) {
        std::snprintf(pair, sizeof pair, "%02X ", c);
        out += pair;
    }
    return out;
}

// Replaces the whole clipboard with one format, so nothing offered earlier can be pasted by
// mistake. setMimeData takes ownership of the object.
void PutOnClipboard(const char* mime, const QByteArray& bytes) {
    auto* data = new QMimeData;
    data->setData(mime, bytes);
    QGuiApplication::clipboard()->setMimeData(data);
}

// ---- the edit model

struct EditCase {
    const char* name;
    std::string file;
    std::function<void(CHexView*)> act;
    // The expected bytes of the document, compared in full, so a case also notices damage away
    // from the caret.
    std::string data;         // afterwards
    std::uint32_t caret;
    // The column the caret is in: 0 is the offset column, 1 the text, 2 the high and 3 the low
    // nibble of a hex pair.
    int part;
    // The selection runs from selStart up to but not including selEnd, and -1 in both means there
    // is none. Cases that leave these out therefore also check that no selection remains.
    std::int64_t selStart = -1, selEnd = -1;
};

TEST_F(HexTest, KeysMouseAndTypingFollowTheEditModel) {
    const std::string abc = "ABCDEFGHIJKLMNOPQRSTUVWX"; // 24 bytes, three lines
    // The first byte is built as its own string: in a single literal the letters B to F after \xA0
    // would be read as further hex digits.
    const std::string lowA = std::string("\xA0", 1) + abc.substr(1);
    // Each case starts from a fresh view with the caret at offset 0 in part 0. The first Tab leads
    // to part 2 and the next to part 1. Typing "7f" over the 41 of "A" gives 71 with the caret in
    // part 3, then 7F, and the caret moves on to part 2 of offset 1.
    const std::vector<EditCase> cases = {
        {"typing a in the hex column sets the high nibble", abc,
         [](CHexView* v) { Key(v, Qt::Key_Tab); Type(v, "a"); }, "\xA1" + abc.substr(1), 0, 3},
        {"upper-case A in the hex column is ignored", abc, [](CHexView* v) { Key(v, Qt::Key_Tab); Type(v, "A"); },
         abc, 0, 2},
        {"two digits fill a byte and step to the next", abc,
         [](CHexView* v) { Key(v, Qt::Key_Tab); Type(v, "7f"); }, "\x7F" + abc.substr(1), 1, 2},
        {"text column overwrites and steps right", abc,
         [](CHexView* v) { v->m_nCaretPart = 1; Type(v, "zz"); }, "zz" + abc.substr(2), 2, 1},
        {"backspace at offset 0 does nothing", abc, [](CHexView* v) { Key(v, Qt::Key_Backspace); }, abc, 0, 0},
        {"backspace deletes the byte before the caret", abc,
         [](CHexView* v) { v->m_nCaretPart = 1; v->m_nCaretOffset = 5; Key(v, Qt::Key_Backspace); },
         abc.substr(0, 4) + abc.substr(5), 4, 1},
        {"read-only refuses typing", abc,
         [](CHexView* v) { v->m_bReadOnly = 1; v->m_nCaretPart = 1; Type(v, "q"); }, abc, 0, 1},
        {"read-only still deletes with Backspace and Del", abc,
         [](CHexView* v) {
             // From offset 3, Backspace removes "C" and leaves the caret at 2. Shift+Right then
             // selects "D" and Delete removes it, so "AB" is followed by the bytes from offset 4
             // on and the caret is back at 2.
             v->m_bReadOnly = 1;
             v->m_nCaretPart = 1;
             v->m_nCaretOffset = 3;
             Key(v, Qt::Key_Backspace);
             Key(v, Qt::Key_Right, Qt::ShiftModifier);
             Key(v, Qt::Key_Delete);
         },
         "AB" + abc.substr(4), 2, 1},
        {"read-only still inserts", abc,
         [](CHexView* v) { v->m_bReadOnly = 1; v->m_nCaretOffset = 2; v->m_nCaretPart = 1; Key(v, Qt::Key_Insert); },
         "AB" + std::string(1, '\0') + abc.substr(2), 2, 1},
        {"insert with a selection of five inserts five zeros at the caret", abc,
         [](CHexView* v) {
             // Five shifted steps from 3 select bytes 3 to 7 and leave the caret at 8. Insert
             // takes the count from the selection but the place from the caret, so bytes 3 to 7
             // stay and the zeros come after them.
             v->m_nCaretPart = 1;
             v->m_nCaretOffset = 3;
             for (int i = 0; i < 5; ++i)
                 Key(v, Qt::Key_Right, Qt::ShiftModifier);
             Key(v, Qt::Key_Insert);
         },
         abc.substr(0, 8) + std::string(5, '\0') + abc.substr(8), 8, 1},
        {"left from a high nibble goes to the previous low nibble", abc,
         [](CHexView* v) { v->m_nCaretPart = 2; v->m_nCaretOffset = 4; Key(v, Qt::Key_Left); }, abc, 3, 3},
        {"right from a low nibble goes to the next high nibble", abc,
         [](CHexView* v) { v->m_nCaretPart = 3; v->m_nCaretOffset = 4; Key(v, Qt::Key_Right); }, abc, 5, 2},
        {"a move past the end is undone", abc,
         [](CHexView* v) { v->m_nCaretPart = 1; v->m_nCaretOffset = 20; Key(v, Qt::Key_Down); }, abc, 20, 1},
        {"tab switches text and hex columns", abc,
         [](CHexView* v) { Key(v, Qt::Key_Tab); Key(v, Qt::Key_Tab); }, abc, 0, 1},
        {"end goes to the last byte of the line, home to its start", abc,
         [](CHexView* v) {
             // The second line holds only offsets 16 to 23, so End stops at the last byte of the
             // data and not at offset 31.
             v->m_nCaretPart = 1;
             v->m_nCaretOffset = 17;
             Key(v, Qt::Key_End);
             EXPECT_EQ(v->m_nCaretOffset, 23u);
             Key(v, Qt::Key_Home);
         },
         abc, 16, 1},
        {"shift extends a selection in the hex column one byte further", abc,
         [](CHexView* v) {
             // One line down from 2 is 18. In the hex column the byte under the caret belongs to
             // the selection, so it ends at 19; the shift-click in the text column further down
             // ends at the caret itself.
             v->m_nCaretPart = 2;
             v->m_nCaretOffset = 2;
             Key(v, Qt::Key_Down, Qt::ShiftModifier);
         },
         abc, 18, 2, 2, 19},
        {"an unshifted move clears the selection", abc,
         [](CHexView* v) {
             v->m_nCaretPart = 1;
             Key(v, Qt::Key_Right, Qt::ShiftModifier);
             Key(v, Qt::Key_Right);
         },
         abc, 2, 1},
        {"a click in the text column puts the caret on that byte", abc,
         [](CHexView* v) { Click(v, Cell(v, v->m_nTextX / v->m_nCharWidth + 4, 1)); }, abc, 20, 1},
        {"a click on a hex digit picks the nibble", abc,
         [](CHexView* v) {
             // A byte takes three characters in the hex column, two digits and a blank. Character
             // 3 * 5 + 1 is thus the second digit of byte 5, and character 3 * 5 on the next line
             // the first digit of byte 16 + 5 = 21.
             Click(v, Cell(v, v->m_nHexX / v->m_nCharWidth + 3 * 5 + 1, 0));
             EXPECT_EQ(v->m_nCaretPart, 3);
             Click(v, Cell(v, v->m_nHexX / v->m_nCharWidth + 3 * 5, 1));
         },
         abc, 21, 2},
        {"a click on the offset column takes the line's first byte", abc,
         [](CHexView* v) { Click(v, Cell(v, 3, 1)); }, abc, 16, 0},
        {"a click beyond the data takes the last byte", abc,
         [](CHexView* v) { Click(v, Cell(v, v->m_nTextX / v->m_nCharWidth + 15, 1)); }, abc, 23, 1},
        {"shift-click selects from the old caret", abc,
         [](CHexView* v) {
             Click(v, Cell(v, v->m_nTextX / v->m_nCharWidth + 2, 0));
             Click(v, Cell(v, v->m_nTextX / v->m_nCharWidth + 6, 0), win::FSHIFT);
         },
         abc, 6, 1, 2, 6},
        {"a drag selects and a plain click clears", abc,
         [](CHexView* v) {
             // The drag goes from byte 1 to byte 16 + 3 = 19. The click that follows drops the
             // selection and puts the caret on byte 5.
             const int text = v->m_nTextX / v->m_nCharWidth;
             Drag(v, Cell(v, text + 1, 0), Cell(v, text + 3, 1));
             EXPECT_EQ(v->m_nSelStart, 1);
             EXPECT_EQ(v->m_nSelEnd, 19);
             Click(v, Cell(v, text + 5, 0));
         },
         abc, 5, 1},
        {"typing after deleting the tail writes nothing past the data", abc,
         [](CHexView* v) {
             // The selection covers the last four bytes. Deleting them leaves the caret at 20,
             // which equals the new size, so there is no byte for the typed character to
             // overwrite.
             v->m_nCaretPart = 1;
             v->m_nSelStart = 20;
             v->m_nSelEnd = 24;
             Key(v, Qt::Key_Delete);
             Type(v, "x");
         },
         abc.substr(0, 20), 20, 1},
        {"typing replaces only after clearing the selection", lowA,
         [](CHexView* v) {
             // Shift+Right selects byte 0 and moves the caret to 1. The typed "k" drops the
             // selection and overwrites the byte at the caret, so the selected A0 survives.
             v->m_nCaretPart = 1;
             Key(v, Qt::Key_Right, Qt::ShiftModifier);
             Type(v, "k");
         },
         std::string("\xA0", 1) + "k" + abc.substr(2), 2, 1},
    };
    // A failed EXPECT lets the remaining checks and cases run, with the trace naming the case; a
    // view that does not open ends the test.
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        CHexView* view = Open(File("edit.bin", c.file));
        ASSERT_NE(view, nullptr);
        c.act(view);
        EXPECT_EQ(Hex(Data(view)), Hex(c.data));
        EXPECT_EQ(view->m_nCaretOffset, c.caret);
        EXPECT_EQ(view->m_nCaretPart, c.part);
        EXPECT_EQ(view->m_nSelStart, c.selStart);
        EXPECT_EQ(view->m_nSelEnd, c.selEnd);
        // The modified flag has to agree with the data: keys that change nothing must not mark the
        // document, and each real change must.
        EXPECT_EQ(view->GetDocument()->IsModified() != 0, Data(view) != c.file);
        view->GetDocument()->SetModifiedFlag(false);
        view->GetDocument()->OnCloseDocument();
        Settle();
    }
}

// Three lines in a tall window: the page is the document's lines plus one,
// the data drawn one band of text a line, and the caret is the solid block of the cell.
TEST_F(HexTest, ATwentyFourByteFileShowsThreeLines) {
    CHexView* view = Open(File("three.bin", Bytes(24, '#')));
    ASSERT_NE(view, nullptr);
    // At 16 bytes a line, 24 bytes fill one line and half of the next; the extra line makes three.
    EXPECT_EQ(view->m_nLinesPerPage, 3);
    EXPECT_EQ(view->m_bShortDocument, 1);
    const QImage shown = win::gdi::BitmapImage(view->LastPaint());
    ASSERT_FALSE(shown.isNull());
    // Looks for a dark pixel anywhere in the band of one text line. It tells text from a light
    // background, not which text is there.
    auto inked = [&](int line) {
        for (int y = line * view->m_nLineHeight; y < (line + 1) * view->m_nLineHeight; ++y)
            for (int x = 0; x < shown.width(); ++x)
                if (qGray(shown.pixel(x, y)) < 128)
                    return true;
        return false;
    };
    // Lines per page count a line more than the data fills.
    EXPECT_TRUE(inked(0));
    EXPECT_TRUE(inked(1));
    EXPECT_FALSE(inked(2));
    // The offsets, then the hex pairs from character 9, then the text.
    EXPECT_EQ(view->m_nHexX, 9 * view->m_nCharWidth);
    // Sixteen bytes of three characters follow the start of the hex column: 9 + 48 = 57.
    EXPECT_EQ(view->m_nTextX, 57 * view->m_nCharWidth);
    // A selection hides the caret; clearing it shows the caret again.
    EXPECT_EQ(win::GetCaretWindow(), view->m_hWnd);
    EXPECT_TRUE(win::IsCaretShown());
    view->OnEditSelectAll();
    EXPECT_FALSE(win::IsCaretShown());
    Key(view, Qt::Key_Home);
    EXPECT_TRUE(win::IsCaretShown());
    // The vertical bar stays shown, disabled, while everything fits.
    EXPECT_TRUE(win::IsScrollBarShown(view->m_hWnd, win::SB_VERT));
    EXPECT_FALSE(win::IsScrollBarEnabled(view->m_hWnd, win::SB_VERT));
}

// ---- clipboard

std::string Held(win::UINT format) {
    // Reads one format as raw bytes, zeros and terminator included, or gives an empty string when
    // the format is absent. The block belongs to the clipboard, so it is copied while the
    // clipboard is open and not freed here.
    EXPECT_TRUE(win::OpenClipboard(nullptr));
    std::string out;
    if (auto block = static_cast<win::HGLOBAL>(win::GetClipboardData(format))) {
        out.assign(static_cast<const char*>(win::GlobalLock(block)), win::GlobalSize(block));
        win::GlobalUnlock(block);
    }
    win::CloseClipboard();
    return out;
}

TEST_F(HexTest, CopyPutsTextAndRawBytesOnTheClipboard) {
    const win::UINT binary = win::RegisterClipboardFormat("BinaryData");
    CHexView* view = Open(File("copy.bin", std::string("\x41\x00\x42", 3)));
    ASSERT_NE(view, nullptr);
    // The caret's column decides the form of the copied text: in part 1 one character a byte, with
    // a dot for the zero byte. The text format ends with a zero, which makes four bytes out of
    // three.
    view->m_nCaretPart = 1;
    view->OnCommand(kHexEditSelectAll);
    Key(view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(Held(win::CF_TEXT), std::string("A.B\0", 4));
    EXPECT_EQ(Held(binary), std::string("\x41\x00\x42", 3));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "A.B");
    // From the hex column: three characters a byte; Ctrl+Insert copies too.
    view->m_nCaretPart = 2;
    // The selection made before is still there. Three bytes give "41 00 42 " with its closing
    // blank, nine characters, and the terminator makes ten.
    Key(view, Qt::Key_Insert, Qt::ControlModifier);
    EXPECT_EQ(Held(win::CF_TEXT), std::string("41 00 42 \0", 10));
    // Cut takes the bytes out after copying them.
    Key(view, Qt::Key_X, Qt::ControlModifier);
    EXPECT_EQ(Data(view), "");
    EXPECT_EQ(Held(binary), std::string("\x41\x00\x42", 3));
}

TEST_F(HexTest, PasteInsertsExactlyTheClipboardData) {
    CHexView* view = Open(File("paste.bin", "abcdef"));
    ASSERT_NE(view, nullptr);
    // Raw bytes, zeros included, whole: after the byte of a low nibble.
    PutOnClipboard("application/x-harborline-BinaryData", QByteArray("\x00\x01\x00", 3));
    // The caret is on the low nibble of "b", so the three bytes go in between "b" and "c" and the
    // caret stays at 1.
    view->m_nCaretPart = 3;
    view->m_nCaretOffset = 1;
    Key(view, Qt::Key_V, Qt::ControlModifier);
    EXPECT_EQ(Hex(Data(view)), Hex(std::string("ab\x00\x01\x00" "cdef", 9)));
    EXPECT_EQ(view->m_nCaretOffset, 1u);
    // Text only: up to its zero byte, converted to the code page; a
    // selection is replaced, at its start.
    PutOnClipboard("text/plain", QByteArray("\xC3\xA9t\xC3\xA9"));
    // The selection is set backwards, from 2 to 0, and covers "ab". The two UTF-8 sequences become
    // one byte E9 each, so three bytes replace two and 9 - 2 + 3 = 10 remain.
    view->m_nCaretPart = 1;
    view->m_nCaretOffset = 0;
    view->m_nSelStart = 2;
    view->m_nSelEnd = 0;
    Key(view, Qt::Key_Insert, Qt::ShiftModifier);
    EXPECT_EQ(Hex(Data(view)), Hex(std::string("\xE9t\xE9\x00\x01\x00" "cdef", 10)));
    EXPECT_EQ(view->m_nSelStart, -1);
    // Nothing pasteable: nothing changes.
    QGuiApplication::clipboard()->clear();
    // Starts as TRUE, so a FALSE afterwards must come from the handler. OnEditPaste is then called
    // directly, past the disabled command, and has to leave the data alone by itself.
    win::BOOL enabled = win::TRUE;
    view->OnUpdateCommand(kHexEditPaste, enabled);
    EXPECT_FALSE(enabled);
    view->OnEditPaste();
    EXPECT_EQ(Data(view).size(), 10u);
}

// ---- status texts, pages and fonts

TEST_F(HexTest, StatusTextsPagesAndFontSteps) {
    // The last line holds four bytes: less than half a line.
    CHexView* view = Open(File("big.bin", Bytes(20004)));
    ASSERT_NE(view, nullptr);
    // 20,004 bytes are 1,250 full lines of 16 and one line of four, 1,251 in all. Once the caret
    // moves, the second pane shows its offset in place of the line count.
    EXPECT_EQ(view->StatusText(0), "20,004 bytes");
    EXPECT_EQ(view->StatusText(1), "1,251 lines");
    Key(view, Qt::Key_Right);
    EXPECT_EQ(view->StatusText(1), "Off 1");
    // Ctrl+End: the last byte, scrolled so that its short line shows.
    win::BOOL enabled = win::FALSE;
    view->OnUpdateCommand(kHexFirstPage, enabled);
    EXPECT_FALSE(enabled);
    Key(view, Qt::Key_End, Qt::ControlModifier);
    EXPECT_EQ(view->m_nCaretOffset, 20003u);
    EXPECT_EQ(view->StatusText(1), "Off 20003");
    const int page = view->m_nLinesPerPage;
    ASSERT_GT(page, 3);
    // The last line stands at the bottom of the page. With 31 lines a page, the top line would be
    // 1251 - 31 = 1220 and its offset 19520.
    EXPECT_EQ(view->m_nTopOffset, static_cast<std::uint32_t>((1251 - page) * 16));
    view->OnUpdateCommand(kHexFirstPage, enabled);
    EXPECT_TRUE(enabled);
    view->OnUpdateCommand(kHexLastPage, enabled);
    EXPECT_FALSE(enabled);
    view->OnCommand(kHexFirstPage);
    EXPECT_EQ(view->m_nTopOffset, 0u);
    EXPECT_EQ(view->m_nCaretOffset, 0u);
    // Page Down scrolls a page and takes the caret along.
    Key(view, Qt::Key_PageDown);
    EXPECT_EQ(view->m_nTopOffset, static_cast<std::uint32_t>(page * 16));
    EXPECT_EQ(view->m_nCaretOffset, static_cast<std::uint32_t>(page * 16));
    // An edit that changes the size refreshes the size texts.
    Key(view, Qt::Key_Delete); // no selection: nothing
    // Without a selection Insert puts in a single byte.
    Key(view, Qt::Key_Insert);
    EXPECT_EQ(view->StatusText(0), "20,005 bytes");
    // Font steps of two points, never below six, Courier New.
    const std::vector<std::pair<win::UINT, int>> steps = {
        {kHexFontDecrease, 8}, {kHexFontDecrease, 6}, {kHexFontDecrease, 6}, {kHexFontIncrease, 8},
        {kHexFontIncrease, 10}, {kHexFontIncrease, 12}};
    // The size starts at 10, so the first step gives 8 and the third is held at 6. The font height
    // is the size in pixels at 96 dots and 72 points an inch, cut to a whole number: 8 points give
    // 768 / 72 = 10. It is negative because it measures the characters and not the cell.
    for (const auto& [command, size] : steps) {
        view->OnCommand(command);
        EXPECT_EQ(view->m_nFontSize, size);
        win::LOGFONTA font{};
        ASSERT_TRUE(win::GetFontRecord(view->m_hFont, &font));
        EXPECT_EQ(font.lfHeight, -(96 * size / 72));
        EXPECT_STREQ(font.lfFaceName, "Courier New");
    }
    // The wider font widens the columns at the next paint.
    const int before = view->m_nCharWidth;
    // The cell width is measured while painting, and repaint() paints before it returns, so the
    // new width can be compared at once.
    view->GetWidget()->repaint();
    EXPECT_GT(view->m_nCharWidth, before);
}

// ---- printing

std::string Output(const std::string& command) {
    // Collects what a shell command writes to standard output. A command that cannot run gives an
    // empty or partial text and its exit status is not looked at, so callers check the text before
    // they parse it.
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

TEST_F(HexTest, PrintingFortyBytesGivesOnePageOfThreeLines) {
    std::string bytes;
    for (int i = 0; i < 40; ++i)
        bytes += static_cast<char>('a' + i % 26);
    // Byte 3 would be "d"; a line feed in its place must print as 0A in the hex column and as a
    // dot in the text, without breaking the line.
    bytes[3] = '\n';
    CHexView* view = Open(File("forty.bin", bytes));
    ASSERT_NE(view, nullptr);
    // Bytes 32 to 39 are "g" to "n", since 32 % 26 = 6. The 30 blanks stand for the missing half:
    // 3 for the dash, 23 for eight pairs and 4 before the text, which keeps the text in column 65
    // as on a full line.
    EXPECT_EQ(view->PrintLine(32), "00000020    67 68 69 6A 6B 6C 6D 6E" + std::string(30, ' ') + "ghijklmn");
    EXPECT_EQ(view->PrintLine(0).substr(0, 61), "00000000    61 62 63 0A 65 66 67 68 - 69 6A 6B 6C 6D 6E 6F 70");
    EXPECT_EQ(view->PrintLine(0).substr(61), "    abc.efghijklmnop");
    // Through the Print command and the print dialog, to a PDF file.
    const std::string pdf = hrbl::testing::TestPath("forty.pdf");
    // The answer is prepared before the command runs, because the command itself opens the dialog
    // and waits for it.
    Script(win::ModalKind::PrintDialog, "", {win::IDOK, {pdf}});
    view->OnCommand(kHexFilePrint);
    ASSERT_FALSE(Read(pdf).empty());
    const std::string info = Output("pdfinfo " + hrbl::testing::Quote(pdf));
    int pages = 0;
    ASSERT_NE(info.find("Pages:"), std::string::npos) << info;
    std::sscanf(info.c_str() + info.find("Pages:"), "Pages: %d", &pages);
    EXPECT_EQ(pages, 1);
    const std::string text = Output("pdftotext -layout " + hrbl::testing::Quote(pdf) + " -");
    EXPECT_NE(text.find("Page 1"), std::string::npos) << text;
    EXPECT_NE(text.find("00000000"), std::string::npos) << text;
    EXPECT_NE(text.find("00000010"), std::string::npos) << text;
    EXPECT_NE(text.find("00000020"), std::string::npos) << text;
    EXPECT_EQ(text.find("00000030"), std::string::npos) << text;
    const std::size_t last = text.find("00000020");
    // Cut to a single line of the output, because the two full lines do contain the dash between
    // their halves.
    const std::string third = text.substr(last, text.find('\n', last) - last);
    EXPECT_EQ(third.find(" - "), std::string::npos) << third;
    EXPECT_NE(third.find("67 68 69 6A 6B 6C 6D 6E"), std::string::npos) << third;
    EXPECT_EQ(view->m_hPrintFont, nullptr);
}

TEST_F(HexTest, PrintedTextShowsDotsWhereTheScreenDoes) {
    // Tab, a control byte, DEL and Latin-1 letters: dots, as on screen.
    CHexView* view = Open(File("odd.bin", std::string("A\t\x01\x7f\xe9\xfc\xa0Z", 8)));
    ASSERT_NE(view, nullptr);
    // Only the 8 bytes' text is looked at: "A", six dots and "Z".
    EXPECT_EQ(view->PrintLine(0).substr(61), "    A......Z");
}

TEST_F(HexTest, ALongPrintCountsItsPagesAndCanBeCancelled) {
    // Sixty lines a page at the most: 480 lines are more than 7 pages.
    CHexView* view = Open(File("long.bin", std::string(7680, 'x')));
    ASSERT_NE(view, nullptr);
    const std::string pdf = hrbl::testing::TestPath("long.pdf");
    int pagesSeen = 0;
    QString label;
    // The box shows, counts, and answers its Cancel button between pages.
    QTimer poll;
    // Runs whenever the print loop lets events through. The count is of polls that found the box,
    // not of printed pages, and the third such poll presses Cancel. The label is copied because
    // the box is gone when the test checks it.
    QObject::connect(&poll, &QTimer::timeout, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QProgressDialog*>(w); box && box->objectName() == "hex-printing") {
                label = box->labelText();
                if (++pagesSeen == 3)
                    box->cancel();
            }
    });
    poll.start(0);
    win::HDC dc = win::CreateDCA(nullptr, "PDF", pdf.c_str(), nullptr);
    ASSERT_NE(dc, nullptr);
    // A cancelled job reports 0 pages and still has to release its print font.
    EXPECT_EQ(view->PrintOn(dc), 0);
    win::DeleteDC(dc);
    // The timer must stop before the second job; the job is meant to run to its end and the lambda
    // would go on looking for its box.
    poll.stop();
    EXPECT_GE(pagesSeen, 3);
    EXPECT_TRUE(label.contains(" of ")) << label.toStdString();
    EXPECT_EQ(view->m_hPrintFont, nullptr);
    // Not cancelled: every page.
    dc = win::CreateDCA(nullptr, "PDF", pdf.c_str(), nullptr);
    ASSERT_NE(dc, nullptr);
    // 480 lines at no more than 60 a page need at least 8 pages. The device context is deleted
    // before pdfinfo reads the file, and the count in the file has to equal the one returned.
    const int pages = view->PrintOn(dc);
    win::DeleteDC(dc);
    EXPECT_GE(pages, 8);
    const std::string info = Output("pdfinfo " + hrbl::testing::Quote(pdf));
    ASSERT_NE(info.find("Pages:"), std::string::npos) << info;
    int inFile = 0;
    std::sscanf(info.c_str() + info.find("Pages:"), "Pages: %d", &inFile);
    EXPECT_EQ(inFile, pages);
}

} // namespace
