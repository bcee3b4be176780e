// CImpIDataObject: stored formats and the drag source block.
#include "filemanager/impidataobject.h"

#include <new>

#include "filemanager/enumformatetc.h"
#include "platform/base/debugoutput.h"

using namespace win;

namespace {

// Keeps format and medium pairs in two parallel arrays, of which the first m_nNumFormats slots are
// in use. SetData fills or replaces a slot, and QueryGetData and EnumFormatEtc answer from the
// slots. GetData uses a slot only to see that the format was offered; the block it hands out is
// built from the source value, not from the stored medium.
void Trace(const char* line) {
    OutputDebugString(line);
}

} // namespace

CImpIDataObject::~CImpIDataObject() {
    if (m_nRefCount != 0)
        Trace("Deleting the object too early \n");
    for (int i = 0; i < m_nNumFormats; ++i)
        ReleaseStgMedium(&m_media[i]);
}

HRESULT CImpIDataObject::QueryInterface(REFIID iid, void** object) {
    Trace("CImpIDataObject::QueryInterface()\n");
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
        *object = static_cast<IDataObject*>(this);
        // The pointer handed out carries its own reference; on a new object this takes the count
        // from 0 to 1.
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CImpIDataObject::AddRef() {
    Trace("CImpIDataObject::AddRef()\n");
    return ++m_nRefCount;
}

ULONG CImpIDataObject::Release() {
    Trace("CImpIDataObject::Release()\n");
    // The count is kept in a local because the member is gone once the object has deleted itself.
    const ULONG count = --m_nRefCount;
    if (count == 0)
        delete this;
    return count;
}

HRESULT CImpIDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
    Trace("CImpIDataObject::GetData()\n");
    if (!format || !medium)
        return E_INVALIDARG;
    for (int i = 0; i < m_nNumFormats; ++i) {
        const FORMATETC& stored = m_formats[i];
        // Format, aspect and medium type must all be equal here; the request's other fields are
        // not compared.
        if (stored.cfFormat != format->cfFormat || stored.dwAspect != format->dwAspect ||
            stored.tymed != format->tymed)
            continue;
        // Other formats can be stored and enumerated, but their data is not handed out.
        if (stored.cfFormat != CF_FTPLISTDRAG && stored.cfFormat != CF_FTPTREEDRAG)
            return DV_E_FORMATETC;
        HGLOBAL block = MakeDragSourceBlock(m_nSourceValue);
        if (!block)
            return E_FAIL;
        medium->tymed = m_media[i].tymed;
        medium->hGlobal = block;
        // With no release object named, the block belongs to the receiver, who frees it with
        // ReleaseStgMedium. That is why each call needs a block of its own.
        medium->pUnkForRelease = nullptr;
        return S_OK;
    }
    return DV_E_FORMATETC;
}

HRESULT CImpIDataObject::GetDataHere(FORMATETC* format, STGMEDIUM* medium) {
    Trace("CImpIDataObject::GetDataHere()\n");
    return format && medium ? E_NOTIMPL : E_INVALIDARG;
}

HRESULT CImpIDataObject::QueryGetData(FORMATETC* format) {
    Trace("CImpIDataObject::QueryGetData()\n");
    if (!format)
        return S_FALSE;
    if (!(format->dwAspect & DVASPECT_CONTENT))
        return DV_E_DVASPECT;
    for (int i = 0; i < m_nNumFormats; ++i)
        if (m_formats[i].cfFormat == format->cfFormat && (m_formats[i].tymed & format->tymed))
            return S_OK;
    return DV_E_TYMED;
}

HRESULT CImpIDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC*) {
    Trace("CImpIDataObject::GetCanonicalFormatEtc()\n");
    return DATA_S_SAMEFORMATETC;
}

HRESULT CImpIDataObject::SetData(FORMATETC* format, STGMEDIUM* medium, BOOL release) {
    Trace("CImpIDataObject::SetData()\n");
    // The slot copies the handle, not the data, and the destructor releases it. A medium the
    // caller meant to keep would thus be freed twice.
    if (!release)
        return E_FAIL;
    if (!format || !medium)
        return E_INVALIDARG;
    // Slots are found by clipboard format alone, so setting a format again with another aspect or
    // medium type replaces the earlier entry.
    for (int i = 0; i < m_nNumFormats; ++i)
        if (m_formats[i].cfFormat == format->cfFormat) {
            // The same handle and release object mean the same medium set again; releasing it
            // would free the block about to be stored.
            if (m_media[i].hGlobal != medium->hGlobal || m_media[i].pUnkForRelease != medium->pUnkForRelease)
                ReleaseStgMedium(&m_media[i]);
            m_formats[i] = *format;
            m_media[i] = *medium;
            return S_OK;
        }
    // Nothing has been stored at this point, so on this failure the medium still belongs to the
    // caller.
    if (m_nNumFormats >= kMaxFormats)
        return E_OUTOFMEMORY;
    m_formats[m_nNumFormats] = *format;
    m_media[m_nNumFormats] = *medium;
    ++m_nNumFormats;
    return S_OK;
}

HRESULT CImpIDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) {
    Trace("CImpIDataObject::EnumFormatEtc()\n");
    if (!out)
        return OLE_S_USEREG;
    *out = nullptr;
    // OLE_S_USEREG is a success code, so a caller asking for another direction must look at the
    // pointer, null by now, and not only at the result.
    if (direction != DATADIR_GET)
        return OLE_S_USEREG;
    auto* enumerator = new (std::nothrow) CMyEnumFormatEtc(m_formats, ULONG(m_nNumFormats));
    if (!enumerator)
        return E_OUTOFMEMORY;
    return enumerator->QueryInterface(IID_IEnumFORMATETC, reinterpret_cast<void**>(out));
}

HRESULT CImpIDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) {
    Trace("CImpIDataObject::DAdvise()\n");
    return E_NOTIMPL;
}

HRESULT CImpIDataObject::DUnadvise(DWORD) {
    Trace("CImpIDataObject::DUnadvise()\n");
    return E_NOTIMPL;
}

HRESULT CImpIDataObject::EnumDAdvise(IEnumSTATDATA**) {
    Trace("CImpIDataObject::EnumDAdvise()\n");
    return OLE_E_ADVISENOTSUPPORTED;
}
