// The engine's questions end to end: real engine sessions against
// pyftpdlib over TLS, whose requests reach the request dispatcher as the
// main frame hands them over, and the FTP client's real dialogs with
// scripted answers. A certificate for another host, an expired one, a
// self-signed one (from a test CA the engine trusts) and a self-signed one
// for another host each raise the certificate question, which names why, as
// the session log does: refused, trusted once (the next logon asks again),
// trusted always (its digest goes into the trusted-certificates file and
// the next logon asks nothing); in quiet mode each is refused without a
// question, and a good chain is never asked about. A password the account
// lacks is asked for and used.
#include <QApplication>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftpclient/ftpdialogs.h"
#include "ftpclient/trustedcerts.h"
#include "ftpclient/enginequestiondialogs.h"
#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/asyncsslsocketlayer.h"
#include "ftpengine/certificateinfo.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/requestdispatch.h"
#include "platform/base/modal.h"
#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/ui.h"
#include "shared/ftpmessages.h"
#include "tests/support/enginesession.h"
#include "tests/support/mainwindowstandin.h"
#include "tests/support/peers.h"
#include "tests/support/testpki.h"

namespace hrbl::testing {
namespace {

namespace modal = win::modal_testing;
using win::ModalKind;

constexpr const char* kCertDialog = "Accept certificate?";

using hrbl::testing::EnsureGuiApp;

std::size_t DialogsSeen(const char* caption) {
    const std::vector<win::ModalRequest> seen = modal::Seen();
    return static_cast<std::size_t>(std::count_if(
        seen.begin(), seen.end(), [&](const win::ModalRequest& request) { return request.caption == caption; }));
}

// The main window as the frame is: every request goes to the dispatcher.
class Questions : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGuiApp();
        InstallEngineQuestionDialogs();
        m_window.SetRequestHandler([this](CAsyncRequestData* request) {
            if (request->Type == kRequestCertificate) {
                const auto* cert = static_cast<CVerifyCertRequestData*>(request);
                m_verifyErrors.push_back(cert->Certificate ? cert->Certificate->VerifyError : -1);
                if (cert->Certificate)
                    m_summaries.push_back(CertificateSummary(cert->Certificate->VerifyError,
                                                             cert->Certificate->VerifyDepth,
                                                             cert->Certificate->HostMismatch != 0));
            }
            EngineRequestDispatch(request, 0);
        });
    }
    void TearDown() override {
        asyncssl_testing::SetCaFileOverride("");
        EXPECT_EQ(modal::PendingScripts(), 0u);
    }

    struct Outcome {
        bool connected = false;
        bool rejected = false;
        std::vector<std::string> status;
        std::string transcript;
    };

    // One logon of a transfer session (it ends once logged on).
    Outcome Logon(const SiteInfo& site) {
        EngineSession session(m_window);
        Outcome outcome;
        if (!session.Start(site, kTransferSession) || !session.WaitEnded()) {
            outcome.transcript = "the session did not end";
            return outcome;
        }
        outcome.connected =
            session.HasLine(WM_FTP_LOG_STATUS, "Connected: 127.0.0.1:" + std::to_string(site.Port));
        outcome.rejected = session.HasLine(WM_FTP_LOG_ERROR, "Peer certificate rejected");
        outcome.status = session.Lines(WM_FTP_LOG_STATUS);
        outcome.transcript = "commands " + ::testing::PrintToString(session.Commands()) + "\nstatus " +
                             ::testing::PrintToString(session.Lines(WM_FTP_LOG_STATUS)) + "\nerrors " +
                             ::testing::PrintToString(session.Lines(WM_FTP_LOG_ERROR)) + "\n";
        return outcome;
    }

    MainWindowStandIn m_window;
    std::vector<int> m_verifyErrors;
    std::vector<std::string> m_summaries; // what each question's dialog says
};

// ---- the certificate question

struct CertCase {
    const char* name;
    int verifyError; // what the dialog is shown
    const char* problems; // the session log's reasons
};

void PrintTo(const CertCase& c, std::ostream* out) {
    *out << c.name;
}

class CertificateQuestion : public Questions, public ::testing::WithParamInterface<CertCase> {
protected:
    std::string MakeCertificate(TestPki& pki) const {
        const std::string name = GetParam().name;
        if (name == "OtherHost")
            return pki.Issue("other", "DNS:other.example");
        if (name == "Expired")
            return pki.Issue("expired", "IP:127.0.0.1", "200101000000Z", "210101000000Z");
        if (name == "SelfSignedOtherHost")
            return pki.SelfSigned("selfother", "DNS:other.example");
        return pki.SelfSigned("self");
    }
};

TEST_P(CertificateQuestion, IsAskedAndItsAnswerHolds) {
    TestPki pki;
    ASSERT_TRUE(pki.Ok());
    const std::string certificate = MakeCertificate(pki);
    ASSERT_FALSE(certificate.empty());
    asyncssl_testing::SetCaFileOverride(pki.Ca());
    PeerOptions options;
    options.tls = PeerTls::Explicit;
    options.certFile = certificate;
    options.keyFile = pki.Key();
    TestPeer server(PeerKind::Pyftpdlib, options);
    HRBL_REQUIRE_PEER(server.Start());
    SiteInfo site = LoopbackSite(server.Port(), kFtpUser, kFtpPassword);
    site.Protocol = kProtocolAuthTls;
    CertFingerprint fingerprint{};
    const std::vector<std::uint8_t> digest = pki.Fingerprint(certificate);
    ASSERT_EQ(digest.size(), fingerprint.size());
    std::copy(digest.begin(), digest.end(), fingerprint.begin());

    // Quiet mode: refused, and nobody is asked.
    m_window.SetQuietJob(true, false, "Nightly");
    Outcome quiet = Logon(site);
    m_window.SetQuietJob(false, false, "");
    EXPECT_TRUE(quiet.rejected && !quiet.connected) << quiet.transcript;
    EXPECT_EQ(DialogsSeen(kCertDialog), 0u);
    ASSERT_EQ(m_verifyErrors.size(), 1u) << quiet.transcript;
    EXPECT_EQ(m_verifyErrors[0], GetParam().verifyError);
    // The log says why, as the question does, also when nobody is asked.
    const std::string reasons = GetParam().problems;
    EXPECT_EQ(std::count(quiet.status.begin(), quiet.status.end(), "Certificate not trusted: " + reasons), 1)
        << quiet.transcript;
    ASSERT_EQ(m_summaries.size(), 1u);
    const std::string otherHost = "The certificate was not issued for this host.";
    EXPECT_EQ(m_summaries[0].find(otherHost) != std::string::npos, reasons.find(otherHost) != std::string::npos)
        << m_summaries[0];
    EXPECT_EQ(m_summaries[0].rfind(reasons.substr(0, reasons.find('.') + 1), 0), 0u) << m_summaries[0];

    // Rejected.
    modal::Script(ModalKind::Dialog, kCertDialog, {win::IDCANCEL, {}});
    Outcome refused = Logon(site);
    EXPECT_TRUE(refused.rejected && !refused.connected) << refused.transcript;
    EXPECT_EQ(DialogsSeen(kCertDialog), 1u);

    // Accepted once: this logon only.
    modal::Script(ModalKind::Dialog, kCertDialog, {win::IDOK, {}});
    Outcome once = Logon(site);
    EXPECT_TRUE(once.connected) << once.transcript;
    EXPECT_FALSE(TrustedCertsFileHolds(fingerprint));

    // Asked again, and always trusted now.
    modal::Script(ModalKind::Dialog, kCertDialog, {win::IDOK, {"1"}});
    Outcome always = Logon(site);
    EXPECT_TRUE(always.connected) << always.transcript;
    EXPECT_EQ(DialogsSeen(kCertDialog), 3u);
    EXPECT_TRUE(TrustedCertsFileHolds(fingerprint));
    std::ifstream file(TrustedCertsFilePath(), std::ios::binary);
    const std::string stored((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_EQ(stored, std::string(fingerprint.begin(), fingerprint.end()));

    // The next logon asks nothing, in quiet mode neither.
    Outcome next = Logon(site);
    EXPECT_TRUE(next.connected) << next.transcript;
    m_window.SetQuietJob(true, false, "Nightly");
    Outcome quietNext = Logon(site);
    m_window.SetQuietJob(false, false, "");
    EXPECT_TRUE(quietNext.connected) << quietNext.transcript;
    EXPECT_EQ(DialogsSeen(kCertDialog), 3u);
    // A certificate trusted always is no problem to log (the window's log
    // runs on across logons: the two after "always" add no such line).
    auto notTrusted = [](const Outcome& outcome) {
        return std::count_if(outcome.status.begin(), outcome.status.end(), [](const std::string& line) {
            return line.rfind("Certificate not trusted", 0) == 0;
        });
    };
    EXPECT_EQ(notTrusted(next), notTrusted(always)) << next.transcript;
    EXPECT_EQ(notTrusted(quietNext), notTrusted(always)) << quietNext.transcript;
    // Every logon asked the engine's question; each showed what failed.
    EXPECT_EQ(m_verifyErrors, std::vector<int>(6, GetParam().verifyError));
}

INSTANTIATE_TEST_SUITE_P(Certificates, CertificateQuestion,
                         ::testing::Values(
                             // X509_V_ERR_HOSTNAME_MISMATCH
                             CertCase{"OtherHost", 62, "The certificate was not issued for this host."},
                             // X509_V_ERR_CERT_HAS_EXPIRED
                             CertCase{"Expired", 10, "Certificate has expired."},
                             // X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT
                             CertCase{"SelfSigned", 18, "Self signed certificate."},
                             // Both: the host check is not hidden behind the chain's error.
                             CertCase{"SelfSignedOtherHost", 18,
                                      "Self signed certificate. The certificate was not issued for this host."}),
                         [](const ::testing::TestParamInfo<CertCase>& info) { return std::string(info.param.name); });

TEST_F(Questions, AGoodChainIsNeverAskedAbout) {
    TestPki pki;
    ASSERT_TRUE(pki.Ok());
    const std::string certificate = pki.Issue("good", "IP:127.0.0.1");
    ASSERT_FALSE(certificate.empty());
    asyncssl_testing::SetCaFileOverride(pki.Ca());
    PeerOptions options;
    options.tls = PeerTls::Explicit;
    options.certFile = certificate;
    options.keyFile = pki.Key();
    TestPeer server(PeerKind::Pyftpdlib, options);
    HRBL_REQUIRE_PEER(server.Start());
    SiteInfo site = LoopbackSite(server.Port(), kFtpUser, kFtpPassword);
    site.Protocol = kProtocolAuthTls;
    Outcome outcome = Logon(site);
    EXPECT_TRUE(outcome.connected) << outcome.transcript;
    EXPECT_TRUE(m_verifyErrors.empty());
    EXPECT_EQ(DialogsSeen(kCertDialog), 0u);
}

// ---- the password question

TEST_F(Questions, AMissingPasswordIsAskedForAndUsed) {
    TestPeer server(PeerKind::Pyftpdlib);
    HRBL_REQUIRE_PEER(server.Start());
    SiteInfo site = LoopbackSite(server.Port(), kFtpUser, "");
    // Cancelled: the logon ends there.
    modal::Script(ModalKind::Dialog, "Enter Password", {win::IDCANCEL, {}});
    Outcome cancelled = Logon(site);
    EXPECT_FALSE(cancelled.connected) << cancelled.transcript;
    // A wrong password is asked for again; the right one logs on.
    modal::Script(ModalKind::Dialog, "Enter Password", {win::IDOK, {"wrong", "0"}});
    modal::Script(ModalKind::Dialog, "Enter Password", {win::IDOK, {kFtpPassword, "0"}});
    Outcome entered = Logon(site);
    EXPECT_TRUE(entered.connected) << entered.transcript;
    EXPECT_EQ(DialogsSeen("Enter Password"), 3u);
}

} // namespace
} // namespace hrbl::testing
