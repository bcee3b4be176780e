// What the file manager's services call of the local browser bar: making
// it in the main window, and the tree's and list's parts of the services.
// Each answers "nothing there" until the bar is made.
#pragma once

#include <string>

#include "platform/base/types.h"

win::BOOL CreateLocalBrowserBar(win::HWND frame);
win::HWND GetLocalBrowserBarWindow();
void DestroyLocalBrowserBar();
win::HWND GetLocalFileListWindow();
win::HWND GetLocalFolderTreeWindow();
win::BOOL OnLocalFileListCommand(win::UINT id);
win::BOOL OnUpdateLocalFileListCommand(win::UINT id, win::BOOL& enabled);
win::BOOL OnLocalFolderTreeCommand(win::UINT id);
win::BOOL OnUpdateLocalFolderTreeCommand(win::UINT id, win::BOOL& enabled);
void RefreshLocalFileList();
void ClearLocalFileListMarks();
void SaveLocalTreeState();
void SelectLocalFolder(const std::string& path, win::BOOL refresh);
int GetLocalTreeFileOperations();
void WaitForLocalTreeFileOperations();
// A media pane's playback ended: the autoview's timer runs again, so it
// goes on to the next file after its speed period.
void RestartLocalAutoview();
void LoadLocalFolderHistory();
void RefreshLocalHistoryIcons();
void ClearLocalFolderHistory();
