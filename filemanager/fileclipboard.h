// Files on the desktop's clipboard: Copy and Cut of the local views put
// paths there, Paste takes them into a folder. The CF_HDROP block and the
// "Preferred DropEffect" travel as text/uri-list with the GNOME
// (x-special/gnome-copied-files) and KDE (application/x-kde-cutselection)
// markers, so other file managers paste what we copy and we paste what
// they copy (filedropmime.h holds the encoding).
//
// Threads: user-interface thread only (QClipboard).
#pragma once

#include <string>
#include <vector>

#include "platform/base/types.h"

class CFileOpJobs;

// Drop effects of "Preferred DropEffect".
inline constexpr win::DWORD kDropEffectCopy = 1;
inline constexpr win::DWORD kDropEffectMove = 2;

// Puts the paths on the clipboard as a copy (cut FALSE) or a cut. FALSE
// (clipboard untouched) for no paths or no clipboard.
win::BOOL CopyFilesToClipboard(const std::vector<std::string>& paths, win::BOOL cut);
// The same from a CF_HDROP block (ListSelectionToDropFiles); the block
// stays the caller's.
win::BOOL PutDropFilesOnClipboard(win::HGLOBAL drop, win::DWORD effect);
// The local paths on the clipboard and the effect (copy unless marked as a
// cut); FALSE when it holds no local file.
win::BOOL ReadClipboardFiles(std::vector<std::string>& paths, win::DWORD& effect);
// Whether the clipboard offers files (by its formats alone, without taking
// the data over): for the Paste command's update.
win::BOOL ClipboardHoldsFiles();
// Whether the path was put on the clipboard by a cut (rows show it ghosted).
win::BOOL IsPathCutOnClipboard(const std::string& path);
// Paste into a folder: a job of kind 1 (a copy, with a new name for an
// item pasted into its own folder; a move for a cut, which empties the
// clipboard, as the cut items leave their place). FALSE when the clipboard
// holds no files or no job started.
win::BOOL PasteFilesFromClipboard(CFileOpJobs& jobs, win::HWND window, const std::string& targetFolder);
