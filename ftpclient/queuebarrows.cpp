// The queue bar's rows for the queue file.
#include "ftpclient/queuebarrows.h"

#include "ftpclient/accountstree.h"
#include "ftpclient/queuebar.h"

// Answers the queue file's questions about rows and accounts by forwarding each to the queue bar
// or the accounts tree. It keeps no copy of the rows, so a call sees the list as it is at that
// moment. Walking and counting go straight to the list control, while items, paths and column
// filling go through the bar.
win::HTREEITEM QueueBarRows::GetFirstRow() {
    return m_bar.QueueList().GetRootItem();
}

win::HTREEITEM QueueBarRows::GetNextSibling(win::HTREEITEM row) {
    return m_bar.QueueList().GetNextSiblingItem(row);
}

win::HTREEITEM QueueBarRows::GetFirstChild(win::HTREEITEM row) {
    return m_bar.QueueList().GetChildItem(row);
}

std::size_t QueueBarRows::GetRowCount() {
    return m_bar.QueueList().GetCount();
}

QueueItem* QueueBarRows::GetQueueItem(win::HTREEITEM row) {
    return m_bar.GetQueueItem(row);
}

std::string QueueBarRows::GetItemTreePath(win::HTREEITEM row) {
    return m_bar.GetItemTreePath(row);
}

win::HTREEITEM QueueBarRows::FindRowByStoredPath(win::HTREEITEM first, const std::string& path, std::int64_t taskId) {
    return m_bar.FindRowByStoredPath(first, path, taskId);
}

// The bar takes the text before the parent, the reverse of this interface.
win::HTREEITEM QueueBarRows::InsertRow(win::HTREEITEM parent, const std::string& text, int image, QueueItem* item) {
    return m_bar.InsertRow(text, parent, image, item);
}

void QueueBarRows::DeleteAllRows() {
    m_bar.QueueList().DeleteAllItems(); // each row frees its item
}

void QueueBarRows::FillTaskRow(win::HTREEITEM row, bool mirror) {
    m_bar.FillTaskRow(row, mirror);
}

void QueueBarRows::FillSingleFileRow(win::HTREEITEM row) {
    m_bar.FillSingleFileRow(row);
}

void QueueBarRows::FillFileRow(win::HTREEITEM row, const FolderEntry& parentFolder) {
    m_bar.FillFileRow(row, parentFolder);
}

// Without a tree no account is found.
win::HTREEITEM QueueBarRows::FindItemByDisplayPath(const std::string& path) {
    return m_pTree ? m_pTree->FindItemByDisplayPath(path) : nullptr;
}

// Comes from the bar, so it also works without a tree.
SiteInfo* QueueBarRows::UnknownAccount(const std::string& fullName) {
    return m_bar.UnknownAccountSite(fullName);
}

// Null without a tree, like the lookup above.
SiteInfo* QueueBarRows::GetSiteRecord(win::HTREEITEM item) {
    return m_pTree ? m_pTree->GetSiteRecord(item) : nullptr;
}
