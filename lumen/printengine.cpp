// Printer DC, page rectangle, PRINTING dialog and abort procedure.
#include "lumen/printengine.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include <QCoreApplication>
#include <QDialog>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "lumen/printingdialog.h"
#include "platform/base/memory.h"
#include "platform/base/messages.h"
#include "platform/base/printrecords.h"
#include "platform/base/winini.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/printer.h"
#include "platform/ui/wnd.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

// Holds the single dialog between calls and owns it: resetting the pointer destroys it.
std::unique_ptr<CPrintingDialog>& Dialog() {
    static std::unique_ptr<CPrintingDialog> dialog;
    return dialog;
}

// The name at a DEVNAMES offset, read only inside the block.
std::string NameAt(const char* block, std::size_t size, std::uint16_t offset) {
    // An offset outside the block gives an empty name, and a name without a terminator ends at the
    // block's end.
    if (offset >= size)
        return {};
    return std::string(block + offset, strnlen(block + offset, size - offset));
}

struct PrinterNames {
    std::string driver, device, port;
};

bool FromDevNames(PrinterNames* out) {
    ViewerContext* ctx = State().context;
    if (!ctx || !ctx->DevNames)
        return false;
    const std::size_t size = win::GlobalSize(ctx->DevNames);
    const char* block = static_cast<const char*>(win::GlobalLock(ctx->DevNames));
    if (!block)
        return false;
    bool ok = size >= sizeof(win::DEVNAMES);
    if (ok) {
        win::DEVNAMES names;
        std::memcpy(&names, block, sizeof names);
        out->driver = NameAt(block, size, names.wDriverOffset);
        out->device = NameAt(block, size, names.wDeviceOffset);
        out->port = NameAt(block, size, names.wOutputOffset);
    }
    // The names are copies by now, so they outlive the lock.
    win::GlobalUnlock(ctx->DevNames);
    return ok;
}

// "device,driver,port": the device up to the first ",", the driver and
// port the next two parts of the rest split at "," and blanks.
bool FromProfile(PrinterNames* out) {
    // "Big Laser,drv,LPT1:" gives the device "Big Laser", the driver "drv" and the port "LPT1:".
    // Only the device may contain blanks.
    char value[256];
    win::GetProfileStringA("windows", "device", "", value, sizeof value);
    char* comma = std::strchr(value, ',');
    if (!comma)
        return false;
    *comma = '\0';
    out->device = value;
    char* save = nullptr;
    // strtok_r treats a run of separators as one, so a blank after the comma does no harm. It cuts
    // up value in place, hence the copies into strings.
    char* driver = strtok_r(comma + 1, ", ", &save);
    char* port = driver ? strtok_r(nullptr, ", ", &save) : nullptr;
    if (out->device.empty() || !driver || !port)
        return false;
    out->driver = driver;
    out->port = port;
    return true;
}

} // namespace

win::HDC CreatePrinterDC() {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return nullptr;
    PrinterNames names;
    if (ctx->DevNames) {
        // Once DevNames is set, a block that cannot be used means no printer: the profile's
        // default is not tried.
        if (!FromDevNames(&names))
            return nullptr;
        const win::DEVMODEA* mode = nullptr;
        win::DEVMODEA copy{};
        // The device mode is optional. A missing or too small block leaves mode null, and the DC
        // is created without particular settings.
        if (ctx->DevMode && win::GlobalSize(ctx->DevMode) >= sizeof(win::DEVMODEA)) {
            if (const void* m = win::GlobalLock(ctx->DevMode)) {
                std::memcpy(&copy, m, sizeof copy);
                win::GlobalUnlock(ctx->DevMode);
                mode = &copy;
            }
        }
        return win::CreateDCA(names.driver.c_str(), names.device.c_str(), names.port.c_str(), mode);
    }
    if (!FromProfile(&names))
        return nullptr;
    return win::CreateDCA(names.driver.c_str(), names.device.c_str(), names.port.c_str(), nullptr);
}

void PrinterDeviceAndPort(std::string* device, std::string* port) {
    PrinterNames names;
    ViewerContext* ctx = State().context;
    if (ctx && ctx->DevNames)
        FromDevNames(&names);
    else
        FromProfile(&names);
    *device = names.device;
    *port = names.port;
}

// Fills rect with device pixels for the given mode. It stays untouched when the DC or its
// resolution is unusable.
void CalcPrintRect(win::HDC dc, win::RECT* rect, win::WORD mode, unsigned width, unsigned height) {
    if (!dc || !rect)
        return;
    const int lx = win::GetDeviceCaps(dc, win::LOGPIXELSX);
    const int ly = win::GetDeviceCaps(dc, win::LOGPIXELSY);
    const int hr = win::GetDeviceCaps(dc, win::HORZRES);
    const int vr = win::GetDeviceCaps(dc, win::VERTRES);
    if (lx <= 0 || ly <= 0)
        return;
    // Half an inch at the sides and two thirds at top and bottom: at 600 dots per inch, s is 300
    // and t is 400.
    const int s = lx / 2;
    const int t = (2 * ly) / 3;
    const double w = hr - 2 * s;
    const double h = vr - 2 * t;
    switch (mode) {
    // A picture taller than wide fills the height and its width follows, otherwise the reverse. On
    // a 4800 by 6400 page at 600 dots per inch h is 5600, so a 100 by 200 picture is 2800 wide and
    // its right edge is 3100. The ratio of lx to ly keeps the shape on printers with unequal
    // resolutions.
    case kPrintRectFit:
        if (width == 0 || height == 0) {
            *rect = win::RECT{s, t, hr - s, vr - t};
        } else if (width < height) {
            *rect = win::RECT{s, t, s + static_cast<int>(std::trunc(h * lx * width / (double(ly) * height))), vr - t};
        } else {
            *rect = win::RECT{s, t, hr - s, t + static_cast<int>(std::trunc(w * ly * height / (double(lx) * width)))};
        }
        break;
    case kPrintRectScaled: {
        // The factors must be read before rect is overwritten. A left of 2 with width 100 puts the
        // right edge at s + 200.
        const long long sx = rect->left, sy = rect->top;
        *rect = win::RECT{s, t, static_cast<int>(s + sx * width), static_cast<int>(t + sy * height)};
        break;
    }
    case kPrintRectMargins: {
        ViewerContext* ctx = State().context;
        if (!ctx)
            return;
        // Margins are in inches: 0.5 at 600 dots per inch is 300 dots, so on a page 4800 wide the
        // right edge is 4500. Width and height play no part.
        const float fx = static_cast<float>(lx), fy = static_cast<float>(ly);
        *rect = win::RECT{static_cast<int>(std::trunc(fx * ctx->MarginLeft)), static_cast<int>(std::trunc(fy * ctx->MarginTop)),
                          static_cast<int>(std::trunc(hr - fx * ctx->MarginRight)),
                          static_cast<int>(std::trunc(vr - fy * ctx->MarginBottom))};
        break;
    }
    // kPrintRectPage arrives here, as does an unknown mode: the whole page inside the fixed
    // margins.
    default:
        *rect = win::RECT{s, t, hr - s, vr - t};
        break;
    }
}

void OpenPrintingDialog(const std::string& documentText) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return;
    ClosePrintingDialog();
    // A cancel left over from the previous job would make PrintAbortProc stop this one at once.
    ctx->UserAbort = 0;
    std::string device, port;
    PrinterDeviceAndPort(&device, &port);
    char printer[600];
    std::snprintf(printer, sizeof printer, "on %s on %s", device.c_str(), port.c_str());
    auto dialog = std::make_unique<CPrintingDialog>(documentText, printer);
    // When the window cannot be created, PrintDialog stays null and SetPrintingStatus does
    // nothing.
    if (!dialog->CreateModeless(win::GetFocus()))
        return;
    dialog->Dialog()->show();
    ctx->PrintDialog = dialog->m_hWnd;
    Dialog() = std::move(dialog);
}

void SetPrintingStatus(const std::string& text) {
    if (Dialog())
        Dialog()->SetStatus(text);
}

void ClosePrintingDialog() {
    // The handle leaves the context before the window is destroyed, so it is not found there
    // during the teardown.
    if (ViewerContext* ctx = State().context)
        ctx->PrintDialog = nullptr;
    Dialog().reset();
}

// Returns FALSE to stop the job, which is also the answer when there is no context to hold the
// cancel flag.
win::BOOL PrintAbortProc(win::HDC, int) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return win::FALSE;
    // The dialog's buttons are widgets: serve the toolkit's events too.
    if (QCoreApplication::instance())
        QCoreApplication::processEvents();
    win::MSG msg;
    // The flag is tested before each message, so a cancel set while one is dispatched ends the
    // pumping at once.
    while (!ctx->UserAbort && win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
        // Key presses addressed to the dialog window itself are dispatched without being turned
        // into characters.
        if (msg.hwnd != ctx->PrintDialog)
            win::TranslateMessage(&msg);
        win::DispatchMessage(&msg);
    }
    return ctx->UserAbort ? win::FALSE : win::TRUE;
}

std::string PrintDocumentName(const char* path) {
    char name[4160];
    SplitPathName(nullptr, name, path ? path : "");
    return std::string(GetResString(20)) + name;
}

std::string PrintDocumentTitle(unsigned id) {
    std::string title = GetResString(20);
    return title + GetResString(id);
}

int DetectLineEnd(const char* path) {
    FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return 0;
    unsigned char buffer[1024];
    const std::size_t n = std::fread(buffer, 1, sizeof buffer, f);
    std::fclose(f);
    if (n == 0)
        return 0;
    // Line feed is looked for first, so "a\r\nb" gives 10. Only text with no line feed in the
    // bytes read can give 13, and text with neither gives 10.
    if (std::memchr(buffer, '\n', n))
        return '\n';
    if (std::memchr(buffer, '\r', n))
        return '\r';
    return '\n';
}

} // namespace lumen
