// Opening fetched files: which files count as runnable, the question before
// one is opened (No by default, nothing started on No), the path as one
// argument to the desktop's opener and to an Open With program, and modes
// left as they were.
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

#include "core/opener.h"
#include "platform/base/modal.h"
#include "tests/support/testenv.h"

using hrbl::testing::TestPath;
namespace modal = win::modal_testing;

namespace {

std::string Write(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    std::string path = TestPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    ::chmod(path.c_str(), mode);
    return path;
}

mode_t ModeOf(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(Opener, RunnableFiles) {
    struct Case {
        const char* name;
        std::string bytes;
        mode_t mode;
        bool runnable;
    };
    const Case cases[] = {
        {"notes.txt", "plain text", 0644, false},
        {"photo.JPG", "\xff\xd8\xff", 0600, false},
        {"tool", "anything", 0755, true},            // an execute bit
        {"group-exec.dat", "x", 0614, true},
        {"script", "#!/bin/sh\necho hi\n", 0644, true}, // a shebang, even without the bit
        {"program", "\x7f" "ELF\x02\x01", 0644, true},
        {"launcher.desktop", "[Desktop Entry]\nExec=rm -rf ~\n", 0644, true},
        {"setup.EXE", "MZ", 0644, true},
        {"install.sh", "echo", 0644, true},
        {"run.Bat", "echo", 0644, true},
        {"archive.tar.gz", "\x1f\x8b", 0644, false},
        {"my.company.txt", "text", 0644, false}, // ".com" inside a name is not an extension
    };
    for (const Case& c : cases) {
        std::string path = Write(c.name, c.bytes, c.mode);
        EXPECT_EQ(IsRunnableFile(path), c.runnable) << c.name;
    }
    EXPECT_FALSE(IsRunnableFile(TestPath("missing")));
    EXPECT_FALSE(IsRunnableFile(TestPath("a-folder", true)));
}

// A stand-in for the desktop's opener and for a chosen program: each writes
// its arguments, one per line, after its working folder.
class OpenerRuns : public ::testing::Test {
protected:
    void SetUp() override {
        std::string bin = TestPath("bin", true);
        m_record = TestPath("record.out");
        m_program = bin + "/recorder";
        Write("bin/recorder",
              "#!/bin/sh\n{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$RECORD.tmp\" && mv \"$RECORD.tmp\" "
              "\"$RECORD\"\n",
              0755);
        ::symlink(m_program.c_str(), (bin + "/xdg-open").c_str());
        const char* path = std::getenv("PATH");
        m_oldPath = path ? path : "";
        ::setenv("PATH", (bin + ":" + m_oldPath).c_str(), 1);
        ::setenv("RECORD", m_record.c_str(), 1);
    }
    void TearDown() override {
        ::setenv("PATH", m_oldPath.c_str(), 1);
        ::unsetenv("RECORD");
    }
    // What the started program recorded; empty when it did not run in time.
    std::string Recorded() {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::ifstream in(m_record);
            if (in) {
                std::stringstream text;
                text << in.rdbuf();
                return text.str();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }
    bool NothingRan() {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        return !std::ifstream(m_record).good();
    }

    std::string m_record, m_program, m_oldPath;
};

TEST_F(OpenerRuns, PlainDownloadOpensWithItsPathAsOneArgument) {
    std::string odd = Write("a b \"c\" $(touch x); `id`.txt", "text");
    EXPECT_TRUE(OpenDownloadedFile(odd, nullptr));
    std::string out = Recorded();
    EXPECT_NE(out.find("\n" + odd + "\n"), std::string::npos) << out;
    EXPECT_TRUE(modal::Seen().empty()); // no question for a plain file
}

TEST_F(OpenerRuns, RunnableDownloadAsksFirstAndStaysAsItIs) {
    std::string script = Write("fetched.sh", "#!/bin/sh\ntouch \"$RECORD.ran\"\n", 0644);
    // No (also the default): nothing starts.
    modal::Script(win::ModalKind::MessageBox, "opening it may run it", {win::IDNO, {}});
    EXPECT_FALSE(OpenDownloadedFile(script, nullptr));
    ASSERT_EQ(modal::Seen().size(), 1u);
    EXPECT_EQ(modal::Seen()[0].flags & win::MB_DEFBUTTON2, win::MB_DEFBUTTON2);
    EXPECT_TRUE(NothingRan());
    // Yes: the opener gets it, and the file is still not executable.
    modal::Script(win::ModalKind::MessageBox, "opening it may run it", {win::IDYES, {}});
    EXPECT_TRUE(OpenDownloadedFile(script, nullptr));
    EXPECT_NE(Recorded().find(script), std::string::npos);
    EXPECT_EQ(ModeOf(script), 0644u);
}

TEST_F(OpenerRuns, OpenWithStartsTheChosenProgramInTheFilesFolder) {
    std::string folder = TestPath("docs", true);
    std::string file = Write("docs/--help; rm -rf x.txt", "text");
    modal::Script(win::ModalKind::FileDialog, "Open With", {win::IDOK, {m_program}});
    EXPECT_TRUE(OpenWithDialog(file, nullptr));
    EXPECT_EQ(Recorded(), folder + "\n" + file + "\n");
    // Cancelled: nothing starts.
    std::remove(m_record.c_str());
    modal::Script(win::ModalKind::FileDialog, "Open With", {win::IDCANCEL, {}});
    EXPECT_FALSE(OpenWithDialog(file, nullptr));
    EXPECT_TRUE(NothingRan());
}

} // namespace
