/*
 * Turns a PE file into text lines on a ListingWriter. Each of the five part functions starts by
 * calling Layout, which finds the header offsets, and then either walks header fields in the
 * mapping or goes through FindSection to a SectionView that bounds further reads by one section.
 * Resources, imports and exports take that second path. A missing section counts as success, while
 * a read out of bounds returns false. ListPeFile runs the parts in order on a fresh mapping and
 * stops at the first false, so lines already written stay in the listing.
 */
#include "lumen/pedump.h"

#include <cstdio>
#include <cstring>
#include <set>

#include "lumen/exeinfo.h"
#include "platform/base/filemapping.h"

namespace lumen {
namespace {

// File offsets are 64-bit, so adding a 16-bit size or a section index to a 32-bit header value
// cannot wrap. Layout fills the fields, and each part function works on its own copy.
struct PeLayout {
    std::uint64_t signature = 0; // file offset of "PE\0\0"
    std::uint64_t optional = 0;  // signature + 24
    std::uint16_t optionalSize = 0;
    std::uint16_t sectionCount = 0;
    std::uint16_t magic = 0;
    std::uint64_t sections = 0;  // optional + SizeOfOptionalHeader
    bool Plus() const { return magic == 0x20B; }
};

// Follows the offset stored at 0x3C to the signature. A true result vouches just for the 24 bytes
// of signature and file header, so callers still bound their own reads in the optional header and
// section table. With 0x80 at 0x3C and an optional header size of 0xE0, the optional header is at
// 0x98 and the sections start at 0x178.
bool Layout(const win::FileMapping& file, PeLayout* out) {
    std::uint32_t at = 0;
    if (!file.U32(0x3C, &at))
        return false;
    // The 24 bytes are the 4-byte signature plus the 20-byte file header. Checking them together
    // lets the section count at 6 and the optional header size at 20 be read without further
    // tests.
    const std::uint8_t* sig = file.At(at, 24);
    if (!sig || Dword(sig, 0) != kPeSignature)
        return false;
    out->signature = at;
    out->optional = std::uint64_t(at) + 24;
    out->sectionCount = Word(sig, 6);
    out->optionalSize = Word(sig, 20);
    out->sections = out->optional + out->optionalSize;
    file.U16(out->optional, &out->magic);
    return true;
}

struct Section {
    // Eight name bytes plus a terminator, because a name that fills all eight has none in the
    // file.
    char name[9];
    std::uint32_t virtualSize, virtualAddress, rawSize, rawPointer;
    std::uint32_t relocPointer, linePointer;
    std::uint16_t relocCount, lineCount;
    std::uint32_t characteristics;
};

// Section headers are 40 bytes apart. The ull factor makes the offset 64-bit. On false, s is left
// unchanged, which is why callers that print it must test the result first.
bool ReadSection(const win::FileMapping& file, const PeLayout& pe, unsigned i, Section* s) {
    const std::uint8_t* p = file.At(pe.sections + 40ull * i, 40);
    if (!p)
        return false;
    std::memcpy(s->name, p, 8);
    s->name[8] = '\0';
    s->virtualSize = Dword(p, 8);
    s->virtualAddress = Dword(p, 12);
    s->rawSize = Dword(p, 16);
    s->rawPointer = Dword(p, 20);
    s->relocPointer = Dword(p, 24);
    s->linePointer = Dword(p, 28);
    s->relocCount = Word(p, 32);
    s->lineCount = Word(p, 34);
    s->characteristics = Dword(p, 36);
    return true;
}

// FindSection: the first section of exactly that name.
bool FindSection(const win::FileMapping& file, const PeLayout& pe, const char* name, Section* out) {
    for (unsigned i = 0; i < pe.sectionCount; ++i) {
        if (!ReadSection(file, pe, i, out))
            return false;
        if (std::strncmp(out->name, name, 8) == 0)
            return true;
    }
    return false;
}

// The raw data of a section, as far as the file holds it: every offset
// inside is checked against it.
class SectionView {
public:
    // Keeps a reference to the section, not a copy, so the Section must outlive the view. The size
    // is cut to what the file holds: a raw pointer of 0x400 with raw size 0x600 in a file of 0x800
    // bytes gives 0x400 usable bytes. A pointer past the end gives an empty view, in which lookups
    // of one or more bytes fail.
    SectionView(const win::FileMapping& file, const Section& s) : m_s(s) {
        std::uint64_t size = s.rawSize;
        if (s.rawPointer > file.Size())
            size = 0;
        else if (size > file.Size() - s.rawPointer)
            size = file.Size() - s.rawPointer;
        m_base = file.At(s.rawPointer, size);
        m_size = m_base ? size : 0;
    }
    std::uint64_t Size() const { return m_size; }
    const std::uint8_t* At(std::uint64_t offset, std::uint64_t n) const {
        // Compares by subtraction after offset is known to be within the size, so a huge offset or
        // length cannot wrap round and pass.
        if (offset > m_size || n > m_size - offset)
            return nullptr;
        return m_base + offset;
    }
    bool U32(std::uint64_t offset, std::uint32_t* v) const {
        const std::uint8_t* p = At(offset, 4);
        *v = p ? Dword(p, 0) : 0;
        return p != nullptr;
    }
    bool U16(std::uint64_t offset, std::uint16_t* v) const {
        const std::uint8_t* p = At(offset, 2);
        *v = p ? Word(p, 0) : 0;
        return p != nullptr;
    }
    // An address of the image inside this section, as an offset into it.
    bool Rva(std::uint64_t rva, std::uint64_t* offset) const {
        // Must come before the subtraction, which would wrap for an address below the section. The
        // upper bound is the data present in the file and not the virtual size, so an address in
        // the zero-filled tail of a section is refused.
        if (rva < m_s.virtualAddress)
            return false;
        *offset = rva - m_s.virtualAddress;
        return *offset < m_size;
    }
    // A zero-terminated text at an address, cut where the section ends.
    bool Text(std::uint64_t rva, std::string* out) const {
        std::uint64_t at = 0;
        if (!Rva(rva, &at))
            return false;
        const char* p = reinterpret_cast<const char*>(m_base + at);
        // Rva has ensured at least one byte is left. strnlen stops at the end of the view when no
        // terminator is found, so the text is cut there and still counts as found.
        out->assign(p, strnlen(p, static_cast<std::size_t>(m_size - at)));
        return true;
    }
    const Section& Header() const { return m_s; }

private:
    const Section& m_s;
    const std::uint8_t* m_base = nullptr;
    std::uint64_t m_size = 0;
};

// A UTF-16 code unit sequence as UTF-8, cut to `limit` bytes at a character.
std::string Utf16ToUtf8(const std::uint8_t* p, std::size_t units, std::size_t limit) {
    std::string out;
    for (std::size_t i = 0; i < units; ++i) {
        std::uint32_t c = Word(p, static_cast<unsigned>(2 * i));
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < units) {
            std::uint32_t low = Word(p, static_cast<unsigned>(2 * i + 2));
            if (low >= 0xDC00 && low < 0xE000) {
                // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + (0x3D <<
                // 10) + 0x200 = 0x1F600, which is written below as F0 9F 98 80. The extra ++i
                // skips the low half.
                c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        char buf[4];
        std::size_t n = 0;
        if (c < 0x80) {
            buf[n++] = static_cast<char>(c);
        } else if (c < 0x800) {
            buf[n++] = static_cast<char>(0xC0 | c >> 6);
            buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            buf[n++] = static_cast<char>(0xE0 | c >> 12);
            buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
        } else {
            buf[n++] = static_cast<char>(0xF0 | c >> 18);
            buf[n++] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            buf[n++] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            buf[n++] = static_cast<char>(0x80 | (c & 0x3F));
        }
        // Tested for the whole character before appending, so no sequence is split: with a limit
        // of 63 and 62 bytes written, a two-byte character ends the text at 62.
        if (out.size() + n > limit)
            break;
        out.append(buf, n);
    }
    return out;
}

// One output row. Size is the number of bytes the field takes in the file, and 0 marks a heading
// or blank line that takes none. Rows must follow file order without gaps, because ListFields
// finds each field by adding up the sizes before it.
struct HeaderField {
    const char* format;
    int size;
};

// The sizes add up to 18 of the header's 20 bytes. The last two are the characteristics, which
// ListPeHeaders reads itself and spells out bit by bit.
const HeaderField kFileHeader[] = {
    {"PE Header", 0}, {"", 0}, {"Machine: %#x", 2}, {"Number of sections: %#x", 2}, {"TimeDateStamp: %#lx", 4},
    {"Symbol Table offset: %#lx", 4}, {"Symbol count: %#x", 4}, {"optional header size: %#x", 2},
};

// The optional header's fields; the PE32+ layout shares them up to the
// code base.
constexpr int kSharedOptionalFields = 10;
const HeaderField kOptionalHeader[] = {
    {"", 0}, {"Magic number: %#x", 2}, {"Linker version: %d", 1}, {"Linker revision: %d", 1},
    {"Size of code: %#lx", 4}, {"Initialized data: %#lx", 4}, {"Uninitialized data: %#lx", 4},
    {"Entry point: %#lx", 4}, {"Code based at: %#lx", 4}, {"Data based at: %#lx", 4},
    {"Image based at: %#x", 4}, {"Section alignment: %#x", 4}, {"File Alignment: %#x", 4},
    {"OS version: %d", 2}, {"OS revision: %d", 2}, {"Image version: %d", 2}, {"Image revision: %d", 2},
    {"Subsystem version: %d", 2}, {"Subsystem revision: %d", 2}, {"<reserved>", 4},
    {"Image size: %#lx", 4}, {"Size of headers: %#lx", 4}, {"Checksum: %#lx", 4},
    {"Subsystem: %#x", 2}, {"DLL characteristics: %#x", 2},
    {"Reserved stack memory: %#lx", 4}, {"Committed stack memory: %#lx", 4}, {"Reserved heap memory: %#lx", 4},
    {"Committed heap memory: %#lx", 4}, {"Loader flags: %#lx", 4}, {"Number of Rva and sizes: %#lx", 4},
};

// Lists fields from `at`; false when one lies outside [at, end) or the file.
bool ListFields(const win::FileMapping& file, const HeaderField* fields, int count, std::uint64_t at,
                std::uint64_t end, ListingWriter& out) {
    for (int i = 0; i < count; ++i) {
        const HeaderField& f = fields[i];
        if (f.size == 0) {
            out.Add(f.format);
            continue;
        }
        const std::uint8_t* p = file.At(at, static_cast<std::uint64_t>(f.size));
        // Two separate limits: the file may go on past the header, so a field has to fit both the
        // mapping and the size the header declares for itself.
        if (!p || at + static_cast<std::uint64_t>(f.size) > end)
            return false;
        const unsigned value = f.size == 1 ? p[0] : f.size == 2 ? Word(p, 0) : Dword(p, 0);
        // The row's conversion takes a long ("%#lx") or an int.
        if (!std::strchr(f.format, '%'))
            out.Add(f.format);
        else if (std::strstr(f.format, "%#l"))
            out.Addf(f.format, static_cast<unsigned long>(value));
        else
            out.Addf(f.format, value);
        at += static_cast<std::uint64_t>(f.size);
    }
    return true;
}

// Holds a text for both states, so each row yields one line whether its bit is set or not. For
// 0x2102 the first two rows give "reloctables" (0x0001 clear) and "executable file" (0x0002 set),
// and 0x2000 gives "DLL".
struct Characteristic {
    std::uint16_t bit;
    const char* clear;
    const char* set;
};
const Characteristic kCharacteristics[] = {
    {0x0001, "reloctables", "no reloctables"},
    {0x0002, "unresolved externals", "executable file"},
    {0x0004, "line numbers", "no line numbers"},
    {0x0008, "local symbols", "no local symbols"},
    {0x0080, "low bytes in regular order", "low bytes are reversed"},
    {0x0100, "no 32-bit words", "machine has 32-bit words"},
    {0x0200, "debug info present", "no debug info"},
    {0x1000, "user-mode file", "system file"},
    {0x2000, "EXE (not a DLL)", "DLL"},
    {0x8000, "high bytes in regular order", "high bytes are reversed"},
};

// Indexed by directory number. ListPeDirectories cuts the file's count to the 16 names here, and
// the two have to change together.
const char* const kDirectoryNames[16] = {
    "Export Directory", "Import Directory", "Resource Directory", "Exception Directory",
    "Security Directory", "Base relocation Table", "Debug Directory", "Copyright String",
    "Global pointer", "TLS directory", "Load Configuration Directory", "not in use",
    "not in use", "not in use", "not in use", "not in use",
};

struct SectionFlag {
    std::uint32_t bit;
    const char* name;
};
// Bits without a row here are left out of the listing. Names come out in table order, each
// followed by a comma: 0x60000020 gives "CODE,MEM_EXECUTE,MEM_READ,".
const SectionFlag kSectionFlags[] = {
    {0x20, "CODE"}, {0x40, "INITIALIZED_DATA"}, {0x80, "UNINITIALIZED_DATA"}, {0x200, "LNK_INFO"},
    {0x800, "LNK_REMOVE"}, {0x1000, "LNK_COMDAT"}, {0x2000000, "MEM_DISCARDABLE"},
    {0x4000000, "MEM_NOT_CACHED"}, {0x8000000, "MEM_NOT_PAGED"}, {0x10000000, "MEM_SHARED"},
    {0x20000000, "MEM_EXECUTE"}, {0x40000000, "MEM_READ"}, {0x80000000, "MEM_WRITE"},
};

// The resource tree walk: directories once each (a directory that points
// back at one already listed is not followed), at most three levels below
// the root, and no more entries in all than the section has room for.
class ResourceLister {
public:
    // An entry takes 8 bytes, so a section of 4096 bytes gets a budget of 513. The visited set
    // stops just repeated offsets; the budget also bounds directories that overlap at different
    // offsets, each of which can claim up to 131070 entries. Both last for the whole walk, so a
    // second walk needs a new lister.
    ResourceLister(const SectionView& rsrc, ListingWriter& out)
        : m_rsrc(rsrc), m_out(out), m_budget(rsrc.Size() / 8 + 1) {}

    // Offsets are relative to the start of the section, as the tree stores them. The caller works
    // out the name, since it stands in the parent's entry and not in the directory itself. False
    // ends the entire walk, because each level passes it up.
    bool Directory(std::uint64_t offset, int level, const std::string& name) {
        const std::uint8_t* d = m_rsrc.At(offset, 16);
        if (!d)
            return false;
        // Recorded before the entries are followed, so a directory that refers to itself or to a
        // parent is already known. A repeat is skipped as a success and the rest of the tree is
        // still listed.
        if (!m_visited.insert(offset).second)
            return true;
        const unsigned named = Word(d, 12), ids = Word(d, 14);
        m_out.Addf("%sResDir (%s) Named:%02X ID:%02X TimeDate:%08X Vers:%u.%02u Char:%X", Indent(level).c_str(),
                   name.c_str(), named, ids, Dword(d, 4), Word(d, 8), Word(d, 10), Dword(d, 0));
        for (unsigned i = 0; i < named + ids; ++i) {
            if (m_budget == 0)
                return false;
            --m_budget;
            // The entries follow the 16-byte directory header directly, named ones first and then
            // numbered ones, so one loop covers both counts.
            const std::uint8_t* e = m_rsrc.At(offset + 16 + 8ull * i, 8);
            if (!e)
                return false;
            const std::uint32_t id = Dword(e, 0), target = Dword(e, 4);
            // The top bit of the target marks a subdirectory, and the low 31 bits are its offset;
            // without it the target is the offset of a data entry. A subdirectory too deep is
            // passed over with continue, so its siblings are still listed.
            if (target & 0x80000000u) {
                if (level + 1 > 3)
                    continue;
                if (!Directory(target & 0x7FFFFFFFu, level + 1, NameText(id, level + 1, 63)))
                    return false;
            } else if (!DataEntry(id, target, level + 1)) {
                return false;
            }
        }
        return true;
    }

private:
    static std::string Indent(int level) { return std::string(static_cast<std::size_t>(4 * level), ' '); }

    // The top bit of id marks a stored name: a 16-bit length in units, then the UTF-16 text. A
    // name outside the section gives an empty string and does not stop the walk. Otherwise id is a
    // number, which stands for a resource type just below the root and is printed in hexadecimal
    // further down.
    std::string NameText(std::uint32_t id, int level, std::size_t limit) const {
        if (id & 0x80000000u) {
            std::uint16_t units = 0;
            const std::uint64_t at = id & 0x7FFFFFFFu;
            if (!m_rsrc.U16(at, &units))
                return std::string();
            const std::uint8_t* chars = m_rsrc.At(at + 2, 2ull * units);
            if (!chars)
                return std::string();
            return Utf16ToUtf8(chars, units, limit);
        }
        if (level == 1)
            return PeResourceTypeName(id);
        char buf[16];
        std::snprintf(buf, sizeof buf, "%X", id);
        return buf;
    }

    bool DataEntry(std::uint32_t id, std::uint32_t offset, int level) {
        const std::uint8_t* d = m_rsrc.At(offset, 16);
        if (!d)
            return false;
        const std::string indent = Indent(level);
        if (id & 0x80000000u)
            m_out.Addf("%sName: %s  Offset: %08X", indent.c_str(), NameText(id, level, 127).c_str(), offset);
        else
            m_out.Addf("%sID: %08X  Offset: %08X", indent.c_str(), id, offset);
        // The entry stores an image address, and subtracting the section's address turns it into
        // an offset within the section: 0x5100 in a section at 0x5000 is shown as 00000100. The
        // data itself is not read.
        m_out.Addf("%s  Offset:  %08X  Size: %08X", indent.c_str(),
                   Dword(d, 0) - m_rsrc.Header().virtualAddress, Dword(d, 4));
        return true;
    }

    const SectionView& m_rsrc;
    ListingWriter& m_out;
    std::set<std::uint64_t> m_visited;
    std::uint64_t m_budget;
};

// Reads the 20-byte import descriptors from the first byte of .idata, without consulting the
// import directory entry. An image with no such section lists nothing and succeeds, which lets the
// exports follow.
bool ListImports(const win::FileMapping& file, const PeLayout& pe, ListingWriter& out) {
    Section s{};
    if (!FindSection(file, pe, ".idata", &s))
        return true;
    SectionView idata(file, s);
    out.Add("Imports Table:");
    const unsigned thunkSize = pe.Plus() ? 8 : 4;
    // The section's virtual range, exclusive at both ends.
    auto inside = [&](std::uint64_t rva) {
        // Uses the raw size from the header, which may exceed what the file holds, so a value
        // accepted here still has to pass Rva before it is read.
        return rva > s.virtualAddress && rva < std::uint64_t(s.virtualAddress) + s.rawSize;
    };
    for (std::uint64_t at = 0;; at += 20) {
        const std::uint8_t* d = idata.At(at, 20);
        if (!d)
            return false;
        const std::uint32_t hintNames = Dword(d, 0), stamp = Dword(d, 4), chain = Dword(d, 8), name = Dword(d, 12),
                            first = Dword(d, 16);
        // The table carries no count. It ends at a descriptor whose stamp and name are both zero;
        // running off the section before that is a failure.
        if (stamp == 0 && name == 0)
            return true;
        std::string module;
        if (!idata.Text(name, &module))
            return false;
        out.Addf("  %s", module.c_str());
        out.Addf("  Hint/Name Table: %08X", hintNames);
        out.Addf("  TimeDateStamp:   %08X", stamp);
        out.Addf("  ForwarderChain:  %08X", chain);
        out.Addf("  First thunk RVA: %08X", first);
        std::uint64_t list = 0, firstValue = 0, firstOffset = 0;
        // Peeks at the first thunk's value to choose the table. In an unbound image it is the
        // address of a hint and name inside the section; when bound it is typically a function
        // address elsewhere, and the inside test then sends the code to hintNames.
        const std::uint8_t* v = idata.Rva(first, &firstOffset) ? idata.At(firstOffset, thunkSize) : nullptr;
        if (v)
            firstValue = thunkSize == 8 ? Dword(v, 0) | std::uint64_t(Dword(v, 4)) << 32 : Dword(v, 0);
        // A bound or ordinal first thunk holds no address in the section:
        // the hint/name table is read instead.
        if (v && inside(firstValue))
            list = first;
        else if (hintNames && inside(hintNames))
            list = hintNames;
        else
            return true;
        std::uint64_t offset = 0;
        if (!idata.Rva(list, &offset))
            return false;
        for (;; offset += thunkSize) {
            const std::uint8_t* v = idata.At(offset, thunkSize);
            if (!v)
                return false;
            const std::uint64_t value =
                thunkSize == 8 ? Dword(v, 0) | std::uint64_t(Dword(v, 4)) << 32 : Dword(v, 0);
            if (value == 0)
                break;
            // The top bit, 31 or 63 by thunk size, marks an import by ordinal, with the number in
            // the low 16 bits: 0x80000010 in a 4-byte thunk lists ordinal 16. The for loop's step
            // still runs on continue.
            if (value >> (thunkSize * 8 - 1)) {
                out.Addf("  Ordinal:%4u", static_cast<unsigned>(value & 0xFFFF));
                continue;
            }
            std::uint64_t entry = 0;
            std::uint16_t hint = 0;
            std::string function;
            // A named import points to a 16-bit hint followed by the text, hence value + 2 for the
            // name.
            if (!idata.Rva(value, &entry) || !idata.U16(entry, &hint) ||
                !idata.Text(value + 2, &function))
                return false;
            out.Addf("  %s @ %4u", function.c_str(), hint);
        }
    }
}

// Takes the 40-byte export directory from the start of .edata. Its three tables are found through
// addresses at 28 (functions), 32 (names) and 36 (ordinals).
bool ListExports(const win::FileMapping& file, const PeLayout& pe, ListingWriter& out) {
    Section s{};
    if (!FindSection(file, pe, ".edata", &s))
        return true;
    SectionView edata(file, s);
    const std::uint8_t* d = edata.At(0, 40);
    if (!d)
        return false;
    std::string name;
    if (!edata.Text(Dword(d, 12), &name))
        return false;
    const std::uint32_t base = Dword(d, 16), functions = Dword(d, 20), names = Dword(d, 24);
    out.Add("Exports Table:");
    out.Addf("  Name:            %s", name.c_str());
    out.Addf("  Characteristics: %08X", Dword(d, 0));
    out.Addf("  TimeDateStamp:   %08X", Dword(d, 4));
    out.Addf("  Version:         %u.%02u", Word(d, 8), Word(d, 10));
    out.Addf("  Ordinal Base:    %08X", base);
    out.Addf("  # of Functions:  %08X", functions);
    out.Addf("  # of Names:      %08X", names);
    std::uint64_t nameTable = 0, ordinalTable = 0, addressTable = 0;
    // Returns before the table addresses are resolved, since a library that exports by ordinal
    // alone may leave the name tables at address zero, which Rva would refuse.
    if (names == 0)
        return true;
    if (!edata.Rva(Dword(d, 32), &nameTable) || !edata.Rva(Dword(d, 36), &ordinalTable) ||
        !edata.Rva(Dword(d, 28), &addressTable))
        return false;
    for (std::uint32_t i = 0; i < names; ++i) {
        std::uint32_t nameRva = 0, address = 0;
        std::uint16_t ordinal = 0;
        std::string function;
        // Name i pairs with ordinal i, and that ordinal is a zero-based index into the address
        // table. The base is added just for display: ordinal 2 with base 1 reads the address at
        // offset 8 of the table and is listed as 3.
        if (!edata.U32(nameTable + 4ull * i, &nameRva) || !edata.U16(ordinalTable + 2ull * i, &ordinal) ||
            !edata.Text(nameRva, &function) || !edata.U32(addressTable + 4ull * ordinal, &address))
            return false;
        out.Addf("  %s @ %4u; Entry %08X", function.c_str(), ordinal + base, address);
    }
    return true;
}

} // namespace

// Serves NameText for the first level of the resource tree. 16 gives "VERSION" and 17 gives "11";
// eight hexadecimal digits and the terminator fit the buffer.
std::string PeResourceTypeName(unsigned number) {
    static const char* const kNames[17] = {
        "???_0", "CURSOR", "BITMAP", "ICON", "MENU", "DIALOG", "STRING", "FONTDIR", "FONT",
        "ACCELERATORS", "RCDATA", "MESSAGETABLE", "GROUP_CURSOR", "???_13", "GROUP_ICON", "???_15", "VERSION",
    };
    if (number < 17)
        return kNames[number];
    char buf[16];
    std::snprintf(buf, sizeof buf, "%X", number);
    return buf;
}

// Writes the file header, one line per characteristic, then the optional header, which is bounded
// by its declared size.
bool ListPeHeaders(const win::FileMapping& file, ListingWriter& out) {
    PeLayout pe;
    if (!Layout(file, &pe))
        return false;
    const std::uint64_t fileHeader = pe.signature + 4;
    if (!ListFields(file, kFileHeader, 8, fileHeader, fileHeader + 20, out))
        return false;
    std::uint16_t characteristics = 0;
    // 18 is where the rows of kFileHeader stop.
    if (!file.U16(fileHeader + 18, &characteristics))
        return false;
    for (const Characteristic& c : kCharacteristics)
        out.Add((characteristics & c.bit) ? c.set : c.clear);
    const int count = pe.Plus() ? kSharedOptionalFields : static_cast<int>(std::size(kOptionalHeader));
    return ListFields(file, kOptionalHeader, count, pe.optional, pe.optional + pe.optionalSize, out);
}

bool ListPeDirectories(const win::FileMapping& file, ListingWriter& out) {
    PeLayout pe;
    if (!Layout(file, &pe))
        return false;
    // The count and the directories follow the fixed part of the optional header.
    const std::uint64_t countAt = pe.optional + (pe.Plus() ? 108 : 92);
    const std::uint64_t end = pe.optional + pe.optionalSize;
    std::uint32_t count = 0;
    // A header too short for the count is a failure, even when the file goes on behind it. For a
    // PE32 optional header at 0x98 the count is at 0xF4 and the first directory at 0xF8.
    if (countAt + 4 > end || !file.U32(countAt, &count))
        return false;
    if (count > 16)
        count = 16;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::uint64_t at = countAt + 4 + 8ull * i;
        const std::uint8_t* p = file.At(at, 8);
        if (!p || at + 8 > end)
            return false;
        out.Addf("%s @ %#x, Length %#x", kDirectoryNames[i], Dword(p, 0), Dword(p, 4));
    }
    return true;
}

bool ListPeSections(const win::FileMapping& file, ListingWriter& out) {
    PeLayout pe;
    if (!Layout(file, &pe))
        return false;
    out.Add("Section Table");
    for (unsigned i = 0; i < pe.sectionCount; ++i) {
        Section s{};
        if (!ReadSection(file, pe, i, &s))
            return false;
        char line[256];
        // The number in brackets starts at 1, as section numbers do in PE files. The precision in
        // %-8.8s keeps the columns aligned for short and full names alike.
        std::snprintf(line, sizeof line, "%-8.8s[%02X]  @ %08X, %s  %08X ", s.name, i + 1, s.virtualAddress,
                      "VirtSize", s.virtualSize);
        std::string text = line;
        for (const SectionFlag& f : kSectionFlags)
            if (s.characteristics & f.bit)
                text += std::string(f.name) + ",";
        out.Add(text);
        out.Addf("    Raw Data Offs:   %08X  Raw Data Size: %08X", s.rawPointer, s.rawSize);
        out.Addf("    Relocation Offs: %08X  Relocations:   %08X", s.relocPointer, s.relocCount);
        out.Addf("    Line # Offs:     %08X  Line #'s:      %08X", s.linePointer, s.lineCount);
    }
    return true;
}

bool ListPeResources(const win::FileMapping& file, ListingWriter& out) {
    PeLayout pe;
    if (!Layout(file, &pe))
        return false;
    Section s{};
    if (!FindSection(file, pe, ".rsrc", &s))
        return true;
    SectionView rsrc(file, s);
    ResourceLister lister(rsrc, out);
    // The root directory sits at offset 0 of the section and at level 0. Its subdirectories, at
    // level 1, are the resource types.
    return lister.Directory(0, 0, "0");
}

bool ListPeImportsExports(const win::FileMapping& file, ListingWriter& out) {
    PeLayout pe;
    if (!Layout(file, &pe))
        return false;
    // Exports are listed only if the imports did not fail; an image without .idata still reaches
    // them.
    return ListImports(file, pe, out) && ListExports(file, pe, out);
}

void ListPeFile(const std::string& path, ListingWriter& out) {
    bool (*const parts[])(const win::FileMapping&, ListingWriter&) = {
        ListPeHeaders, ListPeDirectories, ListPeSections, ListPeResources, ListPeImportsExports};
    bool first = true;
    for (auto part : parts) {
        // Each part reads its own view of the file.
        win::FileMapping file;
        // A file that cannot be opened ends the dump silently, without the empty lines, which are
        // added once the next part is certain to run.
        if (!file.Open(path))
            return;
        if (!first)
            out.Empty(2);
        first = false;
        if (!part(file, out))
            return;
    }
}

} // namespace lumen
