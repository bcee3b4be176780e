// The local file dialogs in their callers: the protection password prompt
// and the one-line question as the file manager's services answer them,
// the overwrite confirmation with its answers for all remaining files, the
// zip replace question, the wait box, and the folder browser over the
// shell namespace (paths it refuses and takes, virtual folders, the
// new-folder button).
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

#include "core/mainframe_commands.h"
#include "core/options.h"
#include "filemanager/browsefolderdlg.h"
#include "filemanager/managerservices.h"
#include "filemanager/ovrconfirmdlg.h"
#include "filemanager/services.h"
#include "filemanager/zipreplacedlg.h"
#include "platform/base/modal.h"
#include "platform/ui/tests/dialogdriver.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/support/testenv.h"

namespace modal = win::modal_testing;
using win::ModalKind;

namespace {

using hrbl::testing::Control;
using hrbl::testing::Press;
using hrbl::testing::ScopedDialogDriver;
using hrbl::testing::TypeInto;

// Every test here starts from default options with the file manager's services installed. The GUI
// application has to exist before a dialog is built, so it comes first. TearDown takes the
// services out again and resets the options, so a password set by one test does not prompt in the
// next.
class LocalDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        ResetProgramOptions();
        InstallFileManager();
    }
    void TearDown() override {
        SetFileManagerServices(nullptr);
        ResetProgramOptions();
    }
};

// Scripted answers are queued before the call, because the prompt is modal and the call returns
// only when it has been answered. Each script names the kind of box, its caption or text, the
// button to press and the text to enter.
TEST_F(LocalDialogs, AProtectionPasswordIsAskedAndTheRightOneLetsTheCommandRun) {
    g_optPasswordCode = "guard";
    g_optPasswordType = 1;
    // With this option at 0 an accepted password does not spare the next command its prompt, so
    // the second call below asks again.
    g_optPasswordOnce = 0;
    modal::Script(ModalKind::Dialog, "Enter Password", {win::IDOK, {"guard"}});
    // The comparison respects case: "guard" passes here, while "Guard" is refused below.
    EXPECT_TRUE(CheckProtectionPassword());
    // A wrong one is refused and asked again; cancelling then refuses the command.
    modal::Script(ModalKind::Dialog, "Enter Password", {win::IDOK, {"Guard"}});
    modal::Script(ModalKind::MessageBox, "Password invalid.  Please enter again.", {win::IDOK, {}});
    modal::Script(ModalKind::Dialog, "Enter Password", {win::IDCANCEL, {}});
    EXPECT_FALSE(CheckProtectionPassword());
    // No script may be left over. That proves the refusal message and the second prompt really
    // appeared, since a false result alone could also come from giving up after the first wrong
    // password.
    EXPECT_EQ(modal::PendingScripts(), 0u);
}

TEST_F(LocalDialogs, TheOneLineQuestionGivesItsTextBack) {
    // The third text goes both ways: it fills the edit line when the question opens and receives
    // the answer on OK.
    GetNameTexts texts{"Upload To", "Folder name:", "/incoming"};
    modal::Script(ModalKind::Dialog, "Upload To", {win::IDOK, {"/incoming/today"}});
    EXPECT_EQ(FileManager().RunGetNameDlg(nullptr, texts), win::IDOK);
    EXPECT_EQ(texts.edit, "/incoming/today");
    modal::Script(ModalKind::Dialog, "Upload To", {win::IDCANCEL, {"ignored"}});
    EXPECT_EQ(FileManager().RunGetNameDlg(nullptr, texts), win::IDCANCEL);
    // Cancelling must not write back: the text stays as the earlier OK left it, not "ignored".
    EXPECT_EQ(texts.edit, "/incoming/today");
}

// One OverwriteAnswers object serves a whole job and remembers an answer meant for the remaining
// files. In these cases button 6 is Yes, 7 No, 5 Yes To All, 11 No To All and 2 Cancel.
TEST_F(LocalDialogs, OverwriteAnswersForAllRemainingFiles) {
    EXPECT_EQ(COvrConfirmDlg::TextFor("a.txt"), "The file 'a.txt' already exists.");
    struct Case {
        std::vector<int> buttons; // the answers given, in order
        std::vector<bool> overwrite;
        bool cancelled;
    };
    const Case cases[] = {
        {{6, 7, 6}, {true, false, true}, false},
        {{7, 5}, {false, true, true}, false},  // Yes To All: not asked again
        {{11}, {false, false, false}, false},  // No To All
        {{6, 2}, {true, false, false}, true},  // Cancel ends the job
    };
    for (const Case& c : cases) {
        // Scripts that a failed case left unused would otherwise answer the prompts of the next
        // one.
        modal::Reset();
        for (int button : c.buttons)
            modal::Script(ModalKind::Dialog, CDelConfirmDlg::kCaption, {button, {}});
        // A new object for each case, since a remembered "to all" or a cancel would carry over.
        OverwriteAnswers answers;
        std::vector<bool> got;
        // Three files are offered whatever the number of scripted buttons. With {7, 5} file a is
        // refused, b gets Yes To All, and c is overwritten without a prompt. With {6, 2} a is
        // overwritten, b cancels, and c is refused unasked.
        for (const char* name : {"a", "b", "c"})
            got.push_back(answers.Ask(name, nullptr));
        EXPECT_EQ(got, c.overwrite);
        EXPECT_EQ(answers.cancelled(), c.cancelled);
        EXPECT_EQ(modal::PendingScripts(), 0u);
    }
}

// Button 3143 is Replace, and OK means adding to the existing zip. Only Cancel sets the caller's
// cancelled flag.
TEST_F(LocalDialogs, ZipReplaceAnswersAndItsSlots) {
    struct Case {
        int button;
        int result;
        int cancelled;
    };
    const Case cases[] = {{win::IDOK, kZipReplaceAddTo, 0}, {3143, kZipReplaceReplace, 0},
                          {win::IDCANCEL, kZipReplaceCancel, 1}};
    for (const Case& c : cases) {
        // The slot starts with a made-up non-null handle, so finding null afterwards shows that
        // the call itself cleared it.
        win::HWND slot = reinterpret_cast<win::HWND>(0x1);
        std::int32_t cancelled = 0;
        modal::Script(ModalKind::Dialog, kZipReplaceCaption, {c.button, {}});
        EXPECT_EQ(ConfirmZipReplace(nullptr, "/tmp/a.zip", &slot, &cancelled), c.result) << c.button;
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(cancelled, c.cancelled);
    }
    // While it is open the slot holds its window and the path is shown.
    win::HWND slot = nullptr;
    win::HWND seen = nullptr;
    std::string shown;
    {
        // The callback runs while the dialog is open, the only time the slot can be seen filled.
        // It copies what it sees into locals for the checks after the dialog has closed.
        ScopedDialogDriver driver(kZipReplaceCaption, [&](win::CDialog& d) {
            seen = slot;
            shown = Control<QLabel>(d, 3142)->text().toStdString();
            Press(d, 3143);
        });
        // The cancelled pointer may be null when the caller does not want the flag.
        EXPECT_EQ(ConfirmZipReplace(nullptr, "/data/old.zip", &slot, nullptr), kZipReplaceReplace);
    }
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(shown, "/data/old.zip");
}

TEST_F(LocalDialogs, TheWaitBoxShowsItsTextUntilItsOwnerDestroysIt) {
    // The box is not modal: the call returns its window at once and the box stays up. The empty
    // second text selects the default title, checked below.
    win::HWND wait = FileManager().CreateSnagWait("Waiting for the transfers to stop...", "", nullptr);
    ASSERT_NE(wait, nullptr);
    EXPECT_TRUE(win::IsWindowVisible(wait));
    EXPECT_EQ(win::GetWindowText(wait), "Web Site Download");
    auto* box = dynamic_cast<win::CDialog*>(win::CWnd::FromHandle(wait));
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(Control<QLabel>(*box, 1118)->text().toStdString(), "Waiting for the transfers to stop...");
    // Whoever created the box has to destroy it through the services; after that the handle no
    // longer names a window.
    FileManager().DestroySnagWait(wait);
    EXPECT_FALSE(win::IsWindow(wait));
    win::HWND titled = FileManager().CreateSnagWait("x", "Closing", nullptr);
    EXPECT_EQ(win::GetWindowText(titled), "Closing");
    FileManager().DestroySnagWait(titled);
}

// ---- the folder browser

class FolderBrowser : public LocalDialogs {
protected:
    // OK with a typed path; the messages shown and the result.
    std::string Browse(const std::string& typed, win::DWORD flags, std::vector<std::string>* messages = nullptr) {
        // The driver has to be in place before the modal call below, which does not return until
        // the callback has worked the dialog. It also collects the messages shown meanwhile, so
        // they are copied out before it goes out of scope.
        ScopedDialogDriver driver(kSelectFolderCaption, [&](win::CDialog& d) {
            TypeInto(d, CBrowseForFolderDlg::kIdPath, typed);
            Press(d, win::IDOK);
        });
        const std::string result = BrowseForFolderFrom(nullptr, kSelectFolderCaption, "", flags);
        if (messages)
            *messages = driver.messages;
        return result;
    }
};

// An empty result means that no folder was taken. Flag 1 lets a path through that does not exist
// yet, but a path that is already a file is refused with either flag, each with its own message.
TEST_F(FolderBrowser, PathsItRefusesAndTakes) {
    const std::string folder = hrbl::testing::TestPath("real", true);
    const std::string file = hrbl::testing::TestPath("real/file.txt");
    std::ofstream(file) << "x";
    const std::string missing = hrbl::testing::TestPath("not/there");
    struct Case {
        std::string typed;
        win::DWORD flags;
        std::string result;
        std::string message;
    };
    const std::vector<Case> cases = {
        {folder, 0, folder, ""},
        {missing, 0, "", "This file or folder " + missing + " does not exist."},
        {file, 0, "", "This file or folder " + file + " does not exist."},
        {"/", 0, "/", ""},                  // a root is taken without looking
        {"\\\\server\\share", 0, "\\\\server\\share", ""},
        {missing, 1, missing, ""},          // the caller makes it
        {file, 1, "", "Error creating folder. The specified '" + file + "' already exists as a file."},
    };
    for (const Case& c : cases) {
        std::vector<std::string> messages;
        EXPECT_EQ(Browse(c.typed, c.flags, &messages), c.result) << c.typed;
        if (c.message.empty()) {
            // An accepted path must not bring up a message at all.
            EXPECT_TRUE(messages.empty()) << c.typed;
        } else {
            EXPECT_EQ(messages, (std::vector<std::string>{c.message})) << c.typed;
        }
    }
    // Taking the path with flag 1 only hands it back; the dialog itself creates nothing.
    EXPECT_FALSE(std::filesystem::exists(missing));
}

TEST_F(FolderBrowser, StartsAtTheInitialFolderAndVirtualFoldersDisableOk) {
    const std::string folder = hrbl::testing::TestPath("start/inner", true);
    std::string path;
    // Starts as true, so the false expected at the end can only come from the callback having
    // looked.
    bool okWithVirtual = true;
    std::string virtualText;
    ScopedDialogDriver driver(kSelectFolderCaption, [&](win::CDialog& d) {
        auto* tree = Control<QTreeWidget>(d, CBrowseForFolderDlg::kIdTree);
        path = Control<QLineEdit>(d, CBrowseForFolderDlg::kIdPath)->text().toStdString();
        // A failed ASSERT in here leaves only the callback, not the test, so the checks after the
        // dialog still run.
        ASSERT_NE(tree->currentItem(), nullptr);
        EXPECT_EQ(tree->currentItem()->text(0).toStdString(), "inner");
        // The computer holds the volumes but is no file-system folder itself.
        QTreeWidgetItem* computer = nullptr;
        // The node is found by its label among the children of the first top-level item.
        for (int i = 0; i < tree->topLevelItem(0)->childCount(); ++i)
            if (tree->topLevelItem(0)->child(i)->text(0) == "Computer")
                computer = tree->topLevelItem(0)->child(i);
        ASSERT_NE(computer, nullptr);
        // Changing the current item is enough: the path line and the OK button follow the
        // selection.
        tree->setCurrentItem(computer);
        okWithVirtual = d.GetDlgItem(win::IDOK)->isEnabled();
        virtualText = Control<QLineEdit>(d, CBrowseForFolderDlg::kIdPath)->text().toStdString();
        Press(d, win::IDCANCEL);
    });
    EXPECT_EQ(BrowseForFolderFrom(nullptr, kSelectFolderCaption, folder, 0), "");
    EXPECT_EQ(path, folder);
    EXPECT_FALSE(okWithVirtual);
    EXPECT_EQ(virtualText, "Virtual folder");
}

// The button is offered only while the typed path names a folder that does not exist. It is off
// for the base folder, on after typing, and off again once the click has made the folder.
TEST_F(FolderBrowser, TheNewFolderButtonMakesEveryMissingLevel) {
    const std::string base = hrbl::testing::TestPath("made", true);
    const std::string target = base + "/one/two";
    bool offeredBefore = true;
    ScopedDialogDriver driver(kSelectFolderCaption, [&](win::CDialog& d) {
        auto* button = Control<QPushButton>(d, CBrowseForFolderDlg::kIdNewFolder);
        offeredBefore = button->isEnabled();
        auto* edit = Control<QLineEdit>(d, CBrowseForFolderDlg::kIdPath);
        edit->setFocus();
        // With the old path selected, the first character typed replaces it.
        edit->selectAll();
        for (QChar ch : QString::fromStdString(target)) {
            // Key events make the line edit report typing through textEdited, which setText would
            // not do. The key code can be 0 because the edit inserts the event's text.
            QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(edit, &key);
        }
        EXPECT_TRUE(button->isEnabled());
        button->click();
        EXPECT_FALSE(button->isEnabled());
        Press(d, win::IDOK);
    });
    EXPECT_EQ(BrowseForFolderFrom(nullptr, kSelectFolderCaption, base, 1), target);
    EXPECT_FALSE(offeredBefore);
    // Flag 1 alone creates nothing, so both levels, "one" and "two", must come from the button.
    EXPECT_TRUE(std::filesystem::is_directory(target));
}

} // namespace
