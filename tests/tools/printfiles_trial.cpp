// The Print Files dialog over a stand-in preview window, to try by hand and
// for screenshots. The library's printer is a numbered PDF printer:
//
//   printfiles-trial MODE PREFIX FILE...
//
// MODE 1 text, 2 image or drawing, 3 spreadsheet. Each print job goes to
// PREFIX-1.pdf; the trial moves it to PREFIX-file<n>.pdf (n from 1, one per
// file) once the file is done. The preview shows the first file when it is
// a bitmap (.bmp). The program ends when the dialog reports
// WM_PRINTDLG_DONE and its owner has deleted it.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include "core/app.h"
#include "filemanager/managerservices.h"
#include "filemanager/printfilesdlg.h"
#include "filemanager/services.h"
#include "lumen/binding.h"
#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"
#include "platform/base/printrecords.h"
#include "platform/base/winini.h"
#include "platform/ui/modalpresenter.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

namespace {

// Sets up just enough of the program to run the print dialog outside it: a viewer context with a
// PDF printer, a default printer and the file manager. main then opens a preview frame and makes
// it the owner of a heap-allocated dialog. The dialog works through the files, and after each one
// the trial renames the finished PDF. When the done message reaches the frame, the frame deletes
// the dialog and ends the event loop that main is waiting in.
win::HGLOBAL MakeDevNames(const std::string& device) {
    const std::string driver = "PDF", port = "FILE:";
    // The 8 bytes of the DEVNAMES header, the three strings and a NUL for each. With the device
    // "PDF:out" that is 8 + 3 + 7 + 5 + 3 = 26.
    const std::size_t size = 8 + driver.size() + device.size() + port.size() + 3;
    win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_ZEROINIT, size);
    auto* p = static_cast<char*>(win::GlobalLock(block));
    // Offsets count from the start of the block, each past the previous string and its NUL. For
    // "PDF:out" the driver is at 8, the device at 12 and the port at 20, and the port's 6 bytes
    // end exactly at 26.
    win::DEVNAMES names{8, static_cast<std::uint16_t>(9 + driver.size()),
                        static_cast<std::uint16_t>(10 + driver.size() + device.size()), 0};
    std::memcpy(p, &names, sizeof names);
    std::memcpy(p + names.wDriverOffset, driver.c_str(), driver.size() + 1);
    std::memcpy(p + names.wDeviceOffset, device.c_str(), device.size() + 1);
    std::memcpy(p + names.wOutputOffset, port.c_str(), port.size() + 1);
    win::GlobalUnlock(block);
    return block;
}

class TrialPrintDlg : public CPrintDlg {
public:
    TrialPrintDlg(win::HWND owner, win::HGLOBAL files, int mode, std::string prefix)
        : CPrintDlg(owner, files, mode), m_prefix(std::move(prefix)) {}

protected:
    // The rename has to follow the base call and come before the next file, because each job is
    // written to the same PREFIX-1.pdf. Index 0 becomes PREFIX-file1.pdf.
    void PrintOneFile(int index, const std::string& path, bool application) override {
        CPrintDlg::PrintOneFile(index, path, application);
        const std::string job = m_prefix + "-file" + std::to_string(index + 1) + ".pdf";
        std::rename((m_prefix + "-1.pdf").c_str(), job.c_str());
        std::printf("printed %s\n", path.c_str());
        std::fflush(stdout);
    }

private:
    std::string m_prefix;
};

class PreviewFrame : public win::CWnd {
public:
    explicit PreviewFrame(const std::string& first) {
        auto* widget = new QWidget;
        widget->setWindowTitle("Preview - " + QString::fromStdString(first));
        auto* layout = new QVBoxLayout(widget);
        layout->addWidget(new QLabel("Previewed: " + QString::fromStdString(first), widget));
        Attach(widget, win::WindowKind::TopLevel);
        widget->resize(640, 420);
        // The window keeps a bare pointer to the record member, so the frame must outlive any use
        // of that pointer.
        win::SetWindowLongPtrA(m_hWnd, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(&record));
        std::snprintf(record.FilePath, sizeof record.FilePath, "%s", first.c_str());
        // The length test keeps the subtraction from wrapping on short names. The match is
        // case-sensitive, so "A.BMP" gets no bitmap.
        if (first.size() > 4 && first.compare(first.size() - 4, 4, ".bmp") == 0) {
            std::ifstream in(first, std::ios::binary);
            std::string bytes((std::istreambuf_iterator<char>(in)), {});
            // A BMP starts with a 14-byte file header, which a packed DIB in memory does not have,
            // followed by an info header of at least 40 bytes. Only what follows the first 14
            // bytes is copied: a file of 1078 bytes gives a block of 1064.
            if (bytes.size() > 54) {
                dib = win::GlobalAlloc(win::GMEM_MOVEABLE, bytes.size() - 14);
                std::memcpy(win::GlobalLock(dib), bytes.data() + 14, bytes.size() - 14);
                win::GlobalUnlock(dib);
                record.PaneState = 2;
                record.FileType = 201;
                record.ChildWindow.Set(PaneHandle::Kind::Dib, dib);
            }
        }
        widget->show();
    }
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override {
        if (message == WM_PRINTDLG_DONE) {
            // lParam carries the dialog that main made with new; main does not touch it after
            // Create, so it is deleted here.
            delete reinterpret_cast<TrialPrintDlg*>(lParam);
            std::printf("WM_PRINTDLG_DONE\n");
            std::fflush(stdout);
            QApplication::quit();
            return 0;
        }
        return win::CWnd::WindowProc(message, wParam, lParam);
    }
    PreviewData record{};
    win::HGLOBAL dib = nullptr;
};

} // namespace

int main(int argc, char** argv) {
    // At least one FILE is required, which is what lets main use files[0] below.
    if (argc < 4) {
        std::fprintf(stderr, "usage: printfiles-trial MODE PREFIX FILE...\n");
        return 2;
    }
    win::InitGuiThread(argc, argv);
    win::InstallWidgetModalPresenter();
    std::string error;
    if (!lumen::Library::Load(&error)) {
        std::fprintf(stderr, "printfiles-trial: %s\n", error.c_str());
        return 1;
    }
    // The block is left locked for the whole run, since g_pViewerContext points into it.
    g_hViewerContext = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_ZEROINIT, sizeof(ViewerContext));
    g_pViewerContext = static_cast<ViewerContext*>(win::GlobalLock(g_hViewerContext));
    lumen::Library::Get<25>()(g_hViewerContext);
    const std::string prefix = argv[2];
    g_pViewerContext->DevNames = MakeDevNames("PDF:" + prefix);
    g_pViewerContext->Copies = 1;
    g_pViewerContext->PrintTab = 8;
    g_pViewerContext->PrintOption = 3701;
    g_pViewerContext->PrintScaleX = g_pViewerContext->PrintScaleY = 100;
    // The trial's default printer (the text layouts and the font list use it).
    char device[256] = {};
    win::GetProfileStringA("windows", "device", "", device, sizeof device);
    // Written only when no default printer is set, so an existing choice is kept. The value has
    // the form device,driver,port, with the same names that MakeDevNames stores.
    if (!device[0])
        win::WriteProfileStringA("windows", "device", ("PDF:" + prefix + ",PDF,FILE:").c_str());
    InstallFileManager();
    FileManager().LoadFileTypeTable();

    std::vector<std::string> files(argv + 3, argv + argc);
    PreviewFrame frame(files[0]);
    // The frame comes first because its window is the dialog's owner; being a local of main, it
    // lasts until the event loop returns.
    auto* dialog = new TrialPrintDlg(frame.m_hWnd, win::MakeDropFilesBlock(files), std::atoi(argv[1]), prefix);
    if (!dialog->Create())
        return 1;
    return QApplication::exec();
}
