// The remote file list (RERUView): the contents of one server folder, the
// right-hand pane of the FTP browser bar. It never talks to a server by
// itself: listings come from the accounts tree through the bar
// (WM_FTP_SHOW_LISTING), and what it asks of a server is an FtpCommand for
// the shown account's browsing connection, by the command rule below.
//
// Ownership: the rows borrow the entries of the tree's cached listing; the
// tree clears the list (ClearList) or gives it another listing before it
// frees the one shown. Each row's item value is a row record of the list
// (the entry and the texts made once when the listing is shown).
//
// Threads: GUI thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "ftpclient/remotelistrows.h"
#include "filemanager/baselistview.h"
#include "platform/ui/listctrl.h"
#include "shared/ftpmessages.h"

struct FileEntry;
struct FolderEntry;
struct FtpCommand;
struct ListingRecord;
class RERUTreeView;
namespace win {
class COleDropTarget;
class CStatusBar;
}


// Timers of the list window.
inline constexpr win::UINT_PTR kSelectionStatusTimer = 65175;
inline constexpr win::UINT_PTR kPreviewTimer = 65177;

// Commands of the list.
inline constexpr win::UINT kCmdPreview = 43523;
inline constexpr win::UINT kCmdPreviewAlt = 997;
inline constexpr win::UINT kCmdOpen = 43690;
inline constexpr win::UINT kCmdUseActiveMovie = 43381;
inline constexpr win::UINT kCmdUseActiveX = 40962;
inline constexpr win::UINT kCmdOpenAsImage = 43791;
inline constexpr win::UINT kCmdOpenAsRtf = 43790;
inline constexpr win::UINT kCmdOpenAsText = 43792;
inline constexpr win::UINT kCmdNewHexWindow = 43383;
inline constexpr win::UINT kCmdOpenAsHtml = 43846;
inline constexpr win::UINT kCmdOpenAsResource = 43834;
inline constexpr win::UINT kCmdLargeIcons = 40965;
inline constexpr win::UINT kCmdSmallIcons = 40966;
inline constexpr win::UINT kCmdListMode = 40967;
inline constexpr win::UINT kCmdDetails = 40968;
inline constexpr win::UINT kCmdShowGrid = 32778;
inline constexpr win::UINT kCmdFullRow = 43844;
inline constexpr win::UINT kCmdSaveFileList = 43525;
inline constexpr win::UINT kCmdClearSelection = 43897;
inline constexpr win::UINT kCmdToggleMark = 10840;
inline constexpr win::UINT kCmdSortByName = 41765;
inline constexpr win::UINT kCmdSortByDate = 41766;
inline constexpr win::UINT kCmdSortByType = 41767;
inline constexpr win::UINT kCmdSortBySize = 41768;
inline constexpr win::UINT kCmdSortByAttributes = 43922;
inline constexpr win::UINT kCmdSortByOwner = 43923;
inline constexpr win::UINT kCmdSortByGroup = 43924;
inline constexpr win::UINT kCmdSortReverse = 41776;
inline constexpr win::UINT kCmdPrintPreview = 43556;
inline constexpr win::UINT kCmdPrintList = 43625;
inline constexpr win::UINT kCmdSelectDownloadTo = 43691;
inline constexpr win::UINT kCmdSelectQueueDownloadTo = 43108;
inline constexpr win::UINT kCmdMark = 43938;
inline constexpr win::UINT kCmdUnmark = 43940;
inline constexpr win::UINT kCmdSelectMarked = 43939;

// Open codes (FileTypeCode values the engine hands on with the download).
inline constexpr int kOpenByType = 0;
inline constexpr int kOpenAssociated = 503;

class RERUView : public CBaseListView {
public:
    RERUView();
    ~RERUView() override;

    // The list window inside parent (the bar's splitter), its columns in
    // the saved widths and order, and the saved view mode.
    win::BOOL CreateList(QWidget* parent);
    win::BOOL DestroyWindow() override;
    const win::MessageMap* GetMessageMap() const override;

    win::LRESULT OnShowListingMessage(win::WPARAM list, win::LPARAM record);
    // Returns 1; record is taken (freed here), entries borrowed.
    int OnShowListing(FileEntry* list, ListingRecord* record);
    void ClearList();
    // The sort callback: two row values and the column.
    static int CALLBACK_CompareItems(win::LPARAM a, win::LPARAM b, win::LPARAM column);
    static int CompareItems(const FileEntry* a, const FileEntry* b, int column);
    // Sorts by column with the column's direction and shows the arrow.
    void SortByColumn(int column) { SortItems(column); }

    void OpenRemoteFile(int row, int code);
    void OpenItem(int row);
    void ShowTotals();
    int ShowSelectionStatus();
    void SelectAll();
    void SetViewMode(int mode);
    int GetViewMode() const { return m_nViewMode; }
    void ApplyListStyles();
    void ToggleMark();
    void OnSaveFileList();

    // The connection test: connection 0 of the shown account takes a job
    // now, or the list knows a folder to reconnect in.
    bool IsConnectionUsable();
    // The command rule; command is taken in every case.
    void SendCommand(FtpCommand* command, int code);

    // The list's commands (FALSE: not the list's).
    win::BOOL OnListCommand(win::UINT id);
    win::BOOL OnUpdateListCommand(win::UINT id, win::BOOL& enabled, int& check);

    // ---- operations on the selection and on the server
    // Transfer records for the selected rows into localFolder: one for the
    // files, then one per folder; null when nothing is left. A name that
    // cannot be one local path component is logged and left out.
    FolderEntry* BuildDownloadFolders(const std::string& localFolder);
    void QueueSelectionDownload(const std::string& localFolder, bool startNow);
    void DownloadSelection(const std::string& localFolder, bool queue) { QueueSelectionDownload(localFolder, !queue); }
    // The selected rows moved on the server into targetFolder.
    void MoveDroppedEntries(const std::string& targetFolder);
    void ClearAllMarks();
    void MarkSelection(bool mark);
    void SelectMarked();

    win::HTREEITEM GetShownFolderItem() const { return m_hShownItem; }
    const std::string& GetCurrentRemotePath() const { return m_strCurrentPath; }
    const std::string& GetOpenDownloadPath() const { return m_strOpenDownloadPath; }
    const FileEntry* GetCurrentListing() const { return m_pListing; }
    RemoteTotals GetTotals() const { return m_totals; }
    const FileEntry* GetRowEntry(int row) const;
    bool IsBusy() const { return m_bBusy != 0; }
    // True while a drag this list started runs.
    bool IsDragging() const { return m_bDragging; }
    win::COleDropTarget* GetDropTarget() const { return m_pDropTarget.get(); }

protected:
    void OnGetDispInfo(win::NMLVDISPINFO& info) override;
    void OnClick(const win::NMITEMACTIVATE& info) override;
    void OnDblClk(const win::NMITEMACTIVATE& info) override;
    void OnKeyDown(const win::NMLVKEYDOWN& info) override;
    void OnContextMenu(win::POINT screenPoint) override;
    win::PFNLVCOMPARE GetCompareRoutine() const override { return &RERUView::CALLBACK_CompareItems; }
    win::BOOL OnCommand(win::UINT id) override;
    win::BOOL OnBeginLabelEdit(int index) override;
    win::BOOL OnEndLabelEdit(int index, const std::string* text) override;
    void OnItemChanged(int index, win::UINT newState, win::UINT oldState, win::UINT changed) override;
    // The selection dragged out (CF_FTPLISTDRAG naming this window).
    void OnBeginDrag(int index, win::POINT point, win::BOOL rightButton) override;

private:
    struct Row {
        FileEntry* entry = nullptr;
        RemoteRowTexts texts;
    };

    win::LRESULT OnTimer(win::WPARAM id, win::LPARAM);
    win::LRESULT OnCommandMessage(win::WPARAM id, win::LPARAM);
    void SaveLayout();
    int FirstSelected() const;
    bool OpenTest();
    bool NoFtpPreview() const;
    void StartTimer(win::UINT_PTR id, win::UINT ms);
    void StopTimer(win::UINT_PTR id);
    static win::CStatusBar* StatusBar();
    void ShowMenu(win::UINT menu, win::POINT at);
    int IconFor(const FileEntry& entry);
    // Operations (remotelist_operations.cpp).
    std::vector<int> SelectedRows() const;
    bool RefuseWithoutCommandRight();
    void DownloadToDefaultFolder(bool startNow);
    void AskFolderAndDownload(bool startNow);
    void DeleteSelection();
    void MoveSelection();
    void ChmodFirstSelected();
    void RefreshList();
    void SetDefaultFtpFolder();
    std::string FolderPathOf(const std::string& name) const;
    win::BOOL OnOperationCommand(win::UINT id);
    win::BOOL OnUpdateOperationCommand(win::UINT id, win::BOOL& enabled);

    int m_bBusy = 0;
    win::HTREEITEM m_hShownItem = nullptr;
    int m_nLastClicked = -1;
    win::UINT m_nListNumber = 1;
    RemoteTotals m_totals;
    std::string m_strOpenDownloadPath;
    int m_nViewMode = 1;
    std::string m_strCurrentPath;
    int m_bFullRow = 1;
    int m_bGrid = 0;
    int m_nFolderIcon = 0;
    FileEntry* m_pListing = nullptr;
    std::deque<Row> m_rows; // stable addresses: the rows' item values point here
    win::HIMAGELIST m_hArrowImages = nullptr; // when the program made none
    bool m_bDragging = false;
    std::shared_ptr<win::COleDropTarget> m_pDropTarget;
};

// The process-wide folder type text ("File Folder" when the system has none).
const std::string& RemoteFolderTypeText();

// The list of the FTP browser bar; null until the bar made it.
RERUView* TheRemoteList();
