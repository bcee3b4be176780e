// CDialog: a modal dialog built in code over QDialog. DoModal passes the
// modal gate (kind Dialog, caption the dialog's title), so tests script
// the answer; the real presenter runs the dialog's own loop, in which our
// queue keeps being served. Esc and the window's close end a dialog with
// IDCANCEL.
//
// Threads: GUI thread only.
#pragma once

#include <string>

#include "platform/ui/wnd.h"

class QDialog;

namespace win {

class HRBL_UI_API CDialog : public CWnd {
public:
    explicit CDialog(std::string title);
    ~CDialog() override;

    // The end code (IDOK, IDCANCEL, EndDialog's value).
    int DoModal(HWND owner = nullptr);
    // Modeless: makes the window and its controls (hidden) without the gate.
    BOOL CreateModeless(HWND owner = nullptr);
    // Controls by dialog item id.
    QWidget* GetDlgItem(int id) const;
    static void SetDlgCtrlID(QWidget* control, int id);
    void EndDialog(int result);
    // WM_CLOSE without a handler of the dialog's own ends it with IDCANCEL.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    QDialog* Dialog() const;
    const std::string& Title() const { return m_strTitle; }

    // The dialog being run by DoModal on this thread, for the presenter.
    static CDialog* Running();

protected:
    QDialog* MakeDialog(HWND owner);
    // Makes the controls; the base sets the title and returns TRUE.
    virtual BOOL OnInitDialog();

    std::string m_strTitle;
    int m_nResult = 0;
};

} // namespace win
