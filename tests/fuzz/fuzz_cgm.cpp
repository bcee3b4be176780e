// CGM drawings rendered into a small bitmap.
#include "lumen/cgmrender.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(cgm) {
    hrbl::fuzz::LibraryContext context;
    const char* path = hrbl::fuzz::InputFile(data, size).c_str();
    hrbl::fuzz::SetPreviewArea(*context, 40, 40);
    hrbl::fuzz::OnBitmap(40, 40, [&](win::HDC dc) { lumen::DrawCGMFile(dc, path, 0); });
}
