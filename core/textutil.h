// Text, number, date and memory utilities of the application core: texts
// from the program's string table, numbers with thousands separators, list
// dates in the user's formats, and the small global-memory helpers.
//
// Threads: LoadText and the number formatters return a buffer of the calling
// thread (engine threads call them too), valid until that thread's next call
// of the same function. The file-list buffer and the blocks are process-wide
// and used by the user-interface thread. InsertThousandsSeparators reads the
// separator the application object took from the locale at start-up.
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/types.h"

// Texts: missing ids give the empty text.
const char* LoadText(win::UINT id);
std::string LoadTextString(win::UINT id);

// Decimal with ',' between groups of three digits from the right.
const char* FormatNumberWithCommas32(win::DWORD value);
const char* FormatNumberWithCommas64(win::ULONGLONG value);
// Inserts the locale's thousands separator (CBriskBApp::m_cThousandSeparator)
// every three characters of the integer part, in place; the part after the
// last '.' stays as it is, and a leading sign gets no separator after it.
void InsertThousandsSeparators(std::string& text);
// "month/day/year hour:minute" in the user's short date format, a blank and
// the time without seconds. FALSE when a part is missing or not a valid date
// or time; without a time part, out holds the date.
win::BOOL FormatListDateTime(const char* text, std::string& out);

// Memory.
// A fixed block of the given size, locked; null (and a null handle) on failure.
void* AllocFixedLocked(win::HGLOBAL* handle, win::WORD bytes);
// Unlocks and frees a block; nothing for a null handle.
void FreeLockedHandle(win::HGLOBAL handle);
// A locked, zero-filled movable block of 1,032 bytes (a logical palette with
// 256 entries); "Out of memory" and null on failure.
void* AllocLockedBlock1032();
// Unlocks and frees the global block whose memory starts at the pointer;
// nothing for null or for any other pointer.
void FreeLockedBlock(void* pointer);

// The file-list buffer: NUL-terminated file names ended by an empty name,
// filled from a drop or a selection.
extern win::HGLOBAL g_hFileListBuffer;
// Frees the file-list buffer and allocates a movable one of that size whose
// first byte is 0. "Out of memory" and FALSE on failure.
win::BOOL ReallocFileListBuffer(std::size_t bytes);
