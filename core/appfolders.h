// Where harborftp keeps its data, single registry values, and how it ties
// into the desktop: program and data folders, registry value helpers (with
// the per-user machine key), shortcuts, opening files with their
// associated program, the ftp:// handler and the shell-extension entries.
//
// Model: free functions without state of their own (the shell-ordinal
// pointer aside); they run on the user-interface thread. Registry reads see
// other programs' writes at once (the registry keeps no cache).
#pragma once

#include <string>

#include <sys/types.h>

#include "platform/base/types.h"

// Folders. GetProgramFolder ends with '/'; the others are as the option or
// the data folder gives them.
std::string GetProgramFolder();
std::string GetBaseFolder();
std::string GetDefaultBaseFolder();
std::string GetListsFolder();
std::string GetScheduleFolder();
std::string GetProgramLogFolder();
std::string GetOptimizeScriptsFolder();
std::string GetDocumentsDataFolder();
// The help file, in the program folder.
std::string GetHelpFilePath();

// Joins a folder and a name with exactly one '/' between them (PathJoin of
// core/localpath.h).
std::string JoinFolderPath(const std::string& folder, const std::string& name);

// Shell special folders that the program asks for.
constexpr int CSIDL_PERSONAL = 0x0005;
win::BOOL GetSpecialFolderPath(int csidl, std::string& out);

// The desktop's folder chooser (through the modal gate); empty when cancelled.
std::string BrowseForFolder(win::HWND owner, const std::string& title);

// Registry values (root, key path with '\' separators, value name).
std::string RegReadExpandString(win::HKEY root, const std::string& key, const std::string& name);
std::string ReadMachineString(const std::string& key, const std::string& name, const std::string& defaultValue);
win::LONG RegWriteString(win::HKEY root, const std::string& key, const std::string& name, const std::string& text);
win::BOOL WriteMachineString(const std::string& key, const std::string& name, const std::string& text);
win::LONG RegDeleteValueNamed(win::HKEY root, const std::string& key, const std::string& name);
win::BOOL RegistryValueExists(win::HKEY root, const std::string& key, const std::string& name);
win::DWORD RegReadDword(win::HKEY root, const std::string& key, const std::string& name, win::DWORD defaultValue);
win::DWORD ReadMachineDword(const std::string& key, const std::string& name, win::DWORD defaultValue);
win::BOOL RegWriteDword(win::HKEY root, const std::string& key, const std::string& name, win::DWORD value);
win::BOOL WriteMachineDword(const std::string& key, const std::string& name, win::DWORD value);
win::BOOL IsSchedulerAutoStartSet();

// "SOFTWARE\Orvane\Harborline", plus "\" and g_szUserName when that is set:
// the per-user machine key that the scheduler's service reads.
constexpr const char* kMachineKeyBase = "SOFTWARE\\Orvane\\Harborline";
std::string GetMachineKeyName();

// Shortcuts are symbolic links named "<title>.LNK". Results are 0 or a
// system error code; the output is empty on failure.
win::LONG CreateShortcutToFile(const std::string& folder, const std::string& target, std::string& linkPath);
win::LONG CreateShortcutNamed(const std::string& folder, const std::string& target, std::string& linkPath,
                              const std::string& name);
win::LONG ResolveShortcut(win::HWND owner, const std::string& linkPath, std::string& target);
win::LONG ResolveShortcutSilent(const std::string& linkPath, std::string& target);

// A program as the first word of a desktop entry's Exec line: quoted, with
// '"', '`', '$' and '\' escaped inside the quotes, every '\' doubled again
// for the entry's string form, '%' doubled.
std::string DesktopExecProgram(const std::string& program);

// Opening files with the desktop's opener ("xdg-open", found on PATH), the
// path as its own argument, no shell in between.
void ShellOpenFile(const std::string& path);
// The same with the file's folder as working folder; path is replaced by its
// quoted form. Always TRUE.
win::BOOL OpenWithAssociation(std::string& path);
// Starts the opener for the path in the folder (empty: ours) and returns its
// process id (-1 when it cannot start); the caller reaps it.
pid_t StartOpener(const std::string& path, const std::string& folder);

// The ftp:// handler: a desktop entry "harborline-ftp.desktop" in
// $XDG_DATA_HOME/applications made the "x-scheme-handler/ftp" default in
// $XDG_CONFIG_HOME/mimeapps.list.
constexpr const char* kFtpHandlerDesktopFile = "harborline-ftp.desktop";
std::string FtpHandlerDesktopPath();
std::string MimeAppsListPath();
win::BOOL IsFtpProtocolHandler();
void SetFtpProtocolHandler();
// The same for a given program path (the forms above use the running program).
win::BOOL IsFtpProtocolHandler(const std::string& program);
void SetFtpProtocolHandler(const std::string& program);

// The shell extension's class identifier and what registering it did.
constexpr const char* kShellExtensionClassKey = "CLSID\\{5D2E8A47-3B91-4F6C-A0D8-92E7C4B1F365}";
enum class ShellExtensionRegistration {
    AlreadyRegistered, // the class key exists: nothing touched
    NothingToRegister, // the helper program's actions are not available yet
};
ShellExtensionRegistration RegisterShellExtension(const std::string& programFolder);

// The shell routine by ordinal 716, kept for the file manager's context-menu
// code. It has no counterpart here: the pointer stays null and
// LoadShellOrdinal716 answers FALSE.
extern void* g_pfnShellOrdinal716;
win::BOOL LoadShellOrdinal716();
void FreeShellLibrary();

// ZIP test of a file: TRUE when the ZIP library opens it as an archive
// (function 1, quiet).
win::BOOL RunDunzip(const std::string& path);
