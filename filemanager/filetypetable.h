// The file-type table: seven groups of named file types (a description, a
// list of wildcard patterns and a type code each), read once at start-up
// from "bb2001.obn" in the shared data folder, or built from the program's
// strings when that file is missing or damaged; and the flat table of single
// patterns derived from the groups, upper-cased and sorted so that the most
// specific pattern comes first.
//
// Both live in the process-wide blocks of filemanager/services.h: the group
// blocks (g_hFileTypeGroups, read by the Open As menu) and the pattern table
// (g_hFileTypePatternTable, walked by the name classifier).
//
// Threads: built on the user-interface thread before any window exists and
// never changed afterwards, so readers on any thread take no lock.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "filemanager/services.h"
#include "platform/base/types.h"
#include "shared/filetypes.h"

// Table file layout: two bytes nobody reads, then for each group a 16-bit
// count and that many entry records. Group sizes must fit 16 bits.
inline constexpr std::size_t kFileTypePatternsSize = 260;
inline constexpr std::size_t kFileTypeMaxGroupEntries = 0xFFFF / kFileTypeEntrySize; // 203

struct FileTypeEntry {
    std::string description; // the Open As item text
    std::string patterns;    // wildcard patterns separated by ';'
    FileTypeCode code = 0;   // 0: listed in the Open As menu, never classified
};
using FileTypeGroup = std::vector<FileTypeEntry>;
using FileTypeGroups = std::array<FileTypeGroup, kFileTypeGroupCount>;

// One 322-byte record (description, patterns, little-endian code), the same
// in the file and in the group blocks. Texts longer than their fields are
// cut so that a NUL always ends them; a field without a NUL reads up to its
// last byte but one.
void EncodeFileTypeEntry(const FileTypeEntry& entry, unsigned char* record);
FileTypeEntry DecodeFileTypeEntry(const unsigned char* record);

// The groups of a table file's bytes; false when the file is damaged: shorter
// than its counts announce, or a count above kFileTypeMaxGroupEntries. Bytes
// after the seventh group are ignored.
bool ParseFileTypeTable(const unsigned char* bytes, std::size_t size, FileTypeGroups& groups);
// The same from a file; false also when it is missing or not a plain file.
bool ReadFileTypeTableFile(const std::string& path, FileTypeGroups& groups);

// The built-in table from the program's strings (name|patterns|). Most codes
// are the group's base plus the position; the types shown by a browser
// document or the media control get 501 or 500, told apart by their names
// as the string table holds them, so a translated table keeps them.
FileTypeGroups DefaultFileTypeGroups();

// Splits "name|patterns|" in place: the last two '|' become NUL and the
// result is the pattern list. A text with fewer than two '|' is cut at its
// last '|' (if any) and the result is the text itself.
char* SplitFileTypeString(char* text);

// Full path of the table file; FALSE when the program's folder is unknown.
win::BOOL GetFileTypeTablePath(std::string& path);

// The single patterns of the classifying entries (code not 0), group by
// group in file order: each ';'-separated piece upper-cased, empty pieces
// skipped. Unsorted.
std::vector<FileTypePattern> MakeFileTypePatterns(const FileTypeGroups& groups);
// Selection sort, most specific first: patterns containing "*.*" go last;
// the others by the byte order of their key, in which the first '?' reads as
// 'y' or else the first ".*" as ".z", so a wildcard ranks after the fixed
// patterns that share its beginning. Equal keys keep the first candidate.
void SortFileTypePatterns(std::vector<FileTypePattern>& patterns);

// The process-wide tables. LoadFileTypeTableFrom replaces the group blocks
// with the file's groups, or with the defaults when path is empty or the file
// cannot be used, then builds the pattern table from them.
void LoadFileTypeTableFrom(const std::string& path);
// Rebuilds and sorts the pattern table from the group blocks; with no entry
// in any group the old table stays.
void BuildFileTypePatterns();
// The entries of one group block (whole records only).
FileTypeGroup ReadFileTypeGroupBlock(win::HGLOBAL block);
