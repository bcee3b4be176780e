// The header line of printed pages (text documents and sheets): the date,
// the document's file name and the page number in a band a quarter inch
// high ending half an inch below the top edge, with a rule at its bottom.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include "platform/gdi/gditypes.h"

namespace lumen {

// Draws in device units (the caller sets pixel mapping); leaves the DC's
// text colour and pen as they were.
void DrawPrintPageHeader(win::HDC printer, int page);

// The header band of a printer: x from LOGPIXELSX / 2 over HORZRES -
// LOGPIXELSX, y from LOGPIXELSY / 2 - LOGPIXELSY / 4 to LOGPIXELSY / 2.
win::RECT PrintPageHeaderBand(win::HDC printer);

} // namespace lumen
