// The transfer queue's in-memory item, the data of one queue-list row. It is
// a plain record: made zero-filled, copied byte for byte, owned by its row
// (the row frees its folder records and file when it is deleted).
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/base/types.h"

struct SiteInfo;
struct FolderEntry;
struct FileEntry;

inline constexpr std::size_t kQueueTaskNameSize = 256;  // NUL-terminated, at most 255 characters
inline constexpr std::size_t kQueueTaskFileSize = 512;
inline constexpr std::size_t kQueueMailBlockSize = 2000;
inline constexpr std::size_t kScheduleTriggerSize = 48;

// QueueItem::RowKind
inline constexpr std::int32_t kQueueRowSingleFile = 0; // a task of one file
inline constexpr std::int32_t kQueueRowFolder = 1;     // a task or a sub-folder of one
inline constexpr std::int32_t kQueueRowFile = 2;       // a file under a folder row
// QueueItem::TaskKind
inline constexpr std::int32_t kQueueTaskTransfer = 1;
inline constexpr std::int32_t kQueueTaskMirror = 2;
// QueueItem::State (the row's state image)
inline constexpr std::int32_t kQueueWaiting = 0;
inline constexpr std::int32_t kQueueStarted = 1;
inline constexpr std::int32_t kQueueRunning = 2;
inline constexpr std::int32_t kQueueDone = 4;
inline constexpr std::int32_t kQueueOtherEnd = 5;
inline constexpr std::int32_t kQueueStopped = 6;
inline constexpr std::int32_t kQueueFailed = 7;

struct QueueItem {
    win::HTREEITEM AccountItem; // the account's item in the FTP tree
    SiteInfo* Site;             // the account, owned by the FTP tree
    FolderEntry* Folder;        // owned copy of the row's folder record, or null
    FileEntry* File;            // owned copy of the row's file, or null
    std::int32_t RowKind;       // kQueueRow*
    std::int32_t TaskKind;      // kQueueTask*
    // Mirror options: remove, add new, replace, overwrite prompt, remove prompt.
    std::int32_t MirrorRemove;
    std::int32_t MirrorAddNew;
    std::int32_t MirrorReplace;
    std::int32_t MirrorOverwritePrompt;
    std::int32_t MirrorRemovePrompt;
    std::int32_t UseFilter;     // the account's name filters apply
    std::int32_t UploadOverwrite;
    std::int32_t DownloadOverwrite;
    std::int32_t UploadPrompt;
    std::int32_t DownloadPrompt;
    win::BOOL Held;             // this instance holds the task's mutex
    win::HANDLE Mutex;          // the task's mutex while held
    win::BOOL Scheduled;        // runs from the scheduler
    win::BOOL SystemSession;    // the schedule belongs to the system scheduler
    char TaskName[kQueueTaskNameSize];
    win::WORD StartTime;     // DOS time
    win::WORD StartDate;     // DOS date
    win::DWORD HasEnd;       // non-zero: the schedule has an end date
    win::WORD EndDate;       // DOS date
    win::WORD LastRunDate;   // never set by the main program
    win::DWORD Type;         // schedule type 0 to 7
    std::uint8_t Trigger[kScheduleTriggerSize];
    char TaskFile[kQueueTaskFileSize];
    // Mail blocks: To, From, Cc, Subject, Message, each NUL-terminated,
    // back to back; a first byte of 0 means no mail.
    char SuccessMail[kQueueMailBlockSize];
    char FailureMail[kQueueMailBlockSize];
    std::int64_t TaskId;     // seconds since 1970 when the task was made
    win::FILETIME StartedAt; // 0 = never
    win::FILETIME FinishedAt;
    std::int32_t State;      // kQueue* states
    std::int32_t Result;     // the last result code
};

static_assert(std::is_trivially_copyable_v<QueueItem>);
