// The shell functions every local view, the FTP views and the core call:
// attribute tests on shell items, item ID lists, display names and parsing,
// system image-list icons, type and drive texts, free and total space, size
// and number texts, the special folders' names, the list status texts,
// drops, deletion and the multi-select Open dialog.
//
// They keep no objects of their own; the process-wide values they fill are
// declared below and in services.h. Everything runs on the user-interface
// thread. Sizes are 64-bit throughout.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "filemanager/services.h"
#include "platform/base/shellfolder.h"
#include "platform/base/types.h"
#include "platform/ui/treectrl.h"

namespace win {
class CStatusBar;
class CTreeCtrl;
} // namespace win

// The first fields of the folder tree's and the local list's item records:
// the parent folder (one reference held) and the item relative to it.
struct ShellItemRef {
    win::IShellFolder* parent = nullptr;
    win::LPITEMIDLIST relative = nullptr;
};

// A local list row as the shell functions see it.
struct ShellListItem {
    win::IShellFolder* parent = nullptr;
    win::LPITEMIDLIST relative = nullptr;
    win::LPITEMIDLIST absolute = nullptr;
    std::string path; // rows of plain paths (mode 2)
    win::ULONGLONG size = 0;
    win::FILETIME modified{}; // local time
    win::DWORD attributes = 0;
    bool detailsRead = false;
};

// A folder tree item's record (its parameter).
struct ShellTreeItem {
    win::IShellFolder* parent = nullptr;
    win::LPITEMIDLIST relative = nullptr;
    win::LPITEMIDLIST absolute = nullptr;
};

// Attribute tests (0 or non-zero).
win::BOOL IsFileSystemItem(win::IShellFolder* parent, win::LPCITEMIDLIST item);
// A real folder: FOLDER set and BROWSABLE clear.
win::BOOL IsFolderItem(win::IShellFolder* parent, win::LPCITEMIDLIST item);
win::BOOL IsFolderAttributes(win::ULONG attributes);
win::BOOL IsDropTargetItem(win::IShellFolder* parent, win::LPCITEMIDLIST item);
win::BOOL IsLinkItem(win::IShellFolder* parent, win::LPCITEMIDLIST item);
win::BOOL IsRenamableItem(win::IShellFolder* parent, win::LPCITEMIDLIST item);
win::BOOL HasSubfolders(const ShellItemRef* record);

// Item ID lists (shell allocator).
win::LPITEMIDLIST NextItemID(win::LPCITEMIDLIST item);
win::UINT GetItemIDListSize(win::LPCITEMIDLIST list);
win::LPITEMIDLIST AllocItemIDList(win::UINT size);
win::LPITEMIDLIST ConcatItemIDLists(win::LPCITEMIDLIST first, win::LPCITEMIDLIST second);
win::LPITEMIDLIST CopyFirstItemID(win::LPCITEMIDLIST list);
void FreeItemIDList(win::LPITEMIDLIST list);
// CompareIDs with column 0 as a signed 16-bit order; 0 without a folder.
int CompareItemIDs(win::IShellFolder* parent, win::LPCITEMIDLIST a, win::LPCITEMIDLIST b);
win::BOOL HasFileSystemPath(win::LPCITEMIDLIST absolute);

// Names and parsing. Buffers of 260 bytes unless a size is given.
win::BOOL GetItemDisplayName(win::IShellFolder* folder, win::LPCITEMIDLIST item, win::DWORD flags, char* buffer);
win::BOOL GetItemDisplayName(win::IShellFolder* folder, win::LPCITEMIDLIST item, win::DWORD flags,
                             std::string& name);
win::BOOL StrRetToText(win::STRRET* text, win::LPCITEMIDLIST item, char* buffer, std::size_t size);
win::LPITEMIDLIST GetAbsoluteItemIDList(win::IShellFolder* folder, win::LPCITEMIDLIST item);
win::LPITEMIDLIST PathToItemIDList(const char* path, win::ULONG* attributes = nullptr);
win::BOOL IsParsablePath(const char* path);
win::LPITEMIDLIST ParseNameInFolder(win::IShellFolder* folder, const char* name);
// 0 on success; the caller releases the folder and frees the list.
int BindToParentFolder(const char* path, win::IShellFolder** parent, win::LPITEMIDLIST* relative);
// After a rename: the record's relative and absolute lists for the new name.
win::BOOL RefreshItemIDs(ShellTreeItem* record, const char* newName);
int GetItemIDListDisplayPath(win::IShellFolder* start, win::LPCITEMIDLIST list, char* buffer, std::size_t size);
win::BOOL GetItemDisplayText(win::LPCITEMIDLIST absolute, char* buffer);
win::BOOL GetItemTypeText(win::LPCITEMIDLIST absolute, char* buffer);
win::BOOL ReadItemFileData(ShellListItem* record);
win::BOOL GetTreeItemPath(win::CTreeCtrl* tree, win::HTREEITEM item, std::string& path);
win::BOOL GetTreeItemTextPath(win::CTreeCtrl* tree, win::HTREEITEM item, std::string& path);
// 0 when the captions are equal (see the .cpp for the rule).
int MenuTextDiffers(const char* a, const char* b);
// The first item, in menu order, whose caption (up to 100 characters)
// equals the given one; 0 when none.
struct MenuItemCaption {
    win::UINT id = 0;
    std::string caption;
};
win::UINT FindMenuItemIdByText(const std::vector<MenuItemCaption>& items, const char* caption);

// Icons: indexes of the system image lists; 0 on failure.
int GetShellIconIndex(win::LPCITEMIDLIST absolute, win::UINT flags);
// By name and attributes; the file is not touched (remote names too).
int GetIconIndexByAttributes(const char* name, win::DWORD attributes);
int GetOpenIconIndexByAttributes(const char* name, win::DWORD attributes);
int GetSmallIconIndex(win::LPCITEMIDLIST absolute);
int GetSmallOpenIconIndex(win::LPCITEMIDLIST absolute);
// Destroyed by the caller (win::DestroyShellIcon).
win::HICON GetSmallIcon(win::LPCITEMIDLIST absolute);
// Small and small open index as a tree item's image and selected image.
void SetItemIcons(win::LPCITEMIDLIST absolute, int* image, int* selectedImage);

// Drives and space. A "drive" is the volume (mount) that holds a path.
int FindFirstNetworkDrive();
win::BOOL IsOnNetworkDrive(const char* path);
win::BOOL IsRemovableOrCdromPath(const char* path);
win::BOOL GetPathDriveFreeSpace(const char* path, win::ULONGLONG* bytes);
win::BOOL GetItemDriveFreeSpace(win::LPCITEMIDLIST absolute, win::ULONGLONG* bytes);
win::BOOL GetItemDriveTotalSize(win::LPCITEMIDLIST absolute, win::ULONGLONG* bytes);
void GetDriveTypeText(win::LPCITEMIDLIST absolute, std::string& text);
// kind 0 name, 1 type, 2 total size, 3 free space.
void GetDriveColumnText(int kind, const ShellTreeItem* item, std::string& text);
win::BOOL GetProgramFilesDir(std::string& path);

// Texts.
// Explorer-style kilobytes ("0KB", "1KB", "1,023KB", "2,048MB").
std::string FormatSizeKB(win::ULONGLONG bytes);
// "0 bytes", "999 bytes", "0.98KB", "1.00MB", "1.50GB" (locale decimal mark).
std::string FormatSizeAuto(win::ULONGLONG bytes);
// The list status kinds and their two pane texts.
enum ListStatusKind { kStatusSelected = 0, kStatusTotal = 1, kStatusUnsorted = 2, kStatusScanning = 3 };
// FALSE (texts untouched) for an unknown kind.
win::BOOL GetListStatusTexts(win::DWORD count, win::ULONGLONG size, int kind, std::string& pane0,
                             std::string& pane1);
void ShowListStatus(win::CStatusBar* bar, win::DWORD count, win::ULONGLONG size, int kind);
int CountNameList(const char* names);
void AddBackslash(std::string& path);
int WideToAnsi(char* destination, const char16_t* source, int size);
int AnsiToWide(char16_t* destination, const char* source, int size);
void CopyTextLimited(char* destination, const char* source, std::size_t size);
// The key's first value as text; FALSE when it has none. opened, when
// given, receives the open key (the caller closes it).
win::BOOL ReadFirstRegistryValueText(const char* subkey, win::HKEY root, win::HKEY* opened, std::string& text);

// Special folders.
win::BOOL GetDesktopDirectory(std::string& path);
win::BOOL GetDesktopDisplayName(std::string& name);
win::BOOL GetMyComputerDisplayName(std::string& name);
win::BOOL GetSendToFolder();
win::BOOL GetLocalTreePath(std::string& path);
win::BOOL GetLocalTreePathNoRoot(std::string& path);

// Selections, drops and deletion.
win::BOOL ClipboardHasFiles();
win::BOOL CopyDropFileList(win::HGLOBAL drop);
// A CF_HDROP block of the rows' paths; mode 0 from the absolute lists, 2
// from the plain paths. Null for no rows.
win::HGLOBAL ListSelectionToDropFiles(const std::vector<const ShellListItem*>& rows, int mode);
win::BOOL DeleteDroppedFiles(win::HGLOBAL drop);
// Asks, then deletes the selected rows; TRUE when something was deleted.
win::BOOL DeleteSelectedListItems(const std::vector<const ShellListItem*>& rows, int mode);
// The tag list (the local marks) holds the item's path.
win::BOOL IsLocalItemTagged(const std::vector<std::string>& tags, win::LPCITEMIDLIST absolute);
// The Open dialog for several files; see the .cpp.
win::HGLOBAL ChooseLocalFiles(std::string& path, int& count);
void ClearDragState(void* state);

// Drag-and-drop handlers of the right-drag menu. The subkeys of
// HKEY_CLASSES_ROOT "Directory\shellex\DragDropHandlers" name handlers by
// class id (their first value); a class id the program has registered a
// maker for is created, initialised with the drop target and the dragged
// paths, and adds its items to the menu.
class DragDropHandler {
public:
    virtual ~DragDropHandler();
    // Adds items with ids from first up to last; the number added.
    virtual int QueryContextMenu(std::vector<MenuItemCaption>& menu, win::UINT first, win::UINT last) = 0;
    // verb: the item's offset into what this handler added.
    virtual void InvokeCommand(win::UINT verb, win::HWND owner) = 0;
};
using DragDropHandlerMaker = std::unique_ptr<DragDropHandler> (*)(const std::string& target,
                                                                    const std::vector<std::string>& dragged,
                                                                    const std::string& key);
void RegisterDragDropHandlerClass(const std::string& classId, DragDropHandlerMaker maker);
// The table of the current right-drag menu: up to 20 handlers and the menu
// positions where each one's items begin (one more for the end).
struct DragDropHandlerTable {
    std::vector<std::unique_ptr<DragDropHandler>> handlers;
    win::UINT bounds[21] = {};
};
extern DragDropHandlerTable g_dragDropHandlers;
// Clears the table (the caller does before each right-drag menu).
void ReleaseDragDropHandlers();
// Adds every handler's items at the end of the menu, ids from the item
// count before it + 1003.
void AddDragDropHandlerItems(std::vector<MenuItemCaption>& menu, const std::string& target,
                             const std::vector<std::string>& dragged);
// For a chosen id above 1002: runs the handler whose range holds id - 1003.
win::BOOL InvokeDragDropHandlerItem(win::UINT id, win::HWND owner);

// What the start-up installs (services.h holds the values): the special
// folders' names with their fallbacks, the folder icons, the image lists.
void FillNetworkNeighborhoodName();
void FillMyComputerName();
void FillRecycleBinName();
void FillWindowsFolderIcons();
void FillSystemImageLists();

// The last text ShowListStatus put into pane 0.
extern std::string g_strListStatusText;
