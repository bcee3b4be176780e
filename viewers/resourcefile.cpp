/*
 * Reads the resource tree of a PE image straight from its mapped bytes. Open checks the headers,
 * picks the section that holds the resource directory and stores its file range and RVA-to-offset
 * shift in the root. A subdirectory is a copy of its parent with another position and other
 * counts, and entries point into the same view. At turns an RVA into a file offset inside that
 * section or refuses it, and a root RVA of 0 stands for no resources.
 */
#include "viewers/resourcefile.h"

#include <algorithm>
#include <cstring>

namespace {

std::uint16_t W(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t D(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

} // namespace

std::size_t CopyResourceName(const std::uint8_t* counted, std::size_t available, char* buffer, std::size_t length) {
    if (!buffer || length == 0)
        return 0;
    std::size_t n = 0;
    if (counted && available >= 2) {
        const std::size_t units = W(counted);
        // Three limits end the copy: the string's own count, room for the closing zero, and the
        // bytes available. A count of 5 with a buffer of 4 gives three characters; a count running
        // past the section gives a shortened name.
        for (std::size_t i = 0; i < units && n + 1 < length && 2 + 2 * i + 2 <= available; ++i)
            buffer[n++] = static_cast<char>(counted[2 + 2 * i]);
    }
    buffer[n] = '\0';
    return n;
}

// Adds the section's shift to the RVA: with a virtual address of 0x3000 and raw data at 0x1200,
// m_delta is -0x1E00 and RVA 0x3010 becomes offset 0x1210. On failure *offset is left as it was.
bool ResourceDirectory::At(std::uint64_t rva, std::uint64_t n, std::uint64_t* offset) const {
    const std::int64_t at = static_cast<std::int64_t>(rva) + m_delta;
    if (at < 0 || static_cast<std::uint64_t>(at) < m_sectionStart)
        return false;
    const std::uint64_t u = static_cast<std::uint64_t>(at);
    // Comparing n with the room left, instead of u + n with the end, keeps a huge n from wrapping
    // round.
    if (u > m_sectionEnd || n > m_sectionEnd - u)
        return false;
    *offset = u;
    return true;
}

// Entries follow the 16-byte directory header at 8 bytes each, so index 2 lies at byte 32. An
// entry whose data cannot be reached is still returned, with null Data and Size 0, so a walk goes
// on past it. It points back to this directory, which must still exist when Name is called.
std::unique_ptr<ResourceEntry> ResourceDirectory::EntryAt(unsigned index) const {
    std::uint64_t at = 0;
    if (!m_root || index >= m_count || !At(std::uint64_t(m_directory) + 16 + 8ull * index, 8, &at))
        return nullptr;
    const std::uint8_t* e = m_file->Data() + at;
    auto entry = std::make_unique<ResourceEntry>();
    entry->m_dir = this;
    entry->m_index = index;
    entry->m_nameWord = D(e);
    // The entry's language directory; the data of its first entry.
    const std::uint32_t offset = D(e + 4);
    std::uint64_t lang = 0, first = 0, data = 0, bytes = 0;
    // A set high bit marks an offset to a further directory, a clear one a data entry; both count
    // from the root directory, not from this one.
    if ((offset & 0x80000000u) && At(std::uint64_t(m_root) + (offset & 0x7FFFFFFFu), 16, &lang)) {
        const std::uint8_t* l = m_file->Data() + lang;
        if (W(l + 12) + W(l + 14) > 0 && At(std::uint64_t(m_root) + (offset & 0x7FFFFFFFu) + 16, 8, &first)) {
            const std::uint32_t target = D(m_file->Data() + first + 4);
            if (!(target & 0x80000000u) && At(std::uint64_t(m_root) + target, 16, &data)) {
                const std::uint8_t* d = m_file->Data() + data;
                if (At(D(d), D(d + 4), &bytes)) {
                    entry->m_data = m_file->Data() + bytes;
                    entry->m_size = D(d + 4);
                }
            }
        }
    }
    return entry;
}

std::unique_ptr<ResourceEntry> ResourceDirectory::NextEntry(const ResourceEntry* previous) const {
    return EntryAt(previous ? previous->m_index + 1 : 0);
}

std::unique_ptr<ResourceEntry> ResourceDirectory::FindById(std::uint16_t id) const {
    for (unsigned i = m_named; i < m_count; ++i) {
        std::unique_ptr<ResourceEntry> e = EntryAt(i);
        if (e && !e->IsNamed() && e->Id() == id)
            return e;
    }
    return nullptr;
}

std::unique_ptr<ResourceEntry> ResourceDirectory::FindByName(const std::string& name) const {
    for (unsigned i = 0; i < m_named; ++i) {
        std::unique_ptr<ResourceEntry> e = EntryAt(i);
        if (e && e->IsNamed() && e->Name() == name)
            return e;
    }
    return nullptr;
}

std::unique_ptr<ResourceDirectory> ResourceDirectory::SubdirectoryById(std::uint16_t id) const {
    if (!m_root)
        return nullptr;
    for (unsigned i = m_named; i < m_count; ++i) {
        std::uint64_t at = 0;
        if (!At(std::uint64_t(m_directory) + 16 + 8ull * i, 8, &at))
            return nullptr;
        const std::uint8_t* e = m_file->Data() + at;
        if ((D(e) & 0x80000000u) || W(e) != id || !(D(e + 4) & 0x80000000u))
            continue;
        // The copy keeps the file, section range, shift and root; only the position and the counts
        // change.
        auto dir = std::make_unique<ResourceDirectory>(*this);
        dir->m_directory = m_root + (D(e + 4) & 0x7FFFFFFFu);
        std::uint64_t d = 0;
        if (!dir->At(dir->m_directory, 16, &d))
            return nullptr;
        dir->m_named = W(m_file->Data() + d + 12);
        dir->m_count = dir->m_named + W(m_file->Data() + d + 14);
        return dir;
    }
    return nullptr;
}

std::string ResourceEntry::Name() const {
    if (!IsNamed() || !m_dir)
        return std::string();
    std::uint64_t at = 0;
    const std::uint64_t rva = std::uint64_t(m_dir->m_root) + (m_nameWord & 0x7FFFFFFFu);
    if (!m_dir->At(rva, 2, &at))
        return std::string();
    char buffer[256];
    CopyResourceName(m_dir->m_file->Data() + at, static_cast<std::size_t>(m_dir->m_sectionEnd - at), buffer,
                     sizeof buffer);
    return buffer;
}

void ResourceFile::Open(const std::string& path) {
    Close();
    if (!m_file.Open(path))
        return;
    const win::FileMapping& f = m_file;
    std::uint16_t mz = 0, reloc = 0;
    std::uint32_t nt = 0;
    // A relocation table offset under 64 means a plain DOS header, whose bytes at 60 do not lead
    // to PE headers.
    if (!f.U16(0, &mz) || mz != 0x5A4D || !f.U16(24, &reloc) || reloc < 64 || !f.U32(60, &nt))
        return;
    const std::uint8_t* h = f.At(nt, 24);
    if (!h || D(h) != 0x00004550u)
        return;
    const std::uint16_t sections = W(h + 6), optionalSize = W(h + 20);
    std::uint16_t magic = 0;
    f.U16(std::uint64_t(nt) + 24, &magic);
    // Data directory 2: at 136 of the headers in a 32-bit image, 152 in a 64-bit one.
    const std::uint64_t directoryAt = std::uint64_t(nt) + (magic == 0x20B ? 152 : 136);
    std::uint32_t rva = 0;
    if (directoryAt + 4 > std::uint64_t(nt) + 24 + optionalSize || !f.U32(directoryAt, &rva) || rva == 0)
        return;
    for (unsigned i = 0; i < sections; ++i) {
        const std::uint8_t* s = f.At(std::uint64_t(nt) + 24 + optionalSize + 40ull * i, 40);
        if (!s)
            return;
        const std::uint32_t va = D(s + 12), vsize = D(s + 8), rawSize = D(s + 16), raw = D(s + 20);
        if (va <= rva && rva < std::uint64_t(va) + vsize) {
            ResourceDirectory& root = m_root;
            // The root points at this object's own member, so an opened ResourceFile must stay at
            // its address.
            root.m_file = &m_file;
            root.m_sectionStart = raw;
            // Clipped to the file's size, so a truncated image cannot lead reads past the view.
            root.m_sectionEnd = std::min<std::uint64_t>(std::uint64_t(raw) + rawSize, f.Size());
            if (root.m_sectionStart > root.m_sectionEnd)
                return;
            root.m_delta = static_cast<std::int64_t>(raw) - static_cast<std::int64_t>(va);
            root.m_root = rva;
            root.m_directory = rva;
            std::uint64_t d = 0;
            if (!root.At(rva, 16, &d)) {
                // HasResources and the lookups judge by m_root, so it goes back to 0 when the
                // directory header does not fit.
                root.m_root = 0;
                return;
            }
            root.m_named = W(f.Data() + d + 12);
            root.m_count = root.m_named + W(f.Data() + d + 14);
            return;
        }
    }
}

void ResourceFile::Close() {
    m_root = ResourceDirectory();
    m_file.Close();
}
