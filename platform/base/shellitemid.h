// Our item ID encoding. Every item starts with its 16-bit byte count and a
// 16-bit kind; file-system items then hold the fields the file views read
// straight from the item, and a 64-bit size beside the 32-bit one:
//
//   0  cb        u16   bytes of the item, this count included
//   2  kind      u16   0x31 folder, 0x32 file, 0x1F virtual folder,
//                      0x2F volume (mount), 0x35 trash entry
//   4  size32    u32   the size, 0xFFFFFFFF for 4 GiB and more
//   8  dosDate   u16   modified time as DOS date and time (UTC)
//  10  dosTime   u16
//  12  attrs     u16   FILE_ATTRIBUTE_* bits
//  14  size64    u64   the whole size
//  22  modified  u64   FILETIME of the modification
//  30  mode      u32   st_mode of the item (of the link's target for a link)
//  34  texts           NUL-ended UTF-8: the name, then per kind more texts
//
// Virtual folders hold their kind number in the name text; a volume holds its
// mount point, a trash entry its name in the trash's files folder, its
// original path and its deletion date. All integers are little-endian.
#pragma once

#include <string>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/shellfolder.h"

namespace win {

constexpr USHORT kItemFolder = 0x0031;
constexpr USHORT kItemFile = 0x0032;
constexpr USHORT kItemVirtual = 0x001F;
constexpr USHORT kItemVolume = 0x002F;
constexpr USHORT kItemTrash = 0x0035;
constexpr std::size_t kItemTextOffset = 34;

constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x0001;
constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x0002;
constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x0004;
constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x0010;
constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x0020;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x0080;
constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x0400; // a symbolic link

// The virtual folders of the desktop, in their order there.
enum class VirtualFolder : BYTE { Computer = 1, Home = 2, Network = 3, RecycleBin = 4 };

struct ShellItemFields {
    USHORT kind = 0;
    ULONGLONG size = 0;
    FILETIME modified{};
    DWORD attributes = 0;
    DWORD mode = 0;
    std::vector<std::string> texts; // the name first
};

// One item (not a list) in the encoding; null when the item would pass the
// 16-bit count. The caller frees it with SHFree.
HRBL_BASE_API LPITEMIDLIST MakeShellItem(const ShellItemFields& fields);
// The fields of the first item of a list; FALSE for an item too short for
// its kind (a foreign or damaged item).
HRBL_BASE_API BOOL ReadShellItem(LPCITEMIDLIST item, ShellItemFields& fields);
// The kind word of the first item, 0 for none.
HRBL_BASE_API USHORT ShellItemKind(LPCITEMIDLIST item);

// Time conversions the items use.
HRBL_BASE_API FILETIME UnixTimeToFileTime(long long seconds, long nanoseconds = 0);
HRBL_BASE_API long long FileTimeToUnixTime(const FILETIME& time);
HRBL_BASE_API BOOL FileTimeToDosDateTime(const FILETIME* time, WORD* date, WORD* dosTime);
HRBL_BASE_API BOOL DosDateTimeToFileTime(WORD date, WORD dosTime, FILETIME* time);
HRBL_BASE_API BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local);

} // namespace win
