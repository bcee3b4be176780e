// Window back buffers: one QObject per window that holds the buffer, keeps
// the DCs on it pointed at it when it grows, and paints it in the window's
// paint events.
#include "platform/ui/windowdc.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <QEvent>
#include <QPainter>
#include <QPrinter>
#include <QPrinterInfo>
#include <QVariant>
#include <QWidget>

#include "platform/gdi/dc.h"
#include "platform/gdi/printer.h"
#include "platform/ui/richedit.h"
#include "platform/ui/wnd.h"

namespace win {
namespace {

// Name of the dynamic Qt property that holds a window's user-data value; it lives and dies with
// the widget.
constexpr const char* kUserData = "hrblUserData";

class BackBuffer : public QObject {
public:
    // The widget is the QObject parent, so Qt deletes the buffer together with it.
    explicit BackBuffer(QWidget* widget) : QObject(widget), m_widget(widget) {
        // BufferOf finds the buffer by this name. The class has no Q_OBJECT macro, so a search by
        // type alone would accept other child objects too.
        setObjectName("hrblBackBuffer");
        Fit();
        widget->installEventFilter(this);
    }

    // DCs not released by then point into m_image, so they are deleted before the image goes.
    ~BackBuffer() override {
        for (HDC dc : m_dcs)
            DeleteDC(dc);
    }

    HDC NewDC() {
        Fit();
        HDC dc = gdi::CreateSurfaceDC(gdi::DcKind::Window, Surface(), 96, 96);
        QWidget* widget = m_widget;
        // Drawing changes only the buffer; this hook schedules the repaint that brings it to the
        // screen. Right and bottom are exclusive: {10, 20, 30, 50} becomes a 20 by 30 area at (10,
        // 20).
        gdi::SetDCChangeHook(dc, [widget](const RECT& r) {
            widget->update(QRect(r.left, r.top, r.right - r.left, r.bottom - r.top));
        });
        m_dcs.push_back(dc);
        return dc;
    }

    // A DC this buffer did not hand out is refused and left alone. Once off the list, Fit no
    // longer repoints it.
    bool Release(HDC dc) {
        auto it = std::find(m_dcs.begin(), m_dcs.end(), dc);
        if (it == m_dcs.end())
            return false;
        m_dcs.erase(it);
        DeleteDC(dc);
        return true;
    }

    // A deep copy, because DCs write through a raw pointer that Qt's copy-on-write does not
    // notice; a shared image would change with later drawing.
    QImage Image() const { return m_image.copy(); }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_widget)
            return false;
        // The filter runs before the widget's own handler, so the buffer has grown by the time a
        // resize leads to WM_PAINT. Returning false lets that handler run.
        if (event->type() == QEvent::Resize) {
            Fit();
        } else if (event->type() == QEvent::Paint) {
            QPainter p(m_widget);
            p.drawImage(0, 0, m_image);
            // Stops the event here, so the widget's own painting cannot cover the buffer.
            return true;
        }
        return false;
    }

private:
    gdi::Surface Surface() {
        // The row length is given in pixels: at four bytes each, a 400-byte row counts 100.
        return gdi::Surface{reinterpret_cast<std::uint32_t*>(m_image.bits()), m_image.bytesPerLine() / 4,
                            m_image.width(), m_image.height()};
    }

    // Grows the buffer to the client area, keeping what was drawn.
    void Fit() {
        // At least 1 by 1, since an empty QImage would have no pixels to point at.
        QSize want = m_widget->size().expandedTo(QSize(1, 1));
        if (!m_image.isNull() && m_image.width() >= want.width() && m_image.height() >= want.height())
            return;
        // Neither side ever shrinks: a 200 by 100 buffer under a 150 by 300 widget becomes 200 by
        // 300, so hidden drawing survives.
        QImage grown(want.expandedTo(m_image.size()), QImage::Format_RGB32);
        grown.fill(Qt::white);
        if (!m_image.isNull()) {
            QPainter p(&grown);
            p.drawImage(0, 0, m_image);
        }
        m_image = grown;
        // Open DCs still point at the old pixels, which are gone once the image is replaced.
        for (HDC dc : m_dcs)
            gdi::SetDCSurface(dc, Surface());
    }

    QWidget* m_widget;
    QImage m_image;
    std::vector<HDC> m_dcs;
};

QWidget* WidgetOf(HWND hwnd) {
    CWnd* wnd = CWnd::FromHandle(hwnd);
    return wnd ? wnd->GetWidget() : nullptr;
}

// With make false a missing buffer stays missing, so releasing a DC or reading the image does not
// create one.
BackBuffer* BufferOf(QWidget* widget, bool make) {
    auto* buffer = widget->findChild<BackBuffer*>("hrblBackBuffer", Qt::FindDirectChildrenOnly);
    if (!buffer && make)
        buffer = new BackBuffer(widget);
    return buffer;
}

} // namespace

// Each call makes a new DC on the shared buffer, kept until ReleaseDC or the widget's end.
HDC GetDC(HWND hwnd) {
    QWidget* widget = WidgetOf(hwnd);
    return widget ? BufferOf(widget, true)->NewDC() : nullptr;
}

int ReleaseDC(HWND hwnd, HDC dc) {
    QWidget* widget = WidgetOf(hwnd);
    BackBuffer* buffer = widget ? BufferOf(widget, false) : nullptr;
    return buffer && buffer->Release(dc) ? 1 : 0;
}

// The paint rectangle is the whole client area, not just the part that changed. With a null paint
// the DC is still made, and the caller must release it through ReleaseDC.
HDC BeginPaint(HWND hwnd, PAINTSTRUCT* paint) {
    HDC dc = GetDC(hwnd);
    if (paint) {
        std::memset(paint, 0, sizeof *paint);
        paint->hdc = dc;
        GetClientRect(hwnd, &paint->rcPaint);
    }
    return dc;
}

BOOL EndPaint(HWND hwnd, const PAINTSTRUCT* paint) {
    return paint && ReleaseDC(hwnd, paint->hdc) ? TRUE : FALSE;
}

// Repaints the widget through Qt; it does not send WM_PAINT, so the procedure is not asked to draw
// again.
BOOL InvalidateRect(HWND hwnd, const RECT* rect, BOOL) {
    QWidget* widget = WidgetOf(hwnd);
    if (!widget)
        return FALSE;
    if (rect)
        widget->update(QRect(rect->left, rect->top, rect->right - rect->left, rect->bottom - rect->top));
    else
        widget->update();
    return TRUE;
}

BOOL ScreenToClient(HWND hwnd, POINT* point) {
    QWidget* widget = WidgetOf(hwnd);
    if (!widget || !point)
        return FALSE;
    QPoint p = widget->mapFromGlobal(QPoint(point->x, point->y));
    *point = POINT{p.x(), p.y()};
    return TRUE;
}

BOOL ClientToScreen(HWND hwnd, POINT* point) {
    QWidget* widget = WidgetOf(hwnd);
    if (!widget || !point)
        return FALSE;
    QPoint p = widget->mapToGlobal(QPoint(point->x, point->y));
    *point = POINT{p.x(), p.y()};
    return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
    QWidget* widget = WidgetOf(hwnd);
    if (!widget || !rect)
        return FALSE;
    *rect = RECT{0, 0, widget->width(), widget->height()};
    return TRUE;
}

// Measures the widget itself, without the frame the desktop puts around a top-level window.
BOOL GetWindowRect(HWND hwnd, RECT* rect) {
    QWidget* widget = WidgetOf(hwnd);
    if (!widget || !rect)
        return FALSE;
    QPoint origin = widget->mapToGlobal(QPoint(0, 0));
    *rect = RECT{origin.x(), origin.y(), origin.x() + widget->width(), origin.y() + widget->height()};
    return TRUE;
}

// The procedure can be replaced only on a rich edit. For user data, 0 may mean a failed call, a
// value never set or a stored 0.
LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
    if (index == GWLP_WNDPROC) {
        auto* edit = dynamic_cast<CRichEditCtrl*>(CWnd::FromHandle(hwnd));
        return edit ? reinterpret_cast<LONG_PTR>(edit->SetWindowProcedure(reinterpret_cast<WNDPROC>(value))) : 0;
    }
    QWidget* widget = WidgetOf(hwnd);
    if (!widget || index != GWLP_USERDATA)
        return 0;
    LONG_PTR previous = widget->property(kUserData).value<qint64>();
    widget->setProperty(kUserData, QVariant::fromValue<qint64>(value));
    return previous;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
    if (index == GWLP_WNDPROC) {
        auto* edit = dynamic_cast<CRichEditCtrl*>(CWnd::FromHandle(hwnd));
        return edit ? reinterpret_cast<LONG_PTR>(edit->GetWindowProcedure()) : 0;
    }
    QWidget* widget = WidgetOf(hwnd);
    if (!widget || index != GWLP_USERDATA)
        return 0;
    return static_cast<LONG_PTR>(widget->property(kUserData).value<qint64>());
}

QImage WindowBackBuffer(HWND hwnd) {
    QWidget* widget = WidgetOf(hwnd);
    BackBuffer* buffer = widget ? BufferOf(widget, false) : nullptr;
    return buffer ? buffer->Image() : QImage();
}

void InstallPrinterFactory() {
    gdi::SetPrinterFactory([](const std::string& name, const DEVMODEA* mode, const std::string& output) {
        gdi::PrinterDevice made;
        QPrinterInfo info = QPrinterInfo::printerInfo(QString::fromStdString(name));
        // An unknown printer is accepted when an output file is named; with neither, the device
        // comes back empty.
        if (info.isNull() && output.empty())
            return made;
        auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
        if (!info.isNull())
            printer->setPrinterName(info.printerName());
        if (!output.empty())
            printer->setOutputFileName(QString::fromStdString(output));
        if (mode) {
            if (mode->dmOrientation == DMORIENT_LANDSCAPE)
                printer->setPageOrientation(QPageLayout::Landscape);
            if (mode->dmCopies > 0)
                printer->setCopyCount(mode->dmCopies);
        }
        // Ownership moves into made.device below, so abort keeps a plain pointer and may be called
        // only while that device lives.
        QPrinter* raw = printer.get();
        made.abort = [raw] { raw->abort(); };
        made.device = std::move(printer);
        return made;
    });
}

} // namespace win
