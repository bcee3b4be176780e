// The FTP control connection of one engine session (CControlSocket): the
// account's settings, the logon and the current operation, the replies its
// FtpReplyReader takes from the server's bytes, one command on the wire at a time, the
// capabilities learnt from the server, the reply time-out and keep-alive.
//
// Threads: made, driven and deleted on its engine thread (RERUThread) only;
// socket events, timer ticks and engine messages all arrive there. The two
// values other threads read (GetTransferMode, GetCurrentPath) are kept
// under a lock of their own that is never held across a call out.
// Messages to the main window are sent (the engine waits for them) and
// carry heap copies of their texts; progress messages are posted.
//
// The code is split by concern: controlsocket.cpp (connection, replies,
// commands, logging, session end), controlsocket_dispatch.cpp (reply
// dispatch, resets, the timer), controlsocket_logon.cpp (logon, layer
// notices, capabilities), controlsocket_commands.cpp (command helpers and
// the short operations), controlsocket_jobs.cpp (a job's folder and file
// lists) and controlsocket_driver.cpp (the job driver, job starters and
// deletes). Tests replace the whole connection through
// SetControlSocketFactory; the engine-facing operations are virtual for that.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "ftpengine/asyncsocketex.h"
#include "ftpengine/replyreader.h"
#include "platform/base/types.h"

struct FtpCommand;
struct SiteInfo;
struct FileEntry;
struct FolderEntry;
struct NameListNode;
struct PendingTransfer;
struct CertificateInfo;
class CAsyncRequestData;
class CNeedPassRequestData;
class CDeleteRequestData;
class COverwriteRequestData;
class CAsyncSslSocketLayer;
class CAsyncProxySocketLayer;
class CProgressDlg;
class CTransferSocket;
struct ProxyListenAddress;
class RERUThread;

// Operation ids (m_nOperation).
inline constexpr int kOpNone = 0;
inline constexpr int kOpLogon = 1;
inline constexpr int kOpIdle = 2;
inline constexpr int kOpList = 3;
inline constexpr int kOpRename = 5;
inline constexpr int kOpMoveFiles = 6;
inline constexpr int kOpDelete = 7;
inline constexpr int kOpMkd = 8;
inline constexpr int kOpSyst = 10;
inline constexpr int kOpFeat = 11;
inline constexpr int kOpStopped = 13;
inline constexpr int kOpChangeSourceFolder = 14;
inline constexpr int kOpJobList = 15;
inline constexpr int kOpDownload = 16;
inline constexpr int kOpUpload = 17;
inline constexpr int kOpChangeTargetFolder = 18;
inline constexpr int kOpMakeTargetFolder = 19;
inline constexpr int kOpRaw = 20;
inline constexpr int kOpMoveFolder = 22;
inline constexpr int kOpWalkList = 23;
inline constexpr int kOpMirrorListUpload = 28;
inline constexpr int kOpMirrorListDownload = 29;
inline constexpr int kOpDeleteList = 30;
inline constexpr int kOpModeType = 32;

// Engine result codes of queue rows and FolderEntry State.
// The upload's step while it waits for the final reply of an existence
// listing whose data connection failed.
inline constexpr int kUploadStepListingFailed = 11;
// The open kind of a file downloaded for opening, as the main window gets it.
inline constexpr std::uint16_t kOpenKindDownloaded = 4;
inline constexpr int kResultIsFolder = 900;
inline constexpr int kResultUserCancel = 901;
inline constexpr int kResultCantWrite = 902;
inline constexpr int kResultRenameFailed = 903;
inline constexpr int kResultSkipped = 904;
inline constexpr int kResultReset = 905;
inline constexpr int kResultFolderFailed = 906;
inline constexpr int kResultCantRead = 907;
inline constexpr int kResultNothingToDo = 908;
inline constexpr int kResultLogonFailed = 909;
// A job dropped from an account's waiting queue when its connections ended.
inline constexpr int kResultRemovedFromQueue = 910;

// ResetOperation flags.
inline constexpr int kResetFailure = 0;
inline constexpr int kResetUserCancel = 0x800;

// m_nTlsState.
inline constexpr int kTlsNone = -1;
inline constexpr int kTlsAwaitingPassword = -6;
inline constexpr int kTlsAuthDue = -8;
inline constexpr int kTlsAuthSent = -9;
inline constexpr int kTlsHandshake = -10;
inline constexpr int kTlsAwaitingAnswer = 20;

// The most of one reply's text a log line shows; the rest is cut off with a mark.
inline constexpr std::size_t kMaxLoggedReply = 4096;

class CControlSocket : public CAsyncSocketEx {
public:
    CControlSocket();
    ~CControlSocket() override;

    // ---- Set-up, in this order, by RERUThread::CreateControlSocket.
    virtual void SetNameFilter(const std::string& pattern, const std::string& include, const std::string& exclude);
    virtual void SetCommand(const FtpCommand& command);
    // Starts the connection; the creator keeps the object only when this left
    // an operation set (GetOperation non-zero).
    virtual win::BOOL Connect(const SiteInfo& site);
    using CAsyncSocketEx::Connect;

    // 0 none (the connect failed), 1 logon, 2 logged on and idle, others an
    // operation under way.
    virtual int GetOperation() const;
    // False while a keep-alive reply is awaited: the engine holds a new
    // command back until WM_FTP_RUN_PENDING.
    virtual win::BOOL IsReadyForCommand();

    // ---- Commands from the engine thread. Lists handed in are the
    // connection's from the call on.
    virtual void StartDeleteFiles(FileEntry* files, const std::string& folder);
    virtual void StartDeleteRemoteFolder(const std::string& folder);
    virtual void StartRename(const std::string& from, const std::string& to);
    virtual void StartMkd(const std::string& path);
    virtual void SendSiteChmod(const std::string& value, const std::string& name);
    virtual void SendQuote(const std::string& line);
    virtual void SendHelp();
    virtual void StartMoveFolder(const std::string& from, const std::string& to);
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

    // m_nTransferMode: 0 binary, 1 ASCII, 2 automatic. Any thread may read.
    virtual void SetTransferMode(int mode);
    virtual int GetTransferMode() const;
    virtual std::string GetCurrentPath() const;

    // ---- Events routed by the engine thread.
    virtual void OnReplyReady();
    virtual void OnTransferStatus(int status);
    // Only the answer to the engine thread's latest request arrives here;
    // the request stays the engine thread's, which deletes it afterwards.
    virtual void OnRequestAnswer(int answer, CAsyncRequestData* request);
    // Every tick of the engine's 100 ms timer: time-outs, keep-alive, speed limits.
    virtual void OnTimerWork();

    // ---- Ending: Quit answers FALSE when the caller must end an idle
    // session itself; EndSession reports the end to the engine thread.
    virtual win::BOOL Quit(int reason);
    virtual void EndSession();

    // ---- The socket.
    void Close() override;
    int Receive(void* lpBuf, int nBufLen, int nFlags = 0) override;
    int Send(const void* lpBuf, int nBufLen, int nFlags = 0) override;
    void OnClose(int nErrorCode) override;
    void OnConnect(int nErrorCode) override;
    void OnReceive(int nErrorCode) override;
    void OnSend(int nErrorCode) override;
    void OnLayerNotices(std::list<LayerNotice>& notices) override;
    // The handle, from the configured local port range when one is set.
    virtual win::BOOL Create();
    virtual void ResetOperation(int flags);

    // ---- Replies and commands.
    // The next reply: its code with the text after the code, or 0 when none
    // is waiting or the line is no reply.
    int GetReply(std::string& text);
    // FALSE after a send failure, which has already reset the operation.
    win::BOOL SendCommand(const std::string& command, const std::string& argument);
    void LogMessage(const std::string& text, int isError);
    void LogMessageId(win::UINT id, int isError);
    void CheckTimeout();
    win::BOOL SendKeepAlive();
    void OperationDone();
    void ClearOperation();
    void SetOperation(int id);
    void StopOperation();
    void DispatchReply(const std::string& text, int code);
    void AnswerCertificate(int answer, CertificateInfo* info);
    win::BOOL IsAborted();
    bool InitLayers();
    // The keep-alive interval of the process, in seconds: drawn once.
    int KeepAliveInterval() const;

    // ---- Progress dialog.
    void ShowProgress(int mode, win::BOOL hide);
    void SetProgressFile();
    void SetProgressFile(const std::string& name);
    void StepProgress();
    // Both free the heap counters they are given.
    win::BOOL ReportProgress(std::uint64_t* done, std::uint32_t total);
    win::BOOL ReportProgress(std::uint64_t* done, std::uint64_t* total);

    // ---- Logon and capabilities (controlsocket_logon.cpp).
    int StartLogon();
    void Logon(int code);
    void OnLoggedOn();
    void SendSyst();
    void OnSystReply(const std::string& text, int code);
    void OnFeatReply(const std::string& text, int code);
    void LogonComplete();

    // ---- Command helpers and short operations (controlsocket_commands.cpp).
    std::string GetFileTimeText(const std::string& path);
    static win::BOOL IsEmptyListingText(const std::string& text);
    win::BOOL BuildPortCommand(std::string& command, win::UINT port);
    win::BOOL ParsePassiveReply(const std::string& reply, int* port, std::string* host);
    // A 227/229 reply parsed into the next passive data address; one whose
    // address cannot be used is logged as an error. False for other codes.
    bool TakePassiveReply(int code, const std::string& text);
    win::BOOL NeedModeZToggle() const;
    win::BOOL NeedModeZLevel() const;
    win::BOOL NextMoveFile();
    void OnMoveFileReply(int code);
    void OnQuoteReply(int code);
    void OnMkdReply(int code);
    void OnRenameReply(int code);
    void OnRenameFolderReply(int code);
    // RNFR then RNTO for a rename or a folder move; the second tells whether
    // the pair has just completed (the operation is then done).
    void StartRenamePair(const std::string& from, const std::string& to, int operation, const char* word);
    bool RenamePairDone(int code, const char* word);
    void OnTypeReply(const std::string& text, int code);
    void OnListReply(const std::string& text, int code);

    // ---- Data connection and speed limits.
    // Bytes per second of direction dir (kSpeedDownload or kSpeedUpload).
    std::int64_t GetSpeedLimit(int dir) const;
    // What the data connection may move now (it may wait for the next
    // second); at most wanted, or 16,384 when wanted is 0.
    std::int64_t GetTransferAllowance(int dir, win::BOOL* waited, int wanted);
    win::BOOL ConsumeTransferAllowance(int dir, std::int64_t bytes);
    win::BOOL ReleaseSpeedLimit();
    // Every timer tick: a data connection that stopped for its allowance goes on.
    void TickSpeedLimit();
    // Takes the job's name filter out of a listing.
    void FilterFileList(FileEntry** list);
    // A proxy listens for the server's data connection there: PORT names it.
    void OnDataListening(const ProxyListenAddress& where);
    bool AwaitsDataAddress() const;

    // ---- Job lists and the job driver (controlsocket_jobs.cpp,
    // controlsocket_driver.cpp). Add this work's declarations here.
    // Returns when the driver stops (a command was sent or the job ended).
    void ProcessNextItem();
    // True when path, once "." and ".." parts and doubled separators are
    // resolved, lies inside root (or is root). Every local path made from a
    // remote name is checked with it before anything is created or written.
    static bool LocalPathInside(const std::string& root, const std::string& path);
    // The local folder a download folder's files go to; root receives the
    // job's local root, which that folder must lie inside.
    static std::string DownloadFolderOf(const FolderEntry& folder, std::string& root);
    // A folder with nothing left to do: its files freed, no listing due.
    static void MarkFolderFinished(FolderEntry* folder);
    static bool IsFolderFinished(const FolderEntry* folder);
    win::BOOL IsNameFiltered(const std::string& name, win::BOOL isFolder);
    void ScanLocalFolder();
    FileEntry* ScanLocalFiles(const std::string& path);
    void SplitListedFolder();
    void SplitListedFolderForView();
    void SplitListedMirrorFolder(int download);
    void StartDeleteFolder();
    // 0 when the user cancelled.
    int MergeMirrorFiles(FileEntry* local, FileEntry* remote, const std::string& remotePath);
    void DropDeletedFolders(FolderEntry* from);
    void DropFinishedFolders(FolderEntry* from);
    void LogSkippedDeletes(FolderEntry* list);
    int LogDeleteResult();
    void ReportQueueStateAll(int state, int result, win::BOOL all);
    void ReportQueueFolder(win::HTREEITEM key);
    // Job listings (controlsocket_list.cpp) and driver steps.
    void OnJobListReply(const std::string& text, int code);
    void OnMirrorListReply(const std::string& text, int code, int flag);
    void OnChangeFolderReply(const std::string& text, int code);
    void OnDeleteReply(int code);
    void OnDeleteAnswer(int answer, CDeleteRequestData& request);
    int m_nFolderFiles = 0;
    bool m_bDeleteJob = false; // the job's first folder was a delete folder
    // A file or folder of the job failed. The list head's State says so
    // too, but the driver clears that between items while the head is current.
    bool m_bJobFailed = false;
    void MarkJobFailed();

    // ---- File transfers and their completion steps
    // (controlsocket_transfer.cpp, controlsocket_complete.cpp). Add this
    // work's declarations here.
    int CheckDownloadTarget(int kind);
    int OnDownloadDone();
    // WM_FTP_OPEN_DOWNLOADED for a finished download made to open the file.
    void PostOpenDownloaded(const FolderEntry& folder, const FileEntry* file);
    int OnUploadDone();
    int OnChangeFolderDone();
    int OnMkdDone();
    int MakeTargetFolder();
    FolderEntry* AutoRetry(FolderEntry* folder, win::BOOL resume);
    // The failed-file branch both completion steps share: out of retries,
    // kept for a reconnect after a 421, or retried on this connection.
    struct TransferRetry;
    int RetryTransfer(FolderEntry& folder, FileEntry* file, const TransferRetry& how);
    // A failure of the file itself (refused by the server, a local file that
    // cannot be written or read): the file's row fails, the job goes on.
    int FailTransferFile(FolderEntry& folder, FileEntry* file, const std::string& line, int result);
    // Why the current file failed, for its log line: the engine's text for
    // its own result codes, the server's reply for a refusal.
    std::string FailureReason(const FolderEntry& folder) const;
    void OnDownloadReply(const std::string& text, int code);
    void OnUploadReply(const std::string& text, int code);
    int CheckRemoteFile(const FileEntry& remote);
    void FinishUpload();
    void OnOverwriteAnswer(int answer, COverwriteRequestData* request);
    win::BOOL ApplyOverwriteAnswer(int answer, COverwriteRequestData* request);
    std::FILE* OpenDownloadTarget();
    // The file goes in ASCII: mode 1, or mode 2 with the file's mark.
    bool IsAsciiTransfer(const FileEntry* file) const;
    // The data connection of a file: made, then connected (passive) or
    // listening with PORT/EPRT sent (active); false when it could not be.
    bool OpenFileDataConnection(bool upload);
    // Sends TYPE for the upload's data step, or finishes an identical file.
    void ContinueUpload();
    // path, or the first free name the rename pattern makes from it.
    std::string MakeFreeLocalName(const std::string& path) const;
    // The upload's remote target folder as far as it is known to exist, and
    // the names still to make below it (the last one pushed is made first).
    std::string m_strMkdPath;
    std::vector<std::string> m_MkdNames;
    bool m_bTempDownload = false; // the open download is written under its temporary name
    std::shared_ptr<FileEntry> m_pOverwriteRemote; // the remote entry an open upload question shows

    // ---- State (the engine thread's only, unless noted).
    FtpReplyReader m_Replies;
    std::string m_strUser, m_strPassword;
    std::string m_strHostText;
    std::string m_strProxyUser, m_strProxyPassword, m_strProxyHost;
    std::string m_strAccount;
    std::string m_strSocksUser, m_strSocksPassword, m_strSocksHost;
    std::time_t m_tLastSend = 0;
    std::time_t m_tLastReceive = 0;
    win::BOOL m_bKeepAlive = 1;
    int m_nPort = 21;
    int m_nProxyPort = 0;
    int m_nLogonType = 0;
    int m_nSocksPort = 0;
    int m_nSocksType = 0;
    win::BOOL m_bSocksAuth = 0;
    win::BOOL m_bPassive = 0;
    win::BOOL m_bFilesDeleted = 0;
    int m_nProtocol = 0;
    int m_nKeepAliveHigh = 30, m_nKeepAliveLow = 15;
    bool m_bUseUtf8 = false;
    bool m_bSiteUtf8 = false;
    bool m_bServerUtf8 = false;
    bool m_bModeZOn = false;
    bool m_bModeZWanted = false;
    bool m_bServerModeZ = false;
    int m_nModeZLevelSet = 0;
    int m_nModeZLevel = 8;
    int m_nDownloadSpeed = 0, m_nUploadSpeed = 0;
    std::string m_strPortIp;
    int m_nSessionKind = 1;
    win::BOOL m_bTimeoutActive = 1;
    win::BOOL m_bKeepAlivePending = 0;
    int m_nQuitReason = 0;
    std::string m_strLogName;
    std::string m_strTransferLogName;
    win::HTREEITEM m_hAccountItem = nullptr;
    RERUThread* m_pOwnerThread = nullptr;
    CProgressDlg* m_pSessionDlg = nullptr;
    win::BOOL m_bLimitPortRange = 0;
    int m_nPortLow = 0, m_nPortHigh = 65535;
    CAsyncProxySocketLayer* m_pProxyLayer = nullptr;
    CAsyncSslSocketLayer* m_pSslLayer = nullptr;
    std::string m_strRenameTo, m_strRenameFrom;
    // Commands not yet (wholly) on the wire, oldest first; the first may be
    // partly sent. One goes out at a time, the next after its reply.
    struct QueuedCommand {
        std::string bytes;     // the line with CR LF, not yet taken by the socket
        std::string logKey;    // command word ";" log name, by session kind
        std::string logText;   // the line as logged (PASS and ACCT masked)
        bool started = false;  // some bytes went out (and it was logged)
        char type = 0;         // TYPE A or I: 'A', 'I'; '?' for a command that may change the type
    };
    std::deque<QueuedCommand> m_SendQueue;
    std::string m_strLogCmdName;
    std::string m_strLogCmdTransferName;
    std::string m_strLogCmdText;
    int m_nTransferStatus = 0;
    int m_nTlsState = kTlsNone;
    bool m_bDataProtected = false;
    bool m_bAwaitingReply = false;
    bool m_bSkipNextReply = false;
    // The representation type the server last accepted ('A', 'I'; 0 unknown),
    // so that files of one type go without a TYPE each.
    char m_cTypeSet = 0;
    char m_cTypeOnWire = 0; // QueuedCommand::type of the command awaiting its reply
    // SendType found the type set: the next reply-ready message stands for a
    // 200 to TYPE in this operation and step.
    bool m_bTypeKept = false;
    int m_nTypeKeptOp = 0, m_nTypeKeptStep = 0;
    win::BOOL m_bAbort = 0;
    win::BOOL m_bRestAllowed = 1;
    win::BOOL m_bDownloadServerTime = 1, m_bUploadLocalTime = 0;
    std::vector<std::string>* m_pRenameList = nullptr; // owned
    std::vector<std::string> m_FilterInclude, m_FilterExclude;
    std::string m_strFilterPattern;
    win::BOOL m_bLoggedOn = 0;
    win::BOOL m_bCertRejected = 0;
    int m_nTimeout = 60;
    int m_nRetryDelay = 5;
    int m_nRetryCount = 30;
    int m_nConnectRetry = 7;
    int m_nConnectTimeout = 10;
    FolderEntry* m_pCurFolder = nullptr;  // points into m_pFolderList
    FolderEntry* m_pFolderList = nullptr; // owned
    FolderEntry* m_pRetryList = nullptr;  // owned
    std::string m_strAsciiExtensions;
    int m_nTransferMode = 0;
    bool m_bIpv6 = false; // option "FTP"/"IPV6": the family follows the address
    std::string m_strLastReply; // text of the reply last taken, for failure lines
    int m_nOperation = kOpNone;
    int m_nOpState = 0;
    win::BOOL m_bUploadTemp = 1, m_bDownloadTemp = 1;
    // The current upload's target is known not to exist (SIZE 550 or an empty listing).
    bool m_bUploadTargetAbsent = false;
    std::string m_strRenamePattern;
    win::BOOL m_bSavePassword = 0, m_bSaveProxyPassword = 0;
    win::BOOL m_bSizeAllowed = 1;
    win::BOOL m_bMdtmAllowed = 0;
    int m_nConnectPort = 21;
    std::string m_strConnectHost;
    std::string m_strTempFileName;
    int m_nProgressFile = 0;
    char m_szProgressText[260] = {};
    CProgressDlg* m_pProgressDlg = nullptr;
    std::uint64_t m_nProgressTotal = 0;
    int m_nLogonAttempts = 0; // PASS answers 530 in this logon

    // Operation framework.
    int m_nCompletionBits = 0;
    int m_nSavedReplyCode = 0;
    std::string m_strSavedReply;
    FileEntry* m_pListing = nullptr; // owned

    // Data connection.
    CTransferSocket* m_pTransferSocket = nullptr; // owned
    std::int64_t m_tListStart = 0; // when LIST went out: the year of dates without one
    std::string m_strPasvHost;     // the last passive reply's address, as it is followed
    int m_nPasvPort = 0;
    // FtpListingParser server flags (kListingServerMvs, kListingServerBs2000)
    // from the SYST reply.
    std::uint32_t m_nServerType = 0;

    // Job options.
    int m_nOptionSource = 0;
    int m_nUploadOverwrite = 0, m_nDownloadOverwrite = 0, m_nUploadPrompt = 0, m_nDownloadPrompt = 0;
    int m_nOptionExtra = 0;
    win::BOOL m_bUserCancelled = 0;
    int m_nRetriesUsed = 0;
    int m_OptionFlags[4] = {};
    win::BOOL m_bConfirmDelete = 0;
    win::BOOL m_bMirrorScan = 0;
    win::BOOL m_bOverwriteAll = 0, m_bSkipAll = 0, m_bRenameAll = 0;

protected:
    // The current folder as other threads read it.
    void SetCurrentPath(const std::string& path);
    std::string m_strCurrentPath; // engine thread; the copy below is for readers

private:
    // Clears the abort and cancel marks and the job's folder list.
    void StartWithoutJobState();
    // Log keys and texts of the session, by its kind; false when it sends none.
    bool SessionLog(std::string& logName) const;
    void SendLogMessage(win::UINT browseMessage, const std::string& key, const std::string& text);
    void SendSocketMessage(win::UINT browseMessage);
    // Hands the first queued command to the socket; false after a send
    // failure (the operation is reset).
    bool SendQueuedCommand();
    void DeleteTransferSocket();
    // The browser's listing (controlsocket_list.cpp): the data connection of
    // the listing, passive (connected to the parsed reply) or listening.
    CTransferSocket* NewListingSocket();
    // A data connection of the given status word, made and set up (MODE Z,
    // layers, port range); null after a failure that has been logged.
    CTransferSocket* NewDataSocket(int status, int modeZLevel);
    // The reply to PASV/EPSV (its address taken) or to PORT/EPRT accepts the
    // data connection's address.
    bool DataAddressAccepted(int code, const std::string& text);
    // A data command's final reply joins the end of its data connection:
    // true once both are in; otherwise the reply is kept for the data end
    // to replay and, with startData, data the server never announced starts.
    bool JoinFinalReply(int code, const std::string& text, bool startData);
    bool ConnectListing();
    bool ListenForListing();
    void SendList();
    void DeliverListing();
    win::HWND ParentWindow() const;
    // The job driver (controlsocket_driver.cpp).
    enum { kDecisionFiles, kDecisionLoop, kDecisionReturn };
    void EndJob();
    bool RunCompletionStep(int operation);
    void ResetForNextStep();
    int FolderDecisions(int endedOperation);
    // False when a command went out or a question waits.
    bool FileDecisions();
    void NextFolder();
    // The queue takes both lists; the job stops on this connection.
    void HandFolderToQueue(FolderEntry* folders, FolderEntry* parent, win::HTREEITEM row);
    void SendDelete(const FileEntry& file);
    bool DeleteLocalEntry(FolderEntry* folder);
    void DeleteLocalFiles();
    void AskDelete(const std::string& name, int serverEntry);
    bool FailLocalItem(FolderEntry* folder, const std::string& path);
    // A walked link that is no folder: its folder becomes the one file.
    bool FetchLinkAsFile(FolderEntry* folder);
    // A walked folder whose server folder the walk came through is skipped.
    bool SkipRevisitedFolder(FolderEntry* folder);
    bool StartDownloadItem();
    bool StartUploadItem();
    void SendTransferType(int operation, FileEntry& file);
    // TYPE with type ("A" or "I"); when the server has it already, the
    // operation goes on as after its 200 without a round trip.
    void SendType(const char* type);
    // The type of an upload's first step: its existence check by SIZE
    // needs binary (servers refuse SIZE in ASCII mode).
    const char* UploadCheckType(const FileEntry& file) const;
    // Job lists (controlsocket_jobs.cpp).
    using SubfolderNamer = std::function<void(FolderEntry&, const std::string&)>;
    void FailFolderListing(FolderEntry* folder, const std::string& line);
    // Splits folder's files from its listed subfolders, which become new
    // folders after `after` (named by name) when folder is recursive; the
    // last one added, or `after`.
    FolderEntry* RebuildListedFolder(FolderEntry* folder, FolderEntry* after, int direction,
                                     const SubfolderNamer& name);
    // Job listings (controlsocket_list.cpp).
    void FailJobListing();
    void TakeJobListing();
    // Logon (controlsocket_logon.cpp).
    void AskPassword(int which, int resumeStep);
    void OnPasswordAnswer(int answer, CNeedPassRequestData& request);
    void SendAccountUser();
    void OnProxyNotice(const LayerNotice& notice);
    void OnSslNotice(const LayerNotice& notice);
    bool m_bPassRefused = false; // the open password question follows a 530 to PASS

    mutable std::mutex m_sharedLock; // m_strSharedPath, nothing else
    std::string m_strSharedPath;
    std::atomic<int> m_nTransferModeShared{0};
};

// True when no CR, LF or NUL would let the text end a command line early.
bool IsSafeCommandText(const std::string& text);

// The quiet job's result, written by the connection when a quiet session
// ends and read when it is over: 0 unset, 1 success, 2 failure.
inline constexpr int kJobResultNone = 0;
inline constexpr int kJobResultSuccess = 1;
inline constexpr int kJobResultFailure = 2;
extern std::atomic<int> g_nJobResult;

// What CreateControlSocket makes. An empty factory restores the built-in
// one (a CControlSocket). Any thread; the factory runs on the engine thread
// that asks.
using ControlSocketFactory = std::function<CControlSocket*()>;
void SetControlSocketFactory(ControlSocketFactory factory);
CControlSocket* NewControlSocket();
