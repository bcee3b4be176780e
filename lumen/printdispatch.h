// Printing by file type (MyPrintFile) and printing what a preview window
// shows (MyPreviewPrint): the print engine's image, text and rich-edit
// printers, the drawing printers and the sheet printers. HTML pages are
// laid out and printed in process: no program is started, no script runs
// and nothing is fetched from the network.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include "platform/base/types.h"

namespace lumen {

// The result of the printer that ran (as a rule 0 printed, nonzero not).
int MyPrintFile(const char* path);
void MyPreviewPrint(win::HWND preview);

// An HTML page printed through a hidden rich-edit control; nonzero when it
// could not be read or printed.
int PrintHtmlFile(const char* path);

} // namespace lumen
