// Media release and the FTP views' drag blocks.
#include "platform/base/dataobject.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"

namespace win {

void ReleaseStgMedium(STGMEDIUM* medium) {
    if (!medium)
        return;
    // A release interface takes precedence: the block is then its concern and is not freed here.
    if (medium->pUnkForRelease)
        medium->pUnkForRelease->Release();
    else if (medium->tymed == TYMED_HGLOBAL && medium->hGlobal)
        GlobalFree(medium->hGlobal);
    *medium = STGMEDIUM{};
}

HGLOBAL MakeDragSourceBlock(LONG_PTR value) {
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT, kDragSourceBlockSize);
    auto* at = block ? static_cast<char*>(GlobalLock(block)) : nullptr;
    if (!at) {
        if (block)
            GlobalFree(block);
        return nullptr;
    }
    // The names start at offset 20, just past the DROPFILES header; its other fields stay zero
    // from the allocation.
    at[0] = 20;
    // The bound of 260 leaves the block's last byte zero, so the list stays terminated.
    std::snprintf(at + 20, kDragSourceBlockSize - 21, "%lld", static_cast<long long>(value));
    GlobalUnlock(block);
    return block;
}

bool ReadDragSourceBlock(HGLOBAL block, LONG_PTR& value) {
    const std::vector<std::string> names = ReadDropFilesBlock(block);
    if (names.size() != 1 || names[0].empty() || names[0].size() >= 260)
        return false;
    // strtoll reports overflow only through errno, so it is cleared first. `value` is written only
    // after both checks pass.
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(names[0].c_str(), &end, 10);
    if (errno != 0 || *end != '\0')
        return false;
    value = static_cast<LONG_PTR>(number);
    return true;
}

} // namespace win
