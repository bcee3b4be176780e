// The median-cut quantiser with Floyd-Steinberg dithering, the one both the
// main program and the viewer library run: a 32 x 64 x 32 histogram of
// blue, green and red, boxes split at the middle of their longest scaled
// extent, and a second pass that dithers with an error row kept x 16 and an
// inverse colour map filled lazily, one 4 x 8 x 4 block of cells at a time.
//
// Threads: any; a run keeps its work areas to itself, only the error-limit
// table is shared (built once, then read only).
#pragma once

#include <cstdint>

// `pixels`: tight rows of blue, green, red bytes, in the order the caller
// wants them dithered (the first row left to right, then alternating).
// `indices`: width x height bytes or null (then only the colours are made).
// The three outputs have 256 entries each; those past the colours made are
// 0. `made` (optional) gets the number of colours made. 0 on success, 1 when
// a work area cannot be had or the request is out of range (no pixels, or
// a colour count outside 1..256).
int QuantizeMedianCut(const std::uint8_t* pixels, int width, int height, std::uint8_t* indices, std::uint8_t* blue,
                      std::uint8_t* green, std::uint8_t* red, int colours, int* made = nullptr);

