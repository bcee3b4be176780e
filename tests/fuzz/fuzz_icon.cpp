// Icon and cursor files: the icon list and its icons, the packed DIB, the
// file written back, static and animated cursors, and the bytes as one
// icon resource.
#include "lumen/icons.h"
#include "platform/gdi/icon.h"
#include "platform/base/memory.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(icon) {
    hrbl::fuzz::LibraryContext context;
    const char* path = hrbl::fuzz::InputFile(data, size).c_str();
    if (std::optional<lumen::IconList> list = lumen::ReadIconFile(path)) {
        for (const lumen::IconImageEntry& image : list->images)
            if (win::HICON icon = lumen::IconHandleOf(image))
                win::DestroyIcon(icon);
        lumen::WriteIconFile(*list, (hrbl::fuzz::RunFolder() + "/written.ico").c_str());
    }
    if (win::HGLOBAL dib = lumen::IconFileToDib(path))
        win::GlobalFree(dib);
    if (win::HCURSOR cursor = win::LoadCursorFromFileA(path))
        win::DestroyCursor(cursor);
    for (win::BOOL isIcon : {win::TRUE, win::FALSE})
        if (win::HICON icon = win::CreateIconFromResourceEx(data, static_cast<win::DWORD>(size), isIcon, 0x00030000,
                                                            0, 0, 0))
            win::DestroyIcon(icon);
}
