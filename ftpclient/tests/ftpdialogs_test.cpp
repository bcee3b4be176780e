// The certificate and password questions: the texts the certificate dialog
// shows, its controls, the answers as the FTP client's services give them,
// and the trusted-certificates file (look-up, append under the mutex, torn
// tails, one record per fingerprint).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include "ftpclient/ftpdialogs.h"
#include "ftpclient/services.h"
#include "ftpclient/trustedcerts.h"
#include "platform/base/modal.h"
#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/ui.h"

namespace modal = win::modal_testing;
using win::ModalKind;

namespace {

using hrbl::testing::EnsureGuiApp;

// The tests reach the dialogs in two ways: created modeless, so that controls can be read by their
// ids, or run through FtpClient() with an answer queued beforehand by modal::Script. The
// trusted-certificates tests compare the raw file, which is nothing but 20-byte fingerprints one
// after another, with what StoreTrustedCertificate and TrustedCertsFileHolds report. The small
// helpers here make the fingerprints, the file contents and a sample certificate.
CertFingerprint Print(std::uint8_t seed) {
    CertFingerprint print{};
    for (std::size_t i = 0; i < print.size(); ++i)
        print[i] = static_cast<std::uint8_t>(seed + i * 13);
    return print;
}

std::string FileBytes() {
    // A file that cannot be opened reads as an empty string, so a missing file and an empty one
    // look alike here.
    std::ifstream in(TrustedCertsFilePath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& bytes) {
    // The temporary stream closes at the end of the statement, so the bytes are in the file before
    // the next call reads it.
    std::ofstream(TrustedCertsFilePath(), std::ios::binary | std::ios::trunc) << bytes;
}

std::string Bytes(const CertFingerprint& print) {
    return std::string(print.begin(), print.end());
}

void Fill(char* field, std::size_t size, const char* text) {
    // Copies at most size - 1 characters and relies on the field being zeroed beforehand for its
    // terminator when the text is cut.
    std::strncpy(field, text, size - 1);
}

CertificateInfo SampleCertificate() {
    // The braces zero the whole structure. Fill needs that, and fields left out, such as the
    // issuer's organization, then show as empty text.
    CertificateInfo info{};
    Fill(info.Subject.Organization, sizeof info.Subject.Organization, "Harbor Org");
    Fill(info.Subject.CommonName, sizeof info.Subject.CommonName, "ftp.example.org");
    Fill(info.Subject.Other, sizeof info.Subject.Other, "serialNumber=42;");
    Fill(info.Issuer.CommonName, sizeof info.Issuer.CommonName, "Test CA");
    Fill(info.Issuer.Country, sizeof info.Issuer.Country, "DE");
    // A leap day that does exist, next to an end date that does not, so the dialog has to judge
    // each date for itself.
    info.ValidFrom = {2024, 2, 29, 12, 30, 5};
    info.ValidUntil = {2024, 2, 30, 0, 0, 0}; // no such day
    const CertFingerprint print = Print(0xA0);
    std::copy(print.begin(), print.end(), info.Fingerprint);
    info.VerifyError = 10;
    info.VerifyDepth = 0;
    return info;
}

class FtpDialogs : public ::testing::Test {
protected:
    // The tests of the trusted file compare its entire content, so each one counts on starting
    // without a file.
    void SetUp() override { EnsureGuiApp(); }
};

// ---- texts

TEST_F(FtpDialogs, SummaryNamesTheResultAndTheDepthOfAFailure) {
    struct Case {
        int code, depth;
        std::string text;
        bool hostMismatch = false;
    };
    // The text counts depth from 1, so depth 9 reads as 10, and code 0 leaves the depth out
    // altogether. Codes without a text of their own, here 22 and -1, share the unknown-error
    // sentence. A host mismatch adds its sentence at the end, except with code 62, which already
    // says it.
    const Case cases[] = {
        {0, 3, "The certificate seems to be valid.\n"},
        {10, 0, "Certificate has expired.\nThe error occurred at a depth of 1 in the certificate chain."},
        {18, 0, "Self signed certificate.\nThe error occurred at a depth of 1 in the certificate chain."},
        {20, 1, "Unable to get local issuer certificate.\nThe error occurred at a depth of 2 in the certificate chain."},
        {62, 0, "The certificate was not issued for this host.\n"
                "The error occurred at a depth of 1 in the certificate chain."},
        {3002, 9, "Certificate chain too long.\nThe error occurred at a depth of 10 in the certificate chain."},
        {22, 0, "Unknown certificate verification error.\nThe error occurred at a depth of 1 in the certificate chain."},
        {-1, 0, "Unknown certificate verification error.\nThe error occurred at a depth of 1 in the certificate chain."},
        // Another host's certificate that also fails its chain says both.
        {18, 0, "Self signed certificate.\nThe error occurred at a depth of 1 in the certificate chain.\n"
                "The certificate was not issued for this host.", true},
        {62, 0, "The certificate was not issued for this host.\n"
                "The error occurred at a depth of 1 in the certificate chain.", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CertificateSummary(c.code, c.depth, c.hostMismatch), c.text) << c.code;
}

TEST_F(FtpDialogs, DatesAreGmtAndImpossibleOnesSaySo) {
    const std::string good = CertificateTimeText({2051, 7, 4, 13, 45, 0});
    // Only fragments are checked, so the order and separators of the date stay open. "51" can come
    // only from the year, as no other part of this time contains it.
    EXPECT_NE(good.find("51"), std::string::npos) << good;
    EXPECT_NE(good.find("13:45"), std::string::npos) << good;
    EXPECT_EQ(good.substr(good.size() - 4), " GMT") << good;
    // One value each for a day, a month and an hour out of range, then all zeros. The " GMT"
    // ending stays even on the invalid text.
    for (CertificateTime bad : {CertificateTime{2024, 2, 30, 0, 0, 0}, CertificateTime{2024, 13, 1, 0, 0, 0},
                                CertificateTime{2024, 1, 1, 24, 0, 0}, CertificateTime{0, 0, 0, 0, 0, 0}})
        EXPECT_EQ(CertificateTimeText(bad), "Invalid DateTime GMT") << bad.Year << "-" << bad.Month << "-" << bad.Day;
}

TEST_F(FtpDialogs, FingerprintIsTwentyUpperCasePairsEachWithABlank) {
    // The sixteen bytes not listed are zero. Each byte takes two digits and a blank, so 20 bytes
    // give 60 characters, and the first four fill 12.
    std::uint8_t print[20] = {0x00, 0x0a, 0xff, 0x5C};
    const std::string text = FingerprintText(print);
    EXPECT_EQ(text.size(), 60u);
    EXPECT_EQ(text.substr(0, 12), "00 0A FF 5C ");
    EXPECT_EQ(text.back(), ' ');
}

// ---- the certificate dialog

TEST_F(FtpDialogs, CertificateDialogShowsTheFieldsUnderTheirIds) {
    CVerifyCertDlg dialog;
    // Set before the dialog is created, because the controls are read straight after creation.
    dialog.m_info = SampleCertificate();
    ASSERT_TRUE(dialog.CreateModeless());
    auto text = [&](int id) {
        auto* label = qobject_cast<QLabel*>(dialog.GetDlgItem(id));
        // An id that is missing or is not a label gives a text naming it, so the comparison fails
        // readably instead of using a null pointer.
        return label ? label->text().toStdString() : std::string("(no label ") + std::to_string(id) + ")";
    };
    // The positions in the id arrays carry meaning: 0 is the organization, 2 the common name, 4
    // the country and 7 the other parts, for subject and issuer alike.
    EXPECT_EQ(text(kIdcSubjectFields[0]), "Harbor Org");
    EXPECT_EQ(text(kIdcSubjectFields[2]), "ftp.example.org");
    EXPECT_EQ(text(kIdcSubjectFields[7]), "serialNumber=42;");
    EXPECT_EQ(text(kIdcIssuerFields[2]), "Test CA");
    EXPECT_EQ(text(kIdcIssuerFields[4]), "DE");
    EXPECT_EQ(text(kIdcIssuerFields[0]), "");
    EXPECT_NE(text(kIdcValidFrom).find(" GMT"), std::string::npos);
    // Needed besides the check above it, since the invalid text ends in " GMT" too.
    EXPECT_NE(text(kIdcValidFrom), "Invalid DateTime GMT");
    // Only the impossible date says so.
    EXPECT_EQ(text(kIdcValidUntil), "Invalid DateTime GMT");
    EXPECT_EQ(text(kIdcFingerprint), FingerprintText(dialog.m_info.Fingerprint));
    EXPECT_EQ(text(kIdcSummary), CertificateSummary(10, 0));
    auto* always = qobject_cast<QCheckBox*>(dialog.GetDlgItem(kIdcAlwaysTrust));
    ASSERT_NE(always, nullptr);
    // Permanent trust has to be ticked by the user; it must not be preset.
    EXPECT_FALSE(always->isChecked());
    // Neither button is the default.
    for (int id : {win::IDOK, win::IDCANCEL}) {
        auto* button = qobject_cast<QPushButton*>(dialog.GetDlgItem(id));
        ASSERT_NE(button, nullptr);
        // Qt makes buttons in a dialog auto-default unless told otherwise, and Return could then
        // answer the question by accident. Both flags must be off.
        EXPECT_FALSE(button->isDefault() || button->autoDefault()) << id;
    }
    EXPECT_EQ(qobject_cast<QPushButton*>(dialog.GetDlgItem(win::IDOK))->text().toStdString(), "Accept");
    EXPECT_EQ(qobject_cast<QPushButton*>(dialog.GetDlgItem(win::IDCANCEL))->text().toStdString(), "Reject");
}

TEST_F(FtpDialogs, CertificateAnswersAndWhatTheyStore) {
    struct Case {
        const char* name;
        win::ModalAnswer answer;
        int result;
        bool alwaysTrust;
        bool stored;
    };
    // An answer is the button followed by the values for the controls; here "1" ticks the box, and
    // an empty list leaves it as the dialog opened. Only acceptance together with a tick stores
    // anything.
    const Case cases[] = {
        {"accepted once", {win::IDOK, {}}, kVerifyCertAccept, false, false},
        {"accepted, box unticked", {win::IDOK, {"0"}}, kVerifyCertAccept, false, false},
        {"rejected with the box ticked", {win::IDCANCEL, {"1"}}, kVerifyCertReject, false, false},
        {"accepted and always trusted", {win::IDOK, {"1"}}, kVerifyCertAccept, true, true},
    };
    std::uint8_t seed = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CertificateInfo info = SampleCertificate();
        // A new fingerprint per case keeps one case's stored record from answering for another.
        const CertFingerprint print = Print(seed++);
        std::copy(print.begin(), print.end(), info.Fingerprint);
        // Queued before the call, because the dialog runs and is answered inside RunVerifyCertDlg.
        modal::Script(ModalKind::Dialog, "Accept certificate?", c.answer);
        // Starts as TRUE so that the three cases expecting FALSE prove the call writes the value.
        win::BOOL always = win::TRUE;
        EXPECT_EQ(FtpClient().RunVerifyCertDlg(nullptr, info, always), c.result);
        EXPECT_EQ(always != win::FALSE, c.alwaysTrust);
        EXPECT_EQ(TrustedCertsFileHolds(print), c.stored);
        EXPECT_EQ(IsCertificateTrusted(print), c.stored);
    }
    // Four dialogs leave a single 20-byte record, the one from the last case.
    EXPECT_EQ(FileBytes().size(), 20u);
    // An unused script would mean that a dialog never appeared.
    EXPECT_EQ(modal::PendingScripts(), 0u);
}

// ---- the password dialog

TEST_F(FtpDialogs, PasswordDialogOpensWithTheUserAndGivesBackWhatWasEntered) {
    {
        // The inner block destroys this modeless dialog before the scripted ones run.
        CUserDlg dialog;
        dialog.m_strUser = "bob";
        dialog.m_bSave = true;
        ASSERT_TRUE(dialog.CreateModeless());
        auto* user = qobject_cast<QLineEdit*>(dialog.GetDlgItem(kIdcUserId));
        auto* password = qobject_cast<QLineEdit*>(dialog.GetDlgItem(kIdcPassword));
        auto* save = qobject_cast<QCheckBox*>(dialog.GetDlgItem(kIdcSavePassword));
        ASSERT_TRUE(user && password && save);
        EXPECT_EQ(user->text().toStdString(), "bob");
        // The user name is shown for information only; the password and the save box are what can
        // be changed.
        EXPECT_TRUE(user->isReadOnly());
        EXPECT_EQ(password->echoMode(), QLineEdit::Password);
        EXPECT_TRUE(save->isChecked());
    }
    struct Case {
        const char* name;
        win::BOOL saveBefore;
        win::ModalAnswer answer;
        int result;
        std::string password;
        win::BOOL saveAfter;
    };
    // Values fill the password first and the save box second. A shorter list leaves the rest
    // alone, so {"pw"} keeps the incoming save state. Cancelling drops both: "typed" never reaches
    // fields.password, and save stays TRUE although the answer cleared it.
    const Case cases[] = {
        {"entered and saved", win::FALSE, {win::IDOK, {"s3cret", "1"}}, win::IDOK, "s3cret", win::TRUE},
        {"entered, save left as it was", win::TRUE, {win::IDOK, {"pw"}}, win::IDOK, "pw", win::TRUE},
        {"entered, save cleared", win::TRUE, {win::IDOK, {"pw", "0"}}, win::IDOK, "pw", win::FALSE},
        {"cancelled", win::TRUE, {win::IDCANCEL, {"typed", "0"}}, win::IDCANCEL, "", win::TRUE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        modal::Script(ModalKind::Dialog, "Enter Password", c.answer);
        // Created anew for each case, so the empty password expected after a cancel cannot be left
        // over from an earlier one.
        UserDlgFields fields;
        fields.user = "bob";
        fields.save = c.saveBefore;
        EXPECT_EQ(FtpClient().RunUserDlg(nullptr, 0, fields), c.result);
        EXPECT_EQ(fields.password, c.password);
        EXPECT_EQ(fields.save, c.saveAfter);
    }
    // The proxy's password has its own caption.
    modal::Script(ModalKind::Dialog, "Enter FTP Proxy Password", {win::IDOK, {"pp"}});
    UserDlgFields proxy;
    // The second argument picks the caption: 1 asks for the proxy's password, 0 for the account's.
    EXPECT_EQ(FtpClient().RunUserDlg(nullptr, 1, proxy), win::IDOK);
    EXPECT_EQ(proxy.password, "pp");
    EXPECT_EQ(modal::Seen().back().caption, "Enter FTP Proxy Password");
}

// ---- the trusted-certificates file

TEST_F(FtpDialogs, TrustedFileLivesInTheDataFolder) {
    const std::string path = TrustedCertsFilePath();
    EXPECT_EQ(path.substr(path.rfind('/') + 1), "HRBLTrustedCerts.dat");
    EXPECT_FALSE(TrustedCertsFileHolds(Print(1))); // missing: not trusted
    EXPECT_TRUE(StoreTrustedCertificate(Print(1)));
    // The first record makes up the whole file, with no header or separator.
    EXPECT_EQ(FileBytes(), Bytes(Print(1)));
}

TEST_F(FtpDialogs, EachFingerprintIsStoredOnceAndInOrder) {
    EXPECT_TRUE(StoreTrustedCertificate(Print(1)));
    EXPECT_TRUE(StoreTrustedCertificate(Print(2)));
    // Two dialogs for one server, both ticked: one record.
    EXPECT_FALSE(StoreTrustedCertificate(Print(1)));
    // The refused duplicate neither adds bytes nor moves the earlier record.
    EXPECT_EQ(FileBytes(), Bytes(Print(1)) + Bytes(Print(2)));
    EXPECT_TRUE(TrustedCertsFileHolds(Print(2)));
    EXPECT_FALSE(TrustedCertsFileHolds(Print(3)));
}

TEST_F(FtpDialogs, ATornTailIsIgnoredAndTheNextRecordStartsOnABoundary) {
    const CertFingerprint tail = Print(9);
    // 20 + 20 + 7 = 47 bytes: two whole records and the beginning of a third.
    WriteBytes(Bytes(Print(1)) + Bytes(Print(2)) + Bytes(tail).substr(0, 7));
    EXPECT_TRUE(TrustedCertsFileHolds(Print(2)));
    EXPECT_FALSE(TrustedCertsFileHolds(tail));
    EXPECT_TRUE(StoreTrustedCertificate(Print(3)));
    // The 7 stray bytes are gone and the new record starts at offset 40, giving 60 bytes.
    // Appending at 47 would have shifted this record and those after it off the 20-byte grid.
    EXPECT_EQ(FileBytes(), Bytes(Print(1)) + Bytes(Print(2)) + Bytes(Print(3)));
    EXPECT_TRUE(TrustedCertsFileHolds(Print(3)));
}

TEST_F(FtpDialogs, AFileThatCannotBeWrittenLosesTheChoiceQuietly) {
    // A folder where the file should be: nothing can open it for writing.
    std::filesystem::create_directories(TrustedCertsFilePath());
    EXPECT_FALSE(StoreTrustedCertificate(Print(1)));
    // Reading fails as well, and a file that cannot be read counts as holding nothing.
    EXPECT_FALSE(TrustedCertsFileHolds(Print(1)));
    // The dialog still accepts the certificate.
    CertificateInfo info = SampleCertificate();
    modal::Script(ModalKind::Dialog, "Accept certificate?", {win::IDOK, {"1"}});
    win::BOOL always = win::FALSE;
    EXPECT_EQ(FtpClient().RunVerifyCertDlg(nullptr, info, always), kVerifyCertAccept);
    // Reports the ticked box, not whether the record was written; it started as FALSE, so the call
    // must have set it.
    EXPECT_TRUE(always);
}

} // namespace
