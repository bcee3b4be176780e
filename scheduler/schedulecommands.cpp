// The scheduler's schedule commands (see the header).
#include "scheduler/schedulecommands.h"

#include <cstring>
#include <ctime>

#include "scheduler/schedulerfolders.h"
#include "scheduler/schedulerlog.h"
#include "scheduler/schedulermode.h"

namespace {

namespace o = schedule_offsets;

// Turns a byte record from the main program into a change of the schedule document.
// OnScheduleCopyData reads the command number, has CheckScheduleRecord decode and test the record,
// and hands it to the matching handler; add, edit and delete run between the pause and resume
// hooks. Those three look the script up by creator and description, change m_doc and finish with
// Save, which writes the file or loads it again. The helpers that fill in a script rely on the
// check having passed, since they ignore the result of the date conversion.
bool InRange(std::uint32_t v, std::uint32_t low, std::uint32_t high) {
    return v >= low && v <= high;
}

// The trigger values the script dialog can produce for the type.
std::string CheckTrigger(std::uint32_t type, const ScheduleTrigger& t) {
    switch (type) {
    case SCHEDULE_DAILY:
        // With Data2 set the day count is not tested, as the due test then looks only at the
        // weekday and ignores Data1.
        return t.Data2 != 0 || InRange(t.Data1, 1, 99) ? "" : "daily: days outside 1-99";
    case SCHEDULE_WEEKLY:
        if (!InRange(t.Data1, 1, 52))
            return "weekly: weeks outside 1-52";
        return InRange(t.Data2, 1, 0x7F) ? "" : "weekly: no weekday";
    case SCHEDULE_MONTHLY:
        if (t.Data1 == 1) {
            if (!InRange(t.Data2, 0, 4) || !InRange(t.Data3, 0, 6))
                return "monthly: no such week or weekday";
        } else if (t.Data1 != 0 || !InRange(t.Data4, 1, 31)) {
            return "monthly: day outside 1-31";
        }
        return InRange(t.Data5, 1, 0xFFF) ? "" : "monthly: no month";
    case SCHEDULE_HOURLY:
        return InRange(t.Data1, 1, 24) ? "" : "hourly: hours outside 1-24";
    case SCHEDULE_MINUTES:
        return InRange(t.Data1, 1, 60) ? "" : "minutes: minutes outside 1-60";
    default:
        return "";
    }
}

// The result stays not set for a zero date and also for an impossible one, because
// ScheduleTimeFromDos writes its result only on success.
ScheduleTime DosDateOrNotSet(std::uint32_t date) {
    ScheduleTime t = ScheduleTimeNotSet();
    if (date & 0xFFFF)
        ScheduleTimeFromDos(static_cast<std::uint16_t>(date), 0, t);
    return t;
}

void SetSchedule(CSvScript& s, const ScheduleCopyData& r) {
    ScheduleTimeFromDos(static_cast<std::uint16_t>(r.StartDate), static_cast<std::uint16_t>(r.StartDateTime),
                        s.m_tStartTime);
    ScheduleTimeFromDos(static_cast<std::uint16_t>(r.StartDate), 0, s.m_tStartDate);
    // Only the low 16 bits of End count, as in CheckScheduleRecord. When they are zero, an edited
    // script keeps its former end date, and m_bEnd makes the due test ignore it.
    const std::int16_t end = static_cast<std::int16_t>(r.End & 0xFFFF);
    if (end != 0)
        s.m_tEndDate = DosDateOrNotSet(r.EndDate);
    s.m_bEnd = end;
}

void SetIdentity(CSvScript& s, const ScheduleCopyData& r) {
    s.m_nType = static_cast<std::int32_t>(r.Type);
    s.m_strDescription = r.Description;
    s.m_bPrompt = static_cast<std::int32_t>(r.Prompt);
    s.m_bRunLogon = static_cast<std::int32_t>(r.RunLogon);
    s.m_bNotify = static_cast<std::int32_t>(r.Notify);
    s.m_strCreator = r.Creator;
    s.m_trigger = r.Trigger;
}

std::unique_ptr<CSvTask> TaskOf(const ScheduleCopyData& r) {
    auto t = std::make_unique<CSvTask>();
    t->m_strDescription = r.TaskDescription;
    t->m_strCommand = r.TaskCommand;
    t->m_strFolder = r.Folder;
    t->m_strParameters = r.Parameters;
    t->m_nWindowStyle = static_cast<std::int32_t>(r.WindowStyle);
    t->m_bWait = static_cast<std::int32_t>(r.Wait);
    t->m_bEndTask = static_cast<std::int32_t>(r.EndTask);
    t->m_nEndTaskHrs = static_cast<std::int32_t>(r.EndTaskHrs);
    t->m_nEndTaskMins = static_cast<std::int32_t>(r.EndTaskMins);
    t->m_bCancel = static_cast<std::int32_t>(r.Cancel);
    t->m_bDelete = static_cast<std::int32_t>(r.Delete);
    return t;
}

} // namespace

// Unpacks the bit fields into a local time. The date 0x5A8F holds year 45 past 1980, month 4 and
// day 15, thus 15 April 2025; the time 0x4BC0 holds hour 9 and minute 30. Seconds are stored
// halved. On failure out is left as it was.
bool ScheduleTimeFromDos(std::uint16_t date, std::uint16_t time, ScheduleTime& out) {
    std::tm t{};
    t.tm_year = 80 + (date >> 9);
    t.tm_mon = ((date >> 5) & 0x0F) - 1;
    t.tm_mday = date & 0x1F;
    t.tm_hour = time >> 11;
    t.tm_min = (time >> 5) & 0x3F;
    t.tm_sec = 2 * (time & 0x1F);
    t.tm_isdst = -1;
    const int year = t.tm_year, month = t.tm_mon, day = t.tm_mday;
    // The bit fields can hold more than a clock shows, and mktime would carry the excess over
    // without failing: 09:63 would become 10:03, which the later comparison, made on the date
    // alone, would let through.
    if (month < 0 || month > 11 || day < 1 || t.tm_hour > 23 || t.tm_min > 59 || t.tm_sec > 59)
        return false;
    const std::time_t made = std::mktime(&t);
    // A day past the month's end comes back normalised into the next month.
    if (made == static_cast<std::time_t>(-1) || t.tm_year != year || t.tm_mon != month || t.tm_mday != day)
        return false;
    out = static_cast<ScheduleTime>(made);
    return true;
}

std::string CheckScheduleRecord(const void* data, std::size_t size, ScheduleCopyData& r) {
    if (!DecodeScheduleCopyData(data, size, r))
        return "a record of " + std::to_string(size) + " bytes";
    const auto* p = static_cast<const std::uint8_t*>(data);
    // Each text must have its zero within its own kScheduleTextSize bytes. This comes before the
    // early answer for delete and check, since those two look up the creator and description as
    // well.
    for (std::size_t field : {o::Creator, o::Description, o::TaskDescription, o::TaskCommand, o::Parameters, o::Folder})
        if (!std::memchr(p + field, 0, kScheduleTextSize))
            return "a text without its end";
    if (r.Command == SCHEDULE_CMD_DELETE || r.Command == SCHEDULE_CMD_CHECK)
        return "";
    if (r.Type > SCHEDULE_REMINDER)
        return "type " + std::to_string(r.Type);
    ScheduleTime t;
    if (!ScheduleTimeFromDos(static_cast<std::uint16_t>(r.StartDate), static_cast<std::uint16_t>(r.StartDateTime), t))
        return "no such start date or time";
    if ((r.End & 0xFFFF) && (r.EndDate & 0xFFFF) && !ScheduleTimeFromDos(static_cast<std::uint16_t>(r.EndDate), 0, t))
        return "no such end date";
    if (r.Type == SCHEDULE_REMINDER && (r.LastRunDate & 0xFFFF) &&
        !ScheduleTimeFromDos(static_cast<std::uint16_t>(r.LastRunDate), 0, t))
        return "no such last-run date";
    return CheckTrigger(r.Type, r.Trigger);
}

// Each handler calls this as its last step, because after a failure the reload may have replaced
// the scripts it was working on.
bool CScheduleCommands::Save() {
    m_doc.SetModifiedFlag();
    if (m_doc.SaveSchedule())
        return true;
    // What is in memory must not differ from what the file holds.
    m_doc.LoadScripts(GetScheduleSavePath(SchedulerMode().system));
    return false;
}

win::LRESULT CScheduleCommands::AddScriptFromData(const ScheduleCopyData& r) {
    if (m_doc.FindScript(r.Creator, r.Description))
        return 0;
    auto s = std::make_unique<CSvScript>();
    s->m_tLastRun = r.Type == SCHEDULE_REMINDER ? DosDateOrNotSet(r.LastRunDate) : ScheduleTimeNotSet();
    SetIdentity(*s, r);
    SetSchedule(*s, r);
    s->InsertTask(TaskOf(r));
    m_doc.InsertScript(std::move(s));
    m_doc.SelectScript(m_doc.GetScriptCount() - 1);
    return Save() ? 1 : 0;
}

win::LRESULT CScheduleCommands::EditScriptFromData(const ScheduleCopyData& r) {
    CSvScript* s = m_doc.FindScript(r.Creator, r.Description);
    if (!s)
        return 0;
    // A reminder takes a new last-run date and keeps its start and end; the other types take the
    // record's schedule and keep their last run.
    if (r.Type == SCHEDULE_REMINDER)
        s->m_tLastRun = DosDateOrNotSet(r.LastRunDate);
    else
        SetSchedule(*s, r);
    SetIdentity(*s, r);
    // The record's task is used only for a script without tasks; existing tasks keep their
    // settings whatever the record says.
    if (s->m_tasks.empty())
        s->InsertTask(TaskOf(r));
    m_doc.SelectScript(m_doc.FindScriptIndex(r.Creator, r.Description));
    return Save() ? 1 : 0;
}

win::LRESULT CScheduleCommands::DeleteScriptFromData(const ScheduleCopyData& r) {
    const int position = m_doc.FindScriptIndex(r.Creator, r.Description);
    if (position < 0)
        return 0;
    m_doc.DeleteScript(position);
    return Save() ? 1 : 0;
}

win::LRESULT CScheduleCommands::ScriptExistsFromData(const ScheduleCopyData& r) const {
    return m_doc.FindScriptIndex(r.Creator, r.Description) >= 0 ? 1 : 0;
}

win::LRESULT CScheduleCommands::OnScheduleCopyData(bool, win::HWND, const void* data, std::size_t size) {
    if (!data || size < 4 || IsSchedulerTextCommand(data, size))
        return 0;
    const auto* p = static_cast<const std::uint8_t*>(data);
    // The bytes are joined singly, lowest first, so the buffer needs no alignment: 02 00 00 00
    // gives 2, the third text below. The size test above keeps the four reads in bounds.
    const std::uint32_t command = std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
                                  std::uint32_t(p[3]) << 24;
    static const char* const kLines[] = {"Add schedule", "Edit schedule", "Delete schedule", "Check schedule"};
    // This must come before the log line: command indexes kLines, whose texts have to follow the
    // command numbers.
    if (command > SCHEDULE_CMD_CHECK)
        return 0;
    WriteSchedulerLog(kLines[command]);
    ScheduleCopyData record;
    const std::string refused = CheckScheduleRecord(data, size, record);
    if (!refused.empty()) {
        WriteSchedulerLog("Schedule record refused: " + refused);
        return 0;
    }
    if (command == SCHEDULE_CMD_CHECK)
        return ScriptExistsFromData(record);
    if (m_pause)
        m_pause();
    const win::LRESULT result = command == SCHEDULE_CMD_ADD    ? AddScriptFromData(record)
                                : command == SCHEDULE_CMD_EDIT ? EditScriptFromData(record)
                                                               : DeleteScriptFromData(record);
    // This is reached after a failed change as well, so the engine is not left paused because a
    // command answered 0.
    const SchedulerRunMode mode = SchedulerMode().mode;
    if (m_resume && mode != SchedulerRunMode::SetUser && mode != SchedulerRunMode::SetSystem)
        m_resume();
    return result;
}
