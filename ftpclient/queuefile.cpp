// The queue file: record codec, member, archive, the locked file operations
// and the per-task lock. The queue list's side is queuefile_list.cpp.
#include "ftpclient/queuefile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <exception>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "archives/ziplib.h"
#include "core/app.h"
#include "core/appfolders.h"
#include "ftpclient/archivepassword.h"
#include "ftpclient/ownarchive.h"
#include "ftpclient/sitefile.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/folders.h"
#include "platform/base/namedobjects.h"
#include "platform/base/sync.h"

namespace {

// Offsets of QueueFileRecord's fields.
namespace at {
// Keeps the queue on disk as fixed-size binary records in one member of a password-protected
// archive. Saving goes from queue item to record, to bytes, to member, to archive, and loading
// takes the same path back. File operations run under one named mutex, and a merge holds it from
// the read to the write. A second kind of mutex, named after the task id, keeps two instances from
// running the same task. These offsets are the file format: moving one makes existing queue files
// unreadable.
constexpr std::size_t AccountName = 0;
constexpr std::size_t TreePath = 500;
constexpr std::size_t FolderValue1 = 1000;
constexpr std::size_t FolderValue2 = 1004;
constexpr std::size_t StartTime = 1008;
constexpr std::size_t FinishTime = 1016;
constexpr std::size_t State = 1024;
constexpr std::size_t Result = 1028;
constexpr std::size_t SourcePath = 1032;
constexpr std::size_t TargetPath = 1532;
constexpr std::size_t SourceFolder = 2032;
constexpr std::size_t TargetFolder = 2532;
constexpr std::size_t Direction = 3032;
constexpr std::size_t Subfolder = 3036;
constexpr std::size_t WholeFolder = 3040;
constexpr std::size_t FileName = 3044;
constexpr std::size_t FileValue1 = 3544;
constexpr std::size_t FileIsFolder = 3548;
constexpr std::size_t FileValue2 = 3552;
// FileValue2 ends at 3556, so four bytes before this field are unused; they stay zero from the
// fill in EncodeQueueRecord.
constexpr std::size_t FileTime = 3560;
constexpr std::size_t FileSize = 3568;
constexpr std::size_t RowKind = 3576;
constexpr std::size_t TaskKind = 3580;
// Five 32-bit flags: 3584 + 5 * 4 = 3604, where Filter begins.
constexpr std::size_t Mirror = 3584;
constexpr std::size_t Filter = 3604;
// Four 32-bit flags: 3608 + 4 * 4 = 3624, where Scheduled begins.
constexpr std::size_t Transfer = 3608;
constexpr std::size_t Scheduled = 3624;
constexpr std::size_t SystemSession = 3628;
constexpr std::size_t TaskName = 3632;
constexpr std::size_t ScheduleStartTime = 3888;
constexpr std::size_t ScheduleStartDate = 3890;
constexpr std::size_t HasEnd = 3892;
constexpr std::size_t EndDate = 3896;
// Holds the item's LastRunDate, despite the name; see QueueItemToRecord.
constexpr std::size_t Reserved = 3898;
constexpr std::size_t ScheduleType = 3900;
constexpr std::size_t Trigger = 3904;
constexpr std::size_t TaskFile = 3952;
constexpr std::size_t SuccessMail = 4464;
constexpr std::size_t FailureMail = 6464;
constexpr std::size_t TaskId = 8464;
} // namespace at

constexpr std::size_t kTaskNameField = kQueueTaskNameSize;
constexpr std::size_t kTaskFileField = kQueueTaskFileSize;
// The id takes 8 bytes and 848 more follow that no field uses: 8464 + 8 + 848 = 9320 bytes for a
// record.
static_assert(at::TaskId + 8 + 848 == kQueueRecordSize);

// No queue of real rows comes near this; a bigger member comes from a
// damaged or hostile archive.
constexpr std::uint32_t kMaxMemberSize = 256u << 20;

// Writes the low byte first whatever the byte order of the machine. The 32-bit value 901, which is
// 0x385, becomes 85 03 00 00. Working in the unsigned type keeps the shifts well defined for
// negative values.
template <typename T>
void Put(QueueRecordBytes& out, std::size_t offset, T value) {
    using U = std::make_unsigned_t<T>;
    const U bits = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i)
        out[offset + i] = static_cast<std::uint8_t>(bits >> (8 * i));
}

// The reverse of Put. The four bytes FF FF FF FF are put together as an unsigned value and become
// -1 only in the last cast.
template <typename T>
T Get(const std::uint8_t* in, std::size_t offset) {
    using U = std::make_unsigned_t<T>;
    U bits = 0;
    // Each byte is widened before it is shifted; a 64-bit field needs shifts of up to 56, which
    // are too far for an int.
    for (std::size_t i = 0; i < sizeof(T); ++i)
        bits |= static_cast<U>(static_cast<U>(in[offset + i]) << (8 * i));
    return static_cast<T>(bits);
}

// Writes the text and its terminator; false when it does not fit.
bool PutText(QueueRecordBytes& out, std::size_t offset, std::size_t field, const std::string& text,
             const char* name, std::string* tooLong) {
    // A text as long as its field leaves no room for the terminator and is refused. A NUL inside
    // the text is refused as well, since reading would stop there and lose the rest.
    if (text.size() >= field || text.find('\0') != std::string::npos) {
        if (tooLong)
            *tooLong = name;
        return false;
    }
    // Copies only the characters. The terminator is a zero already in the buffer, so the caller
    // must have cleared it first.
    std::memcpy(out.data() + offset, text.data(), text.size());
    return true;
}

// A field without a terminator is taken as damage and gives nothing, and the scan does not run on
// into the next field.
std::optional<std::string> GetText(const QueueRecordBytes& in, std::size_t offset, std::size_t field) {
    const char* start = reinterpret_cast<const char*>(in.data() + offset);
    const std::size_t length = ::strnlen(start, field);
    if (length == field)
        return std::nullopt;
    return std::string(start, length);
}

// Copies the bytes as they are, with no change of byte order. The length comes from the array
// type, so the array has to fit the gap between the offsets.
template <std::size_t N>
void PutBlock(QueueRecordBytes& out, std::size_t offset, const std::array<std::uint8_t, N>& block) {
    std::memcpy(out.data() + offset, block.data(), N);
}

template <std::size_t N>
void GetBlock(const QueueRecordBytes& in, std::size_t offset, std::array<std::uint8_t, N>& block) {
    std::memcpy(block.data(), in.data() + offset, N);
}

// The high half is widened before the shift, because shifting a 32-bit value by 32 is undefined.
// High 1 and low 2 give 0x100000002.
std::uint64_t FromFileTime(const win::FILETIME& time) {
    return (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

win::FILETIME ToFileTime(std::uint64_t value) {
    return {static_cast<win::DWORD>(value & 0xFFFFFFFFu), static_cast<win::DWORD>(value >> 32)};
}

// Unlike GetText this accepts a field without a terminator and returns it at full length.
std::string FieldText(const char* field, std::size_t size) {
    return std::string(field, ::strnlen(field, size));
}

// Copies with the terminator; false when the text does not fit.
bool CopyText(char* field, std::size_t size, const std::string& text) {
    // Equal length is refused too, as the terminator needs the last byte.
    if (text.size() >= size)
        return false;
    // Cleared in full, so that no rest of a longer old text stays behind the new one.
    std::memset(field, 0, size);
    std::memcpy(field, text.data(), text.size());
    return true;
}

// ---- The archive


int ZipMemberFromMemory(const std::string& archive, const std::vector<std::uint8_t>& member,
                        const std::string& code) {
    // The request only borrows the path, password and member buffers, so they have to outlive the
    // call to dzipS. They do, as they belong to the caller.
    ZipRequest request;
    InitZipRequest(&request);
    request.function = kZipAddFromMemory;
    request.zipPath = archive.c_str();
    request.fileList = kQueueMemberName;
    request.option44 = 1;
    request.option120 = 1;
    request.passwordSet = 1;
    request.password = code.c_str();
    request.encryption = kZipEncryptionStandard;
    request.memorySource = member.data();
    // The narrowing loses nothing, because WriteQueueArchive refuses members above 256 MB before
    // it gets here.
    request.memorySourceSize = static_cast<std::uint32_t>(member.size());
    return dzipS(&request);
}

// Runs the operation while this thread holds "HRBLQueueFile"; false when
// the mutex cannot be had or the operation throws.
bool WithQueueFileMutex(const std::function<bool()>& operation) {
    // The mutex is named, so it orders the instances of the program against each other and not
    // just the threads of one.
    const win::HANDLE mutex = win::CreateMutex(nullptr, win::FALSE, kQueueFileMutexName);
    if (!mutex)
        return false;
    const win::DWORD wait = win::WaitForSingleObject(mutex, win::INFINITE);
    // An abandoned mutex still counts as owned: its last holder ended without releasing it.
    // Treating that as a failure would return without the release that ownership calls for.
    if (wait != win::WAIT_OBJECT_0 && wait != win::WAIT_ABANDONED_0) {
        win::CloseHandle(mutex);
        return false;
    }
    bool result = false;
    // Caught here so that the release below is reached; an exception that got past would leave the
    // queue file locked for the other instances.
    try {
        result = operation();
    } catch (const std::exception&) {
        result = false;
    }
    win::ReleaseMutex(mutex);
    win::CloseHandle(mutex);
    return result;
}

// The caller must hold the queue file mutex. Nothing is returned both for an archive that cannot
// be read and for a member that is not a queue.
std::optional<std::vector<QueueRecordBytes>> ReadRecordsUnlocked(const std::string& path) {
    const std::optional<std::vector<std::uint8_t>> member = ReadQueueArchive(path);
    if (!member)
        return std::nullopt;
    return DecodeQueueMember(member->data(), member->size());
}

// Writes the records, or deletes the file when there are none.
bool StoreRecordsUnlocked(const std::string& path, const std::vector<QueueRecordBytes>& records) {
    // An empty queue is represented by having no file. One that is already gone therefore counts
    // as success.
    if (records.empty())
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    return WriteQueueArchive(path, EncodeQueueMember(records));
}

} // namespace

// ---- Codec

bool EncodeQueueRecord(const QueueFileRecord& r, QueueRecordBytes& out, std::string* tooLong) {
    // Clearing first gives every text its terminator and makes unused bytes zero.
    out.fill(0);
    // The chain stops at the first text that does not fit, and tooLong names that one. On false
    // the output is only partly written and must not be stored.
    const bool texts = PutText(out, at::AccountName, kQueueTextFieldSize, r.AccountName, "account name", tooLong) &&
                       PutText(out, at::TreePath, kQueueTextFieldSize, r.TreePath, "queue-tree path", tooLong) &&
                       PutText(out, at::SourcePath, kQueueTextFieldSize, r.SourcePath, "source path", tooLong) &&
                       PutText(out, at::TargetPath, kQueueTextFieldSize, r.TargetPath, "target path", tooLong) &&
                       PutText(out, at::SourceFolder, kQueueTextFieldSize, r.SourceFolder, "source folder", tooLong) &&
                       PutText(out, at::TargetFolder, kQueueTextFieldSize, r.TargetFolder, "target folder", tooLong) &&
                       PutText(out, at::FileName, kQueueTextFieldSize, r.FileName, "file name", tooLong) &&
                       PutText(out, at::TaskName, kTaskNameField, r.TaskName, "task name", tooLong) &&
                       PutText(out, at::TaskFile, kTaskFileField, r.TaskFile, "task file", tooLong);
    if (!texts)
        return false;
    Put(out, at::FolderValue1, r.FolderValue1);
    Put(out, at::FolderValue2, r.FolderValue2);
    Put(out, at::StartTime, r.StartTime);
    Put(out, at::FinishTime, r.FinishTime);
    Put(out, at::State, r.State);
    Put(out, at::Result, r.Result);
    Put(out, at::Direction, r.Direction);
    Put(out, at::Subfolder, r.Subfolder);
    Put(out, at::WholeFolder, r.WholeFolder);
    Put(out, at::FileValue1, r.FileValue1);
    Put(out, at::FileIsFolder, r.FileIsFolder);
    Put(out, at::FileValue2, r.FileValue2);
    Put(out, at::FileTime, r.FileTime);
    Put(out, at::FileSize, r.FileSize);
    Put(out, at::RowKind, r.RowKind);
    Put(out, at::TaskKind, r.TaskKind);
    // Each flag takes four bytes, so the one at index 3 goes to 3584 + 12 = 3596.
    for (std::size_t i = 0; i < r.Mirror.size(); ++i)
        Put(out, at::Mirror + 4 * i, r.Mirror[i]);
    Put(out, at::Filter, r.Filter);
    for (std::size_t i = 0; i < r.Transfer.size(); ++i)
        Put(out, at::Transfer + 4 * i, r.Transfer[i]);
    Put(out, at::Scheduled, r.Scheduled);
    Put(out, at::SystemSession, r.SystemSession);
    Put(out, at::ScheduleStartTime, r.ScheduleStartTime);
    Put(out, at::ScheduleStartDate, r.ScheduleStartDate);
    Put(out, at::HasEnd, r.HasEnd);
    Put(out, at::EndDate, r.EndDate);
    Put(out, at::Reserved, r.Reserved);
    Put(out, at::ScheduleType, r.ScheduleType);
    PutBlock(out, at::Trigger, r.Trigger);
    PutBlock(out, at::SuccessMail, r.SuccessMail);
    PutBlock(out, at::FailureMail, r.FailureMail);
    Put(out, at::TaskId, r.TaskId);
    return true;
}

// Only a text without a terminator makes a record undecodable. Numbers are taken as stored, so a
// caller has to expect unknown row kinds, as OnQueueTaskNotify does in its default case.
std::optional<QueueFileRecord> DecodeQueueRecord(const QueueRecordBytes& in) {
    QueueFileRecord r;
    const auto text = [&](std::size_t offset, std::size_t field, std::string& value) {
        std::optional<std::string> read = GetText(in, offset, field);
        if (read)
            value = std::move(*read);
        return read.has_value();
    };
    const bool texts = text(at::AccountName, kQueueTextFieldSize, r.AccountName) &&
                       text(at::TreePath, kQueueTextFieldSize, r.TreePath) &&
                       text(at::SourcePath, kQueueTextFieldSize, r.SourcePath) &&
                       text(at::TargetPath, kQueueTextFieldSize, r.TargetPath) &&
                       text(at::SourceFolder, kQueueTextFieldSize, r.SourceFolder) &&
                       text(at::TargetFolder, kQueueTextFieldSize, r.TargetFolder) &&
                       text(at::FileName, kQueueTextFieldSize, r.FileName) &&
                       text(at::TaskName, kTaskNameField, r.TaskName) &&
                       text(at::TaskFile, kTaskFileField, r.TaskFile);
    if (!texts)
        return std::nullopt;
    const std::uint8_t* b = in.data();
    r.FolderValue1 = Get<std::int32_t>(b, at::FolderValue1);
    r.FolderValue2 = Get<std::int32_t>(b, at::FolderValue2);
    r.StartTime = Get<std::uint64_t>(b, at::StartTime);
    r.FinishTime = Get<std::uint64_t>(b, at::FinishTime);
    r.State = Get<std::int32_t>(b, at::State);
    r.Result = Get<std::int32_t>(b, at::Result);
    r.Direction = Get<std::int32_t>(b, at::Direction);
    r.Subfolder = Get<std::int32_t>(b, at::Subfolder);
    r.WholeFolder = Get<std::int32_t>(b, at::WholeFolder);
    r.FileValue1 = Get<std::int32_t>(b, at::FileValue1);
    r.FileIsFolder = Get<std::int32_t>(b, at::FileIsFolder);
    r.FileValue2 = Get<std::int32_t>(b, at::FileValue2);
    r.FileTime = Get<std::int64_t>(b, at::FileTime);
    r.FileSize = Get<std::int64_t>(b, at::FileSize);
    r.RowKind = Get<std::int32_t>(b, at::RowKind);
    r.TaskKind = Get<std::int32_t>(b, at::TaskKind);
    // Same order and stride as in EncodeQueueRecord; the two functions have to be changed
    // together.
    for (std::size_t i = 0; i < r.Mirror.size(); ++i)
        r.Mirror[i] = Get<std::int32_t>(b, at::Mirror + 4 * i);
    r.Filter = Get<std::int32_t>(b, at::Filter);
    for (std::size_t i = 0; i < r.Transfer.size(); ++i)
        r.Transfer[i] = Get<std::int32_t>(b, at::Transfer + 4 * i);
    r.Scheduled = Get<std::int32_t>(b, at::Scheduled);
    r.SystemSession = Get<std::int32_t>(b, at::SystemSession);
    r.ScheduleStartTime = Get<std::uint16_t>(b, at::ScheduleStartTime);
    r.ScheduleStartDate = Get<std::uint16_t>(b, at::ScheduleStartDate);
    r.HasEnd = Get<std::int32_t>(b, at::HasEnd);
    r.EndDate = Get<std::uint16_t>(b, at::EndDate);
    r.Reserved = Get<std::uint16_t>(b, at::Reserved);
    r.ScheduleType = Get<std::int32_t>(b, at::ScheduleType);
    GetBlock(in, at::Trigger, r.Trigger);
    GetBlock(in, at::SuccessMail, r.SuccessMail);
    GetBlock(in, at::FailureMail, r.FailureMail);
    r.TaskId = Get<std::int64_t>(b, at::TaskId);
    return r;
}

// Reads the id without decoding the rest, so a record with a damaged text can still be assigned to
// its task.
std::int64_t StoredTaskId(const QueueRecordBytes& bytes) {
    return Get<std::int64_t>(bytes.data(), at::TaskId);
}

// Goes through FieldText, so a missing terminator is tolerated here as well.
std::string StoredTaskFile(const QueueRecordBytes& bytes) {
    return FieldText(reinterpret_cast<const char*>(bytes.data() + at::TaskFile), kTaskFileField);
}

// Fills in what the item knows. The account name and tree path are not set here and stay as the
// caller left them, as do the folder or file fields when the item lacks that record.
void QueueItemToRecord(QueueFileRecord& r, const QueueItem& item) {
    r.State = item.State;
    r.Result = item.Result;
    r.StartTime = FromFileTime(item.StartedAt);
    r.FinishTime = FromFileTime(item.FinishedAt);
    if (const FolderEntry* folder = item.Folder) {
        r.FolderValue1 = folder->Work5;
        r.FolderValue2 = folder->Work6;
        r.SourcePath = folder->SourcePath;
        r.TargetPath = folder->TargetPath;
        // The names cross over: the stored source folder is the record's RootPath, and the target
        // folder is its LocalPath. RecordToQueueItem maps them back the same way.
        r.SourceFolder = folder->RootPath;
        r.TargetFolder = folder->LocalPath;
        r.Direction = folder->Direction;
        r.Subfolder = folder->Recursive;
        r.WholeFolder = folder->NeedsListing;
    }
    if (const FileEntry* file = item.File) {
        r.FileName = file->Name;
        r.FileValue1 = file->Work1;
        r.FileIsFolder = file->IsFolder;
        r.FileValue2 = file->Work2;
        r.FileTime = file->Time;
        r.FileSize = file->Size;
    }
    r.RowKind = item.RowKind;
    r.TaskKind = item.TaskKind;
    r.Mirror = {item.MirrorRemove, item.MirrorAddNew, item.MirrorReplace, item.MirrorOverwritePrompt,
                item.MirrorRemovePrompt};
    r.Filter = item.UseFilter;
    r.Transfer = {item.UploadOverwrite, item.DownloadOverwrite, item.UploadPrompt, item.DownloadPrompt};
    r.Scheduled = item.Scheduled;
    r.TaskId = item.TaskId;
    // The schedule fields below mean something only for a scheduled task; otherwise the record
    // keeps its own values for them. The id is set before this point because all rows need it.
    if (!item.Scheduled)
        return;
    r.SystemSession = item.SystemSession;
    // Bounded by the size of the item's array, since the text may fill it without a terminator.
    r.TaskName = FieldText(item.TaskName, sizeof item.TaskName);
    r.ScheduleStartTime = item.StartTime;
    r.ScheduleStartDate = item.StartDate;
    r.HasEnd = static_cast<std::int32_t>(item.HasEnd);
    r.EndDate = item.EndDate;
    r.Reserved = item.LastRunDate;
    r.ScheduleType = static_cast<std::int32_t>(item.Type);
    std::memcpy(r.Trigger.data(), item.Trigger, r.Trigger.size());
    r.TaskFile = FieldText(item.TaskFile, sizeof item.TaskFile);
    std::memcpy(r.SuccessMail.data(), item.SuccessMail, r.SuccessMail.size());
    std::memcpy(r.FailureMail.data(), item.FailureMail, r.FailureMail.size());
}

// Does not touch the item's account, its site or its lock. The Folder and File pointers are
// overwritten without being freed, so a caller that reuses an item has to free them first.
bool RecordToQueueItem(QueueItem& item, const QueueFileRecord& r) {
    // Checked before the first assignment, so a refused record leaves the item exactly as it was.
    if (r.Scheduled && (r.TaskName.size() >= sizeof item.TaskName || r.TaskFile.size() >= sizeof item.TaskFile))
        return false;
    item.RowKind = r.RowKind;
    item.TaskKind = r.TaskKind;
    item.MirrorRemove = r.Mirror[0];
    item.MirrorAddNew = r.Mirror[1];
    item.MirrorReplace = r.Mirror[2];
    item.MirrorOverwritePrompt = r.Mirror[3];
    item.MirrorRemovePrompt = r.Mirror[4];
    item.UseFilter = r.Filter;
    item.UploadOverwrite = r.Transfer[0];
    item.DownloadOverwrite = r.Transfer[1];
    item.UploadPrompt = r.Transfer[2];
    item.DownloadPrompt = r.Transfer[3];
    item.Folder = nullptr;
    item.File = nullptr;
    item.Scheduled = r.Scheduled;
    item.TaskId = r.TaskId;
    item.Result = r.Result;
    // A stored row never comes back as running.
    item.State = (r.State == kQueueStarted || r.State == kQueueRunning) ? kQueueStateFailed : r.State;
    item.StartedAt = ToFileTime(r.StartTime);
    item.FinishedAt = ToFileTime(r.FinishTime);
    if (r.Scheduled) {
        item.SystemSession = r.SystemSession;
        // The result can be ignored, as the length was checked at the top.
        CopyText(item.TaskName, sizeof item.TaskName, r.TaskName);
        item.StartTime = r.ScheduleStartTime;
        item.StartDate = r.ScheduleStartDate;
        item.HasEnd = static_cast<win::DWORD>(r.HasEnd);
        item.EndDate = r.EndDate;
        item.LastRunDate = r.Reserved;
        item.Type = static_cast<win::DWORD>(r.ScheduleType);
        std::memcpy(item.Trigger, r.Trigger.data(), r.Trigger.size());
        CopyText(item.TaskFile, sizeof item.TaskFile, r.TaskFile);
        std::memcpy(item.SuccessMail, r.SuccessMail.data(), r.SuccessMail.size());
        std::memcpy(item.FailureMail, r.FailureMail.data(), r.FailureMail.size());
    }
    // An empty source path stands for an item without a folder record; there is no separate flag
    // in the file.
    if (!r.SourcePath.empty()) {
        auto* folder = new FolderEntry;
        folder->SourcePath = r.SourcePath;
        folder->RootPath = r.SourceFolder;
        folder->TargetPath = r.TargetPath;
        folder->LocalPath = r.TargetFolder;
        folder->Direction = r.Direction;
        folder->Recursive = r.Subfolder;
        folder->NeedsListing = r.WholeFolder;
        folder->Work5 = r.FolderValue1;
        folder->Work6 = r.FolderValue2;
        // The item now holds the only pointer to the record, and whoever disposes of the item has
        // to free it.
        item.Folder = folder;
    }
    // An empty file name means no file record, by the same rule as the source path.
    if (!r.FileName.empty()) {
        auto* file = new FileEntry;
        file->Name = r.FileName;
        file->Size = r.FileSize;
        file->Work1 = r.FileValue1;
        file->IsFolder = r.FileIsFolder;
        file->Work2 = r.FileValue2;
        file->Time = r.FileTime;
        item.File = file;
    }
    return true;
}

std::vector<std::uint8_t> EncodeQueueMember(const std::vector<QueueRecordBytes>& records) {
    // Sized for the header and all records at once, and zeroed, so header bytes that are not set
    // below are zero.
    std::vector<std::uint8_t> member(kQueueFileHeaderSize + records.size() * kQueueRecordSize, 0);
    std::memcpy(member.data(), kQueueFileSignature, sizeof kQueueFileSignature);
    const auto count = static_cast<std::uint32_t>(records.size());
    // The count follows the signature at byte 8, low byte first, which is how DecodeQueueMember
    // reads it with Get.
    for (std::size_t i = 0; i < 4; ++i)
        member[8 + i] = static_cast<std::uint8_t>(count >> (8 * i));
    std::uint8_t* next = member.data() + kQueueFileHeaderSize;
    for (const QueueRecordBytes& record : records) {
        std::memcpy(next, record.data(), kQueueRecordSize);
        next += kQueueRecordSize;
    }
    return member;
}

std::optional<std::vector<QueueRecordBytes>> DecodeQueueMember(const std::uint8_t* data, std::size_t size) {
    // The size is tested before the compare, so a short buffer is not read past its end.
    if (!data || size < kQueueFileHeaderSize ||
        std::memcmp(data, kQueueFileSignature, sizeof kQueueFileSignature) != 0)
        return std::nullopt;
    const std::uint32_t count = Get<std::uint32_t>(data, 8);
    // Rounds down, so an incomplete last record is dropped.
    const std::size_t present = (size - kQueueFileHeaderSize) / kQueueRecordSize;
    // The count in the header is not relied on. With a count of 5 and bytes for three and a half
    // records, 3 are read; with a count of 2 and three present, 2 are. It also keeps a wild count
    // from causing a huge allocation.
    const std::size_t usable = std::min<std::size_t>(count, present);
    std::vector<QueueRecordBytes> records(usable);
    for (std::size_t i = 0; i < usable; ++i)
        std::memcpy(records[i].data(), data + kQueueFileHeaderSize + i * kQueueRecordSize, kQueueRecordSize);
    return records;
}

// Replaces a task's records in place and keeps the order of all others. With stored ids 7, 9, 9,
// 4, task 9 and one new row, the result is 7, new, 4. Empty rows remove the task.
std::vector<QueueRecordBytes> SpliceQueueTask(const std::vector<QueueRecordBytes>& stored, std::int64_t taskId,
                                              const std::string& taskFile,
                                              const std::vector<QueueRecordBytes>& rows) {
    // The end of the list stands for not found: no record is dropped then, and the new rows are
    // appended.
    std::size_t first = stored.size();
    for (std::size_t j = 0; j < stored.size(); ++j) {
        // The id alone does not identify the task; the task file has to match too, ignoring letter
        // case.
        if (StoredTaskId(stored[j]) == taskId &&
            ::strcasecmp(StoredTaskFile(stored[j]).c_str(), taskFile.c_str()) == 0) {
            first = j;
            break;
        }
    }
    std::size_t end = first;
    // Only the first record is compared by task file. Those after it belong to the task as long as
    // they carry the same id.
    while (end < stored.size() && StoredTaskId(stored[end]) == taskId)
        ++end;
    std::vector<QueueRecordBytes> result;
    // The exact final size; in the example 4 - 2 + 1 = 3.
    result.reserve(stored.size() - (end - first) + rows.size());
    result.insert(result.end(), stored.begin(), stored.begin() + static_cast<std::ptrdiff_t>(first));
    result.insert(result.end(), rows.begin(), rows.end());
    result.insert(result.end(), stored.begin() + static_cast<std::ptrdiff_t>(end), stored.end());
    return result;
}

// ---- The archive

std::optional<std::vector<std::uint8_t>> ReadQueueArchive(const std::string& path) {
    // An empty file holds no archive, so it is turned away before the archive code opens it.
    if (IsFileEmpty(path))
        return std::nullopt;
    std::vector<std::uint8_t> member;
    // The limit goes to the reader, so an oversized member is refused. All failures look the same
    // to the caller.
    if (ReadArchiveMember(path, GetArchivePassword(), kMaxMemberSize, member) != ArchiveRead::Ok)
        return std::nullopt;
    return member;
}

bool WriteQueueArchive(const std::string& path, const std::vector<std::uint8_t>& member) {
    // The same limit as for reading, so that a queue which can be saved can also be loaded again.
    if (member.size() > kMaxMemberSize)
        return false;
    // A failed write leaves the old queue.
    return ReplaceArchive(path, [&](const std::string& archive) {
        // Works on the path that ReplaceArchive hands in, which need not be the final one, so the
        // captured path must not be used here.
        return ZipMemberFromMemory(archive, member, GetArchivePassword());
    });
}

// ---- File operations

std::string DefaultQueueFilePath() {
    return JoinFolderPath(GetBaseFolder(), kQueueFileName);
}

std::optional<std::vector<QueueRecordBytes>> ReadQueueFile(const std::string& path) {
    std::optional<std::vector<QueueRecordBytes>> records;
    // The returned flag can be ignored: records stays empty when the mutex cannot be had, the read
    // fails or something throws.
    WithQueueFileMutex([&] {
        records = ReadRecordsUnlocked(path);
        return records.has_value();
    });
    return records;
}

bool WriteQueueFile(const std::string& path, const std::vector<QueueRecordBytes>& records) {
    // An empty list is written as a member with a header only, while a merge that leaves no
    // records deletes the file.
    return WithQueueFileMutex([&] { return WriteQueueArchive(path, EncodeQueueMember(records)); });
}

bool MergeQueueFile(const std::string& path, const std::vector<QueueRecordBytes>& rows, std::int64_t taskId,
                    const std::string& taskFile) {
    // Read, splice and write happen under one hold of the mutex. Letting go in between would allow
    // another instance to save, and this write would then undo its changes.
    return WithQueueFileMutex([&] {
        const std::optional<std::vector<QueueRecordBytes>> stored = ReadRecordsUnlocked(path);
        // A queue that cannot be read is left alone; storing now would replace it with this one
        // task.
        if (!stored)
            return false;
        return StoreRecordsUnlocked(path, SpliceQueueTask(*stored, taskId, taskFile, rows));
    });
}

bool RemoveQueueTaskRecords(const std::string& path, std::int64_t taskId, const std::string& taskFile) {
    // Merging no rows cuts the task out, and removing the last task deletes the file.
    return MergeQueueFile(path, {}, taskId, taskFile);
}

bool DeleteQueueFile(const std::string& path) {
    // Here a file that is already missing counts as a failure, unlike in StoreRecordsUnlocked.
    return WithQueueFileMutex([&] { return ::unlink(path.c_str()) == 0; });
}

// ---- The per-task lock

std::string QueueTaskMutexName(std::int64_t taskId) {
    // The bare decimal id, such as "42", so each instance that loads the same task arrives at the
    // same mutex.
    return std::to_string(taskId);
}

int LockQueueItem(QueueItem* item) {
    // A thread that owns a mutex can take it again, so the wait below would not stop a second run
    // from the same instance. This flag does.
    if (item->Held)
        return 0;
    const win::HANDLE mutex = win::CreateMutex(nullptr, win::FALSE, QueueTaskMutexName(item->TaskId).c_str());
    // Fail closed: a lock that cannot be made or waited for is busy.
    if (!mutex)
        return 0;
    // A quiet instance waits until the task is free, while an interactive one gives up after a
    // limited time and reports it as busy.
    const win::DWORD wait = win::WaitForSingleObject(mutex, g_bQuietMode ? win::INFINITE : kQueueTaskLockWait);
    // An abandoned mutex passes to this thread, so a task whose instance ended without unlocking
    // it can be run again.
    if (wait == win::WAIT_OBJECT_0 || wait == win::WAIT_ABANDONED_0) {
        item->Held = win::TRUE;
        // The handle stays open for as long as the lock is held; UnlockQueueItem needs it for the
        // release.
        item->Mutex = mutex;
        return 1;
    }
    win::CloseHandle(mutex);
    return 0;
}

// Does nothing for null or for an item that is not held, so calling it twice does not release
// twice.
void UnlockQueueItem(QueueItem* item) {
    if (!item || !item->Held)
        return;
    // A mutex can be released only by the thread that took it, so this has to run on the thread
    // that called LockQueueItem. The release comes before the close, which by itself would not
    // give up ownership.
    win::ReleaseMutex(item->Mutex);
    win::CloseHandle(item->Mutex);
    item->Held = win::FALSE;
    item->Mutex = nullptr;
}
