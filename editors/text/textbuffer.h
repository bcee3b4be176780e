// CCrystalTextBuffer: the text of one syntax-editor document as an array of
// lines, with the undo history, loading and saving, bookmarks, and change
// notices to the views attached to it (all views of a document share it).
//
// The text model: lines hold the file's bytes as they are (no line-end
// bytes); a file loads and saves back byte for byte, code-page conversion
// aside. The buffer never holds zero lines once initialised. A load builds
// a fresh line array and replaces the text only on success; a save writes
// a temporary file beside the target and renames it over the target.
// User-interface thread only; no locks.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "editors/text/bufferview.h"
#include "editors/text/linesource.h"
#include "platform/base/types.h"

namespace editors {

struct SyntaxLanguage;

// Line-end modes: 0 CR LF, 1 LF, 2 CR.
inline constexpr int CRLF_STYLE_DOS = 0;
inline constexpr int CRLF_STYLE_UNIX = 1;
inline constexpr int CRLF_STYLE_MAC = 2;
// The line-end string of a mode (0..2).
const char* LineEndString(int mode);

// Line flags: numbered bookmarks 0..9 (each on one line at most) and the
// plain bookmark (any number of lines).
constexpr win::DWORD LF_BOOKMARK(int number) {
    return win::DWORD{1} << number;
}
inline constexpr win::DWORD LF_BOOKMARKS = 0x00080000;

// Undo action codes.
enum UndoAction : int {
    CE_ACTION_UNKNOWN = 0,
    CE_ACTION_PASTE = 1,
    CE_ACTION_DELSEL = 2,
    CE_ACTION_CUT = 3,
    CE_ACTION_TYPING = 4,
    CE_ACTION_BACKSPACE = 5,
    CE_ACTION_INDENT = 6,
    CE_ACTION_DRAGDROP = 7,
    CE_ACTION_REPLACE = 8,
    CE_ACTION_DELETE = 9,
    CE_ACTION_AUTOINDENT = 10,
    CE_ACTION_AUTOCOMPLETE = 11,
    CE_ACTION_AUTOEXPAND = 12,
    CE_ACTION_LOWERCASE = 13,
    CE_ACTION_UPPERCASE = 14,
    CE_ACTION_SWAPCASE = 15,
    CE_ACTION_CAPITALIZE = 16,
    CE_ACTION_SENTENCIZE = 17,
    CE_ACTION_RECODE = 18,
    CE_ACTION_SPELL = 19,
};

inline constexpr win::DWORD UNDO_INSERT = 0x0001;
inline constexpr win::DWORD UNDO_BEGINGROUP = 0x0100;
inline constexpr int kUndoLimit = 1024;

class CCrystalTextBuffer : public CTextLineSource {
public:
    struct SLineInfo {
        std::unique_ptr<char[]> m_pcLine; // no line end, not NUL-terminated
        int m_nLength = 0;
        int m_nMax = 0;
        win::DWORD m_dwFlags = 0;
        // Whether the line is valid UTF-8: -1 not known yet, 0 no, 1 yes.
        mutable signed char m_nUtf8 = -1;
    };

    struct SUndoRecord {
        win::DWORD m_dwFlags = 0;
        win::POINT m_ptStartPos{0, 0};
        win::POINT m_ptEndPos{0, 0};
        int m_nAction = CE_ACTION_UNKNOWN;
        std::string m_text; // lines joined with CR LF
        // For a deletion over several lines: where the line breaks fell in
        // m_text, so that undo restores lines holding CR or LF bytes exactly.
        std::vector<std::size_t> m_breaks;
    };

    CCrystalTextBuffer();
    ~CCrystalTextBuffer() override;
    CCrystalTextBuffer(const CCrystalTextBuffer&) = delete;
    CCrystalTextBuffer& operator=(const CCrystalTextBuffer&) = delete;

    // Lifetime and files.
    win::BOOL InitEmpty(int lineEndMode = CRLF_STYLE_DOS);
    void FreeText();
    win::BOOL LoadFromFile(const char* path, int lineEndMode = -1);
    win::BOOL SaveToFile(const char* path, int lineEndMode = -1, win::BOOL clearModified = win::TRUE);
    // The errno of the last failed load or save (0 after a success).
    int GetLastFileError() const { return m_nLastFileError; }
    // After a save whose final rename failed: the temporary file that holds
    // the text (empty otherwise).
    const std::string& GetKeptTempFile() const { return m_strKeptTempFile; }
    SyntaxLanguage* SetLanguageFromFileName(const char* path);

    // Reading.
    int GetLineCount() const { return static_cast<int>(m_aLines.size()); }
    int GetLineLength(int line) const override;
    const char* GetLineText(int line) const override;
    win::DWORD GetLineFlags(int line) const;
    void GetText(int startLine, int startChar, int endLine, int endChar, std::string& text,
                 const char* lineEnd = nullptr) const;
    int GetLineEndMode() const { return m_nCRLFMode; }
    void SetLineEndMode(int mode);
    win::BOOL IsModified() const { return m_bModified; }
    win::BOOL GetReadOnly() const { return m_bReadOnly; }
    void SetReadOnly(win::BOOL readOnly) { m_bReadOnly = readOnly; }
    win::BOOL IsInitialized() const { return m_bInit; }
    win::POINT GetLastChange() const { return m_ptLastChange; }
    win::BOOL CanUndo() const { return m_nUndoPosition > 0; }
    win::BOOL CanRedo() const { return m_nUndoPosition < static_cast<int>(m_aUndoBuf.size()); }
    // Code-page index of the file (-1: no conversion).
    int GetSourceEncoding() const { return m_nSourceEncoding; }
    void SetSourceEncoding(int encoding) { m_nSourceEncoding = encoding; }

    // Changing; both refuse (FALSE) while read-only. Text is split into
    // lines at each CR (CR LF counts as one); a lone LF stays in the line.
    win::BOOL InsertText(CBufferView* source, int line, int pos, const char* text, int& endLine, int& endChar,
                         int action = CE_ACTION_UNKNOWN);
    win::BOOL InsertText(CBufferView* source, int line, int pos, std::string_view text, int& endLine, int& endChar,
                         int action = CE_ACTION_UNKNOWN);
    win::BOOL DeleteText(CBufferView* source, int startLine, int startChar, int endLine, int endChar,
                         int action = CE_ACTION_UNKNOWN);

    // Undo groups: one group is one undo step.
    void OpenUndoGroup(win::BOOL mergeWithPrevious = win::FALSE);
    void CloseUndoGroup(CBufferView* view);
    win::BOOL Undo(win::POINT& position);
    win::BOOL Redo(win::POINT& position);
    win::BOOL DescribeUndo(std::string& text) const;
    win::BOOL DescribeRedo(std::string& text) const;
    virtual win::BOOL DescribeAction(int action, std::string& text) const;
    int GetUndoRecordCount() const { return static_cast<int>(m_aUndoBuf.size()); }
    const SUndoRecord& GetUndoRecord(int index) const { return m_aUndoBuf[static_cast<std::size_t>(index)]; }

    // Flags and bookmarks.
    void ChangeLineFlag(int line, win::DWORD flag, win::BOOL set, win::BOOL removeFromPreviousLine);
    int FindLineWithFlag(win::DWORD flag) const;
    int NextBookmarkedLine(int line) const;
    int PrevBookmarkedLine(int line) const;
    // TRUE for a UTF-8 continuation byte of a line that is valid UTF-8: no
    // position may fall there.
    win::BOOL IsTrailByteAt(int line, int pos) const;
    // Whether the line's bytes are valid UTF-8 (remembered until it changes).
    bool IsLineUtf8(int line) const;

    // Views.
    void AddView(CBufferView* view);
    void RemoveView(CBufferView* view);
    void NotifyViews(CBufferView* source, CUpdateContext* context, win::DWORD flags, int line);

    virtual void SetModified(win::BOOL modified);

private:
    using Lines = std::vector<SLineInfo>;

    static SLineInfo MakeLine(const char* bytes, std::size_t length);
    static void AppendToLine(SLineInfo& line, const char* bytes, std::size_t length);
    bool IsValidPosition(int line, int pos) const;
    // The next line with the plain bookmark in the direction of `step`.
    int FindBookmark(int line, int step) const;
    // The change itself, without undo recording; `pieces` are the lines of
    // the inserted text.
    void InternalInsert(CBufferView* source, int line, int pos, const std::vector<std::string_view>& pieces,
                        int& endLine, int& endChar);
    void InternalDelete(CBufferView* source, int startLine, int startChar, int endLine, int endChar);
    void AddUndoRecord(bool insert, win::POINT start, win::POINT end, std::string text,
                       std::vector<std::size_t> breaks, int action);
    void ApplyUndoRecord(const SUndoRecord& record, bool reverse, win::POINT& position);
    void SyncModifiedWithHistory();
    void ResetHistory();
    bool ReadLines(const char* path, int& mode, Lines& lines, int encoding);

    int m_nSourceEncoding;
    win::BOOL m_bInit = win::FALSE;
    win::BOOL m_bReadOnly = win::FALSE;
    win::BOOL m_bModified = win::FALSE;
    int m_nCRLFMode = CRLF_STYLE_DOS;
    int m_nUndoBufSize = kUndoLimit;
    Lines m_aLines;
    std::vector<SUndoRecord> m_aUndoBuf;
    int m_nUndoPosition = 0;
    // The undo position at the last load or save; -1 when that state left
    // the history (its records were dropped or overwritten).
    int m_nSyncPosition = 0;
    win::BOOL m_bUndoGroup = win::FALSE;
    win::BOOL m_bUndoBeginGroup = win::FALSE;
    win::POINT m_ptLastChange{-1, -1};
    std::vector<CBufferView*> m_lpViews;
    int m_nLastFileError = 0;
    std::string m_strKeptTempFile;
};

// Splits text into lines at each CR, a CR LF counting as one line end.
std::vector<std::string_view> SplitInsertedText(std::string_view text);

} // namespace editors
