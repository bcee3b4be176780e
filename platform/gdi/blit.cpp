// Blits: pattern fills, DC to DC copies and DIBs to devices, stretched by
// the DC's stretch mode. Shrinking merges the source pixels a destination
// pixel covers: their average (HALFTONE), AND (BLACKONWHITE, which keeps
// black), OR (WHITEONBLACK); COLORONCOLOR and every enlargement take the
// source pixel under the destination pixel's centre.
#include <algorithm>
#include <cmath>
#include <functional>

#include "platform/gdi/dcimpl.h"
#include "platform/gdi/dib.h"

namespace win {
namespace gdi {
namespace {

// Draws rectangles of pixels on a device context from a brush, another context or a DIB. A Source
// hands out one row of 32-bit pixels at a time, so Transfer can scale, combine and clip without
// knowing where they come from. StretchBlt and the DIB calls work out the device rectangles, wrap
// their pixels in a Source, run Transfer and report the area to Touched; PatBlt paints the common
// operations as a region and leaves the rest to Transfer. For a DIB the order is OpenDib, any
// narrowing of the scan range, Open, then AsSource, since each step uses fields set before it.
struct Source {
    int width = 0;
    int height = 0;
    // Row y (0 = top), null where the source has no such row; `covered`
    // gets one byte per pixel where some are not given, else null.
    std::function<const std::uint32_t*(int, const std::uint8_t** covered)> row;
    // The first row from y on that has pixels (sparse sources), or null.
    std::function<int(int)> nextRow;
    // When set, the pixels are a mask rather than colours: zero becomes monoText and anything else
    // monoBack.
    bool mono = false;
    COLORREF monoText = 0, monoBack = 0xFFFFFF; // what a monochrome source becomes
};

// The third byte of a raster operation is a truth table indexed by pattern, source and destination
// bits. The source matters only if swapping its bit changes some entry, so the two halves are
// compared. SRCCOPY has 0xCC, giving 0x33 against 0, so it does; PATCOPY has 0xF0, giving 0x30 on
// both sides, so it does not.
bool UsesSource(DWORD rop) {
    unsigned t = (rop >> 16) & 0xFF;
    return ((t >> 2) & 0x33) != (t & 0x33);
}

// The same test for the pattern, whose bit splits the table into its high and low four entries:
// PATINVERT has 0x5A, where 5 and A differ, while DSTINVERT has 0x55 and needs no brush.
bool UsesPattern(DWORD rop) {
    unsigned t = (rop >> 16) & 0xFF;
    return ((t >> 4) & 0x0F) != (t & 0x0F);
}

// False as well for a context that has no bitmap object.
bool DestIsMono(const DeviceContext& dc) {
    auto* b = DataOf<BitmapData>(dc.bitmapObject);
    return b && b->bitsPixel == 1;
}

// White from an average of 128 upwards: yellow sums to 510 and turns white, pure red sums to 255
// and turns black.
std::uint32_t ToMono(std::uint32_t p) {
    return (((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF)) >= 3 * 128 ? 0xFFFFFF : 0;
}

// Copies (or merges) the source rectangle onto the device rectangle; a
// negative width or height on either side mirrors.
void Transfer(DeviceContext& dc, int dx, int dy, int dw, int dh, const Source& src, int sx, int sy, int sw, int sh,
              DWORD rop, int mode) {
    if (dw == 0 || dh == 0 || sw == 0 || sh == 0 || !dc.surface.Valid())
        return;
    // Must be worked out before the signs are removed below. Two negative sizes on the same axis
    // cancel out and give an unmirrored copy.
    bool mirrorX = (dw < 0) != (sw < 0), mirrorY = (dh < 0) != (sh < 0);
    // A negative size runs back from the start and includes it: dx = 10 with dw = -4 becomes dx =
    // 7 with dw = 4, so columns 7 to 10.
    if (dw < 0) { dx += dw + 1; dw = -dw; }
    if (dh < 0) { dy += dh + 1; dh = -dh; }
    if (sw < 0) { sx += sw + 1; sw = -sw; }
    if (sh < 0) { sy += sh + 1; sh = -sh; }
    // Set if either axis shrinks. An axis that does not shrink still takes the single pixel under
    // the centre, as the tests for columns and rows below are made separately.
    const bool merge = mode != COLORONCOLOR && (sw > dw || sh > dh);
    const bool pattern = UsesPattern(rop);
    const bool source = UsesSource(rop);
    const bool mono = DestIsMono(dc);
    BrushData brush = pattern ? CurrentBrush(dc) : BrushData{};
    // Source columns each destination column covers.
    std::vector<int> c0(static_cast<std::size_t>(dw)), c1(static_cast<std::size_t>(dw));
    for (int i = 0; i < dw; ++i) {
        int k = mirrorX ? dw - 1 - i : i;
        if (merge && sw > dw) {
            // Neighbouring ranges meet without gap or overlap, so each source column counts once.
            // Shrinking 10 columns to 4 gives 0-1, 2-4, 5-6 and 7-9. The products are 64-bit
            // because two large sizes would overflow an int.
            c0[static_cast<std::size_t>(i)] = sx + static_cast<int>(std::int64_t(k) * sw / dw);
            c1[static_cast<std::size_t>(i)] = sx + static_cast<int>(std::int64_t(k + 1) * sw / dw);
        } else {
            // Samples under the centre of the destination pixel, (k + 0.5) * sw / dw in whole
            // numbers. Enlarging 2 columns to 4 gives source columns 0, 0, 1, 1.
            c0[static_cast<std::size_t>(i)] = sx + static_cast<int>((std::int64_t(2 * k + 1) * sw) / (2 * std::int64_t(dw)));
            c1[static_cast<std::size_t>(i)] = c0[static_cast<std::size_t>(i)] + 1;
        }
    }
    std::vector<std::uint32_t> line(static_cast<std::size_t>(dw));
    // Marks the destination columns that got a source pixel in this row. The others are not
    // written, which is how gaps in an RLE image and areas beyond the source leave the device
    // unchanged.
    std::vector<std::uint8_t> have(static_cast<std::size_t>(dw));
    std::vector<std::uint32_t> sr, sg, sb, sn;
    for (int j = 0; j < dh; ++j) {
        int y = dy + j;
        if (y < 0 || y >= dc.surface.height)
            continue;
        int k = mirrorY ? dh - 1 - j : j;
        int r0, r1;
        if (merge && sh > dh) {
            r0 = sy + static_cast<int>(std::int64_t(k) * sh / dh);
            r1 = sy + static_cast<int>(std::int64_t(k + 1) * sh / dh);
        } else {
            r0 = sy + static_cast<int>((std::int64_t(2 * k + 1) * sh) / (2 * std::int64_t(dh)));
            r1 = r0 + 1;
        }
        // Only the marks need clearing for each row, since line is not used as a source value
        // where the mark is 0.
        std::fill(have.begin(), have.end(), 0);
        if (source) {
            bool average = mode == HALFTONE && merge;
            if (average) {
                sr.assign(static_cast<std::size_t>(dw), 0);
                sg.assign(static_cast<std::size_t>(dw), 0);
                sb.assign(static_cast<std::size_t>(dw), 0);
                sn.assign(static_cast<std::size_t>(dw), 0);
            }
            // Source rows above the top or below the bottom are skipped here rather than read;
            // columns are clamped in the same way further down.
            for (int r = std::max(r0, 0); r < r1 && r < src.height; ++r) {
                // Sparse sources jump straight to the next row that has pixels, and the loop ends
                // if that lies beyond this destination row's range. This saves walking through
                // empty rows when a tall image is shrunk.
                if (src.nextRow && (r = src.nextRow(r)) >= r1)
                    break;
                const std::uint8_t* cov = nullptr;
                const std::uint32_t* row = src.row(r, &cov);
                if (!row)
                    continue;
                for (int i = 0; i < dw; ++i) {
                    auto ui = static_cast<std::size_t>(i);
                    int a = std::max(c0[ui], 0), b = std::min(c1[ui], src.width);
                    for (int c = a; c < b; ++c) {
                        if (cov && !cov[c])
                            continue;
                        std::uint32_t p = row[c] & 0xFFFFFF;
                        // Done before merging, so that averages and bitwise merges work on the
                        // final text and background colours, not on the mask values.
                        if (src.mono)
                            p = PixelFromColour(p ? src.monoBack : src.monoText);
                        if (average) {
                            sr[ui] += (p >> 16) & 0xFF;
                            sg[ui] += (p >> 8) & 0xFF;
                            sb[ui] += p & 0xFF;
                            ++sn[ui];
                        } else if (!have[ui]) {
                            // The first pixel is stored as it is, because an AND that began from
                            // zero would stay black. Without merging there is just one source
                            // pixel, so the branches below are not reached.
                            line[ui] = p;
                            have[ui] = 1;
                        } else if (mode == WHITEONBLACK) {
                            line[ui] |= p;
                        } else if (mode == BLACKONWHITE) {
                            line[ui] &= p;
                        }
                    }
                }
            }
            if (average)
                for (int i = 0; i < dw; ++i) {
                    auto ui = static_cast<std::size_t>(i);
                    // No source pixel fell here, so the mark stays 0; this also avoids dividing by
                    // zero.
                    if (!sn[ui])
                        continue;
                    std::uint32_t n = sn[ui];
                    // Adding half the count rounds to the nearest value instead of down: 255 and 0
                    // average to (255 + 1) / 2 = 128.
                    line[ui] = (((sr[ui] + n / 2) / n) << 16) | (((sg[ui] + n / 2) / n) << 8) | ((sb[ui] + n / 2) / n);
                    have[ui] = 1;
                }
        } else {
            // With no source involved every column is written. Line then keeps its initial zeros,
            // which cannot affect the result because the operation ignores them.
            std::fill(have.begin(), have.end(), 1);
        }
        std::uint32_t* out = dc.surface.Row(y);
        // Writes columns a up to but not including b, in device coordinates. It is called once for
        // the whole row or once for each visible span of the clip.
        auto write = [&](int a, int b) {
            for (int x = a; x < b; ++x) {
                auto ui = static_cast<std::size_t>(x - dx);
                if (!have[ui])
                    continue;
                std::uint32_t p = 0;
                if (pattern && !BrushPixel(dc, brush, x, y, &p))
                    p = 0;
                // SRCCOPY takes the pixel directly and skips the general operation. Otherwise the
                // destination's top byte is masked off before it is combined.
                std::uint32_t v = rop == SRCCOPY ? line[ui] : Rop3(rop, p, line[ui], out[x] & 0xFFFFFF);
                // A mask can hold only black and white, so the cut is made last, on the combined
                // value.
                out[x] = mono ? ToMono(v) : v;
            }
        };
        // Limits the row to the surface, so the clip spans below cannot lead to a write outside
        // it.
        int a = std::max(dx, 0), b = std::min(dx + dw, dc.surface.width);
        if (a >= b)
            continue;
        // No clip region means the whole surface may be drawn on.
        if (!dc.s.clip) {
            write(a, b);
            continue;
        }
        for (const Region::Span& s : dc.s.clip->SpansAt(y)) {
            int from = std::max(a, s.first), to = std::min(b, s.second);
            if (from < to)
                write(from, to);
        }
    }
}

// A DIB as a source: uncompressed rows are decoded when asked for (one row
// at a time), RLE images into runs once, which are laid out row by row.
struct DibSource {
    DibInfo info;
    const std::uint8_t* bits = nullptr;
    std::size_t bitsBytes = 0;
    // Filled by Open for RLE data. Both Row and nextRow search it by halving, so the runs must be
    // in rising order of y, which counts from the bottom line.
    RleRuns runs;
    bool rle = false;
    std::vector<std::uint32_t> rowBuffer;
    std::vector<std::uint8_t> coverBuffer;
    // The picture row that rowBuffer now holds, or -1 for none. An enlargement asks for the same
    // source row several times in a row, and this saves decoding it again.
    int bufferedRow = -1;
    // Rows the bits hold: scans [firstScan, firstScan + scans), bottom-up numbering.
    int firstScan = 0;
    int scans = 0;

    // Call it after info, bits, bitsBytes and scans are set, and before the first Row, since it
    // sizes the buffers. For RLE it decodes the whole image at once; for other data it only checks
    // that the bits are long enough.
    bool Open() {
        rowBuffer.resize(static_cast<std::size_t>(info.width));
        rle = info.compression == BI_RLE8 || info.compression == BI_RLE4;
        if (rle) {
            coverBuffer.resize(static_cast<std::size_t>(info.width));
            return DecodeRleRuns(info, bits, bitsBytes, &runs);
        }
        // Counts how many whole rows the bits hold. Dividing avoids a product that could overflow,
        // and the stride test in front guards the division. With a stride of 400, 3999 bytes hold
        // 9 rows, so 10 scans are refused.
        return info.stride != 0 && bitsBytes / info.stride >= std::size_t(scans);
    }

    // Takes y from the top of the picture. The result points into rowBuffer, so it is valid only
    // until another row is asked for.
    const std::uint32_t* Row(int y, const std::uint8_t** covered) {
        if (rle) {
            int scan = info.height - 1 - y;
            if (bufferedRow != y) {
                // Clearing the cover marks is enough; old colours may stay in rowBuffer because
                // the reader skips columns whose mark is 0.
                std::fill(coverBuffer.begin(), coverBuffer.end(), 0);
                // Finds the first run on this line; the loop then walks on until the line number
                // changes, as a line can have several runs.
                auto it = std::lower_bound(runs.runs.begin(), runs.runs.end(), scan,
                                           [](const RleRuns::Run& r, int v) { return r.y < v; });
                for (; it != runs.runs.end() && it->y == scan; ++it)
                    for (int k = 0; k < it->length; ++k) {
                        rowBuffer[static_cast<std::size_t>(it->x + k)] = runs.pixels[it->first + std::size_t(k)];
                        coverBuffer[static_cast<std::size_t>(it->x + k)] = 1;
                    }
                bufferedRow = y;
            }
            *covered = coverBuffer.data();
            return rowBuffer.data();
        }
        int stored;
        if (info.topDown) {
            stored = y - firstScan;
        } else {
            int scan = info.height - 1 - y;
            stored = scan - firstScan;
        }
        // The caller gave no bits for this row. Null makes Transfer pass over it, so the device
        // keeps its pixels there.
        if (stored < 0 || stored >= scans)
            return nullptr;
        if (bufferedRow != y) {
            DecodeRow(info, bits + std::size_t(stored) * info.stride, rowBuffer.data());
            bufferedRow = y;
        }
        return rowBuffer.data();
    }

    // The functions refer to this object, so it must stay in place and alive while the Source is
    // in use. Only RLE data sets nextRow; for the rest Transfer steps through every row.
    Source AsSource() {
        Source s;
        s.width = info.width;
        s.height = info.height;
        s.row = [this](int y, const std::uint8_t** covered) { return Row(y, covered); };
        if (rle)
            s.nextRow = [this](int y) {
                // Runs go up from the bottom line: the next row down the picture is the last run at or below it.
                int scan = info.height - 1 - y;
                auto it = std::upper_bound(runs.runs.begin(), runs.runs.end(), scan,
                                           [](int v, const RleRuns::Run& r) { return v < r.y; });
                // No run is left at or below this line; the height, one past the last row, says
                // so.
                if (it == runs.runs.begin())
                    return info.height;
                return info.height - 1 - std::prev(it)->y;
            };
        return s;
    }
};

// Copies the entries into hold and points at the copy, so hold must outlive the use of the result.
const std::vector<PALETTEENTRY>* PaletteOf(const DeviceContext& dc, std::vector<PALETTEENTRY>& hold) {
    auto o = FindObject(dc.s.palette, Kind::Palette);
    if (auto* p = DataOf<PaletteData>(o)) {
        hold = p->entries;
        return &hold;
    }
    return nullptr;
}

bool OpenDib(const DeviceContext& dc, const DibBlock& block, UINT usage, DibSource* out) {
    std::vector<PALETTEENTRY> hold;
    if (!block.info || !block.bits ||
        !ParseDibHeader(block.info, block.infoBytes, &out->info, usage, PaletteOf(dc, hold)))
        return false;
    out->bits = static_cast<const std::uint8_t*>(block.bits);
    out->bitsBytes = block.bitsBytes;
    // Assumes the bits hold the full picture. A caller that was given only some scans must lower
    // this and set firstScan before Open.
    out->scans = out->info.height;
    return true;
}

// Works out block sizes for the calls that get bare pointers without lengths, taking the header,
// colour table and image sizes from the header itself. This parse has no DC palette to look
// colours up in; OpenDib parses again with one.
DibBlock Trusted(const void* bits, const BITMAPINFO* info, UINT usage) {
    DibBlock block{info, 0, bits, 0};
    DibInfo parsed;
    if (info && ParseDibHeader(info, std::size_t(1) << 20, &parsed, usage)) {
        block.infoBytes = parsed.headerSize + parsed.tableBytes;
        // RLE data says where it ends; an image size of 0 leaves it unbounded.
        block.bitsBytes = parsed.imageBytes ? parsed.imageBytes : std::size_t(1) << 30;
    } else if (info) {
        block.infoBytes = std::size_t(1) << 20;
    }
    return block;
}

} // namespace
} // namespace gdi

using gdi::DeviceContext;
using gdi::FindDC;

BOOL PatBlt(HDC handle, int x, int y, int width, int height, DWORD rop) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return FALSE;
    // A recording context stores the call with its logical coordinates and paints nothing.
    if (dc->recorder) {
        gdi::RecordValues(*dc, gdi::kBitBlt, {x, y, width, height, static_cast<std::int32_t>(rop)});
        return TRUE;
    }
    RECT box = dc->DeviceBox(x, y, x + width, y + height);
    Region region = Region::FromRect(box.left, box.top, box.right, box.bottom);
    // The painting helpers take their mix mode from the context, so it is changed for the fill and
    // must be put back before returning, or later drawing would use it.
    int saved = dc->s.rop2;
    switch (rop) {
    case PATCOPY: dc->s.rop2 = R2_COPYPEN; gdi::PaintRegion(*dc, region, gdi::CurrentBrush(*dc)); break;
    case PATINVERT: dc->s.rop2 = R2_XORPEN; gdi::PaintRegion(*dc, region, gdi::CurrentBrush(*dc)); break;
    // R2_NOT inverts what is already there, so the colour passed has no effect.
    case DSTINVERT: dc->s.rop2 = R2_NOT; gdi::PaintRegionColour(*dc, region, 0); break;
    case BLACKNESS: dc->s.rop2 = R2_COPYPEN; gdi::PaintRegionColour(*dc, region, 0); break;
    case WHITENESS: dc->s.rop2 = R2_COPYPEN; gdi::PaintRegionColour(*dc, region, 0xFFFFFF); break;
    default: {
        // The remaining operations run pixel by pixel with an empty source; the 1 by 1 source size
        // only gets past Transfer's zero test. If the operation does need a source, there are no
        // rows to read and nothing is drawn.
        gdi::Source none;
        gdi::Transfer(*dc, box.left, box.top, box.right - box.left, box.bottom - box.top, none, 0, 0, 1, 1, rop, COLORONCOLOR);
        break;
    }
    }
    dc->s.rop2 = saved;
    gdi::Touched(*dc, box);
    return TRUE;
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, int srcWidth, int srcHeight,
                DWORD rop) {
    DeviceContext* dc = FindDC(dest);
    if (!dc)
        return FALSE;
    // Decided before src is looked at, so operations such as PATCOPY work with a null source
    // context.
    if (!gdi::UsesSource(rop))
        return PatBlt(dest, x, y, width, height, rop);
    DeviceContext* from = FindDC(src);
    if (!from || !from->surface.Valid())
        return FALSE;
    auto* bitmap = gdi::DataOf<gdi::BitmapData>(from->bitmapObject);
    // The program may have changed the section's bits since the copy was made, so it is refreshed
    // before its pixels are read.
    if (bitmap && bitmap->section && !bitmap->sectionDirect)
        bitmap->PullSection();
    // Both corners are converted, each side by its own context, and the sizes are taken as
    // differences. An axis that a mapping flips gives a negative size, which Transfer treats as
    // mirroring.
    POINT d0 = dc->ToDevice(x, y), d1 = dc->ToDevice(x + width, y + height);
    POINT s0 = from->ToDevice(xSrc, ySrc), s1 = from->ToDevice(xSrc + srcWidth, ySrc + srcHeight);
    gdi::Source s;
    s.width = from->surface.width;
    s.height = from->surface.height;
    gdi::Surface surface = from->surface;
    // Captures the small Surface description by value; the pixels themselves are not copied.
    s.row = [surface](int row, const std::uint8_t**) { return surface.Row(row); };
    bool destMono = gdi::DestIsMono(*dc);
    // A mask drawn on a colour device takes the destination's text and background colours. Between
    // two masks the bits are copied unchanged.
    s.mono = bitmap && bitmap->bitsPixel == 1 && !destMono;
    s.monoText = dc->s.textColour;
    s.monoBack = dc->s.bkColour;
    std::vector<std::uint32_t> converted;
    if (destMono && !(bitmap && bitmap->bitsPixel == 1)) {
        // Colour to mask: the source's background colour becomes white, all else black.
        std::uint32_t back = gdi::PixelFromColour(from->s.bkColour);
        // The whole source is converted before the transfer, so any stretching merges black and
        // white values. The vector is declared outside this block because the row function refers
        // to it until Transfer returns.
        converted.resize(std::size_t(s.width) * std::size_t(s.height));
        for (int r = 0; r < s.height; ++r)
            for (int c = 0; c < s.width; ++c)
                converted[std::size_t(r) * std::size_t(s.width) + std::size_t(c)] =
                    (surface.Row(r)[c] & 0xFFFFFF) == back ? 0xFFFFFF : 0;
        int w = s.width;
        s.row = [&converted, w](int row, const std::uint8_t**) { return converted.data() + std::size_t(row) * std::size_t(w); };
    }
    int mode = dc->s.stretchMode;
    gdi::Transfer(*dc, d0.x, d0.y, d1.x - d0.x, d1.y - d0.y, s, s0.x, s0.y, s1.x - s0.x, s1.y - s0.y, rop, mode);
    gdi::Touched(*dc, dc->DeviceBox(x, y, x + width, y + height));
    return TRUE;
}

// Width and height are the same logical size on both sides, but each context converts them itself,
// so the copy may still stretch when the mappings differ.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int xSrc, int ySrc, DWORD rop) {
    return StretchBlt(dest, x, y, width, height, src, xSrc, ySrc, width, height, rop);
}

int StretchDIBitsBounded(HDC handle, int x, int y, int width, int height, int xSrc, int ySrc, int srcWidth,
                         int srcHeight, const DibBlock& block, UINT usage, DWORD rop) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return 0;
    gdi::DibSource dib;
    // The header and bits are checked before the recorder is looked at, so a DIB that cannot be
    // read is refused and not recorded.
    if (!gdi::OpenDib(*dc, block, usage, &dib) || !dib.Open())
        return 0;
    if (dc->recorder) {
        gdi::RecordDib(*dc, gdi::kStretchDib,
                       {x, y, width, height, xSrc, ySrc, srcWidth, srcHeight, static_cast<std::int32_t>(usage),
                        static_cast<std::int32_t>(rop)},
                       block);
        return srcHeight;
    }
    // The source rectangle's y counts from the bottom line of a bottom-up DIB.
    int top = dib.info.topDown ? ySrc : dib.info.height - ySrc - srcHeight;
    POINT d0 = dc->ToDevice(x, y), d1 = dc->ToDevice(x + width, y + height);
    gdi::Transfer(*dc, d0.x, d0.y, d1.x - d0.x, d1.y - d0.y, dib.AsSource(), xSrc, top, srcWidth, srcHeight, rop,
                  dc->s.stretchMode);
    gdi::Touched(*dc, dc->DeviceBox(x, y, x + width, y + height));
    return std::abs(srcHeight);
}

int StretchDIBits(HDC dc, int x, int y, int width, int height, int xSrc, int ySrc, int srcWidth, int srcHeight,
                  const void* bits, const BITMAPINFO* info, UINT usage, DWORD rop) {
    return StretchDIBitsBounded(dc, x, y, width, height, xSrc, ySrc, srcWidth, srcHeight, gdi::Trusted(bits, info, usage),
                                usage, rop);
}

int SetDIBitsToDeviceBounded(HDC handle, int x, int y, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                             UINT scanLines, const DibBlock& block, UINT usage) {
    DeviceContext* dc = FindDC(handle);
    // The limit keeps both values positive when they are converted to int below.
    if (!dc || width > (1u << 30) || height > (1u << 30))
        return 0;
    gdi::DibSource dib;
    if (!gdi::OpenDib(*dc, block, usage, &dib))
        return 0;
    if (dc->recorder) {
        gdi::RecordDib(*dc, gdi::kSetDibits,
                       {x, y, static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), xSrc, ySrc,
                        static_cast<std::int32_t>(startScan), static_cast<std::int32_t>(scanLines),
                        static_cast<std::int32_t>(usage)},
                       block);
        return static_cast<int>(scanLines);
    }
    bool rle = dib.info.compression == BI_RLE8 || dib.info.compression == BI_RLE4;
    if (!rle && !dib.info.topDown) {
        if (startScan >= static_cast<UINT>(dib.info.height))
            return 0;
        // The bits start at scan startScan and hold only the scans passed in this call. For a DIB
        // 100 rows high with startScan 20 and 50 lines, Row finds data for picture rows 30 to 79
        // and returns null for the others. This must come before Open, which checks the length
        // against scans.
        dib.firstScan = static_cast<int>(startScan);
        dib.scans = static_cast<int>(std::min<UINT>(scanLines, static_cast<UINT>(dib.info.height) - startScan));
    }
    if (!dib.Open())
        return 0;
    int w = static_cast<int>(width), h = static_cast<int>(height);
    // ySrc counts from the bottom line of a bottom-up DIB: with height 10, ySrc 2 and 3 rows, the
    // top row in the picture is 5.
    int top = dib.info.topDown ? ySrc : dib.info.height - ySrc - h;
    POINT d = dc->ToDevice(x, y);
    // Only the origin is converted to device units; the size is in device pixels and is the same
    // on both sides, so nothing is stretched or merged.
    gdi::Transfer(*dc, d.x, d.y, w, h, dib.AsSource(), xSrc, top, w, h, SRCCOPY, COLORONCOLOR);
    gdi::Touched(*dc, RECT{d.x, d.y, d.x + w, d.y + h});
    return rle ? dib.info.height : dib.scans;
}

int SetDIBitsToDevice(HDC dc, int x, int y, DWORD width, DWORD height, int xSrc, int ySrc, UINT startScan,
                      UINT scanLines, const void* bits, const BITMAPINFO* info, UINT usage) {
    DibBlock block = gdi::Trusted(bits, info, usage);
    gdi::DibInfo parsed;
    // Uncompressed bits hold just the scans of this call, so the length is cut to match: 8 scans
    // at a stride of 400 are 3200 bytes, however tall the header says the picture is. RLE data
    // keeps the size found above.
    if (info && gdi::ParseDibHeader(info, block.infoBytes, &parsed, usage) && parsed.compression != BI_RLE8 &&
        parsed.compression != BI_RLE4)
        block.bitsBytes = parsed.stride * scanLines;
    return SetDIBitsToDeviceBounded(dc, x, y, width, height, xSrc, ySrc, startScan, scanLines, block, usage);
}

} // namespace win
