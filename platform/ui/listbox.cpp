/*
 * Answers list box messages by keeping two parallel stores, the byte lines in m_lines and the
 * items of a QListWidget, and changing both within the same message so that an index means the
 * same row in each. Create builds and attaches the widget and gives it a delegate; WindowProc then
 * turns LB_ messages into edits, and the delegate paints each line from the style, tab stops and
 * extent held by the control. Changes to those measures end in Relayout. Before Create, and once
 * the widget is destroyed, m_pList is null and messages go straight to CWnd.
 */
#include "platform/ui/listbox.h"

#include <algorithm>
#include <cstring>

#include <QFontMetrics>
#include <QListWidget>
#include <QPainter>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "platform/gdi/fonts.h"
#include "platform/gdi/objects.h"
#include "platform/ui/windowclass.h"

namespace win {

// Draws a line with its tabs at the list's tab stops; the width of every
// line is the list's horizontal extent, which sets the scroll range.
class CListBox::Delegate : public QStyledItemDelegate {
public:
    explicit Delegate(CListBox* owner) : QStyledItemDelegate(owner->GetWidget()), m_owner(owner) {}

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem opt(option);
        initStyleOption(&opt, index);
        const bool selected = opt.state & QStyle::State_Selected;
        painter->save();
        painter->fillRect(opt.rect, selected ? opt.palette.highlight() : opt.palette.base());
        painter->setPen(selected ? opt.palette.highlightedText().color() : opt.palette.text().color());
        painter->setFont(opt.font);
        const QString text = index.data(Qt::DisplayRole).toString();
        const std::vector<int> stops = m_owner->TabStopPixels();
        const bool useTabs = m_owner->m_dwStyle & LBS_USETABSTOPS;
        QFontMetrics fm(opt.font);
        const int left = opt.rect.left() + 2;
        const int base = opt.rect.top() + (opt.rect.height() + fm.ascent() - fm.descent()) / 2;
        // x counts from the start of the text, so it compares directly with the stops. With stops
        // at 64 and 128, a piece 14 pixels wide puts the next one at 64, while text ending exactly
        // at 64 goes on to 128, since upper_bound wants a stop strictly beyond x. Past the last
        // stop, or without LBS_USETABSTOPS, a tab is one space wide.
        const QStringList pieces = text.split(QLatin1Char('\t'));
        int x = 0;
        for (int i = 0; i < pieces.size(); ++i) {
            if (i > 0) {
                // A tab: on to the first stop beyond the text so far.
                auto it = std::upper_bound(stops.begin(), stops.end(), x);
                x = useTabs && it != stops.end() ? *it : x + fm.horizontalAdvance(QLatin1Char(' '));
            }
            painter->drawText(left + x, base, pieces[i]);
            x += fm.horizontalAdvance(pieces[i]);
        }
        painter->restore();
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        (void)index;
        QFontMetrics fm(option.font);
        return QSize(std::max(m_owner->m_nExtent, 1), fm.height());
    }

private:
    CListBox* m_owner;
};

CListBox::CListBox() = default;

CListBox::~CListBox() {
    // Disconnected first, so that destroying the widget below cannot run the lambda that writes to
    // m_pList of a dying object.
    QObject::disconnect(m_listGone);
    if (m_hWnd && IsWindow(m_hWnd))
        CWnd::DestroyWindow();
}

QListWidget* CListBox::ListWidget() const {
    return m_pList;
}

BOOL CListBox::Create(DWORD style, const RECT& rect, QWidget* parent, UINT id) {
    auto* list = new QListWidget(parent);
    m_dwStyle = style;
    list->setUniformItemSizes(true);
    list->setHorizontalScrollBarPolicy((style & WS_HSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy((style & WS_VSCROLL) ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
    list->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    if (!Attach(list, parent ? WindowKind::MessageOnly : WindowKind::TopLevel, nullptr)) {
        delete list;
        return FALSE;
    }
    m_pList = list;
    // Cleared first thing when the widget goes, before anyone sends to us.
    m_listGone = QObject::connect(list, &QObject::destroyed, [this] { m_pList = nullptr; });
    list->setProperty("hrblCtrlId", static_cast<int>(id));
    // Made after Attach because the delegate takes its Qt parent from GetWidget(); setItemDelegate
    // itself takes no ownership.
    list->setItemDelegate(new Delegate(this));
    if (style & WS_VISIBLE)
        list->show();
    return TRUE;
}

std::vector<int> CListBox::TabStopPixels() const {
    QListWidget* list = ListWidget();
    // Stops are quarters of the average character width: with an average of 8 pixels the default
    // 32 becomes 32 * 8 / 4 = 64. The fallback of 8 serves a list without a widget.
    const int average = list ? std::max(1, QFontMetrics(list->font()).averageCharWidth()) : 8;
    std::vector<int> stops = m_tabStops;
    if (stops.empty())
        stops.push_back(32);
    std::vector<int> out;
    for (int dlu : stops)
        out.push_back(dlu * average / 4);
    if (out.size() == 1) {
        // One stop: a stop at every multiple of it, as far as any line goes.
        int step = std::max(out[0], 1);
        // The first multiple is already in the list, so this starts at the second: 64 is followed
        // by 128, 192 and so on below 4096.
        for (int x = 2 * step; x < 4096; x += step)
            out.push_back(x);
    }
    return out;
}

void CListBox::Relayout() {
    if (QListWidget* list = ListWidget()) {
        list->doItemsLayout();
        list->viewport()->update();
    }
}

LRESULT CListBox::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    QListWidget* list = ListWidget();
    if (!list)
        return CWnd::WindowProc(message, wParam, lParam);
    switch (message) {
    case LB_ADDSTRING:
    case LB_INSERTSTRING: {
        const char* text = reinterpret_cast<const char*>(lParam);
        std::string line = text ? text : "";
        int at = static_cast<int>(m_lines.size());
        // An index equal to the line count is still an insertion at the end; a negative or larger
        // one falls back to appending.
        if (message == LB_INSERTSTRING && static_cast<int>(wParam) >= 0 && wParam <= m_lines.size())
            at = static_cast<int>(wParam);
        m_lines.insert(m_lines.begin() + at, line);
        list->insertItem(at, QString::fromUtf8(line.data(), static_cast<int>(line.size())));
        return at;
    }
    case LB_DELETESTRING:
        if (wParam >= m_lines.size())
            return LB_ERR;
        m_lines.erase(m_lines.begin() + static_cast<long>(wParam));
        // takeItem hands the item over to the caller, so it must be deleted here. Erasing from
        // both stores keeps their indexes in step.
        delete list->takeItem(static_cast<int>(wParam));
        return static_cast<LRESULT>(m_lines.size());
    case LB_RESETCONTENT:
        m_lines.clear();
        list->clear();
        return 0;
    case LB_GETCOUNT:
        return static_cast<LRESULT>(m_lines.size());
    case LB_GETTEXTLEN:
        return wParam < m_lines.size() ? static_cast<LRESULT>(m_lines[wParam].size()) : LB_ERR;
    case LB_GETTEXT: {
        if (wParam >= m_lines.size() || !lParam)
            return LB_ERR;
        const std::string& line = m_lines[wParam];
        // Copies the terminating null too, so the caller's buffer needs the length from
        // LB_GETTEXTLEN plus one byte.
        std::memcpy(reinterpret_cast<char*>(lParam), line.c_str(), line.size() + 1);
        return static_cast<LRESULT>(line.size());
    }
    case LB_SETCURSEL:
        // Both cases clear the selection; -1 is a request to do so and returns 0, while an index
        // past the end returns LB_ERR.
        if (static_cast<int>(wParam) < 0 || wParam >= m_lines.size()) {
            list->setCurrentRow(-1);
            return static_cast<int>(wParam) < 0 ? 0 : LB_ERR;
        }
        list->setCurrentRow(static_cast<int>(wParam));
        return static_cast<LRESULT>(wParam);
    case LB_GETCURSEL:
        return list->currentRow() < 0 ? LB_ERR : list->currentRow();
    case LB_SETTABSTOPS: {
        const int* stops = reinterpret_cast<const int*>(lParam);
        // A count of zero or a null array leaves m_tabStops empty, which brings back the default
        // in TabStopPixels.
        m_tabStops.clear();
        if (wParam == 1 && stops)
            m_tabStops.push_back(stops[0]);
        else if (wParam > 1 && stops)
            m_tabStops.assign(stops, stops + wParam);
        Relayout();
        return TRUE;
    }
    case LB_SETHORIZONTALEXTENT:
        m_nExtent = static_cast<int>(wParam);
        Relayout();
        return 0;
    case LB_GETHORIZONTALEXTENT:
        return m_nExtent;
    case LB_SETTOPINDEX:
        if (wParam >= m_lines.size())
            return LB_ERR;
        list->scrollToItem(list->item(static_cast<int>(wParam)), QAbstractItemView::PositionAtTop);
        return 0;
    case LB_GETTOPINDEX:
        return std::max(0, list->indexAt(QPoint(1, 1)).row());
    case WM_SETREDRAW:
        m_bRedraw = wParam != 0;
        list->setUpdatesEnabled(m_bRedraw);
        if (m_bRedraw)
            Relayout();
        return 0;
    case WM_SETFONT: {
        LOGFONTA font{};
        if (GetFontRecord(reinterpret_cast<HFONT>(wParam), &font)) {
            list->setFont(gdi::RealizeFont(font, 96));
            Relayout();
        }
        return 0;
    }
    default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
}

} // namespace win
