// One real engine session for the tests of the control connection: a
// connection slot (progress thread) with its engine thread, started with a
// connect command for an account on a loopback server, whose session log
// reaches the main-window stand-in. Commands are posted as the FTP tree
// posts them; the session is cancelled and both threads are waited for when
// the object goes.
//
// Threads: make, use and destroy it on the test's thread, which serves the
// stand-in's queue in every wait.
#pragma once

#include <string>
#include <vector>

#include "ftpengine/ftprecords.h"
#include "shared/ftpmessages.h"
#include "tests/support/mainwindowstandin.h"

class CProgressThread;
class RERUThread;
class CAsyncRequestData;

namespace hrbl::testing {

// An account on 127.0.0.1 with a short reply time-out and no retries.
SiteInfo LoopbackSite(int port, const std::string& user, const std::string& password);

class EngineSession {
public:
    explicit EngineSession(MainWindowStandIn& window);
    ~EngineSession();
    EngineSession(const EngineSession&) = delete;
    EngineSession& operator=(const EngineSession&) = delete;

    // Starts the session and waits until its engine thread runs.
    // sessionKind: kBrowseSession or kTransferSession (logging under caption).
    bool Start(const SiteInfo& site, int sessionKind = kBrowseSession, const std::string& caption = "Test Transfer");

    RERUThread* Engine() const { return m_engine; }
    win::DWORD EngineThreadId() const { return m_engineId; }

    // The session's own log messages (browse numbers; a transfer session's
    // are mapped to them), their texts in order.
    std::vector<std::string> Lines(win::UINT browseMessage) const;
    bool WaitLine(win::UINT browseMessage, const std::string& line, win::DWORD timeoutMs = kEnginePatience);
    bool WaitLineStartingWith(win::UINT browseMessage, const std::string& prefix,
                              win::DWORD timeoutMs = kEnginePatience);
    bool HasLine(win::UINT browseMessage, const std::string& line) const;
    // Every command line as the session log shows it.
    std::vector<std::string> Commands() const { return Lines(WM_FTP_LOG_COMMAND); }

    // Waits until the engine takes commands again (its busy flag is clear).
    bool WaitIdle(win::DWORD timeoutMs = kEnginePatience);
    // Posts a command (the engine takes a copy); false when it was refused.
    bool Post(int code, const std::string& arg1 = {}, const std::string& arg2 = {});
    bool Post(const FtpCommand& command);
    // Posts the answer to a request the stand-in received; the engine deletes it.
    void Answer(CAsyncRequestData* request, int answer);
    // Waits for the next WM_FTP_ASYNC_REQUEST and takes it (null on time-out).
    CAsyncRequestData* WaitRequest(win::DWORD timeoutMs = kEnginePatience);

    // True once the engine thread has ended.
    bool WaitEnded(win::DWORD timeoutMs = kEnginePatience);
    // Cancels the session and waits for both threads.
    void Stop();

private:
    win::UINT Number(win::UINT browseMessage) const;

    MainWindowStandIn& m_window;
    int m_sessionKind = kBrowseSession;
    CProgressThread* m_progress = nullptr;
    RERUThread* m_engine = nullptr;
    win::DWORD m_progressId = 0;
    win::DWORD m_engineId = 0;
    win::HANDLE m_progressHandle = nullptr;
    win::HANDLE m_engineHandle = nullptr;
    bool m_ended = false;
};

} // namespace hrbl::testing
