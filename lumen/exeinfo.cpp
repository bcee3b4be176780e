/*
 * Reads the tables of a DOS or 16-bit NE program into an ExeInfo record; PE and other newer
 * formats are only recognised by signature and flagged. ParseExecutable wraps Parse, which maps
 * the file, copies the DOS header, follows the offset at 0x3C and hands an NE header to ParseNe
 * and its table readers. Their reads go through Reader, so an offset outside the file ends the
 * parse with an error, not a partial record. Names and headers are copied, so the record outlives
 * the mapping. ParseExecutable and IsValidExe both reset the format flags in the shared context
 * before they look at the file.
 */
#include "lumen/exeinfo.h"

#include <cstring>
#include <memory>
#include <new>

#include "lumen/lumen32.h"
#include "platform/base/filemapping.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

// A sequential reader over the view: a read that does not fit whole is a
// short read, as a read past the end of the file would be.
class Reader {
public:
    explicit Reader(const win::FileMapping& file) : m_file(file) {}
    bool Bytes(std::uint64_t at, void* out, std::size_t n) const {
        const std::uint8_t* p = m_file.At(at, n);
        if (!p)
            return false;
        // An entry table of length 0 is read into an empty vector, whose data() may be null, and
        // memcpy must not be given a null pointer even for zero bytes.
        if (n)
            std::memcpy(out, p, n);
        return true;
    }
    bool Has(std::uint64_t at, std::uint64_t n) const { return m_file.At(at, n) != nullptr; }
    bool U8(std::uint64_t at, std::uint8_t* v) const { return Bytes(at, v, 1); }
    bool U16(std::uint64_t at, std::uint16_t* v) const { return m_file.U16(at, v); }
    // A length byte and that many characters.
    bool Pascal(std::uint64_t at, std::string* out, std::uint8_t* length = nullptr) const {
        std::uint8_t n = 0;
        if (!U8(at, &n))
            return false;
        const std::uint8_t* p = m_file.At(at + 1, n);
        if (!p)
            return false;
        out->assign(reinterpret_cast<const char*>(p), n);
        if (length)
            *length = n;
        return true;
    }

private:
    // Held by reference, so the mapping must outlive the reader; Parse declares the file first for
    // that reason.
    const win::FileMapping& m_file;
};

// Without a context record the format is not noted anywhere, and DisplayExe then treats the file
// as not PE.
void SetExeFlags(int isPe, int isOtherNew) {
    if (ViewerContext* ctx = State().context) {
        ctx->ExeIsPE = isPe;
        ctx->ExeIsOtherNew = isOtherNew;
    }
}

// Entries of a length byte, the characters and a u16 ordinal, ended by a
// length of 0. Each entry takes at least one byte, so the walk ends by the
// file's end at the latest.
bool ReadNameTable(const Reader& r, std::uint64_t at, std::vector<NeName>* out) {
    for (;;) {
        NeName entry{};
        std::uint8_t n = 0;
        if (!r.Pascal(at, &entry.name, &n))
            return false;
        if (n == 0)
            return true;
        if (!r.U16(at + 1 + n, &entry.ordinal))
            return false;
        out->push_back(std::move(entry));
        // Length byte, characters, ordinal: a 6-character name at 100 has its ordinal at 107, and
        // the next entry starts at 109.
        at += 1u + n + 2u;
    }
}

// Walks the type records, each 8 bytes followed by 12 bytes per resource, until a type id of 0.
// Returns 0 or kExeReadError; what was already stored in info is dropped by Parse on failure.
std::intptr_t ReadResourceTable(const Reader& r, std::uint64_t table, ExeInfo* info) {
    if (!r.U16(table, &info->resourceShift))
        return kExeReadError;
    std::uint64_t at = table + 2;
    for (;;) {
        NeResourceType type{};
        if (!r.U16(at, &type.typeId))
            return kExeReadError;
        if (type.typeId == 0)
            break;
        std::uint8_t record[8];
        if (!r.Bytes(at, record, 8))
            return kExeReadError;
        type.count = Word(record, 2);
        type.reserved = Dword(record, 4);
        at += 8;
        // A count is checked against the file before anything is kept.
        if (!r.Has(at, std::uint64_t(type.count) * 12))
            return kExeReadError;
        type.entries.reserve(type.count);
        for (unsigned i = 0; i < type.count; ++i, at += 12) {
            std::uint8_t e[12];
            if (!r.Bytes(at, e, 12))
                return kExeReadError;
            // The name stays empty until the second pass; the last four bytes of the 12 are not
            // kept.
            type.entries.push_back(NeResourceEntry{Word(e, 0), Word(e, 2), Word(e, 4), Word(e, 6), {}});
        }
        info->resourceTypes.push_back(std::move(type));
    }
    // Names are looked up once the walk is over. Their offsets count from the start of the
    // resource table, not from the NE header: an id of 0x0040 names the string at table + 0x40,
    // while 0x8001 is the number 1 and has none.
    for (NeResourceType& type : info->resourceTypes) {
        if (!(type.typeId & 0x8000) && !r.Pascal(table + type.typeId, &type.name))
            return kExeReadError;
        for (NeResourceEntry& e : type.entries)
            if (!(e.id & 0x8000) && !r.Pascal(table + e.id, &e.name))
                return kExeReadError;
    }
    return 0;
}

std::intptr_t ParseNe(const Reader& r, std::uint64_t ne, ExeInfo* info) {
    if (!r.Bytes(ne, info->neHeader, 64))
        return kExeReadError;
    const std::uint8_t* h = info->neHeader;
    if (Word(h, 0) != kNeSignature)
        return kExeNotExecutable;
    // Kept as raw bytes; the length is in bytes, not entries, and ListEntryTable decodes the
    // bundles.
    info->entryTable.resize(Word(h, 6));
    if (!r.Bytes(ne + Word(h, 4), info->entryTable.data(), info->entryTable.size()))
        return kExeReadError;
    std::uint16_t segments = Word(h, 0x1C);
    if (segments) {
        std::uint64_t at = ne + Word(h, 0x22);
        if (!r.Has(at, std::uint64_t(segments) * 8))
            return kExeReadError;
        info->segments.reserve(segments);
        for (unsigned i = 0; i < segments; ++i, at += 8) {
            std::uint8_t s[8];
            if (!r.Bytes(at, s, 8))
                return kExeReadError;
            info->segments.push_back(NeSegment{Word(s, 0), Word(s, 2), Word(s, 4), Word(s, 6)});
        }
    }
    // Equal offsets mean that the resident names start where the resource table would, so there is
    // no table to read. Without this test, name bytes would be taken for resource types.
    if (h[0x36] == 2 && Word(h, 0x24) != Word(h, 0x26)) {
        if (std::intptr_t rc = ReadResourceTable(r, ne + Word(h, 0x24), info))
            return rc;
    }
    if (!ReadNameTable(r, ne + Word(h, 0x26), &info->residentNames))
        return kExeReadError;
    std::uint16_t modules = Word(h, 0x1E);
    for (unsigned i = 0; i < modules; ++i) {
        std::uint16_t offset = 0;
        NeName name{};
        // Two steps for each module: a u16 from the module reference table, then the string at
        // that offset in the imported name table.
        if (!r.U16(ne + Word(h, 0x28) + 2u * i, &offset) || !r.Pascal(ne + Word(h, 0x2A) + offset, &name.name))
            return kExeReadError;
        info->moduleReferences.push_back(std::move(name));
    }
    // Unlike the other table offsets, this one counts from the start of the file, so ne is not
    // added.
    if (!ReadNameTable(r, Dword(h, 0x2C), &info->nonResidentNames))
        return kExeReadError;
    return 0;
}

std::intptr_t Parse(const char* path, ExeInfo** out) {
    SetExeFlags(0, 0);
    // Value-initialised, so neHeader keeps signature 0 unless ParseNe fills it. The unique_ptr
    // frees the record on each early return and when an allocation throws; only the release at the
    // end hands it over.
    std::unique_ptr<ExeInfo> info(new (std::nothrow) ExeInfo{});
    if (!info)
        return kExeNoMemory;
    win::FileMapping file;
    if (!path || !file.Open(path))
        return kExeNotExecutable;
    info->path = path;
    Reader r(file);
    if (!r.Bytes(0, info->dosHeader, 64))
        return kExeReadError;
    if (Word(info->dosHeader, 0) != kDosSignature)
        return kExeNotExecutable;
    // A relocation table at 64 or beyond leaves room for the offset at 0x3C; below that the file
    // is a plain DOS program and the parse succeeds with the DOS header alone.
    if (Word(info->dosHeader, 0x18) >= 64) {
        std::uint32_t ne = Dword(info->dosHeader, 0x3C);
        std::uint8_t sig[4];
        if (!r.Bytes(ne, sig, 4))
            return kExeReadError;
        if (Dword(sig, 0) == kPeSignature) {
            SetExeFlags(1, 0);
        } else if (Word(sig, 0) == kNeSignature) {
            if (std::intptr_t rc = ParseNe(r, ne, info.get()))
                return rc;
        } else {
            SetExeFlags(0, 1);
        }
    }
    *out = info.release();
    return 0;
}

} // namespace

ExeInfo* ParseExecutable(const char* path) {
    ExeInfo* info = nullptr;
    std::intptr_t rc = 0;
    try {
        rc = Parse(path, &info);
    } catch (const std::bad_alloc&) {
        rc = kExeNoMemory;
    }
    return rc ? reinterpret_cast<ExeInfo*>(rc) : info;
}

ExeInfo* FreeExeInfoMemory(ExeInfo* info) {
    // Error values cast to pointers, and null, fail this test and are not deleted.
    if (IsExeInfo(info))
        delete info;
    return nullptr;
}

// Checks signatures and headers only, so a file accepted here can still fail in ParseExecutable,
// for example when an NE table runs past the end of the file.
int IsValidExe(const char* path) {
    SetExeFlags(0, 0);
    win::FileMapping file;
    if (!path || !file.Open(path))
        return 0;
    const std::uint8_t* dos = file.At(0, 64);
    if (!dos || Word(dos, 0) != kDosSignature)
        return 0;
    if (Word(dos, 0x18) < 64)
        return 1;
    std::uint32_t ne = Dword(dos, 0x3C);
    const std::uint8_t* sig = file.At(ne, 4);
    if (!sig)
        return 0;
    if (Dword(sig, 0) == kPeSignature) {
        SetExeFlags(1, 0);
        return 1;
    }
    if (Word(sig, 0) == kNeSignature) {
        const std::uint8_t* h = file.At(ne, 64);
        return h && Word(h, 0) == kNeSignature ? 1 : 0;
    }
    SetExeFlags(0, 1);
    return 1;
}

} // namespace lumen
