// The program log: line prefixes, file choice and the "Log Clear" modes
// driven through the start time, the service mode's machine key, and
// engine threads logging while the writer is replaced.
#include <atomic>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/log.h"
#include "core/options.h"
#include "core/programlog.h"
#include "tests/support/testenv.h"

namespace {

// A file that can't be opened reads as an empty string, so a test that cares about the difference
// has to ask Exists as well. Binary mode keeps the "\r\n" pairs as they are on disk, which Lines
// depends on.
std::string ReadFile(const std::string& path) {
    std::string out;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return out;
    char buffer[4096];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        out.append(buffer, got);
    std::fclose(file);
    return out;
}

// ASSERT_NE leaves just this helper when the file can't be opened; the calling test is marked as
// failed but runs on. Existing content is replaced, not appended to.
void WriteFile(const std::string& path, const std::string& content) {
    FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(content.data(), 1, content.size(), file);
    std::fclose(file);
}

bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Splits at "\r\n" and nowhere else, so a lone "\n" stays inside its line. "a\r\n\r\nb" gives "a",
// "" and "b", while "a\r\n" gives one line: an end mark at the very end adds no empty entry. A
// last piece without an end mark is kept too.
std::vector<std::string> Lines(const std::string& content) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = content.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(content.substr(start, end - start));
    if (start < content.size())
        lines.push_back(content.substr(start));
    return lines;
}

// The texts of a program log, stamps checked and removed; empty lines kept.
std::vector<std::string> Texts(const std::string& path) {
    // regex_match has to cover the whole line, and the two spaces after the time are part of the
    // stamp. A line with a damaged stamp comes back with "<bad> " in front, so comparing it with
    // the expected text fails and shows the line.
    static const std::regex stamped(R"(\d\d/\d\d/\d\d \d\d:\d\d:\d\d  (.*))");
    std::vector<std::string> texts;
    for (const std::string& line : Lines(ReadFile(path))) {
        std::smatch match;
        if (line.empty())
            texts.push_back("");
        else if (std::regex_match(line, match, stamped))
            texts.push_back(match[1].str());
        else
            texts.push_back("<bad> " + line);
    }
    return texts;
}

// Noon local time of a calendar day (noon keeps daylight changes away).
std::time_t LocalNoon(int year, int month, int day) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = 12;
    // A negative value makes mktime work out for itself whether daylight time applies on that day;
    // a fixed 0 could shift the result by an hour.
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

// A fixed 24 hours, not a calendar day. Added to a noon time, a clock change moves the result to
// 11 or 13 o'clock, which is still the intended date.
constexpr std::time_t kDay = 24 * 3600;
// What one InitLogFile call adds to the program log: a stamped header and an empty line. The tests
// count on these two lines per start when they check sizes.
const std::vector<std::string> kStartLines = {"Harborline FTP Log Started", ""};

using hrbl::testing::ScopedZone;

// Puts the log options, mode flags and job name into a known state around each test, because they
// are globals that all tests in the process share. Tests change the options first and then call
// InitLogFile, which acts on them.
class ProgramLog : public ::testing::Test {
protected:
    void SetUp() override {
        m_app.SetRegistryKey("Orvane");
        m_app.m_pszProfileName = "Harborline";
        g_optFtpLog = 1;
        g_optFtpBrowseLog = 0;
        g_optFtpTransferLog = 0;
        g_optFtpLogClear = 0;
        // Both periods are three days. The tests below expect day 3 to belong to the old period
        // still and a later day to end it.
        g_optFtpDayClear = 3;
        g_optFtpDayChange = 3;
        g_bQuietMode = 0;
        g_bServiceMode = 0;
        g_bMachineKeyWritable = 1;
        g_strJobName.clear();
        m_folder = hrbl::testing::TestPath("logs", true);
        m_base = m_folder + "/ftp.log";
        // InitLogFile takes the base name from this profile value outside service mode, so every
        // test that starts the log writes inside its own folder.
        m_app.WriteProfileString("Log", "Name", m_base.c_str());
    }
    void TearDown() override {
        {
            // The application object outlives the test, so its writer has to be dropped here, or
            // NoWriterWritesNothing could find one left over. The reset happens under the same
            // process-wide lock the log offers, and the inner block releases it before the options
            // are put back.
            std::lock_guard<std::recursive_mutex> guard(CLog::ProcessLock());
            m_app.m_pLog.reset();
        }
        g_optFtpLog = 0;
        g_optFtpBrowseLog = 0;
        g_optFtpTransferLog = 0;
        g_optFtpLogClear = 0;
        g_bQuietMode = 0;
        g_bServiceMode = 0;
        g_bMachineKeyWritable = 1;
        g_strJobName.clear();
    }
    // Builds the expected name with the program's own function. That is no circle, as
    // SessionLogsAndDatedNames checks the format against literal names.
    std::string Dated(std::time_t when) {
        std::string name = m_base;
        AppendDateToName(name, when);
        return name;
    }
    // A value that was never written reads as 0, which no valid year, month or day can be.
    int Profile(const char* name) { return static_cast<int>(m_app.GetProfileInt("Log", name, 0)); }

    // The process's one application object: a second one would take over
    // TheApp() from it.
    CBriskBApp& m_app = TheApp();
    std::string m_folder;
    std::string m_base;
};

} // namespace

TEST(ProgramLogNames, SessionLogsAndDatedNames) {
    // The last extension is replaced and no more: "/a/x.y.log" keeps ".y" and becomes
    // "/a/x.y.bog". A name without an extension just gets the new one added.
    const std::pair<const char*, const char*> sessions[] = {
        {"/a/ftp.log", "/a/ftp"},
        {"/a/ftp", "/a/ftp"},
        {"/a/x.y.log", "/a/x.y"},
        {"/home/u/.local/logs/ftp", "/home/u/.local/logs/ftp"}, // a dot folder is no extension
    };
    for (auto [log, stem] : sessions) {
        EXPECT_EQ(SessionLogPath(log, ".bog"), std::string(stem) + ".bog");
        EXPECT_EQ(SessionLogPath(log, ".tog"), std::string(stem) + ".tog");
    }

    const std::time_t march5 = LocalNoon(2026, 3, 5);
    // The date goes before the extension, with a space in front of it. The space is left out when
    // there is no file name to separate, as for "/Log/" and the empty path. The dot in "/a.b/ftp"
    // belongs to the folder and must not be taken for an extension.
    const std::pair<const char*, const char*> dated[] = {
        {"/Log/ftp.log", "/Log/ftp (2026-03-05).log"},
        {"/Log/ftp", "/Log/ftp (2026-03-05)"},
        {"/Log/", "/Log/(2026-03-05)"},
        {"", "(2026-03-05)"},
        {"/a.b/ftp", "/a.b/ftp (2026-03-05)"},
        {"/Log/x.y.log", "/Log/x.y (2026-03-05).log"},
    };
    for (auto [path, expected] : dated) {
        std::string name = path;
        AppendDateToName(name, march5);
        EXPECT_EQ(name, expected);
    }
}

TEST_F(ProgramLog, LinesCarryJobOrSource) {
    m_app.InitLogFile("");
    ASSERT_EQ(g_strLogPath, m_base);
    struct Case {
        int quiet;
        const char* job;
        const char* source;
        const char* text;
        const char* line; // nullptr: nothing written
    };
    // The prefix is the job name in quiet mode if there is one, otherwise the source, otherwise
    // nothing. The last case has an empty text: it must leave no line at all, not even a bare
    // stamp.
    const Case cases[] = {
        {0, "", "", "plain", "plain"},
        {0, "", "Site", "sourced", "Site - sourced"},
        {0, "Nightly", "Site", "interactive ignores the job", "Site - interactive ignores the job"},
        {1, "Nightly", "Site", "job wins", "Nightly - job wins"},
        {1, "Nightly", "", "job only", "Nightly - job only"},
        {1, "", "Site", "quiet without job", "Site - quiet without job"},
        {0, "", "", "", nullptr},
    };
    std::vector<std::string> expected = kStartLines;
    for (const Case& c : cases) {
        g_bQuietMode = c.quiet;
        g_strJobName = c.job;
        m_app.WriteLog(c.text, c.source);
        if (c.line)
            expected.push_back(c.line);
    }
    // The writer still exists here, so this shows that WriteLog looks at the option at the time of
    // the call and not just when the log is started.
    g_optFtpLog = 0;
    m_app.WriteLog("log off", "");
    EXPECT_EQ(Texts(m_base), expected);
}

TEST_F(ProgramLog, NoWriterWritesNothing) {
    // SetUp has switched logging on, so the missing writer is the one thing that keeps this line
    // out. The call must not create the file either.
    m_app.WriteLog("before any init", "");
    EXPECT_FALSE(Exists(m_base));
}

TEST_F(ProgramLog, ModeZeroKeepsAndModeOneClearsEveryStart) {
    g_optFtpBrowseLog = 1;
    g_optFtpTransferLog = 1;
    WriteFile(m_base, "old main\r\n");
    m_app.InitLogFile("");
    // The old line still comes first, so mode 0 opened the file for appending.
    EXPECT_EQ(Lines(ReadFile(m_base)).front(), "old main");
    EXPECT_EQ(g_strBrowseLogPath, m_folder + "/ftp.bog");
    EXPECT_EQ(g_strTransferLogPath, m_folder + "/ftp.tog");
    // A session log gets one header line per start, without the empty line that follows the header
    // in the program log.
    EXPECT_EQ(Lines(ReadFile(g_strBrowseLogPath)).size(), 1u);

    g_optFtpLogClear = 1;
    m_app.InitLogFile("");
    EXPECT_EQ(Texts(m_base), kStartLines);
    std::vector<std::string> browse = Lines(ReadFile(g_strBrowseLogPath));
    std::vector<std::string> transfer = Lines(ReadFile(g_strTransferLogPath));
    // The first start already wrote a header, so a file that was merely appended to would now hold
    // two lines.
    ASSERT_EQ(browse.size(), 1u) << "cleared, then its header again";
    ASSERT_EQ(transfer.size(), 1u);
    EXPECT_NE(browse[0].find(" Harborline Browse Session Log"), std::string::npos) << browse[0];
    EXPECT_NE(transfer[0].find(" Harborline Transfer Session Log"), std::string::npos) << transfer[0];

    // Quiet starts use the scheduled-transfer headers; session logs that are
    // off are neither cleared nor named.
    g_bQuietMode = 1;
    g_optFtpTransferLog = 0;
    // Copied because the next InitLogFile empties the global for a session log that is off, and
    // the old file still has to be found afterwards.
    std::string transferPath = g_strTransferLogPath;
    m_app.InitLogFile("");
    EXPECT_EQ(g_strTransferLogPath, "");
    EXPECT_TRUE(Exists(transferPath));
    browse = Lines(ReadFile(g_strBrowseLogPath));
    ASSERT_EQ(browse.size(), 1u);
    // The interactive header is a prefix of this one, so the search has to include the "Scheduled
    // Transfer" part to tell them apart.
    EXPECT_NE(browse[0].find(" Harborline Browse Session Log - Scheduled Transfer"), std::string::npos);
}

TEST_F(ProgramLog, ModeTwoClearsWhenThePeriodHasPassed) {
    g_optFtpLogClear = 2;
    const std::time_t start = LocalNoon(2026, 6, 10);
    WriteFile(m_base, "kept\r\n");

    // No clear date yet: today becomes the starting day, nothing is lost.
    m_app.InitLogFile("", start);
    EXPECT_EQ(Lines(ReadFile(m_base)).front(), "kept");
    EXPECT_EQ(Profile("Clear Year"), 2026);
    EXPECT_EQ(Profile("Clear Month"), 6);
    EXPECT_EQ(Profile("Clear Day"), 10);

    m_app.InitLogFile("", start + 3 * kDay); // three days: not more than "Day Clear"
    EXPECT_EQ(Lines(ReadFile(m_base)).front(), "kept");

    // Five days is more than three, so the file is cleared and the stored date moves from 10 to 15
    // June. The next period counts from there.
    m_app.InitLogFile("", start + 5 * kDay);
    EXPECT_EQ(Texts(m_base), kStartLines);
    EXPECT_EQ(Profile("Clear Day"), 15);

    m_app.InitLogFile("", start + 6 * kDay);
    // Two lines from the start on day 5 and two from day 6. A clearing would have left two.
    EXPECT_EQ(Texts(m_base).size(), 4u) << "a day later nothing is cleared";

    // "Day Clear" 0 never clears.
    g_optFtpDayClear = 0;
    m_app.InitLogFile("", start + 60 * kDay);
    // The four lines from before plus two for this start, although 60 days have gone by.
    EXPECT_EQ(Texts(m_base).size(), 6u);
}

TEST_F(ProgramLog, ModeThreeStartsDatedFiles) {
    g_optFtpLogClear = 3;
    g_optFtpBrowseLog = 1;
    const std::time_t first = LocalNoon(2026, 3, 5);
    // No change date is stored yet. Unlike mode 2, which then keeps its file, this mode starts a
    // new dated file at once and stores the day.
    m_app.InitLogFile("", first);
    const std::string dated = m_folder + "/ftp (2026-03-05).log";
    EXPECT_EQ(g_strLogPath, dated);
    EXPECT_EQ(g_strBrowseLogPath, m_folder + "/ftp (2026-03-05).bog");
    EXPECT_EQ(m_app.GetProfileString("Log", "Current Name", ""), dated);
    EXPECT_EQ(Profile("Change Year"), 2026);
    EXPECT_EQ(Profile("Change Month"), 3);
    EXPECT_EQ(Profile("Change Day"), 5);
    EXPECT_EQ(Texts(dated), kStartLines);

    for (int day = 1; day <= 3; ++day) {
        m_app.InitLogFile("", first + day * kDay);
        EXPECT_EQ(g_strLogPath, dated) << "day " << day;
    }
    // Two lines from the first start and two from each of the three following days: 2 + 3 * 2 = 8.
    EXPECT_EQ(Texts(dated).size(), 8u) << "the dated file is never cleared";

    // Day 4 is the first beyond the period of three: 5 March plus 4 gives 9 March, which becomes
    // both the file date and the stored day.
    m_app.InitLogFile("", first + 4 * kDay);
    EXPECT_EQ(g_strLogPath, Dated(first + 4 * kDay));
    EXPECT_EQ(m_app.GetProfileString("Log", "Current Name", ""), Dated(first + 4 * kDay));
    EXPECT_EQ(Profile("Change Day"), 9);

    // Without "Day Clear" the mode falls back to the base name.
    g_optFtpDayClear = 0;
    WriteFile(m_base, "base\r\n");
    m_app.InitLogFile("", first + 30 * kDay);
    EXPECT_EQ(g_strLogPath, m_base);
    // The fallback also leaves the base file's content alone; the old line is still first.
    EXPECT_EQ(Lines(ReadFile(m_base)).front(), "base");
}

TEST_F(ProgramLog, PeriodCountsCalendarDaysAndRejectsBadDates) {
    g_optFtpDayChange = 3;
    {
        // Daylight time ends in the night to 25 October 2026: midnight of the
        // 23rd to midnight of the 26th is 73 hours, yet only three days.
        ScopedZone zone("Europe/Berlin");
        // The second argument picks the stored date: 1 stands for the "Change" values and 0 for
        // the "Clear" values, as the loop at the end shows. The scope limits the time zone to
        // these checks.
        m_app.StampLogPeriod(LocalNoon(2026, 10, 23), 1, "");
        // Dividing hours would go wrong here: 73 hours is more than 3 * 24 = 72, so the period
        // would seem to be over a day early.
        EXPECT_FALSE(m_app.LogPeriodElapsed(LocalNoon(2026, 10, 26), 1, ""));
        EXPECT_TRUE(m_app.LogPeriodElapsed(LocalNoon(2026, 10, 27), 1, ""));
    }
    // Day 31 of a short month runs on: 31 April is 1 May.
    m_app.WriteProfileInt("Log", "Change Year", 2026);
    m_app.WriteProfileInt("Log", "Change Month", 4);
    m_app.WriteProfileInt("Log", "Change Day", 31);
    // Counted from 1 May, the 4th is three days on and still inside the period; the 5th is the
    // fourth day and ends it.
    EXPECT_FALSE(m_app.LogPeriodElapsed(LocalNoon(2026, 5, 4), 1, ""));
    EXPECT_TRUE(m_app.LogPeriodElapsed(LocalNoon(2026, 5, 5), 1, ""));

    // Dates outside the calendar count as none: a new dated file, no clearing.
    const int bad[][3] = {{2026, 13, 1}, {2026, 0, 1}, {2026, 5, 0}, {2026, 5, 32}, {1899, 5, 1}, {0, 0, 0}};
    for (const auto& date : bad) {
        for (int change : {1, 0}) {
            const char* year = change ? "Change Year" : "Clear Year";
            const char* month = change ? "Change Month" : "Clear Month";
            const char* day = change ? "Change Day" : "Clear Day";
            m_app.WriteProfileInt("Log", year, date[0]);
            m_app.WriteProfileInt("Log", month, date[1]);
            m_app.WriteProfileInt("Log", day, date[2]);
            EXPECT_EQ(m_app.LogPeriodElapsed(LocalNoon(2026, 6, 1), change, ""), change ? 1 : 0)
                << date[0] << "-" << date[1] << "-" << date[2] << " change " << change;
        }
    }
}

TEST_F(ProgramLog, ServiceModeUsesTheMachineKey) {
    const std::string key = std::string(kMachineKeyBase) + "\\tester";
    // A different base name from the one in the profile, so the path seen later tells which of the
    // two places InitLogFile read.
    const std::string serviceBase = m_folder + "/service.log";
    ASSERT_TRUE(WriteMachineString(key, "Log Name", serviceBase));
    g_bServiceMode = 1;
    g_optFtpLogClear = 3;
    const std::time_t first = LocalNoon(2026, 3, 5);

    m_app.InitLogFile(key, first);
    const std::string dated = m_folder + "/service (2026-03-05).log";
    EXPECT_EQ(g_strLogPath, dated);
    EXPECT_EQ(ReadMachineString(key, "Current Log Name", ""), dated);
    EXPECT_EQ(ReadMachineDword(key, "Change Year", 0), 2026u);
    EXPECT_EQ(ReadMachineDword(key, "Change Month", 0), 3u);
    EXPECT_EQ(ReadMachineDword(key, "Change Day", 0), 5u);
    EXPECT_EQ(m_app.GetProfileString("Log", "Current Name", ""), dated) << "the profile copy is kept too";

    // The period is read from the machine key, not from the profile.
    m_app.WriteProfileInt("Log", "Change Day", 1);
    m_app.InitLogFile(key, first + 2 * kDay);
    EXPECT_EQ(g_strLogPath, dated);

    // A machine key that could not be written is never written.
    g_bMachineKeyWritable = 0;
    m_app.InitLogFile(key, first + 10 * kDay);
    // The period has run out, so a new file starts even though the key can't be updated. The
    // machine copies keep the old name and day, while the profile takes the new day, 15.
    EXPECT_EQ(g_strLogPath, m_folder + "/service (2026-03-15).log");
    EXPECT_EQ(ReadMachineString(key, "Current Log Name", ""), dated);
    EXPECT_EQ(ReadMachineDword(key, "Change Day", 0), 5u);
    EXPECT_EQ(Profile("Change Day"), 15);
}

TEST_F(ProgramLog, InteractiveStartWritesNoMachineCopies) {
    g_optFtpLogClear = 3;
    m_app.InitLogFile("", LocalNoon(2026, 3, 5));
    EXPECT_EQ(Profile("Change Day"), 5);
    // Both the empty key and the bare base key are looked at, since a stray copy could land in
    // either. The default "none" tells a missing value from an empty one.
    for (const std::string& key : {std::string(), std::string(kMachineKeyBase)}) {
        EXPECT_EQ(ReadMachineString(key, "Current Log Name", "none"), "none");
        EXPECT_EQ(ReadMachineDword(key, "Change Day", 0), 0u);
    }
}

TEST_F(ProgramLog, AppendLogLine) {
    AppendLogLine("", 179); // nothing, and no crash
    const std::string path = m_folder + "/s.bog";
    // This mask would let a plain create end up as 0644, so the 0600 expected below has to come
    // from the logging code itself.
    const mode_t oldMask = ::umask(022);
    AppendLogLine(path, 65000); // no such string: the file exists, empty
    ::umask(oldMask);
    ASSERT_TRUE(Exists(path));
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u) << "session logs are the owner's only";
    EXPECT_EQ(ReadFile(path), "");
    AppendLogLine(path, 180);
    AppendLogLine(path, 179);
    std::vector<std::string> lines = Lines(ReadFile(path));
    ASSERT_EQ(lines.size(), 2u);
    const std::string suffix = " Harborline Transfer Session Log";
    ASSERT_GT(lines[0].size(), suffix.size());
    // The text before the suffix is the current date, which the test can't know exactly, so the
    // end of the line is compared and its start only checked for not being blank.
    EXPECT_EQ(lines[0].substr(lines[0].size() - suffix.size()), suffix);
    EXPECT_NE(lines[0][0], ' ') << "the line starts with the date";
    // Lines accepts a last line without an end mark, so the closing "\r\n" needs this check of its
    // own.
    EXPECT_EQ(ReadFile(path).substr(ReadFile(path).size() - 2), "\r\n");
}

// Engine threads keep logging while the option page re-inits the log: every
// line arrives whole, none is lost, and no thread uses a deleted writer
// (the sanitizer build would stop at one).
TEST_F(ProgramLog, ReinitWhileThreadsLog) {
    // The first start comes before the threads, because a line logged without a writer would be
    // dropped and the counts at the end would be short.
    m_app.InitLogFile("");
    constexpr int kThreads = 6;
    constexpr int kLines = 200;
    constexpr int kInits = 40;
    auto text = [](int t, int n) { return "thread" + std::to_string(t) + " " + std::to_string(n) + " " +
                                          std::string(200, static_cast<char>('a' + (t + n) % 26)); };
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // The thread number is captured by value because the loop goes on changing it. The rest is
    // captured by reference, which holds because the threads are joined before those locals end.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            for (int n = 0; n < kLines; ++n)
                m_app.WriteLog(text(t, n), "");
        });
    // The threads spin until now, so they begin together and log while the loop below replaces the
    // writer.
    go = true;
    for (int i = 0; i < kInits; ++i)
        m_app.InitLogFile("");
    for (std::thread& thread : threads)
        thread.join();

    // The number expected next from each thread. Threads may interleave freely, but the lines of
    // one thread have to arrive in the order it wrote them.
    std::vector<int> next(kThreads, 0);
    int started = 0;
    for (const std::string& line : Texts(m_base)) {
        if (line.empty())
            continue;
        if (line == kStartLines[0]) {
            ++started;
            continue;
        }
        // Skips the six letters of "thread"; atoi then stops at the blank. A line marked "<bad> "
        // also has six characters in front, so the prefix test below is what rejects it.
        int t = std::atoi(line.c_str() + 6);
        ASSERT_TRUE(line.rfind("thread", 0) == 0 && t >= 0 && t < kThreads) << line.substr(0, 40);
        ASSERT_EQ(line, text(t, next[t])) << "torn or out of order";
        ++next[t];
    }
    // The start before the threads plus the 40 in the loop. Clear mode 0 keeps the file, so all
    // headers are still there.
    EXPECT_EQ(started, kInits + 1);
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(next[t], kLines) << "thread " << t;
}
