// CQueueTransfer, "Transfer": the schedule wizard's first page for a queued
// transfer task: the overwrite choices of its direction, the account's
// filters and whether it runs in the background. "Filter",
// "Notification", "Silent", "Zip" and "Unzip" of the profile section
// "Transfer" are the next run's defaults.
//
// Model: lives for one run of the wizard, which fills it from the edited
// task before the sheet opens and reads it after. GUI thread.
#pragma once

#include "platform/ui/treepropsheet.h"

class CQueueTransfer : public win::CPropertyPage {
public:
    CQueueTransfer(win::BOOL download, win::BOOL upload);

    win::BOOL OnInitDialog() override;
    win::BOOL OnSetActive() override;
    win::LRESULT OnWizardNext() override;
    win::BOOL OnWizardFinish() override;
    void OnCommand(win::UINT id) override;

    int m_bSilent = 0;
    int m_bFilter = 0;
    int m_bNotification = 0;
    int m_nUploadOverwrite = 0;
    int m_nDownloadOverwrite = 0;
    int m_bUploadPrompt = 0;
    int m_bDownloadPrompt = 0;
    int m_bZip = 0;
    int m_bUnzip = 0;
    win::BOOL m_bUpload;
    win::BOOL m_bDownload;
    win::BOOL m_bEditing = win::FALSE;

protected:
    void CreateControls() override;
    void DoDataExchange(win::CDataExchange* dx) override;

private:
    void ApplyRules();
    void SetButtons();
    win::BOOL CheckAndSave();
};
