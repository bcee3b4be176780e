// The spreadsheet pane as the view of a document frame: made on the frame,
// with the frame's status bar for its texts, and gone with its widget.
// GUI thread only.
#pragma once

class CSSPreview;

namespace win {
class CMDIChildWnd;
}

// A new pane, not yet the frame's view (the frame switches to it); null
// when it cannot be made.
CSSPreview* CreateFrameSheetPane(win::CMDIChildWnd* frame);
