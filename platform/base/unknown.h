// The object model's smallest pieces: result codes, interface ids and the
// reference-counted IUnknown, for the objects the program hands to the
// system's loops (drag sources, data objects).
//
// Threads: an object is used by the thread that made it.
#pragma once

#include <cstring>

// The result codes S_OK, E_FAIL and the rest live with the shell folders.
#include "platform/base/shellfolder.h"
#include "platform/base/types.h"

namespace win {

constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_POINTER = HRESULT(0x80004003u);

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};
using IID = GUID;
using REFIID = const IID&;
inline bool IsEqualIID(REFIID a, REFIID b) {
    return std::memcmp(&a, &b, sizeof(IID)) == 0;
}

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

} // namespace win
