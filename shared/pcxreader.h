// The one PCX reader of the program and the viewer library: run-length coded
// rows of one to four planes into packed DIBs of 1, 4, 8 or 24 bits with
// bottom-up rows. Reentrant: thumbnail workers call it on their threads.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/base/types.h"
#include "shared/rasterread.h"

namespace hrbl {

struct PcxHeader {
    int version = 0, encoding = 0, bits = 0, planes = 0, bytesPerLine = 0;
    int width = 0, height = 0;
    const std::uint8_t* palette = nullptr; // the header's 16 colours
};

// The 128-byte header's layout; false for one whose sizes hold no picture we
// read (a depth other than 1, 4, 8 or 24, xmax < xmin or ymax < ymin, lines
// too short for the row, or more pixels than the drawing layer's cap).
bool ParsePcxHeader(const std::uint8_t* header, PcxHeader* out);

// The picture of the file; rows the file does not reach stay colour 0.
RasterReadResult ReadPcx(const char* path, const RasterReadOptions& options);

// The main program's entry: the DIB or none; a dropped flag fails the read.
win::HGLOBAL ReadPcxToDIB(const char* path, const std::atomic<int>* keepGoing);

} // namespace hrbl
