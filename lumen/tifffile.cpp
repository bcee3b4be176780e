// TIFF header recognition.
#include "lumen/tifffile.h"

#include <cstdint>

#include "lumen/lumen32.h"
#include "shared/viewercontext.h"

namespace lumen {

int IsTiffFile(std::FILE* file) {
    std::uint8_t h[8];
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(h, 1, sizeof h, file) != sizeof h)
        return 0;
    int bigEndian;
    if (h[0] == 'M' && h[1] == 'M')
        bigEndian = 1;
    else if (h[0] == 'I' && h[1] == 'I')
        bigEndian = 0;
    else
        return 0;
    if (ViewerContext* ctx = State().context)
        ctx->TiffBigEndian = bigEndian;
    const int magic = bigEndian ? (h[2] << 8 | h[3]) : (h[3] << 8 | h[2]);
    return magic == 42;
}

} // namespace lumen
