// CDropSource: reference counting and the drag loop's two questions.
#include "filemanager/dropsource.h"

using namespace win;

namespace {
// The left and right mouse buttons of the drag loop's key state.
constexpr DWORD kMouseButtons = 0x0001 | 0x0002;
} // namespace

HRESULT CDropSource::QueryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDropSource)) {
        *object = static_cast<IDropSource*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CDropSource::AddRef() {
    return ++m_nRefCount;
}

ULONG CDropSource::Release() {
    ULONG count = --m_nRefCount;
    if (count == 0)
        delete this;
    return count;
}

HRESULT CDropSource::QueryContinueDrag(BOOL escapePressed, DWORD keyState) {
    if (escapePressed)
        return DRAGDROP_S_CANCEL;
    if ((keyState & kMouseButtons) == 0)
        return DRAGDROP_S_DROP;
    return S_OK;
}

HRESULT CDropSource::GiveFeedback(DWORD /*effect*/) {
    return DRAGDROP_S_USEDEFAULTCURSORS;
}
