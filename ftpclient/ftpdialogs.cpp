// "Accept certificate?" and "Enter Password": their controls, texts and
// buttons.
#include "ftpclient/ftpdialogs.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <QCheckBox>
#include <QDateTime>
#include <QDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTimeZone>
#include <QVBoxLayout>

#include "ftpclient/trustedcerts.h"
#include "ftpengine/socketlayers.h"
#include "platform/base/modal.h"

namespace {

// Fills two modal dialogs from values set beforehand and reads the answers back from the controls
// when OK is pressed. The text helpers turn certificate times, fingerprints and check results into
// display strings, and the certificate dialog puts them into selectable labels. Controls get
// numeric ids in OnInitDialog, and SetAnswerValues and OnOK find them by those ids, so both need
// an initialised dialog. Strings in the certificate record are fixed-size arrays that may lack a
// terminating zero, so this helper never reads past the given size.
QString Text(const char* field, std::size_t size) {
    return QString::fromUtf8(field, static_cast<qsizetype>(strnlen(field, size)));
}

QLabel* Field(QWidget* parent, int id, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    win::CDialog::SetDlgCtrlID(label, id);
    return label;
}

} // namespace

// Formats the time in the system's short style but leaves it in UTC, hence the suffix. Values that
// form no date or time, such as month 0 or second 60, give the fixed text instead.
std::string CertificateTimeText(const CertificateTime& time) {
    const QDate date(time.Year, time.Month, time.Day);
    const QTime clock(time.Hour, time.Minute, time.Second);
    if (!date.isValid() || !clock.isValid())
        return "Invalid DateTime GMT";
    const QString text = QLocale::system().toString(QDateTime(date, clock, QTimeZone::utc()), QLocale::ShortFormat);
    if (text.isEmpty())
        return "Invalid date/time";
    return text.toStdString() + " GMT";
}

// The parameter is a reference to an array of exactly 20 bytes, so a shorter buffer does not
// compile. Bytes 0x0A and 0xFF become "0A FF "; each takes three characters including the space,
// so the result has 60 and ends with a space.
std::string FingerprintText(const std::uint8_t (&fingerprint)[20]) {
    std::string text;
    char pair[4];
    for (std::uint8_t byte : fingerprint) {
        // Two digits, a space and the terminating zero fill the four characters exactly.
        std::snprintf(pair, sizeof pair, "%02X ", byte);
        text += pair;
    }
    return text;
}

// Puts the result's text on the first line, then the depth if there was an error, then the host
// mismatch unless that was already the error. With error 0 and a mismatch, the mismatch text
// directly follows the first line break.
std::string CertificateSummary(int verifyError, int verifyDepth, bool hostMismatch) {
    std::string text = std::string(CertificateErrorText(verifyError)) + "\n";
    if (verifyError != 0) {
        char depth[96];
        // Depth is counted from 0 in the argument and from 1 in the text, so 0 reads "a depth of
        // 1".
        std::snprintf(depth, sizeof depth, "The error occurred at a depth of %d in the certificate chain.",
                      verifyDepth + 1);
        text += depth;
    }
    // A chain that failed first must not hide that the certificate is another host's.
    if (hostMismatch && verifyError != kSslVerifyHostMismatch)
        text += std::string(verifyError != 0 ? "\n" : "") + CertificateErrorText(kSslVerifyHostMismatch);
    return text;
}

// ---- Accept certificate?

CVerifyCertDlg::CVerifyCertDlg() : win::CDialog("Accept certificate?") {}

win::BOOL CVerifyCertDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* layout = new QVBoxLayout(dialog);
    static const char* const kLabels[8] = {"Organization:", "Unit",      "Common Name:",      "E-Mail:",
                                           "Country:",      "State / Province:", "City/Town:", "Other:"};
    // Labels, values and ids are matched by index, so the three lists must keep the same order;
    // moving an entry in one of them would show a value under the wrong label.
    auto nameGroup = [&](const char* title, const CertificateName& name, const int (&ids)[8]) {
        auto* group = new QGroupBox(title, dialog);
        auto* grid = new QGridLayout(group);
        const QString values[8] = {Text(name.Organization, sizeof name.Organization),
                                   Text(name.Unit, sizeof name.Unit),
                                   Text(name.CommonName, sizeof name.CommonName),
                                   Text(name.Mail, sizeof name.Mail),
                                   Text(name.Country, sizeof name.Country),
                                   Text(name.StateOrProvince, sizeof name.StateOrProvince),
                                   Text(name.Locality, sizeof name.Locality),
                                   Text(name.Other, sizeof name.Other)};
        for (int i = 0; i < 8; ++i) {
            grid->addWidget(new QLabel(kLabels[i], group), i, 0);
            grid->addWidget(Field(group, ids[i], values[i]), i, 1);
        }
        layout->addWidget(group);
    };
    nameGroup("Issuer", m_info.Issuer, kIdcIssuerFields);
    nameGroup("Subject", m_info.Subject, kIdcSubjectFields);

    auto* valid = new QGroupBox("Valid", dialog);
    auto* validGrid = new QGridLayout(valid);
    validGrid->addWidget(new QLabel("From:", valid), 0, 0);
    validGrid->addWidget(Field(valid, kIdcValidFrom, QString::fromStdString(CertificateTimeText(m_info.ValidFrom))),
                         0, 1);
    validGrid->addWidget(new QLabel("Until:", valid), 1, 0);
    validGrid->addWidget(
        Field(valid, kIdcValidUntil, QString::fromStdString(CertificateTimeText(m_info.ValidUntil))), 1, 1);
    layout->addWidget(valid);

    auto* rest = new QGridLayout;
    rest->addWidget(new QLabel("Fingerprint (SHA1):", dialog), 0, 0);
    rest->addWidget(Field(dialog, kIdcFingerprint, QString::fromStdString(FingerprintText(m_info.Fingerprint))), 0,
                    1);
    rest->addWidget(new QLabel("Summary:", dialog), 1, 0);
    rest->addWidget(
        Field(dialog, kIdcSummary, QString::fromStdString(CertificateSummary(m_info.VerifyError, m_info.VerifyDepth, m_info.HostMismatch != 0))),
        1, 1);
    layout->addLayout(rest);

    // Starts unticked, so accepting without touching it does not store the certificate.
    auto* always = new QCheckBox("Always trust this certificate", dialog);
    SetDlgCtrlID(always, kIdcAlwaysTrust);
    always->setChecked(false);
    layout->addWidget(always);

    auto* buttons = new QHBoxLayout;
    auto* accept = new QPushButton("Accept", dialog);
    auto* reject = new QPushButton("Reject", dialog);
    SetDlgCtrlID(accept, win::IDOK);
    SetDlgCtrlID(reject, win::IDCANCEL);
    // Neither is the default: Enter must not accept a certificate by chance.
    for (QPushButton* button : {accept, reject}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    // Both buttons go through the dialog's own handlers, so the tick is read in OnOK before the
    // dialog ends.
    QObject::connect(accept, &QPushButton::clicked, dialog, [this] { OnOK(); });
    QObject::connect(reject, &QPushButton::clicked, dialog, [this] { OnCancel(); });
    buttons->addStretch();
    buttons->addWidget(accept);
    buttons->addWidget(reject);
    layout->addLayout(buttons);
    return win::TRUE;
}

// Only "1" ticks the box; any other first value, or an empty list, clears it.
void CVerifyCertDlg::SetAnswerValues(const std::vector<std::string>& values) {
    if (auto* always = qobject_cast<QCheckBox*>(GetDlgItem(kIdcAlwaysTrust)))
        always->setChecked(!values.empty() && values[0] == "1");
}

void CVerifyCertDlg::OnOK() {
    auto* always = qobject_cast<QCheckBox*>(GetDlgItem(kIdcAlwaysTrust));
    m_bAlwaysTrust = always && always->isChecked();
    if (m_bAlwaysTrust) {
        CertFingerprint fingerprint;
        // The record holds a plain array and the store takes a CertFingerprint, so the bytes are
        // copied across.
        std::copy(std::begin(m_info.Fingerprint), std::end(m_info.Fingerprint), fingerprint.begin());
        // A file that cannot be written loses the choice silently; the
        // certificate is still accepted.
        StoreTrustedCertificate(fingerprint);
    }
    EndDialog(win::IDOK);
}

// ---- Enter Password

CUserDlg::CUserDlg(int mode) : win::CDialog(mode ? "Enter FTP Proxy Password" : "Enter Password") {}

// The user name and the save tick come from the members, which must be set before the dialog
// opens. The password field starts empty.
win::BOOL CUserDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* layout = new QGridLayout(dialog);
    layout->addWidget(new QLabel("User ID:", dialog), 0, 0);
    auto* user = new QLineEdit(QString::fromStdString(m_strUser), dialog);
    // The name is shown for information only; OnOK does not read it back.
    user->setReadOnly(true);
    SetDlgCtrlID(user, kIdcUserId);
    layout->addWidget(user, 0, 1);
    layout->addWidget(new QLabel("Password:", dialog), 1, 0);
    auto* password = new QLineEdit(dialog);
    password->setEchoMode(QLineEdit::Password);
    SetDlgCtrlID(password, kIdcPassword);
    layout->addWidget(password, 1, 1);
    auto* save = new QCheckBox("Save", dialog);
    save->setChecked(m_bSave);
    SetDlgCtrlID(save, kIdcSavePassword);
    layout->addWidget(save, 2, 1);
    layout->addLayout(MakeOkCancelRow(dialog), 3, 0, 1, 2);
    // The read-only name field was created first, so the focus is moved to the field the user has
    // to fill in.
    password->setFocus();
    return win::TRUE;
}

// Takes the password first and the tick second. A missing value leaves its control as it is,
// whereas the certificate dialog clears its box on an empty list.
void CUserDlg::SetAnswerValues(const std::vector<std::string>& values) {
    if (auto* password = qobject_cast<QLineEdit*>(GetDlgItem(kIdcPassword)); password && !values.empty())
        password->setText(QString::fromStdString(values[0]));
    if (auto* save = qobject_cast<QCheckBox*>(GetDlgItem(kIdcSavePassword)); save && values.size() > 1)
        save->setChecked(values[1] == "1");
}

// The members take over the controls' contents here, before the dialog ends. A control that is not
// found leaves its member unchanged.
void CUserDlg::OnOK() {
    if (auto* password = qobject_cast<QLineEdit*>(GetDlgItem(kIdcPassword)))
        m_strPassword = password->text().toStdString();
    if (auto* save = qobject_cast<QCheckBox*>(GetDlgItem(kIdcSavePassword)))
        m_bSave = save->isChecked();
    EndDialog(win::IDOK);
}
