// The two text-file printers: the simple layout (the printer's default
// font, lines cut at the page width and continued on the next line) and the
// column layout (a printer font in twips, one or two columns per sheet,
// tabs expanded, form feeds ending a column).
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/gdi/gditypes.h"

namespace lumen {

// One row of the column layout: lengths in twips, y downwards negative.
struct ColumnLayout {
    std::int32_t landscape, columns, fontHeight, columnWidth, linesPerColumn, lineStep;
    std::int32_t x1[4], y1[4], x2[4], y2[4];
};
extern const ColumnLayout kColumnLayouts[3];

// ViewerContext.PrintOutput nonzero: the simple layout; else the columns.
int PrintTextFile(const char* path);
// UserAbort, or 1 when no printer or a page failed.
int PrintTextSimple(const char* path);
// 0, or 1 after a failure (with its message).
int PrintTextColumns(const char* path);

// Prints one column from `buffer` (`bytesLeft` of it unread from its
// start); the bytes still left afterwards.
long PrintTextColumn(win::HDC dc, int x, int y, int lineStep, int charsPerLine, int lineCount, long bytesLeft,
                     const std::uint8_t* buffer, int lineEnd);

} // namespace lumen
