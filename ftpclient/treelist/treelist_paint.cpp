// The tree list's geometry and look: row heights, fonts, colours, image
// lists and check boxes, scroll bars, painting, hit testing, item
// rectangles and bringing items into view.
//
// Painting is our own pixel code (lines of single dots, filled rectangles,
// text placed by the font's metrics), so a measured width is the drawn
// width and tests can check pixels.
#include <algorithm>

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QStyle>

#include "ftpclient/treelist/treelist.h"
#include "platform/gdi/syscolors.h"

namespace win {
namespace {

// COLORREF keeps red in its low byte and blue in its third, unlike Qt's RGB words, so the channels
// are taken out one by one.
QColor ToQColor(COLORREF c) {
    return QColor(GetRValue(c), GetGValue(c), GetBValue(c));
}

// Seven eighths of base and one eighth of mark, per channel.
COLORREF MarkMix(COLORREF base, COLORREF mark) {
    // The shift divides each channel by 8 and the mask drops bits that slid in from the channel
    // above. The largest sum is 31 * 7 + 31 = 248, so no channel carries into the next; a white
    // base with a black mark gives 217 per channel.
    return ((base >> 3) & 0x1F1F1F) * 7 + ((mark >> 3) & 0x1F1F1F);
}

// Per channel, with the half rounded down: 218 and 200 give 209.
COLORREF Average(COLORREF a, COLORREF b) {
    return RGB((GetRValue(a) + GetRValue(b)) / 2, (GetGValue(a) + GetGValue(b)) / 2,
               (GetBValue(a) + GetBValue(b)) / 2);
}

void Fill(QPainter& p, int x, int y, int w, int h, COLORREF c) {
    // Callers pass differences such as right - x, which drop to zero or below when a column is
    // narrower than its indent or image. Nothing is drawn then.
    if (w > 0 && h > 0)
        p.fillRect(x, y, w, h, ToQColor(c));
}

// The dotted pen: every other pixel, the pattern fixed to the pixel grid.
void DottedV(QPainter& p, int x, int y0, int y1, COLORREF c) {
    // y0 | 1 is the first odd y at or after y0 (4 gives 5, 5 stays 5), and y1 is exclusive. Since
    // the dots follow absolute y, line pieces of adjoining rows join evenly even when the row
    // height is odd.
    for (int y = y0 | 1; y < y1; y += 2)
        Fill(p, x, y, 1, 1, c);
}

void DottedH(QPainter& p, int x0, int x1, int y, COLORREF c) {
    // Starts on the first x where x + y is even: x0 = 3 on y = 4 starts at 4. x1 is exclusive.
    for (int x = x0 + ((x0 + y) & 1); x < x1; x += 2)
        Fill(p, x, y, 1, 1, c);
}

void DottedFrame(QPainter& p, const QRect& r, COLORREF c) {
    // QRect's right() and bottom() are the last pixels inside, while the dotted lines take
    // exclusive ends, hence the + 1.
    DottedH(p, r.left(), r.right() + 1, r.top(), c);
    DottedH(p, r.left(), r.right() + 1, r.bottom(), c);
    DottedV(p, r.left(), r.top(), r.bottom() + 1, c);
    DottedV(p, r.right(), r.top(), r.bottom() + 1, c);
}

// A flat check box in a 13x13 square: frame, white inside, the tick.
void FlatCheckBox(QPainter& p, int x, int y, bool checked) {
    Fill(p, x, y, 13, 13, GetSysColor(COLOR_BTNSHADOW));
    // The smaller fill leaves a one pixel ring of the first one as the frame.
    Fill(p, x + 1, y + 1, 11, 11, GetSysColor(COLOR_WINDOW));
    if (!checked)
        return;
    COLORREF tick = GetSysColor(COLOR_WINDOWTEXT);
    for (int i = 0; i < 7; ++i) {
        // Seven strokes of three pixels each: their tops go down 5, 6, 7 for i = 0 to 2, then up
        // 6, 5, 4, 3 for i = 3 to 6. The tick spans x + 3 to x + 9 and so stays inside the frame.
        int ty = i < 3 ? y + 5 + i : y + 7 - (i - 2);
        Fill(p, x + 3 + i, ty, 1, 3, tick);
    }
}

} // namespace

// ---- fonts and heights

const QFont& TreeList::FontFor(UINT state) const {
    // A font given by the caller is used for bold items too; a separate bold face exists just for
    // the default font.
    return (state & TVIS_BOLD) && !m_bOwnFont ? m_boldFont : m_font;
}

// Goes through FontFor like PaintLabel, so the bold width measured here belongs to the font that
// gets drawn.
int TreeList::MeasureText(const std::string& text, bool bold) const {
    QFontMetrics metrics(bold ? FontFor(TVIS_BOLD) : m_font);
    return metrics.horizontalAdvance(QString::fromUtf8(text));
}

// A null font goes back to the application's font in normal weight plus a bold copy. Either way
// the text metrics, the cached widths and the row height are renewed, as all of them depend on the
// font.
void TreeList::SetFont(const QFont* font) {
    if (font) {
        m_font = *font;
        m_boldFont = *font;
        m_bOwnFont = true;
    } else {
        m_font = QApplication::font();
        m_font.setWeight(QFont::Normal);
        m_boldFont = m_font;
        m_boldFont.setWeight(QFont::Bold);
        m_bOwnFont = false;
    }
    QFontMetrics metrics(m_font);
    m_nTextHeight = metrics.height();
    // One more than the ascent: PaintLabel draws its underline at this offset, which puts it one
    // pixel row below the baseline.
    m_nTextAscent = metrics.ascent() + 1;
    // Shifts the text of boxed labels one pixel left in a fixed pitch font; PaintLabel's plain
    // branch does not apply it.
    m_nPitchCorrection = QFontInfo(m_font).fixedPitch() ? -1 : 0;
    // A width of 0 means not measured yet, so PaintLabel measures each text again with the new
    // font. Slot 0 is skipped because index 0 stands for no item.
    for (UINT i = 1; i < m_nCapacity; ++i) {
        m_items[i].textWidth = 0;
        for (auto& column : m_cells)
            if (column[i])
                column[i]->textWidth = 0;
    }
    RecomputeRowHeight();
}

// Takes the tallest of text and image lists, each with two pixels to spare, then adds the grid
// line, then rounds up to even. Text of 16 gives 18, 19 with grid lines, and 20 with
// TLS_EVENHEIGHT. A height set through SetItemHeight is left alone, but the page counts are still
// renewed.
void TreeList::RecomputeRowHeight() {
    if (!m_bHeightFixed) {
        int height = std::max(10, m_nTextHeight + 2);
        if (m_hStateImages)
            height = std::max(height, m_nStateImageHeight + 2);
        if (m_hImages)
            height = std::max(height, m_nImageHeight + 2);
        if (m_dwExStyle & TLS_EX_GRIDLINES)
            ++height;
        // Must come after the grid line is added, or that pixel would make an even height odd
        // again.
        if ((m_dwStyle & TLS_EVENHEIGHT) && (height & 1))
            ++height;
        m_nRowHeight = height;
    }
    RecomputePage();
    InvalidateAll();
}

// Passing -1 returns to the measured height; any other value fixes it until the next -1. The
// height before the call is returned.
LRESULT TreeList::SetItemHeight(int height) {
    LRESULT previous = m_nRowHeight;
    if (height == -1) {
        m_bHeightFixed = false;
    } else {
        // Clears the lowest bit, so 21 becomes 20 unless TLS_EX_ODDHEIGHT is set.
        if (!(m_dwExStyle & TLS_EX_ODDHEIGHT))
            height &= ~1;
        // The lower limit of 1 matters because RecomputePage and HitTest divide by the row height;
        // a request of 0 becomes 1.
        m_nRowHeight = std::clamp(height, 1, 256);
        m_bHeightFixed = true;
    }
    // Comes first because the scroll bars are given the full rows per page, which this renews.
    RecomputeRowHeight();
    ClampTopRow();
    UpdateScrollBars();
    return previous;
}

LRESULT TreeList::SetIndent(int indent) {
    LRESULT previous = m_nIndent;
    // Values outside 5 to 64 are pulled to the nearer limit rather than refused.
    m_nIndent = std::clamp(indent, 5, 64);
    InvalidateAll();
    return previous;
}

void TreeList::RecomputePage() {
    // A header taller than the client area leaves a body of 0, not a negative one.
    m_nBodyHeight = std::max(0, m_nClientHeight - m_nHeaderHeight);
    // Rounded up, so a row cut off at the bottom counts and gets painted; the next line rounds
    // down for scrolling. A body of 100 with rows of 18 gives 6 rows in part and 5 in full.
    m_nRowsPerPage = (m_nBodyHeight + m_nRowHeight - 1) / m_nRowHeight;
    m_nFullRowsPerPage = m_nBodyHeight / m_nRowHeight;
}

// ---- colours

void TreeList::ResetColours() {
    // Entries not named below stay 0, which is black. The two mark colours are skipped by the loop
    // and worked out after it.
    COLORREF defaults[TLC_COUNT] = {};
    defaults[TLC_BACKGROUND] = GetSysColor(COLOR_WINDOW);
    defaults[TLC_ODDROW] = GetSysColor(COLOR_INFOBK);
    defaults[TLC_EVENROW] = GetSysColor(COLOR_WINDOW);
    defaults[TLC_GRID] = GetSysColor(COLOR_BTNFACE);
    defaults[TLC_TEXT] = GetSysColor(COLOR_WINDOWTEXT);
    defaults[TLC_BUTTONSIGN] = GetSysColor(COLOR_WINDOWTEXT);
    defaults[TLC_BUTTONFRAME] = GetSysColor(COLOR_BTNSHADOW);
    // COLORREF keeps blue in bits 16 to 23, so this inverts the blue channel alone: black window
    // text becomes pure blue.
    defaults[TLC_DROPTEXT] = GetSysColor(COLOR_WINDOWTEXT) ^ 0xFF0000;
    defaults[TLC_INSERTMARK] = GetSysColor(COLOR_INFOBK);
    for (int i = 0; i < TLC_COUNT; ++i)
        if (!m_colourSet[i] && i != TLC_MARKODD && i != TLC_MARKEVEN)
            m_colours[i] = defaults[i];
    COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT);
    // Mixed after the loop because it starts from the row colour now in force, so a row colour set
    // by the caller also tints its mark colour.
    if (!m_colourSet[TLC_MARKODD])
        m_colours[TLC_MARKODD] = MarkMix(m_colours[TLC_ODDROW], highlight);
    if (!m_colourSet[TLC_MARKEVEN])
        m_colours[TLC_MARKEVEN] = MarkMix(m_colours[TLC_EVENROW], highlight);
}

// Returns the previous colour, or -1 for an index out of range. Both -1 and CLR_DEFAULT drop the
// caller's colour and bring back the default.
LRESULT TreeList::SetColour(WPARAM index, LPARAM colour) {
    if (index >= TLC_COUNT)
        return -1;
    LRESULT previous = m_colours[index];
    if (colour == -1 || static_cast<COLORREF>(colour) == CLR_DEFAULT) {
        m_colourSet[index] = false;
    } else {
        m_colourSet[index] = true;
        m_colours[index] = static_cast<COLORREF>(colour);
    }
    // Needed after a set as well as after a reset, since the mark colours derive from the row
    // colours.
    ResetColours();
    InvalidateAll();
    return previous;
}

LRESULT TreeList::GetColour(WPARAM index) const {
    return index < TLC_COUNT ? static_cast<LRESULT>(m_colours[index]) : -1;
}

// The row counts from 0 at the top of the list, not of the view, so stripes move with their rows
// when scrolling. Disabled comes first and overrides marks and the caller's colours; then a full
// row mark, then stripes, then the plain background.
COLORREF TreeList::RowColour(int row, bool marked) const {
    bool alt = (m_dwExStyle & TLS_EX_ALTROWS) != 0;
    bool odd = (row & 1) != 0;
    if (!m_bEnabled) {
        COLORREF scroll = GetSysColor(COLOR_SCROLLBAR);
        COLORREF window = GetSysColor(COLOR_WINDOW);
        // Two parts scroll bar colour and one part window. With 200 and 255 this is 218, and
        // averaging with 200 gives 209 for odd striped rows.
        COLORREF grid = RGB((2 * GetRValue(scroll) + GetRValue(window)) / 3,
                            (2 * GetGValue(scroll) + GetGValue(window)) / 3,
                            (2 * GetBValue(scroll) + GetBValue(window)) / 3);
        return alt && odd ? Average(grid, scroll) : scroll;
    }
    // Without TLS_EX_ALTROWS, marked rows take TLC_MARKODD whatever their number.
    if (marked && (m_dwExStyle & TLS_EX_FULLROWMARK))
        return alt && !odd ? m_colours[TLC_MARKEVEN] : m_colours[TLC_MARKODD];
    if (alt)
        return odd ? m_colours[TLC_ODDROW] : m_colours[TLC_EVENROW];
    return m_colours[TLC_BACKGROUND];
}

// ---- image lists and check boxes

LRESULT TreeList::SetImageList(WPARAM kind, HIMAGELIST list) {
    // Other kinds change nothing and return 0, which is also the answer when no list was set
    // before.
    if (kind != TVSIL_NORMAL && kind != TVSIL_STATE)
        return 0;
    // The references pick one set of members, so the code below serves both kinds of list.
    HIMAGELIST& slot = kind == TVSIL_NORMAL ? m_hImages : m_hStateImages;
    int& width = kind == TVSIL_NORMAL ? m_nImageWidth : m_nStateImageWidth;
    int& height = kind == TVSIL_NORMAL ? m_nImageHeight : m_nStateImageHeight;
    HIMAGELIST previous = slot;
    // A handle that is not an image list counts as none, so null removes the list. The old one is
    // returned and not destroyed here.
    slot = ImageList_IsList(list) ? list : nullptr;
    // Cleared first so that without a list the sizes are 0.
    width = height = 0;
    if (slot)
        ImageList_GetIconSize(slot, &width, &height);
    RecomputeRowHeight();
    return reinterpret_cast<LRESULT>(previous);
}

void TreeList::BuildCheckBoxes() {
    // A state image list that is already there is kept and not replaced by check boxes.
    if (!(m_dwStyle & TVS_CHECKBOXES) || m_hStateImages)
        return;
    COLORREF key = GetSysColor(COLOR_HIGHLIGHT);
    // Three 16x16 images side by side: 0 stays all key colour and so shows nothing, 1 is the empty
    // box, 2 the ticked one. PaintItemColumn takes the image number from bits 12 to 15 of the
    // state, so 0x1000 is unchecked and 0x2000 checked.
    QImage bitmap(48, 16, QImage::Format_RGB32);
    bitmap.fill(ToQColor(key));
    {
        // The inner block ends the painter before the bitmap is handed to the image list.
        QPainter painter(&bitmap);
        FlatCheckBox(painter, 17, 2, false);
        FlatCheckBox(painter, 33, 2, true);
    }
    HIMAGELIST list = ImageList_Create(16, 16, ILC_COLORDDB | ILC_MASK, 3, 14);
    if (!list)
        return;
    ImageList_AddMasked(list, bitmap, key);
    // Going through SetImageList also records the image size and makes the rows tall enough.
    SetImageList(TVSIL_STATE, list);
}

// ---- scrolling

void TreeList::UpdateScrollBars() {
    if (!m_pWidget)
        return;
    int rows = static_cast<int>(m_rows.size());
    int vMax = (m_dwStyle & TVS_NOSCROLL) ? 0 : rows;
    // m_edges[m_nColumns] is the right edge of the last column. Without columns the extent is the
    // widest label painted so far.
    int extent = m_nColumns ? m_edges[m_nColumns] - 1 : m_nWidestLabel;
    // Either style alone gives a range of 0; TVS_NOSCROLL stops both bars, TLS_EX_NOHSCROLL just
    // this one.
    int hMax = (m_dwStyle & TVS_NOSCROLL) || (m_dwExStyle & TLS_EX_NOHSCROLL) ? 0 : extent;
    m_pWidget->SetBars(vMax, m_nFullRowsPerPage, m_nTopRow, hMax, m_nClientWidth, m_nXPos);
}

void TreeList::UpdateHeaderGeometry() {
    // The header moves left by the scroll position and grows by the same amount, so its right end
    // stays at m_nClientWidth - 1.
    if (m_pHeader)
        m_pHeader->setGeometry(-m_nXPos, 0, m_nClientWidth + m_nXPos - 1, m_nHeaderHeight);
}

int TreeList::ClampedXPos(int xPos) const {
    // 2 * (width / 2) is the width rounded down to even: with columns ending at 500 and a client
    // of 301 the highest position is 200. Without columns the label may scroll until half the
    // client is empty.
    int xMax = m_nColumns ? m_edges[m_nColumns] - 2 * (m_nClientWidth / 2) : m_nWidestLabel - m_nClientWidth / 2;
    // The outer max comes last, so content narrower than the client, with a negative xMax, gives
    // 0.
    return std::max(0, std::min(xPos, xMax));
}

// A wider client or narrower columns lower the highest position: the view
// keeps within it, else the first columns stay out of view with no scroll
// bar left to bring them back.
void TreeList::ClampXPos() {
    const int xPos = ClampedXPos(m_nXPos);
    if (xPos == m_nXPos)
        return;
    m_nXPos = xPos;
    UpdateHeaderGeometry();
    UpdateScrollBars();
    InvalidateAll();
}

// Both positions are limited here, so callers may pass values out of range. If neither changes,
// bars, header and view are left as they are.
void TreeList::ScrolledTo(int topRow, int xPos) {
    int rows = static_cast<int>(m_rows.size());
    // The + 1 lets one empty line show under the last row: 50 rows with 10 full rows per page stop
    // at top row 41. A list shorter than the page gives a negative limit and so 0.
    topRow = std::max(0, std::min(topRow, rows - m_nFullRowsPerPage + 1));
    xPos = ClampedXPos(xPos);
    if (topRow == m_nTopRow && xPos == m_nXPos)
        return;
    m_nTopRow = topRow;
    m_nXPos = xPos;
    UpdateScrollBars();
    UpdateHeaderGeometry();
    InvalidateAll();
}

void TreeList::Wheel(int delta) {
    // A delta of 120 moves two rows up, as positive deltas lower the top row. ScrolledTo limits
    // the result.
    ScrolledTo(m_nTopRow - delta / 60, m_nXPos);
}

void TreeList::Resized(int width, int height) {
    int oldWidth = m_nClientWidth;
    bool widthChanged = width != oldWidth;
    m_nClientWidth = width;
    m_nClientHeight = height;
    if (widthChanged && m_nAutoColumns)
        ShareWidthChange(width - oldWidth);
    // The edges must be current before ClampedXPos, which reads the last edge and the new client
    // width. Likewise RecomputePage runs before the scroll bars get their page size.
    RecomputeEdges();
    m_nXPos = ClampedXPos(m_nXPos);
    UpdateHeaderGeometry();
    RecomputePage();
    ClampTopRow();
    UpdateScrollBars();
    InvalidateAll();
}

// ---- invalidation

void TreeList::InvalidateAll() {
    if (m_pWidget)
        m_pWidget->viewport()->update();
}

void TreeList::InvalidateFromRow(UINT row) {
    if (!m_pWidget)
        return;
    int y = m_nHeaderHeight + (static_cast<int>(row) - m_nTopRow) * m_nRowHeight;
    // A row above the view would start inside or above the header, so y is held at the header's
    // bottom. The height reaches past the viewport, and Qt cuts the update to what is visible.
    m_pWidget->viewport()->update(0, std::max(y, m_nHeaderHeight), m_nClientWidth, m_nClientHeight);
}

void TreeList::InvalidateRow(UINT index, int /*column*/) {
    // The row field counts from 1 and is 0 for an item that has no row, such as one under a closed
    // parent. That is why 1 is taken off below.
    if (!m_pWidget || !Live(index) || !m_items[index].row)
        return;
    int y = m_nHeaderHeight + (static_cast<int>(m_items[index].row) - 1 - m_nTopRow) * m_nRowHeight;
    m_pWidget->viewport()->update(0, y, m_nClientWidth, m_nRowHeight);
}

// ---- painting

void TreeList::Paint(QPainter& painter, const QRect& update) {
    COLORREF background = m_bEnabled ? m_colours[TLC_BACKGROUND] : GetSysColor(COLOR_SCROLLBAR);
    int y = m_nHeaderHeight;
    int oldWidest = m_nWidestLabel;
    // The row count is read each time: a callback's handler may delete rows.
    for (int row = m_nTopRow; row < static_cast<int>(m_rows.size()) && row < m_nTopRow + m_nRowsPerPage;
         ++row, y += m_nRowHeight) {
        // Rows outside the update area are skipped while y still moves on in the loop header.
        // QRect's bottom() is inclusive, so a row starting exactly there is painted.
        if (y + m_nRowHeight <= update.top() || y > update.bottom())
            continue;
        PaintRow(painter, static_cast<UINT>(row), y, update);
    }
    // After the loop y is the bottom of the last row, so this clears what is left, or the whole
    // body when there are no rows.
    Fill(painter, 0, y, m_nClientWidth, m_nClientHeight - y, background);
    // Painting measures labels and may raise m_nWidestLabel, which is the horizontal extent as
    // long as there are no columns.
    if (m_nWidestLabel != oldWidest && m_nColumns == 0)
        UpdateScrollBars();
}

void TreeList::PaintRow(QPainter& painter, UINT row, int y, const QRect& /*update*/) {
    UINT index = m_rows[row];
    bool marked = (m_items[index].state & TVIS_SELECTED) != 0;
    COLORREF rowColour = RowColour(static_cast<int>(row), marked);
    // Without columns the tree is painted as one column that reaches the client's right side.
    int columns = std::max(m_nColumns, 1);
    for (int c = 0; c < columns; ++c) {
        int left = m_edges[c] - m_nXPos;
        // The last column is stretched to the client's right side, so no strip is left unpainted
        // beside it.
        int right = c + 1 < m_nColumns ? m_edges[c + 1] - m_nXPos : m_nClientWidth;
        if (left >= m_nClientWidth)
            break;
        if (right <= left)
            continue;
        painter.save();
        // Text is drawn at full length, and the clip cuts it at the column's edge. The save and
        // restore around it keep clip, font and pen from leaking into the next cell.
        painter.setClipRect(left, y, right - left, m_nRowHeight);
        if (c == 0)
            PaintItemColumn(painter, index, static_cast<int>(row), y, rowColour, marked);
        else
            PaintCell(painter, index, c, static_cast<int>(row), y, rowColour, marked);
        painter.restore();
    }
}

void TreeList::PaintItemColumn(QPainter& painter, UINT index, int row, int y, COLORREF rowColour, bool marked) {
    int x = -m_nXPos;
    int right = m_nColumns > 1 ? m_edges[1] - m_nXPos : m_nClientWidth;
    bool grid = (m_dwExStyle & TLS_EX_GRIDLINES) != 0;
    COLORREF gridColour = m_bEnabled ? m_colours[TLC_GRID] : RowColour(0, false);
    Shown shown;
    // Fetch may run a callback's handler that deletes items, so the serial is kept to tell whether
    // this index still holds the same item. References into the item are taken after that check,
    // not before.
    std::uint32_t serial = m_items[index].serial;
    if (!Fetch(index, 0, &shown) || !StillThere(index, serial))
        return;
    const TreeListItem& item = m_items[index];
    UINT state = item.state;
    // With the caret in another column the label is not drawn as selected, but marked was taken
    // from the unchanged state and still colours the row.
    if (m_nCaret == index && m_nCaretColumn != 0)
        state &= ~TVIS_SELECTED;

    // Lines at the root give top level items one indent step. Without them a level 0 item has 0
    // steps and so gets neither line nor button.
    int root = (m_dwStyle & TVS_LINESATROOT) ? 1 : 0;
    int steps = item.level + root;
    int mid = y + m_nRowHeight / 2;
    Fill(painter, x, y, right - x, m_nRowHeight, rowColour);
    if (m_dwStyle & TVS_HASLINES) {
        COLORREF dots = GetSysColor(COLOR_BTNSHADOW);
        // Walks up to the root and draws a line through this row for each ancestor that has a
        // later sibling, in the step where that ancestor's own line runs. A top level ancestor
        // without lines at the root gives step -1 and is skipped.
        for (UINT a = item.parent; a; a = m_items[a].parent) {
            int step = m_items[a].level + root - 1;
            if (step >= 0 && m_items[a].next)
                DottedV(painter, x + step * m_nIndent + m_nButtonOffset, y, y + m_nRowHeight, dots);
        }
        if (steps > 0) {
            int lx = x + (steps - 1) * m_nIndent + m_nButtonOffset;
            // The last sibling's line stops at the middle of the row, where the branch to the
            // label starts; the + 1 is there because the end is exclusive.
            DottedV(painter, lx, y, item.next ? y + m_nRowHeight : mid + 1, dots);
            DottedH(painter, lx, x + steps * m_nIndent, mid, dots);
        }
    }
    if ((m_dwStyle & TVS_HASBUTTONS) && steps > 0 && ShowsButton(index)) {
        int cx = x + (steps - 1) * m_nIndent + m_nButtonOffset;
        // Drawn over the dots: a 9x9 frame centred on cx and mid, a 7x7 inside and a five pixel
        // sign. The upright stroke that makes a plus is added for items that are closed or just
        // partly expanded.
        Fill(painter, cx - 4, mid - 4, 9, 9, m_colours[TLC_BUTTONFRAME]);
        Fill(painter, cx - 3, mid - 3, 7, 7, m_colours[TLC_BACKGROUND]);
        Fill(painter, cx - 2, mid, 5, 1, m_colours[TLC_BUTTONSIGN]);
        bool open = (item.state & TVIS_EXPANDED) && !(item.state & TVIS_EXPANDPARTIAL);
        if (!open)
            Fill(painter, cx, mid - 2, 1, 5, m_colours[TLC_BUTTONSIGN]);
    }
    int lx = x + steps * m_nIndent;
    if (grid) {
        Fill(painter, lx, y, 1, m_nRowHeight, gridColour);
        Fill(painter, x, y + m_nRowHeight - 1, right - x, 1, gridColour);
        // The label moves past the grid line. HitTest and LabelLeft add the same pixel and must
        // change together with this.
        ++lx;
    }
    int cellBottom = m_nRowHeight - (grid ? 1 : 0);
    // The item's own background gives way to the mark colour when the full row mark is on.
    COLORREF cellColour = item.hasBkColour && !(marked && (m_dwExStyle & TLS_EX_FULLROWMARK)) ? item.bkColour
                                                                                                : rowColour;
    Fill(painter, lx, y, right - lx, cellBottom, cellColour);
    if (m_hStateImages) {
        int image = static_cast<int>((state >> 12) & 0xF);
        ImageList_Draw(m_hStateImages, image, &painter, lx, y + (m_nRowHeight - m_nStateImageHeight) / 2,
                       ILD_TRANSPARENT);
        lx += m_nStateImageWidth;
    }
    // Uses the local state, so an item whose caret is in another column shows its normal image.
    int image = (state & TVIS_SELECTED) ? shown.selectedImage : shown.image;
    bool imageDrawn = m_hImages && image != I_IMAGENONE;
    if (imageDrawn) {
        // The state bits in 0xF04 go straight into the draw flags, so their positions must agree
        // with the ILD_ values.
        ImageList_Draw(m_hImages, image, &painter, lx, y + (m_nRowHeight - m_nImageHeight) / 2,
                       ILD_TRANSPARENT | (state & 0xF04));
        lx += m_nImageWidth + (grid ? 1 : 0);
    }
    // HitTest and LabelLeft place the label by this flag, so they follow what was last painted.
    m_items[index].imageDrawn = imageDrawn;
    bool caretHere = m_nCaret == index && m_nCaretColumn == 0;
    bool dropMark = m_nDropMark == index && m_nDropColumn == 0;
    bool focusMark = m_nFocusMark == index && m_nFocusColumn == 0;
    int width = m_items[index].textWidth;
    PaintLabel(painter, lx, y, right, shown.text, &width, state | (focusMark ? 0x80000000u : 0), caretHere, dropMark,
               item.hasTextColour, item.textColour, cellColour, false);
    m_items[index].textWidth = width;
    // lx is a client position, so the scroll offset is added back: lx 40, width 100 and m_nXPos 20
    // give 165. The 5 is the same margin HitTest allows to the right of a label.
    m_nWidestLabel = std::max(m_nWidestLabel, lx + width + m_nXPos + 5);
    (void)row;
}

void TreeList::PaintCell(QPainter& painter, UINT index, int column, int /*row*/, int y, COLORREF rowColour,
                         bool marked) {
    int left = m_edges[column] - m_nXPos;
    int right = column + 1 < m_nColumns ? m_edges[column + 1] - m_nXPos : m_nClientWidth;
    bool grid = (m_dwExStyle & TLS_EX_GRIDLINES) != 0;
    COLORREF gridColour = m_bEnabled ? m_colours[TLC_GRID] : RowColour(0, false);
    // Background and grid come before the lookup, so an item without a cell in this column still
    // gets a complete, empty square.
    Fill(painter, left, y, right - left, m_nRowHeight, rowColour);
    if (grid) {
        Fill(painter, left, y, 1, m_nRowHeight, gridColour);
        Fill(painter, left, y + m_nRowHeight - 1, right - left, 1, gridColour);
    }
    if (!Cell(index, column))
        return;
    Shown shown;
    std::uint32_t serial = m_items[index].serial;
    if (!Fetch(index, column, &shown) || !StillThere(index, serial))
        return;
    // Looked up again because the handler run by Fetch may have removed the cell.
    TreeListCell* cell = Cell(index, column);
    if (!cell)
        return;
    const TreeListItem& item = m_items[index];
    bool caretHere = m_nCaret == index && m_nCaretColumn == column;
    // The bits in 0xE2, TVIS_SELECTED among them, come from the item and the others from the cell.
    // Selection is then dropped unless the caret is in this very cell.
    UINT state = (cell->state & ~0xE2u) | (item.state & 0xE2u);
    if (!caretHere)
        state &= ~TVIS_SELECTED;
    int x = left + (grid ? 1 : 0);
    COLORREF cellColour = cell->hasBkColour && !(marked && (m_dwExStyle & TLS_EX_FULLROWMARK)) ? cell->bkColour
                                                                                                : rowColour;
    Fill(painter, x, y, right - x, m_nRowHeight - (grid ? 1 : 0), cellColour);
    cell->imageDrawn = m_hImages && shown.image != I_IMAGENONE;
    if (cell->imageDrawn) {
        ImageList_Draw(m_hImages, shown.image, &painter, x + 1, y + (m_nRowHeight - m_nImageHeight) / 2,
                       ILD_TRANSPARENT);
        // One pixel on each side of the image, the + 2 that HitTest and LabelLeft count for a cell
        // with an image.
        x += 1 + m_nImageWidth + 1;
    }
    bool dropMark = m_nDropMark == index && m_nDropColumn == column;
    bool focusMark = m_nFocusMark == index && m_nFocusColumn == column;
    int width = cell->textWidth;
    PaintLabel(painter, x, y, right, shown.text, &width, state | (focusMark ? 0x80000000u : 0), caretHere, dropMark,
               cell->hasTextColour, cell->textColour, cellColour, true);
    cell->textWidth = width;
}

// The label from x: a box when marked, else plain text over the cell. The
// top bit of state carries the focus mark.
void TreeList::PaintLabel(QPainter& painter, int x, int y, int right, const std::string& text, int* textWidth,
                          UINT state, bool caretHere, bool dropMark, bool ownText, COLORREF textColour,
                          COLORREF background, bool wideCaret) {
    bool focusMark = (state & 0x80000000u) != 0;
    QString label = QString::fromUtf8(text);
    const QFont& font = FontFor(state);
    painter.setFont(font);
    QFontMetrics metrics(font);
    // The measured width goes back to the caller, which stores it for later paints and for
    // HitTest.
    if (*textWidth == 0)
        *textWidth = metrics.horizontalAdvance(label);
    // Centred by the normal font's height, so bold and normal labels share the same box position.
    int ty = y + (m_nRowHeight - m_nTextHeight) / 2;
    bool boxed = (state & (TVIS_SELECTED | TVIS_DROPHILITED | TVIS_FOCUSED)) || dropMark || ownText || focusMark;
    if (!boxed) {
        painter.setPen(ToQColor(m_colours[TLC_TEXT]));
        Fill(painter, x, y, right - x, m_nRowHeight - ((m_dwExStyle & TLS_EX_GRIDLINES) ? 1 : 0), background);
        // drawText takes the baseline as its y, hence the ascent.
        painter.drawText(x + 2, ty + metrics.ascent(), label);
        return;
    }
    // Two pixels of margin on either side of the text. An empty label is cut to two pixels wide
    // and one pixel less high.
    QRect box(x, ty, *textWidth + 4, m_nTextHeight);
    if (label.isEmpty())
        box.adjust(0, 0, -2, -1);
    COLORREF boxColour = 0;
    bool fillBox = true;
    COLORREF ink = m_colours[TLC_TEXT];
    bool selectedCaret = caretHere && m_bFocus && (state & TVIS_SELECTED);
    // Drop highlight uses the highlight colours even without focus, while a selected label without
    // focus gets the paler COLOR_MENU box and the text colour chosen above.
    if (selectedCaret || (state & TVIS_DROPHILITED) || ((state & TVIS_SELECTED) && m_bFocus)) {
        boxColour = GetSysColor(COLOR_HIGHLIGHT);
        ink = GetSysColor(COLOR_HIGHLIGHTTEXT);
    } else if (state & TVIS_SELECTED) {
        boxColour = GetSysColor(COLOR_MENU);
    } else {
        // No box is filled here, so the cell colour laid down by the caller stays. The drop mark's
        // ink wins over the item's own text colour, and that over the default.
        fillBox = false;
        ink = dropMark ? m_colours[TLC_DROPTEXT] : ownText ? textColour : m_colours[TLC_TEXT];
    }
    // In cells of the further columns the caret box grows by two pixels at each side and one at
    // top and bottom.
    if (selectedCaret && wideCaret)
        box.adjust(-2, -1, 2, 1);
    if (fillBox)
        Fill(painter, box.left(), box.top(), box.width(), box.height(), boxColour);
    if (selectedCaret || focusMark)
        DottedFrame(painter, box, GetSysColor(COLOR_BTNSHADOW));
    painter.setPen(ToQColor(ink));
    int tx = x + 2 + m_nPitchCorrection;
    painter.drawText(tx, ty + metrics.ascent(), label);
    if ((state & TVIS_FOCUSED) || dropMark)
        Fill(painter, tx, ty + m_nTextAscent, *textWidth, 1, ink);
}

// ---- hit testing and rectangles

HTREEITEM TreeList::HitTest(TVHITTESTINFO* info) {
    if (!info)
        return nullptr;
    int x = info->pt.x, y = info->pt.y;
    // The results are cleared first, so a point outside the list returns no item. Outside flags
    // may combine, such as left and above for a point beyond the corner.
    info->hItem = nullptr;
    info->flags = 0;
    if (x < 0)
        info->flags |= TVHT_TOLEFT;
    else if (x >= m_nClientWidth)
        info->flags |= TVHT_TORIGHT;
    if (y < m_nHeaderHeight)
        info->flags |= TVHT_ABOVE;
    else if (y >= m_nClientHeight)
        info->flags |= TVHT_BELOW;
    if (info->flags)
        return nullptr;
    long row = m_nTopRow + (y - m_nHeaderHeight) / m_nRowHeight;
    if (row >= static_cast<long>(m_rows.size())) {
        info->flags = TVHT_NOWHERE;
        return nullptr;
    }
    UINT index = m_rows[static_cast<std::size_t>(row)];
    const TreeListItem& item = m_items[index];
    bool grid = (m_dwExStyle & TLS_EX_GRIDLINES) != 0;
    // Moves the point into unscrolled coordinates, the ones m_edges and the indent are counted in.
    int px = x + m_nXPos;
    // Without columns this is the client's right side, so each point in a row falls to the tree
    // column.
    int column0Right = m_nColumns > 1 ? m_edges[1] : (m_nColumns == 1 ? m_edges[1] : m_nClientWidth + m_nXPos);
    info->hItem = TreeListHandle(index);
    if (px < column0Right) {
        int steps = item.level + ((m_dwStyle & TVS_LINESATROOT) ? 1 : 0);
        int indentEnd = steps * m_nIndent;
        if (px < indentEnd) {
            int stepStart = (steps - 1) * m_nIndent;
            int cx = stepStart + m_nButtonOffset;
            // Distance from the row's middle: 11 pixels down a row of 18 gives 2. The button
            // answers from -6 to 7 in both directions, a little more than its drawn 9x9 square.
            int mid = (y - m_nHeaderHeight) % m_nRowHeight - m_nRowHeight / 2;
            bool onButton = px >= stepStart && (m_dwStyle & TVS_HASBUTTONS) && ShowsButton(index) &&
                            px >= cx - 6 && px <= cx + 7 && mid >= -6 && mid <= 7;
            info->flags = onButton ? TVHT_ONITEMBUTTON : TVHT_ONITEMINDENT;
            return info->hItem;
        }
        int lx = indentEnd + (grid ? 1 : 0);
        if (m_hStateImages && px < lx + m_nStateImageWidth) {
            info->flags = TVHT_ONITEMSTATEICON;
            return info->hItem;
        }
        if (m_hStateImages)
            lx += m_nStateImageWidth;
        // From here the steps repeat the layout of PaintItemColumn, using the image flag and text
        // width stored by the last paint.
        if (item.imageDrawn) {
            if (px < lx + m_nImageWidth + (grid ? 1 : 0)) {
                info->flags = TVHT_ONITEMICON;
                return info->hItem;
            }
            lx += m_nImageWidth + (grid ? 1 : 0);
        }
        info->flags = px < lx + item.textWidth + 5 ? TVHT_ONITEMLABEL : TVHT_ONITEMRIGHT;
        return info->hItem;
    }
    for (int c = 1; c < m_nColumns; ++c) {
        int right = m_edges[c + 1];
        // Goes on to the column that holds the point; being past the last edge ends the loop and
        // reports the area right of the columns, still with the item.
        if (px >= right && c + 1 < m_nColumns)
            continue;
        if (px >= right)
            break;
        const TreeListCell* cell = Cell(index, c);
        int cx = px - m_edges[c];
        UINT flags = TLHT_ONCELLTEXT;
        int imageWidth = cell && cell->imageDrawn ? m_nImageWidth + 2 : 0;
        if (cx < imageWidth)
            flags = TLHT_ONCELLIMAGE;
        else if (cx >= imageWidth + (cell ? cell->textWidth : 0) + 5)
            flags = TLHT_RIGHTOFCELL;
        // The column number is packed into the flags above TLHT_COLUMNSHIFT, so callers must
        // separate it before comparing flags.
        info->flags = flags | (static_cast<UINT>(c) << TLHT_COLUMNSHIFT);
        return info->hItem;
    }
    info->flags = TLHT_RIGHTOFCOLUMNS;
    return info->hItem;
}

// Gives the label's left in unscrolled coordinates, so the caller takes m_nXPos off. For column 0
// it adds the same parts as PaintItemColumn: indent, state image, grid line, then the item's image
// if it was painted.
int TreeList::LabelLeft(UINT index, int column, bool* imageDrawn) const {
    bool grid = (m_dwExStyle & TLS_EX_GRIDLINES) != 0;
    if (column >= 1) {
        const TreeListCell* cell = const_cast<TreeList*>(this)->Cell(index, column);
        *imageDrawn = cell && cell->imageDrawn;
        return m_edges[column] + (*imageDrawn ? m_nImageWidth + 2 : 0);
    }
    const TreeListItem& item = m_items[index];
    int lx = (item.level + ((m_dwStyle & TVS_LINESATROOT) ? 1 : 0)) * m_nIndent;
    lx += m_nStateImageWidth * (m_hStateImages ? 1 : 0) + (grid ? 1 : 0);
    *imageDrawn = item.imageDrawn;
    if (item.imageDrawn)
        lx += m_nImageWidth + (grid ? 1 : 0);
    return lx;
}

BOOL TreeList::GetItemRect(WPARAM how, RECT* rect) {
    if (!rect)
        return FALSE;
    // The caller passes the item inside the rectangle, so it must be read before the rectangle is
    // cleared below.
    UINT index = IndexOf(ItemInRect(rect));
    // When bits 1 to 7 of how read 0x80, the top byte of its low 32 bits is a column; bit 0 asks
    // for the label. So 0x02000081 means the label in column 2.
    int column = ((how & 0xFE) == 0x80) ? static_cast<int>((how >> 24) & 0xFF) : 0;
    bool labelOnly = (how & 1) != 0;
    *rect = {};
    if (!Live(index) || !m_items[index].row || (column != 0 && column >= m_nColumns))
        return FALSE;
    int row = static_cast<int>(m_items[index].row) - 1;
    // Rows out of view get no rectangle. Rows per page is rounded up, so the partly visible bottom
    // row still does.
    if (row < m_nTopRow || row >= m_nTopRow + m_nRowsPerPage)
        return FALSE;
    rect->top = m_nHeaderHeight + (row - m_nTopRow) * m_nRowHeight;
    rect->bottom = rect->top + m_nRowHeight;
    bool withColumn = (how & 0xFE) == 0x80;
    if (!withColumn) {
        rect->left = -m_nXPos;
        rect->right = m_nClientWidth;
    } else {
        rect->left = m_edges[column] - m_nXPos;
        rect->right = column + 1 < m_nColumns ? m_edges[column + 1] - m_nXPos : m_nClientWidth;
    }
    if (labelOnly) {
        bool drawn = false;
        // Moves just the left side, and never past the right one when the column is narrower than
        // its indent and images.
        rect->left = std::min<LONG>(rect->right, LabelLeft(index, column, &drawn) - m_nXPos);
    }
    return TRUE;
}

// Opens closed parents if need be, then scrolls as little as it can, or puts the item at the top
// when firstVisible is set. Returns FALSE if the item is gone or a parent does not open.
BOOL TreeList::EnsureVisible(UINT index, int column, bool firstVisible) {
    if (!Live(index))
        return FALSE;
    std::uint32_t serial = m_items[index].serial;
    if (!m_items[index].row) {
        // The closed ancestors are collected before any is opened, since Toggle may change the
        // tree while the chain is being walked. They are opened from the innermost outwards, each
        // checked to be still live.
        std::vector<UINT> closed;
        for (UINT a = m_items[index].parent; a; a = m_items[a].parent)
            if (!(m_items[a].state & TVIS_EXPANDED))
                closed.push_back(a);
        for (UINT a : closed) {
            if (!Live(a) || !Toggle(a, 0))
                return FALSE;
        }
        // Opening may have deleted the item or put another into its slot, so serial and row are
        // checked again.
        if (!StillThere(index, serial) || !m_items[index].row)
            return FALSE;
    }
    int row = static_cast<int>(m_items[index].row) - 1;
    int top = m_nTopRow;
    if (firstVisible)
        top = row;
    else if (row < top)
        top = row;
    else if (row >= top + m_nFullRowsPerPage)
        top = row - std::max(m_nFullRowsPerPage, 1) + 1;
    int xPos = m_nXPos;
    if (!firstVisible && column >= 0 && column < m_nColumns) {
        int left = m_edges[column];
        int right = column + 1 < m_nColumns ? m_edges[column + 1] : m_edges[m_nColumns];
        // A column wholly out of view is first brought to the left side. Then its right side is
        // fitted and its left side last, so a column wider than the client shows its beginning.
        if (left > xPos + m_nClientWidth || xPos > right)
            xPos = left;
        if (right > xPos + m_nClientWidth)
            xPos = right - m_nClientWidth;
        if (left < xPos)
            xPos = left;
        xPos = std::max(0, std::min(xPos, m_edges[m_nColumns] - m_nClientWidth / 2));
    }
    ScrolledTo(top, xPos);
    return TRUE;
}

// ---- drag image and style changes

HIMAGELIST TreeList::CreateDragImage(UINT index, int column) {
    // Without columns, column 0 is still valid and means the tree label.
    if (!Live(index) || column < 0 || column >= std::max(m_nColumns, 1))
        return nullptr;
    Shown shown;
    int textWidth = 0;
    UINT state = m_items[index].state;
    if (column >= 1 && !Cell(index, column)) {
        shown.text = "????";
        // A rough width for the placeholder, as no text is fetched or measured in this branch.
        textWidth = 4 * m_nTextHeight;
    } else {
        std::uint32_t serial = m_items[index].serial;
        if (!Fetch(index, column, &shown) || !StillThere(index, serial))
            return nullptr;
        if (column >= 1)
            state = Cell(index, column)->state;
        textWidth = MeasureText(shown.text, (state & TVIS_BOLD) != 0);
    }
    int image = column == 0 && (m_items[index].state & TVIS_SELECTED) ? shown.selectedImage : shown.image;
    bool withImage = m_hImages && image != I_IMAGENONE;
    // Limited to 240 by 32 pixels, and at least 1 by 1 so that an empty text still gives a valid
    // bitmap. Longer text is cut off.
    int width = std::clamp(textWidth + (withImage ? m_nImageWidth + 2 : 0), 1, 240);
    int height = std::clamp(std::max(m_nTextHeight, withImage ? m_nImageHeight : 0), 1, 32);
    constexpr COLORREF kKey = 0x5B4D7B;
    QImage bitmap(width, height, QImage::Format_RGB32);
    // What stays in the key colour is masked out by ImageList_AddMasked, leaving text and image on
    // a transparent ground.
    bitmap.fill(QColor(GetRValue(kKey), GetGValue(kKey), GetBValue(kKey)));
    {
        QPainter painter(&bitmap);
        int x = 0;
        if (withImage) {
            // The image gets a window coloured square behind it, so its transparent parts do not
            // show the key colour and vanish.
            Fill(painter, 0, 0, m_nImageWidth, m_nImageHeight, GetSysColor(COLOR_WINDOW));
            ImageList_Draw(m_hImages, image, &painter, 0, 0, ILD_TRANSPARENT);
            x = m_nImageWidth + 2;
        }
        const QFont& font = FontFor(state);
        painter.setFont(font);
        painter.setPen(ToQColor(m_colours[TLC_TEXT]));
        QFontMetrics metrics(font);
        painter.drawText(x, (height - m_nTextHeight) / 2 + metrics.ascent(), QString::fromUtf8(shown.text));
    }
    HIMAGELIST list = ImageList_Create(width, height, ILC_COLORDDB | ILC_MASK, 1, 1);
    if (list && ImageList_AddMasked(list, bitmap, kKey) < 0) {
        // A list without its image is of no use, so it is destroyed. On success the list is not
        // kept here, and the caller has to destroy it.
        ImageList_Destroy(list);
        return nullptr;
    }
    return list;
}

void TreeList::StyleChanged(DWORD style) {
    DWORD changed = m_dwStyle ^ style;
    // Stored before the steps below, because BuildCheckBoxes, RecomputeRowHeight and
    // UpdateScrollBars read the style from the member.
    m_dwStyle = style;
    if (changed & (TVS_CHECKBOXES | TLS_EVENHEIGHT)) {
        // Does nothing when check boxes were turned off or a state list is already set; the row
        // height is worked out again in either case.
        BuildCheckBoxes();
        RecomputeRowHeight();
    }
    if (changed & (TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_RTLREADING | TVS_CHECKBOXES |
                   TVS_TRACKSELECT))
        InvalidateAll();
    if (changed & TVS_NOSCROLL)
        UpdateScrollBars();
    if (changed & TVS_NOTOOLTIPS) {
        if (style & TVS_NOTOOLTIPS)
            HideTip();
        else
            CreateTip();
    }
}

} // namespace win
