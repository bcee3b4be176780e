// The request dispatcher: each question's dialog and answer, questions that
// arrive while a dialog is open, certificates answered from the trusted
// lists, and answers for sessions that are gone. A real engine thread with
// a connected (scripted) control connection receives the answers; the FTP
// client's dialogs are the scripted fakes.
#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftpclient/enginequestiondialogs.h"
#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/certificateinfo.h"
#include "ftpengine/controlsocket.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/requestdispatch.h"
#include "platform/base/modal.h"
#include "shared/ftpmessages.h"
#include "tests/fakes/fakes.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/support/mainwindowstandin.h"

using hrbl::testing::MainWindowStandIn;
using hrbl::testing::WaitForThreadEnd;
using win::ModalAnswer;
using win::ModalKind;
namespace modal = win::modal_testing;

namespace {

// An answer as the engine thread's connection got it.
struct Answered {
    // Value copies only, so an entry stays valid after its request is deleted; the defaulted
    // comparison lets tests compare whole vectors of answers, order included.
    int type = 0;
    int answer = 0;
    std::string tag; // what identifies the request (see Tag)
    bool operator==(const Answered&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and prints readable entries when an
// expectation on answers fails.
std::ostream& operator<<(std::ostream& out, const Answered& a) {
    return out << "{type " << a.type << ", answer " << a.answer << ", " << a.tag << "}";
}

// The cast in each case relies on Type matching the concrete class of the request. Any type not
// listed yields "?", so two such requests could not be told apart.
std::string Tag(const CAsyncRequestData& request) {
    switch (request.Type) {
    case kRequestFileExists: return static_cast<const COverwriteRequestData&>(request).LocalPath;
    case kRequestCertificate: {
        const CertificateInfo* info = static_cast<const CVerifyCertRequestData&>(request).Certificate;
        // Reassembles the server number that FingerprintOf splits over the first two bytes: server
        // 258 is stored as 2 and 1, and 2 | 1 << 8 gives 258 again, hence "cert 258". The shift
        // binds tighter than the or.
        return info ? "cert " + std::to_string(info->Fingerprint[0] | info->Fingerprint[1] << 8) : "no cert";
    }
    case kRequestConfirmDelete: return static_cast<const CDeleteRequestData&>(request).ItemName;
    case kRequestPassword: {
        // Includes the fields the dialog may change, so the tag shows what the engine thread
        // received: user bob with password secret and the save choice set gives "bob|secret|1",
        // and an empty password gives "bob||1".
        const auto& pass = static_cast<const CNeedPassRequestData&>(request);
        return pass.UserName + "|" + pass.Password + "|" + std::to_string(pass.SavePassword);
    }
    default: return "?";
    }
}

// Written on the engine thread, read by the test.
class AnswerLog {
public:
    void Add(Answered answered) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_list.push_back(std::move(answered));
    }
    // Returns a copy made under the lock, so the caller can search it while the engine thread goes
    // on adding.
    std::vector<Answered> Get() const {
        std::lock_guard<std::mutex> hold(m_lock);
        return m_list;
    }

private:
    // Mutable because the const Get has to lock it too.
    mutable std::mutex m_lock;
    std::vector<Answered> m_list;
};

// A control connection that is logged on at once and records the answers
// the engine thread hands it.
class AnsweringSocket : public CControlSocket {
public:
    // Keeps only a reference, so the log must outlive the connection. The fixture owns the log and
    // ends the engine thread in TearDown, before its members are destroyed.
    explicit AnsweringSocket(AnswerLog& log) : m_log(log) {}

    void SetCommand(const FtpCommand&) override {}
    win::BOOL Connect(const SiteInfo&) override { return win::TRUE; }
    int GetOperation() const override { return kOpLogon; }
    win::BOOL IsReadyForCommand() override { return win::TRUE; }
    void OnTimerWork() override {}
    // Runs on the engine thread. It copies what the test needs into the log and leaves the request
    // itself alone, as deleting it is the engine thread's part.
    void OnRequestAnswer(int answer, CAsyncRequestData* request) override {
        m_log.Add({request->Type, answer, Tag(*request)});
    }
    win::BOOL Quit(int) override { return win::FALSE; }
    // With no window given, the message goes to the queue of the calling thread, as in Win32, so
    // the connection has to call this on the engine thread for that thread to quit.
    void EndSession() override { win::PostMessage(nullptr, WM_FTP_THREAD_QUIT, 0, 0); }

private:
    AnswerLog& m_log;
};

// Atomic because requests are made on the test's thread and may be deleted on the engine thread.
// SetUp sets both counters back to zero for each test.
std::atomic<int> g_made{0};
std::atomic<int> g_deleted{0};

// A request that counts its making and its deletion.
template <class Request>
class Counted : public Request {
public:
    Counted() { ++g_made; }
    // Overrides a virtual destructor, so the deletion is counted even when the request is deleted
    // through a base class pointer.
    ~Counted() override { ++g_deleted; }
};

// An arbitrary handle value that the tests look for again as the owner of a dialog or as the first
// argument of a recorded call.
const win::HWND kParent = reinterpret_cast<win::HWND>(0x4242);

// A pointer as the fakes record it.
std::string Text(const void* pointer) {
    std::ostringstream out;
    out << pointer;
    return out.str();
}

constexpr const char* kReplaceDialog = "Harborline - Confirm File Replace";
constexpr const char* kCertDialog = "Accept certificate?";

class RequestDispatch : public ::testing::Test {
protected:
    // The order matters: the dialogs and the socket factory are in place before the engine thread
    // starts, because the session it opens gets its connection from that factory. The test body
    // runs only once the session is alive.
    void SetUp() override {
        hrbl::testing::EnsureGuiApp(); // the overwrite and delete questions are real dialogs
        InstallEngineQuestionDialogs();
        g_made = 0;
        g_deleted = 0;
        SetControlSocketFactory([this] { return new AnsweringSocket(m_log); });
        auto* engine = new RERUThread;
        ASSERT_NE(win::AfxBeginThread(engine), nullptr);
        m_engine = engine;
        // Id and handle are copied now so that StopEngine can post to the thread and wait for its
        // end without going through the thread object.
        m_engineId = engine->m_nThreadID;
        m_engineHandle = engine->m_hThread;
        // Command and site are heap objects whose pointer travels in the message, so they are
        // filled in completely before posting and not touched here afterwards.
        auto* command = new FtpCommand;
        InitFtpCommand(command);
        command->Site = new SiteInfo;
        InitSiteInfo(command->Site);
        command->Site->Host = "host.example";
        command->SessionKind = kTransferSession;
        win::PostThreadMessage(m_engineId, WM_FTP_START_SESSION, reinterpret_cast<win::WPARAM>(command), 0);
        // Starting the session is asynchronous. Without this wait a test could answer a request
        // before there is a connection, and AnswerAsyncRequest refuses such an answer.
        ASSERT_TRUE(m_window.WaitUntil([&] { return IsFTPThreadAlive(m_engine) != win::FALSE; }));
    }

    // The engine is stopped first: answers still in its queue hold requests not yet deleted, so
    // the two counters can be compared only after the thread has ended. It also means the factory,
    // which captures this fixture, is cleared when no thread can call it. The last check catches a
    // scripted dialog that was never shown.
    void TearDown() override {
        StopEngine();
        SetControlSocketFactory({});
        EXPECT_EQ(g_deleted.load(), g_made.load()) << "every request is deleted exactly once";
        EXPECT_EQ(modal::PendingScripts(), 0u);
    }

    void StopEngine() {
        // Zero means that SetUp did not get as far as a running thread, or that the engine was
        // stopped already, so a second call does nothing.
        if (!m_engineId)
            return;
        win::PostThreadMessage(m_engineId, WM_FTP_CANCEL, 0, 0);
        EXPECT_TRUE(WaitForThreadEnd(m_engineHandle));
        m_engineId = 0;
    }

    template <class Request>
    Request* Make() {
        // The caller sees a plain Request, but the object is the counting subclass, so each
        // request made here enters the balance checked in TearDown.
        Request* request = new Counted<Request>;
        // Decides which thread gets the answer. A test about a gone session overwrites it after
        // the request is made.
        request->Engine = m_engine;
        request->Id = m_engine->GetRequestId();
        request->ParentWindow = kParent;
        return request;
    }

    // The certificates accepted in this run stay accepted for the whole
    // process, so every test server gets a certificate never seen before.
    static int NewServer() {
        // Static rather than a fixture member, since a member would start again at zero for each
        // test and hand out numbers whose certificates were already accepted.
        static int servers = 0;
        return ++servers;
    }

    // Spreads the server number over two bytes, low byte first, so fingerprints differ for numbers
    // up to 65535. Server 300 gives 44 and 1. Tag reads the same two bytes back.
    static std::array<std::uint8_t, 20> FingerprintOf(int server) {
        std::array<std::uint8_t, 20> fingerprint{};
        fingerprint[0] = static_cast<std::uint8_t>(server);
        fingerprint[1] = static_cast<std::uint8_t>(server >> 8);
        fingerprint[19] = 0xC5;
        return fingerprint;
    }

    CVerifyCertRequestData* Certificate(int server) {
        auto* request = Make<CVerifyCertRequestData>();
        // The memory comes zeroed from calloc, so apart from the fingerprint copied in below, the
        // certificate's fields are all zero bytes.
        request->Certificate = static_cast<CertificateInfo*>(std::calloc(1, sizeof(CertificateInfo)));
        std::array<std::uint8_t, 20> fingerprint = FingerprintOf(server);
        std::copy(fingerprint.begin(), fingerprint.end(), request->Certificate->Fingerprint);
        return request;
    }

    COverwriteRequestData* Overwrite(const std::string& localPath, int upload) {
        auto* request = Make<COverwriteRequestData>();
        request->LocalPath = localPath;
        // Points into the fixture, not to a copy, so the entry has to live until the engine is
        // finished with the request; TearDown ends the thread before that member goes.
        request->RemoteFile = &m_remoteFile;
        request->Upload = upload;
        request->Block1 = std::malloc(16);
        return request;
    }

    CDeleteRequestData* Delete(const std::string& name) {
        auto* request = Make<CDeleteRequestData>();
        request->ItemName = name;
        request->ServerEntry = 1;
        request->Block = std::malloc(8);
        return request;
    }

    CNeedPassRequestData* Password(const std::string& user, int save) {
        auto* request = Make<CNeedPassRequestData>();
        request->UserName = user;
        request->SavePassword = save;
        return request;
    }

    // Every answer the engine thread has had so far: a last answer posted
    // behind them marks the end, as the thread takes its messages in order.
    std::vector<Answered> Answers() {
        // The number makes every marker new, so the wait below cannot be satisfied by the marker
        // of an earlier call.
        std::string name = "end " + std::to_string(++m_markers);
        // Answers directly instead of dispatching, so the marker shows no dialog and needs no
        // script.
        EXPECT_TRUE(AnswerAsyncRequest(kMarkerAnswer, Password(name, 0)));
        // The tag the marker will have in the log: the first one has user "end 1", no password and
        // save 0, which gives "end 1||0".
        const Answered end{kRequestPassword, kMarkerAnswer, name + "||0"};
        EXPECT_TRUE(m_window.WaitUntil([&] {
            std::vector<Answered> all = m_log.Get();
            return std::find(all.begin(), all.end(), end) != all.end();
        }));
        std::vector<Answered> all = m_log.Get();
        // Drops the markers of earlier calls as well, as the log is never cleared. The result
        // therefore covers the whole test so far, which is why tests with several cases append to
        // one expected list.
        all.erase(std::remove_if(all.begin(), all.end(), [](const Answered& a) { return a.answer == kMarkerAnswer; }),
                  all.end());
        return all;
    }

    // Captions in the order in which the modal support recorded the dialogs.
    std::vector<std::string> DialogsSeen() {
        std::vector<std::string> seen;
        for (const win::ModalRequest& request : modal::Seen())
            seen.push_back(request.caption);
        return seen;
    }

    // Must differ from every answer a test expects, because Answers removes all entries that carry
    // it.
    static constexpr int kMarkerAnswer = 99;
    int m_markers = 0;
    AnswerLog m_log;
    MainWindowStandIn m_window;
    fakes::ScopedFakeFtpClient m_ftp;
    FileEntry m_remoteFile;
    RERUThread* m_engine = nullptr;
    win::DWORD m_engineId = 0;
    win::HANDLE m_engineHandle = nullptr;
};

// ---- one question, one answer

TEST_F(RequestDispatch, CertificateQuestionAnswers) {
    struct Case {
        const char* name;
        bool quiet;
        bool trusted;
        std::optional<ModalAnswer> dialog; // none: no dialog may show
        int answer;
    };
    // The answer is 0 for refused, 1 for accepted and 2 for accepted with the certificate added to
    // the trusted list. The "1" in a dialog's fields is the choice to always trust; together with
    // the reject button it has no effect. A quiet job shows no dialog, so an unknown certificate
    // is refused and a trusted one is still accepted.
    const Case cases[] = {
        {"accepted for this session", false, false, ModalAnswer{kVerifyCertAccept, {}}, 1},
        {"accepted and always trusted", false, false, ModalAnswer{kVerifyCertAccept, {"1"}}, 2},
        {"rejected", false, false, ModalAnswer{kVerifyCertReject, {"1"}}, 0},
        {"closed without a choice", false, false, ModalAnswer{win::IDCANCEL, {}}, 0},
        {"already trusted", false, true, std::nullopt, 1},
        {"quiet job", true, false, std::nullopt, 0},
        {"quiet job, already trusted", true, true, std::nullopt, 1},
    };
    std::vector<Answered> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int server = NewServer();
        // Set in every pass, also to false, so no case depends on the one before it.
        m_window.SetQuietJob(c.quiet, false, "Nightly");
        if (c.trusted)
            m_ftp->trustedCertificates.insert(FingerprintOf(server));
        if (c.dialog)
            modal::Script(ModalKind::Dialog, kCertDialog, *c.dialog);
        // The fake's call count runs on through all cases, so only the difference tells whether
        // this case opened a dialog.
        int dialogsBefore = m_ftp->Count("RunVerifyCertDlg");

        EngineRequestDispatch(Certificate(server), 0);

        EXPECT_EQ(m_ftp->Count("RunVerifyCertDlg") - dialogsBefore, c.dialog ? 1 : 0);
        expected.push_back({kRequestCertificate, c.answer, "cert " + std::to_string(server)});
        EXPECT_EQ(Answers(), expected);
        // The fingerprint may be in the trusted list only if the case put it there or the answer
        // was 2; accepting for the session must not add it.
        EXPECT_EQ(m_ftp->trustedCertificates.count(FingerprintOf(server)) != 0, c.trusted || c.answer == 2);
    }
    // The last recorded call belongs to "closed without a choice", as the three cases after it
    // show no dialog.
    EXPECT_EQ(m_ftp->Last("RunVerifyCertDlg")->args[0], Text(kParent));
}

TEST_F(RequestDispatch, DialogButtonsAreTheAnswers) {
    // Each button id has to come back unchanged as the answer, for both directions of transfer.
    const int replaceButtons[] = {6, 7, 10, 11, 8, 9, 1008, 1009, 2};
    const int deleteButtons[] = {6, 5, 7, 11, 2};
    std::vector<Answered> expected;
    for (int upload : {0, 1}) {
        for (int button : replaceButtons) {
            // Button and direction make each path unique, for example "/home/u/file 6 up", so an
            // answer attached to the wrong request would show up in the comparison.
            std::string path = "/home/u/file " + std::to_string(button) + (upload ? " up" : " down");
            modal::Script(ModalKind::Dialog, kReplaceDialog, {button, {}});
            EngineRequestDispatch(Overwrite(path, upload), 0);
            expected.push_back({kRequestFileExists, button, path});
            // The dispatcher's own dialog, over the request's parent.
            EXPECT_EQ(modal::Seen().back().caption, kReplaceDialog);
            EXPECT_EQ(modal::Seen().back().owner, kParent);
        }
    }
    for (int button : deleteButtons) {
        std::string name = "old " + std::to_string(button) + ".txt";
        modal::Script(ModalKind::Dialog, "Confirm File Delete", {button, {}});
        EngineRequestDispatch(Delete(name), 0);
        expected.push_back({kRequestConfirmDelete, button, name});
        EXPECT_EQ(modal::Seen().back().caption, "Confirm File Delete");
        EXPECT_EQ(modal::Seen().back().owner, kParent);
    }
    // Checked once for all 23 questions, 18 replacements and 5 deletions, which also proves that
    // the answers arrive in the order of dispatch.
    EXPECT_EQ(Answers(), expected);
    // The FTP client's own versions of these two dialogs must stay unused.
    EXPECT_EQ(m_ftp->Count("RunConfirmReplaceDlg") + m_ftp->Count("RunDelConfirmDlg"), 0);
}

TEST_F(RequestDispatch, PasswordQuestion) {
    struct Case {
        const char* name;
        int saveBefore;
        ModalAnswer dialog;
        Answered answered;
    };
    // On OK the typed password and the save choice are written into the request before it is
    // answered. On cancel both inputs are dropped: "typed" and "0" are entered, yet the request
    // returns with no password and its original save choice, "bob||1".
    const Case cases[] = {
        {"entered, save ticked", 0, {win::IDOK, {"secret", "1"}}, {kRequestPassword, 1, "bob|secret|1"}},
        {"entered, save unticked", 1, {win::IDOK, {"pw", "0"}}, {kRequestPassword, 1, "bob|pw|0"}},
        {"cancelled", 1, {win::IDCANCEL, {"typed", "0"}}, {kRequestPassword, 0, "bob||1"}},
    };
    std::vector<Answered> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modal::Script(ModalKind::Dialog, "Enter Password", c.dialog);
        EngineRequestDispatch(Password("bob", c.saveBefore), 0);
        // The dialog opens with the user and the save choice of the request.
        const fakes::Call* call = m_ftp->Last("RunUserDlg");
        // Fatal, because the lines below dereference the call.
        ASSERT_NE(call, nullptr);
        EXPECT_EQ(call->args[0], Text(kParent));
        EXPECT_EQ(call->args[2], "bob");
        EXPECT_EQ(call->args[3], std::to_string(c.saveBefore));
        expected.push_back(c.answered);
        EXPECT_EQ(Answers(), expected);
    }
}

// ---- questions that arrive while a dialog is open

TEST_F(RequestDispatch, QuestionsArrivingDuringADialogWaitTheirTurn) {
    // Makes the hook act once, so the two extra questions are dispatched during the first dialog
    // only.
    bool arrived = false;
    m_ftp->whileDialogOpen = [&] {
        if (arrived)
            return;
        arrived = true;
        // This nested call has to return without a dialog and leave the question waiting. The list
        // checked below is empty because even the open password dialog is not recorded until the
        // hook has returned.
        EngineRequestDispatch(Delete("b.txt"), 0);
        EngineRequestDispatch(Overwrite("/tmp/a.txt", 0), 0);
        // Nothing of theirs is shown while the first dialog is open.
        EXPECT_EQ(DialogsSeen(), std::vector<std::string>{});
    };
    modal::Script(ModalKind::Dialog, "Enter Password", {win::IDOK, {"pw", "0"}});
    modal::Script(ModalKind::Dialog, "Confirm File Delete", {6, {}});
    modal::Script(ModalKind::Dialog, kReplaceDialog, {7, {}});

    // This one call handles all three questions: the waiting two are asked after the first dialog
    // closes and before it returns, so the dialogs can be checked right away without waiting.
    EngineRequestDispatch(Password("carol", 0), 0);

    EXPECT_EQ(m_ftp->mostOpenDialogs, 1);
    EXPECT_EQ(DialogsSeen(), (std::vector<std::string>{"Enter Password", "Confirm File Delete", kReplaceDialog}));
    EXPECT_EQ(Answers(), (std::vector<Answered>{{kRequestPassword, 1, "carol|pw|0"},
                                                {kRequestConfirmDelete, 6, "b.txt"},
                                                {kRequestFileExists, 7, "/tmp/a.txt"}}));
}

TEST_F(RequestDispatch, SecondCertificateOfAServerWhileTheFirstDialogIsOpen) {
    struct Case {
        const char* name;
        ModalAnswer first;
        int secondUsesSessionList;
        std::optional<ModalAnswer> second; // none: the second shows no dialog
        int firstAnswer, secondAnswer;
    };
    // What the first dialog leaves behind decides the second question. Always trusting puts the
    // certificate in the trusted list, so the second gets 1 without asking. Accepting for the
    // session helps only if the second request is dispatched with the session list. A rejection is
    // not remembered, so the second question is asked even with that list.
    const Case cases[] = {
        {"always trusted: the second is answered without a dialog", {kVerifyCertAccept, {"1"}}, 0, std::nullopt, 2,
         1},
        {"this session only: the second asks again", {kVerifyCertAccept, {}}, 0, ModalAnswer{kVerifyCertReject, {}},
         1, 0},
        {"this session, with the session list: no second dialog", {kVerifyCertAccept, {}}, 1, std::nullopt, 1, 1},
        {"rejected: the second asks again", {kVerifyCertReject, {}}, 1, ModalAnswer{kVerifyCertAccept, {}}, 0, 1},
    };
    std::vector<Answered> expected;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int server = NewServer();
        // Calls and the open dialog maximum start afresh for each case so that the checks below
        // count this case only. The answer log is not cleared, so expected keeps growing.
        m_ftp->ClearCalls();
        m_ftp->mostOpenDialogs = 0;
        bool arrived = false;
        m_ftp->whileDialogOpen = [&] {
            // A second dialog can run the hook again; without the flag it would dispatch a third
            // certificate.
            if (!arrived) {
                arrived = true;
                EngineRequestDispatch(Certificate(server), c.secondUsesSessionList);
            }
        };
        // Both scripts carry the same caption, so they are added in the order in which the dialogs
        // are to use them.
        modal::Script(ModalKind::Dialog, kCertDialog, c.first);
        if (c.second)
            modal::Script(ModalKind::Dialog, kCertDialog, *c.second);

        EngineRequestDispatch(Certificate(server), 0);

        EXPECT_TRUE(arrived);
        EXPECT_EQ(m_ftp->Count("RunVerifyCertDlg"), c.second ? 2 : 1);
        EXPECT_EQ(m_ftp->mostOpenDialogs, 1);
        std::string tag = "cert " + std::to_string(server);
        expected.push_back({kRequestCertificate, c.firstAnswer, tag});
        expected.push_back({kRequestCertificate, c.secondAnswer, tag});
        EXPECT_EQ(Answers(), expected);
    }
}

// ---- where the answer goes

TEST_F(RequestDispatch, AnswerReachesTheLiveEngineThreadWhichDeletesTheRequest) {
    EXPECT_TRUE(AnswerAsyncRequest(8, Overwrite("/tmp/resume.bin", 0)));
    EXPECT_EQ(Answers(), (std::vector<Answered>{{kRequestFileExists, 8, "/tmp/resume.bin"}}));
    // The deletion happens on the engine thread and may come after the answer was logged, so it is
    // waited for. The marker request from Answers is included in both counters.
    EXPECT_TRUE(m_window.WaitUntil([] { return g_deleted == g_made; }));
}

TEST_F(RequestDispatch, AnswerForAGoneSessionDeletesTheRequest) {
    // An engine thread object that has no control connection.
    auto* unconnected = new RERUThread;
    // Two ways for a session to be gone: no engine at all, and an engine object without a
    // connection.
    for (RERUThread* engine : {static_cast<RERUThread*>(nullptr), unconnected}) {
        COverwriteRequestData* request = Overwrite("/tmp/x", 0);
        request->Engine = engine;
        int deletedBefore = g_deleted;
        // The request must not be used after this call, which deletes it even though the answer
        // could not be delivered.
        EXPECT_FALSE(AnswerAsyncRequest(6, request));
        // No wait is needed here, as the request is deleted before AnswerAsyncRequest returns.
        EXPECT_EQ(g_deleted - deletedBefore, 1);
    }
    // This thread object was never started, so the test that made it also deletes it.
    delete unconnected;
    // An overwrite question whose session is cancelled while it is open:
    // requestdialogs_test.cpp drives that one with the real dialog.
}

} // namespace
