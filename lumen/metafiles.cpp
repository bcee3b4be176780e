// The loaded drawing and what is done with it.
#include "lumen/metafiles.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "lumen/drawingoutput.h"
#include "lumen/frame.h"
#include "lumen/imageprinter.h"
#include "lumen/lumen32.h"
#include "lumen/packeddib.h"
#include "lumen/pluginrecord.h"
#include "lumen/printengine.h"
#include "lumen/textprinter.h"
#include "platform/base/clipboard.h"
#include "platform/base/folders.h"
#include "platform/base/memory.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/palette.h"
#include "platform/gdi/printer.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

// Reads a metafile or saved clipboard file into one process-wide drawing, plays it on a device
// context and turns the result into bitmaps, clipboard handles, other files or print jobs.
// LoadDrawing picks a reader by the context's FileType, and the reader fills the shared drawing
// and its flags. DrawDrawing then uses those flags to choose the coordinate mapping and plays into
// the context's DrawRect, so callers have to set that rectangle before drawing. A clipboard file
// may yield a DIB, a bitmap or text instead, which goes into the viewer context while the loader
// answers 0. Operations that load a drawing end with ReleaseDrawing, because the handles are raw
// and have no other owner.
constexpr std::uint16_t kClipboard3x = 0xC350;
constexpr std::size_t kEntry3x = 89;
constexpr std::size_t kEntryNt = 172;
constexpr std::size_t kEnhancedHeaderBytes = 108;
constexpr std::size_t kPictureRecordBytes = 16;
// A palette record is a 4-byte head (version and count) followed by 4 bytes a colour, so 256
// colours take 4 + 1024 = 1028 bytes.
constexpr std::size_t kPaletteMax = 4 + 256 * 4;

// Plain data without a destructor: overwriting or resetting it does not free the two handles,
// which is why ReleaseDrawing deletes them first.
struct Drawing {
    win::HMETAFILE wmf = nullptr;
    win::HENHMETAFILE emf = nullptr;
    bool loaded = false;
    bool enhanced = false;
    // Set when the file brought its own mapping data. DrawDrawing tests placeable before this
    // flag, so a placeable file, which sets both, is mapped from its bounding box and not from the
    // picture record.
    bool header = false;
    bool placeable = false;
    std::uint8_t metaHeader[18] = {};
    std::uint8_t enhancedHeader[kEnhancedHeaderBytes] = {};
    std::int32_t picture[4] = {}; // mapping mode, x extent, y extent, handle
    std::vector<std::uint8_t> bits;
};

// Built on first use and then shared by every function here, so loading a second drawing replaces
// the first.
Drawing& Loaded() {
    static Drawing drawing;
    return drawing;
}

// Kept between calls: the last header read or the box set for writing.
win::gdi::PlaceableHeader& Placeable() {
    // Outlives ReleaseDrawing on purpose: a box set through SetPlaceableBounds or read by LoadWmf
    // is still there when a placeable file is written later. Loading a placeable file overwrites a
    // box that was set earlier.
    static win::gdi::PlaceableHeader header;
    return header;
}

// Reads the low byte first and works at odd addresses, which a pointer cast would not guarantee:
// bytes 34 12 (hex) give 0x1234. The caller has to make sure that two bytes are there.
std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// The top byte is widened before its shift, because shifting a value of 128 or more left by 24
// would not fit a signed int.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

// A null path, a file that cannot be opened and an empty file all give an empty vector, so callers
// need just one size check before they read a header.
std::vector<std::uint8_t> ReadAll(const char* path) {
    std::vector<std::uint8_t> bytes;
    if (!path)
        return bytes;
    std::ifstream in(path, std::ios::binary);
    if (in)
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bytes;
}

// Replaces the file at the path. A size of 0 succeeds and leaves an empty file.
bool WriteAll(const char* path, const void* data, std::size_t size) {
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f)
        return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    // Buffered bytes may reach the disk no earlier than fclose, so its result counts too. It
    // stands first in the condition so that the file is closed even after a short write.
    ok = std::fclose(f) == 0 && ok;
    return ok;
}

// Returns 1 once the header could be read, even when no playable metafile came out of it; whether
// there is something to draw is told by the loaded flag.
int LoadWmf(const char* path) {
    Drawing& d = Loaded();
    std::vector<std::uint8_t> file = ReadAll(path);
    if (file.size() < 4)
        return 0;
    if (U32(file.data()) == win::kPlaceableKey) {
        // The placeable header takes 22 bytes and the metafile header behind it 18, so a shorter
        // file cannot hold both.
        if (file.size() < 22 + 18)
            return 0;
        win::gdi::PlaceableHeader& h = Placeable();
        h.left = static_cast<short>(U16(&file[6]));
        h.top = static_cast<short>(U16(&file[8]));
        h.right = static_cast<short>(U16(&file[10]));
        h.bottom = static_cast<short>(U16(&file[12]));
        h.inch = U16(&file[14]);
        std::memcpy(d.metaHeader, &file[22], 18);
        // The size in words must cover the metafile header; a size past the
        // file's end (some writers count the placeable header too) is cut
        // to what the file holds.
        const std::uint64_t words = std::min<std::uint64_t>(U32(&file[22 + 6]), (file.size() - 22) / 2);
        // Nine words are the 18 bytes of the metafile header. Example: a 122-byte file that claims
        // 61 words has (122 - 22) / 2 = 50 words left after the placeable header, so 50 are used.
        if (words < 9)
            return 0;
        d.bits.assign(file.begin() + 22, file.begin() + 22 + static_cast<std::ptrdiff_t>(words * 2));
        // The metafile is built from memory because GetMetaFileA does not accept a file that
        // starts with a placeable header. Plain files take that simpler way in the other branch.
        d.wmf = win::SetMetaFileBitsEx(static_cast<win::UINT>(d.bits.size()), d.bits.data());
        d.placeable = d.header = true;
    } else {
        if (file.size() < 18)
            return 0;
        std::memcpy(d.metaHeader, file.data(), 18);
        d.wmf = win::GetMetaFileA(path);
        d.placeable = d.header = false;
    }
    const std::uint16_t type = U16(d.metaHeader);
    // The first header word must be 1 or 2, the metafile types Windows defines for memory and
    // disk. With another value the handle stays in the drawing for ReleaseDrawing to delete, but
    // nothing is played.
    d.loaded = d.wmf && (type == 1 || type == 2);
    return 1;
}

// Answers 1 even when the file could not be opened as an enhanced metafile; loaded and enhanced
// are then both false and DrawDrawing does nothing.
int LoadEmf(const char* path) {
    Drawing& d = Loaded();
    if (!d.emf)
        d.emf = win::GetEnhMetaFileA(path);
    d.loaded = d.enhanced = d.emf != nullptr;
    d.header = d.placeable = false;
    return 1;
}

// A CF_BITMAP record and its bits as a bitmap; null when the geometry
// needs more bytes than the entry holds.
win::HBITMAP BitmapOfEntry(const std::uint8_t* data, std::size_t length) {
    // The record's 14 bytes must be there before its fields are read, and the later subtraction of
    // 14 from the length would wrap around without this check.
    if (length < 14)
        return nullptr;
    const int width = U16(data + 2), height = U16(data + 4), rowWidth = U16(data + 6);
    const int planes = data[8], bits = data[9];
    if (width == 0 || height == 0 || planes != 1 || (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32))
        return nullptr;
    const std::size_t needed = std::size_t(height) * std::size_t(rowWidth);
    // Smallest row for this width, rounded up to 16 bits. A row of 5 pixels at 4 bits has 20 bits,
    // so (20 + 15) / 16 = 2 words or 4 bytes. A stored row width below this would let the pixel
    // loops read into the next row or past the entry.
    const std::size_t wordRow = ((std::size_t(width) * bits + 15) / 16) * 2;
    if (needed > length - 14 || std::size_t(rowWidth) < wordRow)
        return nullptr;
    const std::uint8_t* rowsIn = data + 14;
    if (bits == 1) {
        // Rows as CreateBitmap takes them: padded to 16 bits.
        std::vector<std::uint8_t> rows(wordRow * std::size_t(height));
        for (int y = 0; y < height; ++y)
            std::memcpy(&rows[wordRow * std::size_t(y)], rowsIn + std::size_t(rowWidth) * std::size_t(y), wordRow);
        return win::CreateBitmap(width, height, 1, 1, rows.data());
    }
    // Our device bitmaps are true colour: indexes go through the current
    // palette (the system palette without one).
    ViewerContext* ctx = State().context;
    std::vector<win::PALETTEENTRY> colours(256);
    win::HPALETTE palette = ctx->CurrentPalette ? ctx->CurrentPalette
                                                : static_cast<win::HPALETTE>(win::GetStockObject(win::DEFAULT_PALETTE));
    // The number of colours really obtained. An index at or above it is drawn black instead of
    // using an unfilled entry.
    const win::UINT known = win::GetPaletteEntries(palette, 0, 256, colours.data());
    std::vector<std::uint32_t> pixels(std::size_t(width) * std::size_t(height));
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* row = rowsIn + std::size_t(rowWidth) * std::size_t(y);
        for (int x = 0; x < width; ++x) {
            std::uint32_t rgb = 0;
            if (bits <= 8) {
                // Two pixels share a byte at 4 bits, the left one in the high half: byte 0x3A
                // gives index 3 for x = 0 and index 10 for x = 1.
                const unsigned index = bits == 8 ? row[x] : (x % 2 ? row[x / 2] & 0x0F : row[x / 2] >> 4);
                const win::PALETTEENTRY e = index < known ? colours[index] : win::PALETTEENTRY{0, 0, 0, 0};
                rgb = std::uint32_t(e.peRed) << 16 | std::uint32_t(e.peGreen) << 8 | e.peBlue;
            } else if (bits == 16) {
                const unsigned v = U16(row + 2 * x);
                // Five bits each for red, green and blue, stretched to the full range: 31 becomes
                // 31 * 255 / 31 = 255 and 16 becomes 131.
                rgb = ((v >> 10) & 31) * 255 / 31 << 16 | ((v >> 5) & 31) * 255 / 31 << 8 | (v & 31) * 255 / 31;
            } else {
                const std::uint8_t* p = row + std::size_t(x) * std::size_t(bits / 8);
                rgb = std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
            }
            pixels[std::size_t(y) * std::size_t(width) + std::size_t(x)] = rgb;
        }
    }
    return win::CreateBitmap(width, height, 1, 32, pixels.data());
}

// Makes the entry's colours the context's current palette. It matters to a bitmap entry that comes
// later in the same file, since BitmapOfEntry looks its indexes up there.
bool ReadPaletteEntry(const std::uint8_t* data, std::size_t length) {
    ViewerContext* ctx = State().context;
    if (length < 4)
        return false;
    const std::size_t count = U16(data + 2);
    // The count comes from the file, so it is checked against the entry's length: 16 colours need
    // 4 + 64 = 68 bytes. The limit of 256 also keeps the copy within kPaletteMax.
    if (count == 0 || count > 256 || 4 + 4 * count > length)
        return false;
    std::uint8_t local[kPaletteMax + 4] = {};
    std::uint8_t* work = ctx->PaletteWork ? static_cast<std::uint8_t*>(ctx->PaletteWork) : local;
    std::memcpy(work, data, std::min(4 + 4 * count, kPaletteMax));
    auto* log = reinterpret_cast<win::LOGPALETTE*>(work);
    // Written after the copy so that it replaces whatever version the file carries; 0x300 is the
    // version CreatePalette expects.
    log->palVersion = 0x300;
    win::HPALETTE palette = win::CreatePalette(log);
    if (!palette)
        return false;
    // The old palette goes after the new one exists, so a failed creation leaves the current
    // palette in place.
    if (ctx->CurrentPalette)
        win::DeleteObject(ctx->CurrentPalette);
    ctx->CurrentPalette = palette;
    return true;
}

// Saves clipboard text to the context's DocumentPath. If that is empty, a temporary file is
// created and its name is left there, which is how PrintMetafile finds the text and how
// RenderDrawingToBitmap knows that there is a file to remove.
bool WriteTextEntry(const std::uint8_t* data, std::size_t length) {
    ViewerContext* ctx = State().context;
    if (!ctx->DocumentPath[0]) {
        char name[260];
        if (!win::GetTempFileNameA(win::TempFolder().c_str(), "tmp", 0, name))
            return false;
        std::snprintf(ctx->DocumentPath, sizeof ctx->DocumentPath, "%s", name);
    }
    const auto* text = reinterpret_cast<const char*>(data);
    // The text ends at its first zero byte or at the end of the entry, whichever comes first, so a
    // missing terminator does not lead the read beyond the data.
    return WriteAll(ctx->DocumentPath, text, strnlen(text, length));
}

// Walks the entry table until a metafile, a DIB or text is taken; bitmaps and palettes are noted
// and the search goes on. The answer is 1 for a metafile and 0 for the contents that go into the
// context. A table without usable entries also gives 1, so callers that need a picture test
// DrawingLoaded as well.
int LoadClipboardFile(const char* path) {
    ViewerContext* ctx = State().context;
    Drawing& d = Loaded();
    std::vector<std::uint8_t> file = ReadAll(path);
    if (file.size() < 4)
        return 0;
    const std::uint16_t id = U16(file.data());
    const bool nt = id == 0xC351 || id == 0xC352;
    if (id != kClipboard3x && !nt)
        return 0;
    const std::size_t count = U16(&file[2]);
    const std::size_t entrySize = nt ? kEntryNt : kEntry3x;
    win::HBITMAP bitmap = nullptr;
    int result = 1;
    bool done = false;
    for (std::size_t i = 0; i < count && !done; ++i) {
        // Entries follow the 4-byte file head without gaps. The second entry of the 3.x layout
        // starts at 4 + 89 = 93, so the file needs at least 182 bytes to hold it.
        const std::size_t at = 4 + i * entrySize;
        if (at + entrySize > file.size()) {
            result = 0;
            break;
        }
        const std::uint8_t* e = &file[at];
        const std::uint32_t format = nt ? U32(e) : U16(e);
        const std::uint64_t length = nt ? U32(e + 4) : U32(e + 2);
        const std::uint64_t offset = nt ? U32(e + 8) : U32(e + 6);
        // An entry whose data lies outside the file is not there.
        if (offset > file.size() || length > file.size() - offset)
            continue;
        const std::uint8_t* data = file.data() + offset;
        ctx->DocFileSize = static_cast<std::int32_t>(length);
        if (nt) {
            // In this layout just the enhanced metafile entry is used, and it has to be long
            // enough for the header and picture record copied below.
            if (format != win::CF_ENHMETAFILE || length < kEnhancedHeaderBytes + kPictureRecordBytes)
                continue;
            d.bits.assign(data, data + length);
            std::memcpy(d.enhancedHeader, data, kEnhancedHeaderBytes);
            for (int k = 0; k < 4; ++k)
                d.picture[k] = static_cast<std::int32_t>(U32(data + 4 * k));
            d.emf = win::SetEnhMetaFileBits(static_cast<win::UINT>(length), data);
            d.loaded = d.emf != nullptr;
            d.enhanced = d.header = true;
            d.placeable = false;
            done = true;
            continue;
        }
        switch (format) {
        case win::CF_TEXT:
            WriteTextEntry(data, length);
            result = 0;
            done = true;
            break;
        case 2: // CF_BITMAP
            if (win::HBITMAP b = BitmapOfEntry(data, length)) {
                // A later bitmap entry replaces an earlier one. The loop is not ended here, so a
                // metafile further on can still become the drawing.
                if (bitmap)
                    win::DeleteObject(bitmap);
                bitmap = b;
            }
            break;
        case win::CF_METAFILEPICT:
            // The picture record takes 8 bytes, four 16-bit values, and the metafile itself starts
            // right behind it.
            if (length < 8)
                break;
            // Mapping mode and extents are signed 16-bit values, so they are widened with their
            // sign; the handle field is not.
            d.picture[0] = static_cast<std::int16_t>(U16(data));
            d.picture[1] = static_cast<std::int16_t>(U16(data + 2));
            d.picture[2] = static_cast<std::int16_t>(U16(data + 4));
            d.picture[3] = U16(data + 6);
            d.bits.assign(data + 8, data + length);
            if (d.bits.size() >= 18)
                std::memcpy(d.metaHeader, d.bits.data(), 18);
            d.wmf = win::SetMetaFileBitsEx(static_cast<win::UINT>(d.bits.size()), d.bits.data());
            d.loaded = d.wmf != nullptr;
            d.header = true;
            d.placeable = d.enhanced = false;
            done = true;
            break;
        case win::CF_DIB:
            // A movable block of 0 bytes would be a discarded one that cannot be locked, so at
            // least 1 byte is requested.
            if (win::HGLOBAL dib = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_DDESHARE, length ? length : 1)) {
                std::memcpy(win::GlobalLock(dib), data, length);
                win::GlobalUnlock(dib);
                if (ctx->CurrentDib)
                    FreeDib(ctx->CurrentDib);
                ctx->CurrentDib = dib;
            }
            // There is no drawing to play, hence 0, but the picture now waits in CurrentDib for
            // the caller.
            result = 0;
            done = true;
            break;
        case win::CF_PALETTE:
            ReadPaletteEntry(data, length);
            break;
        default:
            break;
        }
    }
    // Done after the loop so that a palette entry found after the bitmap still takes part in the
    // conversion to a DIB. The device bitmap is just a step on the way and is deleted, while the
    // DIB stays in the context.
    if (bitmap) {
        ctx->CurrentBitmap = bitmap;
        if (win::HGLOBAL dib = BitmapToDib(bitmap, ctx->CurrentPalette)) {
            if (ctx->CurrentDib)
                FreeDib(ctx->CurrentDib);
            ctx->CurrentDib = dib;
        }
        win::DeleteObject(bitmap);
        ctx->CurrentBitmap = nullptr;
        // A bitmap alone is not a drawing, but a metafile found in the same file keeps its answer
        // of 1.
        if (!d.loaded)
            result = 0;
    }
    return result;
}

win::RECT DrawRect() {
    ViewerContext* ctx = State().context;
    return ctx ? ctx->DrawRect : win::RECT{0, 0, 0, 0};
}

// Stretches the header's bounding box over DrawRect without keeping its proportions. With a box
// 1000 wide and a rectangle 200 wide, x = 500 lands 100 pixels from the left edge.
void SetUpPlaceable(win::HDC dc) {
    const win::RECT r = DrawRect();
    const win::gdi::PlaceableHeader& h = Placeable();
    // The mapping mode comes first, because the extents can be changed only in the isotropic and
    // anisotropic modes.
    win::SetMapMode(dc, win::MM_ANISOTROPIC);
    win::SetWindowOrgEx(dc, h.left, h.top, nullptr);
    win::SetWindowExtEx(dc, h.right - h.left, h.bottom - h.top, nullptr);
    win::SetViewportOrgEx(dc, r.left, r.top, nullptr);
    win::SetViewportExtEx(dc, r.right - r.left, r.bottom - r.top, nullptr);
}

void SetUpPicture(win::HDC dc) {
    const Drawing& d = Loaded();
    const win::RECT r = DrawRect();
    // IntersectClipRect takes logical coordinates, so the clip is set before the mapping mode
    // changes their meaning.
    win::IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
    const int mode = d.picture[0];
    win::SetMapMode(dc, mode);
    win::SetViewportOrgEx(dc, r.left, r.top, nullptr);
    // In isotropic mode the window extent has to be set before the viewport extent, since Windows
    // adjusts the viewport to the window's proportions. An extent of 0 gives no proportions and is
    // left out.
    if (mode == win::MM_ISOTROPIC && d.picture[1] && d.picture[2])
        win::SetWindowExtEx(dc, d.picture[1], d.picture[2], nullptr);
    if (mode == win::MM_ISOTROPIC || mode == win::MM_ANISOTROPIC)
        win::SetViewportExtEx(dc, r.right - r.left, r.bottom - r.top, nullptr);
}

} // namespace

int LoadDrawing(const char* path) {
    // Comes before every check, so a failed call also leaves no earlier drawing behind.
    ReleaseDrawing();
    ViewerContext* ctx = State().context;
    if (!ctx || !path)
        return 0;
    switch (ctx->FileType) {
    case kFileTypeClipboard: return LoadClipboardFile(path);
    case kFileTypeWmf: return LoadWmf(path);
    case kFileTypeEmf: return LoadEmf(path);
    default: return 0;
    }
}

bool DrawingLoaded() {
    return Loaded().loaded;
}

bool DrawingIsEnhanced() {
    return Loaded().enhanced;
}

// Plays the loaded drawing into the context's DrawRect. Without a loaded drawing it returns
// quietly, so callers may pass on a load that gave nothing.
void DrawDrawing(win::HDC dc, DrawTarget target) {
    const Drawing& d = Loaded();
    if (!dc || !d.loaded)
        return;
    win::RECT r = DrawRect();
    // Mapping, origin and clip set here, and whatever the metafile's own records change, are
    // undone at the end. PrintCopies depends on that when it draws on the same DC again.
    const int saved = win::SaveDC(dc);
    if (d.enhanced) {
        // PlayEnhMetaFile takes its rectangle in logical units while DrawRect is in device pixels.
        // The RECT is converted as two points, top left and bottom right.
        if (target == DrawTarget::Printer)
            win::DPtoLP(dc, reinterpret_cast<win::POINT*>(&r), 2);
        win::PlayEnhMetaFile(dc, d.emf, &r);
    } else {
        if (d.placeable) {
            SetUpPlaceable(dc);
        } else if (d.header) {
            SetUpPicture(dc);
        } else if (target == DrawTarget::Screen) {
            // No window extent is set, as a plain metafile has no stored size here; its own
            // records may set one, which is then scaled to the viewport.
            win::SetMapMode(dc, win::MM_ANISOTROPIC);
            win::SetViewportOrgEx(dc, r.left, r.top, nullptr);
            win::SetViewportExtEx(dc, r.right - r.left, r.bottom - r.top, nullptr);
        } else {
            // On paper a plain metafile keeps its own scale.
            win::SetMapMode(dc, win::MM_TEXT);
            win::SetViewportOrgEx(dc, r.left, r.top, nullptr);
        }
        win::PlayMetaFile(dc, d.wmf);
    }
    win::RestoreDC(dc, saved);
}

// May be called when nothing is loaded. Whoever wants to keep a handle must clear it in the
// drawing first, as ClipboardMetafile does.
void ReleaseDrawing() {
    Drawing& d = Loaded();
    if (d.wmf)
        win::DeleteMetaFile(d.wmf);
    if (d.emf)
        win::DeleteEnhMetaFile(d.emf);
    d = Drawing{};
}

int PlayMeta(win::HWND window, const char* path) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return 0;
    ctx->DrawRect = win::RECT{0, 0, ctx->PreviewWidth, ctx->PreviewHeight};
    const int result = LoadDrawing(path);
    // The return value is the loader's answer and does not tell whether a DC was available or
    // anything was drawn.
    if (result) {
        if (win::HDC dc = win::GetDC(window)) {
            DrawDrawing(dc, DrawTarget::Screen);
            win::ReleaseDC(window, dc);
        }
    }
    ReleaseDrawing();
    return result;
}

int RenderDrawingToBitmap(const char* path) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return 0;
    ctx->DrawRect = win::RECT{0, 0, ctx->PreviewWidth, ctx->PreviewHeight};
    // Old results are dropped before loading, so that whatever the context holds afterwards came
    // from this file.
    if (ctx->CurrentDib) {
        FreeDib(ctx->CurrentDib);
        ctx->CurrentDib = nullptr;
    }
    if (ctx->CurrentBitmap) {
        win::DeleteObject(ctx->CurrentBitmap);
        ctx->CurrentBitmap = nullptr;
    }
    ctx->DocumentPath[0] = '\0';
    const int result = LoadDrawing(path);
    if (!result) {
        // A path here means the clipboard file held text. This function has no use for it, so the
        // temporary file is removed, while a DIB stays in the context as the image.
        if (ctx->DocumentPath[0]) {
            std::remove(ctx->DocumentPath);
            ctx->DocumentPath[0] = '\0';
        }
    } else if (ctx->PreviewWidth > 0 && ctx->PreviewHeight > 0) {
        const Drawing& d = Loaded();
        win::HDC screen = win::CreateDCA(nullptr, "DISPLAY", nullptr, nullptr);
        if (d.enhanced && d.emf) {
            // Asked without a buffer, the call returns the number of colours. Metafiles without a
            // palette give 0, and one with more colours than the context's PaletteSize keeps the
            // current palette.
            const win::UINT count = win::GetEnhMetaFilePaletteEntries(d.emf, 0, nullptr);
            if (count > 0 && count <= ctx->PaletteSize) {
                std::vector<std::uint8_t> record(sizeof(win::LOGPALETTE) + 4 * count);
                auto* log = reinterpret_cast<win::LOGPALETTE*>(record.data());
                log->palVersion = 0x300;
                log->palNumEntries = static_cast<win::WORD>(count);
                win::GetEnhMetaFilePaletteEntries(d.emf, count, log->palPalEntry);
                if (win::HPALETTE palette = win::CreatePalette(log)) {
                    if (ctx->CurrentPalette)
                        win::DeleteObject(ctx->CurrentPalette);
                    ctx->CurrentPalette = palette;
                    win::SelectPalette(screen, palette, win::FALSE);
                    win::RealizePalette(screen);
                }
            }
        }
        win::HBITMAP bitmap = win::CreateCompatibleBitmap(screen, ctx->PreviewWidth, ctx->PreviewHeight);
        win::HDC memory = win::CreateCompatibleDC(screen);
        if (bitmap && memory) {
            win::HGDIOBJ old = win::SelectObject(memory, bitmap);
            // A new bitmap has no defined contents and a metafile need not paint its background,
            // so the area is made white first.
            win::PatBlt(memory, 0, 0, ctx->PreviewWidth, ctx->PreviewHeight, win::WHITENESS);
            win::HPALETTE oldPalette = ctx->CurrentPalette ? win::SelectPalette(memory, ctx->CurrentPalette, win::FALSE) : nullptr;
            DrawDrawing(memory, DrawTarget::Screen);
            if (oldPalette)
                win::SelectPalette(memory, oldPalette, win::FALSE);
            // The bitmap has to leave the memory DC before that is deleted, because it lives on as
            // CurrentBitmap.
            win::SelectObject(memory, old);
            ctx->CurrentBitmap = bitmap;
        } else if (bitmap) {
            win::DeleteObject(bitmap);
        }
        if (memory)
            win::DeleteDC(memory);
        win::DeleteDC(screen);
    }
    ReleaseDrawing();
    return result;
}

namespace {

// Plays the loaded drawing into a metafile in memory, which also records the mapping calls
// DrawDrawing makes for its header. The caller owns the result; closing the recorder ends that DC.
win::HMETAFILE RecordWindowsDrawing() {
    win::HDC recorder = win::CreateMetaFileA(nullptr);
    if (!recorder)
        return nullptr;
    DrawDrawing(recorder, DrawTarget::Screen);
    return win::CloseMetaFile(recorder);
}

} // namespace

ClipboardPicture ClipboardMetafile(const char* path) {
    ClipboardPicture out;
    ViewerContext* ctx = State().context;
    if (!ctx)
        return out;
    // The drawing is played with the whole screen as its target, and the same rectangle is then
    // passed on for the picture block.
    ctx->DrawRect = ScreenArea();
    if (!LoadDrawing(path) || !DrawingLoaded()) {
        ReleaseDrawing();
        return out;
    }
    Drawing& d = Loaded();
    if (d.enhanced) {
        out.format = win::CF_ENHMETAFILE;
        out.handle = d.emf;
        // Without this, ReleaseDrawing below would delete the handle that is being returned.
        d.emf = nullptr; // the caller's now
    } else if (win::HMETAFILE recorded = RecordWindowsDrawing()) {
        win::HGLOBAL block = MetafilePictBlock(recorded, ctx->DrawRect);
        if (!block) {
            // The recorded metafile is still ours when no block could be made for it, so it is
            // deleted here.
            win::DeleteMetaFile(recorded);
            ShowErrorMessage(483);
        } else {
            out.format = win::CF_METAFILEPICT;
            out.handle = block;
        }
    }
    ReleaseDrawing();
    return out;
}

RecordedDrawing RecordedMetafile(const char* path) {
    RecordedDrawing out;
    ViewerContext* ctx = State().context;
    if (!ctx)
        return out;
    ctx->DrawRect = ScreenArea();
    if (LoadDrawing(path) && DrawingLoaded()) {
        if (DrawingIsEnhanced()) {
            win::HDC recorder = win::CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
            DrawDrawing(recorder, DrawTarget::Screen);
            out.emf = win::CloseEnhMetaFile(recorder);
            // Set from the finished handle, so a recording that failed is not reported as an
            // enhanced drawing.
            out.enhanced = out.emf != nullptr;
        } else {
            out.wmf = RecordWindowsDrawing();
        }
    }
    ReleaseDrawing();
    return out;
}

// The first size query and the second read must agree, otherwise no conversion is tried. The
// metafile passed in stays the caller's.
int WmfToEmfFile(win::HMETAFILE metafile, const char* path) {
    const win::UINT size = metafile ? win::GetMetaFileBitsEx(metafile, 0, nullptr) : 0;
    std::vector<win::BYTE> bits(size);
    win::HENHMETAFILE emf = nullptr;
    if (size && win::GetMetaFileBitsEx(metafile, size, bits.data()) == size)
        emf = win::SetWinMetaFileBits(size, bits.data(), nullptr, nullptr);
    win::HENHMETAFILE copy = emf ? win::CopyEnhMetaFileA(emf, path) : nullptr;
    if (emf)
        win::DeleteEnhMetaFile(emf);
    if (!copy) {
        ShowErrorMessage(500);
        return 0;
    }
    // CopyEnhMetaFileA has written the file and also returned a handle to it. Deleting that handle
    // frees the memory and leaves the file on disk.
    win::DeleteEnhMetaFile(copy);
    return 1;
}

int EmfToWmfFile(win::HDC reference, win::HENHMETAFILE metafile, const char* path) {
    // The reference DC supplies the resolution for the conversion. A null metafile gives size 0
    // and ends in the same error message as a failed write.
    const win::UINT size = metafile ? win::GetWinMetaFileBits(metafile, 0, nullptr, win::MM_TEXT, reference) : 0;
    std::vector<win::BYTE> bits(size);
    win::HMETAFILE wmf = nullptr;
    if (size && win::GetWinMetaFileBits(metafile, size, bits.data(), win::MM_TEXT, reference) == size)
        wmf = win::SetMetaFileBitsEx(size, bits.data());
    win::HMETAFILE copy = wmf ? win::CopyMetaFileA(wmf, path) : nullptr;
    if (wmf)
        win::DeleteMetaFile(wmf);
    if (!copy) {
        ShowErrorMessage(502);
        return 0;
    }
    win::DeleteMetaFile(copy);
    return 1;
}

// Changes the box and leaves the header's units per inch alone. Call it after loading, since
// reading a placeable file fills the same header.
void SetPlaceableBounds(short left, short top, short right, short bottom) {
    win::gdi::PlaceableHeader& h = Placeable();
    h.left = left;
    h.top = top;
    h.right = right;
    h.bottom = bottom;
}

int WritePlaceableWmf(const char* path, win::HMETAFILE metafile) {
    ViewerContext* ctx = State().context;
    const win::UINT size = metafile ? win::GetMetaFileBitsEx(metafile, 0, nullptr) : 0;
    if (!size || !ctx)
        return 0;
    std::vector<win::BYTE> bytes(22 + size);
    // Works on a copy, so the resolution put in for this file does not change the shared header.
    win::gdi::PlaceableHeader h = Placeable();
    h.inch = static_cast<win::WORD>(ctx->LogPixelsX);
    win::gdi::WritePlaceableHeader(h, bytes.data());
    if (win::GetMetaFileBitsEx(metafile, size, bytes.data() + 22) != size)
        return 0;
    return WriteAll(path, bytes.data(), bytes.size()) ? 1 : 0;
}

int AddPlaceableHeader(const char* source, const char* destination) {
    ViewerContext* ctx = State().context;
    std::ifstream in(source ? source : "", std::ios::binary);
    if (!in || !ctx)
        return 0;
    // The new 22-byte header goes in front of the source's bytes, which are copied unchanged. The
    // source therefore has to be a plain metafile without such a header.
    std::vector<std::uint8_t> bytes(22);
    win::gdi::PlaceableHeader h = Placeable();
    h.inch = static_cast<win::WORD>(ctx->LogPixelsX);
    win::gdi::WritePlaceableHeader(h, bytes.data());
    bytes.insert(bytes.end(), std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return WriteAll(destination, bytes.data(), bytes.size()) ? 1 : 0;
}

int CopyFileBytes(const char* source, const char* destination) {
    std::ifstream in(source ? source : "", std::ios::binary);
    if (!in)
        return 0;
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return WriteAll(destination, bytes.data(), bytes.size()) ? 1 : 0;
}

namespace {

// The paper area for drawings: configured margins for option 3703, else
// the printable area where it lies on the paper.
win::RECT DrawingPageRect(win::HDC dc) {
    ViewerContext* ctx = State().context;
    const int lx = win::GetDeviceCaps(dc, win::LOGPIXELSX), ly = win::GetDeviceCaps(dc, win::LOGPIXELSY);
    if (ctx->PrintOption == kPrintMargins) {
        const int pw = win::GetDeviceCaps(dc, win::PHYSICALWIDTH), ph = win::GetDeviceCaps(dc, win::PHYSICALHEIGHT);
        // Margins are in inches, since they are multiplied by the dots per inch: 0.5 at 600 dots
        // gives 300, and on a page 5100 dots wide a right margin of 0.5 ends the area at 4800.
        return win::RECT{static_cast<int>(lx * ctx->MarginLeft), static_cast<int>(ly * ctx->MarginTop),
                         static_cast<int>(pw - lx * ctx->MarginRight), static_cast<int>(ph - ly * ctx->MarginBottom)};
    }
    const int x = win::GetDeviceCaps(dc, win::PHYSICALOFFSETX), y = win::GetDeviceCaps(dc, win::PHYSICALOFFSETY);
    // The printable area is moved by its offset from the paper's edge: an offset of 100 and a
    // width of 4900 give a right edge of 5000.
    return win::RECT{x, y, x + win::GetDeviceCaps(dc, win::HORZRES), y + win::GetDeviceCaps(dc, win::VERTRES)};
}

// One document per copy, each page drawn by `draw`; 1 when a document
// could not start or the user cancelled.
template <typename Draw>
int PrintCopies(win::HDC dc, const char* path, Draw draw) {
    ViewerContext* ctx = State().context;
    const win::RECT target = DrawingPageRect(dc);
    // Cleared before the dialog opens and the abort procedure is set, so a cancel from an earlier
    // job does not end this one.
    ctx->UserAbort = 0;
    const std::string document = PrintDocumentName(path);
    OpenPrintingDialog(document);
    win::SetAbortProc(dc, PrintAbortProc);
    int result = 0;
    for (int copy = 0; copy < ctx->Copies; ++copy) {
        win::DOCINFOA info{sizeof(win::DOCINFOA), document.c_str(), nullptr, nullptr, 0};
        if (win::StartDocA(dc, &info) <= 0) {
            result = 1;
            break;
        }
        win::StartPage(dc);
        // DrawDrawing takes its target from the context and not from the argument, so the
        // rectangle has to be there before draw is called.
        ctx->DrawRect = target;
        draw(target);
        win::EndPage(dc);
        win::EndDoc(dc);
        // Looked at after the document is closed, so a cancel stops the remaining copies. Both
        // early ends leave the loop by break and still reach the closing of the dialog.
        if (ctx->UserAbort) {
            result = 1;
            break;
        }
    }
    ClosePrintingDialog();
    return result;
}

} // namespace

int PrintMetafile(win::HWND, const char* path) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return 1;
    ctx->CurrentDib = nullptr;
    ctx->DocumentPath[0] = '\0';
    // An answer of 0 need not be an error here: a clipboard file may have left a DIB or a text
    // file in the context, and these go to their own printers. With neither, nothing is printed
    // and the result is 0.
    if (!LoadDrawing(path)) {
        int result = 0;
        if (ctx->CurrentDib) {
            result = PrintCurrentImage();
            FreeDib(ctx->CurrentDib);
            ctx->CurrentDib = nullptr;
        } else if (ctx->DocumentPath[0]) {
            result = PrintTextFile(ctx->DocumentPath);
            std::remove(ctx->DocumentPath);
        }
        ReleaseDrawing();
        return result;
    }
    win::HDC dc = CreatePrinterDC();
    if (!dc) {
        ReleaseDrawing();
        return 1;
    }
    const int result = PrintCopies(dc, path, [dc](const win::RECT&) { DrawDrawing(dc, DrawTarget::Printer); });
    win::DeleteDC(dc);
    ReleaseDrawing();
    return result;
}

win::HMETAFILE PluginMetafile(const char* path) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return nullptr;
    PluginLibrary library(FindPluginPath(ctx->FileType));
    using GetWmf = win::HMETAFILE (*)(const char*);
    // A plug-in without this function gives null, which PrintPluginMetafile reports as 1. A handle
    // that does come back is the caller's to delete.
    auto function = reinterpret_cast<GetWmf>(library.Function("GetWMF"));
    return function ? function(path) : nullptr;
}

int PrintPluginMetafile(win::HWND, const char* path) {
    win::HMETAFILE metafile = PluginMetafile(path);
    if (!metafile)
        return 1;
    win::HDC dc = CreatePrinterDC();
    if (!dc) {
        win::DeleteMetaFile(metafile);
        return 1;
    }
    // The plug-in's metafile does not pass through the shared drawing, so this mapping is set
    // here: pixel units, starting at the page area's corner. Saving and restoring the DC keeps one
    // copy's changes from the next.
    const int result = PrintCopies(dc, path, [dc, metafile](const win::RECT& r) {
        const int saved = win::SaveDC(dc);
        win::SetMapMode(dc, win::MM_TEXT);
        win::SetViewportOrgEx(dc, r.left, r.top, nullptr);
        win::SetViewportExtEx(dc, r.right - r.left, r.bottom - r.top, nullptr);
        win::PlayMetaFile(dc, metafile);
        win::RestoreDC(dc, saved);
    });
    win::DeleteDC(dc);
    win::DeleteMetaFile(metafile);
    return result;
}

} // namespace lumen
