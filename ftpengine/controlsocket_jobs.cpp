// The folder and file lists of a job: local scans for uploads and mirrors,
// the split of a listed remote folder into its files and subfolders, the
// parts of a folder to delete, the mirror comparison, list maintenance,
// delete result lines and queue reports, and the check that keeps local
// paths made from remote names inside the job's target folder.
//
// Threads: the engine thread that owns the connection only; the lists are
// the connection's (m_pFolderList) while these run.
#include <cctype>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <filesystem>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <vector>

#include "ftpengine/commandhelpers.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/folderwalk.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/namepattern.h"
#include "ftpengine/pathtext.h"
#include "ftpengine/progressdlg.h"
#include "shared/ftpmessages.h"

namespace {

// Each split function tests this Phase value before it touches Files; a folder that carries it
// goes to FailFolderListing and is never split.
constexpr int kPhaseListFailed = 4;
constexpr std::int64_t kAsciiSizeLimit = 1000000;

// The cast to unsigned char is needed because tolower is undefined for negative char values, which
// bytes above 127 can be. Folding goes byte by byte, so the length never changes; EqualNoCase
// relies on that when it compares sizes first.
std::string Lower(const std::string& text) {
    std::string lower = text;
    for (char& c : lower)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && Lower(a) == Lower(b);
}

// The parts of a path with "." and empty parts dropped and ".." applied;
// a ".." that climbs above the start is kept, so it never matches a root.
std::vector<std::string> NormalParts(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    // The test is <= so that an empty path or a trailing separator gets one last pass with an
    // empty part, which is dropped. With no further separator end is the size, start becomes size
    // + 1 and the loop stops.
    while (start <= path.size()) {
        std::size_t end = path.find(kLocalPathSeparator, start);
        if (end == std::string::npos)
            end = path.size();
        std::string part = path.substr(start, end - start);
        if (part == "..") {
            // A ".." removes the part before it, but never another "..". For "a/../../b" the "a"
            // goes in and out again, the second ".." is kept, and the result is "..", "b".
            if (!parts.empty() && parts.back() != "..")
                parts.pop_back();
            else
                parts.push_back(part);
        } else if (!part.empty() && part != ".") {
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    return parts;
}

// The pointers lead into the strings of texts, so texts must stay alive and unchanged while the
// array is used. A filled array ends in a null pointer; an empty one has no end mark, which is why
// IsNameFiltered passes nullptr in its place.
std::vector<const char*> PatternArray(const std::vector<std::string>& texts) {
    std::vector<const char*> array;
    for (const std::string& text : texts)
        array.push_back(text.c_str());
    if (!array.empty())
        array.push_back(nullptr);
    return array;
}

// The part of path below root (all of path when they share nothing).
std::string PartBelow(const std::string& root, const std::string& path) {
    const std::ptrdiff_t common = CommonPrefixLength(root, path);
    // The character at index common is left out as well, so the result starts without the
    // separator that stood there.
    return common < 0 ? path : path.substr(static_cast<std::size_t>(common + 1));
}

// Splits the list in two without copying and keeps the order within each part. *list is left null,
// and the caller then owns both the returned files and each entry in folders.
FileEntry* TakeFolders(FileEntry** list, std::vector<FileEntry*>& folders) {
    FileEntry* files = nullptr;
    FileEntry** tail = &files;
    for (FileEntry* entry = *list; entry;) {
        FileEntry* next = entry->Next;
        // Each entry is cut loose first, so a later FreeFileList on one folder entry frees that
        // entry alone and the file chain ends at its last file.
        entry->Next = nullptr;
        if (entry->IsFolder) {
            folders.push_back(entry);
        } else {
            *tail = entry;
            tail = &entry->Next;
        }
        entry = next;
    }
    *list = nullptr;
    return files;
}

bool IsDotName(const std::string& name) {
    return name == "." || name == "..";
}

// Why a walk does not go into sub, a new subfolder of parent: too deep, or
// (local folders) a link back to a folder it came through. Empty when it
// goes in; error tells which log the reason goes to.
std::string WalkRefusal(const FolderEntry& sub, const FolderEntry& parent, bool local, bool& error) {
    // The test is >, so a folder at exactly kMaxWalkDepth is still walked. Both callers run
    // SetWalkedSubfolder on sub before they ask.
    error = WalkDepth(sub) > kMaxWalkDepth;
    if (error)
        return "Skipped folder " + sub.SourcePath + ": more than " + std::to_string(kMaxWalkDepth) +
               " levels below " + parent.RootPath;
    if (!local)
        return std::string();
    const std::string ancestor = LocalWalkAncestor(parent.RootPath, parent.SourcePath, sub.SourcePath);
    if (ancestor.empty())
        return std::string();
    return "Skipped folder " + sub.SourcePath + ": it is " + ancestor + ", a folder this walk came through";
}

} // namespace

// ---- local paths made from remote names

std::string CControlSocket::DownloadFolderOf(const FolderEntry& folder, std::string& root) {
    // The job's local root: a mirror's subfolders carry their own full
    // TargetPath, so the part below the remote root goes onto the root, not
    // onto TargetPath (which would name the subfolder twice).
    root = folder.LocalPath.empty() ? folder.TargetPath : folder.LocalPath;
    // root is already set at this point, so the caller can pass it to LocalPathInside in the
    // non-recursive case too.
    if (!folder.Recursive)
        return folder.TargetPath;
    std::string below = PartBelow(folder.RootPath, folder.SourcePath);
    ConvertSlashes(below, false);
    return JoinPathParts(root, below, kLocalPathSeparator);
}

// Compares whole normalised parts as text and looks up nothing on disk, so it also works for
// folders that do not exist yet. With root "/a/b", the path "/a/bc" fails because "bc" is not "b",
// and "/a/b/../c" fails because it comes down to "/a/c". The root itself counts as inside.
bool CControlSocket::LocalPathInside(const std::string& root, const std::string& path) {
    const bool rootAbsolute = !root.empty() && root.front() == kLocalPathSeparator;
    const bool pathAbsolute = !path.empty() && path.front() == kLocalPathSeparator;
    // NormalParts drops the leading separator, so without this test "/a/b" and "a/b" would look
    // the same.
    if (rootAbsolute != pathAbsolute)
        return false;
    const std::vector<std::string> rootParts = NormalParts(root);
    const std::vector<std::string> pathParts = NormalParts(path);
    // Besides rejecting paths that are too short, this keeps the index into pathParts in range
    // below.
    if (pathParts.size() < rootParts.size())
        return false;
    for (std::size_t i = 0; i < rootParts.size(); ++i)
        if (rootParts[i] != pathParts[i])
            return false;
    // Needed when the root leaves few or no parts: "." gives none, so "../x" gets through the loop
    // above and is stopped here.
    for (std::size_t i = rootParts.size(); i < pathParts.size(); ++i)
        if (pathParts[i] == "..")
            return false;
    return true;
}

// CurrentFile points into Files, so both are cleared together once the list is freed. After this
// IsFolderFinished is true for the folder.
void CControlSocket::MarkFolderFinished(FolderEntry* folder) {
    FreeFileList(folder->Files);
    folder->Files = folder->CurrentFile = nullptr;
    folder->NeedsListing = 0;
}

// Having no current file is not enough: a folder that still waits for its listing has none either,
// and it must not be dropped by DropFinishedFolders.
bool CControlSocket::IsFolderFinished(const FolderEntry* folder) {
    return !folder->NeedsListing && !folder->CurrentFile;
}

// ---- name filter of local scans

win::BOOL CControlSocket::IsNameFiltered(const std::string& name, win::BOOL isFolder) {
    if (!m_nOptionExtra)
        return win::FALSE;
    // Only the name is lowered; the patterns are handed over as they were set.
    const std::string lower = Lower(name);
    // Folders skip the include and exclude lists, so an include such as "*.txt" does not keep a
    // scan out of the subfolders. The single pattern further down applies to folders too.
    if (!isFolder && (!m_FilterInclude.empty() || !m_FilterExclude.empty())) {
        const std::vector<const char*> include = PatternArray(m_FilterInclude);
        const std::vector<const char*> exclude = PatternArray(m_FilterExclude);
        if (!PassesNameFilter(lower.c_str(), include.empty() ? nullptr : include.data(),
                              exclude.empty() ? nullptr : exclude.data()))
            return win::TRUE;
    }
    if (!m_strFilterPattern.empty() && MatchPattern(m_strFilterPattern.c_str(), lower.c_str(), 0) == 0)
        return win::TRUE;
    return win::FALSE;
}

// ---- local scans

FileEntry* CControlSocket::ScanLocalFiles(const std::string& path) {
    // The caller gets null both for a folder that cannot be opened and for one with nothing to
    // show. Otherwise it owns the list, which is in the order readdir gave and not sorted.
    FileEntry* list = nullptr;
    FileEntry** tail = &list;
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return nullptr;
    while (const dirent* item = ::readdir(dir)) {
        const std::string name = item->d_name;
        if (IsDotName(name))
            continue;
        const std::string full = JoinPathParts(path, name, kLocalPathSeparator);
        // stat follows links, so a link to a folder is scanned as a folder, and a link whose
        // target is gone fails here and is left out.
        struct stat info {};
        if (::stat(full.c_str(), &info) != 0)
            continue;
        const bool folder = S_ISDIR(info.st_mode);
        // This has to come after stat, since the filter treats files and folders differently.
        if (IsNameFiltered(name, folder ? win::TRUE : win::FALSE))
            continue;
        auto* entry = new FileEntry;
        entry->Name = name;
        entry->IsFolder = folder ? 1 : 0;
        // Followed like any folder, but a mirror that deletes must know.
        struct stat own {};
        entry->IsLink = ::lstat(full.c_str(), &own) == 0 && S_ISLNK(own.st_mode) ? 1 : 0;
        if (!folder) {
            entry->Size = static_cast<std::int64_t>(info.st_size);
            entry->Time = static_cast<std::int64_t>(info.st_mtime);
            // The mark needs automatic mode, a set extension list, a matching name and a size
            // within the limit: 1000000 bytes still qualifies, 1000001 does not.
            if (m_nTransferMode == kTransferAuto && !m_strAsciiExtensions.empty() &&
                entry->Size <= kAsciiSizeLimit &&
                MatchAsciiExtension(m_strAsciiExtensions.c_str(), name.c_str()))
                entry->Work3 = 1;
        }
        *tail = entry;
        tail = &entry->Next;
    }
    ::closedir(dir);
    return list;
}

void CControlSocket::ScanLocalFolder() {
    FolderEntry* folder = m_pCurFolder;
    if (!folder)
        return;
    // Cleared before the scan, so a folder that turns out empty or unreadable is not queued for
    // listing again.
    folder->NeedsListing = 0;
    m_nFolderFiles = 0;
    m_nProgressFile = 0;
    FileEntry* found = ScanLocalFiles(folder->SourcePath);
    std::vector<FileEntry*> folders;
    FileEntry* files = TakeFolders(&found, folders);
    // after moves along with each insert, so the new folders keep their scan order and come before
    // the folders already queued: F, X with subfolders a and b becomes F, a, b, X.
    FolderEntry* after = folder;
    for (FileEntry* entry : folders) {
        if (folder->Recursive) {
            auto* sub = new FolderEntry;
            sub->Direction = 0;
            sub->Recursive = 1;
            sub->NeedsListing = 1;
            sub->SourcePath = JoinPathParts(folder->SourcePath, entry->Name, kLocalPathSeparator);
            sub->RootPath = folder->RootPath;
            sub->LocalPath = folder->LocalPath;
            // On an upload LocalPath holds the root on the remote side. The part of the local path
            // below RootPath is turned to remote slashes and put onto it.
            sub->TargetPath = JoinPathParts(folder->LocalPath,
                                            ConvertSlashesCopy(PartBelow(folder->RootPath, sub->SourcePath), true),
                                            kRemotePathSeparator);
            SetWalkedSubfolder(*sub, *folder, *entry);
            bool error = false;
            const std::string refusal = WalkRefusal(*sub, *folder, true, error);
            if (!refusal.empty()) {
                LogMessage(refusal, error ? 1 : 0);
                // sub is not linked into the list yet, so it can simply be deleted. The entry must
                // be freed here too, because continue skips the free at the end of the loop.
                delete sub;
                FreeFileList(entry);
                continue;
            }
            sub->Next = after->Next;
            after->Next = sub;
            after = sub;
        }
        FreeFileList(entry);
    }
    // New files go behind those the folder already holds, and CurrentFile is set only when there
    // is none, so a position already reached in the list is kept.
    FileEntry** tail = &folder->Files;
    while (*tail)
        tail = &(*tail)->Next;
    *tail = files;
    if (!folder->CurrentFile)
        folder->CurrentFile = files;
    for (FileEntry* f = files; f; f = f->Next) {
        f->Work3 = 0;
        ++m_nFolderFiles;
    }
    if (m_pProgressDlg)
        m_pProgressDlg->ResetProgress(0, m_nFolderFiles, 0, 100, "Starting to upload folder: " + folder->SourcePath);
}

// ---- listed remote folders

void CControlSocket::FailFolderListing(FolderEntry* folder, const std::string& line) {
    // Done before the reports, so the folder has no files left when ReportQueueStateAll walks from
    // the current folder, and it is not listed a second time.
    MarkFolderFinished(folder);
    // The path follows line directly, so any blank between them must be part of line.
    LogMessage(line + folder->SourcePath, 0);
    SendQueueStatus(0, kQueueStateFailed, kResultFolderFailed, 0, {}, {}, folder->QueueRow,
                    kQueueMaskState | kQueueMaskResult);
    MarkJobFailed();
    ReportQueueStateAll(kQueueStateFailed, kResultFolderFailed, win::FALSE);
}

// Reuses folder->Files for the plain files and turns each folder entry into a queued FolderEntry
// behind after. It returns the last one inserted, or after itself when there was none, so a caller
// can go on adding at that place.
FolderEntry* CControlSocket::RebuildListedFolder(FolderEntry* folder, FolderEntry* after, int direction,
                                                 const SubfolderNamer& name) {
    folder->NeedsListing = 0;
    m_nFolderFiles = 0;
    std::vector<FileEntry*> folders;
    FileEntry* files = TakeFolders(&folder->Files, folders);
    folder->Files = folder->CurrentFile = files;
    for (FileEntry* f = files; f; f = f->Next)
        ++m_nFolderFiles;
    for (FileEntry* entry : folders) {
        // A remote listing can hold "." and ".."; walking into them would go round in circles or
        // leave the tree.
        if (folder->Recursive && !IsDotName(entry->Name)) {
            auto* sub = new FolderEntry;
            sub->Direction = direction;
            sub->Recursive = 1;
            sub->NeedsListing = 1;
            sub->RootPath = folder->RootPath;
            sub->TargetPath = folder->TargetPath;
            sub->LocalPath = folder->LocalPath;
            // name runs after the inherited paths are set, so it may replace them, and before
            // WalkRefusal, which needs the final SourcePath.
            name(*sub, entry->Name);
            SetWalkedSubfolder(*sub, *folder, *entry);
            // Only a mirror upload walks local folders here.
            bool error = false;
            const std::string refusal = WalkRefusal(*sub, *folder, direction == 0, error);
            if (!refusal.empty()) {
                LogMessage(refusal, error ? 1 : 0);
                delete sub;
            } else {
                sub->Next = after->Next;
                after->Next = sub;
                after = sub;
            }
        }
        // The entry has left the file list by now and is freed in every case, whether it was
        // queued, refused or not wanted.
        FreeFileList(entry);
    }
    return after;
}

void CControlSocket::SplitListedFolder() {
    FolderEntry* folder = m_pCurFolder;
    if (!folder)
        return;
    if (folder->Phase == kPhaseListFailed)
        return FailFolderListing(folder, "Skip folder list: ");
    // Subfolder paths are built on the connection's current path and not on folder->SourcePath, so
    // this must run while the connection is still in the listed folder.
    const std::string here = m_strCurrentPath;
    RebuildListedFolder(folder, folder, 1, [&](FolderEntry& sub, const std::string& name) {
        sub.SourcePath = JoinPathParts(here, name, kRemotePathSeparator);
    });
    // The tree comes down whole, its empty folders too; a folder with files
    // is made again (harmlessly) before its first file.
    if (folder->Recursive && !folder->Work3) {
        std::string root;
        const std::string local = DownloadFolderOf(*folder, root);
        std::error_code error;
        // local contains names sent by the server, so it is checked against the root before
        // anything is created. The error_code form reports a file system failure without throwing,
        // and the split goes on.
        if (LocalPathInside(root, local) && !local.empty())
            std::filesystem::create_directories(local, error);
    }
    if (m_pProgressDlg)
        m_pProgressDlg->ResetProgress(0, m_nFolderFiles, 0, 100, "Starting to download folder: " + folder->SourcePath);
}

void CControlSocket::SplitListedFolderForView() {
    FolderEntry* folder = m_pCurFolder;
    if (!folder)
        return;
    if (folder->Phase == kPhaseListFailed)
        return FailFolderListing(folder, "Skip folder list: ");
    const std::string here = m_strCurrentPath;
    // Taken before the rebuild: the new subfolders end up between folder and this entry. When none
    // were added, folder->Next still equals before and the loop below does nothing.
    FolderEntry* before = folder->Next;
    FolderEntry* last = RebuildListedFolder(folder, folder, 1, [&](FolderEntry& sub, const std::string& name) {
        sub.SourcePath = JoinPathParts(here, name, kRemotePathSeparator);
    });
    for (FolderEntry* sub = folder->Next; sub && sub != before; sub = sub->Next) {
        sub->Subfolder = 1;
        if (sub == last)
            break;
    }
    // A posted message is handled later, so the folder must stay alive until the window has dealt
    // with the pointer.
    if (win::HWND main = GetEngineHost().MainWindow())
        win::PostMessage(main, WM_FTP_FILES_CHANGED, reinterpret_cast<win::WPARAM>(folder), 0);
}

void CControlSocket::SplitListedMirrorFolder(int download) {
    FolderEntry* folder = m_pCurFolder;
    if (!folder)
        return;
    if (folder->Phase == kPhaseListFailed)
        return FailFolderListing(folder, "Fail to get folder list:");
    // As a recursive download does, the tree comes down with its empty
    // folders: nothing else would make a folder that holds no file.
    if (download && !folder->TargetPath.empty()) {
        // With no LocalPath the folder's own TargetPath is the root, and the check then compares
        // it with itself.
        const std::string& root = folder->LocalPath.empty() ? folder->TargetPath : folder->LocalPath;
        std::error_code error;
        if (LocalPathInside(root, folder->TargetPath))
            std::filesystem::create_directories(folder->TargetPath, error);
    }
    if (!folder->Files) {
        MarkFolderFinished(folder);
        LogMessage("Skip folder list:" + folder->SourcePath, 0);
        return;
    }
    // MergeMirrorFiles puts delete entries (Work1) right behind the folder. New subfolders go
    // after that run, so the deletes keep their place: F, gone, X becomes F, gone, sub, X.
    FolderEntry* after = folder;
    while (after->Next && after->Next->Work1)
        after = after->Next;
    const char sourceSep = download ? kRemotePathSeparator : kLocalPathSeparator;
    const char targetSep = download ? kLocalPathSeparator : kRemotePathSeparator;
    // download doubles as the direction: 0 is a mirror upload, whose local source also gets the
    // link check in WalkRefusal. LocalPath is the target root on either side, and SourcePath must
    // be set first because the part below the root is cut from it.
    RebuildListedFolder(folder, after, download, [&](FolderEntry& sub, const std::string& name) {
        sub.SourcePath = JoinPathParts(folder->SourcePath, name, sourceSep);
        std::string below = PartBelow(folder->RootPath, sub.SourcePath);
        ConvertSlashes(below, !download);
        sub.TargetPath = JoinPathParts(folder->LocalPath, below, targetSep);
    });
}

void CControlSocket::StartDeleteFolder() {
    FolderEntry* folder = m_pCurFolder;
    if (!folder)
        return;
    if (folder->Phase == kPhaseListFailed)
        return FailFolderListing(folder, "Skip folder list: ");
    const std::string here = m_strCurrentPath;
    // The listed entries are the server's: they are deleted in this folder.
    folder->Direction = 0;
    folder->TargetPath = here;
    // Must come before the rebuild, which queues any entry still marked as a folder as a subfolder
    // to walk.
    DeleteLinksAsFiles(folder->Files);
    FolderEntry* last = RebuildListedFolder(folder, folder, 1, [&](FolderEntry& sub, const std::string& name) {
        sub.SourcePath = sub.TargetPath = JoinPathParts(here, name, kRemotePathSeparator);
        // Marks the entry as part of a delete, which is what DropDeletedFolders and
        // LogSkippedDeletes look for.
        sub.Work1 = 1;
    });
    int count = m_nFolderFiles;
    // The remote root is never removed itself. Any other folder is added as an entry of its
    // parent, behind its subfolders, since its content has to go first.
    if (!IsSingleChar(here, kRemotePathSeparator) && !here.empty()) {
        const std::size_t slash = here.find_last_of(kRemotePathSeparator);
        // "/a/b" gives parent "/a" and name "b"; "/a" gives parent "/" and name "a". A path
        // without a slash is also taken to lie in "/".
        std::string parent = slash == std::string::npos || slash == 0 ? std::string(1, kRemotePathSeparator)
                                                                     : here.substr(0, slash);
        auto* self = new FolderEntry;
        self->Work1 = 1;
        self->SourcePath = self->TargetPath = parent;
        auto* entry = new FileEntry;
        entry->Name = slash == std::string::npos ? here : here.substr(slash + 1);
        entry->IsFolder = 1;
        self->Files = self->CurrentFile = entry;
        self->Next = last->Next;
        last->Next = self;
        last = self;
        ++count;
    }
    if (m_pProgressDlg)
        m_pProgressDlg->ResetProgress(0, count, 0, 100, "Starting to delete folder: " + last->SourcePath);
}

// ---- mirror comparison

int CControlSocket::MergeMirrorFiles(FileEntry* local, FileEntry* remote, const std::string& remotePath) {
    // Takes over both lists and frees or hands on each entry, so the caller must not use them
    // again. Whatever side they come from, local is the source whose entries may be kept, and
    // remote is the target whose leftovers may be deleted. An abort returns 0 and leaves the
    // folder as it was.
    StepProgress();
    if (IsAborted()) {
        FreeFileList(local);
        FreeFileList(remote);
        return 0;
    }
    FolderEntry* folder = m_pCurFolder;
    FileEntry* kept = nullptr;
    FileEntry** keptTail = &kept;
    for (FileEntry* entry = local; entry;) {
        FileEntry* next = entry->Next;
        entry->Next = nullptr;
        // This start value decides for entries the target lacks and for files whose size differs.
        // A match of the same size, or a matching folder, sets keep to true below.
        bool keep = m_OptionFlags[1] != 0;
        for (FileEntry** link = &remote; *link; link = &(*link)->Next) {
            FileEntry* other = *link;
            if (!EqualNoCase(other->Name, entry->Name) || (other->IsFolder != 0) != (entry->IsFolder != 0))
                continue;
            // A file of another size counts as new to the target, but it
            // is there: it is no leftover, so no delete takes the new copy.
            const bool differs = !entry->IsFolder && other->Size != entry->Size;
            // The target's folder is a link: what lies there is not this
            // tree's, so the mirror may fill it but deletes nothing in it.
            if (entry->IsFolder && other->IsLink)
                MarkTargetLink(*entry);
            if (!differs) {
                keep = true;
                // With this option a file of equal size is left out when the target is at least as
                // new: source time 50 against 60 is dropped, against 40 it is kept. A time of 0 on
                // either side counts as unknown, and the file is kept.
                if (!entry->IsFolder && m_OptionFlags[2] && entry->Time && other->Time && other->Time >= entry->Time)
                    keep = false;
            }
            *link = other->Next;
            // The matched entry is unlinked and freed, so each target entry matches once and what
            // remains in remote after the loop is exactly the leftovers.
            other->Next = nullptr;
            FreeFileList(other);
            break;
        }
        if (keep) {
            *keptTail = entry;
            keptTail = &entry->Next;
        } else {
            FreeFileList(entry);
        }
        entry = next;
    }
    if (folder) {
        FreeFileList(folder->Files);
        folder->Files = folder->CurrentFile = kept;
    } else {
        FreeFileList(kept);
    }
    if (m_OptionFlags[0] && remote && folder && IsBelowTargetLink(*folder)) {
        LogMessage("Nothing deleted in " + folder->TargetPath + ": a link on the target side leads there", 0);
    } else if (m_OptionFlags[0] && remote && folder) {
        // The delete entries own clones, so remote can be freed at the end on every path.
        FileEntry* copies = CloneFileList(remote, true);
        DeleteLinksAsFiles(copies);
        // With a path given, all leftovers go into one delete entry. Without one, each leftover
        // folder gets an entry of its own that must be listed first, and the files share a single
        // entry behind the current folder.
        if (!remotePath.empty()) {
            auto* gone = new FolderEntry;
            gone->Work1 = 1;
            gone->Direction = folder->Direction;
            gone->SourcePath = gone->TargetPath = remotePath;
            gone->RootPath = folder->RootPath;
            gone->LocalPath = folder->LocalPath;
            gone->Files = gone->CurrentFile = copies;
            gone->Next = folder->Next;
            folder->Next = gone;
        } else {
            std::vector<FileEntry*> folders;
            FileEntry* files = TakeFolders(&copies, folders);
            for (FileEntry* entry : folders) {
                auto* sub = new FolderEntry;
                sub->Work1 = 1;
                sub->Direction = 1;
                sub->Recursive = 1;
                sub->NeedsListing = 1;
                // The remote side is the source when Direction is 1 and the target otherwise.
                sub->SourcePath = JoinPathParts(folder->Direction == 1 ? folder->SourcePath : folder->TargetPath,
                                                entry->Name, kRemotePathSeparator);
                sub->TargetPath = folder->TargetPath;
                sub->LocalPath = folder->LocalPath;
                sub->RootPath = folder->RootPath;
                // These go to the head of the whole list, not behind folder, so leftovers x and y
                // end up as y, x.
                sub->Next = m_pFolderList;
                m_pFolderList = sub;
                FreeFileList(entry);
            }
            if (files) {
                auto* gone = new FolderEntry;
                gone->Work1 = 1;
                gone->Direction = folder->Direction;
                gone->SourcePath = folder->SourcePath;
                gone->TargetPath = folder->TargetPath;
                gone->RootPath = folder->RootPath;
                gone->LocalPath = folder->LocalPath;
                gone->Files = gone->CurrentFile = files;
                gone->Next = folder->Next;
                folder->Next = gone;
            }
        }
    }
    FreeFileList(remote);
    return 1;
}

// ---- list maintenance

void CControlSocket::DropDeletedFolders(FolderEntry* from) {
    // Dropping starts with from itself; a null from drops nothing. When the current folder is
    // removed, current moves to the next one, and again if that one goes too, so m_pCurFolder
    // never points to a freed entry and may end up null.
    FolderEntry* current = m_pCurFolder;
    bool reached = false;
    for (FolderEntry** link = &m_pFolderList; *link;) {
        FolderEntry* folder = *link;
        if (folder == from)
            reached = true;
        if (!reached || !folder->Work1) {
            link = &folder->Next;
            continue;
        }
        *link = folder->Next;
        if (folder == current)
            current = folder->Next;
        // FreeFolderList takes a list, so the entry is cut off first; otherwise the rest of the
        // list would go with it.
        folder->Next = nullptr;
        FreeFolderList(folder);
    }
    m_pCurFolder = current;
}

void CControlSocket::DropFinishedFolders(FolderEntry* from) {
    bool reached = false;
    for (FolderEntry** link = &m_pFolderList; *link;) {
        FolderEntry* folder = *link;
        if (folder == from)
            reached = true;
        // Unlike DropDeletedFolders, this keeps the current folder even when it is finished, so
        // m_pCurFolder needs no update.
        if (!reached || !IsFolderFinished(folder) || folder == m_pCurFolder) {
            link = &folder->Next;
            continue;
        }
        *link = folder->Next;
        folder->Next = nullptr;
        FreeFolderList(folder);
    }
}

void CControlSocket::LogSkippedDeletes(FolderEntry* list) {
    for (FolderEntry* folder = list; folder; folder = folder->Next) {
        if (!folder->Work1)
            continue;
        // Starts at CurrentFile, so entries whose delete was already tried are not logged as
        // skipped.
        for (FileEntry* file = folder->CurrentFile; file; file = file->Next)
            LogMessage("User skips deleting: " + file->Name, 0);
    }
}

int CControlSocket::LogDeleteResult() {
    FolderEntry* folder = m_pCurFolder;
    if (!folder || !folder->CurrentFile)
        return 1;
    const std::string path = JoinPathParts(folder->TargetPath, folder->CurrentFile->Name, kRemotePathSeparator);
    // Phase 12 is logged as a failed delete and any other value as a success. One success sets
    // m_bFilesDeleted, and a later failure does not clear it.
    if (folder->Phase == 12) {
        LogMessage("Fail to delete " + path, 0);
    } else {
        LogMessage("Successfully delete: " + path, 0);
        m_bFilesDeleted = 1;
    }
    // Only the position moves on; the entry stays in Files and is freed with that list.
    folder->CurrentFile = folder->CurrentFile->Next;
    return 1;
}

// ---- queue reports

void CControlSocket::ReportQueueStateAll(int state, int result, win::BOOL all) {
    if (GetEngineHost().QuietMode())
        return;
    for (FolderEntry* folder = m_pCurFolder; folder; folder = folder->Next) {
        // Rows of files before CurrentFile keep the state they already have. File rows are
        // addressed by Work4 and sent with 1 as first argument, folder rows by QueueRow with 0.
        for (FileEntry* file = folder->CurrentFile; file; file = file->Next)
            SendQueueStatus(1, state, result, 0, {}, {}, file->Work4, kQueueMaskState | kQueueMaskResult);
        SendQueueStatus(0, state, result, 0, {}, {}, folder->QueueRow, kQueueMaskState | kQueueMaskResult);
        if (!all)
            break;
    }
}

void CControlSocket::ReportQueueFolder(win::HTREEITEM key) {
    // Looked up before the update is allocated, so nothing is created when there is no window to
    // receive it.
    win::HWND main = GetEngineHost().MainWindow();
    if (!main)
        return;
    auto* update = new QueueStatusUpdate;
    update->QueueRow = key;
    win::SendMessage(main, WM_FTP_QUEUE_UPDATE, kQueueRemoveRow, reinterpret_cast<win::LPARAM>(update));
}
