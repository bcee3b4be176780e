// The scheduler record's bytes, field by field.
#include "shared/schedulecopydata.h"

#include <algorithm>
#include <cstring>

namespace {

namespace o = schedule_offsets;

// Shifts the value out lowest byte first, so the result is the same on a host of either byte order
// and the target needs no alignment: 0x0000010A becomes 0A 01 00 00.
void Put32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Each byte is widened to unsigned before its shift; a plain byte would promote to int, and 0x80
// or more shifted by 24 would run into the sign bit.
std::uint32_t Get32(const std::uint8_t* at) {
    return std::uint32_t(at[0]) | std::uint32_t(at[1]) << 8 | std::uint32_t(at[2]) << 16 |
           std::uint32_t(at[3]) << 24;
}

// The 256 bytes at the target must already be zero, because only the text itself is copied. A
// 300-character text gives 255 bytes and leaves the last byte as its NUL.
void PutText(std::uint8_t* at, const std::string& text) {
    std::size_t n = std::min(text.size(), kScheduleTextSize - 1);
    std::memcpy(at, text.data(), n); // the rest stays zero: the NUL included
}

// A field without any NUL yields all 256 characters, one more than PutText writes, so such a text
// loses its last character when it is encoded again.
std::string GetText(const std::uint8_t* at) {
    const void* nul = std::memchr(at, 0, kScheduleTextSize);
    std::size_t n = nul ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(nul) - at) : kScheduleTextSize;
    return std::string(reinterpret_cast<const char*>(at), n);
}

} // namespace

// There is no length parameter: the caller must supply 48 readable bytes, five values of 4 bytes
// (20) and then the 28 reserved ones.
ScheduleTrigger ScheduleTriggerFromBytes(const std::uint8_t* bytes) {
    ScheduleTrigger t;
    t.Data1 = Get32(bytes);
    t.Data2 = Get32(bytes + 4);
    t.Data3 = Get32(bytes + 8);
    t.Data4 = Get32(bytes + 12);
    t.Data5 = Get32(bytes + 16);
    std::memcpy(t.Reserved.data(), bytes + 20, t.Reserved.size());
    return t;
}

// The reserved bytes are written as held, not forced to zero, so a block read by
// ScheduleTriggerFromBytes comes back byte for byte.
void ScheduleTriggerToBytes(const ScheduleTrigger& t, std::uint8_t* bytes) {
    Put32(bytes, t.Data1);
    Put32(bytes + 4, t.Data2);
    Put32(bytes + 8, t.Data3);
    Put32(bytes + 12, t.Data4);
    Put32(bytes + 16, t.Data5);
    std::memcpy(bytes + 20, t.Reserved.data(), t.Reserved.size());
}

ScheduleCopyDataBytes EncodeScheduleCopyData(const ScheduleCopyData& r) {
    // The braces zero the whole record, which PutText relies on for its terminators.
    ScheduleCopyDataBytes b{};
    std::uint8_t* p = b.data();
    Put32(p + o::Command, r.Command);
    PutText(p + o::Creator, r.Creator);
    PutText(p + o::Description, r.Description);
    Put32(p + o::StartDateTime, r.StartDateTime);
    Put32(p + o::StartDate, r.StartDate);
    Put32(p + o::End, r.End);
    Put32(p + o::EndDate, r.EndDate);
    Put32(p + o::LastRunDate, r.LastRunDate);
    Put32(p + o::Type, r.Type);
    ScheduleTriggerToBytes(r.Trigger, p + o::Trigger);
    PutText(p + o::TaskDescription, r.TaskDescription);
    PutText(p + o::TaskCommand, r.TaskCommand);
    PutText(p + o::Parameters, r.Parameters);
    PutText(p + o::Folder, r.Folder);
    Put32(p + o::WindowStyle, r.WindowStyle);
    Put32(p + o::Wait, r.Wait);
    Put32(p + o::EndTask, r.EndTask);
    Put32(p + o::EndTaskHrs, r.EndTaskHrs);
    Put32(p + o::EndTaskMins, r.EndTaskMins);
    Put32(p + o::Cancel, r.Cancel);
    Put32(p + o::Delete, r.Delete);
    Put32(p + o::Prompt, r.Prompt);
    Put32(p + o::Notify, r.Notify);
    Put32(p + o::RunLogon, r.RunLogon);
    return b;
}

bool DecodeScheduleCopyData(const void* data, std::size_t size, ScheduleCopyData& r) {
    // This one test covers every read below, since the last field starts at 1648 and ends at 1652.
    // A refused record leaves r untouched; an accepted one is taken without any range check on its
    // values, such as Command or Type.
    if (!data || size != kScheduleCopyDataSize)
        return false;
    const auto* p = static_cast<const std::uint8_t*>(data);
    r.Command = Get32(p + o::Command);
    r.Creator = GetText(p + o::Creator);
    r.Description = GetText(p + o::Description);
    r.StartDateTime = Get32(p + o::StartDateTime);
    r.StartDate = Get32(p + o::StartDate);
    r.End = Get32(p + o::End);
    r.EndDate = Get32(p + o::EndDate);
    r.LastRunDate = Get32(p + o::LastRunDate);
    r.Type = Get32(p + o::Type);
    r.Trigger = ScheduleTriggerFromBytes(p + o::Trigger);
    r.TaskDescription = GetText(p + o::TaskDescription);
    r.TaskCommand = GetText(p + o::TaskCommand);
    r.Parameters = GetText(p + o::Parameters);
    r.Folder = GetText(p + o::Folder);
    r.WindowStyle = Get32(p + o::WindowStyle);
    r.Wait = Get32(p + o::Wait);
    r.EndTask = Get32(p + o::EndTask);
    r.EndTaskHrs = Get32(p + o::EndTaskHrs);
    r.EndTaskMins = Get32(p + o::EndTaskMins);
    r.Cancel = Get32(p + o::Cancel);
    r.Delete = Get32(p + o::Delete);
    r.Prompt = Get32(p + o::Prompt);
    r.Notify = Get32(p + o::Notify);
    r.RunLogon = Get32(p + o::RunLogon);
    return true;
}
