// The session views' rows (kinds, texts, colours, the gap before a
// connection attempt, following the end), their session log files (a row
// counts as written only once its line is), the transfer-log tab following
// the program log, and the schedule logs under their mutexes.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QFontMetrics>
#include <QHeaderView>
#include <QScrollBar>
#include <QTreeWidget>

#include "core/app.h"
#include "core/options.h"
#include "ftpclient/sessionlogs.h"
#include "ftpclient/statusview.h"
#include "platform/base/modal.h"
#include "platform/base/namedobjects.h"
#include "platform/base/sync.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

namespace fs = std::filesystem;

// Runs a shell command and returns what it wrote to its standard output. The exit status is
// dropped, so a command that fails without printing looks the same as one with nothing to say: an
// empty string.
std::string Output(const std::string& command) {
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return output;
    char buffer[4096];
    // With an item size of 1, fread returns a byte count. A short last block is therefore appended
    // in full, and 0 ends the loop at end of input or on an error.
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, n);
    ::pclose(pipe);
    return output;
}

// Gives each test its own view inside a small page widget. TearDown destroys the view's window
// while the page still exists, and since m_page is declared before m_view, the view object also
// goes first when the fixture is destroyed.
class StatusViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        m_page = std::make_unique<QWidget>();
        m_page->resize(600, 120);
        // A fatal failure here keeps the test body from running, so the tests can use List()
        // without checking it.
        ASSERT_TRUE(m_view.Create(m_page.get()));
        m_view.List()->resize(600, 120);
    }
    void TearDown() override { m_view.DestroyWindow(); }

    std::vector<std::string> Row(int row) {
        return {m_view.GetCellText(row, 0), m_view.GetCellText(row, 1), m_view.GetCellText(row, 2),
                m_view.GetCellText(row, 3)};
    }

    std::unique_ptr<QWidget> m_page;
    // The constructor argument picks the heading of the second column: 1 gives "Account" here,
    // while the view made with 0 in the first test gives "Queue".
    CStatusView m_view{1};
};

// Feeds one event of each kind to the view, then compares every row with a table. The nine rows of
// the first eight calls, two blank rows and the last attempt make twelve.
TEST_F(StatusViewTest, EachEventIsARowOfItsKindAndColour) {
    m_view.AddConnectingLine("127.0.0.1", 2121, "ann", "Work\\Shop"); // first row: no gap
    m_view.AddConnectedLine("127.0.0.1", 2121, "ann", "Work\\Shop");
    // The first argument carries two columns split at the semicolon: "USER" goes to the code
    // column and "Work\Shop" to the name column.
    m_view.AddSendLine("USER;Work\\Shop", "USER ann");
    // One reply of two lines becomes two rows. Only the first carries kind, name and code; the
    // leading blanks and the line ends are dropped.
    m_view.AddReceiveLines("230;Work\\Shop", "  230-Welcome\r\n230 Logged in.\r\n");
    m_view.AddStatusLine("Work\\Shop", "Retrieving directory listing...");
    // Differs from AddStatusLine in its colour, red instead of blue. The blank at the end of the
    // text must survive.
    m_view.AddStatusLine1("Work\\Shop", "Fail to download ");
    // Without a semicolon there is nothing to split: the row is expected with an empty name and
    // the code "0", not with "no code" in either column.
    m_view.AddReceiveLines("no code", "500 What?");
    m_view.AddConnectFailLine("Work\\Shop");
    m_view.AddConnectingLine("127.0.0.1", 21, "bob", "Other"); // after a gap of two rows

    struct Expected {
        const char* type;
        const char* name;
        const char* code; // nullptr: the date and time
        const char* text;
        win::COLORREF colour;
    };
    const Expected rows[] = {
        {"Connecting", "Work\\Shop", nullptr, "Attempting to connect to 127.0.0.1 port 2121 as ann", 0},
        {"Connected", "Work\\Shop", nullptr, "Connected to 127.0.0.1 port 2121 as ann", 0},
        {"Send", "Work\\Shop", "USER", "USER ann", 0},
        {"Receive", "Work\\Shop", "230", "230-Welcome", 0},
        {"", "", "", "230 Logged in.", 0},
        {"Status", "Work\\Shop", nullptr, "Retrieving directory listing...", kStatusBlue},
        {"Status", "Work\\Shop", nullptr, "Fail to download ", kStatusRed},
        {"Receive", "", "0", "500 What?", 0},
        {"Connect Fail", "Work\\Shop", nullptr, "", kStatusRed},
        {"", "", "", "", 0},
        {"", "", "", "", 0},
        {"Connecting", "Other", nullptr, "Attempting to connect to 127.0.0.1 port 21 as bob", 0},
    };
    // Has to be an assertion that stops the test, because the loop below uses the view's row count
    // to index the table.
    ASSERT_EQ(m_view.GetRowCount(), static_cast<int>(std::size(rows)));
    for (int n = 0; n < m_view.GetRowCount(); ++n) {
        SCOPED_TRACE(n);
        const Expected& want = rows[n];
        EXPECT_EQ(m_view.GetCellText(n, 0), want.type);
        EXPECT_EQ(m_view.GetCellText(n, 1), want.name);
        // The clock's text can't be known in advance, so for those rows only the blank that ends
        // the format is checked.
        if (want.code)
            EXPECT_EQ(m_view.GetCellText(n, 2), want.code);
        else
            EXPECT_EQ(m_view.GetCellText(n, 2).back(), ' '); // "%x %X "
        EXPECT_EQ(m_view.GetCellText(n, 3), want.text);
        EXPECT_EQ(m_view.GetRowColour(n), want.colour);
    }
    EXPECT_EQ(m_view.List()->headerItem()->text(1).toStdString(), "Account");
    CStatusView transfer(0);
    ASSERT_TRUE(transfer.Create(m_page.get()));
    EXPECT_EQ(transfer.List()->headerItem()->text(1).toStdString(), "Queue");
    transfer.DestroyWindow();
}

// A new row scrolls the list only if it stood at its end before. The three stages are: at the end,
// scrolled back, and at the end again, which takes up the following once more.
TEST_F(StatusViewTest, TheViewFollowsTheEndUnlessScrolledBack) {
    m_page->show();
    for (int n = 0; n < 60; ++n)
        m_view.AddStatusLine("s", "line " + std::to_string(n));
    // The condition never becomes true; the call is there to let pending layout and scrolling
    // happen before the scroll bar is read.
    hrbl::testing::PumpGui([] { return false; }, 50);
    QScrollBar* bar = m_view.List()->verticalScrollBar();
    // If all rows fitted, value and maximum would both be 0 and the next check would pass without
    // any scrolling.
    ASSERT_GT(bar->maximum(), 0);
    EXPECT_EQ(bar->value(), bar->maximum());
    bar->setValue(0); // the user reads back
    m_view.AddStatusLine("s", "more");
    hrbl::testing::PumpGui([] { return false; }, 50);
    EXPECT_EQ(bar->value(), 0);
    bar->setValue(bar->maximum());
    m_view.AddStatusLine("s", "and more");
    hrbl::testing::PumpGui([] { return false; }, 50);
    EXPECT_EQ(bar->value(), bar->maximum());
}

// AppendedRows is the view's mark of how far its rows have reached the file. It may move only past
// rows whose line was written, so that a failed call loses nothing and a repeated one doubles
// nothing.
TEST_F(StatusViewTest, RowsReachTheSessionLogOnceEachAndAFailedWriteIsRetried) {
    const std::string path = hrbl::testing::TestPath("ftp.bog");
    m_view.AddSendLine("PWD;Shop", "PWD");
    m_view.AddReceiveLines("257;Shop", "257 \"/\"");
    // No file yet (its header line makes it): nothing counts as written.
    EXPECT_FALSE(m_view.AppendToLogFile(path));
    EXPECT_EQ(m_view.AppendedRows(), 0);
    std::ofstream(path, std::ios::binary) << "header\r\n";
    EXPECT_TRUE(m_view.AppendToLogFile(path));
    // A line is the four columns joined by single blanks. The code shows up twice in "257 257"
    // because the server's text begins with it too.
    EXPECT_EQ(hrbl::testing::ReadFile(path), "header\r\nSend Shop PWD PWD\r\nReceive Shop 257 257 \"/\"\r\n");

    // A write that fails (a full device) leaves its row for the next call.
    m_view.AddStatusLine1("Shop", "late");
    // On Linux, writes to this device fail for want of space, which gives a real write error;
    // systems without the device skip the step.
    if (fs::exists("/dev/full")) {
        EXPECT_FALSE(m_view.AppendToLogFile("/dev/full"));
        // Still the two rows of the first successful call: the third must stay pending.
        EXPECT_EQ(m_view.AppendedRows(), 2);
    }
    EXPECT_TRUE(m_view.AppendToLogFile(path));
    const std::string log = hrbl::testing::ReadFile(path);
    // The date and time between the name and the text change from run to run, so the line is
    // checked in pieces. If the row were absent, substr would throw and the test would fail.
    EXPECT_EQ(log.substr(log.find("Status Shop ")).back(), '\n');
    EXPECT_NE(log.find(" late\r\n"), std::string::npos);
    EXPECT_EQ(m_view.AppendedRows(), 3);

    // After Clear only the new rows go.
    m_view.Clear();
    // Clear has removed rows that were already counted, so the count must start again, or this new
    // first row would be taken for one already written.
    m_view.AddStatusLine("Shop", "fresh");
    EXPECT_TRUE(m_view.AppendToLogFile(path));
    const std::string after = hrbl::testing::ReadFile(path);
    // "fresh" and its line end take 7 bytes, so finding it 7 from the end shows that the appended
    // part ends with this row.
    EXPECT_EQ(after.substr(log.size()).find("fresh"), after.substr(log.size()).size() - 7);
}

// Saves the same list twice over one file, answering No and then Yes. The dialog answers are
// queued before each OnSaveList, which uses them up as its dialogs open.
TEST_F(StatusViewTest, SavingAListOverAnExistingFileAsksWhetherToEraseIt) {
    m_view.AddSendLine("NOOP;Shop", "NOOP");
    m_view.AddReceiveLines("200;Shop", "200 OK");
    const std::string chosen = hrbl::testing::TestPath("lists", true) + "/status.lst";
    std::ofstream(chosen, std::ios::binary) << "older\r\n";
    // No: the header line and every row go after what was there.
    win::modal_testing::Script(win::ModalKind::FileDialog, "Get List", {win::IDOK, {chosen, "1"}});
    win::modal_testing::Script(win::ModalKind::MessageBox, "erase the contents first", {win::IDNO, {}});
    m_view.OnSaveList();
    const std::string kept = hrbl::testing::ReadFile(chosen);
    // Searching backwards from position 0 can match only at the start, so this checks that the old
    // text still leads the file.
    EXPECT_EQ(kept.rfind("older\r\n", 0), 0u);
    EXPECT_NE(kept.find("Harborline Browse Session Log"), std::string::npos);
    EXPECT_NE(kept.find("Send Shop NOOP NOOP\r\nReceive Shop 200 200 OK\r\n"), std::string::npos);
    // Just the file name is remembered in the profile, without its folder.
    EXPECT_EQ(TheApp().GetProfileString("Status", "Name", ""), "status.lst");
    // Yes: the file holds this save alone.
    win::modal_testing::Script(win::ModalKind::FileDialog, "Get List", {win::IDOK, {chosen, "1"}});
    win::modal_testing::Script(win::ModalKind::MessageBox, "erase the contents first", {win::IDYES, {}});
    m_view.OnSaveList();
    EXPECT_EQ(hrbl::testing::ReadFile(chosen).find("older"), std::string::npos);
    // An answer left over would mean that a dialog expected here never opened.
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
}

TEST_F(StatusViewTest, DefaultWidthsFitTheHeadersAtTheDesktopsFont) {
    QTreeWidget* list = m_view.List();
    // Measures with the header's own font, since its size depends on the desktop; a width fixed in
    // pixels could cut off a heading under a larger font.
    const QFontMetrics metrics(list->header()->font());
    for (int column = 0; column < 4; ++column)
        EXPECT_GT(list->columnWidth(column), metrics.horizontalAdvance(list->headerItem()->text(column)))
            << list->headerItem()->text(column).toStdString();
}

// Prints to a PDF and reads the text back with pdftotext, so the check covers what really reached
// the page.
TEST_F(StatusViewTest, PrintingToAPdfGivesTheTitleHeadersRowsAndPageNumber) {
    EXPECT_FALSE(m_view.OnPrintList(false)) << "an empty list prints nothing";
    m_view.AddConnectingLine("127.0.0.1", 2121, "anonymous", "Shop");
    m_view.AddSendLine("RETR;Shop", "RETR readme-for-the-printed-page.txt");
    m_view.AddReceiveLines("226;Shop", "226 Transfer complete");
    const std::string pdf = hrbl::testing::TestPath("status-print.pdf");
    // Removes the result of an earlier run, which could otherwise pass for this one's.
    fs::remove(pdf);
    win::modal_testing::Script(win::ModalKind::PrintDialog, "Print", {win::IDOK, {pdf}});
    ASSERT_TRUE(m_view.OnPrintList(false));
    // The quotes keep the path one shell argument and "-" sends the text to standard output. If
    // the tool is absent the text is empty and the searches below fail.
    const std::string text = Output("pdftotext -layout '" + pdf + "' - 2>/dev/null");
    for (const char* part : {"FTP Status Report", "Account", "Message", "Shop", "RETR readme-for-the-printed-page.txt",
                             "226 Transfer complete", "Page 1"})
        EXPECT_NE(text.find(part), std::string::npos) << part << " in:\n" << text;
    // Cancelling the dialog prints nothing.
    fs::remove(pdf);
    win::modal_testing::Script(win::ModalKind::PrintDialog, "Print", {win::IDCANCEL, {}});
    EXPECT_FALSE(m_view.OnPrintList(false));
    EXPECT_FALSE(fs::exists(pdf));
}

// Hands file events to the follower directly, so each list can be checked right after the change
// that caused it.
TEST(TransferLog, TheTabFollowsTheProgramLogAsItGrowsShrinksAndGoes) {
    hrbl::testing::EnsureGuiApp();
    const std::string path = hrbl::testing::TestPath("ftp.log");
    std::ofstream(path, std::ios::binary) << "one\r\ntwo\r\n";
    QTreeWidget list;
    CTransferLogFollower follower;
    follower.SetList(&list);
    follower.Load(path);
    ASSERT_EQ(list.topLevelItemCount(), 2);
    EXPECT_EQ(list.topLevelItem(1)->text(0).toStdString(), "two");

    std::ofstream(path, std::ios::binary | std::ios::app) << "three\r\n";
    follower.OnFileEvent(kFileEventSize | kFileEventNewer, path.c_str());
    ASSERT_EQ(list.topLevelItemCount(), 3);
    EXPECT_EQ(list.topLevelItem(2)->text(0).toStdString(), "three");

    // The file drops from 17 bytes to 5. That it is smaller tells a new log from a grown one, so
    // the old rows must go instead of "new" being added to them.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "new\r\n"; // a new log
    follower.OnFileEvent(kFileEventSize, path.c_str());
    ASSERT_EQ(list.topLevelItemCount(), 1);
    EXPECT_EQ(list.topLevelItem(0)->text(0).toStdString(), "new");

    follower.OnFileEvent(kFileEventSize, "/some/other.log"); // not the program log
    EXPECT_EQ(list.topLevelItemCount(), 1);
    fs::remove(path);
    follower.OnFileEvent(kFileEventGone, path.c_str());
    EXPECT_EQ(list.topLevelItemCount(), 0);
    follower.StopWatching();
}

// The log functions take the name of a mutex shared with the scheduler. They report success only
// if they got the mutex and the file operation worked.
TEST(ScheduleLogs, ReadAndDeletedUnderTheirMutexesAndADeleteThatDidNotHappenSaysSo) {
    const std::string path = hrbl::testing::TestPath("hrblsche.log");
    std::ofstream(path, std::ios::binary) << "12/17 task ran\r\n";
    std::string text;
    ASSERT_TRUE(ReadScheduleLog(path, kUserScheduleLogMutex, text));
    EXPECT_EQ(text, "12/17 task ran\r\n");

    // The scheduler writing: the delete waits for it.
    std::atomic<bool> held{false}, release{false};
    std::thread scheduler([&] {
        const win::HANDLE mutex = win::CreateMutex(nullptr, win::FALSE, kUserScheduleLogMutex);
        win::WaitForSingleObject(mutex, win::INFINITE);
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        win::ReleaseMutex(mutex);
        win::CloseHandle(mutex);
    });
    // Waits until the mutex is really owned; otherwise the delete below could get it first and
    // finish at once.
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::atomic<bool> deleted{false};
    std::thread clear([&] { deleted = DeleteScheduleLog(path, kUserScheduleLogMutex); });
    // Leaves the delete time to go wrong: if it ignored the mutex, the file would be gone by the
    // next check.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(fs::exists(path));
    // Must come before the joins, as both threads are waiting for it, the second through the
    // mutex.
    release = true;
    scheduler.join();
    clear.join();
    EXPECT_TRUE(deleted);
    EXPECT_FALSE(fs::exists(path));

    // Nothing deleted: a missing file, a file that cannot be removed, a
    // mutex that cannot be made.
    EXPECT_FALSE(DeleteScheduleLog(path, kUserScheduleLogMutex));
    // A directory that isn't empty can't be removed by a plain delete, which makes a path that
    // exists but resists deletion.
    fs::create_directories(path + ".d/inner");
    EXPECT_FALSE(DeleteScheduleLog(path + ".d", kSystemScheduleLogMutex));
    EXPECT_TRUE(fs::exists(path + ".d"));
    // A directory placed where the mutex's file belongs keeps the mutex from being made. Without
    // it neither the delete nor the read may touch the log.
    const std::string blocked = win::NamedObjectPath("HRBLScheduleLogBlocked", "mutex");
    fs::create_directories(blocked);
    std::ofstream(path, std::ios::binary) << "x";
    EXPECT_FALSE(DeleteScheduleLog(path, "HRBLScheduleLogBlocked"));
    EXPECT_TRUE(fs::exists(path));
    EXPECT_FALSE(ReadScheduleLog(path, "HRBLScheduleLogBlocked", text));
    fs::remove_all(blocked);
}

} // namespace
