// Messages from other instances and programs: the main frame's WM_COPYDATA
// ("/Quit", channel texts, the start argument) and its connect to the
// start address, the single-instance handover, and the instance channel
// with its reader thread.
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/app.h"
#include "core/instancelinks.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "core/schedulerlink.h"
#include "ftpclient/services.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/namedobjects.h"
#include "platform/base/process.h"
#include "platform/base/sync.h"
#include "platform/base/winthread.h"
#include "platform/base/xqueue.h"
#include "platform/ui/endpoint.h"
#include "scheduler/services.h"
#include "shared/ftpmessages.h"

namespace {

constexpr win::DWORD kChannelBlocks = 1024;
constexpr win::DWORD kChannelBlockSize = 1024;
constexpr win::DWORD kSecondLookWait = 5000;

struct ReaderParameter {
    win::CXQueue* channel;
    win::HWND mainWindow;
};

// The reader's end, for the channel's close.
std::mutex g_readerLock;
std::condition_variable g_readerEnded;
bool g_readerRunning = false;

bool ShuttingDown() {
    return __atomic_load_n(&g_bShuttingDown, __ATOMIC_ACQUIRE) != 0;
}

// The NUL-terminated text within size bytes, or null.
const char* TextWithin(const void* data, std::size_t size) {
    if (!data || size == 0 || !std::memchr(data, 0, size))
        return nullptr;
    return static_cast<const char*>(data);
}

bool IsQuitText(const void* data, std::size_t size) {
    const char* text = TextWithin(data, size);
    return text && std::strcmp(text, kSchedulerQuit) == 0;
}

} // namespace

bool IsQueueNoticeText(const void* data, std::size_t size) {
    const char* text = TextWithin(data, size);
    if (!text)
        return false;
    std::size_t length = std::strlen(text);
    if (length + 1 > kChannelTextMax || std::strncmp(text, "hrbl", 4) != 0)
        return false;
    std::size_t at = 4;
    if (at < length && text[at] == '-')
        ++at;
    std::size_t digits = at;
    while (at < length && text[at] >= '0' && text[at] <= '9')
        ++at;
    if (at == digits || at - digits > 19 || at >= length || text[at] != ' ' || at + 1 >= length)
        return false;
    errno = 0;
    char* end = nullptr;
    std::strtoll(text + 4, &end, 10);
    return errno == 0 && end == text + at;
}

StartAddress ParseStartAddress(const std::string& argument) {
    StartAddress a;
    std::string text = argument;
    if (std::size_t scheme = text.find("ftp://"); scheme != std::string::npos)
        text = text.substr(scheme + 6);
    // The user part ends at the last '@' before the first '/' that follows
    // an '@': passwords may hold '@', a start folder may too.
    std::size_t at = std::string::npos;
    if (std::size_t first = text.find('@'); first != std::string::npos) {
        std::size_t slash = text.find('/', first);
        at = text.rfind('@', slash == std::string::npos ? std::string::npos : slash - 1);
    }
    std::string userPart;
    if (at != std::string::npos) {
        userPart = text.substr(0, at);
        a.host = text.substr(at + 1);
        if (std::size_t colon = userPart.find(':'); colon != std::string::npos) {
            a.user = userPart.substr(0, colon);
            a.password = userPart.substr(colon + 1);
            a.hasPassword = true;
        }
    } else {
        a.host = text;
    }
    a.display = "ftp://" + (a.hasPassword ? a.user + "@" : std::string()) + a.host;
    return a;
}

const win::MessageMap* CMainFrame::CopyDataMap() {
    using F = CMainFrame;
    static const win::MessageMapOf<CMainFrame> map({
        {win::WM_COPYDATA, &F::OnCopyData},
        {WM_CONNECT_COMMAND_LINE, &F::OnConnectCommandLine},
    }, FrameMessageMap());
    return &map;
}

win::LRESULT CMainFrame::OnCopyData(win::WPARAM, win::LPARAM lParam) {
    auto* record = reinterpret_cast<const win::COPYDATASTRUCT*>(lParam);
    // A second start's own argument: acted on as the start argument.
    if (record && record->dwData == kStartArgumentCopyData && record->lpData) {
        const char* text = TextWithin(record->lpData, record->cbData);
        if (!text || !*text || std::strlen(text) >= kStartArgumentSize)
            return 0;
        g_szStartArgument = text;
        record = nullptr;
    }
    if (!record || !record->lpData) {
        if (g_szStartArgument == kSchedulerQuit)
            win::PostMessage(m_hWnd, win::WM_COMMAND, ID_APP_EXIT, 0);
        else
            win::PostMessage(m_hWnd, WM_CONNECT_COMMAND_LINE, 0, 0);
        return 1;
    }
    if (IsQuitText(record->lpData, record->cbData)) {
        win::PostMessage(m_hWnd, win::WM_COMMAND, ID_APP_EXIT, 0);
        return 0;
    }
    if (!g_bQuietMode && IsQueueNoticeText(record->lpData, record->cbData)) {
        const char* text = static_cast<const char*>(record->lpData);
        FtpClient().OnQueueTaskNotify(reinterpret_cast<win::WPARAM>(strdup(text + 4)), 0);
        return 0;
    }
    return 0;
}

win::LRESULT CMainFrame::OnConnectCommandLine(win::WPARAM, win::LPARAM) {
    StartAddress address = ParseStartAddress(g_szStartArgument);
    SiteInfo site;
    InitSiteInfo(&site);
    site.Host = address.host;
    site.Port = 21;
    site.Passive = g_optFtpPassive;
    site.ProxyPort = 0;
    site.ProxyLogonType = 0;
    if (address.hasPassword) {
        site.User = address.user;
        site.Password = address.password;
        site.Anonymous = 0;
    } else {
        site.Anonymous = 1; // a user name without a password is not used
    }
    site.SavePassword = 0;
    site.SaveProxyPassword = 0;
    site.Address = address.display; // never the password
    site.ItemName = FtpClient().MakeUniqueAccountName(std::string(), site.Host, nullptr);
    win::HTREEITEM item = FtpClient().AddAccount(nullptr, site);
    FtpClient().SetQuickConnectText(FtpClient().GetItemDisplayPath(item));

    FtpCommand command;
    InitFtpCommand(&command);
    command.Origin = win::AfxGetThread();
    command.SessionKind = kBrowseSession;
    command.Site = new SiteInfo(site);
    command.Notify = FtpClient().GetFtpTreeWindow();
    FtpClient().StartConnection(item, command, 0);
    delete command.Site;
    command.Site = nullptr;
    return 1;
}

void CMainFrame::OnStartUsingScheduler() {
    StartUsingScheduler(m_hWnd);
}

win::BOOL HandOverToFirstInstance(const std::string& argument) {
    win::WindowEndpoint first;
    if (!win::FindWindowEndpoint("Harborline", &first)) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSecondLookWait));
        if (!win::FindWindowEndpoint("Harborline", &first)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kSecondLookWait));
            return win::FALSE;
        }
    }
    if (!argument.empty()) {
        std::vector<char> data(argument.begin(), argument.end());
        data.push_back('\0');
        win::COPYDATASTRUCT record;
        record.dwData = kStartArgumentCopyData;
        record.cbData = static_cast<win::DWORD>(data.size());
        record.lpData = data.data();
        win::SendCopyData(first, &record);
    }
    win::ShowWindowEndpoint(first, win::SW_SHOWNORMAL); // it raises itself
    return win::FALSE;
}

void QuitOlderScheduler() {
    win::WindowEndpoint old;
    if (win::FindWindowEndpoint("OrvaneScheduler", &old))
        win::SendCopyDataText(old, kSchedulerQuit);
}

win::UINT XQueueReaderThread(void* parameter) {
    auto* p = static_cast<ReaderParameter*>(parameter);
    char buffer[600];
    std::memset(buffer, 0, sizeof buffer);
    while (!ShuttingDown()) {
        if (p->channel->GetUsedBlocks() == 0)
            p->channel->WaitForQueueWrite(500);
        std::size_t size = 0;
        if (p->channel->Read(nullptr, &size, nullptr, nullptr, 10) != 0)
            continue;
        size = kChannelTextMax;
        win::DWORD id = 0, thread = 0;
        if (p->channel->Read(buffer, &size, &id, &thread, 10) != 0)
            continue;
        buffer[std::min(size, kChannelTextMax - 1)] = '\0';
        if (win::IsWindow(p->mainWindow) && !ShuttingDown()) {
            win::COPYDATASTRUCT record;
            record.cbData = static_cast<win::DWORD>(std::strlen(buffer) + 1);
            record.lpData = buffer;
            win::SendMessage(p->mainWindow, win::WM_COPYDATA, reinterpret_cast<win::WPARAM>(p->mainWindow),
                             reinterpret_cast<win::LPARAM>(&record));
        }
    }
    delete p;
    std::lock_guard<std::mutex> lock(g_readerLock);
    g_readerRunning = false;
    g_readerEnded.notify_all();
    return 0;
}

void StartInstanceLinks(CMainFrame& frame) {
    // 2: the start argument (a file or an address).
    if (!g_szStartArgument.empty()) {
        win::COPYDATASTRUCT empty;
        win::SendMessage(frame.m_hWnd, win::WM_COPYDATA, 0, reinterpret_cast<win::LPARAM>(&empty));
    }
    // 3: the scheduler, hidden, when it is wanted and none runs.
    if (g_optTrayIconScheduler && !FindSchedulerWindow(false, nullptr))
        win::StartProcess({GetSchedulerPath()}, std::string(), win::SW_HIDE); // failures are ignored
    // 4: the instance channel's server side.
    if (g_pInstanceChannel)
        return;
    g_pInstanceChannel = new win::CXQueue;
    if (g_pInstanceChannel->Create("HRBL", kChannelBlocks, kChannelBlockSize) != 0)
        return; // runs on without a channel; the object stays until exit
    g_pInstanceChannel->SetNotificationWindow(frame.m_hWnd);
    {
        std::lock_guard<std::mutex> lock(g_readerLock);
        g_readerRunning = true;
    }
    if (!win::AfxBeginThread(&XQueueReaderThread, new ReaderParameter{g_pInstanceChannel, frame.m_hWnd})) {
        std::lock_guard<std::mutex> lock(g_readerLock);
        g_readerRunning = false;
    }
    // A program that never reaches ExitInstance still closes its channel.
    static bool registered = false;
    if (!registered) {
        registered = true;
        std::atexit(&CloseInstanceChannel);
    }
}

void CloseInstanceChannel() {
    if (!g_pInstanceChannel)
        return;
    {
        // The reader notices the end within its 500 ms wait.
        __atomic_store_n(&g_bShuttingDown, 1, __ATOMIC_RELEASE);
        std::unique_lock<std::mutex> lock(g_readerLock);
        g_readerEnded.wait_for(lock, std::chrono::seconds(5), [] { return !g_readerRunning; });
        if (g_readerRunning)
            return; // still inside a send: leave the channel to the process's end
    }
    delete g_pInstanceChannel;
    g_pInstanceChannel = nullptr;
}

void InstallInstanceLinks() {
    InstanceLinkSteps steps;
    steps.handOver = &HandOverToFirstInstance;
    steps.quitOlderScheduler = &QuitOlderScheduler;
    steps.closeChannel = &CloseInstanceChannel;
    SetInstanceLinkSteps(steps);
}
