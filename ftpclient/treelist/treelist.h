// Inside the tree list control: the control record with its item, cell and
// row tables, and the operations the messages run. One TreeList belongs to
// one CTreeListCtrl window and lives from its creation to its destruction.
//
// Every message arrives on the GUI thread; notifications are sent to the
// parent synchronously, and the parent may call back into the control from
// its handler. So nothing here holds a reference into the tables across a
// notification: operations keep handles, and after each notification check
// that the item is still the one they started with (a serial per slot).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QAbstractScrollArea>
#include <QFont>
#include <QPointer>

#include "ftpclient/treelist/treelistdefs.h"
#include "platform/ui/wnd.h"

class QHeaderView;
class QLineEdit;
class QPainter;
class QStandardItemModel;

namespace win {

class TreeList;

// The window's widget: its viewport is the client area; Qt's events become
// the control's painting, sizing, scrolling and focus handling.
class TreeListWidget : public QAbstractScrollArea {
public:
    explicit TreeListWidget(QWidget* parent) : QAbstractScrollArea(parent) {}
    void SetControl(TreeList* control) { m_pControl = control; }
    // Scroll-bar moves made by the control itself are not reported back.
    void SetBars(int vMax, int vPage, int vPos, int hMax, int hPage, int hPos);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    // Mouse and keys reach the control as its window messages, so that a
    // derived class's message map sees them first.
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    TreeList* m_pControl = nullptr;
    bool m_bSettingBars = false;
};

constexpr int kMaxColumns = 9;
constexpr int kTextBufferSize = 260;

struct TreeListCell {
    std::string text;
    bool textCallback = false;
    bool imageCallback = false;
    UINT state = 0; // own bits; 0xE2 always come from the item
    int image = I_IMAGENONE;
    int textWidth = 0; // 0 = measure again
    bool imageDrawn = false;
    bool hasTextColour = false;
    bool hasBkColour = false;
    COLORREF textColour = 0;
    COLORREF bkColour = 0;
};

struct TreeListItem {
    bool live = false;
    bool dying = false;       // its deletion notification is in flight
    std::uint32_t serial = 0; // changes each time the slot is taken or freed
    LPARAM data = 0;
    std::string text;
    UINT state = 0;
    int image = 0;
    int selectedImage = 0;
    UINT row = 0; // 1-based display row, 0 while not shown
    UINT firstChild = 0, lastChild = 0, prev = 0, next = 0, parent = 0;
    int level = 0;
    int textWidth = 0;
    bool textCallback = false, imageCallback = false, selectedImageCallback = false, childrenCallback = false;
    bool childrenByReal = true; // the real children decide the button
    bool hasButton = false;
    bool imageDrawn = false;
    bool hasTextColour = false, hasBkColour = false;
    COLORREF textColour = 0, bkColour = 0;
};

class TreeList {
public:
    TreeList(HWND hwnd, DWORD style, HWND parent, UINT id, TreeListWidget* widget);
    ~TreeList();
    TreeList(const TreeList&) = delete;
    TreeList& operator=(const TreeList&) = delete;

    // A message of the control: true when it is one, with its result.
    bool Message(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result);
    // WM_DESTROY: every item goes with its notification.
    void Destroy();

    // ---- from the widget
    void Paint(QPainter& painter, const QRect& update);
    void Resized(int width, int height);
    void ScrolledTo(int topRow, int xPos);
    // The horizontal position within its range; ClampXPos applies it.
    int ClampedXPos(int xPos) const;
    void ClampXPos();
    void Wheel(int delta);
    void FocusChanged(bool focus);
    DWORD Style() const { return m_dwStyle; }
    HWND Window() const { return m_hWnd; }
    // The modifiers of the key event being delivered as WM_KEYDOWN; outside
    // one, the keyboard's own.
    void SetKeyModifiers(Qt::KeyboardModifiers modifiers, bool inEvent) {
        m_keyModifiers = modifiers;
        m_bInKeyEvent = inEvent;
    }

    // ---- items (treelist_items.cpp)
    HTREEITEM InsertItem(const TVINSERTSTRUCTA& insert);
    LRESULT DeleteItemMessage(HTREEITEM item);
    BOOL Expand(HTREEITEM item, UINT code);
    LRESULT GetItem(TVITEMA* item);
    LRESULT SetItem(const TVITEMA* item);
    HTREEITEM GetNextItem(HTREEITEM item, WPARAM code);
    BOOL SelectItem(WPARAM code, HTREEITEM item);
    BOOL SortChildren(HTREEITEM parent, bool recurse, const TVSORTCB* callback);
    HTREEITEM SetInsertMark(HTREEITEM item, bool before);
    LRESULT GetRowOfItem(HTREEITEM item) const;
    HTREEITEM GetItemOfRow(LPARAM row) const;
    // The selection operation: flags the action (TVC_*) plus kReplace;
    // result 0 refused or bad, 1 done, 2 done with a single-expand pass.
    static constexpr UINT kReplace = 0x8000;
    int Select(UINT item, int column, UINT flags);
    // Flips one item's selection without moving the caret; 0 for the caret
    // item, a bad item or a veto.
    int ToggleSelection(UINT item, UINT action);
    BOOL SetDropMark(UINT item, int column);
    LRESULT CellColour(WPARAM item, LPARAM column, bool background) const;
    LRESULT SetCellColour(WPARAM target, LPARAM colour, bool background);

    // ---- look (treelist_paint.cpp)
    void RecomputeRowHeight();
    LRESULT SetItemHeight(int height);
    LRESULT SetIndent(int indent);
    LRESULT SetColour(WPARAM index, LPARAM colour);
    LRESULT GetColour(WPARAM index) const;
    void ResetColours();
    LRESULT SetImageList(WPARAM kind, HIMAGELIST list);
    LRESULT SetExtendedStyle(DWORD mask, DWORD bits);
    void SetFont(const QFont* font);
    HTREEITEM HitTest(TVHITTESTINFO* info);
    BOOL GetItemRect(WPARAM how, RECT* rect);
    BOOL EnsureVisible(UINT item, int column, bool firstVisible);
    void BuildCheckBoxes();
    HIMAGELIST CreateDragImage(UINT index, int column);
    void StyleChanged(DWORD style);

    // ---- mouse and keys (treelist_input.cpp)
    void MouseButton(UINT message, WPARAM keys, POINT point);
    void ButtonUp(UINT message);
    void MouseMove(WPARAM keys, POINT point);
    LRESULT KeyDown(WPARAM key, LPARAM flags);

    // ---- in-place editing (treelist_edit.cpp)
    HWND EditLabel(int column, UINT item);
    void EditCommand(WPARAM wParam);
    void EndEdit(bool accept);
    void DropEdit();
    void DestroyEdit();
    HWND EditWindow() const;

    // ---- tooltip (treelist_tip.cpp)
    void CreateTip();
    void DestroyTip();
    void UpdateTip(POINT point);
    void HideTip();
    LRESULT SetTooltips(HWND tip);
    void TipTimer();

    // ---- columns (treelist_header.cpp)
    LRESULT InsertColumn(int position, const LVCOLUMNA* column);
    LRESULT DeleteColumn(int column);
    LRESULT GetColumnWidth(int column) const;
    LRESULT SetColumnWidth(int column, int width);
    LRESULT GetColumn(int column, LVCOLUMNA* info) const;
    LRESULT SetColumn(int column, const LVCOLUMNA* info);
    LRESULT HeaderNotify(const NMHDR* header);
    // The widest content of a column (its divider's double-click); 0 without rows.
    int BestWidth(int column) const;

private:
    friend class TreeListTestAccess;

    // ---- tables
    TreeListItem* Live(UINT index);
    const TreeListItem* Live(UINT index) const;
    UINT IndexOf(HTREEITEM item) const;
    TreeListItem& At(UINT index) { return m_items[index]; }
    TreeListCell* Cell(UINT item, int column);
    TreeListCell& MakeCell(UINT item, int column);
    bool Grow();
    bool StillThere(UINT index, std::uint32_t serial) const;

    // ---- tree
    void Link(UINT index, UINT parent, HTREEITEM after);
    void Unlink(UINT index);
    bool HasChildren(UINT index) const;
    bool ShowsButton(UINT index);
    void RebuildRows(UINT from);
    void ClearSubtreeRows(UINT index);
    UINT NextInTree(UINT index) const; // full tree order, collapsed branches included
    UINT DeleteOne(UINT index, bool asked);
    void FreeItem(UINT index);
    void DeleteAll();
    int Toggle(UINT index, UINT extraState);
    bool CompareTextGreater(UINT a, UINT b);
    bool SortedPlace(UINT index, UINT parent, UINT* after);
    void SortFamily(UINT parent, const TVSORTCB* callback);
    void ClampTopRow();

    // ---- parent
    LRESULT Notify(NMHDR* header, int code);
    LRESULT NotifyTree(int code, UINT action, UINT oldItem, int oldColumn, UINT newItem, int newColumn,
                       UINT mask);
    void FillNotifyItem(TVITEMA* out, UINT index, int column, UINT mask, UINT addState);
    // Callback parts of an item or cell, asked of the parent; false when the
    // item went meanwhile.
    struct Shown {
        std::string text;
        int image = I_IMAGENONE;
        int selectedImage = I_IMAGENONE;
    };
    bool Fetch(UINT index, int column, Shown* shown);

    // ---- geometry and painting
    void UpdateScrollBars();
    void UpdateHeaderGeometry();
    void RecomputeEdges();
    void RecomputePage();
    void InvalidateAll();
    void InvalidateRow(UINT index, int column = -1);
    void InvalidateFromRow(UINT row);
    COLORREF RowColour(int row, bool marked) const;
    int LabelLeft(UINT index, int column, bool* imageDrawn) const;
    int MeasureText(const std::string& text, bool bold) const;
    const QFont& FontFor(UINT state) const;
    void PaintRow(QPainter& painter, UINT row, int y, const QRect& update);
    void PaintItemColumn(QPainter& painter, UINT index, int row, int y, COLORREF rowColour, bool marked);
    void PaintCell(QPainter& painter, UINT index, int column, int row, int y, COLORREF rowColour, bool marked);
    void PaintLabel(QPainter& painter, int x, int y, int right, const std::string& text, int* textWidth, UINT state,
                    bool caretHere, bool dropMark, bool ownText, COLORREF textColour, COLORREF background,
                    bool wideCaret);
    void ShareAutoWidths(int skipColumn);
    void ShareWidthChange(int change);
    void TrackColumn(int column, int width, bool end);
    int FixedWidth() const;
    QHeaderView* MakeHeader();

    bool MakeEdit();

    // ---- input helpers (treelist_input.cpp)
    void TakeFocus();
    bool KeyHeld(Qt::KeyboardModifier modifier) const;
    void ClearFocusMark();
    void DeselectHiddenDescendants(UINT item, UINT action);
    void ToggleCheck(UINT item);
    void ButtonClick(UINT item);
    void SingleExpand(UINT oldItem, std::uint32_t oldSerial, UINT newItem);
    void ScrollByKey(WPARAM key);
    void MoveCaretByKey(WPARAM key);
    void SelectRange(long fromRow, long toRow, UINT anchor);
    void NotifyMouse(int code, UINT item, std::uint32_t serial, int column, POINT point);

    HWND m_hWnd;
    HWND m_hParent;
    UINT m_nId;
    QPointer<TreeListWidget> m_pWidget;

    HIMAGELIST m_hStateImages = nullptr;
    HIMAGELIST m_hImages = nullptr;
    QFont m_font, m_boldFont;
    bool m_bOwnFont = false;

    QPointer<QHeaderView> m_pHeader;
    std::unique_ptr<CWnd> m_pHeaderWnd; // the header's window handle (TLM_GETHEADER)
    QStandardItemModel* m_pHeaderModel = nullptr;

    COLORREF m_colours[TLC_COUNT] = {};
    bool m_colourSet[TLC_COUNT] = {};
    int m_nTextHeight = 0, m_nTextAscent = 0, m_nPitchCorrection = 0;
    int m_nStateImageWidth = 0, m_nStateImageHeight = 0, m_nImageWidth = 0, m_nImageHeight = 0;
    int m_nRowHeight = 1;
    int m_nIndent = 19;
    int m_nButtonOffset = 7;
    int m_nWidestLabel = 0;

    std::vector<UINT> m_rows;
    std::vector<TreeListItem> m_items;
    std::vector<std::vector<std::unique_ptr<TreeListCell>>> m_cells; // columns 1..8
    UINT m_nCapacity = 1;
    UINT m_nCount = 0;
    UINT m_nLastHandle = 0;
    UINT m_nFirstTop = 0, m_nLastTop = 0;

    int m_nTopRow = 0, m_nXPos = 0;
    int m_nClientWidth = 0, m_nClientHeight = 0, m_nBodyHeight = 0;
    DWORD m_dwStyle;
    DWORD m_dwExStyle = 0;
    int m_nHeaderHeight = 0;
    int m_nRowsPerPage = 0, m_nFullRowsPerPage = 0;

    int m_nColumns = 0;
    int m_nAutoColumns = 0;
    UINT m_nSelected = 0;
    UINT m_nAnchor = 0;
    UINT m_nCaret = 0;
    int m_nCaretColumn = 0;
    UINT m_nFocusMark = 0;
    int m_nFocusColumn = 0;
    UINT m_nDropMark = 0;
    int m_nDropColumn = 0;
    UINT m_nInsertMark = 0;

    char m_textBuffers[2][kTextBufferSize] = {};
    int m_nNextBuffer = 0;

    int m_edges[kMaxColumns + 1] = {};
    bool m_autoWidth[kMaxColumns] = {};

    std::unique_ptr<CWnd> m_pOwnTip; // the tip window made here
    HWND m_hTip = nullptr;           // the tip in use (TVM_SETTOOLTIPS may replace it)
    UINT m_nTipItem = 0;
    int m_nTipColumn = 0;
    QRect m_tipArea;                 // client area the shown tip covers

    UINT m_nPressed = 0; // bit 0 left, bit 1 right: a drag may start
    UINT m_nPressedItem = 0;
    std::uint32_t m_nPressedSerial = 0;
    int m_nPressedColumn = 0;
    Qt::KeyboardModifiers m_keyModifiers;
    bool m_bInKeyEvent = false;
    bool m_bHeaderTracking = false; // a divider is being dragged

    QPointer<QLineEdit> m_pEdit;
    std::unique_ptr<CWnd> m_pEditWnd;
    UINT m_nEditItem = 0;
    std::uint32_t m_nEditSerial = 0;
    int m_nEditColumn = 0;
    bool m_bEditCallback = false;

    bool m_bHeightFixed = false;
    bool m_bFocus = false;
    bool m_bEnabled = true;
    bool m_bInSort = false;
};

} // namespace win
