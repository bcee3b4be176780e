// Print dialogs: the job being asked about is kept per thread while its
// request passes the gate, so the presenter can show the real dialog for it.
#include "platform/ui/printdlg.h"

#include <cstring>
#include <string>
#include <vector>

#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "platform/base/memory.h"
#include "platform/base/printrecords.h"
#include "platform/ui/printsetup.h"
#include "platform/ui/wnd.h"

namespace win {
namespace {

// Runs the print dialogs as modal requests while the printer travels beside the request. Each Run
// function builds a job on its own stack and Ask points t_job at it during RunModal.
// PresentPrintRequest, running on the same thread within that call, picks the preview, setup or
// print dialog from the job. Choices come back either as text values in the answer or as changes
// to the QPrinter; where values are used, they are looked at first.
struct PrintJob {
    QPrinter* printer = nullptr;
    const std::function<void(QPrinter*)>* paint = nullptr; // preview only
    HWND owner = nullptr;
    bool setup = false; // Print Setup: the printer and its orientation only
};
// Null outside a request. It points into the stack frame of a Run function, so it must not be kept
// past Ask.
thread_local PrintJob* t_job = nullptr;

QWidget* OwnerWidget(HWND owner) {
    CWnd* wnd = CWnd::FromHandle(owner);
    // The dialog is parented to the owner's top-level window; without an owner widget it has no
    // parent.
    return wnd && wnd->GetWidget() ? wnd->GetWidget()->window() : nullptr;
}

ModalAnswer Ask(PrintJob& job, const char* caption, std::vector<std::string> inputs = {}) {
    ModalRequest request;
    request.inputs = std::move(inputs);
    request.kind = ModalKind::PrintDialog;
    request.caption = caption;
    request.owner = job.owner;
    // Saved and put back rather than cleared, so a print request made while another is open leaves
    // the outer job in place.
    PrintJob* outer = t_job;
    t_job = &job;
    ModalAnswer answer = RunModal(request);
    t_job = outer;
    return answer;
}

// The device and port names the blocks hold; empty when there are none.
std::string DeviceOfBlocks(HGLOBAL devNames) {
    std::string device;
    if (!devNames)
        return device;
    const std::size_t size = GlobalSize(devNames);
    const auto* bytes = static_cast<const char*>(GlobalLock(devNames));
    if (bytes && size > sizeof(DEVNAMES)) {
        const auto* names = reinterpret_cast<const DEVNAMES*>(bytes);
        if (names->wDeviceOffset < size) {
            const char* at = bytes + names->wDeviceOffset;
            // The search for the terminator stops at the end of the block. With 40 bytes and an
            // offset of 12, at most 28 are read.
            device.assign(at, strnlen(at, size - names->wDeviceOffset));
        }
    }
    GlobalUnlock(devNames);
    return device;
}

// A missing or too short block, and each value other than landscape, count as portrait.
std::int16_t OrientationOfBlock(HGLOBAL devMode) {
    std::int16_t orientation = DMORIENT_PORTRAIT;
    if (devMode && GlobalSize(devMode) >= sizeof(DEVMODEA)) {
        if (const auto* mode = static_cast<const DEVMODEA*>(GlobalLock(devMode))) {
            if (mode->dmOrientation == DMORIENT_LANDSCAPE)
                orientation = DMORIENT_LANDSCAPE;
            GlobalUnlock(devMode);
        }
    }
    return orientation;
}

} // namespace

int RunPrintSetupDialog(HWND owner, HGLOBAL& devMode, HGLOBAL& devNames) {
    const std::string device = DeviceOfBlocks(devNames);
    const std::int16_t orientation = OrientationOfBlock(devMode);
    QPrinter printer;
    // A name starting with "PDF" stands for file output, not an installed printer, so it is not
    // set as the printer name.
    if (!device.empty() && device.rfind("PDF", 0) != 0)
        printer.setPrinterName(QString::fromStdString(device));
    printer.setPageOrientation(orientation == DMORIENT_LANDSCAPE ? QPageLayout::Landscape : QPageLayout::Portrait);
    PrintJob job{&printer, nullptr, owner, true};
    ModalAnswer answer = Ask(job, "Print Setup", {device, std::to_string(orientation)});
    if (answer.result != IDOK)
        return IDCANCEL;
    PrinterChoice choice;
    if (!answer.values.empty()) {
        choice.device = answer.values[0];
        // Only "2" means landscape; a missing second value or other text gives portrait.
        choice.orientation = answer.values.size() > 1 && answer.values[1] == "2" ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    } else {
        // The presenter's printer as the user left it.
        if (printer.outputFormat() == QPrinter::PdfFormat || printer.printerName().isEmpty()) {
            QString file = printer.outputFileName();
            if (file.endsWith(".pdf", Qt::CaseInsensitive))
                file.chop(4);
            // The file name is folded into the device name: "out.pdf" loses its ending and becomes
            // "PDF:out", while no file name gives plain "PDF". Both start with "PDF" and so get
            // the PDF driver below.
            choice.device = file.isEmpty() ? std::string("PDF") : "PDF:" + file.toStdString();
        } else {
            choice.device = printer.printerName().toStdString();
        }
        choice.orientation =
            printer.pageLayout().orientation() == QPageLayout::Landscape ? DMORIENT_LANDSCAPE : DMORIENT_PORTRAIT;
    }
    if (choice.device.rfind("PDF", 0) == 0) {
        choice.driver = "PDF";
        choice.port = "FILE:";
    } else {
        choice.driver = "cups";
        choice.port = choice.device;
    }
    // The old blocks are replaced only on success, so a failure here leaves the caller's handles
    // unchanged.
    if (!FillPrinterBlocks(choice, FALSE, devMode, devNames))
        return IDCANCEL;
    return IDOK;
}

int RunPrintDialog(QPrinter& printer, HWND owner) {
    PrintJob job{&printer, nullptr, owner};
    ModalAnswer answer = Ask(job, "Print");
    if (answer.result != IDOK)
        return IDCANCEL;
    // A first value that is not empty names the output file and switches the printer to PDF;
    // otherwise the printer stays as the dialog left it.
    if (!answer.values.empty() && !answer.values[0].empty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromUtf8(answer.values[0]));
    }
    return IDOK;
}

int RunPrintPreview(QPrinter& printer, HWND owner, const std::function<void(QPrinter*)>& paint) {
    // Checked before the request is made, so an unusable printer opens no dialog.
    if (!printer.isValid())
        return IDCANCEL;
    PrintJob job{&printer, &paint, owner};
    ModalAnswer answer = Ask(job, "Print Preview");
    // Every answer but IDCANCEL counts as shown and closed.
    return answer.result == IDCANCEL ? IDCANCEL : IDOK;
}

ModalAnswer PresentPrintRequest(const ModalRequest& request) {
    PrintJob* job = t_job;
    // Without a job on this thread there is no printer to show, so the request is answered as
    // cancelled.
    if (!job || !job->printer)
        return {CancelAnswer(request), {}};
    if (job->paint) {
        QPrintPreviewDialog preview(job->printer, OwnerWidget(job->owner));
        // The preview asks for its pages again when its settings change, so paint may run several
        // times and must draw the full document each time.
        QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                         [job](QPrinter* printer) { (*job->paint)(printer); });
        preview.exec();
        return {IDOK, {}};
    }
    QPrintDialog dialog(job->printer, OwnerWidget(job->owner));
    if (job->setup) {
        dialog.setWindowTitle(QStringLiteral("Print Setup"));
        // Replaces the dialog's whole option set, so page range and similar choices are not
        // offered for setup.
        dialog.setOptions(QAbstractPrintDialog::PrintToFile);
    }
    // The values stay empty, which tells the Run functions to read the choices from the printer.
    return {dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL, {}};
}

} // namespace win
