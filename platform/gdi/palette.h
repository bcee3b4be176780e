// Logical palettes. Our screens are true colour (PaletteDevice 0), so a
// palette only chooses indices: the colour tables of DIBs read back and the
// nearest entry of a colour, which is the first entry at the smallest
// squared RGB distance. The halftone palette is one fixed table of 256.
#pragma once

#include <vector>

#include "platform/gdi/gditypes.h"

namespace win {

HRBL_GDI_API HPALETTE CreatePalette(const LOGPALETTE* palette);
// The fixed halftone table; the DC is not consulted (any, or null).
HRBL_GDI_API HPALETTE CreateHalftonePalette(HDC dc);
HRBL_GDI_API UINT GetPaletteEntries(HPALETTE palette, UINT first, UINT count, PALETTEENTRY* out);
HRBL_GDI_API UINT SetPaletteEntries(HPALETTE palette, UINT first, UINT count, const PALETTEENTRY* in);
// CLR_INVALID for a bad handle or an empty palette.
HRBL_GDI_API UINT GetNearestPaletteIndex(HPALETTE palette, COLORREF colour);

namespace gdi {

// The twenty static colours of the default palette.
HRBL_GDI_API std::vector<PALETTEENTRY> DefaultPaletteEntries();
HRBL_GDI_API std::vector<PALETTEENTRY> HalftoneEntries();
// The sixteen VGA colours (the first and last eight static colours).
HRBL_GDI_API std::vector<PALETTEENTRY> VgaEntries();
// First minimum of the squared RGB distance; -1 for an empty table.
HRBL_GDI_API int NearestIndex(const PALETTEENTRY* entries, std::size_t count, COLORREF colour);
HRBL_GDI_API int NearestIndex(const RGBQUAD* entries, std::size_t count, COLORREF colour);

} // namespace gdi
} // namespace win
