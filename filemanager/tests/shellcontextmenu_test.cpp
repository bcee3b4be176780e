// The shell context menu over real folders: the menus of one item, of a
// folder's background and of a selection over two folders; the Exec lines
// of desktop entries as argument vectors; the ranking of the Open With
// list by the test's own mimeapps.list; the commands on the file system
// (paste, link, delete to the trash, Send To); the properties read.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <QCoreApplication>
#include <QStandardPaths>
#include <gtest/gtest.h>

#include "core/appfolders.h"
#include "filemanager/desktopentries.h"
#include "filemanager/fileclipboard.h"
#include "filemanager/fileopjobs.h"
#include "filemanager/fileopquestions.h"
#include "filemanager/folderfileops.h"
#include "filemanager/propertiesdlg.h"
#include "filemanager/shellfunctions.h"
#include "filemanager/shellcontextmenu.h"
#include "platform/base/folders.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/base/shellfolder.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace modal = win::modal_testing;
using hrbl::testing::ReadFile;
using hrbl::testing::TestPath;
using hrbl::testing::WriteFile;

namespace {

// Receives WM_FILEOP_DONE for the menu's jobs, as a view does.
class OwnerStandIn : public win::WindowTarget {
public:
    // The map is a function-local static, built on the first call and shared by later ones, so the
    // returned pointer stays valid after this object is gone.
    const win::MessageMap* GetMessageMap() const override {
        static const win::MessageMapOf<OwnerStandIn> map{
            {WM_FILEOP_DONE, &OwnerStandIn::OnDone, FreeFileOpJob},
        };
        return &map;
    }
    // Both parameters pass unchanged to the CFolderFileOps that the menus were given through
    // SetFileOps, so the object that started a job is also told of its end.
    win::LRESULT OnDone(win::WPARAM wParam, win::LPARAM lParam) { return ops.OnFileOpDone(wParam, lParam); }
    // The menus get the address of this member. It therefore has to outlive their jobs, which is
    // why TearDown waits on it before the owner is deleted.
    CFolderFileOps ops;
};

// The arguments the recorder wrote, once it has (waits up to 5 s).
std::vector<std::string> RecordedArgs(const std::string& out) {
    // 500 rounds of 10 ms make the 5 s. The wait looks for the file's existence alone, so a file
    // left by an earlier run ends it at once; a test that records twice into one path has to
    // unlink it in between.
    for (int i = 0; i < 500 && ::access(out.c_str(), F_OK) != 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const std::string bytes = ReadFile(out);
    std::vector<std::string> args;
    std::string current;
    // Each argument ends with a NUL, the one byte an argument cannot hold, so blanks, quotes and
    // line breaks stay inside their argument. The bytes "a b\0\0" give two arguments, "a b" and an
    // empty one; bytes after the last NUL are not counted as an argument.
    for (char c : bytes) {
        if (c == '\0') {
            args.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    return args;
}

// Gives each test its own application folders, a message window whose target finishes the file
// jobs, and scripted dialogs. The environment is changed before a test builds its first menu,
// because the lists of applications depend on it.
class ShellContextMenu : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        InstallFileOperationQuestions();
        // Only the test's own applications: no system entry in the lists;
        // the MIME database is the system's.
        const std::string data = TestPath("sysdata", true);
        // XDG_DATA_DIRS is about to name this folder alone, so the shared MIME database has to be
        // reachable from inside it. Without the link, a name such as one.txt could not be resolved
        // to text/plain from the system's data.
        ASSERT_EQ(::symlink("/usr/share/mime", (data + "/mime").c_str()), 0);
        ::setenv("XDG_DATA_DIRS", data.c_str(), 1);
        ::setenv("XDG_CONFIG_DIRS", TestPath("sysconfig", true).c_str(), 1);
        ::unsetenv("XDG_CURRENT_DESKTOP");
        // This is the same data folder in which the trash turns up later (data/Trash/files), apart
        // from the sysdata folder that stands for the system's.
        apps = TestPath("data/applications", true);
        // The window is created with this raw pointer as its target, so the object may be deleted
        // only after DestroyWindow; TearDown keeps that order.
        owner = new OwnerStandIn;
        hwnd = win::CreateMessageWindow(owner);
        modal::Reset();
        // In strict mode a dialog that no script expects lands in this callback and fails the test
        // with its caption and text. The failure is not fatal, so the test body runs on and may
        // report more.
        modal::SetStrict(true, [](const win::ModalRequest& r) { ADD_FAILURE() << "unexpected dialog " << r.caption << ": " << r.text; });
    }
    void TearDown() override {
        // The chooser is static and would otherwise still be installed when the next test starts.
        // The steps after it have an order too: jobs finish while the window can still receive
        // their message, then the window goes, and only then its target.
        CShellContextMenu::SetChooserForTest({});
        owner->ops.WaitForFileOperations();
        win::DestroyWindow(hwnd);
        delete owner;
        modal::SetStrict(false);
        modal::Reset();
        RemoveFileOperationQuestions();
        ::unsetenv("XDG_DATA_DIRS");
        ::unsetenv("XDG_CONFIG_DIRS");
    }
    // A desktop entry whose program records its arguments into out.
    std::string Recorder(const std::string& id, const std::string& name, const std::string& out,
                         const std::string& codes, const std::string& mimeTypes) {
        // The program's first argument is the file to write and the expanded codes follow it: with
        // "%F" the line ends in the out path and then the selected files. The out path is put in
        // without quotes, so it must not contain blanks or other characters special to an Exec
        // line.
        WriteFile(apps + "/" + id, "[Desktop Entry]\nType=Application\nName=" + name + "\nExec=" +
                                       std::string(HRBL_ARGV_RECORDER) + " " + out + " " + codes +
                                       "\nMimeType=" + mimeTypes + "\n");
        return id;
    }
    // Runs the menu of the paths, choosing the item by its text.
    int Choose(CShellContextMenu& menu, const std::string& text, win::BOOL exploreAllowed = win::TRUE) {
        // The chooser takes the place of the user's click: it gets the built menu and returns an
        // id. The text is given without ampersands ("Rename" finds "Rena&me") and may lie in a
        // submenu, as the Open With programs do. It is captured by value because the chooser stays
        // installed after this function has returned.
        CShellContextMenu::SetChooserForTest([text](const ShellMenu& built) {
            // Id 0 means that nothing matched. The expectation reports it, and the 0 still goes
            // back as the choice.
            const win::UINT id = FindShellMenuId(built, text);
            EXPECT_NE(id, 0u) << "no item " << text;
            return id;
        });
        menu.SetFileOps(&owner->ops);
        // kShellCmdMenu is the code that goes through the chooser. Tests that pass another code,
        // such as kShellCmdCopy, run that command without a choice from the menu.
        return menu.TrackAndInvoke(hwnd, 0, 0, kShellCmdMenu, exploreAllowed, win::TRUE, win::TRUE);
    }
    // Flattens one level for comparison: a submenu appears as its own caption, and its items need
    // a second call on the result of Sub.
    static std::vector<std::string> Texts(const ShellMenu& menu) {
        std::vector<std::string> texts;
        for (const ShellMenuItem& item : menu)
            texts.push_back(item.kind == ShellMenuItem::Separator ? "-" : item.text);
        return texts;
    }
    // The text has to match exactly, ampersands included. The result points into the menu passed
    // in, so it becomes invalid once that menu is assigned anew, as the tests do with their
    // variable built.
    static const ShellMenuItem* Sub(const ShellMenu& menu, const char* text) {
        for (const ShellMenuItem& item : menu)
            if (item.kind == ShellMenuItem::SubMenu && item.text == text)
                return &item;
        return nullptr;
    }

    std::string apps;
    // Allocated in SetUp and deleted in TearDown; the window refers to it in between.
    OwnerStandIn* owner = nullptr;
    win::HWND hwnd = nullptr;
};

TEST(DesktopExec, FieldCodesBecomeOneArgumentPerFile) {
    DesktopEntry entry;
    entry.name = "View It";
    // The icon matters for %i, which becomes two arguments, "--icon" and "viewer"; the name serves
    // %c and the path %k.
    entry.icon = "viewer";
    entry.path = "/apps/view.desktop";
    // The second name holds an apostrophe, double quotes, a dollar sign, a semicolon and
    // backticks. It must come out unchanged, since the result is an argument vector and not text
    // for a shell.
    const std::vector<std::string> two{"/t/a b.txt", "/t/it's \"$x\";`id`"};
    // %F puts both files into one run, while %f starts one run per file, so two files give two
    // runs. %U and %u turn paths into URLs, a blank becoming %20 and a semicolon %3B. "%1" counts
    // as %f. A line without any file code gets the file appended, and a file code without files
    // vanishes but still leaves one run.
    const struct {
        const char* exec;
        std::vector<std::string> files;
        // The outer vector holds one entry per program start, the inner one that start's arguments
        // with the program itself first.
        std::vector<std::vector<std::string>> runs;
    } cases[] = {
        {"view %F", two, {{"view", "/t/a b.txt", "/t/it's \"$x\";`id`"}}},
        {"view %f", two, {{"view", "/t/a b.txt"}, {"view", "/t/it's \"$x\";`id`"}}},
        {"view --file=%f", {"/t/x"}, {{"view", "--file=/t/x"}}},
        {"view %U", {"/t/a b.txt"}, {{"view", "file:///t/a%20b.txt"}}},
        {"view %u", {"/t/;"}, {{"view", "file:///t/%3B"}}},
        {"view \"%1\"", two, {{"view", "/t/a b.txt"}, {"view", "/t/it's \"$x\";`id`"}}},
        {"view", {"/t/x"}, {{"view", "/t/x"}}},
        {"view %F", {}, {{"view"}}},
        {"view %f --", {}, {{"view", "--"}}},
        {"\"/opt/my view/bin\" \"a \\\"q\\\" \\$HOME\" 100%% %i %c %k %d %F", {"/t/x"},
         {{"/opt/my view/bin", "a \"q\" $HOME", "100%", "--icon", "viewer", "View It", "/apps/view.desktop", "/t/x"}}},
    };
    // The last case covers quoting: a quoted program path with a blank stays one argument, \" and
    // \$ lose their backslash, "100%%" becomes "100%", and %d disappears without leaving an empty
    // argument.
    for (const auto& c : cases) {
        entry.exec = c.exec;
        EXPECT_EQ(ExpandExecLine(entry, c.files), c.runs) << c.exec;
    }
}

TEST_F(ShellContextMenu, OpenWithRanksByMimeAppsAndStartsTheProgramWithTheExactNames) {
    const std::string out = TestPath("out", true) + "/args";
    // Zeta is meant to lead as the default although Alpha comes first in the alphabet, so a list
    // that was merely sorted by name would fail the comparison.
    Recorder("zeta.desktop", "Zeta Editor", out, "%F", "text/plain;");
    Recorder("alpha.desktop", "Alpha Pad", out, "%f", "text/plain;image/png;");
    Recorder("gone.desktop", "Gone Viewer", out, "%F", "text/plain;");
    // The fixed "--files" tells this program's record apart from that of the others, which write
    // to the same file.
    Recorder("sub-recorder.desktop", "Recorder", out, "--files %F", "text/x-csrc;");
    WriteFile(apps + "/hidden.desktop", "[Desktop Entry]\nType=Application\nName=Hidden\nHidden=true\nExec=x\n"
                                        "MimeType=text/plain;\n");
    // The first default has no desktop entry and must be passed over, which makes zeta.desktop the
    // default. gone.desktop claims text/plain in its own entry but is taken out by the Removed
    // Associations, and the entry with Hidden=true counts as absent. Zeta and Alpha remain.
    WriteFile(TestPath("config/mimeapps.list"), "[Default Applications]\ntext/plain=missing.desktop;zeta.desktop\n"
                                                "[Removed Associations]\ntext/plain=gone.desktop\n");
    std::vector<std::string> names;
    for (const DesktopEntry& app : ApplicationsForMimeType("text/plain"))
        names.push_back(app.name);
    EXPECT_EQ(names, (std::vector<std::string>{"Zeta Editor", "Alpha Pad"}));
    // A C source is also plain text: its own type's programs first.
    names.clear();
    for (const DesktopEntry& app : ApplicationsForMimeType("text/x-csrc"))
        names.push_back(app.name);
    // After the one program for text/x-csrc comes the same ranking as for text/plain, with the
    // removed and hidden entries still missing.
    EXPECT_EQ(names, (std::vector<std::string>{"Recorder", "Zeta Editor", "Alpha Pad"}));

    // Names a shell would take apart open as those very files.
    const std::string folder = TestPath("files", true);
    // The second name would create a file called pwned if a shell ever expanded it; the two access
    // checks below look for that file.
    const std::vector<std::string> files{folder + "/it's \"quoted\".c", folder + "/$(touch pwned); `id`.c",
                                         folder + "/semi;colon & more.c"};
    for (const std::string& file : files)
        WriteFile(file, "int main() {}\n");
    CShellContextMenu menu;
    menu.SetObjects(files);
    ASSERT_EQ(Choose(menu, "Recorder"), kShellCommandRan);
    std::vector<std::string> expected{"--files"};
    // The expected order is taken from the menu's own Paths, because the menu may order the
    // selection differently from the list it was given.
    expected.insert(expected.end(), menu.Paths().begin(), menu.Paths().end());
    EXPECT_EQ(RecordedArgs(out), expected);
    // A touch run by a shell would leave its file either in the folder of the sources or in the
    // test's working folder, so both places are checked.
    EXPECT_NE(::access((folder + "/pwned").c_str(), F_OK), 0);
    EXPECT_NE(::access("pwned", F_OK), 0);

    // Choose Program... offers every shown application; the one picked
    // opens the files.
    ::unlink(out.c_str());
    // The answer has to be queued before Choose, since the dialog opens and closes inside that
    // call. The second value is the name of the program picked in the list.
    modal::Script(win::ModalKind::Dialog, "Open With", {win::IDOK, {"Alpha Pad"}});
    CShellContextMenu chosen;
    chosen.SetObjects({files[0]});
    ASSERT_EQ(Choose(chosen, kChooseProgramText), kShellCommandRan);
    // Alpha Pad's line has a bare %f, so the record is the path alone; a leading "--files" would
    // mean that Recorder had been started instead.
    EXPECT_EQ(RecordedArgs(out), (std::vector<std::string>{files[0]}));
    modal::Script(win::ModalKind::Dialog, "Open With", {win::IDCANCEL, {}});
    CShellContextMenu cancelled;
    cancelled.SetObjects({files[0]});
    EXPECT_EQ(Choose(cancelled, kChooseProgramText), kShellNothingRun);
}

TEST_F(ShellContextMenu, MenusOfAnItemTheBackgroundAndTwoFolders) {
    const std::string out = TestPath("out", true) + "/args";
    Recorder("rec.desktop", "Recorder", out, "%F", "text/plain;");
    const std::string a = TestPath("a", true), b = TestPath("b", true);
    WriteFile(a + "/one.txt", "1");
    WriteFile(b + "/two.txt", "22");
    const std::string sendTo = JoinFolderPath(GetBaseFolder(), "SendTo");
    // Writing this file also creates the SendTo folder. An existing folder is not filled with the
    // Desktop and Documents entries, so the menu finds nothing to offer in it.
    WriteFile(sendTo + "/desktop.ini", "");

    // The computer is no file: it gets no menu (its name is no path).
    win::IShellFolder* desktop = nullptr;
    ASSERT_EQ(win::SHGetDesktopFolder(&desktop), win::S_OK);
    // The list belongs to the test, as does the reference on the desktop folder; both are given
    // back only after the menu has been used for the last time.
    win::LPITEMIDLIST computer = PathToItemIDList(win::kComputerParsingName);
    ASSERT_NE(computer, nullptr);
    CShellContextMenu virtualItem;
    virtualItem.SetObject(desktop, computer);
    EXPECT_TRUE(virtualItem.BuildMenu(win::TRUE).empty());
    // A direct command code must not get around the empty menu: Delete runs nothing, and strict
    // mode would report a question if one were asked.
    EXPECT_EQ(virtualItem.TrackAndInvoke(hwnd, 0, 0, kShellCmdDelete, win::TRUE, win::TRUE, win::TRUE),
              kShellNothingRun);
    win::ILFree(computer);
    desktop->Release();

    CShellContextMenu file;
    file.SetObjects({a + "/one.txt"});
    ShellMenu built = file.BuildMenu(win::TRUE);
    EXPECT_EQ(Texts(built), (std::vector<std::string>{"&Open", kOpenWithText, "-", kSendToText, "-", "Cu&t", "&Copy",
                                                      "-", "Create &Link", "&Delete", "Rena&me", "-", "P&roperties"}));
    EXPECT_TRUE(built[0].isDefault);
    ASSERT_NE(Sub(built, kOpenWithText), nullptr);
    EXPECT_EQ(Texts(Sub(built, kOpenWithText)->items), (std::vector<std::string>{"Recorder", "-", kChooseProgramText}));
    // A SendTo folder holding only desktop.ini leaves Send To grayed.
    EXPECT_FALSE(Sub(built, kSendToText)->enabled);

    CShellContextMenu folder;
    folder.SetObjects({a});
    // Compared with the file's menu, a folder adds Explore at the top and Paste after Copy. From
    // here on, pointers that Sub returned for the previous menu are stale.
    built = folder.BuildMenu(win::TRUE);
    EXPECT_EQ(Texts(built), (std::vector<std::string>{"&Explore", "&Open", kOpenWithText, "-", kSendToText, "-",
                                                      "Cu&t", "&Copy", "&Paste", "-", "Create &Link", "&Delete",
                                                      "Rena&me", "-", "P&roperties"}));

    CShellContextMenu background;
    background.SetFolder(a);
    EXPECT_EQ(Texts(background.BuildMenu(win::TRUE)), (std::vector<std::string>{"&Paste", "-", "P&roperties"}));

    // Two folders: only what both menus have (no Explore, no Paste), and
    // Open With is for the path that sorts last.
    ASSERT_EQ(::symlink(b.c_str(), (sendTo + "/Backup.LNK").c_str()), 0);
    CShellContextMenu merged;
    // The path of folder a sorts before b/two.txt, so Open With lists the programs for the text
    // file although the file was passed first.
    merged.SetObjects({b + "/two.txt", a});
    built = merged.BuildMenu(win::TRUE);
    EXPECT_EQ(Texts(built), (std::vector<std::string>{"&Open", kOpenWithText, "-", kSendToText, "-", "Cu&t", "&Copy",
                                                      "-", "Create &Link", "&Delete", "Rena&me", "-", "P&roperties"}));
    EXPECT_EQ(Texts(Sub(built, kOpenWithText)->items), (std::vector<std::string>{"Recorder", "-", kChooseProgramText}));
    // The entry is shown without its .LNK suffix, and desktop.ini is still left out.
    EXPECT_EQ(Texts(Sub(built, kSendToText)->items), (std::vector<std::string>{"Backup"}));
    EXPECT_TRUE(Sub(built, kSendToText)->enabled);
}

TEST_F(ShellContextMenu, TheSendToFolderIsMadeWithTheDesktopAndDocumentsFolders) {
    const std::string sendTo = JoinFolderPath(GetBaseFolder(), "SendTo");
    // The test depends on starting without this folder, because it is BuildMenu that creates and
    // fills it.
    ASSERT_FALSE(std::filesystem::exists(sendTo));
    const std::string desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation).toStdString();
    const std::string documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    ASSERT_TRUE(win::CreateFolderPath(desktop));
    ASSERT_TRUE(win::CreateFolderPath(documents));
    const std::string a = TestPath("a", true);
    WriteFile(a + "/one.txt", "1");
    CShellContextMenu file;
    file.SetObjects({a + "/one.txt"});
    ShellMenu built = file.BuildMenu(win::TRUE);
    ASSERT_NE(Sub(built, kSendToText), nullptr);
    EXPECT_TRUE(Sub(built, kSendToText)->enabled);
    // The expected names come from Qt's displayName and not from English literals, so the
    // comparison holds in any system language.
    EXPECT_EQ(Texts(Sub(built, kSendToText)->items),
              (std::vector<std::string>{QStandardPaths::displayName(QStandardPaths::DesktopLocation).toStdString(),
                                        QStandardPaths::displayName(QStandardPaths::DocumentsLocation).toStdString()}));
    // Made once: what the user deletes stays deleted.
    ASSERT_EQ(std::filesystem::remove(sendTo + "/" +
                                      QStandardPaths::displayName(QStandardPaths::DocumentsLocation).toStdString()),
              true);
    // Removing the entry took away the link itself, not the Documents folder behind it. The second
    // menu finds the SendTo folder in place and must leave it as it is: one entry, where a refill
    // would bring back two.
    CShellContextMenu again;
    again.SetObjects({a + "/one.txt"});
    built = again.BuildMenu(win::TRUE);
    EXPECT_EQ(Sub(built, kSendToText)->items.size(), 1u);
}

TEST_F(ShellContextMenu, VerbsAndCodesRunOnTheFileSystem) {
    const std::string out = TestPath("out", true) + "/args";
    Recorder("rec.desktop", "Recorder", out, "%F", "text/plain;");
    WriteFile(TestPath("config/mimeapps.list"), "[Default Applications]\ntext/plain=rec.desktop\n");
    const std::string a = TestPath("a", true), b = TestPath("b", true);
    WriteFile(a + "/one.txt", "1");
    WriteFile(a + "/two.txt", "22");
    // In calls such as Choose(*single(path), ...) the menu dies at the end of the statement, while
    // its job may still be running. That works because the job belongs to the owner's ops and not
    // to the menu.
    auto single = [](const std::string& path) {
        auto menu = std::make_unique<CShellContextMenu>();
        menu->SetObjects({path});
        return menu;
    };

    // Rename and Explore are the caller's; Explore only when allowed.
    EXPECT_EQ(Choose(*single(a + "/one.txt"), "Rename"), kShellRename);
    EXPECT_EQ(Choose(*single(a), "Explore", win::TRUE), kShellExplore);
    // The default command on a folder gives Explore when exploring is allowed, matching the item
    // at the top of its menu.
    EXPECT_EQ(single(a)->TrackAndInvoke(hwnd, 0, 0, kShellCmdDefault, win::TRUE, win::TRUE, win::TRUE), kShellExplore);

    // Code 9 runs "open", the type's default program, with the file.
    EXPECT_EQ(single(a + "/two.txt")->TrackAndInvoke(hwnd, 0, 0, kShellCmdOpen, win::TRUE, win::TRUE, win::TRUE),
              kShellCommandRan);
    EXPECT_EQ(RecordedArgs(out), (std::vector<std::string>{a + "/two.txt"}));

    // Copy (code 6) on the file, paste (code 7) on the other folder.
    auto copy = single(a + "/one.txt");
    copy->SetFileOps(&owner->ops);
    EXPECT_EQ(copy->TrackAndInvoke(hwnd, 0, 0, kShellCmdCopy, win::TRUE, win::TRUE, win::TRUE), kShellCommandRan);
    // A separate menu object does the pasting, so the copied path can reach it only by way of the
    // clipboard and the copy has to come first.
    auto paste = single(b);
    paste->SetFileOps(&owner->ops);
    EXPECT_EQ(paste->TrackAndInvoke(hwnd, 0, 0, kShellCmdPaste, win::TRUE, win::TRUE, win::TRUE), kShellCommandRan);
    // Pasting starts a job and returns, so the copied file may be read only after this wait.
    owner->ops.WaitForFileOperations();
    EXPECT_EQ(ReadFile(b + "/one.txt"), "1");

    // Create Link: a symbolic link beside the file.
    EXPECT_EQ(Choose(*single(a + "/two.txt"), "Create Link"), kShellCommandRan);
    // readlink writes no terminating NUL. The zeroed buffer, read with one byte less than its
    // size, keeps the target a valid string.
    char target[4096] = {};
    ASSERT_GT(::readlink((a + "/two.LNK").c_str(), target, sizeof target - 1), 0);
    EXPECT_EQ(std::string(target), a + "/two.txt");

    // Delete asks once, then the file goes to the trash, not away.
    modal::Script(win::ModalKind::MessageBox, "Recycle Bin", {win::IDYES, {}});
    EXPECT_EQ(Choose(*single(a + "/two.txt"), "Delete"), kShellCommandRan);
    owner->ops.WaitForFileOperations();
    EXPECT_NE(::access((a + "/two.txt").c_str(), F_OK), 0);
    // The content is compared as well, which shows that the file was moved into the trash and not
    // merely removed from its folder.
    EXPECT_EQ(ReadFile(TestPath("data/Trash/files/two.txt")), "22");
    // No: nothing happens.
    modal::Script(win::ModalKind::MessageBox, "Recycle Bin", {win::IDNO, {}});
    EXPECT_EQ(Choose(*single(a + "/one.txt"), "Delete"), kShellNothingRun);
    EXPECT_EQ(ReadFile(a + "/one.txt"), "1");

    // Code 1 over two folders shows the properties of all, though no
    // folder's menu is asked.
    modal::Script(win::ModalKind::Dialog, "Properties", {win::IDOK, {}});
    CShellContextMenu both;
    both.SetObjects({a + "/one.txt", b + "/one.txt"});
    EXPECT_EQ(both.TrackAndInvoke(hwnd, 0, 0, kShellCmdProperties, win::FALSE, win::TRUE, win::FALSE), kShellCommandRan);
    // A count of 0 shows that the properties dialog really opened and took its answer, as did the
    // two delete questions before it.
    EXPECT_EQ(modal::PendingScripts(), 0u);
    // Undo has no command here.
    EXPECT_EQ(single(a)->TrackAndInvoke(hwnd, 0, 0, kShellCmdUndo, win::TRUE, win::TRUE, win::TRUE), kShellNothingRun);
}

TEST_F(ShellContextMenu, SendToCopiesIntoAFolderAndStartsEntriesWithTheSelection) {
    const std::string out = TestPath("out", true) + "/args";
    const std::string sendTo = JoinFolderPath(GetBaseFolder(), "SendTo");
    const std::string a = TestPath("a", true), backup = TestPath("backup", true);
    WriteFile(a + "/one.txt", "1");
    WriteFile(a + "/it's $x.txt", "2");
    // Making the folder beforehand keeps the default Desktop and Documents entries out of it, so
    // the menu holds what this test puts there.
    std::filesystem::create_directories(sendTo);
    ASSERT_EQ(::symlink(backup.c_str(), (sendTo + "/Backup.LNK").c_str()), 0);
    // The entry lies in a subfolder, so its item sits one submenu deeper. It has no MimeType,
    // because Send To offers it whatever the selection is.
    WriteFile(sendTo + "/Tools/rec.desktop", "[Desktop Entry]\nType=Application\nName=Record Them\nExec=" +
                                                 std::string(HRBL_ARGV_RECORDER) + " " + out + " %F\n");
    CShellContextMenu menu;
    menu.SetObjects({a + "/one.txt", a + "/it's $x.txt"});
    EXPECT_EQ(Choose(menu, "Backup"), kShellCommandRan);
    owner->ops.WaitForFileOperations();
    EXPECT_EQ(ReadFile(backup + "/one.txt"), "1");
    EXPECT_EQ(ReadFile(backup + "/it's $x.txt"), "2");

    CShellContextMenu again;
    again.SetObjects({a + "/one.txt", a + "/it's $x.txt"});
    EXPECT_EQ(Choose(again, "Record Them"), kShellCommandRan);
    // %F puts both files into one run, in the order of the menu's Paths.
    EXPECT_EQ(RecordedArgs(out), again.Paths());
}

TEST(ItemProperties, ReadsTheRealValuesAndSumsSeveralItems) {
    const std::string a = TestPath("p/a", true);
    WriteFile(a + "/f.bin", std::string(1500, 'x'));
    // The mode is set explicitly because the one a new file gets depends on the umask of the
    // process.
    ASSERT_EQ(::chmod((a + "/f.bin").c_str(), 0640), 0);
    WriteFile(a + "/sub/g.bin", std::string(500, 'y'));
    WriteFile(a + "/sub/h.bin", "z");
    // The link's target is the five characters "f.bin", and a symbolic link's size is the length
    // of its target text; the folder's sum below counts these 5 bytes.
    ASSERT_EQ(::symlink("f.bin", (a + "/link").c_str()), 0);
    const std::string other = TestPath("p/b", true);
    WriteFile(other + "/k.txt", "hello");

    ItemProperties one = ReadItemProperties({a + "/f.bin"});
    EXPECT_EQ(one.count, 1);
    EXPECT_EQ(one.name, "f.bin");
    EXPECT_EQ(one.bytes, 1500u);
    EXPECT_EQ(one.mode, 0640u);
    EXPECT_EQ(PermissionsText(one.mode), "rw-r----- (0640)");
    EXPECT_EQ(one.location, a);
    // The name depends on who runs the tests, so it is only required to be present.
    EXPECT_FALSE(one.owner.empty());
    struct stat st {};
    ASSERT_EQ(::stat((a + "/f.bin").c_str(), &st), 0);
    EXPECT_EQ(one.modified, st.st_mtim.tv_sec);

    ItemProperties link = ReadItemProperties({a + "/link"});
    // The target is the text stored in the link, still relative and not resolved to a full path.
    EXPECT_EQ(link.linkTarget, "f.bin");

    // A folder sums its contents; a link inside counts as itself.
    ItemProperties folder = ReadItemProperties({a});
    EXPECT_EQ(folder.type, "Folder");
    // f.bin, g.bin, h.bin and the link make 1500 + 500 + 1 + 5 = 2006 bytes and four files. The
    // two folders are sub and the selected folder itself.
    EXPECT_EQ(folder.bytes, 1500u + 500u + 1u + 5u);
    EXPECT_EQ(folder.files, 4u);
    EXPECT_EQ(folder.folders, 2u);

    // The missing path is skipped without spoiling the rest: two items count, with 1500 + 5 = 1505
    // bytes. Their parents differ, so no single location can be shown.
    ItemProperties several = ReadItemProperties({a + "/f.bin", other + "/k.txt", other + "/missing"});
    EXPECT_EQ(several.count, 2);
    EXPECT_EQ(several.name, "2 items");
    EXPECT_EQ(several.bytes, 1505u);
    EXPECT_EQ(several.location, "Various folders");
    // The set-user-ID bit turns the owner's x into s, and the sticky bit in the next line turns
    // the last x into t. The octal number then shows four digits without an extra leading zero.
    EXPECT_EQ(PermissionsText(04755), "rwsr-xr-x (4755)");
    EXPECT_EQ(PermissionsText(01777), "rwxrwxrwt (1777)");
}

} // namespace
