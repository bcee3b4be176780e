// Properties of local items: gathered with lstat and a walk of folders,
// shown in a read-only dialog built in code.
#include "filemanager/propertiesdlg.h"

#include <cerrno>
#include <cstdio>

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDialog>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeDatabase>
#include <QVBoxLayout>

#include "filemanager/shellfunctions.h"
#include "platform/base/modal.h"

namespace {

// Cuts at the last slash: "/srv/a.txt" gives "/srv", "/srv" gives "/", and a bare "a.txt" gives
// ".", the current folder. ReadItemProperties compares these results as plain text to tell whether
// the items share a folder.
std::string FolderOf(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Trailing slashes go first, so "/srv/docs/" gives "docs" rather than an empty text. The size test
// keeps a lone "/" from being trimmed to nothing.
std::string NameOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/')
        trimmed.pop_back();
    const auto slash = trimmed.find_last_of('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// Sums what a folder holds; links are counted as files and not followed,
// so a link to a parent cannot make the walk endless.
void WalkFolder(const std::string& folder, ItemProperties& props, int depth) {
    // Each level keeps its directory open while the deeper ones are read, so the limit bounds open
    // descriptors as well as stack. A folder below the limit is still counted by its parent, but
    // its contents are not.
    if (depth > 256)
        return;
    // A folder that cannot be opened adds nothing of its own; the totals then cover just what
    // could be read, without an error.
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    while (dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        // Without this test the walk would enter the same folder again through "." and climb out
        // of it through "..".
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        // An entry that vanished since readdir, or cannot be examined, is left out of all totals.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // Counted before the descent, so an unreadable subfolder still shows in the folder
            // count.
            ++props.folders;
            WalkFolder(path, props, depth + 1);
        } else {
            ++props.files;
            // This is the length of the file, not the disk space it takes; a file with two hard
            // links in the tree is added twice.
            props.bytes += static_cast<std::uint64_t>(st.st_size);
        }
    }
    ::closedir(dir);
}

// Works from the right, so an inserted comma never shifts the places still to come: 1234567
// becomes "1234,567", then "1,234,567". With three digits or fewer the loop does not run.
std::string Grouped(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<std::size_t>(at), ",");
    return digits;
}

// Zero is the mark for a missing time, as ItemProperties.created has it by default. Other values
// are shown in local time, in the long format of the default locale.
std::string TimeText(std::int64_t seconds) {
    if (seconds == 0)
        return "(not recorded)";
    const QDateTime when = QDateTime::fromSecsSinceEpoch(seconds);
    return QLocale().toString(when, QLocale::LongFormat).toStdString();
}

// Below 1024 the exact count stands alone, as in "1 byte" or "512 bytes"; from there on the
// rounded size leads and the exact one follows, as in "(1,536 bytes)".
std::string SizeText(std::uint64_t bytes) {
    const std::string exact = Grouped(bytes) + (bytes == 1 ? " byte" : " bytes");
    return bytes < 1024 ? exact : FormatSizeAuto(bytes) + " (" + exact + ")";
}

std::string CountText(std::uint64_t n, const char* one, const char* many) {
    return Grouped(n) + " " + (n == 1 ? one : many);
}

} // namespace

// Bit i, counted from the owner's read bit 0400 downwards, belongs to character i, and i % 3 picks
// its letter. The special bits have no place of their own and overwrite the execute places: 04755
// gives "rwsr-xr-x (4755)", while 04644 gives a capital S because execute is off.
std::string PermissionsText(unsigned mode) {
    std::string text = "---------";
    const char letters[] = "rwx";
    for (int i = 0; i < 9; ++i)
        if (mode & (0400u >> i))
            text[static_cast<std::size_t>(i)] = letters[i % 3];
    if (mode & S_ISUID)
        text[2] = (mode & S_IXUSR) ? 's' : 'S';
    if (mode & S_ISGID)
        text[5] = (mode & S_IXGRP) ? 's' : 'S';
    if (mode & S_ISVTX)
        text[8] = (mode & S_IXOTH) ? 't' : 'T';
    char octal[16];
    // The mask leaves at most four octal digits, so the text fits the buffer; smaller modes are
    // padded, 0644 giving "(0644)".
    std::snprintf(octal, sizeof octal, " (%04o)", mode & 07777u);
    return text + octal;
}

// Totals run over all paths, while the descriptive fields are taken from the first item that
// exists. Paths that lstat cannot reach are skipped and not counted, so count can be lower than
// the number of paths given.
ItemProperties ReadItemProperties(const std::vector<std::string>& paths) {
    ItemProperties props;
    std::string folder;
    bool sameFolder = true;
    for (const std::string& path : paths) {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        ++props.count;
        const std::string parent = FolderOf(path);
        if (props.count == 1)
            folder = parent;
        else if (parent != folder)
            sameFolder = false;
        if (S_ISDIR(st.st_mode)) {
            // The item itself counts too: a folder holding two subfolders and five files ends with
            // folders 3 and files 5. OnInitDialog subtracts that one again for a single folder.
            ++props.folders;
            WalkFolder(path, props, 0);
        } else {
            ++props.files;
            props.bytes += static_cast<std::uint64_t>(st.st_size);
        }
        // From the second item on only the totals and the location matter, which spares the
        // lookups below.
        if (props.count > 1)
            continue;
        props.name = NameOf(path);
        props.modified = st.st_mtim.tv_sec;
        props.accessed = st.st_atim.tv_sec;
        struct statx sx {};
        // struct stat has no birth time, hence statx. The call can succeed without supplying it,
        // so the returned mask is checked too; otherwise created stays 0. Like lstat, it describes
        // a link itself.
        if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_BTIME, &sx) == 0 &&
            (sx.stx_mask & STATX_BTIME))
            props.created = sx.stx_btime.tv_sec;
        props.mode = st.st_mode & 07777u;
        // An id without an account entry, common on foreign disks, is shown as its number; the
        // group below works the same way.
        if (const passwd* pw = ::getpwuid(st.st_uid))
            props.owner = pw->pw_name;
        else
            props.owner = std::to_string(st.st_uid);
        if (const group* gr = ::getgrgid(st.st_gid))
            props.group = gr->gr_name;
        else
            props.group = std::to_string(st.st_gid);
        QMimeDatabase db;
        if (S_ISLNK(st.st_mode)) {
            std::vector<char> target(4096);
            const ssize_t n = ::readlink(path.c_str(), target.data(), target.size() - 1);
            // readlink writes no terminating NUL, so the returned length sets the text. On failure
            // linkTarget stays empty and the dialog leaves out its row.
            if (n > 0)
                props.linkTarget.assign(target.data(), static_cast<std::size_t>(n));
            props.mimeType = "inode/symlink";
            props.type = "Link";
        } else if (S_ISDIR(st.st_mode)) {
            props.mimeType = "inode/directory";
            props.type = "Folder";
        } else {
            const QMimeType type = db.mimeTypeForFile(QString::fromStdString(path));
            props.mimeType = type.name().toStdString();
            props.type = type.comment().toStdString();
        }
    }
    // Name and type held the first item's values until here. The other single-item fields keep
    // them, so a reader must check count before using those.
    if (props.count > 1) {
        props.name = Grouped(static_cast<std::uint64_t>(props.count)) + " items";
        props.type.clear();
    }
    props.location = props.count == 0 ? std::string() : sameFolder ? folder : "Various folders";
    return props;
}

CPropertiesDlg::CPropertiesDlg(const std::vector<std::string>& paths, win::HWND parent)
    : win::CDialog(kCaption), m_paths(paths), m_hParent(parent) {}

// The values must be gathered before the base class runs, since OnInitDialog builds its rows from
// m_props. The walk is done on the calling thread, so a large folder delays the dialog's
// appearance.
int CPropertiesDlg::DoModal() {
    m_props = ReadItemProperties(m_paths);
    if (m_props.count == 1)
        m_strTitle = m_props.name + " " + kCaption;
    return win::CDialog::DoModal(m_hParent);
}

win::BOOL CPropertiesDlg::OnInitDialog() {
    win::CDialog::OnInitDialog();
    QDialog* dialog = Dialog();
    auto* layout = new QVBoxLayout(dialog);
    // Created without a parent; addLayout below hands it to the outer layout, which then owns it.
    auto* form = new QFormLayout;
    form->setFieldGrowthPolicy(QFormLayout::ExpandingFieldsGrow);
    auto row = [&](const char* label, int id, const std::string& value) {
        // Read-only edits: long names and paths scroll and can be copied.
        auto* field = new QLineEdit(QString::fromStdString(value), dialog);
        field->setReadOnly(true);
        field->setFrame(false);
        // Puts the start of a long value in view instead of its end.
        field->setCursorPosition(0);
        field->setMinimumWidth(field->fontMetrics().horizontalAdvance(QString(44, QChar('x'))));
        SetDlgCtrlID(field, id);
        form->addRow(QString::fromUtf8(label), field);
    };
    const ItemProperties& p = m_props;
    // False for no items as well as for several, so an empty selection also gets the short set of
    // rows, with zero counts.
    const bool one = p.count == 1;
    row("Name:", kName, p.name);
    if (one)
        row("Type:", kType, p.mimeType.empty() ? p.type : p.type + " (" + p.mimeType + ")");
    if (one && !p.linkTarget.empty())
        row("Link to:", kLinkTarget, p.linkTarget);
    row("Location:", kLocation, p.location);
    row("Size:", kSize, SizeText(p.bytes));
    // One folder's contents leave the folder itself out.
    if (p.folders > 0 || !one)
        row("Contains:", kContains,
            CountText(p.files, "file", "files") + ", " +
                CountText(one ? p.folders - 1 : p.folders, "folder", "folders"));
    if (one) {
        row("Created:", kCreated, TimeText(p.created));
        row("Modified:", kModified, TimeText(p.modified));
        row("Accessed:", kAccessed, TimeText(p.accessed));
        row("Permissions:", kPermissions, PermissionsText(p.mode));
        row("Owner:", kOwner, p.owner + " (group " + p.group + ")");
    }
    layout->addLayout(form);
    layout->addLayout(MakeOkCancelRow(dialog));
    // Nothing here can be changed: OK alone closes it (Esc too).
    if (QWidget* cancel = GetDlgItem(win::IDCANCEL))
        cancel->hide();
    return win::TRUE;
}
