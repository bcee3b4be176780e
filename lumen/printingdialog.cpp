// The PRINTING box built in code with its control ids.
#include "lumen/printingdialog.h"

#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "lumen/lumen32.h"
#include "platform/base/modal.h"
#include "shared/viewercontext.h"

namespace lumen {

CPrintingDialog::CPrintingDialog(std::string document, std::string printer)
    : win::CDialog("Printing"), m_strDocument(std::move(document)), m_strPrinter(std::move(printer)) {}

CPrintingDialog::~CPrintingDialog() {
    // Taken first: once the window is destroyed Dialog() no longer knows the
    // box, and a box under an owner window would stay on screen.
    QPointer<QDialog> dialog(Dialog());
    DestroyWindow();
    delete dialog.data();
}

win::BOOL CPrintingDialog::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    dialog->setModal(false);
    auto* layout = new QVBoxLayout(dialog);
    auto label = [&](int id, const std::string& text) {
        auto* l = new QLabel(QString::fromUtf8(text.c_str()), dialog);
        l->setAlignment(Qt::AlignHCenter);
        l->setMinimumWidth(280);
        SetDlgCtrlID(l, id);
        layout->addWidget(l);
    };
    label(kIdDocument, m_strDocument);
    label(kIdPrinter, m_strPrinter);
    label(kIdStatus, "Spooling...");
    auto* cancel = new QPushButton("Cancel", dialog);
    SetDlgCtrlID(cancel, win::IDCANCEL);
    QObject::connect(cancel, &QPushButton::clicked, dialog, [this] { OnCancel(); });
    layout->addWidget(cancel, 0, Qt::AlignHCenter);
    FixSizeUnlessResizable();
    cancel->setFocus();
    return win::TRUE;
}

void CPrintingDialog::SetStatus(const std::string& text) {
    if (auto* l = qobject_cast<QLabel*>(GetDlgItem(kIdStatus)))
        l->setText(QString::fromUtf8(text.c_str()));
}

void CPrintingDialog::OnOK() {
    Stop();
}

void CPrintingDialog::OnCancel() {
    Stop();
}

void CPrintingDialog::Stop() {
    if (ViewerContext* ctx = State().context) {
        ctx->UserAbort = 1;
        if (ctx->PrintDialog == m_hWnd)
            ctx->PrintDialog = nullptr;
    }
    // Hidden now; the window itself goes when the job closes the box, since
    // this may run inside the button's own click.
    if (QDialog* dialog = Dialog())
        dialog->hide();
}

} // namespace lumen
