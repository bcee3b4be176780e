// Files on the desktop's clipboard through QClipboard.
#include "filemanager/fileclipboard.h"

#include <QByteArray>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QPointer>
#include <algorithm>
#include <sys/stat.h>

#include "filemanager/fileopjobs.h"
#include "platform/base/filedropmime.h"

namespace {

// What our last cut put on the clipboard, while the clipboard still holds it.
QPointer<QMimeData> g_ownCut;
// Sorted because IsPathCutOnClipboard looks paths up with a binary search.
std::vector<std::string> g_cutPaths; // sorted

QByteArray Bytes(const std::string& text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

std::string Text(const QByteArray& bytes) {
    return std::string(bytes.constData(), std::size_t(bytes.size()));
}

// Null until the Qt application object exists, so every caller tests the result before using it.
QClipboard* Clipboard() {
    return qGuiApp ? QGuiApplication::clipboard() : nullptr;
}

} // namespace

win::BOOL CopyFilesToClipboard(const std::vector<std::string>& paths, win::BOOL cut) {
    QClipboard* clipboard = Clipboard();
    if (paths.empty() || !clipboard)
        return win::FALSE;
    auto* data = new QMimeData;
    // The same paths go out in several forms, so that each kind of receiver finds one it reads.
    // Only the GNOME and KDE forms carry the cut flag; the URI list and the plain text name the
    // files alone.
    data->setData(win::kMimeUriList, Bytes(win::EncodeUriList(paths)));
    data->setData(win::kMimeGnomeCopiedFiles, Bytes(win::EncodeGnomeCopiedFiles(paths, cut != 0)));
    data->setData(win::kMimeKdeCutSelection, Bytes(win::EncodeKdeCutSelection(cut != 0)));
    data->setData(win::kMimePlainText, Bytes(win::EncodePlainTextPaths(paths)));
    // The clipboard owns the data object from here on and deletes it when other contents replace
    // it. The QPointer set below then turns null by itself, which ends our cut without further
    // bookkeeping.
    clipboard->setMimeData(data, QClipboard::Clipboard);
    g_ownCut = cut ? data : nullptr;
    // A plain copy empties the list, so rows ghosted by an earlier cut stop matching.
    g_cutPaths = cut ? paths : std::vector<std::string>();
    std::sort(g_cutPaths.begin(), g_cutPaths.end());
    return win::TRUE;
}

win::BOOL PutDropFilesOnClipboard(win::HGLOBAL drop, win::DWORD effect) {
    // Only the exact move value makes a cut; a combined effect such as 3 (copy and move) counts as
    // a copy.
    return CopyFilesToClipboard(win::ReadDropFilesBlock(drop), effect == kDropEffectMove ? win::TRUE : win::FALSE);
}

win::BOOL ReadClipboardFiles(std::vector<std::string>& paths, win::DWORD& effect) {
    // Both results are set before anything can fail, so after FALSE the caller holds no paths and
    // the copy effect.
    paths.clear();
    effect = kDropEffectCopy;
    QClipboard* clipboard = Clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    if (!data)
        return win::FALSE;
    bool cut = false;
    // The GNOME marker names the files and the effect together; the URI
    // list with the KDE marker is the other form.
    if (!data->hasFormat(win::kMimeGnomeCopiedFiles) ||
        !win::DecodeGnomeCopiedFiles(Text(data->data(win::kMimeGnomeCopiedFiles)), paths, cut)) {
        paths = win::DecodeUriList(Text(data->data(win::kMimeUriList)));
        // Assigned afresh, so nothing that a failed GNOME decode left in the flag survives.
        // Without the KDE marker the files are a copy.
        cut = data->hasFormat(win::kMimeKdeCutSelection) &&
              win::DecodeKdeCutSelection(Text(data->data(win::kMimeKdeCutSelection)));
    }
    if (paths.empty())
        return win::FALSE;
    effect = cut ? kDropEffectMove : kDropEffectCopy;
    return win::TRUE;
}

win::BOOL ClipboardHoldsFiles() {
    QClipboard* clipboard = Clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData(QClipboard::Clipboard) : nullptr;
    return data && (data->hasFormat(win::kMimeUriList) || data->hasFormat(win::kMimeGnomeCopiedFiles)) ? win::TRUE
                                                                                                   : win::FALSE;
}

win::BOOL IsPathCutOnClipboard(const std::string& path) {
    QClipboard* clipboard = Clipboard();
    // Asking another program's clipboard for every row would be slow: only
    // our own cut shows.
    if (!clipboard || !g_ownCut || clipboard->mimeData(QClipboard::Clipboard) != g_ownCut.data())
        return win::FALSE;
    // An exact match of the whole path: a file inside a cut folder does not show as cut unless it
    // was listed itself.
    return std::binary_search(g_cutPaths.begin(), g_cutPaths.end(), path) ? win::TRUE : win::FALSE;
}

win::BOOL PasteFilesFromClipboard(CFileOpJobs& jobs, win::HWND window, const std::string& targetFolder) {
    std::vector<std::string> paths;
    win::DWORD effect = kDropEffectCopy;
    if (targetFolder.empty() || !ReadClipboardFiles(paths, effect))
        return win::FALSE;
    const bool move = effect == kDropEffectMove;
    // The job has to start before the clipboard is emptied below; when it does not, the cut stays
    // there and can be pasted again.
    if (!jobs.StartJob(window, kFileOpCopyMove, paths, targetFolder, move ? win::FO_MOVE : win::FO_COPY))
        return win::FALSE;
    if (move) {
        // The cut items leave their place: a second paste has nothing to move.
        if (QClipboard* clipboard = Clipboard())
            clipboard->clear(QClipboard::Clipboard);
        g_ownCut = nullptr;
        g_cutPaths.clear();
    }
    return win::TRUE;
}
