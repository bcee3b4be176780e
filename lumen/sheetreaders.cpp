// The adapters load the workbook afresh on every call, run one walk and let
// the bytes go; the view state lives in the pane's PreviewData.
#include "lumen/sheetreaders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <unistd.h>

#include <QFile>
#include <QString>

#include "lumen/compoundstream.h"
#include "lumen/frame.h"
#include "lumen/printengine.h"
#include "lumen/sheets/excelrender.h"
#include "lumen/sheets/pageheader.h"
#include "lumen/sheets/sheetframe.h"
#include "lumen/lumen32.h"
#include "lumen/sheets/biffworkbook.h"
#include "lumen/sheets/sheettext.h"
#include "lumen/textsearch.h"
#include "platform/base/compoundfile.h"
#include "platform/base/folders.h"
#include "platform/base/localtime.h"
#include "platform/base/memory.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/printer.h"
#include "platform/ui/scrollbarcontrol.h"
#include "platform/ui/scrollbars.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/windowdc.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

// PrintFile raises this once it has a printer DC and lowers it on its way out. PreviewFile and
// FileToTextFile answer 0 while it is up; the clipboard-style text calls do not look at it.
bool g_printBusy = false;

ViewerContext* Context() {
    return State().context;
}

// The pane keeps its record's address in the window's user data. The result is null for a null
// window and for one whose slot was never filled, so callers test it before use.
PreviewData* RecordOf(win::HWND window) {
    return window ? reinterpret_cast<PreviewData*>(win::GetWindowLongPtrA(window, win::GWLP_USERDATA)) : nullptr;
}

// The text as a movable block with its NUL; DocTextLength = length + 1.
win::HGLOBAL TextBlock(const std::string& text) {
    // The caller owns the block. When the allocation fails, DocTextLength keeps its earlier value,
    // because it is written only after the text is in place.
    win::HGLOBAL block = win::GlobalAlloc(win::GHND | win::GMEM_SHARE, text.size() + 1);
    if (!block)
        return nullptr;
    auto* p = static_cast<char*>(win::GlobalLock(block));
    std::memcpy(p, text.data(), text.size());
    p[text.size()] = '\0';
    win::GlobalUnlock(block);
    if (ViewerContext* ctx = Context())
        ctx->DocTextLength = static_cast<std::int32_t>(text.size() + 1);
    return block;
}

// One text walk over the file; none for other formats, unreadable files or
// walks without text.
win::HGLOBAL TextOf(SheetFormat format, const char* path, const sheets::SheetTextRequest& request) {
    // The format is tested before the file is touched, so a refused format also leaves DocFileSize
    // alone.
    if (format != SheetFormat::Excel || !path)
        return nullptr;
    // BiffWorkbook keeps a pointer into these bytes, not a copy. The vector has to be declared
    // first and stay unchanged for as long as the book is used.
    const std::vector<std::uint8_t> bytes = ReadWorkbookBytes(path);
    const sheets::BiffWorkbook book(bytes.data(), bytes.size());
    // An unreadable file arrives here as an empty vector. Fewer than four bytes give kind 0, so no
    // separate test for emptiness is needed.
    if (!book.Kind())
        return nullptr;
    sheets::SheetTextResult result;
    if (sheets::ParseExcelSheet(book, request, &result) != 1)
        return nullptr;
    return TextBlock(result.text);
}

// The renderers' view of the library: the pane's controls, its message
// line, the error boxes and the printed page's texts.
class LibraryHost : public sheets::SheetHost {
public:
    explicit LibraryHost(win::HWND window) : m_window(window) {}
    void SetScrollRange(PreviewData& view, bool vertical, int maximum) override {
        win::HWND bar = vertical ? view.VScrollBar : view.HScrollBar;
        if (!bar)
            return;
        // The mask holds both range and position, so a new maximum also moves the thumb back to 0.
        // The page size is not in the mask and its 0 is ignored.
        win::SCROLLINFO info{sizeof(win::SCROLLINFO), win::SIF_RANGE | win::SIF_POS, 0, maximum, 0, 0, 0};
        win::SetScrollInfo(bar, win::SB_CTL, &info, win::TRUE);
    }
    void EnableControls(PreviewData& view, bool enable) override {
        for (win::HWND w : {view.VScrollBar, view.HScrollBar, view.SearchBox.Get<win::HWND>(PaneHandle::Kind::Window)})
            if (w)
                win::EnableWindow(w, enable ? win::TRUE : win::FALSE);
    }
    void ShowPaneMessage(int id) override {
        if (m_window)
            DrawPreviewMessage(m_window, static_cast<win::UINT>(id));
    }
    void ShowErrorBox(int id) override { ShowErrorMessage(static_cast<win::UINT>(id)); }
    // The call inside needs the lumen:: prefix: unqualified, the name would find this member and
    // not the free function.
    void DrawTrackRect(win::HDC dc) override {
        if (m_window)
            lumen::DrawTrackRect(m_window, dc);
    }
    void DrawPageHeader(win::HDC dc, int page) override { DrawPrintPageHeader(dc, page); }
    void DrawPageFooter(win::HDC dc, const std::string& text, int page) override {
        DrawPrintPageFooter(dc, text.c_str(), page);
    }
    void ShowPrintedPage(int page) override { SetPrintingStatus(sheets::Printf(GetResString(22), page)); }

private:
    win::HWND m_window;
};

// Mode 1 with sheet 0 serves the whole-file conversions, mode 2 with the pane's CurrentSheet the
// calls that start from a preview. Selection, cell and callbacks keep their defaults unless the
// caller sets them.
sheets::SheetTextRequest TextRequest(int mode, int sheet) {
    sheets::SheetTextRequest request;
    request.mode = mode;
    request.sheet = sheet;
    request.locale = SheetLocale();
    return request;
}

int ScreenLogPixelsY() {
    ViewerContext* ctx = Context();
    return ctx && ctx->LogPixelsY > 0 ? ctx->LogPixelsY : 96;
}

} // namespace

// Compound files go through the stream reader, all others are read whole. DocFileSize changes only
// when a read gets through; each early return leaves the previous file's size there.
std::vector<std::uint8_t> ReadWorkbookBytes(const char* path) {
    std::vector<std::uint8_t> bytes;
    if (!path || !*path)
        return bytes;
    ViewerContext* ctx = Context();
    if (win::CompoundFile::IsStorageFile(path)) {
        // The path is cut at 1024 UTF-16 units for the stream reader; the plain-file branch passes
        // it uncut.
        const std::wstring wide = QString::fromLocal8Bit(path).left(1024).toStdWString();
        win::HGLOBAL block = ReadCompoundStream(wide.c_str(), kStreamWorkbook);
        if (!block)
            return bytes;
        const auto* p = static_cast<const std::uint8_t*>(win::GlobalLock(block));
        // The bytes are copied out so that the block can be freed here. If the lock fails the
        // vector stays empty, and the size recorded below is 0.
        if (p)
            bytes.assign(p, p + CompoundStreamSize);
        win::GlobalUnlock(block);
        win::GlobalFree(block);
    } else {
        QFile file(QString::fromLocal8Bit(path));
        if (!file.open(QIODevice::ReadOnly))
            return bytes;
        const QByteArray all = file.readAll();
        bytes.assign(all.begin(), all.end());
    }
    // The field is a signed 32-bit number, so the size is capped to keep it from turning negative:
    // 3,000,000,000 bytes are recorded as 2,147,483,647.
    if (ctx)
        ctx->DocFileSize = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), 0x7FFFFFFF));
    return bytes;
}

sheets::NumberLocale SheetLocale() {
    // The English names are the fallback: a name below replaces its entry only when the system
    // returns a non-empty one.
    sheets::NumberLocale l = sheets::EnglishLocale();
    const ModuleState& s = State();
    l.decimal = s.monetaryDecimalChar;
    l.thousands = s.monetaryThousandsChar;
    // The low ten bits of a locale identifier are its primary language, so 0x0407 and 0x0C07 both
    // give 7 and both count as German.
    l.german = (s.userLocaleId & 0x3FF) == 7;
    const win::LCTYPE plain = win::LOCALE_NOUSEROVERRIDE;
    for (int i = 0; i < 12; ++i) {
        // The month name constants are consecutive, so i = 0 asks for January and i = 11 for
        // December. Each name is cut to 100 bytes.
        const std::string m = win::GetLocaleInfo(s.userLocaleId, (win::LOCALE_SMONTHNAME1 + i) | plain);
        const std::string a = win::GetLocaleInfo(s.userLocaleId, (win::LOCALE_SABBREVMONTHNAME1 + i) | plain);
        if (!m.empty())
            l.months[i] = m.substr(0, 100);
        if (!a.empty())
            l.monthAbbrevs[i] = a.substr(0, 100);
    }
    for (int i = 0; i < 7; ++i) {
        // Day 0 is Sunday here, the seventh of the locale's names.
        const win::LCTYPE day = static_cast<win::LCTYPE>((i + 6) % 7);
        // The offset turns i = 0 into 6, the seventh name, i = 1 into 0 for Monday, and i = 6 into
        // 5 for Saturday.
        const std::string d = win::GetLocaleInfo(s.userLocaleId, (win::LOCALE_SDAYNAME1 + day) | plain);
        const std::string a = win::GetLocaleInfo(s.userLocaleId, (win::LOCALE_SABBREVDAYNAME1 + day) | plain);
        if (!d.empty())
            l.days[i] = d.substr(0, 100);
        if (!a.empty())
            l.dayAbbrevs[i] = a.substr(0, 100);
    }
    return l;
}

bool SheetPrintBusy() {
    return g_printBusy;
}

SheetReaders& InstalledSheetReaders() {
    // Built on the first call and kept until the program ends, so the pointer handed to
    // SetSheetServices stays valid.
    static SheetReaders readers;
    return readers;
}

void InstallSheetReaders() {
    SetSheetServices(&InstalledSheetReaders());
}

win::HGLOBAL SheetReaders::FileToText(SheetFormat format, const char* path) {
    return TextOf(format, path, TextRequest(1, 0));
}

win::HGLOBAL SheetReaders::PreviewText(SheetFormat format, win::HWND preview, const char* path) {
    PreviewData* r = RecordOf(preview);
    if (!r)
        return nullptr;
    sheets::SheetTextRequest request = TextRequest(2, r->CurrentSheet);
    // Selection kind and cell are what FindPosition left in the record, so a search that succeeded
    // decides which cell this walk is told about.
    request.selection = r->SelectionKind;
    request.column = r->FoundColumn;
    request.row = r->FoundRow;
    return TextOf(format, path, request);
}

win::HGLOBAL SheetReaders::FindNext(SheetFormat format, win::HWND preview, const char* path) {
    PreviewData* r = RecordOf(preview);
    // Unlike PreviewText, this passes no selection or found cell; the walk covers the current
    // sheet with the request's defaults.
    return r ? TextOf(format, path, TextRequest(2, r->CurrentSheet)) : nullptr;
}

int SheetReaders::FindPosition(SheetFormat format, win::HWND window, const char* path) {
    PreviewData* r = RecordOf(window);
    if (format != SheetFormat::Excel || !r || !path)
        return 0;
    const std::vector<std::uint8_t> bytes = ReadWorkbookBytes(path);
    const sheets::BiffWorkbook book(bytes.data(), bytes.size());
    if (!book.Kind())
        return 0;
    ViewerContext* ctx = Context();
    sheets::SheetTextRequest request = TextRequest(2, r->CurrentSheet);
    request.column = r->SearchColumn;
    request.row = r->SearchRow;
    // MatchSheetCell reports through the shared MatchCount, not by a return value. A cell is
    // accepted only when that count is exactly 1, so without a context nothing matches.
    request.match = [window, ctx](const char* text) {
        MatchSheetCell(window, text);
        return ctx && ctx->MatchCount == 1;
    };
    sheets::SheetTextResult result;
    // A search without a hit returns before the record is written, so the previously found cell
    // and selection stay as they were.
    if (sheets::ParseExcelSheet(book, request, &result) != 1)
        return 0;
    r->FoundColumn = static_cast<std::int16_t>(result.foundColumn);
    r->FoundRow = static_cast<std::int16_t>(result.foundRow);
    r->SelectionKind = 1;
    return 1;
}

int SheetReaders::FileToTextFile(SheetFormat format, const char* path, const char* destination) {
    ViewerContext* ctx = Context();
    if (format != SheetFormat::Excel || !ctx || !path || g_printBusy)
        return 0;
    const std::vector<std::uint8_t> bytes = ReadWorkbookBytes(path);
    const sheets::BiffWorkbook book(bytes.data(), bytes.size());
    if (!book.Kind())
        return 0;
    int fd = -1;
    std::string target;
    if (destination && *destination) {
        target = destination;
        // An existing file is emptied and keeps its permissions; 0600 applies only when the call
        // creates the file.
        fd = ::open(destination, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } else {
        // A new file of our own in the private folder, written through the
        // descriptor mkstemp gave; the caller reads and deletes it.
        std::string pattern = win::TempFolder() + "/tmpXXXXXX";
        // mkstemp replaces the X characters in the buffer it is given, so the name is copied to
        // target only after the call.
        fd = ::mkstemp(pattern.data());
        target = pattern;
    }
    // The caller learns the file's name from DocumentPath. The descriptor is tested first, so the
    // path is not replaced when no file could be opened.
    if (fd < 0 || !SetViewerContextPath(ctx->DocumentPath, target.c_str())) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    sheets::SheetTextRequest request = TextRequest(1, 0);
    // write may take only part of the data. If 1000 of 4096 bytes go out, the next round starts at
    // byte 1000 with 3096 left.
    request.write = [fd](const char* data, std::size_t n) {
        while (n) {
            const ssize_t w = ::write(fd, data, n);
            if (w <= 0)
                return;
            data += w;
            n -= static_cast<std::size_t>(w);
        }
    };
    sheets::SheetTextResult result;
    const int status = sheets::ParseExcelSheet(book, request, &result);
    ::close(fd);
    // Any status from 0 up counts as success here, whereas TextOf accepts only 1.
    return status >= 0 ? 1 : 0;
}

} // namespace lumen

namespace lumen {

int SheetReaders::PreviewFile(SheetFormat format, win::HWND window, const char* path) {
    PreviewData* r = RecordOf(window);
    if (format != SheetFormat::Excel || g_printBusy || !r || !path)
        return 0;
    // Until the layout is done, the pane starts at the top left with no selection and no search
    // row. Later repaints skip this, so scrolling and found cells survive them.
    if (!r->SheetLayoutDone) {
        r->DrawnScrollX = r->DrawnScrollY = -1;
        r->SelectionKind = 0;
        r->SearchRow = -1;
        r->ScrollX = r->ScrollY = 0;
    }
    r->SheetUnit = 1440;
    r->Scale = r->ScaleY = 1.0f;
    const std::vector<std::uint8_t> bytes = ReadWorkbookBytes(path);
    const sheets::BiffWorkbook book(bytes.data(), bytes.size());
    if (!book.Kind())
        return 0;
    // The DC is taken after the checks on the workbook, so the early returns above have nothing to
    // release.
    win::HDC dc = win::GetDC(window);
    if (!dc)
        return 0;
    // Drawing is confined to the pane's own rectangle. GDI wants edges, not sizes: origin 10 and
    // width 200 give a right edge of 210.
    win::IntersectClipRect(dc, r->DrawOriginX, r->DrawOriginY, r->DrawOriginX + r->DrawWidth,
                           r->DrawOriginY + r->DrawHeight);
    LibraryHost host(window);
    host.EnableControls(*r, true);
    sheets::SheetPass pass;
    pass.host = &host;
    // The screen uses a fixed character width; PrintFile measures its own from the printer's font.
    pass.charWidth = 9;
    pass.logPixelsY = ScreenLogPixelsY();
    const int result = sheets::RenderExcelSheet(book, *r, pass, dc, SheetLocale());
    win::ReleaseDC(window, dc);
    return result;
}

void SheetReaders::SetFrameOffset(win::HWND window, win::HDC dc) {
    if (PreviewData* r = RecordOf(window))
        sheets::SetFrameOffset(*r, dc);
}

// The result is 1 when no printer DC, document or page could be had, when the user cancelled, or
// when nothing was drawn. It is 0 after a finished job, but also for unusable arguments or a file
// that is no workbook.
int SheetReaders::PrintFile(SheetFormat format, win::HWND owner, const char* path) {
    ViewerContext* ctx = Context();
    if (format != SheetFormat::Excel || !ctx || !path)
        return 0;
    win::HDC dc = CreatePrinterDC();
    if (!dc)
        return 1;
    win::RECT page{};
    CalcPrintRect(dc, &page, kPrintRectPage, 0, 0);
    g_printBusy = true;
    const std::string document = PrintDocumentName(path);
    OpenPrintingDialog(document);
    // GDI requires the abort procedure to be set before StartDoc, so it is installed ahead of the
    // copy loop.
    win::SetAbortProc(dc, PrintAbortProc);
    int result = 0;
    const std::vector<std::uint8_t> bytes = ReadWorkbookBytes(path);
    const sheets::BiffWorkbook book(bytes.data(), bytes.size());
    if (book.Kind()) {
        // A record of the job's own: FileType 0 tells the renderer to paginate.
        auto view = std::make_unique<PreviewData>();
        view->SheetUnit = 1440;
        view->DrawOriginX = page.left;
        view->DrawOriginY = page.top;
        view->DrawWidth = page.right - page.left;
        view->DrawHeight = page.bottom - page.top;
        view->Scale = view->ScaleY = 1.0f;
        view->FileType = 0;
        LibraryHost host(owner);
        sheets::SheetPass pass;
        pass.host = &host;
        pass.logPixelsY = win::GetDeviceCaps(dc, win::LOGPIXELSY);
        pass.printHeader = ctx->PrintHeader != 0;
        pass.printAllSheets = ctx->PrintAllSheets != 0;
        // Column widths count characters of the printer's font.
        win::LOGFONTA lf{};
        // A negative height asks for the character height without internal leading. Ten points at
        // 600 dots per inch are 10 * 600 / 72, so -83.
        lf.lfHeight = -sheets::MulDiv(10, pass.logPixelsY, 72);
        std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%s", "Arial");
        win::HFONT font = win::CreateFontIndirectA(&lf);
        win::HGDIOBJ oldFont = win::SelectObject(dc, font);
        pass.charWidth = sheets::GetAverageCharWidth(dc, false);
        // The old font goes back in before the new one is deleted, because GDI does not delete an
        // object that is still selected.
        win::SelectObject(dc, oldFont);
        win::DeleteObject(font);
        // PrintSheet counts from 1 and the renderer from 0, so 3 becomes 2. A value of 0 or less
        // falls back to the first sheet.
        const int firstSheet = ctx->PrintAllSheets ? 0 : std::max(0, ctx->PrintSheet - 1);
        const sheets::NumberLocale locale = SheetLocale();
        // Each copy is a print job of its own. A character width of 0 or less, from a failed
        // measurement, skips the loop and leaves the result at 0.
        for (int copy = 0; pass.charWidth > 0 && copy < ctx->Copies; ++copy) {
            // The renderer works on this same record for every copy, so sheet, layout, scroll
            // position and page number must be reset or the second copy would start where the
            // first ended.
            view->CurrentSheet = firstSheet;
            view->SheetLayoutDone = 0;
            view->ScrollX = view->ScrollY = 0;
            pass.printPageNumber = 1;
            win::DOCINFOA info{sizeof(win::DOCINFOA), document.c_str(), nullptr, nullptr, 0};
            if (win::StartDocA(dc, &info) < 1) {
                result = 1;
                break;
            }
            // The document is already open at this point, so a page that fails to start must still
            // be followed by EndDoc.
            if (win::StartPage(dc) <= 0) {
                result = 1;
                win::EndDoc(dc);
                break;
            }
            SetPrintingStatus(sheets::Printf(GetResString(22), pass.printPageNumber));
            // The first page is opened above and the last one closed below; page breaks in between
            // are left to this call.
            const int drawn = sheets::RenderExcelSheet(book, *view, pass, dc, locale);
            if (ctx->UserAbort) {
                // Cancelled: the job goes, not left open.
                win::AbortDoc(dc);
                result = 1;
                break;
            }
            win::EndPage(dc);
            win::EndDoc(dc);
            if (drawn != 1) {
                // Hidden or protected sheets, nothing printed: the job failed.
                result = 1;
                break;
            }
        }
        // The sheet arrays hang off the record and are freed once, after the last copy; the record
        // itself goes with its unique_ptr.
        sheets::FreeSheetArrays(*view);
    }
    // The loop above leaves by break and never by return, so each path since the flag went up
    // passes through this cleanup.
    ClosePrintingDialog();
    g_printBusy = false;
    win::DeleteDC(dc);
    return result;
}

} // namespace lumen
