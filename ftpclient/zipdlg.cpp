// The zip-and-upload dialog, built in code with its control ids.
#include "ftpclient/zipdlg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <ctime>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>

#include "archives/progresstext.h"
#include "archives/ziplib.h"
#include "core/app.h"
#include "core/appservices.h"
#include "filemanager/zipreplacedlg.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/zipuploadfolder.h"
#include "platform/base/commondialogs.h"
#include "platform/base/modal.h"

namespace {

// Set at the end of a successful Open and cleared by Close or the destructor. While it is set,
// Open refuses a second dialog.
CZipDlg* g_pZipDlg = nullptr;

// Each text table runs parallel to its value table, and the combo box index that joins them is
// also what the profile stores. Index 1 of the compression box is "Normal" and gives level 5.
// Reordering or inserting entries must be done in both tables and changes the meaning of choices
// already saved.
constexpr const char* kCompressionTexts[] = {"Maximum", "Normal", "No compression"};
constexpr std::uint32_t kCompressionLevels[] = {9, 5, 0};
constexpr const char* kActionTexts[] = {"Add", "Update", "Freshen"};
constexpr std::uint32_t kActionFunctions[] = {kZipAdd, kZipUpdate, kZipFreshen};
constexpr const char* kEncryptionTexts[] = {"No encryption", "&PK2.04g encryption", "&AES 128-bit encryption",
                                            "A&ES 256-bit encryption"};

QString Q(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string S(const QString& text) {
    return text.toUtf8().toStdString();
}

// "/a/b.zip" gives "b.zip", and a path without a slash comes back whole. A path ending in a slash
// gives an empty name, which OnZipAndUpload refuses.
std::string FilePart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// "/a/b.zip" gives "/a". Both "b.zip" and "/b.zip" give an empty string, which OnZip takes as no
// folder to create.
std::string FolderPart(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// stat follows symbolic links, so a link whose target is gone counts as absent. So does a path
// that cannot be examined.
bool Exists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
}

} // namespace

CZipDlg* TheZipDialog() {
    return g_pZipDlg;
}

// Loads the saved choices into the members only, as no controls exist yet. OnInitDialog then sets
// the controls from these members, and ReadControls copies them back when a run starts.
CZipDlg::CZipDlg(RERUTreeView* tree, std::string defaultName, std::string fileList, win::HTREEITEM target)
    : win::CDialog(kZipDialogTitle), m_pTree(tree), m_strDefaultName(std::move(defaultName)),
      m_strFileList(std::move(fileList)), m_hTarget(target) {
    CBriskBApp& app = TheApp();
    // The index is capped at the last entry of its table: a stored 7 becomes 2. The encryption
    // type below is capped at 3 in the same way, for its four radio buttons.
    m_nCompression = std::min<int>(app.GetProfileInt(kZipSection, "compression", 1), 2);
    m_nAction = std::min<int>(app.GetProfileInt(kZipSection, "action", 0), 2);
    m_bRecurse = app.GetProfileInt(kZipSection, "recurse", 0) != 0;
    m_bStorePath = app.GetProfileInt(kZipSection, "path", 0) != 0;
    m_bRelativePath = app.GetProfileInt(kZipSection, "relative path", 0) != 0;
    m_bDosNames = app.GetProfileInt(kZipSection, "dos", 0) != 0;
    m_bMulti = app.GetProfileInt(kZipSection, "multi", 1) != 0;
    m_nEncryption = std::min<int>(app.GetProfileInt(kZipSection, "type", 0), 3);
    m_bDateStamp = app.GetProfileInt(kZipSection, "adddatetime", 0) != 0;
    m_bDeleteZip = app.GetProfileInt(kZipSection, "deletezip", 0) != 0;
    // "Add" starts from the caller's name; the other actions from the last one.
    m_strName = m_nAction == 0 ? m_strDefaultName : app.GetProfileString(kZipSection, "filename", "");
}

CZipDlg::~CZipDlg() {
    // Close clears the pointer at once but deletes later, so a newer dialog may be registered by
    // the time this runs. The comparison keeps the old one from clearing the new one's entry.
    if (g_pZipDlg == this)
        g_pZipDlg = nullptr;
    DestroyWindow();
    delete Dialog();
}

// After a successful return the dialog owns itself: Close schedules its deletion, and callers
// reach it through TheZipDialog. False means that a dialog is already open or that the window
// could not be created.
bool CZipDlg::Open(RERUTreeView* tree, const std::string& defaultName, const std::string& fileList,
                   win::HTREEITEM target) {
    if (g_pZipDlg)
        return false;
    auto* dialog = new CZipDlg(tree, defaultName, fileList, target);
    // The global pointer is not set yet, so a failed creation only needs the delete, and a later
    // Open can try again.
    if (!dialog->CreateModeless(tree ? tree->GetSafeHwnd() : nullptr)) {
        delete dialog;
        return false;
    }
    g_pZipDlg = dialog;
    dialog->FixSizeUnlessResizable();
    dialog->Dialog()->adjustSize();
    dialog->Dialog()->show();
    dialog->Dialog()->raise();
    return true;
}

// Builds the controls as children of the QDialog, which owns them. The member pointers are
// therefore borrowed and are valid only as long as that dialog lives.
win::BOOL CZipDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    dialog->setModal(false);
    auto* layout = new QVBoxLayout(dialog);

    auto* form = new QFormLayout;
    auto* nameRow = new QHBoxLayout;
    m_pName = new QLineEdit(Q(m_strName), dialog);
    m_pName->setMinimumWidth(360);
    SetDlgCtrlID(m_pName, kIdName);
    auto* browse = new QPushButton("...", dialog);
    browse->setFixedWidth(32);
    SetDlgCtrlID(browse, kIdBrowse);
    QObject::connect(browse, &QPushButton::clicked, dialog, [this] { OnBrowse(); });
    nameRow->addWidget(m_pName, 1);
    nameRow->addWidget(browse);
    auto* nameLabel = new QLabel("Zip &file name:", dialog);
    // The buddy is what makes the label's mnemonic work: the "&f" moves the focus to the name
    // field.
    nameLabel->setBuddy(m_pName);
    form->addRow(nameLabel, nameRow);
    m_pCompression = new QComboBox(dialog);
    for (const char* text : kCompressionTexts)
        m_pCompression->addItem(text);
    m_pCompression->setCurrentIndex(m_nCompression);
    SetDlgCtrlID(m_pCompression, kIdCompression);
    auto* compressionLabel = new QLabel("C&ompression ratio:", dialog);
    compressionLabel->setBuddy(m_pCompression);
    form->addRow(compressionLabel, m_pCompression);
    m_pAction = new QComboBox(dialog);
    for (const char* text : kActionTexts)
        m_pAction->addItem(text);
    m_pAction->setCurrentIndex(m_nAction);
    SetDlgCtrlID(m_pAction, kIdAction);
    auto* actionLabel = new QLabel("&Action:", dialog);
    actionLabel->setBuddy(m_pAction);
    form->addRow(actionLabel, m_pAction);
    layout->addLayout(form);

    auto check = [&](const char* text, int id, bool on) {
        auto* box = new QCheckBox(text, dialog);
        box->setChecked(on);
        SetDlgCtrlID(box, id);
        return box;
    };
    auto* options = new QGroupBox("Options", dialog);
    auto* grid = new QGridLayout(options);
    m_pRecurse = check("&Recurse subfolders", kIdRecurse, m_bRecurse);
    m_pStorePath = check("&Store path name", kIdStorePath, m_bStorePath);
    m_pRelativePath = check("S&tore only subfolder name", kIdRelativePath, m_bRelativePath);
    // The toggled connection below reports later changes only, so the state at the start has to be
    // set by hand.
    m_pRelativePath->setEnabled(m_bStorePath);
    QObject::connect(m_pStorePath, &QCheckBox::toggled, m_pRelativePath, &QWidget::setEnabled);
    m_pDosNames = check("&Use filenames in DOS 8.3 format", kIdDosNames, m_bDosNames);
    m_pMulti = check("Create &multiple volume Zip file on removable drive ", kIdMulti, m_bMulti);
    m_pDateStamp = check("Add date and time stamp to the filename", kIdDateStamp, m_bDateStamp);
    m_pDeleteZip = check("&Delete Zip file after upload successfully", kIdDeleteZip, m_bDeleteZip);
    grid->addWidget(m_pRecurse, 0, 0);
    grid->addWidget(m_pStorePath, 1, 0);
    grid->addWidget(m_pRelativePath, 2, 0);
    grid->addWidget(m_pDosNames, 3, 0);
    grid->addWidget(m_pMulti, 4, 0);
    grid->addWidget(m_pDateStamp, 5, 0);
    grid->addWidget(m_pDeleteZip, 6, 0);
    auto* encryption = new QGroupBox("Encryption", dialog);
    auto* column = new QVBoxLayout(encryption);
    const int radioIds[] = {kIdNoEncryption, kIdPkEncryption, kIdAes128, kIdAes256};
    // The index i is at once the position in the text table, the saved "type" value and the case
    // that MakeArchive tests. The buttons share one parent, which makes Qt keep them mutually
    // exclusive.
    for (int i = 0; i < 4; ++i) {
        m_pEncryption[i] = new QRadioButton(kEncryptionTexts[i], encryption);
        m_pEncryption[i]->setChecked(i == m_nEncryption);
        SetDlgCtrlID(m_pEncryption[i], radioIds[i]);
        column->addWidget(m_pEncryption[i]);
    }
    auto* codeLabel = new QLabel("&Encrypt Code:", encryption);
    m_pCode = new QLineEdit(encryption);
    m_pCode->setMaxLength(kMaxCodeLength);
    m_pCode->setEchoMode(QLineEdit::Password);
    codeLabel->setBuddy(m_pCode);
    SetDlgCtrlID(m_pCode, kIdCode);
    column->addWidget(codeLabel);
    column->addWidget(m_pCode);
    column->addStretch();
    auto* boxes = new QHBoxLayout;
    boxes->addWidget(options, 1);
    boxes->addWidget(encryption, 1);
    layout->addLayout(boxes);

    m_pStatus = new QLabel("Ready", dialog);
    SetDlgCtrlID(m_pStatus, kIdStatus);
    layout->addWidget(m_pStatus);
    m_pProgress = new QProgressBar(dialog);
    // A range of 0 to 1 at value 0 shows an empty bar; a range of 0 to 0 would make Qt show a
    // moving busy indicator. The real range comes with the first counted report in StatusCallback.
    m_pProgress->setRange(0, 1);
    m_pProgress->setValue(0);
    m_pProgress->setTextVisible(false);
    SetDlgCtrlID(m_pProgress, kIdProgress);
    layout->addWidget(m_pProgress);

    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* zip = new QPushButton("Zip", dialog);
    SetDlgCtrlID(zip, kIdZip);
    // Naming the dialog as context object ends the connection when the QDialog is destroyed, so
    // the lambda cannot run after that.
    QObject::connect(zip, &QPushButton::clicked, dialog, [this] { OnZip(); });
    auto* upload = new QPushButton("Zip and Upload", dialog);
    upload->setDefault(true);
    SetDlgCtrlID(upload, kIdZipAndUpload);
    QObject::connect(upload, &QPushButton::clicked, dialog, [this] { OnZipAndUpload(); });
    m_pCancel = new QPushButton("Cancel", dialog);
    SetDlgCtrlID(m_pCancel, win::IDCANCEL);
    QObject::connect(m_pCancel, &QPushButton::clicked, dialog, [this] { OnCancel(); });
    row->addWidget(zip);
    row->addWidget(upload);
    row->addWidget(m_pCancel);
    layout->addLayout(row);
    // Esc and the title bar's close are the Cancel button's.
    QObject::connect(dialog, &QDialog::rejected, dialog, [this] { OnCancel(); });
    return win::TRUE;
}

// Both run handlers call this before they use the members, since edits in the controls do not
// reach them otherwise. Trimming turns a name made of blanks into an empty one, which both
// handlers refuse.
void CZipDlg::ReadControls() {
    m_strName = S(m_pName->text().trimmed());
    m_nCompression = m_pCompression->currentIndex();
    m_nAction = m_pAction->currentIndex();
    m_bRecurse = m_pRecurse->isChecked();
    m_bStorePath = m_pStorePath->isChecked();
    m_bRelativePath = m_pRelativePath->isChecked();
    m_bDosNames = m_pDosNames->isChecked();
    m_bMulti = m_pMulti->isChecked();
    for (int i = 0; i < 4; ++i)
        if (m_pEncryption[i]->isChecked())
            m_nEncryption = i;
    m_strCode = S(m_pCode->text());
    m_bDateStamp = m_pDateStamp->isChecked();
    m_bDeleteZip = m_pDeleteZip->isChecked();
}

// Writes the option members but neither the archive name, which the run handlers store themselves,
// nor the encrypt code, which is not kept in the profile.
void CZipDlg::SaveChoices() {
    CBriskBApp& app = TheApp();
    app.WriteProfileInt(kZipSection, "compression", m_nCompression);
    app.WriteProfileInt(kZipSection, "action", m_nAction);
    app.WriteProfileInt(kZipSection, "path", m_bStorePath);
    app.WriteProfileInt(kZipSection, "recurse", m_bRecurse);
    app.WriteProfileInt(kZipSection, "relative path", m_bRelativePath);
    app.WriteProfileInt(kZipSection, "dos", m_bDosNames);
    app.WriteProfileInt(kZipSection, "multi", m_bMulti);
    app.WriteProfileInt(kZipSection, "type", m_nEncryption);
    app.WriteProfileInt(kZipSection, "adddatetime", m_bDateStamp);
    app.WriteProfileInt(kZipSection, "deletezip", m_bDeleteZip);
}

// Static because the zip library takes a plain function pointer; MakeArchive passes the dialog as
// the user data that arrives here as self.
int CZipDlg::StatusCallback(const char* text, unsigned long, void* self) {
    auto* dialog = static_cast<CZipDlg*>(self);
    const ProgressText progress = ParseProgressText(text);
    if (progress.counted) {
        // The first counted report with a positive total fixes the bar's range for the run. With a
        // total of 40 the range becomes 0 to 40, and an item number of 41 is shown as 40. A total
        // of zero leaves the bar as it is.
        if (dialog->m_bFirstReport && progress.total > 0) {
            dialog->m_pProgress->setRange(0, progress.total);
            dialog->m_bFirstReport = false;
        }
        if (progress.total > 0)
            dialog->m_pProgress->setValue(std::min(progress.item, progress.total));
    }
    dialog->m_pStatus->setText(Q(text ? text : ""));
    // The handler that started the run is still waiting in dzipS, so without this call the label
    // and the bar would not be repainted until the archive is finished.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    return dialog->m_bCancelPressed ? 1 : 0;
}

int CZipDlg::MessageCallback(int kind, unsigned int, int, int, char*, char*, void*) {
    // An archive that exists is added to; the rest need no answer here.
    return kind == 8 ? 6 : 1;
}

// Expects ReadControls to have run, since it works from the members and takes only the archive's
// path as an argument. It reports a failure to the user itself, so its callers just return false.
bool CZipDlg::MakeArchive(const std::string& path) {
    ZipRequest request;
    InitZipRequest(&request);
    // The request holds bare pointers into path, m_strFileList and, further down, m_strCode. None
    // of these strings may change or go away before dzipS returns.
    request.zipPath = path.c_str();
    request.fileList = m_strFileList.c_str();
    request.option120 = 0;
    request.option68 = 0;
    request.option124 = 1;
    // The field has the opposite sense of the check box: storing paths means 0 here.
    request.noFolderNames = m_bStorePath ? 0 : 1;
    request.level = kCompressionLevels[m_nCompression];
    request.recurse = m_bRecurse ? 1 : 0;
    // This assignment replaces the whole flags field, so it has to come before the relative-folder
    // bit is or-ed in below.
    request.flags = m_bDosNames ? kZipFlagShortNames : 0;
    if (m_nEncryption != 0 && !m_strCode.empty()) {
        request.passwordSet = 1;
        request.password = m_strCode.c_str();
        request.encryption = m_nEncryption == 1 ? kZipEncryptionStandard : kZipEncryptionAes;
        // Type 2, the 128-bit choice, gives strength 1 and type 3, the 256-bit choice, gives
        // strength 3. Type 1 leaves the field as InitZipRequest set it.
        if (m_nEncryption > 1)
            request.aesStrength = m_nEncryption == 2 ? 1 : 3;
    } else {
        request.passwordSet = 0;
    }
    // The dialog stays open after OnZip and can start several runs, so the state of the last one
    // is reset each time. Without this the bar would keep the earlier run's range.
    m_bFirstReport = true;
    m_bCancelPressed = false;
    request.statusCallback = &CZipDlg::StatusCallback;
    request.statusUserData = this;
    request.messageCallback = &CZipDlg::MessageCallback;
    request.messageUserData = this;
    request.function = kActionFunctions[m_nAction];
    if (m_bRelativePath)
        request.flags |= kZipFlagRelativeFolders;
    request.option48 = 0;
    // While this is set, both run handlers return at once and OnCancel does not close the dialog.
    // That keeps the object alive while dzipS holds it as callback data, and keeps a second run
    // from starting inside the first.
    m_bBusy = true;
    m_pCancel->setText("Cancel");
    const int result = dzipS(&request);
    m_bBusy = false;
    m_pCancel->setText("Close");
    // Done before the result is looked at, so a run that fails still keeps the user's choices.
    SaveChoices();
    if (result != kZipOk) {
        const std::string text = "Zip error: " + ZipResultText(result);
        win::AfxMessageBox(text.c_str(), win::MB_ICONSTOP);
        return false;
    }
    return true;
}

// Makes the archive at the path typed in and leaves the dialog open. False covers a run in
// progress, an empty name, a cancelled question and a failed archive.
bool CZipDlg::OnZip() {
    if (m_bBusy)
        return false;
    ReadControls();
    if (m_strName.empty())
        return false;
    if (Exists(m_strName)) {
        // Cancel stops before anything is changed, and Replace deletes the old file. Any other
        // answer leaves the file in place for the chosen action to work on.
        const int answer = ConfirmZipReplace(m_hWnd, m_strName, nullptr, nullptr);
        if (answer == kZipReplaceCancel)
            return false;
        if (answer == kZipReplaceReplace)
            ::unlink(m_strName.c_str());
    } else if (!FolderPart(m_strName).empty()) {
        // The error_code form reports a failure without throwing, so no exception leaves this
        // button handler.
        std::error_code error;
        std::filesystem::create_directories(FolderPart(m_strName), error);
    }
    // Stored before the stamp is added, so the profile does not get the stamp of this run.
    TheApp().WriteProfileString(kZipSection, "filename", m_strName.c_str());
    if (m_bDateStamp) {
        AppendTimestampToName(m_strName, std::time(nullptr));
        m_pName->setText(Q(m_strName));
    }
    return MakeArchive(m_strName);
}

// Uses only the file part of the typed name: "/home/me/a.zip" becomes "a.zip" inside a folder from
// MakeZipUploadFolder. The archive is then handed to the tree for upload and the dialog closes.
bool CZipDlg::OnZipAndUpload() {
    if (m_bBusy)
        return false;
    ReadControls();
    std::string name = FilePart(m_strName);
    // The archive's place is the private folder itself, never above it.
    if (name.empty() || name == "." || name == "..")
        return false;
    TheApp().WriteProfileString(kZipSection, "filename", m_strName.c_str());
    if (m_bDateStamp) {
        AppendTimestampToName(m_strName, std::time(nullptr));
        m_pName->setText(Q(m_strName));
        // The stamp changed m_strName, so the file part taken earlier is out of date and must be
        // derived again.
        name = FilePart(m_strName);
    }
    const std::string folder = MakeZipUploadFolder();
    if (folder.empty()) {
        win::AfxMessageBox(("Zip error: " + ZipResultText(kZipCreateFailed)).c_str(), win::MB_ICONSTOP);
        return false;
    }
    const std::string archive = folder + "/" + name;
    if (!MakeArchive(archive)) {
        // Nothing will be uploaded after a failure, so the folder made for this run is given up
        // here.
        RemoveZipUploadFolder(folder);
        return false;
    }
    // The dialog is modeless, so the tree or the target item may have gone since it was opened.
    // The stored tree pointer is only compared with the current one, and the target is used only
    // if the tree still knows it. Otherwise the upload goes to an account chosen through the
    // current tree.
    RERUTreeView* tree = TheFtpTree();
    if (tree && tree == m_pTree && m_hTarget && tree->IsItem(m_hTarget))
        tree->QueueUploadFile(m_hTarget, archive);
    else if (tree)
        tree->UploadDropToChosenAccount({archive}, win::FALSE);
    RemoveWhenUploaded(folder, archive);
    // Close only schedules the deletion, so returning from this member function afterwards is
    // still valid.
    Close();
    return true;
}

// Changes the name field only; m_strName follows when ReadControls runs. Leaving the file dialog
// without a choice keeps both the field and the remembered folder.
void CZipDlg::OnBrowse() {
    win::FileDialogSpec spec;
    spec.owner = m_hWnd;
    spec.title = "Get Zip File Name";
    spec.filter = "Zip (*.ZIP)|*.zip|All files (*.*)|*.*|";
    spec.defaultExtension = "zip";
    spec.initialFolder = TheApp().GetProfileString("APP", "Open Directory", "");
    spec.fileName = S(m_pName->text());
    spec.flags = win::OFN_HIDEREADONLY | win::OFN_PATHMUSTEXIST | win::OFN_EXPLORER | win::OFN_NODEREFERENCELINKS;
    if (!win::RunFileDialog(spec))
        return;
    // RunFileDialog uses the spec both ways: fileName went in as the current text and now holds
    // the chosen path.
    m_pName->setText(Q(spec.fileName));
    TheApp().WriteProfileString("APP", "Open Directory", FolderPart(spec.fileName).c_str());
}

// Serves the button, Esc and the title bar's close. During a run it only notes the request,
// because closing would schedule the deletion of an object that dzipS still calls back.
void CZipDlg::OnCancel() {
    if (m_bBusy) {
        m_bCancelPressed = true;
        return;
    }
    Close();
}

void CZipDlg::Close() {
    if (m_bClosing)
        return;
    // Guards against a second call before the timer fires, which would otherwise schedule a second
    // delete of the same object.
    m_bClosing = true;
    // Cleared now and not just in the destructor, so Open can make a new dialog while this one
    // still waits for its deletion.
    if (g_pZipDlg == this)
        g_pZipDlg = nullptr;
    if (QDialog* dialog = Dialog())
        dialog->hide();
    // Not from inside one of the dialog's own handlers.
    QTimer::singleShot(0, QCoreApplication::instance(), [this] { delete this; });
}
