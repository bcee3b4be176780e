// The FTP browser bar: building it, its layout, listings handed to the
// list, navigation from the address box, the tree's context menus, and the
// pane widths, history and rebar layout kept in the profile.
#include "ftpclient/ftpbrowserbar.h"

#include <QApplication>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QToolBar>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/app.h"
#include "core/browserbarparts.h"
#include "core/instancelinks.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/addressparser.h"
#include "ftpclient/remotelist.h"
#include "ftpclient/services.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/ui/controlbars.h"

namespace {

// Builds the bar's widgets and connects its three flows: address text and menu choices go out to
// the tree or the main window, listings come in through ShowListing and pass on to the list
// window, and widths, history and layout go to and from the profile. CreateBar must succeed before
// the panes are of use, and DestroyWindow saves the settings while the widgets still exist, then
// drops the list before the tree. This pointer gives other code the current bar. UpdateStates runs
// on focus changes and on a timer to keep the caption colours and the mark button current.
CBriskFTPTreeView* g_pFtpBrowserBar = nullptr;

constexpr const char* kCaption = " FTP Browser ";
constexpr const char* kRebarSection = "FTPListRebar0";
constexpr const char* kHistorySection = "MyFolder";
constexpr const char* kHistoryPrefix = "MyRecent FTP List0";
constexpr win::UINT kToolBarId = 0xE800;
constexpr int kAddressWidth = 350;
constexpr int kAddressDropWidth = 220;

// Describes a menu as data for FillMenu. An entry with id 0 is a separator when it has no children
// and a submenu when it has some. Ids without a case of their own, such as the 10173 that
// ShowTreeMenu passes, get the default menu.
std::vector<win::MenuItem> TreeMenu(win::UINT resource) {
    using win::MenuItem;
    const MenuItem sep{0, "", {}};
    switch (resource) {
    case 10172:
        return {{43886, "&Account Manager...", {}}, sep,
                {43104, "C&onnect", {}}, {43105, "D&isconnect", {}},
                {43926, "C&lose All Connections of Selected Account ", {}},
                {43024, "Rena&me", {}}, {41350, "&Delete\tDel", {}},
                {0, "FTP &Commands", {{43705, "M&ove to...", {}}, {43819, "&QUOTE Command...", {}},
                                      {30001, "&Change File Permission (CHMOD)...", {}}, {43862, "&Help Command", {}}}},
                {43850, "Set Default &FTP Folder", {}}, {43851, "Set Default &Local Folder", {}},
                {43857, "Set &Both", {}}};
    case 10176:
        return {{43654, "New &Folder...", {}}, sep, {43104, "C&onnect", {}}, {43105, "Dis&connect", {}},
                {43895, "D&ownload", {}},
                {0, "Manual &Transfer", {{43107, "Select &Download to...", {}}, sep,
                                         {43650, "Select &Upload Folders...", {}}, {43106, "Select U&pload Files...", {}},
                                         {43871, "&Zip for Upload...", {}}, {43591, "&Mirror Wizard...", {}}}},
                {43916, "Add to Do&wnload Queue", {}},
                {0, "Manual Add to &Queue", {{43112, "Select &Download to...", {}}, sep,
                                             {43674, "Select Upload Fold&ers...", {}},
                                             {43109, "Select Uplo&ad Files...", {}}}},
                {43024, "Rena&me", {}}, {41350, "&Delete\tDel", {}},
                {0, "FT&P Commands", {{43705, "M&ove to...", {}}, {43819, "QUOTE Command...", {}},
                                      {30001, "Change File Permission (CHMOD)...", {}}, {43862, "Help Command", {}}}},
                {43850, "Set D&efault FTP Folder", {}}, {43851, "Set Default &Local Folder", {}},
                {43857, "Set &Both", {}}};
    default:
        return {{43886, "Accoun&t Manager...", {}}, {43662, "Ne&w Account...", {}}, sep,
                {43377, "New &Folder", {}}, {43024, "Rena&me", {}}, {41350, "&Delete\tDel", {}}};
    }
}

// Adds the items in order and calls itself for submenus. Enabled states are asked for while the
// menu is filled, so a menu should be filled just before it is shown.
void FillMenu(QMenu* menu, const std::vector<win::MenuItem>& items, win::UINT& chosenStore) {
    (void)chosenStore;
    for (const win::MenuItem& item : items) {
        // Children are tested before the id, because a submenu also carries id 0 and would
        // otherwise become a separator.
        if (!item.children.empty()) {
            FillMenu(menu->addMenu(QString::fromUtf8(item.text)), item.children, chosenStore);
            continue;
        }
        if (!item.id) {
            menu->addSeparator();
            continue;
        }
        std::string text = item.text;
        std::string keys;
        // The part after the tab is the shortcut: "&Delete\tDel" becomes the text "&Delete" and
        // the key "Del".
        if (std::size_t tab = text.find('\t'); tab != std::string::npos) {
            keys = text.substr(tab + 1);
            text.resize(tab);
        }
        QAction* action = menu->addAction(QString::fromUtf8(text));
        if (!keys.empty())
            action->setShortcut(QKeySequence(QString::fromUtf8(keys)));
        // ShowTreeMenu reads the command back from this data; the action has no handler connected
        // here.
        action->setData(item.id);
        // An item that the main frame does not answer for keeps the action's default state, which
        // is enabled.
        if (g_pMainFrame) {
            win::CCmdUI ui;
            ui.m_nID = item.id;
            if (g_pMainFrame->OnUpdateCommand(ui))
                action->setEnabled(ui.m_bEnabled);
        }
    }
}

} // namespace

CBriskFTPTreeView* TheFtpBrowserBar() {
    return g_pFtpBrowserBar;
}

CBriskFTPTreeView::CBriskFTPTreeView() = default;

CBriskFTPTreeView::~CBriskFTPTreeView() {
    // A bar already destroyed has no window left, so the saving in DestroyWindow is not run a
    // second time from here.
    if (GetSafeHwnd())
        DestroyWindow();
    // The comparison keeps the pointer intact when a newer bar has already taken it over.
    if (g_pFtpBrowserBar == this)
        g_pFtpBrowserBar = nullptr;
}

win::BOOL CBriskFTPTreeView::CreateBar() {
    auto* widget = new QWidget;
    widget->setObjectName("FtpBrowserBar");
    // Until Attach succeeds the widget belongs to nobody else, so it has to be deleted here.
    if (!Attach(widget)) {
        delete widget;
        return win::FALSE;
    }
    // Set before the children are built. A later step that returns FALSE leaves it set, and the
    // destructor clears it.
    g_pFtpBrowserBar = this;
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    // The caption strip.
    const BarCaption caption = AddBarCaption(
        widget, layout, QIcon::fromTheme("folder-remote", QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon)));
    m_pCaption = caption.frame;
    m_pCaptionIcon = caption.icon;
    m_pCaptionText = caption.text;
    SetCaption(kCaption, false);

    // The pane widths.
    CBriskBApp& app = TheApp();
    // Read now and applied once the splitter has its panes. With a hidden tree the first pane
    // starts at 0, but ListX0 stays in the profile for the day the tree is shown again.
    const int listX0 = static_cast<int>(app.GetProfileInt("FTP", "ListX0", 150));
    const int listX1 = static_cast<int>(app.GetProfileInt("FTP", "ListX1", 150));
    m_bTreeHidden = g_optFtpShowAll ? 0 : 1;

    // The rebar with the toolbar and, in the toolbar's indent, the address box.
    if (!m_wndReBar.CreateChild(widget, win::RBS_BANDBORDERS, kFtpRebarId) ||
        !m_wndToolBar.CreateChild(widget, m_hWnd, 0x8800, kToolBarId) || !m_wndAddress.Create(m_wndToolBar.Bar()))
        return win::FALSE;
    QComboBox* combo = m_wndAddress.Combo();
    combo->setObjectName("FtpAddressBox");
    combo->view()->setMinimumHeight(kAddressDropWidth / 2);
    // OnCommandMessage handles both ids given here: kCmdAddressGo directly, and kAddressBoxId when
    // it comes with the code kAddressSelected.
    SetUpAddressBox(m_wndAddress, m_wndToolBar,
                    {m_hWnd, kCmdAddressGo, kAddressBoxId, kAddressSelected, kAddressWidth,
                     "ftp://user@host:port/folder or an account"});
    if (win::CWnd* edit = &m_wndAddress; edit->GetSafeHwnd())
        g_hFtpAddressEdit = edit->GetSafeHwnd();
    QStyle* style = QApplication::style();
    AddBarButtons(m_wndToolBar,
                  {{QIcon::fromTheme("go-up", style->standardIcon(QStyle::SP_FileDialogToParent)), kCmdUpOneLevel,
                    "Move up One Level", "Goes up one level."},
                   {QIcon::fromTheme("emblem-default", style->standardIcon(QStyle::SP_DialogApplyButton)),
                    kCmdToggleMark, "Toggle Mark On and Off", "Toggles to mark item on and off."}});
    m_wndReBar.AddBar(&m_wndToolBar, kToolBarId, std::string(), win::RBBS_BREAK);
    m_wndReBar.LoadState(kRebarSection);
    layout->addWidget(m_wndReBar.GetWidget());

    // The splitter with the tree and the list.
    if (!m_wndSplitter.CreateFlat(widget, 1, 2))
        return win::FALSE;
    m_wndSplitter.Splitter()->setObjectName("FtpSplitter");
    // Both panes are created without a parent and placed in the splitter by SetPane further down.
    m_pTree = std::make_unique<RERUTreeView>();
    m_pList = std::make_unique<RERUView>();
    if (!m_pTree->CreateTree(nullptr) || !m_pList->CreateList(nullptr))
        return win::FALSE;
    // Remote rows dropped on a tree folder move there when the list shows
    // a folder of the same account.
    m_pTree->onListDrop = [this](win::LONG_PTR window, win::HTREEITEM target, const std::string& folder) {
        // Returning false refuses the drop. The window comparison makes sure the rows come from
        // this bar's own list, since MoveDroppedEntries acts on that list and not on the sender.
        RERUView* list = m_pList.get();
        if (!list || reinterpret_cast<win::LONG_PTR>(list->GetSafeHwnd()) != window)
            return false;
        win::HTREEITEM shown = list->GetShownFolderItem();
        if (!shown || !m_pTree->IsSameAccount(shown, target))
            return false;
        list->MoveDroppedEntries(folder);
        return true;
    };
    m_wndSplitter.SetPane(0, 0, m_pTree->GetWidget());
    m_wndSplitter.SetPane(0, 1, m_pList->GetWidget());
    m_wndSplitter.Splitter()->setStretchFactor(1, 1);
    // The sizes are set after both panes are in place, because QSplitter applies them to the
    // widgets it already holds.
    m_wndSplitter.Splitter()->setSizes({m_bTreeHidden ? 0 : listX0, listX1});
    if (m_bTreeHidden)
        m_pTree->GetWidget()->hide();
    layout->addWidget(m_wndSplitter.GetWidget(), 1);

    m_pTree->GetWidget()->setContextMenuPolicy(Qt::CustomContextMenu);
    // The widget is the context object, so Qt drops the connection when the widget dies, even if
    // the docking bar deletes it before this object goes.
    QObject::connect(m_pTree->GetWidget(), &QWidget::customContextMenuRequested, widget,
                     [this](const QPoint& at) {
                         const QPoint global = m_pTree->GetWidget()->mapToGlobal(at);
                         ShowTreeMenu(global.x(), global.y());
                     });
    // Focus and command states follow the keyboard focus.
    m_focusWatch =
        QObject::connect(qApp, &QApplication::focusChanged, widget, [this](QWidget*, QWidget*) { UpdateStates(); });
    // The list's selection can change without any focus change, so the mark button is also
    // refreshed by polling every 300 ms.
    auto* idle = new QTimer(widget);
    m_pIdleTimer = idle;
    QObject::connect(idle, &QTimer::timeout, widget, [this] { UpdateStates(); });
    idle->start(300);
    return win::TRUE;
}

win::BOOL CBriskFTPTreeView::DestroyWindow() {
    // The focus watch and the timer both call UpdateStates, so they are stopped before the panes
    // it reads are taken down. The timer pointer is null if the widget took it along, and deleting
    // null does nothing.
    QObject::disconnect(m_focusWatch);
    delete m_pIdleTimer.data();
    if (GetSafeHwnd()) {
        // Widths, history and layout are read from live controls, so they are saved before
        // anything is destroyed. A second call finds no window and skips this.
        SavePaneWidths();
        SaveRecentAddresses();
        // The docking bar that holds the rebar is the main window's: its
        // close never reaches the bar, so the layout is kept here.
        SaveRebarState();
    }
    // The list borrows the tree's listings: it goes first.
    if (m_pList)
        m_pList->DestroyWindow();
    if (m_pTree)
        m_pTree->DestroyWindow();
    m_pList.reset();
    m_pTree.reset();
    // Cleared only while it still names this box's edit control, and before the base class
    // destroys the windows.
    if (g_hFtpAddressEdit == m_wndAddress.GetSafeHwnd())
        g_hFtpAddressEdit = nullptr;
    return CWnd::DestroyWindow();
}

const win::MessageMap* CBriskFTPTreeView::GetMessageMap() const {
    using F = CBriskFTPTreeView;
    // Built on the first call and shared by all bars. Messages without an entry here go on to the
    // base class's map.
    static const win::MessageMapOf<CBriskFTPTreeView> map(
        {
            {win::WM_COMMAND, &F::OnCommandMessage},
        },
        CWnd::GetMessageMap());
    return &map;
}

// Stores widths only when they are real ones. With the tree hidden, sizes[0] would be 0 and would
// replace the width that ApplyAccountsPaneOption needs to bring the tree back.
void CBriskFTPTreeView::SavePaneWidths() {
    QSplitter* splitter = m_wndSplitter.Splitter();
    if (!splitter || !g_optFtpShowAll || m_bTreeHidden)
        return;
    const QList<int> sizes = splitter->sizes();
    // A splitter that is not visible may not have been laid out, so its sizes are not worth
    // keeping.
    if (sizes.size() < 2 || !splitter->isVisible())
        return;
    TheApp().WriteProfileInt("FTP", "ListX0", sizes[0]);
    TheApp().WriteProfileInt("FTP", "ListX1", sizes[1]);
}

void CBriskFTPTreeView::SaveRebarState() {
    m_wndReBar.SaveState(kRebarSection);
}

win::HWND CBriskFTPTreeView::ListWindow() const {
    return m_pList ? m_pList->GetSafeHwnd() : nullptr;
}

void CBriskFTPTreeView::ListClearAllMarks() {
    if (m_pList)
        m_pList->ClearAllMarks();
}

void CBriskFTPTreeView::ListSelectAll() {
    if (m_pList)
        m_pList->SelectAll();
}

int CBriskFTPTreeView::ListSelectedCount() const {
    return m_pList ? static_cast<int>(m_pList->GetSelectedCount()) : 0;
}

win::BOOL CBriskFTPTreeView::OnListCommand(win::UINT id) {
    return m_pList && m_pList->OnListCommand(id);
}

win::BOOL CBriskFTPTreeView::OnUpdateListCommand(win::UINT id, win::BOOL& enabled) {
    // The list also reports a check state, which callers of this function do not get.
    int check = -1;
    return m_pList && m_pList->OnUpdateListCommand(id, enabled, check);
}

// ---- caption and titles

void CBriskFTPTreeView::SetCaption(const std::string& text, bool active) {
    // Stored before the widget check, so that GetCaptionText answers even when the strip is gone
    // and UpdateStates can repaint the same text in other colours.
    m_strCaption = text;
    if (!m_pCaption || !m_pCaptionText)
        return;
    m_pCaptionText->setText(QString::fromStdString(text));
    QPalette palette = m_pCaption->palette();
    const QPalette& app = QApplication::palette();
    palette.setColor(QPalette::Window, active ? app.color(QPalette::Highlight) : app.color(QPalette::Mid));
    palette.setColor(QPalette::WindowText,
                     active ? app.color(QPalette::HighlightedText) : app.color(QPalette::WindowText));
    m_pCaption->setPalette(palette);
    m_pCaptionText->setPalette(palette);
    m_pCaption->update();
}

std::string CBriskFTPTreeView::GetCaptionText() const {
    return m_strCaption;
}

void CBriskFTPTreeView::ResetTitle() {
    SetMainFrameTitle(std::string());
    SetCaption(kCaption, m_bFocus != 0);
}

// Compares the focus with the last known state and repaints the caption only on a change, since
// the timer calls this several times a second.
void CBriskFTPTreeView::UpdateStates() {
    QWidget* widget = GetWidget();
    if (!widget || !m_pList || !m_pList->GetWidget())
        return;
    QWidget* focus = QApplication::focusWidget();
    // No focus widget, as when another program is active, counts as outside the bar.
    const int inside = focus && widget->isAncestorOf(focus) ? 1 : 0;
    if (inside != m_bFocus) {
        m_bFocus = inside;
        SetCaption(m_strCaption, inside != 0);
    }
    for (QAction* action : m_wndToolBar.Bar() ? m_wndToolBar.Bar()->actions() : QList<QAction*>()) {
        if (action->data().toUInt() == kCmdToggleMark)
            action->setEnabled(m_pList && m_pList->GetSelectedCount() > 0);
    }
}

// ---- listings

int CBriskFTPTreeView::ShowListing(win::HTREEITEM folder, FileEntry* list, ListingRecord* record) {
    // The folder's name is remembered even when no record follows.
    if (m_pTree)
        m_strFolderName = m_pTree->GetItemText(folder);
    // Without a record nothing is shown and the titles stay as they are; the result is 1 all the
    // same.
    if (!record)
        return 1;
    // Titles follow the item stored in the record, which need not be the folder argument. Item,
    // path and window text are taken before the record is handed over, because the list owns it
    // afterwards and it must not be touched again here.
    win::HTREEITEM item = record->TreeItem;
    const std::string fullPath = m_pTree ? m_pTree->GetItemFullPath(item) : std::string();
    SetWindowText(record->Path);
    if (m_pList)
        win::SendMessage(m_pList->GetSafeHwnd(), WM_FTP_SHOW_LISTING, reinterpret_cast<win::WPARAM>(list),
                         reinterpret_cast<win::LPARAM>(record));
    else
        delete record;
    SetMainFrameTitle(fullPath);
    SetCaption(" FTP Browser - " + fullPath, m_bFocus != 0);
    return 1;
}

// ---- address box

void CBriskFTPTreeView::AddRecentAddress(const std::string& text) {
    // Splits at the first bar only: "a|b|c" gives the text "a" and the data "b|c". Without a bar
    // the data is empty.
    const std::size_t bar = text.find('|');
    if (bar == std::string::npos)
        m_wndAddress.AddString(text, std::string());
    else
        m_wndAddress.AddString(text.substr(0, bar), text.substr(bar + 1));
}

void CBriskFTPTreeView::RemoveRecentAddress(const std::string& text) {
    // Runs from the end, because removing an entry shifts the ones behind it; going forward would
    // skip the second of two equal neighbours.
    for (int i = m_wndAddress.GetCount() - 1; i >= 0; --i) {
        if (m_wndAddress.GetItemText(i) == text)
            m_wndAddress.Combo()->removeItem(i);
    }
}

void CBriskFTPTreeView::LoadRecentAddresses() {
    m_wndAddress.SetImageList(
        {QIcon::fromTheme("network-server", QApplication::style()->standardIcon(QStyle::SP_DriveNetIcon))});
    m_wndAddress.LoadHistory(kHistorySection, kHistoryPrefix, true, nullptr);
    m_bHistoryLoaded = true;
}

void CBriskFTPTreeView::SaveRecentAddresses() {
    // A history never loaded would overwrite the stored one with nothing.
    if (m_bHistoryLoaded)
        m_wndAddress.SaveHistory(false);
}

void CBriskFTPTreeView::ApplyAccountsPaneOption() {
    // The width comes from the profile and not from the splitter, whose first pane is 0 wide while
    // the tree is hidden. A width dragged since the last save is therefore not used.
    const int listX0 = static_cast<int>(TheApp().GetProfileInt("FTP", "ListX0", 150));
    QSplitter* splitter = m_wndSplitter.Splitter();
    if (!splitter || !m_pTree || !m_pTree->GetWidget())
        return;
    QList<int> sizes = splitter->sizes();
    if (g_optFtpShowAll) {
        m_pTree->GetWidget()->show();
        m_wndSplitter.SetColumnInfo(0, listX0, listX0);
        // Kept in step with the pane, because SavePaneWidths relies on it to decide whether the
        // widths count.
        m_bTreeHidden = 0;
    } else {
        m_pTree->GetWidget()->hide();
        m_wndSplitter.SetColumnInfo(0, 0, 0);
        m_bTreeHidden = 1;
    }
}

void CBriskFTPTreeView::OnGo() {
    // Blanks around the text are dropped, so a box holding only blanks does nothing. Text without
    // a scheme is taken as a path in the tree.
    const std::string text = TrimBlanks(m_wndAddress.GetWindowText());
    if (text.empty() || !m_pTree)
        return;
    if (HasAddressScheme(text)) {
        OpenTypedAddress(text);
        return;
    }
    m_pTree->OpenRemotePath(text);
}

// Parses the address, cuts out its folder, looks for a matching account and adds one if there is
// none, then lists the folder on an idle session or starts a connection. The text must contain
// "://", which the folder step depends on; callers test for a scheme first. True means that the
// request was handed on, not that the folder has been listed.
bool CBriskFTPTreeView::OpenTypedAddress(const std::string& text) {
    std::string host = text, user, password, error;
    int port = 0, protocol = 0, anonymous = 0;
    // The parser changes host in place, so it works on a copy and the full text stays available
    // for the folder.
    if (!ParseFtpAddress(host, port, user, password, protocol, anonymous, error)) {
        win::AfxMessageBox((error.empty() ? std::string("The address is not a valid FTP address.") : error).c_str(),
                           win::MB_ICONEXCLAMATION);
        return false;
    }
    // The folder after the host: the parser keeps only the host.
    std::string rest = text.substr(text.find("://") + 3);
    if (std::size_t at = rest.rfind('@', rest.find('/')); at != std::string::npos && rest.find('@') < rest.find('/'))
        rest.erase(0, at + 1);
    const std::size_t slash = rest.find('/');
    std::string folder = slash == std::string::npos ? std::string() : rest.substr(slash);
    // Trailing slashes go, but a lone "/" is kept as the server's root.
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();

    // An account with that host, port and user is used again.
    win::HTREEITEM account = nullptr;
    // A lambda cannot name itself, so it receives itself as a parameter to descend into groups.
    // The test of account ends the loops at every level once the first match is found.
    auto find = [&](auto& self, win::HTREEITEM parent) -> void {
        for (win::HTREEITEM child = m_pTree->GetChildItem(parent); child && !account;
             child = m_pTree->GetNextSiblingItem(child)) {
            const std::uint16_t kind = m_pTree->GetItemKind(child);
            if (kind == kFtpGroupKind) {
                self(self, child);
            } else if (kind == kFtpAccountKind) {
                const SiteInfo* site = m_pTree->GetSiteRecord(child);
                // A site without an Address is compared by its Host. Only the part before a slash
                // counts, so "host/pub" matches "host". The comparison is exact, including upper
                // and lower case.
                const std::string address = site ? (site->Address.empty() ? site->Host : site->Address) : "";
                // "ftp://" names the server's port, not its security: an
                // account that asks for TLS there is the one meant.
                const bool protocolFits = site && (site->Protocol == protocol ||
                                                   (protocol == kProtocolPlain && site->Protocol == kProtocolAuthTls));
                if (site && address.substr(0, address.find('/')) == host && site->Port == port &&
                    site->User == user && protocolFits)
                    account = child;
            }
        }
    };
    if (m_pTree->GetRootFtpItem())
        find(find, m_pTree->GetRootFtpItem());
    // The typed password is used only for a new account; a matching account is opened with the
    // data it already has.
    if (!account) {
        StartTarget target;
        target.kind = StartTarget::kAddress;
        target.host = host;
        target.address = host;
        target.port = port;
        target.protocol = protocol;
        target.user = user;
        target.password = password;
        target.anonymous = anonymous != 0;
        SiteInfo site;
        FillStartSite(target, site);
        // An empty name is proposed along with the host, and the tree makes the result unique
        // among its accounts.
        site.ItemName = m_pTree->MakeUniqueAccountName(std::string(), host, nullptr);
        account = m_pTree->AddAccount(site, nullptr);
        if (!account)
            return false;
    }
    SiteInfo* site = m_pTree->GetSiteRecord(account);
    // Three cases follow: an idle connected session is used again, any other existing session is
    // left alone, and only without a session is a new one started.
    RERUThread* engine = m_pTree->GetFTPThread(account, 0);
    if (engine && engine->IsConnected() && !engine->IsBusy()) {
        // Connected already: the folder is listed on the same session.
        std::string display = m_pTree->GetItemDisplayPath(account) + "\\<root>";
        // Turns the server path into the tree's form: "/pub/a" adds "\pub" and then "\a" after
        // "<root>". Starting at 1 skips the leading slash, and for an empty folder or "/" the loop
        // does not run.
        for (std::size_t start = 1; start < folder.size();) {
            std::size_t end = folder.find('/', start);
            if (end == std::string::npos)
                end = folder.size();
            display += "\\" + folder.substr(start, end - start);
            start = end + 1;
        }
        // A folder already in the tree is opened through the tree. One the tree does not know yet
        // is requested from the server by its path.
        if (m_pTree->FindItemByDisplayPath(display)) {
            m_pTree->OpenRemotePath(display);
        } else {
            auto* command = new FtpCommand;
            InitFtpCommand(command);
            command->Code = kFtpCmdListFolder;
            command->Arg1 = folder.empty() ? "/" : folder;
            command->SessionKind = kBrowseSession;
            command->Notify = m_pTree->GetSafeHwnd();
            // This command stays with this function and is freed right after posting, unlike the
            // connect command below, which goes to StartConnection and is not freed here.
            engine->PostCommand(*command);
            FreeFtpCommand(command);
        }
        return true;
    }
    if (engine)
        return false; // busy: the session is left to what it does
    auto* command = new FtpCommand;
    InitFtpCommand(command);
    // The command gets its own copy of the site. The thread fields are emptied so that the copy
    // does not refer to the account's sessions, and TreeItem ties it back to the account.
    command->Site = new SiteInfo(*site);
    command->Site->Threads = nullptr;
    command->Site->ThreadCount = 0;
    command->Site->TreeItem = account;
    // The folder is put into the copy's host only, so the stored account keeps its own start
    // folder.
    if (!folder.empty())
        command->Site->Host = HostWithFolder(*site, folder);
    command->Origin = win::AfxGetThread();
    command->SessionKind = kBrowseSession;
    command->Notify = m_pTree->GetSafeHwnd();
    command->Code = kFtpCmdConnect;
    m_pTree->StartConnection(account, command, 0);
    return true;
}

// ---- commands

win::LRESULT CBriskFTPTreeView::OnCommandMessage(win::WPARAM wParam, win::LPARAM) {
    // The low word carries the command and the high word the notification code, which matters only
    // for the address box.
    const win::UINT id = win::LOWORD(wParam);
    const int code = win::HIWORD(wParam);
    switch (id) {
    case kCmdAddressGo: OnGo(); break;
    case kAddressBoxId:
        if (code == kAddressSelected && m_pTree) {
            // Uses the entry picked in the drop-down, where OnGo reads the edit text. With nothing
            // current the index is -1 and the text stays empty, so nothing is opened.
            const int index = m_wndAddress.Combo() ? m_wndAddress.Combo()->currentIndex() : -1;
            const std::string text = index >= 0 ? m_wndAddress.GetItemText(index) : std::string();
            if (!text.empty()) {
                if (HasAddressScheme(text))
                    OpenTypedAddress(text);
                else
                    m_pTree->OpenRemotePath(text);
            }
        }
        break;
    case kCmdUpOneLevel:
        if (m_pTree)
            m_pTree->OnTreeCommand(kCmdUpOneLevel);
        break;
    case kCmdToggleMark:
        if (m_pList)
            m_pList->ToggleMark();
        break;
    default:
        // Other commands belong to the main window. They are posted, so they run after this
        // handler has returned.
        if (g_hMainWnd)
            win::PostMessage(g_hMainWnd, win::WM_COMMAND, id, 0);
        break;
    }
    return 0;
}

// Takes screen coordinates, chooses the menu by the kind of item, and blocks until the menu
// closes.
void CBriskFTPTreeView::ShowTreeMenu(int x, int y) {
    if (!m_pTree || !m_pTree->GetWidget())
        return;
    QWidget* tree = m_pTree->GetWidget();
    auto* view = qobject_cast<QTreeWidget*>(tree);
    // Item positions are relative to the tree's viewport, which can start below a header, so the
    // point is mapped to the viewport when there is one.
    const QPoint local = (view ? view->viewport() : tree)->mapFromGlobal(QPoint(x, y));
    win::UINT flags = 0;
    win::HTREEITEM item = m_pTree->HitTest(win::POINT{local.x(), local.y()}, &flags);
    // A click on an item highlights it without changing the selection; a click on empty space
    // falls back to the selected item.
    if (item && (flags & (win::TVHT_ONITEM | win::TVHT_ONITEMRIGHT)))
        m_pTree->SelectDropTarget(item);
    else
        item = m_pTree->GetSelectedItem();
    const std::uint16_t kind = m_pTree->GetItemKind(item);
    // The folder bit is tested first and may stand beside other bits, while an account must match
    // its kind exactly.
    const win::UINT resource = (kind & kFtpFolderBit) ? 10176 : (kind == kFtpAccountKind ? 10172 : 10173);
    QMenu menu(tree);
    win::UINT unused = 0;
    FillMenu(&menu, TreeMenu(resource), unused);
    QAction* chosen = menu.exec(QPoint(x, y));
    // Closing the menu without a choice gives id 0 and sends nothing. SendMessage returns only
    // when the command has been handled; a posted one would run after the highlight is gone.
    const win::UINT id = chosen ? chosen->data().toUInt() : 0;
    // The command acts on the drop-highlighted item; the highlight goes after.
    if (id && g_hMainWnd)
        win::SendMessage(g_hMainWnd, win::WM_COMMAND, id, 0);
    else if (id)
        m_pTree->OnTreeCommand(id);
    m_pTree->SelectDropTarget(nullptr);
}
