// What the drawing renderers' tests share: a context record with a PDF
// printer, files written and read, renderings into a bitmap of a known
// background, the records of a Windows metafile, golden and reference
// pictures of tests/fixtures/drawings.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QImage>

#include "lumen/packeddib.h"
#include "lumen/tests/printsupport.h"
#include "platform/base/memory.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/objects.h"
#include "tests/support/testenv.h"

namespace drawingtest {

using Bytes = std::vector<std::uint8_t>;

inline std::string Fixture(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/drawings/" + name;
}

inline Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string WriteBytes(const std::string& name, const Bytes& bytes) {
    const std::string path = hrbl::testing::TestPath(name);
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The library's context with a PDF printer, a 96-dpi screen and the
// palette work block; frees the current image and palette at the end.
struct Context {
    explicit Context(const std::string& name = "drawing") : print(name) {
        ctx().LogPixelsX = 96;
        ctx().LogPixelsY = 96;
        ctx().PaletteSize = 256;
        ctx().PaletteWork = work;
    }
    ~Context() {
        if (ctx().CurrentBitmap)
            win::DeleteObject(ctx().CurrentBitmap);
        if (ctx().CurrentDib)
            lumen::FreeDib(ctx().CurrentDib);
        if (ctx().CurrentPalette)
            win::DeleteObject(ctx().CurrentPalette);
        if (ctx().PathBuffer)
            win::GlobalFree(ctx().PathBuffer);
    }
    ViewerContext& ctx() { return print.context; }
    void Area(int x, int y, int w, int h) {
        ctx().PreviewOriginX = x;
        ctx().PreviewOriginY = y;
        ctx().PreviewWidth = w;
        ctx().PreviewHeight = h;
    }
    lumentest::PrintContext print;
    alignas(8) std::uint8_t work[4 + 256 * 4] = {};
};

// A w x h bitmap filled with `background`, drawn by `draw` on a memory DC.
template <typename Draw>
QImage RenderOn(int w, int h, win::COLORREF background, Draw&& draw) {
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    win::HBITMAP bitmap = win::CreateCompatibleBitmap(dc, w, h);
    win::HGDIOBJ old = win::SelectObject(dc, bitmap);
    win::HBRUSH brush = win::CreateSolidBrush(background);
    win::RECT all{0, 0, w, h};
    win::FillRect(dc, &all, brush);
    win::DeleteObject(brush);
    draw(dc);
    win::SelectObject(dc, old);
    win::DeleteDC(dc);
    QImage image = win::gdi::BitmapImage(bitmap);
    win::DeleteObject(bitmap);
    return image;
}

inline std::uint32_t Rgb(const QImage& image, int x, int y) {
    return image.pixel(x, y) & 0xFFFFFF;
}

// Pixels that differ from `background` (0xRRGGBB).
inline int Ink(const QImage& image, std::uint32_t background = 0xFFFFFF) {
    int ink = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            ink += Rgb(image, x, y) != background;
    return ink;
}

inline int CountOf(const QImage& image, std::uint32_t colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            n += Rgb(image, x, y) == colour;
    return n;
}

// One record of a Windows metafile: its function and parameter bytes.
struct MetaRecord {
    std::uint16_t function;
    Bytes params;
    int Word(std::size_t i) const {
        return 2 * i + 1 < params.size() ? static_cast<std::int16_t>(params[2 * i] | params[2 * i + 1] << 8) : 0;
    }
};

inline std::vector<MetaRecord> MetaRecords(const Bytes& bits) {
    std::vector<MetaRecord> out;
    std::size_t at = 18; // the header
    while (at + 6 <= bits.size()) {
        const std::uint32_t words = bits[at] | bits[at + 1] << 8 | bits[at + 2] << 16 | static_cast<std::uint32_t>(bits[at + 3]) << 24;
        if (words < 3 || at + words * 2 > bits.size())
            break;
        MetaRecord r{static_cast<std::uint16_t>(bits[at + 4] | bits[at + 5] << 8),
                     Bytes(bits.begin() + static_cast<long>(at) + 6, bits.begin() + static_cast<long>(at + words * 2))};
        out.push_back(r);
        at += words * 2;
    }
    return out;
}

inline Bytes MetaBits(win::HMETAFILE metafile) {
    Bytes bits(win::GetMetaFileBitsEx(metafile, 0, nullptr));
    win::GetMetaFileBitsEx(metafile, static_cast<win::UINT>(bits.size()), bits.data());
    return bits;
}

inline int CountFunction(const std::vector<MetaRecord>& records, std::uint16_t function) {
    int n = 0;
    for (const MetaRecord& r : records)
        n += r.function == function;
    return n;
}

constexpr std::uint16_t kMetaSetMapMode = 0x0103;
constexpr std::uint16_t kMetaSetWindowOrg = 0x020B;
constexpr std::uint16_t kMetaSetWindowExt = 0x020C;
constexpr std::uint16_t kMetaSetViewportOrg = 0x020D;
constexpr std::uint16_t kMetaSetViewportExt = 0x020E;
constexpr std::uint16_t kMetaMoveTo = 0x0214;
constexpr std::uint16_t kMetaRectangle = 0x041B;
constexpr std::uint16_t kMetaTextOut = 0x0A32; // ExtTextOut, as the recorder writes text
constexpr std::uint16_t kMetaCreateFont = 0x02FB;
constexpr std::uint16_t kMetaPolygon = 0x0324;
constexpr std::uint16_t kMetaPolyPolygon = 0x0538;

// A metafile recorded for the screen, played into w x h pixels the way a
// program pastes one: its window mapped onto the whole bitmap.
inline QImage PlayInto(win::HMETAFILE metafile, int w, int h) {
    return RenderOn(w, h, 0xFFFFFF, [&](win::HDC dc) {
        win::SetMapMode(dc, win::MM_ANISOTROPIC);
        win::SetViewportExtEx(dc, w, h, nullptr);
        win::PlayMetaFile(dc, metafile);
    });
}

// The committed golden picture of our renderer; with HRBL_WRITE_GOLDEN set
// in the environment it is written instead.
inline bool MatchesGolden(const QImage& image, const std::string& name) {
    const std::string path = Fixture("golden/" + name);
    if (std::getenv("HRBL_WRITE_GOLDEN")) {
        image.save(QString::fromStdString(path));
        return true;
    }
    QImage golden(QString::fromStdString(path));
    if (golden.isNull() || golden.size() != image.size())
        return false;
    golden = golden.convertToFormat(QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if ((golden.pixel(x, y) & 0xFFFFFF) != Rgb(image, x, y))
                return false;
    return true;
}

// The box of the pixels darker than near-white.
inline QRect InkBox(const QImage& image) {
    int l = image.width(), t = image.height(), r = -1, b = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (qGray(image.pixel(x, y)) < 240) {
                l = std::min(l, x);
                t = std::min(t, y);
                r = std::max(r, x);
                b = std::max(b, y);
            }
    return r < 0 ? QRect() : QRect(QPoint(l, t), QPoint(r, b));
}

// Both pictures cut to their ink (or whole) and brought to one size: the
// mean grey difference (0 to 255) over the box.
inline double MeanGreyDifference(const QImage& a, const QImage& b, int size = 64, bool toInk = true) {
    const QRect boxA = toInk ? InkBox(a) : a.rect(), boxB = toInk ? InkBox(b) : b.rect();
    if (InkBox(a).isNull() || InkBox(b).isNull())
        return 255;
    const QImage sa = a.copy(boxA).scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    const QImage sb = b.copy(boxB).scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    double sum = 0;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            sum += std::abs(qGray(sa.pixel(x, y)) - qGray(sb.pixel(x, y)));
    return sum / (size * size);
}

} // namespace drawingtest
