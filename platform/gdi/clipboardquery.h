// The clipboard over QClipboard, by our format numbers (each travels under
// its MIME type, platform/base/clipboard.h). A program opens the clipboard,
// empties it to become its owner, sets blocks and closes it; the blocks set
// go to the desktop's clipboard at CloseClipboard. CF_TEXT is text in the
// program's code page (1252) ended by a zero byte, converted to and from
// UTF-8; registered formats carry their exact bytes. CF_ENHMETAFILE takes
// and gives an enhanced metafile handle, CF_METAFILEPICT a METAFILEPICT
// block (its metafile travels as a placeable WMF whose box holds the
// extents in twips), CF_PALETTE a palette handle, CF_BITMAP a bitmap handle
// (travelling as a PNG image). A packed DIB (CF_DIB) travels as a bitmap
// file: the file header is added for the desktop and taken off again.
//
// Ownership: a block given to SetClipboardData is the clipboard's (freed at
// the next EmptyClipboard). A block from GetClipboardData is the
// clipboard's too and lives until CloseClipboard; its size is exactly the
// data (CF_TEXT: the text and its zero byte).
//
// Threads: GUI thread (QClipboard's rule).
#pragma once

#include <string>

#include "platform/base/types.h"

#ifndef HRBL_GDI_API
#define HRBL_GDI_API __attribute__((visibility("default")))
#endif

namespace win {

// FALSE as well when there is no application object or no clipboard.
HRBL_GDI_API BOOL IsClipboardFormatAvailable(UINT format);

// FALSE when it is open already or there is no application object.
HRBL_GDI_API BOOL OpenClipboard(HWND owner);
// Publishes what was set since EmptyClipboard; FALSE when not open.
HRBL_GDI_API BOOL CloseClipboard();
// Drops what the clipboard holds; the opener becomes its owner.
HRBL_GDI_API BOOL EmptyClipboard();
// The block given, or null when the clipboard is not open, was not emptied
// by this opener, or the format is unknown.
HRBL_GDI_API HANDLE SetClipboardData(UINT format, HANDLE block);
// Null when not open or the format is not held.
HRBL_GDI_API HANDLE GetClipboardData(UINT format);

// Code page 1252 and UTF-8 (characters 1252 lacks become '?').
HRBL_GDI_API std::string AnsiToUtf8(const std::string& text);
HRBL_GDI_API std::string Utf8ToAnsi(const std::string& text);

} // namespace win
