// CXListCtrl over QTableWidget: the cell's kind, its kept text and its
// combo list live in the item's roles; one delegate makes the editors.
#include "platform/ui/xlistctrl.h"

#include <algorithm>
#include <sstream>

#include <QComboBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QStyleOptionButton>
#include <QTableWidget>

namespace win {
namespace {

// Roles under which a cell keeps its own data beside what Qt displays. The kept text is separate
// from the shown text because a masked cell shows kMask instead.
constexpr int kKindRole = Qt::UserRole;
constexpr int kTextRole = Qt::UserRole + 1;
constexpr int kListRole = Qt::UserRole + 2;
constexpr int kIndexRole = Qt::UserRole + 3;
constexpr int kCheckRole = Qt::UserRole + 4;
// The same four characters for every non-empty text, so the display does not give its length away.
constexpr const char* kMask = "xxxx";

QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A table that writes a hint into its body while it has no rows.
class GridTable final : public QTableWidget {
public:
    explicit GridTable(QWidget* parent) : QTableWidget(parent) {}
    QString emptyText;

protected:
    void paintEvent(QPaintEvent* event) override {
        QTableWidget::paintEvent(event);
        if (rowCount() == 0 && !emptyText.isEmpty()) {
            // The table paints its cells on the viewport, so the hint has to be drawn there and
            // not on the table itself.
            QPainter painter(viewport());
            painter.setPen(palette().color(QPalette::PlaceholderText));
            painter.drawText(viewport()->rect().adjusted(4, 8, -4, -4), Qt::AlignHCenter | Qt::AlignTop, emptyText);
        }
    }
};

// A heading with a check box painted at its left; a click on the box
// toggles the column.
class CheckHeader final : public QHeaderView {
public:
    CheckHeader(CXListCtrl* grid, QWidget* parent) : QHeaderView(Qt::Horizontal, parent), m_grid(grid) {
        // A header view made by hand does not react to clicks by default, unlike the one a table
        // creates for itself.
        setSectionsClickable(true);
    }

    static QRect BoxRect(const QRect& section) {
        // Used for both painting and hit testing, so the two agree. A section at left 100 and 24
        // high has its centre at y 11, which puts the 14 x 14 box at (104, 4).
        return QRect(section.left() + 4, section.center().y() - 7, 14, 14);
    }

protected:
    void paintSection(QPainter* painter, const QRect& rect, int logical) const override {
        // Saved around the base call so that pen or clip changes made there do not affect the box.
        painter->save();
        QHeaderView::paintSection(painter, rect, logical);
        painter->restore();
        if (!m_grid->HasHeaderCheckbox(logical))
            return;
        QStyleOptionButton box;
        box.rect = BoxRect(rect);
        box.state = QStyle::State_Enabled | (m_grid->GetHeaderCheck(logical) ? QStyle::State_On : QStyle::State_Off);
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, painter, this);
    }

    void mousePressEvent(QMouseEvent* event) override {
        const int logical = logicalIndexAt(event->position().toPoint());
        // logicalIndexAt gives -1 to the right of the last column.
        if (logical >= 0 && m_grid->HasHeaderCheckbox(logical)) {
            // In viewport coordinates, so the test still holds when the table is scrolled
            // sideways.
            const QRect section(sectionViewportPosition(logical), 0, sectionSize(logical), height());
            // Two pixels of tolerance on each side make the 14 pixel box an 18 pixel target.
            if (BoxRect(section).adjusted(-2, -2, 2, 2).contains(event->position().toPoint())) {
                m_grid->ClickHeaderCheckbox(logical);
                // The base class does not see this press, so ticking the box does not also select
                // the column.
                return;
            }
        }
        QHeaderView::mousePressEvent(event);
    }

private:
    CXListCtrl* m_grid;
};

// Makes the editor that fits the cell's kind and hands the result to the grid instead of writing
// to the model.
class CellDelegate final : public QStyledItemDelegate {
public:
    CellDelegate(CXListCtrl* grid, QObject* parent) : QStyledItemDelegate(parent), m_grid(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const override {
        switch (static_cast<CXListCtrl::CellKind>(index.data(kKindRole).toInt())) {
        case CXListCtrl::CellKind::Edit:
        case CXListCtrl::CellKind::Decimal: return new QLineEdit(parent);
        case CXListCtrl::CellKind::Masked: {
            auto* edit = new QLineEdit(parent);
            // Typed characters stay hidden in the editor too.
            edit->setEchoMode(QLineEdit::Password);
            return edit;
        }
        case CXListCtrl::CellKind::Combo: {
            auto* combo = new QComboBox(parent);
            combo->addItems(index.data(kListRole).toStringList());
            return combo;
        }
        // Text and check cells get no editor, whatever triggered the edit.
        default: return nullptr;
        }
    }

    void setEditorData(QWidget* editor, const QModelIndex& index) const override {
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            edit->setText(index.data(kTextRole).toString());
        else if (auto* combo = qobject_cast<QComboBox*>(editor))
            combo->setCurrentIndex(index.data(kIndexRole).toInt());
    }

    void setModelData(QWidget* editor, QAbstractItemModel*, const QModelIndex& index) const override {
        // Going through EndEdit and EndCombo keeps masking, number clean-up and the message to the
        // owner in one place.
        if (auto* edit = qobject_cast<QLineEdit*>(editor))
            m_grid->EndEdit(index.row(), index.column(), edit->text().toStdString());
        else if (auto* combo = qobject_cast<QComboBox*>(editor))
            m_grid->EndCombo(index.row(), index.column(), combo->currentIndex());
    }

private:
    CXListCtrl* m_grid;
};

} // namespace

UINT WM_XLISTCTRL_CHECKBOX_CLICKED() {
    // The number is known only at run time, so it cannot be a case label; the static makes the
    // registration happen once, on the first call.
    static const UINT id = RegisterWindowMessage("WM_XLISTCTRL_CHECKBOX_CLICKED");
    return id;
}
UINT WM_XLISTCTRL_EDIT_END() {
    static const UINT id = RegisterWindowMessage("WM_XLISTCTRL_EDIT_END");
    return id;
}
UINT WM_XLISTCTRL_COMBO_SELECTION() {
    static const UINT id = RegisterWindowMessage("WM_XLISTCTRL_COMBO_SELECTION");
    return id;
}
UINT WM_XLISTCTRL_BUTTON_CLICKED() {
    static const UINT id = RegisterWindowMessage("WM_XLISTCTRL_BUTTON_CLICKED");
    return id;
}

CXListCtrl::CXListCtrl() = default;

CXListCtrl::~CXListCtrl() = default;

QTableWidget* CXListCtrl::Table() const {
    // Null before Create and after the widget is gone. The cast relies on Create being what
    // attached the widget.
    return static_cast<QTableWidget*>(GetWidget());
}

BOOL CXListCtrl::Create(QWidget* parent, int id, HWND owner) {
    auto* table = new GridTable(parent);
    table->setProperty("hrblCtrlId", id);
    table->setHorizontalHeader(new CheckHeader(this, table));
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setShowGrid(true);
    table->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                           QAbstractItemView::EditKeyPressed);
    table->verticalHeader()->hide();
    table->setItemDelegate(new CellDelegate(this, table));
    // Attach takes nothing over when it fails, so the table has to be deleted here.
    if (!Attach(table)) {
        delete table;
        return FALSE;
    }
    m_hOwner = owner;
    // With the table as context object, Qt drops this connection when the table is deleted, and
    // the lambda is not called afterwards.
    QObject::connect(table, &QTableWidget::cellClicked, table, [this](int row, int column) {
        // A click anywhere in the cell toggles it, not just one on the box. The items lack
        // ItemIsUserCheckable, so Qt does not toggle the box a second time.
        if (GetCellKind(row, column) == CellKind::Check)
            ClickCheckbox(row, column);
    });
    QObject::connect(table, &QTableWidget::cellDoubleClicked, table, [this](int row, int column) {
        // Only plain text cells report a double click; on editable kinds it opens the editor.
        if (GetCellKind(row, column) == CellKind::Text) {
            Notify(WM_XLISTCTRL_BUTTON_CLICKED(), row, column);
            if (onDblClk)
                onDblClk(row, column);
        }
    });
    QObject::connect(table, &QTableWidget::currentCellChanged, table, [this](int row, int, int oldRow, int) {
        // Moving sideways within a row is not a selection change, and neither is the current row
        // shifting while rows are being added or removed.
        if (row != oldRow && !m_bFilling && onSelChanged)
            onSelChanged(row);
    });
    return TRUE;
}

void CXListCtrl::SetEmptyText(const std::string& text) {
    m_strEmpty = text;
    if (auto* table = static_cast<GridTable*>(Table()))
        table->emptyText = Q(text);
}

int CXListCtrl::InsertColumn(int column, const std::string& heading, int width) {
    QTableWidget* table = Table();
    // Out-of-range positions are pulled in: with three columns, 10 becomes 3 and appends. The
    // caller should go on with the returned index.
    column = std::clamp(column, 0, table->columnCount());
    table->insertColumn(column);
    table->setHorizontalHeaderItem(column, new QTableWidgetItem(Q(heading)));
    table->setColumnWidth(column, width);
    // Both flag lists are shifted together with the columns, since they are indexed by column
    // number.
    m_headerBox.insert(m_headerBox.begin() + column, false);
    m_headerCheck.insert(m_headerCheck.begin() + column, false);
    return column;
}

int CXListCtrl::GetColumnCount() const {
    return Table() ? Table()->columnCount() : 0;
}

std::string CXListCtrl::GetColumnHeading(int column) const {
    QTableWidgetItem* item = Table()->horizontalHeaderItem(column);
    return item ? item->text().toStdString() : std::string();
}

void CXListCtrl::UpdateHeaderText(int column) {
    // Room for the box before the heading's text.
    if (QTableWidgetItem* item = Table()->horizontalHeaderItem(column)) {
        // Trimmed first, so that calling this again does not pile up more blanks.
        QString text = item->text().trimmed();
        item->setText(m_headerBox[column] ? QStringLiteral("     ") + text : text);
    }
}

void CXListCtrl::SetHeaderCheckbox(int column, bool enabled) {
    if (column < 0 || column >= GetColumnCount())
        return;
    // The tick itself is kept when the box is switched off; GetHeaderCheck hides it until the box
    // is enabled again.
    m_headerBox[column] = enabled;
    UpdateHeaderText(column);
}

bool CXListCtrl::HasHeaderCheckbox(int column) const {
    return column >= 0 && column < static_cast<int>(m_headerBox.size()) && m_headerBox[column];
}

bool CXListCtrl::GetHeaderCheck(int column) const {
    return HasHeaderCheckbox(column) && m_headerCheck[column];
}

void CXListCtrl::ClickHeaderCheckbox(int column) {
    if (!HasHeaderCheckbox(column))
        return;
    m_headerCheck[column] = !m_headerCheck[column];
    // Only cells that already are check boxes follow the heading; other kinds in the column are
    // left alone.
    for (int row = 0; row < GetItemCount(); ++row)
        if (GetCellKind(row, column) == CellKind::Check)
            SetCheckbox(row, column, m_headerCheck[column]);
    // The tick is held in m_headerCheck, which Qt knows nothing about, so the repaint has to be
    // requested.
    Table()->horizontalHeader()->viewport()->update();
    // Row -1 marks the heading. SetCheckbox sends nothing, so the owner gets one message for the
    // whole column.
    Notify(WM_XLISTCTRL_CHECKBOX_CLICKED(), -1, column);
}

int CXListCtrl::InsertItem(int row, const std::string& text) {
    QTableWidget* table = Table();
    row = std::clamp(row, 0, table->rowCount());
    // Inserting may move the current row; the flag keeps that from reaching onSelChanged.
    m_bFilling = true;
    table->insertRow(row);
    // Every cell gets an item, because the setters ignore cells without one. Columns must
    // therefore exist before rows are added: InsertColumn creates no items for existing rows.
    for (int column = 0; column < table->columnCount(); ++column) {
        auto* item = new QTableWidgetItem;
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        item->setData(kKindRole, static_cast<int>(CellKind::Text));
        table->setItem(row, column, item);
    }
    m_bFilling = false;
    SetItemText(row, 0, text);
    return row;
}

int CXListCtrl::GetItemCount() const {
    return Table() ? Table()->rowCount() : 0;
}

void CXListCtrl::DeleteItem(int row) {
    // Removing the current row makes Qt pick another; onSelChanged is not called for it, so a
    // caller that follows the selection has to read GetCurSel afterwards.
    m_bFilling = true;
    Table()->removeRow(row);
    m_bFilling = false;
}

void CXListCtrl::DeleteAllItems() {
    m_bFilling = true;
    // Removes the rows only; columns, headings and widths stay.
    Table()->setRowCount(0);
    m_bFilling = false;
}

void CXListCtrl::SetEdit(int row, int column, const std::string& text, CellKind kind) {
    QTableWidgetItem* item = Table()->item(row, column);
    if (!item)
        return;
    // The kind must be set before SetItemText, which reads it to decide on masking; in the other
    // order a masked text would be shown in plain form.
    item->setData(kKindRole, static_cast<int>(kind));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    SetItemText(row, column, text);
}

void CXListCtrl::SetCheckbox(int row, int column, bool checked) {
    QTableWidgetItem* item = Table()->item(row, column);
    if (!item)
        return;
    m_bFilling = true;
    item->setData(kKindRole, static_cast<int>(CellKind::Check));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    // Kept twice: GetCheckbox reads this role, while Qt draws the box from CheckStateRole.
    item->setData(kCheckRole, checked);
    item->setData(Qt::CheckStateRole, checked ? Qt::Checked : Qt::Unchecked);
    m_bFilling = false;
}

void CXListCtrl::SetComboBox(int row, int column, const std::vector<std::string>& list, int selected) {
    QTableWidgetItem* item = Table()->item(row, column);
    if (!item)
        return;
    QStringList texts;
    for (const std::string& text : list)
        texts << Q(text);
    item->setData(kKindRole, static_cast<int>(CellKind::Combo));
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable);
    item->setData(kListRole, texts);
    // With three entries, 7 becomes 2 and -1 becomes 0. The max keeps the upper bound at 0 for an
    // empty list, which then stores index 0 and shows no text.
    selected = std::clamp(selected, 0, std::max<int>(0, static_cast<int>(texts.size()) - 1));
    item->setData(kIndexRole, selected);
    item->setText(selected < texts.size() ? texts[selected] : QString());
}

CXListCtrl::CellKind CXListCtrl::GetCellKind(int row, int column) const {
    QTableWidgetItem* item = Table() ? Table()->item(row, column) : nullptr;
    // A cell without an item counts as plain text.
    return item ? static_cast<CellKind>(item->data(kKindRole).toInt()) : CellKind::Text;
}

void CXListCtrl::SetItemText(int row, int column, const std::string& text) {
    QTableWidgetItem* item = Table()->item(row, column);
    if (!item)
        return;
    m_bFilling = true;
    // The real text goes into the role that GetItemText and the editor read; the item's own text
    // is only what is shown.
    item->setData(kTextRole, Q(text));
    const bool masked = GetCellKind(row, column) == CellKind::Masked;
    // An empty masked cell stays blank, so that the user can tell an unset value from a set one.
    item->setText(masked ? (text.empty() ? QString() : QString::fromLatin1(kMask)) : Q(text));
    // A tool tip would show the masked text on hover, so such a cell has none.
    item->setToolTip(masked ? QString() : Q(text));
    m_bFilling = false;
}

std::string CXListCtrl::GetItemText(int row, int column) const {
    QTableWidgetItem* item = Table()->item(row, column);
    if (!item)
        return {};
    // SetComboBox and EndCombo write only the shown text of a combo cell, so its value is read
    // from there and not from the kept text.
    if (GetCellKind(row, column) == CellKind::Combo)
        return item->text().toStdString();
    return item->data(kTextRole).toString().toStdString();
}

std::string CXListCtrl::GetDisplayText(int row, int column) const {
    QTableWidgetItem* item = Table()->item(row, column);
    // What the user sees: for a masked cell the mask, where GetItemText returns the real text.
    return item ? item->text().toStdString() : std::string();
}

bool CXListCtrl::GetCheckbox(int row, int column) const {
    QTableWidgetItem* item = Table()->item(row, column);
    return item && item->data(kCheckRole).toBool();
}

int CXListCtrl::GetComboSelection(int row, int column) const {
    QTableWidgetItem* item = Table()->item(row, column);
    // -1 means there is no such cell; a cell that is not a combo box normally gives 0, because its
    // role is unset.
    return item ? item->data(kIndexRole).toInt() : -1;
}

int CXListCtrl::GetCurSel() const {
    QTableWidget* table = Table();
    if (!table)
        return -1;
    const QList<QTableWidgetSelectionRange> ranges = table->selectedRanges();
    // Without a selection the current row is used, which is -1 when there is none either.
    return ranges.isEmpty() ? table->currentRow() : ranges.first().topRow();
}

void CXListCtrl::SetCurSel(int row) {
    // A row out of range is ignored and does not clear the selection.
    if (row >= 0 && row < GetItemCount())
        Table()->selectRow(row);
}

std::string CXListCtrl::GetColumnLayout() const {
    std::string layout;
    // Gives the widths in column order, such as "120,80,60", in the form SetColumnLayout reads.
    for (int column = 0; column < GetColumnCount(); ++column) {
        if (column)
            layout += ",";
        layout += std::to_string(Table()->columnWidth(column));
    }
    return layout;
}

void CXListCtrl::SetColumnLayout(const std::string& layout) {
    std::istringstream in(layout);
    std::string width;
    // Stops at whichever ends first, so a layout saved with fewer columns sets the leading ones
    // and surplus widths are ignored.
    for (int column = 0; column < GetColumnCount() && std::getline(in, width, ','); ++column) {
        const int w = std::atoi(width.c_str());
        // atoi gives 0 for an empty or non-numeric part, so "120,,60" leaves the second column at
        // its present width.
        if (w > 0 && w < 10000)
            Table()->setColumnWidth(column, w);
    }
}

void CXListCtrl::EndEdit(int row, int column, const std::string& text) {
    if (row < 0 || row >= GetItemCount())
        return;
    // A decimal cell stores the leading number in plain form: "007" becomes "7", "12abc" becomes
    // "12" and "abc" becomes "0".
    const CellKind kind = GetCellKind(row, column);
    // An emptied decimal cell keeps its number.
    if (!(kind == CellKind::Decimal && text.empty()))
        SetItemText(row, column, kind == CellKind::Decimal ? std::to_string(std::atoi(text.c_str())) : text);
    // Sent even when the text did not change or an emptied decimal kept its number.
    Notify(WM_XLISTCTRL_EDIT_END(), row, column);
}

void CXListCtrl::EndCombo(int row, int column, int index) {
    QTableWidgetItem* item = Table()->item(row, column);
    if (!item)
        return;
    const QStringList list = item->data(kListRole).toStringList();
    // A combo box without entries reports index -1; the cell then stays as it was and no message
    // is sent.
    if (index < 0 || index >= list.size())
        return;
    item->setData(kIndexRole, index);
    item->setText(list[index]);
    Notify(WM_XLISTCTRL_COMBO_SELECTION(), row, column);
}

void CXListCtrl::ClickCheckbox(int row, int column) {
    if (GetCellKind(row, column) != CellKind::Check)
        return;
    SetCheckbox(row, column, !GetCheckbox(row, column));
    // Sent after the change, so a handler that calls GetCheckbox reads the new state.
    Notify(WM_XLISTCTRL_CHECKBOX_CLICKED(), row, column);
}

void CXListCtrl::Notify(UINT message, int row, int column) {
    // Without an owner the grid works silently. SendMessage waits for the handler, so the owner
    // may already have changed the table when this returns. The row is widened with its sign
    // before the cast, so the -1 of a heading click survives in WPARAM and can be cast back.
    if (m_hOwner)
        SendMessage(m_hOwner, message, static_cast<WPARAM>(static_cast<std::intptr_t>(row)),
                    static_cast<LPARAM>(column));
}

} // namespace win
