// Loading and saving: one table of files that must come back byte for
// byte, the line ends a language forces, the code page of a language, and
// the saves that must leave the target as it was (no write permission on
// the folder or the file, a full file system, a failed rename), a link
// saved through, damaged inputs. python3 makes the large files, cmp
// compares bytes.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <vector>

#include "editors/text/syntaxlanguage.h"
#include "editors/text/textbuffer.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"
#include "tests/support/unreadable.h"

using namespace editors;
using hrbl::testing::ReadFile;
using hrbl::testing::WriteFile;

namespace {

class TextFile : public ::testing::Test {
protected:
    void SetUp() override {
        ResetLanguages();
        char folder[] = "/tmp/hrbl-textfile-XXXXXX";
        ASSERT_NE(::mkdtemp(folder), nullptr);
        m_dir = folder;
    }
    void TearDown() override {
        ResetLanguages();
        Run("chmod -R u+rwx " + Quote(m_dir) + " && rm -rf " + Quote(m_dir));
    }
    static int Run(const std::string& command) { return hrbl::testing::RunCommand(command); }
    static std::string Quote(const std::string& text) { return hrbl::testing::Quote(text); }
    std::string Path(const std::string& name) const { return m_dir + "/" + name; }
    // The names in the folder that a save left behind.
    std::vector<std::string> Temporaries(const std::string& folder) const {
        std::vector<std::string> found;
        if (DIR* dir = ::opendir(folder.c_str())) {
            while (dirent* entry = ::readdir(dir))
                if (std::strncmp(entry->d_name, "CRE", 3) == 0)
                    found.push_back(entry->d_name);
            ::closedir(dir);
        }
        return found;
    }
    std::string m_dir;
};

std::string Lines(const CCrystalTextBuffer& buffer) {
    std::string all;
    for (int i = 0; i < buffer.GetLineCount(); ++i) {
        if (i)
            all += "|";
        all.append(buffer.GetLineText(i), static_cast<std::size_t>(buffer.GetLineLength(i)));
    }
    return all;
}

} // namespace

TEST_F(TextFile, FilesLoadAndSaveBackByteForByte) {
    struct Case {
        const char* name;
        std::string bytes;
        int mode;
        int lines;
    };
    const std::string noEnd = std::string(40000, 'x') + "\ny\rz"; // first line end past 32 KB
    const std::vector<Case> cases = {
        {"lf", "a\nb", 1, 2},
        {"crlf", "a\r\nb\r\n", 0, 3},
        {"cr", "a\rb\r", 2, 3},
        {"none in the probe", noEnd, 0, 1},
        {"cr cr lf inside a line", "x\r\na\r\r\nb", 0, 2},
        {"lone lf in mode 0", "x\r\na\nb\r\nc", 0, 3},
        {"lone cr in mode 0", "x\r\na\rb", 0, 2},
        {"final line end", "a\n", 1, 2},
        {"empty", "", 0, 1},
        {"only a line end", "\r\n", 0, 2},
        {"cr ends the probe", std::string(32767, 'q') + "\r\nz", 2, 2},
        {"nul bytes", std::string("a\0b\nc\0", 6), 1, 2},
        {"invalid utf-8", "\xff\xfe\xc3\n\xe9t\xe9\n\xed\xa0\x80", 1, 3},
    };
    for (const Case& c : cases) {
        const std::string in = Path("in"), out = Path("out");
        WriteFile(in, c.bytes);
        CCrystalTextBuffer buffer;
        ASSERT_TRUE(buffer.LoadFromFile(in.c_str())) << c.name;
        EXPECT_EQ(buffer.GetLineEndMode(), c.mode) << c.name;
        EXPECT_EQ(buffer.GetLineCount(), c.lines) << c.name;
        EXPECT_FALSE(buffer.IsModified());
        ASSERT_TRUE(buffer.SaveToFile(out.c_str())) << c.name;
        EXPECT_EQ(Run("cmp -s " + Quote(in) + " " + Quote(out)), 0) << c.name;
    }
    CCrystalTextBuffer buffer;
    WriteFile(Path("mixed"), "a\r\nb\nc\rd");
    ASSERT_TRUE(buffer.LoadFromFile(Path("mixed").c_str()));
    EXPECT_EQ(Lines(buffer), "a|b\nc\rd");
}

TEST_F(TextFile, LargeFilesFromPython) {
    // Line ends across the reader's 1 MiB blocks, a 1 MB line, every byte value.
    const std::string script =
        "import sys, random\n"
        "r = random.Random(7)\n"
        "b = 1 << 20\n"
        "open(sys.argv[1] + '/straddle', 'wb').write(b'x\\r\\n' + b'a' * (b - 4) + b'\\r\\n' + b'b' * (b - 2) + "
        "b'\\r\\r\\n' + b'c' * (b - 3) + b'\\rd\\r\\n')\n"
        "def line(n): return bytes(r.randrange(256) for _ in range(n)).replace(b'\\n', b'.').replace(b'\\r', b'.')\n"
        "open(sys.argv[1] + '/long', 'wb').write(b'\\n'.join(line(n) for n in (3, 1000000, 0, 70000)))\n"
        "open(sys.argv[1] + '/random', 'wb').write(bytes(r.randrange(256) for _ in range(300000)))\n";
    WriteFile(Path("make.py"), script);
    ASSERT_EQ(Run("python3 " + Quote(Path("make.py")) + " " + Quote(m_dir)), 0);
    struct Case {
        const char* name;
        int lines; // -1: not checked
    };
    for (const Case c : {Case{"straddle", 4}, Case{"long", 4}, Case{"random", -1}}) {
        CCrystalTextBuffer buffer;
        ASSERT_TRUE(buffer.LoadFromFile(Path(c.name).c_str())) << c.name;
        if (c.lines >= 0) {
            EXPECT_EQ(buffer.GetLineCount(), c.lines) << c.name;
        }
        ASSERT_TRUE(buffer.SaveToFile(Path("out").c_str()));
        EXPECT_EQ(Run("cmp -s " + Quote(Path(c.name)) + " " + Quote(Path("out"))), 0) << c.name;
    }
    CCrystalTextBuffer buffer;
    ASSERT_TRUE(buffer.LoadFromFile(Path("straddle").c_str()));
    // A CR LF split by the reader's blocks ends a line; a CR CR LF whose
    // first CR ends a block, and a CR and a letter split so, do not.
    EXPECT_EQ(buffer.GetLineLength(1), (1 << 20) - 4);
    EXPECT_EQ(buffer.GetLineLength(2), 2 << 20);
    EXPECT_EQ(buffer.GetLineLength(3), 0);
    ASSERT_TRUE(buffer.LoadFromFile(Path("long").c_str()));
    EXPECT_EQ(buffer.GetLineLength(1), 1000000);
}

TEST_F(TextFile, LanguageFlagsForceTheSavedLineEnds) {
    struct Case {
        std::string in;
        win::DWORD flags;
        std::string out;
    };
    const Case cases[] = {
        {"a\r\nb\nc", kSaveLf, "a\nb\nc"},
        {"a\r\nb\nc", kSaveCr, "a\rb\nc"},
        {"a\nb\r\n", kSaveCrLf, "a\r\nb\r\r\n"},
        {"a\nb", kSaveCr | kSaveLf, "a\nb"},
        {"a\rb", 0, "a\rb"},
        {"a\r\nb", LanguageByType(11)->flags, "a\nb"}, // Perl, Shell and TCL save with LF
        {"a\r\nb", LanguageByType(4)->flags, "a\r\nb"},
    };
    for (const Case& c : cases) {
        WriteFile(Path("in"), c.in);
        CCrystalTextBuffer buffer;
        ASSERT_TRUE(buffer.LoadFromFile(Path("in").c_str()));
        ASSERT_TRUE(buffer.SaveToFile(Path("out").c_str(), SaveLineEndModeForFlags(c.flags)));
        EXPECT_EQ(ReadFile(Path("out")), c.out) << c.flags;
    }
}

TEST_F(TextFile, ALanguagesCodePageConvertsOnLoadAndBackOnSave) {
    LanguageByType(0)->defaultEncoding = 4; // Plain text in CP852
    const std::string cp852 = "\x9F\x9C\xA7 x \x80";
    WriteFile(Path("czech.txt"), cp852);
    CCrystalTextBuffer buffer;
    ASSERT_TRUE(buffer.LoadFromFile(Path("czech.txt").c_str()));
    EXPECT_EQ(buffer.GetSourceEncoding(), 4);
    EXPECT_EQ(std::string(buffer.GetLineText(0), 7), "\xE8\x9D\x9E x \x80");
    ASSERT_TRUE(buffer.SaveToFile(Path("czech.txt").c_str()));
    EXPECT_EQ(ReadFile(Path("czech.txt")), cp852);
    // An encoding that names no code page converts nothing.
    CCrystalTextBuffer odd;
    odd.SetSourceEncoding(40);
    WriteFile(Path("odd.c"), cp852);
    ASSERT_TRUE(odd.LoadFromFile(Path("odd.c").c_str()));
    ASSERT_TRUE(odd.SaveToFile(Path("odd.c").c_str()));
    EXPECT_EQ(ReadFile(Path("odd.c")), cp852);
}

TEST_F(TextFile, AFailedLoadKeepsTheTextItsFlagAndItsHistory) {
    WriteFile(Path("good.txt"), "old text");
    CCrystalTextBuffer buffer;
    ASSERT_TRUE(buffer.LoadFromFile(Path("good.txt").c_str()));
    int line = 0, pos = 0;
    buffer.InsertText(nullptr, 0, 0, "edited ", line, pos);
    const std::string secret = Path("locked/secret.txt");
    WriteFile(secret, "unreadable");
    struct Case {
        std::string path;
        int error;
    };
    // A FIFO would block the load until some writer came.
    ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
    const Case cases[] = {{Path("missing.txt"), ENOENT}, {m_dir, EISDIR}, {secret, EACCES}, {Path("fifo"), EINVAL}};
    for (const Case& c : cases) {
        hrbl::testing::UnreadableFolder locked(Path("locked"));
        ASSERT_TRUE(locked.Ok());
        EXPECT_FALSE(buffer.LoadFromFile(c.path.c_str())) << c.path;
        EXPECT_EQ(buffer.GetLastFileError(), c.error) << c.path;
        EXPECT_EQ(Lines(buffer), "edited old text");
        EXPECT_TRUE(buffer.IsModified());
        EXPECT_TRUE(buffer.CanUndo());
        EXPECT_TRUE(buffer.IsInitialized());
    }
    win::POINT at{};
    EXPECT_TRUE(buffer.Undo(at));
    EXPECT_EQ(Lines(buffer), "old text");
    EXPECT_FALSE(buffer.IsModified());
    // Even a freed buffer holds a line for the views to index.
    buffer.FreeText();
    EXPECT_EQ(buffer.GetLineCount(), 1);
    EXPECT_NE(buffer.GetLineText(0), nullptr);
    EXPECT_EQ(buffer.GetLineLength(0), 0);
}

TEST_F(TextFile, UndoRestoresLinesHoldingCrBytesExactly) {
    // A line of an LF file may hold a CR byte (or a NUL); undoing a
    // deletion over it must not split or cut it.
    WriteFile(Path("lf.txt"), "a\nb\rc\nd");
    CCrystalTextBuffer buffer;
    ASSERT_TRUE(buffer.LoadFromFile(Path("lf.txt").c_str()));
    ASSERT_EQ(buffer.GetLineCount(), 3);
    ASSERT_TRUE(buffer.DeleteText(nullptr, 0, 0, 1, 2));
    win::POINT at{};
    ASSERT_TRUE(buffer.Undo(at));
    EXPECT_EQ(buffer.GetLineCount(), 3);
    EXPECT_EQ(at.x, 2);
    EXPECT_EQ(at.y, 1);
    ASSERT_TRUE(buffer.SaveToFile(Path("lf.txt").c_str()));
    EXPECT_EQ(ReadFile(Path("lf.txt")), "a\nb\rc\nd");

    const std::string nul("x\0y\nz\0\n", 7);
    WriteFile(Path("nul.txt"), nul);
    ASSERT_TRUE(buffer.LoadFromFile(Path("nul.txt").c_str()));
    ASSERT_TRUE(buffer.DeleteText(nullptr, 0, 0, 1, 2));
    ASSERT_TRUE(buffer.Undo(at));
    ASSERT_TRUE(buffer.Redo(at));
    ASSERT_TRUE(buffer.Undo(at));
    ASSERT_TRUE(buffer.SaveToFile(Path("nul.txt").c_str()));
    EXPECT_EQ(ReadFile(Path("nul.txt")), nul);
}

TEST_F(TextFile, SavesThatCannotCompleteLeaveTheTargetAsItWas) {
    CCrystalTextBuffer buffer;
    buffer.InitEmpty();
    int line = 0, pos = 0;
    buffer.InsertText(nullptr, 0, 0, std::string(1 << 20, 'n').c_str(), line, pos);

    // A folder without write permission.
    const std::string shut = Path("shut/doc.txt");
    WriteFile(shut, "old");
    {
        hrbl::testing::UnreadableFolder readOnly(Path("shut"), 0555);
        WriteFile(Path("shut/probe"), "x");
        if (!ReadFile(Path("shut/probe")).empty())
            GTEST_SKIP() << "the folder stays writable for this user";
        EXPECT_FALSE(buffer.SaveToFile(shut.c_str()));
        EXPECT_EQ(buffer.GetLastFileError(), EACCES);
    }
    EXPECT_EQ(ReadFile(shut), "old");
    EXPECT_TRUE(Temporaries(Path("shut")).empty());

    // A target without write permission, even for a user who may rename over it.
    const std::string locked = Path("locked.txt");
    WriteFile(locked, "old");
    ::chmod(locked.c_str(), 0444);
    EXPECT_FALSE(buffer.SaveToFile(locked.c_str()));
    EXPECT_EQ(buffer.GetLastFileError(), EACCES);
    EXPECT_EQ(ReadFile(locked), "old");

    // A full file system: writes fail past 64 KiB.
    const std::string target = Path("full.txt");
    WriteFile(target, "old");
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const win::BOOL saved_ok = buffer.SaveToFile(target.c_str());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, oldHandler);
    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(buffer.GetLastFileError(), EFBIG);
    EXPECT_EQ(ReadFile(target), "old");
    EXPECT_TRUE(Temporaries(m_dir).empty());
    EXPECT_TRUE(buffer.IsModified());

    // The rename fails (a folder stands at the path): the text stays in the
    // temporary file, whose name the buffer gives.
    const std::string folder = Path("taken");
    WriteFile(folder + "/inside", "x");
    EXPECT_FALSE(buffer.SaveToFile(folder.c_str()));
    const std::string kept = buffer.GetKeptTempFile();
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.substr(0, m_dir.size() + 4), m_dir + "/CRE");
    EXPECT_EQ(ReadFile(kept), std::string(1 << 20, 'n'));
    EXPECT_TRUE(buffer.IsModified());
}

TEST_F(TextFile, ASaveKeepsTheModeAndSavesThroughALink) {
    CCrystalTextBuffer buffer;
    buffer.InitEmpty(CRLF_STYLE_UNIX);
    int line = 0, pos = 0;
    buffer.InsertText(nullptr, 0, 0, "new\rtext", line, pos);

    const std::string real = Path("real.txt");
    WriteFile(real, "old");
    ::chmod(real.c_str(), 0640);
    ASSERT_EQ(::symlink("real.txt", Path("link.txt").c_str()), 0);
    ASSERT_EQ(::symlink(Path("link.txt").c_str(), Path("link2.txt").c_str()), 0);
    ASSERT_TRUE(buffer.SaveToFile(Path("link2.txt").c_str()));
    EXPECT_FALSE(buffer.IsModified());
    struct stat st {};
    ASSERT_EQ(::lstat(Path("link.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::lstat(Path("link2.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(::stat(real.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(ReadFile(real), "new\ntext");
    EXPECT_TRUE(Temporaries(m_dir).empty());

    // A new file gets the usual mode; a link to a file not made yet makes it.
    const mode_t mask = ::umask(022);
    ASSERT_EQ(::symlink("later.txt", Path("pending.txt").c_str()), 0);
    ASSERT_TRUE(buffer.SaveToFile(Path("pending.txt").c_str()));
    ::umask(mask);
    ASSERT_EQ(::stat(Path("later.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    ASSERT_EQ(::lstat(Path("pending.txt").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    // A loop of links fails.
    ASSERT_EQ(::symlink("loop2", Path("loop1").c_str()), 0);
    ASSERT_EQ(::symlink("loop1", Path("loop2").c_str()), 0);
    EXPECT_FALSE(buffer.SaveToFile(Path("loop1").c_str()));
    EXPECT_EQ(buffer.GetLastFileError(), ELOOP);
}

TEST_F(TextFile, DamagedInputsLoadAndSaveBackUnchanged) {
    // Any bytes are some file: each damaged copy of a mixed sample loads
    // and saves back as it was.
    std::string sample;
    for (int i = 0; i < 12; ++i)
        sample += i % 3 == 0 ? "line\r\n" : i % 3 == 1 ? "x\ry\n" : std::string("\0\xC3\xA9\r\r\n", 6);
    const std::vector<std::uint8_t> good(sample.begin(), sample.end());
    int checked = 0;
    hrbl::testing::ForEachMutation(
        good,
        [&](const hrbl::testing::Mutation& m) {
            const std::string bytes(m.bytes.begin(), m.bytes.end());
            WriteFile(Path("m"), bytes);
            CCrystalTextBuffer buffer;
            ASSERT_TRUE(buffer.LoadFromFile(Path("m").c_str())) << m.what;
            ASSERT_GE(buffer.GetLineCount(), 1);
            ASSERT_TRUE(buffer.SaveToFile(Path("m").c_str())) << m.what;
            ASSERT_EQ(ReadFile(Path("m")), bytes) << m.what;
            ++checked;
        },
        150);
    EXPECT_GT(checked, 150);
}
