// CFindTextDlg: the "Find Text" dialog (template 978) of the viewer panes.
// It shows and stores the shared context's search text (at most 255
// characters), Match case, Match whole word and the choice of Exact or Best
// match; choosing Best match disables Match whole word.
//
// Threads: GUI thread only. DoModal passes the modal gate with the caption
// "Find Text"; a scripted answer's values are, in order, the text, then
// "1"/"0" for Match case, Match whole word and Best match.
#pragma once

#include "platform/ui/dialog.h"

class CFindTextDlg : public win::CDialog {
public:
    explicit CFindTextDlg(win::HWND parent);
    // IDOK (Find: the four values stored) or IDCANCEL.
    int DoModal();

    static constexpr int kTemplateId = 978;
    static constexpr const char* kCaption = "Find Text";
    static constexpr int kTextEdit = 1152;
    static constexpr int kMatchCase = 1153;
    static constexpr int kWholeWord = 1154;
    static constexpr int kExactMatch = 1155;
    static constexpr int kBestMatch = 1156;

protected:
    win::BOOL OnInitDialog() override;
    void SetAnswerValues(const std::vector<std::string>& values) override;
    void OnOK() override;

private:
    win::HWND m_hParent;
};
