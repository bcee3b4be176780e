// The byte streams of scripts and tasks on the clipboard: little-endian
// 32-bit numbers and length-prefixed texts without terminator (one length
// byte below 255; else 0xFF and a 16-bit length below 0xFFFE; else 0xFF,
// 0xFFFF and a 32-bit length).
//
// The reader never reads past its block: a length, count or field that
// does not fit sets the failed flag, and the caller refuses the stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class ScheduleStreamWriter {
public:
    void WriteU32(std::uint32_t value);
    void WriteI32(std::int32_t value) { WriteU32(static_cast<std::uint32_t>(value)); }
    void WriteText(const std::string& text);
    void WriteBytes(const void* data, std::size_t size);
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }

private:
    std::vector<std::uint8_t> m_bytes;
};

class ScheduleStreamReader {
public:
    ScheduleStreamReader(const std::uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    std::uint32_t ReadU32();
    std::int32_t ReadI32() { return static_cast<std::int32_t>(ReadU32()); }
    std::string ReadText();
    void ReadBytes(void* out, std::size_t size);

    bool Failed() const { return m_failed; }
    void Fail() { m_failed = true; }
    std::size_t Remaining() const { return m_size - m_pos; }

private:
    bool Take(std::size_t count);

    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
    bool m_failed = false;
};
