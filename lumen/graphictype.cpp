// Signature tests in a fixed order; the first that matches names the file.
#include "lumen/graphictype.h"

#include <cstdio>
#include <cstring>

#include "lumen/pcxfile.h"
#include "lumen/photocd.h"
#include "lumen/tifffile.h"

namespace lumen {
namespace {

// "BM" with a header we read, or the OS/2 icon ("IC") and pointer ("PT") files.
int IsBmpFile(std::FILE* file, std::uint16_t* type) {
    // The IsBmpFile caller has already read from this handle, so the position is set back to the
    // start before the header is read.
    std::uint8_t head[14], info[40];
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(head, 1, 14, file) != 14)
        return 0;
    if (head[0] == 'B' && head[1] == 'M') {
        if (std::fread(info, 1, 40, file) != 40)
            return 0;
        // The bytes are little-endian. The fourth is widened to unsigned before its shift, so a
        // value of 0x80 or more does not run into the sign bit of an int.
        const std::uint32_t size = info[0] | info[1] << 8 | info[2] << 16 | std::uint32_t(info[3]) << 24;
        // These are the byte sizes of the OS/2 core header, the Windows info header and the
        // version 4 header. Any other size is refused.
        if (size == 12 || size == 40 || size == 108) {
            *type = 201;
            return 1;
        }
        return 0;
    }
    if (head[0] == 'I' && head[1] == 'C') {
        *type = 1;
        return 1;
    }
    if (head[0] == 'P' && head[1] == 'T') {
        *type = 2;
        return 1;
    }
    return 0;
}

// There is no signature to compare, so the reader itself is the test: a file it opens counts, and
// the image is closed again at once.
int IsPhotoCdFile(const char* path) {
    PcdImage* image = nullptr;
    if (PcdOpen(path, &image) != 0)
        return 0;
    PcdClose(image);
    return 1;
}

} // namespace

int DetectGraphicFileType(const char* path, std::uint16_t* type) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return 0;
    std::uint8_t head[110];
    const std::size_t got = std::fread(head, 1, sizeof head, file);
    std::uint16_t found = 0;
    if (got > 0) {
        static const std::uint8_t kPng[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
        // The tests on bytes in memory come first, each guarded by the count read. The later tests
        // work on the open file, and IsBmpFile stores its own code in `found`.
        if (got >= 3 && std::memcmp(head, "GIF", 3) == 0)
            found = 202;
        else if (got >= 3 && head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF)
            found = 203;
        else if (got >= 8 && std::memcmp(head, kPng, 8) == 0)
            found = 209;
        else if (IsTiffFile(file))
            found = 208;
        else if (IsBmpFile(file, &found))
            ;
        else if (IsPcxFile(file))
            found = 205;
    }
    std::fclose(file);
    // This runs last because it opens the path afresh, after our handle is closed, and only when
    // nothing else matched.
    if (!found && IsPhotoCdFile(path))
        found = 204;
    if (!found)
        return 0;
    *type = found;
    return 1;
}

} // namespace lumen
