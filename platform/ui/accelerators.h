// Keyboard messages and accelerator tables. Qt's key events become
// WM_KEYDOWN (virtual-key code, VK_* below) and WM_CHAR (the character in
// the program's code page) for windows that take keys themselves; an
// accelerator table maps a virtual key with its Shift/Ctrl/Alt state to a
// command that TranslateAccelerator sends to the window as WM_COMMAND.
// Tables are registered per module and id, like string tables.
//
// Threads: GUI thread only.
#pragma once

#include <vector>

#include "platform/base/messages.h"
#include "platform/ui/ui.h"

namespace win {

constexpr UINT WM_KEYDOWN = 0x0100;
constexpr UINT WM_KEYUP = 0x0101;
constexpr UINT WM_CHAR = 0x0102;
constexpr UINT WM_SYSKEYDOWN = 0x0104;

constexpr UINT VK_BACK = 0x08;
constexpr UINT VK_TAB = 0x09;
constexpr UINT VK_RETURN = 0x0D;
constexpr UINT VK_SHIFT = 0x10;
constexpr UINT VK_CONTROL = 0x11;
constexpr UINT VK_MENU = 0x12;
constexpr UINT VK_ESCAPE = 0x1B;
constexpr UINT VK_PRIOR = 0x21;
constexpr UINT VK_NEXT = 0x22;
constexpr UINT VK_END = 0x23;
constexpr UINT VK_HOME = 0x24;
constexpr UINT VK_LEFT = 0x25;
constexpr UINT VK_UP = 0x26;
constexpr UINT VK_RIGHT = 0x27;
constexpr UINT VK_DOWN = 0x28;
constexpr UINT VK_INSERT = 0x2D;
constexpr UINT VK_DELETE = 0x2E;
constexpr UINT VK_F1 = 0x70;

// Key state flags of an accelerator entry.
constexpr BYTE FVIRTKEY = 0x01;
constexpr BYTE FSHIFT = 0x04;
constexpr BYTE FCONTROL = 0x08;
constexpr BYTE FALT = 0x10;

struct ACCEL {
    BYTE fVirt; // FVIRTKEY and the state keys
    WORD key;   // virtual key (or character without FVIRTKEY)
    WORD cmd;
};

struct HACCEL__ {
    int unused;
};
using HACCEL = HACCEL__*;

// The virtual key of a Qt key (letters and digits are their upper-case
// character); 0 for a key without one.
HRBL_UI_API UINT VirtualKeyFromQt(int qtKey);
// The key state bits (FSHIFT, FCONTROL, FALT) of Qt's modifiers.
HRBL_UI_API BYTE KeyStateFromQt(int qtModifiers);

// Adds (or replaces) a module's table; tables live as long as the process.
HRBL_UI_API void RegisterAcceleratorTable(HINSTANCE module, UINT id, const std::vector<ACCEL>& entries);
// Null when the module has no such table.
HRBL_UI_API HACCEL LoadAcceleratorsA(HINSTANCE module, UINT id);
// For WM_KEYDOWN / WM_SYSKEYDOWN whose lParam carries the key state bits
// (see MakeKeyMessage): sends WM_COMMAND with the entry's command to the
// window and returns 1, or 0 when no entry matches.
HRBL_UI_API int TranslateAcceleratorA(HWND window, HACCEL table, const MSG* message);
// A WM_KEYDOWN message for the window with the key and its state bits.
HRBL_UI_API MSG MakeKeyMessage(HWND window, UINT virtualKey, BYTE state);

} // namespace win
