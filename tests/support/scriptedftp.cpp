// The scripted FTP server and the scripted proxy. One thread runs the FTP
// script; the proxy has an accepting thread and one thread per client
// connection. A pipe that is written once at destruction wakes every poll,
// so no thread outlives its object.
#include "tests/support/scriptedftp.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace hrbl::testing {

namespace {

using Clock = std::chrono::steady_clock;
// Stopped also stands for a poll call that failed for good, so callers give up the same way in
// both cases.
enum class Wait { Ready, TimedOut, Stopped };

// Waits until fd is ready for `events`, the wake pipe is written, or the
// limit passes; a negative limit waits for the first two only.
Wait WaitFor(int fd, short events, int wake, int limitMs) {
    pollfd fds[2] = {{fd, events, 0}, {wake, POLLIN, 0}};
    // The deadline is fixed once, so a poll that restarts after a signal waits only for the rest
    // of the limit. With a negative limit the value is not used.
    const auto deadline = Clock::now() + std::chrono::milliseconds(limitMs);
    for (;;) {
        int left = -1;
        if (limitMs >= 0) {
            auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
            // Clamped to zero because a negative timeout would make poll wait forever. A limit
            // that has just run out still gets one last look at the descriptors.
            left = remaining.count() > 0 ? static_cast<int>(remaining.count()) : 0;
        }
        int ready = ::poll(fds, 2, left);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return Wait::Stopped;
        }
        // Checked before fd, so a stop wins over a busy socket. The byte is not read here, which
        // keeps the pipe readable for later waits and for the other threads that share it.
        if (fds[1].revents)
            return Wait::Stopped;
        // A hangup or an error sets revents too. Ready therefore means that the next call on fd
        // has something to report, not that there is data; callers learn which from recv or send.
        if (fds[0].revents)
            return Wait::Ready;
        if (ready == 0)
            return Wait::TimedOut;
    }
}

// Sends the whole buffer or returns false. The limit holds for each wait for room, not for the
// transfer, so a slow peer that keeps reading can take longer than limitMs in total.
bool SendBytes(int fd, const char* data, std::size_t size, int wake, int limitMs) {
    while (size > 0) {
        if (WaitFor(fd, POLLOUT, wake, limitMs) != Wait::Ready)
            return false;
        // MSG_NOSIGNAL turns a closed peer into an error instead of a SIGPIPE that would end the
        // test process. MSG_DONTWAIT is needed because POLLOUT promises some room, not enough for
        // all of size; a blocking send could hang where the wake pipe cannot reach it.
        ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EINTR)
                continue;
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

// The address leaves the port at 0, so the kernel picks a free one and getsockname reads it back.
// Parallel tests thus do not compete for a fixed port. The caller owns the returned descriptor;
// port is written on success only.
int ListenLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// Gives -1 alike for a timeout, a stop and a failed accept; the caller cannot tell them apart.
int AcceptFrom(int listener, int wake, int limitMs) {
    if (WaitFor(listener, POLLIN, wake, limitMs) != Wait::Ready)
        return -1;
    return ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
}

// Kept apart from -1 so callers can tell a refused target from a failed connection. It is negative
// as well, so tests such as "target >= 0" and CloseFd treat both as having no descriptor.
constexpr int kNotLoopback = -2;

// Connects to a loopback target only. Names other than "localhost" are
// never looked up, so nothing of a test ever leaves the machine.
int ConnectTo(const std::string& host, int port) {
    std::string address = host == "localhost" ? "127.0.0.1" : host;
    // inet_pton takes no brackets, so "[::1]" is cut to "::1" first.
    if (address.size() > 2 && address.front() == '[' && address.back() == ']')
        address = address.substr(1, address.size() - 2);
    sockaddr_storage storage{};
    socklen_t length = 0;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (::inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
        if ((ntohl(v4->sin_addr.s_addr) >> 24) != 127)
            return kNotLoopback;
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v4;
    } else if (::inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
        if (!IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr))
            return kNotLoopback;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        length = sizeof *v6;
    } else {
        return kNotLoopback;
    }
    int fd = ::socket(storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Resetting to -1 makes a second close harmless. Closing the old number again could hit a
// descriptor that another thread has been given in the meantime.
void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

// Compares without regard to case, as FTP verbs and HTTP header names require. The casts matter
// because tolower is undefined for negative char values.
bool SameWord(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Without a blank, find gives npos and the whole line is the verb; "RETR a.txt" gives "RETR".
std::string Verb(const std::string& line) {
    return line.substr(0, line.find(' '));
}

// Collects six bits per character and emits a byte whenever eight are there. For "TQ==", T is 19
// and Q is 16, so value is 19 * 64 + 16 = 1232 with 12 bits; 1232 >> 4 is 77, "M", and the four
// bits left over are dropped. High bits that shift out of value were emitted long before.
std::string Base64Decode(const std::string& text) {
    static const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned value = 0;
    int bits = 0;
    for (char c : text) {
        std::size_t index = alphabet.find(c);
        if (index == std::string::npos)
            continue; // padding and blanks
        value = (value << 6) | static_cast<unsigned>(index);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

// Network order, high byte first: 8080 gives 0x1F, 0x90. The brace list builds the string from two
// characters, so a zero byte is kept.
std::string PortBytes(int port) {
    return {static_cast<char>((port >> 8) & 0xFF), static_cast<char>(port & 0xFF)};
}

// Address and port of a socket's peer (or its own end), as 127.0.0.1:port.
int SocketPort(int fd, bool peer) {
    // Zero is the answer for a failed call and for a socket that is not IPv4, so a tunnel to ::1
    // reports port 0.
    sockaddr_in address{};
    socklen_t length = sizeof address;
    int result = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length)
                      : ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    return result == 0 && address.sin_family == AF_INET ? ntohs(address.sin_port) : 0;
}

} // namespace

// ---------------------------------------------------------------- FTP server

ScriptedFtpServer::ScriptedFtpServer() {
    // Both ends at -1 mark the failure that Start checks for. The listener opens here and not in
    // Start, so the port is known while the script is still being built, and an early client waits
    // in the backlog.
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
    m_listener = ListenLoopback(m_port);
}

// The order matters: the wake byte ends whatever wait the thread is in, the join makes sure it no
// longer uses the descriptors, and only then are they closed.
ScriptedFtpServer::~ScriptedFtpServer() {
    if (m_wake[1] >= 0) {
        [[maybe_unused]] ssize_t written = ::write(m_wake[1], "x", 1);
    }
    if (m_thread.joinable())
        m_thread.join();
    CloseData();
    CloseControl();
    CloseFd(m_listener);
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
}

// The steps have no lock, and Run reads them on its own thread. The script must therefore be
// complete before Start is called.
ScriptedFtpServer& ScriptedFtpServer::Add(StepKind kind, const std::string& text) {
    m_steps.push_back({kind, text});
    return *this;
}

ScriptedFtpServer& ScriptedFtpServer::Reply(const std::string& text) { return Add(StepKind::Reply, text); }
ScriptedFtpServer& ScriptedFtpServer::ReplyBytewise(const std::string& text) { return Add(StepKind::ReplyBytewise, text); }
ScriptedFtpServer& ScriptedFtpServer::Send(const std::string& bytes) { return Add(StepKind::Send, bytes); }
ScriptedFtpServer& ScriptedFtpServer::Expect(const std::string& line) { return Add(StepKind::Expect, line); }
ScriptedFtpServer& ScriptedFtpServer::ExpectVerb(const std::string& verb) { return Add(StepKind::ExpectVerb, verb); }
ScriptedFtpServer& ScriptedFtpServer::ExpectPasv() { return Add(StepKind::ExpectPasv); }
ScriptedFtpServer& ScriptedFtpServer::ExpectEpsv() { return Add(StepKind::ExpectEpsv); }
ScriptedFtpServer& ScriptedFtpServer::ExpectPort() { return Add(StepKind::ExpectPort); }
ScriptedFtpServer& ScriptedFtpServer::DataConnect() { return Add(StepKind::DataConnect); }
ScriptedFtpServer& ScriptedFtpServer::DataSend(const std::string& bytes) { return Add(StepKind::DataSend, bytes); }
ScriptedFtpServer& ScriptedFtpServer::DataReceive() { return Add(StepKind::DataReceive); }
ScriptedFtpServer& ScriptedFtpServer::DataClose() { return Add(StepKind::DataClose); }
ScriptedFtpServer& ScriptedFtpServer::Silence() { return Add(StepKind::Silence); }
ScriptedFtpServer& ScriptedFtpServer::ExpectClose() { return Add(StepKind::ExpectClose); }
ScriptedFtpServer& ScriptedFtpServer::Close() { return Add(StepKind::Close); }
ScriptedFtpServer& ScriptedFtpServer::NextSession() { return Add(StepKind::NextSession); }

void ScriptedFtpServer::Start() {
    if (m_thread.joinable())
        return;
    if (m_listener < 0 || m_wake[0] < 0) {
        // Fail takes m_lock itself and the mutex is not recursive, so the guard comes after it.
        // Setting m_finished without a thread lets WaitFinished return false at once instead of
        // waiting.
        Fail("the server could not listen on 127.0.0.1");
        std::lock_guard<std::mutex> guard(m_lock);
        m_finished = true;
        return;
    }
    m_thread = std::thread([this] { Run(); });
}

// True means that the script ran to its end and no failure was noted up to now. ServeAfterScript
// may still add failures later, so a test that cares about stray commands looks at Failures again.
bool ScriptedFtpServer::WaitFinished() {
    std::unique_lock<std::mutex> guard(m_lock);
    if (!m_thread.joinable())
        return m_finished && m_failures.empty();
    // Allows one full wait for each step, one for the first accept and one to spare: with 5 s and
    // 8 steps that is 5 * 10 = 50 s. The condition variable ends the wait early in the normal
    // case.
    auto limit = std::chrono::seconds(static_cast<long>(m_waitSeconds) * static_cast<long>(m_steps.size() + 2));
    m_finishedChanged.wait_for(guard, limit, [this] { return m_finished; });
    return m_finished && m_failures.empty();
}

bool ScriptedFtpServer::Finished() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_finished;
}

std::vector<std::string> ScriptedFtpServer::Commands() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_commands;
}

std::vector<std::string> ScriptedFtpServer::Failures() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_failures;
}

std::string ScriptedFtpServer::DataReceived() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_received;
}

// Takes m_lock, so it must not be called with the lock held.
void ScriptedFtpServer::Fail(const std::string& what) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_failures.push_back(what);
}

void ScriptedFtpServer::Record(const std::string& line) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_commands.push_back(line);
}

// The body of the server thread. The sockets and m_input belong to it alone until the destructor
// has joined it, so they need no lock; the commands, failures, received data and m_finished are
// shared and do. The first step that returns false ends the script.
void ScriptedFtpServer::Run() {
    bool passed = AcceptControl();
    for (std::size_t i = 0; passed && i < m_steps.size(); ++i)
        passed = RunStep(m_steps[i]);
    if (!passed) {
        // The client sees the end at once instead of waiting on a broken script.
        CloseData();
        CloseControl();
    }
    {
        // Set under the lock so that a waiter cannot test the flag, miss the change and then sleep
        // through the notification.
        std::lock_guard<std::mutex> guard(m_lock);
        m_finished = true;
    }
    m_finishedChanged.notify_all();
    if (passed)
        ServeAfterScript();
    CloseData();
    CloseControl();
}

bool ScriptedFtpServer::AcceptControl() {
    m_control = AcceptFrom(m_listener, m_wake[0], m_waitSeconds * 1000);
    if (m_control < 0) {
        Fail("no client connected within " + std::to_string(m_waitSeconds) + " s");
        return false;
    }
    // Without TCP_NODELAY the kernel could hold back small writes and join them, which would undo
    // the single bytes of ReplyBytewise.
    int on = 1;
    ::setsockopt(m_control, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    // Bytes left from an earlier session must not be taken for commands of this one.
    m_input.clear();
    return true;
}

// Takes one line from m_input and reads the socket only when no full line is buffered. If "USER a"
// and "PASS b" arrive in one packet, the second stays in m_input and the next call returns it
// without waiting. A bare LF ends a line too; a CR before it is dropped.
ScriptedFtpServer::ReadResult ScriptedFtpServer::ReadLine(std::string& line) {
    for (;;) {
        std::size_t end = m_input.find('\n');
        if (end != std::string::npos) {
            line = m_input.substr(0, end);
            m_input.erase(0, end + 1);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            // Recorded before any check, so Commands also shows the line that made a step fail.
            Record(line);
            return ReadResult::Line;
        }
        if (m_control < 0)
            return ReadResult::Closed;
        Wait wait = WaitFor(m_control, POLLIN, m_wake[0], m_waitSeconds * 1000);
        if (wait == Wait::TimedOut)
            return ReadResult::TimedOut;
        if (wait == Wait::Stopped)
            return ReadResult::Stopped;
        char buffer[4096];
        ssize_t got = ::recv(m_control, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR)
            continue;
        // A line cut off by the close is not reported; without its LF it is not a command.
        if (got <= 0)
            return ReadResult::Closed;
        m_input.append(buffer, static_cast<std::size_t>(got));
    }
}

// Notes a failure itself, so callers just pass the result on. The text must already carry its line
// ends.
bool ScriptedFtpServer::SendControl(const std::string& bytes, bool bytewise) {
    bool sent = m_control >= 0;
    if (sent && bytewise) {
        for (std::size_t i = 0; sent && i < bytes.size(); ++i) {
            sent = SendBytes(m_control, bytes.data() + i, 1, m_wake[0], m_waitSeconds * 1000);
            // Pacing only: lets each byte arrive as a read of its own.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    } else if (sent) {
        sent = SendBytes(m_control, bytes.data(), bytes.size(), m_wake[0], m_waitSeconds * 1000);
    }
    // Only the part up to the first CR is quoted, which keeps a reply of several lines short in
    // the message.
    if (!sent)
        Fail("could not send \"" + bytes.substr(0, bytes.find('\r')) + "\": the control connection is gone");
    return sent;
}

// Reads one command and judges it. Expect compares the whole line exactly, case included; the
// other kinds compare the verb without regard to case and ignore the argument. The received line
// goes back through the reference.
bool ScriptedFtpServer::ExpectCommand(const Step& step, std::string& line) {
    const std::string wanted = step.kind == StepKind::Expect ? "\"" + step.text + "\"" : step.text + " (any argument)";
    switch (ReadLine(line)) {
    case ReadResult::Line: break;
    case ReadResult::Closed: Fail("expected " + wanted + ", the client closed the connection"); return false;
    case ReadResult::TimedOut:
        Fail("expected " + wanted + ", nothing came within " + std::to_string(m_waitSeconds) + " s");
        return false;
    case ReadResult::Stopped: Fail("stopped while waiting for " + wanted); return false;
    }
    bool matched = step.kind == StepKind::Expect ? line == step.text : false;
    if (step.kind != StepKind::Expect) {
        // "PWD|TYPE": any of the verbs.
        std::size_t start = 0;
        // For "PWD|TYPE" the first pass compares characters 0 to 2, the second starts at 4 and
        // runs to the end at 8, and start then becomes 9, which is past the size and ends the
        // loop.
        while (!matched && start <= step.text.size()) {
            std::size_t end = step.text.find('|', start);
            if (end == std::string::npos)
                end = step.text.size();
            matched = SameWord(Verb(line), step.text.substr(start, end - start));
            start = end + 1;
        }
    }
    if (!matched)
        Fail("expected " + wanted + ", got \"" + line + "\"");
    return matched;
}

// Replaces any earlier data setup. Clearing m_haveActive makes ConnectData use the new listener,
// which has to listen before the reply goes out because the client may connect as soon as it has
// read it.
bool ScriptedFtpServer::OpenPassive(bool extended) {
    CloseData();
    m_haveActive = false;
    int port = 0;
    m_dataListener = ListenLoopback(port);
    if (m_dataListener < 0) {
        Fail("could not open a data listener");
        return false;
    }
    if (extended)
        return SendControl("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n", false);
    // The port travels as two decimal bytes: 50000 is sent as 195,80, since 195 * 256 + 80 =
    // 50000.
    return SendControl("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                           std::to_string(port % 256) + ")\r\n",
                       false);
}

// Only stores the address from PORT or EPRT; the connection is made later by ConnectData. The step
// that answers the client is a separate one in the script.
bool ScriptedFtpServer::ParseActive(const std::string& line) {
    std::string verb = Verb(line);
    // The size test keeps substr within the line when the verb stands alone.
    std::string argument = line.size() > verb.size() + 1 ? line.substr(verb.size() + 1) : std::string();
    std::string host;
    int port = -1;
    if (SameWord(verb, "PORT")) {
        unsigned a[6] = {};
        // Catches anything after the sixth number: for "127,0,0,1,195,80x" sscanf fills tail as
        // well and returns 7, so the line is refused. Without the "x" it returns 6 and the port is
        // 195 * 256 + 80 = 50000.
        char tail = 0;
        if (std::sscanf(argument.c_str(), "%u,%u,%u,%u,%u,%u%c", &a[0], &a[1], &a[2], &a[3], &a[4], &a[5], &tail) == 6 &&
            a[0] < 256 && a[1] < 256 && a[2] < 256 && a[3] < 256 && a[4] < 256 && a[5] < 256) {
            host = std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
                   std::to_string(a[3]);
            port = static_cast<int>(a[4] * 256 + a[5]);
        }
    } else if (SameWord(verb, "EPRT") && argument.size() > 1) {
        // |protocol|address|port| with any delimiter.
        char d = argument[0];
        std::size_t p1 = argument.find(d, 1), p2 = std::string::npos, p3 = std::string::npos;
        if (p1 != std::string::npos)
            p2 = argument.find(d, p1 + 1);
        if (p2 != std::string::npos)
            p3 = argument.find(d, p2 + 1);
        if (p3 != std::string::npos) {
            host = argument.substr(p1 + 1, p2 - p1 - 1);
            port = std::atoi(argument.substr(p2 + 1, p3 - p2 - 1).c_str());
        }
    } else {
        Fail("expected PORT or EPRT, got \"" + line + "\"");
        return false;
    }
    // A line that did not parse still has the empty host and port -1, so it ends here together
    // with ports out of range.
    if (host.empty() || port <= 0 || port > 65535) {
        Fail("cannot read the address of \"" + line + "\"");
        return false;
    }
    // Drops a listener from an earlier PASV or EPSV, so the newest command decides the mode.
    CloseData();
    m_haveActive = true;
    m_activeHost = host;
    m_activePort = port;
    return true;
}

// Opens one more data connection in the mode set last and appends it to m_data; sends and receives
// use the newest. In active mode the server dials the client, in passive mode it waits for the
// client on the listener.
bool ScriptedFtpServer::ConnectData() {
    int fd = -1;
    if (m_haveActive) {
        fd = ConnectTo(m_activeHost, m_activePort);
        if (fd == kNotLoopback) {
            Fail("the data address " + m_activeHost + " is not a loopback address: not connected");
            return false;
        }
        if (fd < 0) {
            Fail("could not connect to the data address " + m_activeHost + ":" + std::to_string(m_activePort));
            return false;
        }
    } else if (m_dataListener >= 0) {
        fd = AcceptFrom(m_dataListener, m_wake[0], m_waitSeconds * 1000);
        if (fd < 0) {
            Fail("the client made no data connection within " + std::to_string(m_waitSeconds) + " s");
            return false;
        }
    } else {
        Fail("a data connection without PASV, EPSV or PORT before it");
        return false;
    }
    m_data.push_back(fd);
    return true;
}

// Closes the listener too, so after this a passive transfer needs a new PASV or EPSV. The active
// address is kept and can be dialled again.
void ScriptedFtpServer::CloseData() {
    for (int& fd : m_data)
        CloseFd(fd);
    m_data.clear();
    CloseFd(m_dataListener);
}

void ScriptedFtpServer::CloseControl() {
    CloseFd(m_control);
    m_input.clear();
}

// Runs one step to its end; false makes Run give up the script.
bool ScriptedFtpServer::RunStep(const Step& step) {
    std::string line;
    switch (step.kind) {
    case StepKind::Reply: return SendControl(step.text + "\r\n", false);
    case StepKind::ReplyBytewise: return SendControl(step.text + "\r\n", true);
    case StepKind::Send: return SendControl(step.text, false);
    case StepKind::Expect:
    case StepKind::ExpectVerb: return ExpectCommand(step, line);
    // The reply with the port is sent only if the verb matched. ExpectCommand is given a verb step
    // made up here, so it applies the same rules and messages as for a plain ExpectVerb.
    case StepKind::ExpectPasv: return ExpectCommand({StepKind::ExpectVerb, "PASV"}, line) && OpenPassive(false);
    case StepKind::ExpectEpsv: return ExpectCommand({StepKind::ExpectVerb, "EPSV"}, line) && OpenPassive(true);
    case StepKind::ExpectPort: {
        ReadResult result = ReadLine(line);
        if (result != ReadResult::Line) {
            Fail("expected PORT or EPRT, got no command");
            return false;
        }
        return ParseActive(line);
    }
    case StepKind::DataConnect: return ConnectData();
    case StepKind::DataSend:
        // Connects on demand. A script needs DataConnect only where the moment of the connection
        // matters, for example before the 150 reply.
        if (m_data.empty() && !ConnectData())
            return false;
        if (!SendBytes(m_data.back(), step.text.data(), step.text.size(), m_wake[0], m_waitSeconds * 1000)) {
            Fail("could not send the data: the data connection is gone");
            return false;
        }
        return true;
    case StepKind::DataReceive: {
        if (m_data.empty() && !ConnectData())
            return false;
        for (;;) {
            Wait wait = WaitFor(m_data.back(), POLLIN, m_wake[0], m_waitSeconds * 1000);
            if (wait != Wait::Ready) {
                Fail("the client did not end the upload within " + std::to_string(m_waitSeconds) + " s");
                return false;
            }
            char buffer[16384];
            ssize_t got = ::recv(m_data.back(), buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR)
                continue;
            // In stream mode the end of the connection is the end of the file, so a close by the
            // client completes the step.
            if (got <= 0)
                return true;
            // The lock is held for the append alone, not during the wait, so DataReceived can be
            // called while an upload runs. Several uploads in one script add up in the same
            // string.
            std::lock_guard<std::mutex> guard(m_lock);
            m_received.append(buffer, static_cast<std::size_t>(got));
        }
    }
    case StepKind::DataClose: CloseData(); return true;
    // Both wait for the client to hang up. Silence reads and drops commands without an answer, and
    // each one starts the time limit afresh; ExpectClose fails on the first line that comes.
    case StepKind::Silence:
    case StepKind::ExpectClose:
        for (;;) {
            switch (ReadLine(line)) {
            case ReadResult::Line:
                if (step.kind == StepKind::Silence)
                    continue;
                Fail("expected the client to close, got \"" + line + "\"");
                return false;
            case ReadResult::Closed: CloseData(); CloseControl(); return true;
            case ReadResult::TimedOut:
                Fail("the client did not close within " + std::to_string(m_waitSeconds) + " s");
                return false;
            case ReadResult::Stopped: return false;
            }
        }
    case StepKind::Close: CloseData(); CloseControl(); return true;
    // Accepts the next client on the same listener, so a reconnect finds the same port. Bytes and
    // data connections of the old session are gone by then.
    case StepKind::NextSession: CloseData(); CloseControl(); return AcceptControl();
    }
    return false;
}

// Runs after m_finished is set, so a client may still log out in its own time. QUIT gets a normal
// goodbye; another command is noted as a failure and answered with 500, which keeps the client
// from waiting for a reply.
void ScriptedFtpServer::ServeAfterScript() {
    std::string line;
    while (m_control >= 0) {
        switch (ReadLine(line)) {
        case ReadResult::TimedOut: continue; // an idle client is no failure
        case ReadResult::Stopped:
        case ReadResult::Closed: return;
        case ReadResult::Line: break;
        }
        if (SameWord(Verb(line), "QUIT")) {
            SendControl("221 Goodbye\r\n", false);
            return;
        }
        Fail("unscripted command \"" + line + "\"");
        if (!SendControl("500 Command not in the script\r\n", false))
            return;
    }
}

// --------------------------------------------------------------------- proxy

ScriptedProxy::ScriptedProxy(ProxyScript script) : m_script(std::move(script)) {
    if (::pipe2(m_wake, O_CLOEXEC) != 0)
        m_wake[0] = m_wake[1] = -1;
    // The thread starts last, when the members it uses are set up, and only if there is a wake
    // pipe; without one the destructor could not end its unlimited wait.
    m_listener = ListenLoopback(m_port);
    if (m_listener >= 0 && m_wake[0] >= 0)
        m_acceptor = std::thread([this] { AcceptLoop(); });
}

ScriptedProxy::~ScriptedProxy() {
    if (m_wake[1] >= 0) {
        [[maybe_unused]] ssize_t written = ::write(m_wake[1], "x", 1);
    }
    // The acceptor goes first: once it has ended, nobody adds to m_sessions and the loop below can
    // walk it without the lock. Holding the lock here would block a session that is about to
    // record its request.
    if (m_acceptor.joinable())
        m_acceptor.join();
    for (std::thread& session : m_sessions)
        session.join();
    CloseFd(m_listener);
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
}

std::vector<ProxyRequest> ScriptedProxy::Requests() const {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests;
}

// Handlers call this before they send the final answer, so a test whose client has seen the answer
// also finds the request.
void ScriptedProxy::Keep(const ProxyRequest& request) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_requests.push_back(request);
}

void ScriptedProxy::AcceptLoop() {
    for (;;) {
        if (WaitFor(m_listener, POLLIN, m_wake[0], -1) != Wait::Ready)
            return;
        int client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        // A client can be gone again before it is accepted; the loop just waits for the next one.
        if (client < 0)
            continue;
        std::lock_guard<std::mutex> guard(m_lock);
        // Finished sessions stay in the vector until the destructor joins them. The client
        // descriptor passes to Serve, which closes it.
        m_sessions.emplace_back([this, client] { Serve(client); });
    }
}

// Appends to into without clearing it and takes no byte beyond count, so whatever follows the
// handshake stays in the socket for Relay. A count of zero succeeds at once, which covers empty
// fields. The time limit starts anew for each read.
bool ScriptedProxy::ReadExact(int fd, std::string& into, std::size_t count) {
    while (count > 0) {
        if (WaitFor(fd, POLLIN, m_wake[0], m_script.waitSeconds * 1000) != Wait::Ready)
            return false;
        char buffer[512];
        ssize_t got = ::recv(fd, buffer, std::min(count, sizeof buffer), 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        into.append(buffer, static_cast<std::size_t>(got));
        count -= static_cast<std::size_t>(got);
    }
    return true;
}

bool ScriptedProxy::SendAll(int fd, const std::string& bytes) {
    return SendBytes(fd, bytes.data(), bytes.size(), m_wake[0], m_script.waitSeconds * 1000);
}

// The first byte picks the protocol: 4 and 5 are the SOCKS versions, "C" is the start of CONNECT.
// A client that opens with another byte is closed without a record. The handlers leave client
// open, since it is closed here.
void ScriptedProxy::Serve(int client) {
    std::string first;
    if (ReadExact(client, first, 1)) {
        if (first[0] == 4) {
            std::string command;
            if (ReadExact(client, command, 1))
                ServeSocks4(client, static_cast<unsigned char>(command[0]));
        } else if (first[0] == 5) {
            ServeSocks5(client);
        } else if (first[0] == 'C') {
            ServeHttp(client);
        }
    }
    ::close(client);
}

// Copies both ways until each side has ended, a send fails or the object is being destroyed. It
// sets no limit for an idle tunnel and closes neither descriptor; that is left to the callers.
void ScriptedProxy::Relay(int a, int b) {
    bool open[2] = {true, true};
    int fds[2] = {a, b};
    while (open[0] || open[1]) {
        // poll ignores a descriptor of -1. A side that has ended would otherwise report its end of
        // file on each pass and keep the loop spinning.
        pollfd polled[3] = {{open[0] ? a : -1, POLLIN, 0}, {open[1] ? b : -1, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        if (::poll(polled, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (polled[2].revents)
            return;
        for (int side = 0; side < 2; ++side) {
            if (!open[side] || !polled[side].revents)
                continue;
            char buffer[16384];
            ssize_t got = ::recv(fds[side], buffer, sizeof buffer, 0);
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0) {
                // The end of one direction is passed on as a half close, so the other can still
                // carry data. An uploading client, for example, closes its side and the server
                // sees the end of the file.
                open[side] = false;
                ::shutdown(fds[1 - side], SHUT_WR);
                continue;
            }
            if (!SendBytes(fds[1 - side], buffer, static_cast<std::size_t>(got), m_wake[0], m_script.waitSeconds * 1000))
                return;
        }
    }
}

void ScriptedProxy::ServeSocks4(int client, unsigned char command) {
    // Serve has already read the version and command. With the bytes 0, 21, 127, 0, 0, 1 the port
    // is 0 * 256 + 21 = 21 and the host 127.0.0.1.
    std::string head; // port (2), address (4)
    if (!ReadExact(client, head, 6))
        return;
    ProxyRequest request;
    request.protocol = "socks4";
    request.command = command;
    request.port = (static_cast<unsigned char>(head[0]) << 8) | static_cast<unsigned char>(head[1]);
    auto byte = [&](int i) { return std::to_string(static_cast<unsigned char>(head[2 + i])); };
    request.host = byte(0) + "." + byte(1) + "." + byte(2) + "." + byte(3);
    // Reads text up to its zero byte, one byte at a time because the length is not known ahead. c
    // is cleared on each round since ReadExact appends. If 255 characters come without a zero
    // byte, the request is dropped.
    auto readText = [&](std::string& into) {
        for (std::string c; into.size() < 255; c.clear()) {
            if (!ReadExact(client, c, 1))
                return false;
            if (c[0] == 0)
                return true;
            into += c;
        }
        return false;
    };
    if (!readText(request.userId))
        return;
    // 0.0.0.x with x non-zero: the name follows the user id.
    if (head[2] == 0 && head[3] == 0 && head[4] == 0 && head[5] != 0) {
        request.protocol = "socks4a";
        request.host.clear();
        if (!readText(request.host))
            return;
    }
    if (!m_script.rawReply.empty()) {
        Keep(request);
        SendAll(client, m_script.rawReply);
        return;
    }
    if (command == 2) {
        Bind(client, request, false);
        return;
    }
    int target = -1;
    // A scripted status is sent as it is and no target is dialled. Even a scripted 90 then brings
    // no tunnel: the client reads success and the connection closes.
    int status = m_script.connectStatus;
    if (status < 0) {
        target = ConnectTo(request.host, request.port);
        status = target >= 0 ? 90 : 91;
    }
    request.granted = status == 90;
    Keep(request);
    // The brace list keeps the leading zero byte. The reply is eight bytes: zero, status, two for
    // the port and four for the address.
    std::string reply = {0, static_cast<char>(status)};
    reply += PortBytes(0) + std::string(4, '\0');
    if (SendAll(client, reply) && request.granted && target >= 0)
        Relay(client, target);
    CloseFd(target);
}

void ScriptedProxy::ServeSocks5(int client) {
    ProxyRequest request;
    request.protocol = "socks5";
    std::string count;
    if (!ReadExact(client, count, 1) || !ReadExact(client, request.methods, static_cast<unsigned char>(count[0])))
        return;
    int method = m_script.socks5Method;
    // Without a scripted method the choice follows the script's user: 2 (user and password) if one
    // is set, otherwise 0 (none). If the client did not offer that one, the answer is 0xFF, which
    // refuses it.
    if (method < 0) {
        char wanted = m_script.user.empty() ? 0 : 2;
        method = request.methods.find(wanted) != std::string::npos ? wanted : 0xFF;
    }
    if (!m_script.rawReply.empty()) {
        Keep(request);
        SendAll(client, m_script.rawReply);
        return;
    }
    if (method == 0xFF)
        Keep(request); // before the answer, which the client may act on at once
    if (!SendAll(client, {5, static_cast<char>(method)}) || method == 0xFF)
        return;
    if (method == 2) {
        // version 1, user length, user, password length, password
        std::string version, userLength, passwordLength;
        // The order of the operands is the order on the wire: each length has to be read before
        // the field it measures.
        if (!ReadExact(client, version, 1) || !ReadExact(client, userLength, 1) ||
            !ReadExact(client, request.user, static_cast<unsigned char>(userLength[0])) ||
            !ReadExact(client, passwordLength, 1) ||
            !ReadExact(client, request.password, static_cast<unsigned char>(passwordLength[0]))) {
            Keep(request);
            return;
        }
        bool accepted = request.user == m_script.user && request.password == m_script.password;
        // Only a refused login is recorded here. An accepted one goes on to name its target and is
        // recorded then; keeping it here too would list it twice.
        if (!accepted)
            Keep(request);
        if (!SendAll(client, {1, static_cast<char>(accepted ? 0 : 1)}) || !accepted)
            return;
    }
    std::string head; // version, command, reserved, address type
    if (!ReadExact(client, head, 4)) {
        Keep(request);
        return;
    }
    request.command = static_cast<unsigned char>(head[1]);
    std::string address, port;
    // The address type decides how many bytes follow: 4 for IPv4, a length byte and a name, or 16
    // for IPv6. With an unknown type the length is unknown too, so reading cannot go on.
    switch (head[3]) {
    case 1:
        if (!ReadExact(client, address, 4))
            return;
        request.host = std::to_string(static_cast<unsigned char>(address[0])) + "." +
                       std::to_string(static_cast<unsigned char>(address[1])) + "." +
                       std::to_string(static_cast<unsigned char>(address[2])) + "." +
                       std::to_string(static_cast<unsigned char>(address[3]));
        break;
    case 3:
        if (!ReadExact(client, address, 1) || !ReadExact(client, request.host, static_cast<unsigned char>(address[0])))
            return;
        break;
    case 4: {
        if (!ReadExact(client, address, 16))
            return;
        char text[INET6_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET6, address.data(), text, sizeof text);
        request.host = text;
        break;
    }
    default: Keep(request); return;
    }
    if (!ReadExact(client, port, 2))
        return;
    request.port = (static_cast<unsigned char>(port[0]) << 8) | static_cast<unsigned char>(port[1]);
    if (request.command == 2) {
        Bind(client, request, true);
        return;
    }
    int target = -1;
    int status = m_script.connectStatus;
    if (status < 0) {
        target = ConnectTo(request.host, request.port);
        // The SOCKS 5 codes: 0 for success, 2 for a target that the rules do not allow, here one
        // that is not loopback, and 5 for a refused connection.
        status = target >= 0 ? 0 : target == kNotLoopback ? 2 : 5;
    }
    // Records the request in either case and, with a target, returns only when the tunnel has
    // ended. The refusal below is therefore sent after the record is made.
    Grant(client, request, status == 0 ? target : -1);
    if (status != 0) {
        std::string reply = {5, static_cast<char>(status), 0, 1, 0, 0, 0, 0, 0, 0};
        SendAll(client, reply);
    }
    CloseFd(target);
}

// The SOCKS 5 success reply and the tunnel.
void ScriptedProxy::Grant(int client, ProxyRequest request, int target) {
    request.granted = target >= 0;
    Keep(request);
    if (target < 0)
        return;
    std::string reply = {5, 0, 0};
    // The address form sets the length of the reply. Type 1 has four bytes; type 3 has a length
    // byte and the name, so "ab.c" goes out as 3, 4 and four characters. The single length byte
    // limits the name to 255.
    if (!m_script.socks5ReplyDomain.empty()) {
        reply += '\3';
        reply += static_cast<char>(m_script.socks5ReplyDomain.size());
        reply += m_script.socks5ReplyDomain;
    } else {
        // Built from a list of characters because a string literal would end at its first zero
        // byte.
        reply += std::string{1, 127, 0, 0, 1};
    }
    reply += PortBytes(SocketPort(target, false));
    if (SendAll(client, reply))
        Relay(client, target);
}

// Serves a BIND, which has two replies: the first names the port where the proxy listens, the
// second comes when a peer has connected there or the wait has failed. After that the peer and the
// client are joined by Relay.
void ScriptedProxy::Bind(int client, ProxyRequest request, bool socks5) {
    const int ok = socks5 ? 0 : 90;
    const int failed = socks5 ? 1 : 91;
    auto reply = [&](int status, int port) {
        std::string bytes;
        if (socks5) {
            bytes = {5, static_cast<char>(status), 0};
            if (!m_script.socks5ReplyDomain.empty()) {
                bytes += '\3';
                bytes += static_cast<char>(m_script.socks5ReplyDomain.size());
                bytes += m_script.socks5ReplyDomain;
            } else {
                bytes += std::string{1, 127, 0, 0, 1};
            }
        } else {
            bytes = {0, static_cast<char>(status)};
        }
        bytes += PortBytes(port);
        // SOCKS 4 puts the address after the port, SOCKS 5 before it.
        if (!socks5)
            bytes += std::string{127, 0, 0, 1};
        return bytes;
    };
    int status = m_script.bindStatus;
    int port = 0;
    int listener = -1;
    // With a scripted status no listener is opened, so the first reply carries port 0 and no peer
    // can come.
    if (status < 0) {
        listener = ListenLoopback(port);
        status = listener >= 0 ? ok : failed;
    }
    request.granted = status == ok;
    std::size_t index;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The index is kept rather than a reference, because other sessions may add requests while
        // this one waits for its peer and the vector may move its elements.
        index = m_requests.size();
        m_requests.push_back(request);
    }
    if (!SendAll(client, reply(status, port)) || status != ok) {
        CloseFd(listener);
        return;
    }
    int peer = listener >= 0 ? AcceptFrom(listener, m_wake[0], m_script.waitSeconds * 1000) : -1;
    CloseFd(listener);
    int second = m_script.bindSecondStatus;
    if (second < 0)
        second = peer >= 0 ? ok : failed;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        // The entry was stored with the outcome of the first reply; the second one decides whether
        // the request counts as granted.
        m_requests[index].granted = second == ok;
    }
    if (SendAll(client, reply(second, peer >= 0 ? SocketPort(peer, true) : 0)) && second == ok && peer >= 0)
        Relay(client, peer);
    CloseFd(peer);
}

void ScriptedProxy::ServeHttp(int client) {
    ProxyRequest request;
    request.protocol = "http";
    request.command = 1;
    // Serve has consumed this letter, so it is put back to make the request line whole.
    std::string text = "C";
    std::size_t end = std::string::npos;
    while ((end = text.find("\r\n\r\n")) == std::string::npos) {
        // Single bytes stop the read exactly at the blank line, so what the client sends next is
        // left for Relay. The size check ends a header that has no blank line in sight.
        if (text.size() > 16384 || !ReadExact(client, text, 1))
            return;
    }
    request.request = text.substr(0, end);
    std::string early = text.substr(end + 4);
    // "CONNECT host:port HTTP/1.1"
    std::string first = request.request.substr(0, request.request.find("\r\n"));
    std::size_t blank = first.find(' ');
    std::string method = first.substr(0, blank);
    std::string authority = blank == std::string::npos ? std::string() : first.substr(blank + 1);
    authority = authority.substr(0, authority.find(' '));
    // The last colon splits host and port, so "[::1]:2121" gives "[::1]" and 2121; ConnectTo takes
    // off the brackets. Without a colon the host stays empty and ConnectTo refuses it.
    std::size_t colon = authority.rfind(':');
    if (colon != std::string::npos) {
        request.host = authority.substr(0, colon);
        request.port = std::atoi(authority.substr(colon + 1).c_str());
    }
    // at stands on the line end before a header. The last header has no line end after it, since
    // the blank line was cut off with end; next is then npos, which takes the rest and ends the
    // loop.
    for (std::size_t at = request.request.find("\r\n"); at != std::string::npos;) {
        std::size_t next = request.request.find("\r\n", at + 2);
        std::string header = request.request.substr(at + 2, next == std::string::npos ? std::string::npos : next - at - 2);
        const std::string name = "Proxy-Authorization:";
        if (header.size() > name.size() && SameWord(header.substr(0, name.size()), name)) {
            std::string value = header.substr(name.size());
            value.erase(0, value.find_first_not_of(' '));
            if (SameWord(value.substr(0, 6), "Basic ")) {
                std::string credentials = Base64Decode(value.substr(6));
                // The first colon splits, so a password may contain colons itself: "me:a:b" gives
                // "me" and "a:b". Without a colon everything is the user.
                std::size_t split = credentials.find(':');
                request.user = credentials.substr(0, split);
                if (split != std::string::npos)
                    request.password = credentials.substr(split + 1);
            }
        }
        at = next;
    }
    if (!m_script.rawReply.empty()) {
        Keep(request);
        SendAll(client, m_script.rawReply);
        return;
    }
    int target = -1;
    std::string reply;
    if (!m_script.httpStatus.empty()) {
        reply = m_script.httpStatus + "\r\n\r\n";
        // The digit after the first blank is the class of the status: "HTTP/1.1 200 OK" has "2"
        // there, so the target is dialled. With other classes the scripted line is all the client
        // gets.
        std::size_t space = m_script.httpStatus.find(' ');
        if (space != std::string::npos && m_script.httpStatus.compare(space + 1, 1, "2") == 0)
            target = ConnectTo(request.host, request.port);
    } else if (!SameWord(method, "CONNECT")) {
        reply = "HTTP/1.1 405 Method Not Allowed\r\n\r\n";
    } else if (!m_script.user.empty() && (request.user != m_script.user || request.password != m_script.password)) {
        // Sent for missing credentials as well as wrong ones. The connection closes after it, so a
        // client that tries again needs a new one.
        reply = "HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"harborline\"\r\n\r\n";
    } else {
        target = ConnectTo(request.host, request.port);
        reply = target >= 0 ? "HTTP/1.1 200 Connection established\r\n\r\n"
                : target == kNotLoopback ? "HTTP/1.1 403 Forbidden\r\n\r\n"
                                         : "HTTP/1.1 502 Bad Gateway\r\n\r\n";
    }
    // Follows the real connection, not the reply: a scripted 200 whose target could not be reached
    // is recorded as not granted.
    request.granted = target >= 0;
    Keep(request);
    if (SendAll(client, reply) && target >= 0 && SendAll(target, early))
        Relay(client, target);
    CloseFd(target);
}

} // namespace hrbl::testing
