// Print dialogs: the job being asked about is kept per thread while its
// request passes the gate, so the presenter can show the real dialog for it.
#include "platform/ui/printdlg.h"

#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "platform/ui/wnd.h"

namespace win {
namespace {

struct PrintJob {
    QPrinter* printer = nullptr;
    const std::function<void(QPrinter*)>* paint = nullptr; // preview only
    HWND owner = nullptr;
};
thread_local PrintJob* t_job = nullptr;

QWidget* OwnerWidget(HWND owner) {
    CWnd* wnd = CWnd::FromHandle(owner);
    return wnd && wnd->GetWidget() ? wnd->GetWidget()->window() : nullptr;
}

ModalAnswer Ask(PrintJob& job, const char* caption) {
    ModalRequest request;
    request.kind = ModalKind::PrintDialog;
    request.caption = caption;
    request.owner = job.owner;
    PrintJob* outer = t_job;
    t_job = &job;
    ModalAnswer answer = RunModal(request);
    t_job = outer;
    return answer;
}

} // namespace

int RunPrintDialog(QPrinter& printer, HWND owner) {
    PrintJob job{&printer, nullptr, owner};
    ModalAnswer answer = Ask(job, "Print");
    if (answer.result != IDOK)
        return IDCANCEL;
    if (!answer.values.empty() && !answer.values[0].empty()) {
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(QString::fromUtf8(answer.values[0]));
    }
    return IDOK;
}

int RunPrintPreview(QPrinter& printer, HWND owner, const std::function<void(QPrinter*)>& paint) {
    if (!printer.isValid())
        return IDCANCEL;
    PrintJob job{&printer, &paint, owner};
    ModalAnswer answer = Ask(job, "Print Preview");
    return answer.result == IDCANCEL ? IDCANCEL : IDOK;
}

ModalAnswer PresentPrintRequest(const ModalRequest& request) {
    PrintJob* job = t_job;
    if (!job || !job->printer)
        return {CancelAnswer(request), {}};
    if (job->paint) {
        QPrintPreviewDialog preview(job->printer, OwnerWidget(job->owner));
        QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                         [job](QPrinter* printer) { (*job->paint)(printer); });
        preview.exec();
        return {IDOK, {}};
    }
    QPrintDialog dialog(job->printer, OwnerWidget(job->owner));
    return {dialog.exec() == QDialog::Accepted ? IDOK : IDCANCEL, {}};
}

} // namespace win
