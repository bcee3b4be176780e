// The schedule wizard's "Mirror" page (see mirrorpage.h).
#include "ftpclient/mirrorpage.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QIcon>
#include <QPushButton>
#include <QStyle>

#include "core/app.h"
#include "filemanager/browsefolderdlg.h"
#include "ftpclient/schedulepage.h"
#include "platform/base/modal.h"

namespace {

// Lets the user set up a mirror task and remembers the choices in one profile section. The
// constructor reads that section into the members, the wizard's caller may then replace them, and
// DoDataExchange moves them to and from the controls. The background box steers the page: it
// decides which prompts are available, whether the wizard ends here or goes on, and which page
// follows. Next and Finish both pass through CheckAndSave, which validates before it writes
// anything.
constexpr const char* kSection = "Mirror";
constexpr int kIdBrowse = 1018;
constexpr int kIdIncludeSubdir = 3318;
constexpr int kIdRemote = 3253;
constexpr int kIdLocal = 1306;
constexpr int kIdSiteCaption = 1360;
constexpr int kIdServerToClient = 980;
constexpr int kIdBackground = 30019;
constexpr int kIdNew = 1006;
constexpr int kIdRemove = 1317;
constexpr int kIdReplace = 37534;
constexpr int kIdOverwritePrompt = 30016;
constexpr int kIdRemovePrompt = 30015;
constexpr int kIdFilter = 30017;
constexpr int kIdNotification = 30018;

int Profile(const char* key, int defaultValue) {
    return static_cast<int>(TheApp().GetProfileInt(kSection, key, defaultValue));
}

} // namespace

// The second argument of each read is the value for a first run, when the section has no such key;
// these defaults match the initializers in the class. The keys must stay the same as those
// CheckAndSave writes, or a choice would not come back the next time.
CMirrorPage::CMirrorPage() : CPropertyPage(30252, "Mirror") {
    m_bIncludeSubdir = Profile("Include subdir", 1);
    m_strRemote = TheApp().GetProfileString(kSection, "Remote", "");
    m_strLocal = TheApp().GetProfileString(kSection, "Local", "");
    m_nUpload = Profile("Upload", 0);
    m_bSilent = Profile("Silent", 0);
    m_bNew = Profile("New", 1);
    m_bRemove = Profile("Remove", 0);
    m_bReplace = Profile("Replace", 1);
    m_bOverwritePrompt = Profile("Overwrite Prompt", 1);
    m_bRemovePrompt = Profile("Remove Prompt", 1);
    m_bFilter = Profile("Filter", 0);
    m_bNotification = Profile("Notification", 0);
}

void CMirrorPage::CreateControls() {
    AddLabel(kIdSiteCaption, "Mirror Site:");
    AddEdit(kIdRemote, "Server &folder:");
    // The browse button sits beside the local folder it fills.
    auto* local = new QHBoxLayout;
    PageLayout()->addLayout(local);
    // Controls added from here on go into this row until SetBuildLayout(nullptr) returns to the
    // page's own layout. Leaving out that reset would put the later boxes into the row too.
    SetBuildLayout(local);
    AddEdit(kIdLocal, "&Local folder:");
    QPushButton* browse = AddButton(kIdBrowse, "...");
    browse->setIcon(QIcon::fromTheme("folder-open", QApplication::style()->standardIcon(QStyle::SP_DirOpenIcon)));
    SetBuildLayout(nullptr);
    AddCheck(kIdIncludeSubdir, "&Include subfolders");
    auto* direction = new QHBoxLayout;
    PageLayout()->addLayout(direction);
    SetBuildLayout(direction);
    // The TRUE marks the first button of the radio group. DDX_Radio stores the position within the
    // group, so this button gives m_nUpload 0 and the next one gives 1; swapping them would
    // reverse the direction of the mirror.
    AddRadio(kIdServerToClient, "&Server to Client", win::TRUE);
    AddRadio(981, "&Client to Server");
    direction->addStretch(1);
    SetBuildLayout(nullptr);
    AddCheck(kIdNew, "&Add new files or folders");
    AddCheck(kIdRemove, "Remove files that no longer e&xist in mirrored site");
    AddCheck(kIdReplace, "&Replace files that are older than mirrored files (Update)");
    AddCheck(kIdOverwritePrompt, "&Prompt before overwrite");
    AddCheck(kIdRemovePrompt, "Pr&ompt before remove");
    AddCheck(kIdFilter, "&Use Account Filters");
    AddCheck(kIdBackground, "Schedule to run in &background");
    AddCheck(kIdNotification, "Send &Email notification");
    AlignLabels({kIdRemote, kIdLocal});
}

void CMirrorPage::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Check(dx, kIdIncludeSubdir, m_bIncludeSubdir);
    win::DDX_Text(dx, kIdRemote, m_strRemote);
    win::DDX_Text(dx, kIdLocal, m_strLocal);
    win::DDX_Text(dx, kIdSiteCaption, m_strSiteCaption);
    win::DDX_Radio(dx, kIdServerToClient, m_nUpload);
    win::DDX_Check(dx, kIdBackground, m_bSilent);
    win::DDX_Check(dx, kIdNew, m_bNew);
    win::DDX_Check(dx, kIdRemove, m_bRemove);
    win::DDX_Check(dx, kIdReplace, m_bReplace);
    win::DDX_Check(dx, kIdOverwritePrompt, m_bOverwritePrompt);
    win::DDX_Check(dx, kIdRemovePrompt, m_bRemovePrompt);
    win::DDX_Check(dx, kIdFilter, m_bFilter);
    win::DDX_Check(dx, kIdNotification, m_bNotification);
}

win::BOOL CMirrorPage::OnInitDialog() {
    // The base call comes first so that the controls hold the members' values before
    // ApplyBackgroundRule reads the background box.
    CPropertyPage::OnInitDialog();
    ApplyBackgroundRule();
    // An edited or preset task may fix both folders; the browse button is disabled with them
    // because it would otherwise still change the local folder.
    if (m_bFoldersLocked) {
        EnableDlgItem(kIdRemote, win::FALSE);
        EnableDlgItem(kIdLocal, win::FALSE);
        EnableDlgItem(kIdBrowse, win::FALSE);
    }
    return win::TRUE;
}

// A task in the background cannot stop to ask, and only it can mail.
void CMirrorPage::ApplyBackgroundRule() {
    const win::BOOL background = IsDlgButtonChecked(kIdBackground);
    // The boxes that do not apply are cleared as well as disabled, so the next data exchange
    // stores 0 for them. Ticking and then unticking the background box enables the prompts again
    // but leaves them clear.
    if (background) {
        CheckDlgButton(kIdOverwritePrompt, win::FALSE);
        CheckDlgButton(kIdRemovePrompt, win::FALSE);
    } else {
        CheckDlgButton(kIdNotification, win::FALSE);
    }
    EnableDlgItem(kIdOverwritePrompt, !background);
    EnableDlgItem(kIdRemovePrompt, !background);
    EnableDlgItem(kIdNotification, background);
}

// A background task still needs the pages that follow, so it gets Next; a task run at once ends on
// this page with Finish. The box is read directly because m_bSilent is only brought up to date by
// UpdateData.
void CMirrorPage::SetButtons() {
    if (win::CTreePropSheet* sheet = GetParentSheet())
        sheet->SetWizardButtons(IsDlgButtonChecked(kIdBackground) ? win::PSWIZB_NEXT : win::PSWIZB_FINISH);
}

win::BOOL CMirrorPage::OnSetActive() {
    // The buttons belong to the sheet and other pages set them too, so they are set again each
    // time this page is shown.
    SetButtons();
    return win::TRUE;
}

// Toggling the background box has to update both the dependent boxes and the wizard buttons. A
// cancelled folder choice comes back empty and leaves the typed folder alone.
void CMirrorPage::OnCommand(win::UINT id) {
    if (id == kIdBackground) {
        ApplyBackgroundRule();
        SetButtons();
    } else if (id == kIdBrowse) {
        const std::string chosen =
            BrowseForFolderFrom(GetSafeHwnd(), "Select Folder", GetDlgItemText(kIdLocal), 0);
        if (!chosen.empty())
            SetDlgItemText(kIdLocal, chosen);
    }
}

win::BOOL CMirrorPage::CheckAndSave() {
    // The members are stale until this succeeds, so the checks below depend on it coming first.
    if (!UpdateData(win::TRUE))
        return win::FALSE;
    if (m_strLocal.empty()) {
        win::AfxMessageBox("Please enter local folder.", win::MB_OK);
        return win::FALSE;
    }
    if (m_strRemote.empty()) {
        win::AfxMessageBox("Please enter FTP folder.", win::MB_OK);
        return win::FALSE;
    }
    // Only copying to the server needs upload permission: with m_bNoUpload set, direction 0 passes
    // this check and direction 1 is refused.
    if (m_nUpload == 1 && m_bNoUpload) {
        win::AfxMessageBox("There is no upload permission.", win::MB_OK | win::MB_ICONERROR);
        return win::FALSE;
    }
    // A mirror compares both sides, so it needs listings and downloads
    // whichever way it copies.
    if (m_bNoDownload) {
        win::AfxMessageBox("There is no download permission.", win::MB_OK | win::MB_ICONERROR);
        return win::FALSE;
    }
    // Writing starts only after all the checks have passed, so a refused page leaves the stored
    // defaults as they were.
    TheApp().WriteProfileInt(kSection, "Include subdir", m_bIncludeSubdir);
    TheApp().WriteProfileString(kSection, "Remote", m_strRemote.c_str());
    TheApp().WriteProfileString(kSection, "Local", m_strLocal.c_str());
    TheApp().WriteProfileInt(kSection, "Upload", m_nUpload);
    TheApp().WriteProfileInt(kSection, "Silent", m_bSilent);
    TheApp().WriteProfileInt(kSection, "New", m_bNew);
    TheApp().WriteProfileInt(kSection, "Remove", m_bRemove);
    TheApp().WriteProfileInt(kSection, "Replace", m_bReplace);
    TheApp().WriteProfileInt(kSection, "Overwrite Prompt", m_bOverwritePrompt);
    TheApp().WriteProfileInt(kSection, "Remove Prompt", m_bRemovePrompt);
    TheApp().WriteProfileInt(kSection, "Filter", m_bFilter);
    TheApp().WriteProfileInt(kSection, "Notification", m_bNotification);
    return win::TRUE;
}

win::LRESULT CMirrorPage::OnWizardNext() {
    // A result of -1 keeps the wizard on this page.
    if (!CheckAndSave())
        return -1;
    // Set after CheckAndSave, so that the shared flag gets the value just read from the box. A
    // background task then jumps to the page with id 30313, while 0 means the next page in order.
    g_bScheduleNotification = m_bNotification;
    return m_bSilent ? 30313 : 0;
}

win::BOOL CMirrorPage::OnWizardFinish() {
    return CheckAndSave();
}
