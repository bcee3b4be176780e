// Control bars over Qt widgets. Toolbar buttons post their command to the
// frame as WM_COMMAND; band and pane state is kept here so that it reads
// back exactly as it was set.
#include "platform/ui/controlbars.h"

#include <QAction>
#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QStatusBar>
#include <QToolBar>
#include <QImage>
#include <QToolButton>

namespace win {

// Unregisters so that the frame keeps no pointer to a dead bar. A frame that dies first clears
// m_pDockSite through ForgetDockSite.
CControlBar::~CControlBar() {
    if (m_pDockSite)
        m_pDockSite->RemoveControlBar(this);
}

// Attaches before it stores anything, so on failure the fields are unchanged and the frame hears
// nothing. A null frame is valid: bars inside another window have no dock site and are not
// registered.
BOOL CControlBar::AttachBar(CFrameWnd* frame, QWidget* widget, UINT id, DWORD style) {
    if (!Attach(widget))
        return FALSE;
    m_pDockSite = frame;
    m_nBarId = id;
    m_dwBarStyle = style;
    if (frame)
        frame->AddControlBar(this);
    return TRUE;
}

// ---- status bar

BOOL CStatusBar::Create(CFrameWnd* frame, DWORD style, UINT id) {
    QMainWindow* window = frame ? frame->MainWindow() : nullptr;
    if (!window)
        return FALSE;
    auto* bar = new QStatusBar(window);
    bar->setObjectName(QString("bar-%1").arg(id));
    bar->setSizeGripEnabled(false);
    // The main window takes ownership of the status bar here.
    window->setStatusBar(bar);
    return AttachBar(frame, bar, id, style);
}

// The cast relies on Create being what attaches the widget. Callers test for null, which covers a
// bar not yet created.
QStatusBar* CStatusBar::Bar() const {
    return static_cast<QStatusBar*>(GetWidget());
}

// Replaces the whole set of panes, texts included. The arguments are checked first, so a refused
// call leaves the old panes alone; a count of 0 clears them, and ids may then be null.
BOOL CStatusBar::SetIndicators(const UINT* ids, int count) {
    QStatusBar* bar = Bar();
    if (!bar || count < 0 || (count && !ids))
        return FALSE;
    for (Pane& pane : m_panes) {
        // removeWidget takes the label out of the bar but does not destroy it, hence the delete.
        bar->removeWidget(pane.label);
        delete pane.label;
    }
    m_panes.clear();
    for (int i = 0; i < count; ++i) {
        auto* label = new QLabel(bar);
        label->setObjectName(QString("pane-%1").arg(ids[i]));
        // The first pane takes the spare room without a border; the others start bordered and at
        // most 60 pixels wide.
        Pane pane{ids[i], i == 0 ? SBPS_STRETCH | SBPS_NOBORDERS : SBPS_NORMAL, i == 0 ? 1 : 60, label};
        bar->addWidget(label, 0);
        m_panes.push_back(pane);
        ApplyPane(m_panes.back());
    }
    return TRUE;
}

// With duplicate ids the first pane wins; -1 means none.
int CStatusBar::CommandToIndex(UINT id) const {
    for (std::size_t i = 0; i < m_panes.size(); ++i)
        if (m_panes[i].id == id)
            return static_cast<int>(i);
    return -1;
}

void CStatusBar::GetPaneInfo(int index, UINT& id, UINT& style, int& width) const {
    if (index < 0 || index >= GetCount()) {
        id = style = 0;
        width = 0;
        return;
    }
    const Pane& pane = m_panes[std::size_t(index)];
    id = pane.id;
    style = pane.style;
    width = pane.width;
}

void CStatusBar::ApplyPane(Pane& pane) {
    if (pane.style & SBPS_STRETCH) {
        pane.label->setMinimumWidth(0);
        pane.label->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        // The width is the most the pane takes: a pane never holds the
        // window wider than the user makes it.
        pane.label->setMinimumWidth(0);
        // A negative width counts as 0.
        pane.label->setMaximumWidth(std::max(0, pane.width));
    }
    // The layout shares room by the policies' stretch: a fixed pane fills up
    // to its width first, a stretching pane takes what is left.
    QSizePolicy policy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    // The Ignored policy keeps the text's length out of the layout. Leaving spacing aside, a 300
    // pixel bar with a stretching pane and one of width 60 gives 60 to the fixed pane and 240 to
    // the other.
    policy.setHorizontalStretch(pane.style & SBPS_STRETCH ? 1 : 255);
    pane.label->setSizePolicy(policy);
    pane.label->setFrameShape(pane.style & SBPS_NOBORDERS ? QFrame::NoFrame : QFrame::Panel);
}

// Rewrites id, style and width together but keeps the text. A caller changing one value reads the
// others with GetPaneInfo first.
void CStatusBar::SetPaneInfo(int index, UINT id, UINT style, int width) {
    if (index < 0 || index >= GetCount())
        return;
    Pane& pane = m_panes[std::size_t(index)];
    pane.id = id;
    pane.style = style;
    pane.width = width;
    ApplyPane(pane);
}

BOOL CStatusBar::SetPaneText(int index, const std::string& text) {
    if (index < 0 || index >= GetCount())
        return FALSE;
    m_panes[std::size_t(index)].label->setText(QString::fromUtf8(text));
    return TRUE;
}

// The pointer holds only until the next SetIndicators, which deletes the labels.
QLabel* CStatusBar::PaneLabel(int index) const {
    return index >= 0 && index < GetCount() ? m_panes[std::size_t(index)].label : nullptr;
}

std::string CStatusBar::GetPaneText(int index) const {
    if (index < 0 || index >= GetCount())
        return {};
    return m_panes[std::size_t(index)].label->text().toStdString();
}

// ---- toolbar

BOOL CToolBar::CreateEx(CFrameWnd* frame, DWORD controlStyle, DWORD style, UINT id) {
    QMainWindow* window = frame ? frame->MainWindow() : nullptr;
    if (!window)
        return FALSE;
    auto* bar = new QToolBar(window);
    bar->setObjectName(QString("bar-%1").arg(id));
    bar->setMovable(false);
    m_dwControlStyle = controlStyle;
    // A bar made again after its window was destroyed starts empty.
    m_buttons.clear();
    // m_actions runs parallel to m_buttons, so both are emptied together. The texts go too, so
    // SetTextPool has to be called after creation and before AddButtons.
    m_actions.clear();
    m_texts.clear();
    if (!AttachBar(frame, bar, id, style))
        return FALSE;
    SetLabels(controlStyle & TBSTYLE_LIST ? ToolbarLabels::Right : ToolbarLabels::Below);
    return TRUE;
}

BOOL CToolBar::CreateChild(QWidget* parent, HWND commandTarget, DWORD controlStyle, UINT id) {
    auto* bar = new QToolBar(parent);
    bar->setObjectName(QString("bar-%1").arg(id));
    bar->setMovable(false);
    bar->setFloatable(false);
    m_dwControlStyle = controlStyle;
    // With no dock site, AddButtons falls back to this window as the receiver of commands.
    m_hCommandTarget = commandTarget;
    m_buttons.clear();
    m_actions.clear();
    m_texts.clear();
    if (!AttachBar(nullptr, bar, id, 0))
        return FALSE;
    SetLabels(ToolbarLabels::None);
    return TRUE;
}

QToolBar* CToolBar::Bar() const {
    return static_cast<QToolBar*>(GetWidget());
}

// Affects only buttons added later: AddButtons builds each icon once from the lists as they are
// then.
void CToolBar::SetImageLists(std::vector<QIcon> normal, std::vector<QIcon> hot, std::vector<QIcon> disabled) {
    m_normal = std::move(normal);
    m_hot = std::move(hot);
    m_disabled = std::move(disabled);
}

void CToolBar::SetBitmapSize(int width, int height) {
    if (QToolBar* bar = Bar())
        bar->setIconSize(QSize(width, height));
}

void CToolBar::SetLabels(ToolbarLabels labels) {
    QToolBar* bar = Bar();
    if (!bar)
        return;
    switch (labels) {
    case ToolbarLabels::Below: bar->setToolButtonStyle(Qt::ToolButtonTextUnderIcon); break;
    case ToolbarLabels::Right: bar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon); break;
    case ToolbarLabels::None: bar->setToolButtonStyle(Qt::ToolButtonIconOnly); break;
    }
}

// Merges the three lists into one icon, a mode per list, so Qt switches images by itself as a
// button is hovered or disabled. An index outside a list, such as -1, adds nothing for that mode.
QIcon CToolBar::IconFor(int image) const {
    auto pick = [image](const std::vector<QIcon>& list) {
        return image >= 0 && std::size_t(image) < list.size() ? list[std::size_t(image)] : QIcon();
    };
    QIcon icon;
    for (QSize size : pick(m_normal).availableSizes())
        icon.addPixmap(pick(m_normal).pixmap(size), QIcon::Normal);
    for (QSize size : pick(m_hot).availableSizes())
        icon.addPixmap(pick(m_hot).pixmap(size), QIcon::Active);
    for (QSize size : pick(m_disabled).availableSizes())
        icon.addPixmap(pick(m_disabled).pixmap(size), QIcon::Disabled);
    return icon;
}

BOOL CToolBar::AddButtons(const std::vector<TBBUTTON>& buttons) {
    QToolBar* bar = Bar();
    if (!bar)
        return FALSE;
    // The handle is read now and copied into each button's handler, so the receiver must have its
    // window before buttons are added.
    HWND frame = m_pDockSite ? m_pDockSite->m_hWnd : m_hCommandTarget;
    for (const TBBUTTON& button : buttons) {
        m_buttons.push_back(button);
        // A separator enters both lists as well, which keeps an index valid for either.
        if (button.fsStyle & BTNS_SEP) {
            m_actions.push_back(bar->addSeparator());
            continue;
        }
        // Index 0 means no text. In a pool of three, 1 and 2 are found, while 3 gives an empty
        // text.
        std::string text = button.iString > 0 && std::size_t(button.iString) < m_texts.size()
                               ? m_texts[std::size_t(button.iString)]
                               : std::string();
        QAction* action = bar->addAction(IconFor(button.iBitmap), QString::fromUtf8(text));
        action->setData(button.idCommand);
        action->setEnabled(button.fsState & TBSTATE_ENABLED);
        action->setVisible(!(button.fsState & TBSTATE_HIDDEN));
        UINT id = button.idCommand;
        // Posted, not sent, so the command runs from the message queue after Qt has finished with
        // the click.
        QObject::connect(action, &QAction::triggered, action, [frame, id] { PostMessage(frame, WM_COMMAND, id, 0); });
        // The arrow needs both the button's style and the extended style, so SetExtendedStyle has
        // to precede AddButtons.
        if ((button.fsStyle & BTNS_DROPDOWN) && (m_dwExStyle & TBSTYLE_EX_DRAWDDARROWS)) {
            auto* menu = new QMenu(bar);
            action->setMenu(menu);
            QObject::connect(menu, &QMenu::aboutToShow, menu, [this, id, menu] {
                // The menu is refilled at each opening, so OnDropDown can offer the current state
                // and old items do not pile up.
                menu->clear();
                OnDropDown(id, menu);
            });
            if (auto* tool = qobject_cast<QToolButton*>(bar->widgetForAction(action)))
                tool->setPopupMode(QToolButton::MenuButtonPopup);
        }
        m_actions.push_back(action);
    }
    // The new buttons have fresh widgets, so the remembered limits are applied again.
    SetButtonWidth(m_nMinWidth, m_nMaxWidth);
    return TRUE;
}

// Stores the limits even without a bar, for AddButtons to use later. A value of 0 or less sets no
// limit and leaves an earlier one on the widgets.
void CToolBar::SetButtonWidth(int minimum, int maximum) {
    m_nMinWidth = minimum;
    m_nMaxWidth = maximum;
    QToolBar* bar = Bar();
    if (!bar)
        return;
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        if (QWidget* w = bar->widgetForAction(m_actions[i])) {
            if (minimum > 0)
                w->setMinimumWidth(minimum);
            // An auto-size button grows with its label.
            if (maximum > 0 && !(m_buttons[i].fsStyle & BTNS_AUTOSIZE))
                w->setMaximumWidth(maximum);
        }
    }
}

std::string CToolBar::GetButtonText(int index) const {
    if (index < 0 || index >= GetButtonCount())
        return {};
    return m_actions[std::size_t(index)]->text().toStdString();
}

// Clears the rectangle first, so a bad index or a missing bar yields an empty one.
void CToolBar::GetItemRect(int index, RECT* rect) const {
    if (!rect)
        return;
    *rect = {};
    QToolBar* bar = Bar();
    if (!bar || index < 0 || index >= GetButtonCount())
        return;
    // Right and bottom are exclusive, which QRect::right() is not: left 10 and width 24 give 34
    // here, where right() would be 33.
    QRect r = bar->actionGeometry(m_actions[std::size_t(index)]);
    *rect = {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()};
}

SIZE CToolBar::GetMaxSize() const {
    QToolBar* bar = Bar();
    if (!bar)
        return {0, 0};
    QSize hint = bar->sizeHint();
    return {hint.width(), hint.height()};
}

// Asks the target about each command and copies the answer onto the action. Hidden bars skip the
// work, so their buttons may be out of date until the next call after showing.
void CToolBar::UpdateButtons(CFrameWnd* target) {
    if (!target || !IsWindowVisible())
        return;
    for (QAction* action : m_actions) {
        if (action->isSeparator())
            continue;
        CCmdUI ui;
        ui.m_nID = action->data().toUInt();
        // Where no handler answers, the button keeps its present state.
        if (target->OnUpdateCommand(ui)) {
            action->setEnabled(ui.m_bEnabled);
            // Must precede setChecked, which Qt ignores on an action that is not checkable.
            action->setCheckable(ui.m_nCheck != 0);
            action->setChecked(ui.m_nCheck != 0);
        }
    }
}

// Adds nothing by default; a derived bar fills the menu.
void CToolBar::OnDropDown(UINT, QMenu*) {}

// ---- rebar

BOOL CReBar::Create(CFrameWnd* frame, DWORD controlStyle, DWORD style, UINT id) {
    QMainWindow* window = frame ? frame->MainWindow() : nullptr;
    if (!window)
        return FALSE;
    auto* bar = new QToolBar(window);
    bar->setObjectName(QString("bar-%1").arg(id));
    bar->setMovable(false);
    bar->setFloatable(false);
    if (controlStyle & RBS_BANDBORDERS)
        bar->setStyleSheet(QString());
    window->addToolBar(Qt::TopToolBarArea, bar);
    bar->hide(); // shown with the frame
    return AttachBar(frame, bar, id, style);
}

BOOL CReBar::CreateChild(QWidget* parent, DWORD controlStyle, UINT id) {
    auto* bar = new QToolBar(parent);
    bar->setObjectName(QString("bar-%1").arg(id));
    bar->setMovable(false);
    bar->setFloatable(false);
    if (controlStyle & RBS_BANDBORDERS)
        bar->setStyleSheet(QString());
    return AttachBar(nullptr, bar, id, 0);
}

QToolBar* CReBar::Bar() const {
    return static_cast<QToolBar*>(GetWidget());
}

// An index out of range appends. The band is copied but its child is only pointed to, so the child
// must outlive the band: Rebuild goes through it on each change.
BOOL CReBar::InsertBand(int index, const REBARBANDINFO& band) {
    if (!Bar() || !band.child || !band.child->GetWidget())
        return FALSE;
    if (index < 0 || index > GetBandCount())
        index = GetBandCount();
    m_bands.insert(m_bands.begin() + index, band);
    Rebuild();
    return TRUE;
}

BOOL CReBar::DeleteBand(int index) {
    if (index < 0 || index >= GetBandCount())
        return FALSE;
    // Fetched before the erase, which drops the band's pointer to it.
    QWidget* child = m_bands[std::size_t(index)].child->GetWidget();
    m_bands.erase(m_bands.begin() + index);
    Rebuild();
    if (child) {
        child->hide();
        // Takes the child out of the rebar and hands it to the frame's main window; without a
        // frame it is left with no parent.
        child->setParent(GetDockingFrame() ? GetDockingFrame()->MainWindow() : nullptr);
    }
    return TRUE;
}

REBARBANDINFO CReBar::GetBandInfo(int index) const {
    if (index < 0 || index >= GetBandCount())
        return {};
    return m_bands[std::size_t(index)];
}

// Start from GetBandInfo's copy so that child stays set, as Rebuild follows it without a test.
void CReBar::SetBandInfo(int index, const REBARBANDINFO& band) {
    if (index < 0 || index >= GetBandCount())
        return;
    m_bands[std::size_t(index)] = band;
    Rebuild();
}

// The target is the band's final index, counted after its removal: moving 0 to 2 in A B C D gives
// B C A D.
BOOL CReBar::MoveBand(int from, int to) {
    if (from < 0 || from >= GetBandCount() || to < 0 || to >= GetBandCount())
        return FALSE;
    REBARBANDINFO band = m_bands[std::size_t(from)];
    m_bands.erase(m_bands.begin() + from);
    m_bands.insert(m_bands.begin() + to, band);
    Rebuild();
    return TRUE;
}

int CReBar::IdToIndex(UINT id) const {
    for (std::size_t i = 0; i < m_bands.size(); ++i)
        if (m_bands[i].wID == id)
            return static_cast<int>(i);
    return -1;
}

// Takes out the actions it added before and adds the bands again in list order, so m_bands alone
// decides order and visibility. Needs an existing bar.
void CReBar::Rebuild() {
    QToolBar* bar = Bar();
    for (QAction* action : m_actions)
        bar->removeAction(action);
    m_actions.clear();
    for (const REBARBANDINFO& band : m_bands) {
        QWidget* child = band.child->GetWidget();
        child->setMinimumSize(std::max(0, band.cxMinChild), std::max(0, band.cyMinChild));
        if (!band.hbmBack.isNull()) {
            // Toolbar styles paint their own panel over a palette brush: the
            // bitmap's top-to-bottom shade becomes the band's style sheet.
            QImage shade = band.hbmBack.toImage();
            // Only the left column's two end pixels are read: for an image 24 pixels high, those
            // at y = 0 and y = 23. The gradient fills in between.
            QColor top = shade.pixelColor(0, 0), bottom = shade.pixelColor(0, shade.height() - 1);
            // The style rule selects by object name, so a nameless child needs one; a name already
            // set is kept.
            if (child->objectName().isEmpty())
                child->setObjectName(QString("band-%1").arg(band.wID));
            child->setStyleSheet(QString("QToolBar#%1 { border: none; background: qlineargradient(x1:0, y1:0, "
                                         "x2:0, y2:1, stop:0 %2, stop:1 %3); }")
                                     .arg(child->objectName(), top.name(), bottom.name()));
        }
        QAction* action = bar->addWidget(child);
        // Visibility goes through the action, because the toolbar shows or hides an added widget
        // by its action.
        action->setVisible(!(band.style & RBBS_HIDDEN));
        m_actions.push_back(action);
    }
}

} // namespace win
