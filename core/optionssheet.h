// The "Default Options" sheet: every page of the options in one tree
// property sheet, in the order the pages are added (the tree groups them by
// their captions). The main frame's "Default Options..." command checks the
// protection password and then calls RunDefaultOptionsSheet.
//
// Threads: user-interface thread.
#pragma once

#include "platform/base/types.h"

inline constexpr win::UINT ID_DEFAULT_OPTIONS = 41049;

// Builds the sheet (caption "Default Options", owner the frame, no Apply
// button) with its pages, the text editor's page joining through the
// editors' services, runs it modally and then saves every option to the
// profile, whatever the sheet returned. Returns the sheet's end code.
int RunDefaultOptionsSheet(win::HWND frame);
