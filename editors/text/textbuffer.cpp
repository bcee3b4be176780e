// The buffer's lines, changes, undo history, bookmarks and change notices.
// Loading and saving live in textfile.cpp.
#include "editors/text/textbuffer.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>

#include "editors/text/syntaxlanguage.h"
#include "editors/text/textstrings.h"
#include "editors/text/updatecontext.h"

namespace editors {

namespace {

// Keeps a document as an array of separately allocated byte lines and turns edits into line
// changes, view notices and undo records. InsertText and DeleteText check the range, let
// InternalInsert or InternalDelete change m_aLines and tell the views, and then add a record; Undo
// and Redo replay records through the same two internal methods without recording. m_nUndoPosition
// divides m_aUndoBuf into records to undo and records to redo, and comparing it with
// m_nSyncPosition settles the modified state after either. InsertText and DeleteText refuse until
// InitEmpty or a load has set m_bInit.
constexpr const char* kLineEnds[] = {"\r\n", "\n", "\r"};

// Rounds up to a multiple of 16 that is strictly greater than the length: 0 gives 16, 15 gives 16,
// 16 gives 32. An empty line therefore still owns a buffer, and short appends often need no new
// allocation.
int Capacity(std::size_t length) {
    return static_cast<int>((length / 16 + 1) * 16);
}

bool IsSingleBit(win::DWORD flag) {
    return std::has_single_bit(flag);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const unsigned char* s, std::size_t n) {
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra = 0;
        // Only the second byte has a range that depends on the lead byte; narrowing it for E0, ED,
        // F0 and F4 is what rejects overlong forms, surrogates and values that are too large.
        unsigned char low = 0x80, high = 0xBF;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            if (c == 0xE0)
                low = 0xA0;
            if (c == 0xED)
                high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            if (c == 0xF0)
                low = 0x90;
            if (c == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the line is invalid: with n = 4, i = 2 and extra = 2
        // only one following byte is left. The test also keeps the reads below in bounds.
        if (n - i <= extra)
            return false;
        if (s[i + 1] < low || s[i + 1] > high)
            return false;
        for (std::size_t k = 2; k <= extra; ++k)
            if ((s[i + k] & 0xC0) != 0x80)
                return false;
        i += extra + 1;
    }
    return true;
}

} // namespace

// A mode outside 0..2 falls back to CR LF.
const char* LineEndString(int mode) {
    return mode >= 0 && mode <= 2 ? kLineEnds[mode] : kLineEnds[0];
}

// The pieces are views into the text, so it must outlive them. The result has at least one piece,
// which InternalInsert relies on: "" gives one empty piece, and "a\r\nb\nc\r" gives "a", "b\nc"
// and "".
std::vector<std::string_view> SplitInsertedText(std::string_view text) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r')
            continue;
        pieces.push_back(text.substr(start, i - start));
        if (i + 1 < text.size() && text[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    pieces.push_back(text.substr(start));
    return pieces;
}

CCrystalTextBuffer::CCrystalTextBuffer() : m_nSourceEncoding(EditorDefaultEncoding) {
    m_aLines.push_back(MakeLine(nullptr, 0));
}

CCrystalTextBuffer::~CCrystalTextBuffer() = default;

// The bytes may be null when the length is 0. Buffer content past m_nLength is uninitialised, so
// readers must go by the length.
CCrystalTextBuffer::SLineInfo CCrystalTextBuffer::MakeLine(const char* bytes, std::size_t length) {
    SLineInfo line;
    line.m_nMax = Capacity(length);
    line.m_pcLine.reset(new char[static_cast<std::size_t>(line.m_nMax)]);
    if (length)
        std::memcpy(line.m_pcLine.get(), bytes, length);
    line.m_nLength = static_cast<int>(length);
    return line;
}

// The bytes must not lie in this line's own buffer, which may be replaced before they are copied.
// An empty append returns early and leaves the remembered UTF-8 state alone, so a caller that has
// shortened the line must reset that itself.
void CCrystalTextBuffer::AppendToLine(SLineInfo& line, const char* bytes, std::size_t length) {
    if (!length)
        return;
    const std::size_t total = static_cast<std::size_t>(line.m_nLength) + length;
    if (total > static_cast<std::size_t>(line.m_nMax)) {
        const int capacity = Capacity(total);
        std::unique_ptr<char[]> grown(new char[static_cast<std::size_t>(capacity)]);
        if (line.m_nLength)
            std::memcpy(grown.get(), line.m_pcLine.get(), static_cast<std::size_t>(line.m_nLength));
        line.m_pcLine = std::move(grown);
        line.m_nMax = capacity;
    }
    std::memcpy(line.m_pcLine.get() + line.m_nLength, bytes, length);
    line.m_nLength = static_cast<int>(total);
    line.m_nUtf8 = -1;
}

// With both positions at 0, the current text counts as the saved state, so undoing back to it
// later clears the modified flag. A group left open is ended as well.
void CCrystalTextBuffer::ResetHistory() {
    m_aUndoBuf.clear();
    m_nUndoPosition = 0;
    m_nSyncPosition = 0;
    m_bUndoGroup = win::FALSE;
    m_bUndoBeginGroup = win::FALSE;
    m_nUndoBufSize = kUndoLimit;
}

win::BOOL CCrystalTextBuffer::InitEmpty(int lineEndMode) {
    // The text, flags and history are all in their new state before a view is called, because
    // ResetView and the notice may read the buffer.
    m_aLines.clear();
    m_aLines.push_back(MakeLine(nullptr, 0));
    SetLineEndMode(lineEndMode);
    m_bInit = win::TRUE;
    m_bReadOnly = win::FALSE;
    ResetHistory();
    m_ptLastChange = {-1, -1};
    if (m_bModified)
        SetModified(win::FALSE);
    for (CBufferView* view : std::vector<CBufferView*>(m_lpViews))
        view->ResetView();
    NotifyViews(nullptr, nullptr, UPDATE_RESET, -1);
    return win::TRUE;
}

void CCrystalTextBuffer::FreeText() {
    // Views index line 0 even between a free and the next load.
    m_aLines.clear();
    m_aLines.push_back(MakeLine(nullptr, 0));
    m_aUndoBuf.clear();
    // Makes InsertText and DeleteText refuse until InitEmpty or a load sets it again.
    m_bInit = win::FALSE;
    m_ptLastChange = {-1, -1};
}

// Returns null when no language matches the extension; the views then keep the one they have.
SyntaxLanguage* CCrystalTextBuffer::SetLanguageFromFileName(const char* path) {
    SyntaxLanguage* language = FindLanguageByExtension(PathExtension(path));
    if (language)
        for (CBufferView* view : std::vector<CBufferView*>(m_lpViews))
            view->SelectLanguage(language);
    return language;
}

int CCrystalTextBuffer::GetLineLength(int line) const {
    return line >= 0 && line < GetLineCount() ? m_aLines[static_cast<std::size_t>(line)].m_nLength : 0;
}

// The bytes have no terminating NUL, so use them together with GetLineLength. The pointer stays
// good until this line is changed or removed; inserting other lines moves only the pointer's
// owner, not the bytes.
const char* CCrystalTextBuffer::GetLineText(int line) const {
    return line >= 0 && line < GetLineCount() ? m_aLines[static_cast<std::size_t>(line)].m_pcLine.get() : nullptr;
}

win::DWORD CCrystalTextBuffer::GetLineFlags(int line) const {
    return line >= 0 && line < GetLineCount() ? m_aLines[static_cast<std::size_t>(line)].m_dwFlags : 0;
}

// An invalid or reversed range leaves the text empty, just as an empty range does. The default
// separator is CR LF whatever the buffer's line-end mode is, and DeleteText counts on its two
// bytes.
void CCrystalTextBuffer::GetText(int startLine, int startChar, int endLine, int endChar, std::string& text,
                                 const char* lineEnd) const {
    text.clear();
    if (!IsValidPosition(startLine, startChar) || !IsValidPosition(endLine, endChar) || endLine < startLine ||
        (endLine == startLine && endChar < startChar))
        return;
    const char* separator = lineEnd ? lineEnd : "\r\n";
    const std::size_t separatorLength = std::strlen(separator);
    if (startLine == endLine) {
        text.assign(GetLineText(startLine) + startChar, static_cast<std::size_t>(endChar - startChar));
        return;
    }
    std::size_t total = static_cast<std::size_t>(GetLineLength(startLine) - startChar) +
                        static_cast<std::size_t>(endChar);
    for (int l = startLine + 1; l < endLine; ++l)
        total += static_cast<std::size_t>(GetLineLength(l));
    total += separatorLength * static_cast<std::size_t>(endLine - startLine);
    text.reserve(total);
    text.append(GetLineText(startLine) + startChar, static_cast<std::size_t>(GetLineLength(startLine) - startChar));
    for (int l = startLine + 1; l < endLine; ++l) {
        text.append(separator, separatorLength);
        text.append(GetLineText(l), static_cast<std::size_t>(GetLineLength(l)));
    }
    text.append(separator, separatorLength);
    text.append(GetLineText(endLine), static_cast<std::size_t>(endChar));
}

// Other values leave the mode as it is. The lines store no line ends, so a change of mode touches
// no text.
void CCrystalTextBuffer::SetLineEndMode(int mode) {
    if (mode >= 0 && mode <= 2)
        m_nCRLFMode = mode;
}

// A position equal to the line length is valid: it is the place after the last byte, where text
// can be appended.
bool CCrystalTextBuffer::IsValidPosition(int line, int pos) const {
    return line >= 0 && line < GetLineCount() && pos >= 0 && pos <= GetLineLength(line);
}

// Cuts the line at pos, appends the first piece there, adds the other pieces as new lines and puts
// the cut-off tail after the last one. Inserting "X\r\nY" at char 2 of "abcd" gives "abX" and
// "Ycd", with the end at line + 1, char 1. The line's flags stay with its first part, and the new
// lines start without flags.
void CCrystalTextBuffer::InternalInsert(CBufferView* source, int line, int pos,
                                        const std::vector<std::string_view>& pieces, int& endLine, int& endChar) {
    SLineInfo& target = m_aLines[static_cast<std::size_t>(line)];
    const std::string tail(target.m_pcLine.get() + pos, static_cast<std::size_t>(target.m_nLength - pos));
    target.m_nLength = pos;
    // AppendToLine does not reset this for an empty piece, yet the line has just been shortened.
    target.m_nUtf8 = -1;
    AppendToLine(target, pieces.front().data(), pieces.front().size());
    if (pieces.size() > 1) {
        Lines added;
        added.reserve(pieces.size() - 1);
        for (std::size_t i = 1; i < pieces.size(); ++i)
            added.push_back(MakeLine(pieces[i].data(), pieces[i].size()));
        m_aLines.insert(m_aLines.begin() + line + 1, std::make_move_iterator(added.begin()),
                        std::make_move_iterator(added.end()));
    }
    endLine = line + static_cast<int>(pieces.size()) - 1;
    // Looked up again because inserting lines may have moved the array and left the earlier
    // reference dangling.
    SLineInfo& last = m_aLines[static_cast<std::size_t>(endLine)];
    // Taken before the tail is appended, so it marks the end of the inserted text and not the end
    // of the line.
    endChar = last.m_nLength;
    AppendToLine(last, tail.data(), tail.size());

    CInsertContext context({pos, line}, {endChar, endLine});
    NotifyViews(source, &context, pieces.size() > 1 ? UPDATE_LINES | UPDATE_LINECOUNT : UPDATE_LINES | UPDATE_SINGLELINE,
                line);
    // SetModified is virtual, so it is called only when the state really changes and not on each
    // edit.
    if (!m_bModified)
        SetModified(win::TRUE);
    m_ptLastChange = {endChar, endLine};
}

// The range must already be valid and in order. The first line survives with its flags; the flags
// of the lines removed after it are lost, and undo does not bring them back.
void CCrystalTextBuffer::InternalDelete(CBufferView* source, int startLine, int startChar, int endLine,
                                        int endChar) {
    SLineInfo& first = m_aLines[static_cast<std::size_t>(startLine)];
    if (startLine == endLine) {
        // The two ranges can overlap, which memcpy does not allow.
        std::memmove(first.m_pcLine.get() + startChar, first.m_pcLine.get() + endChar,
                     static_cast<std::size_t>(first.m_nLength - endChar));
        first.m_nLength -= endChar - startChar;
        first.m_nUtf8 = -1;
        CDeleteContext context({startChar, startLine}, {endChar, endLine});
        NotifyViews(source, &context, UPDATE_LINES | UPDATE_SINGLELINE, startLine);
    } else {
        const SLineInfo& last = m_aLines[static_cast<std::size_t>(endLine)];
        // Copied before the erase below destroys the last line's buffer.
        const std::string tail(last.m_pcLine.get() + endChar, static_cast<std::size_t>(last.m_nLength - endChar));
        m_aLines.erase(m_aLines.begin() + startLine + 1, m_aLines.begin() + endLine + 1);
        SLineInfo& kept = m_aLines[static_cast<std::size_t>(startLine)];
        kept.m_nLength = startChar;
        kept.m_nUtf8 = -1;
        AppendToLine(kept, tail.data(), tail.size());
        // The context gives the range as it was before the deletion, so its end may lie beyond the
        // text the views now see.
        CDeleteContext context({startChar, startLine}, {endChar, endLine});
        NotifyViews(source, &context, UPDATE_LINES | UPDATE_LINECOUNT, startLine);
    }
    if (!m_bModified)
        SetModified(win::TRUE);
    m_ptLastChange = {startChar, startLine};
}

// This overload stops at the first NUL; text that contains NUL bytes needs the string_view one.
// Null counts as empty text.
win::BOOL CCrystalTextBuffer::InsertText(CBufferView* source, int line, int pos, const char* text, int& endLine,
                                         int& endChar, int action) {
    return InsertText(source, line, pos, std::string_view(text ? text : ""), endLine, endChar, action);
}

// The text must not point into the buffer's own lines, since it is read again for the undo record
// after the edit. Empty text at a valid position still makes a record and marks the buffer
// modified.
win::BOOL CCrystalTextBuffer::InsertText(CBufferView* source, int line, int pos, std::string_view text,
                                         int& endLine, int& endChar, int action) {
    if (m_bReadOnly || !m_bInit || !IsValidPosition(line, pos))
        return win::FALSE;
    // No resulting line can be longer than this sum, so line lengths and rounded capacities stay
    // within int.
    if (static_cast<std::size_t>(GetLineLength(line)) + text.size() > static_cast<std::size_t>(INT32_MAX / 2))
        return win::FALSE;
    // Groups do not nest, because the state is a single flag. A group is opened here only if the
    // caller has none; otherwise the record joins the caller's undo step.
    const bool ownGroup = !m_bUndoGroup;
    if (ownGroup)
        OpenUndoGroup();
    InternalInsert(source, line, pos, SplitInsertedText(text), endLine, endChar);
    // Added after the views were told, so a view that looks at the history in OnBufferChanged does
    // not find this change there yet.
    AddUndoRecord(true, {pos, line}, {endChar, endLine}, std::string(text), {}, action);
    if (ownGroup)
        CloseUndoGroup(source);
    return win::TRUE;
}

win::BOOL CCrystalTextBuffer::DeleteText(CBufferView* source, int startLine, int startChar, int endLine,
                                         int endChar, int action) {
    if (m_bReadOnly || !m_bInit || !IsValidPosition(startLine, startChar) || !IsValidPosition(endLine, endChar) ||
        endLine < startLine || (endLine == startLine && endChar < startChar))
        return win::FALSE;
    std::string text;
    GetText(startLine, startChar, endLine, endChar, text);
    // Holds the offset in the text of each CR LF that GetText put between lines. Deleting
    // "bc\r\nde\r\nf" from lines "abc", "de", "f" gives 2 and then 2 + 2 + 2 = 6. Both the text
    // and the offsets must be taken before InternalDelete.
    std::vector<std::size_t> breaks;
    if (endLine > startLine) {
        std::size_t at = static_cast<std::size_t>(GetLineLength(startLine) - startChar);
        for (int l = startLine + 1; l <= endLine; ++l) {
            breaks.push_back(at);
            at += 2 + static_cast<std::size_t>(GetLineLength(l));
        }
    }
    const bool ownGroup = !m_bUndoGroup;
    if (ownGroup)
        OpenUndoGroup();
    InternalDelete(source, startLine, startChar, endLine, endChar);
    AddUndoRecord(false, {startChar, startLine}, {endChar, endLine}, std::move(text), std::move(breaks), action);
    if (ownGroup)
        CloseUndoGroup(source);
    return win::TRUE;
}

void CCrystalTextBuffer::AddUndoRecord(bool insert, win::POINT start, win::POINT end, std::string text,
                                       std::vector<std::size_t> breaks, int action) {
    // The redo history goes; a saved state among it can no longer be reached.
    if (m_nUndoPosition < static_cast<int>(m_aUndoBuf.size())) {
        // With the save at 5 and undo gone back to 3, a new edit makes the saved state
        // unreachable; a save at 3 or earlier stays valid.
        if (m_nSyncPosition > m_nUndoPosition)
            m_nSyncPosition = -1;
        m_aUndoBuf.erase(m_aUndoBuf.begin() + m_nUndoPosition, m_aUndoBuf.end());
    }
    if (static_cast<int>(m_aUndoBuf.size()) >= m_nUndoBufSize) {
        // Drops the oldest group whole, since half a step could not be undone sensibly. If the
        // next group begins at record 3, three records go: a sync position of 5 becomes 2, 3
        // becomes 0, and 2 becomes -1.
        std::size_t drop = 1;
        while (drop < m_aUndoBuf.size() && !(m_aUndoBuf[drop].m_dwFlags & UNDO_BEGINGROUP))
            ++drop;
        m_aUndoBuf.erase(m_aUndoBuf.begin(), m_aUndoBuf.begin() + static_cast<std::ptrdiff_t>(drop));
        if (m_nSyncPosition >= 0)
            m_nSyncPosition = m_nSyncPosition >= static_cast<int>(drop) ? m_nSyncPosition - static_cast<int>(drop)
                                                                        : -1;
    }
    SUndoRecord record;
    record.m_dwFlags = insert ? UNDO_INSERT : 0;
    // Only the first record after the group was opened takes the mark; clearing the flag makes the
    // following ones part of the same step.
    if (m_bUndoBeginGroup) {
        record.m_dwFlags |= UNDO_BEGINGROUP;
        m_bUndoBeginGroup = win::FALSE;
    }
    record.m_ptStartPos = start;
    record.m_ptEndPos = end;
    record.m_nAction = action;
    record.m_text = std::move(text);
    record.m_breaks = std::move(breaks);
    m_aUndoBuf.push_back(std::move(record));
    m_nUndoPosition = static_cast<int>(m_aUndoBuf.size());
}

// When merging, the first new record gets no UNDO_BEGINGROUP, so Undo runs on through it into the
// previous group. At position 0 there is nothing to merge with and a new group starts anyway.
void CCrystalTextBuffer::OpenUndoGroup(win::BOOL mergeWithPrevious) {
    m_bUndoGroup = win::TRUE;
    m_bUndoBeginGroup = mergeWithPrevious && m_nUndoPosition != 0 ? win::FALSE : win::TRUE;
}

void CCrystalTextBuffer::CloseUndoGroup(CBufferView* view) {
    if (view && m_nUndoPosition > 0) {
        // m_bUndoGroup is still set while the view is called, so an InsertText or DeleteText made
        // directly from OnEditGroupDone opens no group and does not come back here. This flag
        // makes such an edit start its own undo step.
        m_bUndoBeginGroup = win::TRUE;
        const SUndoRecord& last = m_aUndoBuf[static_cast<std::size_t>(m_nUndoPosition - 1)];
        view->OnEditGroupDone(last.m_nAction, last.m_text.c_str());
    }
    m_bUndoGroup = win::FALSE;
}

// Applies one record without recording it and without the read-only check, which Undo and Redo
// make. The position becomes the start of a removed range or the end of restored text. The source
// passed on is null, as no view made the change.
void CCrystalTextBuffer::ApplyUndoRecord(const SUndoRecord& record, bool reverse, win::POINT& position) {
    // Undoing an insertion or redoing a deletion removes the range.
    const bool remove = (record.m_dwFlags & UNDO_INSERT) ? reverse : !reverse;
    if (remove) {
        InternalDelete(nullptr, record.m_ptStartPos.y, record.m_ptStartPos.x, record.m_ptEndPos.y,
                       record.m_ptEndPos.x);
        position = record.m_ptStartPos;
        return;
    }
    std::vector<std::string_view> pieces;
    const std::string_view text(record.m_text);
    if (record.m_dwFlags & UNDO_INSERT) {
        // Splits just as the original insertion did, so the restored text ends at the recorded
        // m_ptEndPos.
        pieces = SplitInsertedText(text);
    } else {
        // Cuts only at the recorded offsets, because a CR inside a line would mislead
        // SplitInsertedText. For "bc\r\nde\r\nf" with offsets 2 and 6 the pieces start at 0, 4 and
        // 8; the 2 added skips the CR LF.
        std::size_t start = 0;
        for (std::size_t at : record.m_breaks) {
            pieces.push_back(text.substr(start, at - start));
            start = at + 2;
        }
        pieces.push_back(text.substr(start));
    }
    int endLine = 0;
    int endChar = 0;
    InternalInsert(nullptr, record.m_ptStartPos.y, record.m_ptStartPos.x, pieces, endLine, endChar);
    position = {endChar, endLine};
}

// Replaying records marks the buffer modified, so arriving back at the saved position has to clear
// that here. A sync position of -1 never matches, and the buffer then stays modified until a save
// or a reset.
void CCrystalTextBuffer::SyncModifiedWithHistory() {
    if (m_bModified && m_nUndoPosition == m_nSyncPosition)
        SetModified(win::FALSE);
    else if (!m_bModified && m_nUndoPosition != m_nSyncPosition)
        SetModified(win::TRUE);
}

win::BOOL CCrystalTextBuffer::Undo(win::POINT& position) {
    if (m_bReadOnly || !CanUndo())
        return win::FALSE;
    // Takes records from last to first, as each one's positions hold only once the later changes
    // are undone. If groups begin at records 0 and 2 and the position is 5, it applies 4, 3 and 2
    // and stops at 2. The test for 0 also ends the loop when the first record has no mark, which
    // happens once AddUndoRecord has dropped the start of a group still open.
    for (;;) {
        --m_nUndoPosition;
        const SUndoRecord& record = m_aUndoBuf[static_cast<std::size_t>(m_nUndoPosition)];
        ApplyUndoRecord(record, true, position);
        if ((record.m_dwFlags & UNDO_BEGINGROUP) || m_nUndoPosition == 0)
            break;
    }
    SyncModifiedWithHistory();
    return win::TRUE;
}

win::BOOL CCrystalTextBuffer::Redo(win::POINT& position) {
    if (m_bReadOnly || !CanRedo())
        return win::FALSE;
    // Looks at the next record's mark, not the one just applied: from position 2 it goes on until
    // another group begins or the history ends.
    do {
        ApplyUndoRecord(m_aUndoBuf[static_cast<std::size_t>(m_nUndoPosition)], false, position);
        ++m_nUndoPosition;
    } while (m_nUndoPosition < static_cast<int>(m_aUndoBuf.size()) &&
             !(m_aUndoBuf[static_cast<std::size_t>(m_nUndoPosition)].m_dwFlags & UNDO_BEGINGROUP));
    SyncModifiedWithHistory();
    return win::TRUE;
}

win::BOOL CCrystalTextBuffer::DescribeAction(int action, std::string& text) const {
    // Codes outside the known range get the text for CE_ACTION_UNKNOWN. The texts are numbered in
    // the order of the action codes, so a new code needs its text at the matching place and this
    // upper bound raised.
    const int code = action >= CE_ACTION_UNKNOWN && action <= CE_ACTION_SPELL ? action : CE_ACTION_UNKNOWN;
    return LoadEditorText(kActionTextBase + static_cast<win::UINT>(code), text) ? win::TRUE : win::FALSE;
}

win::BOOL CCrystalTextBuffer::DescribeUndo(std::string& text) const {
    if (!CanUndo())
        return win::FALSE;
    // Goes back to the first record of the step that Undo would take, whose action names the whole
    // step.
    int index = m_nUndoPosition - 1;
    while (index > 0 && !(m_aUndoBuf[static_cast<std::size_t>(index)].m_dwFlags & UNDO_BEGINGROUP))
        --index;
    return DescribeAction(m_aUndoBuf[static_cast<std::size_t>(index)].m_nAction, text);
}

win::BOOL CCrystalTextBuffer::DescribeRedo(std::string& text) const {
    if (!CanRedo())
        return win::FALSE;
    // Undo stops at the first record of a group, so this gives the same name that DescribeUndo
    // gave for the step.
    return DescribeAction(m_aUndoBuf[static_cast<std::size_t>(m_nUndoPosition)].m_nAction, text);
}

// Changes a flag without touching the modified state or the undo history. Line -1 means the first
// line that has the flag, which lets a caller clear a bookmark without knowing where it is. A flag
// value that is not exactly one bit is ignored.
void CCrystalTextBuffer::ChangeLineFlag(int line, win::DWORD flag, win::BOOL set,
                                        win::BOOL removeFromPreviousLine) {
    if (!IsSingleBit(flag))
        return;
    if (line == -1) {
        line = FindLineWithFlag(flag);
        if (line == -1)
            return;
    }
    if (line < 0 || line >= GetLineCount())
        return;
    SLineInfo& info = m_aLines[static_cast<std::size_t>(line)];
    const win::DWORD flags = set ? info.m_dwFlags | flag : info.m_dwFlags & ~flag;
    if (flags == info.m_dwFlags)
        return;
    if (set && removeFromPreviousLine) {
        // Stops at the first other holder, which is enough as long as the flag is always set with
        // removeFromPreviousLine.
        for (int other = 0; other < GetLineCount(); ++other) {
            if (other != line && (m_aLines[static_cast<std::size_t>(other)].m_dwFlags & flag)) {
                m_aLines[static_cast<std::size_t>(other)].m_dwFlags &= ~flag;
                NotifyViews(nullptr, nullptr, UPDATE_SINGLELINE | UPDATE_FLAGSONLY, other);
                break;
            }
        }
    }
    info.m_dwFlags = flags;
    NotifyViews(nullptr, nullptr, UPDATE_SINGLELINE | UPDATE_FLAGSONLY, line);
}

int CCrystalTextBuffer::FindLineWithFlag(win::DWORD flag) const {
    if (!IsSingleBit(flag))
        return -1;
    for (int line = 0; line < GetLineCount(); ++line)
        if (m_aLines[static_cast<std::size_t>(line)].m_dwFlags & flag)
            return line;
    return -1;
}

int CCrystalTextBuffer::FindBookmark(int line, int step) const {
    const int count = GetLineCount();
    // The buffer holds at least one line, so the clamp range is valid and the remainder below
    // never divides by zero.
    line = std::clamp(line, 0, count - 1);
    // Round the end once; the line itself comes last.
    for (int i = 1; i <= count; ++i) {
        const int candidate = ((line + step * i) % count + count) % count;
        if (m_aLines[static_cast<std::size_t>(candidate)].m_dwFlags & LF_BOOKMARKS)
            return candidate;
    }
    return -1;
}

int CCrystalTextBuffer::NextBookmarkedLine(int line) const {
    return FindBookmark(line, 1);
}

int CCrystalTextBuffer::PrevBookmarkedLine(int line) const {
    return FindBookmark(line, -1);
}

bool CCrystalTextBuffer::IsLineUtf8(int line) const {
    if (line < 0 || line >= GetLineCount())
        return false;
    const SLineInfo& info = m_aLines[static_cast<std::size_t>(line)];
    // Checked on first use and remembered in a mutable field, so code that changes a line's bytes
    // must set m_nUtf8 back to -1.
    if (info.m_nUtf8 < 0)
        info.m_nUtf8 = IsValidUtf8(reinterpret_cast<const unsigned char*>(info.m_pcLine.get()),
                                   static_cast<std::size_t>(info.m_nLength))
                           ? 1
                           : 0;
    return info.m_nUtf8 == 1;
}

win::BOOL CCrystalTextBuffer::IsTrailByteAt(int line, int pos) const {
    if (pos < 0 || pos >= GetLineLength(line))
        return win::FALSE;
    const auto byte = static_cast<unsigned char>(GetLineText(line)[pos]);
    // The cheap byte test comes first, so the whole line is checked only when needed. In a line
    // that is not valid UTF-8 such a byte counts as an ordinary character.
    return (byte & 0xC0) == 0x80 && IsLineUtf8(line) ? win::TRUE : win::FALSE;
}

// The buffer does not own the view, which must call RemoveView before it goes away. A view added
// twice is told twice, and RemoveView takes out one entry per call.
void CCrystalTextBuffer::AddView(CBufferView* view) {
    m_lpViews.push_back(view);
}

void CCrystalTextBuffer::RemoveView(CBufferView* view) {
    auto found = std::find(m_lpViews.begin(), m_lpViews.end(), view);
    if (found != m_lpViews.end())
        m_lpViews.erase(found);
}

// The view that made the change is told as well and can recognise itself by source. Because the
// loop runs over a copy, a view removed by another view during the loop still gets this notice.
void CCrystalTextBuffer::NotifyViews(CBufferView* source, CUpdateContext* context, win::DWORD flags, int line) {
    // A view may detach itself while it is told.
    for (CBufferView* view : std::vector<CBufferView*>(m_lpViews))
        view->OnBufferChanged(source, context, flags, line);
}

void CCrystalTextBuffer::SetModified(win::BOOL modified) {
    m_bModified = modified;
}

} // namespace editors
