// The key state bits of mouse messages and of the drag loop (which buttons
// and modifier keys are down).
#pragma once

#include "platform/base/types.h"

namespace win {

constexpr WPARAM MK_LBUTTON = 0x0001;
constexpr WPARAM MK_RBUTTON = 0x0002;
constexpr WPARAM MK_SHIFT = 0x0004;
constexpr WPARAM MK_CONTROL = 0x0008;
constexpr WPARAM MK_MBUTTON = 0x0010;
constexpr WPARAM MK_ALT = 0x0020;

} // namespace win
