// CImpIDropSource: reference counting and the drag loop's two questions.
#include "filemanager/impidropsource.h"

#include "platform/base/debugoutput.h"

using namespace win;

namespace {
// The left and right mouse buttons of the drag loop's key state.
constexpr DWORD kMouseButtons = 0x0001 | 0x0002;
} // namespace

CImpIDropSource::~CImpIDropSource() {
    if (m_nRefCount != 0)
        OutputDebugString("Deleting the object too early \n");
}

HRESULT CImpIDropSource::QueryInterface(REFIID iid, void** object) {
    OutputDebugString("CImpIDropSource::QueryInterface()\n");
    if (!object)
        return E_POINTER;
    // Only these two interfaces are known; any other request gets a null pointer and no reference.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropSource)) {
        *object = static_cast<IDropSource*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CImpIDropSource::AddRef() {
    OutputDebugString("CImpIDropSource::AddRef()\n");
    return ++m_nRefCount;
}

ULONG CImpIDropSource::Release() {
    OutputDebugString("CImpIDropSource::Release()\n");
    // Read into a local first, since no member may be touched after the delete.
    const ULONG count = --m_nRefCount;
    if (count == 0)
        delete this;
    return count;
}

HRESULT CImpIDropSource::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
    OutputDebugString("CImpIDropSource::QueryContinueDrag()\n");
    // Escape is tested first, so it cancels even when the buttons are already up.
    if (escapePressed)
        return DRAGDROP_S_CANCEL;
    // One button still held keeps the drag going: a state of 0x0002 leaves 2 and continues, while
    // 0x0008 (Ctrl alone) leaves 0 and drops.
    if ((keyState & kMouseButtons) == 0)
        return DRAGDROP_S_DROP;
    return S_OK;
}

HRESULT CImpIDropSource::GiveFeedback(DWORD) {
    OutputDebugString("CImpIDropSource::GiveFeedback()\n");
    // Leaves the cursor for each effect to the drag loop.
    return DRAGDROP_S_USEDEFAULTCURSORS;
}
