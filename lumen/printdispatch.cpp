/*
 * Chooses a printer for a file or for what a preview pane shows, and runs it. MyPrintFile goes by
 * the context's FileType: drawings, sheets, rich text and HTML have their own routes, and the rest
 * takes a general path that tries the file as an image and then as text. MyPreviewPrint prefers
 * what the pane already holds and otherwise goes back to the file. The routines pass paths and the
 * current image through the shared context record, and the helpers use it unchecked, so it must
 * exist before they are called.
 */
#include "lumen/printdispatch.h"

#include <cstdio>
#include <fstream>
#include <string>

#include <QStringDecoder>
#include <QTextEdit>

#include "lumen/currentimage.h"
#include "lumen/frame.h"
#include "lumen/imageload.h"
#include "lumen/imageprinter.h"
#include "lumen/lumen32.h"
#include "lumen/metafiles.h"
#include "lumen/richeditprinter.h"
#include "lumen/richeditviews.h"
#include "lumen/sheetservices.h"
#include "lumen/textprinter.h"
#include "lumen/vectordrawings.h"
#include "lumen/videoframes.h"
#include "lumen/worddocuments.h"
#include "platform/base/folders.h"
#include "platform/ui/richedit.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

ViewerContext* Context() {
    return State().context;
}

int PrintSheet(std::uint16_t code, const char* path) {
    // MyPrintFile sends only 400 to 403 here, so the last choice covers 400 and 403.
    const SheetFormat format = code == 401 ? SheetFormat::Excel : code == 402 ? SheetFormat::Quattro : SheetFormat::Lotus123;
    return Sheets().PrintFile(format, Context()->OwnerWindow, path);
}

// Step 3 of the general path: the document's text, or the file itself
// when it is text.
int PrintAsText(std::uint16_t code, const char* path) {
    ViewerContext* ctx = Context();
    // The empty path serves as a flag: if it is filled afterwards, the conversion to text
    // succeeded.
    ctx->FilePath[0] = '\0';
    char temporary[4160] = {};
    // With 0 as its number the call creates the file itself, so a failed conversion has to remove
    // it again.
    if (code >= 301 && code <= 557 && win::GetTempFileNameA(win::TempFolder().c_str(), "tmp", 0, temporary)) {
        if (DocumentToTextFile(path, temporary))
            SetViewerContextPath(ctx->FilePath, temporary);
        else
            std::remove(temporary);
    }
    SetViewerContextPath(ctx->DocumentPath, path);
    if (ctx->FilePath[0]) {
        const int result = PrintTextFile(ctx->FilePath);
        std::remove(temporary);
        return result;
    }
    SetViewerContextPath(ctx->FilePath, path);
    if (IsBinaryFile(path)) {
        ShowErrorMessage(496);
        return 0;
    }
    return PrintTextFile(path);
}

int PrintGeneral(std::uint16_t code, const char* path) {
    ViewerContext* ctx = Context();
    // The outcome is read from the context, not from a return value: if neither image field is
    // set, the file is treated as text.
    CreateImageFromFile(path);
    int result;
    if (ctx->CurrentDib || ctx->CurrentBitmap)
        result = PrintCurrentImage();
    else
        result = PrintAsText(code, path);
    FreeCurrentImage();
    return result;
}

int PrintRichTextFile(std::uint16_t code, const char* path) {
    win::HWND control = CreateHiddenRichEdit(Context()->OwnerWindow);
    if (!control)
        return PrintGeneral(code, path);
    // A file that cannot be streamed gives 1 without printing, and the control is destroyed either
    // way.
    const int result = StreamRtfFile(path, control) ? PrintRichEdit(control, path) : 1;
    win::DestroyWindow(control);
    return result;
}

// The current image printed and given back: the field is reset, the image
// stays its owner's.
void PrintLent() {
    PrintCurrentImage();
    ViewerContext* ctx = Context();
    // Must happen before the next FreeCurrentImage, which would otherwise release an image the
    // pane still shows.
    ctx->CurrentDib = nullptr;
    ctx->CurrentBitmap = nullptr;
}

} // namespace

int PrintHtmlFile(const char* path) {
    std::ifstream in(path ? path : "", std::ios::binary);
    if (!in)
        return 1;
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    win::HWND control = CreateHiddenRichEdit(Context()->OwnerWindow);
    auto* edit = dynamic_cast<win::CRichEditCtrl*>(win::CWnd::FromHandle(control));
    if (!edit || !edit->TextEdit()) {
        if (control)
            win::DestroyWindow(control);
        return 1;
    }
    // The page as data: the document model has no scripts and loads no
    // network resource.
    QStringDecoder utf8(QStringDecoder::Utf8);
    // One invalid UTF-8 sequence makes the whole page be read again as Latin-1, where every byte
    // is a character: a lone 0xE9 becomes é.
    QString html = utf8(QByteArray::fromStdString(bytes));
    if (utf8.hasError())
        html = QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
    edit->TextEdit()->setHtml(html);
    const int result = PrintRichEdit(control, path);
    win::DestroyWindow(control);
    return result;
}

int MyPrintFile(const char* path) {
    ViewerContext* ctx = Context();
    if (!ctx || !path)
        return 1;
    const std::uint16_t code = ctx->FileType;
    int result;
    // Cases that break go on to FreeCurrentImage below. Those that return skip it, and
    // PrintGeneral frees the image itself.
    switch (code) {
    case 20:
    case 21: result = PrintMetafile(ctx->OwnerWindow, path); break;
    case 23: result = PrintCgmFile(ctx->OwnerWindow, path); break;
    case 24: result = PrintWpgFile(ctx->OwnerWindow, path); break;
    case 306: return PrintRichTextFile(code, path);
    case 400:
    case 401:
    case 402:
    case 403: return PrintSheet(code, path);
    case 557:
        if (ctx->UseActiveXPrint)
            return PrintHtmlFile(path);
        return PrintGeneral(code, path);
    default:
        if (code >= 80 && code <= 99) {
            result = PrintPluginMetafile(ctx->OwnerWindow, path);
            break;
        }
        return PrintGeneral(code, path);
    }
    FreeCurrentImage();
    return result;
}

void MyPreviewPrint(win::HWND preview) {
    ViewerContext* ctx = Context();
    auto* record = reinterpret_cast<PreviewData*>(win::GetWindowLongPtrA(preview, win::GWLP_USERDATA));
    if (!ctx || !record)
        return;
    SetViewerContextPath(ctx->FilePath, record->FilePath);
    SetViewerContextPath(ctx->DocumentPath, record->FilePath);
    // Path and type are copied first, so nothing below reads the record after a printer has run
    // and perhaps served the message queue.
    const std::string path = record->FilePath;
    const std::uint16_t code = record->FileType;
    const std::uint16_t saved = ctx->FileType;
    // MyPrintFile chooses by the context's FileType, so the pane's type stands in until the end. A
    // return between here and the last line would leave the wrong type behind.
    ctx->FileType = code;
    if (record->VideoOpen) {
        if (record->IsAvi) {
            long frame = record->CurrentFrame;
            // Keeps the frame within the film: with 100 frames, position 120 becomes 99.
            if (frame > record->FrameCount - 1)
                frame = record->FrameCount - 1;
            ctx->FrameNumber = static_cast<std::int32_t>(frame);
            if (GrabPaneFrame(preview, frame))
                PrintCurrentImage();
        } else if (win::HGLOBAL shown = record->TypeData.Get<win::HGLOBAL>(PaneHandle::Kind::Dib)) {
            // Releases the previous image before its field is overwritten with the pane's handle.
            FreeCurrentImage();
            ctx->CurrentDib = shown;
            PrintLent();
        }
    } else if (code >= 400 && code <= 403) {
        MyPrintFile(path.c_str());
    } else if (record->PaneState == 15) {
        auto edit = record->ChildWindow.Get<win::HWND>(PaneHandle::Kind::Window);
        // Rich text prints from the pane's own control. Other text, or a pane without a control,
        // is read from the file again.
        if (code == 306 && edit)
            PrintRichEdit(edit, path.c_str());
        else
            PrintAsText(code, path.c_str());
    } else if (record->PaneState == 1 || record->PaneState == 2) {
        FreeCurrentImage();
        if (record->PaneState == 1)
            ctx->CurrentBitmap = record->ChildWindow.Get<win::HBITMAP>(PaneHandle::Kind::Bitmap);
        else
            ctx->CurrentDib = record->ChildWindow.Get<win::HGLOBAL>(PaneHandle::Kind::Dib);
        if (ctx->CurrentDib || ctx->CurrentBitmap)
            PrintLent();
    } else if ((code >= 20 && code <= 26) || (code >= 80 && code <= 99)) {
        // Types 22, 25 and 26 have no case of their own in MyPrintFile and end up in PrintGeneral.
        MyPrintFile(path.c_str());
    } else if (code == 1 || code == 2 || code == 5) {
        CreateImageFromFile(path.c_str());
        if (ctx->CurrentDib || ctx->CurrentBitmap)
            PrintCurrentImage();
    }
    // Frees an image loaded here for printing. Lent ones are already out of the fields.
    FreeCurrentImage();
    ctx->FileType = saved;
}

} // namespace lumen
