// Scripted peers of our own for the FTP engine's tests, for behaviour no
// packaged server shows on demand: a control connection that follows a
// script of expected commands and canned replies, and a SOCKS 4/4A/5 and
// HTTP CONNECT proxy whose answers are set by the test.
//
// Model: each object owns a listening socket on 127.0.0.1 (free port) and
// threads of its own (plain POSIX sockets); the test thread builds the
// script, starts it and reads what was recorded. Every wait inside is
// bounded by the wait limit and ends at once when the object is destroyed.
// Both only ever connect to loopback addresses.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace hrbl::testing {

class ScriptedFtpServer {
public:
    ScriptedFtpServer();
    ~ScriptedFtpServer();
    ScriptedFtpServer(const ScriptedFtpServer&) = delete;
    ScriptedFtpServer& operator=(const ScriptedFtpServer&) = delete;

    int Port() const { return m_port; }

    // Script steps, all added before Start() and run in order from it; the
    // first control connection is accepted before the first step.
    // The text and a CR LF (text may hold several lines joined by CR LF).
    ScriptedFtpServer& Reply(const std::string& text);
    // The same, one byte per write, paced so that the client reads it in pieces.
    ScriptedFtpServer& ReplyBytewise(const std::string& text);
    // Exactly these bytes (replies without line end, odd line ends).
    ScriptedFtpServer& Send(const std::string& bytes);
    // The next command line (without its CR LF) must be exactly `line`.
    ScriptedFtpServer& Expect(const std::string& line);
    // The next command's word must be `verb` (letter case ignored), any
    // argument; "PWD|TYPE" accepts any of the verbs.
    ScriptedFtpServer& ExpectVerb(const std::string& verb);
    // PASV / EPSV: opens a data listener on 127.0.0.1 and answers 227 / 229 with its port.
    ScriptedFtpServer& ExpectPasv();
    ScriptedFtpServer& ExpectEpsv();
    // PORT or EPRT: keeps the client's address for DataConnect; sends no reply.
    ScriptedFtpServer& ExpectPort();
    // One more data connection: accepted on the passive listener, or made to
    // the PORT address (twice in a row makes two connections).
    ScriptedFtpServer& DataConnect();
    // Sends on the latest data connection (made first when there is none).
    ScriptedFtpServer& DataSend(const std::string& bytes);
    // Reads the latest data connection until the client closes it (uploads).
    ScriptedFtpServer& DataReceive();
    // Closes every data connection and the data listener.
    ScriptedFtpServer& DataClose();
    // Answers nothing more: records commands until the client closes.
    ScriptedFtpServer& Silence();
    // The client must close the control connection now.
    ScriptedFtpServer& ExpectClose();
    // Closes the control connection (and the data connections).
    ScriptedFtpServer& Close();
    // Closes the control connection and accepts the next one.
    ScriptedFtpServer& NextSession();

    // Bound of every single wait of the script (default 10 s); set before Start().
    void SetWaitLimit(int seconds) { m_waitSeconds = seconds; }
    void Start();
    // Waits (bounded) until the script has run to its end or failed; true
    // when every step passed.
    bool WaitFinished();
    // Whether the script has ended (passed or failed), without waiting. A
    // test whose thread must serve messages meanwhile (engine sessions send
    // to its windows) polls this from its own message loop.
    bool Finished() const;

    // Every command line received, in order, without CR LF. After the last
    // step QUIT is answered 221; any other command 500 and a failure.
    std::vector<std::string> Commands() const;
    // Mismatches, time-outs, unscripted commands; empty when all went well.
    std::vector<std::string> Failures() const;
    // The bytes DataReceive read.
    std::string DataReceived() const;

private:
    enum class StepKind {
        Reply, ReplyBytewise, Send, Expect, ExpectVerb, ExpectPasv, ExpectEpsv, ExpectPort,
        DataConnect, DataSend, DataReceive, DataClose, Silence, ExpectClose, Close, NextSession,
    };
    struct Step {
        StepKind kind;
        std::string text;
    };
    enum class ReadResult { Line, Closed, TimedOut, Stopped };

    ScriptedFtpServer& Add(StepKind kind, const std::string& text = {});
    void Run();
    bool RunStep(const Step& step);
    bool AcceptControl();
    ReadResult ReadLine(std::string& line);
    bool SendControl(const std::string& bytes, bool bytewise);
    bool ExpectCommand(const Step& step, std::string& line);
    bool OpenPassive(bool extended);
    bool ParseActive(const std::string& line);
    bool ConnectData();
    void CloseData();
    void CloseControl();
    void ServeAfterScript();
    void Fail(const std::string& what);
    void Record(const std::string& line);

    std::vector<Step> m_steps;
    int m_listener = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    int m_waitSeconds = 10;
    std::thread m_thread;

    // Owned by the script thread.
    int m_control = -1;
    std::string m_input;
    int m_dataListener = -1;
    std::vector<int> m_data;
    bool m_haveActive = false;
    std::string m_activeHost;
    int m_activePort = 0;

    mutable std::mutex m_lock;
    std::condition_variable m_finishedChanged;
    bool m_finished = false;
    std::vector<std::string> m_commands;
    std::vector<std::string> m_failures;
    std::string m_received;
};

// What a ScriptedProxy answers. The defaults grant everything to loopback
// targets without credentials.
struct ProxyScript {
    // When set, SOCKS 5 demands user/password (method 2) and HTTP demands
    // Basic credentials; wrong ones are refused.
    std::string user, password;
    // -1 grants CONNECT; otherwise this SOCKS 4 status (91...) or SOCKS 5
    // reply code (1...) is sent.
    int connectStatus = -1;
    // The same for the first and the second reply of BIND.
    int bindStatus = -1;
    int bindSecondStatus = -1;
    // -1 picks the method from the client's offer; otherwise this SOCKS 5
    // method byte is answered (0xFF: none acceptable).
    int socks5Method = -1;
    // Non-empty: SOCKS 5 replies carry this name as the bound address (type 3).
    std::string socks5ReplyDomain;
    // Non-empty: this HTTP status line is answered (2xx then tunnels).
    std::string httpStatus;
    // Non-empty: sent in place of the first reply, then the connection closes.
    std::string rawReply;
    // Bound of every single wait (a request's bytes, the peer of a BIND).
    int waitSeconds = 10;
};

// One request as the proxy received it.
struct ProxyRequest {
    std::string protocol;       // "socks4", "socks4a", "socks5", "http"
    int command = 0;            // 1 connect, 2 bind (HTTP CONNECT: 1)
    std::string host;           // dotted address or name, as sent
    int port = 0;
    std::string userId;         // SOCKS 4 user id
    std::string methods;        // SOCKS 5 methods offered
    std::string user, password; // SOCKS 5 sub-negotiation or HTTP Basic
    std::string request;        // HTTP request line and headers
    bool granted = false;
};

class ScriptedProxy {
public:
    explicit ScriptedProxy(ProxyScript script = {});
    ~ScriptedProxy();
    ScriptedProxy(const ScriptedProxy&) = delete;
    ScriptedProxy& operator=(const ScriptedProxy&) = delete;

    int Port() const { return m_port; }
    std::vector<ProxyRequest> Requests() const;

private:
    void AcceptLoop();
    void Serve(int client);
    void ServeSocks4(int client, unsigned char command);
    void ServeSocks5(int client);
    void ServeHttp(int client);
    void Grant(int client, ProxyRequest request, int target);
    void Bind(int client, ProxyRequest request, bool socks5);
    void Relay(int a, int b);
    bool ReadExact(int fd, std::string& into, std::size_t count);
    bool SendAll(int fd, const std::string& bytes);
    void Keep(const ProxyRequest& request);

    ProxyScript m_script;
    int m_listener = -1;
    int m_port = 0;
    int m_wake[2] = {-1, -1};
    std::thread m_acceptor;

    mutable std::mutex m_lock;
    std::vector<std::thread> m_sessions;
    std::vector<ProxyRequest> m_requests;
};

} // namespace hrbl::testing
