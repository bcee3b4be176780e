// The format enumerators of the data objects: CEnumFormatEtc for the local
// list's CDataObject (born with one reference) and CMyEnumFormatEtc for the
// FTP views' CImpIDataObject (born with none, its creator's QueryInterface
// takes the first; it writes a trace line on every call). Each owns a copy
// of the formats and a position that starts at 0.
//
// Lifetime: Release at 0 deletes. Threads: the one that made it.
#pragma once

#include <vector>

#include "platform/base/dataobject.h"

class CFormatEnumerator : public win::IEnumFORMATETC {
public:
    CFormatEnumerator(const CFormatEnumerator&) = delete;
    CFormatEnumerator& operator=(const CFormatEnumerator&) = delete;

    win::HRESULT QueryInterface(win::REFIID iid, void** object) override;
    win::ULONG AddRef() override;
    win::ULONG Release() override;
    win::HRESULT Next(win::ULONG count, win::FORMATETC* formats, win::ULONG* fetched) override;
    win::HRESULT Skip(win::ULONG count) override;
    win::HRESULT Reset() override;
    win::HRESULT Clone(win::IEnumFORMATETC** out) override;

protected:
    CFormatEnumerator(const win::FORMATETC* formats, win::ULONG count, win::ULONG references, bool traced);
    virtual ~CFormatEnumerator();
    // A new enumerator of the same kind over the same formats, one reference.
    virtual CFormatEnumerator* MakeCopy() const = 0;
    void Trace(const char* method) const;

    win::ULONG m_nRefCount;
    std::vector<win::FORMATETC> m_formats;
    win::ULONG m_nPosition = 0;
    bool m_bTraced;
};

class CEnumFormatEtc final : public CFormatEnumerator {
public:
    CEnumFormatEtc(const win::FORMATETC* formats, win::ULONG count) : CFormatEnumerator(formats, count, 1, false) {}

private:
    CFormatEnumerator* MakeCopy() const override;
};

class CMyEnumFormatEtc final : public CFormatEnumerator {
public:
    CMyEnumFormatEtc(const win::FORMATETC* formats, win::ULONG count) : CFormatEnumerator(formats, count, 0, true) {}

private:
    CFormatEnumerator* MakeCopy() const override;
};
