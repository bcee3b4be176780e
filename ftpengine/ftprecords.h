// The plain records that the FTP engine, the FTP client views, the transfer
// queue and the quiet job runner hand each other: the account, the command
// for an engine thread, the folder and file lists of a transfer or listing,
// the state of an interrupted transfer and the queue row update, with the
// routines that initialise, clone and free them.
//
// Model: records live in memory only and never leave the process, so they
// are ordinary structs in their fixed field order with real pointers and
// typed handles. Each is allocated with new and freed by the routine named
// for it; pointers marked "owned" belong to the record. A record is touched
// by one thread at a time: the sender builds (or clones) it on its own
// thread and hands the pointer over with a message, after which only the
// receiver touches it. Nothing here takes a lock or logs; passwords are
// held in the clear in memory and never written anywhere by this code.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/base/types.h"

class CProgressThread;
class RERUThread;
struct QueueItem;

namespace win {
class CWinThread;
} // namespace win

struct FileEntry;
struct FolderEntry;
struct NameListNode;

// ---- SiteInfo: one FTP account

struct SiteInfo {
    std::string Host; // a suffix that begins with '/' names the start folder
    std::string User;
    std::string Password;
    std::string Account; // value for ACCT
    std::int32_t Port = 0;
    std::int32_t Passive = 0;
    std::string ProxyHost;
    std::string ProxyUser;
    std::string ProxyPassword;
    std::int32_t ProxyPort = 0;
    std::int32_t ProxyLogonType = 0; // kProxyLogon*
    std::string SocksHost;
    std::string SocksUser;
    std::string SocksPassword;
    std::int32_t SocksPort = 0;
    std::int32_t SocksType = 0; // kSocks*
    std::int32_t SocksUseAuth = 0;
    std::int32_t Protocol = 0; // kProtocol*
    std::int32_t Anonymous = 0;
    std::string ItemName;
    std::string FullName; // key by which task files name the account
    std::int32_t SavePassword = 0;
    std::int32_t SaveProxyPassword = 0;
    std::int32_t SaveSocksPassword = 0;
    std::string Address; // as the user entered it
    std::string RemoteFolder;
    std::string Pattern;
    std::string Accept;
    std::string Reject;
    std::string LocalFolder;
    win::HTREEITEM TreeItem = nullptr; // sent back in the engine's messages
    std::string SyncRemoteFolders;     // items each ended by '|'
    std::string SyncLocalFolders;
    std::string LogName;
    CProgressThread** Threads = nullptr; // connection slots, owned by the FTP tree
    std::string AsciiExtensions;         // ';'-separated, used under kTransferAuto
    std::int32_t TransferMode = 0;       // kTransfer*
    std::int32_t Timeout = 0;            // seconds
    std::int32_t RetryDelay = 0;         // seconds
    std::uint32_t RetryLimit = 0;        // reconnects per session
    std::int32_t ThreadCount = 0;
    std::int32_t Utf8 = 0;
    std::uint32_t Rights = 0; // kRight*
    std::string Comment;
};

inline constexpr std::int32_t kDefaultFtpPort = 21;
inline constexpr std::int32_t kDefaultProxyPort = 2121;
inline constexpr std::int32_t kDefaultSocksPort = 1080;

// ProxyLogonType
inline constexpr std::int32_t kProxyLogonNone = 0;
inline constexpr std::int32_t kProxyLogonSite = 1;               // SITE hostname
inline constexpr std::int32_t kProxyLogonUserAfterLogon = 2;     // USER after logon
inline constexpr std::int32_t kProxyLogonOpen = 3;               // Proxy OPEN
inline constexpr std::int32_t kProxyLogonTransparent = 4;
inline constexpr std::int32_t kProxyLogonUserNoLogon = 5;        // USER with no logon
inline constexpr std::int32_t kProxyLogonUserFireIdAtHost = 6;   // USER fireID@remoteHost
inline constexpr std::int32_t kProxyLogonUserRemoteIdFireId = 7; // USER remoteID@remoteHost fireID
inline constexpr std::int32_t kProxyLogonUserRemoteAtFire = 8;   // USER remoteID@fireID@remoteHost
// SocksType
inline constexpr std::int32_t kSocksNone = 0;
inline constexpr std::int32_t kSocks4 = 1;
inline constexpr std::int32_t kSocks4A = 2;
inline constexpr std::int32_t kSocks5 = 3;
inline constexpr std::int32_t kSocksHttpConnect = 4;
// Protocol
inline constexpr std::int32_t kProtocolPlain = 0;
inline constexpr std::int32_t kProtocolImplicitTls = 1;
inline constexpr std::int32_t kProtocolAuthTls = 2;
// TransferMode
inline constexpr std::int32_t kTransferBinary = 0;
inline constexpr std::int32_t kTransferAscii = 1;
inline constexpr std::int32_t kTransferAuto = 2;
// Rights
inline constexpr std::uint32_t kRightNoUpload = 1;
inline constexpr std::uint32_t kRightNoDownload = 2;
inline constexpr std::uint32_t kRightNoRawCommand = 4;
inline constexpr std::uint32_t kRightNoShellMenu = 8;
inline constexpr std::uint32_t kRightDefaultAccount = 0x80000000u;

// ---- FtpCommand: one request to an engine thread

struct FtpCommand {
    win::HTREEITEM TreeItemRef = nullptr; // set by the tree; the engine does not read it
    SiteInfo* Site = nullptr;             // owned
    win::CWinThread* Origin = nullptr;    // the thread that made the command
    RERUThread* Engine = nullptr;
    CProgressThread* Progress = nullptr;
    std::int32_t SessionKind = 0; // kBrowseSession / kTransferSession
    std::string Caption;          // name of a transfer session
    win::HWND Notify = nullptr;   // receives the session's window messages
    std::int32_t OptionSource = 0; // 0 program options, 1 task file, 2 queue
    std::int32_t ReportResult = 0;
    std::array<std::int32_t, 5> OptionFlags{}; // [1] mirror "New", [2] mirror "Replace"
    std::int32_t HasOptions = 0;
    std::int32_t OptionExtra = 0;
    std::int32_t UploadOverwrite = 0;
    std::int32_t DownloadOverwrite = 0;
    std::int32_t UploadPrompt = 0;
    std::int32_t DownloadPrompt = 0;
    FolderEntry* CurrentFolder = nullptr; // points into Folders
    FolderEntry* Folders = nullptr;       // owned
    NameListNode* Names = nullptr;        // owned
    std::int32_t OpenKind = 0;            // code 8
    std::uint16_t Value16 = 0;            // code 8: file type code; code 0x4000: transfer mode
    std::string Arg1;
    std::string Arg2;
    std::vector<std::string>* NameList = nullptr; // code 8192; owned (copies get their own)
    std::int32_t Code = 0;
    std::int32_t FollowUp = 0;
    win::HGLOBAL DropData = nullptr; // owned; such a command never goes to an engine thread
    std::int32_t DropEffect = 0;
    std::int32_t Force = 0;
    std::int32_t TreeAction = 0; // the FTP tree's own; the engine does not read it
};

inline constexpr std::int32_t kTransferSession = 0;
inline constexpr std::int32_t kBrowseSession = 1;

// Code and FollowUp
inline constexpr std::int32_t kFtpCmdConnect = 1;
inline constexpr std::int32_t kFtpCmdListFolder = 2;
inline constexpr std::int32_t kFtpCmdTransfer = 4;
inline constexpr std::int32_t kFtpCmdDownloadForOpen = 8;
inline constexpr std::int32_t kFtpCmdDeleteFiles = 32;
inline constexpr std::int32_t kFtpCmdRemoveFolder = 64;
inline constexpr std::int32_t kFtpCmdRename = 128;
inline constexpr std::int32_t kFtpCmdMakeFolder = 256;
inline constexpr std::int32_t kFtpCmdChmod = 512;
inline constexpr std::int32_t kFtpCmdRaw = 1024;
inline constexpr std::int32_t kFtpCmdHelp = 2048;
inline constexpr std::int32_t kFtpCmdMoveFolder = 4096;
inline constexpr std::int32_t kFtpCmdMoveFiles = 8192;
inline constexpr std::int32_t kFtpCmdSetTransferMode = 0x4000;

// ---- FileEntry: a file or folder name of a transfer list or a listing

struct FileEntry {
    std::string Name; // no path
    std::string OtherName;
    std::int64_t Size = 0;
    std::int32_t Work1 = 0;
    std::int32_t IsFolder = 0;
    std::int32_t Work2 = 0;
    std::int64_t Time = 0; // seconds since 1970
    FileEntry* Next = nullptr;
    std::int32_t Work3 = 0;           // 1 = ASCII mode
    win::HTREEITEM Work4 = nullptr;   // queue-row key
    std::int64_t Work5 = 0;           // resume offset
    std::int32_t Work6 = 0;           // 1 = resume
    std::int32_t Work7 = 0;           // 1 = identical file already at the target
    std::string LowerName;
    std::string Permissions;
    std::string OwnerGroup;
    std::uint8_t IsLink = 0;
    std::int32_t ListingTag1 = 0;
    std::int32_t ListingTag2 = 0;
    std::string LinkTarget;
    std::int32_t Work8 = 0;
    std::uint8_t Marked = 0; // the remote list's mark overlay (a tagged entry)
};

// ---- FolderEntry: one folder of a transfer

struct FolderEntry {
    std::int32_t Subfolder = 0; // 1 = added while walking a remote tree
    std::int32_t Direction = 0; // 1 download, 0 upload
    std::int32_t Work1 = 0;     // 1 = part of a delete job
    std::int32_t NeedsListing = 0;
    std::int32_t Recursive = 0;
    std::string SourcePath;
    std::string TargetPath;
    std::string LocalPath;
    std::string CurrentName;
    std::string RootPath;
    FileEntry* CurrentFile = nullptr; // points into Files
    FileEntry* Files = nullptr;       // owned
    FolderEntry* Next = nullptr;
    std::int32_t Work2 = 0; // 1 = skip the next queue report
    std::int32_t Work3 = 0; // 1 = open the file after the download
    std::int16_t Work4 = 0; // file type code for opening
    std::int32_t State = 0; // reply code or engine result code; 7 on a failed list's head
    std::int32_t Phase = 0; // completion kind
    std::int32_t Work5 = 0; // step at the last reply
    std::int32_t Work6 = 0; // operation at the last reply
    std::int32_t Work7 = 0; // 1 = delete the source after the download
    std::int64_t Work8 = 0;
    win::HTREEITEM QueueRow = nullptr; // null outside the queue
};

// ---- NameListNode: one remote path with its files

struct NameListNode {
    std::string Path;
    FileEntry* Files = nullptr; // owned
    NameListNode* Next = nullptr;
};

// The record that travels with a listing (WM_FTP_LISTING, WM_FTP_SHOW_LISTING):
// a NameListNode's shape whose second field holds the account's (or the
// listed folder's) tree item; Next stays null. Freed with delete by its
// final receiver.
struct ListingRecord {
    std::string Path; // the listed remote folder
    win::HTREEITEM TreeItem = nullptr;
    ListingRecord* Next = nullptr;
};

// ---- PendingTransfer: what is left of a transfer when the connection drops

struct PendingTransfer {
    std::int32_t Reserved = 0;
    FolderEntry* CurrentFolder = nullptr; // points into Folders
    FolderEntry* Folders = nullptr;       // owned
    std::int32_t State1 = 0;
    std::int32_t State2 = 0;
    std::int32_t State3 = 0;
    std::int32_t State4 = 0;
    std::int32_t State5 = 0;
    std::int32_t State6 = 0;
    std::int32_t State7 = 0;
    std::int32_t State8 = 0;
    std::int32_t State9 = 0;
    std::int32_t State10 = 0;
    std::int32_t State11 = 0;
    std::int32_t State12 = 0;
    std::int32_t State13 = 0;
    std::int32_t State14 = 0;
    std::string StateText1; // transfer log name
    std::string StateText2; // the account's three passwords
    std::string StateText3;
    std::string StateText4;
};

// ---- QueueStatusUpdate: a change of one queue row (WM_FTP_QUEUE_UPDATE)

struct QueueStatusUpdate {
    std::int64_t Bytes = 0; // size of the current file; needs FileLevel
    win::FILETIME StartTime{};
    win::FILETIME EndTime{};
    std::int32_t State = 0; // 7 = failed
    std::int32_t Result = 0;
    win::HTREEITEM QueueRow = nullptr; // never sent without a row
    std::uint32_t Mask = 0;            // kQueueMask*
    std::int32_t FileLevel = 0;        // 1 = the row's current file, 0 = the row
    FolderEntry* ParentFolder = nullptr; // kQueueAddFolders only
    FolderEntry* NewFolders = nullptr;   // kQueueAddFolders only
    std::int32_t Reserved = 0;
    RERUThread* Engine = nullptr;        // kQueueAddFolders only
};

// Mask
inline constexpr std::uint32_t kQueueMaskStartTime = 1;
inline constexpr std::uint32_t kQueueMaskEndTime = 2;
inline constexpr std::uint32_t kQueueMaskBytes = 4;
inline constexpr std::uint32_t kQueueMaskState = 8;
inline constexpr std::uint32_t kQueueMaskResult = 0x10;
inline constexpr std::uint32_t kQueueMaskReleaseMutex = 0x20;
// wParam of WM_FTP_QUEUE_UPDATE
inline constexpr win::WPARAM kQueueAddFolders = 1;
inline constexpr win::WPARAM kQueueUpdateFields = 2;
inline constexpr win::WPARAM kQueueRemoveRow = 3;
// QueueStatusUpdate::State
inline constexpr std::int32_t kQueueStateFailed = 7;

// ---- Program options the init routines copy

// The engine does not see the application core's option variables; the
// core installs a reader of them at start-up. Until then the values are the
// ones those variables hold before any load.
struct RecordOptions {
    std::uint32_t TransferRetry = 60;  // "Transfer"/"Retry"
    std::int32_t TransferWait = 10;    // "Transfer"/"Wait"
    std::int32_t TransferTimeout = 30; // "Transfer"/"Timeout"
    std::string FtpExtension;          // "FTP"/"Extension"
    std::int32_t UploadOverwrite = 0;  // "Upload"/"Overwrite"
    std::int32_t DownloadOverwrite = 0;
    std::int32_t UploadPrompt = 0;     // "Upload"/"Prompt"
    std::int32_t DownloadPrompt = 0;
};
using RecordOptionsReader = RecordOptions (*)();
// nullptr restores the built-in values. Any thread.
void SetRecordOptionsReader(RecordOptionsReader reader);
RecordOptions ReadRecordOptions();

// ---- Life cycle. Routines take and return pointers; "null-safe" ones do
// nothing for null and return null. Flags: allFolders/allNodes false stops
// a walk after the first element, allFiles false copies only the first file
// of each list. A clone re-points CurrentFolder/CurrentFile at the copy of
// the element they pointed at, or at the copied list's head when that
// element was not copied (or was null).

// Port, ProxyPort, SocksPort defaults; the listed numbers 0; RetryLimit,
// RetryDelay, Timeout and AsciiExtensions from the program options.
// Passive and Anonymous are left to the caller.
void InitSiteInfo(SiteInfo* site);

// Zeroes every non-text field and takes the four overwrite and prompt
// options.
void InitFtpCommand(FtpCommand* cmd);
// Null-safe; a copy with its own Site and with Folders, CurrentFolder,
// Names and DropData null.
FtpCommand* CloneFtpCommandShallow(const FtpCommand* cmd);
// Null-safe; the shallow clone plus deep copies of Folders and Names.
FtpCommand* CloneFtpCommand(const FtpCommand* cmd, bool allFolders, bool allFiles);
// Replaces cmd's Folders, which still point at another command's list, by a
// deep copy and moves CurrentFolder onto it.
void CloneCommandFolders(FtpCommand* cmd, bool allFolders, bool allFiles);
// Null-safe; frees Site, NameList, Names, Folders, the DropData block and the command.
void FreeFtpCommand(FtpCommand* cmd);

// Zeroes every non-text field (Next included; nothing is freed).
void ClearFileEntry(FileEntry* e);
// Null-safe; the chain, or only its first entry when all is false.
FileEntry* CloneFileList(const FileEntry* first, bool all);
void FreeFileList(FileEntry* first);

// Zeroes every non-text field (lists included; nothing is freed).
void ClearFolderEntry(FolderEntry* f);
// Gives to a copy of from's files (to's own Files pointer is overwritten,
// not freed) and re-points its CurrentFile.
void CloneFolderFiles(const FolderEntry* from, FolderEntry* to, bool allFiles);
// Null-safe; one folder with Files, CurrentFile and Next null.
FolderEntry* CloneFolderEntry(const FolderEntry* f);
FolderEntry* CloneFolderList(const FolderEntry* first, bool allFolders, bool allFiles);
// As CloneFolderList; *out (when out is given) is the copy of mark, or the
// copy's head when mark was not copied.
FolderEntry* CloneFolderListAt(const FolderEntry* first, const FolderEntry* mark, FolderEntry** out,
                               bool allFolders, bool allFiles);
// Frees every folder with its files.
void FreeFolderList(FolderEntry* first);

NameListNode* CloneNameList(const NameListNode* first, bool allNodes, bool allFiles);
void FreeNameList(NameListNode* first);
// Frees the nodes only: their file lists belong to someone else by now.
void FreeNameListNodes(NameListNode* first);

// Null-safe; frees the folder list, then the record with its texts. A
// caller that hands Folders on to a command clears the field first.
void FreePendingTransfer(PendingTransfer* pending);
// The folders a kQueueAddFolders update hands over: the running chain and
// the new folders, freed once when they are the chain's tail.
void FreeHandedFolders(FolderEntry* running, FolderEntry* folders);

// Fills a new queue item with zero bytes before the queue sets its fields.
void ClearQueueItem(QueueItem* item);
