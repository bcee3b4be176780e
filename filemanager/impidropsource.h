// CImpIDropSource: the drop source of the FTP views. Escape cancels,
// releasing both mouse buttons drops; the loop draws its own cursors.
// Every call writes a trace line to the debugger output.
//
// Lifetime: born with no reference; the creator's QueryInterface takes the
// first, Release at 0 deletes. Threads: the one that made it.
#pragma once

#include "platform/base/dataobject.h"

class CImpIDropSource final : public win::IDropSource {
public:
    CImpIDropSource() = default;
    CImpIDropSource(const CImpIDropSource&) = delete;
    CImpIDropSource& operator=(const CImpIDropSource&) = delete;

    win::HRESULT QueryInterface(win::REFIID iid, void** object) override;
    win::ULONG AddRef() override;
    win::ULONG Release() override;
    win::HRESULT QueryContinueDrag(win::BOOL escapePressed, win::DWORD keyState) override;
    win::HRESULT GiveFeedback(win::DWORD effect) override;

private:
    ~CImpIDropSource();
    win::ULONG m_nRefCount = 0;
};
