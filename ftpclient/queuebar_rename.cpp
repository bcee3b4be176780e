// The queue's rows and the accounts they name. A renamed account's rows
// follow its new full name at once: they point at the tree's record, so only
// their texts and the scheduled tasks' files need telling. Records of an
// account the tree does not have point at a stand-in record kept here.
#include "ftpclient/queuebar.h"
#include "ftpclient/taskfile.h"
#include "ftpengine/ftprecords.h"
#include "shared/queueitem.h"

void CBriskSearchListView::OnAccountRenamed(const SiteInfo& site, const std::string& oldFullName) {
    auto walk = [&](auto& self, win::HTREEITEM row) -> void {
        for (; row; row = m_queueList.GetNextSiblingItem(row)) {
            QueueItem* item = GetQueueItem(row);
            if (item && item->Site == &site) {
                ShowAccount(row, *item);
                if (item->Scheduled && item->TaskFile[0] && !m_queueList.GetParentItem(row))
                    RenameTaskSite(item->TaskFile, oldFullName, site.FullName);
            }
            self(self, m_queueList.GetChildItem(row));
        }
    };
    walk(walk, m_queueList.GetRootItem());
}

bool CBriskSearchListView::IsUnknownAccountSite(const SiteInfo* site) const {
    for (const std::unique_ptr<SiteInfo>& known : m_unknownAccounts)
        if (known.get() == site)
            return true;
    return false;
}

SiteInfo* CBriskSearchListView::UnknownAccountSite(const std::string& fullName) {
    if (fullName.empty())
        return nullptr;
    for (const std::unique_ptr<SiteInfo>& site : m_unknownAccounts)
        if (site->FullName == fullName)
            return site.get();
    auto site = std::make_unique<SiteInfo>();
    InitSiteInfo(site.get());
    site->FullName = fullName;
    const std::size_t cut = fullName.find_last_of('\\');
    site->ItemName = site->LogName = cut == std::string::npos ? fullName : fullName.substr(cut + 1);
    m_unknownAccounts.push_back(std::move(site));
    return m_unknownAccounts.back().get();
}
