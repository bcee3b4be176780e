// Printer device contexts. A page is drawn like any raster DC, at the
// printer's resolution; text is kept as text and handed to the page device
// with our own character positions, so a PDF's text can be searched and
// found where it was drawn. Pages go to PDF through QPdfWriter (device
// name "PDF", output file from CreateDC or the DOCINFO); named printers come
// from a factory that platform/ui installs, since Qt's print support needs
// Widgets. A PDF is kept in memory until EndDoc and written then, so a job
// that is aborted leaves no file.
//
// Threads: a job runs on one thread; the factory is called on that thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/base/printrecords.h"
#include "platform/gdi/gditypes.h"

class QPagedPaintDevice;

namespace win {

struct DOCINFOA {
    int cbSize;
    const char* lpszDocName;
    const char* lpszOutput;
    const char* lpszDatatype;
    DWORD fwType;
};

constexpr int SP_ERROR = -1;
constexpr int SP_APPABORT = -2;

// "DISPLAY" gives a screen DC; "PDF" (any driver) a PDF printer writing to
// the output file; "PDF:<prefix>" a PDF printer that writes document n of
// the DC to <prefix>-<n>.pdf (n from 1; a DOCINFO output wins); any other
// device a named printer through the installed factory. Null when the
// device is unknown.
HRBL_GDI_API HDC CreateDCA(const char* driver, const char* device, const char* output, const DEVMODEA* mode);
HRBL_GDI_API int StartDocA(HDC dc, const DOCINFOA* info);
HRBL_GDI_API int StartPage(HDC dc);
HRBL_GDI_API int EndPage(HDC dc);
HRBL_GDI_API int EndDoc(HDC dc);
HRBL_GDI_API int AbortDoc(HDC dc);
using ABORTPROC = BOOL (*)(HDC, int);
// The procedure is asked after every EndPage; FALSE keeps the pages ended
// so far (EndDoc writes them) and makes EndPage and StartPage answer
// SP_APPABORT.
HRBL_GDI_API int SetAbortProc(HDC dc, ABORTPROC proc);

// Printer information: a printer is known when CreateDCA would make a DC
// for it; DocumentPropertiesA gives its default device mode (A4 portrait,
// one copy) with the orientation, paper and copies of `in` merged in.
constexpr DWORD DM_IN_BUFFER = 8;
constexpr DWORD DM_OUT_BUFFER = 2;
constexpr LONG IDOK_PRINTER = 1;
HRBL_GDI_API BOOL OpenPrinterA(const char* name, HANDLE* printer, const void* defaults);
HRBL_GDI_API BOOL ClosePrinter(HANDLE printer);
HRBL_GDI_API LONG DocumentPropertiesA(HWND owner, HANDLE printer, const char* device, DEVMODEA* out,
                                      const DEVMODEA* in, DWORD mode);

namespace gdi {

// A named printer's page device; `abort` drops what was printed so far.
struct PrinterDevice {
    std::unique_ptr<QPagedPaintDevice> device;
    std::function<void()> abort;
};
using PrinterFactory = std::function<PrinterDevice(const std::string& name, const DEVMODEA* mode, const std::string& output)>;
HRBL_GDI_API void SetPrinterFactory(PrinterFactory factory);

// Resolution of PDF pages, unless a device mode asks for another
// (DM_PRINTQUALITY, 72 to 1200 dpi); DM_PAPERWIDTH and DM_PAPERLENGTH give
// a paper of that size.
constexpr int kPdfDpi = 300;

} // namespace gdi
} // namespace win
