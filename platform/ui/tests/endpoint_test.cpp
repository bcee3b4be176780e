// Window endpoints: found by class, showing and raising through the socket,
// stale endpoints dropped.
#include <atomic>
#include <csignal>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QWidget>

#include "platform/ui/endpoint.h"
#include "platform/ui/wnd.h"
#include "platform/ui/tests/uitestsupport.h"

namespace {

using namespace win;

TEST(WindowEndpoint, FoundByClassAndShownThroughTheSocket) {
    hrbl::testing::EnsureGuiApp();
    CWnd wnd;
    ASSERT_TRUE(wnd.Attach(new QWidget, WindowKind::TopLevel, "HarborlineT"));
    std::string folder = WindowEndpointFolder();
    ASSERT_FALSE(folder.empty());
    struct stat st{};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    // Only the permission bits are compared. The folder must be open to its owner alone, since
    // whoever can reach a socket in it can send requests to the window.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    std::vector<WindowEndpoint> found = FindWindowEndpoints("HarborlineT");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].processId, static_cast<DWORD>(::getpid()));
    // A lookup for another class must not pick up this window, even though both names begin alike.
    EXPECT_TRUE(FindWindowEndpoints("HarborlineS").empty());

    // From another thread the request goes over the socket and is served by
    // the GUI thread's loop.
    EXPECT_FALSE(wnd.IsWindowVisible());
    // A BOOL answer is 0 or 1, so -1 can only mean that the call has not returned yet.
    std::atomic<int> shown{-1};
    std::thread other([&] { shown = ShowWindowEndpoint(found[0], SW_SHOWNORMAL); });
    // The GUI thread has to pump before it joins: the other thread waits for an answer that only
    // this loop can give, so joining first would block both.
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return shown.load() != -1; }));
    other.join();
    EXPECT_EQ(shown.load(), TRUE);
    EXPECT_TRUE(wnd.IsWindowVisible());

    // Gone with its window.
    wnd.DestroyWindow();
    EXPECT_TRUE(FindWindowEndpoints("HarborlineT").empty());
}

TEST(WindowEndpoint, StaleEndpointsAreDropped) {
    hrbl::testing::EnsureGuiApp();
    std::string folder = WindowEndpointFolder();
    ASSERT_FALSE(folder.empty());
    // A socket file nobody listens on, as a program that died leaves it.
    std::string path = folder + "/HarborlineT.999999.sock";
    // bind() creates the socket file and close() leaves it in the folder. With no listener behind
    // it, a connection is refused, which is how a dead endpoint differs from a live one.
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // The file must be there first, otherwise its absence after the lookup would prove nothing.
    // The lookup itself is what removes it.
    ASSERT_EQ(::access(path.c_str(), F_OK), 0);
    EXPECT_TRUE(FindWindowEndpoints("HarborlineT").empty());
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
    // Names of other classes and odd names are left alone.
    EXPECT_TRUE(FindWindowEndpoints("../x").empty());
}

TEST(WindowEndpoint, MalformedRequestsAreRefused) {
    hrbl::testing::EnsureGuiApp();
    CWnd wnd;
    ASSERT_TRUE(wnd.Attach(new QWidget, WindowKind::TopLevel, "HarborlineT"));
    std::vector<WindowEndpoint> found = FindWindowEndpoints("HarborlineT");
    ASSERT_EQ(found.size(), 1u);
    std::atomic<int> result{-1};
    std::thread other([&] {
        // Starts at a value that is not the expected answer, so a 0 afterwards was really written
        // by the call.
        LONGLONG r = 7;
        // A show request whose payload is not one show command answers 0.
        BOOL ok = CallWindowEndpoint(found[0], kEndpointShow, {1, 2}, &r);
        // Becomes 1 only when the call went through and the answer was 0. A failed connection
        // therefore does not pass for a refusal.
        result = ok && r == 0 ? 1 : 0;
    });
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return result.load() != -1; }));
    other.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_FALSE(wnd.IsWindowVisible());
}

// The other program of the test: started without a shell, waited for by pid.
class WindowPeer {
public:
    explicit WindowPeer(const char* className, const char* mode = nullptr) {
        // Without a mode its slot is null and already ends the list, so the peer gets the class
        // name alone. The casts are there because posix_spawn takes pointers to non-const char.
        char* argv[] = {const_cast<char*>(HRBL_WINDOWPEER), const_cast<char*>(className), const_cast<char*>(mode),
                        nullptr};
        // posix_spawn returns an error number rather than -1, and the pid is not to be relied on
        // after a failure, so it is set to 0, which means no child throughout this class.
        if (::posix_spawn(&m_pid, HRBL_WINDOWPEER, nullptr, nullptr, argv, environ) != 0)
            m_pid = 0;
    }
    // A child already waited for has pid 0 here and is left alone, as its number may belong to
    // another process by now. One still running is killed and then waited for, so no zombie stays
    // behind.
    ~WindowPeer() {
        if (m_pid) {
            ::kill(m_pid, SIGKILL);
            Wait();
        }
    }
    pid_t Pid() const { return m_pid; }
    // The exit code, or -1 when it did not exit normally.
    int Wait() {
        int status = 0;
        pid_t pid = m_pid;
        // Cleared before the wait, so a child is waited for at most once and the destructor finds
        // nothing left to do.
        m_pid = 0;
        if (!pid || ::waitpid(pid, &status, 0) != pid)
            return -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:
    pid_t m_pid = 0;
};

// Looks again on each turn of the loop, because the peer needs time to start and open its window.
// When the time runs out the last result comes back as it is, so callers must check the size.
std::vector<WindowEndpoint> WaitForEndpoints(const char* className, std::size_t count) {
    std::vector<WindowEndpoint> found;
    hrbl::testing::PumpGui([&] {
        found = FindWindowEndpoints(className);
        return found.size() >= count;
    });
    return found;
}

TEST(WindowEndpoint, AnotherProgramsWindowIsFoundAndShown) {
    hrbl::testing::EnsureGuiApp();
    WindowPeer peer("HarborlinePeer");
    ASSERT_NE(peer.Pid(), 0);
    std::vector<WindowEndpoint> found = WaitForEndpoints("HarborlinePeer", 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].processId, static_cast<DWORD>(peer.Pid()));
    EXPECT_TRUE(ShowWindowEndpoint(found[0], SW_SHOW));
    EXPECT_EQ(peer.Wait(), 0); // it saw its window shown
}

TEST(WindowEndpoint, ADeadProgramsEndpointIsDropped) {
    hrbl::testing::EnsureGuiApp();
    // Kept outside the block, because the peer is killed at the block's end and its file is looked
    // at after that.
    std::string path;
    {
        WindowPeer peer("HarborlineGone");
        std::vector<WindowEndpoint> found = WaitForEndpoints("HarborlineGone", 1);
        ASSERT_EQ(found.size(), 1u);
        path = found[0].path;
    } // killed: its socket file stays behind
    ASSERT_EQ(::access(path.c_str(), F_OK), 0);
    EXPECT_TRUE(FindWindowEndpoints("HarborlineGone").empty());
    EXPECT_NE(::access(path.c_str(), F_OK), 0);
}

TEST(WindowEndpoint, CopyDataReachesAnotherProgramsWindowAndItsAnswerComesBack) {
    hrbl::testing::EnsureGuiApp();
    WindowPeer peer("HarborlineCopy", "copydata");
    std::vector<WindowEndpoint> found = WaitForEndpoints("HarborlineCopy", 1);
    ASSERT_EQ(found.size(), 1u);
    std::vector<char> bytes(1652, 'x');
    bytes[0] = 7;
    COPYDATASTRUCT record;
    record.dwData = 0;
    record.cbData = static_cast<DWORD>(bytes.size());
    record.lpData = bytes.data();
    BOOL delivered = FALSE;
    // The expected answer combines the size and the first byte, 1652 * 1000 + 7 = 1652007, so it
    // is right only if both the length and the content arrived.
    EXPECT_EQ(SendCopyData(found[0], &record, &delivered), 1652 * 1000 + 7);
    EXPECT_TRUE(delivered);
    // A record-less message (what a second start sends) stays record-less.
    EXPECT_EQ(SendCopyData(found[0], nullptr, &delivered), -1);
    // Empty data still arrives as a record that points at data, and a record
    // without data as one without.
    char none[1] = {0};
    COPYDATASTRUCT empty{0, 0, none};
    // An answer of 0 and not -2 shows that the receiver saw a non-null pointer, although there
    // were no bytes to send.
    EXPECT_EQ(SendCopyData(found[0], &empty, &delivered), 0);
    COPYDATASTRUCT bare{5, 0, nullptr};
    EXPECT_EQ(SendCopyData(found[0], &bare, &delivered), -2);
    EXPECT_TRUE(delivered);
    // The text travels with its closing zero: "/Close" is 6 characters and so 7 bytes, and with
    // '/' as 47 the answer is 7047.
    EXPECT_EQ(SendCopyDataText(found[0], "/Close", &delivered), 7 * 1000 + '/');
    EXPECT_EQ(peer.Wait(), 0);
}

TEST(WindowEndpoint, CopyDataToOurOwnWindowFromTheGuiThreadIsADirectCall) {
    hrbl::testing::EnsureGuiApp();
    // Called directly on this thread, so plain members are enough and the test neither pumps nor
    // waits before it reads them.
    struct Receiver : CWnd {
        std::string text;
        ULONG_PTR dwData = 0;
        LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
            if (message != WM_COPYDATA)
                return CWnd::WindowProc(message, wParam, lParam);
            auto* record = reinterpret_cast<COPYDATASTRUCT*>(lParam);
            dwData = record->dwData;
            // Copied by length and not as a C string, so the closing zero is kept: "hrbl1 a"
            // arrives as 8 bytes.
            text.assign(static_cast<const char*>(record->lpData), record->cbData);
            return 42;
        }
    } receiver;
    ASSERT_TRUE(receiver.Attach(new QWidget, WindowKind::TopLevel, "HarborlineOwn"));
    WindowEndpoint endpoint;
    ASSERT_TRUE(FindWindowEndpoint("HarborlineOwn", &endpoint));
    char data[] = "hrbl1 a";
    COPYDATASTRUCT record;
    // Wider than 32 bits, so a value cut short on its way would show.
    record.dwData = 0x1234567890ull;
    record.cbData = sizeof data;
    record.lpData = data;
    EXPECT_EQ(SendCopyData(endpoint, &record), 42);
    EXPECT_EQ(receiver.text, std::string(data, sizeof data));
    EXPECT_EQ(receiver.dwData, 0x1234567890ull);
    EXPECT_FALSE(FindWindowEndpoint("HarborlineNobody", nullptr));
}

TEST(WindowEndpoint, AReceiverThatNeverAnswersCountsAsZeroAndSendsAreServedMeanwhile) {
    hrbl::testing::EnsureGuiApp();
    // A listener that accepts and never answers, as a hung program would.
    std::string folder = WindowEndpointFolder();
    std::string path = folder + "/HarborlineHung.999998.sock";
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The system completes connections to a listening socket up to its backlog without any
    // accept() call. The sender therefore connects and then waits for an answer that nobody
    // writes.
    ASSERT_EQ(::listen(fd, 4), 0);
    WindowEndpoint endpoint{999998, "HarborlineHung", path};

    // Another thread sends to this thread's window during the wait.
    static std::atomic<bool> waiting{false};
    // Counts a message only while the flag is up, so a count of 1 proves that it was served inside
    // the waiting SendCopyData and not by the pump afterwards.
    struct Target : WindowTarget {
        std::atomic<int> seenDuringWait{0};
        LRESULT WindowProc(UINT message, WPARAM, LPARAM) override {
            if (message == WM_USER + 5 && waiting)
                ++seenDuringWait;
            return 1;
        }
    } target;
    HWND hwnd = CreateMessageWindow(&target);
    ASSERT_NE(hwnd, nullptr);
    std::atomic<LRESULT> answered{-1};
    // The sender may well start before the flag is raised. That does no harm: the window belongs
    // to this thread, which handles the message only once it waits in SendCopyData.
    std::thread sender([&] { answered = SendMessage(hwnd, WM_USER + 5, 0, 0); });

    char data[] = "/Quit";
    COPYDATASTRUCT record;
    record.cbData = sizeof data;
    record.lpData = data;
    // Starts as TRUE, so the FALSE checked below must have been written by the call.
    BOOL delivered = TRUE;
    waiting = true;
    EXPECT_EQ(SendCopyData(endpoint, &record, &delivered, 2000), 0);
    waiting = false;
    EXPECT_FALSE(delivered);
    // The message was served during the wait, but the sender thread may not have stored its answer
    // yet.
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return answered.load() != -1; }));
    sender.join();
    EXPECT_EQ(answered.load(), 1);
    EXPECT_EQ(target.seenDuringWait.load(), 1);
    // The window was created with a pointer to target, so it is destroyed while target still
    // exists.
    DestroyWindow(hwnd);
    ::close(fd);
    ::unlink(path.c_str());
}

} // namespace
