// The one Targa reader of the program and the viewer library: types 1, 2, 3
// and their run-length forms 9, 10, 11, depths 1 to 32, into packed DIBs of
// 1, 4, 8 or 24 bits with bottom-up rows. Made on the caller's stack for one
// read; reentrant, so thumbnail workers run it on their threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/base/types.h"
#include "shared/rasterread.h"

namespace hrbl {

class CTga {
public:
    // The main program's entry: the DIB or none; a dropped flag fails the read.
    win::HGLOBAL Read(const char* path, const std::atomic<int>* keepGoing);
    RasterReadResult Read(const char* path, const RasterReadOptions& options);

private:
    // The next `count` pixels (or bytes of a packed row) of `n` bytes each,
    // plain or from run-length packets that may run across rows; false at
    // the end of the file.
    bool NextUnits(std::FILE* file, int n, int count, std::uint8_t* out);
    // The pixel data come through a buffer of our own: a stdio call per
    // pixel would cost more than the decoding.
    bool Take(std::FILE* file, std::uint8_t* out, std::size_t n);

    bool m_bRle = false;
    std::int32_t m_nRawLeft = 0;
    std::int32_t m_nRepeatLeft = 0;
    std::uint8_t m_last[4] = {};
    std::vector<std::uint8_t> m_buffer;
    std::size_t m_at = 0;
    std::size_t m_have = 0;
};

} // namespace hrbl
