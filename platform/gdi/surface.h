// A 32-bit pixel surface the raster code draws on: 0x00RRGGBB words (the
// byte order of a 32-bit DIB and of QImage::Format_RGB32), rows a signed
// stride apart so that bottom-up DIB sections are drawn in place.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/base/types.h"

namespace win::gdi {

struct Surface {
    std::uint32_t* top = nullptr; // first pixel of the top row
    std::ptrdiff_t stride = 0;    // in pixels, from one row to the next one down
    int width = 0;
    int height = 0;

    bool Valid() const { return top && width > 0 && height > 0; }
    std::uint32_t* Row(int y) const { return top + stride * y; }
};

inline std::uint32_t PixelFromColour(COLORREF c) {
    return ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
}
inline COLORREF ColourFromPixel(std::uint32_t p) {
    return ((p >> 16) & 0xFF) | (p & 0xFF00) | ((p & 0xFF) << 16);
}

} // namespace win::gdi
