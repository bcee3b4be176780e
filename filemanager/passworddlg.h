// CPasswordDlg: asks for a password. With the verify flag set (the default)
// only the program's protection password (g_optPasswordCode, compared
// exactly) is accepted; with it cleared any non-empty text is, as when a
// password-protected account database asks for its password. A refused
// entry shows "Password invalid.  Please enter again." and asks again.
//
// Threads: GUI thread only. DoModal passes the modal gate with the caption
// below; a scripted answer gives the password as its first value. Each
// refused scripted OK counts as one pass of the gate, so a script answers
// the question again the way a user would retype.
#pragma once

#include <string>

#include "platform/ui/dialog.h"

class CPasswordDlg : public win::CDialog {
public:
    explicit CPasswordDlg(win::HWND parent);

    // IDOK with m_strPassword, or IDCANCEL.
    int DoModal();

    static constexpr int kTemplateId = 975;
    static constexpr const char* kCaption = "Enter Password";
    static constexpr int kPasswordEdit = 1151;
    static constexpr int kLabel = 1118;
    static constexpr const char* kInvalidText = "Password invalid.  Please enter again.";

    std::string m_strPassword;
    bool m_bVerify = true;

protected:
    win::BOOL OnInitDialog() override;
    void SetAnswerValues(const std::vector<std::string>& values) override;
    void OnOK() override;

private:
    bool Acceptable() const;

    win::HWND m_hParent = nullptr;
    bool m_bAccepted = false;
};
