// Shell folder operations over the namespace and the file operation.
#include "filemanager/shellfolder.h"

#include <cctype>
#include <cstdio>
#include <set>
#include <sys/stat.h>
#include <vector>

#include "filemanager/fileopjobs.h"
#include "filemanager/shellfunctions.h"
#include "platform/base/changenotify.h"
#include "platform/base/fileoperation.h"
#include "platform/base/filedropmime.h"

namespace {

// Wraps one folder of the shell namespace and brings items of other folders or dropped files into
// it. Construction gathers the item ID lists and counted folder interfaces and caches the folder's
// path; an empty path makes copying and dropping refuse. For a copy, the child helpers run on the
// source folder and turn ID lists into paths, names and a folder flag. The paths become paired
// name lists for one file operation, whose return code and abort flag are then mapped to a single
// result.
std::string Lower(std::string text) {
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// An empty path becomes "/", and "/" stays as it is, so joining the root with "a" gives "/a" and
// not "//a".
std::string WithSlash(std::string path) {
    if (path.empty() || path.back() != '/')
        path += '/';
    return path;
}

// Uses lstat, so a dangling link counts as present and a link to a folder is not reported as a
// folder. When the path is missing, *folder keeps the caller's value.
bool PathExists(const std::string& path, bool* folder = nullptr) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return false;
    if (folder)
        *folder = S_ISDIR(st.st_mode);
    return true;
}

// The return code is judged before the abort flag, so a cancelled or failed run is not reported as
// S_FALSE.
win::HRESULT ResultOf(int rc, const win::SHFILEOPSTRUCT& op) {
    if (rc == ECANCELED)
        return win::E_ABORT;
    if (rc != 0)
        return win::E_FAIL;
    // Done, but an item the user would not overwrite was left.
    return op.fAnyOperationsAborted ? win::S_FALSE : win::S_OK;
}

} // namespace

CShellFolder::CShellFolder(win::LPCITEMIDLIST absolute) {
    win::IShellFolder* desktop = nullptr;
    // Leaving here keeps the interfaces and lists null, which IsUsable() reports as FALSE.
    if (win::FAILED(win::SHGetDesktopFolder(&desktop)) || !desktop)
        return;
    m_pidlAbsolute = win::ILClone(absolute);
    if (!m_pidlAbsolute || win::ILIsEmpty(m_pidlAbsolute)) {
        m_pFolder = desktop; // the desktop is its own folder and has no parent
        m_pidlRelative = win::ILClone(m_pidlAbsolute);
        ReadPath();
        return;
    }
    // The relative list is a copy of the last ID alone, the form the parent folder's methods take.
    m_pidlRelative = win::ILClone(win::ILFindLastID(m_pidlAbsolute));
    if (win::FAILED(desktop->BindToObject(m_pidlAbsolute, &m_pFolder)))
        m_pFolder = nullptr;
    // Cutting the last ID gives the parent: a list of one ID leaves an empty list, which means the
    // desktop, while A, B leaves A, which has to be bound.
    win::LPITEMIDLIST parent = win::ILClone(m_pidlAbsolute);
    win::ILRemoveLastID(parent);
    if (win::ILIsEmpty(parent)) {
        m_pParent = desktop;
        // The desktop reference now belongs to m_pParent; clearing the local pointer keeps the
        // release below from dropping it.
        desktop = nullptr;
    } else if (win::FAILED(desktop->BindToObject(parent, &m_pParent))) {
        m_pParent = nullptr;
    }
    win::ILFree(parent);
    if (desktop)
        desktop->Release();
    ReadPath();
}

CShellFolder::CShellFolder(win::IShellFolder* parent, win::LPCITEMIDLIST relative, win::LPCITEMIDLIST absolute,
                           win::IShellFolder* folder, win::LPARAM value)
    : m_pidlRelative(win::ILClone(relative)), m_pidlAbsolute(win::ILClone(absolute)), m_pParent(parent),
      m_pFolder(folder), m_lValue(value) {
    // The destructor releases both interfaces whichever constructor ran, so this one must take its
    // own references.
    if (m_pParent)
        m_pParent->AddRef();
    if (m_pFolder)
        m_pFolder->AddRef();
    ReadPath();
}

CShellFolder::~CShellFolder() {
    win::ILFree(m_pidlRelative);
    win::ILFree(m_pidlAbsolute);
    if (m_pParent)
        m_pParent->Release();
    if (m_pFolder)
        m_pFolder->Release();
}

void CShellFolder::ReadPath() {
    m_strPath.clear();
    // Clearing again after a failure keeps the rule that a folder without a path has an empty
    // m_strPath, whatever the call left in it.
    if (m_pidlAbsolute && !win::SHGetPathFromIDList(m_pidlAbsolute, m_strPath))
        m_strPath.clear();
}

win::HRESULT CShellFolder::MakeUniqueName(win::BOOL folder, char* buffer, std::size_t size) {
    if (!m_pFolder)
        return win::E_FAIL;
    win::IEnumIDList* items = nullptr;
    const win::DWORD flags = win::SHCONTF_FOLDERS | win::SHCONTF_NONFOLDERS | win::SHCONTF_INCLUDEHIDDEN;
    win::HRESULT hr = m_pFolder->EnumObjects(nullptr, flags, &items);
    if (win::FAILED(hr) || !items)
        return win::FAILED(hr) ? hr : win::E_FAIL;
    // One walk collects the names; the candidates are then tried in turn,
    // which gives what walking again after each match would.
    std::set<std::string> names;
    items->Reset();
    win::LPITEMIDLIST item = nullptr;
    win::ULONG fetched = 0;
    // Each fetched ID list belongs to this loop and is freed once its name is read. Items whose
    // name cannot be read are passed over.
    while (items->Next(1, &item, &fetched) == win::S_OK && fetched == 1) {
        std::string name;
        if (GetItemDisplayName(m_pFolder, item, win::SHGDN_INFOLDER, name))
            names.insert(Lower(name));
        win::SHFree(item);
    }
    items->Release();
    const std::string base = folder ? "New Folder" : "New Item";
    std::string candidate = base;
    // With "new folder" and "new folder 1" in the set, the candidates run "New Folder", "New
    // Folder 1", "New Folder 2", and the last is taken. The set is finite, so the search ends.
    for (int n = 1; names.count(Lower(candidate)); ++n)
        candidate = base + " " + std::to_string(n);
    if (buffer && size > 0)
        std::snprintf(buffer, size, "%s", candidate.c_str());
    return hr;
}

win::LPITEMIDLIST CShellFolder::ChildAbsoluteList(win::LPCITEMIDLIST child) const {
    return m_pidlAbsolute && child ? win::ILCombine(m_pidlAbsolute, child) : nullptr;
}

std::string CShellFolder::ChildName(win::LPCITEMIDLIST child) const {
    // The file-system name, which an in-folder display name (a trashed
    // item's original name) need not be.
    std::string path = ChildPath(child);
    std::size_t slash = path.find_last_of('/');
    if (!path.empty() && slash != std::string::npos)
        return path.substr(slash + 1);
    std::string name;
    GetItemDisplayName(m_pFolder, child, win::SHGDN_INFOLDER, name);
    return name;
}

// Asks the namespace for the path first. If that fails, it joins this folder's path and the
// display name; without either of these the result is empty, which CopyItemsFrom takes as a reason
// to skip the item.
std::string CShellFolder::ChildPath(win::LPCITEMIDLIST child) const {
    std::string path;
    win::LPITEMIDLIST absolute = ChildAbsoluteList(child);
    if (absolute && win::SHGetPathFromIDList(absolute, path)) {
        win::ILFree(absolute);
        // A trailing slash would make ChildName cut out an empty name, so "/a/b/" becomes "/a/b";
        // the root "/" is kept.
        while (path.size() > 1 && path.back() == '/')
            path.pop_back();
        return path;
    }
    win::ILFree(absolute);
    std::string name;
    if (m_strPath.empty() || !GetItemDisplayName(m_pFolder, child, win::SHGDN_INFOLDER, name))
        return {};
    return WithSlash(m_strPath) + name;
}

bool CShellFolder::IsChildFolder(win::LPCITEMIDLIST child) const {
    if (!m_pFolder || !child)
        return false;
    // On entry the mask says which attributes are asked for, on return which of them are set. Both
    // bits are needed to tell a plain folder from an archive.
    win::ULONG attributes = win::SFGAO_FOLDER | win::SFGAO_STREAM;
    if (win::FAILED(m_pFolder->GetAttributesOf(1, &child, &attributes)))
        return false;
    // An archive that the namespace browses counts as a file.
    return (attributes & win::SFGAO_FOLDER) && !(attributes & win::SFGAO_STREAM);
}

win::HRESULT CShellFolder::CopyItemsFrom(CShellFolder* source, win::LPCITEMIDLIST* items, win::UINT count,
                                         win::BOOL move) {
    if (!source || !items || count == 0 || m_strPath.empty())
        return win::E_OUTOFMEMORY;
    struct Item {
        std::string from, to;
        bool folder = false;
        bool targetWasThere = false;
    };
    std::vector<Item> work;
    std::vector<std::string> from, to;
    for (win::UINT i = 0; i < count; ++i) {
        if (!items[i])
            continue;
        // Taking the last ID lets absolute and relative lists be handled alike.
        win::LPCITEMIDLIST last = win::ILFindLastID(items[i]);
        Item item;
        item.from = source->ChildPath(last);
        const std::string name = source->ChildName(last);
        if (item.from.empty() || name.empty())
            continue;
        item.to = WithSlash(m_strPath) + name;
        item.folder = source->IsChildFolder(last);
        // Must be read before the operation runs; afterwards a new target could not be told from
        // one that was overwritten or left alone.
        item.targetWasThere = PathExists(item.to);
        // Both lists grow together, because FOF_MULTIDESTFILES pairs the nth source with the nth
        // target.
        from.push_back(item.from);
        to.push_back(item.to);
        work.push_back(std::move(item));
    }
    if (work.empty())
        return win::E_OUTOFMEMORY;
    // The operation structure holds bare pointers into these two strings, so they must live until
    // the operation has returned.
    const std::string fromList = win::MakeFileNameList(from);
    const std::string toList = win::MakeFileNameList(to);
    win::SHFILEOPSTRUCT op;
    op.wFunc = move ? win::FO_MOVE : win::FO_COPY;
    op.pFrom = fromList.c_str();
    op.pTo = toList.c_str();
    op.fFlags = win::FOF_ALLOWUNDO | win::FOF_MULTIDESTFILES;
    const int rc = RunFileOperationWaiting(op);
    // Only what the operation really made or removed is announced.
    for (const Item& item : work) {
        // Starts from the source's kind; PathExists replaces it with the target's real kind if the
        // target is there.
        bool folder = item.folder;
        const bool there = PathExists(item.to, &folder);
        const bool moved = move && there && !PathExists(item.from);
        // Copying over an existing a.txt announces nothing, as the name was already there. Moving
        // over it does announce the target, since the source's disappearance proves the move.
        if (there && (!item.targetWasThere || moved))
            win::SHChangeNotify(folder ? win::SHCNE_MKDIR : win::SHCNE_CREATE, win::SHCNF_PATH, item.to.c_str(),
                                nullptr);
        if (moved)
            win::SHChangeNotify(item.folder ? win::SHCNE_RMDIR : win::SHCNE_DELETE, win::SHCNF_PATH,
                                item.from.c_str(), nullptr);
    }
    return ResultOf(rc, op);
}

win::HRESULT CShellFolder::DropFiles(win::HGLOBAL drop, win::BOOL move) {
    const std::vector<std::string> names = win::ReadDropFilesBlock(drop);
    if (names.empty() || m_strPath.empty())
        return win::E_OUTOFMEMORY;
    const std::string fromList = win::MakeFileNameList(names);
    // One target folder serves all the names, so FOF_MULTIDESTFILES is not set here.
    const std::string target = win::MakeFileNameList({m_strPath});
    win::SHFILEOPSTRUCT op;
    op.wFunc = move ? win::FO_MOVE : win::FO_COPY;
    op.pFrom = fromList.c_str();
    op.pTo = target.c_str();
    op.fFlags = win::FOF_ALLOWUNDO;
    return ResultOf(RunFileOperationWaiting(op), op);
}
