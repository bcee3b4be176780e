// The namespace's folders. The desktop holds Computer, Home, Network and the
// Recycle Bin, then the files of the desktop folder; Computer holds the
// volumes of the mount table, Network the network volumes, the Recycle Bin
// the trash entries. A path parses below the volume that holds it, so a
// folder tree shows it under its drive.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <QString>

#include "platform/base/folders.h"
#include "platform/base/mounttable.h"
#include "platform/base/shellfolder.h"
#include "platform/base/shellitemid.h"
#include "platform/base/trashfolder.h"

namespace win {

namespace {

// A HOME that is unset or not absolute counts as missing and gives "/", so callers get a path that
// starts with a slash.
std::string HomePath() {
    const char* home = std::getenv("HOME");
    return home && home[0] == '/' ? std::string(home) : std::string("/");
}

// Tries XDG_DESKTOP_DIR first and accepts it only when absolute. The environment is read again on
// each call, so the desktop items and their paths follow it instead of a stored copy.
std::string DesktopPath() {
    const char* desktop = std::getenv("XDG_DESKTOP_DIR");
    if (desktop && desktop[0] == '/')
        return desktop;
    std::string home = HomePath();
    // A home of "/" is handled apart because plain appending would give "//Desktop".
    return home == "/" ? "/Desktop" : home + "/Desktop";
}

bool IsFolderPath(const std::string& path) {
    struct stat st;
    // stat follows links, so a link to a directory counts as a folder. A path that can't be read
    // or doesn't exist gives false, the same as a plain file.
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Adds a slash only when the folder doesn't already end in one: "/" and "usr" give "/usr", "/usr"
// and "bin" give "/usr/bin". An empty folder returns the name unchanged.
std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty() || folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

// Guards the places that build a path from an item's text or a caller's name. A slash or ".."
// would let the joined path leave its folder, and an embedded NUL would cut the path short once it
// is passed as a C string.
bool IsOneComponent(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

// A file-system item for the name in the folder, from its stat (the link's
// target for a link); null when nothing is there.
LPITEMIDLIST MakeFileItem(const std::string& folder, const std::string& name, USHORT kind = 0,
                          std::vector<std::string> moreTexts = {}) {
    const std::string path = Join(folder, name);
    struct stat lst;
    if (::lstat(path.c_str(), &lst) != 0)
        return nullptr;
    // Starting from the lstat result means a plain file needs no second call. For a link, the
    // target's type, size and time replace it when the target can be reached, so a link to a
    // directory becomes a folder item.
    struct stat st = lst;
    bool link = S_ISLNK(lst.st_mode);
    if (link && ::stat(path.c_str(), &st) != 0)
        st = lst; // a dangling link shows as itself
    ShellItemFields f;
    const bool folderItem = S_ISDIR(st.st_mode);
    // A nonzero kind from the caller wins, which is how trash entries get their own kind. The
    // directory attribute set below is then the one sign left that such an item is a folder.
    f.kind = kind ? kind : (folderItem ? kItemFolder : kItemFile);
    f.size = folderItem ? 0 : ULONGLONG(st.st_size);
    f.modified = UnixTimeToFileTime(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    f.mode = st.st_mode;
    DWORD a = 0;
    if (folderItem)
        a |= FILE_ATTRIBUTE_DIRECTORY;
    if (!name.empty() && name[0] == '.')
        a |= FILE_ATTRIBUTE_HIDDEN;
    if (link)
        a |= FILE_ATTRIBUTE_REPARSE_POINT;
    // Only EACCES marks the item read-only. Other failures of the access call, such as ENOENT for
    // a dangling link, leave the flag off.
    if (::access(path.c_str(), W_OK) != 0 && errno == EACCES)
        a |= FILE_ATTRIBUTE_READONLY;
    // This has to follow the other flags, since it applies only when none was set: "notes.txt"
    // gets ARCHIVE, while ".notes" keeps HIDDEN alone.
    if (!folderItem && a == 0)
        a = FILE_ATTRIBUTE_ARCHIVE;
    f.attributes = a;
    // The name must be the first text. Binding, naming, renaming and comparing read texts[0] as
    // the file's name, and the extra texts follow from index 1.
    f.texts.push_back(name);
    for (std::string& t : moreTexts)
        f.texts.push_back(std::move(t));
    return MakeShellItem(f);
}

LPITEMIDLIST MakeVirtualItem(VirtualFolder which) {
    ShellItemFields f;
    f.kind = kItemVirtual;
    f.attributes = FILE_ATTRIBUTE_DIRECTORY;
    // The folder's number is stored as a text of one character, and VirtualOf reads it back. The
    // item holds no display name, which VirtualName supplies when asked.
    f.texts.push_back(std::string(1, char(which)));
    return MakeShellItem(f);
}

LPITEMIDLIST MakeVolumeItem(const MountEntry& m) {
    ShellItemFields f;
    f.kind = kItemVolume;
    f.attributes = FILE_ATTRIBUTE_DIRECTORY;
    // For a volume the mode field carries the drive kind, not permission bits. ComputerFolder
    // sorts by it and derives the removable and share attributes from it.
    f.mode = m.driveKind;
    f.texts = {m.mountPoint, m.device, m.type};
    return MakeShellItem(f);
}

const char* VirtualName(VirtualFolder which) {
    switch (which) {
    case VirtualFolder::Computer: return "Computer";
    case VirtualFolder::Home: return "Home";
    case VirtualFolder::Network: return "Network";
    case VirtualFolder::RecycleBin: return "Trash";
    }
    return "";
}

// Turns an item back into its virtual folder. It checks kind, length and the range 1 to 4 before
// the cast, so the switches over VirtualFolder get a value they handle. On false, which is left
// unset and must not be read.
bool VirtualOf(const ShellItemFields& f, VirtualFolder& which) {
    if (f.kind != kItemVirtual || f.texts.empty() || f.texts[0].size() != 1)
        return false;
    int n = static_cast<unsigned char>(f.texts[0][0]);
    if (n < 1 || n > 4)
        return false;
    which = VirtualFolder(n);
    return true;
}

std::string VolumeLabel(const std::string& mountPoint) {
    if (mountPoint == "/")
        return "File System";
    std::size_t slash = mountPoint.find_last_of('/');
    // "/media/usb" gives "usb". With no slash at all, npos + 1 wraps to 0 and the whole text is
    // returned.
    return mountPoint.substr(slash + 1);
}

// Returns short names inside the STRRET and longer ones as a UTF-16 block from SHAlloc. In the
// second case the caller owns pOleStr and must release it with SHFree, as SHGetPathFromIDList
// does.
HRESULT PutName(const std::string& text, STRRET* out) {
    if (!out)
        return E_INVALIDARG;
    // Strictly less, because the terminating NUL needs a byte too: a text exactly as long as cStr
    // goes to the heap block.
    if (text.size() < sizeof out->cStr) {
        out->uType = STRRET_CSTR;
        std::memcpy(out->cStr, text.c_str(), text.size() + 1);
        return S_OK;
    }
    QString wide = QString::fromStdString(text);
    auto* block = static_cast<char16_t*>(SHAlloc((std::size_t(wide.size()) + 1) * sizeof(char16_t)));
    if (!block)
        return E_OUTOFMEMORY;
    std::memcpy(block, wide.utf16(), std::size_t(wide.size()) * sizeof(char16_t));
    block[wide.size()] = 0;
    out->uType = STRRET_WSTR;
    out->pOleStr = block;
    return S_OK;
}

// Compares without regard to case, then by bytes when that ties. "Readme" and "readme" therefore
// still have a fixed order ("R" is the smaller byte), and the result is 0 only for identical
// names.
int NameOrder(const std::string& a, const std::string& b) {
    int c = QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive);
    if (c == 0)
        c = a.compare(b);
    return c;
}

// The lower-cased part after the last dot: "a.tar.GZ" gives "gz". A name whose only dot comes
// first, such as ".profile", has no extension, and neither has a name without a dot.
std::string ExtensionOf(const std::string& name) {
    std::size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return {};
    return QString::fromStdString(name.substr(dot + 1)).toLower().toStdString();
}

// Gives -1, 0 or 1 using only operator<. Subtracting would wrap for the unsigned sizes and times
// compared with it.
template <typename T>
int Order(const T& a, const T& b) {
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Hands out a list of items gathered beforehand, so later changes on disk don't show in a running
// enumeration. It owns the items and frees them when its last reference goes.
class IdEnumerator final : public IEnumIDList {
public:
    explicit IdEnumerator(std::vector<LPITEMIDLIST> items) : m_items(std::move(items)) {}
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        // The count is kept in a local because the object, and m_refs with it, is gone after the
        // delete.
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }
    // Gives out clones, which the caller must free, while the originals stay for a later Reset.
    // With 3 items left, a request for 10 stores 3, sets fetched to 3 and returns S_FALSE.
    HRESULT Next(ULONG count, LPITEMIDLIST* items, ULONG* fetched) override {
        if (!items)
            return E_INVALIDARG;
        ULONG given = 0;
        while (given < count && m_next < m_items.size())
            items[given++] = ILClone(m_items[m_next++]);
        if (fetched)
            *fetched = given;
        return given == count ? S_OK : S_FALSE;
    }
    HRESULT Skip(ULONG count) override {
        // Clamped to the end, so Next can rely on m_next never passing the size: at 3 of 5 items,
        // skipping 10 stops at 5.
        m_next = std::min(m_items.size(), m_next + count);
        return m_next < m_items.size() ? S_OK : S_FALSE;
    }
    HRESULT Reset() override {
        m_next = 0;
        return S_OK;
    }

private:
    ~IdEnumerator() override {
        for (LPITEMIDLIST item : m_items)
            ILFree(item);
    }
    // Starts at one, the reference that belongs to whoever created the enumerator.
    std::atomic<ULONG> m_refs{1};
    std::vector<LPITEMIDLIST> m_items;
    std::size_t m_next = 0;
};

// Shared by every folder: reference count, binding and comparing through
// child folders for lists of more than one level.
class Folder : public IShellFolder {
public:
    ULONG AddRef() override { return ++m_refs; }
    ULONG Release() override {
        ULONG left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    // Walks the list one level at a time. For Computer, volume, usr, the desktop binds Computer,
    // which binds the volume, which binds usr. The caller receives the last folder with one
    // reference, and on failure out stays null.
    HRESULT BindToObject(LPCITEMIDLIST list, IShellFolder** out) override {
        if (!out)
            return E_INVALIDARG;
        *out = nullptr;
        if (ILIsEmpty(list))
            return E_INVALIDARG;
        ShellItemFields f;
        if (!ReadShellItem(list, f))
            return E_INVALIDARG;
        Folder* child = BindChild(f);
        if (!child)
            return E_FAIL;
        LPCITEMIDLIST rest = ILGetNext(list);
        // The last level hands its new reference straight to the caller, so there is no Release on
        // this path.
        if (ILIsEmpty(rest)) {
            *out = child;
            return S_OK;
        }
        HRESULT hr = child->BindToObject(rest, out);
        // The folder in between was needed only to bind the rest. The folder returned in out keeps
        // no pointer to it.
        child->Release();
        return hr;
    }

    HRESULT CompareIDs(LPARAM column, LPCITEMIDLIST a, LPCITEMIDLIST b) override {
        // An empty list sorts before one with items, and two empty lists are equal: for empty a
        // and filled b, Order(false, true) gives -1.
        if (ILIsEmpty(a) || ILIsEmpty(b))
            return MakeCompareResult(Order(!ILIsEmpty(a), !ILIsEmpty(b)));
        ShellItemFields fa, fb;
        if (!ReadShellItem(a, fa) || !ReadShellItem(b, fb))
            return E_INVALIDARG;
        // Only the low 16 bits name the column here. The recursion below passes the full value on,
        // so each level masks it for itself.
        int order = CompareItems(int(column & 0xFFFF), fa, fb);
        if (order != 0)
            return MakeCompareResult(order);
        LPCITEMIDLIST ra = ILGetNext(a), rb = ILGetNext(b);
        // The first items are equal, so if either list ends here the shorter one comes first. A
        // folder thus sorts ahead of what it contains.
        if (ILIsEmpty(ra) || ILIsEmpty(rb))
            return MakeCompareResult(Order(!ILIsEmpty(ra), !ILIsEmpty(rb)));
        // Both lists share this first item as far as CompareItems can tell, so one child folder,
        // bound from a, can judge the rest of both. If it can't be bound, for instance because the
        // directory is gone, the comparison fails with E_FAIL.
        Folder* child = BindChild(fa);
        if (!child)
            return E_FAIL;
        HRESULT hr = child->CompareIDs(column, ra, rb);
        child->Release();
        return hr;
    }

    // The attributes value is both input and output: it comes in as the mask asked for and leaves
    // with the bits that all items share. With a count of 0 the mask comes back unchanged. Each
    // item is read as a direct child of this folder.
    HRESULT GetAttributesOf(UINT count, LPCITEMIDLIST* items, ULONG* attributes) override {
        if (!attributes || (count && !items))
            return E_INVALIDARG;
        ULONG asked = *attributes;
        ULONG common = asked;
        for (UINT i = 0; i < count; ++i) {
            ShellItemFields f;
            if (!ReadShellItem(items[i], f))
                return E_INVALIDARG;
            // AttributesOf gets the full mask for each item, not the narrowed one. Costly bits
            // such as HASSUBFOLDER are worked out only if the caller asked for them.
            common &= AttributesOf(f, asked);
        }
        *attributes = common;
        return S_OK;
    }

    HRESULT GetDisplayNameOf(LPCITEMIDLIST item, DWORD flags, STRRET* name) override {
        if (!name)
            return E_INVALIDARG;
        // An empty list means this folder itself, so the answer comes from OwnName.
        // SHGetPathFromIDList relies on this to get the desktop directory from an empty list.
        if (ILIsEmpty(item))
            return PutName(OwnName(flags), name);
        if (!ILIsEmpty(ILGetNext(item))) {
            // A deeper item: its own folder names it.
            LPITEMIDLIST parentPart = ILClone(item);
            ILRemoveLastID(parentPart);
            IShellFolder* parent = nullptr;
            HRESULT hr = BindToObject(parentPart, &parent);
            ILFree(parentPart);
            if (FAILED(hr))
                return hr;
            // ILFindLastID points into the caller's list, so nothing is copied here and item must
            // stay alive during the call.
            hr = parent->GetDisplayNameOf(ILFindLastID(item), flags, name);
            parent->Release();
            return hr;
        }
        ShellItemFields f;
        if (!ReadShellItem(item, f))
            return E_INVALIDARG;
        std::string text;
        if (!NameOf(f, flags, text))
            return E_FAIL;
        return PutName(text, name);
    }

    // Renames on disk and, if out is given, returns a fresh item for the new name that the caller
    // must free. The old item still holds the old name afterwards. Virtual folders, volumes and
    // trash entries are refused by their kind.
    HRESULT SetNameOf(HWND, LPCITEMIDLIST item, const char* name, DWORD, LPITEMIDLIST* out) override {
        if (out)
            *out = nullptr;
        ShellItemFields f;
        if (!name || !ReadShellItem(item, f) || (f.kind != kItemFile && f.kind != kItemFolder))
            return E_INVALIDARG;
        const std::string folder = FileSystemPath();
        // A folder that keeps the default empty FileSystemPath refuses renames here. The new name
        // must be one component, so a rename can't move the file to another folder.
        if (folder.empty() || !IsOneComponent(name))
            return E_INVALIDARG;
        const std::string from = Join(folder, f.texts[0]);
        const std::string to = Join(folder, name);
        struct stat st;
        // lstat rather than stat, so a dangling link with the new name also counts as taken.
        // Without this test rename would silently replace an existing file.
        if (::lstat(to.c_str(), &st) == 0)
            return HRESULT(0x800700B7u); // already exists: never replaced
        if (::rename(from.c_str(), to.c_str()) != 0)
            return E_FAIL;
        if (out)
            *out = MakeFileItem(folder, name);
        return S_OK;
    }

    // The folder's own path when it is a file-system folder.
    virtual std::string FileSystemPath() const { return {}; }

protected:
    // The hooks a concrete folder fills in, all working on one item of its own level. BindChild
    // returns a folder with one reference for the caller to release, or null when the item can't
    // be opened.
    virtual Folder* BindChild(const ShellItemFields& item) = 0;
    virtual int CompareItems(int column, const ShellItemFields& a, const ShellItemFields& b) = 0;
    // Must return only bits contained in asked, because the result is masked into the caller's
    // value and the parsers store it directly.
    virtual ULONG AttributesOf(const ShellItemFields& item, ULONG asked) = 0;
    virtual bool NameOf(const ShellItemFields& item, DWORD flags, std::string& text) = 0;
    virtual std::string OwnName(DWORD flags) const = 0;

    // Takes ownership of the items whether it succeeds or not. With a null out they are freed
    // here, so callers must not touch them after the call.
    static HRESULT Enumerate(std::vector<LPITEMIDLIST> items, IEnumIDList** out) {
        if (!out) {
            for (LPITEMIDLIST item : items)
                ILFree(item);
            return E_INVALIDARG;
        }
        *out = new IdEnumerator(std::move(items));
        return S_OK;
    }

private:
    // A new folder already counts one reference for its creator. The Make functions and BindChild
    // pass that one on without calling AddRef.
    std::atomic<ULONG> m_refs{1};
};

// Declared ahead so that a folder can create children of a class defined further down. Each
// returns a new folder holding one reference.
Folder* MakeFileSystemFolder(const std::string& path);
Folder* MakeComputerFolder(bool networkOnly);
Folder* MakeRecycleBinFolder();

// Attributes and names of file-system items, shared by the file-system
// folders and the desktop's own files.
ULONG FileItemAttributes(const std::string& folder, const ShellItemFields& f, ULONG asked) {
    // These bits hold for files and folders alike. The rest is added from the attributes stored in
    // the item, so apart from the subfolder test no disk access is needed.
    ULONG a = SFGAO_CANCOPY | SFGAO_CANMOVE | SFGAO_CANLINK | SFGAO_CANRENAME | SFGAO_CANDELETE |
              SFGAO_HASPROPSHEET | SFGAO_FILESYSTEM;
    const bool isFolder = (f.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (isFolder)
        a |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_DROPTARGET;
    else
        a |= SFGAO_STREAM;
    if (f.attributes & FILE_ATTRIBUTE_REPARSE_POINT)
        a |= SFGAO_LINK;
    if (f.attributes & FILE_ATTRIBUTE_HIDDEN)
        a |= SFGAO_HIDDEN;
    if (f.attributes & FILE_ATTRIBUTE_READONLY)
        a |= SFGAO_READONLY;
    if (isFolder && (asked & SFGAO_HASSUBFOLDER)) {
        // Costs a read of the folder, so only when asked.
        const std::string path = Join(folder, f.texts[0]);
        if (DIR* dir = ::opendir(path.c_str())) {
            while (dirent* e = ::readdir(dir)) {
                if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0)
                    continue;
                // Most file systems report the type directly. Links and unknown types need a stat,
                // which also makes a link to a directory count as a subfolder.
                if (e->d_type == DT_DIR || ((e->d_type == DT_UNKNOWN || e->d_type == DT_LNK) &&
                                            IsFolderPath(Join(path, e->d_name)))) {
                    a |= SFGAO_HASSUBFOLDER;
                    // One subfolder settles the answer, so a large folder is read to its end only
                    // when it has none.
                    break;
                }
            }
            ::closedir(dir);
        }
    }
    return a & asked;
}

bool FileItemName(const std::string& folder, const ShellItemFields& f, DWORD flags, std::string& text) {
    if (f.texts.empty())
        return false;
    // The full path is given only for FORPARSING without INFOLDER. With both flags the result is
    // the bare name, which ParseDisplayName of the same folder can take back.
    if ((flags & SHGDN_FORPARSING) && !(flags & SHGDN_INFOLDER))
        text = Join(folder, f.texts[0]);
    else
        text = f.texts[0];
    return true;
}

// The attribute letters the file lists show ("RHSA"), which column 4 sorts by.
std::string AttributeLetters(DWORD attributes) {
    // The letters are added in a fixed order, so equal flags give equal texts: a hidden read-only
    // file is "RH". An item with none of the four flags gives an empty text and sorts first.
    std::string letters;
    if (attributes & FILE_ATTRIBUTE_READONLY)
        letters += 'R';
    if (attributes & FILE_ATTRIBUTE_HIDDEN)
        letters += 'H';
    if (attributes & FILE_ATTRIBUTE_SYSTEM)
        letters += 'S';
    if (attributes & FILE_ATTRIBUTE_ARCHIVE)
        letters += 'A';
    return letters;
}

int CompareFileItems(int column, const ShellItemFields& a, const ShellItemFields& b) {
    const bool fa = (a.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    const bool fb = (b.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    // Folders come before files whatever the column, so the column only orders items within each
    // group.
    if (fa != fb)
        return fa ? -1 : 1;
    const std::string& na = a.texts.empty() ? std::string() : a.texts[0];
    const std::string& nb = b.texts.empty() ? std::string() : b.texts[0];
    int order = 0;
    switch (column) {
    case 1: order = Order(a.size, b.size); break;
    case 2: order = ExtensionOf(na).compare(ExtensionOf(nb)); break;
    case 3:
        // The two halves are joined into 64 bits before comparing. High 1 with low 0 is 4294967296
        // and so later than high 0 with low 4294967295.
        order = Order(std::uint64_t(a.modified.dwHighDateTime) << 32 | a.modified.dwLowDateTime,
                      std::uint64_t(b.modified.dwHighDateTime) << 32 | b.modified.dwLowDateTime);
        break;
    case 4: order = AttributeLetters(a.attributes).compare(AttributeLetters(b.attributes)); break;
    default: break;
    }
    // Equal values in the column fall back to the name, so files of the same size or extension
    // keep a definite order.
    return order != 0 ? order : NameOrder(na, nb);
}

class FileSystemFolder final : public Folder {
public:
    explicit FileSystemFolder(std::string path) : m_path(std::move(path)) {}

    std::string FileSystemPath() const override { return m_path; }

    // Builds the list component by component, checking each one on disk. "docs/a.txt" makes an
    // item for docs, then one for a.txt looked up in docs. The caller owns the resulting list, and
    // on failure list stays null.
    HRESULT ParseDisplayName(HWND, const char* name, ULONG* eaten, LPITEMIDLIST* list, ULONG* attributes) override {
        if (!list || !name)
            return E_INVALIDARG;
        *list = nullptr;
        // A relative name, one or more components.
        std::string rest = name;
        LPITEMIDLIST result = ILCombine(nullptr, nullptr);
        std::string folder = m_path;
        ShellItemFields last;
        while (!rest.empty()) {
            std::size_t slash = rest.find('/');
            std::string part = rest.substr(0, slash);
            rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
            // Leading, doubled and trailing slashes yield empty parts and are skipped. A name made
            // of slashes alone leaves the result empty and is refused after the loop.
            if (part.empty())
                continue;
            // "." and ".." are not resolved: such a component ends the parse with
            // E_FILE_NOT_FOUND, just like a name that isn't there.
            LPITEMIDLIST item = IsOneComponent(part) ? MakeFileItem(folder, part) : nullptr;
            if (!item) {
                ILFree(result);
                return E_FILE_NOT_FOUND;
            }
            // After the loop this holds the fields of the final component, which the attribute
            // query below needs.
            ReadShellItem(item, last);
            // ILCombine makes a new list, so both inputs have to be freed in every round.
            LPITEMIDLIST longer = ILCombine(result, item);
            ILFree(result);
            ILFree(item);
            result = longer;
            folder = Join(folder, part);
        }
        if (ILIsEmpty(result)) {
            ILFree(result);
            return E_INVALIDARG;
        }
        if (eaten)
            *eaten = ULONG(std::strlen(name));
        if (attributes) {
            // The last item's attributes, asked of its own folder.
            std::string parentFolder = folder.substr(0, folder.find_last_of('/'));
            if (parentFolder.empty())
                parentFolder = "/";
            *attributes = FileItemAttributes(parentFolder, last, *attributes);
        }
        *list = result;
        return S_OK;
    }

    HRESULT EnumObjects(HWND, DWORD flags, IEnumIDList** out) override {
        std::vector<LPITEMIDLIST> items;
        DIR* dir = ::opendir(m_path.c_str());
        // An unreadable or missing directory is an error, not an empty enumeration, and out is
        // cleared before returning.
        if (!dir)
            return out ? (*out = nullptr, E_FAIL) : E_INVALIDARG;
        while (dirent* e = ::readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            if (name[0] == '.' && !(flags & SHCONTF_INCLUDEHIDDEN))
                continue;
            LPITEMIDLIST item = MakeFileItem(m_path, name);
            // An entry that vanished between readdir and lstat is left out, and the others are
            // still listed.
            if (!item)
                continue;
            // The kind comes from the link's target, so a link to a directory is listed with the
            // folders.
            bool folder = ShellItemKind(item) == kItemFolder;
            if ((folder && !(flags & SHCONTF_FOLDERS)) || (!folder && !(flags & SHCONTF_NONFOLDERS))) {
                ILFree(item);
                continue;
            }
            items.push_back(item);
        }
        ::closedir(dir);
        return Enumerate(std::move(items), out);
    }

protected:
    Folder* BindChild(const ShellItemFields& item) override {
        if ((item.kind != kItemFolder && item.kind != kItemFile) || item.texts.empty() ||
            !IsOneComponent(item.texts[0]))
            return nullptr;
        const std::string path = Join(m_path, item.texts[0]);
        // The item only records what was there when it was made, so the path is tested again. A
        // directory that has since gone, or become a file, gives null and the bind fails.
        return IsFolderPath(path) ? MakeFileSystemFolder(path) : nullptr;
    }
    int CompareItems(int column, const ShellItemFields& a, const ShellItemFields& b) override {
        return CompareFileItems(column, a, b);
    }
    ULONG AttributesOf(const ShellItemFields& item, ULONG asked) override {
        return FileItemAttributes(m_path, item, asked);
    }
    bool NameOf(const ShellItemFields& item, DWORD flags, std::string& text) override {
        return FileItemName(m_path, item, flags, text);
    }
    std::string OwnName(DWORD flags) const override {
        if (flags & SHGDN_FORPARSING)
            return m_path;
        // The root has no last component, so without this case its display name would be empty.
        if (m_path == "/")
            return "/";
        return m_path.substr(m_path.find_last_of('/') + 1);
    }

private:
    std::string m_path;
};

// Parses an absolute path below the volume that holds it: the volume item,
// then one file item per component.
HRESULT ParsePathBelowVolume(const std::string& path, bool networkOnly, LPITEMIDLIST* list, ULONG* attributes) {
    std::vector<MountEntry> mounts = ReadMountTable();
    // Dropping the local mounts first means the Network folder can only find a path below a remote
    // volume.
    if (networkOnly)
        std::erase_if(mounts, [](const MountEntry& m) { return m.driveKind != DRIVE_REMOTE; });
    std::string clean;
    // Doubled and trailing separators name the same folder.
    for (char c : path)
        if (c != '/' || clean.empty() || clean.back() != '/')
            clean += c;
    if (clean.size() > 1 && clean.back() == '/')
        clean.pop_back();
    MountEntry volume = FindVolumeOf(mounts, clean);
    // FindVolumeOf returns an entry in any case, so the kind is checked again before a local path
    // could be shown under Network.
    if (networkOnly && volume.driveKind != DRIVE_REMOTE)
        return E_FILE_NOT_FOUND;
    LPITEMIDLIST head = MakeVolumeItem(volume);
    if (!head)
        return E_OUTOFMEMORY;
    // Cuts the mount point off the front. For "/mnt/usb/a" on "/mnt/usb" this leaves "/a", and the
    // loop below makes it "a". For "/usr" on "/" it leaves "usr". When the path is the mount
    // point, nothing is left.
    std::string rest = clean.size() > volume.mountPoint.size() ? clean.substr(volume.mountPoint.size()) : "";
    while (!rest.empty() && rest[0] == '/')
        rest.erase(0, 1);
    if (rest.empty()) {
        if (!IsFolderPath(volume.mountPoint)) {
            ILFree(head);
            return E_FILE_NOT_FOUND;
        }
        *list = ILCombine(head, nullptr);
        ILFree(head);
        // The path names the volume itself, so the attributes are set here, with no file item to
        // ask.
        if (attributes)
            *attributes &= SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER |
                           SFGAO_DROPTARGET | SFGAO_HASPROPSHEET;
        return S_OK;
    }
    FileSystemFolder root(volume.mountPoint);
    root.AddRef(); // on the stack: never let Release delete it
    LPITEMIDLIST tail = nullptr;
    // The volume's own folder parses the remainder and also fills in attributes, which then
    // describe the last file item and not the volume.
    HRESULT hr = root.ParseDisplayName(nullptr, rest.c_str(), nullptr, &tail, attributes);
    if (FAILED(hr)) {
        ILFree(head);
        return hr;
    }
    *list = ILCombine(head, tail);
    ILFree(head);
    ILFree(tail);
    return S_OK;
}

// Serves both Computer and Network. They differ in which mounts are listed and parsed and in their
// own names, while the volume items have the same form.
class ComputerFolder final : public Folder {
public:
    explicit ComputerFolder(bool networkOnly) : m_networkOnly(networkOnly) {}

    HRESULT ParseDisplayName(HWND, const char* name, ULONG* eaten, LPITEMIDLIST* list, ULONG* attributes) override {
        if (!list || !name)
            return E_INVALIDARG;
        *list = nullptr;
        if (name[0] != '/')
            return E_INVALIDARG;
        HRESULT hr = ParsePathBelowVolume(name, m_networkOnly, list, attributes);
        if (SUCCEEDED(hr) && eaten)
            *eaten = ULONG(std::strlen(name));
        return hr;
    }

    HRESULT EnumObjects(HWND, DWORD flags, IEnumIDList** out) override {
        std::vector<LPITEMIDLIST> items;
        // Volumes count as folders. A caller that asks only for non-folders gets a valid, empty
        // enumeration.
        if (flags & SHCONTF_FOLDERS)
            for (const MountEntry& m : ReadMountTable())
                if (!m_networkOnly || m.driveKind == DRIVE_REMOTE)
                    if (LPITEMIDLIST item = MakeVolumeItem(m))
                        items.push_back(item);
        return Enumerate(std::move(items), out);
    }

protected:
    Folder* BindChild(const ShellItemFields& item) override {
        if (item.kind != kItemVolume || item.texts.empty() || item.texts[0].empty() || item.texts[0][0] != '/')
            return nullptr;
        // The path isn't tested here, so binding succeeds even if the volume was unmounted
        // meanwhile. Listing that folder then reports the failure.
        return MakeFileSystemFolder(item.texts[0]);
    }
    int CompareItems(int column, const ShellItemFields& a, const ShellItemFields& b) override {
        if (a.kind != kItemVolume || b.kind != kItemVolume)
            return CompareFileItems(column, a, b);
        // Column 2 groups volumes by drive kind, and volumes of one kind fall through to the order
        // below.
        if (column == 2) {
            int order = Order(a.mode, b.mode);
            if (order)
                return order;
        }
        // The root first, then by mount point.
        const bool ra = a.texts[0] == "/", rb = b.texts[0] == "/";
        if (ra != rb)
            return ra ? -1 : 1;
        return NameOrder(a.texts[0], b.texts[0]);
    }
    ULONG AttributesOf(const ShellItemFields& item, ULONG asked) override {
        if (item.kind != kItemVolume)
            return 0;
        ULONG a = SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER | SFGAO_DROPTARGET |
                  SFGAO_HASPROPSHEET | SFGAO_CANLINK;
        if (item.mode == DRIVE_REMOVABLE || item.mode == DRIVE_CDROM)
            a |= SFGAO_REMOVABLE;
        if (item.mode == DRIVE_REMOTE)
            a |= SFGAO_SHARE;
        return a & asked;
    }
    bool NameOf(const ShellItemFields& item, DWORD flags, std::string& text) override {
        if (item.kind != kItemVolume || item.texts.empty())
            return false;
        // The parsing name is the mount point, with or without INFOLDER. For display, "/media/usb"
        // becomes "usb (/media/usb)", which tells apart two volumes whose last component is the
        // same.
        if (flags & SHGDN_FORPARSING)
            text = item.texts[0];
        else if (item.texts[0] == "/")
            text = VolumeLabel("/");
        else
            text = VolumeLabel(item.texts[0]) + " (" + item.texts[0] + ")";
        return true;
    }
    std::string OwnName(DWORD flags) const override {
        if (flags & SHGDN_FORPARSING)
            return m_networkOnly ? kNetworkParsingName : kComputerParsingName;
        return m_networkOnly ? VirtualName(VirtualFolder::Network) : VirtualName(VirtualFolder::Computer);
    }

private:
    bool m_networkOnly;
};

class RecycleBinFolder final : public Folder {
public:
    RecycleBinFolder() : m_trash(UserTrashFolder()) {}

    HRESULT ParseDisplayName(HWND, const char* name, ULONG* eaten, LPITEMIDLIST* list, ULONG* attributes) override {
        if (!list || !name)
            return E_INVALIDARG;
        *list = nullptr;
        // The entry's key, or its path in the trash's files folder.
        std::string key = name;
        const std::string files = m_trash + "/files/";
        // A full path below the trash's files folder is reduced to the key. The check that follows
        // then refuses anything deeper, such as a file inside a trashed folder.
        if (key.rfind(files, 0) == 0)
            key = key.substr(files.size());
        if (!IsOneComponent(key))
            return E_INVALIDARG;
        for (const TrashEntry& e : ReadTrashEntries(m_trash)) {
            if (e.key != key)
                continue;
            LPITEMIDLIST item = MakeEntryItem(e);
            if (!item)
                return E_OUTOFMEMORY;
            *list = ILCombine(item, nullptr);
            if (attributes) {
                ShellItemFields f;
                ReadShellItem(item, f);
                *attributes = AttributesOf(f, *attributes);
            }
            ILFree(item);
            if (eaten)
                *eaten = ULONG(std::strlen(name));
            return S_OK;
        }
        return E_FILE_NOT_FOUND;
    }

    HRESULT EnumObjects(HWND, DWORD flags, IEnumIDList** out) override {
        std::vector<LPITEMIDLIST> items;
        for (const TrashEntry& e : ReadTrashEntries(m_trash)) {
            LPITEMIDLIST item = MakeEntryItem(e);
            // An entry whose file is no longer in the files folder has no item and isn't listed.
            if (!item)
                continue;
            ShellItemFields f;
            ReadShellItem(item, f);
            // Trash items all have the kind kItemTrash, so the folder test has to look at the
            // attribute here and not at the kind.
            bool folder = (f.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
            if ((folder && !(flags & SHCONTF_FOLDERS)) || (!folder && !(flags & SHCONTF_NONFOLDERS))) {
                ILFree(item);
                continue;
            }
            items.push_back(item);
        }
        return Enumerate(std::move(items), out);
    }

protected:
    // texts: key, original path, deletion date.
    LPITEMIDLIST MakeEntryItem(const TrashEntry& e) {
        // The stat data come from the file as stored under its key. Naming and sorting use the
        // texts at 1 and 2, so their order must stay as it is.
        return MakeFileItem(m_trash + "/files", e.key, kItemTrash, {e.originalPath, e.deletionDate});
    }
    Folder* BindChild(const ShellItemFields& item) override {
        if (item.kind != kItemTrash || item.texts.empty() || !IsOneComponent(item.texts[0]))
            return nullptr;
        const std::string path = m_trash + "/files/" + item.texts[0];
        return IsFolderPath(path) ? MakeFileSystemFolder(path) : nullptr;
    }
    int CompareItems(int column, const ShellItemFields& a, const ShellItemFields& b) override {
        // Items without all three texts are compared as plain files, since the columns below read
        // texts[1] and texts[2] directly.
        if (a.kind != kItemTrash || b.kind != kItemTrash || a.texts.size() < 3 || b.texts.size() < 3)
            return CompareFileItems(column, a, b);
        const bool fa = (a.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        const bool fb = (b.attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        if (fa != fb)
            return fa ? -1 : 1;
        int order = 0;
        // The columns differ from those of a file folder: 1 is the original path, 2 the deletion
        // date compared as text, and 3 the size. Ties go to the shown name.
        switch (column) {
        case 1: order = NameOrder(a.texts[1], b.texts[1]); break;
        case 2: order = a.texts[2].compare(b.texts[2]); break;
        case 3: order = Order(a.size, b.size); break;
        default: break;
        }
        return order != 0 ? order : NameOrder(Shown(a), Shown(b));
    }
    ULONG AttributesOf(const ShellItemFields& item, ULONG asked) override {
        // Copying, linking and renaming are left out on purpose of the mask, in line with
        // SetNameOf, which refuses items of the trash kind.
        ULONG a = SFGAO_CANMOVE | SFGAO_CANDELETE | SFGAO_HASPROPSHEET | SFGAO_FILESYSTEM;
        if (item.attributes & FILE_ATTRIBUTE_DIRECTORY)
            a |= SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
        else
            a |= SFGAO_STREAM;
        return a & asked;
    }
    bool NameOf(const ShellItemFields& item, DWORD flags, std::string& text) override {
        if (item.kind != kItemTrash || item.texts.size() < 3)
            return false;
        // Parsing uses the key, which identifies the entry, while display uses the original name.
        // Two trashed files may show the same name but still parse apart.
        if (flags & SHGDN_FORPARSING)
            text = (flags & SHGDN_INFOLDER) ? item.texts[0] : m_trash + "/files/" + item.texts[0];
        else
            text = Shown(item);
        return true;
    }
    std::string OwnName(DWORD flags) const override {
        return (flags & SHGDN_FORPARSING) ? kRecycleBinParsingName : VirtualName(VirtualFolder::RecycleBin);
    }

private:
    // The name it had before it was trashed.
    static std::string Shown(const ShellItemFields& item) {
        const std::string& original = item.texts[1];
        std::size_t slash = original.find_last_of('/');
        return slash == std::string::npos ? original : original.substr(slash + 1);
    }
    std::string m_trash;
};

class DesktopFolder final : public Folder {
public:
    // Tries the forms of a name in turn: empty for the desktop itself, an absolute path, a parsing
    // name with an optional rest, a virtual folder's display name, and last a file of the desktop
    // folder.
    HRESULT ParseDisplayName(HWND, const char* name, ULONG* eaten, LPITEMIDLIST* list, ULONG* attributes) override {
        if (!list || !name)
            return E_INVALIDARG;
        *list = nullptr;
        const std::string text = name;
        HRESULT hr = E_INVALIDARG;
        if (text.empty()) {
            *list = ILCombine(nullptr, nullptr);
            hr = S_OK;
        } else if (text[0] == '/') {
            LPITEMIDLIST below = nullptr;
            hr = ParsePathBelowVolume(text, false, &below, attributes);
            if (SUCCEEDED(hr)) {
                // Puts Computer in front, since lists handed out here start at the desktop.
                // "/usr/bin" on the root volume becomes Computer, volume "/", usr, bin.
                hr = Prefix(VirtualFolder::Computer, below, list);
                ILFree(below);
            }
        } else {
            struct Scheme {
                const char* prefix;
                VirtualFolder which;
            };
            for (Scheme s : {Scheme{kComputerParsingName, VirtualFolder::Computer},
                             Scheme{kNetworkParsingName, VirtualFolder::Network},
                             Scheme{kRecycleBinParsingName, VirtualFolder::RecycleBin}}) {
                // rfind from position 0 can match only at the start, so this is a prefix test.
                // Whatever follows the prefix is parsed by that virtual folder.
                if (text.rfind(s.prefix, 0) != 0)
                    continue;
                std::string rest = text.substr(std::strlen(s.prefix));
                LPITEMIDLIST below = nullptr;
                hr = S_OK;
                if (!rest.empty()) {
                    Folder* folder = BindVirtual(s.which);
                    hr = folder->ParseDisplayName(nullptr, rest.c_str(), nullptr, &below, attributes);
                    folder->Release();
                } else if (attributes) {
                    // No list exists yet, so just the kind and text that VirtualOf checks are
                    // filled in by hand.
                    ShellItemFields f;
                    f.kind = kItemVirtual;
                    f.texts = {std::string(1, char(s.which))};
                    *attributes = AttributesOf(f, *attributes);
                }
                if (SUCCEEDED(hr))
                    hr = Prefix(s.which, below, list);
                ILFree(below);
                break;
            }
            // E_INVALIDARG means the text isn't recognised so far. Another error, such as
            // E_FILE_NOT_FOUND from a virtual folder, is final and doesn't lead to a search on the
            // desktop.
            if (hr == E_INVALIDARG) {
                // A name on the desktop: a virtual folder's or a file's.
                for (VirtualFolder v : {VirtualFolder::Computer, VirtualFolder::Home, VirtualFolder::Network,
                                        VirtualFolder::RecycleBin})
                    if (text == VirtualName(v)) {
                        hr = Prefix(v, nullptr, list);
                        break;
                    }
                if (FAILED(hr)) {
                    FileSystemFolder desktop(DesktopPath());
                    desktop.AddRef();
                    hr = desktop.ParseDisplayName(nullptr, name, nullptr, list, attributes);
                }
            }
        }
        if (SUCCEEDED(hr) && eaten)
            *eaten = ULONG(text.size());
        return hr;
    }

    HRESULT EnumObjects(HWND owner, DWORD flags, IEnumIDList** out) override {
        std::vector<LPITEMIDLIST> items;
        if (flags & SHCONTF_FOLDERS)
            for (VirtualFolder v : {VirtualFolder::Computer, VirtualFolder::Home, VirtualFolder::Network,
                                    VirtualFolder::RecycleBin})
                if (LPITEMIDLIST item = MakeVirtualItem(v))
                    items.push_back(item);
        FileSystemFolder desktop(DesktopPath());
        desktop.AddRef();
        IEnumIDList* files = nullptr;
        // If the desktop folder can't be read, its files are left out and the virtual folders are
        // still listed.
        if (SUCCEEDED(desktop.EnumObjects(owner, flags, &files))) {
            LPITEMIDLIST item = nullptr;
            ULONG got = 0;
            // Next hands out clones, so these items outlive the Release below, and their ownership
            // passes to the new enumerator.
            while (files->Next(1, &item, &got) == S_OK && got == 1)
                items.push_back(item);
            files->Release();
        }
        return Enumerate(std::move(items), out);
    }

protected:
    // Copies below behind the virtual item and leaves it to the caller to free. A null below gives
    // a list with the virtual folder alone.
    static HRESULT Prefix(VirtualFolder which, LPCITEMIDLIST below, LPITEMIDLIST* list) {
        LPITEMIDLIST head = MakeVirtualItem(which);
        if (!head)
            return E_OUTOFMEMORY;
        *list = ILCombine(head, below);
        ILFree(head);
        return *list ? S_OK : E_OUTOFMEMORY;
    }
    static Folder* BindVirtual(VirtualFolder which) {
        switch (which) {
        case VirtualFolder::Computer: return MakeComputerFolder(false);
        case VirtualFolder::Network: return MakeComputerFolder(true);
        case VirtualFolder::RecycleBin: return MakeRecycleBinFolder();
        case VirtualFolder::Home: return MakeFileSystemFolder(HomePath());
        }
        return nullptr;
    }
    Folder* BindChild(const ShellItemFields& item) override {
        VirtualFolder which;
        if (VirtualOf(item, which))
            return BindVirtual(which);
        if ((item.kind == kItemFolder || item.kind == kItemFile) && !item.texts.empty() &&
            IsOneComponent(item.texts[0]) && IsFolderPath(Join(DesktopPath(), item.texts[0])))
            return MakeFileSystemFolder(Join(DesktopPath(), item.texts[0]));
        return nullptr;
    }
    int CompareItems(int column, const ShellItemFields& a, const ShellItemFields& b) override {
        VirtualFolder va, vb;
        const bool isA = VirtualOf(a, va), isB = VirtualOf(b, vb);
        // Virtual folders keep the order of their numbers whatever the column and stand ahead of
        // the desktop's files.
        if (isA && isB)
            return Order(int(va), int(vb));
        if (isA != isB)
            return isA ? -1 : 1;
        return CompareFileItems(column, a, b);
    }
    ULONG AttributesOf(const ShellItemFields& item, ULONG asked) override {
        VirtualFolder which;
        if (!VirtualOf(item, which))
            return FileItemAttributes(DesktopPath(), item, asked);
        ULONG a = SFGAO_FOLDER | SFGAO_HASSUBFOLDER | SFGAO_HASPROPSHEET;
        switch (which) {
        case VirtualFolder::Computer: a |= SFGAO_FILESYSANCESTOR; break;
        case VirtualFolder::Home:
            a |= SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR | SFGAO_DROPTARGET | SFGAO_CANLINK;
            break;
        case VirtualFolder::Network: break;
        case VirtualFolder::RecycleBin:
            // The bin can't be expanded in a tree, so the subfolder bit set for the others is
            // taken away again.
            a = (a & ~SFGAO_HASSUBFOLDER) | SFGAO_DROPTARGET;
            break;
        }
        return a & asked;
    }
    bool NameOf(const ShellItemFields& item, DWORD flags, std::string& text) override {
        VirtualFolder which;
        if (!VirtualOf(item, which))
            return FileItemName(DesktopPath(), item, flags, text);
        if (!(flags & SHGDN_FORPARSING)) {
            text = VirtualName(which);
            return true;
        }
        switch (which) {
        case VirtualFolder::Computer: text = kComputerParsingName; break;
        // Home is the one virtual folder whose parsing name is a path, so SHGetPathFromIDList
        // succeeds for it.
        case VirtualFolder::Home: text = HomePath(); break;
        case VirtualFolder::Network: text = kNetworkParsingName; break;
        case VirtualFolder::RecycleBin: text = kRecycleBinParsingName; break;
        }
        return true;
    }
    std::string OwnName(DWORD flags) const override {
        // For parsing the desktop names its directory, which makes an empty list resolve to a real
        // path.
        return (flags & SHGDN_FORPARSING) ? DesktopPath() : "Desktop";
    }
};

Folder* MakeFileSystemFolder(const std::string& path) {
    return new FileSystemFolder(path);
}
Folder* MakeComputerFolder(bool networkOnly) {
    return new ComputerFolder(networkOnly);
}
Folder* MakeRecycleBinFolder() {
    return new RecycleBinFolder;
}

} // namespace

// The caller receives a new object on each call and must release it.
HRESULT SHGetDesktopFolder(IShellFolder** folder) {
    if (!folder)
        return E_INVALIDARG;
    *folder = new DesktopFolder;
    return S_OK;
}

// The attributes value, when given, holds the wanted bits on entry and the item's bits on return.
// A null name is refused by the desktop's own parser.
HRESULT SHParseDisplayName(const char* name, LPITEMIDLIST* list, ULONG* attributes) {
    if (!list)
        return E_INVALIDARG;
    *list = nullptr;
    IShellFolder* desktop = nullptr;
    SHGetDesktopFolder(&desktop);
    HRESULT hr = desktop->ParseDisplayName(nullptr, name, nullptr, list, attributes);
    desktop->Release();
    return hr;
}

HRESULT SHGetSpecialFolderLocation(HWND, int csidl, LPITEMIDLIST* list) {
    if (!list)
        return E_INVALIDARG;
    *list = nullptr;
    // A folder that doesn't exist gives E_FAIL, and nothing is created. One that does is parsed as
    // a path, so CSIDL_PROFILE yields a list through Computer and the volume, not the virtual Home
    // item.
    auto pathIfThere = [&](const std::string& path) {
        return IsFolderPath(path) ? SHParseDisplayName(path.c_str(), list, nullptr) : E_FAIL;
    };
    // Follows the same rule as the desktop path: a value that isn't absolute is ignored in favour
    // of the fallback.
    auto env = [](const char* name, const std::string& fallback) {
        const char* value = std::getenv(name);
        return value && value[0] == '/' ? std::string(value) : fallback;
    };
    switch (csidl) {
    case CSIDL_DESKTOP: *list = ILCombine(nullptr, nullptr); return S_OK;
    case CSIDL_DRIVES: return SHParseDisplayName(kComputerParsingName, list, nullptr);
    case CSIDL_NETWORK: return SHParseDisplayName(kNetworkParsingName, list, nullptr);
    case CSIDL_BITBUCKET: return SHParseDisplayName(kRecycleBinParsingName, list, nullptr);
    case CSIDL_DESKTOPDIRECTORY: return pathIfThere(DesktopPath());
    case CSIDL_PROFILE: return pathIfThere(HomePath());
    case CSIDL_PERSONAL: {
        std::string documents = DocumentsFolder();
        // With no documents folder known, the home folder takes its place.
        return pathIfThere(documents.empty() ? HomePath() : documents);
    }
    case CSIDL_TEMPLATES: return pathIfThere(env("XDG_TEMPLATES_DIR", HomePath() + "/Templates"));
    case CSIDL_APPDATA: return pathIfThere(env("XDG_CONFIG_HOME", HomePath() + "/.config"));
    default: return E_FAIL;
    }
}

// Splits a list into its parent folder and last item. The parent comes with a reference to
// release, but last points into the caller's list: it must not be freed and is valid only as long
// as that list.
HRESULT SHBindToParent(LPCITEMIDLIST list, IShellFolder** parent, LPCITEMIDLIST* last) {
    if (!parent)
        return E_INVALIDARG;
    *parent = nullptr;
    if (last)
        *last = nullptr;
    if (ILIsEmpty(list))
        return E_INVALIDARG;
    IShellFolder* desktop = nullptr;
    SHGetDesktopFolder(&desktop);
    LPCITEMIDLIST lastItem = ILFindLastID(list);
    // With a single item the desktop is the parent, and its reference goes to the caller instead
    // of being released.
    if (lastItem == list) {
        *parent = desktop;
    } else {
        LPITEMIDLIST parentPart = ILClone(list);
        ILRemoveLastID(parentPart);
        HRESULT hr = desktop->BindToObject(parentPart, parent);
        ILFree(parentPart);
        desktop->Release();
        if (FAILED(hr))
            return hr;
    }
    if (last)
        *last = lastItem;
    return S_OK;
}

BOOL SHGetPathFromIDList(LPCITEMIDLIST list, std::string& path) {
    path.clear();
    // A null list is refused, whereas an empty one is valid and gives the desktop directory.
    if (!list)
        return FALSE;
    IShellFolder* desktop = nullptr;
    SHGetDesktopFolder(&desktop);
    STRRET name;
    HRESULT hr = desktop->GetDisplayNameOf(list, SHGDN_FORPARSING, &name);
    desktop->Release();
    if (FAILED(hr))
        return FALSE;
    if (name.uType == STRRET_CSTR) {
        path = name.cStr;
    } else if (name.uType == STRRET_WSTR) {
        path = QString::fromUtf16(name.pOleStr).toStdString();
        // The wide form comes as an allocated block that belongs to this function once the name
        // was returned.
        SHFree(name.pOleStr);
    }
    // A virtual folder's parsing name is no path.
    if (path.empty() || path[0] != '/') {
        path.clear();
        return FALSE;
    }
    return TRUE;
}

BOOL SHGetPathFromIDList(LPCITEMIDLIST list, char* path, std::size_t size) {
    if (!path || size == 0)
        return FALSE;
    *path = '\0';
    std::string text;
    // The size includes the terminator, so a path of 9 bytes needs a buffer of 10. One that
    // doesn't fit is not truncated: the buffer stays an empty string and the result is FALSE.
    if (!SHGetPathFromIDList(list, text) || text.size() >= size)
        return FALSE;
    std::memcpy(path, text.c_str(), text.size() + 1);
    return TRUE;
}

// The path needn't be a mount point: the answer is the kind of the volume that holds it. A null or
// relative path gives DRIVE_NO_ROOT_DIR.
UINT GetDriveType(const char* path) {
    if (!path || path[0] != '/')
        return DRIVE_NO_ROOT_DIR;
    return FindVolumeOf(ReadMountTable(), path).driveKind;
}

std::string GetVolumeRoot(const std::string& path) {
    return FindVolumeOf(ReadMountTable(), path).mountPoint;
}

BOOL GetDiskFreeSpaceEx(const char* path, ULONGLONG* freeToCaller, ULONGLONG* total, ULONGLONG* totalFree) {
    struct statvfs st;
    if (!path || ::statvfs(path, &st) != 0)
        return FALSE;
    // statvfs counts blocks in units of f_frsize, and f_bsize stands in only when that is zero.
    // With a unit of 4096, 1000 blocks are 4096000 bytes.
    const ULONGLONG unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    if (freeToCaller)
        *freeToCaller = ULONGLONG(st.f_bavail) * unit;
    if (total)
        *total = ULONGLONG(st.f_blocks) * unit;
    if (totalFree)
        *totalFree = ULONGLONG(st.f_bfree) * unit;
    return TRUE;
}

} // namespace win
