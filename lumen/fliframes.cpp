/*
 * Decodes the chunks of one animation record into a colour table or an 8-bit picture. ForEachChunk
 * cuts the record's body into chunks and hands each to a callback as a Cursor limited to that
 * chunk. ReadColours stops at the first colour chunk, while ApplyFrame runs the picture chunks in
 * file order and sends their pixels through Picture. Delta chunks touch only part of the picture,
 * so the caller must keep the pixels between calls and apply the records in order.
 */
#include "lumen/fliframes.h"

#include <cstring>

#include "platform/gdi/dib.h"

using namespace win;

namespace lumen::fli {
namespace {

// Bytes of a chunk, read with a bound: a read past the end gives 0 and
// marks the cursor spent, so every loop over a damaged chunk ends.
class Cursor {
public:
    Cursor(const std::uint8_t* p, std::size_t n) : m_p(p), m_end(p + n) {}
    // Tells whether a read has failed, while more() tells whether another byte is there. After the
    // last byte has been read, ok() is still true and more() is false.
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
        // The low byte is read in a statement of its own, because C++ does not fix the order in
        // which the two sides of `|` are evaluated.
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
        // The skip counts from the entry after the last one written. Skip 2 with count 3 sets
        // entries 2 to 4, and a following skip of 5 goes on at entry 10.
        entry += c.u8();
        int count = c.u8();
        // A count of 0 stands for all 256 entries. They are written from entry 0 whatever the skip
        // was, and the packets end there.
        if (count == 0) {
            for (int i = 0; i < 256 && c.more(); ++i) {
                // The file holds red, green, blue, but RGBQUAD starts with blue. The ok() test
                // after the reads keeps a triple cut off by the chunk's end out of the table.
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
    // Counts only lines that have packets; the skip and last-pixel words below leave it unchanged.
    int lines = c.u16();
    std::int64_t y = 0;
    while (lines > 0 && c.more()) {
        const int word = c.u16();
        if ((word & 0xC000) == 0xC000) {
            // The word is a negative 16-bit number of lines to skip: 0xFFFB moves down 0x10000 -
            // 0xFFFB = 5 lines.
            y += 0x10000 - word;
            continue;
        }
        if ((word & 0xC000) == 0x8000) {
            // Sets the last pixel of the line, which pairs cannot reach alone when the width is
            // odd. `y` stays, as the packets of the same line may follow.
            pic.Put(pic.width() - 1, y, word & 0xFF);
            continue;
        }
        std::int64_t x = 0;
        for (int p = 0; p < word && c.more(); ++p) {
            x += c.u8();
            // Counts pairs, not pixels: 3 copies six bytes from the chunk, and -3 repeats one pair
            // over six pixels.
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
            // The skip moves on from the end of the last packet. A count of 0 draws nothing but
            // keeps the skip, so skips of 255 and 45 reach x = 300.
            x += c.u8();
            const int count = c.s8();
            // The sign means the opposite of what it does in ByteRun: here positive copies bytes
            // and negative repeats one.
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
        // The line ends when its width is filled: at 320 pixels, runs of 127, 127 and 66 complete
        // it. Pixels of a run beyond the width are dropped by Put, and a count of 0 still uses up
        // a byte, so the loop ends.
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

// The bytes come without row padding, from the top line down. A chunk that is too short leaves the
// remaining pixels as they were.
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
        // The length includes the 6 bytes of chunk header, so a smaller one would wrap in `length
        // - 6`. A bad length ends the walk, since the next chunk's place is then unknown; what
        // earlier chunks did stays.
        if (length < 6 || length > size - at)
            return;
        if (!use(type, Cursor(body + at + 6, length - 6)))
            return;
        at += length;
    }
}

} // namespace

bool ParseHeader(const std::uint8_t* h, Header* out) {
    const int magic = h[4] | h[5] << 8;
    if (magic != kFliMagic && magic != kFlcMagic)
        return false;
    out->frames = h[6] | h[7] << 8;
    out->width = h[8] | h[9] << 8;
    out->height = h[10] | h[11] << 8;
    return true;
}

// Only decodes the little-endian fields; the caller has to check the size and the magic.
RecordHeader ParseRecordHeader(const std::uint8_t* h) {
    RecordHeader r;
    r.size = h[0] | h[1] << 8 | h[2] << 16 | std::uint32_t(h[3]) << 24;
    r.magic = h[4] | h[5] << 8;
    r.chunks = h[6] | h[7] << 8;
    return r;
}

bool ReadColours(const std::uint8_t* body, std::size_t size, int chunks, RGBQUAD* table) {
    bool found = false;
    ForEachChunk(body, size, chunks, [&](int type, Cursor c) {
        // Returning true passes on to the next chunk, false ends the walk.
        if (type != 4 && type != 11)
            return true;
        ApplyColours(c, type == 11, table);
        found = true;
        return false;
    });
    return found;
}

void ApplyFrame(const std::uint8_t* body, std::size_t size, int chunks, std::uint8_t* bits, int width, int height) {
    Picture pic(bits, width, height);
    ForEachChunk(body, size, chunks, [&](int type, Cursor c) {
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

} // namespace lumen::fli
