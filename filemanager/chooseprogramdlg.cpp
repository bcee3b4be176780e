// The program chooser, built in code.
#include "filemanager/chooseprogramdlg.h"

#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>

#include "platform/base/modal.h"

// Shows the installed applications in a list and returns the id of the chosen one. DoModal loads
// m_apps before the dialog opens, OnInitDialog adds one row per entry in the same order, and OnOK
// uses the row number as the index back into m_apps, so the list must not be sorted or filtered on
// its own.
CChooseProgramDlg::CChooseProgramDlg(win::HWND parent) : win::CDialog(kCaption), m_hParent(parent) {}

int CChooseProgramDlg::DoModal() {
    m_apps = AllDesktopApplications();
    return win::CDialog::DoModal(m_hParent) == win::IDOK ? win::IDOK : win::IDCANCEL;
}

win::BOOL CChooseProgramDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel("Choose the program to open the file with:", dialog));
    auto* list = new QListWidget(dialog);
    SetDlgCtrlID(list, kList);
    for (const DesktopEntry& app : m_apps)
        list->addItem(QString::fromStdString(app.name));
    // Preselects the first entry, so OK has a row to take even if the user picks none.
    if (!m_apps.empty())
        list->setCurrentRow(0);
    list->setMinimumSize(list->fontMetrics().horizontalAdvance(QString(36, QChar('x'))),
                         list->fontMetrics().height() * 14);
    QObject::connect(list, &QListWidget::itemDoubleClicked, dialog, [this] { OnOK(); });
    layout->addWidget(list);
    layout->addLayout(MakeOkCancelRow(dialog));
    return win::TRUE;
}

void CChooseProgramDlg::SetAnswerValues(const std::vector<std::string>& values) {
    if (values.empty())
        return;
    auto* list = qobject_cast<QListWidget*>(GetDlgItem(kList));
    // Matches id or name exactly. There is no break, so the last of several matches wins; without
    // a match the selection stays.
    for (std::size_t i = 0; i < m_apps.size(); ++i)
        if ((m_apps[i].id == values[0] || m_apps[i].name == values[0]) && list)
            list->setCurrentRow(static_cast<int>(i));
}

void CChooseProgramDlg::OnOK() {
    auto* list = qobject_cast<QListWidget*>(GetDlgItem(kList));
    // -1 means no list or no row; m_strChosenId then keeps its value.
    const int row = list ? list->currentRow() : -1;
    if (row >= 0 && row < static_cast<int>(m_apps.size()))
        m_strChosenId = m_apps[static_cast<std::size_t>(row)].id;
    EndDialog(win::IDOK);
}
