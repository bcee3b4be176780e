// Taking a typed FTP address apart.
#include "ftpclient/addressparser.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/app.h"
#include "ftpengine/ftprecords.h"

namespace {

constexpr const char* kNoHost = "No host given, please enter a host.";
constexpr const char* kBadProtocol =
    "Invalid protocol specified. Valid protocols are:\nftp:// for normal FTP,\nsftp:// for SSH file transfer "
    "protocol,\nftps:// for FTP over SSL (implicit) and\nftpes:// for FTP over SSL (explicit).";
constexpr const char* kBadUser = "Invalid username given.";
constexpr const char* kBadPort = "Invalid port given. The port has to be a value from 1 to 65535.";
constexpr int kImplicitTlsPort = 990;

// Text that is all blanks makes first the end and last the beginning, so the comparison fails and
// an empty string results instead of a reversed range. Inner blanks stay: " a b " gives "a b".
std::string Trimmed(const std::string& text) {
    auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
    auto first = std::find_if_not(text.begin(), text.end(), blank);
    auto last = std::find_if_not(text.rbegin(), text.rend(), blank).base();
    return first < last ? std::string(first, last) : std::string();
}

win::BOOL Fail(std::string& error, const char* text) {
    error = text;
    return win::FALSE;
}

} // namespace

std::string GetDefaultAnonymousPassword() {
    return TheApp().GetProfileString("FTP", "Anonymous Password", "harborline@example.com");
}

win::BOOL ParseFtpAddress(std::string& host, int& port, std::string& user, std::string& password, int& protocol,
                          int& anonymous, std::string& error) {
    std::string rest = host;
    if (rest.empty())
        return Fail(error, kNoHost);
    int newProtocol = protocol;
    if (std::size_t scheme = rest.find("://"); scheme != std::string::npos) {
        std::string name = rest.substr(0, scheme);
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        if (name == "ftp")
            newProtocol = kProtocolPlain;
        else if (name == "ftps")
            newProtocol = kProtocolImplicitTls;
        else if (name == "ftpes")
            newProtocol = kProtocolAuthTls;
        else
            return Fail(error, kBadProtocol);
        rest.erase(0, scheme + 3);
    }

    // The caller's password stands unless the address brings one or the logon turns anonymous:
    // "bob@host" changes the user only.
    std::string newUser, newPassword = password;
    if (std::size_t at = rest.find('@'); at == std::string::npos) {
        newUser = Trimmed(user);
        if (newUser.empty()) {
            newUser = "anonymous";
            newPassword = GetDefaultAnonymousPassword();
        }
    } else {
        // The last at sign before the folder: a user may hold one too.
        std::size_t slash = rest.find('/', at);
        // In "joe@corp@host/a@b" the search runs backwards from the slash and stops at the second
        // at sign, so the user is "joe@corp" and the one in the folder is ignored.
        std::size_t separator = rest.rfind('@', slash == std::string::npos ? std::string::npos : slash);
        std::string userPart = rest.substr(0, separator);
        rest.erase(0, separator + 1);
        // Splitting at the first colon lets a password hold colons: "u:a:b" gives user "u" and
        // password "a:b".
        if (std::size_t colon = userPart.find(':'); colon != std::string::npos) {
            newPassword = userPart.substr(colon + 1);
            userPart.erase(colon);
        }
        newUser = Trimmed(userPart);
        if (newUser.empty())
            return Fail(error, kBadUser);
    }

    // The folder goes before the port is looked for, otherwise a colon inside it would be read as
    // the port's.
    if (std::size_t slash = rest.find('/'); slash != std::string::npos)
        rest.erase(slash);

    int newPort = port;
    if (std::size_t colon = rest.find(':'); colon != std::string::npos) {
        if (colon == 0)
            return Fail(error, kNoHost);
        long value = std::strtol(rest.c_str() + colon + 1, nullptr, 10);
        // strtol gives 0 when no digits follow the colon, so "host:" is refused here as well.
        if (value < 1 || value > 65535)
            return Fail(error, kBadPort);
        newPort = static_cast<int>(value);
        rest.erase(colon);
    } else if (newPort > 65535) {
        return Fail(error, kBadPort);
    } else if (newPort == 0) {
        newPort = newProtocol == kProtocolImplicitTls ? kImplicitTlsPort : kDefaultFtpPort;
    }

    std::string newHost = Trimmed(rest);
    if (newHost.empty())
        return Fail(error, kNoHost);
    // The results are written only from here on, after the last check that can fail.
    host = newHost;
    port = newPort;
    user = newUser;
    password = newPassword;
    protocol = newProtocol;
    // The flag is only ever raised here; for a named user the caller's value stays.
    if (user.empty() || user == "anonymous")
        anonymous = 1;
    return win::TRUE;
}
