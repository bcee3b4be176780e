// Opening fetched files (see the header).
#include "core/opener.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string_view>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "core/appfolders.h"
#include "core/localpath.h"
#include "platform/base/process.h"
#include "platform/base/commondialogs.h"
#include "platform/base/modal.h"
#include "platform/base/winapp.h"

// Decides whether opening a file could run it, asks the user if so, and starts the chosen program
// as a separate process. Both entry points take the same path: IsRunnableFile judges the name,
// mode and first bytes, UserAgrees puts the question, and only a Yes leads to a start. The child
// is then handed to ReapInBackground, so neither call waits for the program to end. A success
// result therefore means started, not finished.
extern char** environ;

namespace {

// Programs, scripts and launchers that a desktop opener or a compatibility
// layer would run rather than show.
constexpr std::string_view kRunnableExtensions[] = {
    "desktop", "sh", "bash", "csh", "ksh", "zsh", "fish", "py", "pl", "rb", "php", "jar", "appimage", "run",
    "exe", "com", "bat", "cmd", "pif", "scr", "msi", "vbs", "js", "wsf", "ps1",
};

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Needed because OpenWithDialog starts the child in the file's own folder, where a relative path
// would point elsewhere: "a/b.txt" under "/home/u" becomes "/home/u/a/b.txt". getcwd allocates its
// result here, hence the free; when it fails, the root folder stands in.
std::string AbsoluteOf(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char* cwd = ::getcwd(nullptr, 0);
    std::string out = PathJoin(cwd ? cwd : "/", path);
    std::free(cwd);
    return out;
}

bool UserAgrees(const std::string& path, win::HWND owner) {
    win::CWinApp* app = win::AfxGetApp();
    std::string caption = app && !app->m_pszAppName.empty() ? app->m_pszAppName : "Harborline";
    std::string text = "\"" + path +
                       "\"\n\nThis file is a program, a script or a desktop entry: opening it may run it.\n"
                       "Open it anyway?";
    return win::MessageBox(owner, text.c_str(), caption.c_str(),
                           win::MB_YESNO | win::MB_ICONWARNING | win::MB_DEFBUTTON2) == win::IDYES;
}


} // namespace

// The name is tested before the disk is touched, so "setup.exe" counts as runnable without an
// execute bit, or even when it cannot be found.
bool IsRunnableFile(const std::string& path) {
    std::string_view ext = PathFindExt(path.c_str());
    for (std::string_view runnable : kRunnableExtensions)
        if (SameIgnoringCase(ext, runnable))
            return true;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
        return true;
    // Should the path have become a pipe since the stat, O_NONBLOCK keeps this open from hanging
    // the user-interface thread.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    char head[4] = {};
    ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    // A script mark needs two bytes and the ELF mark four, so the count read is checked before
    // either comparison.
    if (got >= 2 && head[0] == '#' && head[1] == '!')
        return true;
    return got == 4 && std::memcmp(head, "\x7f" "ELF", 4) == 0;
}

win::BOOL OpenDownloadedFile(const std::string& path, win::HWND owner) {
    if (path.empty())
        return win::FALSE;
    if (IsRunnableFile(path) && !UserAgrees(path, owner))
        return win::FALSE;
    pid_t pid = StartOpener(path, std::string());
    if (pid <= 0)
        return win::FALSE;
    win::ReapInBackground(pid);
    return win::TRUE;
}

win::BOOL OpenWithDialog(const std::string& path, win::HWND owner) {
    if (path.empty())
        return win::FALSE;
    // The program to open it with.
    win::FileDialogSpec spec;
    spec.owner = owner;
    spec.title = "Open With";
    spec.initialFolder = "/usr/bin";
    spec.flags = win::OFN_FILEMUSTEXIST;
    if (!win::RunFileDialog(spec))
        return win::FALSE;
    // Asked after the program was picked, so cancelling the dialog ends the matter without a
    // question.
    if (IsRunnableFile(path) && !UserAgrees(path, owner))
        return win::FALSE;
    const std::string program = spec.fileName;
    const std::string file = AbsoluteOf(path);
    const std::string folder(PathFolderPart(file));
    char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(file.c_str()), nullptr};
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return win::FALSE;
    // The folder change happens in the child only; the program's own working folder stays as it
    // is.
    if (!folder.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    // Only descriptors 0 to 2 reach the child, so it cannot hold our sockets or files open.
    pid_t pid = -1;
    int rc = ::posix_spawnp(&pid, program.c_str(), &actions, nullptr, argv, environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return win::FALSE;
    win::ReapInBackground(pid);
    return win::TRUE;
}
