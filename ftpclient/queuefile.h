// The queue file "HRBLQueue.dat" (and the queue files the user saves under
// other names): a ZIP archive, protected by the archive password, whose one
// member "Queue" holds "HRBL0005", a 32-bit record count and one 9,320-byte
// record per queue row in depth-first order. Here: the record codec, the
// member, the archive, the operations on it under the named mutex
// "HRBLQueueFile", the loading of stored records into the queue list, and
// the per-task lock (a named mutex per task id).
//
// Model: the file is outside input (other instances write it too). Counts
// are bounded by the member's real size, texts by their fields, and paths
// read from it stay data for the queue rows. Texts longer than their field
// (499 bytes, task name 255, task file 511) are refused, never cut: a write
// that meets one fails. The queue list itself belongs to the queue bar; the
// operations here reach its rows through QueueRows and the accounts through
// QueueAccounts. User-interface thread only: mutex ownership belongs to the
// thread that waited.
//
// Folder-record fields in a record: the two values after the engine's
// counters are FolderEntry::Work5 and Work6; source path SourcePath, target
// path TargetPath, current source folder RootPath, current target folder
// LocalPath; the subfolder flag is Recursive, the whole-folder flag
// NeedsListing. File fields: the values around the folder flag are
// FileEntry::Work1 and Work2.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "shared/queueitem.h"
#include "platform/base/types.h"

struct FolderEntry;
struct SiteInfo;

inline constexpr const char* kQueueFileName = "HRBLQueue.dat";
inline constexpr const char* kQueueMemberName = "Queue";
inline constexpr const char* kQueueFileMutexName = "HRBLQueueFile";
inline constexpr char kQueueFileSignature[8] = {'H', 'R', 'B', 'L', '0', '0', '0', '5'};
inline constexpr std::size_t kQueueFileHeaderSize = 12;
inline constexpr std::size_t kQueueRecordSize = 9320;
inline constexpr std::size_t kQueueTextFieldSize = 500;
// How long an interactive instance waits for a task's lock; a quiet one waits without limit.
inline constexpr win::DWORD kQueueTaskLockWait = 5000;

inline constexpr const char* kQueueSaveFailedText = "Failed to save queue information.";
inline constexpr const char* kQueueBusyText = "The system is busy.  Please try later.";
inline constexpr const char* kQueueSaveBeforeLoadText = "Do you want to save current queue before loading?";

// One stored row as the file holds it.
using QueueRecordBytes = std::array<std::uint8_t, kQueueRecordSize>;

// One stored row, decoded. Times are FILETIME values as one 64-bit number.
struct QueueFileRecord {
    std::string AccountName; // the account's full name
    std::string TreePath;    // row texts from the task row down, joined by '\'
    std::int32_t FolderValue1 = 0;
    std::int32_t FolderValue2 = 0;
    std::uint64_t StartTime = 0;
    std::uint64_t FinishTime = 0;
    std::int32_t State = 0;
    std::int32_t Result = 0;
    std::string SourcePath;
    std::string TargetPath;
    std::string SourceFolder;
    std::string TargetFolder;
    std::int32_t Direction = 0;
    std::int32_t Subfolder = 0;
    std::int32_t WholeFolder = 0;
    std::string FileName;
    std::int32_t FileValue1 = 0;
    std::int32_t FileIsFolder = 0;
    std::int32_t FileValue2 = 0;
    std::int64_t FileTime = 0;
    std::int64_t FileSize = 0;
    std::int32_t RowKind = 0;
    std::int32_t TaskKind = 0;
    std::array<std::int32_t, 5> Mirror{};   // remove, add new, replace, overwrite prompt, remove prompt
    std::int32_t Filter = 0;
    std::array<std::int32_t, 4> Transfer{}; // upload overwrite, download overwrite, upload prompt, download prompt
    std::int32_t Scheduled = 0;
    std::int32_t SystemSession = 0;
    std::string TaskName;
    std::uint16_t ScheduleStartTime = 0; // DOS time
    std::uint16_t ScheduleStartDate = 0; // DOS date
    std::int32_t HasEnd = 0;
    std::uint16_t EndDate = 0;
    std::uint16_t Reserved = 0;
    std::int32_t ScheduleType = 0;
    std::array<std::uint8_t, kScheduleTriggerSize> Trigger{};
    std::string TaskFile;
    std::array<std::uint8_t, kQueueMailBlockSize> SuccessMail{};
    std::array<std::uint8_t, kQueueMailBlockSize> FailureMail{};
    std::int64_t TaskId = 0;
};

// ---- Codec

// The record's bytes; false (out unspecified) when a text does not fit its
// field, with the field's name in tooLong when given.
bool EncodeQueueRecord(const QueueFileRecord& record, QueueRecordBytes& out, std::string* tooLong = nullptr);
// Nothing when a text field lacks its terminator.
std::optional<QueueFileRecord> DecodeQueueRecord(const QueueRecordBytes& bytes);
// The task id and task file of stored bytes (for the merge, which copies
// records it does not decode).
std::int64_t StoredTaskId(const QueueRecordBytes& bytes);
std::string StoredTaskFile(const QueueRecordBytes& bytes);

// The item's fields into the record (account name and tree path are the
// caller's); folder, file and schedule fields only where the item has them.
void QueueItemToRecord(QueueFileRecord& record, const QueueItem& item);
// The record's fields into the item, with a new folder record (when the
// source path is set) and a new file (when the file name is set) that the
// item owns; a stored state 1 or 2 becomes 7. Other fields of the item
// stay. False, the item unchanged, when the task name or file is too long.
bool RecordToQueueItem(QueueItem& item, const QueueFileRecord& record);

// The member: signature, count, records.
std::vector<std::uint8_t> EncodeQueueMember(const std::vector<QueueRecordBytes>& records);
// Nothing for a short member or another signature. The records are the
// whole ones present: never more than the member's size holds, whatever
// the count says.
std::optional<std::vector<QueueRecordBytes>> DecodeQueueMember(const std::uint8_t* data, std::size_t size);

// The stored records with the task's run replaced by rows: the run starts
// at the first record with the id and the task file (ignoring case) and goes
// on while the id stays; a task not found gets its rows appended.
std::vector<QueueRecordBytes> SpliceQueueTask(const std::vector<QueueRecordBytes>& stored, std::int64_t taskId,
                                              const std::string& taskFile,
                                              const std::vector<QueueRecordBytes>& rows);

// ---- The archive, without the mutex

// The first member of the archive; nothing for an empty or missing file, no
// archive, another password or a member beyond the size limit.
std::optional<std::vector<std::uint8_t>> ReadQueueArchive(const std::string& path);
// A new archive with the member "Queue", put in place of the old one once
// it is complete; false leaves the old file.
bool WriteQueueArchive(const std::string& path, const std::vector<std::uint8_t>& member);

// ---- File operations, each under "HRBLQueueFile" (waited for without limit)

// base folder + "HRBLQueue.dat"
std::string DefaultQueueFilePath();
// Nothing when the mutex cannot be had or nothing is read.
std::optional<std::vector<QueueRecordBytes>> ReadQueueFile(const std::string& path);
bool WriteQueueFile(const std::string& path, const std::vector<QueueRecordBytes>& records);
// The file's run of the task replaced by rows (SpliceQueueTask), read and
// rewritten under one hold. False when the file cannot be read or written.
bool MergeQueueFile(const std::string& path, const std::vector<QueueRecordBytes>& rows, std::int64_t taskId,
                    const std::string& taskFile);
// The file's run of the task removed; a file left without records is
// deleted. False when the file cannot be read or rewritten.
bool RemoveQueueTaskRecords(const std::string& path, std::int64_t taskId, const std::string& taskFile);
// True when the file was deleted.
bool DeleteQueueFile(const std::string& path);

// ---- The per-task lock

// The task's mutex name: its id in decimal.
std::string QueueTaskMutexName(std::int64_t taskId);
// 1 when the item is now held (or its mutex cannot be made), 0 when it is
// held already or the wait timed out.
int LockQueueItem(QueueItem* item);
void UnlockQueueItem(QueueItem* item);

// ---- The queue list

// What the queue bar offers of its rows. Rows are queue-list items; null
// is no row (and, as a parent, the top level).
class QueueRows {
public:
    virtual ~QueueRows() = default;
    virtual win::HTREEITEM GetFirstRow() = 0;
    virtual win::HTREEITEM GetNextSibling(win::HTREEITEM row) = 0;
    virtual win::HTREEITEM GetFirstChild(win::HTREEITEM row) = 0;
    // Rows of all levels.
    virtual std::size_t GetRowCount() = 0;
    virtual QueueItem* GetQueueItem(win::HTREEITEM row) = 0;
    virtual std::string GetItemTreePath(win::HTREEITEM row) = 0;
    virtual win::HTREEITEM FindRowByStoredPath(win::HTREEITEM first, const std::string& path,
                                               std::int64_t taskId) = 0;
    // Inserts a row last under parent; the row takes the item.
    virtual win::HTREEITEM InsertRow(win::HTREEITEM parent, const std::string& text, int image,
                                     QueueItem* item) = 0;
    // Deletes every row, freeing their items.
    virtual void DeleteAllRows() = 0;
    virtual void FillTaskRow(win::HTREEITEM row, bool mirror) = 0;
    virtual void FillSingleFileRow(win::HTREEITEM row) = 0;
    virtual void FillFileRow(win::HTREEITEM row, const FolderEntry& parentFolder) = 0;
};

// What loading needs of the accounts tree.
class QueueAccounts {
public:
    virtual ~QueueAccounts() = default;
    virtual win::HTREEITEM FindItemByDisplayPath(const std::string& path) = 0;
    virtual SiteInfo* GetSiteRecord(win::HTREEITEM item) = 0;
    // A stand-in for an account the tree does not have (renamed or deleted
    // elsewhere): its records stay rows, saved under the stored name, until
    // the user deletes them. Null drops them.
    virtual SiteInfo* UnknownAccount(const std::string&) { return nullptr; }
};

// The rows from first on (with their following siblings and subtrees,
// depth-first) as records. False when a row has no item or a text does not
// fit its field (named in tooLong).
bool SerializeQueueItems(QueueRows& rows, win::HTREEITEM first, std::vector<QueueRecordBytes>& out,
                         std::string* tooLong = nullptr);
// A row for one stored record, its parent searched from first; null when
// the record is dropped.
win::HTREEITEM AddRecordToQueue(QueueRows& rows, win::HTREEITEM first, const QueueFileRecord& record,
                                SiteInfo* site);

// One task to load for a quiet run.
struct QueueTaskToLoad {
    std::int64_t taskId = 0;
    std::string taskFile;
    SiteInfo* site = nullptr;
};
// Replaces the list with the file's rows (path empty: the default file).
// With a task, only that task's records are loaded, for its site, after
// the site's rights allow the task's direction. True when the task was
// found and loaded. Nothing read leaves the list as it was.
bool LoadQueue(QueueRows& rows, QueueAccounts& accounts, const std::string& path,
               const QueueTaskToLoad* task = nullptr);
// Writes the list to the file (path empty: the default file); an empty list
// deletes it. A failure shows kQueueSaveFailedText and answers false.
bool SaveQueue(QueueRows& rows, const std::string& path);
// A quiet run's end: the list's rows in place of its task's run in the file
// (the task of the first row). False when the list is empty or the merge fails.
bool MergeQueueRows(QueueRows& rows, const std::string& path);
// TRUE when some task row's item is held by this instance.
bool IsAnyItemHeld(QueueRows& rows);

// "Save &Queue...": the save dialog, then SaveQueue with the chosen file.
void OnSaveQueue(QueueRows& rows, win::HWND owner);
// "&Load Queue...": refused while a task is held; offers to save first, then
// the open dialog and LoadQueue with the chosen file.
void OnLoadQueue(QueueRows& rows, QueueAccounts& accounts, win::HWND owner);
