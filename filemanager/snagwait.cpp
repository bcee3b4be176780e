// The wait box, built in code with its control ids.
#include "filemanager/snagwait.h"

#include <QApplication>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>

// Creates the box, fits its size to the icon and text that OnInitDialog lays out, centres it over
// the parent and shows it without blocking the caller. If creation fails, it stops there and
// nothing is shown.
CSnagWait::CSnagWait(const std::string& text, const std::string& caption, win::HWND parent)
    : win::CDialog(caption.empty() ? kTemplateCaption : caption), m_strText(text) {
    // m_strText is already set here, which OnInitDialog relies on, and a virtual call made from
    // this body reaches this class's override.
    if (!CreateModeless(parent))
        return;
    QDialog* dialog = Dialog();
    dialog->adjustSize();
    if (QWidget* owner = dialog->parentWidget()) {
        const QPoint centre = owner->geometry().center();
        dialog->move(centre - QPoint(dialog->width() / 2, dialog->height() / 2));
    }
    dialog->show();
    dialog->raise();
}

CSnagWait::~CSnagWait() {
    DestroyWindow();
    delete Dialog();
}

win::BOOL CSnagWait::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    dialog->setModal(false);
    auto* layout = new QHBoxLayout(dialog);
    auto* icon = new QLabel(dialog);
    icon->setPixmap(QApplication::style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32, 32));
    layout->addWidget(icon);
    auto* text = new QLabel(QString::fromUtf8(m_strText.data(), static_cast<qsizetype>(m_strText.size())), dialog);
    // The id lets the text label be looked up as a control.
    SetDlgCtrlID(text, kIdText);
    text->setWordWrap(true);
    text->setMinimumWidth(260);
    layout->addWidget(text, 1);
    return win::TRUE;
}
