// The queue bar's rows and the accounts tree as the queue file reads and
// writes them: the file's loader and saver work through these two
// interfaces and never see the list control.
//
// Threads: GUI thread only.
#pragma once

#include "ftpclient/queuefile.h"

class CBriskSearchListView;
class RERUTreeView;

class QueueBarRows final : public QueueRows, public QueueAccounts {
public:
    QueueBarRows(CBriskSearchListView& bar, RERUTreeView* tree) : m_bar(bar), m_pTree(tree) {}

    win::HTREEITEM GetFirstRow() override;
    win::HTREEITEM GetNextSibling(win::HTREEITEM row) override;
    win::HTREEITEM GetFirstChild(win::HTREEITEM row) override;
    std::size_t GetRowCount() override;
    QueueItem* GetQueueItem(win::HTREEITEM row) override;
    std::string GetItemTreePath(win::HTREEITEM row) override;
    win::HTREEITEM FindRowByStoredPath(win::HTREEITEM first, const std::string& path, std::int64_t taskId) override;
    win::HTREEITEM InsertRow(win::HTREEITEM parent, const std::string& text, int image, QueueItem* item) override;
    void DeleteAllRows() override;
    void FillTaskRow(win::HTREEITEM row, bool mirror) override;
    void FillSingleFileRow(win::HTREEITEM row) override;
    void FillFileRow(win::HTREEITEM row, const FolderEntry& parentFolder) override;

    win::HTREEITEM FindItemByDisplayPath(const std::string& path) override;
    SiteInfo* GetSiteRecord(win::HTREEITEM item) override;
    SiteInfo* UnknownAccount(const std::string& fullName) override;

private:
    CBriskSearchListView& m_bar;
    RERUTreeView* m_pTree;
};
