// Formatted text laid out in twips into any device context: the rich-edit
// control's formatting range (printing, print preview, bands on a bitmap).
// The text is 8-bit (code page 1252); CR LF, a lone CR or a lone LF ends a
// paragraph; positions are byte offsets into the text, so a paragraph end
// counts as the characters it has. Lines break after the last blank that
// fits (inside a word when none does), blanks at a line's end hang in the
// margin, a tab goes on to the next half inch. A line is placed only when
// it fits the rectangle's height, except the first one of a band, so a
// caller that goes on from the returned position always makes progress.
// Measuring and drawing both use the DC's own metrics, so what was measured
// is what is drawn; the DC is taken to be in MM_TEXT.
//
// Threads: the thread that uses the DC.
#pragma once

#include <string>
#include <vector>

#include "platform/gdi/gditypes.h"

namespace win::gdi {

struct FormattedRun {
    std::string text;
    std::string face; // as the document names it; substituted when drawn
    int halfPoints = 20;
    bool bold = false;
    bool italic = false;
    bool underline = false;
    BYTE pitchAndFamily = 0;
};

struct TextBand {
    LONG next = 0;         // first position not placed
    LONG bottomTwips = 0;  // bottom of the last line placed
};

// Lays out the text from `first` up to `last` (-1 or beyond the end: to the
// end) in `area` (twips from the DC's origin) and draws it when `render`.
HRBL_GDI_API TextBand LayoutTextBand(HDC dc, const std::vector<FormattedRun>& runs, LONG first, LONG last,
                                     const RECT& areaTwips, bool render);

} // namespace win::gdi
