// The system image lists and SHGetFileInfo. Two lists, small (16) and large
// (32), share their indexes: an index names one file type's image in both.
// Images come from the desktop's icon theme by the MIME type of a name
// (shared-mime-info), falling back to images of our own; an image is added
// the first time a type is asked for and keeps its index for the process.
// Overlay image 4 is the program's mark.
//
// Threads: the lists and their type table are the user-interface thread's.
#pragma once

#include <string>

#include "platform/base/shellfolder.h"
#include "platform/gdi/imagelist.h"

namespace win {

constexpr UINT SHGFI_LARGEICON = 0x000000;
constexpr UINT SHGFI_SMALLICON = 0x000001;
constexpr UINT SHGFI_OPENICON = 0x000002;
constexpr UINT SHGFI_PIDL = 0x000008;
constexpr UINT SHGFI_USEFILEATTRIBUTES = 0x000010;
constexpr UINT SHGFI_ICON = 0x000100;
constexpr UINT SHGFI_DISPLAYNAME = 0x000200;
constexpr UINT SHGFI_TYPENAME = 0x000400;
constexpr UINT SHGFI_ATTRIBUTES = 0x000800;
constexpr UINT SHGFI_SYSICONINDEX = 0x004000;

struct SHFILEINFO {
    HICON hIcon = nullptr;
    int iIcon = 0;
    DWORD dwAttributes = 0;
    char szDisplayName[260] = {};
    char szTypeName[80] = {};
};

// Fixed indexes of the lists; a type's image comes after these.
constexpr int kSysImageFile = 0;
constexpr int kSysImageFolder = 1;
constexpr int kSysImageFolderOpen = 2;
constexpr int kSysImageOverlayMark = 3;
constexpr int kSysImageComputer = 4;
constexpr int kSysImageNetwork = 5;
constexpr int kSysImageRecycleBin = 6;
constexpr int kSysImageDrive = 7;
constexpr int kSysImageHome = 8;
constexpr int kSysImageDesktop = 9;
// The overlay number of the program's mark (INDEXTOOVERLAYMASK(4)).
constexpr int kSysOverlayMark = 4;

// The small or large system list, made on first use.
HRBL_GDI_API HIMAGELIST GetSystemImageList(BOOL large);
// Index of the image for a file or folder name (the file need not exist):
// the type by the name alone, folders the folder image.
HRBL_GDI_API int GetSystemIconIndexForName(const std::string& name, BOOL isFolder, BOOL open);

// path: a file path, or with SHGFI_PIDL an absolute ID list. With
// SHGFI_USEFILEATTRIBUTES nothing is read from the disk: the name and the
// attributes (FILE_ATTRIBUTE_DIRECTORY) decide. Returns the image list for
// SHGFI_SYSICONINDEX, else non-zero on success; 0 on failure.
HRBL_GDI_API ULONG_PTR SHGetFileInfo(const char* path, DWORD fileAttributes, SHFILEINFO* info, UINT size,
                                     UINT flags);
HRBL_GDI_API ULONG_PTR SHGetFileInfo(LPCITEMIDLIST list, DWORD fileAttributes, SHFILEINFO* info, UINT size,
                                     UINT flags);
// The pixels of an icon SHGetFileInfo handed out; null image for another.
HRBL_GDI_API QImage GetShellIconImage(HICON icon);
HRBL_GDI_API BOOL DestroyShellIcon(HICON icon);

} // namespace win
