// The MCI "avivideo" device over the AVI reader: open with the file as the
// element, MCI_WHERE (source size), MCI_WINDOW (the video window), MCI_PUT
// (the destination rectangle), MCI_SET (frames or milliseconds), MCI_STATUS
// (length, position, mode, frame rate), MCI_PLAY, MCI_PAUSE, MCI_RESUME,
// MCI_SEEK, MCI_STOP, MCI_SETAUDIO (accepted; the sound track is not played)
// and MCI_UPDATE, which draws the frame of the current position into a DC.
// The device draws nothing by itself: the window's owner draws it on its
// timer with MCI_UPDATE, so the device needs no window system. A play with
// MCI_NOTIFY posts MM_MCINOTIFY when the clock reaches its end or when it is
// cut short, as the wave device does.
//
// Threads: commands on the GUI thread; the end of a play is waited for on a
// thread of its own, which only posts the notification.
#pragma once

namespace win {

// Registers the driver with RegisterMciDriver; calling it again changes nothing.
void RegisterAviVideoDevice();

} // namespace win
