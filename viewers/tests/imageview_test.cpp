// The image view in the program's main window: a picture opened through
// the image template, the zoom's status texts, screenshots at several
// zooms, and the tools driven by mouse events on the view's window.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPrintPreviewDialog>
#include <QCoreApplication>
#include <QDir>
#include <QDockWidget>
#include <QMainWindow>
#include <QFile>
#include <QKeyEvent>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QTimer>
#include <QToolBar>
#include <QWidget>

#include "core/appservices.h"
#include "core/docdispatch.h"
#include "core/mainframe_commands.h"
#include "core/fileevent.h"
#include "core/options.h"
#include "core/tests/mainframetestsupport.h"
#include "filemanager/viewoptions.h"
#include "platform/base/clipboard.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/gdi/printer.h"
#include "platform/ui/cursors.h"
#include "platform/ui/modalpresenter.h"
#include "shared/viewercontext.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testenv.h"
#include "viewers/colorpalette.h"
#include "viewers/hexdoc.h"
#include "viewers/imagedoc.h"
#include "viewers/imageview.h"
#include "viewers/installviewers.h"

namespace {

using namespace viewers;

class ImageViewTest : public MainFrameTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        InstallViewers();
        m_context = std::make_unique<ViewerContext>();
        std::memset(m_context.get(), 0, sizeof(ViewerContext));
        g_pViewerContext = m_context.get();
        g_optWatchFileChanges = 0;
        g_optViewWrap = 0;
        m_frame = ShownFrame();
        TheApp().CreateDocumentTemplates();
    }
    void TearDown() override {
        TheApp().DeleteDocumentTemplates();
        m_frame.reset();
        win::CMultiDocTemplate::SetMDIFrame(nullptr);
        g_pViewerContext = nullptr;
        MainFrameTest::TearDown();
    }

    // A 300 x 200 picture: red in (10, 10)-(50, 50), a blue band below,
    // grey elsewhere.
    CImageView* OpenPicture(int width = 700, int height = 500) {
        const std::string path = hrbl::testing::TestPath("view.bmp");
        hrbl::testing::WriteBmp(hrbl::testing::MakeDib(300, 200, 24, {}, [](int x, int y) -> std::uint32_t {
            if (x >= 10 && x < 50 && y >= 10 && y < 50)
                return 0xFF0000;
            if (y >= 120 && y < 140)
                return 0x0000FF;
            return 0x808080 + (x & 0x1F);
        }), path);
        g_pViewerContext->FileType = 201;
        // As the file lists open a picture: by its type code.
        win::CDocument* doc = TheApp().OpenDocumentByType(path, path, 0, 201, 0, "");
        if (!doc)
            return nullptr;
        CImageView* view = CImageView::FromHandle(doc->GetFirstView());
        if (view && !doc->Frames().empty())
            if (QMdiSubWindow* sub = doc->Frames().front()->SubWindow()) {
                sub->showNormal();
                sub->move(0, 0);
                sub->resize(width, height);
                m_sub = sub;
            }
        Settle();
        if (view)
            view->GetWidget()->repaint();
        Settle();
        return view;
    }

    static void Mouse(QWidget* w, QEvent::Type type, int x, int y, Qt::MouseButtons buttons) {
        QMouseEvent event(type, QPointF(x, y), w->mapToGlobal(QPointF(x, y)),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(w, &event);
    }
    static void Click(QWidget* w, int x, int y) {
        Mouse(w, QEvent::MouseButtonPress, x, y, Qt::LeftButton);
        Mouse(w, QEvent::MouseButtonRelease, x, y, Qt::NoButton);
    }
    void Shot(QWidget*, const std::string& name) {
        QWidget* w = m_sub;
        ASSERT_NE(w, nullptr);
        const QString folder = QString::fromUtf8(HRBL_SCREENSHOT_DIR);
        QDir().mkpath(folder);
        w->grab().save(folder + "/" + QString::fromStdString(name));
    }

    // The state of a command's item after the menu's update, as the user
    // sees it: enabled, checked, text.
    struct Shown {
        bool found = false, enabled = false, checked = false;
        std::string text;
    };
    Shown MenuItem(const char* popup, win::UINT id) {
        QMenu* menu = m_frame->FindMenuBarPopup(popup);
        Shown shown;
        if (!menu)
            return shown;
        m_frame->OnInitMenuPopup(menu, 0, win::FALSE);
        std::function<void(QMenu*)> walk = [&](QMenu* m) {
            for (QAction* a : m->actions()) {
                if (a->menu())
                    walk(a->menu());
                else if (!a->isSeparator() && a->data().toUInt() == id)
                    shown = {true, a->isEnabled(), a->isChecked(), a->text().toStdString()};
            }
        };
        walk(menu);
        return shown;
    }
    void Command(win::UINT id) {
        win::SendMessage(m_frame->m_hWnd, win::WM_COMMAND, id, 0);
        Settle();
    }

    std::unique_ptr<ViewerContext> m_context;
    std::unique_ptr<CMainFrame> m_frame;
    QWidget* m_sub = nullptr;
};

TEST_F(ImageViewTest, ZoomStatusAndScreenshots) {
    CImageView* view = OpenPicture(520, 420);
    ASSERT_NE(view, nullptr);
    ASSERT_NE(view->Offscreen, nullptr);
    QWidget* w = view->GetWidget();
    EXPECT_EQ(view->StatusText(0), "100.00%");
    EXPECT_EQ(view->StatusText(1), "24-bit(s)");
    struct Step {
        unsigned id;
        const char* status;
        const char* shot;
    } steps[] = {{42886, "50.00%", "image-view-50.png"},
                 {42887, "33.33%", nullptr},
                 {kCmdZoomNormal, "100.00%", "image-view-100.png"},
                 {42805, "200.00%", "image-view-200.png"}};
    for (const Step& s : steps) {
        ASSERT_TRUE(view->OnCommand(s.id));
        w->repaint();
        Settle();
        EXPECT_EQ(view->StatusText(0), s.status);
        if (s.shot)
            Shot(w->window(), s.shot);
    }
    // At 2x the red square's pixel (20, 20) is shown at (40, 40).
    win::COLORREF colour = 0;
    win::POINT at{};
    ASSERT_TRUE(view->ColourUnder({41, 41}, &colour, &at));
    EXPECT_EQ(colour, 0x0000FFu);
    EXPECT_EQ(at.x, 20);
    EXPECT_EQ(at.y, 20);
    // The track-info bar over red and outside the picture.
    CColorPalette* bar = CColorPalette::OfFrame(view->GetDocument()->Frames().front());
    ASSERT_NE(bar, nullptr);
    bar->Show(true);
    const win::POINT overRed{41, 41};
    bar->RefreshAt(view, &overRed);
    EXPECT_EQ(bar->FieldText(1410), "#FF0000");
    EXPECT_EQ(bar->FieldText(5110), "255");
    EXPECT_EQ(bar->FieldText(5111), "0");
    EXPECT_EQ(bar->FieldText(5112), "0");
    EXPECT_EQ(bar->FieldText(5113), "...") << "a 24-bit picture has no palette index";
    EXPECT_EQ(bar->FieldText(5114), "20");
    EXPECT_EQ(bar->FieldText(5115), "300") << "the selection is the whole picture";
    Shot(w, "image-track-info.png");
    bar->RefreshAt(nullptr, nullptr);
    EXPECT_EQ(bar->FieldText(5110), "...");
    EXPECT_EQ(bar->FieldText(1410), "#FF0000") << "the colour field keeps its last colour";
    // The background outside the picture.
    view->OnCommand(42886);
    w->repaint();
    Settle();
    const win::POINT corner{w->width() - 3, w->height() - 3};
    EXPECT_FALSE(view->ColourUnder(corner, &colour, &at));
    const QRgb outside = view->Shown().pixel(corner.x, corner.y);
    EXPECT_EQ(outside & 0xFFFFFF, 0x585C62u);
}

TEST_F(ImageViewTest, PrintsThePictureInProportionUnlessThePrintOptionsStretchIt) {
    CImageView* view = OpenPicture();
    ASSERT_NE(view, nullptr);
    // The 300 x 200 picture on an A4 page at 20 dots an inch (166 x 234):
    // what is not white, in page pixels.
    struct Case {
        int option;
        int left, top, right, bottom;
    };
    const Case cases[] = {
        {3701, 10, 13, 156, 110}, // fit: half an inch at the sides, two thirds at the top, 3:2
        {3702, 0, 0, 166, 234},   // stretched over the page
    };
    for (const Case& c : cases) {
        g_pViewerContext->PrintOption = static_cast<std::int16_t>(c.option);
        const std::string pdf = hrbl::testing::TestPath("picture.pdf");
        win::HDC dc = win::CreateDCA(nullptr, "PDF", pdf.c_str(), nullptr);
        ASSERT_NE(dc, nullptr);
        EXPECT_EQ(view->PrintOn(dc), 1);
        win::DeleteDC(dc);
        const std::string prefix = hrbl::testing::TestPath("page");
        ASSERT_EQ(hrbl::testing::RunCommand("pdftoppm -r 20 -singlefile " + hrbl::testing::Quote(pdf) + " " +
                                            hrbl::testing::Quote(prefix)),
                  0);
        const hrbl::testing::Picture page = hrbl::testing::ReadPnm(prefix + ".ppm");
        ASSERT_EQ(page.width, 166);
        int left = page.width, top = page.height, right = 0, bottom = 0;
        for (int y = 0; y < page.height; ++y)
            for (int x = 0; x < page.width; ++x)
                if ((page.at(x, y) & 0xFFFFFF) != 0xFFFFFF) {
                    left = std::min(left, x);
                    top = std::min(top, y);
                    right = std::max(right, x + 1);
                    bottom = std::max(bottom, y + 1);
                }
        EXPECT_NEAR(left, c.left, 1) << c.option;
        EXPECT_NEAR(top, c.top, 1) << c.option;
        EXPECT_NEAR(right, c.right, 1) << c.option;
        EXPECT_NEAR(bottom, c.bottom, 1) << c.option;
        // Red spans x 10..50 of 300 and y 10..50 of 200 of the picture.
        const std::uint32_t red = page.at(left + (right - left) / 10, top + (bottom - top) * 3 / 20);
        EXPECT_GT(red >> 16 & 0xFF, 200u) << c.option;
        EXPECT_LT(red >> 8 & 0xFF, 60u) << c.option;
    }
}

TEST_F(ImageViewTest, FileEventsAndTheSettingsProfile) {
    CImageView* view = OpenPicture();
    ASSERT_NE(view, nullptr);
    viewers::CImageDoc* doc = view->GetDocument();
    const std::string path = doc->GetPathName();
    g_optWatchFileChanges = 1;
    g_optWatchFilesQuietly = 0;
    // Changed outside, answered No: the picture stays.
    hrbl::testing::WriteBmp(hrbl::testing::MakeDib(7, 5, 24, {}, [](int, int) { return 0u; }), path);
    win::modal_testing::Script(win::ModalKind::MessageBox, "has been modified outside", {win::IDNO, {}});
    doc->OnFileEvent(kFileEventNewer, path.c_str());
    EXPECT_EQ(doc->Image.Width, 300);
    // Answered Yes: reloaded at the new size.
    win::modal_testing::Script(win::ModalKind::MessageBox, "has been modified outside", {win::IDYES, {}});
    doc->OnFileEvent(kFileEventSize | kFileEventNewer, path.c_str());
    EXPECT_EQ(doc->Image.Width, 7);
    // Deleted: one information box.
    win::modal_testing::Script(win::ModalKind::MessageBox, "has been deleted or renamed", {win::IDOK, {}});
    doc->OnFileEvent(kFileEventGone, path.c_str());
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    // Quietly: no question, the file is reloaded.
    g_optWatchFilesQuietly = 1;
    hrbl::testing::WriteBmp(hrbl::testing::MakeDib(9, 5, 24, {}, [](int, int) { return 0u; }), path);
    doc->OnFileEvent(kFileEventNewer, path.c_str());
    EXPECT_EQ(doc->Image.Width, 9);
    doc->OnFileEvent(kFileEventGone, path.c_str());
    g_optWatchFileChanges = 0;
    g_optWatchFilesQuietly = 0;

    // The settings go to the profile section "image optimize".
    doc->OptimizeDialog->Quality = 61;
    doc->OptimizeDialog->MaskText = "*.png";
    doc->OptimizeDialog->TransparencyColour = 0x123456;
    doc->OptimizeDialog->SaveProfile();
    EXPECT_EQ(TheApp().GetProfileInt("image optimize", "lossy", -1), 61u);
    EXPECT_EQ(Profile("image optimize", "mask"), "*.png");
    EXPECT_EQ(TheApp().GetProfileInt("image optimize", "trans color", -1), 0x123456u);
    EXPECT_EQ(TheApp().GetProfileInt("image optimize", "depth", -1), 3u);
}

TEST_F(ImageViewTest, ToolsWithMouseEvents) {
    CImageView* view = OpenPicture(400, 300);
    ASSERT_NE(view, nullptr);
    QWidget* w = view->GetWidget();
    viewers::CImageDoc* doc = view->GetDocument();

    // Pick a colour over red.
    view->OnCommand(kCmdPickColourTool);
    g_optViewForegroundColor = 0;
    Click(w, 20, 20);
    EXPECT_EQ(g_optViewForegroundColor, 0x0000FFu);
    view->OnCommand(kCmdPickColourTool);
    EXPECT_EQ(view->Tool, 0);

    // A rubber band at 2x scrolled by (100, 40).
    view->OnCommand(42805);
    view->OnCommand(kCmdSelectTool);
    view->SetScrollPosition(100, 40);
    w->repaint();
    Settle();
    ASSERT_EQ(view->ScrollPosition().x, 100);
    win::RECT reported{};
    int reports = 0;
    view->OnBandMoved = [&](const win::RECT* r) {
        if (r) {
            reported = *r;
            ++reports;
        }
    };
    CColorPalette* bar = CColorPalette::OfFrame(doc->Frames().front());
    ASSERT_NE(bar, nullptr);
    bar->Show(true);
    Mouse(w, QEvent::MouseButtonPress, 20, 30, Qt::LeftButton);
    Mouse(w, QEvent::MouseMove, 70, 60, Qt::LeftButton);
    Mouse(w, QEvent::MouseMove, 120, 90, Qt::LeftButton);
    // Idle cycles pass meanwhile: they leave the band's report alone.
    hrbl::testing::PumpGui([] { return false; }, 350);
    // The bar follows the band in picture pixels.
    EXPECT_EQ(bar->FieldText(5114), "60");
    EXPECT_EQ(bar->FieldText(5116), "35");
    EXPECT_EQ(bar->FieldText(5115), "50");
    EXPECT_EQ(bar->FieldText(5117), "30");
    EXPECT_EQ(bar->FieldText(5110), "...");
    w->repaint();
    Shot(w->window(), "image-view-rubber-band.png");
    Mouse(w, QEvent::MouseButtonRelease, 120, 90, Qt::NoButton);
    const win::RECT expected{60, 35, 110, 65};
    EXPECT_EQ(view->TrackRect.left, expected.left);
    EXPECT_EQ(view->TrackRect.top, expected.top);
    EXPECT_EQ(view->TrackRect.right, expected.right);
    EXPECT_EQ(view->TrackRect.bottom, expected.bottom);
    EXPECT_EQ(reports, 2);
    EXPECT_EQ(reported.left, 60);
    EXPECT_EQ(reported.bottom, 65);
    EXPECT_TRUE(doc->Image.SelectionActive);
    w->repaint();
    Settle();
    Shot(w->window(), "image-view-selection.png");

    // Inverse, then Copy: the whole picture with the band zeroed.
    win::BOOL enabled = win::FALSE;
    ASSERT_TRUE(view->OnUpdateCommand(kCmdInverse, enabled));
    EXPECT_TRUE(enabled);
    view->OnCommand(kCmdInverse);
    view->OnCommand(kCmdCopy);
    ASSERT_TRUE(win::OpenClipboard(nullptr));
    auto held = static_cast<win::HGLOBAL>(win::GetClipboardData(win::CF_DIB));
    ASSERT_NE(held, nullptr);
    const hrbl::testing::Picture copied = hrbl::testing::PictureOf(held);
    win::CloseClipboard();
    ASSERT_EQ(copied.width, 300);
    ASSERT_EQ(copied.height, 200);
    EXPECT_EQ(copied.at(60, 35), 0u);
    EXPECT_EQ(copied.at(109, 64), 0u);
    EXPECT_EQ(copied.at(20, 20), 0xFF0000u);
    EXPECT_EQ(copied.at(110, 130), 0x0000FFu);

    // A click deselects; Inverse is then disabled.
    Click(w, 10, 10);
    EXPECT_FALSE(doc->Image.SelectionActive);
    view->OnUpdateCommand(kCmdInverse, enabled);
    EXPECT_FALSE(enabled);

    // The zoom tool from 1/3 goes to 1/2, then 100 %, then 2x.
    view->OnCommand(kCmdZoomTool);
    view->OnCommand(42887);
    view->SetScrollPosition(0, 0);
    std::vector<std::string> shown;
    for (int i = 0; i < 3; ++i) {
        w->repaint();
        Settle();
        Click(w, 5, 5);
        shown.push_back(view->StatusText(0));
    }
    EXPECT_EQ(shown, (std::vector<std::string>{"50.00%", "100.00%", "200.00%"}));
    view->OnCommand(kCmdZoomTool);
    EXPECT_EQ(view->StatusText(0), "100.00%") << "switching the zoom tool off resets the zoom";

    // The document's commands through the view, and Save refused.
    view->OnCommand(kCmdFlip);
    std::string text;
    view->OnUpdateCommand(kCmdUndo, enabled, nullptr, &text);
    EXPECT_EQ(text, "&Undo Flip\tCtrl+Z");
    view->OnUpdateCommand(kCmdFileSave, enabled);
    EXPECT_FALSE(enabled);

    // New Hex Window opens the picture's file in the hex viewer.
    const std::string path = doc->GetPathName();
    ASSERT_TRUE(view->OnCommand(kCmdNewHexWindow));
    Settle();
    bool hexOpen = false;
    for (win::CMultiDocTemplate* t : TheApp().m_pDocTemplates)
        if (t)
            for (win::CDocument* d : t->Documents())
                hexOpen |= dynamic_cast<CBriskBHexDoc*>(d) && d->GetPathName() == path;
    EXPECT_TRUE(hexOpen);
}

// What the user reaches through the main window: the Image and Edit menus,
// the frame's toolbar with its drop-down menus, all answering the active
// image view's state.
TEST_F(ImageViewTest, TheMainWindowRoutesMenusAndButtonsToTheView) {
    CImageView* view = OpenPicture(520, 420);
    ASSERT_NE(view, nullptr);
    QWidget* w = view->GetWidget();
    viewers::CImageDoc* doc = view->GetDocument();
    m_frame->OnInitMenu();
    QMenu* image = m_frame->FindMenuBarPopup(kImageMenuTitle);
    ASSERT_NE(image, nullptr);
    EXPECT_TRUE(image->menuAction()->isVisible()) << "an image window is active";

    // Zoom and tool commands from the menu bar reach the view; their check
    // marks follow it.
    struct Step {
        win::UINT command;
        const char* status;
        std::vector<win::UINT> checked, unchecked;
    } steps[] = {
        {42885, "50.00%", {42886}, {42802, 42805}},
        {42885, "33.33%", {}, {42886, 42888}},
        {42804, "50.00%", {42886}, {}},
        {42807, "400.00%", {42807}, {42886, 42802}},
        {43827, "400.00%", {43827, 42807}, {}},
        {43827, "100.00%", {42802}, {43827, 42807}},
        {43639, "100.00%", {43639}, {43642, 43643}},
        {43643, "100.00%", {43643}, {43639}},
    };
    for (const Step& s : steps) {
        Command(s.command);
        w->repaint();
        EXPECT_EQ(view->StatusText(0), s.status) << s.command;
        for (win::UINT id : s.checked)
            EXPECT_TRUE(MenuItem(kImageMenuTitle, id).checked) << s.command << " checks " << id;
        for (win::UINT id : s.unchecked)
            EXPECT_FALSE(MenuItem(kImageMenuTitle, id).checked) << s.command << " leaves " << id;
    }
    EXPECT_EQ(view->Tool, 3);
    Command(43643);
    EXPECT_EQ(view->Tool, 0);

    // Deselect and Inverse wait for a selection.
    EXPECT_FALSE(MenuItem(kImageMenuTitle, 43740).enabled);
    EXPECT_FALSE(MenuItem(kImageMenuTitle, 43825).enabled);
    Command(43777);
    EXPECT_TRUE(doc->Image.SelectionActive);
    EXPECT_TRUE(MenuItem(kImageMenuTitle, 43740).enabled);

    // The Edit menu of an image view: Undo and Redo name the step.
    EXPECT_EQ(MenuItem("&Edit", 57643).text, "&Undo\tCtrl+Z");
    EXPECT_FALSE(MenuItem("&Edit", 57643).enabled);
    Command(43677);
    const Shown undo = MenuItem("&Edit", 57643);
    EXPECT_TRUE(undo.enabled);
    EXPECT_EQ(undo.text, "&Undo Rotate\tCtrl+Z");
    Command(57643);
    EXPECT_EQ(MenuItem("&Edit", 57644).text, "&Redo Rotate\tCtrl+Y");
    EXPECT_EQ(MenuItem("&Edit", 57643).text, "&Undo\tCtrl+Z");
    // Ctrl+Y in the view is the Redo of the menu.
    QKeyEvent redo(QEvent::KeyPress, Qt::Key_Y, Qt::ControlModifier);
    QCoreApplication::sendEvent(w, &redo);
    Settle();
    EXPECT_EQ(MenuItem("&Edit", 57643).text, "&Undo Rotate\tCtrl+Z");

    // Flip and Mirror are refused on an RLE picture; Rotate is not.
    EXPECT_TRUE(MenuItem(kImageMenuTitle, 33002).enabled);
    const std::string rle = hrbl::testing::TestPath("rle.bmp");
    ASSERT_EQ(hrbl::testing::RunCommand("convert -size 16x8 xc:red -colors 4 -type Palette -compress RLE BMP3:" +
                                        hrbl::testing::Quote(rle)),
              0);
    std::vector<std::uint8_t> bytes = hrbl::testing::ReadBytes(rle);
    ASSERT_GT(bytes.size(), 54u);
    ASSERT_TRUE(doc->Image.SetDIB(hrbl::testing::BlockOf(bytes.data() + 14, bytes.size() - 14)));
    ASSERT_TRUE(doc->Image.IsRLE());
    EXPECT_FALSE(MenuItem(kImageMenuTitle, 33002).enabled);
    EXPECT_FALSE(MenuItem(kImageMenuTitle, 33001).enabled);
    EXPECT_TRUE(MenuItem(kImageMenuTitle, 43677).enabled);

    // The frame's toolbar: its buttons post to the main window and follow
    // the view on the idle update; the tools drop down menus 329 and 324.
    auto* frame = dynamic_cast<CDockChildWnd*>(doc->Frames().front());
    ASSERT_NE(frame, nullptr);
    QToolBar* bar = frame->ImageToolbar();
    ASSERT_NE(bar, nullptr);
    bar->setVisible(true);
    auto button = [bar](win::UINT id) -> QAction* {
        for (QAction* a : bar->actions())
            if (a->data().toUInt() == id)
                return a;
        return nullptr;
    };
    ASSERT_NE(button(43639), nullptr);
    button(43639)->trigger();
    Settle();
    EXPECT_EQ(view->Tool, 1);
    m_frame->OnIdleUpdateCmdUI();
    EXPECT_TRUE(button(43639)->isChecked());
    EXPECT_FALSE(button(43642)->isChecked());
    EXPECT_FALSE(button(33002)->isEnabled()) << "the RLE picture";
    EXPECT_TRUE(button(43677)->isEnabled());
    button(43679)->trigger();
    Settle();
    m_frame->OnIdleUpdateCmdUI();
    EXPECT_TRUE(view->Zoom.FitToWindow);
    EXPECT_TRUE(button(43679)->isChecked());
    for (auto [id, first, last] : {std::tuple{43639u, 43777u, 43825u}, std::tuple{43643u, 42802u, 42892u}}) {
        QMenu* drop = button(id)->menu();
        ASSERT_NE(drop, nullptr) << id;
        ASSERT_FALSE(drop->actions().isEmpty());
        EXPECT_EQ(drop->actions().front()->data().toUInt(), first);
        EXPECT_EQ(drop->actions().back()->data().toUInt(), last);
    }
    // The track-info toggle, from View/Toolbar, is checked while the bar shows.
    CColorPalette* palette = CColorPalette::OfFrame(frame);
    ASSERT_NE(palette, nullptr);
    // The bar as the frame makes it from template 3100.
    EXPECT_EQ(palette->GetDlgCtrlID(), 32942u);
    EXPECT_EQ(palette->GetBarStyle(), 0x1400u);
    ASSERT_NE(palette->DockWidget(), nullptr);
    EXPECT_EQ(palette->DockWidget()->windowTitle(), "Colors");
    EXPECT_EQ(palette->DockWidget()->allowedAreas(), Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
    EXPECT_EQ(frame->Inner()->dockWidgetArea(palette->DockWidget()), Qt::LeftDockWidgetArea);
    for (int field : {1410, 5110, 5111, 5112, 5113, 5114, 5115, 5116, 5117})
        EXPECT_NE(palette->GetDlgItem(field), nullptr) << field;
    const bool before = palette->IsShown();
    EXPECT_EQ(MenuItem("&View", kTrackInfoCommand).checked, before);
    Command(kTrackInfoCommand);
    EXPECT_EQ(palette->IsShown(), !before);
    EXPECT_EQ(MenuItem("&View", kTrackInfoCommand).checked, !before);
    EXPECT_EQ(TheApp().GetProfileInt("Default", "color palette", 7), before ? 0u : 1u);

    // Without an image window the Image menu goes and its items are grayed.
    doc->Frames().front()->DestroyWindow();
    Settle();
    // With "color palette" 0 the next image window opens without the bar.
    TheApp().WriteProfileInt("Default", "color palette", 0);
    CImageView* next = OpenPicture(520, 420);
    ASSERT_NE(next, nullptr);
    CColorPalette* hidden = CColorPalette::OfFrame(next->GetDocument()->Frames().front());
    ASSERT_NE(hidden, nullptr);
    EXPECT_FALSE(hidden->IsShown());
    EXPECT_FALSE(hidden->DockWidget()->isVisible()) << "the whole bar, not only its controls";
    next->GetDocument()->Frames().front()->DestroyWindow();
    Settle();
    m_frame->OnInitMenu();
    EXPECT_FALSE(image->menuAction()->isVisible());
    EXPECT_FALSE(MenuItem(kImageMenuTitle, 42802).enabled);
}

int g_printerRefreshes = 0;
void CountingRefresher(win::HGLOBAL&, win::HGLOBAL&) { ++g_printerRefreshes; }

// The tools' cursors under real mouse moves, the context menu from the
// keyboard, and printing: the preview, the printer-change notice.
TEST_F(ImageViewTest, CursorsContextMenuAndPrinting) {
    CImageView* view = OpenPicture(400, 300);
    ASSERT_NE(view, nullptr);
    QWidget* w = view->GetWidget();

    // Each tool shows its cursor resource; no tool the arrow.
    struct Tool {
        win::UINT command;
        int tool;
        QPoint hotSpot;
    } tools[] = {{kCmdSelectTool, 1, {15, 15}}, {kCmdPickColourTool, 2, {1, 30}}, {kCmdZoomTool, 3, {12, 12}}};
    std::vector<QImage> pictures;
    for (const Tool& t : tools) {
        view->OnCommand(t.command);
        ASSERT_EQ(view->Tool, t.tool);
        w->unsetCursor();
        Mouse(w, QEvent::MouseMove, 30 + t.tool, 40, Qt::NoButton);
        const QCursor shown = w->cursor();
        ASSERT_EQ(shown.shape(), Qt::BitmapCursor) << t.tool;
        EXPECT_EQ(shown.hotSpot(), t.hotSpot) << t.tool;
        const QImage picture = shown.pixmap().toImage();
        ASSERT_EQ(picture.size(), QSize(32, 32));
        EXPECT_EQ(qAlpha(picture.pixel(31, 0)) | qAlpha(picture.pixel(0, 0)), 0) << "the corner lets the screen show";
        pictures.push_back(picture);
    }
    EXPECT_NE(pictures[0], pictures[1]);
    EXPECT_NE(pictures[1], pictures[2]);
    EXPECT_EQ(qAlpha(pictures[0].pixel(15, 8)), 255) << "the cross-hair's upper arm";
    view->OnCommand(kCmdZoomTool);
    EXPECT_EQ(view->Tool, 0);
    EXPECT_EQ(w->cursor().shape(), Qt::ArrowCursor);

    // Shift+F10 opens the context menu at the view's corner plus (5, 5); with
    // the select tool it ends with the Area menu.
    view->OnCommand(kCmdSelectTool);
    QStringList items;
    QPoint at;
    QTimer::singleShot(100, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            at = menu->pos();
            for (QAction* a : menu->actions())
                items << (a->isSeparator() ? QString("-") : a->text());
            menu->close();
        }
    });
    QKeyEvent key(QEvent::KeyPress, Qt::Key_F10, Qt::ShiftModifier);
    QCoreApplication::sendEvent(w, &key);
    EXPECT_EQ(items, QStringList({"New He&x Window", "&Open Associated Application", "-", "Cu&t", "&Copy", "&Paste",
                                  "-", "Area"}));
    EXPECT_EQ(at, w->mapToGlobal(QPoint(5, 5)));

    // A change of the "windows" section tells the printer users, until
    // the view has printed.
    SetPrinterSelectionRefresher(&CountingRefresher);
    g_printerRefreshes = 0;
    const struct {
        const char* section;
        int refreshes;
    } changes[] = {{"windows", 1}, {"Windows", 2}, {"intl", 2}, {nullptr, 2}};
    for (const auto& c : changes) {
        win::SendMessage(view->m_hWnd, win::WM_SETTINGCHANGE, 0, reinterpret_cast<win::LPARAM>(c.section));
        EXPECT_EQ(g_printerRefreshes, c.refreshes) << (c.section ? c.section : "none");
    }
    const std::string pdf = hrbl::testing::TestPath("printed.pdf");
    win::modal_testing::Script(win::ModalKind::PrintDialog, "Print", {win::IDOK, {pdf}});
    Command(kCmdPrint);
    EXPECT_TRUE(view->IsPrinting());
    EXPECT_TRUE(QFile::exists(QString::fromStdString(pdf)));
    win::SendMessage(view->m_hWnd, win::WM_SETTINGCHANGE, 0, reinterpret_cast<win::LPARAM>("windows"));
    EXPECT_EQ(g_printerRefreshes, 2);
    SetPrinterSelectionRefresher(nullptr);

    // The print preview, from the main window, shows the picture on its page.
    win::modal_testing::SetStrict(false);
    win::InstallWidgetModalPresenter();
    QImage preview;
    QTimer poll;
    int looks = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QPrintPreviewDialog*>(QApplication::activeModalWidget());
        // Its pages are laid out after it shows.
        if (!dialog || !dialog->isVisible() || ++looks < 3)
            return;
        preview = dialog->grab().toImage();
        dialog->close();
    });
    poll.start(200);
    m_frame->m_focusProbe = [view] { return view->m_hWnd; };
    win::BOOL enabled = win::FALSE;
    ASSERT_TRUE(view->OnUpdateCommand(kCmdPrintPreview, enabled));
    EXPECT_TRUE(enabled);
    // The File menu holds it, enabled for the image view.
    const Shown item = MenuItem("&File", kCmdPrintPreview);
    EXPECT_TRUE(item.found);
    EXPECT_TRUE(item.enabled);
    EXPECT_EQ(item.text, "Print Document Pre&view");
    Command(kCmdPrintPreview);
    poll.stop();
    m_frame->m_focusProbe = nullptr;
    ASSERT_FALSE(preview.isNull());
    preview.save(QString::fromUtf8(HRBL_SCREENSHOT_DIR) + "/image-print-preview.png");
    int red = 0, blue = 0;
    for (int y = 0; y < preview.height(); ++y)
        for (int x = 0; x < preview.width(); ++x) {
            const QRgb c = preview.pixel(x, y);
            red += qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60;
            blue += qBlue(c) > 200 && qRed(c) < 60 && qGreen(c) < 60;
        }
    EXPECT_GT(red, 20) << "the red square on the previewed page";
    EXPECT_GT(blue, 20) << "the blue band";
}

} // namespace
