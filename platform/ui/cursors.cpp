/*
 * Paints tool cursors with QPainter, packs them into monochrome cursor handles, and turns handles
 * back into Qt cursors for widgets. LoadCursor finds the id in kPictures, lets the entry's
 * function paint on a transparent image, and has FromPicture split that image into mask bits.
 * SetWindowCursor goes the other way: it finds the window's widget and gives it what CursorOf
 * recovers from the handle. The pictures, the masks and the hot spots all assume the square of
 * kSize pixels.
 */
#include "platform/ui/cursors.h"

#include <array>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace win {

namespace {

constexpr int kSize = 32;

// One row of the table: hotX and hotY count pixels from the top left, and draw paints on a picture
// that starts fully transparent.
struct CursorPicture {
    UINT id;
    int hotX, hotY;
    void (*draw)(QPainter&);
};

// Each shape is drawn twice: a wide white stroke, then a narrow black one,
// so that the cursor reads on dark and light pictures alike.
void Stroke(QPainter& p, const QPainterPath& path) {
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(path);
    p.setPen(QPen(Qt::black, 1, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
    p.drawPath(path);
}

void DrawCrossHair(QPainter& p) {
    // Open at the centre, so that the pixel under the hot spot stays visible.
    QPainterPath path;
    // Halves are pixel centres, so the lines cross in pixel 15, the hot spot. The white pen's
    // square caps reach 1.5 further, from 12.5 to 14 and from 18.5 back to 17, which leaves pixels
    // 14 to 16 open.
    path.moveTo(15.5, 1.5);
    path.lineTo(15.5, 12.5);
    path.moveTo(15.5, 18.5);
    path.lineTo(15.5, 29.5);
    path.moveTo(1.5, 15.5);
    path.lineTo(12.5, 15.5);
    path.moveTo(18.5, 15.5);
    path.lineTo(29.5, 15.5);
    Stroke(p, path);
}

void DrawPipette(QPainter& p) {
    // The tip at the bottom left, the bulb at the top right.
    QPainterPath body;
    body.moveTo(1.5, 29.5);
    body.lineTo(3.5, 23.5);
    body.lineTo(17.5, 9.5);
    body.lineTo(21.5, 13.5);
    body.lineTo(7.5, 27.5);
    body.closeSubpath();
    QPainterPath bulb;
    bulb.addEllipse(QRectF(19.5, 3.5, 8, 8));
    // Both white outlines come before any black, or the bulb's halo would wipe out part of the
    // body's black edge.
    p.setPen(QPen(Qt::white, 3));
    p.setBrush(Qt::white);
    p.drawPath(body);
    p.drawPath(bulb);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawPath(body);
    p.setBrush(Qt::black);
    p.drawPath(bulb);
}

void DrawMagnifier(QPainter& p) {
    QPainterPath lens;
    lens.addEllipse(QRectF(3.5, 3.5, 18, 18));
    QPainterPath handle;
    handle.moveTo(19.5, 19.5);
    handle.lineTo(28.5, 28.5);
    QPainterPath plus;
    plus.moveTo(12.5, 8.5);
    plus.lineTo(12.5, 16.5);
    plus.moveTo(8.5, 12.5);
    plus.lineTo(16.5, 12.5);
    // The handle goes first, so that the lens's white fill covers the round cap that reaches
    // inside it. The lens's centre, 3.5 + 9 = 12.5, lies in the hot spot's pixel 12.
    p.setPen(QPen(Qt::white, 5, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(handle);
    p.setPen(QPen(Qt::black, 3, Qt::SolidLine, Qt::RoundCap));
    p.drawPath(handle);
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::white);
    p.drawPath(lens);
    p.setBrush(Qt::NoBrush);
    p.drawPath(plus);
}

constexpr std::array<CursorPicture, 3> kPictures{{
    {IDC_ZOOM_TOOL, 12, 12, DrawMagnifier},
    {IDC_PICK_COLOR_TOOL, 1, 30, DrawPipette},
    {IDC_SELECT_AREA_TOOL, 15, 15, DrawCrossHair},
}};

// The AND and XOR bits of a picture: transparent pixels keep the screen
// (AND 1, XOR 0), the others are black (0, 0) or white (0, 1).
HCURSOR FromPicture(const QImage& picture, int hotX, int hotY) {
    // Four bytes a row and 128 a mask. Both masks start at zero, so a pixel that sets no bit comes
    // out black.
    constexpr int stride = kSize / 8;
    std::vector<BYTE> andBits(stride * kSize, 0), xorBits(stride * kSize, 0);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x) {
            const QRgb c = picture.pixel(x, y);
            // The leftmost pixel is the highest bit: x = 10 falls in byte 1 with bit 0x20.
            const BYTE bit = static_cast<BYTE>(0x80 >> (x & 7));
            if (qAlpha(c) < 128)
                andBits[std::size_t(y * stride + x / 8)] |= bit;
            else if (qGray(c) >= 128)
                xorBits[std::size_t(y * stride + x / 8)] |= bit;
        }
    return CreateCursor(nullptr, hotX, hotY, kSize, kSize, andBits.data(), xorBits.data());
}

} // namespace

HCURSOR LoadCursor(HINSTANCE module, UINT id) {
    // A module other than null gets null even for an id that the table holds.
    if (module)
        return nullptr;
    for (const CursorPicture& c : kPictures) {
        if (c.id != id)
            continue;
        QImage picture(kSize, kSize, QImage::Format_ARGB32);
        picture.fill(Qt::transparent);
        {
            // The inner block ends the painter before FromPicture reads the picture.
            QPainter p(&picture);
            c.draw(p);
        }
        return FromPicture(picture, c.hotX, c.hotY);
    }
    return nullptr;
}

QCursor CursorOf(HCURSOR cursor) {
    ICONINFO info{};
    if (!cursor || !GetIconInfo(cursor, &info))
        return QCursor(Qt::ArrowCursor);
    // Drawing over black and over white tells the kinds of pixel apart. An opaque one is equal in
    // both, a transparent one takes each background (dark, then light), and an inverting one comes
    // out the other way round (light, then dark).
    const QImage overBlack = gdi::IconImage(cursor, qRgb(0, 0, 0)).convertToFormat(QImage::Format_RGB32);
    const QImage overWhite = gdi::IconImage(cursor, qRgb(255, 255, 255)).convertToFormat(QImage::Format_RGB32);
    // The loop reads both pictures at the same coordinates, so their sizes must agree.
    if (overBlack.isNull() || overBlack.size() != overWhite.size())
        return QCursor(Qt::ArrowCursor);
    QImage shown(overBlack.size(), QImage::Format_ARGB32);
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) {
            const QRgb b = overBlack.pixel(x, y), w = overWhite.pixel(x, y);
            if (b == w)
                shown.setPixel(x, y, b | 0xFF000000u);
            else if (qGray(b) < 128 && qGray(w) >= 128)
                shown.setPixel(x, y, 0); // the screen shows through
            else
                shown.setPixel(x, y, 0xFF000000u); // inverted: black reads best
        }
    return QCursor(QPixmap::fromImage(shown), static_cast<int>(info.xHotspot), static_cast<int>(info.yHotspot));
}

BOOL SetWindowCursor(HWND window, HCURSOR cursor) {
    CWnd* wnd = CWnd::FromHandle(window);
    QWidget* widget = wnd ? wnd->GetWidget() : nullptr;
    if (!widget)
        return FALSE;
    // Null removes the widget's own cursor instead of setting an arrow; Qt then shows the
    // parent's, which is the arrow if no ancestor has another.
    if (cursor)
        widget->setCursor(CursorOf(cursor));
    else
        widget->unsetCursor();
    return TRUE;
}

} // namespace win
