// The application object of harborftp and the start-up state every part
// reads. Start-up globals are written on the user-interface thread during
// InitInstance and only read afterwards.
#pragma once

#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/memory.h"
#include "platform/base/types.h"
#include "platform/base/winapp.h"

struct SiteInfo;
struct FtpCommand;
struct ViewerContext;
class CLog;
class CSplashScreenEx;
class CProgressThread;
namespace win {
class CDocument;
class CMDIChildWnd;
class CMultiDocTemplate;
class CXQueue;
} // namespace win

// 260-character buffers stay that size where other programs or
// records rely on it; in memory paths are strings.
constexpr std::size_t kStartArgumentSize = 260;

extern int g_bQuietMode;
extern int g_bServiceMode;
extern std::string g_szStartArgument;
extern std::string g_szUserName;
extern int g_bSingleInstance;
extern int g_bMachineKeyWritable;
extern int g_bProgramOptionsPending;
extern int g_bDaylightTime;
extern SiteInfo* g_pJobSite;
extern FtpCommand* g_pJobCommand;
extern std::string g_strJobName;
extern int g_bShellUploadJob;
extern win::CXQueue* g_pInstanceChannel;
// The quiet job's connection thread, once started.
extern CProgressThread* g_pJobProgressThread;
extern CSplashScreenEx* g_pSplash;
extern win::HGLOBAL g_hViewerContext;
extern ViewerContext* g_pViewerContext;
// The main window's handle; null until the main frame exists.
extern win::HWND g_hMainWnd;

// Gives the FTP engine the program's log, main window and quiet-job state.
void InstallProgramEngineHost();

class CBriskBApp;
// The windowing steps of start-up (splash, main frame, first show) live
// with the main window; the program installs them. Without them start-up
// ends where the main window would open. FALSE ends the program.
using MainWindowStart = win::BOOL (*)(CBriskBApp& app);
void SetMainWindowStart(MainWindowStart start);

// What the command line asks for. Parsed by argument: "/Q" or "/q" takes
// the next argument as the task path (or the rest of the same argument after
// a blank), "/S" counts only as an argument of its own.
struct StartCommand {
    bool quiet = false;
    bool service = false;
    std::string startArgument; // task path in quiet mode, else the first plain argument
};
StartCommand ParseStartCommandLine(const std::vector<std::string>& args);

// The links to other instances and programs live with the main window; the
// program installs them (core/instancelinks.h). Unset steps are skipped.
struct InstanceLinkSteps {
    // A second interactive instance hands over to the first; FALSE ends it.
    win::BOOL (*handOver)(const std::string& argument) = nullptr;
    void (*quitOlderScheduler)() = nullptr;
    void (*closeChannel)() = nullptr;
};
void SetInstanceLinkSteps(const InstanceLinkSteps& steps);

class CBriskBApp : public win::CWinApp {
public:
    CBriskBApp();
    ~CBriskBApp() override;

    win::BOOL InitInstance() override;
    int ExitInstance() override;
    win::BOOL OnIdle(win::LONG count) override;
    // Mouse moves do not restart idle processing.
    win::BOOL IsIdleMessage(win::MSG* msg) override;

    void CleanUpOnClose();

    // Quiet mode (core/jobrunner.cpp): the start once the hidden main window
    // exists, and the job's connection thread. RunJob is FALSE when the
    // upload's target prompt was cancelled.
    void QuietStart();
    win::BOOL RunJob();
    // Cancels the job's connection and waits for its thread to end, serving
    // messages meanwhile (the cancel reports to the main window), at most
    // `bound` ms. TRUE when no job thread runs any more.
    win::BOOL EndJobThread(win::DWORD bound);
    // The job's connection thread as started. The handle outlives the
    // self-deleting thread object: once that has gone, waits on it fail.
    win::HANDLE m_hJobThread = nullptr;
    // A connection thread still ran when the close stopped waiting for it.
    bool m_bConnectionsOutlivedClose = false;
    win::DWORD m_nJobThreadId = 0;

    // Shared context record and options.
    win::BOOL InitSharedContext();
    void LoadSettings();
    void LoadMachineSettings();
    void SaveRichTextSettings();

    // Program log.
    void InitLogFile(std::string machineKey);
    // The same with the time the dated clearing and renaming go by.
    void InitLogFile(std::string machineKey, std::time_t now);
    void WriteLog(std::string text, std::string source);
    win::BOOL LogPeriodElapsed(std::time_t now, int change, const std::string& machineKey);
    void StampLogPeriod(std::time_t now, int change, const std::string& machineKey);

    // Application services (core/appservices.cpp).
    void RegisterClipboardFormats();
    // DEVNAMES of the command line's print-to names; NULL when one is empty.
    win::HGLOBAL CreateDevNames();
    void LoadUnitNames();
    // Text such as "2.5 cm" (no unit: the current one) into twips.
    win::BOOL ParseMeasurement(const char* text, int& twips);
    // Twips in the current unit with at most `decimals` places and its
    // abbreviation ("2.54 cm").
    void FormatTwips(std::string& output, int twips, int decimals);
    // Dial-up: this system's network counts as a permanent connection, so
    // there is nothing to dial and no connection id is ever kept.
    void OnDialUp();
    // Refreshes the printer selection to the default printer when asked
    // (through the refresher the windowing part installs, see
    // core/appservicesui.h), then tells every window of PrinterNotifyList().
    void NotifyPrinterChanged(win::BOOL refresh);
    // (core/appservicesui.cpp) The rich-text save dialog; typeIndex 0 .doc, 1 .rtf, 2 .txt.
    win::BOOL PromptRichTextFileName(std::string& fileName, win::UINT titleId, win::DWORD flags, int& typeIndex);

    // The printer selection until the shared context record takes it over
    // (InitSharedContext); afterwards it lives in ViewerContext.DevMode and
    // ViewerContext.DevNames.
    win::HGLOBAL m_hDevMode = nullptr;
    win::HGLOBAL m_hDevNames = nullptr;
    // The command line's print-to printer, driver and port.
    std::string m_strPrinterName;
    std::string m_strDriverName;
    std::string m_strPortName;

    // Members the application core uses, in the order the original kept them.
    win::DWORD m_dwDialUpConnection = 0;
    int m_nMeasurementUnit = 0;
    win::RECT m_rectPrintMargin{1800, 1440, 1800, 1440};
    int m_bWordSel = 1;
    int m_bRtfWordWrap = 1;
    std::unique_ptr<CLog> m_pLog;
    // The first character of the locale's monetary separators, for the
    // number formatters.
    char m_cDecimalSeparator = '.';
    char m_cThousandSeparator = ',';

    // Why InitInstance stopped, for the log and the tests.
    std::string m_strStopReason;

    // Documents by file type (docdispatch.cpp, with the main window).
    // Templates in the order made: preview, rich text, text, HTML, hex,
    // image, resources; owned by the application once made.
    enum DocTemplateIndex { kPreviewTemplate, kRichTextTemplate, kTextTemplate, kHtmlTemplate, kHexTemplate,
                            kImageTemplate, kResourceTemplate, kTemplateCount };
    win::CMultiDocTemplate* m_pDocTemplates[kTemplateCount] = {};
    void CreateDocumentTemplates();
    void DeleteDocumentTemplates();
    // type: low 16 bits the file type code, high 16 bits the archive format
    // for type 6. openKind 4: a downloaded temporary copy (displayPath is the
    // remote path). Null when nothing opened.
    win::CDocument* OpenDocumentByType(const std::string& path, const std::string& displayPath, int openKind,
                                       std::uint32_t type, int forceHex, std::string accountPath);
    win::CMultiDocTemplate* FindOpenDocument(const std::string& path, win::CDocument** document);
    void CloseDocumentFrame(win::CMDIChildWnd* frame);
    win::CDocument* OpenInTextEditor(const std::string& path, const std::string& displayPath, int openKind,
                                     const std::string& accountPath);
    win::CDocument* OpenInHtmlEditor(const std::string& path, const std::string& displayPath, int openKind,
                                     const std::string& accountPath);
    win::CDocument* OpenInHexViewer(const std::string& path, const std::string& displayPath, int openKind,
                                    const std::string& accountPath);
    win::CDocument* OpenInImageEditor(const std::string& path, const std::string& displayPath, int openKind,
                                      const std::string& accountPath);
    win::CDocument* OpenInResourceViewer(const std::string& path, const std::string& displayPath, int openKind,
                                         const std::string& accountPath);
    win::CDocument* OpenInRichTextEditor(const std::string& path, const std::string& displayPath, int openKind,
                                         const std::string& accountPath);
    win::CDocument* OpenInPreview(const std::string& path, const std::string& displayPath, int openKind,
                                  std::uint32_t type, const std::string& accountPath);
    win::CDocument* NewTextDocument();
    win::CDocument* NewRichTextDocument();
    win::CDocument* NewHtmlDocument(bool html);
};

CBriskBApp& TheApp();
