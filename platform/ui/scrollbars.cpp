// Scroll bars as QScrollBars in a grid holder: the window's widget fills
// the cell at the top left, the bars take the right column and the bottom
// row. Each bar keeps the Win32 values it was given; Qt's slider range is
// the positions a page can start at.
#include "platform/ui/scrollbars.h"

#include <algorithm>

#include <QGridLayout>
#include <QPointer>
#include <QScrollBar>
#include <QWidget>

#include "platform/base/messages.h"
#include "platform/ui/scrollbarcontrol.h"
#include "platform/ui/wnd.h"

namespace win {
namespace {

// Gives a window its own scroll bars by placing its widget and up to two bars in a grid.
// CreateScrollBarHolder must run first, because BarOf finds a bar by going from the window's
// widget to its parent, the holder, and searching there by object name. SetScrollInfo merges the
// masked fields into the values kept in the bar, limits the position and has Apply update the
// slider and its visibility. User actions are sent to the window, and the kept position changes
// only when SetScrollInfo is called.
constexpr const char* kBarName[2] = {"hrblHorzScrollBar", "hrblVertScrollBar"};

class Bar : public QScrollBar {
public:
    Bar(HWND window, int which, QWidget* parent)
        : QScrollBar(which == SB_VERT ? Qt::Vertical : Qt::Horizontal, parent), m_hWnd(window), m_nBar(which) {
        setObjectName(kBarName[which]);
        connect(this, &QAbstractSlider::actionTriggered, this, [this](int action) { OnAction(action); });
        connect(this, &QAbstractSlider::sliderReleased, this, [this] { Send(SB_ENDSCROLL, m_info.nPos); });
        // An explicit hide keeps the bar out of sight when the holder is shown, until Apply finds
        // something to scroll.
        hide();
    }
    SCROLLINFO m_info{sizeof(SCROLLINFO), 0, 0, 0, 0, 0, 0};

    // keepShown counts for this call only, so a later SetScrollInfo without SIF_DISABLENOSCROLL
    // hides a bar that has nothing to scroll.
    void Apply(bool keepShown) {
        const int page = static_cast<int>(m_info.nPage);
        const int span = m_info.nMax - m_info.nMin + 1;
        // Both ends of the range count, so 0 to 9 has a span of 10: page 10 fits and nothing
        // scrolls, while page 9 leaves positions 0 and 1. With no page set, any range of more than
        // one position scrolls.
        const bool scrolls = page > 0 ? span > page : m_info.nMax > m_info.nMin;
        const int top = std::max(m_info.nMin, m_info.nMax - std::max(page, 1) + 1);
        QSignalBlocker quiet(this);
        setRange(m_info.nMin, top);
        setPageStep(std::max(page, 1));
        setSingleStep(1);
        setValue(m_info.nPos);
        setEnabled(scrolls);
        setVisible(scrolls || keepShown);
    }

private:
    void Send(UINT code, int pos) {
        SendMessage(m_hWnd, m_nBar == SB_VERT ? WM_VSCROLL : WM_HSCROLL,
                    static_cast<WPARAM>((static_cast<DWORD>(pos & 0xFFFF) << 16) | code), 0);
    }
    void OnAction(int action) {
        switch (action) {
        case SliderSingleStepAdd: Send(SB_LINEDOWN, 0); break;
        case SliderSingleStepSub: Send(SB_LINEUP, 0); break;
        case SliderPageStepAdd: Send(SB_PAGEDOWN, 0); break;
        case SliderPageStepSub: Send(SB_PAGEUP, 0); break;
        case SliderToMinimum: Send(SB_TOP, 0); break;
        case SliderToMaximum: Send(SB_BOTTOM, 0); break;
        case SliderMove:
            // The track position is stored before sending, so the window can read it in full
            // during the message, where only 16 bits of it fit.
            m_info.nTrackPos = sliderPosition();
            Send(SB_THUMBTRACK, sliderPosition());
            break;
        default: break;
        }
    }

    HWND m_hWnd;
    int m_nBar;
};

Bar* BarOf(HWND window, int which) {
    CWnd* wnd = CWnd::FromHandle(window);
    QWidget* widget = wnd ? wnd->GetWidget() : nullptr;
    // The index is checked here because it goes straight into kBarName. A widget without a parent
    // has no holder and so no bars.
    if (!widget || !widget->parentWidget() || which < 0 || which > 1)
        return nullptr;
    // Bar declares no Q_OBJECT, so the type search matches as QScrollBar and the name is what
    // picks the right one. Searching direct children only keeps out the bars of windows nested
    // deeper.
    return widget->parentWidget()->findChild<Bar*>(kBarName[which], Qt::FindDirectChildrenOnly);
}

} // namespace

QWidget* CreateScrollBarHolder(HWND window, DWORD style, QWidget* parent) {
    CWnd* wnd = CWnd::FromHandle(window);
    QWidget* widget = wnd ? wnd->GetWidget() : nullptr;
    if (!widget)
        return nullptr;
    auto* holder = new QWidget(parent);
    auto* grid = new QGridLayout(holder);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(0);
    // The grid makes the widget a child of the holder, which BarOf relies on. With both bars
    // present, the cell at the bottom right stays empty.
    grid->addWidget(widget, 0, 0);
    if (style & WS_VSCROLL)
        grid->addWidget(new Bar(window, SB_VERT, holder), 0, 1);
    if (style & WS_HSCROLL)
        grid->addWidget(new Bar(window, SB_HORZ, holder), 1, 0);
    return holder;
}

int SetScrollInfo(HWND window, int which, const SCROLLINFO* info, BOOL) {
    // For SB_CTL the handle is that of the bar control itself, not of a window that owns bars.
    if (which == SB_CTL)
        return SetScrollBarControlInfo(window, info);
    Bar* bar = BarOf(window, which);
    if (!bar || !info)
        return 0;
    SCROLLINFO& kept = bar->m_info;
    if (info->fMask & SIF_RANGE) {
        kept.nMin = info->nMin;
        kept.nMax = info->nMax;
    }
    if (info->fMask & SIF_PAGE)
        kept.nPage = info->nPage;
    if (info->fMask & SIF_POS)
        kept.nPos = info->nPos;
    const int page = static_cast<int>(kept.nPage);
    const int top = std::max(kept.nMin, kept.nMax - std::max(page, 1) + 1);
    // The returned position may differ from the one asked for: 95 in 0 to 99 with page 10 is kept
    // and returned as 90. The lower limit in top keeps the clamp bounds in order.
    kept.nPos = std::clamp(kept.nPos, kept.nMin, top);
    bar->Apply((info->fMask & SIF_DISABLENOSCROLL) != 0);
    return kept.nPos;
}

BOOL GetScrollInfo(HWND window, int which, SCROLLINFO* info) {
    if (which == SB_CTL)
        return GetScrollBarControlInfo(window, info);
    Bar* bar = BarOf(window, which);
    if (!bar || !info)
        return FALSE;
    const UINT mask = info->fMask;
    *info = bar->m_info;
    info->cbSize = sizeof(SCROLLINFO);
    info->fMask = mask;
    return TRUE;
}

BOOL IsScrollBarShown(HWND window, int which) {
    Bar* bar = BarOf(window, which);
    // isHidden tells whether the bar itself was hidden, so a bar can count as shown while its
    // window is not yet on screen.
    return bar && !bar->isHidden() ? TRUE : FALSE;
}

BOOL IsScrollBarEnabled(HWND window, int which) {
    Bar* bar = BarOf(window, which);
    return bar && bar->isEnabled() ? TRUE : FALSE;
}

} // namespace win
