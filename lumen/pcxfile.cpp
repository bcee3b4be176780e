// PCX header recognition.
#include "lumen/pcxfile.h"

#include <cstdint>

namespace lumen {

int IsPcxFile(std::FILE* file) {
    std::uint8_t h[128];
    if (std::fseek(file, 0, SEEK_SET) != 0 || std::fread(h, 1, sizeof h, file) != sizeof h)
        return 0;
    if (h[0] != 10 || h[2] != 1)
        return 0;
    const int planes = h[65];
    switch (h[3]) {
    case 1: return planes < 5;
    case 4:
    case 8: return planes == 1 || planes == 3;
    case 24: return 1;
    default: return 0;
    }
}

} // namespace lumen
