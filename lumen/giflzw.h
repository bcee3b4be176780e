// The LZW coder of GIF image data: the decoder reads an image's sub-blocks
// from a file position and hands out rows in the file's order (plain or the
// four interlace passes); the encoder packs index rows into sub-blocks. The
// animated preview runs the same decoder frame by frame.
//
// Threads: any; each call owns its tables.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

namespace lumen {

// The rows of an image in the order the file stores them.
struct GifRowOrder {
    int height = 0;
    bool interlaced = false;
    int pass = 0;
    int row = 0;
    // The first row; false for an empty image.
    bool Start();
    // The next row; false after the last.
    bool Next();
};

// Decodes the image data at the file's position (the sub-blocks after the
// minimum code size) into `put(x, y, index)` for a width x height picture.
// True when the image ended with its end code or was complete; false for
// damaged data. Never calls `put` outside the picture.
bool DecodeGifImage(std::FILE* file, int minCodeSize, int width, int height, bool interlaced,
                    const std::function<void(int x, int y, std::uint8_t index)>& put,
                    const std::function<void()>& rowStarted = {});

// The LZW stream of the indices (rows in the order given) as sub-blocks,
// ended by a zero length byte.
std::vector<std::uint8_t> EncodeGifImage(int minCodeSize, const std::vector<std::uint8_t>& indices);

} // namespace lumen
