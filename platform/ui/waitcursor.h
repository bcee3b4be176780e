// The wait cursor for the life of the object: the whole application shows
// it while a long call runs on the GUI thread. Nested objects stack.
//
// Threads: GUI thread only.
#pragma once

#include "platform/ui/ui.h"

namespace win {

class HRBL_UI_API CWaitCursor {
public:
    CWaitCursor();
    ~CWaitCursor();
    CWaitCursor(const CWaitCursor&) = delete;
    CWaitCursor& operator=(const CWaitCursor&) = delete;

private:
    bool m_bShown = false;
};

} // namespace win
