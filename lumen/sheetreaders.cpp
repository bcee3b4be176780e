// The adapters load the workbook afresh on every call, run one walk and let
// the bytes go; the view state lives in the pane's PreviewData.
#include "lumen/sheetreaders.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include <QFile>
#include <QString>

#include "lumen/compoundstream.h"
#include "lumen/lumen32.h"
#include "lumen/sheets/biffworkbook.h"
#include "lumen/sheets/sheettext.h"
#include "lumen/textsearch.h"
#include "platform/base/compoundfile.h"
#include "platform/base/folders.h"
#include "platform/base/localtime.h"
#include "platform/base/memory.h"
#include "platform/ui/windowdc.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

bool g_printBusy = false;

ViewerContext* Context() {
    return State().context;
}

PreviewData* RecordOf(win::HWND window) {
    return window ? reinterpret_cast<PreviewData*>(win::GetWindowLongPtrA(window, win::GWLP_USERDATA)) : nullptr;
}

// The text as a movable block with its NUL; DocTextLength = length + 1.
win::HGLOBAL TextBlock(const std::string& text) {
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
    if (format != SheetFormat::Excel || !path)
        return nullptr;
    const std::vector<std::uint8_t> bytes = ReadWorkbookBytes(path);
    const sheets::BiffWorkbook book(bytes.data(), bytes.size());
    if (!book.Kind())
        return nullptr;
    sheets::SheetTextResult result;
    if (sheets::ParseExcelSheet(book, request, &result) != 1)
        return nullptr;
    return TextBlock(result.text);
}

} // namespace

std::vector<std::uint8_t> ReadWorkbookBytes(const char* path) {
    std::vector<std::uint8_t> bytes;
    if (!path || !*path)
        return bytes;
    ViewerContext* ctx = Context();
    if (win::CompoundFile::IsStorageFile(path)) {
        const std::wstring wide = QString::fromLocal8Bit(path).left(1024).toStdWString();
        win::HGLOBAL block = ReadCompoundStream(wide.c_str(), kStreamWorkbook);
        if (!block)
            return bytes;
        const auto* p = static_cast<const std::uint8_t*>(win::GlobalLock(block));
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
    if (ctx)
        ctx->DocFileSize = static_cast<std::int32_t>(std::min<std::size_t>(bytes.size(), 0x7FFFFFFF));
    return bytes;
}

sheets::NumberLocale SheetLocale() {
    sheets::NumberLocale l = sheets::EnglishLocale();
    const ModuleState& s = State();
    l.decimal = s.monetaryDecimalChar;
    l.thousands = s.monetaryThousandsChar;
    l.german = (s.userLocaleId & 0x3FF) == 7;
    const win::LCTYPE plain = win::LOCALE_NOUSEROVERRIDE;
    for (int i = 0; i < 12; ++i) {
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
    static SheetReaders readers;
    return readers;
}

void InstallSheetReaders() {
    SetSheetServices(&InstalledSheetReaders());
}

win::HGLOBAL SheetReaders::FileToText(SheetFormat format, const char* path) {
    sheets::SheetTextRequest request;
    request.mode = 1;
    request.locale = SheetLocale();
    return TextOf(format, path, request);
}

win::HGLOBAL SheetReaders::PreviewText(SheetFormat format, win::HWND preview, const char* path) {
    PreviewData* r = RecordOf(preview);
    if (!r)
        return nullptr;
    sheets::SheetTextRequest request;
    request.mode = 2;
    request.sheet = r->CurrentSheet;
    request.selection = r->SheetFlag;
    request.column = r->FoundColumn;
    request.row = r->FoundRow;
    request.locale = SheetLocale();
    return TextOf(format, path, request);
}

win::HGLOBAL SheetReaders::FindNext(SheetFormat format, win::HWND preview, const char* path) {
    PreviewData* r = RecordOf(preview);
    if (!r)
        return nullptr;
    sheets::SheetTextRequest request;
    request.mode = 2;
    request.sheet = r->CurrentSheet;
    request.locale = SheetLocale();
    return TextOf(format, path, request);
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
    sheets::SheetTextRequest request;
    request.mode = 2;
    request.sheet = r->CurrentSheet;
    request.column = r->SearchColumn;
    request.row = r->SearchRow;
    request.locale = SheetLocale();
    request.match = [window, ctx](const char* text) {
        MatchSheetCell(window, text);
        return ctx && ctx->MatchCount == 1;
    };
    sheets::SheetTextResult result;
    if (sheets::ParseExcelSheet(book, request, &result) != 1)
        return 0;
    r->FoundColumn = static_cast<std::int16_t>(result.foundColumn);
    r->FoundRow = static_cast<std::int16_t>(result.foundRow);
    r->SheetFlag = 1;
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
        fd = ::open(destination, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } else {
        // A new file of our own in the private folder, written through the
        // descriptor mkstemp gave; the caller reads and deletes it.
        std::string pattern = win::TempFolder() + "/tmpXXXXXX";
        fd = ::mkstemp(pattern.data());
        target = pattern;
    }
    if (fd < 0 || !SetViewerContextPath(ctx->DocumentPath, target.c_str())) {
        if (fd >= 0)
            ::close(fd);
        return 0;
    }
    sheets::SheetTextRequest request;
    request.mode = 1;
    request.locale = SheetLocale();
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
    return status >= 0 ? 1 : 0;
}

} // namespace lumen

namespace lumen {

int SheetReaders::PreviewFile(SheetFormat, win::HWND, const char*) {
    return 0;
}

void SheetReaders::SetFrameOffset(win::HWND, win::HDC) {}

int SheetReaders::PrintFile(SheetFormat, win::HWND, const char*) {
    return 0;
}

} // namespace lumen
