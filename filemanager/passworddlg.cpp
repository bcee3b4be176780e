// The password prompt, built in code with its control ids.
#include "filemanager/passworddlg.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/options.h"
#include "platform/base/modal.h"

// Asks for a password until an entry is accepted or the dialog is cancelled. OnInitDialog builds
// the field, OnOK copies its text into m_strPassword and lets Acceptable decide; only then is
// m_bAccepted set, which DoModal wants beside IDOK before it reports success. Set m_bVerify before
// calling DoModal.
CPasswordDlg::CPasswordDlg(win::HWND parent) : win::CDialog(kCaption), m_hParent(parent) {}

int CPasswordDlg::DoModal() {
    // A user's refused entry keeps the window open; a refused scripted
    // answer leaves the gate without one, so the question is asked again.
    for (;;) {
        // Cleared on each pass, so an acceptance from an earlier run of the same object cannot let
        // a later one through.
        m_bAccepted = false;
        const int result = win::CDialog::DoModal(m_hParent);
        if (result != win::IDOK || m_bAccepted)
            return result == win::IDOK ? win::IDOK : win::IDCANCEL;
    }
}

win::BOOL CPasswordDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(QStringLiteral("&Enter the password"), dialog);
    SetDlgCtrlID(label, kLabel);
    layout->addWidget(label);
    auto* edit = new QLineEdit(QString::fromStdString(m_strPassword), dialog);
    edit->setEchoMode(QLineEdit::Password);
    SetDlgCtrlID(edit, kPasswordEdit);
    // The buddy lets Alt+E, from the label's mnemonic, move the focus to the field.
    label->setBuddy(edit);
    layout->addWidget(edit);
    layout->addLayout(MakeOkCancelRow(dialog));
    edit->setFocus();
    return win::TRUE;
}

void CPasswordDlg::SetAnswerValues(const std::vector<std::string>& values) {
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kPasswordEdit)); edit && !values.empty())
        edit->setText(QString::fromStdString(values[0]));
}

bool CPasswordDlg::Acceptable() const {
    // An empty entry is refused in both modes, before the comparison is reached.
    if (m_strPassword.empty())
        return false;
    return !m_bVerify || m_strPassword == g_optPasswordCode;
}

void CPasswordDlg::OnOK() {
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kPasswordEdit)))
        m_strPassword = edit->text().toStdString();
    if (!Acceptable()) {
        win::AfxMessageBox(kInvalidText, win::MB_OK | win::MB_ICONEXCLAMATION);
        return;
    }
    m_bAccepted = true;
    EndDialog(win::IDOK);
}
