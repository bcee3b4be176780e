// The thumbnail maker: the input decoded as each picture type the local
// list makes thumbnails of, by our readers and by Qt's.
#include <atomic>

#include "filemanager/thumbnails.h"
#include "tests/fuzz/fuzzentry.h"

HRBL_FUZZ_ENTRY(thumbnailer) {
    hrbl::fuzz::LibraryContext context;
    const char* path = hrbl::fuzz::InputFile(data, size).c_str();
    const std::atomic<int> run{1};
    for (int type : {1, 21, 22, 100, 201, 202, 203, 204, 205, 207, 208, 209}) {
        win::SIZE full{}, fitted{};
        LoadThumbnailBitmap(path, &run, type, &full, &fitted);
        context.ReleaseImage();
    }
}
