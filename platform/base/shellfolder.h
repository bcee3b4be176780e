// The shell namespace: folders shaped like IShellFolder over the local file
// system and four virtual folders (Desktop, Computer, Network, Recycle Bin).
// Items are named by item ID lists in our own encoding (shellitemid.h);
// paths stay the currency of file operations, so every file-system item
// answers its path through SHGetPathFromIDList.
//
// Ownership follows the COM shape: folders and enumerators are reference
// counted (AddRef/Release, created with one reference for the caller); ID
// lists are blocks of SHAlloc, freed with SHFree by whoever receives them.
//
// Threads: folders keep no shared state; one folder object is used by one
// thread at a time. The mount table and the trash are read when asked.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

using HRESULT = LONG;
using USHORT = std::uint16_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT E_FILE_NOT_FOUND = HRESULT(0x80070002u);
constexpr bool SUCCEEDED(HRESULT hr) { return hr >= 0; }
constexpr bool FAILED(HRESULT hr) { return hr < 0; }
// CompareIDs carries its order in the low word as a signed 16-bit value.
constexpr short HRESULT_CODE_SHORT(HRESULT hr) { return short(hr & 0xFFFF); }
constexpr HRESULT MakeCompareResult(int order) {
    return HRESULT(USHORT(short(order < 0 ? -1 : order > 0 ? 1 : 0)));
}

#pragma pack(push, 1)
struct SHITEMID {
    USHORT cb; // bytes of this item, the count included
    BYTE abID[1];
};
struct ITEMIDLIST {
    SHITEMID mkid;
};
#pragma pack(pop)
using LPITEMIDLIST = ITEMIDLIST*;
using LPCITEMIDLIST = const ITEMIDLIST*;

// Text of a display name. Our folders answer STRRET_CSTR (UTF-8) and, for a
// name longer than the field, STRRET_WSTR (UTF-16 in an SHAlloc block).
constexpr UINT STRRET_WSTR = 0;
constexpr UINT STRRET_OFFSET = 1;
constexpr UINT STRRET_CSTR = 2;
constexpr UINT STRRET_WTEXT = 5; // UTF-16 held in the record itself
struct STRRET {
    UINT uType = STRRET_CSTR;
    union {
        char16_t* pOleStr;
        UINT uOffset; // into the item ID the name was asked for
        char cStr[260];
        char16_t wText[130];
    };
    STRRET() : cStr{} {}
};

// GetDisplayNameOf flags.
constexpr DWORD SHGDN_NORMAL = 0x0000;
constexpr DWORD SHGDN_INFOLDER = 0x0001;
constexpr DWORD SHGDN_FOREDITING = 0x1000;
constexpr DWORD SHGDN_FORADDRESSBAR = 0x4000;
constexpr DWORD SHGDN_FORPARSING = 0x8000;

// EnumObjects flags.
constexpr DWORD SHCONTF_FOLDERS = 0x0020;
constexpr DWORD SHCONTF_NONFOLDERS = 0x0040;
constexpr DWORD SHCONTF_INCLUDEHIDDEN = 0x0080;

// Attributes (GetAttributesOf).
constexpr ULONG SFGAO_CANCOPY = 0x00000001;
constexpr ULONG SFGAO_CANMOVE = 0x00000002;
constexpr ULONG SFGAO_CANLINK = 0x00000004;
constexpr ULONG SFGAO_CANRENAME = 0x00000010;
constexpr ULONG SFGAO_CANDELETE = 0x00000020;
constexpr ULONG SFGAO_HASPROPSHEET = 0x00000040;
constexpr ULONG SFGAO_DROPTARGET = 0x00000100;
constexpr ULONG SFGAO_LINK = 0x00010000;
constexpr ULONG SFGAO_SHARE = 0x00020000;
constexpr ULONG SFGAO_READONLY = 0x00040000;
constexpr ULONG SFGAO_HIDDEN = 0x00080000;
constexpr ULONG SFGAO_STREAM = 0x00400000;
constexpr ULONG SFGAO_REMOVABLE = 0x02000000;
constexpr ULONG SFGAO_COMPRESSED = 0x04000000;
constexpr ULONG SFGAO_BROWSABLE = 0x08000000;
constexpr ULONG SFGAO_FILESYSANCESTOR = 0x10000000;
constexpr ULONG SFGAO_FOLDER = 0x20000000;
constexpr ULONG SFGAO_FILESYSTEM = 0x40000000;
constexpr ULONG SFGAO_HASSUBFOLDER = 0x80000000;

// Special folders.
constexpr int CSIDL_DESKTOP = 0x0000;
constexpr int CSIDL_PERSONAL = 0x0005;
constexpr int CSIDL_SENDTO = 0x0009;
constexpr int CSIDL_BITBUCKET = 0x000A;
constexpr int CSIDL_DESKTOPDIRECTORY = 0x0010;
constexpr int CSIDL_DRIVES = 0x0011;
constexpr int CSIDL_NETWORK = 0x0012;
constexpr int CSIDL_TEMPLATES = 0x0015;
constexpr int CSIDL_APPDATA = 0x001A;
constexpr int CSIDL_PROFILE = 0x0028;

// Drive kinds of a volume (GetDriveType).
constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;
constexpr UINT DRIVE_RAMDISK = 6;

class IEnumIDList {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // Up to count relative lists; S_FALSE when fewer were left.
    virtual HRESULT Next(ULONG count, LPITEMIDLIST* items, ULONG* fetched) = 0;
    virtual HRESULT Skip(ULONG count) = 0;
    virtual HRESULT Reset() = 0;

protected:
    virtual ~IEnumIDList() = default;
};

class IShellFolder {
public:
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;
    // A display name (UTF-8; a path, or a name in this folder) to a list
    // relative to this folder; attributes, when given, asks for those bits.
    virtual HRESULT ParseDisplayName(HWND owner, const char* name, ULONG* eaten, LPITEMIDLIST* list,
                                     ULONG* attributes) = 0;
    virtual HRESULT EnumObjects(HWND owner, DWORD flags, IEnumIDList** items) = 0;
    // The folder of a relative list (one or more levels).
    virtual HRESULT BindToObject(LPCITEMIDLIST list, IShellFolder** folder) = 0;
    // Column in the low 16 bits of column: 0 name, 1 size, 2 type, 3
    // modified, 4 attribute letters (the Recycle Bin: 1 origin, 2 deleted,
    // 3 size). Folders sort
    // before files in every column.
    virtual HRESULT CompareIDs(LPARAM column, LPCITEMIDLIST a, LPCITEMIDLIST b) = 0;
    // attributes in: the bits asked; out: those that hold for every item.
    virtual HRESULT GetAttributesOf(UINT count, LPCITEMIDLIST* items, ULONG* attributes) = 0;
    virtual HRESULT GetDisplayNameOf(LPCITEMIDLIST item, DWORD flags, STRRET* name) = 0;
    // Renames a file-system item; the new relative list when out is given.
    virtual HRESULT SetNameOf(HWND owner, LPCITEMIDLIST item, const char* name, DWORD flags,
                              LPITEMIDLIST* out) = 0;

protected:
    virtual ~IShellFolder() = default;
};

// The shell allocator.
HRBL_BASE_API void* SHAlloc(std::size_t bytes);
HRBL_BASE_API void SHFree(void* block);

// ID list arithmetic on our lists.
HRBL_BASE_API UINT ILGetSize(LPCITEMIDLIST list); // 0 for none, else items + 2
HRBL_BASE_API LPITEMIDLIST ILGetNext(LPCITEMIDLIST item); // null at the terminator
HRBL_BASE_API LPITEMIDLIST ILFindLastID(LPCITEMIDLIST list);
HRBL_BASE_API LPITEMIDLIST ILClone(LPCITEMIDLIST list);
HRBL_BASE_API LPITEMIDLIST ILCloneFirst(LPCITEMIDLIST list);
HRBL_BASE_API LPITEMIDLIST ILCombine(LPCITEMIDLIST first, LPCITEMIDLIST second);
HRBL_BASE_API BOOL ILRemoveLastID(LPITEMIDLIST list);
HRBL_BASE_API BOOL ILIsEmpty(LPCITEMIDLIST list);
HRBL_BASE_API void ILFree(LPITEMIDLIST list);

// The root of the namespace.
HRBL_BASE_API HRESULT SHGetDesktopFolder(IShellFolder** folder);
// The absolute list of a special folder; E_FAIL when it has none here.
HRBL_BASE_API HRESULT SHGetSpecialFolderLocation(HWND owner, int csidl, LPITEMIDLIST* list);
// The file-system path of an absolute list; FALSE for a virtual folder.
HRBL_BASE_API BOOL SHGetPathFromIDList(LPCITEMIDLIST list, std::string& path);
// The same into a buffer of size bytes (FALSE when it does not fit).
HRBL_BASE_API BOOL SHGetPathFromIDList(LPCITEMIDLIST list, char* path, std::size_t size = 260);
// Parent folder of an absolute list and the last item within it (a pointer
// into the given list).
HRBL_BASE_API HRESULT SHBindToParent(LPCITEMIDLIST list, IShellFolder** parent, LPCITEMIDLIST* last);
// Absolute list of a path or parsing name ("/home/a", "trash:///", ...).
HRBL_BASE_API HRESULT SHParseDisplayName(const char* name, LPITEMIDLIST* list, ULONG* attributes);

// Volumes: the mount that holds a path (longest mount point of the table)
// and its kind. Reads the mount table on each call.
HRBL_BASE_API UINT GetDriveType(const char* path);
HRBL_BASE_API std::string GetVolumeRoot(const std::string& path);
// Free and total bytes of the volume holding the path; FALSE when unknown.
HRBL_BASE_API BOOL GetDiskFreeSpaceEx(const char* path, ULONGLONG* freeToCaller, ULONGLONG* total,
                                      ULONGLONG* totalFree);

// Names the virtual folders answer; parsing names start with a scheme.
inline constexpr const char* kComputerParsingName = "computer:///";
inline constexpr const char* kNetworkParsingName = "network:///";
inline constexpr const char* kRecycleBinParsingName = "trash:///";

namespace shell_testing {
// Reads mounts from this file instead of /proc/self/mounts (empty: the real one).
HRBL_BASE_API void SetMountTableFile(const std::string& path);
} // namespace shell_testing

} // namespace win
