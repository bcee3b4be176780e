// Clipboard stream reading and writing (see the header).
#include "scheduler/schedulestream.h"

#include <cstring>

// Packs numbers and texts into a byte block and unpacks them again in the same order. The writer
// appends to its own vector; the reader moves a position through a block it does not own, and
// every read asks Take first. After one failed Take the flag stays set and later reads give 0,
// zeroed bytes or empty text, so a caller can read several fields and test Failed() once.
void ScheduleStreamWriter::WriteU32(std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        m_bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

void ScheduleStreamWriter::WriteBytes(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    m_bytes.insert(m_bytes.end(), p, p + size);
}

void ScheduleStreamWriter::WriteText(const std::string& text) {
    const std::size_t n = text.size();
    // The value 0xFF is kept as the escape to the longer form, so 254 is the longest text with a
    // one-byte length. A text of 300 bytes (0x12C) starts with FF 2C 01.
    if (n < 0xFF) {
        m_bytes.push_back(static_cast<std::uint8_t>(n));
    } else if (n < 0xFFFE) {
        m_bytes.push_back(0xFF);
        m_bytes.push_back(static_cast<std::uint8_t>(n));
        m_bytes.push_back(static_cast<std::uint8_t>(n >> 8));
    } else {
        m_bytes.push_back(0xFF);
        m_bytes.push_back(0xFF);
        m_bytes.push_back(0xFF);
        WriteU32(static_cast<std::uint32_t>(n));
    }
    WriteBytes(text.data(), n);
}

bool ScheduleStreamReader::Take(std::size_t count) {
    // m_pos never passes m_size, so the subtraction cannot wrap, whereas m_pos + count could for a
    // huge count.
    if (m_failed || count > m_size - m_pos) {
        m_failed = true;
        return false;
    }
    return true;
}

std::uint32_t ScheduleStreamReader::ReadU32() {
    if (!Take(4))
        return 0;
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= std::uint32_t(m_data[m_pos + i]) << (8 * i);
    m_pos += 4;
    return v;
}

void ScheduleStreamReader::ReadBytes(void* out, std::size_t size) {
    if (!Take(size)) {
        // The output is zeroed so that a caller never sees uninitialised bytes.
        std::memset(out, 0, size);
        return;
    }
    std::memcpy(out, m_data + m_pos, size);
    m_pos += size;
}

std::string ScheduleStreamReader::ReadText() {
    if (!Take(1))
        return std::string();
    std::size_t n = m_data[m_pos++];
    if (n == 0xFF) {
        if (!Take(2))
            return std::string();
        n = std::size_t(m_data[m_pos]) | std::size_t(m_data[m_pos + 1]) << 8;
        m_pos += 2;
        if (n == 0xFFFE) {
            m_failed = true; // the marker of wide texts, which these streams never hold
            return std::string();
        }
        // If this read fails, n becomes 0, but the Take below still refuses because the flag is
        // set.
        if (n == 0xFFFF)
            n = ReadU32();
    }
    // A length the block cannot hold is refused before anything is made.
    if (!Take(n))
        return std::string();
    std::string text(reinterpret_cast<const char*>(m_data + m_pos), n);
    m_pos += n;
    return text;
}
