// Variable-length LZW of GIF: codes least significant bit first, 3 to 12
// bits, a clear code and an end code after the roots.
#include "lumen/giflzw.h"

#include <array>

namespace lumen {
namespace {

// The number of codes that 12 bits can express.
constexpr int kMaxCodes = 4096;

struct Pass {
    int first;
    int step;
};
// The four interlace passes. A height of 10 gives the rows 0, 8, 4, 2, 6, 1, 3, 5, 7, 9.
constexpr Pass kPasses[4] = {{0, 8}, {4, 8}, {2, 4}, {1, 2}};

// Bits from sub-blocks: a sub-block is fetched when the current one is used up.
class CodeReader {
public:
    explicit CodeReader(std::FILE* file) : m_file(file) {}
    // -1 when the data ends (a zero length, a missing or short sub-block).
    int Read(int size) {
        // Left-over bits are kept between calls, so a code may straddle two bytes or two
        // sub-blocks. At most 11 are left over when a byte is added, which fits the 32-bit
        // accumulator.
        while (m_bits < size) {
            if (m_at == m_length && !Fetch())
                return -1;
            m_accumulator |= std::uint32_t(m_block[m_at++]) << m_bits;
            m_bits += 8;
        }
        // With 3-bit codes the byte 0x8C yields 4, then 1, and leaves two bits for the next code.
        const int code = static_cast<int>(m_accumulator & ((1u << size) - 1));
        m_accumulator >>= size;
        m_bits -= size;
        return code;
    }

private:
    bool Fetch() {
        const int length = std::fgetc(m_file);
        // Covers both the zero length that closes the chain and the end of the file.
        if (length <= 0)
            return false;
        if (std::fread(m_block.data(), 1, static_cast<std::size_t>(length), m_file) != static_cast<std::size_t>(length))
            return false;
        m_length = length;
        m_at = 0;
        return true;
    }
    std::FILE* m_file;
    std::array<std::uint8_t, 256> m_block{};
    int m_length = 0;
    int m_at = 0;
    std::uint32_t m_accumulator = 0;
    int m_bits = 0;
};

} // namespace

bool GifRowOrder::Start() {
    pass = 0;
    row = 0;
    if (height <= 0)
        return false;
    return true;
}

// After false in interlaced order, pass lies beyond the table, so Start has to run before Next is
// called again.
bool GifRowOrder::Next() {
    if (!interlaced)
        return ++row < height;
    row += kPasses[pass].step;
    // A loop, since short images have passes without rows: with a height of 2, row 0 is followed
    // by 8, 4 and 2, all too large, and then by 1.
    while (row >= height) {
        if (++pass == 4)
            return false;
        row = kPasses[pass].first;
    }
    return true;
}

bool DecodeGifImage(std::FILE* file, int minCodeSize, int width, int height, bool interlaced,
                    const std::function<void(int, int, std::uint8_t)>& put, const std::function<void()>& rowStarted) {
    if (minCodeSize < 2 || minCodeSize > 9 || width <= 0 || height <= 0)
        return false;
    // Each entry above the roots is a shorter string's code in prefix plus one more pixel in
    // suffix.
    std::vector<std::uint16_t> prefix(kMaxCodes);
    std::vector<std::uint8_t> suffix(kMaxCodes), stack(kMaxCodes);
    const int clear = 1 << minCodeSize, end = clear + 1;
    for (int i = 0; i < clear; ++i)
        suffix[i] = static_cast<std::uint8_t>(i);
    // The clear and end codes take the two numbers after the roots. A minimum size of 2 gives
    // clear 4, end 5, first free code 6, and 3-bit codes up to the limit of 8.
    int size = minCodeSize + 1, limit = 1 << size, next = clear + 2;

    GifRowOrder order{height, interlaced};
    order.Start();
    if (rowStarted)
        rowStarted();
    int x = 0;
    bool done = false;
    auto output = [&](std::uint8_t index) {
        // Set after the last row. Surplus pixels are dropped, and decoding ends without waiting
        // for an end code.
        if (done)
            return;
        put(x, order.row, index);
        if (++x == width) {
            x = 0;
            if (!order.Next()) {
                done = true;
                return;
            }
            if (rowStarted)
                rowStarted();
        }
    };
    // A code's string, first pixel last on the stack; its first pixel.
    auto emit = [&](int code) {
        int depth = 0;
        // A prefix is a smaller code than its entry, so the walk ends at a root. It meets the
        // pixels last to first, and the stack turns them round.
        while (code >= clear && depth < kMaxCodes - 1) {
            stack[depth++] = suffix[code];
            code = prefix[code];
        }
        stack[depth++] = static_cast<std::uint8_t>(code);
        const std::uint8_t first = static_cast<std::uint8_t>(code);
        while (depth > 0 && !done)
            output(stack[--depth]);
        return first;
    };

    CodeReader reader(file);
    int previous = -1;
    while (!done) {
        int code = reader.Read(size);
        if (code < 0)
            return false;
        if (code == end)
            return true;
        // Data that does not open with a clear code is accepted too. The first code of a run adds
        // no entry, because there is no previous string to extend.
        if (code == clear || previous < 0) {
            if (code == clear) {
                size = minCodeSize + 1;
                limit = 1 << size;
                next = clear + 2;
                // Repeated clear codes count as one.
                do {
                    code = reader.Read(size);
                } while (code == clear);
                if (code < 0 || code == end)
                    return false;
            }
            if (code >= next)
                code = 0;
            emit(code);
            previous = code;
            continue;
        }
        std::uint8_t first;
        if (code < next) {
            first = emit(code);
        } else if (code == next && next < kMaxCodes) {
            // The string of the previous code and its own first pixel.
            const std::uint8_t head = emit(previous);
            output(head);
            first = head;
        } else {
            return false;
        }
        // A full table takes codes without new entries until the next clear code.
        if (next < kMaxCodes) {
            prefix[next] = static_cast<std::uint16_t>(previous);
            suffix[next] = first;
            ++next;
            // Widens as soon as the next free code needs another bit: once entry 7 is stored,
            // codes are read with 4 bits. The width stays at 12 when the table is full.
            if (next == limit && size < 12) {
                ++size;
                limit <<= 1;
            }
        }
        previous = code;
    }
    return true;
}

namespace {

// Codes packed least significant bit first into 254-byte sub-blocks.
class CodeWriter {
public:
    explicit CodeWriter(std::vector<std::uint8_t>& out) : m_out(out) {}
    void Put(int code, int size) {
        m_accumulator |= std::uint32_t(code) << m_bits;
        m_bits += size;
        // At most 7 bits wait between calls, so a 12-bit code always fits the accumulator.
        while (m_bits >= 8) {
            m_block.push_back(static_cast<std::uint8_t>(m_accumulator));
            m_accumulator >>= 8;
            m_bits -= 8;
            if (m_block.size() == 254)
                Flush();
        }
    }
    // Pads the last byte with zero bits, then closes the chain with a zero length. To be called
    // once, after the last code.
    void Finish() {
        if (m_bits > 0)
            m_block.push_back(static_cast<std::uint8_t>(m_accumulator));
        m_bits = 0;
        Flush();
        m_out.push_back(0);
    }

private:
    void Flush() {
        // An empty sub-block would be written as a zero length and end the chain early.
        if (m_block.empty())
            return;
        m_out.push_back(static_cast<std::uint8_t>(m_block.size()));
        m_out.insert(m_out.end(), m_block.begin(), m_block.end());
        m_block.clear();
    }
    std::vector<std::uint8_t>& m_out;
    std::vector<std::uint8_t> m_block;
    std::uint32_t m_accumulator = 0;
    int m_bits = 0;
};

// Larger than the number of codes, so free slots remain until the next clear code.
constexpr int kHashSize = 5003;

struct HashEntry {
    std::uint16_t prefix;
    // Zero can mark a free slot because stored codes start at clear + 2.
    std::uint16_t code; // 0: empty
    std::uint8_t suffix;
};

} // namespace

std::vector<std::uint8_t> EncodeGifImage(int minCodeSize, const std::vector<std::uint8_t>& indices) {
    std::vector<std::uint8_t> out;
    CodeWriter writer(out);
    const int clear = 1 << minCodeSize, end = clear + 1;
    int size = minCodeSize + 1, limit = 1 << size, next = clear + 2;
    std::vector<HashEntry> table(kHashSize);
    writer.Put(clear, size);
    if (indices.empty()) {
        writer.Put(end, size);
        writer.Finish();
        return out;
    }
    // Keeps each index among the roots, so that none can be mistaken for the clear or end code.
    const int mask = clear - 1;
    int current = indices[0] & mask;
    for (std::size_t i = 1; i < indices.size(); ++i) {
        const int c = indices[i] & mask;
        int h = ((c << 5) ^ current) % kHashSize;
        int step = 1;
        bool found = false;
        // Probes at growing distances until the pair or a free slot turns up. When the pair is
        // new, h stays on the free slot, which is where it is stored below.
        while (table[h].code != 0) {
            if (table[h].prefix == current && table[h].suffix == c) {
                current = table[h].code;
                found = true;
                break;
            }
            h += step;
            step += 2;
            while (h >= kHashSize)
                h -= kHashSize;
        }
        // The string grows by this pixel and nothing is written yet.
        if (found)
            continue;
        writer.Put(current, size);
        const bool stored = next < kMaxCodes;
        if (stored)
            table[h] = HashEntry{static_cast<std::uint16_t>(current), static_cast<std::uint16_t>(next), static_cast<std::uint8_t>(c)};
        // Tested before next is advanced, because the decoder is one entry behind: it stores entry
        // 7 when the encoder has just assigned 8, and both change to 4 bits there.
        if (next == limit && size < 12) {
            ++size;
            limit <<= 1;
        } else if (next == limit) {
            // All 12-bit codes are used up. The clear code goes out at the old width, and both
            // sides then start over with the roots; the pixel in hand begins the next string.
            writer.Put(clear, 12);
            std::fill(table.begin(), table.end(), HashEntry{});
            size = minCodeSize + 1;
            limit = 1 << size;
            next = clear + 2;
            current = c;
            continue;
        }
        if (stored)
            ++next;
        current = c;
    }
    writer.Put(current, size);
    writer.Put(end, size);
    writer.Finish();
    return out;
}

} // namespace lumen
