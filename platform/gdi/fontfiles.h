// Font files added for a while and the enumeration of a face, over Qt's
// application fonts: a file added here can be drawn by its family name
// until it is removed again. A face given to the enumeration matches a
// family of that name, or, for the families of added files, a full name
// made of the family and further words of its style ("Family Bold").
//
// Threads: the GUI thread (Qt's font database).
#pragma once

#include "platform/gdi/gditypes.h"

namespace win {

constexpr DWORD FR_PRIVATE = 0x10;
constexpr DWORD TRUETYPE_FONTTYPE = 0x4;

using FONTENUMPROCA = int (*)(const LOGFONTA* font, const TEXTMETRICA* metrics, DWORD type, LPARAM data);

// The number of fonts added from the file; 0 when it holds none Qt reads.
// Adding a file twice counts it twice; each add needs its remove.
HRBL_GDI_API int AddFontResourceExA(const char* path, DWORD flags, void* reserved);
HRBL_GDI_API BOOL RemoveFontResourceExA(const char* path, DWORD flags, void* reserved);
// Calls `proc` for each style of the families matching `font->lfFaceName`
// (every family for an empty face) until it answers 0; returns the last
// answer, 0 when nothing matched.
HRBL_GDI_API int EnumFontFamiliesExA(HDC dc, LOGFONTA* font, FONTENUMPROCA proc, LPARAM data, DWORD flags);

} // namespace win
