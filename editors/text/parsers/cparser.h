// The C line parser (language "C"): comments, strings, character constants,
// preprocessor lines, keywords, user types, numbers, function names and
// operators. Its cookie carries what continues onto the next line.
#pragma once

#include "editors/text/syntaxlanguage.h"

namespace editors {

// Cookie bits.
inline constexpr win::DWORD COOKIE_COMMENT = 0x01;
inline constexpr win::DWORD COOKIE_PREPROCESSOR = 0x02;
inline constexpr win::DWORD COOKIE_EXT_COMMENT = 0x04;
inline constexpr win::DWORD COOKIE_STRING = 0x08;
inline constexpr win::DWORD COOKIE_CHAR = 0x10;

win::DWORD ParseCLine(const CTextLineSource* view, win::DWORD cookie, int line, TEXTBLOCK* blocks, int& count);

} // namespace editors
