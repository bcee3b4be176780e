// The Default Options sheet and its pages, driven through the sheet's own
// loop as a user would: the pages in their order (the text editor's page
// joining through the editors' services), what each page loads, its checks
// (the message keeps the page open), storing only pages that were shown and
// confirmed, the values after a restart, the connection-thread restart
// timer, the password, the data-folder move and the pages' own rules.
#include <cerrno>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QAbstractButton>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QImage>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QScreen>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/connectionpages.h"
#include "core/generalpages.h"
#include "core/options.h"
#include "core/programlog.h"
#include "core/optionssheet.h"
#include "core/scrambler.h"
#include "core/transferpages.h"
#include "core/viewpages.h"
#include "filemanager/viewoptions.h"
#include "ftpengine/speedlimit.h"
#include "platform/base/messages.h"
#include "platform/base/registry.h"
#include "platform/gdi/fonts.h"
#include "platform/ui/tests/sheetdriver.h"
#include "shared/viewercontext.h"
#include "shared/schedulerfiles.h"
#include "tests/fakes/fakes.h"
#include "tests/support/testenv.h"

namespace {

namespace fs = std::filesystem;
using hrbl::testing::ScopedSheetDriver;
using hrbl::testing::TestPath;

// Written pixels inside a box, away from its frame and drop-down arrow.
int DarkPixels(const QImage& box) {
    // Each comparison yields 0 or 1, so the sum is the number of pixels with a grey level under
    // 180. PreviewFontsAndSwitches uses it to tell a painted text from an empty box.
    int dark = 0;
    // The loops leave out 4 pixels at each edge and 30 at the right. A box no larger than those
    // margins gives 0, not an out-of-range read.
    for (int y = 4; y < box.height() - 4; ++y)
        for (int x = 4; x < box.width() - 30; ++x)
            dark += qGray(box.pixel(x, y)) < 180;
    return dark;
}

// The order in which the sheet holds its pages, so the index for GetPage and SetActivePage:
// "General" is 0, "Transfer" is 5. It is also the order in which OK is seen to reach them, which
// decides message order and which of two pages sharing an option has the last word. The tree sorts
// the same captions differently.
const char* const kPageOrder[] = {"General",
                                  "Connection",
                                  "Connection::Keep Alive",
                                  "General::Password",
                                  "Transfer::Filters",
                                  "Transfer",
                                  "General::View Windows",
                                  "General::Preview",
                                  "Interface",
                                  "Transfer::Overwrite",
                                  "Transfer::Successful Notification",
                                  "Transfer::Failed Notification",
                                  "Transfer::Speed Control",
                                  "Transfer::Mode Z",
                                  "Transfer::Transmission Mode",
                                  "Transfer::Log",
                                  "Connection::Proxy",
                                  "Connection::Socks",
                                  "Interface::Sound",
                                  "General::HTML and Syntax Editor",
                                  "General::RTF Editor"};

// The text editor's page as its subsystem adds it: found by the sheet's handle.
class EditorPage : public win::CPropertyPage {
public:
    // The caption does two jobs: Show finds the page by it, and the part before "::" puts the page
    // under General in the tree although it joins near the end of the page order.
    EditorPage() : CPropertyPage(30999, "General::HTML and Syntax Editor") {}
    // Counts confirmations. OnOK adds one and does nothing else, so a value of 1 means the sheet
    // confirmed the page exactly once.
    int oks = 0;
    void OnOK() override { ++oks; }
};

// The page is a member, not made for each call, so it outlives the sheet it is added to and its
// count can still be read after the sheet has closed.
class EditorsWithPage : public fakes::FakeEditors {
public:
    EditorPage page;
    // The base call comes first so that the fake records the request;
    // EveryPageInItsOrderAndTheTreeByCaptions counts it. The sheet is then looked up from its bare
    // handle, and a handle that belongs to no CTreePropSheet gives FALSE with no page added.
    win::BOOL AddEditorOptionsPage(win::HWND sheet) override {
        FakeEditors::AddEditorOptionsPage(sheet);
        auto* propSheet = dynamic_cast<win::CTreePropSheet*>(win::CWnd::FromHandle(sheet));
        if (!propSheet)
            return win::FALSE;
        propSheet->AddPage(&page);
        return win::TRUE;
    }
};

// A tree window that keeps the timers it gets.
class TreeWindow : public win::WindowTarget {
public:
    // The window lives exactly as long as the object. It has to be declared before the sheet runs,
    // since its handle is what the restart timer is set on.
    TreeWindow() { win::CreateMessageWindow(this); }
    ~TreeWindow() override { win::DestroyWindow(m_hWnd); }
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override {
        // A window timer repeats until it is killed. Killing it at its first tick leaves one entry
        // for each timer set, which lets the test compare the whole list with a single id.
        if (message == win::WM_TIMER) {
            timers.push_back(static_cast<win::UINT>(wParam));
            win::KillTimer(m_hWnd, wParam);
            return 0;
        }
        return WindowTarget::WindowProc(message, wParam, lParam);
    }
    // Timer ids in order of arrival. They come in through the message loop, so the list stays
    // empty until events are pumped.
    std::vector<win::UINT> timers;
};

class OptionsSheetTest : public ::testing::Test {
protected:
    // Brings the program's globals to a known start. The order matters: the options are reset
    // first, the registry names are set next, and only then are settings loaded from under those
    // names.
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        // The options are globals and would carry over from one test to the next; TearDown resets
        // them again for whatever runs afterwards.
        ResetProgramOptions();
        g_bQuietMode = 0;
        g_bServiceMode = 0;
        g_bMachineKeyWritable = 1;
        g_szUserName = "dora";
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        app.LoadSettings();
        app.LoadUnitNames();
        // The fixture owns the context and the global is a bare pointer to it, so TearDown has to
        // clear the global before the member is destroyed.
        m_context = std::make_unique<ViewerContext>();
        g_pViewerContext = m_context.get();
        SetEditorServices(&m_editors);
    }
    // Runs before the fixture's members are destroyed, so the globals are unhooked while the
    // editors and the context they point to are still alive.
    void TearDown() override {
        SetEditorServices(nullptr);
        // Confirming the Preview page leaves a font handle in the context. It is a GDI object
        // which the context's unique_ptr is not relied on to release, so it is deleted while the
        // context can still be read.
        if (g_pViewerContext && g_pViewerContext->TextFont)
            win::DeleteObject(g_pViewerContext->TextFont);
        g_pViewerContext = nullptr;
        g_szUserName.clear();
        ResetProgramOptions();
    }

    // Opens the sheet as the command does and lets `drive` act in it.
    int Run(const std::function<void(win::CTreePropSheet&)>& drive) {
        // The driver has to exist before the sheet opens, because the call below returns only
        // after the sheet has been closed, and `drive` is what closes it with PressOK or
        // PressCancel.
        ScopedSheetDriver driver(drive);
        const int result = RunDefaultOptionsSheet(nullptr);
        // Replaces the list of the previous run, so a test that opens the sheet several times
        // checks the messages of the latest run.
        m_messages = driver.messages;
        return result;
    }
    // Finds the page by caption and makes it the active one, which counts as showing it: from then
    // on OK stores its values. Activating another page also leaves the current one, so a failed
    // check there makes SetActivePage return false and the test fails at this point.
    template <class Page>
    static Page& Show(win::CTreePropSheet& sheet, const std::string& caption) {
        for (int i = 0; i < sheet.GetPageCount(); ++i) {
            if (sheet.GetPage(i)->GetCaption() == caption) {
                EXPECT_TRUE(sheet.SetActivePage(i)) << caption;
                // The cast checks that the caption belongs to the expected class, so that the
                // control ids used by the caller are those of the right page.
                auto* page = dynamic_cast<Page*>(sheet.GetPage(i));
                EXPECT_NE(page, nullptr) << caption;
                return *page;
            }
        }
        ADD_FAILURE() << "no page " << caption;
        return *static_cast<Page*>(sheet.GetPage(0));
    }

    // The fakes are members, so they are in place before SetUp loads the settings and stay until
    // after TearDown. Tests set their fields to play the program's state and read their recorded
    // calls.
    fakes::ScopedFakeFtpClient m_ftp;
    fakes::ScopedFakeFileManager m_files;
    EditorsWithPage m_editors;
    std::unique_ptr<ViewerContext> m_context;
    // The texts of the messages shown during the last Run, in order; empty if that run showed
    // none.
    std::vector<std::string> m_messages;
};

TEST_F(OptionsSheetTest, EveryPageInItsOrderAndTheTreeByCaptions) {
    std::vector<std::string> captions, tree;
    std::string title;
    win::DWORD flags = 0;
    g_optFtpMaxConn = 9; // saved after the sheet, whatever it returns
    EXPECT_EQ(Run([&](win::CTreePropSheet& sheet) {
                  for (int i = 0; i < sheet.GetPageCount(); ++i)
                      captions.push_back(sheet.GetPage(i)->GetCaption());
                  // TreeOrder is read while the sheet is open, next to the page captions, so both
                  // lists describe the same sheet.
                  tree = sheet.TreeOrder();
                  title = sheet.Title();
                  flags = sheet.Flags();
                  sheet.PressCancel();
              }),
              win::IDCANCEL);
    EXPECT_EQ(captions, std::vector<std::string>(std::begin(kPageOrder), std::end(kPageOrder)));
    EXPECT_EQ(title, "Default Options");
    EXPECT_TRUE(flags & win::PSH_NOAPPLYNOW);
    // A parent comes before its children and the children keep their page order.
    // "Transfer::Filters" is added before "Transfer" but stands below it here, and "Connection",
    // second among the pages, is seventh in the tree after General and its five children.
    EXPECT_EQ(tree, (std::vector<std::string>{
                        "General", "General::Password", "General::View Windows", "General::Preview",
                        "General::HTML and Syntax Editor", "General::RTF Editor", "Connection",
                        "Connection::Keep Alive", "Connection::Proxy", "Connection::Socks", "Transfer",
                        "Transfer::Filters", "Transfer::Overwrite", "Transfer::Successful Notification",
                        "Transfer::Failed Notification", "Transfer::Speed Control", "Transfer::Mode Z",
                        "Transfer::Transmission Mode", "Transfer::Log", "Interface", "Interface::Sound"}));
    // One opening of the sheet asks the editors' services once; a second request would add the
    // same page object twice.
    EXPECT_EQ(m_editors.Count("AddEditorOptionsPage"), 1);
    EXPECT_EQ(TheApp().GetProfileInt("FTP", "Max Conn", 0), 9u);
}

// What a control shows of its text, and the room it has for it: labels
// show their mnemonic marks only with a buddy, and a text wider than its
// room is cut on screen.
struct CutText {
    std::string page, text;
    // Both are in pixels. An entry is made only if needed is greater than room, so a text that
    // fits exactly is not reported.
    int needed, room;
};

// Measures the labels and buttons at any depth below `root` and returns those whose text is wider
// than its control. Other kinds of widget are passed over, since both casts give null for them.
std::vector<CutText> CutTexts(const std::string& page, QWidget* root) {
    std::vector<CutText> cut;
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // isVisibleTo asks whether the widget would be seen if `root` were, so controls hidden on
        // purpose are skipped without depending on whether `root` itself is on screen.
        if (!w->isVisibleTo(root))
            continue;
        if (auto* label = qobject_cast<QLabel*>(w)) {
            // A wrapping label breaks its text into lines, so the width of the text on one line
            // says nothing about whether it is cut.
            if (label->wordWrap() || label->text().isEmpty())
                continue;
            // The marks are taken out because a mnemonic is drawn as an underline and needs no
            // width. The removal works on a copy; the label keeps its text.
            const int needed = label->fontMetrics().horizontalAdvance(QString(label->text()).remove('&'));
            if (needed > label->contentsRect().width())
                cut.push_back({page, label->text().toStdString(), needed, label->contentsRect().width()});
        } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
            if (button->text().isEmpty())
                continue;
            // The button's own measure of its text, indicator and margins.
            const int needed = button->sizeHint().width();
            if (needed > button->width())
                cut.push_back({page, button->text().toStdString(), needed, button->width()});
        }
    }
    return cut;
}

TEST_F(OptionsSheetTest, TheSheetKeepsOneSizeAndNoTextIsCutOrShowsItsMarks) {
    // The dialog's size with the first page showing; the sizes with the other pages are compared
    // with it.
    QSize first;
    std::vector<std::string> sizes, marks;
    std::vector<CutText> cut;
    Run([&](win::CTreePropSheet& sheet) {
        QDialog* dialog = sheet.Dialog();
        for (int i = 0; i < sheet.GetPageCount(); ++i) {
            ASSERT_TRUE(sheet.SetActivePage(i));
            // Layout changes are posted as events. They have to be handled before measuring, or
            // the sizes would still be those from before the page change.
            QCoreApplication::processEvents();
            const std::string caption = sheet.GetPage(i)->GetCaption();
            if (i == 0)
                first = dialog->size();
            else if (dialog->size() != first)
                sizes.push_back(caption);
            QWidget* page = sheet.GetPage(i)->GetWidget();
            for (const CutText& c : CutTexts(caption, page))
                cut.push_back(c);
            for (QLabel* label : page->findChildren<QLabel*>())
                if (!label->buddy() && label->text().contains('&'))
                    marks.push_back(caption + ": " + label->text().toStdString());
        }
        // The pages are measured from their own widgets, which leaves out the sheet's buttons.
        // This pass starts at the dialog and so takes them in.
        for (const CutText& c : CutTexts("buttons", dialog))
            cut.push_back(c);
        sheet.PressCancel();
    });
    // Comparing with an empty list, rather than testing for emptiness, makes a failure print the
    // captions of the pages concerned.
    EXPECT_EQ(sizes, std::vector<std::string>{}) << "pages that changed the sheet's size";
    EXPECT_EQ(marks, std::vector<std::string>{}) << "labels that show a literal &";
    for (const CutText& c : cut)
        ADD_FAILURE() << c.page << ": \"" << c.text << "\" needs " << c.needed << " px, has " << c.room;
    // The default fonts at 96 dpi, as a new user has them.
    EXPECT_EQ(QGuiApplication::primaryScreen()->logicalDotsPerInchX(), 96);
}

// The options are set before Run because the pages take their values when the sheet is built; a
// later change would not show in the controls.
TEST_F(OptionsSheetTest, PagesLoadTheOptions) {
    g_optFtpPassive = 0;
    g_optFtpMaxConn = 12;
    g_optConnectionPortIp = "10.0.0.7";
    g_optConnectionIntervalLow = 44;
    g_optProxyLogonType = 6;
    g_optProxyHost = "fw.example";
    g_optSocksType = 4;
    g_optFtpDownloadSpeed = 300;
    g_optFtpCompression = 1;
    g_optFtpCompressionLevel = 2;
    g_optDownloadOverwrite = 3;
    g_optFtpSilent = 1;
    Run([&](win::CTreePropSheet& sheet) {
        auto& c = Show<CScheduleConnectionPage>(sheet, "Connection");
        EXPECT_FALSE(c.IsDlgButtonChecked(1339));
        EXPECT_EQ(c.GetDlgItemText(1478), "12");
        // No option of its own stands behind this tick: it is on because the stored address is not
        // empty. ConnectionPageEdgeCases shows the reverse, an empty address loading as unticked.
        EXPECT_TRUE(c.IsDlgButtonChecked(1003));
        EXPECT_EQ(c.GetDlgItemText(1014), "10.0.0.7");
        EXPECT_EQ(Show<CKeepAlivePage>(sheet, "Connection::Keep Alive").GetDlgItemText(1052), "44");
        auto& p = Show<CProxyPage>(sheet, "Connection::Proxy");
        // The table is indexed by the stored logon type, so type 6 must have ticked the button at
        // index 6. A type other than none also enables the host edit, checked below.
        EXPECT_TRUE(p.IsDlgButtonChecked(kProxyLogonTypeButtons[6]));
        EXPECT_EQ(p.GetDlgItemText(1051), "fw.example");
        EXPECT_TRUE(p.IsDlgItemEnabled(1051));
        auto& s = Show<CSocksPage>(sheet, "Connection::Socks");
        // Type 4 belongs to button 1142. The other tests show the same mapping from the other end:
        // 1141 stores 3 and 1138 stores 0.
        EXPECT_TRUE(s.IsDlgButtonChecked(1142));
        auto& sp = Show<COptionsSpeedLimitPage>(sheet, "Transfer::Speed Control");
        EXPECT_TRUE(sp.IsDlgButtonChecked(1175));
        EXPECT_EQ(sp.GetDlgItemText(1182), "300");
        // The upload speed was left at its reset value, so its edit is disabled and shows the
        // starting value 10, which is not a limit in force. The download side, set to 300, shows
        // its real number.
        EXPECT_TRUE(sp.IsDlgButtonChecked(1186));
        EXPECT_EQ(sp.GetDlgItemText(1191), "10");
        EXPECT_FALSE(sp.IsDlgItemEnabled(1191));
        auto& z = Show<COptionsCompressionPage>(sheet, "Transfer::Mode Z");
        EXPECT_TRUE(z.IsDlgButtonChecked(30053));
        EXPECT_EQ(z.GetDlgItemText(101), "2");
        EXPECT_TRUE(Show<COverwritePage>(sheet, "Transfer::Overwrite").IsDlgButtonChecked(1058));
        // This tick is the opposite of the option: g_optFtpSilent is 1 and the box is off.
        EXPECT_FALSE(Show<CInternetOption>(sheet, "Interface").IsDlgButtonChecked(1359));
        sheet.PressCancel();
    });
}

// The first run confirms with one page shown and one option changed behind the sheet's back; the
// second types a value and cancels.
TEST_F(OptionsSheetTest, OnlyShownPagesStoreAndOnlyOnOk) {
    g_optDownloadOverwrite = 2;
    g_optConnectionIntervalLow = 20;
    Run([&](win::CTreePropSheet& sheet) {
        auto& k = Show<CKeepAlivePage>(sheet, "Connection::Keep Alive");
        k.TypeDlgItemText(1052, "33");
        EXPECT_TRUE(k.IsModified());
        // Values changed elsewhere meanwhile: a page never shown keeps off them.
        g_optDownloadOverwrite = 3;
        // Keep Alive was shown, so OK stores its 33. Had the Overwrite page been stored too, it
        // would have written back the 2 it loaded and undone the 3.
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_EQ(g_optConnectionIntervalLow, 33);
    EXPECT_EQ(g_optDownloadOverwrite, 3);

    // The 99 is a valid value, so it is the Cancel and not a failed check that keeps it out of the
    // option.
    Run([&](win::CTreePropSheet& sheet) {
        Show<CKeepAlivePage>(sheet, "Connection::Keep Alive").TypeDlgItemText(1052, "99");
        sheet.PressCancel();
    });
    EXPECT_EQ(g_optConnectionIntervalLow, 33);
}

// Each case types one bad value and expects both ways off the page to be refused. Most values sit
// just outside a limit, such as 101 for a range up to 100 or 60 characters where 59 fit; "x" and
// "3 furlongs" cannot be read as a number or a margin at all.
TEST_F(OptionsSheetTest, ChecksKeepThePageOpenWithTheirMessage) {
    struct Case {
        const char* caption;
        int click; // a button to choose first (0: none)
        int id;
        std::string text;
        // Searched for inside the message shown, so a part is enough, as with "between 0 and
        // 65535".
        const char* message;
    } cases[] = {
        {"Connection", 0, 1478, "0", "Please enter an integer between 1 and 100."},
        {"Connection", 0, 1478, "101", "Please enter an integer between 1 and 100."},
        {"Connection", 0, 1475, "101", "Please enter an integer between 0 and 100."},
        {"Connection", 0, 1477, "x", "Please enter an integer."},
        {"Connection", 0, 1052, "65536", "Please enter an integer between 0 and 65535."},
        {"Connection::Keep Alive", 0, 1051, "1001", "Please enter an integer between 1 and 1000."},
        {"Connection::Proxy", kProxyLogonTypeButtons[1], 1347, std::string(60, 'p'),
         "Please enter no more than 59 characters."},
        {"Connection::Proxy", kProxyLogonTypeButtons[1], 1345, "70000", "between 0 and 65535"},
        {"Connection::Socks", 1141, 30038, std::string(60, 's'), "Please enter no more than 59 characters."},
        {"Transfer::Speed Control", 1175, 1182, "1000000001", "Please enter an integer between 1 and 1000000000."},
        {"Transfer::Speed Control", 1184, 1191, "0", "Please enter an integer between 1 and 1000000000."},
        {"Transfer::Mode Z", 30053, 101, "10", "Please enter an integer between 1 and 9."},
        {"Transfer::Log", 0, 1476, "0", "Please enter an integer between 1 and 65535."},
        {"General::View Windows", 0, 3304, "65536", "Please enter an integer between 0 and 65535."},
        {"General::View Windows", 1422, 3753, "0", "Please enter an integer between 1 and 65535."},
        {"General::RTF Editor", 0, 1016, "22.1 in", "Please enter a margin between"},
        {"General::RTF Editor", 0, 1007, "3 furlongs", "Please enter a margin between"},
    };
    for (const Case& c : cases) {
        bool stayed = false;
        Run([&](win::CTreePropSheet& sheet) {
            // The pages are of many classes, so the page is picked by caption alone and used
            // through its base class; Show would need the class as a template argument.
            for (int i = 0; i < sheet.GetPageCount(); ++i)
                if (sheet.GetPage(i)->GetCaption() == c.caption)
                    sheet.SetActivePage(i);
            win::CPropertyPage* page = sheet.GetActivePage();
            // Some edits are disabled until their choice is made. Edit 1182, for one, takes a
            // number only after button 1175 has been clicked.
            if (c.click)
                page->ClickDlgItem(c.click);
            page->TypeDlgItemText(c.id, c.text);
            // Three things must hold in turn: OK is refused, the same page is still active, and
            // moving to the first page is refused as well. None of the cases is about page 0, so
            // that move would really leave the page.
            stayed = !sheet.PressOK() && sheet.GetActivePage() == page && !sheet.SetActivePage(0);
            sheet.PressCancel();
        });
        EXPECT_TRUE(stayed) << c.caption << " " << c.id;
        // Two refusals, one for OK and one for the page change, give two messages; Cancel adds
        // none. ASSERT is used because the next line reads the first element.
        ASSERT_EQ(m_messages.size(), 2u) << c.caption << " " << c.id;
        EXPECT_NE(m_messages[0].find(c.message), std::string::npos) << m_messages[0];
    }
}

// Changes values on several pages in one sheet, then clears the memory and loads again, so that
// what is checked afterwards can only have come through storage.
TEST_F(OptionsSheetTest, ValuesSurviveARestartAndReachNewAccounts) {
    Run([&](win::CTreePropSheet& sheet) {
        auto& c = Show<CScheduleConnectionPage>(sheet, "Connection");
        c.ClickDlgItem(1339); // passive off
        c.TypeDlgItemText(1478, "7");
        c.TypeDlgItemText(1475, "3");
        auto& p = Show<CProxyPage>(sheet, "Connection::Proxy");
        // The index in the button table is the value stored, so this choice must come back as
        // logon type 3.
        p.ClickDlgItem(kProxyLogonTypeButtons[3]);
        p.TypeDlgItemText(1051, "fw.example");
        p.TypeDlgItemText(1345, "2121");
        p.TypeDlgItemText(1347, "fire secret");
        auto& s = Show<CSocksPage>(sheet, "Connection::Socks");
        s.ClickDlgItem(1141);
        s.TypeDlgItemText(30052, "socks.example");
        s.TypeDlgItemText(30034, "1081");
        auto& sp = Show<COptionsSpeedLimitPage>(sheet, "Transfer::Speed Control");
        sp.ClickDlgItem(1175);
        sp.TypeDlgItemText(1182, "250");
        auto& z = Show<COptionsCompressionPage>(sheet, "Transfer::Mode Z");
        z.ClickDlgItem(30053);
        z.TypeDlgItemText(101, "3");
        Show<CTransPage>(sheet, "Transfer::Transmission Mode").ClickDlgItem(30017);
        // Notification texts have no global option; they are checked through the profile further
        // down.
        Show<CScheduleNotification>(sheet, "Transfer::Successful Notification").TypeDlgItemText(3253, "ops@example");
        Show<CShowOptions>(sheet, "General").ClickDlgItem(30013); // splash off
        EXPECT_TRUE(sheet.PressOK());
    });
    // The program ends and starts again.
    ResetProgramOptions();
    TheApp().LoadSettings();
    EXPECT_EQ(g_optFtpPassive, 0);
    EXPECT_EQ(g_optFtpMaxConn, 7);
    EXPECT_EQ(g_optTransferRetry, 3);
    EXPECT_EQ(g_optProxyLogonType, 3);
    EXPECT_EQ(g_optProxyHost, "fw.example");
    // The password returns in clear text in memory, so it was stored in a form that can be undone,
    // while the stored string itself must not contain "secret".
    EXPECT_EQ(g_optProxyPassword, "fire secret");
    EXPECT_EQ(g_optSocksType, 3);
    EXPECT_EQ(g_optSocksHost, "socks.example");
    EXPECT_EQ(g_optSocksPort, 1081);
    EXPECT_EQ(g_optFtpDownloadSpeed, 250);
    EXPECT_EQ(g_optFtpCompression, 1);
    EXPECT_EQ(g_optFtpCompressionLevel, 3);
    EXPECT_EQ(g_optFtpTransmission, 1);
    EXPECT_EQ(TheApp().GetProfileString("Notification", "To", ""), "ops@example");
    // The default passed is 1, so a result of 0 proves that the value was written and not merely
    // missing. Other profile checks choose their defaults in the same way.
    EXPECT_EQ(TheApp().GetProfileInt("Options", "Show Splash Screen", 1), 0u);
    // The stored proxy password is not the clear text.
    EXPECT_EQ(TheApp().GetProfileString("Site Info", "Proxy Password", "").find("secret"), std::string::npos);
}

// Lowering the number of connections while an account is connected must show the request to
// disconnect and set the restart timer on the tree window.
TEST_F(OptionsSheetTest, NewConnectionsPerSiteRestartTheThreadsThroughTheTimer) {
    TreeWindow tree;
    // The fake client hands this handle and the connected state to the code under test, in place
    // of a real tree and real connections.
    m_ftp->ftpTreeWindow = tree.GetSafeHwnd();
    m_ftp->anyAccountConnected = win::TRUE;
    g_optFtpMaxConn = 5;
    Run([&](win::CTreePropSheet& sheet) {
        Show<CScheduleConnectionPage>(sheet, "Connection").TypeDlgItemText(1478, "2");
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_EQ(g_optFtpMaxConn, 2);
    EXPECT_EQ(m_messages, (std::vector<std::string>{"Please disconnect all accounts to update account configuration."}));
    // The sheet has closed by now and the timer is still pending, so events are pumped until the
    // window has received it. ASSERT ends the test if none comes.
    ASSERT_TRUE(hrbl::testing::PumpGui([&] { return !tree.timers.empty(); }));
    EXPECT_EQ(tree.timers, (std::vector<win::UINT>{kRestartConnectionThreadsTimer}));

    // The same number again: no message, no timer.
    tree.timers.clear();
    // The option is already 2 from the first run. No account is connected this time, and typing
    // the same number must not count as a change.
    m_ftp->anyAccountConnected = win::FALSE;
    Run([&](win::CTreePropSheet& sheet) {
        Show<CScheduleConnectionPage>(sheet, "Connection").TypeDlgItemText(1478, "2");
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_TRUE(m_messages.empty());
    // The condition is never true, so the pump runs for its full time. That a timer does not come
    // can only be checked after waiting long enough for one to arrive.
    hrbl::testing::PumpGui([] { return false; }, 700);
    EXPECT_TRUE(tree.timers.empty());
}

TEST_F(OptionsSheetTest, ConnectionPageEdgeCases) {
    // A 0 that reaches OnOK another way is stored as 1.
    CScheduleConnectionPage page;
    // Sets the member directly and calls OnOK without a sheet, which goes round the edit's own
    // check of 1 to 100 that would refuse the 0.
    page.m_nMaxConn = 0;
    page.OnOK();
    EXPECT_EQ(g_optFtpMaxConn, 1);

    // The address is kept only if the box is ticked and the edit is not empty. A ticked box with
    // no address and an address with no tick both store an empty string.
    struct Case {
        bool tick;
        const char* ip;
        const char* stored;
    } cases[] = {{true, "", ""}, {false, "192.0.2.1", ""}, {true, "192.0.2.1", "192.0.2.1"}};
    for (const Case& c : cases) {
        // A value that no case expects, so the empty results prove that OK wrote the option and
        // did not leave it alone.
        g_optConnectionPortIp = "old";
        Run([&](win::CTreePropSheet& sheet) {
            auto& p = Show<CScheduleConnectionPage>(sheet, "Connection");
            p.CheckDlgButton(1003, c.tick);
            p.TypeDlgItemText(1014, c.ip);
            EXPECT_TRUE(sheet.PressOK());
        });
        EXPECT_EQ(g_optConnectionPortIp, c.stored) << c.tick << " " << c.ip;
    }
    g_optConnectionPortIp.clear();
    // A new page reads the option in its constructor, so the tick can be checked without opening a
    // sheet.
    CScheduleConnectionPage again;
    EXPECT_EQ(again.m_bUsePortIp, 0); // shown off the next time

    // Keep-alive bounds are not compared with each other.
    Run([&](win::CTreePropSheet& sheet) {
        auto& k = Show<CKeepAlivePage>(sheet, "Connection::Keep Alive");
        k.TypeDlgItemText(1052, "500");
        k.TypeDlgItemText(1051, "10");
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_EQ(g_optConnectionIntervalLow, 500);
    EXPECT_EQ(g_optConnectionIntervalHigh, 10);
}

// The edits of each group are enabled or disabled at the click, before OK, and the last choice
// made in a group is the one stored.
TEST_F(OptionsSheetTest, ProxyGroupsFollowTheirType) {
    Run([&](win::CTreePropSheet& sheet) {
        auto& p = Show<CProxyPage>(sheet, "Connection::Proxy");
        EXPECT_FALSE(p.IsDlgItemEnabled(1051));
        // Any type other than none needs its details: index 8 enables the password edit and is
        // stored as 8.
        p.ClickDlgItem(kProxyLogonTypeButtons[8]);
        EXPECT_TRUE(p.IsDlgItemEnabled(1347));
        auto& s = Show<CSocksPage>(sheet, "Connection::Socks");
        EXPECT_FALSE(s.IsDlgItemEnabled(30052));
        s.ClickDlgItem(1139);
        EXPECT_TRUE(s.IsDlgItemEnabled(1001));
        // Going back to this button disables the group again. It is the last click on the page, so
        // OK stores type 0.
        s.ClickDlgItem(1138);
        EXPECT_FALSE(s.IsDlgItemEnabled(1001));
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_EQ(g_optProxyLogonType, 8);
    EXPECT_EQ(g_optSocksType, 0);
}

// Three parts: passwords that are refused, one that is accepted and stored in both registry roots,
// and one cleared by taking its tick off.
TEST_F(OptionsSheetTest, PasswordRulesAndOwnerOnlyStorage) {
    struct Case {
        const char* password;
        const char* confirm;
        const char* message;
    } refused[] = {{"", "", "Please enter password."},
                   {"abc", "", "Please enter password again in confirmation box."},
                   {"abc", "abd", "The two passwords are different.  Please enter it again."}};
    for (const Case& c : refused) {
        Run([&](win::CTreePropSheet& sheet) {
            auto& p = Show<CPasswordPage>(sheet, "General::Password");
            // The password edit is disabled until one of the two ticks is on.
            EXPECT_FALSE(p.IsDlgItemEnabled(1151));
            p.ClickDlgItem(1022); // the account file only
            EXPECT_TRUE(p.IsDlgItemEnabled(1151));
            // Edit 1023 belongs to the other tick: it stays disabled with 1022 and is enabled by
            // 1021 in the next run.
            EXPECT_FALSE(p.IsDlgItemEnabled(1023));
            p.TypeDlgItemText(1151, c.password);
            p.TypeDlgItemText(1113, c.confirm);
            // These rules differ from the number checks: the message is shown while the page is
            // being stored, the sheet still closes, and the password is simply not taken over.
            EXPECT_TRUE(sheet.PressOK());
        });
        EXPECT_EQ(m_messages, std::vector<std::string>{c.message});
        EXPECT_TRUE(g_optPasswordCode.empty());
        // The default "none" comes back, so the entry was not written at all, not even as an empty
        // string.
        EXPECT_EQ(TheApp().GetProfileString("Password", "Code", "none"), "none");
    }

    Run([&](win::CTreePropSheet& sheet) {
        auto& p = Show<CPasswordPage>(sheet, "General::Password");
        p.ClickDlgItem(1021);
        EXPECT_TRUE(p.IsDlgItemEnabled(1023));
        p.TypeDlgItemText(1151, "open sesame");
        p.TypeDlgItemText(1113, "open sesame");
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_EQ(g_optPasswordCode, "open sesame");
    // Tick 1021 is stored as type 1; with both ticks off the type goes back to 0, as the last run
    // shows.
    EXPECT_EQ(g_optPasswordType, 1);
    const std::string stored = TheApp().GetProfileString("Password", "Code", "");
    // Zero-filled, and passed with its size so the result is bounded. Turning the stored string
    // back into the typed one shows that the stored form can be read again.
    char restored[128] = {};
    UnscramblePassword(stored.c_str(), restored, sizeof restored);
    EXPECT_STREQ(restored, "open sesame");
    // The machine-wide copy must be the same scrambled string, so it is compared with what the
    // profile holds and not with the clear text.
    EXPECT_EQ(ReadMachineString(GetMachineKeyName(), "Password Code", ""), stored);
    // Looks at the entries directly inside each root's folder. Regular files must be readable and
    // writable by their owner and closed to everyone else, which is mode 0600.
    for (win::HKEY root : {win::HKEY_LOCAL_MACHINE, win::HKEY_CURRENT_USER}) {
        for (const auto& entry : fs::directory_iterator(win::RegistryRootFolder(root))) {
            struct stat st {};
            // A replaced hive's temporary file may go between listing and lstat.
            if (::lstat(entry.path().c_str(), &st) != 0) {
                EXPECT_EQ(errno, ENOENT) << entry.path();
                continue;
            }
            if (S_ISREG(st.st_mode)) {
                EXPECT_EQ(st.st_mode & 0777, 0600u) << entry.path();
            }
        }
    }

    // Both ticks off clears the password even with text in the edits.
    Run([&](win::CTreePropSheet& sheet) {
        auto& p = Show<CPasswordPage>(sheet, "General::Password");
        // The edit shows the password again from the option. Tick 1021 was loaded as on, so the
        // click below takes it off.
        EXPECT_EQ(p.GetDlgItemText(1151), "open sesame");
        p.ClickDlgItem(1021);
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_TRUE(g_optPasswordCode.empty());
    EXPECT_EQ(g_optPasswordType, 0);
    // The default is "x", so an empty result means that an empty string was written over the old
    // code.
    EXPECT_EQ(TheApp().GetProfileString("Password", "Code", "x"), "");
}

// Adds a data folder with a file at its top and another two levels down, so a copy that does not
// go into sub-folders would be noticed.
class BaseFolderTest : public OptionsSheetTest {
protected:
    void SetUp() override {
        // The base set-up has to come first: it resets the options and would wipe out the folder
        // path set below.
        OptionsSheetTest::SetUp();
        m_old = TestPath("old base", true);
        g_optBaseFolderPath = m_old;
        fs::create_directories(m_old + "/Lists/deep");
        // The stream is a temporary that closes at the end of its statement, so the text is on
        // disk before any move starts.
        std::ofstream(m_old + "/HarborFTPsite.osi") << "accounts";
        std::ofstream(m_old + "/Lists/deep/a.lst") << "list";
    }
    // Types the folder on the General page and confirms. OK is expected to be accepted even if the
    // move then fails; failure shows in the messages and in the unchanged option.
    void MoveTo(const std::string& folder) {
        Run([&](win::CTreePropSheet& sheet) {
            Show<CShowOptions>(sheet, "General").TypeDlgItemText(1459, folder);
            EXPECT_TRUE(sheet.PressOK());
        });
    }
    std::string m_old;
};

TEST_F(BaseFolderTest, MovingCopiesEverythingAndKeepsTheOldFolder) {
    // Two levels deep, and the test creates neither, so the move has to make the target folder
    // itself.
    const std::string fresh = TestPath("new/base");
    MoveTo(fresh);
    EXPECT_TRUE(m_messages.empty());
    EXPECT_EQ(g_optBaseFolderPath, fresh);
    EXPECT_TRUE(fs::exists(fresh + "/Lists/deep/a.lst"));
    EXPECT_TRUE(fs::exists(fresh + "/HarborFTPsite.osi"));
    EXPECT_TRUE(fs::exists(m_old + "/HarborFTPsite.osi"));
    // The new path is stored twice, in the user's profile and under the machine key, and both must
    // agree with the option.
    EXPECT_EQ(TheApp().GetProfileString("Program Options", "Base Folder Path", ""), fresh);
    EXPECT_EQ(ReadMachineString(GetMachineKeyName(), "Base Folder Path", ""), fresh);
}

// Two kinds of refusal: a target that cannot be used brings a message, while a target that is the
// present folder is passed over silently. The option keeps the old path in both.
TEST_F(BaseFolderTest, RefusedMoves) {
    struct Case {
        std::string folder;
        // True if the failure message is expected; otherwise the run must stay silent.
        bool message;
    } cases[] = {
        {m_old + "/inside", true},              // would copy into its own copy
        {m_old + "/Lists/../Lists/x", true},     // the same, spelt otherwise
        {m_old, false},                          // nothing to move
        {TestPath("OLD BASE"), false},           // letter case only: nothing moves
    };
    for (const Case& c : cases) {
        MoveTo(c.folder);
        EXPECT_EQ(g_optBaseFolderPath, m_old) << c.folder;
        EXPECT_EQ(m_messages.size(), c.message ? 1u : 0u) << c.folder;
        if (c.message) {
            EXPECT_EQ(m_messages[0], "Failed to copy folder");
        }
    }
    EXPECT_FALSE(fs::exists(m_old + "/inside")); // nothing was made inside either

    // A file where a sub-folder must go fails the move.
    const std::string blocked = TestPath("blocked", true);
    std::ofstream(blocked + "/Lists") << "a file";
    MoveTo(blocked);
    EXPECT_EQ(m_messages, std::vector<std::string>{"Failed to copy folder"});
    // The path changes only after a complete copy, so the program goes on using the folder that
    // holds all its data.
    EXPECT_EQ(g_optBaseFolderPath, m_old);
}

// The link points to the folder that contains it. A copy that followed it would go round without
// end; copied as a link, it is a single entry.
TEST_F(BaseFolderTest, LinksAreCopiedAsLinks) {
    fs::create_directory_symlink(m_old, m_old + "/Lists/loop");
    const std::string fresh = TestPath("linked");
    fs::create_directories(fresh);
    EXPECT_TRUE(CopyFolderTree(m_old, fresh));
    EXPECT_TRUE(fs::is_symlink(fresh + "/Lists/loop"));
    EXPECT_TRUE(CopyFolderTree(TestPath("missing"), fresh)); // nothing to copy counts as copied
}

// Toggles options that start as on, lets two pages set the same option, and presses the
// clear-history buttons.
TEST_F(OptionsSheetTest, GeneralPageStepsAndTheSharedOption) {
    g_optFtpShowAll = 1;
    Run([&](win::CTreePropSheet& sheet) {
        auto& g = Show<CShowOptions>(sheet, "General");
        g.ClickDlgItem(37536); // show all off
        g.ClickDlgItem(1256);  // tray off
        g.ClickDlgItem(30001); // account profile: off here ...
        // Both pages write g_optViewFtpSave. General is page 0 and Interface page 8, so the 1 from
        // here is written after the 0 from there.
        Show<CInternetOption>(sheet, "Interface").CheckDlgButton(1360, win::TRUE); // ... on there, later page wins
        // The page object can still be driven after another page has become active; Show returned
        // a reference to it that holds while the sheet is open.
        g.ClickDlgItem(1535);
        g.ClickDlgItem(1536);
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_EQ(g_optFtpShowAll, 0);
    // Changing the show-all option must reach the list pane once; a repeated call would make the
    // count differ.
    EXPECT_EQ(m_ftp->Count("ApplyListPaneOption"), 1);
    EXPECT_EQ(m_ftp->Count("ClearAddressHistory"), 1);
    EXPECT_EQ(m_files->Count("ClearLocalAddressHistory"), 1);
    EXPECT_EQ(g_optViewFtpSave, 1);
    EXPECT_EQ(TheApp().GetProfileInt("Program Options", "Tray Icon", 1), 0u);
    EXPECT_EQ(TheApp().GetProfileInt("Options", "FTP Show", 1), 0u);
}

// Makes real files for the tag lists and the logs, then checks after each click, with the sheet
// still open, that they are gone.
TEST_F(OptionsSheetTest, ClearButtonsActAtOnce) {
    const std::string localTags = TestPath("mytag.ini"), ftpTags = TestPath("myftptag.ini");
    std::ofstream(localTags) << "x";
    std::ofstream(ftpTags) << "x";
    // The fakes supply the paths, so the buttons delete files inside the test's own folder.
    m_files->localTagFilePath = localTags;
    m_ftp->ftpTagFilePath = ftpTags;
    const std::string log = TestPath("logs/ftp.log"), browse = TestPath("logs/ftp.bog"), transfer = TestPath("logs/ftp.tog");
    fs::create_directories(TestPath("logs"));
    for (const std::string& path : {log, browse, transfer})
        std::ofstream(path) << "line";
    std::ofstream(UserScheduleLogPath()) << "line";
    g_strLogPath = log; // the program log in use
    m_ftp->browseSessionLogPath = browse;
    m_ftp->transferSessionLogPath = transfer;
    Run([&](win::CTreePropSheet& sheet) {
        auto& g = Show<CShowOptions>(sheet, "General");
        g.ClickDlgItem(1534);
        EXPECT_FALSE(fs::exists(localTags));
        // Deleting the file is not enough: the list in memory and the marks on screen have to be
        // cleared too. The FTP side below follows the same pattern.
        EXPECT_TRUE(m_files->Called("ClearLocalTagList") && m_files->Called("ClearMarks"));
        g.ClickDlgItem(1537);
        EXPECT_FALSE(fs::exists(ftpTags));
        EXPECT_TRUE(m_files->Called("ClearFtpTagList") && m_ftp->Called("UnmarkSelected"));
        Show<CLogPage>(sheet, "Transfer::Log").ClickDlgItem(1535);
        // One button on the Log page removes four files: the log in use, the browse and transfer
        // session logs, and the user's schedule log.
        for (const std::string& path : {log, browse, transfer, UserScheduleLogPath()})
            EXPECT_FALSE(fs::exists(path)) << path;
        sheet.PressCancel(); // the buttons do not wait for OK
    });
}

TEST_F(OptionsSheetTest, LogPageStoresTheNameAndReopensTheLog) {
    const std::string log = TestPath("my.log");
    Run([&](win::CTreePropSheet& sheet) {
        auto& l = Show<CLogPage>(sheet, "Transfer::Log");
        l.CheckDlgButton(1361, win::TRUE);
        l.TypeDlgItemText(1306, log);
        // This choice is stored as 3 in g_optFtpLogClear, and the 7 typed next goes with it as
        // g_optFtpDayChange.
        l.ClickDlgItem(1015); // a new log every ...
        l.TypeDlgItemText(1476, "7");
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_EQ(g_optFtpLog, 1);
    EXPECT_EQ(g_optFtpLogClear, 3);
    EXPECT_EQ(g_optFtpDayChange, 7);
    EXPECT_EQ(TheApp().GetProfileString("Log", "Name", ""), log);
    // The log's name is also kept under the machine key, next to the copy in the profile.
    EXPECT_EQ(ReadMachineString(GetMachineKeyName(), "Log Name", ""), log);
    // Last gives null if there was no such call, so this has to be an ASSERT before the arguments
    // are read. The same goes for the queue command below.
    ASSERT_NE(m_ftp->Last("ShowTab"), nullptr);
    EXPECT_EQ(m_ftp->Last("ShowTab")->args, std::vector<std::string>{std::to_string(kTabTransferLog)});
    ASSERT_NE(m_ftp->Last("OnQueueCommand"), nullptr);
    EXPECT_EQ(m_ftp->Last("OnQueueCommand")->args, std::vector<std::string>{std::to_string(kQueueRefreshCommand)});
}

// The two pages use the same control ids but separate profile sections, so what is typed on one
// must not turn up in the other.
TEST_F(OptionsSheetTest, NotificationPagesKeepTheirMailInTheProfile) {
    Run([&](win::CTreePropSheet& sheet) {
        auto& ok = Show<CScheduleNotification>(sheet, "Transfer::Successful Notification");
        EXPECT_EQ(ok.GetDlgItemText(30007), "Successful transfer from %Source% to %Target%");
        auto& failed = Show<CScheduleFailNotification>(sheet, "Transfer::Failed Notification");
        EXPECT_EQ(failed.GetDlgItemText(30007), "Failed transfer from %Source% to %Target%");
        failed.TypeDlgItemText(3253, "a@example;b@example");
        failed.TypeDlgItemText(30006, "Transfer failed");
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_EQ(TheApp().GetProfileString("Fail Notification", "To", ""), "a@example;b@example");
    EXPECT_EQ(TheApp().GetProfileString("Fail Notification", "Subject", ""), "Transfer failed");
    // This page was shown but not edited, and OK still writes its default message to the profile:
    // being shown is enough for a page to store its values.
    EXPECT_EQ(TheApp().GetProfileString("Notification", "Message", ""), "Successful transfer from %Source% to %Target%");
}

TEST_F(OptionsSheetTest, RichTextPageShowsMarginsInItsUnit) {
    TheApp().m_nMeasurementUnit = 0;
    // The margins are in units of 1440 to the inch, so 1800 shows as 1.25" and 1440 as 1 inch, or
    // 2.54 cm.
    TheApp().m_rectPrintMargin = {1800, 1440, 1800, 1440};
    Run([&](win::CTreePropSheet& sheet) {
        auto& r = Show<CRTFOptionPage>(sheet, "General::RTF Editor");
        EXPECT_EQ(r.GetDlgItemText(1006), "1.25\"");
        r.ClickDlgItem(1028); // centimetres
        EXPECT_EQ(r.GetDlgItemText(1016), "2.54 cm");
        // The typed unit counts, not the page's: the page is in centimetres, and 22 in still gives
        // 22 * 1440 = 31680. The check test refuses 22.1 in.
        r.TypeDlgItemText(1007, "22 in"); // the largest margin there is
        r.ClickDlgItem(1025);
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_EQ(TheApp().m_nMeasurementUnit, 1);
    EXPECT_EQ(TheApp().m_rectPrintMargin.right, 31680);
    // Button 1025 is stored as 2. Both profile reads below use the default 9, which is neither of
    // the expected values.
    EXPECT_EQ(TheApp().m_bRtfWordWrap, 2);
    EXPECT_EQ(TheApp().GetProfileInt("APP", "Unit", 9), 1u);
    EXPECT_EQ(TheApp().GetProfileInt("APP", "RTF Word Wrap", 9), 2u);
}

// Covers a speed of 0, which means no limit, the top of the allowed range, and a compression level
// that is kept while compression is off.
TEST_F(OptionsSheetTest, SpeedAndCompressionRules) {
    g_optFtpDownloadSpeed = 0;
    g_optFtpCompression = 0;
    g_optFtpCompressionLevel = 7;
    Run([&](win::CTreePropSheet& sheet) {
        auto& s = Show<COptionsSpeedLimitPage>(sheet, "Transfer::Speed Control");
        EXPECT_TRUE(s.IsDlgButtonChecked(1177));
        // The edit suggests 10 while no limit is set. Once button 1175 is clicked that 10 becomes
        // the value, and OK stores it although nothing was typed.
        EXPECT_EQ(s.GetDlgItemText(1182), "10");
        EXPECT_FALSE(s.IsDlgItemEnabled(1182));
        s.ClickDlgItem(1175);
        EXPECT_TRUE(s.IsDlgItemEnabled(1182));
        s.ClickDlgItem(1184);
        s.TypeDlgItemText(1191, "1000000000"); // the most the edit takes
        auto& z = Show<COptionsCompressionPage>(sheet, "Transfer::Mode Z");
        EXPECT_FALSE(z.IsDlgItemEnabled(101));
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_EQ(g_optFtpDownloadSpeed, 10);
    EXPECT_EQ(g_optFtpUploadSpeed, 1000000000);
    // The engine carries the whole range in bytes per second.
    EXPECT_EQ(SpeedLimitBytes(g_optFtpUploadSpeed), 1024000000000LL);
    EXPECT_EQ(g_optFtpCompression, 0);
    // The disabled level edit does not cost the user the level: 7 is still there when compression
    // is turned on again.
    EXPECT_EQ(g_optFtpCompressionLevel, 7);
}

// The button adds the selected list entries to the end of the edit's text, each followed by a
// semicolon.
TEST_F(OptionsSheetTest, TransmissionAddAppendsTheSelection) {
    g_optFtpExtension = ".txt;";
    Run([&](win::CTreePropSheet& sheet) {
        auto& t = Show<CTransPage>(sheet, "Transfer::Transmission Mode");
        t.ClickDlgItem(1314); // nothing selected: nothing changes
        EXPECT_EQ(t.GetDlgItemText(1485), ".txt;");
        auto* list = qobject_cast<QListWidget*>(t.GetDlgItem(1486));
        // ASSERT, because the items are reached by index below and an index past the end would
        // give a null item.
        ASSERT_EQ(list->count(), 13);
        EXPECT_EQ(list->item(12)->text().toStdString(), ".shtml");
        // Item 10 is selected before item 8, yet .txt is appended before .pl: the list's order
        // counts, not the order of selection.
        list->item(10)->setSelected(true); // .pl
        list->item(8)->setSelected(true);  // .txt, already there
        // The text is changed after the selection was made, which shows that the button works on
        // what the edit holds at the click and not on the option loaded earlier.
        t.TypeDlgItemText(1485, ".txt;.cgi;");
        t.ClickDlgItem(1314);
        EXPECT_TRUE(sheet.PressOK());
    });
    // The result is the edit's text followed by ".txt;.pl;". An extension that is already there is
    // added a second time.
    EXPECT_EQ(g_optFtpExtension, ".txt;.cgi;.txt;.pl;");
}

// The limit is the typed size times its unit: unit 0 makes 5 into 5000, unit 1 leaves 5, unit 2
// makes 3 into 3000000. A size of 0 or a missing tick leaves the limit as it was.
TEST_F(OptionsSheetTest, ViewWindowsByteLimit) {
    struct Case {
        int tick;
        const char* size;
        int unit;
        std::int64_t limit;
    } cases[] = {{1, "5", 0, 5000}, {1, "5", 1, 5}, {1, "3", 2, 3000000}, {1, "0", 0, 777}, {0, "9", 0, 777}};
    for (const Case& c : cases) {
        // Set anew for each case, so a 777 afterwards means that OK did not touch the limit.
        g_viewOpenSizeLimit = 777;
        Run([&](win::CTreePropSheet& sheet) {
            auto& v = Show<CViewWindowOptions>(sheet, "General::View Windows");
            v.CheckDlgButton(3408, c.tick);
            v.TypeDlgItemText(3304, c.size);
            qobject_cast<QComboBox*>(v.GetDlgItem(3302))->setCurrentIndex(c.unit);
            EXPECT_TRUE(sheet.PressOK());
        });
        EXPECT_EQ(g_viewOpenSizeLimit, c.limit) << c.size << " unit " << c.unit;
    }
    // The last case had its tick off, and its 9 was stored all the same: the typed number is
    // remembered even when it sets no limit.
    EXPECT_EQ(TheApp().GetProfileInt("Default", "view size", 0), 9u);
}

TEST_F(OptionsSheetTest, PreviewFontsAndSwitches) {
    // Two different names let the font label show which font is selected: entry 0 of the box is
    // the editor's font and entry 1 the text font.
    std::strcpy(g_pViewerContext->TextLogFont.lfFaceName, "DejaVu Sans");
    std::strcpy(m_editors.editorFont.lfFaceName, "DejaVu Sans Mono");
    g_optViewNoFtpPreview = 1;
    // A memory block that plays the picture being previewed. Confirming the page with changed
    // settings must leave this pointer null, as checked at the end.
    g_pViewerContext->CurrentDib = win::GlobalAlloc(win::GHND, 64);
    Run([&](win::CTreePropSheet& sheet) {
        auto& p = Show<CViewOptions>(sheet, "General::Preview");
        EXPECT_FALSE(p.IsDlgButtonChecked(1366));
        // The default button acts on the font chosen in the box, so it is disabled while none is
        // chosen.
        EXPECT_FALSE(p.IsDlgItemEnabled(3814));
        auto* fonts = qobject_cast<QComboBox*>(p.GetDlgItem(1019));
        // Before a font is chosen the box still says what it is for.
        ASSERT_EQ(fonts->currentIndex(), -1);
        // The prompt is drawn and is not an entry of the box, so it is checked in a picture of the
        // control: more than 20 dark pixels mean that some text was painted.
        EXPECT_GT(DarkPixels(fonts->grab().toImage()), 20);
        fonts->setCurrentIndex(0);
        // The test sends the box's command itself after setting the index, so the page takes up
        // the new choice here and now.
        p.OnCommand(1019);
        EXPECT_EQ(p.GetDlgItemText(3764), "DejaVu Sans Mono");
        fonts->setCurrentIndex(1);
        p.OnCommand(1019);
        EXPECT_EQ(p.GetDlgItemText(3764), "DejaVu Sans");
        p.ClickDlgItem(3814); // the text font's default
        EXPECT_EQ(p.GetDlgItemText(3764), "MS Sans Serif");
        p.ClickDlgItem(1366);
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_STREQ(g_pViewerContext->TextLogFont.lfFaceName, "MS Sans Serif");
    // 8 * 96 / 72 is 10.67, rounded to 11. The minus sign marks a character height, not a cell
    // height, in a font record.
    EXPECT_EQ(g_pViewerContext->TextLogFont.lfHeight, -11); // 8 points at 96 pixels per inch
    win::LOGFONTA made{};
    // The record alone would not change the display; the font made from it must carry the new name
    // too.
    ASSERT_TRUE(win::GetFontRecord(g_pViewerContext->TextFont, &made));
    EXPECT_STREQ(made.lfFaceName, "MS Sans Serif");
    // The editor's font was looked at but not changed, so the editors must not be given a font.
    EXPECT_FALSE(m_editors.Called("SetEditorFont"));
    EXPECT_EQ(g_pViewerContext->CurrentDib, nullptr);
    EXPECT_EQ(g_optViewNoPreview, 0);
    // Ticking 1366 clears both "no preview" options, since the tick has the opposite sense to
    // them.
    EXPECT_EQ(g_optViewNoFtpPreview, 0);
    EXPECT_EQ(TheApp().GetProfileInt("Default", "no ftp preview", 1), 0u);
}

// A page that lacks a needed name is refused as a whole: its message is shown, none of its values
// is stored, and the sheet still closes.
TEST_F(OptionsSheetTest, TransferAndLogPagesRefuseMissingNames) {
    g_optDownloadRename = "%f (%n)";
    g_optFtpLog = 0;
    Run([&](win::CTreePropSheet& sheet) {
        auto& t = Show<CTransferPage>(sheet, "Transfer");
        t.ClickDlgItem(982);
        t.TypeDlgItemText(1355, "");
        // A valid new pattern on the same page as the missing folder. It must not be stored on its
        // own, so the old "%f (%n)" is expected afterwards.
        t.TypeDlgItemText(1001, "%n-%f");
        auto& l = Show<CLogPage>(sheet, "Transfer::Log");
        l.CheckDlgButton(1361, win::TRUE);
        l.TypeDlgItemText(1306, "");
        // The same on the Log page: this second tick needs no name from the empty edit, but it is
        // dropped along with the first.
        l.CheckDlgButton(1363, win::TRUE);
        EXPECT_TRUE(sheet.PressOK());
    });
    // The messages come in page order, Transfer at index 5 before Transfer::Log at 15.
    EXPECT_EQ(m_messages, (std::vector<std::string>{"Please enter local folder.", "Please enter log file name."}));
    EXPECT_EQ(g_optDownloadRename, "%f (%n)");
    EXPECT_EQ(g_optFtpLog, 0);
    EXPECT_EQ(g_optFtpTransferLog, 0);
}

TEST_F(OptionsSheetTest, FiltersShowTheirRecentListsAndAddToThem) {
    CBriskBApp& app = TheApp();
    app.WriteProfileString("Recent Find List", "Find1", "*.txt");
    app.WriteProfileString("Recent Find List", "Find2", "*.doc");
    // The empty entry ends the list, so Find4 is not read and the box holds two patterns.
    app.WriteProfileString("Recent Find List", "Find3", "");
    app.WriteProfileString("Recent Find List", "Find4", "*.never");
    // The recent list is kept in memory once loaded. Deleting it and clearing the pointer makes
    // the page read the entries just written.
    delete g_pRecentFindList;
    g_pRecentFindList = nullptr;
    Run([&](win::CTreePropSheet& sheet) {
        auto& f = Show<CScheduleFilterPage>(sheet, "Transfer::Filters");
        auto* combo = qobject_cast<QComboBox*>(f.GetDlgItem(3328));
        EXPECT_EQ(combo->count(), 2);
        f.TypeDlgItemText(3328, "*.log");
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_EQ(app.GetProfileString("Find", "Pattern", ""), "*.log");
    ASSERT_NE(g_pRecentFindList, nullptr);
    // A confirmed pattern goes to the front of the list in memory and is saved as Find1.
    EXPECT_EQ((*g_pRecentFindList)[0], "*.log");
    EXPECT_EQ(app.GetProfileString("Recent Find List", "Find1", ""), "*.log");
}

TEST_F(OptionsSheetTest, SoundBrowseFillsTheEditAndRemembersTheFolder) {
    // The answer has to be queued before the click, because the file dialog is modal and takes its
    // result from this script.
    win::modal_testing::Script(win::ModalKind::FileDialog, "Get List", {win::IDOK, {"/sounds/ding.wav", "1"}});
    Run([&](win::CTreePropSheet& sheet) {
        auto& s = Show<CSoundPage>(sheet, "Interface::Sound");
        s.ClickDlgItem(1019);
        // The sound is turned off, but the chosen file is still stored, so it is there when the
        // sound is turned on again.
        s.CheckDlgButton(30003, win::FALSE);
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_EQ(g_optFtpEndSoundWave, "/sounds/ding.wav");
    EXPECT_EQ(g_optFtpEndSound, 0);
    // Just the folder part of the chosen path is remembered.
    EXPECT_EQ(TheApp().GetProfileString("Sound", "Dir", ""), "/sounds");
    // The last modal request seen is the file dialog's; its third input is the filter it was
    // opened with.
    const win::ModalRequest request = win::modal_testing::Seen().back();
    EXPECT_EQ(request.inputs[2], "*.wav");
}

// The page belongs to another subsystem, yet it follows the same rule as the sheet's own pages:
// shown and then confirmed, it gets OnOK once.
TEST_F(OptionsSheetTest, EditorPageJoinsAndConfirms) {
    Run([&](win::CTreePropSheet& sheet) {
        Show<EditorPage>(sheet, "General::HTML and Syntax Editor");
        EXPECT_TRUE(sheet.PressOK());
    });
    EXPECT_EQ(m_editors.page.oks, 1);
}

} // namespace
