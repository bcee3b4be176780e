// File block, page rectangle, print loop and clipboard picture of the
// vector renderers.
#include "lumen/drawingoutput.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "lumen/frame.h"
#include "lumen/imageprinter.h"
#include "lumen/lumen32.h"
#include "lumen/printengine.h"
#include "platform/base/clipboard.h"
#include "platform/base/memory.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/printer.h"
#include "platform/gdi/region.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/viewercontext.h"

namespace lumen {

// Drops the file held before, so one object can read several files in turn; pointers taken from
// data() earlier are dead after the call, even when it fails.
DrawingFile::Result DrawingFile::Read(const char* path) {
    Free();
    ViewerContext* ctx = State().context;
    std::FILE* f = path ? std::fopen(path, "rb") : nullptr;
    if (!f)
        return Result::Unreadable;
    // Stays -1 when seeking to the end fails, which the check below treats like a failed ftell.
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0)
        size = std::ftell(f);
    std::rewind(f);
    if (size < 0) {
        std::fclose(f);
        return Result::Unreadable;
    }
    // Noted before the limit and the empty check, so refused files report their size too. Where
    // long has 64 bits, a 3 GB file is recorded as 0x7FFFFFFF.
    if (ctx)
        ctx->DocFileSize = static_cast<std::int32_t>(size > 0x7FFFFFFF ? 0x7FFFFFFF : size);
    if (static_cast<unsigned long>(size) > kDrawingFileMax) {
        std::fclose(f);
        ShowErrorMessage(483);
        return Result::NoMemory;
    }
    if (size == 0) {
        std::fclose(f);
        return Result::Unreadable;
    }
    m_block = win::GlobalAlloc(win::GHND, static_cast<std::size_t>(size));
    m_data = m_block ? static_cast<std::uint8_t*>(win::GlobalLock(m_block)) : nullptr;
    if (!m_data) {
        std::fclose(f);
        Free();
        ShowErrorMessage(483);
        return Result::NoMemory;
    }
    // The size kept is what was read, not what was measured: after a short read the zero-filled
    // tail of the block lies outside size().
    m_size = std::fread(m_data, 1, static_cast<std::size_t>(size), f);
    std::fclose(f);
    if (m_size == 0) {
        Free();
        return Result::Unreadable;
    }
    return Result::Read;
}

// m_data is null when locking failed, and then there is no lock to undo. Clearing the members
// makes a second call, such as the destructor's, do nothing.
void DrawingFile::Free() {
    if (m_block) {
        if (m_data)
            win::GlobalUnlock(m_block);
        win::GlobalFree(m_block);
    }
    m_block = nullptr;
    m_data = nullptr;
    m_size = 0;
}

win::RECT DrawingPageRect(win::HDC printer) {
    ViewerContext* ctx = State().context;
    if (ctx && ctx->PrintOption == kPrintMargins) {
        // Margins are inches from the edge of the sheet, not of the printable area: at 600 dpi a
        // left margin of 0.5 puts the side at 300, and a right one of 0.5 on a sheet 4800 wide
        // puts it at 4500.
        const int px = win::GetDeviceCaps(printer, win::LOGPIXELSX);
        const int py = win::GetDeviceCaps(printer, win::LOGPIXELSY);
        auto inches = [](int dpi, float margin) {
            return static_cast<int>(static_cast<std::uint16_t>(static_cast<long>(dpi * margin)));
        };
        return win::RECT{inches(px, ctx->MarginLeft), inches(py, ctx->MarginTop),
                         win::GetDeviceCaps(printer, win::PHYSICALWIDTH) - inches(px, ctx->MarginRight),
                         win::GetDeviceCaps(printer, win::PHYSICALHEIGHT) - inches(py, ctx->MarginBottom)};
    }
    const int left = win::GetDeviceCaps(printer, win::PHYSICALOFFSETX);
    const int top = win::GetDeviceCaps(printer, win::PHYSICALOFFSETY);
    return win::RECT{left, top, left + win::GetDeviceCaps(printer, win::HORZRES),
                     top + win::GetDeviceCaps(printer, win::VERTRES)};
}

// The page rectangle is worked out once and serves each copy. Every way out after the dialog has
// opened must close it and delete the printer DC.
int PrintDrawing(const char* path, const std::function<bool()>& prepare,
                 const std::function<void(win::HDC dc, const win::RECT& page)>& page) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return 1;
    win::HDC dc = CreatePrinterDC();
    if (!dc)
        return 1;
    const win::RECT rect = DrawingPageRect(dc);
    const std::string document = PrintDocumentName(path);
    // Cleared before the dialog and the abort procedure are in place; a cancel left from an
    // earlier job would otherwise end this one after its first copy.
    ctx->UserAbort = 0;
    OpenPrintingDialog(document);
    win::SetAbortProc(dc, PrintAbortProc);
    int result = 0;
    // Runs before the first StartDoc, so a refusal leaves no empty job in the print queue. An
    // empty `prepare` counts as consent.
    if (prepare && !prepare()) {
        ClosePrintingDialog();
        win::DeleteDC(dc);
        return 0;
    }
    for (int copy = 0; copy < ctx->Copies; ++copy) {
        win::DOCINFOA info{sizeof(win::DOCINFOA), document.c_str(), nullptr, nullptr, 0};
        if (win::StartDocA(dc, &info) < 0) {
            result = 1;
            break;
        }
        win::StartPage(dc);
        page(dc, rect);
        win::EndPage(dc);
        win::EndDoc(dc);
        // Looked at once the copy's document has ended: a cancel keeps further copies from
        // starting, and during the last copy it still makes the result 1.
        if (ctx->UserAbort) {
            result = 1;
            break;
        }
    }
    ClosePrintingDialog();
    win::DeleteDC(dc);
    return result;
}

win::HGLOBAL MetafilePictBlock(win::HMETAFILE metafile, const win::RECT& area) {
    win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_DDESHARE | win::GMEM_ZEROINIT,
                                          sizeof(win::METAFILEPICT));
    if (!block)
        return nullptr;
    win::RECT r = area;
    win::HDC screen = win::CreateDCA(nullptr, "DISPLAY", nullptr, nullptr);
    // In this mode a unit is 0.01 mm and y runs upwards, so the converted bottom is negative. At
    // 96 pixels to the inch an area 96 high comes out as about -2540, and the negation below
    // stores 2540.
    win::SetMapMode(screen, win::MM_HIMETRIC);
    win::DPtoLP(screen, reinterpret_cast<win::POINT*>(&r), 2);
    win::DeleteDC(screen);
    auto* pict = static_cast<win::METAFILEPICT*>(win::GlobalLock(block));
    pict->mm = win::MM_ANISOTROPIC;
    pict->xExt = r.right - r.left;
    pict->yExt = -(r.bottom - r.top);
    // The block holds just the handle, so whoever frees the block must delete the metafile as
    // well.
    pict->hMF = metafile;
    win::GlobalUnlock(block);
    return block;
}

bool PutMetafilePict(win::HWND owner, win::HGLOBAL block) {
    if (!block)
        return false;
    if (!win::OpenClipboard(owner)) {
        // Freeing the block alone would leak the metafile whose handle it carries.
        if (auto* pict = static_cast<win::METAFILEPICT*>(win::GlobalLock(block))) {
            win::DeleteMetaFile(pict->hMF);
            win::GlobalUnlock(block);
        }
        win::GlobalFree(block);
        return false;
    }
    // Emptying also makes `owner` the clipboard's owner, and has to come before the data is set,
    // or it would throw the new picture away.
    win::EmptyClipboard();
    win::SetClipboardData(win::CF_METAFILEPICT, block);
    win::CloseClipboard();
    return true;
}

win::RECT ScreenArea() {
    return win::RECT{0, 0, win::GetSystemMetricsScreenWidth(), win::GetSystemMetricsScreenHeight()};
}

int DrawClippedToPreview(win::HWND window, const std::function<int(win::HDC)>& draw) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return 0;
    win::HDC dc = win::GetDC(window);
    if (!dc)
        return 0;
    win::HRGN clip = win::CreateRectRgn(0, 0, ctx->PreviewWidth, ctx->PreviewHeight);
    // The DC takes a copy of the region, so the handle is still ours and is deleted below.
    win::SelectClipRgn(dc, clip);
    const int result = draw(dc);
    win::DeleteObject(clip);
    win::ReleaseDC(window, dc);
    return result;
}

// Converts a copy in batches of 256 on the stack, so the caller's points stay in logical units and
// long paths need no allocation. No points at all count as within reach.
bool WithinReach(win::HDC dc, const win::POINT* points, std::size_t count) {
    constexpr std::size_t kBatch = 256;
    win::POINT device[kBatch];
    for (std::size_t at = 0; at < count; at += kBatch) {
        const std::size_t n = std::min(kBatch, count - at);
        std::copy(points + at, points + at + n, device);
        win::LPtoDP(dc, device, static_cast<int>(n));
        // Widened before abs because the absolute value of the smallest int does not fit in an
        // int.
        for (std::size_t i = 0; i < n; ++i)
            if (std::abs(static_cast<long long>(device[i].x)) > kDeviceReach ||
                std::abs(static_cast<long long>(device[i].y)) > kDeviceReach)
                return false;
    }
    return true;
}

bool WithinReach(win::HDC dc, int left, int top, int right, int bottom) {
    const win::POINT corners[2] = {{left, top}, {right, bottom}};
    return WithinReach(dc, corners, 2);
}

// The limit starts out in device units and is converted to the logical units of the box. A false
// result leaves the box unchanged.
bool CutToReach(win::HDC dc, win::RECT* box) {
    win::POINT reach[2] = {{-kDeviceReach, -kDeviceReach}, {kDeviceReach, kDeviceReach}};
    win::DPtoLP(dc, reach, 2);
    // Where the DC has a surface, a little beyond what it shows is enough:
    // the box's edges there stay out of sight.
    win::RECT clip{};
    const int kind = win::GetClipBox(dc, &clip);
    if ((kind == win::SIMPLEREGION || kind == win::COMPLEXREGION) && clip.right > clip.left && clip.bottom > clip.top) {
        // An eighth of the visible size plus 2 on either side: a clip box 800 wide lets the box
        // reach 102 units past it. An empty clip box, or one whose sides run backwards, leaves the
        // wider device reach in force.
        const int mx = (clip.right - clip.left) / 8 + 2, my = (clip.bottom - clip.top) / 8 + 2;
        reach[0] = win::POINT{clip.left - mx, clip.top - my};
        reach[1] = win::POINT{clip.right + mx, clip.bottom + my};
    }
    // The mapping may run either axis backwards, so the smaller and larger sides are sorted out
    // here; the box comes back with left <= right and top <= bottom.
    const int l = std::max(std::min(box->left, box->right), std::min(reach[0].x, reach[1].x));
    const int r = std::min(std::max(box->left, box->right), std::max(reach[0].x, reach[1].x));
    const int t = std::max(std::min(box->top, box->bottom), std::min(reach[0].y, reach[1].y));
    const int b = std::min(std::max(box->top, box->bottom), std::max(reach[0].y, reach[1].y));
    // A box cut down to a line or a single point still counts as something left.
    if (l > r || t > b)
        return false;
    *box = win::RECT{l, t, r, b};
    return true;
}

} // namespace lumen
