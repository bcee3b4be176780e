// CTreeCtrl over a QTreeWidget. Rows are kept in a table by handle (a
// process-wide counter, so a handle of a row that is gone, or of another
// tree, is never found); each QTreeWidgetItem carries its handle number.
//
// Deleting is careful about handlers that change the tree: a row is marked
// dying before its children go, its notification runs while it is still in
// the table, and its item is taken out of the tree and freed only when the
// outermost deletion ends. Caret changes that Qt makes while rows go are
// reported once, afterwards.
//
// Expanding by the user is only seen after Qt has done it, so a refusal
// puts the row back as it was.
#include "platform/ui/treectrl.h"

#include <algorithm>
#include <atomic>
#include <unordered_map>

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPointer>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTreeWidget>

namespace win {
namespace {

// Gives callers a Win32-style tree whose rows are named by opaque handles, while a Qt tree does
// the drawing and input. Each handle leads to a Row record that points to its Qt item; insertion
// creates both and CompleteRow removes both. User input enters through TreeWidget, passes to Impl
// and from there to the control's virtual handlers, where a nonzero answer to a "changing" or
// "expanding" question refuses. Handlers may delete rows, so rows are looked up again after such
// calls. Widget and control can end in either order, and Teardown cuts the link between them.
constexpr int kHandleRole = Qt::UserRole + 1;
// The state bits kept in Row::state. The expanded state is not among them, because the Qt item
// holds it and GetItemState reads it from there.
constexpr UINT kDrawnStates = TVIS_SELECTED | TVIS_DROPHILITED | TVIS_BOLD;

// Incremented before use, so the first handle is 1 and 0 stays free to mean no row. Numbers are
// not handed out again when rows go.
std::atomic<std::uintptr_t> g_nextHandle{0};

std::uintptr_t NumberOf(HTREEITEM item) {
    return reinterpret_cast<std::uintptr_t>(item);
}

HTREEITEM HandleOf(std::uintptr_t number) {
    return reinterpret_cast<HTREEITEM>(number);
}

// A null parent and TVI_ROOT both mean the top of the tree.
bool IsTopLevel(HTREEITEM parent) {
    return !parent || parent == TVI_ROOT;
}

RECT ToRect(const QRect& r) {
    // RECT's right and bottom lie just past the area, while QRect's own right() is the last column
    // inside. Left 10 with width 5 must give 15, where right() would say 14.
    return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

// Exposes the style option the delegate draws a row with, so that hit tests
// measure what is on the screen.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // initStyleOption is protected in Qt's delegate, so it needs a public way in.
    void Describe(QStyleOptionViewItem* option, const QModelIndex& index) const { initStyleOption(option, index); }
};

} // namespace

class CTreeCtrl::Impl {
public:
    class TreeWidget;

    // The control's record of one row. The item belongs to the Qt tree until CompleteRow moves it
    // to m_taken; the record itself lives until it is erased from m_rows.
    struct Row {
        QTreeWidgetItem* item = nullptr;
        LPARAM data = 0;
        int image = -1;
        int selectedImage = -1;
        UINT state = 0;
        // Lets a row count as having children before any are inserted, so that it shows a button
        // and can be expanded.
        bool childrenFlag = false;
        // Set once deletion has begun. Find still returns such a row, so its data can be read, but
        // Live does not, so it gets no children and cannot be selected.
        bool dying = false;
        bool waiting = false; // dying, for a child that is going first
    };

    explicit Impl(CTreeCtrl* owner) : m_owner(owner) {}

    // The pointer stays valid while other rows are inserted or erased, but not once this row is
    // erased. Look it up again after any call to a handler.
    Row* Find(HTREEITEM item) {
        auto it = m_rows.find(NumberOf(item));
        return it == m_rows.end() ? nullptr : &it->second;
    }
    const Row* Find(HTREEITEM item) const { return const_cast<Impl*>(this)->Find(item); }
    // For operations that need a row with a future: a row that is being deleted counts as gone
    // here.
    Row* Live(HTREEITEM item) {
        Row* row = Find(item);
        return row && !row->dying ? row : nullptr;
    }
    HTREEITEM HandleOfItem(const QTreeWidgetItem* item) const {
        if (!item)
            return nullptr;
        // The number stored in the item is checked against the table, and the record must point
        // back to this very item. An item without a number, such as the invisible root, gives
        // null.
        HTREEITEM handle = HandleOf(item->data(0, kHandleRole).value<qulonglong>());
        const Row* row = Find(handle);
        return row && row->item == item ? handle : nullptr;
    }

    // ---- looks
    void RefreshIcon(HTREEITEM handle, Row& row) {
        // The caret row shows its selected image, so m_hCaret must be up to date before this is
        // called. An index outside the list, such as -1 or 3 with three images, gives an empty
        // icon.
        int index = handle == m_hCaret ? row.selectedImage : row.image;
        bool known = index >= 0 && static_cast<std::size_t>(index) < m_images.size();
        row.item->setIcon(0, known ? m_images[static_cast<std::size_t>(index)] : QIcon());
    }
    void RefreshLook(Row& row);

    // ---- deletion
    class DeletionScope {
    public:
        // Scopes nest when a handler deletes more rows. The count then goes 1, 2, 1, and only the
        // return to 0 frees the taken items and reports the caret.
        explicit DeletionScope(Impl& impl) : m_impl(impl) { ++m_impl.m_nDeleting; }
        ~DeletionScope() {
            if (--m_impl.m_nDeleting == 0)
                m_impl.FinishDeletion();
        }
        DeletionScope(const DeletionScope&) = delete;
        DeletionScope& operator=(const DeletionScope&) = delete;

    private:
        Impl& m_impl;
    };
    void DeleteRow(HTREEITEM handle);
    void CompleteRow(HTREEITEM handle);
    void DeleteAll();
    void FinishDeletion();
    QTreeWidgetItem* FirstLiveChild(QTreeWidgetItem* parent) {
        // The scan starts at the front on each call, because handlers run between calls may have
        // changed the children. Rows already dying are passed over, so the same deletion is not
        // started twice.
        for (int i = 0; i < parent->childCount(); ++i) {
            QTreeWidgetItem* child = parent->child(i);
            if (Live(HandleOfItem(child)))
                return child;
        }
        return nullptr;
    }
    void TakeOutOfTree(QTreeWidgetItem* item);
    // The window goes: rows with their notifications, then no more widget.
    void Teardown();

    // ---- caret, expanding, editing (from the widget)
    void CaretChanged(QTreeWidgetItem* current);
    void ExpandedByQt(QTreeWidgetItem* item, bool expanded);
    void SetExpandedQuietly(QTreeWidgetItem* item, bool expanded) {
        // setExpanded emits Qt's signal before it returns, and ExpandedByQt ignores it while this
        // is above zero. A counter keeps that right when calls nest.
        ++m_nQuietExpand;
        item->setExpanded(expanded);
        --m_nQuietExpand;
    }
    bool BeginEdit(QTreeWidgetItem* item);
    void RClicked(HTREEITEM item, POINT screenPoint) { m_owner->OnItemRClick(item, screenPoint); }
    void DoubleClicked(HTREEITEM item, UINT flags) { m_owner->OnItemDblClk(item, flags); }
    void BeganDrag(HTREEITEM item, POINT point, bool right) {
        // The row may have been deleted between the press and the move that starts the drag.
        if (Live(item))
            m_owner->OnBeginDrag(item, point, right ? TRUE : FALSE);
    }
    void EditorOpened(QWidget* editor) { m_pEditor = editor; }
    void CommitEdit(QWidget* editor);
    void EditorClosing();
    void EditorClosed() {
        m_hEditItem = nullptr;
        m_pEditor = nullptr;
    }

    // ---- geometry (client coordinates are the widget's)
    QPoint ToViewport(POINT point) const;
    QRect ToClient(const QRect& viewportRect) const;
    QRect LabelRect(QTreeWidgetItem* item) const;
    bool HasButton(const Row& row) const;
    HTREEITEM HitTest(POINT point, UINT* flags) const;

    CTreeCtrl* m_owner;
    // Becomes null by itself when Qt destroys the widget, so code that runs after a handler tests
    // it again.
    QPointer<TreeWidget> m_pTree;
    DWORD m_dwStyle = 0;
    std::vector<QIcon> m_images;
    std::unordered_map<std::uintptr_t, Row> m_rows;
    std::vector<QTreeWidgetItem*> m_taken; // out of the tree, freed when deleting ends
    HTREEITEM m_hCaret = nullptr;          // the caret row as last reported
    HTREEITEM m_hDropTarget = nullptr;
    HTREEITEM m_hEditItem = nullptr;
    // Guarded because Qt owns the editor and may destroy it at its own time.
    QPointer<QWidget> m_pEditor;
    // Set once the end of the current edit has been told. Qt closes the editor after a commit too,
    // and without this flag the handler would hear of both.
    bool m_bEditEnded = false;
    int m_nDeleting = 0;
    int m_nQuietExpand = 0;
    bool m_bRefusing = false; // putting the caret back after a refused change
    bool m_bTearingDown = false;
    UINT m_nCaretAction = TVC_UNKNOWN; // how the change being made came about
};

// The widget: user input reaches the control's handlers from here.
class CTreeCtrl::Impl::TreeWidget : public QTreeWidget {
public:
    TreeWidget(CTreeCtrl::Impl* impl, QWidget* parent) : QTreeWidget(parent), m_pImpl(impl) {
        // Describe casts the item delegate to RowDelegate, so the delegate must not be replaced by
        // another kind.
        setItemDelegate(new RowDelegate(this));
        connect(this, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* current, QTreeWidgetItem*) {
            if (m_pImpl)
                m_pImpl->CaretChanged(current);
        });
        connect(this, &QTreeWidget::itemExpanded, this, [this](QTreeWidgetItem* item) {
            if (m_pImpl)
                m_pImpl->ExpandedByQt(item, true);
        });
        connect(this, &QTreeWidget::itemCollapsed, this, [this](QTreeWidgetItem* item) {
            if (m_pImpl)
                m_pImpl->ExpandedByQt(item, false);
        });
    }
    ~TreeWidget() override {
        // Deleted by its Qt parent while the control lives: the rows go now,
        // while their items still exist.
        if (m_pImpl)
            m_pImpl->Teardown();
    }

    // Called when the control lets go of the widget. From then on the overrides and signal
    // handlers find no Impl and leave the control alone.
    void Forget() { m_pImpl = nullptr; }

    void Describe(QStyleOptionViewItem* option, QTreeWidgetItem* item) const {
        // The widget's general values come first, then the row's rectangle, then the delegate adds
        // the row's text, font and icon, which LabelRect measures.
        QModelIndex index = indexFromItem(item);
        initViewItemOption(option);
        option->rect = visualRect(index);
        static_cast<RowDelegate*>(itemDelegate())->Describe(option, index);
    }

    bool OpenEditor(QTreeWidgetItem* item) {
        QModelIndex index = indexFromItem(item);
        // AllEditTriggers counts as a request to open in edit() below, whatever triggers the
        // widget is set to.
        return edit(index, AllEditTriggers, nullptr);
    }
    void EndEditor(QWidget* editor, bool cancel) {
        // On commit the handler gets the text here, and the close that follows stays silent. On
        // cancel nothing is committed, so the close tells the handler with a null text.
        if (!cancel)
            commitData(editor);
        closeEditor(editor, cancel ? QAbstractItemDelegate::RevertModelCache : QAbstractItemDelegate::NoHint);
    }

protected:
    void mousePressEvent(QMouseEvent* event) override {
        // Noted before the right button returns early, because a right press may start a drag too.
        NotePress(event);
        // A right click leaves the caret where it is.
        if (event->button() == Qt::RightButton)
            return;
        WithAction(TVC_BYMOUSE, [&] { QTreeWidget::mousePressEvent(event); });
    }
    void mouseMoveEvent(QMouseEvent* event) override {
        // A drag of a row is the owner's (TVN_BEGINDRAG / TVN_BEGINRDRAG),
        // once per press; Qt's own rubber-band selection never sees it.
        if (m_bDragStarted)
            return;
        // The distance is the sum of both axes: with a start distance of 10, a move from (20, 20)
        // to (26, 25) counts 6 + 5 = 11 and starts the drag.
        if (m_pDragItem && m_pImpl && (event->buttons() & m_pressButton) &&
            (event->position().toPoint() - m_pressPoint).manhattanLength() >= QApplication::startDragDistance()) {
            // The drag state is settled before the handler runs, and no member is touched after
            // it, as the handler may open its own loop or destroy the widget.
            m_bDragStarted = true;
            const HTREEITEM item = m_pDragItem;
            m_pDragItem = nullptr;
            m_pImpl->BeganDrag(item, ClientPoint(m_pressPoint), m_pressButton == Qt::RightButton);
            return;
        }
        QTreeWidget::mouseMoveEvent(event);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        m_pDragItem = nullptr;
        m_bDragStarted = false;
        if (event->button() == Qt::RightButton && m_pImpl) {
            POINT point = ClientPoint(event->position().toPoint());
            HTREEITEM item = m_pImpl->HitTest(point, nullptr);
            // The row is found by client coordinates, but the handler is given the screen point.
            QPoint screen = event->globalPosition().toPoint();
            m_pImpl->RClicked(item, POINT{screen.x(), screen.y()});
            return;
        }
        WithAction(TVC_BYMOUSE, [&] { QTreeWidget::mouseReleaseEvent(event); });
    }
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && m_pImpl) {
            // The handler may destroy the widget or tear the control down. The guarded pointer is
            // tested before m_pImpl, which is itself a member of the widget.
            QPointer<TreeWidget> self(this);
            UINT flags = 0;
            HTREEITEM item = m_pImpl->HitTest(ClientPoint(event->position().toPoint()), &flags);
            m_pImpl->DoubleClicked(item, flags);
            if (!self || !m_pImpl)
                return;
        }
        WithAction(TVC_BYMOUSE, [&] { QTreeWidget::mouseDoubleClickEvent(event); });
    }
    void keyPressEvent(QKeyEvent* event) override {
        WithAction(TVC_BYKEYBOARD, [&] { QTreeWidget::keyPressEvent(event); });
    }

    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override {
        if (!m_pImpl || !(m_pImpl->m_dwStyle & TVS_EDITLABELS))
            return false;
        // A click on the caret row only starts Qt's timer, which comes back
        // here with AllEditTriggers; the handler is asked once, then.
        bool opens = trigger == AllEditTriggers || (trigger != SelectedClicked && (editTriggers() & trigger));
        // When no editor would open, or one is already open, Qt deals with the request and the
        // owner is not asked.
        if (!opens || state() == EditingState)
            return QTreeWidget::edit(index, trigger, event);
        QTreeWidgetItem* item = itemFromIndex(index);
        // The owner is asked before Qt creates an editor, so a refusal leaves nothing to close.
        if (!item || !m_pImpl->BeginEdit(item))
            return false;
        // BeginEdit has already marked the row as being edited. If Qt opens nothing, the mark must
        // go, or every later edit would be turned down.
        if (!QTreeWidget::edit(index, trigger, event)) {
            m_pImpl->EditorClosed();
            return false;
        }
        // Qt's edit() only says whether it worked, so the editor is fetched by its index.
        m_pImpl->EditorOpened(indexWidget(index));
        return true;
    }
    void commitData(QWidget* editor) override {
        // The handler decides whether the text is kept.
        if (m_pImpl)
            m_pImpl->CommitEdit(editor);
    }
    void closeEditor(QWidget* editor, QAbstractItemDelegate::EndEditHint hint) override {
        if (m_pImpl)
            m_pImpl->EditorClosing();
        // No moving on to the next row's editor, as a tab would.
        QTreeWidget::closeEditor(editor, hint == QAbstractItemDelegate::RevertModelCache
                                             ? hint
                                             : QAbstractItemDelegate::NoHint);
        if (m_pImpl)
            m_pImpl->EditorClosed();
    }

private:
    template <typename F>
    void WithAction(UINT action, F&& f) {
        // CaretChanged passes this value on, so the handlers learn whether mouse or keyboard moved
        // the caret. It goes back to TVC_UNKNOWN after the event.
        if (m_pImpl)
            m_pImpl->m_nCaretAction = action;
        // Handlers called from within f may destroy this widget, so members are read afterwards
        // only if it still exists.
        QPointer<TreeWidget> self(this);
        f();
        if (self && m_pImpl)
            m_pImpl->m_nCaretAction = TVC_UNKNOWN;
    }
    void NotePress(QMouseEvent* event) {
        m_pDragItem = nullptr;
        m_bDragStarted = false;
        if (!m_pImpl || (event->button() != Qt::LeftButton && event->button() != Qt::RightButton))
            return;
        m_pressPoint = event->position().toPoint();
        m_pressButton = event->button();
        UINT flags = 0;
        HTREEITEM item = m_pImpl->HitTest(ClientPoint(m_pressPoint), &flags);
        // Only a press on the row's icon or label can start a drag; the indent, the button and the
        // space right of the text do not count.
        if (item && (flags & TVHT_ONITEM))
            m_pDragItem = item;
    }
    POINT ClientPoint(QPoint viewportPoint) const {
        // Mouse events carry viewport coordinates, while the control's client coordinates are
        // those of the whole widget, frame included.
        QPoint p = viewport()->mapTo(this, viewportPoint);
        return POINT{p.x(), p.y()};
    }

    CTreeCtrl::Impl* m_pImpl;
    // The press a drag may start from (viewport point, button, row).
    QPoint m_pressPoint;
    Qt::MouseButton m_pressButton = Qt::NoButton;
    HTREEITEM m_pDragItem = nullptr;
    bool m_bDragStarted = false;
};

// ---- Impl

void CTreeCtrl::Impl::RefreshLook(Row& row) {
    if ((row.state & TVIS_BOLD) && m_pTree) {
        QFont bold = m_pTree->font();
        bold.setBold(true);
        row.item->setFont(0, bold);
    } else {
        // An empty variant removes the role, so the row uses the widget's own font again. The
        // colours below are cleared the same way.
        row.item->setData(0, Qt::FontRole, QVariant());
    }
    // Selected and drop-highlighted rows look alike, so the colours may go only when both bits are
    // clear.
    if (row.state & (TVIS_SELECTED | TVIS_DROPHILITED)) {
        QPalette palette = m_pTree ? m_pTree->palette() : QPalette();
        row.item->setBackground(0, palette.brush(QPalette::Active, QPalette::Highlight));
        row.item->setForeground(0, palette.brush(QPalette::Active, QPalette::HighlightedText));
    } else {
        row.item->setData(0, Qt::BackgroundRole, QVariant());
        row.item->setData(0, Qt::ForegroundRole, QVariant());
    }
}

void CTreeCtrl::Impl::DeleteRow(HTREEITEM handle) {
    if (!Live(handle))
        return;
    // The edit is cancelled while its row is still live, so the handler that hears of it can use
    // the handle normally.
    if (handle == m_hEditItem)
        m_owner->EndEditLabelNow(TRUE);
    Row* row = Live(handle); // the edit's handler may have deleted it
    if (!row)
        return;
    DeletionScope scope(*this);
    row->dying = true; // no rows are added below it from now on
    CompleteRow(handle);
}

// The children go first. A child still being deleted further up the stack
// (a handler deleted an ancestor of its own row) completes this row when it
// has gone.
void CTreeCtrl::Impl::CompleteRow(HTREEITEM handle) {
    // Each pass finds the row and its first live child afresh, as handlers may have changed both.
    // The loop ends because DeleteRow leaves the child either gone or dying.
    while (QTreeWidgetItem* child = FirstLiveChild(Find(handle)->item))
        DeleteRow(HandleOfItem(child));
    Row* row = Find(handle);
    // Say B is a child of A, and B's delete handler deletes A. B is dying but still attached, so A
    // is only marked as waiting. When B's own call resumes and takes B out, it finds A childless
    // and completes it.
    if (row->item->childCount() > 0) {
        row->waiting = true;
        return;
    }
    m_owner->OnDeleteItem(handle, row->data);
    // Only this call erases the row: it is still in the table.
    row = Find(handle);
    // Cleared after the handler, which may have made another row the drop target in the meantime.
    if (m_hDropTarget == handle)
        m_hDropTarget = nullptr;
    // Read before the item is taken out, since a detached item has no parent. For a top-level row
    // this is null, and no parent is found below.
    HTREEITEM parent = HandleOfItem(row->item->parent());
    TakeOutOfTree(row->item);
    // Not freed yet: callers further up the stack may still hold the item's pointer.
    m_taken.push_back(row->item);
    m_rows.erase(NumberOf(handle));
    Row* parentRow = Find(parent);
    if (parentRow && parentRow->waiting && parentRow->item->childCount() == 0) {
        parentRow->waiting = false;
        CompleteRow(parent);
    }
}

void CTreeCtrl::Impl::TakeOutOfTree(QTreeWidgetItem* item) {
    // Both calls only detach the item and leave it to the caller, so the pointer can go on the
    // list of taken items.
    if (QTreeWidgetItem* parent = item->parent())
        parent->removeChild(item);
    else if (QTreeWidget* tree = item->treeWidget())
        tree->takeTopLevelItem(tree->indexOfTopLevelItem(item));
}

void CTreeCtrl::Impl::DeleteAll() {
    if (!m_pTree)
        return;
    DeletionScope scope(*this);
    QTreeWidgetItem* top = m_pTree->invisibleRootItem();
    while (QTreeWidgetItem* item = FirstLiveChild(top)) {
        DeleteRow(HandleOfItem(item));
        // A delete handler may have destroyed the window, and the root item of the loop would have
        // gone with it.
        if (!m_pTree)
            return;
    }
}

void CTreeCtrl::Impl::FinishDeletion() {
    // Every taken item has lost its children to the same deletion.
    std::vector<QTreeWidgetItem*> taken;
    // Swapped into a local list, so the member is empty again before any item is freed.
    taken.swap(m_taken);
    for (QTreeWidgetItem* item : taken)
        delete item;
    if (!m_pTree || m_bTearingDown)
        return;
    // While rows went, CaretChanged stayed silent and m_hCaret kept its old value. Comparing it
    // with Qt's current item shows whether there is a change to report.
    QTreeWidgetItem* current = m_pTree->currentItem();
    HTREEITEM caret = HandleOfItem(current);
    if (caret == m_hCaret)
        return;
    // The old caret is passed on only if its row survived; a deleted one is given as null.
    HTREEITEM old = Find(m_hCaret) ? m_hCaret : nullptr;
    m_hCaret = caret;
    if (!caret)
        return;
    // Qt moved the caret to a neighbour: it shows as selected, as a caret
    // row does, and the handler hears of it.
    m_pTree->selectionModel()->select(m_pTree->currentIndex(), QItemSelectionModel::ClearAndSelect);
    RefreshIcon(caret, *Find(caret));
    m_owner->OnSelChanged(old, caret, TVC_UNKNOWN);
}

void CTreeCtrl::Impl::Teardown() {
    // Reached from the window's WM_DESTROY, the widget's destructor and the control's destructor.
    // Whichever comes first does the work, and the others find no widget or the flag set.
    if (!m_pTree || m_bTearingDown)
        return;
    m_bTearingDown = true;
    if (m_hEditItem)
        m_owner->EndEditLabelNow(TRUE);
    DeleteAll();
    // The widget may outlive this call, so it must drop its pointer to Impl before Impl drops the
    // widget.
    if (m_pTree)
        m_pTree->Forget();
    m_pTree = nullptr;
    m_hCaret = m_hDropTarget = m_hEditItem = nullptr;
    m_pEditor = nullptr;
    m_bTearingDown = false;
}

void CTreeCtrl::Impl::CaretChanged(QTreeWidgetItem* current) {
    if (m_nDeleting > 0 || m_bRefusing)
        return; // reported once the deletion is over; a refusal puts the old caret back
    HTREEITEM caret = HandleOfItem(current);
    HTREEITEM old = Find(m_hCaret) ? m_hCaret : nullptr;
    // Qt has already moved its current item when this runs, so a refusal has to move it back.
    // m_bRefusing keeps that second change from being asked about in turn.
    if (old != caret && m_owner->OnSelChanging(old, caret, m_nCaretAction)) {
        m_bRefusing = true;
        Row* row = Find(old);
        m_pTree->setCurrentItem(row ? row->item : nullptr);
        m_bRefusing = false;
        return;
    }
    // Set before the icons are refreshed, because RefreshIcon compares each row with it to choose
    // between the two images.
    m_hCaret = caret;
    if (Row* row = Find(old))
        RefreshIcon(old, *row);
    if (Row* row = Find(caret))
        RefreshIcon(caret, *row);
    if (old != caret)
        m_owner->OnSelChanged(old, caret, m_nCaretAction);
}

void CTreeCtrl::Impl::ExpandedByQt(QTreeWidgetItem* item, bool expanded) {
    if (m_nQuietExpand > 0)
        return;
    HTREEITEM handle = HandleOfItem(item);
    if (!Live(handle))
        return;
    // A nonzero answer refuses. The row is checked again first, because the handler may have
    // deleted it and its item could then be freed.
    if (m_owner->OnItemExpanding(handle, expanded ? TVE_EXPAND : TVE_COLLAPSE) && Live(handle))
        SetExpandedQuietly(item, !expanded);
}

bool CTreeCtrl::Impl::BeginEdit(QTreeWidgetItem* item) {
    HTREEITEM handle = HandleOfItem(item);
    if (!Live(handle) || m_hEditItem)
        return false;
    // A nonzero answer refuses the edit, and a handler that deletes the row ends it as well.
    // Nothing has been marked yet, so there is nothing to undo.
    if (m_owner->OnBeginLabelEdit(handle) || !Live(handle))
        return false;
    m_hEditItem = handle;
    m_bEditEnded = false;
    return true;
}

void CTreeCtrl::Impl::CommitEdit(QWidget* editor) {
    if (!m_hEditItem || m_bEditEnded)
        return;
    auto* line = qobject_cast<QLineEdit*>(editor);
    std::string text = line ? line->text().toStdString() : std::string();
    // Set before the handler runs, so that a handler which ends the edit itself is not told a
    // second time.
    m_bEditEnded = true;
    HTREEITEM handle = m_hEditItem;
    // The handler gets a pointer to the text, and a nonzero answer stores whatever it holds on
    // return. If the row went meanwhile, SetItemText finds nothing and does nothing.
    if (m_owner->OnEndLabelEdit(handle, &text))
        m_owner->SetItemText(handle, text);
}

void CTreeCtrl::Impl::EditorClosing() {
    if (!m_hEditItem || m_bEditEnded)
        return;
    m_bEditEnded = true;
    // A null text tells the handler that the edit was cancelled.
    m_owner->OnEndLabelEdit(m_hEditItem, nullptr);
}

QPoint CTreeCtrl::Impl::ToViewport(POINT point) const {
    return m_pTree->viewport()->mapFrom(m_pTree.data(), QPoint(point.x, point.y));
}

QRect CTreeCtrl::Impl::ToClient(const QRect& viewportRect) const {
    return viewportRect.translated(m_pTree->viewport()->mapTo(m_pTree.data(), QPoint(0, 0)));
}

// The label: the text's own width after the icon, not the rest of the row.
QRect CTreeCtrl::Impl::LabelRect(QTreeWidgetItem* item) const {
    QStyleOptionViewItem option;
    m_pTree->Describe(&option, item);
    QStyle* style = m_pTree->style();
    QRect text = style->subElementRect(QStyle::SE_ItemViewItemText, &option, m_pTree.data());
    int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_pTree.data()) + 1;
    // With text 40 pixels wide and a margin of 3 this gives 46. It is then capped at the room the
    // style leaves for text, so a cut-off label does not reach past what is drawn.
    int width = QFontMetrics(option.font).horizontalAdvance(option.text) + 2 * margin;
    return QRect(text.left(), option.rect.top(), std::min(width, std::max(text.width(), 0)), option.rect.height());
}

bool CTreeCtrl::Impl::HasButton(const Row& row) const {
    bool hasChildren = row.childrenFlag || row.item->childCount() > 0;
    // A child row can always show a button, a top-level row only when the tree was created with
    // TVS_LINESATROOT.
    return hasChildren && (row.item->parent() || m_pTree->rootIsDecorated());
}

HTREEITEM CTreeCtrl::Impl::HitTest(POINT point, UINT* flags) const {
    UINT found = TVHT_NOWHERE;
    HTREEITEM handle = nullptr;
    if (m_pTree) {
        QPoint at = ToViewport(point);
        if (m_pTree->viewport()->rect().contains(at)) {
            // The row at that height, wherever across it the point is.
            int column = std::max(m_pTree->header()->sectionViewportPosition(0), 0);
            // Asked at the column's left edge, so only the height picks the row; the code below
            // then works out which part of it was hit.
            QTreeWidgetItem* item = m_pTree->itemAt(QPoint(column, at.y()));
            handle = HandleOfItem(item);
            if (const Row* row = Find(handle)) {
                QRect cell = m_pTree->visualItemRect(item);
                QRect label = LabelRect(item);
                // With the cell starting at 40 and an indentation of 20, x from 20 to 39 is the
                // button if the row has one, and anything further left is the indent.
                if (at.x() < cell.left())
                    found = at.x() >= cell.left() - m_pTree->indentation() && HasButton(*row)
                                ? TVHT_ONITEMBUTTON
                                : TVHT_ONITEMINDENT;
                else if (at.x() < label.left())
                    found = row->item->icon(0).isNull() ? TVHT_ONITEMLABEL : TVHT_ONITEMICON;
                else if (at.x() <= label.right())
                    found = TVHT_ONITEMLABEL;
                else
                    found = TVHT_ONITEMRIGHT;
            } else {
                handle = nullptr;
            }
        }
    }
    // Callers that need only the row may pass null for the flags.
    if (flags)
        *flags = found;
    return handle;
}

// ---- CTreeCtrl

CTreeCtrl::CTreeCtrl() : m_pImpl(new Impl(this)) {}

CTreeCtrl::~CTreeCtrl() {
    // Done while Impl still exists, since WM_DESTROY leads to Teardown. Virtual calls from a
    // destructor stop at this class, so overrides in a derived class no longer hear of the rows;
    // to get those calls, the window must be destroyed earlier.
    if (m_hWnd && IsWindow(m_hWnd))
        CWnd::DestroyWindow();
    m_pImpl->Teardown();
    delete m_pImpl;
}

BOOL CTreeCtrl::Create(DWORD style, CWnd* parent, UINT id) {
    // A control holds one window at a time, so creating over an existing one fails.
    if (m_pImpl->m_pTree || GetWidget() || m_hWnd)
        return FALSE;
    QWidget* parentWidget = parent ? parent->GetWidget() : nullptr;
    // A parent that is given but has no widget is an error; no parent at all is allowed.
    if (parent && !parentWidget)
        return FALSE;
    auto* tree = new Impl::TreeWidget(m_pImpl, parentWidget);
    tree->setObjectName(QString("tree-%1").arg(id));
    tree->setColumnCount(1);
    tree->setHeaderHidden(true);
    // Rows are as wide as their text, with a scroll bar for long ones.
    tree->header()->setStretchLastSection(false);
    tree->header()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    tree->setSelectionMode(QAbstractItemView::SingleSelection);
    tree->setRootIsDecorated((style & TVS_LINESATROOT) != 0);
    tree->setEditTriggers(style & TVS_EDITLABELS
                              ? QAbstractItemView::SelectedClicked | QAbstractItemView::EditKeyPressed
                              : QAbstractItemView::NoEditTriggers);
    m_pImpl->m_pTree = tree;
    m_pImpl->m_dwStyle = style;
    if (!Attach(tree)) {
        // The widget's destructor would run Teardown on a control that was never attached, so it
        // is made to forget Impl before it is deleted.
        tree->Forget();
        m_pImpl->m_pTree = nullptr;
        delete tree;
        return FALSE;
    }
    return TRUE;
}

LRESULT CTreeCtrl::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = CWnd::WindowProc(message, wParam, lParam);
    // The rows go with the window, even if the control object lives on.
    if (message == WM_DESTROY)
        m_pImpl->Teardown();
    return result;
}

void CTreeCtrl::SetImageList(const std::vector<QIcon>& images) {
    m_pImpl->m_images = images;
    // Every row is refreshed, as an index that was out of range may now have an image, or the
    // other way round.
    for (auto& [number, row] : m_pImpl->m_rows)
        m_pImpl->RefreshIcon(HandleOf(number), row);
}

HTREEITEM CTreeCtrl::InsertItem(const std::string& text, int image, int selectedImage, HTREEITEM parent,
                                HTREEITEM after) {
    Impl::TreeWidget* tree = m_pImpl->m_pTree;
    if (!tree || m_pImpl->m_bTearingDown)
        return nullptr;
    QTreeWidgetItem* parentItem = tree->invisibleRootItem();
    if (!IsTopLevel(parent)) {
        // Live and not Find: a row that is being deleted must not gain children, or its deletion
        // would not finish.
        Impl::Row* row = m_pImpl->Live(parent);
        if (!row)
            return nullptr;
        parentItem = row->item;
    }
    int position = parentItem->childCount();
    if (after == TVI_FIRST) {
        position = 0;
    } else if (after && after != TVI_LAST) {
        Impl::Row* sibling = m_pImpl->Live(after);
        if (!sibling)
            return nullptr;
        // The sibling must sit under the same parent, otherwise the call fails. A sibling at index
        // 1 puts the new row at 2. A null sibling means the end, like TVI_LAST.
        int index = parentItem->indexOfChild(sibling->item);
        if (index < 0)
            return nullptr;
        position = index + 1;
    }
    HTREEITEM handle = HandleOf(++g_nextHandle);
    auto* item = new QTreeWidgetItem;
    item->setText(0, QString::fromStdString(text));
    // Every item is editable for Qt; whether a label may be edited is decided by TVS_EDITLABELS in
    // the widget's edit().
    item->setFlags(item->flags() | Qt::ItemIsEditable);
    item->setData(0, kHandleRole, QVariant::fromValue<qulonglong>(NumberOf(handle)));
    Impl::Row& row = m_pImpl->m_rows[NumberOf(handle)];
    row.item = item;
    row.image = image;
    row.selectedImage = selectedImage;
    m_pImpl->RefreshIcon(handle, row);
    // The record and the handle number are in place before the item enters the tree, so a signal
    // raised by the insertion already finds the row.
    parentItem->insertChild(position, item);
    return handle;
}

BOOL CTreeCtrl::DeleteItem(HTREEITEM item) {
    if (item == TVI_ROOT)
        return DeleteAllItems();
    if (!m_pImpl->Live(item))
        return FALSE;
    m_pImpl->DeleteRow(item);
    return TRUE;
}

BOOL CTreeCtrl::DeleteAllItems() {
    if (!m_pImpl->m_pTree)
        return FALSE;
    m_pImpl->DeleteAll();
    return TRUE;
}

HTREEITEM CTreeCtrl::GetRootItem() const {
    return GetChildItem(nullptr);
}

HTREEITEM CTreeCtrl::GetParentItem(HTREEITEM item) const {
    // Uses Find, so the parent can still be asked for while a row's delete handler runs.
    const Impl::Row* row = m_pImpl->Find(item);
    return row ? m_pImpl->HandleOfItem(row->item->parent()) : nullptr;
}

HTREEITEM CTreeCtrl::GetChildItem(HTREEITEM item) const {
    if (IsTopLevel(item)) {
        Impl::TreeWidget* tree = m_pImpl->m_pTree;
        return tree ? m_pImpl->HandleOfItem(tree->topLevelItem(0)) : nullptr;
    }
    const Impl::Row* row = m_pImpl->Find(item);
    return row ? m_pImpl->HandleOfItem(row->item->child(0)) : nullptr;
}

namespace {

QTreeWidgetItem* Sibling(QTreeWidgetItem* item, int step) {
    QTreeWidgetItem* parent = item->parent();
    // Qt gives a top-level item no parent, so its siblings are found through the invisible root.
    // An item already taken out of the tree has neither and gives null.
    if (!parent && item->treeWidget())
        parent = item->treeWidget()->invisibleRootItem();
    if (!parent)
        return nullptr;
    int index = parent->indexOfChild(item) + step;
    // For the last of three rows, 2 + 1 = 3 is outside the range and the answer is null; so is -1
    // before the first.
    return index >= 0 && index < parent->childCount() ? parent->child(index) : nullptr;
}

} // namespace

HTREEITEM CTreeCtrl::GetNextSiblingItem(HTREEITEM item) const {
    const Impl::Row* row = m_pImpl->Find(item);
    return row ? m_pImpl->HandleOfItem(Sibling(row->item, 1)) : nullptr;
}

HTREEITEM CTreeCtrl::GetPrevSiblingItem(HTREEITEM item) const {
    const Impl::Row* row = m_pImpl->Find(item);
    return row ? m_pImpl->HandleOfItem(Sibling(row->item, -1)) : nullptr;
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM item) const {
    const Impl::Row* row = m_pImpl->Find(item);
    return row && (row->childrenFlag || row->item->childCount() > 0) ? TRUE : FALSE;
}

BOOL CTreeCtrl::SetItemHasChildren(HTREEITEM item, BOOL hasChildren) {
    Impl::Row* row = m_pImpl->Find(item);
    if (!row)
        return FALSE;
    row->childrenFlag = hasChildren != FALSE;
    // The flag shows the button even without children. Once it is cleared, Qt shows the button
    // only when children exist.
    row->item->setChildIndicatorPolicy(row->childrenFlag ? QTreeWidgetItem::ShowIndicator
                                                         : QTreeWidgetItem::DontShowIndicatorWhenChildless);
    return TRUE;
}

UINT CTreeCtrl::GetCount() const {
    // Rows being deleted count until CompleteRow erases them, so a delete handler still finds its
    // own row included.
    return static_cast<UINT>(m_pImpl->m_rows.size());
}

BOOL CTreeCtrl::IsItem(HTREEITEM item) const {
    return m_pImpl->Find(item) ? TRUE : FALSE;
}

std::string CTreeCtrl::GetItemText(HTREEITEM item) const {
    const Impl::Row* row = m_pImpl->Find(item);
    return row ? row->item->text(0).toStdString() : std::string();
}

BOOL CTreeCtrl::SetItemText(HTREEITEM item, const std::string& text) {
    Impl::Row* row = m_pImpl->Find(item);
    if (!row)
        return FALSE;
    row->item->setText(0, QString::fromStdString(text));
    return TRUE;
}

LPARAM CTreeCtrl::GetItemData(HTREEITEM item) const {
    const Impl::Row* row = m_pImpl->Find(item);
    return row ? row->data : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM item, LPARAM data) {
    Impl::Row* row = m_pImpl->Find(item);
    if (!row)
        return FALSE;
    row->data = data;
    return TRUE;
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM item, int& image, int& selectedImage) const {
    const Impl::Row* row = m_pImpl->Find(item);
    if (!row)
        return FALSE;
    image = row->image;
    selectedImage = row->selectedImage;
    return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM item, int image, int selectedImage) {
    Impl::Row* row = m_pImpl->Find(item);
    if (!row)
        return FALSE;
    row->image = image;
    row->selectedImage = selectedImage;
    m_pImpl->RefreshIcon(item, *row);
    return TRUE;
}

UINT CTreeCtrl::GetItemState(HTREEITEM item, UINT mask) const {
    const Impl::Row* row = m_pImpl->Find(item);
    if (!row)
        return 0;
    UINT state = row->state & kDrawnStates;
    if (row->item->isExpanded())
        state |= TVIS_EXPANDED;
    return state & mask;
}

BOOL CTreeCtrl::SetItemState(HTREEITEM item, UINT state, UINT mask) {
    Impl::Row* row = m_pImpl->Find(item);
    if (!row)
        return FALSE;
    UINT drawn = mask & kDrawnStates;
    // Only bits that are both in the mask and kept here change: a mask of TVIS_BOLD with state 0
    // clears bold and leaves the other bits alone.
    row->state = (row->state & ~drawn) | (state & drawn);
    m_pImpl->RefreshLook(*row);
    // Setting the state expands without asking, as the state is set.
    if (mask & TVIS_EXPANDED)
        m_pImpl->SetExpandedQuietly(row->item, (state & TVIS_EXPANDED) != 0);
    return TRUE;
}

HTREEITEM CTreeCtrl::GetSelectedItem() const {
    Impl::TreeWidget* tree = m_pImpl->m_pTree;
    return tree ? m_pImpl->HandleOfItem(tree->currentItem()) : nullptr;
}

BOOL CTreeCtrl::SelectItem(HTREEITEM item) {
    Impl::TreeWidget* tree = m_pImpl->m_pTree;
    if (!tree)
        return FALSE;
    if (!item) {
        tree->setCurrentItem(nullptr);
        return TRUE;
    }
    Impl::Row* row = m_pImpl->Live(item);
    if (!row)
        return FALSE;
    // A change made by code has no input behind it, even when it is made from a handler of a mouse
    // or key event.
    m_pImpl->m_nCaretAction = TVC_UNKNOWN;
    tree->setCurrentItem(row->item);
    return tree->currentItem() == row->item ? TRUE : FALSE; // the owner may refuse
}

HTREEITEM CTreeCtrl::GetDropHilightItem() const {
    return m_pImpl->Find(m_pImpl->m_hDropTarget) ? m_pImpl->m_hDropTarget : nullptr;
}

BOOL CTreeCtrl::SelectDropTarget(HTREEITEM item) {
    if (item && !m_pImpl->Live(item))
        return FALSE;
    // The old target loses its highlight first, so at most one row carries it through this call.
    // Passing null just clears it.
    if (Impl::Row* old = m_pImpl->Find(m_pImpl->m_hDropTarget)) {
        old->state &= ~TVIS_DROPHILITED;
        m_pImpl->RefreshLook(*old);
    }
    m_pImpl->m_hDropTarget = item;
    if (Impl::Row* row = m_pImpl->Find(item)) {
        row->state |= TVIS_DROPHILITED;
        m_pImpl->RefreshLook(*row);
    }
    return TRUE;
}

BOOL CTreeCtrl::Expand(HTREEITEM item, UINT action) {
    Impl::Row* row = m_pImpl->Live(item);
    if (!row || (action != TVE_COLLAPSE && action != TVE_EXPAND && action != TVE_TOGGLE))
        return FALSE;
    bool expanded = row->item->isExpanded();
    bool wanted = action == TVE_TOGGLE ? !expanded : action == TVE_EXPAND;
    // Nothing to change counts as success, and the handler is not asked.
    if (wanted == expanded)
        return TRUE;
    if (wanted && !ItemHasChildren(item))
        return FALSE;
    if (OnItemExpanding(item, wanted ? TVE_EXPAND : TVE_COLLAPSE))
        return FALSE;
    row = m_pImpl->Live(item); // the handler may have deleted it
    if (!row)
        return FALSE;
    // Quietly, because the handler has just been asked and Qt's signal would ask it again.
    m_pImpl->SetExpandedQuietly(row->item, wanted);
    return TRUE;
}

BOOL CTreeCtrl::EnsureVisible(HTREEITEM item) {
    Impl::Row* row = m_pImpl->Live(item);
    if (!row || !m_pImpl->m_pTree)
        return FALSE;
    // Handles are collected first and not row pointers, because expanding calls handlers that may
    // delete any of these rows.
    std::vector<HTREEITEM> ancestors;
    for (HTREEITEM parent = GetParentItem(item); parent; parent = GetParentItem(parent))
        ancestors.push_back(parent);
    // From the outermost ancestor inwards. A handler may refuse one of them; the scroll below is
    // still tried.
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
        Expand(*it, TVE_EXPAND);
    row = m_pImpl->Live(item);
    if (!row || !m_pImpl->m_pTree)
        return FALSE;
    m_pImpl->m_pTree->scrollToItem(row->item);
    return TRUE;
}

HTREEITEM CTreeCtrl::HitTest(POINT point, UINT* flags) const {
    return m_pImpl->HitTest(point, flags);
}

BOOL CTreeCtrl::GetItemRect(HTREEITEM item, RECT* rect, BOOL textOnly) const {
    const Impl::Row* row = m_pImpl->Find(item);
    Impl::TreeWidget* tree = m_pImpl->m_pTree;
    if (!row || !rect || !tree)
        return FALSE;
    // Qt gives viewport coordinates here. The whole-row rectangle runs across the full viewport,
    // and both kinds are turned into client coordinates at the end.
    QRect cell = tree->visualItemRect(row->item);
    if (!cell.isValid())
        return FALSE; // below a collapsed row
    QRect area = textOnly ? m_pImpl->LabelRect(row->item)
                          : QRect(0, cell.top(), tree->viewport()->width(), cell.height());
    *rect = ToRect(m_pImpl->ToClient(area));
    return TRUE;
}

BOOL CTreeCtrl::EditLabel(HTREEITEM item) {
    Impl::Row* row = m_pImpl->Live(item);
    Impl::TreeWidget* tree = m_pImpl->m_pTree;
    if (!row || !tree || !(m_pImpl->m_dwStyle & TVS_EDITLABELS) || m_pImpl->m_hEditItem)
        return FALSE;
    tree->scrollToItem(row->item);
    // The edit counts as begun only if Qt opened an editor and the row is still marked as being
    // edited.
    return tree->OpenEditor(row->item) && m_pImpl->m_hEditItem ? TRUE : FALSE;
}

BOOL CTreeCtrl::EndEditLabelNow(BOOL cancel) {
    Impl::TreeWidget* tree = m_pImpl->m_pTree;
    if (!tree || !m_pImpl->m_hEditItem)
        return FALSE;
    QWidget* editor = m_pImpl->m_pEditor;
    // The edit is marked before its editor is recorded, and Qt may destroy the editor early. With
    // no editor to close, the handler is told of a cancelled edit and the mark is cleared here,
    // even if a commit was asked for.
    if (!editor) {
        m_pImpl->EditorClosing();
        m_pImpl->EditorClosed();
        return TRUE;
    }
    tree->EndEditor(editor, cancel != FALSE);
    return TRUE;
}

BOOL CTreeCtrl::IsEditingLabel() const {
    return m_pImpl->m_hEditItem ? TRUE : FALSE;
}

} // namespace win
