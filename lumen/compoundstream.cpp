/*
 * Copies a stream of a compound file into a global memory block and, for Word documents, tries to
 * put the text back into reading order. ReadWordDocument loads the document and both table
 * streams, then ReassembleWordPieces follows the piece table and builds a block that replaces the
 * document. CompoundStreamSize ties the two together: it must hold the document's size before the
 * rebuild and holds the text's size after it. Blocks are passed around with one lock on them,
 * which Release undoes.
 */
#include "lumen/compoundstream.h"

#include <QFile>
#include <QString>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "platform/base/compoundfile.h"
#include "platform/base/memory.h"

namespace lumen {

// A failed ReadCompoundStream leaves the previous value here, so it means something only after a
// non-null result.
std::uint32_t CompoundStreamSize = 0;

namespace {

// A corrupt table may name one stretch of text many times over; the text
// never needs to be longer than this many times its data.
constexpr std::uint64_t kOutputCapFactor = 4;
constexpr std::size_t kGrowStep = 1024;
constexpr std::size_t kMaxWidePath = 1024;

std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t U32(const std::uint8_t* p) {
    // The top byte is made unsigned before its shift, as a value of 0x80 or more would reach the
    // sign bit of an int.
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

// blockSize must be at least the number of bytes. GHND fills the block with zeros, so the tail
// past them reads as zero.
win::HGLOBAL LockedCopy(const std::vector<std::uint8_t>& bytes, std::size_t blockSize) {
    win::HGLOBAL block = win::GlobalAlloc(win::GHND, blockSize);
    if (!block) {
        return nullptr;
    }
    auto* p = static_cast<std::uint8_t*>(win::GlobalLock(block));
    if (!bytes.empty()) {
        std::memcpy(p, bytes.data(), bytes.size());
    }
    return block;
}

void Release(win::HGLOBAL block) {
    if (block) {
        win::GlobalUnlock(block);
        win::GlobalFree(block);
    }
}

} // namespace

namespace {

// The position in the table is the kind, so the order must follow the kStream constants. The index
// is not checked here; ReadCompoundStream tests the range before it calls.
const std::vector<std::u16string>& StreamNames(int kind) {
    static const std::vector<std::u16string> kNames[] = {
        {u"Book", u"Workbook"}, {u"WordDocument"}, {u"MN0"}, {u"PerfectOffice_MAIN"}, {u"0Table"}, {u"1Table"},
    };
    return kNames[kind];
}

// The first kDocumentStreamMax bytes of the stream of `kind` in a block; its
// size in *size.
win::HGLOBAL StreamBlock(const win::CompoundFile& storage, int kind, std::uint32_t* size) {
    const std::uint32_t id = storage.FindStream(StreamNames(kind));
    std::vector<std::uint8_t> bytes;
    if (id == win::CompoundFile::kNoStream || !storage.ReadStream(id, bytes, kDocumentStreamMax) || bytes.empty()) {
        return nullptr;
    }
    win::HGLOBAL block = LockedCopy(bytes, bytes.size());
    if (block) {
        *size = static_cast<std::uint32_t>(bytes.size());
    }
    return block;
}

} // namespace

win::HGLOBAL ReadCompoundStream(const wchar_t* path, int kind) {
    if (!path || kind < 0 || kind > kStreamTable1) {
        return nullptr;
    }
    const std::string file = QFile::encodeName(QString::fromWCharArray(path)).toStdString();
    win::CompoundFile storage;
    if (!storage.Open(file)) {
        return nullptr;
    }
    return StreamBlock(storage, kind, &CompoundStreamSize);
}

win::HGLOBAL ReadWordDocument(const char* path, int* reassembled) {
    if (reassembled) {
        *reassembled = 0;
    }
    if (!path) {
        return nullptr;
    }
    // The name's own bytes; a name longer than the wide buffer is cut there
    // as it always was.
    std::string file = path;
    std::wstring wide = QString::fromLocal8Bit(path).toStdWString();
    if (wide.size() > kMaxWidePath) {
        wide.resize(kMaxWidePath);
        file = QFile::encodeName(QString::fromStdWString(wide)).toStdString();
    }
    // One open serves the document and both tables.
    win::CompoundFile storage;
    if (!storage.Open(file)) {
        return nullptr;
    }
    std::uint32_t documentSize = 0, table0Size = 0, table1Size = 0;
    win::HGLOBAL document = StreamBlock(storage, kStreamWordDocument, &documentSize);
    win::HGLOBAL table0 = StreamBlock(storage, kStreamTable0, &table0Size);
    win::HGLOBAL table1 = StreamBlock(storage, kStreamTable1, &table1Size);
    // ReassembleWordPieces takes the document's length from this variable, so it has to be set
    // before the call.
    CompoundStreamSize = documentSize;
    if (document) {
        if (win::HGLOBAL text = ReassembleWordPieces(document, table0, table0Size, table1, table1Size)) {
            Release(document);
            document = text;
            if (reassembled) {
                *reassembled = 1;
            }
        } else {
            CompoundStreamSize = documentSize;
        }
    }
    Release(table0);
    Release(table1);
    return document;
}

// Null tells the caller to keep the document as it is: the format is unknown, no rebuild is
// needed, or a table failed a check. The input blocks are not freed here.
win::HGLOBAL ReassembleWordPieces(win::HGLOBAL main, win::HGLOBAL table0, std::uint32_t table0Size,
                                  win::HGLOBAL table1, std::uint32_t table1Size) {
    if (!main) {
        return nullptr;
    }
    const std::size_t mainSize = std::min<std::size_t>(CompoundStreamSize, win::GlobalSize(main));
    const auto* data = static_cast<const std::uint8_t*>(win::GlobalLock(main));
    // The pointer stays valid after this unlock because LockedCopy left its own lock on the block,
    // so callers must pass blocks that are still locked.
    win::GlobalUnlock(main);
    // Shorter than the smallest header whose piece-table fields are read.
    if (!data || mainSize < 0x124) {
        return nullptr;
    }
    const std::uint16_t ident = U16(data);
    const std::uint16_t flags = U16(data + 0x0A);
    const std::uint8_t* table = data;
    std::size_t tableSize = mainSize;
    std::uint32_t areaOffset = 0;
    std::uint32_t areaLength = 0;
    bool word2 = false;
    bool word97 = false;
    auto tableOf = [](win::HGLOBAL block, std::uint32_t size, const std::uint8_t*& at, std::size_t& bytes) {
        at = static_cast<const std::uint8_t*>(win::GlobalLock(block));
        win::GlobalUnlock(block);
        bytes = std::min<std::size_t>(size, win::GlobalSize(block));
    };
    switch (ident) {
    case 0xA5DB:
        word2 = true;
        areaOffset = U32(data + 0x11E);
        areaLength = U16(data + 0x122);
        break;
    case 0xA5DC:
        // The last field read is 4 bytes at 0x164, hence 0x168; the next case needs 0x1A6 + 4 =
        // 0x1AA in the same way.
        if (mainSize < 0x168) {
            return nullptr;
        }
        areaOffset = U32(data + 0x160);
        areaLength = U32(data + 0x164);
        break;
    case 0xA5EC:
        if (mainSize < 0x1AA) {
            return nullptr;
        }
        word97 = true;
        areaOffset = U32(data + 0x1A2);
        areaLength = U32(data + 0x1A6);
        // Bit 0x0200 tells which table stream belongs to the document: set for 1Table, clear for
        // 0Table.
        if ((flags & 0x0200) && table1) {
            tableOf(table1, table1Size, table, tableSize);
        } else if (!(flags & 0x0200) && table0) {
            tableOf(table0, table0Size, table, tableSize);
        }
        break;
    default:
        return nullptr;
    }
    // Word 97 keeps a piece table in every file: one that is not fast-saved
    // but holds 16-bit pieces is rebuilt too, as its text region cannot be
    // read byte by byte.
    const bool complex = (flags & 0x0004) != 0;
    // The offset is tested first so that the subtraction cannot wrap. A 32-bit sum of the two
    // fields could: 0x10 + 0xFFFFFFF8 gives 8 and would pass.
    if ((!complex && !word97) || !table || areaLength == 0 || areaOffset >= tableSize ||
        areaLength > tableSize - areaOffset) {
        return nullptr;
    }

    // Property groups come first; the piece table ends the walk.
    const std::uint8_t* area = table + areaOffset;
    std::size_t at = 0;
    std::size_t pieceCount = 0;
    const std::uint8_t* positions = nullptr;
    while (true) {
        if (at >= areaLength) {
            return nullptr;
        }
        if (area[at] == 1) {
            if (areaLength - at < 3) {
                return nullptr;
            }
            // A group is a mark byte, a 2-byte length and that many bytes: from 0 with length 10
            // the walk goes on at 13. The loop head catches a step past the end.
            at += 3 + U16(area + at + 1);
        } else if (area[at] == 2) {
            const std::size_t lengthBytes = word2 ? 2 : 4;
            if (areaLength - at < 1 + lengthBytes) {
                return nullptr;
            }
            const std::uint32_t length = word2 ? U16(area + at + 1) : U32(area + at + 1);
            at += 1 + lengthBytes;
            if (length < 4 || length > areaLength - at) {
                return nullptr;
            }
            // n pieces take n + 1 positions of 4 bytes and n descriptors of 8, so the length is
            // 12n + 4: 40 gives 3 pieces, whose descriptors start 16 bytes in.
            pieceCount = (length - 4) / 12;
            positions = area + at;
            break;
        } else {
            return nullptr;
        }
    }
    if (pieceCount == 0) {
        return nullptr;
    }
    const std::uint8_t* descriptors = positions + 4 * (pieceCount + 1);
    if (!complex) {
        bool anyWide = false;
        for (std::size_t i = 0; i < pieceCount && !anyWide; ++i) {
            anyWide = !(U32(descriptors + 8 * i + 2) & 0x40000000);
        }
        if (!anyWide) {
            return nullptr;
        }
    }

    const std::uint64_t cap = kOutputCapFactor * mainSize;
    std::vector<std::uint8_t> text;
    std::size_t blockSize = mainSize;
    for (std::size_t i = 0; i < pieceCount; ++i) {
        const std::uint32_t from = U32(positions + 4 * i);
        const std::uint32_t to = U32(positions + 4 * (i + 1));
        if (to < from) {
            return nullptr;
        }
        const std::uint32_t count = to - from;
        std::uint32_t offset = U32(descriptors + 8 * i + 2);
        bool wide = false;
        if (word97) {
            if (offset & 0x40000000) {
                // The set bit marks 8-bit text whose offset is stored doubled: 0x40001000 means
                // byte 0x800. With the bit clear the offset is used as it is and each character
                // takes 2 bytes.
                offset = (offset & ~0x40000000u) / 2;
            } else {
                wide = true;
            }
        }
        // Worked out in 64 bits, as doubling a large 32-bit count would wrap and get past the
        // check.
        const std::uint64_t bytes = std::uint64_t{count} * (wide ? 2 : 1);
        if (offset > mainSize || bytes > mainSize - offset || text.size() + count > cap) {
            return nullptr;
        }
        // The block starts at the document's size and grows in steps: 5000 bytes of document and
        // 6500 characters give 7048.
        while (text.size() + count > blockSize) {
            blockSize += kGrowStep;
        }
        if (wide) {
            for (std::uint32_t c = 0; c < count; ++c) {
                const std::uint16_t unit = U16(data + offset + 2 * c);
                // The output has one byte per character, so units from 256 up are left out: 0x0041
                // becomes 0x41, 0x2019 is dropped. The text can end shorter than the positions
                // promise.
                if (unit < 256) {
                    text.push_back(static_cast<std::uint8_t>(unit));
                }
            }
        } else {
            text.insert(text.end(), data + offset, data + offset + count);
        }
    }
    win::HGLOBAL out = LockedCopy(text, std::max<std::size_t>(blockSize, 1));
    if (out) {
        // The length of the text, not of the block, and written only on success, so a refusal
        // leaves the document's size in place.
        CompoundStreamSize = static_cast<std::uint32_t>(text.size());
    }
    return out;
}

} // namespace lumen
