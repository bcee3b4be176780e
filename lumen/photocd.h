// Photo CD image packs, in the place of the outside Photo CD library: its
// open and close calls (ordinals 5 and 6 of the library's table), results 0
// on success. The decoding calls come with the Photo CD reader.
#pragma once

#include <cstdint>

namespace lumen {

struct PcdImage;

// Opens an image pack by path; 0 and a handle that PcdClose releases, or a
// non-zero error and a null handle.
std::int16_t PcdOpen(const char* path, PcdImage** image);
std::int16_t PcdClose(PcdImage* image);

} // namespace lumen
