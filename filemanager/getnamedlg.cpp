// The one-line question, built in code with its control ids.
#include "filemanager/getnamedlg.h"

#include <algorithm>

#include <QDialog>
#include <QFont>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "platform/base/modal.h"

CGetNameDlg::CGetNameDlg(win::HWND parent) : win::CDialog(kCaption), m_hParent(parent) {}

int CGetNameDlg::DoModal() {
    // The caption is the gate's match text, so it is set before the gate.
    if (!m_strCaption.empty())
        m_strTitle = m_strCaption;
    return win::CDialog::DoModal(m_hParent) == win::IDOK ? win::IDOK : win::IDCANCEL;
}

win::BOOL CGetNameDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(QString::fromStdString(m_strLabel.empty() ? kLabelText : m_strLabel), dialog);
    SetDlgCtrlID(label, kLabel);
    layout->addWidget(label);
    auto* edit = new QLineEdit(QString::fromStdString(m_strText), dialog);
    edit->setMaxLength(kMaxText);
    SetDlgCtrlID(edit, kTextEdit);
    label->setBuddy(edit);
    layout->addWidget(edit);
    layout->addLayout(MakeOkCancelRow(dialog));
    // Left to its contents the dialog is narrower than its own title, which
    // the title bar then cuts: the edit makes room for the title (in the
    // bold face title bars use) beside the bar's icon and close button.
    QFont titleFont = dialog->font();
    titleFont.setBold(true);
    const int titleBarExtra = kTitleBarExtra * dialog->logicalDpiX() / 96;
    const int titleWidth = QFontMetrics(titleFont).horizontalAdvance(QString::fromStdString(m_strTitle)) + titleBarExtra;
    const QMargins margins = layout->contentsMargins();
    edit->setMinimumWidth(std::max(edit->sizeHint().width(), titleWidth - margins.left() - margins.right()));
    edit->setFocus();
    return win::TRUE;
}

void CGetNameDlg::SetAnswerValues(const std::vector<std::string>& values) {
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kTextEdit)); edit && !values.empty())
        edit->setText(QString::fromStdString(values[0]));
}

void CGetNameDlg::OnOK() {
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kTextEdit)))
        m_strText = edit->text().toStdString().substr(0, kMaxText);
    EndDialog(win::IDOK);
}
