// COvrConfirmDlg: asks whether to overwrite one existing file of a job,
// with answers for all the files that remain ("The file '%s' already
// exists."). The same window as the delete confirmation; DoModal returns
// the id of the button pressed: 6 yes, 5 yes to all, 7 no, 11 no to all,
// 2 cancel.
//
// Threads: GUI thread only.
#pragma once

#include <string>

#include "filemanager/delconfirmdlg.h"

class COvrConfirmDlg : public CDelConfirmDlg {
public:
    COvrConfirmDlg(const std::string& name, win::HWND parent);

    static std::string TextFor(const std::string& name);
};

// The answers of one overwrite job: once "Yes To All" or "No To All" was
// pressed, the rest of the job gets that answer without asking.
class OverwriteAnswers {
public:
    // true: overwrite the file; cancelled() tells a Cancel.
    bool Ask(const std::string& name, win::HWND parent);
    bool cancelled() const { return m_bCancelled; }

private:
    int m_nAll = 0; // 0, or kYesToAll / kNoToAll
    bool m_bCancelled = false;
};
