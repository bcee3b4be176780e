// CImpIDataObject: the data object of the FTP views (remote list and
// accounts tree). It carries no file data, only a number naming the source:
// the list's window handle (CF_FTPLISTDRAG) or the dragged tree item's
// handle (CF_FTPTREEDRAG); the drop target asks the source for the rest.
// Up to five formats are stored with SetData; only the two drag formats
// are rendered (the 281-byte block, fresh on each GetData).
//
// Every call writes a trace line to the debugger output.
//
// Lifetime: born with no reference; the creator's QueryInterface takes the
// first, Release at 0 deletes. Threads: the one that made it.
#pragma once

#include "platform/base/dataobject.h"

class CImpIDataObject final : public win::IDataObject {
public:
    static constexpr int kMaxFormats = 5;

    CImpIDataObject() = default;
    CImpIDataObject(const CImpIDataObject&) = delete;
    CImpIDataObject& operator=(const CImpIDataObject&) = delete;

    void SetSourceValue(win::LONG_PTR value) { m_nSourceValue = value; }
    win::LONG_PTR GetSourceValue() const { return m_nSourceValue; }
    int GetFormatCount() const { return m_nNumFormats; }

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
    ~CImpIDataObject();

    win::ULONG m_nRefCount = 0;
    int m_nNumFormats = 0;
    win::FORMATETC m_formats[kMaxFormats]{};
    win::STGMEDIUM m_media[kMaxFormats]{};
    win::LONG_PTR m_nSourceValue = 0;
};
