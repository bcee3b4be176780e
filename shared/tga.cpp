// Targa pixels are read unit by unit (a pixel, or one byte of a packed row)
// through a run-length state that carries over from row to row.
#include "shared/tga.h"

#include <algorithm>
#include <cstring>

#include "platform/base/memory.h"
#include "platform/gdi/dib.h"

using namespace win;

namespace hrbl {
namespace {

// Uses the low 5 bits only, so callers may pass a whole 16-bit pixel shifted by 0, 5 or 10. 31
// becomes 255, and 16 becomes 4080 / 31 = 131.
std::uint8_t Widen(unsigned v) {
    return static_cast<std::uint8_t>((v & 31) * 255 / 31);
}

} // namespace

// One request may span several refills of the buffer. On false, part of out may already be
// written. The file's position runs ahead of the bytes handed out, so header and colour table must
// be read with fread before the first call.
bool CTga::Take(std::FILE* file, std::uint8_t* out, std::size_t n) {
    while (n > 0) {
        if (m_at == m_have) {
            m_have = std::fread(m_buffer.data(), 1, m_buffer.size(), file);
            m_at = 0;
            if (m_have == 0)
                return false;
        }
        const std::size_t part = std::min(n, m_have - m_at);
        std::memcpy(out, m_buffer.data() + m_at, part);
        m_at += part;
        out += part;
        n -= part;
    }
    return true;
}

// What a call leaves of a packet stays in m_nRepeatLeft or m_nRawLeft for the next one; a new
// header is read only when both are 0. With 6 units wanted and a header of 0x89, the next pixel
// counts 10 times: 6 now, 4 at the start of the next row.
bool CTga::NextUnits(std::FILE* file, int n, int count, std::uint8_t* out) {
    const std::size_t size = static_cast<std::size_t>(n);
    if (!m_bRle)
        return Take(file, out, size * std::size_t(count));
    while (count > 0) {
        if (m_nRepeatLeft > 0) {
            const int run = std::min(m_nRepeatLeft, count);
            for (int i = 0; i < run; ++i, out += size)
                std::memcpy(out, m_last, size);
            m_nRepeatLeft -= run;
            count -= run;
            continue;
        }
        if (m_nRawLeft > 0) {
            const int run = std::min(m_nRawLeft, count);
            if (!Take(file, out, size * std::size_t(run)))
                return false;
            out += size * std::size_t(run);
            m_nRawLeft -= run;
            count -= run;
            continue;
        }
        // A packet: its low 7 bits are the count; with the top bit set, the
        // next pixel is used count + 1 times, else count + 1 pixels follow.
        std::uint8_t header;
        if (!Take(file, &header, 1))
            return false;
        if (header & 0x80) {
            // Kept in a member because the run may outlast this call. It holds 4 bytes, enough for
            // the 32-bit pixels that are the largest Read lets through.
            if (!Take(file, m_last, size))
                return false;
            m_nRepeatLeft = (header & 0x7F) + 1;
        } else {
            m_nRawLeft = (header & 0x7F) + 1;
        }
    }
    return true;
}

// The status is dropped here: a stopped read, a bad file and a lack of memory all give a null
// handle.
HGLOBAL CTga::Read(const char* path, const std::atomic<int>* keepGoing) {
    RasterReadOptions options;
    options.keepGoing = keepGoing;
    return Read(path, options).dib;
}

RasterReadResult CTga::Read(const char* path, const RasterReadOptions& options) {
    RasterReadResult result;
    // Clears what an earlier read with the same object left, or a half-used run would spill into
    // this picture.
    m_bRle = false;
    m_nRawLeft = m_nRepeatLeft = 0;
    m_buffer.assign(64 * 1024, 0);
    m_at = m_have = 0;
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return result;
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{file};
    std::uint8_t h[18];
    if (std::fread(h, 1, 18, file) != 18)
        return result;
    const int mapType = h[1], type = h[2], firstEntry = h[3] | h[4] << 8, mapLength = h[5] | h[6] << 8;
    const int entryBits = h[7], width = h[12] | h[13] << 8, height = h[14] | h[15] << 8;
    // 15-bit pixels fill two bytes in the file, so they are read as 16-bit ones.
    const int depth = h[16] == 15 ? 16 : h[16], descriptor = h[17];
    const int dibBits = depth <= 8 ? depth : 24;
    const bool packed = depth == 1 || depth == 4;
    const int unitBytes = packed ? 1 : depth / 8;
    // The run-length types are the plain ones plus 8, so 9, 10 and 11 follow the rules of 1, 2 and
    // 3.
    const int base = type > 8 ? type - 8 : type;
    bool fits = (mapType == 0 || mapType == 1) && (packed || (depth % 8 == 0 && unitBytes >= 1 && unitBytes <= 4)) &&
                descriptor < 64 && (type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11);
    if (base == 1)
        fits = fits && mapType == 1 && (depth == 1 || depth == 4 || depth == 8);
    else if (base == 3)
        fits = fits && depth == 8;
    else
        fits = fits && (depth == 16 || depth == 24 || depth == 32);
    // Multiplied in 64 bits, since two sides of 65535 would overflow an int.
    if (!fits || width == 0 || height == 0 || std::int64_t(width) * height > gdi::kMaxDibPixels)
        return result;
    // h[0] is the length of the identification text between the header and the colour table.
    if (std::fseek(file, h[0], SEEK_CUR) != 0)
        return result;
    result.width = width;
    result.height = height;
    result.bits = dibBits;
    result.compressed = type > 8;
    // A table as long as the depth holds: 256 entries behind a 4-bit header
    // would put the pixels where no reader of the DIB looks for them.
    const int colours = dibBits <= 8 ? 1 << dibBits : 0;
    const std::size_t stride = gdi::DibStride(width, dibBits);
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + std::size_t(colours) * 4 + stride * height);
    auto* p = static_cast<std::uint8_t*>(dib ? GlobalLock(dib) : nullptr);
    if (!p) {
        if (dib)
            GlobalFree(dib);
        result.status = RasterReadStatus::NoMemory;
        return result;
    }
    // Failures from here on must leave through this, or the locked block would leak.
    auto fail = [&](RasterReadStatus status) {
        GlobalUnlock(dib);
        GlobalFree(dib);
        result.status = status;
        return result;
    };
    if (options.begin)
        options.begin(height);
    BITMAPINFOHEADER header{40, width, height, 1, static_cast<WORD>(dibBits), BI_RGB,
                            static_cast<DWORD>(stride * height), 0, 0, 0, 0};
    std::memcpy(p, &header, 40);
    auto* table = reinterpret_cast<RGBQUAD*>(p + 40);
    if (mapType == 1) {
        if (mapLength == 0 || (entryBits != 16 && entryBits != 24 && entryBits != 15))
            return fail(RasterReadStatus::ReadError);
        if (firstEntry != 0 || mapLength > 256 || (dibBits == 1 && mapLength > 2))
            return fail(RasterReadStatus::Refused);
        const int entryBytes = entryBits == 24 ? 3 : 2;
        for (int i = 0; i < mapLength; ++i) {
            std::uint8_t e[3];
            if (std::fread(e, 1, static_cast<std::size_t>(entryBytes), file) != static_cast<std::size_t>(entryBytes))
                return fail(RasterReadStatus::ReadError);
            // Entries without a place in the DIB's table are still read, since the pixels start
            // only after the last one.
            if (dibBits > 8 || i >= colours)
                continue;
            if (entryBytes == 3) {
                table[i] = RGBQUAD{e[0], e[1], e[2], 0};
            } else {
                // Blue is in the low five bits, red in the top ones: 0x7C00 gives blue 0, green 0
                // and red 255.
                const unsigned v = e[0] | e[1] << 8;
                table[i] = RGBQUAD{Widen(v), Widen(v >> 5), Widen(v >> 10), 0};
            }
        }
    }
    // Comes after the file's own table, so a grey picture gets the grey ramp even if it carries a
    // table.
    if (base == 3)
        for (int i = 0; i < 256; ++i)
            table[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};

    std::uint8_t* bits = p + 40 + std::size_t(colours) * 4;
    m_bRle = type > 8;
    // Packed rows end on a whole byte: 9 pixels of 1 bit take 2 units, 5 pixels of 4 bits take 3.
    const int unitsPerRow = depth == 1 ? (width + 7) / 8 : depth == 4 ? (width + 1) / 2 : width;
    const bool topFirst = descriptor & 0x20;
    std::vector<std::uint8_t> units(std::size_t(unitsPerRow) * unitBytes);
    for (int y = 0; y < height; ++y) {
        if (!KeepGoing(options))
            return fail(RasterReadStatus::Stopped);
        if (options.step)
            options.step();
        // The DIB's first row is the bottom one, so a file stored from the top fills it backwards:
        // of 100 rows, file row 0 goes to row 99.
        std::uint8_t* row = bits + std::size_t(topFirst ? height - 1 - y : y) * stride;
        if (!NextUnits(file, unitBytes, unitsPerRow, units.data()))
            return fail(RasterReadStatus::ReadError);
        const std::uint8_t* unit = units.data();
        switch (depth) {
        case 1:
        case 4:
        case 8: std::memcpy(row, unit, std::size_t(unitsPerRow)); break;
        case 16:
            for (int u = 0; u < unitsPerRow; ++u, unit += 2) {
                const unsigned v = unit[0] | unit[1] << 8;
                row[3 * u] = Widen(v);
                row[3 * u + 1] = Widen(v >> 5);
                row[3 * u + 2] = Widen(v >> 10);
            }
            break;
        case 24: std::memcpy(row, unit, std::size_t(unitsPerRow) * 3); break;
        default:
            // The fourth byte of a 32-bit pixel is left out, as the DIB has room for three.
            for (int u = 0; u < unitsPerRow; ++u, unit += 4) {
                row[3 * u] = unit[0];
                row[3 * u + 1] = unit[1];
                row[3 * u + 2] = unit[2];
            }
            break;
        }
    }
    GlobalUnlock(dib);
    result.dib = dib;
    result.status = RasterReadStatus::Read;
    return result;
}

} // namespace hrbl
