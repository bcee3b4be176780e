// The transfer queue's in-memory item, the data of one queue-list row. It is
// a plain record: made zero-filled, copied byte for byte, owned by its row.
// Only the fields the core and the engine read are declared here; the queue
// adds its own around them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/base/types.h"

struct SiteInfo;
struct FolderEntry;

inline constexpr std::size_t kQueueTaskNameSize = 256;  // NUL-terminated, at most 255 characters
inline constexpr std::size_t kQueueTaskFileSize = 512;
inline constexpr std::size_t kQueueMailBlockSize = 2000;
inline constexpr std::size_t kScheduleTriggerSize = 48;

struct QueueItem {
    SiteInfo* Site;          // the account, owned by the FTP tree
    FolderEntry* Folder;     // first folder record, or null
    win::BOOL SystemSession; // the schedule belongs to the system scheduler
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
};

static_assert(std::is_trivially_copyable_v<QueueItem>);
