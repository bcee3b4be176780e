// CResizingDialog: anchors are applied on every WM_SIZE against the size
// the dialog had at the last one; the limits go to the widget's minimum
// and maximum sizes.
#include "core/resizingdialog.h"

#include <QDialog>
#include <QSizeGrip>

// Keeps each anchored control's last rectangle and recomputes it whenever the dialog changes size.
// OnInitDialog records the starting size and anchors the grip, AddAnchor measures further controls
// against that size, and OnSize passes each axis of each anchor through Place. m_rcWindow is the
// shared reference: OnSize takes its differences from it and moves it on only after the last
// anchor is placed.
CResizingDialog::CResizingDialog(std::string title) : win::CDialog(std::move(title)) {
    m_bFixedSize = false;
}

const win::MessageMap* CResizingDialog::GetMessageMap() const {
    static const win::MessageMapOf<CResizingDialog> map({{win::WM_SIZE, &CResizingDialog::OnSize}});
    return &map;
}

win::BOOL CResizingDialog::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    m_rcWindow = {0, 0, dialog->width(), dialog->height()};
    m_nMinWidth = dialog->width();
    m_nMinHeight = dialog->height();
    m_pGrip = new QSizeGrip(dialog);
    // OnSize finds controls by id, so the grip needs its id before AddAnchor can look it up.
    SetDlgCtrlID(m_pGrip, kSizeGripId);
    m_pGrip->resize(m_pGrip->sizeHint());
    m_pGrip->move(dialog->width() - m_pGrip->width(), dialog->height() - m_pGrip->height());
    m_pGrip->show();
    AddAnchor(kSizeGripId, Move, Move, true);
    // ApplyLimits returns early until this is set; an AllowSizing call made before then only
    // stores its flags, which take effect here.
    m_bInitialised = true;
    ApplyLimits();
    return win::TRUE;
}

void CResizingDialog::AddAnchor(int id, int horizontal, int vertical, bool excludeFromErase) {
    QWidget* control = GetDlgItem(id);
    if (!control)
        return;
    QRect g = control->geometry();
    // The right and bottom edges are exclusive, left plus width, whereas QRect::right() would be
    // one pixel less.
    Anchor a{id, horizontal, vertical, {g.left(), g.top(), g.left() + g.width(), g.top() + g.height()},
             excludeFromErase, 0.0, 0.0, 0, 0, 0, 0};
    int width = m_rcWindow.right - m_rcWindow.left;
    int height = m_rcWindow.bottom - m_rcWindow.top;
    if (horizontal == Proportional && width != a.rect.left)
        a.hRatio = double(a.rect.left) / double(width - a.rect.left);
    if (vertical == Proportional && height != a.rect.top)
        a.vRatio = double(a.rect.top) / double(height - a.rect.top);
    a.hNear = a.rect.left;
    a.hSize = width;
    a.vNear = a.rect.top;
    a.vSize = height;
    m_anchors.push_back(a);
}

void CResizingDialog::AllowSizing(bool width, bool height) {
    m_bWidthAllowed = width;
    m_bHeightAllowed = height;
    ApplyLimits();
}

void CResizingDialog::ApplyLimits() {
    QDialog* dialog = Dialog();
    if (!dialog || !m_bInitialised)
        return;
    dialog->setMinimumSize(m_nMinWidth, m_nMinHeight);
    // A locked direction gets the same minimum and maximum, so the user cannot drag it; a free one
    // can grow but never shrink below the initial size.
    dialog->setMaximumSize(m_bWidthAllowed ? QWIDGETSIZE_MAX : m_nMinWidth,
                           m_bHeightAllowed ? QWIDGETSIZE_MAX : m_nMinHeight);
}

void CResizingDialog::ShowSizeGrip() {
    if (m_pGrip)
        m_pGrip->show();
}

void CResizingDialog::HideSizeGrip() {
    if (m_pGrip)
        m_pGrip->hide();
}

namespace {

// One direction of an anchor: near and far edge for the new size. The
// proportional place is new size * ratio / (ratio + 1), that is new size *
// near / size at the anchor's start, computed in integers so that 100 of 400
// lands on 200 of 800 exactly.
void Place(int mode, int nearAtStart, int sizeAtStart, int change, int newSize, win::LONG& nearEdge,
           win::LONG& farEdge) {
    switch (mode) {
    case CResizingDialog::Stretch: farEdge += change; break;
    case CResizingDialog::Move:
        nearEdge += change;
        farEdge += change;
        break;
    case CResizingDialog::Proportional: {
        if (sizeAtStart <= 0)
            break;
        // Computed from the starting values, not from the last position, so rounding does not
        // build up over many resizes. A control at 100 to 180 in a width of 400 goes to 200 to 280
        // at 800: it moves but keeps its width.
        auto placed = static_cast<win::LONG>(static_cast<long long>(newSize) * nearAtStart / sizeAtStart);
        // The far edge must go first, because the shift is measured from the old near edge.
        farEdge += placed - nearEdge;
        nearEdge = placed;
        break;
    }
    default: break;
    }
}

} // namespace

win::LRESULT CResizingDialog::OnSize(win::WPARAM, win::LPARAM) {
    QDialog* dialog = Dialog();
    m_nLastMoves = 0;
    if (!dialog)
        return 0;
    win::RECT now{0, 0, dialog->width(), dialog->height()};
    int dx = (now.right - now.left) - (m_rcWindow.right - m_rcWindow.left);
    int dy = (now.bottom - now.top) - (m_rcWindow.bottom - m_rcWindow.top);
    for (Anchor& a : m_anchors) {
        win::RECT r = a.rect;
        Place(a.horizontal, a.hNear, a.hSize, dx, now.right - now.left, r.left, r.right);
        Place(a.vertical, a.vNear, a.vSize, dy, now.bottom - now.top, r.top, r.bottom);
        if (r.left == a.rect.left && r.top == a.rect.top && r.right == a.rect.right && r.bottom == a.rect.bottom)
            continue;
        if (QWidget* control = GetDlgItem(a.id))
            control->setGeometry(r.left, r.top, r.right - r.left, r.bottom - r.top);
        // Stretch and Move add only the change since the last size, so the new rectangle has to be
        // kept as the next starting point.
        a.rect = r;
        ++m_nLastMoves;
    }
    m_rcWindow = now;
    return 0;
}
