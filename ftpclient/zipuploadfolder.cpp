// The private folders of zip and upload, and their removal after the upload.
#include "ftpclient/zipuploadfolder.h"

#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include <QCoreApplication>
#include <QObject>
#include <QTimer>

#include "ftpclient/opendownloadfolder.h"
#include "ftpclient/queuebar.h"
#include "ftpengine/ftprecords.h"
#include "shared/queueitem.h"

namespace {

// Builds each archive's private folder and deletes it once the upload queue is through with it.
// MakeZipUploadFolder creates the folder, and RemoveWhenUploaded then asks IsStillQueued on a
// timer until no unfinished row refers to the archive, or until the application quits. Both ways
// end in RemoveZipUploadFolder, which checks the path again before deleting. The upload has to be
// queued before the first tick, because an archive that no row names counts as finished.
constexpr const char* kFolderPrefix = "zip-";
constexpr int kCheckEveryMs = 1000;

// The base the opened remote files use, one level up: ".../harborline".
std::string PrivateBase() {
    // Cuts the last path part: "/a/harborline/open" gives "/a/harborline". A base such as "/open"
    // gives an empty string, so the file system root never becomes the base.
    std::string base = OpenDownloadBase();
    const std::size_t slash = base.rfind('/');
    if (base.empty() || slash == std::string::npos || slash == 0)
        return std::string();
    return base.substr(0, slash);
}

// Accepts a direct child of the base with the prefix; "zip-ab/sub" fails on its slash.
bool IsOurFolder(const std::string& folder) {
    const std::string base = PrivateBase();
    if (base.empty() || !IsPathInsideFolder(base, folder))
        return false;
    const std::string rest = folder.substr(base.size() + 1);
    if (rest.rfind(kFolderPrefix, 0) != 0 || rest.find('/') != std::string::npos)
        return false;
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link is refused even when it points to a
    // folder of this user.
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid();
}

// Returning 0 keeps nftw walking after a failed removal; FTW_DEPTH hands over contents before
// their folder, which must be empty to go.
int RemoveOne(const char* path, const struct stat*, int, struct FTW*) {
    ::remove(path);
    return 0;
}

bool Unfinished(std::int32_t state) {
    return state == kQueueWaiting || state == kQueueStarted || state == kQueueRunning;
}

bool NamesFile(const FileEntry* files, const std::string& path) {
    for (const FileEntry* file = files; file; file = file->Next)
        if (file->Name == path)
            return true;
    return false;
}

// An unfinished task of the queue bar that uploads archive (from folder,
// which no other task can name).
bool IsStillQueued(const std::string& folder, const std::string& archive) {
    CBriskSearchListView* queue = TheQueueBar();
    if (!queue || !queue->QueueList().GetSafeHwnd())
        return false;
    win::CTreeListCtrl& rows = queue->QueueList();
    for (win::HTREEITEM row = rows.GetRootItem(); row; row = rows.GetNextSiblingItem(row)) {
        const QueueItem* item = queue->GetQueueItem(row);
        if (!item || !Unfinished(item->State))
            continue;
        const FolderEntry* record = item->Folder;
        if ((item->File && item->File->Name == archive) ||
            (record && (record->SourcePath == folder || record->RootPath == folder || NamesFile(record->Files, archive)))) {
            return true;
        }
    }
    return false;
}

} // namespace

std::string MakeZipUploadFolder() {
    const std::string base = PrivateBase();
    if (base.empty())
        return std::string();
    std::string pattern = base + "/" + kFolderPrefix + "XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!::mkdtemp(buffer.data()))
        return std::string();
    return std::string(buffer.data());
}

void RemoveZipUploadFolder(const std::string& folder) {
    if (!IsOurFolder(folder))
        return;
    ::nftw(folder.c_str(), RemoveOne, 8, FTW_DEPTH | FTW_PHYS);
}

void RemoveWhenUploaded(const std::string& folder, const std::string& archive) {
    auto* timer = new QTimer(QCoreApplication::instance());
    auto done = [timer, folder] {
        // deleteLater acts only back in the event loop, so the timer is stopped first.
        timer->stop();
        RemoveZipUploadFolder(folder);
        timer->deleteLater();
    };
    QObject::connect(timer, &QTimer::timeout, timer, [folder, archive, done] {
        if (!IsStillQueued(folder, archive))
            done();
    });
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, timer, done);
    timer->start(kCheckEveryMs);
}
