// Script records (see the header).
#include "scheduler/svscript.h"

#include <algorithm>
#include <cstring>
#include <ctime>

#include "core/inifile.h"
#include "scheduler/schedulestream.h"

// Moves a script between memory and two outside forms: sections of an ini file, and a binary
// stream that carries fewer fields. Reading from the file takes two steps, ReadTaskCount first and
// then ReadProfile with a count the caller has checked. Both readers empty the task list and
// refill it through InsertTask, which keeps m_nTaskCount equal to the size of m_tasks; code that
// changes the list directly must do the same. The writers take the count from the list itself.
ScheduleTime ScheduleTimeNotSet() {
    std::tm t{};
    t.tm_year = 80;
    t.tm_mon = 0;
    t.tm_mday = 1;
    t.tm_isdst = -1;
    return static_cast<ScheduleTime>(std::mktime(&t));
}

// One call supplies all six times, so unset fields compare equal to each other.
CSvScript::CSvScript() {
    const ScheduleTime notSet = ScheduleTimeNotSet();
    m_tStartTime = m_tStartDate = m_tEndDate = m_tLastRun = m_tCheck = m_tPromptCheck = notSet;
}

std::string ScriptSectionName(std::size_t index) {
    return "Script" + std::to_string(index);
}

// Index 0 of "Script2" gives "Script2-Task0". ReadProfile and WriteProfile both build names here,
// so a change affects files already saved.
std::string TaskSectionName(const std::string& scriptSection, std::size_t index) {
    return scriptSection + "-Task" + std::to_string(index);
}

// Kept apart from ReadProfile so that the caller can limit the number before any task is created.
std::uint32_t CSvScript::ReadTaskCount(const CIniFile& ini, const std::string& section) {
    return ScheduleNumber(ini.GetValue(section, "TaskCount"));
}

void CSvScript::ReadProfile(const CIniFile& ini, const std::string& section, std::uint32_t taskCount) {
    auto number = [&](const char* key) { return ScheduleNumber(ini.GetValue(section, key)); };
    // Only a key given with an empty value keeps the initial time.
    auto keepWhenEmpty = [&](const char* key, ScheduleTime& field) {
        const std::string value = ini.GetValue(section, key);
        if (!value.empty())
            field = ScheduleNumber(value);
    };
    m_strDescription = ScheduleText(ini.GetValue(section, "Description"));
    m_strCreator = ScheduleText(ini.GetValue(section, "Creator"));
    m_tStartTime = number("StartTime");
    m_tStartDate = number("StartDate");
    keepWhenEmpty("Check", m_tCheck);
    keepWhenEmpty("PromptCheck", m_tPromptCheck);
    m_bEnd = static_cast<std::int32_t>(number("End"));
    m_tEndDate = number("EndDate");
    m_tLastRun = number("LastRun");
    m_bPrompt = static_cast<std::int32_t>(number("Prompt"));
    m_bRunLogon = static_cast<std::int32_t>(number("Run Logon"));
    m_bNotify = static_cast<std::int32_t>(number("Notify"));
    m_nType = static_cast<std::int32_t>(number("Type"));
    // The file has no key for the Reserved bytes, so the reset leaves no old ones behind.
    m_trigger = ScheduleTrigger{};
    m_trigger.Data1 = number("Data1");
    m_trigger.Data2 = number("Data2");
    m_trigger.Data3 = number("Data3");
    m_trigger.Data4 = number("Data4");
    m_trigger.Data5 = number("Data5");
    m_tasks.clear();
    // InsertTask counts up from here, so the count must go back to zero together with the list.
    m_nTaskCount = 0;
    for (std::uint32_t j = 0; j < taskCount; ++j) {
        auto task = std::make_unique<CSvTask>();
        task->ReadProfile(ini, TaskSectionName(section, j));
        InsertTask(std::move(task));
    }
}

void CSvScript::WriteProfile(CIniFile& ini, const std::string& section) const {
    auto put = [&](const char* key, std::uint32_t value) { ini.AddValue(section, key, std::to_string(value)); };
    ini.AddValue(section, "Description", m_strDescription);
    ini.AddValue(section, "Creator", m_strCreator);
    put("StartTime", m_tStartTime);
    put("StartDate", m_tStartDate);
    // The cast writes a negative value as a large unsigned number, -1 as 4294967295; ReadProfile
    // casts back to signed.
    put("End", static_cast<std::uint32_t>(m_bEnd));
    put("EndDate", m_tEndDate);
    put("LastRun", m_tLastRun);
    put("Check", m_tCheck);
    put("PromptCheck", m_tPromptCheck);
    put("Type", static_cast<std::uint32_t>(m_nType));
    put("Data1", m_trigger.Data1);
    put("Data2", m_trigger.Data2);
    put("Data3", m_trigger.Data3);
    put("Data4", m_trigger.Data4);
    put("Data5", m_trigger.Data5);
    // Taken from the list, so the number always matches the task sections written below. Sections
    // of tasks that have since been removed are not deleted here.
    put("TaskCount", static_cast<std::uint32_t>(m_tasks.size()));
    put("Prompt", static_cast<std::uint32_t>(m_bPrompt));
    put("Run Logon", static_cast<std::uint32_t>(m_bRunLogon));
    put("Notify", static_cast<std::uint32_t>(m_bNotify));
    for (std::size_t j = 0; j < m_tasks.size(); ++j)
        m_tasks[j]->WriteProfile(ini, TaskSectionName(section, j));
}

// The order of the writes is the format, and the reading Serialize must follow it field by field.
// Creator, Check, PromptCheck, Prompt, Run Logon and Notify are not in the stream, so the reading
// script keeps its own values for them.
void CSvScript::Serialize(ScheduleStreamWriter& out) const {
    out.WriteText(m_strDescription);
    for (std::uint32_t v : {m_tStartTime, m_tStartDate, static_cast<std::uint32_t>(m_bEnd), m_tEndDate, m_tLastRun,
                            static_cast<std::uint32_t>(m_nType)})
        out.WriteU32(v);
    const std::uint32_t data[5] = {m_trigger.Data1, m_trigger.Data2, m_trigger.Data3, m_trigger.Data4,
                                   m_trigger.Data5};
    for (std::uint32_t v : data)
        out.WriteU32(v);
    out.WriteBytes(m_trigger.Reserved.data(), m_trigger.Reserved.size());
    out.WriteU32(static_cast<std::uint32_t>(m_tasks.size()));
    for (const auto& task : m_tasks)
        task->Serialize(out);
}

bool CSvScript::Serialize(ScheduleStreamReader& in) {
    m_tasks.clear();
    m_nTaskCount = 0;
    m_strDescription = in.ReadText();
    m_tStartTime = in.ReadU32();
    m_tStartDate = in.ReadU32();
    m_bEnd = in.ReadI32();
    m_tEndDate = in.ReadU32();
    m_tLastRun = in.ReadU32();
    m_nType = in.ReadI32();
    m_trigger.Data1 = in.ReadU32();
    m_trigger.Data2 = in.ReadU32();
    m_trigger.Data3 = in.ReadU32();
    m_trigger.Data4 = in.ReadU32();
    m_trigger.Data5 = in.ReadU32();
    in.ReadBytes(m_trigger.Reserved.data(), m_trigger.Reserved.size());
    const std::uint32_t count = in.ReadU32();
    // A count the rest of the block cannot hold is refused before any task is made.
    if (in.Failed() || count > in.Remaining() / kMinTaskStreamSize)
        return false;
    // A fault inside a task shows up in the reader's state, which ends the loop and makes the
    // result false.
    for (std::uint32_t j = 0; j < count && !in.Failed(); ++j) {
        auto task = std::make_unique<CSvTask>();
        task->Serialize(in);
        InsertTask(std::move(task));
    }
    return !in.Failed();
}

// Takes ownership. With three tasks, position 1 puts the new one between the first and second,
// while 3 or -1 appends it. The sign is tested before the cast, which would turn -1 into a huge
// index.
void CSvScript::InsertTask(std::unique_ptr<CSvTask> task, int position) {
    if (position < 0 || static_cast<std::size_t>(position) >= m_tasks.size())
        m_tasks.push_back(std::move(task));
    else
        m_tasks.insert(m_tasks.begin() + position, std::move(task));
    ++m_nTaskCount;
}

// Destroys the task, so a pointer to it from GetTask must not be used afterwards. A position out
// of range changes nothing.
void CSvScript::RemoveTask(int position) {
    if (position < 0 || static_cast<std::size_t>(position) >= m_tasks.size())
        return;
    m_tasks.erase(m_tasks.begin() + position);
    --m_nTaskCount;
}

// The script keeps ownership; the caller gets a borrowed pointer, or null for a position out of
// range.
CSvTask* CSvScript::GetTask(int position) const {
    if (position < 0 || static_cast<std::size_t>(position) >= m_tasks.size())
        return nullptr;
    return m_tasks[static_cast<std::size_t>(position)].get();
}

void CSvScript::SetTrigger(const void* bytes, std::size_t size) {
    // Input shorter than 48 bytes is filled up with zeros and longer input is cut: with size 20,
    // bytes 20 to 47 stay zero.
    std::uint8_t block[48] = {};
    std::memcpy(block, bytes, std::min<std::size_t>(size, sizeof block));
    m_trigger = ScheduleTriggerFromBytes(block);
}
