// CShellFolder: one file-system folder of the shell namespace while a local
// view works on it: its item ID lists and folder interfaces, and the three
// operations the views call: a unique name for a new folder or item,
// copying or moving items of another CShellFolder into it, and copying or
// moving dropped files into it.
//
// The copies and moves run through win::SHFileOperation on a worker thread
// while the calling thread waits serving messages, so the window stays
// responsive and the operation's questions are asked as usual. They answer
// the operation's real result, and announce (SHChangeNotify) only items
// that are there afterwards, respectively gone.
//
// Threads: user-interface thread.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/shellfolder.h"
#include "platform/base/types.h"

namespace win {
constexpr HRESULT E_ABORT = HRESULT(0x80004004u);
} // namespace win

class CShellFolder {
public:
    // From an absolute list (the desktop for an empty one).
    explicit CShellFolder(win::LPCITEMIDLIST absolute);
    // From the parent's folder, the folder's relative and absolute lists,
    // its own folder and a value of the creator. A reference is taken on
    // both folders; the lists are copied.
    CShellFolder(win::IShellFolder* parent, win::LPCITEMIDLIST relative, win::LPCITEMIDLIST absolute,
                 win::IShellFolder* folder, win::LPARAM value);
    virtual ~CShellFolder();
    CShellFolder(const CShellFolder&) = delete;
    CShellFolder& operator=(const CShellFolder&) = delete;

    // Whether the folder could be bound.
    bool IsUsable() const { return m_pFolder != nullptr; }

    // "New Folder" (folder TRUE) or "New Item", else that text, a blank and
    // 1, 2, ... : a name no item of the folder has (without regard to case).
    // Writes at most size bytes (with the NUL); returns EnumObjects' result.
    virtual win::HRESULT MakeUniqueName(win::BOOL folder, char* buffer, std::size_t size);
    // Copies (move FALSE) or moves the items (absolute lists, or lists whose
    // last item names an item of the source) of the source folder into this
    // one, one target name for each source. S_OK when all were done,
    // S_FALSE when the user would not overwrite some, E_ABORT when the user
    // cancelled, E_FAIL when one failed (the operation said what), and
    // E_OUTOFMEMORY when nothing could be prepared.
    virtual win::HRESULT CopyItemsFrom(CShellFolder* source, win::LPCITEMIDLIST* items, win::UINT count,
                                       win::BOOL move);
    // Copies or moves the files of a CF_HDROP block into this folder; the
    // same results (E_OUTOFMEMORY for a block without files).
    virtual win::HRESULT DropFiles(win::HGLOBAL drop, win::BOOL move);

    const std::string& GetPath() const { return m_strPath; }
    win::IShellFolder* GetFolder() const { return m_pFolder; }
    win::IShellFolder* GetParentFolder() const { return m_pParent; }
    win::LPCITEMIDLIST GetAbsoluteList() const { return m_pidlAbsolute; }
    win::LPCITEMIDLIST GetRelativeList() const { return m_pidlRelative; }
    win::LPARAM GetValue() const { return m_lValue; }

    // Internal operations, public for the views.
    std::string ChildPath(win::LPCITEMIDLIST child) const;
    std::string ChildName(win::LPCITEMIDLIST child) const;
    win::LPITEMIDLIST ChildAbsoluteList(win::LPCITEMIDLIST child) const; // SHFree by the caller
    bool IsChildFolder(win::LPCITEMIDLIST child) const;

private:
    void ReadPath();

    std::string m_strPath; // empty for a virtual folder
    win::LPITEMIDLIST m_pidlRelative = nullptr;
    win::LPITEMIDLIST m_pidlAbsolute = nullptr;
    win::IShellFolder* m_pParent = nullptr;
    win::IShellFolder* m_pFolder = nullptr;
    win::LPARAM m_lValue = 0;
};
