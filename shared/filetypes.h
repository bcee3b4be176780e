// File type codes: the 16-bit code the classifier gives every file, and the
// ranges the document dispatcher and the views act on. Header only.
#pragma once

#include <cstdint>

using FileTypeCode = std::uint16_t;

namespace filetype {

inline constexpr FileTypeCode kUnknown = 0;
inline constexpr FileTypeCode kExecutable = 5;
inline constexpr FileTypeCode kArchive = 6;
inline constexpr FileTypeCode kPlainFile = 8;

inline constexpr FileTypeCode kImageFirst = 200;
inline constexpr FileTypeCode kImageLast = 299;
inline constexpr FileTypeCode kGif = 202;

inline constexpr FileTypeCode kDocumentFirst = 300;
inline constexpr FileTypeCode kDocumentLast = 399;
inline constexpr FileTypeCode kWord6 = 302;
inline constexpr FileTypeCode kRtf = 306;

// Lotus 1-2-3, Excel, Quattro Pro and Works sheets.
inline constexpr FileTypeCode kSheetFirst = 400;
inline constexpr FileTypeCode kSheetLast = 403;

// Played by the media control.
inline constexpr FileTypeCode kMediaControl = 500;
inline constexpr FileTypeCode kPreviewAsIs = 501;
inline constexpr FileTypeCode kHex = 502;
// Opened by the program the desktop associates with the file.
inline constexpr FileTypeCode kAssociatedProgram = 503;
inline constexpr FileTypeCode kResources = 504;

// Languages of the syntax editor; the editor's language index is code - kLanguageFirst.
inline constexpr FileTypeCode kLanguageFirst = 550;
inline constexpr FileTypeCode kLanguageLast = 599;
inline constexpr FileTypeCode kPlainText = 550;
inline constexpr FileTypeCode kActiveServerPage = 551;
inline constexpr FileTypeCode kHtml = 557;

constexpr bool IsImage(FileTypeCode code) { return code >= kImageFirst && code <= kImageLast; }
constexpr bool IsDocument(FileTypeCode code) { return code >= kDocumentFirst && code <= kDocumentLast; }
constexpr bool IsSheet(FileTypeCode code) { return code >= kSheetFirst && code <= kSheetLast; }
constexpr bool IsLanguage(FileTypeCode code) { return code >= kLanguageFirst && code <= kLanguageLast; }
constexpr int LanguageIndex(FileTypeCode code) { return int(code) - int(kLanguageFirst); }

} // namespace filetype
