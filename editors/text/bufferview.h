// What the text buffer asks of each view attached to it. The syntax
// editor's views implement it; the buffer holds them in attachment order
// and never owns them. User-interface thread only.
#pragma once

#include "platform/base/types.h"

namespace editors {

class CUpdateContext;
struct SyntaxLanguage;

// Update flags of a change notice.
enum UpdateFlag : win::DWORD {
    UPDATE_LINES = 0x0001,      // the contents of lines changed
    UPDATE_LINECOUNT = 0x0002,  // lines were inserted or removed: everything below moved
    UPDATE_SINGLELINE = 0x0100, // only the one given line
    UPDATE_FLAGSONLY = 0x0200,  // only that line's flags
    UPDATE_RESET = 0x1000,      // everything
};

class CBufferView {
public:
    virtual ~CBufferView() = default;
    // A change: `context` (may be null) moves positions across it, `line`
    // is its first line (-1 with UPDATE_RESET). `source` made the change,
    // null for undo and redo.
    virtual void OnBufferChanged(CBufferView* source, CUpdateContext* context, win::DWORD flags, int line) = 0;
    // An undo group closed by this view: the action and text of its last record.
    virtual void OnEditGroupDone(int action, const char* text) {
        (void)action;
        (void)text;
    }
    // The language of the document's file name.
    virtual void SelectLanguage(SyntaxLanguage* language) { (void)language; }
    // A new empty document: forget positions and cached line data.
    virtual void ResetView() {}
};

} // namespace editors
