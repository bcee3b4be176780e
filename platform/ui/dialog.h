// CDialog: a modal dialog built in code over QDialog. DoModal passes the
// modal gate (kind Dialog, caption the dialog's title), so tests script
// the answer; the real presenter runs the dialog's own loop, in which our
// queue keeps being served. A scripted answer plays the dialog: its values
// go into the controls (each dialog says in which order), then its IDOK or
// IDCANCEL presses that button, so OnOK and OnCancel run as for a user.
// Esc and the window's close end a dialog with IDCANCEL.
//
// Threads: GUI thread only.
#pragma once

#include <string>
#include <vector>

#include "platform/ui/wnd.h"

class QHBoxLayout;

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
    // The OK and Cancel buttons; the bases end the dialog with IDOK / IDCANCEL.
    virtual void OnOK();
    virtual void OnCancel();
    // WM_CLOSE without a handler of the dialog's own presses Cancel.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;
    QDialog* Dialog() const;
    const std::string& Title() const { return m_strTitle; }

    // The dialog being run by DoModal on this thread, for the presenter.
    static CDialog* Running();

protected:
    QDialog* MakeDialog(HWND owner);
    // Passes the modal gate with the dialog made (kind Dialog, caption the
    // title); the presenter runs its loop. The gate's end code, and a
    // scripted answer's values.
    int RunModalGate(HWND owner, std::vector<std::string>* values = nullptr);
    // Makes the controls; the base sets the title and returns TRUE.
    virtual BOOL OnInitDialog();
    // A scripted answer's values, before its button is pressed; the base
    // takes none.
    virtual void SetAnswerValues(const std::vector<std::string>& values);
    // The right-aligned row of the OK (default) and Cancel buttons, ids
    // IDOK and IDCANCEL, pressing OnOK and OnCancel.
    QHBoxLayout* MakeOkCancelRow(QWidget* dialog, const char* okText = "OK", const char* cancelText = "Cancel");

    // Before the dialog shows: a dialog that is not resizable takes the size
    // of its contents and keeps it, with no frame for resizing or maximising.
    void FixSizeUnlessResizable();

    std::string m_strTitle;
    // Resizing dialogs clear it.
    bool m_bFixedSize = true;
    int m_nResult = 0;
    bool m_bEnded = false; // EndDialog ran during this DoModal
};

} // namespace win
