// The library's current image (ViewerContext.CurrentDib or CurrentBitmap),
// freed by every service that ends with it.
#pragma once

namespace lumen {

// Deletes the current bitmap and frees the current DIB; both become 0.
void FreeCurrentImage();

} // namespace lumen
