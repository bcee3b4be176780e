// The account database's member codec, the "Shell" section and the places
// of the database. The archive itself is handled in sitearchive.cpp.
//
// An account record, fields in file order (S string, I 32-bit integer):
//   S item name, the byte 0x20, S host, S user, I save password,
//   S password, S account, I anonymous, I passive, I port,
//   S proxy host, S proxy user, I save proxy password, S proxy password,
//   I proxy port, I proxy logon type,
//   [0400] S SOCKS host, S SOCKS user, I save SOCKS password,
//   S SOCKS password, I SOCKS port, I SOCKS type, I SOCKS authentication,
//   I protocol,
//   S remote folder, S local folder, S address, S pattern, S accept,
//   S reject, S synchronized remote folders, S synchronized local folders,
//   [0400] S ASCII extensions, I transfer mode, I retry count, I retry
//   delay, I timeout, I UTF-8, I rights, S comment.
#include "ftpclient/sitefile.h"

#include <algorithm>
#include <cstring>
#include <strings.h>

#include "core/appfolders.h"
#include "core/fileutil.h"
#include "core/options.h"
#include "core/scrambler.h"
#include "platform/base/registry.h"

namespace {

// ---- Writing

void LittleEndian(std::uint32_t value, std::uint8_t* bytes) {
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

class MemberWriter {
public:
    explicit MemberWriter(std::vector<std::uint8_t>& out) : m_out(out) {}

    // Up to the first zero byte the text may hold, then the terminator.
    void Text(const std::string& text) {
        const std::size_t length = ::strnlen(text.c_str(), text.size());
        m_out.insert(m_out.end(), text.data(), text.data() + length);
        m_out.push_back(0);
    }
    void Int(std::int32_t value) {
        std::uint8_t bytes[4];
        LittleEndian(static_cast<std::uint32_t>(value), bytes);
        m_out.insert(m_out.end(), bytes, bytes + 4);
    }
    void Byte(std::uint8_t value) { m_out.push_back(value); }
    // Writes over the four bytes at offset.
    void PatchInt(std::size_t offset, std::uint32_t value) { LittleEndian(value, m_out.data() + offset); }

private:
    std::vector<std::uint8_t>& m_out;
};

std::string Scrambled(const std::string& password) {
    if (password.empty())
        return {};
    std::string text;
    // The terminator is scrambled with the password.
    ScramblePasswordB(password.c_str(), password.size() + 1, text);
    return text;
}

// A password is stored only when the user asked to save it.
std::string StoredPassword(std::int32_t save, const std::string& password) {
    return save ? Scrambled(password) : std::string();
}

void WriteAccount(MemberWriter& w, const SiteInfo& site) {
    w.Text(site.ItemName);
    w.Byte(0x20);
    w.Text(site.Host);
    w.Text(site.User);
    w.Int(site.SavePassword);
    // Anonymous passwords are mail addresses, kept readable.
    w.Text(site.Anonymous ? site.Password : StoredPassword(site.SavePassword, site.Password));
    w.Text(site.Account);
    w.Int(site.Anonymous);
    w.Int(site.Passive);
    w.Int(site.Port);
    w.Text(site.ProxyHost);
    w.Text(site.ProxyUser);
    w.Int(site.SaveProxyPassword);
    w.Text(StoredPassword(site.SaveProxyPassword, site.ProxyPassword));
    w.Int(site.ProxyPort);
    w.Int(site.ProxyLogonType);
    w.Text(site.SocksHost);
    w.Text(site.SocksUser);
    w.Int(site.SaveSocksPassword);
    w.Text(StoredPassword(site.SaveSocksPassword, site.SocksPassword));
    w.Int(site.SocksPort);
    w.Int(site.SocksType);
    w.Int(site.SocksUseAuth);
    w.Int(site.Protocol);
    w.Text(site.RemoteFolder);
    w.Text(site.LocalFolder);
    w.Text(site.Address);
    w.Text(site.Pattern);
    w.Text(site.Accept);
    w.Text(site.Reject);
    w.Text(site.SyncRemoteFolders);
    w.Text(site.SyncLocalFolders);
    w.Text(site.AsciiExtensions);
    w.Int(site.TransferMode);
    w.Int(static_cast<std::int32_t>(site.RetryLimit));
    w.Int(site.RetryDelay);
    w.Int(site.Timeout);
    w.Int(site.Utf8);
    w.Int(static_cast<std::int32_t>(site.Rights));
    w.Text(site.Comment);
}

// ---- Reading

class MemberReader {
public:
    MemberReader(const std::uint8_t* data, std::size_t begin, std::size_t end)
        : m_data(data), m_pos(begin), m_end(end) {}

    bool AtEnd() const { return m_pos >= m_end; }
    // False when the data ends before the terminator.
    bool Text(std::string& text) {
        const std::uint8_t* start = m_data + m_pos;
        const std::uint8_t* stop = m_data + m_end;
        const std::uint8_t* zero = std::find(start, stop, std::uint8_t{0});
        if (zero == stop)
            return false;
        text.assign(reinterpret_cast<const char*>(start), static_cast<std::size_t>(zero - start));
        m_pos += static_cast<std::size_t>(zero - start) + 1;
        return true;
    }
    bool Int(std::int32_t& value) {
        if (m_end - m_pos < 4)
            return false;
        const std::uint8_t* p = m_data + m_pos;
        value = static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                          std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
        m_pos += 4;
        return true;
    }
    bool Int(std::uint32_t& value) {
        std::int32_t signedValue = 0;
        if (!Int(signedValue))
            return false;
        value = static_cast<std::uint32_t>(signedValue);
        return true;
    }
    bool Skip(std::size_t bytes) {
        if (m_end - m_pos < bytes)
            return false;
        m_pos += bytes;
        return true;
    }

private:
    const std::uint8_t* m_data;
    std::size_t m_pos;
    std::size_t m_end;
};

std::string Unscrambled(const std::string& text) {
    if (text.empty())
        return {};
    // Base64 restores fewer bytes than it has characters.
    std::vector<char> buffer(text.size() + 1, 0);
    const std::size_t restored = UnscramblePasswordB(text.c_str(), buffer.data(), buffer.size());
    return std::string(buffer.data(), ::strnlen(buffer.data(), restored));
}

// The fields that an older record lacks take the program's options.
void ApplyOptionDefaults(SiteInfo& site) {
    site.TransferMode = g_optFtpTransmission;
    site.RetryLimit = static_cast<std::uint32_t>(g_optTransferRetry);
    site.RetryDelay = g_optTransferWait;
    site.Timeout = g_optTransferTimeout;
    site.AsciiExtensions = g_optFtpExtension;
    site.Utf8 = g_optFtpUtf8;
    site.Rights = 0;
}

// The record after its item name; false when the data ends inside it.
bool ReadAccount(MemberReader& r, int version, SiteInfo& site) {
    std::string password;
    std::string proxyPassword;
    std::string socksPassword;
    bool ok = r.Skip(1) && r.Text(site.Host) && r.Text(site.User) && r.Int(site.SavePassword) &&
              r.Text(password) && r.Text(site.Account) && r.Int(site.Anonymous) && r.Int(site.Passive) &&
              r.Int(site.Port) && r.Text(site.ProxyHost) && r.Text(site.ProxyUser) &&
              r.Int(site.SaveProxyPassword) && r.Text(proxyPassword) && r.Int(site.ProxyPort) &&
              r.Int(site.ProxyLogonType);
    if (ok && version >= 4)
        ok = r.Text(site.SocksHost) && r.Text(site.SocksUser) && r.Int(site.SaveSocksPassword) &&
             r.Text(socksPassword) && r.Int(site.SocksPort) && r.Int(site.SocksType) &&
             r.Int(site.SocksUseAuth) && r.Int(site.Protocol);
    ok = ok && r.Text(site.RemoteFolder) && r.Text(site.LocalFolder) && r.Text(site.Address) &&
         r.Text(site.Pattern) && r.Text(site.Accept) && r.Text(site.Reject) && r.Text(site.SyncRemoteFolders) &&
         r.Text(site.SyncLocalFolders);
    if (ok && version >= 4)
        ok = r.Text(site.AsciiExtensions) && r.Int(site.TransferMode) && r.Int(site.RetryLimit) &&
             r.Int(site.RetryDelay) && r.Int(site.Timeout) && r.Int(site.Utf8) && r.Int(site.Rights) &&
             r.Text(site.Comment);
    if (!ok)
        return false;
    site.Password = site.Anonymous ? password : Unscrambled(password);
    site.ProxyPassword = Unscrambled(proxyPassword);
    site.SocksPassword = Unscrambled(socksPassword);
    return true;
}

bool HasSignature(const std::uint8_t* data, const char* signature) {
    return ::strncasecmp(reinterpret_cast<const char*>(data), signature, kSiteFileSignatureSize) == 0;
}

std::uint32_t ReadUint32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

} // namespace

EncodedSiteFile EncodeSiteFile(const std::vector<SiteFileGroup>& groups) {
    EncodedSiteFile encoded;
    std::vector<std::uint8_t>& out = encoded.member;
    // The signature, then four zero bytes for the length, filled in below.
    out.assign(kSiteFileSignatureSize + 4, 0);
    std::copy(kSiteFileSignature0400, kSiteFileSignature0400 + kSiteFileSignatureSize, out.begin());
    MemberWriter w(out);
    for (const SiteFileGroup& group : groups) {
        w.Text(group.path);
        for (const SiteInfo* site : group.accounts) {
            if (!site)
                continue;
            if (!(site->Rights & kRightNoShellMenu))
                encoded.shellNames.push_back(site->FullName);
            WriteAccount(w, *site);
        }
        w.Byte(0);
        w.Byte(0);
    }
    w.PatchInt(kSiteFileSignatureSize, static_cast<std::uint32_t>(out.size() - kSiteFileDataOffset));
    return encoded;
}

bool DecodeSiteFile(const std::uint8_t* data, std::size_t size, SiteFileContents& contents) {
    contents = SiteFileContents();
    if (!data || size < kSiteFileSignatureSize)
        return false;
    if (HasSignature(data, kSiteFileSignature0300))
        contents.version = 3;
    else if (HasSignature(data, kSiteFileSignature0400))
        contents.version = 4;
    else
        return false;
    if (size < kSiteFileDataOffset) {
        contents.truncated = true;
        return true;
    }
    const std::size_t length = ReadUint32(data + kSiteFileSignatureSize);
    const std::size_t end = std::min(size, kSiteFileDataOffset + length);
    MemberReader r(data, kSiteFileDataOffset, end);
    bool inGroup = false;
    while (!r.AtEnd()) {
        std::string text;
        if (!r.Text(text)) {
            contents.truncated = true;
            break;
        }
        if (!inGroup) {
            if (text.empty())
                continue;
            inGroup = true;
            if (::strcasecmp(text.c_str(), kSiteFileRootPath) == 0) {
                contents.events.push_back({SiteFileEvent::Group, std::string(), SiteInfo()});
            } else if (const std::size_t slash = text.find('/'); slash != std::string::npos) {
                contents.events.push_back({SiteFileEvent::Group, text.substr(slash + 1), SiteInfo()});
            }
            // Any other path leaves the current group as it was.
            continue;
        }
        if (text.empty()) {
            inGroup = false;
            continue;
        }
        SiteFileEvent event{SiteFileEvent::Account, std::string(), SiteInfo()};
        InitSiteInfo(&event.site);
        if (contents.version < 4)
            ApplyOptionDefaults(event.site);
        event.site.ItemName = std::move(text);
        if (!ReadAccount(r, contents.version, event.site)) {
            contents.truncated = true;
            break;
        }
        contents.events.push_back(std::move(event));
    }
    return true;
}

void WriteShellSection(const std::vector<std::string>& names) {
    win::RegistryWriteBatch batch;
    win::RegDeleteTree(win::HKEY_CURRENT_USER, kShellSectionKey);
    for (std::size_t i = 0; i < names.size(); ++i)
        RegWriteString(win::HKEY_CURRENT_USER, kShellSectionKey, std::to_string(i + 1), names[i]);
}

std::string GetDefaultSiteFilePath() {
    return JoinFolderPath(GetBaseFolder(), kSiteFileName);
}

std::string GetSiteFileLoadPath() {
    const std::string path = GetDefaultSiteFilePath();
    if (FileExists(path))
        return path;
    std::string older = GetHelpFilePath();
    const std::size_t dot = older.rfind('.');
    const std::size_t slash = older.rfind('/');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path;
    older.resize(dot);
    older += "site.osi";
    return FileExists(older) ? older : path;
}
