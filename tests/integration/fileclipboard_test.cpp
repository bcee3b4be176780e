// Files on a real X clipboard with another program at the other end: what
// the file manager copies or cuts, xclip reads as a URI list and with the
// GNOME marker; what xclip offers in either form, the file manager pastes.
// The X server is a private Xvfb that the suite starts and stops.
#include <string>
#include <unistd.h>
#include <vector>

#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QProcess>
#include <gtest/gtest.h>

#include "filemanager/fileclipboard.h"
#include "filemanager/fileopjobs.h"
#include "filemanager/fileopquestions.h"
#include "platform/base/filedropmime.h"
#include "platform/base/messages.h"
#include "tests/support/xsuite.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

using hrbl::testing::ReadFile;
using hrbl::testing::TestPath;
using hrbl::testing::WriteFile;

namespace {

class FileClipboardX : public hrbl::testing::PrivateXSuite {
protected:
    static void SetUpTestSuite() {
        StartX("640x480x24", "fileclipboard");
        if (XStarted())
            InstallFileOperationQuestions();
    }
    static void TearDownTestSuite() { StopX(); }
    void SetUp() override {
        RequireX({"xclip"});
        if (Stopped())
            return;
    }

    // xclip -o for one type, served by this process's event loop meanwhile.
    static std::string XclipRead(const char* type) {
        QProcess xclip;
        xclip.start("xclip", {"-o", "-selection", "clipboard", "-t", type});
        QElapsedTimer clock;
        clock.start();
        while (xclip.state() != QProcess::NotRunning && clock.elapsed() < 10000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            xclip.waitForFinished(10);
        }
        return xclip.readAllStandardOutput().toStdString();
    }

    // xclip offers the text as the clipboard's one type until it is stopped.
    static void XclipOffer(QProcess& xclip, const char* type, const std::string& text) {
        xclip.start("xclip", {"-quiet", "-i", "-selection", "clipboard", "-t", type});
        ASSERT_TRUE(xclip.waitForStarted(5000));
        xclip.write(text.data(), qint64(text.size()));
        xclip.closeWriteChannel();
    }

    // Once xclip holds the clipboard (it may still be ours for a moment).
    static bool WaitForForeignFiles(std::vector<std::string>& paths, win::DWORD& effect) {
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 5000) {
            if (!QGuiApplication::clipboard()->ownsClipboard() && ReadClipboardFiles(paths, effect))
                return true;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        }
        return false;
    }

    static void Stop(QProcess& xclip) {
        xclip.kill();
        xclip.waitForFinished(5000);
    }
};

TEST_F(FileClipboardX, FilesCopiedHereReadInAnotherProgram) {
    const std::vector<std::string> paths = {TestPath("a b.txt"), TestPath("Grüße ✓"), TestPath("new\nline")};
    ASSERT_TRUE(CopyFilesToClipboard(paths, win::FALSE));
    EXPECT_EQ(win::DecodeUriList(XclipRead("text/uri-list")), paths);
    const std::string gnome = XclipRead("x-special/gnome-copied-files");
    EXPECT_EQ(gnome.rfind("copy\nfile://", 0), 0u) << gnome;
    std::vector<std::string> back;
    bool cut = true;
    ASSERT_TRUE(win::DecodeGnomeCopiedFiles(gnome, back, cut));
    EXPECT_FALSE(cut);
    EXPECT_EQ(back, paths);

    ASSERT_TRUE(CopyFilesToClipboard(paths, win::TRUE));
    EXPECT_EQ(XclipRead("x-special/gnome-copied-files").rfind("cut\n", 0), 0u);
    EXPECT_EQ(XclipRead("application/x-kde-cutselection"), "1");
}

TEST_F(FileClipboardX, FilesCopiedInAnotherProgramPasteHere) {
    const std::string root = TestPath("paste", true);
    WriteFile(root + "/from/one two", "12");
    WriteFile(root + "/from/-dash", "d");
    TestPath("paste/to", true);
    TestPath("paste/moved", true);

    struct View : win::WindowTarget {
        const win::MessageMap* GetMessageMap() const override {
            static const win::MessageMapOf<View> map{{WM_FILEOP_DONE, &View::OnDone, FreeFileOpJob}};
            return &map;
        }
        win::LRESULT OnDone(win::WPARAM wParam, win::LPARAM lParam) { return jobs.OnFileOpDone(wParam, lParam); }
        CFileOpJobs jobs;
    } view;
    win::HWND hwnd = win::CreateMessageWindow(&view);

    // A copy offered as a plain URI list, the way many programs copy files.
    QProcess xclip;
    XclipOffer(xclip, "text/uri-list", win::EncodeUriList({root + "/from/one two", root + "/from/-dash"}));
    std::vector<std::string> paths;
    win::DWORD effect = 0;
    ASSERT_TRUE(WaitForForeignFiles(paths, effect));
    EXPECT_EQ(effect, kDropEffectCopy);
    ASSERT_TRUE(PasteFilesFromClipboard(view.jobs, hwnd, root + "/to"));
    view.jobs.WaitForFileOperations();
    Stop(xclip);
    EXPECT_EQ(ReadFile(root + "/to/one two"), "12");
    EXPECT_EQ(ReadFile(root + "/to/-dash"), "d");
    EXPECT_TRUE(view.jobs.LastSucceeded());

    // A cut offered with the GNOME marker moves.
    XclipOffer(xclip, "x-special/gnome-copied-files", "cut\n" + win::FileUriOfPath(root + "/from/one two") + "\n");
    ASSERT_TRUE(WaitForForeignFiles(paths, effect));
    EXPECT_TRUE(ClipboardHoldsFiles());
    EXPECT_EQ(effect, kDropEffectMove);
    EXPECT_EQ(paths, std::vector<std::string>{root + "/from/one two"});
    ASSERT_TRUE(PasteFilesFromClipboard(view.jobs, hwnd, root + "/moved"));
    view.jobs.WaitForFileOperations();
    Stop(xclip);
    EXPECT_EQ(ReadFile(root + "/moved/one two"), "12");
    EXPECT_NE(::access((root + "/from/one two").c_str(), F_OK), 0);
    win::DestroyWindow(hwnd);
}

} // namespace
