// The buffer's changes, undo groups, modified flag, change notices,
// position adjustment and bookmarks, on small texts built in the test.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "editors/text/textbuffer.h"
#include "editors/text/updatecontext.h"

using namespace editors;

namespace {

// A view that records what it is told and keeps one caret moved by the contexts.
class RecordingView final : public CBufferView {
public:
    struct Notice {
        CBufferView* source;
        win::DWORD flags;
        int line;
    };
    void OnBufferChanged(CBufferView* source, CUpdateContext* context, win::DWORD flags, int line) override {
        notices.push_back({source, flags, line});
        if (context)
            context->AdjustPoint(caret);
    }
    void OnEditGroupDone(int action, const char* text) override { groups.emplace_back(std::to_string(action) + ":" + text); }
    std::vector<Notice> notices;
    std::vector<std::string> groups;
    win::POINT caret{0, 0};
};

// Joins the lines with | so that a line break shows in a comparison, while an LF inside a line
// stays an LF. The buffer must hold at least one line, since the range ends on the last one.
std::string Text(const CCrystalTextBuffer& buffer) {
    std::string all;
    const int last = buffer.GetLineCount() - 1;
    buffer.GetText(0, 0, last, buffer.GetLineLength(last), all, "|");
    return all;
}

} // namespace

TEST(TextBuffer, InsertSplitsAtCrOnlyAndDeleteJoins) {
    struct Case {
        const char* inserted;
        const char* expected; // lines joined with "|"
    };
    // A CR ends a line and takes an LF directly after it along; a lone LF stays in the line as
    // text. The fourth case has three breaks, CR, CR LF and a final CR, which give ax, an empty
    // line, y and b.
    const Case cases[] = {
        {"x\ny", "ax\nyb"},
        {"x\ry", "ax|yb"},
        {"x\r\ny", "ax|yb"},
        {"x\r\r\ny\r", "ax||y|b"},
        {"", "ab"},
    };
    for (const Case& c : cases) {
        CCrystalTextBuffer buffer;
        buffer.InitEmpty();
        int line = 0, pos = 0;
        ASSERT_TRUE(buffer.InsertText(nullptr, 0, 0, "ab", line, pos));
        ASSERT_TRUE(buffer.InsertText(nullptr, 0, 1, c.inserted, line, pos));
        EXPECT_EQ(Text(buffer), c.expected) << c.inserted;
        const int last = buffer.GetLineCount() - 1;
        EXPECT_EQ(line, last);
        // InsertText hands back the end of the new text, here just before the b. Deleting from the
        // insertion point up to there must restore ab, even after the empty insertion, where the
        // range is empty.
        EXPECT_EQ(pos, buffer.GetLineLength(last) - 1);
        ASSERT_TRUE(buffer.DeleteText(nullptr, 0, 1, line, pos));
        EXPECT_EQ(Text(buffer), "ab");
    }
    CCrystalTextBuffer buffer;
    buffer.InitEmpty();
    int line = 0, pos = 0;
    EXPECT_FALSE(buffer.InsertText(nullptr, 1, 0, "x", line, pos));
    EXPECT_FALSE(buffer.InsertText(nullptr, 0, 1, "x", line, pos));
    EXPECT_FALSE(buffer.DeleteText(nullptr, 0, 0, 0, 1));
    EXPECT_EQ(buffer.GetLineCount(), 1);
}

TEST(TextBuffer, UndoAndRedoWorkByGroupAndFollowTheSavedState) {
    CCrystalTextBuffer buffer;
    buffer.InitEmpty();
    RecordingView view;
    buffer.AddView(&view);
    int line = 0, pos = 0;
    buffer.InsertText(&view, 0, 0, "one", line, pos, CE_ACTION_TYPING);
    // One group of three records.
    buffer.OpenUndoGroup();
    buffer.InsertText(&view, 0, 3, " two", line, pos, CE_ACTION_PASTE);
    buffer.InsertText(&view, 0, 7, "\rthree", line, pos, CE_ACTION_PASTE);
    buffer.DeleteText(&view, 0, 0, 0, 1, CE_ACTION_PASTE);
    buffer.CloseUndoGroup(&view);
    EXPECT_EQ(Text(buffer), "ne two|three");
    // 4 is the typing action and 1 the paste action. The view hears once per group, so the three
    // paste records give one entry, with the text of the last.
    EXPECT_EQ(view.groups, (std::vector<std::string>{"4:one", "1:o"}));
    std::string description;
    EXPECT_TRUE(buffer.DescribeUndo(description));
    EXPECT_EQ(description, "Paste");

    win::POINT at{};
    ASSERT_TRUE(buffer.Undo(at));
    EXPECT_EQ(Text(buffer), "one");
    EXPECT_EQ(at.x, 3);
    EXPECT_EQ(at.y, 0);
    EXPECT_TRUE(buffer.DescribeUndo(description));
    EXPECT_EQ(description, "Typing");
    EXPECT_TRUE(buffer.DescribeRedo(description));
    EXPECT_EQ(description, "Paste");
    ASSERT_TRUE(buffer.Redo(at));
    EXPECT_EQ(Text(buffer), "ne two|three");
    EXPECT_FALSE(buffer.CanRedo());
}

TEST(TextBuffer, UndoToTheSavedStateClearsTheModifiedFlag) {
    const std::string path = ::testing::TempDir() + "undo-saved.txt";
    CCrystalTextBuffer buffer;
    buffer.InitEmpty();
    int line = 0, pos = 0;
    buffer.InsertText(nullptr, 0, 0, "saved", line, pos);
    ASSERT_TRUE(buffer.SaveToFile(path.c_str()));
    EXPECT_FALSE(buffer.IsModified());
    // The history now holds two records, with the save after the first. One undo reaches the saved
    // state, the next goes before it, and the redos pass it again.
    buffer.InsertText(nullptr, 0, 5, "!", line, pos);
    EXPECT_TRUE(buffer.IsModified());
    win::POINT at{};
    buffer.Undo(at);
    EXPECT_FALSE(buffer.IsModified());
    buffer.Undo(at);
    EXPECT_TRUE(buffer.IsModified());
    buffer.Redo(at);
    EXPECT_FALSE(buffer.IsModified());
    buffer.Redo(at);
    EXPECT_TRUE(buffer.IsModified());
    // Undo to before the save, then a new change: the saved state is gone
    // from the history, so no later undo or redo may call the text saved.
    buffer.Undo(at);
    buffer.Undo(at);
    // The new record replaces both undone ones, so the history is one record long, just as it was
    // at the save. Comparing positions alone would take this text for the saved one.
    buffer.InsertText(nullptr, 0, 0, "other", line, pos);
    while (buffer.Undo(at))
        EXPECT_TRUE(buffer.IsModified());
    while (buffer.Redo(at))
        EXPECT_TRUE(buffer.IsModified());
    ::unlink(path.c_str());
}

TEST(TextBuffer, TheRecordPastTheLimitDropsTheOldestGroup) {
    CCrystalTextBuffer buffer;
    buffer.InitEmpty();
    int line = 0, pos = 0;
    // Group 0 holds two records; the rest one each.
    buffer.OpenUndoGroup();
    buffer.InsertText(nullptr, 0, 0, "a", line, pos);
    buffer.InsertText(nullptr, 0, 1, "b", line, pos);
    buffer.CloseUndoGroup(nullptr);
    // i starts at 2 because the group gave two records and two characters; it is also the column
    // at the end of the line. With a limit of 1,024 the loop adds 1,022 records.
    for (int i = 2; i < kUndoLimit; ++i)
        buffer.InsertText(nullptr, 0, i, "c", line, pos);
    ASSERT_EQ(buffer.GetUndoRecordCount(), kUndoLimit);
    buffer.InsertText(nullptr, 0, kUndoLimit, "d", line, pos); // the 1,025th
    // 1,024 + 1 - 2 = 1,023, because the oldest group goes as a whole. Dropping one record would
    // leave b in front as half a group. The final undo loop therefore stops at ab, which no record
    // can take back.
    EXPECT_EQ(buffer.GetUndoRecordCount(), kUndoLimit - 1);
    EXPECT_EQ(buffer.GetUndoRecord(0).m_text, "c");
    EXPECT_TRUE(buffer.GetUndoRecord(0).m_dwFlags & UNDO_BEGINGROUP);
    win::POINT at{};
    while (buffer.Undo(at)) {
    }
    EXPECT_EQ(Text(buffer), "ab");
}

TEST(TextBuffer, AReadOnlyBufferRefusesEveryChangeSilently) {
    CCrystalTextBuffer buffer;
    buffer.InitEmpty();
    int line = 0, pos = 0;
    buffer.InsertText(nullptr, 0, 0, "keep\rthis", line, pos);
    // Undoing this insertion leaves a record on each side of the history position, so undo and
    // redo would both have work to do and only the read-only state can stop them. The view joins
    // later to miss the setup's notices.
    buffer.InsertText(nullptr, 1, 4, "!", line, pos);
    win::POINT at{};
    buffer.Undo(at);
    buffer.SetReadOnly(win::TRUE);
    RecordingView view;
    buffer.AddView(&view);
    EXPECT_FALSE(buffer.InsertText(nullptr, 0, 0, "x", line, pos));
    EXPECT_FALSE(buffer.DeleteText(nullptr, 0, 0, 1, 1));
    EXPECT_FALSE(buffer.Undo(at));
    EXPECT_FALSE(buffer.Redo(at));
    EXPECT_EQ(Text(buffer), "keep|this");
    EXPECT_EQ(buffer.GetUndoRecordCount(), 2);
    EXPECT_TRUE(buffer.CanRedo());
    EXPECT_TRUE(view.notices.empty());
}

TEST(TextBuffer, ViewsGetTheChangedRangeAndMoveTheirPositions) {
    CCrystalTextBuffer buffer;
    buffer.InitEmpty();
    RecordingView editing, other;
    buffer.AddView(&editing);
    buffer.AddView(&other);
    int line = 0, pos = 0;
    buffer.InsertText(&editing, 0, 0, "0123456789\rsecond", line, pos);
    ASSERT_EQ(other.notices.size(), 1u);
    EXPECT_EQ(other.notices[0].source, &editing);
    EXPECT_EQ(other.notices[0].flags, 0x0003u);
    EXPECT_EQ(other.notices[0].line, 0);

    // A caret exactly where text goes in stays in front of it.
    other.caret = {4, 0};
    buffer.InsertText(&editing, 0, 4, "ab", line, pos);
    // Text without a CR touches one line and gives 0x0101; an insertion that splits a line, or a
    // deletion that joins two, gives 0x0003.
    EXPECT_EQ(other.notices.back().flags, 0x0101u);
    EXPECT_EQ(other.caret.x, 4);
    other.caret = {5, 0};
    buffer.InsertText(&editing, 0, 4, "x\ry", line, pos);
    EXPECT_EQ(other.caret.x, 2);
    EXPECT_EQ(other.caret.y, 1);

    // Deletion: inside the range to its start, after it pulled back.
    struct Case {
        win::POINT start, end, point, expected;
    };
    const Case cases[] = {
        {{2, 1}, {3, 3}, {0, 0}, {0, 0}}, {{2, 1}, {3, 3}, {1, 1}, {1, 1}}, {{2, 1}, {3, 3}, {5, 1}, {2, 1}},
        {{2, 1}, {3, 3}, {9, 2}, {2, 1}}, {{2, 1}, {3, 3}, {1, 3}, {2, 1}}, {{2, 1}, {3, 3}, {7, 3}, {6, 1}},
        {{2, 1}, {3, 3}, {4, 5}, {4, 3}}, {{2, 1}, {6, 1}, {8, 1}, {4, 1}},
    };
    for (const Case& c : cases) {
        CDeleteContext context(c.start, c.end);
        win::POINT p = c.point;
        context.AdjustPoint(p);
        EXPECT_EQ(p.x, c.expected.x) << c.point.x << "," << c.point.y;
        EXPECT_EQ(p.y, c.expected.y) << c.point.x << "," << c.point.y;
    }
    buffer.DeleteText(&editing, 0, 1, 1, 1);
    EXPECT_EQ(other.notices.back().flags, 0x0003u);
    win::POINT at{};
    other.notices.clear();
    buffer.Undo(at);
    ASSERT_FALSE(other.notices.empty());
    EXPECT_EQ(other.notices.back().source, nullptr);
    EXPECT_EQ(buffer.GetLastChange().y, at.y);

    buffer.RemoveView(&other);
    other.notices.clear();
    buffer.InitEmpty();
    EXPECT_TRUE(other.notices.empty());
    ASSERT_FALSE(editing.notices.empty());
    EXPECT_EQ(editing.notices.back().flags, 0x1000u);
    EXPECT_EQ(editing.notices.back().line, -1);
}

TEST(TextBuffer, BookmarksMoveAsTheyShould) {
    CCrystalTextBuffer buffer;
    buffer.InitEmpty();
    int line = 0, pos = 0;
    buffer.InsertText(nullptr, 0, 0, std::string(11, '\r').c_str(), line, pos); // 12 lines
    RecordingView view;
    buffer.AddView(&view);
    buffer.ChangeLineFlag(2, LF_BOOKMARK(3), win::TRUE, win::TRUE);
    buffer.ChangeLineFlag(10, LF_BOOKMARK(3), win::TRUE, win::TRUE);
    EXPECT_EQ(buffer.GetLineFlags(2), 0u);
    EXPECT_EQ(buffer.FindLineWithFlag(LF_BOOKMARK(3)), 10);
    ASSERT_EQ(view.notices.size(), 3u);
    EXPECT_EQ(view.notices[1].line, 2);
    EXPECT_EQ(view.notices[1].flags, 0x0300u);
    // Not a single bit, or no change: nothing happens.
    view.notices.clear();
    buffer.ChangeLineFlag(5, LF_BOOKMARK(1) | LF_BOOKMARK(2), win::TRUE, win::FALSE);
    buffer.ChangeLineFlag(10, LF_BOOKMARK(3), win::TRUE, win::TRUE);
    buffer.ChangeLineFlag(-1, LF_BOOKMARK(4), win::FALSE, win::FALSE);
    EXPECT_TRUE(view.notices.empty());
    EXPECT_EQ(buffer.FindLineWithFlag(0x3), -1);
    buffer.ChangeLineFlag(-1, LF_BOOKMARK(3), win::FALSE, win::FALSE);
    EXPECT_EQ(buffer.FindLineWithFlag(LF_BOOKMARK(3)), -1);

    // Plain bookmarks on lines 3 and 7; the search wraps once.
    EXPECT_EQ(buffer.NextBookmarkedLine(0), -1);
    buffer.ChangeLineFlag(3, LF_BOOKMARKS, win::TRUE, win::FALSE);
    buffer.ChangeLineFlag(7, LF_BOOKMARKS, win::TRUE, win::FALSE);
    EXPECT_EQ(buffer.NextBookmarkedLine(3), 7);
    EXPECT_EQ(buffer.NextBookmarkedLine(5), 7);
    EXPECT_EQ(buffer.NextBookmarkedLine(7), 3);
    EXPECT_EQ(buffer.PrevBookmarkedLine(7), 3);
    EXPECT_EQ(buffer.PrevBookmarkedLine(2), 7);
    // Flags go with the lines that hold them.
    buffer.InsertText(nullptr, 0, 0, "\r\r", line, pos);
    EXPECT_TRUE(buffer.GetLineFlags(5) & LF_BOOKMARKS);
    buffer.DeleteText(nullptr, 4, 0, 6, 0);
    EXPECT_EQ(buffer.NextBookmarkedLine(0), 7);
    EXPECT_EQ(buffer.NextBookmarkedLine(7), 7);
}

TEST(TextBuffer, TrailBytesAreUtf8ContinuationBytesOfValidLines) {
    CCrystalTextBuffer buffer;
    buffer.InitEmpty();
    int line = 0, pos = 0;
    // "aé€b", then the same bytes with a stray 0xE9 that makes the line Latin-1.
    buffer.InsertText(nullptr, 0, 0, "a\xC3\xA9\xE2\x82\xAC" "b\r\xE9\xC3\xA9", line, pos);
    const std::vector<int> trails = {0, 0, 1, 0, 1, 1, 0};
    for (int i = 0; i < 7; ++i)
        EXPECT_EQ(buffer.IsTrailByteAt(0, i), trails[static_cast<std::size_t>(i)]) << i;
    EXPECT_TRUE(buffer.IsLineUtf8(0));
    EXPECT_FALSE(buffer.IsLineUtf8(1));
    for (int i = 0; i < 3; ++i)
        EXPECT_FALSE(buffer.IsTrailByteAt(1, i));
    // An edit that repairs the line is seen at once.
    buffer.DeleteText(nullptr, 1, 0, 1, 1);
    // C3 A9 is left, a valid pair with its second byte at column 1. A column or line past the end
    // answers false.
    EXPECT_TRUE(buffer.IsTrailByteAt(1, 1));
    EXPECT_FALSE(buffer.IsTrailByteAt(1, 5));
    EXPECT_FALSE(buffer.IsTrailByteAt(9, 0));
}
