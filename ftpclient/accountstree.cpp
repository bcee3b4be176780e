// The accounts tree: its items, lookups and building.
#include "ftpclient/accountstree.h"

#include <strings.h>

#include <QApplication>
#include <QStyle>

#include "core/app.h"
#include "core/options.h"
#include "core/uiresources.h"
#include "ftpclient/ftpbrowserbar.h"
#include "ftpclient/remotelist.h"
#include "ftpclient/services.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/progressthread.h"
#include "platform/base/modal.h"
#include "platform/base/sync.h"

namespace {

// Not an owner. CreateTree sets it and only the destructor clears it, so it still points to the
// tree after DestroyWindow.
RERUTreeView* g_pFtpTree = nullptr;

// strcasecmp folds single bytes, so accented letters in UTF-8 that differ in case stay different.
bool SameText(const std::string& a, const std::string& b, bool ignoreCase) {
    return ignoreCase ? strcasecmp(a.c_str(), b.c_str()) == 0 : a == b;
}

} // namespace

// The icon theme's pictures by their freedesktop names; the style's own
// where the theme has none.
std::vector<QIcon> AccountsTreeImages() {
    QStyle* style = QApplication::style();
    auto picture = [style](const char* name, QStyle::StandardPixmap fallback) {
        QIcon icon = ThemeIcon(name);
        return icon.isNull() ? style->standardIcon(fallback) : icon;
    };
    // Sized by the last index used, so kImageGroup must stay the highest of the image constants.
    // InsertTreeItem hands the same constants to the control as image numbers.
    std::vector<QIcon> images(kImageGroup + 1);
    images[kImageFolder] = picture(kTreeImageNames[0], QStyle::SP_DirClosedIcon);
    images[kImageFolderOpen] = picture(kTreeImageNames[1], QStyle::SP_DirOpenIcon);
    images[kImageRoot] = picture(kTreeImageNames[2], QStyle::SP_DriveNetIcon);
    images[kImageAccountIdle] = picture(kTreeImageNames[3], QStyle::SP_ComputerIcon);
    images[kImageAccountStarted] = picture(kTreeImageNames[4], QStyle::SP_DialogApplyButton);
    images[kImageGroup] = picture(kTreeImageNames[5], QStyle::SP_DirIcon);
    return images;
}

namespace {

// Empty parts are dropped, so leading, doubled and trailing separators do no harm: "/a//b/" gives
// "a" and "b", and an empty path gives no parts.
std::vector<std::string> SplitPath(const std::string& path, char separator) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(separator, start);
        if (end == std::string::npos)
            end = path.size();
        if (end > start)
            parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

} // namespace

RERUTreeView* TheFtpTree() {
    return g_pFtpTree;
}

RERUTreeView::RERUTreeView() {
    m_strLastAccount = TheApp().GetProfileString(DefaultSectionName().c_str(), "quick connect", "");
    m_hThreadsEnded = win::CreateEvent(nullptr, win::TRUE, win::FALSE, nullptr);
}

// The window goes first and from here, not from a base destructor: deleting the items calls
// OnDeleteItem, which must still reach this class and its members. FreeItemData nulls
// m_pQuoteAfterChange when it frees it, so the command is not freed twice.
RERUTreeView::~RERUTreeView() {
    if (GetSafeHwnd())
        DestroyWindow();
    FreeFtpCommand(m_pQuoteAfterChange);
    win::CloseHandle(m_hThreadsEnded);
    if (g_pFtpTree == this)
        g_pFtpTree = nullptr;
}

// The global pointer is set only once the control exists, so a failed Create leaves TheFtpTree as
// it was. In quiet mode the pending timer is not started.
win::BOOL RERUTreeView::CreateTree(win::CWnd* parent) {
    const win::DWORD style =
        win::TVS_HASBUTTONS | win::TVS_HASLINES | win::TVS_LINESATROOT | win::TVS_EDITLABELS | win::TVS_SHOWSELALWAYS;
    if (!Create(style, parent, 0))
        return win::FALSE;
    g_pFtpTree = this;
    SetImageList(AccountsTreeImages());
    RegisterDropTarget();
    if (!g_bQuietMode)
        win::SetTimer(GetSafeHwnd(), kPendingTimer, 100, nullptr);
    return win::TRUE;
}

// The order matters. With m_hCurrentItem null, ForgetShownAccount matches no item and leaves the
// remote list and the bar alone; with m_bShuttingDown set, GetActiveItem and GetAccountItem answer
// null while the items go. DeleteAllItems runs while the control still exists, so that each item's
// data is freed through OnDeleteItem.
win::BOOL RERUTreeView::DestroyWindow() {
    win::KillTimer(GetSafeHwnd(), kPendingTimer);
    m_hCurrentItem = nullptr;
    m_bShuttingDown = win::TRUE;
    m_pDropTarget.reset();
    DeleteAllItems();
    m_hRoot = nullptr;
    return CTreeCtrl::DestroyWindow();
}

// ---- items

FtpTreeItemData* RERUTreeView::Data(win::HTREEITEM item) const {
    return item ? reinterpret_cast<FtpTreeItemData*>(GetItemData(item)) : nullptr;
}

// A null item gives 0, so callers can compare kinds without testing the item first.
std::uint16_t RERUTreeView::GetItemKind(win::HTREEITEM item) const {
    const FtpTreeItemData* data = Data(item);
    return data ? data->kind : 0;
}

// Takes ownership of site in both outcomes: it is deleted when the insert fails, otherwise it
// belongs to the item's data until FreeItemData. Callers must not delete it after a null return.
// Kinds other than root, group and account get the folder pictures.
win::HTREEITEM RERUTreeView::InsertTreeItem(win::HTREEITEM parent, const std::string& text, std::uint16_t kind,
                                            SiteInfo* site, win::HTREEITEM after) {
    int image = kImageFolder, selected = kImageFolderOpen;
    if (kind == kFtpRootKind)
        image = selected = kImageRoot;
    else if (kind == kFtpGroupKind)
        image = selected = kImageGroup;
    else if (kind == kFtpAccountKind)
        image = selected = kImageAccountIdle;
    win::HTREEITEM item = InsertItem(text, image, selected, parent ? parent : win::TVI_ROOT, after);
    if (!item) {
        delete site;
        return nullptr;
    }
    auto* data = new FtpTreeItemData;
    data->kind = kind;
    data->site = site;
    SetItemData(item, reinterpret_cast<win::LPARAM>(data));
    return item;
}

void RERUTreeView::OnDeleteItem(win::HTREEITEM item, win::LPARAM value) {
    FreeItemData(item, reinterpret_cast<FtpTreeItemData*>(value));
}

// Frees what InsertTreeItem and later work hung on the item. The members that hold this item's
// handle are reset first, as they would otherwise name an item that is gone.
void RERUTreeView::FreeItemData(win::HTREEITEM item, FtpTreeItemData* data) {
    if (!data)
        return;
    ForgetShownAccount(item);
    if (item == m_hOldSelection)
        m_hOldSelection = nullptr;
    if (item == m_hRenamedItem)
        m_hRenamedItem = nullptr;
    // A command kept for this account cannot be sent any more, so it is freed and the state around
    // it reset.
    if (item == m_hQuoteAccount) {
        m_hQuoteAccount = nullptr;
        FreeFtpCommand(m_pQuoteAfterChange);
        m_pQuoteAfterChange = nullptr;
        m_strQuoteSession.clear();
        m_bQuoteAwaited = false;
    }
    if (data->site) {
        // The thread objects end and delete themselves; only the table is ours.
        delete[] data->site->Threads;
        delete data->site;
    }
    // Must come before FreeFileList, while the listing is still whole.
    LetListGo(data->listing);
    FreeFileList(data->listing);
    // The queue owns its commands, so each one is freed before the container.
    if (data->pending) {
        for (FtpCommand* command : *data->pending)
            FreeFtpCommand(command);
        delete data->pending;
    }
    delete data;
}

// ---- lookups

win::HTREEITEM RERUTreeView::GetHighlightedItem() {
    // During a drag the row under the pointer counts as the highlighted one, before the selection.
    if (win::HTREEITEM drop = GetDropHilightItem())
        return drop;
    return GetSelectedItem();
}

// Looks at the drop target, then the selection, then the account shown in the remote list.
win::HTREEITEM RERUTreeView::GetActiveItem() {
    if (m_bShuttingDown)
        return nullptr;
    if (win::HTREEITEM item = GetHighlightedItem())
        return item;
    return m_hCurrentItem;
}

// A null item stands for the active one. Use the unguarded form where an answer is needed during
// shutdown.
win::HTREEITEM RERUTreeView::GetAccountItem(win::HTREEITEM item) {
    if (m_bShuttingDown)
        return nullptr;
    return GetAccountItemUnguarded(item ? item : GetActiveItem());
}

// Two remote folders deep, the walk climbs two parents and stops at the account. Groups and the
// root lack the folder bit, so they end the walk at once and give null.
win::HTREEITEM RERUTreeView::GetAccountItemUnguarded(win::HTREEITEM item) const {
    // Remote folders have the kind's top bit set: walk up to their account.
    while (item && (GetItemKind(item) & kFtpFolderBit))
        item = GetParentItem(item);
    return item && GetItemKind(item) == kFtpAccountKind ? item : nullptr;
}

SiteInfo* RERUTreeView::GetSiteRecord(win::HTREEITEM item) {
    FtpTreeItemData* data = Data(GetAccountItem(item));
    return data ? data->site : nullptr;
}

// A valid slot can itself be empty, so null means either no such slot or no thread in it;
// GetFTPThread relies on this and tests the result.
CProgressThread* RERUTreeView::GetConnection(win::HTREEITEM item, int n) {
    SiteInfo* site = GetSiteRecord(item);
    if (!site || !site->Threads || n < 0 || n >= site->ThreadCount)
        return nullptr;
    return site->Threads[n];
}

RERUThread* RERUTreeView::GetFTPThread(win::HTREEITEM item, int n) {
    CProgressThread* connection = GetConnection(item, n);
    return connection ? connection->GetFTPThread() : nullptr;
}

// Only connection 0 decides. An account whose other slots alone have an engine is not connected
// here, though HasEngineThread counts it.
win::BOOL RERUTreeView::IsConnected(win::HTREEITEM item) {
    return GetFTPThread(item, 0) != nullptr;
}

// The test for a null thread is needed: an empty slot also yields null and would pass as a match.
win::BOOL RERUTreeView::IsAccountConnection(win::HTREEITEM item, RERUThread* thread) {
    SiteInfo* site = GetSiteRecord(item);
    if (!site || !thread)
        return win::FALSE;
    for (int n = 0; n < site->ThreadCount; ++n) {
        if (GetFTPThread(item, n) == thread)
            return win::TRUE;
    }
    return win::FALSE;
}

RERUThread* RERUTreeView::FindConnectionByName(win::HTREEITEM item, const std::string& name) {
    SiteInfo* site = GetSiteRecord(item);
    if (!site)
        return nullptr;
    for (int n = 0; n < site->ThreadCount; ++n) {
        RERUThread* engine = GetFTPThread(item, n);
        if (engine && engine->GetJobName() == name)
            return engine;
    }
    return nullptr;
}

win::BOOL RERUTreeView::IsAccountInUse(win::HTREEITEM item) {
    win::HTREEITEM account = GetAccountItem(item);
    return account && AccountInUse(account);
}

// The first account must exist, or two groups, both without an account, would compare equal.
win::BOOL RERUTreeView::IsSameAccount(win::HTREEITEM a, win::HTREEITEM b) {
    win::HTREEITEM first = GetAccountItem(a);
    return first && first == GetAccountItem(b);
}

// The rights bits are denials: a clear bit permits. Without an account the answer is no, and the
// two tests below work the same way.
win::BOOL RERUTreeView::IsUploadAllowed(win::HTREEITEM item) {
    SiteInfo* site = GetSiteRecord(item);
    return site && !(site->Rights & kRightNoUpload);
}

win::BOOL RERUTreeView::IsDownloadAllowed(win::HTREEITEM item) {
    SiteInfo* site = GetSiteRecord(item);
    return site && !(site->Rights & kRightNoDownload);
}

win::BOOL RERUTreeView::IsCommandAllowed(win::HTREEITEM item) {
    SiteInfo* site = GetSiteRecord(item);
    return site && !(site->Rights & kRightNoRawCommand);
}

// Dereferences the data unchecked: AnyAccount calls this only for account items that have a site
// record.
bool RERUTreeView::AccountHasPending(win::HTREEITEM account) {
    FtpTreeItemData* data = Data(account);
    return data->pending && !data->pending->empty();
}

// Threads is indexed without a null test, which relies on ThreadCount being 0 while there is no
// table, as InsertAccount leaves it.
bool RERUTreeView::AccountHasEngineThread(win::HTREEITEM account) {
    SiteInfo* site = Data(account)->site;
    for (int n = 0; n < site->ThreadCount; ++n) {
        if (site->Threads[n] && site->Threads[n]->GetFTPThread())
            return true;
    }
    return false;
}

bool RERUTreeView::AccountInUse(win::HTREEITEM account) {
    // Queue rows of the account count once the queue bar keeps them.
    return AccountHasEngineThread(account);
}

bool RERUTreeView::AccountBusy(win::HTREEITEM account) {
    SiteInfo* site = Data(account)->site;
    for (int n = 0; n < site->ThreadCount; ++n) {
        RERUThread* engine = site->Threads[n] ? site->Threads[n]->GetFTPThread() : nullptr;
        if (engine && engine->IsBusy())
            return true;
    }
    return false;
}

// Wider than AccountHasEngineThread: a slot counts as soon as it holds a thread object, even one
// without an engine.
bool RERUTreeView::AccountHoldsThreads(win::HTREEITEM account) {
    SiteInfo* site = Data(account)->site;
    for (int n = 0; n < site->ThreadCount; ++n) {
        if (site->Threads[n])
            return true;
    }
    return false;
}

// Walks depth first and stops at the first account that passes the test. It enters groups but not
// accounts, so remote folders are not visited. The public callers check m_hRoot first, since a
// null group falls back to it.
bool RERUTreeView::AnyAccount(win::HTREEITEM group, bool (RERUTreeView::*test)(win::HTREEITEM)) {
    if (!group)
        group = m_hRoot;
    for (win::HTREEITEM child = GetChildItem(group); child; child = GetNextSiblingItem(child)) {
        std::uint16_t kind = GetItemKind(child);
        if (kind == kFtpAccountKind && Data(child)->site && (this->*test)(child))
            return true;
        if (kind == kFtpGroupKind && AnyAccount(child, test))
            return true;
    }
    return false;
}

win::BOOL RERUTreeView::HasPendingCommands(win::HTREEITEM group) {
    return m_hRoot && AnyAccount(group, &RERUTreeView::AccountHasPending);
}

win::BOOL RERUTreeView::HasEngineThread(win::HTREEITEM group) {
    return m_hRoot && AnyAccount(group, &RERUTreeView::AccountHasEngineThread);
}

win::BOOL RERUTreeView::IsAnyAccountInUse(win::HTREEITEM group) {
    return m_hRoot && AnyAccount(group, &RERUTreeView::AccountInUse);
}

win::BOOL RERUTreeView::IsAnyConnectionBusy(win::HTREEITEM group) {
    return m_hRoot && AnyAccount(group, &RERUTreeView::AccountBusy);
}

win::BOOL RERUTreeView::HoldsConnectionThreads(win::HTREEITEM group) {
    return m_hRoot && AnyAccount(group, &RERUTreeView::AccountHoldsThreads);
}

// The root's text is left out, so an account Office in the group Work gives "Work\Office" and the
// root itself gives an empty string. This is the form kept in m_strLastAccount,
// m_strDefaultAccount and FullName.
std::string RERUTreeView::GetItemDisplayPath(win::HTREEITEM item) {
    if (!item)
        item = GetActiveItem();
    std::string path;
    for (; item && item != m_hRoot; item = GetParentItem(item))
        path = path.empty() ? GetItemText(item) : GetItemText(item) + "\\" + path;
    return path;
}

// Unlike the display path this includes the root and ends in a backslash.
std::string RERUTreeView::GetItemFullPath(win::HTREEITEM item) {
    if (!item)
        item = GetActiveItem();
    std::string path;
    for (; item; item = GetParentItem(item))
        path = GetItemText(item) + "\\" + path;
    return path;
}

win::HTREEITEM RERUTreeView::FindChildByText(win::HTREEITEM parent, const std::string& text, bool ignoreCase) const {
    for (win::HTREEITEM child = GetChildItem(parent); child; child = GetNextSiblingItem(child)) {
        if (SameText(GetItemText(child), text, ignoreCase))
            return child;
    }
    return nullptr;
}

win::HTREEITEM RERUTreeView::FindItemByDisplayPath(const std::string& path) {
    if (!m_hRoot)
        return nullptr;
    if (SameText(path, kFtpRootText, false)) {
        Expand(m_hRoot, win::TVE_EXPAND);
        return m_hRoot;
    }
    std::vector<std::string> parts = SplitPath(path, '\\');
    // The root's name in front is optional, so paths with and without it find the same item. A
    // path without parts gives the root; a part that is not found ends the loop with null.
    std::size_t first = !parts.empty() && SameText(parts[0], kFtpRootText, true) ? 1 : 0;
    win::HTREEITEM item = m_hRoot;
    for (std::size_t i = first; i < parts.size() && item; ++i)
        item = FindChildByText(item, parts[i], true);
    return item;
}

// Splits a path at the account. "Work\Office\<root>\pub\docs" returns Office and sets remote to
// "/pub/docs"; "Work\Office" leaves remote empty. The folders are not looked up in the tree. A
// path that ends at a group gives null, while the root's own text gives the root.
win::HTREEITEM RERUTreeView::FindAccountByPath(const std::string& path, std::string& remote) {
    remote.clear();
    if (!m_hRoot)
        return nullptr;
    if (SameText(path, kFtpRootText, false))
        return m_hRoot;
    std::vector<std::string> parts = SplitPath(path, '\\');
    win::HTREEITEM item = m_hRoot;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        item = FindChildByText(item, parts[i], true);
        if (!item)
            return nullptr;
        if (GetItemKind(item) != kFtpAccountKind)
            continue;
        // The rest is a folder below "<root>", as a server path.
        for (std::size_t j = i + 1; j < parts.size(); ++j) {
            if (j == i + 1 && parts[j] == "<root>")
                continue;
            remote += "/" + parts[j];
        }
        return item;
    }
    return nullptr;
}

// Groups come first, in the order they were made; accounts follow in name
// order (byte comparison). A tree loaded from its file keeps its order.
win::HTREEITEM RERUTreeView::GetInsertAfterItem(win::HTREEITEM parent, const std::string& name, win::BOOL isAccount) {
    win::HTREEITEM lastGroup = nullptr;
    for (win::HTREEITEM child = GetChildItem(parent); child; child = GetNextSiblingItem(child)) {
        if (GetItemKind(child) == kFtpGroupKind)
            lastGroup = child;
    }
    win::HTREEITEM after = lastGroup;
    // With a group G and the accounts Alpha and Delta, Beta passes Alpha, stops at Delta and goes
    // after Alpha. A name lower than all accounts goes after the last group, or first when there
    // is none. Bytes decide, so "Zeta" comes before "alpha".
    for (win::HTREEITEM child = GetChildItem(parent); isAccount && child; child = GetNextSiblingItem(child)) {
        if (GetItemKind(child) == kFtpGroupKind)
            continue;
        if (GetItemText(child).compare(name) >= 0)
            break;
        after = child;
    }
    return after ? after : win::TVI_FIRST;
}

std::string RERUTreeView::MakeUniqueAccountName(const std::string& wanted, const std::string& host,
                                                win::HTREEITEM parent) {
    if (!parent)
        parent = ActiveGroup();
    std::string name = wanted;
    if (name.empty()) {
        name = host;
        // These characters separate paths or look like it; a backslash in a name would split the
        // item's display path. A host "ftp.local:21" becomes "ftp_local_21". A name given in
        // wanted is not altered.
        for (char& c : name) {
            if (c == '\\' || c == '/' || c == ':' || c == '.')
                c = '_';
        }
    }
    if (name.empty())
        name = "New Site";
    // A taken name is not numbered itself but replaced: if "Office" exists the result is "New Site
    // 2", then "New Site 3" if that is taken too. Only direct children of the parent are compared.
    for (int n = 2; FindChildByText(parent, name, true); ++n)
        name = "New Site " + std::to_string(n);
    return name;
}

// The item itself is skipped, so a rename that changes only the case is allowed. Pass null for an
// item not yet in the tree.
bool RERUTreeView::IsSiblingNameTaken(win::HTREEITEM parent, const std::string& name, win::HTREEITEM item) const {
    for (win::HTREEITEM child = GetChildItem(parent); child; child = GetNextSiblingItem(child)) {
        if (child != item && GetItemKind(child) != kFtpFolderKind && SameText(GetItemText(child), name, true))
            return true;
    }
    return false;
}

// Appends to copies without clearing it, and the result is an index into the whole vector. The
// match is the item select or, when that is null, the last connected account by display path; -1
// when neither is found.
int RERUTreeView::FillAccountList(win::HTREEITEM group, win::HTREEITEM select, std::vector<SiteInfo>& copies) {
    int found = -1;
    // A lambda cannot name itself, so it receives itself as a parameter to recurse into groups.
    auto walk = [&](auto& self, win::HTREEITEM at) -> void {
        for (win::HTREEITEM child = GetChildItem(at); child; child = GetNextSiblingItem(child)) {
            const std::uint16_t kind = GetItemKind(child);
            if (kind == kFtpGroupKind) {
                self(self, child);
            } else if (kind == kFtpAccountKind && Data(child)->site) {
                const bool chosen = select ? child == select : GetItemDisplayPath(child) == m_strLastAccount;
                if (chosen && found < 0)
                    found = static_cast<int>(copies.size());
                copies.push_back(*Data(child)->site);
                // Points the copy at its item, which is how the choosers get from a copy back to
                // the tree.
                copies.back().TreeItem = child;
            }
        }
    };
    walk(walk, group ? group : m_hRoot);
    return found;
}

// An unchanged name succeeds without any work. A sibling's name is refused without a message;
// OnEndLabelEdit checks for that first so it can show one.
win::BOOL RERUTreeView::RenameItem(win::HTREEITEM item, const std::string& name) {
    const std::uint16_t kind = GetItemKind(item);
    if (name.empty() || (kind != kFtpGroupKind && kind != kFtpAccountKind))
        return win::FALSE;
    if (GetItemText(item) == name)
        return win::TRUE;
    if (IsSiblingNameTaken(GetParentItem(item), name, item))
        return win::FALSE;
    const std::string oldPath = GetItemDisplayPath(item);
    SetItemText(item, name);
    // The two paths must be read on either side of SetItemText. Renaming Work to Job turns the
    // last account "Work\Office" into "Job" plus "\Office". The backslash in the prefix test keeps
    // "Workshop\Office" out.
    const std::string newPath = GetItemDisplayPath(item);
    // The last connected account may be this one or below this group.
    if (m_strLastAccount == oldPath)
        m_strLastAccount = newPath;
    else if (kind == kFtpGroupKind && m_strLastAccount.rfind(oldPath + "\\", 0) == 0)
        m_strLastAccount = newPath + m_strLastAccount.substr(oldPath.size());
    // The accounts below a renamed group store their full path, so each must be attached again.
    // The callback gets the old full name and runs only when that name changed.
    auto follow = [&](auto& self, win::HTREEITEM at) -> void {
        if (GetItemKind(at) == kFtpAccountKind) {
            if (SiteInfo* site = Data(at)->site) {
                const std::string oldFullName = site->FullName;
                site->ItemName = GetItemText(at);
                AttachAccount(at, site);
                if (onAccountRenamed && oldFullName != site->FullName)
                    onAccountRenamed(*site, oldFullName);
            }
            return;
        }
        for (win::HTREEITEM child = GetChildItem(at); child; child = GetNextSiblingItem(child))
            self(self, child);
    };
    follow(follow, item);
    return win::TRUE;
}

// ---- building

win::HTREEITEM RERUTreeView::InsertRootItem() {
    m_hRoot = InsertTreeItem(nullptr, kFtpRootText, kFtpRootKind, nullptr, win::TVI_LAST);
    SetItemHasChildren(m_hRoot, win::TRUE);
    return m_hRoot;
}

// FullName and LogName are snapshots of the tree, so this must run again after a change to the
// text of the item or a group above it. The item must already be in place, as the path is read
// from its parents.
void RERUTreeView::AttachAccount(win::HTREEITEM item, SiteInfo* site) {
    site->TreeItem = item;
    site->FullName = GetItemDisplayPath(item);
    site->LogName = GetItemText(item);
}

win::HTREEITEM RERUTreeView::AddGroup(win::HTREEITEM parent, const std::string& name) {
    if (!parent)
        parent = m_hRoot;
    win::HTREEITEM item = InsertTreeItem(parent, name, kFtpGroupKind, nullptr, GetInsertAfterItem(parent, name, 0));
    if (item)
        SetItemHasChildren(parent, win::TRUE);
    return item;
}

// Parts are split at "/", not at the backslash of display paths. For "Work/EU/Office" with a site
// and isAccount set, Work and EU are reused or made as groups and Office becomes the account;
// otherwise all three are groups. A null return means an insert failed.
win::HTREEITEM RERUTreeView::AddTreePath(const std::string& path, win::HTREEITEM parent, const SiteInfo* site,
                                         win::BOOL isAccount) {
    win::HTREEITEM item = parent ? parent : m_hRoot;
    std::vector<std::string> parts = SplitPath(path, '/');
    for (std::size_t i = 0; i < parts.size() && item; ++i) {
        const bool last = i + 1 == parts.size();
        if (last && site && isAccount)
            return InsertAccount(item, parts[i], *site, !g_bQuietMode);
        win::HTREEITEM group = FindChildByText(item, parts[i], true);
        item = group ? group : AddGroup(item, parts[i]);
    }
    return item;
}

win::HTREEITEM RERUTreeView::InsertAccount(win::HTREEITEM parent, const std::string& name, const SiteInfo& site,
                                           bool startThreads) {
    auto* copy = new SiteInfo(site);
    copy->Threads = nullptr; // the copy gets a table of its own
    copy->ThreadCount = 0;
    // A name a sibling has in any case is numbered, as a database written
    // before names were checked may hold such pairs.
    std::string unique = name;
    // Each try starts from the plain name, so a taken "Office" leads to "Office 2" and then
    // "Office 3", not "Office 2 3".
    for (int n = 2; IsSiblingNameTaken(parent, unique, nullptr); ++n)
        unique = name + " " + std::to_string(n);
    copy->ItemName = unique;
    // From here the tree owns the copy. On failure InsertTreeItem has already deleted it, so the
    // null return below must not delete it again.
    win::HTREEITEM item =
        InsertTreeItem(parent, unique, kFtpAccountKind, copy, GetInsertAfterItem(parent, unique, win::TRUE));
    if (!item)
        return nullptr;
    SetItemHasChildren(parent, win::TRUE);
    AttachAccount(item, copy);
    // Comes last, when the record already has its item and names.
    if (startThreads)
        StartAccountThreads(item);
    return item;
}

// For an account or a remote folder this is the group that holds the account. With nothing active
// it falls back to the root.
win::HTREEITEM RERUTreeView::ActiveGroup() {
    win::HTREEITEM active = GetActiveItem();
    std::uint16_t kind = GetItemKind(active);
    win::HTREEITEM group =
        kind == kFtpGroupKind || kind == kFtpRootKind ? active : GetParentItem(GetAccountItem(active));
    return group ? group : m_hRoot;
}

// Starts the threads in quiet mode too, unlike AddTreePath.
win::HTREEITEM RERUTreeView::AddAccount(const SiteInfo& site, win::HTREEITEM parent) {
    return InsertAccount(parent ? parent : ActiveGroup(), site.ItemName, site, true);
}

// The old item is checked with IsItem before it is touched, as its handle may have outlived it.
// m_hCurrentItem changes before SelectItem, so code that reacts to the selection already sees the
// new account.
void RERUTreeView::SetCurrentAccount(win::HTREEITEM item) {
    if (m_hCurrentItem && m_hCurrentItem != item && IsItem(m_hCurrentItem))
        SetItemState(m_hCurrentItem, 0, win::TVIS_SELECTED);
    m_hCurrentItem = item;
    if (!item)
        return;
    SetItemState(item, win::TVIS_SELECTED, win::TVIS_SELECTED);
    // The caret goes along: one row is highlighted, the one shown.
    if (GetSelectedItem() != item) {
        // Set only around SelectItem, to mark a selection change made here and not by the user.
        m_bMovingCaret = true;
        SelectItem(item);
        m_bMovingCaret = false;
    }
}

void RERUTreeView::ForgetShownAccount(win::HTREEITEM item) {
    // The remote list shows what the current item holds; it is emptied with it.
    if (item && item == m_hCurrentItem) {
        // FreeItemData also calls this for an item being deleted, so the handle is checked before
        // its state is changed.
        if (IsItem(item))
            SetItemState(item, 0, win::TVIS_SELECTED);
        m_strCurrentPath.clear();
        m_hCurrentItem = nullptr;
        if (RERUView* list = TheRemoteList())
            list->ClearList();
        if (CBriskFTPTreeView* bar = TheFtpBrowserBar())
            bar->ResetTitle();
    }
}

void RERUTreeView::NoteLoadedAccount(win::HTREEITEM account) {
    SiteInfo* site = GetSiteRecord(account);
    if (!site)
        return;
    // An account with the default right replaces whatever was noted, so the last such account
    // loaded wins. Without one, g_optFtpShowAll makes the first account loaded the default,
    // because later ones find the string filled.
    if ((site->Rights & kRightDefaultAccount) || (m_strDefaultAccount.empty() && g_optFtpShowAll))
        m_strDefaultAccount = GetItemDisplayPath(account);
}

// ---- label editing

win::BOOL RERUTreeView::OnBeginLabelEdit(win::HTREEITEM item) {
    std::uint16_t kind = GetItemKind(item);
    // Remote folders are renamed on the server, so they need a connection.
    if (kind != kFtpGroupKind && kind != kFtpAccountKind && (kind != kFtpFolderKind || !IsBrowseConnectionUsable(item)))
        return win::TRUE;
    g_bLabelEditActive = 1; // the main window's accelerators stay away from the editor
    return win::FALSE;
}

win::BOOL RERUTreeView::OnEndLabelEdit(win::HTREEITEM item, const std::string* text) {
    // Cleared before any return, so a cancelled or refused edit also gives the accelerators back.
    // A cancelled edit arrives with null text.
    g_bLabelEditActive = 0;
    if (!text || text->empty())
        return win::FALSE;
    FtpTreeItemData* data = Data(item);
    if (data && data->kind == kFtpFolderKind) {
        RenameRemoteFolder(item, *text);
        return win::FALSE; // the item follows once the server's listing shows the new name
    }
    if (IsSiblingNameTaken(GetParentItem(item), *text, item)) {
        const std::string refusal = "The name \"" + *text + "\" is already used here.";
        win::AfxMessageBox(refusal.c_str(), win::MB_OK | win::MB_ICONEXCLAMATION);
        return win::FALSE;
    }
    // The tree keeps the edited text itself once this returns TRUE.
    return RenameItem(item, *text);
}

