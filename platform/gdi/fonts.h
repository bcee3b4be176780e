// Logical fonts as GDI objects: a font handle stands for the LOGFONT it was
// made from, in one process-wide table (this library is shared), until
// DeleteObject. Drawing code turns the record into a real font when it
// draws.
//
// Threads: any; the table has its own lock.
#pragma once

#include "platform/base/types.h"

#define HRBL_GDI_API __attribute__((visibility("default")))

namespace win {

// nullptr when the table is full.
HRBL_GDI_API HFONT CreateFontIndirectA(const LOGFONTA* font);
// FALSE for a handle that is not a live font.
HRBL_GDI_API BOOL DeleteObject(HFONT font);
// The record a live font was made from; FALSE for any other handle.
HRBL_GDI_API BOOL GetFontRecord(HFONT font, LOGFONTA* out);
// Live fonts, for leak checks in tests.
HRBL_GDI_API std::size_t LiveFontCount();

} // namespace win
