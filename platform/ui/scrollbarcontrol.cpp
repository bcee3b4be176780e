// The control keeps the Win32 values it was given; Qt's slider range is the
// positions a page can start at, as for the window bars.
#include "platform/ui/scrollbarcontrol.h"

#include <algorithm>
#include <map>

#include <QPointer>
#include <QScrollBar>

#include "platform/base/messages.h"
#include "platform/ui/scrollbars.h"
#include "platform/ui/wnd.h"

namespace win {
namespace {

// Lets a QScrollBar stand in for a Win32 scroll bar control. CreateScrollBarControl makes the
// control object, the map from Controls() finds it again by handle, and the end of its QScrollBar
// deletes it. Calls from the program change the kept SCROLLINFO, which Apply copies to the slider.
// User actions go the other way, as messages to the parent, and the slider moves only as far as
// the parent then sets the position.
class BarControl;

std::map<HWND, BarControl*>& Controls() {
    static std::map<HWND, BarControl*> controls;
    return controls;
}

class BarControl : public CWnd {
public:
    BarControl(HWND parent, bool vertical) : m_hParent(parent), m_bVertical(vertical) {}
    ~BarControl() override { Controls().erase(m_hWnd); }

    bool Make(const RECT& r, QWidget* parent) {
        auto* bar = new QScrollBar(m_bVertical ? Qt::Vertical : Qt::Horizontal, parent);
        bar->setGeometry(r.left, r.top, std::max<int>(r.right - r.left, 1), std::max<int>(r.bottom - r.top, 1));
        QObject::connect(bar, &QAbstractSlider::actionTriggered, bar, [this](int action) { OnAction(action); });
        QObject::connect(bar, &QAbstractSlider::sliderReleased, bar,
                         [this] { Send(SB_THUMBPOSITION, m_info.nTrackPos); });
        // Attach comes before the destroyed handler is connected. On failure the bar is deleted
        // here and the caller deletes the control, so the control is not deleted twice.
        if (!Attach(bar)) {
            delete bar;
            return false;
        }
        // The handle is looked up again because the control may already be gone: its destructor
        // takes it out of the map, and then there is nothing to delete.
        QObject::connect(bar, &QObject::destroyed, [hwnd = m_hWnd] {
            auto it = Controls().find(hwnd);
            if (it != Controls().end())
                delete it->second;
        });
        Controls()[m_hWnd] = this;
        Apply();
        return true;
    }
    QScrollBar* Bar() const { return qobject_cast<QScrollBar*>(GetWidget()); }
    void Apply() {
        QScrollBar* bar = Bar();
        if (!bar)
            return;
        const int page = static_cast<int>(m_info.nPage);
        // The last position where a full page still fits. Range 0 to 99 with page 10 gives 90;
        // page 0 counts as 1 and gives 99. A page larger than the range would give less than nMin,
        // so nMin is the floor.
        const int top = std::max(m_info.nMin, m_info.nMax - std::max(page, 1) + 1);
        QSignalBlocker quiet(bar);
        // The range goes in before the value, since Qt cuts a value to the range in force at that
        // moment.
        bar->setRange(m_info.nMin, top);
        bar->setPageStep(std::max(page, 1));
        bar->setSingleStep(1);
        bar->setValue(m_info.nPos);
    }
    SCROLLINFO m_info{sizeof(SCROLLINFO), 0, 0, 0, 0, 0, 0};

private:
    // Position 300 with SB_THUMBTRACK packs to 0x012C0005. Only the low 16 bits of the position
    // fit, so 70000 arrives as 4464; the full number stays in nTrackPos.
    void Send(UINT code, int pos) {
        SendMessage(m_hParent, m_bVertical ? WM_VSCROLL : WM_HSCROLL,
                    static_cast<WPARAM>((static_cast<DWORD>(pos & 0xFFFF) << 16) | code),
                    reinterpret_cast<LPARAM>(m_hWnd));
    }
    void OnAction(int action) {
        switch (action) {
        case QAbstractSlider::SliderSingleStepAdd: Send(SB_LINEDOWN, 0); break;
        case QAbstractSlider::SliderSingleStepSub: Send(SB_LINEUP, 0); break;
        case QAbstractSlider::SliderPageStepAdd: Send(SB_PAGEDOWN, 0); break;
        case QAbstractSlider::SliderPageStepSub: Send(SB_PAGEUP, 0); break;
        case QAbstractSlider::SliderToMinimum: Send(SB_TOP, 0); break;
        case QAbstractSlider::SliderToMaximum: Send(SB_BOTTOM, 0); break;
        case QAbstractSlider::SliderMove:
            // Stored before the message goes out, so a parent that calls GetScrollInfo in its
            // handler reads the full drag position. The release handler sends this same value, as
            // Apply has by then put the slider back to nPos.
            m_info.nTrackPos = Bar()->sliderPosition();
            Send(SB_THUMBTRACK, m_info.nTrackPos);
            break;
        default: break;
        }
        // The owner sets the position it accepts; the slider shows that one.
        Apply();
    }
    HWND m_hParent;
    bool m_bVertical;
};

BarControl* ControlOf(HWND hwnd) {
    auto it = Controls().find(hwnd);
    return it == Controls().end() ? nullptr : it->second;
}

} // namespace

HWND CreateScrollBarControl(DWORD style, const RECT& rect, QWidget* parent, HWND parentWindow, int) {
    auto* control = new BarControl(parentWindow, (style & SBS_VERT) != 0);
    if (!control->Make(rect, parent)) {
        delete control;
        return nullptr;
    }
    if (style & WS_VISIBLE)
        control->GetWidget()->show();
    return control->GetSafeHwnd();
}

bool IsScrollBarControl(HWND hwnd) {
    return ControlOf(hwnd) != nullptr;
}

int SetScrollBarControlInfo(HWND hwnd, const SCROLLINFO* info) {
    BarControl* control = ControlOf(hwnd);
    if (!control || !info)
        return 0;
    SCROLLINFO& kept = control->m_info;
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
    // Runs whatever the mask says, because a new range or page can leave the old position too
    // high: at 90 in 0 to 99, a page of 50 brings it down to 50.
    kept.nPos = std::clamp(kept.nPos, kept.nMin, top);
    control->Apply();
    return kept.nPos;
}

BOOL GetScrollBarControlInfo(HWND hwnd, SCROLLINFO* info) {
    BarControl* control = ControlOf(hwnd);
    if (!control || !info)
        return FALSE;
    // The whole kept structure is copied, whichever fields were asked for; the caller's mask is
    // put back afterwards.
    const UINT mask = info->fMask;
    *info = control->m_info;
    info->cbSize = sizeof(SCROLLINFO);
    info->fMask = mask;
    return TRUE;
}

} // namespace win
