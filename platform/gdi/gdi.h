// Drawing layer of the platform: device contexts and GDI objects. Including
// this header gives the whole drawing interface.
#pragma once
#include "platform/base/types.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/gditypes.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/palette.h"
#include "platform/gdi/printer.h"
#include "platform/gdi/region.h"
namespace win {
// Colour depth of the screen, in bits per pixel (32 under every Qt platform we run on).
__attribute__((visibility("default"))) int ScreenBitsPerPixel();
}
