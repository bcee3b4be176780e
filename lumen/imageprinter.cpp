// The image printer over the print engine.
#include "lumen/imageprinter.h"

#include <cstring>
#include <string>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "lumen/packeddib.h"
#include "lumen/printengine.h"
#include "lumen/sheets/pageheader.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/printer.h"
#include "platform/ui/wnd.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

// kPrintMargins has no case of its own: it and any unknown option print within the margins.
win::WORD ModeOf(int option) {
    switch (option) {
    case kPrintFit: return kPrintRectFit;
    case kPrintStretch: return kPrintRectPage;
    case kPrintScaled: return kPrintRectScaled;
    default: return kPrintRectMargins;
    }
}

std::string DocumentText(const char* path) {
    char name[4160];
    SplitPathName(nullptr, name, path);
    // The search is case-sensitive and matches anywhere in the name; a temporary name is replaced
    // by string 80 as the document title.
    if (std::strstr(name, ".TMP"))
        return GetResString(80);
    return PrintDocumentName(path);
}

} // namespace

int PrintCurrentImage() {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return 0;
    win::HGLOBAL dib = ctx->CurrentDib;
    bool temporary = false;
    if (!dib && ctx->CurrentBitmap) {
        MakeHalftonePalette();
        dib = BitmapToDib(ctx->CurrentBitmap, ctx->CurrentPalette);
        // A DIB made here is freed at the end, while CurrentDib is only borrowed and stays with
        // the context.
        temporary = dib != nullptr;
    }
    int message = 0;
    const std::size_t size = dib ? win::GlobalSize(dib) : 0;
    auto* header = dib ? static_cast<const win::BITMAPINFOHEADER*>(win::GlobalLock(dib)) : nullptr;
    win::HDC dc = nullptr;
    // The image is checked before the printer is asked for, so this path has no device context to
    // delete.
    if (!header || size < sizeof(win::BITMAPINFOHEADER)) {
        message = 478;
    } else if (!(dc = CreatePrinterDC())) {
        message = 477;
    } else {
        win::SetStretchBltMode(dc, win::COLORONCOLOR);
        const int width = DibWidth(header);
        const int height = DibHeight(header);
        // The scale values travel into CalcPrintRect in left and top; afterwards the same
        // rectangle holds the place on the page.
        win::RECT rect{ctx->PrintScaleX, ctx->PrintScaleY, 0, 0};
        CalcPrintRect(dc, &rect, ModeOf(ctx->PrintOption), static_cast<unsigned>(width), static_cast<unsigned>(height));
        if (ctx->PrintHeader && rect.top == 0) {
            // Below the header band, which ends half an inch down.
            const int shift = win::GetDeviceCaps(dc, win::LOGPIXELSY) * 5 / 8;
            rect.top += shift;
            rect.bottom += shift;
        }
        const std::string document = DocumentText(ctx->FilePath);
        OpenPrintingDialog(document);
        win::SetAbortProc(dc, PrintAbortProc);
        // Cleared before the first copy so that an abort of an earlier job cannot end this one.
        ctx->UserAbort = 0;
        const std::uint8_t* bits = FindDibBits(header);
        // The distance from the header to the pixels: a 40-byte header with 256 four-byte colours
        // gives 1064. The size left after it bounds the pixel read, and is 0 when the offset
        // reaches the end of the block.
        const std::size_t bitsOffset = static_cast<std::size_t>(bits - reinterpret_cast<const std::uint8_t*>(header));
        const win::DibBlock block{reinterpret_cast<const win::BITMAPINFO*>(header), bitsOffset, bits,
                                  size > bitsOffset ? size - bitsOffset : 0};
        for (int copy = 0; copy < ctx->Copies && !message; ++copy) {
            win::DOCINFOA info{sizeof(win::DOCINFOA), document.c_str(), nullptr, nullptr, 0};
            if (win::StartDocA(dc, &info) <= 0)
                break;
            win::StartPage(dc);
            if (ctx->PrintHeader)
                DrawPrintPageHeader(dc, 1);
            // A failed stretch only sets the message; the page and document are still ended before
            // the loop condition stops further copies.
            if (win::StretchDIBitsBounded(dc, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top, 0, 0,
                                          width, height, block, win::DIB_RGB_COLORS, win::SRCCOPY) == 0)
                message = 475;
            win::EndPage(dc);
            win::EndDoc(dc);
            // Tested after EndDoc, so an aborted copy is still closed properly.
            if (ctx->UserAbort)
                break;
        }
        ClosePrintingDialog();
        win::DeleteDC(dc);
    }
    // The lock is released before a temporary DIB is freed, and the message box waits until the
    // printer and memory are given back.
    if (header)
        win::GlobalUnlock(dib);
    if (temporary)
        FreeDib(dib);
    if (message)
        win::MessageBox(win::GetFocus(), GetResString(static_cast<win::UINT>(message)), nullptr, win::MB_OK | win::MB_ICONERROR);
    return message;
}

} // namespace lumen
