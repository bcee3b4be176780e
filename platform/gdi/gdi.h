// Drawing layer of the platform: device contexts and GDI objects.
#pragma once
#include "platform/base/types.h"
namespace win {
// Colour depth of the screen, in bits per pixel (32 under every Qt platform we run on).
__attribute__((visibility("default"))) int ScreenBitsPerPixel();
}
