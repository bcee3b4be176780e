// A read-only view of a whole file, with its size: the file is mapped
// privately and read in place, and every walk over it is bounded by Size().
// Readers ask for bytes with At(offset, length), which answers null instead
// of a pointer past the end, so a bad offset in the file ends a walk rather
// than reading outside the view.
//
// Threads: any; a view is owned by one user at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/base/export.h"

namespace win {

class HRBL_BASE_API FileMapping {
public:
    FileMapping() = default;
    ~FileMapping();
    FileMapping(const FileMapping&) = delete;
    FileMapping& operator=(const FileMapping&) = delete;

    // Maps the whole file read-only; false when it cannot be opened or
    // mapped (an empty file maps as an empty view).
    bool Open(const std::string& path);
    void Close();
    bool IsOpen() const { return m_bOpen; }

    const std::uint8_t* Data() const { return m_pData; }
    std::size_t Size() const { return m_nSize; }
    // The bytes [offset, offset + length) when all of them lie in the view.
    const std::uint8_t* At(std::uint64_t offset, std::uint64_t length) const {
        if (offset > m_nSize || length > m_nSize - offset)
            return nullptr;
        return m_pData + offset;
    }
    // Little-endian values; false (value 0) when they lie outside the view.
    bool U16(std::uint64_t offset, std::uint16_t* value) const;
    bool U32(std::uint64_t offset, std::uint32_t* value) const;

private:
    const std::uint8_t* m_pData = nullptr;
    std::size_t m_nSize = 0;
    void* m_pMapped = nullptr;
    bool m_bOpen = false;
};

} // namespace win
