// The animated GIF preview: one frame per call, composed over what the
// earlier frames left, drawn 1:1 at the window's origin, with a window timer
// set to the frame's delay. The host answers that timer by calling again.
//
// Ownership: the state block (`GifAnimState`) lives in the window's
// PreviewData.SearchBox and the canvas (a packed DIB of the logical screen)
// in PreviewData.ChildWindow; DestroyGIF frees both.
//
// Threads: the user-interface thread (window DCs and timers).
#pragma once

#include "platform/base/types.h"
#include "platform/gdi/gditypes.h"

namespace lumen {

// Export 57. restart non-zero: starts over and returns the first frame, which
// the caller keeps as the canvas in PreviewData.ChildWindow; 0: draws the
// next frame and returns 0.
win::HGLOBAL PreviewAniGIF(win::HWND window, const char* path, int restart, win::UINT timer);
// Export 62: frees the canvas, TypeData and the state; returns 0.
int DestroyGIF(win::HWND window);

// Where the animation's timer goes: the window timers, or a test's host.
class AniGifTimers {
public:
    virtual ~AniGifTimers() = default;
    virtual void Set(win::HWND window, win::UINT id, win::UINT milliseconds);
    virtual void Kill(win::HWND window, win::UINT id);
};
// Installs `timers` (not owned); null puts the window timers back.
void SetAniGifTimers(AniGifTimers* timers);

} // namespace lumen
