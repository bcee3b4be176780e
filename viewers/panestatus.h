// The texts the preview panes put into their frame's status bar: the
// document frames' bar is a row of labels, each part fitted to its text.
// GUI thread only.
#pragma once

#include <string>

class QStatusBar;

// Sets part `index` of the frame's bar; nothing when the bar or the part is missing.
void SetFrameStatusText(QStatusBar* bar, int index, const std::string& text);
