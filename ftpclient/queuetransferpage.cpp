// The schedule wizard's "Transfer" page (see queuetransferpage.h).
#include "ftpclient/queuetransferpage.h"

#include <QGroupBox>
#include <QVBoxLayout>

#include "core/app.h"
#include "core/options.h"
#include "ftpclient/schedulepage.h"
#include "platform/base/modal.h"

namespace {

constexpr const char* kSection = "Transfer";
constexpr int kIdBackground = 30019;
constexpr int kIdFilter = 30017;
constexpr int kIdNotification = 30018;
constexpr int kIdUploadPrompt = 30057;
constexpr int kIdDownloadPrompt = 30056;
constexpr int kIdZip = 1369;
constexpr int kIdUnzip = 1370;
constexpr int kUploadControls[] = {1059, 1060, 1061, kIdUploadPrompt, kIdZip};
constexpr int kDownloadControls[] = {1055, 1057, 1056, 1058, kIdDownloadPrompt, kIdUnzip};

int Profile(const char* key) {
    return static_cast<int>(TheApp().GetProfileInt(kSection, key, 0));
}

} // namespace

// The five switches start from the saved profile, the overwrite modes and prompts from the
// program's global options. The members are public and reach the controls only when the sheet
// opens, so the wizard can replace these defaults with an edited task's values before that.
CQueueTransfer::CQueueTransfer(win::BOOL download, win::BOOL upload)
    : CPropertyPage(30314, "Transfer"), m_bUpload(upload), m_bDownload(download) {
    m_bSilent = Profile("Silent");
    m_bFilter = Profile("Filter");
    m_bNotification = Profile("Notification");
    m_bZip = Profile("Zip");
    m_bUnzip = Profile("Unzip");
    m_nUploadOverwrite = g_optUploadOverwrite;
    m_nDownloadOverwrite = g_optDownloadOverwrite;
    m_bUploadPrompt = g_optUploadPrompt;
    m_bDownloadPrompt = g_optDownloadPrompt;
}

void CQueueTransfer::CreateControls() {
    // Makes a titled box on the page and turns the build layout to it, so the radios and checks
    // added next land inside that box until the layout is changed again.
    auto group = [&](const char* title) {
        auto* box = new QGroupBox(title);
        auto* column = new QVBoxLayout(box);
        PageLayout()->addWidget(box);
        SetBuildLayout(column);
        return box;
    };
    QGroupBox* upload = group("Upload Overwrite");
    AddRadio(1059, "O&verwrite all", win::TRUE);
    AddRadio(1060, "Do &not overwrite");
    AddRadio(1061, "Only upload ne&wer file (Update)");
    AddCheck(kIdUploadPrompt, "Prompt to overwrite");
    AddCheck(kIdZip, "Compress with Advanced Encryption Standard (AES) support");
    QGroupBox* download = group("Download Overwrite");
    // Creation order gives the stored value, because DDX_Radio exchanges the position in the
    // group. 1057 is added before 1056, so "Do not overwrite" is 1 and "newer" is 2, as in the
    // upload group; renaming is 3.
    AddRadio(1055, "&Overwrite all", win::TRUE);
    AddRadio(1057, "&Do not overwrite");
    AddRadio(1056, "Only download newer file (Update)");
    AddRadio(1058, "&Automatically rename using %f (%n)");
    AddCheck(kIdDownloadPrompt, "Prompt to overwrite");
    AddCheck(kIdUnzip, "Uncompress");
    SetBuildLayout(nullptr);
    AddCheck(kIdFilter, "Use Account &Filters");
    AddCheck(kIdBackground, "Schedule to run in &background");
    AddCheck(kIdNotification, "Send E&mail notification");
    // Hidden, yet still part of DoDataExchange, so the saved Zip and Unzip values pass through the
    // page and are written back unchanged.
    ShowDlgItem(kIdZip, win::FALSE);
    ShowDlgItem(kIdUnzip, win::FALSE);
    // OnInitDialog finds the two boxes by these object names, so both places must change together.
    upload->setObjectName("upload");
    download->setObjectName("download");
}

void CQueueTransfer::DoDataExchange(win::CDataExchange* dx) {
    win::DDX_Check(dx, kIdBackground, m_bSilent);
    win::DDX_Check(dx, kIdFilter, m_bFilter);
    win::DDX_Check(dx, kIdNotification, m_bNotification);
    win::DDX_Radio(dx, 1059, m_nUploadOverwrite);
    win::DDX_Radio(dx, 1055, m_nDownloadOverwrite);
    win::DDX_Check(dx, kIdUploadPrompt, m_bUploadPrompt);
    win::DDX_Check(dx, kIdDownloadPrompt, m_bDownloadPrompt);
    win::DDX_Check(dx, kIdZip, m_bZip);
    win::DDX_Check(dx, kIdUnzip, m_bUnzip);
}

win::BOOL CQueueTransfer::OnInitDialog() {
    // The base call comes first because it moves the members into the controls, and ApplyRules
    // below reads the background check box rather than m_bSilent.
    CPropertyPage::OnInitDialog();
    for (int id : kUploadControls)
        EnableDlgItem(id, m_bUpload);
    for (int id : kDownloadControls)
        EnableDlgItem(id, m_bDownload);
    if (QWidget* page = GetWidget()) {
        if (auto* box = page->findChild<QGroupBox*>("upload"))
            box->setEnabled(m_bUpload != win::FALSE);
        if (auto* box = page->findChild<QGroupBox*>("download"))
            box->setEnabled(m_bDownload != win::FALSE);
    }
    ApplyRules();
    return win::TRUE;
}

// In the background nobody answers a prompt; only there a mail goes out.
void CQueueTransfer::ApplyRules() {
    const win::BOOL background = IsDlgButtonChecked(kIdBackground);
    const int prompt = m_bDownload ? kIdDownloadPrompt : kIdUploadPrompt;
    if (m_bDownload || m_bUpload) {
        // The prompt is unchecked as well as disabled, since a disabled box keeps its mark and
        // CheckAndSave would then refuse the page.
        if (background)
            CheckDlgButton(prompt, win::FALSE);
        EnableDlgItem(prompt, !background);
    }
    if (!background)
        CheckDlgButton(kIdNotification, win::FALSE);
    EnableDlgItem(kIdNotification, background);
}

// Next only leads on to the schedule: the zip and unzip pages are not part
// of this wizard.
void CQueueTransfer::SetButtons() {
    // A background transfer still needs its schedule, so the page offers Next; one that is not in
    // the background ends here with Finish.
    if (win::CTreePropSheet* sheet = GetParentSheet())
        sheet->SetWizardButtons(IsDlgButtonChecked(kIdBackground) ? win::PSWIZB_NEXT : win::PSWIZB_FINISH);
}

win::BOOL CQueueTransfer::OnSetActive() {
    // The buttons belong to the sheet and are shared by its pages, so they are set again each time
    // this page comes back.
    SetButtons();
    return win::TRUE;
}

void CQueueTransfer::OnCommand(win::UINT id) {
    switch (id) {
    case kIdBackground:
    case kIdUploadPrompt:
    case kIdDownloadPrompt:
    case kIdZip:
    case kIdUnzip:
        ApplyRules();
        SetButtons();
        break;
    default: break;
    }
}

win::BOOL CQueueTransfer::CheckAndSave() {
    if (!UpdateData(win::TRUE))
        return win::FALSE;
    // Tests the exchanged members, not the controls. With m_bUpload, m_bSilent and m_bUploadPrompt
    // all 1 the message appears and nothing is saved; the same prompt with m_bUpload 0 passes,
    // because that direction is not used.
    if ((m_bDownload && m_bSilent && m_bDownloadPrompt) || (m_bUpload && m_bSilent && m_bUploadPrompt)) {
        win::AfxMessageBox("Overwrite choice is invalid for scheduled transfer.", win::MB_OK);
        return win::FALSE;
    }
    TheApp().WriteProfileInt(kSection, "Filter", m_bFilter);
    TheApp().WriteProfileInt(kSection, "Notification", m_bNotification);
    TheApp().WriteProfileInt(kSection, "Silent", m_bSilent);
    TheApp().WriteProfileInt(kSection, "Zip", m_bZip);
    TheApp().WriteProfileInt(kSection, "Unzip", m_bUnzip);
    return win::TRUE;
}

win::LRESULT CQueueTransfer::OnWizardNext() {
    if (!CheckAndSave())
        return -1;
    // The page that follows takes the mail choice from this global, so it is set only after the
    // values were accepted. The -1 above keeps the wizard on this page; 30313 names the page to go
    // to.
    g_bScheduleNotification = m_bNotification;
    return 30313;
}

win::BOOL CQueueTransfer::OnWizardFinish() {
    return CheckAndSave();
}
