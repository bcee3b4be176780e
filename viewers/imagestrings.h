// The image editor's string table entries.
#pragma once

#include <string>

#include "platform/base/types.h"

// Ids of the image editor's texts, with the two functions that serve them: ImageText gives the
// string for an id, such as the message CImageView shows when a copy fails.
inline constexpr win::UINT kImgFlipText = 1009;
inline constexpr win::UINT kImgMirrorText = 1020;
inline constexpr win::UINT kImgRotateText = 1022;
inline constexpr win::UINT kImgChangePaletteText = 1023;
inline constexpr win::UINT kImgUndoItemText = 299;
inline constexpr win::UINT kImgRedoItemText = 300;
inline constexpr win::UINT kImgUndoPlainText = 301;
inline constexpr win::UINT kImgRedoPlainText = 302;
inline constexpr win::UINT kImgRotateFailedText = 318;
inline constexpr win::UINT kImgReloadAskText = 4178;
inline constexpr win::UINT kImgGoneText = 4189;
inline constexpr win::UINT kImgUndoFailedText = 30204;
inline constexpr win::UINT kImgRedoFailedText = 30205;
inline constexpr win::UINT kImgCopyFailedText = 30208;
inline constexpr win::UINT kImgFlipFailedText = 50224;
inline constexpr win::UINT kImgMirrorFailedText = 50228;
inline constexpr win::UINT kImgBadProjectText = 65445;
inline constexpr win::UINT kImgBitsText = 65063;
inline constexpr win::UINT kImgSizeText = 65064;
inline constexpr win::UINT kImgAreaMenuText = 30237;
inline constexpr win::UINT kImgZoomMenuText = 30241;

// CImageView::Create calls this for each view it makes, before the window exists, so it runs again
// whenever another picture is opened and has to bear being repeated.
void RegisterImageStrings();
std::string ImageText(win::UINT id);
