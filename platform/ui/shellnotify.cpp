// Tray icons: one QSystemTrayIcon per (window, id), made on add and deleted
// on delete; activation signals become the window's callback message.
#include "platform/ui/shellnotify.h"

#include <cstring>
#include <map>
#include <memory>

#include <QIcon>
#include <QSystemTrayIcon>

#include "platform/base/messages.h"
#include "platform/ui/wnd.h"

namespace win {
namespace {

// Keeps tray icons in a map keyed by window and id, and turns clicks on them into posted window
// messages. Shell_NotifyIcon adds, changes or erases an entry, and Apply copies over just the
// fields flagged in the request. Icon handles are numbers that lead back to a second table of
// QIcons. A click looks its entry up again by key, so it uses the callback message set last.
struct TrayEntry {
    std::unique_ptr<QSystemTrayIcon> icon;
    UINT callback = 0;
};

std::map<std::pair<HWND, UINT>, TrayEntry>& Icons() {
    // Allocated and never freed, so no tray icon is destroyed during static destruction, when the
    // Qt application may be gone.
    static auto* icons = new std::map<std::pair<HWND, UINT>, TrayEntry>;
    return *icons;
}

std::map<UINT, QIcon>& IconTable() {
    static auto* table = new std::map<UINT, QIcon>;
    return *table;
}

// Negative asks the desktop, 0 means no notification area and a positive number means there is
// one.
int g_override = -1;

void Apply(TrayEntry& entry, HWND hwnd, UINT id, const NOTIFYICONDATA& data) {
    if (data.uFlags & NIF_ICON)
        entry.icon->setIcon(IconOfHandle(data.hIcon));
    // The length is bounded by the array, so a tip that fills all 128 bytes without a terminator
    // is not read past its end.
    if (data.uFlags & NIF_TIP)
        entry.icon->setToolTip(QString::fromUtf8(data.szTip, static_cast<int>(strnlen(data.szTip, sizeof data.szTip))));
    if ((data.uFlags & NIF_MESSAGE) && data.hWnd)
        entry.callback = data.uCallbackMessage;
    (void)hwnd;
    (void)id;
}

} // namespace

bool IsNotificationAreaAvailable() {
    if (g_override >= 0)
        return g_override != 0;
    return QSystemTrayIcon::isSystemTrayAvailable();
}

void SetNotificationAreaOverride(int available) {
    g_override = available;
}

HICON RegisterAppIcon(UINT id, const QIcon& icon) {
    IconTable()[id] = icon;
    // One is added so that id 0 does not become a null handle: id 0 gives 1 and id 128 gives 129.
    // IconOfHandle takes it off again.
    return reinterpret_cast<HICON>(static_cast<std::uintptr_t>(id) + 1);
}

HICON LoadAppIcon(UINT id) {
    return IconTable().count(id) ? reinterpret_cast<HICON>(static_cast<std::uintptr_t>(id) + 1) : nullptr;
}

QIcon IconOfHandle(HICON icon) {
    if (!icon)
        return {};
    auto it = IconTable().find(static_cast<UINT>(reinterpret_cast<std::uintptr_t>(icon) - 1));
    return it == IconTable().end() ? QIcon() : it->second;
}

BOOL Shell_NotifyIcon(DWORD message, const NOTIFYICONDATA* data) {
    if (!data)
        return FALSE;
    auto key = std::make_pair(data->hWnd, data->uID);
    auto& icons = Icons();
    auto it = icons.find(key);
    switch (message) {
    case NIM_ADD: {
        // A second add for the same window and id fails and leaves the existing icon as it was.
        if (it != icons.end() || !IsNotificationAreaAvailable())
            return FALSE;
        TrayEntry entry;
        entry.icon = std::make_unique<QSystemTrayIcon>();
        // The click handler captures the key values, not the entry, because the local entry is
        // moved into the map below.
        HWND hwnd = data->hWnd;
        UINT id = data->uID;
        QObject::connect(entry.icon.get(), &QSystemTrayIcon::activated, entry.icon.get(),
                         [hwnd, id](QSystemTrayIcon::ActivationReason reason) {
                             if (reason == QSystemTrayIcon::Context)
                                 SimulateNotificationClick(hwnd, id, WM_RBUTTONDOWN);
                             else if (reason == QSystemTrayIcon::DoubleClick)
                                 SimulateNotificationClick(hwnd, id, WM_LBUTTONDBLCLK);
                         });
        // The picture and tip are set before show, so the icon does not first appear without them.
        Apply(entry, hwnd, id, *data);
        entry.icon->show();
        icons.emplace(key, std::move(entry));
        return TRUE;
    }
    case NIM_MODIFY:
        if (it == icons.end())
            return FALSE;
        Apply(it->second, data->hWnd, data->uID, *data);
        return TRUE;
    case NIM_DELETE:
        if (it == icons.end())
            return FALSE;
        // Erasing the entry destroys its QSystemTrayIcon, which takes the icon off the desktop.
        icons.erase(it);
        return TRUE;
    default:
        return FALSE;
    }
}

int NotificationIconCount() {
    return static_cast<int>(Icons().size());
}

// Real clicks come through here too. The message is posted, so the window handles it later,
// outside the icon's signal, and may delete the icon then. An icon without a callback message
// gives FALSE.
BOOL SimulateNotificationClick(HWND hwnd, UINT id, UINT mouseMessage) {
    auto it = Icons().find(std::make_pair(hwnd, id));
    if (it == Icons().end() || !it->second.callback)
        return FALSE;
    return PostMessage(hwnd, it->second.callback, id, static_cast<LPARAM>(mouseMessage));
}

} // namespace win
