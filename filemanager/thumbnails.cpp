// Thumbnails and size totals on the work queue: see thumbnails.h.
#include "filemanager/thumbnails.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include <QFile>
#include <QImageReader>
#include <QPainter>

#include "core/fileclass.h"
#include "lumen/photocd.h"
#include "platform/base/memory.h"
#include "platform/base/messages.h"
#include "platform/base/regularfile.h"
#include "platform/base/shellfolder.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/gdiplus.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/qtimagefile.h"
#include "platform/media/avifile.h"
#include "shared/dibhelpers.h"
#include "shared/pcxreader.h"
#include "shared/tga.h"
#include "viewers/dibimage.h"

namespace {

bool Running(const std::atomic<int>* run) {
    return !run || run->load(std::memory_order_relaxed) != 0;
}

bool WithinLimit(long long width, long long height) {
    return width > 0 && height > 0 && width * height <= kThumbnailPixelLimit;
}

// The picture over opaque white, as the list paints it.
QImage Opaque(const QImage& image) {
    if (image.isNull())
        return image;
    QImage out(image.size(), QImage::Format_RGB32);
    out.fill(Qt::white);
    QPainter painter(&out);
    painter.drawImage(0, 0, image);
    return out;
}

// The first `size` bytes of the file; false when it is shorter.
bool ReadFileHead(const char* path, unsigned char* head, std::size_t size) {
    std::FILE* file = win::OpenRegularStream(path);
    if (!file)
        return false;
    const bool read = std::fread(head, 1, size, file) == size;
    std::fclose(file);
    return read;
}

// Width and height from a header we can read before the reader allocates:
// false when the file is too short to tell.
bool PeekTgaSize(const char* path, long long* width, long long* height) {
    unsigned char header[18] = {};
    if (!ReadFileHead(path, header, sizeof header))
        return false;
    *width = header[12] | (header[13] << 8);
    *height = header[14] | (header[15] << 8);
    return true;
}

bool PeekPcxSize(const char* path, long long* width, long long* height) {
    unsigned char header[128] = {};
    if (!ReadFileHead(path, header, sizeof header))
        return false;
    const int xmin = header[4] | (header[5] << 8), ymin = header[6] | (header[7] << 8);
    const int xmax = header[8] | (header[9] << 8), ymax = header[10] | (header[11] << 8);
    *width = (long long)xmax - xmin + 1;
    *height = (long long)ymax - ymin + 1;
    return true;
}

// Qt's readers: the size from the header first, so nothing beyond the limit
// is decoded, and the reader's own scaling (JPEG scales while decoding).
QImage ReadWithQt(const char* path, int box, win::SIZE* full, win::SIZE* fitted) {
    QFile file;
    if (!win::gdi::OpenImageFileForQt(path, &file))
        return QImage();
    QImageReader reader(&file);
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
    const QSize size = reader.size();
    if (!size.isValid() || !WithinLimit(size.width(), size.height()))
        return QImage();
    const win::SIZE fit = FitIntoBox(size.width(), size.height(), box, box);
    if (fit.cx <= 0 || fit.cy <= 0)
        return QImage();
    if (fit.cx != size.width() || fit.cy != size.height())
        reader.setScaledSize(QSize(fit.cx, fit.cy));
    QImage image = reader.read();
    if (image.isNull())
        return image;
    if (image.width() != fit.cx || image.height() != fit.cy)
        image = image.scaled(fit.cx, fit.cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    *full = win::SIZE{size.width(), size.height()};
    *fitted = fit;
    return Opaque(image);
}

// A packed DIB from one of our readers, painted at the fitted size.
QImage FromDib(win::HGLOBAL dib, int box, win::SIZE* full, win::SIZE* fitted) {
    if (!dib)
        return QImage();
    QImage out;
    const auto* header = static_cast<const win::BITMAPINFOHEADER*>(win::GlobalLock(dib));
    const long long width = header ? header->biWidth : 0;
    const long long height = header ? (header->biHeight < 0 ? -(long long)header->biHeight : header->biHeight) : 0;
    win::GlobalUnlock(dib);
    if (WithinLimit(width, height)) {
        const win::SIZE fit = FitIntoBox(int(width), int(height), box, box);
        win::HDC dc = win::CreateCompatibleDC(nullptr);
        win::HBITMAP bitmap = dc ? win::CreateCompatibleBitmap(dc, fit.cx, fit.cy) : nullptr;
        if (bitmap) {
            win::HGDIOBJ old = win::SelectObject(dc, bitmap);
            const win::RECT dest{0, 0, fit.cx, fit.cy};
            const win::RECT src{0, 0, int(width), int(height)};
            const bool stretch = fit.cx != width || fit.cy != height;
            if (PaintDIB(dc, &dest, dib, &src, nullptr, stretch) > 0) {
                win::SelectObject(dc, old);
                out = win::gdi::BitmapImage(bitmap).convertToFormat(QImage::Format_RGB32);
                *full = win::SIZE{int(width), int(height)};
                *fitted = fit;
            } else {
                win::SelectObject(dc, old);
            }
            win::DeleteObject(bitmap);
        }
        if (dc)
            win::DeleteDC(dc);
    }
    win::GlobalFree(dib);
    return out;
}

// Through the drawing layer's image object (metafiles): decoded whole, so
// only pictures whose frame is within the limit.
QImage FromGdiplus(const char* path, int box, win::SIZE* full, win::SIZE* fitted) {
    win::gdiplus::GpBitmap* bitmap = nullptr;
    if (win::gdiplus::GdipCreateBitmapFromLocalFile(path, &bitmap) != win::gdiplus::Ok || !bitmap)
        return QImage();
    win::HBITMAP handle = nullptr;
    QImage image;
    if (win::gdiplus::GdipCreateHBITMAPFromBitmap(bitmap, &handle, 0xFFFFFFFF) == win::gdiplus::Ok && handle) {
        image = win::gdi::BitmapImage(handle);
        win::DeleteObject(handle);
    }
    win::gdiplus::GdipDisposeImage(bitmap);
    if (image.isNull() || !WithinLimit(image.width(), image.height()))
        return QImage();
    const win::SIZE fit = FitIntoBox(image.width(), image.height(), box, box);
    *full = win::SIZE{image.width(), image.height()};
    *fitted = fit;
    if (fit.cx != image.width() || fit.cy != image.height())
        image = image.scaled(fit.cx, fit.cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return Opaque(image);
}

QImage FromBitmapHandle(win::HBITMAP handle, int box, win::SIZE* full, win::SIZE* fitted) {
    if (!handle)
        return QImage();
    QImage image = win::gdi::BitmapImage(handle);
    win::DeleteObject(handle);
    if (image.isNull() || !WithinLimit(image.width(), image.height()))
        return QImage();
    const win::SIZE fit = FitIntoBox(image.width(), image.height(), box, box);
    *full = win::SIZE{image.width(), image.height()};
    *fitted = fit;
    if (fit.cx != image.width() || fit.cy != image.height())
        image = image.scaled(fit.cx, fit.cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    return Opaque(image);
}

// The first video frame of an AVI file as a packed DIB in a block of its
// own: the header, the colour table (an 8-bit frame's colours are in it)
// and the rows. None when the file has no video stream, no frame or a
// frame that does not decode.
win::HGLOBAL FirstAviFrame(const char* path) {
    win::PAVIFILE file = nullptr;
    if (win::AVIFileOpenA(&file, path, win::OF_READ, nullptr) != win::AVIERR_OK || !file)
        return nullptr;
    win::HGLOBAL block = nullptr;
    win::PAVISTREAM stream = nullptr;
    if (win::AVIFileGetStream(file, &stream, win::streamtypeVIDEO, 0) == win::AVIERR_OK && stream) {
        if (win::AVIStreamLength(stream) > 0) {
            if (win::PGETFRAME frames = win::AVIStreamGetFrameOpen(stream, nullptr)) {
                const void* frame = win::AVIStreamGetFrame(frames, 0);
                const win::DWORD offset = frame ? GetDIBBitsOffset(frame) : 0;
                const win::DWORD total = frame ? GetDIBTotalSize(frame) : 0;
                if (offset && total > offset) {
                    block = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_ZEROINIT, total);
                    if (void* to = block ? win::GlobalLock(block) : nullptr) {
                        std::memcpy(to, frame, total);
                        win::GlobalUnlock(block);
                    }
                }
                win::AVIStreamGetFrameClose(frames);
            }
        }
        win::AVIStreamRelease(stream);
    }
    win::AVIFileRelease(file);
    return block;
}

} // namespace

void FreeThumbnailResult(win::LPARAM result) {
    auto* record = reinterpret_cast<ThumbnailResult*>(result);
    if (!record)
        return;
    if (record->bitmap)
        win::DeleteObject(record->bitmap);
    delete record;
}

void FreeSizeTotalResult(win::LPARAM result) {
    delete reinterpret_cast<SizeTotalResult*>(result);
}

win::SIZE FitIntoBox(int width, int height, int boxWidth, int boxHeight) {
    if (height <= boxHeight - 4 && width <= boxWidth - 4)
        return win::SIZE{width, height};
    // Single precision, as the ratio always was: 800 x 600 gives 181 x 136.
    const float rx = float(width) / float(boxWidth - 4);
    const float ry = float(height) / float(boxHeight - 4);
    const float r = rx > ry ? rx : ry;
    // A side never shrinks to nothing: a 10,000 x 1 strip stays one pixel high.
    return win::SIZE{std::max(1, int(float(width) / r)), std::max(1, int(float(height) / r))};
}

namespace {

// The picture of the file as the code says, fitted into a square box.
QImage LoadPicture(const char* path, const std::atomic<int>* run, int fileType, int box, win::SIZE* full,
                   win::SIZE* fitted) {
    win::SIZE ownFull{}, ownFitted{};
    full = full ? full : &ownFull;
    fitted = fitted ? fitted : &ownFitted;
    *full = *fitted = win::SIZE{0, 0};
    // Pipes, sockets and devices get their icon: nothing opens them.
    if (!path || !Running(run) || !win::IsRegularFile(path))
        return QImage();
    long long width = 0, height = 0;
    QImage image;
    switch (fileType) {
    case 1:
    case 21: image = FromBitmapHandle(viewers::LoadPictureAsBitmap(path, nullptr), box, full, fitted); break;
    case 22: image = FromGdiplus(path, box, full, fitted); break;
    case 201:
    case 202:
    case 208:
    case 209: image = ReadWithQt(path, box, full, fitted); break;
    case 203:
        image = ReadWithQt(path, box, full, fitted);
        if (image.isNull() && Running(run)) {
            // Our own JPEG reader reads what Qt's refuses; its header is
            // checked against the limit by Qt's size answer above, so only
            // files Qt could not even measure get here.
            QFile file;
            QSize size;
            if (win::gdi::OpenImageFileForQt(path, &file))
                size = QImageReader(&file).size();
            if (!size.isValid() || WithinLimit(size.width(), size.height()))
                image = FromDib(viewers::ReadJpegToDIB(path), box, full, fitted);
        }
        break;
    case 100: image = FromDib(FirstAviFrame(path), box, full, fitted); break;
    case 204: image = FromDib(viewers::LoadPhotoCDImage(path, lumen::kPcdBase), box, full, fitted); break;
    case 205:
        if (PeekPcxSize(path, &width, &height) && WithinLimit(width, height))
            image = FromDib(hrbl::ReadPcxToDIB(path, run), box, full, fitted);
        break;
    case 207:
        if (PeekTgaSize(path, &width, &height) && WithinLimit(width, height))
            image = FromDib(hrbl::CTga().Read(path, run), box, full, fitted);
        break;
    default: break;
    }
    if (image.isNull() || !Running(run)) {
        *full = *fitted = win::SIZE{0, 0};
        return QImage();
    }
    return image;
}

// The picture fitted into our box, scaled down from a larger fit of it.
QImage RefitTo(const QImage& image, win::SIZE full, win::SIZE* fitted) {
    const win::SIZE fit = FitIntoBox(full.cx, full.cy, kThumbnailBoxWidth, kThumbnailBoxHeight);
    *fitted = fit;
    if (fit.cx == image.width() && fit.cy == image.height())
        return image;
    return image.scaled(fit.cx, fit.cy, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

} // namespace

QImage LoadThumbnailBitmap(const char* path, const std::atomic<int>* run, int fileType, win::SIZE* full,
                           win::SIZE* fitted) {
    return LoadPicture(path, run, fileType, kThumbnailBoxWidth, full, fitted);
}

QImage MakeThumbnailImage(const std::string& path, const std::atomic<int>* run, int fileType,
                          const CThumbnailCache& cache, win::SIZE* fitted) {
    *fitted = win::SIZE{0, 0};
    ThumbnailStamp stamp;
    // No stamp: no regular file, nothing to decode.
    if (!CThumbnailCache::Stamp(path, &stamp))
        return QImage();
    if (!cache.Usable() || cache.Holds(path))
        return LoadThumbnailBitmap(path.c_str(), run, fileType, nullptr, fitted);
    win::SIZE full{};
    QImage cached = cache.Read(path, stamp, &full);
    if (!cached.isNull())
        return RefitTo(Opaque(cached), full, fitted);
    // Decoded at the large size for the cache, then fitted into our box:
    // a JPEG decodes at the same reduced scale for either size.
    win::SIZE large{};
    const QImage image =
        LoadPicture(path.c_str(), run, fileType, kLargeThumbnailSize + 4, &full, &large);
    if (image.isNull())
        return image;
    cache.Write(path, stamp, image, full);
    return RefitTo(image, full, fitted);
}

// ---- the job

ThumbnailWorkItem::ThumbnailWorkItem(win::HWND list, int row, const void* record, std::string path,
                                     std::shared_ptr<const std::atomic<int>> run, unsigned generation)
    : m_hList(list), m_pRecord(record), m_nRow(row), m_strPath(std::move(path)), m_pKeepRun(std::move(run)),
      m_pRun(m_pKeepRun.get()), m_nGeneration(generation) {}

ThumbnailWorkItem::ThumbnailWorkItem(win::HWND list, std::vector<ShellListItem> items,
                                     std::shared_ptr<const std::atomic<int>> run, unsigned generation)
    : m_hList(list), m_items(std::move(items)), m_pKeepRun(std::move(run)), m_pRun(m_pKeepRun.get()),
      m_nGeneration(generation) {}

ThumbnailWorkItem::~ThumbnailWorkItem() {
    for (ShellListItem& item : m_items) {
        win::ILFree(item.relative);
        win::ILFree(item.absolute);
    }
}

void ThumbnailWorkItem::DoWork(void*) {
    if (m_pRecord)
        MakeThumbnail();
    else
        CountSizes();
    delete this;
}

void ThumbnailWorkItem::Discard() {
    delete this;
}

void ThumbnailWorkItem::MakeThumbnail() {
    if (!Running(m_pRun))
        return;
    auto result = std::make_unique<ThumbnailResult>();
    result->record = m_pRecord;
    result->path = m_strPath;
    result->generation = m_nGeneration;
    const FileTypeCode code = m_strPath.empty() ? 0 : FileTypeOfName(m_strPath.c_str());
    if (code) {
        win::SIZE fitted{};
        const QImage image = MakeThumbnailImage(m_strPath, m_pRun, code, CThumbnailCache(), &fitted);
        if (!image.isNull()) {
            result->bitmap = win::gdi::BitmapFromImage(image);
            result->width = fitted.cx;
            result->height = fitted.cy;
        }
    }
    // Without a picture the list draws the row's icon: icons come from the
    // icon theme, which belongs to the GUI thread.
    if (!Running(m_pRun))
        return;
    win::PostMessage(m_hList, WM_THUMBNAIL_READY, win::WPARAM(m_nRow), reinterpret_cast<win::LPARAM>(result.release()));
}

void ThumbnailWorkItem::CountSizes() {
    win::ULONGLONG sum = 0;
    for (ShellListItem& item : m_items) {
        if (!Running(m_pRun))
            return;
        if (ReadItemFileData(&item))
            sum += item.size;
    }
    if (!Running(m_pRun))
        return;
    auto* result = new SizeTotalResult{m_nGeneration, win::DWORD(m_items.size()), sum};
    win::PostMessage(m_hList, WM_SIZETOTAL_READY, 0, reinterpret_cast<win::LPARAM>(result));
}
