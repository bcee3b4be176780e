// Video files for loading, printing and copying one frame: the size and
// length of an AVI or QuickTime movie as the media interface reports them,
// and one frame of an AVI file as a packed DIB.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include "platform/base/types.h"

struct MediaInfo;

namespace lumen {

// Size and frame count into `info` (and the frame size into the context
// record); `avi` false asks for a QuickTime movie, whose frame count is one
// more. 0 when the file does not open as such a movie.
int ReadVideoInformation(const char* path, ::MediaInfo* info, bool avi);
// Frame `frame` (at or above `count`: the last) into ViewerContext.CurrentDib,
// which is freed first; the DIB or 0.
win::HGLOBAL GrabVideoFrame(const char* path, long frame, long count);
// The same for the file of a preview window, the frame number unlimited.
win::HGLOBAL GrabPaneFrame(win::HWND preview, long frame);

} // namespace lumen
