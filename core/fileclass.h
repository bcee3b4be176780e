// File classification from a file's name or its first bytes: the type code
// from the user's file-type patterns (the file manager's pattern table), the
// type code of an open-as menu command, the text-or-binary test, and the
// name tests for programs and for the formats the archive viewers handle.
// The document dispatcher and the viewers act on the results.
//
// Threads: ClassifyFileByName writes the shared context record and reads the
// pattern table, both the user-interface thread's; the rest are pure and
// safe anywhere.
#pragma once

#include <string_view>

#include "platform/base/types.h"
#include "shared/filetypes.h"

// Sets g_pViewerContext->FileType from the first pattern of the table that
// matches the path's name (upper-cased), or to 0. Always TRUE.
win::BOOL ClassifyFileByName(const char* path);
// The code alone, leaving the shared record as it is: the thumbnail
// workers classify on their own threads (the table never changes after
// start-up).
FileTypeCode FileTypeOfName(const char* path);
// The same, for callers that want only the side effect.
win::BOOL ClassifyFile(const char* path);

// One pattern (upper-case, '?' and '*') against an upper-cased name, by the
// matcher's own rules: a pattern matches any name that ends with it, a star
// skips to the first occurrence of the character after it and never looks
// further, and a pattern ending in a star matches nothing.
bool MatchFileTypePattern(std::string_view pattern, std::string_view name);

// Open-as menu: seven groups of 80 commands from 45904.
inline constexpr win::UINT kOpenAsFirstCommand = 45904;
inline constexpr int kOpenAsGroupCount = 7;
inline constexpr int kOpenAsGroupSize = 80;
inline constexpr FileTypeCode kOpenAsGroupBase[kOpenAsGroupCount] = {1, 300, 20, 200, 100, 400, 550};
// The type code of an open-as command; 0 for any other id.
FileTypeCode MapOpenAsCommand(win::UINT id);

// TRUE when the file is to be shown as binary: at least half of the bytes
// seen so far are 0 or 128 and above at some binary byte of its first 512;
// also TRUE when it cannot be read or is empty.
win::BOOL LooksBinary(const char* path);

// Upper-cases name in place; TRUE when it contains ".EXE", ".PIF", ".BAT"
// or ".COM" anywhere.
win::BOOL IsProgramFileName(char* name);

// Extension of the name part, without regard to case.
win::BOOL IsMimeFileName(const char* name);   // mme, eml, b64
win::BOOL IsBinHexFileName(const char* name); // hqx
win::BOOL IsGzipFileName(const char* name);   // z, gz, tgz, taz
win::BOOL IsTarFileName(const char* name);    // tar
