/*
 * Shows a file as text in the pane by calling numbered functions of the viewer library, chosen by
 * the record's type.
 */
#include "viewers/panedocument.h"

#include <cstdio>
#include <string>

#include "lumen/binding.h"

bool ShowPaneDocument(win::HWND pane, PreviewData& record) {
    if (!IsPaneDocument(record.FileType) || !lumen::Library::Load())
        return false;
    switch (record.FileType) {
    case 300: return lumen::Library::Get<44>()(pane, record.FilePath) != 0;
    case 306: return lumen::Library::Get<45>()(pane, record.FilePath) != 0;
    default:
        // OpenDOC streams the extracted text from the record and frees it.
        return lumen::Library::Get<51>()(pane, record.FilePath) && lumen::Library::Get<43>()(pane) != 0;
    }
}

bool ShowClipboardText(win::HWND pane, const char* textCopy) {
    if (!textCopy || !*textCopy || !lumen::Library::Load())
        return false;
    // The name is copied first, so the file removed is the one opened even if the call changes the
    // caller's buffer.
    const std::string copy = textCopy;
    const bool shown = lumen::Library::Get<44>()(pane, copy.c_str()) != 0;
    std::remove(copy.c_str());
    return shown;
}
