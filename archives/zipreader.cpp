// ZIP reader: central directory parsing with bounds checks, and the member
// pipeline read -> decrypt -> inflate -> CRC -> sink.
#include "archives/zipreader.h"

#include "archives/zipaes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>

namespace zipformat {
namespace {

// Parses a ZIP archive's directory and streams a member's plain bytes to a callback. Open finds
// the end record, works out where the archive begins inside the file and fills the member list; it
// must succeed before the other calls, which rely on the descriptor, bias and directory offset it
// sets. Extract asks Locate for the data's place, then Decode pushes 64 KB blocks through the
// decryption, the Inflater and MemberOutput to the sink. CopyRaw bypasses that pipeline and passes
// on the stored bytes. The first ZipFault met ends the work and is returned.
constexpr std::size_t kMaxCommentSize = 0xFFFF;
constexpr std::size_t kBlockSize = 64 * 1024;
// Offsets and sizes in the classic ZIP records are 32 bits wide, so Open turns away a file they
// could not address.
constexpr std::uint64_t kFormatLimit = 0xFFFFFFFFull;

// Finds the end-of-central-directory record in the tail of the file.
std::optional<std::size_t> FindEndRecord(const std::vector<unsigned char>& tail) {
    if (tail.size() < kEndOfCentralSize)
        return std::nullopt;
    // Searching backwards lets the record nearest the end of the file win over an earlier match.
    // The start value is one too high because the loop test decrements it before the body runs: a
    // tail of exactly 22 bytes starts with 1 and examines position 0.
    for (std::size_t pos = tail.size() - kEndOfCentralSize + 1; pos-- > 0;) {
        if (Get32(&tail[pos]) != kEndOfCentralSignature)
            continue;
        // The comment length must fit in the bytes after the record, which weeds out a chance
        // signature whose length points past the end. A comment shorter than the rest is accepted,
        // so trailing padding is tolerated.
        if (pos + kEndOfCentralSize + Get16(&tail[pos + 20]) <= tail.size())
            return pos;
    }
    return std::nullopt;
}

// Walks the extra field's records, each a 2-byte id, a 2-byte size and the payload, and copies the
// AES settings into the member. A record claiming more than is left ends the walk quietly; if no
// AES record came before it, the member's AES fields keep their defaults and OpenAes decides what
// to make of them.
void ReadAesExtra(ZipMember& member) {
    const auto* p = reinterpret_cast<const unsigned char*>(member.extra.data());
    std::size_t left = member.extra.size();
    while (left >= 4) {
        const std::uint16_t id = Get16(p);
        const std::uint16_t size = Get16(p + 2);
        if (size > left - 4)
            return;
        // The payload holds version (2 bytes), vendor (2), strength (1) and real method (2). After
        // the 4-byte record header that puts the strength at p[8] and the method at p + 9; the
        // vendor is not examined.
        if (id == kAesExtraId && size >= 7) {
            member.aesVersion = Get16(p + 4);
            member.aesStrength = p[8];
            member.aesMethod = Get16(p + 9);
        }
        p += 4 + size;
        left -= 4 + size;
    }
}

// The decryption in front of a member's stored bytes.
class Decryption {
public:
    virtual ~Decryption() = default;
    virtual void Decrypt(unsigned char* data, std::size_t size) = 0;
    // Checked after the last byte: an authentication code, where the method has one.
    virtual bool Verify() { return true; }
};

class TraditionalDecryption : public Decryption {
public:
    explicit TraditionalDecryption(const std::string& password) : m_cipher(password) {}
    void Decrypt(unsigned char* data, std::size_t size) override { m_cipher.Decrypt(data, size); }

private:
    TraditionalCipher m_cipher;
};

// OpenAes must initialise the cipher and fill expected before the first block is decrypted. The
// cipher gathers its authentication code as the data passes, so Verify has a meaningful answer
// only after the last block.
class AesDecryption : public Decryption {
public:
    AesCipher cipher;
    std::array<unsigned char, kAesAuthCodeSize> expected{};

    // The interface returns nothing here, so a failure is kept in m_ok until Verify. The cipher
    // call stands first in the expression so that it still runs after an earlier failure.
    void Decrypt(unsigned char* data, std::size_t size) override { m_ok = cipher.Decrypt(data, size) && m_ok; }
    bool Verify() override {
        std::array<unsigned char, kAesAuthCodeSize> code{};
        return m_ok && cipher.AuthCode(&code) && code == expected;
    }

private:
    bool m_ok = true;
};

// What OpenMember hands to Decode. A null decryption means the bytes are not encrypted; offset and
// size already leave out the encryption header, salt, verifier and authentication code.
struct OpenedMember {
    std::unique_ptr<Decryption> decryption;
    std::uint64_t dataOffset = 0;   // first stored byte of the compressed stream
    std::uint32_t dataSize = 0;     // bytes of the compressed stream
};

// Reads and checks the 12-byte header of a traditionally encrypted member.
ZipFault OpenTraditional(int fd, const ZipMember& member, const ZipDataPlace& place, const std::string& password,
                         OpenedMember* opened) {
    if (member.compressedSize < kEncryptionHeaderSize)
        return ZipFault::kDamaged;
    unsigned char header[kEncryptionHeaderSize];
    if (!ReadAt(fd, place.offset, header, sizeof header))
        return ZipFault::kTruncated;
    auto decryption = std::make_unique<TraditionalDecryption>(password);
    // The header goes through the same cipher object that later decrypts the data, because the key
    // state carries over from one byte to the next.
    decryption->Decrypt(header, sizeof header);
    // A CRC of 0x1A2B3C4D gives the check byte 0x1A. With a data descriptor the CRC was not known
    // when the header was written, so the local time stands in: 0x6C20 gives 0x6C. One byte lets
    // about one wrong password in 256 through, which Extract allows for.
    const unsigned char expected = (member.flags & kFlagDataDescriptor) != 0
                                       ? static_cast<unsigned char>(place.localModified.time >> 8)
                                       : static_cast<unsigned char>(member.crc >> 24);
    if (header[kEncryptionHeaderSize - 1] != expected)
        return ZipFault::kPassword;
    opened->decryption = std::move(decryption);
    opened->dataOffset = place.offset + kEncryptionHeaderSize;
    opened->dataSize = member.compressedSize - static_cast<std::uint32_t>(kEncryptionHeaderSize);
    return ZipFault::kNone;
}

// Salt and password verifier before the data, the authentication code after it.
ZipFault OpenAes(int fd, const ZipMember& member, const ZipDataPlace& place, const std::string& password,
                 OpenedMember* opened) {
    const std::size_t saltSize = AesSaltSize(member.aesStrength);
    if (saltSize == 0 || (member.aesVersion != 1 && member.aesVersion != 2))
        return ZipFault::kMethod;
    // With a 16-byte salt, a 2-byte verifier and a 10-byte code the overhead is 28, so 128 stored
    // bytes leave 100 of data. The test below keeps that subtraction from wrapping.
    const std::size_t overhead = saltSize + kAesVerifierSize + kAesAuthCodeSize;
    if (member.compressedSize < overhead)
        return ZipFault::kDamaged;
    unsigned char header[16 + kAesVerifierSize];
    if (!ReadAt(fd, place.offset, header, saltSize + kAesVerifierSize))
        return ZipFault::kTruncated;
    auto decryption = std::make_unique<AesDecryption>();
    std::array<unsigned char, kAesVerifierSize> verifier{};
    if (!decryption->cipher.Init(password, header, member.aesStrength, &verifier))
        return ZipFault::kMethod;
    // The verifier is derived from password and salt, so most wrong passwords are found here
    // without decrypting any data.
    if (std::memcmp(verifier.data(), header + saltSize, verifier.size()) != 0)
        return ZipFault::kPassword;
    const std::uint64_t end = place.offset + member.compressedSize;
    if (!ReadAt(fd, end - kAesAuthCodeSize, decryption->expected.data(), kAesAuthCodeSize))
        return ZipFault::kTruncated;
    opened->decryption = std::move(decryption);
    opened->dataOffset = place.offset + saltSize + kAesVerifierSize;
    opened->dataSize = member.compressedSize - static_cast<std::uint32_t>(overhead);
    return ZipFault::kNone;
}

// Chooses the decryption and tests the password without touching the data. A missing password
// gives the same kPassword as a wrong one, so a caller can ask for one in both cases.
ZipFault OpenMember(int fd, const ZipMember& member, const ZipDataPlace& place, const std::string* password,
                    OpenedMember* opened) {
    const std::uint16_t method = member.DataMethod();
    if (method != kMethodStored && method != kMethodDeflated)
        return ZipFault::kMethod;
    if (!member.IsEncrypted()) {
        // An AES method without the encryption flag contradicts itself, so the headers cannot be
        // relied on.
        if (member.IsAes())
            return ZipFault::kStructure;
        opened->dataOffset = place.offset;
        opened->dataSize = member.compressedSize;
        return ZipFault::kNone;
    }
    if (password == nullptr)
        return ZipFault::kPassword;
    if (member.IsAes())
        return OpenAes(fd, member, place, *password, opened);
    return OpenTraditional(fd, member, place, *password, opened);
}

// Inflates or passes through the decrypted stream, counting and checking what comes out.
class MemberOutput {
public:
    MemberOutput(const ZipMember& member, const ZipSink& sink) : m_member(member), m_sink(sink) {}

    // The total is tested before the sink is called, so a stream that inflates beyond its declared
    // size stops there and the sink is not handed the excess block.
    ZipFault Put(const unsigned char* data, std::size_t size) {
        m_total += size;
        if (m_total > m_member.uncompressedSize)
            return ZipFault::kDamaged;
        m_crc = crc32(m_crc, data, static_cast<uInt>(size));
        return m_sink(data, size);
    }

    // Put catches output that is too long; this catches output that is too short or has the wrong
    // CRC.
    ZipFault Finish() const {
        if (m_total != m_member.uncompressedSize)
            return ZipFault::kDamaged;
        // AE-2 leaves the CRC out: its authentication code stands for it.
        const bool crcStored = !(m_member.IsAes() && m_member.aesVersion == 2);
        if (crcStored && m_crc != m_member.crc)
            return ZipFault::kDamaged;
        return ZipFault::kNone;
    }

private:
    const ZipMember& m_member;
    const ZipSink& m_sink;
    std::uint64_t m_total = 0;
    uLong m_crc = crc32(0, nullptr, 0);
};

class Inflater {
public:
    // Negative window bits select raw deflate: ZIP members carry no zlib header or checksum.
    Inflater() { m_ready = inflateInit2(&m_stream, -MAX_WBITS) == Z_OK; }
    ~Inflater() {
        if (m_ready)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;

    bool Ready() const { return m_ready; }
    bool Ended() const { return m_ended; }

    // Feeds one block; everything it yields goes to the output.
    ZipFault Feed(unsigned char* data, std::size_t size, MemberOutput& output) {
        m_stream.next_in = data;
        m_stream.avail_in = static_cast<uInt>(size);
        unsigned char out[kBlockSize];
        // A full output buffer may mean zlib still holds output although the input is used up, so
        // the loop also goes on when avail_out is 0. Z_BUF_ERROR only says that no progress was
        // possible; with nothing produced, the next block has to come first.
        while (!m_ended && (m_stream.avail_in > 0 || m_stream.avail_out == 0)) {
            m_stream.next_out = out;
            m_stream.avail_out = sizeof out;
            const int status = inflate(&m_stream, Z_NO_FLUSH);
            if (status == Z_STREAM_END)
                m_ended = true;
            else if (status != Z_OK && status != Z_BUF_ERROR)
                return ZipFault::kDamaged;
            const std::size_t produced = sizeof out - m_stream.avail_out;
            if (produced > 0) {
                if (const ZipFault fault = output.Put(out, produced); fault != ZipFault::kNone)
                    return fault;
            } else if (status == Z_BUF_ERROR) {
                break;
            }
        }
        return ZipFault::kNone;
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
    bool m_ended = false;
};

}  // namespace

// The member list is valid only after kNone. A missing file is told apart from one that exists but
// cannot be opened.
ZipFault ZipReader::Open(const std::string& path) {
    m_members.clear();
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen())
        return errno == ENOENT || errno == ENOTDIR ? ZipFault::kMissing : ZipFault::kOpen;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode))
        return ZipFault::kOpen;
    m_fileSize = static_cast<std::uint64_t>(info.st_size);
    if (m_fileSize > kFormatLimit)
        return ZipFault::kTooLarge;
    m_fd = std::move(fd);

    // At most 65535 comment bytes follow the end record, so this much of the tail covers every
    // place it can start. A shorter file is read whole.
    const std::size_t tailSize = static_cast<std::size_t>(std::min<std::uint64_t>(m_fileSize, kEndOfCentralSize + kMaxCommentSize));
    std::vector<unsigned char> tail(tailSize);
    if (!ReadAt(m_fd.Get(), m_fileSize - tailSize, tail.data(), tail.size()))
        return ZipFault::kOpen;
    const std::optional<std::size_t> found = FindEndRecord(tail);
    if (!found)
        return ZipFault::kStructure;
    const unsigned char* end = &tail[*found];
    const std::uint64_t endOffset = m_fileSize - tailSize + *found;
    const std::uint16_t thisDisk = Get16(end + 4);
    const std::uint16_t centralDisk = Get16(end + 6);
    const std::uint16_t countHere = Get16(end + 8);
    const std::uint16_t count = Get16(end + 10);
    const std::uint32_t centralSize = Get32(end + 12);
    const std::uint32_t centralOffset = Get32(end + 16);
    // Fields at their maximum are how ZIP64 archives point to their wider records, which are not
    // read here.
    if (count == 0xFFFF || centralSize == 0xFFFFFFFF || centralOffset == 0xFFFFFFFF)
        return ZipFault::kTooLarge;
    if (thisDisk != 0 || centralDisk != 0 || countHere != count)
        return ZipFault::kStructure;
    if (static_cast<std::uint64_t>(centralOffset) + centralSize > endOffset)
        return ZipFault::kTruncated;
    // The directory should end where the end record begins; any surplus is data placed before the
    // archive. With the end record at 1600, a recorded offset of 500 and a size of 100, the bias
    // is 1000 and the directory lies at 1500. The test above keeps this from going below zero.
    m_bias = endOffset - centralOffset - centralSize;
    m_centralOffset = m_bias + centralOffset;
    return ReadCentralDirectory(m_centralOffset, centralSize, count);
}

ZipFault ZipReader::ReadCentralDirectory(std::uint64_t offset, std::uint32_t size, std::uint16_t count) {
    std::vector<unsigned char> central(size);
    if (!ReadAt(m_fd.Get(), offset, central.data(), central.size()))
        return ZipFault::kTruncated;
    std::size_t pos = 0;
    m_members.reserve(count);
    for (std::uint16_t i = 0; i < count; ++i) {
        if (central.size() - pos < kCentralHeaderSize)
            return ZipFault::kStructure;
        const unsigned char* h = &central[pos];
        if (Get32(h) != kCentralHeaderSignature)
            return ZipFault::kStructure;
        const std::size_t nameSize = Get16(h + 28);
        const std::size_t extraSize = Get16(h + 30);
        const std::size_t commentSize = Get16(h + 32);
        // Name, extra field and comment must fit in what is left. This also keeps pos within the
        // buffer, so the subtraction at the top of the next round cannot wrap.
        if (central.size() - pos - kCentralHeaderSize < nameSize + extraSize + commentSize)
            return ZipFault::kStructure;
        ZipMember member;
        member.versionMadeBy = Get16(h + 4);
        member.versionNeeded = Get16(h + 6);
        member.flags = Get16(h + 8);
        member.method = Get16(h + 10);
        member.modified.time = Get16(h + 12);
        member.modified.date = Get16(h + 14);
        member.crc = Get32(h + 16);
        member.compressedSize = Get32(h + 20);
        member.uncompressedSize = Get32(h + 24);
        member.internalAttributes = Get16(h + 36);
        member.externalAttributes = Get32(h + 38);
        member.localOffset = Get32(h + 42);
        if (member.compressedSize == 0xFFFFFFFF || member.uncompressedSize == 0xFFFFFFFF ||
            member.localOffset == 0xFFFFFFFF)
            return ZipFault::kTooLarge;
        const char* name = reinterpret_cast<const char*>(h + kCentralHeaderSize);
        // A NUL inside a name ends it: nothing after it may reach a path.
        member.name.assign(name, std::find(name, name + nameSize, '\0'));
        member.extra.assign(name + nameSize, extraSize);
        ReadAesExtra(member);
        // A local header has to lie wholly before the central directory.
        if (m_bias + member.localOffset + kLocalHeaderSize > m_centralOffset)
            return ZipFault::kStructure;
        m_members.push_back(std::move(member));
        pos += kCentralHeaderSize + nameSize + extraSize + commentSize;
    }
    return ZipFault::kNone;
}

// Finds the data through the local header, whose name and extra field may differ in length from
// the central ones. The compressed size still comes from the central entry, since a local header
// may leave it unset when a data descriptor follows. Open must have succeeded.
ZipFault ZipReader::Locate(const ZipMember& member, ZipDataPlace* place) const {
    const std::uint64_t headerOffset = m_bias + member.localOffset;
    unsigned char header[kLocalHeaderSize];
    if (!ReadAt(m_fd.Get(), headerOffset, header, sizeof header))
        return ZipFault::kTruncated;
    if (Get32(header) != kLocalHeaderSignature)
        return ZipFault::kStructure;
    const std::uint16_t nameSize = Get16(header + 26);
    const std::uint16_t extraSize = Get16(header + 28);
    place->localModified.time = Get16(header + 10);
    place->localModified.date = Get16(header + 12);
    place->offset = headerOffset + kLocalHeaderSize + nameSize + extraSize;
    if (place->offset + member.compressedSize > m_centralOffset)
        return ZipFault::kTruncated;
    place->localExtra.resize(extraSize);
    if (!ReadAt(m_fd.Get(), headerOffset + kLocalHeaderSize + nameSize, place->localExtra.data(), extraSize))
        return ZipFault::kTruncated;
    return ZipFault::kNone;
}

ZipFault ZipReader::CheckPassword(const ZipMember& member, const std::string* password) const {
    if (!member.IsEncrypted())
        return ZipFault::kNone;
    ZipDataPlace place;
    if (const ZipFault fault = Locate(member, &place); fault != ZipFault::kNone)
        return fault;
    OpenedMember opened;
    return OpenMember(m_fd.Get(), member, place, password, &opened);
}

ZipFault ZipReader::Extract(const ZipMember& member, const std::string* password, const ZipSink& sink) const {
    ZipDataPlace place;
    if (const ZipFault fault = Locate(member, &place); fault != ZipFault::kNone)
        return fault;
    const ZipFault fault = Decode(member, place, password, sink);
    // Past the check byte, a traditional cipher with the wrong password
    // still yields bytes: bad data is then the likelier explanation.
    if (fault == ZipFault::kDamaged && member.IsEncrypted() && !member.IsAes())
        return ZipFault::kPassword;
    return fault;
}

// The sink receives bytes before the authentication code, CRC and final size have been checked, so
// a caller must treat its output as provisional until this returns kNone.
ZipFault ZipReader::Decode(const ZipMember& member, const ZipDataPlace& place, const std::string* password,
                           const ZipSink& sink) const {
    OpenedMember opened;
    if (const ZipFault fault = OpenMember(m_fd.Get(), member, place, password, &opened); fault != ZipFault::kNone)
        return fault;
    const bool deflated = member.DataMethod() == kMethodDeflated;
    if (!deflated && opened.dataSize != member.uncompressedSize)
        return ZipFault::kDamaged;
    MemberOutput output(member, sink);
    Inflater inflater;
    if (deflated && !inflater.Ready())
        return ZipFault::kDamaged;
    std::vector<unsigned char> block(kBlockSize);
    std::uint64_t offset = opened.dataOffset;
    std::uint32_t left = opened.dataSize;
    while (left > 0) {
        const std::size_t size = std::min<std::size_t>(left, block.size());
        if (!ReadAt(m_fd.Get(), offset, block.data(), size))
            return ZipFault::kTruncated;
        offset += size;
        left -= static_cast<std::uint32_t>(size);
        if (opened.decryption)
            opened.decryption->Decrypt(block.data(), size);
        const ZipFault fault = deflated ? inflater.Feed(block.data(), size, output) : output.Put(block.data(), size);
        if (fault != ZipFault::kNone)
            return fault;
    }
    // Input that runs out before the deflate stream's end marker means the data was cut short.
    if (deflated && !inflater.Ended())
        return ZipFault::kDamaged;
    if (opened.decryption && !opened.decryption->Verify())
        return ZipFault::kDamaged;
    return output.Finish();
}

// The offset is the one Locate gives. Encryption header, salt and authentication code count as
// stored bytes, so an encrypted member is copied without its password.
ZipFault ZipReader::CopyRaw(const ZipMember& member, std::uint64_t offset, const ZipSink& sink) const {
    std::vector<unsigned char> block(kBlockSize);
    std::uint32_t left = member.compressedSize;
    while (left > 0) {
        const std::size_t size = std::min<std::size_t>(left, block.size());
        if (!ReadAt(m_fd.Get(), offset, block.data(), size))
            return ZipFault::kTruncated;
        if (const ZipFault fault = sink(block.data(), size); fault != ZipFault::kNone)
            return fault;
        offset += size;
        left -= static_cast<std::uint32_t>(size);
    }
    return ZipFault::kNone;
}

}  // namespace zipformat
