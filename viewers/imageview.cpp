/*
 * Shows a document's picture in a scrollable, zoomable window and turns mouse, keys and commands
 * into selections, zoom changes, copies and printed pages. ImageClient, a Qt widget, passes its
 * events to CImageView, while window messages arrive through WindowProc. Picture changes come from
 * the document's update sink into Offscreen; OnPaint then settles the zoom, the scroll limits and
 * the status, recomposes the dirty rectangles and draws the result into m_shown. Positions live in
 * two systems, client pixels and picture pixels, joined by m_scroll and Zoom.Scale. Most methods
 * change state and call Invalidate, leaving the drawing to the next paint.
 */
#include "viewers/imageview.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPrinter>
#include <QStatusBar>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/docframes.h"
#include "core/mainframe.h"
#include "core/mainframe_commands.h"
#include "core/options.h"
#include "filemanager/shellfunctions.h"
#include "platform/base/modal.h"
#include "platform/base/winapp.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/printer.h"
#include "platform/ui/cursors.h"
#include "platform/ui/printdlg.h"
#include "platform/ui/scrollbars.h"
#include "platform/ui/waitcursor.h"
#include "viewers/colorpalette.h"
#include "viewers/imagedoc.h"
#include "shared/viewercontext.h"
#include "viewers/imagerect.h"
#include "viewers/imagestrings.h"

using namespace win;

namespace viewers {

namespace {

// A COLORREF holds red in its low byte, so this is red 0x58, green 0x5C, blue 0x62.
constexpr COLORREF kBackground = 0x625C58;

// The print options' placements of a picture on the page.
constexpr int kPrintStretchOption = 3702;
constexpr int kPrintMarginsOption = 3703;

// Where the picture goes on a page of that size (device units): over the
// whole page, or into the configured margins, when the print options say
// so; otherwise as large as fits within half-inch side and two-thirds-inch
// top and bottom margins, in its own proportions.
RECT PicturePlacement(int pageWidth, int pageHeight, int dpiX, int dpiY, int pictureWidth, int pictureHeight) {
    // Without a context the option is 0, so the margins branch below can dereference the context
    // unchecked.
    const int option = g_pViewerContext ? g_pViewerContext->PrintOption : 0;
    if (option == kPrintStretchOption)
        return RECT{0, 0, pageWidth, pageHeight};
    if (option == kPrintMarginsOption) {
        const ViewerContext& c = *g_pViewerContext;
        // Margins count in inches, being multiplied by dots per inch: 0.5 at 600 dpi is 300 units.
        return RECT{static_cast<int>(dpiX * c.MarginLeft), static_cast<int>(dpiY * c.MarginTop),
                    pageWidth - static_cast<int>(dpiX * c.MarginRight), pageHeight - static_cast<int>(dpiY * c.MarginBottom)};
    }
    const RECT box{dpiX / 2, dpiY * 2 / 3, pageWidth - dpiX / 2, pageHeight - dpiY * 2 / 3};
    // Guards the divisions below against an empty picture, and against a page too small for its
    // margins.
    if (pictureWidth <= 0 || pictureHeight <= 0 || box.right <= box.left || box.bottom <= box.top)
        return box;
    // Square pixels on the page whatever its two resolutions.
    const double wide = double(pictureWidth) * dpiX, high = double(pictureHeight) * dpiY;
    // The smaller ratio makes both sides fit. A 4800 x 6600 page at 600 dpi has the box 300, 400,
    // 4500, 6200; an 896 x 640 picture gets the scale 4200 / 537600 = 1/128 and lands at 300, 400,
    // 4500, 3400, against the top left corner of the box.
    const double scale = std::min((box.right - box.left) / wide, (box.bottom - box.top) / high);
    return RECT{box.left, box.top, box.left + static_cast<int>(wide * scale), box.top + static_cast<int>(high * scale)};
}

// The widget under the view. Its handlers test m_pView because the pointer is null until Create
// has attached the view, and again once the view's destructor has run, while Qt may still deliver
// events.
class ImageClient : public QWidget {
public:
    explicit ImageClient(QWidget* parent) : QWidget(parent) {
        setObjectName("image-view");
        setFocusPolicy(Qt::StrongFocus);
        // OnPaint covers the whole client area with its own image, so Qt need not erase the
        // background first, which would flicker.
        setAttribute(Qt::WA_OpaquePaintEvent);
        // Moves must arrive with no button down too, since each one refreshes the tool's cursor.
        setMouseTracking(true);
    }
    CImageView* m_pView = nullptr;

protected:
    static POINT At(QMouseEvent* e) { return POINT{e->position().toPoint().x(), e->position().toPoint().y()}; }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (m_pView)
            m_pView->OnPaint(painter);
    }
    void mousePressEvent(QMouseEvent* e) override {
        if (m_pView && e->button() == Qt::LeftButton)
            m_pView->OnLButtonDown(At(e));
    }
    void mouseMoveEvent(QMouseEvent* e) override {
        if (!m_pView)
            return;
        SetCursorHere();
        m_pView->OnMouseMove(At(e));
    }
    void enterEvent(QEnterEvent* e) override {
        QWidget::enterEvent(e);
        SetCursorHere();
    }
    void keyPressEvent(QKeyEvent* e) override {
        // A key the view does not take goes on to QWidget, which leaves it to the parent widgets.
        if (m_pView && m_pView->PreTranslateKey(e->key(), int(e->modifiers())))
            return;
        QWidget::keyPressEvent(e);
    }
    // As the system asks a window under the pointer for its cursor.
    void SetCursorHere() {
        // Reaches OnSetCursor through the view's WindowProc, so the tool's cursor is chosen in one
        // place.
        if (m_pView)
            SendMessage(m_pView->m_hWnd, WM_SETCURSOR, reinterpret_cast<WPARAM>(m_pView->m_hWnd), HTCLIENT);
    }
    void mouseReleaseEvent(QMouseEvent* e) override {
        if (m_pView && e->button() == Qt::LeftButton)
            m_pView->OnLButtonUp(At(e));
    }
    void contextMenuEvent(QContextMenuEvent* e) override {
        if (!m_pView)
            return;
        // A menu asked for by keyboard has no useful pointer position, so it opens 5 pixels inside
        // the top left corner, as Shift+F10 does in PreTranslateKey.
        QPoint at = e->globalPos();
        if (e->reason() == QContextMenuEvent::Keyboard)
            at = mapToGlobal(QPoint(0, 0)) + QPoint(5, 5);
        m_pView->OnContextMenu(POINT{at.x(), at.y()});
    }
    void resizeEvent(QResizeEvent* e) override {
        QWidget::resizeEvent(e);
        update();
    }
};

} // namespace

// Builds the widget and the view, joins them and puts them into the frame. Returns null when an
// argument or the attachment fails. On success the view deletes itself in PostNcDestroy, so the
// caller must not delete it.
CImageView* CImageView::Create(CMDIChildWnd* frame, CImageDoc* document) {
    if (!frame || !frame->Inner() || !document)
        return nullptr;
    RegisterImageStrings();
    auto* client = new ImageClient(frame->Inner());
    auto* view = new CImageView;
    view->m_pDocument = document;
    view->m_pFrame = frame;
    if (!view->Attach(client, WindowKind::MessageOnly)) {
        delete view;
        delete client;
        return nullptr;
    }
    // Set only after Attach has succeeded, so no event reaches a view without a window.
    client->m_pView = view;
    view->m_pClient = client;
    // The order follows the Tool numbers: tool 1 uses index 0, tool 2 index 1 and tool 3 index 2,
    // as OnSetCursor expects.
    const UINT cursors[3] = {IDC_SELECT_AREA_TOOL, IDC_PICK_COLOR_TOOL, IDC_ZOOM_TOOL};
    for (int i = 0; i < 3; ++i)
        view->m_hToolCursors[i] = LoadCursor(nullptr, cursors[i]);
    QWidget* holder = CreateScrollBarHolder(view->m_hWnd, WS_HSCROLL | WS_VSCROLL, frame->Inner());
    frame->SetCentralWidget(holder);
    view->RecreateBackgroundBrush();
    // Both callbacks hold the bare view pointer, so the destructor has to take them out of the
    // document again.
    document->AddUpdateSink(view, [view](int hint, CDibImage* picture) { view->OnUpdate(hint, picture); });
    document->SetFitToWindow = [view](bool fit) { view->Zoom.FitToWindow = fit; };
    // The document may have loaded its picture before the sink was added. Hint 1 builds Offscreen
    // for it now; without a picture this is just a repaint.
    view->OnUpdate(document->Image.Dib ? 1 : 0, document->Image.Dib ? &document->Image : nullptr);
    return view;
}

// Null for a handle that belongs to another kind of window.
CImageView* CImageView::FromHandle(HWND view) { return dynamic_cast<CImageView*>(CWnd::FromHandle(view)); }

// Cuts the links from the document and the widget before freeing what the view owns. m_pClient is
// a QPointer, so it reads as null if Qt destroyed the widget first.
CImageView::~CImageView() {
    if (m_pDocument) {
        m_pDocument->RemoveUpdateSink(this);
        m_pDocument->SetFitToWindow = nullptr;
    }
    if (auto* client = dynamic_cast<ImageClient*>(m_pClient.data()))
        client->m_pView = nullptr;
    if (BackgroundBrush)
        DeleteObject(BackgroundBrush);
    for (HCURSOR cursor : m_hToolCursors)
        if (cursor)
            DestroyCursor(cursor);
    delete Offscreen;
}

void CImageView::RecreateBackgroundBrush() {
    if (BackgroundBrush)
        DeleteObject(BackgroundBrush);
    BackgroundBrush = CreateSolidBrush(kBackground);
}

// Replaces Offscreen with an image of the model's size, depth and palette. Returns 1, or 0 with
// Offscreen left null, which the other methods take to mean that there is no picture to show. The
// new image still needs a Compose.
int CImageView::CreateOffscreen(const CDibImage& model) {
    delete Offscreen;
    Offscreen = new CDibImage;
    if (!model.Dib || !Offscreen->Create(model.Width, model.Height, model.BitCount, model.Palette)) {
        delete Offscreen;
        Offscreen = nullptr;
        return 0;
    }
    return 1;
}

// Draws the picture and its sprites into Offscreen within rect, given in picture coordinates;
// OnUpdate passes null to have the whole picture done.
void CImageView::Compose(const RECT* rect) {
    if (m_pDocument && Offscreen)
        ComposeInto(m_pDocument->Image, m_pDocument->Sprites, Offscreen, rect);
}

// Asks for a repaint but recomposes nothing. A change to part of the picture must also be put into
// DirtyRects, or the old pixels of Offscreen are shown again.
void CImageView::Invalidate() {
    if (m_pClient)
        m_pClient->update();
}

// Hint 1 with a picture means a new image: the pending dirty rectangles belong to the old one, and
// the full Compose makes them needless. Any other call keeps Offscreen and repaints, with OnPaint
// composing whatever is in DirtyRects.
void CImageView::OnUpdate(int hint, CDibImage* picture) {
    if (hint == 1 && picture) {
        DirtyRects.RemoveAll();
        CreateOffscreen(*picture);
        Compose(nullptr);
    }
    Invalidate();
}

SIZE CImageView::ClientSize() const {
    if (!m_pClient)
        return SIZE{0, 0};
    return SIZE{m_pClient->width(), m_pClient->height()};
}

// m_scroll counts zoomed pixels, so it is added before dividing: with scale 2 and scroll 40,
// client x 60 gives (60 + 40) / 2 = 50. The cast cuts towards zero, and Zoom.Scale must not be 0.
POINT CImageView::ClientToPicture(POINT p) const {
    return POINT{static_cast<LONG>((p.x + m_scroll.x) / Zoom.Scale), static_cast<LONG>((p.y + m_scroll.y) / Zoom.Scale)};
}

RECT CImageView::ClientToPicture(const RECT& r) const {
    auto f = [this](LONG v) { return static_cast<LONG>(v / Zoom.Scale); };
    return RECT{f(r.left + m_scroll.x), f(r.top + m_scroll.y), f(r.right + m_scroll.x), f(r.bottom + m_scroll.y)};
}

// Scales first and then takes off the scroll. Fractions are cut, so a round trip can shift a
// pixel: at scale 0.5 with scroll 10, picture x 101 becomes 50 - 10 = 40, and 40 comes back as
// 100.
RECT CImageView::PictureToClient(const RECT& r) const {
    auto f = [this](LONG v) { return static_cast<LONG>(v * Zoom.Scale); };
    return RECT{f(r.left) - m_scroll.x, f(r.top) - m_scroll.y, f(r.right) - m_scroll.x, f(r.bottom) - m_scroll.y};
}

// Brings m_scroll into range for the current scale and window, then tells both scroll bars. A
// picture 1000 wide at scale 2 in a 600 pixel client has the range 0 to 1999 with page 600, so the
// furthest position is 1400, the same limit as the clamp. Must run after each change of scale,
// size or scroll position.
void CImageView::UpdateScrollSizes() {
    const SIZE client = ClientSize();
    const int w = Offscreen ? static_cast<int>(Offscreen->Width * Zoom.Scale) : 0;
    const int h = Offscreen ? static_cast<int>(Offscreen->Height * Zoom.Scale) : 0;
    m_scroll.x = std::clamp<LONG>(m_scroll.x, 0, std::max<LONG>(0, w - client.cx));
    m_scroll.y = std::clamp<LONG>(m_scroll.y, 0, std::max<LONG>(0, h - client.cy));
    for (int bar : {SB_HORZ, SB_VERT}) {
        SCROLLINFO info{sizeof(SCROLLINFO), SIF_ALL, 0, std::max(0, (bar == SB_HORZ ? w : h) - 1),
                        static_cast<UINT>(std::max<LONG>(0, bar == SB_HORZ ? client.cx : client.cy)),
                        static_cast<int>(bar == SB_HORZ ? m_scroll.x : m_scroll.y), 0};
        SetScrollInfo(m_hWnd, bar, &info, TRUE);
    }
}

// Takes zoomed pixels. Values out of range are allowed, as UpdateScrollSizes clamps them.
void CImageView::SetScrollPosition(int x, int y) {
    m_scroll = POINT{x, y};
    UpdateScrollSizes();
    Invalidate();
}

std::string CImageView::StatusText(int pane) const { return pane >= 0 && pane < 3 ? m_status[pane] : std::string(); }

// Fills the three panes (zoom, bit depth, file size) and copies them to the frame's status bar if
// it has one. A percent of 0 stands for the current scale. Without Offscreen the depth pane keeps
// its last text.
void CImageView::UpdateStatus(double percent) {
    m_status[0] = ZoomStatusText(percent == 0 ? Zoom.Scale * 100.0 : percent);
    if (Offscreen) {
        char bits[32];
        // The file's own depth is preferred; a FileBitCount of 0 falls back to the depth of
        // Offscreen.
        std::snprintf(bits, sizeof bits, "%u-bit(s)",
                      static_cast<unsigned>(m_pDocument && m_pDocument->Image.FileBitCount ? m_pDocument->Image.FileBitCount
                                                                                          : Offscreen->BitCount));
        m_status[1] = bits;
    }
    m_status[2] = m_pDocument ? FormatSizeAuto(m_pDocument->FileSize) : std::string();
    auto* frame = dynamic_cast<CDocFrame*>(m_pFrame);
    QWidget* bar = frame ? frame->EditorStatusBar() : nullptr;
    if (!bar)
        return;
    // Panes are matched to labels by child order, so the bar's first three direct QLabel children
    // must be the panes.
    const QList<QLabel*> labels = bar->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
    for (int i = 0; i < 3 && i < labels.size(); ++i)
        labels[i]->setText(QString::fromStdString(AnsiToUtf8(m_status[i])));
}

// Paints in a fixed order: the scale is settled first, because the scroll limits, the status text
// and the dirty margin depend on it. Everything is drawn into a bitmap of the client's size and
// reaches the screen in one step.
void CImageView::OnPaint(QPainter& painter) {
    const SIZE client = ClientSize();
    if (client.cx <= 0 || client.cy <= 0)
        return;
    // The fit is worked out again on each paint, which is how a resized window gets its new scale.
    if (Zoom.FitToWindow && Offscreen)
        Zoom.Fit(client.cx, client.cy, Offscreen->Width, Offscreen->Height, false);
    else if (!Zoom.FitToWindow)
        Zoom.Refresh();
    UpdateScrollSizes();
    UpdateStatus(Zoom.Scale * 100.0);
    DirtyRects.Merge();
    if (Offscreen) {
        // Widens each dirty rectangle by about 5 screen pixels, expressed in picture pixels: 10 at
        // scale 0.5, 0 at scale 8.
        const int grow = static_cast<int>(5 / Zoom.Scale);
        for (RECT r : DirtyRects.Items()) {
            r = RECT{r.left - grow, r.top - grow, r.right + grow, r.bottom + grow};
            RECT clipped;
            // The margin can reach past the picture's edge, so the rectangle is cut to the image
            // before composing.
            if (IntersectRects(&clipped, r, Offscreen->GetImageRect()))
                Compose(&clipped);
        }
    }
    DirtyRects.RemoveAll();
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(client.cx, client.cy, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, client.cx, client.cy};
    FillRect(dc, &all, BackgroundBrush);
    if (Offscreen) {
        const RECT source = Offscreen->GetImageRect();
        const RECT target = PictureToClient(source);
        Offscreen->Draw(dc, &target, &source, nullptr);
    }
    // The bitmap must be out of the DC before it is deleted, so the old object goes back first.
    SelectObject(dc, old);
    DeleteDC(dc);
    m_shown = gdi::BitmapImage(bitmap).convertToFormat(QImage::Format_RGB32);
    DeleteObject(bitmap);
    {
        // The dotted outline of a rectangle tracker: black dots on white.
        QPainter marks(&m_shown);
        auto outline = [&marks](QRect r) {
            marks.setPen(QPen(Qt::white, 1, Qt::SolidLine));
            marks.drawRect(r);
            marks.setPen(QPen(Qt::black, 1, Qt::DotLine));
            marks.drawRect(r);
        };
        CDibImage* picture = m_pDocument ? &m_pDocument->Image : nullptr;
        // Only rectangular areas get an outline here; for a polygon area none is drawn.
        if (picture && picture->SelectionActive && picture->Area && !picture->Area->IsPolygon()) {
            const RECT r = PictureToClient(picture->Area->BoundingRect());
            // drawRect with a one pixel pen covers one pixel more than the given width and height,
            // hence the -1 that keeps the outline inside the selection.
            outline(QRect(r.left, r.top, r.right - r.left - 1, r.bottom - r.top - 1));
        }
        if (m_tracking) {
            // The band is kept in client coordinates and may be dragged in any direction, so its
            // corner is the smaller of both ends.
            const int l = std::min(m_bandFrom.x, m_bandTo.x), t = std::min(m_bandFrom.y, m_bandTo.y);
            outline(QRect(l, t, std::abs(m_bandTo.x - m_bandFrom.x), std::abs(m_bandTo.y - m_bandFrom.y)));
        }
    }
    // m_shown stays behind after the paint: ColourUnder reads its pixels and Shown hands it out.
    painter.drawImage(0, 0, m_shown);
}

// Reads the colour from the last painted window, so it fails before the first paint. On false
// neither output is written.
bool CImageView::ColourUnder(POINT client, COLORREF* colour, POINT* picture) const {
    if (!Offscreen || m_shown.isNull())
        return false;
    const int w = static_cast<int>(Offscreen->Width * Zoom.Scale), h = static_cast<int>(Offscreen->Height * Zoom.Scale);
    const SIZE size = ClientSize();
    // The point must lie on the zoomed picture, not on the background beside it, and inside the
    // client area. The size of m_shown is tested as well, since the window may have grown since
    // the last paint.
    if (!PointInRect(RECT{0, 0, w, h}, client.x + m_scroll.x, client.y + m_scroll.y) ||
        !PointInRect(RECT{0, 0, size.cx, size.cy}, client.x, client.y) || client.x >= m_shown.width() ||
        client.y >= m_shown.height())
        return false;
    // The result is packed with red lowest: red 0x10, green 0x20 and blue 0x30 give 0x302010.
    const QRgb rgb = m_shown.pixel(client.x, client.y);
    *colour = COLORREF(qRed(rgb)) | COLORREF(qGreen(rgb)) << 8 | COLORREF(qBlue(rgb)) << 16;
    *picture = ClientToPicture(client);
    return true;
}

// Acts by tool, and just for a press on the picture itself; with no tool nothing happens.
void CImageView::OnLButtonDown(POINT point) {
    if (!m_pDocument || !Offscreen)
        return;
    const POINT at = ClientToPicture(point);
    if (!PointInRect(m_pDocument->Image.GetImageRect(), at.x, at.y))
        return;
    if (Tool == 3) {
        // An id of 0 means the zoom tool has no command to run.
        if (const unsigned id = Zoom.ZoomToolCommand())
            RunZoom(id);
    } else if (Tool == 2) {
        COLORREF colour;
        POINT where;
        if (ColourUnder(point, &colour, &where))
            g_optViewForegroundColor = colour;
    } else if (Tool == 1) {
        // The old selection's rectangle, one pixel wider on each side, is marked for recomposing
        // as a new drag begins.
        if (!RectEmpty(TrackRect)) {
            DirtyRects.AddRect(RECT{TrackRect.left - 1, TrackRect.top - 1, TrackRect.right + 1, TrackRect.bottom + 1});
            Invalidate();
        }
        m_tracking = true;
        m_bandFrom = m_bandTo = point;
        // With the mouse grabbed, moves and the release still arrive when the pointer leaves the
        // widget. OnLButtonUp and ReleaseMouse give it back.
        if (m_pClient)
            m_pClient->grabMouse();
    }
}

void CImageView::OnMouseMove(POINT point) {
    if (!m_tracking)
        return;
    m_bandTo = point;
    // Puts the ends in order, so that a drag up or to the left also gives a proper rectangle.
    const RECT band{std::min(m_bandFrom.x, m_bandTo.x), std::min(m_bandFrom.y, m_bandTo.y),
                    std::max(m_bandFrom.x, m_bandTo.x), std::max(m_bandFrom.y, m_bandTo.y)};
    const RECT inPicture = ClientToPicture(band);
    // The rectangle is a local of this call, so a receiver that needs it later has to copy it.
    if (OnBandMoved)
        OnBandMoved(&inPicture);
    ReportBand(&inPicture);
    Invalidate();
}

// Ends the drag and makes the band the selection. m_pDocument needs no test, because OnLButtonDown
// starts tracking only with a document.
void CImageView::OnLButtonUp(POINT point) {
    if (!m_tracking)
        return;
    m_tracking = false;
    if (m_pClient)
        m_pClient->releaseMouse();
    m_bandTo = point;
    // Null tells the listener that the drag is over.
    if (OnBandMoved)
        OnBandMoved(nullptr);
    const RECT band{std::min(m_bandFrom.x, m_bandTo.x), std::min(m_bandFrom.y, m_bandTo.y),
                    std::max(m_bandFrom.x, m_bandTo.x), std::max(m_bandFrom.y, m_bandTo.y)};
    // A plain click leaves both ends at the same point, which clears the selection instead of
    // making one.
    if (RectEmpty(band)) {
        Deselect();
        return;
    }
    CWaitCursor wait;
    TrackRect = ClientToPicture(band);
    CDibImage& picture = m_pDocument->Image;
    picture.SetWorkingArea(new CRectWorkingArea(TrackRect, picture.GetImageRect(), FALSE));
    // This flag makes OnPaint draw the outline and OnUpdateCommand enable Deselect.
    picture.SelectionActive = TRUE;
    Invalidate();
}

// Sends the band to the palette bar if the frame's flag says it is shown. SendMessage returns
// after the bar has handled it, so a pointer to the caller's local rectangle is enough.
void CImageView::ReportBand(const RECT* r) {
    auto* dock = dynamic_cast<CDockChildWnd*>(m_pFrame);
    CColorPalette* bar = CColorPalette::OfFrame(m_pFrame);
    if (dock && dock->m_bColorPalette && bar)
        SendMessage(bar->m_hWnd, WM_TRACKINFO_SELRECT, reinterpret_cast<WPARAM>(r), 0);
}

void CImageView::ToggleTrackInfo() {
    auto* dock = dynamic_cast<CDockChildWnd*>(m_pFrame);
    CColorPalette* bar = CColorPalette::OfFrame(m_pFrame);
    if (!dock || !bar)
        return;
    // The bar's real state decides, not the stored flag; the flag is then set to match, because
    // ReportBand tests it, and saved in the profile.
    const bool shown = bar->IsShown();
    dock->m_bColorPalette = shown ? 0 : 1;
    bar->Show(!shown);
    if (CWinApp* app = AfxGetApp())
        app->WriteProfileInt("Default", "color palette", dock->m_bColorPalette);
}

// Leaves the whole picture as the working area but with no active selection, so no outline is
// drawn.
void CImageView::Deselect() {
    TrackRect = RECT{0, 0, 0, 0};
    if (m_pDocument && m_pDocument->Image.SelectionActive) {
        CDibImage& picture = m_pDocument->Image;
        // Taken before SelectAll changes the area, as the old bounds are what must be recomposed,
        // with a pixel to spare on each side.
        const RECT kept = picture.Area ? picture.Area->BoundingRect() : picture.GetImageRect();
        picture.SelectAll();
        picture.SelectionActive = FALSE;
        DirtyRects.AddRect(RECT{kept.left - 1, kept.top - 1, kept.right + 1, kept.bottom + 1});
    }
    Invalidate();
}

void CImageView::SelectAll() {
    CWaitCursor wait;
    if (m_pDocument) {
        m_pDocument->Image.SelectAll();
        m_pDocument->Image.SelectionActive = TRUE;
        // An empty TrackRect also disables Inverse in OnUpdateCommand, so that command is for
        // dragged rectangles, not for Select All.
        TrackRect = RECT{0, 0, 0, 0};
    }
    Invalidate();
}

void CImageView::OnEditCopy() {
    CWaitCursor wait;
    if (m_pDocument && !m_pDocument->Image.CopyToClipboard(m_hWnd))
        AfxMessageBox(ImageText(kImgCopyFailedText).c_str(), MB_OK | MB_ICONEXCLAMATION);
}

// Prints one document of one page and returns 1 if EndPage succeeded, otherwise 0. EndDoc runs
// whenever StartDocA succeeded, even if the page failed. The DC remains the caller's to delete.
int CImageView::PrintOn(HDC dc) {
    if (!dc || !Offscreen)
        return 0;
    const std::string name = m_pDocument ? m_pDocument->GetPathName() : std::string();
    DOCINFOA info{sizeof(DOCINFOA), name.c_str(), nullptr, nullptr, 0};
    int printed = 0;
    if (StartDocA(dc, &info) > 0) {
        if (StartPage(dc) > 0) {
            const RECT source = Offscreen->GetImageRect();
            const RECT page = PicturePlacement(GetDeviceCaps(dc, HORZRES), GetDeviceCaps(dc, VERTRES),
                                               GetDeviceCaps(dc, LOGPIXELSX), GetDeviceCaps(dc, LOGPIXELSY),
                                               source.right - source.left, source.bottom - source.top);
            Offscreen->Draw(dc, &page, &source, nullptr);
            if (EndPage(dc) > 0)
                printed = 1;
        }
        EndDoc(dc);
    }
    return printed;
}

// Renders Offscreen unscaled into a 32-bit bitmap and returns it as a QImage, null without a
// picture. The selection outline is not in it, as OnPaint draws that on m_shown.
QImage CImageView::OffscreenImage() const {
    if (!Offscreen)
        return QImage();
    const RECT source = Offscreen->GetImageRect();
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(source.right, source.bottom, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    Offscreen->Draw(dc, &source, &source, nullptr);
    SelectObject(dc, old);
    DeleteDC(dc);
    // Without an alpha byte: the bitmap's fourth bytes are not all 0xFF,
    // and a recorded page would take them for transparency.
    QImage image = gdi::BitmapImage(bitmap).convertToFormat(QImage::Format_RGB888);
    DeleteObject(bitmap);
    return image;
}

int CImageView::OnPrintPreview() {
    if (!Offscreen)
        return IDCANCEL;
    QPrinter printer(QPrinter::HighResolution);
    const QImage picture = OffscreenImage();
    // As on paper.
    return RunPrintPreview(printer, m_hWnd, [picture](QPrinter* target) {
        // The picture is captured by value, so the preview can draw it again without touching
        // Offscreen, and PicturePlacement gives it the same place as PrintOn does.
        QPainter page(target);
        const RECT at = PicturePlacement(target->width(), target->height(), target->logicalDpiX(),
                                         target->logicalDpiY(), picture.width(), picture.height());
        page.drawImage(QRect(at.left, at.top, at.right - at.left, at.bottom - at.top), picture);
    });
}

void CImageView::OnPrintCommand() {
    // Set before the dialog opens, so a cancelled dialog counts too. From then on WindowProc sends
    // no printer-change notice for this view.
    m_bPrinting = true;
    QPrinter printer(QPrinter::HighResolution);
    // One page only.
    printer.setFromTo(1, 1);
    if (RunPrintDialog(printer, m_hWnd) != IDOK)
        return;
    const std::string output = printer.outputFileName().toStdString();
    // An output file name chosen in the dialog selects the "PDF" device writing to that file;
    // otherwise the named printer is opened. The temporary name strings last until the call has
    // returned.
    HDC dc = output.empty() ? CreateDCA(nullptr, printer.printerName().toStdString().c_str(), nullptr, nullptr)
                            : CreateDCA(nullptr, "PDF", output.c_str(), nullptr);
    if (!dc)
        return;
    PrintOn(dc);
    DeleteDC(dc);
}

void CImageView::RunZoom(UINT id) {
    const SIZE client = ClientSize();
    // Fitting depends on the window and picture sizes, so it needs a picture; the other zoom
    // commands work on the zoom state alone.
    if (id == kCmdFitOnScreen) {
        if (Offscreen)
            Zoom.ToggleFit(client.cx, client.cy, Offscreen->Width, Offscreen->Height);
    } else {
        Zoom.RunCommand(id);
    }
    UpdateScrollSizes();
    UpdateStatus(Zoom.Scale * 100.0);
    Invalidate();
}

// Handles zoom commands first, then the view's own, and offers the rest to the document. TRUE
// means taken, even where nothing was done, as for Cut and Paste.
BOOL CImageView::OnCommand(UINT id) {
    if (id == kCmdFitOnScreen || id == kCmdZoomNormal || id == kCmdZoomStepIn || id == kCmdZoomStepOut ||
        id == kCmdLargeSize || (id >= kCmdZoomInFirst && id <= kCmdZoomInLast) ||
        (id >= kCmdZoomOutFirst && id <= kCmdZoomOutLast)) {
        RunZoom(id);
        return TRUE;
    }
    switch (id) {
    case kCmdSelectTool:
        // Choosing the active tool again switches it off. The selection is dropped either way, and
        // ReleaseMouse runs after Tool is set so that it picks the new cursor.
        Tool = Tool == 1 ? 0 : 1;
        Deselect();
        ReleaseMouse();
        return TRUE;
    case kCmdPickColourTool:
        Tool = Tool == 2 ? 0 : 2;
        ReleaseMouse();
        return TRUE;
    case kCmdZoomTool:
        if (Tool == 3) {
            Tool = 0;
            // Leaving the zoom tool this way also returns the picture to normal zoom.
            RunZoom(kCmdZoomNormal);
        } else {
            Tool = 3;
        }
        ReleaseMouse();
        return TRUE;
    case kCmdSelectAll: SelectAll(); return TRUE;
    case kCmdDeselect: Deselect(); return TRUE;
    case kCmdInverse:
        if (m_pDocument && m_pDocument->Image.Area)
            m_pDocument->Image.Area->ToggleInverse();
        return TRUE;
    case kCmdCopy:
    case kCmdEditCopy: OnEditCopy(); return TRUE;
    case kCmdTrackInfo: ToggleTrackInfo(); return TRUE;
    case kCmdPrint:
    case kCmdPrint + 1: OnPrintCommand(); return TRUE;
    case kCmdPrintPreview: OnPrintPreview(); return TRUE;
    case kCmdCut:
    case kCmdPaste: return TRUE; // a picture here is not cut or pasted into
    case kCmdNewHexWindow:
        if (m_pDocument && !m_pDocument->GetPathName().empty()) {
            const std::string path = m_pDocument->GetPathName();
            if (g_pViewerContext) {
                // A path longer than the buffer is cut and still ends in a null character.
                std::snprintf(g_pViewerContext->FilePath, sizeof g_pViewerContext->FilePath, "%s", path.c_str());
                std::snprintf(g_pViewerContext->DocumentPath, sizeof g_pViewerContext->DocumentPath, "%s", path.c_str());
            }
            auto* frame = dynamic_cast<CDocFrame*>(m_pFrame);
            // The frame's file type goes before the document's when the frame is a CDocFrame.
            const std::uint32_t type = frame ? frame->m_nFileType : m_pDocument->FileType;
            TheApp().OpenDocumentByType(path, path, static_cast<int>(type), type, 1, "");
        }
        return TRUE;
    case kCmdOpenAssociated:
        if (m_pDocument && !m_pDocument->GetPathName().empty())
            ShellOpenFile(m_pDocument->GetPathName());
        return TRUE;
    default: break;
    }
    return m_pDocument ? m_pDocument->OnCommand(id) : FALSE;
}

// Reports whether a command is known, enabled and checked. Ids the view does not know go to the
// document, which may set enabled and text; their check mark stays 0.
BOOL CImageView::OnUpdateCommand(UINT id, BOOL& enabled, int* checked, std::string* text) {
    int check = 0;
    BOOL known = TRUE;
    enabled = TRUE;
    const CDibImage* picture = m_pDocument ? &m_pDocument->Image : nullptr;
    if (id == kCmdZoomNormal) {
        check = Zoom.ZoomInFactor == 1 && Zoom.ZoomOutDivisor == 1;
    } else if (id >= kCmdZoomInFirst && id <= kCmdZoomInLast) {
        // The id encodes the factor: with ZoomInFactor 2 the item 42805 is checked. ZoomingIn
        // keeps the zoom-in and zoom-out items from being checked together.
        check = Zoom.ZoomingIn && id == unsigned(Zoom.ZoomInFactor) + 42803;
    } else if (id >= kCmdZoomOutFirst && id <= kCmdZoomOutLast) {
        check = !Zoom.ZoomingIn && id == unsigned(Zoom.ZoomOutDivisor) + 42884;
    } else if (id == kCmdFitOnScreen) {
        check = Zoom.FitToWindow;
    } else if (id == kCmdLargeSize) {
        check = Zoom.LargeSize;
    } else if (id == kCmdZoomStepIn || id == kCmdZoomStepOut || id == kCmdSelectAll) {
    } else if (id == kCmdSelectTool || id == kCmdPickColourTool || id == kCmdZoomTool) {
        check = Tool == int(id == kCmdSelectTool ? 1 : id == kCmdPickColourTool ? 2 : 3);
    } else if (id == kCmdDeselect) {
        enabled = picture && picture->SelectionActive;
    } else if (id == kCmdInverse) {
        enabled = !RectEmpty(TrackRect);
        check = picture && picture->Area && picture->Area->IsInverse();
    } else if (id == kCmdNewHexWindow || id == kCmdOpenAssociated) {
    } else if (id == kCmdTrackInfo) {
        CColorPalette* bar = CColorPalette::OfFrame(m_pFrame);
        check = bar && bar->IsShown();
    } else if (id == kCmdCopy || id == kCmdEditCopy) {
        enabled = m_pDocument != nullptr;
    } else if (id == kCmdCut || id == kCmdPaste) {
        enabled = FALSE;
    } else if (id == kCmdPrint || id == kCmdPrint + 1 || id == kCmdPrintPreview) {
        enabled = Offscreen != nullptr;
    } else {
        known = m_pDocument ? m_pDocument->OnUpdateCommand(id, &enabled, text) : FALSE;
    }
    if (checked)
        *checked = check;
    return known;
}

void CImageView::OnContextMenu(POINT screen) {
    // The main window owns the menu: its items are updated and their
    // commands routed as the menu bar's are, to the active view.
    if (!g_pMainFrame)
        return;
    std::vector<MenuItem> items = ImageMenuResource(237);
    // The select and zoom tools add a submenu of their own below the common items.
    if (Tool == 1 || Tool == 3) {
        items.push_back({0, "", {}});
        items.push_back({0, ImageText(Tool == 1 ? kImgAreaMenuText : kImgZoomMenuText),
                         ImageMenuResource(Tool == 1 ? 329 : 324)});
    }
    // The popup has no parent, so the unique_ptr is what frees it when this function ends.
    std::unique_ptr<QMenu> menu(g_pMainFrame->BuildPopup(items, nullptr));
    g_pMainFrame->TrackPopupMenu(menu.get(), TPM_RIGHTBUTTON, screen);
}

// FALSE, with no tool active, lets WindowProc pass the message on to CWnd.
BOOL CImageView::OnSetCursor() {
    const HCURSOR cursor = Tool >= 1 && Tool <= 3 ? m_hToolCursors[Tool - 1] : nullptr;
    SetWindowCursor(m_hWnd, cursor);
    return cursor ? TRUE : FALSE;
}

// Returning true keeps ImageClient from passing the key on to QWidget. Without a main window, undo
// and redo keys are left untaken.
bool CImageView::PreTranslateKey(int qtKey, int qtModifiers) {
    const auto modifiers = Qt::KeyboardModifiers(qtModifiers);
    if (qtKey == Qt::Key_F10 && (modifiers & Qt::ShiftModifier)) {
        const QPoint at = m_pClient ? m_pClient->mapToGlobal(QPoint(0, 0)) + QPoint(5, 5) : QPoint(5, 5);
        OnContextMenu(POINT{at.x(), at.y()});
        return true;
    }
    // The keys the Edit menu shows for Undo and Redo.
    if ((modifiers & Qt::ControlModifier) && (qtKey == Qt::Key_Z || qtKey == Qt::Key_Y) && g_pMainFrame) {
        g_pMainFrame->TranslateAccelerator(qtKey == Qt::Key_Z ? kCmdUndo : kCmdRedo);
        return true;
    }
    return false;
}

// Abandons a drag without making a selection, unlike OnLButtonUp, and sets the current tool's
// cursor at once rather than at the next mouse move.
void CImageView::ReleaseMouse() {
    if (m_tracking) {
        m_tracking = false;
        if (OnBandMoved)
            OnBandMoved(nullptr);
        Invalidate();
    }
    // The grab is released only if this widget holds it, so one belonging to another widget is
    // left alone.
    if (m_pClient && QWidget::mouseGrabber() == m_pClient)
        m_pClient->releaseMouse();
    OnSetCursor();
}

// Moves one axis by 16 pixels, by a client page or to the thumb. The reference changes m_scroll
// directly and may overshoot: from 1000, a page of 600 gives 1600, which UpdateScrollSizes cuts to
// 1400 if that is the limit. Other codes change nothing.
void CImageView::OnScroll(int bar, UINT code, int position) {
    const SIZE client = ClientSize();
    LONG& at = bar == SB_HORZ ? m_scroll.x : m_scroll.y;
    const LONG page = bar == SB_HORZ ? client.cx : client.cy;
    switch (code) {
    case SB_LINEUP: at -= 16; break;
    case SB_LINEDOWN: at += 16; break;
    case SB_PAGEUP: at -= page; break;
    case SB_PAGEDOWN: at += page; break;
    case SB_THUMBPOSITION:
    case SB_THUMBTRACK: at = position; break;
    default: return;
    }
    UpdateScrollSizes();
    Invalidate();
}

LRESULT CImageView::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_VSCROLL: OnScroll(SB_VERT, LOWORD(wParam), static_cast<short>(HIWORD(wParam))); return 0;
    case WM_HSCROLL: OnScroll(SB_HORZ, LOWORD(wParam), static_cast<short>(HIWORD(wParam))); return 0;
    // The result is 0 for a handled command and 1 for one that nobody took.
    case WM_COMMAND: return OnCommand(LOWORD(wParam)) ? 0 : 1;
    case WM_SETCURSOR:
        // TRUE ends the handling here; otherwise the base class would get the message and could
        // replace the tool's cursor.
        if (OnSetCursor())
            return TRUE;
        break;
    case WM_SETTINGCHANGE: {
        const LRESULT result = CWnd::WindowProc(message, wParam, lParam);
        // The printer settings live in the "windows" section; a view that
        // has printed keeps them as they were.
        const char* section = reinterpret_cast<const char*>(lParam);
        // lParam may be null when no section is named, so it is tested before the comparison,
        // which ignores case.
        if (section && QString::fromUtf8(section).compare("windows", Qt::CaseInsensitive) == 0 && !m_bPrinting)
            TheApp().NotifyPrinterChanged(TRUE);
        return result;
    }
    default: break;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

} // namespace viewers
