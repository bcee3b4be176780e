// Windows by class name: the system list box and its messages, and a
// registered class's procedure from WM_CREATE to WM_DESTROY; dialogs of
// both template forms, read within their size.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDialog>
#include <QListWidget>
#include <QWidget>

#include "platform/gdi/gdi.h"
#include "platform/ui/dlgtemplate.h"
#include "platform/ui/listbox.h"
#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"

namespace {

using namespace win;

// Creates windows by class name and dialogs from template bytes, then checks them through
// messages, handles and the Qt widgets behind them. Parent supplies a visible top-level window for
// the tests that need an owner. Procedure reports to its test through the global g_seen, which has
// to be reset before each creation that is examined. The dialog test feeds one hand-built byte
// buffer first to the parser and then to a real dialog.
struct Parent {
    Parent() {
        // The application must exist before the first QWidget is made, so this comes ahead of
        // Attach.
        hrbl::testing::EnsureGuiApp();
        window.Attach(new QWidget, WindowKind::TopLevel);
        window.GetWidget()->resize(300, 200);
        window.GetWidget()->show();
    }
    CWnd window;
};

TEST(ListBoxWindow, AnswersItsMessages) {
    Parent parent;
    // For a child window the menu argument carries the control's id, here 42. The class is found
    // whatever the case of its name and reports itself in capitals.
    HWND list = CreateWindowExA(0, "ListBox", "", WS_CHILD | WS_VISIBLE | LBS_USETABSTOPS, 0, 0, 200, 100,
                                parent.window.m_hWnd, reinterpret_cast<HMENU>(std::intptr_t{42}), nullptr, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(WindowClassName(list), "LISTBOX");
    EXPECT_EQ(GetDlgItem(parent.window.m_hWnd, 42), list);
    EXPECT_EQ(GetDlgCtrlID(list), 42);
    for (const char* line : {"first\tone", "second", "third"})
        SendMessage(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(line));
    EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 3);
    char text[32];
    // The answer is the length without the terminator: five letters, the tab and three letters
    // make 9.
    EXPECT_EQ(SendMessage(list, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(text)), 9);
    EXPECT_STREQ(text, "first\tone");
    EXPECT_EQ(SendMessage(list, LB_GETTEXTLEN, 2, 0), 5);
    EXPECT_EQ(SendMessage(list, LB_GETTEXT, 3, reinterpret_cast<LPARAM>(text)), LB_ERR);
    // Tab stops in dialog units: a quarter of the font's average width each.
    SendMessage(list, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(SYSTEM_FIXED_FONT)), 0);
    // A single stop repeats at its multiples. With an average width of 8 pixels, 36 units give 36
    // * 8 / 4 = 72, and the third stop lies at 216.
    const int stops[] = {36};
    SendMessage(list, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(stops));
    // The downcast holds only because this handle was created with the list box class.
    auto* box = static_cast<CListBox*>(CWnd::FromHandle(list));
    // Measured on the widget's current font, so it must be read after WM_SETFONT.
    const int average = QFontMetrics(box->ListWidget()->font()).averageCharWidth();
    ASSERT_GE(box->TabStopPixels().size(), 3u);
    EXPECT_EQ(box->TabStopPixels()[0], 36 * average / 4);
    EXPECT_EQ(box->TabStopPixels()[2], 3 * (36 * average / 4));
    SendMessage(list, LB_SETHORIZONTALEXTENT, 900, 0);
    EXPECT_EQ(SendMessage(list, LB_GETHORIZONTALEXTENT, 0, 0), 900);
    SendMessage(list, WM_SETREDRAW, FALSE, 0);
    EXPECT_FALSE(box->ListWidget()->updatesEnabled());
    // The content is cleared while redrawing is off, and the count read later shows that this did
    // not hold the reset back.
    SendMessage(list, LB_RESETCONTENT, 0, 0);
    SendMessage(list, WM_SETREDRAW, TRUE, 0);
    EXPECT_TRUE(box->ListWidget()->updatesEnabled());
    EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), 0);
    EXPECT_TRUE(DestroyWindow(list));
    EXPECT_FALSE(IsWindow(list));
    EXPECT_EQ(GetDlgItem(parent.window.m_hWnd, 42), nullptr);
}

struct Seen {
    std::vector<UINT> messages;
    void* param = nullptr;
};
// A window procedure gets no pointer to the test, so what it notes goes through this global.
Seen g_seen;

LRESULT Procedure(HWND hwnd, UINT message, WPARAM, LPARAM lParam) {
    // Noted before any handling, so a creation that is then refused is recorded too.
    g_seen.messages.push_back(message);
    if (message == WM_CREATE) {
        g_seen.param = reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams;
        // The creation parameter doubles as a switch: null refuses the window with -1, and any
        // other pointer accepts it.
        return g_seen.param ? 0 : -1;
    }
    if (message == WM_PAINT) {
        PAINTSTRUCT ps;
        HDC dc = BeginPaint(hwnd, &ps);
        // Blackens the square from (0, 0) to (9, 9), which the test later samples at (5, 5).
        PatBlt(dc, 0, 0, 10, 10, BLACKNESS);
        EndPaint(hwnd, &ps);
    }
    // DestroyWindow leads back into this procedure with WM_DESTROY, which is then noted by the
    // nested call.
    if (message == WM_CLOSE)
        DestroyWindow(hwnd);
    return 0;
}

TEST(ClassWindow, ProcedureSeesCreatePaintAndDestroy) {
    Parent parent;
    WNDCLASSA wc{};
    wc.lpfnWndProc = Procedure;
    wc.lpszClassName = "HarbourTestPopup";
    ASSERT_NE(RegisterClassA(&wc), 0);
    EXPECT_EQ(RegisterClassA(&wc), 0); // once per name
    EXPECT_EQ(CreateWindowExA(0, "NoSuchClass", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    g_seen = Seen{};
    // WM_CREATE refusing (-1) makes no window.
    EXPECT_EQ(CreateWindowExA(0, "HarbourTestPopup", "", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr),
              nullptr);
    // Only the address matters; it shows that the parameter reached WM_CREATE unchanged.
    int token = 7;
    g_seen = Seen{};
    HWND popup = CreateWindowExA(0, "harbourtestpopup", "Popup", WS_POPUPWINDOW | WS_VISIBLE, 0, 0, 60, 40,
                                 parent.window.m_hWnd, nullptr, nullptr, &token);
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(g_seen.param, &token);
    // Painting arrives through the event queue, so events are served until WM_PAINT has been noted
    // or the bound of 3000 ms has passed.
    ASSERT_TRUE(hrbl::testing::PumpGui([&] {
        return std::count(g_seen.messages.begin(), g_seen.messages.end(), WM_PAINT) > 0;
    }, 3000));
    EXPECT_EQ(WindowBackBuffer(popup).pixel(5, 5) & 0xFFFFFF, 0u);
    // No events are pumped after this, so the checks below need WM_CLOSE, DestroyWindow and
    // WM_DESTROY to have run inside close().
    CWnd::FromHandle(popup)->GetWidget()->close(); // the user closes it
    EXPECT_FALSE(IsWindow(popup));
    EXPECT_NE(std::find(g_seen.messages.begin(), g_seen.messages.end(), WM_DESTROY), g_seen.messages.end());
    EXPECT_TRUE(UnregisterClassA("HarbourTestPopup", nullptr));
}

// A standard template written field by field: one push button and one
// control of an unknown class.
std::vector<std::uint8_t> StandardTemplate() {
    std::vector<std::uint8_t> t;
    // Low byte first, so 100 is written as 0x64 0x00; u32 likewise puts its low word first.
    auto u16 = [&](unsigned v) { t.push_back(static_cast<std::uint8_t>(v)), t.push_back(static_cast<std::uint8_t>(v >> 8)); };
    auto u32 = [&](std::uint32_t v) { u16(v & 0xFFFF), u16(v >> 16); };
    // Each character takes 16 bits and a zero unit ends the string, so "Quay" takes 10 bytes and
    // an empty string 2.
    auto text = [&](const char* s) {
        for (; *s; ++s)
            u16(static_cast<unsigned char>(*s));
        u16(0);
    };
    // Items start on a multiple of four counted from the start of the template. After the button
    // the size is 90, and (90 + 3) with its two low bits cleared gives 92.
    auto align = [&] { t.resize((t.size() + 3) & ~std::size_t(3), 0); };
    u32(WS_POPUP | WS_CAPTION | DS_SETFONT); // style
    u32(0);                                  // extended style
    // Must equal the number of items written below.
    u16(2);                                  // items
    u16(0), u16(0), u16(100), u16(50);       // x, y, cx, cy
    u16(0);                                  // no menu
    u16(0);                                  // the default class
    text("Quay");
    // Point size and face name are present only because the style has DS_SETFONT; without that
    // flag a reader would take these bytes for the first item.
    u16(8);
    text("MS Shell Dlg");
    align();
    u32(WS_CHILD | WS_VISIBLE | 1), u32(0); // a default push button
    u16(10), u16(30), u16(40), u16(14), u16(1);
    // 0xFFFF announces a class given by number instead of by name, and 0x80 is the button class.
    u16(0xFFFF), u16(0x80);
    text("OK");
    // The item has no creation data.
    u16(0);
    align();
    u32(WS_CHILD | WS_VISIBLE), u32(0);
    u16(60), u16(4), u16(30), u16(20), u16(7);
    text("Crane");
    text("");
    u16(0);
    return t;
}

TEST(DialogTemplate, BuildsTheStandardFormsControls) {
    hrbl::testing::EnsureGuiApp();
    const std::vector<std::uint8_t> t = StandardTemplate();
    DialogTemplate parsed;
    ASSERT_TRUE(ParseDialogTemplate(t.data(), t.size(), &parsed));
    EXPECT_EQ(parsed.title, "Quay");
    EXPECT_EQ(parsed.pointSize, 8);
    ASSERT_EQ(parsed.items.size(), 2u);
    EXPECT_EQ(parsed.items[0].className, "BUTTON");
    EXPECT_EQ(parsed.items[0].title, "OK");
    EXPECT_EQ(parsed.items[1].className, "Crane");
    // Tries each length from 0 to one byte short of the full size. The buffer has no padding after
    // its last field, so even the last byte is needed. The parsed fields are checked above because
    // these calls are handed the same object.
    for (std::size_t cut = 0; cut < t.size(); ++cut)
        EXPECT_FALSE(ParseDialogTemplate(t.data(), cut, &parsed)) << cut;
    CTemplateDialog dialog;
    ASSERT_TRUE(dialog.CreateIndirect(t.data(), t.size()));
    EXPECT_FALSE(dialog.Dialog()->isVisible()); // no WS_VISIBLE in the template's style
    QWidget* ok = dialog.GetDlgItem(1);
    ASSERT_NE(ok, nullptr);
    // The expected rectangle uses the dialog's own unit conversion, so it does not depend on the
    // font the machine provides.
    EXPECT_EQ(ok->geometry(), QRect(dialog.UnitsX(10), dialog.UnitsY(30), dialog.UnitsX(40), dialog.UnitsY(14)));
    QWidget* crane = dialog.GetDlgItem(7);
    ASSERT_NE(crane, nullptr);
    // A class that is not known still yields a widget under its id, with the class name as its
    // tool tip, so the rest of the dialog can be built.
    EXPECT_EQ(crane->objectName(), "hrblUnknownControl");
    EXPECT_EQ(crane->toolTip(), "Crane");
    dialog.DestroyWindow();
}

} // namespace
