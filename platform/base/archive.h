// The class library's persistent-object archives, over bytes in memory:
// little-endian numbers, and object records that start with a class tag
// (0xFFFF: a new class, its 16-bit schema, 16-bit name length and name;
// 0x8000 | index: a class met before; 0: no object). Classes and objects
// share one index space, numbered from 1 in order of first appearance.
// Reading never goes past the end: a short read sets the failed flag and
// gives zeros.
//
// Threads: an archive belongs to its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/base/export.h"

namespace win {

struct ArchiveClass {
    const char* name;
    std::uint16_t schema;
};

class HRBL_BASE_API CArchiveReader {
public:
    CArchiveReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
    explicit CArchiveReader(const std::vector<std::uint8_t>& bytes) : CArchiveReader(bytes.data(), bytes.size()) {}

    std::uint32_t ReadU32();
    std::int32_t ReadI32() { return static_cast<std::int32_t>(ReadU32()); }
    std::uint16_t ReadU16();
    // Bytes copied (fewer at the end, which sets the failed flag).
    std::size_t Read(void* out, std::size_t count);
    // Moves on without reading; false (and failed) past the end.
    bool Skip(std::size_t count);

    // The index in `accepted` of the class of the next object record, -1
    // for the null tag, -2 (failed) for a class not accepted there, another
    // schema, an object back-reference or a damaged tag.
    int ReadClassTag(const std::vector<ArchiveClass>& accepted);

    bool Failed() const { return m_failed; }
    void Fail() { m_failed = true; }
    std::size_t Position() const { return m_pos; }
    std::size_t Remaining() const { return m_size - m_pos; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    bool m_failed = false;
    // Index -> class name for the classes met; objects take indexes too.
    std::map<std::uint32_t, std::string> m_classes;
    std::uint32_t m_next = 1;
};

class HRBL_BASE_API CArchiveWriter {
public:
    void WriteU32(std::uint32_t value);
    void WriteI32(std::int32_t value) { WriteU32(static_cast<std::uint32_t>(value)); }
    void WriteU16(std::uint16_t value);
    void Write(const void* data, std::size_t count);
    // The tag of a new object of the class (a full class record the first time).
    void WriteClassTag(const ArchiveClass& cls);
    void WriteNullTag() { WriteU16(0); }

    std::vector<std::uint8_t>& Bytes() { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
    std::map<std::string, std::uint32_t> m_classes;
    std::uint32_t m_next = 1;
};

} // namespace win
