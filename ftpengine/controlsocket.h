// The FTP control connection of one engine session, as the engine thread
// (RERUThread) drives it: exactly the operations that thread calls. The
// connection is created, used and deleted on its engine thread only.
//
// This class is, for now, a connection that cannot connect: Connect leaves
// the connection state at 0, so the engine reports "Failed to connect" and
// ends the session; every other operation does nothing. The real control
// connection (on top of the asynchronous socket) replaces these bodies.
// Tests install scripted connections through SetControlSocketFactory.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/base/types.h"

struct FtpCommand;
struct SiteInfo;
struct FileEntry;
struct FolderEntry;
struct NameListNode;
struct PendingTransfer;
class CAsyncRequestData;

class CControlSocket {
public:
    CControlSocket();
    virtual ~CControlSocket();
    CControlSocket(const CControlSocket&) = delete;
    CControlSocket& operator=(const CControlSocket&) = delete;

    // Set-up, in this order, by RERUThread::CreateControlSocket.
    virtual void SetNameFilter(const std::string& pattern, const std::string& include, const std::string& exclude);
    virtual void SetCommand(const FtpCommand& command);
    // Starts the connection; the creator keeps the object only when this left
    // an operation set (GetOperation non-zero).
    virtual win::BOOL Connect(const SiteInfo& site);

    // The connection state (m_nOperation): 0 none (the connect failed), 1
    // logon, 2 logged on and idle, others an operation under way.
    virtual int GetOperation() const;
    // False while a keep-alive reply is awaited: the engine holds a new
    // command back until WM_FTP_RUN_PENDING.
    virtual win::BOOL IsReadyForCommand();

    // Commands. Lists handed in belong to the connection from the call on.
    virtual void StartDeleteFiles(FileEntry* files, const std::string& folder);
    virtual void StartDeleteRemoteFolder(const std::string& folder);
    virtual void StartRename(const std::string& from, const std::string& to);
    virtual void StartMkd(const std::string& path);
    virtual void SendSiteChmod(const std::string& value, const std::string& name);
    virtual void SendQuote(const std::string& line);
    virtual void SendHelp();
    virtual void StartMoveFolder(const std::string& from, const std::string& to);
    // The name list is the connection's from here on.
    virtual void StartMoveFiles(std::vector<std::string>* names, const std::string& target);
    virtual void StartList(const std::string& path);
    virtual void SetOwnJobOptions(const FtpCommand& command);
    virtual void SetProgramJobOptions(const FtpCommand& command);
    // current points into folders (or is its head).
    virtual void StartTransfer(FolderEntry* current, FolderEntry* folders);
    virtual void StartDownloadForOpen(NameListNode* names, const std::string& localFolder, int openKind,
                                      std::uint16_t fileType);
    virtual void StartDownloadOneForOpen(const std::string& remotePath, const std::string& localPath);
    // Takes back the state of a transfer interrupted by a lost connection;
    // the record stays the caller's.
    virtual void RestoreJob(const PendingTransfer& pending);

    // m_nTransferMode: 0 binary, 1 ASCII, 2 automatic.
    virtual void SetTransferMode(int mode);
    // The two values other threads read (through RERUThread, under its lock
    // while the connection cannot be deleted): the implementation keeps them
    // safe to read from any thread, with at most a lock of its own that is
    // never held while it calls into the engine thread.
    virtual int GetTransferMode() const;
    virtual std::string GetCurrentPath() const;

    // Events routed by the engine thread.
    virtual void OnReplyReady();
    virtual void OnTransferStatus(int status);
    // Only the answer to the engine thread's latest request arrives here;
    // the request stays the engine thread's, which deletes it afterwards.
    virtual void OnRequestAnswer(int answer, CAsyncRequestData* request);
    // Every tick of the engine's 100 ms timer: time-outs, keep-alive, speed limits.
    virtual void OnTimerWork();

    // Ending: Quit answers FALSE when the caller must end an idle session
    // itself; EndSession reports the end to the engine thread by message.
    virtual win::BOOL Quit(int reason);
    virtual void EndSession();

protected:
    int m_nOperation = 0;
    int m_nTransferMode = 0;
    std::string m_strCurrentPath;
};

// The quiet job's result, written by the connection when a quiet session
// ends and read when it is over: 0 unset, 1 success, 2 failure.
inline constexpr int kJobResultNone = 0;
inline constexpr int kJobResultSuccess = 1;
inline constexpr int kJobResultFailure = 2;
extern std::atomic<int> g_nJobResult;

// What CreateControlSocket makes. An empty factory restores the built-in
// one (a plain CControlSocket). Any thread; the factory runs on the engine
// thread that asks.
using ControlSocketFactory = std::function<CControlSocket*()>;
void SetControlSocketFactory(ControlSocketFactory factory);
CControlSocket* NewControlSocket();
