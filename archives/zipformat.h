// Pieces of the ZIP file format shared by the reader and the writer: the
// record signatures, little-endian field access, DOS date and time, the
// member record as the central directory holds it, and the traditional
// PKWARE stream cipher. Archives stay below 4 GiB: no ZIP64.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>

namespace zipformat {

inline constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
inline constexpr std::uint32_t kCentralHeaderSignature = 0x02014b50;
inline constexpr std::uint32_t kEndOfCentralSignature = 0x06054b50;
inline constexpr std::uint32_t kDataDescriptorSignature = 0x08074b50;
inline constexpr std::size_t kLocalHeaderSize = 30;
inline constexpr std::size_t kCentralHeaderSize = 46;
inline constexpr std::size_t kEndOfCentralSize = 22;
inline constexpr std::size_t kEncryptionHeaderSize = 12;

inline constexpr std::uint16_t kFlagEncrypted = 0x1;
inline constexpr std::uint16_t kFlagDataDescriptor = 0x8;
inline constexpr std::uint16_t kFlagUtf8 = 0x800;

inline constexpr std::uint16_t kMethodStored = 0;
inline constexpr std::uint16_t kMethodDeflated = 8;
inline constexpr std::uint16_t kMethodAes = 99;
inline constexpr std::uint16_t kAesExtraId = 0x9901;

inline constexpr std::uint8_t kHostDos = 0;
inline constexpr std::uint8_t kHostUnix = 3;

// What went wrong, before each request maps it to its own result code.
enum class ZipFault {
    kNone,
    kMissing,      // no such file
    kOpen,         // exists but cannot be opened
    kStructure,    // headers do not make sense
    kTruncated,    // the file ends inside a record or member
    kTooLarge,     // over the 4 GiB format limits
    kMethod,       // compression or encryption method we do not read
    kPassword,     // missing or wrong password
    kDamaged,      // member data corrupt: CRC, size or deflate stream
    kOutputFull,   // the output refused more bytes (memory buffer too small)
    kCreate,       // output file could not be made
    kWrite,        // output file could not be written
    kRead,         // an input file could not be read, or changed while read
    kCancelled,
};

inline std::uint16_t Get16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
inline std::uint32_t Get32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
void Put16(std::string& out, std::uint16_t value);
void Put32(std::string& out, std::uint32_t value);

struct DosDateTime {
    std::uint16_t time = 0;
    std::uint16_t date = 0x21; // 1980-01-01, the earliest the format knows
    // One number that orders like the moment it stands for.
    std::uint32_t Packed() const { return (static_cast<std::uint32_t>(date) << 16) | time; }
};
DosDateTime DosFromTime(std::time_t when);   // local time
std::time_t TimeFromDos(DosDateTime when);   // local time
// "%02u/%02u/%04u %02u:%02u": month, day, year, hour, minute.
std::string DosDateText(DosDateTime when);

// A file descriptor closed when it goes out of scope.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd();
    int Get() const { return m_fd; }
    bool IsOpen() const { return m_fd >= 0; }
    int Release();
    // Closes now, reporting a failed close (a late write error).
    bool Close();

private:
    int m_fd = -1;
};

// Exactly size bytes at offset, or false.
bool ReadAt(int fd, std::uint64_t offset, void* data, std::size_t size);
// All of data, or false.
bool WriteAll(int fd, const void* data, std::size_t size);
bool WriteAt(int fd, std::uint64_t offset, const void* data, std::size_t size);

// One member as the central directory describes it.
struct ZipMember {
    std::string name;  // as stored: '/' separators
    std::uint16_t versionMadeBy = 0;
    std::uint16_t versionNeeded = 0;
    std::uint16_t flags = 0;
    std::uint16_t method = 0;
    DosDateTime modified;
    std::uint32_t crc = 0;
    std::uint32_t compressedSize = 0;
    std::uint32_t uncompressedSize = 0;
    std::uint16_t internalAttributes = 0;
    std::uint32_t externalAttributes = 0;
    std::uint32_t localOffset = 0;
    std::string extra;  // central-directory extra field
    // WinZip AES members (method 99): the real method and the key strength.
    std::uint16_t aesVersion = 0;
    std::uint8_t aesStrength = 0;
    std::uint16_t aesMethod = 0;

    bool IsEncrypted() const { return (flags & kFlagEncrypted) != 0; }
    bool IsAes() const { return method == kMethodAes; }
    std::uint16_t DataMethod() const { return IsAes() ? aesMethod : method; }
    std::uint8_t Host() const { return static_cast<std::uint8_t>(versionMadeBy >> 8); }
    bool IsFolder() const;
    bool IsSymlink() const;
    // Unix permission bits when the member came from a Unix host, else 0.
    unsigned UnixMode() const;
};

// The traditional PKWARE cipher: three keys updated by every plain byte.
class TraditionalCipher {
public:
    explicit TraditionalCipher(const std::string& password);
    void Encrypt(unsigned char* data, std::size_t size);
    void Decrypt(unsigned char* data, std::size_t size);

private:
    unsigned char KeyStreamByte() const;
    void Update(unsigned char plain);

    std::uint32_t m_keys[3];
};

}  // namespace zipformat
