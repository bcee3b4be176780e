// The rich-edit printer: a rich-edit control's text laid out by its
// formatting ranges on the printer, 7 x 9 inches a page from the
// printable origin, one document per copy.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include "platform/gdi/gditypes.h"

namespace lumen {

// ViewerContext.UserAbort, or 1 when no printer or a document would not
// start. `path` names the job ("Draft" for a temporary file).
int PrintRichEdit(win::HWND control, const char* path);

} // namespace lumen
