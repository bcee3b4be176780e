// Picture files for Qt's readers: see qtimagefile.h.
#include "platform/gdi/qtimagefile.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "platform/base/regularfile.h"

namespace win::gdi {
namespace {

// Decides whether a picture file may go to Qt's reader, and opens it if so. OpenImageFileForQt
// gets a descriptor, the descriptor overload maps the file, and the byte overload walks the PNG
// chunks; only after a pass does the QFile take the descriptor over.
constexpr std::uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t Be32(const std::uint8_t* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

} // namespace

bool PngChunksFitFile(const std::uint8_t* bytes, std::size_t size) {
    if (!bytes || size < sizeof kPngSignature || std::memcmp(bytes, kPngSignature, sizeof kPngSignature) != 0)
        return true;
    std::size_t at = sizeof kPngSignature;
    // at never passes size, so the subtraction cannot wrap, and each step moves at least 12 bytes,
    // so the walk ends.
    while (size - at >= 8) {
        const std::uint32_t length = Be32(bytes + at);
        const std::uint8_t* type = bytes + at + 4;
        if (std::memcmp(type, "IEND", 4) == 0)
            return true;
        // The data and its CRC after the length and type.
        const std::size_t left = size - at - 8;
        // Compared in two steps so that no sum can overflow. With 20 bytes left, a length of 17
        // fails, as 3 bytes cannot hold the CRC.
        if (length > left || left - length < 4)
            return std::memcmp(type, "IDAT", 4) == 0;
        at += 12 + std::size_t(length);
    }
    return true;
}

bool PngChunksFitFile(int fd) {
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0 || st.st_size < 0)
        return false;
    const std::size_t size = std::size_t(st.st_size);
    // Also keeps an empty file away from mmap, which refuses a length of 0.
    if (size < sizeof kPngSignature)
        return true;
    void* view = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
    if (view == MAP_FAILED)
        return false;
    const bool fits = PngChunksFitFile(static_cast<const std::uint8_t*>(view), size);
    ::munmap(view, size);
    return fits;
}

bool OpenImageFileForQt(const char* path, QFile* file) {
    const int fd = OpenRegularFile(path);
    if (fd < 0)
        return false;
    // Once open succeeds, AutoCloseHandle makes the QFile close the descriptor; on either failure
    // it is closed here.
    if (!PngChunksFitFile(fd) || !file->open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return false;
    }
    return true;
}

} // namespace win::gdi
