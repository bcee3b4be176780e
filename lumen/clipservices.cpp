/*
 * Turns a file or the content of a preview window into clipboard data, choosing the form by type
 * code and by the state of the preview record. Images travel through the context's CurrentDib and
 * CurrentBitmap: a loader or a copy fills them, CopyCurrentImage hands one over and clears its
 * field, and a closing FreeCurrentImage drops what the clipboard did not take. A handle the
 * clipboard has accepted is its property, so a field left set after success would get that memory
 * freed twice.
 */
#include "lumen/clipservices.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>

#include "lumen/currentimage.h"
#include "lumen/frame.h"
#include "lumen/imageload.h"
#include "lumen/lumen32.h"
#include "lumen/metafiles.h"
#include "lumen/packeddib.h"
#include "lumen/quantize.h"
#include "lumen/richeditviews.h"
#include "lumen/sheetservices.h"
#include "lumen/vectordrawings.h"
#include "lumen/videoframes.h"
#include "lumen/worddocuments.h"
#include "platform/base/clipboard.h"
#include "platform/base/folders.h"
#include "platform/base/memory.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/printer.h"
#include "platform/ui/richedit.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/dibhelpers.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

ViewerContext* Context() {
    return State().context;
}

// The clipboard for one call: opened for the main window and emptied.
class OpenedClipboard {
public:
    // Emptying happens on construction, so a caller that wants to keep the old content when it has
    // nothing to give must check first, as CopyCurrentImage does.
    OpenedClipboard() {
        ViewerContext* ctx = Context();
        m_bOpen = win::OpenClipboard(ctx ? ctx->OwnerWindow : nullptr) != 0;
        if (m_bOpen)
            win::EmptyClipboard();
    }
    ~OpenedClipboard() {
        if (m_bOpen)
            win::CloseClipboard();
    }
    bool Open() const { return m_bOpen; }

private:
    bool m_bOpen = false;
};

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Takes the block over: it goes to the clipboard or is freed here on failure, so the caller must
// not use it after the call.
bool SetText(win::HGLOBAL text) {
    OpenedClipboard clipboard;
    if (!clipboard.Open() || !text) {
        if (text)
            win::GlobalFree(text);
        return false;
    }
    if (!win::SetClipboardData(win::CF_TEXT, text)) {
        win::GlobalFree(text);
        return false;
    }
    return true;
}

// Code 401 asks for Excel, 402 for Quattro, and the other codes the callers let through, 400 and
// 403, for Lotus123. The text is made first, so the clipboard is not held open during the
// conversion.
void CopySheetText(std::uint16_t code, const std::function<win::HGLOBAL(SheetFormat)>& get) {
    SheetFormat format = code == 401 ? SheetFormat::Excel : code == 402 ? SheetFormat::Quattro : SheetFormat::Lotus123;
    win::HGLOBAL text = get(format);
    OpenedClipboard clipboard; // emptied whatever the sheet gave
    if (clipboard.Open() && text && !win::SetClipboardData(win::CF_TEXT, text))
        win::GlobalFree(text);
    else if (!clipboard.Open() && text)
        win::GlobalFree(text);
}

// A drawing's metafile (codes 20 to 24); a clipboard file's bitmap or text
// when it holds no drawing.
void CopyDrawing(std::uint16_t code, const char* path) {
    ViewerContext* ctx = Context();
    // The image and DocumentPath are cleared before the picture is asked for, so a DIB or a path
    // found afterwards is not left over from an earlier file.
    FreeCurrentImage();
    ctx->DocumentPath[0] = '\0';
    OpenedClipboard clipboard;
    if (!clipboard.Open())
        return;
    const ClipboardPicture picture = code == 23 ? CgmClipboardMetafile(path)
                                     : code == 24 ? WpgClipboardMetafile(path)
                                                  : ClipboardMetafile(path);
    if (picture.format && picture.handle) {
        win::SetClipboardData(picture.format, picture.handle);
        return;
    }
    if (ctx->CurrentDib) {
        if (win::SetClipboardData(win::CF_DIB, ctx->CurrentDib))
            ctx->CurrentDib = nullptr;
        return;
    }
    if (ctx->DocumentPath[0]) {
        std::string temporary = ctx->DocumentPath;
        ctx->DocumentPath[0] = '\0';
        std::unique_ptr<std::FILE, FileCloser> file(std::fopen(temporary.c_str(), "rb"));
        if (file) {
            std::string text;
            char chunk[4096];
            std::size_t got;
            while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
                text.append(chunk, got);
            if (!text.empty()) {
                win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_DDESHARE, text.size() + 1);
                if (char* p = block ? static_cast<char*>(win::GlobalLock(block)) : nullptr) {
                    std::memcpy(p, text.data(), text.size());
                    p[text.size()] = '\0';
                    win::GlobalUnlock(block);
                    if (!win::SetClipboardData(win::CF_TEXT, block))
                        win::GlobalFree(block);
                }
            }
        }
        std::remove(temporary.c_str());
    }
}

// Plays the plugin's metafile into a new memory metafile and wraps that copy in a METAFILEPICT.
// The preview fields are set to the whole screen first and later give the suggested size.
void CopyPluginDrawing(const char* path) {
    ViewerContext* ctx = Context();
    ctx->PreviewWidth = win::GetSystemMetricsScreenWidth();
    ctx->PreviewHeight = win::GetSystemMetricsScreenHeight();
    ctx->PreviewOriginX = ctx->PreviewOriginY = 0;
    win::HMETAFILE metafile = PluginMetafile(path);
    if (!metafile)
        return;
    win::HDC recorder = win::CreateMetaFileA(nullptr);
    win::PlayMetaFile(recorder, metafile);
    win::HMETAFILE copy = win::CloseMetaFile(recorder);
    win::DeleteMetaFile(metafile);
    win::HGLOBAL block = copy ? win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_DDESHARE, sizeof(win::METAFILEPICT))
                              : nullptr;
    auto* pict = block ? static_cast<win::METAFILEPICT*>(win::GlobalLock(block)) : nullptr;
    if (!pict) {
        if (copy)
            win::DeleteMetaFile(copy);
        if (block)
            win::GlobalFree(block);
        return;
    }
    // The screen in 0.01 mm as the suggested size.
    win::RECT r{0, 0, ctx->PreviewWidth, ctx->PreviewHeight};
    win::HDC screen = win::CreateDCA(nullptr, "DISPLAY", nullptr, nullptr);
    win::SetMapMode(screen, win::MM_HIMETRIC);
    // A RECT lies in memory as two points, so both corners convert in one call. In MM_HIMETRIC y
    // grows upwards, which makes the bottom negative: a screen 27000 units high gives about
    // -27000, and yExt turns the sign back.
    win::DPtoLP(screen, reinterpret_cast<win::POINT*>(&r), 2);
    win::DeleteDC(screen);
    pict->mm = win::MM_ANISOTROPIC;
    pict->xExt = r.right - r.left;
    pict->yExt = -(r.bottom - r.top);
    pict->hMF = copy;
    win::GlobalUnlock(block);
    OpenedClipboard clipboard;
    if (!clipboard.Open() || !win::SetClipboardData(win::CF_METAFILEPICT, block)) {
        // Freeing the block does not free the metafile whose handle it stores, so a refusal needs
        // both calls.
        win::DeleteMetaFile(copy);
        win::GlobalFree(block);
    }
}

// Selects the whole text (0 to -1) and lets WM_COPY fill the clipboard. The control opens the
// clipboard itself, so no OpenedClipboard may be held around this. When streaming fails the old
// content stays.
void CopyRichEditFile(const char* path) {
    ViewerContext* ctx = Context();
    win::HWND control = CreateHiddenRichEdit(ctx->OwnerWindow);
    if (!control)
        return;
    if (StreamRtfFile(path, control)) {
        win::SendMessage(control, win::EM_SETSEL, 0, -1);
        win::SendMessage(control, win::WM_COPY, 0, 0);
    }
    win::DestroyWindow(control);
}

// The general path: the file as an image, else its document text, else
// its bytes as text.
void CopyGeneral(std::uint16_t code, const char* path) {
    ViewerContext* ctx = Context();
    CreateImageFromFile(path);
    if (ctx->CurrentDib || ctx->CurrentBitmap) {
        CopyCurrentImage();
        return;
    }
    ctx->FilePath[0] = '\0';
    // MyClipFile has already taken 306 and 400 to 499, so the conversion sees 301 to 305, 307 to
    // 399 and 500 to 557.
    if (code >= 301 && code <= 557) {
        char temporary[4160];
        // With 0 as its number GetTempFileNameA creates the file, so it has to be removed after a
        // failed conversion too.
        if (win::GetTempFileNameA(win::TempFolder().c_str(), "tmp", 0, temporary)) {
            if (DocumentToTextFile(path, temporary) && SetViewerContextPath(ctx->FilePath, temporary)) {
                CopyFileAsText(temporary);
                std::remove(temporary);
                ctx->FilePath[0] = '\0';
                return;
            }
            std::remove(temporary);
        }
    }
    CopyFileAsText(path);
}

win::HGLOBAL SharedCopy(win::HGLOBAL block) {
    return block ? DuplicateGlobalBlock(block, true) : nullptr;
}

} // namespace

int CopyCurrentImage() {
    ViewerContext* ctx = Context();
    if (!ctx || (!ctx->CurrentDib && !ctx->CurrentBitmap))
        return 0;
    OpenedClipboard clipboard;
    if (!clipboard.Open())
        return 0;
    if (ctx->CurrentDib) {
        auto* header = static_cast<win::BITMAPINFOHEADER*>(win::GlobalLock(ctx->CurrentDib));
        win::HPALETTE palette = nullptr;
        auto* work = static_cast<win::LOGPALETTE*>(ctx->PaletteWork);
        if (header && work) {
            // A DIB of up to 8 bits, or one with a colour count, gets a palette from its own
            // colours; a header under 40 bytes has no such count to read. A 24-bit image with
            // biClrUsed 0 goes to MakePalette, with PaletteSize or, when that is 0, 256.
            const bool ownColours = header->biBitCount <= 8 || (header->biSize >= 40 && header->biClrUsed != 0);
            palette = ownColours ? CreateDIBPalette(ctx->CurrentDib, work, 0, 256, 0)
                                 : MakePalette(header, nullptr, work, ctx->PaletteSize ? ctx->PaletteSize : 256, 0);
        }
        if (header)
            win::GlobalUnlock(ctx->CurrentDib);
        if (palette && !win::SetClipboardData(win::CF_PALETTE, palette))
            win::DeleteObject(palette);
        if (!win::SetClipboardData(win::CF_DIB, ctx->CurrentDib))
            return 0;
        ctx->CurrentDib = nullptr;
        return 1;
    }
    if (!win::SetClipboardData(win::CF_BITMAP, ctx->CurrentBitmap))
        return 0;
    ctx->CurrentBitmap = nullptr;
    return 1;
}

int CopyFileAsText(const char* path) {
    std::unique_ptr<std::FILE, FileCloser> file(path ? std::fopen(path, "rb") : nullptr);
    if (!file)
        return 0;
    std::string bytes;
    char chunk[8192];
    std::size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, file.get())) > 0)
        bytes.append(chunk, got);
    if (bytes.empty())
        return 0;
    win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_DDESHARE, bytes.size() + 1);
    char* p = block ? static_cast<char*>(win::GlobalLock(block)) : nullptr;
    if (!p) {
        if (block)
            win::GlobalFree(block);
        ShowErrorMessage(483);
        return 0;
    }
    // CF_TEXT ends at its first zero byte, so a zero inside the file would hide what follows it.
    // The bytes A, 0, B become "A B" and the closing zero, 4 bytes in all.
    for (std::size_t i = 0; i < bytes.size(); ++i)
        p[i] = bytes[i] ? bytes[i] : ' ';
    p[bytes.size()] = '\0';
    win::GlobalUnlock(block);
    return SetText(block) ? 1 : 0;
}

void MyClipFile(const char* path) {
    ViewerContext* ctx = Context();
    if (!ctx || !path)
        return;
    // FileType must already be set for this path, since it alone picks the route.
    const std::uint16_t code = ctx->FileType;
    if (code >= 20 && code <= 24) {
        CopyDrawing(code, path);
    } else if (code >= 80 && code <= 99) {
        CopyPluginDrawing(path);
    } else if (code == 306) {
        CopyRichEditFile(path);
    } else if (code >= 400 && code <= 499) {
        // Codes 404 to 499 copy nothing and leave the clipboard as it was, while MyPreviewClip
        // empties it for them.
        if (code <= 403) {
            CopySheetText(code, [path](SheetFormat f) { return Sheets().FileToText(f, path); });
        }
    } else {
        CopyGeneral(code, path);
    }
    FreeCurrentImage();
}

void MyPreviewClip(win::HWND preview) {
    ViewerContext* ctx = Context();
    auto* record = reinterpret_cast<PreviewData*>(win::GetWindowLongPtrA(preview, win::GWLP_USERDATA));
    if (!ctx || !record)
        return;
    // The order of the tests matters. Video, sheets and ClipAsText come before the pane's state,
    // and a pane that already holds an image is copied from there, so an image of code 1, 2 or 5
    // is loaded from its file only when the pane has none.
    const std::uint16_t code = record->FileType;
    if (record->VideoOpen) {
        if (record->IsAvi) {
            long frame = record->CurrentFrame;
            // Frames count from 0: with 100 frames a CurrentFrame of 100 becomes 99.
            if (frame > record->FrameCount - 1)
                frame = record->FrameCount - 1;
            ctx->FrameNumber = static_cast<std::int32_t>(frame);
            GrabPaneFrame(preview, frame);
        } else if (win::HGLOBAL shown = record->TypeData.Get<win::HGLOBAL>(PaneHandle::Kind::Dib)) {
            FreeCurrentImage();
            ctx->CurrentDib = SharedCopy(shown);
        }
        CopyCurrentImage();
    } else if (code >= 400 && code <= 499) {
        if (code <= 403) {
            const char* path = record->FilePath;
            CopySheetText(code, [preview, path](SheetFormat f) { return Sheets().PreviewText(f, preview, path); });
        } else {
            // Lives just long enough to empty the clipboard.
            OpenedClipboard clipboard;
        }
    } else if (record->ClipAsText) {
        CopyFileAsText(record->UseSecondPath ? record->SecondPath : record->FilePath);
    } else if (record->PaneState == 1 || record->PaneState == 2) {
        // PaneState 1 goes with a bitmap handle, 2 with a DIB. The context gets a copy, because
        // the pane keeps its own handle and the clipboard keeps what it is given.
        FreeCurrentImage();
        if (record->PaneState == 1) {
            if (auto bitmap = record->ChildWindow.Get<win::HBITMAP>(PaneHandle::Kind::Bitmap))
                ctx->CurrentBitmap = win::gdi::BitmapFromImage(win::gdi::BitmapImage(bitmap));
        } else if (auto dib = record->ChildWindow.Get<win::HGLOBAL>(PaneHandle::Kind::Dib)) {
            ctx->CurrentDib = SharedCopy(dib);
        }
        CopyCurrentImage();
    } else if ((code >= 20 && code <= 26) || (code >= 80 && code <= 99)) {
        LayoutPreviewArea(preview);
        // MyClipFile chooses by the context's FileType, so the record's code stands there during
        // the call and the former value is put back. Codes 25 and 26 match no drawing route there
        // and end in CopyGeneral.
        const std::uint16_t saved = ctx->FileType;
        ctx->FileType = code;
        MyClipFile(record->FilePath);
        ctx->FileType = saved;
    } else if (code == 1 || code == 2 || code == 5) {
        const std::uint16_t saved = ctx->FileType;
        ctx->FileType = code;
        CreateImageFromFile(record->FilePath);
        ctx->FileType = saved;
        CopyCurrentImage();
    } else if (record->PaneState == 15) {
        if (auto edit = record->ChildWindow.Get<win::HWND>(PaneHandle::Kind::Window)) {
            win::DWORD start = 0, end = 0;
            win::SendMessage(edit, win::EM_GETSEL, reinterpret_cast<win::WPARAM>(&start),
                             reinterpret_cast<win::LPARAM>(&end));
            // Equal ends mean that nothing is selected, so the whole text is taken; a selection
            // from 5 to 12 is copied as it stands.
            if (start == end)
                win::SendMessage(edit, win::EM_SETSEL, 0, -1);
            win::SendMessage(edit, win::WM_COPY, 0, 0);
        }
    }
    FreeCurrentImage();
}

} // namespace lumen
