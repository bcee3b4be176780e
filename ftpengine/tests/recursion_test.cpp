// Recursive downloads that walk a remote tree, through a real engine session
// against the scripted server: a server whose every folder holds a folder
// "s" (a depth bound ends the walk), folders the server says are ones the
// walk came through (skipped), listed links that are files (fetched as
// files) or folders (walked), and the local folders the walk makes.
#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/folderwalk.h"
#include "ftpengine/ftprecords.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/scriptedftp.h"
#include "tests/support/testenv.h"

using hrbl::testing::EngineSession;
using hrbl::testing::LoopbackSite;
using hrbl::testing::MainWindowStandIn;
using hrbl::testing::ScriptedFtpServer;

namespace {

// The scripted server expects this logon and LoopbackSite is given the same one, so both ends
// agree on it. The root lies below the "/home" that the logon's PWD reports, which lets the
// Revisit cases name folders above it.
constexpr const char* kUser = "me";
constexpr const char* kPassword = "pw";
constexpr const char* kRoot = "/home/loop";

// One line of a Unix style listing, where the leading "d" marks a folder. Each line brings its own
// CRLF, so a listing of several entries is made by joining calls with +.
std::string Dir(const std::string& name) {
    return "drwxr-xr-x   2 owner group     4096 Sep 16 18:54 " + name + "\r\n";
}
std::string File(const std::string& name, std::size_t size) {
    return "-rw-r--r--   1 owner group " + std::to_string(size) + " Sep 16 18:54 " + name + "\r\n";
}
// The leading "l" says only that the entry is a link. Nothing in the line tells whether the target
// is a file or a folder, so the walk has to find that out by trying.
std::string Link(const std::string& name, const std::string& target) {
    return "lrwxrwxrwx   1 owner group        7 Sep 16 18:54 " + name + " -> " + target + "\r\n";
}

// A path that does not exist gives false. stat follows links, so a link to a folder counts as a
// folder here.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A file that cannot be opened reads as empty, so comparing the result with the expected bytes
// fails without a separate check that the file exists.
std::string ReadFile(const std::string& path) {
    std::string bytes;
    if (std::FILE* in = std::fopen(path.c_str(), "rb")) {
        char buffer[4096];
        for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
            bytes.append(buffer, got);
        std::fclose(in);
    }
    return bytes;
}

class Recursion : public ::testing::Test {
protected:
    // Scripts the logon in the order the engine is expected to send it. Each test appends its own
    // exchanges behind these, and RunJob starts the server only when the whole script is in place.
    void SetUp() override {
        m_target = hrbl::testing::TestPath("target", true);
        EngineOptions options;
        options.DownloadPrompt = 0;
        m_window.SetOptions(options);
        m_server.Reply("220 ready");
        m_server.Expect(std::string("USER ") + kUser).Reply("331 Password required");
        m_server.Expect(std::string("PASS ") + kPassword).Reply("230 Logged in");
        m_server.Expect("SYST").Reply("215 UNIX Type: L8");
        m_server.Expect("REST 0").Reply("350 Restarting at 0");
        m_server.Expect("FEAT").Reply("211-Features:\r\n SIZE\r\n211 End");
        m_server.Expect("PWD").Reply("257 \"/home\" is the current directory");
        m_server.Expect("TYPE A").Reply("200 Type set to A");
        // The folder listed after logon is empty. This exchange is still one LIST among the
        // server's commands, which a test that counts them has to allow for.
        ScriptList("");
    }

    // One listing over a passive data connection. With an empty listing the connection is opened
    // and closed without a byte, which is how a server shows an empty folder, and the closing 226
    // follows the end of the data.
    void ScriptList(const std::string& listing) {
        m_server.ExpectPasv().Expect("LIST").Reply("150 Here it comes").DataConnect();
        if (!listing.empty())
            m_server.DataSend(listing);
        m_server.DataClose().Reply("226 Done");
    }

    // CWD into folder, the server naming it pwd, and its listing.
    void ScriptFolder(const std::string& folder, const std::string& listing, const std::string& pwd = {}) {
        // The walk is expected to send the full path with a slash at its end, whatever folder the
        // session is in.
        m_server.Expect("CWD " + folder + "/").Reply("250 ok");
        // Without a pwd the server repeats the folder as it was asked for, so the walk sees
        // nothing unusual about it.
        m_server.Expect("PWD").Reply("257 \"" + (pwd.empty() ? folder : pwd) + "\" is the current directory");
        m_server.Expect("TYPE A").Reply("200 Type set to A");
        ScriptList(listing);
    }

    // A file is fetched by its bare name, relative to the folder entered last, so this has to be
    // scripted while that folder is still the current one. In these tests SIZE is expected for a
    // listed link and not for plain files.
    void ScriptDownload(const std::string& name, const std::string& bytes, bool askSize = false) {
        m_server.Expect("TYPE I").Reply("200 Type set to I");
        if (askSize)
            m_server.Expect("SIZE " + name).Reply("213 " + std::to_string(bytes.size()));
        m_server.ExpectPasv().Expect("RETR " + name).Reply("150 Opening").DataConnect();
        m_server.DataSend(bytes).DataClose().Reply("226 Done");
    }

    // Runs a recursive download of kRoot into the target folder to its end.
    void RunJob() {
        // The port is read after the start, and the script is complete by now, so the engine
        // cannot run ahead of it.
        m_server.Start();
        SiteInfo site = LoopbackSite(m_server.Port(), kUser, kPassword);
        // Must be set because all data connections are scripted with ExpectPasv.
        site.Passive = 1;
        ASSERT_TRUE(m_session.Start(site));
        // The three waits let the logon and its listing use up their part of the script. The job
        // is posted only to an idle session, so its first CWD meets the first folder scripted by
        // the test.
        ASSERT_TRUE(m_session.WaitLineStartingWith(WM_FTP_LOG_STATUS, "Connected: "));
        ASSERT_TRUE(m_window.WaitFor(WM_FTP_LISTING_WINDOW));
        ASSERT_TRUE(m_session.WaitIdle());

        FtpCommand command;
        InitFtpCommand(&command);
        command.Code = kFtpCmdTransfer;
        // The job is one folder entry without any files. NeedsListing and Recursive make the
        // engine find the contents itself, and both the source and the root are kRoot, so depth
        // and ancestors are measured from there.
        auto* folder = new FolderEntry;
        folder->Direction = 1;
        folder->Recursive = folder->NeedsListing = 1;
        folder->SourcePath = folder->RootPath = kRoot;
        folder->TargetPath = folder->LocalPath = m_target;
        command.Folders = folder;
        // The result is kept and asserted only after the list is freed, since a failing
        // ASSERT_TRUE leaves the function at once and would skip the FreeFolderList.
        const bool posted = m_session.Post(command);
        FreeFolderList(command.Folders);
        ASSERT_TRUE(posted);
        // Kept in a variable instead of being asserted here, so that after a timeout the server's
        // failures and the logs are still printed before the test ends.
        const bool done = m_session.WaitLine(WM_FTP_LOG_STATUS, "File transfer is done.", 60000);
        // The status line comes from the engine, while the server runs its script on its own side.
        // Waiting for the server as well shows that no scripted exchange was left over.
        EXPECT_TRUE(m_window.WaitUntil([&] { return m_server.Finished(); }, 30000));
        for (const std::string& failure : m_server.Failures())
            ADD_FAILURE() << failure;
        if (!done || !m_server.Failures().empty())
            DumpLog();
        ASSERT_TRUE(done);
    }

    void DumpLog() {
        for (const std::string& line : m_server.Commands())
            std::cerr << "  server: " << line << "\n";
        for (const std::string& line : m_session.Lines(WM_FTP_LOG_STATUS))
            std::cerr << "  status: " << line << "\n";
        for (const std::string& line : m_session.Lines(WM_FTP_LOG_ERROR))
            std::cerr << "  error: " << line << "\n";
    }

    // Counts the commands that begin with verb, since rfind with position 0 matches only at the
    // start of the line. "CWD " with its space therefore counts "CWD /home/loop/" but not a line
    // that has the word further on.
    std::size_t CountCommands(const std::string& verb) {
        std::size_t count = 0;
        for (const std::string& line : m_server.Commands())
            count += line.rfind(verb, 0) == 0 ? 1 : 0;
        return count;
    }

    std::string m_target;
    MainWindowStandIn m_window;
    ScriptedFtpServer m_server;
    // Built from m_window, so it has to be declared after it. Members are destroyed in reverse
    // order, which ends the session before the server and the window go.
    EngineSession m_session{m_window};
};

TEST_F(Recursion, AFolderInEveryFolderEndsAtTheDepthBound) {
    // The server names every folder as asked: only the depth ends the walk.
    std::string folder = kRoot;
    std::string local = m_target;
    // The bound is inclusive. With 64 levels this scripts 65 folders, from the root at depth 0 to
    // the one at depth 64, and each of them lists another "s".
    for (int depth = 0; depth <= kMaxWalkDepth; ++depth) {
        ScriptFolder(folder, Dir("s"));
        // After the last pass both paths name the folder one level beyond the bound. It is listed
        // by its parent but has no CWD in the script, so a walk that entered it would not match
        // the script.
        folder += "/s";
        local += "/s";
    }
    ASSERT_NO_FATAL_FAILURE(RunJob());
    // One CWD for each scripted folder, 65 with a bound of 64. The LIST count is one higher
    // because the logon lists a folder without a CWD.
    EXPECT_EQ(CountCommands("CWD "), static_cast<std::size_t>(kMaxWalkDepth + 1));
    EXPECT_EQ(CountCommands("LIST"), static_cast<std::size_t>(kMaxWalkDepth + 2)); // with the logon's
    const std::vector<std::string> errors = m_session.Lines(WM_FTP_LOG_ERROR);
    // The message is compared in full, with the 64 written out, so a change of the bound or of the
    // wording has to be made here too.
    const std::string skipped = "Skipped folder " + folder + ": more than 64 levels below " + kRoot;
    EXPECT_NE(std::find(errors.begin(), errors.end(), skipped), errors.end()) << skipped;
    // The folders walked are made, empty as they are; the one beyond is not.
    EXPECT_TRUE(IsFolder(local.substr(0, local.size() - 2)));
    // The folder tested before this one is the same path without its last two characters, "/s",
    // which is the deepest folder the walk entered.
    EXPECT_FALSE(IsFolder(local));
}

struct RevisitCase {
    const char* name;
    const char* pwd; // what the server calls the folder "s" of the root
};

void PrintTo(const RevisitCase& c, std::ostream* os) {
    *os << c.name;
}

// Joins the fixture's server and session with a parameter, so each way of naming the folder runs
// as a test of its own with a fresh script.
class Revisit : public Recursion, public ::testing::WithParamInterface<RevisitCase> {};

TEST_P(Revisit, AFolderTheWalkCameThroughIsSkippedAndTheRestGoesOn) {
    const RevisitCase& c = GetParam();
    const std::string root = kRoot;
    ScriptFolder(root, Dir("s") + Dir("t"));
    // Written out instead of using ScriptFolder because no TYPE and no LIST may follow. The CWD
    // succeeds, and only the reply to PWD shows where the server went, so the walk has to turn
    // back before it lists.
    m_server.Expect("CWD " + root + "/s/").Reply("250 ok");
    m_server.Expect("PWD").Reply(std::string("257 \"") + c.pwd + "\" is the current directory");
    // The folder "t" stands after "s" in the root's listing, so fetching its file shows that the
    // skip ended one branch and not the job.
    ScriptFolder(root + "/t", File("f.txt", 5));
    ScriptDownload("f.txt", "fifth");
    ASSERT_NO_FATAL_FAILURE(RunJob());
    const std::vector<std::string> status = m_session.Lines(WM_FTP_LOG_STATUS);
    // The message gives the server's name for the folder as it was sent, so the case with a slash
    // at the end expects that slash here as well.
    const std::string skipped =
        "Skipped folder " + root + "/s: the server calls it " + c.pwd + ", a folder this walk came through";
    EXPECT_NE(std::find(status.begin(), status.end(), skipped), status.end()) << skipped;
    EXPECT_EQ(ReadFile(m_target + "/t/f.txt"), "fifth");
    // A folder skipped in this way is reported as status only. The depth bound, in contrast, is
    // reported in the error log.
    EXPECT_TRUE(m_session.Lines(WM_FTP_LOG_ERROR).empty());
}

// The walk must recognise the root with and without a slash at its end, and also folders above it,
// up to "/". The function at the end supplies the test names, which may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Folders, Revisit,
                         ::testing::Values(RevisitCase{"TheRoot", "/home/loop"},
                                           RevisitCase{"TheRootWithASlash", "/home/loop/"},
                                           RevisitCase{"AboveTheRoot", "/home"}, RevisitCase{"TheTop", "/"}),
                         [](const ::testing::TestParamInfo<RevisitCase>& info) { return info.param.name; });

TEST_F(Recursion, ALinkThatIsNoFolderIsFetchedAsAFileAndALinkedFolderIsWalked) {
    const std::string root = kRoot;
    ScriptFolder(root, Link("ln", "f.txt") + Link("dl", "sub"));
    // The refused CWD is what shows that the link is no folder. The session stays in the root, so
    // the RETR that follows can use the bare name "ln" with no further CWD.
    m_server.Expect("CWD " + root + "/ln/").Reply("550 Failed to change directory.");
    ScriptDownload("ln", "linked", true);
    // The linked folder is walked under the link's own name. Its target "sub" appears in no
    // command and in no local path.
    ScriptFolder(root + "/dl", File("g.txt", 4));
    ScriptDownload("g.txt", "gggg");
    ASSERT_NO_FATAL_FAILURE(RunJob());
    EXPECT_EQ(ReadFile(m_target + "/ln"), "linked");
    EXPECT_EQ(ReadFile(m_target + "/dl/g.txt"), "gggg");
    const std::vector<std::string> status = m_session.Lines(WM_FTP_LOG_STATUS);
    EXPECT_NE(std::find(status.begin(), status.end(), "Not a folder, fetched as a file: " + root + "/ln"),
              status.end());
    // The 550 is an expected answer while a link is being tried, so it must not show up as an
    // error of the transfer.
    EXPECT_TRUE(m_session.Lines(WM_FTP_LOG_ERROR).empty());
}

TEST(FolderWalk, AncestorsAreTheFoldersAboveAndTheRoot) {
    // Each case asks whether current, the name the server gives, is a folder above asked or is the
    // root. A slash at the end makes no difference, the asked folder itself and a sibling are no
    // ancestors, and an empty name matches nothing. The root counts even when asked does not lie
    // below it, as in "/x/s" with the root "/r". Quoted dataset names have no slashes, and the
    // case that is true has current equal to the root.
    const struct {
        const char* asked;
        const char* root;
        const char* current;
        bool ancestor;
    } cases[] = {
        {"/r/a/s", "/r", "/r/a", true},  {"/r/a/s", "/r", "/r", true},      {"/r/a/s", "/r", "/", true},
        {"/r/a/s", "/r", "/r/a/", true}, {"/r/a/s", "/r", "/r/a/s", false}, {"/r/a/s", "/r", "/r/b", false},
        {"/r/a/s", "/r", "/elsewhere", false}, {"/x/s", "/r", "/r", true},  {"/r/a/s", "/r", "", false},
        {"'USER.DATA'", "'USER.'", "'USER.'", true}, {"'USER.DATA'", "'USER.'", "'USER.X'", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsWalkAncestor(c.asked, c.root, c.current), c.ancestor)
            << c.asked << " " << c.root << " " << c.current;

    // A new entry is at depth 0. SetWalkedSubfolder takes the child, its parent and the listed
    // entry: the depth becomes the parent's plus one, and the link mark comes from the entry
    // alone. So deeper, reached by a plain entry, is at depth 2 and is no walked link although sub
    // is one.
    FolderEntry root, sub, deeper;
    FileEntry link, plain;
    link.IsLink = 1;
    SetWalkedSubfolder(sub, root, link);
    SetWalkedSubfolder(deeper, sub, plain);
    EXPECT_EQ(WalkDepth(root), 0);
    EXPECT_EQ(WalkDepth(sub), 1);
    EXPECT_TRUE(IsWalkedLink(sub));
    EXPECT_EQ(WalkDepth(deeper), 2);
    EXPECT_FALSE(IsWalkedLink(deeper));
    // Clearing the link mark must leave the depth alone, since the bound still has to count this
    // level.
    ClearWalkedLink(sub);
    EXPECT_FALSE(IsWalkedLink(sub));
    EXPECT_EQ(WalkDepth(sub), 1);
    // The queue's copy of a folder keeps its place in the walk.
    FolderEntry* copy = CloneFolderEntry(&deeper);
    // The depth has to survive cloning, or a copied folder would start again at 0 and the bound
    // would come too late.
    EXPECT_EQ(WalkDepth(*copy), 2);
    FreeFolderList(copy);

    // A link on the target side marks its folder and everything below it.
    EXPECT_FALSE(IsBelowTargetLink(sub));
    // This entry is not a link in the remote listing. Only the mark for the local side is set, and
    // the checks below show that the two marks are separate and that only this one passes on to
    // subfolders.
    FileEntry namesake;
    MarkTargetLink(namesake);
    FolderEntry linked, below;
    SetWalkedSubfolder(linked, root, namesake);
    SetWalkedSubfolder(below, linked, plain);
    EXPECT_TRUE(IsBelowTargetLink(linked));
    EXPECT_TRUE(IsBelowTargetLink(below));
    EXPECT_FALSE(IsWalkedLink(linked));
    EXPECT_EQ(WalkDepth(below), 2);
}

TEST(FolderWalk, ALocalFolderIsOnTheWalkByDeviceAndInodeNotByName) {
    const std::string root = hrbl::testing::TestPath("walk", true);
    ASSERT_EQ(::mkdir((root + "/a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/a/b").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir((root + "/other").c_str(), 0755), 0);
    // The target of a relative link is resolved from the folder that holds the link. Seen from
    // /a/b, "up" leads to /a and "aside" to /other, while "top" names the root by its absolute
    // path.
    ASSERT_EQ(::symlink("..", (root + "/a/b/up").c_str()), 0);
    ASSERT_EQ(::symlink(root.c_str(), (root + "/a/b/top").c_str()), 0);
    ASSERT_EQ(::symlink("../../other", (root + "/a/b/aside").c_str()), 0);
    // The ancestor is expected under its plain path below root, not under the link's name. The
    // empty string stands for the root itself, so "no ancestor" needs a mark of its own. A folder
    // below the current one, a link to a folder off the walk and a missing path all give none.
    const struct {
        const char* folder;
        const char* candidate;
        std::string ancestor; // below root; "-" for none
    } cases[] = {
        {"/a/b", "/a/b/up", "/a"},      {"/a/b", "/a/b/top", ""},     {"/a/b", "/a/b/aside", "-"},
        {"/a/b", "/a/b/missing", "-"}, {"/a", "/a/b", "-"},            {"", "/a/b/top", ""},
    };
    for (const auto& c : cases) {
        const std::string found = LocalWalkAncestor(root, root + c.folder, root + c.candidate);
        // Turns the table's mark into what the function returns: "-" becomes the empty string,
        // "/a" becomes root + "/a", and "" becomes root.
        EXPECT_EQ(found, c.ancestor == "-" ? std::string() : root + c.ancestor) << c.folder << " " << c.candidate;
    }
    // A copy of the tree elsewhere is another folder, whatever its name.
    EXPECT_EQ(LocalWalkAncestor(root + "/a", root + "/a/b", root + "/other"), "");
}

} // namespace
