// Bitmap objects, DIB sections and the DIB transfers to and from bitmaps.
#include "platform/gdi/bitmap.h"

#include <algorithm>
#include <cstring>

#include "platform/gdi/dcimpl.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/palette.h"

namespace win {
namespace gdi {
namespace {

// Creates bitmap objects and copies pixels between them and DIB memory. Drawing and transfers see
// a bitmap as rows of 32-bit pixels, top row first, whatever depth it reports: a plain bitmap owns
// such an array, a 32-bit section with the usual masks is viewed in place, and other sections keep
// a converted copy beside their stored bits. PullSection refreshes that copy before it is read and
// PushSection writes it back after a change. The transfer calls find the object by handle, pull,
// take a Surface, convert row by row, and push if they wrote. SectionInfo describes a section's
// stored bits in the form the row coders take.
DibInfo SectionInfo(const BitmapData& b) {
    DibInfo info;
    info.headerSize = 40;
    info.width = b.width;
    info.height = b.height;
    info.topDown = b.sectionHeader.biHeight < 0;
    info.bitsPerPixel = b.bitsPixel;
    info.compression = b.sectionHeader.biCompression;
    std::memcpy(info.masks, b.sectionMasks, sizeof info.masks);
    info.colours = b.sectionColours;
    info.stride = DibStride(b.width, b.bitsPixel);
    info.imageBytes = info.stride * std::size_t(b.height);
    return info;
}

// The pixels start at zero, which is black, and take 32 bits each even when bitsPixel is 1; that
// number only tells later code how to treat the values. Callers check the size first, as nothing
// here does.
HGDIOBJ NewBitmap(int width, int height, int bitsPixel) {
    BitmapData data;
    data.width = width;
    data.height = height;
    data.bitsPixel = bitsPixel;
    data.pixels.assign(std::size_t(width) * std::size_t(height), 0);
    return AddObject(Kind::Bitmap, std::move(data));
}

// The product is taken in 64 bits, so two large ints cannot wrap round to a small number and pass
// the limit.
bool SaneSize(int width, int height) {
    return width > 0 && height > 0 && std::int64_t(width) * height <= kMaxDibPixels;
}

// The colour table GetDIBits writes for a depth of 8 bits or fewer.
std::vector<RGBQUAD> TableFor(DeviceContext* dc, int bpp) {
    // Stays empty when there is no DC, no palette or only the stock default one, and the fixed
    // tables below then take over. A selected palette with no entries ends up there too.
    std::vector<PALETTEENTRY> entries;
    if (dc && dc->s.palette && dc->s.palette != GetStockObject(DEFAULT_PALETTE)) {
        auto o = FindObject(dc->s.palette, Kind::Palette);
        if (auto* p = DataOf<PaletteData>(o))
            entries = p->entries;
    }
    if (entries.empty()) {
        if (bpp == 1)
            entries = {PALETTEENTRY{0, 0, 0, 0}, PALETTEENTRY{255, 255, 255, 0}};
        else if (bpp == 4)
            entries = VgaEntries();
        else
            entries = HalftoneEntries();
    }
    std::vector<RGBQUAD> table;
    // The table has 2 to the power bpp entries, so 16 for a depth of 4. A palette of 20 colours is
    // cut to 16 there, while at a depth of 8 its 20 colours are followed by 236 black ones.
    std::size_t n = std::size_t(1) << bpp;
    for (std::size_t i = 0; i < n; ++i) {
        const PALETTEENTRY e = i < entries.size() ? entries[i] : PALETTEENTRY{0, 0, 0, 0};
        table.push_back(RGBQUAD{e.peBlue, e.peGreen, e.peRed, 0});
    }
    return table;
}

// The entries are copied into the caller's vector and the result points at that copy, so it does
// not depend on the palette object staying alive. The caller must keep hold in scope for as long
// as it uses the pointer. Null means there is no DC or no palette to look colours up in.
const std::vector<PALETTEENTRY>* DcPalette(DeviceContext* dc, std::vector<PALETTEENTRY>& hold) {
    if (!dc)
        return nullptr;
    auto o = FindObject(dc->s.palette, Kind::Palette);
    if (auto* p = DataOf<PaletteData>(o)) {
        hold = p->entries;
        return &hold;
    }
    return nullptr;
}

} // namespace

// The Surface is a view, not a copy: writes through it change the bitmap, and it must not outlive
// the vector it points into. For a section that is not direct it shows the converted copy, so
// PullSection has to run before reading and PushSection after writing.
Surface BitmapData::GetSurface() {
    Surface s;
    s.width = width;
    s.height = height;
    if (section && sectionDirect) {
        auto* base = reinterpret_cast<std::uint32_t*>(sectionBits.data());
        if (sectionHeader.biHeight < 0) {
            s.top = base;
            s.stride = width;
        } else {
            // Bottom-up bits store the lowest row first, so the view starts at the last stored row
            // and steps backwards. With width 4 and height 3, top is base + 8 and the stride is
            // -4, which puts picture row 2 at base. The stride counts pixels, and 32-bit rows need
            // no padding, so it equals the width.
            s.top = base + std::ptrdiff_t(height - 1) * width;
            s.stride = -std::ptrdiff_t(width);
        }
        return s;
    }
    s.top = pixels.data();
    s.stride = width;
    return s;
}

// Rebuilds the 32-bit copy from the section's bits, which the program can change through its own
// pointer at any time without a call. Direct sections and plain bitmaps have no second copy, so
// they return at once.
void BitmapData::PullSection() {
    if (!section || sectionDirect)
        return;
    DibInfo info = SectionInfo(*this);
    for (int y = 0; y < height; ++y) {
        // The copy is kept top row first, so a bottom-up section is read in reverse: with height
        // 10, picture row 0 comes from stored row 9.
        int stored = info.topDown ? y : height - 1 - y;
        DecodeRow(info, sectionBits.data() + std::size_t(stored) * info.stride, pixels.data() + std::size_t(y) * std::size_t(width));
    }
}

// The reverse of PullSection: encodes the whole 32-bit copy into the section's bits. Since every
// row is rewritten, a caller that changes only part of the picture must pull first, or older
// pixels would replace what the program has since stored.
void BitmapData::PushSection() {
    if (!section || sectionDirect)
        return;
    DibInfo info = SectionInfo(*this);
    for (int y = 0; y < height; ++y) {
        int stored = info.topDown ? y : height - 1 - y;
        EncodeRow(info, pixels.data() + std::size_t(y) * std::size_t(width), sectionBits.data() + std::size_t(stored) * info.stride);
    }
}

HGDIOBJ DefaultBitmap() {
    // The static is filled on the first call and the same handle is returned from then on. The
    // object is marked as stock once, right after it is made.
    static HGDIOBJ bitmap = [] {
        HBITMAP h = CreateBitmap(1, 1, 1, 1, nullptr);
        if (auto o = FindObject(h, Kind::Bitmap))
            o->stock = true;
        return static_cast<HGDIOBJ>(h);
    }();
    return bitmap;
}

QImage BitmapImage(HBITMAP bitmap) {
    auto o = FindObject(bitmap, Kind::Bitmap);
    auto* b = DataOf<BitmapData>(o);
    if (!b)
        return {};
    // Brings in what the program may have written to the section's bits since the last call; for a
    // direct section this does nothing.
    if (b->section)
        b->PullSection();
    Surface s = b->GetSurface();
    QImage image(b->width, b->height, QImage::Format_RGB32);
    // Rows are copied one at a time because the view may run backwards through memory, and so
    // cannot be taken as one block.
    for (int y = 0; y < b->height; ++y)
        std::memcpy(image.scanLine(y), s.Row(y), std::size_t(b->width) * 4);
    return image;
}

HBITMAP BitmapFromImage(const QImage& image) {
    if (image.isNull())
        return nullptr;
    // Conversion comes first so that the loop can read each scan line as 32-bit pixels, whatever
    // format the image had.
    QImage rgb = image.convertToFormat(QImage::Format_RGB32);
    HGDIOBJ h = NewBitmap(rgb.width(), rgb.height(), 32);
    auto o = FindObject(h, Kind::Bitmap);
    auto* b = DataOf<BitmapData>(o);
    if (!b)
        return nullptr;
    for (int y = 0; y < rgb.height(); ++y) {
        const auto* line = reinterpret_cast<const std::uint32_t*>(rgb.constScanLine(y));
        // RGB32 carries 0xFF in the top byte, while bitmap pixels keep it at zero, so it is masked
        // off here.
        for (int x = 0; x < rgb.width(); ++x)
            b->pixels[std::size_t(y) * std::size_t(rgb.width()) + std::size_t(x)] = line[x] & 0xFFFFFF;
    }
    return static_cast<HBITMAP>(h);
}

} // namespace gdi

using gdi::BitmapData;
using gdi::DataOf;

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bitsPerPixel, const void* bits) {
    // Planes and bits are multiplied into one depth, so 4 planes of 1 bit count as 4 bits per
    // pixel. A depth of 1 gives a mask; the other accepted depths are all stored as 32-bit
    // bitmaps.
    int bpp = static_cast<int>(planes * bitsPerPixel);
    if (!gdi::SaneSize(width, height) || (bpp != 1 && bpp != 32 && bpp != 24 && bpp != 16 && bpp != 8 && bpp != 4))
        return nullptr;
    HGDIOBJ h = gdi::NewBitmap(width, height, bpp == 1 ? 1 : 32);
    auto o = gdi::FindObject(h, gdi::Kind::Bitmap);
    auto* b = DataOf<BitmapData>(o);
    if (!b)
        return nullptr;
    if (bpp == 1) {
        // A new mask is black; rows of bits are 16-bit aligned.
        std::size_t stride = std::size_t((width + 15) / 16) * 2;
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                // The leftmost pixel is the highest bit of its byte: x = 10 is read from byte 1,
                // shifted right by 5. With null bits every pixel is black.
                bool white = bits && ((static_cast<const std::uint8_t*>(bits)[std::size_t(y) * stride + std::size_t(x / 8)] >> (7 - x % 8)) & 1);
                b->pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = white ? 0xFFFFFF : 0;
            }
    } else if (bits && bpp == 32) {
        std::memcpy(b->pixels.data(), bits, b->pixels.size() * 4);
        // Clears the unused top byte, so that later comparisons and tests for zero see only the
        // colour.
        for (auto& p : b->pixels)
            p &= 0xFFFFFF;
    }
    return static_cast<HBITMAP>(h);
}

// The DC plays no part in the choice of format; even one that holds a mask gets a 32-bit bitmap.
HBITMAP CreateCompatibleBitmap(HDC, int width, int height) {
    if (!gdi::SaneSize(width, height))
        return nullptr;
    return static_cast<HBITMAP>(gdi::NewBitmap(width, height, 32));
}

HBITMAP CreateDIBSection(HDC handle, const BITMAPINFO* info, UINT usage, void** bits, HANDLE, DWORD) {
    // Cleared before the first check, so a caller sees null rather than an old pointer on every
    // failure path.
    if (bits)
        *bits = nullptr;
    if (!info)
        return nullptr;
    std::vector<PALETTEENTRY> hold;
    gdi::DibInfo dib;
    if (!gdi::ParseDibHeader(info, std::size_t(1) << 20, &dib, usage, gdi::DcPalette(gdi::FindDC(handle), hold)))
        return nullptr;
    // The program addresses a section's pixels directly, which needs rows of fixed size, so the
    // RLE forms are refused.
    if (dib.compression != BI_RGB && dib.compression != BI_BITFIELDS)
        return nullptr;
    BitmapData data;
    data.width = dib.width;
    data.height = dib.height;
    data.bitsPixel = dib.bitsPerPixel;
    data.section = true;
    data.sectionHeader = info->bmiHeader;
    if (data.sectionHeader.biSize != 40) {
        // Core and later headers are kept in the 40-byte form.
        BITMAPINFOHEADER h{};
        h.biSize = 40;
        h.biWidth = dib.width;
        // The sign of the height is the only record of row order in the kept header; GetSurface
        // and SectionInfo both test it, so it must survive the rewrite.
        h.biHeight = dib.topDown ? -dib.height : dib.height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(dib.bitsPerPixel);
        h.biCompression = dib.compression;
        data.sectionHeader = h;
    }
    data.sectionHeader.biSizeImage = static_cast<DWORD>(dib.imageBytes);
    data.sectionColours = dib.colours;
    std::memcpy(data.sectionMasks, dib.masks, sizeof data.sectionMasks);
    data.sectionBits.assign(dib.imageBytes, 0);
    // Direct means the stored bits already have the layout of a Surface, red in bits 16 to 23,
    // green in 8 to 15 and blue in 0 to 7. Drawing then works on the program's memory itself, and
    // the second pixel array is left empty.
    data.sectionDirect = dib.bitsPerPixel == 32 && dib.masks[0] == 0xFF0000 && dib.masks[1] == 0xFF00 && dib.masks[2] == 0xFF;
    if (!data.sectionDirect)
        data.pixels.assign(std::size_t(dib.width) * std::size_t(dib.height), 0);
    HGDIOBJ h = gdi::AddObject(gdi::Kind::Bitmap, std::move(data));
    auto o = gdi::FindObject(h, gdi::Kind::Bitmap);
    if (!o)
        return nullptr;
    auto* b = DataOf<BitmapData>(o);
    if (!b->sectionDirect)
        b->PullSection(); // black in the section's own colours
    // Taken from the stored object, after data has been moved into it. The program keeps this
    // address, so sectionBits must not be resized while the bitmap exists.
    if (bits)
        *bits = b->sectionBits.data();
    return static_cast<HBITMAP>(h);
}

HBITMAP CreateDIBitmap(HDC dc, const BITMAPINFOHEADER* header, DWORD init, const void* bits, const BITMAPINFO* info,
                       UINT usage) {
    if (!header)
        return nullptr;
    int width, height;
    // The 12-byte core header has narrower size fields at other offsets, so it must be read
    // through its own type. Its height has no sign and needs no flipping.
    if (header->biSize == 12) {
        const auto* core = reinterpret_cast<const BITMAPCOREHEADER*>(header);
        width = core->bcWidth;
        height = core->bcHeight;
    } else {
        width = header->biWidth;
        height = header->biHeight < 0 ? -header->biHeight : header->biHeight;
    }
    HBITMAP bitmap = CreateCompatibleBitmap(dc, width, height);
    if (!bitmap)
        return nullptr;
    // Without CBM_INIT, or with bits or info missing, the bitmap is returned black. If the copy is
    // asked for and writes no lines, the new bitmap is deleted, so the caller never has to free
    // anything after a null result.
    if ((init & CBM_INIT) && bits && info && !SetDIBits(dc, bitmap, 0, static_cast<UINT>(height), bits, info, usage)) {
        DeleteObject(bitmap);
        return nullptr;
    }
    return bitmap;
}

int SetDIBits(HDC handle, HBITMAP bitmap, UINT start, UINT lines, const void* bits, const BITMAPINFO* info, UINT usage) {
    auto o = gdi::FindObject(bitmap, gdi::Kind::Bitmap);
    auto* b = DataOf<BitmapData>(o);
    if (!b || !bits || !info)
        return 0;
    std::vector<PALETTEENTRY> hold;
    gdi::DibInfo dib;
    if (!gdi::ParseDibHeader(info, std::size_t(1) << 20, &dib, usage, gdi::DcPalette(gdi::FindDC(handle), hold)))
        return 0;
    gdi::DibImage image;
    // A band of `lines` rows from scan `start` (GDI counts scans from the bottom).
    gdi::DibInfo band = dib;
    UINT rows = std::min<UINT>(lines, static_cast<UINT>(dib.height));
    if (rows == 0 || start >= static_cast<UINT>(dib.height))
        return 0;
    // Cuts the band at the end of the DIB: for height 10, start 8 and 5 lines, 2 rows are left.
    // The test above has made sure that the subtraction cannot go below zero.
    rows = std::min<UINT>(rows, static_cast<UINT>(dib.height) - start);
    bool rle = dib.compression == BI_RLE8 || dib.compression == BI_RLE4;
    // Uncompressed bits hold just the band, so the decoder is told the DIB is that tall. RLE data
    // has no fixed row size to cut by and is decoded as a whole picture.
    if (!rle)
        band.height = static_cast<int>(rows);
    std::size_t size = rle ? (dib.imageBytes ? dib.imageBytes : std::size_t(1) << 30) : band.stride * rows;
    if (!gdi::DecodeDib(band, bits, size, &image))
        return 0;
    // Needed even though this call writes: the push at the end encodes every row, including those
    // outside the band.
    if (b->section)
        b->PullSection();
    gdi::Surface s = b->GetSurface();
    // Turns a band counted from the bottom into its top row in the picture. With height 10, start
    // 2 and 3 lines, the band is scans 2 to 4, which are picture rows 5 to 7, so firstRow is 5.
    int firstRow = rle ? 0 : dib.height - static_cast<int>(start) - static_cast<int>(rows); // top-down row in the picture
    if (dib.topDown && !rle)
        firstRow = static_cast<int>(start);
    for (int y = 0; y < image.height; ++y) {
        int target = firstRow + y;
        // The DIB and the bitmap may differ in size; rows that fall outside the bitmap are
        // dropped, and the loop below stops at the narrower width.
        if (target < 0 || target >= b->height)
            continue;
        std::uint32_t* row = s.Row(target);
        for (int x = 0; x < std::min(image.width, b->width); ++x) {
            std::size_t at = std::size_t(y) * std::size_t(image.width) + std::size_t(x);
            // An empty covered list means that every pixel was given. Otherwise pixels that the
            // RLE data skipped leave the bitmap as it was.
            if (!image.covered.empty() && !image.covered[at])
                continue;
            std::uint32_t p = image.pixels[at];
            // A mask may hold only black and white, so the colour is cut at an average of 128: mid
            // grey (128, 128, 128) sums to 384 and turns white, pure green sums to 255 and turns
            // black.
            if (b->bitsPixel == 1)
                p = (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) >= 3 * 128 ? 0xFFFFFF : 0;
            row[x] = p;
        }
    }
    if (b->section)
        b->PushSection();
    return static_cast<int>(rows);
}

int GetDIBits(HDC handle, HBITMAP bitmap, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT usage) {
    auto o = gdi::FindObject(bitmap, gdi::Kind::Bitmap);
    auto* b = DataOf<BitmapData>(o);
    if (!b || !info || info->bmiHeader.biSize < 40)
        return 0;
    BITMAPINFOHEADER& h = info->bmiHeader;
    gdi::DeviceContext* dc = gdi::FindDC(handle);
    // A bit count of zero asks only for the bitmap's format. The header is filled in and the call
    // ends before any colour table is written, so a bare 40-byte header is enough.
    if (h.biBitCount == 0) {
        h.biWidth = b->width;
        h.biHeight = b->height;
        h.biPlanes = 1;
        h.biBitCount = static_cast<WORD>(b->bitsPixel);
        h.biCompression = BI_RGB;
        h.biSizeImage = static_cast<DWORD>(gdi::DibStride(b->width, b->bitsPixel) * std::size_t(b->height));
        return 1;
    }
    int bpp = h.biBitCount;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return 0;
    DWORD compression = h.biCompression;
    if ((compression == BI_RLE8 && bpp != 8) || (compression == BI_RLE4 && bpp != 4) ||
        (compression == BI_BITFIELDS && bpp != 16 && bpp != 32) || compression > BI_BITFIELDS)
        return 0;
    // RLE images are stored bottom-up only, so a negative height counts just for the other forms.
    bool topDown = h.biHeight < 0 && compression != BI_RLE8 && compression != BI_RLE4;
    // The caller's size is replaced by the bitmap's own; only the sign of the height is kept from
    // the request.
    h.biWidth = b->width;
    h.biHeight = topDown ? -b->height : b->height;
    h.biPlanes = 1;
    gdi::DibInfo out;
    out.headerSize = 40;
    out.width = b->width;
    out.height = b->height;
    out.topDown = topDown;
    out.bitsPerPixel = bpp;
    out.compression = compression;
    out.stride = gdi::DibStride(b->width, bpp);
    if (bpp <= 8) {
        // The table is written for a size query as well, so info must have room for all 2, 16 or
        // 256 entries at these depths. With DIB_PAL_COLORS they are 16-bit indices counting up
        // from 0, otherwise full RGBQUADs.
        out.colours = gdi::TableFor(dc, bpp);
        for (std::size_t i = 0; i < out.colours.size(); ++i) {
            if (usage == DIB_PAL_COLORS)
                reinterpret_cast<WORD*>(info->bmiColors)[i] = static_cast<WORD>(i);
            else
                info->bmiColors[i] = out.colours[i];
        }
        h.biClrUsed = 0;
    } else if (bpp == 16) {
        bool fields = compression == BI_BITFIELDS;
        // Plain 16-bit pixels have 5 bits for each colour; with BI_BITFIELDS green gets 6. The
        // masks steer EncodeRow, and in the second case are also handed to the caller below.
        out.masks[0] = fields ? 0xF800 : 0x7C00;
        out.masks[1] = fields ? 0x07E0 : 0x03E0;
        out.masks[2] = 0x001F;
    } else if (bpp == 32) {
        out.masks[0] = 0xFF0000;
        out.masks[1] = 0xFF00;
        out.masks[2] = 0xFF;
    }
    if (compression == BI_BITFIELDS)
        std::memcpy(info->bmiColors, out.masks, sizeof out.masks);
    if (b->section)
        b->PullSection();
    gdi::Surface s = b->GetSurface();
    if (compression == BI_RLE8 || compression == BI_RLE4) {
        std::vector<std::uint8_t> indices(std::size_t(b->width) * std::size_t(b->height));
        std::vector<std::uint8_t> row(out.stride);
        for (int y = 0; y < b->height; ++y) {
            gdi::EncodeRow(out, s.Row(y), row.data());
            // The RLE encoders take one index per byte, so 4-bit rows are unpacked here: the left
            // pixel of each pair is in the high half of the byte.
            for (int x = 0; x < b->width; ++x)
                indices[std::size_t(y) * std::size_t(b->width) + std::size_t(x)] =
                    bpp == 8 ? row[std::size_t(x)] : static_cast<std::uint8_t>((x & 1) ? (row[std::size_t(x / 2)] & 0xF) : (row[std::size_t(x / 2)] >> 4));
        }
        std::vector<std::uint8_t> encoded = bpp == 8 ? gdi::EncodeRle8(indices.data(), b->width, b->height)
                                                     : gdi::EncodeRle4(indices.data(), b->width, b->height);
        // The caller's buffer size must be read before the field is overwritten with the size
        // needed. A caller whose buffer is too small gets 0 but finds the needed size in the
        // header.
        DWORD capacity = h.biSizeImage;
        h.biSizeImage = static_cast<DWORD>(encoded.size());
        if (!bits)
            return 1;
        if (capacity < encoded.size())
            return 0;
        std::memcpy(bits, encoded.data(), encoded.size());
        return b->height;
    }
    h.biSizeImage = static_cast<DWORD>(out.stride * std::size_t(b->height));
    // A null buffer makes this a size query, answered after the header and table are complete.
    if (!bits)
        return 1;
    if (start >= static_cast<UINT>(b->height))
        return 0;
    UINT rows = std::min<UINT>(lines, static_cast<UINT>(b->height) - start);
    auto* dest = static_cast<std::uint8_t*>(bits);
    for (UINT i = 0; i < rows; ++i) {
        // Scan `start + i`, counted from the bottom (from the top for a top-down DIB).
        int scan = static_cast<int>(start + i);
        // With height 10, scan 0 of a bottom-up DIB is picture row 9. Rows are written to the
        // buffer from its start, whatever the first scan was.
        int picture = topDown ? scan : b->height - 1 - scan;
        gdi::EncodeRow(out, s.Row(picture), dest + std::size_t(i) * out.stride);
    }
    return static_cast<int>(rows);
}

LONG GetBitmapBits(HBITMAP bitmap, LONG bytes, void* bits) {
    auto o = gdi::FindObject(bitmap, gdi::Kind::Bitmap);
    auto* b = DataOf<BitmapData>(o);
    if (!b || bytes <= 0 || !bits)
        return 0;
    if (b->section)
        b->PullSection();
    gdi::Surface s = b->GetSurface();
    auto* out = static_cast<std::uint8_t*>(bits);
    // Mask rows are padded to 16 bits: 17 pixels take 4 bytes, 16 take 2.
    std::size_t stride = b->bitsPixel == 1 ? std::size_t((b->width + 15) / 16) * 2 : std::size_t(b->width) * 4;
    // Never more than the caller's buffer or the whole picture. The range is cleared first because
    // mask bits are only ever set below, and because a last pixel that does not fit whole is left
    // out.
    std::size_t total = std::min<std::size_t>(static_cast<std::size_t>(bytes), stride * std::size_t(b->height));
    std::memset(out, 0, total);
    for (int y = 0; y < b->height; ++y) {
        std::size_t base = std::size_t(y) * stride;
        if (base >= total)
            break;
        const std::uint32_t* row = s.Row(y);
        for (int x = 0; x < b->width; ++x) {
            if (b->bitsPixel == 1) {
                std::size_t at = base + std::size_t(x / 8);
                if (at < total && (row[x] & 0xFFFFFF))
                    out[at] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            } else {
                std::size_t at = base + std::size_t(x) * 4;
                if (at + 4 <= total)
                    std::memcpy(out + at, &row[x], 4);
            }
        }
    }
    return static_cast<LONG>(total);
}

// The size reported is 0 by 0 for every valid handle; it is not the width and height in pixels.
BOOL GetBitmapDimensionEx(HBITMAP bitmap, SIZE* size) {
    if (!gdi::FindObject(bitmap, gdi::Kind::Bitmap) || !size)
        return FALSE;
    *size = SIZE{0, 0};
    return TRUE;
}

} // namespace win
