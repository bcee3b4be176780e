// CTrayIcon: the main window's notification-area icon (id 900, tip string
// 900). The notification window and callback message are set by the owner;
// without them the icon reports no mouse events.
//
// Threads: GUI thread only.
#pragma once

#include <string>

#include "platform/base/cmdtarget.h"
#include "platform/ui/shellnotify.h"

class CTrayIcon : public win::CCmdTarget {
public:
    explicit CTrayIcon(win::UINT id = 900);
    // Removes the icon.
    ~CTrayIcon() override;

    // Adds, changes or removes (icon null) the icon; the shell's answer.
    bool SetIcon(win::HICON icon, const char* tip);
    // Tip from string id and icon from icon resource id; 0 removes.
    bool SetIconFromResource(win::UINT id);
    void SetNotificationWnd(win::HWND hwnd, win::UINT callbackMessage);
    bool IsShown() const { return m_bShown; }
    const win::NOTIFYICONDATA& Data() const { return m_nid; }

private:
    win::NOTIFYICONDATA m_nid;
    bool m_bShown = false;
};
