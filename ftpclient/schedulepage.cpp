// The schedule wizard's "Schedule" page (see schedulepage.h).
#include "ftpclient/schedulepage.h"

#include <algorithm>
#include <ctime>

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

#include "core/app.h"
#include "platform/base/modal.h"

// Non-zero when another page follows this one: OnSetActive then offers Next in place of Finish.
int g_bScheduleNotification = 0;

namespace {

constexpr int kIdTaskName = 1005;
constexpr int kIdFrequency = 1001;
constexpr int kIdSystemSession = 30029;
constexpr int kIdEndDate = 1051;
constexpr int kIdStartTime = 1035;
constexpr int kIdStartDate = 1049;
// Daily
constexpr int kIdEvery = 1004;
constexpr int kIdDays = 1006;
constexpr int kIdDaysSpin = 1042;
constexpr int kIdWeekdays = 1036;
// Weekly
constexpr int kIdWeeks = 1037;
constexpr int kIdWeeksSpin = 1040;
// The seven day boxes, like the twelve month boxes below, must keep consecutive ids: they are
// created, read and set as first id plus index, and that index is also the bit in the stored mask.
constexpr int kIdSunday = 1016; // to 1022 Saturday
// Monthly
constexpr int kIdOnThe = 1046;
constexpr int kIdWhich = 1048;
constexpr int kIdWeekday = 1050;
constexpr int kIdOnDay = 1014;
constexpr int kIdDayOfMonth = 1000;
constexpr int kIdDayOfMonthSpin = 1012;
constexpr int kIdJanuary = 1023; // to 1034 December
// Hourly and Minutes Interval
constexpr int kIdHours = 1055;
constexpr int kIdHoursSpin = 1056;
constexpr int kIdMinutes = 47951;
constexpr int kIdMinutesSpin = 47950;
constexpr int kIdIncludeStartup = 999;
constexpr int kIdWeekdaysOnly = 1057;

// Must match the names below and the rows in FrequencyControls; the position in the combo box is
// the index into both.
constexpr int kFrequencyCount = 7;
const char* const kFrequencies[kFrequencyCount] = {"Once",   "Daily",  "Weekly",          "Monthly",
                                                   "At Windows Startup", "Hourly", "Minutes Interval"};
const char* const kDayNames[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
const char* const kMonthNames[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// The controls each frequency index shows; the rest of these stay hidden.
const std::vector<int>& FrequencyControls(int index) {
    // The ids written as numbers are the fixed labels, such as 1013 for "day(s)", and the day and
    // month boxes. Hourly and Minutes Interval share the label 1058 and both check boxes. Once and
    // startup have no controls of their own.
    static const std::vector<int> rows[kFrequencyCount] = {
        {},
        {kIdEvery, kIdDays, kIdDaysSpin, 1013, kIdWeekdays},
        {1039, kIdWeeks, kIdWeeksSpin, 1052, 1016, 1017, 1018, 1019, 1020, 1021, 1022},
        {kIdOnThe, kIdWhich, kIdDayOfMonth, kIdWeekday, kIdOnDay, kIdDayOfMonthSpin, 1015, 1023, 1024, 1025, 1026,
         1027, 1028, 1029, 1030, 1031, 1032, 1033, 1034},
        {},
        {1058, kIdHours, kIdHoursSpin, 1054, kIdIncludeStartup, kIdWeekdaysOnly},
        {1058, kIdMinutes, kIdMinutesSpin, 47952, kIdIncludeStartup, kIdWeekdaysOnly},
    };
    static const std::vector<int> none;
    // An index outside the table, such as -1 for no choice, gives the empty list, so callers need
    // no check of their own.
    return index >= 0 && index < kFrequencyCount ? rows[index] : none;
}

void Warn(const char* text) {
    win::AfxMessageBox(text, win::MB_OK | win::MB_ICONEXCLAMATION);
}

// The calendar day of a local time, for comparing dates whatever the hour.
int LocalDayNumber(std::int64_t time) {
    std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    localtime_r(&t, &local);
    // A year has at most 366 days, so a factor of 400 keeps the years apart: 31 December 2023
    // gives 809564 and 1 January 2024 gives 809600. The numbers serve for ordering only; their
    // difference is not a count of days.
    return (local.tm_year + 1900) * 400 + local.tm_yday;
}

} // namespace

// ---- Type and DOS times

int ScheduleIndexFromType(win::DWORD type) {
    // Undoes ScheduleTypeFromIndex: types beyond startup lie one above their place in the combo
    // box.
    return static_cast<int>(type > SCHEDULE_AT_STARTUP ? type - 1 : type);
}

// The types skip the value 5. Indexes 0 to 4 stay as they are, while 5 for Hourly becomes 6 and 6
// for Minutes Interval becomes 7.
win::DWORD ScheduleTypeFromIndex(int index) {
    return static_cast<win::DWORD>(index > 4 ? index + 1 : index);
}

win::WORD DosDateOf(std::int64_t time) {
    std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    localtime_r(&t, &local);
    const int year = local.tm_year + 1900 - 1980;
    // Years since 1980 from bit 9, the month from bit 5, the day below: 15 March 2024 gives 44, 3
    // and 15, packed as 22639. A year before 1980 is stored as 1980 with its month and day kept.
    return static_cast<win::WORD>((year < 0 ? 0 : year) << 9 | (local.tm_mon + 1) << 5 | local.tm_mday);
}

win::WORD DosTimeOf(std::int64_t time) {
    std::time_t t = static_cast<std::time_t>(time);
    std::tm local{};
    localtime_r(&t, &local);
    // Hours from bit 11, minutes from bit 5, and seconds halved to fit five bits: 13:45:30 is
    // packed as 28079. An odd second is therefore lost and reads back one lower.
    return static_cast<win::WORD>(local.tm_hour << 11 | local.tm_min << 5 | local.tm_sec / 2);
}

// Reads the packed fields back as local time. A date of 0 is not caught: it yields month -1 and
// day 0, which mktime turns into 30 November 1979.
std::int64_t TimeOfDosDateTime(win::WORD date, win::WORD time) {
    std::tm local{};
    local.tm_year = (date >> 9) + 1980 - 1900;
    local.tm_mon = ((date >> 5) & 0x0F) - 1;
    local.tm_mday = date & 0x1F;
    local.tm_hour = time >> 11;
    local.tm_min = (time >> 5) & 0x3F;
    local.tm_sec = (time & 0x1F) * 2;
    // Leaves it to mktime to find out whether summer time applies on that date; a fixed 0 would
    // shift summer times by an hour.
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local));
}

// Gives the local midnight at which that day begins.
std::int64_t TimeOfDosDate(win::WORD date) {
    return TimeOfDosDateTime(date, 0);
}

// ---- the page

CSchedulePage::CSchedulePage(win::BOOL mirror, win::BOOL restore, win::BOOL scheduleOnly)
    : CPropertyPage(30313, "Schedule"), m_bScheduleOnly(scheduleOnly), m_bMirror(mirror), m_bRestore(restore) {
    // Kept only to be written back by SaveAndWriteProfile.
    m_nProfileReplaced = static_cast<int>(TheApp().GetProfileInt("schedule", "replaced", 0));
}

void CSchedulePage::CreateControls() {
    AddEdit(kIdTaskName, "Task &name:");
    QComboBox* frequency = AddCombo(kIdFrequency, "&Schedule task:", win::FALSE);
    for (const char* name : kFrequencies)
        frequency->addItem(name);

    AddDateTimePicker(kIdStartTime, "Start &time:", win::DTS_TIMEFORMAT);
    AddDateTimePicker(kIdStartDate, "Start d&ate:", win::DTS_SHORTDATEFORMAT);
    // This style gives the picker a "no date" state, which SaveSchedule reads as a schedule
    // without an end.
    AddDateTimePicker(kIdEndDate, "E&nd date:", win::DTS_SHORTDATEFORMAT | win::DTS_SHOWNONE);
    AddCheck(kIdSystemSession, "&Schedule to run in system session");

    // The frequencies' own controls share one place below; only the chosen
    // one's show.
    auto* box = new QWidget;
    box->setObjectName("frequencies");
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    PageLayout()->addWidget(box);
    // Starts a new line and directs the controls added next into it, so the order of the calls
    // below is the layout of the page.
    auto row = [&] {
        auto* r = new QHBoxLayout;
        column->addLayout(r);
        SetBuildLayout(r);
        return r;
    };
    auto plainLabel = [&](int id, const char* text) { AddLabel(id, text)->setWordWrap(false); };
    // Room for five digits plus 16 pixels, so the number fields do not stretch over the line.
    auto narrow = [](QLineEdit* edit) { edit->setMaximumWidth(edit->fontMetrics().horizontalAdvance("00000") + 16); };

    // Daily
    row();
    AddRadio(kIdEvery, "&Every", win::TRUE);
    narrow(AddSpinEdit(kIdDays, kIdDaysSpin, {}, 1, 99));
    plainLabel(1013, "day(s)");
    row()->addStretch(0);
    AddRadio(kIdWeekdays, "&Weekdays");
    // Weekly
    row();
    plainLabel(1039, "Every ");
    narrow(AddSpinEdit(kIdWeeks, kIdWeeksSpin, {}, 1, 52));
    plainLabel(1052, "week(s) on:");
    // Two lines, Sunday to Wednesday and Thursday to Saturday; the second bound stops the last
    // line after three boxes.
    for (int first : {0, 4}) {
        row();
        for (int d = first; d < first + 4 && d < 7; ++d)
            AddCheck(kIdSunday + d, kDayNames[d]);
    }
    // Monthly
    row();
    AddRadio(kIdOnThe, "On t&he", win::TRUE);
    QComboBox* which = AddCombo(kIdWhich, {}, win::FALSE);
    for (const char* name : {"First", "Second", "Third", "Fourth", "Last"})
        which->addItem(name);
    QComboBox* weekday = AddCombo(kIdWeekday, {}, win::FALSE);
    for (const char* name : kDayNames)
        weekday->addItem(name);
    row();
    AddRadio(kIdOnDay, "On &day");
    narrow(AddSpinEdit(kIdDayOfMonth, kIdDayOfMonthSpin, {}, 1, 31));
    row();
    plainLabel(1015, "of month(s):");
    for (int first : {0, 6}) {
        row();
        for (int m = first; m < first + 6; ++m)
            AddCheck(kIdJanuary + m, kMonthNames[m]);
    }
    // Hourly and Minutes Interval
    row();
    plainLabel(1058, "Every");
    narrow(AddSpinEdit(kIdHours, kIdHoursSpin, {}, 1, 24));
    plainLabel(1054, "hour(s)");
    narrow(AddSpinEdit(kIdMinutes, kIdMinutesSpin, {}, 1, 60));
    plainLabel(47952, "minute(s)");
    row();
    AddCheck(kIdIncludeStartup, "&Include Windows Startup");
    AddCheck(kIdWeekdaysOnly, "Weekdays &only");
    // The stretch at the end keeps the controls of each line to the left. The cast passes over the
    // column itself, which is a vertical layout.
    for (QLayout* r : box->findChildren<QLayout*>())
        if (auto* h = qobject_cast<QHBoxLayout*>(r))
            h->addStretch(1);
    // Controls added after this must not land in the last line of the box.
    SetBuildLayout(nullptr);


    AlignLabels({kIdTaskName, kIdFrequency, kIdStartTime, kIdStartDate, kIdEndDate});
    // The template makes every frequency's controls hidden. Their place
    // keeps the height of the tallest frequency, so the page never grows.
    column->setSpacing(2);
    int tallest = 0;
    // Each frequency is shown, measured and hidden again in turn, so all of these controls are
    // hidden when the loop ends.
    for (int index = 0; index < kFrequencyCount; ++index) {
        for (int id : FrequencyControls(index))
            ShowDlgItem(id, win::TRUE);
        // The layout caches its size, which would otherwise still be that of the frequency
        // measured before.
        column->invalidate();
        tallest = std::max(tallest, box->sizeHint().height());
        for (int id : FrequencyControls(index))
            ShowDlgItem(id, win::FALSE);
    }
    box->setMinimumHeight(tallest);
    // Added after measuring; it takes up the spare height, so a frequency with few lines sits at
    // the top of the box.
    column->addStretch(1);
}

void CSchedulePage::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Check(dx, kIdSystemSession, m_bSystemSession);
    win::DDX_Text(dx, kIdTaskName, m_strTaskName);
    // The queue item keeps the name in 256 bytes with its terminator.
    win::DDV_MaxChars(dx, m_strTaskName, 255);
    win::DDX_Control(dx, kIdEndDate, m_endDatePicker);
    win::DDX_Control(dx, kIdStartTime, m_startTimePicker);
    win::DDX_Control(dx, kIdStartDate, m_startDatePicker);
    // The numbers of all frequencies are exchanged and range-checked, not just those of the chosen
    // one. A hidden field with a value out of range therefore makes UpdateData fail as well, and
    // with it SaveSchedule.
    win::DDX_Text(dx, kIdDays, m_nDays);
    win::DDV_MinMaxInt(dx, m_nDays, 1, 99);
    win::DDX_Text(dx, kIdWeeks, m_nWeeks);
    win::DDV_MinMaxInt(dx, m_nWeeks, 1, 52);
    win::DDX_Text(dx, kIdDayOfMonth, m_nDayOfMonth);
    win::DDV_MinMaxInt(dx, m_nDayOfMonth, 1, 31);
    win::DDX_Text(dx, kIdHours, m_nHours);
    win::DDV_MinMaxInt(dx, m_nHours, 1, 24);
    win::DDX_Text(dx, kIdMinutes, m_nMinutes);
    win::DDV_MinMaxInt(dx, m_nMinutes, 1, 60);
}

win::BOOL CSchedulePage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    SetSpinRange(kIdDaysSpin, 1, 99);
    SetSpinRange(kIdWeeksSpin, 1, 52);
    SetSpinRange(kIdDayOfMonthSpin, 1, 31);
    SetSpinRange(kIdHoursSpin, 1, 24);
    SetSpinRange(kIdMinutesSpin, 1, 60);
    // Checking a button does not enable or disable the fields beside it, so each check here is
    // followed by ApplyRadioRule.
    CheckDlgButton(kIdEvery, win::TRUE);
    ApplyRadioRule(kIdEvery);
    SetDlgItemText(kIdDays, "1");
    SetDlgItemText(kIdWeeks, "1");
    SetDlgItemText(kIdDayOfMonth, "1");
    SetDlgItemText(kIdMinutes, "5");
    CheckDlgButton(kIdOnThe, win::TRUE);
    SetDlgItemCurSel(kIdWhich, 0);
    // Index 1 is Monday, so a monthly schedule starts out as the first Monday.
    SetDlgItemCurSel(kIdWeekday, 1);
    ApplyRadioRule(kIdOnThe);
    // Once has no controls of its own, so nothing has to be shown for the first choice.
    SetDlgItemCurSel(kIdFrequency, 0);
    EnableDlgItem(kIdSystemSession, g_bMachineKeyWritable ? win::TRUE : win::FALSE);
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    m_startTimePicker.SetTime(now);
    m_startDatePicker.SetTime(now);
    // The picker gets a date one year ahead and is then switched to "no date", so a new schedule
    // has no end until the user sets one.
    m_endDatePicker.SetTime(now + 365 * 24 * 3600);
    m_endDatePicker.SetTime(nullptr);
    // Has to come last, as the stored schedule overwrites the defaults set above.
    if (m_bRestore)
        RestoreSchedule();
    return win::TRUE;
}

// Enables the fields of the chosen radio button, disables those of the other and unchecks the
// other. It does not check the chosen one; the click or the caller does that. Other ids are
// ignored, so OnCommand can pass on whatever it gets.
void CSchedulePage::ApplyRadioRule(win::UINT id) {
    switch (id) {
    case kIdEvery:
    case kIdWeekdays: {
        const win::BOOL every = id == kIdEvery;
        EnableDlgItem(kIdDays, every);
        EnableDlgItem(kIdDaysSpin, every);
        CheckDlgButton(every ? kIdWeekdays : kIdEvery, win::FALSE);
        break;
    }
    case kIdOnThe:
    case kIdOnDay: {
        const win::BOOL onThe = id == kIdOnThe;
        EnableDlgItem(kIdWhich, onThe);
        EnableDlgItem(kIdWeekday, onThe);
        EnableDlgItem(kIdDayOfMonth, !onThe);
        EnableDlgItem(kIdDayOfMonthSpin, !onThe);
        CheckDlgButton(onThe ? kIdOnDay : kIdOnThe, win::FALSE);
        break;
    }
    default: break;
    }
}

void CSchedulePage::OnCommand(win::UINT id) {
    if (id == kIdFrequency)
        OnFrequencyChange();
    else
        ApplyRadioRule(id);
}

void CSchedulePage::OnFrequencyChange() {
    const int index = GetDlgItemCurSel(kIdFrequency);
    // Hiding must come before showing: going from Hourly to Minutes Interval, the shared label and
    // check boxes are in both lists and would otherwise vanish.
    for (int id : FrequencyControls(m_nShownFrequency))
        ShowDlgItem(id, win::FALSE);
    for (int id : FrequencyControls(index))
        ShowDlgItem(id, win::TRUE);
    m_nShownFrequency = index;
}

// Bit i stands for the control first + i. With Monday and Wednesday checked, the day boxes give 2
// + 8 = 10. The count may not exceed the 32 bits of the mask.
std::uint32_t CSchedulePage::BoxMask(int first, int count) const {
    std::uint32_t mask = 0;
    for (int i = 0; i < count; ++i)
        if (IsDlgButtonChecked(first + i))
            mask |= 1u << i;
    return mask;
}

// The reverse of BoxMask. Boxes whose bit is 0 are unchecked, so nothing is left over from an
// earlier state.
void CSchedulePage::CheckBoxes(int first, int count, std::uint32_t mask) {
    for (int i = 0; i < count; ++i)
        CheckDlgButton(first + i, (mask >> i) & 1 ? win::TRUE : win::FALSE);
}

void CSchedulePage::RestoreSchedule() {
    m_startDatePicker.SetTime(m_tStartDate);
    // Without a stored end the picker keeps the "no date" state from OnInitDialog.
    if (m_bHasEnd)
        m_endDatePicker.SetTime(m_tEndDate);
    m_startTimePicker.SetTime(m_tStartTime);
    SetDlgItemCurSel(kIdFrequency, ScheduleIndexFromType(m_nType));
    // Called directly so that the controls of the restored frequency appear without waiting for a
    // change by the user.
    OnFrequencyChange();
    CheckDlgButton(kIdSystemSession, m_bSystemSession ? win::TRUE : win::FALSE);
    // The meaning of the Data fields depends on the type and must match what SaveSchedule writes.
    // Daily: Data1 days, Data2 1 for weekdays. Weekly: Data1 weeks, Data2 day mask. Monthly: Data1
    // 1 for a weekday rule with Data2 and Data3, else the day in Data4, and Data5 the month mask.
    // Hourly and minutes: Data1 interval, Data2 startup, Data4 weekdays only.
    const ScheduleTrigger& t = m_trigger;
    switch (m_nType) {
    case SCHEDULE_DAILY:
        CheckDlgButton(kIdEvery, t.Data2 == 0);
        CheckDlgButton(kIdWeekdays, t.Data2 == 1);
        if (t.Data2 == 1) {
            SetDlgItemText(kIdDays, "1");
            ApplyRadioRule(kIdWeekdays);
        } else {
            // A stored number outside the field's range is shown as 1, since the range check would
            // otherwise stop the page from saving. The weeks and the day of the month are treated
            // alike.
            SetDlgItemText(kIdDays, std::to_string(t.Data1 >= 1 && t.Data1 <= 99 ? t.Data1 : 1));
            ApplyRadioRule(kIdEvery);
        }
        break;
    case SCHEDULE_WEEKLY:
        SetDlgItemText(kIdWeeks, std::to_string(t.Data1 >= 1 && t.Data1 <= 52 ? t.Data1 : 1));
        CheckBoxes(kIdSunday, 7, t.Data2);
        break;
    case SCHEDULE_MONTHLY:
        if (t.Data1 == 1) {
            CheckDlgButton(kIdOnThe, win::TRUE);
            SetDlgItemCurSel(kIdWhich, static_cast<int>(t.Data2));
            SetDlgItemCurSel(kIdWeekday, static_cast<int>(t.Data3));
            ApplyRadioRule(kIdOnThe);
        } else {
            CheckDlgButton(kIdOnDay, win::TRUE);
            SetDlgItemText(kIdDayOfMonth, std::to_string(t.Data4 >= 1 && t.Data4 <= 31 ? t.Data4 : 1));
            ApplyRadioRule(kIdOnDay);
        }
        CheckBoxes(kIdJanuary, 12, t.Data5);
        break;
    case SCHEDULE_HOURLY:
    case SCHEDULE_MINUTES:
        SetDlgItemText(m_nType == SCHEDULE_HOURLY ? kIdHours : kIdMinutes, std::to_string(t.Data1));
        CheckDlgButton(kIdIncludeStartup, t.Data2 != 0);
        CheckDlgButton(kIdWeekdaysOnly, t.Data4 != 0);
        break;
    default: break;
    }
}

// Everything is collected in locals and copied to the schedule members only after the last check.
// A refused entry thus leaves the stored schedule as it was, though UpdateData has already renewed
// the field values.
win::BOOL CSchedulePage::SaveSchedule() {
    if (!UpdateData(win::TRUE))
        return win::FALSE;
    std::int64_t startDate = 0;
    m_startDatePicker.GetTime(startDate);
    std::int64_t endDate = 0;
    // The result and not the time tells whether an end is set, as endDate stays unused in the "no
    // date" state.
    const bool hasEnd = m_endDatePicker.GetTime(endDate) == win::GDT_VALID;
    // Dates compare by the calendar day: an end on the start's day is fine
    // whatever the pickers' hours.
    if (hasEnd && LocalDayNumber(endDate) < LocalDayNumber(startDate)) {
        Warn("Please enter an ending date that is equal or later than the starting date.");
        return win::FALSE;
    }
    ScheduleTrigger trigger;
    const win::DWORD type = ScheduleTypeFromIndex(GetDlgItemCurSel(kIdFrequency));
    switch (type) {
    case SCHEDULE_DAILY:
        if (IsDlgButtonChecked(kIdEvery)) {
            if (m_nDays < 1 || m_nDays > 99) {
                Warn("Please enter between 1 and 99 days");
                return win::FALSE;
            }
            trigger.Data1 = static_cast<std::uint32_t>(m_nDays);
        } else {
            // Weekdays carry no day count; Data2 alone tells RestoreSchedule which radio button to
            // check.
            trigger.Data2 = 1;
        }
        break;
    case SCHEDULE_WEEKLY:
        if (m_nWeeks < 1 || m_nWeeks > 52) {
            Warn("Please enter between 1 and 52 weeks");
            return win::FALSE;
        }
        trigger.Data1 = static_cast<std::uint32_t>(m_nWeeks);
        trigger.Data2 = BoxMask(kIdSunday, 7);
        // An empty mask would name no day to run on, so it is refused; the months below follow the
        // same rule.
        if (!trigger.Data2) {
            Warn("Please select at least one day of the week to run the script");
            return win::FALSE;
        }
        break;
    case SCHEDULE_MONTHLY:
        if (IsDlgButtonChecked(kIdOnThe)) {
            trigger.Data1 = 1;
            // A combo box without a choice reports -1, which as an unsigned number would be huge;
            // it is taken as the first item instead.
            trigger.Data2 = static_cast<std::uint32_t>(std::max(0, GetDlgItemCurSel(kIdWhich)));
            trigger.Data3 = static_cast<std::uint32_t>(std::max(0, GetDlgItemCurSel(kIdWeekday)));
        } else {
            // No range check is needed at this point, because UpdateData has already held the day
            // to 1 to 31. A month without that day is not looked at.
            trigger.Data4 = static_cast<std::uint32_t>(m_nDayOfMonth);
        }
        trigger.Data5 = BoxMask(kIdJanuary, 12);
        if (!trigger.Data5) {
            Warn("Please select at least one month to run the script");
            return win::FALSE;
        }
        break;
    case SCHEDULE_HOURLY:
    case SCHEDULE_MINUTES: {
        const bool hourly = type == SCHEDULE_HOURLY;
        const int n = hourly ? m_nHours : m_nMinutes;
        // The upper limit depends on the type: 24 for hours, 60 for minutes.
        if (n < 1 || n > (hourly ? 24 : 60)) {
            Warn(hourly ? "Please enter between 1 and 24 hours" : "Please enter between 1 and 60 minutes");
            return win::FALSE;
        }
        trigger.Data1 = static_cast<std::uint32_t>(n);
        trigger.Data2 = IsDlgButtonChecked(kIdIncludeStartup) ? 1 : 0;
        trigger.Data4 = IsDlgButtonChecked(kIdWeekdaysOnly) ? 1 : 0;
        break;
    }
    default: break;
    }
    // All checks have passed; from here on nothing returns early, so the members change together.
    m_tStartDate = startDate;
    m_bHasEnd = hasEnd ? 1 : 0;
    // Without an end the previous date stays in m_tEndDate, so readers must look at m_bHasEnd
    // first.
    if (hasEnd)
        m_tEndDate = endDate;
    m_startTimePicker.GetTime(m_tStartTime);
    m_nType = type;
    m_trigger = trigger;
    return win::TRUE;
}

// The profile value is written even when the schedule was refused; the result reports only on the
// schedule.
win::BOOL CSchedulePage::SaveAndWriteProfile() {
    const win::BOOL saved = SaveSchedule();
    TheApp().WriteProfileInt("schedule", "replaced", m_nProfileReplaced);
    return saved;
}

win::BOOL CSchedulePage::OnSetActive() {
    if (win::CTreePropSheet* sheet = GetParentSheet()) {
        // A page opened for the schedule alone has nowhere to go back to, so it offers Finish
        // only, whatever g_bScheduleNotification says.
        if (m_bScheduleOnly)
            sheet->SetWizardButtons(win::PSWIZB_FINISH);
        else if (g_bScheduleNotification)
            sheet->SetWizardButtons(win::PSWIZB_BACK | win::PSWIZB_NEXT);
        else
            sheet->SetWizardButtons(win::PSWIZB_BACK | win::PSWIZB_FINISH);
    }
    return win::TRUE;
}

win::LRESULT CSchedulePage::OnWizardBack() {
    // The zip and unzip pages are not part of this wizard: back to the first page.
    return m_bMirror ? 30252 : 30314;
}

win::LRESULT CSchedulePage::OnWizardNext() {
    // -1 keeps the wizard on this page, so the user can correct the entry that was just reported.
    return SaveAndWriteProfile() ? 30315 : -1;
}

win::BOOL CSchedulePage::OnWizardFinish() {
    return SaveAndWriteProfile();
}
