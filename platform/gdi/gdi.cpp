/*
 * The screen depth is a constant; no device is asked.
 */
#include "platform/gdi/gdi.h"
namespace win {
int ScreenBitsPerPixel() { return 32; }
}
