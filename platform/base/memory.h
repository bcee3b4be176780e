// Movable global memory blocks addressed by handles: packed DIBs, clipboard
// data and the shared context record cross subsystems and libraries this
// way. One handle table per process (this library is shared).
#pragma once

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

constexpr UINT GMEM_FIXED = 0x0000;
constexpr UINT GMEM_MOVEABLE = 0x0002;
constexpr UINT GMEM_ZEROINIT = 0x0040;
constexpr UINT GMEM_SHARE = 0x2000;
constexpr UINT GMEM_DDESHARE = GMEM_SHARE;
constexpr UINT GHND = GMEM_MOVEABLE | GMEM_ZEROINIT;
constexpr UINT GPTR = GMEM_FIXED | GMEM_ZEROINIT;

// nullptr on failure. A block never moves while it is locked; our blocks
// never move at all, but the lock count is kept so misuse shows.
HRBL_BASE_API HGLOBAL GlobalAlloc(UINT flags, std::size_t bytes);
HRBL_BASE_API void* GlobalLock(HGLOBAL block);
// FALSE once the lock count is back to 0 (as the system answers).
HRBL_BASE_API BOOL GlobalUnlock(HGLOBAL block);
HRBL_BASE_API std::size_t GlobalSize(HGLOBAL block);
HRBL_BASE_API HGLOBAL GlobalReAlloc(HGLOBAL block, std::size_t bytes, UINT flags);
// nullptr on success, the handle when it was not a live block.
HRBL_BASE_API HGLOBAL GlobalFree(HGLOBAL block);
HRBL_BASE_API UINT GlobalLockCount(HGLOBAL block);
// The handle of the live block whose memory starts at the pointer; nullptr
// for any other pointer.
HRBL_BASE_API HGLOBAL GlobalHandle(const void* memory);
// Number of live blocks, for leak checks in tests.
HRBL_BASE_API std::size_t GlobalBlockCount();

} // namespace win
