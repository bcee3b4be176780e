// CConfirmReplaceDlg: the question what to do with a transfer whose target
// already exists. It names the existing file and shows both files' icons,
// sizes and dates; every button ends the dialog with its own id (Cancel,
// Esc and the window's close give IDCANCEL).
//
// Roles: for an upload the existing file is the remote one (named by its
// listed entry), the new one the local file; for a download the other way
// round. The remote file's date is its listed time as local calendar time,
// left empty when the listing gave none.
//
// Threads: GUI thread only. DoModal passes the modal gate with the
// caption below, so tests script the answer or drive the buttons.
#pragma once

#include <string>

#include "platform/ui/dialog.h"

struct FileEntry;

class CConfirmReplaceDlg : public win::CDialog {
public:
    // remoteFile: read while the dialog is made; may be null (no name, no size).
    CConfirmReplaceDlg(const std::string& localPath, const FileEntry* remoteFile, win::HWND parent,
                       win::BOOL offerResume, win::BOOL upload);

    // The id of the button that closed it.
    int DoModal();

    static constexpr int kTemplateId = 8610;
    static constexpr const char* kCaption = "Harborline - Confirm File Replace";

    // Buttons (their ids are the answers).
    static constexpr int kYes = 6;
    static constexpr int kYesToAll = 10;
    static constexpr int kAutoRename = 1008;
    static constexpr int kNo = 7;
    static constexpr int kNoToAll = 11;
    static constexpr int kCancel = 2;
    static constexpr int kResume = 8;
    static constexpr int kResumeAll = 9;
    static constexpr int kRenameAll = 1009;
    // Controls.
    static constexpr int kQuestionText = 1208;
    static constexpr int kExistingIcon = 1002;
    static constexpr int kExistingSizeText = 1066;
    static constexpr int kExistingDateText = 1069;
    static constexpr int kNewIcon = 1003;
    static constexpr int kNewSizeText = 1067;
    static constexpr int kNewDateText = 1068;

    // The texts as made from the two files.
    std::string m_strQuestion;
    std::string m_strExistingSize;
    std::string m_strExistingDate;
    std::string m_strNewSize;
    std::string m_strNewDate;
    int OfferResume = 0;
    int Upload = 0;

protected:
    win::BOOL OnInitDialog() override;

private:
    win::HWND m_hParent = nullptr;
    std::string m_strLocalPath;
    std::string m_strRemoteName;
};
