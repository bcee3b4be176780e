// The program options of harborftp: one process-wide variable per profile
// value, with the value it holds before any load. CBriskBApp::LoadSettings
// (core/app.h) fills them at start-up, SaveSettings writes them back with the
// machine-wide copy that the scheduler's service reads.
//
// Threads: loaded and saved on the user-interface thread; engine threads
// read them without locks (they change only while the option sheet closes).
// The file manager's options (section "Default" read at the first idle
// moment) live in filemanager/viewoptions.h.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/base/types.h"

// "Program Options"
extern std::string g_optBaseFolderPath;
extern int g_optTrayIconScheduler;

// "FTP"
extern int g_optFtpIpv6;
extern int g_optFtpDownloadSpeed;
extern int g_optFtpUploadSpeed;
extern int g_optFtpCompression;
extern int g_optFtpCompressionLevel;
extern int g_optFtpRemoveQueue;
extern int g_optFtpLog;
extern int g_optFtpBrowseLog;
extern int g_optFtpTransferLog;
extern int g_optFtpDayClear;
extern int g_optFtpDayChange;
extern int g_optFtpLogClear;
extern int g_optFtpPassive;
extern int g_optFtpUtf8;
extern int g_optFtpDumpData;
extern int g_optFtpSilent;
extern int g_optFtpSilentPreview;
extern int g_optFtpConnectSound;
extern int g_optFtpEndSound;
extern std::string g_optFtpConnectSoundWave;
extern std::string g_optFtpEndSoundWave;
extern std::string g_optFtpExtension;
extern int g_optFtpTransmission;
extern int g_optFtpMaxConn;
extern int g_optFtpStatus;
extern int g_optFtpDump;

// The text-mode extension list new settings start with.
extern const char* const kDefaultFtpExtension;

// "Connection"
extern int g_optConnectionLimitRange;
extern std::string g_optConnectionPortIp;
extern int g_optConnectionPortLow;
extern int g_optConnectionPortHigh;
extern int g_optConnectionRetry;
extern int g_optConnectionWait;
extern int g_optConnectionTimeout;
extern int g_optConnectionKeepAlive;
extern int g_optConnectionIntervalLow;
extern int g_optConnectionIntervalHigh;

// "Upload", "Download", "Transfer" ("Download" "Folder" and "Type" are the
// file manager's: filemanager/viewoptions.h)
extern int g_optUploadTemp;
extern int g_optDownloadTemp;
extern std::string g_optDownloadRename;
extern int g_optDownloadServerTime;
extern int g_optUploadLocalTime;
extern int g_optDownloadOverwrite;
extern int g_optUploadOverwrite;
extern int g_optDownloadPrompt;
extern int g_optUploadPrompt;
extern int g_optTransferRetry;
extern int g_optTransferWait;
extern int g_optTransferTimeout;

// "Site Info": the global FTP proxy and SOCKS settings. Passwords are held
// in clear and stored scrambled.
extern int g_optProxyLogonType;
extern int g_optSocksType;
extern int g_optSocksUse;
extern int g_optProxyPasswordSave;
extern int g_optSocksPasswordSave;
extern int g_optProxyPort;
extern int g_optSocksPort;
extern std::string g_optProxyName;
extern std::string g_optSocksName;
extern std::string g_optProxyPassword;
extern std::string g_optSocksPassword;
extern std::string g_optProxyHost;
extern std::string g_optSocksHost;

// "Password": the program's own protection password, held in clear.
extern std::string g_optPasswordCode;
extern int g_optPasswordType;
extern int g_optPasswordOnce;

// "Options", "Frame", "APP" (the rich-text editor's "APP" values are
// members of CBriskBApp)
extern int g_optFtpShowAll;
extern int g_optFtpOpenPrevious;
extern int g_optShowSplashScreen;
extern int g_optFrameMDI;
extern int g_optAPPTrayIcon;
extern int g_optAPPTextLabelToolbar;

// Watching open documents for changes made outside the program, and
// reloading them without asking. No key holds them: every settings load
// switches both off.
extern int g_optWatchFileChanges;
extern int g_optWatchFilesQuietly;

// "Default", the application core's keys.
constexpr std::size_t kButtonNameCount = 7;
constexpr std::size_t kButtonNameMax = 63;
extern std::array<std::string, kButtonNameCount> g_szButtonNames;
extern int g_optViewHtmlOrientation;
extern int g_optViewHtmlSize1X;
extern int g_optViewHtmlSize1Y;
extern int g_optViewHtmlSize1X1;
extern int g_optViewHtmlSize1Y1;
extern int g_optViewResOrientation;
extern int g_optViewResSize1X;
extern int g_optViewResSize1Y;
extern int g_optViewResSize1X1;
extern int g_optViewResSize1Y1;
extern std::int16_t g_optViewSort;
extern int g_optViewListGrid;
extern int g_optViewFullRow;
extern int g_optViewFtpSave;
// Read by the main window at its creation, used by the editors.
extern int g_optViewFormat;
extern int g_optViewRuler;
extern win::COLORREF g_optViewForegroundColor;
extern win::COLORREF g_optViewBackgroundColor;
extern int g_optViewEditorStatus;

// Main-window state that SaveSettings writes ("Default" "search mode",
// "drivebar", "addressbar", "previewbar", "buttons"). The main window owns
// them once it exists; until then they hold the values it starts with.
extern int g_mainSearchMode;
extern int g_mainDriveBar;
extern int g_mainAddressBar;
extern int g_mainPreviewBar;
extern int g_mainButtons;

// "Views": widths of the archive list columns "Column 0" ... "Column 15".
constexpr std::size_t kColumnWidthCount = 16;
extern std::array<int, kColumnWidthCount> g_optColumnWidth;
// "Default" "no zip preview": 0 opens an archive member on a single click in
// the archive view; the view toggles it and writes it back at once.
extern int g_optNoZipPreview;

// Set by LoadSettings.
extern int g_nWindowsVersion;
using PFN_GetDiskFreeSpaceEx = win::BOOL (*)(const char* path, win::ULONGLONG* freeToCaller,
                                             win::ULONGLONG* total, win::ULONGLONG* totalFree);
extern PFN_GetDiskFreeSpaceEx g_pfnGetDiskFreeSpaceEx;

// The profile section "Default" (string 111).
std::string DefaultSectionName();

// The bodies of CMainFrame::SaveSettings and CMainFrame::SaveMachineSettings:
// the whole profile, then the machine-wide copy (only while the machine key
// is writable).
void SaveSettings();
void SaveMachineSettings();
// The machine-wide copy of the protection password ("Password Code",
// scrambled like the profile's, and "Password Type") that the password page
// writes with its own values, so the service can open a protected account
// database. Skipped while the machine key is not writable.
void SaveMachinePasswordCopy();

// Puts every variable of this file (and of the file manager's options) back
// to the value it holds before any load. For tests and for a fresh load.
void ResetProgramOptions();
