// The view's extraction routines; see archiveextract.h.
#include "archives/archiveextract.h"

#include <sys/stat.h>

#include <cstring>

#include <QLabel>
#include <QLineEdit>

#include "archives/archivelist.h"
#include "archives/extractwriter.h"
#include "archives/progresstext.h"
#include "archives/services.h"
#include "filemanager/passworddlg.h"
#include "platform/base/modal.h"
#include "platform/ui/listctrl.h"

namespace {

// Extracts members of a listed archive to disk and reports the path of the file written.
// ExtractSelectedArchiveEntry and ExtractWholeArchive pick list rows, ExtractArchiveEntry maps a
// row to its record, and the extractor for the archive's format does the work.
// g_archiveState.targetPath is shared by the steps and changes its meaning on the way: the
// member's name going into the password prompt, the code coming out of it, and at the end the
// written file's path. A caller must therefore read it before the next extraction starts.
constexpr std::size_t kPasswordLimit = 64;

// The prompt over the password dialog's window: its own label, and an
// empty entry counts as one blank instead of being refused.
class CArchivePasswordDlg final : public CPasswordDlg {
public:
    CArchivePasswordDlg(win::HWND owner, std::string member) : CPasswordDlg(owner), m_hOwner(owner), m_strMember(std::move(member)) {
        m_bVerify = false;
    }
    int Ask() { return win::CDialog::DoModal(m_hOwner); }

protected:
    win::BOOL OnInitDialog() override {
        CPasswordDlg::OnInitDialog();
        // Set after the base class has filled the dialog, so that this text is the one that stays.
        if (auto* label = qobject_cast<QLabel*>(GetDlgItem(kLabel)))
            label->setText(QString::fromStdString("Enter the decryption code for " + m_strMember));
        return win::TRUE;
    }
    void OnOK() override {
        // The limit counts bytes of the UTF-8 text, not characters.
        if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(kPasswordEdit)))
            m_strPassword = edit->text().toStdString().substr(0, kPasswordLimit);
        // An accepted prompt thus never returns an empty code, which ExtractZipMember would treat
        // as no code at all.
        if (m_strPassword.empty())
            m_strPassword = " ";
        EndDialog(win::IDOK);
    }

private:
    win::HWND m_hOwner;
    std::string m_strMember;
};

// The name the library reports in its progress text: the stored one, whole,
// even where the record holds it cut.
int NoteMemberName(const char* text, unsigned long, void* name) {
    const ProgressText progress = ParseProgressText(text);
    // Texts without a count carry no member name and are passed over; a later counted one replaces
    // an earlier name.
    if (progress.counted)
        *static_cast<std::string*>(name) = progress.rest;
    return 0;
}

bool IsWrittenFile(const std::string& path) {
    // lstat does not follow links, so a symbolic link at the path does not count as a written
    // file.
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

int ExtractZipMember(win::CListCtrl& list, const ArchiveSource& source, const ArchiveEntry& entry,
                     const std::string& target) {
    UnzipRequest request;
    InitUnzipRequest(&request);
    request.function = kUnzipToDisk;
    request.archivePath = source.path.c_str();
    request.itemIndex = entry.index;
    request.targetFolder = target.c_str();
    request.newerOnly = 0;
    request.overwrite = 1;
    request.quiet = 1;
    request.noFolders = 0;
    // Declared outside the block below because the request keeps only a pointer to its characters,
    // which must last until dunzipS returns.
    std::string password;
    if ((entry.attributes & kArchiveAttrEncrypted) != 0) {
        g_archiveState.targetPath.assign(entry.name, strnlen(entry.name, sizeof entry.name));
        // Cancel does not end the extraction: the request then goes to the library without a
        // password.
        if (RunArchivePasswordPrompt(list.m_hWnd) && !g_archiveState.targetPath.empty()) {
            password = g_archiveState.targetPath;
            request.passwordSet = 1;
            request.password = password.c_str();
        }
    }
    // Takes the code out of the shared state, and leaves the path empty for the failure returns
    // below.
    g_archiveState.targetPath.clear();
    std::string stored;
    request.statusCallback = &NoteMemberName;
    request.statusUserData = &stored;
    if (dunzipS(&request) != kUnzipOk)
        return 0;
    // Folders, and names with nothing safe left in them, write no file.
    const std::string below = JoinComponents(SafeComponents(stored));
    // Built from the name the library reported, not from entry.name, which may be cut.
    const std::string written = target + "/" + below;
    // A success from the library is not enough: a folder member ends with kUnzipOk too, but leaves
    // no regular file to name.
    if (below.empty() || !IsWrittenFile(written))
        return 0;
    g_archiveState.targetPath = written;
    return 1;
}

// The readers of the other formats join here by their format code, with
// the message shown when one fails.
struct MemberExtractor {
    int format;
    int (*extract)(win::CListCtrl& list, const ArchiveSource& source, const ArchiveEntry& entry,
                   const std::string& target);
    // Null means a failure is not announced, as for ZIP.
    const char* failure;
};

constexpr MemberExtractor kExtractors[] = {
    {kArchiveTypeZip, &ExtractZipMember, nullptr},
};

const MemberExtractor& ExtractorFor(int format) {
    for (const MemberExtractor& extractor : kExtractors)
        if (extractor.format == format)
            return extractor;
    // A format without a row of its own is handled by the first row, so the ZIP row must stay
    // first.
    return kExtractors[0];
}

} // namespace

win::BOOL RunArchivePasswordPrompt(win::HWND owner) {
    CArchivePasswordDlg dialog(owner, g_archiveState.targetPath);
    // The dialog has its own copy of the name by now; clearing here makes Cancel leave the path
    // empty.
    g_archiveState.targetPath.clear();
    if (dialog.Ask() != win::IDOK)
        return win::FALSE;
    g_archiveState.targetPath = dialog.m_strPassword;
    return win::TRUE;
}

int ExtractArchiveEntry(win::CListCtrl& list, const ArchiveSource& source, int item, int mode) {
    if (!source.entries)
        return 0;
    const std::string target = ExtractionTarget(mode, source.path);
    if (item < 0 || item >= list.GetItemCount())
        return 0;
    // The row number is not the record's position, since the view can be sorted. Row 0 with item
    // data 7 extracts entries[7].
    const auto position = static_cast<long long>(list.GetItemData(item));
    if (position < 0 || position >= source.count || target.empty())
        return 0;
    const MemberExtractor& extractor = ExtractorFor(source.format);
    if (extractor.extract(list, source, source.entries[position], target) != 0)
        return 1;
    if (extractor.failure)
        win::AfxMessageBox(extractor.failure, win::MB_OK);
    return 0;
}

int ExtractSelectedArchiveEntry(win::CListCtrl& list, const ArchiveSource& source, int mode) {
    if (list.GetItemCount() == 0 || list.GetSelectedCount() != 1)
        return 0;
    return ExtractArchiveEntry(list, source, list.GetNextItem(-1, win::LVNI_SELECTED), mode);
}

int ExtractWholeArchive(win::CListCtrl& list, const ArchiveSource& source, int mode) {
    if (list.GetItemCount() == 0 || list.GetSelectedCount() != 1)
        return 0;
    const int first = list.GetNextItem(-1, win::LVNI_SELECTED);
    // If the selected member fails, no other is tried.
    if (!ExtractArchiveEntry(list, source, first, mode))
        return 0;
    // Later extractions overwrite or clear the shared path, so the first one is kept here. With
    // five rows and row 2 selected the order is 2, 0, 1, 3, 4.
    const std::string firstPath = g_archiveState.targetPath;
    for (int item = list.GetNextItem(-1, win::LVNI_ALL); item != -1; item = list.GetNextItem(item, win::LVNI_ALL))
        if (item != first)
            ExtractArchiveEntry(list, source, item, mode);
    g_archiveState.targetPath = firstPath;
    return 1;
}
