// Photo CD image packs: an image pack begins with 2048 bytes of overview
// area followed by the image pack information sector, which starts "PCD_IPI".
#include "lumen/photocd.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace lumen {

struct PcdImage {
    std::string path;
};

namespace {
constexpr long kIpiOffset = 2048;
constexpr std::int16_t kNotAnImagePack = 1;
constexpr std::int16_t kCannotOpen = 2;
} // namespace

std::int16_t PcdOpen(const char* path, PcdImage** image) {
    *image = nullptr;
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return kCannotOpen;
    char mark[7];
    const bool pack = std::fseek(file, kIpiOffset, SEEK_SET) == 0 && std::fread(mark, 1, 7, file) == 7 &&
                      std::memcmp(mark, "PCD_IPI", 7) == 0;
    std::fclose(file);
    if (!pack)
        return kNotAnImagePack;
    *image = new PcdImage{path};
    return 0;
}

std::int16_t PcdClose(PcdImage* image) {
    delete image;
    return 0;
}

} // namespace lumen
