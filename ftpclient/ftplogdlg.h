// RERULog, "FTP Log": shows a log's text, saves a copy of its file and
// clears it. "Clear" asks for the protection password first and deletes a
// schedule log only under its mutex, which the scheduler's writers hold too.
//
// Threads: user-interface thread only. DoModal passes the modal gate as
// "FTP Log"; a scripted IDOK presses "Clear", IDCANCEL "Close".
#pragma once

#include <string>

#include "platform/ui/dialog.h"

class RERULog : public win::CDialog {
public:
    explicit RERULog(win::HWND parent = nullptr);

    static constexpr int kTemplateId = 352;
    static constexpr const char* kCaption = "FTP Log";
    static constexpr int kIdText = 1306, kIdSaveAs = 3;

    std::string m_strText;
    std::string m_strPath; // may be empty
    bool m_bScheduleLog = false;
    bool m_bSystemScheduleLog = false;

    int DoModal();
    // "Clear".
    void OnOK() override;
    // "Save As...": the dialog stays open.
    void OnSaveAs();

protected:
    win::BOOL OnInitDialog() override;

private:
    win::HWND m_hParent;
};
