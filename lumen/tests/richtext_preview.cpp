// A preview window showing a file in the library's rich-edit view, as the
// quick-view pane will: richtext-preview <file> <picture.png> [stay].
// A ".rtf" file opens as rich text, a ".doc", ".wri" or ".wpd" as a
// document through GetDOC, anything else as plain text. The window rewraps
// when resized, and a right click in the view is reported on standard
// output by the preview (the pane's menu goes there). With "stay" the
// window stays open for a person (or xdotool) until it is closed, and no
// picture is written (the screen's is taken instead).
#include <cstdio>
#include <string>

#include <QApplication>
#include <QImage>
#include <QWidget>

#include "lumen/lumen32.h"
#include "lumen/richeditviews.h"
#include "lumen/worddocuments.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

using namespace win;

namespace {

class Preview : public CWnd {
public:
    PreviewData record{};
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        HWND child = record.ChildWindow.Get<HWND>(PaneHandle::Kind::Window);
        if (message == WM_RBUTTONDOWN) {
            std::printf("right click reached the preview at %d,%d\n", static_cast<short>(LOWORD(lParam)),
                        static_cast<short>(HIWORD(lParam)));
            std::fflush(stdout);
        } else if (message == WM_SIZE && child) {
            win::MoveWindow(child, 0, 0, LOWORD(lParam), HIWORD(lParam), TRUE);
            lumen::SetEditWidth(m_hWnd, child);
        }
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

bool EndsWith(const std::string& s, const char* tail) {
    const std::string t = tail;
    return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "stay")) {
        std::fprintf(stderr, "usage: richtext-preview <file> <picture.png> [stay]\n");
        return 2;
    }
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    InitGuiThread(qtArgc, argv);
    const std::string file = argv[1], picture = argv[2];
    const bool stay = argc == 4;

    ViewerContext context{};
    context.LogPixelsX = context.LogPixelsY = 96;
    lumen::State().context = &context;
    Preview preview;
    preview.Attach(new QWidget, WindowKind::TopLevel);
    preview.GetWidget()->setWindowTitle(QString::fromStdString("Preview - " + file.substr(file.rfind('/') + 1)));
    preview.GetWidget()->resize(640, 420);
    preview.record.WrapMode = 1;
    SetWindowLongPtrA(preview.m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&preview.record));
    preview.GetWidget()->show();
    int shown = 0;
    if (EndsWith(file, ".rtf")) {
        shown = lumen::OpenRTF(preview.m_hWnd, file.c_str());
    } else if (EndsWith(file, ".doc") || EndsWith(file, ".wri") || EndsWith(file, ".wpd")) {
        shown = lumen::GetDOC(preview.m_hWnd, file.c_str()) ? lumen::OpenDOC(preview.m_hWnd) : 0;
    } else {
        shown = lumen::OpenText(preview.m_hWnd, file.c_str());
    }
    if (!shown) {
        std::fprintf(stderr, "%s is not shown\n", file.c_str());
        return 1;
    }
    if (stay) {
        while (preview.GetWidget() && preview.GetWidget()->isVisible())
            QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
        return 0;
    }
    QApplication::processEvents();
    QWidget* widget = preview.GetWidget();
    const bool ok = widget && widget->grab().toImage().save(QString::fromStdString(picture));
    return ok ? 0 : 1;
}
