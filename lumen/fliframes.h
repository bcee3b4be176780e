// The frames of FLI and FLC animations: the 128-byte header and the chunks
// of one frame record applied to an 8-bit picture. Every chunk is bounded by
// its own size and by its record, colour packets stop at the table's 256th
// entry, and no write leaves the picture. Shared by the viewer library's
// still frames and the program's animation player.
//
// Threads: any; no state.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi/gditypes.h"

namespace lumen::fli {

constexpr std::uint16_t kFliMagic = 0xAF11;
constexpr std::uint16_t kFlcMagic = 0xAF12;
constexpr std::uint16_t kFrameMagic = 0xF1FA;
constexpr std::uint16_t kPrefixMagic = 0xF100;
constexpr std::size_t kHeaderSize = 128;
constexpr std::size_t kRecordHeaderSize = 16;

struct Header {
    int frames = 0, width = 0, height = 0;
};
// False for another signature.
bool ParseHeader(const std::uint8_t* header, Header* out);

struct RecordHeader {
    std::uint32_t size = 0;
    int magic = 0;
    int chunks = 0;
};
// The 16 bytes of a frame or prefix record.
RecordHeader ParseRecordHeader(const std::uint8_t* header);

// The first colour chunk (4: 256 levels, 11: 64 levels, times 4) of a
// record's body into the table; false when the record has none.
bool ReadColours(const std::uint8_t* body, std::size_t size, int chunks, win::RGBQUAD* table);
// The picture chunks (7, 12, 13, 15, 16) of a record's body applied to
// bottom-up rows padded to 4 bytes.
void ApplyFrame(const std::uint8_t* body, std::size_t size, int chunks, std::uint8_t* bits, int width, int height);

} // namespace lumen::fli
