// Printer DCs and their jobs: a raster page per StartPage, text runs beside
// it, both painted onto the page device at EndPage.
#include "platform/gdi/printer.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <unistd.h>

#include <QBuffer>
#include <QGuiApplication>
#include <QImage>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QScreen>
#include <strings.h>

#include "platform/gdi/dcimpl.h"

namespace win {
namespace gdi {
namespace {

// Runs print jobs behind DC handles. For a printer, CreateDCA allocates a white raster of the
// printable area, makes a surface DC over it and files a PrintJob under the handle. Drawing
// reaches the job through two callbacks, one collecting text runs and one growing the dirty
// rectangle. StartDocA opens the page device with a painter, StartPage and EndPage bracket a page,
// and EndPage paints the raster and then the text. EndDoc and AbortDoc both finish in EndJob,
// which keeps or drops the output. g_lock guards the job map and the factory, not the fields of a
// job.
struct PrintJob {
    bool pdf = true;
    std::string device;
    std::string output;
    DEVMODEA mode{};
    bool haveMode = false;
    int dpi = kPdfDpi;
    int width = 0;  // printable area in device pixels
    int height = 0;
    // The DC's surface points straight into this buffer, so it must not be resized once CreateDCA
    // has made the DC.
    std::vector<std::uint32_t> page;
    std::vector<TextRun> texts;
    // Bounds of the drawing since the last ClearPage, clamped to the page; empty while right <=
    // left.
    RECT dirty{0, 0, 0, 0};
    // While a document is open.
    std::unique_ptr<QBuffer> buffer;
    // Members are destroyed in reverse order, so the painter goes first, then the named device,
    // then this writer, and last the buffer it writes into. Keep the declarations in this order.
    std::unique_ptr<QPdfWriter> writer;
    PrinterDevice named;
    std::unique_ptr<QPainter> painter;
    std::string target;
    bool inDoc = false;
    bool inPage = false;
    int pages = 0;
    // "PDF:<prefix>": document n of the DC goes to <prefix>-<n>.pdf.
    bool numbered = false;
    std::string prefix;
    // Counts documents opened on this DC and is never reset, so an aborted document still uses up
    // its number.
    int documents = 0;
    ABORTPROC abortProc = nullptr;
    bool cancelled = false; // the abort procedure answered stop
};

std::mutex g_lock;
PrinterFactory g_factory;
// Allocated once and never freed, so no static destructor can remove the map while a DC still
// needs it. Hold g_lock while using it.
std::map<HDC, std::shared_ptr<PrintJob>>& Jobs() {
    static auto* jobs = new std::map<HDC, std::shared_ptr<PrintJob>>;
    return *jobs;
}

// The returned shared pointer keeps the job alive for the caller even if the DC's entry is erased
// meanwhile. Null means the handle has no job, as with a "DISPLAY" DC.
std::shared_ptr<PrintJob> JobOf(HDC dc) {
    std::lock_guard guard(g_lock);
    auto it = Jobs().find(dc);
    return it == Jobs().end() ? nullptr : it->second;
}

QPageSize PaperOf(const PrintJob& job) {
    if (!job.haveMode)
        return QPageSize(QPageSize::A4);
    // An explicit size wins over dmPaperSize, but only when both sides are flagged and positive.
    // The fields are tenths of a millimetre: 2100 by 2970 gives 210 x 297 mm.
    if ((job.mode.dmFields & DM_PAPERWIDTH) && (job.mode.dmFields & DM_PAPERLENGTH) && job.mode.dmPaperWidth > 0 &&
        job.mode.dmPaperLength > 0)
        return QPageSize(QSizeF(job.mode.dmPaperWidth / 10.0, job.mode.dmPaperLength / 10.0), QPageSize::Millimeter);
    switch (job.mode.dmPaperSize) {
    case DMPAPER_LETTER: return QPageSize(QPageSize::Letter);
    case DMPAPER_LEGAL: return QPageSize(QPageSize::Legal);
    case DMPAPER_A3: return QPageSize(QPageSize::A3);
    case DMPAPER_A5: return QPageSize(QPageSize::A5);
    default: return QPageSize(QPageSize::A4);
    }
}

bool Landscape(const PrintJob& job) {
    return job.haveMode && job.mode.dmOrientation == DMORIENT_LANDSCAPE;
}

void ClearPage(PrintJob& job) {
    // White, as the RGB32 format ignores the top byte. Filling in place keeps the memory where the
    // DC's surface expects it.
    std::fill(job.page.begin(), job.page.end(), 0xFFFFFF);
    job.texts.clear();
    job.dirty = RECT{0, 0, 0, 0};
}

void PaintPage(PrintJob& job) {
    QPainter& p = *job.painter;
    const RECT& d = job.dirty;
    if (d.right > d.left && d.bottom > d.top) {
        // Only the part drawn on goes into the page, as one picture.
        QImage whole(reinterpret_cast<const uchar*>(job.page.data()), job.width, job.height, job.width * 4,
                     QImage::Format_RGB32);
        // The QImage above only wraps the page memory. copy() gives the picture its own pixels, so
        // it stays valid when EndPage clears the page afterwards.
        QRect part(d.left, d.top, d.right - d.left, d.bottom - d.top);
        p.drawImage(part.topLeft(), whole.copy(part));
    }
    // Text goes on after the raster, so it lies over the picture wherever they overlap, whatever
    // order the drawing calls came in.
    for (const TextRun& run : job.texts) {
        p.save();
        if (run.clip)
            p.setClipRect(QRect(run.clip->left, run.clip->top, run.clip->right - run.clip->left, run.clip->bottom - run.clip->top));
        // Escapement counts tenths of a degree anticlockwise, while QPainter turns clockwise for
        // positive angles, hence the minus: 900 becomes rotate(-90), text running up the page. The
        // two translations make the pivot the point that stays put.
        if (run.escapement) {
            p.translate(run.pivot.x, run.pivot.y);
            p.rotate(-run.escapement / 10.0);
            p.translate(-run.pivot.x, -run.pivot.y);
        }
        p.setFont(run.font);
        p.setPen(QColor(GetRValue(run.colour), GetGValue(run.colour), GetBValue(run.colour)));
        // Characters are drawn singly at their stored positions, so Qt's own advances have no say.
        // run.x needs an entry for each index of run.text.
        for (int i = 0; i < run.text.size(); ++i)
            p.drawText(QPoint(run.x[static_cast<std::size_t>(i)], run.baseline), QString(run.text[i]));
        p.restore();
    }
}

// Writes a file beside the target and renames it over the target, so a reader finds either the old
// contents or all of the new ones. Both names share a directory, which keeps the rename within one
// file system.
bool WriteAtomically(const std::string& path, const QByteArray& bytes) {
    std::string temp = path + ".part";
    FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f)
        return false;
    bool ok = std::fwrite(bytes.constData(), 1, static_cast<std::size_t>(bytes.size()), f) == static_cast<std::size_t>(bytes.size());
    // The call stands left of && ok, so each step runs even after a failure and the file is always
    // closed, while an earlier failure is still remembered.
    ok = (std::fflush(f) == 0) && ok;
    // The data must be on disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    ok = (::fsync(::fileno(f)) == 0) && ok;
    ok = (std::fclose(f) == 0) && ok;
    if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return false;
    }
    return true;
}

// Closes the document and returns the job to its idle state; StartDocA also uses it to clean up
// when the painter cannot begin. The painter ends first because that is what makes QPdfWriter
// finish the PDF, and only then is the buffer complete enough to write.
void EndJob(PrintJob& job, bool keep) {
    if (job.painter && job.painter->isActive())
        job.painter->end();
    job.painter.reset();
    if (job.pdf && keep && job.buffer)
        WriteAtomically(job.target, job.buffer->data());
    // A named device may already have received pages, so it is told to drop them. A PDF needs no
    // such call: its bytes simply never leave the buffer.
    if (!job.pdf && !keep && job.named.abort)
        job.named.abort();
    job.writer.reset();
    job.buffer.reset();
    job.named = PrinterDevice{};
    job.inDoc = job.inPage = false;
}

} // namespace

void SetPrinterFactory(PrinterFactory factory) {
    std::lock_guard guard(g_lock);
    g_factory = std::move(factory);
}

} // namespace gdi

HDC CreateDCA(const char*, const char* device, const char* output, const DEVMODEA* mode) {
    if (!device)
        return nullptr;
    if (::strcasecmp(device, "DISPLAY") == 0) {
        // This DC has an empty surface and gets no PrintJob, so StartDocA on it answers SP_ERROR.
        HDC dc = gdi::CreateSurfaceDC(gdi::DcKind::Info, gdi::Surface{}, 96, 96);
        if (gdi::DeviceContext* d = gdi::FindDC(dc)) {
            QScreen* screen = QGuiApplication::instance() ? QGuiApplication::primaryScreen() : nullptr;
            d->physicalWidth = screen ? screen->size().width() : 1920;
            d->physicalHeight = screen ? screen->size().height() : 1080;
        }
        return dc;
    }
    auto job = std::make_shared<gdi::PrintJob>();
    job->device = device;
    job->output = output ? output : "";
    if (mode) {
        job->mode = *mode;
        job->haveMode = true;
    }
    job->pdf = ::strcasecmp(device, "PDF") == 0;
    // Something must follow the colon: "PDF:out/report" sets the prefix out/report, while a bare
    // "PDF:" goes on to the factory as a printer name.
    if (::strncasecmp(device, "PDF:", 4) == 0 && device[4]) {
        job->pdf = job->numbered = true;
        job->prefix = device + 4;
    }
    int offsetX = 0, offsetY = 0, physicalW, physicalH;
    if (job->pdf) {
        // The negative quality codes, such as DMRES_HIGH, fail the > 0 test and leave the default.
        // A request for 60 becomes 72.
        if (job->haveMode && (mode->dmFields & DM_PRINTQUALITY) && mode->dmPrintQuality > 0)
            job->dpi = std::clamp<int>(mode->dmPrintQuality, 72, 1200);
        QSizeF mm = gdi::PaperOf(*job).size(QPageSize::Millimeter);
        if (gdi::Landscape(*job))
            mm.transpose();
        // A4 at 300 dpi gives 210 / 25.4 * 300 = 2480.3 and 297 / 25.4 * 300 = 3507.9, so 2480 x
        // 3508. PDF pages have no margins, so printable and physical sizes agree and the offsets
        // stay 0.
        job->width = physicalW = static_cast<int>(std::lround(mm.width() / 25.4 * job->dpi));
        job->height = physicalH = static_cast<int>(std::lround(mm.height() / 25.4 * job->dpi));
    } else {
        gdi::PrinterFactory factory;
        {
            // Copied under the lock and called outside it, since std::mutex is not recursive and a
            // factory that came back to a function here taking g_lock would deadlock.
            std::lock_guard guard(gdi::g_lock);
            factory = gdi::g_factory;
        }
        if (!factory)
            return nullptr;
        // Asked once here for the geometry; the job itself asks again at StartDoc.
        gdi::PrinterDevice probe = factory(job->device, mode, job->output);
        if (!probe.device)
            return nullptr;
        QPagedPaintDevice& d = *probe.device;
        job->dpi = d.logicalDpiX();
        job->width = d.width();
        job->height = d.height();
        QRect full = d.pageLayout().fullRectPixels(job->dpi);
        QRect paint = d.pageLayout().paintRectPixels(job->dpi);
        physicalW = full.width();
        physicalH = full.height();
        // Distance from the paper's corner to the printable area's corner, in device pixels.
        offsetX = paint.left() - full.left();
        offsetY = paint.top() - full.top();
    }
    if (job->width <= 0 || job->height <= 0)
        return nullptr;
    job->page.assign(std::size_t(job->width) * std::size_t(job->height), 0xFFFFFF);
    gdi::Surface surface{job->page.data(), job->width, job->width, job->height};
    HDC dc = gdi::CreateSurfaceDC(gdi::DcKind::Printer, surface, job->dpi, job->dpi);
    gdi::DeviceContext* d = gdi::FindDC(dc);
    if (!d)
        return nullptr;
    d->physicalWidth = physicalW;
    d->physicalHeight = physicalH;
    d->physicalOffsetX = offsetX;
    d->physicalOffsetY = offsetY;
    gdi::PrintJob* raw = job.get();
    // Both callbacks hold a plain pointer and do not keep the job alive. They may run only while
    // the job still exists, so nothing may be drawn once call -1 below has removed it.
    d->textSink = [raw](const gdi::TextRun& run) { raw->texts.push_back(run); };
    d->changed = [raw](const RECT& r) {
        RECT& dirty = raw->dirty;
        RECT c{std::max<LONG>(r.left, 0), std::max<LONG>(r.top, 0), std::min<LONG>(r.right, raw->width), std::min<LONG>(r.bottom, raw->height)};
        if (c.right <= c.left || c.bottom <= c.top)
            return;
        // An empty rectangle is replaced, not merged, or its zeros would stretch the area to the
        // page corner. Otherwise the union is taken: columns 10 to 20 and 50 to 60 become 10 to
        // 60.
        if (dirty.right <= dirty.left)
            dirty = c;
        else
            dirty = RECT{std::min(dirty.left, c.left), std::min(dirty.top, c.top), std::max(dirty.right, c.right), std::max(dirty.bottom, c.bottom)};
    };
    // Call -1 takes the job out of the map and drops a document still open, as AbortDoc would. The
    // job is moved to a local pointer first, so EndJob runs without the lock and the memory lives
    // until it returns. Other calls change nothing.
    d->jobSink = [dc](int call, const void*) {
        if (call != -1)
            return 0;
        std::shared_ptr<gdi::PrintJob> gone;
        {
            std::lock_guard guard(gdi::g_lock);
            auto it = gdi::Jobs().find(dc);
            if (it != gdi::Jobs().end()) {
                gone = it->second;
                gdi::Jobs().erase(it);
            }
        }
        if (gone && gone->inDoc)
            gdi::EndJob(*gone, false);
        return 0;
    };
    std::lock_guard guard(gdi::g_lock);
    gdi::Jobs()[dc] = job;
    return dc;
}

int StartDocA(HDC dc, const DOCINFOA* info) {
    auto job = gdi::JobOf(dc);
    if (!job || job->inDoc)
        return SP_ERROR;
    std::string output = info && info->lpszOutput ? info->lpszOutput : job->output;
    // The output named in the DOCINFO comes first, then the numbered name, then CreateDCA's
    // output. Prefix out gives out-1.pdf, then out-2.pdf; a StartDocA that fails does not advance
    // the count.
    if (job->numbered && !(info && info->lpszOutput))
        output = job->prefix + "-" + std::to_string(job->documents + 1) + ".pdf";
    QString title = info && info->lpszDocName ? QString::fromUtf8(info->lpszDocName) : QString();
    if (job->pdf) {
        if (output.empty())
            return SP_ERROR;
        job->target = output;
        job->buffer = std::make_unique<QBuffer>();
        job->buffer->open(QIODevice::WriteOnly);
        job->writer = std::make_unique<QPdfWriter>(job->buffer.get());
        // Resolution, paper, orientation and zero margins repeat what CreateDCA measured with, so
        // one raster pixel is one painter unit.
        job->writer->setResolution(job->dpi);
        job->writer->setPageSize(gdi::PaperOf(*job));
        job->writer->setPageOrientation(gdi::Landscape(*job) ? QPageLayout::Landscape : QPageLayout::Portrait);
        job->writer->setPageMargins(QMarginsF(0, 0, 0, 0));
        job->writer->setCreator("Harborline");
        job->writer->setTitle(title);
        job->painter = std::make_unique<QPainter>();
        if (!job->painter->begin(job->writer.get())) {
            gdi::EndJob(*job, false);
            return SP_ERROR;
        }
    } else {
        gdi::PrinterFactory factory;
        {
            std::lock_guard guard(gdi::g_lock);
            factory = gdi::g_factory;
        }
        // Passes the job's own copy of the mode, since the caller's DEVMODEA need not outlive
        // CreateDCA.
        job->named = factory ? factory(job->device, job->haveMode ? &job->mode : nullptr, output) : gdi::PrinterDevice{};
        if (!job->named.device)
            return SP_ERROR;
        job->painter = std::make_unique<QPainter>();
        if (!job->painter->begin(job->named.device.get())) {
            gdi::EndJob(*job, false);
            return SP_ERROR;
        }
    }
    job->inDoc = true;
    job->pages = 0;
    job->cancelled = false;
    ++job->documents;
    // Drops anything drawn on the DC before the document began.
    gdi::ClearPage(*job);
    return 1;
}

int StartPage(HDC dc) {
    auto job = gdi::JobOf(dc);
    if (!job || !job->inDoc || job->inPage)
        return SP_ERROR;
    if (job->cancelled)
        return SP_APPABORT;
    // Beginning the painter already opened the first page, so newPage is called only from the
    // second on; otherwise the document would start with a blank sheet.
    if (job->pages > 0) {
        bool ok = job->pdf ? job->writer->newPage() : job->named.device->newPage();
        if (!ok)
            return SP_ERROR;
    }
    gdi::ClearPage(*job);
    job->inPage = true;
    return 1;
}

int EndPage(HDC dc) {
    auto job = gdi::JobOf(dc);
    if (!job || !job->inPage)
        return SP_ERROR;
    gdi::PaintPage(*job);
    ++job->pages;
    job->inPage = false;
    gdi::ClearPage(*job);
    // The spooler asks the application between pages; a stop keeps the
    // pages ended so far and refuses further ones.
    if (job->abortProc && !job->abortProc(dc, 0)) {
        // The document stays open here: EndDoc still writes the pages ended so far, and AbortDoc
        // can still drop them.
        job->cancelled = true;
        return SP_APPABORT;
    }
    return 1;
}

int EndDoc(HDC dc) {
    auto job = gdi::JobOf(dc);
    if (!job || !job->inDoc)
        return SP_ERROR;
    // A page left open is painted and counted first. A stop from the abort procedure does not
    // matter at this point, since that page is already painted.
    if (job->inPage)
        EndPage(dc);
    gdi::EndJob(*job, true);
    return 1;
}

int AbortDoc(HDC dc) {
    auto job = gdi::JobOf(dc);
    if (!job || !job->inDoc)
        return SP_ERROR;
    // A page still open is discarded unpainted, and the abort procedure is not asked.
    gdi::EndJob(*job, false);
    return 1;
}

int SetAbortProc(HDC dc, ABORTPROC proc) {
    auto job = gdi::JobOf(dc);
    if (!job)
        return SP_ERROR;
    // Stays set across documents, whereas StartDocA clears an earlier stop. Null removes the
    // procedure.
    job->abortProc = proc;
    return 1;
}

BOOL OpenPrinterA(const char* name, HANDLE* printer, const void*) {
    if (!name || !*name || !printer)
        return FALSE;
    bool known = ::strcasecmp(name, "PDF") == 0 || (::strncasecmp(name, "PDF:", 4) == 0 && name[4]);
    if (!known) {
        gdi::PrinterFactory factory;
        {
            std::lock_guard guard(gdi::g_lock);
            factory = gdi::g_factory;
        }
        // Makes a whole device just to learn whether the name is known; the temporary is destroyed
        // at the end of this statement.
        known = factory && factory(name, nullptr, std::string()).device != nullptr;
    }
    if (!known)
        return FALSE;
    *printer = new std::string(name);
    return TRUE;
}

// The handle is the heap copy of the name made by OpenPrinterA, so it must come from there and be
// closed once. Deleting null does nothing, and the answer is then FALSE.
BOOL ClosePrinter(HANDLE printer) {
    delete static_cast<std::string*>(printer);
    return printer ? TRUE : FALSE;
}

LONG DocumentPropertiesA(HWND, HANDLE printer, const char* device, DEVMODEA* out, const DEVMODEA* in, DWORD mode) {
    if (!printer)
        return -1;
    if (mode == 0)
        return static_cast<LONG>(sizeof(DEVMODEA));
    if ((mode & DM_OUT_BUFFER) && out) {
        // Built in a local and copied out last, so in and out may be the same buffer.
        DEVMODEA m{};
        const std::string& name = device ? std::string(device) : *static_cast<std::string*>(printer);
        // Cuts a name too long for the field and still ends it with a zero byte.
        std::snprintf(m.dmDeviceName, sizeof m.dmDeviceName, "%s", name.c_str());
        m.dmSize = sizeof(DEVMODEA);
        m.dmSpecVersion = 0x0401;
        m.dmFields = DM_ORIENTATION | DM_PAPERSIZE | DM_COPIES;
        m.dmOrientation = DMORIENT_PORTRAIT;
        m.dmPaperSize = DMPAPER_A4;
        m.dmCopies = 1;
        if ((mode & DM_IN_BUFFER) && in) {
            if (in->dmFields & DM_ORIENTATION)
                m.dmOrientation = in->dmOrientation;
            if (in->dmFields & DM_PAPERSIZE)
                m.dmPaperSize = in->dmPaperSize;
            if (in->dmFields & DM_COPIES)
                m.dmCopies = in->dmCopies;
        }
        *out = m;
    }
    return IDOK_PRINTER;
}

} // namespace win
