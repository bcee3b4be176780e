// Pictures of what a person sees of printing and icons, drawn offscreen:
// print-icon-shots <program> <icon file> <cursor file> <output folder>.
// Writes printing-dialog.png (the PRINTING box of a job), extract-icon.png
// and extract-image.png (the two choosers), draw-icon.png (MyDrawIcon on a
// 100-pixel pane) and display-cur.png (DisplayCur, one pane per step of
// the cursor). With a fifth argument "stay" the windows stay open for a
// person (or xdotool) to use; the PRINTING box's Cancel then ends the run.
#include <cstdio>
#include <cstring>
#include <string>

#include <QApplication>
#include <QDialog>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include "lumen/icondialogs.h"
#include "lumen/icons.h"
#include "lumen/lumen32.h"
#include "lumen/printengine.h"
#include "lumen/tests/recordpane.h"
#include "platform/base/memory.h"
#include "platform/base/printrecords.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

using namespace win;

namespace {

void Save(QWidget* widget, const std::string& path) {
    widget->grab().toImage().save(QString::fromStdString(path));
}

using Pane = lumentest::RecordPane;

} // namespace

int main(int argc, char** argv) {
    if (argc != 5 && !(argc == 6 && std::string(argv[5]) == "stay")) {
        std::fprintf(stderr, "usage: print-icon-shots <program> <icon file> <cursor file> <output folder> [stay]\n");
        return 2;
    }
    const bool stay = argc == 6;
    if (!stay)
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    int qtArgc = 1;
    InitGuiThread(qtArgc, argv);
    const std::string program = argv[1], icon = argv[2], cursor = argv[3], out = argv[4];
    ViewerContext context{};
    lumen::State().context = &context;
    // Print Setup on the numbered PDF printer in the output folder.
    const std::string device = "PDF:" + out + "/print", port = "FILE:";
    const std::size_t size = 8 + 4 + device.size() + 1 + port.size() + 1;
    context.DevNames = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, size);
    auto* names = static_cast<char*>(GlobalLock(context.DevNames));
    const DEVNAMES offsets{8, 12, static_cast<std::uint16_t>(13 + device.size()), 0};
    std::memcpy(names, &offsets, sizeof offsets);
    std::memcpy(names + 8, "PDF", 4);
    std::memcpy(names + 12, device.c_str(), device.size() + 1);
    std::memcpy(names + offsets.wOutputOffset, port.c_str(), port.size() + 1);
    GlobalUnlock(context.DevNames);

    // The PRINTING box as a job shows it.
    lumen::OpenPrintingDialog(lumen::PrintDocumentName("/home/user/Harbour plans.txt"));
    lumen::SetPrintingStatus("Page: 2");
    QApplication::processEvents();
    if (CWnd* box = CWnd::FromHandle(context.PrintDialog))
        Save(box->GetWidget(), out + "/printing-dialog.png");

    lumen::CExtractIconDlg extractIcon(program, lumen::ProgramIconGroupNames(program.c_str()));
    extractIcon.CreateModeless();
    extractIcon.Dialog()->show();
    QApplication::processEvents();
    Save(extractIcon.Dialog(), out + "/extract-icon.png");

    std::optional<lumen::IconList> list = lumen::ReadIconFile(icon.c_str());
    std::unique_ptr<lumen::CExtractImageDlg> extractImage;
    if (list) {
        extractImage = std::make_unique<lumen::CExtractImageDlg>(*list);
        extractImage->CreateModeless();
        extractImage->Dialog()->show();
        QApplication::processEvents();
        Save(extractImage->Dialog(), out + "/extract-image.png");
    }

    Pane icons(100, 200, "MyDrawIcon");
    QApplication::processEvents();
    lumen::MyDrawIcon(icons.window.m_hWnd, icon.c_str());
    QApplication::processEvents();
    WindowBackBuffer(icons.window.m_hWnd).save(QString::fromStdString(out + "/draw-icon.png"));

    // One picture of the cursor pane per step, side by side.
    Pane cur(48, 48, "DisplayCur");
    cur.record.FileType = 3;
    QImage strip(4 * 52, 48, QImage::Format_RGB32);
    strip.fill(Qt::lightGray);
    QPainter painter(&strip);
    for (int step = 0; step < 4; ++step) {
        lumen::DisplayCur(cur.window.m_hWnd, cursor.c_str());
        painter.drawImage(step * 52, 0, WindowBackBuffer(cur.window.m_hWnd).copy(0, 0, 48, 48));
    }
    painter.end();
    strip.save(QString::fromStdString(out + "/display-cur.png"));
    if (!stay) {
        lumen::ClosePrintingDialog();
        return 0;
    }
    // A person watches the cursor step and ends the run with Cancel.
    while (context.PrintDialog) {
        lumen::DisplayCur(cur.window.m_hWnd, cursor.c_str());
        for (int i = 0; i < 20 && context.PrintDialog; ++i) {
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            lumen::PrintAbortProc(nullptr, 0);
        }
    }
    lumen::ClosePrintingDialog();
    return 0;
}
