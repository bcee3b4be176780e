// The font viewer: a font file's full name from its name table and three
// sample lines drawn with it into a preview window.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <string>

#include "platform/base/types.h"

namespace lumen {

// The full name (name 4) of a TrueType file, empty when the file has no
// name table or no such name. A name stored in UTF-16 keeps the low byte
// of each character.
std::string ReadFontFullName(const char* path);

// DisplayFont: 1 when the font was drawn; PreviewData.ScrollX and ScrollY
// receive the right and bottom edges of what was drawn.
int DisplayFont(win::HWND preview, const char* path);

} // namespace lumen
