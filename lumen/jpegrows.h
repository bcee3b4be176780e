// JPEG files decoded by libjpeg into plain rows: top row first, three bytes
// per pixel as blue, green, red, no filler between rows (greyscale files
// too). Keeps no state and touches no shared record, so thumbnail workers
// call it on their own threads.
#pragma once

#include <cstdint>
#include <vector>

namespace lumen {

// False when the file cannot be opened or decoded or is larger than the
// drawing layer takes; a stream that ends early keeps the rows decoded so
// far (the rest black).
bool DecodeJpegRowsBgr(const char* path, int* width, int* height, std::vector<std::uint8_t>* rows);

} // namespace lumen
