// CBriskBApp: start-up, run modes and shutdown of harborftp. Everything here
// runs on the user-interface thread; the start-up globals are written before
// any other thread starts.
#include "core/app.h"

#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>

#include "core/appfolders.h"
#include "core/corestrings.h"
#include "core/log.h"
#include "core/options.h"
#include "editors/services.h"
#include "filemanager/services.h"
#include "ftpengine/ftprecords.h"
#include "ftpclient/services.h"
#include "platform/base/localtime.h"
#include "platform/base/registry.h"
#include "platform/base/resources.h"
#include "platform/base/sync.h"
#include "platform/base/lasterror.h"
#include "shared/viewercontext.h"
#include "viewers/services.h"

int g_bQuietMode = 0;
int g_bServiceMode = 0;
std::string g_szStartArgument;
std::string g_szUserName;
int g_bSingleInstance = 0;
int g_bMachineKeyWritable = 1;
int g_bProgramOptionsPending = 1;
int g_bDaylightTime = 0;
SiteInfo* g_pJobSite = nullptr;
FtpCommand* g_pJobCommand = nullptr;
std::string g_strJobName;
int g_bShellUploadJob = 0;
win::CXQueue* g_pInstanceChannel = nullptr;
CProgressThread* g_pJobProgressThread = nullptr;
CSplashScreenEx* g_pSplash = nullptr;
win::HGLOBAL g_hViewerContext = nullptr;
ViewerContext* g_pViewerContext = nullptr;

namespace {

constexpr const char* kMachineKey = "SOFTWARE\\Orvane\\Harborline";
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kRememberedKey = "Software\\Orvane\\Harborline\\syntax editor\\Remembered";

CBriskBApp* g_theBriskApp = nullptr;
MainWindowStart g_mainWindowStart = nullptr;
InstanceLinkSteps g_instanceLinks;
// The single-instance event: held open for the life of the process.
win::HANDLE g_hInstanceEvent = nullptr;
bool g_bOtherInstanceFirst = false;

// New accounts and commands start from the program's transfer options.
RecordOptions ProgramRecordOptions() {
    RecordOptions o;
    o.TransferRetry = static_cast<std::uint32_t>(g_optTransferRetry);
    o.TransferWait = g_optTransferWait;
    o.TransferTimeout = g_optTransferTimeout;
    o.FtpExtension = g_optFtpExtension;
    o.UploadOverwrite = g_optUploadOverwrite;
    o.DownloadOverwrite = g_optDownloadOverwrite;
    o.UploadPrompt = g_optUploadPrompt;
    o.DownloadPrompt = g_optDownloadPrompt;
    return o;
}

// A switch is a dash argument or a slash with one letter ("/Q", "/S", or the
// joined "/Q path"). Absolute paths start with '/' here too, so a slash
// argument with a further '/' is a path; one without ("/Qjob.ini") is an
// unknown switch, as the class library's parser would see it.
bool IsSwitch(const std::string& arg) {
    if (arg.empty())
        return false;
    if (arg[0] == '-')
        return true;
    if (arg[0] != '/')
        return false;
    if (arg.size() >= 3 && arg[2] == ' ')
        return true;
    return arg.find('/', 1) == std::string::npos;
}

bool IsQuietSwitch(const std::string& arg) {
    return arg == "/Q" || arg == "/q";
}

// The task path as the quiet switch gives it: one leading double quote
// skipped, the text cut at the next double quote.
std::string TaskPathFrom(std::string text) {
    if (!text.empty() && text[0] == '"')
        text.erase(0, 1);
    if (auto quote = text.find('"'); quote != std::string::npos)
        text.resize(quote);
    return text;
}

std::string Text(win::UINT id) {
    std::string text;
    win::LoadString(CoreModule(), id, text);
    return text;
}

} // namespace

StartCommand ParseStartCommandLine(const std::vector<std::string>& args) {
    StartCommand cmd;
    std::size_t end = args.size();
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "/S") {
            cmd.service = true;
            end = i; // nothing from the service switch on is seen
            break;
        }
    }
    std::string firstDocument;
    bool haveDocument = false;
    for (std::size_t i = 0; i < end; ++i) {
        const std::string& arg = args[i];
        if (IsQuietSwitch(arg)) {
            if (i + 1 < end) {
                cmd.quiet = true;
                cmd.startArgument = TaskPathFrom(args[i + 1]);
                return cmd;
            }
            continue;
        }
        if (arg.size() > 3 && (arg.compare(0, 3, "/Q ") == 0 || arg.compare(0, 3, "/q ") == 0)) {
            cmd.quiet = true;
            cmd.startArgument = TaskPathFrom(arg.substr(3));
            return cmd;
        }
        if (IsSwitch(arg))
            continue;
        if (!haveDocument) {
            firstDocument = arg;
            haveDocument = true;
        }
    }
    cmd.startArgument = firstDocument;
    return cmd;
}

void SetInstanceLinkSteps(const InstanceLinkSteps& steps) {
    g_instanceLinks = steps;
}

void SetMainWindowStart(MainWindowStart start) {
    g_mainWindowStart = start;
}

CBriskBApp& TheApp() {
    // Tools and tests without a program object share one that lives until exit.
    static CBriskBApp* fallback = nullptr;
    if (!g_theBriskApp) {
        if (fallback)
            g_theBriskApp = fallback;
        else
            fallback = new CBriskBApp;
    }
    return *g_theBriskApp;
}

CBriskBApp::CBriskBApp() {
    g_theBriskApp = this;
    RegisterCoreStrings();
    m_hInstance = CoreModule();
    m_pszAppName = Text(57344); // "Harborline"
    SetRecordOptionsReader(&ProgramRecordOptions);
    InstallProgramEngineHost();
}

CBriskBApp::~CBriskBApp() {
    if (g_theBriskApp == this)
        g_theBriskApp = nullptr;
}

win::BOOL CBriskBApp::InitInstance() {
    // 1-4: run mode and start-up argument from the arguments.
    std::vector<std::string> args;
    if (m_argv.size() > 1)
        args.assign(m_argv.begin() + 1, m_argv.end());
    SetRegistryKey("Orvane");
    m_pszProfileName = Text(57344);
    StartCommand start = ParseStartCommandLine(args);
    g_szStartArgument = start.startArgument;
    // A document named relative to where the program was started: the
    // first instance, which may open it, runs elsewhere.
    if (!start.quiet && !g_szStartArgument.empty() && g_szStartArgument[0] != '/' &&
        g_szStartArgument.find("://") == std::string::npos) {
        if (char* here = ::getcwd(nullptr, 0)) {
            g_szStartArgument = std::string(here) + "/" + g_szStartArgument;
            std::free(here);
        }
    }
    g_bServiceMode = start.service ? 1 : 0;
    g_bQuietMode = start.quiet ? 1 : 0;

    // 5-6: user name; the single-instance rule is always on.
    if (g_bServiceMode) {
        std::string name;
        ReadTaskUserName(g_szStartArgument, name);
        if (!name.empty())
            g_szUserName = name;
    }
    if (g_szUserName.empty())
        g_szUserName = win::GetUserName();
    g_bSingleInstance = 1;

    // 7: one interactive instance per user; a second hands its argument to
    // the first and ends. Quiet instances never take part.
    if (!g_bQuietMode) {
        if (!g_hInstanceEvent) {
            g_hInstanceEvent = win::CreateEvent(nullptr, win::FALSE, win::TRUE, m_pszAppName.c_str());
            g_bOtherInstanceFirst = win::GetLastError() == win::ERROR_ALREADY_EXISTS;
        }
        if (g_bSingleInstance && g_bOtherInstanceFirst) {
            if (g_instanceLinks.handOver)
                g_instanceLinks.handOver(g_szStartArgument);
            m_strStopReason = "another interactive instance runs";
            return win::FALSE;
        }
    }

    // 8: entries of older releases; every failure is ignored.
    RegDeleteValueNamed(win::HKEY_LOCAL_MACHINE, kRunKey, "Harborline");
    RegDeleteValueNamed(win::HKEY_LOCAL_MACHINE, kRunKey, "OrvaneScheduler");
    win::RegDeleteTree(win::HKEY_LOCAL_MACHINE, "Software\\Orvane\\Scheduler");
    win::RegDeleteTree(win::HKEY_CURRENT_USER, "Software\\Orvane\\Scheduler");
    if (g_instanceLinks.quitOlderScheduler)
        g_instanceLinks.quitOlderScheduler();

    // 9-11.
    RegisterShellExtension(GetProgramFolder());
    std::setlocale(LC_ALL, "");

    // 12: daylight flag.
    switch (win::GetTimeZoneInformation(nullptr)) {
    case win::TIME_ZONE_ID_DAYLIGHT: g_bDaylightTime = 1; break;
    case win::TIME_ZONE_ID_STANDARD: g_bDaylightTime = 0; break;
    default: break;
    }

    // 13: rich-text settings of an interactive instance.
    if (!g_bQuietMode) {
        std::string measure = win::GetLocaleInfo(win::LOCALE_USER_DEFAULT, win::LOCALE_IMEASURE);
        int unitDefault = (measure.empty() || measure[0] != '1') ? 1 : 0;
        m_nMeasurementUnit = static_cast<int>(GetProfileInt("APP", "Unit", unitDefault));
        std::vector<win::BYTE> margin;
        // A stored margin shorter than 16 bytes is ignored.
        if (GetProfileBinary("APP", "Print Margin", margin) && margin.size() >= sizeof(win::RECT))
            std::memcpy(&m_rectPrintMargin, margin.data(), sizeof(win::RECT));
        else
            m_rectPrintMargin = {1800, 1440, 1800, 1440};
        LoadUnitNames();
        m_hDevNames = CreateDevNames();
        NotifyPrinterChanged(m_hDevNames == nullptr);
        m_bRtfWordWrap = static_cast<int>(GetProfileInt("APP", "RTF Word Wrap", 1));
        m_bWordSel = static_cast<int>(GetProfileInt("APP", "Word Sel", 1));
    }

    // 14.
    LoadShellOrdinal716();

    // 16.
    RegisterClipboardFormats();

    // 17: can the machine-wide settings be written?
    RegWriteString(win::HKEY_LOCAL_MACHINE, kMachineKey, "test", "test");
    if (RegReadExpandString(win::HKEY_LOCAL_MACHINE, kMachineKey, "test") != "test")
        g_bMachineKeyWritable = 0;

    // 18: shared context record, then the options.
    if (!InitSharedContext()) {
        RegDeleteValueNamed(win::HKEY_LOCAL_MACHINE, kMachineKey, "test");
        return win::FALSE;
    }

    // 19-21: the graphics start-up of an interactive instance.
    if (!g_bQuietMode) {
        CGDIpInitializer::Initialize();
        InitSystemImageLists();
    }

    // 24 comes before the windows so that the probe never stays behind.
    RegDeleteValueNamed(win::HKEY_LOCAL_MACHINE, kMachineKey, "test");

    // 19-26 with the windows: splash, main frame, interactive start.
    if (g_mainWindowStart)
        return g_mainWindowStart(*this);

    // 22: without the windowing part start-up ends cleanly here.
    m_strStopReason = "the main window is not available yet; start-up ends before it would open";
    WriteLog("Harborline: " + m_strStopReason + "\r\n", std::string());
    std::fprintf(stderr, "harborftp: %s\n", m_strStopReason.c_str());
    return win::FALSE;
}

int CBriskBApp::ExitInstance() {
    if (!g_bQuietMode)
        CGDIpInitializer::Deinitialize();
    FreeShellLibrary();
    if (g_instanceLinks.closeChannel)
        g_instanceLinks.closeChannel();
    int exitCode = win::CWinApp::ExitInstance();
    if (m_bConnectionsOutlivedClose ||
        (m_hJobThread && win::WaitForSingleObject(m_hJobThread, 0) == win::WAIT_TIMEOUT)) {
        // The job's thread (or a connection thread) outlived the close's
        // wait: end here, before the static objects it still uses (this
        // object and its log among them) are destroyed under it. Log lines
        // are in the file already.
        std::fflush(nullptr);
        std::_Exit(exitCode);
    }
    if (g_hViewerContext) {
        g_pViewerContext = static_cast<ViewerContext*>(win::GlobalLock(g_hViewerContext));
        win::GlobalUnlock(g_hViewerContext);
        win::GlobalFree(g_hViewerContext);
        g_hViewerContext = nullptr;
        g_pViewerContext = nullptr;
    }
    return exitCode;
}

win::BOOL CBriskBApp::OnIdle(win::LONG count) {
    if (g_bProgramOptionsPending) {
        g_bProgramOptionsPending = 0;
        LoadProgramOptions();
        ReopenAviVideoDevice();
    }
    return win::CWinApp::OnIdle(count);
}

win::BOOL CBriskBApp::IsIdleMessage(win::MSG* msg) {
    constexpr win::UINT kMouseMove = 0x200;
    constexpr win::UINT kNcMouseMove = 0xA0;
    if (msg->message == kMouseMove || msg->message == kNcMouseMove)
        return win::FALSE;
    return win::CWinApp::IsIdleMessage(msg);
}

void CBriskBApp::CleanUpOnClose() {
    SaveEditorSettings();

    // Trim the editor's remembered positions: while more than 100 exist,
    // about the 10 oldest go at each close.
    win::HKEY key = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_CURRENT_USER, kRememberedKey, 0, win::KEY_READ | win::KEY_WRITE, &key) ==
        win::ERROR_SUCCESS) {
        win::DWORD values = 0;
        win::DWORD maxName = 0;
        win::RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, &maxName,
                             nullptr, nullptr, nullptr);
        if (values > 100) {
            struct Slot {
                std::string name;
                std::uint64_t time;
            };
            const std::uint64_t start = static_cast<std::uint64_t>(std::time(nullptr)) + 1000;
            std::vector<Slot> slots(10, Slot{std::string(), start});
            std::vector<char> name(maxName + 2);
            for (win::DWORD i = 0;; ++i) {
                win::DWORD cchName = static_cast<win::DWORD>(name.size());
                win::DWORD type = 0;
                win::BYTE data[12];
                win::DWORD cbData = sizeof data;
                win::LONG rc = win::RegEnumValue(key, i, name.data(), &cchName, nullptr, &type, data, &cbData);
                if (rc == win::ERROR_NO_MORE_ITEMS)
                    break;
                if (rc != win::ERROR_SUCCESS || type != win::REG_BINARY || cbData < 4)
                    continue;
                std::uint32_t t = 0;
                std::memcpy(&t, data, 4);
                // Signed: a position newer than a slot never displaces it, so
                // the slots end up holding the ten oldest whatever the order.
                std::size_t best = 0;
                std::int64_t bestDiff = 0;
                for (std::size_t s = 0; s < slots.size(); ++s) {
                    std::int64_t diff = static_cast<std::int64_t>(slots[s].time) - static_cast<std::int64_t>(t);
                    if (diff > bestDiff) {
                        bestDiff = diff;
                        best = s;
                    }
                }
                if (bestDiff == 0)
                    continue;
                slots[best] = Slot{std::string(name.data(), cchName), t};
            }
            for (const Slot& s : slots)
                if (!s.name.empty())
                    win::RegDeleteValue(key, s.name.c_str());
        }
    }
    for (CRecentList** list : {&g_pRecentFindList, &g_pRecentFindAcceptList, &g_pRecentFindRejectList}) {
        if (*list) {
            (*list)->WriteList();
            delete *list;
            *list = nullptr;
        }
    }
    if (key)
        win::RegCloseKey(key);
}
