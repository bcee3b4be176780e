// The delete confirmation, built in code with its control ids.
#include "filemanager/delconfirmdlg.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

// Shows a text beside a question icon with five answer buttons: OnInitDialog builds the controls
// under the base class's window, DoModal runs it over the stored parent, and a click ends it with
// that button's own id.
CDelConfirmDlg::CDelConfirmDlg(const std::string& text, win::HWND parent)
    : win::CDialog(kCaption), m_strText(text), m_hParent(parent) {}

int CDelConfirmDlg::DoModal() {
    return win::CDialog::DoModal(m_hParent);
}

win::BOOL CDelConfirmDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* layout = new QVBoxLayout(dialog);
    auto* top = new QHBoxLayout;
    auto* icon = new QLabel(dialog);
    icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion).pixmap(32, 32));
    top->addWidget(icon);
    // A read-only edit, so that a long name can be scrolled and copied.
    auto* text = new QLineEdit(QString::fromUtf8(m_strText), dialog);
    text->setReadOnly(true);
    SetDlgCtrlID(text, kTextEdit);
    top->addWidget(text, 1);
    layout->addLayout(top);
    auto* buttons = new QHBoxLayout;
    const std::pair<int, const char*> specs[] = {
        {kYes, "Yes"}, {kYesToAll, "Yes To All"}, {kNo, "No"}, {kNoToAll, "No To All"}, {kCancel, "Cancel"}};
    for (const auto& [id, label] : specs) {
        auto* button = new QPushButton(QString::fromUtf8(label), dialog);
        // Qt makes push buttons in a dialog auto-default, so the default would follow the focus;
        // with that off, Enter stays with the Yes button set below.
        button->setAutoDefault(false);
        SetDlgCtrlID(button, id);
        // A plain copy, because C++17 does not let a lambda capture a structured binding; each
        // handler keeps its own value after the loop ends.
        int answer = id;
        QObject::connect(button, &QPushButton::clicked, dialog, [this, answer] { EndDialog(answer); });
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    if (auto* yes = qobject_cast<QPushButton*>(GetDlgItem(kYes)))
        yes->setDefault(true);
    return win::TRUE;
}
