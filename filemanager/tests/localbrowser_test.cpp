// The local browser bar over real temporary folders: the list's texts
// (64-bit sizes), the view-mode cycle and stored modes, the user command's
// argument vector run for real; a folder with awkward names listed and
// sorted; changes by other processes merged into the list and the tree
// within a second, keeping rows, marks and selection; the refresh the list
// swallows after its own change; a folder that goes away; the tree's new
// folder, delete and up one level; the bar's caption, address box, history,
// view modes and slider.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QSlider>
#include <QWidget>

#include "core/app.h"
#include "core/options.h"
#include "filemanager/brisktreeview.h"
#include "filemanager/filelistview.h"
#include "filemanager/foldertreeview.h"
#include "filemanager/localbrowser.h"
#include "filemanager/taglists.h"
#include "filemanager/viewoptions.h"
#include "filemanager/usercommand.h"
#include "platform/base/modal.h"
#include "platform/base/process.h"
#include "platform/base/shellitemid.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/support/unreadable.h"

namespace {

namespace fs = std::filesystem;
using hrbl::testing::EnsureGuiApp;
using hrbl::testing::PumpGui;
using win::modal_testing::Script;

// What a test waits at most for the watchers' word; on an idle machine it
// comes within a second, on a busy one later.
constexpr int kWatchBound = 20000;

TEST(LocalListTexts, SizesAttributesAndNames) {
    const struct {
        win::ULONGLONG bytes;
        const char* text;
    } sizes[] = {
        {0, "0 KB"},
        {1, "1 KB"},
        {1023, "1 KB"},
        {1024, "1 KB"},
        {1025, "2 KB"},
        {1048576, "1,024 KB"},
        {4294967295ull, "4,194,304 KB"},
        {5ull << 30, "5,242,880 KB"}, // past 4 GiB: the 32-bit field would say 1 GiB
        {~0ull, "18,014,398,509,481,984 KB"},
    };
    for (const auto& c : sizes)
        EXPECT_EQ(LocalSizeText(c.bytes), c.text) << c.bytes;

    const struct {
        win::DWORD attributes;
        const char* text;
    } attributes[] = {
        {0, ""},
        {win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_ARCHIVE, "RA"},
        {win::FILE_ATTRIBUTE_ARCHIVE | win::FILE_ATTRIBUTE_SYSTEM | win::FILE_ATTRIBUTE_HIDDEN |
             win::FILE_ATTRIBUTE_READONLY,
         "RHSA"},
        {win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT, ""},
    };
    for (const auto& c : attributes)
        EXPECT_EQ(LocalAttributesText(c.attributes), c.text) << c.attributes;

    EXPECT_EQ(VisibleName("two\nlines"), "two\u21B5lines");
    EXPECT_EQ(VisibleName("tab\there"), "tab\uFFFDhere");
    EXPECT_EQ(VisibleName("Überblick -x.txt"), "Überblick -x.txt");
    EXPECT_EQ(LocalTimeText(win::FILETIME{}), "");
}

TEST(LocalListViewModes, CycleStaysWithinTheFiveModes) {
    std::vector<int> seen;
    int mode = 0;
    for (int i = 0; i < 6; ++i) {
        seen.push_back(mode);
        mode = NextViewMode(mode);
    }
    EXPECT_EQ(seen, (std::vector<int>{0, 2, 3, 1, 4, 0}));
    for (int stray : {5, -1, 99})
        EXPECT_EQ(NextViewMode(stray), 0);
    const struct {
        long stored;
        int mode;
    } stored[] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 1}, {-1, 1}, {65536, 1}};
    for (const auto& c : stored)
        EXPECT_EQ(ValidViewMode(c.stored), c.mode) << c.stored;
}

TEST(UserCommand, FolderIsOneArgumentAndNoShellSeesIt) {
    const std::string odd = "/tmp/a b/-rf/$(touch x)\n`id`;\"q\"";
    const struct {
        const char* caption;
        std::string folder;
        bool replace;
        std::vector<std::string> args;
    } cases[] = {
        {"Cxterm -e ls %1", "/home/u", true, {"xterm", "-e", "ls", "/home/u/"}},
        {"Cprog --dir=%1 dropped after", odd, true, {"prog", "--dir=" + odd + "/"}},
        {"C\"my tool\" %2x", "/f/", true, {"my tool", "/f/"}},
        {"Cprog %1 %2", "/f", true, {"prog", "/f/"}},
        {"Cprog plain", "/f", true, {"prog", "plain"}},
        {"Cprog %1", "", true, {}},                     // a folder without a path runs nothing
        {"Cprog %1", "/f", false, {"prog", "%1"}},      // the bar hidden: left as it stands
        {"C", "/f", true, {}},
        {"Xprog %1", "/f", true, {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BuildUserCommandArgs(c.caption, c.folder, c.replace), c.args) << c.caption;
}

class LocalBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGuiApp();
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        ResetProgramOptions();
        CFolderTreeView::s_nWatchBudget = 64;
        char pattern[] = "/tmp/hrbl-local-XXXXXX";
        ASSERT_TRUE(mkdtemp(pattern));
        m_root = pattern;
        win::modal_testing::Reset();
        ASSERT_TRUE(CreateLocalBrowserBar(nullptr));
        m_bar = TheLocalBrowserBar();
        ASSERT_NE(m_bar, nullptr);
        m_bar->GetWidget()->resize(900, 500);
        m_bar->GetWidget()->show();
        m_tree = m_bar->Tree();
        m_list = m_bar->List();
        m_bar->LoadFolderHistory();
        m_tree->ReloadTree();
    }
    void TearDown() override {
        delete m_bar;
        win::modal_testing::Reset();
        std::error_code ec;
        for (auto& entry : fs::recursive_directory_iterator(m_root, fs::directory_options::skip_permission_denied, ec))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(m_root, ec);
    }
    std::string Path(const std::string& relative) const { return m_root + "/" + relative; }
    void Write(const std::string& relative, const std::string& bytes) {
        std::ofstream(Path(relative), std::ios::binary) << bytes;
    }
    static void RunTool(const std::vector<std::string>& argv) {
        const win::DWORD pid = win::StartProcess(argv, std::string(), 0);
        ASSERT_NE(pid, 0u);
        win::WaitForProcess(pid, 10000);
        win::DWORD code = 1;
        ASSERT_TRUE(win::GetExitCodeProcess(pid, &code));
        ASSERT_EQ(code, 0u) << argv[0] << " " << argv.back();
    }
    int Row(const std::string& name) const {
        for (int row = 0; row < m_list->GetItemCount(); ++row)
            if (m_list->GetItemText(row, 0) == name)
                return row;
        return -1;
    }
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (int row = 0; row < m_list->GetItemCount(); ++row)
            names.push_back(m_list->GetItemText(row, 0));
        return names;
    }
    void Show(const std::string& folder) {
        ASSERT_TRUE(m_tree->SelectLocalPath(folder, false));
        PumpGui([] { return false; }, 50);
        ASSERT_EQ(m_list->GetFolderPath(), folder);
    }

    std::string m_root;
    CBriskTreeView* m_bar = nullptr;
    CFolderTreeView* m_tree = nullptr;
    CFileListView* m_list = nullptr;
};

TEST_F(LocalBrowser, ListsAwkwardNamesLinksAndHugeFilesAndSortsByAnyColumn) {
    fs::create_directories(Path("sub folder"));
    Write("small.txt", "x");
    Write("-leading dash", "12345");
    Write("Überblick.odt", std::string(3000, 'u'));
    Write("two\nlines", "");
    fs::create_symlink(Path("nowhere"), Path("dangling"));
    fs::create_directory_symlink(m_root, Path("loop"));
    // A sparse file past 4 GiB.
    { std::ofstream(Path("huge.bin")).put('x'); }
    fs::resize_file(Path("huge.bin"), (5ull << 30) + 1);
    Show(m_root);

    EXPECT_EQ(m_list->GetItemCount(), 8);
    const int huge = Row("huge.bin");
    ASSERT_GE(huge, 0);
    EXPECT_EQ(m_list->GetItemText(huge, 2), "5,242,881 KB");
    EXPECT_EQ(m_list->GetItemText(Row("small.txt"), 2), "1 KB");
    EXPECT_EQ(m_list->GetItemText(Row("sub folder"), 2), "") << "a folder shows no size";
    EXPECT_EQ(m_list->GetItemText(Row("small.txt"), 4), "A");
    EXPECT_GE(Row("two\u21B5lines"), 0);
    EXPECT_GE(Row("-leading dash"), 0);
    EXPECT_GE(Row("dangling"), 0);
    EXPECT_GE(m_list->GetTotalSize(), 5ull << 30) << "the total is 64-bit too";
    EXPECT_FALSE(m_list->GetItemText(huge, 3).empty());

    // Name ascending with the folders first, then by size both ways.
    std::vector<std::string> names = Names();
    EXPECT_TRUE(names[0] == "loop" || names[0] == "sub folder");
    m_list->SortItems(2);
    names = Names();
    EXPECT_EQ(names.back(), "huge.bin");
    m_list->OnColumnClickForTest(2);
    names = Names();
    EXPECT_EQ(names.front(), "huge.bin") << "descending turns the folders' place round too";
    EXPECT_TRUE(names.back() == "loop" || names.back() == "sub folder");

    // By the attribute letters: "" before "A" before "H" (the hidden file).
    Write(".hidden", "h");
    m_list->RefreshContents();
    m_list->SortItems(4);
    names = Names();
    EXPECT_EQ(names[names.size() - 1], ".hidden") << "the files' last: H after A";
    m_list->SortItems(0);

    // A path that is no row leaves the selection as it was.
    m_list->SelectItemByPath(Path("small.txt"));
    EXPECT_EQ(m_list->GetNextItem(-1, win::LVNI_SELECTED), Row("small.txt"));
    EXPECT_EQ(m_list->SelectItemByPath(Path("not there")), 1);
    EXPECT_EQ(m_list->GetNextItem(-1, win::LVNI_SELECTED), Row("small.txt"));

    // The loop is walked one level at a time, never forever.
    Show(Path("loop/loop/loop"));
    EXPECT_EQ(m_list->GetItemCount(), 9);
}

TEST_F(LocalBrowser, ChangesOfAnotherProgramAreMergedWithinASecond) {
    Write("kept.txt", "1");
    Write("gone.txt", "2");
    Write("grows.txt", "3");
    Show(m_root);
    ASSERT_EQ(m_list->GetItemCount(), 3);
    const FileListItem* kept = m_list->GetRowItem(Row("kept.txt"));
    m_list->SelectItemByPath(Path("kept.txt"));
    m_list->ToggleMarks();

    RunTool({"touch", Path("new file.txt")});
    RunTool({"rm", Path("gone.txt")});
    RunTool({"sh", "-c", "head -c 5000 /dev/zero >> \"$1\"", "sh", Path("grows.txt")});
    EXPECT_TRUE(PumpGui([&] { return Row("new file.txt") >= 0 && Row("gone.txt") < 0; }, kWatchBound));
    EXPECT_TRUE(PumpGui([&] { return m_list->GetItemText(Row("grows.txt"), 2) == "5 KB"; }, kWatchBound));
    // The row that stayed is the same record, still marked and selected.
    const int row = Row("kept.txt");
    EXPECT_EQ(m_list->GetRowItem(row), kept);
    EXPECT_TRUE(kept->marked);
    EXPECT_EQ(m_list->GetItemState(row, win::LVIS_SELECTED), win::LVIS_SELECTED);
    EXPECT_EQ(m_list->GetFileCount(), 3u);
    RemoveLocalTag(Path("kept.txt"));

    // A change the list announced as its own is only noted; the next refreshes.
    const int reports = m_list->m_nWatchReports.load();
    m_list->m_bRefreshAllowed = false;
    RunTool({"touch", Path("first.txt")});
    ASSERT_TRUE(PumpGui([&] { return m_list->m_nWatchReports.load() > reports; }, kWatchBound));
    PumpGui([] { return false; }, 300);
    EXPECT_LT(Row("first.txt"), 0);
    RunTool({"touch", Path("second.txt")});
    EXPECT_TRUE(PumpGui([&] { return Row("second.txt") >= 0 && Row("first.txt") >= 0; }, kWatchBound));
}

TEST_F(LocalBrowser, VanishedAndUnreadableFoldersSayWhy) {
    fs::create_directories(Path("doomed/inner"));
    Write("doomed/file", "x");
    Show(Path("doomed"));
    ASSERT_EQ(m_list->GetItemCount(), 2);
    RunTool({"rm", "-r", Path("doomed")});
    // The list empties and the tree moves on to a folder that is there.
    EXPECT_TRUE(PumpGui([&] { return m_list->GetFolderPath() != Path("doomed"); }, kWatchBound));
    EXPECT_TRUE(m_list->GetFolderPath().empty() || fs::is_directory(m_list->GetFolderPath()));

    fs::create_directories(Path("closed"));
    Write("closed/secret", "x");
    {
        hrbl::testing::UnreadableFolder closed(Path("closed"));
        ASSERT_TRUE(closed.Ok());
        m_tree->SelectLocalPath(Path("closed"), false);
        EXPECT_EQ(m_list->GetFolderPath(), Path("closed"));
        EXPECT_EQ(m_list->GetItemCount(), 0);
        EXPECT_NE(m_list->GetEmptyNotice().find("cannot be read"), std::string::npos);
    }
    // Made readable, a refresh lists it.
    m_list->RefreshContents();
    EXPECT_EQ(Names(), std::vector<std::string>{"secret"});
    EXPECT_EQ(m_list->GetEmptyNotice(), kEmptyListText);
}

TEST_F(LocalBrowser, TreeFollowsFoldersAndRunsItsCommands) {
    fs::create_directories(Path("parent/child"));
    Show(Path("parent"));
    win::HTREEITEM parent = m_tree->GetCurrentItem();
    ASSERT_NE(parent, nullptr);
    m_tree->Expand(parent, win::TVE_EXPAND);
    auto children = [&] {
        std::vector<std::string> names;
        for (win::HTREEITEM c = m_tree->GetChildItem(parent); c; c = m_tree->GetNextSiblingItem(c))
            names.push_back(m_tree->GetItemText(c));
        return names;
    };
    ASSERT_EQ(children(), std::vector<std::string>{"child"});

    // Another program's folders appear and go without the user.
    RunTool({"mkdir", Path("parent/-made outside")});
    EXPECT_TRUE(PumpGui([&] { return children().size() == 2; }, kWatchBound));
    RunTool({"mv", Path("parent/child"), Path("parent/renamed")});
    EXPECT_TRUE(PumpGui([&] { return children() == std::vector<std::string>{"-made outside", "renamed"}; },
                        kWatchBound));
    EXPECT_LE(m_tree->WatcherCount(), kMaxTreeWatchers);

    // New Folder, twice more: the names count up.
    m_tree->SelectItem(parent);
    Script(win::ModalKind::MessageBox, "", {win::IDOK, {}});
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(m_tree->OnTreeCommand(kCmdNewFolder));
    for (const char* made : {"New Folder", "New Folder (2)", "New Folder (3)"})
        EXPECT_TRUE(fs::is_directory(Path(std::string("parent/") + made))) << made;
    EXPECT_GE(Row("New Folder (3)"), 0) << "the list shows the new folder";
    m_list->CancelEditLabel();

    // Delete asks first; No keeps the folder.
    win::HTREEITEM renamed = m_tree->FindItemByLocalPath(Path("parent/renamed"));
    ASSERT_NE(renamed, nullptr);
    m_tree->SelectItem(renamed);
    Script(win::ModalKind::MessageBox, "send the folder", {win::IDNO, {}});
    m_tree->OnTreeCommand(kCmdDelete);
    EXPECT_TRUE(fs::is_directory(Path("parent/renamed")));
    Script(win::ModalKind::MessageBox, "remove the folder", {win::IDYES, {}});
    m_tree->OnTreeCommand(kCmdDeletePermanent);
    EXPECT_TRUE(PumpGui([&] { return !fs::exists(Path("parent/renamed")); }, 5000));

    // Up one level, and at the root nothing happens but a beep.
    m_tree->SelectItem(parent);
    m_tree->OnTreeCommand(kCmdUpOneLevel);
    EXPECT_EQ(m_list->GetFolderPath(), m_root);
    m_tree->SelectItem(m_tree->GetRootItem());
    m_tree->OnTreeCommand(kCmdUpOneLevel);
    EXPECT_EQ(m_tree->GetCurrentItem(), m_tree->GetRootItem());
}

TEST_F(LocalBrowser, UserCommandRunsTheProgramWithTheFolderAsItStands) {
    const std::string odd = "$(touch pwned) -rf `x`";
    fs::create_directories(Path(odd));
    Show(Path(odd));
    Write("show.sh", "printf %s \"$1\" > \"$(dirname \"$0\")/out\"\n");
    m_tree->m_strUserCommandCaption = "C/bin/sh \"" + Path("show.sh") + "\" %1 ignored";
    m_tree->OnTreeCommand(kCmdUserCommand);
    EXPECT_TRUE(PumpGui([&] { return fs::exists(Path("out")) && fs::file_size(Path("out")) > 0; }, 5000));
    std::ifstream in(Path("out"));
    std::string got((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(got, Path(odd) + "/");
    EXPECT_FALSE(fs::exists("pwned"));
    EXPECT_FALSE(fs::exists(Path(odd) + "/pwned"));
}

TEST_F(LocalBrowser, BarCaptionAddressBoxHistoryAndViewModes) {
    fs::create_directories(Path("Documents/Reports"));
    m_tree->SelectItem(m_tree->GetRootItem());
    PumpGui([] { return false; }, 50);
    EXPECT_EQ(m_bar->GetCaptionText(), " Local Browser - Desktop");
    EXPECT_GE(Row("Home"), 0);

    // A typed path, Enter: the tree and the list go there.
    QComboBox* box = m_bar->AddressBox().Combo();
    box->lineEdit()->setText(QString::fromStdString(Path("Documents/Reports")));
    m_bar->OnGo();
    EXPECT_EQ(m_list->GetFolderPath(), Path("Documents/Reports"));
    EXPECT_EQ(m_bar->GetCaptionText(), " Local Browser - " + Path("Documents/Reports"));
    EXPECT_EQ(m_bar->AddressBox().GetItemText(0), Path("Documents/Reports"));
    // A text path goes through the tree's texts.
    box->lineEdit()->setText("Desktop");
    m_bar->OnGo();
    EXPECT_EQ(m_tree->GetCurrentItem(), m_tree->GetRootItem());
    // A folder that is not there says so and stays where it was.
    Script(win::ModalKind::MessageBox, "cannot be found", {win::IDOK, {}});
    box->lineEdit()->setText(QString::fromStdString(Path("missing")));
    m_bar->OnGo();
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
    EXPECT_EQ(m_tree->GetCurrentItem(), m_tree->GetRootItem());
    // The history: the newest first, each entry bringing its folder back.
    ASSERT_GE(m_bar->AddressBox().GetCount(), 2);
    EXPECT_EQ(m_bar->AddressBox().GetItemText(0), "Desktop");
    m_bar->OnHistoryChosen(1);
    EXPECT_EQ(m_list->GetFolderPath(), Path("Documents/Reports"));
    EXPECT_FALSE(box->itemIcon(1).isNull());

    // The shown folder is kept as a text path and shown again at the next start.
    m_tree->SaveExpandedState();
    const std::string saved = TheApp().GetProfileString(DefaultSectionName().c_str(), "dir", "");
    EXPECT_EQ(saved.rfind("Desktop\\", 0), 0u) << saved;
    m_tree->ReloadTree();
    EXPECT_EQ(m_list->GetFolderPath(), Path("Documents/Reports"));
    EXPECT_EQ(m_tree->GetCurrentPath(), saved);

    // Thumbnails and back: styles, image lists and the slider follow.
    m_list->SetViewMode(kViewLargeIcons);
    EXPECT_EQ(m_list->GetStyle() & win::LVS_TYPEMASK, win::LVS_ICON);
    m_list->OnListCommand(kCmdViewThumbnails);
    EXPECT_EQ(m_list->GetViewMode(), kViewThumbnails);
    EXPECT_TRUE(m_bar->Slider()->isEnabled());
    EXPECT_EQ(m_list->GetStyle() & win::LVS_AUTOARRANGE, 0u);
    m_bar->SetSliderPosition(15);
    EXPECT_EQ(m_bar->ThumbnailWidth(), 160);
    m_bar->SetSliderPosition(0);
    EXPECT_EQ(m_bar->ThumbnailWidth(), 40);
    m_list->OnListCommand(kCmdViewCycle);
    EXPECT_EQ(m_list->GetViewMode(), kViewLargeIcons) << "from thumbnails the cycle starts again";
    EXPECT_FALSE(m_bar->Slider()->isEnabled());
    m_list->SetViewMode(kViewDetails);
    EXPECT_EQ(m_list->GetStyle() & win::LVS_TYPEMASK, win::LVS_REPORT);
}

} // namespace

namespace {

// A media pane that ends asks the auto-view to go on: its timer runs again
// and the next file comes after the speed period, not at once.
TEST_F(LocalBrowser, MediaEndReArmsTheAutoViewTimer) {
    const int speed = g_optViewSpeed;
    g_optViewSpeed = 1;
    g_nAutoviewRunning = 0;
    RestartLocalAutoview();
    EXPECT_EQ(g_nAutoviewTimerArmed, 0);

    g_nAutoviewRunning = 1;
    RestartLocalAutoview();
    EXPECT_EQ(g_nAutoviewTimerArmed, 1);
    EXPECT_EQ(g_nAutoviewRunning, 1);
    // The step comes on the timer (with no context record it ends the run).
    EXPECT_TRUE(PumpGui([] { return g_nAutoviewTimerArmed == 0; }, 2000));
    EXPECT_EQ(g_nAutoviewRunning, 0);
    g_optViewSpeed = speed;
}

} // namespace
