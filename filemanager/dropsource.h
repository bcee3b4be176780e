// CDropSource: the drag source the local list and the folder tree hand to
// the drag loop. It only decides when the drag ends: Escape cancels,
// releasing both mouse buttons drops; the loop draws its own cursors.
//
// Lifetime: one drag; created with one reference by the view that starts
// it and released by that view after the loop returns (Release deletes it
// at 0).
#pragma once

#include "platform/base/dataobject.h"

class CDropSource final : public win::IDropSource {
public:
    CDropSource() = default;
    CDropSource(const CDropSource&) = delete;
    CDropSource& operator=(const CDropSource&) = delete;

    win::HRESULT QueryInterface(win::REFIID iid, void** object) override;
    win::ULONG AddRef() override;
    win::ULONG Release() override;
    win::HRESULT QueryContinueDrag(win::BOOL escapePressed, win::DWORD keyState) override;
    win::HRESULT GiveFeedback(win::DWORD effect) override;

private:
    ~CDropSource() = default;
    win::ULONG m_nRefCount = 1;
};
