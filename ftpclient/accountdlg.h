// The account choosers: CAccountDlg "Accounts and Sites" picks an account to
// connect to; CAddNewSite "Copy From" picks the account whose settings
// another takes. Both show copies of the tree's accounts made when they
// open and freed when they close.
//
// Scripted answers (platform/ui/dialog.h): CAccountDlg takes {row} (the
// list row to select, "-1" for none) before its Connect (IDOK); CAddNewSite
// takes {display path} for its drop-down list.
//
// Threads: user-interface thread only.
#pragma once

#include <string>
#include <vector>

#include "ftpengine/ftprecords.h"
#include "platform/ui/dialog.h"

class RERUTreeView;

class CAccountDlg : public win::CDialog {
public:
    CAccountDlg(RERUTreeView& tree, win::HWND parent);

    static constexpr int kTemplateId = 30351;
    static constexpr const char* kCaption = "Accounts and Sites";
    static constexpr int kIdList = 1053, kIdConnect = 1350;

    int DoModal();
    // "Connect": the selected row's account becomes the choice.
    void OnOK() override;
    void OnCancel() override;

    bool m_bChosen = false;
    win::HTREEITEM m_hChosenItem = nullptr;

protected:
    win::BOOL OnInitDialog() override;
    void SetAnswerValues(const std::vector<std::string>& values) override;

private:
    RERUTreeView& m_tree;
    win::HWND m_hParent;
    std::vector<SiteInfo> m_copies;
};

class CAddNewSite : public win::CDialog {
public:
    CAddNewSite(RERUTreeView& tree, win::HWND parent);

    static constexpr int kTemplateId = 355;
    static constexpr const char* kCaption = "Copy From";
    static constexpr int kIdCombo = 1019, kIdName = 1306;

    int DoModal();
    void OnOK() override;

    // After IDOK: the chosen account (null when none) and the name text.
    win::HTREEITEM m_hChosenItem = nullptr;
    std::string m_strName;

protected:
    win::BOOL OnInitDialog() override;
    void SetAnswerValues(const std::vector<std::string>& values) override;

private:
    RERUTreeView& m_tree;
    win::HWND m_hParent;
    std::vector<SiteInfo> m_copies;
};
