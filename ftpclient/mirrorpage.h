// CMirrorPage, "Mirror": the first page of the schedule wizard for a mirror
// task: the local and server folders, the direction, the mirror options and
// whether the task runs in the background. Its choices are the profile
// section "Mirror"'s, written back on Next and Finish as the next run's
// defaults.
//
// Model: lives for one run of the wizard, which fills it before the sheet
// opens (FillMirrorDefaults, an edited task) and reads it after. GUI thread.
#pragma once

#include <string>

#include "platform/ui/treepropsheet.h"

class CMirrorPage : public win::CPropertyPage {
public:
    CMirrorPage();

    win::BOOL OnInitDialog() override;
    win::BOOL OnSetActive() override;
    win::LRESULT OnWizardNext() override;
    win::BOOL OnWizardFinish() override;
    void OnCommand(win::UINT id) override;

    int m_bIncludeSubdir = 1;
    std::string m_strRemote;
    std::string m_strLocal;
    std::string m_strSiteCaption;
    int m_nUpload = 0; // 0 "Server to Client", 1 "Client to Server"
    int m_bSilent = 0;
    int m_bNew = 1;
    int m_bRemove = 0;
    int m_bReplace = 1;
    int m_bOverwritePrompt = 1;
    int m_bRemovePrompt = 1;
    int m_bFilter = 0;
    int m_bNotification = 0;
    win::BOOL m_bFoldersLocked = win::FALSE;
    win::BOOL m_bNoDownload = win::FALSE;
    win::BOOL m_bNoUpload = win::FALSE;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;

private:
    void ApplyBackgroundRule();
    void SetButtons();
    // The checks of Next and Finish, then the profile; FALSE keeps the page.
    win::BOOL CheckAndSave();
};
