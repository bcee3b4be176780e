// Windows and enhanced metafiles: the library's rendering of each into a
// bitmap, read as either kind.
#include <cstdio>

#include "lumen/metafiles.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(metafile) {
    hrbl::fuzz::LibraryContext context;
    const char* path = hrbl::fuzz::InputFile(data, size).c_str();
    for (win::WORD type : {lumen::kFileTypeWmf, lumen::kFileTypeEmf}) {
        context->FileType = type;
        context->DocumentPath[0] = '\0';
        lumen::RenderDrawingToBitmap(path);
        if (context->DocumentPath[0])
            std::remove(context->DocumentPath);
        context.ReleaseImage();
    }
}
