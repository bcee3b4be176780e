// A 16-bit Windows program made byte by byte for the tests (no NE linker
// exists here): a DOS header pointing at an NE header, its segment,
// resource, resident-name, module-reference, imported-name, entry and
// non-resident-name tables, and one resource of every kind the viewers
// show. The layout is explained where the bytes are written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumen_testing {

struct NeResource {
    std::uint16_t type;    // a number (high bit added by the builder) or 0 for `typeName`
    std::string typeName;  // a named type
    std::uint16_t id;      // a number (high bit added) or 0 for `name`
    std::string name;
    std::vector<std::uint8_t> data;
};

struct NeProgram {
    std::uint8_t windowsMajor = 3, windowsMinor = 10;
    std::uint8_t exeType = 2; // Windows
    std::uint16_t moduleFlags = 0x0302;
    std::vector<NeResource> resources;
};

// The resources of a small program: cursor, bitmap, icon, menu, dialog,
// string table (block 2, five strings), font directory, accelerators,
// cursor and icon groups, a name table and a named type with a named entry.
std::vector<NeResource> StandardResources();
std::vector<std::uint8_t> BuildNeProgram(const NeProgram& program);

// Little-endian writers shared with the tests' other hand-made files.
void Put16(std::vector<std::uint8_t>& out, unsigned v);
void Put32(std::vector<std::uint8_t>& out, std::uint32_t v);
void Set16(std::vector<std::uint8_t>& out, std::size_t at, unsigned v);
void Set32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v);
// A bottom-up icon image (header with the doubled height, colour table,
// XOR rows, AND rows, every row padded to 32 bits): a 16 x 16, 4-bit
// picture, red in its left half and blue in its right, its top four rows
// transparent.
std::vector<std::uint8_t> IconImage16();

} // namespace lumen_testing
