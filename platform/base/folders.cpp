// Per-user folders under the XDG base directories and the atomic file
// replacement every rewritten file goes through. The environment is read at
// every call (tests and child programs change it); nothing is cached. All
// functions are safe to call from any thread.
#include "platform/base/folders.h"
#include "platform/base/lasterror.h"

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace win {
namespace {

// Unset and empty variables both come back as an empty string, so callers test only empty() to
// move on to their next choice.
std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}

// The XDG base variables only count when they hold an absolute path.
std::string AbsoluteEnv(const char* name) {
    std::string value = Env(name);
    return !value.empty() && value[0] == '/' ? value : std::string();
}

// A lone "/" is kept, so "/a//" gives "/a" but "//" gives "/". An empty string passes through
// unchanged.
std::string StripTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// HOME wins when it is absolute; otherwise the password database entry of the real user id is
// used. Empty means neither gave a folder, and callers must test for it before appending to the
// result.
std::string HomeFolder() {
    std::string home = AbsoluteEnv("HOME");
    if (!home.empty())
        return StripTrailingSlashes(home);
    // getpwuid_r puts the strings of the entry into this buffer, so pw_dir is valid only while the
    // buffer lives; the return below copies it out in time.
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
        return StripTrailingSlashes(found->pw_dir);
    return std::string();
}

// $override, else $xdg/harborline, else ~/<fallback>/harborline; created 0700.
std::string ProgramFolder(const char* overrideName, const char* xdgName, const char* homeFallback) {
    // The override is taken as it stands: it may be relative and gets no "/harborline" suffix,
    // unlike the XDG and home choices below.
    std::string folder = Env(overrideName);
    if (folder.empty()) {
        std::string base = AbsoluteEnv(xdgName);
        if (base.empty()) {
            std::string home = HomeFolder();
            if (home.empty())
                return std::string();
            base = home + "/" + homeFallback;
        }
        folder = StripTrailingSlashes(base) + "/harborline";
    }
    folder = StripTrailingSlashes(folder);
    CreateFolderPath(folder);
    return folder;
}

std::string SystemTempFolder() {
    std::string tmp = AbsoluteEnv("TMPDIR");
    return tmp.empty() ? std::string("/tmp") : StripTrailingSlashes(tmp);
}

// A folder in a shared place (the temporary folder) that only this user may
// use: it must be a real folder (no link), owned by us, without group or
// other rights. Empty when someone else holds the name.
std::string CheckedPrivateFolder(const std::string& path) {
    // An existing name is no failure yet: EEXIST falls through to the checks below, which decide
    // whether that entry may be used.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return std::string();
    struct stat info {};
    // lstat looks at the entry itself, so a symbolic link fails S_ISDIR even when it points to a
    // folder of ours. The owner is checked before the chmod below, which follows links.
    if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != ::getuid())
        return std::string();
    // The mask 077 picks the group and other bits: 0755 leaves 055 and is cut back to 0700, while
    // 0700 leaves 0 and needs no call.
    if ((info.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0)
        return std::string();
    return path;
}

// Reads XDG_DOCUMENTS_DIR from user-dirs.dirs: XDG_DOCUMENTS_DIR="$HOME/Documents"
// or an absolute path; "$HOME/" alone means the folder is switched off.
std::string DocumentsFromUserDirs(const std::string& home) {
    std::string config = AbsoluteEnv("XDG_CONFIG_HOME");
    if (config.empty())
        config = home + "/.config";
    std::ifstream file(StripTrailingSlashes(config) + "/user-dirs.dirs");
    std::string line;
    std::string result;
    while (std::getline(file, line)) {
        std::size_t start = line.find_first_not_of(" \t");
        // 18 is the length of "XDG_DOCUMENTS_DIR=". Comparing at the first non-blank character
        // also passes over commented-out lines, which start with "#".
        if (start == std::string::npos || line.compare(start, 18, "XDG_DOCUMENTS_DIR=") != 0)
            continue;
        std::string raw = line.substr(start + 18);
        if (raw.size() < 2 || raw.front() != '"')
            continue;
        std::string value;
        bool closed = false;
        // Starts after the opening quote and ends at the first unescaped one; a backslash makes
        // the next character literal. Text after the closing quote is ignored, and a line without
        // one is skipped.
        for (std::size_t i = 1; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) {
                value += raw[++i];
            } else if (raw[i] == '"') {
                closed = true;
                break;
            } else {
                value += raw[i];
            }
        }
        if (!closed)
            continue;
        // With home "/home/u", "$HOME/Documents" leaves the rest "/Documents" and gives
        // "/home/u/Documents". "$HOMEX/a" leaves "X/a", which names another variable, so the line
        // is skipped and an earlier result stays.
        if (value.compare(0, 5, "$HOME") == 0) {
            std::string rest = StripTrailingSlashes(value.substr(5));
            if (rest.empty() || rest == "/")
                value.clear();
            else if (rest[0] == '/')
                value = home + rest;
            else
                continue;
        } else if (value.empty() || value[0] != '/') {
            continue;
        }
        result = StripTrailingSlashes(value); // the last assignment wins, as in the shell
    }
    return result;
}

// stat follows links, so a link to a folder counts as a folder here, unlike in
// CheckedPrivateFolder.
bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// write may take only part of the data, so the loop moves on by what was accepted and retries
// after a signal. On failure errno is still that of write, which WriteFileAtomic passes on.
bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

std::string ConfigFolder() {
    return ProgramFolder("HRBL_CONFIG_DIR", "XDG_CONFIG_HOME", ".config");
}

std::string DataFolder() {
    return ProgramFolder("HRBL_DATA_DIR", "XDG_DATA_HOME", ".local/share");
}

std::string RuntimeFolder() {
    std::string folder = StripTrailingSlashes(Env("HRBL_RUNTIME_DIR"));
    if (!folder.empty()) {
        CreateFolderPath(folder);
        return folder;
    }
    std::string runtime = AbsoluteEnv("XDG_RUNTIME_DIR");
    if (!runtime.empty()) {
        folder = StripTrailingSlashes(runtime) + "/harborline";
        CreateFolderPath(folder);
        return folder;
    }
    // Both levels are checked, the outer first: once "harborline-<uid>" is ours with mode 0700,
    // other ordinary users cannot place anything at "runtime" inside it. TempFolder shares this
    // outer folder.
    std::string base = CheckedPrivateFolder(SystemTempFolder() + "/harborline-" + std::to_string(::getuid()));
    if (base.empty())
        return std::string();
    folder = base + "/runtime";
    return CheckedPrivateFolder(folder);
}

std::string PrivateRuntimeFolder(const std::string& name) {
    std::string runtime = RuntimeFolder();
    // CheckedPrivateFolder makes and checks a single level, so a name containing a slash is
    // refused.
    if (runtime.empty() || name.empty() || name.find('/') != std::string::npos)
        return std::string();
    return CheckedPrivateFolder(runtime + "/" + name);
}

std::string TempFolder() {
    std::string base = CheckedPrivateFolder(SystemTempFolder() + "/harborline-" + std::to_string(::getuid()));
    if (base.empty())
        return std::string();
    return CheckedPrivateFolder(base + "/tmp");
}

unsigned GetTempFileNameA(const char* folder, const char* prefix, unsigned unique, char* out) {
    std::string dir = folder && *folder ? StripTrailingSlashes(folder) : TempFolder();
    if (dir.empty() || !out) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    std::string name = dir + "/" + std::string(prefix ? prefix : "tmp").substr(0, 3);
    if (unique) {
        char digits[8];
        // Only the low 16 bits enter the name: 0x12345 gives "2345" and returns 0x2345. For
        // 0x10000 the masked value is 0, which would read as failure, so the full number is
        // returned instead.
        std::snprintf(digits, sizeof digits, "%04X", unique & 0xFFFF);
        name += std::string(digits) + ".TMP";
    } else {
        name += "XXXXXX.TMP";
    }
    // The limit counts the terminating NUL: 259 characters are the most that fit the caller's 260
    // bytes. It must be tested before the strcpy.
    if (name.size() >= 260) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::strcpy(out, name.c_str());
    if (unique)
        return unique & 0xFFFF ? unique & 0xFFFF : unique;
    // The 4 is the length of ".TMP", the suffix mkstemps leaves alone. It replaces the six X in
    // out itself, so the caller's buffer then holds the real name.
    int fd = ::mkstemps(out, 4);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_PATH_NOT_FOUND : ERROR_ACCESS_DENIED);
        out[0] = 0;
        return 0;
    }
    ::close(fd);
    // Folds the six characters mkstemps chose, which sit just before ".TMP", into a number: "AB"
    // would start as 65, then 65 * 31 + 66 = 2081. Overflow wraps harmlessly as the type is
    // unsigned. Different names can share a number, so identify the file by out.
    unsigned number = 0;
    for (const char* c = out + name.size() - 10; c < out + name.size() - 4; ++c)
        number = number * 31 + static_cast<unsigned char>(*c);
    // Zero is kept for failure, so a sum that wraps to 0 becomes 1.
    return number ? number : 1;
}

std::string DocumentsFolder() {
    std::string fromEnv = AbsoluteEnv("XDG_DOCUMENTS_DIR");
    if (!fromEnv.empty())
        return StripTrailingSlashes(fromEnv);
    std::string home = HomeFolder();
    if (home.empty())
        return std::string();
    std::string fromFile = DocumentsFromUserDirs(home);
    if (!fromFile.empty())
        return fromFile;
    // Only this guess is tested for existence; a folder named by the environment or by
    // user-dirs.dirs is returned unchecked.
    std::string fallback = home + "/Documents";
    return IsFolder(fallback) ? fallback : std::string();
}

std::string ModulePath() {
    std::vector<char> buffer(PATH_MAX);
    for (;;) {
        ssize_t length = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (length < 0)
            return std::string();
        // readlink adds no NUL and cuts a long path silently. A length equal to the buffer size
        // may therefore be a cut path, so the buffer is doubled and the link read again.
        if (static_cast<std::size_t>(length) < buffer.size())
            return std::string(buffer.data(), static_cast<std::size_t>(length));
        buffer.resize(buffer.size() * 2);
    }
}

std::string ModuleFolder() {
    std::string path = ModulePath();
    std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string SharedDataFolder() {
    std::string folder = StripTrailingSlashes(ModuleFolder());
    std::size_t slash = folder.rfind('/');
    if (slash == std::string::npos)
        return std::string();
    // "/usr/bin/" is stripped to "/usr/bin", whose parent "/usr" gives "/usr/share/harborline".
    std::string prefix = folder.substr(0, slash); // "" when the program lies in "/"
    return prefix + "/share/harborline";
}

bool CreateFolderPath(const std::string& path, unsigned mode) {
    if (path.empty())
        return false;
    if (IsFolder(path))
        return true; // the common case costs one stat
    std::size_t pos = 0;
    while (pos != std::string::npos) {
        // Searching from pos + 1 skips a leading slash: "/a/b" yields "/a", then the whole path
        // when find returns npos, which also ends the loop. Levels ending in a slash come from
        // doubled or trailing slashes and are passed over.
        pos = path.find('/', pos + 1);
        std::string level = path.substr(0, pos);
        if (level.empty() || level.back() == '/')
            continue;
        // A level we may not create can still exist (a read-only parent).
        if (::mkdir(level.c_str(), static_cast<mode_t>(mode)) != 0 && errno != EEXIST && !IsFolder(level))
            return false;
    }
    // EEXIST was accepted above without asking what exists, so a plain file at the last level is
    // caught only here.
    return IsFolder(path);
}

bool WriteFileAtomic(const std::string& path, const void* data, std::size_t size, unsigned mode) {
    std::size_t slash = path.rfind('/');
    // "x" gives ".", "/x" gives "/" and "/a/x" gives "/a". The folder is needed only for the fsync
    // at the end.
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash == 0 ? 1 : slash);
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) {
        errno = EINVAL;
        return false;
    }
    // For "/a/x.ini" this is "/a/.x.ini.XXXXXX". It has to lie beside the target because rename
    // cannot cross file systems.
    std::string temp = (slash == std::string::npos ? std::string() : path.substr(0, slash + 1)) + "." + name +
                       ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // fchmod sets the exact mode whatever the umask, and the data is synced before the rename, so
    // a crash cannot leave the new name on unwritten content. The chain stops at the first
    // failure, keeping its errno.
    bool ok = ::fchmod(fd, static_cast<mode_t>(mode)) == 0 &&
              WriteAll(fd, static_cast<const char*>(data), size) && ::fsync(fd) == 0;
    // close and unlink can change errno, so the first error is kept here and restored before
    // returning.
    int saved = errno;
    // A delayed write error may surface only at close, so it counts as a failure, but it does not
    // replace an earlier one.
    if (::close(fd) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        saved = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        errno = saved;
        return false;
    }
    // The rename itself must reach the disk before we report success.
    int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

} // namespace win
