// The clipboard streams of scripts and tasks: golden bytes both ways, the
// three length forms, and short or inconsistent streams refused.
#include <gtest/gtest.h>

#include "scheduler/schedulestream.h"
#include "scheduler/svscript.h"
#include "tests/support/mutation.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends four bytes, lowest first: 300, which is 0x12C, becomes 2C 01 00 00.
void Le(Bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Writes the one-byte length form by hand, so the expected bytes do not come from the writer under
// test: "Up" becomes 02 55 70. Lengths from 255 on need the longer forms.
void Text(Bytes& b, const std::string& t) {
    b.push_back(static_cast<std::uint8_t>(t.size())); // all below 255 here
    b.insert(b.end(), t.begin(), t.end());
}

// A task: "Up", "/bin/x", "-q", "" , style 3, wait 1, end task 0, 2 h,
// 30 min, cancel 1, delete 0, status "ok".
Bytes GoldenTask() {
    Bytes b;
    Text(b, "Up");
    Text(b, "/bin/x");
    Text(b, "-q");
    Text(b, "");
    // The order is the stream's: style, wait, end task, hours, minutes, cancel, delete. With the
    // texts around them the task takes 14 + 28 + 3 = 45 bytes.
    for (std::uint32_t v : {3u, 1u, 0u, 2u, 30u, 1u, 0u})
        Le(b, v);
    Text(b, "ok");
    return b;
}

// The same task as GoldenTask, so the two must be changed together. Folder, end task and delete
// are not set: they have to start out empty and zero to match the golden bytes.
CSvTask SampleTask() {
    CSvTask t;
    t.m_strDescription = "Up";
    t.m_strCommand = "/bin/x";
    t.m_strParameters = "-q";
    t.m_nWindowStyle = 3;
    t.m_bWait = 1;
    t.m_nEndTaskHrs = 2;
    t.m_nEndTaskMins = 30;
    t.m_bCancel = 1;
    t.m_strStatus = "ok";
    return t;
}

// A script "Daily": start time 100, start date 200, end 1, end date 300,
// last run 400, type 1, trigger 5, 6, 7, 8, 9 and 28 zero bytes, one task.
Bytes GoldenScript() {
    Bytes b;
    Text(b, "Daily");
    // Eleven values of four bytes, 44 in all, after the six bytes of the name. The test of refused
    // streams computes an offset from these sizes.
    for (std::uint32_t v : {100u, 200u, 1u, 300u, 400u, 1u, 5u, 6u, 7u, 8u, 9u})
        Le(b, v);
    b.insert(b.end(), 28, 0);
    // The task count, directly before the tasks themselves.
    Le(b, 1);
    Bytes task = GoldenTask();
    b.insert(b.end(), task.begin(), task.end());
    return b;
}

// Creator, switches and check time get values although GoldenScript has no place for them. If the
// writer let one of them into the stream, the comparison would fail.
CSvScript SampleScript() {
    CSvScript s;
    s.m_strDescription = "Daily";
    s.m_strCreator = "Harborlinebob";
    s.m_bPrompt = s.m_bNotify = s.m_bRunLogon = 1;
    s.m_tStartTime = 100;
    s.m_tStartDate = 200;
    s.m_bEnd = 1;
    s.m_tEndDate = 300;
    s.m_tLastRun = 400;
    s.m_tCheck = 500;
    s.m_nType = 1;
    s.m_trigger.Data1 = 5;
    s.m_trigger.Data2 = 6;
    s.m_trigger.Data3 = 7;
    s.m_trigger.Data4 = 8;
    s.m_trigger.Data5 = 9;
    s.InsertTask(std::make_unique<CSvTask>(SampleTask()));
    return s;
}

} // namespace

TEST(ScheduleStreams, ScriptAndTaskMatchTheirGoldenBytesBothWays) {
    // Writing and reading are each held against the golden bytes, not only against each other,
    // since an error made alike on both sides would cancel out in a round trip.
    ScheduleStreamWriter task;
    SampleTask().Serialize(task);
    EXPECT_EQ(task.Bytes(), GoldenTask());
    Bytes golden = GoldenTask();
    ScheduleStreamReader taskIn(golden.data(), golden.size());
    CSvTask readTask;
    readTask.Serialize(taskIn);
    EXPECT_FALSE(taskIn.Failed());
    EXPECT_TRUE(readTask == SampleTask());

    ScheduleStreamWriter script;
    SampleScript().Serialize(script);
    EXPECT_EQ(script.Bytes(), GoldenScript());
    // Pasted: the creator, check and the three switches are not in the
    // stream and come back initial; old tasks are replaced.
    golden = GoldenScript();
    ScheduleStreamReader in(golden.data(), golden.size());
    CSvScript pasted;
    // Two tasks are there beforehand, so that a read that appended would end with three and one
    // that replaces ends with one.
    pasted.InsertTask(std::make_unique<CSvTask>());
    pasted.InsertTask(std::make_unique<CSvTask>());
    ASSERT_TRUE(pasted.Serialize(in));
    EXPECT_EQ(pasted.m_strDescription, "Daily");
    EXPECT_EQ(pasted.m_strCreator, "");
    // The switches hold 0 or 1, so the sum is 0 only when all three are off.
    EXPECT_EQ(pasted.m_bPrompt + pasted.m_bNotify + pasted.m_bRunLogon, 0);
    EXPECT_EQ(pasted.m_tCheck, ScheduleTimeNotSet());
    EXPECT_EQ(pasted.m_tLastRun, 400u);
    EXPECT_EQ(pasted.m_trigger.Data5, 9u);
    ASSERT_EQ(pasted.m_tasks.size(), 1u);
    // The stored count has to follow the list when a read replaces the tasks.
    EXPECT_EQ(pasted.m_nTaskCount, 1);
    EXPECT_TRUE(*pasted.m_tasks[0] == SampleTask());
}

TEST(ScheduleStreams, TextLengthsTakeTheirThreeForms) {
    struct Case {
        std::size_t length;
        Bytes prefix;
    };
    // The lengths sit on both sides of each limit. Up to 254 one byte is enough; from 255 on, FF
    // leads a two-byte length, and from 0xFFFE on, FF FF FF leads a four-byte one. 0xFFFE cannot
    // use the two-byte form, as FF FE FF is the wide-text marker refused in the next test. 70000
    // is 0x11170, stored as 70 11 01 00.
    const Case cases[] = {
        {0, {0x00}},
        {254, {0xFE}},
        {255, {0xFF, 0xFF, 0x00}},
        {0xFFFD, {0xFF, 0xFD, 0xFF}},
        {0xFFFE, {0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0x00, 0x00}},
        {70000, {0xFF, 0xFF, 0xFF, 0x70, 0x11, 0x01, 0x00}},
    };
    for (const Case& c : cases) {
        ScheduleStreamWriter w;
        const std::string text(c.length, 'x');
        w.WriteText(text);
        const Bytes& b = w.Bytes();
        // Has to stop the test on a mismatch, because the comparison below reads as many bytes as
        // the prefix is long.
        ASSERT_EQ(b.size(), c.prefix.size() + c.length) << c.length;
        EXPECT_TRUE(std::equal(c.prefix.begin(), c.prefix.end(), b.begin())) << c.length;
        ScheduleStreamReader r(b.data(), b.size());
        EXPECT_EQ(r.ReadText(), text);
        EXPECT_FALSE(r.Failed());
    }
}

TEST(ScheduleStreams, ShortOrInconsistentStreamsAreRefused) {
    struct Case {
        const char* what;
        Bytes bytes;
    };
    Bytes longCount = GoldenScript();
    // Name 6, values 44 and zero bytes 28 put the count's lowest byte at index 78, which turns a
    // count of 1 into 255.
    longCount[6 + 44 + 28] = 0xFF; // task count 255 with one task there
    // The four-byte form with length 0x7FFFFFFF and a single character behind it: the length has
    // to be checked against the bytes left before anything is reserved or copied.
    Bytes hugeText = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 'a'};
    Bytes wideMarker = {0xFF, 0xFE, 0xFF};
    Bytes shortText = {0x09, 'D', 'a'};
    Bytes golden = GoldenScript();
    // Drops the "k" of the status "ok", so only the very last text is short and everything before
    // it reads well.
    Bytes cut(golden.begin(), golden.end() - 1);
    const Case cases[] = {
        {"task count above what the block holds", longCount},
        {"a 32-bit length past the end", hugeText},
        {"the wide-text marker", wideMarker},
        {"a text longer than the block", shortText},
        {"the last byte missing", cut},
        {"empty", {}},
    };
    for (const Case& c : cases) {
        // For the empty case the size is 0 and the data pointer may be null.
        ScheduleStreamReader r(c.bytes.data(), c.bytes.size());
        CSvScript s;
        EXPECT_FALSE(s.Serialize(r)) << c.what;
    }
    // Every damaged copy is read without a fault or a read past the block.
    hrbl::testing::ForEachMutation(GoldenScript(), [](const hrbl::testing::Mutation& m) {
        ScheduleStreamReader r(m.bytes.data(), m.bytes.size());
        CSvScript s;
        if (s.Serialize(r)) {
            // Some damaged copies still read as a script. Its task count then has to stay within
            // what the block could hold, given the smallest size of a task in the stream.
            EXPECT_LE(s.m_tasks.size(), 1u + m.bytes.size() / kMinTaskStreamSize) << m.what;
        }
    });
    hrbl::testing::ForEachMutation(GoldenTask(), [](const hrbl::testing::Mutation& m) {
        ScheduleStreamReader r(m.bytes.data(), m.bytes.size());
        CSvTask t;
        // The result is left open here, since a changed byte inside a text or number can still
        // form a valid task.
        t.Serialize(r);
    });
}
