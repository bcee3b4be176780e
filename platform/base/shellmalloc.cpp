// The shell allocator over the heap of SHAlloc and SHFree.
#include "platform/base/shellmalloc.h"

#include <cstdlib>

#include "platform/base/shellfolder.h"

namespace win {
namespace {

// Puts the IMalloc interface over SHAlloc and SHFree through one shared, stateless object, which
// is why QueryInterface can hand it out without counting a reference.
class ShellMalloc final : public IMalloc {
public:
    HRESULT QueryInterface(REFIID iid, void** object) override {
        if (!object)
            return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IMalloc)) {
            *object = static_cast<IMalloc*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    void* Alloc(std::size_t bytes) override { return SHAlloc(bytes); }
    // At least one byte is requested, since realloc with size 0 may free the block and return
    // null, which looks like failure.
    void* Realloc(void* block, std::size_t bytes) override { return std::realloc(block, bytes ? bytes : 1); }
    void Free(void* block) override { SHFree(block); }
    std::size_t GetSize(void*) override { return std::size_t(-1); }
    int DidAlloc(void*) override { return -1; }
    void HeapMinimize() override {}
};

} // namespace

HRESULT SHGetMalloc(IMalloc** out) {
    if (!out)
        return E_POINTER;
    // Initialised once even if threads race here, so callers share one pointer.
    static ShellMalloc allocator;
    *out = &allocator;
    return S_OK;
}

} // namespace win
