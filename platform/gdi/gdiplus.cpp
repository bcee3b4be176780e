/*
 * Loads pictures from files or bitmap handles into heap objects, and paints such an object over a
 * colour to give a new bitmap handle. Pictures are converted to 32-bit ARGB on the way in, so the
 * painting code handles one format. The creating calls check their arguments first, then the
 * process-wide start-up count, and clear the output before anything can fail later. The caller
 * owns each object until GdipDisposeImage.
 */
#include "platform/gdi/gdiplus.h"

#include <atomic>
#include <cstdio>

#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QString>

#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/qtimagefile.h"

namespace win::gdiplus {

struct GpBitmap {
    QImage image;
    // Set to Ok at creation, then by each GdipCreateHBITMAPFromBitmap call that gets past its
    // argument check.
    Status last = Ok;
};

namespace {

std::atomic<int> g_started{0};
// Starts at 1 because GdiplusShutdown ignores a zero token.
std::atomic<ULONG_PTR> g_nextToken{1};

// An enhanced metafile played at its own device size over white.
QImage PlayMetafileFile(const std::string& path) {
    HENHMETAFILE metafile = GetEnhMetaFileA(path.c_str());
    if (!metafile)
        return {};
    const SIZE size = gdi::EnhMetaFileBoundsSize(metafile);
    QImage image;
    // A failed rendering leaves the image null, which the caller reports as UnknownImageFormat;
    // the metafile handle is released either way.
    if (HBITMAP bitmap = gdi::RenderEnhMetaFileOverWhite(metafile, size.cx, size.cy)) {
        image = gdi::BitmapImage(bitmap);
        DeleteObject(bitmap);
    }
    DeleteEnhMetaFile(metafile);
    return image;
}

} // namespace

Status GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, void*) {
    if (!token || !input || input->GdiplusVersion != 1)
        return InvalidParameter;
    ++g_started;
    *token = g_nextToken++;
    return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
    if (!token)
        return;
    // A failed exchange reloads the count, so the loop retries with the current value and stops at
    // zero. With a count of 1 and two threads here, one stores 0 and the other then reads 0 and
    // leaves.
    int now = g_started.load();
    while (now > 0 && !g_started.compare_exchange_weak(now, now - 1)) {
    }
}

bool GdiplusRunning() { return g_started.load() > 0; }

Status GdipCreateBitmapFromFileICM(const wchar_t* path, GpBitmap** bitmap) {
    if (!bitmap || !path)
        return InvalidParameter;
    // The temporary byte array lives until the call returns, so the pointer into it stays valid.
    return GdipCreateBitmapFromLocalFile(QString::fromWCharArray(path).toLocal8Bit().constData(), bitmap);
}

Status GdipCreateBitmapFromLocalFile(const char* path, GpBitmap** bitmap) {
    if (!bitmap || !path)
        return InvalidParameter;
    *bitmap = nullptr;
    if (!GdiplusRunning())
        return GdiplusNotInitialized;
    QImage image;
    QFile file;
    if (!gdi::OpenImageFileForQt(path, &file))
        return FileNotFound;
    unsigned char start[44] = {};
    // A file shorter than 44 bytes cannot match the metafile test and goes to the image readers.
    const qint64 got = file.read(reinterpret_cast<char*>(start), sizeof start);
    // " EMF" at byte 40 of the first record.
    if (got == qint64(sizeof start) && start[0] == 1 && start[40] == ' ' && start[41] == 'E' && start[42] == 'M' &&
        start[43] == 'F') {
        image = PlayMetafileFile(path);
    } else {
        // The probe has moved the read position; the reader must see the file from its first byte.
        file.seek(0);
        QImageReader reader(&file);
        // The bytes decide the format, so a wrong file extension does no harm.
        reader.setDecideFormatFromContent(true);
        const QByteArray format = reader.format();
        if (format == "bmp" || format == "gif" || format == "jpeg" || format == "png")
            image = reader.read();
    }
    if (image.isNull())
        return UnknownImageFormat;
    *bitmap = new GpBitmap{image.convertToFormat(QImage::Format_ARGB32), Ok};
    return Ok;
}

Status GdipCreateBitmapFromHBITMAP(HBITMAP source, HPALETTE, GpBitmap** bitmap) {
    if (!bitmap || !source)
        return InvalidParameter;
    *bitmap = nullptr;
    if (!GdiplusRunning())
        return GdiplusNotInitialized;
    QImage image = gdi::BitmapImage(source);
    if (image.isNull())
        return InvalidParameter;
    // A device bitmap has no alpha: every pixel is opaque.
    *bitmap = new GpBitmap{image.convertToFormat(QImage::Format_RGB32).convertToFormat(QImage::Format_ARGB32), Ok};
    return Ok;
}

Status GdipCreateHBITMAPFromBitmap(GpBitmap* bitmap, HBITMAP* out, ARGB background) {
    if (!bitmap || !out)
        return InvalidParameter;
    *out = nullptr;
    if (!GdiplusRunning())
        return bitmap->last = GdiplusNotInitialized;
    QImage over(bitmap->image.size(), QImage::Format_RGB32);
    over.fill(QColor::fromRgba(background));
    {
        // The inner scope ends the painter before the finished image is read.
        QPainter painter(&over);
        painter.drawImage(0, 0, bitmap->image);
    }
    *out = gdi::BitmapFromImage(over);
    return bitmap->last = *out ? Ok : OutOfMemory;
}

Status GdipGetLastStatus(GpBitmap* bitmap) { return bitmap ? bitmap->last : InvalidParameter; }

Status GdipDisposeImage(GpBitmap* bitmap) {
    // Deleting null does nothing, so a null bitmap also gives Ok.
    delete bitmap;
    return Ok;
}

} // namespace win::gdiplus
