// Copying what the viewer shows to the clipboard: a file by its type code
// (MyClipFile) and the content of a preview window (MyPreviewClip). Images
// go as a packed DIB with its palette or as a bitmap, drawings as metafiles,
// documents, sheets and plain files as text, rich text through the control's
// own copy. The clipboard is opened for ViewerContext.OwnerWindow and
// emptied first; what is set on it is the clipboard's.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include "platform/base/types.h"

namespace lumen {

void MyClipFile(const char* path);
void MyPreviewClip(win::HWND preview);

// The current image on the clipboard (CF_PALETTE and CF_DIB, or CF_BITMAP);
// 1 when something was put. The image fields are cleared for what was given.
int CopyCurrentImage();
// The file's bytes as CF_TEXT, zero bytes as spaces; 1 when copied.
int CopyFileAsText(const char* path);

} // namespace lumen
