// The brushes of WPG drawings: solid brushes, the 64 two-colour 8 x 8 fill
// patterns as DIB pattern brushes, and the linear, oblique and concentric
// gradient fills of version-2 files. The brush colours, pattern and
// gradient live in the context record; the current brushes of the two
// versions are module-wide and deleted when replaced. Our screens are true
// colour, so every brush is a plain solid or pattern brush (no dithering
// palette library is looked for).
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi/gditypes.h"

namespace lumen {

// Record data given to the brush operations, bounded by its record.
struct WpgData {
    const std::uint8_t* data;
    std::size_t size;
};

// The 16 colours of the pattern brushes (RGB triples).
extern const std::uint8_t kWpgPatternColours[16][3];
// 64 patterns of 8 rows, bit 7 the leftmost pixel.
extern const std::uint8_t kWpgPatterns[64][8];
// The 16-colour table of version-1 files (COLORREF values).
extern const win::COLORREF kWpg1Colours[16];

constexpr int kWpgBrushSetUp = 0;
constexpr int kWpgBrushFill = 1; // version 1: fill attributes
constexpr int kWpgBrushFore = 1;
constexpr int kWpgBrushBack = 2;
constexpr int kWpgBrushPattern = 5;
constexpr int kWpgBrushFore16 = 8;
constexpr int kWpgBrushBack16 = 9;
constexpr int kWpgBrushCleanUp = 10;

void SelectWPG1Brush(win::HDC dc, WpgData record, int operation);
void SelectWPG2Brush(win::HDC dc, WpgData record, int operation);
// Pattern `number` (0-63) in the pattern table's colours.
win::HBRUSH CreateWPGPatternBrush(int number, int foreIndex);
win::HBRUSH CreateWPG2PatternBrush(int number, int foreIndex, int backIndex);
win::HBRUSH CreateWPGSolidBrush(win::COLORREF colour);
// The first pattern colour with the nearest sum of squares.
int NearestWPGColourIndex(win::COLORREF colour);
// A version-1 colour index as RGB: the colour map when one is loaded, else
// the 16-colour table (black beyond it).
win::COLORREF WPG1Colour(int index);

void SetWPGGradient(WpgData record);
void FillWPGLinearGradient(win::HDC dc, int left, int top, int width, int height, int offsetX, int offsetY);
void FillWPGRadialGradient(win::HDC dc, int left, int top, int width, int height, int offsetX, int offsetY);
// Fills the region with the active gradient over its box, else paints it
// with the current brush; the region stays the caller's.
void FillWPGRegion(win::HDC dc, win::HRGN region, bool gradientAllowed);

// Deletes the module's current brushes (the stock white brush selected).
void ReleaseWPGBrushes(win::HDC dc);

} // namespace lumen
