// The logon of the control connection (operation 1): the upgrade to TLS
// with AUTH TLS, USER/PASS/ACCT for a direct server and the nine FTP-proxy
// logon types, the password question to the user, the notices of the TLS
// and proxy layers, and the capability sequence that follows a logon
// (SYST, REST 0, FEAT, PBSZ/PROT) up to the first work of the session.
//
// Threads: all of it runs on the connection's engine thread. Questions are
// posted to the main window and their answers come back through
// RERUThread::OnRequestAnswer; the request stays the engine thread's.
#include "ftpengine/controlsocket.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/certificateinfo.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/enginequestions.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/listingparser.h"
#include "ftpengine/socketlayers.h"
#include "shared/ftpmessages.h"

namespace {

// Logon steps (m_nOpState during operation 1).
constexpr int kStepServerUser = 0;    // greeting, or the reply to SITE / Open: USER
constexpr int kStepUserReply = 1;
constexpr int kStepPassReply = 2;
constexpr int kStepProxyGreeting = 3;
constexpr int kStepProxyUserReply = 4;
constexpr int kStepProxyPassReply = 5;
constexpr int kStepUserAtHost = 6;    // type 5
constexpr int kStepOpen = 7;          // type 3
constexpr int kStepProxyAtHost = 8;   // type 6
constexpr int kStepUserHostProxy = 9; // type 7
constexpr int kStepUserProxyHost = 10; // type 8
constexpr int kStepDoubleUserReply = 11; // type 8
// The reply to ACCT decides the logon on its own: only 202 and 230 pass.
constexpr int kStepAcctReply = 12;

// The first step of each FTP-proxy logon type 0-8.
constexpr int kFirstStep[] = {kStepServerUser,   kStepProxyGreeting, kStepProxyGreeting,
                              kStepOpen,         kStepProxyGreeting, kStepUserAtHost,
                              kStepProxyAtHost,  kStepUserHostProxy, kStepUserProxyHost};

// Password questions: which password is asked for.
constexpr std::int32_t kAccountPassword = 0;
constexpr std::int32_t kProxyPassword = 1;

bool IsQuiet() {
    return GetEngineHost().QuietMode();
}

bool LoggedOnCode(int code) {
    return code == 202 || code == 230;
}

bool Contains(const std::string& text, const char* word) {
    return text.find(word) != std::string::npos;
}

} // namespace

// ---- logon

int CControlSocket::StartLogon() {
    // With AUTH TLS due, the first reply is answered with AUTH TLS, and the step chosen below
    // waits until the handshake is done.
    m_nTlsState = m_nProtocol == kProtocolAuthTls ? kTlsAuthDue : kTlsNone;
    SetOperation(kOpLogon);
    // The range check keeps the index inside the table: type 3 gives kStepOpen, while -1 or 9
    // gives kStepServerUser, the direct logon.
    m_nOpState = m_nLogonType >= 0 && m_nLogonType <= 8 ? kFirstStep[m_nLogonType] : kStepServerUser;
    m_bPassRefused = false;
    return 1;
}

// Runs the logon one reply at a time. The TLS state is looked at first and may use up the reply;
// otherwise m_nOpState picks the step. A step that goes on sets the next step, sends its command
// and returns. A step that breaks out of the table reaches the failure lines at the end, so a new
// case must return on success.
void CControlSocket::Logon(int code) {
    // TLS and question states come before the step table.
    switch (m_nTlsState) {
    case kTlsAuthDue:
        // Whatever the greeting said: the logon goes on over TLS only.
        if (SendCommand("AUTH TLS", std::string()))
            m_nTlsState = kTlsAuthSent;
        return;
    // Replies from 200 to 399 let the handshake begin. A refusal ends the logon here, before USER
    // or PASS has gone out unencrypted.
    case kTlsAuthSent:
        if (code < 200 || code > 399) {
            ResetOperation(kResetFailure);
            return;
        }
        if (!m_pSslLayer) {
            LogMessage("Internal error: m_pSslLayer not initialized", 1);
            ResetOperation(kResetFailure);
            return;
        }
        switch (m_pSslLayer->StartTls(true)) {
        case kStartTlsOk:
            // From here no reply is expected: OnSslNotice calls Logon again once the TLS layer
            // reports the connection as established.
            m_nTlsState = kTlsHandshake;
            return;
        case kStartTlsNoLibrary:
            LogMessage("Can't load SSL libraries.", 1);
            break;
        case kStartTlsInitFailed:
            LogMessage("Can't initialize SSL library", 1);
            break;
        default:
            break;
        }
        ResetOperation(kResetFailure);
        return;
    // Leaving the switch with 220 runs the first step as if the greeting had just arrived, since
    // the real one was spent on AUTH TLS.
    case kTlsHandshake:
        m_nTlsState = kTlsNone; // code is the 220 that stands for the finished handshake
        break;
    case kTlsAwaitingPassword:
        // The server spoke while the user was being asked: the logon is off.
        if (code != 0)
            ResetOperation(kResetFailure);
        return;
    default:
        break;
    }
    if (code == 0)
        return;

    const std::string userAtHost = m_strUser + "@" + m_strHostText;
    // After the proxy accepted its own user: the command that reaches the server.
    auto afterProxyLogon = [&] {
        // The proxy types part here. SITE names the host, and USER follows later from
        // kStepServerUser. The after-logon type packs the host into USER. The other two send the
        // bare user name.
        switch (m_nLogonType) {
        case kProxyLogonSite:
            m_nOpState = kStepServerUser;
            SendCommand("SITE", m_strHostText);
            break;
        case kProxyLogonUserAfterLogon:
            m_nOpState = kStepUserReply;
            SendCommand("USER", userAtHost);
            break;
        case kProxyLogonTransparent:
        case kProxyLogonUserFireIdAtHost:
            m_nOpState = kStepUserReply;
            SendCommand("USER", m_strUser);
            break;
        default:
            break;
        }
    };

    switch (m_nOpState) {
    case kStepServerUser: {
        // What counts as a go-ahead depends on what led here: a 3xx after SITE, 200 to 399 after
        // Open, and otherwise the 220 greeting. A 220 would fail the SITE type.
        bool go = m_nLogonType == kProxyLogonSite   ? code >= 300 && code <= 399
                  : m_nLogonType == kProxyLogonOpen ? code >= 200 && code <= 399
                                                    : code == 220;
        if (!go)
            break;
        m_nOpState = kStepUserReply;
        SendCommand("USER", m_strUser);
        return;
    }
    case kStepUserReply:
        if (LoggedOnCode(code)) {
            // Type 7 sends its password after this USER: a logon without one is wrong.
            if (m_nLogonType == kProxyLogonUserRemoteIdFireId)
                break;
            OnLoggedOn();
            return;
        }
        // A 331 with no stored password opens the question, and OnPasswordAnswer then sends the
        // PASS. A 332 skips the question and sends the stored password, even an empty one.
        if (code == 331 && m_strPassword.empty() && !IsQuiet()) {
            AskPassword(kAccountPassword, kStepPassReply);
            return;
        }
        if (code == 331 || code == 332) {
            m_nOpState = kStepPassReply;
            SendCommand("PASS", m_strPassword);
            return;
        }
        break;
    case kStepPassReply:
        if (LoggedOnCode(code)) {
            OnLoggedOn();
            return;
        }
        if (code == 332) {
            m_nOpState = kStepAcctReply;
            SendCommand("ACCT", m_strAccount);
            return;
        }
        // A refused password is asked for again instead of ending the session. The flag tells
        // OnPasswordAnswer to start over from USER; the resume step given here is then replaced by
        // SendAccountUser.
        if (code == 530) {
            ++m_nLogonAttempts;
            // A quiet job has no other password to offer: sending the same
            // one again would only be refused again, for ever.
            if (IsQuiet())
                break;
            m_bPassRefused = true;
            AskPassword(kAccountPassword, kStepPassReply);
            return;
        }
        break;
    case kStepAcctReply:
        if (LoggedOnCode(code)) {
            OnLoggedOn();
            return;
        }
        break;
    case kStepProxyGreeting:
        if (code != 220)
            break;
        m_nOpState = kStepProxyUserReply;
        SendCommand("USER", m_strProxyUser);
        return;
    case kStepProxyUserReply:
        if (LoggedOnCode(code)) {
            afterProxyLogon();
            return;
        }
        if (code == 331 && m_strProxyPassword.empty() && !IsQuiet()) {
            AskPassword(kProxyPassword, kStepProxyPassReply);
            return;
        }
        if (code == 331 || code == 332) {
            m_nOpState = kStepProxyPassReply;
            SendCommand("PASS", m_strProxyPassword);
            return;
        }
        break;
    case kStepProxyPassReply:
        if (code < 200 || code > 299)
            break;
        afterProxyLogon();
        return;
    case kStepUserAtHost:
        if (code != 220)
            break;
        m_nOpState = kStepUserReply;
        SendCommand("USER", userAtHost);
        return;
    case kStepOpen:
        if (code != 220)
            break;
        m_nOpState = kStepServerUser;
        SendCommand("Open", m_strHostText);
        return;
    case kStepProxyAtHost:
        if (code != 220)
            break;
        m_nOpState = kStepProxyUserReply;
        SendCommand("USER", m_strProxyUser + "@" + m_strHostText);
        return;
    case kStepUserHostProxy:
        if (code != 220)
            break;
        m_nOpState = kStepUserReply;
        SendCommand("USER", userAtHost + " " + m_strProxyUser);
        return;
    case kStepUserProxyHost:
        if (code != 220)
            break;
        m_nOpState = kStepDoubleUserReply;
        SendCommand("USER", m_strUser + "@" + m_strProxyUser + "@" + m_strHostText);
        return;
    case kStepDoubleUserReply:
        if (LoggedOnCode(code)) {
            OnLoggedOn();
            return;
        }
        if (code == 331 && m_strPassword.empty() && !IsQuiet()) {
            AskPassword(kAccountPassword, kStepDoubleUserReply);
            return;
        }
        if (code == 331 && m_strProxyPassword.empty() && !IsQuiet()) {
            AskPassword(kProxyPassword, kStepPassReply);
            return;
        }
        // One PASS carries both passwords in the order of the names in USER: for "u@p@h" it is the
        // account password, "@", then the proxy password.
        if (code == 331 || code == 332) {
            m_nOpState = kStepPassReply;
            SendCommand("PASS", m_strPassword + "@" + m_strProxyPassword);
            return;
        }
        break;
    default:
        break;
    }
    // Reached by the steps that broke out above: an unexpected code ends the whole session, not
    // just the logon operation.
    LogMessage("Fail Connect: " + m_strHostText, 1);
    EndSession();
}

// Asks the user through the main window and returns at once. The logon stands still in
// kTlsAwaitingPassword until OnPasswordAnswer runs; the request carries the kind of password and
// the step to resume. Once it is posted, the request must not be freed here; if posting fails, it
// is still this method's to delete.
void CControlSocket::AskPassword(int which, int resumeStep) {
    auto* request = new CNeedPassRequestData;
    request->Id = m_pOwnerThread ? m_pOwnerThread->NextRequestId() : 0;
    request->Engine = m_pOwnerThread;
    request->ParentWindow = ParentWindow();
    request->UserName = which == kProxyPassword ? m_strProxyUser : m_strUser;
    request->SavePassword = which == kProxyPassword ? m_bSaveProxyPassword : m_bSavePassword;
    request->Which = which;
    request->ResumeStep = resumeStep;
    // The user may take longer than the server timeout allows; OnPasswordAnswer switches it on
    // again.
    m_bTimeoutActive = 0;
    m_nTlsState = kTlsAwaitingPassword;
    m_nOpState = resumeStep;
    win::HWND main = GetEngineHost().MainWindow();
    if (!main || !win::PostMessage(main, WM_FTP_ASYNC_REQUEST, kRequestPassword,
                                   reinterpret_cast<win::LPARAM>(request))) {
        // Nobody can answer: the same as a user who cancels.
        delete request;
        ResetOperation(kResetUserCancel);
    }
}

// Takes the answer back into the logon: 0 cancels, other values count as a password given. The
// password is stored first, then sent in one of two ways, depending on whether the server still
// waits for PASS or has refused one.
void CControlSocket::OnPasswordAnswer(int answer, CNeedPassRequestData& request) {
    if (m_nOperation != kOpLogon || m_nTlsState != kTlsAwaitingPassword)
        return; // the logon ended meanwhile, or this was answered already
    if (answer == 0) {
        ResetOperation(kResetUserCancel);
        return;
    }
    // With the question state cleared, the next reply reaches the step table instead of ending the
    // logon.
    m_nTlsState = kTlsNone;
    m_nOpState = request.ResumeStep;
    // The server is waited for again from now.
    m_bTimeoutActive = 1;
    m_tLastReceive = std::time(nullptr);
    const std::string& password = request.Password;
    const bool proxy = request.Which == kProxyPassword;
    (proxy ? m_strProxyPassword : m_strPassword) = password;
    (proxy ? m_bSaveProxyPassword : m_bSavePassword) = request.SavePassword ? 1 : 0;
    win::HWND main = GetEngineHost().MainWindow();
    // A password the server can never be sent is not worth keeping.
    if (request.SavePassword && main && IsSafeCommandText(password))
        win::SendMessage(main, proxy ? WM_FTP_SAVE_PROXY_PASSWORD : WM_FTP_SAVE_PASSWORD,
                         reinterpret_cast<win::WPARAM>(::strdup(password.c_str())),
                         reinterpret_cast<win::LPARAM>(m_hAccountItem));
    if (m_bPassRefused && !proxy) {
        // The server forgot the user with its 530: log on again from USER.
        m_bPassRefused = false;
        // The new password is not sent here. The 331 to this USER finds it in m_strPassword and
        // sends the PASS.
        SendAccountUser();
        return;
    }
    SendCommand("PASS", password);
}

// Repeats the USER of the running logon type after a refused password. The texts must match those
// sent in Logon: for user u, host h and proxy user p they are "u@h" when the host goes with the
// name, "u@h p" for type 7, "u@p@h" for type 8 and plain "u" otherwise. SITE, Open and the proxy's
// own logon are not repeated.
void CControlSocket::SendAccountUser() {
    std::string user = m_strUser;
    int next = kStepUserReply;
    switch (m_nLogonType) {
    case kProxyLogonUserAfterLogon:
    case kProxyLogonUserNoLogon:
        user += "@" + m_strHostText;
        break;
    case kProxyLogonUserRemoteIdFireId:
        user += "@" + m_strHostText + " " + m_strProxyUser;
        break;
    case kProxyLogonUserRemoteAtFire:
        user += "@" + m_strProxyUser + "@" + m_strHostText;
        next = kStepDoubleUserReply;
        break;
    default:
        break;
    }
    m_nOpState = next;
    SendCommand("USER", user);
}

// Hands an answer to the method for its kind of question. The casts hold only as long as Type
// matches the class the request was created as. Null and unknown types are ignored.
void CControlSocket::OnRequestAnswer(int answer, CAsyncRequestData* request) {
    if (!request)
        return;
    switch (request->Type) {
    case kRequestPassword:
        OnPasswordAnswer(answer, *static_cast<CNeedPassRequestData*>(request));
        break;
    case kRequestCertificate:
        AnswerCertificate(answer, static_cast<CVerifyCertRequestData*>(request)->Certificate);
        break;
    case kRequestConfirmDelete:
        OnDeleteAnswer(answer, *static_cast<CDeleteRequestData*>(request));
        break;
    case kRequestFileExists:
        OnOverwriteAnswer(answer, static_cast<COverwriteRequestData*>(request));
        break;
    default:
        break;
    }
}

void CControlSocket::OnLoggedOn() {
    m_bLoggedOn = 1;
    m_nTlsState = kTlsNone;
    SendSyst();
}

// ---- layer notices

void CControlSocket::OnLayerNotices(std::list<LayerNotice>& notices) {
    // Splits the batch by origin. Notices of the proxy and TLS layers are handled here, state
    // notices are dropped, and the rest go on to the base class in their old order.
    std::list<LayerNotice> others;
    for (LayerNotice& notice : notices) {
        const bool fromProxy = m_pProxyLayer && notice.pLayer == m_pProxyLayer;
        const bool fromSsl = m_pSslLayer && notice.pLayer == m_pSslLayer;
        if (notice.nType == LAYER_NOTICE_LAYER && fromProxy)
            OnProxyNotice(notice);
        else if (notice.nType == LAYER_NOTICE_LAYER && fromSsl)
            OnSslNotice(notice);
        else if (notice.nType != LAYER_NOTICE_STATE) {
            // The copy shares the string pointer, so the free below must be skipped for a notice
            // that is passed on.
            others.push_back(notice);
            continue;
        }
        std::free(notice.str);
        notice.str = nullptr;
    }
    notices.clear();
    if (!others.empty())
        CAsyncSocketEx::OnLayerNotices(others);
}

void CControlSocket::OnProxyNotice(const LayerNotice& notice) {
    switch (notice.nParam1) {
    case kProxyNoticeCantConnect:
        LogMessage("Proxy request failed, can't connect through proxy server", 1);
        break;
    case kProxyNoticeRequestFailed:
        LogMessage("Proxy request failed, can't connect through proxy server", 1);
        if (notice.str && *notice.str)
            LogMessage(notice.str, 1);
        break;
    case kProxyNoticeAuthTypeUnknown:
        LogMessage("Required authtype reported by proxy server is unknown or not supported", 1);
        break;
    case kProxyNoticeAuthFailed:
        LogMessage("Authentication failed", 1);
        break;
    case kProxyNoticeAuthRequired:
        LogMessage("Proxy requires authentication", 1);
        break;
    case kProxyNoticeCantResolveHost:
        LogMessage("Can't resolve host of proxy server", 1);
        break;
    default:
        break;
    }
}

// Three kinds of notice matter: the finished handshake resumes the logon, a failure closes the
// connection, and a certificate to verify turns into a question to the user. Others are ignored.
void CControlSocket::OnSslNotice(const LayerNotice& notice) {
    switch (notice.nParam1) {
    case kSslNoticeInfo:
        if (notice.nParam2 != kSslInfoEstablished)
            return;
        LogMessage("SSL connection established. Waiting for welcome message...", 0);
        // Only the AUTH TLS path waits in kTlsHandshake. With TLS from the first byte the server's
        // own greeting still comes and drives the logon, so no 220 is made up for it.
        if (m_nOperation == kOpLogon && m_nTlsState == kTlsHandshake)
            Logon(220);
        return;
    case kSslNoticeFailure: {
        const char* text = nullptr;
        switch (notice.nParam2) {
        case kSslFailureUnknown:
            text = "Unknown error in SSL layer";
            break;
        case kSslFailureEstablish:
            text = "Can't establish SSL connection";
            break;
        case kSslFailureLoadLibrary:
            text = "Can't load SSL libraries.";
            break;
        case kSslFailureInitLibrary:
            text = "Can't initialize SSL library";
            break;
        case kSslFailureVerifyCert:
            text = "Could not verify SSL certificate";
            break;
        case kSslFailureCertRejected:
            text = "Peer certificate rejected";
            m_bCertRejected = 1;
            break;
        default:
            break;
        }
        if (text)
            LogMessage(text, 1);
        // The close is posted as a socket event instead of being done inside the notice. It
        // follows for a failure code not listed above as well, which logs no text.
        PostSocketEvent(win::FD_CLOSE);
        return;
    }
    // The certificate is read into a zeroed block that passes to the request. The later answer
    // names the question by the certificate's RequestCounter.
    case kSslNoticeVerifyCert: {
        auto* info = static_cast<CertificateInfo*>(std::calloc(1, sizeof(CertificateInfo)));
        if (!info)
            return;
        if (!m_pSslLayer->ReadPeerCertificate(*info)) {
            std::free(info);
            return;
        }
        // The question says why; so does the log, also when nobody is asked.
        // A certificate the user trusts always is answered without a question
        // and is no problem to report.
        std::array<std::uint8_t, 20> fingerprint{};
        std::copy(std::begin(info->Fingerprint), std::end(info->Fingerprint), fingerprint.begin());
        if (!GetEngineQuestions().IsCertificateTrusted(fingerprint))
            LogMessage("Certificate not trusted: " + CertificateProblems(*info), 0);
        auto* request = new CVerifyCertRequestData;
        request->Certificate = info;
        request->Id = m_pOwnerThread ? m_pOwnerThread->NextRequestId() : 0;
        request->Engine = m_pOwnerThread;
        request->ParentWindow = ParentWindow();
        m_bTimeoutActive = 0;
        win::HWND main = GetEngineHost().MainWindow();
        if (!main || !win::PostMessage(main, WM_FTP_ASYNC_REQUEST, kRequestCertificate,
                                       reinterpret_cast<win::LPARAM>(request))) {
            // Nobody can trust it: the certificate is rejected.
            CertificateInfo* certificate = request->Certificate;
            // The answer must go out before the delete, since the counter is read from the
            // certificate that the request holds.
            m_pSslLayer->AnswerCertificateRequest(certificate->RequestCounter, kSslNoticeVerifyCert, 0);
            delete request;
        }
        return;
    }
    default:
        return;
    }
}

// ---- capabilities

void CControlSocket::SendSyst() {
    SetOperation(kOpSyst);
    SendCommand("SYST", std::string());
}

// The reply code is not looked at: a server that refuses SYST normally just sets no flag here, and
// the sequence goes on.
void CControlSocket::OnSystReply(const std::string& text, int) {
    if (m_nOpState != 0)
        return;
    // Mainframe servers list in layouts of their own; the parser is told.
    if (Contains(text, "MVS"))
        m_nServerType |= kListingServerMvs;
    if (Contains(text, "BS-2000"))
        m_nServerType |= kListingServerBs2000;
    SetOperation(kOpFeat);
    SendCommand("REST", "0");
}

// Walks the steps REST 0, FEAT, PBSZ and PROT. A refusal at these steps does not end the session;
// it shows at most in a flag or a log line.
void CControlSocket::OnFeatReply(const std::string& text, int code) {
    switch (m_nOpState) {
    case 0:
        m_nOpState = 1;
        SendCommand("FEAT", std::string());
        return;
    case 1:
        // The feature list is searched as upper-case text, so "Rest Stream" counts as REST.
        // Without a 211 the flags keep the values they had.
        if (code == 211 && !text.empty()) {
            std::string upper = text;
            for (char& c : upper)
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            // SIZE and REST can be switched off here but not on: a flag that was already 0 stays 0
            // although the server lists the feature. MDTM, MODE Z and UTF8 follow the reply alone.
            m_bSizeAllowed = m_bSizeAllowed && Contains(upper, "SIZE");
            m_bMdtmAllowed = Contains(upper, "MDTM");
            m_bRestAllowed = m_bRestAllowed && Contains(upper, "REST");
            m_bServerModeZ = Contains(upper, "MODE Z");
            m_bServerUtf8 = Contains(upper, "UTF8");
            m_bUseUtf8 = m_bServerUtf8 && m_bSiteUtf8;
            LogMessage(m_bRestAllowed ? "Resume transfer allowed" : "Resume transfer not allowed", 0);
            LogMessage(m_bMdtmAllowed ? "Set file time allowed" : "Set file time not allowed", 0);
        }
        // PROT must be preceded by PBSZ, and TLS has no protection buffer, hence the size 0.
        // Sessions without TLS are complete at this point.
        if (m_nProtocol == kProtocolImplicitTls || m_nProtocol == kProtocolAuthTls) {
            m_nOpState = 2;
            SendCommand("PBSZ", "0");
            return;
        }
        LogonComplete();
        return;
    case 2:
        m_nOpState = 3;
        SendCommand("PROT", "P");
        return;
    case 3:
        if (code >= 200 && code <= 399)
            m_bDataProtected = true;
        else // the session goes on, but its data travels in the clear
            LogMessage("Server refused PROT P: data connections are not protected", 0);
        LogonComplete();
        return;
    default:
        return;
    }
}

// Ends the capability sequence and starts the session's first work. A browse session goes on to a
// listing, at step 1 with CWD when a folder is known, or at step 2 with PWD to learn where it
// stands. Other sessions hand over to OperationDone.
void CControlSocket::LogonComplete() {
    GetEngineHost().PlayConnectSound();
    LogMessage("Connected: " + m_strHostText, 0);
    SendSocketMessage(WM_FTP_LOG_LOGGED_ON); // a transfer session without a caption sends none
    if (m_nSessionKind == kBrowseSession) {
        SetOperation(kOpList);
        if (!m_strCurrentPath.empty()) {
            m_nOpState = 1;
            SendCommand("CWD", m_strCurrentPath + "/");
        } else {
            m_nOpState = 2;
            SendCommand("PWD", std::string());
        }
        return;
    }
    OperationDone();
}
