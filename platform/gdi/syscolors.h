// System colours by their Windows index, read from the application's palette
// so that controls drawn by our own code follow the desktop's colours.
//
// Threads: any, once the Qt application exists (before it: fixed defaults).
#pragma once

#include "platform/base/types.h"

#ifndef HRBL_GDI_API
#define HRBL_GDI_API __attribute__((visibility("default")))
#endif

namespace win {

constexpr int COLOR_SCROLLBAR = 0;
constexpr int COLOR_MENU = 4;
constexpr int COLOR_WINDOW = 5;
constexpr int COLOR_WINDOWTEXT = 8;
constexpr int COLOR_HIGHLIGHT = 13;
constexpr int COLOR_HIGHLIGHTTEXT = 14;
constexpr int COLOR_BTNFACE = 15;
constexpr int COLOR_BTNSHADOW = 16;
constexpr int COLOR_INFOTEXT = 23;
constexpr int COLOR_INFOBK = 24;

constexpr COLORREF RGB(int r, int g, int b) {
    return static_cast<COLORREF>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}
constexpr int GetRValue(COLORREF c) { return static_cast<int>(c & 0xFF); }
constexpr int GetGValue(COLORREF c) { return static_cast<int>((c >> 8) & 0xFF); }
constexpr int GetBValue(COLORREF c) { return static_cast<int>((c >> 16) & 0xFF); }

// 0x00BBGGRR; black for an index we do not know.
HRBL_GDI_API COLORREF GetSysColor(int index);

} // namespace win
