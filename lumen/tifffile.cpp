// TIFF reading goes through libtiff strip by strip; the info parser and the
// writer are ours and keep to the few tags the library uses.
#include "lumen/tifffile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include <tiffio.h>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "lumen/tifflzw.h"
#include "platform/base/memory.h"
#include "platform/gdi/dib.h"
#include "shared/mediainfo.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {

// Recognises, reads, describes and writes TIFF files. Pixel reading leaves decoding to libtiff and
// rearranges its rows into a bottom-up packed DIB, while the info path walks the IFDs itself and
// decodes no pixels. The writer makes a little-endian file of header, out-of-line arrays, one IFD
// and then one strip per row, going back to fill in a strip's offset and length once its row is
// out. State().context carries the byte order, the compression choice, the writer's positions and
// the LZW buffers between these functions and the row encoder.
int IsTiffFile(std::FILE* file) {
    std::uint8_t h[8];
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(h, 1, sizeof h, file) != sizeof h)
        return 0;
    int bigEndian;
    if (h[0] == 'M' && h[1] == 'M')
        bigEndian = 1;
    else if (h[0] == 'I' && h[1] == 'I')
        bigEndian = 0;
    else
        return 0;
    // Stored as soon as the two letters match, so it is set even when the number after them is
    // wrong and the result is 0.
    if (ViewerContext* ctx = State().context)
        ctx->TiffBigEndian = bigEndian;
    const int magic = bigEndian ? (h[2] << 8 | h[3]) : (h[3] << 8 | h[2]);
    return magic == 42;
}

HGLOBAL TIFToDIB(HWND, const char* path) {
    return ReadTiffFile(path);
}

// Unsuitable files are refused before the DIB is allocated; once it is locked, failures go through
// `fail`, which releases the lock, the block and the TIFF handle together. On success the caller
// owns the returned block, which is unlocked.
HGLOBAL ReadTiffFile(const char* path) {
    TIFF* tif = TIFFOpen(path, "r");
    if (!tif)
        return nullptr;
    std::uint32_t width = 0, height = 0, rowsPerStrip = 0;
    std::uint16_t bitsPerSample = 1, samples = 1, photometric = 0, planar = PLANARCONFIG_CONTIG;
    TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &width);
    TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &height);
    TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bitsPerSample);
    TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    TIFFGetFieldDefaulted(tif, TIFFTAG_PLANARCONFIG, &planar);
    // Photometric has no default to fall back on, so its presence is recorded and a file without
    // it is refused.
    const bool havePhotometric = TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric) == 1;
    // Both fields reach 65,535: the product is taken wide and held to what
    // the layout check below can accept.
    const int bits = static_cast<int>(std::min<std::uint32_t>(std::uint32_t(bitsPerSample) * samples, 64));
    // Only the layouts a DIB holds as they stand: other sample layouts,
    // tiles and separate planes are refused rather than mis-copied.
    const bool layout = havePhotometric && !TIFFIsTiled(tif) && planar == PLANARCONFIG_CONTIG &&
                        ((samples == 1 && (bitsPerSample == 1 || bitsPerSample == 4 || bitsPerSample == 8) &&
                          photometric <= PHOTOMETRIC_PALETTE && photometric != PHOTOMETRIC_RGB) ||
                         (samples == 3 && bitsPerSample == 8 && photometric == PHOTOMETRIC_RGB));
    const tmsize_t scanline = TIFFScanlineSize(tif);
    const tmsize_t stripSize = TIFFStripSize(tif);
    if (!layout || width == 0 || height == 0 || rowsPerStrip == 0 ||
        std::int64_t(width) * height > gdi::kMaxDibPixels || scanline <= 0 || stripSize <= 0) {
        TIFFClose(tif);
        return nullptr;
    }
    const std::size_t stride = gdi::DibStride(width, bits);
    const std::size_t rowBytes = static_cast<std::size_t>(scanline);
    // A scanline must hold all the pixels and still fit the DIB row, because whole scanlines are
    // copied. Ten 4-bit pixels need 40 bits, so 5 bytes pass and 4 do not; a scanline longer than
    // the stride would run into the next row.
    if (rowBytes * 8 < std::size_t(width) * bits || rowBytes > stride) {
        TIFFClose(tif);
        return nullptr;
    }
    const int colours = bits <= 8 ? 1 << bits : 0;
    // Zero-filled, so the padding between the end of a scanline and the stride is 0.
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + std::size_t(colours) * 4 + stride * height);
    auto* p = static_cast<std::uint8_t*>(dib ? GlobalLock(dib) : nullptr);
    if (!p) {
        if (dib)
            GlobalFree(dib);
        TIFFClose(tif);
        return nullptr;
    }
    // The positive height declares the rows bottom-up, which the row copy below has to honour.
    BITMAPINFOHEADER header{40, LONG(width), LONG(height), 1, static_cast<WORD>(bits), BI_RGB,
                            static_cast<DWORD>(stride * height), 0, 0, 0, 0};
    std::memcpy(p, &header, 40);
    auto* table = reinterpret_cast<RGBQUAD*>(p + 40);
    std::uint8_t* pixels = p + 40 + std::size_t(colours) * 4;
    auto fail = [&] {
        GlobalUnlock(dib);
        GlobalFree(dib);
        TIFFClose(tif);
        return nullptr;
    };
    if (photometric == PHOTOMETRIC_PALETTE) {
        std::uint16_t *red = nullptr, *green = nullptr, *blue = nullptr;
        // The three arrays belong to libtiff and last only while the file is open, so they are
        // copied here and not freed.
        if (TIFFGetField(tif, TIFFTAG_COLORMAP, &red, &green, &blue) != 1 || !red || !green || !blue)
            return fail();
        // A map may hold 8-bit numbers in its 16-bit fields. One component of 256 or more marks
        // the whole map as 16-bit; otherwise the values are taken as they stand.
        bool wide = false;
        for (int i = 0; i < colours; ++i)
            wide = wide || red[i] >= 256 || green[i] >= 256 || blue[i] >= 256;
        auto component = [wide](std::uint16_t v) {
            // In a wide map 65535 becomes 255 and 32896 becomes 128; in a narrow one 128 stays
            // 128.
            return static_cast<std::uint8_t>(wide ? std::uint32_t(v) * 255 / 65535 : v & 0xFF);
        };
        for (int i = 0; i < colours; ++i)
            table[i] = RGBQUAD{component(blue[i]), component(green[i]), component(red[i]), 0};
    } else if (colours > 0) {
        for (int i = 0; i < colours; ++i) {
            // Spreads the greys evenly from 0 to 255: with 4 bits, index 5 gives 5 * 255 / 15 =
            // 85, or 170 when white is zero. Only the table is inverted, the pixels are copied
            // unchanged.
            int v = i * 255 / (colours - 1);
            if (photometric == PHOTOMETRIC_MINISWHITE)
                v = 255 - v;
            const auto c = static_cast<std::uint8_t>(v);
            table[i] = RGBQUAD{c, c, c, 0};
        }
    }

    std::vector<std::uint8_t> strip(static_cast<std::size_t>(stripSize), 0);
    // rowsPerStrip can be far larger than the picture (libtiff's default is the largest 32-bit
    // value), so it is held to the height, which also keeps `row += perStrip` from wrapping.
    const std::uint32_t perStrip = std::min(rowsPerStrip, height);
    for (std::uint32_t row = 0; row < height; row += perStrip) {
        // The last strip may be short: 10 rows in strips of 4 come as 4, 4 and 2.
        const std::uint32_t rows = std::min(perStrip, height - row);
        const tmsize_t want = std::min<tmsize_t>(stripSize, tmsize_t(rows) * scanline);
        if (TIFFReadEncodedStrip(tif, TIFFComputeStrip(tif, row, 0), strip.data(), want) == -1)
            return fail();
        for (std::uint32_t r = 0; r < rows; ++r) {
            const std::uint8_t* from = strip.data() + std::size_t(r) * rowBytes;
            // File rows run downwards, DIB rows upwards: with a height of 10, file row 0 lands in
            // DIB row 9.
            std::uint8_t* to = pixels + std::size_t(height - 1 - (row + r)) * stride;
            if (samples == 3) {
                // The samples stand as red, green, blue and the DIB wants blue first, so the outer
                // two change places.
                for (std::uint32_t x = 0; x < width; ++x) {
                    to[3 * x] = from[3 * x + 2];
                    to[3 * x + 1] = from[3 * x + 1];
                    to[3 * x + 2] = from[3 * x];
                }
            } else {
                std::memcpy(to, from, rowBytes);
            }
        }
    }
    GlobalUnlock(dib);
    TIFFClose(tif);
    return dib;
}

namespace {

// Reads of the info parser in the file's byte order.
struct IfdReader {
    std::FILE* file;
    bool bigEndian;

    // Puts the most significant byte on top, whichever end it stands at. Little-endian 2A 00 takes
    // p[1] = 0 shifted by 8 and p[0] = 42 unshifted, giving 42. A size above 4 would not fit the
    // result.
    std::uint32_t Value(const std::uint8_t* p, int size) const {
        std::uint32_t v = 0;
        for (int i = 0; i < size; ++i)
            v |= std::uint32_t(p[bigEndian ? i : size - 1 - i]) << (8 * (size - 1 - i));
        return v;
    }
    // Leaves the file just behind the bytes read, which the IFD loop counts on to read the entries
    // in sequence. A short read is a failure.
    bool Read(std::uint32_t offset, std::uint8_t* out, std::size_t n) const {
        return std::fseek(file, long(offset), SEEK_SET) == 0 && std::fread(out, 1, n, file) == n;
    }
};

// Types not listed give 0, so the caller's size test treats their value as standing in the entry
// itself.
int TypeSize(int type) {
    switch (type) {
    case 1:
    case 2: return 1;
    case 3: return 2;
    case 4: return 4;
    case 5: return 8;
    default: return 0;
    }
}

// An entry's first value: in the value field when it fits, else the offset.
std::uint32_t FieldValue(const IfdReader& r, int type, const std::uint8_t* field) {
    switch (type) {
    case 1:
    case 2: return field[0];
    // A SHORT fills the first two bytes of the field in either byte order; reading all four would
    // turn a big-endian 8 into 8 << 16.
    case 3: return r.Value(field, 2);
    default: return r.Value(field, 4);
    }
}

} // namespace

// Gathers values along the IFD chain until the subfile value is 0 or the chain ends, then derives
// size, depth and compression from them. `info` is written only after the last check, so a result
// of 0 leaves it untouched, though context fields may have changed by then.
int ReadTiffInfo(std::FILE* file, ::MediaInfo* info) {
    ViewerContext* ctx = State().context;
    if (std::fseek(file, 0, SEEK_END) != 0)
        return 0;
    const long end = std::ftell(file);
    if (end < 0)
        return 0;
    const std::uint64_t fileSize = static_cast<std::uint64_t>(end);
    if (ctx)
        ctx->DocFileSize = static_cast<std::int32_t>(std::min<std::uint64_t>(fileSize, INT32_MAX));
    std::uint8_t head[8];
    IfdReader r{file, false};
    if (!r.Read(0, head, 8))
        return 0;
    r.bigEndian = head[0] == 'M' && head[1] == 'M';
    if (ctx)
        ctx->TiffBigEndian = r.bigEndian ? 1 : 0;
    if (r.Value(head + 2, 2) != 42)
        return 0;
    std::uint32_t offset = r.Value(head + 4, 4);
    std::uint32_t samples = 1, compression = 0, width = 0, height = 0, subfile = 0;
    int bitsType = 3;
    std::uint32_t bitsCount = 1;
    std::uint8_t bitsField[4] = {};
    bool haveBitsEntry = false;
    std::vector<std::uint32_t> seen;
    // An offset past the end of the file ends the walk. If it is the first one, `seen` stays empty
    // and the call fails; if it comes later, the values gathered so far are used.
    while (offset <= fileSize) {
        // A chain that comes back to an IFD, or runs on and on, ends here.
        if (std::find(seen.begin(), seen.end(), offset) != seen.end() || seen.size() >= kMaxTiffIfds)
            break;
        seen.push_back(offset);
        std::uint8_t countBytes[2];
        if (!r.Read(offset, countBytes, 2))
            return 0;
        const std::uint32_t entries = r.Value(countBytes, 2);
        for (std::uint32_t i = 0; i < entries; ++i) {
            std::uint8_t e[12];
            // An entry count larger than the file can hold ends here in a short read.
            if (std::fread(e, 1, 12, file) != 12)
                return 0;
            const int tag = int(r.Value(e, 2));
            const int type = int(r.Value(e + 2, 2));
            const std::uint32_t count = r.Value(e + 4, 4);
            const std::uint32_t value = FieldValue(r, type, e + 8);
            switch (tag) {
            case 254: subfile = value; break;
            case 256: width = value; break;
            case 257: height = value; break;
            case 258:
                // The depth may be a list elsewhere in the file, so the raw field is kept and
                // resolved after the walk; fetching the list now would move the file away from the
                // next entry.
                haveBitsEntry = true;
                bitsType = type;
                bitsCount = count;
                std::memcpy(bitsField, e + 8, 4);
                break;
            case 259: compression = value; break;
            case 277: samples = value; break;
            default: break;
            }
        }
        if (ctx)
            ctx->TiffSubfileType = static_cast<std::int32_t>(subfile);
        if (subfile == 0)
            break;
        // The next IFD's offset stands right behind the last entry, where the loop has left the
        // file; 0 ends the chain.
        std::uint8_t nextBytes[4];
        if (std::fread(nextBytes, 1, 4, file) != 4)
            return 0;
        offset = r.Value(nextBytes, 4);
        if (offset == 0)
            break;
    }
    if (seen.empty())
        return 0;
    if (ctx)
        ctx->TiffSamplesPerPixel = static_cast<std::uint16_t>(samples);
    if (samples < 1 || samples > 3)
        return 0;
    std::uint32_t bitsPerSample = 1;
    if (haveBitsEntry) {
        // One SHORT takes 2 bytes and sits in the field; three take 6, so the field holds the
        // offset of a list. Only the list's first number is read and taken for all samples: 8 with
        // three samples makes 24 bits.
        const std::uint64_t size = std::uint64_t(TypeSize(bitsType)) * bitsCount;
        if (size <= 4) {
            bitsPerSample = FieldValue(r, bitsType, bitsField);
        } else {
            std::uint8_t first[2];
            if (!r.Read(r.Value(bitsField, 4), first, 2))
                return 0;
            bitsPerSample = r.Value(first, 2);
        }
    }
    // Taken wide so that a huge field cannot wrap to a small depth.
    const std::uint32_t bits =
        static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(samples) * bitsPerSample, INT16_MAX));
    if (bits == 0)
        return 0;
    info->Planes = 1;
    info->Width = static_cast<std::int32_t>(width);
    info->Height = static_cast<std::int32_t>(height);
    // Two to the bits, held to what the field can say.
    info->Colors = bits >= 31 ? INT32_MAX : std::int32_t(1) << bits;
    if (ctx) {
        ctx->ImageBitsPerPixel = static_cast<std::int16_t>(bits);
        ctx->ImageCompression = 0;
    }
    int text = 0;
    switch (compression) {
    // 0 means that no compression entry was met and is shown like 1. Codes not listed leave the
    // description as it was.
    case 0:
    case 1: text = 39; break;
    case 2: text = 248; break;
    case 3: text = 249; break;
    case 4: text = 250; break;
    case 5: text = 73; break;
    case 32773: text = 251; break;
    default: break;
    }
    if (text)
        std::snprintf(info->Description, 32, "%s", GetResString(text));
    return 1;
}

namespace {

// The writer's file: every write at the file's position, checked.
class TiffOut {
public:
    explicit TiffOut(std::FILE* file) : file_(file) {}
    bool ok() const { return ok_; }
    long pos() const { return std::ftell(file_); }
    // After the first failure `ok_` stays false and later writes and seeks do nothing, so callers
    // can write on and test ok() at the end.
    void Bytes(const void* p, std::size_t n) {
        if (ok_ && n && std::fwrite(p, 1, n, file_) != n)
            ok_ = false;
    }
    // Low byte first, to match the II at the start of the file: 42 goes out as 2A 00.
    void U16(std::uint32_t v) {
        const std::uint8_t b[2] = {std::uint8_t(v), std::uint8_t(v >> 8)};
        Bytes(b, 2);
    }
    void U32(std::uint32_t v) {
        const std::uint8_t b[4] = {std::uint8_t(v), std::uint8_t(v >> 8), std::uint8_t(v >> 16), std::uint8_t(v >> 24)};
        Bytes(b, 4);
    }
    void Seek(long at) {
        if (ok_ && std::fseek(file_, at, SEEK_SET) != 0)
            ok_ = false;
    }
    // A 32-bit value written at `at`, the position left after it.
    void PatchU32(long at, std::uint32_t v) {
        // The old position is kept because later rows are appended there; without the seek back
        // they would overwrite what follows the patched value.
        const long back = pos();
        Seek(at);
        U32(v);
        Seek(back);
    }

private:
    std::FILE* file_;
    bool ok_ = true;
};

// Rows go out through a 512-byte buffer, as a slow disk likes it.
class StripBuffer {
public:
    explicit StripBuffer(TiffOut& out) : out_(out) {}
    void Put(std::uint8_t b) {
        buffer_[used_++] = b;
        if (used_ == sizeof buffer_)
            Flush();
    }
    // Has to be called after the last Put, as nothing does it on destruction. The file position
    // covers the whole row only after this.
    void Flush() {
        out_.Bytes(buffer_, used_);
        used_ = 0;
    }

private:
    TiffOut& out_;
    std::uint8_t buffer_[512];
    std::size_t used_ = 0;
};

// Codes one row on its own as a series of runs. A repeat goes out as 1 - same and the byte, a
// literal run as len - 1 and its bytes. AA AA AA 01 02 becomes FE AA 01 01 02: 1 - 3 = -2 is FE,
// then the header 1 announces two literal bytes.
void PackBitsRow(const std::uint8_t* row, std::size_t n, StripBuffer& out) {
    // At this limit the lowest repeat header is 1 - 127 = -126, so -128, which PackBits gives no
    // run, cannot arise.
    constexpr std::size_t kRun = 127;
    std::size_t i = 0;
    while (i < n) {
        std::size_t same = 1;
        while (i + same < n && same < kRun && row[i + same] == row[i])
            ++same;
        if (same >= 2) {
            out.Put(static_cast<std::uint8_t>(1 - int(same)));
            out.Put(row[i]);
            i += same;
            continue;
        }
        // A literal run up to the limit or to three equal bytes.
        std::size_t len = 1;
        // A pair inside a literal run stays in it, since coding it as a repeat would also take two
        // bytes.
        while (i + len < n && len < kRun &&
               !(i + len + 2 < n && row[i + len] == row[i + len + 1] && row[i + len] == row[i + len + 2]))
            ++len;
        out.Put(static_cast<std::uint8_t>(len - 1));
        for (std::size_t k = 0; k < len; ++k)
            out.Put(row[i + k]);
        i += len;
    }
}

struct Rational {
    std::uint32_t num, den;
};

// Turns pixels per metre into pixels per inch, with 3937 inches to 100 metres: 3937 gives 100/1,
// while 2835 with a size of 800 gives 80000/1110, about 72. A rate above size * 3937 would make
// that denominator 0 and takes the whole-number branch instead. `perMetre` must not be 0; the
// caller skips the call then.
Rational Resolution(std::int32_t perMetre, std::int32_t size) {
    const std::int64_t r = perMetre, w = size;
    if (r % 3937 == 0 || w * 3937 / r == 0)
        return {std::uint32_t(r * 100 / 3937), 1};
    return {std::uint32_t(w * 100), std::uint32_t(w * 3937 / r)};
}

} // namespace

int WriteTiffFile(const char* path, HGLOBAL dib) {
    const std::size_t size = dib ? GlobalSize(dib) : 0;
    const auto* p = static_cast<const std::uint8_t*>(size ? GlobalLock(dib) : nullptr);
    if (!p)
        return 0;
    gdi::DibInfo info;
    // Table and pixels must lie inside the block, because the rows are later read straight from
    // it. The test comes before the file is opened, so an unsuitable DIB leaves an existing file
    // as it was.
    const bool fits = gdi::ParseDibHeader(p, size, &info) && info.compression == BI_RGB &&
                      (info.bitsPerPixel == 1 || info.bitsPerPixel == 4 || info.bitsPerPixel == 8 ||
                       info.bitsPerPixel == 24) &&
                      info.headerSize + info.tableBytes + info.stride * info.height <= size;
    if (!fits) {
        GlobalUnlock(dib);
        return 0;
    }
    ViewerContext* ctx = State().context;
    ViewerContext scratch{};
    // Without a context a local one stands in, so the fields below can be used without null tests.
    ViewerContext& c = ctx ? *ctx : scratch;
    const int bpp = info.bitsPerPixel;
    const std::uint32_t width = info.width, height = info.height;
    // The row without the DIB's padding: ten 4-bit pixels make 5 bytes.
    const std::size_t rowBytes = (std::size_t(width) * bpp + 7) / 8;
    const int samples = bpp == 24 ? 3 : 1;
    const int perSample = bpp / samples;
    const bool compress = c.TiffCompress != 0;
    c.TiffRowBytes = static_cast<std::int32_t>(rowBytes);
    c.TiffRowsPerStrip = 1;
    c.TiffSamplesPerPixel = static_cast<std::uint16_t>(samples);
    const std::uint32_t strips = height;
    // A 1-bit picture gets no colour map; its photometric value alone says which bit is the
    // lighter.
    const int colours = bpp == 4 || bpp == 8 ? 1 << bpp : 0;

    // Photometric of a 1-bit picture from its table, so white-is-zero stays so.
    int photometric = samples == 3 ? 2 : 3;
    if (bpp == 1) {
        auto grey = [&](int i) {
            if (std::size_t(i) >= info.colours.size())
                return i == 0 ? 0 : 255 * 3;
            const RGBQUAD q = info.colours[i];
            return q.rgbRed + q.rgbGreen + q.rgbBlue;
        };
        // White first (765 > 0) gives 0; black first, or two equally bright colours, gives 1.
        photometric = grey(0) > grey(1) ? 0 : 1;
    }
    std::int32_t xPerMetre = 0, yPerMetre = 0;
    // Shorter headers have no resolution fields at these offsets. Negative values become 0, which
    // leaves the resolution tags out.
    if (info.headerSize >= 40) {
        std::memcpy(&xPerMetre, p + 24, 4);
        std::memcpy(&yPerMetre, p + 28, 4);
        xPerMetre = std::max<std::int32_t>(0, xPerMetre);
        yPerMetre = std::max<std::int32_t>(0, yPerMetre);
    }

    // This creates the file or empties an old one; "r+b" alone would fail on a missing file and
    // keep the tail of a longer one.
    std::FILE* created = std::fopen(path, "wb");
    if (!created) {
        GlobalUnlock(dib);
        return 0;
    }
    std::fclose(created);
    std::FILE* file = std::fopen(path, "r+b");
    if (!file) {
        GlobalUnlock(dib);
        return 0;
    }
    TiffOut out(file);
    out.Bytes("II", 2);
    out.U16(42);
    out.U32(0); // the IFD's offset, once known
    c.TiffWritePos = 8;
    std::uint32_t bitsAt = 0, xAt = 0, yAt = 0, mapAt = 0;
    if (samples == 3) {
        bitsAt = std::uint32_t(out.pos());
        for (int i = 0; i < 3; ++i)
            out.U16(8);
    }
    c.TiffStripOffsetsPos = 0;
    c.TiffStripCountsPos = 0;
    std::uint32_t offsetsArray = 0, countsArray = 0;
    // Several strips need their offsets and lengths in arrays outside the IFD, reserved here as
    // zeros and filled in row by row. For a 24-bit picture of 100 rows the bits stand at 8, the
    // offsets at 14, the lengths at 414, and the next block starts at 814.
    if (strips > 1) {
        const std::vector<std::uint8_t> room(std::size_t(strips) * 4, 0);
        offsetsArray = std::uint32_t(out.pos());
        out.Bytes(room.data(), room.size());
        countsArray = std::uint32_t(out.pos());
        out.Bytes(room.data(), room.size());
        c.TiffStripOffsetsPos = static_cast<std::int32_t>(offsetsArray);
        c.TiffStripCountsPos = static_cast<std::int32_t>(countsArray);
    }
    if (xPerMetre) {
        const Rational x = Resolution(xPerMetre, LONG(width));
        xAt = std::uint32_t(out.pos());
        out.U32(x.num);
        out.U32(x.den);
    }
    if (yPerMetre) {
        const Rational y = Resolution(yPerMetre, LONG(height));
        yAt = std::uint32_t(out.pos());
        out.U32(y.num);
        out.U32(y.den);
    }
    if (colours) {
        mapAt = std::uint32_t(out.pos());
        // All reds, then all greens, then all blues. Times 257 makes 65535 of 255 and 32896 of
        // 128, which ReadTiffFile turns back into the same bytes.
        for (int component = 0; component < 3; ++component)
            for (int i = 0; i < colours; ++i) {
                const RGBQUAD q = std::size_t(i) < info.colours.size() ? info.colours[i] : RGBQUAD{0, 0, 0, 0};
                const std::uint8_t v = component == 0 ? q.rgbRed : component == 1 ? q.rgbGreen : q.rgbBlue;
                out.U16(std::uint32_t(v) * 257);
            }
    }

    // The blocks before it have even lengths, so the IFD starts at an even offset, as TIFF
    // requires.
    const std::uint32_t ifdAt = std::uint32_t(out.pos());
    out.PatchU32(4, ifdAt);
    struct Tag {
        std::uint16_t tag, type;
        std::uint32_t count, value;
        bool shortValue;
    };
    std::vector<Tag> tags;
    // TIFF wants the entries in ascending tag order, so a new one has to be pushed at its sorted
    // place.
    tags.push_back({254, 4, 1, 0, false});
    tags.push_back({256, 4, 1, width, false});
    tags.push_back({257, 4, 1, height, false});
    // Three SHORTs do not fit the 4-byte field, so a 24-bit picture points to the array written
    // earlier.
    tags.push_back({258, 3, std::uint32_t(samples), samples == 3 ? bitsAt : std::uint32_t(perSample), samples == 1});
    tags.push_back({259, 3, 1, compress ? (bpp == 1 ? 32773u : 5u) : 1u, true});
    tags.push_back({262, 3, 1, std::uint32_t(photometric), true});
    tags.push_back({273, 4, strips, offsetsArray, false});
    tags.push_back({277, 3, 1, std::uint32_t(samples), true});
    tags.push_back({278, 4, 1, 1, false});
    tags.push_back({279, 4, strips, countsArray, false});
    if (xPerMetre)
        tags.push_back({282, 5, 1, xAt, false});
    if (yPerMetre)
        tags.push_back({283, 5, 1, yAt, false});
    if (xPerMetre || yPerMetre)
        tags.push_back({296, 3, 1, 2, true});
    if (colours)
        tags.push_back({320, 3, std::uint32_t(3 * colours), mapAt, false});
    out.U16(std::uint32_t(tags.size()));
    for (const Tag& t : tags) {
        // A single strip's offset and length stand in the entries themselves.
        if (strips == 1 && t.tag == 273)
            c.TiffStripOffsetsPos = static_cast<std::int32_t>(out.pos() + 8);
        // The value field begins 8 bytes into the entry, after tag, type and count, and nothing of
        // the entry has been written yet.
        if (strips == 1 && t.tag == 279)
            c.TiffStripCountsPos = static_cast<std::int32_t>(out.pos() + 8);
        out.U16(t.tag);
        out.U16(t.type);
        out.U32(t.count);
        if (t.shortValue) {
            out.U16(t.value);
            out.U16(0);
        } else {
            out.U32(t.value);
        }
    }
    // No further IFD; the first strip starts right behind these four bytes.
    out.U32(0);
    c.TiffWritePos = static_cast<std::int32_t>(out.pos());

    const std::uint8_t* bits = p + info.headerSize + info.tableBytes;
    auto rowOf = [&](std::uint32_t y) {
        return bits + std::size_t(info.topDown ? y : height - 1 - y) * info.stride;
    };
    bool encoded = true;
    // The buffers must exist before the first row. A refusal, such as a row too long for the
    // encoder, fails the whole write; there is no falling back to plain rows.
    if (compress && bpp != 1 && LzwEncoderInit(rowBytes) != 0)
        encoded = false;
    for (std::uint32_t y = 0; y < height && encoded && out.ok(); ++y) {
        const long start = out.pos();
        const std::uint8_t* row = rowOf(y);
        if (compress && bpp != 1) {
            std::size_t n = 0;
            if (LzwEncodeRow(rowBytes, row, &n) != 0) {
                encoded = false;
                break;
            }
            // The encoder leaves its bytes in the context's block and unlocks it, so it is locked
            // again for this write, before the next row replaces them.
            out.Bytes(GlobalLock(c.LzwOutput), n);
            GlobalUnlock(c.LzwOutput);
        } else {
            StripBuffer buffer(out);
            if (compress)
                PackBitsRow(row, rowBytes, buffer);
            else
                for (std::size_t i = 0; i < rowBytes; ++i)
                    buffer.Put(row[i]);
            buffer.Flush();
        }
        const long stop = out.pos();
        // Fills in this row's offset and coded length; both positions then move on by one 4-byte
        // slot for the next row.
        out.PatchU32(c.TiffStripOffsetsPos, std::uint32_t(start));
        out.PatchU32(c.TiffStripCountsPos, std::uint32_t(stop - start));
        c.TiffStripOffsetsPos += 4;
        c.TiffStripCountsPos += 4;
        c.TiffWritePos = static_cast<std::int32_t>(stop);
    }
    if (compress && bpp != 1)
        LzwEncoderFree();
    GlobalUnlock(dib);
    const bool written = out.ok() && encoded;
    // fclose stands first so that the file is closed after a failure too, and an error while
    // flushing the last bytes counts as one.
    return std::fclose(file) == 0 && written ? 1 : 0;
}

} // namespace lumen
