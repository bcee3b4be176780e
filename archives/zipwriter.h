// Writes a ZIP archive into a temporary file beside the target and renames
// it over the target only when everything was written, so a failed or
// cancelled change never leaves a half-written archive in place. Members
// come either copied as they are from an existing archive or new from a
// byte source (stored or deflated, optionally encrypted). One thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archives/zipformat.h"
#include "archives/zipreader.h"

namespace zipformat {

// The bytes of a new member, readable twice: once for the CRC that the
// encryption header needs up front, once to compress.
class ZipByteSource {
public:
    virtual ~ZipByteSource() = default;
    virtual bool Rewind() = 0;
    // Up to size bytes into data; *got 0 at the end. False on a read error.
    virtual bool Read(unsigned char* data, std::size_t size, std::size_t* got) = 0;
};

class MemorySource : public ZipByteSource {
public:
    MemorySource(const void* data, std::size_t size) : m_data(static_cast<const unsigned char*>(data)), m_size(size) {}
    bool Rewind() override;
    bool Read(unsigned char* data, std::size_t size, std::size_t* got) override;

private:
    const unsigned char* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

class FileSource : public ZipByteSource {
public:
    explicit FileSource(int fd) : m_fd(fd) {}
    bool Rewind() override;
    bool Read(unsigned char* data, std::size_t size, std::size_t* got) override;

private:
    int m_fd;
};

enum class ZipCipher { kNone, kTraditional, kAes };

struct ZipWriteOptions {
    int level = 5;  // 0 stores
    ZipCipher cipher = ZipCipher::kNone;
    std::string password;
    int aesStrength = 3;  // 1 128-bit, 2 192-bit, 3 256-bit
};

struct ZipNewMember {
    std::string name;  // '/' separators
    DosDateTime modified;
    std::uint32_t externalAttributes = 0;
};

class ZipWriter {
public:
    ZipWriter() = default;
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;
    ~ZipWriter();  // removes the temporary file unless committed

    // mode: permission bits the finished archive gets.
    ZipFault Begin(const std::string& archivePath, unsigned mode);
    ZipFault CopyMember(const ZipReader& from, const ZipMember& member);
    ZipFault AddMember(const ZipNewMember& member, ZipByteSource& source, const ZipWriteOptions& options);
    // Writes the central directory, syncs and renames over the archive.
    ZipFault Commit();

private:
    ZipFault WriteLocalHeader(const ZipMember& member, const std::string& extra);
    ZipFault Append(const void* data, std::size_t size);
    ZipFault Compress(ZipByteSource& source, const ZipWriteOptions& options, ZipMember& member);

    std::string m_archivePath;
    std::string m_tempPath;
    UniqueFd m_fd;
    std::uint64_t m_offset = 0;
    std::vector<ZipMember> m_written;
};

}  // namespace zipformat
