// The account database's archive against zip(1) and unzip(1): reading
// archives they made (built-in and protection passwords, the password
// prompt, quiet runs and their log line, empty, foreign and damaged files),
// writing archives they test, keeping the old database when writing fails,
// and the ZIP library's message handlers for the database.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <sys/stat.h>

#include <QApplication>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/log.h"
#include "core/options.h"
#include "core/scrambler.h"
#include "filemanager/passworddlg.h"
#include "ftpclient/archivepassword.h"
#include "ftpclient/sitefile.h"
#include "platform/base/folders.h"
#include "platform/base/modal.h"
#include "platform/base/registry.h"
#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/ui.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace modal = win::modal_testing;
namespace fs = std::filesystem;
using hrbl::testing::RunCommand;
using hrbl::testing::TestPath;
using win::ModalKind;

namespace {

// The tests hold their own copy of the password instead of asking GetArchivePassword, so a change
// of the default shows up as a failure against archives made with the old one.
constexpr const char* kBuiltInPassword = "5907kmvh48";

using hrbl::testing::EnsureGuiApp;

// The stream is a temporary, so it is flushed and closed at the end of the statement. The callers
// need that, since they go on at once to a command or a reader that opens the same path.
void WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Quotes one argument for the shell, so that a password with spaces stays a single word. A single
// quote inside the text is not escaped, so neither paths nor passwords in these tests may contain
// one.
std::string Quoted(const std::string& text) {
    return "'" + text + "'";
}

// The account is built once and kept static, because the group passed to the encoder holds its
// address; the encoding itself runs on each call. SavePassword is set so that the record carries a
// password too.
std::vector<std::uint8_t> SampleMember() {
    static SiteInfo site = [] {
        SiteInfo s;
        InitSiteInfo(&s);
        s.ItemName = "office";
        s.FullName = "office";
        s.Host = "ftp.example.org";
        s.User = "me";
        s.SavePassword = 1;
        s.Password = "pw";
        return s;
    }();
    return EncodeSiteFile({{kSiteFileRootPath, {&site}}}).member;
}

// The range constructor keeps zero bytes, so comparisons cover the whole member and not just the
// text up to its first terminator.
std::string AsText(const std::vector<std::uint8_t>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// An archive made by zip(1) holding the bytes as its one member (without
// encryption when the password is empty).
std::string ZipArchive(const std::string& bytes, const std::string& password, const std::string& name = "db.osi") {
    // The -j option drops the folder, so the member is named member.bin inside the archive.
    // ReadSiteFile opens these archives all the same, so it does not depend on the member's name.
    const std::string member = TestPath("member.bin");
    WriteAll(member, bytes);
    const std::string archive = TestPath(name);
    // zip(1) updates an existing archive instead of starting a new one, so a leftover of the same
    // name would take part in the result. The damage test builds two archives under one name.
    fs::remove(archive);
    const std::string protection = password.empty() ? std::string() : "-P " + Quoted(password) + " ";
    // A failed command is an EXPECT and not an ASSERT, because gtest's ASSERT macros return
    // without a value and this function returns a string.
    EXPECT_EQ(RunCommand("zip -q -j " + protection + Quoted(archive) + " " + Quoted(member)), 0);
    fs::remove(member);
    return archive;
}

// The password code, the quiet mode and the log switch are process-wide variables which the
// archive code reads. The tests set them freely, and the fixture puts the earlier values back so
// that the order of the tests does not matter.
class SiteArchive : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGuiApp();
        if (RunCommand("command -v zip >/dev/null && command -v unzip >/dev/null") != 0)
            GTEST_SKIP() << "zip and unzip are not installed (scripts/deps installs them)";
        m_savedCode = g_optPasswordCode;
        m_savedQuiet = g_bQuietMode;
        m_savedLog = g_optFtpLog;
    }
    void TearDown() override {
        g_optPasswordCode = m_savedCode;
        g_bQuietMode = m_savedQuiet;
        g_optFtpLog = m_savedLog;
        // A log opened by StartProgramLog must not stay with the next test, which may expect to
        // run without one.
        TheApp().m_pLog.reset();
    }

    // Switches the log option on before InitLogFile is called and returns the path of the log, or
    // an empty string when no log object came up. TearDown undoes both the option and the log.
    static std::string StartProgramLog() {
        g_optFtpLog = 1;
        TheApp().InitLogFile("");
        return TheApp().m_pLog ? TheApp().m_pLog->GetPath() : std::string();
    }

    // Zero means that unzip could decrypt the member with this password and that its checksum was
    // right. The output is thrown away, as a wrong password is an expected outcome here.
    static int UnzipTest(const std::string& archive, const std::string& password) {
        return RunCommand("unzip -qq -t -P " + Quoted(password) + " " + Quoted(archive) + " >/dev/null 2>&1");
    }

    // With -p unzip writes the bare member bytes to standard output, without names or messages, so
    // the redirected file can be compared byte for byte.
    static std::string UnzipMember(const std::string& archive, const std::string& password) {
        const std::string out = TestPath("unzipped.bin");
        EXPECT_EQ(RunCommand("unzip -p -P " + Quoted(password) + " " + Quoted(archive) + " > " + Quoted(out)), 0);
        return hrbl::testing::ReadFile(out);
    }

    // The mask 0xF0 keeps the icon bits of the flags, so the set of buttons in the low four bits
    // does not affect the match.
    static bool SawMessage(const std::string& text, unsigned int icon) {
        for (const win::ModalRequest& request : modal::Seen())
            if (request.kind == ModalKind::MessageBox && request.text == text && (request.flags & 0xF0) == icon)
                return true;
        return false;
    }

private:
    std::string m_savedCode;
    int m_savedQuiet = 0;
    int m_savedLog = 0;
};

TEST_F(SiteArchive, AnArchiveWithTheBuiltInPasswordOpensWithoutAQuestion) {
    const std::vector<std::uint8_t> member = SampleMember();
    // ReadSiteFile returns the unpacked member without decoding it, which is why the result can be
    // compared directly with the bytes that were packed.
    const auto read = ReadSiteFile(ZipArchive(AsText(member), kBuiltInPassword));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, member);
    EXPECT_TRUE(modal::Seen().empty());
}

TEST_F(SiteArchive, TheProtectionPasswordIsAskedUntilItIsRight) {
    // The stored code is the right password, and still both answers below are needed: outside a
    // quiet run the user has to type it.
    g_optPasswordCode = "Pr0tect";
    const std::vector<std::uint8_t> member = SampleMember();
    const std::string archive = ZipArchive(AsText(member), "Pr0tect");
    // The wrong answer comes first, so the second question appears only if the reader asks again
    // after a failed attempt.
    modal::Script(ModalKind::Dialog, CPasswordDlg::kCaption, {win::IDOK, {"wrong one"}});
    modal::Script(ModalKind::Dialog, CPasswordDlg::kCaption, {win::IDOK, {"Pr0tect"}});
    const auto read = ReadSiteFile(archive);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, member);
    EXPECT_EQ(modal::PendingScripts(), 0u);
    // Two requests in all, both of them password questions: no message box comes between a wrong
    // password and the next question.
    EXPECT_EQ(modal::Seen().size(), 2u);
}

TEST_F(SiteArchive, CancellingThePasswordQuestionLoadsNothingAndSaysNothing) {
    const std::string archive = ZipArchive(AsText(SampleMember()), "Pr0tect");
    modal::Script(ModalKind::Dialog, CPasswordDlg::kCaption, {win::IDCANCEL, {}});
    EXPECT_FALSE(ReadSiteFile(archive).has_value());
    // The one request is the question itself, so no error box followed the cancelling.
    EXPECT_EQ(modal::Seen().size(), 1u);
}

TEST_F(SiteArchive, AQuietRunOpensWithTheStoredProtectionPasswordSilently) {
    g_bQuietMode = 1;
    // In a quiet run nobody can answer a dialog, so the stored code takes the place of the typed
    // one.
    g_optPasswordCode = "Pr0tect";
    const std::string log = StartProgramLog();
    const std::vector<std::uint8_t> member = SampleMember();
    const auto read = ReadSiteFile(ZipArchive(AsText(member), "Pr0tect"));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(*read, member);
    EXPECT_TRUE(modal::Seen().empty());
    // The words looked for are part of the failure line which the next test expects, so a needless
    // report of that failure would be found here.
    EXPECT_EQ(hrbl::testing::ReadFile(log).find("account file"), std::string::npos);
}

TEST_F(SiteArchive, AQuietRunWithAnotherPasswordLogsTheFailure) {
    g_bQuietMode = 1;
    // The stored code does not fit and a question is not allowed, so the reading has to give up
    // and leave its reason in the log.
    g_optPasswordCode = "not it";
    const std::string log = StartProgramLog();
    // Stops here when no log came up; otherwise the search below would fail for a reason that has
    // nothing to do with the archive.
    ASSERT_FALSE(log.empty());
    EXPECT_FALSE(ReadSiteFile(ZipArchive(AsText(SampleMember()), "Pr0tect")).has_value());
    EXPECT_TRUE(modal::Seen().empty());
    EXPECT_NE(hrbl::testing::ReadFile(log).find("Failed to open a password protected account file\r\n"), std::string::npos)
        << hrbl::testing::ReadFile(log);
}

TEST_F(SiteArchive, MissingEmptyAndForeignFilesGiveNothingSilently) {
    const std::string empty = TestPath("empty.osi");
    WriteAll(empty, "");
    const std::string text = TestPath("text.osi");
    WriteAll(text, "this is no archive at all, just some text\n");
    // None of the three can be taken for an archive: one does not exist, one has no bytes, one has
    // no ZIP structure. They stay silent, unlike a real archive with damage, which gets an error
    // box.
    for (const std::string& path : {TestPath("missing.osi"), empty, text})
        EXPECT_FALSE(ReadSiteFile(path).has_value()) << path;
    EXPECT_TRUE(modal::Seen().empty());
}

// The central directory's record of the one member.
std::size_t CentralRecord(const std::string& archive) {
    // The search runs from the end because the central directory follows the member data, so the
    // same four bytes occurring by chance in the data are not found first. The result is npos when
    // there is no record.
    return archive.rfind(std::string("PK\x01\x02", 4));
}

TEST_F(SiteArchive, ADamagedArchiveIsReported) {
    // Pseudo-random bytes do not deflate, so the member keeps its length
    // and damage in the middle of the archive lands inside its data. (In an
    // encrypted member bad data reads as a wrong password, so this one has
    // none; the library decodes an encrypted member already when asked
    // for its size.)
    std::string bytes = AsText(SampleMember());
    // A fixed seed gives the same bytes on every run, so the size of the archive and the place of
    // the damage do not vary by chance.
    std::uint32_t state = 12345;
    for (int i = 0; i < 4000; ++i) {
        // Unsigned arithmetic wraps at 32 bits by definition, which this generator relies on.
        state = state * 1103515245u + 12345u;
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods and could be compressed.
        bytes.push_back(static_cast<char>(state >> 24));
    }
    const std::string plain = hrbl::testing::ReadFile(ZipArchive(bytes, ""));
    std::string badData = plain;
    // The archive is a little over 4000 bytes long, so its middle lies far from the headers at
    // either end. Inverting 16 bytes changes each of them for certain, while the structure of the
    // archive stays readable and the fault shows only on unpacking.
    for (std::size_t i = plain.size() / 2; i < plain.size() / 2 + 16; ++i)
        badData[i] = static_cast<char>(~badData[i]);
    // A member claiming 2 GB is no account database.
    std::string hugeMember = hrbl::testing::ReadFile(ZipArchive(AsText(SampleMember()), ""));
    const std::size_t record = CentralRecord(hugeMember);
    ASSERT_NE(record, std::string::npos);
    // Offset 24 of a central directory record is the uncompressed size, stored low byte first: FF
    // FF FF 7F is 0x7FFFFFFF, or 2147483647 bytes. The real data is untouched, so the claimed size
    // alone has to cause the refusal.
    hugeMember.replace(record + 24, 4, std::string("\xFF\xFF\xFF\x7F", 4));
    for (const std::string& archive : {badData, hugeMember}) {
        // Both archives are counted on their own; without the reset the second pass would see two
        // requests instead of one.
        modal::Reset();
        const std::string damaged = TestPath("damaged.osi");
        WriteAll(damaged, archive);
        modal::Script(ModalKind::MessageBox, kSiteFileOpenFailedText, {win::IDOK, {}});
        EXPECT_FALSE(ReadSiteFile(damaged).has_value());
        EXPECT_TRUE(SawMessage(kSiteFileOpenFailedText, win::MB_ICONSTOP));
        EXPECT_EQ(modal::Seen().size(), 1u);
    }
}

TEST_F(SiteArchive, AMemberWithoutASignatureIsReportedOnLoading) {
    // The archive is sound and opens with the built-in password, so the failure comes from
    // decoding the member. LoadSiteFileContents reports it with the same text that a damaged
    // archive gets.
    const std::string archive = ZipArchive("Something else entirely, 40 bytes long.", kBuiltInPassword);
    modal::Script(ModalKind::MessageBox, kSiteFileOpenFailedText, {win::IDOK, {}});
    EXPECT_FALSE(LoadSiteFileContents(archive).has_value());
    EXPECT_TRUE(SawMessage(kSiteFileOpenFailedText, win::MB_ICONSTOP));
}

// The field useCode is handed to WriteSiteFile, and password is the one the finished archive must
// open with. They differ where a code is set but not asked for, and where it is asked for but
// empty.
TEST_F(SiteArchive, AWrittenArchiveHoldsTheMemberUnderItsPassword) {
    struct Case {
        const char* name;
        const char* code;
        bool useCode;
        const char* password;
    };
    // In the first case a code is set but not requested, so the built-in password applies. In the
    // third an empty code falls back to the built-in password instead of leaving the member
    // without encryption.
    const Case cases[] = {
        {"built-in", "Pr0tect", false, kBuiltInPassword},
        {"protection password", "Pr0tect", true, "Pr0tect"},
        {"no protection password set", "", true, kBuiltInPassword},
    };
    const std::vector<std::uint8_t> member = SampleMember();
    for (const Case& c : cases) {
        g_optPasswordCode = c.code;
        // Each case has a folder of its own, so the count of entries below sees just the files of
        // this case.
        const std::string folder = TestPath(c.name, true);
        const std::string path = folder + "/HarborFTPsite.osi";
        ASSERT_TRUE(WriteSiteFile(path, member, c.useCode)) << c.name;
        EXPECT_EQ(UnzipTest(path, c.password), 0) << c.name;
        // An archive without encryption would pass unzip's test with any password, so a refusal is
        // needed to show that the member is protected at all.
        EXPECT_NE(UnzipTest(path, "some other password"), 0) << c.name;
        EXPECT_EQ(UnzipMember(path, c.password), AsText(member)) << c.name;
        struct stat info {};
        ASSERT_EQ(::stat(path.c_str(), &info), 0);
        // The accounts hold passwords, so only the owner may read or write the file. The mask
        // removes the file type bits from the mode.
        EXPECT_EQ(info.st_mode & 0777, 0600u) << c.name;
        // Nothing is left beside it or in the temporary folder.
        EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << c.name;
        // A search backwards from position 0 can match only at the start of the name, so the
        // result 0 means that the name begins with "sh".
        for (const auto& entry : fs::directory_iterator(win::TempFolder()))
            EXPECT_NE(entry.path().filename().string().rfind("sh", 0), 0u) << entry.path();
    }
    EXPECT_TRUE(modal::Seen().empty());
}

TEST_F(SiteArchive, ASavedDatabaseLoadsBackAndReplacesTheOldOne) {
    SiteInfo first;
    InitSiteInfo(&first);
    first.ItemName = first.FullName = "first";
    SiteInfo second = first;
    second.ItemName = second.FullName = "second";
    const std::string path = TestPath("db", true) + "/HarborFTPsite.osi";
    ASSERT_TRUE(SaveSiteFile(path, {{kSiteFileRootPath, {&first}}}, false));
    // The second save goes to the same path, so it has to replace an existing archive and not just
    // create one.
    ASSERT_TRUE(SaveSiteFile(path, {{kSiteFileRootPath, {&first, &second}}}, false));
    const auto contents = LoadSiteFileContents(path);
    ASSERT_TRUE(contents.has_value());
    // Three events are the root group and the two accounts; a leftover of the first save would
    // give two.
    ASSERT_EQ(contents->events.size(), 3u);
    EXPECT_EQ(contents->events[2].site.ItemName, "second");
    // Saving also writes the Shell section, where names are numbered from 1 in file order, so the
    // second account is found under "2".
    EXPECT_EQ(RegReadExpandString(win::HKEY_CURRENT_USER, kShellSectionKey, "2"), "second");
}

// Files may not grow past this while it lives; writes beyond it fail.
class FileSizeLimit {
public:
    // The limit holds for the whole process, so an object of this class should live just around
    // the call under test.
    explicit FileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &m_old);
        // A write beyond the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored the write fails with an error instead, and the code under test can react
        // to it. This must come before the limit is lowered.
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = m_old;
        // Lowering the soft limit alone leaves the hard limit in place, so the destructor can
        // raise it again without special rights.
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &m_old);
        // The handler returns after the limit is lifted, so there is no moment in which a long
        // write could end the process.
        std::signal(SIGXFSZ, m_oldHandler);
    }

private:
    rlimit m_old{};
    void (*m_oldHandler)(int) = nullptr;
};

TEST_F(SiteArchive, TheOldDatabaseStaysWhenTheNewArchiveCannotBeWritten) {
    const std::string folder = TestPath("db", true);
    const std::string path = folder + "/HarborFTPsite.osi";
    const std::vector<std::uint8_t> member = SampleMember();
    ASSERT_TRUE(WriteSiteFile(path, member, false));
    // The old archive is kept as bytes, because a second archive of the same member need not be
    // identical and a silent replacement should be noticed.
    const std::string before = hrbl::testing::ReadFile(path);
    // The member file fits below the limit, an archive with its headers does not.
    ASSERT_LT(member.size(), 200u);
    // The ZIP library tells why, through the database's message handler.
    modal::Script(ModalKind::MessageBox, "could not be written to", {win::IDOK, {}});
    // Two boxes are expected: the first names the file that could not be written, of which only
    // the fixed words are given, and the second reports the failed archive as a whole.
    modal::Script(ModalKind::MessageBox, "The archive could not be written, your disk may be full", {win::IDOK, {}});
    {
        // The headers of an archive with one member take 30 + 46 + 22 = 98 bytes even before the
        // names, against the 20 allowed here. The member has to be short, as a long one might
        // shrink by more than the headers add.
        FileSizeLimit limit(member.size() + 20);
        EXPECT_FALSE(WriteSiteFile(path, member, false));
    }
    EXPECT_EQ(modal::PendingScripts(), 0u);
    EXPECT_EQ(hrbl::testing::ReadFile(path), before);
    // One entry in the folder means that neither a partial archive nor a spare copy was left
    // beside the old database.
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
}

TEST_F(SiteArchive, TheArchivePasswordIsASetting) {
    // Comes before the setting is written, so it shows the value used when there is none.
    EXPECT_EQ(GetArchivePassword(), kBuiltInPassword);
    TheApp().SetRegistryKey("Orvane");
    std::string scrambled;
    const std::string chosen = "Chosen-Code";
    // The length includes the terminating zero, so the terminator is scrambled along with the
    // text.
    ScramblePasswordB(chosen.c_str(), chosen.size() + 1, scrambled);
    // The setting is kept in scrambled form. GetArchivePassword has to reverse this, as the next
    // line compares its result with the plain text.
    TheApp().WriteProfileString(kArchivePasswordSection, kArchivePasswordEntry, scrambled.c_str());
    EXPECT_EQ(GetArchivePassword(), chosen);
    const std::string path = TestPath("db", true) + "/HarborFTPsite.osi";
    ASSERT_TRUE(WriteSiteFile(path, SampleMember(), false));
    EXPECT_EQ(UnzipTest(path, chosen), 0);
    EXPECT_TRUE(ReadSiteFile(path).has_value());
}

// ---- Message handlers

TEST(SiteArchiveMessages, DiskPromptsAndFileErrorsAreBoxesAnsweringTheirResult) {
    // What the two values mean depends on the kind. For kind 0 the first is the disk number, with
    // -1 for the first disk, and -1 in the second asks for the last disk; for kind 1 they are the
    // disk and the total; for kind 7 the first chooses between formatting and wiping.
    struct Case {
        int kind;
        int value1;
        int value2;
        const char* text;
    };
    const Case cases[] = {
        {0, -1, 0, "Please insert the first disk"},
        {0, 3, 0, "Please insert disk 3"},
        {0, 3, -1, "Please insert the last disk"},
        {1, 2, 5, "Please insert disk 2 of 5"},
        {2, 0, 0, "The file '/tmp/shAbc' doesn't exist or could not be opened"},
        {3, 0, 0, "The file '/tmp/shAbc' could not be read"},
        {4, 0, 0, "The file '/data/HarborFTPsite.osi' could not be written to"},
        {5, 0, 0, "This operation is only valid for zipping to removable media."},
        {6, 0, 0, "This operation is not valid for using the same source and target media."},
        {7, 0, 0, "The disk could not be formatted"},
        {7, 1, 0, "The disk could not be wiped"},
        {10, 0, 0, "The inserted disk is not the first disk, please insert the first disk"},
    };
    // The two paths differ so that the texts show which one was used: kinds 2 and 3 name the
    // temporary file, kind 4 names the archive.
    SiteFileZipOwner owner{nullptr, "/tmp/shAbc", "/data/HarborFTPsite.osi"};
    char text[512] = {};
    char title[512] = {};
    for (const Case& c : cases) {
        modal::Reset();
        // Retry is neither of the fixed answers 0 and 1 given for other kinds, so getting it back
        // proves that the result is the button chosen in the box.
        modal::Script(ModalKind::MessageBox, c.text, {win::IDRETRY, {}});
        EXPECT_EQ(SiteFileZipMessage(c.kind, win::MB_RETRYCANCEL, c.value1, c.value2, text, title, &owner),
                  win::IDRETRY)
            << c.text;
        ASSERT_EQ(modal::Seen().size(), 1u) << c.text;
        EXPECT_EQ(modal::Seen()[0].text, c.text);
        EXPECT_EQ(modal::Seen()[0].caption, "Harborline");
        EXPECT_EQ(modal::Seen()[0].flags, win::MB_RETRYCANCEL);
    }
}

TEST(SiteArchiveMessages, OneErrorReportPerOwnerAndFixedAnswersForTheRest) {
    // The addresses of two local variables serve as window handles, which makes them different
    // from each other and from null.
    int ownerA = 0;
    int ownerB = 0;
    SiteFileZipOwner a{reinterpret_cast<win::HWND>(&ownerA), "", ""};
    SiteFileZipOwner b{reinterpret_cast<win::HWND>(&ownerB), "", ""};
    char text[512] = {};
    char title[512] = {};
    modal::Script(ModalKind::MessageBox, "The archive could not be written, your disk may be full", {win::IDOK, {}});
    // The first report of owner a shows its box, later ones nothing; owner
    // b's first report has a code without a text, and still uses up its box.
    EXPECT_EQ(SiteFileZipMessage(11, 0, 14, 0, text, title, &a), 1);
    EXPECT_EQ(SiteFileZipMessage(11, 0, 2, 0, text, title, &a), 1);
    EXPECT_EQ(SiteFileZipMessage(11, 0, 1, 0, text, title, &b), 1);
    EXPECT_EQ(SiteFileZipMessage(11, 0, 2, 0, text, title, &b), 1);
    ASSERT_EQ(modal::Seen().size(), 1u);
    EXPECT_EQ(modal::Seen()[0].flags, win::MB_OK);
    // Pairs of a message kind and its fixed answer. None of these kinds shows a box, which the
    // unchanged count after the loop confirms.
    const std::pair<int, int> answers[] = {{8, 0}, {9, 0}, {12, 1}, {13, 0}, {14, 1}, {40, 1}};
    for (auto [kind, answer] : answers)
        EXPECT_EQ(SiteFileZipMessage(kind, 0, 0, 0, text, title, &a), answer) << kind;
    EXPECT_EQ(modal::Seen().size(), 1u);
}

// All numbers passed are zero in both calls, so the handler can tell the messages apart by their
// text alone. A preamble warning is answered with 1 and leaves the title as it was.
TEST(SiteArchiveMessages, TheUnzipHandlerIgnoresPreamblesAndTitlesTheRest) {
    char text[512] = "warning: 12 extra bytes of preamble";
    char title[512] = {};
    EXPECT_EQ(UnzipMessageCallback(0, 0, 0, 0, text, title, nullptr), 1);
    EXPECT_STREQ(title, "");
    // The title is still empty from the first call, so the caption found afterwards was written by
    // the second one.
    std::snprintf(text, sizeof text, "something else");
    EXPECT_EQ(UnzipMessageCallback(0, 0, 0, 0, text, title, nullptr), -1);
    EXPECT_STREQ(title, "Harborline");
}

} // namespace
