// The folder browser over the shell namespace: each tree row holds its
// parent folder (a reference), its relative and its absolute item ID list;
// a row's children are enumerated the first time it opens.
#include "filemanager/browsefolderdlg.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include <QDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "filemanager/services.h"
#include "platform/base/modal.h"
#include "platform/base/shellfolder.h"

namespace {

// Lets the user pick a folder from a tree that loads as it is opened, or by typing its path.
// BrowseForFolder builds the dialog and runs DoModal; OnInitDialog creates the Tree and connects
// it to the path edit. A selected row writes its path into the edit, and typed text selects the
// nearest existing row through FindPath; the typing flag and the edit's focus keep the two from
// overwriting each other. OnOK checks the text and leaves the answer in m_strResult, which
// BrowseForFolder copies into a shared buffer.
constexpr const char* kVirtualFolderText = "Virtual folder";
constexpr const char* kDesktopText = "Desktop";
constexpr int kRecordRole = Qt::UserRole;

QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Turns the STRRET into a std::string whichever way the folder delivered it. With STRRET_WSTR the
// receiver owns the allocated string, so it is freed here once copied. A failed call or an
// unhandled kind gives an empty string, which FindPath takes as no match.
std::string NameOf(win::IShellFolder* folder, win::LPCITEMIDLIST item, win::DWORD flags) {
    win::STRRET name;
    if (win::FAILED(folder->GetDisplayNameOf(item, flags, &name)))
        return {};
    if (name.uType == win::STRRET_CSTR)
        return name.cStr;
    if (name.uType == win::STRRET_WSTR && name.pOleStr) {
        const QString text = QString::fromUtf16(name.pOleStr);
        win::SHFree(name.pOleStr);
        return text.toStdString();
    }
    if (name.uType == win::STRRET_WTEXT)
        return QString::fromUtf16(name.wText).toStdString();
    return {};
}

// Compares the raw bytes of two complete lists; the sizes must agree first, as memcmp reads that
// many bytes from both.
bool SameList(win::LPCITEMIDLIST a, win::LPCITEMIDLIST b) {
    const win::UINT size = win::ILGetSize(a);
    return size == win::ILGetSize(b) && std::memcmp(a, b, size) == 0;
}

} // namespace

// One record per row: the parent's folder, the row's lists.
struct BrowseRecord {
    win::IShellFolder* parent = nullptr; // null for the desktop row
    // Relative to parent and passed to its BindToObject; null for the desktop row, which Bind
    // opens without it.
    win::LPITEMIDLIST relative = nullptr;
    // The full list from the desktop down, used for the row's path and as the start of its
    // children's lists.
    win::LPITEMIDLIST absolute = nullptr;
    // Set before the folder is opened, so a row that failed to list is not tried again unless
    // Enumerate is called with again.
    bool enumerated = false;
};

// Owns the records, while the rows carry bare pointers to them. Each record is allocated on its
// own, so growth of the vector leaves those pointers valid.
struct CBrowseForFolderDlg::Tree {
    // A child of the dialog, which deletes it; ~Tree must not.
    QTreeWidget* widget = nullptr;
    std::vector<BrowseRecord*> records;
    QIcon folderIcon;
    QIcon openIcon;
    bool typing = false; // the selection follows the edit, not the other way round

    ~Tree() {
        for (BrowseRecord* record : records) {
            if (record->parent)
                record->parent->Release();
            win::ILFree(record->relative);
            win::ILFree(record->absolute);
            delete record;
        }
    }

    // A null item gives a null record, so PathOf also works when the tree reports no current row.
    BrowseRecord* Record(QTreeWidgetItem* item) const {
        return item ? static_cast<BrowseRecord*>(item->data(0, kRecordRole).value<void*>()) : nullptr;
    }

    // Takes over relative and absolute, which ~Tree frees later, so the caller must not free them
    // after this call. The parent folder gets a reference of its own, which lets Enumerate release
    // its folder when done.
    QTreeWidgetItem* Add(QTreeWidgetItem* parentItem, win::IShellFolder* parent, win::LPITEMIDLIST relative,
                         win::LPITEMIDLIST absolute, const std::string& text, bool hasChildren) {
        auto* record = new BrowseRecord{parent, relative, absolute, false};
        if (parent)
            parent->AddRef();
        records.push_back(record);
        auto* item = parentItem ? new QTreeWidgetItem(parentItem) : new QTreeWidgetItem(widget);
        item->setText(0, Q(text));
        item->setIcon(0, folderIcon);
        item->setData(0, kRecordRole, QVariant::fromValue(static_cast<void*>(record)));
        // The expander has to show before the children are loaded, since opening the row is what
        // triggers Enumerate.
        item->setChildIndicatorPolicy(hasChildren ? QTreeWidgetItem::ShowIndicator
                                                  : QTreeWidgetItem::DontShowIndicatorWhenChildless);
        return item;
    }

    // The row's folder, bound from its parent (the desktop for the root).
    win::IShellFolder* Bind(QTreeWidgetItem* item) const {
        // The caller must Release the result; null means that the row has no record or that its
        // folder could not be opened.
        BrowseRecord* record = Record(item);
        win::IShellFolder* folder = nullptr;
        if (!record)
            return nullptr;
        if (!record->parent)
            win::SHGetDesktopFolder(&folder);
        else if (win::FAILED(record->parent->BindToObject(record->relative, &folder)))
            folder = nullptr;
        return folder;
    }

    // Folders that are or hold file-system folders, once; then sorted as the folder sorts them.
    void Enumerate(QTreeWidgetItem* item, bool again = false) {
        // With again set, the folder is read anew, but existing rows stay and just the missing
        // names are appended. With rows A and C and a new folder B the order becomes A, C, B,
        // because the sort covers what was read this time and not the rows already there.
        BrowseRecord* record = Record(item);
        if (!record || (record->enumerated && !again))
            return;
        record->enumerated = true;
        win::IShellFolder* folder = Bind(item);
        if (!folder)
            return;
        win::IEnumIDList* items = nullptr;
        if (win::SUCCEEDED(folder->EnumObjects(nullptr, win::SHCONTF_FOLDERS | win::SHCONTF_INCLUDEHIDDEN, &items)) &&
            items) {
            std::vector<win::LPITEMIDLIST> found;
            win::LPITEMIDLIST child = nullptr;
            win::ULONG fetched = 0;
            while (items->Next(1, &child, &fetched) == win::S_OK && fetched == 1)
                found.push_back(child);
            items->Release();
            // CompareIDs returns its answer in the low 16 bits of the HRESULT as a signed number:
            // 0xFFFF reads as -1 and puts a before b, 0 means equal.
            std::sort(found.begin(), found.end(), [folder](win::LPITEMIDLIST a, win::LPITEMIDLIST b) {
                return win::HRESULT_CODE_SHORT(folder->CompareIDs(0, a, b)) < 0;
            });
            for (win::LPITEMIDLIST relative : found) {
                // The mask goes in as the question and comes back as the answer, so each bit
                // tested below has to be asked for here.
                win::ULONG attributes = win::SFGAO_FOLDER | win::SFGAO_FILESYSTEM | win::SFGAO_FILESYSANCESTOR |
                                        win::SFGAO_HASSUBFOLDER;
                win::LPCITEMIDLIST one = relative;
                folder->GetAttributesOf(1, &one, &attributes);
                const bool wanted = (attributes & win::SFGAO_FOLDER) &&
                                    (attributes & (win::SFGAO_FILESYSTEM | win::SFGAO_FILESYSANCESTOR));
                const std::string name = NameOf(folder, relative, win::SHGDN_INFOLDER);
                // No record takes this list over, so it is freed here.
                if (!wanted || (again && FindChild(item, Q(name)))) {
                    win::ILFree(relative);
                    continue;
                }
                // ILCombine allocates a new list, so the record holds two independent ones and
                // ~Tree frees both.
                Add(item, folder, relative, win::ILCombine(record->absolute, relative), name,
                    (attributes & win::SFGAO_HASSUBFOLDER) != 0);
            }
        }
        folder->Release();
        if (item->childCount() == 0)
            item->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
    }

    // Rows are matched by name: a folder's item bytes carry its times, which
    // change when something is made inside it.
    QTreeWidgetItem* FindChild(QTreeWidgetItem* item, const QString& name) const {
        // Looks at direct children and compares the exact text, so callers must pass the
        // SHGDN_INFOLDER name that Enumerate gave the row.
        for (int i = 0; i < item->childCount(); ++i)
            if (item->child(i)->text(0) == name)
                return item->child(i);
        return nullptr;
    }

    // The deepest row on the way to a path (null when not even its volume is there).
    QTreeWidgetItem* FindPath(const std::string& typed) {
        if (typed.empty() || typed[0] != '/')
            return nullptr; // only absolute paths are found
        // Trailing slashes go first, so that cutting at the last slash below removes a whole name;
        // a lone "/" is kept.
        std::string path = typed;
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        // The deepest part of the path that exists.
        win::LPITEMIDLIST list = nullptr;
        // Cuts one name per round until a path parses: with just /data present, "/data/new/sub"
        // becomes "/data/new", then "/data". A first-level name falls back to "/", and if that
        // fails too the search ends.
        while (win::FAILED(win::SHParseDisplayName(path.c_str(), &list, nullptr)) || !list) {
            list = nullptr;
            const std::size_t slash = path.find_last_of('/');
            if (path == "/" || slash == std::string::npos)
                return nullptr;
            path = slash == 0 ? std::string("/") : path.substr(0, slash);
        }
        QTreeWidgetItem* item = widget->topLevelItem(0);
        QTreeWidgetItem* deepest = nullptr;
        // Goes down one item ID at a time from the desktop row. Enumerate must run before
        // FindChild, or an unopened row would have no children to match. The walk stops at the
        // list's zero terminator or at the first name without a row; deepest is then the last
        // match, or null if the first step found none.
        for (win::LPCITEMIDLIST at = list; at && at->mkid.cb; at = win::ILGetNext(at)) {
            Enumerate(item);
            win::LPITEMIDLIST first = win::ILCloneFirst(at);
            win::IShellFolder* folder = Bind(item);
            const std::string name = folder ? NameOf(folder, first, win::SHGDN_INFOLDER) : std::string();
            if (folder)
                folder->Release();
            win::ILFree(first);
            QTreeWidgetItem* child = name.empty() ? nullptr : FindChild(item, Q(name));
            if (!child)
                break;
            item = deepest = child;
        }
        win::ILFree(list);
        return deepest;
    }

    // An empty answer marks a row without a file-system path; the selection handler disables OK
    // for it.
    std::string PathOf(QTreeWidgetItem* item) const {
        std::string path;
        BrowseRecord* record = Record(item);
        if (!record || !win::SHGetPathFromIDList(record->absolute, path))
            return {};
        return path;
    }
};

// For "\\srv\pub\" the second search finds the backslash at 9, the last position, so it is a root;
// "\\srv\pub\x" has the same backslash but a size of 11, so it is not.
bool IsRootPath(const std::string& path) {
    if (path == "/" || path == "\\")
        return true;
    if (path.size() >= 2 && path[1] == ':' && std::isalpha(static_cast<unsigned char>(path[0])) &&
        (path.size() == 2 || (path.size() == 3 && (path[2] == '\\' || path[2] == '/'))))
        return true;
    if (path.rfind("\\\\", 0) == 0 && path.size() > 2) {
        const std::size_t slash = path.find('\\', 2);
        if (slash == std::string::npos)
            return true;
        const std::size_t more = path.find('\\', slash + 1);
        return more == std::string::npos || more == path.size() - 1;
    }
    return false;
}

CBrowseForFolderDlg::CBrowseForFolderDlg(const std::string& caption, const std::string& editText,
                                         const std::string& initialFolder, win::DWORD flags, win::HWND parent)
    : win::CDialog(caption.empty() ? kTemplateCaption : caption),
      m_strCaption(caption),
      m_strEditText(editText),
      m_strInitialFolder(initialFolder),
      m_dwFlags(flags),
      m_hParent(parent) {}

CBrowseForFolderDlg::~CBrowseForFolderDlg() = default;

int CBrowseForFolderDlg::DoModal() {
    // A refused scripted OK leaves the gate without an answer; ask again
    // as the window stays open for a user.
    for (int tries = 0; tries < 16; ++tries) {
        // Cleared each round, since a non-empty result after IDOK is the sign that OnOK accepted
        // the path.
        m_strResult.clear();
        const int result = win::CDialog::DoModal(m_hParent);
        // The modal call is over, so the records and their folder references can go; another round
        // builds a new Tree in OnInitDialog.
        m_tree.reset();
        if (result != win::IDOK)
            return win::IDCANCEL;
        if (!m_strResult.empty())
            return win::IDOK;
    }
    return win::IDCANCEL;
}

win::BOOL CBrowseForFolderDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    m_tree = std::make_unique<Tree>();
    auto* layout = new QVBoxLayout(dialog);
    m_tree->widget = new QTreeWidget(dialog);
    m_tree->widget->setHeaderHidden(true);
    m_tree->widget->setMinimumSize(340, 300);
    m_tree->folderIcon = dialog->style()->standardIcon(QStyle::SP_DirClosedIcon);
    m_tree->openIcon = dialog->style()->standardIcon(QStyle::SP_DirOpenIcon);
    SetDlgCtrlID(m_tree->widget, kIdTree);
    layout->addWidget(m_tree->widget, 1);
    layout->addWidget(new QLabel("Selected folder:", dialog));
    auto* pathRow = new QHBoxLayout;
    auto* edit = new QLineEdit(Q(m_strEditText), dialog);
    SetDlgCtrlID(edit, kIdPath);
    pathRow->addWidget(edit, 1);
    auto* newFolder = new QPushButton(dialog);
    newFolder->setIcon(dialog->style()->standardIcon(QStyle::SP_FileDialogNewFolder));
    newFolder->setToolTip("New Folder");
    newFolder->setFixedSize(19 + 4, 18 + 4);
    // Stays disabled until OnPathEdited sees an absolute path with nothing there yet; selecting a
    // row does not enable it.
    newFolder->setEnabled(false);
    newFolder->setVisible(m_dwFlags != 0);
    SetDlgCtrlID(newFolder, kIdNewFolder);
    pathRow->addWidget(newFolder);
    layout->addLayout(pathRow);
    auto* note = new QLabel(dialog);
    SetDlgCtrlID(note, kIdStatic);
    layout->addWidget(note);
    layout->addLayout(MakeOkCancelRow(dialog));

    // The desktop, open, with its children.
    win::LPITEMIDLIST desktop = static_cast<win::LPITEMIDLIST>(win::SHAlloc(2));
    // Two zero bytes are a bare terminator, the empty list that stands for the desktop. It comes
    // from SHAlloc because ~Tree frees it with ILFree.
    std::memset(desktop, 0, 2);
    QTreeWidgetItem* root =
        m_tree->Add(nullptr, nullptr, nullptr, desktop, kDesktopText, true);
    // Called directly because itemExpanded is not connected yet, and the search for the computer
    // below needs these children.
    m_tree->Enumerate(root);
    root->setExpanded(true);

    QObject::connect(m_tree->widget, &QTreeWidget::itemExpanded, dialog, [this](QTreeWidgetItem* item) {
        m_tree->Enumerate(item);
        item->setIcon(0, m_tree->openIcon);
    });
    QObject::connect(m_tree->widget, &QTreeWidget::itemCollapsed, dialog,
                     [this](QTreeWidgetItem* item) { item->setIcon(0, m_tree->folderIcon); });
    // Runs for selections made by code as well as by the user. The text is left alone while the
    // edit has the focus or OnPathEdited makes the selection; otherwise typing "/data/ne" would be
    // replaced by "/data".
    QObject::connect(m_tree->widget, &QTreeWidget::currentItemChanged, dialog, [this, edit](QTreeWidgetItem* item) {
        const std::string path = m_tree->PathOf(item);
        const bool real = !path.empty();
        if (!edit->hasFocus() && !m_tree->typing)
            edit->setText(real ? Q(path) : QString::fromLatin1(kVirtualFolderText));
        if (QWidget* ok = GetDlgItem(win::IDOK))
            ok->setEnabled(real);
    });
    // textEdited fires for user input but not for setText, so a path written by the selection
    // handler does not start a new search.
    QObject::connect(edit, &QLineEdit::textEdited, dialog, [this] { OnPathEdited(); });
    QObject::connect(newFolder, &QPushButton::clicked, dialog, [this] { OnNewFolder(); });

    // The start: the initial folder, else the computer.
    QTreeWidgetItem* start = nullptr;
    // FindPath may return an ancestor, so a missing initial folder starts the tree at the deepest
    // folder that exists.
    if (!m_strInitialFolder.empty())
        start = m_tree->FindPath(m_strInitialFolder);
    win::LPITEMIDLIST computer = nullptr;
    if (!start && win::SUCCEEDED(win::SHGetSpecialFolderLocation(nullptr, win::CSIDL_DRIVES, &computer))) {
        // The computer is found by comparing absolute lists, since it need not have a path to look
        // for.
        for (int i = 0; i < root->childCount() && !start; ++i)
            if (BrowseRecord* r = m_tree->Record(root->child(i)); r && SameList(r->absolute, computer))
                start = root->child(i);
        win::ILFree(computer);
    }
    if (start) {
        for (QTreeWidgetItem* up = start->parent(); up; up = up->parent())
            up->setExpanded(true);
        // Done after the handlers are connected, so this selection fills the edit and sets the OK
        // button.
        m_tree->widget->setCurrentItem(start);
        m_tree->widget->scrollToItem(start);
    }
    // Comes after the selection, which has just written the row's path; the caller's text takes
    // precedence, and an empty one leaves the path standing.
    if (!m_strEditText.empty())
        edit->setText(Q(m_strEditText));
    edit->setFocus();
    return win::TRUE;
}

void CBrowseForFolderDlg::OnPathEdited() {
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kIdPath));
    if (!edit)
        return;
    const std::string path = edit->text().toStdString();
    // Tells the selection handler that the change comes from the edit, so the partly typed text
    // survives.
    m_tree->typing = true;
    if (QTreeWidgetItem* item = m_tree->FindPath(path)) {
        for (QTreeWidgetItem* up = item->parent(); up; up = up->parent())
            up->setExpanded(true);
        m_tree->widget->setCurrentItem(item);
    }
    m_tree->typing = false;
    // Must follow the selection, whose handler set OK by the row's path. Here any text enables it,
    // and OnOK does the checking.
    if (QWidget* ok = GetDlgItem(win::IDOK))
        ok->setEnabled(!path.empty());
    // Type 0 is neither a file (1) nor a folder (2), so there is something to create.
    if (QWidget* button = GetDlgItem(kIdNewFolder))
        button->setEnabled(!path.empty() && path[0] == '/' && GetPathType(path) == 0);
}

void CBrowseForFolderDlg::OnNewFolder() {
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kIdPath));
    if (!edit)
        return;
    const std::string path = edit->text().toStdString();
    CreateDirectoryPath(path);
    // The outcome is judged by what is at the path now, so a folder that was already there counts
    // as success.
    const int type = GetPathType(path);
    if (type == 2) {
        // The current row was read before the folder was made, so it has to be read again. With
        // "/data/new/sub" typed and /data selected, this adds the row "new"; FindPath then opens
        // "new" for the first time and finds "sub".
        if (QTreeWidgetItem* current = m_tree->widget->currentItem())
            m_tree->Enumerate(current, true);
        if (QTreeWidgetItem* item = m_tree->FindPath(path))
            m_tree->widget->setCurrentItem(item);
        if (QWidget* button = GetDlgItem(kIdNewFolder))
            button->setEnabled(false);
    } else if (type == 1) {
        const std::string text = "Error creating folder. The specified '" + path + "' already exists as a file.";
        win::AfxMessageBox(text.c_str(), win::MB_OK | win::MB_ICONEXCLAMATION);
    } else {
        const std::string text = "The folder '" + path + "' could not be created";
        win::AfxMessageBox(text.c_str(), win::MB_OK | win::MB_ICONEXCLAMATION);
    }
}

// setText does not trigger OnPathEdited, so the tree stays where it is; OnOK reads the edit and
// needs no selection.
void CBrowseForFolderDlg::SetAnswerValues(const std::vector<std::string>& values) {
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kIdPath)); edit && !values.empty())
        edit->setText(Q(values[0]));
}

// A refusal returns without EndDialog and leaves m_strResult empty, which DoModal's loop relies
// on.
void CBrowseForFolderDlg::OnOK() {
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kIdPath));
    const std::string path = edit ? edit->text().toStdString() : std::string();
    if (path.empty() || path == kVirtualFolderText)
        return;
    // Roots skip the type check, so a network or drive-style root is accepted without being looked
    // up.
    if (!IsRootPath(path)) {
        const int type = GetPathType(path);
        // With flags set, a missing path is accepted for the caller to create and just a file in
        // its place is refused; without flags the folder must exist.
        if (m_dwFlags && type == 1) {
            const std::string text = "Error creating folder. The specified '" + path + "' already exists as a file.";
            win::AfxMessageBox(text.c_str(), win::MB_OK | win::MB_ICONEXCLAMATION);
            return;
        }
        if (!m_dwFlags && type != 2) {
            const std::string text = "This file or folder " + path + " does not exist.";
            win::AfxMessageBox(text.c_str(), win::MB_OK | win::MB_ICONEXCLAMATION);
            return;
        }
    }
    m_strResult = path;
    EndDialog(win::IDOK);
}

void CBrowseForFolderDlg::OnCancel() {
    m_strResult.clear();
    EndDialog(win::IDCANCEL);
}

namespace {
std::string& BrowseBuffer() {
    static std::string buffer;
    return buffer;
}
} // namespace

const std::string& BrowseForFolder(const std::string& caption, const std::string& editText,
                                   const std::string& initialFolder, win::DWORD flags, win::HWND parent) {
    CBrowseForFolderDlg dialog(caption, editText, initialFolder, flags, parent);
    std::string& buffer = BrowseBuffer();
    // The dialog holds copies of its arguments, so a caller may pass the previous answer, a
    // reference to this very buffer, as the initial folder. The path is cut to 259 bytes.
    buffer = dialog.DoModal() == win::IDOK ? dialog.m_strResult.substr(0, 259) : std::string();
    return buffer;
}

const std::string& BrowseForFolderFrom(win::HWND parent, const std::string& caption,
                                       const std::string& initialFolder, win::DWORD flags) {
    // The empty edit text lets the starting row's path show in the edit.
    return BrowseForFolder(caption, std::string(), initialFolder, flags, parent);
}
