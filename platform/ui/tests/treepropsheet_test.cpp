// The tree property sheet: the tree built from "Parent::Child" captions,
// validation that keeps a page, OnOK only for pages that were shown (in the
// order they were added), Cancel, the modal gate's scripted answers and the
// sheet's own loop; and the common dialogs' requests through the gate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include <QDateTimeEdit>
#include <QLineEdit>
#include <QTreeWidget>

#include "platform/base/commondialogs.h"
#include "platform/base/modal.h"
#include "platform/ui/tests/sheetdriver.h"
#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/datetimectrl.h"
#include "platform/ui/treepropsheet.h"

namespace {

using hrbl::testing::EnsureGuiApp;

// A page with a number edit (1 to 100), a text edit (at most 5
// characters) and a tick; it records what the sheet calls.
class TestPage : public win::CPropertyPage {
public:
    // The calls are kept by reference, so the vector must outlive the page; the fixture's member
    // does. 100 is the page's template number, which the help test expects back, and the default 5
    // passes the page's own check.
    TestPage(std::string caption, std::vector<std::string>& calls, int number = 5)
        : CPropertyPage(100, std::move(caption)), m_calls(calls), m_nNumber(number) {}

    // The number is logged as it stands at this moment, which shows whether the exchange from the
    // controls had been done before OnOK was called.
    void OnOK() override { m_calls.push_back("OnOK " + GetCaption() + " " + std::to_string(m_nNumber)); }
    void OnCancel() override { m_calls.push_back("OnCancel " + GetCaption()); }
    void OnCommand(win::UINT id) override { m_calls.push_back("OnCommand " + std::to_string(id)); }

    std::vector<std::string>& m_calls;
    int m_nNumber;
    std::string m_strText = "abc";
    int m_bTick = 0;

protected:
    void CreateControls() override {
        // The ids 10, 11 and 12 tie the controls to the exchange below and to the tests that type
        // into them. The "Create" line marks when the sheet really made the page.
        AddEdit(10, "Number:");
        AddEdit(11, "Text:");
        AddCheck(12, "Tick");
        m_calls.push_back("Create " + GetCaption());
    }
    void DoDataExchange(win::CDataExchange* dx) override {
        // The same calls serve both directions, filling the controls or reading them, as dx says.
        // Each check follows the exchange of its own field, because it looks at the member just
        // read; moved ahead of it, it would test the old value.
        win::DDX_Text(dx, 10, m_nNumber);
        win::DDV_MinMaxInt(dx, m_nNumber, 1, 100);
        win::DDX_Text(dx, 11, m_strText);
        win::DDV_MaxChars(dx, m_strText, 5);
        win::DDX_Check(dx, 12, m_bTick);
    }
};

class TreePropSheetTest : public ::testing::Test {
protected:
    void SetUp() override { EnsureGuiApp(); }
    // Owned by the fixture, so it is still there when the pages, locals of the test body, are
    // destroyed.
    std::vector<std::string> calls;
};

TEST_F(TreePropSheetTest, TreeGroupsPagesByCaption) {
    // Pages are declared before the sheet here and in the tests below. The sheet is given pointers
    // to them, and this order destroys the sheet first.
    TestPage a("Alpha", calls), bx("Beta::X", calls), ay("Alpha::Y", calls), b("Beta", calls), az("Alpha::Z", calls);
    win::CTreePropSheet sheet("Test Sheet");
    for (win::CPropertyPage* p : std::initializer_list<win::CPropertyPage*>{&a, &bx, &ay, &b, &az})
        sheet.AddPage(p);
    ASSERT_TRUE(sheet.SetActivePage(0));
    // Groups stand where their name first came up. Beta::X makes the Beta group before the page
    // Beta is added, and that page then takes the existing row instead of a second one. Y and Z
    // join Alpha although Beta::X was added between them.
    EXPECT_EQ(sheet.TreeOrder(),
              (std::vector<std::string>{"Alpha", "Alpha::Y", "Alpha::Z", "Beta", "Beta::X"}));
    EXPECT_EQ(sheet.GetPage(1), &bx); // pages keep the order they were added in
    EXPECT_NE(sheet.GetSafeHwnd(), nullptr);

    // Choosing a tree item shows its page, made the first time.
    QTreeWidget* tree = sheet.Tree();
    tree->setCurrentItem(tree->topLevelItem(1)->child(0));
    EXPECT_EQ(sheet.GetActivePage(), &bx);
    // Beta's own page is missing: passing through its group to reach X does not make it.
    EXPECT_EQ(calls, (std::vector<std::string>{"Create Alpha", "Create Beta::X"}));
}

TEST_F(TreePropSheetTest, ParentWithoutPageShowsItsFirstChild) {
    TestPage x("Group::X", calls), y("Group::Y", calls), other("Other", calls);
    win::CTreePropSheet sheet("Test Sheet");
    sheet.AddPage(&other);
    sheet.AddPage(&x);
    sheet.AddPage(&y);
    ASSERT_TRUE(sheet.SetActivePage(0));
    // "Group" has a row although no page has that caption; the row stands where the first of its
    // children was added.
    EXPECT_EQ(sheet.TreeOrder(), (std::vector<std::string>{"Other", "Group", "Group::X", "Group::Y"}));
    // The row has no page to show, so the sheet takes the first page below it.
    sheet.Tree()->setCurrentItem(sheet.Tree()->topLevelItem(1));
    EXPECT_EQ(sheet.GetActivePage(), &x);
}

TEST_F(TreePropSheetTest, FailedValidationKeepsThePageOpen) {
    TestPage first("First", calls), second("Second", calls);
    win::CTreePropSheet sheet("Test Sheet");
    sheet.AddPage(&first);
    sheet.AddPage(&second);
    ASSERT_TRUE(sheet.SetActivePage(0));
    // Values just outside both ends of the range, a word, a number too large for a 32-bit int,
    // which is refused rather than cut down to fit, and a text of six characters where five are
    // allowed.
    struct Case {
        const char* number;
        const char* text;
        const char* message;
    } cases[] = {
        {"0", "abc", "Please enter an integer between 1 and 100."},
        {"101", "abc", "Please enter an integer between 1 and 100."},
        {"seven", "abc", "Please enter an integer."},
        {"99999999999", "abc", "Please enter an integer."},
        {"7", "abcdef", "Please enter no more than 5 characters."},
    };
    for (const Case& c : cases) {
        first.TypeDlgItemText(10, c.number);
        first.TypeDlgItemText(11, c.text);
        // A script answers one dialog, so it is queued anew before each of the two ways off the
        // page. An answer that wasn't there when the message came up would make it an unexpected
        // dialog.
        win::modal_testing::Script(win::ModalKind::MessageBox, c.message, {win::IDOK, {}});
        EXPECT_FALSE(sheet.SetActivePage(1)) << c.number << " " << c.text;
        EXPECT_EQ(sheet.GetActivePage(), &first);
        win::modal_testing::Script(win::ModalKind::MessageBox, c.message, {win::IDOK, {}});
        EXPECT_FALSE(sheet.PressOK());
        // Zero left over means that both attempts really showed their message.
        EXPECT_EQ(win::modal_testing::PendingScripts(), 0u) << c.message;
    }
    // The tree goes back to the page that stayed.
    win::modal_testing::Script(win::ModalKind::MessageBox, "between 1 and 100", {win::IDOK, {}});
    first.TypeDlgItemText(10, "0");
    first.TypeDlgItemText(11, "ok");
    // Qt has already moved the tree's current item when the sheet learns of the choice. With the
    // page refused, the sheet must move it back, or the tree would point to a page that isn't
    // shown.
    sheet.Tree()->setCurrentItem(sheet.Tree()->topLevelItem(1));
    EXPECT_EQ(sheet.GetActivePage(), &first);
    EXPECT_EQ(sheet.Tree()->currentItem(), sheet.Tree()->topLevelItem(0));
    // None of the failed attempts to press OK may have reached a page, not even in part.
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& s) { return s.rfind("OnOK", 0) == 0; }),
              0);

    first.TypeDlgItemText(10, "42");
    EXPECT_TRUE(sheet.PressOK());
    EXPECT_EQ(first.m_nNumber, 42);
    // Only the page that was typed into counts as changed; the second was never reached.
    EXPECT_TRUE(first.IsModified());
    EXPECT_FALSE(second.IsModified());
}

TEST_F(TreePropSheetTest, OkReachesOnlyPagesThatWereShownInTheirOrder) {
    TestPage a("A", calls, 1), b("B", calls, 2), c("C", calls, 3), d("D", calls, 4);
    win::CTreePropSheet sheet("Test Sheet");
    for (win::CPropertyPage* p : std::initializer_list<win::CPropertyPage*>{&a, &b, &c, &d})
        sheet.AddPage(p);
    // Shown last page first, then the second, so the order of showing (D, B) differs from the
    // order of adding (B, D) and the test can tell which one OK follows.
    ASSERT_TRUE(sheet.SetActivePage(3));
    ASSERT_TRUE(sheet.SetActivePage(1));
    calls.clear();
    EXPECT_TRUE(sheet.PressOK());
    EXPECT_EQ(calls, (std::vector<std::string>{"OnOK B 2", "OnOK D 4"}));
    EXPECT_FALSE(a.WasCreated());
    EXPECT_EQ(sheet.Result(), win::IDOK);
}

TEST_F(TreePropSheetTest, CancelReachesShownPagesAndStoresNothing) {
    TestPage a("A", calls), b("B", calls);
    win::CTreePropSheet sheet("Test Sheet");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    ASSERT_TRUE(sheet.SetActivePage(0));
    // Typed into the control only. Cancel doesn't carry it over to the member, which keeps the 5
    // it was made with.
    a.TypeDlgItemText(10, "77");
    calls.clear();
    sheet.PressCancel();
    EXPECT_EQ(calls, (std::vector<std::string>{"OnCancel A"}));
    EXPECT_EQ(a.m_nNumber, 5);
    EXPECT_EQ(sheet.Result(), win::IDCANCEL);
}

TEST_F(TreePropSheetTest, ScriptedAnswersActAsTheButtonsOnTheFirstPage) {
    {
        TestPage a("A", calls, 9), b("B", calls);
        win::CTreePropSheet sheet("Scripted Sheet");
        sheet.AddPage(&a);
        sheet.AddPage(&b);
        // With an answer queued, DoModal needs no user: the sheet opens its first page and acts as
        // if the scripted button had been pressed there.
        win::modal_testing::Script(win::ModalKind::Dialog, "Scripted Sheet", {win::IDOK, {}});
        EXPECT_EQ(sheet.DoModal(), win::IDOK);
        // B is made before the sheet opens, for the sheet's size; never
        // shown, it stores nothing.
        EXPECT_EQ(calls, (std::vector<std::string>{"Create A", "Create B", "OnOK A 9"}));
        EXPECT_TRUE(b.WasCreated());
        EXPECT_FALSE(b.WasShown());
    }
    calls.clear();
    {
        TestPage a("A", calls, 0); // fails its own check: nobody is left to mend it
        win::CTreePropSheet sheet("Scripted Sheet");
        sheet.AddPage(&a);
        win::modal_testing::Script(win::ModalKind::Dialog, "Scripted Sheet", {win::IDOK, {}});
        // Two dialogs need an answer: the sheet itself, and the message that its OK brings up
        // because 0 is outside 1 to 100.
        win::modal_testing::Script(win::ModalKind::MessageBox, "between 1 and 100", {win::IDOK, {}});
        // The failed OK can't leave the sheet open, as no one would ever close it, so it ends as
        // cancelled and the page gets OnCancel.
        EXPECT_EQ(sheet.DoModal(), win::IDCANCEL);
        EXPECT_EQ(calls, (std::vector<std::string>{"Create A", "OnCancel A"}));
    }
}

TEST_F(TreePropSheetTest, TheSheetsOwnLoopRunsUntilOk) {
    TestPage a("A", calls), b("Group::B", calls);
    win::CTreePropSheet sheet("Looping Sheet");
    sheet.AddPage(&a);
    sheet.AddPage(&b);
    // The driver has to be alive when DoModal is called, since the function runs from inside the
    // sheet's loop. When the driver goes, it puts the strict mode back for the tests that follow.
    hrbl::testing::ScopedSheetDriver driver([&](win::CTreePropSheet& s) {
        EXPECT_EQ(&s, &sheet);
        EXPECT_TRUE(s.Dialog()->isVisible());
        // A failed ASSERT leaves only this function, not the test. The driver then cancels the
        // sheet that is still open, so the loop ends instead of hanging.
        ASSERT_TRUE(s.SetActivePage(1));
        b.TypeDlgItemText(10, "500");
        EXPECT_FALSE(s.PressOK()); // the message comes up inside the loop; the sheet stays
        EXPECT_TRUE(s.Dialog()->isVisible());
        b.TypeDlgItemText(10, "50");
        // The click is reported to the page at once as "OnCommand 12", but m_bTick gets its value
        // only when OK reads the controls.
        b.ClickDlgItem(12);
        EXPECT_TRUE(s.PressOK());
    });
    EXPECT_EQ(sheet.DoModal(), win::IDOK);
    EXPECT_EQ(driver.sheetsRun, 1);
    EXPECT_EQ(driver.messages, (std::vector<std::string>{"Please enter an integer between 1 and 100."}));
    EXPECT_EQ(b.m_nNumber, 50);
    EXPECT_EQ(b.m_bTick, 1);
    // A was shown first and so gets OnOK too. The refused OK left no line: no page is told until
    // all the shown ones have passed their checks.
    EXPECT_EQ(calls, (std::vector<std::string>{"Create A", "Create Group::B", "OnCommand 12", "OnOK A 5",
                                               "OnOK Group::B 50"}));
}

TEST_F(TreePropSheetTest, HelpShowsThePagesTemplateNumber) {
    TestPage a("A", calls);
    win::CTreePropSheet sheet("Help Sheet");
    sheet.AddPage(&a);
    ASSERT_TRUE(sheet.SetActivePage(0));
    win::DWORD shown = 0;
    // The handler writes to a local of this test, so it has to be taken out again at the end. The
    // ASSERT above comes before it is set, so a failure there leaves nothing behind.
    win::SetContextHelpHandler([&](win::DWORD id) { shown = id; });
    sheet.PressHelp();
    EXPECT_EQ(shown, 100u);
    win::SetContextHelpHandler({});
}

TEST(CommonDialogTest, FileDialogRequestAndAnswer) {
    win::FileDialogSpec spec;
    spec.save = win::TRUE;
    spec.title = "Get File Name";
    spec.filter = "Log (*.LOG)|*.log|All files (*.*)|*.*|";
    spec.initialFolder = "/var/log";
    spec.fileName = "ftp.log";
    spec.defaultExtension = "log";
    spec.filterIndex = 1;
    spec.flags = win::OFN_OVERWRITEPROMPT;
    // The answer's strings stand for the user's choices: the path, then the number of the filter
    // as text.
    win::modal_testing::Script(win::ModalKind::FileDialog, "Get File Name", {win::IDOK, {"/tmp/new name", "2"}});
    ASSERT_TRUE(win::RunFileDialog(spec));
    // The chosen name has no extension, so the default one is added: "/tmp/new name" becomes
    // "/tmp/new name.log".
    EXPECT_EQ(spec.fileName, "/tmp/new name.log");
    EXPECT_EQ(spec.filterIndex, 2);
    const win::ModalRequest r = win::modal_testing::Seen().back();
    // The request must carry what was in spec before the dialog ran: the old name "ftp.log" and
    // filter 1, not the answers written back afterwards.
    EXPECT_EQ(r.inputs, (std::vector<std::string>{"Log (*.LOG)|*.log|All files (*.*)|*.*|", "/var/log", "ftp.log", "log",
                                                  "1", "save"}));
    win::modal_testing::Script(win::ModalKind::FileDialog, "", {win::IDCANCEL, {}});
    EXPECT_FALSE(win::RunFileDialog(spec));
}

TEST(CommonDialogTest, FontDialogChangesTheRecord) {
    win::LOGFONTA font{};
    std::strcpy(font.lfFaceName, "Courier New");
    font.lfHeight = -11;
    win::modal_testing::Script(win::ModalKind::FontDialog, "Courier New",
                               {win::IDOK, {"DejaVu Sans Mono", "-13", "700", "1", "0", "0"}});
    ASSERT_TRUE(win::RunFontDialog(nullptr, font, win::TRUE));
    EXPECT_STREQ(font.lfFaceName, "DejaVu Sans Mono");
    EXPECT_EQ(font.lfHeight, -13);
    EXPECT_EQ(font.lfWeight, 700);
    EXPECT_EQ(font.lfItalic, 1);
    EXPECT_EQ(win::modal_testing::Seen().back().inputs.back(), "1"); // fixed pitch only
    win::modal_testing::Script(win::ModalKind::FontDialog, "", {win::IDCANCEL, {}});
    EXPECT_FALSE(win::RunFontDialog(nullptr, font, win::FALSE));
    // A cancelled dialog must leave the record alone, so the face from the first call is still
    // there.
    EXPECT_STREQ(font.lfFaceName, "DejaVu Sans Mono");
}

// A wizard page with a number edit (1 to 100): its buttons, and what Next
// and Back answer (0 the neighbour, -1 stay, or a template number).
class WizardPage : public win::CPropertyPage {
public:
    // The buttons are only stored here. They are applied when the page becomes active, as the page
    // has no sheet to tell before it is added to one.
    WizardPage(win::UINT templateId, std::string caption, std::vector<std::string>& calls, win::DWORD buttons)
        : CPropertyPage(templateId, std::move(caption)), m_calls(calls), m_buttons(buttons) {}
    win::BOOL OnSetActive() override {
        // Set anew on each visit, so the buttons on offer are always those of the page now shown.
        GetParentSheet()->SetWizardButtons(m_buttons);
        m_calls.push_back("Active " + GetCaption());
        return win::TRUE;
    }
    win::LRESULT OnWizardNext() override { return next; }
    win::LRESULT OnWizardBack() override { return back; }
    win::BOOL OnWizardFinish() override {
        // Logged before answering, so a refused Finish leaves a line as well; that is why the
        // wizard test expects "Finish Two" twice.
        m_calls.push_back("Finish " + GetCaption());
        return finish;
    }
    // Here only to prove that it isn't called: a wizard tells its pages through OnWizardFinish.
    void OnOK() override { m_calls.push_back("OnOK " + GetCaption()); }
    win::LRESULT next = 0, back = 0;
    win::BOOL finish = win::TRUE;
    int m_nNumber = 5;
    std::vector<std::string>& m_calls;
    win::DWORD m_buttons;

protected:
    void CreateControls() override {
        AddEdit(10, "Number:");
        m_calls.push_back("Create " + GetCaption());
    }
    void DoDataExchange(win::CDataExchange* dx) override {
        win::DDX_Text(dx, 10, m_nNumber);
        win::DDV_MinMaxInt(dx, m_nNumber, 1, 100);
    }
};

TEST_F(TreePropSheetTest, AWizardGoesWhereItsPagesSayAndEndsOnFinish) {
    WizardPage one(201, "One", calls, win::PSWIZB_NEXT), two(202, "Two", calls, win::PSWIZB_BACK | win::PSWIZB_FINISH),
        three(203, "Three", calls, win::PSWIZB_BACK | win::PSWIZB_NEXT);
    win::CTreePropSheet sheet("Wizard");
    sheet.AddPage(&one);
    sheet.AddPage(&two);
    sheet.AddPage(&three);
    sheet.SetWizardMode();
    ASSERT_TRUE(sheet.SetActivePage(0));
    // The dialog is not on screen here, so isVisible would be false in any case. isVisibleTo asks
    // whether the tree would be seen if the dialog were shown.
    EXPECT_FALSE(sheet.Tree()->isVisibleTo(sheet.Dialog()));
    EXPECT_FALSE(sheet.PressBack()) << "not offered";
    EXPECT_FALSE(sheet.PressFinish()) << "not offered";

    one.next = -1;
    EXPECT_FALSE(sheet.PressNext());
    EXPECT_EQ(sheet.GetActivePage(), &one);
    // Leaving validates: a bad number keeps the page.
    one.next = 0;
    one.TypeDlgItemText(10, "0");
    win::modal_testing::Script(win::ModalKind::MessageBox, "between 1 and 100", {win::IDOK, {}});
    EXPECT_FALSE(sheet.PressNext());
    EXPECT_EQ(sheet.GetActivePage(), &one);
    one.TypeDlgItemText(10, "7");
    // 203 is the template number of the third page, so Next jumps over the second instead of going
    // to the neighbour.
    one.next = 203;
    ASSERT_TRUE(sheet.PressNext());
    EXPECT_EQ(sheet.GetActivePage(), &three);
    EXPECT_EQ(sheet.GetWizardButtons(), win::PSWIZB_BACK | win::PSWIZB_NEXT);
    // Zero means the neighbour in the order of adding. Back from Three therefore leads to Two,
    // which was never visited, and not to One, where the wizard came from.
    three.back = 0;
    ASSERT_TRUE(sheet.PressBack());
    EXPECT_EQ(sheet.GetActivePage(), &two);

    two.finish = win::FALSE;
    EXPECT_FALSE(sheet.PressFinish());
    EXPECT_FALSE(sheet.Result() == win::ID_WIZFINISH);
    two.finish = win::TRUE;
    ASSERT_TRUE(sheet.PressFinish());
    EXPECT_EQ(sheet.Result(), win::ID_WIZFINISH);
    // Stored when Next left the first page. No OnOK follows in a wizard, so leaving a page is what
    // saves it.
    EXPECT_EQ(one.m_nNumber, 7);
    // Next at -1 and Next with a bad number left no trace, as neither made a page active. Three is
    // made before Two because of the jump.
    EXPECT_EQ(calls, (std::vector<std::string>{"Create One", "Active One", "Create Three", "Active Three",
                                                "Create Two", "Active Two", "Finish Two", "Finish Two"}))
        << "no OnOK in a wizard";
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);
}

TEST_F(TreePropSheetTest, AScriptedAnswerFinishesAWizardOnItsFirstPage) {
    struct Case {
        win::DWORD buttons;
        int answer;
        int result;
    };
    // OK counts as Finish when the page offers that button. With only Next on offer the wizard
    // can't be finished from its first page, so the same answer ends it as cancelled; a scripted
    // cancel stays one.
    for (const Case& c : {Case{win::PSWIZB_FINISH, win::ID_WIZFINISH, win::ID_WIZFINISH},
                          Case{win::PSWIZB_FINISH, win::IDOK, win::ID_WIZFINISH},
                          Case{win::PSWIZB_NEXT, win::IDOK, win::IDCANCEL},
                          Case{win::PSWIZB_FINISH, win::IDCANCEL, win::IDCANCEL}}) {
        calls.clear();
        WizardPage only(201, "Only", calls, c.buttons);
        win::CTreePropSheet sheet("Wizard");
        sheet.AddPage(&only);
        sheet.SetWizardMode();
        win::modal_testing::Script(win::ModalKind::Dialog, "Wizard", {c.answer, {}});
        EXPECT_EQ(sheet.DoModal(), c.result) << c.buttons << " " << c.answer;
    }
}

TEST_F(TreePropSheetTest, ADateTimePickerWithACheckBoxHoldsNoValueWhileCleared) {
    class PickerPage : public win::CPropertyPage {
    public:
        PickerPage() : CPropertyPage(300, "Pickers") {}
        win::CDateTimeCtrl end, at;

    protected:
        void CreateControls() override {
            AddDateTimePicker(1, "End:", win::DTS_SHORTDATEFORMAT | win::DTS_SHOWNONE);
            AddDateTimePicker(2, "At:", win::DTS_TIMEFORMAT);
        }
        void DoDataExchange(win::CDataExchange* dx) override {
            // The two members are tied to the page's controls here, so they can be used only after
            // the page has been made, which SetActivePage does below.
            win::DDX_Control(dx, 1, end);
            win::DDX_Control(dx, 2, at);
        }
    } page;
    win::CTreePropSheet sheet("Pickers");
    sheet.AddPage(&page);
    ASSERT_TRUE(sheet.SetActivePage(0));
    const std::int64_t when = 1767240000; // a whole second
    // Any value would do as a marker: while the picker holds no time, GetTime must leave it
    // untouched.
    std::int64_t read = 5;
    EXPECT_EQ(page.end.GetTime(read), win::GDT_NONE) << "made cleared";
    EXPECT_EQ(read, 5);
    EXPECT_FALSE(page.end.GetWidget()->findChild<QDateTimeEdit*>()->isEnabled());
    // Setting a time also ticks the box, which the enabled edit below shows.
    ASSERT_TRUE(page.end.SetTime(when));
    ASSERT_EQ(page.end.GetTime(read), win::GDT_VALID);
    EXPECT_EQ(read, when);
    EXPECT_TRUE(page.end.GetWidget()->findChild<QDateTimeEdit*>()->isEnabled());
    // Clearing the box takes the value away for the caller, though a time had been set.
    page.end.SetChecked(win::FALSE);
    EXPECT_EQ(page.end.GetTime(read), win::GDT_NONE);
    EXPECT_FALSE(page.at.SetTime(nullptr)) << "no check box to clear";
    // The base time is a whole hour (it divides by 3600), so without the extra 37 seconds a picker
    // that dropped them would still pass.
    ASSERT_TRUE(page.at.SetTime(when + 37));
    ASSERT_EQ(page.at.GetTime(read), win::GDT_VALID);
    EXPECT_EQ(read, when + 37) << "the seconds are kept";
    EXPECT_TRUE(page.at.GetWidget()->findChild<QDateTimeEdit*>()->displayFormat().contains("ss"));
}

} // namespace
