// The overwrite confirmation and the all-remaining answers of one job.
#include "filemanager/ovrconfirmdlg.h"

// Builds the overwrite question from a file name and remembers, for one job, an answer that
// settles the files still to come.
COvrConfirmDlg::COvrConfirmDlg(const std::string& name, win::HWND parent) : CDelConfirmDlg(TextFor(name), parent) {}

std::string COvrConfirmDlg::TextFor(const std::string& name) {
    return "The file '" + name + "' already exists.";
}

bool OverwriteAnswers::Ask(const std::string& name, win::HWND parent) {
    // Cancel is checked first and stays set, so later calls return false without a dialog; a new
    // job needs a new object.
    if (m_bCancelled)
        return false;
    if (m_nAll)
        return m_nAll == CDelConfirmDlg::kYesToAll;
    COvrConfirmDlg dialog(name, parent);
    switch (dialog.DoModal()) {
    case CDelConfirmDlg::kYes: return true;
    case CDelConfirmDlg::kYesToAll: m_nAll = CDelConfirmDlg::kYesToAll; return true;
    case CDelConfirmDlg::kNoToAll: m_nAll = CDelConfirmDlg::kNoToAll; return false;
    case CDelConfirmDlg::kNo: return false;
    default: m_bCancelled = true; return false;
    }
}
