// CPrintingDialog, the modeless box shown while the library prints: the
// document text (3681), the printer and port (3682), the status (3683) and
// Cancel (2). Any command cancels the job and takes the box away; the
// object itself stays until the job closes it.
//
// Threads: GUI thread only; it passes no modal gate.
#pragma once

#include <string>

#include "platform/ui/dialog.h"

namespace lumen {

class CPrintingDialog : public win::CDialog {
public:
    CPrintingDialog(std::string document, std::string printer);
    ~CPrintingDialog() override;

    static constexpr int kIdDocument = 3681;
    static constexpr int kIdPrinter = 3682;
    static constexpr int kIdStatus = 3683;

    void SetStatus(const std::string& text);
    void OnOK() override;
    void OnCancel() override;

protected:
    win::BOOL OnInitDialog() override;

private:
    void Stop();
    std::string m_strDocument;
    std::string m_strPrinter;
};

} // namespace lumen
