// The scheduler's answers to the main program's records (ScheduleCopyData
// by WM_COPYDATA): add, edit, delete and check a script, found by its
// creator and description together, compared exactly. Records are checked
// as the script dialog checks what a user types; a record that is short,
// long, invalid, or whose schedule could not be saved answers 0 and
// changes nothing lasting.
//
// Threads: the main window's (GUI) thread, inside the WM_COPYDATA handler.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "scheduler/services.h"
#include "scheduler/svdoc.h"
#include "shared/schedulecopydata.h"

// An MS-DOS date (and time) as local time, the daylight-saving state chosen
// by the system; false for a date or time that does not exist.
bool ScheduleTimeFromDos(std::uint16_t date, std::uint16_t time, ScheduleTime& out);
// Empty when the record may be applied; otherwise why not.
std::string CheckScheduleRecord(const void* data, std::size_t size, ScheduleCopyData& record);

class CScheduleCommands final : public SchedulerServices {
public:
    explicit CScheduleCommands(CSvDoc& doc) : m_doc(doc) {}
    // The engine stopped around add, edit and delete, and started again
    // after them unless the process is a set-mode instance.
    void SetEngineHooks(std::function<void()> pause, std::function<void()> resume) {
        m_pause = std::move(pause);
        m_resume = std::move(resume);
    }

    win::LRESULT OnScheduleCopyData(bool system, win::HWND sender, const void* data, std::size_t size) override;

    win::LRESULT AddScriptFromData(const ScheduleCopyData& record);
    win::LRESULT EditScriptFromData(const ScheduleCopyData& record);
    win::LRESULT DeleteScriptFromData(const ScheduleCopyData& record);
    win::LRESULT ScriptExistsFromData(const ScheduleCopyData& record) const;

private:
    // Saves; on failure the schedule is loaded again as the file has it.
    bool Save();

    CSvDoc& m_doc;
    std::function<void()> m_pause;
    std::function<void()> m_resume;
};
