// What an editing view takes from the windowing layer: the caret over its
// painting, its scroll bars, accelerator tables, drag detection, and the
// clipboard's blocks by format.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWidget>

#include "platform/base/clipboard.h"
#include "platform/base/memory.h"
#include "platform/base/resources.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/ui/accelerators.h"
#include "platform/ui/capture.h"
#include "platform/ui/caret.h"
#include "platform/ui/scrollbars.h"
#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/wnd.h"

namespace {

using namespace win;

// Drives the windowing layer through real Qt widgets and checks the outcome from outside: pixels
// grabbed from a widget, messages noted by a window, or the text on Qt's own clipboard. Each test
// calls EnsureGuiApp first, because widgets and the clipboard need the application object. The
// caret and clipboard calls work on state held outside the test, so the order of show and hide, or
// of open, empty, set and close, is itself what gets tested. Held and Block carry bytes between
// strings and global memory blocks for the clipboard test.
class WhiteWidget : public QWidget {
protected:
    // The temporary painter lives to the end of the statement, so painting is finished before
    // paintEvent returns. A pure white ground makes an inverted pixel exactly black.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Qt::white); }
};

// A window that notes the messages it is sent.
class NotingWnd : public CWnd {
public:
    std::vector<std::pair<UINT, WPARAM>> seen;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // Noted before the base class handles it, and limited to these three messages so that the
        // tests can compare the exact size of seen.
        if (message == WM_COMMAND || message == WM_VSCROLL || message == WM_HSCROLL)
            seen.emplace_back(message, wParam);
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

TEST(ViewInput, TheCaretInvertsItsBlockAndCountsHides) {
    hrbl::testing::EnsureGuiApp();
    CWnd wnd;
    ASSERT_TRUE(wnd.Attach(new WhiteWidget, WindowKind::TopLevel));
    wnd.GetWidget()->resize(60, 40);
    ASSERT_TRUE(CreateCaret(wnd.m_hWnd, nullptr, 3, 12));
    EXPECT_FALSE(IsCaretShown()); // starts hidden
    // The caret is 3 wide and 12 high, so from (10, 5) it covers x 10 to 12 and y 5 to 16. Pixel
    // (11, 10) lies inside it and (14, 10) just beyond its right edge.
    SetCaretPos(10, 5);
    ASSERT_TRUE(ShowCaret(wnd.m_hWnd));
    QImage shown = wnd.GetWidget()->grab().toImage();
    EXPECT_EQ(shown.pixel(11, 10) & 0xFFFFFF, 0u);        // white under the caret turned black
    EXPECT_EQ(shown.pixel(14, 10) & 0xFFFFFF, 0xFFFFFFu); // beside it, untouched
    POINT at{};
    EXPECT_TRUE(GetCaretPos(&at));
    EXPECT_EQ(at.x, 10);
    // Hides add up: after two of them the first show only brings the count back to one hide, and
    // the second show makes the caret visible.
    HideCaret(wnd.m_hWnd);
    HideCaret(wnd.m_hWnd);
    ShowCaret(wnd.m_hWnd);
    EXPECT_FALSE(IsCaretShown());
    ShowCaret(wnd.m_hWnd);
    EXPECT_TRUE(IsCaretShown());
    EXPECT_EQ(wnd.GetWidget()->grab().toImage().pixel(11, 10) & 0xFFFFFF, 0u);
    EXPECT_TRUE(DestroyCaret());
    EXPECT_EQ(GetCaretWindow(), nullptr);
    // The grab paints the widget afresh, so white here means the inversion ended with the caret.
    EXPECT_EQ(wnd.GetWidget()->grab().toImage().pixel(11, 10) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_FALSE(ShowCaret(wnd.m_hWnd));
}

TEST(ViewInput, ScrollBarsFollowTheirInfoAndReportScrolling) {
    hrbl::testing::EnsureGuiApp();
    QWidget top;
    NotingWnd wnd;
    ASSERT_TRUE(wnd.Attach(new QWidget, WindowKind::MessageOnly));
    QWidget* holder = CreateScrollBarHolder(wnd.m_hWnd, WS_VSCROLL | WS_HSCROLL, &top);
    ASSERT_NE(holder, nullptr);
    EXPECT_EQ(wnd.GetWidget()->parentWidget(), holder);
    // The position is held to at most max - page + 1: with 99 and 10 that is 90, so 95 comes back
    // as 90 while 50 stays. When the page covers the whole range the bar is hidden, or shown
    // disabled if SIF_DISABLENOSCROLL is given.
    struct Case {
        int max;
        UINT page;
        int pos;
        UINT extra;
        bool shown, enabled;
        int keptPos;
    } cases[] = {
        {99, 10, 50, 0, true, true, 50},
        {99, 10, 95, 0, true, true, 90}, // the last page starts at 90
        {5, 10, 0, SIF_DISABLENOSCROLL, true, false, 0},
        {5, 10, 0, 0, false, false, 0},
        {-1, 3, 0, SIF_DISABLENOSCROLL, true, false, 0}, // an empty range
    };
    for (const Case& c : cases) {
        SCROLLINFO info{sizeof info, SIF_ALL | c.extra, 0, c.max, c.page, c.pos, 0};
        EXPECT_EQ(SetScrollInfo(wnd.m_hWnd, SB_VERT, &info, TRUE), c.keptPos) << c.max << "/" << c.pos;
        EXPECT_EQ(IsScrollBarShown(wnd.m_hWnd, SB_VERT) != 0, c.shown) << c.max;
        EXPECT_EQ(IsScrollBarEnabled(wnd.m_hWnd, SB_VERT) != 0, c.enabled) << c.max;
        // Starts with zeros apart from size and mask, so the values compared below must have come
        // from the call. Range and page return as they were set, even a maximum of -1; only the
        // position is adjusted.
        SCROLLINFO back{sizeof back, SIF_ALL, 0, 0, 0, 0, 0};
        ASSERT_TRUE(GetScrollInfo(wnd.m_hWnd, SB_VERT, &back));
        EXPECT_EQ(back.nMax, c.max);
        EXPECT_EQ(back.nPage, c.page);
        EXPECT_EQ(back.nPos, c.keptPos);
    }
    // The last case left an empty range. This one can scroll, and position 20 leaves room both for
    // a line down and for a page up.
    SCROLLINFO info{sizeof info, SIF_ALL, 0, 99, 10, 20, 0};
    SetScrollInfo(wnd.m_hWnd, SB_VERT, &info, TRUE);
    auto* bar = holder->findChild<QScrollBar*>("hrblVertScrollBar");
    ASSERT_NE(bar, nullptr);
    // Triggers the slider's action directly, as a click on the arrow would, without needing mouse
    // positions or a visible bar.
    bar->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    bar->triggerAction(QAbstractSlider::SliderPageStepSub);
    // Nothing has cleared seen since the window was made, so a count of two also shows that the
    // SetScrollInfo calls above sent no scroll message.
    ASSERT_EQ(wnd.seen.size(), 2u);
    EXPECT_EQ(wnd.seen[0], std::make_pair(WM_VSCROLL, static_cast<WPARAM>(SB_LINEDOWN)));
    EXPECT_EQ(wnd.seen[1], std::make_pair(WM_VSCROLL, static_cast<WPARAM>(SB_PAGEUP)));
    // A window without the style has no bar.
    EXPECT_EQ(SetScrollInfo(nullptr, SB_VERT, &info, TRUE), 0);
}

TEST(ViewInput, AcceleratorsSendTheirCommandForTheExactKeyState) {
    hrbl::testing::EnsureGuiApp();
    NotingWnd wnd;
    ASSERT_TRUE(wnd.Attach(new QWidget, WindowKind::MessageOnly));
    HINSTANCE module = RegisterModule("accelerator-test");
    // Insert is listed twice and differs only in its modifier, so a lookup by key alone could not
    // choose between 102 and 103.
    RegisterAcceleratorTable(module, 7,
                             {{FVIRTKEY, VK_DELETE, 101}, {FVIRTKEY | FCONTROL, VK_INSERT, 102},
                              {FVIRTKEY | FSHIFT, VK_INSERT, 103}});
    HACCEL table = LoadAcceleratorsA(module, 7);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(LoadAcceleratorsA(module, 8), nullptr);
    struct Case {
        int qtKey;
        Qt::KeyboardModifiers mods;
        UINT command; // 0: not translated
    } cases[] = {
        {Qt::Key_Delete, Qt::NoModifier, 101},        {Qt::Key_Delete, Qt::ShiftModifier, 0},
        {Qt::Key_Insert, Qt::ControlModifier, 102},   {Qt::Key_Insert, Qt::ShiftModifier, 103},
        {Qt::Key_Insert, Qt::NoModifier, 0},          {Qt::Key_Insert, Qt::ControlModifier | Qt::ShiftModifier, 0},
        {Qt::Key_A, Qt::NoModifier, 0},
    };
    for (const Case& c : cases) {
        // The window is shared by the cases, so commands noted for the previous one must go first.
        wnd.seen.clear();
        // The modifiers travel with the message, so a case does not depend on what the keyboard is
        // doing. Control and Shift together with Insert match neither entry, because an extra
        // modifier rules an entry out.
        const MSG msg = MakeKeyMessage(wnd.m_hWnd, VirtualKeyFromQt(c.qtKey), KeyStateFromQt(static_cast<int>(c.mods)));
        EXPECT_EQ(TranslateAcceleratorA(wnd.m_hWnd, table, &msg), c.command ? 1 : 0) << c.qtKey;
        if (c.command) {
            ASSERT_EQ(wnd.seen.size(), 1u);
            // The whole WPARAM is compared, so its high word has to be zero as well.
            EXPECT_EQ(wnd.seen[0], std::make_pair(WM_COMMAND, static_cast<WPARAM>(c.command)));
        } else {
            EXPECT_TRUE(wnd.seen.empty());
        }
    }
    EXPECT_EQ(VirtualKeyFromQt(Qt::Key_PageDown), VK_NEXT);
    EXPECT_EQ(VirtualKeyFromQt(Qt::Key_P), static_cast<UINT>('P'));
    // Function keys run on from VK_F1, so F5 is four further.
    EXPECT_EQ(VirtualKeyFromQt(Qt::Key_F5), VK_F1 + 4);
}

TEST(ViewInput, DragDetectTellsADragFromAClick) {
    hrbl::testing::EnsureGuiApp();
    CWnd wnd;
    ASSERT_TRUE(wnd.Attach(new QWidget, WindowKind::TopLevel));
    QWidget* widget = wnd.GetWidget();
    widget->resize(200, 100);
    widget->show();
    // DragDetect takes its starting point in screen coordinates, while the events below are given
    // in the widget's own.
    const QPoint start = widget->mapToGlobal(QPoint(20, 20));
    auto post = [&](QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        // postEvent takes ownership of the event, hence the plain new. The events wait in Qt's
        // queue until DragDetect serves it, so they must be posted before the call.
        QCoreApplication::postEvent(widget, new QMouseEvent(type, QPointF(local), QPointF(widget->mapToGlobal(local)),
                                                            Qt::LeftButton, buttons, Qt::NoModifier));
    };
    // A small wobble and then a release: a click.
    post(QEvent::MouseMove, QPoint(21, 21), Qt::LeftButton);
    // The pointer is one pixel from the start on each axis when the button comes up.
    post(QEvent::MouseButtonRelease, QPoint(21, 21), Qt::NoButton);
    EXPECT_FALSE(DragDetect(wnd.m_hWnd, POINT{start.x(), start.y()}));
    // A move beyond the drag distance: a drag.
    post(QEvent::MouseMove, QPoint(60, 20), Qt::LeftButton);
    // The move went 40 pixels to the right with the button still down, so no release is needed for
    // the answer.
    EXPECT_TRUE(DragDetect(wnd.m_hWnd, POINT{start.x(), start.y()}));
    EXPECT_FALSE(DragDetect(nullptr, POINT{0, 0}));
}

// Opens and closes the clipboard itself, so call it only while the clipboard is closed; otherwise
// it returns "(not open)". A missing format gives "(none)".
std::string Held(UINT format) {
    std::string out;
    if (!OpenClipboard(nullptr))
        return "(not open)";
    if (auto block = static_cast<HGLOBAL>(GetClipboardData(format))) {
        // The length comes from the block and not from a terminator, so zero bytes inside or at
        // the end are kept. The block stays the clipboard's and is not freed here.
        out.assign(static_cast<const char*>(GlobalLock(block)), GlobalSize(block));
        GlobalUnlock(block);
    } else {
        out = "(none)";
    }
    CloseClipboard();
    return out;
}

// The caller owns the block until SetClipboardData accepts it; after a refusal the caller must
// free it.
HGLOBAL Block(const std::string& bytes) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes.size());
    std::memcpy(GlobalLock(block), bytes.data(), bytes.size());
    GlobalUnlock(block);
    return block;
}

TEST(ViewInput, ClipboardBlocksKeepTheirBytesAndTextItsCodePage) {
    hrbl::testing::EnsureGuiApp();
    const UINT raw = RegisterClipboardFormat("ViewInputRaw");
    // Taken before any block is allocated, to be compared once everything has been released.
    const std::size_t blocks = GlobalBlockCount();
    ASSERT_TRUE(OpenClipboard(nullptr));
    EXPECT_FALSE(OpenClipboard(nullptr)); // open already
    HGLOBAL early = Block("x");
    EXPECT_EQ(SetClipboardData(CF_TEXT, early), nullptr); // not emptied by this opener
    GlobalFree(early);
    ASSERT_TRUE(EmptyClipboard());
    // Text ends at its zero byte even in a larger block; 0x80 is the euro sign.
    EXPECT_NE(SetClipboardData(CF_TEXT, Block(std::string("\x80 caf\xE9\0slack", 12))), nullptr);
    // The explicit length is needed because the literal begins with a zero byte. A registered
    // format is not cut at zeros, unlike text.
    EXPECT_NE(SetClipboardData(raw, Block(std::string("\0\1\0", 3))), nullptr);
    ASSERT_TRUE(CloseClipboard());
    EXPECT_FALSE(CloseClipboard());
    // Qt's text is compared as UTF-8: the single byte 0x80 has become the three bytes of the euro
    // sign, and 0xE9 the two of the accented e.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), "\xE2\x82\xAC caf\xC3\xA9");
    EXPECT_TRUE(IsClipboardFormatAvailable(raw));
    // Seven bytes come back from the twelve set: six characters and the zero, without the five of
    // "slack".
    EXPECT_EQ(Held(CF_TEXT), std::string("\x80 caf\xE9\0", 7));
    EXPECT_EQ(Held(raw), std::string("\0\1\0", 3));
    // Another program's text: characters the code page lacks become '?'.
    auto* data = new QMimeData;
    data->setText(QString::fromUtf8("\xE2\x82\xAC\xE2\x98\x83"));
    // The clipboard takes ownership of data, and its contents replace both formats set above.
    QGuiApplication::clipboard()->setMimeData(data);
    // The euro sign fits the code page as 0x80, the snowman does not and turns into '?', and a
    // zero byte is added.
    EXPECT_EQ(Held(CF_TEXT), std::string("\x80?\0", 3));
    EXPECT_EQ(Held(raw), "(none)");
    EXPECT_FALSE(IsClipboardFormatAvailable(raw));
    // The blocks read were the clipboard's and went at close; the ones set,
    // at the next empty.
    ASSERT_TRUE(OpenClipboard(nullptr));
    EmptyClipboard();
    CloseClipboard();
    EXPECT_EQ(GlobalBlockCount(), blocks);
    EXPECT_EQ(GetClipboardData(CF_TEXT), nullptr); // not open
}

} // namespace
