// The program options: their values before any load, the start-up load
// (CBriskBApp::LoadSettings with group 1 always, group 2 only in an
// interactive start, the machine key instead of group 1 in service mode) and
// the save of the profile and of the machine-wide copy.
//
// Threads: user-interface thread only. The load and save orders are part of
// the profile's observable behaviour (the registry enumerates values in the
// order they were first written), so each routine lists its keys in order.
#include "core/options.h"

#include "core/appservices.h"
#include "platform/base/registry.h"

#include <cstdio>
#include <cstring>

#include <sys/statvfs.h>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/corestrings.h"
#include "core/scrambler.h"
#include "archives/services.h"
#include "editors/services.h"
#include "filemanager/services.h"
#include "filemanager/viewoptions.h"
#include "ftpclient/services.h"
#include "ftpengine/enginehost.h"
#include "platform/base/localtime.h"
#include "platform/base/resources.h"
#include "shared/viewercontext.h"

// Holds the program's options as globals and moves them between built-in values, the user's
// profile and one machine key. LoadSettings reads group 1 from the profile or, in service mode,
// through LoadMachineSettings, and leaves before group 2 in a quiet run. SaveSettings writes the
// profile and ends with SaveMachineSettings, which copies the group 1 values for a later service
// run. Passwords stay in clear in the globals and are scrambled on their way to storage. A new
// stored option needs a definition, a reset value, and the same section and entry name in load and
// save.
const char* const kDefaultFtpExtension = kDefaultAsciiExtensions;

// C++ initialises the variables of one source file in the order they are written, so the strings
// here are constructed before g_programOptionsInitialised runs ResetCoreOptions on them. A string
// defined below that flag would be cleared before its constructor had run, so new options belong
// in this block.
std::string g_optBaseFolderPath;
int g_optTrayIconScheduler;

int g_optFtpIpv6;
int g_optFtpDownloadSpeed;
int g_optFtpUploadSpeed;
int g_optFtpCompression;
int g_optFtpCompressionLevel;
int g_optFtpRemoveQueue;
int g_optFtpLog;
int g_optFtpBrowseLog;
int g_optFtpTransferLog;
int g_optFtpDayClear;
int g_optFtpDayChange;
int g_optFtpLogClear;
int g_optFtpPassive;
int g_optFtpUtf8;
int g_optFtpDumpData;
int g_optFtpSilent;
int g_optFtpSilentPreview;
int g_optFtpConnectSound;
int g_optFtpEndSound;
std::string g_optFtpConnectSoundWave;
std::string g_optFtpEndSoundWave;
std::string g_optFtpExtension;
int g_optFtpTransmission;
int g_optFtpMaxConn;
// While this is 0, CMainFrame::SessionLog still takes and frees the texts of a message but adds no
// line to a log view. A reset gives 0 and group 2 sets 1, so a quiet run starts with the session
// lines off.
int g_optFtpStatus;
int g_optFtpDump;

int g_optConnectionLimitRange;
std::string g_optConnectionPortIp;
int g_optConnectionPortLow;
int g_optConnectionPortHigh;
int g_optConnectionRetry;
int g_optConnectionWait;
int g_optConnectionTimeout;
int g_optConnectionKeepAlive;
int g_optConnectionIntervalLow;
int g_optConnectionIntervalHigh;

int g_optUploadTemp;
int g_optDownloadTemp;
std::string g_optDownloadRename;
int g_optDownloadServerTime;
int g_optUploadLocalTime;
int g_optDownloadOverwrite;
int g_optUploadOverwrite;
int g_optDownloadPrompt;
int g_optUploadPrompt;
// These three are separate from g_optConnectionRetry, g_optConnectionWait and
// g_optConnectionTimeout. The profile tells them apart by section, "Transfer" against
// "Connection"; the machine key has no sections and carries the connection values only.
int g_optTransferRetry;
int g_optTransferWait;
int g_optTransferTimeout;

int g_optProxyLogonType;
int g_optSocksType;
int g_optSocksUse;
int g_optProxyPasswordSave;
int g_optSocksPasswordSave;
int g_optProxyPort;
int g_optSocksPort;
std::string g_optProxyName;
std::string g_optSocksName;
std::string g_optProxyPassword;
std::string g_optSocksPassword;
std::string g_optProxyHost;
std::string g_optSocksHost;

// Held in clear while the program runs. Both load routines unscramble it and
// SaveMachinePasswordCopy scrambles it again. SaveSettings does not write it, so a changed
// password needs a save of its own.
std::string g_optPasswordCode;
int g_optPasswordType;
int g_optPasswordOnce;

int g_optFtpShowAll;
int g_optFtpOpenPrevious;
int g_optShowSplashScreen;
int g_optFrameMDI;
int g_optWatchFileChanges;
int g_optWatchFilesQuietly;
int g_optAPPTrayIcon;
int g_optAPPTextLabelToolbar;

std::array<std::string, kButtonNameCount> g_szButtonNames;
int g_optViewHtmlOrientation;
int g_optViewHtmlSize1X;
int g_optViewHtmlSize1Y;
int g_optViewHtmlSize1X1;
int g_optViewHtmlSize1Y1;
int g_optViewResOrientation;
int g_optViewResSize1X;
int g_optViewResSize1Y;
int g_optViewResSize1X1;
int g_optViewResSize1Y1;
std::int16_t g_optViewSort;
int g_optViewListGrid;
int g_optViewFullRow;
int g_optViewFtpSave;
int g_optViewFormat;
int g_optViewRuler;
win::COLORREF g_optViewForegroundColor;
win::COLORREF g_optViewBackgroundColor;
int g_optViewEditorStatus;

int g_mainSearchMode;
int g_mainDriveBar;
int g_mainAddressBar;
int g_mainPreviewBar;
int g_mainButtons;

std::array<int, kColumnWidthCount> g_optColumnWidth;
int g_optNoZipPreview;

// Stays 0 until LoadSettings fills it, which must come before StartMainWindow: that picks splash
// style 15 for values of 5 and above, otherwise 11.
int g_nWindowsVersion;
// Set only with group 2, so in a quiet run it keeps the null of the reset.
PFN_GetDiskFreeSpaceEx g_pfnGetDiskFreeSpaceEx;

namespace {

// The position in this list is the number in the profile entry: "Column 4" falls back to 120.
// Inserting a width in the middle would shift the meaning of widths already stored, so new columns
// go at the end, together with a larger kColumnWidthCount; slots without a number here become 0.
constexpr std::array<int, kColumnWidthCount> kDefaultColumnWidths{155, 40, 80, 80, 120, 40, 80, 25,
                                                                   25,  25, 25, 25, 35,  25, 50, 200};

// Capacities of the unscrambled passwords, as the settings have always had them.
constexpr std::size_t kPasswordCodeCapacity = 99;
// Unlike kPasswordCodeCapacity, which leaves the closing zero to an extra byte, this counts the
// whole buffer. A password of 59 characters and its zero fill it exactly.
constexpr std::size_t kProxyPasswordCapacity = 60;

// The string starts out empty, and DefaultSectionName takes an empty result to mean that there is
// no text.
std::string Text(win::UINT id) {
    std::string text;
    win::LoadString(CoreModule(), id, text);
    return text;
}

// The free-space query stands in for the system's extended call, which every
// system here has.
win::BOOL DiskFreeSpaceEx(const char* path, win::ULONGLONG* freeToCaller, win::ULONGLONG* total,
                          win::ULONGLONG* totalFree) {
    struct statvfs st {};
    // On failure the caller's variables are left untouched, so they may be read only after a TRUE
    // result.
    if (!path || ::statvfs(path, &st) != 0)
        return win::FALSE;
    // statvfs counts blocks in units of f_frsize; f_bsize is the fallback for file systems that
    // report 0 there. With a unit of 4096, 1000 available blocks give 4,096,000 bytes. The counts
    // are widened before the multiplication so that a large disk does not overflow a narrower
    // block type.
    const win::ULONGLONG unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    if (freeToCaller)
        *freeToCaller = win::ULONGLONG(st.f_bavail) * unit;
    // Each output is optional. The caller's share comes from f_bavail, which leaves out blocks
    // reserved for privileged users, while the total free figure comes from f_bfree, which
    // includes them; the second can therefore be the larger.
    if (total)
        *total = win::ULONGLONG(st.f_blocks) * unit;
    if (totalFree)
        *totalFree = win::ULONGLONG(st.f_bfree) * unit;
    return win::TRUE;
}

// The first character of a locale separator, when it is one byte; a
// separator that is empty or longer than a byte (a UTF-8 space) would give
// the formatters a stray byte, so the current one stays.
void TakeSeparator(const std::string& value, char& separator) {
    // A comma passes; a no-break space in UTF-8 is the two bytes C2 A0 and fails the length test.
    // The cast matters where char is signed: a lone A0 byte would otherwise compare as -96 and
    // pass as below 0x80.
    if (value.size() == 1 && static_cast<unsigned char>(value[0]) < 0x80)
        separator = value[0];
}

// The counterpart of ScramblePassword, as used for the password code. Empty text stands for no
// password and skips the unscrambling, which matches SaveMachinePasswordCopy storing empty text
// for an empty password.
std::string UnscrambleA(const std::string& text) {
    if (text.empty())
        return {};
    // Zero-filled and one byte longer than the capacity passed on, so the text ends in a zero even
    // when all 99 places are used. The terminator has to come from here because this kind of
    // password is scrambled without one.
    char buffer[kPasswordCodeCapacity + 1] = {};
    UnscramblePassword(text.c_str(), buffer, kPasswordCodeCapacity);
    return std::string(buffer);
}

// The counterpart of ScrambleB, for the proxy and SOCKS passwords. The two scramblings are not
// interchangeable: a value written by one must be read back by its own partner.
std::string UnscrambleB(const std::string& text) {
    if (text.empty())
        return {};
    char buffer[kProxyPasswordCapacity] = {};
    std::size_t n = UnscramblePasswordB(text.c_str(), buffer, sizeof buffer);
    // The stored form includes the password's closing zero, which must not end up inside the
    // string, so strnlen cuts there. It is bounded by the returned count because a full buffer has
    // no spare zero at its end.
    return std::string(buffer, ::strnlen(buffer, n));
}

std::string ScrambleB(const std::string& password) {
    if (password.empty())
        return {};
    std::string text;
    // One more than the length, so the closing zero is scrambled too: "abc" goes in as four bytes.
    // UnscrambleB uses that zero to find the end.
    ScramblePasswordB(password.c_str(), password.size() + 1, text);
    return text;
}

// Profile access in the shape the routines below read best.
struct Profile {
    CBriskBApp& app;

    // The cast gives stored numbers back as signed values, so a negative option survives the trip
    // through the profile.
    int Int(const char* section, const char* entry, int def) {
        return static_cast<int>(app.GetProfileInt(section, entry, def));
    }
    std::string String(const char* section, const char* entry, const std::string& def) {
        return app.GetProfileString(section, entry, def.c_str());
    }
    // The type of the value picks the overload, and with it whether the entry is stored as a
    // number or as text. Changing an option from int to std::string thus changes its stored form,
    // and the matching load line must change from Int to String with it.
    void Put(const char* section, const char* entry, int value) { app.WriteProfileInt(section, entry, value); }
    void Put(const char* section, const char* entry, const std::string& value) {
        app.WriteProfileString(section, entry, value.c_str());
    }
};

std::string MarginText(float inches) {
    char text[64];
    std::snprintf(text, sizeof text, "%-#6.2f", static_cast<double>(inches));
    return text;
}

} // namespace

// Names the profile section for view, print and toolbar values. Load, save and CMainFrame::OnClose
// must all go through this function: if the resource text changes, values stored under the former
// name are no longer found and the defaults apply.
std::string DefaultSectionName() {
    std::string name = Text(111);
    return name.empty() ? std::string("Default") : name;
}

namespace {

// Runs during static initialisation, before main, and therefore touches only variables defined in
// this file; variables of other files may not be constructed yet. Several values differ from the
// fallbacks in LoadSettings, and they are what a run works with wherever no load step replaces
// them.
void ResetCoreOptions() {
    g_optBaseFolderPath.clear();
    g_optTrayIconScheduler = 1;

    g_optFtpIpv6 = 0;
    g_optFtpDownloadSpeed = 0;
    g_optFtpUploadSpeed = 0;
    g_optFtpCompression = 0;
    g_optFtpCompressionLevel = 8;
    g_optFtpRemoveQueue = 0;
    g_optFtpLog = 0;
    g_optFtpBrowseLog = 0;
    g_optFtpTransferLog = 0;
    g_optFtpDayClear = 0;
    g_optFtpDayChange = 0;
    g_optFtpLogClear = 0;
    g_optFtpPassive = 0;
    g_optFtpUtf8 = 0;
    g_optFtpDumpData = 0;
    g_optFtpSilent = 0;
    g_optFtpSilentPreview = 0;
    g_optFtpConnectSound = 0;
    g_optFtpEndSound = 0;
    g_optFtpConnectSoundWave.clear();
    g_optFtpEndSoundWave.clear();
    g_optFtpExtension.clear();
    g_optFtpTransmission = 0;
    g_optFtpMaxConn = 5;
    g_optFtpStatus = 0;
    g_optFtpDump = 0;

    g_optConnectionLimitRange = 0;
    g_optConnectionPortIp.clear();
    g_optConnectionPortLow = 0;
    g_optConnectionPortHigh = 0;
    g_optConnectionRetry = 0;
    g_optConnectionWait = 0;
    g_optConnectionTimeout = 0;
    g_optConnectionKeepAlive = 0;
    g_optConnectionIntervalLow = 15;
    g_optConnectionIntervalHigh = 30;

    g_optUploadTemp = 1;
    g_optDownloadTemp = 1;
    g_optDownloadRename.clear();
    g_optDownloadServerTime = 0;
    g_optUploadLocalTime = 0;
    g_optDownloadOverwrite = 0;
    g_optUploadOverwrite = 0;
    g_optDownloadPrompt = 0;
    g_optUploadPrompt = 0;
    // A quiet instance skips group 2 and works with these, not the defaults.
    g_optTransferRetry = 60;
    // Here the transfer values are 60, 10 and 30; group 2 falls back to 30, 5 and 60 when the
    // profile has none. Making the two sets equal would change how quiet runs behave.
    g_optTransferWait = 10;
    g_optTransferTimeout = 30;

    g_optProxyLogonType = 0;
    g_optSocksType = 0;
    g_optSocksUse = 0;
    g_optProxyPasswordSave = 0;
    g_optSocksPasswordSave = 0;
    g_optProxyPort = 0;
    g_optSocksPort = 0;
    g_optProxyName.clear();
    g_optSocksName.clear();
    g_optProxyPassword.clear();
    g_optSocksPassword.clear();
    g_optProxyHost.clear();
    g_optSocksHost.clear();

    g_optPasswordCode.clear();
    g_optPasswordType = 0;
    // LoadSettings reads "Once" only when a password code is stored, so without one this 1 stays
    // in force.
    g_optPasswordOnce = 1;

    g_optFtpShowAll = 1;
    g_optFtpOpenPrevious = 0;
    g_optShowSplashScreen = 1;
    g_optFrameMDI = 1;
    g_optWatchFileChanges = 0;
    g_optWatchFilesQuietly = 0;
    g_optAPPTrayIcon = 0;
    g_optAPPTextLabelToolbar = 1;

    for (auto& name : g_szButtonNames)
        name.clear();
    g_optViewHtmlOrientation = 1;
    g_optViewHtmlSize1X = 0;
    g_optViewHtmlSize1Y = 0;
    g_optViewHtmlSize1X1 = 0;
    g_optViewHtmlSize1Y1 = 0;
    g_optViewResOrientation = 0;
    g_optViewResSize1X = 0;
    g_optViewResSize1Y = 0;
    g_optViewResSize1X1 = 0;
    g_optViewResSize1Y1 = 0;
    g_optViewSort = 0;
    g_optViewListGrid = 0;
    g_optViewFullRow = 0;
    g_optViewFtpSave = 0;
    g_optViewFormat = 0;
    g_optViewRuler = 0;
    // Black text on white: a COLORREF holds one byte each for red, green and blue, and 0xFFFFFF
    // has all three at full strength.
    g_optViewForegroundColor = 0;
    g_optViewBackgroundColor = 0xFFFFFF;
    g_optViewEditorStatus = 1;

    g_mainSearchMode = 0;
    g_mainDriveBar = 0;
    g_mainAddressBar = 1;
    g_mainPreviewBar = 0;
    g_mainButtons = 1;

    g_optColumnWidth = kDefaultColumnWidths;
    g_optNoZipPreview = 1;

    g_nWindowsVersion = 0;
    g_pfnGetDiskFreeSpaceEx = nullptr;
}

// Initial values come from the reset, so the two never drift apart. The
// file manager's options initialise themselves the same way in their own file.
const bool g_programOptionsInitialised = (ResetCoreOptions(), true);

} // namespace

// For a reset after start-up, when the other files' variables exist too, so the file manager's
// options can be included. Nothing is read from or written to the profile; a caller that wants
// stored values has to load them afterwards.
void ResetProgramOptions() {
    ResetCoreOptions();
    ResetViewOptions();
}

// Runs in fixed stages: separators and daylight flag, group 1, system facts, then, for an
// interactive run only, group 2 and the editor, file type and tag data. An option that a quiet job
// needs must be read before the quiet return. A key that is absent yields the fallback given in
// its own line, not the value set by the reset.
void CBriskBApp::LoadSettings() {
    Profile p{*this};

    // 1. Monetary separators for the number formatters.
    TakeSeparator(win::GetLocaleInfo(win::LOCALE_USER_DEFAULT,
                                     win::LOCALE_SMONDECIMALSEP | win::LOCALE_NOUSEROVERRIDE),
                  m_cDecimalSeparator);
    TakeSeparator(win::GetLocaleInfo(win::LOCALE_USER_DEFAULT,
                                     win::LOCALE_SMONTHOUSANDSEP | win::LOCALE_NOUSEROVERRIDE),
                  m_cThousandSeparator);

    // 2. Daylight flag; an unknown zone leaves it.
    win::TIME_ZONE_INFORMATION tzi{};
    switch (win::GetTimeZoneInformation(&tzi)) {
    case win::TIME_ZONE_ID_DAYLIGHT:
        g_bDaylightTime = 1;
        break;
    case win::TIME_ZONE_ID_STANDARD:
        g_bDaylightTime = 0;
        break;
    default:
        break;
    }

    // 3. Group 1.
    if (g_bServiceMode) {
        // Replaces the profile branch as a whole; the user's profile is not consulted for group 1
        // in service mode. An option added to the other branch needs a line in LoadMachineSettings
        // as well, or a service keeps its reset value.
        LoadMachineSettings();
    } else {
        g_optBaseFolderPath = p.String("Program Options", "Base Folder Path", GetDefaultBaseFolder());
        g_optFtpIpv6 = p.Int("FTP", "IPV6", 0);
        g_optFtpDownloadSpeed = p.Int("FTP", "Download Speed", 0);
        g_optFtpUploadSpeed = p.Int("FTP", "Upload Speed", 0);
        g_optFtpCompression = p.Int("FTP", "Compression", 0);
        g_optFtpCompressionLevel = p.Int("FTP", "Compression Level", 8);
        g_optConnectionLimitRange = p.Int("Connection", "Limit Range", 0);
        g_optConnectionPortIp = p.String("Connection", "Port IP", "");
        g_optConnectionPortLow = p.Int("Connection", "Port Low", 0);
        // The fallback is 65535, the highest TCP port, while the reset leaves 0. Together with the
        // fallback of 0 for the low end, a profile without these keys spans the full range.
        g_optConnectionPortHigh = p.Int("Connection", "Port High", 65535);
        g_optUploadTemp = p.Int("Upload", "Temp", 1);
        g_optDownloadTemp = p.Int("Download", "Temp", 1);
        // LoadMachineSettings repeats this fallback pattern; change both together so that a
        // service names files as the interactive program does.
        g_optDownloadRename = p.String("Download", "Rename", "%f (%n)");
        g_optFtpRemoveQueue = p.Int("FTP", "Remove Queue", 0);
        g_optConnectionRetry = p.Int("Connection", "Retry", 7);
        g_optConnectionWait = p.Int("Connection", "Wait", 3);
        g_optConnectionTimeout = p.Int("Connection", "Timeout", 10);
        g_optDownloadServerTime = p.Int("Download", "Server Time", 1);
        g_optUploadLocalTime = p.Int("Upload", "Local Time", 0);
        g_optFtpLog = p.Int("FTP", "Log", 1);
        g_optFtpBrowseLog = p.Int("FTP", "Browse Log", 0);
        g_optFtpTransferLog = p.Int("FTP", "Transfer Log", 0);
        g_optFtpDayClear = p.Int("FTP", "Day Clear", 3);
        g_optFtpDayChange = p.Int("FTP", "Day Change", 3);
        g_optFtpLogClear = p.Int("FTP", "Log Clear", 0);
        if (g_optFtpLog) {
            InitLogFile(std::string());
        } else {
            // With the main log off, both detail logs are forced off in memory, whatever is
            // stored. A later SaveSettings writes these zeros: a profile with "Log" 0 and "Browse
            // Log" 1 comes back with both at 0, unless the option is set again in between.
            g_optFtpBrowseLog = 0;
            g_optFtpTransferLog = 0;
        }
    }

    // Document watching is off in every kind of run.
    g_optWatchFileChanges = 0;
    g_optWatchFilesQuietly = 0;

    // 4.
    g_nWindowsVersion = GetWindowsVersionClass();

    // 5. Icons of the system folder for the folder views.
    InitWindowsFolderIcons();

    // 6.
    if (g_bQuietMode)
        return;

    // 7. Group 2.
    g_pfnGetDiskFreeSpaceEx = &DiskFreeSpaceEx;
    // Entries run from "Column 0" upwards, each with its own fallback from the table, so a profile
    // that holds only some of the widths is completed one by one.
    for (std::size_t i = 0; i < kColumnWidthCount; ++i) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "Column %zu", i);
        g_optColumnWidth[i] = p.Int("Views", entry, kDefaultColumnWidths[i]);
    }
    SetFileListNameFilter("*.*");
    // Fetched once and used for the later reads of this section, so that they go to the same place
    // SaveSettings writes to.
    const std::string section = DefaultSectionName();
    for (unsigned i = 0; i < kButtonNameCount; ++i) {
        char entry[32];
        std::snprintf(entry, sizeof entry, "button name %u", i);
        // The fallback texts are consecutive string resources starting at 231: button 3 reads
        // "button name 3" and falls back to resource 234. Their order must match the button order.
        std::string name = p.String(section.c_str(), entry, Text(231 + i));
        // The limit applies to stored and built-in names alike, so code that uses g_szButtonNames
        // can count on at most kButtonNameMax bytes.
        if (name.size() > kButtonNameMax)
            name.resize(kButtonNameMax);
        g_szButtonNames[i] = std::move(name);
    }
    g_optFrameMDI = p.Int("Frame", "MDI", 1);
    ResetEditorStateFlags();
    ResetViewStateFlags();
    g_optFtpShowAll = p.Int("Options", "FTP Show", 1);
    g_optFtpOpenPrevious = p.Int("Options", "FTP Open", 0);
    // Set, not read: SaveSettings writes "Status", but an interactive start does not consult it.
    // The same holds for "Dump", set to 0 below, and for "ftp save", set to 1.
    g_optFtpStatus = 1;
    g_optFtpPassive = p.Int("FTP", "Passive", 1);
    g_optFtpUtf8 = p.Int("FTP", "UTF8", 0);
    g_optConnectionKeepAlive = p.Int("Connection", "Keep Alive", 1);
    g_optConnectionIntervalLow = p.Int("Connection", "Interval Low", 15);
    g_optConnectionIntervalHigh = p.Int("Connection", "Interval High", 30);
    g_optFtpDump = 0;
    g_optFtpDumpData = p.Int("FTP", "Dump Data", 0);
    g_optFtpSilent = p.Int("FTP", "Silent", 0);
    g_optFtpSilentPreview = p.Int("FTP", "Silent Preview", 0);
    g_optFtpConnectSound = p.Int("FTP", "Connect Sound", 1);
    g_optFtpEndSound = p.Int("FTP", "End Sound", 1);
    const std::string code = p.String("Password", "Code", "");
    g_optPasswordType = p.Int("Password", "Type", 0);
    // The code decides whether the other password values count. Without one, the type just read is
    // dropped and set back to 0, so a leftover type cannot ask for a password that does not exist.
    if (!code.empty()) {
        g_optPasswordCode = UnscrambleA(code);
        g_optPasswordOnce = p.Int("Password", "Once", 1);
    } else {
        g_optPasswordCode.clear();
        g_optPasswordType = 0;
    }
    g_optFtpConnectSoundWave = p.String("FTP", "Connect Sound Wave", "");
    g_optFtpEndSoundWave = p.String("FTP", "End Sound Wave", "");
    g_optDownloadOverwrite = p.Int("Download", "Overwrite", 0);
    g_optUploadOverwrite = p.Int("Upload", "Overwrite", 0);
    g_optDownloadPrompt = p.Int("Download", "Prompt", 0);
    g_optUploadPrompt = p.Int("Upload", "Prompt", 0);
    // These fallbacks apply to interactive runs only; a quiet run has already returned and keeps
    // the numbers from ResetCoreOptions.
    g_optTransferRetry = p.Int("Transfer", "Retry", 30);
    g_optTransferWait = p.Int("Transfer", "Wait", 5);
    g_optTransferTimeout = p.Int("Transfer", "Timeout", 60);
    g_optViewFtpSave = 1;
    g_optFtpExtension = p.String("FTP", "Extension", kDefaultFtpExtension);
    g_optFtpTransmission = p.Int("FTP", "Transmission", 0);
    g_optFtpMaxConn = p.Int("FTP", "Max Conn", 5);
    g_optProxyLogonType = p.Int("Site Info", "Logon Type", 0);
    g_optSocksType = p.Int("Site Info", "Socks Type", 0);
    g_optSocksUse = p.Int("Site Info", "Socks Use", 0);
    g_optProxyPasswordSave = p.Int("Site Info", "Proxy Password Save", 0);
    g_optSocksPasswordSave = p.Int("Site Info", "Socks Password Save", 0);
    g_optProxyPort = p.Int("Site Info", "Proxy Port", 2121);
    g_optSocksPort = p.Int("Site Info", "Socks Port", 1080);
    g_optProxyName = p.String("Site Info", "Proxy Name", "");
    g_optSocksName = p.String("Site Info", "Socks Name", "");
    // Read regardless of the "Password Save" flags above, which are loaded as plain values and do
    // not filter anything here.
    g_optProxyPassword = UnscrambleB(p.String("Site Info", "Proxy Password", ""));
    g_optSocksPassword = UnscrambleB(p.String("Site Info", "Socks Password", ""));
    g_optProxyHost = p.String("Site Info", "Proxy Host", "");
    g_optSocksHost = p.String("Site Info", "Socks Host", "");

    // 8. The rich-text control is our own, so there is no library to load.
    ResetArchiveViewState();
    InitRecycleBinName();
    InitMyComputerName();
    InitNetworkNeighborhoodName();

    // 9.
    g_optViewHtmlOrientation = p.Int(section.c_str(), "html orientation", 1);
    g_optNoZipPreview = p.Int(section.c_str(), "no zip preview", 1);
    g_optViewHtmlSize1X = p.Int(section.c_str(), "html size1 x", 0);
    g_optViewHtmlSize1Y = p.Int(section.c_str(), "html size1 y", 0);
    g_optViewHtmlSize1X1 = p.Int(section.c_str(), "html size1 x1", 0);
    g_optViewHtmlSize1Y1 = p.Int(section.c_str(), "html size1 y1", 0);
    g_optViewResOrientation = p.Int(section.c_str(), "res orientation", 0);
    g_optViewResSize1X = p.Int(section.c_str(), "res size1 x", 0);
    g_optViewResSize1Y = p.Int(section.c_str(), "res size1 y", 0);
    g_optViewResSize1X1 = p.Int(section.c_str(), "res size1 x1", 0);
    g_optViewResSize1Y1 = p.Int(section.c_str(), "res size1 y1", 0);
    // The profile stores a full int and the variable has 16 bits, so only the low half is kept: a
    // stored 70000 would arrive as 4464.
    g_optViewSort = static_cast<std::int16_t>(p.Int(section.c_str(), "sort", 0));
    g_optViewListGrid = p.Int(section.c_str(), "list grid", 0);
    g_optViewFullRow = p.Int(section.c_str(), "full row", 0);

    // 10.
    LoadEditorSettings();
    LoadFileTypeTable();
    // The tags have their own storage routines and are not part of SaveSettings; an interactive
    // close writes them back through SaveLocalTags and SaveFtpTags before it closes the document
    // windows.
    LoadLocalTags();
    LoadFtpTags();
}

// Reads group 1, plus the password type and code, from a single key without sections. The value
// names must match those in SaveMachineSettings and SaveMachinePasswordCopy letter for letter,
// since a misspelt name just yields the fallback.
void CBriskBApp::LoadMachineSettings() {
    const std::string key = GetMachineKeyName();
    // The machine key stores unsigned numbers. Casting the fallback out and the result back leaves
    // a negative value intact: -1 travels as 0xFFFFFFFF and returns as -1.
    auto dword = [&key](const char* name, int def) {
        return static_cast<int>(ReadMachineDword(key, name, static_cast<win::DWORD>(def)));
    };
    g_optBaseFolderPath = ReadMachineString(key, "Base Folder Path", GetDefaultBaseFolder());
    // The fallback is 1 here but 0 in the profile branch, so with nothing stored a service removes
    // what an interactive run leaves in place.
    g_optFtpRemoveQueue = dword("Remove Queue", 1);
    g_optUploadTemp = dword("Upload Temp", 1);
    // Falls back to the value the variable already has, which is 1 after a reset, rather than to a
    // number of its own.
    g_optDownloadTemp = dword("Download Temp", g_optDownloadTemp);
    g_optDownloadRename = ReadMachineString(key, "Download Rename", "%f (%n)");
    // "Retry", "Wait" and "Timeout" are the connection values. The transfer values of the same
    // names are not in this key, so they keep what the reset gave them.
    g_optConnectionRetry = dword("Retry", 7);
    g_optConnectionWait = dword("Wait", 3);
    g_optConnectionTimeout = dword("Timeout", 10);
    g_optDownloadServerTime = dword("Server Time", 1);
    g_optUploadLocalTime = dword("Local Time", 0);
    g_optFtpLog = dword("Log", 1);
    g_optFtpBrowseLog = dword("Browse Log", 0);
    g_optFtpTransferLog = dword("Transfer Log", 0);
    g_optFtpLogClear = dword("Log Clear", 0);
    g_optFtpDayClear = dword("Day Clear", 3);
    g_optFtpDayChange = dword("Day Change", 3);
    g_optConnectionLimitRange = dword("Limit Range", 0);
    g_optConnectionPortLow = dword("Port Low", 0);
    g_optConnectionPortHigh = dword("Port High", 65535);
    g_optConnectionPortIp = ReadMachineString(key, "Port IP", "");
    g_optFtpIpv6 = dword("IPV6", 0);
    g_optFtpDownloadSpeed = dword("Download Speed", 0);
    g_optFtpUploadSpeed = dword("Upload Speed", 0);
    g_optFtpCompression = dword("Compression", 0);
    g_optFtpCompressionLevel = dword("Compression Level", 8);
    g_optPasswordType = dword("Password Type", 0);
    // Stored scrambled like "Password"/"Code"; the variable holds it in clear
    // in every mode, so that the service can open a protected account database.
    g_optPasswordCode = UnscrambleA(ReadMachineString(key, "Password Code", ""));
    // The same rule as in LoadSettings, but InitLogFile is given the machine key's name instead of
    // an empty string.
    if (g_optFtpLog) {
        InitLogFile(key);
    } else {
        g_optFtpBrowseLog = 0;
        g_optFtpTransferLog = 0;
    }
}

// Stores the measurement unit, print margins and two editing flags, which are members of the
// application object. SaveSettings does not include them, so this has to be called separately.
void CBriskBApp::SaveRichTextSettings() {
    WriteProfileInt("APP", "Unit", m_nMeasurementUnit);
    // Left, top, right, bottom is part of the stored format; a reader of the 16 bytes has to use
    // the same order.
    const win::LONG margins[4] = {m_rectPrintMargin.left, m_rectPrintMargin.top, m_rectPrintMargin.right,
                                  m_rectPrintMargin.bottom};
    win::BYTE bytes[16];
    for (int i = 0; i < 4; ++i) {
        // Each margin is written as four bytes, lowest first, whatever the machine's own byte
        // order or the width of LONG: 1440, or 0x5A0, becomes A0 05 00 00. Going through an
        // unsigned type keeps the shifts well defined for negative margins.
        const auto v = static_cast<std::uint32_t>(margins[i]);
        for (int b = 0; b < 4; ++b)
            bytes[i * 4 + b] = static_cast<win::BYTE>(v >> (8 * b));
    }
    WriteProfileBinary("APP", "Print Margin", bytes, sizeof bytes);
    WriteProfileInt("APP", "Word Sel", m_bWordSel);
    WriteProfileInt("APP", "RTF Word Wrap", m_bRtfWordWrap);
}

// Must not run in a quiet instance, and OnClose skips it there: group 2 was never loaded, so the
// reset values, such as a transfer retry of 60, would replace the user's own. Column widths,
// button names and the page sizes that LoadSettings reads are not written here, so a change to
// them needs its own write.
void SaveSettings() {
    // One rewrite of each settings file instead of one per value.
    win::RegistryWriteBatch batch;
    Profile p{TheApp()};
    const std::string def = DefaultSectionName();
    const char* d = def.c_str();
    const ViewerContext* ctx = g_pViewerContext;

    p.Put("Frame", "MDI", g_optFrameMDI);
    // OnClose copies the frame's current tray state into this variable just before it calls this
    // routine; without that step the value from earlier would be stored.
    p.Put("APP", "Tray Icon", g_optAPPTrayIcon);
    p.Put("Program Options", "Base Folder Path", g_optBaseFolderPath);

    p.Put(d, "sort", g_optViewSort);
    // The viewer and print values live in the shared context record; without
    // one (nothing allocated yet) the stored values are left as they are.
    if (ctx) {
        p.Put(d, "find case", ctx->MatchCase);
        p.Put(d, "whole word", ctx->WholeWord);
        p.Put(d, "approx match", ctx->ApproxMatch);
        p.Put(d, "search spreadsheet", ctx->SearchSpreadsheet);
    }
    p.Put(d, "file name", g_optViewFileName);
    p.Put(d, "search folder name", g_optViewSearchFolderName);
    p.Put(d, "search flag", g_optViewSearchFlag);
    if (ctx) {
        p.Put(d, "use ActiveX print", ctx->UseActiveXPrint);
        p.Put(d, "paper size", ctx->PaperSize);
        p.Put(d, "print output", ctx->PrintOutput);
        p.Put(d, "print outline", ctx->PrintOutline);
        p.Put(d, "print header", ctx->PrintHeader);
        p.Put(d, "print layout", ctx->PrintLayout);
        p.Put(d, "print font index", ctx->PrintFontIndex);
        p.Put(d, "print tab", ctx->PrintTab);
        p.Put(d, "print option", ctx->PrintOption);
        p.Put(d, "print xscale", ctx->PrintScaleX);
        p.Put(d, "print yscale", ctx->PrintScaleY);
        // The margins go through MarginText and so land in the profile as text, unlike the numeric
        // print values before them.
        p.Put(d, "print top", MarginText(ctx->MarginTop));
        p.Put(d, "print bottom", MarginText(ctx->MarginBottom));
        p.Put(d, "print left", MarginText(ctx->MarginLeft));
        p.Put(d, "print right", MarginText(ctx->MarginRight));
    }
    p.Put(d, "crop image X:", g_optViewCropImageX);
    p.Put(d, "crop image Y:", g_optViewCropImageY);
    p.Put(d, "repeat", g_optViewRepeat);
    p.Put(d, "sound off", g_optViewSoundOff);
    p.Put(d, "view color", g_optViewColor);
    p.Put(d, "text wrap", g_optViewTextWrap);
    p.Put(d, "read only", g_optViewReadOnly);
    p.Put(d, "font color", g_optViewFontColor);
    p.Put(d, "resize AVI window", g_optViewResizeAviWindow);
    p.Put(d, "undo level", g_optViewUndoLevel);
    p.Put(d, "speed", g_optViewSpeed);
    if (ctx) {
        const win::LOGFONTA& font = ctx->TextLogFont;
        p.Put(d, "text font size", font.lfHeight);
        // The face name is a fixed array that need not end in a zero when it is full; strnlen
        // stops at the array's end in that case.
        p.Put(d, "text font name", std::string(font.lfFaceName, ::strnlen(font.lfFaceName, sizeof font.lfFaceName)));
    }
    // Written as a constant 0, which replaces whatever number the profile held for this entry and
    // the next.
    p.Put(d, "ActiveX", 0);
    p.Put(d, "Active Movie", 0);
    p.Put(d, "search mode", g_mainSearchMode);
    p.Put(d, "drivebar", g_mainDriveBar);
    p.Put(d, "addressbar", g_mainAddressBar);
    p.Put(d, "previewbar", g_mainPreviewBar);
    p.Put(d, "buttons", g_mainButtons);
    p.Put(d, "dithering", g_optViewDithering);
    p.Put(d, "palette type", g_optViewPaletteType);

    p.Put("FTP", "Status", g_optFtpStatus);
    p.Put("FTP", "Silent", g_optFtpSilent);
    p.Put("FTP", "Silent Preview", g_optFtpSilentPreview);
    p.Put("FTP", "Dump", g_optFtpDump);
    p.Put("FTP", "Connect Sound", g_optFtpConnectSound);
    p.Put("FTP", "End Sound", g_optFtpEndSound);
    p.Put("FTP", "Passive", g_optFtpPassive);
    p.Put("FTP", "Dump Data", g_optFtpDumpData);
    p.Put("Download", "Folder", g_optDownloadFolder);
    p.Put("Download", "Type", g_optDownloadType);
    p.Put("FTP", "Connect Sound Wave", g_optFtpConnectSoundWave);
    p.Put("FTP", "End Sound Wave", g_optFtpEndSoundWave);
    p.Put("Transfer", "Retry", g_optTransferRetry);
    p.Put("Transfer", "Wait", g_optTransferWait);
    p.Put("Transfer", "Timeout", g_optTransferTimeout);
    p.Put("Connection", "Keep Alive", g_optConnectionKeepAlive);
    p.Put("Connection", "Interval Low", g_optConnectionIntervalLow);
    p.Put("Connection", "Interval High", g_optConnectionIntervalHigh);
    p.Put("FTP", "Extension", g_optFtpExtension);
    p.Put("Site Info", "Logon Type", g_optProxyLogonType);
    p.Put("Site Info", "Socks Type", g_optSocksType);
    p.Put("Site Info", "Socks Use", g_optSocksUse);
    p.Put("Site Info", "Proxy Password Save", g_optProxyPasswordSave);
    p.Put("Site Info", "Socks Password Save", g_optSocksPasswordSave);
    p.Put("Site Info", "Proxy Port", g_optProxyPort);
    p.Put("Site Info", "Socks Port", g_optSocksPort);
    p.Put("Site Info", "Proxy Name", g_optProxyName);
    p.Put("Site Info", "Socks Name", g_optSocksName);
    p.Put("FTP", "UTF8", g_optFtpUtf8);
    // Scrambled by ScrambleB because LoadSettings reads it with UnscrambleB. An empty password is
    // stored as empty text, which also wipes a password saved earlier. The save flags written
    // above do not hold this line back.
    p.Put("Site Info", "Proxy Password", ScrambleB(g_optProxyPassword));
    p.Put("Site Info", "Socks Password", ScrambleB(g_optSocksPassword));
    p.Put("Site Info", "Proxy Host", g_optProxyHost);
    p.Put("Site Info", "Socks Host", g_optSocksHost);
    p.Put("Download", "Overwrite", g_optDownloadOverwrite);
    p.Put("Upload", "Overwrite", g_optUploadOverwrite);
    p.Put("Download", "Prompt", g_optDownloadPrompt);
    p.Put("Upload", "Prompt", g_optUploadPrompt);
    p.Put("FTP", "Transmission", g_optFtpTransmission);
    p.Put("FTP", "Max Conn", g_optFtpMaxConn);
    p.Put("Publish", "Preview", g_optPublishPreview);
    p.Put("Publish", "Open", g_optPublishOpen);
    p.Put("Publish", "Folder", g_optPublishFolder);
    p.Put(d, "ftp save", g_optViewFtpSave);
    p.Put(d, "format", g_optViewFormat);
    p.Put(d, "ruler", g_optViewRuler);
    // The profile takes signed numbers, hence the cast. Colours use only the lower 24 bits, so
    // white, 0xFFFFFF, is stored as 16777215 and stays positive.
    p.Put(d, "foreground color", static_cast<int>(g_optViewForegroundColor));
    p.Put(d, "background color", static_cast<int>(g_optViewBackgroundColor));
    p.Put(d, "editor status", g_optViewEditorStatus);
    p.Put("FTP", "Remove Queue", g_optFtpRemoveQueue);
    p.Put("Upload", "Temp", g_optUploadTemp);
    p.Put("Download", "Temp", g_optDownloadTemp);
    p.Put("Download", "Rename", g_optDownloadRename);
    p.Put("Connection", "Retry", g_optConnectionRetry);
    p.Put("Connection", "Wait", g_optConnectionWait);
    p.Put("Connection", "Timeout", g_optConnectionTimeout);
    p.Put("Download", "Server Time", g_optDownloadServerTime);
    p.Put("Upload", "Local Time", g_optUploadLocalTime);
    p.Put("FTP", "Log", g_optFtpLog);
    p.Put("FTP", "Browse Log", g_optFtpBrowseLog);
    p.Put("FTP", "Transfer Log", g_optFtpTransferLog);
    p.Put("FTP", "Log Clear", g_optFtpLogClear);
    p.Put("FTP", "Day Clear", g_optFtpDayClear);
    p.Put("FTP", "Day Change", g_optFtpDayChange);
    p.Put("Connection", "Limit Range", g_optConnectionLimitRange);
    p.Put("Connection", "Port Low", g_optConnectionPortLow);
    p.Put("Connection", "Port High", g_optConnectionPortHigh);
    p.Put("Connection", "Port IP", g_optConnectionPortIp);
    p.Put("FTP", "IPV6", g_optFtpIpv6);
    p.Put("FTP", "Download Speed", g_optFtpDownloadSpeed);
    p.Put("FTP", "Upload Speed", g_optFtpUploadSpeed);
    p.Put("FTP", "Compression", g_optFtpCompression);
    p.Put("FTP", "Compression Level", g_optFtpCompressionLevel);

    // Called while the write batch is still open: the batch object lives until this function
    // returns, so the machine values fall within its lifetime too.
    SaveMachineSettings();
}

// Does nothing when the key cannot be written, and reports nothing either; the profile has been
// saved by then. The password is left out here and has its own routine, SaveMachinePasswordCopy.
void SaveMachineSettings() {
    if (!g_bMachineKeyWritable)
        return;
    const std::string key = GetMachineKeyName();
    auto dword = [&key](const char* name, int value) {
        WriteMachineDword(key, name, static_cast<win::DWORD>(value));
    };
    // The first value is a text: it creates the key that the numbers need.
    WriteMachineString(key, "Base Folder Path", g_optBaseFolderPath);
    dword("Remove Queue", g_optFtpRemoveQueue);
    dword("Upload Temp", g_optUploadTemp);
    dword("Download Temp", g_optDownloadTemp);
    WriteMachineString(key, "Download Rename", g_optDownloadRename);
    // From "Connection"/"Retry" in the profile, not "Transfer"/"Retry". With no sections in this
    // key, a transfer value added later would need a distinct name.
    dword("Retry", g_optConnectionRetry);
    dword("Wait", g_optConnectionWait);
    dword("Timeout", g_optConnectionTimeout);
    dword("Server Time", g_optDownloadServerTime);
    dword("Local Time", g_optUploadLocalTime);
    dword("Log", g_optFtpLog);
    dword("Browse Log", g_optFtpBrowseLog);
    dword("Transfer Log", g_optFtpTransferLog);
    dword("Log Clear", g_optFtpLogClear);
    dword("Day Clear", g_optFtpDayClear);
    dword("Day Change", g_optFtpDayChange);
    dword("Limit Range", g_optConnectionLimitRange);
    dword("Port Low", g_optConnectionPortLow);
    dword("Port High", g_optConnectionPortHigh);
    WriteMachineString(key, "Port IP", g_optConnectionPortIp);
    dword("IPV6", g_optFtpIpv6);
    dword("Download Speed", g_optFtpDownloadSpeed);
    dword("Upload Speed", g_optFtpUploadSpeed);
    dword("Compression", g_optFtpCompression);
    dword("Compression Level", g_optFtpCompressionLevel);
}

// Gives a service run the account password. It is separate from SaveSettings, so it must be called
// whenever g_optPasswordCode or g_optPasswordType changes, or the service goes on with the old
// pair.
void SaveMachinePasswordCopy() {
    if (!g_bMachineKeyWritable)
        return;
    const std::string key = GetMachineKeyName();
    // Stays empty when there is no password. The empty text is still written below, so removing
    // the password also removes the machine's copy instead of leaving the old one.
    std::string code;
    if (!g_optPasswordCode.empty())
        ScramblePassword(g_optPasswordCode.c_str(), g_optPasswordCode.size(), code);
    // The text first: it creates the key that the number needs.
    WriteMachineString(key, "Password Code", code);
    // The type is written even with an empty code, and LoadMachineSettings takes it as stored; it
    // does not set it back to 0 as LoadSettings does.
    WriteMachineDword(key, "Password Type", static_cast<win::DWORD>(g_optPasswordType));
}
