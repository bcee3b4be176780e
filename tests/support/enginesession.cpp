// The engine session of the control-connection tests.
#include "tests/support/enginesession.h"

#include <algorithm>

#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/progressthread.h"
#include "shared/ftpmessages.h"

namespace hrbl::testing {

SiteInfo LoopbackSite(int port, const std::string& user, const std::string& password) {
    SiteInfo site;
    // InitSiteInfo comes first, so that the fields not named below hold its values and the
    // assignments are not overwritten.
    InitSiteInfo(&site);
    site.Host = "127.0.0.1";
    site.Port = port;
    site.User = user;
    site.Password = password;
    site.FullName = "Test Site";
    site.LogName = "Test Site";
    site.ItemName = "Test Site";
    site.Passive = 1;
    site.Timeout = 5;
    site.RetryDelay = 0;
    site.RetryLimit = 0;
    return site;
}

EngineSession::EngineSession(MainWindowStandIn& window) : m_window(window) {}

EngineSession::~EngineSession() {
    Stop();
}

bool EngineSession::Start(const SiteInfo& site, int sessionKind, const std::string& caption) {
    m_sessionKind = sessionKind;
    auto* progress = new CProgressThread;
    if (!win::AfxBeginThread(progress))
        return false;
    m_progress = progress;
    m_progressId = progress->m_nThreadID;
    m_progressHandle = progress->m_hThread;

    // The command and its copy of the site are on the heap because the other thread gets the bare
    // pointer and may read it after this method has returned; they are not touched here once
    // posted.
    auto* command = new FtpCommand;
    InitFtpCommand(command);
    command->Site = new SiteInfo(site);
    command->SessionKind = sessionKind;
    command->Caption = caption;
    command->Notify = m_window.Hwnd();
    command->Code = kFtpCmdConnect;
    win::PostThreadMessage(m_progressId, WM_FTP_START_SESSION, reinterpret_cast<win::WPARAM>(command), 0);
    // An engine that refuses its session at once may have ended before this
    // thread looks: it still counts as started, with no engine left to reach.
    if (!m_window.WaitUntil(
            [&] { return progress->GetLastFTPThread(&m_engine, &m_engineId, &m_engineHandle) != win::FALSE; }))
        return false;
    return true;
}

win::UINT EngineSession::Number(win::UINT browseMessage) const {
    // Tests name the browse message in either kind of session; a transfer session logs the same
    // line under that number plus kFtpTransferLogOffset.
    return m_sessionKind == kBrowseSession ? browseMessage : browseMessage + kFtpTransferLogOffset;
}

std::vector<std::string> EngineSession::Lines(win::UINT browseMessage) const {
    return m_window.LogLines(Number(browseMessage));
}

bool EngineSession::HasLine(win::UINT browseMessage, const std::string& line) const {
    std::vector<std::string> lines = Lines(browseMessage);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

bool EngineSession::WaitLine(win::UINT browseMessage, const std::string& line, win::DWORD timeoutMs) {
    return m_window.WaitUntil([&] { return HasLine(browseMessage, line); }, timeoutMs);
}

bool EngineSession::WaitLineStartingWith(win::UINT browseMessage, const std::string& prefix,
                                         win::DWORD timeoutMs) {
    return m_window.WaitUntil(
        [&] {
            std::vector<std::string> lines = Lines(browseMessage);
            return std::any_of(lines.begin(), lines.end(),
                               [&](const std::string& l) { return l.compare(0, prefix.size(), prefix) == 0; });
        },
        timeoutMs);
}

bool EngineSession::WaitIdle(win::DWORD timeoutMs) {
    // The live check stands before IsBusy so that an engine whose thread has ended is not asked
    // for its state. Such an engine does not count as idle: the wait runs to its time-out and
    // gives false. Without an engine the answer is false at once.
    return m_engine && m_window.WaitUntil(
                           [&] { return RERUThread::LiveThreadId(m_engine) != 0 && !m_engine->IsBusy(); },
                           timeoutMs);
}

bool EngineSession::Post(int code, const std::string& arg1, const std::string& arg2) {
    // A local command is enough here, since PostCommand is given it by reference and the engine
    // keeps a copy of its own.
    FtpCommand command;
    InitFtpCommand(&command);
    command.Code = code;
    command.Arg1 = arg1;
    command.Arg2 = arg2;
    command.Notify = m_window.Hwnd();
    command.SessionKind = m_sessionKind;
    return Post(command);
}

bool EngineSession::Post(const FtpCommand& command) {
    return m_engine && RERUThread::LiveThreadId(m_engine) != 0 && m_engine->PostCommand(command);
}

void EngineSession::Answer(CAsyncRequestData* request, int answer) {
    // A refused post frees the request itself (the ended thread's map does).
    win::PostThreadMessage(m_engineId, WM_FTP_REQUEST_ANSWER, static_cast<win::WPARAM>(answer),
                           reinterpret_cast<win::LPARAM>(request));
}

CAsyncRequestData* EngineSession::WaitRequest(win::DWORD timeoutMs) {
    CAsyncRequestData* taken = nullptr;
    std::vector<CAsyncRequestData*> extra;
    m_window.WaitUntil(
        [&] {
            for (CAsyncRequestData* request : m_window.TakeRequests()) {
                if (!taken)
                    taken = request;
                else
                    extra.push_back(request);
            }
            return taken != nullptr;
        },
        timeoutMs);
    for (CAsyncRequestData* request : extra)
        delete request; // only the latest question counts; the test asked for one
    return taken;
}

bool EngineSession::WaitEnded(win::DWORD timeoutMs) {
    // No handle means that no engine was reached, which counts as ended.
    if (!m_engineHandle)
        return true;
    return WaitForThreadEnd(m_engineHandle, timeoutMs);
}

void EngineSession::Stop() {
    if (m_ended)
        return;
    // Set before the waits, so that the destructor's call after an explicit Stop does nothing.
    m_ended = true;
    if (m_progressId)
        win::PostThreadMessage(m_progressId, WM_FTP_CANCEL, 0, 0);
    if (m_progressHandle)
        WaitForThreadEnd(m_progressHandle);
    if (m_engineHandle)
        WaitForThreadEnd(m_engineHandle);
    // Done after both waits, because a request may still arrive during them; those nobody took are
    // freed here.
    for (CAsyncRequestData* request : m_window.TakeRequests())
        delete request;
}

} // namespace hrbl::testing
