// Task records (see the header).
#include "scheduler/svtask.h"

#include "core/inifile.h"
#include "scheduler/schedulestream.h"

// Carries a task's fields between memory, a section of the schedule file and a binary stream. The
// section goes by key, while the stream calls pass bare values, so writer and reader must name the
// fields in the same order. ScheduleNumber stops at the first character that is not a digit;
// Signed and Unsigned wrap the conversion so that a negative field is stored as its unsigned
// 32-bit value and comes back unchanged.
std::uint32_t ScheduleNumber(const std::string& value) {
    std::uint32_t n = 0;
    for (char c : value) {
        // No sign or leading blank is accepted: "12ab" gives 12, "-5" gives 0.
        if (c < '0' || c > '9')
            break;
        // Unsigned arithmetic wraps instead of failing, so "4294967297" gives 1.
        n = n * 10u + static_cast<std::uint32_t>(c - '0');
    }
    return n;
}

std::string ScheduleText(const std::string& value) {
    // Going through c_str() cuts the text at its first NUL, which turns a lone NUL into an empty
    // string.
    return std::string(value.c_str());
}

namespace {

std::int32_t Signed(const std::string& value) {
    return static_cast<std::int32_t>(ScheduleNumber(value));
}

// A minus sign must not reach the text: "-1" would read back as 0, whereas "4294967295" reads back
// as -1.
std::string Unsigned(std::int32_t value) {
    return std::to_string(static_cast<std::uint32_t>(value));
}

} // namespace

void CSvTask::ReadProfile(const CIniFile& ini, const std::string& section) {
    auto get = [&](const char* key) { return ini.GetValue(section, key); };
    m_strDescription = ScheduleText(get("Description"));
    m_strCommand = ScheduleText(get("Command"));
    m_strParameters = ScheduleText(get("Parameters"));
    m_strFolder = ScheduleText(get("Folder"));
    m_nWindowStyle = Signed(get("WindowStyle"));
    m_bWait = Signed(get("Wait"));
    m_bEndTask = Signed(get("EndTask"));
    m_nEndTaskHrs = Signed(get("EndTaskHrs"));
    m_nEndTaskMins = Signed(get("EndTaskMins"));
    m_bCancel = Signed(get("Cancel"));
    m_bDelete = Signed(get("Delete"));
    m_strStatus = ScheduleText(get("Status"));
}

void CSvTask::WriteProfile(CIniFile& ini, const std::string& section) const {
    ini.AddValue(section, "Description", m_strDescription);
    ini.AddValue(section, "Command", m_strCommand);
    ini.AddValue(section, "Parameters", m_strParameters);
    ini.AddValue(section, "Folder", m_strFolder);
    ini.AddValue(section, "WindowStyle", Unsigned(m_nWindowStyle));
    ini.AddValue(section, "Wait", Unsigned(m_bWait));
    ini.AddValue(section, "EndTask", Unsigned(m_bEndTask));
    ini.AddValue(section, "EndTaskHrs", Unsigned(m_nEndTaskHrs));
    ini.AddValue(section, "EndTaskMins", Unsigned(m_nEndTaskMins));
    ini.AddValue(section, "Cancel", Unsigned(m_bCancel));
    ini.AddValue(section, "Delete", Unsigned(m_bDelete));
    ini.AddValue(section, "Status", m_strStatus);
}

void CSvTask::Serialize(ScheduleStreamWriter& out) const {
    out.WriteText(m_strDescription);
    out.WriteText(m_strCommand);
    out.WriteText(m_strParameters);
    out.WriteText(m_strFolder);
    for (std::int32_t v : {m_nWindowStyle, m_bWait, m_bEndTask, m_nEndTaskHrs, m_nEndTaskMins, m_bCancel, m_bDelete})
        out.WriteI32(v);
    out.WriteText(m_strStatus);
}

void CSvTask::Serialize(ScheduleStreamReader& in) {
    m_strDescription = in.ReadText();
    m_strCommand = in.ReadText();
    m_strParameters = in.ReadText();
    m_strFolder = in.ReadText();
    // The order must match the writer's list; a swap in one of them would move values into the
    // wrong fields.
    for (std::int32_t* v : {&m_nWindowStyle, &m_bWait, &m_bEndTask, &m_nEndTaskHrs, &m_nEndTaskMins, &m_bCancel, &m_bDelete})
        *v = in.ReadI32();
    m_strStatus = in.ReadText();
}
