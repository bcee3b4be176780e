// Geometric operations on packed DIBs and device bitmaps.
#include "lumen/transforms.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "platform/base/memory.h"
#include "platform/gdi/gdi.h"
#include "shared/dibhelpers.h"
#include "shared/nearestcolour.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

// A locked block and its checked view; `ok` false for a damaged or compressed one.
// An owned one (a result being made) is freed at the end unless released.
struct Image {
    explicit Image(HGLOBAL h, bool own = false)
        : handle(h), header(h ? GlobalLock(h) : nullptr), owned(own) { ok = header && ViewDib(header, &view); }
    // The lock is given up before the block is freed, and on every return path, so the functions
    // below can leave early without cleaning up.
    ~Image() {
        if (header)
            GlobalUnlock(handle);
        if (owned && handle)
            GlobalFree(handle);
    }
    // The block is still locked at this point; the destructor then unlocks it, and with `owned`
    // false leaves it to the caller.
    HGLOBAL Release() {
        owned = false;
        return handle;
    }
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    int bpp() const { return view.info.bitsPerPixel; }
    int width() const { return view.info.width; }
    int height() const { return view.info.height; }
    HGLOBAL handle;
    void* header;
    DibView view;
    bool ok = false;
    bool owned;
};

// A zero-filled bottom-up DIB of the source's depth, colour table and masks.
HGLOBAL NewLike(const DibView& source, int width, int height) {
    const gdi::DibInfo& info = source.info;
    int bpp = info.bitsPerPixel;
    if (!DibWithinSizeCap(width, height, bpp))
        return nullptr;
    bool fields = info.compression == BI_BITFIELDS;
    // Four bytes for each possible index: 4 << 4 = 64 bytes at 4 bits, 1024 at 8. Deeper images
    // have no table, or three 4-byte masks.
    std::size_t table = bpp <= 8 ? std::size_t(4) << bpp : fields ? 12 : 0;
    std::size_t image = gdi::DibStride(width, bpp) * static_cast<std::size_t>(height);
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + table + image);
    auto* p = static_cast<std::uint8_t*>(dib ? GlobalLock(dib) : nullptr);
    if (!p) {
        if (dib)
            GlobalFree(dib);
        return nullptr;
    }
    *reinterpret_cast<BITMAPINFOHEADER*>(p) =
        BITMAPINFOHEADER{40, width, height, 1, static_cast<WORD>(bpp), fields ? BI_BITFIELDS : BI_RGB, static_cast<DWORD>(image), 0, 0, 0, 0};
    // Masks or table follow the 40-byte header directly. A source table shorter than the depth
    // allows leaves the other entries zero (black); a longer one is cut, or it would run into the
    // pixels.
    if (fields)
        std::memcpy(p + 40, info.masks, 12);
    else if (bpp <= 8)
        for (std::size_t i = 0; i < info.colours.size() && i < (std::size_t(1) << bpp); ++i)
            reinterpret_cast<RGBQUAD*>(p + 40)[i] = info.colours[i];
    GlobalUnlock(dib);
    return dib;
}

// Destination t of D takes source floor((2tS + D) / 2D), clamped to the
// last source pixel when enlarging.
std::vector<int> NearestSteps(int source, int dest) {
    std::vector<int> steps(static_cast<std::size_t>(dest));
    for (int t = 0; t < dest; ++t) {
        // Enlarging 2 to 4 gives 4/8, 8/8, 12/8 and 16/8, so 0, 1, 1 and 2, the last cut to 1.
        // Shrinking 4 to 2 gives 0 and 2. The product is 64-bit because 2tS can pass the int
        // range.
        std::int64_t s = (2 * std::int64_t(t) * source + dest) / (2 * std::int64_t(dest));
        steps[static_cast<std::size_t>(t)] = static_cast<int>(std::min<std::int64_t>(s, source - 1));
    }
    return steps;
}

constexpr double kPi = 3.141592;

double Sinc(double x) {
    // The limit at zero is 1; without this test 0 / 0 would give NaN and spoil each sum using the
    // weight.
    if (x == 0)
        return 1;
    x *= kPi;
    return std::sin(x) / x;
}

// The weight is 1 at the centre, about 0 at other whole distances and exactly 0 from 3 on. Between
// them it can be negative, so a weighted sum can leave 0..255; Clamp255 deals with that.
double Lanczos3(double x) {
    return std::fabs(x) < 3 ? Sinc(x) * Sinc(x / 3) : 0;
}

// One list can hold the same index several times, because mirrored positions fall back onto real
// ones, so users must add up all entries.
struct Contributor {
    int index;
    double weight;
};

// The contributors of every output index along one axis, edges mirrored.
bool Contributors(int source, int dest, std::vector<std::vector<Contributor>>* out) {
    try {
        out->assign(static_cast<std::size_t>(dest), {});
        double scale = double(dest) / double(source);
        // When shrinking, the filter widens with the ratio so that no source pixel is passed over:
        // 100 to 50 has scale 0.5 and reaches 6 pixels each way, up to 13 entries.
        double half = scale < 1 ? 3.0 / scale : 3.0;
        for (int i = 0; i < dest; ++i) {
            double centre = i / scale;
            auto& list = (*out)[static_cast<std::size_t>(i)];
            list.reserve(static_cast<std::size_t>(2 * half + 1));
            for (int j = static_cast<int>(std::ceil(centre - half)); j <= static_cast<int>(std::floor(centre + half)); ++j) {
                // A widened filter takes in more pixels, so each weight is multiplied by scale to
                // keep their sum near 1. Nothing divides by the sum later; without the factor,
                // scale 0.5 would about double the brightness.
                double w = scale < 1 ? Lanczos3((centre - j) * scale) * scale : Lanczos3(centre - j);
                // The two edges mirror differently: with 10 pixels, -1 goes to 1 and -2 to 2, not
                // repeating pixel 0, while 10 goes to 9 and 11 to 8, repeating the last. With 2
                // pixels, -3 goes to 3 and is then clamped to 1.
                int k = j < 0 ? -j : j >= source ? 2 * source - j - 1 : j;
                // Narrow pictures: a mirrored index can still fall outside.
                k = std::clamp(k, 0, source - 1);
                list.push_back(Contributor{k, w});
            }
        }
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

// Fractions are cut, not rounded: 254.9 gives 254, while -3 gives 0 and 260 gives 255.
std::uint8_t Clamp255(double v) {
    return static_cast<std::uint8_t>(v < 0 ? 0 : v > 255 ? 255 : static_cast<int>(v));
}

// The colour components of each pixel of a row (blue, green, red).
void RowColours(const DibView& view, const std::uint8_t* row, std::vector<double>* out) {
    const int w = view.info.width, bpp = view.info.bitsPerPixel;
    out->resize(static_cast<std::size_t>(w) * 3);
    double* o = out->data();
    // At 32 bits the fourth byte is skipped here and in WriteColours, so the result keeps the zero
    // NewLike put there.
    if (bpp >= 24) {
        const int step = bpp / 8;
        for (int x = 0; x < w; ++x, o += 3, row += step) {
            o[0] = row[0];
            o[1] = row[1];
            o[2] = row[2];
        }
        return;
    }
    for (int x = 0; x < w; ++x, o += 3) {
        RGBQUAD q = view.Entry(ReadRawPixel(row, x, bpp));
        o[0] = q.rgbBlue;
        o[1] = q.rgbGreen;
        o[2] = q.rgbRed;
    }
}

void WriteColours(const DibView& view, const double* sums, int width, std::uint8_t* row, NearestColour& nearest) {
    const int bpp = view.info.bitsPerPixel;
    if (bpp >= 24) {
        const int step = bpp / 8;
        for (int x = 0; x < width; ++x, sums += 3, row += step) {
            row[0] = Clamp255(sums[0]);
            row[1] = Clamp255(sums[1]);
            row[2] = Clamp255(sums[2]);
        }
        return;
    }
    for (int x = 0; x < width; ++x, sums += 3)
        WriteRawPixel(row, x, bpp, static_cast<std::uint32_t>(nearest(Clamp255(sums[2]), Clamp255(sums[1]), Clamp255(sums[0]))));
}

// Raw pixel values are moved unmixed, so the copied table or masks still fit them, and 16 bits
// work too. The source stays the caller's.
HGLOBAL ScaleNearest(const Image& source, int width, int height) {
    Image out(NewLike(source.view, width, height), true);
    if (!out.ok)
        return nullptr;
    std::vector<int> columns = NearestSteps(source.width(), width), rows = NearestSteps(source.height(), height);
    const int bpp = source.bpp();
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* from = source.view.Row(rows[static_cast<std::size_t>(y)]);
        std::uint8_t* to = out.view.Row(y);
        for (int x = 0; x < width; ++x)
            WriteRawPixel(to, x, bpp, ReadRawPixel(from, columns[static_cast<std::size_t>(x)], bpp));
    }
    return out.Release();
}

// The first pass changes the width at the source's height, the second the height. A failure during
// the first pass leaves the source to the caller; after it the source is gone, even if the result
// is null.
HGLOBAL ScaleFiltered(HGLOBAL dib, int width, int height) {
    HGLOBAL across = nullptr;
    std::vector<RGBQUAD> table;
    {
        // The inner scope ends this lock before GlobalFree(dib) below. The colour table is copied
        // out of it because the second pass matches against it too.
        Image source(dib);
        // 16-bit pixels have no three colour bytes to weigh.
        if (!source.ok || source.bpp() == 16 || !DibWithinSizeCap(width, height, source.bpp()))
            return nullptr;
        table = source.view.info.colours;
        // A depth holds no more indices than it has room for.
        if (source.bpp() <= 8 && table.size() > (std::size_t(1) << source.bpp()))
            table.resize(std::size_t(1) << source.bpp());
        std::vector<std::vector<Contributor>> lists;
        if (!Contributors(source.width(), width, &lists)) {
            ShowErrorMessage(483);
            return nullptr;
        }
        across = NewLike(source.view, width, source.height());
        Image mid(across);
        if (!mid.ok) {
            if (across)
                GlobalFree(across);
            return nullptr;
        }
        NearestColour nearest(table);
        std::vector<double> colours, sums(static_cast<std::size_t>(width) * 3);
        for (int y = 0; y < source.height(); ++y) {
            RowColours(source.view, source.view.Row(y), &colours);
            for (int x = 0; x < width; ++x) {
                double s[3] = {0, 0, 0};
                for (const Contributor& c : lists[static_cast<std::size_t>(x)]) {
                    const double* p = &colours[static_cast<std::size_t>(c.index) * 3];
                    s[0] += p[0] * c.weight;
                    s[1] += p[1] * c.weight;
                    s[2] += p[2] * c.weight;
                }
                std::copy(s, s + 3, &sums[static_cast<std::size_t>(x) * 3]);
            }
            // The intermediate picture has the source's depth, so between the passes values are
            // clamped and cut to bytes, and indexed ones matched to the table. Overshoot from the
            // first pass does not reach the second.
            WriteColours(mid.view, sums.data(), width, mid.view.Row(y), nearest);
        }
    }
    GlobalFree(dib);

    Image mid(across);
    std::vector<std::vector<Contributor>> lists;
    if (!Contributors(mid.height(), height, &lists)) {
        ShowErrorMessage(483);
        return nullptr;
    }
    Image out(NewLike(mid.view, width, height), true);
    if (!out.ok)
        return nullptr;
    // Row by row: each output row sums whole weighted source rows, in the
    // contributors' order, so every pixel adds its terms as column by column would.
    NearestColour nearest(table);
    std::vector<std::vector<double>> rows(static_cast<std::size_t>(mid.height()));
    std::vector<double> sums(static_cast<std::size_t>(width) * 3);
    for (int y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0.0);
        for (const Contributor& c : lists[static_cast<std::size_t>(y)]) {
            auto& colours = rows[static_cast<std::size_t>(c.index)];
            if (colours.empty())
                RowColours(mid.view, mid.view.Row(c.index), &colours);
            for (std::size_t i = 0; i < sums.size(); ++i)
                sums[i] += colours[i] * c.weight;
        }
        // Rows above the next output row's first contributor are not read again.
        if (y + 1 < height && !lists[static_cast<std::size_t>(y + 1)].empty()) {
            // The lowest index must be searched for, as a mirrored list need not start with it:
            // when enlarging, row 0 of a tall enough picture lists 3, 2, 1, 0, 1, 2, 3.
            int lowest = mid.height();
            for (const Contributor& c : lists[static_cast<std::size_t>(y + 1)])
                lowest = std::min(lowest, c.index);
            // Swapping with an empty vector gives the memory back, where clear() would keep it. A
            // row needed again after all is simply decoded anew.
            for (int r = 0; r < lowest; ++r)
                std::vector<double>().swap(rows[static_cast<std::size_t>(r)]);
        }
        WriteColours(out.view, sums.data(), width, out.view.Row(y), nearest);
    }
    return out.Release();
}

} // namespace

HBITMAP Rotate90(HBITMAP bitmap) {
    BITMAP bm;
    if (!bitmap || GetObjectA(bitmap, sizeof bm, &bm) == 0)
        return nullptr;
    HBITMAP turned = CreateBitmap(bm.bmHeight, bm.bmWidth, bm.bmPlanes, bm.bmBitsPixel, nullptr);
    if (!turned)
        return nullptr;
    HDC from = CreateCompatibleDC(nullptr), to = CreateCompatibleDC(nullptr);
    ViewerContext* ctx = State().context;
    HPALETTE palette = ctx ? ctx->CurrentPalette : nullptr;
    HPALETTE oldFrom = palette ? SelectPalette(from, palette, FALSE) : nullptr;
    HPALETTE oldTo = palette ? SelectPalette(to, palette, FALSE) : nullptr;
    if (palette)
        RealizePalette(from);
    HGDIOBJ wasFrom = SelectObject(from, bitmap), wasTo = SelectObject(to, turned);
    // In the top byte of a COLORREF this is GDI's PALETTERGB mark: SetPixel then takes the nearest
    // entry of the target DC's logical palette, which is why the palette is selected there too.
    constexpr COLORREF kPaletteRelative = 0x02000000;
    // In a bitmap 4 wide and 3 high, the top right pixel (3, 0) goes to (0, 0) and the top left
    // one to (0, 3).
    for (int y = 0; y < bm.bmHeight; ++y)
        for (int x = 0; x < bm.bmWidth; ++x)
            SetPixel(to, y, bm.bmWidth - 1 - x, kPaletteRelative | GetPixel(from, x, y));
    // Both bitmaps must leave their DCs before the caller uses them, since GDI lets a bitmap be
    // selected into one DC at a time.
    SelectObject(from, wasFrom);
    SelectObject(to, wasTo);
    if (oldFrom)
        SelectPalette(from, oldFrom, FALSE);
    if (oldTo)
        SelectPalette(to, oldTo, FALSE);
    DeleteDC(from);
    DeleteDC(to);
    return turned;
}

HGLOBAL RotateDIB(HGLOBAL dib) {
    Image source(dib);
    if (!source.ok)
        return nullptr;
    const int w = source.width(), h = source.height(), bpp = source.bpp();
    Image out(NewLike(source.view, h, w), true);
    if (!out.ok)
        return nullptr;
    // Picture pixel (x, y) goes to (h - 1 - y, x): a quarter turn clockwise.
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* from = source.view.Row(y);
        for (int x = 0; x < w; ++x) {
            std::uint32_t v = ReadRawPixel(from, x, bpp);
            // The new pixels start at zero, so index 0 needs no write at the indexed depths.
            if (v || bpp > 8)
                WriteRawPixel(out.view.Row(x), h - 1 - y, bpp, v);
        }
    }
    return out.Release();
}

HGLOBAL FlipVDIB(HGLOBAL dib) {
    {
        Image source(dib);
        if (!source.ok)
            return nullptr;
    }
    Image out(DuplicateGlobalBlock(dib), true);
    if (!out.ok)
        return nullptr;
    std::vector<std::uint8_t> swap(out.view.info.stride);
    // Whole rows trade places, so the depth does not matter. Of 5 rows, 0 and 4 then 1 and 3 are
    // swapped, and row 2 stays.
    for (int top = 0, bottom = out.height() - 1; top < bottom; ++top, --bottom) {
        std::memcpy(swap.data(), out.view.Row(top), swap.size());
        std::memcpy(out.view.Row(top), out.view.Row(bottom), swap.size());
        std::memcpy(out.view.Row(bottom), swap.data(), swap.size());
    }
    return out.Release();
}

HGLOBAL FlipHDIB(HGLOBAL dib) {
    Image source(dib);
    if (!source.ok)
        return nullptr;
    const int w = source.width(), h = source.height(), bpp = source.bpp();
    Image out(NewLike(source.view, w, h), true);
    if (!out.ok)
        return nullptr;
    for (int y = 0; y < h; ++y) {
        const std::uint8_t* from = source.view.Row(y);
        std::uint8_t* to = out.view.Row(y);
        // Pixels go one by one because below 8 bits several share a byte, and reversing bytes
        // would leave the order inside each as it was.
        for (int x = 0; x < w; ++x)
            WriteRawPixel(to, w - 1 - x, bpp, ReadRawPixel(from, x, bpp));
    }
    return out.Release();
}

HGLOBAL PasteDIB(HGLOBAL target, HGLOBAL source, int x, int y, LONG transparent) {
    if (!target || !source || x < 0 || y < 0)
        return nullptr;
    Image to(target);
    Image from(source);
    // Equal depth is the only match demanded. Values are pasted raw, so indexed pixels take their
    // colours from the target's table, whatever the source's says.
    if (!to.ok || !from.ok || to.bpp() != from.bpp())
        return nullptr;
    const int bpp = to.bpp();
    // The sum is 64-bit so that a large x cannot overflow. At x = 90, a source 20 wide on a target
    // 100 wide ends at 100, pasting ten columns; an x past the edge pastes none.
    const int right = static_cast<int>(std::min<std::int64_t>(std::int64_t(x) + from.width(), to.width()));
    const int bottom = static_cast<int>(std::min<std::int64_t>(std::int64_t(y) + from.height(), to.height()));
    // At 24 and 32 bits the key's red and blue trade places: red, 0x0000FF, becomes 0xFF0000.
    const auto key = static_cast<std::uint32_t>(transparent);
    // 24 and 32 bits: the first three bytes against the colour value's
    // blue, green, red; the indexed depths against the index (1 bit: any
    // non-zero value stands for 1); 16 bits against the pixel value.
    std::uint32_t match = bpp >= 24 ? ((key & 0xFF) << 16) | (key & 0xFF00) | ((key >> 16) & 0xFF)
                          : bpp == 1 ? (key != 0 ? 1u : 0u)
                          : bpp == 4 ? key & 0x0F
                          : bpp == 8 ? key & 0xFF
                                     : key & 0xFFFF;
    for (int row = y; row < bottom; ++row) {
        const std::uint8_t* src = from.view.Row(row - y);
        std::uint8_t* dst = to.view.Row(row);
        for (int col = x; col < right; ++col) {
            std::uint32_t v = ReadRawPixel(src, col - x, bpp);
            if (transparent != -1) {
                std::uint32_t compared = bpp == 32 ? v & 0xFFFFFF : v;
                // A key of 18 is masked to 2 in `match`; without this test, index 2 would wrongly
                // count as transparent.
                if (bpp == 4 && (key & 0xFF) > 15)
                    compared = 0x100; // a value beyond a nibble never matches
                if (compared == match)
                    continue;
            }
            WriteRawPixel(dst, col, bpp, v);
        }
    }
    return target;
}

HGLOBAL PatCopyDIB(HGLOBAL dib, int x, int y, int width, int height, DWORD value) {
    if (!dib || x < 0 || y < 0)
        return nullptr;
    Image image(dib);
    if (!image.ok)
        return nullptr;
    const int bpp = image.bpp();
    const int right = static_cast<int>(std::min<std::int64_t>(std::int64_t(x) + std::max(width, 0), image.width()));
    const int bottom = static_cast<int>(std::min<std::int64_t>(std::int64_t(y) + std::max(height, 0), image.height()));
    std::uint32_t v = bpp == 1 ? (value != 0) : bpp == 4 ? value & 0x0F : bpp == 8 ? value & 0xFF : bpp == 16 ? value & 0xFFFF : 0;
    for (int row = y; row < bottom; ++row) {
        std::uint8_t* p = image.view.Row(row);
        for (int col = x; col < right; ++col) {
            if (bpp >= 24) {
                // The value has red in its low byte, so 0x0000FF is stored as 0, 0, 255. At 32
                // bits the fourth byte stays as it was.
                std::uint8_t* px = p + static_cast<std::size_t>(col) * static_cast<std::size_t>(bpp / 8);
                px[0] = static_cast<std::uint8_t>(value >> 16);
                px[1] = static_cast<std::uint8_t>(value >> 8);
                px[2] = static_cast<std::uint8_t>(value);
            } else {
                WriteRawPixel(p, col, bpp, v);
            }
        }
    }
    return dib;
}

HGLOBAL MyScaleDIB(HGLOBAL dib, int width, int height, DWORD flags) {
    if (!dib || width <= 0 || height <= 0)
        return nullptr;
    // This must come before the Image below, because ScaleFiltered frees the handle, which may not
    // be locked here then.
    if (flags & kScaleFiltered)
        return ScaleFiltered(dib, width, height);
    Image source(dib);
    if (!source.ok)
        return nullptr;
    return ScaleNearest(source, width, height);
}

HGLOBAL MyCropDIB(HGLOBAL dib, int left, int top, int right, int bottom) {
    Image source(dib);
    if (!source.ok || left < 0 || top < 0 || left >= right || top >= bottom)
        return nullptr;
    const int w = source.width(), h = source.height(), bpp = source.bpp();
    // `right` and `bottom` are exclusive, and the cut must be smaller in both directions: on 100
    // by 80, columns 0 to 100 give null whatever the rows.
    if (right - left >= w || bottom - top >= h || right > w || bottom > h)
        return nullptr;
    Image out(NewLike(source.view, right - left, bottom - top), true);
    if (!out.ok)
        return nullptr;
    for (int row = 0; row < bottom - top; ++row) {
        const std::uint8_t* from = source.view.Row(top + row);
        std::uint8_t* to = out.view.Row(row);
        if (bpp >= 8) {
            // Whole bytes can be copied as one span: at 24 bits, left = 10 starts at byte 30.
            // Below 8 bits `left` may fall inside a byte.
            std::size_t step = static_cast<std::size_t>(bpp / 8);
            std::memcpy(to, from + static_cast<std::size_t>(left) * step, static_cast<std::size_t>(right - left) * step);
        } else {
            for (int col = left; col < right; ++col)
                WriteRawPixel(to, col - left, bpp, ReadRawPixel(from, col, bpp));
        }
    }
    return out.Release();
}

} // namespace lumen
