// The scheduler record's bytes: every field at its offset, little-endian,
// texts cut at 255 characters with their NUL, and the way back.
#include <gtest/gtest.h>

#include "shared/schedulecopydata.h"

namespace {

// Puts the lowest byte first by shifting, so the check gives the same number on a machine of
// either byte order.
std::uint32_t At32(const ScheduleCopyDataBytes& b, std::size_t offset) {
    return std::uint32_t(b[offset]) | std::uint32_t(b[offset + 1]) << 8 | std::uint32_t(b[offset + 2]) << 16 |
           std::uint32_t(b[offset + 3]) << 24;
}

// Reads up to the first NUL, so the field must hold one; a field filled to its last byte would run
// on into the next.
std::string AtText(const ScheduleCopyDataBytes& b, std::size_t offset) {
    return std::string(reinterpret_cast<const char*>(b.data() + offset));
}

TEST(ScheduleCopyData, EveryFieldSitsAtItsOffset) {
    ScheduleCopyData r;
    r.Command = SCHEDULE_CMD_EDIT;
    r.Creator = "Harborlinealice";
    r.Description = "nightly";
    r.StartDateTime = 0x5A2B6C1Du;
    r.StartDate = 0x5A2B;
    r.End = 1;
    r.EndDate = 0x5B01;
    r.Type = SCHEDULE_WEEKLY;
    r.Trigger.Data1 = 2;
    r.Trigger.Data2 = 0x41;
    r.Trigger.Data5 = 0xFFFFFFFFu;
    r.TaskDescription = "FTP File Transfer";
    r.TaskCommand = "/opt/harborline/harborftp";
    r.Parameters = "/Q \"/data/job.ini\"";
    r.Folder = "/opt/harborline/";
    r.WindowStyle = 3;
    r.Delete = 1;
    r.RunLogon = 0x01020304u;
    ScheduleCopyDataBytes b = EncodeScheduleCopyData(r);
    ASSERT_EQ(b.size(), 1652u);
    namespace o = schedule_offsets;
    struct Row {
        std::size_t offset;
        std::uint32_t value;
    };
    // The rows spell out 1 and 2 instead of SCHEDULE_CMD_EDIT and SCHEDULE_WEEKLY, so renumbering
    // either constant fails here. LastRunDate, Wait and Notify were not set above: their zeros
    // check the defaults.
    for (Row row : {Row{o::Command, 1}, Row{o::StartDateTime, 0x5A2B6C1Du}, Row{o::StartDate, 0x5A2B},
                    Row{o::End, 1}, Row{o::EndDate, 0x5B01}, Row{o::LastRunDate, 0}, Row{o::Type, 2},
                    Row{o::Trigger, 2}, Row{o::Trigger + 4, 0x41}, Row{o::Trigger + 16, 0xFFFFFFFFu},
                    Row{o::WindowStyle, 3}, Row{o::Wait, 0}, Row{o::Delete, 1}, Row{o::Notify, 0},
                    Row{o::RunLogon, 0x01020304u}})
        EXPECT_EQ(At32(b, row.offset), row.value) << "offset " << row.offset;
    EXPECT_EQ(b[o::RunLogon], 4); // little-endian
    EXPECT_EQ(AtText(b, o::Creator), "Harborlinealice");
    EXPECT_EQ(AtText(b, o::Description), "nightly");
    EXPECT_EQ(AtText(b, o::TaskDescription), "FTP File Transfer");
    EXPECT_EQ(AtText(b, o::TaskCommand), "/opt/harborline/harborftp");
    EXPECT_EQ(AtText(b, o::Parameters), "/Q \"/data/job.ini\"");
    EXPECT_EQ(AtText(b, o::Folder), "/opt/harborline/");
    // The 28 bytes behind the trigger's fifth word belong to the record too and must go out as
    // zeros.
    for (std::size_t i = o::Trigger + 20; i < o::Trigger + 48; ++i)
        EXPECT_EQ(b[i], 0) << i;

    // Comparing the encoded bytes covers the whole round trip without a member-by-member
    // comparison of the two structs.
    ScheduleCopyData back;
    ASSERT_TRUE(DecodeScheduleCopyData(b.data(), b.size(), back));
    EXPECT_EQ(EncodeScheduleCopyData(back), b);
}

TEST(ScheduleCopyData, LongTextsAreCutAt255WithTheirNul) {
    ScheduleCopyData r;
    // 300 characters lose their last 45, while the 255 of Creator just fit beside the NUL.
    r.Description = std::string(300, 'd');
    r.Creator = std::string(255, 'c');
    ScheduleCopyDataBytes b = EncodeScheduleCopyData(r);
    EXPECT_EQ(AtText(b, schedule_offsets::Description), std::string(255, 'd'));
    EXPECT_EQ(b[schedule_offsets::Description + 255], 0);
    EXPECT_EQ(AtText(b, schedule_offsets::Creator), std::string(255, 'c'));
    // A field that fills all 256 bytes (another program's) reads to its end.
    b[schedule_offsets::Creator + 255] = 'x';
    // With its NUL overwritten, Creator holds 256 characters, so the decoder has to stop at the
    // field's end by itself and not look for a NUL in the bytes behind it.
    ScheduleCopyData back;
    ASSERT_TRUE(DecodeScheduleCopyData(b.data(), b.size(), back));
    EXPECT_EQ(back.Creator, std::string(255, 'c') + "x");
    EXPECT_EQ(back.Description, std::string(255, 'd'));
}

// One byte too few or a null pointer is refused, the latter even with the right length; a record
// of zeros is whole and decodes.
TEST(ScheduleCopyData, OnlyWholeRecordsAreRead) {
    ScheduleCopyDataBytes b{};
    ScheduleCopyData r;
    EXPECT_FALSE(DecodeScheduleCopyData(b.data(), b.size() - 1, r));
    EXPECT_FALSE(DecodeScheduleCopyData(nullptr, b.size(), r));
    EXPECT_TRUE(DecodeScheduleCopyData(b.data(), b.size(), r));
}

} // namespace
