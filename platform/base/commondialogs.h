// The common dialogs (file open and save, font) as requests through the
// modal gate, so widget-free code can ask for them and tests script them.
// The windowing library's presenter shows the real dialogs.
//
// File dialog: request inputs {filter, initial folder, file name, default
// extension, filter index}; the answer's values {chosen path, filter index}.
// Folder dialog (BrowseForFolder): caption the title; values {folder}.
// Font dialog: inputs {face name, height, weight, italic, underline,
// strike-out, fixed pitch only}; values the same six fields.
#pragma once

#include <string>
#include <vector>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_NOCHANGEDIR = 0x00000008;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;
constexpr DWORD OFN_NODEREFERENCELINKS = 0x00100000;

struct FileDialogSpec {
    BOOL save = FALSE;
    HWND owner = nullptr;
    std::string title;
    // "Text (*.txt)|*.txt|All files (*.*)|*.*|": pairs of description and
    // ';'-separated patterns, as the string tables keep them.
    std::string filter;
    std::string initialFolder;
    std::string fileName; // in: the proposed name; out: the chosen path
    std::string defaultExtension; // without the dot; added when the name has none
    int filterIndex = 1;          // 1-based, in and out
    DWORD flags = 0;
    // Out, with OFN_ALLOWMULTISELECT: every chosen path (fileName is the first).
    std::vector<std::string> fileNames;
};

// TRUE (fileName and filterIndex set) when the user chose a file.
HRBL_BASE_API BOOL RunFileDialog(FileDialogSpec& spec);

// The font dialog for screen fonts on a LOGFONT; TRUE when a font was chosen
// (face, height, weight, italic, underline and strike-out changed in place).
HRBL_BASE_API BOOL RunFontDialog(HWND owner, LOGFONTA& font, BOOL fixedPitchOnly);

} // namespace win
