// The installed question dialogs and the built-in ones, which ask nobody.
#include "ftpengine/enginequestions.h"

#include "platform/base/modal.h"

namespace {

// Questions go through one plain pointer, with a static base-class object answering while it is
// null. The caller keeps ownership of what it installs. The pointer is read without
// synchronisation, so install before another thread can ask.
EngineQuestions g_builtIn;
EngineQuestions* g_questions = nullptr;

} // namespace

EngineQuestions::~EngineQuestions() = default;

int EngineQuestions::ConfirmReplace(win::HWND, const std::string&, const FileEntry*, win::BOOL, win::BOOL) {
    return win::IDCANCEL;
}

bool EngineQuestions::VerifyCertificate(win::HWND, const CertificateInfo&, win::BOOL& alwaysTrust) {
    // Written even on refusal, so the caller's variable holds a definite value.
    alwaysTrust = win::FALSE;
    return false;
}

int EngineQuestions::ConfirmDelete(const std::string&, win::HWND) {
    return win::IDCANCEL;
}

bool EngineQuestions::EnterPassword(win::HWND, const std::string&, std::string&, win::BOOL&) {
    // Leaves password and save as the caller set them.
    return false;
}

bool EngineQuestions::IsCertificateTrusted(const std::array<std::uint8_t, 20>&) {
    return false;
}

EngineQuestions& GetEngineQuestions() {
    return g_questions ? *g_questions : g_builtIn;
}

void SetEngineQuestions(EngineQuestions* questions) {
    g_questions = questions;
}
