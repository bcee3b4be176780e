// Life cycle of the FTP records: init, clone and free. Clones are made on
// the sender's thread before a hand-over; every walk is iterative so a long
// list never deepens the stack.
#include "ftpengine/ftprecords.h"

#include <atomic>
#include <cstring>
#include <type_traits>
#include <utility>

#include "shared/queueitem.h"
#include "platform/base/memory.h"

namespace {

// Copies, resets and frees linked records. Cloning goes through CloneChain, which links what a
// per-element copier returns; folder and name nodes run it a second time for their files, and
// pointers into a list are moved onto the copy. Freeing follows the same nesting through
// FreeChain, files before the node that holds them. The reset routines carry the texts over
// through a fresh record, so a text field added later must join the swaps or it is lost. The
// option reader is the one shared state, atomic because any thread may set it.
std::atomic<RecordOptionsReader> g_recordOptionsReader{nullptr};

// Copies one chain element by element with copyOne (which returns the new
// element with its Next cleared); also finds the copy of mark. Stops after
// the first element unless all is set.
template <typename T, typename CopyOne>
T* CloneChain(const T* first, bool all, const T* mark, T** markCopy, CopyOne copyOne) {
    T* head = nullptr;
    T* tail = nullptr;
    if (markCopy)
        *markCopy = nullptr;
    for (const T* src = first; src; src = all ? src->Next : nullptr) {
        T* copy = copyOne(src);
        if (tail)
            tail->Next = copy;
        else
            head = copy;
        tail = copy;
        // Compared by address, not by content. For A, B, C with mark B, *markCopy becomes the copy
        // of B; with all false only A is copied and the fallback below picks A's copy.
        if (markCopy && src == mark)
            *markCopy = copy;
    }
    // Covers a null mark and a mark outside the copied part. An empty chain leaves head null, so
    // *markCopy is null too.
    if (markCopy && !*markCopy)
        *markCopy = head;
    return head;
}

FileEntry* CopyOneFile(const FileEntry* src) {
    auto* copy = new FileEntry(*src);
    // The member-wise copy still points at the source's next entry. Left in place, the last copy
    // would lead into the source list, and freeing the clone would delete entries it does not own.
    copy->Next = nullptr;
    return copy;
}

template <typename T, typename FreeOne>
void FreeChain(T* first, FreeOne freeOne) {
    while (first) {
        // Next must be read before freeOne deletes the element it is stored in.
        T* next = first->Next;
        freeOne(first);
        first = next;
    }
}

} // namespace

void SetRecordOptionsReader(RecordOptionsReader reader) {
    g_recordOptionsReader.store(reader);
}

RecordOptions ReadRecordOptions() {
    RecordOptionsReader reader = g_recordOptionsReader.load();
    // With no reader installed, a default RecordOptions supplies 60 retries, a 10 second wait and
    // a 30 second timeout.
    return reader ? reader() : RecordOptions{};
}

void InitSiteInfo(SiteInfo* site) {
    if (!site)
        return;
    const RecordOptions options = ReadRecordOptions();
    site->Port = kDefaultFtpPort;
    site->ProxyPort = kDefaultProxyPort;
    site->SocksPort = kDefaultSocksPort;
    site->TreeItem = nullptr;
    site->Threads = nullptr;
    site->ThreadCount = 0;
    site->Rights = 0;
    site->SocksType = kSocksNone;
    site->SocksUseAuth = 0;
    site->Protocol = kProtocolPlain;
    site->ProxyLogonType = kProxyLogonNone;
    site->TransferMode = kTransferBinary;
    site->Utf8 = 0;
    site->SavePassword = 0;
    site->SaveProxyPassword = 0;
    site->SaveSocksPassword = 0;
    site->RetryLimit = options.TransferRetry;
    site->RetryDelay = options.TransferWait;
    site->Timeout = options.TransferTimeout;
    site->AsciiExtensions = options.FtpExtension;
}

void InitFtpCommand(FtpCommand* cmd) {
    if (!cmd)
        return;
    // A fresh record holds zero in every non-text field; only the texts
    // survive the reset.
    FtpCommand fresh;
    // The texts have to leave cmd before the assignment below overwrites it. Pointers in cmd are
    // dropped without being freed, so a command that still owns lists must not be reset here.
    fresh.Caption.swap(cmd->Caption);
    fresh.Arg1.swap(cmd->Arg1);
    fresh.Arg2.swap(cmd->Arg2);
    *cmd = std::move(fresh);
    const RecordOptions options = ReadRecordOptions();
    cmd->UploadOverwrite = options.UploadOverwrite;
    cmd->DownloadOverwrite = options.DownloadOverwrite;
    cmd->UploadPrompt = options.UploadPrompt;
    cmd->DownloadPrompt = options.DownloadPrompt;
}

FtpCommand* CloneFtpCommandShallow(const FtpCommand* cmd) {
    if (!cmd)
        return nullptr;
    auto* copy = new FtpCommand;
    *copy = *cmd;
    // The assignment above copied the source's pointers. Each owned one is replaced by a copy or
    // by null, otherwise both commands would free the same object in FreeFtpCommand.
    copy->Site = cmd->Site ? new SiteInfo(*cmd->Site) : nullptr;
    copy->Folders = nullptr;
    copy->CurrentFolder = nullptr;
    copy->Names = nullptr;
    copy->NameList = cmd->NameList ? new std::vector<std::string>(*cmd->NameList) : nullptr;
    // The block has a single owner, which unlocks and frees it, so the copy goes without.
    copy->DropData = nullptr;
    return copy;
}

FtpCommand* CloneFtpCommand(const FtpCommand* cmd, bool allFolders, bool allFiles) {
    FtpCommand* copy = CloneFtpCommandShallow(cmd);
    if (!copy)
        return nullptr;
    // Borrowed for a moment: CloneCommandFolders reads the source's list through these two fields
    // and then overwrites them with the copies.
    copy->Folders = cmd->Folders;
    copy->CurrentFolder = cmd->CurrentFolder;
    CloneCommandFolders(copy, allFolders, allFiles);
    // allFolders also decides whether the name nodes after the first are copied.
    copy->Names = CloneNameList(cmd->Names, allFolders, allFiles);
    return copy;
}

void CloneCommandFolders(FtpCommand* cmd, bool allFolders, bool allFiles) {
    if (!cmd)
        return;
    FolderEntry* current = nullptr;
    // The old Folders value is read as the source and then replaced without being freed, because
    // that list still belongs to the other command.
    cmd->Folders = CloneFolderListAt(cmd->Folders, cmd->CurrentFolder, &current, allFolders, allFiles);
    cmd->CurrentFolder = current;
}

void FreeFtpCommand(FtpCommand* cmd) {
    if (!cmd)
        return;
    delete cmd->Site;
    delete cmd->NameList;
    FreeNameList(cmd->Names);
    FreeFolderList(cmd->Folders);
    if (cmd->DropData) {
        win::GlobalUnlock(cmd->DropData);
        win::GlobalFree(cmd->DropData);
    }
    delete cmd;
}

void ClearFileEntry(FileEntry* e) {
    if (!e)
        return;
    FileEntry fresh;
    fresh.Name.swap(e->Name);
    fresh.OtherName.swap(e->OtherName);
    fresh.LowerName.swap(e->LowerName);
    fresh.Permissions.swap(e->Permissions);
    fresh.OwnerGroup.swap(e->OwnerGroup);
    fresh.LinkTarget.swap(e->LinkTarget);
    *e = std::move(fresh);
}

FileEntry* CloneFileList(const FileEntry* first, bool all) {
    return CloneChain<FileEntry>(first, all, nullptr, nullptr, CopyOneFile);
}

void FreeFileList(FileEntry* first) {
    FreeChain(first, [](FileEntry* e) { delete e; });
}

void ClearFolderEntry(FolderEntry* f) {
    if (!f)
        return;
    FolderEntry fresh;
    fresh.SourcePath.swap(f->SourcePath);
    fresh.TargetPath.swap(f->TargetPath);
    fresh.LocalPath.swap(f->LocalPath);
    fresh.CurrentName.swap(f->CurrentName);
    fresh.RootPath.swap(f->RootPath);
    *f = std::move(fresh);
}

void CloneFolderFiles(const FolderEntry* from, FolderEntry* to, bool allFiles) {
    if (!from || !to)
        return;
    FileEntry* current = nullptr;
    // The copy of CurrentFile is found during the same walk. If allFiles is false and CurrentFile
    // was the third file, to->CurrentFile ends up on the copy of the first.
    to->Files = CloneChain<FileEntry>(from->Files, allFiles, from->CurrentFile, &current, CopyOneFile);
    to->CurrentFile = current;
}

FolderEntry* CloneFolderEntry(const FolderEntry* f) {
    if (!f)
        return nullptr;
    auto* copy = new FolderEntry(*f);
    // These pointers still refer to the source's lists, so they are cleared before the copy can be
    // freed or linked.
    copy->Files = nullptr;
    copy->CurrentFile = nullptr;
    copy->Next = nullptr;
    return copy;
}

FolderEntry* CloneFolderList(const FolderEntry* first, bool allFolders, bool allFiles) {
    return CloneFolderListAt(first, nullptr, nullptr, allFolders, allFiles);
}

FolderEntry* CloneFolderListAt(const FolderEntry* first, const FolderEntry* mark, FolderEntry** out,
                               bool allFolders, bool allFiles) {
    return CloneChain<FolderEntry>(first, allFolders, mark, out, [allFiles](const FolderEntry* src) {
        FolderEntry* copy = CloneFolderEntry(src);
        CloneFolderFiles(src, copy, allFiles);
        return copy;
    });
}

void FreeFolderList(FolderEntry* first) {
    FreeChain(first, [](FolderEntry* f) {
        // The file list goes first, since it can no longer be reached once the folder is deleted.
        FreeFileList(f->Files);
        delete f;
    });
}

NameListNode* CloneNameList(const NameListNode* first, bool allNodes, bool allFiles) {
    return CloneChain<NameListNode>(first, allNodes, nullptr, nullptr, [allFiles](const NameListNode* src) {
        auto* copy = new NameListNode(*src);
        copy->Files = CloneFileList(src->Files, allFiles);
        copy->Next = nullptr;
        return copy;
    });
}

void FreeNameList(NameListNode* first) {
    FreeChain(first, [](NameListNode* n) {
        FreeFileList(n->Files);
        delete n;
    });
}

void FreeNameListNodes(NameListNode* first) {
    FreeChain(first, [](NameListNode* n) { delete n; });
}

void FreeHandedFolders(FolderEntry* running, FolderEntry* folders) {
    // Looks for folders inside the running chain. For running A, B, C and folders B, the match
    // sets folders to null, which ends the loop and leaves B and C to be freed once through
    // running. Without a match both chains are freed separately.
    for (const FolderEntry* f = running; f && folders; f = f->Next) {
        if (f == folders)
            folders = nullptr; // freed with the chain
    }
    FreeFolderList(running);
    FreeFolderList(folders);
}

void FreePendingTransfer(PendingTransfer* pending) {
    if (!pending)
        return;
    FreeFolderList(pending->Folders);
    delete pending;
}

void ClearQueueItem(QueueItem* item) {
    // Zero filling would wreck a member such as std::string, so the build stops if QueueItem ever
    // gains one.
    static_assert(std::is_trivially_copyable_v<QueueItem>, "a queue item is filled with zero bytes");
    if (item)
        std::memset(static_cast<void*>(item), 0, sizeof(QueueItem));
}
