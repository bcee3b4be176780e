// ID list arithmetic and the shell allocator; the folders live in
// shellfolders.cpp.
#include "platform/base/shellfolder.h"

#include <cstdlib>
#include <cstring>

namespace win {

void* SHAlloc(std::size_t bytes) {
    // malloc(0) may return null, which callers take for lack of memory, so at least one byte is
    // asked for.
    return std::malloc(bytes ? bytes : 1);
}

void SHFree(void* block) {
    std::free(block);
}

UINT ILGetSize(LPCITEMIDLIST list) {
    if (!list)
        return 0;
    // Starts with the two bytes of the terminator: items of 10 and 20 bytes give 32. The walk
    // stops only at a zero cb, so the list must be terminated.
    UINT size = 2;
    for (const auto* at = reinterpret_cast<const BYTE*>(list); reinterpret_cast<const SHITEMID*>(at)->cb;
         at += reinterpret_cast<const SHITEMID*>(at)->cb)
        size += reinterpret_cast<const SHITEMID*>(at)->cb;
    return size;
}

LPITEMIDLIST ILGetNext(LPCITEMIDLIST item) {
    if (!item || item->mkid.cb == 0)
        return nullptr;
    // The result points into the same block and must not be freed. After the last item it is the
    // terminator, not null.
    return reinterpret_cast<LPITEMIDLIST>(const_cast<BYTE*>(reinterpret_cast<const BYTE*>(item) + item->mkid.cb));
}

LPITEMIDLIST ILFindLastID(LPCITEMIDLIST list) {
    if (!list)
        return nullptr;
    LPCITEMIDLIST last = list;
    for (LPCITEMIDLIST at = list; at->mkid.cb; at = ILGetNext(at))
        last = at;
    // For an empty list this is the list itself, that is, its terminator.
    return const_cast<LPITEMIDLIST>(last);
}

LPITEMIDLIST ILClone(LPCITEMIDLIST list) {
    if (!list)
        return nullptr;
    UINT size = ILGetSize(list);
    auto* copy = static_cast<LPITEMIDLIST>(SHAlloc(size));
    if (copy)
        std::memcpy(copy, list, size);
    return copy;
}

LPITEMIDLIST ILCloneFirst(LPCITEMIDLIST list) {
    if (!list)
        return nullptr;
    UINT first = list->mkid.cb;
    auto* copy = static_cast<BYTE*>(SHAlloc(first + 2));
    if (!copy)
        return nullptr;
    // The zeroed two bytes after the item become the terminator; an empty list yields just that.
    std::memset(copy, 0, first + 2);
    std::memcpy(copy, list, first);
    return reinterpret_cast<LPITEMIDLIST>(copy);
}

LPITEMIDLIST ILCombine(LPCITEMIDLIST first, LPCITEMIDLIST second) {
    // The first list loses its terminator so that the second follows directly: sizes 32 and 12
    // give 30 + 12 = 42 bytes. A null list counts as empty.
    UINT a = first ? ILGetSize(first) - 2 : 0;
    UINT b = second ? ILGetSize(second) : 2;
    auto* list = static_cast<BYTE*>(SHAlloc(a + b));
    if (!list)
        return nullptr;
    if (a)
        std::memcpy(list, first, a);
    if (second)
        std::memcpy(list + a, second, b);
    else
        list[a] = list[a + 1] = 0;
    return reinterpret_cast<LPITEMIDLIST>(list);
}

BOOL ILRemoveLastID(LPITEMIDLIST list) {
    if (!list || list->mkid.cb == 0)
        return FALSE;
    // A zero cb turns the last item into the terminator in place; the block keeps its size.
    ILFindLastID(list)->mkid.cb = 0;
    return TRUE;
}

BOOL ILIsEmpty(LPCITEMIDLIST list) {
    return !list || list->mkid.cb == 0 ? TRUE : FALSE;
}

void ILFree(LPITEMIDLIST list) {
    SHFree(list);
}

} // namespace win
