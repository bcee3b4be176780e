// The due test with the clock given from outside (TZ fixed): a table per
// schedule type, the documented examples and their oddities, end dates and
// the not-set time.
#include <gtest/gtest.h>

#include "scheduler/duetest.h"
#include "tests/support/testenv.h"

namespace {

// Checks IsScriptDue against fixed times, so no result depends on when the tests run. The fixture
// holds the zone at UTC while a test body runs, which At needs because it converts local time.
// Script builds a script that starts on 1 January 2026, and Check asks about it once per row,
// giving the last run and the present time. In the weekly rows the second trigger number is a set
// of weekdays with Sunday as bit 0: 2 is Monday, 0x41 is Sunday and Saturday.
class DueTest : public ::testing::Test {
protected:
    hrbl::testing::ScopedZone m_zone{"UTC"};
};

ScheduleTime At(int year, int month, int day, int hour = 0, int minute = 0) {
    std::tm t{};
    // std::tm counts years from 1900 and months from 0, so March 2026 is stored as 126 and 2.
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    // A negative value lets mktime work out itself whether summer time applies.
    t.tm_isdst = -1;
    return static_cast<ScheduleTime>(std::mktime(&t));
}

// The start date and the start time are separate fields, and a test may move one without the
// other. The start hour is 8 unless given, which is why many rows ask at 9.
CSvScript Script(std::uint32_t type, ScheduleTrigger trigger = {}, int startHour = 8) {
    CSvScript s;
    s.m_nType = static_cast<std::int32_t>(type);
    s.m_trigger = trigger;
    s.m_tStartDate = At(2026, 1, 1);
    s.m_tStartTime = At(2026, 1, 1, startHour, 0);
    return s;
}

// The text is printed when the row fails, since the line number reported is the same for all rows.
struct Row {
    const char* what;
    ScheduleTime lastRun;
    ScheduleTime now;
    bool due;
};

void Check(const CSvScript& s, std::initializer_list<Row> rows, DueContext context = {}) {
    for (const Row& r : rows) {
        // IsScriptDue can set flags in the context it is given, so each row gets a fresh copy and
        // cannot influence the next.
        DueContext c = context;
        EXPECT_EQ(IsScriptDue(s, r.lastRun, r.now, c), r.due) << r.what;
    }
}

} // namespace

// 2026-03-02 is a Monday.
TEST_F(DueTest, OnceDailyAndWeekly) {
    const ScheduleTime never = ScheduleTimeNotSet();
    // The border of "not set" lies between the last day of 1980 and the first of 1981: 23:00 on 31
    // December still counts as not set.
    EXPECT_FALSE(IsScheduleTimeSet(never));
    EXPECT_FALSE(IsScheduleTimeSet(At(1980, 12, 31, 23)));
    EXPECT_TRUE(IsScheduleTimeSet(At(1981, 1, 1)));

    CSvScript once = Script(SCHEDULE_ONCE);
    // Moves the start date but keeps the start time built for 1 January. The row at 08:00 on 2
    // March is due, so the time of day counts there and not the date stored with it.
    once.m_tStartDate = At(2026, 3, 2);
    Check(once, {{"its day, after the start time", never, At(2026, 3, 2, 8, 0), true},
                 {"its day, before the start time", never, At(2026, 3, 2, 7, 59), false},
                 {"ran today already", At(2026, 3, 2, 8, 0), At(2026, 3, 2, 9, 0), false},
                 {"the day after: never again", never, At(2026, 3, 3, 9, 0), false}});

    // A daily script at 08:00 runs at the first pass after 08:00, once a day.
    Check(Script(SCHEDULE_DAILY, {1, 0, 0, 0, 0, {}}),
          {{"07:59", never, At(2026, 3, 2, 7, 59), false},
           {"08:00", never, At(2026, 3, 2, 8, 0), true},
           {"ran at 08:00, 23:00", At(2026, 3, 2, 8, 0), At(2026, 3, 2, 23, 0), false},
           {"next day", At(2026, 3, 2, 8, 0), At(2026, 3, 3, 8, 0), true},
           {"before the start date", never, At(2025, 12, 31, 9, 0), false}});
    // With 1 as the second number the script runs on weekdays. 6 March 2026 is a Friday, so the
    // three rows step from the last allowed day through the weekend.
    Check(Script(SCHEDULE_DAILY, {0, 1, 0, 0, 0, {}}),
          {{"weekdays: Friday", never, At(2026, 3, 6, 9), true},
           {"weekdays: Saturday", never, At(2026, 3, 7, 9), false},
           {"weekdays: Sunday", never, At(2026, 3, 8, 9), false}});
    // From a run on 2 March, two days on is 4 March and too early; 5 March at 08:00 is due at
    // exactly three days.
    Check(Script(SCHEDULE_DAILY, {3, 0, 0, 0, 0, {}}),
          {{"every 3 days: 2 days on", At(2026, 3, 2, 8), At(2026, 3, 4, 9), false},
           {"every 3 days: 3 days on", At(2026, 3, 2, 8), At(2026, 3, 5, 8), true}});

    // Weekly every week on Mondays: the week counts from today's midnight,
    // so the next Monday is 6 days 14 hours after a 10:00 run and too early.
    Check(Script(SCHEDULE_WEEKLY, {1, 2, 0, 0, 0, {}}, 0),
          {{"never ran, Monday", never, At(2026, 3, 2, 10), true},
           {"never ran, Tuesday", never, At(2026, 3, 3, 10), false},
           {"next Monday", At(2026, 3, 2, 10), At(2026, 3, 9, 23), false},
           {"the Monday after", At(2026, 3, 2, 10), At(2026, 3, 16, 0), true}});
    // Every second week: two weeks from the last run's midnight on.
    Check(Script(SCHEDULE_WEEKLY, {2, 0x41, 0, 0, 0, {}}, 0),
          {{"Saturday a week on", At(2026, 3, 7, 1), At(2026, 3, 14, 1), false},
           {"Sunday 15 days on", At(2026, 3, 7, 1), At(2026, 3, 22, 1), true},
           {"a Wednesday", never, At(2026, 3, 4, 1), false}});
}

TEST_F(DueTest, MonthlyByDayAndByWeekday) {
    const ScheduleTime never = ScheduleTimeNotSet();
    // A day the month doesn't have falls back to its last day: 31 means 30 April and 28 February
    // 2026, while in May the 30th is not enough.
    Check(Script(SCHEDULE_MONTHLY, {0, 0, 0, 31, 0, {}}),
          {{"30 April: the month's last day", never, At(2026, 4, 30, 9), true},
           {"29 April", never, At(2026, 4, 29, 9), false},
           {"31 May", never, At(2026, 5, 31, 9), true},
           {"30 May", never, At(2026, 5, 30, 9), false},
           {"28 February", never, At(2026, 2, 28, 9), true}});
    // The fifth number is a set of months with January as bit 0. The rows above leave it 0 and are
    // due in February, April and May, so 0 sets no limit.
    Check(Script(SCHEDULE_MONTHLY, {0, 0, 0, 15, 0x1, {}}),
          {{"15 January, January only", never, At(2026, 1, 15, 9), true},
           {"15 March, January only", never, At(2026, 3, 15, 9), false}});
    // The second Monday also passes on the first: only the day 14 days
    // earlier must lie in the month before.
    Check(Script(SCHEDULE_MONTHLY, {1, 1, 1, 0, 0, {}}),
          {{"first Monday, 2 March", never, At(2026, 3, 2, 9), true},
           {"second Monday, 9 March", never, At(2026, 3, 9, 9), true},
           {"third Monday, 16 March", never, At(2026, 3, 16, 9), false},
           {"a Tuesday, 10 March", never, At(2026, 3, 10, 9), false}});
    // The second number 4 asks for the last such weekday and the third, 5, is Friday. Seven days
    // after 27 March is already April, but seven days after 20 March is still in March.
    Check(Script(SCHEDULE_MONTHLY, {1, 4, 5, 0, 0, {}}),
          {{"last Friday, 27 March", never, At(2026, 3, 27, 9), true},
           {"Friday 20 March", never, At(2026, 3, 20, 9), false}});
}

TEST_F(DueTest, StartUpShutdownIntervalsAndReminders) {
    const ScheduleTime never = ScheduleTimeNotSet();
    DueContext first;
    // Without this flag the same script at the same time is not due, as the next check shows.
    first.firstAutoPass = true;
    Check(Script(SCHEDULE_AT_STARTUP), {{"first pass after an automatic start", never, At(2026, 3, 2, 3), true}}, first);
    Check(Script(SCHEDULE_AT_STARTUP), {{"a later pass", never, At(2026, 3, 2, 3), false}});
    DueContext ending;
    ending.shutdownPending = true;
    CSvScript shutdown = Script(SCHEDULE_AT_SHUTDOWN);
    Check(shutdown, {{"shutdown pending", never, At(2026, 3, 2, 3), true}}, ending);
    DueContext seen;
    // Not due while no shutdown is pending, yet the call still notes in the context that such a
    // script exists. The context is passed directly because Check would drop the copy holding the
    // flag.
    EXPECT_FALSE(IsScriptDue(shutdown, never, At(2026, 3, 2, 3), seen));
    EXPECT_TRUE(seen.shutdownScriptSeen);

    // Hourly every 2 hours from 08:00: 08:00, 10:00, ... and again from 08:00.
    Check(Script(SCHEDULE_HOURLY, {2, 0, 0, 0, 0, {}}),
          {{"08:00, never ran", never, At(2026, 3, 2, 8), true},
           {"09:59 after 08:00", At(2026, 3, 2, 8), At(2026, 3, 2, 9, 59), false},
           {"10:00 after 08:00", At(2026, 3, 2, 8), At(2026, 3, 2, 10), true},
           {"00:30 after 22:00", At(2026, 3, 2, 22), At(2026, 3, 3, 0, 30), false},
           {"08:00 the next day", At(2026, 3, 2, 22), At(2026, 3, 3, 8), true},
           {"before its start date", never, At(2025, 12, 31, 9), false}});
    // The start hour is 0 here, so the Saturday row can fail on the weekday alone: its last run is
    // 30 minutes back, well past the 5 minutes.
    CSvScript minutes = Script(SCHEDULE_MINUTES, {5, 0, 1, 1, 0, {}}, 0);
    Check(minutes, {{"5 minutes on", At(2026, 3, 2, 9), At(2026, 3, 2, 9, 5), true},
                    {"4 minutes on", At(2026, 3, 2, 9), At(2026, 3, 2, 9, 4), false},
                    {"a Saturday (weekdays only)", At(2026, 3, 7, 9), At(2026, 3, 7, 9, 30), false}});
    DueContext flags;
    // The result is ignored on purpose; what matters is the flag the call leaves in the context.
    IsScriptDue(minutes, never, At(2026, 3, 2, 9), flags);
    EXPECT_TRUE(flags.minutesAtShutdown);

    // The reminder: its check time not set makes it due; otherwise none of
    // month, day or year may equal the check's, and (Data1 + 1) x 24
    // seconds must have passed since the last run.
    CSvScript reminder = Script(SCHEDULE_REMINDER, {9, 0, 0, 0, 0, {}});
    // Due at 01:00 although the start hour is 8, so a missing check time also overrides the start
    // hour.
    Check(reminder, {{"no check time", never, At(2026, 3, 2, 1), true}});
    // 15 June 2025 shares neither day, month nor year with 2 March 2026. With Data1 at 9 the wait
    // is 10 x 24 = 240 seconds, so 08:04 is due after a run at 08:00 and one second less is not.
    // The row for 15 March fails because the day alone matches.
    reminder.m_tCheck = At(2025, 6, 15);
    Check(reminder, {{"another month, day and year", At(2026, 3, 2, 8), At(2026, 3, 2, 8, 4), true},
                     {"239 seconds after its last run", At(2026, 3, 2, 8), At(2026, 3, 2, 8, 3) + 59, false},
                     {"the check's day of the month", At(2026, 3, 2, 8), At(2026, 3, 15, 9), false},
                     {"never ran", never, At(2026, 3, 2, 9), false},
                     {"before the start hour", At(2026, 3, 1, 8), At(2026, 3, 2, 7, 59), false}});
}

TEST_F(DueTest, EndDatesAndPrompts) {
    const ScheduleTime never = ScheduleTimeNotSet();
    CSvScript daily = Script(SCHEDULE_DAILY, {1, 0, 0, 0, 0, {}});
    daily.m_bEnd = 1;
    // The end date is stored as midnight, but the script is still due at 23:00 that day: the end
    // date includes its whole day.
    daily.m_tEndDate = At(2026, 3, 2);
    Check(daily, {{"on its end date", never, At(2026, 3, 2, 23), true},
                  {"the day after", never, At(2026, 3, 3, 9), false}});
    // The end date stays in the record, which shows that it has no effect once the option is off.
    // It also keeps the prompt rows below clear of it.
    daily.m_bEnd = 0;
    Check(daily, {{"end date without the end option", never, At(2026, 3, 3, 9), true}});
    // A prompt answered today holds it back for the day.
    daily.m_bPrompt = 1;
    // Asked at 08:30 on 3 March, so 09:00 that day is held back and 09:00 on 4 March is due again.
    daily.m_tPromptCheck = At(2026, 3, 3, 8, 30);
    Check(daily, {{"asked today", never, At(2026, 3, 3, 9), false},
                  {"asked yesterday", never, At(2026, 3, 4, 9), true}});
}
