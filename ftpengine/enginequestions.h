// The dialogs behind the engine's questions. The request dispatcher belongs
// to the engine, which links no widgets and knows nothing of the FTP
// client: the program installs the dialogs from above at start-up
// (InstallEngineQuestionDialogs, library hrbl_ftprequests), tests install
// their own.
//
// Threads: user-interface thread only, like the dispatcher that calls it.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/base/types.h"

struct CertificateInfo;
struct FileEntry;

class EngineQuestions {
public:
    virtual ~EngineQuestions();

    // The file-exists question: the id of the button that closed it
    // (IDCANCEL when nobody can be asked).
    virtual int ConfirmReplace(win::HWND parent, const std::string& localPath, const FileEntry* remoteFile,
                               win::BOOL offerResume, win::BOOL upload);
    // The certificate question: true when the user accepted it; alwaysTrust
    // tells whether "Always trust this certificate" was ticked.
    virtual bool VerifyCertificate(win::HWND parent, const CertificateInfo& info, win::BOOL& alwaysTrust);
    // The delete question: the id of the button that closed it.
    virtual int ConfirmDelete(const std::string& itemName, win::HWND parent);
    // The password question for user: true with the password entered and
    // save the state of the "Save" box (set before, read after).
    virtual bool EnterPassword(win::HWND parent, const std::string& user, std::string& password, win::BOOL& save);
    // The trusted-certificates file; also asked from engine threads, so
    // an implementation must be safe on any thread.
    virtual bool IsCertificateTrusted(const std::array<std::uint8_t, 20>& fingerprint);
};

// Never null: without installed dialogs every question is cancelled or
// refused and no certificate is trusted. nullptr restores that.
EngineQuestions& GetEngineQuestions();
void SetEngineQuestions(EngineQuestions* questions);
