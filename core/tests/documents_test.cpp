// Opening files by type: the frame each type code selects (names through
// the pattern table, first bytes through the binary and RTF tests), reuse
// of an open window, the window limit, the fallbacks to hex, the refusals.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <QImage>
#include <QStyle>
#include <QStyleOptionTitleBar>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QToolBar>

#include "core/docdispatch.h"
#include "core/docframes.h"
#include "core/appservices.h"
#include "core/fileclass.h"
#include "core/mainframe_commands.h"
#include "core/tests/mainframetestsupport.h"
#include "filemanager/viewoptions.h"
#include "platform/base/memory.h"
#include "shared/ftpmessages.h"
#include "shared/viewercontext.h"
#include "tests/support/testenv.h"

namespace {

using win::modal_testing::Script;

// Runs the document code in a real main frame, with fakes in place of the archive, viewer, editor
// and FTP parts. The pattern table set up here decides the type code of a file opened as from the
// list; a name that matches no pattern, such as README, is judged by its bytes.
class DocumentsTest : public DocumentWindowTest {
protected:
    void SetUp() override {
        MainFrameTest::SetUp();
        // Auto-preview changes the window limit to one, so it is off unless a test turns it on.
        g_bAutoPreview = 0;
        SetUpDocuments({{"*.TXT", 550},
                        {"*.C", 552},
                        {"*.HTM", 557},
                        {"*.ASP", 551},
                        {"*.RTF", 306},
                        {"*.DOC", 302},
                        {"*.GIF", 202},
                        {"*.BMP", 201},
                        {"*.DLL", 504},
                        {"*.ZIP", 6},
                        {"*.BIN", 502},
                        {"*.WAV", 42}});
    }

    // Writes in binary mode, so the bytes reach the disk unchanged, and takes a std::string so
    // they may include zeros. The temporary stream is closed before the path is returned, so the
    // opener sees the complete file.
    std::string File(const std::string& name, const std::string& bytes) {
        std::string path = hrbl::testing::TestPath(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    // As the file list opens a file: the context's paths, then the command.
    win::CDocument* OpenFromList(const std::string& path) {
        // The context holds fixed-size character arrays; snprintf cuts a path that is too long and
        // still ends it with a zero.
        std::snprintf(g_pViewerContext->FilePath, sizeof g_pViewerContext->FilePath, "%s", path.c_str());
        std::snprintf(g_pViewerContext->DocumentPath, sizeof g_pViewerContext->DocumentPath, "%s", path.c_str());
        return OpenContextFile(win::FALSE, 0);
    }
    // Gives null for a null document, for one without frames and for a first frame of another
    // class, so a test can check one pointer before it uses the frame.
    static CDocFrame* FrameOf(win::CDocument* doc) {
        return doc && !doc->Frames().empty() ? dynamic_cast<CDocFrame*>(doc->Frames().front()) : nullptr;
    }
    // Identifies the view by its widget's object name. If the document, the view or the widget is
    // missing, the name is empty and matches no expected one.
    static std::string ViewName(win::CDocument* doc) {
        win::CWnd* view = doc ? win::CWnd::FromHandle(doc->GetFirstView()) : nullptr;
        return view && view->GetWidget() ? view->GetWidget()->objectName().toStdString() : "";
    }
    // Counts the windows the MDI area really holds, as a check independent of the g_nOpenDocuments
    // counter.
    int Windows() const { return int(m_frame->MDIClient()->subWindowList().size()); }

    fakes::ScopedFakeArchives m_archives;
};

enum class Kind { Preview, RichText, Text, Html, Hex, Image, Resources };

// Language and HTML files share one document class, so their frame class tells them apart, and hex
// is recognised by its template. The document must not be null for the hex case, and a text
// document needs at least one frame.
bool IsKind(win::CDocument* doc, Kind kind) {
    switch (kind) {
    case Kind::Preview: return dynamic_cast<CBriskBDoc*>(doc) != nullptr;
    case Kind::RichText: return dynamic_cast<CWordPadDoc*>(doc) != nullptr;
    case Kind::Text:
        return dynamic_cast<CRiduZadDoc*>(doc) && dynamic_cast<CLangChildWnd*>(doc->Frames().front());
    case Kind::Html:
        return dynamic_cast<CRiduZadDoc*>(doc) && dynamic_cast<CHtmlChildWnd*>(doc->Frames().front());
    case Kind::Hex: return doc->GetDocTemplate() == TheApp().m_pDocTemplates[CBriskBApp::kHexTemplate];
    case Kind::Image: return dynamic_cast<CImageDoc*>(doc) != nullptr;
    case Kind::Resources: return dynamic_cast<CResviewerDoc*>(doc) != nullptr;
    }
    return false;
}

// The toolkit's own mark (green) in the window's title-bar icon: the
// window was left without the program's.
bool ShowsTheToolkitsMark(QMdiSubWindow* sub) {
    // A maximized window does not draw its title bar in its own area, so it is shown at normal
    // size for the picture and maximized again afterwards.
    const bool maximized = sub->isMaximized();
    if (maximized)
        sub->showNormal();
    // Describes the title bar to the style, which then answers where it would draw the system menu
    // icon. Asking the style keeps the test free of fixed pixel positions.
    QStyleOptionTitleBar option;
    option.initFrom(sub);
    option.rect = QRect(0, 0, sub->width(), sub->style()->pixelMetric(QStyle::PM_TitleBarHeight, &option, sub));
    option.subControls = QStyle::SC_TitleBarSysMenu;
    option.titleBarFlags = Qt::WindowSystemMenuHint | Qt::WindowTitleHint;
    const QRect iconRect = sub->style()->subControlRect(QStyle::CC_TitleBar, &option, QStyle::SC_TitleBarSysMenu, sub);
    const QImage shot = sub->grab(iconRect).toImage();
    if (maximized)
        sub->showMaximized();
    int green = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            const QColor c = shot.pixelColor(x, y);
            // A pixel counts as green when green exceeds both red and blue by more than 40. For
            // example (60, 120, 70) counts, since 120 is above 100 and above 110, while (90, 120,
            // 70) does not, since 120 is below 130.
            green += c.green() > c.red() + 40 && c.green() > c.blue() + 40;
        }
    // Up to four green pixels are put down to the drawing of the icon. An empty rectangle reports
    // the mark as shown, so a title bar without an icon fails the test instead of passing unseen.
    return iconRect.isEmpty() || green > 4;
}

// The name alone does not settle the frame. disguised.doc matches the pattern for 302 but starts
// as rich text and becomes 306, while old.doc stays 302. A GIF matches 202 and still opens in the
// preview with 501. README has no pattern and opens as text because its bytes are plain.
TEST_F(DocumentsTest, EachFileOpensInTheFrameItsTypeSelects) {
    struct Case {
        const char* name;
        // A std::string with an explicit length where needed, because a plain C string would end
        // at the zero that blob starts with.
        std::string bytes;
        Kind kind;
        // The code the frame ends up with, which can differ from the one in the pattern table.
        int frameType;
        const char* view;
    };
    // blob and high each hold one byte that is not plain text, at the very start, and that is
    // enough for hex; so is an empty file. The literal for high is split because the 'a' after
    // \x80 would otherwise be read as another hex digit.
    const Case cases[] = {
        {"notes.txt", "plain words\n", Kind::Text, 550, "placeholder-text"},
        {"main.c", "int main;\n", Kind::Text, 552, "placeholder-text"},
        {"page.htm", "<html></html>", Kind::Html, 557, "placeholder-text"},
        {"page.asp", "<% x %>", Kind::Html, 551, "placeholder-text"},
        {"letter.rtf", "{\\rtf1 hi}", Kind::RichText, 306, "placeholder-text"},
        {"old.doc", "not rich text", Kind::RichText, 302, "placeholder-text"},
        {"disguised.doc", "{\\rtf1 it is}", Kind::RichText, 306, "placeholder-text"},
        {"anim.gif", "GIF89a", Kind::Preview, 501, "placeholder-hex"},
        {"pic.bmp", "BM....", Kind::Image, 201, "placeholder-hex"},
        {"lib.dll", "MZ\x90", Kind::Resources, 504, "placeholder-hex"},
        {"data.bin", "text but forced", Kind::Hex, 502, "placeholder-hex"},
        {"sound.wav", "RIFF", Kind::Preview, 42, "placeholder-hex"},
        {"README", "just text", Kind::Text, 0, "placeholder-text"},
        {"blob", std::string("\0text after a zero", 18), Kind::Hex, 0, "placeholder-hex"},
        {"high", "\x80" "ascii", Kind::Hex, 0, "placeholder-hex"},
        {"empty", "", Kind::Hex, 0, "placeholder-hex"},
        // Unlisted archive, not a program: hex.
        {"pack.zip", "PK\x03\x04", Kind::Hex, 6, "placeholder-hex"},
    };
    for (const Case& c : cases) {
        win::CDocument* doc = OpenFromList(File(c.name, c.bytes));
        // The null checks on the document and its frame are ASSERTs, since the lines after them
        // use the pointers.
        ASSERT_NE(doc, nullptr) << c.name;
        EXPECT_TRUE(IsKind(doc, c.kind)) << c.name;
        ASSERT_NE(FrameOf(doc), nullptr) << c.name;
        EXPECT_EQ(FrameOf(doc)->m_nFileType, c.frameType) << c.name;
        // The document keeps its own copy of the type code, which has to agree with the frame's.
        EXPECT_EQ(static_cast<CHrblDocument*>(doc)->m_nFileType, c.frameType) << c.name;
        EXPECT_EQ(ViewName(doc), c.view) << c.name;
        EXPECT_TRUE(FrameOf(doc)->SubWindow()->isVisible()) << c.name;
        EXPECT_FALSE(ShowsTheToolkitsMark(FrameOf(doc)->SubWindow())) << c.name;
        // Each document is closed before the next opens, so the zero counts after the loop show
        // that no kind leaves a window or a count behind.
        doc->OnCloseDocument();
    }
    EXPECT_EQ(g_nOpenDocuments, 0);
    EXPECT_EQ(Windows(), 0);
}

TEST_F(DocumentsTest, StandInViewsShowTheFile) {
    win::CDocument* text = OpenFromList(File("show.txt", "first line\nsecond"));
    auto* stand = CPlaceholderView::FromHandle(text->GetFirstView());
    ASSERT_NE(stand, nullptr);
    EXPECT_TRUE(stand->Editor()->isReadOnly());
    EXPECT_EQ(stand->Editor()->toPlainText().toStdString(), "first line\nsecond");
    // The 1 forces hex, whatever the type code would select.
    win::CDocument* hex = TheApp().OpenDocumentByType(File("two.bin", "AB"), "two.bin", 0, 0, 1, "");
    auto* dump = CPlaceholderView::FromHandle(hex->GetFirstView());
    ASSERT_NE(dump, nullptr);
    EXPECT_EQ(dump->GetMode(), CPlaceholderView::Mode::Hex);
    // The first 16 characters are the 8-digit offset, two blanks, and "41 42 " for the two bytes A
    // and B.
    EXPECT_EQ(dump->Editor()->toPlainText().left(16).toStdString(), "00000000  41 42 ");
}

// The archive code 6 is tried first, which the single ListArchive call shows. When the listing
// fails, the .exe name leads to the preview with code 5, whereas pack.zip goes to hex in the table
// above.
TEST_F(DocumentsTest, AProgramThatIsNoListableArchiveOpensInThePreviewAsExecutable) {
    win::CDocument* doc = TheApp().OpenDocumentByType(File("setup.exe", "MZ"), "setup.exe", 0, 6, 0, "");
    ASSERT_TRUE(IsKind(doc, Kind::Preview));
    EXPECT_EQ(FrameOf(doc)->m_nFileType, 5);
    EXPECT_EQ(m_archives->Count("ListArchive"), 1);
}

TEST_F(DocumentsTest, AListedArchiveGoesToTheArchiveViewAndAFailedOneToHex) {
    m_archives->listArchiveResult = 1;
    m_archives->showArchiveResult = win::FALSE;
    // The type argument carries two numbers: the low word is the code 6 for an archive, and the
    // high word, here 3, is the archive format that is handed on to the listing.
    win::CDocument* doc = TheApp().OpenDocumentByType(File("pack.zip", "PK"), "pack.zip", 0, 6 | (3u << 16), 0, "");
    ASSERT_NE(m_archives->Last("ListArchive"), nullptr);
    EXPECT_EQ(m_archives->Last("ListArchive")->args[1], "3"); // the format from the high word
    // No archive view made: the preview frame shows the stand-in.
    ASSERT_TRUE(IsKind(doc, Kind::Preview));
    doc->OnCloseDocument();
}

TEST_F(DocumentsTest, AnArchiveViewThatCannotShowTheArchiveFallsBackToHex) {
    // A window owned by the test stands in for the archive view; the fake hands its handle to the
    // frame as the created view.
    win::CWnd listWnd;
    ASSERT_TRUE(listWnd.Attach(new QWidget, win::WindowKind::MessageOnly));
    m_archives->listArchiveResult = 1;
    m_archives->createdView = listWnd.m_hWnd;
    m_archives->showArchiveResult = win::TRUE;
    win::CDocument* shown = OpenFromList(File("ok.zip", "PK"));
    ASSERT_TRUE(IsKind(shown, Kind::Preview));
    EXPECT_EQ(shown->GetFirstView(), listWnd.m_hWnd);
    EXPECT_EQ(FrameOf(shown)->m_nFileType, 6);
    // The view is taken out of the frame before the document closes, so that closing does not
    // destroy a window the test still holds and destroys itself at the end.
    shown->Frames().front()->RemoveView(listWnd.m_hWnd); // the test keeps its window
    shown->OnCloseDocument();
    win::CWnd second;
    ASSERT_TRUE(second.Attach(new QWidget, win::WindowKind::MessageOnly));
    // The refused case gets a window of its own.
    m_archives->createdView = second.m_hWnd;
    m_archives->showArchiveResult = win::FALSE;
    win::CDocument* doc = OpenFromList(File("bad.zip", "PK"));
    EXPECT_TRUE(IsKind(doc, Kind::Hex));
    // One window, the hex one: the preview frame that was made for the refused archive must not
    // stay beside it.
    EXPECT_EQ(Windows(), 1);
    // The fake would otherwise go on handing out the handle of a window whose owner is about to
    // leave scope.
    m_archives->createdView = nullptr;
    listWnd.DestroyWindow();
}

TEST_F(DocumentsTest, APreviewThatRefusesTheFileFallsBackToHex) {
    // A real preview view that cannot open the file.
    win::CWnd previewWnd;
    ASSERT_TRUE(previewWnd.Attach(new QWidget, win::WindowKind::MessageOnly));
    m_viewers->createdView = previewWnd.m_hWnd;
    m_viewers->previewOpenFileResult = win::FALSE;
    win::CDocument* doc = OpenFromList(File("sound.wav", "RIFF"));
    ASSERT_NE(doc, nullptr);
    EXPECT_TRUE(IsKind(doc, Kind::Hex));
    // One attempt, then hex; the fallback must not go through the preview again.
    EXPECT_EQ(m_viewers->Count("PreviewOpenFile"), 1);
    EXPECT_EQ(Windows(), 1); // the refused preview's window is gone
    // The refused document has to leave its template's list too, otherwise later searches through
    // the open documents would still meet it.
    EXPECT_EQ(TheApp().m_pDocTemplates[CBriskBApp::kPreviewTemplate]->Documents().size(), 0u);
    m_viewers->createdView = nullptr;
    doc->OnCloseDocument();
    previewWnd.DestroyWindow();
}

// Opening a file that is already open keeps the document when its frame can show the new type, and
// replaces it when another kind of frame is needed. The count of open documents tells the two
// apart from a plain second window.
TEST_F(DocumentsTest, AnOpenFileIsReusedOrReplacedByItsNewType) {
    std::string path = File("code.txt", "x = 1\n");
    win::CDocument* first = TheApp().OpenDocumentByType(path, path, 0, 550, 0, "");
    ASSERT_TRUE(IsKind(first, Kind::Text));
    // Another language: the same window switches and comes to the front.
    win::CDocument* again = TheApp().OpenDocumentByType(path, path, 0, 552, 0, "");
    EXPECT_EQ(again, first);
    EXPECT_EQ(FrameOf(first)->m_nFileType, 552);
    ASSERT_NE(m_editors->Last("SetTextTypeAndRedraw"), nullptr);
    // The editor is given its language number, 2 for the type code 552, and not the type code
    // itself.
    EXPECT_EQ(m_editors->Last("SetTextTypeAndRedraw")->args[1], "2");
    EXPECT_EQ(g_nOpenDocuments, 1);
    // HTML: the language frame goes, the HTML frame opens.
    win::CDocument* html = TheApp().OpenDocumentByType(path, path, 0, 557, 0, "");
    ASSERT_TRUE(IsKind(html, Kind::Html));
    EXPECT_EQ(g_nOpenDocuments, 1);
    EXPECT_EQ(TheApp().OpenDocumentByType(path, path, 0, 557, 0, ""), html);
    // Force hex with a document type: hex, even though the file is open.
    win::CDocument* hex = TheApp().OpenDocumentByType(path, path, 0, 301, 1, "");
    EXPECT_TRUE(IsKind(hex, Kind::Hex));
    EXPECT_EQ(FrameOf(hex)->m_nFileType, 502);
    EXPECT_EQ(g_nOpenDocuments, 2);

    std::string picture = File("photo.bmp", "BM");
    win::CDocument* image = TheApp().OpenDocumentByType(picture, picture, 0, 201, 0, "");
    EXPECT_EQ(TheApp().OpenDocumentByType(picture, picture, 0, 201, 0, ""), image);
    // Another picture type is served by the same document; the frame just takes over the new code.
    // With the HTML and hex windows still open, the picture makes three.
    EXPECT_EQ(TheApp().OpenDocumentByType(picture, picture, 0, 205, 0, ""), image);
    EXPECT_EQ(FrameOf(image)->m_nFileType, 205);
    EXPECT_EQ(g_nOpenDocuments, 3);
}

// With a limit of 3, files 0 to 2 fit and opening file 3 closes file 0. Asking for file 1 again
// reuses its window, so nothing is closed and file 2 is still there.
TEST_F(DocumentsTest, TheWindowLimitClosesTheOldestWindow) {
    g_optViewEditorLimit = 1;
    g_optViewNumberOfView = 3;
    std::vector<std::string> paths;
    for (int i = 0; i < 4; ++i)
        paths.push_back(File("f" + std::to_string(i) + ".txt", "text"));
    for (int i = 0; i < 3; ++i)
        TheApp().OpenDocumentByType(paths[i], paths[i], 0, 550, 0, "");
    EXPECT_EQ(g_nOpenDocuments, 3);
    TheApp().OpenDocumentByType(paths[3], paths[3], 0, 550, 0, "");
    EXPECT_EQ(g_nOpenDocuments, 3);
    win::CDocument* open = nullptr;
    EXPECT_EQ(TheApp().FindOpenDocument(paths[0], &open), nullptr);
    for (int i = 1; i < 4; ++i)
        EXPECT_NE(TheApp().FindOpenDocument(paths[i], &open), nullptr) << i;
    // A reused window does not count.
    TheApp().OpenDocumentByType(paths[1], paths[1], 0, 550, 0, "");
    EXPECT_NE(TheApp().FindOpenDocument(paths[2], &open), nullptr);
    // Auto-preview: the limit is one, and each open closes the oldest.
    g_bAutoPreview = 1;
    TheApp().OpenDocumentByType(paths[0], paths[0], 0, 550, 0, "");
    EXPECT_EQ(g_nOpenDocuments, 3);
    EXPECT_EQ(TheApp().FindOpenDocument(paths[1], &open), nullptr);
    EXPECT_NE(TheApp().FindOpenDocument(paths[0], &open), nullptr);
}

TEST_F(DocumentsTest, MissingSkippedAndOversizedFilesAreRefusedWithTheirMessage) {
    // Each script waits for a message box holding the given text and answers it. The three
    // refusals are set up one after another, so each sees just its own reason.
    Script(win::ModalKind::MessageBox, "does not exist", {win::IDOK, {}});
    EXPECT_EQ(TheApp().OpenDocumentByType("/nonexistent/x.txt", "x.txt", 0, 550, 0, ""), nullptr);
    // The masks work only while this switch is on. The name edit.SWP also shows that letter case
    // is ignored.
    g_optViewSkipType = 1;
    g_optViewSkipFile = "*.swp;pagefile.sys;";
    Script(win::ModalKind::MessageBox, "specified types to be skipped", {win::IDOK, {}});
    std::string swap = File("edit.SWP", "x");
    EXPECT_EQ(TheApp().OpenDocumentByType(swap, swap, 0, 550, 0, ""), nullptr);
    g_optViewSkipType = 0;
    g_optViewLimit = 1;
    // The file holds the 4 bytes of "four", one more than the limit allows.
    g_viewOpenSizeLimit = 3;
    Script(win::ModalKind::MessageBox, "above the specified limit", {win::IDOK, {}});
    std::string big = File("big.txt", "four");
    EXPECT_EQ(TheApp().OpenDocumentByType(big, big, 0, 550, 0, ""), nullptr);
    g_viewOpenSizeLimit = 0;
    g_optViewLimit = 0;
    // No script may be left over, which proves that each of the three messages was really shown.
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    EXPECT_EQ(g_nOpenDocuments, 0);
}

// A pipe or a device named like a text, a picture or anything opens no
// window and shows no message (the list's auto-preview passes over it): a
// pipe's open would wait for a writer for good, a device reads without end.
TEST_F(DocumentsTest, PipesAndDevicesOpenNothing) {
    const std::string pipe = hrbl::testing::TestPath("notes.txt");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // The link has a picture's name but leads to a device, so the check has to look at what the
    // link points to and not at the link itself.
    const std::string device = hrbl::testing::TestPath("zero.png");
    ASSERT_EQ(::symlink("/dev/zero", device.c_str()), 0);
    // The paths are held by reference, so the two strings above have to outlive the table. The
    // types cover text, forced hex, picture, unknown and rich text, because the refusal has to
    // come before any of these routes reads the file.
    const struct {
        const std::string& path;
        std::uint32_t type;
        int forceHex;
    } cases[] = {{pipe, 550, 0}, {pipe, 550, 1}, {device, 201, 0}, {device, 0, 0}, {device, 301, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(TheApp().OpenDocumentByType(c.path, c.path, 0, c.type, c.forceHex, ""), nullptr) << c.path;
    EXPECT_EQ(g_nOpenDocuments, 0);
}

// The option is both read and written: it decides how a new frame opens, and restoring a window to
// normal size sets it to 0, so the second file opens unmaximized.
TEST_F(DocumentsTest, FramesOpenMaximizedByTheOptionAndRememberTheChoice) {
    g_optFrameMDI = 1;
    win::CDocument* first = OpenFromList(File("m1.txt", "a"));
    EXPECT_TRUE(FrameOf(first)->SubWindow()->isMaximized());
    FrameOf(first)->SubWindow()->showNormal();
    // The option changes only as the event loop runs, so events are handled until it is 0 or five
    // seconds have passed.
    hrbl::testing::PumpGui([] { return g_optFrameMDI == 0; }, 5000);
    EXPECT_EQ(g_optFrameMDI, 0);
    win::CDocument* second = OpenFromList(File("m2.txt", "b"));
    EXPECT_FALSE(FrameOf(second)->SubWindow()->isMaximized());
    EXPECT_EQ(g_hLastCreatedFrame, FrameOf(second)->m_hWnd);
    second->OnCloseDocument();
    // Closing the last created frame clears the handle, so that nothing keeps using a destroyed
    // window.
    EXPECT_EQ(g_hLastCreatedFrame, nullptr);
}

TEST_F(DocumentsTest, FrameBarsFollowTheirCommandsAndOptions) {
    win::CDocument* hex = TheApp().OpenDocumentByType(File("bars.bin", "x"), "bars.bin", 0, 502, 0, "");
    auto* dock = dynamic_cast<CDockChildWnd*>(FrameOf(hex));
    ASSERT_NE(dock, nullptr);
    EXPECT_EQ(dock->BarsKind(), 2);
    ASSERT_NE(dock->TextToolbar(), nullptr);
    EXPECT_TRUE(dock->TextToolbar()->isHidden()); // "text buttons" 0
    EXPECT_EQ(dock->ImageToolbar(), nullptr);
    // The command is sent to the main frame, which passes it to the active document frame. It
    // shows the bar and also stores the choice for frames opened later.
    win::SendMessage(m_frame->m_hWnd, win::WM_COMMAND, kTextToolbarCommand, 0);
    EXPECT_FALSE(dock->TextToolbar()->isHidden());
    // The default 9 is a value the option does not take here, so reading 1 proves that the setting
    // was stored.
    EXPECT_EQ(TheApp().GetProfileInt("Default", "text buttons", 9), 1u);
    win::CCmdUI ui;
    ui.m_nID = kTextToolbarCommand;
    ASSERT_TRUE(m_frame->OnUpdateCommand(ui));
    EXPECT_EQ(ui.m_nCheck, 1);
    // Emptied before reuse, so no state from the first command is carried into the second query.
    ui = {};
    ui.m_nID = kImageToolbarCommand; // not a hex frame's
    // A hex frame has no picture bar, so nobody answers for the command and the update returns
    // FALSE.
    EXPECT_FALSE(m_frame->OnUpdateCommand(ui));
    // The editor status bar is shared by all frames.
    win::SendMessage(m_frame->m_hWnd, win::WM_COMMAND, kEditorStatusCommand, 0);
    EXPECT_EQ(g_optViewEditorStatus, 0);
    win::CDocument* next = OpenFromList(File("bars.txt", "t"));
    ASSERT_NE(FrameOf(next)->EditorStatusBar(), nullptr);
    EXPECT_TRUE(FrameOf(next)->EditorStatusBar()->isHidden());
    EXPECT_FALSE(FrameOf(next)->TextToolbar()->isHidden()); // "text buttons" is 1 now
    g_optViewEditorStatus = 1;
}

TEST_F(DocumentsTest, SplitFramesShowOnePaneOrBothAndTurn) {
    // An HTML frame with a second pane.
    win::CWnd previewPane;
    ASSERT_TRUE(previewPane.Attach(new QWidget, win::WindowKind::MessageOnly));
    // The factory captures the local pane by reference, so it has to be taken away before the test
    // returns.
    HtmlPreviewViewFactory() = [&](win::HWND) { return previewPane.m_hWnd; };
    g_optViewHtmlOrientation = 0;
    // Zero means that no split is stored, so sizes from elsewhere cannot influence the
    // measurements.
    g_optViewHtmlSize1X = g_optViewHtmlSize1Y = 0;
    win::CDocument* doc = OpenFromList(File("split.htm", "<p>"));
    auto* html = dynamic_cast<CHtmlChildWnd*>(FrameOf(doc));
    ASSERT_NE(html, nullptr);
    ASSERT_EQ(html->GetOtherPane(), previewPane.m_hWnd);
    html->SubWindow()->resize(600, 400);
    // The condition is never true, so this runs events for the full 50 ms and lets the new window
    // size reach the splitter.
    hrbl::testing::PumpGui([] { return false; }, 50);
    QSplitter* split = html->Splitter();
    ASSERT_NE(split, nullptr);
    ASSERT_EQ(split->count(), 2);
    // The commands below go to the main frame and act on the active document, so the HTML frame
    // has to be that one.
    ASSERT_EQ(m_frame->GetActiveDocumentFrame(), html);
    EXPECT_EQ(split->orientation(), Qt::Horizontal);
    // Asks the main frame for a command's state, checks that some handler answered, and returns
    // the state for the caller to inspect.
    auto update = [&](win::UINT id) {
        win::CCmdUI ui;
        ui.m_nID = id;
        EXPECT_TRUE(m_frame->OnUpdateCommand(ui)) << id;
        return ui;
    };
    // Both panes are already visible, so the command to show both has nothing to do and is
    // disabled.
    EXPECT_FALSE(update(kShowBothViews).m_bEnabled);
    split->setSizes({150, 350});
    // The splitter fits the requested 150 and 350 to its real width, so the sizes it actually took
    // are read back and used for the comparisons.
    QList<int> before = split->sizes();
    win::SendMessage(m_frame->m_hWnd, win::WM_COMMAND, kFirstViewOnly, 0);
    EXPECT_EQ(split->sizes()[1], 0);
    EXPECT_TRUE(update(kShowBothViews).m_bEnabled);
    EXPECT_FALSE(update(kFirstViewOnly).m_bEnabled);
    win::SendMessage(m_frame->m_hWnd, win::WM_COMMAND, kShowBothViews, 0);
    EXPECT_EQ(split->sizes()[0], before[0]); // the split from before
    // The menu names the layout the command would change to, not the present one, so its text
    // switches with each turn.
    EXPECT_EQ(update(kTurnSplit).m_strText, "Split window &Horizontally\tCtrl+0");
    win::SendMessage(m_frame->m_hWnd, win::WM_COMMAND, kTurnSplit, 0);
    EXPECT_EQ(split->orientation(), Qt::Vertical);
    EXPECT_EQ(g_optViewHtmlOrientation, 1);
    EXPECT_EQ(update(kTurnSplit).m_strText, "Split window &Vertically\tCtrl+0");
    win::SendMessage(m_frame->m_hWnd, win::WM_COMMAND, kTurnSplit, 0);
    EXPECT_EQ(split->orientation(), Qt::Horizontal);
    // Turning twice brings back the earlier size as well, so the split of one direction survives
    // while the other is in use.
    EXPECT_EQ(split->sizes()[0], before[0]);
    // Taken out before the close, so that the document does not destroy the pane, which the test
    // destroys itself.
    html->RemoveView(previewPane.m_hWnd);
    doc->OnCloseDocument();
    EXPECT_EQ(TheApp().GetProfileInt("Default", "html orientation", 9), 0u);
    // Read after the document has closed: by then the orientation and the first pane's size must
    // be stored. The size is the one measured above, not the requested 150.
    EXPECT_EQ(int(TheApp().GetProfileInt("Default", "html size1 x", 0)), before[0]);
    HtmlPreviewViewFactory() = nullptr;
    previewPane.DestroyWindow();
}

TEST_F(DocumentsTest, ADownloadedCopyOpensWithItsRemoteNameAndAccount) {
    m_ftp->itemDisplayPath = "Work\\Server";
    std::string local = File("readme-copy.txt", "from the server");
    // The record and its strings are allocated and then handed over with the message; the test
    // does not touch or free them after sending.
    auto* info = new FetchedFileInfo;
    info->LocalFile = strdup(local.c_str());
    info->RemotePath = strdup("/pub/readme.txt");
    info->OpenKind = 4;
    info->FileTypeCode = 550;
    // An opaque handle made from a number. It can be passed along and compared but must not be
    // followed as a pointer.
    info->AccountItem = reinterpret_cast<win::HTREEITEM>(std::uintptr_t{0x51});
    win::SendMessage(m_frame->m_hWnd, WM_FTP_OPEN_DOWNLOADED, reinterpret_cast<win::WPARAM>(info), 0);
    win::CDocument* open = nullptr;
    // SendMessage returns after the message has been handled, so the document is already open. It
    // is found under the local path, although its title and remote name show the server's path.
    ASSERT_NE(TheApp().FindOpenDocument(local, &open), nullptr);
    auto* doc = static_cast<CHrblDocument*>(open);
    EXPECT_EQ(doc->m_strRemoteName, "/pub/readme.txt");
    EXPECT_EQ(doc->m_strAccountPath, "Work\\Server");
    EXPECT_EQ(FrameOf(doc)->SubWindow()->windowTitle().toStdString(), "/pub/readme.txt");
    // The local copy is entered in the list of temporary copies, which the viewer keeps apart from
    // the user's own files.
    EXPECT_EQ(g_listTempCopies, std::vector<std::string>{local});
}

// Passes the masks directly, so these checks do not depend on the skip option. The last mask
// counts here because the text ends in a semicolon.
TEST(SkipMasks, OnlyMasksEndedBySemicolonsCount) {
    const std::string masks = "*.swp;pagefile.sys;";
    for (const char* name : {"pagefile.sys", "PAGEFILE.SYS", "x.SWP", "mypagefile.sys"})
        EXPECT_TRUE(MatchMaskList(name, masks)) << name;
    EXPECT_FALSE(MatchMaskList("pagefile.sys.bak", masks));
    EXPECT_FALSE(MatchMaskList("x.swp", "*.swp"));
    EXPECT_TRUE(MatchMaskList("a.log", "?.log;"));
    EXPECT_FALSE(MatchMaskList("ab.log", "?.log;"));
    EXPECT_TRUE(MatchMaskList("anything", "*.*;"));
}

// The first file has the five bytes {\rtf and one more; the second ends after four and is too
// short. A file that cannot be opened gives -1, which is not zero, so a caller has to compare with
// 1 and not just test for truth.
TEST(RtfTest, FirstFiveBytes) {
    std::string rtf = hrbl::testing::TestPath("a.rtf"), plain = hrbl::testing::TestPath("b.rtf");
    std::ofstream(rtf) << "{\\rtf1";
    std::ofstream(plain) << "{\\rt";
    EXPECT_EQ(IsRtfFile(rtf.c_str()), 1);
    EXPECT_EQ(IsRtfFile(plain.c_str()), 0);
    EXPECT_EQ(IsRtfFile("/nonexistent/c.rtf"), -1);
}

// Exit with a document window open: the window closes and the program
// ends, with the placement and the session saved.
TEST_F(DocumentsTest, ExitWithADocumentWindowOpenClosesItAndEnds) {
    const std::pair<const char*, std::string> files[] = {
        {"notes.txt", "plain words\n"}, {"pic.bmp", "BM...."}, {"data.bin", "forced hex"},
        {"letter.rtf", "{\\rtf1 hi}"}, {"page.htm", "<html></html>"}, {"lib.dll", "MZ\x90"}};
    for (const auto& [name, bytes] : files) {
        // Each pass ends by destroying the frame, so from the second file on a new frame and new
        // document templates are made here. The first pass uses those from SetUp.
        if (!m_frame) {
            m_frame = ShownFrame();
            TheApp().CreateDocumentTemplates();
        }
        ASSERT_NE(OpenFromList(File(name, bytes)), nullptr) << name;
        ASSERT_EQ(g_nOpenDocuments, 1) << name;
        // Removes the whole section, so a placement found after the exit must have been written by
        // this exit. The recorded FTP calls are cleared for the same reason.
        TheApp().WriteProfileString("Frame", nullptr, nullptr);
        m_ftp->ClearCalls();
        // Marks the close as a real exit before it is carried out.
        m_frame->m_bExitRequested = 1;
        m_frame->OnClose();
        EXPECT_FALSE(win::IsWindow(m_frame->m_hWnd)) << name;
        EXPECT_EQ(g_nOpenDocuments, 0) << name;
        EXPECT_FALSE(Profile("Frame", "Window Placement").empty()) << name;
        EXPECT_EQ(m_ftp->Count("SaveQueue"), 1) << name;
        // The templates go before the frame is released, which leaves a clean start for the next
        // pass.
        TheApp().DeleteDocumentTemplates();
        m_frame.reset();
    }
}

TEST_F(DocumentsTest, NewDocumentsOfEachKind) {
    // The number in the scripted answer is the result of the "New" dialog and selects the kind of
    // document: 103 leads to an HTML frame with the code 557.
    Script(win::ModalKind::Dialog, "New", {103, {}}); // HTML
    win::SendMessage(m_frame->m_hWnd, win::WM_COMMAND, kNewDocumentCommand, 0);
    ASSERT_EQ(g_nOpenDocuments, 1);
    auto* html = dynamic_cast<CHtmlChildWnd*>(
        win::ChildFrameOf(m_frame->MDIClient()->subWindowList(QMdiArea::CreationOrder).front()));
    ASSERT_NE(html, nullptr);
    EXPECT_EQ(html->m_nFileType, 557);
    auto* stand = CPlaceholderView::FromHandle(html->GetActiveView());
    ASSERT_NE(stand, nullptr);
    // A new HTML document is not empty but starts from a skeleton that names the program.
    EXPECT_TRUE(stand->Editor()->toPlainText().contains("CONTENT=\"Harborline\""));
    Script(win::ModalKind::Dialog, "New", {100, {}}); // Word 6
    win::SendMessage(m_frame->m_hWnd, win::WM_COMMAND, kNewDocumentCommand, 0);
    EXPECT_EQ(g_nOpenDocuments, 2);
    // 100 leads to a Word document, whose type code 302 is left in the viewer context. Cancelling
    // afterwards opens nothing, so the count stays at 2.
    EXPECT_EQ(g_pViewerContext->FileType, 302);
    Script(win::ModalKind::Dialog, "New", {win::IDCANCEL, {}});
    win::SendMessage(m_frame->m_hWnd, win::WM_COMMAND, kNewDocumentCommand, 0);
    EXPECT_EQ(g_nOpenDocuments, 2);
}

// The share of binary bytes decides: two out of four is half and counts as binary, one out of four
// does not. A hundred zeros after 512 letters are not enough either.
TEST(DocumentClassification, BinaryTestAndProgramNames) {
    std::string path = hrbl::testing::TestPath("half");
    std::ofstream(path, std::ios::binary) << std::string(512, 'a') << std::string(100, '\0');
    EXPECT_FALSE(LooksBinary(path.c_str()));
    std::ofstream(path, std::ios::binary) << "ab" << '\x90' << '\x90';
    EXPECT_TRUE(LooksBinary(path.c_str())); // the second binary byte makes half
    std::ofstream(path, std::ios::binary) << "abc" << '\x90';
    EXPECT_FALSE(LooksBinary(path.c_str()));
    // A writable array, because the function turns the name into capitals in place. The name ends
    // in .txt but has ".com" inside "my.company", and it still counts as a program name.
    char name[] = "my.company.txt";
    EXPECT_TRUE(IsProgramFileName(name));
    EXPECT_STREQ(name, "MY.COMPANY.TXT");
    EXPECT_EQ(MapOpenAsCommand(46069), 25);
    EXPECT_EQ(MapOpenAsCommand(45903), 0);
    EXPECT_EQ(MapOpenAsCommand(46464), 0);
}

} // namespace
