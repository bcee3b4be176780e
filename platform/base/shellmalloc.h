// The shell's allocator as an interface: item ID lists and the blocks the
// shell hands out are made and freed through it (SHAlloc and SHFree hold
// the same heap).
//
// Threads: any; the allocator is one process-wide object that is never
// destroyed (AddRef and Release count nothing).
#pragma once

#include <cstddef>

#include "platform/base/export.h"
#include "platform/base/unknown.h"

namespace win {

inline constexpr IID IID_IMalloc = {0x00000002, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IMalloc : public IUnknown {
public:
    virtual void* Alloc(std::size_t bytes) = 0;
    virtual void* Realloc(void* block, std::size_t bytes) = 0;
    virtual void Free(void* block) = 0;
    // The heap keeps no sizes: -1 (unknown) and -1 (cannot tell).
    virtual std::size_t GetSize(void* block) = 0;
    virtual int DidAlloc(void* block) = 0;
    virtual void HeapMinimize() = 0;

protected:
    ~IMalloc() = default;
};

// The allocator with one reference for the caller; E_POINTER for no out.
HRBL_BASE_API HRESULT SHGetMalloc(IMalloc** out);

} // namespace win
