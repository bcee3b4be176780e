/*
 * Decodes icon and cursor images into a colour image and a mask of equal size, and keeps them in
 * one locked, process-wide table under numeric handles. The creating functions validate, decode
 * and then call Add, so a handle exists only for a complete icon. Code that needs the pixels calls
 * Find, which hands out a copy, and then works without the lock. A pixel is shown as (screen AND
 * mask) XOR colour, through two blits in DrawIconEx and by direct arithmetic in IconImage. Icons,
 * cursors and animated cursors share the table, and an entry lasts until DestroyIcon.
 */
#include "platform/gdi/icon.h"

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/objects.h"

namespace win {
namespace {

// One animation step, with the same pixel rules as the still pair in IconObject.
struct IconFrame {
    QImage colour;
    QImage mask;
};

struct IconObject {
    QImage colour; // RGB32, the XOR image
    QImage mask;   // RGB32, white where the mask keeps the screen
    bool isIcon = true;
    // Used for cursors only; GetIconInfo reports the centre of an icon instead.
    int hotX = 0, hotY = 0;
    // An animated cursor's steps in the order shown (the first is the one
    // above); empty for a still icon.
    std::vector<IconFrame> steps;
};

struct IconTable {
    std::mutex lock;
    std::map<std::uintptr_t, IconObject> icons;
    // Not zero, so the first handle differs from the null that reports failure.
    std::uintptr_t next = 0x7100;
};

// The table is built on first use, and C++ makes that initialisation thread-safe, so static
// initialisers elsewhere may already create icons.
IconTable& Table() {
    static IconTable table;
    return table;
}

// Takes the next number under the lock: 0x7100, then 0x7104 and so on. Destroying an icon does not
// give its number back, so a stale handle does not soon name a new icon.
HICON Add(IconObject icon) {
    IconTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    std::uintptr_t id = t.next;
    t.next += 4;
    t.icons.emplace(id, std::move(icon));
    return reinterpret_cast<HICON>(id);
}

// Copies the record while the lock is held, so another thread may destroy the icon while the
// caller still draws from its copy. QImage shares pixels between copies until one is written,
// which keeps this cheap. On failure the output is left alone.
bool Find(HICON handle, IconObject* out) {
    IconTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    auto it = t.icons.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == t.icons.end())
        return false;
    *out = it->second;
    return true;
}

// Reads byte by byte, so the pointer needs no alignment. The top byte is widened before its shift
// because a value of 0x80 or more would overflow a signed int.
std::uint32_t Le32(const BYTE* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

// The leftmost pixel is the top bit of its byte: x = 10 reads byte 1, shifted right by 5.
bool Bit(const BYTE* row, int x) {
    return (row[x >> 3] >> (7 - (x & 7))) & 1;
}

} // namespace

// Works out where each part of the image starts and accepts it only if the last mask row ends
// within the given bytes. The layout is written on success only, and a null output just asks for
// the check.
bool CheckIconImage(const void* image, std::size_t bytes, IconImageLayout* out) {
    const BYTE* p = static_cast<const BYTE*>(image);
    if (!p || bytes < sizeof(BITMAPINFOHEADER))
        return false;
    const std::uint32_t headerSize = Le32(p);
    if (headerSize < sizeof(BITMAPINFOHEADER) || headerSize > bytes)
        return false;
    const std::int32_t width = static_cast<std::int32_t>(Le32(p + 4));
    const std::int32_t fullHeight = static_cast<std::int32_t>(Le32(p + 8));
    const int planes = p[12] | p[13] << 8;
    const int bits = p[14] | p[15] << 8;
    const std::uint32_t compression = Le32(p + 16);
    const std::uint32_t used = Le32(p + 32);
    // Both fields reach 65,535: their product is taken wide, then checked.
    const long long wideBpp = static_cast<long long>(planes) * bits;
    if (wideBpp > 32)
        return false;
    const int bpp = static_cast<int>(wideBpp);
    // A full height of 1 would halve to an empty picture, and negative heights are refused too.
    // The upper limits keep the XOR rows within 4 MiB, so the offsets below stay small.
    if (width <= 0 || width > 1024 || fullHeight <= 1 || fullHeight > 2048 || compression != BI_RGB)
        return false;
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return false;
    IconImageLayout l;
    l.width = width;
    l.height = fullHeight / 2;
    l.bitsPerPixel = bpp;
    l.headerBytes = headerSize;
    // A stored count is used only when it is below the depth's maximum. At 4 bits, 0 gives 16
    // entries, 10 gives 10 and 300 gives 16.
    std::size_t colours = bpp <= 8 ? (used && used < (1u << bpp) ? used : (1u << bpp)) : 0;
    l.tableBytes = colours * 4;
    l.xorOffset = l.headerBytes + l.tableBytes;
    l.xorStride = gdi::DibStride(width, bpp);
    l.andOffset = l.xorOffset + l.xorStride * static_cast<std::size_t>(l.height);
    l.andStride = gdi::DibStride(width, 1);
    // For 32 x 32 at 4 bits with a 40-byte header: table 64 bytes, XOR rows at 104 with 16 bytes
    // each, AND rows at 616 with 4 bytes each, end at 744.
    const std::size_t end = l.andOffset + l.andStride * static_cast<std::size_t>(l.height);
    if (end > bytes)
        return false;
    if (out)
        *out = l;
    return true;
}

HICON CreateIconFromResourceEx(const BYTE* data, DWORD size, BOOL isIcon, DWORD version, int width, int height,
                               UINT) {
    if (!data || version != 0x30000)
        return nullptr;
    IconObject icon;
    icon.isIcon = isIcon != FALSE;
    if (!isIcon) {
        // Checked before the subtraction below, which would otherwise wrap the unsigned size to a
        // huge value.
        if (size < 4)
            return nullptr;
        icon.hotX = data[0] | data[1] << 8;
        icon.hotY = data[2] | data[3] << 8;
        // The layout's offsets count from the header, so the hot spot must be skipped before the
        // check.
        data += 4;
        size -= 4;
    }
    IconImageLayout l;
    if (!CheckIconImage(data, size, &l))
        return nullptr;
    // The XOR image decodes as a DIB of the picture's height.
    std::vector<BYTE> header(data, data + l.xorOffset);
    // The decoder must see the picture's own height, or it would take the mask rows for picture
    // rows. The change is made in a copy, leaving the caller's data as it was.
    const std::int32_t h = l.height;
    std::memcpy(header.data() + 8, &h, 4);
    std::memset(header.data() + 20, 0, 4); // the stored image size counts the mask too
    gdi::DibInfo info;
    gdi::DibImage pixels;
    if (!gdi::ParseDibHeader(header.data(), header.size(), &info) ||
        !gdi::DecodeDib(info, data + l.xorOffset, l.xorStride * static_cast<std::size_t>(l.height), &pixels))
        return nullptr;
    QImage colour(l.width, l.height, QImage::Format_RGB32);
    QImage mask(l.width, l.height, QImage::Format_RGB32);
    for (int y = 0; y < l.height; ++y) {
        // Mask rows are stored bottom-up: in a picture 32 high, y = 0 reads stored row 31. The
        // decoded colour pixels are already indexed from the top.
        const BYTE* andRow = data + l.andOffset + l.andStride * static_cast<std::size_t>(l.height - 1 - y);
        auto* c = reinterpret_cast<QRgb*>(colour.scanLine(y));
        auto* m = reinterpret_cast<QRgb*>(mask.scanLine(y));
        for (int x = 0; x < l.width; ++x) {
            c[x] = 0xFF000000u | pixels.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(l.width) +
                                               static_cast<std::size_t>(x)];
            m[x] = Bit(andRow, x) ? 0xFFFFFFFFu : 0xFF000000u;
        }
    }
    // Both sizes must be positive for scaling; otherwise the stored size stays. The fast mode
    // picks existing pixels, so the mask remains pure black and white. Smoothing would add greys,
    // which the AND step would turn into damaged colours.
    if (width > 0 && height > 0 && (width != l.width || height != l.height)) {
        colour = colour.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        mask = mask.scaled(width, height, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    }
    icon.colour = colour;
    icon.mask = mask;
    return Add(std::move(icon));
}

namespace {
// Builds an icon from raw rows, which run from the top down, unlike the stored image above. No
// buffer length is passed, so the caller must supply height times the row stride for both the mask
// and the colours.
HICON FromDeviceBits(int width, int height, int bitsPerPixel, const BYTE* andBits, const BYTE* xorBits, bool isIcon,
                     int hotX, int hotY) {
    if (width <= 0 || height <= 0 || width > 1024 || height > 1024 || !andBits || !xorBits ||
        (bitsPerPixel != 1 && bitsPerPixel != 32))
        return nullptr;
    // Rounds up to whole 16-bit words: width 16 takes 2 bytes, width 17 takes 4.
    const std::size_t maskStride = static_cast<std::size_t>((width + 15) / 16 * 2);
    const std::size_t xorStride = bitsPerPixel == 32 ? static_cast<std::size_t>(width) * 4 : maskStride;
    IconObject icon;
    icon.isIcon = isIcon;
    icon.hotX = hotX;
    icon.hotY = hotY;
    icon.colour = QImage(width, height, QImage::Format_RGB32);
    icon.mask = QImage(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const BYTE* a = andBits + maskStride * static_cast<std::size_t>(y);
        const BYTE* c = xorBits + xorStride * static_cast<std::size_t>(y);
        auto* cl = reinterpret_cast<QRgb*>(icon.colour.scanLine(y));
        auto* ml = reinterpret_cast<QRgb*>(icon.mask.scanLine(y));
        for (int x = 0; x < width; ++x) {
            ml[x] = Bit(a, x) ? 0xFFFFFFFFu : 0xFF000000u;
            // The bytes lie in blue, green, red order, so the little-endian value already matches
            // QRgb; its top byte is replaced by full opacity.
            if (bitsPerPixel == 32)
                cl[x] = 0xFF000000u | (Le32(c + 4 * x) & 0xFFFFFF);
            else
                cl[x] = Bit(c, x) ? 0xFFFFFFFFu : 0xFF000000u;
        }
    }
    return Add(std::move(icon));
}
} // namespace

HICON CreateIcon(HINSTANCE, int width, int height, BYTE planes, BYTE bitsPerPixel, const BYTE* andBits,
                 const BYTE* xorBits) {
    // The bytes are multiplied as ints, so the product does not wrap; a result other than 1 or 32
    // gives null.
    return FromDeviceBits(width, height, planes * bitsPerPixel, andBits, xorBits, true, 0, 0);
}

HCURSOR CreateCursor(HINSTANCE, int hotX, int hotY, int width, int height, const void* andBits, const void* xorBits) {
    return FromDeviceBits(width, height, 1, static_cast<const BYTE*>(andBits), static_cast<const BYTE*>(xorBits), false,
                          hotX, hotY);
}

BOOL DrawIconEx(HDC dc, int x, int y, HICON handle, int width, int height, UINT step, HBRUSH, UINT flags) {
    IconObject icon;
    if (!dc || !Find(handle, &icon))
        return FALSE;
    // Past the last step an animation starts again.
    if (!icon.steps.empty()) {
        // With three steps, step 7 shows index 1.
        const IconFrame& frame = icon.steps[step % icon.steps.size()];
        icon.colour = frame.colour;
        icon.mask = frame.mask;
    }
    // One missing size is enough to take both from the image.
    if (width <= 0 || height <= 0 || (flags & DI_DEFAULTSIZE)) {
        width = icon.colour.width();
        height = icon.colour.height();
    }
    // Flags that name neither image, or only one of them, end up asking for both.
    if (!(flags & DI_NORMAL))
        flags |= DI_NORMAL;
    HDC memory = CreateCompatibleDC(dc);
    if (!memory)
        return FALSE;
    // Mask first (AND), then the colours (XOR): transparent where the mask
    // is set and the colour black, inverted where both are set.
    const struct {
        UINT flag;
        const QImage* image;
        DWORD rop;
    } passes[] = {{DI_MASK, &icon.mask, SRCAND}, {DI_IMAGE, &icon.colour, SRCINVERT}};
    const bool both = (flags & DI_NORMAL) == DI_NORMAL;
    for (const auto& pass : passes) {
        if (!(flags & pass.flag))
            continue;
        HBITMAP bitmap = gdi::BitmapFromImage(*pass.image);
        HGDIOBJ old = SelectObject(memory, bitmap);
        StretchBlt(dc, x, y, width, height, memory, 0, 0, pass.image->width(), pass.image->height(),
                   both ? pass.rop : SRCCOPY);
        // GDI does not delete a bitmap that is still selected into a device context, so the old
        // one goes back first.
        SelectObject(memory, old);
        DeleteObject(bitmap);
    }
    DeleteDC(memory);
    return TRUE;
}

BOOL DrawIcon(HDC dc, int x, int y, HICON icon) {
    return DrawIconEx(dc, x, y, icon, 0, 0, 0, nullptr, DI_NORMAL | DI_DEFAULTSIZE);
}

// A second call for the same handle finds nothing to erase and returns FALSE.
BOOL DestroyIcon(HICON handle) {
    IconTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.icons.erase(reinterpret_cast<std::uintptr_t>(handle)) ? TRUE : FALSE;
}

BOOL DestroyCursor(HCURSOR cursor) {
    return DestroyIcon(cursor);
}

// A 32 x 32 icon reports its hot spot at 16, 16; a cursor reports the stored one.
BOOL GetIconInfo(HICON handle, ICONINFO* info) {
    IconObject icon;
    if (!info || !Find(handle, &icon))
        return FALSE;
    info->fIcon = icon.isIcon ? TRUE : FALSE;
    info->xHotspot = static_cast<DWORD>(icon.isIcon ? icon.colour.width() / 2 : icon.hotX);
    info->yHotspot = static_cast<DWORD>(icon.isIcon ? icon.colour.height() / 2 : icon.hotY);
    return TRUE;
}

UINT LookupIconIdFromDirectoryEx(const BYTE* directory, BOOL, int, int, UINT) {
    if (!directory)
        return 0;
    const int count = directory[4] | directory[5] << 8;
    int best = -1, bestBits = -1;
    bool best32 = false;
    for (int i = 0; i < count; ++i) {
        const BYTE* e = directory + 6 + 14 * i;
        const bool is32 = e[0] == 32 && e[1] == 32;
        const int bits = (e[4] | e[5] << 8) * (e[6] | e[7] << 8);
        if (bits > 32)
            continue;
        // A 32 x 32 entry beats other sizes whatever its depth; between equals the deeper wins,
        // and a tie keeps the earlier. From 48 x 48 at 32 bits, then 32 x 32 at 4 and at 8, the
        // last is chosen.
        if (best < 0 || (is32 && !best32) || (is32 == best32 && bits > bestBits)) {
            best = i;
            bestBits = bits;
            best32 = is32;
        }
    }
    if (best < 0)
        return 0;
    const BYTE* e = directory + 6 + 14 * best;
    return static_cast<UINT>(e[12] | e[13] << 8);
}

namespace gdi {

// Each handle is looked up and its images are shared into the new record, so the given steps can
// be destroyed afterwards. One unknown handle or an empty list gives null, and nothing is added to
// the table.
HICON CreateAnimatedCursor(const std::vector<HICON>& steps) {
    IconObject animated;
    for (HICON step : steps) {
        IconObject frame;
        if (!Find(step, &frame))
            return nullptr;
        if (animated.steps.empty()) {
            // The first step supplies the hot spot and the still picture. Its own steps are
            // dropped, so an animated input contributes just its first picture.
            animated = frame;
            animated.steps.clear();
        }
        animated.steps.push_back(IconFrame{frame.colour, frame.mask});
    }
    if (animated.steps.empty())
        return nullptr;
    animated.isIcon = false;
    return Add(std::move(animated));
}

std::size_t IconStepCount(HICON handle) {
    IconObject icon;
    if (!Find(handle, &icon))
        return 0;
    return icon.steps.empty() ? 1 : icon.steps.size();
}

// Shows the still picture, which for an animation is its first step. Over white, a white mask with
// black colour stays white, a white mask with white colour turns black, and a black mask gives the
// colour itself.
QImage IconImage(HICON handle, QRgb background) {
    IconObject icon;
    if (!Find(handle, &icon))
        return QImage();
    QImage out(icon.colour.size(), QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        auto* o = reinterpret_cast<QRgb*>(out.scanLine(y));
        auto* c = reinterpret_cast<const QRgb*>(icon.colour.constScanLine(y));
        auto* m = reinterpret_cast<const QRgb*>(icon.mask.constScanLine(y));
        for (int x = 0; x < out.width(); ++x)
            o[x] = 0xFF000000u | (((background & m[x]) ^ c[x]) & 0xFFFFFF);
    }
    return out;
}

// An unknown handle gives a default QSize, which isValid() reports as invalid.
QSize IconSize(HICON handle) {
    IconObject icon;
    return Find(handle, &icon) ? icon.colour.size() : QSize();
}

// An animated cursor counts once, however many steps it has.
std::size_t LiveIconCount() {
    IconTable& t = Table();
    std::lock_guard<std::mutex> guard(t.lock);
    return t.icons.size();
}

} // namespace gdi
} // namespace win
