// The library's shared helpers for preview windows, on real (offscreen) windows.
#include <cstring>

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "lumen/tests/ensuregui.h"
#include "platform/base/memory.h"
#include "platform/base/messages.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

namespace {

using namespace win;

using lumentest::EnsureGui;

// A preview window with its record in the user-data slot and the library
// pointed at a context record of the test's own.
struct Preview {
    // EnsureGui comes first because no QWidget may be created without a QApplication. The helpers
    // are given only a window handle; they reach the record through its user-data slot and the
    // context through the library's state, so both must be set before any of them is called.
    Preview(int width, int height) {
        EnsureGui();
        lumen::State().context = &context;
        window.Attach(new QWidget, WindowKind::TopLevel);
        window.GetWidget()->resize(width, height);
        window.GetWidget()->show();
        SetWindowLongPtrA(window.m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record));
    }
    // The context is a member of this object, so the library must not keep pointing at it once the
    // test ends.
    ~Preview() { lumen::State().context = nullptr; }
    // A child band of the preview at the given rectangle.
    HWND Child(CWnd& child, int x, int y, int w, int h) {
        // The widget is a child of the preview's own widget, so Qt places it in the preview's
        // coordinates. The returned handle is meant for one of the record's fields, through which
        // the layout finds the band.
        auto* widget = new QWidget(window.GetWidget());
        widget->setGeometry(x, y, w, h);
        widget->show();
        child.Attach(widget);
        return child.m_hWnd;
    }
    HWND hwnd() const { return window.m_hWnd; }

    ViewerContext context{};
    PreviewData record{};
    // Declared last and so destroyed first, while the record its user-data slot points to still
    // exists.
    CWnd window;
};

TEST(SplitPathName, SplitsAtTheLastSeparator) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
    };
    // The separator stays with the folder, so folder and name joined give the path again. U+202F
    // has 2F, the code of the slash, as its low byte, but UTF-8 stores it as E2 80 AF, and every
    // byte of a multi-byte character is 0x80 or above.
    const Case cases[] = {
        {"/home/user/report.txt", "/home/user/", "report.txt"},
        {"report.txt", "", "report.txt"},
        {"/home/user/", "/home/user/", ""},
        {"/", "/", ""},
        {"", "", ""},
        {"a/b", "a/", "b"},
        // UTF-8 names: no byte inside a character is taken for the separator.
        {"/tmp/\xCE\xA9\xE2\x80\xAF.txt", "/tmp/", "\xCE\xA9\xE2\x80\xAF.txt"},
        {"/m\xC3\xBCll/\xF0\x9F\x93\x81", "/m\xC3\xBCll/", "\xF0\x9F\x93\x81"},
    };
    for (const Case& c : cases) {
        // Filled beforehand, so that an empty result has to be written and cannot just be left
        // over.
        char folder[260] = "junk", name[260] = "junk";
        lumen::SplitPathName(folder, name, c.path);
        EXPECT_STREQ(folder, c.folder) << c.path;
        EXPECT_STREQ(name, c.name) << c.path;
        char only[260];
        // Either output may be null when only the other part is wanted.
        lumen::SplitPathName(nullptr, only, c.path);
        EXPECT_STREQ(only, c.name);
        lumen::SplitPathName(only, nullptr, c.path);
        EXPECT_STREQ(only, c.folder);
    }
}

TEST(GetResString, OneBufferServesEveryCall) {
    const char* first = lumen::GetResString(483);
    EXPECT_STREQ(first, "Couldn't allocate memory!");
    const char* second = lumen::GetResString(516);
    // Both calls return the same address, so the first text is gone after the second call. A
    // caller that needs two strings at once has to copy the first.
    EXPECT_EQ(first, second);
    EXPECT_STREQ(first, "Invalid format!");
}

TEST(LayoutPreviewArea, WithoutABandTheWholeClientAreaAndTheRecordUntouched) {
    Preview p(300, 200);
    // Marker values: without a band only the context is written, and these two must survive.
    p.record.DrawWidth = 11;
    p.record.DrawOriginY = 12;
    lumen::LayoutPreviewArea(p.hwnd());
    EXPECT_EQ(p.context.PreviewWidth, 300);
    EXPECT_EQ(p.context.PreviewHeight, 200);
    EXPECT_EQ(p.context.PreviewOriginX, 0);
    EXPECT_EQ(p.context.PreviewOriginY, 0);
    EXPECT_EQ(p.record.DrawWidth, 11);
    EXPECT_EQ(p.record.DrawOriginY, 12);
}

TEST(LayoutPreviewArea, BandsScrollBarAndBottomChildShrinkTheArea) {
    Preview p(300, 200);
    CWnd band, scroll, status, hscroll;
    p.record.TopBar = p.Child(band, 0, 0, 300, 30);
    p.record.VScrollBar = p.Child(scroll, 284, 30, 16, 150);
    p.record.HScrollBar = p.Child(hscroll, 0, 170, 280, 12);
    lumen::LayoutPreviewArea(p.hwnd());
    // The origin is one pixel less than the band's height, but the height below still subtracts
    // the full 30. The width of 284 is the left edge of the vertical scroll bar.
    EXPECT_EQ(p.context.PreviewOriginY, 29);
    EXPECT_EQ(p.context.PreviewWidth, 284);
    EXPECT_EQ(p.context.PreviewHeight, 200 - 30 - 12);
    // The status bar comes before the horizontal scroll bar.
    p.record.StatusBar = p.Child(status, 0, 180, 300, 20);
    lumen::LayoutPreviewArea(p.hwnd());
    // Only one bottom child counts: with the status bar set the height is 200 - 30 - 20 = 150, and
    // the 12 pixels of the horizontal scroll bar are not taken off as well.
    EXPECT_EQ(p.context.PreviewHeight, 200 - 30 - 20);
    EXPECT_EQ(p.record.DrawWidth, 284);
    EXPECT_EQ(p.record.DrawHeight, 150);
    EXPECT_EQ(p.record.DrawOriginY, 29);
}

TEST(DrawTrackRect, DrawnTwiceLeavesTheWindowAsItWas) {
    Preview p(80, 60);
    HDC dc = GetDC(p.hwnd());
    SelectObject(dc, GetStockObject(GRAY_BRUSH));
    // Gives the window a picture that is not uniform, so the second drawing has to restore
    // different colours and not just one background.
    Ellipse(dc, 5, 5, 70, 50);
    QImage before = WindowBackBuffer(p.hwnd());
    p.record.TrackRect = RECT{10, 8, 60, 40};
    lumen::DrawTrackRect(p.hwnd(), dc);
    QImage once = WindowBackBuffer(p.hwnd());
    EXPECT_NE(once, before);
    EXPECT_EQ(once.pixel(35, 8) & 0xFFFFFF, ~before.pixel(35, 8) & 0xFFFFFF); // on the top edge
    // A corner belongs to two edges. Were it drawn with both, it would be inverted twice and look
    // untouched. The mask leaves the alpha byte out of the comparison.
    EXPECT_EQ(once.pixel(10, 8) & 0xFFFFFF, ~before.pixel(10, 8) & 0xFFFFFF); // a corner, inverted once
    lumen::DrawTrackRect(p.hwnd(), dc);
    EXPECT_EQ(WindowBackBuffer(p.hwnd()), before);
    // The pen used for the rectangle must not stay selected in the caller's device context.
    EXPECT_EQ(GetCurrentObject(dc, OBJ_PEN), GetStockObject(BLACK_PEN));
    ReleaseDC(p.hwnd(), dc);
}

TEST(PreviewProgress, CountsStepsUpToTheTotal) {
    Preview p(40, 40);
    EXPECT_EQ(lumen::InitPreviewProgress(p.hwnd(), 5), 0) << "no bar: nothing";
    // A stand-in progress bar that records what it is sent.
    struct Bar : WindowTarget {
        LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override {
            if (message == lumen::PBM_SETRANGE)
                range = static_cast<int>(l);
            if (message == lumen::PBM_STEPIT)
                ++steps;
            // An arbitrary answer, which shows that InitPreviewProgress returns the bar's reply to
            // this message.
            if (message == lumen::PBM_SETSTEP)
                return 7;
            (void)w;
            return 0;
        }
        int range = -1;
        int steps = 0;
    } bar;
    p.record.ProgressBar = CreateMessageWindow(&bar);
    EXPECT_EQ(lumen::InitPreviewProgress(p.hwnd(), 3), 7);
    // The range message packs the minimum into the low word and the maximum into the high word, so
    // 0 to 3 arrives as 3 << 16.
    EXPECT_EQ(bar.range, 3 << 16);
    for (int i = 0; i < 5; ++i)
        lumen::StepPreviewProgress(p.hwnd());
    // Five calls were made for a total of 3; the last two must send nothing to the bar.
    EXPECT_EQ(bar.steps, 3);
    EXPECT_EQ(p.record.ProgressDone, 3);
    // With a total of 0 there is nothing to count, so the step after it must leave the bar at 3.
    lumen::InitPreviewProgress(p.hwnd(), 0);
    lumen::StepPreviewProgress(p.hwnd());
    EXPECT_EQ(bar.steps, 3);
    EXPECT_EQ(p.record.ProgressTotal, 0);
    // The window still refers to the local bar object, so it has to go before that leaves scope.
    DestroyWindow(p.record.ProgressBar);
}

TEST(DrawPreviewMessage, WritesTheTextOnTheBottomLineOfAWhiteArea) {
    Preview p(320, 120);
    HDC dc = GetDC(p.hwnd());
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    // Paints everything black first, so white found afterwards must come from the message call.
    PatBlt(dc, 0, 0, 320, 120, PATCOPY);
    ReleaseDC(p.hwnd(), dc);
    lumen::DrawPreviewMessage(p.hwnd(), 484);
    lumen::DrawPreviewMessage(nullptr, 484); // nothing to draw on
    QImage shown = p.window.GetWidget()->grab().toImage();
    shown.save(QString::fromUtf8(HRBL_ARTIFACTS_DIR "/lumen-preview-message.png"));
    // White above the text, black ink on the bottom line, left-aligned.
    EXPECT_EQ(shown.pixel(160, 20) & 0xFFFFFF, 0xFFFFFFu);
    int ink = 0, rightmost = 0;
    // Black pixels in the bottom 25 rows count as ink. Had the area not been whitened, all 8000 of
    // them would count and the rightmost would be 319, which the limit of 200 rules out.
    for (int y = 95; y < 120; ++y)
        for (int x = 0; x < 320; ++x)
            if ((shown.pixel(x, y) & 0xFFFFFF) == 0) {
                ++ink;
                rightmost = std::max(rightmost, x);
            }
    EXPECT_GT(ink, 40);
    EXPECT_LT(rightmost, 200);
}

} // namespace
