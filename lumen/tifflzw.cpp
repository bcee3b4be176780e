// TIFF LZW: the string table is a set of binary trees of children (byte,
// first child, lower and higher sibling), entries 0-255 the single bytes.
#include "lumen/tifflzw.h"

#include <cstring>

#include "lumen/lumen32.h"
#include "platform/base/memory.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

constexpr int kClear = 256;
constexpr int kEnd = 257;
constexpr int kFirstFree = 258;
constexpr int kLastEntry = 4093;
constexpr int kTableEntries = 4096;
constexpr int kMaxSearch = 10000;

// An entry's index is its code. Links are indices with 0 for none, which works because entry 0 is
// a single byte and never a child.
struct Entry {
    std::uint16_t byte;
    std::uint16_t child;
    std::uint16_t lower;
    std::uint16_t higher;
};
static_assert(sizeof(Entry) == 8);

// An upper bound of the coded size of `n` bytes: every byte its own code, in
// the widths a table passes through, with a clear code per table.
std::size_t Estimate(std::size_t n) {
    // The packer's counter goes from 258 to 512 in 254 codes of 9 bits, then takes 512 codes of 10
    // and 1024 of 11.
    static const std::size_t kCycle[4][2] = {{254, 9}, {512, 10}, {1024, 11}, {2048, 12}};
    std::size_t bits = 0;
    while (n > 0) {
        for (const auto& step : kCycle) {
            const std::size_t take = n < step[0] ? n : step[0];
            bits += take * step[1];
            n -= take;
            if (n == 0)
                break;
        }
        bits += 2 * 12; // the byte after a full table and its clear code
    }
    // For 10 bytes: 10 * 9 + 24 + 40 = 154 bits, giving 19 bytes.
    return (bits + 9 + 12 + 19) / 8;
}

void Release(HGLOBAL& block) {
    if (block)
        GlobalFree(block);
    block = nullptr;
}

} // namespace

int LzwEncoderInit(std::size_t rowBytes) {
    ViewerContext* ctx = State().context;
    if (rowBytes == 0)
        return kLzwNoSize;
    if (!ctx)
        return kLzwLockFailed;
    const std::size_t bytes = Estimate(rowBytes);
    if (bytes > 0xFFFF || bytes >= 32768)
        return kLzwTooLarge;
    // Frees the blocks of an earlier row length before their handles are overwritten.
    LzwEncoderFree();
    ctx->LzwOutput = GlobalAlloc(GMEM_MOVEABLE, bytes);
    ctx->LzwCodes = GlobalAlloc(GMEM_MOVEABLE, 2 * bytes * sizeof(std::uint16_t));
    if (!ctx->LzwOutput || !ctx->LzwCodes) {
        LzwEncoderFree();
        return kLzwAllocFailed;
    }
    ctx->LzwOutputSize = static_cast<std::uint16_t>(bytes);
    return 0;
}

int LzwEncodeRow(std::size_t count, const std::uint8_t* row, std::size_t* outBytes) {
    ViewerContext* ctx = State().context;
    *outBytes = 0;
    if (!ctx || !ctx->LzwOutput || !ctx->LzwCodes)
        return kLzwLockFailed;
    if (Estimate(count) > ctx->LzwOutputSize)
        return kLzwTooLarge;
    Release(ctx->LzwTable);
    ctx->LzwTable = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, kTableEntries * sizeof(Entry));
    if (!ctx->LzwTable)
        return kLzwAllocFailed;
    auto* table = static_cast<Entry*>(GlobalLock(ctx->LzwTable));
    auto* codes = static_cast<std::uint16_t*>(GlobalLock(ctx->LzwCodes));
    auto* out = static_cast<std::uint8_t*>(GlobalLock(ctx->LzwOutput));
    const std::size_t codeRoom = GlobalSize(ctx->LzwCodes) / sizeof(std::uint16_t);
    int result = 0;
    std::size_t n = 0;
    auto put = [&](int code) {
        if (n < codeRoom)
            codes[n++] = static_cast<std::uint16_t>(code);
        else
            result = kLzwTooLarge;
    };
    auto freshTable = [&] {
        for (int i = 0; i < 256; ++i)
            table[i] = Entry{static_cast<std::uint16_t>(i), 0, 0, 0};
        std::memset(table + 256, 0, (kTableEntries - 256) * sizeof(Entry));
    };
    freshTable();
    put(kClear);
    int next = kFirstFree;
    int current = -1;
    // The row 7 7 7 7 gives 256, 7, 258, 7, 257: the second byte adds entry 258 for the pair, the
    // third finds it, the fourth sends it, and the last 7 follows after the loop.
    for (std::size_t i = 0; i < count && result == 0; ++i) {
        const std::uint8_t byte = row[i];
        if (current < 0) {
            current = byte;
            continue;
        }
        // Find the byte among the current string's children.
        std::uint16_t* link = &table[current].child;
        int steps = 0;
        // `link` is the field that led here, so when the search ends on 0 it is the place where
        // the new entry is hooked in.
        while (*link != 0 && table[*link].byte != byte) {
            if (++steps > kMaxSearch) {
                result = kLzwTooLarge;
                break;
            }
            link = byte < table[*link].byte ? &table[*link].lower : &table[*link].higher;
        }
        if (result != 0)
            break;
        if (*link != 0) {
            current = *link;
            continue;
        }
        const int added = next++;
        table[added] = Entry{byte, 0, 0, 0};
        *link = static_cast<std::uint16_t>(added);
        put(current);
        current = byte;
        // The table is full: the pending byte goes out alone and a clear code restarts everything.
        // With `current` at -1 nothing is left over if the row ends here.
        if (added == kLastEntry) {
            put(byte);
            put(kClear);
            freshTable();
            next = kFirstFree;
            current = -1;
        }
    }
    if (current >= 0)
        put(current);
    put(kEnd);

    // Pack the codes most significant bit first.
    std::size_t at = 0;
    const std::size_t room = ctx->LzwOutputSize;
    std::uint32_t acc = 0;
    int held = 0;
    int width = 9;
    int counter = kFirstFree;
    for (std::size_t k = 0; k < n && result == 0; ++k) {
        const int code = codes[k];
        acc = (acc << width) | static_cast<std::uint32_t>(code);
        held += width;
        while (held >= 8) {
            if (at >= room) {
                result = kLzwTooLarge;
                break;
            }
            out[at++] = static_cast<std::uint8_t>(acc >> (held - 8));
            held -= 8;
        }
        // Keeps the unsent bits, at most 7, so a 12-bit code needs no more than 19 bits of `acc`.
        acc &= (1u << held) - 1;
        if (code == kClear) {
            width = 9;
            counter = kFirstFree;
            continue;
        }
        // Counts the codes since the last clear. After 254 it reaches 512 and the next code takes
        // 10 bits; a reader has to switch at the same code.
        ++counter;
        if (counter == 512 || counter == 1024 || counter == 2048)
            ++width;
        if (width > 12)
            result = kLzwTooLarge;
    }
    // Left-over bits go to the top of a last byte: five 9-bit codes are 45 bits, five bytes and 5
    // bits shifted up by 3.
    if (result == 0 && held > 0) {
        if (at < room)
            out[at++] = static_cast<std::uint8_t>(acc << (8 - held));
        else
            result = kLzwTooLarge;
    }
    GlobalUnlock(ctx->LzwOutput);
    GlobalUnlock(ctx->LzwCodes);
    GlobalUnlock(ctx->LzwTable);
    if (result == 0)
        *outBytes = at;
    return result;
}

// Can be called repeatedly, since Release leaves null handles behind.
void LzwEncoderFree() {
    if (ViewerContext* ctx = State().context) {
        Release(ctx->LzwTable);
        Release(ctx->LzwCodes);
        Release(ctx->LzwOutput);
        ctx->LzwOutputSize = 0;
    }
}

} // namespace lumen
