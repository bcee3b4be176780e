/*
 * Parses a compound file held in memory, either mapped or handed over as bytes, and extracts
 * streams from it. Open and OpenBytes set the data pointer and size, then Load runs Parse, which
 * builds the FAT, the directory entries, the mini FAT and the mini stream in that order, since
 * each is reached through the ones before. FindStream walks the directory to an entry id, and
 * ReadStream turns that id into bytes by following a chain in the FAT or the mini FAT. Both depend
 * on the tables left by the last successful load.
 */
#include "platform/base/compoundfile.h"

#include <algorithm>
#include <cstring>

#include <unistd.h>

#include "platform/base/regularfile.h"

namespace win {
namespace {

constexpr std::uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
constexpr std::uint32_t kEndOfChain = 0xFFFFFFFE;
// Ids above this are markers in the tables, not sectors.
constexpr std::uint32_t kMaxRegularSector = 0xFFFFFFFA;
constexpr std::size_t kHeaderDifatEntries = 109;
constexpr std::size_t kEntrySize = 128;

std::uint16_t U16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// The top byte is widened to unsigned before its shift; as an int, a value of 0x80 or more would
// run into the sign bit.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

// A file shorter than the eight signature bytes gives a short read and so false.
bool CompoundFile::IsStorageFile(const std::string& path) {
    const int fd = OpenRegularFile(path.c_str());
    if (fd < 0) {
        return false;
    }
    std::uint8_t head[8] = {};
    const bool read = ::pread(fd, head, sizeof head, 0) == ssize_t(sizeof head);
    ::close(fd);
    return read && std::memcmp(head, kSignature, 8) == 0;
}

// On failure the entries are dropped as well, so lookups cannot answer from a previously opened
// file.
bool CompoundFile::Open(const std::string& path) {
    m_owned.clear();
    if (!m_map.Open(path)) {
        m_data = nullptr;
        m_size = 0;
        m_entries.clear();
        return false;
    }
    m_data = m_map.Data();
    m_size = m_map.Size();
    return Load();
}

// The data pointer refers into m_owned, so that vector must not be changed until the next open.
bool CompoundFile::OpenBytes(std::vector<std::uint8_t> bytes) {
    m_map.Close();
    m_owned = std::move(bytes);
    m_data = m_owned.data();
    m_size = m_owned.size();
    return Load();
}

bool CompoundFile::Load() {
    m_fat.clear();
    m_miniFat.clear();
    m_miniStream.clear();
    m_entries.clear();
    // Parse can fail after it has filled in some entries; clearing them makes FindStream and
    // ReadStream find nothing.
    if (!Parse()) {
        m_entries.clear();
        return false;
    }
    return true;
}

// Sector ids of the chain from `start`; false on a loop, an id outside the
// table or a sector outside the file.
bool CompoundFile::Chain(std::uint32_t start, const std::vector<std::uint32_t>& table,
                         std::vector<std::uint32_t>& out, std::size_t most) const {
    out.clear();
    std::vector<bool> seen(table.size(), false);
    // Reaching `most` ends the walk with success and leaves the rest of the chain unchecked. A
    // start of kEndOfChain gives an empty chain and true, so callers that need a sector test for
    // that.
    for (std::uint32_t s = start; s != kEndOfChain && out.size() < most;) {
        if (s >= table.size() || seen[s]) {
            return false;
        }
        seen[s] = true;
        out.push_back(s);
        s = table[s];
    }
    return true;
}

bool CompoundFile::Parse() {
    if (m_size < 512 || std::memcmp(m_data, kSignature, 8) != 0) {
        return false;
    }
    const std::uint8_t* h = m_data;
    const std::uint16_t major = U16(h + 0x1A);
    m_sectorShift = U16(h + 0x1E);
    // Only the two standard pairings pass: version 3 with 512-byte sectors (shift 9) and version 4
    // with 4096 (shift 12). The mini sector shift must be 6, because ReadStream uses 64 as a fixed
    // size.
    if (U16(h + 0x1C) != 0xFFFE || !((major == 3 && m_sectorShift == 9) || (major == 4 && m_sectorShift == 12)) ||
        U16(h + 0x20) != 6) {
        return false;
    }
    const std::size_t sectorSize = std::size_t{1} << m_sectorShift;
    m_miniCutoff = U32(h + 0x38);
    // Sectors that start inside the file; a short last sector is read as far
    // as it goes.
    const std::size_t sectorCount = (m_size - 1) / sectorSize;
    // The header takes the first sector's place, so with 512-byte sectors id 0 starts at 512. A
    // file of 1300 bytes has (1300 - 1) / 512 = 2 sectors, and the second holds 1300 - 1024 = 276
    // bytes.
    auto sector = [&](std::uint32_t id) -> const std::uint8_t* {
        return id < sectorCount ? m_data + (std::size_t{id} + 1) * sectorSize : nullptr;
    };
    // Valid only for ids below sectorCount; beyond that the subtraction would wrap.
    auto sectorBytes = [&](std::uint32_t id) {
        const std::size_t at = (std::size_t{id} + 1) * sectorSize;
        return std::min(sectorSize, m_size - at);
    };

    // The FAT's sectors: 109 in the header, the rest in the DIFAT chain.
    std::vector<std::uint32_t> fatSectors;
    const std::uint32_t fatCount = U32(h + 0x2C);
    // Bounds the loops below by the file's real size instead of a number read from the header.
    if (fatCount > sectorCount) {
        return false;
    }
    for (std::size_t i = 0; i < kHeaderDifatEntries && fatSectors.size() < fatCount; ++i) {
        fatSectors.push_back(U32(h + 0x4C + 4 * i));
    }
    std::vector<bool> difatSeen(sectorCount, false);
    for (std::uint32_t d = U32(h + 0x44); fatSectors.size() < fatCount;) {
        if (d >= sectorCount || difatSeen[d] || sectorBytes(d) < sectorSize) {
            return false;
        }
        difatSeen[d] = true;
        const std::uint8_t* p = sector(d);
        // The last slot of a DIFAT sector links to the next one, so a 512-byte sector lists 127
        // FAT sectors.
        const std::size_t perSector = sectorSize / 4 - 1;
        for (std::size_t i = 0; i < perSector && fatSectors.size() < fatCount; ++i) {
            fatSectors.push_back(U32(p + 4 * i));
        }
        d = U32(p + 4 * perSector);
    }
    for (std::uint32_t s : fatSectors) {
        if (s > kMaxRegularSector || !sector(s) || sectorBytes(s) < sectorSize) {
            return false;
        }
        const std::uint8_t* p = sector(s);
        for (std::size_t i = 0; i < sectorSize / 4; ++i) {
            m_fat.push_back(U32(p + 4 * i));
        }
    }
    // Entries past the file's sectors can never be followed.
    if (m_fat.size() > sectorCount) {
        m_fat.resize(sectorCount);
    }

    std::vector<std::uint32_t> chain;
    // The FAT now has no more entries than the file has sectors, so an id accepted by Chain has a
    // non-null sector(). The loops over FAT chains below rely on this and do not test the pointer.
    if (!Chain(U32(h + 0x30), m_fat, chain) || chain.empty()) {
        return false;
    }
    for (std::uint32_t s : chain) {
        const std::uint8_t* p = sector(s);
        // Only whole entries are read from a short last sector.
        for (std::size_t off = 0; off + kEntrySize <= sectorBytes(s); off += kEntrySize) {
            const std::uint8_t* e = p + off;
            Entry entry;
            // The length is in bytes and is capped at the 64-byte name field, which keeps the loop
            // off the fields after it.
            const std::uint16_t nameBytes = std::min<std::uint16_t>(U16(e + 64), 64);
            for (std::size_t i = 0; i + 1 < nameBytes; i += 2) {
                const char16_t c = static_cast<char16_t>(U16(e + i));
                if (c == 0) {
                    break;
                }
                entry.name.push_back(c);
            }
            entry.type = static_cast<EntryType>(e[66]);
            entry.left = U32(e + 68);
            entry.right = U32(e + 72);
            entry.child = U32(e + 76);
            entry.start = U32(e + 116);
            // Version 3 uses only the low 32 bits of the size; the high half is ignored.
            entry.size = major == 3 ? U32(e + 120) : (U32(e + 120) | std::uint64_t{U32(e + 124)} << 32);
            m_entries.push_back(std::move(entry));
        }
    }
    // Searches start from entry 0, so it has to be the root.
    if (m_entries.empty() || m_entries[0].type != EntryType::Root) {
        return false;
    }

    // The mini FAT and the mini stream (the root's stream) hold the small
    // streams.
    if (U32(h + 0x3C) != kEndOfChain && U32(h + 0x40) != 0) {
        if (!Chain(U32(h + 0x3C), m_fat, chain)) {
            return false;
        }
        for (std::uint32_t s : chain) {
            const std::uint8_t* p = sector(s);
            for (std::size_t i = 0; i + 4 <= sectorBytes(s); i += 4) {
                m_miniFat.push_back(U32(p + i));
            }
        }
    }
    const Entry& root = m_entries[0];
    if (root.size > 0 && root.start != kEndOfChain) {
        if (root.size > m_size || !Chain(root.start, m_fat, chain)) {
            return false;
        }
        for (std::uint32_t s : chain) {
            const std::uint8_t* p = sector(s);
            m_miniStream.insert(m_miniStream.end(), p, p + sectorBytes(s));
        }
        // Drops the padding after the root's size in the last sector.
        if (m_miniStream.size() > root.size) {
            m_miniStream.resize(root.size);
        }
    }
    return true;
}

void CompoundFile::EnumElements(std::uint32_t parent, const std::function<bool(std::uint32_t id)>& visit) const {
    if (parent >= m_entries.size()) {
        return;
    }
    // In-order walk of the sibling tree without recursion; the visited set
    // ends any cycle.
    std::vector<bool> seen(m_entries.size(), false);
    std::vector<std::uint32_t> stack;
    std::uint32_t node = m_entries[parent].child;
    while (true) {
        // Goes down the left links, stacking each node to be visited before its right subtree: a
        // node 1 with left 2 and right 3 is visited as 2, 1, 3. kNoStream lies past the entries
        // and so ends the descent.
        while (node < m_entries.size() && !seen[node]) {
            seen[node] = true;
            stack.push_back(node);
            node = m_entries[node].left;
        }
        if (stack.empty()) {
            return;
        }
        const std::uint32_t id = stack.back();
        stack.pop_back();
        // An empty entry is not reported, but its right link is still followed.
        if (m_entries[id].type != EntryType::Empty && !visit(id)) {
            return;
        }
        node = m_entries[id].right;
    }
}

std::uint32_t CompoundFile::Search(std::uint32_t storage, const std::vector<std::u16string>& names, int depth,
                                   std::vector<bool>& searched) const {
    // The shared `searched` set keeps a storage reachable by several paths from being searched
    // twice, and the depth limit bounds the recursion.
    if (depth > kMaxDepth || searched[storage]) {
        return kNoStream;
    }
    searched[storage] = true;
    std::uint32_t found = kNoStream;
    EnumElements(storage, [&](std::uint32_t id) {
        const Entry& e = m_entries[id];
        // Streams and substorages are taken in tree order, so a match inside an earlier storage
        // wins over a later stream beside it. Names must match exactly, including case.
        if (e.type == EntryType::Stream) {
            for (const auto& name : names) {
                if (e.name == name) {
                    found = id;
                    return false;
                }
            }
        } else if (e.type == EntryType::Storage) {
            found = Search(id, names, depth + 1, searched);
            return found == kNoStream;
        }
        return true;
    });
    return found;
}

std::uint32_t CompoundFile::FindStream(const std::vector<std::u16string>& names) const {
    if (m_entries.empty()) {
        return kNoStream;
    }
    std::vector<bool> searched(m_entries.size(), false);
    return Search(0, names, 0, searched);
}

bool CompoundFile::ReadStream(std::uint32_t id, std::vector<std::uint8_t>& out, std::size_t most) const {
    out.clear();
    if (id >= m_entries.size() || m_entries[id].type != EntryType::Stream) {
        return false;
    }
    const Entry& e = m_entries[id];
    // Also bounds the reserve below, whatever size the entry claims.
    if (e.size > m_size) {
        return false;
    }
    // Whether the stream is mini or not goes by its whole size.
    const bool mini = e.size < m_miniCutoff;
    const std::size_t size = std::min(static_cast<std::size_t>(e.size), most);
    // An empty stream, or a `most` of 0, succeeds without its start sector being looked at.
    if (size == 0) {
        return true;
    }
    std::vector<std::uint32_t> chain;
    const std::size_t sectorSize = std::size_t{1} << m_sectorShift;
    // The sectors that hold the bytes wanted; the chain past them is not walked.
    const std::size_t sectors = (size + (mini ? 63 : sectorSize - 1)) / (mini ? 64 : sectorSize);
    out.reserve(size);
    if (mini) {
        // The sector count is rounded up: 100 bytes of a mini stream need (100 + 63) / 64 = 2 mini
        // sectors.
        if (!Chain(e.start, m_miniFat, chain, sectors)) {
            return false;
        }
        for (std::uint32_t s : chain) {
            const std::size_t at = std::size_t{s} * 64;
            // A mini sector past the end of the mini stream stops the copy, and the length check
            // at the end then fails the read.
            if (at >= m_miniStream.size() || out.size() >= size) {
                break;
            }
            const std::size_t n = std::min<std::size_t>(64, m_miniStream.size() - at);
            out.insert(out.end(), m_miniStream.begin() + static_cast<std::ptrdiff_t>(at),
                       m_miniStream.begin() + static_cast<std::ptrdiff_t>(at + n));
        }
    } else {
        if (!Chain(e.start, m_fat, chain, sectors)) {
            return false;
        }
        for (std::uint32_t s : chain) {
            if (out.size() >= size) {
                break;
            }
            const std::size_t at = (std::size_t{s} + 1) * sectorSize;
            if (at >= m_size) {
                return false;
            }
            const std::size_t n = std::min(sectorSize, m_size - at);
            out.insert(out.end(), m_data + at, m_data + at + n);
        }
    }
    // Reached with too few bytes when the chain ended early or its data ran past the file; no
    // partial result is handed out.
    if (out.size() < size) {
        out.clear();
        return false;
    }
    // Whole sectors were copied, so the tail of the last one is cut off.
    out.resize(size);
    return true;
}

} // namespace win
