// Shell change notices: code that changes the file system announces what
// it made, removed or renamed (SHChangeNotify), and windows that asked for
// notices (SHChangeNotifyRegister) get each one posted as their message
// with a ShellChangeNotice in lParam (the receiver frees it with
// FreeShellChangeNotice; a window's map declares that as the freer).
// Folder watchers see the same changes a little later; a notice lets the
// program's own views follow its own operations at once.
//
// Threads: any thread may notify; notices are posted, never sent.
#pragma once

#include <string>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/shellfolder.h"
#include "platform/base/types.h"

namespace win {

constexpr LONG SHCNE_RENAMEITEM = 0x00000001;
constexpr LONG SHCNE_CREATE = 0x00000002;
constexpr LONG SHCNE_DELETE = 0x00000004;
constexpr LONG SHCNE_MKDIR = 0x00000008;
constexpr LONG SHCNE_RMDIR = 0x00000010;
constexpr LONG SHCNE_UPDATEDIR = 0x00001000;
constexpr LONG SHCNE_RENAMEFOLDER = 0x00020000;

constexpr UINT SHCNF_IDLIST = 0x0000; // the items are absolute ID lists
constexpr UINT SHCNF_PATH = 0x0005;   // the items are UTF-8 paths
constexpr UINT SHCNF_FLUSH = 0x1000;
constexpr UINT SHCNF_FLUSHNOWAIT = 0x3000;

struct ShellChangeNotice {
    LONG event = 0;
    std::string path1; // the item (for a rename the old name)
    std::string path2; // for a rename the new name
};

// item1 and item2 are paths or absolute lists by the flags; an ID list
// without a file-system path announces nothing.
HRBL_BASE_API void SHChangeNotify(LONG event, UINT flags, const void* item1, const void* item2);
// Posts message to hwnd for every later notice; 0 on failure, else an id
// for SHChangeNotifyDeregister.
HRBL_BASE_API ULONG SHChangeNotifyRegister(HWND hwnd, UINT message);
HRBL_BASE_API BOOL SHChangeNotifyDeregister(ULONG id);
HRBL_BASE_API void FreeShellChangeNotice(WPARAM wParam, LPARAM lParam);

} // namespace win
