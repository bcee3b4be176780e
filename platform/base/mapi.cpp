// Simple MAPI over sendmail and xdg-email.
#include "platform/base/mapi.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fcntl.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/base/localtime.h"

// Turns a MapiMessage into either a text piped to a mail command or a command line for a composer,
// and maps the program's exit code to a MAPI result. Both routes end in RunWithInput, which spawns
// the program, feeds it and waits for its end. A session is just a nonzero number: the route
// without a dialog asks for one, the dialog route does not look at it. No state is kept between
// calls; the command is looked up anew each time, so it may be gone between logon and send.
extern char** environ;

namespace win {
namespace {

constexpr int kMailWaitSeconds = 60;
constexpr int kExitNoUser = 67; // sendmail's EX_NOUSER

bool Executable(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Tries the folders in PATH order and returns the first hit, or an empty string. Empty entries are
// skipped: "/a::/b" looks in /a and /b, not in the current folder. An unset PATH falls back to two
// usual folders; a PATH set to nothing finds nothing.
std::string FindOnPath(const char* name) {
    const char* path = std::getenv("PATH");
    std::string list = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(':', start);
        if (end == std::string::npos)
            end = list.size();
        std::string folder = list.substr(start, end - start);
        if (!folder.empty()) {
            std::string candidate = folder + "/" + name;
            if (Executable(candidate))
                return candidate;
        }
        start = end + 1;
    }
    return {};
}

bool HasLineBreak(const char* text) {
    return text && (std::strchr(text, '\r') || std::strchr(text, '\n'));
}

std::string OneLine(const char* text) {
    std::string out = text ? text : "";
    for (char& c : out)
        if (c == '\r' || c == '\n')
            c = ' ';
    return out;
}

// Control characters other than tab fail too, so HeaderText encodes them instead of putting them
// raw into a header.
bool IsAscii(const std::string& text) {
    for (unsigned char c : text)
        if (c >= 0x80 || (c < 0x20 && c != '\t'))
            return false;
    return true;
}

// RFC 2047 encoded word for texts that are not plain ASCII.
std::string HeaderText(const std::string& text) {
    if (IsAscii(text))
        return text;
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out = "=?UTF-8?B?";
    std::size_t i = 0;
    while (i + 2 < text.size()) {
        unsigned v = unsigned(static_cast<unsigned char>(text[i])) << 16 |
                     unsigned(static_cast<unsigned char>(text[i + 1])) << 8 | static_cast<unsigned char>(text[i + 2]);
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += alphabet[(v >> 6) & 63];
        out += alphabet[v & 63];
        i += 3;
    }
    // One byte left over gives two letters and "==", two give three letters and "=". The bytes C3
    // A9 make v = 0xC3A900, the six-bit values 48, 58 and 36, and so "w6k=".
    if (i < text.size()) {
        unsigned v = unsigned(static_cast<unsigned char>(text[i])) << 16;
        if (i + 1 < text.size())
            v |= unsigned(static_cast<unsigned char>(text[i + 1])) << 8;
        out += alphabet[v >> 18];
        out += alphabet[(v >> 12) & 63];
        out += i + 1 < text.size() ? alphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out + "?=";
}

// Inside quotes a quote or backslash needs a backslash before it. An encoded word must not stand
// in quotes, so a non-ASCII name is returned without them.
std::string QuotedName(const std::string& name) {
    if (!IsAscii(name))
        return HeaderText(name);
    std::string out = "\"";
    for (char c : name) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// Runs argv with text on its standard input; its exit code, -1 when it
// could not run or was stopped after the time-out.
int RunWithInput(const std::vector<std::string>& argv, const std::string* input) {
    int pipeFds[2] = {-1, -1};
    // Close-on-exec keeps the write end out of programs that other threads spawn meanwhile; a
    // stray copy would keep the command from seeing the end of its input.
    if (input && ::pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    std::vector<char*> args;
    // The pointers reach into argv's strings, which outlive the spawn call. argv[0] must be a
    // path, since posix_spawn does not search PATH.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    // The copy on descriptor 0 loses the close-on-exec flag and so survives into the program.
    // Without input the program keeps our standard input.
    if (input)
        ::posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // Spawned before SIGPIPE is blocked below, because the child takes over this thread's signal
    // mask.
    int rc = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    // With our read end still open, writing to a command that has ended would fill the pipe and
    // block instead of failing with EPIPE.
    if (input)
        ::close(pipeFds[0]);
    if (rc != 0) {
        if (input)
            ::close(pipeFds[1]);
        return -1;
    }
    if (input) {
        std::size_t sent = 0;
        // A command that stops reading must not end us: SIGPIPE is held for
        // this thread while it writes, and one that came is taken away.
        sigset_t pipeSignal, old;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        ::pthread_sigmask(SIG_BLOCK, &pipeSignal, &old);
        bool broken = false;
        while (sent < input->size()) {
            ssize_t n = ::write(pipeFds[1], input->data() + sent, input->size() - sent);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                broken = errno == EPIPE;
                break;
            }
            sent += std::size_t(n);
        }
        ::close(pipeFds[1]);
        // The pending signal must be taken before the old mask returns, or it would be delivered
        // at that moment. The zero time-out makes this a look, not a wait.
        if (broken) {
            timespec none{0, 0};
            ::sigtimedwait(&pipeSignal, nullptr, &none);
        }
        ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kMailWaitSeconds);
    int status = 0;
    for (;;) {
        pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid)
            break;
        if (r < 0 && errno != EINTR)
            return -1;
        // After the kill a blocking waitpid collects the child, so no zombie stays behind.
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

// A path named in HRBL_SENDMAIL is final: if it does not exist the result is empty, if it cannot
// be run it still comes back, with *usable false; neither case falls back to the fixed places. An
// empty result leaves *usable true, so callers must test both.
std::string MailCommandPath(bool* usable) {
    if (usable)
        *usable = true;
    const char* named = std::getenv("HRBL_SENDMAIL");
    if (named && *named) {
        std::string path = named;
        struct stat st{};
        if (::stat(path.c_str(), &st) != 0)
            return {};
        if (usable)
            *usable = Executable(path);
        return path;
    }
    for (const char* path : {"/usr/sbin/sendmail", "/usr/lib/sendmail"})
        if (Executable(path))
            return path;
    return {};
}

std::string MailComposerPath() {
    return FindOnPath("xdg-email");
}

ULONG MAPILogon(ULONG_PTR, const char*, const char*, ULONG, ULONG, LHANDLE* session) {
    if (!session)
        return MAPI_E_FAILURE;
    *session = 0;
    bool usable = false;
    if (MailCommandPath(&usable).empty() || !usable)
        return MAPI_E_LOGIN_FAILURE;
    *session = 1; // the mail command keeps no session of its own
    return SUCCESS_SUCCESS;
}

ULONG MAPILogoff(LHANDLE session, ULONG_PTR, ULONG, ULONG) {
    return session ? SUCCESS_SUCCESS : MAPI_E_INVALID_SESSION;
}

// One bad recipient refuses the whole message, so it never goes to only some of them. The headers
// end with a blank line, then the body follows.
std::string ComposeMailText(const MapiMessage& message, ULONG* result) {
    *result = SUCCESS_SUCCESS;
    std::string to, cc;
    for (ULONG i = 0; i < message.nRecipCount; ++i) {
        const MapiRecipDesc& r = message.lpRecips[i];
        const char* address = r.lpszAddress && *r.lpszAddress ? r.lpszAddress : r.lpszName;
        // A comma would turn one entry into two addresses, because the list is joined with commas
        // in its header.
        if (!address || !*address || HasLineBreak(address) || std::strchr(address, ',')) {
            *result = MAPI_E_UNKNOWN_RECIPIENT;
            return {};
        }
        std::string& list = r.ulRecipClass == MAPI_CC ? cc : to;
        // Recipients of other classes have their address checked but do not reach the headers; a
        // message with only such recipients is refused below.
        if (r.ulRecipClass != MAPI_TO && r.ulRecipClass != MAPI_CC)
            continue;
        if (!list.empty())
            list += ", ";
        list += address;
    }
    if (to.empty() && cc.empty()) {
        *result = MAPI_E_UNKNOWN_RECIPIENT;
        return {};
    }
    std::string text;
    std::string user = GetUserName();
    if (message.lpOriginator && message.lpOriginator->lpszName && *message.lpOriginator->lpszName)
        text += "From: " + QuotedName(OneLine(message.lpOriginator->lpszName)) + " <" + user + ">\n";
    if (!to.empty())
        text += "To: " + to + "\n";
    if (!cc.empty())
        text += "Cc: " + cc + "\n";
    text += "Subject: " + HeaderText(OneLine(message.lpszSubject)) + "\n";
    text += "MIME-Version: 1.0\nContent-Type: text/plain; charset=UTF-8\nContent-Transfer-Encoding: 8bit\n\n";
    // Local line ends for the mail command.
    const char* body = message.lpszNoteText ? message.lpszNoteText : "";
    // The \r of a \r\n pair is dropped and a lone \r becomes \n, so "a\r\nb\rc" turns into three
    // lines; the last line end is added after the loop.
    for (const char* p = body; *p; ++p) {
        if (*p == '\r' && p[1] == '\n')
            continue;
        text += *p == '\r' ? '\n' : *p;
    }
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    return text;
}

// MAPI_DIALOG chooses the route. With the dialog, success means that the composer program exited
// with 0, not that the user sent the mail.
ULONG MAPISendMail(LHANDLE session, ULONG_PTR, const MapiMessage* message, ULONG flags, ULONG) {
    if (!message)
        return MAPI_E_FAILURE;
    if (flags & MAPI_DIALOG) {
        std::string composer = MailComposerPath();
        if (composer.empty())
            return MAPI_E_FAILURE;
        std::vector<std::string> argv{composer};
        if (message->lpszSubject && *message->lpszSubject) {
            argv.push_back("--subject");
            argv.push_back(OneLine(message->lpszSubject));
        }
        if (message->lpszNoteText && *message->lpszNoteText) {
            argv.push_back("--body");
            argv.push_back(message->lpszNoteText);
        }
        for (ULONG i = 0; i < message->nFileCount; ++i) {
            const MapiFileDesc& f = message->lpFiles[i];
            if (!f.lpszPathName || !*f.lpszPathName)
                continue;
            if (::access(f.lpszPathName, R_OK) != 0)
                return MAPI_E_ATTACHMENT_NOT_FOUND;
            argv.push_back("--attach");
            argv.push_back(f.lpszPathName);
        }
        for (ULONG i = 0; i < message->nRecipCount; ++i) {
            const MapiRecipDesc& r = message->lpRecips[i];
            const char* address = r.lpszAddress ? r.lpszAddress : r.lpszName;
            if (!address || !*address)
                continue;
            // A leading '-' would be read by the composer as an option.
            if (HasLineBreak(address) || address[0] == '-')
                return MAPI_E_UNKNOWN_RECIPIENT;
            if (r.ulRecipClass == MAPI_CC)
                argv.push_back("--cc");
            argv.push_back(address);
        }
        int code = RunWithInput(argv, nullptr);
        return code == 0 ? SUCCESS_SUCCESS : MAPI_E_FAILURE;
    }
    if (!session)
        return MAPI_E_INVALID_SESSION;
    if (message->nFileCount)
        return MAPI_E_NOT_SUPPORTED; // attachments go through the composer
    ULONG result = SUCCESS_SUCCESS;
    std::string text = ComposeMailText(*message, &result);
    if (result != SUCCESS_SUCCESS)
        return result;
    bool usable = false;
    std::string command = MailCommandPath(&usable);
    if (command.empty() || !usable)
        return MAPI_E_FAILURE;
    int code = RunWithInput({command, "-t", "-i"}, &text);
    if (code == 0)
        return SUCCESS_SUCCESS;
    return code == kExitNoUser ? MAPI_E_UNKNOWN_RECIPIENT : MAPI_E_FAILURE;
}

} // namespace win
