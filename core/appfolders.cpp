// Program folders, registry value helpers and desktop integration.
//
// Folders: program data lives under the user's data folder
// ($XDG_DATA_HOME/harborline), which is also the default base folder and the
// documents data folder; the program folder is the folder of the running
// program. Sub-folders of the base folder are made on demand, 0700.
//
// Desktop: shortcuts are symbolic links; files open through the desktop's
// opener started with an argument vector (no shell); the ftp:// handler is a
// desktop entry made the scheme's default in mimeapps.list. Everything runs
// on the user-interface thread.
#include "core/appfolders.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "archives/ziplib.h"
#include "core/app.h"
#include "core/corestrings.h"
#include "core/localpath.h"
#include "core/options.h"
#include "platform/base/process.h"
#include "platform/base/folders.h"
#include "platform/base/modal.h"
#include "platform/base/registry.h"
#include "platform/base/resources.h"

// Works out where program files live, reads and writes registry values, and ties the program to
// the desktop. The named sub-folders go through SubFolder, which joins a resource name to the base
// folder and creates the result. String reads share ReadStringValue, while the machine-wide
// helpers forward to the general ones with the local-machine root. Both shortcut makers end in
// MakeLink and both open calls in StartOpener. The ftp handler spans two files, a desktop entry
// and mimeapps.list, and the check and the setter build the Exec line with the same helper so that
// they agree.
extern char** environ;

namespace {

constexpr win::LONG ERROR_INVALID_NAME = 123;
constexpr const char* kCurrentVersionKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// What "%SystemRoot%" names on this system.
constexpr const char* kSystemFolder = "/";

std::string Text(win::UINT id) {
    std::string text;
    win::LoadString(CoreModule(), id, text);
    return text;
}

// Translates errno into the registry-style codes the shortcut functions return. Unlisted errors
// become ERROR_WRITE_FAULT, so a failed system call can never come back as ERROR_SUCCESS.
win::LONG ErrorFromErrno(int error) {
    switch (error) {
    case ENOENT:
        return win::ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
        return win::ERROR_ACCESS_DENIED;
    case EEXIST:
        return win::ERROR_ALREADY_EXISTS;
    case ENAMETOOLONG:
        return ERROR_INVALID_NAME;
    case ENOMEM:
        return win::ERROR_NOT_ENOUGH_MEMORY;
    default:
        return win::ERROR_WRITE_FAULT;
    }
}

// The folder name is a string resource, so changing that text moves the folder. The path is
// returned whether or not the folder could be made; a caller notices a failure only when it uses
// the path.
std::string SubFolder(win::UINT nameId) {
    std::string folder = JoinFolderPath(GetBaseFolder(), Text(nameId));
    win::CreateFolderPath(folder);
    return folder;
}

bool EqualsNoCase(const std::string& a, const char* b) {
    return ::strcasecmp(a.c_str(), b) == 0;
}

// The raw value as text when it is a string of either kind.
bool ReadStringValue(win::HKEY root, const std::string& key, const std::string& name, std::string& text,
                     win::DWORD& type) {
    // Cleared first, so every failure to open or a wrong type leaves an empty text, which callers
    // treat as "no value".
    text.clear();
    win::HKEY h = nullptr;
    if (win::RegOpenKeyEx(root, key.c_str(), 0, win::KEY_QUERY_VALUE, &h) != win::ERROR_SUCCESS)
        return false;
    win::DWORD size = 0;
    type = win::REG_NONE;
    // The first query passes no buffer and fetches only type and size; the type test then keeps
    // numbers and binary data from being read as text.
    bool ok = win::RegQueryValueEx(h, name.c_str(), nullptr, &type, nullptr, &size) == win::ERROR_SUCCESS &&
              (type == win::REG_SZ || type == win::REG_EXPAND_SZ);
    if (ok) {
        std::vector<win::BYTE> data(size + 1, 0);
        win::DWORD cb = size;
        ok = win::RegQueryValueEx(h, name.c_str(), nullptr, &type, data.data(), &cb) == win::ERROR_SUCCESS;
        if (ok) {
            // Stored strings normally include their terminating NUL, so the length is cut at the
            // first NUL within the bytes read: "abc" stored as 4 bytes gives 3 characters. The
            // limit cb also covers a value stored without one.
            const char* chars = reinterpret_cast<const char*>(data.data());
            text.assign(chars, ::strnlen(chars, cb));
        }
    }
    win::RegCloseKey(h);
    return ok;
}

// An absolute form of a local path, so that neither a working folder nor a
// leading '-' can change what it names.
std::string AbsolutePath(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return path;
    // With a null buffer getcwd allocates the result, hence the free below. If the working folder
    // cannot be found, the path is taken from "/"; freeing the null pointer is harmless then.
    char* cwd = ::getcwd(nullptr, 0);
    std::string result = JoinFolderPath(cwd ? cwd : "/", path);
    std::free(cwd);
    return result;
}

// Makes (or replaces) a symbolic link atomically: a new link beside it,
// renamed over the old one.
win::LONG MakeLink(const std::string& target, const std::string& linkPath) {
    // The temporary name sits in the link's own folder because rename cannot cross file systems.
    // The process id keeps two running programs from using the same name, and the unlink removes a
    // leftover that would make symlink fail with EEXIST.
    std::string temp = linkPath + ".tmp" + std::to_string(::getpid());
    ::unlink(temp.c_str());
    if (::symlink(target.c_str(), temp.c_str()) != 0)
        return ErrorFromErrno(errno);
    if (::rename(temp.c_str(), linkPath.c_str()) != 0) {
        // Saved before the clean-up, since unlink may overwrite errno and the caller would get the
        // wrong reason.
        int error = errno;
        ::unlink(temp.c_str());
        return ErrorFromErrno(error);
    }
    return win::ERROR_SUCCESS;
}

// An environment value counts only when it is an absolute path; a relative or empty one falls back
// to the home folder. With HOME=/home/u and ".config" the result is /home/u/.config, and without
// HOME it starts at "/".
std::string XdgBase(const char* variable, const char* homeRelative) {
    const char* value = std::getenv(variable);
    if (value && value[0] == '/')
        return value;
    const char* home = std::getenv("HOME");
    return JoinFolderPath(home && home[0] ? home : "/", homeRelative);
}

// Content is left untouched when the file cannot be opened. SetFtpProtocolHandler relies on that:
// a missing mimeapps.list is then handled as an empty one.
bool ReadFile(const std::string& path, std::string& content) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::ostringstream s;
    s << in.rdbuf();
    content = s.str();
    return true;
}

// Accepts both line endings and gives no extra empty line for a final newline: "a\r\nb\n" becomes
// "a" and "b". Blank lines in between are kept, so the list can be put together again in its old
// layout.
std::vector<std::string> SplitLines(const std::string& content) {
    std::vector<std::string> lines;
    std::string line;
    std::istringstream in(content);
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::string Trim(const std::string& s) {
    auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

constexpr const char* kDefaultApplications = "[Default Applications]";
constexpr const char* kFtpScheme = "x-scheme-handler/ftp";

// The Exec line of the handler: the program, then the URL.
std::string HandlerExecLine(const std::string& program) {
    // The field code %u stays outside the quoted program, where the desktop replaces it with the
    // URL. Percent signs inside the program path are doubled by DesktopExecProgram, so they are
    // not taken for field codes.
    return "Exec=" + DesktopExecProgram(program) + " %u";
}

// The first desktop id that mimeapps.list gives as the ftp scheme's default.
std::string DefaultFtpHandler() {
    std::string content;
    if (!ReadFile(MimeAppsListPath(), content))
        return {};
    bool inSection = false;
    for (const std::string& raw : SplitLines(content)) {
        std::string line = Trim(raw);
        if (!line.empty() && line[0] == '[') {
            // Every header sets the flag anew, so the same key under another section, such as
            // added associations, is not mistaken for the default.
            inSection = line == kDefaultApplications;
            continue;
        }
        auto eq = line.find('=');
        if (!inSection || eq == std::string::npos || Trim(line.substr(0, eq)) != kFtpScheme)
            continue;
        std::string value = Trim(line.substr(eq + 1));
        // The value may list several ids separated by ';'. "a.desktop;b.desktop" gives
        // "a.desktop", and without a ';' the whole value is taken.
        return Trim(value.substr(0, value.find(';')));
    }
    return {};
}

} // namespace

std::string JoinFolderPath(const std::string& folder, const std::string& name) {
    return PathJoin(folder, name);
}

// Escapes in two passes whose order matters. The first quotes the argument and puts a backslash
// before the characters special inside quotes; the second escapes the result as a desktop-file
// string, doubling backslashes and percent signs. The path /opt/a$b% becomes "/opt/a\$b%" and then
// "/opt/a\\$b%%". A single backslash in the path ends up as four.
std::string DesktopExecProgram(const std::string& program) {
    std::string quoted = "\"";
    for (char c : program) {
        if (c == '"' || c == '`' || c == '$' || c == '\\')
            quoted += '\\';
        quoted += c;
    }
    quoted += '"';
    std::string exec;
    for (char c : quoted) {
        if (c == '\\')
            exec += "\\\\";
        else if (c == '%')
            exec += "%%";
        else
            exec += c;
    }
    return exec;
}

std::string GetProgramFolder() {
    return win::ModuleFolder();
}

std::string GetHelpFilePath() {
    // The name is appended without a separator, so this needs the program folder to end in '/'.
    return GetProgramFolder() + "harborftp.chm";
}

std::string GetBaseFolder() {
    // An empty option would put the sub-folders at the root of the file system.
    return g_optBaseFolderPath.empty() ? GetDefaultBaseFolder() : g_optBaseFolderPath;
}

std::string GetDefaultBaseFolder() {
    return win::DataFolder();
}

std::string GetListsFolder() {
    return SubFolder(1082);
}

std::string GetScheduleFolder() {
    return SubFolder(43559);
}

std::string GetProgramLogFolder() {
    return SubFolder(1084);
}

std::string GetOptimizeScriptsFolder() {
    return SubFolder(1086);
}

// Does not follow the base folder option: when the user picks another base folder, this one stays
// in the data folder.
std::string GetDocumentsDataFolder() {
    return win::DataFolder();
}

// Only CSIDL_PERSONAL is answered. Any other id gives FALSE and an empty string, as does a
// documents folder that comes back empty.
win::BOOL GetSpecialFolderPath(int csidl, std::string& out) {
    out.clear();
    if (csidl == CSIDL_PERSONAL)
        out = win::DocumentsFolder();
    return out.empty() ? win::FALSE : win::TRUE;
}

// Blocks in the modal gate until the dialog ends. An empty string means the user cancelled or no
// folder was returned, so callers have to test for it before joining paths.
std::string BrowseForFolder(win::HWND owner, const std::string& title) {
    win::ModalRequest request;
    request.kind = win::ModalKind::FolderDialog;
    request.caption = title;
    request.owner = owner;
    win::ModalAnswer answer = win::RunModal(request);
    if (answer.result != win::IDOK || answer.values.empty())
        return {};
    return answer.values.front();
}

// Text of type REG_SZ is returned as stored, even with '%' in it; a missing value gives an empty
// string. For REG_EXPAND_SZ an unknown variable or a lone '%' leaves the text unchanged.
std::string RegReadExpandString(win::HKEY root, const std::string& key, const std::string& name) {
    std::string text;
    win::DWORD type = win::REG_NONE;
    if (!ReadStringValue(root, key, name, text, type) || type != win::REG_EXPAND_SZ)
        return text;
    // Only the first pair of '%' is looked at.
    auto open = text.find('%');
    auto close = open == std::string::npos ? std::string::npos : text.find('%', open + 1);
    if (close == std::string::npos)
        return text;
    const std::string variable = text.substr(open + 1, close - open - 1);
    std::string replacement;
    if (EqualsNoCase(variable, "ProgramFiles")) {
        win::DWORD ignored = 0;
        // Read raw, so a '%' inside ProgramFilesDir is not expanded again and the lookup cannot
        // recurse. If that value is missing, the variable is replaced by nothing.
        ReadStringValue(win::HKEY_LOCAL_MACHINE, kCurrentVersionKey, "ProgramFilesDir", replacement, ignored);
    } else if (EqualsNoCase(variable, "SystemRoot")) {
        replacement = kSystemFolder;
    } else {
        return text;
    }
    // The replaced range includes both percent signs. For "%ProgramFiles%/App" open is 0 and close
    // is 13, so 14 characters go and "/opt" in ProgramFilesDir gives "/opt/App".
    text.replace(open, close - open + 1, replacement);
    return text;
}

// A value stored as empty text counts as missing and yields the default, so an empty string cannot
// be used as a setting of its own here.
std::string ReadMachineString(const std::string& key, const std::string& name, const std::string& defaultValue) {
    std::string text = RegReadExpandString(win::HKEY_LOCAL_MACHINE, key, name);
    return text.empty() ? defaultValue : text;
}

// Creates the key when it is missing, unlike RegWriteDword. The type is always REG_SZ, so
// RegReadExpandString later returns the text without expanding it.
win::LONG RegWriteString(win::HKEY root, const std::string& key, const std::string& name, const std::string& text) {
    win::HKEY h = nullptr;
    win::LONG rc = win::RegCreateKeyEx(root, key.c_str(), 0, nullptr, win::REG_OPTION_NON_VOLATILE, win::KEY_WRITE,
                                       nullptr, &h, nullptr);
    if (rc != win::ERROR_SUCCESS)
        return rc;
    // The size counts the terminating NUL, as registry strings are expected to carry it.
    rc = win::RegSetValueEx(h, name.c_str(), 0, win::REG_SZ, reinterpret_cast<const win::BYTE*>(text.c_str()),
                            static_cast<win::DWORD>(text.size() + 1));
    win::RegCloseKey(h);
    return rc;
}

win::BOOL WriteMachineString(const std::string& key, const std::string& name, const std::string& text) {
    return RegWriteString(win::HKEY_LOCAL_MACHINE, key, name, text) == win::ERROR_SUCCESS ? win::TRUE : win::FALSE;
}

win::LONG RegDeleteValueNamed(win::HKEY root, const std::string& key, const std::string& name) {
    // Empty names are refused because in the registry an empty key means the root itself and an
    // empty value name means the key's default value; neither should be deleted by accident.
    if (key.empty() || name.empty())
        return win::ERROR_INVALID_PARAMETER;
    win::HKEY h = nullptr;
    win::LONG rc = win::RegOpenKeyEx(root, key.c_str(), 0, win::KEY_ALL_ACCESS, &h);
    if (rc != win::ERROR_SUCCESS)
        return rc;
    rc = win::RegDeleteValue(h, name.c_str());
    win::RegCloseKey(h);
    return rc;
}

win::BOOL RegistryValueExists(win::HKEY root, const std::string& key, const std::string& name) {
    win::HKEY h = nullptr;
    if (win::RegOpenKeyEx(root, key.c_str(), 0, win::KEY_QUERY_VALUE, &h) != win::ERROR_SUCCESS)
        return win::FALSE;
    win::DWORD size = 0;
    // Asks only for the size, so a value of any type counts as existing, even one that
    // RegReadDword or RegReadExpandString would not accept.
    const bool exists = win::RegQueryValueEx(h, name.c_str(), nullptr, nullptr, nullptr, &size) == win::ERROR_SUCCESS;
    win::RegCloseKey(h);
    return exists ? win::TRUE : win::FALSE;
}

win::DWORD RegReadDword(win::HKEY root, const std::string& key, const std::string& name, win::DWORD defaultValue) {
    win::HKEY h = nullptr;
    if (win::RegOpenKeyEx(root, key.c_str(), 0, win::KEY_QUERY_VALUE, &h) != win::ERROR_SUCCESS)
        return defaultValue;
    win::BYTE bytes[4] = {};
    win::DWORD type = win::REG_NONE;
    // Passes the buffer's capacity in and gets the value's length out. A shorter or longer value
    // fails the checks below and reads as the default.
    win::DWORD size = sizeof bytes;
    const win::LONG rc = win::RegQueryValueEx(h, name.c_str(), nullptr, &type, bytes, &size);
    win::RegCloseKey(h);
    // Numbers are 4-byte values of either kind; a number stored as text reads
    // as the default.
    if (rc != win::ERROR_SUCCESS || size != 4 || (type != win::REG_DWORD && type != win::REG_BINARY))
        return defaultValue;
    // Puts the bytes together lowest first, independent of the machine's byte order and matching
    // RegWriteDword: 01 02 00 00 reads as 513.
    return win::DWORD(bytes[0]) | win::DWORD(bytes[1]) << 8 | win::DWORD(bytes[2]) << 16 | win::DWORD(bytes[3]) << 24;
}

win::DWORD ReadMachineDword(const std::string& key, const std::string& name, win::DWORD defaultValue) {
    return RegReadDword(win::HKEY_LOCAL_MACHINE, key, name, defaultValue);
}

// Opens the key but does not create it, so the result is FALSE when the key does not exist yet.
// Writing a string to it first creates it.
win::BOOL RegWriteDword(win::HKEY root, const std::string& key, const std::string& name, win::DWORD value) {
    win::HKEY h = nullptr;
    if (win::RegOpenKeyEx(root, key.c_str(), 0, win::KEY_SET_VALUE, &h) != win::ERROR_SUCCESS)
        return win::FALSE;
    const win::BYTE bytes[4] = {win::BYTE(value), win::BYTE(value >> 8), win::BYTE(value >> 16),
                                win::BYTE(value >> 24)};
    // Numbers are stored as 4 bytes of REG_BINARY, one of the two types RegReadDword accepts. A
    // reader that insists on REG_DWORD would not find them.
    const bool ok = win::RegSetValueEx(h, name.c_str(), 0, win::REG_BINARY, bytes, sizeof bytes) == win::ERROR_SUCCESS;
    if (ok)
        win::RegFlushKey(h);
    win::RegCloseKey(h);
    return ok ? win::TRUE : win::FALSE;
}

win::BOOL WriteMachineDword(const std::string& key, const std::string& name, win::DWORD value) {
    return RegWriteDword(win::HKEY_LOCAL_MACHINE, key, name, value);
}

win::BOOL IsSchedulerAutoStartSet() {
    return RegReadExpandString(win::HKEY_CURRENT_USER, kRunKey, "Harborline").empty() ? win::FALSE : win::TRUE;
}

// Gives each user a sub-key below the common base. It depends on g_szUserName, which InitInstance
// fills in; called before that, it names the common base key itself.
std::string GetMachineKeyName() {
    std::string key = kMachineKeyBase;
    if (!g_szUserName.empty())
        key += "\\" + g_szUserName;
    return key;
}

win::LONG CreateShortcutToFile(const std::string& folder, const std::string& target, std::string& linkPath) {
    linkPath.clear();
    std::string path = target;
    // Trailing slashes are dropped so that a folder "/a/docs/" is titled "docs". The root "/" is
    // kept, yields an empty name and is refused below.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The title is the name without its extension; a leading dot marks a
    // hidden file, not an extension.
    std::string title = name;
    // Only the last extension goes: "report.tar.gz" gives "report.tar.LNK". A name like ".profile"
    // has its dot at position 0 and stays whole.
    if (auto dot = name.find_last_of('.'); dot != std::string::npos && dot > 0)
        title = name.substr(0, dot);
    if (title.empty())
        return win::ERROR_INVALID_PARAMETER;
    const std::string link = JoinFolderPath(folder, title + ".LNK");
    // The link must hold an absolute target, because a relative one would be looked up from the
    // link's folder instead of the working folder. An existing link of the same title is replaced.
    win::LONG rc = MakeLink(AbsolutePath(target), link);
    if (rc == win::ERROR_SUCCESS)
        linkPath = link;
    return rc;
}

// The link's name comes from the caller, with a resource text in front, and not from the target.
// Only the first ':' is removed, so "a:b:c" is shown as "ab:c". linkPath is filled in only on
// success.
win::LONG CreateShortcutNamed(const std::string& folder, const std::string& target, std::string& linkPath,
                              const std::string& name) {
    linkPath.clear();
    std::string shown = name;
    if (auto colon = shown.find(':'); colon != std::string::npos)
        shown.erase(colon, 1);
    // A '/' would put the link into another folder.
    const std::string fileName = Text(106) + shown + ".LNK";
    if (!IsSinglePathComponent(fileName))
        return ERROR_INVALID_NAME;
    const std::string link = JoinFolderPath(folder, fileName);
    win::LONG rc = MakeLink(AbsolutePath(target), link);
    if (rc == win::ERROR_SUCCESS)
        linkPath = link;
    return rc;
}

win::LONG ResolveShortcut(win::HWND, const std::string& linkPath, std::string& target) {
    // Nothing here asks the user where a moved target went.
    return ResolveShortcutSilent(linkPath, target);
}

// Follows one link and returns what it names as an absolute path. Target stays empty on every
// failure, including when the named file no longer exists.
win::LONG ResolveShortcutSilent(const std::string& linkPath, std::string& target) {
    target.clear();
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = ::readlink(linkPath.c_str(), buffer.data(), buffer.size());
        // EINVAL from readlink means that the path exists but is no symbolic link, which is
        // reported as bad data and not as a file error.
        if (n < 0)
            return errno == EINVAL ? win::ERROR_INVALID_DATA : ErrorFromErrno(errno);
        // Readlink cuts long targets silently and adds no NUL. A result that fills the buffer may
        // be incomplete, so the buffer is doubled, 4096 to 8192 and so on, and the link is read
        // again.
        if (static_cast<std::size_t>(n) < buffer.size()) {
            std::string resolved(buffer.data(), static_cast<std::size_t>(n));
            // A relative target counts from the folder of the link: /d/a.LNK holding "b/c"
            // resolves to /d/b/c.
            if (resolved.empty() || resolved[0] != '/')
                resolved = JoinFolderPath(std::string(PathFolderPart(AbsolutePath(linkPath))), resolved);
            struct stat st {};
            // Unlike readlink, stat follows further links, so a chain that ends nowhere is also
            // reported as not found.
            if (::stat(resolved.c_str(), &st) != 0)
                return win::ERROR_FILE_NOT_FOUND;
            target = std::move(resolved);
            return win::ERROR_SUCCESS;
        }
        buffer.resize(buffer.size() * 2);
    }
}

// Starts xdg-open without waiting for it. The caller gets the child's process id and has to see
// that it is reaped, or -1 when nothing was started. A non-empty folder becomes the child's
// working folder.
pid_t StartOpener(const std::string& path, const std::string& folder) {
    const std::string argument = AbsolutePath(path);
    char program[] = "xdg-open";
    char* argv[] = {program, const_cast<char*>(argument.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    // The actions run in the child before the opener starts. Closing everything from descriptor 3
    // up leaves it only the standard streams, so it cannot hold the program's files or sockets
    // open.
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    if (!folder.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // Searches PATH for the opener. Errors come back as the return value and not in errno, and pid
    // means nothing unless that value is 0.
    const int rc = ::posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

void ShellOpenFile(const std::string& path) {
    if (path.empty())
        return;
    win::ReapInBackground(StartOpener(path, std::string()));
}

// The path is both input and output: it comes back in double quotes, in its original and not its
// absolute form. The result is TRUE in every case, so it does not tell whether the opener started.
win::BOOL OpenWithAssociation(std::string& path) {
    if (!path.empty()) {
        const std::string file = AbsolutePath(path);
        win::ReapInBackground(StartOpener(file, std::string(PathFolderPart(file))));
    }
    path = "\"" + path + "\"";
    return win::TRUE;
}

std::string FtpHandlerDesktopPath() {
    return JoinFolderPath(JoinFolderPath(XdgBase("XDG_DATA_HOME", ".local/share"), "applications"),
                          kFtpHandlerDesktopFile);
}

std::string MimeAppsListPath() {
    return JoinFolderPath(XdgBase("XDG_CONFIG_HOME", ".config"), "mimeapps.list");
}

win::BOOL IsFtpProtocolHandler() {
    return IsFtpProtocolHandler(win::ModulePath());
}

void SetFtpProtocolHandler() {
    SetFtpProtocolHandler(win::ModulePath());
}

// TRUE needs both halves: mimeapps.list names our desktop entry as the default, and the entry's
// first Exec line starts exactly this program. After the program has moved the second half fails,
// so the handler counts as not set.
win::BOOL IsFtpProtocolHandler(const std::string& program) {
    if (DefaultFtpHandler() != kFtpHandlerDesktopFile)
        return win::FALSE;
    std::string entry;
    if (!ReadFile(FtpHandlerDesktopPath(), entry))
        return win::FALSE;
    const std::string expected = HandlerExecLine(program);
    for (const std::string& line : SplitLines(entry)) {
        if (line.compare(0, 5, "Exec=") == 0)
            return EqualsNoCase(line, expected.c_str()) ? win::TRUE : win::FALSE;
    }
    return win::FALSE;
}

void SetFtpProtocolHandler(const std::string& program) {
    const std::string entryPath = FtpHandlerDesktopPath();
    win::CreateFolderPath(std::string(PathFolderPart(entryPath)));
    const std::string entry = "[Desktop Entry]\n"
                              "Type=Application\n"
                              "Name=" + Text(57344) + "\n" +
                              HandlerExecLine(program) + "\n"
                              "MimeType=x-scheme-handler/ftp;\n"
                              "NoDisplay=true\n"
                              "Terminal=false\n";
    // The entry is written before the list is touched. If that fails, the old default stays and
    // the list never points to an entry that could not be written.
    if (!win::WriteFileAtomic(entryPath, entry.data(), entry.size(), 0644))
        return;

    // Every other line of mimeapps.list stays as it is.
    const std::string listPath = MimeAppsListPath();
    std::string content;
    // Used for a new list. An existing one keeps its own permission bits, since the atomic write
    // is given the mode explicitly.
    unsigned mode = 0644;
    if (ReadFile(listPath, content)) {
        struct stat st {};
        if (::stat(listPath.c_str(), &st) == 0)
            mode = st.st_mode & 07777;
    }
    std::vector<std::string> lines = SplitLines(content);
    const std::string handlerLine = std::string(kFtpScheme) + "=" + kFtpHandlerDesktopFile;
    bool inSection = false;
    bool done = false;
    // Index at which a new line would be inserted: just behind the last non-blank line of the
    // section. With the header at 0, "a=b" at 1, a blank at 2 and another header at 3 it ends as
    // 2, so the blank line still separates the sections. The value npos means there is no such
    // section.
    std::size_t sectionEnd = std::string::npos;
    for (std::size_t i = 0; i < lines.size() && !done; ++i) {
        std::string line = Trim(lines[i]);
        if (!line.empty() && line[0] == '[') {
            if (inSection)
                break;
            inSection = line == kDefaultApplications;
            if (inSection)
                sectionEnd = i + 1;
            continue;
        }
        if (!inSection)
            continue;
        auto eq = line.find('=');
        if (eq != std::string::npos && Trim(line.substr(0, eq)) == kFtpScheme) {
            // The whole line is replaced, so other ids listed there as further choices are
            // dropped.
            lines[i] = handlerLine;
            done = true;
        } else if (!line.empty()) {
            sectionEnd = i + 1;
        }
    }
    if (!done) {
        if (sectionEnd == std::string::npos) {
            // A blank line sets the new section off from earlier text, unless the list is empty or
            // already ends in one.
            if (!lines.empty() && !lines.back().empty())
                lines.emplace_back();
            lines.emplace_back(kDefaultApplications);
            lines.push_back(handlerLine);
        } else {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(sectionEnd), handlerLine);
        }
    }
    std::string out;
    for (const std::string& line : lines)
        out += line + "\n";
    win::CreateFolderPath(std::string(PathFolderPart(listPath)));
    win::WriteFileAtomic(listPath, out.data(), out.size(), mode);
}

// Only the presence of the class key is tested; nothing is read from it or written. The folder
// argument has no influence on the result.
ShellExtensionRegistration RegisterShellExtension(const std::string&) {
    win::HKEY h = nullptr;
    if (win::RegOpenKeyEx(win::HKEY_CLASSES_ROOT, kShellExtensionClassKey, 0, win::KEY_READ, &h) ==
        win::ERROR_SUCCESS) {
        win::RegCloseKey(h);
        return ShellExtensionRegistration::AlreadyRegistered;
    }
    // The file-manager actions start the helper program hrblext, which comes
    // with the shell extension; until then there is nothing to write, and the
    // class key stays missing so that a later start registers it.
    return ShellExtensionRegistration::NothingToRegister;
}

// Both functions below only set this to null, so code that wants to call through it has to test it
// first.
void* g_pfnShellOrdinal716 = nullptr;

win::BOOL LoadShellOrdinal716() {
    g_pfnShellOrdinal716 = nullptr;
    return win::FALSE;
}

void FreeShellLibrary() {
    g_pfnShellOrdinal716 = nullptr;
}

// Tells whether the archive can be processed by running the count function on it. The count itself
// is not passed on, only success or failure.
win::BOOL RunDunzip(const std::string& path) {
    UnzipRequest request;
    // Comes before the assignments so that initialising cannot undo them. The request borrows the
    // path's characters, which stay valid for the whole call.
    InitUnzipRequest(&request);
    request.function = kUnzipCount;
    request.archivePath = path.c_str();
    request.quiet = 1;
    return dunzipS(&request) == kUnzipOk ? win::TRUE : win::FALSE;
}
