// Pictures of what a person sees of image loading, conversion and the
// table and font viewers: image-io-shots <fixtures folder> <output folder>
// [stay]. Writes define-area-size.png, enter-frame.png, enter-time.png,
// select-size.png, confirm-replace.png, display-font.png and
// display-dbf.png. With "stay" the windows stay open until the font pane
// is closed.
#include <cstdio>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QWidget>

#include "lumen/dbfviewer.h"
#include "lumen/fontviewer.h"
#include "lumen/imagedialogs.h"
#include "lumen/lumen32.h"
#include "lumen/tests/recordpane.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

using namespace win;

namespace {

// The grab paints the widget into memory, so it works on the offscreen platform too, and Qt takes
// the picture type from the path's extension.
void Save(QWidget* widget, const std::string& path) {
    widget->grab().toImage().save(QString::fromStdString(path));
}

// The dialog opens modeless so that control comes back here; a modal run would wait for an answer.
// Events are processed before the grab so that pending layout and painting are done.
void Shoot(CDialog& dialog, const std::string& path, bool stay) {
    dialog.CreateModeless();
    dialog.Dialog()->show();
    QApplication::processEvents();
    Save(dialog.Dialog(), path);
    if (!stay)
        dialog.Dialog()->hide();
}

using Pane = lumentest::RecordPane;

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 && !(argc == 4 && std::string(argv[3]) == "stay")) {
        std::fprintf(stderr, "usage: image-io-shots <fixtures folder> <output folder> [stay]\n");
        return 2;
    }
    const bool stay = argc == 4;
    // The last argument, 0, keeps a platform the caller has already chosen. The variable is set
    // before InitGuiThread because Qt reads it when the application object is made.
    if (!stay)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // A count of 1 keeps the program's own arguments out of the GUI set-up.
    int qtArgc = 1;
    InitGuiThread(qtArgc, argv);
    const std::string fixtures = argv[1], out = argv[2];
    ViewerContext context{};
    lumen::State().context = &context;

    lumen::CDefineAreaSizeDlg area;
    Shoot(area, out + "/define-area-size.png", stay);
    lumen::CEnterFrameDlg frame(99, false);
    Shoot(frame, out + "/enter-frame.png", stay);
    lumen::CEnterFrameDlg time(1200, true);
    Shoot(time, out + "/enter-time.png", stay);
    lumen::CSelectSizeDlg size;
    Shoot(size, out + "/select-size.png", stay);
    lumen::CConfirmReplaceDlg replace(fixtures + "/media/people8b.dbf", fixtures + "/media/people.dbf");
    Shoot(replace, out + "/confirm-replace.png", stay);

    Pane font(420, 150, "DisplayFont");
    QApplication::processEvents();
    lumen::DisplayFont(font.window.m_hWnd, "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf");
    QApplication::processEvents();
    // This pane is saved from its window's back buffer, while the table below is grabbed as a
    // widget.
    WindowBackBuffer(font.window.m_hWnd).save(QString::fromStdString(out + "/display-font.png"));

    Pane table(520, 380, "DisplayDBF");
    lumen::DisplayDBF(table.window.m_hWnd, (fixtures + "/media/people.dbf").c_str());
    QApplication::processEvents();
    Save(table.window.GetWidget(), out + "/display-dbf.png");
    if (!stay)
        return 0;
    // The panes are locals of main, so returning would end them. Each pass handles events for at
    // most 50 ms, then tests the font pane again.
    while (font.window.GetWidget()->isVisible())
        QApplication::processEvents(QEventLoop::AllEvents, 50);
    return 0;
}
