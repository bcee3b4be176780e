// CUnzipDlg, the "UnZip Files" dialog of an archive view: extracts the
// members handed in (the view's selection), the members chosen in its own
// list after "Open", or the whole archive, into the folder the user gives,
// with the overwrite choice, the restore-path, subfolder and 8.3 checks.
// Encrypted members and archives ask for their decryption code
// (CExtractDecrypt), with Skip and Use for All. Modeless, one per view; it
// tells the view when it closes (message 1138) and deletes itself. Every
// choice is kept in profile section "unzip".
//
// Threads: GUI thread only; the extraction runs inside the button's call.
#pragma once

#include <string>
#include <vector>

#include "archives/ziplib.h"
#include "platform/base/modal.h"
#include "platform/ui/dialog.h"

class CBriskZIPListView;
class QCheckBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTreeWidget;

inline constexpr const char* kUnzipSection = "unzip";

// The decryption-code question (template 4175 "Decryption Code").
class CExtractDecrypt final : public win::CDialog {
public:
    static constexpr int kUseForAll = 7, kSkipFile = 2, kSkipAll = 8;
    static constexpr int kIdCode = 1151, kMaxCode = 65;
    CExtractDecrypt(win::HWND owner, std::string name);
    // 1 OK, 7 Use for All, 2 Skip This File, 8 Skip All; m_strCode typed.
    int Ask();
    std::string m_strCode;

protected:
    win::BOOL OnInitDialog() override;
    void SetAnswerValues(const std::vector<std::string>& values) override;
    void OnOK() override { Press(win::IDOK); }
    void OnCancel() override { Press(kSkipFile); }

private:
    void Press(int result);
    win::HWND m_hOwner;
    std::string m_strName;
    QLineEdit* m_pCode = nullptr;
};

class CUnzipDlg final : public win::CDialog {
public:
    static constexpr int kIdFolder = 1306, kIdBrowse = 3324, kIdSubfolder = 1309, kIdRestorePath = 3136,
                         kIdDosNames = 3726, kIdOverwriteAll = 1055, kIdOverwriteNone = 1057,
                         kIdOverwriteOlder = 1056, kIdPrompt = 1058, kIdExtract = 1022, kIdOpen = 1023,
                         kIdHelp = 57670, kIdStatus = 1025, kIdProgress = 1017, kIdList = 1000;
    enum Overwrite { kAll, kNone, kOlder, kPrompt };

    // Makes and shows the dialog for the view's archive; members: the
    // records to extract (empty: the whole archive).
    static CUnzipDlg* Open(CBriskZIPListView* view, const std::string& archive, std::vector<ArchiveEntry> members);
    CUnzipDlg(CBriskZIPListView* view, std::vector<std::string> archives, std::vector<ArchiveEntry> members);
    ~CUnzipDlg() override;

    // "Extract": true when everything chosen came out (the dialog closes).
    bool OnExtractButton();
    // "Open": lists the archive into the dialog's own list.
    void OnOpenButton();
    void OnBrowse();
    void OnCancel() override;
    void OnOK() override {}
    // The view goes first: nothing is told on closing.
    void ForgetView() { m_pView = nullptr; }

    // The folder an archive's members go to with the current choices.
    std::string TargetFolder(const std::string& archive) const;
    QTreeWidget* MemberList() const { return m_pList; }
    const std::vector<ArchiveEntry>& Members() const { return m_members; }
    bool IsBusy() const { return m_bBusy; }
    // Pressed during an extraction: the next progress report cancels.
    void RequestCancel() { m_bCancelPressed = true; }

    // The choices from the controls into the members below.
    void ReadControls();

    std::string m_strFolder;
    bool m_bSubfolder = false, m_bRestorePath = true, m_bDosNames = false;
    int m_nOverwrite = kAll;

protected:
    win::BOOL OnInitDialog() override;

private:
    void SaveChoices();
    void ShowMembers();
    void Close();
    void PrepareRequest(UnzipRequest& request, const std::string& target) const;
    bool ExtractWholeArchives();
    bool ExtractMembers(const std::vector<int>& rows);
    void SetBusy(bool busy);
    std::string ErrorText(int result) const;
    static int StatusCallback(const char* text, unsigned long, void* self);
    static int MessageCallback(int kind, unsigned int, int, int, char* text, char*, void* self);

    CBriskZIPListView* m_pView;
    std::vector<std::string> m_archives;
    std::vector<ArchiveEntry> m_members;
    bool m_bHandedIn = false;
    bool m_bBusy = false, m_bCancelPressed = false, m_bClosing = false, m_bFirstReport = true;
    bool m_bYesOnce = false;  // the next "file exists" after a password retry
    int m_nExistsAll = 0;     // 5 yes to all, 11 no to all
    std::vector<std::string> m_failed; // members the library could not write
    int m_widths[5] = {100, 50, 125, 75, 50};

    QLineEdit* m_pFolder = nullptr;
    QCheckBox* m_pSubfolder = nullptr;
    QCheckBox* m_pRestorePath = nullptr;
    QCheckBox* m_pDosNames = nullptr;
    QRadioButton* m_pOverwrite[4] = {};
    QPushButton* m_pOpen = nullptr;
    QPushButton* m_pCancel = nullptr;
    QLabel* m_pStatus = nullptr;
    QProgressBar* m_pProgress = nullptr;
    QTreeWidget* m_pList = nullptr;
};
