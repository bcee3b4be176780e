// The "General" branch of the Default Options sheet (see generalpages.h).
#include "core/generalpages.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/options.h"
#include "core/scrambler.h"
#include "core/textutil.h"
#include "filemanager/services.h"
#include "filemanager/viewoptions.h"
#include "ftpclient/services.h"
#include "platform/base/modal.h"
#include "platform/ui/endpoint.h"
#include "scheduler/services.h"

namespace fs = std::filesystem;

namespace {

// Runs the three General option pages. Each constructor copies the application's options into
// members, DoDataExchange moves them between members and controls, and OnOK writes them to the
// globals and the profile. The control numbers tie CreateControls, DoDataExchange and OnCommand
// together, so a number must change in all of them at once. Changing the base folder copies the
// whole tree first and switches the path only after the copy succeeded. The margin edits borrow
// the application's measurement unit for the length of one exchange.
bool EqualNoCase(const std::string& a, const std::string& b) {
    // The size test comes first because std::equal is given no end for b and would read past a
    // shorter one.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // The casts are needed because std::tolower is undefined for negative values, which
               // a plain char holds for bytes above 127.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The folder as it would be reached: absolute, ".." and links resolved as
// far as the folder exists, no trailing separator.
std::string Resolved(const std::string& path) {
    // weakly_canonical accepts a path whose last parts do not exist yet, as a new destination
    // often does not. If it fails, the path as given is only tidied by its text.
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(path, ec), ec);
    std::string text = (ec ? fs::path(path) : p).lexically_normal().string();
    // Stops at one character so that the root "/" stays "/" and does not become empty.
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
}

// The destination is the source or lies below it: a copy into it would copy
// its own growing copy until the disk is full.
bool InsideFolder(const std::string& destination, const std::string& source) {
    // Both sides are resolved first, so a relative path, a ".." or a link into the source is
    // noticed too.
    const std::string d = Resolved(destination), s = Resolved(source);
    // The character after the shared prefix must be a separator: "/data/base2" starts with
    // "/data/base", but its character 10 is '2', so it lies outside. The root is tested separately
    // because it already ends with its separator.
    return d == s || (d.size() > s.size() && d.compare(0, s.size(), s) == 0 && (s == "/" || d[s.size()] == '/'));
}

// Sends the command to every window endpoint of the scheduler's class; with no scheduler running
// the loop does nothing. The replies are ignored.
void TellScheduler(const char* command) {
    for (const win::WindowEndpoint& endpoint : win::FindWindowEndpoints(kSchedulerWindowClass)) {
        // The + 1 includes the terminating null in the payload, so the receiver can read it as a C
        // string.
        std::vector<win::BYTE> payload(command, command + std::strlen(command) + 1);
        win::LONGLONG result = 0;
        win::CallWindowEndpoint(endpoint, win::WM_COPYDATA, payload, &result);
    }
}

} // namespace

// Calls itself for each sub-folder and stops at the first failure. What was copied until then
// stays in the destination; nothing is rolled back.
win::BOOL CopyFolderTree(const std::string& source, const std::string& destination) {
    std::error_code ec;
    fs::directory_iterator it(source, ec);
    if (ec)
        return win::TRUE;
    for (const fs::directory_entry& entry : it) {
        const std::string name = entry.path().filename().string();
        if (name == "." || name == "..")
            continue;
        const fs::path target = fs::path(destination) / name;
        std::error_code e;
        // symlink_status looks at the entry itself; status would follow a link and report its
        // target's type, so the link branch would never be taken.
        const fs::file_status status = entry.symlink_status(e);
        if (e)
            return win::FALSE;
        if (fs::is_symlink(status)) {
            // copy_symlink fails when the name is taken, so an old file or link goes first.
            // Removing a missing name is no error, and a folder that still has contents stays,
            // which makes the next call fail.
            fs::remove(target, e);
            fs::copy_symlink(entry.path(), target, e);
            if (e)
                return win::FALSE;
        } else if (fs::is_directory(status)) {
            // The target is not followed either: a link standing where a folder is needed counts
            // as a conflict and ends the copy, rather than letting files be written through it.
            const fs::file_status there = fs::symlink_status(target, e);
            if (fs::exists(there) && !fs::is_directory(there))
                return win::FALSE;
            // A new folder is open to its owner only, whatever the mode of the source folder; an
            // existing one keeps its mode and is merged into.
            if (!fs::exists(there) && ::mkdir(target.c_str(), 0700) != 0)
                return win::FALSE;
            if (!CopyFolderTree(entry.path().string(), target.string()))
                return win::FALSE;
        } else {
            // Only regular files can be copied this way; a pipe or socket in the source gives an
            // error and so a FALSE result.
            fs::copy_file(entry.path(), target, fs::copy_options::overwrite_existing, e);
            if (e)
                return win::FALSE;
        }
    }
    return win::TRUE;
}

// ---- General ----

CShowOptions::CShowOptions() : CPropertyPage(IDD_SHOW_OPTIONS, "General") {
    CBriskBApp& app = TheApp();
    // The value is kept twice so that OnOK can tell whether the user changed it. Show All below is
    // handled the same way.
    m_bTray = m_bTrayBefore = static_cast<int>(app.GetProfileInt("Program Options", "Tray Icon", 1));
    m_bSingleInstance = g_bSingleInstance;
    m_bClearHistory = g_optClearHistory;
    m_bFtpOpen = g_optFtpOpenPrevious;
    m_bShowAll = m_bShowAllBefore = g_optFtpShowAll;
    m_bFtpSave = g_optViewFtpSave;
    m_bSplash = static_cast<int>(app.GetProfileInt("Options", "Show Splash Screen", 1));
    m_strFolder = GetBaseFolder();
}

void CShowOptions::CreateControls() {
    AddCheck(1256, "Stay in &Tray");
    AddCheck(1254, "&Allow only one Harborline &running");
    AddCheck(1351, "Clear recent &history when exit");
    AddCheck(37537, "&Open previous account");
    AddCheck(37536, "&Show All Accounts");
    AddCheck(30001, "Save Account &Profile");
    AddCheck(30013, "S&how Splash Screen");
    AddEdit(1459, "&Harborline system folder:");
    AddButton(1033, "..");
    AddButton(1534, "&Clear Local Marks");
    AddButton(1537, "&Clear FTP Marks");
    AddButton(1535, "Clear Local &History");
    AddButton(1536, "Clear &FTP History");
}

void CShowOptions::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Check(dx, 1256, m_bTray);
    win::DDX_Check(dx, 1254, m_bSingleInstance);
    win::DDX_Check(dx, 1351, m_bClearHistory);
    win::DDX_Check(dx, 37537, m_bFtpOpen);
    win::DDX_Check(dx, 37536, m_bShowAll);
    win::DDX_Check(dx, 30001, m_bFtpSave);
    win::DDX_Check(dx, 30013, m_bSplash);
    win::DDX_Text(dx, 1459, m_strFolder);
}

void CShowOptions::OnCommand(win::UINT id) {
    switch (id) {
    case 1033: {
        // An empty result leaves the edit alone. The choice goes only into the edit; m_strFolder
        // gets it with the next data exchange.
        std::string folder = BrowseForFolder(GetSafeHwnd(), LoadTextString(50003));
        if (!folder.empty())
            SetDlgItemText(1459, folder);
        break;
    }
    case 1534: {
        // The four clear buttons act at once and do not wait for OnOK, so cancelling the sheet
        // does not bring anything back. Marks are dropped both from the tag file and from the
        // lists in memory.
        const std::string path = FileManager().GetLocalTagFilePath();
        if (!path.empty())
            std::remove(path.c_str());
        FileManager().ClearLocalTagList();
        FileManager().ClearMarks();
        break;
    }
    case 1537: {
        const std::string path = GetFtpTagFilePath();
        if (!path.empty())
            std::remove(path.c_str());
        FileManager().ClearFtpTagList();
        FtpClient().UnmarkSelected();
        break;
    }
    case 1535: FileManager().ClearLocalAddressHistory(); break;
    case 1536: FtpClient().ClearAddressHistory(); break;
    default: break;
    }
}

void CShowOptions::OnOK() {
    CBriskBApp& app = TheApp();
    // 1
    g_bSingleInstance = m_bSingleInstance;
    g_optClearHistory = m_bClearHistory;
    g_optFtpOpenPrevious = m_bFtpOpen;
    g_optFtpShowAll = m_bShowAll;
    g_optViewFtpSave = m_bFtpSave;
    g_optShowSplashScreen = m_bSplash;
    // 2: the data folder moves by copy; the old one stays as it was.
    const std::string current = GetBaseFolder();
    // An empty edit or a name differing only in letter case counts as no change, and nothing is
    // copied.
    if (!m_strFolder.empty() && !EqualNoCase(m_strFolder, current)) {
        std::error_code ec;
        // Tested before create_directories, so a refused destination below the current folder is
        // not created either.
        const bool inside = InsideFolder(m_strFolder, current);
        if (!inside)
            fs::create_directories(m_strFolder, ec);
        // The error of create_directories is not looked at; whether a folder is there now decides.
        // The copy runs last, only when both earlier tests passed.
        if (inside || !fs::is_directory(m_strFolder, ec) || !CopyFolderTree(current, m_strFolder)) {
            win::AfxMessageBox(LoadText(50004));
            return;
        }
        // Reached only after a complete copy, so the stored path does not name a half-filled
        // folder. Until here the old path stays in force.
        g_optBaseFolderPath = m_strFolder;
        app.WriteProfileString("Program Options", "Base Folder Path", g_optBaseFolderPath.c_str());
        WriteMachineString(GetMachineKeyName(), "Base Folder Path", g_optBaseFolderPath);
    }
    // 3
    if (m_bTray != m_bTrayBefore) {
        // The global and the profile are set before the scheduler is told, so both hold the new
        // value by the time the command arrives.
        g_optTrayIconScheduler = m_bTray;
        app.WriteProfileInt("Program Options", "Tray Icon", m_bTray);
        TellScheduler(kSchedulerTray);
    }
    // 4
    if (m_bShowAll != m_bShowAllBefore)
        FtpClient().ApplyListPaneOption();
    // 5
    app.WriteProfileInt("Options", "One Instance", m_bSingleInstance);
    app.WriteProfileInt("Options", "Clear History", m_bClearHistory);
    app.WriteProfileInt("Options", "FTP Show", m_bShowAll);
    app.WriteProfileInt("Options", "FTP Open", m_bFtpOpen);
    app.WriteProfileInt("Options", "Show Splash Screen", m_bSplash);
}

// ---- General::Password ----

namespace {
constexpr std::size_t kPasswordShownMax = 99;
}

CPasswordPage::CPasswordPage() : CPropertyPage(IDD_PASSWORD_PAGE, "General::Password") {
    if (!g_optPasswordCode.empty()) {
        // Both edits get the same shortened text, so an untouched page passes the comparison in
        // OnOK.
        m_strPassword = m_strConfirm = g_optPasswordCode.substr(0, kPasswordShownMax);
        // Bit 1 protects the options and bit 2 the account file: a type of 3 ticks both boxes, a
        // type of 2 only the second.
        m_bProtectOptions = (g_optPasswordType & 1) ? 1 : 0;
        m_bProtectFile = (g_optPasswordType & 2) ? 1 : 0;
    }
    m_bOnce = g_optPasswordOnce;
}

void CPasswordPage::CreateControls() {
    AddEdit(1151, "&Password:", {}, win::TRUE);
    AddEdit(1113, "&Confirmation:", {}, win::TRUE);
    AddCheck(1021, "Password protect &Account Manager and Default Options");
    AddCheck(1022, "P&assword protect Account file");
    AddCheck(1023, "Ask password only &once");
}

void CPasswordPage::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Text(dx, 1151, m_strPassword);
    win::DDX_Text(dx, 1113, m_strConfirm);
    win::DDX_Check(dx, 1021, m_bProtectOptions);
    win::DDX_Check(dx, 1022, m_bProtectFile);
    win::DDX_Check(dx, 1023, m_bOnce);
}

win::BOOL CPasswordPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // Reads the check boxes from the controls, so it has to follow the base class call that sets
    // up the dialog.
    UpdateEnabling();
    return win::TRUE;
}

// The password edits are usable when either protection is on, while "only once" depends on the
// options protection alone.
void CPasswordPage::UpdateEnabling() {
    const bool options = IsDlgButtonChecked(1021), file = IsDlgButtonChecked(1022);
    EnableDlgItem(1151, options || file);
    EnableDlgItem(1113, options || file);
    EnableDlgItem(1023, options);
}

void CPasswordPage::OnCommand(win::UINT id) {
    if (id == 1021 || id == 1022 || id == 1023)
        UpdateEnabling();
}

void CPasswordPage::OnOK() {
    CBriskBApp& app = TheApp();
    if (m_bProtectOptions || m_bProtectFile) {
        // Zero means no problem. The tests run from the empty password to the mismatch, so one
        // message is shown, and the return comes before any option is changed.
        win::UINT problem = 0;
        if (m_strPassword.empty())
            problem = 48281;
        else if (m_strConfirm.empty())
            problem = 48282;
        else if (m_strPassword != m_strConfirm)
            problem = 48283;
        if (problem) {
            win::AfxMessageBox(LoadText(problem));
            return;
        }
        g_optPasswordCode = m_strPassword;
        g_optPasswordType = (m_bProtectOptions ? 1 : 0) | (m_bProtectFile ? 2 : 0);
        g_optPasswordOnce = m_bOnce;
        std::string scrambled;
        // The global keeps the password as typed; the profile gets the scrambled form.
        ScramblePassword(g_optPasswordCode.c_str(), g_optPasswordCode.size(), scrambled);
        app.WriteProfileString("Password", "Code", scrambled.c_str());
        app.WriteProfileInt("Password", "Type", g_optPasswordType);
        app.WriteProfileInt("Password", "Once", g_optPasswordOnce);
    } else {
        // With both boxes off the password is dropped, even if text is still in the edits. The
        // "once" setting is left as it was.
        g_optPasswordCode.clear();
        g_optPasswordType = 0;
        app.WriteProfileString("Password", "Code", "");
        app.WriteProfileInt("Password", "Type", 0);
    }
    // Runs after both branches, when the globals already hold the new state or the cleared one.
    SaveMachinePasswordCopy();
}

// ---- General::RTF Editor ----

namespace {

// In twips, 1440 to the inch: 22 * 1440 = 31680. The limit holds in both directions, so negative
// margins are accepted.
constexpr int kMarginLimit = 31680; // 22 inches

// A margin edit in the page's unit: shown with FormatTwips, read with
// ParseMeasurement; both go by the application's current unit, so it is set
// to the page's for the exchange.
void DDX_Twips(win::CDataExchange* dx, int id, int& twips, int unit) {
    CBriskBApp& app = TheApp();
    // Each path puts the saved unit back before it returns or reports an error; otherwise the rest
    // of the application would go on in the page's unit.
    const int saved = app.m_nMeasurementUnit;
    app.m_nMeasurementUnit = unit;
    dx->m_idLastControl = id;
    if (!dx->m_bSaveAndValidate) {
        std::string text;
        app.FormatTwips(text, twips, 2);
        dx->m_pDlgWnd->SetDlgItemText(id, text);
        app.m_nMeasurementUnit = saved;
        return;
    }
    int read = 0;
    const std::string text = dx->m_pDlgWnd->GetDlgItemText(id);
    const bool parsed = app.ParseMeasurement(text.c_str(), read);
    std::string low, high;
    // The limits are formatted while the page's unit is still set, so the message names them in
    // the unit the user is typing in.
    app.FormatTwips(low, -kMarginLimit, 2);
    app.FormatTwips(high, kMarginLimit, 2);
    app.m_nMeasurementUnit = saved;
    if (!parsed || read < -kMarginLimit || read > kMarginLimit) {
        const std::string message = "Please enter a margin between " + low + " and " + high + ".";
        win::MessageBox(dx->m_pDlgWnd->GetSafeHwnd(), message.c_str(), "", win::MB_OK | win::MB_ICONEXCLAMATION);
        dx->Fail();
    }
    twips = read;
}

} // namespace

CRTFOptionPage::CRTFOptionPage() : CPropertyPage(IDD_RTF_OPTION_PAGE, "General::RTF Editor") {
    CBriskBApp& app = TheApp();
    m_nWordWrap = app.m_bRtfWordWrap;
    // Both start equal: m_nUnit follows the radio buttons, m_nShownUnit the text in the margin
    // edits.
    m_nUnit = m_nShownUnit = app.m_nMeasurementUnit;
    m_bWordSel = app.m_bWordSel;
    m_nLeft = app.m_rectPrintMargin.left;
    m_nTop = app.m_rectPrintMargin.top;
    m_nRight = app.m_rectPrintMargin.right;
    m_nBottom = app.m_rectPrintMargin.bottom;
}

void CRTFOptionPage::CreateControls() {
    AddRadio(1027, "&No wrap", win::TRUE);
    AddRadio(1026, "&Wrap to window");
    AddRadio(1025, "Wr&ap to ruler");
    AddRadio(1024, "&Inches", win::TRUE);
    AddRadio(1028, "&Centimeters");
    AddRadio(1029, "&Points");
    AddRadio(1030, "Pic&as");
    AddCheck(1031, "Automatic &word selection");
    AddEdit(1016, "&Top:");
    AddEdit(1005, "&Bottom:");
    AddEdit(1006, "&Left:");
    AddEdit(1007, "&Right:");
}

void CRTFOptionPage::DoDataExchange(win::CDataExchange* dx) {
    // The value is the button's place in its group, not its number: 0 no wrap, 1 window, 2 ruler.
    win::DDX_Radio(dx, 1027, m_nWordWrap);
    win::DDX_Radio(dx, 1024, m_nUnit);
    win::DDX_Check(dx, 1031, m_bWordSel);
    // Reads with the shown unit, not the one just chosen, because the text was written in the old
    // unit. With "1" in inches and Centimeters clicked, this gives 1440 twips, which the next
    // exchange shows in centimeters.
    DDX_Twips(dx, 1016, m_nTop, m_nShownUnit);
    DDX_Twips(dx, 1005, m_nBottom, m_nShownUnit);
    DDX_Twips(dx, 1006, m_nLeft, m_nShownUnit);
    DDX_Twips(dx, 1007, m_nRight, m_nShownUnit);
    if (dx->m_bSaveAndValidate)
        m_nShownUnit = m_nUnit;
}

void CRTFOptionPage::OnCommand(win::UINT id) {
    // A new unit shows the margins in it.
    if ((id == 1024 || id == 1028 || id == 1029 || id == 1030) && UpdateData(win::TRUE))
        UpdateData(win::FALSE);
}

void CRTFOptionPage::OnOK() {
    CBriskBApp& app = TheApp();
    app.m_bRtfWordWrap = m_nWordWrap;
    app.m_nMeasurementUnit = m_nUnit;
    app.m_bWordSel = m_bWordSel;
    // The order is left, top, right, bottom, unlike that of the edits. All values must be in the
    // application object before SaveRichTextSettings is called.
    app.m_rectPrintMargin = {m_nLeft, m_nTop, m_nRight, m_nBottom};
    app.SaveRichTextSettings();
}
