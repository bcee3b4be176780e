/*
 * Turns little-endian numbers and tagged object records into bytes and back. The reader moves a
 * position through a borrowed buffer; a failure stays set, so a caller can run several reads and
 * test once. The writer appends to a vector it owns. Both advance one counter in the same way, so
 * a class index resolves only if records are read in the order they were written.
 */
#include "platform/base/archive.h"

#include <cstring>

namespace win {

namespace {
constexpr std::uint16_t kNewClassTag = 0xFFFF;
constexpr std::uint16_t kClassTag = 0x8000;
} // namespace

std::size_t CArchiveReader::Read(void* out, std::size_t count) {
    // m_pos never passes m_size, so the subtraction cannot wrap, while m_pos + count could.
    const std::size_t n = count <= m_size - m_pos ? count : m_size - m_pos;
    if (n)
        std::memcpy(out, m_data + m_pos, n);
    if (n < count) {
        std::memset(static_cast<std::uint8_t*>(out) + n, 0, count - n);
        m_failed = true;
    }
    m_pos += n;
    return n;
}

bool CArchiveReader::Skip(std::size_t count) {
    if (count > m_size - m_pos) {
        m_pos = m_size;
        m_failed = true;
        return false;
    }
    m_pos += count;
    return true;
}

std::uint32_t CArchiveReader::ReadU32() {
    std::uint8_t b[4];
    Read(b, 4);
    return std::uint32_t(b[0]) | std::uint32_t(b[1]) << 8 | std::uint32_t(b[2]) << 16 | std::uint32_t(b[3]) << 24;
}

std::uint16_t CArchiveReader::ReadU16() {
    std::uint8_t b[2];
    Read(b, 2);
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

int CArchiveReader::ReadClassTag(const std::vector<ArchiveClass>& accepted) {
    const std::uint16_t tag = ReadU16();
    // Tested before the value, because a short read gives zeros and could pass for the null tag.
    if (m_failed)
        return -2;
    if (tag == 0)
        return -1;
    std::string name;
    if (tag == kNewClassTag) {
        const std::uint16_t schema = ReadU16();
        const std::uint16_t length = ReadU16();
        // The name is taken straight from the buffer, not through Read, so its length is checked
        // here.
        if (m_failed || length > Remaining()) {
            m_failed = true;
            return -2;
        }
        name.assign(reinterpret_cast<const char*>(m_data + m_pos), length);
        m_pos += length;
        int found = -2;
        for (std::size_t i = 0; i < accepted.size(); ++i)
            if (name == accepted[i].name && schema == accepted[i].schema)
                found = static_cast<int>(i);
        if (found < 0) {
            m_failed = true;
            return -2;
        }
        // The class takes one index and its object the next: a first record uses 1 and 2, a second
        // object of that class has tag 0x8001 and uses 3.
        m_classes[m_next++] = name;
        ++m_next; // the object
        return found;
    }
    if (!(tag & kClassTag)) {
        // A back-reference to an object already read: the editor's records
        // never share objects.
        m_failed = true;
        return -2;
    }
    auto it = m_classes.find(tag & 0x7FFFu);
    if (it == m_classes.end()) {
        m_failed = true;
        return -2;
    }
    // Only the name is compared, since the schema was checked when the class record was read.
    for (std::size_t i = 0; i < accepted.size(); ++i)
        if (it->second == accepted[i].name) {
            ++m_next;
            return static_cast<int>(i);
        }
    m_failed = true;
    return -2;
}

void CArchiveWriter::WriteU32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        m_bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void CArchiveWriter::WriteU16(std::uint16_t value) {
    m_bytes.push_back(static_cast<std::uint8_t>(value));
    m_bytes.push_back(static_cast<std::uint8_t>(value >> 8));
}

void CArchiveWriter::Write(const void* data, std::size_t count) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + count);
}

void CArchiveWriter::WriteClassTag(const ArchiveClass& cls) {
    auto it = m_classes.find(cls.name);
    if (it != m_classes.end()) {
        WriteU16(static_cast<std::uint16_t>(kClassTag | it->second));
        ++m_next;
        return;
    }
    const std::size_t length = std::strlen(cls.name);
    WriteU16(kNewClassTag);
    WriteU16(cls.schema);
    WriteU16(static_cast<std::uint16_t>(length));
    Write(cls.name, length);
    // Stores the class's own index, then steps past the object's, as ReadClassTag does.
    m_classes[cls.name] = m_next++;
    ++m_next;
}

} // namespace win
