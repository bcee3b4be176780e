// The quick-view pane's text views: a plain text file, a rich-text file, the
// text of a word-processor document, and the text of a clipboard file, each
// in the viewer library's read-only rich-edit child of the pane (PaneState
// 15). GUI thread only.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "shared/previewdata.h"

// Documents the pane shows as text: plain text, Ami Pro, Word, WordPerfect,
// Write, Works, rich text.
constexpr bool IsPaneDocument(std::uint16_t type) { return type >= 300 && type <= 306; }

// Shows the pane record's file by its FileType (IsPaneDocument); false when
// the type is not one or the library shows nothing. A word-processor
// document's detected type is left in the record.
bool ShowPaneDocument(win::HWND pane, PreviewData& record);

// Shows the text file the library wrote for a clipboard file, then deletes
// it: the rich-edit child keeps the text. False when nothing was shown.
bool ShowClipboardText(win::HWND pane, const char* textCopy);
