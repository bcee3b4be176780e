// The text printers over the print engine.
#include "lumen/textprinter.h"

#include <cstring>
#include <string>
#include <vector>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "lumen/printengine.h"
#include "lumen/sheets/pageheader.h"
#include "platform/base/winini.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/printer.h"
#include "shared/viewercontext.h"

namespace lumen {

// Rows are picked by PrintLayout, clamped to 0..2. Lengths are in twips, 1440 to the inch, because
// PrintTextColumns draws in MM_TWIPS. There y grows upwards, so the line steps and the top
// positions are negative. In the first row 68 lines of 200 twips take 13600 twips. The last two
// entries of each position array stay 0, as no row has more than two columns.
const ColumnLayout kColumnLayouts[3] = {
    {0, 1, -160, 10080, 68, -200, {720, 0, 0, 0}, {-720, 0, 0, 0}, {553, 0, 0, 0}, {-1224, 0, 0, 0}},
    {1, 2, -120, 6300, 66, -150, {720, 8100, 0, 0}, {-720, -720, 0, 0}, {1056, 8772, 0, 0}, {-553, -553, 0, 0}},
    {1, 1, -120, 13700, 66, -150, {720, 0, 0, 0}, {-720, 0, 0, 0}, {1056, 0, 0, 0}, {-553, 0, 0, 0}},
};

namespace {

// Shared limit: PrintTextColumns reads at most this much for one column, and PrintTextColumn stops
// indexing its buffer at the same bound, so the two must change together.
constexpr std::size_t kBufferBytes = 16384;
constexpr win::BYTE kOutTtOnlyPrecis = 7;

// The match is case-sensitive and may fall anywhere in the path: "A.TMP" counts, "a.tmp" does not,
// and a null path gives false.
bool IsTemporary(const char* path) {
    return path && std::strstr(path, ".TMP");
}

void ShowMessage(win::UINT id) {
    ShowErrorMessage(id);
}

// One line of at most `count` - 1 characters from a text stream, its line
// end removed; false at the end of the file.
bool ReadLine(FILE* f, int lineEnd, int count, std::string* line) {
    line->clear();
    int c = EOF;
    // The limit works as in fgets: a count of 80 yields at most 79 characters. A count of 1 would
    // read nothing and look like the end of the file, so callers must pass at least 2.
    while (static_cast<int>(line->size()) < count - 1 && (c = std::fgetc(f)) != EOF) {
        if (c == lineEnd)
            return true;
        if (lineEnd == '\n' && c == '\r')
            continue;
        line->push_back(static_cast<char>(c));
    }
    // A last line without a line end is still returned as true; the call after it finds nothing
    // and returns false.
    if (c == EOF && line->empty())
        return false;
    // A cut line: a line end right after it belongs to it.
    int next = std::fgetc(f);
    if (next != lineEnd && next != EOF)
        std::ungetc(next, f);
    return true;
}

} // namespace

// A nonzero PrintOutput selects the line-by-line printer, zero the column printer. In both, 0
// means success, and a missing context gives 1.
int PrintTextFile(const char* path) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return 1;
    return ctx->PrintOutput ? PrintTextSimple(path) : PrintTextColumns(path);
}

int PrintTextSimple(const char* path) {
    ViewerContext* ctx = State().context;
    win::HDC dc = ctx ? CreatePrinterDC() : nullptr;
    if (!dc)
        return 1;
    win::TEXTMETRICA tm{};
    win::GetTextMetricsA(dc, &tm);
    win::RECT rect{0, 0, 0, 0};
    CalcPrintRect(dc, &rect, kPrintRectPage, 0, 0);
    int charsPerLine = tm.tmAveCharWidth > 0 ? (rect.right - rect.left) / tm.tmAveCharWidth : 80;
    // The lower bound of 2 keeps ReadLine advancing, since it is passed as the count and one place
    // of it is never filled. A width of 80 therefore prints at most 79 characters a line.
    charsPerLine = std::max(2, std::min(charsPerLine, 256));
    const int lineHeight = std::max<int>(1, tm.tmHeight + tm.tmExternalLeading);
    const int linesPerPage = std::max(1, (rect.bottom - rect.top) / lineHeight);
    // An undetected line end falls back to a newline here, whereas PrintTextColumns refuses such a
    // file.
    const int lineEnd = DetectLineEnd(path) ? DetectLineEnd(path) : '\n';
    const std::string document = IsTemporary(path) ? PrintDocumentTitle(57) : PrintDocumentName(path);
    OpenPrintingDialog(document);
    // Cleared before the copy loop tests it, or a cancel left from an earlier job would stop this
    // one at once.
    ctx->UserAbort = 0;
    win::SetAbortProc(dc, PrintAbortProc);
    bool error = false;
    int page = 1;
    for (int copy = 0; copy < ctx->Copies && !ctx->UserAbort; ++copy) {
        FILE* f = std::fopen(path, "rb");
        if (!f)
            break;
        win::DOCINFOA info{sizeof(win::DOCINFOA), document.c_str(), nullptr, nullptr, 0};
        if (win::StartDocA(dc, &info) <= 0) {
            error = true;
            std::fclose(f);
            break;
        }
        std::string line;
        // One line is always read ahead, so a page starts only when there is text for it. A file
        // that exactly fills its last page gets no blank page after it, and an empty file gets no
        // page.
        bool more = ReadLine(f, lineEnd, charsPerLine, &line);
        while (more) {
            if (win::StartPage(dc) <= 0) {
                error = true;
                break;
            }
            if (ctx->PrintHeader)
                DrawPrintPageHeader(dc, page);
            for (int i = 0; i < linesPerPage && more; ++i) {
                win::TextOutA(dc, rect.left, rect.top + i * lineHeight, line.c_str(), static_cast<int>(line.size()));
                more = ReadLine(f, lineEnd, charsPerLine, &line);
            }
            ++page;
            if (win::EndPage(dc) <= 0 && !ctx->UserAbort) {
                error = true;
                break;
            }
            char status[64];
            std::snprintf(status, sizeof status, GetResString(22), page);
            SetPrintingStatus(status);
            if (ctx->UserAbort)
                break;
        }
        win::EndDoc(dc);
        std::fclose(f);
    }
    win::DeleteDC(dc);
    ClosePrintingDialog();
    return error ? 1 : ctx->UserAbort;
}

// Prints one column from the start of buffer and returns how many of the bytesLeft bytes it did
// not use, which is how the caller finds where the next column begins. Given 16384 bytes and
// returning 12000, it has used 4384. It needs a context, which it does not check.
long PrintTextColumn(win::HDC dc, int x, int y, int lineStep, int charsPerLine, int lineCount, long bytesLeft,
                     const std::uint8_t* buffer, int lineEnd) {
    ViewerContext* ctx = State().context;
    const int tab = std::max(1, ctx->PrintTab);
    std::string line;
    int lines = 0;
    long at = 0;
    auto flush = [&] {
        if (!line.empty())
            win::TextOutA(dc, x, y, line.c_str(), static_cast<int>(line.size()));
        line.clear();
        y += lineStep;
        ++lines;
    };
    // Pending spaces keep the loop going after the last byte, so a tab at the very end is still
    // expanded. Those left when the column is full stay in the context and open the next column,
    // as the byte count cannot express half a tab.
    while ((bytesLeft > 0 || ctx->PendingSpaces != 0) && lines < lineCount) {
        int c;
        if (ctx->PendingSpaces > 0) {
            --ctx->PendingSpaces;
            c = ' ';
        } else {
            if (at >= static_cast<long>(kBufferBytes))
                break;
            c = buffer[at++];
            --bytesLeft;
        }
        if (c == lineEnd) {
            flush();
            continue;
        }
        if (c == '\t') {
            // Fills up to the next tab stop: with a tab of 8 and 10 characters in the line, 8 - 10
            // % 8 gives 6 spaces, reaching 16. At a stop already, a full 8 follow. The spaces go
            // through the loop like text, so they wrap too.
            ctx->PendingSpaces = tab - static_cast<int>(line.size()) % tab;
            continue;
        }
        // A form feed ends the column, not the sheet, so in a two-column layout the text goes on
        // in the second column. The byte is already counted as used and is not met again.
        if (c == 12) {
            if (!line.empty())
                win::TextOutA(dc, x, y, line.c_str(), static_cast<int>(line.size()));
            line.clear();
            break;
        }
        // Other control bytes still take one character cell. Bytes of 128 and up are unaffected,
        // because the buffer is unsigned.
        if (c < 32)
            c = ' ';
        line.push_back(static_cast<char>(c));
        // The second test prints an unfinished line once both the bytes and the pending spaces
        // have run out; otherwise it would be lost on leaving the loop.
        if (static_cast<int>(line.size()) >= charsPerLine || (bytesLeft == 0 && ctx->PendingSpaces == 0))
            flush();
    }
    return bytesLeft;
}

int PrintTextColumns(const char* path) {
    ViewerContext* ctx = State().context;
    if (!ctx)
        return 1;
    const int lineEnd = DetectLineEnd(path);
    FILE* f = std::fopen(path, "rb");
    // Tested ahead of the line end so that a file that cannot be opened gets its own message.
    if (!f) {
        ShowMessage(485);
        return 1;
    }
    if (!lineEnd) {
        std::fclose(f);
        ShowMessage(513);
        return 1;
    }
    std::fseek(f, 0, SEEK_END);
    const long fileSize = std::ftell(f);
    std::fseek(f, 0, SEEK_SET);
    std::vector<std::uint8_t> buffer(kBufferBytes);
    const ColumnLayout& row = kColumnLayouts[std::clamp(ctx->PrintLayout, 0, 2)];

    // The profile's default printer, in the row's orientation.
    char value[256];
    win::GetProfileStringA("windows", "device", "", value, sizeof value);
    // The profile value has the form "device,driver,port". For "Office,winspool,LPT1:" the device
    // is "Office", and the rest is split in a writable copy because strtok_r overwrites the
    // separators.
    std::string device(value, strcspn(value, ","));
    std::string rest = std::strchr(value, ',') ? std::strchr(value, ',') + 1 : "";
    char* save = nullptr;
    std::vector<char> restCopy(rest.begin(), rest.end());
    restCopy.push_back('\0');
    char* driver = strtok_r(restCopy.data(), ", ", &save);
    char* port = driver ? strtok_r(nullptr, ", ", &save) : nullptr;
    win::HANDLE printer = nullptr;
    win::HDC dc = nullptr;
    if (!device.empty() && driver && port && win::OpenPrinterA(device.c_str(), &printer, nullptr)) {
        win::DEVMODEA mode{};
        win::DocumentPropertiesA(nullptr, printer, device.c_str(), &mode, nullptr, win::DM_OUT_BUFFER);
        // The driver honours dmOrientation only when its flag is set in dmFields.
        mode.dmFields |= win::DM_ORIENTATION;
        mode.dmOrientation = row.landscape ? win::DMORIENT_LANDSCAPE : win::DMORIENT_PORTRAIT;
        dc = win::CreateDCA(driver, device.c_str(), port, &mode);
        win::ClosePrinter(printer);
    }
    if (!dc) {
        std::fclose(f);
        ShowMessage(488);
        return 1;
    }
    win::LOGFONTA lf{};
    lf.lfHeight = row.fontHeight;
    lf.lfOutPrecision = kOutTtOnlyPrecis;
    // The index must lie in 0..63, and the name is cut to 31 characters to leave room for the
    // terminator. With no usable entry the face name stays empty and GDI chooses a font from the
    // other fields.
    if (ctx->PrinterFonts && ctx->PrintFontIndex >= 0 && ctx->PrintFontIndex < 64)
        std::snprintf(lf.lfFaceName, sizeof lf.lfFaceName, "%.31s", ctx->PrinterFonts[ctx->PrintFontIndex]);
    win::HFONT font = win::CreateFontIndirectA(&lf);
    // Must come before the metrics are read, so that tmAveCharWidth is in twips like columnWidth.
    // A width of 10080 with 96-twip characters then gives 105 characters a line.
    win::SetMapMode(dc, win::MM_TWIPS);
    win::HGDIOBJ oldFont = win::SelectObject(dc, font);
    win::TEXTMETRICA tm{};
    if (!font || !win::GetTextMetricsA(dc, &tm) || tm.tmAveCharWidth <= 0) {
        win::SelectObject(dc, oldFont);
        if (font)
            win::DeleteObject(font);
        win::DeleteDC(dc);
        std::fclose(f);
        ShowMessage(488);
        return 1;
    }
    const int charsPerLine = std::max(1, row.columnWidth / tm.tmAveCharWidth);
    const std::string document = IsTemporary(path) ? PrintDocumentTitle(58) : PrintDocumentName(path);
    OpenPrintingDialog(document);
    ctx->UserAbort = 0;
    win::SetAbortProc(dc, PrintAbortProc);
    int result = 0;
    for (int copy = 0; copy < ctx->Copies && !result && !ctx->UserAbort; ++copy) {
        // Spaces left over from an earlier copy or job would otherwise indent the first line.
        ctx->PendingSpaces = 0;
        // This count is the only record of the position in the file: the next unread byte is at
        // fileSize - bytesLeft.
        long bytesLeft = fileSize;
        int logicalPage = 1;
        int sheet = 1;
        win::DOCINFOA info{sizeof(win::DOCINFOA), document.c_str(), nullptr, nullptr, 0};
        if (win::StartDocA(dc, &info) <= 0) {
            ShowMessage(476);
            result = 1;
            break;
        }
        while (bytesLeft > 0 && !result) {
            if (win::StartPage(dc) <= 0) {
                if (!ctx->UserAbort)
                    ShowMessage(473);
                win::AbortDoc(dc);
                result = 1;
                break;
            }
            // Some Windows versions reset the device context's attributes in StartPage, so the
            // mapping mode and font are set again for every sheet.
            win::SetMapMode(dc, win::MM_TWIPS);
            win::SelectObject(dc, font);
            char status[64];
            std::snprintf(status, sizeof status, GetResString(row.columns == 1 ? 22 : 23), sheet);
            SetPrintingStatus(status);
            for (int column = 0; column < row.columns && bytesLeft > 0; ++column) {
                // A column seldom ends where the buffer does, so each one seeks to its first
                // unprinted byte and reads afresh.
                std::fseek(f, fileSize - bytesLeft, SEEK_SET);
                const std::size_t got = std::fread(buffer.data(), 1, kBufferBytes, f);
                if (got == 0 && std::ferror(f)) {
                    ShowMessage(484);
                    result = 1;
                    break;
                }
                int x = ctx->PaperSize == 0 ? row.x1[column] : row.x2[column];
                int y = ctx->PaperSize == 0 ? row.y1[column] : row.y2[column];
                int lines = row.linesPerColumn;
                if (ctx->PrintHeader) {
                    // The header is drawn in pixels with the system font, so both settings must be
                    // restored before the column text. It takes two lines: with a step of -150, y
                    // moves from -720 to -1020 and 66 lines become 64.
                    win::SetMapMode(dc, win::MM_TEXT);
                    win::SelectObject(dc, win::GetStockObject(win::SYSTEM_FONT));
                    DrawPrintPageHeader(dc, logicalPage);
                    win::SetMapMode(dc, win::MM_TWIPS);
                    win::SelectObject(dc, font);
                    y += 2 * row.lineStep;
                    lines -= 2;
                }
                // A column never reads past what this read brought in.
                const long available = std::min<long>(bytesLeft, static_cast<long>(got));
                const long left = PrintTextColumn(dc, x, y, row.lineStep, charsPerLine, lines, available,
                                                  buffer.data(), lineEnd);
                // With 20000 bytes to go, 16384 available and 11384 left over, 5000 were used, so
                // 15000 remain and the next column starts 5000 bytes further on.
                bytesLeft -= available - left;
                // Counts columns, while sheet counts pages of paper: in the two-column layout the
                // second sheet carries headers 3 and 4.
                ++logicalPage;
            }
            ++sheet;
            const int ended = win::EndPage(dc);
            if (ended <= 0) {
                // Only these two results bring up a message; other failures end the job quietly,
                // still returning 1.
                if (ended == -4 || ended == -5)
                    ShowMessage(472);
                result = 1;
            }
        }
        win::EndDoc(dc);
        std::fseek(f, 0, SEEK_SET);
    }
    ClosePrintingDialog();
    // The font has to be out of the device context before it can be deleted.
    win::SelectObject(dc, oldFont);
    win::DeleteObject(font);
    win::DeleteDC(dc);
    std::fclose(f);
    return result;
}

} // namespace lumen
