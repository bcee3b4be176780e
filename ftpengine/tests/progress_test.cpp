// The progress dialog: what the progress messages show (percentages, the
// status formats, the finished state), Cancel and Stop, and its window on
// the user-interface thread: made and driven by the dialog on another
// thread, its buttons and close question coming back, never shown for a
// quiet job.
#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <QApplication>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include <QFontMetrics>
#include <QPointer>
#include <QWindow>
#include <gtest/gtest.h>

#include "ftpengine/progressdlg.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/ui/progresswindow.h"
#include "platform/ui/wnd.h"
#include "platform/base/modal.h"
#include "platform/base/tests/loopthread.h"
#include "shared/ftpmessages.h"
#include "tests/support/mainwindowstandin.h"

using hrbl::testing::LoopThread;
using hrbl::testing::MainWindowStandIn;
using hrbl::testing::PumpUntil;

namespace {

// The step through uint32_t zero-extends the value. A negative int such as -1 arrives as
// 0xFFFFFFFF instead of being sign-extended when WPARAM is wider than 32 bits.
win::WPARAM W(int value) {
    return static_cast<win::WPARAM>(static_cast<std::uint32_t>(value));
}

// Same widening for the signed LPARAM: where it has 64 bits, a file number of -1 travels as
// 4294967295, and the receiver has to narrow it to 32 bits to see -1 again.
win::LPARAM L(int value) {
    return static_cast<win::LPARAM>(static_cast<std::uint32_t>(value));
}

// The dialog on the test's own thread, without a window host.
class ProgressLogic : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes googletest skip the test body, so the tests can rely on
    // m_hwnd belonging to a created dialog.
    void SetUp() override {
        ASSERT_TRUE(m_dialog.Create(nullptr, kProgressDownload));
        m_hwnd = m_dialog.GetSafeHwnd();
    }
    // The dialog lives on the calling thread, so the message is handled before this returns and
    // its effect can be checked on the next line.
    win::LRESULT Send(win::UINT message, win::WPARAM wParam = 0, win::LPARAM lParam = 0) {
        return win::SendMessage(m_hwnd, message, wParam, lParam);
    }
    // Returns a reference to the dialog's live state. A test that wants to compare with an earlier
    // state has to copy it first.
    const ProgressControls& C() const { return m_dialog.Controls(); }

    CProgressDlg m_dialog;
    win::HWND m_hwnd = nullptr;
};

// One WM_PROGRESS_SETPOS and what it should show. Despite its name, percent is a position within
// the file range: 50 in a range of 0 to 200 reads "25%". Each file is worth 100 units on the total
// bar, so position 50 in file 2 gives (2 - 1) x 100 + 50 = 150.
struct PosCase {
    int fileLow, fileHigh, totalLow, totalHigh;
    int percent, file;
    const char* fileText;
    const char* totalText;
    int totalPos;
};

class ProgressPositions : public ProgressLogic, public ::testing::WithParamInterface<PosCase> {};

// Both ranges are sent before the position because the percentage texts are worked out from them.
// The bar positions are checked apart from the texts, since an empty range leaves its text alone
// while the bar position still moves.
TEST_P(ProgressPositions, SetPosShowsPercentagesAndMovesBothBars) {
    const PosCase& c = GetParam();
    EXPECT_EQ(Send(WM_PROGRESS_SETFILERANGE, W(c.fileLow), L(c.fileHigh)), 1);
    EXPECT_EQ(Send(WM_PROGRESS_SETTOTALRANGE, W(c.totalLow), L(c.totalHigh)), 1);
    EXPECT_EQ(Send(WM_PROGRESS_SETPOS, W(c.percent), L(c.file)), 1);
    EXPECT_EQ(C().filePercent, c.fileText);
    EXPECT_EQ(C().totalPercent, c.totalText);
    EXPECT_EQ(C().filePos, c.percent);
    EXPECT_EQ(C().totalPos, c.totalPos);
}

// Percentages are cut off, not rounded: 150 of 400 is 37.5 and shows "37%". In the last row the
// position is 2,999,999 x 100 = 299,999,900 of 400,000,000, which is just under 75 and shows
// "74%". Multiplying that position by 100 for the percentage would not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressPositions,
    ::testing::Values(PosCase{0, 100, 0, 4, 50, 2, "50%", "37%", 150},   // 150 x 100 / 4 / 100
                      PosCase{0, 100, 0, 0, 50, 2, "50%", "0%", 150},    // empty total range: text stays
                      PosCase{0, 0, 0, 4, 50, 2, "0%", "37%", 150},      // empty file range: text stays
                      PosCase{0, 200, 0, 4, 50, 1, "25%", "12%", 50},
                      PosCase{0, 100, 0, 4, 30, 0, "30%", "0%", 0},      // position never below 0
                      PosCase{0, 100, 0, 4000000, 0, 3000000, "0%", "74%", 299999900})); // no 32-bit overflow

// The total range counts files and is stored times 100, so 1 to 4 becomes 100 to 400, while the
// file range is kept as sent.
TEST_F(ProgressLogic, RangesScaleTheTotalBarAndTheSamePositionDrawsOnce) {
    Send(WM_PROGRESS_SETFILERANGE, 0, 100);
    Send(WM_PROGRESS_SETTOTALRANGE, 1, 4);
    EXPECT_EQ(C().totalMin, 100);
    EXPECT_EQ(C().totalMax, 400);
    EXPECT_EQ(C().fileMax, 100);
    Send(WM_PROGRESS_SETPOS, 50, 2);
    // The updates counter stands in for drawing. A repeated position must leave it alone yet still
    // return 1, because 0 is the answer of a finished dialog.
    int drawn = C().updates;
    EXPECT_EQ(Send(WM_PROGRESS_SETPOS, 50, 2), 1);
    EXPECT_EQ(C().updates, drawn);
    Send(WM_PROGRESS_SETPOS, 51, 2);
    EXPECT_GT(C().updates, drawn);
}

// A status message and the text it should produce. The file number and the upper total limit fill
// the mode's format, with thousands separators. With mode 0, or a file number of 0 or below, the
// text is shown exactly as given, surrounding blanks included.
struct TextCase {
    int mode;
    int file;
    int totalHigh;
    const char* text;
    const char* shown;
};

class ProgressTexts : public ProgressLogic, public ::testing::WithParamInterface<TextCase> {};

// Mode and total range have to be set before the text, because the status line is composed from
// them when WM_PROGRESS_SETTEXT arrives. The message carries a bare pointer, which is fine here as
// the send returns only after it was handled.
TEST_P(ProgressTexts, SetTextFillsTheModesFormat) {
    const TextCase& c = GetParam();
    m_dialog.ShowProgress(0, c.mode);
    Send(WM_PROGRESS_SETTOTALRANGE, 0, L(c.totalHigh));
    EXPECT_EQ(Send(WM_PROGRESS_SETTEXT, reinterpret_cast<win::WPARAM>(c.text), L(c.file)), 1);
    EXPECT_EQ(C().status, c.shown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ProgressTexts,
    ::testing::Values(TextCase{kProgressDownload, 3, 1024, "readme.txt", "Downloading file 3 of 1,024: readme.txt"},
                      TextCase{kProgressUpload, 1234567, 2000000, "a", "Uploading file 1,234,567 of 2,000,000: a"},
                      TextCase{kProgressTransfer, 12, 12, "b", "Transferring file 12 of 12: b"},
                      TextCase{kProgressDelete, 1, 5, "c", "Deleting file 1 of 5: c"},
                      TextCase{0, 3, 5, "no format", "no format"},
                      TextCase{kProgressDownload, 0, 5, "  Exactly This  ", "  Exactly This  "},
                      TextCase{kProgressDownload, -1, 5, "negative", "negative"}));

// The new dialog already shows "Please wait...", so the same words in capitals count as no change:
// nothing is drawn and the old spelling stays.
TEST_F(ProgressLogic, StatusTextIgnoresLetterCaseAndAPostedCopyOutlivesItsSender) {
    int drawn = C().updates;
    m_dialog.SetStatusText("PLEASE WAIT...");
    EXPECT_EQ(C().updates, drawn);
    EXPECT_EQ(C().status, "Please wait...");
    {
        // The buffer is destroyed at the end of this block, before the queue is pumped. The
        // expected text can only appear if the posted message owns a copy. File number 0 keeps the
        // download format out of it.
        std::string sendersBuffer = "Wait and try to auto resume";
        EXPECT_TRUE(PostProgressText(m_hwnd, sendersBuffer, 0));
    }
    ASSERT_TRUE(PumpUntil([&] { return C().status == "Wait and try to auto resume"; }));
    // Without a window to post to, the function reports failure to its caller.
    EXPECT_FALSE(PostProgressText(nullptr, "nowhere", 0));
}

// After WM_PROGRESS_FINISH the progress messages return 0 and change nothing, but the cancel query
// still gives the real answer, so an engine asking late still learns of the Cancel pressed before.
TEST_F(ProgressLogic, FinishedDialogIgnoresProgressButStillAnswers) {
    Send(kWmCommand, kIdProgressCancel);
    EXPECT_EQ(Send(WM_PROGRESS_FINISH), 0);
    EXPECT_FALSE(C().cancelEnabled);
    int drawn = C().updates;
    // A copy, not a reference, so the later comparison of the status is against the state before
    // the late messages.
    ProgressControls before = C();
    EXPECT_EQ(Send(WM_PROGRESS_SETPOS, 40, 1), 0);
    EXPECT_EQ(Send(WM_PROGRESS_SETTOTALRANGE, 0, 9), 0);
    EXPECT_EQ(Send(WM_PROGRESS_SETFILERANGE, 0, 9), 0);
    EXPECT_EQ(Send(WM_PROGRESS_SETTEXT, reinterpret_cast<win::WPARAM>("late"), 0), 0);
    EXPECT_EQ(C().updates, drawn);
    EXPECT_EQ(C().status, before.status);
    // Still the total limit from before the finish. The refused range message would have made it
    // 9.
    EXPECT_EQ(m_dialog.m_nTotalHigh, 1);
    EXPECT_EQ(Send(WM_PROGRESS_ISCANCELLED), 1);
}

// Stop sets both flags and disables both buttons, so the operation in progress ends as if
// cancelled. A Cancel after it must not overwrite the stopping text or draw again.
TEST_F(ProgressLogic, StopThenCancelChangesNothingMoreAndResetCancelKeepsTheStop) {
    Send(kWmCommand, kIdProgressStop);
    EXPECT_EQ(Send(WM_PROGRESS_ISCANCELLED), 1);
    EXPECT_EQ(Send(WM_PROGRESS_ISSTOPPED), 1);
    EXPECT_FALSE(C().cancelEnabled);
    EXPECT_FALSE(C().stopEnabled);
    EXPECT_EQ(C().status, "Please wait, stopping...");
    int drawn = C().updates;
    Send(kWmCommand, kIdProgressCancel);
    EXPECT_EQ(C().updates, drawn);
    EXPECT_EQ(C().status, "Please wait, stopping...");

    // ResetCancel clears only the cancelled flag and enables Cancel again. The stop stays on
    // record, and a new Cancel now takes effect with its own text.
    m_dialog.ResetCancel();
    EXPECT_EQ(Send(WM_PROGRESS_ISCANCELLED), 0);
    EXPECT_EQ(Send(WM_PROGRESS_ISSTOPPED), 1);
    EXPECT_TRUE(C().cancelEnabled);
    Send(kWmCommand, kIdProgressCancel);
    EXPECT_EQ(C().status, "Please wait, canceling...");
    EXPECT_TRUE(m_dialog.IsCancelled());
}

// ResetProgress takes the total range in files, so 3 becomes 300, then the file range and the
// caption. It also returns both bars and the status text to their starting state.
TEST_F(ProgressLogic, ResetProgressAndStep) {
    Send(WM_PROGRESS_SETPOS, 60, 2);
    m_dialog.ResetProgress(0, 3, 0, 100, "Starting to transfer files");
    EXPECT_EQ(C().filePos, 0);
    EXPECT_EQ(C().totalPos, 0);
    EXPECT_EQ(C().totalMax, 300);
    EXPECT_EQ(C().fileMax, 100);
    EXPECT_EQ(C().caption, "Starting to transfer files");
    EXPECT_EQ(C().status, "Please wait...");
    Send(WM_PROGRESS_STEP);
    EXPECT_EQ(C().filePos, 10);
    // A step adds 10. From 95 that would be 105, which is past the limit of 100, so the bar wraps
    // round to 5.
    m_dialog.SetFilePos(95);
    Send(WM_PROGRESS_STEP);
    EXPECT_EQ(C().filePos, 5); // past the end it starts over
    // SetTotalPos takes the scaled units of the total bar, not a file number: 250 lies halfway
    // through the third file.
    m_dialog.SetTotalPos(250);
    EXPECT_EQ(C().totalPos, 250);
}

// A quiet job suppresses both ways of showing the dialog, ShowProgress and ShowWindow, but the
// mode is still stored so status texts keep the right format. Once the job is no longer quiet, the
// same call shows it.
TEST_F(ProgressLogic, QuietJobsDialogIsNeverShown) {
    MainWindowStandIn host;
    host.SetQuietJob(true, false, "job");
    m_dialog.ShowProgress(1, kProgressUpload);
    m_dialog.ShowWindow(kSwShow);
    EXPECT_FALSE(m_dialog.IsWindowVisible());
    EXPECT_EQ(m_dialog.m_nMode, kProgressUpload);
    host.SetQuietJob(false, false, "");
    m_dialog.ShowProgress(1, kProgressUpload);
    EXPECT_TRUE(m_dialog.IsWindowVisible());
    m_dialog.ShowWindow(kSwHide);
    EXPECT_FALSE(m_dialog.IsWindowVisible());
}

// ---- the window: the dialog on its own thread, the widget on this one

bool QueueEmpty() {
    win::MSG msg;
    // PM_NOREMOVE only looks, so the message stays queued for the pump. The check covers the
    // calling thread's queue.
    return !win::PeekMessage(&msg, nullptr, 0, 0, win::PM_NOREMOVE);
}

// Qt allows one application object per process and widgets need it first, so each test that uses
// windows calls this and later calls do nothing.
void EnsureApplication() {
    if (QApplication::instance())
        return;
    // The platform plugin is chosen when QApplication is constructed, so the variable must be set
    // before that. A value from the environment wins, which lets the tests run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // QApplication keeps references to argc and argv for its whole life, so these must be static
    // and not locals of this call.
    static int argc = 1;
    static char name[] = "ftpengine_tests";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv); // lives until the process ends
}

// The dialog lives on a LoopThread and its widget on the test thread. Changes cross between the
// two as queued work, so tests wait with PumpUntil for anything that has to arrive from the other
// side.
class ProgressWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        EnsureApplication();
        InstallProgressWindows();
    }

    void SetUp() override {
        m_loop = std::make_unique<LoopThread>();
        RunOnLoop([this] {
            m_dialog = new CProgressDlg;
            m_dialog->Create(nullptr, kProgressDownload);
            m_hwnd = m_dialog->GetSafeHwnd();
        });
        // The widget is made on this thread, after the dialog's request has been pumped, so it may
        // not exist yet when RunOnLoop returns.
        ASSERT_TRUE(PumpUntil([this] { return FindProgressWindow(m_hwnd) != nullptr; }));
        m_window = FindProgressWindow(m_hwnd);
    }

    void TearDown() override {
        // The dialog is deleted on the thread that made it, and the loop must still be running for
        // that. Only after the widget has gone as well is the loop stopped.
        RunOnLoop([this] { delete m_dialog; });
        EXPECT_TRUE(PumpUntil([this] { return FindProgressWindow(m_hwnd) == nullptr; }));
        m_loop->Stop();
    }

    // Runs job on the dialog's thread after what is queued there.
    void RunOnLoop(std::function<void()> job) {
        std::atomic<bool> done{false};
        m_loop->Post([&] {
            job();
            done = true;
        });
        // Pumping instead of blocking keeps this thread handling events while the job runs. A
        // failed ASSERT here leaves only this helper, not the test that called it.
        ASSERT_TRUE(PumpUntil([&] { return done.load(); }));
    }

    // The casts here and in Button are unchecked, so the id must belong to a control of that
    // widget type.
    QString Label(int id) const { return static_cast<QLabel*>(m_window->Control(id))->text(); }
    QPushButton* Button(int id) const { return static_cast<QPushButton*>(m_window->Control(id)); }

    std::unique_ptr<LoopThread> m_loop;
    CProgressDlg* m_dialog = nullptr;
    win::HWND m_hwnd = nullptr;
    ProgressWindow* m_window = nullptr;
};

TEST_F(ProgressWindowTest, ShowsWhatTheDialogSaysAndCancelComesBack) {
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_EQ(m_window->windowTitle(), "Initializing...");
    EXPECT_EQ(Label(kIdProgressStatus), "Please wait...");
    EXPECT_EQ(Button(kIdProgressStop)->text(), "Pause");
    EXPECT_EQ(Button(kIdProgressCancel)->toolTip(), "Press to abort the current operation.");

    // What the engine thread would do: direct calls and sent messages.
    m_dialog->ShowProgress(1, kProgressDownload);
    // A send to another thread's window waits until that thread has handled it, so the ranges are
    // in place before the position is sent.
    win::SendMessage(m_hwnd, WM_PROGRESS_SETFILERANGE, 0, 100);
    win::SendMessage(m_hwnd, WM_PROGRESS_SETTOTALRANGE, 0, 4);
    win::SendMessage(m_hwnd, WM_PROGRESS_SETPOS, 50, 2);
    // The message is posted with the bare pointer and read later on the dialog's thread, so the
    // text needs static storage.
    static const char kName[] = "readme.txt";
    win::PostMessage(m_hwnd, WM_PROGRESS_SETTEXT, reinterpret_cast<win::WPARAM>(kName), 3);
    auto* totalBar = static_cast<QProgressBar*>(m_window->Control(kIdTotalBar));
    ASSERT_TRUE(PumpUntil([&] {
        return m_window->isVisible() && Label(kIdFilePercent) == "50%" && Label(kIdTotalPercent) == "37%" &&
               Label(kIdProgressStatus) == "Downloading file 3 of 4: readme.txt";
    }));
    // The widget uses the dialog's scaled units: 4 files make 400, and position 50 in file 2 makes
    // 150.
    EXPECT_EQ(totalBar->maximum(), 400);
    EXPECT_EQ(totalBar->value(), 150);

    // The click is handled on the dialog's thread, and the disabled button and new text then come
    // back to this one, hence two separate waits.
    Button(kIdProgressCancel)->click();
    ASSERT_TRUE(PumpUntil([&] { return m_dialog->IsCancelled(); }));
    EXPECT_EQ(win::SendMessage(m_hwnd, WM_PROGRESS_ISCANCELLED, 0, 0), 1);
    EXPECT_TRUE(PumpUntil([&] {
        return !Button(kIdProgressCancel)->isEnabled() && Label(kIdProgressStatus) == "Please wait, canceling...";
    }));
    // Cancel disables only itself, whereas Stop disables both buttons.
    EXPECT_TRUE(Button(kIdProgressStop)->isEnabled());
}

// The window stays above the main window (its transient parent) and is
// wide enough for its whole title.
class OwnerHost : public EngineHost {
public:
    win::HWND main = nullptr;
    win::HWND MainWindow() override { return main; }
};

TEST(ProgressWindowPlacement, StaysAboveTheMainWindowAndFitsItsTitle) {
    EnsureApplication();
    InstallProgressWindows();
    auto* top = new QWidget;
    // Becomes null if the widget is destroyed on the way, so the delete at the end cannot free it
    // a second time.
    QPointer<QWidget> alive(top);
    top->resize(300, 200);
    top->show();
    win::CWnd mainWindow;
    ASSERT_TRUE(mainWindow.Attach(top));
    OwnerHost host;
    host.main = mainWindow.m_hWnd;
    // The host must be installed before the dialog is created, as the new window takes its
    // transient parent from the host's main window.
    SetEngineHost(&host);
    auto loop = std::make_unique<LoopThread>();
    CProgressDlg* dialog = nullptr;
    std::atomic<bool> made{false};
    loop->Post([&] {
        dialog = new CProgressDlg;
        dialog->Create(nullptr, kProgressUpload);
        made = true;
    });
    // The flag is tested first: dialog is written by the other thread and may be read only once
    // made is true.
    ASSERT_TRUE(PumpUntil([&] { return made.load() && FindProgressWindow(dialog->GetSafeHwnd()); }));
    // Kept apart from the dialog because the handle is still needed to look up the window after
    // the dialog has been deleted.
    const win::HWND hwnd = dialog->GetSafeHwnd();
    ProgressWindow* window = FindProgressWindow(hwnd);
    ASSERT_NE(window->windowHandle(), nullptr);
    EXPECT_EQ(window->windowHandle()->transientParent(), top->windowHandle());
    const std::string title = "Starting to transfer files to a server of a long name";
    std::atomic<bool> reset{false};
    loop->Post([&] {
        dialog->ResetProgress(0, 1, 0, 100, title);
        reset = true;
    });
    ASSERT_TRUE(PumpUntil([&] { return reset.load() && window->windowTitle().toStdString() == title; }));
    // The minimum width has to exceed the bare text width, since a title bar needs room for more
    // than its text.
    EXPECT_GT(window->minimumWidth(), QFontMetrics(window->font()).horizontalAdvance(QString::fromStdString(title)));
    std::atomic<bool> gone{false};
    loop->Post([&] {
        delete dialog;
        gone = true;
    });
    EXPECT_TRUE(PumpUntil([&] { return gone.load() && FindProgressWindow(hwnd) == nullptr; }));
    loop->Stop();
    // The host is a local of this test, so it is taken out before it goes out of scope, and after
    // the loop has stopped so that the dialog's thread can no longer ask it.
    SetEngineHost(nullptr);
    mainWindow.DestroyWindow();
    delete alive.data();
}

TEST_F(ProgressWindowTest, ClosingAsksAndOnlyYesCancels) {
    m_dialog->ShowWindow(kSwShow);
    ASSERT_TRUE(PumpUntil([&] { return m_window->isVisible(); }));
    const char* question = "Closing this window will cancel";
    // Prepares the answer to the next message box with this text, so close() gets its reply
    // without a user.
    win::modal_testing::Script(win::ModalKind::MessageBox, question, win::ModalAnswer{win::IDNO, {}});
    m_window->close();
    // An empty job as a barrier: it runs after whatever close() queued on the dialog's thread, so
    // a Cancel sent by mistake would be visible in the next check.
    RunOnLoop([] {});
    EXPECT_FALSE(m_dialog->IsCancelled());
    EXPECT_TRUE(m_window->isVisible());

    win::modal_testing::Script(win::ModalKind::MessageBox, question, win::ModalAnswer{win::IDYES, {}});
    m_window->close();
    ASSERT_TRUE(PumpUntil([&] { return m_dialog->IsCancelled(); }));
    // Yes only requests the cancel. The window stays up until the dialog itself goes away.
    EXPECT_TRUE(m_window->isVisible());
    auto seen = win::modal_testing::Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].text, "Closing this window will cancel the operation.\n\nAre you sure you want to cancel?");
    // The mask picks the button set out of the flags, so icon or default-button bits do not
    // matter.
    EXPECT_EQ(seen[0].flags & win::MB_TYPEMASK, win::MB_YESNO);

    m_window->close(); // cancelled already: no question
    EXPECT_EQ(win::modal_testing::Seen().size(), 2u);
}

TEST_F(ProgressWindowTest, QuietJobsWindowExistsButNeverShows) {
    MainWindowStandIn host;
    host.SetQuietJob(true, false, "job");
    m_dialog->ShowProgress(1, kProgressDownload);
    win::SendMessage(m_hwnd, WM_PROGRESS_SETPOS, 10, 1);
    // The sends have returned, so every change the dialog made is queued here.
    ASSERT_TRUE(PumpUntil(QueueEmpty));
    // The hidden widget did receive the position, which shows that it follows the dialog and that
    // its staying hidden is not just a change yet to arrive.
    EXPECT_EQ(static_cast<QProgressBar*>(m_window->Control(kIdFileBar))->value(), 10);
    EXPECT_FALSE(m_window->isVisible());
    EXPECT_FALSE(m_dialog->IsWindowVisible());
}

TEST_F(ProgressWindowTest, DestroyMessageTakesTheWindowAway) {
    // The send returns after the dialog's thread has handled the message, so the handle is invalid
    // at once, while the widget on this thread goes only when the queue is pumped. The C++ object
    // is left for TearDown to delete.
    win::SendMessage(m_hwnd, WM_PROGRESS_DESTROY, 0, 0);
    EXPECT_FALSE(win::IsWindow(m_hwnd));
    EXPECT_TRUE(PumpUntil([&] { return FindProgressWindow(m_hwnd) == nullptr; }));
    // The object stays for its owner, and messages to it are dropped.
    EXPECT_EQ(win::SendMessage(m_hwnd, WM_PROGRESS_ISCANCELLED, 0, 0), 0);
    EXPECT_FALSE(m_dialog->IsWindowVisible());
}

} // namespace
