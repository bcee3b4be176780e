// CSchedulePage, "Schedule": the last page of the schedule wizard (its only
// one when queue tasks are scheduled as they stand). It asks for the task
// name, the frequency with its parameters, the start date and time, an
// optional end date and the system session, and turns the frequency into
// the scheduler's Type and its 48-byte trigger; restore shows a stored
// schedule again.
//
// Model: the page lives for one run of the wizard, which sets the restore
// values before the sheet opens and reads the results after it ended. The
// page writes nothing but the profile's "schedule"/"replaced". GUI thread.
#pragma once

#include <cstdint>
#include <string>

#include "platform/ui/datetimectrl.h"
#include "platform/ui/treepropsheet.h"
#include "shared/schedulecopydata.h"

// Set by the Next of the Mirror or Transfer page: a notification page
// follows the schedule page.
extern int g_bScheduleNotification;

// The frequency list's index for a schedule Type and back: the list has no
// shutdown entry, so Hourly and Minutes Interval sit one below their Type.
int ScheduleIndexFromType(win::DWORD type);
win::DWORD ScheduleTypeFromIndex(int index);

// Local-time DOS dates and times (two-second steps) of 64-bit times and
// back; a DOS date gives its midnight.
win::WORD DosDateOf(std::int64_t time);
win::WORD DosTimeOf(std::int64_t time);
std::int64_t TimeOfDosDate(win::WORD date);
std::int64_t TimeOfDosDateTime(win::WORD date, win::WORD time);

class CSchedulePage : public win::CPropertyPage {
public:
    CSchedulePage(win::BOOL mirror, win::BOOL restore, win::BOOL scheduleOnly);

    // The checks and the encoding of Next and Finish; FALSE when a check
    // failed (its message shown, the page stays).
    win::BOOL SaveSchedule();

    win::BOOL OnInitDialog() override;
    win::BOOL OnSetActive() override;
    win::LRESULT OnWizardBack() override;
    win::LRESULT OnWizardNext() override;
    win::BOOL OnWizardFinish() override;
    void OnCommand(win::UINT id) override;
    win::DWORD GetHelpContext() const override { return m_bMirror ? 30313 : 1; }

    int m_nProfileReplaced = 0;
    std::string m_strTaskName;
    int m_nDays = 1;
    int m_nWeeks = 1;
    int m_nDayOfMonth = 1;
    int m_nHours = 1;
    int m_nMinutes = 5;
    int m_bSystemSession = 0;
    win::BOOL m_bScheduleOnly;
    int m_nShownFrequency = 0;
    win::BOOL m_bMirror;
    std::int64_t m_tStartTime = 0;
    std::int64_t m_tStartDate = 0;
    int m_bHasEnd = 0;
    std::int64_t m_tEndDate = 0;
    win::DWORD m_nType = SCHEDULE_ONCE;
    ScheduleTrigger m_trigger;
    win::BOOL m_bRestore;

    win::CDateTimeCtrl m_endDatePicker;
    win::CDateTimeCtrl m_startTimePicker;
    win::CDateTimeCtrl m_startDatePicker;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;

private:
    void OnFrequencyChange();
    void ApplyRadioRule(win::UINT id);
    void RestoreSchedule();
    win::BOOL SaveAndWriteProfile();
    // The bits of the checked boxes first to first + count - 1.
    std::uint32_t BoxMask(int first, int count) const;
    void CheckBoxes(int first, int count, std::uint32_t mask);
};
