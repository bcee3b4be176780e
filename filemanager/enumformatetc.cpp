// The format enumerators: a cursor over an owned copy of the formats.
#include "filemanager/enumformatetc.h"

#include <new>
#include <string>

#include "platform/base/debugoutput.h"

using namespace win;

// The vector copies the range, so the caller's array may go away as soon as the constructor
// returns. The starting reference count comes from the derived class: 1 for CEnumFormatEtc, 0 for
// CMyEnumFormatEtc.
CFormatEnumerator::CFormatEnumerator(const FORMATETC* formats, ULONG count, ULONG references, bool traced)
    : m_nRefCount(references), m_formats(formats, formats + count), m_bTraced(traced) {}

CFormatEnumerator::~CFormatEnumerator() {
    if (m_bTraced && m_nRefCount != 0)
        OutputDebugString("Deleting the object too early \n");
}

void CFormatEnumerator::Trace(const char* method) const {
    if (m_bTraced)
        OutputDebugString(("CEnumFormatEtc::" + std::string(method) + "()\n").c_str());
}

HRESULT CFormatEnumerator::QueryInterface(REFIID iid, void** object) {
    Trace("QueryInterface");
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IEnumFORMATETC)) {
        *object = static_cast<IEnumFORMATETC*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CFormatEnumerator::AddRef() {
    Trace("AddRef");
    return ++m_nRefCount;
}

ULONG CFormatEnumerator::Release() {
    Trace("Release");
    // The count is kept in a local because the object may be gone after the delete, and
    // m_nRefCount could no longer be read for the return value.
    const ULONG count = --m_nRefCount;
    if (count == 0)
        delete this;
    return count;
}

HRESULT CFormatEnumerator::Next(ULONG count, FORMATETC* formats, ULONG* fetched) {
    Trace("Next");
    if (count == 0 || !formats || m_nPosition >= m_formats.size())
        return S_FALSE;
    if (!fetched && count != 1)
        return S_FALSE;
    ULONG copied = 0;
    // Delivers what is left even when that is less than asked: with three formats, position 2 and
    // a count of 2, one format is copied, the position becomes 3 and the result is S_FALSE.
    while (copied < count && m_nPosition < m_formats.size())
        formats[copied++] = m_formats[m_nPosition++];
    if (fetched)
        *fetched = copied;
    return copied == count ? S_OK : S_FALSE;
}

HRESULT CFormatEnumerator::Skip(ULONG count) {
    Trace("Skip");
    // The position never passes the size, so the subtraction cannot wrap. With three formats and
    // position 1, Skip(2) moves to 3, while Skip(3) returns S_FALSE and leaves the position at 1.
    if (m_formats.size() - m_nPosition < count)
        return S_FALSE;
    m_nPosition += count;
    return S_OK;
}

HRESULT CFormatEnumerator::Reset() {
    Trace("Reset");
    m_nPosition = 0;
    return S_OK;
}

HRESULT CFormatEnumerator::Clone(IEnumFORMATETC** out) {
    Trace("Clone");
    if (!out)
        return S_FALSE;
    CFormatEnumerator* copy = MakeCopy();
    if (!copy) {
        *out = nullptr;
        return E_OUTOFMEMORY;
    }
    // MakeCopy starts at 0, so the position is carried over here; the clone then goes on from the
    // same format, independently of this one.
    copy->m_nPosition = m_nPosition;
    *out = copy;
    return S_OK;
}

CFormatEnumerator* CEnumFormatEtc::MakeCopy() const {
    return new (std::nothrow) CEnumFormatEtc(m_formats.data(), ULONG(m_formats.size()));
}

CFormatEnumerator* CMyEnumFormatEtc::MakeCopy() const {
    auto* copy = new (std::nothrow) CMyEnumFormatEtc(m_formats.data(), ULONG(m_formats.size()));
    // The constructor leaves the count at 0, but Clone hands the object out without calling
    // QueryInterface, so the caller's reference is set here.
    if (copy)
        copy->m_nRefCount = 1;
    return copy;
}
