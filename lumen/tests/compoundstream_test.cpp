// Compound-file streams against gsf's reading of the same fixtures, the
// piece-table reassembly of Word 6 and Word 97 documents, and the reader
// over damaged and cyclic files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lumen/compoundstream.h"
#include "platform/base/compoundfile.h"
#include "platform/base/memory.h"
#include "tests/support/mutation.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

std::string Fixture(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/documents/" + name;
}

Bytes ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string TempFile(const std::string& name, const Bytes& bytes) {
    std::string path = ::testing::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// The stream as gsf reads it.
Bytes GsfCat(const std::string& file, const std::string& stream) {
    Bytes out;
    FILE* pipe = ::popen(("gsf cat '" + file + "' '" + stream + "' 2>/dev/null").c_str(), "r");
    if (!pipe)
        return out;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
        out.insert(out.end(), buffer, buffer + n);
    ::pclose(pipe);
    return out;
}

std::wstring Wide(const std::string& s) {
    return std::wstring(s.begin(), s.end());
}

// Copies a block handed out locked once and frees it.
Bytes Take(win::HGLOBAL block, std::size_t size) {
    Bytes out;
    if (!block)
        return out;
    const auto* p = static_cast<const std::uint8_t*>(win::GlobalLock(block));
    out.assign(p, p + size);
    win::GlobalUnlock(block);
    win::GlobalUnlock(block);
    win::GlobalFree(block);
    return out;
}

win::HGLOBAL Block(const Bytes& bytes) {
    win::HGLOBAL block = win::GlobalAlloc(win::GHND, bytes.size());
    std::memcpy(win::GlobalLock(block), bytes.data(), bytes.size());
    win::GlobalUnlock(block);
    return block;
}

TEST(CompoundStream, StreamsAreTheBytesGsfReads) {
    struct Case {
        const char* file;
        int kind;
        const char* stream; // as gsf names it; null: no stream of the kind
    };
    const Case cases[] = {
        {"workbook-book.cfb", lumen::kStreamWorkbook, "Book"},
        {"workbook-nested.cfb", lumen::kStreamWorkbook, "Sheets/Workbook"},
        {"workbook-nested.cfb", lumen::kStreamWordDocument, nullptr},
        {"word97-plain.doc", lumen::kStreamWordDocument, "WordDocument"},
        {"word97-plain.doc", lumen::kStreamTable1, "1Table"},
        {"word97-plain.doc", lumen::kStreamTable0, nullptr},
        {"works-only.wps", lumen::kStreamWorks, "MN0"},
        {"works-only.wps", lumen::kStreamWordPerfect, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " kind " + std::to_string(c.kind));
        const std::string path = Fixture(c.file);
        lumen::CompoundStreamSize = 12345;
        win::HGLOBAL block = lumen::ReadCompoundStream(Wide(path).c_str(), c.kind);
        if (!c.stream) {
            EXPECT_EQ(block, nullptr);
            EXPECT_EQ(lumen::CompoundStreamSize, 12345u);
            continue;
        }
        ASSERT_NE(block, nullptr);
        EXPECT_EQ(win::GlobalLockCount(block), 1u);
        const Bytes expected = GsfCat(path, c.stream);
        ASSERT_FALSE(expected.empty());
        EXPECT_EQ(lumen::CompoundStreamSize, expected.size());
        EXPECT_EQ(Take(block, lumen::CompoundStreamSize), expected);
    }
    // A file that is no compound file at all.
    EXPECT_EQ(lumen::ReadCompoundStream(Wide(Fixture("word97-fast.txt")).c_str(), 0), nullptr);
}

TEST(CompoundStream, Word97TextIsRebuiltInPieceOrder) {
    const Bytes expected = ReadBytes(Fixture("word97-fast.txt"));
    ASSERT_FALSE(expected.empty());
    // The 1Table stream, and (flag 0x0200 without a 1Table) the WordDocument
    // stream itself, hold the piece table.
    for (const char* file : {"word97-fast.doc", "word97-notable.doc"}) {
        SCOPED_TRACE(file);
        int reassembled = 0;
        win::HGLOBAL text = lumen::ReadWordDocument(Fixture(file).c_str(), &reassembled);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(reassembled, 1);
        // The wide piece's U+03A9 is dropped, U+00E9 kept as its byte.
        EXPECT_EQ(Take(text, lumen::CompoundStreamSize), expected);
    }
    // Not fast-saved but with 16-bit text (as Writer saves it): its text
    // region cannot be read byte by byte, so the pieces are joined too.
    int wide = 0;
    const Bytes writer = Take(lumen::ReadWordDocument(Fixture("notes-writer.doc").c_str(), &wide),
                              lumen::CompoundStreamSize);
    EXPECT_EQ(wide, 1);
    EXPECT_EQ(std::string(writer.begin(), writer.begin() + std::min<std::size_t>(writer.size(), 14)),
              "Harbour notes\r");
    // Not fast-saved, 8-bit text: the stream comes back as it is.
    int reassembled = 1;
    win::HGLOBAL plain = lumen::ReadWordDocument(Fixture("word97-plain.doc").c_str(), &reassembled);
    EXPECT_EQ(reassembled, 0);
    EXPECT_EQ(Take(plain, lumen::CompoundStreamSize), GsfCat(Fixture("word97-plain.doc"), "WordDocument"));
    EXPECT_EQ(lumen::ReadWordDocument(Fixture("workbook-book.cfb").c_str(), &reassembled), nullptr);
}

// A Word 6 file in memory: identifier DC A5 at 0, flags at 0x0A, the
// piece-table area's offset and length at 0x160 and 0x164. The area holds a
// property group (type 1, 16-bit length) and the piece table (type 2,
// 32-bit length, n + 1 positions, n descriptors of flags, file offset and
// modifier). The text lies at 0x300 as "world" then "Hello ", and the
// pieces put "Hello " first.
struct Word6 {
    Bytes data = Bytes(0x400, 0);
    std::vector<std::uint32_t> positions = {0, 6, 11};
    std::vector<std::uint32_t> offsets = {0x305, 0x300};
    std::uint16_t flags = 0x0004;
    std::uint32_t declaredLength = 0; // 0: the true length
    std::uint8_t tableType = 2;
    std::uint32_t areaOffset = 0x200;

    void Put16(std::size_t at, std::uint32_t v) {
        data[at] = static_cast<std::uint8_t>(v);
        data[at + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    void Put32(std::size_t at, std::uint32_t v) {
        Put16(at, v & 0xFFFF);
        Put16(at + 2, v >> 16);
    }
    Bytes Build() {
        Put16(0, 0xA5DC);
        Put16(0x0A, flags);
        std::memcpy(&data[0x300], "worldHello ", 11);
        std::size_t at = 0x200;
        data[at] = 1; // property group of 2 bytes
        Put16(at + 1, 2);
        at += 5;
        data[at] = tableType;
        const std::uint32_t length = static_cast<std::uint32_t>(4 * positions.size() + 8 * offsets.size());
        Put32(at + 1, declaredLength ? declaredLength : length);
        at += 5;
        for (std::uint32_t p : positions) {
            Put32(at, p);
            at += 4;
        }
        for (std::uint32_t o : offsets) {
            Put32(at + 2, o);
            at += 8;
        }
        Put32(0x160, areaOffset);
        Put32(0x164, static_cast<std::uint32_t>(at - 0x200));
        return data;
    }
};

std::string Reassemble(const Bytes& data) {
    win::HGLOBAL main = Block(data);
    lumen::CompoundStreamSize = static_cast<std::uint32_t>(data.size());
    win::HGLOBAL text = lumen::ReassembleWordPieces(main, nullptr, 0, nullptr, 0);
    win::GlobalFree(main);
    if (!text)
        return "<null>";
    Bytes b = Take(text, lumen::CompoundStreamSize);
    return std::string(b.begin(), b.end());
}

TEST(CompoundStream, Word6PieceTables) {
    EXPECT_EQ(Reassemble(Word6{}.Build()), "Hello world");
    struct Case {
        const char* what;
        void (*spoil)(Word6&);
    };
    const Case refused[] = {
        {"not fast-saved", [](Word6& w) { w.flags = 0; }},
        {"piece beyond the data", [](Word6& w) { w.offsets[1] = 0x3FE; }},
        {"offset past the data", [](Word6& w) { w.offsets[0] = 0xFFFFFFF0; }},
        {"positions descend", [](Word6& w) { w.positions = {0, 6, 3}; }},
        {"length below 4", [](Word6& w) { w.declaredLength = 3; }},
        {"length past the area", [](Word6& w) { w.declaredLength = 0x7FFFFFFF; }},
        {"unknown entry type", [](Word6& w) { w.tableType = 7; }},
        {"area beyond the data", [](Word6& w) { w.areaOffset = 0x500; }},
        {"piece text many times the data", [](Word6& w) {
             w.positions = {0, 0x3F0, 0x7E0, 0xBD0, 0xFC0, 0x13B0};
             w.offsets = {0, 0, 0, 0, 0};
         }},
    };
    for (const Case& c : refused) {
        Word6 w;
        c.spoil(w);
        EXPECT_EQ(Reassemble(w.Build()), "<null>") << c.what;
    }
    Bytes other = Word6{}.Build();
    other[0] = 0x11;
    EXPECT_EQ(Reassemble(other), "<null>");
}

// Offset of the directory entry named `name` (ASCII) in a version 3 file.
std::size_t EntryOffset(const Bytes& file, const std::string& name) {
    const std::uint32_t dir = file[0x30] | file[0x31] << 8 | file[0x32] << 16 | file[0x33] << 24;
    for (std::size_t at = (dir + 1) * 512; at + 128 <= file.size() && at < (dir + 2) * 512; at += 128) {
        std::string n;
        for (std::size_t i = 0; i < 64 && file[at + i]; i += 2)
            n.push_back(static_cast<char>(file[at + i]));
        if (n == name)
            return at;
    }
    return 0;
}

void Put32(Bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(CompoundStream, CyclesAndOversizedStreamsEnd) {
    const Bytes good = ReadBytes(Fixture("workbook-nested.cfb"));
    const std::size_t sheets = EntryOffset(good, "Sheets");
    const std::size_t workbook = EntryOffset(good, "Workbook");
    const std::size_t root = EntryOffset(good, "Root Entry");
    ASSERT_TRUE(sheets && workbook && root);
    const auto id = [&](std::size_t at) { return static_cast<std::uint32_t>((at - root) / 128); };
    struct Case {
        const char* what;
        std::size_t at;   // field to overwrite
        std::uint32_t value;
    };
    const Case cases[] = {
        // The storage's child is the storage itself: searched once.
        {"storage contains itself", sheets + 76, id(sheets)},
        // The stream's left sibling points back at the storage's child.
        {"sibling cycle", workbook + 68, id(workbook)},
        // The root is a child of the sub-storage.
        {"root below a storage", workbook + 72, id(root)},
    };
    for (const Case& c : cases) {
        Bytes bad = good;
        Put32(bad, c.at, c.value);
        win::CompoundFile file;
        ASSERT_TRUE(file.OpenBytes(bad)) << c.what;
        file.FindStream({u"NoSuchStream"});
        win::HGLOBAL block = lumen::ReadCompoundStream(Wide(TempFile("cyclic.cfb", bad)).c_str(), 0);
        Take(block, 0);
    }
    // A stream that claims more bytes than the file holds is refused.
    Bytes big = ReadBytes(Fixture("workbook-book.cfb"));
    const std::size_t book = EntryOffset(big, "Book");
    ASSERT_NE(book, 0u);
    Put32(big, book + 120, static_cast<std::uint32_t>(big.size() + 1));
    EXPECT_EQ(lumen::ReadCompoundStream(Wide(TempFile("oversized.cfb", big)).c_str(), 0), nullptr);
    // A sector chain that loops back on itself.
    Bytes loop = ReadBytes(Fixture("workbook-book.cfb"));
    win::CompoundFile probe;
    ASSERT_TRUE(probe.OpenBytes(loop));
    const std::size_t bookId = (EntryOffset(loop, "Book") - EntryOffset(loop, "Root Entry")) / 128;
    ASSERT_LT(bookId, probe.Entries().size());
    const std::uint32_t start = probe.Entries()[bookId].start;
    const std::uint32_t fat = loop[0x4C] | loop[0x4D] << 8;
    Put32(loop, (fat + 1) * 512 + 4 * start, start);
    EXPECT_EQ(lumen::ReadCompoundStream(Wide(TempFile("loop.cfb", loop)).c_str(), 0), nullptr);
}

TEST(CompoundStream, DamagedFilesEnd) {
    // notes-writer.doc is Writer's own layout: small streams in the mini-FAT.
    for (const char* name : {"workbook-nested.cfb", "word97-fast.doc", "works-only.wps", "notes-writer.doc"}) {
        const Bytes good = ReadBytes(Fixture(name));
        ASSERT_FALSE(good.empty()) << name;
        int opened = 0;
        hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
            win::CompoundFile file;
            if (!file.OpenBytes(m.bytes))
                return;
            ++opened;
            for (const auto& names : {std::vector<std::u16string>{u"Workbook"}, {u"WordDocument"}, {u"1Table"},
                                      {u"MN0"}}) {
                Bytes out;
                if (file.ReadStream(file.FindStream(names), out)) {
                    EXPECT_LE(out.size(), m.bytes.size()) << m.what;
                }
            }
        }, 200);
        EXPECT_GT(opened, 0) << name;
    }
    // The piece-table code over damaged Word 6 and Word 97 data.
    win::CompoundFile doc;
    ASSERT_TRUE(doc.OpenBytes(ReadBytes(Fixture("word97-notable.doc"))));
    Bytes stream;
    ASSERT_TRUE(doc.ReadStream(doc.FindStream({u"WordDocument"}), stream));
    for (const Bytes& good : {Word6{}.Build(), stream}) {
        hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
            if (!m.bytes.empty())
                Reassemble(m.bytes);
        }, 300);
    }
    // Writer's 1Table damaged under its sound WordDocument stream.
    win::CompoundFile writer;
    ASSERT_TRUE(writer.OpenBytes(ReadBytes(Fixture("notes-writer-fast.doc"))));
    Bytes words, table;
    ASSERT_TRUE(writer.ReadStream(writer.FindStream({u"WordDocument"}), words));
    ASSERT_TRUE(writer.ReadStream(writer.FindStream({u"1Table"}), table));
    hrbl::testing::ForEachMutation(table, [&](const hrbl::testing::Mutation& m) {
        if (m.bytes.empty())
            return;
        win::HGLOBAL main = Block(words);
        win::HGLOBAL table1 = Block(m.bytes);
        lumen::CompoundStreamSize = static_cast<std::uint32_t>(words.size());
        win::HGLOBAL text =
            lumen::ReassembleWordPieces(main, nullptr, 0, table1, static_cast<std::uint32_t>(m.bytes.size()));
        if (text) {
            EXPECT_LE(lumen::CompoundStreamSize, 4 * words.size()) << m.what;
        }
        Take(text, lumen::CompoundStreamSize);
        win::GlobalFree(main);
        win::GlobalFree(table1);
    }, 300);
}

} // namespace
