// Global memory table. Handles carry a generation count in their high bits
// so that a stale handle never reaches a reused slot.
#include "platform/base/memory.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <vector>
#include <sys/mman.h>
#include <unistd.h>

namespace win {
namespace {

// Hands out heap blocks behind encoded handles. GlobalAlloc puts the memory in a slot of one table
// and packs slot and generation into the handle; calls that take a handle decode it through Find
// under the table's lock and fail when slot, generation or live flag do not fit. Freed slots go on
// a list and are reused with the next generation. byAddress leads from a block's start address
// back to its slot and has to change together with data.
struct Block {
    void* data = nullptr;
    std::size_t size = 0;
    UINT locks = 0;
    std::uint32_t generation = 0;
    bool live = false;
};

struct MemoryTable {
    std::mutex lock;
    std::vector<Block> blocks{1}; // slot 0 is never used: a null handle stays invalid
    std::vector<std::uint32_t> free;
    std::unordered_map<const void*, std::size_t> byAddress;
    std::size_t live = 0;
};

// Created on first use and never deleted, so blocks can still be freed while static objects are
// destroyed at exit.
MemoryTable& Table() {
    static MemoryTable* table = new MemoryTable;
    return *table;
}

// Slot in bits 4-27, generation from bit 28, low four bits zero: slot 1 with generation 1 gives
// 0x10000010.
std::uintptr_t Encode(std::size_t slot, std::uint32_t generation) {
    return (static_cast<std::uintptr_t>(generation) << 24 | slot) << 4;
}

// Lock held. The pointer is good only until the lock is let go, as a growing table moves its
// blocks.
Block* Find(MemoryTable& t, HGLOBAL handle) {
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    if (value == 0 || (value & 0xF) != 0)
        return nullptr;
    value >>= 4;
    std::size_t slot = value & 0xFFFFFF;
    auto generation = static_cast<std::uint32_t>(value >> 24);
    if (slot == 0 || slot >= t.blocks.size())
        return nullptr;
    Block& b = t.blocks[slot];
    if (!b.live || b.generation != generation)
        return nullptr;
    return &b;
}

// A picture's pixels are tens of megabytes filled once: in large pages the
// kernel faults them in a few hundred times instead of once every 4 KiB.
void AskForLargePages(void* data, std::size_t bytes) {
    constexpr std::size_t kLarge = 8 << 20;
    if (bytes < kLarge)
        return;
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    // Rounded inward so the hint covers only whole pages of this block: with 4 KiB pages a start
    // of 0x1010 goes up to 0x2000.
    const auto start = (reinterpret_cast<std::uintptr_t>(data) + page - 1) & ~(page - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(data) + bytes) & ~(page - 1);
    if (end > start)
        ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
}

} // namespace

HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes) {
    // A request for 0 bytes still gets one byte, and so an address of its own for byAddress;
    // GlobalSize reports 0 for it.
    void* data = (flags & GMEM_ZEROINIT) ? std::calloc(bytes ? bytes : 1, 1) : std::malloc(bytes ? bytes : 1);
    if (!data)
        return nullptr;
    AskForLargePages(data, bytes);
    auto& t = Table();
    std::lock_guard guard(t.lock);
    std::size_t slot;
    if (!t.free.empty()) {
        slot = t.free.back();
        t.free.pop_back();
    } else {
        slot = t.blocks.size();
        if (slot > 0xFFFFFF) {
            std::free(data);
            return nullptr;
        }
        t.blocks.emplace_back();
    }
    Block& b = t.blocks[slot];
    b.data = data;
    b.size = bytes;
    b.locks = 0;
    // Raised at each use of the slot, so the handle from the use before fails in Find.
    b.generation = (b.generation + 1) & 0xFFFFFF;
    b.live = true;
    ++t.live;
    t.byAddress[data] = slot;
    return reinterpret_cast<HGLOBAL>(Encode(slot, b.generation));
}

void* GlobalLock(HGLOBAL handle) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    Block* b = Find(t, handle);
    if (!b)
        return nullptr;
    ++b->locks;
    return b->data;
}

BOOL GlobalUnlock(HGLOBAL handle) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    Block* b = Find(t, handle);
    if (!b || b->locks == 0)
        return FALSE;
    --b->locks;
    // After two locks the first unlock gives TRUE and the second FALSE. A dead handle or an
    // unlocked block also gives FALSE.
    return b->locks != 0 ? TRUE : FALSE;
}

std::size_t GlobalSize(HGLOBAL handle) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    Block* b = Find(t, handle);
    return b ? b->size : 0;
}

UINT GlobalLockCount(HGLOBAL handle) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    Block* b = Find(t, handle);
    return b ? b->locks : 0;
}

// The handle stays the same while the memory may move, so pointers from earlier locks are void
// afterwards. If realloc fails, the old block is untouched.
HGLOBAL GlobalReAlloc(HGLOBAL handle, std::size_t bytes, UINT flags) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    Block* b = Find(t, handle);
    if (!b || b->locks != 0)
        return nullptr; // a locked block cannot move
    void* data = std::realloc(b->data, bytes ? bytes : 1);
    if (!data)
        return nullptr;
    // Rekeyed under the lock: another thread's GlobalAlloc may already have been given the old
    // address, but it cannot enter it before this entry is gone.
    auto slot = t.byAddress.extract(b->data);
    slot.key() = data;
    t.byAddress.insert(std::move(slot));
    // Growing from 10 to 16 bytes clears 6 bytes from offset 10, so b->size must still hold the
    // old size here.
    if ((flags & GMEM_ZEROINIT) && bytes > b->size)
        std::memset(static_cast<char*>(data) + b->size, 0, bytes - b->size);
    b->data = data;
    b->size = bytes;
    return handle;
}

// Frees the block whatever its lock count. The generation stays as it is: the cleared live flag
// already makes the handle fail until GlobalAlloc reuses the slot.
HGLOBAL GlobalFree(HGLOBAL handle) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    Block* b = Find(t, handle);
    if (!b)
        return handle;
    t.byAddress.erase(b->data);
    std::free(b->data);
    b->data = nullptr;
    b->size = 0;
    b->locks = 0;
    b->live = false;
    --t.live;
    auto value = reinterpret_cast<std::uintptr_t>(handle) >> 4;
    t.free.push_back(static_cast<std::uint32_t>(value & 0xFFFFFF));
    return nullptr;
}

HGLOBAL GlobalHandle(const void* memory) {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    auto it = t.byAddress.find(memory);
    if (it == t.byAddress.end())
        return nullptr;
    return reinterpret_cast<HGLOBAL>(Encode(it->second, t.blocks[it->second].generation));
}

std::size_t GlobalBlockCount() {
    auto& t = Table();
    std::lock_guard guard(t.lock);
    return t.live;
}

} // namespace win
