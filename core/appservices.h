// Application services of harborftp that many parts share: the version
// class, the registered clipboard formats and the printer-change message,
// the print-to printer's names record, the rich-text editor's measurement
// units, the launchers and help links of the application's commands,
// file-name time stamps, the scheduler's path and the skip-mask match of the
// document dispatcher.
//
// Model: free functions and process-wide identifiers, used on the
// user-interface thread. The members of CBriskBApp named here (core/app.h)
// are defined beside them; the ones that show windows (the rich-text file
// dialog, the printer selection) live with the windowing part of the core
// (core/appservicesui.h).
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "platform/base/types.h"

// Version class of the platform, 0-6: callers test "5 or more" for the
// features of the newer systems. This platform has all of them, so it
// answers the newest class, 6.
int GetWindowsVersionClass();

// Registered before start-up under "HRBLPrinterChanged"; sent to the
// windows of PrinterNotifyList() when the printer selection changes.
extern win::UINT g_nPrinterChangedMessage;
// Set by CBriskBApp::RegisterClipboardFormats: "Embedded Object" and
// "Rich Text Format" as 16-bit ids, "RichEdit Text and Objects" and
// "Preferred DropEffect" as 32-bit ones.
extern win::WORD g_cfEmbeddedObject;
extern win::WORD g_cfRichTextFormat;
extern win::UINT g_cfRichEditTextAndObjects;
extern win::UINT g_cfPreferredDropEffect;

// The windows told about printer changes, in the order they joined.
std::vector<win::HWND>& PrinterNotifyList();
// What refreshes the printer selection to the default printer: it gets the
// DEVMODE and DEVNAMES handles to replace. Installed by the windowing part
// (InstallPrinterSelection, core/appservicesui.h); without one a refresh
// changes nothing.
using PrinterSelectionRefresher = void (*)(win::HGLOBAL& devMode, win::HGLOBAL& devNames);
void SetPrinterSelectionRefresher(PrinterSelectionRefresher refresher);

// One measurement unit of the rich-text editor: twips per unit, the ruler's
// tick spacings, the minimum move, and its abbreviation (loaded from the
// string id at start-up by CBriskBApp::LoadUnitNames).
struct MeasureUnit {
    int m_nTPU = 0;
    int m_nSmallDiv = 0;
    int m_nMediumDiv = 0;
    int m_nLargeDiv = 0;
    int m_nMinMove = 0;
    win::UINT m_nAbbrevID = 0;
    win::BOOL m_bSpaceAbbrev = win::FALSE;
    std::string m_strAbbrev;

    MeasureUnit& operator=(const MeasureUnit& other);
};
constexpr int kMeasureUnitCount = 7;
// 0 inches ("\""), 1 centimetres, 2 points, 3 picas, 4-6 further inch names.
extern MeasureUnit g_units[kMeasureUnitCount];

// Application commands of the launchers and help links.
inline constexpr win::UINT ID_APP_MAIL = 41057;
inline constexpr win::UINT ID_APP_NEWS = 41056;
inline constexpr win::UINT ID_APP_INTERNET_CALL = 43537;
inline constexpr win::UINT ID_APP_CONTACTS = 41058;
inline constexpr win::UINT ID_APP_DIAL_UP = 43673;
inline constexpr win::UINT ID_APP_README = 41030;
inline constexpr win::UINT ID_APP_SUPPORT_PAGE = 8736;
inline constexpr win::UINT ID_APP_CHECK_UPDATE = 8788;

// Runs one of the commands above; FALSE when the id is not one of them.
// Launch failures are ignored.
win::BOOL OnAppServiceCommand(win::UINT id);
// Its update handler; FALSE when the id is not one of them.
win::BOOL OnUpdateAppServiceCommand(win::UINT id, win::BOOL& enabled);

// Starts the desktop's opener ("xdg-open" on PATH) with the target as its
// one argument, no shell in between; the child is reaped in the background.
// FALSE when it cannot start.
win::BOOL OpenWithDesktop(const std::string& target);
// What the commands open.
std::string GetReadmePath();
std::string GetSupportPageAddress();
std::string GetUpdateTypeCode();
std::string GetUpdateLanguage();
std::string GetUpdatePageAddress();
// The help: HTML pages in "help" of the program folder, "index.html" the
// contents and "<number>.html" the topic of a context number (a page's
// template number).
std::string GetHelpIndexPath();
std::string GetHelpContextPath(win::DWORD contextId);
// Opens a help page with the desktop's opener; a page that is not installed
// is said so in a message box.
void ShowHelpPage(const std::string& path);
void ShowHelpContext(win::DWORD contextId);

// The file name with " (yyyy-mm-dd_hh-mm-ss)" of the local time before its
// extension, as AppendDateToName does with the date.
void AppendTimestampToName(std::string& path, std::time_t time);
// The scheduler program beside ours.
void GetSchedulerPath(std::string& path);
// TRUE when the name matches a mask of "Default"/"skip file" (see the
// rules at its definition).
win::BOOL MatchMaskList(const char* fileName);
// The same against a given mask text.
win::BOOL MatchMaskList(const char* fileName, const std::string& maskList);
