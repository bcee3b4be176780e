// The shell functions over our namespace (platform/base/shellfolder.h) and
// the system image lists (platform/gdi/sysimagelist.h).
#include "filemanager/shellfunctions.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include <algorithm>
#include <map>
#include <sys/stat.h>

#include <QString>

#include "core/app.h"
#include "core/fileutil.h"
#include "core/localpath.h"
#include "core/textutil.h"
#include "platform/base/clipboard.h"
#include "platform/base/commondialogs.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/base/mounttable.h"
#include "platform/base/registry.h"
#include "platform/base/shellitemid.h"
#include "platform/base/winapp.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/gdi/sysimagelist.h"
#include "platform/ui/controlbars.h"
#include "platform/ui/wnd.h"
#include "shared/viewercontext.h"

// Supplies the file views with texts, icons, paths, drive facts, registry values and file lists
// drawn from the shell namespace. Most helpers turn an item ID list into a path or attributes
// through a folder interface and answer FALSE, zero or null when that fails. File lists travel as
// drop blocks, which one helper builds and another reads back. State is shared through globals:
// the last status text, the file list buffer, and the table of drag-and-drop handlers, which is
// filled while a menu is built, consulted when an item is chosen, and cleared by a separate call.
std::string g_strListStatusText;

namespace {

// A null name or a failed query gives index 0, so callers always get a number they can hand to an
// image list.
int IconIndex(const char* name, win::DWORD attributes, win::UINT flags) {
    if (!name)
        return 0;
    win::SHFILEINFO info;
    if (!win::SHGetFileInfo(name, attributes, &info, sizeof info, flags | win::SHGFI_SYSICONINDEX))
        return 0;
    return info.iIcon;
}

} // namespace

// SHGFI_USEFILEATTRIBUTES makes the shell go by the name and the attributes passed in, so the file
// need not exist.
int GetIconIndexByAttributes(const char* name, win::DWORD attributes) {
    return IconIndex(name, attributes, win::SHGFI_SMALLICON | win::SHGFI_USEFILEATTRIBUTES);
}

int GetOpenIconIndexByAttributes(const char* name, win::DWORD attributes) {
    return IconIndex(name, attributes, win::SHGFI_SMALLICON | win::SHGFI_OPENICON | win::SHGFI_USEFILEATTRIBUTES);
}

// Below 1 MB the size is rounded up to whole KB, so a file that is not empty never shows as 0KB.
// From 1 MB on it is rounded down.
std::string FormatSizeKB(win::ULONGLONG size) {
    const unsigned long long bytes = size;
    char text[64];
    if (bytes == 0)
        return "0KB";
    if (bytes <= 1024)
        return "1KB";
    if (bytes < 1048576ull) {
        // 1025 bytes give 1 + 1 = 2KB. 1048575 bytes give 1023 + 1 = 1024, which the branch below
        // writes as "1,024KB".
        unsigned long long kb = bytes / 1024 + (bytes % 1024 ? 1 : 0);
        if (kb < 1000)
            std::snprintf(text, sizeof text, "%lluKB", kb);
        else
            std::snprintf(text, sizeof text, "%llu,%03lluKB", kb / 1000, kb % 1000);
        return text;
    }
    // One comma only, as the list has always shown it.
    unsigned long long units = bytes < 1073741824ull ? bytes / 1024 : bytes / 1048576;
    // The part before the comma may have more than three digits: 1099511627776 bytes are 1048576
    // MB and come out as "1048,576MB".
    std::snprintf(text, sizeof text, "%llu,%03llu%s", units / 1000, units % 1000,
                  bytes < 1073741824ull ? "KB" : "MB");
    return text;
}

// The unit changes at powers of 1000 but the division uses powers of 1024, so values just past a
// limit fall below one: 1000 bytes read "0.98KB" and 1000000 bytes read "0.95MB".
std::string FormatSizeAuto(win::ULONGLONG size) {
    const unsigned long long bytes = size;
    char text[64];
    if (bytes < 1000)
        std::snprintf(text, sizeof text, "%llu bytes", bytes);
    else if (bytes < 1000000ull)
        std::snprintf(text, sizeof text, "%0.2fKB", double(bytes) / 1024.0);
    else if (bytes < 1000000000ull)
        std::snprintf(text, sizeof text, "%0.2fMB", double(bytes) / 1048576.0);
    else
        std::snprintf(text, sizeof text, "%0.2fGB", double(bytes) / 1073741824.0);
    std::string result = text;
    const char separator = TheApp().m_cDecimalSeparator;
    std::size_t dot = result.rfind('.');
    // A plain byte count has no point and passes unchanged. A separator of NUL counts as not set
    // and leaves the point in place.
    if (separator != '\0' && separator != '.' && dot != std::string::npos)
        result[dot] = separator;
    return result;
}

std::string FormatNumberText(double value, int decimals, win::BOOL groupThousands) {
    if (decimals < 0)
        decimals = 0;
    if (decimals > 20)
        decimals = 20;
    // The largest double has 309 digits before the point; with a sign, the point and at most 20
    // decimals that makes 331 characters, so 400 is enough as long as the clamp above stays.
    char buffer[400];
    std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    std::string text = buffer;
    // Infinity and NaN print as words, which must not go through the digit grouping.
    if (!std::isfinite(value))
        return text;
    if (groupThousands)
        InsertThousandsSeparators(text);
    // A text that begins with the point gets a leading zero, so ".5" becomes "0.5".
    if (!text.empty() && text[0] == '.')
        text.insert(0, 1, '0');
    return text;
}

// An unknown kind returns FALSE and leaves both texts alone. kStatusScanning sets pane0 only,
// whereas kStatusUnsorted empties pane1.
win::BOOL GetListStatusTexts(win::DWORD count, win::ULONGLONG size, int kind, std::string& pane0,
                             std::string& pane1) {
    char text[64];
    switch (kind) {
    case kStatusSelected:
        std::snprintf(text, sizeof text, "%lu object(s) selected", static_cast<unsigned long>(count));
        pane0 = text;
        pane1 = FormatSizeAuto(size);
        return win::TRUE;
    case kStatusTotal:
        std::snprintf(text, sizeof text, "%lu object(s) ", static_cast<unsigned long>(count));
        pane0 = text;
        pane1 = FormatSizeAuto(size);
        return win::TRUE;
    case kStatusUnsorted:
        std::snprintf(text, sizeof text, "%lu object(s) - unsorted", static_cast<unsigned long>(count));
        pane0 = text;
        pane1.clear();
        return win::TRUE;
    case kStatusScanning:
        pane0 = "Scanning...";
        return win::TRUE;
    default:
        return win::FALSE;
    }
}

void ShowListStatus(win::CStatusBar* bar, win::DWORD count, win::ULONGLONG size, int kind) {
    std::string pane0, pane1;
    if (!GetListStatusTexts(count, size, kind, pane0, pane1))
        return;
    // Stored before the bar is checked, so the text is kept even when there is no status bar to
    // show it.
    g_strListStatusText = pane0;
    if (!bar)
        return;
    bar->SetPaneText(0, pane0);
    // While scanning, the second pane keeps the size it showed before; pane1 is empty here and
    // would wipe it.
    if (kind != kStatusScanning)
        bar->SetPaneText(1, pane1);
}

// Attribute tests.

namespace {

// A missing folder, a missing item or a failed query yields no bits, so the tests built on this
// answer FALSE in those cases.
win::ULONG AskAttributes(win::IShellFolder* parent, win::LPCITEMIDLIST item, win::ULONG bits) {
    if (!parent || !item)
        return 0;
    win::ULONG attributes = bits;
    if (win::FAILED(parent->GetAttributesOf(1, &item, &attributes)))
        return 0;
    // The mask keeps bits that were not asked for out of the answer.
    return attributes & bits;
}

} // namespace

win::BOOL IsFileSystemItem(win::IShellFolder* parent, win::LPCITEMIDLIST item) {
    return AskAttributes(parent, item, win::SFGAO_FILESYSTEM) ? win::TRUE : win::FALSE;
}

// An item that is both a folder and browsable does not count as a folder here. The caller must
// have asked for both bits, or the second test has nothing to work on.
win::BOOL IsFolderAttributes(win::ULONG attributes) {
    return (attributes & win::SFGAO_FOLDER) && !(attributes & win::SFGAO_BROWSABLE) ? win::TRUE : win::FALSE;
}

win::BOOL IsFolderItem(win::IShellFolder* parent, win::LPCITEMIDLIST item) {
    return IsFolderAttributes(AskAttributes(parent, item, win::SFGAO_FOLDER | win::SFGAO_BROWSABLE));
}

win::BOOL IsDropTargetItem(win::IShellFolder* parent, win::LPCITEMIDLIST item) {
    return AskAttributes(parent, item, win::SFGAO_DROPTARGET) ? win::TRUE : win::FALSE;
}

win::BOOL IsLinkItem(win::IShellFolder* parent, win::LPCITEMIDLIST item) {
    return AskAttributes(parent, item, win::SFGAO_LINK) ? win::TRUE : win::FALSE;
}

win::BOOL IsRenamableItem(win::IShellFolder* parent, win::LPCITEMIDLIST item) {
    return AskAttributes(parent, item, win::SFGAO_CANRENAME) ? win::TRUE : win::FALSE;
}

// The relative list is asked of the record's parent, so the two must belong together.
win::BOOL HasSubfolders(const ShellItemRef* record) {
    if (!record || !record->parent)
        return win::FALSE;
    return AskAttributes(record->parent, record->relative, win::SFGAO_HASSUBFOLDER) ? win::TRUE : win::FALSE;
}

// Item ID lists.

win::LPITEMIDLIST NextItemID(win::LPCITEMIDLIST item) {
    if (!item)
        return nullptr;
    // The next ID starts cb bytes further on. The terminator has cb 0 and would lead back to
    // itself, so loops must test cb before they step.
    return reinterpret_cast<win::LPITEMIDLIST>(
        const_cast<win::BYTE*>(reinterpret_cast<const win::BYTE*>(item) + item->mkid.cb));
}

win::UINT GetItemIDListSize(win::LPCITEMIDLIST list) {
    return win::ILGetSize(list);
}

// The zero fill matters: whatever the caller does not write reads as a terminator with cb 0. The
// memory comes from the shell allocator, to be freed with FreeItemIDList.
win::LPITEMIDLIST AllocItemIDList(win::UINT size) {
    void* block = win::SHAlloc(size);
    if (block)
        std::memset(block, 0, size);
    return static_cast<win::LPITEMIDLIST>(block);
}

win::LPITEMIDLIST ConcatItemIDLists(win::LPCITEMIDLIST first, win::LPCITEMIDLIST second) {
    return win::ILCombine(first, second);
}

win::LPITEMIDLIST CopyFirstItemID(win::LPCITEMIDLIST list) {
    if (!list)
        return nullptr;
    const win::UINT count = list->mkid.cb;
    // Two of the extra bytes form the terminator. With cb 20 the block has 23 bytes, 0 to 19 are
    // copied, and 20 and 21 stay zero and end the list.
    win::LPITEMIDLIST copy = AllocItemIDList(count + 3);
    if (copy)
        std::memcpy(copy, list, count);
    return copy;
}

void FreeItemIDList(win::LPITEMIDLIST list) {
    win::ILFree(list);
}

// The order is in the low 16 bits of a successful result, read as a signed number. A failed
// comparison gives 0 and so looks the same as equal.
int CompareItemIDs(win::IShellFolder* parent, win::LPCITEMIDLIST a, win::LPCITEMIDLIST b) {
    if (!parent)
        return 0;
    win::HRESULT hr = parent->CompareIDs(0, a, b);
    return win::FAILED(hr) ? 0 : win::HRESULT_CODE_SHORT(hr);
}

win::BOOL HasFileSystemPath(win::LPCITEMIDLIST absolute) {
    std::string path;
    return win::SHGetPathFromIDList(absolute, path);
}

// Names and parsing.

namespace {

std::string Utf16ToUtf8(const char16_t* text, std::size_t length) {
    return QString::fromUtf16(text, qsizetype(length)).toStdString();
}

// Stops at the NUL or at the limit, so arrays that may lack a NUL can be measured. Callers with a
// NUL-ended string pass the largest size_t as the limit.
std::size_t Utf16Length(const char16_t* text, std::size_t limit) {
    std::size_t n = 0;
    while (n < limit && text[n])
        ++n;
    return n;
}

// Copies at most size - 1 bytes without cutting a UTF-8 sequence.
void CopyUtf8(char* buffer, std::size_t size, const std::string& text) {
    // The size must be at least 1, since size - 1 would wrap round at zero.
    std::size_t n = std::min(text.size(), size - 1);
    // If the first byte left out continues a sequence, the cut moves back to that sequence's
    // start. The two-byte letter C3 A9 in a buffer of size 2 starts with n = 1, sees A9, and ends
    // with an empty text.
    while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
}

// Turns the forms of a STRRET into UTF-8. The item is needed for the offset form, whose text lies
// inside the item itself.
win::BOOL StrRetToString(win::STRRET* text, win::LPCITEMIDLIST item, std::string& out) {
    out.clear();
    if (!text)
        return win::FALSE;
    switch (text->uType) {
    case win::STRRET_WSTR:
        if (!text->pOleStr)
            return win::FALSE;
        out = Utf16ToUtf8(text->pOleStr, Utf16Length(text->pOleStr, std::size_t(-1)));
        // The string form hands over its memory, so it is freed here, and the pointer is cleared
        // so that a second call cannot free it again.
        win::SHFree(text->pOleStr);
        text->pOleStr = nullptr;
        return win::TRUE;
    case win::STRRET_OFFSET: {
        // The offset counts from the start of the item and must lie within its cb bytes. With cb
        // 20 and offset 14 the NUL is looked for in the last 6 bytes, and without one the text is
        // refused.
        if (!item || text->uOffset >= item->mkid.cb)
            return win::FALSE;
        const char* start = reinterpret_cast<const char*>(item) + text->uOffset;
        const void* end = std::memchr(start, 0, item->mkid.cb - text->uOffset);
        if (!end)
            return win::FALSE;
        out.assign(start, static_cast<const char*>(end));
        return win::TRUE;
    }
    case win::STRRET_CSTR: {
        const void* end = std::memchr(text->cStr, 0, sizeof text->cStr);
        const char* start = text->cStr;
        // Without a NUL in the array the whole array is taken, so the read does not leave it.
        out.assign(start, end ? static_cast<const char*>(end) : start + sizeof text->cStr);
        return win::TRUE;
    }
    case win::STRRET_WTEXT:
        out = Utf16ToUtf8(text->wText, Utf16Length(text->wText, std::size(text->wText)));
        return win::TRUE;
    default:
        return win::FALSE;
    }
}

} // namespace

// Given a usable buffer, it is NUL-ended on failure too, and a long text is cut at a character
// boundary.
win::BOOL StrRetToText(win::STRRET* text, win::LPCITEMIDLIST item, char* buffer, std::size_t size) {
    if (!buffer || size == 0)
        return win::FALSE;
    buffer[0] = '\0';
    std::string out;
    if (!StrRetToString(text, item, out))
        return win::FALSE;
    CopyUtf8(buffer, size, out);
    return win::TRUE;
}

win::BOOL GetItemDisplayName(win::IShellFolder* folder, win::LPCITEMIDLIST item, win::DWORD flags,
                             std::string& name) {
    name.clear();
    if (!folder)
        return win::FALSE;
    win::STRRET text;
    if (win::FAILED(folder->GetDisplayNameOf(item, flags, &text)))
        return win::FALSE;
    // The same item must be passed on, because an offset result points into it.
    return StrRetToString(&text, item, name);
}

win::BOOL GetItemDisplayName(win::IShellFolder* folder, win::LPCITEMIDLIST item, win::DWORD flags, char* buffer) {
    if (!buffer)
        return win::FALSE;
    buffer[0] = '\0';
    std::string name;
    if (!GetItemDisplayName(folder, item, flags, name))
        return win::FALSE;
    // There is no size parameter: the caller's buffer must hold 260 bytes.
    CopyUtf8(buffer, 260, name);
    return win::TRUE;
}

// Goes by way of text: the folder gives the item's parsing name, and that name is parsed again
// from the desktop. The result is a new list that the caller frees.
win::LPITEMIDLIST GetAbsoluteItemIDList(win::IShellFolder* folder, win::LPCITEMIDLIST item) {
    std::string name;
    if (!GetItemDisplayName(folder, item, win::SHGDN_FORPARSING, name))
        return nullptr;
    return PathToItemIDList(name.c_str());
}

win::LPITEMIDLIST PathToItemIDList(const char* path, win::ULONG* attributes) {
    win::LPITEMIDLIST list = nullptr;
    if (!path || win::FAILED(win::SHParseDisplayName(path, &list, attributes)))
        return nullptr;
    return list;
}

// Parses the path in full and discards the list, so the cost is that of PathToItemIDList. A null
// path gives FALSE.
win::BOOL IsParsablePath(const char* path) {
    win::LPITEMIDLIST list = PathToItemIDList(path);
    win::ILFree(list);
    return list ? win::TRUE : win::FALSE;
}

win::LPITEMIDLIST ParseNameInFolder(win::IShellFolder* folder, const char* name) {
    win::LPITEMIDLIST list = nullptr;
    if (!folder || !name || win::FAILED(folder->ParseDisplayName(nullptr, name, nullptr, &list, nullptr)))
        return nullptr;
    return list;
}

// Returns 0 when both outputs are set, and the caller then owns a folder reference and a list.
// Otherwise it returns -1, as for a path that leaves the folder or the name part empty.
int BindToParentFolder(const char* path, win::IShellFolder** parent, win::LPITEMIDLIST* relative) {
    if (!path || !parent || !relative)
        return -1;
    *parent = nullptr;
    *relative = nullptr;
    std::string folder, name;
    PathSplitFolderName(&folder, &name, path);
    if (folder.empty() || name.empty())
        return -1;
    win::LPITEMIDLIST folderList = PathToItemIDList(folder.c_str());
    if (!folderList)
        return -1;
    win::IShellFolder* desktop = nullptr;
    win::SHGetDesktopFolder(&desktop);
    // A successful bind gives *parent a reference of its own, so the desktop and the folder's list
    // can be let go straight away.
    win::HRESULT hr = desktop->BindToObject(folderList, parent);
    desktop->Release();
    win::ILFree(folderList);
    if (win::FAILED(hr))
        return -1;
    *relative = ParseNameInFolder(*parent, name.c_str());
    // The folder is given back if the name is not found in it, so that a caller seeing -1 has
    // nothing to release.
    if (!*relative) {
        (*parent)->Release();
        *parent = nullptr;
        return -1;
    }
    return 0;
}

// Used to bring a record in line with a new name. The new relative list is made first, so a name
// that cannot be parsed leaves the record as it was.
win::BOOL RefreshItemIDs(ShellTreeItem* record, const char* newName) {
    if (!record || !record->parent || !newName)
        return win::FALSE;
    win::LPITEMIDLIST relative = ParseNameInFolder(record->parent, newName);
    if (!relative)
        return win::FALSE;
    // Needs the new relative list and the parent, both still valid here; the old lists are freed
    // after this.
    win::LPITEMIDLIST absolute = GetAbsoluteItemIDList(record->parent, relative);
    win::ILFree(record->relative);
    win::ILFree(record->absolute);
    record->relative = relative;
    record->absolute = absolute;
    return win::TRUE;
}

// Walks down the list from the start folder, naming each ID in the folder that holds it. Three IDs
// give "A\\B\\C". The return value is the length in bytes after any cut, or 0 on failure.
int GetItemIDListDisplayPath(win::IShellFolder* start, win::LPCITEMIDLIST list, char* buffer, std::size_t size) {
    if (!buffer || size == 0 || !start)
        return 0;
    buffer[0] = '\0';
    std::string text;
    win::IShellFolder* folder = start;
    // The walk releases each folder as it leaves it, the first one included, so it needs its own
    // reference to the caller's folder.
    folder->AddRef();
    for (win::LPCITEMIDLIST item = list; item && item->mkid.cb; item = NextItemID(item)) {
        win::LPITEMIDLIST one = CopyFirstItemID(item);
        std::string name;
        win::BOOL named = GetItemDisplayName(folder, one, win::SHGDN_INFOLDER, name);
        win::LPCITEMIDLIST next = NextItemID(item);
        win::IShellFolder* child = nullptr;
        // The last ID is named but not bound, as it may be a file. Binding is skipped for an ID
        // without a name too, since the walk ends there.
        bool bound = !named || !next->mkid.cb || win::SUCCEEDED(folder->BindToObject(one, &child));
        win::ILFree(one);
        // The text reaches the buffer only after the loop, so a failure halfway leaves it empty
        // and not holding part of a path.
        if (!named || !bound) {
            folder->Release();
            return 0;
        }
        text += name;
        if (next->mkid.cb) {
            text += '\\';
            folder->Release();
            // The child's reference replaces the one just released, so one folder is held at any
            // time between steps.
            folder = child;
        }
    }
    folder->Release();
    CopyUtf8(buffer, size, text);
    return int(std::strlen(buffer));
}

win::BOOL GetItemDisplayText(win::LPCITEMIDLIST absolute, char* buffer) {
    if (!buffer)
        return win::FALSE;
    buffer[0] = '\0';
    win::SHFILEINFO info;
    if (!win::SHGetFileInfo(absolute, 0, &info, sizeof info, win::SHGFI_PIDL | win::SHGFI_DISPLAYNAME))
        return win::FALSE;
    // The buffer must hold 260 bytes; longer names are cut.
    CopyUtf8(buffer, 260, info.szDisplayName);
    return win::TRUE;
}

win::BOOL GetItemTypeText(win::LPCITEMIDLIST absolute, char* buffer) {
    if (!buffer)
        return win::FALSE;
    buffer[0] = '\0';
    win::SHFILEINFO info;
    if (!win::SHGetFileInfo(absolute, 0, &info, sizeof info, win::SHGFI_PIDL | win::SHGFI_TYPENAME))
        return win::FALSE;
    std::string type = info.szTypeName;
    // Without a type name from the shell, one is made from the extension in capitals followed by "
    // File", or plain "File" when there is no extension. Only a to z are raised, so other bytes
    // pass unchanged.
    if (type.empty()) {
        std::string path;
        win::SHGetPathFromIDList(absolute, path);
        const char* ext = PathFindExt(path.c_str());
        std::string upper;
        for (const char* c = ext; *c; ++c)
            upper += (*c >= 'a' && *c <= 'z') ? char(*c - 'a' + 'A') : *c;
        type = *ext ? upper + " File" : "File";
    }
    // This buffer is smaller than the one for names: 80 bytes are assumed.
    CopyUtf8(buffer, 80, type);
    return win::TRUE;
}

// Decodes size, time and attributes from the bytes of the item ID itself, so the file is not
// opened. The result is kept in the record, and detailsRead spares later calls the work.
win::BOOL ReadItemFileData(ShellListItem* record) {
    if (!record)
        return win::FALSE;
    if (record->detailsRead)
        return win::TRUE;
    // Cleared before the checks, so a record that cannot be read holds zeros and not old values.
    record->size = 0;
    record->modified = {};
    record->attributes = 0;
    win::LPCITEMIDLIST item = record->relative ? win::ILFindLastID(record->relative) : nullptr;
    // The last field read below ends at byte 13, so an ID shorter than 14 bytes is refused.
    if (!item || item->mkid.cb < 14)
        return win::FALSE;
    const auto* bytes = reinterpret_cast<const win::BYTE*>(item);
    // The fields are stored low byte first: bytes 31 00 give 0x31. Items of a kind other than
    // these three return FALSE.
    const unsigned kind = bytes[2] | bytes[3] << 8;
    if (kind != 0x31 && kind != 0x32 && kind != 0xB1)
        return win::FALSE;
    // Our items carry the whole size beside the 32-bit field.
    win::ShellItemFields fields;
    // The fallback can hold no more than 32 bits. Its top byte is widened before the shift, so a
    // value of 0x80 or more does not run into the sign of an int.
    if (win::ReadShellItem(item, fields))
        record->size = fields.size;
    else
        record->size = win::ULONGLONG(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | win::DWORD(bytes[7]) << 24);
    win::FILETIME utc{};
    // The date is in bytes 8 and 9, the time in 10 and 11. If they do not convert, the time stays
    // zero and the other fields are still filled.
    if (win::DosDateTimeToFileTime(win::WORD(bytes[8] | bytes[9] << 8), win::WORD(bytes[10] | bytes[11] << 8), &utc))
        win::FileTimeToLocalFileTime(&utc, &record->modified);
    record->attributes = win::DWORD(bytes[12] | bytes[13] << 8);
    // Set last, so a record that failed is tried again on the next call.
    record->detailsRead = true;
    return win::TRUE;
}

win::BOOL GetTreeItemPath(win::CTreeCtrl* tree, win::HTREEITEM item, std::string& path) {
    path.clear();
    if (!tree || !item)
        return win::FALSE;
    // The tree keeps a ShellTreeItem pointer as item data; an item without one gives FALSE.
    const auto* record = reinterpret_cast<const ShellTreeItem*>(tree->GetItemData(item));
    return record ? win::SHGetPathFromIDList(record->absolute, path) : win::FALSE;
}

// Builds the path from the texts shown in the tree, not from the ID lists, so it also works for
// items that have no file-system path.
win::BOOL GetTreeItemTextPath(win::CTreeCtrl* tree, win::HTREEITEM item, std::string& path) {
    path.clear();
    if (!tree || !item)
        return win::FALSE;
    std::vector<std::string> texts;
    // Parents are met from the item up to the root, so the texts are joined in reverse afterwards.
    for (win::HTREEITEM at = item; at; at = tree->GetParentItem(at))
        texts.push_back(tree->GetItemText(at));
    for (auto it = texts.rbegin(); it != texts.rend(); ++it) {
        if (!path.empty())
            path += '\\';
        path += *it;
    }
    return win::TRUE;
}

// Compares menu captions without regard to ASCII case or to where the & stands. Returns 0 for a
// match; two null pointers match, one does not.
int MenuTextDiffers(const char* a, const char* b) {
    if (!a || !b)
        return a != b;
    // The length test still counts the &: "&Copy" matches "Cop&y", but not "Copy", which is one
    // byte shorter.
    if (std::strlen(a) != std::strlen(b))
        return 1;
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; };
    while (*a || *b) {
        if (*a == '&') {
            ++a;
            continue;
        }
        if (*b == '&') {
            ++b;
            continue;
        }
        if (lower(*a) != lower(*b))
            return 1;
        ++a;
        ++b;
    }
    return 0;
}

win::UINT FindMenuItemIdByText(const std::vector<MenuItemCaption>& items, const char* caption) {
    if (!caption)
        return 0;
    // Item captions are cut to 100 bytes and the caption sought is not, so one longer than 100
    // bytes finds nothing. The first match wins, and 0 means none.
    for (const MenuItemCaption& item : items)
        if (MenuTextDiffers(item.caption.substr(0, 100).c_str(), caption) == 0)
            return item.id;
    return 0;
}

// Icons.

int GetShellIconIndex(win::LPCITEMIDLIST absolute, win::UINT flags) {
    win::SHFILEINFO info;
    // As with the lookup by name, a missing list or a failed query gives index 0.
    if (!absolute ||
        !win::SHGetFileInfo(absolute, 0, &info, sizeof info, flags | win::SHGFI_PIDL | win::SHGFI_SYSICONINDEX))
        return 0;
    return info.iIcon;
}

int GetSmallIconIndex(win::LPCITEMIDLIST absolute) {
    return GetShellIconIndex(absolute, win::SHGFI_SMALLICON);
}

int GetSmallOpenIconIndex(win::LPCITEMIDLIST absolute) {
    return GetShellIconIndex(absolute, win::SHGFI_SMALLICON | win::SHGFI_OPENICON);
}

win::HICON GetSmallIcon(win::LPCITEMIDLIST absolute) {
    win::SHFILEINFO info;
    if (!absolute || !win::SHGetFileInfo(absolute, 0, &info, sizeof info,
                                         win::SHGFI_PIDL | win::SHGFI_ICON | win::SHGFI_SMALLICON))
        return nullptr;
    return info.hIcon;
}

// Either pointer may be null, in which case that icon is not looked up.
void SetItemIcons(win::LPCITEMIDLIST absolute, int* image, int* selectedImage) {
    if (image)
        *image = GetSmallIconIndex(absolute);
    if (selectedImage)
        *selectedImage = GetSmallOpenIconIndex(absolute);
}

// Drives and space.

int FindFirstNetworkDrive() {
    // The result is a position in the mount table as read at this moment, so it fits a table with
    // the same entries in the same order. -1 means no network drive.
    const std::vector<win::MountEntry> mounts = win::ReadMountTable();
    for (std::size_t i = 0; i < mounts.size(); ++i)
        if (mounts[i].driveKind == win::DRIVE_REMOTE)
            return int(i);
    return -1;
}

win::BOOL IsOnNetworkDrive(const char* path) {
    return path && win::GetDriveType(path) == win::DRIVE_REMOTE ? win::TRUE : win::FALSE;
}

win::BOOL IsRemovableOrCdromPath(const char* path) {
    if (!path)
        return win::FALSE;
    const win::UINT kind = win::GetDriveType(path);
    return kind == win::DRIVE_REMOVABLE || kind == win::DRIVE_CDROM ? win::TRUE : win::FALSE;
}

namespace {

// The volume a list names: its own mount point for a volume item, else its path.
bool ItemVolumePath(win::LPCITEMIDLIST absolute, std::string& path) {
    return absolute && win::SHGetPathFromIDList(absolute, path);
}

// Shared by the three space queries: total picks the volume's size over its free bytes, and
// removableToo widens the accepted drives. *bytes is written only on success.
win::BOOL Space(const std::string& path, bool removableToo, bool total, win::ULONGLONG* bytes) {
    if (!bytes || path.empty())
        return win::FALSE;
    const win::UINT kind = win::GetDriveType(path.c_str());
    // Other kinds, such as network and CD-ROM drives, are turned away before their space is asked
    // for.
    if (kind != win::DRIVE_FIXED && !(removableToo && kind == win::DRIVE_REMOVABLE))
        return win::FALSE;
    win::ULONGLONG caller = 0, size = 0, free = 0;
    // The caller's own share is fetched because the call returns it, but it is not used; the free
    // figure is that of the whole volume.
    if (!win::GetDiskFreeSpaceEx(path.c_str(), &caller, &size, &free))
        return win::FALSE;
    *bytes = total ? size : free;
    return win::TRUE;
}

} // namespace

// Accepts removable drives, unlike the two queries by item below, which answer for fixed disks
// alone.
win::BOOL GetPathDriveFreeSpace(const char* path, win::ULONGLONG* bytes) {
    return path ? Space(path, true, false, bytes) : win::FALSE;
}

win::BOOL GetItemDriveFreeSpace(win::LPCITEMIDLIST absolute, win::ULONGLONG* bytes) {
    std::string path;
    return ItemVolumePath(absolute, path) ? Space(path, false, false, bytes) : win::FALSE;
}

win::BOOL GetItemDriveTotalSize(win::LPCITEMIDLIST absolute, win::ULONGLONG* bytes) {
    std::string path;
    return ItemVolumePath(absolute, path) ? Space(path, false, true, bytes) : win::FALSE;
}

void GetDriveTypeText(win::LPCITEMIDLIST absolute, std::string& text) {
    text.clear();
    win::LPCITEMIDLIST last = absolute ? win::ILFindLastID(absolute) : nullptr;
    win::ShellItemFields fields;
    // Only a volume is a drive; anything else in the drives' list is a system folder.
    if (!last || !win::ReadShellItem(last, fields) || fields.kind != win::kItemVolume) {
        text = "System Folder";
        return;
    }
    // For a volume item the mode field carries the drive kind. A kind not listed here leaves the
    // text empty.
    switch (fields.mode) {
    case win::DRIVE_REMOVABLE: text = "Removable Disk"; break;
    case win::DRIVE_FIXED: text = "Local Disk"; break;
    case win::DRIVE_REMOTE: text = "Network Connection"; break;
    case win::DRIVE_CDROM: text = "CD-ROM Disc"; break;
    case win::DRIVE_RAMDISK: text = "RAM Disk"; break;
    default: break;
    }
}

// Kind is the column: 0 name, 1 type, 2 total size, 3 free space. A size that cannot be had leaves
// the cell blank, which keeps it apart from a real "0 bytes".
void GetDriveColumnText(int kind, const ShellTreeItem* item, std::string& text) {
    text.clear();
    if (!item)
        return;
    win::ULONGLONG bytes = 0;
    switch (kind) {
    case 0: GetItemDisplayName(item->parent, item->relative, win::SHGDN_INFOLDER, text); break;
    case 1: GetDriveTypeText(item->absolute, text); break;
    case 2:
        if (GetItemDriveTotalSize(item->absolute, &bytes))
            text = FormatSizeAuto(bytes);
        break;
    case 3:
        if (GetItemDriveFreeSpace(item->absolute, &bytes))
            text = FormatSizeAuto(bytes);
        break;
    default: break;
    }
}

win::BOOL GetProgramFilesDir(std::string& path) {
    path.clear();
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion", 0,
                          win::KEY_READ, &key) != win::ERROR_SUCCESS)
        return win::FALSE;
    char value[260] = {};
    // One byte less than the buffer is offered, so the zeroed last byte still ends the text if the
    // value fills the rest.
    win::DWORD size = sizeof value - 1, type = 0;
    win::LONG status = win::RegQueryValueEx(key, "ProgramFilesDir", nullptr, &type,
                                            reinterpret_cast<win::BYTE*>(value), &size);
    win::RegCloseKey(key);
    if (status != win::ERROR_SUCCESS)
        return win::FALSE;
    path.assign(value, strnlen(value, sizeof value));
    return win::TRUE;
}

// Texts.

int CountNameList(const char* names) {
    // The list is a run of NUL-ended names closed by an empty one: "a", "b" and the empty name
    // count as 2. A null pointer counts as 0.
    int count = 0;
    for (const char* at = names; at && *at; at += std::strlen(at) + 1)
        ++count;
    return count;
}

void AddBackslash(std::string& path) {
    // '/' is the separator of local paths.
    if (path.empty() || path.back() != kPathSeparator)
        path += kPathSeparator;
}

// The output is UTF-8. The size is in bytes with the NUL included, and the result is the number of
// bytes written without it.
int WideToAnsi(char* destination, const char16_t* source, int size) {
    if (!destination || size <= 0)
        return 0;
    destination[0] = '\0';
    if (!source)
        return 0;
    CopyUtf8(destination, std::size_t(size), Utf16ToUtf8(source, Utf16Length(source, std::size_t(-1))));
    return int(std::strlen(destination));
}

// Here the size counts 16-bit units and not bytes, again with the NUL included.
int AnsiToWide(char16_t* destination, const char* source, int size) {
    if (!destination || size <= 0)
        return 0;
    destination[0] = 0;
    if (!source)
        return 0;
    const QString wide = QString::fromUtf8(source);
    int n = std::min(int(wide.size()), size - 1);
    // If the first unit left out is the second half of a pair, the first half goes too. A single
    // emoji is two units; with size 2, n starts at 1 and falls to 0.
    if (n > 0 && n < wide.size() && wide.at(n).isLowSurrogate())
        --n; // never half a pair
    std::memcpy(destination, wide.utf16(), std::size_t(n) * sizeof(char16_t));
    destination[n] = 0;
    return n;
}

void CopyTextLimited(char* destination, const char* source, std::size_t size) {
    if (!destination || size == 0)
        return;
    // At most size - 1 bytes of the source are looked at, so it need not be NUL-ended beyond that.
    // A null source gives an empty text.
    std::size_t n = source ? strnlen(source, size - 1) : 0;
    if (n)
        std::memcpy(destination, source, n);
    destination[n] = '\0';
}

// Turns the value at index 0 of a key into text, whatever the value is called. If opened is given,
// the caller gets the key and has to close it, even when FALSE comes back because the value could
// not be read or shown.
win::BOOL ReadFirstRegistryValueText(const char* subkey, win::HKEY root, win::HKEY* opened, std::string& text) {
    text.clear();
    if (opened)
        *opened = nullptr;
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(root, subkey, 0, win::KEY_READ, &key) != win::ERROR_SUCCESS)
        return win::FALSE;
    win::DWORD largest = 0;
    // Asks for the longest value data in the key, so the one read below fits the block sized from
    // it.
    win::RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &largest,
                         nullptr, nullptr);
    std::vector<win::BYTE> data(std::size_t(largest) + 2, 0);
    char name[256] = {};
    win::DWORD nameSize = sizeof name, type = 0, dataSize = largest;
    win::LONG status = win::RegEnumValue(key, 0, name, &nameSize, nullptr, &type, data.data(), &dataSize);
    if (opened)
        *opened = key;
    else
        win::RegCloseKey(key);
    if (status != win::ERROR_SUCCESS)
        return win::FALSE;
    const char* chars = reinterpret_cast<const char*>(data.data());
    char hex[4];
    switch (type) {
    case win::REG_SZ:
    case win::REG_EXPAND_SZ:
        // Registry text may or may not include its NUL in the size; the text ends at whichever
        // comes first.
        text.assign(chars, strnlen(chars, dataSize));
        break;
    case win::REG_DWORD:
        // Four bytes, lowest first: 01 02 00 00 give 1 + 512 = "513".
        text = std::to_string(win::DWORD(data[0] | data[1] << 8 | data[2] << 16 | win::DWORD(data[3]) << 24));
        break;
    case win::REG_MULTI_SZ:
        text = "{ ";
        // Ends at an empty string or at the end of the data. The strings a and b come out as { "a"
        // "b"  }.
        for (std::size_t at = 0; at < dataSize && chars[at];) {
            std::size_t length = strnlen(chars + at, dataSize - at);
            text += '"' + std::string(chars + at, length) + "\"  ";
            at += length + 1;
        }
        text += "}";
        break;
    case win::REG_BINARY:
        for (win::DWORD i = 0; i < dataSize; ++i) {
            // Two digits, a blank and the NUL fill the four characters of hex. Bytes 0A FF give
            // "0a ff " with the last blank kept.
            std::snprintf(hex, sizeof hex, "%02x ", data[i]);
            text += hex;
        }
        break;
    default:
        return win::FALSE;
    }
    return win::TRUE;
}

// Special folders.

namespace {

// The location is a list that starts at the desktop, so the desktop folder is the one to ask for
// its name. The flags decide between a display name and a path.
win::BOOL SpecialFolderName(int csidl, win::DWORD flags, std::string& name) {
    name.clear();
    win::LPITEMIDLIST list = nullptr;
    if (win::FAILED(win::SHGetSpecialFolderLocation(nullptr, csidl, &list)))
        return win::FALSE;
    win::IShellFolder* desktop = nullptr;
    win::SHGetDesktopFolder(&desktop);
    win::BOOL named = GetItemDisplayName(desktop, list, flags, name);
    desktop->Release();
    win::ILFree(list);
    return named;
}

} // namespace

namespace {

// The fallback is put in first and replaced only by a name that is not empty, so the target has a
// text even if the shell cannot name the folder.
void FillName(std::string& target, const char* fallback, int csidl) {
    target = fallback;
    std::string name;
    if (SpecialFolderName(csidl, win::SHGDN_NORMAL, name) && !name.empty())
        target = name;
    // The limit is in bytes and covers the fallback and the shell's name alike.
    if (target.size() > 259)
        target.resize(259);
}

} // namespace

void FillNetworkNeighborhoodName() {
    FillName(g_strNetworkNeighborhoodName, "Network Neighborhood", win::CSIDL_NETWORK);
}

void FillMyComputerName() {
    FillName(g_strMyComputerName, "My Computer", win::CSIDL_DRIVES);
}

void FillRecycleBinName() {
    FillName(g_strRecycleBinName, "RECYCLE BIN", win::CSIDL_BITBUCKET);
}

void FillWindowsFolderIcons() {
    g_nWindowsFolderIcon = win::kSysImageFolder;
    g_nWindowsFolderOpenIcon = win::kSysImageFolderOpen;
    g_nMyComputerIcon = win::kSysImageComputer;
    g_nNetworkNeighborhoodIcon = win::kSysImageNetwork;
    g_nRecycleBinIcon = win::kSysImageRecycleBin;
}

void FillSystemImageLists() {
    win::GetSystemImageList(win::FALSE);
    win::GetSystemImageList(win::TRUE);
}

win::BOOL GetDesktopDirectory(std::string& path) {
    // SHGDN_FORPARSING gives the path; GetDesktopDisplayName asks the same folder for the name
    // shown to the user.
    return SpecialFolderName(win::CSIDL_DESKTOPDIRECTORY, win::SHGDN_FORPARSING, path);
}

win::BOOL GetDesktopDisplayName(std::string& name) {
    return SpecialFolderName(win::CSIDL_DESKTOPDIRECTORY, win::SHGDN_NORMAL, name);
}

win::BOOL GetMyComputerDisplayName(std::string& name) {
    return SpecialFolderName(win::CSIDL_DRIVES, win::SHGDN_NORMAL, name);
}

win::BOOL GetSendToFolder() {
    std::string path;
    if (!g_pViewerContext || !SpecialFolderName(win::CSIDL_SENDTO, win::SHGDN_FORPARSING, path))
        return win::FALSE;
    // The answer goes into the viewer context, replacing the path held there. On FALSE that path
    // is left alone.
    CopyTextLimited(g_pViewerContext->FilePath, path.c_str(), sizeof g_pViewerContext->FilePath);
    return win::TRUE;
}

namespace {

win::BOOL LocalTreePath(std::string& path, bool rootIsDesktop) {
    path.clear();
    // The cast gives null if there is no window or it is not a tree, so this can be called when no
    // folder tree is present.
    auto* tree = dynamic_cast<win::CTreeCtrl*>(win::CWnd::FromHandle(FileManager().GetFolderTreeWindow()));
    if (!tree)
        return win::FALSE;
    win::HTREEITEM item = tree->GetSelectedItem();
    if (!item)
        return win::FALSE;
    // The root has no parent item. It stands for the desktop directory in one variant and for no
    // path in the other.
    if (!tree->GetParentItem(item))
        return rootIsDesktop ? GetDesktopDirectory(path) : win::FALSE;
    return GetTreeItemPath(tree, item, path);
}

} // namespace

win::BOOL GetLocalTreePath(std::string& path) {
    return LocalTreePath(path, true);
}

win::BOOL GetLocalTreePathNoRoot(std::string& path) {
    return LocalTreePath(path, false);
}

// Selections, drops and deletion.

namespace {

// Size in bytes of the header before the names: the offset to the list is in bytes 0 to 3 and the
// wide-character flag in bytes 16 to 19.
constexpr std::size_t kDropHeader = 20;

// The names of a CF_HDROP block: header offset to the list, NUL-ended names,
// an empty name at the end. A list that runs past the block ends there.
std::vector<std::string> DropNames(win::HGLOBAL drop) {
    std::vector<std::string> names;
    if (!drop)
        return names;
    const std::size_t size = win::GlobalSize(drop);
    const auto* bytes = static_cast<const char*>(win::GlobalLock(drop));
    if (!bytes)
        return names;
    if (size >= kDropHeader) {
        const auto* u = reinterpret_cast<const unsigned char*>(bytes);
        std::size_t at = std::size_t(u[0] | u[1] << 8 | u[2] << 16 | std::size_t(u[3]) << 24);
        // With the flag set the names are 16-bit text, which is not read here; the result is then
        // empty.
        const bool wide = (u[16] | u[17] | u[18] | u[19]) != 0;
        // With offset 20 and the names "/a" and "/b", the loop reads at 20 and 23 and stops at the
        // empty name at 26.
        while (!wide && at < size && bytes[at]) {
            const void* end = std::memchr(bytes + at, 0, size - at);
            // A last name without its NUL is dropped, since its end cannot be known.
            if (!end)
                break;
            std::size_t length = std::size_t(static_cast<const char*>(end) - (bytes + at));
            names.emplace_back(bytes + at, length);
            at += length + 1;
        }
    }
    win::GlobalUnlock(drop);
    return names;
}

win::HGLOBAL MakeDropBlock(const std::vector<std::string>& paths) {
    // count x 260 + 21 at the least, as readers of the block expect room.
    std::size_t bytes = kDropHeader + 1;
    for (const std::string& p : paths)
        bytes += p.size() + 1;
    // Two paths of 10 bytes need 21 + 22 = 43 bytes but get 2 x 260 + 21 = 541. Longer paths raise
    // the size above that minimum.
    bytes = std::max(bytes, paths.size() * 260 + 21);
    // The zero fill does part of the work: it supplies the NUL after each path, the empty name at
    // the end, and a wide flag of 0.
    win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_SHARE | win::GMEM_ZEROINIT, bytes);
    if (!block)
        return nullptr;
    auto* at = static_cast<unsigned char*>(win::GlobalLock(block));
    // The offset fits in one byte; the other three are already zero.
    at[0] = static_cast<unsigned char>(kDropHeader);
    std::size_t offset = kDropHeader;
    for (const std::string& p : paths) {
        std::memcpy(at + offset, p.data(), p.size());
        offset += p.size() + 1;
    }
    win::GlobalUnlock(block);
    return block;
}

} // namespace

win::BOOL ClipboardHasFiles() {
    return win::IsClipboardFormatAvailable(win::CF_HDROP);
}

// Unpacks a drop block into the shared file list buffer as NUL-ended names closed by an empty one.
// The previous list is replaced.
win::BOOL CopyDropFileList(win::HGLOBAL drop) {
    const std::vector<std::string> names = DropNames(drop);
    if (names.empty())
        return win::FALSE;
    // Room for 260 bytes a name, as the buffer's readers expect; more when
    // names are longer.
    const std::size_t bytes = names.size() * 260 + 1;
    std::size_t needed = 1;
    for (const std::string& n : names)
        needed += n.size() + 1;
    // Must come before the lock, as the buffer may have to grow to take the names.
    if (!ReallocFileListBuffer(std::max(bytes, needed)))
        return win::FALSE;
    auto* buffer = static_cast<char*>(win::GlobalLock(g_hFileListBuffer));
    if (!buffer) {
        win::AfxMessageBox("Out of memory");
        return win::FALSE;
    }
    std::size_t at = 0;
    for (const std::string& n : names) {
        // The size + 1 copies each name's NUL with it; the one written after the loop closes the
        // list.
        std::memcpy(buffer + at, n.c_str(), n.size() + 1);
        at += n.size() + 1;
    }
    buffer[at] = '\0';
    win::GlobalUnlock(g_hFileListBuffer);
    return win::TRUE;
}

// Mode 2 takes the path stored in the row and mode 0 derives it from the ID list; other modes give
// no paths. Rows without a path are left out, and with none remaining the result is null, not an
// empty block.
win::HGLOBAL ListSelectionToDropFiles(const std::vector<const ShellListItem*>& rows, int mode) {
    std::vector<std::string> paths;
    for (const ShellListItem* row : rows) {
        if (!row)
            continue;
        std::string path;
        if (mode == 2)
            path = row->path;
        else if (mode == 0)
            win::SHGetPathFromIDList(row->absolute, path);
        if (!path.empty())
            paths.push_back(path);
    }
    return paths.empty() ? nullptr : MakeDropBlock(paths);
}

// TRUE means that none of the listed files is left to delete. One failure does not stop the rest,
// and a block without names gives FALSE.
win::BOOL DeleteDroppedFiles(win::HGLOBAL drop) {
    const std::vector<std::string> names = DropNames(drop);
    win::BOOL all = names.empty() ? win::FALSE : win::TRUE;
    for (const std::string& name : names) {
        struct stat st;
        // A name that is already gone counts as done. As lstat looks at the link itself, a
        // dangling link is still deleted.
        if (::lstat(name.c_str(), &st) != 0)
            continue;
        if (!DeleteFileShell(name, win::TRUE))
            all = win::FALSE;
    }
    return all;
}

namespace {

// Also hands back the path it found, which callers go on to use. In modes other than 0 that is the
// row's own path, even when the answer is false.
bool RowIsFolder(const ShellListItem& row, int mode, std::string& path) {
    if (mode == 0) {
        if (!win::SHGetPathFromIDList(row.absolute, path))
            return false;
        return IsFolderItem(row.parent, row.relative);
    }
    path = row.path;
    return mode == 2 && GetPathType(path) == 2;
}

int Ask(const std::string& text) {
    return win::MessageBox(g_hMainWnd, text.c_str(), TheApp().m_pszAppName.c_str(),
                           win::MB_YESNO | win::MB_ICONINFORMATION);
}

// The two delete calls report in opposite ways: DeleteFileShell returns nonzero for success,
// ForceDeleteFile returns 0.
bool DeleteRow(const ShellListItem& row, int mode) {
    std::string path;
    if (RowIsFolder(row, mode, path))
        return DeleteFileShell(path, win::FALSE) != 0;
    // In mode 0 an empty path means that the ID list did not resolve, so nothing is deleted and
    // the row counts as failed.
    if (path.empty())
        path = mode == 0 ? std::string() : row.path;
    return !path.empty() && ForceDeleteFile(path) == 0;
}

} // namespace

// Asks once for the whole selection, by name for a single row and by number for several. Any
// answer but yes leaves the files alone and returns FALSE.
win::BOOL DeleteSelectedListItems(const std::vector<const ShellListItem*>& rows, int mode) {
    std::vector<const ShellListItem*> present;
    for (const ShellListItem* row : rows)
        if (row)
            present.push_back(row);
    if (present.empty())
        return win::FALSE;
    char text[600];
    if (present.size() == 1) {
        std::string path;
        const bool folder = RowIsFolder(*present[0], mode, path);
        // Gives the question something to show when the ID list has no path. A path too long for
        // the text is cut in the question only.
        if (path.empty())
            path = present[0]->path;
        std::snprintf(text, sizeof text,
                      folder ? "Are you sure you want to remove the folder %s and all its contents?"
                             : "Are you sure you want to delete %s?",
                      path.c_str());
        if (Ask(text) != win::IDYES)
            return win::FALSE;
        return DeleteRow(*present[0], mode) ? win::TRUE : win::FALSE;
    }
    std::snprintf(text, sizeof text, "Are you sure you want to delete these %lu items?",
                  static_cast<unsigned long>(present.size()));
    if (Ask(text) != win::IDYES)
        return win::FALSE;
    bool any = false;
    // DeleteRow stands first so that it runs for each row; the other way round, the first success
    // would skip the rest. The result is TRUE if at least one row was deleted, unlike in
    // DeleteDroppedFiles.
    for (const ShellListItem* row : present)
        any = DeleteRow(*row, mode) || any;
    return any ? win::TRUE : win::FALSE;
}

win::BOOL IsLocalItemTagged(const std::vector<std::string>& tags, win::LPCITEMIDLIST absolute) {
    std::string path;
    if (tags.empty() || !win::SHGetPathFromIDList(absolute, path))
        return win::FALSE;
    // Tags are whole paths and are compared byte for byte, so case matters.
    return std::find(tags.begin(), tags.end(), path) != tags.end() ? win::TRUE : win::FALSE;
}

// Path is filled only when a single file is chosen; for several it stays empty and count tells how
// many. Null with a count of 0 means that the user cancelled or chose nothing.
win::HGLOBAL ChooseLocalFiles(std::string& path, int& count) {
    path.clear();
    count = 0;
    win::CWinApp* app = win::AfxGetApp();
    win::FileDialogSpec spec;
    spec.owner = g_hMainWnd;
    spec.title = "Get File Name";
    spec.filter = "All files (*.*)|*.*|";
    spec.fileName = "*.*";
    spec.initialFolder = app ? app->GetProfileString("APP", "Open Directory", "") : std::string();
    spec.flags = win::OFN_ALLOWMULTISELECT | win::OFN_EXPLORER | win::OFN_NODEREFERENCELINKS | win::OFN_HIDEREADONLY;
    if (!win::RunFileDialog(spec))
        return nullptr;
    // Falls back to the single name when the dialog filled no list of names.
    std::vector<std::string> chosen = spec.fileNames.empty() ? std::vector<std::string>{spec.fileName} : spec.fileNames;
    if (chosen.empty() || chosen[0].empty())
        return nullptr;
    if (chosen.size() > 1) {
        // The folder of the first file is remembered for the next time the dialog opens.
        std::string folder = GetPathFolder(chosen[0].c_str());
        AddBackslash(folder);
        if (app)
            app->WriteProfileString("APP", "Open Directory", folder.c_str());
    } else {
        path = chosen[0];
        if (app)
            app->WriteProfileString("APP", "Open Directory", GetPathFolder(path.c_str()).c_str());
    }
    count = int(chosen.size());
    return MakeDropBlock(chosen);
}

void ClearDragState(void* state) {
    // The caller's block must have room for four pointers, 32 bytes where a pointer takes 8.
    if (state)
        std::memset(state, 0, 4 * sizeof(void*));
}

// Drag-and-drop handlers.

DragDropHandler::~DragDropHandler() = default;

// Handler i owns the menu positions from bounds[i] up to but not including bounds[i + 1], so
// bounds has one more entry in use than there are handlers.
DragDropHandlerTable g_dragDropHandlers;

namespace {

std::map<std::string, DragDropHandlerMaker>& HandlerMakers() {
    // Made on first use, so classes can register during static initialisation whatever the order.
    // It is not destroyed, so it also outlasts other static objects.
    static auto* makers = new std::map<std::string, DragDropHandlerMaker>;
    return *makers;
}

constexpr std::size_t kMaxDragDropHandlers = 20;
// A handler item's command ID is this number plus its position in the menu.
constexpr win::UINT kFirstHandlerId = 1003;
constexpr win::UINT kLastHandlerId = 0x7FFF;

} // namespace

// A null maker removes the class; registering a class again replaces its maker.
void RegisterDragDropHandlerClass(const std::string& classId, DragDropHandlerMaker maker) {
    if (maker)
        HandlerMakers()[classId] = maker;
    else
        HandlerMakers().erase(classId);
}

// Has to run before a menu is built anew, because AddDragDropHandlerItems appends to the table and
// old handlers would keep their old positions.
void ReleaseDragDropHandlers() {
    g_dragDropHandlers.handlers.clear();
    std::fill(std::begin(g_dragDropHandlers.bounds), std::end(g_dragDropHandlers.bounds), 0u);
}

void AddDragDropHandlerItems(std::vector<MenuItemCaption>& menu, const std::string& target,
                             const std::vector<std::string>& dragged) {
    const char* base = "Directory\\shellex\\DragDropHandlers";
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_CLASSES_ROOT, base, 0, win::KEY_READ, &key) != win::ERROR_SUCCESS)
        return;
    DragDropHandlerTable& table = g_dragDropHandlers;
    // The limit counts handlers taken in, not keys looked at, so keys without a registered class
    // do not use up places.
    for (win::DWORD index = 0; table.handlers.size() < kMaxDragDropHandlers; ++index) {
        char name[256] = {};
        win::DWORD size = sizeof name;
        if (win::RegEnumKeyEx(key, index, name, &size, nullptr, nullptr, nullptr, nullptr) != win::ERROR_SUCCESS)
            break;
        const std::string subkey = std::string(base) + "\\" + name;
        std::string classId;
        // The first value of the handler's key is taken as the class ID. Keys whose class has no
        // registered maker are passed over.
        if (!ReadFirstRegistryValueText(subkey.c_str(), win::HKEY_CLASSES_ROOT, nullptr, classId))
            continue;
        auto maker = HandlerMakers().find(classId);
        if (maker == HandlerMakers().end())
            continue;
        std::unique_ptr<DragDropHandler> handler = maker->second(target, dragged, subkey);
        if (!handler)
            continue;
        const win::UINT before = win::UINT(menu.size());
        // If the menu holds 3 items and the handler adds 2, it is offered IDs from 1006, and its
        // bounds become 3 and 5.
        handler->QueryContextMenu(menu, before + kFirstHandlerId, kLastHandlerId);
        const std::size_t n = table.handlers.size();
        table.bounds[n] = before;
        // A handler that adds no items gets an empty range, which no position can match.
        table.bounds[n + 1] = win::UINT(menu.size());
        table.handlers.push_back(std::move(handler));
    }
    win::RegCloseKey(key);
}

win::BOOL InvokeDragDropHandlerItem(win::UINT id, win::HWND owner) {
    // Smaller IDs belong to other menu items; without this test the unsigned subtraction below
    // would wrap round.
    if (id < kFirstHandlerId)
        return win::FALSE;
    const win::UINT position = id - kFirstHandlerId;
    DragDropHandlerTable& table = g_dragDropHandlers;
    for (std::size_t i = 0; i < table.handlers.size(); ++i) {
        if (position >= table.bounds[i] && position < table.bounds[i + 1]) {
            // The handler gets the number of its own item, counted from 0. With bounds 3 and 5, ID
            // 1007 is position 4 and so command 1.
            table.handlers[i]->InvokeCommand(position - table.bounds[i], owner);
            return win::TRUE;
        }
    }
    return win::FALSE;
}
