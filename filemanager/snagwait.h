// CSnagWait, the modeless wait box ("Web Site Download"): a text beside an
// icon, shown at once over its parent until its owner destroys it. The
// main window's close shows it while transfers stop.
//
// Threads: GUI thread only; it passes no modal gate.
#pragma once

#include <string>

#include "platform/ui/dialog.h"

class CSnagWait : public win::CDialog {
public:
    // Creates and shows the window; an empty caption keeps "Web Site Download".
    CSnagWait(const std::string& text, const std::string& caption, win::HWND parent);
    ~CSnagWait() override;

    static constexpr int kTemplateId = 134;
    static constexpr const char* kTemplateCaption = "Web Site Download";
    static constexpr int kIdText = 1118;

protected:
    win::BOOL OnInitDialog() override;

private:
    std::string m_strText;
};
