// CSvScript: one script of the schedule, its schedule (when it runs) and
// its tasks in run order, with its schedule-file section and its clipboard
// stream. The script owns its tasks.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "scheduler/svtask.h"
#include "shared/schedulecopydata.h"

class CIniFile;

// Seconds since 1970 (UTC), 32 bits, as the schedule file keeps them.
using ScheduleTime = std::uint32_t;
// 1980-01-01 00:00 local time: the value that stands for "not set".
ScheduleTime ScheduleTimeNotSet();

class CSvScript {
public:
    CSvScript();
    virtual ~CSvScript() = default;
    CSvScript(CSvScript&&) = default;
    CSvScript& operator=(CSvScript&&) = default;

    // Reads the script's keys and taskCount task sections ("<section>-Task<j>"),
    // appending each task; the caller has bounded taskCount by the sections
    // the file holds. TaskCount as the file gives it.
    static std::uint32_t ReadTaskCount(const CIniFile& ini, const std::string& section);
    void ReadProfile(const CIniFile& ini, const std::string& section, std::uint32_t taskCount);
    // The script's section and its task sections.
    void WriteProfile(CIniFile& ini, const std::string& section) const;
    void Serialize(ScheduleStreamWriter& out) const;
    // Deletes the tasks, then reads the stream's; false (the script then
    // holds what was read up to the fault, the caller drops it) for a
    // short or inconsistent stream.
    bool Serialize(ScheduleStreamReader& in);

    // Before a 0-based position; appended when it is negative or not below
    // the count.
    void InsertTask(std::unique_ptr<CSvTask> task, int position = -1);
    void RemoveTask(int position);
    CSvTask* GetTask(int position) const;
    void SetTrigger(const void* bytes, std::size_t size);

    std::string m_strDescription;
    std::int32_t m_bPrompt = 0;
    std::int32_t m_bNotify = 0;
    std::int32_t m_bRunLogon = 0;
    std::string m_strCreator;
    ScheduleTime m_tStartTime;
    ScheduleTime m_tStartDate;
    std::int32_t m_bEnd = 0;
    ScheduleTime m_tEndDate;
    ScheduleTime m_tLastRun;
    ScheduleTime m_tCheck;
    ScheduleTime m_tPromptCheck;
    std::int32_t m_nType = 0;
    ScheduleTrigger m_trigger;
    std::int32_t m_nTaskCount = 0;
    std::vector<std::unique_ptr<CSvTask>> m_tasks;
};

std::string ScriptSectionName(std::size_t index);
std::string TaskSectionName(const std::string& scriptSection, std::size_t index);
