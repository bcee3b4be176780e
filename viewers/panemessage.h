// A pane's one-line message: the pane cleared to white and the text drawn
// black along its bottom edge.
//
// Threads: user-interface thread only.
#pragma once

#include "platform/base/types.h"

void DrawPaneMessage(win::HWND pane, const char* text);
