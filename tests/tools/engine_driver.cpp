// engine-driver: one job through the real engine threads against a server
// named on the command line, for the integration tests and for anyone
// checking a server by hand.
//
//   engine-driver [options] ACTION ARGS...
//
// The driver is the engine's main window and transfer queue: it prints every
// session-log line and one line per queue status update as they come, frees
// what each message carries as the main window does, answers the engine's
// questions from the flags, and takes folders the engine hands to the queue
// as the queue would (new rows, started as the next job on the same
// session). It exits 0 only when the job succeeded, 1 when it failed, 2 on
// a usage error and 3 when the job did not end in time.
//
// Threads: the driver's own thread serves its queue; the connection slot
// and the engine thread are the program's own.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <vector>

#include "ftpclient/services.h"
#include "ftpengine/asyncrequestdata.h"
#include "ftpengine/certificateinfo.h"
#include "ftpengine/enginehost.h"
#include "ftpengine/ftprecords.h"
#include "ftpengine/ftpthread.h"
#include "ftpengine/messagepayloads.h"
#include "ftpengine/progressthread.h"
#include "platform/base/messages.h"
#include "platform/base/sync.h"
#include "platform/base/winthread.h"
#include "shared/fetchedfile.h"
#include "shared/ftpmessages.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kExitSuccess = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitTimeOut = 3;

// Overwrite answers of the question's buttons, and the delete question's.
constexpr int kAnswerOverwrite = 6;
// A number only has meaning with its question: 6 is overwrite for an existing target and yes for a
// delete. OnAsyncRequest therefore picks the answer by the request's type.
constexpr int kAnswerSkip = 7;
constexpr int kAnswerResume = 8;
constexpr int kAnswerYes = 6;

// The defaults in brackets are typed by hand. The ones that apply are the initial values in
// DriverOptions, so a changed default has to be changed in both places.
const char* const kUsage =
    "usage: engine-driver [options] ACTION ARGS...\n"
    "actions:\n"
    "  list DIR                 list a remote folder\n"
    "  get REMOTE LOCALDIR      download a file (-r: the folder REMOTE's contents) into LOCALDIR\n"
    "  put LOCAL REMOTEDIR      upload a file (-r: the folder LOCAL's contents) into REMOTEDIR\n"
    "  mirror-get REMOTE LOCAL  make the local folder like the remote one\n"
    "  mirror-put LOCAL REMOTE  make the remote folder like the local one\n"
    "  delete PATH...           delete remote files; a PATH ending in '/' is a folder with its contents\n"
    "  mkdir PATH               make a remote folder\n"
    "  rename FROM TO           rename a remote file or folder\n"
    "  move PATH... DIR         move remote files into the remote folder DIR\n"
    "options:\n"
    "  --host H (127.0.0.1)  --port N (21)  --user U (anonymous)\n"
    "  --password-env NAME   the variable that holds the password (HRBL_FTP_PASSWORD)\n"
    "  --tls none|explicit|implicit   --active (passive by default)   --mode-z\n"
    "  --limit KBPS          download and upload speed limit\n"
    "  --mode binary|ascii|auto (binary)\n"
    "  --overwrite | --resume   answer to an existing target (else it is skipped)\n"
    "  --trust-cert          accept a certificate that does not verify\n"
    "  --socks none|socks4|socks4a|socks5|http   the SOCKS or HTTP CONNECT proxy (none)\n"
    "  --socks-host H (127.0.0.1)  --socks-port N (1080)  --socks-user U (none: no authentication)\n"
    "  --socks-password-env NAME   the variable that holds its password (HRBL_SOCKS_PASSWORD)\n"
    "  --ftp-proxy KIND      the FTP proxy's logon, by name or number (none):\n"
    "                        0 none, 1 site, 2 user-after-logon, 3 open, 4 transparent,\n"
    "                        5 user-at-host, 6 proxyuser-at-host, 7 user-at-host-proxyuser,\n"
    "                        8 user-at-proxyuser-at-host\n"
    "  --ftp-proxy-host H (127.0.0.1)  --ftp-proxy-port N (2121)  --ftp-proxy-user U\n"
    "  --ftp-proxy-password-env NAME   the variable that holds its password (HRBL_FTP_PROXY_PASSWORD)\n"
    "  -r, --recursive       get/put whole folders\n"
    "  --move                get: delete the remote file after its download\n"
    "  --no-new --replace --mirror-delete   mirror: leave new files, update only newer ones,\n"
    "                        delete what the source lacks\n"
    "  --timeout S (30)  --retries N (3)  --retry-delay S (2)  --deadline S (600)\n";

// ParseOptions fills this once and the rest of the driver only reads it. DriverWindow keeps a
// reference to it, so it must outlive the window. Passwords are not options: the command line
// names the environment variables that hold them, and Run looks those up.
struct DriverOptions {
    std::string host = "127.0.0.1";
    int port = kDefaultFtpPort;
    std::string user = "anonymous";
    std::string passwordEnv = "HRBL_FTP_PASSWORD";
    int protocol = kProtocolPlain;
    bool passive = true;
    bool modeZ = false;
    int limit = 0;
    int transferMode = kTransferBinary;
    int overwriteAnswer = kAnswerSkip;
    bool trustCert = false;
    int socksType = kSocksNone;
    std::string socksHost = "127.0.0.1";
    int socksPort = kDefaultSocksPort;
    std::string socksUser;
    std::string socksPasswordEnv = "HRBL_SOCKS_PASSWORD";
    int logonType = kProxyLogonNone;
    std::string proxyHost = "127.0.0.1";
    int proxyPort = kDefaultProxyPort;
    std::string proxyUser;
    std::string proxyPasswordEnv = "HRBL_FTP_PROXY_PASSWORD";
    bool recursive = false;
    bool move = false;
    bool mirrorNew = true;
    bool mirrorReplace = false;
    bool mirrorDelete = false;
    int timeout = 30;
    int retries = 3;
    int retryDelay = 2;
    int deadline = 600;
    std::string action;
    std::vector<std::string> args;
};

// Takes a whole decimal number from 0 to 1000000000 and leaves value alone on failure. strtol
// stops at the first character it can't use, so "12x" is refused because end then points at the
// "x".
bool ParseNumber(const char* text, int& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    // An empty text needs its own test, since strtol returns 0 for it with end already at the
    // terminator. A number too large for long comes back as the largest long, which is over the
    // limit and so refused as well.
    if (!text[0] || *end || parsed < 0 || parsed > 1000000000)
        return false;
    value = static_cast<int>(parsed);
    return true;
}

// The FTP proxy's logon types by their names; the index is the type.
const char* const kLogonTypeNames[] = {"none",
                                       "site",
                                       "user-after-logon",
                                       "open",
                                       "transparent",
                                       "user-at-host",
                                       "proxyuser-at-host",
                                       "user-at-host-proxyuser",
                                       "user-at-proxyuser-at-host"};

// Accepts the name or its number: "open" and "3" both give 3. The number is compared as text, so
// "03" matches nothing. The table's order is the meaning of the result, so a new name can only be
// added at the place of its number.
bool ParseLogonType(const std::string& text, int& type) {
    for (int i = 0; i < static_cast<int>(std::size(kLogonTypeNames)); ++i) {
        if (text == kLogonTypeNames[i] || text == std::to_string(i)) {
            type = i;
            return true;
        }
    }
    return false;
}

// Here each name is paired with its constant, so the order of the rows is free. Numbers are not
// accepted, and type is left alone when no name matches.
bool ParseSocksType(const std::string& text, int& type) {
    static const std::pair<const char*, int> kTypes[] = {{"none", kSocksNone},
                                                         {"socks4", kSocks4},
                                                         {"socks4a", kSocks4A},
                                                         {"socks5", kSocks5},
                                                         {"http", kSocksHttpConnect}};
    for (const auto& [name, value] : kTypes) {
        if (text == name) {
            type = value;
            return true;
        }
    }
    return false;
}

// One pass over the arguments. Options may stand before, between or after the plain words; the
// first plain word is the action and the others are its arguments. When an option is repeated, the
// last one counts. False means a usage error, and o may then be half filled.
bool ParseOptions(int argc, char** argv, DriverOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // Moves i on to the option's value, so the loop does not read it again as an argument of
        // its own. It returns null when the option is the last word. The next word is taken
        // whatever it looks like, even with a leading dash.
        auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
        auto number = [&](int& out) {
            const char* text = value();
            return text && ParseNumber(text, out);
        };
        if (arg == "--host") {
            const char* v = value();
            if (!v)
                return false;
            o.host = v;
        } else if (arg == "--port") {
            // ParseNumber has already refused negative numbers, so only 0 and values above 65535
            // are left to rule out.
            if (!number(o.port) || o.port == 0 || o.port > 65535)
                return false;
        } else if (arg == "--user") {
            const char* v = value();
            if (!v)
                return false;
            o.user = v;
        } else if (arg == "--password-env") {
            const char* v = value();
            if (!v)
                return false;
            o.passwordEnv = v;
        } else if (arg == "--tls") {
            const char* v = value();
            if (!v)
                return false;
            const std::string kind = v;
            if (kind == "none")
                o.protocol = kProtocolPlain;
            else if (kind == "explicit")
                o.protocol = kProtocolAuthTls;
            else if (kind == "implicit")
                o.protocol = kProtocolImplicitTls;
            else
                return false;
        } else if (arg == "--active") {
            o.passive = false;
        } else if (arg == "--passive") {
            o.passive = true;
        } else if (arg == "--mode-z") {
            o.modeZ = true;
        } else if (arg == "--limit") {
            if (!number(o.limit))
                return false;
        } else if (arg == "--mode") {
            const char* v = value();
            if (!v)
                return false;
            const std::string mode = v;
            if (mode == "binary")
                o.transferMode = kTransferBinary;
            else if (mode == "ascii")
                o.transferMode = kTransferAscii;
            else if (mode == "auto")
                o.transferMode = kTransferAuto;
            else
                return false;
        } else if (arg == "--overwrite") {
            o.overwriteAnswer = kAnswerOverwrite;
        } else if (arg == "--resume") {
            // --overwrite and --resume write the same field, so the later of the two wins. With
            // neither, the answer stays kAnswerSkip.
            o.overwriteAnswer = kAnswerResume;
        } else if (arg == "--trust-cert") {
            o.trustCert = true;
        } else if (arg == "--socks") {
            const char* v = value();
            if (!v || !ParseSocksType(v, o.socksType))
                return false;
        } else if (arg == "--socks-host" || arg == "--socks-user" || arg == "--socks-password-env" ||
                   arg == "--ftp-proxy-host" || arg == "--ftp-proxy-user" || arg == "--ftp-proxy-password-env") {
            const char* v = value();
            if (!v)
                return false;
            // The last branch has no test of its own and stands for --ftp-proxy-password-env. An
            // option name added to the condition above needs its own branch here, or its value
            // lands in proxyPasswordEnv.
            std::string& target = arg == "--socks-host"           ? o.socksHost
                                  : arg == "--socks-user"         ? o.socksUser
                                  : arg == "--socks-password-env" ? o.socksPasswordEnv
                                  : arg == "--ftp-proxy-host"     ? o.proxyHost
                                  : arg == "--ftp-proxy-user"     ? o.proxyUser
                                                                  : o.proxyPasswordEnv;
            target = v;
        } else if (arg == "--socks-port" || arg == "--ftp-proxy-port") {
            int& port = arg == "--socks-port" ? o.socksPort : o.proxyPort;
            if (!number(port) || port == 0 || port > 65535)
                return false;
        } else if (arg == "--ftp-proxy") {
            const char* v = value();
            if (!v || !ParseLogonType(v, o.logonType))
                return false;
        } else if (arg == "-r" || arg == "--recursive") {
            o.recursive = true;
        } else if (arg == "--move") {
            o.move = true;
        } else if (arg == "--no-new") {
            o.mirrorNew = false;
        } else if (arg == "--replace") {
            o.mirrorReplace = true;
        } else if (arg == "--mirror-delete") {
            o.mirrorDelete = true;
        } else if (arg == "--timeout") {
            if (!number(o.timeout))
                return false;
        } else if (arg == "--retries") {
            if (!number(o.retries))
                return false;
        } else if (arg == "--retry-delay") {
            if (!number(o.retryDelay))
                return false;
        } else if (arg == "--deadline") {
            if (!number(o.deadline))
                return false;
        } else if (arg.size() > 1 && arg[0] == '-') {
            // Any word of two or more characters with a leading dash ends up here once no option
            // has matched. A local file named "-x" has to be given as "./-x"; a lone "-" counts as
            // a plain word.
            std::fprintf(stderr, "engine-driver: unknown option %s\n", arg.c_str());
            return false;
        } else if (o.action.empty()) {
            o.action = arg;
        } else {
            o.args.push_back(arg);
        }
    }
    // These counts are what lets MakeCommand and MakeTransfer index args without checking. For
    // example, move needs two words: at least one source and the target folder. An unknown or
    // absent action falls through to false.
    const std::size_t n = o.args.size();
    const std::string& a = o.action;
    if (a == "list" || a == "mkdir")
        return n == 1;
    if (a == "get" || a == "put" || a == "mirror-get" || a == "mirror-put" || a == "rename")
        return n == 2;
    if (a == "delete")
        return n >= 1;
    if (a == "move")
        return n >= 2;
    return false;
}

// Reads a message parameter that carries a char pointer, with null as the empty text. The result
// is a copy, so it stays valid after the handler has freed the message's payload.
std::string TextOf(std::uintptr_t value) {
    const char* text = reinterpret_cast<const char*>(value);
    return text ? text : "";
}

// "/a/b/c" -> "/a/b" and "c"; "c" -> "" and "c"; "/c" -> "/" and "c".
void SplitPath(std::string path, char separator, std::string& folder, std::string& name) {
    // Trailing separators go first, so "/a/b/" splits into "/a" and "b" instead of leaving an
    // empty name. The size test keeps "/" itself, which gives the folder "/" and an empty name.
    while (path.size() > 1 && path.back() == separator)
        path.pop_back();
    const std::size_t at = path.rfind(separator);
    if (at == std::string::npos) {
        folder.clear();
        name = path;
        return;
    }
    // For a separator at the very start, substr(0, 0) would give an empty folder, which here means
    // that the path named none. The root is therefore written out.
    folder = at == 0 ? std::string(1, separator) : path.substr(0, at);
    name = path.substr(at + 1);
}

// Puts the current folder in front of a relative path without tidying the result: "../x" in
// /home/u becomes "/home/u/../x". If the current folder can't be read, the path comes back as it
// was given.
std::string Absolute(const std::string& path) {
    if (!path.empty() && path[0] == '/')
        return path;
    char here[4096];
    if (!::getcwd(here, sizeof here))
        return path;
    return std::string(here) + "/" + path;
}

// The main window and transfer queue of the driver's one session.
class DriverWindow : public win::WindowTarget, public EngineHost {
public:
    // The current host is remembered in the initializer list, before SetEngineHost replaces it in
    // the body. The other way round, the window would remember itself and the destructor could not
    // put the earlier host back.
    explicit DriverWindow(const DriverOptions& options) : m_options(options), m_previousHost(&GetEngineHost()) {
        win::CreateMessageWindow(this);
        SetEngineHost(this);
    }
    // Engine threads reach the driver through the host and the window handle, so Run waits for
    // them to end before its window goes out of scope. Folders handed over but not taken by Run
    // are still owned here and are freed.
    ~DriverWindow() override {
        SetEngineHost(m_previousHost);
        FreeFolderList(m_handedOver);
        if (m_hWnd)
            win::DestroyWindow(m_hWnd);
    }

    // EngineHost.
    // The program log repeats the session log's lines: not printed.
    void WriteLog(const std::string&, const std::string&) override {}
    win::HWND MainWindow() override { return m_hWnd; }
    bool QuietMode() override { return false; }
    bool ShellUploadJob() override { return false; }
    std::string JobName() override { return "engine-driver"; }
    EngineOptions Options() override {
        EngineOptions o;
        o.KeepAlive = 0;
        o.Compression = m_options.modeZ ? 1 : 0;
        // The single --limit value serves both directions.
        o.DownloadSpeed = o.UploadSpeed = m_options.limit;
        o.UploadPrompt = o.DownloadPrompt = 1;
        // Run writes the same timeout, retry delay and retry count into the SiteInfo of the
        // connection. A change to one of these settings has to reach both places.
        o.Timeout = m_options.timeout;
        o.Wait = m_options.retryDelay;
        o.Retry = m_options.retries;
        return o;
    }
    void PlayConnectSound() override {}
    std::string TransferErrorText(int result) override { return GetTransferErrorText(result); }

    const win::MessageMap* GetMessageMap() const override {
        using M = win::MessageMapOf<DriverWindow>;
        using D = DriverWindow;
        using namespace payloads;
        // A third entry in a row names the function that frees what the message carries. The
        // handler calls that same function when it is finished, so the two must stay in step.
        // OnAsyncRequest is the exception: it sends its request back to the engine instead. The
        // template argument of OnLog and OnNote picks the printed word, which lets the transfer
        // messages share the handlers of the plain ones.
        static const M map{
            {WM_FTP_LOG_STATUS, &D::OnLog<0>, FreeTwoTexts},
            {WM_FTP_LOG_ERROR, &D::OnLog<1>, FreeTwoTexts},
            {WM_FTP_LOG_REPLY, &D::OnLog<2>, FreeTwoTexts},
            {WM_FTP_LOG_COMMAND, &D::OnLog<3>, FreeTwoTexts},
            {WM_FTP_LOG_STATUS_TRANSFER, &D::OnLog<0>, FreeTwoTexts},
            {WM_FTP_LOG_ERROR_TRANSFER, &D::OnLog<1>, FreeTwoTexts},
            {WM_FTP_LOG_REPLY_TRANSFER, &D::OnLog<2>, FreeTwoTexts},
            {WM_FTP_LOG_COMMAND_TRANSFER, &D::OnLog<3>, FreeTwoTexts},
            {WM_FTP_LOG_LOGGED_ON, &D::OnNote<0>},
            {WM_FTP_LOG_CONNECTING, &D::OnNote<1>},
            {WM_FTP_LOG_CONNECT_FAILED, &D::OnNote<2>},
            {WM_FTP_LOG_LOGGED_ON_TRANSFER, &D::OnNote<0>},
            {WM_FTP_LOG_CONNECTING_TRANSFER, &D::OnNote<1>},
            {WM_FTP_LOG_CONNECT_FAILED_TRANSFER, &D::OnNote<2>},
            {WM_FTP_CONNECTED, &D::OnIgnored},
            {WM_FTP_SESSION_CLOSED, &D::OnIgnored},
            {WM_FTP_THREAD_ENDED, &D::OnIgnored},
            {WM_FTP_TASK_DONE, &D::OnIgnored},
            {WM_FTP_TASK_RESULT, &D::OnIgnored},
            {WM_FTP_LISTING_STATE, &D::OnIgnored},
            {WM_FTP_QUEUE_UPDATE, &D::OnQueueUpdate, FreeQueueUpdate},
            {WM_FTP_LISTING_WINDOW, &D::OnListing, FreeListing},
            {WM_FTP_FOLDER_CHANGED, &D::OnFolderChanged, FreeLParamText},
            {WM_FTP_SAVE_PASSWORD, &D::OnIgnoredText, FreeWParamText},
            {WM_FTP_SAVE_PROXY_PASSWORD, &D::OnIgnoredText, FreeWParamText},
            {WM_FTP_FILES_CHANGED, &D::OnFilesChanged, FreeFilesChanged},
            {WM_FTP_ASYNC_REQUEST, &D::OnAsyncRequest, FreeRequest},
            {WM_FTP_OPEN_DOWNLOADED, &D::OnOpenDownloaded, FreeOpenDownloaded},
        };
        return &map;
    }

    // The queue's next job: folders the engine handed over, with rows.
    FolderEntry* TakeHandedOver() {
        // Clearing the member makes the caller the only owner of the list: Run frees it after
        // posting it, and the destructor frees only what was never taken. The result is null when
        // nothing was handed over.
        FolderEntry* folders = m_handedOver;
        m_handedOver = nullptr;
        return folders;
    }
    // Lets a waiting condition look for folders without taking them, since Serve may evaluate it
    // many times.
    bool HasHandedOver() const { return m_handedOver != nullptr; }
    // A row number for a folder or file the driver made.
    win::HTREEITEM NewRow() { return reinterpret_cast<win::HTREEITEM>(++m_lastRow); }

    // What the current job saw.
    bool failed = false;
    // Set from the text of a log line in OnLog. Run asks for it before it calls a transfer or
    // delete a success, so a job that merely stops is not one.
    bool ended = false;        // a job's end line
    bool nothingToDo = false;  // a mirror that found nothing
    // Counts over the whole session, not per job. The first listing tells Run that the logon is
    // complete; later Run compares the count with the one it noted before posting the job.
    int listings = 0;
    std::vector<std::string> listedPaths;
    // Also kept for the whole session. Run notes the sizes of this list and of errorLines before
    // the job, and so judges only the lines that came after.
    std::vector<std::string> statusLines;
    std::vector<std::string> errorLines;
    // Zero until Run has found the engine thread. OnAsyncRequest posts its answers to this id.
    win::DWORD engineThread = 0;

private:
    // Gives FreeFetchedFileInfo the two-parameter form that the message map wants. The payload
    // travels in wParam; lParam is not used.
    static void FreeOpenDownloaded(win::WPARAM wParam, win::LPARAM) {
        FreeFetchedFileInfo(reinterpret_cast<FetchedFileInfo*>(wParam));
    }

    // Standard output is fully buffered when it goes to a pipe or file, so each line is flushed
    // for a reader that follows the run.
    void Print(const char* kind, const std::string& text) {
        std::printf("%s: %s\n", kind, text.c_str());
        std::fflush(stdout);
    }

    // Kind is the index into kinds: 0 status, 1 error, 2 reply, 3 command. All four are printed,
    // but only status and error lines are kept, because Run's verdict needs no others.
    template <int Kind>
    win::LRESULT OnLog(win::WPARAM wParam, win::LPARAM lParam) {
        static const char* const kinds[] = {"status", "error", "reply", "command"};
        // The copy is made before FreeTwoTexts releases the message's texts; the line is used and
        // stored from the copy alone.
        const std::string line = TextOf(static_cast<std::uintptr_t>(lParam));
        Print(kinds[Kind], line);
        if (Kind == 0) {
            statusLines.push_back(line);
            // The end of a job is recognised by the exact wording of its last line. If the
            // engine's wording changes, these texts must follow, or ended stays false and Run
            // reports a failure for a job that went through.
            if (line == "File transfer is done." || line == "Delete is completed." || line == "Mirroring is done.")
                ended = true;
        } else if (Kind == 1) {
            errorLines.push_back(line);
            // A mirror without differences says so in an error line and not in one of the status
            // lines above. It counts as an end, so that two equal folders can still give a
            // success.
            if (line == "Nothing in the mirror to-do-list")
                ended = nothingToDo = true;
        }
        payloads::FreeTwoTexts(wParam, lParam);
        return 1;
    }

    // These messages bring nothing to free, and the printed text depends on Kind alone.
    template <int Kind>
    win::LRESULT OnNote(win::WPARAM, win::LPARAM) {
        static const char* const notes[] = {"logged on", "connecting", "connect failed"};
        Print("session", notes[Kind]);
        return 1;
    }

    win::LRESULT OnIgnored(win::WPARAM, win::LPARAM) { return 1; }
    // The text is freed without being printed, so what the password messages bring does not reach
    // the output.
    win::LRESULT OnIgnoredText(win::WPARAM wParam, win::LPARAM lParam) {
        payloads::FreeWParamText(wParam, lParam);
        return 1;
    }

    // Gives every folder and file a row of its own, as the queue does for
    // what it is handed.
    void GiveRows(FolderEntry* folders) {
        // Only entries without a row get one, so rows given earlier stay as they are. For a
        // single-file download, MakeTransfer has already used row 1 for the folder and row 2 for
        // the file, and new entries here go on from 3. A file's row is kept in Work4.
        for (FolderEntry* folder = folders; folder; folder = folder->Next) {
            if (!folder->QueueRow)
                folder->QueueRow = NewRow();
            for (FileEntry* file = folder->Files; file; file = file->Next)
                if (!file->Work4)
                    file->Work4 = NewRow();
        }
    }

    // Handles two kinds of message. One hands over folders, which are queued in m_handedOver for
    // Run to post as the next job; the others report on a row and may mark the run as failed. Both
    // are printed, and both end in FreeQueueUpdate.
    win::LRESULT OnQueueUpdate(win::WPARAM wParam, win::LPARAM lParam) {
        auto* update = reinterpret_cast<QueueStatusUpdate*>(lParam);
        if (!update)
            return 1;
        const auto row = static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(update->QueueRow));
        char line[256];
        if (wParam == kQueueAddFolders) {
            FolderEntry* folders = update->NewFolders;
            FolderEntry* parent = update->ParentFolder;
            // The pointers are cleared so that FreeQueueUpdate at the end gets the record without
            // them; the new folders live on in m_handedOver.
            update->NewFolders = update->ParentFolder = nullptr; // both are ours now
            // Folders of the list before the handed ones are finished: the
            // queue keeps only what is still to do.
            if (parent && parent != folders) {
                // Walks the links of the parent list until one points at the first handed folder,
                // and cuts there. With A, B, C, D and C handed over, A and B are freed while C and
                // D stay. If the handed folders are not part of that list, the walk stops at its
                // end and the whole parent list is freed.
                FolderEntry** link = &parent;
                while (*link && *link != folders)
                    link = &(*link)->Next;
                *link = nullptr;
                FreeFolderList(parent);
            }
            int count = 0;
            for (FolderEntry* folder = folders; folder; folder = folder->Next)
                ++count;
            GiveRows(folders);
            std::snprintf(line, sizeof line, "add row=%llu folders=%d", row, count);
            // Appends at the end, so folders handed over more than once before Run takes them keep
            // their order of arrival. An empty list needs no special case, because tail then
            // points at m_handedOver itself.
            FolderEntry** tail = &m_handedOver;
            while (*tail)
                tail = &(*tail)->Next;
            *tail = folders;
        } else {
            const char* kind = wParam == kQueueUpdateFields ? "update" : wParam == kQueueRemoveRow ? "remove" : "?";
            std::snprintf(line, sizeof line, "%s row=%llu level=%d state=%d result=%d mask=0x%02x bytes=%lld", kind,
                          row, update->FileLevel, update->State, update->Result, update->Mask,
                          static_cast<long long>(update->Bytes));
            // The mask tells which fields of the update count, so State is looked at only when its
            // bit is set. Nothing resets failed: one failed item makes the whole run a failure,
            // even if the items after it succeed.
            if (wParam == kQueueUpdateFields && (update->Mask & kQueueMaskState)) {
                // At level 0, a failed state with result 908 is let through. The same state with
                // any other result, or at another level, counts as a failure.
                const bool nothing = update->FileLevel == 0 && update->Result == 908;
                if (update->State == kQueueStateFailed && !nothing)
                    failed = true;
                if (update->FileLevel == 1 && update->State == 6)
                    failed = true;
            }
        }
        Print("queue", line);
        payloads::FreeQueueUpdate(wParam, lParam);
        return 1;
    }

    win::LRESULT OnListing(win::WPARAM wParam, win::LPARAM lParam) {
        auto* record = reinterpret_cast<ListingRecord*>(lParam);
        const std::string path = record ? record->Path : std::string();
        // The entries are counted in a pass of their own because the line with the total is
        // printed before them. An empty folder has a null list and prints "(0 entries)".
        int count = 0;
        for (auto* entry = reinterpret_cast<FileEntry*>(wParam); entry; entry = entry->Next)
            ++count;
        Print("listing", path + " (" + std::to_string(count) + " entries)");
        for (auto* entry = reinterpret_cast<FileEntry*>(wParam); entry; entry = entry->Next)
            std::printf("entry: %s\t%lld\t%s\n", entry->Name.c_str(), static_cast<long long>(entry->Size),
                        entry->IsFolder ? "folder" : "file");
        std::fflush(stdout);
        // Raised for an empty folder too, so listing one is still a success and an empty start
        // folder still shows that the logon is complete.
        ++listings;
        listedPaths.push_back(path);
        payloads::FreeListing(wParam, lParam);
        return 1;
    }

    win::LRESULT OnFolderChanged(win::WPARAM wParam, win::LPARAM lParam) {
        Print("folder-changed", TextOf(static_cast<std::uintptr_t>(lParam)));
        payloads::FreeLParamText(wParam, lParam);
        return 1;
    }

    win::LRESULT OnFilesChanged(win::WPARAM wParam, win::LPARAM lParam) {
        payloads::FreeFilesChanged(wParam, lParam);
        return 1;
    }

    win::LRESULT OnOpenDownloaded(win::WPARAM wParam, win::LPARAM lParam) {
        // Either name may be null and is then printed as empty, since a std::string must not be
        // built from a null pointer.
        if (auto* info = reinterpret_cast<FetchedFileInfo*>(wParam))
            Print("open", std::string(info->LocalFile ? info->LocalFile : "") + " from " + (info->RemotePath ? info->RemotePath : ""));
        FreeOpenDownloaded(wParam, lParam);
        return 1;
    }

    // Answers at once from the command line's flags, with nobody asked. The request is not freed
    // here: the same pointer goes back to the engine thread together with the answer, which
    // travels in wParam.
    win::LRESULT OnAsyncRequest(win::WPARAM, win::LPARAM lParam) {
        auto* request = reinterpret_cast<CAsyncRequestData*>(lParam);
        if (!request)
            return 1;
        int answer = 0;
        std::string what;
        switch (request->Type) {
        case kRequestFileExists: {
            auto* exists = static_cast<COverwriteRequestData*>(request);
            answer = m_options.overwriteAnswer;
            what = "target exists: " + exists->LocalPath + " -> " +
                   (answer == kAnswerOverwrite ? "overwrite" : answer == kAnswerResume ? "resume" : "skip");
            break;
        }
        case kRequestCertificate: {
            const CertificateInfo* info = static_cast<CVerifyCertRequestData*>(request)->Certificate;
            // Without --trust-cert the answer is 0, a rejection. The problems found are printed in
            // both cases.
            answer = m_options.trustCert ? 1 : 0;
            what = "certificate not trusted (" + (info ? CertificateProblems(*info) : std::string("unread")) +
                   ") -> " + (answer ? "accept" : "reject");
            break;
        }
        case kRequestConfirmDelete:
            answer = kAnswerYes; // the command line asked for the delete
            what = "delete " + static_cast<CDeleteRequestData*>(request)->ItemName + " -> yes";
            break;
        case kRequestPassword:
            answer = 0;
            what = "password asked -> cancel";
            break;
        // A question of an unknown type keeps the initial answer 0, so the engine gets a reply and
        // is not left waiting for one.
        default:
            what = "unknown question -> cancel";
            break;
        }
        // Everything needed from the request is read and printed before the post below. After it,
        // the request is in the other thread's hands and may be gone at any moment.
        Print("question", what);
        // A refused post frees the request (the ended thread's map does).
        win::PostThreadMessage(engineThread, WM_FTP_REQUEST_ANSWER, static_cast<win::WPARAM>(answer), lParam);
        return 1;
    }

    const DriverOptions& m_options;
    EngineHost* m_previousHost;
    FolderEntry* m_handedOver = nullptr;
    // Counts up before use, so the first row is 1 and no row is ever null, which GiveRows reads as
    // "none yet". The numbers are only cast to row handles and never followed as pointers here.
    std::uintptr_t m_lastRow = 0;
};

// Serves this thread's queue until done() or the deadline.
bool Serve(const std::function<bool()>& done, Clock::time_point deadline) {
    // Empties the queue without blocking. A quit message is taken out but not dispatched and does
    // not end the loop.
    auto dispatchQueued = [] {
        win::MSG msg;
        while (win::PeekMessage(&msg, nullptr, 0, 0, win::PM_REMOVE))
            if (msg.message != win::WM_QUIT)
                win::DispatchMessage(&msg);
    };
    // Messages are dispatched before done() is asked, because the handlers change what many of the
    // conditions look at, such as the listing count or the handed-over folders.
    for (;;) {
        dispatchQueued();
        if (done()) {
            // The engine posts its log lines: those it posted before the
            // state done() saw are queued by now.
            dispatchQueued();
            return true;
        }
        // Tested only after done(), so a state reached at the last moment still counts. Even a
        // call whose deadline has passed serves the queue once.
        if (Clock::now() >= deadline)
            return false;
        // There are no handles to wait for, so a new message ends the wait early. The 5 ms cap is
        // needed because some conditions, such as a thread that ends or an engine that falls idle,
        // need not bring a message.
        win::MsgWaitForMultipleObjects(0, nullptr, win::FALSE, 5, win::QS_ALLINPUT);
    }
}

// A wait of zero only polls. A failed wait counts as ended too; otherwise a handle that can't be
// waited for would hold Serve up until its deadline.
bool ThreadEnded(win::HANDLE thread) {
    const win::DWORD got = win::WaitForSingleObject(thread, 0);
    return got == win::WAIT_OBJECT_0 || got == win::WAIT_FAILED;
}

// The caller owns the entry. Both users hang it into a command's folder, and it is then freed with
// that command.
FileEntry* NewFile(const std::string& name, bool folder = false, std::int64_t size = 0) {
    auto* file = new FileEntry;
    file->Name = name;
    file->IsFolder = folder ? 1 : 0;
    file->Size = size;
    return file;
}

// The job command of a transfer action; null after a usage error.
FtpCommand* MakeTransfer(const DriverOptions& o, DriverWindow& window) {
    auto* command = new FtpCommand;
    InitFtpCommand(command);
    command->Code = kFtpCmdTransfer;
    command->OptionSource = 1; // the job's own options (2 makes it a mirror job)
    command->UploadPrompt = command->DownloadPrompt = 1;
    auto* folder = new FolderEntry;
    folder->QueueRow = window.NewRow();
    // The job starts with exactly one folder, so the list and the current position are the same
    // entry. A single file is set up in the same way below with Files and CurrentFile.
    command->Folders = command->CurrentFolder = folder;
    const std::string& a = o.action;
    const bool download = a == "get" || a == "mirror-get";
    folder->Direction = download ? 1 : 0;
    if (a == "mirror-get" || a == "mirror-put") {
        command->OptionSource = 2;
        command->HasOptions = 1; // the comparison comes first
        // The order is delete, new, replace. Without options a mirror gets 0, 1, 0: it copies new
        // files, deletes nothing and does not limit itself to newer ones.
        command->OptionFlags[0] = o.mirrorDelete ? 1 : 0;
        command->OptionFlags[1] = o.mirrorNew ? 1 : 0;
        command->OptionFlags[2] = o.mirrorReplace ? 1 : 0;
    }
    // A mirror works on whole folders even without -r, since HasOptions was set for it just above.
    const bool whole = o.recursive || command->HasOptions;
    if (download) {
        const std::string local = Absolute(o.args[1]);
        folder->TargetPath = folder->LocalPath = local;
        if (whole) {
            // No files are given in this case, only the root; the listing has to find them.
            folder->NeedsListing = folder->Recursive = 1;
            folder->SourcePath = folder->RootPath = o.args[0];
        } else {
            std::string remoteFolder, name;
            SplitPath(o.args[0], '/', remoteFolder, name);
            // "/pub/a.txt" gives the source folder "/pub" and the file "a.txt". A bare "a.txt" is
            // looked for in "/", not in the folder the server starts the session in.
            folder->SourcePath = folder->RootPath = remoteFolder.empty() ? "/" : remoteFolder;
            folder->Files = folder->CurrentFile = NewFile(name);
            folder->Files->Work4 = window.NewRow();
        }
        // --move is read only here, in the download branch; an upload takes no notice of it.
        folder->Work7 = o.move ? 1 : 0;
    } else {
        const std::string local = Absolute(o.args[0]);
        // LocalPath is the job's target root on either side: the server's here.
        folder->TargetPath = folder->LocalPath = o.args[1];
        if (whole) {
            folder->NeedsListing = folder->Recursive = 1;
            folder->SourcePath = folder->RootPath = local;
        } else {
            struct stat info {};
            // Checked while the job is built, before any thread has been started. stat follows
            // links, so a link to a regular file passes, while a folder or a missing path is a
            // usage error.
            if (::stat(local.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
                std::fprintf(stderr, "engine-driver: %s is no file (use -r for a folder)\n", local.c_str());
                FreeFtpCommand(command);
                return nullptr;
            }
            std::string localFolder, name;
            SplitPath(local, '/', localFolder, name);
            folder->SourcePath = folder->RootPath = localFolder;
            // Unlike for a download, the size and time are known beforehand and go with the file.
            folder->Files = folder->CurrentFile = NewFile(name, false, static_cast<std::int64_t>(info.st_size));
            folder->Files->Time = static_cast<std::int64_t>(info.st_mtime);
            folder->Files->Work4 = window.NewRow();
        }
    }
    return command;
}

// The caller owns the command and must free it with FreeFtpCommand. Null means a usage error whose
// message has been printed already and whose half-built command has been freed.
FtpCommand* MakeCommand(const DriverOptions& o, DriverWindow& window) {
    const std::string& a = o.action;
    if (a == "get" || a == "put" || a == "mirror-get" || a == "mirror-put")
        return MakeTransfer(o, window);
    auto* command = new FtpCommand;
    InitFtpCommand(command);
    if (a == "list") {
        command->Code = kFtpCmdListFolder;
        command->Arg1 = o.args[0];
    } else if (a == "mkdir") {
        command->Code = kFtpCmdMakeFolder;
        command->Arg2 = o.args[0];
    } else if (a == "rename") {
        command->Code = kFtpCmdRename;
        command->Arg1 = o.args[0];
        command->Arg2 = o.args[1];
    } else if (a == "move") {
        command->Code = kFtpCmdMoveFiles;
        // All words but the last are sources: "move /a /b /dir" gives the names /a and /b with
        // "/dir" in Arg2.
        command->NameList = new std::vector<std::string>(o.args.begin(), o.args.end() - 1);
        command->Arg2 = o.args.back();
    } else if (a == "delete") {
        // One delete job of one remote folder's entries.
        command->Code = kFtpCmdDeleteFiles;
        command->Folders = new FolderEntry;
        // tail points at the link to fill next, first Files and then each entry's Next. This keeps
        // the order of the command line and needs no special case for the first entry.
        FileEntry** tail = &command->Folders->Files;
        std::string parent;
        for (std::size_t i = 0; i < o.args.size(); ++i) {
            // The slash must be looked at before SplitPath removes it: "/a/b/" becomes the folder
            // entry "b" in "/a". The size test keeps a lone "/" from being marked as a folder.
            const bool isFolder = o.args[i].size() > 1 && o.args[i].back() == '/';
            std::string folder, name;
            SplitPath(o.args[i], '/', folder, name);
            if (folder.empty())
                folder = "/";
            // The command has room for one parent folder only, in Arg1. Comparing with the
            // previous entry is enough, as that one has already matched those before it. The
            // comparison is by text: "a/x" and "/a/y" have the parents "a" and "/a" and are
            // refused.
            if (i > 0 && folder != parent) {
                std::fprintf(stderr, "engine-driver: delete takes entries of one folder\n");
                FreeFtpCommand(command);
                return nullptr;
            }
            parent = folder;
            *tail = NewFile(name, isFolder);
            tail = &(*tail)->Next;
        }
        command->Arg1 = parent;
    }
    return command;
}

// A variable that is set wins, even when it is empty. Only an unset one brings the default, which
// is a fixed text for the anonymous user and an empty password for anyone else.
std::string Password(const DriverOptions& o) {
    const char* value = std::getenv(o.passwordEnv.c_str());
    if (value)
        return value;
    return o.user == "anonymous" ? "engine-driver@example.org" : std::string();
}

std::string Variable(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    return value ? value : std::string();
}

// Builds the job first, so that a usage error costs no connection. Then it starts the connection
// slot, posts the connect command, waits for the logon, posts the job and its follow-ups, and
// judges the outcome from what the window collected. Whatever the outcome, a started slot is
// cancelled and waited for before the window goes away.
int Run(const DriverOptions& o) {
    DriverWindow window(o);
    // One deadline covers the logon, the job and all its follow-ups together. Only the shutdown at
    // the end has its own time.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(o.deadline);

    FtpCommand* job = MakeCommand(o, window);
    if (!job)
        return kExitUsage;

    auto* progress = new CProgressThread;
    if (!win::AfxBeginThread(progress)) {
        FreeFtpCommand(job);
        std::fprintf(stderr, "engine-driver: the connection slot did not start\n");
        return kExitFailed;
    }
    // The id and handle are copied once, so later posts and waits need not go through the thread
    // object.
    const win::DWORD progressId = progress->m_nThreadID;
    const win::HANDLE progressHandle = progress->m_hThread;

    auto* connect = new FtpCommand;
    InitFtpCommand(connect);
    auto* site = new SiteInfo;
    InitSiteInfo(site);
    site->Host = o.host;
    site->Port = o.port;
    site->User = o.user;
    site->Password = Password(o);
    site->Anonymous = o.user == "anonymous" ? 1 : 0;
    site->Protocol = o.protocol;
    site->Passive = o.passive ? 1 : 0;
    site->TransferMode = o.transferMode;
    site->Timeout = o.timeout;
    site->RetryDelay = o.retryDelay;
    site->RetryLimit = static_cast<std::uint32_t>(o.retries);
    site->FullName = site->LogName = site->ItemName = o.host;
    site->SocksType = o.socksType;
    site->SocksHost = o.socksHost;
    site->SocksPort = o.socksPort;
    // Authentication is asked for only when a user was named; a password variable alone does not
    // switch it on.
    site->SocksUseAuth = o.socksUser.empty() ? 0 : 1;
    site->SocksUser = o.socksUser;
    site->SocksPassword = Variable(o.socksPasswordEnv);
    site->ProxyLogonType = o.logonType;
    site->ProxyHost = o.proxyHost;
    site->ProxyPort = o.proxyPort;
    site->ProxyUser = o.proxyUser;
    site->ProxyPassword = Variable(o.proxyPasswordEnv);
    connect->Site = site;
    connect->SessionKind = kBrowseSession;
    connect->Notify = window.m_hWnd;
    connect->Code = kFtpCmdConnect;
    // The command travels as a bare pointer. It is not freed or touched again here, unlike the job
    // below, which PostCommand takes by reference and Run frees itself.
    win::PostThreadMessage(progressId, WM_FTP_START_SESSION, reinterpret_cast<win::WPARAM>(connect), 0);

    RERUThread* engine = nullptr;
    win::HANDLE engineHandle = nullptr;
    int result = kExitFailed;
    // Also stops when the slot's thread has ended. Without that, a slot that gives up early would
    // cost the whole deadline. Serve returns true in both cases, hence the second look at
    // GetFTPThread below.
    const bool started = Serve([&] { return progress->GetFTPThread() != nullptr || ThreadEnded(progressHandle); },
                               deadline);
    if (started && progress->GetFTPThread()) {
        engine = progress->GetFTPThread();
        engineHandle = engine->m_hThread;
        window.engineThread = engine->m_nThreadID;
    }
    // The tests run from left to right, so LiveThreadId is asked only about a pointer that is not
    // null. idle asks gone() first for the same reason: IsBusy must not be called on an engine
    // that has ended.
    auto gone = [&] { return !engine || RERUThread::LiveThreadId(engine) == 0 || ThreadEnded(engineHandle); };
    auto idle = [&] { return !gone() && !engine->IsBusy(); };

    // Logged on: the start folder's listing has come and the engine is idle.
    bool ready = engine && Serve([&] { return gone() || (window.listings > 0 && idle()); }, deadline);
    // The wait above also ends with true when the engine has gone, for example after a refused
    // logon, so that has to be sorted out here.
    if (ready && gone())
        ready = false;
    if (!ready) {
        std::printf("result: not logged on\n");
        // The job never reached the engine, so it is still ours to free. The result stays at
        // failure.
        FreeFtpCommand(job);
    } else {
        const int listingsBefore = window.listings;
        const std::size_t statusBefore = window.statusLines.size();
        const std::size_t errorsBefore = window.errorLines.size();
        job->Notify = window.m_hWnd;
        job->SessionKind = kBrowseSession;
        // The job is freed a few lines below, right after this call, so the engine must not depend
        // on it once PostCommand has returned.
        const bool posted = engine->PostCommand(*job) != 0;
        const bool isJob = job->Code == kFtpCmdTransfer || job->Code == kFtpCmdDeleteFiles;
        FtpCommand jobCopy = *job; // options of the queue's follow-up jobs
        // The copy is shallow: its pointers still lead to the lists that belong to the job. They
        // are cleared before FreeFtpCommand releases those lists, so neither jobCopy nor a
        // follow-up made from it can reach freed memory.
        jobCopy.Folders = jobCopy.CurrentFolder = nullptr;
        jobCopy.Names = nullptr;
        jobCopy.NameList = nullptr;
        jobCopy.Site = nullptr;
        // The folders a mirror hands over are the outcome of its comparison, so the follow-up job
        // must not start another one.
        jobCopy.HasOptions = 0;
        FreeFtpCommand(job);
        bool finished = posted;
        while (finished) {
            finished = Serve([&] { return gone() || idle() || window.HasHandedOver(); }, deadline);
            // An engine that has gone leaves finished true, so the outcome below is a failure and
            // not a time-out.
            if (!finished || gone())
                break;
            // Handed-over folders go on as the queue's next job, on the same session.
            // The engine stops between items (still busy) until it gets it.
            FolderEntry* next = window.TakeHandedOver();
            // Nothing was handed over, so the wait ended because the engine is idle: the job is
            // complete.
            if (!next)
                break;
            FtpCommand follow = jobCopy;
            follow.Folders = follow.CurrentFolder = next;
            follow.Force = 1;
            const bool again = engine->PostCommand(follow) != 0;
            // As with the first job, PostCommand leaves the list with us, so it is freed here
            // whether the post was taken or not.
            FreeFolderList(next);
            if (!again) {
                finished = false;
                break;
            }
        }
        // The listing reaches us through the engine thread after the
        // operation has ended.
        if (finished && jobCopy.Code == kFtpCmdListFolder)
            Serve([&] { return gone() || window.listings > listingsBefore; },
                  std::min(deadline, Clock::now() + std::chrono::seconds(o.timeout)));
        bool ok = finished && !gone();
        if (!finished && !gone())
            result = kExitTimeOut;
        if (ok) {
            // Searching backwards from position 0 can match only at the start of the line: "Failed
            // to rename" counts, "Login Failed" does not.
            auto failedLine = [&](const std::string& line) { return line.rfind("Fail", 0) == 0; };
            if (isJob) {
                // A transfer or delete is judged by its end line and its queue updates, and lines
                // beginning with "Fail" are not held against it. For the other actions those lines
                // do decide, and a list also needs its listing to have arrived.
                ok = window.ended && !window.failed;
            } else if (jobCopy.Code == kFtpCmdListFolder) {
                ok = window.listings > listingsBefore;
            }
            for (std::size_t i = statusBefore; i < window.statusLines.size(); ++i)
                ok = ok && !(failedLine(window.statusLines[i]) && !isJob);
            for (std::size_t i = errorsBefore; i < window.errorLines.size(); ++i)
                ok = ok && !(failedLine(window.errorLines[i]) && !isJob);
        }
        if (ok)
            result = kExitSuccess;
        std::printf("result: %s\n", result == kExitSuccess ? "success" : result == kExitTimeOut ? "time-out" : "failure");
    }
    std::fflush(stdout);
    win::PostThreadMessage(progressId, WM_FTP_CANCEL, 0, 0);
    // A fresh limit, because the job's own deadline may have passed already and the threads still
    // need time to end.
    const Clock::time_point end = Clock::now() + std::chrono::seconds(30);
    // Messages are served during the shutdown as well, so a question asked meanwhile still gets
    // its answer. engineHandle is null when no engine was ever found, and then only the slot is
    // waited for.
    Serve([&] { return ThreadEnded(progressHandle) && (!engineHandle || ThreadEnded(engineHandle)); }, end);
    // Whatever the ended threads still posted to us is in the queue by now:
    // one pass frees it.
    Serve([] { return true; }, Clock::now());
    return result;
}

} // namespace

int main(int argc, char** argv) {
    DriverOptions options;
    if (!ParseOptions(argc, argv, options)) {
        // Usage errors go to the error stream, so standard output carries nothing but the lines of
        // a run.
        std::fputs(kUsage, stderr);
        return kExitUsage;
    }
    return Run(options);
}
