// The parsed tables of a program file (DOS, 16-bit NE, or the mark that it
// is a PE file, which the PE dump reads itself): ParseExecutable reads them
// from a read-only view of the file, every table bounded by the file's size,
// into one ExeInfo that the quick-view pane keeps until FreeExeInfoMemory.
// The 16-bit resource viewer reads its resources through the same record.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lumen {

struct NeSegment {
    std::uint16_t sector;
    std::uint16_t length;
    std::uint16_t flags;
    std::uint16_t minAlloc;
};

struct NeResourceEntry {
    std::uint16_t offset;
    std::uint16_t length;
    std::uint16_t flags;
    std::uint16_t id; // high bit: a number; else the name's offset in the table
    std::string name;
};

struct NeResourceType {
    std::uint16_t typeId; // high bit: a number; else the name's offset in the table
    std::uint16_t count;
    std::uint32_t reserved;
    std::string name;
    std::vector<NeResourceEntry> entries;
};

struct NeName {
    std::uint16_t ordinal; // 0 in a module reference
    std::string name;
};

struct ExeInfo {
    std::string path;
    std::uint8_t dosHeader[64];
    std::uint8_t neHeader[64]; // signature 0 when there is none
    std::vector<std::uint8_t> entryTable;
    std::vector<NeSegment> segments;
    std::uint16_t resourceShift;
    std::vector<NeResourceType> resourceTypes;
    std::vector<NeName> residentNames;
    std::vector<NeName> moduleReferences;
    std::vector<NeName> nonResidentNames;
};

// ParseExecutable's failures (the record pointer otherwise).
constexpr std::intptr_t kExeNotExecutable = -2;
constexpr std::intptr_t kExeReadError = -3;
constexpr std::intptr_t kExeNoMemory = -4;

// The record (owned by the caller, freed with FreeExeInfoMemory), or one of
// the negative values above cast to a pointer. Sets ExeIsPE and
// ExeIsOtherNew of the context record when it is there.
ExeInfo* ParseExecutable(const char* path);
inline bool IsExeInfo(const ExeInfo* info) {
    return reinterpret_cast<std::intptr_t>(info) > 0;
}
// Returns null.
ExeInfo* FreeExeInfoMemory(ExeInfo* info);
// 1 when the file is a program these readers take, else 0.
int IsValidExe(const char* path);

// Little-endian fields of the stored headers.
inline std::uint16_t Word(const std::uint8_t* p, unsigned at) {
    return static_cast<std::uint16_t>(p[at] | p[at + 1] << 8);
}
inline std::uint32_t Dword(const std::uint8_t* p, unsigned at) {
    return static_cast<std::uint32_t>(p[at] | p[at + 1] << 8 | p[at + 2] << 16) |
           static_cast<std::uint32_t>(p[at + 3]) << 24;
}

constexpr std::uint16_t kDosSignature = 0x5A4D; // "MZ"
constexpr std::uint16_t kNeSignature = 0x454E;  // "NE"
constexpr std::uint32_t kPeSignature = 0x00004550; // "PE\0\0"

} // namespace lumen
