// ZIP writer: local headers patched with the sizes once a member's data is
// written, the central directory at the end, then one rename.
#include "archives/zipwriter.h"

#include "archives/zipaes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>

namespace zipformat {
namespace {

// Builds a ZIP archive in a temporary file and puts it in place of the target in one step. Begin
// creates the file, CopyMember and AddMember append members, and Commit writes the directory and
// renames; a writer destroyed before that removes its temporary file. Writes at the end go through
// Append, which keeps m_offset equal to the bytes written so far, and m_written collects the
// entries that Commit turns into the directory. AddMember reads its source twice, first for CRC
// and size and then to compress, so a source must be able to rewind.
constexpr std::size_t kBlockSize = 64 * 1024;
// The largest offset or size a 32-bit ZIP field can hold; Append and SourceCrc enforce it, which
// is what makes the narrowing casts to 32 bits sound.
constexpr std::uint64_t kFormatLimit = 0xFFFFFFFFull;
constexpr std::uint16_t kVersionDefault = 20;  // deflate and traditional encryption
constexpr std::uint16_t kVersionAes = 51;

bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80)
            return false;
    return true;
}

void FillRandom(unsigned char* data, std::size_t size) {
    std::random_device device;
    for (std::size_t i = 0; i < size; ++i)
        data[i] = static_cast<unsigned char>(device());
}

// The encryption behind a new member's compressed bytes.
class Encryption {
public:
    // Compress calls Header once before the data, Encrypt on the blocks in order, and Trailer once
    // after the last. Encrypt works in place, so the caller's buffer holds ciphertext afterwards.
    virtual ~Encryption() = default;
    virtual bool Header(std::string* out) = 0;
    virtual bool Encrypt(unsigned char* data, std::size_t size) = 0;
    virtual bool Trailer(std::string*) { return true; }
};

class TraditionalEncryption : public Encryption {
public:
    // The CRC is needed before any data is written, because its top byte goes into the encrypted
    // header. That is one reason AddMember reads the source for its CRC first.
    TraditionalEncryption(const std::string& password, std::uint32_t crc) : m_cipher(password), m_crc(crc) {}

    bool Header(std::string* out) override {
        unsigned char header[kEncryptionHeaderSize];
        FillRandom(header, sizeof header - 1);
        // The last byte lets a reader test a password before the data.
        header[sizeof header - 1] = static_cast<unsigned char>(m_crc >> 24);
        // Encrypting the header also advances the key state, so it must happen before the first
        // data block and with the same cipher.
        m_cipher.Encrypt(header, sizeof header);
        out->assign(reinterpret_cast<const char*>(header), sizeof header);
        return true;
    }
    bool Encrypt(unsigned char* data, std::size_t size) override {
        m_cipher.Encrypt(data, size);
        return true;
    }

private:
    TraditionalCipher m_cipher;
    std::uint32_t m_crc;
};

class AesEncryption : public Encryption {
public:
    AesEncryption(const std::string& password, int strength) : m_password(password), m_strength(strength) {}

    // Writes salt and verifier in the order OpenAes reads them. A salt size of zero means the
    // strength is not supported; the random fill then writes nothing and the call fails.
    bool Header(std::string* out) override {
        unsigned char salt[16];
        const std::size_t saltSize = AesSaltSize(m_strength);
        std::array<unsigned char, kAesVerifierSize> verifier{};
        FillRandom(salt, saltSize);
        if (saltSize == 0 || !m_cipher.Init(m_password, salt, m_strength, &verifier))
            return false;
        out->assign(reinterpret_cast<const char*>(salt), saltSize);
        out->append(reinterpret_cast<const char*>(verifier.data()), verifier.size());
        return true;
    }
    bool Encrypt(unsigned char* data, std::size_t size) override { return m_cipher.Encrypt(data, size); }
    // The code covers the encrypted data, so it can be taken only after the last Encrypt.
    bool Trailer(std::string* out) override {
        std::array<unsigned char, kAesAuthCodeSize> code{};
        if (!m_cipher.AuthCode(&code))
            return false;
        out->assign(reinterpret_cast<const char*>(code.data()), code.size());
        return true;
    }

private:
    AesCipher m_cipher;
    std::string m_password;
    int m_strength;
};

// Null means no encryption, which Compress tests for.
std::unique_ptr<Encryption> MakeEncryption(const ZipWriteOptions& options, std::uint32_t crc) {
    switch (options.cipher) {
    case ZipCipher::kTraditional: return std::make_unique<TraditionalEncryption>(options.password, crc);
    case ZipCipher::kAes: return std::make_unique<AesEncryption>(options.password, options.aesStrength);
    case ZipCipher::kNone: break;
    }
    return nullptr;
}

// The extra record of an AES member: AE-2, vendor "AE", strength, real method.
std::string AesExtra(int strength, std::uint16_t method) {
    std::string extra;
    Put16(extra, kAesExtraId);
    // Seven payload bytes follow: version 2, vendor 2, strength 1 and method 2.
    Put16(extra, 7);
    Put16(extra, 2);
    extra += "AE";
    extra.push_back(static_cast<char>(strength));
    Put16(extra, method);
    return extra;
}

class Deflater {
public:
    explicit Deflater(int level) {
        // Negative window bits give raw deflate without zlib header or checksum, matching the
        // Inflater of the reader.
        m_ready = deflateInit2(&m_stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~Deflater() {
        if (m_ready)
            deflateEnd(&m_stream);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    bool Ready() const { return m_ready; }

    // Compresses one block (finish: the last one) and hands on the output.
    template <typename Out>
    bool Feed(unsigned char* data, std::size_t size, bool finish, Out&& out) {
        m_stream.next_in = data;
        m_stream.avail_in = static_cast<uInt>(size);
        unsigned char buffer[kBlockSize];
        int status = Z_OK;
        do {
            m_stream.next_out = buffer;
            m_stream.avail_out = sizeof buffer;
            status = deflate(&m_stream, finish ? Z_FINISH : Z_NO_FLUSH);
            if (status == Z_STREAM_ERROR)
                return false;
            if (!out(buffer, sizeof buffer - m_stream.avail_out))
                return false;
        } while (m_stream.avail_out == 0 || (finish && status != Z_STREAM_END));
        return true;
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
};

// First pass over the source, from its start to the read that returns zero bytes. The size is
// checked as it grows, so an oversized source is refused before its header is written.
ZipFault SourceCrc(ZipByteSource& source, std::uint32_t* crc, std::uint64_t* size) {
    if (!source.Rewind())
        return ZipFault::kRead;
    std::vector<unsigned char> block(kBlockSize);
    uLong value = crc32(0, nullptr, 0);
    *size = 0;
    for (;;) {
        std::size_t got = 0;
        if (!source.Read(block.data(), block.size(), &got))
            return ZipFault::kRead;
        if (got == 0)
            break;
        value = crc32(value, block.data(), static_cast<uInt>(got));
        *size += got;
        if (*size > kFormatLimit)
            return ZipFault::kTooLarge;
    }
    *crc = static_cast<std::uint32_t>(value);
    return ZipFault::kNone;
}

// Builds one directory entry. The extra field is the central one kept in the member, which for a
// copied member can differ from the extra field in its local header.
std::string CentralHeader(const ZipMember& member) {
    std::string out;
    Put32(out, kCentralHeaderSignature);
    Put16(out, member.versionMadeBy);
    Put16(out, member.versionNeeded);
    Put16(out, member.flags);
    Put16(out, member.method);
    Put16(out, member.modified.time);
    Put16(out, member.modified.date);
    Put32(out, member.crc);
    Put32(out, member.compressedSize);
    Put32(out, member.uncompressedSize);
    Put16(out, static_cast<std::uint16_t>(member.name.size()));
    Put16(out, static_cast<std::uint16_t>(member.extra.size()));
    Put16(out, 0);  // comment
    Put16(out, 0);  // disk
    Put16(out, member.internalAttributes);
    Put32(out, member.externalAttributes);
    Put32(out, member.localOffset);
    out += member.name;
    out += member.extra;
    return out;
}

}  // namespace

bool MemorySource::Rewind() {
    m_pos = 0;
    return true;
}

// At the end this gives zero bytes and still returns true; the readers take a count of zero, not a
// failure, as the end of the data.
bool MemorySource::Read(unsigned char* data, std::size_t size, std::size_t* got) {
    *got = std::min(size, m_size - m_pos);
    if (*got > 0)
        std::memcpy(data, m_data + m_pos, *got);
    m_pos += *got;
    return true;
}

bool FileSource::Rewind() { return ::lseek(m_fd, 0, SEEK_SET) == 0; }

// A read interrupted by a signal is repeated. A short read is passed on as it is, since the
// callers loop until a count of zero.
bool FileSource::Read(unsigned char* data, std::size_t size, std::size_t* got) {
    for (;;) {
        const ssize_t result = ::read(m_fd, data, size);
        if (result < 0 && errno == EINTR)
            continue;
        if (result < 0)
            return false;
        *got = static_cast<std::size_t>(result);
        return true;
    }
}

// A path still set means Commit did not finish, so the partial file is removed and the target
// stays as it was.
ZipWriter::~ZipWriter() {
    if (!m_tempPath.empty()) {
        m_fd.Close();
        ::unlink(m_tempPath.c_str());
    }
}

ZipFault ZipWriter::Begin(const std::string& archivePath, unsigned mode) {
    m_archivePath = archivePath;
    const std::size_t slash = archivePath.rfind('/');
    const std::string folder = slash == std::string::npos ? std::string() : archivePath.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? archivePath : archivePath.substr(slash + 1);
    // The temporary file sits in the target's folder, so the final rename stays within one file
    // system and replaces the target in one step. For "/data/a.zip" the pattern is
    // "/data/.a.zip.XXXXXX"; without a slash the current folder is used.
    std::string pattern = folder + "." + base + ".XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0)
        return ZipFault::kCreate;
    m_fd = UniqueFd(fd);
    // Set before the mode is changed, so that the destructor removes the file if fchmod fails.
    // mkstemp creates it for the owner alone, hence the explicit mode.
    m_tempPath = pattern;
    if (::fchmod(fd, mode) != 0)
        return ZipFault::kCreate;
    return ZipFault::kNone;
}

// The offset moves only after a successful write. It stays at or below 0xFFFFFFFF, so it fits the
// 32-bit offsets of the headers.
ZipFault ZipWriter::Append(const void* data, std::size_t size) {
    if (m_offset + size > kFormatLimit)
        return ZipFault::kTooLarge;
    if (!WriteAll(m_fd.Get(), data, size))
        return ZipFault::kWrite;
    m_offset += size;
    return ZipFault::kNone;
}

ZipFault ZipWriter::WriteLocalHeader(const ZipMember& member, const std::string& extra) {
    std::string out;
    Put32(out, kLocalHeaderSignature);
    Put16(out, member.versionNeeded);
    Put16(out, member.flags);
    Put16(out, member.method);
    Put16(out, member.modified.time);
    Put16(out, member.modified.date);
    Put32(out, member.crc);
    Put32(out, member.compressedSize);
    Put32(out, member.uncompressedSize);
    Put16(out, static_cast<std::uint16_t>(member.name.size()));
    Put16(out, static_cast<std::uint16_t>(extra.size()));
    out += member.name;
    out += extra;
    return Append(out.data(), out.size());
}

// Carries a member over without decompressing or decrypting it, so no password is needed. The
// local header gets the old local extra field, while the directory entry keeps the central one.
ZipFault ZipWriter::CopyMember(const ZipReader& from, const ZipMember& member) {
    ZipDataPlace place;
    if (const ZipFault fault = from.Locate(member, &place); fault != ZipFault::kNone)
        return fault;
    ZipMember copy = member;
    copy.localOffset = static_cast<std::uint32_t>(m_offset);
    // The local time must stay: with a data descriptor it is the password check byte.
    copy.modified = place.localModified;
    if (const ZipFault fault = WriteLocalHeader(copy, place.localExtra); fault != ZipFault::kNone)
        return fault;
    const ZipFault fault =
        from.CopyRaw(member, place.offset, [this](const unsigned char* data, std::size_t size) { return Append(data, size); });
    if (fault != ZipFault::kNone)
        return fault;
    // The flag is copied with the member, so readers expect a descriptor after the data. It is
    // rebuilt from the central directory's values, as CopyRaw stops at the end of the stored
    // bytes.
    if ((member.flags & kFlagDataDescriptor) != 0) {
        std::string descriptor;
        Put32(descriptor, kDataDescriptorSignature);
        Put32(descriptor, member.crc);
        Put32(descriptor, member.compressedSize);
        Put32(descriptor, member.uncompressedSize);
        if (const ZipFault put = Append(descriptor.data(), descriptor.size()); put != ZipFault::kNone)
            return put;
    }
    // The local header needed the local time; the directory entry gets its own time back.
    copy.modified = member.modified;
    m_written.push_back(std::move(copy));
    return ZipFault::kNone;
}

// Writes a provisional local header, then the data, then patches the header. The member joins
// m_written only when all of that has succeeded, so a failed one does not appear in the directory.
ZipFault ZipWriter::AddMember(const ZipNewMember& added, ZipByteSource& source, const ZipWriteOptions& options) {
    ZipMember member;
    member.name = added.name;
    if (member.name.size() > 0xFFFF)
        return ZipFault::kTooLarge;
    member.modified = added.modified;
    member.externalAttributes = added.externalAttributes;
    member.versionMadeBy = static_cast<std::uint16_t>((kHostUnix << 8) | kVersionDefault);
    member.versionNeeded = kVersionDefault;
    member.method = options.level == 0 ? kMethodStored : kMethodDeflated;
    if (!IsAscii(member.name))
        member.flags |= kFlagUtf8;
    if (options.cipher != ZipCipher::kNone)
        member.flags |= kFlagEncrypted;
    if (options.cipher == ZipCipher::kAes) {
        member.versionNeeded = kVersionAes;
        member.versionMadeBy = static_cast<std::uint16_t>((kHostUnix << 8) | kVersionAes);
        // The extra record must take the real method before the method field is overwritten with
        // the AES marker.
        member.extra = AesExtra(options.aesStrength, member.method);
        member.aesVersion = 2;
        member.aesStrength = static_cast<std::uint8_t>(options.aesStrength);
        member.aesMethod = member.method;
        member.method = kMethodAes;
    }
    std::uint64_t size = 0;
    if (const ZipFault fault = SourceCrc(source, &member.crc, &size); fault != ZipFault::kNone)
        return fault;
    member.uncompressedSize = static_cast<std::uint32_t>(size);
    member.localOffset = static_cast<std::uint32_t>(m_offset);
    if (m_offset > kFormatLimit)
        return ZipFault::kTooLarge;
    if (const ZipFault fault = WriteLocalHeader(member, member.extra); fault != ZipFault::kNone)
        return fault;
    if (const ZipFault fault = Compress(source, options, member); fault != ZipFault::kNone)
        return fault;
    // AE-2 leaves the CRC out: the authentication code covers the data.
    if (member.IsAes())
        member.crc = 0;
    // Sizes and CRC at offset 14 of the local header, now that they are known.
    std::string sizes;
    Put32(sizes, member.crc);
    Put32(sizes, member.compressedSize);
    Put32(sizes, member.uncompressedSize);
    // Signature (4 bytes) and version, flags, method, time and date (2 each) make 14. The 12 bytes
    // written are CRC, compressed size and uncompressed size; the patch does not change m_offset.
    if (!WriteAt(m_fd.Get(), member.localOffset + 14, sizes.data(), sizes.size()))
        return ZipFault::kWrite;
    m_written.push_back(std::move(member));
    return ZipFault::kNone;
}

// Expects the member to hold the true CRC and size from SourceCrc, even for AES, because the
// second reading is compared with them. AddMember clears an AES member's CRC only afterwards.
ZipFault ZipWriter::Compress(ZipByteSource& source, const ZipWriteOptions& options, ZipMember& member) {
    const std::uint64_t start = m_offset;
    std::unique_ptr<Encryption> encryption = MakeEncryption(options, member.crc);
    ZipFault fault = ZipFault::kNone;
    // Encrypts a block in place and appends it. The reason for a failure is left in fault, since
    // Deflater::Feed can report only true or false.
    auto put = [&](unsigned char* data, std::size_t size) {
        if (encryption && !encryption->Encrypt(data, size)) {
            fault = ZipFault::kMethod;
            return false;
        }
        fault = Append(data, size);
        return fault == ZipFault::kNone;
    };
    if (encryption) {
        std::string header;
        if (!encryption->Header(&header))
            return ZipFault::kMethod;
        if ((fault = Append(header.data(), header.size())) != ZipFault::kNone)
            return fault;
    }
    const bool deflate = member.DataMethod() == kMethodDeflated;
    Deflater deflater(options.level);
    if (deflate && !deflater.Ready())
        return ZipFault::kWrite;
    if (!source.Rewind())
        return ZipFault::kRead;
    std::vector<unsigned char> block(kBlockSize);
    uLong crc = crc32(0, nullptr, 0);
    std::uint64_t total = 0;
    for (;;) {
        std::size_t got = 0;
        if (!source.Read(block.data(), block.size(), &got))
            return ZipFault::kRead;
        crc = crc32(crc, block.data(), static_cast<uInt>(got));
        total += got;
        // Stops a source that has grown since the first pass as soon as it shows, instead of
        // writing on to its new end.
        if (total > member.uncompressedSize)
            return ZipFault::kRead;
        // The empty read at the end of the source is what tells the deflater to finish, so it must
        // still be fed; a stored member has nothing to write for it.
        const bool ok = deflate ? deflater.Feed(block.data(), got, got == 0, put)
                                                         : got == 0 || put(block.data(), got);
        // With no fault recorded by put, the failure came from deflate itself.
        if (!ok)
            return fault != ZipFault::kNone ? fault : ZipFault::kWrite;
        if (got == 0)
            break;
    }
    // A file that changed between the two readings would not match its CRC.
    if (crc != member.crc || total != member.uncompressedSize)
        return ZipFault::kRead;
    if (encryption) {
        std::string trailer;
        if (!encryption->Trailer(&trailer))
            return ZipFault::kMethod;
        if ((fault = Append(trailer.data(), trailer.size())) != ZipFault::kNone)
            return fault;
    }
    // Counts everything appended since the start, including the encryption's header and trailer. A
    // stored member of 100 bytes with the 12-byte traditional header gives 112.
    member.compressedSize = static_cast<std::uint32_t>(m_offset - start);
    return ZipFault::kNone;
}

// The last call on a writer: the descriptor is closed here. A failure leaves the temporary path
// set, so the destructor cleans up.
ZipFault ZipWriter::Commit() {
    if (m_written.size() > 0xFFFF)
        return ZipFault::kTooLarge;
    // Taken before the directory is appended, because the end record must point to its first byte.
    const std::uint64_t centralOffset = m_offset;
    std::string central;
    for (const ZipMember& member : m_written)
        central += CentralHeader(member);
    if (const ZipFault fault = Append(central.data(), central.size()); fault != ZipFault::kNone)
        return fault;
    std::string end;
    Put32(end, kEndOfCentralSignature);
    Put16(end, 0);
    Put16(end, 0);
    Put16(end, static_cast<std::uint16_t>(m_written.size()));
    Put16(end, static_cast<std::uint16_t>(m_written.size()));
    Put32(end, static_cast<std::uint32_t>(central.size()));
    Put32(end, static_cast<std::uint32_t>(centralOffset));
    Put16(end, 0);
    if (const ZipFault fault = Append(end.data(), end.size()); fault != ZipFault::kNone)
        return fault;
    // The data is flushed and the file closed before the rename, so the target's name does not
    // come to refer to contents that have not yet reached the disk.
    if (::fsync(m_fd.Get()) != 0 || !m_fd.Close())
        return ZipFault::kWrite;
    if (::rename(m_tempPath.c_str(), m_archivePath.c_str()) != 0)
        return ZipFault::kWrite;
    // The temporary name no longer exists; clearing it tells the destructor there is nothing to
    // remove.
    m_tempPath.clear();
    return ZipFault::kNone;
}

}  // namespace zipformat
