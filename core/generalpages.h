// The "General" branch of the Default Options sheet: "General" (start-up,
// history, accounts, the data folder and its move), "General::Password"
// (the protection password) and "General::RTF Editor" (the rich-text
// editor's settings).
//
// Model: each page copies the options into its members when it is built
// and writes them back in OnOK, which the sheet calls only for pages that
// were shown (platform/ui/treepropsheet.h). User-interface thread.
#pragma once

#include <string>

#include "platform/ui/treepropsheet.h"

// Copies the source folder's files and sub-folders into the destination
// (which must exist), replacing files there; TRUE when everything was
// copied. An empty or unreadable source counts as copied. Symbolic links are
// copied as links, so a link to a folder above cannot make the copy endless.
win::BOOL CopyFolderTree(const std::string& source, const std::string& destination);

class CShowOptions : public win::CPropertyPage {
public:
    CShowOptions();
    void OnOK() override;
    void OnCommand(win::UINT id) override;

    int m_bTray = 0;
    int m_bSingleInstance = 0;
    int m_bClearHistory = 0;
    int m_bFtpOpen = 0;
    int m_bShowAll = 0;
    int m_bFtpSave = 0;
    int m_bSplash = 0;
    std::string m_strFolder;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;

private:
    int m_bTrayBefore = 0;
    int m_bShowAllBefore = 0;
};

class CPasswordPage : public win::CPropertyPage {
public:
    CPasswordPage();
    win::BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCommand(win::UINT id) override;

    std::string m_strPassword;
    std::string m_strConfirm;
    int m_bProtectOptions = 0;
    int m_bProtectFile = 0;
    int m_bOnce = 0;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;

private:
    void UpdateEnabling();
};

class CRTFOptionPage : public win::CPropertyPage {
public:
    CRTFOptionPage();
    void OnOK() override;
    void OnCommand(win::UINT id) override;

    int m_nWordWrap = 0;
    int m_nUnit = 0;
    int m_bWordSel = 0;
    // Twips.
    int m_nTop = 0, m_nBottom = 0, m_nLeft = 0, m_nRight = 0;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;

private:
    int m_nShownUnit = 0; // the unit the margin edits hold now
};

// Page template numbers.
inline constexpr win::UINT IDD_SHOW_OPTIONS = 3740;
inline constexpr win::UINT IDD_PASSWORD_PAGE = 30349;
inline constexpr win::UINT IDD_RTF_OPTION_PAGE = 30212;
