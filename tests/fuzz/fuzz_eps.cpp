// EPS files: the preview's rendering of the PostScript subset and of hex images.
#include "lumen/epsrender.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(eps) {
    hrbl::fuzz::LibraryContext context;
    const char* path = hrbl::fuzz::InputFile(data, size).c_str();
    hrbl::fuzz::SetPreviewArea(*context, 30, 30);
    hrbl::fuzz::OnBitmap(30, 30, [&](win::HDC dc) { lumen::DrawEPSFile(dc, path, 0); });
}
