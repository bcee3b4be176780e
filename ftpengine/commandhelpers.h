// Time and name helpers the FTP operations share: MDTM time texts, the
// ASCII-extension test of automatic transfer mode, and the time of a named
// entry in a listing. Pure functions over their arguments, safe on any
// thread (ParseMdtmTime and UtcFromTm read no time zone).
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

#include "platform/base/types.h"

struct FileEntry;

// Seconds since 1970 of a broken-down time read as UTC, whatever the local
// zone; -1 on failure. Out-of-range fields are normalised as mktime does.
std::int64_t UtcFromTm(const std::tm& t);

// The time of an MDTM reply text (the text after the code), "YYYYMMDDhhmmss"
// with optional trailing fractions; servers that write the year 2000 as
// "19100" are read as such. -1 when the text does not hold all six fields.
std::int64_t ParseMdtmTime(const char* text);

// True when name's extension (from its last '.') is one of list's
// ';'-separated extensions, letter case ignored. Entries and names without
// a '.' never match. Lists of any length.
win::BOOL MatchAsciiExtension(const char* list, const char* name);

// A text cut for a log line: at most `limit` bytes (not cutting a UTF-8
// character), and when more was cut off, a mark that says how much.
std::string CutForLog(const std::string& text, std::size_t limit);

// The Time of the first entry of list whose Name is name (letter case
// counts); 0 when none.
std::int64_t FindFileTime(const std::string& name, const FileEntry* list);
