// The accounts tree and its database file: the tree as groups for the
// writer, the reader's groups and accounts as items.
#include "ftpclient/accountstree.h"

#include "core/app.h"
#include "core/options.h"
#include "ftpclient/sitefile.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/messages.h"
#include "platform/base/sync.h"

// Builds the list in pre-order: a group's own block is pushed before the recursion into its
// subgroups, so a parent always stands ahead of its children. The children are walked twice for
// that reason. A group without accounts still gets a block, which keeps empty groups in the file.
// Below the start path each level adds "/" and the item text, so group A holding B gives start/A,
// then start/A/B.
void RERUTreeView::CollectGroups(win::HTREEITEM group, const std::string& path, std::vector<SiteFileGroup>& groups) {
    SiteFileGroup block;
    block.path = path;
    for (win::HTREEITEM child = GetChildItem(group); child; child = GetNextSiblingItem(child)) {
        if (FtpTreeItemData* data = Data(child); data && data->site)
            block.accounts.push_back(data->site);
    }
    groups.push_back(std::move(block));
    for (win::HTREEITEM child = GetChildItem(group); child; child = GetNextSiblingItem(child)) {
        if (GetItemKind(child) == kFtpGroupKind)
            CollectGroups(child, path + "/" + GetItemText(child), groups);
    }
}

void RERUTreeView::SaveSiteFile(const std::string& path, win::BOOL useCode) {
    // Returning here, before the writer is called, leaves a file already on disk as it is.
    if (!m_hRoot)
        return;
    std::vector<SiteFileGroup> groups;
    CollectGroups(m_hRoot, kFtpRootText, groups);
    ::SaveSiteFile(path, groups, useCode != win::FALSE); // saving reports nothing
}

void RERUTreeView::SaveSiteFileToDefault() {
    // Bit value 2 of the option becomes useCode: 2 or 3 pass true, 0 or 1 pass false.
    if (g_optViewFtpSave)
        SaveSiteFile(GetDefaultSiteFilePath(), (g_optPasswordType & 2) != 0);
}

void RERUTreeView::BackupSiteFile(const std::string& path, win::BOOL useCode) {
    SaveSiteFile(path, useCode);
}

void RERUTreeView::LoadSiteFile(const std::string& path) {
    std::optional<SiteFileContents> contents = LoadSiteFileContents(path);
    if (!contents || !m_hRoot)
        return;
    win::HTREEITEM group = m_hRoot;
    // The events form a flat sequence: a group event sets the group that the accounts after it go
    // into, so their order matters. Accounts ahead of the first group event land under the root.
    for (const SiteFileEvent& event : contents->events) {
        if (event.kind == SiteFileEvent::Group) {
            // An empty path means the root, and a path that yields no item falls back to it too,
            // so the accounts that follow still have a parent.
            group = event.groupPath.empty() ? m_hRoot : AddTreePath(event.groupPath, m_hRoot, nullptr, win::FALSE);
            if (!group)
                group = m_hRoot;
            EnsureVisible(group);
            continue;
        }
        // The item name is one segment, whatever it holds.
        win::HTREEITEM account = InsertAccount(group, event.site.ItemName, event.site, !g_bQuietMode);
        NoteLoadedAccount(account);
        Expand(group, win::TVE_EXPAND);
    }
}

void RERUTreeView::LoadDefaultSiteFile() {
    LoadSiteFile(GetSiteFileLoadPath());
}

void RERUTreeView::LoadSiteFileFrom(const std::string& path) {
    // The connection threads must have ended before the items are deleted, hence flag, quit
    // request and endless wait come first. The flag stays set until the new accounts are in.
    m_bShuttingDown = win::TRUE;
    QuitConnectionThreads();
    win::SetTimer(GetSafeHwnd(), kThreadsEndedTimer, 100, nullptr);
    WaitForThreadsEnded(win::INFINITE);
    win::ResetEvent(m_hThreadsEnded);
    // Takes the current item, so it has to run before the handle is cleared and the items are
    // gone.
    ForgetShownAccount(m_hCurrentItem);
    m_hCurrentItem = nullptr;
    DeleteAllItems();
    m_strDefaultAccount.clear();
    // LoadSiteFile returns at once without a root, so the root is put back first.
    InsertRootItem();
    LoadSiteFile(path);
    m_bShuttingDown = win::FALSE;
    EnsureVisible(m_hRoot);
    if (GetChildItem(m_hRoot))
        SetItemHasChildren(m_hRoot, win::TRUE);
}
