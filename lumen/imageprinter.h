// The image printer: the library's current image stretched into the page
// rectangle of the print option, one document per copy.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

namespace lumen {

// Print options of ViewerContext.PrintOption.
constexpr int kPrintFit = 3701;
constexpr int kPrintStretch = 3702;
constexpr int kPrintMargins = 3703;
constexpr int kPrintScaled = 3704;

// Prints ViewerContext.CurrentDib (or CurrentBitmap through a temporary
// DIB). The number of the message shown (477, 478, 475), or 0.
int PrintCurrentImage();

} // namespace lumen
