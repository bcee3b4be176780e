// CListCtrl over a QAbstractScrollArea that paints the rows itself, with a
// QHeaderView (over a small column model) in report mode.
//
// Rows are heap records in a gap buffer: inserting where the last insert
// was (the front, the end) moves nothing. The focused row, the selection
// anchor and the row being edited are kept as record pointers, so inserts,
// deletes and sorts never leave them pointing at another row.
//
// Layout is computed lazily: changes mark it stale, the next paint or
// geometry query recomputes it, so a fill with many inserts lays out once.
#include "platform/ui/listctrl.h"

#include <algorithm>
#include <cstring>

#include <QAbstractScrollArea>
#include <QAbstractTableModel>
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>
#include <QTextLayout>
#include <QTimer>
#include <QToolTip>

namespace win {
namespace {

// Bounded by ListRow::callbackTexts, which holds one bit per sub-item in 32 bits. A larger limit
// would need a wider mask, as 1u << 32 is undefined.
constexpr int kMaxSubItems = 32;
constexpr int kCellPadding = 6;
constexpr int kIconGap = 4;
constexpr int kDefaultColumnWidth = 100;
// Upper bound for the label part of a cell in the list and small-icon modes. Layout stops
// measuring rows once one label reaches it, so a single long text cannot make every cell huge.
constexpr int kMaxListLabelWidth = 400;

// A RECT ends one past the last pixel, while QRect::right() is the last pixel itself, so the edges
// are computed from the width. Left 10 and width 5 give a right edge of 15, where QRect::right()
// would say 14.
RECT ToRect(const QRect& r) {
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

UINT KeyFlags(Qt::KeyboardModifiers modifiers) {
    UINT flags = 0;
    if (modifiers & Qt::AltModifier)
        flags |= LVKF_ALT;
    if (modifiers & Qt::ControlModifier)
        flags |= LVKF_CONTROL;
    if (modifiers & Qt::ShiftModifier)
        flags |= LVKF_SHIFT;
    return flags;
}

// Windows virtual-key codes of the keys a list reacts to or reports.
WORD VirtualKey(int key) {
    // Letters, digits and function keys are contiguous runs in both numberings, so an offset is
    // enough: Key_C gives 'A' + 2, and Key_F5 gives 0x70 + 4 = 0x74.
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<WORD>('A' + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<WORD>('0' + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F24)
        return static_cast<WORD>(0x70 + (key - Qt::Key_F1));
    switch (key) {
    case Qt::Key_Backspace: return 0x08;
    case Qt::Key_Tab: return 0x09;
    case Qt::Key_Return:
    case Qt::Key_Enter: return 0x0D;
    case Qt::Key_Shift: return 0x10;
    case Qt::Key_Control: return 0x11;
    case Qt::Key_Alt: return 0x12;
    case Qt::Key_Escape: return 0x1B;
    case Qt::Key_Space: return 0x20;
    case Qt::Key_PageUp: return 0x21;
    case Qt::Key_PageDown: return 0x22;
    case Qt::Key_End: return 0x23;
    case Qt::Key_Home: return 0x24;
    case Qt::Key_Left: return 0x25;
    case Qt::Key_Up: return 0x26;
    case Qt::Key_Right: return 0x27;
    case Qt::Key_Down: return 0x28;
    case Qt::Key_Insert: return 0x2D;
    case Qt::Key_Delete: return 0x2E;
    case Qt::Key_Menu: return 0x5D;
    // Zero means the key has no code here; KeyPress then skips OnKeyDown but still handles the key
    // itself.
    default: return 0;
    }
}

Qt::Alignment AlignmentOf(int fmt) {
    // Only the justify bits count, so a format that also carries image flags still aligns
    // correctly. The header and the report cells share this, which keeps a heading in line with
    // its column.
    switch (fmt & LVCFMT_JUSTIFYMASK) {
    case LVCFMT_RIGHT: return Qt::AlignRight | Qt::AlignVCenter;
    case LVCFMT_CENTER: return Qt::AlignHCenter | Qt::AlignVCenter;
    default: return Qt::AlignLeft | Qt::AlignVCenter;
    }
}

} // namespace

// ---- rows

struct ListRow {
    std::vector<std::string> texts; // by sub-item; missing ones are empty
    std::uint32_t callbackTexts = 0; // bit per sub-item: asked for
    // InsertItem overwrites this default with the given image, or with 0 when the caller names
    // none. While the value is I_IMAGECALLBACK, Image asks the owner each time it is called.
    int image = I_IMAGECALLBACK;
    LPARAM data = 0;
    // Holds the bits kept by the control itself. Bits in m_nCallbackMask belong to the owner:
    // ChangeState leaves them alone and State fetches them through Image.
    UINT state = 0;
    // In content coordinates, before scrolling. CellRect uses it when `placed` is set and
    // LVS_AUTOARRANGE is off; otherwise the row takes the grid cell of its index.
    POINT position{0, 0};
    bool placed = false; // SetItemPosition gave it a place
};

// A gap buffer of row records: the gap follows the last insert or delete.
class RowStore {
public:
    // The store owns its records: whatever is still inside is deleted with it. A record leaves
    // that ownership through Take or TakeAll.
    ~RowStore() { Clear(); }
    // The buffer length less the gap: 10 slots with the gap at 4 up to 7 hold 7 rows.
    int Size() const { return static_cast<int>(m_buffer.size() - (m_gapEnd - m_gapStart)); }
    // Skips the gap for rows behind it. With the gap at slots 3 to 6, index 2 reads slot 2 and
    // index 5 reads slot 9. The index is not checked here; Impl::Row is the checked way in.
    ListRow* At(int index) const {
        auto i = static_cast<std::size_t>(index);
        return i < m_gapStart ? m_buffer[i] : m_buffer[i + (m_gapEnd - m_gapStart)];
    }
    void Reserve(int count) {
        // `count` is a total number of rows, not an addition. A count at or below the present size
        // does nothing, so rows are never dropped by it.
        if (count > Size())
            Grow(static_cast<std::size_t>(count));
    }
    void Insert(int index, ListRow* row) {
        // An empty gap means the buffer is full. Doubling, with a minimum of 16 slots, keeps the
        // copying cost per insert low on average over a long fill. The store takes ownership of
        // `row`; the index must lie between 0 and Size().
        if (m_gapStart == m_gapEnd)
            Grow(std::max<std::size_t>(16, m_buffer.size() * 2));
        MoveGap(static_cast<std::size_t>(index));
        m_buffer[m_gapStart++] = row;
    }
    ListRow* Take(int index) {
        // With the gap moved up to `index`, the wanted record is the first slot behind it, and
        // widening the gap by one removes it. The caller now owns the record. The old pointer
        // stays in the slot, but At skips the gap.
        MoveGap(static_cast<std::size_t>(index));
        return m_buffer[m_gapEnd++];
    }
    void Clear() {
        // The records go before the buffer is cleared, because Size() and At() depend on the
        // buffer and the gap bounds.
        for (int i = 0; i < Size(); ++i)
            delete At(i);
        m_buffer.clear();
        m_gapStart = m_gapEnd = 0;
    }
    // All records in order, the store left empty (the records are the caller's).
    std::vector<ListRow*> TakeAll() {
        std::vector<ListRow*> all;
        all.reserve(static_cast<std::size_t>(Size()));
        for (int i = 0; i < Size(); ++i)
            all.push_back(At(i));
        m_buffer.clear();
        m_gapStart = m_gapEnd = 0;
        return all;
    }
    void PutAll(std::vector<ListRow*> all) {
        // Expects an empty store, as TakeAll leaves it; records still inside would lose their
        // owner. The gap is empty and sits at the end, so the next insert grows the buffer.
        m_buffer = std::move(all);
        m_gapStart = m_gapEnd = m_buffer.size();
    }

private:
    void MoveGap(std::size_t position) {
        // Moves just the rows between the old and the new place, so the cost is the distance
        // travelled. With the gap at slots 5 to 7 and position 2, slots 2 to 4 move to 5 to 7 and
        // the gap becomes 2 to 4. The ranges can overlap, hence move_backward when shifting right
        // and a forward move when shifting left.
        std::size_t gap = m_gapEnd - m_gapStart;
        if (position < m_gapStart) {
            std::move_backward(m_buffer.begin() + static_cast<std::ptrdiff_t>(position),
                               m_buffer.begin() + static_cast<std::ptrdiff_t>(m_gapStart),
                               m_buffer.begin() + static_cast<std::ptrdiff_t>(m_gapEnd));
        } else if (position > m_gapStart) {
            std::move(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_gapEnd),
                      m_buffer.begin() + static_cast<std::ptrdiff_t>(position + gap),
                      m_buffer.begin() + static_cast<std::ptrdiff_t>(m_gapStart));
        }
        m_gapStart = position;
        m_gapEnd = position + gap;
    }
    void Grow(std::size_t capacity) {
        // Rows before the gap stay at the front and rows behind it go to the end of the new
        // buffer, so the added room all falls into the gap. A full buffer of 16 with the gap at 4,
        // grown to 32, has a tail of 12 and a gap from 4 up to 20.
        std::size_t size = static_cast<std::size_t>(Size());
        // Guarantees at least one free slot, which Insert relies on right after growing.
        if (capacity <= size)
            capacity = size + 1;
        std::vector<ListRow*> grown(capacity, nullptr);
        std::copy(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_gapStart), grown.begin());
        std::size_t tail = m_buffer.size() - m_gapEnd;
        std::copy(m_buffer.begin() + static_cast<std::ptrdiff_t>(m_gapEnd), m_buffer.end(),
                  grown.end() - static_cast<std::ptrdiff_t>(tail));
        m_gapEnd = capacity - tail;
        m_buffer = std::move(grown);
    }

    std::vector<ListRow*> m_buffer;
    std::size_t m_gapStart = 0;
    std::size_t m_gapEnd = 0;
};

// ---- columns: the header's model

struct ListColumn {
    std::string text;
    int fmt = LVCFMT_LEFT;
    // Which of a row's texts the column shows. It is separate from the column's index: a column
    // inserted or removed does not renumber the others, and LabelColumn looks for the one holding
    // 0.
    int subItem = 0;
    int image = 0;
};

// Gives the QHeaderView its sections and nothing else: there are no rows and no cell data, as the
// rows are painted by the control. The index into m_columns is the header's logical index; the
// order on screen lives in the header and is reached through visualIndex and logicalIndex.
class ColumnModel : public QAbstractTableModel {
public:
    using QAbstractTableModel::QAbstractTableModel;
    int rowCount(const QModelIndex& = {}) const override { return 0; }
    int columnCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(m_columns.size());
    }
    QVariant data(const QModelIndex&, int) const override { return {}; }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation != Qt::Horizontal || section < 0 || section >= columnCount())
            return {};
        if (role == Qt::DisplayRole)
            return QString::fromStdString(m_columns[static_cast<std::size_t>(section)].text);
        return {};
    }
    void Insert(int index, const ListColumn& column) {
        // The begin and end calls must enclose the change: the header adds its section in answer
        // to them, and callers use that section right afterwards, for example to size it. `index`
        // must lie between 0 and the column count.
        beginInsertColumns({}, index, index);
        m_columns.insert(m_columns.begin() + index, column);
        endInsertColumns();
    }
    void Remove(int index) {
        beginRemoveColumns({}, index, index);
        m_columns.erase(m_columns.begin() + index);
        endRemoveColumns();
    }
    // For edits made directly in m_columns, which the header cannot notice by itself.
    void Changed(int index) { emit headerDataChanged(Qt::Horizontal, index, index); }

    std::vector<ListColumn> m_columns;
};

// ---- Impl

class CListCtrl::Impl {
public:
    class ListWidget;
    class HeaderView;
    class EditorKeys;

    explicit Impl(CListCtrl* owner) : m_owner(owner) {}

    DWORD Mode() const { return m_dwStyle & LVS_TYPEMASK; }
    bool Report() const { return Mode() == LVS_REPORT; }
    // Bounds check for the indexes that come from outside. A null result means there is no such
    // row, and callers treat it as failure or nothing to do.
    ListRow* Row(int index) const {
        return index >= 0 && index < m_rows.Size() ? m_rows.At(index) : nullptr;
    }
    int IndexOf(const ListRow* row) const {
        if (!row)
            return -1;
        // A linear search by address that does not read through the pointer it was given, so a
        // record the owner's handler has deleted meanwhile is simply not found. The cost grows
        // with the row count, so avoid it inside loops over rows.
        for (int i = 0; i < m_rows.Size(); ++i)
            if (m_rows.At(i) == row)
                return i;
        return -1;
    }
    // Zero before Create and after Teardown, when there is no model. Column index checks against
    // this count therefore also keep callers off the null header and model.
    int ColumnCount() const { return static_cast<int>(m_model ? m_model->m_columns.size() : 0); }
    // The column whose cells hold the label and the icon.
    int LabelColumn() const {
        // Falls back to column 0 when no column shows sub-item 0, so report geometry still has a
        // cell to work with; SubItemRect covers the case of no columns at all.
        for (int c = 0; c < ColumnCount(); ++c)
            if (m_model->m_columns[static_cast<std::size_t>(c)].subItem == 0)
                return c;
        return 0;
    }

    // ---- texts, images and states as shown (callbacks asked)
    std::string Text(int index, int subItem) const;
    int Image(int index, UINT* askedState) const;
    UINT State(int index, UINT mask) const;

    // ---- state changes, all through here
    void ChangeState(int index, UINT state, UINT mask);
    void SelectOnly(int index);
    void SelectRange(int from, int to);
    void SetFocusRow(int index);

    // ---- layout (viewport coordinates)
    void Invalidate() {
        // For changes that can move or resize something. A change of look alone needs just
        // Repaint, which keeps the present layout.
        m_bLayoutStale = true;
        Repaint();
    }
    void Repaint();
    void EnsureLayout() const {
        // Lets const geometry queries refresh the cached measures. Each method that reads m_nLine,
        // the cell sizes or the scroll ranges has to come through here first, or it works with
        // values from before the last change.
        if (m_bLayoutStale)
            const_cast<Impl*>(this)->Layout();
    }
    void Layout();
    QSize SmallIcon() const;
    QSize LargeIcon() const;
    int LineHeight() const;
    int TotalColumnWidth() const;
    QPoint Offset() const;
    QRect CellRect(int index) const;      // the whole cell or row, viewport coordinates
    QRect IconRect(int index) const;      // the icon part
    QRect LabelRect(int index) const;     // the label part
    QRect SubItemRect(int index, int column) const;
    QRect SelectRect(int index) const;
    std::pair<int, int> VisibleRange() const;
    int HitTest(QPoint viewportPoint, UINT* flags, int* column) const;
    int Neighbour(int index, UINT direction) const;
    int PerPage() const;
    void ScrollTo(int index);

    // ---- client <-> viewport
    QPoint ToViewport(POINT p) const;
    RECT ToClient(const QRect& r) const;

    // ---- painting
    void Paint(QPainter& painter, const QRect& area);
    void PaintIcon(QPainter& painter, int index, const QRect& rect, HIMAGELIST list);
    void PaintReportRow(QPainter& painter, int index);
    void PaintIconCell(QPainter& painter, int index);

    // ---- input
    void MousePress(QMouseEvent* event);
    void MouseMove(QMouseEvent* event);
    void MouseRelease(QMouseEvent* event);
    void MouseDoubleClick(QMouseEvent* event);
    void KeyPress(QKeyEvent* event);
    // Typing selects the next row whose label starts with what was typed
    // within the last moments.
    void TypeAhead(const QString& typed);
    bool SearchFresh() const;
    bool ToolTip(QHelpEvent* event);

    // ---- editing
    bool BeginEdit(int index);
    void EndEdit(bool cancel);

    // ---- deletion
    void DeleteAt(int index);
    void DeleteAll();
    void Teardown();

    CListCtrl* m_owner;
    // Turns null by itself when Qt deletes the widget. The header and the model below are plain
    // pointers to children of that widget, so Teardown has to clear them.
    QPointer<ListWidget> m_pWidget;
    HeaderView* m_pHeader = nullptr;
    ColumnModel* m_model = nullptr;
    // Indexed by the LVSIL_ kind. The lists are stored and handed back, not destroyed, by this
    // control.
    HIMAGELIST m_images[3] = {nullptr, nullptr, nullptr};
    HIMAGELIST m_headerImages = nullptr;
    DWORD m_dwStyle = 0;
    DWORD m_dwExStyle = 0;
    // Does not contain the selected and focused bits: SetCallbackMask strips them, because the
    // control tracks both itself.
    UINT m_nCallbackMask = 0;
    RowStore m_rows;
    // Number of rows whose state has LVIS_SELECTED. ChangeState, DeleteAt and DeleteAll keep it
    // right, so a write to ListRow::state that bypasses them would break the count and the loops
    // that stop early on it.
    int m_nSelected = 0;
    // The row that has LVIS_FOCUSED, or null. ChangeState moves the pointer and the bit together.
    ListRow* m_pFocus = nullptr;
    // Fixed end of a Shift selection. Shift actions extend from it, plain and Ctrl clicks set it
    // anew, and DeleteAt clears it along with its row.
    ListRow* m_pAnchor = nullptr;
    std::string m_strEmptyText;
    bool m_bToolTips = false;
    bool m_bRedraw = true;
    bool m_bLayoutStale = true;
    // Blocks a nested Teardown and makes InsertItem refuse, so that owner code run by the delete
    // notifications cannot add rows to a list that is being emptied.
    bool m_bTearingDown = false;

    // Layout results.
    int m_nLine = 18;        // report/list/small-icon row height
    int m_nCellWidth = 100;  // list, small-icon and icon cells
    int m_nCellHeight = 18;
    int m_nPerColumn = 1;    // list mode: rows per column
    int m_nPerRow = 1;       // icon modes: cells per row
    bool m_bPositioned = false; // some row has its own place

    // Mouse.
    QPoint m_pressPoint;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    ListRow* m_pPressRow = nullptr;
    // Taken at the press, before the click changes any state. At the release it tells a second
    // click on the lone selected row, which may start an edit, from the click that selected it.
    bool m_bPressWasSoleFocus = false;
    bool m_bPendingSingle = false;
    bool m_bDragStarted = false;
    bool m_bMenuPending = false; // a context menu asked for at a right press
    QPoint m_menuPoint;
    QTimer* m_pEditTimer = nullptr;
    // Row waiting for the edit timer. A record is kept instead of an index, so the edit finds its
    // row after a sort and is dropped when the row is deleted.
    ListRow* m_pEditPending = nullptr;

    // Type-ahead.
    QString m_strSearch;
    QElapsedTimer m_searchClock;

    // Editing.
    QPointer<QLineEdit> m_pEditor;
    ListRow* m_pEditRow = nullptr;
    bool m_bEnding = false;
};

// The header: paints each item's text and image by its format.
class CListCtrl::Impl::HeaderView : public QHeaderView {
public:
    HeaderView(Impl* impl, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), m_pImpl(impl) {
        // A minimum of zero lets a column be given no width at all; otherwise the style's own
        // minimum would apply.
        setMinimumSectionSize(0);
        setStretchLastSection(false);
        setSectionsClickable(true);
        setHighlightSections(false);
        setDefaultSectionSize(kDefaultColumnWidth);
        // The filter sees presses on the viewport before the header does, which is what allows a
        // resize to be refused before it starts.
        viewport()->installEventFilter(this);
    }
    void Forget() { m_pImpl = nullptr; }

    // The item a press at x resizes, or -1: the same choice as the
    // header's own (a press just inside an item's left edge resizes the
    // item before it, zero-wide items included).
    int TrackedItemAt(int x) const {
        int visual = visualIndexAt(x);
        if (visual == -1)
            return -1;
        int logical = logicalIndex(visual);
        int position = sectionViewportPosition(logical);
        // With a grip of 4, a section at 100 and 80 wide, x = 102 picks the item before it, x =
        // 178 picks the section itself, and x = 140 is no handle and gives -1.
        int grip = style()->pixelMetric(QStyle::PM_HeaderGripMargin, nullptr, this);
        bool atLeft = x < position + grip;
        bool atRight = x > position + sectionSize(logical) - grip;
        if (isRightToLeft())
            std::swap(atLeft, atRight);
        if (atLeft) {
            // Steps back over hidden sections to the previous shown one. At the left edge of the
            // first item visual ends at -1, for which logicalIndex also gives -1: nothing to
            // resize.
            while (visual > -1) {
                if (!isSectionHidden(logicalIndex(--visual)))
                    break;
            }
        } else if (!atRight) {
            return -1;
        }
        return logicalIndex(visual);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_pImpl && watched == viewport() &&
            (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonDblClick)) {
            auto* mouse = static_cast<QMouseEvent*>(event);
            int item = mouse->button() == Qt::LeftButton ? TrackedItemAt(mouse->position().toPoint().x()) : -1;
            // A true answer from the owner refuses the resize. Returning true swallows the press,
            // so the header does not begin tracking; double clicks are checked as well because
            // they act on the same handle.
            if (item >= 0 && m_pImpl->m_owner->OnHeaderBeginTrack(item))
                return true;
        }
        return QHeaderView::eventFilter(watched, event);
    }
    void paintSection(QPainter* painter, const QRect& rect, int logical) const override {
        if (!m_pImpl || !rect.isValid())
            return;
        QStyleOptionHeader option;
        initStyleOption(&option);
        option.rect = rect;
        option.section = logical;
        // The style draws the bare section; text and image follow below, because their order and
        // side depend on the column's format bits.
        option.text.clear();
        style()->drawControl(QStyle::CE_HeaderSection, &option, painter, this);
        const ListColumn& column = m_pImpl->m_model->m_columns[static_cast<std::size_t>(logical)];
        QRect inner = rect.adjusted(kCellPadding, 0, -kCellPadding, 0);
        int cx = 0, cy = 0;
        HIMAGELIST images = m_pImpl->m_headerImages;
        // An image is drawn only if the inner width exceeds it. The side it takes is then cut from
        // `inner`, so the text is aligned and elided in what is left.
        if ((column.fmt & HDF_IMAGE) && ImageList_GetIconSize(images, &cx, &cy) && inner.width() > cx) {
            int y = rect.top() + (rect.height() - cy) / 2;
            if (column.fmt & HDF_BITMAP_ON_RIGHT) {
                // right() is the last pixel, hence the + 1: with right at 99 and an image 16 wide,
                // drawing starts at 84 and covers 84 to 99.
                ImageList_Draw(images, column.image, painter, inner.right() - cx + 1, y, ILD_TRANSPARENT);
                inner.setRight(inner.right() - cx - kIconGap);
            } else {
                ImageList_Draw(images, column.image, painter, inner.left(), y, ILD_TRANSPARENT);
                inner.setLeft(inner.left() + cx + kIconGap);
            }
        }
        painter->save();
        painter->setPen(palette().color(QPalette::ButtonText));
        QString text = fontMetrics().elidedText(QString::fromStdString(column.text), Qt::ElideRight, inner.width());
        painter->drawText(inner, static_cast<int>(AlignmentOf(column.fmt)), text);
        painter->restore();
    }

private:
    Impl* m_pImpl;
};

// The widget: paints the rows and hands input to the control.
class CListCtrl::Impl::ListWidget : public QAbstractScrollArea {
public:
    ListWidget(Impl* impl, QWidget* parent) : QAbstractScrollArea(parent), m_pImpl(impl) {
        setFrameShape(QFrame::NoFrame);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_InputMethodEnabled, false);
        viewport()->setAutoFillBackground(true);
        viewport()->setBackgroundRole(QPalette::Base);
        // Without tracking, move events arrive only while a button is held, which is all that drag
        // detection needs.
        viewport()->setMouseTracking(false);
    }
    ~ListWidget() override {
        // Runs when Qt deletes the widget first, for instance with its parent: the rows are then
        // released and the owner is notified while the control still exists. When the control goes
        // first, Forget has cleared m_pImpl and nothing happens here.
        if (m_pImpl)
            m_pImpl->Teardown();
    }
    void Forget() { m_pImpl = nullptr; }
    void PlaceHeader() {
        if (!m_pImpl)
            return;
        HeaderView* header = m_pImpl->m_pHeader;
        bool shown = m_pImpl->Report() && !(m_pImpl->m_dwStyle & LVS_NOCOLUMNHEADER);
        int height = shown ? header->sizeHint().height() : 0;
        // The header lives in a top margin, so viewport coordinates begin below it. New margins
        // resize the viewport and bring resizeEvent back here; setting them only when they differ
        // ends that round.
        if (viewportMargins().top() != height)
            setViewportMargins(0, height, 0, 0);
        header->setVisible(shown);
        if (shown)
            header->setGeometry(0, 0, viewport()->width(), height);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        if (!m_pImpl)
            return;
        QPainter painter(viewport());
        m_pImpl->Paint(painter, event->rect());
    }
    void resizeEvent(QResizeEvent* event) override {
        QAbstractScrollArea::resizeEvent(event);
        PlaceHeader();
        if (m_pImpl)
            m_pImpl->Invalidate();
    }
    void scrollContentsBy(int, int) override {
        if (!m_pImpl)
            return;
        // The base class would shift pixels, but in report mode the vertical bar counts rows, so
        // the viewport is repainted whole. The header follows the horizontal bar.
        if (m_pImpl->m_pHeader)
            m_pImpl->m_pHeader->setOffset(m_pImpl->Report() ? horizontalScrollBar()->value() : 0);
        viewport()->update();
        // The edit box sits at fixed viewport coordinates and would stay behind while its label
        // moves. The edit is closed as accepted, not cancelled.
        if (m_pImpl->m_pEditor)
            m_pImpl->EndEdit(false);
    }
    void mousePressEvent(QMouseEvent* event) override {
        if (m_pImpl)
            m_pImpl->MousePress(event);
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        if (m_pImpl)
            m_pImpl->MouseMove(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (m_pImpl)
            m_pImpl->MouseRelease(event);
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (m_pImpl)
            m_pImpl->MouseDoubleClick(event);
    }
    void keyPressEvent(QKeyEvent* event) override {
        if (m_pImpl)
            m_pImpl->KeyPress(event);
        else
            QAbstractScrollArea::keyPressEvent(event);
    }
    void contextMenuEvent(QContextMenuEvent* event) override {
        if (!m_pImpl)
            return;
        QPoint global = event->globalPos();
        // X sends the menu at the press: on a row it waits for the release,
        // which a right-button drag never brings.
        if (event->reason() == QContextMenuEvent::Mouse && m_pImpl->m_pressButton == Qt::RightButton &&
            m_pImpl->m_pPressRow && !m_pImpl->m_bDragStarted) {
            m_pImpl->m_bMenuPending = true;
            m_pImpl->m_menuPoint = global;
            return;
        }
        // (-1, -1) is the Windows convention for a menu asked for by keyboard, where no mouse
        // point exists; otherwise the point is in screen coordinates.
        POINT point = event->reason() == QContextMenuEvent::Keyboard ? POINT{-1, -1} : POINT{global.x(), global.y()};
        m_pImpl->m_owner->OnContextMenu(point);
    }
    void focusInEvent(QFocusEvent* event) override {
        QAbstractScrollArea::focusInEvent(event);
        // The selection's colour, and whether it shows at all without LVS_SHOWSELALWAYS, depends
        // on focus, so gaining or losing it needs a repaint.
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QAbstractScrollArea::focusOutEvent(event);
        viewport()->update();
    }
    bool viewportEvent(QEvent* event) override {
        if (event->type() == QEvent::ToolTip && m_pImpl)
            return m_pImpl->ToolTip(static_cast<QHelpEvent*>(event));
        return QAbstractScrollArea::viewportEvent(event);
    }

private:
    Impl* m_pImpl;
};

// Enter ends the edit, Escape cancels it; neither reaches the list.
class CListCtrl::Impl::EditorKeys : public QObject {
public:
    EditorKeys(Impl* impl, QObject* parent) : QObject(parent), m_pImpl(impl) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ContextMenu) {
            // A right click on a label nobody has typed into yet (one just
            // after the slow second click) means the row: its menu, not the
            // edit box's.
            auto* editor = qobject_cast<QLineEdit*>(watched);
            auto* menu = static_cast<QContextMenuEvent*>(event);
            if (!editor || editor->isModified() || menu->reason() != QContextMenuEvent::Mouse)
                return QObject::eventFilter(watched, event);
            const QPoint global = menu->globalPos();
            // Copied to a local first, because EndEdit schedules the edit box for deletion, and
            // this filter is its child.
            Impl* impl = m_pImpl;
            impl->EndEdit(true);
            impl->m_owner->OnContextMenu(POINT{global.x(), global.y()});
            return true;
        }
        if (event->type() != QEvent::KeyPress)
            return QObject::eventFilter(watched, event);
        int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter) {
            // Returning true keeps the key from the line edit, so Enter does not raise
            // editingFinished a second time.
            m_pImpl->EndEdit(key == Qt::Key_Escape);
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    Impl* m_pImpl;
};

// ---- shown values

std::string CListCtrl::Impl::Text(int index, int subItem) const {
    ListRow* row = Row(index);
    if (!row || subItem < 0 || subItem >= kMaxSubItems)
        return {};
    // The owner is asked on every call as long as the bit is set, so a text that changes on the
    // owner's side shows at the next repaint without any call to the list.
    if (row->callbackTexts & (1u << subItem)) {
        NMLVDISPINFO info;
        info.item.mask = LVIF_TEXT;
        info.item.iItem = index;
        info.item.iSubItem = subItem;
        info.item.lParam = row->data;
        m_owner->OnGetDispInfo(info);
        // With LVIF_DI_SETITEM the answer is stored and the bit cleared, which ends the asking for
        // this sub-item. The row is looked up again because the handler may have deleted or moved
        // it; the text is returned in either case.
        if ((info.item.mask & LVIF_DI_SETITEM) && Row(index) == row) {
            row->callbackTexts &= ~(1u << subItem);
            if (row->texts.size() <= static_cast<std::size_t>(subItem))
                row->texts.resize(static_cast<std::size_t>(subItem) + 1);
            row->texts[static_cast<std::size_t>(subItem)] = info.text;
        }
        return info.text;
    }
    return static_cast<std::size_t>(subItem) < row->texts.size() ? row->texts[static_cast<std::size_t>(subItem)]
                                                                  : std::string();
}

int CListCtrl::Impl::Image(int index, UINT* askedState) const {
    ListRow* row = Row(index);
    if (!row)
        return -1;
    bool askImage = row->image == I_IMAGECALLBACK;
    // State is requested only if the caller wants it and the mask names some bits. One request can
    // then fetch image and state together.
    UINT askMask = askedState ? m_nCallbackMask : 0;
    if (askedState)
        *askedState = row->state;
    if (!askImage && !askMask)
        return row->image;
    NMLVDISPINFO info;
    info.item.mask = (askImage ? LVIF_IMAGE : 0) | (askMask ? LVIF_STATE : 0);
    info.item.iItem = index;
    info.item.iSubItem = 0;
    info.item.lParam = row->data;
    info.item.stateMask = askMask;
    info.item.iImage = I_IMAGECALLBACK;
    m_owner->OnGetDispInfo(info);
    // The handler may have removed the row, and its record must not be read then. The -1 makes
    // PaintIcon skip the icon; askedState keeps the stored bits set before the call.
    if (Row(index) != row)
        return -1;
    if (askImage && (info.item.mask & LVIF_DI_SETITEM))
        row->image = info.item.iImage;
    if (askedState) {
        // An image answer may bring the overlay, cut and state-image bits
        // along (LVIF_STATE added, their bits in stateMask).
        UINT answered = askMask;
        // Answered bits replace stored ones and the rest stay. A row stored as selected, with
        // LVIS_CUT asked for and set in the answer, gives selected plus cut.
        if (info.item.mask & LVIF_STATE)
            answered |= info.item.stateMask & (LVIS_OVERLAYMASK | LVIS_CUT | LVIS_STATEIMAGEMASK);
        *askedState = (row->state & ~answered) | (info.item.state & answered);
    }
    return askImage ? info.item.iImage : row->image;
}

UINT CListCtrl::Impl::State(int index, UINT mask) const {
    ListRow* row = Row(index);
    if (!row)
        return 0;
    // The owner is asked only when the mask touches a callback bit. A query for selection or focus
    // alone is therefore answered from the record and runs no owner code.
    if (!(mask & m_nCallbackMask))
        return row->state & mask;
    UINT state = 0;
    Image(index, &state);
    return state & mask;
}

// ---- state

void CListCtrl::Impl::ChangeState(int index, UINT state, UINT mask) {
    // Keeps the row's bits, m_nSelected and m_pFocus in agreement and tells the owner of each real
    // change. Because OnItemChanged runs owner code, callers that go on working with a row should
    // expect that anything may have changed.
    ListRow* row = Row(index);
    if (!row)
        return;
    // Drops the bits the owner keeps, but lets selection and focus through in every case.
    mask &= ~m_nCallbackMask | LVIS_SELECTED | LVIS_FOCUSED;
    UINT old = row->state;
    // Bits outside the mask survive. A selected row given state focused with mask focused ends up
    // selected and focused; with a mask of both bits it would lose the selection.
    UINT now = (old & ~mask) | (state & mask);
    // No change means no repaint and no notification, so setting a state again cannot send the
    // owner round in a loop.
    if (now == old)
        return;
    if ((now & LVIS_FOCUSED) && !(old & LVIS_FOCUSED)) {
        // One focused row: the old one loses it first.
        if (m_pFocus && m_pFocus != row) {
            int previous = IndexOf(m_pFocus);
            // Cleared before the recursive call, so that call just drops the old row's bit and
            // reports it. The owner thus hears of the loss before the gain.
            m_pFocus = nullptr;
            ChangeState(previous, 0, LVIS_FOCUSED);
        }
        m_pFocus = row;
    } else if (!(now & LVIS_FOCUSED) && m_pFocus == row) {
        m_pFocus = nullptr;
    }
    if ((now & LVIS_SELECTED) != (old & LVIS_SELECTED)) {
        m_nSelected += (now & LVIS_SELECTED) ? 1 : -1;
        if ((now & LVIS_SELECTED) && (m_dwStyle & LVS_SINGLESEL)) {
            row->state = now; // keeps this one out of the clearing below
            // Single selection: each other selected row is cleared through its own ChangeState,
            // which keeps the count right and notifies the owner of these losses before the new
            // selection is reported.
            for (int i = 0; i < m_rows.Size(); ++i)
                if (i != index && (m_rows.At(i)->state & LVIS_SELECTED))
                    ChangeState(i, 0, LVIS_SELECTED);
        }
    }
    row->state = now;
    Repaint();
    // Sent after the record holds the new state, so a handler that queries the row reads the same
    // bits it is told. The last argument is the set of bits that changed.
    m_owner->OnItemChanged(index, now, old, old ^ now);
}

void CListCtrl::Impl::SelectOnly(int index) {
    // The loop ends as soon as nothing is selected, so a list without selection costs nothing. An
    // index of -1 clears the whole selection and leaves the focus where it is.
    for (int i = 0; i < m_rows.Size() && m_nSelected > 0; ++i)
        if (i != index && (m_rows.At(i)->state & LVIS_SELECTED))
            ChangeState(i, 0, LVIS_SELECTED);
    if (index >= 0)
        ChangeState(index, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
}

void CListCtrl::Impl::SelectRange(int from, int to) {
    // Either end may come first: anchor 5 and target 2 select rows 2 to 5.
    if (from > to)
        std::swap(from, to);
    // One pass both selects inside and clears outside the range, touching just the rows whose bit
    // differs, so the owner is not notified about rows that stay as they were. Focus is left to
    // the caller.
    for (int i = 0; i < m_rows.Size(); ++i) {
        bool inside = i >= from && i <= to;
        if (inside != ((m_rows.At(i)->state & LVIS_SELECTED) != 0))
            ChangeState(i, inside ? LVIS_SELECTED : 0, LVIS_SELECTED);
    }
}

void CListCtrl::Impl::SetFocusRow(int index) {
    if (index >= 0)
        ChangeState(index, LVIS_FOCUSED, LVIS_FOCUSED);
}

// ---- layout

void CListCtrl::Impl::Repaint() {
    // With redraw off nothing is scheduled, but m_bLayoutStale stays set, and SetRedraw(TRUE)
    // invalidates once for all the changes made meanwhile.
    if (m_bRedraw && m_pWidget)
        m_pWidget->viewport()->update();
}

QSize CListCtrl::Impl::SmallIcon() const {
    int cx = 0, cy = 0;
    if (ImageList_GetIconSize(m_images[LVSIL_SMALL], &cx, &cy))
        return {cx, cy};
    // No small images: the icon part gets zero width and LabelRect starts the label at the cell's
    // edge.
    return {0, 0};
}

QSize CListCtrl::Impl::LargeIcon() const {
    int cx = 0, cy = 0;
    if (ImageList_GetIconSize(m_images[LVSIL_NORMAL], &cx, &cy))
        return {cx, cy};
    return {32, 32};
}

int CListCtrl::Impl::LineHeight() const {
    int text = m_pWidget ? m_pWidget->fontMetrics().height() : 16;
    // The taller of text and icon plus 4 pixels: text 15 and icon 16 give rows of 20.
    return std::max(text, SmallIcon().height()) + 4;
}

int CListCtrl::Impl::TotalColumnWidth() const {
    return m_pHeader ? m_pHeader->length() : 0;
}

QPoint CListCtrl::Impl::Offset() const {
    if (!m_pWidget)
        return {0, 0};
    int x = m_pWidget->horizontalScrollBar()->value();
    int y = m_pWidget->verticalScrollBar()->value();
    // The vertical bar counts rows in report mode and pixels elsewhere. Position 5 with rows of 18
    // is an offset of 90, so a report's top row starts exactly at the viewport's top.
    if (Report())
        return {x, y * m_nLine};
    return {x, y};
}

void CListCtrl::Impl::Layout() {
    // Cleared before the work: setRange can move a scroll bar, which calls scrollContentsBy and
    // may end an edit, and geometry asked for on that path must not enter Layout again.
    m_bLayoutStale = false;
    if (!m_pWidget)
        return;
    QFontMetrics metrics = m_pWidget->fontMetrics();
    QSize viewport = m_pWidget->viewport()->size();
    int count = m_rows.Size();
    m_nLine = LineHeight();
    QScrollBar* h = m_pWidget->horizontalScrollBar();
    QScrollBar* v = m_pWidget->verticalScrollBar();
    m_bPositioned = false;
    switch (Mode()) {
    case LVS_REPORT: {
        // Only whole rows count as a page, so the last row can be scrolled fully into view. 100
        // rows of 18 pixels in a viewport of 180 give 10 per page and a range of 0 to 90.
        int perPage = std::max(1, viewport.height() / m_nLine);
        v->setRange(0, std::max(0, count - perPage));
        v->setPageStep(perPage);
        v->setSingleStep(1);
        h->setRange(0, std::max(0, TotalColumnWidth() - viewport.width()));
        h->setPageStep(std::max(1, viewport.width()));
        h->setSingleStep(std::max(1, metrics.averageCharWidth() * 2));
        break;
    }
    case LVS_LIST:
    case LVS_SMALLICON: {
        int widest = 0;
        for (int i = 0; i < count; ++i) {
            ListRow* row = m_rows.At(i);
            // Labels supplied by callback are not measured, since that would ask the owner for
            // every row on each layout. If nothing was measured, the width of 16 average
            // characters is used below.
            if (!(row->callbackTexts & 1u) && !row->texts.empty())
                widest = std::max(widest, metrics.horizontalAdvance(QString::fromStdString(row->texts[0])));
            if (widest >= kMaxListLabelWidth)
                break;
        }
        if (widest == 0)
            widest = metrics.averageCharWidth() * 16;
        // Icon, gap, text and padding on both sides: 16 + 4 + 100 + 12 = 132 pixels for a widest
        // label of 100.
        m_nCellWidth = SmallIcon().width() + kIconGap + std::min(widest, kMaxListLabelWidth) + 2 * kCellPadding;
        m_nCellHeight = m_nLine;
        if (Mode() == LVS_LIST) {
            m_nPerColumn = std::max(1, viewport.height() / m_nCellHeight);
            // Rounds up so that a part-filled column counts: 25 rows at 10 per column make 3
            // columns.
            int columns = (count + m_nPerColumn - 1) / m_nPerColumn;
            h->setRange(0, std::max(0, columns * m_nCellWidth - viewport.width()));
            h->setSingleStep(m_nCellWidth);
            h->setPageStep(std::max(1, viewport.width()));
            v->setRange(0, 0);
        } else {
            m_nPerRow = std::max(1, viewport.width() / m_nCellWidth);
        }
        break;
    }
    default: {
        QSize icon = LargeIcon();
        // Room for the icon with margins or for about 14 characters, whichever is wider. The
        // height holds two text lines, the most PaintIconCell draws: a 32 pixel icon and 15 pixel
        // text give 32 + 8 + 30 + 6 = 76.
        m_nCellWidth = std::max(icon.width() + 2 * kCellPadding + 8, metrics.averageCharWidth() * 14);
        m_nCellHeight = icon.height() + 2 * kIconGap + 2 * metrics.height() + kCellPadding;
        m_nPerRow = std::max(1, viewport.width() / m_nCellWidth);
        break;
    }
    }
    if (Mode() == LVS_ICON || Mode() == LVS_SMALLICON) {
        int bottom = 0, right = 0;
        int rows = (count + m_nPerRow - 1) / m_nPerRow;
        bottom = rows * m_nCellHeight;
        right = std::min(count, m_nPerRow) * m_nCellWidth;
        // Rows with a place of their own can lie outside the grid, so they widen the scroll range.
        // m_bPositioned also tells VisibleRange and Neighbour that an index no longer implies a
        // position. With LVS_AUTOARRANGE the stored places are kept but ignored.
        if (!(m_dwStyle & LVS_AUTOARRANGE)) {
            for (int i = 0; i < count; ++i) {
                ListRow* row = m_rows.At(i);
                if (row->placed) {
                    m_bPositioned = true;
                    bottom = std::max(bottom, static_cast<int>(row->position.y) + m_nCellHeight);
                    right = std::max(right, static_cast<int>(row->position.x) + m_nCellWidth);
                }
            }
        }
        v->setRange(0, std::max(0, bottom - viewport.height()));
        v->setSingleStep(m_nCellHeight);
        v->setPageStep(std::max(1, viewport.height()));
        h->setRange(0, std::max(0, right - viewport.width()));
        h->setSingleStep(m_nCellWidth);
        h->setPageStep(std::max(1, viewport.width()));
    }
    // Changing the ranges may have clamped the scroll position, so the header is brought back in
    // line with the rows.
    if (m_pHeader)
        m_pHeader->setOffset(Report() ? h->value() : 0);
}

QRect CListCtrl::Impl::CellRect(int index) const {
    // The base of all geometry: the icon, label and sub-item rectangles are cut from this cell.
    // The index is not checked, and the result may lie outside the viewport for rows scrolled
    // away.
    EnsureLayout();
    QPoint offset = Offset();
    switch (Mode()) {
    case LVS_REPORT:
        // Row 7 with rows of 18 and the list scrolled by 5 rows starts at 126 - 90 = 36.
        return QRect(-offset.x(), index * m_nLine - offset.y(), std::max(TotalColumnWidth(), 1), m_nLine);
    case LVS_LIST:
        // Filled downwards, then to the right: with 5 rows per column, index 13 is in column 2 at
        // row 3. This mode scrolls sideways only, so no vertical offset is taken off.
        return QRect((index / m_nPerColumn) * m_nCellWidth - offset.x(), (index % m_nPerColumn) * m_nCellHeight,
                     m_nCellWidth, m_nCellHeight);
    default: {
        ListRow* row = Row(index);
        // The grid fills rows from the left: with 3 cells per row, index 7 is the middle cell of
        // the third row.
        QPoint at = row && row->placed && !(m_dwStyle & LVS_AUTOARRANGE)
                        ? QPoint(row->position.x, row->position.y)
                        : QPoint((index % m_nPerRow) * m_nCellWidth, (index / m_nPerRow) * m_nCellHeight);
        return QRect(at - offset, QSize(m_nCellWidth, m_nCellHeight));
    }
    }
}

QRect CListCtrl::Impl::SubItemRect(int index, int column) const {
    QRect row = CellRect(index);
    if (!Report() || column < 0 || column >= ColumnCount())
        return row;
    // sectionPosition counts from the start of the header's content, so the scroll offset comes
    // off here. `column` is a logical index; in other modes, or for a column that does not exist,
    // the whole cell is returned.
    int x = m_pHeader->sectionPosition(column) - Offset().x();
    return QRect(x, row.top(), m_pHeader->sectionSize(column), row.height());
}

QRect CListCtrl::Impl::IconRect(int index) const {
    QRect cell = CellRect(index);
    if (Mode() == LVS_ICON) {
        QSize icon = LargeIcon();
        return QRect(cell.left() + (cell.width() - icon.width()) / 2, cell.top() + kIconGap, icon.width(),
                     icon.height());
    }
    if (Report())
        cell = SubItemRect(index, LabelColumn());
    QSize icon = SmallIcon();
    int stateWidth = 0, stateHeight = 0;
    // Space for a state image is reserved in every row once a state list is set, even for rows
    // that show none, so that icons and labels line up. PaintIcon draws into that space.
    if (ImageList_GetIconSize(m_images[LVSIL_STATE], &stateWidth, &stateHeight))
        cell.setLeft(cell.left() + stateWidth);
    return QRect(cell.left() + 2, cell.top() + (cell.height() - icon.height()) / 2, icon.width(), icon.height());
}

QRect CListCtrl::Impl::LabelRect(int index) const {
    QRect icon = IconRect(index);
    if (Mode() == LVS_ICON) {
        QRect cell = CellRect(index);
        // Everything in the cell below the icon. icon.bottom() is the icon's last pixel, hence the
        // + 1 before the gap.
        return QRect(cell.left() + 2, icon.bottom() + 1 + kIconGap, cell.width() - 4,
                     cell.bottom() - icon.bottom() - kIconGap);
    }
    QRect cell = Report() ? SubItemRect(index, LabelColumn()) : CellRect(index);
    int left = icon.width() > 0 ? icon.right() + 1 + kIconGap : cell.left() + 2;
    QRect label(left, cell.top(), cell.right() + 1 - left, cell.height());
    // Narrowing the label to its text makes clicks in the empty rest of a cell miss the row. Text
    // may ask the owner here, so even a hit test can run owner code.
    if (!Report() && m_pWidget) {
        // The label is as wide as its text in the list modes (two pixels
        // on each side, and two for the rounding of the text's width).
        int text = m_pWidget->fontMetrics().horizontalAdvance(QString::fromStdString(Text(index, 0))) + 3 * 2;
        label.setWidth(std::min(label.width(), text));
    }
    return label;
}

QRect CListCtrl::Impl::SelectRect(int index) const {
    if (Report() && (m_dwExStyle & LVS_EX_FULLROWSELECT))
        return CellRect(index);
    return IconRect(index).united(LabelRect(index));
}

std::pair<int, int> CListCtrl::Impl::VisibleRange() const {
    EnsureLayout();
    int count = m_rows.Size();
    // An empty range has its end before its start, so loops from first to last do not run.
    if (!m_pWidget || count == 0)
        return {0, -1};
    QSize viewport = m_pWidget->viewport()->size();
    QPoint offset = Offset();
    switch (Mode()) {
    case LVS_REPORT: {
        int first = offset.y() / m_nLine;
        // One row more than fits, for the row cut off at the bottom. The result can include a row
        // just out of view, which Paint filters against the painted area.
        return {first, std::min(count - 1, first + viewport.height() / m_nLine + 1)};
    }
    case LVS_LIST: {
        int firstColumn = offset.x() / m_nCellWidth;
        int lastColumn = (offset.x() + viewport.width()) / m_nCellWidth;
        // Includes the column cut off at the right edge. With 5 rows per column, the first column
        // shown being 1 and the last 3, the range is rows 5 to 19, limited to the last row.
        return {std::min(count - 1, firstColumn * m_nPerColumn), std::min(count - 1, (lastColumn + 1) * m_nPerColumn - 1)};
    }
    default: {
        // Own places have no order, so each row is a candidate and the callers test its rectangle.
        if (m_bPositioned)
            return {0, count - 1};
        int firstRow = offset.y() / m_nCellHeight;
        int lastRow = (offset.y() + viewport.height()) / m_nCellHeight;
        return {std::min(count - 1, firstRow * m_nPerRow), std::min(count - 1, (lastRow + 1) * m_nPerRow - 1)};
    }
    }
}

int CListCtrl::Impl::HitTest(QPoint point, UINT* flags, int* column) const {
    if (flags)
        *flags = LVHT_NOWHERE;
    if (column)
        *column = -1;
    auto [first, last] = VisibleRange();
    // Parts are tried from the most specific: icon, label, the area left of the icon, and then the
    // rest of the row if the whole row selects. Only rows that can be in view are tested.
    for (int i = first; i <= last; ++i) {
        QRect cell = CellRect(i);
        if (!cell.contains(point))
            continue;
        UINT found = 0;
        if (IconRect(i).contains(point))
            found = LVHT_ONITEMICON;
        else if (LabelRect(i).contains(point))
            found = LVHT_ONITEMLABEL;
        else if (Report() && point.x() < IconRect(i).left())
            found = LVHT_ONITEMSTATEICON;
        else if (Report() && (m_dwExStyle & LVS_EX_FULLROWSELECT))
            found = LVHT_ONITEMLABEL;
        if (column && Report()) {
            // logicalIndexAt adds the header's own offset, so that is taken off and the list's put
            // in. The result is right even while the two differ. It is -1 to the right of the last
            // column.
            int logical = m_pHeader->logicalIndexAt(point.x() + Offset().x() - m_pHeader->offset());
            *column = logical;
        } else if (column) {
            *column = 0;
        }
        if (!found) {
            // Beside the label in a report row: the row, but not on the item.
            if (!Report())
                continue;
            if (flags)
                *flags = LVHT_NOWHERE;
            return Report() && !(m_dwExStyle & LVS_EX_FULLROWSELECT) ? -1 : i;
        }
        if (flags)
            *flags = found;
        return i;
    }
    return -1;
}

int CListCtrl::Impl::PerPage() const {
    EnsureLayout();
    if (!m_pWidget)
        return 0;
    QSize viewport = m_pWidget->viewport()->size();
    switch (Mode()) {
    // Whole rows in report mode and whole columns in list mode, at least one of each. The icon
    // modes report every row, so Page Up and Page Down go to the ends there.
    case LVS_REPORT: return std::max(1, viewport.height() / m_nLine);
    case LVS_LIST: return m_nPerColumn * std::max(1, viewport.width() / m_nCellWidth);
    default: return m_rows.Size();
    }
}

int CListCtrl::Impl::Neighbour(int index, UINT direction) const {
    EnsureLayout();
    int count = m_rows.Size();
    if (index < 0 || index >= count)
        return -1;
    int step = 0;
    switch (Mode()) {
    case LVS_REPORT:
        // Report rows have no sideways neighbour: the step stays 0 and the result below is -1.
        step = direction == LVNI_ABOVE ? -1 : direction == LVNI_BELOW ? 1 : 0;
        break;
    case LVS_LIST:
        // Going sideways in list mode means the same height in the next column, a full column of
        // indexes away.
        step = direction == LVNI_ABOVE ? -1 : direction == LVNI_BELOW ? 1
               : direction == LVNI_TOLEFT ? -m_nPerColumn : direction == LVNI_TORIGHT ? m_nPerColumn : 0;
        break;
    default:
        if (m_bPositioned) {
            // Rows with places of their own: the nearest row that way.
            QPoint from = CellRect(index).center();
            int best = -1;
            long bestDistance = 0;
            for (int i = 0; i < count; ++i) {
                QPoint to = CellRect(i).center();
                int dx = to.x() - from.x(), dy = to.y() - from.y();
                // A row counts as lying in a direction when it is within 45 degrees of it: dx = 30
                // and dy = 50 is below, not to the right. Among those the smallest squared
                // distance wins, and the lower index on a tie.
                bool ahead = (direction == LVNI_ABOVE && dy < 0 && std::abs(dx) <= std::abs(dy)) ||
                             (direction == LVNI_BELOW && dy > 0 && std::abs(dx) <= std::abs(dy)) ||
                             (direction == LVNI_TOLEFT && dx < 0 && std::abs(dy) <= std::abs(dx)) ||
                             (direction == LVNI_TORIGHT && dx > 0 && std::abs(dy) <= std::abs(dx));
                long distance = static_cast<long>(dx) * dx + static_cast<long>(dy) * dy;
                if (i != index && ahead && (best < 0 || distance < bestDistance)) {
                    best = i;
                    bestDistance = distance;
                }
            }
            return best;
        }
        step = direction == LVNI_ABOVE ? -m_nPerRow : direction == LVNI_BELOW ? m_nPerRow
               : direction == LVNI_TOLEFT ? -1 : direction == LVNI_TORIGHT ? 1 : 0;
        // Stops at the ends of a grid row; without this, Right on the last cell would wrap to the
        // first cell of the next row.
        if ((direction == LVNI_TOLEFT && index % m_nPerRow == 0) ||
            (direction == LVNI_TORIGHT && (index % m_nPerRow == m_nPerRow - 1)))
            return -1;
        break;
    }
    int next = index + step;
    return step != 0 && next >= 0 && next < count ? next : -1;
}

void CListCtrl::Impl::ScrollTo(int index) {
    EnsureLayout();
    if (!m_pWidget || !Row(index))
        return;
    QSize viewport = m_pWidget->viewport()->size();
    QScrollBar* h = m_pWidget->horizontalScrollBar();
    QScrollBar* v = m_pWidget->verticalScrollBar();
    switch (Mode()) {
    case LVS_REPORT: {
        int perPage = std::max(1, viewport.height() / m_nLine);
        // Scrolls by the least amount that shows the row whole. With 10 rows per page and the top
        // at 10, index 25 moves the top to 16, so rows 16 to 25 show; a row already in view moves
        // nothing.
        if (index < v->value())
            v->setValue(index);
        else if (index >= v->value() + perPage)
            v->setValue(index - perPage + 1);
        break;
    }
    default: {
        // Adding the offset back turns the cell into content coordinates, the units in which the
        // scroll bars count in these modes.
        QRect cell = CellRect(index).translated(Offset());
        if (cell.top() < v->value())
            v->setValue(cell.top());
        else if (cell.bottom() >= v->value() + viewport.height())
            v->setValue(cell.bottom() + 1 - viewport.height());
        if (cell.left() < h->value())
            h->setValue(cell.left());
        else if (cell.right() >= h->value() + viewport.width())
            h->setValue(cell.right() + 1 - viewport.width());
        break;
    }
    }
}

QPoint CListCtrl::Impl::ToViewport(POINT p) const {
    // Client coordinates include the header strip above the viewport. With a header 22 pixels
    // high, client y 30 is viewport y 8. Public methods and notifications use client points, the
    // layout code viewport points.
    QPoint origin = m_pWidget ? m_pWidget->viewport()->pos() : QPoint();
    return QPoint(p.x, p.y) - origin;
}

RECT CListCtrl::Impl::ToClient(const QRect& r) const {
    QPoint origin = m_pWidget ? m_pWidget->viewport()->pos() : QPoint();
    return ToRect(r.translated(origin));
}

// ---- painting

void CListCtrl::Impl::PaintIcon(QPainter& painter, int index, const QRect& rect, HIMAGELIST list) {
    UINT state = 0;
    int image = Image(index, &state);
    // The state image index sits from bit 12 upwards and counts from 1, with 0 for none: a state
    // of 0x2000 gives 2 and draws image 1 of the list.
    int stateImage = static_cast<int>((state & LVIS_STATEIMAGEMASK) >> 12);
    int sx = 0, sy = 0;
    if (stateImage > 0 && ImageList_GetIconSize(m_images[LVSIL_STATE], &sx, &sy))
        ImageList_Draw(m_images[LVSIL_STATE], stateImage - 1, &painter, rect.left() - sx - 2,
                       rect.top() + (rect.height() - sy) / 2, ILD_TRANSPARENT);
    // Comes after the state image, so a check box or similar still shows in a list that has no
    // icons.
    if (!list || image < 0)
        return;
    painter.save();
    if (state & LVIS_CUT)
        painter.setOpacity(0.5);
    // The overlay bits of the state are passed on as draw flags unchanged, as both use the same
    // bit positions in the Windows definitions.
    ImageList_Draw(list, image, &painter, rect.left(), rect.top(), ILD_TRANSPARENT | (state & LVIS_OVERLAYMASK));
    painter.restore();
}

void CListCtrl::Impl::PaintReportRow(QPainter& painter, int index) {
    ListRow* row = Row(index);
    QPalette palette = m_pWidget->palette();
    bool focused = m_pWidget->hasFocus();
    UINT state = row->state;
    // A drop target is highlighted regardless of focus. A selected row shows when the list has
    // focus or the style keeps the selection visible, and in the latter case without focus it gets
    // the duller button colours.
    bool highlighted = (state & LVIS_DROPHILITED) ||
                       ((state & LVIS_SELECTED) && (focused || (m_dwStyle & LVS_SHOWSELALWAYS)));
    QColor highlight = focused || (state & LVIS_DROPHILITED) ? palette.color(QPalette::Highlight)
                                                            : palette.color(QPalette::Button);
    QColor highlightText = focused || (state & LVIS_DROPHILITED) ? palette.color(QPalette::HighlightedText)
                                                                : palette.color(QPalette::ButtonText);
    bool fullRow = m_dwExStyle & LVS_EX_FULLROWSELECT;
    QRect bounds = CellRect(index);
    if (highlighted && fullRow)
        painter.fillRect(bounds, highlight);
    int label = LabelColumn();
    QFontMetrics metrics = m_pWidget->fontMetrics();
    for (int visual = 0; visual < ColumnCount(); ++visual) {
        // Cells are painted in screen order, while column data and geometry use the logical index;
        // after a column has been dragged the two differ.
        int column = m_pHeader->logicalIndex(visual);
        QRect cell = SubItemRect(index, column);
        if (cell.width() <= 0)
            continue;
        const ListColumn& info = m_model->m_columns[static_cast<std::size_t>(column)];
        painter.save();
        // Keeps an icon or label that is wider than its column from spilling into the next one;
        // the painter is restored at the end of each cell.
        painter.setClipRect(cell);
        QRect textRect = cell.adjusted(kCellPadding, 0, -kCellPadding, 0);
        bool selectedText = highlighted && fullRow;
        if (column == label) {
            QRect icon = IconRect(index);
            PaintIcon(painter, index, icon, m_images[LVSIL_SMALL]);
            QRect labelRect = LabelRect(index);
            textRect = labelRect.adjusted(2, 0, -kCellPadding, 0);
            if (highlighted && !fullRow) {
                // Without full-row selection the highlight hugs the label's text plus 6 pixels,
                // and is cut at the column's edge when the text is longer.
                int width = std::min(labelRect.width(),
                                     metrics.horizontalAdvance(QString::fromStdString(Text(index, info.subItem))) + 6);
                painter.fillRect(QRect(labelRect.left(), labelRect.top(), width, labelRect.height()), highlight);
                selectedText = true;
            }
        }
        painter.setPen(selectedText ? highlightText : palette.color(QPalette::Text));
        QString text = metrics.elidedText(QString::fromStdString(Text(index, info.subItem)), Qt::ElideRight,
                                          textRect.width());
        painter.drawText(textRect, static_cast<int>(AlignmentOf(info.fmt)), text);
        painter.restore();
    }
    if (focused && m_pFocus == row) {
        QStyleOptionFocusRect option;
        option.initFrom(m_pWidget);
        option.rect = fullRow ? bounds.adjusted(0, 0, -1, -1) : LabelRect(index).adjusted(0, 0, -1, -1);
        m_pWidget->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, m_pWidget);
    }
}

void CListCtrl::Impl::PaintIconCell(QPainter& painter, int index) {
    ListRow* row = Row(index);
    QPalette palette = m_pWidget->palette();
    bool focused = m_pWidget->hasFocus();
    bool highlighted = (row->state & LVIS_DROPHILITED) ||
                       ((row->state & LVIS_SELECTED) && (focused || (m_dwStyle & LVS_SHOWSELALWAYS)));
    QColor highlight = focused || (row->state & LVIS_DROPHILITED) ? palette.color(QPalette::Highlight)
                                                                  : palette.color(QPalette::Button);
    QColor highlightText = focused || (row->state & LVIS_DROPHILITED) ? palette.color(QPalette::HighlightedText)
                                                                      : palette.color(QPalette::ButtonText);
    bool large = Mode() == LVS_ICON;
    PaintIcon(painter, index, IconRect(index), m_images[large ? LVSIL_NORMAL : LVSIL_SMALL]);
    QRect label = LabelRect(index);
    QString text = QString::fromStdString(Text(index, 0));
    QFontMetrics metrics = m_pWidget->fontMetrics();
    painter.save();
    if (large) {
        // At most two lines under the icon, the second one elided.
        QTextLayout layout(text, m_pWidget->font());
        QTextOption option(Qt::AlignHCenter);
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        std::vector<QString> lines;
        int width = label.width() - 4;
        for (int n = 0; n < 2; ++n) {
            QTextLine line = layout.createLine();
            if (!line.isValid())
                break;
            line.setLineWidth(width);
            QString part = text.mid(line.textStart(), line.textLength());
            // Only the second line is elided, and only if text remains after it. It is rebuilt
            // from everything left over, so the ellipsis falls where the width ends and not at a
            // word break.
            if (n == 1 && line.textStart() + line.textLength() < text.size())
                part = metrics.elidedText(text.mid(line.textStart()), Qt::ElideRight, width);
            lines.push_back(part.trimmed());
        }
        layout.endLayout();
        int textWidth = 0;
        for (const QString& line : lines)
            textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
        // The box is centred on the widest line with 2 pixels on each side: a label at 2 and 94
        // wide with 40 pixel text gives a box at 27, 44 wide.
        QRect box(label.left() + (label.width() - textWidth) / 2 - 2, label.top(), textWidth + 4,
                  static_cast<int>(lines.size()) * metrics.height());
        if (highlighted)
            painter.fillRect(box, highlight);
        painter.setPen(highlighted ? highlightText : palette.color(QPalette::Text));
        for (std::size_t n = 0; n < lines.size(); ++n)
            painter.drawText(QRect(label.left(), label.top() + static_cast<int>(n) * metrics.height(), label.width(),
                                   metrics.height()),
                             Qt::AlignHCenter | Qt::AlignVCenter, lines[n]);
        if (focused && m_pFocus == row) {
            QStyleOptionFocusRect focus;
            focus.initFrom(m_pWidget);
            focus.rect = box.adjusted(0, 0, -1, -1);
            m_pWidget->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, m_pWidget);
        }
    } else {
        if (highlighted)
            painter.fillRect(label, highlight);
        painter.setPen(highlighted ? highlightText : palette.color(QPalette::Text));
        painter.drawText(label.adjusted(2, 0, -2, 0), Qt::AlignLeft | Qt::AlignVCenter,
                         metrics.elidedText(text, Qt::ElideRight, label.width() - 4));
        if (focused && m_pFocus == row) {
            QStyleOptionFocusRect focus;
            focus.initFrom(m_pWidget);
            focus.rect = label.adjusted(0, 0, -1, -1);
            m_pWidget->style()->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, &painter, m_pWidget);
        }
    }
    painter.restore();
}

void CListCtrl::Impl::Paint(QPainter& painter, const QRect& area) {
    // Row positions and scroll ranges must be current before anything is drawn; this is where a
    // long run of inserts is finally laid out.
    EnsureLayout();
    QPalette palette = m_pWidget->palette();
    // Outside report mode the owner may paint the background, and a true answer skips the fill.
    // Report mode does not ask.
    if (Report() || !m_owner->OnPaintBackground(painter, area))
        painter.fillRect(area, palette.color(QPalette::Base));
    if (m_rows.Size() == 0) {
        if (!m_strEmptyText.empty()) {
            QRect rect = m_pWidget->viewport()->rect().adjusted(0, 10, 0, 0);
            painter.setPen(palette.color(QPalette::Text));
            painter.drawText(rect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                             QString::fromStdString(m_strEmptyText));
        }
    }
    auto [first, last] = VisibleRange();
    for (int i = first; i <= last; ++i) {
        if (!CellRect(i).intersects(area))
            continue;
        if (Report())
            PaintReportRow(painter, i);
        else if (!m_owner->OnCustomDrawItem(painter, i))
            PaintIconCell(painter, i);
    }
    if (Report() && (m_dwExStyle & LVS_EX_GRIDLINES)) {
        painter.setPen(palette.color(QPalette::Midlight).darker(115));
        int offsetY = Offset().y() % std::max(1, m_nLine);
        int width = std::min(m_pWidget->viewport()->width(), TotalColumnWidth() - Offset().x());
        int height = m_pWidget->viewport()->height();
        // Lines run along the last pixel of each row, so rows of 18 have them at 17, 35, 53 and on
        // to the viewport's end, also below the last row.
        for (int y = m_nLine - 1 - offsetY; y < height; y += m_nLine)
            painter.drawLine(0, y, width, y);
        for (int visual = 0; visual < ColumnCount(); ++visual) {
            int column = m_pHeader->logicalIndex(visual);
            int x = m_pHeader->sectionPosition(column) + m_pHeader->sectionSize(column) - 1 - Offset().x();
            painter.drawLine(x, 0, x, height);
        }
    }
}

// ---- input

void CListCtrl::Impl::MousePress(QMouseEvent* event) {
    // Taking the focus and ending an edit both run owner code that may destroy the list. The
    // guarded pointer shows whether the widget is still there before any more members are used.
    QPointer<ListWidget> self(m_pWidget);
    m_pWidget->setFocus(Qt::MouseFocusReason);
    // Ended before the hit test, because the owner's answer to the edit may change the rows and so
    // what lies under the mouse.
    if (m_pEditor)
        EndEdit(false);
    if (!self)
        return;
    if (m_pEditTimer)
        m_pEditTimer->stop();
    QPoint point = event->position().toPoint();
    Qt::KeyboardModifiers modifiers = event->modifiers();
    int index = HitTest(point, nullptr, nullptr);
    m_pressPoint = point;
    m_pressButton = event->button();
    m_pPressRow = Row(index);
    m_bDragStarted = false;
    m_bMenuPending = false;
    m_bPendingSingle = false;
    m_bPressWasSoleFocus = index >= 0 && m_pFocus == m_pPressRow && (m_pPressRow->state & LVIS_SELECTED) &&
                           m_nSelected == 1;
    bool multi = !(m_dwStyle & LVS_SINGLESEL);
    if (event->button() == Qt::LeftButton) {
        if (index < 0) {
            // A click on empty space clears the selection, except with Ctrl, which is used to add
            // to it.
            if (!(modifiers & Qt::ControlModifier))
                SelectOnly(-1);
            return;
        }
        if (multi && (modifiers & Qt::ShiftModifier)) {
            // Shift takes the range from the anchor, or from the clicked row if there is none.
            // With Ctrl as well, the range is added and rows outside it keep their selection. The
            // anchor stays, so another Shift click extends from the same place.
            int anchor = IndexOf(m_pAnchor);
            if (anchor < 0)
                anchor = index;
            if (modifiers & Qt::ControlModifier)
                for (int i = std::min(anchor, index); i <= std::max(anchor, index); ++i)
                    ChangeState(i, LVIS_SELECTED, LVIS_SELECTED);
            else
                SelectRange(anchor, index);
            SetFocusRow(index);
        } else if (multi && (modifiers & Qt::ControlModifier)) {
            ChangeState(index, (m_pPressRow->state & LVIS_SELECTED) ? 0 : LVIS_SELECTED, LVIS_SELECTED);
            SetFocusRow(index);
            m_pAnchor = Row(index);
        } else if (m_pPressRow->state & LVIS_SELECTED) {
            // A click on a selected row keeps the selection for a drag; the
            // release without one selects the row alone.
            SetFocusRow(index);
            m_bPendingSingle = true;
            m_pAnchor = m_pPressRow;
        } else {
            SelectOnly(index);
            m_pAnchor = m_pPressRow;
        }
    } else if (event->button() == Qt::RightButton) {
        // A right click on an unselected row selects it alone; on a selected one it just moves the
        // focus, so the menu that follows applies to the whole selection.
        if (index >= 0 && !(m_pPressRow->state & LVIS_SELECTED))
            SelectOnly(index);
        else if (index >= 0)
            SetFocusRow(index);
        else if (!(modifiers & Qt::ControlModifier))
            SelectOnly(-1);
    }
}

void CListCtrl::Impl::MouseMove(QMouseEvent* event) {
    if (m_bDragStarted || !m_pPressRow || !(event->buttons() & (Qt::LeftButton | Qt::RightButton)))
        return;
    QPoint point = event->position().toPoint();
    // Small movements within the system's drag distance still count as a click. Only one drag
    // begins per press, as m_bDragStarted stays set until the next one.
    if ((point - m_pressPoint).manhattanLength() < QApplication::startDragDistance())
        return;
    int index = IndexOf(m_pPressRow);
    if (index < 0)
        return;
    // Set before the owner is called, so that further moves arriving while OnBeginDrag runs do not
    // begin a second drag. The pending single selection is dropped, which keeps all selected rows
    // for the drag.
    m_bDragStarted = true;
    m_bPendingSingle = false;
    if (m_pEditTimer)
        m_pEditTimer->stop();
    // The point reported is where the button went down, not where the mouse is now, so the owner
    // can work out the grip within the row.
    RECT client = ToClient(QRect(m_pressPoint, QSize(1, 1)));
    m_owner->OnBeginDrag(index, POINT{client.left, client.top}, m_pressButton == Qt::RightButton);
}

void CListCtrl::Impl::MouseRelease(QMouseEvent* event) {
    // Ignores the release of a button whose press was not taken here, including the one that
    // follows a double click, which resets m_pressButton.
    if (event->button() != m_pressButton)
        return;
    QPointer<ListWidget> self(m_pWidget);
    m_pressButton = Qt::NoButton;
    QPoint point = event->position().toPoint();
    UINT flags = 0;
    int column = -1;
    // The row comes from the press point and ptAction from the release point, so a slight slip off
    // the row during the click still counts for the row pressed.
    int index = HitTest(m_pressPoint, &flags, &column);
    if (m_bPendingSingle && !m_bDragStarted && index >= 0)
        SelectOnly(index);
    m_bPendingSingle = false;
    NMITEMACTIVATE info;
    info.iItem = index;
    info.iSubItem = column < 0 ? 0 : column;
    RECT client = ToClient(QRect(point, QSize(1, 1)));
    info.ptAction = POINT{client.left, client.top};
    info.uKeyFlags = KeyFlags(event->modifiers());
    bool dragged = m_bDragStarted;
    if (event->button() == Qt::LeftButton) {
        // A second click on the lone focused row's label starts editing,
        // unless a double click follows.
        if (!dragged && index >= 0 && m_bPressWasSoleFocus && (flags & LVHT_ONITEMLABEL) &&
            (m_dwStyle & LVS_EDITLABELS) && !(event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier))) {
            if (!m_pEditTimer) {
                m_pEditTimer = new QTimer(m_pWidget);
                m_pEditTimer->setSingleShot(true);
                // The index is looked up when the timer fires, since rows may have been sorted or
                // inserted meanwhile. A deleted row has had m_pEditPending cleared, gives -1 and
                // starts nothing.
                QObject::connect(m_pEditTimer, &QTimer::timeout, m_pWidget, [this] {
                    int row = IndexOf(m_pEditPending);
                    m_pEditPending = nullptr;
                    if (row >= 0)
                        BeginEdit(row);
                });
            }
            m_pEditPending = Row(index);
            // Waits as long as a double click may take; MousePress, a drag and MouseDoubleClick
            // each stop the timer.
            m_pEditTimer->start(QApplication::doubleClickInterval());
        }
        if (!dragged)
            m_owner->OnClick(info);
    } else if (event->button() == Qt::RightButton && !dragged) {
        // Read and cleared before OnRClick, whose handler may destroy the list. The menu held back
        // at the press then follows the click notification, as long as the widget still exists.
        const bool menu = m_bMenuPending;
        m_bMenuPending = false;
        m_owner->OnRClick(info);
        if (menu && self)
            m_owner->OnContextMenu(POINT{m_menuPoint.x(), m_menuPoint.y()});
    }
    if (!self)
        return;
    m_pPressRow = nullptr;
}

void CListCtrl::Impl::MouseDoubleClick(QMouseEvent* event) {
    if (m_pEditTimer)
        m_pEditTimer->stop();
    m_pEditPending = nullptr;
    if (event->button() != Qt::LeftButton)
        return;
    QPoint point = event->position().toPoint();
    int column = -1;
    NMITEMACTIVATE info;
    info.iItem = HitTest(point, nullptr, &column);
    info.iSubItem = column < 0 ? 0 : column;
    RECT client = ToClient(QRect(point, QSize(1, 1)));
    info.ptAction = POINT{client.left, client.top};
    info.uKeyFlags = KeyFlags(event->modifiers());
    // Without this the release after the double click would be taken as another click and call
    // OnClick again.
    m_pressButton = Qt::NoButton;
    m_pPressRow = nullptr;
    m_owner->OnDblClk(info);
}

void CListCtrl::Impl::KeyPress(QKeyEvent* event) {
    QPointer<ListWidget> self(m_pWidget);
    NMLVKEYDOWN info;
    info.wVKey = VirtualKey(event->key());
    info.uKeyFlags = KeyFlags(event->modifiers());
    // The owner hears of the key first and may delete rows or the whole list, so the count and the
    // focus index are read only after that.
    if (info.wVKey)
        m_owner->OnKeyDown(info);
    if (!self)
        return;
    int count = m_rows.Size();
    if (count == 0)
        return;
    int focus = IndexOf(m_pFocus);
    int target = -1;
    bool multi = !(m_dwStyle & LVS_SINGLESEL);
    int perPage = std::max(1, PerPage());
    switch (event->key()) {
    // With no focused row the arrow keys start at row 0. Neighbour gives -1 at an edge, and the
    // key then does nothing, leaving the selection as it is.
    case Qt::Key_Up: target = focus < 0 ? 0 : Neighbour(focus, LVNI_ABOVE); break;
    case Qt::Key_Down: target = focus < 0 ? 0 : Neighbour(focus, LVNI_BELOW); break;
    case Qt::Key_Left: target = focus < 0 ? 0 : Neighbour(focus, LVNI_TOLEFT); break;
    case Qt::Key_Right: target = focus < 0 ? 0 : Neighbour(focus, LVNI_TORIGHT); break;
    case Qt::Key_Home: target = 0; break;
    case Qt::Key_End: target = count - 1; break;
    // A report page moves one row less than fits, so one row stays in sight as a reference: with
    // 10 per page, focus 20 goes to 11. The target is held at the first row here and at the last
    // one for Page Down.
    case Qt::Key_PageUp: target = std::max(0, (focus < 0 ? 0 : focus) - (Report() ? perPage - 1 : perPage)); break;
    case Qt::Key_PageDown:
        target = std::min(count - 1, (focus < 0 ? 0 : focus) + (Report() ? perPage - 1 : perPage));
        break;
    case Qt::Key_Space:
        // While a search is running a space is part of the name being typed; otherwise it selects
        // the focused row, or toggles it with Ctrl.
        if (SearchFresh() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
            TypeAhead(event->text());
            return;
        }
        if (focus >= 0 && (event->modifiers() & Qt::ControlModifier) && multi)
            ChangeState(focus, (m_pFocus->state & LVIS_SELECTED) ? 0 : LVIS_SELECTED, LVIS_SELECTED);
        else if (focus >= 0 && !(m_pFocus->state & LVIS_SELECTED))
            ChangeState(focus, LVIS_SELECTED, LVIS_SELECTED);
        return;
    default:
        if (!event->text().isEmpty() && event->text().at(0).isPrint() &&
            !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)))
            TypeAhead(event->text());
        else
            event->ignore();
        return;
    }
    if (target < 0)
        return;
    Qt::KeyboardModifiers modifiers = event->modifiers();
    if (multi && (modifiers & Qt::ShiftModifier)) {
        int anchor = IndexOf(m_pAnchor);
        // The anchor is where the focus was before the move, and it is stored, so each further
        // Shift key press grows or shrinks the range from that same row.
        if (anchor < 0)
            anchor = focus < 0 ? target : focus;
        m_pAnchor = Row(anchor);
        SelectRange(anchor, target);
        SetFocusRow(target);
    } else if (multi && (modifiers & Qt::ControlModifier)) {
        // Ctrl moves the focus alone, so that Ctrl+Space can then add single rows to the
        // selection.
        SetFocusRow(target);
    } else {
        SelectOnly(target);
        m_pAnchor = Row(target);
    }
    ScrollTo(target);
}

bool CListCtrl::Impl::SearchFresh() const {
    // Typing continues the search for twice the double-click time: with 400 ms, a key within 800
    // ms of the last one extends the prefix. The clock is invalid until the first search.
    return m_searchClock.isValid() && m_searchClock.elapsed() <= 2 * QApplication::doubleClickInterval();
}

void CListCtrl::Impl::TypeAhead(const QString& typed) {
    m_strSearch = SearchFresh() ? m_strSearch + typed : typed;
    m_searchClock.restart();
    int count = m_rows.Size();
    if (count == 0)
        return;
    // One letter typed again and again steps through the rows that start
    // with it; more letters look for the row that starts with them all,
    // the focused one included.
    bool repeated = std::all_of(m_strSearch.begin(), m_strSearch.end(),
                                [&](QChar c) { return c.toCaseFolded() == m_strSearch.at(0).toCaseFolded(); });
    // Typing "ss" searches for "s" from the row after the focus, which steps on; typing "sa"
    // searches for "sa" from the focused row itself, so a match already found is kept as long as
    // it still fits.
    QString prefix = repeated ? m_strSearch.left(1) : m_strSearch;
    int focus = IndexOf(m_pFocus);
    int start = repeated || focus < 0 ? focus + 1 : focus;
    for (int k = 0; k < count; ++k) {
        // Wraps past the end: with 5 rows and start 4 the order is 4, 0, 1, 2, 3. Each row is
        // tried once, and no match leaves the selection as it was.
        int i = (start + k) % count;
        if (QString::fromStdString(Text(i, 0)).startsWith(prefix, Qt::CaseInsensitive)) {
            SelectOnly(i);
            m_pAnchor = Row(i);
            ScrollTo(i);
            return;
        }
    }
}

bool CListCtrl::Impl::ToolTip(QHelpEvent* event) {
    if (!m_bToolTips) {
        event->ignore();
        return false;
    }
    RECT client = ToClient(QRect(event->pos(), QSize(1, 1)));
    TOOLINFO tool;
    tool.hwnd = m_owner->m_hWnd;
    // The owner names the tool under the mouse, or -1 for none. Its text is either in the answer
    // or, for LPSTR_TEXTCALLBACK, fetched by a second call with the tool's id.
    std::intptr_t id = m_owner->OnToolHitTest(POINT{client.left, client.top}, &tool);
    QString text;
    if (id != -1) {
        if (tool.lpszText == LPSTR_TEXTCALLBACK) {
            NMTTDISPINFO info;
            info.idFrom = static_cast<UINT_PTR>(id);
            if (m_owner->OnToolTipNeedText(info)) {
                // Ends the text within the array even when the handler filled it to the last byte.
                info.szText[sizeof info.szText - 1] = '\0';
                text = QString::fromUtf8(info.szText);
            }
        } else if (tool.lpszText) {
            text = QString::fromUtf8(tool.lpszText);
        }
    }
    if (text.isEmpty()) {
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    // The tool's rectangle is in client coordinates with an exclusive right and bottom, so it is
    // shifted to the viewport and shortened by one pixel. Qt hides the tip once the mouse leaves
    // it.
    QRect rect(QPoint(tool.rect.left, tool.rect.top) - m_pWidget->viewport()->pos(),
               QPoint(tool.rect.right - 1, tool.rect.bottom - 1) - m_pWidget->viewport()->pos());
    QToolTip::showText(event->globalPos(), text, m_pWidget->viewport(), rect);
    return true;
}

// ---- editing

bool CListCtrl::Impl::BeginEdit(int index) {
    ListRow* row = Row(index);
    if (!row || !m_pWidget || !(m_dwStyle & LVS_EDITLABELS))
        return false;
    if (m_pEditor)
        EndEdit(false);
    QPointer<ListWidget> self(m_pWidget);
    // A true answer refuses the edit. The handler may also have destroyed the list or moved the
    // row, so both are checked before the record is used.
    if (m_owner->OnBeginLabelEdit(index) || !self || Row(index) != row)
        return false;
    // Done before the edit box exists, because scrolling closes an open one through
    // scrollContentsBy.
    ScrollTo(index);
    auto* editor = new QLineEdit(m_pWidget->viewport());
    editor->setObjectName("listctrl-edit");
    editor->setText(QString::fromStdString(Text(index, 0)));
    editor->selectAll();
    QRect rect = LabelRect(index);
    if (Mode() == LVS_ICON)
        rect.setHeight(editor->sizeHint().height());
    else
        rect.setWidth(std::max(rect.width(), Report() ? 0 : m_nCellWidth));
    rect.setHeight(std::max(rect.height(), editor->sizeHint().height()));
    editor->setGeometry(rect);
    m_pEditor = editor;
    m_pEditRow = row;
    // Raised when the box loses focus, so clicking elsewhere accepts the text; Escape reaches
    // EndEdit(true) through the key filter instead.
    QObject::connect(editor, &QLineEdit::editingFinished, m_pWidget, [this] { EndEdit(false); });
    editor->installEventFilter(new EditorKeys(this, editor));
    editor->show();
    editor->setFocus(Qt::OtherFocusReason);
    return true;
}

void CListCtrl::Impl::EndEdit(bool cancel) {
    // Several routes lead here: keys, loss of focus, scrolling, deletion and style changes. Only
    // the first one ends the edit, and calls made while the owner is being told return at once.
    if (!m_pEditor || m_bEnding)
        return;
    m_bEnding = true;
    QPointer<QLineEdit> editor = m_pEditor;
    std::string text = editor->text().toStdString();
    ListRow* row = m_pEditRow;
    // Cleared before the box is hidden, since hiding it moves the focus and raises
    // editingFinished, which calls back here.
    m_pEditor = nullptr;
    m_pEditRow = nullptr;
    editor->hide();
    // Deletion is deferred because this can run from within the edit box's own signal or event
    // filter.
    editor->deleteLater();
    int index = IndexOf(row);
    if (m_pWidget && !m_bTearingDown)
        m_pWidget->setFocus(Qt::OtherFocusReason);
    if (index >= 0) {
        QPointer<ListWidget> self(m_pWidget);
        // A null text tells the owner of a cancelled edit. Otherwise the new text is stored only
        // if the owner agrees, and only if the row still stands at that index.
        BOOL keep = m_owner->OnEndLabelEdit(index, cancel ? nullptr : &text);
        // A label supplied by callback is left alone: the owner has received the text and gives it
        // out again when asked.
        if (self && keep && !cancel && Row(index) == row && !(row->callbackTexts & 1u)) {
            if (row->texts.empty())
                row->texts.resize(1);
            row->texts[0] = text;
            Invalidate();
        }
    }
    m_bEnding = false;
}

// ---- deletion

void CListCtrl::Impl::DeleteAt(int index) {
    ListRow* row = Row(index);
    if (!row)
        return;
    if (row == m_pEditRow)
        EndEdit(true);
    // Ending the edit ran owner code, so the index must still mean the same record.
    if (Row(index) != row)
        return;
    // Sent while the row is still in the list, so the handler can query it and release what its
    // data refers to.
    m_owner->OnDeleteItem(index, row->data);
    index = IndexOf(row); // the handler may have moved it
    if (index < 0)
        return;
    // The record is out of the store first, then each pointer that may refer to it is cleared, and
    // only then is it deleted. A new member holding a ListRow pointer needs its line here and in
    // DeleteAll.
    m_rows.Take(index);
    if (row->state & LVIS_SELECTED)
        --m_nSelected;
    if (m_pFocus == row)
        m_pFocus = nullptr;
    if (m_pAnchor == row)
        m_pAnchor = nullptr;
    if (m_pPressRow == row)
        m_pPressRow = nullptr;
    if (m_pEditPending == row)
        m_pEditPending = nullptr;
    delete row;
    Invalidate();
}

void CListCtrl::Impl::DeleteAll() {
    if (m_pEditRow)
        EndEdit(true);
    // Notifications first, the store emptied once.
    for (int i = 0; i < m_rows.Size(); ++i)
        m_owner->OnDeleteItem(i, m_rows.At(i)->data);
    // No OnItemChanged goes out for lost selection or focus: the owner gets one delete notice per
    // row, and the counters are reset directly.
    m_rows.Clear();
    m_nSelected = 0;
    m_pFocus = m_pAnchor = m_pPressRow = m_pEditPending = nullptr;
    if (m_pWidget) {
        m_pWidget->verticalScrollBar()->setValue(0);
        m_pWidget->horizontalScrollBar()->setValue(0);
    }
    Invalidate();
}

void CListCtrl::Impl::Teardown() {
    // Reached from WM_DESTROY, from the widget's destructor and from the control's destructor, in
    // whichever order these come. The first run empties everything; a later one finds no rows and
    // no widget.
    if (m_bTearingDown)
        return;
    m_bTearingDown = true;
    if (m_pEditor)
        EndEdit(true);
    DeleteAll();
    // The widget and header may outlive this call, so they are told to stop using Impl before the
    // pointers to them are dropped.
    if (m_pWidget)
        m_pWidget->Forget();
    if (m_pHeader)
        m_pHeader->Forget();
    m_pWidget = nullptr;
    m_pHeader = nullptr;
    m_model = nullptr;
    // Reset so that the control can be given a new widget by Create and take rows again.
    m_bTearingDown = false;
}

// ---- CHeaderCtrl

int CHeaderCtrl::GetItemCount() const {
    return m_pList->m_pImpl->ColumnCount();
}

BOOL CHeaderCtrl::GetItem(int index, HDITEM* item) const {
    CListCtrl::Impl* impl = m_pList->m_pImpl;
    if (!item || index < 0 || index >= impl->ColumnCount())
        return FALSE;
    const ListColumn& column = impl->m_model->m_columns[static_cast<std::size_t>(index)];
    // `index` is the logical column; the mask chooses which fields are filled and the others keep
    // their values. HDF_STRING is added on reading and stripped by SetItem, so it is not kept in
    // ListColumn.
    if (item->mask & HDI_WIDTH)
        item->cxy = impl->m_pHeader->sectionSize(index);
    if (item->mask & HDI_TEXT)
        item->strText = column.text;
    if (item->mask & HDI_FORMAT)
        item->fmt = column.fmt | HDF_STRING;
    if (item->mask & HDI_IMAGE)
        item->iImage = column.image;
    if (item->mask & HDI_ORDER)
        item->iOrder = impl->m_pHeader->visualIndex(index);
    return TRUE;
}

BOOL CHeaderCtrl::SetItem(int index, const HDITEM* item) {
    CListCtrl::Impl* impl = m_pList->m_pImpl;
    if (!item || index < 0 || index >= impl->ColumnCount())
        return FALSE;
    ListColumn& column = impl->m_model->m_columns[static_cast<std::size_t>(index)];
    if (item->mask & HDI_TEXT)
        column.text = item->pszText ? item->pszText : "";
    if (item->mask & HDI_FORMAT)
        column.fmt = item->fmt & ~HDF_STRING;
    if (item->mask & HDI_IMAGE)
        column.image = item->iImage;
    if (item->mask & HDI_WIDTH)
        impl->m_pHeader->resizeSection(index, std::max(0, item->cxy));
    // The column moves from its present place on screen to the asked one, limited to the existing
    // positions. Its logical index does not change.
    if (item->mask & HDI_ORDER)
        impl->m_pHeader->moveSection(impl->m_pHeader->visualIndex(index),
                                     std::clamp(item->iOrder, 0, impl->ColumnCount() - 1));
    // m_columns was edited directly, so the header is told, and the rows are laid out again
    // because their cells follow the widths and order.
    impl->m_model->Changed(index);
    impl->m_pHeader->viewport()->update();
    impl->Invalidate();
    return TRUE;
}

HIMAGELIST CHeaderCtrl::SetImageList(HIMAGELIST images) {
    CListCtrl::Impl* impl = m_pList->m_pImpl;
    HIMAGELIST previous = impl->m_headerImages;
    impl->m_headerImages = images;
    if (impl->m_pHeader)
        impl->m_pHeader->viewport()->update();
    return previous;
}

HIMAGELIST CHeaderCtrl::GetImageList() const {
    return m_pList->m_pImpl->m_headerImages;
}

BOOL CHeaderCtrl::GetItemRect(int index, RECT* rect) const {
    CListCtrl::Impl* impl = m_pList->m_pImpl;
    if (!rect || index < 0 || index >= impl->ColumnCount())
        return FALSE;
    QHeaderView* header = impl->m_pHeader;
    // A hidden header yields a rectangle of zero height, while the horizontal extent stays valid.
    int height = header->isVisible() ? header->height() : 0;
    *rect = ToRect(QRect(header->sectionViewportPosition(index), 0, header->sectionSize(index), height));
    return TRUE;
}

void CHeaderCtrl::GetWindowRect(RECT* rect) const {
    CListCtrl::Impl* impl = m_pList->m_pImpl;
    if (!rect)
        return;
    *rect = RECT{0, 0, 0, 0};
    QHeaderView* header = impl->m_pHeader;
    // In screen coordinates; a hidden or absent header leaves the rectangle all zero.
    if (header && header->isVisible())
        *rect = ToRect(QRect(header->mapToGlobal(QPoint(0, 0)), header->size()));
}

BOOL CHeaderCtrl::GetOrderArray(int* order, int count) const {
    return m_pList->GetColumnOrderArray(order, count);
}

BOOL CHeaderCtrl::SetOrderArray(int count, const int* order) {
    return m_pList->SetColumnOrderArray(count, order);
}

// ---- CListCtrl

CListCtrl::CListCtrl() : m_pImpl(new Impl(this)), m_header(this) {}

CListCtrl::~CListCtrl() {
    // Destroying the window normally brings Teardown through WM_DESTROY. The explicit call below
    // covers a control whose window has already gone, and must come before Impl is deleted.
    if (m_hWnd && IsWindow(m_hWnd))
        CWnd::DestroyWindow();
    m_pImpl->Teardown();
    delete m_pImpl;
}

BOOL CListCtrl::Create(DWORD style, CWnd* parent, UINT id) {
    // One widget at a time: a second Create fails until the first has been torn down. A parent
    // without a widget is refused too, as the list would otherwise become a top-level window.
    if (m_pImpl->m_pWidget || GetWidget() || m_hWnd)
        return FALSE;
    QWidget* parentWidget = parent ? parent->GetWidget() : nullptr;
    if (parent && !parentWidget)
        return FALSE;
    auto* widget = new Impl::ListWidget(m_pImpl, parentWidget);
    widget->setObjectName(QString("list-%1").arg(id));
    auto* model = new ColumnModel(widget);
    auto* header = new Impl::HeaderView(m_pImpl, widget);
    header->setModel(model);
    m_pImpl->m_pWidget = widget;
    m_pImpl->m_pHeader = header;
    m_pImpl->m_model = model;
    m_pImpl->m_dwStyle = style;
    // A right-click on the header reaches the owner's context menu too, as
    // one on the rows does (the owner tells the header by the point).
    header->setContextMenuPolicy(Qt::CustomContextMenu);
    // The widget is the context object of this and the following connections, so they end with it.
    QObject::connect(header, &QHeaderView::customContextMenuRequested, widget, [this, header](const QPoint& at) {
        const QPoint global = header->mapToGlobal(at);
        OnContextMenu(POINT{global.x(), global.y()});
    });
    QObject::connect(header, &QHeaderView::sectionClicked, widget, [this](int logical) {
        if (!(m_pImpl->m_dwStyle & LVS_NOSORTHEADER))
            OnColumnClick(logical);
    });
    QObject::connect(header, &QHeaderView::sectionResized, widget, [this] {
        // The edit box was placed over the old column width, so it is closed, with its text
        // offered to the owner, before the cells move.
        if (m_pImpl->m_pEditor)
            m_pImpl->EndEdit(false);
        m_pImpl->Invalidate();
    });
    QObject::connect(header, &QHeaderView::sectionMoved, widget, [this] { m_pImpl->Invalidate(); });
    header->setSectionsClickable(!(style & LVS_NOSORTHEADER));
    widget->PlaceHeader();
    if (!Attach(widget)) {
        // The destructor of the widget would otherwise run Teardown on the control; cutting the
        // links first makes this a plain deletion, which takes the header and model along as
        // children.
        widget->Forget();
        header->Forget();
        m_pImpl->m_pWidget = nullptr;
        m_pImpl->m_pHeader = nullptr;
        m_pImpl->m_model = nullptr;
        delete widget;
        return FALSE;
    }
    return TRUE;
}

LRESULT CListCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // The base class handles the message first, and only then are the rows released, so the delete
    // notifications go out after its WM_DESTROY handling.
    LRESULT result = CWnd::WindowProc(message, wParam, lParam);
    if (message == WM_DESTROY)
        m_pImpl->Teardown();
    return result;
}

DWORD CListCtrl::GetStyle() const {
    return m_pImpl->m_dwStyle;
}

BOOL CListCtrl::ModifyStyle(DWORD remove, DWORD add) {
    DWORD old = m_pImpl->m_dwStyle;
    // Bits named in both arguments end up set, as adding comes last.
    DWORD now = (old & ~remove) | add;
    if (now == old)
        return FALSE;
    if (m_pImpl->m_pEditor)
        m_pImpl->EndEdit(false);
    m_pImpl->m_dwStyle = now;
    if (m_pImpl->m_pWidget) {
        // Scroll positions mean rows in report mode and pixels in the others, so an old value
        // makes no sense after a change of mode.
        if ((now & LVS_TYPEMASK) != (old & LVS_TYPEMASK)) {
            m_pImpl->m_pWidget->verticalScrollBar()->setValue(0);
            m_pImpl->m_pWidget->horizontalScrollBar()->setValue(0);
        }
        m_pImpl->m_pHeader->setSectionsClickable(!(now & LVS_NOSORTHEADER));
        m_pImpl->m_pWidget->PlaceHeader();
    }
    m_pImpl->Invalidate();
    return TRUE;
}

DWORD CListCtrl::GetExtendedStyle() const {
    return m_pImpl->m_dwExStyle;
}

DWORD CListCtrl::SetExtendedStyle(DWORD exStyle) {
    DWORD previous = m_pImpl->m_dwExStyle;
    // Replaces the whole extended style; a caller that wants to add a bit must combine it with the
    // value from GetExtendedStyle.
    m_pImpl->m_dwExStyle = exStyle;
    if (m_pImpl->m_pHeader)
        m_pImpl->m_pHeader->setSectionsMovable((exStyle & LVS_EX_HEADERDRAGDROP) != 0);
    m_pImpl->Invalidate();
    return previous;
}

HIMAGELIST CListCtrl::SetImageList(HIMAGELIST images, int kind) {
    // The kind is used directly as an index into m_images, hence the range check. The previous
    // list goes back to the caller.
    if (kind < LVSIL_NORMAL || kind > LVSIL_STATE)
        return nullptr;
    HIMAGELIST previous = m_pImpl->m_images[kind];
    m_pImpl->m_images[kind] = images;
    m_pImpl->Invalidate();
    return previous;
}

HIMAGELIST CListCtrl::GetImageList(int kind) const {
    return kind >= LVSIL_NORMAL && kind <= LVSIL_STATE ? m_pImpl->m_images[kind] : nullptr;
}

int CListCtrl::InsertColumn(int column, const LVCOLUMN* info) {
    if (!m_pImpl->m_model || !info || column < 0)
        return -1;
    column = std::min(column, m_pImpl->ColumnCount());
    ListColumn made;
    if (info->mask & LVCF_TEXT)
        made.text = info->pszText ? info->pszText : "";
    if (info->mask & LVCF_FMT)
        made.fmt = info->fmt;
    // Without LVCF_SUBITEM the column shows the sub-item numbered like its position: inserted at
    // 2, it shows text 2. Existing columns keep their sub-item, so two may then show the same one.
    made.subItem = (info->mask & LVCF_SUBITEM) ? info->iSubItem : column;
    if (made.subItem < 0 || made.subItem >= kMaxSubItems)
        return -1;
    if (info->mask & LVCF_IMAGE)
        made.image = info->iImage;
    m_pImpl->m_model->Insert(column, made);
    m_pImpl->m_pWidget->PlaceHeader();
    // The header has its new section only after Insert, so width and order are applied to it here.
    // A negative width counts as 0.
    m_pImpl->m_pHeader->resizeSection(column, (info->mask & LVCF_WIDTH) ? std::max(0, info->cx) : kDefaultColumnWidth);
    if (info->mask & LVCF_ORDER)
        m_pImpl->m_pHeader->moveSection(m_pImpl->m_pHeader->visualIndex(column),
                                        std::clamp(info->iOrder, 0, m_pImpl->ColumnCount() - 1));
    m_pImpl->Invalidate();
    return column;
}

int CListCtrl::InsertColumn(int column, const char* heading, int format, int width, int subItem) {
    LVCOLUMN info;
    // A negative width or sub-item stands for not given, and leaves the defaults of the other
    // overload in force.
    info.mask = LVCF_TEXT | LVCF_FMT | (width >= 0 ? LVCF_WIDTH : 0) | (subItem >= 0 ? LVCF_SUBITEM : 0);
    info.pszText = heading;
    info.fmt = format;
    info.cx = width;
    info.iSubItem = subItem;
    return InsertColumn(column, &info);
}

BOOL CListCtrl::DeleteColumn(int column) {
    if (column < 0 || column >= m_pImpl->ColumnCount())
        return FALSE;
    // Only the column goes; rows keep their texts, which show again if a column with that sub-item
    // is inserted.
    m_pImpl->m_model->Remove(column);
    m_pImpl->m_pWidget->PlaceHeader();
    m_pImpl->Invalidate();
    return TRUE;
}

BOOL CListCtrl::GetColumn(int column, LVCOLUMN* info) const {
    if (!info || column < 0 || column >= m_pImpl->ColumnCount())
        return FALSE;
    const ListColumn& c = m_pImpl->m_model->m_columns[static_cast<std::size_t>(column)];
    if (info->mask & LVCF_FMT)
        info->fmt = c.fmt;
    if (info->mask & LVCF_WIDTH)
        info->cx = m_pImpl->m_pHeader->sectionSize(column);
    if (info->mask & LVCF_TEXT)
        info->strText = c.text;
    if (info->mask & LVCF_SUBITEM)
        info->iSubItem = c.subItem;
    if (info->mask & LVCF_IMAGE)
        info->iImage = c.image;
    if (info->mask & LVCF_ORDER)
        info->iOrder = m_pImpl->m_pHeader->visualIndex(column);
    return TRUE;
}

BOOL CListCtrl::SetColumn(int column, const LVCOLUMN* info) {
    if (!info || column < 0 || column >= m_pImpl->ColumnCount())
        return FALSE;
    HDITEM item;
    // Translates the column mask to the header item's mask, so one routine, CHeaderCtrl::SetItem,
    // applies text, format, width, image and order and refreshes the view.
    item.mask = ((info->mask & LVCF_FMT) ? HDI_FORMAT : 0) | ((info->mask & LVCF_WIDTH) ? HDI_WIDTH : 0) |
                ((info->mask & LVCF_TEXT) ? HDI_TEXT : 0) | ((info->mask & LVCF_IMAGE) ? HDI_IMAGE : 0) |
                ((info->mask & LVCF_ORDER) ? HDI_ORDER : 0);
    item.fmt = info->fmt;
    item.cxy = info->cx;
    item.pszText = info->pszText;
    item.iImage = info->iImage;
    item.iOrder = info->iOrder;
    if (info->mask & LVCF_SUBITEM) {
        // Checked before anything is written, so a bad sub-item leaves the column unchanged.
        if (info->iSubItem < 0 || info->iSubItem >= kMaxSubItems)
            return FALSE;
        m_pImpl->m_model->m_columns[static_cast<std::size_t>(column)].subItem = info->iSubItem;
    }
    return m_header.SetItem(column, &item);
}

int CListCtrl::GetColumnWidth(int column) const {
    if (column < 0 || column >= m_pImpl->ColumnCount())
        return 0;
    return m_pImpl->m_pHeader->sectionSize(column);
}

BOOL CListCtrl::SetColumnWidth(int column, int width) {
    if (column < 0 || column >= m_pImpl->ColumnCount())
        return FALSE;
    m_pImpl->m_pHeader->resizeSection(column, std::max(0, width));
    m_pImpl->Invalidate();
    return TRUE;
}

BOOL CListCtrl::GetColumnOrderArray(int* order, int count) const {
    int columns = m_pImpl->ColumnCount();
    if (!order || count < 0)
        return FALSE;
    for (int visual = 0; visual < std::min(count, columns); ++visual)
        order[visual] = m_pImpl->m_pHeader->logicalIndex(visual);
    return count <= columns || columns > 0 ? TRUE : FALSE;
}

BOOL CListCtrl::SetColumnOrderArray(int count, const int* order) {
    int columns = m_pImpl->ColumnCount();
    if (!order || count != columns)
        return FALSE;
    // Refused unless it is a permutation of the columns.
    std::vector<bool> seen(static_cast<std::size_t>(columns), false);
    // A value out of range or seen twice is refused. With the count equal to the number of
    // columns, that leaves exactly the permutations, and nothing has moved before the check is
    // complete.
    for (int i = 0; i < count; ++i) {
        if (order[i] < 0 || order[i] >= columns || seen[static_cast<std::size_t>(order[i])])
            return FALSE;
        seen[static_cast<std::size_t>(order[i])] = true;
    }
    QHeaderView* header = m_pImpl->m_pHeader;
    // Fills positions from the left, so a later move does not disturb those already set. For the
    // order 2, 0, 1 column 2 goes to place 0 first, then 0 to place 1, and 1 is already last.
    for (int visual = 0; visual < count; ++visual)
        header->moveSection(header->visualIndex(order[visual]), visual);
    m_pImpl->Invalidate();
    return TRUE;
}

CHeaderCtrl* CListCtrl::GetHeaderCtrl() {
    return m_pImpl->m_pHeader ? &m_header : nullptr;
}

int CListCtrl::InsertItem(const LVITEM* item) {
    if (!m_pImpl->m_pWidget || m_pImpl->m_bTearingDown || !item || item->iSubItem != 0)
        return -1;
    // A position beyond the end appends and a negative one inserts at the front; the return value
    // is the index really used. Sub-items cannot be inserted, they are set later with SetItem.
    int index = std::clamp(item->iItem, 0, m_pImpl->m_rows.Size());
    auto* row = new ListRow;
    if (item->mask & LVIF_TEXT) {
        if (item->pszText == LPSTR_TEXTCALLBACK)
            row->callbackTexts |= 1u;
        else
            row->texts.emplace_back(item->pszText ? item->pszText : "");
    }
    row->image = (item->mask & LVIF_IMAGE) ? item->iImage : 0;
    if (item->mask & LVIF_PARAM)
        row->data = item->lParam;
    m_pImpl->m_rows.Insert(index, row);
    // Applied after the row is in the store, so that selection count, focus and notification go
    // the usual way through ChangeState.
    if (item->mask & LVIF_STATE)
        m_pImpl->ChangeState(index, item->state, item->stateMask);
    m_pImpl->Invalidate();
    return index;
}

int CListCtrl::InsertItem(int index, const char* text, int image) {
    LVITEM item;
    item.mask = LVIF_TEXT | LVIF_IMAGE;
    item.iItem = index;
    item.pszText = text;
    item.iImage = image;
    return InsertItem(&item);
}

BOOL CListCtrl::DeleteItem(int index) {
    if (!m_pImpl->Row(index))
        return FALSE;
    m_pImpl->DeleteAt(index);
    return TRUE;
}

BOOL CListCtrl::DeleteAllItems() {
    m_pImpl->DeleteAll();
    return TRUE;
}

int CListCtrl::GetItemCount() const {
    return m_pImpl->m_rows.Size();
}

void CListCtrl::SetItemCount(int count) {
    // Only reserves room ahead of a large fill; the number of rows does not change.
    m_pImpl->m_rows.Reserve(count);
}

BOOL CListCtrl::GetItem(LVITEM* item) const {
    if (!item)
        return FALSE;
    ListRow* row = m_pImpl->Row(item->iItem);
    if (!row)
        return FALSE;
    // Text, image and state may each come from the owner through the callbacks, so this call can
    // run owner code.
    if (item->mask & LVIF_TEXT)
        item->strText = m_pImpl->Text(item->iItem, item->iSubItem);
    if (item->mask & LVIF_IMAGE)
        item->iImage = m_pImpl->Image(item->iItem, nullptr);
    if (item->mask & LVIF_PARAM)
        item->lParam = row->data;
    if (item->mask & LVIF_STATE)
        item->state = m_pImpl->State(item->iItem, item->stateMask);
    return TRUE;
}

BOOL CListCtrl::SetItem(const LVITEM* item) {
    if (!item)
        return FALSE;
    ListRow* row = m_pImpl->Row(item->iItem);
    if (!row || item->iSubItem < 0 || item->iSubItem >= kMaxSubItems)
        return FALSE;
    if (item->mask & LVIF_TEXT) {
        auto sub = static_cast<std::size_t>(item->iSubItem);
        if (item->pszText == LPSTR_TEXTCALLBACK) {
            row->callbackTexts |= 1u << sub;
        } else {
            // A real text ends the callback for this sub-item; the slots before it are filled with
            // empty texts when the row had fewer.
            row->callbackTexts &= ~(1u << sub);
            if (row->texts.size() <= sub)
                row->texts.resize(sub + 1);
            row->texts[sub] = item->pszText ? item->pszText : "";
        }
    }
    if (item->mask & LVIF_IMAGE)
        row->image = item->iImage;
    if (item->mask & LVIF_PARAM)
        row->data = item->lParam;
    if (item->mask & LVIF_STATE)
        m_pImpl->ChangeState(item->iItem, item->state, item->stateMask);
    m_pImpl->Invalidate();
    return TRUE;
}

std::string CListCtrl::GetItemText(int index, int subItem) const {
    return m_pImpl->Text(index, subItem);
}

BOOL CListCtrl::SetItemText(int index, int subItem, const char* text) {
    LVITEM item;
    item.mask = LVIF_TEXT;
    item.iItem = index;
    item.iSubItem = subItem;
    item.pszText = text;
    return SetItem(&item);
}

LPARAM CListCtrl::GetItemData(int index) const {
    ListRow* row = m_pImpl->Row(index);
    return row ? row->data : 0;
}

BOOL CListCtrl::SetItemData(int index, LPARAM data) {
    ListRow* row = m_pImpl->Row(index);
    if (!row)
        return FALSE;
    row->data = data;
    return TRUE;
}

BOOL CListCtrl::SetItemState(int index, UINT state, UINT mask) {
    // -1 stands for all rows. The owner is notified for each one that really changes.
    if (index == -1) {
        for (int i = 0; i < m_pImpl->m_rows.Size(); ++i)
            m_pImpl->ChangeState(i, state, mask);
        return TRUE;
    }
    if (!m_pImpl->Row(index))
        return FALSE;
    m_pImpl->ChangeState(index, state, mask);
    return TRUE;
}

UINT CListCtrl::GetItemState(int index, UINT mask) const {
    return m_pImpl->State(index, mask);
}

void CListCtrl::SetCallbackMask(UINT mask) {
    // Selection and focus stay with the control, because m_nSelected and m_pFocus are built on its
    // own copy of these bits.
    m_pImpl->m_nCallbackMask = mask & ~(LVIS_SELECTED | LVIS_FOCUSED);
    m_pImpl->Invalidate();
}

UINT CListCtrl::GetCallbackMask() const {
    return m_pImpl->m_nCallbackMask;
}

int CListCtrl::GetNextItem(int start, UINT flags) const {
    int count = m_pImpl->m_rows.Size();
    UINT direction = flags & (LVNI_ABOVE | LVNI_BELOW | LVNI_TOLEFT | LVNI_TORIGHT);
    // The LVNI_ state flags have the same values as the LVIS_ bits in the Windows definitions, so
    // they serve directly as a state mask. A row must have all of them; with none given each row
    // matches.
    UINT wanted = flags & (LVNI_FOCUSED | LVNI_SELECTED | LVNI_CUT | LVNI_DROPHILITED);
    if (direction) {
        // Walks step by step in the direction and tests each row met; the starting row itself is
        // not considered.
        for (int i = m_pImpl->Neighbour(start, direction); i >= 0; i = m_pImpl->Neighbour(i, direction))
            if ((m_pImpl->State(i, wanted) & wanted) == wanted)
                return i;
        return -1;
    }
    if (wanted == LVNI_FOCUSED) {
        int focus = m_pImpl->IndexOf(m_pImpl->m_pFocus);
        // Follows the rule that the search starts after `start`: with the focus on row 4, a start
        // of -1 or 3 gives 4, and a start of 4 gives -1.
        return focus > start ? focus : -1;
    }
    // Saves the scan of a long list when nothing is selected, which is how a loop over the
    // selection usually ends or is skipped.
    if ((wanted & LVNI_SELECTED) && m_pImpl->m_nSelected == 0)
        return -1;
    for (int i = std::max(start + 1, 0); i < count; ++i)
        if ((m_pImpl->State(i, wanted) & wanted) == wanted)
            return i;
    return -1;
}

UINT CListCtrl::GetSelectedCount() const {
    return static_cast<UINT>(m_pImpl->m_nSelected);
}

BOOL CListCtrl::EnsureVisible(int index, BOOL /*partialOK*/) {
    if (!m_pImpl->Row(index))
        return FALSE;
    m_pImpl->ScrollTo(index);
    return TRUE;
}

BOOL CListCtrl::GetItemRect(int index, RECT* rect, UINT code) const {
    if (!rect || !m_pImpl->Row(index) || !m_pImpl->m_pWidget)
        return FALSE;
    QRect r;
    switch (code) {
    case LVIR_BOUNDS:
        // In report mode the bounds are the whole row; in the other modes they are the icon and
        // label without the empty rest of the cell.
        r = m_pImpl->Report() ? m_pImpl->CellRect(index) : m_pImpl->IconRect(index).united(m_pImpl->LabelRect(index));
        break;
    case LVIR_ICON: r = m_pImpl->IconRect(index); break;
    case LVIR_LABEL: r = m_pImpl->LabelRect(index); break;
    case LVIR_SELECTBOUNDS: r = m_pImpl->SelectRect(index); break;
    default: return FALSE;
    }
    *rect = m_pImpl->ToClient(r);
    return TRUE;
}

BOOL CListCtrl::GetSubItemRect(int index, int subItem, UINT code, RECT* rect) const {
    if (!rect || !m_pImpl->Row(index) || !m_pImpl->m_pWidget || !m_pImpl->Report())
        return FALSE;
    if (subItem == 0)
        return GetItemRect(index, rect, code);
    int column = -1;
    // Columns are found by the sub-item they show, not by position. If several show the same one,
    // the last in logical order counts.
    for (int c = 0; c < m_pImpl->ColumnCount(); ++c)
        if (m_pImpl->m_model->m_columns[static_cast<std::size_t>(c)].subItem == subItem)
            column = c;
    if (column < 0)
        return FALSE;
    *rect = m_pImpl->ToClient(m_pImpl->SubItemRect(index, column));
    return TRUE;
}

int CListCtrl::HitTest(POINT point, UINT* flags) const {
    if (!m_pImpl->m_pWidget) {
        if (flags)
            *flags = LVHT_NOWHERE;
        return -1;
    }
    return m_pImpl->HitTest(m_pImpl->ToViewport(point), flags, nullptr);
}

int CListCtrl::HitTest(LVHITTESTINFO* info) const {
    if (!info)
        return -1;
    info->iItem = HitTest(info->pt, &info->flags);
    return info->iItem;
}

int CListCtrl::SubItemHitTest(LVHITTESTINFO* info) const {
    if (!info || !m_pImpl->m_pWidget)
        return -1;
    int column = -1;
    info->iItem = m_pImpl->HitTest(m_pImpl->ToViewport(info->pt), &info->flags, &column);
    info->iSubItem = column < 0 ? 0 : m_pImpl->m_model->m_columns[static_cast<std::size_t>(column)].subItem;
    return info->iItem;
}

int CListCtrl::GetTopIndex() const {
    m_pImpl->EnsureLayout();
    return m_pImpl->m_rows.Size() == 0 ? 0 : m_pImpl->VisibleRange().first;
}

BOOL CListCtrl::Scroll(int dx, int dy) {
    if (!m_pImpl->m_pWidget)
        return FALSE;
    m_pImpl->EnsureLayout();
    QScrollBar* h = m_pImpl->m_pWidget->horizontalScrollBar();
    QScrollBar* v = m_pImpl->m_pWidget->verticalScrollBar();
    h->setValue(h->value() + dx);
    if (m_pImpl->Report()) {
        int line = std::max(1, m_pImpl->m_nLine);
        // Pixels become rows, rounded away from zero so that a small scroll still moves: with rows
        // of 18, 20 pixels give 2 rows and -5 give -1. The bar itself limits the result to its
        // range.
        int rows = dy / line + (dy % line ? (dy > 0 ? 1 : -1) : 0);
        v->setValue(v->value() + rows);
    } else {
        v->setValue(v->value() + dy);
    }
    return TRUE;
}

int CListCtrl::GetCountPerPage() const {
    return m_pImpl->PerPage();
}

BOOL CListCtrl::SetItemPosition(int index, POINT point) {
    ListRow* row = m_pImpl->Row(index);
    DWORD mode = m_pImpl->Mode();
    if (!row || (mode != LVS_ICON && mode != LVS_SMALLICON))
        return FALSE;
    // Accepted only in the two icon modes, but kept with the row through a change of mode. From
    // now on the row leaves the grid unless LVS_AUTOARRANGE is set.
    row->position = point;
    row->placed = true;
    m_pImpl->Invalidate();
    return TRUE;
}

BOOL CListCtrl::GetItemPosition(int index, POINT* point) const {
    if (!point || !m_pImpl->Row(index) || !m_pImpl->m_pWidget)
        return FALSE;
    RECT cell = m_pImpl->ToClient(m_pImpl->CellRect(index));
    *point = POINT{cell.left, cell.top};
    return TRUE;
}

BOOL CListCtrl::SortItems(PFNLVCOMPARE compare, LPARAM data) {
    if (!compare)
        return FALSE;
    // The edit box would stay at the old place while its row moves, and the owner's handler should
    // find the rows still in the list.
    if (m_pImpl->m_pEditor)
        m_pImpl->EndEdit(false);
    // While the comparison runs the store is empty, so a compare function must work from the two
    // data values and cannot ask the list about rows.
    std::vector<ListRow*> rows = m_pImpl->m_rows.TakeAll();
    // Negative results put the first row ahead, and equal rows keep their order, so sorting by one
    // column after another adds up. The records themselves move, so state, texts and focus go with
    // them.
    std::stable_sort(rows.begin(), rows.end(),
                     [&](const ListRow* a, const ListRow* b) { return compare(a->data, b->data, data) < 0; });
    m_pImpl->m_rows.PutAll(std::move(rows));
    m_pImpl->Invalidate();
    return TRUE;
}

void CListCtrl::SetRedraw(BOOL redraw) {
    m_pImpl->m_bRedraw = redraw != FALSE;
    if (m_pImpl->m_pWidget) {
        // Updates are switched off on the viewport as well, because scrolling and focus changes
        // call its update() directly. Turning redraw back on lays out and paints everything once.
        m_pImpl->m_pWidget->viewport()->setUpdatesEnabled(m_pImpl->m_bRedraw);
        if (m_pImpl->m_bRedraw)
            m_pImpl->Invalidate();
    }
}

BOOL CListCtrl::RedrawItems(int first, int last) {
    // The range is only checked for being well formed; the repaint covers the whole list.
    if (first < 0 || last < first)
        return FALSE;
    m_pImpl->Invalidate();
    return TRUE;
}

BOOL CListCtrl::EditLabel(int index) {
    return m_pImpl->BeginEdit(index) ? TRUE : FALSE;
}

BOOL CListCtrl::CancelEditLabel() {
    if (!m_pImpl->m_pEditor)
        return FALSE;
    // Ends the edit like Escape does: the owner gets a null text and the label keeps its old one.
    m_pImpl->EndEdit(true);
    return TRUE;
}

BOOL CListCtrl::IsEditingLabel() const {
    return m_pImpl->m_pEditor ? TRUE : FALSE;
}

void CListCtrl::SetEmptyText(const std::string& text) {
    m_pImpl->m_strEmptyText = text;
    // Affects only what Paint draws in a list without rows, so the layout stays valid and a
    // repaint is enough.
    m_pImpl->Repaint();
}

void CListCtrl::EnableToolTips(BOOL enable) {
    m_pImpl->m_bToolTips = enable != FALSE;
}

} // namespace win
