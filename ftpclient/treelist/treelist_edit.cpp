// The tree list's in-place label editor: one edit window, made at the first
// edit and kept hidden between edits, laid over the edited label. Enter or
// the loss of focus accepts an edit and Escape cancels it; the parent is
// asked before (TVN_BEGINLABELEDITA) and told after (TVN_ENDLABELEDITA).
#include <algorithm>
#include <cstring>
#include <vector>

#include <QFontMetrics>
#include <QKeyEvent>
#include <QLineEdit>

#include "ftpclient/treelist/treelist.h"

namespace win {
namespace {

// Carries a label edit from request to stored text. EditLabel selects the item, brings it into
// view, asks the parent and shows the edit window; that window sends its keys and focus loss as
// WM_COMMAND codes, which EditCommand turns into EndEdit. EndEdit takes the text, hides the
// window, tells the parent and stores the result. The methods share m_nEditItem, nonzero while an
// edit is open; it is cleared before the window is hidden, so a nested EndEdit finds nothing to
// do.
constexpr UINT kEditMask = TVIF_TEXT | TVIF_HANDLE | TVIF_STATE | TVIF_PARAM | TLIF_SUBITEM; // 0x801D

// The edit window: Enter and Escape go to the control as commands, and it
// keeps every other key to itself.
class EditWidget : public QLineEdit {
public:
    EditWidget(QWidget* parent, HWND control) : QLineEdit(parent), m_hControl(control) {
        setObjectName("treelist-edit");
    }
    HWND m_hSelf = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override {
        event->accept();
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
            Command(kTreeListEditEnter);
        else if (event->key() == Qt::Key_Escape)
            Command(kTreeListEditEscape);
        else
            QLineEdit::keyPressEvent(event);
        // QLineEdit ignores keys it has no use for, and Qt would then pass them on to the parent
        // widget; accepting again stops that.
        event->accept();
    }
    void focusOutEvent(QFocusEvent* event) override {
        QLineEdit::focusOutEvent(event);
        // Hiding the window also takes its focus away; that loss must not count as the user
        // accepting the text.
        if (isVisible())
            Command(EN_KILLFOCUS);
    }

private:
    void Command(WORD code) {
        SendMessage(m_hControl, WM_COMMAND, MAKEWPARAM(kTreeListEditId, code), reinterpret_cast<LPARAM>(m_hSelf));
    }
    HWND m_hControl;
};

// The edit window's handle: it wants every key in a dialog.
class EditWnd : public CWnd {
public:
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        if (message == WM_GETDLGCODE)
            return DLGC_WANTALLKEYS;
        return CWnd::WindowProc(message, wParam, lParam);
    }
};

// Up to 259 bytes of the text, cut on a character boundary.
std::vector<char> EditBuffer(const QString& text) {
    QByteArray bytes = text.toUtf8();
    std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(bytes.size()), kTextBufferSize - 1);
    // A continuation byte at the cut means a character would be split, so the cut moves back to
    // its lead byte: with a three-byte character at 258, n goes from 259 to 258. The zero-filled
    // buffer supplies the terminator.
    while (n > 0 && n < static_cast<std::size_t>(bytes.size()) && (static_cast<unsigned char>(bytes[n]) & 0xC0) == 0x80)
        --n;
    std::vector<char> buffer(kTextBufferSize, 0);
    std::memcpy(buffer.data(), bytes.constData(), n);
    return buffer;
}

} // namespace

HWND TreeList::EditWindow() const {
    return m_pEditWnd ? m_pEditWnd->m_hWnd : nullptr;
}

bool TreeList::MakeEdit() {
    if (m_pEdit)
        return true;
    if (!m_pWidget)
        return false;
    // The viewport owns the widget, so m_pEdit is a QPointer that turns null if the viewport
    // deletes it first.
    auto* edit = new EditWidget(m_pWidget->viewport(), m_hWnd);
    edit->hide();
    auto wnd = std::make_unique<EditWnd>();
    if (!wnd->Attach(edit)) {
        delete edit;
        return false;
    }
    edit->m_hSelf = wnd->m_hWnd;
    m_pEdit = edit;
    m_pEditWnd = std::move(wnd);
    return true;
}

HWND TreeList::EditLabel(int column, UINT index) {
    if (!(m_dwStyle & TVS_EDITLABELS) || !Live(index) || column < 0 || (column != 0 && column >= m_nColumns))
        return nullptr;
    if (m_nEditItem)
        EndEdit(true); // one edit at a time
    // Ending the previous edit notifies the parent, which may have deleted this item or a column.
    if (!Live(index) || (column != 0 && column >= m_nColumns))
        return nullptr;
    std::uint32_t serial = m_items[index].serial;
    int selectColumn = (m_dwExStyle & TLS_EX_CELLSELECT) ? column : 0;
    if (index != m_nCaret || selectColumn != m_nCaretColumn)
        Select(index, selectColumn, kReplace);
    if (!StillThere(index, serial) || !EnsureVisible(index, column, false) || !StillThere(index, serial))
        return nullptr;
    if (!MakeEdit())
        return nullptr;

    bool noCell = column >= 1 && !Cell(index, column);
    const TreeListCell* cell = column >= 1 ? Cell(index, column) : nullptr;
    // State and callback flag are copied out now because Fetch may call the parent, after which
    // the cell pointer can't be relied on.
    UINT state = cell ? cell->state : m_items[index].state;
    bool callback = noCell ? false : (cell ? cell->textCallback : m_items[index].textCallback);
    Shown shown;
    if (!noCell && (!Fetch(index, column, &shown) || !StillThere(index, serial)))
        return nullptr;

    std::vector<char> text(shown.text.begin(), shown.text.end());
    // An existing text gets its own length plus the terminator ("abc": 4 bytes, cchTextMax 3); a
    // missing cell gets the full 260 bytes.
    text.resize(std::max<std::size_t>(text.size() + 1, noCell ? kTextBufferSize : 0), 0);
    NMTVDISPINFOA nm{};
    FillNotifyItem(&nm.item, index, column, kEditMask, 0);
    nm.item.pszText = text.data();
    nm.item.cchTextMax = noCell ? kTextBufferSize : static_cast<int>(shown.text.size());
    // Set before the notification, so that a handler which ends the edit or deletes the item is
    // noticed afterwards.
    m_nEditItem = index;
    m_nEditSerial = serial;
    m_nEditColumn = column;
    m_bEditCallback = callback;
    if (Notify(&nm.hdr, TVN_BEGINLABELEDITA) != 0) {
        // A nonzero answer refuses the edit; the parent still receives TVN_ENDLABELEDITA, with a
        // null text.
        EndEdit(false);
        return nullptr;
    }
    if (m_nEditItem != index || !StillThere(index, serial) || !m_pEdit)
        return nullptr; // the parent deleted it or ended the edit meanwhile

    RECT label{};
    PutItemInRect(&label, TreeListHandle(index));
    // Column 2, for example, gives 0x02000081: the column travels in the top byte.
    GetItemRect(column ? (0x81 | (static_cast<WPARAM>(column) << 24)) : 1, &label);
    const QFont& font = FontFor(state);
    int textWidth = noCell ? static_cast<int>(label.right - label.left)
                           : QFontMetrics(font).horizontalAdvance(QString::fromUtf8(shown.text));
    m_pEdit->setFont(font);
    m_pEdit->setText(QString::fromUtf8(shown.text));
    m_pEdit->selectAll();
    // The window is at least 42 pixels wide; a 50-pixel text gives 60.
    m_pEdit->setGeometry(label.left + 2, label.top + 1, textWidth < 32 ? 42 : textWidth + 10, m_nTextHeight + 4);
    m_pEdit->show();
    m_pEdit->setFocus(Qt::OtherFocusReason);
    m_pEdit->repaint();
    return EditWindow();
}

void TreeList::EditCommand(WPARAM wParam) {
    switch (HIWORD(wParam)) {
    case kTreeListEditEnter:
    case EN_KILLFOCUS: EndEdit(true); break;
    case kTreeListEditEscape: EndEdit(false); break;
    default: break;
    }
}

// Closes the edit without notifying the parent or storing anything.
void TreeList::DropEdit() {
    m_nEditItem = 0;
    m_nEditColumn = 0;
    m_bEditCallback = false;
    if (!m_pEdit || !m_pEdit->isVisible())
        return;
    // Read before hiding, which drops the focus. Focus returns to the tree only if the editor
    // still had it, not when the user has moved elsewhere.
    bool hadFocus = m_pEdit->hasFocus();
    m_pEdit->hide();
    if (hadFocus && m_pWidget)
        m_pWidget->setFocus(Qt::OtherFocusReason); // back where the edit began
}

void TreeList::EndEdit(bool accept) {
    if (!m_nEditItem)
        return;
    UINT index = m_nEditItem;
    std::uint32_t serial = m_nEditSerial;
    int column = m_nEditColumn;
    bool callback = m_bEditCallback;
    // Copied before the parent is called, since its handler may start another edit in the same
    // window.
    std::vector<char> text = EditBuffer(accept && m_pEdit ? m_pEdit->text() : QString());
    DropEdit();
    if (!StillThere(index, serial))
        return;

    NMTVDISPINFOA nm{};
    FillNotifyItem(&nm.item, index, column, kEditMask, 0);
    nm.item.pszText = accept ? text.data() : nullptr;
    nm.item.cchTextMax = accept ? kTextBufferSize - 1 : 0;
    LRESULT answer = Notify(&nm.hdr, TVN_ENDLABELEDITA);
    // Only a zero answer lets the text through. The parent was given this same buffer, so whatever
    // it wrote there is what gets stored.
    if (!accept || answer != 0 || !StillThere(index, serial) || (column != 0 && column >= m_nColumns))
        return;
    // A callback text belongs to the parent, so it is handed over instead of being stored here.
    if (callback) {
        NMTVDISPINFOA set{};
        FillNotifyItem(&set.item, index, column, kEditMask, 0);
        // The complement of 0xE2, the bits a cell takes from its item.
        set.item.stateMask = 0xFFFFFF1D;
        set.item.pszText = text.data();
        set.item.cchTextMax = kTextBufferSize - 1;
        Notify(&set.hdr, TVN_SETDISPINFOA);
        return;
    }
    TVITEMA tv{};
    tv.mask = TVIF_TEXT | TLIF_SUBITEM;
    tv.hItem = TreeListHandle(index);
    tv.pszText = text.data();
    // With TLIF_SUBITEM set, cChildren carries the column.
    tv.cChildren = column;
    SetItem(&tv);
}

// Drops an open edit silently. Deleting the widget clears m_pEdit, so a later MakeEdit builds a
// new one; with no widget the delete does nothing.
void TreeList::DestroyEdit() {
    m_nEditItem = 0;
    m_pEditWnd.reset();
    delete m_pEdit.data();
}

} // namespace win
