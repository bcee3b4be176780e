// FLI/FLC frames are read record by record; each record's chunks are parsed
// from a buffer of the record, so no chunk reads or writes past its record,
// its own size or the picture.
#include "lumen/flifile.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "lumen/quantize.h"
#include "platform/base/memory.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/objects.h"
#include "platform/ui/windowdc.h"
#include "shared/mediainfo.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

constexpr std::uint16_t kFliMagic = 0xAF11;
constexpr std::uint16_t kFlcMagic = 0xAF12;
constexpr std::uint16_t kFrameMagic = 0xF1FA;
constexpr std::uint16_t kPrefixMagic = 0xF100;

struct FliHeader {
    int frames = 0, width = 0, height = 0;
};

bool ParseHeader(const std::uint8_t* h, FliHeader* out) {
    const int magic = h[4] | h[5] << 8;
    if (magic != kFliMagic && magic != kFlcMagic)
        return false;
    out->frames = h[6] | h[7] << 8;
    out->width = h[8] | h[9] << 8;
    out->height = h[10] | h[11] << 8;
    return true;
}

// Bytes of a chunk, read with a bound: a read past the end gives 0 and
// marks the cursor spent, so every loop over a damaged chunk ends.
class Cursor {
public:
    Cursor(const std::uint8_t* p, std::size_t n) : m_p(p), m_end(p + n) {}
    bool ok() const { return !m_spent; }
    bool more() const { return !m_spent && m_p < m_end; }
    int u8() {
        if (m_p >= m_end) {
            m_spent = true;
            return 0;
        }
        return *m_p++;
    }
    int s8() { return static_cast<std::int8_t>(u8()); }
    int u16() {
        const int lo = u8();
        return lo | u8() << 8;
    }

private:
    const std::uint8_t* m_p;
    const std::uint8_t* m_end;
    bool m_spent = false;
};

// The DIB's pixels with lines counted from the top; writes outside are dropped.
class Picture {
public:
    Picture(std::uint8_t* bits, int width, int height)
        : m_bits(bits), m_width(width), m_height(height), m_stride(gdi::DibStride(width, 8)) {}
    void Put(std::int64_t x, std::int64_t y, int v) {
        if (x >= 0 && x < m_width && y >= 0 && y < m_height)
            m_bits[std::size_t(m_height - 1 - y) * m_stride + std::size_t(x)] = static_cast<std::uint8_t>(v);
    }
    void Clear() { std::memset(m_bits, 0, m_stride * std::size_t(m_height)); }
    int width() const { return m_width; }
    int height() const { return m_height; }

private:
    std::uint8_t* m_bits;
    int m_width, m_height;
    std::size_t m_stride;
};

void ApplyColours(Cursor c, bool sixBit, RGBQUAD* table) {
    const int packets = c.u16();
    int entry = 0;
    for (int p = 0; p < packets && c.more(); ++p) {
        entry += c.u8();
        int count = c.u8();
        if (count == 0) {
            for (int i = 0; i < 256 && c.more(); ++i) {
                const int r = c.u8(), g = c.u8(), b = c.u8();
                if (!c.ok())
                    break;
                table[i] = sixBit ? RGBQUAD{BYTE(b * 4), BYTE(g * 4), BYTE(r * 4), 0} : RGBQUAD{BYTE(b), BYTE(g), BYTE(r), 0};
            }
            return;
        }
        for (; count > 0 && c.more(); --count, ++entry) {
            const int r = c.u8(), g = c.u8(), b = c.u8();
            // Entries past the table's end are read over, not written.
            if (!c.ok() || entry >= 256)
                continue;
            table[entry] = sixBit ? RGBQUAD{BYTE(b * 4), BYTE(g * 4), BYTE(r * 4), 0} : RGBQUAD{BYTE(b), BYTE(g), BYTE(r), 0};
        }
    }
}

void WordDelta(Cursor c, Picture& pic) {
    int lines = c.u16();
    std::int64_t y = 0;
    while (lines > 0 && c.more()) {
        const int word = c.u16();
        if ((word & 0xC000) == 0xC000) {
            y += 0x10000 - word;
            continue;
        }
        if ((word & 0xC000) == 0x8000) {
            pic.Put(pic.width() - 1, y, word & 0xFF);
            continue;
        }
        std::int64_t x = 0;
        for (int p = 0; p < word && c.more(); ++p) {
            x += c.u8();
            const int count = c.s8();
            if (count > 0) {
                for (int i = 0; i < count && c.more(); ++i) {
                    const int pair = c.u16();
                    pic.Put(x++, y, pair & 0xFF);
                    pic.Put(x++, y, pair >> 8);
                }
            } else if (count < 0) {
                const int pair = c.u16();
                for (int i = 0; i < -count; ++i) {
                    pic.Put(x++, y, pair & 0xFF);
                    pic.Put(x++, y, pair >> 8);
                }
            }
            // Skip and count both 0: a packet without pixels.
        }
        --lines;
        ++y;
    }
}

void ByteDelta(Cursor c, Picture& pic) {
    const int first = c.u16();
    const int lines = c.u16();
    for (int line = 0; line < lines && c.more(); ++line) {
        const std::int64_t y = first + line;
        const int packets = c.u8();
        std::int64_t x = 0;
        for (int p = 0; p < packets && c.more(); ++p) {
            x += c.u8();
            const int count = c.s8();
            if (count > 0) {
                for (int i = 0; i < count && c.more(); ++i)
                    pic.Put(x++, y, c.u8());
            } else if (count < 0) {
                const int v = c.u8();
                for (int i = 0; i < -count; ++i)
                    pic.Put(x++, y, v);
            }
        }
    }
}

void ByteRun(Cursor c, Picture& pic) {
    for (int y = 0; y < pic.height() && c.more(); ++y) {
        c.u8(); // the packet count of old files, not to be trusted
        int x = 0;
        while (x < pic.width() && c.more()) {
            const int count = c.s8();
            if (count > 0) {
                const int v = c.u8();
                for (int i = 0; i < count; ++i)
                    pic.Put(x++, y, v);
            } else if (count < 0) {
                for (int i = 0; i < -count && c.more(); ++i)
                    pic.Put(x++, y, c.u8());
            }
        }
    }
}

void Copy(Cursor c, Picture& pic) {
    for (int y = 0; y < pic.height() && c.more(); ++y)
        for (int x = 0; x < pic.width() && c.more(); ++x)
            pic.Put(x, y, c.u8());
}

// The chunks of one record body, each bounded by its size and the body.
template <typename Use>
void ForEachChunk(const std::uint8_t* body, std::size_t size, int chunks, Use use) {
    std::size_t at = 0;
    for (int i = 0; i < chunks && at + 6 <= size; ++i) {
        const std::uint32_t length = body[at] | body[at + 1] << 8 | body[at + 2] << 16 | std::uint32_t(body[at + 3]) << 24;
        const int type = body[at + 4] | body[at + 5] << 8;
        if (length < 6 || length > size - at)
            return;
        if (!use(type, Cursor(body + at + 6, length - 6)))
            return;
        at += length;
    }
}

struct RecordHeader {
    std::uint32_t size = 0;
    int magic = 0;
    int chunks = 0;
};

// The next record's header; false at the end of the file or for a size
// that cannot be a record.
bool NextRecord(std::FILE* file, RecordHeader* out) {
    std::uint8_t h[16];
    if (std::fread(h, 1, 16, file) != 16)
        return false;
    out->size = h[0] | h[1] << 8 | h[2] << 16 | std::uint32_t(h[3]) << 24;
    out->magic = h[4] | h[5] << 8;
    out->chunks = h[6] | h[7] << 8;
    return out->size >= 16;
}

long FileSize(std::FILE* file) {
    const long at = std::ftell(file);
    if (std::fseek(file, 0, SEEK_END) != 0)
        return -1;
    const long size = std::ftell(file);
    std::fseek(file, at, SEEK_SET);
    return size;
}

// A record's body, never more than the file still holds; false on a short
// read or a failed allocation (`noMemory` set).
bool ReadBody(std::FILE* file, std::uint32_t size, long fileSize, std::vector<std::uint8_t>& body, bool* noMemory) {
    const long at = std::ftell(file);
    if (at < 0 || std::int64_t(size) - 16 > std::int64_t(fileSize) - at)
        return false;
    try {
        body.resize(size - 16);
    } catch (const std::bad_alloc&) {
        *noMemory = true;
        return false;
    }
    return body.empty() || std::fread(body.data(), 1, body.size(), file) == body.size();
}

void DropCurrentImage(ViewerContext& ctx) {
    if (ctx.CurrentDib) {
        GlobalFree(ctx.CurrentDib);
        ctx.CurrentDib = nullptr;
    }
    if (ctx.CurrentBitmap) {
        DeleteObject(ctx.CurrentBitmap);
        ctx.CurrentBitmap = nullptr;
    }
}

void MakeFramePalette(ViewerContext& ctx, HGLOBAL dib) {
    if (ctx.CurrentPalette)
        DeleteObject(ctx.CurrentPalette);
    // The context's work area when the program gave one, else our own.
    alignas(LOGPALETTE) std::uint8_t own[4 + 256 * sizeof(PALETTEENTRY) + 4];
    auto* work = ctx.PaletteWork ? static_cast<LOGPALETTE*>(ctx.PaletteWork) : reinterpret_cast<LOGPALETTE*>(own);
    ctx.CurrentPalette = CreateDIBPalette(dib, work, 0, 256, 0);
    if (!ctx.CurrentPalette)
        return;
    if (HDC screen = GetDC(nullptr)) {
        HPALETTE old = SelectPalette(screen, ctx.CurrentPalette, FALSE);
        RealizePalette(screen);
        SelectPalette(screen, old, FALSE);
        ReleaseDC(nullptr, screen);
    }
}

} // namespace

int ReadFliInfo(std::FILE* file, ::MediaInfo* info) {
    info->Planes = 1;
    std::uint8_t raw[128];
    FliHeader h;
    if (std::fread(raw, 1, sizeof raw, file) != sizeof raw || !ParseHeader(raw, &h))
        return 0;
    info->Width = h.width;
    info->Height = h.height;
    info->Colors = h.frames;
    std::snprintf(info->Description, sizeof info->Description, "%s", GetResString(16));
    if (ViewerContext* ctx = State().context) {
        ctx->FrameWidth = h.width;
        ctx->FrameHeight = h.height;
    }
    return 1;
}

int ReadFliFrame(const char* path, int frame) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return 0;
    DropCurrentImage(*ctx);
    if (frame <= 0)
        frame = 1;
    std::FILE* file = std::fopen(path, "rb");
    if (!file) {
        ShowErrorMessage(485);
        return 0;
    }
    std::uint8_t raw[128];
    FliHeader h;
    if (std::fread(raw, 1, sizeof raw, file) != sizeof raw || !ParseHeader(raw, &h) || h.width == 0 ||
        h.height == 0 || std::int64_t(h.width) * h.height > gdi::kMaxDibPixels || frame > h.frames) {
        std::fclose(file);
        return 0;
    }
    ctx->FrameWidth = h.width;
    ctx->FrameHeight = h.height;
    const long fileSize = FileSize(file);
    const std::size_t stride = gdi::DibStride(h.width, 8);
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + 1024 + stride * std::size_t(h.height));
    auto* p = static_cast<std::uint8_t*>(dib ? GlobalLock(dib) : nullptr);
    if (!p) {
        if (dib)
            GlobalFree(dib);
        std::fclose(file);
        ShowErrorMessage(483);
        return 0;
    }
    BITMAPINFOHEADER header{40, h.width, h.height, 1, 8, BI_RGB, static_cast<DWORD>(stride * h.height), 0, 0, 0, 0};
    std::memcpy(p, &header, 40);
    auto* table = reinterpret_cast<RGBQUAD*>(p + 40);
    Picture pic(p + 40 + 1024, h.width, h.height);
    std::vector<std::uint8_t> body;
    bool noMemory = false;

    // The colours of the first frame that has any.
    bool coloured = false;
    RecordHeader r;
    for (int k = 0; k < h.frames && !coloured && NextRecord(file, &r); ++k) {
        if (r.magic != kFrameMagic && r.magic != kPrefixMagic)
            break;
        if (r.magic == kPrefixMagic) {
            if (std::fseek(file, long(r.size - 16), SEEK_CUR) != 0)
                break;
            continue;
        }
        if (!ReadBody(file, r.size, fileSize, body, &noMemory))
            break;
        ForEachChunk(body.data(), body.size(), r.chunks, [&](int type, Cursor c) {
            if (type != 4 && type != 11)
                return true;
            ApplyColours(c, type == 11, table);
            coloured = true;
            return false;
        });
    }
    if (coloured) {
        GlobalUnlock(dib);
        MakeFramePalette(*ctx, dib);
        p = static_cast<std::uint8_t*>(GlobalLock(dib));
        pic = Picture(p + 40 + 1024, h.width, h.height);
    }

    // The pictures of every frame up to the chosen one.
    bool done = std::fseek(file, 128, SEEK_SET) == 0;
    noMemory = false;
    for (int k = 1; done && k <= frame; ++k) {
        if (!NextRecord(file, &r) || (r.magic != kFrameMagic && r.magic != kPrefixMagic)) {
            done = false;
            break;
        }
        if (r.magic == kPrefixMagic) {
            done = std::fseek(file, long(r.size - 16), SEEK_CUR) == 0;
            continue;
        }
        if (!ReadBody(file, r.size, fileSize, body, &noMemory)) {
            done = false;
            break;
        }
        ForEachChunk(body.data(), body.size(), r.chunks, [&](int type, Cursor c) {
            switch (type) {
            case 7: WordDelta(c, pic); break;
            case 12: ByteDelta(c, pic); break;
            case 13: pic.Clear(); break;
            case 15: ByteRun(c, pic); break;
            case 16: Copy(c, pic); break;
            default: break; // colours, stamps and the rest
            }
            return true;
        });
    }
    std::fclose(file);
    GlobalUnlock(dib);
    if (!done) {
        GlobalFree(dib);
        if (noMemory)
            ShowErrorMessage(483);
        return 0;
    }
    ctx->CurrentDib = dib;
    return 1;
}

} // namespace lumen
