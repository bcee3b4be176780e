// The FTP client's questions for the engine: "Accept certificate?"
// (CVerifyCertDlg), shown for a server certificate that failed
// verification, and "Enter Password" (CUserDlg), shown for a password the
// server refused or was not given. Both are modal dialogs built in code
// with their controls' ids; the request dispatcher runs them through the
// FTP client's services.
//
// Scripted answers (see platform/ui/dialog.h): CVerifyCertDlg takes {"1"}
// for a ticked "Always trust this certificate"; CUserDlg takes {password,
// "1" or "0" for "Save"}.
//
// Threads: user-interface thread only.
#pragma once

#include <string>

#include "ftpengine/certificateinfo.h"
#include "platform/ui/dialog.h"

// Control ids of "Accept certificate?".
inline constexpr int kIdcAlwaysTrust = 1207;
inline constexpr int kIdcIssuerFields[8] = {1211, 1215, 1208, 1210, 1209, 1213, 1214, 1212};
inline constexpr int kIdcSubjectFields[8] = {1219, 1223, 1216, 1218, 1217, 1221, 1222, 1220};
inline constexpr int kIdcValidFrom = 1225;
inline constexpr int kIdcValidUntil = 1226;
inline constexpr int kIdcFingerprint = 1269;
inline constexpr int kIdcSummary = 1224;
// Control ids of "Enter Password".
inline constexpr int kIdcPassword = 1021;
inline constexpr int kIdcUserId = 1049;
inline constexpr int kIdcSavePassword = 524;

// The texts the certificate dialog shows.
// A validity date in the user's locale followed by " GMT" ("Invalid
// DateTime GMT" for a date that does not exist).
std::string CertificateTimeText(const CertificateTime& time);
// 20 pairs of upper-case hexadecimal digits, each followed by a blank.
std::string FingerprintText(const std::uint8_t (&fingerprint)[20]);
// The verification result's text, a line break, and for a failure the
// depth in the chain (counted from 1); then, when the certificate names
// another host and the result is another failure, that too.
std::string CertificateSummary(int verifyError, int verifyDepth, bool hostMismatch = false);

class CVerifyCertDlg : public win::CDialog {
public:
    CVerifyCertDlg();

    CertificateInfo m_info{};
    // "Always trust this certificate", as the dialog ended.
    bool m_bAlwaysTrust = false;

    // Accept: reads the box and, when it is ticked, stores the fingerprint
    // in the trusted-certificates file.
    void OnOK() override;

protected:
    win::BOOL OnInitDialog() override;
    void SetAnswerValues(const std::vector<std::string>& values) override;
};

class CUserDlg : public win::CDialog {
public:
    // mode non-zero: the FTP proxy's password.
    explicit CUserDlg(int mode = 0);

    std::string m_strUser;
    std::string m_strPassword;
    bool m_bSave = false;

    void OnOK() override;

protected:
    win::BOOL OnInitDialog() override;
    void SetAnswerValues(const std::vector<std::string>& values) override;
};
