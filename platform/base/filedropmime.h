// Files on the desktop's clipboard and in drags, as MIME data: a CF_HDROP
// block travels as text/uri-list (file URIs, CRLF-ended lines), and its
// "Preferred DropEffect" as the markers of the two desktop families:
// x-special/gnome-copied-files ("copy" or "cut", then one URI a line) and
// application/x-kde-cutselection ("1" for a cut). text/plain carries the
// paths for programs that take only text.
//
// The CF_HDROP block: the 20-byte DROPFILES header (offset of the list 20,
// point and flags 0, not wide), the paths each NUL-ended, a final NUL; its
// size follows from the real path lengths.
//
// Threads: any; nothing here touches the clipboard itself.
#pragma once

#include <string>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

inline constexpr const char* kMimeUriList = "text/uri-list";
inline constexpr const char* kMimeGnomeCopiedFiles = "x-special/gnome-copied-files";
inline constexpr const char* kMimeKdeCutSelection = "application/x-kde-cutselection";
inline constexpr const char* kMimePlainText = "text/plain";

// "file://" and the path, every byte but letters, digits, "-._~/" as %XX.
HRBL_BASE_API std::string FileUriOfPath(const std::string& path);
// The local path of a file URI (host empty or "localhost"); false for
// another scheme or host, a relative path or an encoded NUL.
HRBL_BASE_API bool PathOfFileUri(const std::string& uri, std::string& path);

HRBL_BASE_API std::string EncodeUriList(const std::vector<std::string>& paths);
// The local paths of a URI list; comments and other URIs are passed over.
HRBL_BASE_API std::vector<std::string> DecodeUriList(const std::string& text);
HRBL_BASE_API std::string EncodeGnomeCopiedFiles(const std::vector<std::string>& paths, bool cut);
// false when the text does not start with "copy" or "cut".
HRBL_BASE_API bool DecodeGnomeCopiedFiles(const std::string& text, std::vector<std::string>& paths, bool& cut);
HRBL_BASE_API std::string EncodeKdeCutSelection(bool cut);
HRBL_BASE_API bool DecodeKdeCutSelection(const std::string& data);
// One path a line.
HRBL_BASE_API std::string EncodePlainTextPaths(const std::vector<std::string>& paths);

// CF_HDROP blocks (movable global memory); null for no paths.
HRBL_BASE_API HGLOBAL MakeDropFilesBlock(const std::vector<std::string>& paths);
// The paths of a block; a list that runs past the block ends there, a wide
// block gives nothing.
HRBL_BASE_API std::vector<std::string> ReadDropFilesBlock(HGLOBAL block);
// DragQueryFile over a CF_HDROP block: index 0xFFFFFFFF gives the number of
// paths; a null buffer gives the length of path `index`; else the path is
// copied (cut to size - 1, NUL-ended) and its copied length returned. 0 for
// an index past the list.
HRBL_BASE_API UINT DragQueryFileA(HGLOBAL drop, UINT index, char* out, UINT size);

} // namespace win
