// A stand-in for the main window in tests of the FTP engine: a message window
// on the test's thread that receives the engine's window messages as the
// main frame and the FTP tree would (each handler frees what its message
// carries, as those windows do), records what came with copies of the texts,
// and serves as the engine's host (main window, program log, quiet job).
//
// Threads: make, use and destroy it on the test's thread, and end every
// engine thread before it goes. The engine posts its session-log lines and
// sends the rest (the connection rows in posted order), so the test thread
// must serve its queue while it waits: use the waits below, which do, and
// never block the test thread otherwise.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "ftpengine/enginehost.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/messages.h"

class CAsyncRequestData;

namespace hrbl::testing {

// Long enough never to end a wait that works; short enough to fail a fault.
constexpr win::DWORD kEnginePatience = 10000;

// Serves the calling thread's queue (and Qt's events on the Qt thread) until
// done() holds or the time is up; done()'s last answer.
bool PumpUntil(const std::function<bool()>& done, win::DWORD timeoutMs = kEnginePatience);
// Serves the queue until the thread behind the handle has ended. A handle
// already closed by its auto-deleted thread counts as ended: the object is
// gone, and its queue closes right after.
bool WaitForThreadEnd(win::HANDLE thread, win::DWORD timeoutMs = kEnginePatience);

struct ReceivedMessage {
    win::UINT message = 0;
    win::WPARAM wParam = 0; // as received; pointers are not to be followed
    win::LPARAM lParam = 0;
    std::string text1;      // log name, password, path: the texts carried
    std::string text2;      // the log line
    QueueStatusUpdate update; // WM_FTP_QUEUE_UPDATE (its pointers cleared)
    std::vector<std::string> names; // WM_FTP_LISTING: the listed names
    // WM_FTP_OPEN_DOWNLOADED: text1 the local file, text2 the remote path.
    int openKind = 0;
    int fileTypeCode = 0;
};

struct ProgramLogLine {
    std::string text;
    std::string source;
};

class MainWindowStandIn : public win::WindowTarget, public EngineHost {
public:
    // Installs itself as the engine's host; the destructor puts back the
    // host it replaced.
    MainWindowStandIn();
    ~MainWindowStandIn() override;

    win::HWND Hwnd() const { return m_hWnd; }

    // EngineHost.
    void WriteLog(const std::string& text, const std::string& source) override;
    win::HWND MainWindow() override { return m_hWnd; }
    bool QuietMode() override { return m_quiet.load(); }
    bool ShellUploadJob() override { return m_shellUpload.load(); }
    std::string JobName() override;
    EngineOptions Options() override;
    void PlayConnectSound() override { ++m_connectSounds; }
    void PlayEndSound() override { ++m_endSounds; }
    std::string TransferErrorText(int result) override;
    void SetQuietJob(bool quiet, bool shellUpload, const std::string& jobName);
    // What engine sessions made from now on copy as the program options.
    void SetOptions(const EngineOptions& options);
    int ConnectSounds() const { return m_connectSounds.load(); }
    int EndSounds() const { return m_endSounds.load(); }

    std::vector<ReceivedMessage> Received() const;
    std::vector<ReceivedMessage> Received(win::UINT message) const;
    std::size_t Count(win::UINT message) const;
    // The log lines (lParam texts) of one session-log number, in order.
    std::vector<std::string> LogLines(win::UINT message) const;
    std::vector<ProgramLogLine> ProgramLog() const;
    // Requests that came with WM_FTP_ASYNC_REQUEST; the caller owns them.
    std::vector<CAsyncRequestData*> TakeRequests();
    // From now on each request goes to the handler as it comes (which owns
    // it; the main frame passes it to EngineRequestDispatch) instead of
    // being kept for TakeRequests. An empty handler keeps them again.
    void SetRequestHandler(std::function<void(CAsyncRequestData*)> handler);

    // Serve the queue until count messages of the number have come.
    bool WaitFor(win::UINT message, std::size_t count = 1, win::DWORD timeoutMs = kEnginePatience);
    bool WaitUntil(const std::function<bool()>& done, win::DWORD timeoutMs = kEnginePatience) {
        return PumpUntil(done, timeoutMs);
    }

    const win::MessageMap* GetMessageMap() const override;

private:
    win::LRESULT OnLogTexts(win::UINT message, win::WPARAM wParam, win::LPARAM lParam);
    void Record(ReceivedMessage received);

    // One handler per number (the map's handlers take no message number).
    template <win::UINT Message>
    win::LRESULT OnLog(win::WPARAM wParam, win::LPARAM lParam) {
        return OnLogTexts(Message, wParam, lParam);
    }
    template <win::UINT Message>
    win::LRESULT OnPlain(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnQueueUpdate(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnListing(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnFolderChanged(win::WPARAM wParam, win::LPARAM lParam);
    template <win::UINT Message>
    win::LRESULT OnPassword(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnFilesChanged(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnAsyncRequest(win::WPARAM wParam, win::LPARAM lParam);
    win::LRESULT OnOpenDownloaded(win::WPARAM wParam, win::LPARAM lParam);

    mutable std::mutex m_lock;
    std::vector<ReceivedMessage> m_received;
    std::vector<ProgramLogLine> m_programLog;
    std::vector<CAsyncRequestData*> m_requests;
    std::function<void(CAsyncRequestData*)> m_requestHandler; // the test's thread only
    std::atomic<bool> m_quiet{false};
    std::atomic<bool> m_shellUpload{false};
    std::string m_jobName;
    EngineOptions m_options;
    std::atomic<int> m_connectSounds{0};
    std::atomic<int> m_endSounds{0};
    EngineHost* m_previousHost = nullptr;
};

} // namespace hrbl::testing
