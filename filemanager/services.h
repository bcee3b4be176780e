// What the application core and the FTP engine use of the local file
// manager. The core calls the free functions below; each forwards to the
// installed FileManagerServices. Until the file manager itself is built the
// installed one does nothing and answers 0/FALSE/empty, so a caller sees
// "no such window, nothing loaded". Window-bound members take window handles.
// Everything here runs on the user-interface thread unless noted.
//
// A few operations need nothing of the file manager (path joining, number
// text, the recent-list class): those are plain code here, not forwarded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/memory.h"
#include "platform/base/types.h"
#include "shared/filetypes.h"

// The extraction library's request record comes with the archive code.
struct UnzipRequest;

// CGetNameDlg: title, prompt and edit text set before, read after.
struct GetNameTexts {
    std::string title;
    std::string prompt;
    std::string edit;
};

class FileManagerServices {
public:
    virtual ~FileManagerServices();

    // Start-up loads (CBriskBApp::LoadSettings) and the first idle moment.
    virtual void InitRecycleBinName() = 0;
    virtual void InitMyComputerName() = 0;
    virtual void InitNetworkNeighborhoodName() = 0;
    // Small and small-open icon indexes of the system folder, kept in
    // g_nWindowsFolderIcon / g_nWindowsFolderOpenIcon for the folder views.
    virtual void InitWindowsFolderIcons() = 0;
    virtual void InitSystemImageLists() = 0;
    virtual void LoadFileTypeTable() = 0;
    virtual void LoadLocalTags() = 0;
    virtual void LoadFtpTags() = 0;
    virtual void SaveLocalTags() = 0;
    virtual void SaveFtpTags() = 0;
    virtual void LoadProgramOptions() = 0;
    // Full path of "mytag.ini" in the program's data folder.
    virtual std::string GetLocalTagFilePath() = 0;
    // Empties the in-memory local / FTP mark lists.
    virtual void ClearLocalTagList() = 0;
    virtual void ClearFtpTagList() = 0;

    // Local browser bar (CBriskTreeView).
    virtual win::BOOL CreateLocalBar(win::HWND frame) = 0;
    // The bar's own window (its widget goes into the "Folders" docking bar).
    virtual win::HWND GetLocalBarWindow() { return nullptr; }
    // With the main window, while the bar's widgets still exist.
    virtual void DestroyLocalBar() {}
    virtual void ClearLocalAddressHistory() = 0;
    virtual void LoadFolderHistory() = 0;
    virtual void RefreshHistoryIcons() = 0;

    // Local file list (CFileListView). Commands are the main frame's ids
    // (copy, cut, paste, select all); FALSE when the list does not handle it.
    virtual win::HWND GetFileListWindow() = 0;
    virtual win::BOOL OnFileListCommand(win::UINT id) = 0;
    virtual win::BOOL OnUpdateFileListCommand(win::UINT id, win::BOOL& enabled) = 0;
    virtual void RefreshContents() = 0;
    // The list's name filter ("*.*" shows everything).
    virtual void SetFileListNameFilter(const std::string& filter) = 0;
    virtual void ClearMarks() = 0;
    virtual win::BOOL IsFileListWorkerRunning() = 0;
    // Waits for the list's worker without a time limit, serving messages.
    virtual void WaitForFileListWorker() = 0;

    // Local folder tree (CFolderTreeView): 43644 fill, 43524 user command,
    // 41778 up one level, 43543/43544 network drives, 40998 refresh, copy,
    // cut, paste, properties.
    virtual win::HWND GetFolderTreeWindow() = 0;
    virtual win::BOOL OnFolderTreeCommand(win::UINT id) = 0;
    virtual win::BOOL OnUpdateFolderTreeCommand(win::UINT id, win::BOOL& enabled) = 0;
    virtual void SaveExpandedState() = 0;
    virtual void SelectFolder(const std::string& path, win::BOOL refresh) = 0;
    virtual int GetRunningFileOperations() = 0;
    virtual void WaitForFileOperations() = 0;
    virtual void ShowLocalFolderProperties() = 0;

    // Dialogs. Each returns the dialog's end code; IDCANCEL when not shown.
    virtual int RunGetNameDlg(win::HWND parent, GetNameTexts& texts) = 0;
    virtual int RunPasswordDlg(win::HWND parent) = 0;
    // Modeless wait window; the caller shows and paints it, then destroys it.
    virtual win::HWND CreateSnagWait(const std::string& text, const std::string& caption, win::HWND owner) = 0;
    virtual void DestroySnagWait(win::HWND wait) = 0;
    // After WM_PRINTDLG_DONE: deletes the print dialog the window keeps.
    virtual void DeletePrintDlg(win::HWND keeper) = 0;

    // Sounds; both stay silent in quiet mode and when their option is off.
    virtual void PlayConnectSound() = 0;
    virtual void PlayEndSound() = 0;

    // Default request of the ZIP extraction library.
    virtual void InitUnzipRequest(UnzipRequest& request) = 0;

    // What the viewers use. Defaults until the file manager provides them.
    // An image file rendered at screen resolution; null when not loaded.
    virtual win::HBITMAP LoadPictureAsBitmap(const std::string& path, win::SIZE* size) {
        (void)path;
        (void)size;
        return nullptr;
    }
    // The modeless "Print Files" dialog over the files of a CF_HDROP block,
    // which it takes; kind 1 text, 2 image or drawing, 3 spreadsheet. The
    // parent keeps it and calls DeletePrintDlg on WM_PRINTDLG_DONE. Null
    // when not made (the block is freed then).
    virtual win::HWND CreatePrintFilesDialog(win::HWND parent, win::HGLOBAL files, int kind) {
        (void)parent;
        (void)kind;
        win::GlobalFree(files);
        return nullptr;
    }
    // Whether the file list's auto-view steps through the files.
    virtual bool AutoViewRunning() { return false; }
    // A sound, video or animation ended or was skipped: the auto-view timer
    // runs again when auto-view is on.
    virtual void RestartAutoView() {}
};

// Process-wide accessor; never null. Setting nullptr restores the built-in
// "not built yet" implementation. The caller keeps ownership.
FileManagerServices& FileManager();
void SetFileManagerServices(FileManagerServices* services);

// Messages of the file manager's windows and workers.
inline constexpr win::UINT WM_FILEOP_DONE = 0x469;
// lParam of WM_FILEOP_DONE points to the worker's record, which starts with this.
struct FileOpDoneHeader {
    win::HWND target; // the window that must receive the message
};
inline constexpr win::UINT WM_PRINTDLG_DONE = 0x474;

// File-type tables: LoadFileTypeTable builds them as movable global blocks.
// Pattern table: 16-bit count, then records of a 260-byte NUL-terminated
// upper-case wildcard pattern and its 16-bit code, in match order.
inline constexpr std::size_t kFileTypePatternSize = 260;
inline constexpr std::size_t kFileTypePatternRecordSize = 262;
// Seven group tables for the file-type menu: 16-bit count, then 322-byte
// FileTypeEntry records whose first 60 bytes are the description.
inline constexpr int kFileTypeGroupCount = 7;
inline constexpr std::size_t kFileTypeEntrySize = 322;
inline constexpr std::size_t kFileTypeDescriptionSize = 60;

struct FileTypePattern {
    std::string pattern;
    FileTypeCode code = 0;
};
// Builds a pattern table block (little-endian); nullptr when a pattern does
// not fit its 259 characters or memory runs out. Patterns go in as given.
win::HGLOBAL MakeFileTypePatternTable(const std::vector<FileTypePattern>& patterns);
// Reads a pattern table block; empty for a missing or short block (a count
// larger than the block holds reads only the whole records present).
std::vector<FileTypePattern> ReadFileTypePatternTable(win::HGLOBAL table);

// Process-wide values of the file manager.
extern win::HGLOBAL g_hFileTypePatternTable;
extern win::HGLOBAL g_hFileTypeGroups[kFileTypeGroupCount];
extern int g_bAutoPreview;
extern win::HMENU g_hUserCommandMenu;
// Source menu of InsertStandardMenuItems, loaded once, destroyed at exit.
extern win::HMENU g_hStandardMenu;
// Temporary copies made for viewing (full paths); deleted when the main window closes.
extern std::vector<std::string> g_listTempCopies;
// Edit field of the local address box (CBriskTreeView).
extern win::HWND g_hLocalAddressEdit;
extern std::string g_strRecycleBinName;
extern std::string g_strMyComputerName;
extern std::string g_strNetworkNeighborhoodName;
extern int g_nRecycleBinIcon;
extern int g_nMyComputerIcon;
extern int g_nNetworkNeighborhoodIcon;
extern int g_nWindowsFolderIcon;
extern int g_nWindowsFolderOpenIcon;

// Forwarders with the names the core uses.
void InitRecycleBinName();
void InitMyComputerName();
void InitNetworkNeighborhoodName();
void InitWindowsFolderIcons();
void InitSystemImageLists();
void LoadFileTypeTable();
void LoadLocalTags();
void LoadFtpTags();
void SaveLocalTags();
void SaveFtpTags();
void LoadProgramOptions();
std::string GetLocalTagFilePath();
void ShowLocalFolderProperties();
void SetFileListNameFilter(const std::string& filter);
void PlayConnectSound();
void PlayEndSound();
void InitUnzipRequest(UnzipRequest& request);

// Path and text helpers ('/' is the separator of local paths).
// Appends name with exactly one '/' between; returns the new length.
std::size_t AppendPathName(std::string& path, const std::string& name);
// folder + "/" + name, never doubling the separator.
std::string JoinPath(const std::string& folder, const std::string& name);
// Cuts the path at its last '/'; TRUE when there was one.
win::BOOL StripLastPathComponent(std::string& path);
// 0 nothing there, 1 file, 2 folder.
int GetPathType(const std::string& path);
// Creates every missing level; existing and access-denied levels are
// accepted. FALSE only when a level cannot be made otherwise.
win::BOOL CreateDirectoryPath(const std::string& path);
// The value with the given decimals, the locale's thousands separator
// between groups of three digits when asked (in hrbl_shellfunctions).
std::string FormatNumberText(double value, int decimals, win::BOOL groupThousands);

// A list of recent texts kept in the profile under a section, entries named
// by a format with one %d (1-based). An empty entry ends the list.
class CRecentList {
public:
    CRecentList(const std::string& section, const std::string& entryFormat, int size);
    virtual ~CRecentList();

    void ReadList();
    // Entries 1..count, then removes the stale entries up to the size.
    void WriteList();
    // Adds at the top, dropping an equal entry and the oldest beyond the size.
    void Add(const std::string& text);
    int GetCount() const { return int(m_entries.size()); }
    const std::string& operator[](int index) const { return m_entries.at(std::size_t(index)); }

private:
    std::string EntryName(int number) const;

    std::string m_section;
    std::string m_entryFormat;
    int m_size;
    std::vector<std::string> m_entries;
};
