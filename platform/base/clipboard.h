// Registered clipboard formats: one process-wide table of names, numbered
// from 0xC000 in the order they are first registered (names compare without
// regard to case, as the system's table does), and the MIME type each format
// travels under on the desktop's clipboard and in drags.
//
// Threads: any; the table has its own lock and lives as long as the process.
#pragma once

#include <string>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

// Predefined formats the program uses.
constexpr UINT CF_TEXT = 1;
constexpr UINT CF_BITMAP = 2;
constexpr UINT CF_METAFILEPICT = 3;
constexpr UINT CF_DIB = 8;
constexpr UINT CF_PALETTE = 9;
constexpr UINT CF_ENHMETAFILE = 14;
constexpr UINT CF_HDROP = 15;
// The FTP views' private drag formats (not registered).
constexpr UINT CF_FTPLISTDRAG_FORMAT = 0x200;
constexpr UINT CF_FTPTREEDRAG_FORMAT = 0x201;

constexpr UINT kFirstRegisteredClipboardFormat = 0xC000;

// The format's number for the name (the same number for the life of the
// process); 0 for an empty name or a full table.
HRBL_BASE_API UINT RegisterClipboardFormat(const char* name);
// The registered name (as first registered) of a format; 0 and nothing
// written for a predefined or unknown format. Returns the characters
// copied, at most size - 1, with a terminating zero.
HRBL_BASE_API int GetClipboardFormatName(UINT format, char* name, int size);
// The MIME type of a format: "text/plain" (CF_TEXT), "image/bmp" (CF_DIB,
// as a bitmap file), "image/png" (CF_BITMAP, a device-dependent bitmap),
// "text/uri-list" (CF_HDROP), "image/wmf" (CF_METAFILEPICT, as a placeable
// WMF), "image/emf" (CF_ENHMETAFILE), "application/x-harborline-palette"
// (CF_PALETTE, a LOGPALETTE), "text/rtf" ("Rich Text Format"), and
// "application/x-harborline-" plus the registered name for the others (and
// "ftplistdrag", "ftptreedrag" for the two private drag formats); empty for
// an unknown number.
HRBL_BASE_API std::string ClipboardFormatMimeType(UINT format);
// The format a MIME type stands for, the inverse of the above over the
// predefined formats and those registered so far; 0 for any other type.
HRBL_BASE_API UINT ClipboardFormatOfMimeType(const std::string& mime);

} // namespace win
