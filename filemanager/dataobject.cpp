// CDataObject: the local list's data object and its two renderings.
#include "filemanager/dataobject.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "filemanager/enumformatetc.h"
#include "platform/base/clipboard.h"
#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"

using namespace win;

namespace {

// Packs shell item ID lists into memory blocks for data transfer and unpacks them again.
// CDataObject::Create copies the caller's lists and declares two formats; GetData renders either
// on request, as file paths through CreateHDropFromItemIDLists or as the lists themselves through
// BuildItemIDListBlock. QueryGetData and EnumFormatEtc tell a receiver what is on offer.
// ReadItemIDListBlock is the counterpart that checks a block and copies its lists out.
void PutDword(BYTE* at, DWORD value) {
    std::memcpy(at, &value, sizeof value);
}

DWORD GetDword(const BYTE* at) {
    DWORD value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

} // namespace

CDataObject* CDataObject::Create(const LPCITEMIDLIST* lists, UINT count) {
    auto* object = new (std::nothrow) CDataObject;
    if (!object)
        return nullptr;
    if (SHGetMalloc(&object->m_pMalloc) != S_OK) {
        // Nulled so that the destructor does not Release an allocator that was never obtained.
        object->m_pMalloc = nullptr;
        delete object;
        return nullptr;
    }
    object->m_pListMgr = std::make_unique<CItemIDListMgr>();
    // At least one slot, so that zero lists do not look like a failed allocation to the check
    // below.
    object->m_pidlArray = object->m_pListMgr->AllocPointerArray(count ? count : 1);
    if (!object->m_pListMgr->IsValid() || !object->m_pidlArray) {
        delete object;
        return nullptr;
    }
    for (UINT i = 0; i < count; ++i)
        object->m_pidlArray[i] = object->m_pListMgr->Copy(lists[i]);
    // The destructor frees this many lists, so the count is set once the slots are filled.
    object->m_nListCount = count;
    object->m_cfHrblDataFormat = RegisterClipboardFormat(kHrblDataFormatName);
    object->m_nFormatCount = 2;
    object->m_pFormats = new FORMATETC[2];
    object->m_pFormats[0] = FORMATETC{CLIPFORMAT(object->m_cfHrblDataFormat), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    object->m_pFormats[1] = FORMATETC{CLIPFORMAT(CF_HDROP), nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    return object;
}

// The lists go first, then the array that holds them, then the manager that allocated both.
CDataObject::~CDataObject() {
    if (m_pListMgr) {
        if (m_pidlArray) {
            for (UINT i = 0; i < m_nListCount; ++i)
                m_pListMgr->Free(m_pidlArray[i]);
            m_pListMgr->Free(m_pidlArray);
        }
        m_pListMgr.reset();
    }
    if (m_pMalloc)
        m_pMalloc->Release();
    delete[] m_pFormats;
}

HRESULT CDataObject::QueryInterface(REFIID iid, void** object) {
    if (!object)
        return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDataObject)) {
        *object = static_cast<IDataObject*>(this);
        AddRef();
        return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
}

ULONG CDataObject::AddRef() {
    return ++m_nRefCount;
}

ULONG CDataObject::Release() {
    // Kept in a local, because the member is gone after delete.
    const ULONG count = --m_nRefCount;
    if (count == 0)
        delete this;
    return count;
}

HRESULT CDataObject::GetData(FORMATETC* format, STGMEDIUM* medium) {
    if (!format || !medium)
        return E_INVALIDARG;
    HGLOBAL block = nullptr;
    const auto lists = const_cast<const LPCITEMIDLIST*>(m_pidlArray);
    if (format->cfFormat == CF_HDROP)
        block = CreateHDropFromItemIDLists(lists, m_nListCount);
    else if (format->cfFormat == m_cfHrblDataFormat)
        block = BuildItemIDListBlock(lists, m_nListCount, 0);
    else
        return E_INVALIDARG;
    if (!block)
        return E_OUTOFMEMORY;
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = block;
    // Null makes the receiver the owner: ReleaseStgMedium frees the block, which is why each call
    // renders a new one.
    medium->pUnkForRelease = nullptr;
    return S_OK;
}

HRESULT CDataObject::GetDataHere(FORMATETC*, STGMEDIUM*) {
    return E_NOTIMPL;
}

HRESULT CDataObject::QueryGetData(FORMATETC* format) {
    if (!format)
        return E_INVALIDARG;
    if (!(format->dwAspect & DVASPECT_CONTENT))
        return DV_E_DVASPECT;
    // tymed is a set of bits, so a receiver that accepts several media passes as long as global
    // memory is among them.
    if ((format->cfFormat == CF_HDROP || format->cfFormat == m_cfHrblDataFormat) && (format->tymed & TYMED_HGLOBAL))
        return S_OK;
    return DV_E_TYMED;
}

HRESULT CDataObject::GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) {
    if (!out)
        return E_INVALIDARG;
    // No target device, and the return code says that the rendering is the same for all of them.
    out->ptd = nullptr;
    return DATA_S_SAMEFORMATETC;
}

HRESULT CDataObject::SetData(FORMATETC*, STGMEDIUM*, BOOL) {
    return E_NOTIMPL;
}

HRESULT CDataObject::EnumFormatEtc(DWORD direction, IEnumFORMATETC** out) {
    if (!out)
        return E_INVALIDARG;
    *out = nullptr;
    // SetData is not implemented, so there are no formats to list for the other direction.
    if (direction != DATADIR_GET)
        return E_NOTIMPL;
    auto* enumerator = new (std::nothrow) CEnumFormatEtc(m_pFormats, m_nFormatCount);
    if (!enumerator)
        return E_OUTOFMEMORY;
    const HRESULT hr = enumerator->QueryInterface(IID_IEnumFORMATETC, reinterpret_cast<void**>(out));
    // The caller holds the only reference from here on.
    enumerator->Release();
    return hr;
}

HRESULT CDataObject::DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) {
    return E_NOTIMPL;
}

HRESULT CDataObject::DUnadvise(DWORD) {
    return E_NOTIMPL;
}

HRESULT CDataObject::EnumDAdvise(IEnumSTATDATA**) {
    return E_NOTIMPL;
}

HGLOBAL CreateHDropFromItemIDLists(const LPCITEMIDLIST* lists, UINT count) {
    std::vector<std::string> paths;
    for (UINT i = 0; i < count; ++i) {
        std::string path;
        // Items without a file-system path are left out, so the block may name fewer files than
        // count.
        if (lists[i] && SHGetPathFromIDList(lists[i], path) && !path.empty())
            paths.push_back(std::move(path));
    }
    if (paths.empty()) {
        // An empty list still is a block: header and the final NUL.
        HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT, 21);
        if (auto* at = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr) {
            // The low byte of the header's first field, the offset of the names: they start right
            // after the 20 header bytes, where the zeroed last byte is the NUL.
            at[0] = 20;
            GlobalUnlock(block);
        }
        return block;
    }
    return MakeDropFilesBlock(paths);
}

// Layout: first, count, the offset of the first list, one offset per list, then the lists. Two
// lists of 10 and 14 bytes start at 12 + 8 = 20 and 30, and the block takes 20 + 24 + 1 = 45
// bytes, the last one left zero.
HGLOBAL BuildItemIDListBlock(const LPCITEMIDLIST* lists, UINT count, DWORD first) {
    CItemIDListMgr mgr;
    if (!mgr.IsValid())
        return nullptr;
    std::size_t size = 12 + 4 * std::size_t(count) + 1;
    for (UINT i = 0; i < count; ++i)
        size += mgr.GetSize(lists[i]);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_SHARE | GMEM_ZEROINIT, size);
    auto* at = block ? static_cast<BYTE*>(GlobalLock(block)) : nullptr;
    if (!at) {
        if (block)
            GlobalFree(block);
        return nullptr;
    }
    PutDword(at, first);
    PutDword(at + 4, count);
    DWORD offset = 12 + 4 * count;
    PutDword(at + 8, offset);
    for (UINT i = 0; i < count; ++i) {
        PutDword(at + 12 + 4 * i, offset);
        const UINT listSize = mgr.GetSize(lists[i]);
        if (listSize)
            std::memcpy(at + offset, lists[i], listSize);
        offset += listSize;
    }
    GlobalUnlock(block);
    return block;
}

// The caller owns the returned lists and frees them with ILFree. An empty vector means an unusable
// block or one without lists.
std::vector<LPITEMIDLIST> ReadItemIDListBlock(HGLOBAL block) {
    std::vector<LPITEMIDLIST> lists;
    const std::size_t size = block ? GlobalSize(block) : 0;
    // 13 bytes is what BuildItemIDListBlock asks for with no lists: 12 of header and the spare
    // byte.
    const auto* at = size >= 13 ? static_cast<const BYTE*>(GlobalLock(block)) : nullptr;
    if (!at)
        return lists;
    const DWORD count = GetDword(at + 4);
    // Dividing the size avoids the overflow that multiplying a huge count could cause; 45 bytes
    // allow at most (45 - 13) / 4 = 8 offsets.
    bool good = count <= (size - 13) / 4;
    for (DWORD i = 0; good && i < count; ++i) {
        const std::size_t offset = GetDword(at + 12 + 4 * std::size_t(i));
        // Walk the items inside the block only.
        std::size_t end = offset;
        while (good) {
            // The two length bytes must lie inside the block before they are read; an item
            // reaching past the end is caught here on the next round.
            if (end + 2 > size) {
                good = false;
                break;
            }
            USHORT cb;
            std::memcpy(&cb, at + end, 2);
            if (cb == 0)
                break;
            // An item's length includes its own two length bytes, so 1 cannot be valid.
            if (cb < 2)
                good = false;
            end += cb;
        }
        if (!good)
            break;
        // end stands on the terminator, which is copied too: items of 6 and 8 bytes at offset 20
        // give end 34 and a copy of 16 bytes.
        auto* copy = static_cast<LPITEMIDLIST>(SHAlloc(end + 2 - offset));
        std::memcpy(copy, at + offset, end + 2 - offset);
        lists.push_back(copy);
    }
    GlobalUnlock(block);
    // All or nothing: one bad list discards those already copied.
    if (!good) {
        for (LPITEMIDLIST list : lists)
            ILFree(list);
        lists.clear();
    }
    return lists;
}
