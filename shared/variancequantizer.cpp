// Variance splitting over 5-5-5 cells; axes red, green, blue in that order.
#include "shared/variancequantizer.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "platform/base/memory.h"
#include "platform/gdi/palette.h"
#include "shared/dibhelpers.h"

using namespace win;

namespace {

constexpr int kCells = 32768;
// The first box isn't measured before the loop; a value above 0 gets it past the loop's test.
constexpr std::int64_t kFirstPriority = 9999999;

// Both bounds are inclusive, so lo equal to hi on all axes is a single cell. variance decides
// which box is split next, population the order in the palette; the latter is 0 until Measure has
// run.
struct Node {
    int lo[3], hi[3]; // red, green, blue
    std::int64_t variance;
    std::int64_t population;
};

// CellOf(1, 2, 3) is 1024 + 64 + 3 = 1091. The layout has to match ColourKey555 and a 16-bit pixel
// masked with 0x7FFF, because the map is filled through this and read through those.
inline int CellOf(int r, int g, int b) {
    return (r << 10) | (g << 5) | b;
}

// The leftmost pixel sits in the high bits: at 1 bit, x = 10 reads bit 5 of byte 1.
int ReadIndex(const std::uint8_t* row, int x, int bpp) {
    switch (bpp) {
    case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
    case 4: return (x & 1) ? row[x >> 1] & 0x0F : row[x >> 1] >> 4;
    default: return row[x];
    }
}

// Key of each pixel of the view through `key(row, x)`, row by row.
template <typename Use>
void ForEachKey(const DibView& view, const std::uint8_t* bits, bool padPixels, Use use) {
    const gdi::DibInfo& info = view.info;
    int bpp = info.bitsPerPixel;
    int columns = info.width;
    // Takes the row's last byte whole: 5 pixels of 1 bit count as 8, 3 pixels of 4 bits as 4.
    if (padPixels && (bpp == 1 || bpp == 4))
        columns = static_cast<int>((static_cast<std::int64_t>(info.width) * bpp + 7) / 8 * 8 / bpp);
    int tableKeys[256];
    for (int i = 0; i < 256; ++i) {
        // Entries past the table count as key 0.
        if (static_cast<std::size_t>(i) < info.colours.size()) {
            const RGBQUAD& q = info.colours[static_cast<std::size_t>(i)];
            tableKeys[i] = ColourKey555(q.rgbRed, q.rgbGreen, q.rgbBlue);
        } else {
            tableKeys[i] = 0;
        }
    }
    for (int y = 0; y < info.height; ++y) {
        const std::uint8_t* row = bits + static_cast<std::size_t>(y) * info.stride;
        switch (bpp) {
        case 1:
        case 4:
        case 8:
            for (int x = 0; x < columns; ++x)
                use(y, x, tableKeys[ReadIndex(row, x, bpp)]);
            break;
        case 16:
            for (int x = 0; x < columns; ++x)
                use(y, x, (row[2 * x] | (row[2 * x + 1] << 8)) & 0x7FFF);
            break;
        default: {
            int step = bpp / 8;
            for (int x = 0; x < columns; ++x) {
                const std::uint8_t* p = row + static_cast<std::size_t>(x) * step;
                use(y, x, ColourKey555(p[2], p[1], p[0]));
            }
        }
        }
    }
}

struct Histogram {
    std::vector<std::uint32_t> counts;
    const std::uint32_t& at(int r, int g, int b) const { return counts[static_cast<std::size_t>(CellOf(r, g, b))]; }
};

// Adds the counts up along each axis: proj[0][r] is the number of pixels with red r, whatever
// their green and blue. Each axis sums to the same population, and positions outside the box stay
// 0.
void Project(const Histogram& h, const Node& box, std::int64_t proj[3][32]) {
    std::memset(proj, 0, sizeof(std::int64_t) * 3 * 32);
    for (int r = box.lo[0]; r <= box.hi[0]; ++r)
        for (int g = box.lo[1]; g <= box.hi[1]; ++g)
            for (int b = box.lo[2]; b <= box.hi[2]; ++b) {
                std::int64_t n = h.at(r, g, b);
                proj[0][r] += n;
                proj[1][g] += n;
                proj[2][b] += n;
            }
}

// Sums s2 - s * s / n over the axes. Two pixels that differ only in red, at 0 and 4, give s = 4,
// s2 = 16 and so 16 - 16 / 2 = 8. An empty box gets 0, with 1 as its divisor.
void Measure(const Histogram& h, Node& box, const QuantizerRules& rules) {
    std::int64_t proj[3][32];
    Project(h, box, proj);
    std::int64_t n = 0;
    for (int i = 0; i < 32; ++i)
        n += proj[0][i];
    box.population = n;
    std::int64_t total = 0;
    for (int a = 0; a < 3; ++a) {
        std::int64_t s = 0, s2 = 0;
        for (int i = box.lo[a]; i <= box.hi[a]; ++i) {
            s += proj[a][i] * i;
            s2 += proj[a][i] * i * i;
        }
        if (rules.exactVariance) {
            std::int64_t d = n ? n : 1;
            total += s2 - s * s / d;
        } else {
            // The main program reckons this term in 32-bit integers.
            std::uint32_t g = static_cast<std::uint32_t>(s), d = static_cast<std::uint32_t>(n ? n : 1);
            // Builds g * g / d from remainder and quotient to keep the products smaller: g = 10
            // and d = 4 give 5 + 20 = 25. Other widths here could change which box is split next,
            // and with it the palette.
            std::uint32_t term = (g % d) * g / d + (g / d) * g;
            total += static_cast<std::int64_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(s2) - term));
        }
    }
    box.variance = total;
}

// The cut of greatest between-class variance: axis and last position of
// the lower part; false when no cut separates anything.
bool BestCut(const Histogram& h, const Node& box, const QuantizerRules& rules, int* axis, int* cut) {
    std::int64_t proj[3][32];
    Project(h, box, proj);
    std::int64_t total = 0;
    for (int i = box.lo[0]; i <= box.hi[0]; ++i)
        total += proj[0][i];
    bool found = false;
    long double best = 0;
    for (int a = 0; a < 3; ++a) {
        std::int64_t whole = 0;
        for (int i = box.lo[a]; i <= box.hi[a]; ++i)
            whole += proj[a][i] * i;
        std::int64_t n = 0, s = 0;
        for (int w = box.lo[a]; w <= box.hi[a]; ++w) {
            n += proj[a][w];
            s += proj[a][w] * w;
            // This test and the next keep both parts filled, so that neither n nor total - n is 0
            // in the divisions below.
            if (n == 0)
                continue;
            if (n == total)
                break;
            // Squared gap between the box's mean and the lower part's, weighted by n / (total -
            // n). With two pixels at 0 and two at 4, the cut after 0 gives 2 * 2 * 2 / 2 = 4.
            long double measure;
            if (rules.exactVariance) {
                double m = double(whole) / double(total), m1 = double(s) / double(n);
                measure = double(n) / double(total - n) * (m - m1) * (m - m1);
            } else {
                long double d = (long double)whole / total - (long double)s / n;
                measure = d * d * n / (total - n);
            }
            // Ties keep the earlier cut: red before green before blue, then the lowest position.
            if (measure > best) {
                best = measure;
                *axis = a;
                *cut = w;
                found = true;
            }
        }
    }
    return found;
}

// Before the first node of a variance not above its own.
void Insert(std::vector<int>& list, const std::vector<Node>& nodes, int node) {
    // Keeps the list falling by variance, so the splitting loop needs to look only at its front.
    // Among equals the node inserted last comes first.
    auto at = std::find_if(list.begin(), list.end(),
                           [&](int other) { return nodes[static_cast<std::size_t>(other)].variance <= nodes[static_cast<std::size_t>(node)].variance; });
    list.insert(at, node);
}

std::vector<PALETTEENTRY> Reserved(int kind) {
    switch (kind) {
    case 1: return {PALETTEENTRY{0, 0, 0, 0}, PALETTEENTRY{255, 255, 255, 0}};
    case 2: return gdi::DefaultPaletteEntries();
    case 3: {
        std::vector<PALETTEENTRY> cube;
        for (int r = 5; r >= 0; --r)
            for (int g = 5; g >= 0; --g)
                for (int b = 5; b >= 0; --b)
                    cube.push_back(PALETTEENTRY{static_cast<BYTE>(51 * r), static_cast<BYTE>(51 * g), static_cast<BYTE>(51 * b), 0});
        return cube;
    }
    default: return {};
    }
}

} // namespace

// Counts the picture's colours, splits the box of greatest variance until there are enough boxes
// or none varies, and gives each box one entry. palette needs room for 256 entries, since reserved
// colours may come on top of `colours`; map, if given, needs 32768 bytes. With storeColoursUsed
// the caller's header is written to.
HPALETTE VariancePalette(void* header, std::uint8_t* map, LOGPALETTE* palette, int colours, int reserved,
                         const QuantizerRules& rules) {
    DibView view;
    if (!palette || colours < 1 || !ViewDib(header, &view))
        return nullptr;
    if (rules.storeColoursUsed && view.info.headerSize >= 40 && view.info.bitsPerPixel <= 8) {
        auto* h = reinterpret_cast<BITMAPINFOHEADER*>(view.header);
        if (h->biClrUsed == 0)
            h->biClrUsed = 1u << view.info.bitsPerPixel;
    }
    colours = std::min(colours, 256);
    Histogram hist;
    try {
        hist.counts.assign(kCells, 0);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    ForEachKey(view, view.bits, rules.countRowPadPixels, [&](int, int, int key) {
        std::uint32_t& c = hist.counts[static_cast<std::size_t>(key)];
        if (c != 0xFFFFFFFFu)
            ++c;
    });
    // Halves all counts together until the largest fits 16 bits: 200000 takes two rounds, to
    // 50000. A colour counted once drops to 0 and loses its weight.
    while (*std::max_element(hist.counts.begin(), hist.counts.end()) > 65535)
        for (std::uint32_t& c : hist.counts)
            c >>= 1;

    // Below 237 colours `reserved` has no effect.
    std::vector<PALETTEENTRY> first = colours >= 237 ? Reserved(reserved) : std::vector<PALETTEENTRY>{};
    int boxes = colours;
    // Leaves room for the reserved colours: 254 boxes beside black and white, 40 beside the 216 of
    // the cube.
    if (colours == 256)
        boxes = reserved == 1 ? 254 : reserved == 2 ? 236 : reserved == 3 ? 40 : 256;
    // The reserved colours and the boxes share the palette's 256 entries.
    boxes = std::min(boxes, 256 - static_cast<int>(first.size()));

    std::vector<Node> nodes;
    nodes.reserve(static_cast<std::size_t>(boxes));
    nodes.push_back(Node{{0, 0, 0}, {31, 31, 31}, kFirstPriority, 0});
    std::vector<int> active{0};
    // The list can't run empty, as each turn takes one box out and puts one or two back.
    while (static_cast<int>(nodes.size()) < boxes && nodes[static_cast<std::size_t>(active.front())].variance > 0) {
        int head = active.front();
        active.erase(active.begin());
        int axis = 0, cut = 0;
        if (!BestCut(hist, nodes[static_cast<std::size_t>(head)], rules, &axis, &cut)) {
            // Nothing to separate (one cell): the box keeps its colour.
            Measure(hist, nodes[static_cast<std::size_t>(head)], rules);
            // At 0 the box isn't picked again, as the loop ends when such a box is in front.
            // Measure ran for the population, which the sort and the entry's colour need.
            nodes[static_cast<std::size_t>(head)].variance = 0;
            Insert(active, nodes, head);
            continue;
        }
        // Copied before the head is cut. With cut = 12 a range of 0 to 31 becomes 0 to 12 and 13
        // to 31, so each cell stays in exactly one box.
        Node upper = nodes[static_cast<std::size_t>(head)];
        nodes[static_cast<std::size_t>(head)].hi[axis] = cut;
        upper.lo[axis] = cut + 1;
        Measure(hist, nodes[static_cast<std::size_t>(head)], rules);
        Measure(hist, upper, rules);
        nodes.push_back(upper);
        Insert(active, nodes, head);
        Insert(active, nodes, static_cast<int>(nodes.size()) - 1);
    }
    // If only one box was wanted, the loop never ran and the population is still missing.
    if (nodes.size() == 1)
        Measure(hist, nodes[0], rules);
    // The most used colours come first behind the reserved ones; equal populations keep their
    // order by variance.
    std::stable_sort(active.begin(), active.end(), [&](int a, int b) {
        return nodes[static_cast<std::size_t>(a)].population > nodes[static_cast<std::size_t>(b)].population;
    });

    std::vector<PALETTEENTRY> entries = first;
    for (int index : active) {
        const Node& box = nodes[static_cast<std::size_t>(index)];
        std::int64_t proj[3][32];
        Project(hist, box, proj);
        std::int64_t n = box.population ? box.population : 1;
        BYTE value[3];
        for (int a = 0; a < 3; ++a) {
            std::int64_t s = 0;
            for (int i = box.lo[a]; i <= box.hi[a]; ++i)
                s += proj[a][i] * i;
            // The rounded mean, scaled by 255 / 32: n = 4 and s = 40 give 42 * 255 / 4 = 2677, and
            // 83 after the shift. The largest result is 251, so it fits a byte.
            value[a] = static_cast<BYTE>(((n / 2 + s) * 255 / n) >> 5);
        }
        BYTE entry = static_cast<BYTE>(entries.size());
        entries.push_back(PALETTEENTRY{value[0], value[1], value[2], 0});
        // The boxes cover the whole cube, so colours absent from the picture get an entry too. It
        // is never a reserved one, as numbering starts behind those.
        if (map)
            for (int r = box.lo[0]; r <= box.hi[0]; ++r)
                for (int g = box.lo[1]; g <= box.hi[1]; ++g)
                    for (int b = box.lo[2]; b <= box.hi[2]; ++b)
                        map[CellOf(r, g, b)] = entry;
    }
    palette->palVersion = 0x300;
    palette->palNumEntries = static_cast<WORD>(entries.size());
    std::copy(entries.begin(), entries.end(), palette->palPalEntry);
    return CreatePalette(palette);
}

// Makes an 8-bit DIB with one map lookup per pixel and no search for the nearest colour. palette
// and map must come from the same VariancePalette call, or the indexes name other colours. The
// caller frees the result.
HGLOBAL MapDIBThroughInverseMap(const void* header, const void* bits, HPALETTE palette, const std::uint8_t* map) {
    DibView view;
    UINT entries = palette ? GetPaletteEntries(palette, 0, 0, nullptr) : 0;
    if (!map || entries == 0 || !ViewDib(header, &view))
        return nullptr;
    entries = std::min<UINT>(entries, 256);
    const gdi::DibInfo& info = view.info;
    std::size_t stride = gdi::DibStride(info.width, 8);
    if (!DibWithinSizeCap(info.width, info.height, 8))
        return nullptr;
    std::size_t image = stride * static_cast<std::size_t>(info.height);
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + 4 * entries + image);
    auto* out = static_cast<std::uint8_t*>(dib ? GlobalLock(dib) : nullptr);
    if (!out) {
        if (dib)
            GlobalFree(dib);
        return nullptr;
    }
    auto* h = reinterpret_cast<BITMAPINFOHEADER*>(out);
    *h = BITMAPINFOHEADER{40, info.width, info.height, 1, 8, BI_RGB, static_cast<DWORD>(image), 0, 0, entries, 0};
    PALETTEENTRY pal[256];
    GetPaletteEntries(palette, 0, entries, pal);
    auto* table = reinterpret_cast<RGBQUAD*>(out + 40);
    for (UINT i = 0; i < entries; ++i)
        table[i] = RGBQUAD{pal[i].peBlue, pal[i].peGreen, pal[i].peRed, 0};
    std::uint8_t* pixels = out + 40 + 4 * entries;
    // The pixels may lie apart from the header; without `bits` those found by ViewDib are used.
    const auto* source = bits ? static_cast<const std::uint8_t*>(bits) : view.bits;
    bool indexed = info.bitsPerPixel <= 8;
    // Sends the table's colours through the map once, so that an indexed pixel costs a single
    // lookup; indexes past the table become entry 0.
    std::uint8_t translate[256];
    for (int i = 0; i < 256; ++i)
        translate[i] = static_cast<std::size_t>(i) < info.colours.size()
                           ? map[ColourKey555(info.colours[static_cast<std::size_t>(i)].rgbRed, info.colours[static_cast<std::size_t>(i)].rgbGreen,
                                              info.colours[static_cast<std::size_t>(i)].rgbBlue)]
                           : 0;
    // Rows keep their order in the block, and the new DIB keeps the source's height sign.
    if (info.topDown)
        h->biHeight = -info.height;
    const int bpp = info.bitsPerPixel;
    for (int y = 0; y < info.height; ++y) {
        const std::uint8_t* row = source + static_cast<std::size_t>(y) * info.stride;
        std::uint8_t* to = pixels + static_cast<std::size_t>(y) * stride;
        for (int x = 0; x < info.width; ++x) {
            if (indexed) {
                to[x] = translate[ReadIndex(row, x, bpp)];
            } else if (bpp == 16) {
                to[x] = map[(row[2 * x] | (row[2 * x + 1] << 8)) & 0x7FFF];
            } else {
                const std::uint8_t* p = row + static_cast<std::size_t>(x) * static_cast<std::size_t>(bpp / 8);
                to[x] = map[ColourKey555(p[2], p[1], p[0])];
            }
        }
    }
    GlobalUnlock(dib);
    return dib;
}
