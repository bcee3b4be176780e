// Naming a raster file's format by its first bytes, for the image readers'
// dispatch by FileTypeCode.
#pragma once

#include <cstdint>

namespace lumen {

// 1 and the FileTypeCode (1 icon, 2 cursor, 201 bitmap, 202 GIF, 203 JPEG,
// 204 Photo CD, 205 PCX, 208 TIFF, 209 PNG) when the file's signature is
// known; 0 and `type` untouched otherwise. Bare DIBs and Targa files carry
// no signature and are not named.
int DetectGraphicFileType(const char* path, std::uint16_t* type);

} // namespace lumen
