// The header line of printed pages (text documents and sheets): the date,
// the document's file name and the page number in a band a quarter inch
// high ending half an inch below the top edge, with a rule at its bottom.
// Sheets also get a footer: a text at the left (the sheet's name) and the
// page number at the right, in a band from half an inch above the bottom
// edge, with a rule along its top.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include "platform/gdi/gditypes.h"

namespace lumen {

// Draws in device units (the caller sets pixel mapping); leaves the DC's
// text colour and pen as they were.
void DrawPrintPageHeader(win::HDC printer, int page);

// The footer with `text` at the left and "Page: %d" of `page` at the
// right; device units, text colour and pen left as they were.
void DrawPrintPageFooter(win::HDC printer, const char* text, int page);

// The header band of a printer: x from LOGPIXELSX / 2 over HORZRES -
// LOGPIXELSX, y from LOGPIXELSY / 2 - LOGPIXELSY / 4 to LOGPIXELSY / 2.
win::RECT PrintPageHeaderBand(win::HDC printer);
// The footer band: the same x, y from VERTRES - LOGPIXELSY / 2 down a
// quarter inch.
win::RECT PrintPageFooterBand(win::HDC printer);

} // namespace lumen
