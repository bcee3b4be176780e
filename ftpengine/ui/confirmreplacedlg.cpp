// The file-exists question, built in code with its control ids.
#include "ftpengine/ui/confirmreplacedlg.h"

#include <ctime>
#include <sys/stat.h>

#include <QApplication>
#include <QDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QMimeDatabase>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ftpengine/ftprecords.h"
#include "platform/base/localtime.h"

namespace {

// Decimal with a comma between every three digits.
std::string WithCommas(unsigned long long value) {
    std::string digits = std::to_string(value);
    std::string out;
    // A comma goes in when the digits still to come, this one included, are a multiple of three.
    // 1234567 has seven digits, so commas fall before index 1 (six left) and index 4 (three left),
    // giving 1,234,567. The i > 0 test keeps 123456 from starting with a comma.
    for (std::size_t i = 0; i < digits.size(); ++i) {
        if (i > 0 && (digits.size() - i) % 3 == 0)
            out += ',';
        out += digits[i];
    }
    return out;
}

std::string SizeText(unsigned long long size) {
    return WithCommas(size) + " bytes";
}

// "modified on <short date> <time without seconds>", in local time; empty
// for time 0 (the listing gave no date).
std::string DateText(std::time_t when, win::DWORD localeFlags) {
    if (when == 0)
        return {};
    std::tm local{};
    if (!::localtime_r(&when, &local))
        return {};
    win::SYSTEMTIME st{};
    // tm counts years from 1900 and months from 0, while SYSTEMTIME holds the full year and months
    // from 1: 124 and 0 become 2024 and 1. Both count weekdays from Sunday as 0, so that field
    // goes over unchanged.
    st.wYear = static_cast<win::WORD>(local.tm_year + 1900);
    st.wMonth = static_cast<win::WORD>(local.tm_mon + 1);
    st.wDayOfWeek = static_cast<win::WORD>(local.tm_wday);
    st.wDay = static_cast<win::WORD>(local.tm_mday);
    st.wHour = static_cast<win::WORD>(local.tm_hour);
    st.wMinute = static_cast<win::WORD>(local.tm_min);
    st.wSecond = static_cast<win::WORD>(local.tm_sec);
    // localeFlags goes into both calls, so that the date and the time follow the same locale
    // choice.
    return "modified on " + win::FormatLocalDate(&st, win::DATE_SHORTDATE | localeFlags) + " " +
           win::FormatLocalTime(&st, win::TIME_NOSECONDS | localeFlags);
}

// The desktop's icon for a file: the real one for a local file, by its
// name's type for a remote one.
QIcon LocalIcon(const std::string& path) {
    return QFileIconProvider().icon(QFileInfo(QString::fromUtf8(path)));
}

QIcon IconForName(const std::string& name) {
    // MatchExtension judges by the name alone. The file is on the server, and without this flag a
    // local file that happens to have the same relative name could be opened and examined.
    QMimeType type = QMimeDatabase().mimeTypeForFile(QString::fromUtf8(name), QMimeDatabase::MatchExtension);
    QIcon fallback = QFileIconProvider().icon(QFileIconProvider::File);
    // The exact type's icon is tried first, then the icon of its general family, then the plain
    // file icon, so a theme that lacks the type still shows something.
    return QIcon::fromTheme(type.iconName(), QIcon::fromTheme(type.genericIconName(), fallback));
}

// The label belongs to parent, which deletes it. The id is what lets GetDlgItem find the control
// later.
QLabel* IconLabel(QWidget* parent, const QIcon& icon, int id) {
    auto* label = new QLabel(parent);
    label->setPixmap(icon.pixmap(32, 32));
    win::CDialog::SetDlgCtrlID(label, id);
    return label;
}

QLabel* TextLabel(QWidget* parent, const std::string& text, int id) {
    auto* label = new QLabel(QString::fromUtf8(text), parent);
    label->setToolTip(QString::fromUtf8(text));
    win::CDialog::SetDlgCtrlID(label, id);
    return label;
}

} // namespace

// All texts are made here, before any widget exists, so they can be read without showing the
// dialog. The remote name is copied because OnInitDialog needs it later, when remoteFile may be
// gone.
CConfirmReplaceDlg::CConfirmReplaceDlg(const std::string& localPath, const FileEntry* remoteFile, win::HWND parent,
                                       win::BOOL offerResume, win::BOOL upload)
    : win::CDialog(kCaption), OfferResume(offerResume ? 1 : 0), Upload(upload ? 1 : 0), m_hParent(parent),
      m_strLocalPath(localPath) {
    struct stat st {};
    // When stat fails, the local file shows as "0 bytes" with an empty date; the dialog still
    // opens.
    bool local = ::stat(localPath.c_str(), &st) == 0;
    std::string localSize = SizeText(local ? static_cast<unsigned long long>(st.st_size) : 0);
    std::string localDate = local ? DateText(st.st_mtime, 0) : std::string();
    // A null entry or a size not above zero gives "0 bytes"; 1536 gives "1,536 bytes".
    std::string remoteSize = SizeText(remoteFile && remoteFile->Size > 0 ? remoteFile->Size : 0);
    std::string remoteDate =
        remoteFile ? DateText(static_cast<std::time_t>(remoteFile->Time), win::LOCALE_NOUSEROVERRIDE_FLAG)
                   : std::string();
    m_strRemoteName = remoteFile ? remoteFile->Name : std::string();
    // The target of the transfer is the existing file, so the two sides swap with the direction.
    // An upload's question names the remote file by its listed name, a download's names the local
    // file by its full path.
    if (Upload) {
        m_strQuestion = "The file '" + m_strRemoteName + "' already exists.";
        m_strExistingSize = remoteSize;
        m_strExistingDate = remoteDate;
        m_strNewSize = localSize;
        m_strNewDate = localDate;
    } else {
        m_strQuestion = "The file '" + localPath + "' already exists.";
        m_strExistingSize = localSize;
        m_strExistingDate = localDate;
        m_strNewSize = remoteSize;
        m_strNewDate = remoteDate;
    }
}

int CConfirmReplaceDlg::DoModal() {
    return win::CDialog::DoModal(m_hParent);
}

win::BOOL CConfirmReplaceDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    QIcon question = QApplication::style()->standardIcon(QStyle::SP_MessageBoxQuestion);
    dialog->setWindowIcon(question);

    // This choice must agree with the one in the constructor, or an icon would stand beside the
    // other file's size and date.
    QIcon existingIcon = Upload ? IconForName(m_strRemoteName) : LocalIcon(m_strLocalPath);
    QIcon newIcon = Upload ? LocalIcon(m_strLocalPath) : IconForName(m_strRemoteName);

    auto* layout = new QVBoxLayout(dialog);
    auto* questionLabel = TextLabel(dialog, m_strQuestion, kQuestionText);
    questionLabel->setWordWrap(true);
    layout->addWidget(questionLabel);
    auto* files = new QGridLayout;
    // The icon spans rows 0 and 1, beside the size and the date. The joining words take row 2, and
    // the new file repeats the pattern in rows 3 and 4.
    files->addWidget(IconLabel(dialog, existingIcon, kExistingIcon), 0, 0, 2, 1);
    files->addWidget(TextLabel(dialog, m_strExistingSize, kExistingSizeText), 0, 1);
    files->addWidget(TextLabel(dialog, m_strExistingDate, kExistingDateText), 1, 1);
    files->addWidget(new QLabel(QStringLiteral("with this one?"), dialog), 2, 0, 1, 2);
    files->addWidget(IconLabel(dialog, newIcon, kNewIcon), 3, 0, 2, 1);
    files->addWidget(TextLabel(dialog, m_strNewSize, kNewSizeText), 3, 1);
    files->addWidget(TextLabel(dialog, m_strNewDate, kNewDateText), 4, 1);
    layout->addLayout(files);

    struct ButtonSpec {
        int id;
        const char* label;
        const char* tip;
    };
    // The second row has four buttons; its last entry has a null label and is skipped below. A
    // null tip means no tooltip.
    const ButtonSpec rows[2][5] = {
        {{kYes, "Yes", "Press to overwrite the existing file."},
         {kYesToAll, "Yes To All", "Press if you want to overwrite all existing files."},
         {kAutoRename, "Auto Rename", nullptr},
         {kNo, "No", "Press if you do not want to overwrite the existing file."},
         {kNoToAll, "No To All", "Press if you do not want to overwrite any existing files."}},
        {{kCancel, "Cancel", nullptr},
         {kResume, "Resume", nullptr},
         {kResumeAll, "Resume All", nullptr},
         {kRenameAll, "Rename All", nullptr},
         {0, nullptr, nullptr}},
    };
    for (const auto& row : rows) {
        auto* line = new QHBoxLayout;
        for (const ButtonSpec& spec : row) {
            if (!spec.label)
                continue;
            auto* button = new QPushButton(QString::fromUtf8(spec.label), dialog);
            // Buttons in a QDialog are auto-default unless told otherwise, and Enter would press
            // the one with the focus. With this off, Enter goes to the default button, Yes, set
            // below.
            button->setAutoDefault(false);
            SetDlgCtrlID(button, spec.id);
            if (spec.tip)
                button->setToolTip(QString::fromUtf8(spec.tip));
            int id = spec.id;
            // The id is captured by value because the table is local to this method and is gone
            // when a click comes.
            QObject::connect(button, &QPushButton::clicked, dialog, [this, id] { EndDialog(id); });
            line->addWidget(button);
        }
        layout->addLayout(line);
    }
    if (auto* yes = qobject_cast<QPushButton*>(GetDlgItem(kYes)))
        yes->setDefault(true);
    // These lookups need the ids set in the loop above, so they must stay after it. The two tests
    // add up: an upload without resume leaves Yes, Yes To All, No, No To All and Cancel enabled.
    if (!OfferResume) {
        GetDlgItem(kResume)->setEnabled(false);
        GetDlgItem(kResumeAll)->setEnabled(false);
    }
    if (Upload) {
        GetDlgItem(kAutoRename)->setEnabled(false);
        GetDlgItem(kRenameAll)->setEnabled(false);
    }
    return win::TRUE;
}
