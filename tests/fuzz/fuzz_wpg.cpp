// WordPerfect graphics rendered into a bitmap.
#include "lumen/wpgrender.h"
#include "platform/gdi/objects.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(wpg) {
    hrbl::fuzz::LibraryContext context;
    const char* path = hrbl::fuzz::InputFile(data, size).c_str();
    // The call below takes only the path, so the area is set in the context first.
    hrbl::fuzz::SetPreviewArea(*context, 40, 30);
    if (win::HBITMAP bitmap = lumen::WPGFileToBitmap(path))
        win::DeleteObject(bitmap);
}
