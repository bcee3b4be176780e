// The main-window stand-in: its message map, records and waits.
#include "tests/support/mainwindowstandin.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include <QCoreApplication>
#include <QEvent>
#include <QThread>

#include "ftpengine/asyncrequestdata.h"
#include "ftpclient/services.h"
#include "ftpengine/messagepayloads.h"
#include "platform/base/sync.h"
#include "shared/fetchedfile.h"
#include "shared/ftpmessages.h"

namespace hrbl::testing {
namespace {

using payloads::FreeTwoTexts;
using payloads::FreeWParamText;
using payloads::FreeLParamText;
using payloads::FreeFilesChanged;
using payloads::FreeQueueUpdate;
using payloads::FreeRequest;
using payloads::FreeListing;

// Gives the free function the two-parameter form that the message map's entries take.
void FreeOpenDownloaded(win::WPARAM wParam, win::LPARAM) {
    FreeFetchedFileInfo(reinterpret_cast<FetchedFileInfo*>(wParam));
}

std::string TextOf(std::uintptr_t value) {
    const char* text = reinterpret_cast<const char*>(value);
    // A null pointer becomes an empty text, since a std::string may not be built from null.
    return text ? text : "";
}

// Deferred deletes of widgets run when our own waits serve the Qt thread.
void FlushDeferredDeletes() {
    // The waits here run no Qt event loop, so widgets given to deleteLater would otherwise stay
    // alive through them. Without an application object, or on another thread than its own,
    // nothing is done.
    QCoreApplication* app = QCoreApplication::instance();
    if (app && app->thread() == QThread::currentThread())
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// Dispatches what is queued now. The engine posts its log lines, so those
// posted before a state a wait saw (an engine idle or ended) are queued by
// the time it sees it.
void DispatchQueued() {
    win::MSG msg;
    while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
        if (msg.message != win::WM_QUIT)
            win::DispatchMessage(&msg);
}

} // namespace

// Serves this thread's queue until done() holds or the time is up. done() is asked after each
// message, again once the queue is empty, and a last time at the deadline, so even a time-out of 0
// dispatches what is waiting. It may be called many times, so it has to be cheap and bear
// repetition.
bool PumpUntil(const std::function<bool()>& done, win::DWORD timeoutMs) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE)) {
            if (msg.message != win::WM_QUIT)
                win::DispatchMessage(&msg);
            // Asked after every single message, so that a state which a later message in the queue
            // would change again is still noticed. The rest of the queue is dispatched before
            // returning, so that the records are complete for the test.
            if (done()) {
                DispatchQueued();
                return true;
            }
        }
        FlushDeferredDeletes();
        if (done()) {
            DispatchQueued();
            return true;
        }
        // The deadline is fixed at the start and the remainder worked out anew each round, so a
        // steady flow of messages does not lengthen the wait beyond it once the queue runs empty.
        // With 200 ms left the sleep below is at most 5 ms, with 3 ms left at most 3.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            return done();
        // What done() looks at may change on other threads without a message
        // for this one: look again at least every few milliseconds.
        win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, static_cast<win::DWORD>(std::min<long long>(left, 5)),
                                       win::QS_ALLINPUT);
    }
}

// Waits for the thread's handle and for messages at once. A plain wait on the handle would leave
// this thread's queue unserved, and a thread that needs an answer from here before it ends would
// block.
bool WaitForThreadEnd(win::HANDLE thread, win::DWORD timeoutMs) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Zero is let through, so a time-out of 0 still looks at the handle once.
        if (left < 0)
            return false;
        win::DWORD got = win::MsgWaitForMultipleObjects(1, &thread, win::FALSE, static_cast<win::DWORD>(left),
                                                        win::QS_ALLINPUT);
        // A failed wait is taken as the end as well. What the thread posted before it ended is
        // dispatched first, so the caller finds it recorded.
        if (got == win::WAIT_OBJECT_0 || got == win::WAIT_FAILED) {
            DispatchQueued();
            return true;
        }
        if (got == win::WAIT_TIMEOUT)
            return false;
        // Reached when input has arrived. The condition is true from the start, so this dispatches
        // what is queued and goes back to waiting.
        PumpUntil([] { return true; }, 0);
    }
}

// The previous host is remembered in the initialiser, before this object takes its place; the
// window is made before the switch, so the new host already has one.
MainWindowStandIn::MainWindowStandIn() : m_previousHost(&GetEngineHost()) {
    win::CreateMessageWindow(this);
    SetEngineHost(this);
}

MainWindowStandIn::~MainWindowStandIn() {
    // The old host comes back only if this object is still the current one; a host set later by
    // someone else is left alone.
    if (&GetEngineHost() == this)
        SetEngineHost(m_previousHost);
    for (CAsyncRequestData* request : m_requests)
        delete request;
    if (m_hWnd)
        win::DestroyWindow(m_hWnd);
}

const win::MessageMap* MainWindowStandIn::GetMessageMap() const {
    using M = win::MessageMapOf<MainWindowStandIn>;
    using S = MainWindowStandIn;
    // Built once and shared by all instances. Entries whose message carries allocated data name
    // the function that frees it, and the handler has to treat the payload in the same way; a
    // change of a message's payload therefore touches both. The OnPlain messages have nothing to
    // free.
    static const M map{
        {WM_FTP_LOG_STATUS, &S::OnLog<WM_FTP_LOG_STATUS>, FreeTwoTexts},
        {WM_FTP_LOG_ERROR, &S::OnLog<WM_FTP_LOG_ERROR>, FreeTwoTexts},
        {WM_FTP_LOG_REPLY, &S::OnLog<WM_FTP_LOG_REPLY>, FreeTwoTexts},
        {WM_FTP_LOG_COMMAND, &S::OnLog<WM_FTP_LOG_COMMAND>, FreeTwoTexts},
        {WM_FTP_LOG_STATUS_TRANSFER, &S::OnLog<WM_FTP_LOG_STATUS_TRANSFER>, FreeTwoTexts},
        {WM_FTP_LOG_ERROR_TRANSFER, &S::OnLog<WM_FTP_LOG_ERROR_TRANSFER>, FreeTwoTexts},
        {WM_FTP_LOG_REPLY_TRANSFER, &S::OnLog<WM_FTP_LOG_REPLY_TRANSFER>, FreeTwoTexts},
        {WM_FTP_LOG_COMMAND_TRANSFER, &S::OnLog<WM_FTP_LOG_COMMAND_TRANSFER>, FreeTwoTexts},
        {WM_FTP_LOG_LOGGED_ON, &S::OnPlain<WM_FTP_LOG_LOGGED_ON>},
        {WM_FTP_LOG_CONNECTING, &S::OnPlain<WM_FTP_LOG_CONNECTING>},
        {WM_FTP_LOG_CONNECT_FAILED, &S::OnPlain<WM_FTP_LOG_CONNECT_FAILED>},
        {WM_FTP_LOG_LOGGED_ON_TRANSFER, &S::OnPlain<WM_FTP_LOG_LOGGED_ON_TRANSFER>},
        {WM_FTP_LOG_CONNECTING_TRANSFER, &S::OnPlain<WM_FTP_LOG_CONNECTING_TRANSFER>},
        {WM_FTP_LOG_CONNECT_FAILED_TRANSFER, &S::OnPlain<WM_FTP_LOG_CONNECT_FAILED_TRANSFER>},
        {WM_FTP_CONNECTED, &S::OnPlain<WM_FTP_CONNECTED>},
        {WM_FTP_SESSION_CLOSED, &S::OnPlain<WM_FTP_SESSION_CLOSED>},
        {WM_FTP_THREAD_ENDED, &S::OnPlain<WM_FTP_THREAD_ENDED>},
        {WM_FTP_TASK_DONE, &S::OnPlain<WM_FTP_TASK_DONE>},
        {WM_FTP_TASK_RESULT, &S::OnPlain<WM_FTP_TASK_RESULT>},
        {WM_FTP_LISTING_STATE, &S::OnPlain<WM_FTP_LISTING_STATE>},
        {WM_FTP_QUEUE_UPDATE, &S::OnQueueUpdate, FreeQueueUpdate},
        {WM_FTP_LISTING_WINDOW, &S::OnListing, FreeListing},
        {WM_FTP_FOLDER_CHANGED, &S::OnFolderChanged, FreeLParamText},
        {WM_FTP_SAVE_PASSWORD, &S::OnPassword<WM_FTP_SAVE_PASSWORD>, FreeWParamText},
        {WM_FTP_SAVE_PROXY_PASSWORD, &S::OnPassword<WM_FTP_SAVE_PROXY_PASSWORD>, FreeWParamText},
        {WM_FTP_FILES_CHANGED, &S::OnFilesChanged, FreeFilesChanged},
        {WM_FTP_ASYNC_REQUEST, &S::OnAsyncRequest, FreeRequest},
        {WM_FTP_OPEN_DOWNLOADED, &S::OnOpenDownloaded, FreeOpenDownloaded},
    };
    return &map;
}

// The records are read and written under m_lock. The lock is not recursive, so no caller may hold
// it here.
void MainWindowStandIn::Record(ReceivedMessage received) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_received.push_back(std::move(received));
}

// The texts are copied before the payload is freed. The wParam and lParam kept in the record are
// from then on mere numbers: a test may compare them but must not follow them as pointers. This
// holds for the other handlers that free their payload too.
win::LRESULT MainWindowStandIn::OnLogTexts(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    ReceivedMessage received;
    received.message = message;
    received.wParam = wParam;
    received.lParam = lParam;
    received.text1 = TextOf(wParam);
    received.text2 = TextOf(static_cast<std::uintptr_t>(lParam));
    FreeTwoTexts(wParam, lParam);
    // The browsing session's lines go on to the FTP client, as the main window's do.
    if (message == WM_FTP_LOG_REPLY || message == WM_FTP_LOG_COMMAND)
        FtpClient().OnBrowseSessionLine(message == WM_FTP_LOG_REPLY, received.text1, received.text2);
    // Last, because the move empties the texts that the client has just been given.
    Record(std::move(received));
    return 1;
}

// The handler is not told which message it serves, so the number comes in as the template
// argument.
template <win::UINT Message>
win::LRESULT MainWindowStandIn::OnPlain(win::WPARAM wParam, win::LPARAM lParam) {
    ReceivedMessage received;
    received.message = Message;
    received.wParam = wParam;
    received.lParam = lParam;
    Record(std::move(received));
    return 1;
}

win::LRESULT MainWindowStandIn::OnQueueUpdate(win::WPARAM wParam, win::LPARAM lParam) {
    ReceivedMessage received;
    received.message = WM_FTP_QUEUE_UPDATE;
    received.wParam = wParam;
    received.lParam = lParam;
    if (auto* update = reinterpret_cast<QueueStatusUpdate*>(lParam)) {
        // The record outlives the message, so the update is copied by value and its pointers are
        // cleared; the plain fields remain for the tests to check.
        received.update = *update;
        received.update.ParentFolder = nullptr;
        received.update.NewFolders = nullptr;
        received.update.Engine = nullptr;
    }
    FreeQueueUpdate(wParam, lParam);
    Record(std::move(received));
    return 1;
}

win::LRESULT MainWindowStandIn::OnListing(win::WPARAM wParam, win::LPARAM lParam) {
    ReceivedMessage received;
    received.message = WM_FTP_LISTING_WINDOW;
    received.wParam = wParam;
    received.lParam = lParam;
    // The names are copied out while the linked list still exists, in list order; FreeListing then
    // releases the payload. An empty list gives no names, and a null record leaves text1 empty.
    for (auto* entry = reinterpret_cast<FileEntry*>(wParam); entry; entry = entry->Next)
        received.names.push_back(entry->Name);
    if (auto* record = reinterpret_cast<ListingRecord*>(lParam))
        received.text1 = record->Path;
    FreeListing(wParam, lParam);
    Record(std::move(received));
    return 1;
}

win::LRESULT MainWindowStandIn::OnFolderChanged(win::WPARAM wParam, win::LPARAM lParam) {
    ReceivedMessage received;
    received.message = WM_FTP_FOLDER_CHANGED;
    received.wParam = wParam;
    received.lParam = lParam;
    // Copied before the message's own text is freed. The client gets a fresh duplicate further
    // down because it takes ownership, while the record keeps this copy.
    received.text1 = TextOf(static_cast<std::uintptr_t>(lParam));
    FreeLParamText(wParam, lParam);
    // Relayed to the FTP tree, as the main window does; it takes the copy.
    FtpClient().OnListFolder(wParam, reinterpret_cast<win::LPARAM>(::strdup(received.text1.c_str())));
    Record(std::move(received));
    return 1;
}

template <win::UINT Message>
win::LRESULT MainWindowStandIn::OnPassword(win::WPARAM wParam, win::LPARAM lParam) {
    ReceivedMessage received;
    received.message = Message;
    received.wParam = wParam;
    received.lParam = lParam;
    // The password arrives in wParam and is kept in text1; lParam is recorded as it came.
    received.text1 = TextOf(wParam);
    FreeWParamText(wParam, lParam);
    Record(std::move(received));
    return 1;
}

win::LRESULT MainWindowStandIn::OnFilesChanged(win::WPARAM wParam, win::LPARAM lParam) {
    ReceivedMessage received;
    received.message = WM_FTP_FILES_CHANGED;
    received.wParam = wParam;
    received.lParam = lParam;
    // Just the two raw values are recorded; the contents of the payload are not kept.
    FreeFilesChanged(wParam, lParam);
    Record(std::move(received));
    return 1;
}

win::LRESULT MainWindowStandIn::OnOpenDownloaded(win::WPARAM wParam, win::LPARAM lParam) {
    ReceivedMessage received;
    received.message = WM_FTP_OPEN_DOWNLOADED;
    received.wParam = wParam;
    received.lParam = lParam;
    if (auto* info = reinterpret_cast<FetchedFileInfo*>(wParam)) {
        // Either text may be null, which the record turns into an empty string.
        received.text1 = info->LocalFile ? info->LocalFile : "";
        received.text2 = info->RemotePath ? info->RemotePath : "";
        received.openKind = info->OpenKind;
        received.fileTypeCode = info->FileTypeCode;
    }
    FreeOpenDownloaded(wParam, lParam);
    Record(std::move(received));
    return 1;
}

win::LRESULT MainWindowStandIn::OnAsyncRequest(win::WPARAM wParam, win::LPARAM lParam) {
    ReceivedMessage received;
    received.message = WM_FTP_ASYNC_REQUEST;
    received.wParam = wParam;
    received.lParam = lParam;
    auto* request = reinterpret_cast<CAsyncRequestData*>(lParam);
    if (request && !m_requestHandler) {
        // The lock covers just this block, because Record below takes the same lock.
        std::lock_guard<std::mutex> hold(m_lock);
        m_requests.push_back(request);
    }
    Record(std::move(received));
    // Called after the message is recorded and with no lock held, so the handler may look at
    // Received or use any other method here that locks.
    if (request && m_requestHandler)
        m_requestHandler(request);
    return 1;
}

void MainWindowStandIn::SetRequestHandler(std::function<void(CAsyncRequestData*)> handler) {
    // Not guarded by m_lock: set it on the thread that dispatches the window's messages. An empty
    // function brings back the queueing, and requests queued earlier stay queued.
    m_requestHandler = std::move(handler);
}

void MainWindowStandIn::WriteLog(const std::string& text, const std::string& source) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_programLog.push_back({text, source});
}

std::string MainWindowStandIn::TransferErrorText(int result) {
    return GetTransferErrorText(result); // the queue's own texts
}

EngineOptions MainWindowStandIn::Options() {
    std::lock_guard<std::mutex> hold(m_lock);
    // Returned as a copy made under the lock, so the caller's options do not change when
    // SetOptions is called later.
    return m_options;
}

void MainWindowStandIn::SetOptions(const EngineOptions& options) {
    std::lock_guard<std::mutex> hold(m_lock);
    m_options = options;
}

std::string MainWindowStandIn::JobName() {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_jobName;
}

void MainWindowStandIn::SetQuietJob(bool quiet, bool shellUpload, const std::string& jobName) {
    // The two flags are stored one by one, before the lock is taken for the name. A reader on
    // another thread may thus see the new flags with the old job name, so set them before the
    // session that depends on them starts.
    m_quiet.store(quiet);
    m_shellUpload.store(shellUpload);
    std::lock_guard<std::mutex> hold(m_lock);
    m_jobName = jobName;
}

std::vector<ReceivedMessage> MainWindowStandIn::Received() const {
    std::lock_guard<std::mutex> hold(m_lock);
    // A snapshot: messages recorded later do not appear in it.
    return m_received;
}

std::vector<ReceivedMessage> MainWindowStandIn::Received(win::UINT message) const {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<ReceivedMessage> out;
    for (const ReceivedMessage& received : m_received)
        if (received.message == message)
            out.push_back(received);
    return out;
}

// Counts in place instead of copying the records, since WaitFor asks again after every message and
// every few milliseconds.
std::size_t MainWindowStandIn::Count(win::UINT message) const {
    std::lock_guard<std::mutex> hold(m_lock);
    std::size_t count = 0;
    for (const ReceivedMessage& received : m_received)
        count += received.message == message ? 1 : 0;
    return count;
}

std::vector<std::string> MainWindowStandIn::LogLines(win::UINT message) const {
    std::vector<std::string> lines;
    // text2 holds the line itself. Received does the locking, so m_lock must not be held here.
    for (const ReceivedMessage& received : Received(message))
        lines.push_back(received.text2);
    return lines;
}

std::vector<ProgramLogLine> MainWindowStandIn::ProgramLog() const {
    std::lock_guard<std::mutex> hold(m_lock);
    return m_programLog;
}

std::vector<CAsyncRequestData*> MainWindowStandIn::TakeRequests() {
    std::lock_guard<std::mutex> hold(m_lock);
    std::vector<CAsyncRequestData*> out;
    out.swap(m_requests);
    return out;
}

bool MainWindowStandIn::WaitFor(win::UINT message, std::size_t count, win::DWORD timeoutMs) {
    return PumpUntil([&] { return Count(message) >= count; }, timeoutMs);
}

} // namespace hrbl::testing
