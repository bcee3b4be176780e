// The tree list's window side: the control record's life, the message
// switch, and the widget whose Qt events drive painting, sizing, scrolling
// and focus.
#include "ftpclient/treelist/treelist.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QHeaderView>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QWheelEvent>

#include "platform/gdi/fonts.h"

namespace win {
namespace {

// A logical font as the Qt font it names.
QFont FontFromRecord(const LOGFONTA& record) {
    QFont font(QString::fromLatin1(record.lfFaceName));
    // A logical font's height is negative when it means character height; the sign is dropped, so
    // -13 and 13 both give 13 pixels. Zero keeps Qt's default size.
    if (record.lfHeight != 0)
        font.setPixelSize(std::abs(record.lfHeight));
    // Both scales run from 100 to 900, so the number carries over once clamped. Zero means no
    // preference and leaves the weight alone.
    if (record.lfWeight > 0)
        font.setWeight(static_cast<QFont::Weight>(std::clamp<int>(record.lfWeight, 100, 900)));
    font.setItalic(record.lfItalic != 0);
    font.setUnderline(record.lfUnderline != 0);
    return font;
}

// Qt's key as the virtual key; 0 for keys the control has no use for.
WPARAM VirtualKey(const QKeyEvent* event) {
    int key = event->key();
    // Letters arrive as their upper case codes whatever the shift state, as virtual keys do.
    if ((key >= Qt::Key_A && key <= Qt::Key_Z) || (key >= Qt::Key_0 && key <= Qt::Key_9))
        return static_cast<WPARAM>(key); // the same codes
    switch (key) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Return:
    // The keypad's Enter is a key of its own in Qt but shares VK_RETURN here.
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_F2: return VK_F2;
    default: return 0;
    }
}

// buttons() is the state after the event: a press includes the button just pressed and a release
// no longer does, which is also how the mouse messages report it.
WPARAM KeyFlags(const QMouseEvent* event) {
    WPARAM keys = 0;
    if (event->buttons() & Qt::LeftButton)
        keys |= MK_LBUTTON;
    if (event->buttons() & Qt::RightButton)
        keys |= MK_RBUTTON;
    if (event->modifiers() & Qt::ShiftModifier)
        keys |= MK_SHIFT;
    if (event->modifiers() & Qt::ControlModifier)
        keys |= MK_CONTROL;
    return keys;
}

LPARAM PointParam(const QMouseEvent* event) {
    QPoint p = event->position().toPoint();
    // Each coordinate is cut to 16 bits. Message() reads them back as signed, so -1, sent as
    // 0xFFFF during a drag out of the window, comes back as -1.
    return MAKELPARAM(p.x(), p.y());
}

} // namespace

// ---- the widget

void TreeListWidget::SetBars(int vMax, int vPage, int vPos, int hMax, int hPage, int hPos) {
    // Changing range or value can make Qt call scrollContentsBy. The flag stops that from going
    // back into the control as if the user had scrolled.
    m_bSettingBars = true;
    // The arguments follow the Windows convention, where the maximum is inclusive and the last
    // position is max - page + 1: 30 with a page of 5 gives 26. An empty list, or one that fits,
    // gives the range 0 to 0.
    verticalScrollBar()->setRange(0, std::max(0, vMax - vPage + 1 > 0 && vMax > 0 ? vMax - vPage + 1 : 0));
    verticalScrollBar()->setPageStep(std::max(vPage, 1));
    verticalScrollBar()->setValue(vPos);
    horizontalScrollBar()->setRange(0, std::max(0, hMax > 0 ? hMax - hPage + 1 : 0));
    horizontalScrollBar()->setPageStep(std::max(hPage, 1));
    horizontalScrollBar()->setSingleStep(16);
    // Set after the range, because Qt limits a value to the range in force at that moment.
    horizontalScrollBar()->setValue(hPos);
    m_bSettingBars = false;
}

void TreeListWidget::paintEvent(QPaintEvent* event) {
    // There is no control before the record's constructor has attached itself or after Destroy has
    // detached it; events in between those times must do nothing.
    if (!m_pControl)
        return;
    QPainter painter(viewport());
    m_pControl->Paint(painter, event->rect());
}

void TreeListWidget::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    // Passes the viewport's size, which already leaves out any visible scroll bars.
    if (m_pControl)
        m_pControl->Resized(viewport()->width(), viewport()->height());
}

void TreeListWidget::wheelEvent(QWheelEvent* event) {
    if (m_pControl && event->modifiers() == Qt::NoModifier && event->buttons() == Qt::NoButton)
        m_pControl->Wheel(event->angleDelta().y());
    // Accepted even when nothing scrolled, so a wheel turn with a key or button held does not go
    // on to the parent widget.
    event->accept();
}

void TreeListWidget::focusInEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusInEvent(event);
    if (m_pControl)
        m_pControl->FocusChanged(true);
}

void TreeListWidget::focusOutEvent(QFocusEvent* event) {
    QAbstractScrollArea::focusOutEvent(event);
    if (m_pControl)
        m_pControl->FocusChanged(false);
}

void TreeListWidget::mouseMoveEvent(QMouseEvent* event) {
    event->accept();
    // Input goes through SendMessage, so it takes the same path as mouse messages sent by other
    // code.
    if (m_pControl)
        SendMessage(m_pControl->Window(), WM_MOUSEMOVE, KeyFlags(event), PointParam(event));
}

void TreeListWidget::mousePressEvent(QMouseEvent* event) {
    event->accept();
    // Other buttons are swallowed: the event is already accepted, but no message is sent.
    if (!m_pControl || (event->button() != Qt::LeftButton && event->button() != Qt::RightButton))
        return;
    UINT message = event->button() == Qt::LeftButton ? WM_LBUTTONDOWN : WM_RBUTTONDOWN;
    SendMessage(m_pControl->Window(), message, KeyFlags(event), PointParam(event));
}

void TreeListWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    event->accept();
    if (!m_pControl || (event->button() != Qt::LeftButton && event->button() != Qt::RightButton))
        return;
    // Qt reports the second press of a double click as this event instead of a press, which
    // matches the separate double click messages.
    UINT message = event->button() == Qt::LeftButton ? WM_LBUTTONDBLCLK : WM_RBUTTONDBLCLK;
    SendMessage(m_pControl->Window(), message, KeyFlags(event), PointParam(event));
}

void TreeListWidget::mouseReleaseEvent(QMouseEvent* event) {
    event->accept();
    if (!m_pControl || (event->button() != Qt::LeftButton && event->button() != Qt::RightButton))
        return;
    UINT message = event->button() == Qt::LeftButton ? WM_LBUTTONUP : WM_RBUTTONUP;
    SendMessage(m_pControl->Window(), message, KeyFlags(event), PointParam(event));
}

void TreeListWidget::keyPressEvent(QKeyEvent* event) {
    WPARAM key = VirtualKey(event);
    // Keys without a virtual key go to the base class, so Qt's own handling still applies to them.
    if (!m_pControl || !key) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    event->accept();
    // The low word is the repeat count, and bit 30 says the key was already down, which is how a
    // handler tells auto-repeat from a first press.
    LPARAM flags = 1 | (event->isAutoRepeat() ? (1 << 30) : 0);
    // The control may be destroyed by the parent's answer.
    QPointer<TreeListWidget> self(this);
    // The modifiers are handed over for the length of this one message and cleared afterwards, so
    // they cannot linger into a later WM_KEYDOWN sent by other code.
    m_pControl->SetKeyModifiers(event->modifiers(), true);
    SendMessage(m_pControl->Window(), WM_KEYDOWN, key, flags);
    // self is tested first, because once the widget is gone even reading m_pControl would touch
    // freed memory.
    if (self && m_pControl)
        m_pControl->SetKeyModifiers({}, false);
}

void TreeListWidget::scrollContentsBy(int, int) {
    // Passes the bars' absolute positions and ignores the deltas, so the control cannot drift away
    // from the bars.
    if (m_pControl && !m_bSettingBars)
        m_pControl->ScrolledTo(verticalScrollBar()->value(), horizontalScrollBar()->value());
}

// ---- the control record

TreeList::TreeList(HWND hwnd, DWORD style, HWND parent, UINT id, TreeListWidget* widget)
    : m_hWnd(hwnd), m_hParent(parent), m_nId(id), m_pWidget(widget), m_dwStyle(style) {
    // Slot 0 is a placeholder, so index 0 can stand for no item, as the tests of m_nCaret do.
    m_items.resize(1);
    m_nCapacity = 1;
    m_edges[1] = 0;
    ResetColours();
    SetFont(nullptr);
    BuildCheckBoxes();
    // The record can exist without a widget; the client size then keeps its initial value and
    // nothing is attached.
    if (m_pWidget) {
        m_pWidget->setFocusPolicy(Qt::StrongFocus);
        m_pWidget->setFrameShape(QFrame::NoFrame);
        m_pWidget->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_pWidget->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        m_pWidget->viewport()->setAutoFillBackground(false);
        // Without tracking, Qt reports moves only while a button is down, and the tips need to
        // follow the bare cursor.
        m_pWidget->viewport()->setMouseTracking(true);
        m_nClientWidth = m_pWidget->viewport()->width();
        m_nClientHeight = m_pWidget->viewport()->height();
        // Attached only after the widget is set up, so events raised by the calls above find no
        // control.
        m_pWidget->SetControl(this);
    }
    // With no header columns yet, the single column spans the whole client width, which can be
    // read only after the widget has been asked for its size.
    m_edges[1] = m_nClientWidth;
    if (!(m_dwStyle & TVS_NOTOOLTIPS))
        CreateTip();
    RecomputePage();
    UpdateScrollBars();
}

TreeList::~TreeList() {
    // Detached first, so that an event arriving later does not call into the freed record.
    if (m_pWidget)
        m_pWidget->SetControl(nullptr);
    // The record owns both lists, so an image list handed to it must not be destroyed elsewhere as
    // well.
    ImageList_Destroy(m_hStateImages);
    ImageList_Destroy(m_hImages);
}

void TreeList::Destroy() {
    // The label editor goes before the items, since it works on one of them.
    DestroyEdit();
    if (m_nCount)
        DeleteAll();
    DestroyTip();
    // The window wrapper is released before the header widget it stands for.
    m_pHeaderWnd.reset();
    // The pointer reads as null if the header has already been deleted, so it is not deleted
    // twice.
    if (m_pHeader)
        delete m_pHeader.data();
    if (m_pWidget)
        m_pWidget->SetControl(nullptr);
}

void TreeList::FocusChanged(bool focus) {
    // Repeated reports of the same state end here, so the parent gets one notification per change.
    if (m_bFocus == focus)
        return;
    m_bFocus = focus;
    // Several selected items or full row marks can spread the focus look over many rows; otherwise
    // only the caret's row has to be repainted.
    if (m_nSelected >= 2 || (m_dwExStyle & TLS_EX_FULLROWMARK))
        InvalidateAll();
    else if (m_nCaret)
        InvalidateRow(m_nCaret);
    NMHDR header{};
    Notify(&header, focus ? NM_SETFOCUS : NM_KILLFOCUS);
}

LRESULT TreeList::SetExtendedStyle(DWORD mask, DWORD bits) {
    DWORD before = m_dwExStyle;
    // A zero mask means that all bits are to be replaced.
    if (mask == 0)
        mask = 0xFFFFFFFF;
    // Bits outside the mask keep their value: style 5 with mask 4 and bits 0 becomes 1.
    m_dwExStyle = (m_dwExStyle & ~mask) | (bits & mask);
    // Only bits that really flipped cause work below; setting a style that is already on costs
    // nothing.
    DWORD changed = before ^ m_dwExStyle;
    if (changed & TLS_EX_GRIDLINES)
        RecomputeRowHeight();
    if (changed & 0xE1000)
        InvalidateAll();
    // When cell selection is switched on with a caret present, the caret starts in the first
    // column.
    if ((changed & TLS_EX_CELLSELECT) && (m_dwExStyle & TLS_EX_CELLSELECT) && m_nCaret)
        m_nCaretColumn = 0;
    if (changed & (TLS_EX_NOHSCROLL))
        UpdateScrollBars();
    return m_dwExStyle;
}

// Returns false, with *result left unwritten, for messages the control does not handle, so the
// caller can pass them on. Handled messages return true and set *result, which is 0 unless a case
// gives another value.
bool TreeList::Message(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* result) {
    auto item = [lParam] { return reinterpret_cast<HTREEITEM>(lParam); };
    LRESULT r = 0;
    switch (message) {
    case TVM_INSERTITEMA:
        r = lParam ? reinterpret_cast<LRESULT>(InsertItem(*reinterpret_cast<const TVINSERTSTRUCTA*>(lParam))) : 0;
        break;
    case TVM_DELETEITEM: r = DeleteItemMessage(item()); break;
    case TVM_EXPAND: r = Expand(item(), static_cast<UINT>(wParam)); break;
    case TVM_GETITEMRECT: r = GetItemRect(wParam, reinterpret_cast<RECT*>(lParam)); break;
    case TVM_GETCOUNT: r = m_nCount; break;
    case TVM_GETINDENT: r = m_nIndent; break;
    case TVM_SETINDENT: r = SetIndent(static_cast<int>(wParam)); break;
    case TVM_GETIMAGELIST:
        r = reinterpret_cast<LRESULT>(wParam == TVSIL_NORMAL ? m_hImages : wParam == TVSIL_STATE ? m_hStateImages
                                                                                               : nullptr);
        break;
    case TVM_SETIMAGELIST: r = SetImageList(wParam, reinterpret_cast<HIMAGELIST>(lParam)); break;
    case TVM_GETNEXTITEM: r = reinterpret_cast<LRESULT>(GetNextItem(item(), wParam)); break;
    case TVM_SELECTITEM: r = SelectItem(wParam, item()); break;
    case TVM_GETITEMA: r = GetItem(reinterpret_cast<TVITEMA*>(lParam)); break;
    case TVM_SETITEMA: r = SetItem(reinterpret_cast<const TVITEMA*>(lParam)); break;
    // Integer division drops a partly visible row: 100 pixels of body at 18 a row give 5.
    case TVM_GETVISIBLECOUNT: r = m_nBodyHeight / m_nRowHeight; break;
    case TVM_HITTEST: r = reinterpret_cast<LRESULT>(HitTest(reinterpret_cast<TVHITTESTINFO*>(lParam))); break;
    case TVM_SORTCHILDREN: r = SortChildren(item(), wParam != 0, nullptr); break;
    case TVM_SORTCHILDRENCB: {
        auto* sort = reinterpret_cast<const TVSORTCB*>(lParam);
        // A missing structure or comparison function gives 0 and leaves the order alone.
        r = sort && sort->lpfnCompare ? SortChildren(sort->hParent, wParam != 0, sort) : 0;
        break;
    }
    case TVM_ENSUREVISIBLE:
        r = EnsureVisible(IndexOf(item()), static_cast<int>(wParam), false);
        break;
    case TVM_SETINSERTMARK: r = reinterpret_cast<LRESULT>(SetInsertMark(item(), wParam != 0)); break;
    case TVM_SETITEMHEIGHT: r = SetItemHeight(static_cast<int>(static_cast<std::intptr_t>(wParam))); break;
    case TVM_GETITEMHEIGHT: r = m_nRowHeight; break;
    // wParam chooses which of the control's colours is meant, so this one message sets them all.
    case TVM_SETBKCOLOR: r = SetColour(wParam, lParam); break;
    case TVM_GETBKCOLOR: r = GetColour(wParam); break;
    case TVM_SETTEXTCOLOR: r = SetColour(TLC_TEXT, lParam); break;
    case TVM_GETTEXTCOLOR: r = GetColour(TLC_TEXT); break;
    case TVM_SETLINECOLOR: r = SetColour(TLC_BUTTONSIGN, lParam); break;
    case TVM_GETLINECOLOR: r = GetColour(TLC_BUTTONSIGN); break;
    case TVM_SETINSERTMARKCOLOR: r = SetColour(TLC_INSERTMARK, lParam); break;
    case TVM_GETINSERTMARKCOLOR: r = GetColour(TLC_INSERTMARK); break;
    case TVM_GETITEMSTATE: {
        // A handle that names no live item gives state 0.
        const TreeListItem* it = Live(IndexOf(reinterpret_cast<HTREEITEM>(wParam)));
        r = it ? it->state : 0;
        break;
    }
    case TVM_SETEXTENDEDSTYLE: r = SetExtendedStyle(static_cast<DWORD>(wParam), static_cast<DWORD>(lParam)); break;
    case TVM_GETEXTENDEDSTYLE: r = m_dwExStyle; break;
    case TLM_GETCOLUMNWIDTH: r = GetColumnWidth(static_cast<int>(wParam)); break;
    case TLM_SETCOLUMNWIDTH: r = SetColumnWidth(static_cast<int>(wParam), static_cast<int>(lParam)); break;
    case TLM_GETCOLUMN: r = GetColumn(static_cast<int>(wParam), reinterpret_cast<LVCOLUMNA*>(lParam)); break;
    case TLM_SETCOLUMN: r = SetColumn(static_cast<int>(wParam), reinterpret_cast<const LVCOLUMNA*>(lParam)); break;
    case TLM_GETROWOFITEM: r = GetRowOfItem(item()); break;
    case TLM_GETITEMOFROW: r = reinterpret_cast<LRESULT>(GetItemOfRow(lParam)); break;
    case TLM_GETCELLTEXTCOLOR: r = CellColour(wParam, lParam, false); break;
    case TLM_GETCELLBKCOLOR: r = CellColour(wParam, lParam, true); break;
    case TLM_SETCELLTEXTCOLOR: r = SetCellColour(wParam, lParam, false); break;
    case TLM_SETCELLBKCOLOR: r = SetCellColour(wParam, lParam, true); break;
    case TLM_SETDROPCELL: r = SetDropMark(IndexOf(item()), static_cast<int>(wParam)); break;
    case TLM_SELECTCELL: {
        UINT index = IndexOf(item());
        // The column counts only with cell selection on; otherwise the item is selected as a
        // whole, through column 0.
        int column = (m_dwExStyle & TLS_EX_CELLSELECT) ? static_cast<int>(wParam) : 0;
        r = Live(index) ? (Select(index, column, kReplace) ? 1 : 0) : 0;
        break;
    }
    case TLM_INSERTCOLUMN:
        r = InsertColumn(static_cast<int>(wParam), reinterpret_cast<const LVCOLUMNA*>(lParam));
        break;
    case TLM_DELETECOLUMN: r = DeleteColumn(static_cast<int>(wParam)); break;
    case TLM_GETCOLUMNCOUNT: r = m_nColumns; break;
    case TVM_CREATEDRAGIMAGE:
        r = reinterpret_cast<LRESULT>(CreateDragImage(IndexOf(item()), static_cast<int>(wParam)));
        break;
    case TVM_SETTOOLTIPS: r = SetTooltips(reinterpret_cast<HWND>(wParam)); break;
    case TVM_GETTOOLTIPS: r = reinterpret_cast<LRESULT>(m_hTip); break;
    case TVM_EDITLABELA:
        r = reinterpret_cast<LRESULT>(EditLabel(static_cast<int>(wParam), IndexOf(item())));
        break;
    case TVM_GETEDITCONTROL: r = reinterpret_cast<LRESULT>(EditWindow()); break;
    case WM_COMMAND:
        // Only the control's own label editor is handled; commands from other children are
        // reported as not handled.
        if (LOWORD(wParam) != kTreeListEditId)
            return false;
        EditCommand(wParam);
        break;
    case WM_NOTIFY: {
        auto* header = reinterpret_cast<const NMHDR*>(lParam);
        // Header notifications are recognised by the header's id, and everything else is declined.
        if (!header || header->idFrom != kTreeListHeaderId)
            return false;
        r = HeaderNotify(header);
        break;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
        // The casts to short restore the sign, since points left of or above the window are
        // negative.
        MouseButton(message, wParam, {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
        break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP: ButtonUp(message); break;
    case WM_MOUSEMOVE:
        MouseMove(wParam, {static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))});
        break;
    case WM_KEYDOWN: r = KeyDown(wParam, lParam); break;
    case WM_STYLECHANGED:
        // Only a change of the normal style counts; one of the extended window style is ignored.
        if (static_cast<int>(static_cast<std::intptr_t>(wParam)) == GWL_STYLE && lParam)
            StyleChanged(reinterpret_cast<const STYLESTRUCT*>(lParam)->styleNew);
        break;
    case WM_TIMER:
        if (wParam != kTreeListTipTimer)
            return false;
        TipTimer();
        break;
    case TLM_GETHEADER: r = reinterpret_cast<LRESULT>(m_pHeaderWnd ? m_pHeaderWnd->m_hWnd : nullptr); break;
    case WM_ENABLE:
        // The flag is set before the repaint, which picks the disabled colours by it. Disabling
        // the widget also stops Qt from delivering input to it.
        m_bEnabled = wParam != 0;
        if (!m_bEnabled)
            HideTip();
        if (m_pWidget)
            m_pWidget->setEnabled(m_bEnabled);
        InvalidateAll();
        break;
    case WM_SETFONT: {
        LOGFONTA record{};
        HFONT font = reinterpret_cast<HFONT>(wParam);
        // A null handle, or one whose record cannot be read, falls back to the default font.
        if (font && GetFontRecord(font, &record)) {
            QFont qfont = FontFromRecord(record);
            SetFont(&qfont);
        } else {
            SetFont(nullptr);
        }
        break;
    }
    case WM_SYSCOLORCHANGE:
        ResetColours();
        InvalidateAll();
        break;
    // Makes a dialog leave the arrow keys and characters to the control instead of using them for
    // navigation.
    case WM_GETDLGCODE: r = DLGC_WANTARROWS | DLGC_WANTCHARS; break;
    case WM_VSCROLL: {
        // A page is one row less than fits, so one row stays in view for orientation: five full
        // rows move by four. At least one row is moved even in a very low window.
        int top = m_nTopRow, page = std::max(m_nFullRowsPerPage - 1, 1);
        switch (LOWORD(wParam)) {
        case SB_LINEUP: --top; break;
        case SB_LINEDOWN: ++top; break;
        case SB_PAGEUP: top -= page; break;
        case SB_PAGEDOWN: top += page; break;
        case SB_THUMBPOSITION:
        // The position is a signed 16-bit value, so this message cannot name a row beyond 32767.
        case SB_THUMBTRACK: top = static_cast<short>(HIWORD(wParam)); break;
        default: break;
        }
        // top may be negative or past the end at this point; it is ScrolledTo that brings it into
        // range.
        ScrolledTo(top, m_nXPos);
        break;
    }
    case WM_HSCROLL: {
        int x = m_nXPos;
        switch (LOWORD(wParam)) {
        // The same 16 pixels as the horizontal bar's single step, so messages and bar arrows move
        // alike.
        case SB_LINELEFT: x -= 16; break;
        case SB_LINERIGHT: x += 16; break;
        case SB_PAGELEFT: x -= m_nClientWidth; break;
        case SB_PAGERIGHT: x += m_nClientWidth; break;
        case SB_THUMBPOSITION:
        case SB_THUMBTRACK: x = static_cast<short>(HIWORD(wParam)); break;
        default: break;
        }
        ScrolledTo(m_nTopRow, x);
        break;
    }
    case WM_MOUSEWHEEL:
        // The low word holds the keys and buttons that are down; with any of them the turn is
        // taken but scrolls nothing.
        if (LOWORD(wParam) == 0)
            Wheel(static_cast<short>(HIWORD(wParam)));
        r = 1;
        break;
    default: return false;
    }
    *result = r;
    return true;
}

} // namespace win
