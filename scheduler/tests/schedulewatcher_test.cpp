// The schedule file watcher inside one scheduler process: its own saves
// and last-run updates are not reported, a write by another right after
// one is, and a file deleted under it empties the list.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/base/messages.h"
#include "scheduler/schedulerfolders.h"
#include "scheduler/schedulermode.h"
#include "scheduler/svdoc.h"
#include "schedulertestsupport.h"
#include "shared/schedulerfiles.h"

using namespace schedtest;

namespace {

// Stands for the scheduler's main window: hands the reports to the document.
class ReportWindow final : public win::WindowTarget {
public:
    explicit ReportWindow(CSvDoc& doc) : m_doc(doc) { win::CreateMessageWindow(this); }
    ~ReportWindow() override { win::DestroyWindow(m_hWnd); }
    const win::MessageMap* GetMessageMap() const override {
        static const win::MessageMapOf<ReportWindow> map({
            {WM_SCHEDULE_FILE_CHANGED, &ReportWindow::OnChanged, FreeFileEventPayload},
        });
        return &map;
    }
    win::LRESULT OnChanged(win::WPARAM flags, win::LPARAM path) {
        ++reports;
        lastFlags = static_cast<win::DWORD>(flags);
        m_doc.OnScheduleFileChanged(flags, path);
        return 0;
    }
    void Pump() {
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
            win::DispatchMessage(&msg);
    }
    int reports = 0;
    win::DWORD lastFlags = 0;

private:
    CSvDoc& m_doc;
};

class ScheduleWatcher : public ::testing::Test {
protected:
    void SetUp() override { SetSchedulerMode(SchedulerRunMode::Auto); }
    void TearDown() override { SetSchedulerMode(SchedulerRunMode::User); }
};

void WriteAsAnother(int scripts) {
    CSvDoc other;
    for (int i = 0; i < scripts; ++i)
        other.InsertScript(SampleScript(i, 1));
    ASSERT_EQ(other.AccessScheduleFile(GetScheduleSavePath(false), SCHEDULE_FILE_SAVE), 1);
}

} // namespace

TEST_F(ScheduleWatcher, OwnWritesAreNotReportedAndAWriteRightAfterOneIs) {
    WriteAsAnother(1);
    CSvDoc doc;
    ReportWindow window(doc);
    doc.SetNotifyWindow(window.GetSafeHwnd());
    const std::string path = GetScheduleSavePath(false);
    ASSERT_TRUE(doc.OnOpenDocument(path));
    ASSERT_EQ(doc.GetScriptCount(), 1);
    EXPECT_EQ(doc.FileWatcher().WatchedFiles(), std::vector<std::string>{path});

    for (int round = 0; round < 3; ++round) {
        doc.InsertScript(SampleScript(10 + round, 2));
        ASSERT_TRUE(doc.SaveSchedule());
        ASSERT_EQ(doc.UpdateLastRun(0, 12345u + static_cast<unsigned>(round)), 1);
        // Another scheduler writes at once after: that one is reported.
        WriteAsAnother(5 + round);
        ASSERT_TRUE(WaitFor([&] {
            window.Pump();
            return window.reports == round + 1;
        })) << "round " << round;
        EXPECT_NE(window.lastFlags & (kFileEventSize | kFileEventNewer), 0u);
        EXPECT_EQ(doc.GetScriptCount(), 5 + round);
    }
    // Deleted under it: reported gone, the list emptied.
    std::filesystem::remove(path);
    ASSERT_TRUE(WaitFor([&] {
        window.Pump();
        return window.reports == 4;
    }));
    EXPECT_EQ(window.lastFlags, kFileEventGone);
    EXPECT_EQ(doc.GetScriptCount(), 0);
}
