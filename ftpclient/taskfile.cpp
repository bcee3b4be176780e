// Task files of quiet runs: the job of a quiet instance read from its task
// file, the account line the schedule wizard writes, and the names of task
// files and default tasks.
#include "ftpclient/taskfile.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <strings.h>

#include "core/app.h"
#include "core/appfolders.h"
#include "core/fileutil.h"
#include "core/inifile.h"
#include "core/localpath.h"
#include "core/options.h"
#include "core/scrambler.h"
#include "ftpclient/accountstree.h"
#include "ftpclient/sitefile.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/pathtext.h"
#include "platform/base/localtime.h"

// Turns an INI task file into a job: a site, a command and a chain of folders to transfer.
// ReadTaskFile picks one of two routes: a full account name leads to a copy of the account from
// the tree, otherwise the site is built from the file's own keys. Both routes leave their result
// in g_pJobSite, g_pJobCommand and g_strJobName, and ReadTaskTransfers supplies the folder chain,
// except for mirror and queue tasks. g_bJobNoQueue, set on the way, tells RunQueueTaskFile whether
// the job carries its own transfers. The remaining functions rename a site inside a task file and
// form names from the local time.
int g_bJobNoQueue = 0;

namespace {

constexpr const char* kSiteSection = "Site Info";
constexpr const char* kMirrorTaskName = "Mirror";

// A missing key reads as the empty text.
std::string Text(const CIniFile& ini, const std::string& section, const char* key) {
    // Going through c_str() also ends the value at its first zero byte.
    return std::string(ini.GetValue(section, key).c_str());
}

// The C library's decimal conversion: missing or empty reads as 0.
long long Number(const CIniFile& ini, const std::string& section, const char* key) {
    // Conversion stops at the first character that is not part of a number, so "12abc" reads as 12
    // and plain words read as 0.
    return std::strtoll(Text(ini, section, key).c_str(), nullptr, 10);
}

int Int(const CIniFile& ini, const std::string& section, const char* key) {
    return static_cast<int>(Number(ini, section, key));
}

// Equal only if both texts end together: "mirror" matches "Mirror", but "Mirrors" does not, since
// one character is left over. The casts are needed because tolower is undefined for negative char
// values.
bool SameTextNoCase(const std::string& a, const char* b) {
    std::size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return i == a.size() && !b[i];
}

// A password as the file keeps it: plain, or scrambled with the program's
// own scrambler. The restored zero ends it.
std::string Password(const CIniFile& ini, const char* key, bool plain) {
    std::string text = Text(ini, kSiteSection, key);
    if (plain || text.empty())
        return text;
    // The buffer is one byte longer than the limit passed on, and the returned count, not a
    // terminator, sets the length of the password.
    std::vector<char> out(text.size() + 1, '\0');
    std::size_t n = UnscramblePasswordB(text.c_str(), out.data(), out.size() - 1);
    std::string password(out.data(), n);
    std::size_t end = password.find('\0');
    if (end != std::string::npos)
        password.resize(end);
    return password;
}

// The last component of a path by its separator, a separator at its end
// aside; empty when it is no single name (nothing, "." or "..").
std::string LastComponent(std::string path, char separator) {
    // One separator at the end is dropped: "/pub/docs/" becomes "/pub/docs" and yields "docs". A
    // bare "/" becomes empty and yields no name.
    if (!path.empty() && path.back() == separator)
        path.pop_back();
    std::size_t cut = path.rfind(separator);
    std::string name = cut == std::string::npos ? path : path.substr(cut + 1);
    return IsSinglePathComponent(name) ? name : std::string();
}

// An upload without a target goes to the site's remote folder, or to the root when the site has
// none.
std::string RemoteFolderOrRoot(const SiteInfo& site) {
    return site.RemoteFolder.empty() ? std::string(1, kRemotePathSeparator) : site.RemoteFolder;
}

// Writes one line to the program log for a transfer the site's rights rule out; the caller then
// goes on with the next section.
void LogRefusal(bool download, const std::string& from) {
    const char* what = download ? "download" : "upload";
    TheApp().WriteLog(std::string("There is no ") + what + " permission for \"" + from + "\".\r\n", std::string());
}

// The folder section's target: the source's own folder name goes below a
// given target, so that the folder arrives as itself.
std::string FolderTarget(const std::string& from, const std::string& to, bool download, const SiteInfo& site) {
    // An upload with no target uses the site's folder as it is, without adding the source's name.
    if (!download && to.empty())
        return RemoteFolderOrRoot(site);
    // The source is remote for a download and local for an upload, so its separator changes with
    // the direction; the join below uses that of the other side. Uploading "/home/docs" to "/www"
    // gives "/www/docs".
    std::string name = LastComponent(from, download ? kRemotePathSeparator : kPathSeparator);
    if (name.empty())
        return to;
    return JoinPathParts(to, name, download ? kPathSeparator : kRemotePathSeparator);
}

// Makes one file of a group; the caller links it into the chain. The size from the task file
// stands only for a download, as an upload takes it from the local file at the time the task is
// read.
FileEntry* NewFileEntry(const CIniFile& ini, const std::string& section, bool download) {
    auto* file = new FileEntry;
    ClearFileEntry(file);
    file->Name = Text(ini, section, "Filename");
    file->Size = Number(ini, section, "Size");
    if (!download)
        file->Size = GetFileSizeLow(file->Name);
    return file;
}

// Used when a read fails halfway. Both pointers are set to null after release, so no caller finds
// a half-built job. The job name and g_bJobNoQueue are left as they are.
void ClearJob() {
    delete g_pJobSite;
    g_pJobSite = nullptr;
    FreeFtpCommand(g_pJobCommand);
    g_pJobCommand = nullptr;
}

// The process-wide transfer options a site built from keys brings.
void TakeDownloadOptions(const CIniFile& ini) {
    // These overwrite the options of the whole process, and a missing key sets its option to 0 or
    // to an empty text instead of keeping the earlier value.
    g_optDownloadTemp = Int(ini, "Download", "Temp");
    g_optDownloadRename = Text(ini, "Download", "Rename");
    g_optDownloadServerTime = Int(ini, "Download", "Server Time");
}

// The local time option has no key here and is switched off for each task that takes upload
// options.
void TakeUploadOptions(const CIniFile& ini) {
    g_optUploadTemp = Int(ini, "Upload", "Temp");
    g_optUploadLocalTime = 0;
}

// Fills the site from the task file except for host and address, which the caller has set already.
// Missing numbers, the port included, become 0 and missing texts become empty.
void ReadSiteKeys(const CIniFile& ini, SiteInfo& site) {
    site.User = Text(ini, kSiteSection, "User Name");
    // One flag covers both the site password and the firewall password, so the two must be stored
    // in the same form.
    const bool plain = Int(ini, kSiteSection, "Skip Encrypt") != 0;
    site.Anonymous = Int(ini, kSiteSection, "Anonymous");
    site.Password = Password(ini, "Password", plain);
    site.Account = Text(ini, kSiteSection, "Account");
    site.Port = Int(ini, kSiteSection, "Port");
    site.Passive = Int(ini, kSiteSection, "Passive");
    site.ProxyHost = Text(ini, kSiteSection, "Firewall IP");
    site.ProxyUser = Text(ini, kSiteSection, "Firewall User Name");
    site.ProxyPassword = Password(ini, "Firewall Password", plain);
    site.ProxyPort = Int(ini, kSiteSection, "Firewall Port");
    site.ProxyLogonType = Int(ini, kSiteSection, "Firewall Logon");
    site.Pattern = Text(ini, "Filter", "Pattern");
    site.Accept = Text(ini, "Filter", "Accept");
    site.Reject = Text(ini, "Filter", "Reject");
    site.TransferMode = Int(ini, "Trans", "TransMode");
    site.AsciiExtensions = Text(ini, "Trans", "Extension");
    // The retry delay, retry limit and timeout come from the program's options, not from the task
    // file.
    site.RetryDelay = g_optTransferWait;
    site.RetryLimit = static_cast<std::uint32_t>(g_optTransferRetry);
    site.Timeout = g_optTransferTimeout;
}

// The one folder of a mirror task, from section "1". Each side gets its
// own kind of path: the remote folder is the source of a download and the
// target of an upload, so the engine walks the folder on the sending side.
FolderEntry* ReadMirrorFolder(const CIniFile& ini) {
    auto* folder = new FolderEntry;
    ClearFolderEntry(folder);
    // A missing "Download" key reads as 0, which makes the mirror an upload.
    folder->Direction = Int(ini, "1", "Download") != 0 ? 1 : 0;
    folder->Recursive = Int(ini, "1", "Include subdir");
    folder->NeedsListing = 1;
    std::string from = Text(ini, "1", "From Path");
    std::string to = Text(ini, "1", "To Path");
    folder->SourcePath = folder->RootPath = from;
    folder->TargetPath = folder->LocalPath = to;
    return folder;
}

// Builds the job from an account that is already in the tree. Returns null when there is no tree,
// when the account is not found, or when a task without a queue has no usable transfers.
SiteInfo* ReadAccountTask(const CIniFile& ini, const std::string& fullName, RERUTreeView* tree) {
    // The presence of an ID key in the Queue section decides the kind of task; its value is not
    // looked at here.
    const bool queueTask = ini.HasKey("Queue", "ID");
    g_bJobNoQueue = queueTask ? 0 : 1;
    if (!queueTask)
        g_bShellUploadJob = 1;
    if (!tree)
        return nullptr;
    // The accounts must be loaded before the lookup, or the search would run over a tree that has
    // not been filled yet.
    tree->OnLoadTree(); // the tree's start-up command (43644)
    std::string remote;
    SiteInfo* account = tree->GetSiteRecord(tree->FindAccountByPath(fullName, remote));
    if (!account)
        return nullptr;
    // The job works on its own copy, so changes to it do not reach the account in the tree. The
    // copy also brings the account's rights, which ReadTaskTransfers checks.
    g_pJobSite = new SiteInfo(*account);
    g_pJobSite->FullName = fullName;
    // Copying the record copied the pointer as well. Without this reset, the job and the tree
    // would share one table.
    g_pJobSite->Threads = nullptr; // the table stays the tree's
    g_pJobSite->ThreadCount = 0;
    g_pJobCommand = new FtpCommand;
    InitFtpCommand(g_pJobCommand);
    g_pJobCommand->OptionSource = 1;
    g_pJobCommand->ReportResult = 1;
    g_strJobName = fullName;
    // A queue task leaves here with a command that has no folders.
    if (g_bJobNoQueue) {
        FolderEntry* chain = ReadTaskTransfers(ini, *g_pJobSite);
        if (!chain) {
            ClearJob();
            return nullptr;
        }
        g_pJobCommand->CurrentFolder = g_pJobCommand->Folders = chain;
    }
    return g_pJobSite;
}

// Builds site and command from the keys alone, without the accounts tree. A host is required:
// without one the job is released and null returned. A task named "Mirror" takes its one folder
// from section 1, others take the numbered transfers.
SiteInfo* ReadKeysTask(const CIniFile& ini) {
    g_pJobSite = new SiteInfo;
    InitSiteInfo(g_pJobSite);
    g_pJobCommand = new FtpCommand;
    InitFtpCommand(g_pJobCommand);
    g_pJobCommand->ReportResult = 1;
    SiteInfo& site = *g_pJobSite;
    site.Host = Text(ini, kSiteSection, "IP");
    if (site.Host.empty()) {
        ClearJob();
        return nullptr;
    }
    site.Address = site.Host;
    ReadSiteKeys(ini, site);

    g_bJobNoQueue = 1;
    FtpCommand& command = *g_pJobCommand;
    command.OptionExtra = 1; // the site's name filter applies
    command.OptionSource = 1;
    command.UploadPrompt = command.DownloadPrompt = 0;
    command.OptionFlags[0] = command.OptionFlags[3] = command.OptionFlags[4] = 0;
    g_strJobName = Text(ini, "Task", "Name");

    if (SameTextNoCase(g_strJobName, kMirrorTaskName)) {
        FolderEntry* folder = ReadMirrorFolder(ini);
        command.CurrentFolder = command.Folders = folder;
        command.OptionFlags[1] = Int(ini, "Mirror", "New");
        command.OptionFlags[2] = Int(ini, "Mirror", "Replace");
        // A mirror has no Overwrite keys of its own: the Replace switch sets both directions to 2
        // when it is on and to 0 when it is off.
        command.UploadOverwrite = command.DownloadOverwrite = command.OptionFlags[2] ? 2 : 0;
        // A mirror runs in one direction, so only the options of that direction are taken and
        // those of the other side keep their values.
        if (folder->Direction)
            TakeDownloadOptions(ini);
        else
            TakeUploadOptions(ini);
        // The address is added only after the name was compared with "Mirror"; done earlier, the
        // comparison would fail.
        g_strJobName += " " + site.Address;
    } else {
        FolderEntry* chain = ReadTaskTransfers(ini, site);
        if (!chain) {
            ClearJob();
            return nullptr;
        }
        command.CurrentFolder = command.Folders = chain;
        // Numbered transfers may mix both directions, so both sets of options are taken.
        TakeUploadOptions(ini);
        TakeDownloadOptions(ini);
        command.UploadOverwrite = Int(ini, "Upload", "Overwrite");
        command.DownloadOverwrite = Int(ini, "Download", "Overwrite");
    }
    // Only a task other than a mirror can get here without a name; it is then named after its
    // address.
    if (g_strJobName.empty())
        g_strJobName = site.Address;
    return g_pJobSite;
}

// A name that can stand as one registry key name and one line of text.
bool IsUsableUserName(const std::string& name) {
    // "." and ".." are refused because they would act as path steps, not as names.
    if (name.empty() || name.size() > kTaskUserNameMax || name == "." || name == "..")
        return false;
    // The unsigned type matters: bytes from 0x80 up, as in UTF-8 names, would be negative as
    // signed char and fail the test against 0x20.
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/')
            return false;
    }
    return true;
}

// The format must take six integers in the order year, month, day, hour, minute, second. snprintf
// cuts the text to the 63 characters that fit.
std::string TimeText(const char* format) {
    win::SYSTEMTIME t{};
    win::GetLocalTime(&t);
    char text[64];
    std::snprintf(text, sizeof text, format, t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond);
    return text;
}

} // namespace

// Entry point of a quiet run. The result is the same object as g_pJobSite, not a second copy, and
// is null when the job cannot be built.
SiteInfo* ReadTaskFile(const std::string& path, RERUTreeView* tree) {
    // Cleared first so that an early return does not leave the pointers of a previous job in
    // place.
    g_pJobSite = nullptr;
    g_pJobCommand = nullptr;
    CIniFile ini;
    if (ini.Load(path) == 0)
        return nullptr;
    // The site file has to exist for both routes, even for a task that brings its own site keys.
    if (!FileExists(GetSiteFileLoadPath()))
        return nullptr;
    const std::string fullName = Text(ini, kSiteSection, "Fullname");
    return fullName.empty() ? ReadKeysTask(ini) : ReadAccountTask(ini, fullName, tree);
}

// Reads sections "1", "2" and so on into a chain of folder entries. The first missing number ends
// the reading, so of sections 1, 2 and 4 only the first two count. Returns null when there is no
// section 1 or when each section was refused, which both callers treat as a failed task.
FolderEntry* ReadTaskTransfers(const CIniFile& ini, const SiteInfo& site) {
    if (ini.FindSection("1") < 0)
        return nullptr;
    FolderEntry* head = nullptr;
    // tail points at the link to be filled next, first head and later the last entry's Next, so
    // the first entry needs no special case.
    FolderEntry** tail = &head;
    FolderEntry* group = nullptr; // the open file group
    FileEntry** groupTail = nullptr;
    for (unsigned i = 1;; ++i) {
        const std::string section = std::to_string(i);
        if (ini.FindSection(section) < 0)
            break;
        const bool isFolder = Int(ini, section, "Directory") != 0;
        const bool download = Int(ini, section, "Download") != 0;
        const std::string from = Text(ini, section, "From Path");
        const std::uint32_t refused = download ? kRightNoDownload : kRightNoUpload;
        // A refused section is logged and skipped, and the numbering goes on. An open file group
        // stays open across it.
        if (site.Rights & refused) {
            LogRefusal(download, from);
            continue;
        }
        const std::string to = Text(ini, section, "To Path");
        // Consecutive files from the same source folder share one entry. With files from "/a",
        // "/a", "/b" and "/a", the result is three entries: the last does not rejoin the first,
        // because only the latest group is open.
        if (!isFolder && group && group->SourcePath == from) {
            *groupTail = NewFileEntry(ini, section, download);
            groupTail = &(*groupTail)->Next;
            continue;
        }
        auto* folder = new FolderEntry;
        ClearFolderEntry(folder);
        folder->Direction = download ? 1 : 0;
        folder->SourcePath = folder->RootPath = from;
        if (isFolder) {
            folder->Recursive = 1;
            folder->NeedsListing = 1;
            folder->TargetPath = FolderTarget(from, to, download, site);
            // A folder section closes the group, so a file after it starts a new entry even if its
            // source path is the same.
            group = nullptr;
        } else {
            // For single files, only a download asks for a listing; an upload has its files on the
            // local side.
            folder->NeedsListing = download ? 1 : 0;
            folder->TargetPath = !download && to.empty() ? RemoteFolderOrRoot(site) : to;
            folder->Files = folder->CurrentFile = NewFileEntry(ini, section, download);
            group = folder;
            // Set together with group and meaningful only while group is not null, which the test
            // above checks first.
            groupTail = &folder->Files->Next;
        }
        // Comes after both branches, since each of them settles the target path in its own way.
        folder->LocalPath = folder->TargetPath;
        *tail = folder;
        tail = &folder->Next;
    }
    return head;
}

// The caller's name is replaced only by a usable one. With a missing, overlong or otherwise unfit
// value it keeps what it held.
void ReadTaskUserName(const CIniFile& ini, std::string& name) {
    std::string value = Text(ini, "User", "Name");
    if (IsUsableUserName(value))
        name = value;
}

win::BOOL RunQueueTaskFile(const CIniFile&) {
    if (g_bJobNoQueue == 1)
        return win::TRUE;
    // A queue task runs from the transfer queue, which cannot load or start
    // one yet: the run fails as a queue that does not load.
    return win::FALSE;
}

// This is the key ReadTaskFile looks at first, so a task file that carries it takes the account
// route.
void WriteTaskSiteName(CIniFile& ini, const SiteInfo& site) {
    ini.AddValue(kSiteSection, "Fullname", site.FullName);
}

// Rebuilds the file's content in a second object, in the same order, with the one account name
// exchanged. Without a match nothing is written and the result is false.
win::BOOL RenameTaskSite(const std::string& path, const std::string& oldFullName, const std::string& newFullName) {
    CIniFile ini;
    if (!ini.Load(path))
        return win::FALSE;
    CIniFile renamed;
    // WriteBack takes no path, so the target has to be set here; it is the file just read.
    renamed.SetPath(path);
    bool found = false;
    for (const CIniFile::Section& section : ini.Sections()) {
        if (section.m_name.empty())
            continue;
        renamed.AddSection(section.m_name);
        for (std::size_t i = 0; i < section.m_keys.size(); ++i) {
            // Section, key and old name are compared without regard to case. Once a match is found
            // the test stays false, so only the first one is renamed and later entries are copied
            // unchanged.
            const bool name = !found && ::strcasecmp(section.m_name.c_str(), kSiteSection) == 0 &&
                              ::strcasecmp(section.m_keys[i].c_str(), "Fullname") == 0 &&
                              ::strcasecmp(section.m_values[i].c_str(), oldFullName.c_str()) == 0;
            found = found || name;
            renamed.AddValue(section.m_name, section.m_keys[i], name ? newFullName : section.m_values[i]);
        }
    }
    return found ? renamed.WriteBack() : win::FALSE;
}

// The time is exact only to the second, so two calls within one second form the same path; it
// therefore passes through MakeUniqueFileName before use.
std::string MakeTaskFileName() {
    std::string path = JoinFolderPath(GetScheduleFolder(), "os" + TimeText(" (%04u-%02u-%02u_%02u-%02u-%02u)") + ".dat");
    return MakeUniqueFileName(path, std::string());
}

// Gives a bare name from the local time, without folder or extension, for a task that has not been
// named.
std::string MakeDefaultTaskName() {
    return TimeText("hrbl(%04u-%02u-%02u_%02u-%02u-%02u)");
}
