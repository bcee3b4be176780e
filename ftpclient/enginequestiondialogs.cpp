// The engine's questions shown with the program's dialogs.
#include "ftpclient/enginequestiondialogs.h"

#include "filemanager/delconfirmdlg.h"
#include "ftpclient/services.h"
#include "ftpengine/enginequestions.h"
#include "ftpengine/ui/confirmreplacedlg.h"
#include "platform/base/modal.h"

namespace {

// Puts up a modal dialog for each question and hands its outcome back in the form the engine
// expects. The replace and delete questions return the DoModal code unchanged, while the
// certificate and password questions run through FtpClient() and come back as a bool. A single
// static instance is registered by pointer, so it has to outlive the questions asked through it.
class ClientEngineQuestions final : public EngineQuestions {
public:
    int ConfirmReplace(win::HWND parent, const std::string& localPath, const FileEntry* remoteFile,
                       win::BOOL offerResume, win::BOOL upload) override {
        CConfirmReplaceDlg dialog(localPath, remoteFile, parent, offerResume, upload);
        return dialog.DoModal();
    }
    bool VerifyCertificate(win::HWND parent, const CertificateInfo& info, win::BOOL& alwaysTrust) override {
        return FtpClient().RunVerifyCertDlg(parent, info, alwaysTrust) == kVerifyCertAccept;
    }
    int ConfirmDelete(const std::string& itemName, win::HWND parent) override {
        CDelConfirmDlg dialog(itemName, parent);
        return dialog.DoModal();
    }
    bool EnterPassword(win::HWND parent, const std::string& user, std::string& password, win::BOOL& save) override {
        UserDlgFields fields;
        fields.user = user;
        fields.save = save;
        if (FtpClient().RunUserDlg(parent, 0, fields) != win::IDOK)
            return false;
        // Written only after IDOK, so a cancelled dialog leaves the caller's values as they were.
        password = fields.password;
        save = fields.save;
        return true;
    }
    bool IsCertificateTrusted(const std::array<std::uint8_t, 20>& fingerprint) override {
        // The leading :: picks the free function; without it this member would call itself
        // endlessly.
        return ::IsCertificateTrusted(fingerprint);
    }
};

} // namespace

void InstallEngineQuestionDialogs() {
    static ClientEngineQuestions questions; // lives as long as the process
    SetEngineQuestions(&questions);
}
