// The spreadsheet code's routines as the rest of the library calls them:
// the sheet exports, the printers and the text and find adapters of the
// Lotus 1-2-3 (and Works), Quattro Pro and Excel readers. The sheet readers
// install their implementation with SetSheetServices; until then every
// routine answers "not a readable sheet", so search, conversion, clipboard
// and printing already call through here.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include "platform/base/types.h"
#include "platform/gdi/gditypes.h"

namespace lumen {

enum class SheetFormat { Lotus123, Quattro, Excel };

class SheetServices {
public:
    virtual ~SheetServices() = default;

    // Exports 1, 3 and 5: 1 drawn, -1 cannot be shown, 0 otherwise.
    virtual int PreviewFile(SheetFormat format, win::HWND window, const char* path);
    // Exports 2, 4 and 6: non-zero when the next matching cell was found.
    virtual int FindPosition(SheetFormat format, win::HWND window, const char* path);
    // Export 31.
    virtual void SetFrameOffset(win::HWND window, win::HDC dc);
    // 1 when no printer device context could be made, else 0.
    virtual int PrintFile(SheetFormat format, win::HWND owner, const char* path);
    // CF_TEXT of every cell (ViewerContext.DocTextLength set), or null.
    virtual win::HGLOBAL FileToText(SheetFormat format, const char* path);
    // Non-zero when written; the file written is named in
    // ViewerContext.DocumentPath.
    virtual int FileToTextFile(SheetFormat format, const char* path, const char* destination);
    // CF_TEXT of the sheet shown in the preview, or null.
    virtual win::HGLOBAL PreviewText(SheetFormat format, win::HWND preview, const char* path);
    // The text of the preview's current sheet for the search, or null.
    virtual win::HGLOBAL FindNext(SheetFormat format, win::HWND preview, const char* path);
};

// The installed services, or the default that reads no sheet.
SheetServices& Sheets();
// Installs `services` (not owned); null puts the default back.
void SetSheetServices(SheetServices* services);

} // namespace lumen
