// FLI and FLC animations: the header and frames decoded in order up to the
// seventh, as the library's frame reader gives them.
#include <cstdio>

#include "lumen/flifile.h"
#include "shared/mediainfo.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(flic) {
    hrbl::fuzz::LibraryContext context;
    const char* path = hrbl::fuzz::InputFile(data, size).c_str();
    if (std::FILE* f = std::fopen(path, "rb")) {
        ::MediaInfo info{};
        lumen::ReadFliInfo(f, &info);
        std::fclose(f);
    }
    for (int frame : {1, 2, 6}) {
        lumen::ReadFliFrame(path, frame);
        context.ReleaseImage();
    }
}
