// The thumbnail view's own painting: the grey background, each row's
// thumbnail centred in its cell on a white border with a frame, the mark,
// and the name below in grey. The control never draws a row itself in this
// mode. GUI thread.
#include <algorithm>

#include <QPainter>
#include <QTextLayout>

#include "filemanager/brisktreeview.h"
#include "filemanager/filelistview.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/sysimagelist.h"

namespace {

constexpr QRgb kThumbnailBackground = qRgb(247, 247, 247);
// The frame's COLORREF values 0x574DA1 and 0xEFDBD6.
constexpr QRgb kFrameSelected = qRgb(0xA1, 0x4D, 0x57);
// A COLORREF holds red in its lowest byte, so 0xEFDBD6 is read from the right: red D6, green DB,
// blue EF.
constexpr QRgb kFrameNormal = qRgb(0xD6, 0xDB, 0xEF);
constexpr QRgb kLabelColour = qRgb(0x80, 0x80, 0x80);

// The right and bottom of a RECT lie just past its last pixel, so the differences are the true
// width and height.
QRect ToQRect(const win::RECT& r) {
    return QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
}

// The name in as many lines as the rectangle holds, word-wrapped, the last
// one ending in an ellipsis when the name goes on.
void DrawLabel(QPainter& painter, const QRect& rect, const QString& text) {
    const QFontMetrics metrics = painter.fontMetrics();
    // With a rectangle 40 high and lines of 15 this gives 2. The inner max avoids a division by
    // zero, the outer one keeps at least one line in a very low rectangle.
    const int most = std::max(1, rect.height() / std::max(1, metrics.height()));
    QTextLayout layout(text, painter.font());
    QTextOption option(Qt::AlignHCenter);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    std::vector<QString> lines;
    for (int n = 0; n < most; ++n) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(rect.width());
        QString part = text.mid(line.textStart(), line.textLength());
        // The last line is cut from all the remaining text, not from its own part, which already
        // fits and would get no ellipsis.
        if (n == most - 1 && line.textStart() + line.textLength() < text.size())
            part = metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, rect.width());
        // A wrapped line can keep the space it broke at, which would push the centred text off the
        // middle.
        lines.push_back(part.trimmed());
    }
    layout.endLayout();
    painter.setPen(QColor(kLabelColour));
    for (std::size_t n = 0; n < lines.size(); ++n)
        painter.drawText(QRect(rect.left(), rect.top() + int(n) * metrics.height(), rect.width(), metrics.height()),
                         Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextDontClip, lines[n]);
}

} // namespace

void CFileListView::RebuildThumbnailImages() {
    const int width = m_pBar ? m_pBar->ThumbnailWidth() : 88;
    const int height = m_pBar ? m_pBar->ThumbnailHeight() : 88;
    win::HIMAGELIST old = m_hThumbnailImages;
    // The old list is destroyed only after the control has been given the new one, so the control
    // is never left with a dead handle.
    m_hThumbnailImages = win::ImageList_Create(width, height, win::ILC_MASK, 1, 10);
    if (m_hThumbnailImages) {
        QImage blank(width, height, QImage::Format_RGB32);
        blank.fill(Qt::white);
        // White is also the mask colour, so this first image, index 0, is fully transparent.
        // OnCustomDrawItem takes index 0 to mean that there is no picture to draw yet.
        win::ImageList_AddMasked(m_hThumbnailImages, blank, 0xFFFFFF);
    }
    if (GetSafeHwnd())
        SetImageList(m_hThumbnailImages, win::LVSIL_NORMAL);
    if (old)
        win::ImageList_Destroy(old);
}

// The bitmap has the full box size but the icon fills only its top left corner, so the size
// reported is 32 x 32, the part to be shown. Without an item or icon the result is null and width
// and height stay untouched.
win::HBITMAP CFileListView::MakeIconThumbnail(const FileListItem* item, int* width, int* height) {
    const int icon = item ? GetShellIconIndex(item->absolute, win::SHGFI_LARGEICON) : -1;
    if (icon < 0)
        return nullptr;
    QImage box(kThumbnailBoxWidth, kThumbnailBoxHeight, QImage::Format_RGB32);
    box.fill(Qt::white);
    QPainter painter(&box);
    win::ImageList_Draw(win::GetSystemImageList(win::TRUE), icon, &painter, 0, 0, win::ILD_TRANSPARENT);
    painter.end();
    *width = 32;
    *height = 32;
    return win::gdi::BitmapFromImage(box);
}

// The same test opens OnCustomDrawItem, so background and rows switch to this painting together;
// keep the two alike.
win::BOOL CFileListView::OnPaintBackground(QPainter& painter, const QRect& area) {
    if (m_nViewMode != kViewThumbnails || !m_nThumbnailStyle)
        return win::FALSE;
    painter.fillRect(area, QColor(kThumbnailBackground));
    return win::TRUE;
}

win::BOOL CFileListView::OnCustomDrawItem(QPainter& painter, int index) {
    if (m_nViewMode != kViewThumbnails || !m_nThumbnailStyle)
        return win::FALSE;
    win::LVITEM row;
    row.mask = win::LVIF_IMAGE | win::LVIF_PARAM | win::LVIF_STATE;
    row.iItem = index;
    row.stateMask = win::LVIS_SELECTED | win::LVIS_FOCUSED;
    // A row that cannot be read is still reported as drawn, so it simply stays blank.
    if (!GetItem(&row))
        return win::TRUE;
    const auto* item = reinterpret_cast<const FileListItem*>(row.lParam);
    win::RECT iconRect{}, labelRect{};
    GetItemRect(index, &iconRect, win::LVIR_ICON);
    GetItemRect(index, &labelRect, win::LVIR_LABEL);
    const QRect cell = ToQRect(iconRect);
    painter.save();
    if (row.iImage != 0 && item && item->thumbnail) {
        const QImage stored = win::gdi::BitmapImage(item->thumbnail);
        // The bitmap may be larger than its picture, as MakeIconThumbnail's is, so only the stated
        // part is taken.
        const QImage picture = stored.copy(0, 0, item->thumbnailWidth, item->thumbnailHeight);
        QImage framed;
        // The 8 pixels leave room for border and frame. In a cell 88 wide, pictures up to 80 are
        // drawn unscaled and become 84 with two white pixels on each side; larger ones are shrunk
        // below.
        if (item->thumbnailWidth <= cell.width() - 8 && item->thumbnailHeight <= cell.height() - 8) {
            framed = QImage(picture.width() + 4, picture.height() + 4, QImage::Format_RGB32);
            framed.fill(Qt::white);
            QPainter p(&framed);
            p.drawImage(2, 2, picture);
        } else {
            const win::SIZE fit =
                FitIntoBox(item->thumbnailWidth, item->thumbnailHeight, cell.width() - 8, cell.height() - 8);
            // The max keeps a very thin picture at least one pixel wide or high if the fit comes
            // out as 0.
            framed = QImage(std::max(1, fit.cx) + 4, std::max(1, fit.cy) + 4, QImage::Format_RGB32);
            framed.fill(Qt::white);
            // This painter ends with its block, before the finished image is drawn into the cell.
            QPainter p(&framed);
            p.setRenderHint(QPainter::SmoothPixmapTransform);
            p.drawImage(QRect(2, 2, std::max(1, fit.cx), std::max(1, fit.cy)), picture);
        }
        const QPoint at(cell.left() + (cell.width() - framed.width()) / 2 + 1,
                        cell.top() + (cell.height() - framed.height()) / 2 + 1);
        painter.drawImage(at, framed);
        QPen pen(QColor((row.state & win::LVIS_SELECTED) ? kFrameSelected : kFrameNormal));
        pen.setWidth(2);
        pen.setJoinStyle(Qt::MiterJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // Two pixels wide, just outside the white border.
        painter.drawRect(QRect(at, framed.size()).adjusted(-1, -1, 1, 1));
        // Drawn after the picture so that the mark lies on top, in the cell's corner rather than
        // the picture's.
        if (item->marked)
            win::ImageList_Draw(win::GetSystemImageList(win::TRUE), win::kSysImageOverlayMark, &painter, cell.left(),
                                cell.top(), win::ILD_TRANSPARENT);
    }
    // Outside the picture's block, so a row without a thumbnail still shows its name. Below slider
    // position 2, or without a bar, there is no name. The label takes the cell's width and only
    // its top and bottom from the control.
    if (m_pBar && m_pBar->SliderPosition() >= 2) {
        const QRect label(cell.left(), labelRect.top, cell.width(), labelRect.bottom - labelRect.top);
        DrawLabel(painter, label, QString::fromStdString(GetItemText(index, 0)));
    }
    // Undoes the pen and brush set above, so they do not carry over into whatever is painted next.
    painter.restore();
    return win::TRUE;
}
