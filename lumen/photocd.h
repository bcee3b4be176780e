// Photo CD image packs, in the place of the outside Photo CD library: the
// calls the library imports by ordinal (open 5, close 6, resolutions 14, set
// resolution 28, output format 30, load 3), results 0 on success. Images
// Base/16, Base/4 and Base are decoded from their YCC planes (luma at full
// size, the two chroma planes at half size in each direction).
//
// Threads: any; an image handle belongs to the caller that opened it.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

namespace lumen {

struct PcdImage;

// Resolutions 1 Base/16 (192 x 128), 2 Base/4 (384 x 256), 3 Base (768 x 512).
constexpr int kPcdBase16 = 1;
constexpr int kPcdBase4 = 2;
constexpr int kPcdBase = 3;
// Output formats: 11 true colour, 13 for a screen with a palette (the same
// 24-bit DIB: the screen's palette does the mapping).
constexpr int kPcdTrueColour = 11;
constexpr int kPcdPaletteScreen = 13;

constexpr std::int16_t kPcdNotAnImagePack = 1;
constexpr std::int16_t kPcdCannotOpen = 2;
constexpr std::int16_t kPcdNoSuchResolution = 3;
constexpr std::int16_t kPcdBadArgument = 4;
constexpr std::int16_t kPcdReadFailed = 5;
constexpr std::int16_t kPcdNoMemory = 6;

// Opens an image pack by path; 0 and a handle that PcdClose releases, or a
// non-zero error and a null handle.
std::int16_t PcdOpen(const char* path, PcdImage** image);
std::int16_t PcdClose(PcdImage* image);
// Bit R set for each resolution R the file holds whole.
std::int16_t PcdGetResolutions(PcdImage* image, std::uint32_t* mask);
std::int16_t PcdSetResolution(PcdImage* image, int resolution);
std::int16_t PcdSetOutputFormat(PcdImage* image, int format);
// The chosen resolution as a new 24-bit packed DIB with bottom-up rows.
std::int16_t PcdLoad(PcdImage* image, win::HGLOBAL* dib);

// The frame size of a resolution; false for one we do not decode.
bool PcdFrameSize(int resolution, int* width, int* height);

// The calls by the ordinals they are imported by: PcdOrdinal<N>::Type is the
// call's type, PcdEntry(N) the call (null for an ordinal we do not serve).
template <unsigned N>
struct PcdOrdinal;
template <> struct PcdOrdinal<3> { using Type = std::int16_t (*)(PcdImage*, win::HGLOBAL*); };
template <> struct PcdOrdinal<5> { using Type = std::int16_t (*)(const char*, PcdImage**); };
template <> struct PcdOrdinal<6> { using Type = std::int16_t (*)(PcdImage*); };
template <> struct PcdOrdinal<14> { using Type = std::int16_t (*)(PcdImage*, std::uint32_t*); };
template <> struct PcdOrdinal<28> { using Type = std::int16_t (*)(PcdImage*, int); };
template <> struct PcdOrdinal<30> { using Type = std::int16_t (*)(PcdImage*, int); };
using PcdFn = void (*)();
PcdFn PcdEntry(unsigned ordinal);

} // namespace lumen
