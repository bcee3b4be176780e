// The engine's due test (see the header).
#include "scheduler/duetest.h"

#include "shared/schedulecopydata.h"

namespace {

// Decides whether one script should run at a given moment. IsScriptDue takes TypeDue's answer for
// the schedule type and then applies the end date. TypeDue settles start-up, shutdown, interval
// and reminder types in its first switch; the other types must first pass shared guards for a run
// or prompt check today, the start time and the start date. DueContext goes through by reference:
// the pass's state is read from it and the shutdown flags are written back. Dates are compared as
// local calendar days, elapsed intervals in seconds.
std::tm Local(std::time_t t) {
    std::tm out{};
    ::localtime_r(&t, &out);
    return out;
}

std::tm LocalOf(ScheduleTime t) {
    return Local(static_cast<std::time_t>(t));
}

bool SameDay(const std::tm& a, const std::tm& b) {
    return a.tm_year == b.tm_year && a.tm_yday == b.tm_yday;
}

// Days as a count that orders dates (local calendar, not seconds).
long DayNumber(const std::tm& t) {
    // The factor 400 is above the largest tm_yday (365), so a later year sorts higher: 31 December
    // 2023 gives 123 * 400 + 364 = 49564, 1 January 2024 gives 49600. Only compare these numbers;
    // their difference is not a count of days.
    return t.tm_year * 400L + t.tm_yday;
}

std::time_t Midnight(const std::tm& day) {
    std::tm t = day;
    t.tm_hour = t.tm_min = t.tm_sec = 0;
    t.tm_isdst = -1;
    return std::mktime(&t);
}

// The day n days from the given one (n may be negative), by the calendar.
std::tm DayOffset(const std::tm& day, int n) {
    std::tm t = day;
    t.tm_mday += n;
    t.tm_hour = 12; // away from any change of the clock
    t.tm_min = t.tm_sec = 0;
    t.tm_isdst = -1;
    // Called for its effect on t: day 32 of January becomes 1 February, and tm_yday, which
    // DayNumber reads, is worked out again.
    std::mktime(&t);
    return t;
}

bool BeforeStartTime(const std::tm& now, const std::tm& start) {
    return now.tm_hour < start.tm_hour || (now.tm_hour == start.tm_hour && now.tm_min < start.tm_min);
}

bool Weekend(const std::tm& t) {
    return t.tm_wday == 0 || t.tm_wday == 6;
}

bool IntervalDue(const CSvScript& s, ScheduleTime lastRun, std::time_t now, const std::tm& today, std::uint32_t seconds,
                 bool& atShutdown, DueContext& c) {
    const ScheduleTrigger& t = s.m_trigger;
    if (t.Data4 && Weekend(today))
        return false;
    if (t.Data2 && c.firstAutoPass)
        return true;
    atShutdown = t.Data3 != 0;
    if (t.Data3 && c.shutdownPending)
        return true;
    if (BeforeStartTime(today, LocalOf(s.m_tStartTime)))
        return false;
    ScheduleTime reference = lastRun;
    // With m_bPrompt set, a later m_tPromptCheck replaces the last run as the start of the
    // interval. With Data1 = 2 on an hourly script and a reference of 09:00, the script is due
    // from 11:00 on.
    if (s.m_bPrompt && IsScheduleTimeSet(s.m_tPromptCheck) && s.m_tPromptCheck > lastRun)
        reference = s.m_tPromptCheck;
    if (!IsScheduleTimeSet(reference))
        return true;
    return static_cast<std::time_t>(reference) + static_cast<std::time_t>(seconds) <= now;
}

bool MonthlyDue(const ScheduleTrigger& t, const std::tm& today) {
    if (t.Data1) {
        if (static_cast<std::uint32_t>(today.tm_wday) != t.Data3)
            return false;
        if (t.Data2 <= 3) {
            if (DayOffset(today, -7 * static_cast<int>(t.Data2 + 1)).tm_mon == today.tm_mon)
                return false;
        } else if (DayOffset(today, 7).tm_mon == today.tm_mon) {
            return false;
        }
    } else {
        const std::uint32_t day = static_cast<std::uint32_t>(today.tm_mday);
        // A day the month lacks falls on its last day: with Data4 = 31, 30 April is due because 30
        // < 31 and tomorrow is in May.
        const bool lastDayShort = day < t.Data4 && DayOffset(today, 1).tm_mon != today.tm_mon;
        if (day != t.Data4 && !lastDayShort)
            return false;
    }
    // Bit 0 is January; April has tm_mon 3, so its bit has the value 8. No bits at all means every
    // month.
    return t.Data5 == 0 || (t.Data5 >> today.tm_mon & 1u) != 0;
}

bool TypeDue(const CSvScript& s, ScheduleTime lastRun, std::time_t now, DueContext& c) {
    const std::tm today = Local(now);
    const std::tm startDate = LocalOf(s.m_tStartDate);
    const ScheduleTrigger& t = s.m_trigger;
    switch (static_cast<std::uint32_t>(s.m_nType)) {
    case SCHEDULE_AT_STARTUP:
        return c.firstAutoPass;
    case SCHEDULE_AT_SHUTDOWN:
        c.shutdownScriptSeen = true;
        return c.shutdownPending;
    case SCHEDULE_HOURLY:
    case SCHEDULE_MINUTES: {
        if (DayNumber(today) < DayNumber(startDate))
            return false;
        const bool hourly = s.m_nType == static_cast<std::int32_t>(SCHEDULE_HOURLY);
        return IntervalDue(s, lastRun, now, today, t.Data1 * (hourly ? 3600u : 60u),
                           hourly ? c.hourlyAtShutdown : c.minutesAtShutdown, c);
    }
    case SCHEDULE_REMINDER: {
        if (!IsScheduleTimeSet(s.m_tCheck))
            return true;
        const std::tm check = LocalOf(s.m_tCheck);
        if (today.tm_mon == check.tm_mon || today.tm_mday == check.tm_mday || today.tm_year == check.tm_year)
            return false;
        if (!IsScheduleTimeSet(lastRun))
            return false;
        if (static_cast<std::time_t>(lastRun) + static_cast<std::time_t>(t.Data1 + 1) * 24 > now)
            return false;
        return today.tm_hour >= LocalOf(s.m_tStartTime).tm_hour;
    }
    default:
        break;
    }
    // The other types: once a day at most, after the start time.
    if (IsScheduleTimeSet(lastRun) && SameDay(LocalOf(lastRun), today))
        return false;
    if (s.m_bPrompt && IsScheduleTimeSet(s.m_tPromptCheck) && SameDay(LocalOf(s.m_tPromptCheck), today))
        return false;
    if (BeforeStartTime(today, LocalOf(s.m_tStartTime)))
        return false;
    // A one-time script is due on its start date alone; if that day passes without a run, no later
    // day makes it due.
    if (s.m_nType == static_cast<std::int32_t>(SCHEDULE_ONCE))
        return SameDay(today, startDate);
    if (DayNumber(today) < DayNumber(startDate))
        return false;
    switch (static_cast<std::uint32_t>(s.m_nType)) {
    case SCHEDULE_DAILY:
        if (t.Data2)
            return !Weekend(today);
        // Every Data1 days: counted by the calendar from the last run.
        if (t.Data1 > 1 && IsScheduleTimeSet(lastRun))
            return DayNumber(DayOffset(LocalOf(lastRun), static_cast<int>(t.Data1))) <= DayNumber(today);
        return true;
    case SCHEDULE_WEEKLY: {
        const std::tm last = LocalOf(lastRun);
        if (Midnight(today) - static_cast<std::time_t>(lastRun) < static_cast<std::time_t>(t.Data1) * 604800 &&
            !SameDay(today, last))
            return false;
        return t.Data2 == 0 || (t.Data2 >> today.tm_wday & 1u) != 0;
    }
    case SCHEDULE_MONTHLY:
        return MonthlyDue(t, today);
    default:
        return false;
    }
}

} // namespace

bool IsScheduleTimeSet(ScheduleTime t) {
    return LocalOf(t).tm_year > 80;
}

// The type is tested first even for a script past its end date, because TypeDue also writes the
// context's flags. The end date itself still counts: the script is refused from the following day.
bool IsScriptDue(const CSvScript& script, ScheduleTime slotLastRun, std::time_t now, DueContext& context) {
    if (!TypeDue(script, slotLastRun, now, context))
        return false;
    if (script.m_bEnd && DayNumber(Local(now)) > DayNumber(LocalOf(script.m_tEndDate)))
        return false;
    return true;
}
