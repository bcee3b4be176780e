// CLog: line format, file life between lines, and whole lines when several
// threads and a second process write the same file.
#include <cstdlib>
#include <ctime>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "core/log.h"
#include "tests/support/testenv.h"

namespace {

std::string ReadFile(const std::string& path) {
    std::string out;
    FILE* file = std::fopen(path.c_str(), "rb");
    // A missing file reads as empty.
    if (!file)
        return out;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.append(buffer, got);
    std::fclose(file);
    return out;
}

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// The file's lines without their "\r\n"; a last piece without one is kept too.
std::vector<std::string> Lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Steps over both bytes of each line end. "a\r\nb" gives "a" and then "b" from the check after
    // the loop, while a lone "\n" stays inside its line.
    for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(content.substr(start, end - start));
    if (start < content.size())
        lines.push_back(content.substr(start));
    return lines;
}

// Group 7 is the text behind the two blanks. The dot does not match a line break, so a text with a
// bare "\n" in it would come out as "<bad>".
const std::regex kStamped(R"((\d\d)/(\d\d)/(\d\d) (\d\d):(\d\d):(\d\d)  (.*))");

// The text behind a well-formed stamp, or "<bad>".
std::string TextOf(const std::string& line) {
    std::smatch match;
    return std::regex_match(line, match, kStamped) ? match[7].str() : std::string("<bad>");
}

using hrbl::testing::ScopedZone;

} // namespace

TEST(Log, StampIsLocalTimeTwoDigitFields) {
    ScopedZone zone("UTC");
    // The day 15 cannot be a month, which fixes the order as month, day, year; the second value
    // checks the leading zeros.
    EXPECT_EQ(CLog::TimeStamp(1797300638), "12/15/26 02:10:38  ");
    EXPECT_EQ(CLog::TimeStamp(979081507), "01/09/01 23:05:07  ");
    // The same instant must now read one hour later, so the zone is looked up at the call and not
    // kept from the first use.
    ScopedZone berlin("Europe/Berlin"); // UTC+1 in winter
    EXPECT_EQ(CLog::TimeStamp(1797300638), "12/15/26 03:10:38  ");
}

TEST(Log, KeepsItsSettings) {
    CLog log(hrbl::testing::TestPath("a.log"), 1000, 1);
    // The limit is given in units of 1024 bytes and kept in bytes: 1000 becomes 1,024,000.
    EXPECT_EQ(log.GetSizeLimit(), 1000 * 1024);
    EXPECT_EQ(log.GetFlag(), 1);
    // A limit of 0 does not mean zero bytes; it is replaced by 100000 units, or 102,400,000 bytes.
    CLog unlimited(hrbl::testing::TestPath("b.log"), 0, 7);
    EXPECT_EQ(unlimited.GetSizeLimit(), 100000 * 1024);
    EXPECT_EQ(unlimited.GetFlag(), 7);
}

TEST(Log, LinesAppendInOrderAndFileComesBack) {
    std::string path = hrbl::testing::TestPath("ftp.log");
    CLog log(path, 1000, 1);
    log.Write("");
    EXPECT_FALSE(Exists(path)) << "an empty text creates nothing";

    // The clock may move to the next second during the write, so the times on both sides are taken
    // and either stamp is accepted.
    std::time_t before = std::time(nullptr);
    log.Write("a");
    std::time_t after = std::time(nullptr);
    log.Write("b");
    std::string content = ReadFile(path);
    ASSERT_EQ(content.substr(content.size() - 2), "\r\n");
    std::vector<std::string> lines = Lines(content);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(TextOf(lines[0]), "a");
    EXPECT_EQ(TextOf(lines[1]), "b");
    // The stamp is 19 characters long: 8 for the date, a blank, 8 for the time and the two blanks
    // that TimeStamp includes.
    std::string stamp = lines[0].substr(0, 19);
    EXPECT_TRUE(stamp == CLog::TimeStamp(before) || stamp == CLog::TimeStamp(after)) << stamp;

    log.Write("");
    EXPECT_EQ(ReadFile(path), content) << "an empty text leaves the file untouched";

    // Another program deletes the file between two lines.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    // One call, yet Lines finds two pieces, because the text has a "\r\n" of its own. Only the
    // first piece carries a stamp, so the second is compared directly and not through TextOf.
    log.Write("line one\r\nline two\nend");
    lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(TextOf(lines[0]), "line one");
    EXPECT_EQ(lines[1], "line two\nend") << "inner line breaks are written unchanged, one stamp only";
}

TEST(Log, RenamedFileKeepsItsLinesAndThePathGetsTheNext) {
    // The log maintenance renames the file while the writer holds it open.
    std::string path = hrbl::testing::TestPath("ftp.log");
    std::string old = hrbl::testing::TestPath("ftp.log.1");
    CLog log(path, 1000, 1);
    log.Write("first");
    ASSERT_EQ(::rename(path.c_str(), old.c_str()), 0);
    // An open file follows its rename, so a writer that simply kept its handle would add this line
    // to "ftp.log.1". It has to notice that the path no longer leads to its file and create a new
    // one.
    log.Write("second");
    log.Write("third");
    std::vector<std::string> before = Lines(ReadFile(old));
    ASSERT_EQ(before.size(), 1u);
    EXPECT_EQ(TextOf(before[0]), "first");
    std::vector<std::string> after = Lines(ReadFile(path));
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(TextOf(after[0]), "second");
    EXPECT_EQ(TextOf(after[1]), "third");
}

// The log holds host and user names: only its owner may read it, whatever
// the process's umask lets through.
TEST(Log, FilesAreMadeForTheOwnerOnly) {
    // This umask alone would let group and others read a new file, so 0600 can only come from the
    // log itself. The mask is process-wide and is restored before the first assertion, which could
    // leave the test early.
    const mode_t old = ::umask(022);
    std::string path = hrbl::testing::TestPath("private.log");
    CLog log(path, 1000, 1);
    log.Write("line");
    ::umask(old);
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(Log, UnopenableFileDropsTheLine) {
    // Only the path is made up here; the folder does not exist yet, so the first write cannot open
    // its file and must not create the folder either.
    std::string folder = hrbl::testing::TestPath("later");
    CLog log(folder + "/ftp.log", 1000, 1);
    log.Write("lost");
    EXPECT_FALSE(Exists(folder));
    hrbl::testing::TestPath("later", true);
    // The same object tries to open the file again on the next write. The earlier line was not
    // held back for later, so the file has just this one.
    log.Write("kept");
    std::vector<std::string> lines = Lines(ReadFile(folder + "/ftp.log"));
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(TextOf(lines[0]), "kept");
}

// Threads of this process and a second process append to one file at once;
// every line arrives whole and none is lost.
TEST(Log, ConcurrentWritersKeepLinesWhole) {
    std::string path = hrbl::testing::TestPath("ftp.log");
    constexpr int kThreads = 6;
    constexpr int kLines = 150;
    // Long lines, so that a torn write would show.
    auto text = [](const std::string& who, int n) {
        // The filler letter changes with the number, 'a' for 0 and 'b' for 1 or 27, so pieces of
        // two neighbouring lines cannot pass for one.
        return who + " " + std::to_string(n) + " " + std::string(300, static_cast<char>('a' + n % 26));
    };

    // The pipe is a starting gate. No byte is ever sent: the child's read returns 0 once every
    // write end is closed, which happens when the parent closes its own after starting the
    // threads.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // The fork comes before the threads and before the parent's log object, so the child starts
    // with neither and opens the file by itself.
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(go[1]);
        char byte;
        // The child had to close its own copy of the write end first, or this read would wait
        // forever.
        while (::read(go[0], &byte, 1) > 0) {
        }
        CLog other(path, 1000, 1);
        // After its lines the child leaves through _exit, so it neither returns into the test
        // program nor flushes output buffers copied from the parent.
        for (int n = 0; n < kLines; ++n)
            other.Write(text("process", n));
        ::_exit(0);
    }
    ::close(go[0]);

    CLog log(path, 1000, 1);
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop changes it while the threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int n = 0; n < kLines; ++n)
                log.Write(text("thread" + std::to_string(t), n));
        });
    ::close(go[1]);
    // All writers must have ended before the file is read: first the threads, then the child,
    // whose exit status also shows that it did not crash.
    for (std::thread& thread : threads)
        thread.join();
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    std::vector<std::string> lines = Lines(ReadFile(path));
    // Six threads and one process with 150 lines each make 1050.
    ASSERT_EQ(lines.size(), static_cast<std::size_t>((kThreads + 1) * kLines));
    // Holds the next number due from each writer; slots 0 to 5 are the threads, slot 6 the
    // process.
    std::vector<int> expected(kThreads + 1, 0);
    for (const std::string& line : lines) {
        std::string body = TextOf(line);
        std::size_t blank = body.find(' ');
        // A broken stamp is caught here too, since "<bad>" contains no blank.
        ASSERT_NE(blank, std::string::npos) << line;
        std::string who = body.substr(0, blank);
        // Skips the six letters of "thread", so "thread3" gives 3.
        int index = who == "process" ? kThreads : std::atoi(who.c_str() + 6);
        ASSERT_TRUE(index >= 0 && index <= kThreads) << line;
        // The order between writers is free, but each writer's own numbers must rise by one, so a
        // lost, doubled, mixed or swapped line fails here.
        ASSERT_EQ(body, text(who, expected[index])) << "torn or out of order";
        ++expected[index];
    }
}
