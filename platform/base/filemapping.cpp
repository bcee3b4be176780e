/*
 * Maps a regular file into memory and reads little-endian numbers out of it. Open drops any
 * earlier view first and closes the descriptor once the mapping stands, since a mapping outlives
 * its descriptor. U16 and U32 take their bounds from At, so an offset outside the view gives 0 and
 * false.
 */
#include "platform/base/filemapping.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/base/regularfile.h"

namespace win {

FileMapping::~FileMapping() {
    Close();
}

bool FileMapping::Open(const std::string& path) {
    Close();
    std::uint64_t fileSize = 0;
    const int fd = OpenRegularFile(path.c_str(), &fileSize);
    if (fd < 0)
        return false;
    std::size_t size = static_cast<std::size_t>(fileSize);
    // mmap refuses a length of 0, so an empty file gets a static byte as its data and At(0, 0)
    // still answers non-null.
    if (size > 0) {
        void* p = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (p == MAP_FAILED) {
            ::close(fd);
            return false;
        }
        m_pMapped = p;
        m_pData = static_cast<const std::uint8_t*>(p);
    } else {
        static const std::uint8_t kEmpty = 0;
        m_pData = &kEmpty;
    }
    ::close(fd);
    m_nSize = size;
    m_bOpen = true;
    return true;
}

void FileMapping::Close() {
    if (m_pMapped)
        ::munmap(m_pMapped, m_nSize);
    m_pMapped = nullptr;
    m_pData = nullptr;
    m_nSize = 0;
    m_bOpen = false;
}

bool FileMapping::U16(std::uint64_t offset, std::uint16_t* value) const {
    const std::uint8_t* p = At(offset, 2);
    *value = p ? static_cast<std::uint16_t>(p[0] | p[1] << 8) : 0;
    return p != nullptr;
}

bool FileMapping::U32(std::uint64_t offset, std::uint32_t* value) const {
    const std::uint8_t* p = At(offset, 4);
    *value = p ? static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16 | static_cast<std::uint32_t>(p[3]) << 24) : 0;
    return p != nullptr;
}

} // namespace win
