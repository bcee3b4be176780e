// The questions of image loading and conversion: Define Area Size (the
// pixel size a drawing is rendered at), Enter Frame (which frame of a video
// or animation), Select Size (which resolution of a Photo CD image) and
// Confirm File Replace (before a conversion writes over a file).
// Modal, owned by ViewerContext.OwnerWindow, kept in
// ViewerContext.ActiveDialog while open; they pass the modal gate, and a
// scripted answer's values are the edits' texts (Define Area Size: width,
// height; Enter Frame: the number) or the list line (Select Size).
//
// Threads: GUI thread only.
#pragma once

#include <string>

#include "platform/ui/dialog.h"

class QLineEdit;
class QListWidget;

namespace lumen {

// The shared message routine: the string-table text formatted with the
// arguments, captioned "Lumen.dll", owned by the focused window; a pending
// message is dropped afterwards. The button pressed.
int ShowFormattedMessage(win::UINT id, win::UINT style, const char* argument);

class CDefineAreaSizeDlg : public win::CDialog {
public:
    static constexpr int kIdWidth = 3422;
    static constexpr int kIdHeight = 3423;
    CDefineAreaSizeDlg();
    // 1 with the area stored in the context record, 0 for Cancel.
    int Run();
    void OnOK() override;

protected:
    win::BOOL OnInitDialog() override;
    void SetAnswerValues(const std::vector<std::string>& values) override;

private:
    QLineEdit* m_pWidth = nullptr;
    QLineEdit* m_pHeight = nullptr;
    bool m_bAccepted = false;
};

class CEnterFrameDlg : public win::CDialog {
public:
    static constexpr int kIdFrame = 3001;
    // `timeValue`: the QuickTime label.
    CEnterFrameDlg(long maximum, bool timeValue);
    // 1 with ViewerContext.FrameNumber set, 0 for Cancel.
    int Run();
    void OnOK() override;

protected:
    win::BOOL OnInitDialog() override;
    void SetAnswerValues(const std::vector<std::string>& values) override;

private:
    long m_nMaximum;
    bool m_bTimeValue;
    QLineEdit* m_pFrame = nullptr;
    bool m_bAccepted = false;
};

class CSelectSizeDlg : public win::CDialog {
public:
    static constexpr int kIdList = 3461;
    CSelectSizeDlg();
    // 1 with ViewerContext.PcdResolution set (1 to 6), 0 for Cancel.
    int Run();
    void OnOK() override;

protected:
    win::BOOL OnInitDialog() override;
    void SetAnswerValues(const std::vector<std::string>& values) override;

private:
    QListWidget* m_pList = nullptr;
};

// Confirm File Replace: "&Yes" ends with IDOK, "Yes to &All" with 3143,
// "&No" with 3144, "&Cancel" with IDCANCEL.
class CConfirmReplaceDlg : public win::CDialog {
public:
    CConfirmReplaceDlg(std::string source, std::string destination);

protected:
    win::BOOL OnInitDialog() override;

private:
    std::string m_source;
    std::string m_destination;
};

} // namespace lumen
