// Starting, watching and stopping the real peers of the integration tests.
// The configurations are the ones that worked by hand on this machine kind;
// each peer gets a folder of its own below the test root and a port chosen
// just before it starts (another port is tried when the peer exits at once,
// which is how a lost race for the port shows).
#include "tests/support/peers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <shadow.h>
#include <spawn.h>
#include <sstream>
#include <sys/file.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Launch() hands this on, so a peer runs with the test process's own environment.
extern char** environ;

namespace hrbl::testing {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Bounds one launch, not the whole of Start(): with three attempts that each run out of time, a
// failing start can take about a minute.
constexpr auto kStartLimit = std::chrono::seconds(20);
// Stop() uses this twice, first for the leader to leave after SIGTERM and then for reaping the
// group, so it can wait up to ten seconds.
constexpr auto kStopLimit = std::chrono::seconds(5);
// Each attempt takes a new port and writes the configuration again for it.
constexpr int kStartAttempts = 3;

const char* const kPython = "/usr/bin/python3";
const char* const kProftpd = "/usr/sbin/proftpd";
const char* const kProftpdModules = "/usr/lib/proftpd";
const char* const kFtpProxy = "/usr/sbin/ftp-proxy";
const char* const kDanted = "/usr/sbin/danted";
const char* const kTinyproxy = "/usr/bin/tinyproxy";
const char* const kSquid = "/usr/sbin/squid";
const char* const kSquidBasicAuth = "/usr/lib/squid/basic_ncsa_auth";

// A SOCKS 4 and 4A server (CONNECT and BIND, no authentication), run by
// /usr/bin/python3: port. Each request goes to stdout as one line.
const char* const kSocks4aScript = R"(import select, socket, socketserver, struct, sys
port = int(sys.argv[1])
def exact(s, n):
    data = b""
    while len(data) < n:
        more = s.recv(n - len(data))
        if not more:
            raise EOFError()
        data += more
    return data
def text(s):
    data = b""
    while True:
        c = exact(s, 1)
        if c == b"\0":
            return data.decode()
        data += c
        if len(data) > 255:
            raise EOFError()
def relay(a, b):
    while True:
        ready, _, _ = select.select([a, b], [], [])
        for r in ready:
            data = r.recv(65536)
            if not data:
                return
            (b if r is a else a).sendall(data)
class Handler(socketserver.BaseRequestHandler):
    def handle(self):
        c = self.request
        try:
            version, command, dport = struct.unpack(">BBH", exact(c, 4))
            address = exact(c, 4)
            text(c) # the user id
            if version != 4 or command not in (1, 2):
                c.sendall(b"\0\x5b" + b"\0" * 6)
                return
            if address[:3] == b"\0\0\0" and address[3] != 0:
                kind, host = "4A", text(c)
            else:
                kind, host = "4", socket.inet_ntoa(address)
            print(kind, "CONNECT" if command == 1 else "BIND", host, dport, flush=True)
            if command == 1:
                try:
                    target = socket.create_connection((socket.gethostbyname(host), dport), 10)
                except OSError:
                    c.sendall(b"\0\x5b" + b"\0" * 6)
                    return
                c.sendall(b"\0\x5a" + struct.pack(">H", dport) + socket.inet_aton(socket.gethostbyname(host)))
            else:
                listener = socket.socket()
                listener.bind(("127.0.0.1", 0))
                listener.listen(1)
                c.sendall(b"\0\x5a" + struct.pack(">H", listener.getsockname()[1]) + socket.inet_aton("127.0.0.1"))
                listener.settimeout(30)
                target, peer = listener.accept()
                listener.close()
                c.sendall(b"\0\x5a" + struct.pack(">H", peer[1]) + socket.inet_aton(peer[0]))
            with target:
                relay(c, target)
        except (EOFError, OSError):
            pass
class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
Server(("127.0.0.1", port), Handler).serve_forever()
)";

// An FTP proxy (firewall) for one FTP-proxy logon type, run by
// /usr/bin/python3: port, logon type (1-8), the server's port for the
// transparent type (4), proxy user, proxy password. It takes that type's
// logon sequence, refuses any other, and reaches the server it names, on
// 127.0.0.1 only. Then it relays the control connection and every passive
// data connection (PASV and EPSV replies name its own ports); active mode
// is refused. Each logon line ("LOGON ...", passwords masked) and each
// relayed data connection ("DATA port") goes to stdout.
const char* const kLogonProxyScript = R"py(import re, socket, socketserver, sys, threading
port, kind, fixed, puser, ppass = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
class Refused(Exception):
    pass
class Lines:
    def __init__(self, s):
        self.s, self.buf = s, b""
    def read(self):
        while b"\n" not in self.buf:
            more = self.s.recv(65536)
            if not more:
                raise EOFError()
            self.buf += more
        line, self.buf = self.buf.split(b"\n", 1)
        return line.rstrip(b"\r").decode("latin-1")
def reply(lines):
    first = lines.read()
    out = [first]
    if first[3:4] == "-":
        while not (out[-1][:3] == first[:3] and out[-1][3:4] == " "):
            out.append(lines.read())
    return int(first[:3]), out
def destination(text):
    host, colon, number = text.rpartition(":")
    if not colon:
        host, number = text, "21"
    if host != "127.0.0.1":
        raise Refused("only 127.0.0.1 is reached")
    return int(number)
def one_way(a, b):
    try:
        while True:
            data = a.recv(65536)
            if not data:
                break
            b.sendall(data)
    except OSError:
        pass
    try:
        b.shutdown(socket.SHUT_WR)
    except OSError:
        pass
def relay_data(listener, target):
    listener.settimeout(60)
    try:
        client, _ = listener.accept()
    except OSError:
        return
    finally:
        listener.close()
    try:
        server = socket.create_connection(("127.0.0.1", target), 10)
    except OSError:
        client.close()
        return
    print("DATA", target, flush=True)
    back = threading.Thread(target=one_way, args=(server, client))
    back.start()
    one_way(client, server)
    back.join()
    client.close()
    server.close()
def data_port(target):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    threading.Thread(target=relay_data, args=(listener, target), daemon=True).start()
    return listener.getsockname()[1]
class Handler(socketserver.BaseRequestHandler):
    def send(self, text):
        with self.lock:
            self.request.sendall((text + "\r\n").encode("latin-1"))
    def expect(self, word):
        line = self.lines.read()
        verb, _, argument = line.partition(" ")
        print("LOGON", line if verb.upper() != "PASS" else "PASS ****", flush=True)
        if verb.upper() != word:
            raise Refused("expected " + word)
        return argument
    def proxy_logon(self):
        if self.expect("USER") != puser:
            raise Refused("not the proxy user")
        self.send("331 Proxy password required")
        if self.expect("PASS") != ppass:
            raise Refused("not the proxy password")
        self.send("230 Logged on to the proxy")
    def connect(self, target):
        self.server_socket = socket.create_connection(("127.0.0.1", target), 10)
        self.server_lines = Lines(self.server_socket)
        if reply(self.server_lines)[0] != 220:
            raise Refused("the server did not greet")
    def forward(self, command):
        self.server_socket.sendall((command + "\r\n").encode("latin-1"))
        code, lines = reply(self.server_lines)
        for line in lines:
            self.send(line)
        return code
    def logon(self):
        if kind == 1:
            self.proxy_logon()
            self.connect(destination(self.expect("SITE")))
            self.send("331 Connected to the server, send USER")
        elif kind == 2:
            self.proxy_logon()
            user, _, host = self.expect("USER").rpartition("@")
            self.connect(destination(host))
            self.forward("USER " + user)
        elif kind == 3:
            self.connect(destination(self.expect("OPEN")))
            self.send("220 Connected to the server, send USER")
        elif kind == 4:
            self.proxy_logon()
            user = self.expect("USER")
            self.connect(fixed)
            self.forward("USER " + user)
        elif kind == 6:
            name, _, host = self.expect("USER").partition("@")
            if name != puser:
                raise Refused("not the proxy user")
            self.send("331 Proxy password required")
            if self.expect("PASS") != ppass:
                raise Refused("not the proxy password")
            self.connect(destination(host))
            self.send("230 Connected to the server, send USER")
        elif kind == 7:
            target, _, name = self.expect("USER").rpartition(" ")
            if name != puser:
                raise Refused("not the proxy user")
            user, _, host = target.rpartition("@")
            self.connect(destination(host))
            self.forward("USER " + user)
        elif kind == 8:
            user, _, rest = self.expect("USER").partition("@")
            name, _, host = rest.rpartition("@")
            if name != puser:
                raise Refused("not the proxy user")
            self.connect(destination(host))
            if self.forward("USER " + user) in (331, 332):
                password, _, proxy = self.expect("PASS").rpartition("@")
                if proxy != ppass:
                    raise Refused("not the proxy password")
                self.forward("PASS " + password)
        else:
            raise Refused("logon type %d is not served" % kind)
    def replies(self):
        try:
            while True:
                line = self.server_lines.read()
                pasv = re.match(r"227 .*?\d+,\d+,\d+,\d+,(\d+),(\d+)", line)
                epsv = re.match(r"229 .*\(\|\|\|(\d+)\|\)", line)
                if pasv:
                    mine = data_port(int(pasv.group(1)) * 256 + int(pasv.group(2)))
                    line = "227 Entering Passive Mode (127,0,0,1,%d,%d)." % (mine // 256, mine % 256)
                elif epsv:
                    line = "229 Entering Extended Passive Mode (|||%d|)" % data_port(int(epsv.group(1)))
                self.send(line)
        except (EOFError, OSError):
            pass
        try:
            self.request.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    def handle(self):
        self.lock = threading.Lock()
        self.lines = Lines(self.request)
        self.server_socket = None
        try:
            self.send("220 Harborline test FTP proxy, logon type %d" % kind)
            self.logon()
        except Refused as why:
            print("REFUSED", why, flush=True)
            try:
                self.send("530 " + str(why))
            except OSError:
                pass
            return
        except (EOFError, OSError, ValueError):
            return
        threading.Thread(target=self.replies, daemon=True).start()
        try:
            while True:
                line = self.lines.read()
                if line[:4].upper() in ("PORT", "EPRT"):
                    self.send("502 Active mode is not relayed")
                    continue
                self.server_socket.sendall((line + "\r\n").encode("latin-1"))
        except (EOFError, OSError):
            pass
        self.server_socket.close()
class Server(socketserver.ThreadingTCPServer):
    allow_reuse_address = True
    daemon_threads = True
Server(("127.0.0.1", port), Handler).serve_forever()
)py";

// pyftpdlib's server, run by /usr/bin/python3 (Debian's modules load only
// there): port, home, the key+certificate file or "" for plain FTP, user,
// password, "protected" when data connections must be protected, and the
// fault of PeerOptions::fault ("" for none).
const char* const kPyftpdScript = R"(import socket, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler, TLS_FTPHandler
from pyftpdlib.servers import FTPServer
port, home, cert, fault = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[7]
authorizer = DummyAuthorizer()
authorizer.add_user(sys.argv[4], sys.argv[5], home, perm="elradfmwMT")
authorizer.add_anonymous(home)
base = TLS_FTPHandler if cert else FTPHandler

# A port held bound but never listening: connections to it are refused,
# and no other program can take it meanwhile.
held = []

def dead_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    held.append(s)
    return s.getsockname()[1]

# The session's first data command (the start folder's listing) goes well;
# the fault hits every later one.
class Handler(base):
    data_commands = 0

    def faulty(self):
        self.data_commands += 1
        return self.data_commands > 1

    def ftp_PASV(self, line):
        if self.faulty():
            if fault == "pasv-port-256":
                return self.respond("227 Entering Passive Mode (127,0,0,1,256,1).")
            if fault == "pasv-garbage":
                return self.respond("227 Entering Passive Mode.")
            if fault == "pasv-refused":
                return self.respond("502 Passive mode not allowed.")
            if fault == "data-refused":
                free = dead_port()
                return self.respond("227 Entering Passive Mode (127,0,0,1,%d,%d)." % (free >> 8, free & 255))
        return base.ftp_PASV(self, line)

    def ftp_EPSV(self, line):
        if self.faulty() and fault in ("pasv-port-256", "pasv-garbage", "pasv-refused", "data-refused"):
            if fault == "pasv-port-256":
                return self.respond("229 Entering extended passive mode (|||70000|).")
            if fault == "pasv-garbage":
                return self.respond("229 Entering extended passive mode.")
            if fault == "pasv-refused":
                return self.respond("502 Passive mode not allowed.")
            return self.respond("229 Entering extended passive mode (|||%d|)." % dead_port())
        return base.ftp_EPSV(self, line)

    def ftp_PORT(self, line):
        if self.faulty() and fault == "port-refused":
            return self.respond("500 Active mode not allowed.")
        return base.ftp_PORT(self, line)

    def ftp_EPRT(self, line):
        if self.faulty() and fault == "port-refused":
            return self.respond("500 Active mode not allowed.")
        return base.ftp_EPRT(self, line)

    def refuse_mark(self):
        if fault == "mark-550" and self.data_commands > 1:
            self.respond("550 Not now.")
            return True
        if fault == "mark-450" and self.data_commands > 1:
            self.respond("450 Try again later.")
            return True
        return False

    def ftp_LIST(self, path):
        return None if self.refuse_mark() else base.ftp_LIST(self, path)

    def ftp_RETR(self, file):
        return None if self.refuse_mark() else base.ftp_RETR(self, file)

    def ftp_STOR(self, file, mode="w"):
        return None if self.refuse_mark() else base.ftp_STOR(self, file, mode)

if cert:
    Handler.certfile = cert
    Handler.tls_control_required = False
    Handler.tls_data_required = sys.argv[6] == "protected"
Handler.authorizer = authorizer
FTPServer(("127.0.0.1", port), Handler).serve_forever()
)";

// Truncates first, so a second start attempt replaces the configuration that named the first
// attempt's port. A failed open or write leaves the stream in its failed state, and the flush at
// the end reports that as false.
bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return bool(out.flush());
}

// Reads the whole file and keeps its last limit bytes: 10000 bytes with a limit of 6000 give "..."
// and the final 6000. A file that cannot be opened gives an empty text, which Log() leaves out.
std::string ReadTail(const std::string& path, std::size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::ostringstream all;
    all << in.rdbuf();
    std::string text = all.str();
    if (text.size() > limit)
        text = "..." + text.substr(text.size() - limit);
    return text;
}

// A SHA-512 crypt hash, as the shadow file and pure-ftpd's user database keep it.
std::string PasswordHash(const std::string& password) {
    // Stays empty when the pipe cannot be opened or openssl prints nothing. EnsureFtpUser()
    // notices that by the missing "$6$" prefix. openssl picks a random salt, so two calls for the
    // same password give different hashes.
    std::string hash;
    if (FILE* pipe = ::popen(("openssl passwd -6 " + Quote(password)).c_str(), "r")) {
        char buffer[256];
        // fgets stops at a newline or a full buffer, so the pieces are joined until the output
        // ends.
        while (std::fgets(buffer, sizeof buffer, pipe))
            hash += buffer;
        ::pclose(pipe);
    }
    // The hash is put in the middle of colon-separated lines, where a line end kept from openssl's
    // output would cut the entry in two.
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r'))
        hash.pop_back();
    return hash;
}

// False both for a file that does not exist and for one without execute permission; Prepare()
// reports either as missing.
bool Executable(const std::string& path) {
    return ::access(path.c_str(), X_OK) == 0;
}

bool IsRoot() {
    return ::geteuid() == 0;
}

// The test user is complete once its shadow entry holds a password hash.
bool FtpUserReady() {
    if (!::getpwnam(kFtpUser))
        return false;
    if (!IsRoot())
        return true; // only root reads the shadow file; the servers will tell
    const spwd* shadow = ::getspnam(kFtpUser);
    // Crypt hashes begin with "$", while a locked or unset password shows as "!", "*" or nothing.
    // Such a user counts as not ready, and EnsureFtpUser() then sets its password.
    return shadow && shadow->sp_pwdp && shadow->sp_pwdp[0] == '$';
}

// Makes kFtpUser when it is missing: no login shell, since its password is
// public, and "/" as home (vsftpd changes there before it goes to the test's
// folder; every server is told that folder explicitly). The password hash goes in with useradd, so
// no other test process sees the user without it; a lock keeps parallel test
// processes from running useradd at once.
bool EnsureFtpUser(std::string& why) {
    // The usual case, answered without touching the lock. The same test is made again under the
    // lock below.
    if (FtpUserReady())
        return true;
    // Without root neither useradd nor chpasswd can work, so the caller gets a reason it can
    // report as "unavailable" and not a failed command.
    if (!IsRoot()) {
        why = std::string("the test user ") + kFtpUser + " is missing, and only root can create it";
        return false;
    }
    std::error_code ignored;
    // The lock file lies in this folder, so the folder must be there before the open below.
    fs::create_directories(PeersFolder(), ignored);
    std::string lockPath = std::string(PeersFolder()) + "/ftp-user.lock";
    // O_CLOEXEC matters here: an flock lasts until every copy of the descriptor is closed, so a
    // child process that inherited it could hold the lock longer than this function does.
    // O_NOFOLLOW refuses a symbolic link at that path.
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    // Another process may have made the user while this one waited for the lock, so look again
    // before running useradd.
    if (!FtpUserReady()) {
        const std::string hash = PasswordHash(kFtpPassword);
        // Checks the form of the hash before it reaches the account: empty output or an error text
        // does not start with the SHA-512 crypt prefix.
        if (hash.rfind("$6$", 0) != 0) {
            // Never an account with an empty password.
            if (lock >= 0)
                ::close(lock);
            why = "openssl could not hash the test user's password";
            return false;
        }
        // A user that exists without a usable hash only gets its password set, since useradd fails
        // for a name already taken. chpasswd -e takes the "user:hash" line with the password
        // already hashed.
        if (!::getpwnam(kFtpUser))
            RunCommand("useradd -M -d / -s /usr/sbin/nologin -p " + Quote(hash) + " " + kFtpUser + " >/dev/null 2>&1");
        else
            RunCommand("echo " + Quote(std::string(kFtpUser) + ":" + hash) + " | chpasswd -e >/dev/null 2>&1");
    }
    // Closing the descriptor releases the lock, now that the account is complete for the next
    // process that waits.
    if (lock >= 0)
        ::close(lock);
    // The commands' exit codes are not looked at; what counts is whether the user is complete now.
    if (FtpUserReady())
        return true;
    why = std::string("could not create the test user ") + kFtpUser + " (useradd failed)";
    return false;
}

// Decides whether Prepare() has to touch the system's accounts at all. pyftpdlib is told its user
// on its command line, pure-ftpd maps a virtual user onto the system one, and Dante looks up
// system users only when it asks for a name and password.
bool NeedsFtpUser(PeerKind kind, const PeerOptions& options) {
    switch (kind) {
    case PeerKind::Vsftpd:
    case PeerKind::Proftpd:
    case PeerKind::PureFtpd:
        return true;
    case PeerKind::Dante:
        return options.auth;
    default:
        return false;
    }
}

// Peers that drop privileges and touch their folder as "nobody".
bool RunsAsNobody(PeerKind kind) {
    // Prepare() gives the peer's folder to "nobody" for these kinds, so that they can write their
    // logs and pid files there.
    return kind == PeerKind::FtpProxy || kind == PeerKind::Tinyproxy || kind == PeerKind::Squid;
}

// vsftpd and pure-ftpd come from trees below PeersFolder(), the others from fixed system paths.
// The two proftpd kinds share one program and differ in their configuration; the three Python
// kinds share the interpreter and differ in the script it is given.
std::string Binary(PeerKind kind) {
    switch (kind) {
    case PeerKind::Pyftpdlib: return kPython;
    case PeerKind::Vsftpd: return std::string(PeersFolder()) + "/root-vsftpd/usr/sbin/vsftpd";
    case PeerKind::Proftpd:
    case PeerKind::ProftpdProxy: return kProftpd;
    case PeerKind::PureFtpd: return std::string(PeersFolder()) + "/root-pure-ftpd/usr/sbin/pure-ftpd";
    case PeerKind::FtpProxy: return kFtpProxy;
    case PeerKind::Dante: return kDanted;
    case PeerKind::Tinyproxy: return kTinyproxy;
    case PeerKind::Squid: return kSquid;
    case PeerKind::Socks4a: return kPython;
    case PeerKind::LogonProxy: return kPython;
    }
    return {};
}

// The lines every proftpd instance shares.
std::string ProftpdCommon(const std::string& folder, int port) {
    // The callers append their own lines to this text, so it must end with a newline. ModulePath
    // has to stand before the LoadModule lines they add, which look for the modules there. The pid
    // and scoreboard files lie in the peer's folder, so that several instances can run side by
    // side.
    std::ostringstream c;
    c << "ServerName \"harborline test\"\n"
      << "ServerType standalone\n"
      << "DefaultAddress 127.0.0.1\n"
      << "SocketBindTight on\n" // without it proftpd listens on every address
      << "UseIPv6 off\n"
      << "Port " << port << "\n"
      << "User proftpd\n"
      << "Group nogroup\n"
      << "PidFile " << folder << "/proftpd.pid\n"
      << "ScoreboardFile " << folder << "/proftpd.scoreboard\n"
      << "DelayTable none\n"
      << "WtmpLog off\n"
      << "UseReverseDNS off\n"
      << "SystemLog " << folder << "/proftpd.log\n"
      << "ModulePath " << kProftpdModules << "\n";
    return c.str();
}

// Whether pid has exited, without reaping it: until it is reaped its pid,
// and so its process group id, cannot name anyone else's processes.
bool Exited(pid_t pid) {
    // Zeroed because waitid with WNOHANG also returns 0 when the process is still running; only
    // si_pid then tells the two cases apart, as it stays 0.
    siginfo_t info{};
    return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

std::string ExitText(pid_t pid) {
    siginfo_t info{};
    // Asks without reaping, as Exited() does, so it must run before Stop() has reaped the process.
    if (::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != pid)
        return "still running";
    // si_status holds the exit code after a normal exit and the signal number otherwise: exit(2)
    // gives "exit status 2", a segmentation fault on Linux "signal 11".
    if (info.si_code == CLD_EXITED)
        return "exit status " + std::to_string(info.si_status);
    return "signal " + std::to_string(info.si_status);
}

} // namespace

const char* PeersFolder() {
    return HRBL_PEERS_DIR;
}

// Returns 0 on failure. The socket is closed before the peer binds the port, so the number is a
// candidate and not a reservation; Start() takes another when the launch fails.
int FreeLoopbackPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    // Zeroing leaves sin_port at 0, which makes the kernel choose a free port in bind. getsockname
    // then reads the chosen one back, in network byte order.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    ::close(fd);
    return port;
}

// Makes a real connection and closes it at once, so the peer sees a short session without a
// command. Launch() uses it to learn that the peer is listening; on loopback a port nobody listens
// on refuses at once, so the polling there stays quick.
bool AcceptsConnections(int port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The cast to 16 bits changes nothing for the ports 1 to 65535 that FreeLoopbackPort() hands
    // out.
    address.sin_port = htons(static_cast<uint16_t>(port));
    bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return accepted;
}

std::string FtpHome() {
    std::string home = TestPath("ftproot", true);
    ::chmod(home.c_str(), 0755);
    // Uploads are written as the test user after the server's chroot.
    if (IsRoot()) {
        // The test user may be missing, for example when only pyftpdlib runs, which does not need
        // it. The folder then keeps its owner.
        if (const passwd* user = ::getpwnam(kFtpUser)) {
            // The variable only takes the result so that the compiler does not warn about ignoring
            // it.
            [[maybe_unused]] int failed = ::chown(home.c_str(), user->pw_uid, user->pw_gid);
        }
    }
    return home;
}

namespace {

// Hands root and everything below it to the test user and, with setModes, sets the modes too. A
// folder is changed before the iterator enters it, so for a caller without root rights folderMode
// must leave folders readable and passable.
void GiveTree(const std::string& root, bool setModes, mode_t folderMode, mode_t fileMode) {
    const passwd* user = ::getpwnam(kFtpUser);
    auto give = [&](const fs::path& path) {
        std::error_code error;
        // symlink_status describes a link itself and not what it points to, which the test below
        // depends on.
        const fs::file_status status = fs::symlink_status(path, error);
        // chmod follows links, so a link is left out here; otherwise the mode of a file outside
        // the tree could change.
        if (setModes && !fs::is_symlink(status))
            ::chmod(path.c_str(), fs::is_directory(status) ? folderMode : fileMode);
        // lchown likewise changes the link and not its target. Without the test user only the
        // modes are set.
        if (user) {
            [[maybe_unused]] int failed = ::lchown(path.c_str(), user->pw_uid, user->pw_gid);
        }
    };
    give(root);
    std::error_code error;
    // The error_code overloads keep the walk from throwing; it ends at the first error. By default
    // the iterator does not enter folders behind symbolic links, so the walk stays inside root.
    for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
         it.increment(error))
        give(it->path());
}

} // namespace

// Changes the owner only. The zeros are not used as modes, because setModes is false.
void GiveToServer(const std::string& root) {
    GiveTree(root, false, 0, 0);
}

void GiveToServer(const std::string& root, mode_t folderMode, mode_t fileMode) {
    GiveTree(root, true, folderMode, fileMode);
}

// Makes a self-signed certificate once per test root and reuses it afterwards. An empty result
// means that openssl failed; Prepare() tests for that before Configure() uses the paths.
TlsFiles TestCertificate() {
    std::string folder = TestPath("tls", true);
    TlsFiles files{folder + "/cert.pem", folder + "/key.pem", folder + "/combined.pem"};
    // The combined file is written last, so when it exists the key and the certificate it was made
    // from were written too.
    if (!fs::exists(files.combined)) {
        // -nodes leaves the key without a passphrase, as nobody is there to type one when a server
        // starts. The && keeps cat from running after a failed openssl. The key goes first into
        // the combined file.
        std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=localhost -keyout " +
                              Quote(files.key) + " -out " + Quote(files.cert) + " >/dev/null 2>&1 && cat " +
                              Quote(files.key) + " " + Quote(files.cert) + " > " + Quote(files.combined);
        // The shell creates the combined file before cat fills it. A leftover from a failed cat
        // would pass the exists test at the next call, so it is removed.
        if (RunCommand(command) != 0) {
            std::error_code ignored;
            fs::remove(files.combined, ignored);
            return {};
        }
        ::chmod(files.key.c_str(), 0600);
        ::chmod(files.combined.c_str(), 0600);
    }
    return files;
}

// Only stores the choices. Prepare() judges them when Start() is called, so an impossible
// combination shows there and not here.
TestPeer::TestPeer(PeerKind kind, PeerOptions options) : m_kind(kind), m_options(options) {}

TestPeer::~TestPeer() {
    Stop();
}

// Used in every message about the peer and, with blanks replaced, as the start of its folder name,
// so the names must differ between kinds and be fit for a path.
const char* TestPeer::Name() const {
    switch (m_kind) {
    case PeerKind::Pyftpdlib: return "pyftpdlib";
    case PeerKind::Vsftpd: return "vsftpd";
    case PeerKind::Proftpd: return "proftpd";
    case PeerKind::PureFtpd: return "pure-ftpd";
    case PeerKind::ProftpdProxy: return "proftpd mod_proxy";
    case PeerKind::FtpProxy: return "ftp-proxy";
    case PeerKind::Dante: return "dante";
    case PeerKind::Tinyproxy: return "tinyproxy";
    case PeerKind::Squid: return "squid";
    case PeerKind::Socks4a: return "socks4a";
    case PeerKind::LogonProxy: return "logon proxy";
    }
    return "peer";
}

// Checks the options first, then the machine, and makes the folder last. So a wrong combination is
// reported as Misuse even where the peer is not installed. The outcome Started means here only
// that the launch may go ahead.
PeerStart TestPeer::Prepare() {
    auto misuse = [this](const std::string& why) {
        return PeerStart{PeerStart::Misuse, std::string(Name()) + ": " + why};
    };
    auto unavailable = [this](const std::string& why) {
        return PeerStart{PeerStart::Unavailable, std::string(Name()) + " cannot run here: " + why};
    };
    // ProftpdProxy is left out although it runs proftpd: it is a proxy here, and Configure() reads
    // no TLS option for it.
    const bool ftpServer = m_kind == PeerKind::Pyftpdlib || m_kind == PeerKind::Vsftpd ||
                           m_kind == PeerKind::Proftpd || m_kind == PeerKind::PureFtpd;
    if (!ftpServer && m_options.tls != PeerTls::None)
        return misuse("TLS is an option of the FTP servers");
    // The FTP servers left over, pyftpdlib and pure-ftpd, are set up for TLS only after the client
    // asks for it on a plain connection.
    if (m_options.tls == PeerTls::Implicit && m_kind != PeerKind::Vsftpd && m_kind != PeerKind::Proftpd)
        return misuse("implicit TLS is served by vsftpd and proftpd only");
    if (m_options.requireSessionReuse && m_kind != PeerKind::Vsftpd && m_kind != PeerKind::Proftpd)
        return misuse("session reuse is an option of vsftpd and proftpd");
    // With TLS off there is no protection a server could insist on, so the demand would leave a
    // test checking nothing.
    if (m_options.requireProtectedData && m_options.tls == PeerTls::None)
        return misuse("protected data connections need TLS");
    if (m_options.requireProtectedData && m_kind == PeerKind::PureFtpd)
        return misuse("pure-ftpd cannot be told to refuse unprotected data alone");
    if (m_options.auth && m_kind != PeerKind::Dante && m_kind != PeerKind::Tinyproxy && m_kind != PeerKind::Squid)
        return misuse("authentication is an option of the SOCKS and HTTP proxies");
    // A port of 0 stands for "no fixed destination"; the client then names the server in its
    // logon.
    if (m_options.destinationPort != 0 && m_kind != PeerKind::FtpProxy && m_kind != PeerKind::LogonProxy)
        return misuse("a fixed destination is an option of ftp-proxy and the logon proxy");
    if (m_kind == PeerKind::LogonProxy && (m_options.logonType < 1 || m_options.logonType > 8))
        return misuse("the logon proxy serves the logon types 1 to 8");
    // In this logon the client sends only a user name and no server, so the script connects to the
    // port given on its command line.
    if (m_kind == PeerKind::LogonProxy && m_options.logonType == 4 && m_options.destinationPort == 0)
        return misuse("the transparent logon needs the server's port (destinationPort)");
    // True when just one of the two is set. Both empty means the test certificate, both set means
    // the caller's own.
    if (m_options.certFile.empty() != m_options.keyFile.empty())
        return misuse("a certificate needs its key, and a key its certificate");

    std::string binary = Binary(m_kind);
    if (!Executable(binary))
        return unavailable(binary + " is missing (scripts/deps installs it)");
    if (m_kind == PeerKind::Proftpd || m_kind == PeerKind::ProftpdProxy) {
        // All three modules are asked for in both kinds, though each loads only some: the server
        // uses mod_deflate and, with TLS, mod_tls; the proxy uses mod_tls and mod_proxy.
        for (const char* module : {"mod_tls.so", "mod_deflate.so", "mod_proxy.so"})
            if (!fs::exists(std::string(kProftpdModules) + "/" + module))
                return unavailable(std::string(module) + " is missing (scripts/deps installs it)");
    }
    // Squid leaves the password check to this helper program, so without it a proxy with
    // authentication could not answer any logon.
    if (m_kind == PeerKind::Squid && m_options.auth && !Executable(kSquidBasicAuth))
        return unavailable(std::string(kSquidBasicAuth) + " is missing (scripts/deps installs squid)");
    // All but pyftpdlib change users (chroot, or a privileged and an
    // unprivileged process).
    if (m_kind != PeerKind::Pyftpdlib && !IsRoot())
        return unavailable("it must be started as root");
    std::string why;
    // The order in the condition matters: EnsureFtpUser() may add an account to the system, so it
    // runs only for peers that need one.
    if (NeedsFtpUser(m_kind, m_options) && !EnsureFtpUser(why))
        return unavailable(why);
    // Making the certificate now turns an openssl failure into a clear "unavailable" answer,
    // before any configuration names the files.
    if (m_options.tls != PeerTls::None && TestCertificate().combined.empty())
        return unavailable("openssl could not make the test certificate");

    // Counts over all peers of the process, so each successful Prepare() gets a folder of its own,
    // also when the same object starts again: a vsftpd followed by a squid gives "vsftpd-1" and
    // "squid-2".
    static int sequence = 0;
    std::string slug = Name();
    // "proftpd mod_proxy" becomes "proftpd-mod_proxy"; the path is written unquoted into
    // configuration files, where a blank would split it.
    for (char& c : slug)
        if (c == ' ')
            c = '-';
    m_folder = TestPath("peers/" + slug + "-" + std::to_string(++sequence), true);
    if (IsRoot()) {
        // Unprivileged server processes must pass through the test root to
        // their own folders; nothing in it can be listed by them.
        ::chmod(TestRoot().c_str(), 0711);
        ::chmod(TestPath("peers").c_str(), 0711);
        // Must happen before the launch: these peers open their logs in the folder after they have
        // given up root.
        if (RunsAsNobody(m_kind)) {
            const passwd* nobody = ::getpwnam("nobody");
            const group* nogroup = ::getgrnam("nogroup");
            // Where the group "nogroup" does not exist, nobody's own primary group is used.
            if (nobody && ::chown(m_folder.c_str(), nobody->pw_uid, nogroup ? nogroup->gr_gid : nobody->pw_gid) != 0)
                return unavailable("cannot hand its folder to nobody");
        }
    }
    return {PeerStart::Started, {}};
}

// Writes the files the peer reads, sets the list of its logs and returns the command line, program
// path first. Start() calls it again for each attempt because m_port goes into the files or the
// arguments. The commands keep each peer in the foreground, since Launch() takes the exit of the
// process it started for a failed start.
std::vector<std::string> TestPeer::Configure() {
    const std::string& dir = m_folder;
    const std::string port = std::to_string(m_port);
    // Without TLS the three paths stay empty, and an empty combined path is what tells the
    // pyftpdlib script to serve plain FTP.
    TlsFiles tls = m_options.tls != PeerTls::None ? TestCertificate() : TlsFiles{};
    // The caller's pair replaces the test certificate. Its combined file goes into the peer's own
    // folder, so two peers with different certificates do not overwrite each other's.
    if (!m_options.certFile.empty()) {
        tls = {m_options.certFile, m_options.keyFile, dir + "/combined.pem"};
        std::ifstream key(tls.key, std::ios::binary), cert(tls.cert, std::ios::binary);
        std::ostringstream both;
        // Key first and certificate second, the same order as in TestCertificate().
        both << key.rdbuf() << cert.rdbuf();
        WriteFile(tls.combined, both.str());
        ::chmod(tls.combined.c_str(), 0600);
    }
    // Assigned and not appended, so a second attempt does not list the files twice. The name must
    // match the file to which Launch() directs the peer's output.
    m_logs = {dir + "/output.log"};
    std::ostringstream conf;

    switch (m_kind) {
    case PeerKind::Pyftpdlib: {
        WriteFile(dir + "/pyftpd.py", kPyftpdScript);
        // The script reads these by position, from sys.argv[1] for the port to sys.argv[7] for the
        // fault. Empty strings are passed on as they are, so that the later arguments keep their
        // places.
        return {kPython,     dir + "/pyftpd.py", port, FtpHome(), tls.combined, kFtpUser, kFtpPassword,
                m_options.requireProtectedData ? "protected" : "open", m_options.fault};
    }
    case PeerKind::Vsftpd: {
        // vsftpd locks its unprivileged process into this folder, which is meant to stay empty;
        // nothing else is put there.
        fs::create_directories(dir + "/empty");
        // background=NO keeps the started process alive as the one Stop() signals.
        // allow_writeable_chroot is needed because FtpHome() belongs to the test user, and vsftpd
        // otherwise refuses a session whose root the user can write to.
        conf << "listen=YES\nlisten_address=127.0.0.1\nlisten_port=" << port << "\n"
             << "background=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\n"
             // Any existing PAM service does; vsftpd's own is not there without its package.
             << "pam_service_name=proftpd\n"
             << "secure_chroot_dir=" << dir << "/empty\n"
             << "chroot_local_user=YES\nallow_writeable_chroot=YES\nlocal_root=" << FtpHome() << "\n"
             << "connect_from_port_20=NO\nseccomp_sandbox=NO\nutf8_filesystem=YES\n"
             << "xferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\ndebug_ssl=YES\n"
             << "vsftpd_log_file=" << dir << "/vsftpd.log\n";
        // vsftpd is the one peer whose configuration uses maxRate, in bytes per second; 0 leaves
        // the line out and so sets no limit.
        if (m_options.maxRate > 0)
            conf << "local_max_rate=" << m_options.maxRate << "\n";
        // Plain logons stay allowed even with TLS on, so one server can serve both kinds of
        // client; only the data connections can be made to require it. vsftpd takes the key and
        // the certificate as separate files.
        if (m_options.tls != PeerTls::None) {
            conf << "ssl_enable=YES\nrsa_cert_file=" << tls.cert << "\nrsa_private_key_file=" << tls.key << "\n"
                 << "force_local_logins_ssl=NO\nforce_local_data_ssl="
                 << (m_options.requireProtectedData ? "YES" : "NO") << "\n"
                 << "require_ssl_reuse=" << (m_options.requireSessionReuse ? "YES" : "NO") << "\n";
            if (m_options.tls == PeerTls::Implicit)
                conf << "implicit_ssl=YES\n";
        }
        WriteFile(dir + "/vsftpd.conf", conf.str());
        m_logs.push_back(dir + "/vsftpd.conf"); // it exits silently on a line it does not know
        m_logs.push_back(dir + "/vsftpd.log");
        return {Binary(m_kind), dir + "/vsftpd.conf"};
    }
    case PeerKind::Proftpd: {
        // RequireValidShell is off because the test user has nologin as its shell, which proftpd
        // would otherwise turn away when the system does not list it as valid.
        conf << ProftpdCommon(dir, m_port) << "RequireValidShell off\n"
             << "DefaultRoot " << FtpHome() << "\n"
             << "AllowOverwrite on\n";
        // The module has to be loaded before the TLS lines further down, since proftpd does not
        // know a directive whose module is absent.
        if (m_options.tls != PeerTls::None)
            conf << "LoadModule mod_tls.c\n";
        // Compressed transfers (MODE Z) are offered by this server whether or not TLS is on.
        conf << "LoadModule mod_deflate.c\nDeflateEngine on\nDeflateLog " << dir << "/deflate.log\n";
        if (m_options.tls != PeerTls::None) {
            conf << "TLSEngine on\nTLSLog " << dir << "/tls.log\n"
                 << "TLSProtocol TLSv1.2 TLSv1.3\n"
                 << "TLSRSACertificateFile " << tls.cert << "\nTLSRSACertificateKeyFile " << tls.key << "\n"
                 << "TLSVerifyClient off\nTLSRequired " << (m_options.requireProtectedData ? "on" : "off") << "\n";
            // Each option brings its own leading blank, so they can simply be joined: implicit TLS
            // without forced reuse gives "TLSOptions NoSessionReuseRequired UseImplicitSSL".
            std::string options;
            // mod_tls asks for session reuse on data connections by default, so the option is
            // needed to switch that off and not to switch it on.
            if (!m_options.requireSessionReuse)
                options += " NoSessionReuseRequired";
            if (m_options.tls == PeerTls::Implicit)
                options += " UseImplicitSSL";
            // Explicit TLS with forced reuse needs no option at all, and a TLSOptions line without
            // a value would be an error.
            if (!options.empty())
                conf << "TLSOptions" << options << "\n";
            m_logs.push_back(dir + "/tls.log");
        }
        WriteFile(dir + "/proftpd.conf", conf.str());
        m_logs.push_back(dir + "/proftpd.log");
        m_logs.push_back(dir + "/deflate.log");
        // -n keeps proftpd from detaching. If it did, the started process would end at once and
        // Launch() would report a failed start.
        return {kProftpd, "-n", "-c", dir + "/proftpd.conf"};
    }
    case PeerKind::PureFtpd: {
        // A virtual user mapped onto the test user, so that each test's own
        // folder is the chroot ("/./" ends the chroot part of the home).
        const passwd* user = ::getpwnam(kFtpUser);
        std::string ids = user ? std::to_string(user->pw_uid) + ":" + std::to_string(user->pw_gid) : "0:0";
        // One line of the user file: name, hash, uid:gid, an empty comment field, then the home.
        // The ids are those of the test user, so uploaded files belong to the owner that FtpHome()
        // and GiveToServer() set.
        WriteFile(dir + "/passwd", std::string(kFtpUser) + ":" + PasswordHash(kFtpPassword) + ":" + ids + "::" +
                                       FtpHome() + "/./::::::::::::\n");
        std::string pureBin = std::string(PeersFolder()) + "/root-pure-ftpd/usr/bin/pure-pw";
        // pure-ftpd reads the indexed passwd.pdb and not the text file, so it has to be built
        // before the start. Its messages go to output.log, which Launch() opens for appending, so
        // a failure here still shows in Log().
        RunCommand(Quote(pureBin) + " mkdb " + Quote(dir + "/passwd.pdb") + " -f " + Quote(dir + "/passwd") + " >>" +
                   Quote(dir + "/output.log") + " 2>&1");
        std::vector<std::string> argv = {Binary(m_kind), "-S", "127.0.0.1," + port, "-4", "-A", "-E", "-H",
                                         "-l", "puredb:" + dir + "/passwd.pdb", "-g", dir + "/pure-ftpd.pid"};
        if (m_options.tls != PeerTls::None) {
            // Level 1 accepts sessions with and without TLS. That matches Prepare(), which refuses
            // requireProtectedData for this server.
            argv.insert(argv.end(), {"-Y", "1", "-2", tls.cert + "," + tls.key});
        }
        return argv;
    }
    case PeerKind::ProftpdProxy: {
        // The ProxyTables line names this folder, so it is made before the proxy starts.
        fs::create_directories(dir + "/tables");
        // mod_tls must load before mod_proxy, which uses its OpenSSL symbols.
        conf << ProftpdCommon(dir, m_port) << "LoadModule mod_tls.c\nLoadModule mod_proxy.c\n"
             << "<Class loopback>\n  From 127.0.0.0/8\n  ProxyForwardEnabled on\n</Class>\n"
             << "ProxyEngine on\nProxyRole forward\nProxyTables " << dir << "/tables\n"
             << "ProxyForwardMethod user@host\n"
             << "ProxyForwardTo ^127\\.0\\.0\\.1:[0-9]+$\n"
             // It upgrades to TLS when the server offers it; our certificates are self-signed.
             << "ProxyTLSVerifyServer off\n"
             << "ProxyLog " << dir << "/proxy.log\n";
        WriteFile(dir + "/proftpd.conf", conf.str());
        m_logs.push_back(dir + "/proftpd.log");
        m_logs.push_back(dir + "/proxy.log");
        return {kProftpd, "-n", "-c", dir + "/proftpd.conf"};
    }
    case PeerKind::FtpProxy: {
        // It rotates or removes its log as nobody: its folder is nobody's.
        conf << "[-Global-]\nServerType standalone\nListen 127.0.0.1\nPort " << port << "\n"
             << "User nobody\nGroup nogroup\nPidFile " << dir << "/ftp-proxy.pid\n"
             << "AllowMagicUser yes\nUserMagicChar @\n"
             << "LogDestination " << dir << "/ftp-proxy.log\nTCPWrapper no\n";
        // With a port given, the proxy has a fixed server to go to. Without one the client names
        // it after the "@" in its user name, which AllowMagicUser permits.
        if (m_options.destinationPort != 0)
            conf << "DestinationAddress 127.0.0.1\nDestinationPort " << m_options.destinationPort << "\n";
        WriteFile(dir + "/ftp-proxy.conf", conf.str());
        m_logs.push_back(dir + "/ftp-proxy.log");
        return {kFtpProxy, "-d", "-n", "-f", dir + "/ftp-proxy.conf"};
    }
    case PeerKind::Dante: {
        // Rule blocks must span lines: "log:" beside "to:" does not parse.
        conf << "logoutput: " << dir << "/danted.log\n"
             << "internal: 127.0.0.1 port = " << port << "\n"
             << "external: 127.0.0.1\n"
             << "clientmethod: none\n"
             // "username" checks RFC 1929 credentials against the system's users.
             << "socksmethod: " << (m_options.auth ? "username" : "none") << "\n"
             << "user.privileged: root\nuser.unprivileged: nobody\n"
             << "client pass {\n  from: 127.0.0.0/8 to: 0.0.0.0/0\n  log: error\n}\n"
             << "socks pass {\n  from: 127.0.0.0/8 to: 127.0.0.0/8\n"
             << "  command: bind connect udpassociate bindreply udpreply\n  log: error connect\n}\n"
             << "socks block {\n  from: 0.0.0.0/0 to: 0.0.0.0/0\n  log: connect error\n}\n";
        WriteFile(dir + "/danted.conf", conf.str());
        m_logs.push_back(dir + "/danted.log");
        return {kDanted, "-f", dir + "/danted.conf", "-N", "1", "-p", dir + "/danted.pid"};
    }
    case PeerKind::Tinyproxy: {
        // Without ConnectPort lines any port may be tunnelled to.
        conf << "User nobody\nGroup nogroup\nPort " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
             << "LogFile \"" << dir << "/tinyproxy.log\"\nDisableViaHeader Yes\n";
        // Once a BasicAuth line is present, tinyproxy turns away requests without these
        // credentials; without it the Allow line alone decides.
        if (m_options.auth)
            conf << "BasicAuth " << kHttpProxyUser << " " << kHttpProxyPassword << "\n";
        WriteFile(dir + "/tinyproxy.conf", conf.str());
        m_logs.push_back(dir + "/tinyproxy.log");
        // -d keeps tinyproxy in the foreground.
        return {kTinyproxy, "-d", "-c", dir + "/tinyproxy.conf"};
    }
    case PeerKind::Squid: {
        // It writes its logs as nobody, into its folder (nobody's).
        conf << "http_port 127.0.0.1:" << port << "\n"
             << "cache_effective_user nobody\npid_filename " << dir << "/squid.pid\n"
             << "cache_log " << dir << "/cache.log\naccess_log stdio:" << dir << "/access.log\n"
             << "cache deny all\ncache_mem 8 MB\nshutdown_lifetime 0 seconds\n"
             << "acl localsrc src 127.0.0.0/8\nacl localdst dst 127.0.0.0/8\n"
             << "http_access deny !localdst\n";
        // The first http_access line that fits decides, so the refusal of other destinations
        // written above holds even for a client with the right password, and "deny all" must come
        // last.
        if (m_options.auth) {
            // One "user:hash" line, the form in which the helper program reads its users.
            WriteFile(dir + "/passwd", std::string(kHttpProxyUser) + ":" + PasswordHash(kHttpProxyPassword) + "\n");
            // Conditions on one http_access line must all hold: the client has to be on loopback
            // and logged on.
            conf << "auth_param basic program " << kSquidBasicAuth << " " << dir << "/passwd\n"
                 << "acl authed proxy_auth REQUIRED\nhttp_access allow localsrc authed\n";
        } else {
            // Without authentication a loopback client is enough.
            conf << "http_access allow localsrc\n";
        }
        conf << "http_access deny all\n";
        WriteFile(dir + "/squid.conf", conf.str());
        m_logs.push_back(dir + "/cache.log");
        m_logs.push_back(dir + "/access.log");
        // -N makes squid run as one foreground process, so the process started is the server
        // itself.
        return {kSquid, "-N", "-f", dir + "/squid.conf"};
    }
    case PeerKind::Socks4a: {
        WriteFile(dir + "/socks4a.py", kSocks4aScript);
        // What the script prints goes to output.log, where Requests() finds it.
        return {kPython, dir + "/socks4a.py", port};
    }
    case PeerKind::LogonProxy: {
        WriteFile(dir + "/logonproxy.py", kLogonProxyScript);
        // The script's arguments are positional: port, logon type, server port, proxy user, proxy
        // password. The server port is passed as "0" when unused, so that the two credentials keep
        // their places.
        return {kPython, dir + "/logonproxy.py", port, std::to_string(m_options.logonType),
                std::to_string(m_options.destinationPort), kFtpProxyUser, kFtpProxyPassword};
    }
    }
    return {};
}

// Starts the program and waits until its port accepts a connection. On any failure after the spawn
// it stops the peer and returns a message with the command line and the logs, so the reason can be
// read without a second run.
PeerStart TestPeer::Launch(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    std::string commandLine;
    for (const std::string& arg : argv) {
        // The pointers lead into argv's strings, which must stay unchanged until the spawn is
        // done. The cast only meets the C signature; posix_spawn does not write to the arguments.
        args.push_back(const_cast<char*>(arg.c_str()));
        commandLine += (commandLine.empty() ? "" : " ") + arg;
    }
    // The argument array must end with a null pointer, which is how the new program finds its end.
    args.push_back(nullptr);
    const std::string output = m_folder + "/output.log";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The actions run in the order they are added. Appending keeps what pure-pw or an earlier
    // attempt wrote to the same file.
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    // Must follow the line that opens descriptor 1, since it copies that descriptor to stderr.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // Files a peer writes under a relative name, such as a core dump, then land in its own folder.
    posix_spawn_file_actions_addchdir_np(&actions, m_folder.c_str());
    // Closes what the test process has open, such as its sockets: a listening socket inherited by
    // the peer would keep its port taken after the test has closed it.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own process group, so that stopping it also ends the sessions it forked.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t signals;
    sigemptyset(&signals);
    // A blocked signal stays blocked across exec. Were SIGTERM blocked in the calling thread, the
    // peer would not react to Stop() until the time ran out and SIGKILL came.
    posix_spawnattr_setsigmask(&attributes, &signals);
    // Ignored signals also survive exec, so the peer gets the default action for all of them,
    // whatever the test process ignores.
    sigfillset(&signals);
    // The actions of these two cannot be changed, so they are taken out of the set to be reset.
    sigdelset(&signals, SIGKILL);
    sigdelset(&signals, SIGSTOP);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    // The values set above count only when their flags are given here.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // Sessions a server forked outlive its leader for a moment; as their
    // subreaper, Stop() can wait for them.
    static const bool subreaper = ::prctl(PR_SET_CHILD_SUBREAPER, 1) == 0;
    (void)subreaper;
    pid_t pid = -1;
    // args[0] is used as a path and not searched for in PATH. The call returns the error number
    // itself and does not report through errno.
    int error = ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return {PeerStart::Unavailable, std::string(Name()) + ": cannot start " + argv[0] + ": " + std::strerror(error)};
    // From here on there is a process to end, so each failure below goes through Stop().
    m_pid = pid;

    const auto deadline = Clock::now() + kStartLimit;
    while (Clock::now() < deadline) {
        // Looked at before the port: when another program has won the port, it would accept the
        // connection in place of the peer that just gave up.
        if (Exited(m_pid)) {
            // Put together before Stop(), which reaps the process and clears m_pid; after that the
            // exit status could no longer be asked for.
            std::string message = std::string(Name()) + " exited at start (" + ExitText(m_pid) + ")\n" + commandLine +
                                  "\n" + Log();
            // Needed although the leader is gone: it reaps it and ends whatever it had forked.
            Stop();
            return {PeerStart::Unavailable, message};
        }
        if (AcceptsConnections(m_port))
            return {PeerStart::Started, {}};
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The peer is alive but silent, so its logs are the best hint; they are read before it is
    // ended.
    std::string message = std::string(Name()) + " did not accept connections on port " + std::to_string(m_port) +
                          " in time\n" + commandLine + "\n" + Log();
    Stop();
    return {PeerStart::Unavailable, message};
}

// Prepares once, then tries up to three ports. Any failed launch is tried again, a timeout as well
// as an early exit. After success m_port is the port to connect to; otherwise the answer carries
// the last attempt's message.
PeerStart TestPeer::Start() {
    if (Running())
        return {PeerStart::Misuse, std::string(Name()) + " is already running"};
    // Misuse and a missing peer are returned at once, as another port would not change them.
    PeerStart prepared = Prepare();
    if (prepared.outcome != PeerStart::Started)
        return prepared;
    PeerStart started;
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        m_port = FreeLoopbackPort();
        if (m_port == 0)
            return {PeerStart::Unavailable, "no free port on 127.0.0.1"};
        // Has to follow the choice of the port, which it writes into the configuration.
        std::vector<std::string> argv = Configure();
        started = Launch(argv);
        if (started.outcome == PeerStart::Started)
            return started;
    }
    // No peer runs, so the port of the last attempt must not be taken for a usable one.
    m_port = 0;
    return started;
}

// Asks the whole group to end, kills what is left and reaps it. It may be called again, and the
// destructor calls it too; without a running peer it does nothing.
void TestPeer::Stop() {
    // This guard also protects other processes: negated below, an m_pid of 0 would signal the
    // test's own process group, and -1 would become 1, the init process.
    if (m_pid <= 0)
        return;
    ::kill(-m_pid, SIGTERM);
    auto deadline = Clock::now() + kStopLimit;
    // Exited() leaves the leader unreaped, which keeps its group id valid for the second kill.
    while (!Exited(m_pid) && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // The leader is not reaped yet, so the group id is still ours: whatever
    // of the group ignored SIGTERM or is still shutting down ends here.
    ::kill(-m_pid, SIGKILL);
    // The group's orphans are this process's children (child subreaper), so
    // once none is left to reap every process of the peer has ended and its
    // sockets are closed.
    deadline = Clock::now() + kStopLimit;
    // The time limit keeps a process that cannot be ended from hanging the whole test run.
    while (Clock::now() < deadline) {
        int status = 0;
        // The negative id means any child in that group. A positive result is one process reaped,
        // 0 means some are still ending, and -1 with ECHILD means none are left.
        pid_t reaped = ::waitpid(-m_pid, &status, WNOHANG);
        // One process reaped may leave others already waiting, so ask again without the pause.
        if (reaped > 0 || (reaped < 0 && errno == EINTR))
            continue;
        if (reaped < 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Makes a further Stop() do nothing. The folder and the list of logs stay, so Log() and
    // Requests() still work after the peer has ended.
    m_pid = -1;
}

// Gives the lines the two Python proxies print about their clients, in the order they were
// written. For other kinds, or before a folder exists, the list is empty.
std::vector<std::string> TestPeer::Requests() const {
    std::vector<std::string> lines;
    if ((m_kind != PeerKind::Socks4a && m_kind != PeerKind::LogonProxy) || m_folder.empty())
        return lines;
    // Read anew at each call. The scripts flush every line they print, so a request shows here
    // soon after the proxy has seen it.
    std::ifstream in(m_folder + "/output.log");
    for (std::string line; std::getline(in, line);) {
        // rfind with position 0 tests for a prefix: "4 BIND ..." and "4A CONNECT ..." both begin
        // with "4". The choice is needed because stderr goes to the same file, so Python's error
        // messages may stand between the requests.
        const bool request = m_kind == PeerKind::Socks4a
                                 ? line.rfind("4", 0) == 0
                                 : line.rfind("LOGON ", 0) == 0 || line.rfind("DATA ", 0) == 0 ||
                                       line.rfind("REFUSED ", 0) == 0;
        if (request)
            lines.push_back(line);
    }
    return lines;
}

// Joins the ends of all the peer's logs under their paths, for the text of a failed test. A log
// that is empty or was not written is left out.
std::string TestPeer::Log() const {
    std::string text;
    for (const std::string& path : m_logs) {
        // The limit holds for each file, so a long protocol log does not push out the short one
        // that names the error.
        std::string tail = ReadTail(path, 6000);
        if (!tail.empty())
            text += "--- " + path + " ---\n" + tail + (tail.back() == '\n' ? "" : "\n");
    }
    return text.empty() ? "(no log)\n" : text;
}

} // namespace hrbl::testing
