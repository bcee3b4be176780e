// CTrayIcon over the shell's notification call.
#include "core/trayicon.h"

#include <cstring>

#include "core/uiresources.h"

// Keeps one notification record in m_nid and hands it to the shell to add, change or delete an
// icon. SetIcon does the work: m_bShown picks the command, and the shell's answer sets m_bShown
// for the next call. The window and message join the record only through SetNotificationWnd, so
// set them before SetIcon.
CTrayIcon::CTrayIcon(win::UINT id) {
    RegisterUiResources();
    m_nid.uID = id;
    std::string tip = UiText(900);
    std::snprintf(m_nid.szTip, sizeof m_nid.szTip, "%s", tip.c_str());
}

CTrayIcon::~CTrayIcon() {
    SetIcon(nullptr, nullptr);
}

void CTrayIcon::SetNotificationWnd(win::HWND hwnd, win::UINT callbackMessage) {
    m_nid.hWnd = hwnd;
    m_nid.uCallbackMessage = callbackMessage;
}

bool CTrayIcon::SetIcon(win::HICON icon, const char* tip) {
    m_nid.uFlags = 0;
    win::DWORD command;
    if (icon) {
        command = m_bShown ? win::NIM_MODIFY : win::NIM_ADD;
        m_nid.hIcon = icon;
        m_nid.uFlags |= win::NIF_ICON;
    } else {
        if (!m_bShown)
            return true;
        command = win::NIM_DELETE;
    }
    if (tip) {
        // At most 127 bytes of the tip: the record's field is fixed.
        std::snprintf(m_nid.szTip, sizeof m_nid.szTip, "%s", tip);
    }
    if (m_nid.szTip[0])
        m_nid.uFlags |= win::NIF_TIP;
    if (m_nid.uCallbackMessage && m_nid.hWnd)
        m_nid.uFlags |= win::NIF_MESSAGE;
    bool ok = win::Shell_NotifyIcon(command, &m_nid) != win::FALSE;
    // A failed change also counts as not shown, so the next SetIcon with an icon sends an add.
    if (command == win::NIM_DELETE || !ok) {
        m_nid.hIcon = nullptr;
        m_bShown = false;
    } else {
        m_bShown = true;
    }
    return ok;
}

bool CTrayIcon::SetIconFromResource(win::UINT id) {
    if (!id)
        return SetIcon(nullptr, nullptr);
    std::string tip = UiText(id);
    return SetIcon(win::LoadAppIcon(id), tip.c_str());
}
