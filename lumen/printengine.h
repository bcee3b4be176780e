// The print engine every printer of the library shares: the printer DC
// from Print Setup's device records or the profile's default printer, the
// page rectangle of an image, the modeless PRINTING dialog and the abort
// procedure that serves the queue while the spooler works. One job runs at
// a time: the dialog and the cancel flag live in the context record.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <string>

#include "platform/gdi/gditypes.h"

namespace lumen {

// From ViewerContext.DevNames (and DevMode), else the profile's [windows]
// "device" ("device,driver,port"); null when neither names a printer.
win::HDC CreatePrinterDC();
// The device and port names of the printer CreatePrinterDC uses (empty
// when there is none).
void PrinterDeviceAndPort(std::string* device, std::string* port);

// Modes of CalcPrintRect.
constexpr win::WORD kPrintRectFit = 1;
constexpr win::WORD kPrintRectPage = 2;
constexpr win::WORD kPrintRectScaled = 3; // rect's left, top in: the scale factors
constexpr win::WORD kPrintRectMargins = 4;
void CalcPrintRect(win::HDC dc, win::RECT* rect, win::WORD mode, unsigned width, unsigned height);

// The modeless PRINTING dialog (its window in ViewerContext.PrintDialog)
// with the document text; UserAbort is cleared.
void OpenPrintingDialog(const std::string& documentText);
void SetPrintingStatus(const std::string& text);
void ClosePrintingDialog();
// Pumps the queue while the user has not cancelled; TRUE: go on.
win::BOOL PrintAbortProc(win::HDC dc, int error);

// "Printing: " and the file's name without folder.
std::string PrintDocumentName(const char* path);
// "Printing: " and the library's text `id` ("Draft", "Text").
std::string PrintDocumentTitle(unsigned id);
// The line end of a text file from its first 1,024 bytes: 10, 13, or 0
// for an empty or unreadable file.
int DetectLineEnd(const char* path);

} // namespace lumen
