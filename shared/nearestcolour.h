// The nearest palette entry of a colour by the drawing layer's rule (the
// first entry at the smallest squared RGB distance, GetNearestPaletteIndex),
// fast enough for every pixel of a photograph: the colours are grouped in
// cells of 8 x 8 x 8, and each cell, when first reached, keeps only the
// entries that can be nearest to some colour inside it.
//
// Threads: one object per thread.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/gdi/gditypes.h"

class NearestColour {
public:
    explicit NearestColour(const std::vector<win::PALETTEENTRY>& entries);
    explicit NearestColour(const std::vector<win::RGBQUAD>& entries);
    ~NearestColour();
    NearestColour(const NearestColour&) = delete;
    NearestColour& operator=(const NearestColour&) = delete;

    // The entry's index; 0 for an empty palette.
    int operator()(int red, int green, int blue);
    int operator()(win::COLORREF colour);

private:
    struct Cell;
    const Cell& CellOf(int cell);
    std::vector<std::uint8_t> m_red, m_green, m_blue;
    std::vector<std::unique_ptr<Cell>> m_cells;
};
