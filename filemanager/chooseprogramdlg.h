// CChooseProgramDlg: the Open With list's "Choose Program..." - every
// application the desktop entries offer, by name; the user picks one.
//
// Threads: GUI thread only. DoModal passes the modal gate under its
// caption; a scripted answer gives the desktop id (or the shown name) as
// its first value.
#pragma once

#include <string>
#include <vector>

#include "filemanager/desktopentries.h"
#include "platform/ui/dialog.h"

class CChooseProgramDlg : public win::CDialog {
public:
    explicit CChooseProgramDlg(win::HWND parent);

    // IDOK with m_strChosenId, or IDCANCEL.
    int DoModal();

    static constexpr const char* kCaption = "Open With";
    static constexpr int kList = 1401;

    std::string m_strChosenId;

protected:
    win::BOOL OnInitDialog() override;
    void SetAnswerValues(const std::vector<std::string>& values) override;
    void OnOK() override;

private:
    std::vector<DesktopEntry> m_apps;
    std::string m_strAnswer;
    win::HWND m_hParent = nullptr;
};
