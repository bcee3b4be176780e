// The variance-splitting quantiser, the one both the main program and the
// viewer library run: a 32 x 32 x 32 histogram of 5-5-5 keys (16-bit pixels
// by their low 15 bits, whatever their masks), boxes split where the
// between-class variance is greatest, the largest-variance box first, and
// an inverse map from every key to the entry of its box. Its callers
// differ in a few rules, which they pass in.
//
// Threads: any; a run allocates its own work areas.
#pragma once

#include <cstdint>

#include "platform/gdi/gditypes.h"

struct QuantizerRules {
    // The pad pixels in the last byte of a 1- or 4-bit row are counted too.
    bool countRowPadPixels = false;
    // A colours-used of 0 in the caller's header is set to 2^depth (8 bits and fewer).
    bool storeColoursUsed = false;
    // The variances in 64-bit integers, the cut measure in double; else the
    // variances by the 32-bit formula and the measure in extended precision.
    bool exactVariance = false;
    // A palette cut down by use is also sorted when it came out shorter
    // than the 256 colours asked (else it is handed back as made).
    bool sortShortPalettes = true;
};

// The viewer library's rules and the main program's.
inline constexpr QuantizerRules kLibraryQuantizerRules{true, true, true, false};
inline constexpr QuantizerRules kProgramQuantizerRules{false, false, false, true};

// Reserved colours: 0 none, 1 black and white, 2 the twenty static colours,
// 3 the 216-colour cube; they stand first and only when 237 colours or more
// are asked.
//
// `header`: a locked packed DIB (the block's size bounds every read).
// `map`: 32,768 bytes or null. `palette`: room for 256 entries. The palette
// holds the reserved colours and one entry per box, at most 256; null when
// the image cannot be read or a work area cannot be had.
win::HPALETTE VariancePalette(void* header, std::uint8_t* map, win::LOGPALETTE* palette, int colours, int reserved,
                              const QuantizerRules& rules = kProgramQuantizerRules);

// A new zero-filled 8-bit DIB: 40-byte header, the palette's entries as its
// colour table, each pixel the map's entry for its key (indices beyond the
// source's table give 0). `bits` are the source's own when null. Null for a
// source that is not 1, 4, 8, 16, 24 or 32 bits uncompressed, for a bad
// palette or when the block cannot be had.
win::HGLOBAL MapDIBThroughInverseMap(const void* header, const void* bits, win::HPALETTE palette,
                                     const std::uint8_t* map);

// The 5-5-5 key of a colour.
inline int ColourKey555(int red, int green, int blue) {
    return ((red >> 3) << 10) | ((green >> 3) << 5) | (blue >> 3);
}
