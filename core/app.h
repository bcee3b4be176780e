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
class CXQueue;
class CSplashScreenEx;
namespace win {
class CDocument;
class CMDIChildWnd;
class CMultiDocTemplate;
} // namespace win

// Buffers the Parts size at 260 stay that size where other programs or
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
extern CXQueue* g_pInstanceChannel;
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
