// The overwrite, delete and permission dialogs driven as a user would (the
// real dialogs on the offscreen screen, buttons clicked, keys pressed), and
// the request dispatcher showing them one at a time in arrival order while
// further questions arrive through the main window's queue, which is served
// inside each dialog's modal loop.
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QTimer>

#include <gtest/gtest.h>

#include "filemanager/delconfirmdlg.h"
#include "ftpclient/enginequestiondialogs.h"
#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/messagepayloads.h"
#include "ftpengine/requestdispatch.h"
#include "ftpengine/ui/confirmreplacedlg.h"
#include "ftpengine/ui/reruchmod.h"
#include "platform/base/modal.h"
#include "platform/base/localtime.h"
#include "platform/base/winapp.h"
#include "platform/ui/modalpresenter.h"
#include "platform/ui/tests/uitestsupport.h"
#include "shared/ftpmessages.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/testenv.h"

using hrbl::testing::MainWindowStandIn;
using hrbl::testing::TestPath;
using hrbl::testing::WaitForThreadEnd;
namespace modal = win::modal_testing;

namespace {

// Runs the real dialogs and hands each one, once it is on screen, to the
// test's hand. Counts how many dialogs were open at once.
class DialogDriver {
public:
    // The timer is what makes a blocking DoModal testable: the modal loop keeps serving timers, so
    // Look runs every 5 ms while the test's own code waits inside DoModal. Strict mode is off
    // while the driver lives, so that real dialogs may open.
    explicit DialogDriver(std::function<void(win::CDialog&)> hand) : m_hand(std::move(hand)) {
        hrbl::testing::EnsureGuiApp();
        modal::SetStrict(false);
        win::InstallWidgetModalPresenter();
        QObject::connect(&m_poll, &QTimer::timeout, [this] { Look(); });
        m_poll.start(5);
    }
    // The timer stops first, so the hand, which refers to the test's local variables, is not
    // called again. After that strict mode is back, and a dialog nobody expected fails the test
    // that opened it.
    ~DialogDriver() {
        m_poll.stop();
        modal::SetStrict(true, [](const win::ModalRequest& request) {
            ADD_FAILURE() << "unexpected dialog: \"" << request.caption << "\"";
        });
    }
    int MostOpen() const { return m_mostOpen; }
    int Shown() const { return m_shown; }

private:
    // Counts the visible dialogs before any early return, so a second one that opens over a dialog
    // already handled is still noticed.
    void Look() {
        int open = 0;
        for (QWidget* w : QApplication::topLevelWidgets())
            open += qobject_cast<QDialog*>(w) && w->isVisible();
        m_mostOpen = std::max(m_mostOpen, open);
        win::CDialog* running = win::CDialog::Running();
        if (!running || !running->Dialog() || !running->Dialog()->isVisible() || running->Dialog() == m_handled)
            return;
        // Noted before the hand is called. The ticks that follow while this dialog is still open
        // then return early, so the hand gets each dialog once.
        m_handled = running->Dialog();
        ++m_shown;
        m_hand(*running);
    }

    std::function<void(win::CDialog&)> m_hand;
    QTimer m_poll;
    // A QPointer turns null when its dialog is destroyed. A later dialog that happens to get the
    // same address is then not taken for the one already handled.
    QPointer<QDialog> m_handled;
    int m_mostOpen = 0;
    int m_shown = 0;
};

// Gives null when there is no such control or when it is not a button, since qobject_cast passes
// null through.
QAbstractButton* Button(win::CDialog& dialog, int id) {
    return qobject_cast<QAbstractButton*>(dialog.GetDlgItem(id));
}

// Reads labels and edit fields alike. A missing control gives a text with its id, so a comparison
// fails with a message that says which control was looked for.
std::string LabelText(win::CDialog& dialog, int id) {
    if (auto* label = qobject_cast<QLabel*>(dialog.GetDlgItem(id)))
        return label->text().toStdString();
    if (auto* edit = qobject_cast<QLineEdit*>(dialog.GetDlgItem(id)))
        return edit->text().toStdString();
    return "<no control " + std::to_string(id) + ">";
}

// Sent straight to the dialog and handled before sendEvent returns, so it does not depend on which
// control has the focus.
void PressEscape(win::CDialog& dialog) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(dialog.Dialog(), &press);
}

// Creates the file, or empties one left at that path, and sets its size without writing data. A
// test can so have a file of 5,000,000,000 bytes at once.
std::string MakeFile(const std::string& name, off_t size) {
    std::string path = TestPath(name);
    int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::ftruncate(fd, size), 0); // sparse: no disk space needed
    ::close(fd);
    return path;
}

// ---- the file-exists dialog

TEST(ReplaceDialog, EveryButtonIsItsOwnAnswer) {
    std::string local = MakeFile("existing.bin", 10);
    FileEntry remote;
    remote.Name = "existing.bin";
    remote.Size = 20;
    // A button's control id is also the result DoModal returns for it. The dialogs below offer
    // resume and are for a download, which is the combination that enables all nine.
    const int buttons[] = {6, 10, 1008, 7, 11, 2, 8, 9, 1009};
    for (int id : buttons) {
        // Shows that the result came from this button. The ASSERT macros in the hand leave only
        // the lambda and not the test, so the test needs a sign of its own that the click was
        // reached.
        bool clicked = false;
        DialogDriver driver([&](win::CDialog& dialog) {
            QAbstractButton* button = Button(dialog, id);
            ASSERT_NE(button, nullptr);
            ASSERT_TRUE(button->isEnabled());
            clicked = true;
            button->click();
        });
        CConfirmReplaceDlg dialog(local, &remote, nullptr, win::TRUE, win::FALSE);
        EXPECT_EQ(dialog.DoModal(), id);
        EXPECT_TRUE(clicked);
    }
    // Esc and the window's close give Cancel.
    for (bool escape : {true, false}) {
        DialogDriver driver([&](win::CDialog& dialog) {
            if (escape)
                PressEscape(dialog);
            else
                dialog.Dialog()->close();
        });
        CConfirmReplaceDlg dialog(local, &remote, nullptr, win::TRUE, win::FALSE);
        EXPECT_EQ(dialog.DoModal(), win::IDCANCEL) << (escape ? "escape" : "close");
    }
}

TEST(ReplaceDialog, ResumeOnlyWhenOfferedAndRenameOnlyForDownloads) {
    std::string local = MakeFile("a.txt", 1);
    FileEntry remote;
    remote.Name = "a.txt";
    struct Case {
        win::BOOL offerResume, upload;
        bool resume, rename;
    };
    // The two conditions are independent. Resume depends only on the offer and rename only on the
    // direction, so the four rows cover all combinations.
    const Case cases[] = {
        {win::FALSE, win::FALSE, false, true},
        {win::TRUE, win::FALSE, true, true},
        {win::FALSE, win::TRUE, false, false},
        {win::TRUE, win::TRUE, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offerResume) + " " + std::to_string(c.upload));
        DialogDriver driver([&](win::CDialog& dialog) {
            EXPECT_EQ(Button(dialog, 8)->isEnabled(), c.resume);
            EXPECT_EQ(Button(dialog, 9)->isEnabled(), c.resume);
            EXPECT_EQ(Button(dialog, 1008)->isEnabled(), c.rename);
            EXPECT_EQ(Button(dialog, 1009)->isEnabled(), c.rename);
            // These five answers are open in every case, whatever is offered and whichever way the
            // file goes.
            for (int id : {6, 10, 7, 11, 2})
                EXPECT_TRUE(Button(dialog, id)->isEnabled()) << id;
            // A disabled button cannot end it.
            for (int id : {8, 9, 1008, 1009}) {
                // In Qt, click() on a disabled button does nothing. The dialog must still be
                // visible afterwards, and only the press of 7 below ends it, which the result of
                // DoModal confirms.
                if (!Button(dialog, id)->isEnabled()) {
                    Button(dialog, id)->click();
                    EXPECT_TRUE(dialog.Dialog()->isVisible()) << id;
                }
            }
            Button(dialog, 7)->click();
        });
        CConfirmReplaceDlg dialog(local, &remote, nullptr, c.offerResume, c.upload);
        EXPECT_EQ(dialog.DoModal(), 7);
    }
}

TEST(ReplaceDialog, TextsNameTheFilesWithSizesAndDates) {
    // The expected date below is worked out in UTC, so the zone is fixed for this test and does
    // not depend on the machine.
    hrbl::testing::ScopedZone zone("UTC");
    // Larger than a 32-bit number can hold (4,294,967,295 at most), so the size is shown correctly
    // only if it is carried in 64 bits all the way.
    std::string big = MakeFile("big.iso", 5000000000LL);
    FileEntry remote;
    remote.Name = "big.iso";
    remote.Size = 1234567;
    // A time of 0 means that the server gave no date, and the text must then be empty instead of
    // showing the start of 1970.
    remote.Time = 0;

    // Download: the local file is the existing one; the remote one has no date.
    CConfirmReplaceDlg download(big, &remote, nullptr, win::FALSE, win::FALSE);
    // The local file is named with its full path. In the upload further down, the existing file is
    // the remote one and is named by its bare name.
    EXPECT_EQ(download.m_strQuestion, "The file '" + big + "' already exists.");
    EXPECT_EQ(download.m_strExistingSize, "5,000,000,000 bytes");
    // Only the start is compared, because the file was made just now and its date differs from run
    // to run.
    EXPECT_EQ(download.m_strExistingDate.rfind("modified on ", 0), 0u);
    EXPECT_EQ(download.m_strNewSize, "1,234,567 bytes");
    EXPECT_EQ(download.m_strNewDate, "");

    // Upload: the remote file is the existing one.
    remote.Time = 1700000000; // 2023-11-14 22:13:20 UTC
    CConfirmReplaceDlg upload(big, &remote, nullptr, win::FALSE, win::TRUE);
    EXPECT_EQ(upload.m_strQuestion, "The file 'big.iso' already exists.");
    EXPECT_EQ(upload.m_strExistingSize, "1,234,567 bytes");
    // The third value is the day of the week, 2 for Tuesday, and the day of the month follows it.
    // The expected text goes through the same format functions as the dialog's, so the test does
    // not depend on the locale's date format.
    win::SYSTEMTIME listed{2023, 11, 2, 14, 22, 13, 20, 0};
    EXPECT_EQ(upload.m_strExistingDate, "modified on " + win::FormatLocalDate(&listed, win::DATE_SHORTDATE) + " " +
                                            win::FormatLocalTime(&listed, win::TIME_NOSECONDS));
    // The same two files as before, with their roles exchanged: the size that was the existing one
    // is now the new one.
    EXPECT_EQ(upload.m_strNewSize, "5,000,000,000 bytes");

    // The controls show them, each with its text as its tip, and the
    // buttons carry their tips.
    DialogDriver driver([&](win::CDialog& dialog) {
        // The hand runs while upload.DoModal() below is waiting, so the controls can be compared
        // with the texts in the same object that fills them.
        EXPECT_EQ(dialog.Dialog()->windowTitle().toStdString(), "Harborline - Confirm File Replace");
        EXPECT_EQ(LabelText(dialog, 1208), upload.m_strQuestion);
        EXPECT_EQ(LabelText(dialog, 1066), upload.m_strExistingSize);
        EXPECT_EQ(LabelText(dialog, 1069), upload.m_strExistingDate);
        EXPECT_EQ(LabelText(dialog, 1067), upload.m_strNewSize);
        EXPECT_EQ(LabelText(dialog, 1068), upload.m_strNewDate);
        EXPECT_EQ(dialog.GetDlgItem(1066)->toolTip().toStdString(), upload.m_strExistingSize);
        EXPECT_NE(dialog.GetDlgItem(1002), nullptr);
        EXPECT_NE(dialog.GetDlgItem(1003), nullptr);
        EXPECT_EQ(Button(dialog, 6)->toolTip().toStdString(), "Press to overwrite the existing file.");
        EXPECT_EQ(Button(dialog, 10)->toolTip().toStdString(), "Press if you want to overwrite all existing files.");
        EXPECT_EQ(Button(dialog, 7)->toolTip().toStdString(),
                  "Press if you do not want to overwrite the existing file.");
        EXPECT_EQ(Button(dialog, 11)->toolTip().toStdString(),
                  "Press if you do not want to overwrite any existing files.");
        Button(dialog, 11)->click();
    });
    // Only the upload dialog is shown. The download's texts were checked right after its
    // constructor, which already sets them.
    EXPECT_EQ(upload.DoModal(), 11);
}

// ---- the permission dialog

class PermissionDialog : public ::testing::Test {
protected:
    // Set before any dialog is made, since the dialog's boxes are stored in the application's
    // profile, where Stored looks them up.
    void SetUp() override { m_app.SetRegistryKey("Orvane"); }

    // The default of -1 keeps a value that was never stored apart from a box stored as off, which
    // is 0.
    int Stored(const char* key) {
        return static_cast<int>(m_app.GetProfileInt("ftp permission", key, -1));
    }

    win::CWinApp m_app{"Harborline"};
};

TEST_F(PermissionDialog, DefaultsBoxesAndTypedValue) {
    // Defaults: read and execute everywhere, write for the owner only.
    {
        DialogDriver driver([&](win::CDialog& dialog) {
            EXPECT_EQ(LabelText(dialog, 1306), "755");
            // The order is read, write and execute for the owner, then for the group, then for the
            // world. 755 is rwx r-x r-x, so only the entries at index 4 and 7 are off.
            const bool ticked[] = {true, true, true, true, false, true, true, false, true};
            for (std::size_t i = 0; i < 9; ++i)
                EXPECT_EQ(qobject_cast<QCheckBox*>(dialog.GetDlgItem(REruChmod::kBoxIds[i]))->isChecked(), ticked[i])
                    << REruChmod::kBoxIds[i];
            // Ticking World Write shows 757; a typed value is taken as it stands.
            qobject_cast<QCheckBox*>(dialog.GetDlgItem(1344))->click();
            // World goes from 5 to 7, as write adds 2 to read (4) and execute (1).
            EXPECT_EQ(LabelText(dialog, 1306), "757");
            // The text set here does not move the boxes. They stay at 757 while OK returns 700,
            // and the two results are checked separately below.
            qobject_cast<QLineEdit*>(dialog.GetDlgItem(1306))->setText("700");
            Button(dialog, win::IDOK)->click();
        });
        REruChmod dialog(nullptr);
        EXPECT_EQ(dialog.DoModal(), win::IDOK);
        EXPECT_EQ(dialog.Permission, "700");
    }
    // The boxes are stored as they were, not as typed.
    const int stored[] = {1, 1, 1, 1, 0, 1, 1, 1, 1};
    // Index 7, world write, is now 1 because the box was ticked before OK. The typed 700 leaves no
    // trace in the profile.
    for (std::size_t i = 0; i < 9; ++i)
        EXPECT_EQ(Stored(REruChmod::kKeys[i]), stored[i]) << REruChmod::kKeys[i];

    // Next time the stored boxes are the start; Cancel stores nothing.
    {
        DialogDriver driver([&](win::CDialog& dialog) {
            // The second dialog starts from the stored boxes, so it shows 757 and not the 700 that
            // the first one returned.
            EXPECT_EQ(LabelText(dialog, 1306), "757");
            qobject_cast<QCheckBox*>(dialog.GetDlgItem(1339))->click(); // user read off
            EXPECT_EQ(LabelText(dialog, 1306), "357"); // 3: write and execute
            Button(dialog, win::IDCANCEL)->click();
        });
        REruChmod dialog(nullptr);
        EXPECT_EQ(dialog.DoModal(), win::IDCANCEL);
    }
    // The box was off when the dialog was cancelled, so a stored 1 proves that Cancel did not
    // write it.
    EXPECT_EQ(Stored("read u"), 1);
    {
        DialogDriver driver([&](win::CDialog& dialog) { PressEscape(dialog); });
        REruChmod dialog(nullptr);
        EXPECT_EQ(dialog.DoModal(), win::IDCANCEL);
    }
}

// Started at the selected file's mode, the dialog shows it (OK without a
// look changes nothing); three typed digits tick their boxes.
TEST_F(PermissionDialog, StartsAtTheFilesModeAndTypedDigitsTickTheBoxes) {
    {
        DialogDriver driver([&](win::CDialog& dialog) {
            EXPECT_EQ(LabelText(dialog, 1306), "644");
            auto* edit = qobject_cast<QLineEdit*>(dialog.GetDlgItem(1306));
            // With the whole text selected, the first key replaces "644" and the next two are
            // added behind it. Without the selection the digits would be added to the old text.
            edit->setFocus();
            edit->selectAll();
            for (char c : std::string("640")) {
                // Real key events, because QLineEdit reports them as edits by the user and setText
                // not. In the test above, setText left the boxes as they were. Qt::Key_0 + (c -
                // '0') gives the key of the digit, Key_6 for '6'.
                QKeyEvent press(QEvent::KeyPress, Qt::Key_0 + (c - '0'), Qt::NoModifier, QString(QChar(c)));
                QApplication::sendEvent(edit, &press);
            }
            EXPECT_EQ(edit->text().toStdString(), "640");
            // 640 is rw- r-- ---, so the owner's read and write and the group's read are ticked
            // and the other six are off.
            const bool ticked[] = {true, true, false, true, false, false, false, false, false};
            for (std::size_t i = 0; i < 9; ++i)
                EXPECT_EQ(qobject_cast<QCheckBox*>(dialog.GetDlgItem(REruChmod::kBoxIds[i]))->isChecked(), ticked[i])
                    << REruChmod::kBoxIds[i];
            Button(dialog, win::IDOK)->click();
        });
        REruChmod dialog(nullptr);
        dialog.StartFromMode("-rw-r--r--");
        EXPECT_EQ(dialog.DoModal(), win::IDOK);
        EXPECT_EQ(dialog.Permission, "640");
    }
    {
        // The OK is scripted here and no hand touches the controls, so the 750 can come only from
        // the mode given to StartFromMode.
        win::modal_testing::Script(win::ModalKind::Dialog, "Change File Permission", {win::IDOK, {}});
        REruChmod dialog(nullptr);
        dialog.StartFromMode("drwxr-x---");
        EXPECT_EQ(dialog.DoModal(), win::IDOK);
        EXPECT_EQ(dialog.Permission, "750");
    }
}

TEST(PermissionDialogBits, ModeTextsAndDigitsGiveTheirBoxes) {
    struct Case {
        const char* text;
        bool known;
        const char* digits;
    };
    // Modes are accepted with or without the leading type letter, and also as three octal digits.
    // A small s or t includes execute, so "-rwsr-xr-t" is 755, while a capital S or T means that
    // execute is off, so "-rwSr--r-T" is 644. Refused are the empty text, a mode one character
    // short, a letter that does not belong, the digit 8 and a value of four digits.
    const Case cases[] = {
        {"-rw-r--r--", true, "644"}, {"rw-r-----", true, "640"},  {"drwxr-xr-x", true, "755"},
        {"-rwsr-xr-t", true, "755"}, {"-rwSr--r-T", true, "644"}, {"600", true, "600"},
        {"lrwxrwxrwx", true, "777"}, {"", false, ""},             {"-rw-r--r", false, ""},
        {"-rq-r--r--", false, ""},   {"680", false, ""},          {"0644", false, ""},
    };
    for (const Case& c : cases) {
        std::array<int, 9> checks{};
        EXPECT_EQ(REruChmod::ChecksOf(c.text, checks), c.known) << c.text;
        // For a text that is refused, the test makes no demand on what is left in checks.
        if (c.known) {
            EXPECT_EQ(REruChmod::PermissionOf(checks), c.digits) << c.text;
        }
    }
}

TEST(PermissionDialogBits, EachBoxIsItsBit) {
    // The bits stand in the order of the boxes, from owner read to world execute, so box i alone
    // must give bits[i].
    const int bits[] = {0400, 0200, 0100, 040, 020, 010, 04, 02, 01};
    for (std::size_t i = 0; i < 9; ++i) {
        std::array<int, 9> checks{};
        checks[i] = 1;
        char expected[8];
        // Three octal digits with leading zeros, since the dialog's text has one digit each for
        // owner, group and world: world read alone is "004" and not "4".
        std::snprintf(expected, sizeof expected, "%03o", bits[i]);
        EXPECT_EQ(REruChmod::PermissionOf(checks), expected);
    }
    EXPECT_EQ(REruChmod::PermissionOf({1, 1, 1, 1, 1, 1, 1, 1, 1}), "777");
    EXPECT_EQ(REruChmod::PermissionOf({}), "000");
}

// ---- the delete confirmation

TEST(DeleteDialog, ShowsTheItemAndAnswersWithItsButtons) {
    // The five control ids, each of which is also the result of its button. 5 is a button the
    // replace dialog's list does not have.
    const int buttons[] = {6, 5, 7, 11, 2};
    for (int id : buttons) {
        DialogDriver driver([&](win::CDialog& dialog) {
            EXPECT_EQ(dialog.Dialog()->windowTitle().toStdString(), "Confirm File Delete");
            // The item is shown as it was given, with its folder and with the space in its name.
            EXPECT_EQ(LabelText(dialog, 1208), "/pub/old notes.txt");
            Button(dialog, id)->click();
        });
        CDelConfirmDlg dialog("/pub/old notes.txt", nullptr);
        EXPECT_EQ(dialog.DoModal(), id);
    }
    DialogDriver driver([&](win::CDialog& dialog) { PressEscape(dialog); });
    CDelConfirmDlg dialog("x", nullptr);
    // Escape gives the same result as the button with the id 2.
    EXPECT_EQ(dialog.DoModal(), 2);
}

// ---- the dispatcher with the real dialogs

struct Answered {
    int type = 0;
    int answer = 0;
    std::string tag;
    // Compares all three fields, which lets a test compare a whole log of answers with one
    // EXPECT_EQ.
    bool operator==(const Answered&) const = default;
};

// Found by googletest when it prints a failed comparison, so a wrong log is readable instead of
// being shown as raw bytes.
std::ostream& operator<<(std::ostream& out, const Answered& a) {
    return out << "{type " << a.type << ", answer " << a.answer << ", " << a.tag << "}";
}

// Type decides which derived request the reference is cast to, so the two must agree. The text is
// returned as a copy, and a log entry therefore does not depend on the request living on.
std::string Tag(const CAsyncRequestData& request) {
    if (request.Type == kRequestFileExists)
        return static_cast<const COverwriteRequestData&>(request).LocalPath;
    if (request.Type == kRequestConfirmDelete)
        return static_cast<const CDeleteRequestData&>(request).ItemName;
    return "?";
}

// A logged-on control connection that records the answers it is handed.
class AnsweringSocket : public CControlSocket {
public:
    // The lock and the log belong to the fixture and are held by reference. The fixture therefore
    // has to stop the engine before its own members are destroyed.
    AnsweringSocket(std::mutex& lock, std::vector<Answered>& log) : m_lock(lock), m_log(log) {}
    void SetCommand(const FtpCommand&) override {}
    // Reports success without any network, and IsReadyForCommand always says yes, so the session
    // comes up and waits for answers with no server behind it.
    win::BOOL Connect(const SiteInfo&) override { return win::TRUE; }
    int GetOperation() const override { return kOpLogon; }
    win::BOOL IsReadyForCommand() override { return win::TRUE; }
    void OnTimerWork() override {}
    void OnRequestAnswer(int answer, CAsyncRequestData* request) override {
        // The socket works for the engine's thread while the test reads the log from its own, so
        // each side takes the lock.
        std::lock_guard<std::mutex> hold(m_lock);
        m_log.push_back({request->Type, answer, Tag(*request)});
    }
    win::BOOL Quit(int) override { return win::FALSE; }
    // Posted without a window, the message goes to the queue of the calling thread, as in Win32.
    // The engine's thread so tells itself to end, which StopEngine waits for.
    void EndSession() override { win::PostMessage(nullptr, WM_FTP_THREAD_QUIT, 0, 0); }

private:
    std::mutex& m_lock;
    std::vector<Answered>& m_log;
};

// The main window's part: questions posted to it go to the dispatcher.
class RequestWindow : public win::WindowTarget {
public:
    RequestWindow() { win::CreateMessageWindow(this); }
    ~RequestWindow() override {
        if (m_hWnd)
            win::DestroyWindow(m_hWnd);
    }
    win::LRESULT OnRequest(win::WPARAM, win::LPARAM lParam) {
        // Counted before the dispatch, since a dispatch that shows a dialog returns only after
        // that dialog is answered. The driver's timer needs the number while a dialog is still
        // open.
        ++handled;
        EngineRequestDispatch(reinterpret_cast<CAsyncRequestData*>(lParam), 0);
        return 0;
    }
    const win::MessageMap* GetMessageMap() const override {
        static const win::MessageMapOf<RequestWindow> map{
            {WM_FTP_ASYNC_REQUEST, &RequestWindow::OnRequest, payloads::FreeRequest},
        };
        return &map;
    }
    void Post(CAsyncRequestData* request) {
        // The pointer travels as a number in the message, and OnRequest hands it on to the
        // dispatcher. The caller must not use or delete the request after this.
        win::PostMessage(m_hWnd, WM_FTP_ASYNC_REQUEST, 0, reinterpret_cast<win::LPARAM>(request));
    }
    int handled = 0;
};

class DispatchWithDialogs : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        InstallEngineQuestionDialogs();
        // Has to be in place before the engine gets its start message below, since the session
        // takes its control connection from this factory.
        SetControlSocketFactory([this] { return new AnsweringSocket(m_lock, m_log); });
        auto* engine = new RERUThread;
        ASSERT_NE(win::AfxBeginThread(engine), nullptr);
        // The id and the handle are copied out because StopEngine works from these copies and not
        // from the thread object.
        m_engine = engine;
        m_engineId = engine->m_nThreadID;
        m_engineHandle = engine->m_hThread;
        // Made on the heap because it goes to another thread by message and has to outlive SetUp.
        // The test does not touch it again after the post.
        auto* command = new FtpCommand;
        InitFtpCommand(command);
        command->Site = new SiteInfo;
        InitSiteInfo(command->Site);
        command->Site->Host = "host.example";
        command->SessionKind = kTransferSession;
        win::PostThreadMessage(m_engineId, WM_FTP_START_SESSION, reinterpret_cast<win::WPARAM>(command), 0);
        // The message is only queued by the post. Make asks the engine for request ids, so a test
        // must not begin before the session is up.
        ASSERT_TRUE(m_window.WaitUntil([&] { return IsFTPThreadAlive(m_engine) != win::FALSE; }));
    }
    // The engine ends first, so no session is left that could use the factory or write to the log
    // while the fixture is taken down.
    void TearDown() override {
        StopEngine();
        SetControlSocketFactory({});
    }
    // May be called twice: the id is set to 0 once the thread has ended, and a second call returns
    // at once. The test that cancels in the middle relies on this, as TearDown calls it again.
    void StopEngine() {
        if (!m_engineId)
            return;
        win::PostThreadMessage(m_engineId, WM_FTP_CANCEL, 0, 0);
        EXPECT_TRUE(WaitForThreadEnd(m_engineHandle));
        m_engineId = 0;
    }
    template <class Request>
    Request* Make() {
        // The engine and the id tie a question to the session it came from, which the dispatcher
        // needs to hand the answer back. The id is taken fresh from the engine for each request.
        auto* request = new Request;
        request->Engine = m_engine;
        request->Id = m_engine->GetRequestId();
        return request;
    }
    COverwriteRequestData* Overwrite(const std::string& path, int upload) {
        auto* request = Make<COverwriteRequestData>();
        request->LocalPath = path;
        // Points to the fixture's one remote file, which all overwrite questions of a test share.
        // It has to live, and keep its name, until the last dialog is closed.
        request->RemoteFile = &m_remote;
        request->Upload = upload;
        return request;
    }
    CDeleteRequestData* Delete(const std::string& name) {
        auto* request = Make<CDeleteRequestData>();
        request->ItemName = name;
        return request;
    }
    // Does not fail by itself when the wait runs out. The shorter log is returned, and the
    // caller's comparison then shows which answers are missing. The predicate takes the lock anew
    // for each look, so the engine can add entries in between.
    std::vector<Answered> AnswersWhenThereAre(std::size_t count) {
        m_window.WaitUntil([&] {
            std::lock_guard<std::mutex> hold(m_lock);
            return m_log.size() >= count;
        });
        std::lock_guard<std::mutex> hold(m_lock);
        return m_log;
    }

    // The lock and the log come first among the members and so are destroyed last.
    std::mutex m_lock;
    std::vector<Answered> m_log;
    MainWindowStandIn m_window;
    FileEntry m_remote;
    RERUThread* m_engine = nullptr;
    win::DWORD m_engineId = 0;
    win::HANDLE m_engineHandle = nullptr;
};

TEST_F(DispatchWithDialogs, OneDialogAtATimeInArrivalOrderAlsoFromNestedLoops) {
    RequestWindow mainWindow;
    std::string a = MakeFile("a.txt", 3);
    std::string c = MakeFile("c.txt", 3);
    // The upload question below names its existing file by this, while its answer is logged under
    // the local path.
    m_remote.Name = "c.txt";
    struct Step {
        std::string caption, text;
        int press;
    };
    std::vector<Step> seen;
    // What each dialog's user presses, by the item it names.
    auto pressFor = [](const std::string& text) {
        // The overwrite question puts the name into a sentence, so it is searched for there. A
        // delete question's text is the item alone and can be compared as a whole.
        if (text.find("a.txt") != std::string::npos)
            return 7;
        if (text == "b.txt")
            return 5;
        if (text.find("c.txt") != std::string::npos)
            return 6;
        if (text == "d.txt")
            return 11;
        // Only "e.txt" is left to reach this, and it is answered with Cancel.
        return 2;
    };
    DialogDriver driver([&](win::CDialog& dialog) {
        std::string text = LabelText(dialog, 1208);
        int press = pressFor(text);
        // Recorded before anything is posted, so the size of seen tells which dialog this is: 1
        // for the first, 2 for the second.
        seen.push_back({dialog.Title(), text, press});
        if (seen.size() == 1) {
            // Three more questions arrive while the first is open; the modal
            // loop serves the main window's queue, so they reach the
            // dispatcher from inside it.
            mainWindow.Post(Delete("b.txt"));
            mainWindow.Post(Overwrite(c, 1));
            mainWindow.Post(Delete("d.txt"));
        } else if (seen.size() == 2) {
            // And one more from inside the second dialog's loop.
            mainWindow.Post(Delete("e.txt"));
        }
        // The user answers once the questions have come in.
        int expectHandled = seen.size() == 1 ? 3 : 4;
        QAbstractButton* button = Button(dialog, press);
        // The hand has to return before the posted questions can be served by the modal loop, so
        // the click is left to a later tick.
        auto* later = new QTimer(dialog.Dialog()); // goes with the dialog
        // The button, the count and the timer are captured by value because the hand's own
        // variables are gone when the timer fires. mainWindow lives as long as the test and can be
        // captured by reference.
        QObject::connect(later, &QTimer::timeout, [&mainWindow, expectHandled, button, later] {
            if (mainWindow.handled >= expectHandled) {
                later->stop();
                button->click();
            }
        });
        later->start(5);
    });

    // The first question goes in directly. The call comes back only when the questions that
    // arrived during the dialogs have been shown too, so the checks can follow at once.
    EngineRequestDispatch(Overwrite(a, 0), 0);

    // The later questions reached the dispatcher while a dialog was open, and still no second one
    // was shown over it.
    EXPECT_EQ(driver.MostOpen(), 1);
    ASSERT_EQ(seen.size(), 5u);
    const char* replace = "Harborline - Confirm File Replace";
    const char* del = "Confirm File Delete";
    EXPECT_EQ(seen[0].caption, replace);
    EXPECT_EQ(seen[0].text, "The file '" + a + "' already exists.");
    EXPECT_EQ(seen[1].caption, del);
    EXPECT_EQ(seen[1].text, "b.txt");
    EXPECT_EQ(seen[2].caption, replace);
    EXPECT_EQ(seen[2].text, "The file 'c.txt' already exists."); // an upload names the remote file
    EXPECT_EQ(seen[3].text, "d.txt");
    EXPECT_EQ(seen[4].text, "e.txt");
    // The answers arrive in the order of the questions, each with the button pressed for it. The
    // third is tagged with the local path c, although its dialog showed the remote name.
    EXPECT_EQ(AnswersWhenThereAre(5), (std::vector<Answered>{{kRequestFileExists, 7, a},
                                                             {kRequestConfirmDelete, 5, "b.txt"},
                                                             {kRequestFileExists, 6, c},
                                                             {kRequestConfirmDelete, 11, "d.txt"},
                                                             {kRequestConfirmDelete, 2, "e.txt"}}));
}

TEST_F(DispatchWithDialogs, OverwriteAnsweredAfterItsSessionWasCancelledIsDropped) {
    std::string path = MakeFile("late.txt", 1);
    DialogDriver driver([&](win::CDialog& dialog) {
        // Runs inside the dialog's modal loop and returns only when the engine's thread has ended.
        // The click that follows therefore answers a question whose session is already gone.
        StopEngine(); // the user cancels the session meanwhile
        Button(dialog, 6)->click();
    });
    EngineRequestDispatch(Overwrite(path, 0), 0);
    // The question did reach the user, so the empty log below means that the answer was dropped
    // and not that nothing was asked.
    EXPECT_EQ(driver.Shown(), 1);
    std::lock_guard<std::mutex> hold(m_lock);
    EXPECT_TRUE(m_log.empty());
}

} // namespace
