// The request dispatcher: one dialog at a time, queued requests in arrival
// order, certificates answered from the trusted lists. User-interface
// thread only (see the header).
#include "ftpengine/requestdispatch.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/certificateinfo.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/enginequestions.h"
#include "ftpengine/ftpthread.h"
#include "platform/base/messages.h"
#include "shared/ftpmessages.h"

namespace {

using Fingerprint = std::array<std::uint8_t, 20>;

// Answers of the certificate question.
constexpr int kCertReject = 0;
constexpr int kCertAcceptSession = 1;
constexpr int kCertAcceptAlways = 2;
// Answers of the password question.
constexpr int kPassCancelled = 0;
constexpr int kPassEntered = 1;

struct DispatchState {
    std::deque<std::pair<CAsyncRequestData*, int>> PendingRequests;
    bool DispatchRunning = false;
    std::vector<Fingerprint> SessionTrustedCerts;
};

DispatchState& State() {
    static DispatchState state;
    return state;
}

// The fingerprint of a certificate question; false for any other request
// (and for one that carries no certificate).
bool CertificateFingerprint(const CAsyncRequestData* request, Fingerprint& out) {
    if (!request || request->Type != kRequestCertificate)
        return false;
    const auto* cert = static_cast<const CVerifyCertRequestData*>(request);
    if (!cert->Certificate)
        return false;
    std::copy(std::begin(cert->Certificate->Fingerprint), std::end(cert->Certificate->Fingerprint), out.begin());
    return true;
}

bool InSessionList(const Fingerprint& fingerprint) {
    const std::vector<Fingerprint>& list = State().SessionTrustedCerts;
    return std::find(list.begin(), list.end(), fingerprint) != list.end();
}

// Resume is never offered from here; the answer is the button pressed.
int AskOverwrite(COverwriteRequestData& request) {
    return GetEngineQuestions().ConfirmReplace(request.ParentWindow, request.LocalPath, request.RemoteFile,
                                               win::FALSE, request.Upload ? win::TRUE : win::FALSE);
}

int AskCertificate(CVerifyCertRequestData& request) {
    // No user is there to ask in a quiet job.
    if (GetEngineHost().QuietMode() || !request.Certificate)
        return kCertReject;
    CertificateInfo shown = *request.Certificate;
    win::BOOL alwaysTrust = win::FALSE;
    if (!GetEngineQuestions().VerifyCertificate(request.ParentWindow, shown, alwaysTrust))
        return kCertReject;
    Fingerprint fingerprint;
    CertificateFingerprint(&request, fingerprint);
    if (!InSessionList(fingerprint))
        State().SessionTrustedCerts.push_back(fingerprint);
    return alwaysTrust ? kCertAcceptAlways : kCertAcceptSession;
}

int AskDelete(CDeleteRequestData& request) {
    return GetEngineQuestions().ConfirmDelete(request.ItemName, request.ParentWindow);
}

int AskPassword(CNeedPassRequestData& request) {
    std::string password;
    win::BOOL save = request.SavePassword ? win::TRUE : win::FALSE;
    if (!GetEngineQuestions().EnterPassword(request.ParentWindow, request.UserName, password, save))
        return kPassCancelled;
    request.Password = password;
    request.SavePassword = save ? 1 : 0;
    return kPassEntered;
}

int Ask(CAsyncRequestData& request) {
    switch (request.Type) {
    case kRequestFileExists: return AskOverwrite(static_cast<COverwriteRequestData&>(request));
    case kRequestCertificate: return AskCertificate(static_cast<CVerifyCertRequestData&>(request));
    case kRequestConfirmDelete: return AskDelete(static_cast<CDeleteRequestData&>(request));
    case kRequestPassword: return AskPassword(static_cast<CNeedPassRequestData&>(request));
    default: return 0;
    }
}

} // namespace

void EngineRequestDispatch(CAsyncRequestData* request, int useSessionList) {
    if (!request)
        return;
    Fingerprint fingerprint;
    if (CertificateFingerprint(request, fingerprint) && GetEngineQuestions().IsCertificateTrusted(fingerprint)) {
        AnswerAsyncRequest(kCertAcceptSession, request);
        return;
    }
    DispatchState& state = State();
    state.PendingRequests.emplace_back(request, useSessionList);
    if (state.DispatchRunning)
        return; // the loop further down this stack takes it after its dialog
    state.DispatchRunning = true;
    while (!state.PendingRequests.empty()) {
        CAsyncRequestData* next = state.PendingRequests.front().first;
        state.PendingRequests.pop_front();
        int answer = Ask(*next);
        AnswerAsyncRequest(answer, next);
        // What the user just accepted may settle questions that queued up meanwhile.
        for (auto it = state.PendingRequests.begin(); it != state.PendingRequests.end();) {
            if (IsTrustedRequestAnswered(it->first, it->second))
                it = state.PendingRequests.erase(it);
            else
                ++it;
        }
    }
    state.DispatchRunning = false;
}

bool IsTrustedRequestAnswered(CAsyncRequestData* request, int useSessionList) {
    Fingerprint fingerprint;
    if (!CertificateFingerprint(request, fingerprint))
        return false;
    if ((useSessionList && InSessionList(fingerprint)) || GetEngineQuestions().IsCertificateTrusted(fingerprint)) {
        AnswerAsyncRequest(kCertAcceptSession, request);
        return true;
    }
    return false;
}

win::BOOL AnswerAsyncRequest(int answer, CAsyncRequestData* request) {
    if (!request)
        return win::FALSE;
    // Posting by id never touches a thread object that may be going; once
    // posted, the request is the engine thread's even if it ends meanwhile.
    win::DWORD threadId = IsFTPThreadAlive(request->Engine) ? RERUThread::LiveThreadId(request->Engine) : 0;
    if (!threadId) {
        delete request;
        return win::FALSE;
    }
    return win::PostThreadMessage(threadId, WM_FTP_REQUEST_ANSWER, static_cast<win::WPARAM>(answer),
                                  reinterpret_cast<win::LPARAM>(request));
}
