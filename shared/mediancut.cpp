// Median cut over (blue / 8, green / 4, red / 8) cells; distances weigh
// blue 1, green 3 and red 2, the scaled extents 8, 12 and 16.
#include "shared/mediancut.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <vector>

namespace {

constexpr int kBlueCells = 32, kGreenCells = 64, kRedCells = 32;

// Packs 5 bits of blue, 6 of green and 5 of red into a 16-bit index, so the last cell (31, 63, 31)
// is 65535. The histogram and the nearest-colour cache share this layout.
inline int Cell(int b, int g, int r) {
    return (b << 11) | (g << 5) | r;
}

// A block of cells with inclusive bounds on each axis. Shrink sets volume and cells, which are out
// of date after any change to the bounds until it runs again.
struct Box {
    int b0, b1, g0, g1, r0, r1;
    std::int64_t volume;
    std::int64_t cells; // populated cells
};

// Errors mapped to what is passed on: small errors whole, larger ones
// damped, so that dithering cannot run away on saturated colours.
const std::array<int, 511>& ErrorLimit() {
    // Indexed by error + 255, hence 511 entries for -255 to 255. An error of 10 stays 10, 30
    // becomes 16 + 14 / 2 = 23, and from 48 on it stays at 32; negative errors mirror this.
    static const std::array<int, 511> table = [] {
        std::array<int, 511> t{};
        for (int e = 0; e <= 255; ++e) {
            int v = e < 16 ? e : e < 48 ? 16 + (e - 16) / 2 : 32;
            t[255 + e] = v;
            t[255 - e] = -v;
        }
        return t;
    }();
    return table;
}

// Moves each face inwards until it touches a populated cell, then recomputes the box's measures.
// The bounds never cross, so an empty box ends as a single cell instead of looping on.
void Shrink(Box& box, const std::uint16_t* histogram) {
    auto any = [&](int b0, int b1, int g0, int g1, int r0, int r1) {
        for (int b = b0; b <= b1; ++b)
            for (int g = g0; g <= g1; ++g)
                for (int r = r0; r <= r1; ++r)
                    if (histogram[Cell(b, g, r)])
                        return true;
        return false;
    };
    while (box.b0 < box.b1 && !any(box.b0, box.b0, box.g0, box.g1, box.r0, box.r1)) ++box.b0;
    while (box.b1 > box.b0 && !any(box.b1, box.b1, box.g0, box.g1, box.r0, box.r1)) --box.b1;
    while (box.g0 < box.g1 && !any(box.b0, box.b1, box.g0, box.g0, box.r0, box.r1)) ++box.g0;
    while (box.g1 > box.g0 && !any(box.b0, box.b1, box.g1, box.g1, box.r0, box.r1)) --box.g1;
    while (box.r0 < box.r1 && !any(box.b0, box.b1, box.g0, box.g1, box.r0, box.r0)) ++box.r0;
    while (box.r1 > box.r0 && !any(box.b0, box.b1, box.g0, box.g1, box.r1, box.r1)) --box.r1;
    // The factors are cell size times colour weight: blue 8 x 1, green 4 x 3, red 8 x 2. The
    // volume is really the squared diagonal, and it is 0 exactly when the box is down to one cell.
    std::int64_t db = (box.b1 - box.b0) * 8, dg = (box.g1 - box.g0) * 12, dr = (box.r1 - box.r0) * 16;
    box.volume = db * db + dg * dg + dr * dr;
    std::int64_t n = 0;
    for (int b = box.b0; b <= box.b1; ++b)
        for (int g = box.g0; g <= box.g1; ++g)
            for (int r = box.r0; r <= box.r1; ++r)
                n += histogram[Cell(b, g, r)] != 0;
    box.cells = n;
}

// Splits one box at a time until the wanted number is reached or every box is a single cell, so an
// image with few distinct cells returns fewer boxes than wanted.
int SplitBoxes(std::vector<Box>& boxes, int wanted, const std::uint16_t* histogram) {
    while (static_cast<int>(boxes.size()) < wanted) {
        int chosen = -1;
        // The first half of the splits goes to the box with the most populated cells, the rest to
        // the largest one. For 256 colours, cells decide while there are 1 to 128 boxes and volume
        // from 129 on.
        bool byCells = 2 * static_cast<int>(boxes.size()) <= wanted;
        std::int64_t best = 0;
        for (std::size_t i = 0; i < boxes.size(); ++i) {
            // A box of one cell cannot be divided, so it is never chosen, however many pixels it
            // holds.
            if (boxes[i].volume <= 0)
                continue;
            std::int64_t measure = byCells ? boxes[i].cells : boxes[i].volume;
            // The strict comparison lets the earlier box win a tie.
            if (chosen < 0 || measure > best) {
                chosen = static_cast<int>(i);
                best = measure;
            }
        }
        if (chosen < 0)
            break;
        Box& box = boxes[static_cast<std::size_t>(chosen)];
        // The longest weighted side is cut at its middle. The full box measures 248 in blue, 756
        // in green and 496 in red, so green is cut into 0-31 and 32-63. Green wins a tie for the
        // longest side, and blue wins one with red alone.
        int eb = (box.b1 - box.b0) * 8, eg = (box.g1 - box.g0) * 12, er = (box.r1 - box.r0) * 16;
        Box upper = box;
        if (er > eg && er > eb) {
            int mid = (box.r0 + box.r1) / 2;
            box.r1 = mid;
            upper.r0 = mid + 1;
        } else if (eg >= eb) {
            int mid = (box.g0 + box.g1) / 2;
            box.g1 = mid;
            upper.g0 = mid + 1;
        } else {
            int mid = (box.b0 + box.b1) / 2;
            box.b1 = mid;
            upper.b0 = mid + 1;
        }
        // A shrunk box has populated cells on both end faces, so each half holds at least one.
        // Both must be shrunk again before the next round compares their measures.
        Shrink(box, histogram);
        Shrink(upper, histogram);
        boxes.push_back(upper);
    }
    return static_cast<int>(boxes.size());
}

// Averages the cell centres weighted by pixel count, rounded to nearest. Since only centres enter,
// an all-white image gives 252, 254, 252 and not 255.
void BoxColour(const Box& box, const std::uint16_t* histogram, std::uint8_t* b, std::uint8_t* g, std::uint8_t* r) {
    std::uint64_t total = 0, sb = 0, sg = 0, sr = 0;
    for (int cb = box.b0; cb <= box.b1; ++cb)
        for (int cg = box.g0; cg <= box.g1; ++cg)
            for (int cr = box.r0; cr <= box.r1; ++cr) {
                std::uint64_t n = histogram[Cell(cb, cg, cr)];
                total += n;
                sb += n * std::uint64_t(cb * 8 + 4);
                sg += n * std::uint64_t(cg * 4 + 2);
                sr += n * std::uint64_t(cr * 8 + 4);
            }
    if (total == 0) {
        *b = *g = *r = 0;
        return;
    }
    *b = static_cast<std::uint8_t>((sb + total / 2) / total);
    *g = static_cast<std::uint8_t>((sg + total / 2) / total);
    *r = static_cast<std::uint8_t>((sr + total / 2) / total);
}

// Fills the cache for the 4 x 8 x 4 block of cells around (cb, cg, cr):
// the colours that can be nearest to some cell of the block are found
// first, then each cell takes its nearest of them (the earlier on a tie).
void FillBlock(std::uint16_t* cache, int cb, int cg, int cr, int count, const std::uint8_t* blue,
               const std::uint8_t* green, const std::uint8_t* red) {
    // Rounds down to the block's corner: blue cell 13 starts at 12, which puts the block's centres
    // at 100 to 124.
    int baseB = cb & ~3, baseG = cg & ~7, baseR = cr & ~3;
    // Centres of the block's first and last cells, in colour units.
    int minB = baseB * 8 + 4, maxB = minB + 3 * 8;
    int minG = baseG * 4 + 2, maxG = minG + 7 * 4;
    int minR = baseR * 8 + 4, maxR = minR + 3 * 8;
    std::int64_t nearest[256];
    std::int64_t bound = std::numeric_limits<std::int64_t>::max();
    // Adds one axis's weighted squared distance from a palette value to the nearest and the
    // farthest point of the block's range. Inside the range the nearest distance is 0 and the
    // farthest is to the end further away.
    auto axis = [](int v, int lo, int hi, int weight, std::int64_t* near, std::int64_t* far) {
        std::int64_t dn = 0, df;
        if (v < lo) {
            dn = std::int64_t(lo - v) * weight;
            df = std::int64_t(hi - v) * weight;
        } else if (v > hi) {
            dn = std::int64_t(v - hi) * weight;
            df = std::int64_t(v - lo) * weight;
        } else {
            int mid = (lo + hi) / 2;
            df = std::int64_t(v <= mid ? hi - v : v - lo) * weight;
        }
        *near += dn * dn;
        *far += df * df;
    };
    for (int i = 0; i < count; ++i) {
        std::int64_t n = 0, f = 0;
        axis(blue[i], minB, maxB, 1, &n, &f);
        axis(green[i], minG, maxG, 3, &n, &f);
        axis(red[i], minR, maxR, 2, &n, &f);
        nearest[i] = n;
        // The smallest farthest distance: some colour lies within this bound of every cell in the
        // block, so a colour whose nearest distance is greater cannot win any cell. The colour
        // that sets the bound passes its own test, so there is always a candidate.
        bound = std::min(bound, f);
    }
    int candidates[256];
    int ncand = 0;
    for (int i = 0; i < count; ++i)
        if (nearest[i] <= bound)
            candidates[ncand++] = i;
    for (int b = 0; b < 4; ++b)
        for (int g = 0; g < 8; ++g)
            for (int r = 0; r < 4; ++r) {
                int vb = (baseB + b) * 8 + 4, vg = (baseG + g) * 4 + 2, vr = (baseR + r) * 8 + 4;
                std::int64_t best = std::numeric_limits<std::int64_t>::max();
                int which = 0;
                for (int k = 0; k < ncand; ++k) {
                    int i = candidates[k];
                    std::int64_t db = vb - blue[i], dg = 3 * (vg - green[i]), dr = 2 * (vr - red[i]);
                    std::int64_t d = db * db + dg * dg + dr * dr;
                    if (d < best) {
                        best = d;
                        which = i;
                    }
                }
                // Stored as index + 1, because 0 marks a cell not yet filled.
                cache[Cell(baseB + b, baseG + g, baseR + r)] = static_cast<std::uint16_t>(which + 1);
            }
}

// Floyd-Steinberg dithering with alternating row direction. Each pixel's error is spread in
// sixteenths: 7 to the next pixel, and 3, 5 and 1 to the row below, behind, beneath and ahead. One
// row of errors is enough, because a slot is rewritten for the next row only after this row has
// read it.
void Dither(const std::uint8_t* pixels, int width, int height, std::uint8_t* indices, std::uint16_t* cache,
            int count, const std::uint8_t* const colours[3]) {
    const std::array<int, 511>& limit = ErrorLimit();
    // Positions 0 and width + 1 lie outside the picture; pixel x sits at x + 1.
    std::vector<int> errors((static_cast<std::size_t>(width) + 2) * 3, 0);
    for (int y = 0; y < height; ++y) {
        bool forward = y % 2 == 0;
        int dir = forward ? 1 : -1;
        const std::uint8_t* in = pixels + static_cast<std::size_t>(y) * width * 3;
        std::uint8_t* out = indices + static_cast<std::size_t>(y) * width;
        int carried[3] = {0, 0, 0}, kept[3] = {0, 0, 0}, previous[3] = {0, 0, 0};
        // The first pixel's share for the position behind it lands in the padding slot, which is
        // never read.
        int behind = forward ? 0 : width + 1;
        for (int step = 0; step < width; ++step) {
            int x = forward ? step : width - 1 - step;
            int own = behind + dir;
            int value[3];
            for (int c = 0; c < 3; ++c) {
                // Errors are kept in sixteenths, so 8 is added to round before the shift. The
                // clamp keeps the result within the limit table.
                int e = (carried[c] + errors[static_cast<std::size_t>(own) * 3 + c] + 8) >> 4;
                e = std::clamp(e, -255, 255);
                value[c] = std::clamp(in[3 * x + c] + limit[255 + e], 0, 255);
            }
            std::uint16_t& cell = cache[Cell(value[0] >> 3, value[1] >> 2, value[2] >> 3)];
            // The cell's block is filled on first use. Since cell is a reference into the cache,
            // it holds the new entry, which is non-zero, when the index is read below.
            if (cell == 0)
                FillBlock(cache, value[0] >> 3, value[1] >> 2, value[2] >> 3, count, colours[0], colours[1], colours[2]);
            int index = cell - 1;
            out[x] = static_cast<std::uint8_t>(index);
            for (int c = 0; c < 3; ++c) {
                int e = value[c] - colours[c][index];
                // The slot behind now has all its shares: 1 from the pixel before it, 5 from its
                // own and 3 from this one. For an error of 10 the four shares are 70, 50, 30 and
                // 10, together 160 sixteenths, so nothing is lost.
                errors[static_cast<std::size_t>(behind) * 3 + c] = kept[c] + 3 * e;
                kept[c] = previous[c] + 5 * e;
                previous[c] = e;
                carried[c] = 7 * e;
            }
            behind = own;
        }
        // The row's last pixel has no successor to complete its slot, so what has gathered for it
        // is stored here.
        for (int c = 0; c < 3; ++c)
            errors[static_cast<std::size_t>(behind) * 3 + c] = kept[c];
    }
}

} // namespace

// Counts the pixels into cells, splits the cells into boxes and averages each box into a colour;
// with indices given, it also dithers the picture. Returns 0 on success and 1 on bad arguments or
// when the histogram cannot be allocated.
int QuantizeMedianCut(const std::uint8_t* pixels, int width, int height, std::uint8_t* indices, std::uint8_t* blue,
                      std::uint8_t* green, std::uint8_t* red, int colours, int* made) {
    if (made)
        *made = 0;
    if (!pixels || !blue || !green || !red || width <= 0 || height <= 0 || colours < 1 || colours > 256)
        return 1;
    ErrorLimit();
    std::unique_ptr<std::uint16_t[]> histogram(new (std::nothrow) std::uint16_t[kBlueCells * kGreenCells * kRedCells]());
    if (!histogram)
        return 1;
    const std::size_t count = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* p = pixels + 3 * i;
        std::uint16_t& cell = histogram[static_cast<std::size_t>(Cell(p[0] >> 3, p[1] >> 2, p[2] >> 3))];
        // Counts stop at 65535; wrapping to 0 would make a heavily used cell look empty.
        if (cell != 0xFFFF)
            ++cell;
    }
    std::vector<Box> boxes;
    boxes.reserve(static_cast<std::size_t>(colours));
    boxes.push_back(Box{0, kBlueCells - 1, 0, kGreenCells - 1, 0, kRedCells - 1, 0, 0});
    Shrink(boxes[0], histogram.get());
    int n = SplitBoxes(boxes, colours, histogram.get());
    // All 256 entries are cleared whatever the colour count, so each map needs 256 bytes, and
    // entries past the boxes made stay black.
    std::memset(blue, 0, 256);
    std::memset(green, 0, 256);
    std::memset(red, 0, 256);
    for (int i = 0; i < n; ++i)
        BoxColour(boxes[static_cast<std::size_t>(i)], histogram.get(), &blue[i], &green[i], &red[i]);
    if (made)
        *made = n;
    if (!indices)
        return 0;
    // The histogram becomes the cache of nearest colours (index + 1, 0 unknown).
    std::memset(histogram.get(), 0, sizeof(std::uint16_t) * kBlueCells * kGreenCells * kRedCells);
    const std::uint8_t* const maps[3] = {blue, green, red};
    Dither(pixels, width, height, indices, histogram.get(), n, maps);
    return 0;
}

