// The queue bar's rows: tasks made from folder-record chains with their
// columns, images and kinds, task names, the engine's reports applied to
// the rows they name (stale and unknown keys included), sub-folders handed
// back by a running task, and the "Remove Queue" rule. The queue running
// through a real server is in tests/integration/queuebar_test.cpp.
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <thread>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/options.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/queuebar.h"
#include "core/inifile.h"
#include "ftpclient/queuebarrows.h"
#include "ftpclient/taskfile.h"
#include "ftpclient/accountstree.h"
#include "tests/support/testenv.h"
#include "ftpclient/queuefile.h"
#include "ftpclient/services.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/modal.h"
#include "platform/base/namedobjects.h"
#include "platform/base/sync.h"
#include "platform/ui/tests/dialogdriver.h"
#include "platform/ui/tests/uitestsupport.h"
#include "ftpclient/ftplogdlg.h"
#include "core/programlog.h"
#include "core/appfolders.h"
#include <QApplication>
#include <QMenu>
#include <QMouseEvent>
#include "ftpclient/treelist/treelist.h"
#include "platform/ui/desktopfont.h"
#include <QFontMetrics>
#include "platform/ui/capture.h"
#include <functional>
#include <QPlainTextEdit>
#include <QTimer>
#include "tests/support/testenv.h"

namespace {

// Drives a real queue bar without a server: helpers build folder records and status reports on the
// heap, hand them to the bar, and the tests read the outcome back from cell texts, images and the
// QueueItem behind a row. One base fixture creates the bar and a site; derived fixtures add mouse
// dragging, tasks in known states, or log files and a dialog driver. Row handles are the keys of
// reports, and moving or reloading a task makes new rows, so handles are fetched again after such
// steps. Options and the quiet flag are globals, reset around the tests.
struct FileSpec {
    const char* name;
    std::int64_t size;
};

// Direction 1 is a download and 0 an upload, and source and target follow the transfer. Record(1,
// "/pub", "/dl", ...) therefore has its remote side in SourcePath, while Record(0, "/home/u/data",
// "/in", ...) has its local side there. The record and its files are allocated with new, and the
// tests do not delete them after handing them to the bar.
FolderEntry* Record(int direction, const std::string& source, const std::string& target,
                    std::initializer_list<FileSpec> files) {
    auto* record = new FolderEntry;
    // Runs before the assignments, so that the paths and direction set below override whatever
    // clearing leaves in those fields.
    ClearFolderEntry(record);
    record->Direction = direction;
    record->SourcePath = record->RootPath = source;
    record->TargetPath = record->LocalPath = target;
    // Tail is the address of the link to fill next, which keeps the files in the order given
    // without a special case for the first. With {a, b} the first pass writes record->Files and
    // the second writes a's Next. An empty list leaves Files as ClearFolderEntry set it.
    FileEntry** tail = &record->Files;
    for (const FileSpec& spec : files) {
        auto* file = new FileEntry;
        ClearFileEntry(file);
        file->Name = spec.name;
        file->Size = spec.size;
        *tail = file;
        tail = &file->Next;
    }
    // Set after the loop, since before it Files does not yet point at the first entry.
    record->CurrentFile = record->Files;
    return record;
}

// Joins the records through Next in the order given and returns the first, or null for an empty
// list. A Next already set on a record is overwritten, except on the last one, whose link is left
// as it was.
FolderEntry* Chain(std::initializer_list<FolderEntry*> records) {
    FolderEntry* head = nullptr;
    FolderEntry** tail = &head;
    for (FolderEntry* record : records) {
        *tail = record;
        tail = &record->Next;
    }
    return head;
}

// Makes a report for one row. The mask says which value fields count, so a caller that sets a mask
// bit fills the matching field before passing the report on. The object is handed to
// OnTransferStatus and not deleted by the tests, which is why it can be built inline in a call.
QueueStatusUpdate* Update(win::HTREEITEM row, std::uint32_t mask) {
    auto* update = new QueueStatusUpdate;
    update->QueueRow = row;
    update->Mask = mask;
    return update;
}

// A fixed moment, so start and finish cells filled from it can be compared with each other. The
// sum is 13,416,834,030 seconds, which times ten million needs more than 32 bits; hence the
// unsigned 64-bit arithmetic and the split, with the low half first as FILETIME declares it.
win::FILETIME SomeTime() {
    // 2026-03-01 10:20:30 as 100-ns ticks since 1601.
    const std::uint64_t ticks = (1772360430ull + 11644473600ull) * 10000000ull;
    return {static_cast<win::DWORD>(ticks & 0xFFFFFFFFu), static_cast<win::DWORD>(ticks >> 32)};
}

// Each test gets its own bar and one site that lives in the fixture. Rows keep a pointer to the
// site they were queued with, so m_site has to outlast them; a change to m_site is visible through
// the rows' items.
class QueueBarTest : public ::testing::Test {
protected:
    // The GUI application has to exist before a widget is created, and the options are reset
    // before CreateBar so that the bar starts from defaults and not from what an earlier test
    // left.
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        ResetProgramOptions();
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        InitSiteInfo(&m_site);
        m_site.FullName = "Work/Example";
        // No accounts tree stands behind this handle. It is an arbitrary non-null key that rows
        // copy into AccountItem and that IsAccountBusy is asked about, so it must be compared and
        // not dereferenced.
        m_site.TreeItem = reinterpret_cast<win::HTREEITEM>(0x4711);
        ASSERT_TRUE(m_bar.CreateBar(nullptr));
    }
    // Several tests set g_bQuietMode to 1 and leave it so; clearing it here keeps the next test
    // interactive. The bar is destroyed first, while the options are still those of the test.
    void TearDown() override {
        m_bar.DestroyWindow();
        ResetProgramOptions();
        g_bQuietMode = 0;
    }

    win::CTreeListCtrl& List() { return m_bar.QueueList(); }
    std::string Cell(win::HTREEITEM row, int column) { return List().GetItemText(row, column); }
    // Column 0 gives the row's own image, which stands for its state: tests compare it directly
    // with values such as kQueueDone. For another column the sub-item flag is added and that
    // cell's image comes back.
    int Image(win::HTREEITEM row, int column = 0) {
        win::TVITEMA item{};
        item.mask = win::TVIF_IMAGE | (column ? win::TLIF_SUBITEM : 0);
        item.hItem = row;
        // With the sub-item flag set, cChildren carries the column number and not a count of
        // children.
        item.cChildren = column;
        List().GetItem(&item);
        return item.iImage;
    }
    // Takes a snapshot of the direct children from top to bottom, without grandchildren. Walking
    // siblings while deleting or moving rows would lose the place; a vector does not, though
    // handles in it go stale once their rows are gone.
    std::vector<win::HTREEITEM> Children(win::HTREEITEM row) {
        std::vector<win::HTREEITEM> rows;
        for (win::HTREEITEM child = List().GetChildItem(row); child; child = List().GetNextSiblingItem(child))
            rows.push_back(child);
        return rows;
    }
    std::vector<std::string> Texts(const std::vector<win::HTREEITEM>& rows) {
        std::vector<std::string> texts;
        for (win::HTREEITEM row : rows)
            texts.push_back(List().GetItemText(row));
        return texts;
    }
    // Reads the list anew at each call, so Tasks()[0] is whatever stands first at that moment.
    // Tests hold on to a result only while the rows stay put.
    std::vector<win::HTREEITEM> Tasks() { return Children(win::TVI_ROOT); }

    SiteInfo m_site;
    CBriskSearchListView m_bar;
};

TEST_F(QueueBarTest, TheBarHasFourTabsAndTheQueueListItsNineColumns) {
    EXPECT_EQ(m_bar.CurrentTab(), kTabBrowseSession);
    m_bar.ShowTab(kTabQueue);
    EXPECT_EQ(m_bar.CurrentTab(), kTabQueue);
    EXPECT_EQ(m_bar.TabTitle(), "FTP Queue");
    ASSERT_EQ(List().GetColumnCount(), kQueueColumnCount);
    const int widths[kQueueColumnCount] = {100, 100, 60, 60, 135, 135, 60, 60, 135};
    for (int column = 0; column < kQueueColumnCount; ++column) {
        // Start and finish may be wider than their nominal 135, because they must hold a formatted
        // time in the desktop's font; the other columns match their widened nominal width exactly.
        if (column != kQueueColStart && column != kQueueColFinish)
            EXPECT_EQ(List().GetColumnWidth(column), win::WidenForDesktopFont(widths[column])) << column;
        else
            EXPECT_GE(List().GetColumnWidth(column), win::WidenForDesktopFont(widths[column])) << column;
    }
    // The texts the columns were made for fit at the desktop's font.
    const QFontMetrics metrics(List().Widget()->font());
    const QString time = QString::fromStdString(FormatQueueTime(SomeTime()));
    for (int column : {kQueueColStart, kQueueColFinish})
        EXPECT_GT(List().GetColumnWidth(column), metrics.horizontalAdvance(time) + 4) << column;
    EXPECT_GT(List().GetColumnWidth(kQueueColType), 16 + metrics.horizontalAdvance("Download"));
    EXPECT_GT(List().GetColumnWidth(kQueueColSize), metrics.horizontalAdvance("31,457,280") + 4);
    EXPECT_EQ(List().GetExtendedStyle() & kQueueListExStyle, kQueueListExStyle);
    EXPECT_EQ(win::ImageList_GetImageCount(List().GetImageList(win::TVSIL_NORMAL)), kQueueImageCount);

    // Widths changed by the user come back with the next bar.
    List().SetColumnWidth(kQueueColLocal, 222);
    // The width has to survive the window itself: destroying the bar stores it and creating one
    // reads it back. This comes last in the test because the checks above expect default widths.
    m_bar.DestroyWindow();
    ASSERT_TRUE(m_bar.CreateBar(nullptr));
    EXPECT_EQ(List().GetColumnWidth(kQueueColLocal), 222);
}

TEST_F(QueueBarTest, AClippedCellShowsItsWholeTextInTheTip) {
    const std::string local = "/home/user/downloads/a/folder/with/a/name/far/too/long/for/its/column";
    // Two files make this a folder task, whose local cell is the folder path itself. A single file
    // would give a single-file task with "/a" appended to that cell, and the comparison with the
    // tip at the end would fail.
    ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, "/pub", local, {{"a", 1}, {"b", 2}}), &m_site, win::FALSE,
                                         win::TVI_ROOT));
    m_bar.ShowTab(kTabQueue);
    m_bar.GetWidget()->resize(1200, 200);
    m_bar.GetWidget()->show();
    auto* widget = List().Widget();
    widget->grab(); // label widths come from painting
    win::RECT cell{};
    ASSERT_TRUE(List().GetItemRect(Tasks()[0], kQueueColLocal, &cell, win::TRUE));
    // The middle of the cell, so that the point is inside it whatever the font and row height are.
    // The rectangle is in viewport coordinates, and the event is sent to the viewport for that
    // reason.
    const QPointF at((cell.left + cell.right) / 2.0, (cell.top + cell.bottom) / 2.0);
    QMouseEvent move(QEvent::MouseMove, at, widget->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    // sendEvent delivers before it returns, so the tip can be checked at once without running the
    // event loop.
    QApplication::sendEvent(widget->viewport(), &move);
    const win::HWND tip = List().GetToolTips();
    ASSERT_NE(tip, nullptr);
    EXPECT_TRUE(win::IsWindowVisible(tip));
    EXPECT_EQ(win::GetWindowText(tip), local);
}

// Starts with three download tasks, alpha, beta and gamma, of two file rows each, in a window that
// is shown so that rows have rectangles to aim at.
class QueueDragTest : public QueueBarTest {
protected:
    void SetUp() override {
        QueueBarTest::SetUp();
        for (const char* folder : {"/alpha", "/beta", "/gamma"})
            ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, folder, "/dl", {{"a", 1}, {"b", 2}}), &m_site, win::FALSE,
                                                 win::TVI_ROOT));
        m_bar.ShowTab(kTabQueue);
        m_bar.GetWidget()->resize(900, 300);
        m_bar.GetWidget()->show();
    }
    QWidget* Viewport() { return List().Widget()->viewport(); }
    // A point just inside the left edge of the label and halfway down the row, in viewport
    // coordinates. The last argument asks for the label's rectangle, not the whole row's.
    QPoint LabelOf(win::HTREEITEM row) {
        win::RECT label{};
        EXPECT_TRUE(List().GetItemRect(row, &label, win::TRUE));
        return {label.left + 4, (label.top + label.bottom) / 2};
    }
    // Follows Qt's rules for mouse events: a move has no causing button, and the buttons argument
    // is the state after the event. A press and a dragging move thus pass LeftButton, and a
    // release passes NoButton. The position is local to the widget that receives the event.
    void Mouse(QEvent::Type type, QWidget* widget, QPoint at, Qt::MouseButtons buttons) {
        const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent event(type, at, widget->mapToGlobal(at), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(widget, &event);
    }
    // Press on the row, move a few pixels (the drag starts), move to the
    // target point of that widget and release there.
    void Drag(win::HTREEITEM row, QWidget* onto, QPoint to) {
        // Read once, before the press, so that the press and the first move are measured from the
        // same point whatever the list does in between.
        const QPoint from = LabelOf(row);
        Mouse(QEvent::MouseButtonPress, Viewport(), from, Qt::LeftButton);
        // Six pixels in both directions are enough for the list to treat the gesture as a drag and
        // not a click. The move stays over the list even when the drop point lies on another
        // widget.
        Mouse(QEvent::MouseMove, Viewport(), from + QPoint(6, 6), Qt::LeftButton);
        Mouse(QEvent::MouseMove, onto, to, Qt::LeftButton);
        Mouse(QEvent::MouseButtonRelease, onto, to, Qt::NoButton);
    }
};

TEST_F(QueueDragTest, ADroppedTaskMovesAfterTheDropRowsTaskWithItsRowsAndReports) {
    const win::HTREEITEM alpha = Tasks()[0];
    // Saved before the drag, because the handle in alpha does not name the moved row afterwards;
    // the cell text is compared through the new handle.
    const std::string local = Cell(alpha, kQueueColLocal);
    // Onto a file row of gamma: alpha goes after gamma.
    Drag(alpha, Viewport(), LabelOf(Children(Tasks()[2])[1]));
    // Both the dragged row and the mouse capture have to be given up at the drop. A capture left
    // behind would keep sending later mouse events to the list.
    EXPECT_EQ(m_bar.DraggedRow(), nullptr);
    EXPECT_EQ(win::GetCapture(), nullptr);
    ASSERT_EQ(Texts(Tasks()), (std::vector<std::string>{"beta", "gamma", "alpha"}));
    const win::HTREEITEM moved = Tasks()[2];
    EXPECT_EQ(Texts(Children(moved)), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(Cell(moved, kQueueColLocal), local);
    EXPECT_EQ(Cell(moved, kQueueColAccount), "Work/Example");
    EXPECT_EQ(Cell(Children(moved)[1], kQueueColSize), "2");
    // The engine's keys name the new rows.
    QueueItem* item = m_bar.GetQueueItem(moved);
    ASSERT_NE(item, nullptr);
    // Moving builds new rows, so the back links in the records must be rewritten: Folder->QueueRow
    // for the task and File->Work4 for a file. They are the keys that status reports carry, and an
    // old value would make a report miss its row.
    EXPECT_EQ(item->Folder->QueueRow, moved);
    const win::HTREEITEM file = Children(moved)[0];
    EXPECT_EQ(m_bar.GetQueueItem(file)->File->Work4, file);
    // Goes beyond comparing the links: a report sent under the new key has to reach the moved file
    // row and change its image.
    auto* update = Update(file, kQueueMaskState);
    update->State = kQueueDone;
    m_bar.OnTransferStatus(kQueueUpdateFields, update);
    EXPECT_EQ(Image(file), kQueueDone);
}

TEST_F(QueueDragTest, DragsThatMustNotMoveAnything) {
    const std::vector<std::string> order = {"alpha", "beta", "gamma"};
    struct Case {
        const char* what;
        std::function<void()> drag;
    };
    // The lambdas look up their rows when they run, not when the table is built, so each case
    // works on the list as the previous one left it. That the order is unchanged after each case
    // is also what makes the indexes valid for the next.
    const Case cases[] = {
        {"onto a row of its own task", [&] { Drag(Tasks()[1], Viewport(), LabelOf(Children(Tasks()[1])[0])); }},
        {"onto no row", [&] { Drag(Tasks()[0], Viewport(), {40, 280}); }},
        {"outside the list", [&] { Drag(Tasks()[0], m_bar.GetWidget(), {-50, -50}); }},
        {"a sub-row", [&] { Drag(Children(Tasks()[0])[0], Viewport(), LabelOf(Tasks()[2])); }},
        {"a task this instance runs",
         [&] {
             // The flag is set by hand, with no mutex taken, since the drag test needs just the
             // item's mark of being held. It is cleared straight after the drag so that the cases
             // and checks that follow see a free task.
             m_bar.GetQueueItem(Tasks()[0])->Held = win::TRUE;
             Drag(Tasks()[0], Viewport(), LabelOf(Tasks()[2]));
             m_bar.GetQueueItem(Tasks()[0])->Held = win::FALSE;
         }},
    };
    for (const Case& c : cases) {
        c.drag();
        EXPECT_EQ(Texts(Tasks()), order) << c.what;
        EXPECT_EQ(m_bar.DraggedRow(), nullptr) << c.what;
        EXPECT_EQ(win::GetCapture(), nullptr) << c.what;
    }
    // Cancel mode ends a drag without a move.
    Mouse(QEvent::MouseButtonPress, Viewport(), LabelOf(Tasks()[0]), Qt::LeftButton);
    Mouse(QEvent::MouseMove, Viewport(), LabelOf(Tasks()[0]) + QPoint(6, 6), Qt::LeftButton);
    // Shows that the drag did begin. Without this the null row after the cancel would prove
    // nothing.
    EXPECT_EQ(m_bar.DraggedRow(), Tasks()[0]);
    // SendMessage returns after the bar has handled the message, so the state can be checked on
    // the next line. The release over gamma that follows must then find no drag to complete.
    win::SendMessage(m_bar.GetSafeHwnd(), 0x001F, 0, 0);
    EXPECT_EQ(m_bar.DraggedRow(), nullptr);
    EXPECT_EQ(win::GetCapture(), nullptr);
    Mouse(QEvent::MouseButtonRelease, Viewport(), LabelOf(Tasks()[2]), Qt::NoButton);
    EXPECT_EQ(Texts(Tasks()), order);
    // Moving a row after itself or under its own subtree is refused.
    EXPECT_EQ(m_bar.MoveItemTree(Tasks()[0], win::TVI_ROOT, Tasks()[0], false, nullptr), nullptr);
    // The first call names the row as its own predecessor, the second names its child as the new
    // parent, which would cut the subtree off from the root. Both answer null and leave the order
    // alone.
    EXPECT_EQ(m_bar.MoveItemTree(Tasks()[0], Children(Tasks()[0])[0], win::TVI_LAST, false, nullptr), nullptr);
    EXPECT_EQ(Texts(Tasks()), order);
}

TEST_F(QueueBarTest, AChainOfThreeRecordsGivesThreeTasksTheLastASingleFile) {
    // Covers the three shapes a record can take. Two files give a folder task; one file in a
    // record that is not the last still gives a folder task with one row below; one file in the
    // last record becomes a single-file task. The names come from "/pub/docs/", from the upload's
    // local "/home/u/data", and from the file itself.
    FolderEntry* chain = Chain({Record(1, "/pub/docs/", "/home/u/dl", {{"a.txt", 1234}, {"b.txt", 5}}),
                                Record(0, "/home/u/data", "/in", {{"x.bin", 1000000}}),
                                Record(1, "/pub", "/home/u/dl", {{"z.iso", 42}})});
    ASSERT_TRUE(m_bar.AddTransferEntries(chain, &m_site, win::FALSE, win::TVI_ROOT));

    std::vector<win::HTREEITEM> tasks = Tasks();
    ASSERT_EQ(Texts(tasks), (std::vector<std::string>{"docs", "data", "z.iso"}));
    for (win::HTREEITEM task : tasks) {
        EXPECT_EQ(Image(task), kQueueWaiting);
        EXPECT_EQ(Cell(task, kQueueColAccount), "Work/Example");
        EXPECT_EQ(Image(task, kQueueColAccount), kQueueImageEmpty);
        EXPECT_EQ(Cell(task, kQueueColStart), "");
        EXPECT_EQ(Cell(task, kQueueColStatus), "");
    }

    // A folder task: folder paths, one file row per file.
    QueueItem* docs = m_bar.GetQueueItem(tasks[0]);
    ASSERT_NE(docs, nullptr);
    EXPECT_EQ(docs->RowKind, kQueueRowFolder);
    EXPECT_EQ(docs->TaskKind, kQueueTaskTransfer);
    EXPECT_EQ(docs->Site, &m_site);
    EXPECT_EQ(docs->AccountItem, m_site.TreeItem);
    ASSERT_NE(docs->Folder, nullptr);
    EXPECT_EQ(docs->Folder->QueueRow, tasks[0]);
    // The files have moved from the record to their rows: each file row's item now holds its
    // FileEntry, and the task keeps the folder record without a list. Code that wants a task's
    // files has to go through the rows.
    EXPECT_EQ(docs->Folder->Files, nullptr);
    EXPECT_EQ(Cell(tasks[0], kQueueColType), "Download");
    EXPECT_EQ(Image(tasks[0], kQueueColType), kQueueImageDownload);
    EXPECT_EQ(Cell(tasks[0], kQueueColLocal), "/home/u/dl");
    EXPECT_EQ(Cell(tasks[0], kQueueColRemote), "/pub/docs/");
    EXPECT_EQ(Cell(tasks[0], kQueueColSize), "");
    std::vector<win::HTREEITEM> files = Children(tasks[0]);
    ASSERT_EQ(Texts(files), (std::vector<std::string>{"a.txt", "b.txt"}));
    QueueItem* a = m_bar.GetQueueItem(files[0]);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->RowKind, kQueueRowFile);
    // Rows of one task share its id, which is how a row found by path can be tied to the right
    // task.
    EXPECT_EQ(a->TaskId, docs->TaskId);
    EXPECT_EQ(a->Folder, nullptr);
    ASSERT_NE(a->File, nullptr);
    EXPECT_EQ(a->File->Work4, files[0]);
    EXPECT_EQ(Cell(files[0], kQueueColSize), "1,234");
    // The file's path is the folder plus the name, with a slash put in where it is lacking:
    // "/home/u/dl" gains one, while "/pub/docs/" on the next line already ends in one and is not
    // doubled.
    EXPECT_EQ(Cell(files[0], kQueueColLocal), "/home/u/dl/a.txt");
    EXPECT_EQ(Cell(files[0], kQueueColRemote), "/pub/docs/a.txt");
    EXPECT_EQ(Cell(files[0], kQueueColAccount), "");

    // An upload of one file that is not the last record: a folder task with its file row.
    EXPECT_EQ(Cell(tasks[1], kQueueColType), "Upload");
    EXPECT_EQ(Image(tasks[1], kQueueColType), kQueueImageUpload);
    EXPECT_EQ(Cell(tasks[1], kQueueColLocal), "/home/u/data");
    EXPECT_EQ(Cell(tasks[1], kQueueColRemote), "/in");
    std::vector<win::HTREEITEM> uploads = Children(tasks[1]);
    ASSERT_EQ(uploads.size(), 1u);
    EXPECT_EQ(Cell(uploads[0], kQueueColSize), "1,000,000");
    EXPECT_EQ(Cell(uploads[0], kQueueColLocal), "/home/u/data/x.bin");
    EXPECT_EQ(Cell(uploads[0], kQueueColRemote), "/in/x.bin");

    // The last record with one file: a single-file task without rows below.
    QueueItem* single = m_bar.GetQueueItem(tasks[2]);
    ASSERT_NE(single, nullptr);
    EXPECT_EQ(single->RowKind, kQueueRowSingleFile);
    ASSERT_NE(single->File, nullptr);
    EXPECT_EQ(single->File->Work4, tasks[2]);
    // In a single-file task one row plays both parts, so the folder record and the file entry
    // carry the same key.
    EXPECT_EQ(single->Folder->QueueRow, tasks[2]);
    EXPECT_TRUE(Children(tasks[2]).empty());
    EXPECT_EQ(Cell(tasks[2], kQueueColSize), "42");
    EXPECT_EQ(Cell(tasks[2], kQueueColLocal), "/home/u/dl/z.iso");
    EXPECT_EQ(Cell(tasks[2], kQueueColRemote), "/pub/z.iso");

    EXPECT_EQ(m_bar.GetFirstQueueItem(), docs);
    EXPECT_EQ(m_bar.GetTopLevelItem(files[1]), tasks[0]);
    // Tree paths join the row names with a backslash, whatever separators the local and remote
    // paths use. The stored-path lookup takes the same form.
    EXPECT_EQ(m_bar.GetItemTreePath(files[1]), "docs\\b.txt");
}

// Resetting rows for a run (or the run after a stop) keeps the files'
// sizes on show.
TEST_F(QueueBarTest, ResetRowsKeepTheFilesSizes) {
    FolderEntry* chain = Chain({Record(1, "/pub/docs/", "/home/u/dl", {{"a.txt", 1234}, {"b.txt", 5}}),
                                Record(1, "/pub", "/home/u/dl", {{"z.iso", 4200000}})});
    ASSERT_TRUE(m_bar.AddTransferEntries(chain, &m_site, win::FALSE, win::TVI_ROOT));
    // These handles, and the file handles below, are taken before the jobs are built and still
    // used afterwards, because a reset clears the rows in place and does not make new ones. The
    // list that BuildTransferJob returns belongs to the caller and is freed at once.
    std::vector<win::HTREEITEM> tasks = Tasks();
    ASSERT_EQ(tasks.size(), 2u);
    std::vector<win::HTREEITEM> files = Children(tasks[0]);
    ASSERT_EQ(files.size(), 2u);
    // Building a task's job resets its rows, as its run and a resume do.
    for (win::HTREEITEM task : tasks)
        FreeFolderList(m_bar.BuildTransferJob(task));
    // Empty because a folder task shows no total, not because the reset cleared it; the sizes
    // stand in the file rows and in the single-file task's own row.
    EXPECT_EQ(Cell(tasks[0], kQueueColSize), "");
    EXPECT_EQ(Cell(files[0], kQueueColSize), "1,234");
    EXPECT_EQ(Cell(files[1], kQueueColSize), "5");
    EXPECT_EQ(Cell(tasks[1], kQueueColSize), "4,200,000");
}

TEST_F(QueueBarTest, TaskNamesFollowThePathsAndAreMadeUnique) {
    struct Case {
        const char* path;
        int direction;
        const char* name;
    };
    // The name is what follows the last slash. A download first drops a trailing slash, so
    // "/pub/docs/" gives "docs", while an upload does not, so "/home/u/data/" gives an empty name.
    // The bare root has nothing to take a name from and gets a fixed one.
    const Case cases[] = {
        {"/", 1, "<root>"},          {"/pub/docs/", 1, "docs"}, {"/pub/docs", 1, "docs"},
        {"/home/u/data/", 0, ""},    {"/home/u/data", 0, "data"}, {"notes.txt", 0, "notes.txt"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(m_bar.MakeTaskNameFromPath(c.path, c.direction, true), c.name) << c.path;

    for (const char* folder : {"/pub/docs/", "/srv/docs", "/x/docs/", "/y/Docs"})
        ASSERT_TRUE(m_bar.QueueFolderDownload(folder, "/home/u/dl", &m_site, win::FALSE));
    // A name already in use gets the first free number: the second "docs" becomes "docs (1)" and
    // the third "docs (2)". The comparison heeds case, so "Docs" counts as a new name and stays as
    // it is.
    EXPECT_EQ(Texts(Tasks()), (std::vector<std::string>{"docs", "docs (1)", "docs (2)", "Docs"}));
    // A whole-folder task keeps its record, marked to be listed with its sub-folders.
    QueueItem* item = m_bar.GetQueueItem(Tasks()[0]);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->Folder->NeedsListing, 1);
    EXPECT_EQ(item->Folder->Recursive, 1);
    EXPECT_EQ(item->Folder->QueueRow, Tasks()[0]);
}

TEST_F(QueueBarTest, FieldReportsChangeTheirRowOnly) {
    ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, "/pub", "/dl", {{"a", 10}, {"b", 20}}), &m_site, win::FALSE,
                                         win::TVI_ROOT));
    win::HTREEITEM task = Tasks()[0];
    win::HTREEITEM a = Children(task)[0];
    win::HTREEITEM b = Children(task)[1];

    // Two mask bits, so the start time and the state are applied. The finish cell is checked to be
    // empty afterwards, because the end time's bit is not set.
    QueueStatusUpdate* started = Update(a, kQueueMaskStartTime | kQueueMaskState);
    // Marks the report as being about a file. The byte count of a later report changes a size just
    // when this is set.
    started->FileLevel = 1;
    started->StartTime = SomeTime();
    started->State = kQueueStarted;
    EXPECT_EQ(m_bar.OnTransferStatus(kQueueUpdateFields, started), 1);
    EXPECT_EQ(Image(a), kQueueStarted);
    EXPECT_NE(Cell(a, kQueueColStart), "");
    EXPECT_EQ(Cell(a, kQueueColFinish), "");
    EXPECT_EQ(Image(b), kQueueWaiting);
    EXPECT_EQ(Image(task), kQueueWaiting);

    QueueStatusUpdate* done = Update(a, kQueueMaskEndTime | kQueueMaskBytes | kQueueMaskState);
    done->FileLevel = 1;
    done->EndTime = SomeTime();
    done->Bytes = 2048;
    done->State = kQueueDone;
    m_bar.OnTransferStatus(kQueueUpdateFields, done);
    EXPECT_EQ(Image(a), kQueueDone);
    // Both cells were formatted from the same fixed time, so equal texts show that the end time
    // went through the same formatting into its own column.
    EXPECT_EQ(Cell(a, kQueueColFinish), Cell(a, kQueueColStart));
    EXPECT_EQ(Cell(a, kQueueColSize), "2,048");
    // The report changes the record as well as the cell: File->Size goes from 10 to 2048 together
    // with the text. A change to one alone would let a later save and the list disagree.
    EXPECT_EQ(m_bar.GetQueueItem(a)->File->Size, 2048);
    EXPECT_EQ(m_bar.GetQueueItem(a)->State, kQueueDone);

    // Bytes of a report that is not about a file leave the size alone.
    QueueStatusUpdate* rowBytes = Update(b, kQueueMaskBytes);
    rowBytes->Bytes = 999;
    m_bar.OnTransferStatus(kQueueUpdateFields, rowBytes);
    EXPECT_EQ(Cell(b, kQueueColSize), "20");

    struct ResultCase {
        int code;
        const char* text;
    };
    // Each code is applied to the same task row and replaces the text before it. A code without a
    // text of its own, such as 77, falls back to "Unknown Error", and so does 0 when the state is
    // failed. The space at the end of the first text is part of it.
    const ResultCase results[] = {{2, "Fail to download "}, {909, "Failed to connect"}, {0, "Unknown Error"},
                                  {77, "Unknown Error"}};
    for (const ResultCase& r : results) {
        QueueStatusUpdate* failed = Update(task, kQueueMaskState | kQueueMaskResult);
        failed->State = kQueueFailed;
        failed->Result = r.code;
        m_bar.OnTransferStatus(kQueueUpdateFields, failed);
        EXPECT_EQ(Cell(task, kQueueColStatus), r.text) << r.code;
        EXPECT_EQ(Image(task), kQueueFailed);
    }
    // A result set on the task is not passed down to its file rows.
    EXPECT_EQ(Cell(b, kQueueColStatus), "");
}

TEST_F(QueueBarTest, ReportsForRowsThatAreGoneOrUnknownChangeNothing) {
    ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, "/pub", "/dl", {{"a", 10}, {"b", 20}}), &m_site, win::FALSE,
                                         win::TVI_ROOT));
    win::HTREEITEM task = Tasks()[0];
    win::HTREEITEM gone = Children(task)[0];
    List().DeleteItem(gone);
    // Three ways a key can be bad: a row that existed and was deleted, a value that was no row at
    // all, and null. The bar has to look the key up among its rows before using it, since the
    // first two are non-null and would be followed into invalid memory.
    for (win::HTREEITEM key : {gone, reinterpret_cast<win::HTREEITEM>(0x7777), static_cast<win::HTREEITEM>(nullptr)}) {
        QueueStatusUpdate* update = Update(key, kQueueMaskState | kQueueMaskResult);
        update->State = kQueueDone;
        update->Result = 2;
        EXPECT_EQ(m_bar.OnTransferStatus(kQueueUpdateFields, update), 1);
        // Folders handed over for a missing row are freed all the same.
        QueueStatusUpdate* found = Update(key, 0);
        // ParentFolder is the head of the chain and NewFolders the point in it from which records
        // are new. Here both name the same single record, so it must be freed once and not through
        // each pointer.
        found->ParentFolder = found->NewFolders = Record(1, "/pub/sub", "/dl", {{"c", 1}});
        EXPECT_EQ(m_bar.OnTransferStatus(kQueueAddFolders, found), 1);
        EXPECT_EQ(m_bar.OnTransferStatus(kQueueRemoveRow, Update(key, 0)), 1);
    }
    // The task and one file are left of the original three rows, so neither the removal reports
    // nor the folders handed over have changed the list.
    EXPECT_EQ(List().GetCount(), 2u);
    EXPECT_EQ(Image(task), kQueueWaiting);
    EXPECT_EQ(Cell(task, kQueueColStatus), "");
    EXPECT_EQ(Cell(Children(task)[0], kQueueColStatus), "");
}

TEST_F(QueueBarTest, TheReleaseMaskFreesTheTaskLockOfAnyRowBelowIt) {
    ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, "/pub", "/dl", {{"a", 10}, {"b", 20}}), &m_site, win::FALSE,
                                         win::TVI_ROOT));
    QueueItem* task = m_bar.GetQueueItem(Tasks()[0]);
    // Answers 1 when the lock was taken and 0 when it was not, and sets Held on the item.
    ASSERT_EQ(LockQueueItem(task), 1);
    EXPECT_EQ(LockQueueItem(task), 0); // held already
    // The report names the second file row, yet the lock belongs to the task. The bar has to climb
    // from the row to its top-level task to find the item to release.
    m_bar.OnTransferStatus(kQueueUpdateFields, Update(Children(Tasks()[0])[1], kQueueMaskReleaseMutex));
    EXPECT_FALSE(task->Held);
    // Locking again shows that the lock itself was released and not just the flag cleared.
    EXPECT_EQ(LockQueueItem(task), 1);
    UnlockQueueItem(task);
}

TEST_F(QueueBarTest, SubFoldersFoundByARunningTaskBecomeRowsOfIt) {
    ASSERT_TRUE(m_bar.QueueFolderDownload("/pub/docs", "/dl", &m_site, win::FALSE));
    ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, "/etc", "/dl", {{"x", 1}, {"y", 2}}), &m_site, win::FALSE,
                                         win::TVI_ROOT));
    win::HTREEITEM task = Tasks()[0];
    win::HTREEITEM other = Tasks()[1];
    QueueItem* otherItem = m_bar.GetQueueItem(other);
    // Four at this point: the folder task without rows below it, and the other task with its two
    // files.
    const std::size_t rowsBefore = List().GetCount();

    // The engine listed the task's folder: its files, two sub-folders it
    // added, one record it made for itself, and a later record of another
    // task whose files have rows already.
    FolderEntry* listed = Record(1, "/pub/docs", "/dl", {{"one", 1}, {"two", 2}});
    // Ties the listed record to the existing task row, so its files become rows there and no
    // second row is made for the folder.
    listed->QueueRow = task;
    FolderEntry* sub1 = Record(1, "/pub/docs/sub1", "/dl", {});
    FolderEntry* sub2 = Record(1, "/pub/docs/sub2", "/dl", {});
    sub1->NeedsListing = sub1->Recursive = sub2->NeedsListing = sub2->Recursive = 1;
    // A state left from the engine's run. The row made for this folder has to start afresh, so the
    // checks below expect State 0 and the waiting image.
    sub2->State = 550;
    FolderEntry* own = Record(1, "/pub/docs/own", "/dl", {});
    // This flag sets the engine's own record apart from the found folders, and no row named "own"
    // appears below the task.
    own->Subfolder = 1;
    FolderEntry* later = Record(1, "/etc", "/dl", {{"x", 1}, {"y", 2}});
    later->QueueRow = other;
    // A file whose Work4 is already set has a row. That is how the bar tells these two from "one"
    // and "two", whose keys are still empty and which need rows.
    later->Files->Work4 = Children(other)[0];
    later->Files->Next->Work4 = Children(other)[1];
    FolderEntry* done = Record(1, "/finished", "/dl", {});
    // "/finished" stands before the point where the new records begin, so it gets no row although
    // it belongs to the chain that is handed over.
    done->Next = Chain({listed, sub1, sub2, own, later});

    QueueStatusUpdate* update = Update(task, 0);
    update->NewFolders = listed;
    update->ParentFolder = done;
    EXPECT_EQ(m_bar.OnTransferStatus(kQueueAddFolders, update), 1);

    std::vector<win::HTREEITEM> below = Children(task);
    ASSERT_EQ(Texts(below), (std::vector<std::string>{"one", "two", "sub1", "sub2"}));
    const std::int64_t id = m_bar.GetQueueItem(task)->TaskId;
    for (win::HTREEITEM row : below)
        EXPECT_EQ(m_bar.GetQueueItem(row)->TaskId, id);
    EXPECT_EQ(m_bar.GetQueueItem(below[0])->RowKind, kQueueRowFile);
    QueueItem* sub = m_bar.GetQueueItem(below[3]);
    EXPECT_EQ(sub->RowKind, kQueueRowFolder);
    EXPECT_EQ(sub->Folder->QueueRow, below[3]);
    EXPECT_EQ(sub->Folder->State, 0);
    EXPECT_EQ(Image(below[3]), kQueueWaiting);
    EXPECT_EQ(Cell(below[3], kQueueColRemote), "/pub/docs/sub2");
    EXPECT_EQ(Cell(below[0], kQueueColRemote), "/pub/docs/one");
    // The other task's files keep their rows, not doubled.
    EXPECT_EQ(Children(other).size(), 2u);
    EXPECT_EQ(m_bar.GetQueueItem(other), otherItem);
    // One, two, sub1 and sub2 are the four new rows, which takes the count from 4 to 8. The
    // finished record, the engine's own and the other task's add none.
    EXPECT_EQ(List().GetCount(), rowsBefore + 4);
    // The folder lookup ignores case, as "SUB1" finds the row "sub1".
    EXPECT_EQ(m_bar.FindRowByPath(List().GetChildItem(task), "SUB1", id, 1), below[2]);
    EXPECT_EQ(m_bar.FindRowByPath(List().GetChildItem(task), "one", id, 1), nullptr); // file rows are passed over
    EXPECT_EQ(m_bar.FindRowByStoredPath(List().GetRootItem(), "docs\\sub2", id), below[3]);
    // The same path with another id finds nothing: both have to match, since tasks of different
    // runs may carry the same names.
    EXPECT_EQ(m_bar.FindRowByStoredPath(List().GetRootItem(), "docs\\sub2", id + 1), nullptr);
}

TEST_F(QueueBarTest, RemoveQueueDropsAFinishedTaskButASchedulesSubRowsOnly) {
    for (const char* folder : {"/a", "/b"})
        ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, folder, "/dl", {{"x", 1}, {"y", 2}}), &m_site, win::FALSE,
                                             win::TVI_ROOT));
    win::HTREEITEM plain = Tasks()[0];
    win::HTREEITEM daily = Tasks()[1];
    // A scheduled task is needed again for its next run, so its own row has to survive the removal
    // that follows while its file rows go.
    m_bar.GetQueueItem(daily)->Scheduled = win::TRUE;
    m_bar.GetQueueItem(daily)->Type = 1;

    // Off: nothing goes.
    g_optFtpRemoveQueue = 0;
    m_bar.OnTransferStatus(kQueueRemoveRow, Update(plain, 0));
    // Two tasks with two files each make six rows.
    EXPECT_EQ(List().GetCount(), 6u);

    g_optFtpRemoveQueue = 1;
    // A sub-row's report is not a task's end.
    m_bar.OnTransferStatus(kQueueRemoveRow, Update(Children(plain)[0], 0));
    EXPECT_EQ(List().GetCount(), 6u);
    m_bar.OnTransferStatus(kQueueRemoveRow, Update(daily, 0));
    EXPECT_EQ(Texts(Tasks()), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(Children(daily).empty());
    m_bar.OnTransferStatus(kQueueRemoveRow, Update(plain, 0));
    EXPECT_EQ(Texts(Tasks()), (std::vector<std::string>{"b"}));
}

TEST_F(QueueBarTest, AFolderRowWithoutItemTakesNoSubFolders) {
    // A row put straight into the list has no QueueItem behind it. AddTransferEntries has nothing
    // to attach folders to and must refuse before it makes any row.
    win::HTREEITEM bare = List().InsertItem("bare");
    FolderEntry* chain = Record(1, "/pub/sub", "/dl", {{"f", 1}});
    EXPECT_FALSE(m_bar.AddTransferEntries(chain, &m_site, win::TRUE, bare));
    EXPECT_TRUE(Children(bare).empty());
}

TEST_F(QueueBarTest, DroppedFilesMakeOneUploadTaskAndEachDroppedFolderItsOwn) {
    const std::string root = hrbl::testing::TestRoot() + "/drop";
    std::filesystem::create_directories(root + "/photos");
    std::filesystem::create_directories(root + "/more");
    std::ofstream(root + "/a.txt") << "12345";
    std::ofstream(root + "/more/b.txt") << "123";
    // Loose files go together into one task, named after the folder "drop", even though b.txt lies
    // a level deeper; the folder becomes a task of its own after them. The path that does not
    // exist is passed over and the call still succeeds.
    ASSERT_TRUE(m_bar.QueueDroppedFiles("/in", {root + "/a.txt", root + "/photos", root + "/more/b.txt", root + "/gone"},
                                        &m_site, win::FALSE));
    std::vector<win::HTREEITEM> tasks = Tasks();
    ASSERT_EQ(Texts(tasks), (std::vector<std::string>{"drop", "photos"}));
    EXPECT_EQ(Cell(tasks[0], kQueueColLocal), root);
    EXPECT_EQ(Cell(tasks[0], kQueueColRemote), "/in");
    std::vector<win::HTREEITEM> files = Children(tasks[0]);
    ASSERT_EQ(Texts(files), (std::vector<std::string>{"a.txt", "b.txt"}));
    // Each file keeps its own folder; the server gets its name only.
    EXPECT_EQ(Cell(files[1], kQueueColLocal), root + "/more/b.txt");
    EXPECT_EQ(Cell(files[1], kQueueColRemote), "/in/b.txt");
    EXPECT_EQ(Cell(files[0], kQueueColSize), "5");
    // A dropped folder is not read at this point: its record is marked for listing, and its
    // contents are found when the task runs.
    QueueItem* folder = m_bar.GetQueueItem(tasks[1]);
    EXPECT_EQ(folder->Folder->Direction, 0);
    EXPECT_EQ(folder->Folder->NeedsListing, 1);
    EXPECT_EQ(Cell(tasks[1], kQueueColLocal), root + "/photos");

    // One file alone is a single-file task.
    ASSERT_TRUE(m_bar.QueueDroppedFiles("/in", {root + "/a.txt"}, &m_site, win::FALSE));
    // Index 2, because the new task is added after the two that the first drop made.
    EXPECT_EQ(m_bar.GetQueueItem(Tasks()[2])->RowKind, kQueueRowSingleFile);
    EXPECT_EQ(Texts(Tasks())[2], "a.txt");
}

TEST_F(QueueBarTest, ATaskToStartWithoutAConnectionStaysQueuedAndUnlocked) {
    // Asks for an immediate start although no accounts tree is set, so nothing can take the task
    // on. The row must remain waiting and its lock be free, or the task could not be started
    // later.
    ASSERT_TRUE(m_bar.QueueFolderDownload("/pub", "/dl", &m_site, win::TRUE));
    QueueItem* item = m_bar.GetQueueItem(Tasks()[0]);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(item->Held);
    EXPECT_EQ(Image(Tasks()[0]), kQueueWaiting);
    ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, "/x", "/dl", {{"a", 1}, {"b", 1}}), &m_site, win::TRUE,
                                         win::TVI_ROOT));
    EXPECT_FALSE(m_bar.GetQueueItem(Tasks()[1])->Held);
    EXPECT_EQ(Children(Tasks()[1]).size(), 2u);
}

TEST_F(QueueBarTest, AMirrorTaskToStartNowWaitsLockedInItsAccountsQueue) {
    g_bQuietMode = 1; // the tree's accounts start no connection threads
    RERUTreeView tree;
    ASSERT_TRUE(tree.CreateTree(nullptr));
    tree.InsertRootItem();
    SiteInfo site = m_site;
    site.ItemName = "Mirror Site";
    site.Host = site.Address = "ftp.example.com";
    win::HTREEITEM account = tree.AddTreePath("Mirror Site", nullptr, &site, win::TRUE);
    ASSERT_NE(account, nullptr);
    m_bar.SetAccountsTree(&tree);

    // The list keeps this very object: the checks after AddTaskItem read the id, kind and lock
    // through the same pointer. It is not deleted here.
    auto* item = new QueueItem;
    ClearQueueItem(item);
    // This option together with the record's direction 0 makes the task a mirror upload;
    // AddTaskItem derives the kind, the type text and the image from them.
    item->MirrorAddNew = 1;
    item->Folder = Record(0, "/home/u/site", "/www", {});
    // Passes the tree's own record and not the local copy it was made from, because the task is
    // queued with that account in the tree. The last argument becomes the task's id.
    ASSERT_TRUE(m_bar.AddTaskItem(item, tree.GetSiteRecord(account), win::TRUE, 1234));
    win::HTREEITEM row = Tasks()[0];
    EXPECT_EQ(List().GetItemText(row), "site");
    EXPECT_EQ(Cell(row, kQueueColType), "Mirror Upload");
    EXPECT_EQ(Image(row, kQueueColType), kQueueImageMirrorUpload);
    EXPECT_EQ(Cell(row, kQueueColLocal), "/home/u/site");
    EXPECT_EQ(Cell(row, kQueueColRemote), "/www");
    EXPECT_EQ(item->TaskId, 1234);
    EXPECT_EQ(item->TaskKind, kQueueTaskMirror);
    EXPECT_EQ(item->Folder->QueueRow, row);
    EXPECT_TRUE(item->Held);
    EXPECT_TRUE(tree.HasPendingCommands(nullptr));

    UnlockQueueItem(item);
    // The tree is a local and is gone when the test returns, while the bar lives until TearDown.
    // The bar must let go of the pointer first.
    m_bar.SetAccountsTree(nullptr);
}

} // namespace

namespace {

TEST_F(QueueBarTest, TheQueueGoesToItsFileAndComesBackIntoAnotherBar) {
    g_bQuietMode = 1; // accounts without connection threads
    RERUTreeView tree;
    ASSERT_TRUE(tree.CreateTree(nullptr));
    tree.InsertRootItem();
    SiteInfo account = m_site;
    account.ItemName = "Example";
    win::HTREEITEM item = tree.AddTreePath("Work/Example", nullptr, &account, win::TRUE);
    SiteInfo* site = tree.GetSiteRecord(item);
    ASSERT_NE(site, nullptr);
    FolderEntry* chain = Chain({Record(1, "/pub/docs/", "/home/u/dl", {{"a.txt", 1234}, {"b.txt", 5}}),
                                Record(1, "/pub", "/home/u/dl", {{"z.iso", 42}})});
    ASSERT_TRUE(m_bar.AddTransferEntries(chain, site, win::FALSE, win::TVI_ROOT));

    const std::string path = hrbl::testing::TestPath("saved.dat");
    // The adapter through which saving and loading see the bar's rows. It is given the tree as
    // well, because the file names accounts and loading has to turn a name back into a site
    // record.
    QueueBarRows rows(m_bar, &tree);
    ASSERT_TRUE(SaveQueue(rows, path));

    CBriskSearchListView other;
    ASSERT_TRUE(other.CreateBar(nullptr));
    QueueBarRows loaded(other, &tree);
    LoadQueue(loaded, loaded, path); // true only for a quiet run's task
    std::vector<std::string> texts;
    for (win::HTREEITEM row = other.QueueList().GetRootItem(); row; row = other.QueueList().GetNextSiblingItem(row))
        texts.push_back(other.QueueList().GetItemText(row));
    EXPECT_EQ(texts, (std::vector<std::string>{"docs", "z.iso"}));
    EXPECT_EQ(loaded.GetRowCount(), rows.GetRowCount());
    // The same pointer and not an equal copy: the loaded task has been tied to the account that
    // the shared tree holds.
    EXPECT_EQ(other.GetQueueItem(other.QueueList().GetRootItem())->Site, site);
    other.DestroyWindow();
}

} // namespace

namespace {

TEST_F(QueueBarTest, ARenamedAccountsRowsAndScheduledTaskFilesFollowAtOnce) {
    for (const char* folder : {"/a", "/b"})
        ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, folder, "/dl", {{"x", 1}, {"y", 2}}), &m_site, win::FALSE,
                                             win::TVI_ROOT));
    SiteInfo other;
    InitSiteInfo(&other);
    other.FullName = "Work/Other";
    ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, "/c", "/dl", {{"y", 1}}), &other, win::FALSE, win::TVI_ROOT));
    win::HTREEITEM daily = Tasks()[1];
    const std::string taskFile = hrbl::testing::TestPath("task.dat");
    // A small task file with a section for the site and one for the queue. The password line shows
    // that values not concerned by a rename come through unchanged.
    std::ofstream(taskFile) << "[Site Info]\r\nFullname=Work/Example\r\nPassword=kept as stored\r\n[Queue]\r\nID=42\r\n";
    QueueItem* item = m_bar.GetQueueItem(daily);
    item->Scheduled = win::TRUE;
    // TaskFile is a fixed character array, so the copy is limited to its size and ends in a null
    // character.
    std::snprintf(item->TaskFile, sizeof item->TaskFile, "%s", taskFile.c_str());

    // Copied before the name changes. The rows point at m_site and see the new name at once, so
    // the old one has to be passed separately for finding the task files that still carry it.
    const std::string old = m_site.FullName;
    m_site.FullName = "Work/Renamed";
    m_bar.OnAccountRenamed(m_site, old);
    for (win::HTREEITEM task : {Tasks()[0], Tasks()[1]}) {
        EXPECT_EQ(Cell(task, kQueueColAccount), "Work/Renamed");
        ASSERT_FALSE(Children(task).empty());
        EXPECT_EQ(Cell(Children(task)[0], kQueueColAccount), "Work/Renamed");
    }
    EXPECT_EQ(Cell(Tasks()[2], kQueueColAccount), "Work/Other");
    CIniFile ini;
    ASSERT_GT(ini.Load(taskFile), 0);
    EXPECT_EQ(ini.GetValue("Site Info", "Fullname"), "Work/Renamed");
    EXPECT_EQ(ini.GetValue("Site Info", "Password"), "kept as stored");
    EXPECT_EQ(ini.GetValue("Queue", "ID"), "42");
    // A task file that names another account is left alone.
    EXPECT_FALSE(RenameTaskSite(taskFile, "Work/Nobody", "Work/X"));
    ASSERT_GT(ini.Load(taskFile), 0);
    EXPECT_EQ(ini.GetValue("Site Info", "Fullname"), "Work/Renamed");
}

} // namespace

namespace {

TEST_F(QueueBarTest, RecordsOfAnUnknownAccountStayUntilTheUserDeletesThem) {
    ResetProgramOptions();
    g_bQuietMode = 1;
    RERUTreeView tree;
    ASSERT_TRUE(tree.CreateTree(nullptr));
    tree.InsertRootItem();
    SiteInfo known;
    InitSiteInfo(&known);
    known.ItemName = "Known";
    known.Host = known.Address = "127.0.0.1";
    win::HTREEITEM account = tree.AddTreePath("Known", nullptr, &known, win::TRUE);
    SiteInfo* site = tree.GetSiteRecord(account);
    ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, "/k", "/dl", {{"x", 1}, {"y", 2}}), site, win::FALSE,
                                         win::TVI_ROOT));
    // This account is not put in the tree, which is what makes it unknown at the load. Its name
    // holds a backslash, so the test also shows that the name passes through the file unaltered.
    m_site.FullName = "Gone\\Away";
    ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, "/g", "/dl", {{"x", 1}, {"y", 2}}), &m_site, win::FALSE,
                                         win::TVI_ROOT));
    const std::string path = hrbl::testing::TestPath("queue.dat");
    QueueBarRows rows(m_bar, &tree);
    ASSERT_TRUE(SaveQueue(rows, path));

    // Loaded where "Gone\Away" is not an account: shown as unknown, not dropped.
    LoadQueue(rows, rows, path); // true only for one task of a quiet run
    ASSERT_EQ(Tasks().size(), 2u);
    EXPECT_EQ(Cell(Tasks()[0], kQueueColAccount), "Known");
    // The suffix is for display: it appears in the cell, while the site's FullName keeps the plain
    // name. If it got into the name, the next save would store it and the account could not be
    // matched again.
    EXPECT_EQ(Cell(Tasks()[1], kQueueColAccount), std::string("Gone\\Away") + kUnknownAccountSuffix);
    EXPECT_EQ(m_bar.GetQueueItem(Tasks()[1])->AccountItem, nullptr);

    // The next save keeps them under the stored name, and the load after it too.
    ASSERT_TRUE(SaveQueue(rows, path));
    LoadQueue(rows, rows, path); // true only for one task of a quiet run
    ASSERT_EQ(Tasks().size(), 2u);
    EXPECT_EQ(m_bar.GetQueueItem(Tasks()[1])->Site->FullName, "Gone\\Away");
    EXPECT_EQ(Children(Tasks()[1]).size(), 2u);

    // Deleted by the user, they are gone from the file.
    List().DeleteItem(Tasks()[1]);
    ASSERT_TRUE(SaveQueue(rows, path));
    LoadQueue(rows, rows, path); // true only for one task of a quiet run
    EXPECT_EQ(Texts(Tasks()), (std::vector<std::string>{"k"}));
    // The rows go before the tree, because a task of a known account points at a site record that
    // the tree owns.
    m_bar.DeleteAllItems();
    tree.DestroyWindow();
}

// A quiet run's rows come back into the interactive list by the notice: the
// task named by id and path is refilled from the queue file, its sub-rows
// made anew, and the other tasks keep their rows.
TEST_F(QueueBarTest, ANoticeOfAQuietRunRefillsThatTaskFromTheQueueFile) {
    g_bQuietMode = 1; // accounts without connection threads
    RERUTreeView tree;
    ASSERT_TRUE(tree.CreateTree(nullptr));
    tree.InsertRootItem();
    SiteInfo account = m_site;
    account.ItemName = "Example";
    win::HTREEITEM item = tree.AddTreePath("Work/Example", nullptr, &account, win::TRUE);
    SiteInfo* site = tree.GetSiteRecord(item);
    m_bar.SetAccountsTree(&tree);
    ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, "/pub", "/home/u/dl", {{"a.txt", 1}, {"b.txt", 2}}), site,
                                         win::FALSE, win::TVI_ROOT));
    ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, "/other", "/home/u/dl", {{"c.txt", 3}, {"d.txt", 4}}), site,
                                         win::FALSE, win::TVI_ROOT));
    // Ids come from the clock in seconds, so two tasks queued in a row may share one. A distinct
    // id here makes sure that the notice can mean just the first task.
    m_bar.GetQueueItem(Tasks()[1])->TaskId = 99; // another task
    const std::int64_t id = m_bar.GetQueueItem(Tasks()[0])->TaskId;
    QueueBarRows rows(m_bar, &tree);
    ASSERT_TRUE(SaveQueue(rows, std::string()));

    // The quiet instance: the task alone, run to its end, merged back.
    {
        CBriskSearchListView quiet;
        ASSERT_TRUE(quiet.CreateBar(nullptr));
        QueueBarRows quietRows(quiet, &tree);
        LoadQueue(quietRows, quietRows, std::string());
        // Deletes the row after the first task until there is none, which leaves the quiet list
        // with the single task it is meant to run. The first task itself is not touched.
        while (win::HTREEITEM last = quiet.QueueList().GetNextSiblingItem(quiet.QueueList().GetRootItem()))
            quiet.QueueList().DeleteItem(last);
        win::HTREEITEM task = quiet.QueueList().GetRootItem();
        // Reports go to the task and its first file. The second file gets none, so after the merge
        // it must still be waiting, which shows that states are carried over row by row.
        for (win::HTREEITEM row : {task, quiet.QueueList().GetChildItem(task)}) {
            auto* update = Update(row, kQueueMaskState | kQueueMaskResult);
            update->State = kQueueDone;
            update->Result = row == task ? 0 : 904;
            quiet.OnTransferStatus(kQueueUpdateFields, update);
        }
        // Puts this list's one task into the file without dropping the others. The quiet list
        // holds nothing of "other", so a plain save from it would lose that task.
        ASSERT_TRUE(MergeQueueRows(quietRows, std::string()));
        quiet.DestroyWindow();
    }

    // From here on the test plays the interactive instance that receives the notice.
    g_bQuietMode = 0;
    // The notice is the id, a space and the path, as one heap string passed in the WPARAM and not
    // freed here. "PUB" for the task "pub" shows that the path is compared without regard to case.
    EXPECT_EQ(m_bar.OnQueueTaskNotify(reinterpret_cast<win::WPARAM>(strdup((std::to_string(id) + " PUB").c_str())), 0),
              1);
    ASSERT_EQ(Tasks().size(), 2u);
    EXPECT_EQ(Image(Tasks()[0]), kQueueDone);
    EXPECT_EQ(m_bar.GetQueueItem(Tasks()[0])->State, kQueueDone);
    const std::vector<win::HTREEITEM> files = Children(Tasks()[0]);
    ASSERT_EQ(Texts(files), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_EQ(m_bar.GetQueueItem(files[0])->State, kQueueDone);
    EXPECT_EQ(Cell(files[0], kQueueColStatus), "Overwrite isn't allowed");
    EXPECT_EQ(m_bar.GetQueueItem(files[1])->State, kQueueWaiting);
    EXPECT_EQ(m_bar.GetQueueItem(files[0])->File->Work4, files[0]); // reports find the new rows
    EXPECT_EQ(Texts(Children(Tasks()[1])), (std::vector<std::string>{"c.txt", "d.txt"}));
    EXPECT_EQ(m_bar.GetQueueItem(Tasks()[1])->State, kQueueWaiting);

    // A notice naming no task of the list says so.
    win::modal_testing::Script(win::ModalKind::MessageBox, "Failed to update queue!", {win::IDOK, {}});
    EXPECT_EQ(m_bar.OnQueueTaskNotify(reinterpret_cast<win::WPARAM>(strdup("12345 nothing")), 0), 0);
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    m_bar.SetAccountsTree(nullptr);
}

} // namespace

namespace {

// Adds three tasks in fixed order and state: "pub" with two files is done, the single file
// "single" is stopped and the folder "tree" has failed. The command tests refer to them by index.
class QueueCommandTest : public QueueBarTest {
protected:
    void SetUp() override {
        QueueBarTest::SetUp();
        // Task ids are seconds: three tasks of one second would share one lock.
        ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, "/pub", "/dl", {{"a", 1}, {"b", 2}}), &m_site, win::FALSE,
                                             win::TVI_ROOT));
        ASSERT_TRUE(m_bar.AddTransferEntries(Record(1, "/one", "/dl", {{"single", 3}}), &m_site, win::FALSE,
                                             win::TVI_ROOT));
        ASSERT_TRUE(m_bar.QueueFolderDownload("/tree", "/dl", &m_site, win::FALSE));
        const std::int32_t states[] = {kQueueDone, kQueueStopped, kQueueFailed};
        for (std::size_t n = 0; n < 3; ++n) {
            // The ids run from 1800000000 to 1800000002. They also name the tasks' mutexes, so the
            // test that holds one from another thread relies on "tree" having the last.
            m_bar.GetQueueItem(Tasks()[n])->TaskId = 1800000000 + static_cast<std::int64_t>(n);
            SetState(Tasks()[n], states[n]);
        }
    }
    // Goes through a report rather than writing the field, so that the item's state and the row's
    // image change together as in a real run.
    void SetState(win::HTREEITEM row, std::int32_t state) {
        auto* update = Update(row, kQueueMaskState);
        update->State = state;
        m_bar.OnTransferStatus(kQueueUpdateFields, update);
    }
    // Only these rows selected (the state adds to a multi-selection).
    void Select(const std::vector<win::HTREEITEM>& rows) {
        // The search starts at the root each time, because a row that has been deselected is not
        // found again. The bound keeps the test from hanging should a row refuse to be deselected.
        for (int guard = 0; guard < 100; ++guard) {
            win::HTREEITEM row = List().GetNextSelected(win::TVI_ROOT);
            if (!row)
                break;
            List().SetItemState(row, 0, win::TVIS_SELECTED);
        }
        for (win::HTREEITEM row : rows)
            List().SetItemState(row, win::TVIS_SELECTED, win::TVIS_SELECTED);
    }
    // Two answers come back: the return value says that the id is one of the queue's commands, and
    // the reference says whether it can be used now.
    bool Enabled(win::UINT id) {
        win::BOOL enabled = win::FALSE;
        EXPECT_TRUE(m_bar.OnUpdateQueueCommand(id, enabled)) << id;
        return enabled != win::FALSE;
    }
};

TEST_F(QueueCommandTest, CommandsAreEnabledByTheSelectionAndTheRowsStates) {
    const win::HTREEITEM fileRow = Children(Tasks()[0])[0];
    struct Case {
        const char* selection;
        std::vector<win::HTREEITEM> rows;
        win::UINT id;
        bool enabled;
    };
    // Resume depends on the state of what is selected: waiting, stopped and failed rows allow it
    // and a done task does not. Commands that concern the whole queue stay available with nothing
    // selected.
    const Case cases[] = {
        {"none", {}, 43884, false},          // Queue Transfer Selected
        {"none", {}, 43887, false},          // Delete Selected
        {"none", {}, 43863, true},           // Queue Transfer All
        {"none", {}, 43656, false},          // Stop: nothing runs
        {"none", {}, 43867, false},          // Resume
        {"none", {}, 43869, true},           // Load Queue
        {"none", {}, 43928, true},           // Remove All Schedules
        {"file row", {fileRow}, 43884, true},
        {"file row", {fileRow}, 43889, false}, // Schedule Selected wants a task row
        {"file row", {fileRow}, 43867, true},  // a waiting file resumes
        {"done task", {Tasks()[0]}, 43867, false},
        {"stopped single file", {Tasks()[1]}, 43867, true},
        {"failed folder", {Tasks()[2]}, 43867, true},
        {"failed folder", {Tasks()[2]}, 43885, true}, // Properties
        {"failed folder", {Tasks()[2]}, 43891, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.selection) + " " + std::to_string(c.id));
        Select(c.rows);
        EXPECT_EQ(Enabled(c.id), c.enabled);
    }
    SetState(Tasks()[1], kQueueRunning);
    // The selection is still "tree" from the last case, while the running task is "single": Stop
    // looks at the whole queue and not at what is selected.
    EXPECT_TRUE(Enabled(43656));
    // A held task's properties wait.
    Select({Tasks()[2]});
    QueueItem* held = m_bar.GetQueueItem(Tasks()[2]);
    ASSERT_EQ(LockQueueItem(held), 1);
    EXPECT_FALSE(Enabled(43885));
    UnlockQueueItem(held);
    win::BOOL ignored = win::FALSE;
    EXPECT_FALSE(m_bar.OnUpdateQueueCommand(40001, ignored)); // not the queue's
}

TEST_F(QueueCommandTest, DeletingTakesSubtreesAndFinishedTasksOnly) {
    // A sub-row goes with its own subtree; its task stays.
    const win::HTREEITEM fileRow = Children(Tasks()[0])[1];
    Select({fileRow});
    m_bar.OnQueueCommand(43887);
    ASSERT_EQ(Tasks().size(), 3u);
    EXPECT_EQ(Texts(Children(Tasks()[0])), (std::vector<std::string>{"a"}));

    // Finished: the done task goes; stopped and failed ones stay.
    m_bar.OnQueueCommand(43888);
    EXPECT_EQ(Texts(Tasks()), (std::vector<std::string>{"single", "tree"}));

    // Select All reaches every row; deleting the selection deletes the tasks.
    m_bar.OnQueueCommand(43890);
    std::size_t selected = 0;
    for (win::HTREEITEM row = List().GetNextSelected(win::TVI_ROOT); row; row = List().GetNextSelected(row))
        ++selected;
    EXPECT_EQ(selected, List().GetCount());
    m_bar.OnQueueCommand(43887);
    EXPECT_TRUE(Tasks().empty());
}

TEST_F(QueueCommandTest, ATaskAnotherInstanceHoldsIsLeftAloneAfterTheBusyMessage) {
    // The other instance: a thread holding the task's mutex.
    std::atomic<bool> held{false}, release{false};
    // A second thread is needed because a mutex can be taken again by the thread that owns it, so
    // holding it here would not block the command. The checks up to the join use EXPECT, which
    // does not return; leaving early with the thread unjoined would end the program.
    std::thread other([&] {
        const win::HANDLE mutex = win::CreateMutex(nullptr, win::FALSE, "1800000002");
        win::WaitForSingleObject(mutex, win::INFINITE);
        held = true;
        while (!release)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        win::ReleaseMutex(mutex);
        win::CloseHandle(mutex);
    });
    // Waits until the mutex is really owned. Without this the command could take the lock first
    // and delete the task.
    while (!held)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    win::modal_testing::SetStrict(true);
    win::modal_testing::Script(win::ModalKind::MessageBox, "The \"tree\"is busy.  Please try later.",
                               {win::IDOK, {}});
    // One free task and one held: the free one has to go although the other is refused.
    Select({Tasks()[1], Tasks()[2]});
    const auto start = std::chrono::steady_clock::now();
    m_bar.OnQueueCommand(43887);
    // The command blocks for close to five seconds on the held mutex before it gives up, so this
    // test is slow by design.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900)); // its lock's wait
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    EXPECT_EQ(Texts(Tasks()), (std::vector<std::string>{"pub", "tree"}));
    EXPECT_FALSE(m_bar.GetQueueItem(Tasks()[1])->Held);
    EXPECT_TRUE(m_bar.IsAccountBusy(m_site.TreeItem));
    release = true;
    // Joined before the account is asked about again, because setting the flag alone does not mean
    // that the mutex has been released yet.
    other.join();
    EXPECT_FALSE(m_bar.IsAccountBusy(m_site.TreeItem));
    win::modal_testing::SetStrict(false);
    win::modal_testing::Reset();
}

// ---- the log commands

class QueueLogTest : public QueueBarTest {
protected:
    void SetUp() override {
        QueueBarTest::SetUp();
        // Set after the base SetUp, which resets the options and would undo it. The logs that a
        // test writes then lie in a folder of its own.
        g_optBaseFolderPath = hrbl::testing::TestPath("base", true);
    }
    // The log paths are globals too and are not covered by resetting the options in the base
    // fixture, so they are emptied here.
    void TearDown() override {
        g_strLogPath.clear();
        g_strBrowseLogPath.clear();
        g_strTransferLogPath.clear();
        QueueBarTest::TearDown();
    }
    // Binary mode keeps the line ends as given. The stream is a temporary that closes at the end
    // of the statement, so the file is complete before the next step reads it.
    static void Write(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    bool Enabled(win::UINT id) {
        win::BOOL enabled = win::FALSE;
        EXPECT_TRUE(m_bar.OnUpdateQueueCommand(id, enabled)) << id;
        return enabled != win::FALSE;
    }
    // Holds copies of what the dialog showed, since the dialog itself is gone by the time a test
    // looks at the result.
    struct Shown {
        std::string text, path;
        bool schedule = false, system = false;
    };
    // Runs the command; what "FTP Log" showed (closed with Close), and the
    // message boxes.
    std::vector<Shown> Run(win::UINT id, std::vector<std::string>* messages = nullptr) {
        std::vector<Shown> shown;
        // Has to exist before the command is sent, because the command does not come back until
        // its dialog is closed. The cast relies on the caption: the callback is run for a dialog
        // with that title.
        hrbl::testing::ScopedDialogDriver driver(RERULog::kCaption, [&](win::CDialog& d) {
            auto& log = static_cast<RERULog&>(d);
            shown.push_back({hrbl::testing::Control<QPlainTextEdit>(d, RERULog::kIdText)->toPlainText().toStdString(),
                             log.m_strPath, log.m_bScheduleLog, log.m_bSystemScheduleLog});
        });
        EXPECT_TRUE(m_bar.OnQueueCommand(id)) << id;
        if (messages)
            *messages = driver.messages;
        return shown;
    }
};

TEST_F(QueueLogTest, SessionLogCommandsWriteTheUnsavedRowsAndShowTheFile) {
    g_strBrowseLogPath = hrbl::testing::TestPath("ftp.bog");
    g_strTransferLogPath = hrbl::testing::TestPath("ftp.tog");
    Write(g_strBrowseLogPath, "");
    g_optFtpBrowseLog = 0;
    EXPECT_FALSE(Enabled(43904));
    g_optFtpBrowseLog = 1;
    EXPECT_TRUE(Enabled(43904));
    // Adds a line to the view while the file is still empty. That the text is later found in both
    // the dialog and the file shows that the command saves unsaved rows before it opens the log.
    m_bar.BrowseSessionView().AddStatusLine("Work", "listing done");

    std::vector<Shown> shown = Run(43904);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_NE(shown[0].text.find("listing done"), std::string::npos) << shown[0].text;
    EXPECT_EQ(shown[0].path, g_strBrowseLogPath);
    EXPECT_FALSE(shown[0].schedule || shown[0].system);
    EXPECT_NE(Read(g_strBrowseLogPath).find("listing done"), std::string::npos);

    // With its option off nothing is written first: an empty file shows nothing.
    g_optFtpTransferLog = 0;
    Write(g_strTransferLogPath, "");
    m_bar.TransferSessionView().AddStatusLine("Work", "sent");
    EXPECT_TRUE(Run(43905).empty());
    EXPECT_EQ(Read(g_strTransferLogPath), "");

    // A missing file is treated differently from an empty one: the empty file gave no dialog,
    // while a missing one gives a message that names its path.
    std::filesystem::remove(g_strTransferLogPath);
    std::vector<std::string> messages;
    EXPECT_TRUE(Run(43905, &messages).empty());
    EXPECT_EQ(messages, std::vector<std::string>{"The file '" + g_strTransferLogPath +
                                                 "' doesn't exist or could not be opened"});
}

TEST_F(QueueLogTest, ScheduleLogCommandsShowTheLogWithItsFlags) {
    const std::string user = UserScheduleLogPath();
    Write(user, "task ran\r\n");
    EXPECT_TRUE(Enabled(43909));
    EXPECT_TRUE(Enabled(43931));
    std::vector<Shown> shown = Run(43909);
    ASSERT_EQ(shown.size(), 1u);
    // The file has "\r\n" and the text widget gives back "\n", so the expected text differs from
    // what was written.
    EXPECT_EQ(shown[0].text, "task ran\n");
    EXPECT_EQ(shown[0].path, user);
    EXPECT_TRUE(shown[0].schedule);
    EXPECT_FALSE(shown[0].system);

    for (const std::string& path : {user, SystemScheduleLogPath()}) {
        // The path may not exist, as nothing here has written the second log; remove then just
        // answers false, so the loop can treat both alike.
        std::filesystem::remove(path);
        std::vector<std::string> messages;
        EXPECT_TRUE(Run(path == user ? 43909 : 43931, &messages).empty());
        EXPECT_EQ(messages, std::vector<std::string>{"The file '" + path + "' doesn't exist or could not be opened"});
    }
}

TEST_F(QueueLogTest, TransferLogMenuClearsRefreshesAndSaves) {
    g_strLogPath = hrbl::testing::TestPath("harbor.log");
    Write(g_strLogPath, "one\r\ntwo\r\n");
    EXPECT_FALSE(Enabled(43652));
    m_bar.ShowTab(kTabTransferLog);
    // Showing the tab is what reads the file, one item for each line. The file is therefore
    // written before the tab is shown.
    ASSERT_EQ(m_bar.TransferLogList()->topLevelItemCount(), 2);
    EXPECT_TRUE(Enabled(43652));
    EXPECT_TRUE(Enabled(43979));

    // The menu offers the three commands, enabled by the same table.
    QStringList offered;
    // Queued before the menu is opened, because the open menu holds up this function. The lambda
    // runs from the menu's own event loop, notes the entries and closes the menu; otherwise the
    // test would wait for ever.
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            for (QAction* action : menu->actions())
                offered << action->text() + (action->isEnabled() ? "" : " (off)");
            menu->close();
        }
    });
    emit m_bar.TransferLogList()->customContextMenuRequested({1, 1});
    EXPECT_EQ(offered, (QStringList{"&Clear All", "&Refresh", "&Save As..."}));

    const std::string copy = hrbl::testing::TestPath("saved.log");
    Write(copy, "old");
    // Makes the existing copy read-only, so the save has to replace a file that its owner may not
    // write to.
    std::filesystem::permissions(copy, std::filesystem::perms::owner_read);
    win::modal_testing::Script(win::ModalKind::FileDialog, "Get File Name", {win::IDOK, {copy, "1"}});
    m_bar.OnQueueCommand(43979);
    EXPECT_EQ(Read(copy), "one\r\ntwo\r\n");

    // Clear All works only from its own tab.
    m_bar.ShowTab(kTabQueue);
    // From the queue tab the command must leave the log file where it is; the check on the next
    // line would catch a deletion meant for another list.
    m_bar.OnQueueCommand(43652);
    EXPECT_TRUE(std::filesystem::exists(g_strLogPath));
    m_bar.ShowTab(kTabTransferLog);
    m_bar.OnQueueCommand(43652);
    EXPECT_FALSE(std::filesystem::exists(g_strLogPath));
    EXPECT_EQ(m_bar.TransferLogList()->topLevelItemCount(), 0);

    // Clearing deleted the file, so this makes a new one. The list stays empty until the refresh
    // reads it, and the line is then shown without its line end.
    Write(g_strLogPath, "three\r\n");
    m_bar.OnQueueCommand(43974);
    ASSERT_EQ(m_bar.TransferLogList()->topLevelItemCount(), 1);
    EXPECT_EQ(m_bar.TransferLogList()->topLevelItem(0)->text(0), "three");
    win::modal_testing::Reset();
}

} // namespace
