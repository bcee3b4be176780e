// CSvTask: one task of a script, a program the script starts, with its
// schedule-file section and its clipboard stream.
#pragma once

#include <cstdint>
#include <string>

class CIniFile;
class ScheduleStreamReader;
class ScheduleStreamWriter;

class CSvTask {
public:
    CSvTask() = default;
    virtual ~CSvTask() = default;

    // The keys of the section, in the file's order.
    void ReadProfile(const CIniFile& ini, const std::string& section);
    void WriteProfile(CIniFile& ini, const std::string& section) const;
    void Serialize(ScheduleStreamWriter& out) const;
    void Serialize(ScheduleStreamReader& in);

    bool operator==(const CSvTask&) const = default;

    std::string m_strDescription;
    std::string m_strCommand;
    std::string m_strParameters;
    std::string m_strFolder; // empty means "."
    std::int32_t m_nWindowStyle = 0;
    std::int32_t m_bWait = 0;
    std::int32_t m_bEndTask = 0;
    std::int32_t m_nEndTaskHrs = 0;
    std::int32_t m_nEndTaskMins = 0;
    std::int32_t m_bCancel = 0;
    std::int32_t m_bDelete = 0;
    std::string m_strStatus;
};

// The smallest stream a task can have: four empty texts, seven numbers and
// an empty status.
inline constexpr std::size_t kMinTaskStreamSize = 4 + 7 * 4 + 1;

// The schedule file's number rule: the value's leading decimal digits
// (none gives 0), taken modulo 2^32.
std::uint32_t ScheduleNumber(const std::string& value);
// A value as text: an absent key (the lone NUL of CIniFile) reads empty.
std::string ScheduleText(const std::string& value);
