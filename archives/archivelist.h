// Archive listing: ListArchive recognises an archive's format (or takes a
// forced format code), runs that format's list builder and leaves the
// member records (ArchiveEntry, 310 bytes each) in one movable block in
// g_archiveState, which the archive view takes over. The builders are
// found by format code in one table; ZIP's asks the ZIP library.
//
// Widget-free; user-interface thread (g_archiveState is process-wide).
#pragma once

#include <string>

#include "archives/services.h"
#include "archives/ziplib.h"

// Format codes of ListArchive.
inline constexpr int kArchiveZip = 1;
inline constexpr int kArchiveUue = 2;
inline constexpr int kArchiveMime = 3;
inline constexpr int kArchiveGzip = 4;
inline constexpr int kArchiveTar = 5;
inline constexpr int kArchiveBinHex = 7;
inline constexpr int kArchiveCab = 8;
inline constexpr int kArchiveArj = 9;
inline constexpr int kArchiveLha = 10;

// What archiveType holds after a ZIP listing (the cleared value).
inline constexpr int kArchiveTypeZip = 0;

// 1 when listed (g_archiveState filled, entryBlock locked), 0 otherwise
// (state cleared). Only the low 16 bits of code count.
int ListArchiveFile(const std::string& path, int code);
// The format code recognition picks for a path (by name, then the ZIP
// test); 0 when none.
int RecogniseArchive(const std::string& path);

// Empties listPath and resets the counters.
void ClearArchiveState();
// archiveType, entryCount and the totals to 0.
void ResetArchiveState();

// The builder of one format: fills g_archiveState; 1 or 0.
using ArchiveListBuilder = int (*)(const std::string& path);
// The builder of a format code; null for codes that name no format or
// whose reader is not there.
ArchiveListBuilder FindListBuilder(int code);

int ListZipArchive(const std::string& path);

// folderLength: the position of the last '\' in name, or 0.
void SetFolderPartLength(ArchiveEntry& entry);
// Sets the long-name bit when the file part of name is no 8.3 name.
void MarkLongFileName(ArchiveEntry& entry);

// The name tests of recognition (case ignored).
bool IsUueFileName(const std::string& path); // ends in ".uue"
bool IsArjFileName(const std::string& path);
bool IsLzhFileName(const std::string& path);
bool IsCabFileName(const std::string& path);

// A zero-filled block of count records, locked, stored in entryBlock; the
// records, or null when it cannot be had.
ArchiveEntry* AllocateEntryBlock(std::size_t count);
