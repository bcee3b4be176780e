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

// "DISPLAY" gives a screen DC; "PDF" (any driver) a PDF printer; any other
// device a named printer through the installed factory. Null when the
// device is unknown.
HRBL_GDI_API HDC CreateDCA(const char* driver, const char* device, const char* output, const DEVMODEA* mode);
HRBL_GDI_API int StartDocA(HDC dc, const DOCINFOA* info);
HRBL_GDI_API int StartPage(HDC dc);
HRBL_GDI_API int EndPage(HDC dc);
HRBL_GDI_API int EndDoc(HDC dc);
HRBL_GDI_API int AbortDoc(HDC dc);
using ABORTPROC = BOOL (*)(HDC, int);
HRBL_GDI_API int SetAbortProc(HDC dc, ABORTPROC proc);

namespace gdi {

// A named printer's page device; `abort` drops what was printed so far.
struct PrinterDevice {
    std::unique_ptr<QPagedPaintDevice> device;
    std::function<void()> abort;
};
using PrinterFactory = std::function<PrinterDevice(const std::string& name, const DEVMODEA* mode, const std::string& output)>;
HRBL_GDI_API void SetPrinterFactory(PrinterFactory factory);

// Resolution of PDF pages.
constexpr int kPdfDpi = 300;

} // namespace gdi
} // namespace win
