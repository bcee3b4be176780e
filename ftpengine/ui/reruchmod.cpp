// The permission dialog, built in code with its control ids.
#include "ftpengine/ui/reruchmod.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/base/modal.h"
#include "platform/base/winapp.h"

// Turns nine permission flags into a three-digit octal text and back, and keeps the dialog's boxes
// and its edit box in step. The constructor loads the flags from the profile, or from kDefaults
// without an application object; StartFromMode may replace them, but has to run before DoModal,
// because OnInitDialog ticks the boxes from them. After that a click carries the boxes into the
// text through OnCheckClicked, and typing carries the text into the boxes through
// OnPermissionEdited. OnOK reads both sides once more and is the one place that writes the
// profile.
REruChmod::REruChmod(win::HWND parent) : win::CDialog(kCaption), m_hParent(parent) {
    win::CWinApp* app = win::AfxGetApp();
    for (std::size_t i = 0; i < m_nChecks.size(); ++i)
        m_nChecks[i] = app ? static_cast<int>(app->GetProfileInt(kSection, kKeys[i], kDefaults[i])) : kDefaults[i];
}

int REruChmod::DoModal() {
    return win::CDialog::DoModal(m_hParent);
}

std::string REruChmod::PermissionOf(const std::array<int, 9>& checks) {
    std::string digits;
    for (std::size_t group = 0; group < 3; ++group) {
        // Read weighs 4, write 2 and execute 1. The defaults 1,1,1 1,0,1 1,0,1 make 7, 5 and 5, so
        // the text is "755".
        int value = (checks[group * 3] ? 4 : 0) + (checks[group * 3 + 1] ? 2 : 0) + (checks[group * 3 + 2] ? 1 : 0);
        digits += static_cast<char>('0' + value);
    }
    return digits;
}

bool REruChmod::ChecksOf(const std::string& text, std::array<int, 9>& checks) {
    // Filled aside and copied out on success alone: StartFromMode ignores the result and relies on
    // a refused text leaving its flags as they were.
    std::array<int, 9> made{};
    if (text.size() == 3 && text.find_first_not_of("01234567") == std::string::npos) {
        for (std::size_t group = 0; group < 3; ++group) {
            // The digit is taken apart bit by bit: '5' is 101 in binary, so read and execute are
            // set and write is not.
            const int value = text[group] - '0';
            made[group * 3] = (value & 4) != 0;
            made[group * 3 + 1] = (value & 2) != 0;
            made[group * 3 + 2] = (value & 1) != 0;
        }
        checks = made;
        return true;
    }
    if (text.size() < 9)
        return false;
    // The nine letters after the type letter, when there is one.
    const std::string bits = text.size() >= 10 ? text.substr(1, 9) : text.substr(0, 9);
    // "-rw-r--r--" arrives here as "rw-r--r--" and gives 1,1,0 1,0,0 1,0,0, the same flags as
    // "644". Positions 2, 5 and 8, where i % 3 is 2, are the execute places.
    for (std::size_t i = 0; i < 9; ++i) {
        const char c = bits[i];
        const char set = "rwxrwxrwx"[i];
        // A capital S or T shows a special bit without execute, so the flag stays 0; the small
        // letters below mean execute is set as well.
        if (c == '-' || (i % 3 == 2 && (c == 'S' || c == 'T')))
            continue;
        if (c == set || (i % 3 == 2 && (c == 's' || c == 't')))
            made[i] = 1;
        else
            return false;
    }
    checks = made;
    return true;
}

win::BOOL REruChmod::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* layout = new QVBoxLayout(dialog);
    auto* groups = new QHBoxLayout;
    const char* groupNames[] = {"User", "Group", "World"};
    const char* boxNames[] = {"Read", "Write", "Execute"};
    for (std::size_t group = 0; group < 3; ++group) {
        auto* box = new QGroupBox(QString::fromUtf8(groupNames[group]), dialog);
        auto* column = new QVBoxLayout(box);
        for (std::size_t k = 0; k < 3; ++k) {
            // Flat index in the order of kBoxIds and kKeys: Write of World is 2 * 3 + 1 = 7,
            // control 1344. The other methods find the box again by this id.
            std::size_t i = group * 3 + k;
            auto* check = new QCheckBox(QString::fromUtf8(boxNames[k]), box);
            SetDlgCtrlID(check, kBoxIds[i]);
            check->setChecked(m_nChecks[i] != 0);
            // clicked comes from the user and not from setChecked, so ticking boxes in
            // OnPermissionEdited does not run OnCheckClicked and overwrite the text being typed.
            QObject::connect(check, &QCheckBox::clicked, dialog, [this] { OnCheckClicked(); });
            column->addWidget(check);
        }
        groups->addWidget(box);
    }
    layout->addLayout(groups);
    auto* line = new QHBoxLayout;
    line->addWidget(new QLabel(QStringLiteral("Permission:"), dialog));
    auto* edit = new QLineEdit(dialog);
    SetDlgCtrlID(edit, kPermissionEdit);
    // textEdited is likewise silent for setText, so the text OnCheckClicked writes does not come
    // back as an edit.
    QObject::connect(edit, &QLineEdit::textEdited, dialog,
                     [this](const QString& text) { OnPermissionEdited(text.toStdString()); });
    line->addWidget(edit);
    layout->addLayout(line);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    SetDlgCtrlID(buttons->button(QDialogButtonBox::Ok), win::IDOK);
    SetDlgCtrlID(buttons->button(QDialogButtonBox::Cancel), win::IDCANCEL);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [this] { OnOK(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, [this] { EndDialog(win::IDCANCEL); });
    layout->addWidget(buttons);
    // Runs once all controls exist, so that the edit box and Permission match the starting flags
    // before any click.
    OnCheckClicked();
    return win::TRUE;
}

// Reads the boxes and shows the value they make.
void REruChmod::OnCheckClicked() {
    for (std::size_t i = 0; i < m_nChecks.size(); ++i)
        if (auto* check = qobject_cast<QCheckBox*>(GetDlgItem(kBoxIds[i])))
            m_nChecks[i] = check->isChecked() ? 1 : 0;
    Permission = PermissionOf(m_nChecks);
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kPermissionEdit)))
        edit->setText(QString::fromStdString(Permission));
}

void REruChmod::SetAnswerValues(const std::vector<std::string>& values) {
    if (values.empty())
        return;
    // setText raises no textEdited, so the boxes keep their state; OnOK picks the value up from
    // the edit box.
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kPermissionEdit)))
        edit->setText(QString::fromStdString(values[0]));
}

// Three typed digits tick the boxes they stand for; the text stays as typed.
void REruChmod::OnPermissionEdited(const std::string& text) {
    std::array<int, 9> checks{};
    // The length test comes first because ChecksOf also takes listing texts of nine letters or
    // more. A half-typed "75" changes nothing.
    if (text.size() != 3 || !ChecksOf(text, checks))
        return;
    m_nChecks = checks;
    for (std::size_t i = 0; i < m_nChecks.size(); ++i)
        if (auto* check = qobject_cast<QCheckBox*>(GetDlgItem(kBoxIds[i])))
            check->setChecked(m_nChecks[i] != 0);
    Permission = text;
}

// The typed text is the result as it stands; the boxes are kept for next time.
void REruChmod::OnOK() {
    for (std::size_t i = 0; i < m_nChecks.size(); ++i)
        if (auto* check = qobject_cast<QCheckBox*>(GetDlgItem(kBoxIds[i])))
            m_nChecks[i] = check->isChecked() ? 1 : 0;
    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kPermissionEdit)))
        Permission = edit->text().toStdString();
    // Cancel ends the dialog without coming here, so the profile then keeps its earlier values.
    if (win::CWinApp* app = win::AfxGetApp())
        for (std::size_t i = 0; i < m_nChecks.size(); ++i)
            app->WriteProfileInt(kSection, kKeys[i], m_nChecks[i]);
    EndDialog(win::IDOK);
}
