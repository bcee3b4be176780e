// Shared ZIP format helpers: field writers, DOS times, member tests and the
// traditional cipher (its CRC step uses zlib's table).
#include "archives/zipformat.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstdio>

namespace zipformat {

// Supplies the low-level steps of ZIP handling: appending little-endian fields, moving whole
// buffers through descriptors, converting DOS times, reading a member's host attributes and
// running the traditional cipher. These groups work independently, and most are plain functions
// without state. UniqueFd owns one descriptor, and TraditionalCipher holds three keys that advance
// with each plain byte, so one cipher object must see its bytes in stream order.
void Put16(std::string& out, std::uint16_t value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

void Put32(std::string& out, std::uint32_t value) {
    Put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    Put16(out, static_cast<std::uint16_t>(value >> 16));
}

// Closes the descriptor held so far, then takes over the other's and leaves that one at -1.
// Without the self-assignment test, Close would drop the very descriptor being moved.
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        Close();
        m_fd = other.Release();
    }
    return *this;
}

UniqueFd::~UniqueFd() { Close(); }

int UniqueFd::Release() {
    const int fd = m_fd;
    m_fd = -1;
    return fd;
}

bool UniqueFd::Close() {
    if (m_fd < 0)
        return true;
    // Release sets m_fd to -1 before the close, so even after a failed close the destructor does
    // not close the same number again.
    const int result = ::close(Release());
    return result == 0;
}

bool ReadAt(int fd, std::uint64_t offset, void* data, std::size_t size) {
    auto* bytes = static_cast<unsigned char*>(data);
    while (size > 0) {
        const ssize_t got = ::pread(fd, bytes, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR)
            continue;
        // A short read only advances the loop, but 0 means the file ended before size bytes
        // arrived, which counts as failure.
        if (got <= 0)
            return false;
        bytes += got;
        offset += static_cast<std::uint64_t>(got);
        size -= static_cast<std::size_t>(got);
    }
    return true;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t put = ::write(fd, bytes, size);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

// Works like WriteAll, but pwrite leaves the descriptor's own file position where it was.
bool WriteAt(int fd, std::uint64_t offset, const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, bytes, size, static_cast<off_t>(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        bytes += put;
        offset += static_cast<std::uint64_t>(put);
        size -= static_cast<std::size_t>(put);
    }
    return true;
}

DosDateTime DosFromTime(std::time_t when) {
    std::tm local{};
    DosDateTime result;
    // The year field has 7 bits counted from 1980, so 1980 to 2107 fit; other years give the
    // default date.
    if (localtime_r(&when, &local) == nullptr || local.tm_year < 80 || local.tm_year > 207)
        return result;
    // Year, month and day take 7, 4 and 5 bits: 17 May 2024 is 44 << 9 | 5 << 5 | 17, or 0x58B1.
    result.date = static_cast<std::uint16_t>(((local.tm_year - 80) << 9) | ((local.tm_mon + 1) << 5) | local.tm_mday);
    // Seconds are stored halved to fit 5 bits, so 59 becomes 29 and reads back as 58.
    result.time = static_cast<std::uint16_t>((local.tm_hour << 11) | (local.tm_min << 5) | (local.tm_sec / 2));
    return result;
}

std::time_t TimeFromDos(DosDateTime when) {
    std::tm local{};
    local.tm_year = ((when.date >> 9) & 0x7F) + 80;
    local.tm_mon = ((when.date >> 5) & 0x0F) - 1;
    local.tm_mday = when.date & 0x1F;
    local.tm_hour = (when.time >> 11) & 0x1F;
    local.tm_min = (when.time >> 5) & 0x3F;
    local.tm_sec = (when.time & 0x1F) * 2;
    // A negative value makes mktime work out whether daylight saving time applied at that moment.
    local.tm_isdst = -1;
    return std::mktime(&local);
}

std::string DosDateText(DosDateTime when) {
    char text[32];
    std::snprintf(text, sizeof text, "%02u/%02u/%04u %02u:%02u", (when.date >> 5) & 0x0Fu, when.date & 0x1Fu,
                  ((when.date >> 9) & 0x7Fu) + 1980u, (when.time >> 11) & 0x1Fu, (when.time >> 5) & 0x3Fu);
    return text;
}

bool ZipMember::IsFolder() const {
    if (!name.empty() && (name.back() == '/' || name.back() == '\\'))
        return true;
    // Unix hosts keep the file mode in the upper 16 bits; for other hosts the DOS directory bit
    // 0x10 decides.
    return Host() == kHostUnix ? S_ISDIR(externalAttributes >> 16) : (externalAttributes & 0x10) != 0;
}

bool ZipMember::IsSymlink() const { return Host() == kHostUnix && S_ISLNK(externalAttributes >> 16); }

unsigned ZipMember::UnixMode() const { return Host() == kHostUnix ? (externalAttributes >> 16) & 07777u : 0u; }

// Each password byte goes through Update as if it were plain data, so the keys depend on the bytes
// and their order.
TraditionalCipher::TraditionalCipher(const std::string& password) : m_keys{0x12345678, 0x23456789, 0x34567890} {
    for (char c : password)
        Update(static_cast<unsigned char>(c));
}

unsigned char TraditionalCipher::KeyStreamByte() const {
    // Only the low 16 bits count, so the product fits in 32 bits. With m_keys[2] at 0x34567890,
    // temp is 0x7892 and the result 0xAB.
    const std::uint32_t temp = (m_keys[2] | 2) & 0xFFFF;
    return static_cast<unsigned char>((temp * (temp ^ 1)) >> 8);
}

// The order matters: each key after the first mixes in the new value of the one before it.
void TraditionalCipher::Update(unsigned char plain) {
    static const z_crc_t* const table = get_crc_table();
    m_keys[0] = table[(m_keys[0] ^ plain) & 0xFF] ^ (m_keys[0] >> 8);
    m_keys[1] = (m_keys[1] + (m_keys[0] & 0xFF)) * 134775813u + 1;
    m_keys[2] = table[(m_keys[2] ^ (m_keys[1] >> 24)) & 0xFF] ^ (m_keys[2] >> 8);
}

void TraditionalCipher::Encrypt(unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        // Kept aside because the keys advance on the plain byte, which the next step overwrites.
        const unsigned char plain = data[i];
        data[i] = plain ^ KeyStreamByte();
        Update(plain);
    }
}

void TraditionalCipher::Decrypt(unsigned char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        data[i] ^= KeyStreamByte();
        // After the XOR, data[i] is the plain byte, so the keys move exactly as they did in
        // Encrypt.
        Update(data[i]);
    }
}

}  // namespace zipformat
