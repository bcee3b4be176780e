// The one place where image loading, conversion, the clipboard and print
// dispatch reach the CGM (23) and WPG (24) renderers.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include "lumen/metafiles.h"

namespace lumen {

// The drawing rendered into ViewerContext.CurrentBitmap at the drawing
// area; 1 when it was.
int RenderCgmToBitmap(const char* path);
int RenderWpgToBitmap(const char* path);

// The drawing as a clipboard metafile; format 0 when there is none.
ClipboardPicture CgmClipboardMetafile(const char* path);
ClipboardPicture WpgClipboardMetafile(const char* path);

// The drawing recorded as a memory metafile, for conversions.
RecordedDrawing CgmRecordedMetafile(const char* path);
RecordedDrawing WpgRecordedMetafile(const char* path);

// The renderer writing a Windows metafile file itself; 1 when written.
int CgmToWmfFile(const char* path, const char* destination);
int WpgToWmfFile(const char* path, const char* destination);

// Printing: 0 printed, nonzero not.
int PrintCgmFile(win::HWND owner, const char* path);
int PrintWpgFile(win::HWND owner, const char* path);

} // namespace lumen
