// The program-wide drag state the local and FTP views share: which kind of
// drag of ours runs (1 while one started by an FTP view or the local list
// runs, 0 when none; the folder tree uses other values) and whether the
// current drag uses the right mouse button.
//
// Threads: user-interface thread only.
#pragma once

extern int g_dragSourceKind;
extern bool g_rightButtonDrag;
