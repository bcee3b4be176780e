// The two account choosers, built in code with their control ids.
#include "ftpclient/accountdlg.h"

#include <algorithm>

#include <QComboBox>
#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include "ftpclient/accountstree.h"
#include "platform/base/modal.h"

namespace {
QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}
} // namespace

// ---- Accounts and Sites

CAccountDlg::CAccountDlg(RERUTreeView& tree, win::HWND parent)
    : win::CDialog(kCaption), m_tree(tree), m_hParent(parent) {}

// Clears the last choice first, so an object shown twice cannot report an old account. Anything
// but IDOK is folded into IDCANCEL. After IDOK the item may still be null: Connect with no row
// selected sets m_bChosen alone.
int CAccountDlg::DoModal() {
    m_bChosen = false;
    m_hChosenItem = nullptr;
    return win::CDialog::DoModal(m_hParent) == win::IDOK ? win::IDOK : win::IDCANCEL;
}

win::BOOL CAccountDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* layout = new QVBoxLayout(dialog);
    auto* list = new QListWidget(dialog);
    SetDlgCtrlID(list, kIdList);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setMinimumSize(320, 240);
    layout->addWidget(list);
    auto* row = new QHBoxLayout;
    auto* connect = new QPushButton("Connect", dialog);
    SetDlgCtrlID(connect, kIdConnect);
    connect->setDefault(true);
    auto* cancel = new QPushButton("Cancel", dialog);
    SetDlgCtrlID(cancel, win::IDCANCEL);
    QObject::connect(connect, &QPushButton::clicked, dialog, [this] { OnOK(); });
    QObject::connect(cancel, &QPushButton::clicked, dialog, [this] { OnCancel(); });
    row->addStretch();
    row->addWidget(connect);
    row->addWidget(cancel);
    layout->addLayout(row);

    m_copies.clear();
    // FillAccountList appends to m_copies and returns an index into it, so the vector is emptied
    // first. Rows are added in the same order, which makes row i stand for m_copies[i]; OnOK
    // depends on that, so the list must not be sorted.
    int selected = m_tree.FillAccountList(nullptr, nullptr, m_copies);
    for (const SiteInfo& site : m_copies)
        list->addItem(Q(site.FullName));
    // Without a last connected account the first row is taken. With no accounts at all the value
    // stays -1 and the Connect button is left as it was made.
    if (selected < 0 && !m_copies.empty())
        selected = 0;
    if (selected >= 0) {
        list->setCurrentRow(selected);
        // Only the row chosen at opening decides; another row's state does not.
        connect->setEnabled(!m_tree.IsConnected(m_copies[static_cast<std::size_t>(selected)].TreeItem));
    }
    return win::TRUE;
}

// Text that is not a number gives row 0 through atoi, thus the first account. For a negative row
// the selection is cleared as well as the current row, because OnOK reads the selection.
void CAccountDlg::SetAnswerValues(const std::vector<std::string>& values) {
    auto* list = qobject_cast<QListWidget*>(GetDlgItem(kIdList));
    if (list && !values.empty()) {
        const int row = std::atoi(values[0].c_str());
        list->setCurrentRow(row);
        if (row < 0)
            list->clearSelection();
    }
}

void CAccountDlg::OnOK() {
    auto* list = qobject_cast<QListWidget*>(GetDlgItem(kIdList));
    // Asks for the selected row, not the current one, as a Qt list can have a current row with
    // nothing selected.
    const int row = list && !list->selectedItems().isEmpty() ? list->row(list->selectedItems().front()) : -1;
    if (row >= 0 && row < static_cast<int>(m_copies.size()))
        m_hChosenItem = m_copies[static_cast<std::size_t>(row)].TreeItem;
    m_bChosen = true;
    // The copies can go now: the choice is a handle into the tree, not a pointer into this vector.
    m_copies.clear();
    EndDialog(win::IDOK);
}

void CAccountDlg::OnCancel() {
    m_copies.clear();
    EndDialog(win::IDCANCEL);
}

// ---- Copy From

CAddNewSite::CAddNewSite(RERUTreeView& tree, win::HWND parent)
    : win::CDialog(kCaption), m_tree(tree), m_hParent(parent) {}

// The copies are freed here, after the modal loop, which covers both answers; OnOK still needs
// them to turn the entry into a tree item.
int CAddNewSite::DoModal() {
    m_hChosenItem = nullptr;
    const int result = win::CDialog::DoModal(m_hParent) == win::IDOK ? win::IDOK : win::IDCANCEL;
    m_copies.clear();
    return result;
}

win::BOOL CAddNewSite::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(new QLabel("Copy from:", dialog));
    auto* combo = new QComboBox(dialog);
    SetDlgCtrlID(combo, kIdCombo);
    combo->setMinimumWidth(300);
    layout->addWidget(combo);
    // The name row of the template stays hidden.
    auto* name = new QLineEdit(Q(m_strName), dialog);
    // Hidden but needed: OnOK reads m_strName back from this control, so a name set by the caller
    // comes through unchanged.
    SetDlgCtrlID(name, kIdName);
    name->hide();
    layout->addLayout(MakeOkCancelRow(dialog));

    m_copies.clear();
    m_tree.FillAccountList(nullptr, nullptr, m_copies);
    // A sorted list; each entry keeps the index of its copy.
    std::vector<std::size_t> order(m_copies.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    // Sorts indexes and leaves m_copies in tree order. With the paths "b", "A", "c" the order
    // becomes 1, 0, 2, so the first entry shows "A" and carries 1 as its data.
    std::sort(order.begin(), order.end(), [this](std::size_t a, std::size_t b) {
        return Q(m_tree.GetItemDisplayPath(m_copies[a].TreeItem))
                   .compare(Q(m_tree.GetItemDisplayPath(m_copies[b].TreeItem)), Qt::CaseInsensitive) < 0;
    });
    for (std::size_t i : order)
        combo->addItem(Q(m_tree.GetItemDisplayPath(m_copies[i].TreeItem)), static_cast<qulonglong>(i));
    // Qt selects the first entry added to an empty combo box; this undoes it, so OK without a pick
    // leaves m_hChosenItem null.
    combo->setCurrentIndex(-1);
    return win::TRUE;
}

// The match is exact, case included. An unknown path gives -1 from findText, which leaves nothing
// chosen.
void CAddNewSite::SetAnswerValues(const std::vector<std::string>& values) {
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kIdCombo)); combo && !values.empty())
        combo->setCurrentIndex(combo->findText(Q(values[0])));
}

void CAddNewSite::OnOK() {
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kIdCombo)); combo && combo->currentIndex() >= 0) {
        // The entry's data, not its row, is the index into m_copies, since the rows are sorted.
        const std::size_t copy = combo->currentData().toULongLong();
        if (copy < m_copies.size())
            m_hChosenItem = m_copies[copy].TreeItem;
    }
    if (auto* name = qobject_cast<QLineEdit*>(GetDlgItem(kIdName)))
        m_strName = name->text().toStdString();
    EndDialog(win::IDOK);
}
