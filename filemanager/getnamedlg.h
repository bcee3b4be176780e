// CGetNameDlg: asks for one line of text: a folder name, a target folder,
// a raw command. The caller may set the text (initial and result), the
// caption and the label; an empty caption or label keeps the dialog's own.
//
// Threads: GUI thread only. DoModal passes the modal gate under its
// caption; a scripted answer gives the text as its first value.
#pragma once

#include <string>

#include "platform/ui/dialog.h"

class CGetNameDlg : public win::CDialog {
public:
    explicit CGetNameDlg(win::HWND parent);

    // IDOK with m_strText, or IDCANCEL.
    int DoModal();

    static constexpr int kTemplateId = 312;
    static constexpr const char* kCaption = "Get Folder Name";
    static constexpr const char* kLabelText = "Folder name:";
    static constexpr int kTextEdit = 1306;
    static constexpr int kLabel = 1334;
    static constexpr int kMaxText = 260;
    // Room a title bar takes beside its text at 96 dpi. Window managers
    // centre the title on the whole bar, so the width of the buttons on one
    // side (minimise, maximise, close) stays clear on both, plus margins.
    static constexpr int kTitleBarExtra = 128;

    std::string m_strText;
    std::string m_strCaption;
    std::string m_strLabel;

protected:
    win::BOOL OnInitDialog() override;
    void SetAnswerValues(const std::vector<std::string>& values) override;
    void OnOK() override;

private:
    win::HWND m_hParent = nullptr;
};
