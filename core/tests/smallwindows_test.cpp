// The small windows of the core: About dialog, splash screen, tray icon,
// the main toolbar's label modes, band layouts and the resizing dialog.
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMainWindow>
#include <QToolBar>

#include "core/aboutdlg.h"
#include "core/mainstart.h"
#include "core/resizingdialog.h"
#include "core/smallcontrols.h"
#include "core/tests/mainframetestsupport.h"
#include "core/toolbars.h"
#include "core/trayicon.h"
#include "core/uiresources.h"
#include "platform/base/modal.h"
#include "platform/ui/shellnotify.h"

namespace {

// The answer is scripted under the dialog's title before DoModal runs, and the test then expects
// that same IDOK back.
TEST_F(MainFrameTest, AboutDialogRunsThroughTheGateAndListsTheSystem) {
    win::modal_testing::Script(win::ModalKind::Dialog, "About Harborline", {win::IDOK, {}});
    CAboutDlg about;
    EXPECT_EQ(about.DoModal(), win::IDOK);
    auto rows = CAboutDlg::SystemRows();
    auto has = [&](const std::string& label) {
        return std::any_of(rows.begin(), rows.end(), [&](const auto& r) { return r.first == label; });
    };
    EXPECT_TRUE(has("OS Name"));
    EXPECT_TRUE(has("Total Physical Memory"));
    // Drive rows are found by prefix, as what follows "Drive " varies by machine. The length test
    // comes before substr on purpose: for a value shorter than two characters, size() - 2 would
    // wrap round and substr would throw.
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [](const auto& r) {
        return r.first.rfind("Drive ", 0) == 0 && r.second.size() > 2 && r.second.substr(r.second.size() - 2) == "KB";
    }));
    // 999 and 1000 sit on either side of the first separator, and 1234567 needs two of them.
    const std::pair<unsigned long long, const char*> grouped[] = {{0, "0"}, {999, "999"}, {1000, "1,000"},
                                                                  {1234567, "1,234,567"}};
    for (auto [value, text] : grouped)
        EXPECT_EQ(CAboutDlg::GroupDigits(value), text);
}

// No opaque magenta (the key colour) and a transparent corner: the image
// sits on whatever is behind it.
void ExpectKeyedOut(const QImage& image, const std::string& what) {
    // A fatal assertion leaves this helper alone, not the test that called it, so a null image is
    // reported under its name and the caller goes on to the next one.
    ASSERT_FALSE(image.isNull()) << what;
    // The conversion gives the pixels an alpha channel whatever format the image came in; an image
    // without one reads as fully opaque.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    int magenta = 0;
    for (int y = 0; y < argb.height(); ++y)
        for (int x = 0; x < argb.width(); ++x) {
            // The limits take in near misses as well as the pure key: (210, 40, 220) counts like
            // (255, 0, 255). Alpha above 0 is enough, so half-transparent fringes left by scaling
            // count too.
            const QColor c = argb.pixelColor(x, y);
            magenta += c.alpha() > 0 && c.red() > 200 && c.green() < 60 && c.blue() > 200;
        }
    EXPECT_EQ(magenta, 0) << what;
    EXPECT_EQ(argb.pixelColor(0, 0).alpha(), 0) << what;
}

TEST_F(MainFrameTest, ImagesAreTransparentAndToolbarsShowThemeImages) {
    RegisterUiResources();
    for (win::UINT id : {800u, 900u})
        for (int size : {16, 32})
            ExpectKeyedOut(win::IconOfHandle(win::LoadAppIcon(id)).pixmap(size, size).toImage(),
                           "icon " + std::to_string(id) + " at " + std::to_string(size));
    // The normal and disabled lists are read with the same imageIndex below, and operator[] does
    // no range check, so both sizes are asserted first.
    const std::vector<QIcon> normal = LoadUiImageList(22923, 32), disabled = LoadUiImageList(288, 32);
    ASSERT_EQ(normal.size(), 16u);
    ASSERT_EQ(disabled.size(), 16u);
    const ToolBarTemplate& tmpl = MainToolBarTemplate();
    for (int i = 0; i < tmpl.buttonCount; ++i) {
        const ToolBarButtonTemplate& b = tmpl.buttons[i];
        const std::string what = "button " + UiText(b.labelId);
        ExpectKeyedOut(normal[std::size_t(b.imageIndex)].pixmap(32, 32).toImage(), what);
        ExpectKeyedOut(disabled[std::size_t(b.imageIndex)].pixmap(32, 32).toImage(), what + " disabled");
        // A picture of the icon theme, not a plain shape of our own.
        EXPECT_FALSE(CommandIcon(b.commandId).isNull()) << what;
    }
    // A key-coloured bitmap loses its key where it is loaded.
    QImage keyed(4, 1, QImage::Format_RGB32);
    // The row becomes key, colour, key, key. RGB32 carries no alpha, so transparency in the result
    // can come from WithKeyTransparent alone, and the colour at pixel 1 must survive between its
    // keyed neighbours.
    keyed.fill(QColor(255, 0, 255));
    keyed.setPixelColor(1, 0, QColor(10, 20, 30));
    const QImage loaded = WithKeyTransparent(keyed);
    EXPECT_EQ(loaded.pixelColor(0, 0).alpha(), 0);
    EXPECT_EQ(loaded.pixelColor(1, 0), QColor(10, 20, 30));
    EXPECT_EQ(loaded.pixelColor(3, 0).alpha(), 0);
}

TEST_F(MainFrameTest, SplashStaysUntilHiddenAndIsLeftOutWhenOff) {
    // Allocated with new and not deleted here, because the object frees itself in Hide; a local
    // variable would be destroyed twice.
    auto* splash = new CSplashScreenEx;
    ASSERT_TRUE(splash->Create(nullptr, nullptr, 0, CSS_FADEIN | CSS_FADEOUT | CSS_CENTERSCREEN));
    ASSERT_TRUE(splash->SetBitmap(112, -1, -1, -1));
    EXPECT_FALSE(splash->SetBitmap(7, -1, -1, -1));
    // The valid picture is set again after the refused number, so the rest of the test doesn't
    // depend on what a failed SetBitmap leaves behind.
    ASSERT_TRUE(splash->SetBitmap(112, -1, -1, -1));
    // The start that follows runs without a message loop: the picture must
    // be on screen when Show returns.
    struct PaintCounter : QObject {
        int paints = 0;
        // Returning false lets the event go on to the widget, so counting the paints doesn't
        // suppress them.
        bool eventFilter(QObject*, QEvent* event) override {
            paints += event->type() == QEvent::Paint;
            return false;
        }
    } counter;
    QWidget* widget = splash->GetWidget();
    widget->installEventFilter(&counter);
    splash->Show();
    // Checked before Settle, so paints delivered later by event processing can't make up for a
    // Show that painted nothing.
    EXPECT_GT(counter.paints, 0);
    widget->removeEventFilter(&counter);
    Settle();
    EXPECT_TRUE(widget->isVisible()); // display time 0: no timer
    EXPECT_EQ(widget->size(), QSize(400, 240));
    splash->Hide(); // deletes itself

    g_optShowSplashScreen = 0;
    ASSERT_TRUE(StartMainWindow(TheApp()));
    EXPECT_EQ(g_pSplash, nullptr);
    ASSERT_NE(g_pMainFrame, nullptr);
    EXPECT_TRUE(g_pMainFrame->MainWindow()->isVisible());
    // The handle is copied while the frame still exists. After OnClose the frame is gone and
    // m_hWnd could no longer be read from it.
    win::HWND main = g_pMainFrame->m_hWnd;
    g_pMainFrame->m_bExitRequested = 1;
    g_pMainFrame->OnClose(); // the program's main window deletes itself and ends the loop
    EXPECT_FALSE(win::IsWindow(main));
    win::MSG msg;
    bool quit = false;
    // The loop runs until the queue is empty instead of stopping at WM_QUIT, so what the closed
    // window posted isn't left for later tests; quit stays true once the message has been seen.
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
        quit = quit || msg.message == win::WM_QUIT;
    EXPECT_TRUE(quit);
}

TEST_F(MainFrameTest, TrayIconWithoutIconWhenNoneIsShownAsksNothing) {
    win::SetNotificationAreaOverride(0); // a shell call would fail here
    CTrayIcon tray;
    EXPECT_TRUE(tray.SetIcon(nullptr, nullptr));
    EXPECT_STREQ(tray.Data().szTip, "Harborline");
    // With the notification area overridden to 0, showing the icon fails and the state stays "not
    // shown". The same call succeeds once the override is 1.
    EXPECT_FALSE(tray.SetIconFromResource(900));
    EXPECT_FALSE(tray.IsShown());
    win::SetNotificationAreaOverride(1);
    EXPECT_TRUE(tray.SetIconFromResource(900));
    EXPECT_TRUE(tray.IsShown());
    // Resource 0 means no icon: the one on show is taken away, and that counts as success.
    EXPECT_TRUE(tray.SetIconFromResource(0));
    EXPECT_FALSE(tray.IsShown());
}

TEST_F(MainFrameTest, MainToolbarLabelModes) {
    struct Case {
        int option;
        Qt::ToolButtonStyle style;
        int width;
        const char* text;
    };
    const Case cases[] = {
        {0, Qt::ToolButtonTextUnderIcon, 64, "Connect"},
        {1, Qt::ToolButtonTextBesideIcon, 64, "Connect"},
        {2, Qt::ToolButtonIconOnly, 30, ""},
    };
    for (const Case& c : cases) {
        // The option is stored before the frame is made, since the new frame is expected to come
        // up in that mode.
        TheApp().WriteProfileInt("APP", "Text Label Toolbar", c.option);
        auto frame = ShownFrame();
        EXPECT_EQ(frame->m_wndToolBar.Bar()->toolButtonStyle(), c.style) << c.option;
        EXPECT_EQ(frame->m_wndToolBar.ButtonWidth(), c.width);
        EXPECT_EQ(frame->m_wndToolBar.GetButtonText(1), c.text);
        // Rebuilt in place with another mode.
        g_optAPPTextLabelToolbar = (c.option + 1) % 3;
        // The step (option + 1) % 3 turns 0, 1, 2 into 1, 2, 0, so each pass switches to a
        // different mode. One band and ten buttons afterwards show that the rebuild replaced the
        // old contents and didn't add to them.
        frame->ApplyToolbarLabelMode();
        EXPECT_EQ(frame->m_wndReBar.GetBandCount(), 1);
        EXPECT_EQ(frame->m_wndReBar.GetBandInfo(0).child, &frame->m_wndToolBar);
        EXPECT_EQ(frame->m_wndToolBar.GetButtonCount(), 10);
    }
}

TEST_F(MainFrameTest, ChevBarLayoutIsSavedAndRestoredInOrder) {
    auto frame = MakeFrame();
    CChevBar rebar;
    ASSERT_TRUE(rebar.Create(frame.get(), win::RBS_BANDBORDERS, win::CBRS_TOP, 0xE900));
    CMyToolBar a, b;
    win::CToolBar plain;
    ASSERT_TRUE(a.CreateEx(frame.get(), 0, win::CBRS_TOP, 1));
    ASSERT_TRUE(b.CreateEx(frame.get(), 0, win::CBRS_TOP, 2));
    ASSERT_TRUE(plain.CreateEx(frame.get(), 0, win::CBRS_TOP, 3));
    ASSERT_TRUE(rebar.AddBar(&a, 0x10, "a", 0));
    ASSERT_TRUE(rebar.AddBar(&b, 0x20, "b", 0));
    ASSERT_TRUE(rebar.AddBar(&plain, static_cast<win::UINT>(-1), "c", win::RBBS_USECHEVRON));
    EXPECT_TRUE(rebar.GetBandInfo(0).style & win::RBBS_USECHEVRON);
    EXPECT_FALSE(rebar.GetBandInfo(2).style & win::RBBS_USECHEVRON); // id -1: no chevron
    rebar.MoveBand(1, 0);
    // The band's record is read, changed in two fields and written back whole, so its id, child
    // and other style bits are kept.
    win::REBARBANDINFO first = rebar.GetBandInfo(0);
    first.cx = 150;
    first.style |= win::RBBS_BREAK;
    rebar.SetBandInfo(0, first);
    rebar.SaveState("FTPListRebar0");
    std::string saved = TheApp().GetProfileString("FTPListRebar0", "RebarStateInfo", "");
    EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 2);
    // The id is written as four hexadecimal digits: 0x20 gives 0020, where decimal would give
    // 0032. The style number is left open by matching the beginning of the text.
    EXPECT_EQ(saved.rfind("wID=0020,cx=150,fStyle=", 0), 0u) << saved;

    // Loading puts the bands back in the saved order whatever the order they came in.
    rebar.MoveBand(0, 1);
    // Confirms that the order really differs from the saved one; otherwise LoadState could pass
    // without moving anything.
    EXPECT_EQ(rebar.GetBandInfo(0).wID, 0x10u);
    rebar.LoadState("FTPListRebar0");
    EXPECT_EQ(rebar.GetBandInfo(0).wID, 0x20u);
    EXPECT_EQ(rebar.GetBandInfo(0).cx, 150);
    EXPECT_TRUE(rebar.GetBandInfo(0).style & win::RBBS_BREAK);
    EXPECT_EQ(rebar.GetBandInfo(1).wID, 0x10u);
}

class AnchoredDialog : public CResizingDialog {
public:
    AnchoredDialog() : CResizingDialog("Anchors") {}

protected:
    win::BOOL OnInitDialog() override {
        // The size is set before the base class initialises and the anchors are added, because 400
        // by 300 is the start from which later changes and the smallest size are measured.
        Dialog()->resize(400, 300);
        const std::pair<int, QRect> controls[] = {
            {1, QRect(10, 10, 100, 50)}, {2, QRect(300, 250, 80, 20)}, {3, QRect(100, 100, 50, 20)},
            {4, QRect(20, 200, 30, 30)}};
        for (auto [id, rect] : controls) {
            auto* label = new QLabel(Dialog());
            label->setGeometry(rect);
            SetDlgCtrlID(label, id);
        }
        // By now the labels exist with their ids and starting rectangles, which the AddAnchor
        // calls below refer to by id.
        CResizingDialog::OnInitDialog();
        AddAnchor(1, Stretch, Stretch, true);
        AddAnchor(2, Move, Move, true);
        AddAnchor(3, Proportional, Fixed, false);
        AddAnchor(4, Fixed, Fixed, false);
        return win::TRUE;
    }
};

TEST_F(MainFrameTest, ResizingDialogKeepsControlsByTheirAnchors) {
    AnchoredDialog dialog;
    ASSERT_TRUE(dialog.CreateModeless());
    QDialog* d = dialog.Dialog();
    d->show();
    Settle();
    // The dialog grows by 400 across and 100 down. Control 1 goes from 100 by 50 to 500 by 150,
    // while control 2 moves from (300, 250) to (700, 350).
    d->resize(800, 400);
    Settle();
    EXPECT_EQ(dialog.GetDlgItem(1)->geometry(), QRect(10, 10, 500, 150)); // grows by the change
    EXPECT_EQ(dialog.GetDlgItem(2)->geometry(), QRect(700, 350, 80, 20)); // keeps its size and distances
    EXPECT_EQ(dialog.GetDlgItem(3)->geometry(), QRect(200, 100, 50, 20)); // 100 of 400 -> 200 of 800
    EXPECT_EQ(dialog.GetDlgItem(4)->geometry(), QRect(20, 200, 30, 30));

    // Smaller than the start is refused; a width lock holds the width.
    d->resize(100, 100);
    Settle();
    EXPECT_EQ(d->size(), QSize(400, 300));
    // Width is now locked at the current 400 while height stays free, so asking for 900 by 500
    // gives 400 by 500.
    dialog.AllowSizing(false, true);
    d->resize(900, 500);
    Settle();
    EXPECT_EQ(d->size(), QSize(400, 500));
    // Resizing back and forth to the same size moves nothing.
    win::SendMessage(dialog.m_hWnd, win::WM_SIZE, 0, 0);
    EXPECT_EQ(dialog.LastMoves(), 0);
    dialog.DestroyWindow();
}

class CountingDialogBar : public CInitDialogBar {
public:
    int inits = 0;

protected:
    // Counts the call and passes it on, so the bar still gets its normal initialisation and the
    // base result is returned.
    bool OnInitDialogBar() override {
        ++inits;
        return CInitDialogBar::OnInitDialogBar();
    }
};

TEST_F(MainFrameTest, DialogBarByTemplateIdInitialisesOnce) {
    auto frame = MakeFrame();
    CountingDialogBar bar;
    ASSERT_TRUE(bar.Create(frame.get(), 136u, win::CBRS_TOP, 0xE810));
    EXPECT_EQ(bar.inits, 1);
    EXPECT_EQ(bar.TemplateName(), "#136");
    EXPECT_EQ(frame->GetControlBar(0xE810), &bar);
}

TEST(IdentChars, LettersUnderscoreAndHighCodes) {
    struct Case {
        unsigned c;
        bool start;
        bool inside;
    };
    // A digit may continue an identifier but not begin one. 0x3000 doesn't fit in a byte: cut to
    // its low eight bits it would be 0, so the functions must look at the whole code.
    const Case cases[] = {{'_', true, true}, {200, true, true}, {'5', false, true}, {'a', true, true},
                          {'-', false, false}, {0x3000, true, true}, {' ', false, false}};
    for (const Case& c : cases) {
        EXPECT_EQ(IsIdentStartChar(c.c), c.start) << c.c;
        EXPECT_EQ(IsIdentChar(c.c), c.inside) << c.c;
    }
}

TEST(AbbreviatePath, KeepsHeadAndNameOrTheNameAlone) {
    struct Case {
        const char* path;
        std::size_t maximum;
        bool keepName;
        const char* result;
    };
    // The full path has 23 characters, "/one/.../file.txt" has 17 and the name 8, so limits of 18,
    // 11 and 5 give three different results. With four folders, "/one/.../four/file.txt" has 22
    // and fits in 23, so as many trailing folders as fit are kept. keepName lets the name exceed
    // the limit. A relative path yields its name just when keepName is set, even though 8 would
    // fit in 12.
    const Case cases[] = {
        {"/one/two/three/file.txt", 30, false, "/one/two/three/file.txt"},
        {"/one/two/three/file.txt", 18, false, "/one/.../file.txt"},
        {"/one/two/three/four/file.txt", 23, false, "/one/.../four/file.txt"},
        {"/one/two/three/file.txt", 11, false, "file.txt"},
        {"/one/two/three/file.txt", 5, false, ""},
        {"/one/two/three/file.txt", 5, true, "file.txt"},
        {"relative/folder/file.txt", 12, true, "file.txt"},
        {"relative/folder/file.txt", 12, false, ""},
    };
    for (const Case& c : cases) {
        std::string path = c.path;
        AbbreviatePath(path, c.maximum, c.keepName);
        EXPECT_EQ(path, c.result) << c.path << " " << c.maximum;
    }
}

TEST_F(MainFrameTest, HistoryComboKeepsItsEntriesInTheProfile) {
    CHistoryComboEx combo;
    ASSERT_TRUE(combo.Create(nullptr));
    // Besides returning the empty current entry, this call names the section and key that the
    // later SaveHistory uses, as SaveHistory itself is given neither.
    EXPECT_EQ(combo.LoadHistory("MyRecent FTP List0", "MyFolder", true, nullptr), "");
    for (const char* text : {"c", "b", "a"})
        combo.AddString(text, "");
    // New entries go on top, so the list stands at a, b, c. The blanks are trimmed before
    // comparing, and b moves up to give b, a, c.
    combo.AddString("  b ", ""); // the same text again: one entry, at the top
    ASSERT_EQ(combo.GetCount(), 3);
    EXPECT_EQ(combo.GetItemText(0), "b");
    combo.AddString("site", "ftp://example.net/");
    combo.SaveHistory(false);
    EXPECT_EQ(TheApp().GetProfileString("MyRecent FTP List0", "MyFolder0", ""), "site|ftp://example.net/");
    EXPECT_EQ(TheApp().GetProfileString("MyRecent FTP List0", "MyFolder1", ""), "b");
    // The key without a number holds the current entry in the same "text|data" form, and
    // LoadHistory returns it.
    EXPECT_EQ(TheApp().GetProfileString("MyRecent FTP List0", "MyFolder", ""), "site|ftp://example.net/");

    CHistoryComboEx again;
    ASSERT_TRUE(again.Create(nullptr));
    EXPECT_EQ(again.LoadHistory("MyRecent FTP List0", "MyFolder", true, nullptr), "site|ftp://example.net/");
    ASSERT_EQ(again.GetCount(), 4);
    // The saved order comes back unchanged. Adding the stored entries one by one at the top would
    // have reversed it.
    const char* order[] = {"site", "b", "a", "c"};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(again.GetItemText(i), order[i]);
    EXPECT_EQ(again.GetItemData(0), "ftp://example.net/");
    EXPECT_EQ(again.Combo()->currentIndex(), 0);
    // Text and data are both compared without regard to case, and both must match: the right text
    // with empty data finds nothing.
    EXPECT_EQ(again.FindItem("SITE", "FTP://EXAMPLE.NET/", 0), 0);
    EXPECT_EQ(again.FindItem("site", "", 0), -1);

    // Thirty entries save the first 21.
    for (int i = 0; i < 30; ++i)
        again.AddString("entry" + std::to_string(i), "");
    // The saved keys run from 0 to 20, so MyFolder20 is filled and MyFolder21 must stay empty.
    again.SaveHistory(false);
    EXPECT_FALSE(TheApp().GetProfileString("MyRecent FTP List0", "MyFolder20", "").empty());
    EXPECT_TRUE(TheApp().GetProfileString("MyRecent FTP List0", "MyFolder21", "").empty());
    again.ClearHistory(true);
    EXPECT_EQ(again.GetCount(), 0);
    EXPECT_TRUE(TheApp().GetProfileString("MyRecent FTP List0", "MyFolder0", "").empty());
    EXPECT_TRUE(TheApp().GetProfileString("MyRecent FTP List0", "MyFolder", "").empty());
    // Both combos were created without a parent, so no parent widget will delete them.
    delete combo.GetWidget();
    delete again.GetWidget();
}

} // namespace
