// The schedule page as its only page of a wizard: the frequencies' Type and
// trigger bytes (one case per frequency), a stored schedule shown again,
// the refusals that keep the page, and the wizard buttons it offers.
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/app.h"
#include "ftpclient/schedulepage.h"
#include "platform/base/modal.h"
#include "platform/ui/tests/uitestsupport.h"
#include "shared/queueitem.h"

namespace {

using win::modal_testing::PendingScripts;
using win::modal_testing::Script;

// Drives a CSchedulePage by control id inside a wizard sheet, presses Finish and reads the page's
// members back. PageOnSheet supplies the pair, and its Open must run before a control is used,
// while a schedule to be shown again has to be in the members before Open. The tables give each
// case a fresh page, so no choice carries over to the next. Expected message boxes are scripted
// before the press that raises them. The last test changes two global settings and puts them back.
// The constant is the id of the frequency list.
constexpr int kFrequency = 1001;

// One page in a wizard sheet of its own, made and shown without a loop.
struct PageOnSheet {
    // With restore set, the page shows the schedule already in its members. scheduleOnly says that
    // the page stands alone, which decides the wizard buttons.
    explicit PageOnSheet(win::BOOL restore = win::FALSE, win::BOOL scheduleOnly = win::TRUE)
        : page(win::TRUE, restore, scheduleOnly), sheet("Schedule Wizard") {}
    // The page is added and wizard mode set before the page is activated. A failed assertion here
    // leaves Open only; the calling test runs on.
    void Open() {
        sheet.AddPage(&page);
        sheet.SetWizardMode();
        ASSERT_TRUE(sheet.SetActivePage(0));
    }
    // Members are destroyed in reverse order, so the page has to be declared before the sheet;
    // swapped, the sheet would be left holding a destroyed page.
    CSchedulePage page; // outlives the sheet, which lets go of it
    win::CTreePropSheet sheet;
};

// Lays out the five values as consecutive 32-bit little-endian numbers and leaves the rest of the
// 48 bytes zero. For example, d5 = 0x801 puts 01 08 00 00 at offsets 16 to 19.
std::vector<std::uint8_t> TriggerBytes(std::uint32_t d1, std::uint32_t d2, std::uint32_t d3, std::uint32_t d4,
                                       std::uint32_t d5) {
    std::vector<std::uint8_t> bytes(48, 0);
    const std::uint32_t values[5] = {d1, d2, d3, d4, d5};
    for (int i = 0; i < 5; ++i)
        for (int b = 0; b < 4; ++b)
            bytes[static_cast<std::size_t>(i * 4 + b)] = static_cast<std::uint8_t>(values[i] >> (8 * b));
    return bytes;
}

class SchedulePageTest : public ::testing::Test {
protected:
    void SetUp() override {
        hrbl::testing::EnsureGuiApp();
        TheApp();
    }
    // A scripted message box that never came up fails the test here.
    void TearDown() override { EXPECT_EQ(PendingScripts(), 0u); }
};

TEST_F(SchedulePageTest, EachFrequencyGivesItsTypeAndTriggerBytes) {
    struct Case {
        const char* name;
        std::function<void(CSchedulePage&)> choose;
        // The stored type is not always the list index: index 5 is stored as 6 and index 6 as 7.
        std::uint32_t type;
        std::vector<std::uint8_t> trigger;
    };
    const std::vector<Case> cases = {
        {"once", [](CSchedulePage& p) { p.ChooseDlgItemIndex(kFrequency, 0); }, 0, TriggerBytes(0, 0, 0, 0, 0)},
        {"every 3 days",
         [](CSchedulePage& p) {
             p.ChooseDlgItemIndex(kFrequency, 1);
             p.TypeDlgItemText(1006, "3");
         },
         1, TriggerBytes(3, 0, 0, 0, 0)},
        {"weekdays",
         [](CSchedulePage& p) {
             p.ChooseDlgItemIndex(kFrequency, 1);
             p.TypeDlgItemText(1006, "7"); // greyed out and not used
             // Weekdays set the second value to 1, and the interval is written as 0 although 7 was
             // typed.
             p.ClickDlgItem(1036);
         },
         1, TriggerBytes(0, 1, 0, 0, 0)},
        {"every 2 weeks on Sunday and Saturday",
         [](CSchedulePage& p) {
             p.ChooseDlgItemIndex(kFrequency, 2);
             p.TypeDlgItemText(1037, "2");
             // The day boxes run from 1016 (Sunday, bit 0) to 1022 (Saturday, bit 6), so these two
             // give 0x01 | 0x40 = 0x41.
             p.ClickDlgItem(1016);
             p.ClickDlgItem(1022);
         },
         2, TriggerBytes(2, 0x41, 0, 0, 0)},
        {"the last Friday of January and December",
         [](CSchedulePage& p) {
             p.ChooseDlgItemIndex(kFrequency, 3);
             // The first value becomes 1 for the weekday form, which applies here without a click
             // on 1014. The two list indexes, 4 and 5, are stored as they are.
             p.ChooseDlgItemIndex(1048, 4);
             p.ChooseDlgItemIndex(1050, 5);
             // Month boxes start at 1023 for January, bit 0. December is 1034, bit 11, so the mask
             // is 0x001 | 0x800 = 0x801.
             p.ClickDlgItem(1023);
             p.ClickDlgItem(1034);
         },
         3, TriggerBytes(1, 4, 5, 0, 0x801)},
        {"day 15 of March",
         [](CSchedulePage& p) {
             p.ChooseDlgItemIndex(kFrequency, 3);
             // Chosen before the day is typed. In this form the first three values are 0 and the
             // day goes into the fourth; March is bit 2, hence 0x4.
             p.ClickDlgItem(1014);
             p.TypeDlgItemText(1000, "15");
             p.ClickDlgItem(1025);
         },
         3, TriggerBytes(0, 0, 0, 15, 0x4)},
        {"at startup", [](CSchedulePage& p) { p.ChooseDlgItemIndex(kFrequency, 4); }, 4, TriggerBytes(0, 0, 0, 0, 0)},
        {"every 6 hours with startup",
         [](CSchedulePage& p) {
             p.ChooseDlgItemIndex(kFrequency, 5);
             p.TypeDlgItemText(1055, "6");
             p.ClickDlgItem(999);
         },
         6, TriggerBytes(6, 1, 0, 0, 0)},
        {"every 30 minutes on weekdays",
         [](CSchedulePage& p) {
             p.ChooseDlgItemIndex(kFrequency, 6);
             p.TypeDlgItemText(47951, "30");
             // On weekdays goes into the fourth value here, not the second as for a daily
             // schedule; the second is the startup flag for hourly and minutes.
             p.ClickDlgItem(1057);
         },
         7, TriggerBytes(30, 0, 0, 1, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageOnSheet s;
        s.Open();
        c.choose(s.page);
        ASSERT_TRUE(s.sheet.PressFinish());
        EXPECT_EQ(s.sheet.Result(), win::ID_WIZFINISH);
        EXPECT_EQ(s.page.m_nType, c.type);
        // Filled with 0xEE so that a byte the conversion leaves unwritten shows up as a
        // difference. Comparing whole vectors also checks that the size constant is 48.
        std::vector<std::uint8_t> bytes(kScheduleTriggerSize, 0xEE);
        ScheduleTriggerToBytes(s.page.m_trigger, bytes.data());
        EXPECT_EQ(bytes, c.trigger);
    }
}

TEST_F(SchedulePageTest, OnlyTheChosenFrequencysControlsShow) {
    PageOnSheet s;
    s.Open();
    // Samples of each group. 999 also serves the hourly frequency, so the last check uses 1055 to
    // tell hours from minutes.
    const std::vector<int> daily = {1004, 1006, 1013, 1036}, weekly = {1037, 1052, 1016, 1022},
                           minutes = {1058, 47951, 47952, 999, 1057};
    auto shown = [&](const std::vector<int>& ids) {
        for (int id : ids)
            if (!s.page.IsDlgItemShown(id))
                return false;
        return true;
    };
    // Not the same as !shown: that would already hold with one control hidden, while this needs
    // each of them hidden.
    auto hidden = [&](const std::vector<int>& ids) {
        for (int id : ids)
            if (s.page.IsDlgItemShown(id))
                return false;
        return true;
    };
    EXPECT_TRUE(hidden(daily) && hidden(weekly) && hidden(minutes)); // "Once"
    s.page.ChooseDlgItemIndex(kFrequency, 2);
    EXPECT_TRUE(shown(weekly) && hidden(daily));
    s.page.ChooseDlgItemIndex(kFrequency, 6);
    EXPECT_TRUE(shown(minutes) && hidden(weekly));
    EXPECT_FALSE(s.page.IsDlgItemShown(1055)); // the hours edit is Hourly's
}

TEST_F(SchedulePageTest, AStoredScheduleShowsAgain) {
    struct Case {
        const char* name;
        std::uint32_t type;
        ScheduleTrigger trigger;
        std::function<void(CSchedulePage&)> expect;
    };
    auto trigger = [](std::uint32_t d1, std::uint32_t d2, std::uint32_t d3, std::uint32_t d4, std::uint32_t d5) {
        ScheduleTrigger t;
        t.Data1 = d1, t.Data2 = d2, t.Data3 = d3, t.Data4 = d4, t.Data5 = d5;
        return t;
    };
    const std::vector<Case> cases = {
        {"minutes", 7, trigger(45, 1, 0, 1, 0),
         [](CSchedulePage& p) {
             // The way back from type to list: stored type 7 selects index 6. The first value
             // fills the minutes edit, the second ticks 999 and the fourth ticks 1057.
             EXPECT_EQ(p.GetDlgItemCurSel(kFrequency), 6);
             EXPECT_EQ(p.GetDlgItemText(kFrequency), "Minutes Interval");
             EXPECT_TRUE(p.IsDlgItemShown(47951));
             EXPECT_EQ(p.GetDlgItemText(47951), "45");
             EXPECT_TRUE(p.IsDlgButtonChecked(999));
             EXPECT_TRUE(p.IsDlgButtonChecked(1057));
         }},
        {"daily out of range", 1, trigger(150, 0, 0, 0, 0),
         [](CSchedulePage& p) {
             // 150 is outside 1 to 99, so the edit falls back to 1 while the interval form stays
             // chosen.
             EXPECT_EQ(p.GetDlgItemText(1006), "1");
             EXPECT_TRUE(p.IsDlgButtonChecked(1004));
             EXPECT_TRUE(p.IsDlgItemEnabled(1006));
         }},
        {"weekdays", 1, trigger(9, 1, 0, 0, 0),
         [](CSchedulePage& p) {
             EXPECT_TRUE(p.IsDlgButtonChecked(1036));
             EXPECT_FALSE(p.IsDlgButtonChecked(1004));
             // The stored 9 has no effect once the second value picks weekdays, so the interval
             // edit is greyed.
             EXPECT_FALSE(p.IsDlgItemEnabled(1006));
         }},
        {"weekly", 2, trigger(3, 0x22, 0, 0, 0),
         [](CSchedulePage& p) {
             EXPECT_EQ(p.GetDlgItemText(1037), "3");
             // 0x22 has bits 1 and 5 set, so 1017 and 1021 are ticked and the other five are not.
             for (int d = 0; d < 7; ++d)
                 EXPECT_EQ(p.IsDlgButtonChecked(1016 + d), d == 1 || d == 5) << d;
         }},
        {"monthly on day", 3, trigger(0, 0, 0, 40, 0x801),
         [](CSchedulePage& p) {
             // A first value of 0 picks the day-of-month form, which greys the week list. Day 40
             // is past the end of a month and shows as 1.
             EXPECT_TRUE(p.IsDlgButtonChecked(1014));
             EXPECT_EQ(p.GetDlgItemText(1000), "1");
             EXPECT_TRUE(p.IsDlgItemEnabled(1000));
             EXPECT_FALSE(p.IsDlgItemEnabled(1048));
             EXPECT_TRUE(p.IsDlgButtonChecked(1023) && p.IsDlgButtonChecked(1034) && !p.IsDlgButtonChecked(1024));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageOnSheet s(win::TRUE);
        s.page.m_nType = c.type;
        s.page.m_trigger = c.trigger;
        // DOS times count two-second steps; 0x6C1D is 13:32:58, so it survives the round trip
        // exactly. One value serves both members because the date is read from one and the time
        // from the other.
        s.page.m_tStartDate = s.page.m_tStartTime = TimeOfDosDateTime(0x5A2B, 0x6C1D);
        s.Open();
        c.expect(s.page);
        // Finishing unchanged gives the stored schedule back (the clamped daily aside).
        ASSERT_TRUE(s.sheet.PressFinish());
        EXPECT_EQ(s.page.m_nType, c.type);
        EXPECT_EQ(DosDateOf(s.page.m_tStartDate), 0x5A2B);
        EXPECT_EQ(DosTimeOf(s.page.m_tStartTime), 0x6C1D);
        EXPECT_EQ(s.page.m_bHasEnd, 0);
    }
}

TEST_F(SchedulePageTest, RefusedSchedulesKeepThePageWithTheirMessage) {
    const std::int64_t day = 24 * 3600;
    struct Case {
        const char* name;
        std::function<void(CSchedulePage&)> enter;
        const char* message;
    };
    const std::vector<Case> cases = {
        {"end a day before start",
         [&](CSchedulePage& p) {
             p.m_startDatePicker.SetTime(TimeOfDosDate(0x5A2B) + 12 * 3600);
             // The end is 23:00 on the day before and the start is noon, only 13 hours apart. It
             // is still refused, because calendar days are compared, not spans of 24 hours.
             p.m_endDatePicker.SetTime(TimeOfDosDate(0x5A2B) - day + 23 * 3600);
         },
         "Please enter an ending date that is equal or later than the starting date."},
        {"every 0 days",
         [](CSchedulePage& p) {
             p.ChooseDlgItemIndex(kFrequency, 1);
             p.TypeDlgItemText(1006, "0");
         },
         "Please enter an integer between 1 and 99."},
        {"weekly without a day", [](CSchedulePage& p) { p.ChooseDlgItemIndex(kFrequency, 2); },
         "Please select at least one day of the week to run the script"},
        {"monthly without a month", [](CSchedulePage& p) { p.ChooseDlgItemIndex(kFrequency, 3); },
         "Please select at least one month to run the script"},
        {"a task name too long to keep",
         [](CSchedulePage& p) { p.TypeDlgItemText(1005, std::string(256, 'n')); },
         "Please enter no more than 255 characters."},
        {"every 61 minutes",
         [](CSchedulePage& p) {
             p.ChooseDlgItemIndex(kFrequency, 6);
             p.TypeDlgItemText(47951, "61");
         },
         "Please enter an integer between 1 and 60."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PageOnSheet s;
        s.Open();
        c.enter(s.page);
        // Has to be queued before PressFinish, since the box is raised and answered inside that
        // call. The count of 0 afterwards shows that this very message came up.
        Script(win::ModalKind::MessageBox, c.message, {win::IDOK, {}});
        EXPECT_FALSE(s.sheet.PressFinish());
        EXPECT_EQ(PendingScripts(), 0u) << "no such message";
        EXPECT_EQ(s.sheet.GetActiveIndex(), 0);
        // "every 0 days" had already chosen the daily frequency, yet the member still holds the
        // initial type.
        EXPECT_EQ(s.page.m_nType, SCHEDULE_ONCE) << "nothing was taken";
    }

    // An end on the start's own day is fine, whatever the pickers' hours.
    PageOnSheet s;
    s.Open();
    // The start is at 20:00 and the end at 01:00 of the same day, 19 hours earlier by the clock,
    // and that is accepted. Setting the end picker is also what turns m_bHasEnd on.
    s.page.m_startDatePicker.SetTime(TimeOfDosDate(0x5A2B) + 20 * 3600);
    s.page.m_endDatePicker.SetTime(TimeOfDosDate(0x5A2B) + 3600);
    ASSERT_TRUE(s.sheet.PressFinish());
    EXPECT_EQ(s.page.m_bHasEnd, 1);
    EXPECT_EQ(DosDateOf(s.page.m_tEndDate), 0x5A2B);
}

TEST_F(SchedulePageTest, ItOffersTheButtonsOfItsPlaceInTheWizard) {
    struct Case {
        win::BOOL scheduleOnly;
        int notification;
        win::DWORD buttons;
    };
    // Alone, the page can only finish. Inside the full wizard it offers Next when the notification
    // page follows and Finish when it does not, with Back in both cases.
    for (const Case& c : {Case{win::TRUE, 1, win::PSWIZB_FINISH}, Case{win::FALSE, 1, win::PSWIZB_BACK | win::PSWIZB_NEXT},
                          Case{win::FALSE, 0, win::PSWIZB_BACK | win::PSWIZB_FINISH}}) {
        // Set before the sheet opens, as the buttons are read right after Open. The setting is
        // global, so it is put back to 0 after the loop.
        g_bScheduleNotification = c.notification;
        PageOnSheet s(win::FALSE, c.scheduleOnly);
        s.Open();
        EXPECT_EQ(s.sheet.GetWizardButtons(), c.buttons) << c.scheduleOnly << c.notification;
    }
    g_bScheduleNotification = 0;

    // The system session only where the machine-wide settings can be written.
    const int before = g_bMachineKeyWritable;
    for (int writable : {0, 1}) {
        g_bMachineKeyWritable = writable;
        PageOnSheet s;
        s.Open();
        EXPECT_EQ(s.page.IsDlgItemEnabled(30029), writable != 0);
    }
    // The checks in the loop do not end the test when they fail, so this line is still reached and
    // later tests see the old value.
    g_bMachineKeyWritable = before;
}

} // namespace
