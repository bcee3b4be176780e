// CItemIDListMgr: sizes, copies, joins and cuts item ID lists through the
// shell allocator. A list is a run of items, each led by its 16-bit byte
// size, ended by a size of 0; a null list counts as absent.
//
// Lifetime: holds the allocator from creation to destruction; what it
// allocates belongs to the caller, freed with Free.
#pragma once

#include <cstddef>

#include "platform/base/shellfolder.h"
#include "platform/base/shellmalloc.h"

class CItemIDListMgr {
public:
    CItemIDListMgr();
    ~CItemIDListMgr();
    CItemIDListMgr(const CItemIDListMgr&) = delete;
    CItemIDListMgr& operator=(const CItemIDListMgr&) = delete;

    // Whether the allocator was obtained (nothing below works without it).
    bool IsValid() const { return m_pMalloc != nullptr; }

    void* Alloc(std::size_t bytes);
    void Free(void* block);
    win::LPITEMIDLIST GetNextItem(win::LPCITEMIDLIST item) const;
    // Bytes including the two-byte terminator; 0 for null.
    win::UINT GetSize(win::LPCITEMIDLIST list) const;
    win::LPITEMIDLIST GetLastItem(win::LPCITEMIDLIST list) const;
    win::LPITEMIDLIST Copy(win::LPCITEMIDLIST list);
    win::LPITEMIDLIST Concatenate(win::LPCITEMIDLIST first, win::LPCITEMIDLIST second);
    // A copy without the last item; null for a list of one item or none.
    win::LPITEMIDLIST GetParent(win::LPCITEMIDLIST list);
    win::LPITEMIDLIST* AllocPointerArray(std::size_t count);

private:
    win::IMalloc* m_pMalloc = nullptr;
};
