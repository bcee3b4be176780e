// The archive view's sixteen columns over the member records: the text each
// column shows and the order each sorts in. Names are shown as the view
// shows them (the file part lower-cased, a short name's folder too); the
// records themselves keep the stored names, which extraction uses.
//
// Widget-free; pure functions.
#pragma once

#include <array>
#include <string>

#include "archives/ziplib.h"

inline constexpr int kArchiveColumnCount = 16;

enum ArchiveColumn {
    kColName, kColExt, kColSize, kColCompSize, kColModified, kColRatio, kColMethod, kColReadOnly, kColHidden,
    kColSystem, kColArchive, kColEncrypted, kColLongName, kColPath, kColCrc, kColFolder
};

struct ArchiveColumnInfo {
    const char* title;
    bool rightAligned;
};
extern const std::array<ArchiveColumnInfo, kArchiveColumnCount> kArchiveColumns;

// One direction (1 or -1) per column; a new view starts with these.
using ArchiveSortDirections = std::array<int, kArchiveColumnCount>;
ArchiveSortDirections InitialSortDirections();

// The stored name (up to its NUL), its folder part and its file part (a
// folder member's own name is its file part).
std::string EntryName(const ArchiveEntry& entry);
std::string EntryFolder(const ArchiveEntry& entry);
std::string EntryFilePart(const ArchiveEntry& entry);

std::string ArchiveColumnText(const ArchiveEntry& entry, int column);
// The compression text of the "%" column, e.g. "90%", "05%".
std::string RatioText(std::uint32_t uncompressed, std::uint32_t compressed);
std::string MethodText(std::uint16_t method);

// Negative when a sorts before b by the column.
int CompareArchiveEntries(const ArchiveEntry& a, const ArchiveEntry& b, int column,
                          const ArchiveSortDirections& directions);
