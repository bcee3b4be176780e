// The local list's background jobs on its work queue: a thumbnail for one
// row, or the total size of the shown folder. A job works on its own
// copies (the row's path, the snapshot of the items) and never writes the
// list or the shared context record: its result travels to the list as a
// posted message with a heap record, which the list frees (or the queue,
// when the list is gone). A result from an earlier folder is recognised by
// its generation and dropped.
//
// Threads: the constructors and the results' handling on the GUI thread;
// DoWork and LoadThumbnailBitmap on the pool's threads, with Qt's image
// readers and our raster readers only (no widget, no pixmap).
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <QImage>

#include "filemanager/shellfunctions.h"
#include "filemanager/thumbnailcache.h"
#include "filemanager/workqueue.h"
#include "platform/base/types.h"
#include "platform/gdi/gditypes.h"

// wParam: the row; lParam: a heap ThumbnailResult (its bitmap null when no
// picture could be made).
inline constexpr win::UINT WM_THUMBNAIL_READY = 0x481;
// lParam: a heap SizeTotalResult; the totals of the shown folder.
inline constexpr win::UINT WM_SIZETOTAL_READY = 0x49C;

inline constexpr int kThumbnailBoxWidth = 186;
inline constexpr int kThumbnailBoxHeight = 186;
// Pictures beyond this many pixels get their icon: decoding them could ask
// for more memory than the process can have.
inline constexpr long long kThumbnailPixelLimit = 100'000'000;

struct ThumbnailResult {
    const void* record = nullptr; // the row's record when the job was made
    std::string path;
    unsigned generation = 0;
    win::HBITMAP bitmap = nullptr;
    int width = 0;
    int height = 0;
};
void FreeThumbnailResult(win::LPARAM result);

struct SizeTotalResult {
    unsigned generation = 0;
    win::DWORD count = 0;
    win::ULONGLONG total = 0;
};
void FreeSizeTotalResult(win::LPARAM result);

// The size (w, h) scaled to fit the box less 4 pixels, each side truncated;
// unchanged when it fits already.
win::SIZE FitIntoBox(int width, int height, int boxWidth, int boxHeight);

// The picture of the file as the type code says, fitted into the box (an
// opaque image over white); a null image when no reader makes one, the run
// flag drops, or the picture is beyond the pixel limit. full and fitted,
// when given, get the picture's size and the image's.
QImage LoadThumbnailBitmap(const char* path, const std::atomic<int>* run, int fileType, win::SIZE* full = nullptr,
                           win::SIZE* fitted = nullptr);

// The row's thumbnail as its job makes it: the desktop cache's when a valid
// one is there, else decoded and written to the cache (never for files
// inside it); fitted gets the image's size.
QImage MakeThumbnailImage(const std::string& path, const std::atomic<int>* run, int fileType,
                          const CThumbnailCache& cache, win::SIZE* fitted);

class ThumbnailWorkItem : public WorkItemBase {
public:
    // A thumbnail job for one row: list is the window the result goes to.
    // run is the folder's flag, shared so that a job left running after
    // its pool stopped still reads it.
    ThumbnailWorkItem(win::HWND list, int row, const void* record, std::string path,
                      std::shared_ptr<const std::atomic<int>> run, unsigned generation);
    // The size-total job over a snapshot of the items (each keeps its own
    // ID lists, freed with the job).
    ThumbnailWorkItem(win::HWND list, std::vector<ShellListItem> items, std::shared_ptr<const std::atomic<int>> run,
                      unsigned generation);
    ~ThumbnailWorkItem() override;

    void DoWork(void* threadValue) override;
    void Discard() override;

private:
    void MakeThumbnail();
    void CountSizes();

    win::HWND m_hList;
    const void* m_pRecord = nullptr;
    int m_nRow = -1;
    std::string m_strPath;
    std::vector<ShellListItem> m_items;
    std::shared_ptr<const std::atomic<int>> m_pKeepRun;
    const std::atomic<int>* m_pRun;
    unsigned m_nGeneration;
};
