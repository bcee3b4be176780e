// Messages from other instances and programs: the main frame's WM_COPYDATA
// ("/Quit", channel texts, the start argument) and its connect to the
// start address, the single-instance handover, and the instance channel
// with its reader thread.
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/accountdefaults.h"
#include "core/app.h"
#include "core/instancelinks.h"
#include "core/mainframe.h"
#include "core/mainframe_commands.h"
#include "core/options.h"
#include "core/schedulerlink.h"
#include "ftpclient/addressparser.h"
#include "ftpclient/services.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/modal.h"
#include "platform/base/namedobjects.h"
#include "platform/base/process.h"
#include "platform/base/sync.h"
#include "platform/base/winthread.h"
#include "platform/base/xqueue.h"
#include "platform/ui/endpoint.h"
#include "scheduler/services.h"
#include "shared/ftpmessages.h"
#include "shared/viewercontext.h"

namespace {

constexpr win::DWORD kChannelBlocks = 1024;
constexpr win::DWORD kChannelBlockSize = 1024;
// Milliseconds, slept up to twice, so a start that finds no first window holds for about 10
// seconds before HandOverToFirstInstance returns.
constexpr win::DWORD kSecondLookWait = 5000;

// Allocated by StartInstanceLinks and freed by XQueueReaderThread as it ends. The channel is only
// borrowed: CloseInstanceChannel deletes it.
struct ReaderParameter {
    win::CXQueue* channel;
    win::HWND mainWindow;
};

// The reader's end, for the channel's close.
std::mutex g_readerLock;
std::condition_variable g_readerEnded;
// Guarded by g_readerLock. It is true from just before the reader thread starts until its last
// step, after which the reader no longer touches the channel.
bool g_readerRunning = false;

bool ShuttingDown() {
    // The acquire load pairs with the release store in CloseInstanceChannel, which runs on another
    // thread than the reader.
    return __atomic_load_n(&g_bShuttingDown, __ATOMIC_ACQUIRE) != 0;
}

// The NUL-terminated text within size bytes, or null.
const char* TextWithin(const void* data, std::size_t size) {
    // The terminator must lie inside the given size, so strcmp and strlen on the result cannot run
    // past the sender's data. Three bytes "abc" with no NUL give null, four bytes with it give the
    // text.
    if (!data || size == 0 || !std::memchr(data, 0, size))
        return nullptr;
    return static_cast<const char*>(data);
}

bool IsQuitText(const void* data, std::size_t size) {
    const char* text = TextWithin(data, size);
    return text && std::strcmp(text, kSchedulerQuit) == 0;
}

// A start document is opened by its type, as the file list opens a file.
void OpenStartDocument(const std::string& path) {
    ViewerContext* context = g_pViewerContext;
    if (!context || path.empty())
        return;
    // snprintf cuts a path longer than the field and still terminates it. The context has to be
    // filled before OpenContextFile, which takes the path from there and not as a parameter.
    std::snprintf(context->FilePath, sizeof context->FilePath, "%s", path.c_str());
    std::snprintf(context->DocumentPath, sizeof context->DocumentPath, "%s", path.c_str());
    OpenContextFile(win::FALSE, 0);
}

} // namespace

// Accepts "hrbl", an optional minus, 1 to 19 digits, a space and at least one more character. In
// "hrbl-42 done" the digits run from index 5 to 7, where the space stands, and strtoll started at
// index 4 must stop at that same 7.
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
    // Nineteen digits can still exceed 64 bits, and strtoll reports that only through errno, which
    // it never clears itself. Without the reset an older error would reject a good number.
    errno = 0;
    char* end = nullptr;
    std::strtoll(text + 4, &end, 10);
    return errno == 0 && end == text + at;
}

bool HasAddressScheme(const std::string& argument) {
    std::size_t scheme = argument.find("://");
    if (scheme == std::string::npos || scheme == 0 || !std::isalpha(static_cast<unsigned char>(argument[0])))
        return false;
    for (std::size_t i = 1; i < scheme; ++i) {
        unsigned char c = static_cast<unsigned char>(argument[i]);
        if (!std::isalnum(c) && c != '+' && c != '-' && c != '.')
            return false;
    }
    return true;
}

StartTarget ResolveStartArgument(const std::string& argument) {
    StartTarget t;
    if (argument.empty())
        return t;
    // Tested before the scheme, since a quit text without "://" would otherwise be taken for a
    // document to open.
    if (argument == kSchedulerQuit) {
        t.kind = StartTarget::kQuit;
        return t;
    }
    if (!HasAddressScheme(argument)) {
        t.kind = StartTarget::kDocument;
        t.document = argument;
        return t;
    }
    // The parser takes the whole argument in host and replaces it with the bare host, so
    // everything cut out by hand below works on argument instead.
    std::string host = argument, user, password, error;
    int port = 0, protocol = kProtocolPlain, anonymous = 0;
    if (!ParseFtpAddress(host, port, user, password, protocol, anonymous, error)) {
        t.kind = StartTarget::kBadAddress;
        t.error = error;
        return t;
    }
    // The parser drops the folder; the session starts in it. The user part
    // ends as the parser's does: the last '@' before the folder.
    std::string rest = argument.substr(argument.find("://") + 3);
    std::string userPart;
    if (std::size_t first = rest.find('@'); first != std::string::npos) {
        // The folder's slash is sought only after the first '@', so a slash inside the password
        // does not end the search early. For "me@corp:pw@host/pub" the slash follows "host", the
        // last '@' before it is the second one, userPart is "me@corp:pw" and rest becomes
        // "host/pub".
        std::size_t at = rest.rfind('@', rest.find('/', first));
        userPart = rest.substr(0, at);
        rest.erase(0, at + 1);
    }
    std::size_t slash = rest.find('/');
    const std::string folder = slash == std::string::npos ? std::string() : rest.substr(slash);
    // The raw user part is checked for a colon, so "bob@host" logs in anonymously while
    // "bob:@host", with an empty password, keeps bob.
    if (!anonymous && userPart.find(':') == std::string::npos) {
        // A user given without a password is not used.
        user = "anonymous";
        password = GetDefaultAnonymousPassword();
        anonymous = 1;
    }
    t.kind = StartTarget::kAddress;
    t.address = host;
    // Unlike address, host carries the folder as well: "host" against "host/pub". FillStartSite
    // relies on this to start the session in that folder.
    t.host = host + folder;
    t.port = port;
    t.protocol = protocol;
    t.user = user;
    t.password = password;
    t.anonymous = anonymous != 0;
    std::string scheme = argument.substr(0, argument.find("://"));
    for (char& c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool defaultPort = port == (protocol == kProtocolImplicitTls ? 990 : kDefaultFtpPort);
    t.display = scheme + "://" + (t.anonymous ? std::string() : user + "@") + host +
                (defaultPort ? std::string() : ":" + std::to_string(port)) + folder;
    return t;
}

void FillStartSite(const StartTarget& target, SiteInfo& site) {
    InitSiteInfo(&site);
    site.Host = target.host;
    site.Port = target.port;
    site.Protocol = target.protocol;
    // The proxies and transfer defaults of Options carry typed addresses too.
    ApplyDefaultAccountOptions(site);
    // The login is set after the defaults are applied, so whatever they put in these fields gives
    // way to the typed values. Both save flags are cleared here for the same reason.
    site.User = target.user;
    site.Password = target.password;
    site.Anonymous = target.anonymous ? 1 : 0;
    site.SavePassword = 0;
    site.SaveProxyPassword = 0;
    site.Address = target.address; // the tree's reconnects join their folder to it; never the password
}

const win::MessageMap* CMainFrame::CopyDataMap() {
    using F = CMainFrame;
    // Built once, on the first call. Messages not listed here go on to the map of FrameMessageMap.
    static const win::MessageMapOf<CMainFrame> map({
        {win::WM_COPYDATA, &F::OnCopyData},
        {WM_CONNECT_COMMAND_LINE, &F::OnConnectCommandLine},
    }, FrameMessageMap());
    return &map;
}

// Handles three kinds of record: a start argument from a second instance, a record without data
// (act on the argument already stored), and text from the channel or another program. Only the
// first two return 1, the rest 0. Work is posted rather than done here, because the sender stays
// blocked until this returns.
win::LRESULT CMainFrame::OnCopyData(win::WPARAM, win::LPARAM lParam) {
    auto* record = reinterpret_cast<const win::COPYDATASTRUCT*>(lParam);
    // A second start's own argument: acted on as the start argument.
    if (record && record->dwData == kStartArgumentCopyData && record->lpData) {
        const char* text = TextWithin(record->lpData, record->cbData);
        if (!text || !*text || std::strlen(text) >= kStartArgumentSize)
            return 0;
        g_szStartArgument = text;
        // Clearing the record sends the freshly stored argument through the same branch as this
        // instance's own start argument.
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
        // The sender's data is valid only during this message, so a heap copy is passed on.
        // Skipping four characters drops "hrbl" but keeps the sign: "hrbl-42 done" arrives as "-42
        // done".
        FtpClient().OnQueueTaskNotify(reinterpret_cast<win::WPARAM>(strdup(text + 4)), 0);
        return 0;
    }
    return 0;
}

// Reads the argument from g_szStartArgument, as the message itself carries nothing. A document or
// a bad address ends here; an address becomes an account in the tree first and is then connected.
win::LRESULT CMainFrame::OnConnectCommandLine(win::WPARAM, win::LPARAM) {
    StartTarget target = ResolveStartArgument(g_szStartArgument);
    switch (target.kind) {
    case StartTarget::kDocument: OpenStartDocument(target.document); return 1;
    case StartTarget::kBadAddress: win::AfxMessageBox(target.error.c_str(), win::MB_ICONSTOP); return 1;
    case StartTarget::kAddress: break;
    default: return 1;
    }
    SiteInfo site;
    FillStartSite(target, site);
    site.ItemName = FtpClient().MakeUniqueAccountName(std::string(), target.address, nullptr);
    win::HTREEITEM item = FtpClient().AddAccount(nullptr, site);
    FtpClient().SetQuickConnectText(FtpClient().GetItemDisplayPath(item));

    FtpCommand command;
    InitFtpCommand(&command);
    command.Origin = win::AfxGetThread();
    command.SessionKind = kBrowseSession;
    site.TreeItem = item; // the session's messages name the account by it
    // Copied only after TreeItem is set, so the copy carries it. The copy belongs to this method
    // and is deleted as soon as StartConnection returns.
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

// Both outcomes return FALSE, so the result does not tell whether a first instance was found.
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
        // The wait is bounded so that the loop gets back to the shutdown test even when nobody
        // writes.
        if (p->channel->GetUsedBlocks() == 0)
            p->channel->WaitForQueueWrite(500);
        std::size_t size = 0;
        if (p->channel->Read(nullptr, &size, nullptr, nullptr, 10) != 0)
            continue;
        // Size is the room offered on the way in and the length on the way out, so it is set anew
        // before the real read. The 600-byte buffer must stay at least kChannelTextMax long.
        size = kChannelTextMax;
        win::DWORD id = 0, thread = 0;
        if (p->channel->Read(buffer, &size, &id, &thread, 10) != 0)
            continue;
        buffer[std::min(size, kChannelTextMax - 1)] = '\0';
        if (win::IsWindow(p->mainWindow) && !ShuttingDown()) {
            win::COPYDATASTRUCT record;
            record.cbData = static_cast<win::DWORD>(std::strlen(buffer) + 1);
            record.lpData = buffer;
            // SendMessage returns only after the main window has handled the record, which is why
            // a stack buffer will do. It also means this thread stands still while the GUI thread
            // is busy.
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
        // Set before the thread exists. Set afterwards, it could overwrite the false of a reader
        // that had already ended, and the close would wait its full 5 seconds for nothing.
        std::lock_guard<std::mutex> lock(g_readerLock);
        g_readerRunning = true;
    }
    if (!win::AfxBeginThread(&XQueueReaderThread, new ReaderParameter{g_pInstanceChannel, frame.m_hWnd})) {
        std::lock_guard<std::mutex> lock(g_readerLock);
        g_readerRunning = false;
    }
    // A program that never reaches ExitInstance still closes its channel.
    static bool registered = false;
    // Registered once per process, however often the links are started.
    if (!registered) {
        registered = true;
        std::atexit(&CloseInstanceChannel);
    }
}

// Raises the shutdown flag, waits up to 5 seconds for the reader and only then deletes the channel
// the reader uses. The limit matters because the reader may be blocked sending to the very thread
// that waits here. After a full close the pointer is null, so a second call, such as the one from
// atexit, returns at once.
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
