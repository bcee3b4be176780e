// The library's shared helpers for preview windows: error boxes, path
// splitting, the sheet previews' tracking outline, the drawing area of a
// preview, status lines drawn into it and its progress bar. A preview
// window's PreviewData is found through its user-data slot.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include "platform/gdi/gditypes.h"

namespace lumen {

// Text `id` (at most 199 characters) in an error box owned by the focused
// window, captioned with the context record's ErrorCaption.
int ShowErrorMessage(win::UINT id);
// Splits at the last '/': the folder keeps its separator, the name is what
// follows; no separator gives an empty folder. UTF-8 sequences are stepped
// over whole, so no byte inside a character is taken for a separator.
// Either output may be null.
void SplitPathName(char* folder, char* name, const char* path);
void DrawTrackRect(win::HWND preview, win::HDC dc);
void LayoutPreviewArea(win::HWND preview);
void DrawPreviewMessage(win::HWND preview, win::UINT id);
int InitPreviewProgress(win::HWND preview, int total);
void StepPreviewProgress(win::HWND preview);

constexpr win::UINT PBM_SETRANGE = 0x0401;
constexpr win::UINT PBM_STEPIT = 0x0405;
constexpr win::UINT PBM_SETSTEP = 0x0404;

} // namespace lumen
