// CDelConfirmDlg: asks whether to delete one item of a delete job, with
// answers for all the items that remain. The FTP deletes ask it through the
// engine's request dispatcher.
//
// Threads: GUI thread only. DoModal passes the modal gate with the caption
// below and returns the id of the button pressed (Esc and the window's
// close give Cancel).
#pragma once

#include <string>

#include "platform/ui/dialog.h"

class CDelConfirmDlg : public win::CDialog {
public:
    CDelConfirmDlg(const std::string& text, win::HWND parent);

    int DoModal();

    static constexpr int kTemplateId = 131;
    static constexpr const char* kCaption = "Confirm File Delete";
    static constexpr int kYes = 6;
    static constexpr int kYesToAll = 5;
    static constexpr int kNo = 7;
    static constexpr int kNoToAll = 11;
    static constexpr int kCancel = 2;
    static constexpr int kTextEdit = 1208;

    std::string m_strText; // the item name shown

protected:
    win::BOOL OnInitDialog() override;

private:
    win::HWND m_hParent = nullptr;
};
