// CDataObject: what the local file list hands to the drag loop. It holds
// copies of absolute item ID lists and renders them, afresh on every
// GetData, as the "HRBLDataFormat" block (the lists themselves) or as
// CF_HDROP (their paths; items without a path are left out).
//
// The "HRBLDataFormat" block: DWORD 0 (or the caller's value), the count n,
// the offset of the first list (12 + 4n), n offsets from the block's start,
// the lists one after another with their terminators, one zero byte.
//
// Lifetime: born with one reference (the creator's); Release at 0 frees
// the copies. Rendered blocks belong to the receiver. Threads: the one that
// made it.
#pragma once

#include <memory>
#include <vector>

#include "filemanager/itemidlistmgr.h"
#include "platform/base/dataobject.h"

inline constexpr const char* kHrblDataFormatName = "HRBLDataFormat";

class CDataObject final : public win::IDataObject {
public:
    // Null when the allocator cannot be had.
    static CDataObject* Create(const win::LPCITEMIDLIST* lists, win::UINT count);

    CDataObject(const CDataObject&) = delete;
    CDataObject& operator=(const CDataObject&) = delete;

    win::HRESULT QueryInterface(win::REFIID iid, void** object) override;
    win::ULONG AddRef() override;
    win::ULONG Release() override;
    win::HRESULT GetData(win::FORMATETC* format, win::STGMEDIUM* medium) override;
    win::HRESULT GetDataHere(win::FORMATETC* format, win::STGMEDIUM* medium) override;
    win::HRESULT QueryGetData(win::FORMATETC* format) override;
    win::HRESULT GetCanonicalFormatEtc(win::FORMATETC* in, win::FORMATETC* out) override;
    win::HRESULT SetData(win::FORMATETC* format, win::STGMEDIUM* medium, win::BOOL release) override;
    win::HRESULT EnumFormatEtc(win::DWORD direction, win::IEnumFORMATETC** out) override;
    win::HRESULT DAdvise(win::FORMATETC* format, win::DWORD flags, win::IAdviseSink* sink,
                         win::DWORD* connection) override;
    win::HRESULT DUnadvise(win::DWORD connection) override;
    win::HRESULT EnumDAdvise(win::IEnumSTATDATA** out) override;

private:
    CDataObject() = default;
    ~CDataObject();

    win::ULONG m_nRefCount = 1;
    win::LPITEMIDLIST* m_pidlArray = nullptr;
    win::IMalloc* m_pMalloc = nullptr;
    std::unique_ptr<CItemIDListMgr> m_pListMgr;
    win::UINT m_nListCount = 0;
    win::UINT m_nFormatCount = 0;
    win::FORMATETC* m_pFormats = nullptr;
    win::UINT m_cfHrblDataFormat = 0;
};

// The CF_HDROP block of the lists' paths, sized from the paths' lengths;
// null when it cannot be made.
win::HGLOBAL CreateHDropFromItemIDLists(const win::LPCITEMIDLIST* lists, win::UINT count);
// The "HRBLDataFormat" block with `first` at offset 0; null when it cannot
// be made.
win::HGLOBAL BuildItemIDListBlock(const win::LPCITEMIDLIST* lists, win::UINT count, win::DWORD first);
// The lists of such a block (copies the caller frees with ILFree); empty
// for a block whose counts or offsets do not fit inside it.
std::vector<win::LPITEMIDLIST> ReadItemIDListBlock(win::HGLOBAL block);
