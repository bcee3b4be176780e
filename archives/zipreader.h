// Reads a ZIP archive: the central directory on opening, then any member's
// bytes on request, decrypted, inflated and checked against its CRC and
// size. Nothing in the headers is trusted: every offset and size is checked
// against the file before it is used. The reader keeps the archive open
// until it is destroyed; one thread at a time.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "archives/zipformat.h"

namespace zipformat {

// Takes the next block of a member's bytes; anything but kNone stops.
using ZipSink = std::function<ZipFault(const unsigned char* data, std::size_t size)>;

// Where a member's data lies, from its local header.
struct ZipDataPlace {
    std::uint64_t offset = 0;     // first byte after the local header
    DosDateTime localModified;    // the local header's time (its check byte with a data descriptor)
    std::string localExtra;
};

class ZipReader {
public:
    ZipFault Open(const std::string& path);
    const std::vector<ZipMember>& Members() const { return m_members; }

    ZipFault Locate(const ZipMember& member, ZipDataPlace* place) const;
    // kPassword when the member is encrypted and the password does not open it.
    ZipFault CheckPassword(const ZipMember& member, const std::string* password) const;
    // Streams the member's plain bytes to the sink; password null when none was given.
    ZipFault Extract(const ZipMember& member, const std::string* password, const ZipSink& sink) const;
    // The member's stored bytes, as they are in the archive.
    ZipFault CopyRaw(const ZipMember& member, std::uint64_t offset, const ZipSink& sink) const;

private:
    ZipFault ReadCentralDirectory(std::uint64_t offset, std::uint32_t size, std::uint16_t count);
    ZipFault Decode(const ZipMember& member, const ZipDataPlace& place, const std::string* password,
                    const ZipSink& sink) const;

    UniqueFd m_fd;
    std::uint64_t m_fileSize = 0;
    std::uint64_t m_bias = 0;   // bytes before the archive proper (self-extractor stubs)
    std::uint64_t m_centralOffset = 0;
    std::vector<ZipMember> m_members;
};

}  // namespace zipformat
