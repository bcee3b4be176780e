// CSiteManager, the "Account Manager": every account of the accounts tree
// in one dialog. The tab view shows the account list beside seven tabs of
// fields for the selected account; the grid view ("Global View") one row
// per account with 40 columns. The dialog edits copies of the accounts'
// SiteInfo records; OK and Connect write them back into the tree (the
// caller saves the database), Cancel drops them and removes the accounts
// that "New" added. Every field check that fails shows one message and
// keeps the dialog open on the field at fault.
//
// Passwords: shown only when saved, masked in the fields and in the grid,
// never written to any log; the database scrambles what it stores.
//
// Threads: user-interface thread only; a modal dialog that lives for one
// call. It passes the modal gate as "Account Manager".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "ftpengine/ftprecords.h"
#include "platform/ui/dialog.h"

class QWidget;
class RERUTreeView;
class CRecentList;
namespace win {
class CXListCtrl;
}

// The host of an account: the address, and when the FTP folder is not
// empty, the address without trailing slashes, "/" and the folder without
// leading ones.
std::string HostFromAddressAndFolder(const std::string& address, const std::string& folder);

// The synchronised folder pairs of an account, split at "|" (pairs with an
// empty side dropped when joined again).
std::vector<std::pair<std::string, std::string>> SplitSyncFolders(const SiteInfo& site);
void JoinSyncFolders(SiteInfo& site, const std::vector<std::pair<std::string, std::string>>& pairs);

// The values of one account that the manager copies from another ("Copy
// from..."): everything but the name and what ties a record to its tree item.
void CopyAccountSettings(SiteInfo& to, const SiteInfo& from);

class CSiteManager : public win::CDialog {
public:
    CSiteManager(RERUTreeView& tree, win::HWND parent = nullptr);
    ~CSiteManager() override;

    static constexpr int kTemplateId = 30324;
    static constexpr const char* kCaption = "Account Manager";

    // Control ids.
    static constexpr int kIdAccountList = 1053, kIdTabs = 1283, kIdGrid = 22915;
    static constexpr int kIdName = 37524, kIdNoUpload = 37906, kIdNoDownload = 37905, kIdNoCommand = 37907,
                         kIdNoMenu = 32852, kIdDefault = 30057, kIdComment = 1306;
    static constexpr int kIdAddress = 1002, kIdPort = 1003, kIdProtocol = 1054, kIdPassive = 1339, kIdUtf8 = 1341,
                         kIdAnonymous = 1007, kIdUser = 1049, kIdPassword = 1021, kIdSave = 524, kIdAccount = 1050;
    static constexpr int kIdProxyHost = 1051, kIdProxyPort = 1345, kIdProxyUser = 1348, kIdProxyPassword = 1347,
                         kIdProxySave = 525, kIdProxyTypeFirst = 982;
    static constexpr int kIdSocksHost = 30052, kIdSocksPort = 30034, kIdSocksUser = 30035, kIdSocksPassword = 30038,
                         kIdSocksSave = 30037, kIdSocksAuth = 1001, kIdSocksTypeFirst = 1138;
    static constexpr int kIdTransferFirst = 30016, kIdExtension = 1485, kIdAdd = 1314, kIdExtensionList = 1486,
                         kIdRetries = 1483, kIdDelay = 1484, kIdTimeout = 1487;
    static constexpr int kIdFtpFolder = 1476, kIdLocalFolder = 1355, kIdBrowse = 1029;
    static constexpr int kIdPattern = 3328, kIdAccept = 37531, kIdReject = 1153;
    static constexpr int kIdNew = 1006, kIdCopyFrom = 1256, kIdConnect = 1350, kIdHelp = 57670, kIdToggle = 57671;

    // Before DoModal: the account to select (or, with the start-with-New
    // flag, the group that the new account goes into).
    win::HTREEITEM m_hSelectItem = nullptr;
    bool m_bStartWithNew = false;
    // After IDOK: whether to connect, and which account.
    bool m_bConnect = false;
    win::HTREEITEM m_hConnectItem = nullptr;

    int DoModal();

    // The buttons, as the user presses them.
    void OnNew();
    void OnCopyFrom();
    void OnConnect();
    void OnOK() override;
    void OnCancel() override;
    void ToggleView();
    void OnAddExtensions();
    void OnBrowseLocalFolder();

    bool IsGridView() const { return m_bGridView; }
    int CurrentRow() const { return m_nCurrent; }
    const std::vector<SiteInfo>& Rows() const { return m_rows; }
    win::CXListCtrl* Grid() const { return m_pGrid.get(); }
    // Selects a row of the account list as a click does (it may be refused).
    void SelectRow(int row);
    // The help context of the view and tab shown.
    int HelpContext() const;

    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override;

protected:
    win::BOOL OnInitDialog() override;

private:
    struct Controls;

    void BuildTabView(QWidget* dialog);
    void BuildGrid(QWidget* dialog);
    void LayOutView();
    void LoadFields(const SiteInfo& site);
    void StoreFields(SiteInfo& site);
    void OnFieldChanged();
    void OnNameChanged();
    void OnProtocolChanged();
    void EnableProxyFields();
    void EnableLogonFields();
    void UpdateConnectButton();
    // The first failing check's message and the field to focus, or "".
    std::string CheckFields(const SiteInfo& site, int& field, bool all) const;
    bool Refuse(const std::string& text, int field);
    bool Apply(bool connect);
    void FreeCopies();
    std::string RowText(const SiteInfo& site) const;
    void FocusField(int id);
    void SavePlacement();
    void RestorePlacement(bool keepTopLeft);

    // Grid view.
    void FillGrid();
    void FillGridRow(int row);
    void StoreGridCell(int row, int column);
    void OnGridCheck(int row, int column);

    RERUTreeView& m_tree;
    win::HWND m_hParent = nullptr;
    std::unique_ptr<Controls> m_c;
    std::unique_ptr<win::CXListCtrl> m_pGrid;
    std::vector<SiteInfo> m_rows;
    std::vector<win::HTREEITEM> m_addedAccounts;
    std::vector<std::pair<std::string, std::string>> m_syncPairs;
    int m_nCurrent = -1;
    bool m_bGridView = false;
    bool m_bLoading = false;
};

// The recent filter lists of the account manager, made once per process
// and read on first use: 0 pattern, 1 accepted, 2 rejected extensions.
CRecentList& SiteManagerRecentList(int which);
