// CDialog: the widget is made for each DoModal and destroyed after it.
#include "platform/ui/dialog.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLayout>
#include <QPushButton>
#include <QPointer>
#include <QVariant>

#include "platform/base/modal.h"

namespace win {
namespace {
// The innermost dialog inside the gate; RunModalGate sets it and puts the outer one back, so
// dialogs can nest.
thread_local CDialog* t_running = nullptr;
} // namespace

CDialog::CDialog(std::string title) : m_strTitle(std::move(title)) {}

CDialog::~CDialog() = default;

QDialog* CDialog::Dialog() const {
    // The cast relies on MakeDialog having attached a QDialog; without a widget the result is
    // null.
    return static_cast<QDialog*>(GetWidget());
}

CDialog* CDialog::Running() {
    return t_running;
}

BOOL CDialog::OnInitDialog() {
    if (QDialog* d = Dialog())
        d->setWindowTitle(QString::fromUtf8(m_strTitle));
    return TRUE;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_CLOSE) {
        // A mapped handler for the close takes it over entirely, and Cancel is then not pressed.
        LRESULT result = 0;
        if (OnMappedMessage(message, wParam, lParam, &result))
            return result;
        // A dialog's close box means Cancel; the window goes with DoModal.
        OnCancel();
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

void CDialog::EndDialog(int result) {
    // Result and flag are set before done(), which ends the loop: DoModal reads both as soon as
    // the gate returns.
    m_nResult = result;
    m_bEnded = true;
    if (QDialog* d = Dialog())
        d->done(result);
}

void CDialog::OnOK() {
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::SetAnswerValues(const std::vector<std::string>&) {}

QHBoxLayout* CDialog::MakeOkCancelRow(QWidget* dialog, const char* okText, const char* cancelText) {
    auto* row = new QHBoxLayout;
    auto* ok = new QPushButton(QString::fromUtf8(okText), dialog);
    auto* cancel = new QPushButton(QString::fromUtf8(cancelText), dialog);
    SetDlgCtrlID(ok, IDOK);
    SetDlgCtrlID(cancel, IDCANCEL);
    ok->setDefault(true);
    // The lambdas call the virtual OnOK and OnCancel, so an override runs. With the dialog as
    // context the connections end with it.
    QObject::connect(ok, &QPushButton::clicked, dialog, [this] { OnOK(); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [this] { OnCancel(); });
    row->addStretch();
    row->addWidget(ok);
    row->addWidget(cancel);
    return row;
}

void CDialog::FixSizeUnlessResizable() {
    QDialog* dialog = Dialog();
    if (!dialog || !m_bFixedSize)
        return;
    // The layout does the fixing, so a dialog without one gets just the window flags. Changing the
    // flags hides a window already shown, hence the call before the dialog is shown.
    if (QLayout* layout = dialog->layout())
        layout->setSizeConstraint(QLayout::SetFixedSize);
    dialog->setWindowFlags((dialog->windowFlags() & ~(Qt::WindowMinMaxButtonsHint)) | Qt::Dialog |
                           Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
}

QDialog* CDialog::MakeDialog(HWND owner) {
    CWnd* parent = CWnd::FromHandle(owner);
    auto* dialog = new QDialog(parent && parent->GetWidget() ? parent->GetWidget()->window() : nullptr);
    // Closing must not delete the dialog, because its controls are still read after the loop.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    if (!Attach(dialog, WindowKind::MessageOnly)) {
        delete dialog;
        return nullptr;
    }
    // Esc answers IDCANCEL, not Qt's 0.
    QObject::connect(dialog, &QDialog::rejected, dialog, [dialog] { dialog->setResult(IDCANCEL); });
    return dialog;
}

BOOL CDialog::CreateModeless(HWND owner) {
    if (!MakeDialog(owner))
        return FALSE;
    // The answer is not looked at: the window counts as made whatever OnInitDialog returns.
    OnInitDialog();
    return TRUE;
}

QWidget* CDialog::GetDlgItem(int id) const {
    QDialog* dialog = Dialog();
    if (!dialog)
        return nullptr;
    // The search goes through nested children too, and the first match wins if an id occurs twice.
    for (QWidget* w : dialog->findChildren<QWidget*>())
        if (w->property("hrblCtrlId").toInt() == id)
            return w;
    return nullptr;
}

void CDialog::SetDlgCtrlID(QWidget* control, int id) {
    if (control)
        control->setProperty("hrblCtrlId", id);
}

int CDialog::RunModalGate(HWND owner, std::vector<std::string>* values) {
    ModalRequest request;
    request.kind = ModalKind::Dialog;
    request.caption = m_strTitle;
    request.owner = owner;
    CDialog* outer = t_running;
    t_running = this;
    ModalAnswer answer = RunModal(request);
    t_running = outer;
    if (values)
        *values = std::move(answer.values);
    return answer.result;
}

int CDialog::DoModal(HWND owner) {
    QDialog* dialog = MakeDialog(owner);
    if (!dialog)
        return IDCANCEL;
    // The dialog is a child of its owner's window and may be deleted along with it while the loop
    // runs; this pointer then turns null and the delete below does nothing.
    QPointer<QDialog> made(dialog);
    // Both are reset before OnInitDialog, so nothing is left over from an earlier DoModal of the
    // same object.
    m_nResult = IDCANCEL;
    m_bEnded = false;
    OnInitDialog();
    FixSizeUnlessResizable();
    std::vector<std::string> values;
    const int result = RunModalGate(owner, &values);
    if (!m_bEnded) {
        // No button ended it: a scripted answer, or a window closed (Rejected, 0).
        SetAnswerValues(values);
        // A gate result of 0 counts as Cancel; a code that is neither IDOK nor IDCANCEL presses no
        // button.
        const int pressed = result == 0 ? IDCANCEL : result;
        if (pressed == IDOK)
            OnOK();
        else if (pressed == IDCANCEL)
            OnCancel();
        // Still not ended means that an override returned without EndDialog or that no button
        // matched; the gate's code then becomes the result.
        if (!m_bEnded)
            m_nResult = pressed;
    }
    DestroyWindow();
    delete made.data(); // a child of its owner is ours to delete all the same
    return m_nResult;
}

} // namespace win
