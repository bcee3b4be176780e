#include "lumen/tests/neprogram.h"

#include <cstring>

namespace lumen_testing {

void Put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    Put16(out, v & 0xFFFF);
    Put16(out, v >> 16);
}
void Set16(std::vector<std::uint8_t>& out, std::size_t at, unsigned v) {
    out[at] = static_cast<std::uint8_t>(v);
    out[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) {
    Set16(out, at, v & 0xFFFF);
    Set16(out, at + 2, v >> 16);
}

namespace {
void PutPascal(std::vector<std::uint8_t>& out, const std::string& s) {
    out.push_back(static_cast<std::uint8_t>(s.size()));
    out.insert(out.end(), s.begin(), s.end());
}
void PutZ(std::vector<std::uint8_t>& out, const std::string& s) {
    out.insert(out.end(), s.begin(), s.end());
    out.push_back(0);
}
void PutHeader(std::vector<std::uint8_t>& d, int width, int fullHeight, int bits) {
    Put32(d, 40);
    Put32(d, static_cast<std::uint32_t>(width));
    Put32(d, static_cast<std::uint32_t>(fullHeight));
    Put16(d, 1);
    Put16(d, static_cast<unsigned>(bits));
    for (int i = 0; i < 6; ++i)
        Put32(d, 0); // compression, image size, resolutions, colours used and important
}
} // namespace

std::vector<std::uint8_t> IconImage16() {
    std::vector<std::uint8_t> d;
    PutHeader(d, 16, 32, 4);
    // 16 colours: 0 black, 1 red, 2 blue, the rest grey.
    for (int i = 0; i < 16; ++i) {
        const std::uint8_t c[4][4] = {{0, 0, 0, 0}, {0, 0, 255, 0}, {255, 0, 0, 0}, {128, 128, 128, 0}};
        const std::uint8_t* q = c[i < 3 ? i : 3];
        d.insert(d.end(), q, q + 4);
    }
    // XOR rows, bottom row first: 8 bytes a row (16 pixels of 4 bits).
    for (int y = 0; y < 16; ++y) {
        const bool transparent = y >= 12; // the top four rows of the picture
        for (int x = 0; x < 8; ++x)
            d.push_back(transparent ? 0x00 : (x < 4 ? 0x11 : 0x22));
    }
    // AND rows: 16 bits of mask, padded to 32 bits.
    for (int y = 0; y < 16; ++y) {
        const std::uint8_t m = y >= 12 ? 0xFF : 0x00;
        d.insert(d.end(), {m, m, 0, 0});
    }
    return d;
}

std::vector<NeResource> StandardResources() {
    std::vector<NeResource> r;
    // Cursor: two 32-bit hot-spot values, then a 16 x 16 monochrome image.
    std::vector<std::uint8_t> cursor;
    Put32(cursor, 3);
    Put32(cursor, 5);
    PutHeader(cursor, 16, 32, 1);
    cursor.insert(cursor.end(), {0, 0, 0, 0, 255, 255, 255, 0});
    for (int y = 0; y < 16; ++y)
        cursor.insert(cursor.end(), {0xF0, 0x0F, 0, 0});
    for (int y = 0; y < 16; ++y)
        cursor.insert(cursor.end(), {0x00, 0xFF, 0, 0});
    r.push_back({1, "", 1, "", cursor});
    // Bitmap: an 8 x 8, 24-bit DIB without a file header, green.
    std::vector<std::uint8_t> bitmap;
    PutHeader(bitmap, 8, 8, 24);
    for (int i = 0; i < 8 * 8; ++i)
        bitmap.insert(bitmap.end(), {0, 200, 0});
    r.push_back({2, "", 1, "", bitmap});
    r.push_back({3, "", 1, "", IconImage16()});
    r.push_back({4, "", 1, "", {0, 0, 0, 0}});
    r.push_back({5, "", 1, "", {0, 0, 0, 0}});
    // String table block 2 (strings 16 to 31): five of the sixteen filled.
    std::vector<std::uint8_t> strings;
    const char* texts[16] = {"Quay", "", "", "Berth", "", "Tide", "", "", "", "", "Anchor", "", "", "", "", "Pier"};
    for (const char* t : texts)
        PutPascal(strings, t);
    r.push_back({6, "", 2, "", strings});
    // Font directory: one font, its fixed fields, then device and face names.
    std::vector<std::uint8_t> fonts;
    Put16(fonts, 1);
    Put16(fonts, 7);          // font number
    Put16(fonts, 0x300);      // version
    Put32(fonts, 0x1234);     // size
    std::string copyright = "(c) Harbour Type";
    copyright.resize(60, '\0');
    fonts.insert(fonts.end(), copyright.begin(), copyright.end());
    Put16(fonts, 0);  // type
    Put16(fonts, 10); // points
    Put16(fonts, 96);
    Put16(fonts, 96);
    Put16(fonts, 13); // ascent
    Put16(fonts, 2);
    Put16(fonts, 1);
    fonts.insert(fonts.end(), {1, 0, 0}); // italic, underline, strike-out
    Put16(fonts, 400);
    fonts.push_back(0); // character set
    Put16(fonts, 0);
    Put16(fonts, 16);
    fonts.push_back(0x22); // pitch and family
    Put16(fonts, 7);
    Put16(fonts, 9);
    fonts.insert(fonts.end(), {0x20, 0xFF, 0x80, 0x20});
    Put16(fonts, 0);
    Put32(fonts, 0);
    Put32(fonts, 0x76);
    Put32(fonts, 0);
    PutZ(fonts, "");
    PutZ(fonts, "Harbour Sans");
    r.push_back({7, "", 1, "", fonts});
    // Accelerators: Ctrl+S (virtual key) to 200, then F5 to 201, the last.
    std::vector<std::uint8_t> accel = {0x09};
    Put16(accel, 'S');
    Put16(accel, 200);
    accel.push_back(0x81);
    Put16(accel, 0x74);
    Put16(accel, 201);
    r.push_back({9, "", 1, "", accel});
    // Cursor group: one 16 x 16 cursor (height stored doubled), resource 1.
    std::vector<std::uint8_t> cgroup;
    Put16(cgroup, 0);
    Put16(cgroup, 2);
    Put16(cgroup, 1);
    Put16(cgroup, 16);
    Put16(cgroup, 32);
    Put16(cgroup, 1);
    Put16(cgroup, 1);
    Put32(cgroup, 176);
    Put16(cgroup, 1);
    r.push_back({12, "", 1, "", cgroup});
    // Icon group: one 16 x 16, 16-colour icon, resource 1.
    std::vector<std::uint8_t> igroup;
    Put16(igroup, 0);
    Put16(igroup, 1);
    Put16(igroup, 1);
    igroup.insert(igroup.end(), {16, 16, 16, 0});
    Put16(igroup, 1);
    Put16(igroup, 4);
    Put32(igroup, 296);
    Put16(igroup, 1);
    r.push_back({14, "", 1, "", igroup});
    // Name table: (length, type, number, type name, resource name) records.
    std::vector<std::uint8_t> names;
    auto record = [&](unsigned type, unsigned number, const std::string& typeName, const std::string& name) {
        Put16(names, static_cast<unsigned>(6 + typeName.size() + 1 + name.size() + 1));
        Put16(names, type);
        Put16(names, number);
        PutZ(names, typeName);
        PutZ(names, name);
    };
    record(0x8003, 0x8001, "", "HARBOUR_ICON");
    record(0x0001, 0x8002, "MYDATA", "LOGO");
    Put16(names, 0);
    r.push_back({15, "", 1, "", names});
    r.push_back({0, "MYDATA", 0, "LOGO", {1, 2, 3, 4}});
    return r;
}

std::vector<std::uint8_t> BuildNeProgram(const NeProgram& p) {
    // The DOS header and its stub, then the 64-byte NE header at 0x80.
    const std::size_t ne = 0x80;
    std::vector<std::uint8_t> f(ne + 64, 0);
    // DOS header: "MZ", relocation table at 0x40 (a new header follows),
    // new header at 0x80.
    f[0] = 'M';
    f[1] = 'Z';
    Set16(f, 0x02, 0x90);
    Set16(f, 0x04, 3);
    Set16(f, 0x08, 4);
    Set16(f, 0x18, 0x40);
    Set32(f, 0x3C, 0x80);
    std::vector<std::uint8_t> t; // the tables after the header, offsets from `ne`
    auto here = [&] { return static_cast<unsigned>(64 + t.size()); };
    // Segment table: CODE (sector 1, preload, moveable) and DATA (shared).
    const unsigned segments = here();
    Put16(t, 1); Put16(t, 0x100); Put16(t, 0x0050); Put16(t, 0x100);
    Put16(t, 2); Put16(t, 0x80); Put16(t, 0x0021); Put16(t, 0x200);
    // Resource table: shift 4, then types with their 12-byte entries, a
    // zero type, then the names the identifiers without a high bit point
    // to (offsets from the table's start).
    const unsigned resources = here();
    std::vector<std::string> typeOrder;
    std::vector<std::vector<const NeResource*>> byType;
    for (const NeResource& r : p.resources) {
        std::string key = r.type ? std::to_string(r.type) : "#" + r.typeName;
        std::size_t i = 0;
        while (i < typeOrder.size() && typeOrder[i] != key)
            ++i;
        if (i == typeOrder.size()) {
            typeOrder.push_back(key);
            byType.emplace_back();
        }
        byType[i].push_back(&r);
    }
    std::size_t tableSize = 2 + 2;
    for (auto& entries : byType)
        tableSize += 8 + 12 * entries.size();
    std::vector<std::uint8_t> namesBlock;
    auto nameOffset = [&](const std::string& name) {
        unsigned at = static_cast<unsigned>(tableSize + namesBlock.size());
        PutPascal(namesBlock, name);
        return at;
    };
    const unsigned shift = 4;
    std::size_t dataAt = 0; // where resource data goes, counted from the data block
    std::vector<std::uint8_t> table, data;
    std::vector<std::size_t> entryOffsetFields;
    Put16(table, shift);
    for (auto& entries : byType) {
        const NeResource& first = *entries.front();
        Put16(table, first.type ? (0x8000u | first.type) : nameOffset(first.typeName));
        Put16(table, static_cast<unsigned>(entries.size()));
        Put32(table, 0);
        for (const NeResource* r : entries) {
            entryOffsetFields.push_back(table.size());
            Put16(table, static_cast<unsigned>(dataAt)); // patched once the data's place is known
            Put16(table, static_cast<unsigned>((r->data.size() + 15) >> shift));
            Put16(table, 0x0030); // moveable, pure
            Put16(table, r->id ? (0x8000u | r->id) : nameOffset(r->name));
            Put32(table, 0);
            data.insert(data.end(), r->data.begin(), r->data.end());
            data.resize((data.size() + 15) & ~std::size_t(15), 0);
            dataAt = data.size();
        }
    }
    Put16(table, 0);
    table.insert(table.end(), namesBlock.begin(), namesBlock.end());
    if (p.exeType == 2)
        t.insert(t.end(), table.begin(), table.end());
    // Resident names: the module name, then an exported name with ordinal 1.
    const unsigned resident = here();
    PutPascal(t, "HARBOUR"); Put16(t, 0);
    PutPascal(t, "WEP"); Put16(t, 1);
    t.push_back(0);
    // Module references: offsets into the imported-name table.
    const unsigned moduleRefs = here();
    Put16(t, 1);
    Put16(t, 8);
    const unsigned imported = here();
    t.push_back(0);
    PutPascal(t, "KERNEL");
    PutPascal(t, "USER");
    // Entry table: 4 fixed entries of segment 1 (the first exported), then
    // 3 unused ordinals (5 to 7), then one movable entry of segment 2
    // (exported, shared data).
    const unsigned entry = here();
    t.insert(t.end(), {4, 1});
    for (unsigned i = 0; i < 4; ++i) {
        t.push_back(i == 0 ? 0x01 : 0x00);
        Put16(t, 0x10 * (i + 1));
    }
    t.insert(t.end(), {3, 0});
    t.insert(t.end(), {1, 0xFF, 0x03, 0xCD, 0x3F, 2});
    Put16(t, 0x20);
    t.push_back(0);
    const unsigned entryLength = here() - entry;
    // Non-resident names (from the file's start): the description, DEPTH @2.
    const std::size_t nonResident = ne + here();
    PutPascal(t, "Harbour test program"); Put16(t, 0);
    PutPascal(t, "DEPTH"); Put16(t, 2);
    t.push_back(0);
    const unsigned nonResidentSize = static_cast<unsigned>(ne + here() - nonResident);
    f.insert(f.end(), t.begin(), t.end());
    // Resource data at the next 16-byte boundary.
    f.resize((f.size() + 15) & ~std::size_t(15), 0);
    const std::size_t dataStart = f.size();
    if (p.exeType == 2) {
        std::size_t base = ne + resources;
        for (std::size_t field : entryOffsetFields) {
            unsigned rel = f[base + field] | f[base + field + 1] << 8;
            Set16(f, base + field, static_cast<unsigned>((dataStart + rel) >> shift));
        }
    }
    f.insert(f.end(), data.begin(), data.end());
    // The NE header: offsets relative to it, counts and versions.
    std::uint8_t* h = &f[ne];
    h[0] = 'N';
    h[1] = 'E';
    h[2] = 5; // linker version
    h[3] = 1;
    Set16(f, ne + 0x04, entry);
    Set16(f, ne + 0x06, entryLength);
    Set32(f, ne + 0x08, 0x12345678);
    Set16(f, ne + 0x0C, p.moduleFlags);
    Set16(f, ne + 0x0E, 2);
    Set16(f, ne + 0x10, 0x400);
    Set16(f, ne + 0x12, 0x1000);
    Set16(f, ne + 0x14, 0x10);
    Set16(f, ne + 0x16, 1);
    Set16(f, ne + 0x1C, 2);
    Set16(f, ne + 0x1E, 2);
    Set16(f, ne + 0x20, nonResidentSize);
    Set16(f, ne + 0x22, segments);
    Set16(f, ne + 0x24, p.exeType == 2 ? resources : resident);
    Set16(f, ne + 0x26, resident);
    Set16(f, ne + 0x28, moduleRefs);
    Set16(f, ne + 0x2A, imported);
    Set32(f, ne + 0x2C, static_cast<std::uint32_t>(nonResident));
    Set16(f, ne + 0x30, 1);
    Set16(f, ne + 0x32, 0); // alignment shift 0: taken as 9
    Set16(f, ne + 0x34, static_cast<unsigned>(p.resources.size()));
    f[ne + 0x36] = p.exeType;
    f[ne + 0x37] = 0x08;
    f[ne + 0x3E] = p.windowsMinor;
    f[ne + 0x3F] = p.windowsMajor;
    return f;
}

} // namespace lumen_testing
