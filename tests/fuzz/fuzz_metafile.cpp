// Windows and enhanced metafiles and clipboard files: the library's
// rendering of each into a pane-sized bitmap, the bytes read as each kind.
#include <cstdio>

#include "lumen/metafiles.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(metafile) {
    hrbl::fuzz::LibraryContext context;
    const char* path = hrbl::fuzz::InputFile(data, size).c_str();
    hrbl::fuzz::SetPreviewArea(*context, 256, 192);
    for (win::WORD type : {lumen::kFileTypeWmf, lumen::kFileTypeEmf, lumen::kFileTypeClipboard}) {
        context->FileType = type;
        context->DocumentPath[0] = '\0';
        lumen::RenderDrawingToBitmap(path);
        if (context->DocumentPath[0])
            std::remove(context->DocumentPath);
        context.ReleaseImage();
    }
}
