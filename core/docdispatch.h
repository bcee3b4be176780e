// Opening files by file type: the seven document templates of the
// application and CBriskBApp::OpenDocumentByType (declared with the
// application object), which picks the template by the file type code,
// reuses or closes a window already showing the file, falls back along
// the openers to the hex viewer and keeps the number of document windows
// under "Default"/"number of view".
//
// Threads: GUI thread only.
#pragma once

#include <functional>
#include <string>

#include "platform/base/types.h"

// 1 when the file starts with "{\rtf", 0 when not (or empty), -1 when it
// cannot be opened for reading.
int IsRtfFile(const char* path);
// TRUE when the file's first count bytes equal the given ones; FALSE on any error.
win::BOOL FileStartsWith(const char* path, const void* bytes, std::size_t count);

// Makes the HTML preview view (second pane of an HTML frame) in place of
// the built-in page; a factory that answers null leaves the editor alone.
std::function<win::HWND(win::HWND frame)>& HtmlPreviewViewFactory();

// Resource and document ids of the templates.
inline constexpr win::UINT kDocumentResourceId = 800;
inline constexpr win::UINT kNewDocumentCommand = 43730;
