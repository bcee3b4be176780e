// The account manager's tab view, its buttons, the field checks and the
// write-back into the tree. The grid view is in sitemanager_grid.cpp.
#include "ftpclient/sitemanager.h"

#include <algorithm>
#include <cstdlib>

#include <strings.h>

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include "core/accountdefaults.h"
#include "core/app.h"
#include "core/appservices.h"
#include "core/localpath.h"
#include "core/mainframe.h"
#include "core/options.h"
#include "filemanager/browsefolderdlg.h"
#include "filemanager/services.h"
#include "ftpclient/accountdlg.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/addressparser.h"
#include "platform/base/modal.h"
#include "platform/ui/xlistctrl.h"
#include "shared/proxytypes.h"

namespace {

// The position of each name is the value stored in SiteInfo::Protocol: the combo box is filled in
// this order, and LoadFields and StoreFields pass its index straight through. OnProtocolChanged
// also compares that index with kProtocolImplicitTls, so the order must not change.
constexpr const char* kProtocolNames[] = {"FTP", "Implicit SSL/TLS (FTPS)", "Explicit SSL/TLS (FTPES)"};
// RelayPage uses the index as the button id, and that id becomes SiteInfo::SocksType. Entry 0 has
// to stay the "no proxy" choice, because EnableProxyFields takes an id above 0 to mean that the
// host fields are needed.
constexpr const char* kSocksTypeNames[] = {"&No proxy", "SOCKS&4 proxy", "SOCKS4&A proxy", "SOCKS&5 proxy",
                                           "&HTTP 1.1 proxy"};
// The index is the button id and the stored TransferMode, so a new mode can only go at the end,
// and the loop count of 3 in BuildTabView has to follow.
constexpr const char* kTransferNames[] = {"Binary mode", "ASCII mode", "Auto detect extension"};
// The order matches pages[] in BuildTabView and kTabHelp below. Moving a tab means moving its
// entry in all three, or the Help button opens the wrong topic.
constexpr const char* kTabNames[] = {"Account", "Site", "Proxy", "Socks", "Transfer", "Folders", "Filters"};
constexpr const char* kExtensions[] = {
    ".asp", ".bat",  ".c",     ".cfm",  ".cgi", ".conf", ".cpp",    ".css", ".dhtml", ".diz",  ".h",    ".hpp",
    ".htm", ".html", ".inc",   ".js",   ".mak", ".nfo",  ".pas",    ".patch", ".php", ".php3", ".php4", ".phtml",
    ".pinerc", ".pl", ".pm",   ".qmail", ".sh", ".shtml", ".sql",   ".tcl", ".tpl",   ".txt",  ".text", ".vbs"};
// QLineEdit cuts longer text at this length, also text set by code, so LoadFields cannot show more
// than 59 characters of a password.
constexpr int kPasswordMax = 59;

// Help contexts by tab, in tab order.
constexpr int kTabHelp[] = {5, 4, 6, 7, 8, 9, 10};

// Record strings are treated as UTF-8 in both directions here and in S. The size is passed along,
// so the conversion does not stop at a zero byte.
QString Q(const std::string& s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string S(const QString& s) {
    return s.toUtf8().toStdString();
}

// Cuts at each bar and keeps empty parts between bars, so that positions still match between two
// lists: "a||b|" gives "a", "" and "b". A closing bar adds no part of its own, and an empty text
// gives an empty list.
std::vector<std::string> SplitBars(const std::string& text) {
    std::vector<std::string> parts;
    std::string part;
    for (char c : text) {
        if (c == '|') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    if (!part.empty())
        parts.push_back(part);
    return parts;
}

} // namespace

// Builds the Host value of a record. With "host//" and "//pub" the result is "host/pub"; a folder
// of just "/" gives "host/". An empty folder returns the address untouched, closing slashes
// included.
std::string HostFromAddressAndFolder(const std::string& address, const std::string& folder) {
    if (folder.empty())
        return address;
    // Every slash between the two goes, so exactly one stands there.
    std::string host = address;
    // The emptiness test comes first because back() on an empty string is undefined, and an
    // address made only of slashes ends up empty here.
    while (!host.empty() && host.back() == '/')
        host = RemoveTrailingSlash(host);
    std::string rest = folder;
    while (!rest.empty() && rest.front() == '/')
        rest = RemoveLeadingSlash(rest);
    return host + "/" + rest;
}

// Pairs the two bar-separated lists by position and stops at the shorter one: "/a|/b|" beside
// "/x|" gives the single pair /a with /x, and /b is left out.
std::vector<std::pair<std::string, std::string>> SplitSyncFolders(const SiteInfo& site) {
    const std::vector<std::string> remote = SplitBars(site.SyncRemoteFolders);
    const std::vector<std::string> local = SplitBars(site.SyncLocalFolders);
    std::vector<std::pair<std::string, std::string>> pairs;
    for (std::size_t i = 0; i < remote.size() && i < local.size(); ++i)
        pairs.emplace_back(remote[i], local[i]);
    return pairs;
}

// The reverse of SplitSyncFolders. Both strings are rebuilt together and a pair with an empty half
// is skipped whole, because a part missing from one string alone would shift every later pair.
void JoinSyncFolders(SiteInfo& site, const std::vector<std::pair<std::string, std::string>>& pairs) {
    site.SyncRemoteFolders.clear();
    site.SyncLocalFolders.clear();
    for (const auto& [remote, local] : pairs) {
        if (remote.empty() || local.empty())
            continue;
        site.SyncRemoteFolders += remote + "|";
        site.SyncLocalFolders += local + "|";
    }
}

// Takes all settings of another account but keeps what ties the target to its own place: its
// names, tree item and thread data. Apply relies on this when it writes a row over the live tree
// record, whose thread fields must not be replaced by the dialog's older copy.
void CopyAccountSettings(SiteInfo& to, const SiteInfo& from) {
    // Working on a full copy means that a field added to SiteInfo later is copied without a change
    // here. A new field that belongs to the account's identity or running state needs its own line
    // below.
    SiteInfo copy = from;
    copy.ItemName = to.ItemName;
    copy.FullName = to.FullName;
    copy.LogName = to.LogName;
    copy.TreeItem = to.TreeItem;
    copy.Threads = to.Threads;
    copy.ThreadCount = to.ThreadCount;
    to = std::move(copy);
}

// The index is 0 for the search pattern, 1 for accept and 2 for reject, the same order as
// Controls::filters; other values fall back to 0. A list is created and read from the profile at
// its first use, then shared by every later dialog, so what Apply adds is there the next time the
// dialog is built.
CRecentList& SiteManagerRecentList(int which) {
    static CRecentList* lists[3] = {};
    static const char* const kNames[3] = {"Recent Find List", "Recent Find Accept List", "Recent Find Reject List"};
    which = which < 0 || which > 2 ? 0 : which;
    if (!lists[which]) {
        // Lives for the process, as the profile's lists do.
        lists[which] = new CRecentList(kNames[which], "Find%d", 20);
        lists[which]->ReadList();
    }
    return *lists[which];
}

// Plain pointers to widgets that belong to their Qt parents, so nothing here is deleted by hand.
// They are null until OnInitDialog has built the views and must not be used after the dialog's
// widgets are gone.
struct CSiteManager::Controls {
    QStackedWidget* views = nullptr;
    QListWidget* list = nullptr;
    QTabWidget* tabs = nullptr;
    QLineEdit* name = nullptr;
    // In the order no upload, no download, no command, no menu, default account. The bits arrays
    // in LoadFields and StoreFields pair with these boxes by index.
    QCheckBox* rights[5] = {};
    QPlainTextEdit* comment = nullptr;
    QLineEdit* address = nullptr;
    QLineEdit* port = nullptr;
    QComboBox* protocol = nullptr;
    QCheckBox* passive = nullptr;
    QCheckBox* utf8 = nullptr;
    QCheckBox* anonymous = nullptr;
    QLineEdit* user = nullptr;
    QLineEdit* password = nullptr;
    QCheckBox* save = nullptr;
    QLineEdit* account = nullptr;
    // For this group, socksType and transfer, the id of the checked button is the value stored in
    // the record. checkedId() is -1 while no button is checked.
    QButtonGroup* proxyType = nullptr;
    QLineEdit* proxyHost = nullptr;
    QLineEdit* proxyPort = nullptr;
    QLineEdit* proxyUser = nullptr;
    QLineEdit* proxyPassword = nullptr;
    QCheckBox* proxySave = nullptr;
    QButtonGroup* socksType = nullptr;
    QLineEdit* socksHost = nullptr;
    QLineEdit* socksPort = nullptr;
    QLineEdit* socksUser = nullptr;
    QLineEdit* socksPassword = nullptr;
    QCheckBox* socksSave = nullptr;
    QCheckBox* socksAuth = nullptr;
    QButtonGroup* transfer = nullptr;
    QLineEdit* extension = nullptr;
    QListWidget* extensionList = nullptr;
    QSpinBox* retries = nullptr;
    QSpinBox* delay = nullptr;
    QSpinBox* timeout = nullptr;
    QLineEdit* ftpFolder = nullptr;
    QLineEdit* localFolder = nullptr;
    // Pattern, accept and reject, in the order SiteManagerRecentList numbers its lists.
    QComboBox* filters[3] = {};
    QPushButton* connect = nullptr;
    QPushButton* toggle = nullptr;
};

CSiteManager::CSiteManager(RERUTreeView& tree, win::HWND parent)
    : win::CDialog(kCaption), m_tree(tree), m_hParent(parent), m_c(std::make_unique<Controls>()) {
    m_bFixedSize = false; // the grid view is sized by the user
}

// Defined here and not in the class, because unique_ptr needs the complete Controls type to delete
// it.
CSiteManager::~CSiteManager() = default;

// The connect result is cleared first, so after a cancelled run the caller does not see the choice
// of an earlier one. OnConnect ends with IDOK just as OnOK does; m_bConnect and m_hConnectItem
// tell the two apart.
int CSiteManager::DoModal() {
    m_bConnect = false;
    m_hConnectItem = nullptr;
    const int result = win::CDialog::DoModal(m_hParent);
    // The grid object is kept until the modal loop has returned, since the closing handlers still
    // read the column layout from it.
    m_pGrid.reset();
    return result;
}

// ---- building

namespace {

// Gives a new widget its dialog control id and hands it back, so creation and numbering fit in one
// expression. FocusField finds widgets through these ids.
template <typename W>
W* Ctl(W* widget, int id) {
    win::CDialog::SetDlgCtrlID(widget, id);
    return widget;
}

// The validator lets the user clear the field, and StoreFields then reads 0 through atoi. The
// range test for a usable port, 1 to 65535, is in CheckFields.
QLineEdit* PortEdit(QWidget* parent, int id) {
    auto* edit = Ctl(new QLineEdit(parent), id);
    edit->setValidator(new QIntValidator(0, 65535, edit));
    edit->setMaximumWidth(80);
    return edit;
}

QLineEdit* PasswordEdit(QWidget* parent, int id) {
    auto* edit = Ctl(new QLineEdit(parent), id);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(kPasswordMax);
    return edit;
}

// Used for retries, delay and timeout. setValue clamps to the range, so a stored value of 250
// would appear as 100 and go back into the record as 100 at the next StoreFields.
QSpinBox* Spin(QWidget* parent, int id) {
    auto* spin = Ctl(new QSpinBox(parent), id);
    spin->setRange(0, 100);
    return spin;
}

// The proxy and the SOCKS tab: a group of type buttons beside host, port,
// user, password and its Save box.
struct RelayIds {
    int host, port, user, password, save;
};
// The members are references to the pointers in Controls, so RelayPage fills in the caller's
// fields directly. The initializers at the calls must follow this member order.
struct RelayControls {
    QButtonGroup*& type;
    QLineEdit*& host;
    QLineEdit*& port;
    QLineEdit*& user;
    QLineEdit*& password;
    QCheckBox*& save;
};

// Builds the page shared by the Proxy and Socks tabs. Widgets made without a parent are adopted by
// the page when the layout takes them. The grid layout is handed back through the last parameter
// so that the caller can add rows of its own below.
QWidget* RelayPage(const char* title, const char* const* typeNames, int types, int firstTypeId, RelayIds ids,
                   RelayControls out, QGridLayout*& grid) {
    auto* page = new QWidget;
    grid = new QGridLayout(page);
    auto* group = new QGroupBox(title);
    auto* column = new QVBoxLayout(group);
    out.type = new QButtonGroup(page);
    for (int i = 0; i < types; ++i) {
        auto* radio = Ctl(new QRadioButton(typeNames[i]), firstTypeId + i);
        // The loop index is the button id, and with it the type value in the record; the control
        // id counts up from firstTypeId alongside.
        out.type->addButton(radio, i);
        column->addWidget(radio);
    }
    // The type box covers one row per type but six at most: five SOCKS types take rows 0 to 4,
    // which leaves row 5 free for the caller's check box, and nine proxy types take rows 0 to 5.
    grid->addWidget(group, 0, 0, std::min(types, 6), 1);
    grid->addWidget(new QLabel("Host name:"), 0, 1);
    out.host = Ctl(new QLineEdit, ids.host);
    grid->addWidget(out.host, 0, 2, 1, 2);
    grid->addWidget(new QLabel("Port:"), 1, 1);
    out.port = PortEdit(page, ids.port);
    grid->addWidget(out.port, 1, 2);
    grid->addWidget(new QLabel("User ID:"), 2, 1);
    out.user = Ctl(new QLineEdit, ids.user);
    grid->addWidget(out.user, 2, 2, 1, 2);
    grid->addWidget(new QLabel("Password:"), 3, 1);
    out.password = PasswordEdit(page, ids.password);
    grid->addWidget(out.password, 3, 2);
    out.save = Ctl(new QCheckBox("Save"), ids.save);
    grid->addWidget(out.save, 3, 3);
    return page;
}

} // namespace

// Creates every control of the tab view first, fills the fixed lists, and connects the signals
// last, so that filling a combo box cannot reach OnFieldChanged while other controls are still
// null. LoadFields puts in the account's values later.
void CSiteManager::BuildTabView(QWidget* page) {
    Controls& c = *m_c;
    auto* row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    c.list = Ctl(new QListWidget(page), kIdAccountList);
    c.list->setMinimumWidth(190);
    c.list->setSelectionMode(QAbstractItemView::SingleSelection);
    row->addWidget(c.list);
    c.tabs = Ctl(new QTabWidget(page), kIdTabs);
    row->addWidget(c.tabs, 1);

    // "Account"
    auto* account = new QWidget;
    auto* ag = new QGridLayout(account);
    ag->addWidget(new QLabel("Name:"), 0, 0);
    c.name = Ctl(new QLineEdit, kIdName);
    ag->addWidget(c.name, 0, 1);
    const char* rightNames[5] = {"No Upload permission", "No Download permission", "No FTP Command permission",
                                 "No Windows context menu", "&Default account"};
    const int rightIds[5] = {kIdNoUpload, kIdNoDownload, kIdNoCommand, kIdNoMenu, kIdDefault};
    for (int i = 0; i < 5; ++i) {
        c.rights[i] = Ctl(new QCheckBox(rightNames[i]), rightIds[i]);
        ag->addWidget(c.rights[i], 1 + i, 0, 1, 2);
    }
    ag->addWidget(new QLabel("Enter comments:"), 6, 0, 1, 2);
    c.comment = Ctl(new QPlainTextEdit, kIdComment);
    ag->addWidget(c.comment, 7, 0, 1, 2);

    // "Site"
    auto* site = new QWidget;
    auto* sg = new QGridLayout(site);
    sg->addWidget(new QLabel("Address:"), 0, 0);
    c.address = Ctl(new QLineEdit, kIdAddress);
    sg->addWidget(c.address, 0, 1, 1, 3);
    sg->addWidget(new QLabel("Port:"), 1, 0);
    c.port = PortEdit(site, kIdPort);
    sg->addWidget(c.port, 1, 1);
    sg->addWidget(new QLabel("Protocol:"), 2, 0);
    c.protocol = Ctl(new QComboBox, kIdProtocol);
    for (const char* name : kProtocolNames)
        c.protocol->addItem(name);
    sg->addWidget(c.protocol, 2, 1, 1, 3);
    c.passive = Ctl(new QCheckBox("Passive mode"), kIdPassive);
    c.utf8 = Ctl(new QCheckBox("Use UTF-8 if possible"), kIdUtf8);
    c.anonymous = Ctl(new QCheckBox("Anonymous"), kIdAnonymous);
    sg->addWidget(c.passive, 3, 1);
    sg->addWidget(c.utf8, 3, 2, 1, 2);
    sg->addWidget(c.anonymous, 4, 1);
    sg->addWidget(new QLabel("User ID:"), 5, 0);
    c.user = Ctl(new QLineEdit, kIdUser);
    sg->addWidget(c.user, 5, 1, 1, 3);
    sg->addWidget(new QLabel("Password:"), 6, 0);
    c.password = PasswordEdit(site, kIdPassword);
    sg->addWidget(c.password, 6, 1, 1, 2);
    c.save = Ctl(new QCheckBox("Save"), kIdSave);
    sg->addWidget(c.save, 6, 3);
    sg->addWidget(new QLabel("Account:"), 7, 0);
    c.account = Ctl(new QLineEdit, kIdAccount);
    sg->addWidget(c.account, 7, 1, 1, 3);
    sg->setRowStretch(8, 1);

    // "Proxy" and "Socks"
    QGridLayout* pg = nullptr;
    // The 9 has to match the number of entries in kProxyLogonTypeNames, and the ids from
    // kIdProxyTypeFirst upward have to be free for that many buttons.
    QWidget* proxy = RelayPage("Proxy type", kProxyLogonTypeNames, 9, kIdProxyTypeFirst,
                               {kIdProxyHost, kIdProxyPort, kIdProxyUser, kIdProxyPassword, kIdProxySave},
                               {c.proxyType, c.proxyHost, c.proxyPort, c.proxyUser, c.proxyPassword, c.proxySave}, pg);
    pg->setRowStretch(5, 1);
    QGridLayout* kg = nullptr;
    QWidget* socks = RelayPage("Sock type", kSocksTypeNames, 5, kIdSocksTypeFirst,
                               {kIdSocksHost, kIdSocksPort, kIdSocksUser, kIdSocksPassword, kIdSocksSave},
                               {c.socksType, c.socksHost, c.socksPort, c.socksUser, c.socksPassword, c.socksSave}, kg);
    c.socksAuth = Ctl(new QCheckBox("U&se User / Pass (for SOCKS5 and HTTP 1.1 only)"), kIdSocksAuth);
    // Row 5 is the first one below the five SOCKS types, and the box spans all four columns.
    kg->addWidget(c.socksAuth, 5, 0, 1, 4);
    kg->setRowStretch(6, 1);

    // "Transfer"
    auto* transfer = new QWidget;
    auto* tg = new QGridLayout(transfer);
    auto* modes = new QGroupBox("Transmission Type");
    auto* ml = new QVBoxLayout(modes);
    c.transfer = new QButtonGroup(transfer);
    for (int i = 0; i < 3; ++i) {
        auto* radio = Ctl(new QRadioButton(kTransferNames[i]), kIdTransferFirst + i);
        c.transfer->addButton(radio, i);
        ml->addWidget(radio);
    }
    tg->addWidget(modes, 0, 0, 1, 2);
    c.extension = Ctl(new QLineEdit, kIdExtension);
    tg->addWidget(c.extension, 1, 0);
    auto* add = Ctl(new QPushButton("Add"), kIdAdd);
    tg->addWidget(add, 1, 1);
    c.extensionList = Ctl(new QListWidget, kIdExtensionList);
    // Several extensions can be marked at once; OnAddExtensions appends all the marked ones to the
    // edit field.
    c.extensionList->setSelectionMode(QAbstractItemView::ExtendedSelection);
    for (const char* extension : kExtensions)
        c.extensionList->addItem(extension);
    tg->addWidget(c.extensionList, 2, 0, 4, 2);
    tg->addWidget(new QLabel("Number of retries:"), 0, 2);
    c.retries = Spin(transfer, kIdRetries);
    tg->addWidget(c.retries, 0, 3);
    tg->addWidget(new QLabel("Delay retry:"), 1, 2);
    c.delay = Spin(transfer, kIdDelay);
    tg->addWidget(c.delay, 1, 3);
    tg->addWidget(new QLabel("Timeout:"), 2, 2);
    c.timeout = Spin(transfer, kIdTimeout);
    tg->addWidget(c.timeout, 2, 3);

    // "Folders"
    auto* folders = new QWidget;
    auto* fg = new QGridLayout(folders);
    fg->addWidget(new QLabel("FTP folder:"), 0, 0);
    c.ftpFolder = Ctl(new QLineEdit, kIdFtpFolder);
    fg->addWidget(c.ftpFolder, 0, 1, 1, 2);
    fg->addWidget(new QLabel("Local folder:"), 1, 0);
    c.localFolder = Ctl(new QLineEdit, kIdLocalFolder);
    fg->addWidget(c.localFolder, 1, 1);
    auto* browse = Ctl(new QPushButton("..."), kIdBrowse);
    browse->setMaximumWidth(32);
    fg->addWidget(browse, 1, 2);
    fg->setRowStretch(2, 1);

    // "Filters"
    auto* filters = new QWidget;
    auto* lg = new QGridLayout(filters);
    const char* filterLabels[3] = {"Search pattern:", "Accept extension:", "Reject extension:"};
    const int filterIds[3] = {kIdPattern, kIdAccept, kIdReject};
    for (int i = 0; i < 3; ++i) {
        lg->addWidget(new QLabel(filterLabels[i]), i, 0);
        c.filters[i] = Ctl(new QComboBox, filterIds[i]);
        c.filters[i]->setEditable(true);
        CRecentList& recent = SiteManagerRecentList(i);
        // The list is read up to its first empty entry, which marks the end of the used ones.
        for (int n = 0; n < recent.GetCount() && !recent[n].empty(); ++n)
            c.filters[i]->addItem(Q(recent[n]));
        lg->addWidget(c.filters[i], i, 1);
    }
    lg->addWidget(new QLabel("Extensions can be separated by comma, semicolon, or space."), 3, 0, 1, 2);
    lg->setRowStretch(4, 1);

    QWidget* pages[7] = {account, site, proxy, socks, transfer, folders, filters};
    for (int i = 0; i < 7; ++i)
        c.tabs->addTab(pages[i], kTabNames[i]);

    // Every change goes into the current row's copy.
    auto changed = [this] { OnFieldChanged(); };
    // The name, the protocol, the anonymous box and the two type groups are missing here on
    // purpose: each has its own handler below that does more and then calls OnFieldChanged itself.
    // Using the page as context ends the connections together with it.
    for (QLineEdit* edit : {c.address, c.port, c.password, c.user, c.account, c.proxyHost, c.proxyPort,
                            c.proxyPassword, c.proxyUser, c.localFolder, c.ftpFolder, c.extension, c.socksPort,
                            c.socksUser, c.socksPassword, c.socksHost})
        QObject::connect(edit, &QLineEdit::textChanged, page, changed);
    QObject::connect(c.comment, &QPlainTextEdit::textChanged, page, changed);
    for (QSpinBox* spin : {c.retries, c.delay, c.timeout})
        QObject::connect(spin, &QSpinBox::valueChanged, page, changed);
    for (QCheckBox* box : {c.rights[0], c.rights[1], c.rights[2], c.rights[3], c.rights[4], c.passive, c.utf8,
                           c.save, c.proxySave, c.socksSave, c.socksAuth})
        QObject::connect(box, &QCheckBox::toggled, page, changed);
    // idClicked comes from a click and not from setChecked, so LoadFields can check buttons
    // without starting this handler. That is also why LoadFields calls EnableProxyFields itself.
    QObject::connect(c.transfer, &QButtonGroup::idClicked, page, changed);
    for (QComboBox* combo : c.filters)
        QObject::connect(combo, &QComboBox::currentTextChanged, page, changed);
    QObject::connect(c.proxyType, &QButtonGroup::idClicked, page, [this] {
        EnableProxyFields();
        OnFieldChanged();
    });
    QObject::connect(c.socksType, &QButtonGroup::idClicked, page, [this] {
        EnableProxyFields();
        OnFieldChanged();
    });
    QObject::connect(c.anonymous, &QCheckBox::toggled, page, [this] {
        EnableLogonFields();
        OnFieldChanged();
    });
    QObject::connect(c.name, &QLineEdit::textChanged, page, [this] { OnNameChanged(); });
    QObject::connect(c.protocol, &QComboBox::currentIndexChanged, page, [this] { OnProtocolChanged(); });
    QObject::connect(add, &QPushButton::clicked, page, [this] { OnAddExtensions(); });
    QObject::connect(browse, &QPushButton::clicked, page, [this] { OnBrowseLocalFolder(); });
    // Moving the list's current row from code sends this signal too. Such places set m_bLoading
    // around the move, which keeps SelectRow from running a second time or on a half-updated
    // state.
    QObject::connect(c.list, &QListWidget::currentRowChanged, page, [this](int row) {
        if (!m_bLoading)
            SelectRow(row);
    });
    QObject::connect(c.list, &QListWidget::itemDoubleClicked, page, [this] { OnConnect(); });
    QObject::connect(c.tabs, &QTabWidget::currentChanged, page, [this] { EnableProxyFields(); });
}

// Builds both views, then the buttons, then fills m_rows with copies of all the accounts and shows
// the selected one. The views have to exist before LoadFields and LayOutView, which use their
// controls. Edits go into the copies and reach the tree through Apply; only OnNew adds to the tree
// at once.
win::BOOL CSiteManager::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    Controls& c = *m_c;
    auto* layout = new QVBoxLayout(dialog);
    c.views = new QStackedWidget(dialog);
    auto* tabPage = new QWidget;
    BuildTabView(tabPage);
    c.views->addWidget(tabPage);
    auto* gridPage = new QWidget;
    auto* gridLayout = new QVBoxLayout(gridPage);
    gridLayout->setContentsMargins(0, 0, 0, 0);
    BuildGrid(gridPage);
    gridLayout->addWidget(m_pGrid->GetWidget());
    c.views->addWidget(gridPage);
    layout->addWidget(c.views, 1);

    auto* buttons = new QHBoxLayout;
    auto button = [&](const char* text, int id, auto handler) {
        auto* b = Ctl(new QPushButton(text, dialog), id);
        // Without this, Qt makes a focused push button the default one, and Enter would press it
        // instead of OK.
        b->setAutoDefault(false);
        QObject::connect(b, &QPushButton::clicked, dialog, handler);
        buttons->addWidget(b);
        return b;
    };
    button("New", kIdNew, [this] { OnNew(); });
    button("Copy from...", kIdCopyFrom, [this] { OnCopyFrom(); });
    c.connect = button("Connect", kIdConnect, [this] { OnConnect(); });
    button("OK", win::IDOK, [this] { OnOK(); })->setDefault(true);
    button("Cancel", win::IDCANCEL, [this] { OnCancel(); });
    buttons->addStretch();
    c.toggle = button("List View", kIdToggle, [this] { ToggleView(); });
    button("&Help", kIdHelp, [this] { ShowHelpContext(static_cast<win::DWORD>(HelpContext())); });
    layout->addLayout(buttons);

    // The accounts of the whole tree; the caller's, the last connected, or the first.
    win::HTREEITEM select = m_bStartWithNew ? nullptr : m_hSelectItem;
    // Row n of m_rows and row n of the list widget stand for the same account from here on, and
    // m_nCurrent indexes both. A negative result means that nothing was found to select; the first
    // account is then taken if there is one.
    int selected = m_tree.FillAccountList(nullptr, select, m_rows);
    if (selected < 0 && !m_rows.empty())
        selected = 0;
    m_bLoading = true;
    for (const SiteInfo& site : m_rows)
        c.list->addItem(Q(RowText(site)));
    m_bLoading = false;
    m_nCurrent = selected;
    if (m_nCurrent >= 0) {
        m_bLoading = true;
        c.list->setCurrentRow(m_nCurrent);
        m_bLoading = false;
        LoadFields(m_rows[m_nCurrent]);
    } else {
        // With an empty tree the fields show a default record and m_nCurrent stays -1, which makes
        // OnFieldChanged drop anything typed.
        LoadFields(SiteInfo{});
    }
    UpdateConnectButton();

    m_bGridView = TheApp().GetProfileInt("QConnect", "Global View", 0) != 0;
    LayOutView();
    if (m_bGridView)
        RestorePlacement(false);
    if (m_bStartWithNew)
        QTimer::singleShot(0, dialog, [this] { OnNew(); });
    return win::TRUE;
}

// The account's path as it will read once the dialog's name is applied.
std::string CSiteManager::RowText(const SiteInfo& site) const {
    // A row without a tree item has no group to show, so its name stands alone.
    if (!site.TreeItem)
        return site.ItemName;
    // The path is built from the parent and the row's own name, because the tree item keeps its
    // old text until Apply. An account "A" in group "Work" reads "Work\A", and follows at once
    // when the name is edited.
    const std::string group = m_tree.GetItemDisplayPath(m_tree.GetParentItem(site.TreeItem));
    return group.empty() ? site.ItemName : group + "\\" + site.ItemName;
}

// Switches the page and the size rules to match m_bGridView, which the caller sets beforehand. It
// moves no data between rows, fields and grid; ToggleView does that around this call.
void CSiteManager::LayOutView() {
    Controls& c = *m_c;
    QDialog* dialog = Dialog();
    c.views->setCurrentIndex(m_bGridView ? 1 : 0);
    c.toggle->setText(m_bGridView ? "Tab View" : "List View");
    // Only the grid view is sized by the user.
    dialog->setSizeGripEnabled(m_bGridView);
    if (m_bGridView) {
        dialog->setMinimumSize(400, 250);
        // Lifts the limits that setFixedSize left behind from the tab view; otherwise the grid
        // view could not be resized.
        dialog->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        // The tab view is often narrower than this, so a change from a width of 720 opens the grid
        // at 900 by 460. A saved size, if there is one, is applied afterwards by RestorePlacement.
        if (dialog->width() < 760)
            dialog->resize(900, 460);
    } else {
        dialog->setMinimumSize(0, 0);
        dialog->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
        dialog->adjustSize();
        // The fixed size is the larger of the layout's wish and 720 by 470, taken separately for
        // width and height: a hint of 650 by 500 gives 720 by 500.
        dialog->setFixedSize(dialog->sizeHint().expandedTo(QSize(720, 470)));
    }
    EnableProxyFields();
    EnableLogonFields();
}

// ---- fields

void CSiteManager::LoadFields(const SiteInfo& site) {
    Controls& c = *m_c;
    // Each setter below can fire a change signal. Without the flag the first one would run
    // StoreFields and write the previous account's remaining fields into the current row. The flag
    // is cleared at the end, not restored, so a caller that needs it afterwards has to set it
    // again.
    m_bLoading = true;
    c.name->setText(Q(site.ItemName));
    const std::uint32_t bits[5] = {kRightNoUpload, kRightNoDownload, kRightNoRawCommand, kRightNoShellMenu,
                                   kRightDefaultAccount};
    for (int i = 0; i < 5; ++i)
        c.rights[i]->setChecked((site.Rights & bits[i]) != 0);
    c.comment->setPlainText(Q(site.Comment));
    c.address->setText(Q(site.Address));
    c.port->setText(QString::number(site.Port));
    // A protocol value outside the three known ones shows as the first entry.
    c.protocol->setCurrentIndex(site.Protocol >= 0 && site.Protocol < 3 ? site.Protocol : 0);
    c.passive->setChecked(site.Passive != 0);
    c.utf8->setChecked(site.Utf8 != 0);
    c.anonymous->setChecked(site.Anonymous != 0);
    c.user->setText(Q(site.User));
    // An unsaved password is not shown.
    c.password->setText(site.SavePassword ? Q(site.Password) : QString());
    c.save->setChecked(site.SavePassword != 0);
    c.account->setText(Q(site.Account));
    // button() returns null for an id that has no button, so a type value outside the list must
    // not be dereferenced.
    if (QAbstractButton* b = c.proxyType->button(site.ProxyLogonType))
        b->setChecked(true);
    c.proxyHost->setText(Q(site.ProxyHost));
    c.proxyPort->setText(QString::number(site.ProxyPort));
    c.proxyUser->setText(Q(site.ProxyUser));
    c.proxyPassword->setText(site.SaveProxyPassword ? Q(site.ProxyPassword) : QString());
    c.proxySave->setChecked(site.SaveProxyPassword != 0);
    if (QAbstractButton* b = c.socksType->button(site.SocksType))
        b->setChecked(true);
    c.socksHost->setText(Q(site.SocksHost));
    c.socksPort->setText(QString::number(site.SocksPort));
    c.socksUser->setText(Q(site.SocksUser));
    c.socksPassword->setText(site.SaveSocksPassword ? Q(site.SocksPassword) : QString());
    c.socksSave->setChecked(site.SaveSocksPassword != 0);
    c.socksAuth->setChecked(site.SocksUseAuth != 0);
    if (QAbstractButton* b = c.transfer->button(site.TransferMode))
        b->setChecked(true);
    c.extension->setText(Q(site.AsciiExtensions));
    c.retries->setValue(static_cast<int>(site.RetryLimit));
    c.delay->setValue(site.RetryDelay);
    c.timeout->setValue(site.Timeout);
    c.ftpFolder->setText(Q(site.RemoteFolder));
    c.localFolder->setText(Q(site.LocalFolder));
    const std::string* texts[3] = {&site.Pattern, &site.Accept, &site.Reject};
    for (int i = 0; i < 3; ++i)
        c.filters[i]->setCurrentText(Q(*texts[i]));
    // The synchronized folders have no control in the tab view. They are parked in m_syncPairs so
    // that StoreFields can put them back unchanged.
    m_syncPairs = SplitSyncFolders(site);
    m_bLoading = false;
    // Called after the values are in, because the enabled state depends on the type buttons and
    // the anonymous box just set.
    EnableProxyFields();
    EnableLogonFields();
}

// Copies every control of the tab view into the record, the reverse of LoadFields. It overwrites
// the whole set of fields, so it belongs to the account the controls currently show.
void CSiteManager::StoreFields(SiteInfo& site) {
    Controls& c = *m_c;
    site.ItemName = S(c.name->text());
    const std::uint32_t bits[5] = {kRightNoUpload, kRightNoDownload, kRightNoRawCommand, kRightNoShellMenu,
                                   kRightDefaultAccount};
    for (int i = 0; i < 5; ++i)
        site.Rights = c.rights[i]->isChecked() ? site.Rights | bits[i] : site.Rights & ~bits[i];
    site.Comment = S(c.comment->toPlainText());
    site.Address = S(c.address->text()).c_str();
    site.Port = std::atoi(S(c.port->text()).c_str());
    site.Protocol = c.protocol->currentIndex();
    site.Passive = c.passive->isChecked();
    site.Utf8 = c.utf8->isChecked();
    site.Anonymous = c.anonymous->isChecked();
    // The anonymous logon replaces what stands in the disabled fields, but the fields keep their
    // text. Clearing the box therefore stores the typed user and password again, as long as no
    // other account was loaded meanwhile.
    if (site.Anonymous) {
        site.User = "anonymous";
        site.Password = GetDefaultAnonymousPassword();
    } else {
        site.User = S(c.user->text());
        site.Password = S(c.password->text());
    }
    site.SavePassword = c.save->isChecked();
    site.Account = S(c.account->text());
    // With no button checked, checkedId() is -1; max turns that into type 0.
    site.ProxyLogonType = std::max(0, c.proxyType->checkedId());
    site.ProxyHost = S(c.proxyHost->text());
    site.ProxyPort = std::atoi(S(c.proxyPort->text()).c_str());
    site.ProxyUser = S(c.proxyUser->text());
    site.ProxyPassword = S(c.proxyPassword->text());
    site.SaveProxyPassword = c.proxySave->isChecked();
    site.SocksType = std::max(0, c.socksType->checkedId());
    site.SocksHost = S(c.socksHost->text());
    site.SocksPort = std::atoi(S(c.socksPort->text()).c_str());
    site.SocksUser = S(c.socksUser->text());
    site.SocksPassword = S(c.socksPassword->text());
    site.SaveSocksPassword = c.socksSave->isChecked();
    site.SocksUseAuth = c.socksAuth->isChecked();
    site.TransferMode = std::max(0, c.transfer->checkedId());
    site.AsciiExtensions = S(c.extension->text());
    site.RetryLimit = static_cast<std::uint32_t>(c.retries->value());
    site.RetryDelay = c.delay->value();
    site.Timeout = c.timeout->value();
    site.RemoteFolder = S(c.ftpFolder->text());
    site.LocalFolder = S(c.localFolder->text());
    // Host is derived and has to follow each change of the address or the FTP folder, so it is
    // rebuilt on every store.
    site.Host = HostFromAddressAndFolder(site.Address, site.RemoteFolder);
    std::string* texts[3] = {&site.Pattern, &site.Accept, &site.Reject};
    for (int i = 0; i < 3; ++i)
        *texts[i] = S(c.filters[i]->currentText());
    JoinSyncFolders(site, m_syncPairs);
}

// Runs for nearly every keystroke and click and keeps the current row up to date, so the checks
// can work on the rows. While values are being loaded, or with no valid current row, the change is
// not meant for a row and is dropped.
void CSiteManager::OnFieldChanged() {
    if (m_bLoading || m_nCurrent < 0 || m_nCurrent >= static_cast<int>(m_rows.size()))
        return;
    StoreFields(m_rows[m_nCurrent]);
}

void CSiteManager::OnNameChanged() {
    if (m_bLoading || m_nCurrent < 0)
        return;
    OnFieldChanged();
    const std::string text = RowText(m_rows[m_nCurrent]);
    m_bLoading = true;
    // takeItem gives up ownership, hence the delete. Taking the current item moves the list's
    // selection to a neighbour, so the flag set above is needed to keep SelectRow away until the
    // row is current again.
    delete m_c->list->takeItem(m_nCurrent);
    m_c->list->insertItem(m_nCurrent, Q(text));
    m_c->list->setCurrentRow(m_nCurrent);
    m_bLoading = false;
}

void CSiteManager::OnProtocolChanged() {
    if (m_bLoading)
        return;
    // A port of the user's own stays; only the other protocol's usual port
    // follows the choice (explicit TLS runs on the plain port).
    const std::string port = S(m_c->port->text().trimmed());
    // Port 21 becomes 990 when implicit TLS is chosen, and 990 goes back to 21 for the other two
    // protocols; 2121 stays. An empty field counts as not chosen by the user.
    if (port.empty() || port == "21" || port == "990") {
        const bool implicit = m_c->protocol->currentIndex() == kProtocolImplicitTls;
        m_c->port->setText(implicit ? "990" : "21");
    }
    // Setting the port text stores the fields already, but not when the text stays the same, as
    // with 21 on a change from plain to explicit TLS. This call makes sure that the new protocol
    // reaches the row.
    OnFieldChanged();
}

// Type 0 means no proxy and -1 means that no button is checked; both disable the fields. The
// contents stay, so choosing a type again brings back what was entered.
void CSiteManager::EnableProxyFields() {
    Controls& c = *m_c;
    const bool proxy = c.proxyType->checkedId() > 0;
    for (QWidget* w : std::initializer_list<QWidget*>{c.proxyHost, c.proxyPort, c.proxyUser, c.proxyPassword,
                                                      c.proxySave})
        w->setEnabled(proxy);
    const bool socks = c.socksType->checkedId() > 0;
    for (QWidget* w : std::initializer_list<QWidget*>{c.socksHost, c.socksPort, c.socksUser, c.socksPassword,
                                                      c.socksSave, c.socksAuth})
        w->setEnabled(socks);
}

// An anonymous logon uses a fixed user and the default password, so the three controls that would
// have no effect are greyed.
void CSiteManager::EnableLogonFields() {
    Controls& c = *m_c;
    const bool named = !c.anonymous->isChecked();
    c.user->setEnabled(named);
    c.password->setEnabled(named);
    c.save->setEnabled(named);
}

void CSiteManager::UpdateConnectButton() {
    // An account that is already connected cannot be connected again from here. Without a current
    // row the button stays enabled; OnConnect then closes the dialog with m_bConnect false.
    const bool connected = m_nCurrent >= 0 && m_rows[m_nCurrent].TreeItem &&
                           m_tree.IsConnected(m_rows[m_nCurrent].TreeItem);
    m_c->connect->setEnabled(!connected);
}

// Takes the control ids of the tab view in both views. In the grid they are translated to a column
// of the current row, and an id without an entry in the table moves nothing. A new refusal in
// CheckFields needs its column here too.
void CSiteManager::FocusField(int id) {
    if (m_bGridView) {
        // The grid's cell of the field, in the row at fault.
        static const std::pair<int, int> kCells[] = {{kIdName, 0},       {kIdAddress, 7},     {kIdPort, 9},
                                                     {kIdProxyHost, 18}, {kIdSocksHost, 24},  {kIdSocksPort, 25},
                                                     {kIdSocksUser, 26}, {kIdSocksPassword, 27}};
        for (const auto& [field, column] : kCells)
            if (field == id && m_nCurrent >= 0) {
                m_pGrid->Table()->setCurrentCell(m_nCurrent, column);
                m_pGrid->Table()->setFocus();
            }
        return;
    }
    QWidget* field = GetDlgItem(id);
    if (!field)
        return;
    // The page that holds the field is brought to the front first, since a widget on a hidden page
    // cannot take the keyboard focus.
    for (int i = 0; i < m_c->tabs->count(); ++i)
        if (m_c->tabs->widget(i)->isAncestorOf(field))
            m_c->tabs->setCurrentIndex(i);
    field->setFocus();
}

// The message comes first and the focus moves after it, as the closing box would otherwise hand
// the focus back. It returns false so that Apply can report and leave in one statement.
bool CSiteManager::Refuse(const std::string& text, int field) {
    win::AfxMessageBox(text.c_str(), win::MB_OK);
    FocusField(field);
    return false;
}

// Returns the text of the first problem found, or an empty string, and sets field to the control
// at fault. The field is written even on success, so only the text tells whether something is
// wrong. With all false, as on a change of row, just the address and the proxy host are tested;
// Apply asks for the ports and the SOCKS data as well.
std::string CSiteManager::CheckFields(const SiteInfo& site, int& field, bool all) const {
    auto validPort = [](int port) { return port >= 1 && port <= 65535; };
    field = kIdAddress;
    if (site.Address.empty())
        return "Please enter FTP address.";
    if (all && !validPort(site.Port))
        return field = kIdPort, "Please enter a valid port for the server!";
    if (site.ProxyLogonType != kProxyLogonNone && site.ProxyHost.empty())
        return field = kIdProxyHost, "Please enter FTP Proxy information.";
    if (!all)
        return {};
    if (site.SocksType != kSocksNone) {
        if (site.SocksHost.empty())
            return field = kIdSocksHost, "Please enter the proxy host!";
        if (!validPort(site.SocksPort))
            return field = kIdSocksPort, "Please enter a valid port for the proxy!";
    }
    // SOCKS4 and SOCKS4A skip this test even when the box is ticked, because the user and password
    // apply to SOCKS5 and HTTP 1.1 only.
    if ((site.SocksType == kSocks5 || site.SocksType == kSocksHttpConnect) && site.SocksUseAuth) {
        if (site.SocksUser.empty())
            return field = kIdSocksUser, "Please enter the username for the proxy server!";
        if (site.SocksPassword.empty())
            return field = kIdSocksPassword, "Please enter the password for the proxy server!";
    }
    return {};
}

void CSiteManager::SelectRow(int row) {
    // Selecting the row that is already current does nothing, so a repeated signal does not reload
    // the fields. The range test also drops the -1 that an empty list reports.
    if (row == m_nCurrent || row < 0 || row >= static_cast<int>(m_rows.size()))
        return;
    // The account being left is stored and checked before m_nCurrent changes, because StoreFields
    // has to write the controls into the row they came from.
    if (m_nCurrent >= 0) {
        StoreFields(m_rows[m_nCurrent]);
        int field = 0;
        const std::string refusal = CheckFields(m_rows[m_nCurrent], field, false);
        if (!refusal.empty()) {
            // The account at fault stays selected.
            m_bLoading = true;
            // A click has already moved the list to the new row, so it is set back, and this
            // happens before the message box opens and runs its own event loop.
            m_c->list->setCurrentRow(m_nCurrent);
            m_bLoading = false;
            Refuse(refusal, field);
            return;
        }
    }
    m_nCurrent = row;
    m_bLoading = true;
    m_c->list->setCurrentRow(row);
    m_bLoading = false;
    LoadFields(m_rows[row]);
    UpdateConnectButton();
}

// ---- buttons

void CSiteManager::OnAddExtensions() {
    std::string text = S(m_c->extension->text());
    // Each marked extension is added with a closing semicolon: an empty field with .css and .h
    // marked receives both as ".css;" and ".h;". Setting the text fires textChanged, which stores
    // the result in the row.
    for (QListWidgetItem* item : m_c->extensionList->selectedItems())
        text += S(item->text()) + ";";
    m_c->extension->setText(Q(text));
}

void CSiteManager::OnBrowseLocalFolder() {
    const std::string folder =
        BrowseForFolderFrom(m_hWnd, kSelectFolderCaption, S(m_c->localFolder->text()), 0);
    // An empty result leaves the folder as it was.
    if (!folder.empty())
        m_c->localFolder->setText(Q(folder));
}

void CSiteManager::OnNew() {
    SiteInfo site;
    // InitSiteInfo gives the base values, the program options then overwrite some of them, and the
    // lines after ApplyDefaultAccountOptions have the last word. Values set before that call may
    // be changed by the options; saved password, rights, patterns and protocol may not.
    InitSiteInfo(&site);
    site.Anonymous = 1;
    site.User = "anonymous";
    site.Password = GetDefaultAnonymousPassword();
    site.Port = 21;
    // Passive mode, the proxies of the Connection pages and the transfer
    // defaults: what the user set in Options is where a new account starts.
    ApplyDefaultAccountOptions(site);
    site.SavePassword = 0;
    site.Rights = 0;
    site.Pattern = TheApp().GetProfileString("QConnect", "Pattern", "");
    site.Accept = TheApp().GetProfileString("QConnect", "Accept", "");
    site.Reject = TheApp().GetProfileString("QConnect", "Reject", "");
    site.Protocol = kProtocolPlain;

    // Below the caller's group (the root without one); the name is unique there.
    win::HTREEITEM group = m_hSelectItem;
    // A selected group or the root takes the new account directly. With an account selected, or an
    // item below one, the account's parent group is used.
    const std::uint16_t kind = m_tree.GetItemKind(group);
    if (kind != kFtpGroupKind && kind != kFtpRootKind)
        group = group ? m_tree.GetParentItem(m_tree.GetAccountItem(group)) : nullptr;
    if (!group)
        group = m_tree.GetRootFtpItem();
    site.ItemName = m_tree.MakeUniqueAccountName(std::string(), std::string(), group);
    // The account goes into the tree right away, since the row needs a tree item for its path and
    // for the name check. It is noted in m_addedAccounts so that OnCancel can take it out again.
    const win::HTREEITEM item = m_tree.AddAccount(site, group);
    if (!item)
        return;
    m_addedAccounts.push_back(item);
    if (m_nCurrent >= 0)
        StoreFields(m_rows[m_nCurrent]);
    // The row starts from the record the tree keeps, not from the local one, so it includes
    // whatever AddAccount filled in.
    SiteInfo copy = *m_tree.GetSiteRecord(item);
    copy.TreeItem = item;
    m_rows.push_back(copy);
    // The new index is set before the list is touched, and the list's own signal is held back, so
    // SelectRow does not run and the fields are loaded directly below.
    m_nCurrent = static_cast<int>(m_rows.size()) - 1;
    m_bLoading = true;
    m_c->list->addItem(Q(RowText(copy)));
    m_c->list->setCurrentRow(m_nCurrent);
    m_bLoading = false;
    LoadFields(copy);
    if (m_bGridView) {
        FillGrid();
        m_pGrid->SetCurSel(m_nCurrent);
    }
    UpdateConnectButton();
    FocusField(kIdName);
}

void CSiteManager::OnCopyFrom() {
    if (m_nCurrent < 0)
        return;
    CAddNewSite chooser(m_tree, m_hWnd);
    if (chooser.DoModal() != win::IDOK || !chooser.m_hChosenItem)
        return;
    const SiteInfo* from = m_tree.GetSiteRecord(chooser.m_hChosenItem);
    if (!from)
        return;
    // An edited copy in this dialog is newer than the tree's record.
    SiteInfo source = *from;
    for (const SiteInfo& row : m_rows)
        if (row.TreeItem == chooser.m_hChosenItem)
            source = row;
    SiteInfo& target = m_rows[m_nCurrent];
    if (m_bGridView) {
        CopyAccountSettings(target, source);
        FillGridRow(m_nCurrent);
    } else {
        // The row is replaced with the chosen account's settings, but the name in the edit field
        // stays. Loading the fields shows the new values, and storing them brings the derived
        // values, such as Host, in line with the controls.
        const std::string name = S(m_c->name->text());
        CopyAccountSettings(target, source);
        target.ItemName = name;
        LoadFields(target);
        StoreFields(target);
    }
}

// Works in three stages: check and normalise the current row, check the names of all rows, then
// write into the tree. Every refusal happens before the first tree change, so a false result
// leaves the accounts in the tree as they were and the dialog open.
bool CSiteManager::Apply(bool connect) {
    if (m_nCurrent >= 0) {
        SiteInfo& site = m_rows[m_nCurrent];
        // In the grid view the controls of the tab view can lag behind the row, and storing them
        // would undo edits made in the grid.
        if (!m_bGridView)
            StoreFields(site);
        int field = 0;
        const std::string refusal = CheckFields(site, field, true);
        if (!refusal.empty())
            return Refuse(refusal, field);
        // The parser works on local copies, which go into the row only on success. A refused
        // address therefore leaves the row with what the user typed.
        std::string address = site.Address, user = site.User, password = site.Password, error;
        int port = site.Port, protocol = site.Protocol, anonymous = site.Anonymous;
        if (!ParseFtpAddress(address, port, user, password, protocol, anonymous, error))
            return Refuse(error, kIdAddress);
        site.Address = address;
        site.Port = port;
        site.User = user;
        site.Password = password;
        site.Protocol = protocol;
        site.Anonymous = anonymous;
        // The parser may have changed the address, so Host is derived again.
        site.Host = HostFromAddressAndFolder(site.Address, site.RemoteFolder);
    }
    // Names: each must be free among its siblings, in any case, with the
    // names the other rows give their accounts.
    auto finalName = [this](win::HTREEITEM item) {
        // Gives the name an item will have after the save: the row's edited name, or the tree's
        // text for items without a row, such as groups. Comparing these final names lets two
        // accounts swap names, while two rows changed to the same name still clash.
        for (const SiteInfo& row : m_rows)
            if (row.TreeItem == item)
                return row.ItemName;
        return m_tree.GetItemText(item);
    };
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        const SiteInfo& site = m_rows[i];
        // Items may have left the tree while the dialog was open; their rows are passed over here
        // and in the write-back.
        if (!site.TreeItem || !m_tree.IsItem(site.TreeItem))
            continue;
        // An empty name counts as a clash of its own, and the sibling loop is then skipped.
        bool clash = site.ItemName.empty();
        const win::HTREEITEM parent = m_tree.GetParentItem(site.TreeItem);
        for (win::HTREEITEM sibling = m_tree.GetChildItem(parent); sibling && !clash;
             sibling = m_tree.GetNextSiblingItem(sibling))
            clash = sibling != site.TreeItem && strcasecmp(finalName(sibling).c_str(), site.ItemName.c_str()) == 0;
        if (clash) {
            // In the tab view the row at fault has to be made current first, since Refuse puts the
            // focus into the name field of the current account.
            if (static_cast<int>(i) != m_nCurrent && !m_bGridView)
                SelectRow(static_cast<int>(i));
            const std::string text = site.ItemName.empty()
                                         ? std::string("Please enter a name for the account.")
                                         : "The name \"" + site.ItemName + "\" is already used here.";
            return Refuse(text, kIdName);
        }
    }
    if (m_nCurrent >= 0) {
        const SiteInfo& site = m_rows[m_nCurrent];
        const std::string* texts[3] = {&site.Pattern, &site.Accept, &site.Reject};
        // Only the current account's filters are remembered, and empty ones are left out, as an
        // empty entry would end the list early when the combo boxes are filled.
        for (int i = 0; i < 3; ++i) {
            if (texts[i]->empty())
                continue;
            SiteManagerRecentList(i).Add(*texts[i]);
            SiteManagerRecentList(i).WriteList();
        }
    }
    // Into the tree. Names may be swapped between siblings: a rename that a
    // sibling's old name still blocks waits for the next pass, and a cycle is
    // broken through a passing name.
    std::vector<const SiteInfo*> renames;
    for (const SiteInfo& site : m_rows)
        if (site.TreeItem && m_tree.IsItem(site.TreeItem) && m_tree.GetItemText(site.TreeItem) != site.ItemName)
            renames.push_back(&site);
    // Swapping A and B: in the first pass both renames are blocked, so the first item gets a
    // passing name. In the second pass the other item becomes A, and in the third the first
    // becomes B. A chain such as A to B and B to C needs no passing name.
    while (!renames.empty()) {
        const std::size_t before = renames.size();
        // The renaming is done inside the predicate, which erase_if calls once per entry; a
        // successful rename drops the entry from the list. The entries point into m_rows, so no
        // row may be added or removed during this loop.
        std::erase_if(renames, [&](const SiteInfo* site) { return m_tree.RenameItem(site->TreeItem, site->ItemName); });
        // An unchanged count means that no rename got through in this pass, so the remaining ones
        // block each other. The entry renamed here stays in the list, because its final name is
        // still to be set.
        if (renames.size() == before)
            m_tree.RenameItem(renames.front()->TreeItem,
                              m_tree.MakeUniqueAccountName("", "", m_tree.GetParentItem(renames.front()->TreeItem)));
    }
    for (const SiteInfo& site : m_rows) {
        if (!site.TreeItem || !m_tree.IsItem(site.TreeItem))
            continue;
        if (SiteInfo* record = m_tree.GetSiteRecord(site.TreeItem)) {
            // Keeps the tree record's own names, item and thread data and replaces the rest. The
            // name is then read back from the tree, which has the final text after the renames.
            CopyAccountSettings(*record, site);
            record->ItemName = m_tree.GetItemText(site.TreeItem);
        }
    }
    // Done after the renames, so that the remembered path has the new name and can be found again.
    if (connect && m_nCurrent >= 0 && m_rows[m_nCurrent].TreeItem)
        m_tree.SetLastAccount(m_tree.GetItemDisplayPath(m_rows[m_nCurrent].TreeItem));
    return true;
}

void CSiteManager::FreeCopies() {
    // With no rows and no current index, a late signal from the controls fails the range tests in
    // OnFieldChanged and SelectRow and has no effect.
    m_rows.clear();
    m_nCurrent = -1;
}

void CSiteManager::SavePlacement() {
    win::WINDOWPLACEMENT placement{};
    placement.length = sizeof placement;
    // The two views keep separate entries, chosen by m_bGridView, so this has to run before the
    // flag changes.
    if (win::GetWindowPlacement(m_hWnd, &placement))
        WriteWindowPlacement(&placement, "Account Manager", m_bGridView ? "List Size" : "Tab Size");
}

void CSiteManager::RestorePlacement(bool keepTopLeft) {
    if (!m_bGridView)
        return; // the tab view keeps its own size
    // Applies the stored size of the grid view, and the position too unless keepTopLeft is set.
    // ToggleView sets it so that the dialog stays where it is on the screen. With no stored entry,
    // the size from LayOutView remains.
    win::WINDOWPLACEMENT placement{};
    if (!ReadWindowPlacement(&placement, "Account Manager", "List Size"))
        return;
    const win::RECT& r = placement.rcNormalPosition;
    QDialog* dialog = Dialog();
    const int width = r.right - r.left, height = r.bottom - r.top;
    if (width > 0 && height > 0)
        dialog->resize(width, height);
    if (!keepTopLeft)
        dialog->move(r.left, r.top);
}

void CSiteManager::OnOK() {
    // A refusal keeps the dialog open with the field at fault focused; nothing is saved or closed
    // in that case.
    if (!Apply(false))
        return;
    SavePlacement();
    TheApp().WriteProfileInt("QConnect", "Global View", m_bGridView ? 1 : 0);
    // The section name has to be spelled exactly as in the other places that read and write it, or
    // the saved column layout is no longer found.
    if (m_bGridView)
        TheApp().WriteProfileString("Acoount List", "Size", m_pGrid->GetColumnLayout().c_str());
    FreeCopies();
    EndDialog(win::IDOK);
}

void CSiteManager::OnConnect() {
    if (!Apply(true))
        return;
    // The tree item is taken out before FreeCopies, which empties the rows and resets m_nCurrent.
    // The caller does the connecting after DoModal has returned.
    m_hConnectItem = m_nCurrent >= 0 ? m_rows[m_nCurrent].TreeItem : nullptr;
    m_bConnect = m_hConnectItem != nullptr;
    SavePlacement();
    TheApp().WriteProfileInt("QConnect", "Global View", m_bGridView ? 1 : 0);
    if (m_bGridView)
        TheApp().WriteProfileString("Acoount List", "Size", m_pGrid->GetColumnLayout().c_str());
    FreeCopies();
    EndDialog(win::IDOK);
}

void CSiteManager::OnCancel() {
    // Edits to existing accounts live only in the rows and vanish with them, but accounts made by
    // OnNew are already in the tree and have to be removed. IsItem skips those that have been
    // deleted in the meantime.
    for (win::HTREEITEM item : m_addedAccounts)
        if (m_tree.IsItem(item))
            m_tree.RemoveAccountItem(item);
    m_addedAccounts.clear();
    // Reading the placement needs a window, so this is skipped when the dialog has none.
    if (m_hWnd && Dialog())
        SavePlacement();
    TheApp().WriteProfileInt("QConnect", "Global View", m_bGridView ? 1 : 0);
    if (m_bGridView && m_pGrid)
        TheApp().WriteProfileString("Acoount List", "Size", m_pGrid->GetColumnLayout().c_str());
    FreeCopies();
    EndDialog(win::IDCANCEL);
}

void CSiteManager::ToggleView() {
    // Saved while m_bGridView still names the old view, so the size lands under the right entry.
    SavePlacement();
    QDialog* dialog = Dialog();
    const QPoint topLeft = dialog->pos();
    if (m_bGridView) {
        TheApp().WriteProfileString("Acoount List", "Size", m_pGrid->GetColumnLayout().c_str());
        m_bGridView = false;
        LayOutView();
        // Edits made in the grid are in the row, so the controls are filled from it; the list is
        // then set to the same account, with its signal held back.
        if (m_nCurrent >= 0)
            LoadFields(m_rows[m_nCurrent]);
        m_bLoading = true;
        m_c->list->setCurrentRow(m_nCurrent);
        m_bLoading = false;
    } else {
        if (m_nCurrent >= 0)
            StoreFields(m_rows[m_nCurrent]);
        m_bGridView = true;
        m_pGrid->SetColumnLayout(TheApp().GetProfileString("Acoount List", "Size", ""));
        FillGrid();
        LayOutView();
        // Runs after LayOutView, which lifts the fixed size; before that the stored size could not
        // take effect.
        RestorePlacement(true);
        m_pGrid->SetCurSel(m_nCurrent);
    }
    // The changes of size above may have shifted the window, so its old corner is restored last.
    dialog->move(topLeft);
}

// The grid view has a single topic, the tab view one per tab. Without a current tab the index is
// -1 and the first tab's topic is used.
int CSiteManager::HelpContext() const {
    if (m_bGridView)
        return 3;
    const int tab = m_c->tabs->currentIndex();
    return tab >= 0 && tab < 7 ? kTabHelp[tab] : kTabHelp[0];
}

win::LRESULT CSiteManager::WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) {
    // The grid's messages pass the row in wParam and the column in lParam. For other messages
    // these two values mean nothing and are not used; the original parameters go on to the base
    // class.
    const int row = static_cast<int>(static_cast<std::intptr_t>(wParam));
    const int column = static_cast<int>(lParam);
    if (message == win::WM_XLISTCTRL_CHECKBOX_CLICKED()) {
        OnGridCheck(row, column);
        return 0;
    }
    // Finished text edits and combo choices are handled alike: the cell is stored at once, so the
    // row is current before any button is pressed.
    if (message == win::WM_XLISTCTRL_EDIT_END() || message == win::WM_XLISTCTRL_COMBO_SELECTION()) {
        StoreGridCell(row, column);
        return 0;
    }
    if (message == win::WM_XLISTCTRL_BUTTON_CLICKED())
        return 0; // the first column's double-click connects (the grid's own handler)
    return win::CDialog::WindowProc(message, wParam, lParam);
}
