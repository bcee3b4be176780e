// ScheduleCopyData: the record the main program sends the scheduler program
// by WM_COPYDATA. It crosses programs, so its bytes are fixed: 1,652 bytes,
// little-endian, every integer 4 bytes, every text a NUL-terminated 8-bit
// string in a 256-byte field (at most 255 characters; longer texts are cut).
// The record is an ordinary struct; Encode and Decode write and read the
// bytes field by field at the offsets below.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr std::size_t kScheduleCopyDataSize = 1652;
inline constexpr std::size_t kScheduleTextSize = 256;
inline constexpr std::size_t kScheduleTriggerBytes = 48;

// Record commands.
inline constexpr std::uint32_t SCHEDULE_CMD_ADD = 0;
inline constexpr std::uint32_t SCHEDULE_CMD_EDIT = 1;
inline constexpr std::uint32_t SCHEDULE_CMD_DELETE = 2;
inline constexpr std::uint32_t SCHEDULE_CMD_CHECK = 3;

// Schedule kinds (Type).
inline constexpr std::uint32_t SCHEDULE_ONCE = 0;
inline constexpr std::uint32_t SCHEDULE_DAILY = 1;
inline constexpr std::uint32_t SCHEDULE_WEEKLY = 2;
inline constexpr std::uint32_t SCHEDULE_MONTHLY = 3;
inline constexpr std::uint32_t SCHEDULE_AT_STARTUP = 4;
inline constexpr std::uint32_t SCHEDULE_AT_SHUTDOWN = 5;
inline constexpr std::uint32_t SCHEDULE_HOURLY = 6;
inline constexpr std::uint32_t SCHEDULE_MINUTES = 7;
inline constexpr std::uint32_t SCHEDULE_REMINDER = 8;

// The 48-byte trigger block: five values, then 28 bytes of zero. What the
// values mean depends on Type; the main program never reads them.
struct ScheduleTrigger {
    std::uint32_t Data1 = 0;
    std::uint32_t Data2 = 0;
    std::uint32_t Data3 = 0;
    std::uint32_t Data4 = 0;
    std::uint32_t Data5 = 0;
    std::array<std::uint8_t, 28> Reserved{};
};

struct ScheduleCopyData {
    std::uint32_t Command = 0;
    std::string Creator;
    std::string Description;
    std::uint32_t StartDateTime = 0; // DOS date << 16 | DOS time
    std::uint32_t StartDate = 0;
    std::uint32_t End = 0;
    std::uint32_t EndDate = 0;
    std::uint32_t LastRunDate = 0;
    std::uint32_t Type = 0;
    ScheduleTrigger Trigger;
    std::string TaskDescription;
    std::string TaskCommand;
    std::string Parameters;
    std::string Folder;
    std::uint32_t WindowStyle = 0;
    std::uint32_t Wait = 0;
    std::uint32_t EndTask = 0;
    std::uint32_t EndTaskHrs = 0;
    std::uint32_t EndTaskMins = 0;
    std::uint32_t Cancel = 0;
    std::uint32_t Delete = 0;
    std::uint32_t Prompt = 0;
    std::uint32_t Notify = 0;
    std::uint32_t RunLogon = 0;
};

// Field offsets of the record's bytes.
namespace schedule_offsets {
inline constexpr std::size_t Command = 0;
inline constexpr std::size_t Creator = 4;
inline constexpr std::size_t Description = 260;
inline constexpr std::size_t StartDateTime = 516;
inline constexpr std::size_t StartDate = 520;
inline constexpr std::size_t End = 524;
inline constexpr std::size_t EndDate = 528;
inline constexpr std::size_t LastRunDate = 532;
inline constexpr std::size_t Type = 536;
inline constexpr std::size_t Trigger = 540;
inline constexpr std::size_t TaskDescription = 588;
inline constexpr std::size_t TaskCommand = 844;
inline constexpr std::size_t Parameters = 1100;
inline constexpr std::size_t Folder = 1356;
inline constexpr std::size_t WindowStyle = 1612;
inline constexpr std::size_t Wait = 1616;
inline constexpr std::size_t EndTask = 1620;
inline constexpr std::size_t EndTaskHrs = 1624;
inline constexpr std::size_t EndTaskMins = 1628;
inline constexpr std::size_t Cancel = 1632;
inline constexpr std::size_t Delete = 1636;
inline constexpr std::size_t Prompt = 1640;
inline constexpr std::size_t Notify = 1644;
inline constexpr std::size_t RunLogon = 1648;
inline constexpr std::size_t End_ = 1652;
} // namespace schedule_offsets

static_assert(schedule_offsets::Trigger + kScheduleTriggerBytes == schedule_offsets::TaskDescription);
static_assert(schedule_offsets::Folder + kScheduleTextSize == schedule_offsets::WindowStyle);
static_assert(schedule_offsets::End_ == kScheduleCopyDataSize);
static_assert(sizeof(ScheduleTrigger) == kScheduleTriggerBytes);

using ScheduleCopyDataBytes = std::array<std::uint8_t, kScheduleCopyDataSize>;

ScheduleCopyDataBytes EncodeScheduleCopyData(const ScheduleCopyData& record);
// Reads a record of exactly kScheduleCopyDataSize bytes; false otherwise.
// Texts end at their first NUL or at the field's end.
bool DecodeScheduleCopyData(const void* data, std::size_t size, ScheduleCopyData& record);
// The 48 trigger bytes as a queue task keeps them, and back.
ScheduleTrigger ScheduleTriggerFromBytes(const std::uint8_t* bytes);
void ScheduleTriggerToBytes(const ScheduleTrigger& trigger, std::uint8_t* bytes);
