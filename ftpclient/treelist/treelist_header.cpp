// The tree list's columns: the header above the rows, inserting and
// removing columns, fixed and auto-width columns, and widths changed at the
// header, by the caller and by resizing. The header reports to the control
// as a child with its own id (WM_NOTIFY), as a divider drag or double-click.
#include <algorithm>

#include <QEvent>
#include <QHeaderView>
#include <QStandardItemModel>
#include <QStyle>
#include <QStyleOption>

#include "ftpclient/treelist/treelist.h"

namespace win {
namespace {

// Keeps three things in step: the Qt header, which holds the widths, its model, which holds
// captions, formats and image numbers, and the control's own arrays by column. InsertColumn builds
// the header with the first column and DeleteColumn takes it down with the last. A section resize,
// by the user or from code, comes back through the header's signal to RecomputeEdges, so counts
// and flags must be right before it. HeaderWatcher sends drags and double-clicks out as WM_NOTIFY;
// HeaderNotify takes the same codes and applies them through TrackColumn.
constexpr int kMinAutoWidth = 16;

// Watches the header's presses: a divider let go after a drag is the end
// of a track, reported to the control like a divider double-click.
class HeaderWatcher : public QObject {
public:
    HeaderWatcher(QHeaderView* header, HWND control) : QObject(header), m_pHeader(header), m_hControl(control) {}
    void Resized(int section) {
        if (m_bPressed)
            m_nTracked = section;
    }
    void Send(int code, int section, int width) {
        HDITEMA item{};
        item.mask = HDI_WIDTH;
        item.cxy = width;
        NMHEADERA nm{};
        nm.hdr.hwndFrom = nullptr;
        nm.hdr.idFrom = kTreeListHeaderId;
        nm.hdr.code = code;
        nm.iItem = section;
        nm.pitem = width ? &item : nullptr;
        // Sent, not posted: nm and item live in this call and must last until the handler has
        // returned.
        SendMessage(m_hControl, WM_NOTIFY, kTreeListHeaderId, reinterpret_cast<LPARAM>(&nm));
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonPress) {
            m_bPressed = true;
            m_nTracked = -1;
        } else if (event->type() == QEvent::MouseButtonRelease && m_bPressed) {
            // The press is put away before Send, so a resize made by the handler is not taken for
            // another drag. A press that resized nothing reports nothing.
            m_bPressed = false;
            int section = m_nTracked;
            m_nTracked = -1;
            if (section >= 0 && m_pHeader)
                Send(HDN_ENDTRACKA, section, m_pHeader->sectionSize(section));
        }
        return false;
    }

private:
    QPointer<QHeaderView> m_pHeader;
    HWND m_hControl;
    bool m_bPressed = false;
    int m_nTracked = -1;
};

} // namespace

// The model belongs to the widget and not to the header, so deleting the header leaves it behind;
// DeleteColumn frees both.
QHeaderView* TreeList::MakeHeader() {
    m_pHeaderModel = new QStandardItemModel(0, 0, m_pWidget);
    auto* header = new QHeaderView(Qt::Horizontal, m_pWidget->viewport());
    header->setModel(m_pHeaderModel);
    header->setObjectName("treelist-header");
    header->setMinimumSectionSize(1);
    header->setStretchLastSection(false);
    header->setSectionsClickable(true);
    header->setSectionResizeMode(QHeaderView::Interactive);
    header->setFont(m_font);
    auto* watcher = new HeaderWatcher(header, m_hWnd);
    // Mouse events of a scroll area arrive at its viewport; a filter on the header itself would
    // not see the presses.
    header->viewport()->installEventFilter(watcher);
    QObject::connect(header, &QHeaderView::sectionResized, m_pWidget, [this, watcher](int section, int, int) {
        watcher->Resized(section);
        RecomputeEdges();
    });
    QObject::connect(header, &QHeaderView::sectionHandleDoubleClicked, m_pWidget,
                     [watcher](int section) { watcher->Send(HDN_DIVIDERDBLCLICKA, section, 0); });
    // Header clicks reach the parent as the header's notifications, sent by the tree list.
    auto passOn = [this](int code, int section) {
        NMHEADERA nm{};
        nm.iItem = section;
        Notify(&nm.hdr, code);
    };
    QObject::connect(header, &QHeaderView::sectionClicked, m_pWidget,
                     [passOn](int section) { passOn(HDN_ITEMCLICKA, section); });
    QObject::connect(header, &QHeaderView::sectionDoubleClicked, m_pWidget,
                     [passOn](int section) { passOn(HDN_ITEMDBLCLICKA, section); });
    m_pHeader = header;
    m_pHeaderWnd = std::make_unique<CWnd>();
    m_pHeaderWnd->Attach(header);
    // The scroll bar's height, unless a caption in the header's font needs
    // more: a font taller than the scroll bar would be cut at the bottom.
    QStyleOptionHeader caption;
    // Copies the header's font metrics, so setFont must have run by now.
    caption.initFrom(header);
    caption.text = QStringLiteral("Ag");
    const int captionHeight = header->style()->sizeFromContents(QStyle::CT_HeaderSection, &caption, QSize(), header).height();
    m_nHeaderHeight = std::max(m_pWidget->style()->pixelMetric(QStyle::PM_ScrollBarExtent), captionHeight);
    header->show();
    return header;
}

// ---- columns

int TreeList::FixedWidth() const {
    int width = 0;
    for (int c = 0; c < m_nColumns; ++c)
        if (!m_autoWidth[c])
            width += m_pHeader ? m_pHeader->sectionSize(c) : 0;
    return width;
}

// Gives the auto-width columns their shares of the free width, the last
// one the remainder.
void TreeList::ShareAutoWidths(int skipColumn) {
    if (!m_pHeader || m_nAutoColumns == 0)
        return;
    // Negative when the fixed columns are wider than the client area; each share is then the
    // minimum. For 300 pixels with 101 fixed and two auto columns, free is 199, share 99 and
    // remainder 1, giving 99 and 100.
    int free = m_nClientWidth - FixedWidth();
    int share = std::max(kMinAutoWidth, free / m_nAutoColumns);
    // At the minimum the remainder could be negative, as 20 - 32 for two columns in 20 pixels, and
    // would push the last column below it.
    int remainder = share > kMinAutoWidth ? free - share * m_nAutoColumns : 0;
    int last = -1;
    for (int c = 0; c < m_nColumns; ++c)
        if (m_autoWidth[c])
            last = c;
    for (int c = 0; c < m_nColumns; ++c)
        if (m_autoWidth[c] && c != skipColumn)
            m_pHeader->resizeSection(c, share + (c == last ? remainder : 0));
}

void TreeList::RecomputeEdges() {
    // Edge c is the last pixel of column c - 1: widths of 100 and 50 give the edges 0, 99 and 149.
    // The array needs one entry more than there are columns, and at least two, because a tree
    // without columns uses entry 1.
    m_edges[0] = 0;
    for (int c = 1; c <= m_nColumns; ++c)
        m_edges[c] = m_pHeader ? m_pHeader->sectionPosition(c - 1) + m_pHeader->sectionSize(c - 1) - 1 : 0;
    if (m_nColumns == 0)
        m_edges[1] = m_nClientWidth;
    UpdateScrollBars();
    ClampXPos();
    InvalidateAll();
}

LRESULT TreeList::InsertColumn(int position, const LVCOLUMNA* info) {
    if (!info || m_nColumns >= kMaxColumns || !m_pWidget)
        return -1;
    // Column 0 always shows the tree, so new columns go after it.
    position = m_nColumns == 0 ? 0 : std::clamp(position, 1, m_nColumns);
    if (!m_pHeader && !MakeHeader())
        return -1;
    // Column c keeps its cells in m_cells[c - 1], so column 0 needs no table. The memory is taken
    // before anything is changed, and a failed allocation leaves the columns as they were.
    std::vector<std::unique_ptr<TreeListCell>> table;
    if (m_nColumns >= 1) {
        try {
            table.resize(m_nCapacity);
        } catch (const std::bad_alloc&) {
            return -1;
        }
    }
    int free = m_nClientWidth - FixedWidth();
    bool fixed = (info->mask & LVCF_WIDTH) != 0;
    // The new column is not in the count yet, hence the + 1: with 300 pixels free and one auto
    // column present it starts at 150.
    int width = fixed ? info->cx : std::max(kMinAutoWidth, free / (m_nAutoColumns + 1));
    m_pHeaderModel->insertColumn(position);
    QString title = (info->mask & LVCF_TEXT) && info->pszText ? QString::fromUtf8(info->pszText) : QString();
    m_pHeaderModel->setHeaderData(position, Qt::Horizontal, title);
    int fmt = (info->mask & LVCF_FMT) ? info->fmt : LVCFMT_LEFT;
    // The caller's format is kept whole for GetColumn; the alignment role set below is made from
    // its low two bits only.
    m_pHeaderModel->setHeaderData(position, Qt::Horizontal, fmt, Qt::UserRole);
    Qt::Alignment align = (fmt & 3) == LVCFMT_RIGHT    ? Qt::AlignRight
                          : (fmt & 3) == LVCFMT_CENTER ? Qt::AlignHCenter
                                                       : Qt::AlignLeft;
    m_pHeaderModel->setHeaderData(position, Qt::Horizontal, QVariant::fromValue(align | Qt::AlignVCenter),
                                  Qt::TextAlignmentRole);
    m_pHeaderModel->setHeaderData(position, Qt::Horizontal, (info->mask & LVCF_IMAGE) ? info->iImage : -1,
                                  Qt::UserRole + 1);
    if (m_nColumns >= 1)
        m_cells.insert(m_cells.begin() + (position - 1), std::move(table));
    // Moves from the top down, so that no flag is overwritten before it has been copied.
    for (int c = m_nColumns; c > position; --c)
        m_autoWidth[c] = m_autoWidth[c - 1];
    m_autoWidth[position] = !fixed;
    ++m_nColumns;
    if (!fixed)
        ++m_nAutoColumns;
    // The caret stays with the column it was on: inserting at 1 moves a caret in column 2 to 3.
    // The drop mark follows likewise.
    if (position > 0 && m_nCaretColumn >= position)
        ++m_nCaretColumn;
    if (position > 0 && m_nDropColumn >= position)
        ++m_nDropColumn;
    // Comes after the counts and flags, because the resize signal runs RecomputeEdges over
    // m_nColumns at once.
    m_pHeader->resizeSection(position, width);
    ShareAutoWidths(fixed ? position : -1);
    if (m_nInsertMark && position > 0) {
        TreeListCell& cell = MakeCell(m_nInsertMark, position);
        cell.hasBkColour = true;
        cell.bkColour = m_colours[TLC_INSERTMARK];
    }
    RecomputePage();
    RecomputeEdges();
    UpdateHeaderGeometry();
    return position;
}

LRESULT TreeList::DeleteColumn(int column) {
    if (column < 0 || column >= m_nColumns || (column == 0 && m_nColumns > 1))
        return 0;
    if (m_nEditItem && m_nEditColumn == column)
        EndEdit(false);
    else if (m_nEditItem && m_nEditColumn > column)
        --m_nEditColumn;
    // Moves the caret to column 0 with the usual notifications while the old column still exists.
    // A handler can refuse, so the caret column is put right below in any case.
    if (m_nCaret && m_nCaretColumn == column)
        Select(m_nCaret, 0, 0); // the selection stays as it is
    if (m_nCaretColumn == column)
        m_nCaretColumn = 0;
    else if (m_nCaretColumn > column)
        --m_nCaretColumn;
    if (m_nDropColumn == column)
        m_nDropMark = 0, m_nDropColumn = 0;
    else if (m_nDropColumn > column)
        --m_nDropColumn;
    if (m_nFocusColumn == column)
        m_nFocusMark = 0, m_nFocusColumn = 0;
    else if (m_nFocusColumn > column)
        --m_nFocusColumn;
    m_pHeaderModel->removeColumn(column);
    if (column >= 1)
        m_cells.erase(m_cells.begin() + (column - 1));
    if (m_autoWidth[column])
        --m_nAutoColumns;
    // Deleting column 1 of four copies flag 2 to 1 and 3 to 2, then clears the unused entry 3.
    for (int c = column; c + 1 < m_nColumns; ++c)
        m_autoWidth[c] = m_autoWidth[c + 1];
    m_autoWidth[m_nColumns - 1] = false;
    --m_nColumns;
    if (m_nColumns == 0) {
        // The window wrapper goes before the header it is attached to, and the model goes last
        // because the header still uses it. The watcher is deleted with the header as its child.
        m_pHeaderWnd.reset();
        delete m_pHeader.data();
        delete m_pHeaderModel;
        m_pHeaderModel = nullptr;
        m_nHeaderHeight = 0;
    } else {
        ShareAutoWidths(-1);
    }
    RecomputePage();
    RecomputeEdges();
    UpdateHeaderGeometry();
    return 1;
}

LRESULT TreeList::GetColumnWidth(int column) const {
    if (!m_pHeader || column < 0 || column >= m_nColumns)
        return 0;
    return m_pHeader->sectionSize(column);
}

// An auto-width column stays one, so a width set here lasts only until the widths are next shared
// out. Negative widths count as 0.
LRESULT TreeList::SetColumnWidth(int column, int width) {
    if (!m_pHeader || column < 0 || column >= m_nColumns)
        return 0;
    m_pHeader->resizeSection(column, std::max(0, width));
    RecomputeEdges();
    return 1;
}

LRESULT TreeList::GetColumn(int column, LVCOLUMNA* info) const {
    if (!m_pHeader || !info || column < 0 || column >= m_nColumns)
        return 0;
    // Collects what was really filled in and replaces the caller's mask at the end, so it can
    // differ from what was asked.
    UINT read = 0;
    if (info->mask & LVCF_FMT) {
        info->fmt = m_pHeaderModel->headerData(column, Qt::Horizontal, Qt::UserRole).toInt();
        read |= LVCF_FMT;
    }
    if (info->mask & LVCF_WIDTH) {
        info->cx = m_pHeader->sectionSize(column);
        read |= LVCF_WIDTH;
    }
    if ((info->mask & LVCF_TEXT) && info->pszText && info->cchTextMax > 0) {
        QByteArray title = m_pHeaderModel->headerData(column, Qt::Horizontal).toString().toUtf8();
        // One byte is kept for the closing zero: a buffer of 5 gets "File" from "Filename".
        auto n = std::min<qsizetype>(title.size(), info->cchTextMax - 1);
        std::copy_n(title.constData(), n, info->pszText);
        info->pszText[n] = 0;
        read |= LVCF_TEXT;
    }
    if (info->mask & LVCF_IMAGE) {
        info->iImage = m_pHeaderModel->headerData(column, Qt::Horizontal, Qt::UserRole + 1).toInt();
        read |= LVCF_IMAGE;
    }
    info->mask = read;
    return 1;
}

LRESULT TreeList::SetColumn(int column, const LVCOLUMNA* info) {
    if (!m_pHeader || !info || column < 0 || column >= m_nColumns)
        return 0;
    if ((info->mask & LVCF_TEXT) && info->pszText)
        m_pHeaderModel->setHeaderData(column, Qt::Horizontal, QString::fromUtf8(info->pszText));
    if (info->mask & LVCF_FMT)
        m_pHeaderModel->setHeaderData(column, Qt::Horizontal, info->fmt, Qt::UserRole);
    if (info->mask & LVCF_IMAGE)
        m_pHeaderModel->setHeaderData(column, Qt::Horizontal, info->iImage, Qt::UserRole + 1);
    if (info->mask & LVCF_WIDTH)
        m_pHeader->resizeSection(column, std::max(0, info->cx));
    RecomputeEdges();
    return 1;
}


// ---- widths changed at the header and by resizing

LRESULT TreeList::HeaderNotify(const NMHDR* header) {
    const auto* nm = reinterpret_cast<const NMHEADERA*>(header);
    const auto* item = static_cast<const HDITEMA*>(nm->pitem);
    switch (header->code) {
    case HDN_DIVIDERDBLCLICKA:
        // BestWidth answers 0 for a column out of range or a tree without rows; the width then
        // stays.
        if (int width = BestWidth(nm->iItem))
            TrackColumn(nm->iItem, width, true);
        break;
    case HDN_TRACKA:
    case HDN_ENDTRACKA:
        if (item && (item->mask & HDI_WIDTH))
            TrackColumn(nm->iItem, item->cxy, header->code == HDN_ENDTRACKA);
        break;
    default: break;
    }
    return 0;
}

// After a drag in the header the section already has this width and the resize changes nothing. It
// matters where the width is not applied yet, as after a double-click.
void TreeList::TrackColumn(int column, int width, bool end) {
    if (!m_pHeader || column < 0 || column >= m_nColumns)
        return;
    m_pHeader->resizeSection(column, std::max(0, width));
    RecomputeEdges();
    if (end)
        TakeFocus();
}

// Texts count with the width measured when they were last painted.
int TreeList::BestWidth(int column) const {
    if (column < 0 || column >= m_nColumns)
        return 0;
    int best = 0;
    for (UINT index : m_rows) {
        // Each row starts from eight pixels: a cell with a text of 60 and a drawn image of 16
        // needs 84, a row without a cell counts as 8.
        int width = 8;
        if (column >= 1) {
            if (const TreeListCell* cell = const_cast<TreeList*>(this)->Cell(index, column))
                width += cell->textWidth + (cell->imageDrawn ? m_nImageWidth : 0);
        } else {
            const TreeListItem& item = m_items[index];
            width += item.textWidth + (item.imageDrawn ? m_nImageWidth : 0);
            width += (m_dwExStyle & TLS_EX_GRIDLINES) ? 1 : 0;
            width += (m_dwStyle & TVS_LINESATROOT) ? m_nIndent : 0;
            width += m_hStateImages ? m_nStateImageWidth : 0;
        }
        best = std::max(best, width);
    }
    return best;
}

// A change of the client width, shared out in column order among the
// auto-width columns still to be served; a column held at the minimum
// that would stay below it is passed over.
void TreeList::ShareWidthChange(int change) {
    if (!m_pHeader)
        return;
    int unserved = m_nAutoColumns;
    for (int c = 0; c < m_nColumns && unserved > 0; ++c) {
        if (!m_autoWidth[c])
            continue;
        int current = m_pHeader->sectionSize(c);
        // Divides what is left by the columns left, so the rounding evens out: +10 over three
        // columns gives 3, 3 and 4.
        int width = current + change / unserved;
        --unserved;
        if (current <= kMinAutoWidth && width < kMinAutoWidth)
            continue;
        width = std::max(kMinAutoWidth, width);
        m_pHeader->resizeSection(c, width);
        // Only what the column really took is subtracted. One of 20 that should lose 10 stops at
        // 16, and the other 6 fall to the auto columns after it.
        change -= width - current;
    }
}

} // namespace win
