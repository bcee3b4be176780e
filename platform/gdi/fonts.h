// Logical fonts as GDI objects: a font handle stands for the LOGFONT it was
// made from, in the process-wide object table, until DeleteObject. Drawing
// code turns the record into a real font when it draws: the face name goes
// through a substitution table (the Windows faces the program names map to
// installed families), the height follows GDI's sign rule (negative: the
// character height, positive: the cell height) at the device's resolution,
// and glyphs are never antialiased.
//
// Threads: any; the table has its own lock.
#pragma once

#include <string>

#include <QFont>

#include "platform/gdi/gditypes.h"

namespace win {

// nullptr when the table is full.
HRBL_GDI_API HFONT CreateFontIndirectA(const LOGFONTA* font);
HRBL_GDI_API HFONT CreateFontA(int height, int width, int escapement, int orientation, int weight, DWORD italic,
                               DWORD underline, DWORD strikeOut, DWORD charSet, DWORD outPrecision,
                               DWORD clipPrecision, DWORD quality, DWORD pitchAndFamily, const char* face);
// FALSE for a handle that is not a live font.
HRBL_GDI_API BOOL DeleteObject(HFONT font);
// The record a live font was made from; FALSE for any other handle.
HRBL_GDI_API BOOL GetFontRecord(HFONT font, LOGFONTA* out);
// Live fonts, for leak checks in tests.
HRBL_GDI_API std::size_t LiveFontCount();

namespace gdi {

// The installed family drawn for a face name (case-insensitive); an empty
// or unknown name gives the default sans-serif family.
HRBL_GDI_API std::string SubstituteFace(const char* face, BYTE pitchAndFamily);
// The Qt font for a record at `dpi` pixels per inch.
HRBL_GDI_API QFont RealizeFont(const LOGFONTA& font, int dpi);

} // namespace gdi
} // namespace win
