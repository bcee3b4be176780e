// CFrameWnd and CMDIFrameWnd over QMainWindow. The saved layout is the
// main window's own state (positions and sizes of docks and toolbars) plus
// one entry per dock side and per bar, which lets a caller check that every
// bar a saved layout names still exists before loading it.
#include "platform/ui/framewnd.h"

#include <algorithm>
#include <cstdio>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDockWidget>
#include <QLayout>
#include <QMainWindow>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMenuBar>
#include <QShortcut>
#include <QTimer>
#include <QToolBar>

#include "platform/base/winapp.h"
#include "platform/ui/controlbars.h"

namespace win {
namespace {

// The save and load methods below all build their section names here, so "Main" with "-Bar2" gives
// "Main-Bar2" on both sides.
std::string Section(const char* profile, const char* suffix) {
    return std::string(profile) + suffix;
}

// The order matters twice: DockControlBar takes the first side of this list that a bar allows, and
// SaveBarState writes its dock-side entries in this order.
constexpr UINT kDockBars[] = {AFX_IDW_DOCKBAR_TOP, AFX_IDW_DOCKBAR_LEFT, AFX_IDW_DOCKBAR_RIGHT,
                              AFX_IDW_DOCKBAR_BOTTOM};

// An id that is no dock bar, 0 included, means the top area; DockControlBar relies on this when a
// bar allows no side.
Qt::DockWidgetArea AreaOf(UINT dockBarId) {
    switch (dockBarId) {
    case AFX_IDW_DOCKBAR_LEFT: return Qt::LeftDockWidgetArea;
    case AFX_IDW_DOCKBAR_RIGHT: return Qt::RightDockWidgetArea;
    case AFX_IDW_DOCKBAR_BOTTOM: return Qt::BottomDockWidgetArea;
    default: return Qt::TopDockWidgetArea;
    }
}

// Reverse of AreaOf. Qt::NoDockWidgetArea also lands in the default, so a dock the main window has
// not placed counts as being at the top.
UINT DockBarOf(Qt::DockWidgetArea area) {
    switch (area) {
    case Qt::LeftDockWidgetArea: return AFX_IDW_DOCKBAR_LEFT;
    case Qt::RightDockWidgetArea: return AFX_IDW_DOCKBAR_RIGHT;
    case Qt::BottomDockWidgetArea: return AFX_IDW_DOCKBAR_BOTTOM;
    default: return AFX_IDW_DOCKBAR_TOP;
    }
}

// Gives a single CBRS_ALIGN_* bit, meant to be tested against a mask such as m_dwDockSides or a
// bar's dock style.
DWORD SideOf(UINT dockBarId) {
    switch (dockBarId) {
    case AFX_IDW_DOCKBAR_LEFT: return CBRS_ALIGN_LEFT;
    case AFX_IDW_DOCKBAR_RIGHT: return CBRS_ALIGN_RIGHT;
    case AFX_IDW_DOCKBAR_BOTTOM: return CBRS_ALIGN_BOTTOM;
    default: return CBRS_ALIGN_TOP;
    }
}

// An empty list gives an empty string, which SplitIds turns back into an empty list; {10, 20}
// gives "10,20".
std::string JoinIds(const std::vector<UINT>& ids) {
    std::string text;
    for (UINT id : ids) {
        if (!text.empty())
            text += ',';
        text += std::to_string(id);
    }
    return text;
}

// Keeps one element per field, so a bad field does not shift or drop its neighbours: "10,x,20"
// gives 10, 0xFFFFFFFF, 20. An empty field between commas is unreadable too, while a trailing
// comma adds nothing because start then equals the size.
std::vector<UINT> SplitIds(const std::string& text) {
    std::vector<UINT> ids;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(',', start);
        // The last field has no comma; ending it at the text's size puts start one past the end
        // below, which stops the loop.
        if (end == std::string::npos)
            end = text.size();
        try {
            ids.push_back(static_cast<UINT>(std::stoul(text.substr(start, end - start))));
        } catch (...) {
            ids.push_back(0xFFFFFFFF); // unreadable: names no bar
        }
        start = end + 1;
    }
    return ids;
}

} // namespace

CFrameWnd::CFrameWnd() = default;

// The frame holds its bars by plain pointer and does not delete them; it only tells them that
// their dock site is going. The loop walks m_controlBars itself, so ForgetDockSite must not call
// back into RemoveControlBar, which would erase from the list being walked.
CFrameWnd::~CFrameWnd() {
    for (CControlBar* bar : m_controlBars)
        bar->ForgetDockSite();
}

// Create calls this before Attach, so an override has to work on the window it makes and not on
// MainWindow().
QMainWindow* CFrameWnd::MakeWindow() {
    return new QMainWindow;
}

BOOL CFrameWnd::Create(const char* className, const char* title) {
    QMainWindow* window = MakeWindow();
    // Closing must only hide the window: the frame still points to the widget, and its lifetime is
    // decided here and by DestroyWindow, not by Qt.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    if (title)
        window->setWindowTitle(QString::fromUtf8(title));
    if (!Attach(window, WindowKind::TopLevel, className)) {
        // The window was not taken over, so it is still ours to delete; once Attach has succeeded,
        // failure goes through DestroyWindow instead.
        delete window;
        return FALSE;
    }
    // Runs after Attach so that an override can already use MainWindow() and the window handle,
    // for instance to add menus and bars.
    if (OnCreate() == -1) {
        DestroyWindow();
        return FALSE;
    }
    // Started only after OnCreate succeeded. The timer is a child of the window and ends with it;
    // at 250 ms the toolbars follow the command state about four times a second.
    auto* idle = new QTimer(window);
    idle->setInterval(250);
    QObject::connect(idle, &QTimer::timeout, window, [this] { OnIdleUpdateCmdUI(); });
    idle->start();
    m_pIdleTimer = idle;
    return TRUE;
}

// The unchecked cast holds because Create attaches nothing but what MakeWindow returned. Callers
// test the result for null, as there may be no window.
QMainWindow* CFrameWnd::MainWindow() const {
    return static_cast<QMainWindow*>(GetWidget());
}

// Adding a bar twice has no effect. The order of adding is the order of the bar entries in a saved
// layout, and decides which bar GetControlBar finds when two share an id.
void CFrameWnd::AddControlBar(CControlBar* bar) {
    if (std::find(m_controlBars.begin(), m_controlBars.end(), bar) == m_controlBars.end())
        m_controlBars.push_back(bar);
}

void CFrameWnd::RemoveControlBar(CControlBar* bar) {
    m_controlBars.erase(std::remove(m_controlBars.begin(), m_controlBars.end(), bar), m_controlBars.end());
}

// Sides add up over several calls and none is taken away. The mask drops border and style bits:
// CBRS_TOP is 0x2800 and leaves 0x2000.
void CFrameWnd::EnableDocking(DWORD sides) {
    m_dwDockSides |= sides & CBRS_ALIGN_ANY;
}

// Works only for bars whose widget is a QDockWidget; others, such as a bar on a plain QToolBar,
// are left alone without notice. The sides enabled on the frame are not consulted.
void CFrameWnd::DockControlBar(CControlBar* bar, UINT dockBarId) {
    QMainWindow* window = MainWindow();
    auto* dock = bar ? qobject_cast<QDockWidget*>(bar->GetWidget()) : nullptr;
    if (!window || !dock)
        return;
    // A bar whose dock style is 0x9000 (left and bottom) goes left, because left comes first in
    // kDockBars. If no side matches, the id stays 0 and AreaOf picks the top.
    if (dockBarId == 0) {
        for (UINT id : kDockBars) {
            if (bar->GetDockStyle() & SideOf(id)) {
                dockBarId = id;
                break;
            }
        }
    }
    dock->setFloating(false);
    window->addDockWidget(AreaOf(dockBarId), dock);
}

void CFrameWnd::DockControlBarLeftOf(CControlBar* bar, CControlBar* neighbour) {
    QMainWindow* window = MainWindow();
    auto* dock = bar ? qobject_cast<QDockWidget*>(bar->GetWidget()) : nullptr;
    auto* next = neighbour ? qobject_cast<QDockWidget*>(neighbour->GetWidget()) : nullptr;
    if (!window || !dock || !next)
        return;
    RecalcLayout();
    Qt::DockWidgetArea area = window->dockWidgetArea(next);
    dock->setFloating(false);
    window->addDockWidget(area, dock);
    // splitDockWidget puts its first argument before its second along this orientation. In the top
    // and bottom areas that is left of the neighbour; in the left and right areas, where docks are
    // stacked, the bar ends up above it.
    Qt::Orientation across =
        area == Qt::LeftDockWidgetArea || area == Qt::RightDockWidgetArea ? Qt::Vertical : Qt::Horizontal;
    window->splitDockWidget(dock, next, across);
}

// The delay argument is ignored; the change takes effect at once.
void CFrameWnd::ShowControlBar(CControlBar* bar, BOOL show, BOOL) {
    if (bar && bar->GetWidget())
        bar->GetWidget()->setVisible(show != FALSE);
}

// Activating the layout applies pending geometry changes now instead of when Qt next handles its
// layout events.
void CFrameWnd::RecalcLayout() {
    if (QMainWindow* window = MainWindow()) {
        if (QLayout* layout = window->layout())
            layout->activate();
    }
}

CControlBar* CFrameWnd::GetControlBar(UINT id) const {
    for (CControlBar* bar : m_controlBars)
        if (bar->GetDlgCtrlID() == id)
            return bar;
    return nullptr;
}

// Dock bar ids are answered from the enabled sides alone, since they have no CControlBar. With
// only the top enabled, 0xE81B exists and 0xE81C does not.
bool CFrameWnd::HasControlBar(UINT id) const {
    for (UINT dockBar : kDockBars)
        if (id == dockBar)
            return (m_dwDockSides & SideOf(dockBar)) != 0;
    return GetControlBar(id) != nullptr;
}

// Writes one entry per enabled side, then one per bar: two sides and three bars give "Bars" = 5
// and the sections "-Bar0" to "-Bar4". Sections left from an earlier, longer layout are not
// removed here, but the count keeps ReadBarState from reaching them.
void CFrameWnd::SaveBarState(const char* profileName) const {
    CWinApp* app = AfxGetApp();
    QMainWindow* window = MainWindow();
    if (!app || !window || !profileName)
        return;
    std::vector<BarStateEntry> entries;
    for (UINT dockBar : kDockBars) {
        if (!(m_dwDockSides & SideOf(dockBar)))
            continue;
        BarStateEntry entry;
        entry.barId = dockBar;
        for (CControlBar* bar : m_controlBars) {
            auto* dock = qobject_cast<QDockWidget*>(bar->GetWidget());
            if (dock && !dock->isFloating() && DockBarOf(window->dockWidgetArea(dock)) == dockBar)
                entry.dockedIds.push_back(bar->GetDlgCtrlID());
        }
        entries.push_back(entry);
    }
    for (CControlBar* bar : m_controlBars) {
        BarStateEntry entry;
        entry.barId = bar->GetDlgCtrlID();
        entry.floating = bar->IsFloating();
        // isHidden tells whether the bar itself was hidden. isVisible would also be false while
        // the whole frame is hidden, and every bar would then be saved as invisible.
        entry.visible = bar->GetWidget() && !bar->GetWidget()->isHidden();
        entries.push_back(entry);
    }
    std::string summary = Section(profileName, "-Summary");
    // Qt identifies docks and toolbars in this state by their object names, so each needs a unique
    // name that stays the same between runs.
    QByteArray layout = window->saveState();
    app->WriteProfileInt(summary.c_str(), "Bars", static_cast<int>(entries.size()));
    app->WriteProfileBinary(summary.c_str(), "Layout", reinterpret_cast<const BYTE*>(layout.constData()),
                            static_cast<UINT>(layout.size()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::string section = Section(profileName, ("-Bar" + std::to_string(i)).c_str());
        app->WriteProfileInt(section.c_str(), "BarID", static_cast<int>(entries[i].barId));
        app->WriteProfileInt(section.c_str(), "Floating", entries[i].floating ? 1 : 0);
        app->WriteProfileInt(section.c_str(), "Visible", entries[i].visible ? 1 : 0);
        app->WriteProfileString(section.c_str(), "Bars", JoinIds(entries[i].dockedIds).c_str());
    }
}

// The entries are cleared even when the result is false. True means at least one entry was read.
// Values missing from a section fall back to bar id 0, not floating, visible and nothing docked.
bool CFrameWnd::ReadBarState(const char* profileName, std::vector<BarStateEntry>& entries) const {
    entries.clear();
    CWinApp* app = AfxGetApp();
    if (!app || !profileName)
        return false;
    std::string summary = Section(profileName, "-Summary");
    int count = static_cast<int>(app->GetProfileInt(summary.c_str(), "Bars", 0));
    // The bound keeps a damaged count from causing a huge number of profile reads; 4096 is still
    // accepted.
    if (count <= 0 || count > 4096)
        return false;
    for (int i = 0; i < count; ++i) {
        std::string section = Section(profileName, ("-Bar" + std::to_string(i)).c_str());
        BarStateEntry entry;
        entry.barId = app->GetProfileInt(section.c_str(), "BarID", 0);
        entry.floating = app->GetProfileInt(section.c_str(), "Floating", 0) != 0;
        entry.visible = app->GetProfileInt(section.c_str(), "Visible", 1) != 0;
        entry.dockedIds = SplitIds(app->GetProfileString(section.c_str(), "Bars", ""));
        entries.push_back(entry);
    }
    return true;
}

// The bars must exist before this is called: restoreState finds them by object name and the loop
// below by id, and neither creates one.
BOOL CFrameWnd::LoadBarState(const char* profileName) {
    CWinApp* app = AfxGetApp();
    QMainWindow* window = MainWindow();
    if (!app || !window || !profileName)
        return FALSE;
    std::vector<BYTE> layout;
    if (!app->GetProfileBinary(Section(profileName, "-Summary").c_str(), "Layout", layout) || layout.empty())
        return FALSE;
    window->restoreState(QByteArray(reinterpret_cast<const char*>(layout.data()), static_cast<int>(layout.size())));
    std::vector<BarStateEntry> entries;
    if (ReadBarState(profileName, entries)) {
        // Positions come from the restored state; only the visible flag of an entry is applied,
        // after it, so the flag has the last word. Entries of dock sides and of bars that no
        // longer exist find no bar and are skipped.
        for (const BarStateEntry& entry : entries) {
            if (CControlBar* bar = GetControlBar(entry.barId); bar && bar->GetWidget())
                bar->GetWidget()->setVisible(entry.visible);
        }
    }
    return TRUE;
}

// Hooked as not top-level, so opening it neither starts the menu loop nor calls OnInitMenu. The
// parent owns the popup.
QMenu* CFrameWnd::BuildPopup(const std::vector<MenuItem>& items, QWidget* parent) {
    auto* menu = new QMenu(parent);
    HookPopup(menu, false);
    FillPopup(menu, items);
    return menu;
}

void CFrameWnd::FillPopup(QMenu* menu, const std::vector<MenuItem>& items) {
    if (!menu)
        return;
    // clear() removes the actions but leaves the submenus, which are children of this menu and
    // would pile up with each refill. Only submenus this menu owns are deleted, and later rather
    // than now, since a refill may run inside a signal of one of them.
    for (QAction* action : menu->actions()) {
        if (QMenu* sub = action->menu(); sub && sub->parent() == menu)
            sub->deleteLater();
    }
    menu->clear();
    // The handle is copied into the item connections, so fill popups once the window has its
    // handle.
    HWND self = m_hWnd;
    for (const MenuItem& item : items) {
        // Children are checked before the id: a popup item may have id 0, and only a childless
        // item with id 0 becomes a separator.
        if (!item.children.empty()) {
            auto* sub = new QMenu(menu);
            HookPopup(sub, false);
            FillPopup(sub, item.children);
            sub->setTitle(QString::fromUtf8(item.text));
            menu->addMenu(sub);
        } else if (item.id == 0) {
            menu->addSeparator();
        } else {
            // Text after the tab shows in the accelerator column; the key
            // itself is the frame's accelerator table.
            QAction* action = menu->addAction(QString::fromUtf8(item.text));
            // TrackPopupMenu and UpdateMenuItems read the command id back from here.
            action->setData(item.id);
            UINT id = item.id;
            // The counter is read when the item is triggered, not when it is built. While a
            // TPM_RETURNCMD popup runs, its caller receives the id, and posting as well would run
            // the command twice.
            QObject::connect(action, &QAction::triggered, action, [this, self, id] {
                if (!m_nReturningCommand)
                    PostMessage(self, WM_COMMAND, id, 0);
            });
            QObject::connect(action, &QAction::hovered, menu, [this, id, menu] { OnMenuSelect(id, 0, menu); });
        }
    }
}

// Connects a popup to the menu callbacks. It is called once per QMenu when the menu is made;
// refilling with FillPopup keeps these connections, so hooking again would double every callback.
void CFrameWnd::HookPopup(QMenu* menu, bool topLevel) {
    QObject::connect(menu, &QMenu::aboutToShow, menu, [this, menu, topLevel] {
        // Sliding from one menu bar popup to the next leaves the flag set, so OnInitMenu runs once
        // per loop and not once per popup.
        if (topLevel && !m_bInMenuLoop) {
            m_bInMenuLoop = true;
            OnInitMenu();
        }
        // The index is the popup's place among all actions of its parent, separators included: the
        // third entry gives 2. It stays 0 when the popup is not found there.
        int index = 0;
        if (auto* parent = qobject_cast<QWidget*>(menu->parent())) {
            const QList<QAction*> siblings = parent->actions();
            for (int i = 0; i < siblings.size(); ++i)
                if (siblings[i]->menu() == menu)
                    index = i;
        }
        OnInitMenuPopup(menu, index, FALSE);
    });
    if (topLevel) {
        QObject::connect(menu, &QMenu::aboutToHide, menu, [this] {
            // Moving to the next popup of the bar hides this one first: the
            // loop ends only when no popup opened in the meantime.
            QTimer::singleShot(0, MainWindow(), [this] { MenuClosedCheck(); });
        });
    }
    QObject::connect(menu->menuAction(), &QAction::hovered, menu, [this, menu] { OnMenuSelect(0, MF_POPUP, menu); });
}

// Several checks may be queued by one pass over the menu bar. The first that finds no open popup
// clears the flag and reports the end; the rest return at once.
void CFrameWnd::MenuClosedCheck() {
    if (!m_bInMenuLoop || QApplication::activePopupWidget())
        return;
    m_bInMenuLoop = false;
    OnMenuSelect(kMenuClosedItem, 0xFFFF, nullptr);
}

// Popups are refilled in place, so QMenu pointers held elsewhere and the hooks stay valid. The
// title must match in full, any "&" included. The stored model is changed along with the bar so
// that GetMenuModel agrees, but only bar popups are counted.
int CFrameWnd::ReplaceMenuBarPopup(const std::string& title, const std::string& newTitle,
                                   const std::vector<MenuItem>& items) {
    QMainWindow* window = MainWindow();
    if (!window)
        return 0;
    int replaced = 0;
    const QList<QAction*> tops = window->menuBar()->actions();
    for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
        QMenu* menu = (*it)->menu();
        if (!menu || menu->title() != QString::fromUtf8(title))
            continue;
        FillPopup(menu, items);
        menu->setTitle(QString::fromUtf8(newTitle));
        ++replaced;
    }
    for (auto it = m_menuModel.rbegin(); it != m_menuModel.rend(); ++it) {
        if (it->text == title) {
            it->text = newTitle;
            it->children = items;
        }
    }
    return replaced;
}

// Returns the first match from the left, whereas ReplaceMenuBarPopup changes every match.
QMenu* CFrameWnd::FindMenuBarPopup(const std::string& title) const {
    QMainWindow* window = MainWindow();
    if (!window)
        return nullptr;
    for (QAction* action : window->menuBar()->actions())
        if (action->menu() && action->menu()->title() == QString::fromUtf8(title))
            return action->menu();
    return nullptr;
}

void CFrameWnd::SetMenu(const std::vector<MenuItem>& menus) {
    QMainWindow* window = MainWindow();
    if (!window)
        return;
    m_menuModel = menus;
    QMenuBar* bar = window->menuBar();
    bar->clear();
    // Each top entry becomes a popup, even without children, and its id is not used. Only these
    // popups are hooked as top-level and so start and end the menu loop.
    for (const MenuItem& top : menus) {
        auto* menu = new QMenu(bar);
        HookPopup(menu, true);
        FillPopup(menu, top.children);
        menu->setTitle(QString::fromUtf8(top.text));
        bar->addMenu(menu);
    }
}

// Returns while the popup is still open, so the menu must outlive the call. A defaultId of 0 means
// no default: separators also read as id 0. Only direct items are considered, not those of
// submenus.
void CFrameWnd::TrackPopupMenu(QMenu* menu, UINT defaultId) {
    if (!menu)
        return;
    for (QAction* action : menu->actions())
        if (!action->menu() && action->data().toUInt() == defaultId && defaultId)
            menu->setDefaultAction(action);
    menu->popup(QCursor::pos());
}

UINT CFrameWnd::TrackPopupMenu(QMenu* menu, UINT flags, POINT screen) {
    if (!menu)
        return 0;
    // A counter rather than a flag, so that popups tracked inside one another's event loop nest
    // properly. It must be raised before exec, because the item's triggered signal fires while
    // exec is still running.
    const bool returnCommand = (flags & TPM_RETURNCMD) != 0;
    if (returnCommand)
        ++m_nReturningCommand;
    QAction* chosen = menu->exec(QPoint(screen.x, screen.y));
    if (returnCommand)
        --m_nReturningCommand;
    // The menu loop of this popup ends here (the status pane's prompt goes).
    if (!m_bInMenuLoop)
        OnMenuSelect(kMenuClosedItem, 0xFFFF, nullptr);
    // Null means the popup was dismissed without a choice.
    if (!chosen || chosen->menu())
        return 0;
    return returnCommand ? chosen->data().toUInt() : TRUE;
}

void CFrameWnd::SetAccelerators(const std::vector<Accelerator>& keys) {
    // The old shortcuts must go before new ones are made: Qt treats two shortcuts with the same
    // key in one window as ambiguous and does not emit activated for either.
    for (QObject* shortcut : m_accelerators)
        delete shortcut;
    m_accelerators.clear();
    QMainWindow* window = MainWindow();
    if (!window)
        return;
    for (const Accelerator& key : keys) {
        auto* shortcut = new QShortcut(QKeySequence(QString::fromUtf8(key.key)), window);
        shortcut->setContext(Qt::WindowShortcut);
        UINT id = key.id;
        QObject::connect(shortcut, &QShortcut::activated, window, [this, id] { TranslateAccelerator(id); });
        m_accelerators.push_back(shortcut);
    }
}

// TRUE means the command was posted, not that it was handled; it runs later from the message
// queue.
BOOL CFrameWnd::TranslateAccelerator(UINT id) {
    CCmdUI ui;
    ui.m_nID = id;
    // A command's update handler decides alone if there is one. Otherwise a handler must exist or
    // the id be a system one: 0xF060 passes without a handler. Unlike the menu update, this
    // ignores m_bAutoMenuEnable.
    bool enabled = OnUpdateCommand(ui) ? ui.m_bEnabled : HasCommandHandler(id) != FALSE || id >= kFirstSystemCommand;
    if (!enabled)
        return FALSE;
    PostMessage(m_hWnd, WM_COMMAND, id, 0);
    return TRUE;
}

BOOL CFrameWnd::OnCommand(UINT) {
    return FALSE;
}

BOOL CFrameWnd::OnUpdateCommand(CCmdUI&) {
    return FALSE;
}

// By default every command counts as handled, so nothing is grayed for want of a handler until a
// subclass overrides this.
BOOL CFrameWnd::HasCommandHandler(UINT) {
    return TRUE;
}

void CFrameWnd::OnInitMenu() {}

void CFrameWnd::OnInitMenuPopup(QMenu* popup, int, BOOL systemMenu) {
    if (!systemMenu)
        UpdateMenuItems(popup);
}

void CFrameWnd::OnMenuSelect(UINT, UINT, QMenu*) {}

// A null or empty popup also returns TRUE, so a submenu without items is disabled in its parent.
BOOL CFrameWnd::UpdateMenuItems(QMenu* popup) {
    if (!popup)
        return TRUE;
    bool allGrayed = true;
    for (QAction* action : popup->actions()) {
        if (action->isSeparator())
            continue;
        if (QMenu* sub = action->menu()) {
            // A popup is usable when one of its items is.
            action->setEnabled(!UpdateMenuItems(sub));
        } else {
            CCmdUI ui;
            ui.m_nID = action->data().toUInt();
            if (OnUpdateCommand(ui)) {
                action->setEnabled(ui.m_bEnabled);
                // Must come before setChecked, which has no effect on an action that is not
                // checkable. Any nonzero m_nCheck shows as a plain check.
                action->setCheckable(ui.m_nCheck != 0);
                action->setChecked(ui.m_nCheck != 0);
                if (ui.m_bTextSet)
                    action->setText(QString::fromUtf8(ui.m_strText));
            } else {
                // Without an update handler, id 100 is grayed if it has no command handler, while
                // 0xF060 stays enabled. With m_bAutoMenuEnable off, all such items are enabled.
                action->setEnabled(!(m_bAutoMenuEnable && ui.m_nID < kFirstSystemCommand && !HasCommandHandler(ui.m_nID)));
            }
        }
        if (action->isEnabled())
            allGrayed = false;
    }
    return allGrayed ? TRUE : FALSE;
}

void CFrameWnd::OnIdleUpdateCmdUI() {
    if (!IsWindowVisible())
        return;
    for (CControlBar* bar : m_controlBars) {
        if (auto* toolbar = dynamic_cast<CToolBar*>(bar))
            toolbar->UpdateButtons(this);
    }
}

// The message map goes first and OnCommand gets only what it left. WM_COMMAND ends here with 0
// whatever OnCommand returns. LOWORD keeps the id alone: 0x1E101 gives 0xE101.
LRESULT CFrameWnd::WindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    LRESULT result = 0;
    if (OnMappedMessage(message, wParam, lParam, &result))
        return result;
    if (message == WM_COMMAND) {
        OnCommand(LOWORD(wParam));
        return 0;
    }
    return CWnd::WindowProc(message, wParam, lParam);
}

// The area belongs to the window through Qt's parenting; m_pMdiClient is a plain pointer, valid
// only as long as that window.
QMainWindow* CMDIFrameWnd::MakeWindow() {
    auto* window = new QMainWindow;
    m_pMdiClient = new QMdiArea(window);
    m_pMdiClient->setObjectName("MDIClient");
    window->setCentralWidget(m_pMdiClient);
    return window;
}

// Returns the document widget inside the QMdiSubWindow, not the subwindow itself; null before
// Create or when no subwindow is active.
QWidget* CMDIFrameWnd::MDIGetActive() const {
    if (!m_pMdiClient)
        return nullptr;
    QMdiSubWindow* active = m_pMdiClient->activeSubWindow();
    return active ? active->widget() : nullptr;
}

} // namespace win
