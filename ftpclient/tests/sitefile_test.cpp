// The account database's member: what the writer puts where, what the
// reader makes of it (groups, older records, cut data, bad signatures), and
// the "Shell" section.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/appfolders.h"
#include "core/options.h"
#include "ftpclient/sitefile.h"
#include "platform/base/registry.h"

namespace {

// Derives the texts from the name, so a field read from the wrong account is easy to recognise.
// The full name equals the item name, as for an account at the root; accounts in groups get theirs
// replaced.
SiteInfo Account(const std::string& name) {
    SiteInfo site;
    InitSiteInfo(&site);
    site.ItemName = name;
    site.FullName = name;
    site.Host = name + ".example.org";
    site.User = "user-" + name;
    return site;
}

// Every field a record holds, each with its own value.
SiteInfo FullAccount() {
    SiteInfo site = Account("full");
    // Full names separate groups with a backslash, while the group paths given to the encoder use
    // a slash.
    site.FullName = "Work\\full";
    site.Host = "ftp.example.org/pub/start";
    // The password is stored only while its flag is set, so each of the three passwords here needs
    // its own flag to survive a round trip.
    site.SavePassword = 1;
    site.Password = "secret pw";
    site.Account = "acct-1";
    site.Passive = 1;
    // The three ports 2121, 3128 and 1081 all differ, so a reader that mixed them up would be
    // caught.
    site.Port = 2121;
    site.ProxyHost = "proxy.example.org";
    site.ProxyUser = "puser";
    site.SaveProxyPassword = 1;
    site.ProxyPassword = "ppass";
    site.ProxyPort = 3128;
    site.ProxyLogonType = kProxyLogonOpen;
    site.SocksHost = "socks.example.org";
    site.SocksUser = "suser";
    site.SaveSocksPassword = 1;
    site.SocksPassword = "spass";
    site.SocksPort = 1081;
    site.SocksType = kSocks5;
    site.SocksUseAuth = 1;
    site.Protocol = kProtocolAuthTls;
    site.RemoteFolder = "/remote";
    site.LocalFolder = "/home/u/local";
    site.Address = "ftp://ftp.example.org/pub/start";
    site.Pattern = "*.txt";
    site.Accept = "a*";
    site.Reject = "b*";
    site.SyncRemoteFolders = "/r1|/r2|";
    site.SyncLocalFolders = "/l1|/l2|";
    site.AsciiExtensions = "txt;htm";
    site.TransferMode = kTransferAuto;
    site.RetryLimit = 7;
    site.RetryDelay = 9;
    site.Timeout = 33;
    site.Utf8 = 1;
    // Two rights are combined, so the value must come back as a whole set of bits and not as a
    // single choice.
    site.Rights = kRightNoUpload | kRightDefaultAccount;
    site.Comment = "a comment";
    return site;
}

// Zero bytes are kept, which lets the tests search for terminators and compare positions in the
// binary member.
std::string Bytes(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

bool Contains(const std::vector<std::uint8_t>& bytes, const std::string& text) {
    return Bytes(bytes).find(text) != std::string::npos;
}

// Reads the four bytes in front of the data, low byte first, by starting with the highest: 10 01
// 00 00 gives 0, 0, 1 and then 0x110, which is 272.
std::uint32_t LengthField(const std::vector<std::uint8_t>& member) {
    std::uint32_t length = 0;
    for (int i = 3; i >= 0; --i)
        length = length << 8 | member[kSiteFileDataOffset - 4 + i];
    return length;
}

// The counterpart of LengthField, so 272 is stored as 10 01 00 00. It addresses the field from the
// other side: 14 signature bytes plus 4 reach the data at 18. The member must already have those
// 18 bytes, as nothing is checked here.
void SetLengthField(std::vector<std::uint8_t>& member, std::uint32_t length) {
    for (int i = 0; i < 4; ++i)
        member[kSiteFileSignatureSize + i] = static_cast<std::uint8_t>(length >> (8 * i));
}

// A member that is cut short still counts as decoded and is marked by its truncated flag, so this
// helper serves those tests as well. Only a bad signature makes the decoder return false.
SiteFileContents Decode(const std::vector<std::uint8_t>& member) {
    SiteFileContents contents;
    EXPECT_TRUE(DecodeSiteFile(member.data(), member.size(), contents));
    return contents;
}

// "G:<path>" for a group event, "A:<item name>" for an account.
std::vector<std::string> Outline(const SiteFileContents& contents) {
    // The root group comes back with an empty path and therefore appears as a bare "G:".
    std::vector<std::string> outline;
    for (const SiteFileEvent& event : contents.events)
        outline.push_back(event.kind == SiteFileEvent::Group ? "G:" + event.groupPath : "A:" + event.site.ItemName);
    return outline;
}

// The pointer leads into the events of the given contents, so these must be kept in a variable for
// as long as the result is used. The result is null when no account has the name.
const SiteInfo* FindAccount(const SiteFileContents& contents, const std::string& name) {
    for (const SiteFileEvent& event : contents.events)
        if (event.kind == SiteFileEvent::Account && event.site.ItemName == name)
            return &event.site;
    return nullptr;
}

// A tree with accounts at the root, a group with a sub-group, an empty
// group, and an account kept out of the shell menu.
struct SampleTree {
    SiteInfo anonymous = Account("anon");
    SiteInfo full = FullAccount();
    SiteInfo hidden = Account("hidden");
    SiteInfo unsaved = Account("unsaved");
    SiteInfo deep = Account("deep");
    // The groups hold the addresses of the accounts above. A copied tree would still point to the
    // accounts of the original, so the tests build the tree in place and use it there.
    std::vector<SiteFileGroup> groups;

    SampleTree() {
        anonymous.Anonymous = 1;
        anonymous.User = "anonymous";
        anonymous.Password = "guest@example.org";
        hidden.FullName = "Work\\hidden";
        hidden.Rights = kRightNoShellMenu;
        unsaved.FullName = "Work\\unsaved";
        // A password is set although saving is off, so that the tests can see the writer leave it
        // out.
        unsaved.Password = "never stored";
        unsaved.SavePassword = 0;
        deep.FullName = "Work\\Web\\deep";
        // The order of this list is the order in the file, with a group before its sub-group. The
        // empty group comes last so that its few bytes end the member, where they are easy to
        // check.
        groups = {
            {kSiteFileRootPath, {&anonymous}},
            {"FTP Neighborhood/Work", {&full, &hidden, &unsaved}},
            {"FTP Neighborhood/Work/Web", {&deep}},
            {"FTP Neighborhood/Empty", {}},
        };
    }
};

// These options supply the values for fields which an older member lacks. The test for such a
// member changes them, so the fixture restores them afterwards.
class SiteFileCodec : public ::testing::Test {
protected:
    void SetUp() override {
        // The order of this list must match the indexes used in TearDown; the extension list is a
        // string and is kept separately.
        m_saved = {g_optFtpTransmission, g_optTransferRetry, g_optTransferWait, g_optTransferTimeout, g_optFtpUtf8};
        m_savedExtension = g_optFtpExtension;
    }
    void TearDown() override {
        g_optFtpTransmission = m_saved[0];
        g_optTransferRetry = m_saved[1];
        g_optTransferWait = m_saved[2];
        g_optTransferTimeout = m_saved[3];
        g_optFtpUtf8 = m_saved[4];
        g_optFtpExtension = m_savedExtension;
    }

private:
    std::vector<int> m_saved;
    std::string m_savedExtension;
};

TEST_F(SiteFileCodec, HeaderBlocksAndShellNames) {
    SampleTree tree;
    const EncodedSiteFile encoded = EncodeSiteFile(tree.groups);
    const std::vector<std::uint8_t>& member = encoded.member;
    ASSERT_GT(member.size(), kSiteFileDataOffset);
    EXPECT_EQ(Bytes(member).substr(0, 14), "Harborline0400");
    // The length counts the data alone, without the 18 bytes of signature and length field.
    EXPECT_EQ(LengthField(member), member.size() - kSiteFileDataOffset);
    // The root's block starts the data; the empty group is its path and two
    // zero bytes at the very end.
    EXPECT_EQ(Bytes(member).substr(18, 17), std::string("FTP Neighborhood\0", 17));
    // The path has 22 characters, followed by its terminator and the two zero bytes: 25 in all.
    // The length is given because the string would otherwise end at the first zero.
    const std::string tail("FTP Neighborhood/Empty\0\0\0", 25);
    EXPECT_EQ(Bytes(member).substr(member.size() - tail.size()), tail);
    // The account without shell rights takes no number; the sub-group goes on counting.
    EXPECT_EQ(encoded.shellNames, (std::vector<std::string>{"anon", "Work\\full", "Work\\unsaved", "Work\\Web\\deep"}));
}

TEST_F(SiteFileCodec, GroupsAndAccountsComeBackInFileOrder) {
    SampleTree tree;
    const SiteFileContents contents = Decode(EncodeSiteFile(tree.groups).member);
    // The version is the number in the signature, so 0400 gives 4.
    EXPECT_EQ(contents.version, 4);
    EXPECT_FALSE(contents.truncated);
    // The hidden account is here although it has no shell name, and the empty group has its event
    // although no account follows it. The paths come back without the name of the root.
    EXPECT_EQ(Outline(contents), (std::vector<std::string>{"G:", "A:anon", "G:Work", "A:full", "A:hidden",
                                                           "A:unsaved", "G:Work/Web", "A:deep", "G:Empty"}));
}

TEST_F(SiteFileCodec, EveryFieldRoundTrips) {
    SampleTree tree;
    const SiteFileContents contents = Decode(EncodeSiteFile(tree.groups).member);
    const SiteInfo* read = FindAccount(contents, "full");
    // Ends the test when the account is missing, since all the lines below go through the pointer.
    ASSERT_NE(read, nullptr);
    const SiteInfo& want = tree.full;
    EXPECT_EQ(read->Host, want.Host);
    EXPECT_EQ(read->User, want.User);
    EXPECT_EQ(read->SavePassword, 1);
    EXPECT_EQ(read->Password, want.Password);
    EXPECT_EQ(read->Account, want.Account);
    EXPECT_EQ(read->Anonymous, 0);
    EXPECT_EQ(read->Passive, 1);
    EXPECT_EQ(read->Port, 2121);
    EXPECT_EQ(read->ProxyHost, want.ProxyHost);
    EXPECT_EQ(read->ProxyUser, want.ProxyUser);
    EXPECT_EQ(read->SaveProxyPassword, 1);
    EXPECT_EQ(read->ProxyPassword, want.ProxyPassword);
    EXPECT_EQ(read->ProxyPort, 3128);
    EXPECT_EQ(read->ProxyLogonType, kProxyLogonOpen);
    EXPECT_EQ(read->SocksHost, want.SocksHost);
    EXPECT_EQ(read->SocksUser, want.SocksUser);
    EXPECT_EQ(read->SaveSocksPassword, 1);
    EXPECT_EQ(read->SocksPassword, want.SocksPassword);
    EXPECT_EQ(read->SocksPort, 1081);
    EXPECT_EQ(read->SocksType, kSocks5);
    EXPECT_EQ(read->SocksUseAuth, 1);
    EXPECT_EQ(read->Protocol, kProtocolAuthTls);
    // From here on come eight text fields in a row. Each has a value of its own, so a single field
    // skipped or read twice shifts the rest and is noticed.
    EXPECT_EQ(read->RemoteFolder, want.RemoteFolder);
    EXPECT_EQ(read->LocalFolder, want.LocalFolder);
    EXPECT_EQ(read->Address, want.Address);
    EXPECT_EQ(read->Pattern, want.Pattern);
    EXPECT_EQ(read->Accept, want.Accept);
    EXPECT_EQ(read->Reject, want.Reject);
    EXPECT_EQ(read->SyncRemoteFolders, want.SyncRemoteFolders);
    EXPECT_EQ(read->SyncLocalFolders, want.SyncLocalFolders);
    EXPECT_EQ(read->AsciiExtensions, want.AsciiExtensions);
    EXPECT_EQ(read->TransferMode, kTransferAuto);
    EXPECT_EQ(read->RetryLimit, 7u);
    EXPECT_EQ(read->RetryDelay, 9);
    EXPECT_EQ(read->Timeout, 33);
    EXPECT_EQ(read->Utf8, 1);
    EXPECT_EQ(read->Rights, kRightNoUpload | kRightDefaultAccount);
    EXPECT_EQ(read->Comment, want.Comment);
}

TEST_F(SiteFileCodec, PasswordsAreStoredByTheirRules) {
    SampleTree tree;
    const std::vector<std::uint8_t> member = EncodeSiteFile(tree.groups).member;
    // Anonymous: in clear. Saved: scrambled, never in clear. Unsaved: not at all.
    EXPECT_TRUE(Contains(member, std::string("guest@example.org\0", 18)));
    // The first three belong to the full account, whose flags allow saving; the last one belongs
    // to the account that does not save its password.
    for (const char* secret : {"secret pw", "ppass", "spass", "never stored"})
        EXPECT_FALSE(Contains(member, secret)) << secret;
    const SiteFileContents contents = Decode(member);
    EXPECT_EQ(FindAccount(contents, "anon")->Password, "guest@example.org");
    EXPECT_EQ(FindAccount(contents, "full")->Password, "secret pw");
    EXPECT_EQ(FindAccount(contents, "unsaved")->Password, "");
    EXPECT_EQ(FindAccount(contents, "unsaved")->SavePassword, 0);
}

TEST_F(SiteFileCodec, UnsavedProxyAndSocksPasswordsAreWrittenEmpty) {
    SiteInfo site = FullAccount();
    // The passwords themselves stay set, so an empty result shows that the writer goes by the
    // flags and not by the fields.
    site.SaveProxyPassword = 0;
    site.SaveSocksPassword = 0;
    const SiteFileContents contents = Decode(EncodeSiteFile({{kSiteFileRootPath, {&site}}}).member);
    // Event 0 is the root group, which is why the account is read from index 1 below.
    ASSERT_EQ(contents.events.size(), 2u);
    EXPECT_EQ(contents.events[1].site.ProxyPassword, "");
    EXPECT_EQ(contents.events[1].site.SocksPassword, "");
    // The account's own password has a separate flag, still set, and must not be affected by the
    // other two.
    EXPECT_EQ(contents.events[1].site.Password, "secret pw");
}

// The path is stored as a single text, so a slash within a name cannot be told from a step between
// levels. There is one event for "a/b" and none for "a", so whoever uses the events has to create
// the missing parent.
TEST_F(SiteFileCodec, AGroupNameWithASlashComesBackNested) {
    SiteInfo site = Account("x");
    const SiteFileContents contents =
        Decode(EncodeSiteFile({{kSiteFileRootPath, {}}, {"FTP Neighborhood/a/b", {&site}}}).member);
    EXPECT_EQ(Outline(contents), (std::vector<std::string>{"G:", "G:a/b", "A:x"}));
}

// A 0300 member as older versions wrote it: no SOCKS block, nothing after
// the synchronized folders.
std::vector<std::uint8_t> OlderMember() {
    std::vector<std::uint8_t> bytes;
    // Texts are stored with a terminating zero, so an empty one takes a single byte.
    auto text = [&](const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        bytes.push_back(0);
    };
    // Integers take four bytes, low byte first, whatever the byte order of the machine running the
    // test.
    auto integer = [&](std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const std::string signature = "HARBORLINE0300";
    bytes.assign(signature.begin(), signature.end());
    // Holds the place of the length field, which can be filled in only when the whole member is
    // built.
    integer(0);
    // The root is written in small letters and must still be recognised as the root, which gives
    // the empty group path expected below.
    text("ftp neighborhood");
    text("old");
    // A single byte without a terminator between the item name and the host; text() would add a
    // zero and shift all that follows.
    bytes.push_back(' ');
    text("old.example.org");
    text("olduser");
    integer(0);     // save password
    text("");       // password
    text("");       // account
    integer(0);     // anonymous
    integer(1);     // passive
    integer(2100);  // port
    // The proxy block in order: host, user, save flag, password, port and logon type. The next
    // eight texts run from the remote folder to the synchronized local folders.
    text("proxy");
    text("");
    integer(0);
    text("");
    integer(8021);
    integer(kProxyLogonSite);
    text("/remote");
    text("/local");
    text("old.example.org");
    text("");
    text("");
    text("");
    text("/r|");
    text("/l|");
    // Two zero bytes close the group, the same ending that an empty group has right after its
    // path.
    bytes.push_back(0);
    bytes.push_back(0);
    SetLengthField(bytes, static_cast<std::uint32_t>(bytes.size() - kSiteFileDataOffset));
    return bytes;
}

TEST_F(SiteFileCodec, AnOlderMemberTakesTheOptionDefaults) {
    // The options must be set before the member is decoded, as the reader fills the missing fields
    // from them. The values 11, 12 and 13 differ so that each field shows which option it came
    // from.
    g_optFtpTransmission = kTransferAscii;
    g_optTransferRetry = 11;
    g_optTransferWait = 12;
    g_optTransferTimeout = 13;
    g_optFtpExtension = "abc;def";
    g_optFtpUtf8 = 1;
    const SiteFileContents contents = Decode(OlderMember());
    EXPECT_EQ(contents.version, 3);
    EXPECT_FALSE(contents.truncated);
    ASSERT_EQ(Outline(contents), (std::vector<std::string>{"G:", "A:old"}));
    const SiteInfo& site = contents.events[1].site;
    EXPECT_EQ(site.Host, "old.example.org");
    EXPECT_EQ(site.Port, 2100);
    EXPECT_EQ(site.ProxyPort, 8021);
    EXPECT_EQ(site.ProxyLogonType, kProxyLogonSite);
    EXPECT_EQ(site.SyncLocalFolders, "/l|");
    EXPECT_EQ(site.TransferMode, kTransferAscii);
    EXPECT_EQ(site.RetryLimit, 11u);
    EXPECT_EQ(site.RetryDelay, 12);
    EXPECT_EQ(site.Timeout, 13);
    EXPECT_EQ(site.AsciiExtensions, "abc;def");
    EXPECT_EQ(site.Utf8, 1);
    EXPECT_EQ(site.Rights, 0u);
    // The SOCKS fields and the protocol have no option behind them here; they take fixed defaults
    // that mean no SOCKS server and a plain connection.
    EXPECT_EQ(site.SocksHost, "");
    EXPECT_EQ(site.SocksType, kSocksNone);
    EXPECT_EQ(site.SocksPort, kDefaultSocksPort);
    EXPECT_EQ(site.Protocol, kProtocolPlain);
    // Saved again, it is a 0400 member.
    EXPECT_EQ(Bytes(EncodeSiteFile({{kSiteFileRootPath, {&site}}}).member).substr(0, 14), "Harborline0400");
}

TEST_F(SiteFileCodec, TheLengthFieldAndTheMemberEndBoundTheReading) {
    SampleTree tree;
    const std::vector<std::uint8_t> member = EncodeSiteFile(tree.groups).member;
    // The true length, from which the cases below deviate in both directions.
    const std::size_t length = member.size() - kSiteFileDataOffset;
    // Where the block of "Work/Web" begins: a length up to there keeps what precedes it.
    const std::size_t web = Bytes(member).find("FTP Neighborhood/Work/Web") - kSiteFileDataOffset;
    struct Case {
        const char* name;
        std::uint32_t length;
        std::vector<std::string> outline;
        bool truncated;
    };
    const std::vector<std::string> all{"G:", "A:anon", "G:Work", "A:full", "A:hidden", "A:unsaved",
                                       "G:Work/Web", "A:deep", "G:Empty"};
    // A length beyond the member is limited by the bytes present and is not an error. A length
    // that ends exactly between two groups is a regular end, while 5 bytes more leave just "FTP N"
    // of the next path and count as truncated. Zero gives no events at all.
    const Case cases[] = {
        {"larger than the member", 0xFFFFFFF0u, all, false},
        {"exact", static_cast<std::uint32_t>(length), all, false},
        {"ends between groups", static_cast<std::uint32_t>(web),
         {"G:", "A:anon", "G:Work", "A:full", "A:hidden", "A:unsaved"}, false},
        {"ends inside a group path", static_cast<std::uint32_t>(web + 5),
         {"G:", "A:anon", "G:Work", "A:full", "A:hidden", "A:unsaved"}, true},
        {"zero", 0, {}, false},
    };
    for (const Case& c : cases) {
        std::vector<std::uint8_t> changed = member;
        // Only the length field changes and the bytes behind the new end remain, so the reader
        // would still find valid groups there if it ignored the limit.
        SetLengthField(changed, c.length);
        const SiteFileContents contents = Decode(changed);
        EXPECT_EQ(Outline(contents), c.outline) << c.name;
        EXPECT_EQ(contents.truncated, c.truncated) << c.name;
    }
}

TEST_F(SiteFileCodec, ARecordCutShortEndsTheReadingKeepingWhatCameBefore) {
    SampleTree tree;
    std::vector<std::uint8_t> member = EncodeSiteFile(tree.groups).member;
    // Cut inside the record of "hidden", then also inside its integers.
    const std::size_t hidden = Bytes(member).find(std::string("hidden\0 ", 8));
    ASSERT_NE(hidden, std::string::npos);
    // The first cut leaves "hid" of the name and the second ends after the name, its zero and the
    // blank. Host and user then take 19 and 12 bytes up to offset 39, so the cut at 40 leaves one
    // byte of the first integer.
    for (std::size_t cut : {hidden + 3, hidden + 8, hidden + 40}) {
        std::vector<std::uint8_t> shorter(member.begin(), member.begin() + static_cast<std::ptrdiff_t>(cut));
        const SiteFileContents contents = Decode(shorter);
        EXPECT_TRUE(contents.truncated) << cut;
        // The account being read at the cut is dropped completely; it must not appear with half of
        // its fields filled.
        EXPECT_EQ(Outline(contents), (std::vector<std::string>{"G:", "A:anon", "G:Work", "A:full"})) << cut;
    }
}

TEST_F(SiteFileCodec, SignaturesAreComparedWithoutCaseAndOthersFail) {
    SiteInfo site = Account("x");
    std::vector<std::uint8_t> member = EncodeSiteFile({{kSiteFileRootPath, {&site}}}).member;
    // Copies the 14 characters without the terminator, which would overwrite the first byte of the
    // length field.
    std::memcpy(member.data(), "hArBoRlInE0400", 14);
    EXPECT_EQ(Outline(Decode(member)), (std::vector<std::string>{"G:", "A:x"}));
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    // Made from a valid member, so the version is the sole reason for the refusal.
    std::vector<std::uint8_t> otherVersion = member;
    std::memcpy(otherVersion.data(), "Harborline0500", 14);
    const Case bad[] = {
        {"other version", otherVersion},
        {"shorter than a signature", std::vector<std::uint8_t>(member.begin(), member.begin() + 13)},
        {"empty", {}},
        {"not a database", std::vector<std::uint8_t>(40, 'x')},
    };
    for (const Case& c : bad) {
        SiteFileContents contents;
        // The data pointer of an empty vector may be null, so the decoder has to check the size
        // before it looks at the signature.
        EXPECT_FALSE(DecodeSiteFile(c.bytes.data(), c.bytes.size(), contents)) << c.name;
        // A refused member must not leave events behind, or a caller could take them for accounts.
        EXPECT_TRUE(contents.events.empty()) << c.name;
    }
}

// The values of the section are named by their position, so the name passed here is a number
// written as text.
std::string ShellValue(const std::string& name) {
    return RegReadExpandString(win::HKEY_CURRENT_USER, kShellSectionKey, name);
}

TEST(SiteFileShell, TheSectionIsRewrittenFromOne) {
    // The longer list goes first, so that old entries remain to be removed when the shorter one is
    // written.
    WriteShellSection({"a", "b", "c", "d"});
    WriteShellSection({"Work\\x", "y"});
    EXPECT_EQ(ShellValue("1"), "Work\\x");
    EXPECT_EQ(ShellValue("2"), "y");
    // "3" still existed after the first call; finding it now would mean that the new names were
    // written over the old ones without clearing the rest.
    EXPECT_FALSE(RegistryValueExists(win::HKEY_CURRENT_USER, kShellSectionKey, "3"));
    // An empty list has to clear the section and not be treated as nothing to do.
    WriteShellSection({});
    EXPECT_FALSE(RegistryValueExists(win::HKEY_CURRENT_USER, kShellSectionKey, "1"));
}

TEST(SiteFilePlaces, TheDatabaseLiesInTheBaseFolder) {
    EXPECT_EQ(GetDefaultSiteFilePath(), JoinFolderPath(GetBaseFolder(), "HarborFTPsite.osi"));
    // Loading and saving must agree on the default place, or a saved database would not be found
    // at the next start.
    EXPECT_EQ(GetSiteFileLoadPath(), GetDefaultSiteFilePath());
}

} // namespace
