// The web-browser pane over a real pane window: navigation of local pages,
// sizing, the zoom steps with their floor, refresh, close, and a loopback
// listener that must never see a connection from a page's images or links.
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QTcpServer>
#include <QTextBrowser>

#include "platform/ui/ui.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "tests/support/peakmemory.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"
#include "viewers/webbrowser.h"

namespace {

// Qt allows one application object per process, so later calls return early. The 0 given to setenv
// keeps a platform already chosen in the environment.
void EnsureGui() {
    if (QApplication::instance())
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Static because QApplication keeps references to argc and argv for as long as it lives.
    static int argc = 1;
    static char name[] = "panes_tests";
    static char* argv[] = {name, nullptr};
    win::InitGuiThread(argc, argv);
}

// Runs the event loop until ms have passed; with 0 the condition fails at once and no event is
// handled.
void Settle(int ms = 50) {
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 10);
}

// The destructor's body runs before the members are destroyed, so the control goes while its
// parent window still exists. After a test's own close Control is null and this second close
// returns at once.
struct Pane {
    Pane() {
        EnsureGui();
        window.Attach(new QWidget, win::WindowKind::TopLevel);
        window.GetWidget()->resize(320, 200);
        window.GetWidget()->show();
        statusBar.Attach(new QWidget);
        statusBar.GetWidget()->show();
        record.StatusBar = statusBar.m_hWnd;
        // One step back from 1 reaches the floor. Opening does not apply this value: the control
        // starts at its own level 2.
        record.Zoom = 1;
    }
    ~Pane() { CloseWebBrowserPane(record); }
    // A failed ASSERT leaves only Open, not the calling test, so a test that goes on to use the
    // page has to check Page() itself.
    void Open(const std::string& path) {
        std::snprintf(record.FilePath, sizeof record.FilePath, "%s", path.c_str());
        ASSERT_TRUE(CreateWebBrowserPane(window.m_hWnd, record));
    }
    QTextBrowser* Page() const {
        CWebBrowser* b = WebBrowserOf(record);
        return b ? b->Browser() : nullptr;
    }
    win::CWnd window;
    win::CWnd statusBar;
    PreviewData record{};
};

TEST(WebBrowserPane, OpensOverThePaneAndSizesWithIt) {
    const std::string page = hrbl::testing::TestPath("page.htm");
    hrbl::testing::WriteFile(page, "<html><body><h1>Harbour charges</h1><p>Berth 7</p></body></html>");
    Pane pane;
    pane.Open(page);
    EXPECT_EQ(pane.record.FileType, 501);
    ASSERT_NE(pane.Page(), nullptr);
    EXPECT_TRUE(pane.Page()->toPlainText().contains("Harbour charges"));
    EXPECT_EQ(pane.Page()->parentWidget(), pane.window.GetWidget());
    EXPECT_EQ(pane.Page()->size(), QSize(320, 200));
    // The frame's status bar gives the page its room.
    EXPECT_FALSE(win::IsWindowVisible(pane.statusBar.m_hWnd));

    SizeWebBrowserPane(pane.record, 250, 90);
    EXPECT_EQ(pane.Page()->size(), QSize(250, 90));

    // Refresh shows the file as it is now.
    hrbl::testing::WriteFile(page, "<html><body><p>Berth 9</p></body></html>");
    RefreshWebBrowserPane(pane.record);
    EXPECT_TRUE(pane.Page()->toPlainText().contains("Berth 9"));

    // QPointer turns null when the widget is deleted. Settle(0) handles no events, so the widget
    // must be gone when CloseWebBrowserPane returns; a deferred delete would fail here.
    QPointer<QWidget> widget = pane.Page();
    CloseWebBrowserPane(pane.record);
    EXPECT_EQ(pane.record.Control, nullptr);
    Settle(0);
    EXPECT_TRUE(widget.isNull());
}

// Sizes are the point size saved at creation times 1 + 0.25 * (level - 2): half at 0, three
// quarters at 1, double at 6. Steps do not compound, so the second step down, held at 0, gives
// exactly the size of the first.
TEST(WebBrowserPane, ZoomStepsStopAtZeroAndGrowWithoutBound) {
    const std::string page = hrbl::testing::TestPath("zoom.htm");
    hrbl::testing::WriteFile(page, "<p>Tide table</p>");
    Pane pane;
    pane.Open(page);
    struct Step {
        int step;
        int zoom;
    } steps[] = {{-1, 0}, {-1, 0}, {+1, 1}, {+1, 2}, {+1, 3}, {+1, 4}, {+1, 5}, {+1, 6}};
    // 0 means no size measured yet, so the first step down is not compared.
    double previous = 0;
    for (const Step& s : steps) {
        ZoomWebBrowserPane(pane.record, s.step);
        EXPECT_EQ(pane.record.Zoom, s.zoom);
        EXPECT_EQ(WebBrowserOf(pane.record)->ZoomLevel(), s.zoom);
        const double size = pane.Page()->font().pointSizeF();
        if (s.step > 0) {
            EXPECT_GT(size, previous) << "zoom " << s.zoom;
        } else if (previous > 0) {
            EXPECT_EQ(size, previous) << "zoom " << s.zoom;
        }
        previous = size;
    }
}

TEST(WebBrowserPane, PagesNeverReachTheNetwork) {
    EnsureGui();
    QTcpServer server;
    ASSERT_TRUE(server.listen(QHostAddress(QStringLiteral("127.0.0.1")), 0));
    const std::string base = "http://127.0.0.1:" + std::to_string(server.serverPort());
    const std::string local = hrbl::testing::TestPath("other.htm");
    hrbl::testing::WriteFile(local, "<p>Local page</p>");
    const std::string page = hrbl::testing::TestPath("remote.htm");
    hrbl::testing::WriteFile(page, "<html><head><link rel=stylesheet href=\"" + base + "/s.css\"></head><body>"
                                   "<img src=\"" + base + "/i.png\"><a href=\"" + base + "/next\">away</a>"
                                   "<a href=\"other.htm\">home</a><script>document.write('ran')</script></body></html>");
    Pane pane;
    pane.Open(page);
    QTextBrowser* browser = pane.Page();
    ASSERT_NE(browser, nullptr);
    // Emitting the signal takes the path of a click: the handler resolves the address, finds it is
    // not local and drops it.
    emit browser->anchorClicked(QUrl(QString::fromStdString(base + "/next")));
    // The server notices a connection only while events run, so the check has to wait.
    Settle(200);
    EXPECT_FALSE(server.hasPendingConnections());
    // The script's own source holds the word too, so this also shows that its text is not
    // rendered.
    EXPECT_FALSE(browser->toPlainText().contains("ran"));
    // A remote address given to the control shows nothing either.
    WebBrowserOf(pane.record)->Navigate(base + "/page.htm");
    Settle(200);
    EXPECT_FALSE(server.hasPendingConnections());
    // A relative link to a local page opens in the pane.
    WebBrowserOf(pane.record)->Navigate(page);
    // Resolved against the current source, this names other.htm beside the page. The handler runs
    // inside emit, so no Settle is needed.
    emit browser->anchorClicked(QUrl(QStringLiteral("other.htm")));
    EXPECT_TRUE(browser->toPlainText().contains("Local page"));
}

// A page that names a pipe (its read would hold the window for good) and
// the PNG whose text chunk claims 2 GB shows without either.
TEST(WebBrowserPane, APipeOrASizeBombOnAPageIsNeverRead) {
    EnsureGui();
    const std::string pipe = hrbl::testing::TestPath("pipe.png");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    const std::string bomb = hrbl::testing::TestPath("bomb.png");
    std::filesystem::copy_file(hrbl::testing::Fixture("hostile/png-text-length-2g.png"), bomb);
    const std::string page = hrbl::testing::TestPath("hostile.htm");
    // The pipe is named as a style sheet too, because the regular-file check covers every resource
    // type and the picture check only images.
    hrbl::testing::WriteFile(page, "<p>Still here</p><img src=\"pipe.png\"><img src=\"bomb.png\">"
                                   "<link rel=stylesheet href=\"pipe.png\">");
    Pane pane;
    hrbl::testing::PeakMemory peak;
    pane.Open(page);
    QTextBrowser* browser = pane.Page();
    ASSERT_NE(browser, nullptr);
    Settle(100);
    EXPECT_TRUE(browser->toPlainText().contains("Still here"));
    // Navigate rejects the pipe as not a regular file before it probes for a picture format; the
    // bomb passes that check and does reach the probe.
    WebBrowserOf(pane.record)->Navigate(pipe);
    WebBrowserOf(pane.record)->Navigate(bomb);
    Settle(100);
    EXPECT_TRUE(peak.Below(std::size_t{64} << 20)) << peak.PeakBytes() << " bytes at the peak";
}

} // namespace
