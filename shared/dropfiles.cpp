/*
 * Builds a drop list for one path in a zeroed global block, which is returned unlocked and belongs
 * to the caller.
 */
#include "shared/dropfiles.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/base/memory.h"

win::HGLOBAL CreateSingleFileHDrop(const std::string& path) {
    constexpr std::size_t kHeader = 20, kBlock = 281;
    // A long path would run past the fixed block: the block grows instead.
    const std::size_t bytes = std::max(kBlock, kHeader + path.size() + 2);
    win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_SHARE | win::GMEM_ZEROINIT, bytes);
    auto* p = static_cast<std::uint8_t*>(block ? win::GlobalLock(block) : nullptr);
    if (!p) {
        if (block)
            win::GlobalFree(block);
        return nullptr;
    }
    // Only the list offset and the path are written; the zeroed allocation supplies the other
    // header fields and both terminators.
    const std::uint32_t offset = kHeader;
    std::memcpy(p, &offset, sizeof offset);
    std::memcpy(p + kHeader, path.data(), path.size());
    win::GlobalUnlock(block);
    return block;
}
