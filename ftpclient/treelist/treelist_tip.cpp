// The tree list's tooltip: a small top-level window over a label whose text
// is clipped, showing the whole text in the tooltip colours. It is a window
// of its own (a handle TVM_GETTOOLTIPS returns); its text is the window text.
#include <QCursor>
#include <QFontMetrics>
#include <QPainter>

#include "ftpclient/treelist/treelist.h"
#include "platform/gdi/syscolors.h"

namespace win {
namespace {

// Finds out whether the cell under the mouse has text wider than its label and, if so, floats the
// full text over it. UpdateTip hit-tests a point, fetches and measures the cell, then places the
// window and starts a timer; TipTimer repeats the test at the current cursor position until
// HideTip kills that timer. m_nTipItem, m_nTipColumn and m_tipArea record what is on show, item 0
// meaning nothing. The window used is the one m_hTip names, either the own TipWidget or one given
// to SetTooltips.
class TipWidget : public QWidget {
public:
    TipWidget() : QWidget(nullptr, Qt::ToolTip | Qt::FramelessWindowHint) {
        setAttribute(Qt::WA_ShowWithoutActivating);
        setObjectName("treelist-tip");
    }
    int m_nPitchCorrection = 0;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        COLORREF back = GetSysColor(COLOR_INFOBK), ink = GetSysColor(COLOR_INFOTEXT);
        painter.fillRect(rect(), QColor(GetRValue(back), GetGValue(back), GetBValue(back)));
        painter.setPen(QColor(GetRValue(ink), GetGValue(ink), GetBValue(ink)));
        painter.drawRect(rect().adjusted(0, 0, -1, -1)); // the border
        painter.setFont(font());
        painter.drawText(m_nPitchCorrection + 2, QFontMetrics(font()).ascent() + 1, windowTitle());
    }
};

} // namespace

void TreeList::CreateTip() {
    if (m_pOwnTip)
        return;
    auto tip = std::make_unique<CWnd>();
    if (!tip->Attach(new TipWidget))
        return;
    m_pOwnTip = std::move(tip);
    m_hTip = m_pOwnTip->m_hWnd;
}

void TreeList::DestroyTip() {
    HideTip();
    // A handle given through SetTooltips is not the own window, so it stays in m_hTip.
    if (m_pOwnTip && m_hTip == m_pOwnTip->m_hWnd)
        m_hTip = nullptr;
    m_pOwnTip.reset();
}

LRESULT TreeList::SetTooltips(HWND tip) {
    // Must come before the swap: afterwards HideTip would hide the new window and leave the old
    // one on screen.
    HideTip();
    HWND previous = m_hTip;
    m_hTip = tip;
    return reinterpret_cast<LRESULT>(previous);
}

void TreeList::HideTip() {
    if (!m_nTipItem && m_tipArea.isNull())
        return;
    if (m_hTip)
        ShowWindow(m_hTip, SW_HIDE);
    m_nTipItem = 0;
    m_nTipColumn = 0;
    KillTimer(m_hWnd, kTreeListTipTimer);
    if (m_pWidget)
        m_pWidget->viewport()->update(m_tipArea);
    m_tipArea = {};
}

void TreeList::TipTimer() {
    if (!m_pWidget) {
        HideTip();
        return;
    }
    QPoint p = m_pWidget->viewport()->mapFromGlobal(QCursor::pos());
    UpdateTip({p.x(), p.y()});
}

void TreeList::UpdateTip(POINT point) {
    TVHITTESTINFO info{point, 0, nullptr};
    UINT index = IndexOf(HitTest(&info));
    int column = static_cast<int>(info.flags >> TLHT_COLUMNSHIFT);
    bool over = index && ((info.flags & (TVHT_ONITEMSTATEICON | TVHT_ONITEMICON | TVHT_ONITEMLABEL)) ||
                          (info.flags & (TLHT_ONCELLIMAGE | TLHT_ONCELLTEXT)));
    if (!over) {
        HideTip();
        return;
    }
    // The timer comes back here while the mouse rests on one cell; leaving early avoids measuring
    // and repainting each time.
    if (index == m_nTipItem && column == m_nTipColumn)
        return;
    RECT label{};
    PutItemInRect(&label, TreeListHandle(index));
    // Bit 0 asks for the label only, and 0x80 says that the top byte holds a column: column 2
    // gives 0x02000081, column 0 just 1.
    WPARAM how = column ? (0x81 | (static_cast<WPARAM>(column) << 24)) : 1;
    if (!GetItemRect(how, &label))
        return;
    Shown shown;
    // Taken before Fetch and compared after it, so that m_items[index] is not used below for an
    // item that went away meanwhile.
    std::uint32_t serial = m_items[index].serial;
    if (column >= 1 && !Cell(index, column))
        return;
    if (!Fetch(index, column, &shown) || !StillThere(index, serial))
        return;
    UINT state = m_items[index].state;
    if (column >= 1)
        state = Cell(index, column)->state;
    const QFont& font = FontFor(state);
    int width = QFontMetrics(font).horizontalAdvance(QString::fromUtf8(shown.text));
    // With a text 100 wide, a label of 105 is enough, while one of 104 brings up the tip.
    if (width + 4 < label.right - label.left)
        return; // the text fits
    CWnd* tip = CWnd::FromHandle(m_hTip);
    if (!tip || !tip->GetWidget() || !m_pWidget)
        return;
    QWidget* w = tip->GetWidget();
    if (auto* own = dynamic_cast<TipWidget*>(w))
        own->m_nPitchCorrection = m_nPitchCorrection;
    w->setFont(font);
    tip->SetWindowText(shown.text);
    QPoint at = m_pWidget->viewport()->mapToGlobal(QPoint(label.left + 1, label.top + 1));
    w->setGeometry(at.x(), at.y(), width + 5, m_nTextHeight + 3);
    w->show();
    w->repaint();
    // Kept in viewport coordinates, unlike the window's global position, because HideTip repaints
    // this part of the viewport.
    m_tipArea = QRect(label.left + 1, label.top + 1, width + 5, m_nTextHeight + 3);
    m_nTipItem = index;
    m_nTipColumn = column;
    SetTimer(m_hWnd, kTreeListTipTimer, kTreeListTipMs, nullptr);
}

} // namespace win
