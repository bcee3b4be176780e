// The hex viewer's texts, in the program's string table.
#pragma once

#include <string>

#include "platform/base/types.h"

inline constexpr win::UINT kHexReloadText = 4178;
inline constexpr win::UINT kHexGoneText = 4189;
inline constexpr win::UINT kHexCannotSaveText = 30199;
inline constexpr win::UINT kHexTooLargeText = 30201;
inline constexpr win::UINT kHexOffsetText = 43587;
inline constexpr win::UINT kHexLinesText = 65460;
inline constexpr win::UINT kHexBytesText = 65461;
inline constexpr win::UINT kHexPageText = 65499;
inline constexpr win::UINT kHexFontFaceText = 65514;
inline constexpr win::UINT kHexAskToSaveText = 61446;

// Registers the texts (once is enough; again changes nothing).
void RegisterHexStrings();
// The text of an id; empty when missing.
std::string HexText(win::UINT id);
