// Raster formats: every reader of the library over the same bytes (each
// refuses what is not its format), whole pictures and information headers.
#include <cstdio>

#include "lumen/bmpfile.h"
#include "lumen/giffile.h"
#include "lumen/graphictype.h"
#include "lumen/jpegfile.h"
#include "lumen/pcxfile.h"
#include "lumen/photocd.h"
#include "lumen/pngfile.h"
#include "lumen/tgafile.h"
#include "lumen/tifffile.h"
#include "platform/base/memory.h"
#include "shared/mediainfo.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(raster) {
    hrbl::fuzz::LibraryContext context;
    const char* path = hrbl::fuzz::InputFile(data, size).c_str();
    using Reader = win::HGLOBAL (*)(const char*);
    // The first two readers fit the signature as they are. The others take a further leading
    // argument, null here, and the plus sign turns their lambdas into plain function pointers for
    // the list.
    for (Reader read : {Reader(lumen::ReadBmpFile), Reader(lumen::ReadTiffFile),
                        +[](const char* p) { return lumen::ReadJPEG1(nullptr, p); },
                        +[](const char* p) { return lumen::ReadPNG(nullptr, p); },
                        +[](const char* p) { return lumen::GIFToDIB(nullptr, p); },
                        +[](const char* p) { return lumen::PCXToDIB(nullptr, p); },
                        +[](const char* p) { return lumen::GetTGA(nullptr, p); }}) {
        if (win::HGLOBAL dib = read(path))
            win::GlobalFree(dib);
        // Clears whatever image a reader left in the context, so the next starts without it.
        context.ReleaseImage();
    }
    using Info = int (*)(std::FILE*, ::MediaInfo*);
    for (Info info : {Info(lumen::GetBmpInfo), Info(lumen::ReadJpegInfo), Info(lumen::ReadGifInfo),
                      Info(lumen::ReadPcxInfo), Info(lumen::ReadTgaInfo), Info(lumen::ReadTiffInfo)}) {
        // Reopened for each header reader, so each starts at the first byte with a zeroed record.
        if (std::FILE* f = std::fopen(path, "rb")) {
            ::MediaInfo m{};
            info(f, &m);
            std::fclose(f);
        }
    }
    lumen::IsAniGIF(path);
    std::uint16_t type = 0;
    lumen::DetectGraphicFileType(path, &type);
    // Photo CD: the smallest resolution the pack holds.
    lumen::PcdImage* image = nullptr;
    // Zero means success in these calls, and only then is there an image to close.
    if (lumen::PcdOpen(path, &image) == 0) {
        std::uint32_t mask = 0;
        lumen::PcdGetResolutions(image, &mask);
        // Bit r of the mask stands for resolution r: a mask of binary 1100 loads 2 and leaves 3
        // alone.
        for (int r = 1; r <= 3; ++r)
            if (mask >> r & 1) {
                win::HGLOBAL dib = nullptr;
                // Each step needs the one before, so the chain stops at the first failure.
                if (lumen::PcdSetResolution(image, r) == 0 && lumen::PcdSetOutputFormat(image, lumen::kPcdTrueColour) == 0 &&
                    lumen::PcdLoad(image, &dib) == 0 && dib)
                    win::GlobalFree(dib);
                // Leaves after the first resolution present, even if it failed to load.
                break;
            }
        lumen::PcdClose(image);
    }
}
