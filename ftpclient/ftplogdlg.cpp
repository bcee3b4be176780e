// "FTP Log", built in code with its control ids.
#include "ftpclient/ftplogdlg.h"

#include <filesystem>

#include <QDialog>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/appfolders.h"
#include "core/mainframe_commands.h"
#include "ftpclient/sessionlogs.h"
#include "platform/base/commondialogs.h"
#include "platform/base/modal.h"

// Builds the log window in code and routes its three buttons to saving, closing and clearing. The
// caller fills in the text, the path and the two schedule flags before DoModal, because
// OnInitDialog copies the text into the view once. Save As copies the file on disk, not the shown
// text. Clear ends the dialog with IDOK, but a refused password or a schedule log that cannot be
// deleted leaves it open.
RERULog::RERULog(win::HWND parent) : win::CDialog(kCaption), m_hParent(parent) {}

int RERULog::DoModal() {
    return win::CDialog::DoModal(m_hParent);
}

win::BOOL RERULog::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* layout = new QVBoxLayout(dialog);
    auto* text = new QPlainTextEdit(QString::fromUtf8(m_strText.data(), static_cast<qsizetype>(m_strText.size())),
                                    dialog);
    SetDlgCtrlID(text, kIdText);
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::NoWrap);
    text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    text->setMinimumSize(560, 360);
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    auto* saveAs = new QPushButton("Save As...", dialog);
    SetDlgCtrlID(saveAs, kIdSaveAs);
    // Save As is the default and the other two give up auto-default, so Enter does not press Clear
    // merely because Clear has the focus.
    saveAs->setDefault(true);
    auto* close = new QPushButton("Close", dialog);
    SetDlgCtrlID(close, win::IDCANCEL);
    auto* clear = new QPushButton("Clear", dialog);
    SetDlgCtrlID(clear, win::IDOK);
    clear->setAutoDefault(false);
    close->setAutoDefault(false);
    QObject::connect(saveAs, &QPushButton::clicked, dialog, [this] { OnSaveAs(); });
    QObject::connect(close, &QPushButton::clicked, dialog, [this] { OnCancel(); });
    QObject::connect(clear, &QPushButton::clicked, dialog, [this] { OnOK(); });
    row->addWidget(saveAs);
    row->addStretch();
    row->addWidget(clear);
    row->addWidget(close);
    layout->addLayout(row);
    return win::TRUE;
}

void RERULog::OnOK() {
    // With no file there is nothing to delete, so no password is asked; IDOK still tells the
    // caller that Clear was chosen.
    if (m_strPath.empty()) {
        EndDialog(win::IDOK);
        return;
    }
    if (!CheckProtectionPassword())
        return;
    // A plain log is removed with the non-throwing overload. A schedule log goes through
    // DeleteScheduleLog with the system's or the user's mutex, as the flag says.
    if (!m_bScheduleLog) {
        std::error_code error;
        std::filesystem::remove(m_strPath, error);
    } else if (!DeleteScheduleLog(m_strPath, m_bSystemScheduleLog ? kSystemScheduleLogMutex : kUserScheduleLogMutex)) {
        // The scheduler may still hold the log: say so and let the user retry.
        const std::string text = "The file '" + m_strPath + "' could not be deleted";
        win::MessageBox(m_hWnd, text.c_str(), kCaption, win::MB_OK | win::MB_ICONSTOP);
        return;
    }
    EndDialog(win::IDOK);
}

void RERULog::OnSaveAs() {
    win::FileDialogSpec spec;
    spec.save = win::TRUE;
    spec.owner = m_hWnd;
    spec.title = "Get File Name";
    spec.filter = "All files (*.*)|*.*|";
    spec.initialFolder = GetProgramLogFolder();
    spec.flags = win::OFN_EXPLORER | win::OFN_HIDEREADONLY | win::OFN_OVERWRITEPROMPT;
    if (!win::RunFileDialog(spec) || spec.fileName.empty() || m_strPath.empty())
        return;
    // A read-only target is overwritten all the same; a failed copy is not told.
    CopyFileOverwrite(m_strPath, spec.fileName);
}
