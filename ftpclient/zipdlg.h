// The "Zip and Upload" dialog (CZipDlg): packs local paths into a ZIP
// archive with the project's zip code and, on "Zip and Upload", hands the
// archive to the accounts tree for the target folder (or, without one, for
// an account the user chooses). Modeless, one at a time: the open one is
// TheZipDialog() until it closes. Every choice is kept in profile section
// "zip".
//
// "Zip" writes the archive where its name says (asking before it adds to
// or replaces one that exists). "Zip and Upload" builds it in a private
// folder of its own (zipuploadfolder.h) under the name's file name, so no
// one else can read or swap it before it is sent; that folder goes when the
// upload has ended or the zip failed.
//
// Threads: GUI thread only.
#pragma once

#include <string>

#include "platform/ui/dialog.h"

class RERUTreeView;
class QComboBox;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;

inline constexpr const char* kZipDialogTitle = "Zip and Upload";
inline constexpr const char* kZipSection = "zip";

class CZipDlg final : public win::CDialog {
public:
    static constexpr int kIdName = 1208, kIdCompression = 1307, kIdAction = 1008, kIdRecurse = 1015,
                         kIdStorePath = 3136, kIdRelativePath = 1309, kIdDosNames = 3726, kIdMulti = 3725,
                         kIdNoEncryption = 1240, kIdPkEncryption = 1241, kIdAes128 = 1244, kIdAes256 = 1245,
                         kIdCode = 3147, kIdDateStamp = 1063, kIdDeleteZip = 1001, kIdBrowse = 1308, kIdZip = 1022,
                         kIdZipAndUpload = 1023, kIdStatus = 1025, kIdProgress = 1017;
    static constexpr int kMaxCodeLength = 500;

    // fileList: the paths in double quotes, one blank between them (a
    // folder as folder/*.*); target: the remote folder item, or null.
    CZipDlg(RERUTreeView* tree, std::string defaultName, std::string fileList, win::HTREEITEM target);
    ~CZipDlg() override;

    // Makes, shows and remembers the dialog; false when one is open already.
    static bool Open(RERUTreeView* tree, const std::string& defaultName, const std::string& fileList,
                     win::HTREEITEM target);

    // "Zip" and "Zip and Upload" (true when the archive was made).
    bool OnZip();
    bool OnZipAndUpload();
    void OnBrowse();
    void OnCancel() override;
    void OnOK() override {}

    const std::string& ArchiveName() const { return m_strName; }

protected:
    win::BOOL OnInitDialog() override;

private:
    // Makes the archive at path; false (the error shown) when it failed or
    // was cancelled.
    bool MakeArchive(const std::string& path);
    void ReadControls();
    void SaveChoices();
    void Close();
    static int StatusCallback(const char* text, unsigned long, void* self);
    static int MessageCallback(int kind, unsigned int, int, int, char*, char*, void* self);

    RERUTreeView* m_pTree;
    std::string m_strDefaultName;
    std::string m_strFileList;
    win::HTREEITEM m_hTarget;
    std::string m_strName;
    std::string m_strCode;
    int m_nCompression = 1;
    int m_nAction = 0;
    int m_nEncryption = 0;
    bool m_bRecurse = false, m_bStorePath = false, m_bRelativePath = false, m_bDosNames = false, m_bMulti = true,
         m_bDateStamp = false, m_bDeleteZip = false;
    bool m_bBusy = false;
    bool m_bCancelPressed = false;
    bool m_bClosing = false;
    bool m_bFirstReport = true;

    QLineEdit* m_pName = nullptr;
    QComboBox* m_pCompression = nullptr;
    QComboBox* m_pAction = nullptr;
    QCheckBox* m_pRecurse = nullptr;
    QCheckBox* m_pStorePath = nullptr;
    QCheckBox* m_pRelativePath = nullptr;
    QCheckBox* m_pDosNames = nullptr;
    QCheckBox* m_pMulti = nullptr;
    QRadioButton* m_pEncryption[4] = {};
    QLineEdit* m_pCode = nullptr;
    QCheckBox* m_pDateStamp = nullptr;
    QCheckBox* m_pDeleteZip = nullptr;
    QLabel* m_pStatus = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QPushButton* m_pCancel = nullptr;
};

// The open zip dialog, or null.
CZipDlg* TheZipDialog();
