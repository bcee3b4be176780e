// Typed FTP addresses: schemes, users with passwords, ports, folders, and
// the refusals with their texts.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftpclient/addressparser.h"

namespace {

// Table test of ParseFtpAddress: each row gives the typed text with the port, protocol and user
// already set, then either the expected parts or the start of the refusal. The loop passes them in
// through in-out parameters, so the typed address goes in as host and the bare host comes out of
// the same string.
struct AddressCase {
    const char* typed;
    int port, protocol;                 // coming in
    const char* user;                   // coming in
    bool valid;
    const char* host;                   // the results when valid
    int parsedPort, parsedProtocol;
    const char* parsedUser;
    const char* parsedPassword;         // nullptr: the default anonymous password
    int parsedAnonymous;
    const char* errorStart;             // when refused
};

TEST(FtpAddress, PartsDefaultsAndRefusals) {
    const std::vector<AddressCase> cases = {
        {"ftps://files.example", 0, 0, "", true, "files.example", 990, 1, "anonymous", nullptr, 1, ""},
        {"FTPES://files.example", 0, 0, "", true, "files.example", 21, 2, "anonymous", nullptr, 1, ""},
        {"ftp://bob:pw@files.example:2121/pub/x", 0, 2, "", true, "files.example", 2121, 0, "bob", "pw", 0, ""},
        {"me@home.org:secret@files.example/pub", 0, 0, "", true, "files.example", 21, 0, "me@home.org", "secret", 0,
         ""},
        {"files.example:21x", 0, 0, "", true, "files.example", 21, 0, "anonymous", nullptr, 1, ""},
        {"  files.example  ", 0, 1, "  carol ", true, "files.example", 990, 1, "carol", "kept", 0, ""},
        {"files.example", 2200, 0, "dave", true, "files.example", 2200, 0, "dave", "kept", 0, ""},
        {"sftp://files.example", 0, 0, "", false, "", 0, 0, "", "", 0, "Invalid protocol specified."},
        {"gopher://files.example", 0, 0, "", false, "", 0, 0, "", "", 0, "Invalid protocol specified."},
        {"files.example:0", 0, 0, "", false, "", 0, 0, "", "", 0, "Invalid port given."},
        {"files.example:70000", 0, 0, "", false, "", 0, 0, "", "", 0, "Invalid port given."},
        {"files.example", 70000, 0, "", false, "", 0, 0, "", "", 0, "Invalid port given."},
        {":21", 0, 0, "", false, "", 0, 0, "", "", 0, "No host given"},
        {"", 0, 0, "", false, "", 0, 0, "", "", 0, "No host given"},
        {"bob@/pub", 0, 0, "", false, "", 0, 0, "", "", 0, "No host given"},
        {" :pw@files.example", 0, 0, "", false, "", 0, 0, "", "", 0, "Invalid username given."},
    };
    for (const AddressCase& c : cases) {
        // "kept" is a marker: a named user without a typed password, such as carol, must leave it
        // alone, while an anonymous login replaces it with the default.
        std::string host = c.typed, user = c.user, password = "kept", error;
        int port = c.port, protocol = c.protocol, anonymous = 0;
        const win::BOOL valid = ParseFtpAddress(host, port, user, password, protocol, anonymous, error);
        // Stops at a wrong verdict, since the checks below differ for accepted and refused
        // addresses.
        ASSERT_EQ(valid != win::FALSE, c.valid) << c.typed << ": " << error;
        if (!c.valid) {
            // rfind with position 0 tests for a prefix, so a row fixes only the beginning of the
            // message.
            EXPECT_EQ(error.rfind(c.errorStart, 0), 0u) << c.typed << ": " << error;
            // Nothing changes on failure.
            EXPECT_EQ(host, c.typed);
            EXPECT_EQ(port, c.port);
            EXPECT_EQ(protocol, c.protocol);
            EXPECT_EQ(password, "kept");
            continue;
        }
        EXPECT_EQ(host, c.host) << c.typed;
        EXPECT_EQ(port, c.parsedPort) << c.typed;
        EXPECT_EQ(protocol, c.parsedProtocol) << c.typed;
        EXPECT_EQ(user, c.parsedUser) << c.typed;
        EXPECT_EQ(password, c.parsedPassword ? c.parsedPassword : GetDefaultAnonymousPassword()) << c.typed;
        EXPECT_EQ(anonymous, c.parsedAnonymous) << c.typed;
    }
}

} // namespace
