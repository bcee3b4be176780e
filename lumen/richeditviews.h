// Text in read-only rich-edit children of preview windows: plain text
// files, rich-text files and the text GetDOC extracted from a document,
// each in a "RICHEDIT" child (id 116) that fills the preview; the hidden
// rich-edit control through which other services read a rich-text file as
// plain text; the plain-text save of a control; and the line width of the
// views (seven inches, or the window's width).
//
// Ownership: a child belongs to its preview window (PreviewData.ChildWindow);
// a hidden control belongs to its caller, who destroys it.
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstdint>

#include "platform/base/types.h"

namespace lumen {

// FileTypeCode of a rich-text file.
constexpr std::uint16_t kRichTextDocument = 306;

// Exports 44, 45, 43 and 46.
int OpenText(win::HWND preview, const char* path);
int OpenRTF(win::HWND preview, const char* path);
int OpenDOC(win::HWND preview);
int SetEditWidth(win::HWND preview, win::HWND edit);

int CreateRichEditChild(win::HWND preview);
win::HWND CreateHiddenRichEdit(win::HWND parent);
// Characters read into the control; 0 for an empty path, an unreadable
// file or nothing read.
int StreamTextFile(const char* path, win::HWND control);
int StreamRtfFile(const char* path, win::HWND control);
int SaveRichEditText(char* path, win::HWND control);
void SetDefaultCharFormat(win::HWND control);

} // namespace lumen
