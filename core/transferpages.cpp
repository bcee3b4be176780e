// The "Transfer" branch of the Default Options sheet (see transferpages.h).
#include "core/transferpages.h"

#include <cstdio>

#include <QComboBox>
#include <QListWidget>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/options.h"
#include "core/programlog.h"
#include "core/textutil.h"
#include "filemanager/services.h"
#include "filemanager/viewoptions.h"
#include "ftpclient/services.h"
#include "platform/base/commondialogs.h"
#include "platform/base/modal.h"
#include "shared/schedulerfiles.h"

namespace {

// Provides the option pages for transfers: folders, modes, overwriting, speed, compression, logs,
// filters and notification mails. Each constructor copies the stored settings into members,
// CreateControls builds the controls, DoDataExchange moves values between the two, and OnOK stores
// the members. OnOK reads members and not controls, so the exchange in the saving direction has to
// come first. Radio groups are stored as the zero-based place of the chosen button, which makes
// the order of the AddRadio calls part of the stored format. Most settings are global options; log
// names, filters and mails go to the application profile.
constexpr std::int64_t kSpeedLimitMax = 1000000000; // kB/s
constexpr int kSpeedLimitShown = 10;                // in the edit while there is no limit

} // namespace

// ---- Transfer ----

CTransferPage::CTransferPage() : CPropertyPage(IDD_TRANSFER_PAGE, "Transfer") {
    m_strRename = g_optDownloadRename;
    m_bDownloadTemp = g_optDownloadTemp;
    m_bServerTime = g_optDownloadServerTime;
    m_nDownloadType = g_optDownloadType;
    m_strFolder = g_optDownloadFolder;
    m_bUploadTemp = g_optUploadTemp;
    m_bLocalTime = g_optUploadLocalTime;
}

void CTransferPage::CreateControls() {
    AddEdit(1001, "Download rename &mask:", "(%f for file name, %n for copy number)");
    AddCheck(9, "Download to &temporary file and rename after completed");
    AddCheck(1339, "Keep &server file time");
    // The TRUE flag opens a radio group. Its buttons count 0, 1, 2 in this order, so "Download
    // to:" is the 2 that OnOK tests; moving a button would change the meaning of stored values.
    AddRadio(30059, "Download to current &local folder", win::TRUE);
    AddRadio(980, "&Prompt for download folder");
    AddRadio(982, "&Download to:");
    AddEdit(1355);
    AddButton(1031, "..");
    AddCheck(30009, "&Upload to temporary file and rename after completed");
    AddCheck(30014, "&Keep local file time if server allows");
}

void CTransferPage::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Text(dx, 1001, m_strRename);
    win::DDX_Check(dx, 9, m_bDownloadTemp);
    win::DDX_Check(dx, 1339, m_bServerTime);
    // The exchange names only the first button of a group and stands for all of them.
    win::DDX_Radio(dx, 30059, m_nDownloadType);
    win::DDX_Text(dx, 1355, m_strFolder);
    win::DDX_Check(dx, 30009, m_bUploadTemp);
    win::DDX_Check(dx, 30014, m_bLocalTime);
}

void CTransferPage::OnCommand(win::UINT id) {
    if (id == 1031) {
        std::string folder = BrowseForFolder(GetSafeHwnd(), LoadTextString(50003));
        // An empty result leaves the edit alone. The choice goes only into the control;
        // m_strFolder receives it at the next saving exchange.
        if (!folder.empty()) {
            SetDlgItemText(1355, folder);
            SetModified(win::TRUE);
        }
    }
}

void CTransferPage::OnOK() {
    // Choice 2 needs a folder. The return comes before the first assignment, so a refused page
    // changes none of its options.
    if (m_nDownloadType == 2 && m_strFolder.empty()) {
        win::AfxMessageBox(LoadText(169), win::MB_ICONSTOP);
        return;
    }
    g_optDownloadRename = m_strRename;
    g_optDownloadTemp = m_bDownloadTemp;
    g_optDownloadServerTime = m_bServerTime;
    // A negative value means that no button is chosen and is stored as 0, the first choice.
    g_optDownloadType = m_nDownloadType < 0 ? 0 : m_nDownloadType;
    // The folder is stored only with its own choice. Text left in the edit under another choice is
    // dropped and the earlier stored folder stays.
    if (m_nDownloadType == 2)
        g_optDownloadFolder = m_strFolder;
    g_optUploadTemp = m_bUploadTemp;
    g_optUploadLocalTime = m_bLocalTime;
}

// ---- Transfer::Transmission Mode ----

namespace {
// These are only suggestions for the list box; the edit beside it takes other extensions too.
const char* const kAsciiExtensionChoices[] = {".cgi", ".htm", ".html", ".xml", ".phtml", ".php", ".php3",
                                              ".php4", ".txt", ".text", ".pl",  ".pm",   ".shtml"};
}

CTransPage::CTransPage() : CPropertyPage(IDD_TRANS_PAGE, "Transfer::Transmission Mode") {
    m_nMode = g_optFtpTransmission;
    m_strExtension = g_optFtpExtension;
}

void CTransPage::CreateControls() {
    // Stored as 0 for binary, 1 for ASCII and 2 for detection by extension.
    AddRadio(30016, "Binary Mode", win::TRUE);
    AddRadio(30017, "ASCII Mode");
    AddRadio(30018, "Auto Detect Extension");
    AddLabel(0, "Select items from list box and click on Add, or type in extensions. Separate extensions with a "
                "\";\".");
    AddEdit(1485);
    QListWidget* list = AddList(1486);
    for (const char* extension : kAsciiExtensionChoices)
        list->addItem(extension);
    list->setFixedWidth(200);
    AddButton(1314, "Add");
}

void CTransPage::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Radio(dx, 30016, m_nMode);
    win::DDX_Text(dx, 1485, m_strExtension);
}

void CTransPage::OnCommand(win::UINT id) {
    if (id != 1314)
        return;
    // Fetches what was typed into the edit first. Without it the UpdateData(FALSE) below would
    // replace that typing with the older member text.
    if (!UpdateData(win::TRUE))
        return;
    auto* list = qobject_cast<QListWidget*>(GetDlgItem(1486));
    // Selected items are appended in list order, each with its own semicolon: ".txt;" with .php
    // and .pl selected becomes ".txt;.php;.pl;".
    for (int i = 0; list && i < list->count(); ++i)
        if (list->item(i)->isSelected())
            m_strExtension += list->item(i)->text().toStdString() + ";";
    UpdateData(win::FALSE);
    SetModified(win::TRUE);
}

void CTransPage::OnOK() {
    // As on the Transfer page, no selection falls back to the first mode.
    g_optFtpTransmission = m_nMode < 0 ? 0 : m_nMode;
    g_optFtpExtension = m_strExtension;
}

// ---- Transfer::Overwrite ----

COverwritePage::COverwritePage() : CPropertyPage(IDD_OVERWRITE_PAGE, "Transfer::Overwrite") {
    m_nDownload = g_optDownloadOverwrite;
    m_bDownloadPrompt = g_optDownloadPrompt;
    m_nUpload = g_optUploadOverwrite;
    m_bUploadPrompt = g_optUploadPrompt;
}

void COverwritePage::CreateControls() {
    AddLabel(0, "Download Overwrite");
    // The place in the group counts, not the control id. Here 1057 comes before 1056, so "Do not
    // overwrite" is 1, "newer file" is 2 and the automatic rename is 3.
    AddRadio(1055, "&Overwrite all", win::TRUE);
    AddRadio(1057, "&Do not overwrite");
    AddRadio(1056, "Only download newer file (Update)");
    AddRadio(1058, "&Automatically rename using %f (%n)");
    AddCheck(30056, "Prompt to overwrite");
    AddLabel(0, "Upload Overwrite");
    // A second group starts here, so the upload choice counts from 0 again. It has no rename
    // choice and ends at 2.
    AddRadio(1059, "O&verwrite all", win::TRUE);
    AddRadio(1060, "Do &not overwrite");
    AddRadio(1061, "Only upload ne&wer file (Update)");
    AddCheck(30057, "Prompt to overwrite");
}

void COverwritePage::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Radio(dx, 1055, m_nDownload);
    win::DDX_Check(dx, 30056, m_bDownloadPrompt);
    win::DDX_Radio(dx, 1059, m_nUpload);
    win::DDX_Check(dx, 30057, m_bUploadPrompt);
}

void COverwritePage::OnOK() {
    g_optDownloadOverwrite = m_nDownload < 0 ? 0 : m_nDownload;
    g_optDownloadPrompt = m_bDownloadPrompt;
    g_optUploadOverwrite = m_nUpload < 0 ? 0 : m_nUpload;
    g_optUploadPrompt = m_bUploadPrompt;
}

// ---- Transfer::Speed Control ----

COptionsSpeedLimitPage::COptionsSpeedLimitPage() : CPropertyPage(IDD_SPEED_LIMIT_PAGE, "Transfer::Speed Control") {
    // An option of 0 means no limit. A stored 500 selects the limit button and shows 500; a stored
    // 0 selects "No limit" and shows 10, a number that is within the range checked later.
    m_nDownloadChoice = g_optFtpDownloadSpeed > 0 ? 1 : 0;
    m_nDownload = g_optFtpDownloadSpeed > 0 ? g_optFtpDownloadSpeed : kSpeedLimitShown;
    m_nUploadChoice = g_optFtpUploadSpeed > 0 ? 1 : 0;
    m_nUpload = g_optFtpUploadSpeed > 0 ? g_optFtpUploadSpeed : kSpeedLimitShown;
}

void COptionsSpeedLimitPage::CreateControls() {
    AddLabel(0, "Download");
    AddRadio(1177, "&No limit", win::TRUE);
    AddRadio(1175, "&Speed limit of");
    AddEdit(1182, {}, "kB/s");
    AddLabel(0, "Upload");
    AddRadio(1186, "No &limit", win::TRUE);
    AddRadio(1184, "Speed limi&t of");
    AddEdit(1191, {}, "kB/s");
}

void COptionsSpeedLimitPage::DoDataExchange(win::CDataExchange* dx) {
    // The choice is exchanged before its edit because the condition below must test the button
    // chosen now, not the one from the last exchange.
    win::DDX_Radio(dx, 1177, m_nDownloadChoice);
    // A disabled edit holds nothing that is stored, so only a chosen limit is checked.
    if (!dx->m_bSaveAndValidate || m_nDownloadChoice == 1) {
        win::DDX_Text(dx, 1182, m_nDownload);
        // Must come after the DDX_Text of the same member, so that it checks the number just read.
        win::DDV_MinMaxLongLong(dx, m_nDownload, 1, kSpeedLimitMax);
    }
    win::DDX_Radio(dx, 1186, m_nUploadChoice);
    if (!dx->m_bSaveAndValidate || m_nUploadChoice == 1) {
        win::DDX_Text(dx, 1191, m_nUpload);
        win::DDV_MinMaxLongLong(dx, m_nUpload, 1, kSpeedLimitMax);
    }
}

win::BOOL COptionsSpeedLimitPage::OnInitDialog() {
    // The base call comes first, because UpdateEnabling looks at the radio buttons and they must
    // already show the stored choice.
    CPropertyPage::OnInitDialog();
    UpdateEnabling();
    return win::TRUE;
}

void COptionsSpeedLimitPage::UpdateEnabling() {
    // Each edit follows the "Speed limit of" button of its own group, so the download and upload
    // limits switch independently.
    EnableDlgItem(1182, IsDlgButtonChecked(1175));
    EnableDlgItem(1191, IsDlgButtonChecked(1184));
}

void COptionsSpeedLimitPage::OnCommand(win::UINT) {
    // The command id is ignored; every command recomputes both edits from the buttons, so no list
    // of ids has to be kept here.
    UpdateEnabling();
}

void COptionsSpeedLimitPage::OnOK() {
    // "No limit" is stored as 0, so a number left in the disabled edit is not remembered. The cast
    // loses nothing: the largest limit accepted, 1,000,000,000, is below the 32-bit maximum of
    // 2,147,483,647.
    g_optFtpDownloadSpeed = m_nDownloadChoice == 1 ? static_cast<int>(m_nDownload) : 0;
    g_optFtpUploadSpeed = m_nUploadChoice == 1 ? static_cast<int>(m_nUpload) : 0;
}

// ---- Transfer::Mode Z ----

COptionsCompressionPage::COptionsCompressionPage() : CPropertyPage(IDD_COMPRESSION_PAGE, "Transfer::Mode Z") {
    // Any non-zero option counts as on. The level is loaded as well when compression is off, so
    // the disabled edit still shows it.
    m_nChoice = g_optFtpCompression ? 1 : 0;
    m_nLevel = g_optFtpCompressionLevel;
}

void COptionsCompressionPage::CreateControls() {
    AddRadio(1307, "&No compression", win::TRUE);
    AddRadio(30053, "&Compression level:");
    AddEdit(101);
}

void COptionsCompressionPage::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Radio(dx, 1307, m_nChoice);
    // When saving, the level is read and checked only if compression is chosen. A bad number in
    // the disabled edit cannot block the page.
    if (!dx->m_bSaveAndValidate || m_nChoice == 1) {
        win::DDX_Text(dx, 101, m_nLevel);
        win::DDV_MinMaxInt(dx, m_nLevel, 1, 9);
    }
}

win::BOOL COptionsCompressionPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // Sets the first state of the edit from the button the base call has just filled; OnCommand
    // repeats this after each command.
    EnableDlgItem(101, IsDlgButtonChecked(30053));
    return win::TRUE;
}

void COptionsCompressionPage::OnCommand(win::UINT) {
    EnableDlgItem(101, IsDlgButtonChecked(30053));
}

void COptionsCompressionPage::OnOK() {
    g_optFtpCompression = m_nChoice == 1 ? 1 : 0;
    // Unlike the speed limits, the level survives switching off: turning compression off keeps the
    // old level for the next visit.
    if (m_nChoice == 1)
        g_optFtpCompressionLevel = m_nLevel;
}

// ---- Transfer::Log ----

namespace {

std::string CurrentLogFileName() {
    // A path in g_strLogPath wins, then the name in the profile, and last "ftp.log" in the program
    // log folder. The constructor shows this result and the clear button deletes the file it
    // names.
    if (!g_strLogPath.empty())
        return g_strLogPath;
    const std::string name = TheApp().GetProfileString("Log", "Name", "");
    return name.empty() ? JoinFolderPath(GetProgramLogFolder(), "ftp.log") : name;
}

} // namespace

CLogPage::CLogPage() : CPropertyPage(IDD_LOG_PAGE, "Transfer::Log") {
    m_bLog = g_optFtpLog;
    m_strLogFile = CurrentLogFileName();
    m_nClear = g_optFtpLogClear;
    m_nDayClear = g_optFtpDayClear;
    m_nDayChange = g_optFtpDayChange;
    m_bTransferLog = g_optFtpTransferLog;
    m_bBrowseLog = g_optFtpBrowseLog;
    m_strScheduleLog =
        TheApp().GetProfileString("Schedule", "Name", JoinFolderPath(GetProgramLogFolder(), "schedule.log").c_str());
}

void CLogPage::CreateControls() {
    AddCheck(1361, "&Transfer log");
    AddEdit(1306);
    AddButton(1018, "Browse...");
    // Stored by place and not by id: 0 does nothing, 1 clears every so many days (982), 2 clears
    // at startup (981) and 3 begins a new log every so many days.
    AddRadio(980, "N&othing to be done", win::TRUE);
    AddRadio(982, "C&lear log every");
    AddRadio(981, "&Clear log when startup");
    AddRadio(1015, "Create &new log every");
    AddSpinEdit(1475, 1009, "Clear every", 1, 100, "days");
    AddSpinEdit(1476, 1010, "New log every", 1, 100, "days");
    AddCheck(1363, "Save &Transfer session log (.tog)");
    AddCheck(1364, "Save &Browse session log (.bog)");
    AddEdit(1307);
    AddButton(1019, "...");
    AddButton(1535, "Clear &All Now");
}

void CLogPage::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Check(dx, 1361, m_bLog);
    win::DDX_Text(dx, 1306, m_strLogFile);
    win::DDX_Radio(dx, 980, m_nClear);
    win::DDX_Text(dx, 1475, m_nDayClear);
    // Both day counts are checked whatever the radio choice is, so each edit must hold 1 to 65535
    // even when its number is not in use.
    win::DDV_MinMaxInt(dx, m_nDayClear, 1, 65535);
    win::DDX_Text(dx, 1476, m_nDayChange);
    win::DDV_MinMaxInt(dx, m_nDayChange, 1, 65535);
    win::DDX_Check(dx, 1363, m_bTransferLog);
    win::DDX_Check(dx, 1364, m_bBrowseLog);
    win::DDX_Text(dx, 1307, m_strScheduleLog);
}

void CLogPage::Browse(int editId) {
    // Starts from the text in the edit and not from the member, so a name typed but not yet stored
    // is where the dialog opens.
    const std::string current = GetDlgItemText(editId);
    win::FileDialogSpec spec;
    // A save dialog, so that a log file which does not exist yet can be named.
    spec.save = win::TRUE;
    spec.owner = GetSafeHwnd();
    spec.title = LoadTextString(582);
    spec.filter = LoadTextString(581);
    std::size_t slash = current.rfind('/');
    // Without a slash the whole text is taken as a file name in the program log folder.
    if (slash == std::string::npos) {
        spec.initialFolder = GetProgramLogFolder();
        spec.fileName = current;
    } else {
        // "/var/log/ftp.log" splits into "/var/log" and "ftp.log". For "/ftp.log" the slash is at
        // 0 and one character is kept, since a length of 0 would give an empty folder instead of
        // "/".
        spec.initialFolder = current.substr(0, slash == 0 ? 1 : slash);
        spec.fileName = current.substr(slash + 1);
    }
    spec.flags = win::OFN_OVERWRITEPROMPT | win::OFN_HIDEREADONLY | win::OFN_NODEREFERENCELINKS;
    if (win::RunFileDialog(spec)) {
        // After the dialog is accepted, fileName holds the choice and replaces the start value set
        // above.
        SetDlgItemText(editId, spec.fileName);
        SetModified(win::TRUE);
    }
}

void CLogPage::OnCommand(win::UINT id) {
    switch (id) {
    case 1018: Browse(1306); break;
    case 1019: Browse(1307); break;
    // Takes effect at once and does not wait for OK. It works on the log name in force, so a name
    // merely typed into the edit is not touched.
    case 1535: {
        // Without asking; failures are not reported.
        std::remove(CurrentLogFileName().c_str());
        for (const std::string& session :
             {FtpClient().GetTransferSessionLogPath(), FtpClient().GetBrowseSessionLogPath()})
            if (!session.empty())
                std::remove(session.c_str());
        std::remove(UserScheduleLogPath().c_str());
        break;
    }
    default: break;
    }
}

void CLogPage::OnOK() {
    // Logging needs a file name; with logging off an empty one is accepted. The check precedes all
    // writes, so a refusal leaves every setting as it was.
    if (m_bLog && m_strLogFile.empty()) {
        win::AfxMessageBox(LoadText(65030));
        return;
    }
    g_optFtpLog = m_bLog;
    g_optFtpLogClear = m_nClear < 0 ? 0 : m_nClear;
    g_optFtpDayClear = m_nDayClear;
    g_optFtpDayChange = m_nDayChange;
    g_optFtpTransferLog = m_bTransferLog;
    g_optFtpBrowseLog = m_bBrowseLog;
    // The switch is "FTP"/"Log" (saved with the options); the program log
    // keeps its file name under "Log"/"Name".
    CBriskBApp& app = TheApp();
    // Written whether logging is on or off, so the name is kept for the next time it is switched
    // on.
    app.WriteProfileString("Log", "Name", m_strLogFile.c_str());
    // The machine-wide copy is written only where the flag says that key can be written.
    if (g_bMachineKeyWritable)
        WriteMachineString(GetMachineKeyName(), "Log Name", m_strLogFile);
    // Only with logging on is the log set up again, after the new name has been stored, and the
    // transfer log tab brought up and refreshed.
    if (m_bLog) {
        app.InitLogFile(g_bServiceMode ? GetMachineKeyName() : std::string());
        FtpClient().ShowTab(kTabTransferLog);
        FtpClient().OnQueueCommand(kQueueRefreshCommand);
    }
}

// ---- Transfer::Filters ----

namespace {

CRecentList* RecentList(CRecentList*& list, const char* section) {
    // The pointer comes in by reference, so the new list lands in the caller's global. It is read
    // once, at first use; later calls return the same object and ignore the section.
    if (!list) {
        list = new CRecentList(section, "Find%d", 20); // lives as long as the program
        list->ReadList();
    }
    return list;
}

void FillCombo(QComboBox* combo, CRecentList* list) {
    // Callers pass a qobject_cast result, which is null when the control is missing or is no combo
    // box.
    if (!combo || !list)
        return;
    for (int i = 0; i < list->GetCount(); ++i)
        combo->addItem(QString::fromStdString((*list)[i]));
}

} // namespace

CScheduleFilterPage::CScheduleFilterPage(int) : CPropertyPage(IDD_FILTER_PAGE, "Transfer::Filters") {
    CBriskBApp& app = TheApp();
    m_strPattern = app.GetProfileString("Find", "Pattern", "");
    m_strAccept = app.GetProfileString("Find", "Accept", "");
    m_strReject = app.GetProfileString("Find", "Reject", "");
}

void CScheduleFilterPage::CreateControls() {
    AddCombo(3328, "Search pattern:");
    AddCombo(37531, "Accept extension:");
    AddCombo(1153, "Reject extension:");
    AddLabel(0, "Extensions can be separated by comma, semicolon, or space");
}

win::BOOL CScheduleFilterPage::OnInitDialog() {
    // The lists are filled before the base call loads the stored texts. Qt selects the first item
    // added to an empty combo box, so filling afterwards could replace a stored text.
    FillCombo(qobject_cast<QComboBox*>(GetDlgItem(3328)), RecentList(g_pRecentFindList, "Recent Find List"));
    FillCombo(qobject_cast<QComboBox*>(GetDlgItem(37531)),
              RecentList(g_pRecentFindAcceptList, "Recent Find Accept List"));
    FillCombo(qobject_cast<QComboBox*>(GetDlgItem(1153)),
              RecentList(g_pRecentFindRejectList, "Recent Find Reject List"));
    CPropertyPage::OnInitDialog();
    // Filling the controls is not a change by the user, so the page starts unmarked.
    SetModified(win::FALSE);
    return win::TRUE;
}

void CScheduleFilterPage::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Text(dx, 3328, m_strPattern);
    win::DDX_Text(dx, 37531, m_strAccept);
    win::DDX_Text(dx, 1153, m_strReject);
}

void CScheduleFilterPage::OnOK() {
    CBriskBApp& app = TheApp();
    // The current texts are stored even when empty, which is how a filter gets cleared.
    app.WriteProfileString("Find", "Pattern", m_strPattern.c_str());
    app.WriteProfileString("Find", "Accept", m_strAccept.c_str());
    app.WriteProfileString("Find", "Reject", m_strReject.c_str());
    // The pairs point at the members, so no text is copied. RecentList creates a list here if the
    // page was never shown.
    const std::pair<const std::string*, CRecentList*> lists[] = {
        {&m_strPattern, RecentList(g_pRecentFindList, "Recent Find List")},
        {&m_strAccept, RecentList(g_pRecentFindAcceptList, "Recent Find Accept List")},
        {&m_strReject, RecentList(g_pRecentFindRejectList, "Recent Find Reject List")}};
    for (const auto& [text, list] : lists) {
        // An empty text would only add a blank choice to the recent list, so it is left out.
        if (!text->empty()) {
            list->Add(*text);
            list->WriteList();
        }
    }
}

// ---- Transfer::Successful / Failed Notification ----

CScheduleNotificationBase::CScheduleNotificationBase(win::UINT templateId, std::string caption, std::string section,
                                                     win::UINT defaultMessageId)
    : CPropertyPage(templateId, std::move(caption)), m_strSection(std::move(section)) {
    CBriskBApp& app = TheApp();
    // Uses the member because the section parameter has already been moved from.
    const char* s = m_strSection.c_str();
    m_strFrom = app.GetProfileString(s, "From", "");
    m_strTo = app.GetProfileString(s, "To", "");
    m_strCc = app.GetProfileString(s, "Cc", "");
    m_strSubject = app.GetProfileString(s, "Subject", "");
    // The message alone has a prepared text, used while the profile section holds none.
    m_strMessage = app.GetProfileString(s, "Message", LoadText(defaultMessageId));
}

void CScheduleNotificationBase::CreateControls() {
    AddEdit(30008, "From:");
    AddEdit(3253, "To:");
    AddEdit(30005, "Cc:");
    AddEdit(30006, "Subject:");
    AddEdit(30007, "Message:");
    AddLabel(0, "In the message, you can use %Source% and %Target% for file path.");
    AddLabel(0, " For multiple recipients separate with a semicolon.");
}

void CScheduleNotificationBase::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Text(dx, 30008, m_strFrom);
    win::DDX_Text(dx, 3253, m_strTo);
    win::DDX_Text(dx, 30005, m_strCc);
    win::DDX_Text(dx, 30006, m_strSubject);
    win::DDX_Text(dx, 30007, m_strMessage);
}

void CScheduleNotificationBase::OnOK() {
    CBriskBApp& app = TheApp();
    const char* s = m_strSection.c_str();
    // Nothing is checked here. The message is stored even if it was left as the prepared text, so
    // from then on the profile copy is the one loaded.
    app.WriteProfileString(s, "From", m_strFrom.c_str());
    app.WriteProfileString(s, "To", m_strTo.c_str());
    app.WriteProfileString(s, "Cc", m_strCc.c_str());
    app.WriteProfileString(s, "Subject", m_strSubject.c_str());
    app.WriteProfileString(s, "Message", m_strMessage.c_str());
}

// This page and the failure page share all behaviour. They differ in template id, caption, profile
// section and prepared message, and the separate sections keep the two mails from overwriting each
// other.
CScheduleNotification::CScheduleNotification()
    : CScheduleNotificationBase(IDD_NOTIFICATION_PAGE, "Transfer::Successful Notification", "Notification", 65140) {}

CScheduleFailNotification::CScheduleFailNotification()
    : CScheduleNotificationBase(IDD_FAIL_NOTIFICATION_PAGE, "Transfer::Failed Notification", "Fail Notification",
                                65141) {}
