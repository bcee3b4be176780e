// The desktop's thumbnail cache: the input stands as the large and the
// normal thumbnail of one picture, read with the stamp the seeds carry
// (made by seeds/make-seeds.sh), and what serves is written back and read
// again.
#include <filesystem>

#include <QImage>

#include "filemanager/thumbnailcache.h"
#include "tests/fuzz/fuzzentry.h"

namespace {

// The picture is never opened: the cache goes by its URI and stamp.
constexpr const char* kPicture = "/fuzz/picture.png";
constexpr ThumbnailStamp kStamp{1000000000, 4096};

} // namespace

HRBL_FUZZ_ENTRY(thumbcache) {
    hrbl::fuzz::EnsureGui();
    const CThumbnailCache cache(hrbl::fuzz::RunFolder() + "/thumbnails");
    const std::string uri = CThumbnailCache::UriOf(kPicture);
    for (const char* kind : {"large", "normal"}) {
        const std::string file = cache.FileFor(uri, kind);
        std::filesystem::create_directories(std::filesystem::path(file).parent_path());
        std::filesystem::copy_file(hrbl::fuzz::InputFile(data, size), file,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    win::SIZE full{};
    const QImage image = cache.Read(kPicture, kStamp, &full);
    if (!image.isNull() && cache.Write(kPicture, kStamp, image, full))
        cache.Read(kPicture, kStamp, &full);
}
