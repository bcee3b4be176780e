// Photo CD image packs: 2048 bytes of overview area, the image pack
// information sector ("PCD_IPI"), then each resolution's planes at a fixed
// sector: per pair of rows two luma rows and a row of each chroma plane.
#include "lumen/photocd.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/memory.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/gditypes.h"

using namespace win;

namespace lumen {

// The handle keeps the path and not an open file: PcdOpen closes the file after its checks and
// PcdLoad opens it again, so the file must stay in place between the two. Size is the length
// measured at opening, against which resolutions are judged.
struct PcdImage {
    std::string path;
    long size = 0;
    int resolution = kPcdBase;
    int format = kPcdTrueColour;
};

namespace {

constexpr long kSector = 2048;
constexpr long kIpiOffset = kSector;

struct Layout {
    int width, height;
    long sector; // where the planes start
};
constexpr Layout kLayouts[] = {{192, 128, 4}, {384, 256, 23}, {768, 512, 96}};

// Resolutions count from 1 and the table from 0. Null for any other number is the validity test
// the callers rely on.
const Layout* LayoutOf(int resolution) {
    return resolution >= 1 && resolution <= 3 ? &kLayouts[resolution - 1] : nullptr;
}

// One past the last byte of the planes: luma takes width x height and the two quarter-size chroma
// planes add half as much again. Base ends at 96 * 2048 + 589824 = 786432.
long End(const Layout& l) {
    return l.sector * kSector + long(l.width) * l.height * 3 / 2;
}

// Photo YCC to RGB. The luma code keeps room above reference white (code
// 255 is 1.3584 x 255 in display units); the whole range is scaled onto 0 to
// 255, as other readers of these files show them, so highlights do not clip.
constexpr float kYccScale = 1.0f / 1.3584f;
// Luma needs no factor of its own, as the 1.3584 gain and kYccScale cancel out. Only the chroma
// gains have to be scaled.
constexpr float kC1 = kYccScale * 2.2179f;
constexpr float kC2 = kYccScale * 1.8215f;

// Clamps before the conversion, since a value outside 0 to 255 would not fit the byte, and rounds
// to nearest.
std::uint8_t Clip(float v) {
    return static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
}

} // namespace

bool PcdFrameSize(int resolution, int* width, int* height) {
    const Layout* l = LayoutOf(resolution);
    if (!l)
        return false;
    *width = l->width;
    *height = l->height;
    return true;
}

std::int16_t PcdOpen(const char* path, PcdImage** image) {
    *image = nullptr;
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return kPcdCannotOpen;
    char mark[7];
    // The conditions run in order, so mark is compared only after all seven bytes were read. A
    // file too short for them is reported as not an image pack.
    const bool pack = std::fseek(file, kIpiOffset, SEEK_SET) == 0 && std::fread(mark, 1, 7, file) == 7 &&
                      std::memcmp(mark, "PCD_IPI", 7) == 0;
    long size = 0;
    if (pack && std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    std::fclose(file);
    if (!pack)
        return kPcdNotAnImagePack;
    *image = new PcdImage{path, size};
    return 0;
}

std::int16_t PcdClose(PcdImage* image) {
    delete image;
    return 0;
}

std::int16_t PcdGetResolutions(PcdImage* image, std::uint32_t* mask) {
    if (!image || !mask)
        return kPcdBadArgument;
    *mask = 0;
    // A file of 200000 bytes holds the first two resolutions, ending at 45056 and 194560, but not
    // Base, so the mask is 6.
    for (int r = 1; r <= 3; ++r)
        if (End(*LayoutOf(r)) <= image->size)
            *mask |= 1u << r;
    return 0;
}

// Checks the number alone. Whether the file reaches that far is decided in PcdLoad, which then
// answers kPcdNoSuchResolution.
std::int16_t PcdSetResolution(PcdImage* image, int resolution) {
    if (!image)
        return kPcdBadArgument;
    if (!LayoutOf(resolution))
        return kPcdNoSuchResolution;
    image->resolution = resolution;
    return 0;
}

std::int16_t PcdSetOutputFormat(PcdImage* image, int format) {
    if (!image || (format != kPcdTrueColour && format != kPcdPaletteScreen))
        return kPcdBadArgument;
    image->format = format;
    return 0;
}

// On success the caller owns the returned block, which is unlocked. Once the arguments are
// accepted, each failure leaves *dib null.
std::int16_t PcdLoad(PcdImage* image, HGLOBAL* dib) {
    if (!image || !dib)
        return kPcdBadArgument;
    *dib = nullptr;
    const Layout* l = LayoutOf(image->resolution);
    if (!l || End(*l) > image->size)
        return kPcdNoSuchResolution;
    const int w = l->width, h = l->height;
    std::vector<std::uint8_t> planes(std::size_t(w) * h * 3 / 2);
    std::FILE* file = std::fopen(image->path.c_str(), "rb");
    if (!file)
        return kPcdCannotOpen;
    const bool read = std::fseek(file, l->sector * kSector, SEEK_SET) == 0 &&
                      std::fread(planes.data(), 1, planes.size(), file) == planes.size();
    std::fclose(file);
    if (!read)
        return kPcdReadFailed;
    const std::size_t stride = gdi::DibStride(w, 24);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + stride * h);
    auto* p = static_cast<std::uint8_t*>(block ? GlobalLock(block) : nullptr);
    // Covers both a failed allocation and a failed lock; in the second case the block exists and
    // has to be freed here.
    if (!p) {
        if (block)
            GlobalFree(block);
        return kPcdNoMemory;
    }
    BITMAPINFOHEADER header{40, w, h, 1, 24, BI_RGB, static_cast<DWORD>(stride * h), 0, 0, 0, 0};
    std::memcpy(p, &header, 40);
    // Chroma samples sit on the even rows and columns; the odd ones between
    // them take the mean of their neighbours.
    const int cw = w / 2, ch = h / 2;
    // A group of two luma rows and two half-width chroma rows takes 3 * w bytes. At width 192,
    // plane 1 of row pair 1 starts at 576 + 384 + 96 = 1056. Clamping makes the last column and
    // row their own neighbours, so reads stay inside the planes.
    auto chroma = [&](int plane, int cx, int cy) {
        cx = std::min(cx, cw - 1);
        cy = std::min(cy, ch - 1);
        return planes[std::size_t(cy) * w * 3 + 2 * std::size_t(w) + std::size_t(plane) * cw + std::size_t(cx)];
    };
    std::vector<float> c1(static_cast<std::size_t>(w)), c2(static_cast<std::size_t>(w));
    for (int y = 0; y < h; ++y) {
        const int cy = y / 2;
        const bool between = y % 2 != 0;
        for (int x = 0; x < w; ++x) {
            const int cx = x / 2;
            // Averages across first, then down. For odd x and y with 100 and 104 above, 108 and
            // 112 below, the means 102 and 110 give 106.
            auto sample = [&](int plane) {
                float v = chroma(plane, cx, cy);
                if (x % 2)
                    v = (v + chroma(plane, cx + 1, cy)) / 2;
                if (between) {
                    float below = chroma(plane, cx, cy + 1);
                    if (x % 2)
                        below = (below + chroma(plane, cx + 1, cy + 1)) / 2;
                    v = (v + below) / 2;
                }
                return v;
            };
            c1[std::size_t(x)] = sample(0);
            c2[std::size_t(x)] = sample(1);
        }
        const std::uint8_t* luma = planes.data() + std::size_t(cy) * w * 3 + std::size_t(y % 2) * w;
        // The positive height in the header means bottom-up rows, so image row 0 goes to the end
        // of the block.
        std::uint8_t* out = p + 40 + std::size_t(h - 1 - y) * stride;
        for (int x = 0; x < w; ++x) {
            const float Y = luma[x];
            // 156 and 137 are the neutral chroma codes, at which the pixel is a grey of the luma
            // value. Luma 100 with chroma 166 and 137 gives a of about 16.3, stored as blue 116,
            // green 97, red 100, the byte order of a 24-bit DIB.
            const float a = kC1 * (c1[std::size_t(x)] - 156), b = kC2 * (c2[std::size_t(x)] - 137);
            out[3 * x] = Clip(Y + a);
            out[3 * x + 1] = Clip(Y - 0.194f * a - 0.509f * b);
            out[3 * x + 2] = Clip(Y + b);
        }
    }
    GlobalUnlock(block);
    *dib = block;
    return 0;
}

// The static_cast fails to compile if a function no longer matches its PcdOrdinal type. PcdFn is
// just a carrier: the caller must cast back to PcdOrdinal<N>::Type before calling.
PcdFn PcdEntry(unsigned ordinal) {
    switch (ordinal) {
    case 3: return reinterpret_cast<PcdFn>(static_cast<PcdOrdinal<3>::Type>(&PcdLoad));
    case 5: return reinterpret_cast<PcdFn>(static_cast<PcdOrdinal<5>::Type>(&PcdOpen));
    case 6: return reinterpret_cast<PcdFn>(static_cast<PcdOrdinal<6>::Type>(&PcdClose));
    case 14: return reinterpret_cast<PcdFn>(static_cast<PcdOrdinal<14>::Type>(&PcdGetResolutions));
    case 28: return reinterpret_cast<PcdFn>(static_cast<PcdOrdinal<28>::Type>(&PcdSetResolution));
    case 30: return reinterpret_cast<PcdFn>(static_cast<PcdOrdinal<30>::Type>(&PcdSetOutputFormat));
    default: return nullptr;
    }
}

} // namespace lumen
