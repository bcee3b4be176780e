// The extract dialog and its decryption question; see unzipdlg.h.
#include "archives/unzipdlg.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "archives/archivecolumns.h"
#include "archives/archivelist.h"
#include "archives/progresstext.h"
#include "archives/ziplistview.h"
#include "core/app.h"
#include "filemanager/browsefolderdlg.h"
#include "filemanager/ovrconfirmdlg.h"
#include "platform/base/folders.h"
#include "platform/base/memory.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"

namespace {

QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size()));
}

// Keeps the root slash: "/a.zip" gives "/", "/x/a.zip" gives "/x", and a bare "a.zip" gives ".",
// so the result is never empty for a path without a folder.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
}

std::string FileNameOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The profile keys for the column widths, in the list's column order. The constructor reads and
// SaveChoices writes them by the same index as m_widths, so a reordered column needs its key moved
// too.
constexpr const char* kSizeNames[5] = {"size1", "size2", "size3", "size4", "size5"};

} // namespace

// ---- the decryption question

CExtractDecrypt::CExtractDecrypt(win::HWND owner, std::string name)
    : win::CDialog("Decryption Code"), m_hOwner(owner), m_strName(std::move(name)) {}

// Blocks until Press ends the dialog and returns the number Press was given. m_strCode is set by
// then, whichever button was used.
int CExtractDecrypt::Ask() {
    return win::CDialog::DoModal(m_hOwner);
}

win::BOOL CExtractDecrypt::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* layout = new QVBoxLayout(dialog);
    auto* label = new QLabel(Q("Enter the decryption code for " + m_strName), dialog);
    label->setWordWrap(true);
    layout->addWidget(label);
    m_pCode = new QLineEdit(dialog);
    m_pCode->setMaxLength(kMaxCode);
    m_pCode->setEchoMode(QLineEdit::Password);
    SetDlgCtrlID(m_pCode, kIdCode);
    layout->addWidget(m_pCode);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    const std::pair<const char*, int> buttons[] = {
        {"OK", win::IDOK}, {"&Use for All", kUseForAll}, {"&Skip This File", kSkipFile}, {"Skip &All", kSkipAll}};
    for (const auto& [text, result] : buttons) {
        auto* button = new QPushButton(QString::fromUtf8(text), dialog);
        // The control id doubles as the dialog result, so the table's second column feeds both the
        // id and Press.
        SetDlgCtrlID(button, result);
        if (result == win::IDOK)
            button->setDefault(true);
        // The init-capture copies the structured binding, which a lambda cannot capture by name
        // before C++20, and gives each button its own result after the loop has ended.
        QObject::connect(button, &QPushButton::clicked, dialog, [this, result = result] { Press(result); });
        row->addWidget(button);
    }
    layout->addLayout(row);
    m_pCode->setFocus();
    return win::TRUE;
}

// Puts the first value into the field and reads it back from there, so m_strCode goes through the
// same kMaxCode limit as typed text. With no values the field is left alone and its present text
// is taken; before the controls exist nothing happens.
void CExtractDecrypt::SetAnswerValues(const std::vector<std::string>& values) {
    if (m_pCode && !values.empty())
        m_pCode->setText(Q(values[0]));
    if (m_pCode)
        m_strCode = m_pCode->text().toStdString();
}

// The single way out for the buttons, OnOK and OnCancel; OnCancel passes kSkipFile, so dismissing
// the question skips just this file.
void CExtractDecrypt::Press(int result) {
    // Every button takes the typed code first.
    if (m_pCode)
        m_strCode = m_pCode->text().toStdString();
    EndDialog(result);
}

// ---- the dialog

CUnzipDlg* CUnzipDlg::Open(CBriskZIPListView* view, const std::string& archive, std::vector<ArchiveEntry> members) {
    // Allocated on the heap because Close later deletes the object itself; the caller must not
    // delete it. Only when the window cannot be created is it deleted here, and null is returned.
    auto* dialog = new CUnzipDlg(view, {archive}, std::move(members));
    if (!dialog->CreateModeless(view ? view->m_hWnd : nullptr)) {
        delete dialog;
        return nullptr;
    }
    dialog->Dialog()->adjustSize();
    dialog->Dialog()->show();
    dialog->Dialog()->raise();
    return dialog;
}

// Loads the last choices from the profile, with the members' own initial widths as fallback.
// m_bHandedIn is settled here once: records that OnOpenButton loads later do not set it, which is
// how OnExtractButton tells a handed-in selection from a list the user opened.
CUnzipDlg::CUnzipDlg(CBriskZIPListView* view, std::vector<std::string> archives, std::vector<ArchiveEntry> members)
    : win::CDialog("UnZip Files"), m_pView(view), m_archives(std::move(archives)), m_members(std::move(members)) {
    m_bHandedIn = !m_members.empty();
    m_bFixedSize = false;
    CBriskBApp& app = TheApp();
    for (int i = 0; i < 5; ++i)
        m_widths[i] = static_cast<int>(app.GetProfileInt(kUnzipSection, kSizeNames[i], m_widths[i]));
    m_bDosNames = app.GetProfileInt(kUnzipSection, "dos", 0) != 0;
    m_bRestorePath = app.GetProfileInt(kUnzipSection, "incpath", 1) != 0;
    m_bSubfolder = app.GetProfileInt(kUnzipSection, "subfolder", 0) != 0;
    m_strFolder = app.GetProfileString(kUnzipSection, "folder", "");
    // The stored number is later an index into m_pOverwrite and the tables in PrepareRequest, so
    // anything outside 0 to 3 is pulled back into range: a stored 9 becomes 3, kPrompt.
    m_nOverwrite = std::clamp(static_cast<int>(app.GetProfileInt(kUnzipSection, "overwrite", 0)), 0, 3);
}

CUnzipDlg::~CUnzipDlg() = default;

// Builds the controls from the choices the constructor loaded. Members handed in are listed at
// once; otherwise the list stays hidden until OnOpenButton fills it.
win::BOOL CUnzipDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    dialog->setModal(false);
    auto* layout = new QVBoxLayout(dialog);

    auto* folderRow = new QHBoxLayout;
    auto* folderLabel = new QLabel("&To folder:", dialog);
    m_pFolder = new QLineEdit(Q(m_strFolder), dialog);
    SetDlgCtrlID(m_pFolder, kIdFolder);
    folderLabel->setBuddy(m_pFolder);
    auto* browse = new QPushButton("...", dialog);
    SetDlgCtrlID(browse, kIdBrowse);
    QObject::connect(browse, &QPushButton::clicked, dialog, [this] { OnBrowse(); });
    folderRow->addWidget(folderLabel);
    folderRow->addWidget(m_pFolder, 1);
    folderRow->addWidget(browse);
    layout->addLayout(folderRow);

    auto* options = new QHBoxLayout;
    auto* checks = new QVBoxLayout;
    m_pSubfolder = new QCheckBox("Create a subfolder &using archive name", dialog);
    m_pRestorePath = new QCheckBox("&Restore item original path (if any)", dialog);
    m_pDosNames = new QCheckBox("Create item filenames in DOS &8.3 format", dialog);
    SetDlgCtrlID(m_pSubfolder, kIdSubfolder);
    SetDlgCtrlID(m_pRestorePath, kIdRestorePath);
    SetDlgCtrlID(m_pDosNames, kIdDosNames);
    m_pSubfolder->setChecked(m_bSubfolder);
    m_pRestorePath->setChecked(m_bRestorePath);
    m_pDosNames->setChecked(m_bDosNames);
    checks->addWidget(m_pSubfolder);
    checks->addWidget(m_pRestorePath);
    checks->addWidget(m_pDosNames);
    checks->addStretch(1);
    options->addLayout(checks, 1);
    auto* overwrite = new QGroupBox("Overwrite", dialog);
    auto* radios = new QVBoxLayout(overwrite);
    // The order must follow the Overwrite enum, since the loop index, m_nOverwrite and the
    // position in m_pOverwrite are the same number.
    const std::pair<const char*, int> choices[] = {{"Overwrite &all", kIdOverwriteAll},
                                                   {"Do &not overwrite", kIdOverwriteNone},
                                                   {"O&verwrite older files", kIdOverwriteOlder},
                                                   {"&Prompt", kIdPrompt}};
    for (int i = 0; i < 4; ++i) {
        m_pOverwrite[i] = new QRadioButton(QString::fromUtf8(choices[i].first), overwrite);
        SetDlgCtrlID(m_pOverwrite[i], choices[i].second);
        radios->addWidget(m_pOverwrite[i]);
    }
    m_pOverwrite[m_nOverwrite]->setChecked(true);
    options->addWidget(overwrite);
    layout->addLayout(options);

    m_pStatus = new QLabel("Ready", dialog);
    SetDlgCtrlID(m_pStatus, kIdStatus);
    layout->addWidget(m_pStatus);
    m_pProgress = new QProgressBar(dialog);
    SetDlgCtrlID(m_pProgress, kIdProgress);
    m_pProgress->setTextVisible(false);
    layout->addWidget(m_pProgress);

    m_pList = new QTreeWidget(dialog);
    SetDlgCtrlID(m_pList, kIdList);
    m_pList->setRootIsDecorated(false);
    m_pList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_pList->setHeaderLabels({"Name", "Ext", "Folder", "Modified", "Size"});
    for (int i = 0; i < 5; ++i)
        m_pList->setColumnWidth(i, m_widths[i]);
    // The list's visibility carries meaning: OnExtractButton collects rows only while it shows,
    // and with no rows it extracts whole archives.
    m_pList->setVisible(false);
    layout->addWidget(m_pList, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto* extract = new QPushButton("Extract", dialog);
    SetDlgCtrlID(extract, kIdExtract);
    extract->setDefault(true);
    QObject::connect(extract, &QPushButton::clicked, dialog, [this] { OnExtractButton(); });
    m_pOpen = new QPushButton("Open", dialog);
    SetDlgCtrlID(m_pOpen, kIdOpen);
    // Listing makes sense for a single archive whose members were not already handed in.
    m_pOpen->setEnabled(m_archives.size() == 1 && !m_bHandedIn);
    QObject::connect(m_pOpen, &QPushButton::clicked, dialog, [this] { OnOpenButton(); });
    m_pCancel = new QPushButton("Cancel", dialog);
    SetDlgCtrlID(m_pCancel, win::IDCANCEL);
    QObject::connect(m_pCancel, &QPushButton::clicked, dialog, [this] { OnCancel(); });
    auto* help = new QPushButton("Help", dialog);
    SetDlgCtrlID(help, kIdHelp);
    help->setEnabled(false);
    for (QPushButton* button : {extract, m_pOpen, m_pCancel, help})
        buttons->addWidget(button);
    layout->addLayout(buttons);
    if (m_bHandedIn)
        ShowMembers();
    return win::TRUE;
}

// Adds one row per record in m_members order and never sorts, so a row number is also the index
// into m_members. ExtractMembers depends on that; turning on sorting would make it extract the
// wrong members.
void CUnzipDlg::ShowMembers() {
    m_pList->clear();
    for (const ArchiveEntry& entry : m_members) {
        auto* item = new QTreeWidgetItem(m_pList);
        for (int column = 0; column < 5; ++column) {
            // Maps the five list columns to the archive's column numbers; the order has to match
            // the header labels set in OnInitDialog.
            static constexpr int kFrom[5] = {kColName, kColExt, kColFolder, kColModified, kColSize};
            item->setText(column, Q(ArchiveColumnText(entry, kFrom[column])));
        }
        item->setTextAlignment(4, Qt::AlignRight | Qt::AlignVCenter);
    }
    m_pList->setVisible(true);
    // Makes room for the list: a dialog 300 high grows to 420, one already 500 high keeps its
    // size.
    Dialog()->resize(Dialog()->width(), std::max(Dialog()->height(), 420));
}

void CUnzipDlg::OnOpenButton() {
    if (m_archives.size() != 1 || m_bBusy)
        return;
    if (ListArchiveFile(m_archives[0], 0)) {
        const auto* records = static_cast<const ArchiveEntry*>(win::GlobalLock(g_archiveState.entryBlock));
        m_members.assign(records, records + g_archiveState.entryCount);
        win::GlobalUnlock(g_archiveState.entryBlock);
        win::GlobalUnlock(g_archiveState.entryBlock);
        // The shared handle is nulled in the same step that frees the block, so g_archiveState
        // does not go on naming freed memory. The records were copied into m_members before this.
        win::GlobalFree(std::exchange(g_archiveState.entryBlock, nullptr));
    }
    ShowMembers();
    m_pOpen->setEnabled(false);
}

void CUnzipDlg::OnBrowse() {
    // Takes the folder as typed so far, so that browsing starts there. With an empty field it
    // starts in the first archive's folder, and an empty answer leaves the field as it was.
    ReadControls();
    const std::string start = m_strFolder.empty() ? FolderOf(m_archives.empty() ? "" : m_archives[0]) : m_strFolder;
    const std::string chosen = BrowseForFolderFrom(m_hWnd, "Select Folder", start, 0);
    if (!chosen.empty())
        m_pFolder->setText(Q(chosen));
}

// The folder field stands for all controls: while it is null none are read and the loaded choices
// stay. Call this before TargetFolder or PrepareRequest, which look at the members and not at the
// controls.
void CUnzipDlg::ReadControls() {
    if (!m_pFolder)
        return;
    m_strFolder = m_pFolder->text().toStdString();
    m_bSubfolder = m_pSubfolder->isChecked();
    m_bRestorePath = m_pRestorePath->isChecked();
    m_bDosNames = m_pDosNames->isChecked();
    for (int i = 0; i < 4; ++i)
        if (m_pOverwrite[i]->isChecked())
            m_nOverwrite = i;
}

// An empty folder means the one the archive lies in. With the subfolder choice,
// "/home/data.v2.zip" gives "/home/data_v2_zip", every dot replaced; the slash is added only where
// it is lacking, so "/a.zip" gives "/a_zip" and not "//a_zip".
std::string CUnzipDlg::TargetFolder(const std::string& archive) const {
    std::string target = m_strFolder.empty() ? FolderOf(archive) : m_strFolder;
    if (m_bSubfolder) {
        std::string sub = FileNameOf(archive);
        std::replace(sub.begin(), sub.end(), '.', '_');
        target += (target.empty() || target.back() == '/' ? "" : "/") + sub;
    }
    return target;
}

// Fills in what both extraction paths share; the caller adds the archive and the item or file
// pattern. The request keeps a pointer into target, so that string must outlive the dunzipS call.
void CUnzipDlg::PrepareRequest(UnzipRequest& request, const std::string& target) const {
    // The folder the user named, with every level it lacks.
    win::CreateFolderPath(target, 0777);
    InitUnzipRequest(&request);
    request.function = kUnzipToDisk;
    request.targetFolder = target.c_str();
    request.noFolders = m_bRestorePath ? 0 : 1;
    request.flags = static_cast<std::uint16_t>(kUnzipFlagReader | (m_bDosNames ? kUnzipFlagShortNames : 0));
    // Indexed by m_nOverwrite, in the order all, none, older, prompt. Older, for example, takes
    // column 2: newerOnly 1, overwrite 1, quiet 1. Prompt is the one choice with all three at 0.
    static constexpr std::uint32_t kNewer[4] = {0, 0, 1, 0}, kOverwrite[4] = {1, 0, 1, 0}, kQuiet[4] = {1, 1, 1, 0};
    request.newerOnly = kNewer[m_nOverwrite];
    request.overwrite = kOverwrite[m_nOverwrite];
    request.quiet = kQuiet[m_nOverwrite];
    request.reserved110[8] = 0; // offset 118, written explicitly
    request.statusCallback = &CUnzipDlg::StatusCallback;
    // The callbacks are static and get the dialog back through this pointer. They change it, which
    // is why the const of this method is cast away.
    request.statusUserData = const_cast<CUnzipDlg*>(this);
    request.messageCallback = &CUnzipDlg::MessageCallback;
    request.messageUserData = const_cast<CUnzipDlg*>(this);
}

// Clears the cancel flag at the end of a run, so that a press from one extraction cannot stop the
// next.
void CUnzipDlg::SetBusy(bool busy) {
    m_bBusy = busy;
    if (m_pCancel)
        m_pCancel->setText("Cancel");
    if (!busy)
        m_bCancelPressed = false;
}

// Refuses to start a second run while one is busy. The controls are read first because the target
// folder and request come from the members, and the per-run answers are reset so that an earlier
// "yes to all" does not carry over.
bool CUnzipDlg::OnExtractButton() {
    if (m_bBusy)
        return false;
    ReadControls();
    m_bFirstReport = true;
    m_nExistsAll = 0;
    std::vector<int> rows;
    // Members handed in are all extracted, whatever the user has since selected in the list. In a
    // list opened with "Open" the user's selection counts, and no selection means the whole
    // archive.
    if (m_bHandedIn)
        m_pList->selectAll();
    if (m_pList->isVisible())
        for (int row = 0; row < m_pList->topLevelItemCount(); ++row)
            if (m_pList->topLevelItem(row)->isSelected())
                rows.push_back(row);
    SetBusy(true);
    const bool done = rows.empty() ? ExtractWholeArchives() : ExtractMembers(rows);
    SetBusy(false);
    // Close puts off the deletion until the event loop runs again, so returning from this method
    // afterwards is still valid. After a failure or cancel the dialog stays open.
    if (done)
        Close();
    return done;
}

// Runs one request per archive. The code and the skip-all answer live outside the loop: a code
// typed for one archive is tried first on the next, and after Skip All a bad password passes over
// the archive without asking.
bool CUnzipDlg::ExtractWholeArchives() {
    bool skipAll = false;
    std::string code;
    for (std::size_t i = 0; i < m_archives.size(); ++i) {
        const std::string target = TargetFolder(m_archives[i]);
        UnzipRequest request;
        PrepareRequest(request, target);
        request.archivePath = m_archives[i].c_str();
        request.fileSpec = "*.*";
        if (!code.empty()) {
            request.passwordSet = 1;
            request.password = code.c_str();
        }
        m_bYesOnce = false;
        m_failed.clear();
        int result;
        // Repeats the same request as long as the password is refused and the user supplies
        // another. Both OK and Use for All lead to a retry; either skip answer leaves the loop
        // with kUnzipBadPassword still in result.
        for (;;) {
            result = dunzipS(&request);
            if (result != kUnzipBadPassword || skipAll)
                break;
            CExtractDecrypt ask(m_hWnd, m_archives[i]);
            const int answer = ask.Ask();
            if (answer == CExtractDecrypt::kSkipAll)
                skipAll = true;
            if (answer != win::IDOK && answer != CExtractDecrypt::kUseForAll)
                break;
            code = ask.m_strCode;
            request.passwordSet = 1;
            // Taken anew after each assignment, because assigning to code may move its characters
            // and leave the old pointer dangling.
            request.password = code.c_str();
            // The retry runs the whole request again, so MessageCallback answers its first "file
            // exists" question with yes instead of asking the user.
            m_bYesOnce = true;
        }
        // A bad password here means the user chose to skip, so it is no error: the method can
        // return true, and the dialog close, with archives skipped.
        if (result == kUnzipOk || result == kUnzipBadPassword)
            continue;
        // A cancel ends the run without a message box.
        if (result == kUnzipCancelledByApp || result == kUnzipCancelled)
            return false;
        // With further archives waiting the user may go on; the error of the last one is simply
        // shown, with the names of the failed members.
        if (i + 1 < m_archives.size()) {
            const std::string text = "UnZip error: " + UnzipResultText(result) +
                                     ".  Do you still want to unzip the other zip files.";
            if (win::AfxMessageBox(text.c_str(), win::MB_YESNO | win::MB_ICONQUESTION) != win::IDYES)
                return false;
            continue;
        }
        win::AfxMessageBox(ErrorText(result).c_str(), win::MB_OK | win::MB_ICONSTOP);
        return false;
    }
    return true;
}

// Runs one request per selected row, all from the first archive. The bar counts members, so
// m_bFirstReport is switched off to keep StatusCallback from replacing the range set here.
bool CUnzipDlg::ExtractMembers(const std::vector<int>& rows) {
    const std::string& archive = m_archives.front();
    const std::string target = TargetFolder(archive);
    m_pProgress->setRange(0, static_cast<int>(rows.size()));
    m_pProgress->setValue(0);
    m_bFirstReport = false;
    bool skipEncrypted = false, useForAll = false;
    std::string code;
    int done = 0;
    for (int row : rows) {
        const ArchiveEntry& entry = m_members[static_cast<std::size_t>(row)];
        const std::string name = EntryName(entry);
        m_pStatus->setText(Q(name));
        UnzipRequest request;
        PrepareRequest(request, target);
        request.archivePath = archive.c_str();
        // The record's own index and not the row: m_members may hold just a selection, whose
        // positions differ from those in the archive.
        request.itemIndex = entry.index;
        // The record shows that the member is encrypted, so the code is asked for before the
        // library is called. OK serves this member alone and the next one asks again; Use for All
        // keeps the code for the rest; Skip All passes over later encrypted members while plain
        // ones still come out.
        if ((entry.attributes & kArchiveAttrEncrypted) != 0) {
            if (skipEncrypted)
                continue;
            if (!useForAll) {
                CExtractDecrypt ask(m_hWnd, name);
                const int answer = ask.Ask();
                if (answer == CExtractDecrypt::kSkipAll)
                    skipEncrypted = true;
                if (answer != win::IDOK && answer != CExtractDecrypt::kUseForAll)
                    continue;
                useForAll = answer == CExtractDecrypt::kUseForAll;
                code = ask.m_strCode;
            }
            request.passwordSet = 1;
            request.password = code.c_str();
        }
        m_failed.clear();
        const int result = dunzipS(&request);
        if (result == kUnzipCancelledByApp || result == kUnzipCancelled)
            return false;
        // Any other failure, a wrong code included, stops the run; the remaining rows are not
        // tried.
        if (result != kUnzipOk) {
            win::AfxMessageBox(ErrorText(result).c_str(), win::MB_OK | win::MB_ICONSTOP);
            return false;
        }
        m_pProgress->setValue(++done);
    }
    return true;
}

// Called by the library during dunzipS. For whole archives the first counted report fixes the
// bar's range, and later reports move it only if their total matches: after a total of 12, item 5
// of 12 sets 5, while item 1 of 3 changes just the status text.
int CUnzipDlg::StatusCallback(const char* text, unsigned long, void* self) {
    auto* dialog = static_cast<CUnzipDlg*>(self);
    const ProgressText progress = ParseProgressText(text);
    if (progress.counted && dialog->m_bFirstReport && progress.total > 0) {
        dialog->m_pProgress->setRange(0, progress.total);
        dialog->m_bFirstReport = false;
    }
    if (progress.counted && dialog->m_pProgress->maximum() == progress.total)
        dialog->m_pProgress->setValue(std::min(progress.item, progress.total));
    dialog->m_pStatus->setText(Q(text ? text : ""));
    // dunzipS holds the GUI thread, so pending events are handled here to repaint the label and
    // bar. User input stays queued, which keeps a click from starting another handler inside the
    // extraction.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return dialog->m_bCancelPressed ? 1 : 0;
}

// Answers the library's questions. For kind 8, an existing file, the one-time yes after a password
// retry comes first, then a remembered answer for all, and only then the user is asked.
int CUnzipDlg::MessageCallback(int kind, unsigned int, int, int, char* text, char*, void* self) {
    auto* dialog = static_cast<CUnzipDlg*>(self);
    if (kind == 8) {
        if (std::exchange(dialog->m_bYesOnce, false))
            return win::IDYES;
        if (dialog->m_nExistsAll == CDelConfirmDlg::kYesToAll)
            return win::IDYES;
        if (dialog->m_nExistsAll == CDelConfirmDlg::kNoToAll)
            return win::IDNO;
        std::string name = text ? text : "";
        // Cuts the library's wording off the name: "a.txt exists" becomes "a.txt". Searching from
        // the end spares a name that contains the word itself, so "it exists.txt exists" becomes
        // "it exists.txt".
        if (const std::size_t exists = name.rfind(" exists"); exists != std::string::npos)
            name.resize(exists);
        COvrConfirmDlg ask(name, dialog->m_hWnd);
        const int answer = ask.DoModal();
        if (answer == CDelConfirmDlg::kYesToAll || answer == CDelConfirmDlg::kNoToAll) {
            // m_nExistsAll settles the rest of the running request, and m_nOverwrite makes
            // PrepareRequest apply the answer to the following ones. The radio button is set as
            // well, since ReadControls would otherwise restore the old choice when the dialog
            // saves.
            dialog->m_nExistsAll = answer;
            dialog->m_nOverwrite = answer == CDelConfirmDlg::kYesToAll ? kAll : kNone;
            dialog->m_pOverwrite[dialog->m_nOverwrite]->setChecked(true);
        }
        return answer;
    }
    if (kind == 11 && text) {
        // Copies the name into a string of its own, for ErrorText to list later.
        dialog->m_failed.emplace_back(text);
        return 1;
    }
    return kind == 9 ? 2 : 1;
}

// m_failed is emptied before each archive or member, so the names listed belong to the item that
// failed last.
std::string CUnzipDlg::ErrorText(int result) const {
    // The library's text, then the members that did not come out.
    std::string text = "UnZip error: " + UnzipResultText(result);
    for (const std::string& name : m_failed)
        text += "\n" + name;
    return text;
}

// During an extraction this merely sets the flag, which StatusCallback passes to the library at
// its next report; the dialog stays open until the run has unwound.
void CUnzipDlg::OnCancel() {
    if (m_bBusy) {
        m_bCancelPressed = true;
        return;
    }
    Close();
}

// Reads the controls first, so changes made since the last extraction, or without one, are kept.
// Keys must match those the constructor reads.
void CUnzipDlg::SaveChoices() {
    ReadControls();
    CBriskBApp& app = TheApp();
    for (int i = 0; i < 5 && m_pList; ++i)
        app.WriteProfileInt(kUnzipSection, kSizeNames[i], m_pList->columnWidth(i));
    app.WriteProfileInt(kUnzipSection, "dos", m_bDosNames ? 1 : 0);
    app.WriteProfileInt(kUnzipSection, "incpath", m_bRestorePath ? 1 : 0);
    app.WriteProfileInt(kUnzipSection, "subfolder", m_bSubfolder ? 1 : 0);
    app.WriteProfileString(kUnzipSection, "folder", m_strFolder.c_str());
    app.WriteProfileInt(kUnzipSection, "overwrite", m_nOverwrite);
}

void CUnzipDlg::Close() {
    // The object lives on until the timer fires, so a second call in between would queue a second
    // delete; the flag prevents that.
    if (m_bClosing)
        return;
    m_bClosing = true;
    SaveChoices();
    // Null after ForgetView, when the view has gone first and there is no window to tell.
    if (m_pView)
        win::PostMessage(m_pView->m_hWnd, CBriskZIPListView::kExtractDialogClosed, 0, 0);
    if (QDialog* dialog = Dialog())
        dialog->hide();
    // Not from inside one of the dialog's own handlers.
    QTimer::singleShot(0, QCoreApplication::instance(), [this] { delete this; });
}
