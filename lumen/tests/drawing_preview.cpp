// A preview window showing a vector drawing as the quick-view pane does:
// drawing-preview <file.cgm|.wpg|.eps> [stay]. The drawing area is the
// client area; resizing draws the file again from the start. Without
// "stay" the window's picture goes to <file>.png and the program ends.
#include <cstdio>
#include <string>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "lumen/cgmrender.h"
#include "lumen/epsrender.h"
#include "lumen/lumen32.h"
#include "lumen/wpgrender.h"
#include "platform/gdi/dc.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/viewercontext.h"

using namespace win;

namespace {

// Draws one vector file into a window through a context record shared with the renderers. main
// fills the record's fixed fields and hands it to the library, then Show sets the area and picks a
// renderer by file extension. Preview calls Show again on a size message, but only once main has
// given it the file name, after the first drawing.
ViewerContext g_context{};
std::uint8_t g_palette[4 + 256 * 4];

int Show(HWND window, const std::string& file, int width, int height) {
    HDC dc = GetDC(window);
    PatBlt(dc, 0, 0, width, height, WHITENESS);
    ReleaseDC(window, dc);
    g_context.PreviewOriginX = g_context.PreviewOriginY = 0;
    g_context.PreviewWidth = width;
    g_context.PreviewHeight = height;
    // The match is case-sensitive, and whatever is neither .cgm nor .wpg goes to the EPS renderer,
    // so "a.CGM" does too.
    const std::string ext = file.size() > 4 ? file.substr(file.size() - 4) : "";
    if (ext == ".cgm")
        return lumen::PreviewCGMFile(window, file.c_str());
    if (ext == ".wpg")
        return lumen::PreviewWPGFile(window, file.c_str());
    return lumen::ShowEPS(window, file.c_str());
}

class Preview : public CWnd {
public:
    std::string file;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        // The empty name keeps size messages sent during set-up from drawing before main's own
        // call.
        if (message == WM_SIZE && !file.empty())
            Show(m_hWnd, file, LOWORD(lParam), HIWORD(lParam));
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 && !(argc == 3 && std::string(argv[2]) == "stay")) {
        std::fprintf(stderr, "usage: drawing-preview <file> [stay]\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt is told of the program name alone, so it leaves the file name and "stay" in argv
    // untouched.
    int qtArgc = 1;
    InitGuiThread(qtArgc, argv);
    const std::string file = argv[1];
    g_context.LogPixelsX = g_context.LogPixelsY = 96;
    g_context.PaletteWork = g_palette;
    lumen::State().context = &g_context;
    Preview preview;
    preview.Attach(new QWidget, WindowKind::TopLevel);
    // Without a slash rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
    preview.GetWidget()->setWindowTitle(QString::fromStdString("Preview - " + file.substr(file.rfind('/') + 1)));
    preview.GetWidget()->resize(480, 360);
    preview.GetWidget()->show();
    const int result = Show(preview.m_hWnd, file, 480, 360);
    preview.file = file;
    std::printf("%s: %d\n", file.c_str(), result);
    std::fflush(stdout);
    if (argc == 3) {
        while (preview.GetWidget() && preview.GetWidget()->isVisible())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        return 0;
    }
    QApplication::processEvents();
    // The exit status tells whether the PNG was saved; the renderer's result is only printed.
    return preview.GetWidget()->grab().toImage().save(QString::fromStdString(file + ".png")) ? 0 : 1;
}
