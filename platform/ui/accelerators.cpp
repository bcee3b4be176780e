// Accelerator tables by module and id, and the mapping of Qt's keys.
#include "platform/ui/accelerators.h"

#include <map>
#include <memory>
#include <utility>

#include <Qt>

namespace win {
namespace {

// An HACCEL is the address of one of these, cast both ways by the functions below.
struct Table {
    std::vector<ACCEL> entries;
};

// Built on first use, so a table can be registered even while other static objects are still being
// set up.
std::map<std::pair<HINSTANCE, UINT>, std::unique_ptr<Table>>& Tables() {
    static std::map<std::pair<HINSTANCE, UINT>, std::unique_ptr<Table>> tables;
    return tables;
}

} // namespace

UINT VirtualKeyFromQt(int key) {
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return static_cast<UINT>(key);
    // Both ranges run without gaps, so the offset carries over: F5 is 0x70 + 4 = 0x74.
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return VK_F1 + static_cast<UINT>(key - Qt::Key_F1);
    switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as a key of its own; here it is Tab, with Shift left to the state bits.
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    default: return 0;
    }
}

BYTE KeyStateFromQt(int modifiers) {
    BYTE state = 0;
    if (modifiers & Qt::ShiftModifier)
        state |= FSHIFT;
    if (modifiers & Qt::ControlModifier)
        state |= FCONTROL;
    if (modifiers & Qt::AltModifier)
        state |= FALT;
    return state;
}

void RegisterAcceleratorTable(HINSTANCE module, UINT id, const std::vector<ACCEL>& entries) {
    // A second registration replaces the entries inside the existing Table, so handles already
    // loaded stay valid and see the new entries.
    auto& slot = Tables()[{module, id}];
    if (!slot)
        slot = std::make_unique<Table>();
    slot->entries = entries;
}

HACCEL LoadAcceleratorsA(HINSTANCE module, UINT id) {
    auto it = Tables().find({module, id});
    return it == Tables().end() ? nullptr : reinterpret_cast<HACCEL>(it->second.get());
}

MSG MakeKeyMessage(HWND window, UINT virtualKey, BYTE state) {
    MSG msg{};
    msg.hwnd = window;
    msg.message = WM_KEYDOWN;
    msg.wParam = virtualKey;
    // The state sits in bits 24 and up, where TranslateAcceleratorA looks for it: Shift with Ctrl
    // is 0x0C and gives 0x0C000000. This differs from the lParam of Windows itself.
    msg.lParam = static_cast<LPARAM>(state) << 24;
    return msg;
}

int TranslateAcceleratorA(HWND window, HACCEL handle, const MSG* message) {
    if (!handle || !message || (message->message != WM_KEYDOWN && message->message != WM_SYSKEYDOWN))
        return 0;
    const auto* table = reinterpret_cast<const Table*>(handle);
    const BYTE state = static_cast<BYTE>((message->lParam >> 24) & (FSHIFT | FCONTROL | FALT));
    for (const ACCEL& entry : table->entries) {
        // Entries for characters, without FVIRTKEY, are passed over.
        if (!(entry.fVirt & FVIRTKEY) || entry.key != message->wParam)
            continue;
        // The state must match exactly: an entry for Ctrl+S does not answer to Ctrl+Shift+S.
        if ((entry.fVirt & (FSHIFT | FCONTROL | FALT)) != state)
            continue;
        // The first match wins. The window handles the command before this returns, and its result
        // does not change the 1.
        SendMessage(window, WM_COMMAND, entry.cmd, 0);
        return 1;
    }
    return 0;
}

} // namespace win
