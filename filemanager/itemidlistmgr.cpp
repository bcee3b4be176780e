// CItemIDListMgr: item ID list arithmetic over the shell allocator.
#include "filemanager/itemidlistmgr.h"

#include <cstring>

using namespace win;

namespace {

// Walks and builds item ID lists by byte arithmetic: a step reads the item's leading size and
// moves on by that many bytes, until a size of 0. GetSize and GetLastItem do the walking; Copy,
// Concatenate and GetParent use them to learn how many bytes to take, and put the result in a new
// block, or return null when the allocator gives none. The size is read with memcpy because an
// item may start at an odd address.
USHORT ItemSize(const void* item) {
    USHORT cb;
    std::memcpy(&cb, item, sizeof cb);
    return cb;
}

} // namespace

CItemIDListMgr::CItemIDListMgr() {
    if (SHGetMalloc(&m_pMalloc) != S_OK)
        m_pMalloc = nullptr;
}

CItemIDListMgr::~CItemIDListMgr() {
    if (m_pMalloc)
        m_pMalloc->Release();
}

void* CItemIDListMgr::Alloc(std::size_t bytes) {
    return m_pMalloc ? m_pMalloc->Alloc(bytes) : nullptr;
}

void CItemIDListMgr::Free(void* block) {
    if (m_pMalloc && block)
        m_pMalloc->Free(block);
}

LPITEMIDLIST CItemIDListMgr::GetNextItem(LPCITEMIDLIST item) const {
    if (!item)
        return nullptr;
    auto* bytes = reinterpret_cast<const BYTE*>(item);
    // On the terminator this adds 0 and returns the same address, so a loop must test the size
    // before it steps.
    return reinterpret_cast<LPITEMIDLIST>(const_cast<BYTE*>(bytes + ItemSize(item)));
}

UINT CItemIDListMgr::GetSize(LPCITEMIDLIST list) const {
    if (!list)
        return 0;
    // Starts with the terminator's two bytes: items of 20 and 14 bytes give 2 + 20 + 14 = 36.
    UINT size = sizeof(USHORT);
    for (LPCITEMIDLIST item = list; ItemSize(item) != 0; item = GetNextItem(item))
        size += ItemSize(item);
    return size;
}

LPITEMIDLIST CItemIDListMgr::GetLastItem(LPCITEMIDLIST list) const {
    if (!list || ItemSize(list) == 0)
        return nullptr;
    LPCITEMIDLIST last = list;
    for (LPCITEMIDLIST item = list; ItemSize(item) != 0; item = GetNextItem(item))
        last = item;
    // Points into the caller's list, so it must not be freed and lasts only as long as that list.
    return const_cast<LPITEMIDLIST>(last);
}

LPITEMIDLIST CItemIDListMgr::Copy(LPCITEMIDLIST list) {
    if (!list)
        return nullptr;
    const UINT size = GetSize(list);
    auto* copy = static_cast<LPITEMIDLIST>(Alloc(size));
    if (copy)
        std::memcpy(copy, list, size);
    return copy;
}

LPITEMIDLIST CItemIDListMgr::Concatenate(LPCITEMIDLIST first, LPCITEMIDLIST second) {
    if (!first)
        return Copy(second);
    if (!second)
        return Copy(first);
    // The first list gives up its terminator and the second keeps its own: sizes 36 and 12 make a
    // = 34, b = 12 and a block of 46 bytes.
    const UINT a = GetSize(first) - sizeof(USHORT);
    const UINT b = GetSize(second);
    auto* joined = static_cast<BYTE*>(Alloc(a + b));
    if (!joined)
        return nullptr;
    std::memcpy(joined, first, a);
    std::memcpy(joined + a, second, b);
    return reinterpret_cast<LPITEMIDLIST>(joined);
}

LPITEMIDLIST CItemIDListMgr::GetParent(LPCITEMIDLIST list) {
    LPITEMIDLIST last = GetLastItem(list);
    if (!last || last == list)
        return nullptr;
    // The last item's offset is the length of all items before it. With items of 20 and 14 bytes,
    // 20 are kept and 22 allocated, the last two being the new terminator.
    const auto keep = std::size_t(reinterpret_cast<const BYTE*>(last) - reinterpret_cast<const BYTE*>(list));
    auto* parent = static_cast<BYTE*>(Alloc(keep + sizeof(USHORT)));
    if (!parent)
        return nullptr;
    std::memcpy(parent, list, keep);
    std::memset(parent + keep, 0, sizeof(USHORT));
    return reinterpret_cast<LPITEMIDLIST>(parent);
}

LPITEMIDLIST* CItemIDListMgr::AllocPointerArray(std::size_t count) {
    auto* array = static_cast<LPITEMIDLIST*>(Alloc(count * sizeof(LPITEMIDLIST)));
    // Cleared so that entries not yet filled read as null.
    if (array)
        std::memset(array, 0, count * sizeof(LPITEMIDLIST));
    return array;
}
