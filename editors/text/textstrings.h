// The text editor's string table entries (the program's module) and their
// lookup: the undo action descriptions and the editor font's face name.
#pragma once

#include <string>

#include "platform/base/types.h"

namespace editors {

// Undo action descriptions: kActionTextBase + action code.
inline constexpr win::UINT kActionTextBase = 58200;
inline constexpr win::UINT kEditorFontFaceText = 65514;

// True and the text when the table holds the id.
bool LoadEditorText(win::UINT id, std::string& text);

} // namespace editors
