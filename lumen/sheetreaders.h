// The library's sheet readers behind SheetServices: Excel workbooks
// (BIFF2 to BIFF8, plain or the "Book"/"Workbook" stream of a compound
// file) preview, search, print, copy and convert; Lotus 1-2-3 and Quattro
// Pro still answer "not a readable sheet". LUMEN32Init installs it.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstdint>
#include <vector>

#include "lumen/sheetservices.h"
#include "lumen/sheets/numberformat.h"

namespace lumen {

class SheetReaders : public SheetServices {
public:
    int PreviewFile(SheetFormat format, win::HWND window, const char* path) override;
    int FindPosition(SheetFormat format, win::HWND window, const char* path) override;
    void SetFrameOffset(win::HWND window, win::HDC dc) override;
    int PrintFile(SheetFormat format, win::HWND owner, const char* path) override;
    win::HGLOBAL FileToText(SheetFormat format, const char* path) override;
    int FileToTextFile(SheetFormat format, const char* path, const char* destination) override;
    win::HGLOBAL PreviewText(SheetFormat format, win::HWND preview, const char* path) override;
    win::HGLOBAL FindNext(SheetFormat format, win::HWND preview, const char* path) override;
};

// The one instance, installed with SetSheetServices.
SheetReaders& InstalledSheetReaders();
void InstallSheetReaders();

// The bytes of an Excel workbook file: its workbook stream when it is a
// compound file, else the whole file; empty when unreadable or empty.
std::vector<std::uint8_t> ReadWorkbookBytes(const char* path);

// The number format locale from the library's initialisation (separators,
// German dates for primary language 7, names without user overrides).
sheets::NumberLocale SheetLocale();

// True while a sheet is being printed: previews draw nothing meanwhile.
bool SheetPrintBusy();

} // namespace lumen
