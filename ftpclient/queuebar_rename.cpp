// The queue's rows follow an account's new full name at once: the rows
// point at the tree's record, so only their texts and the scheduled tasks'
// files need telling.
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
