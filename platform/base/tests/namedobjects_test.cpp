#include <cstdlib>
#include <filesystem>
#include <string>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/base/folders.h"
#include "platform/base/lasterror.h"
#include "platform/base/namedobjects.h"
#include "platform/base/sync.h"

using namespace win;

namespace {

// A forked child that runs `body` and reports through a pipe; the parent
// steps it along with single bytes. Objects are opened after the fork, so
// each process has its own lock-file descriptions.
class Child {
public:
    template <class Body>
    explicit Child(Body body) {
        if (::pipe(m_toChild) != 0 || ::pipe(m_toParent) != 0)
            ADD_FAILURE() << "pipe";
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(m_toChild[1]);
            ::close(m_toParent[0]);
            body(*this);
            ::_exit(0);
        }
        ::close(m_toChild[0]);
        ::close(m_toParent[1]);
    }
    ~Child() {
        if (m_pid > 0) {
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
    }
    // In the child.
    void Tell() { (void)!::write(m_toParent[1], "x", 1); }
    void AwaitParent() {
        char c;
        (void)!::read(m_toChild[0], &c, 1);
    }
    // In the parent.
    void Step() { (void)!::write(m_toChild[1], "x", 1); }
    bool Await() {
        char c;
        return ::read(m_toParent[0], &c, 1) == 1;
    }
    void Join() {
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_pid = -1;
    }

private:
    pid_t m_pid = -1;
    int m_toChild[2]{-1, -1};
    int m_toParent[2]{-1, -1};
};

TEST(NamedMutex, ExcludesAnotherProcessUntilItReleases) {
    Child child([](Child& self) {
        HANDLE m = CreateMutex(nullptr, TRUE, "HRBLQueueFile");
        self.Tell();        // owned
        self.AwaitParent(); // parent has seen it held
        ReleaseMutex(m);
        self.Tell();
        self.AwaitParent();
        CloseHandle(m);
    });
    ASSERT_TRUE(child.Await());
    HANDLE m = CreateMutex(nullptr, TRUE, "HRBLQueueFile");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS)); // and initial ownership ignored
    EXPECT_EQ(WaitForSingleObject(m, 30), WAIT_TIMEOUT);
    child.Step();
    ASSERT_TRUE(child.Await());
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(m));
    child.Step();
    child.Join();
    CloseHandle(m);
}

TEST(NamedMutex, OwnerThatDiesLeavesItAbandonedOnce) {
    Child child([](Child& self) {
        CreateMutex(nullptr, TRUE, "SSL Cert Storage Mutex");
        self.Tell();
        ::_exit(0); // dies holding it
    });
    ASSERT_TRUE(child.Await());
    child.Join();
    HANDLE m = CreateMutex(nullptr, FALSE, "SSL Cert Storage Mutex");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_OBJECT_0); // a clean release clears the mark
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
}

TEST(NamedMutex, RecursiveOwnershipAndThreadRules) {
    HANDLE m = CreateMutex(nullptr, FALSE, "HRBLScheduleFile");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), 0u);
    HANDLE again = CreateMutex(nullptr, FALSE, "HRBLScheduleFile");
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(OpenMutex(MUTEX_ALL_ACCESS, FALSE, "no such mutex"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0); // same object, same owner
    DWORD otherWait = 0;
    BOOL otherRelease = TRUE;
    std::thread([&] {
        otherWait = WaitForSingleObject(m, 20);
        otherRelease = ReleaseMutex(m);
    }).join();
    EXPECT_EQ(otherWait, WAIT_TIMEOUT);
    EXPECT_FALSE(otherRelease);
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_TRUE(ReleaseMutex(m));
    EXPECT_FALSE(ReleaseMutex(m));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));

    // A thread that ends owning it abandons it to the next waiter.
    std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
    EXPECT_EQ(WaitForSingleObject(m, 5000), WAIT_ABANDONED_0);
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(again);
    CloseHandle(m);
}

TEST(NamedEvent, ExistsWhileAnotherProcessHasItOpen) {
    Child child([](Child& self) {
        HANDLE e = CreateEvent(nullptr, FALSE, TRUE, "Harborline");
        self.Tell();
        self.AwaitParent();
        CloseHandle(e);
    });
    ASSERT_TRUE(child.Await());
    HANDLE e = CreateEvent(nullptr, FALSE, TRUE, "Harborline");
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    CloseHandle(e);
    child.Step();
    child.Join();
    // With the other process gone the name is new again.
    HANDLE fresh = CreateEvent(nullptr, FALSE, TRUE, "Harborline");
    EXPECT_EQ(GetLastError(), 0u);
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0); // initially signalled, auto-reset
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(SetEvent(fresh));
    EXPECT_EQ(WaitForSingleObject(fresh, 0), WAIT_OBJECT_0);
    CloseHandle(fresh);
}

// Names belong to the runtime folder they were made in: an object this
// process still holds in another folder does not stand in for the name in
// the folder now set, so other processes of that folder see it held.
TEST(NamedObjects, ANameInAnotherRuntimeFolderIsAnotherObject) {
    const std::string before = std::getenv("XDG_RUNTIME_DIR") ? std::getenv("XDG_RUNTIME_DIR") : "";
    const std::string other = before + "/other-runtime";
    std::filesystem::create_directories(other);
    HANDLE oldEvent = CreateEvent(nullptr, FALSE, TRUE, "Harborline");
    HANDLE oldMutex = CreateMutex(nullptr, FALSE, "HarborlineMutex");
    ASSERT_TRUE(oldEvent && oldMutex);
    ::setenv("XDG_RUNTIME_DIR", other.c_str(), 1);
    HANDLE event = CreateEvent(nullptr, FALSE, TRUE, "Harborline");
    EXPECT_EQ(GetLastError(), 0u);
    HANDLE mutex = CreateMutex(nullptr, FALSE, "HarborlineMutex");
    EXPECT_EQ(GetLastError(), 0u);
    // Another process of this folder finds both names held.
    for (const char* kind : {"event.open", "mutex.open"}) {
        const char* name = std::string(kind) == "event.open" ? "Harborline" : "HarborlineMutex";
        const std::string path = NamedObjectPath(name, kind);
        EXPECT_EQ(path.rfind(other, 0), 0u) << path;
        int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
        ASSERT_GE(fd, 0) << path;
        EXPECT_NE(::flock(fd, LOCK_EX | LOCK_NB), 0) << path;
        ::close(fd);
    }
    CloseHandle(event);
    CloseHandle(mutex);
    ::setenv("XDG_RUNTIME_DIR", before.c_str(), 1);
    // The first folder's objects are still the ones held.
    HANDLE again = CreateEvent(nullptr, FALSE, TRUE, "Harborline");
    EXPECT_EQ(WaitForSingleObject(again, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(oldEvent, 0), WAIT_TIMEOUT); // one object: the signal is taken
    CloseHandle(again);
    CloseHandle(oldEvent);
    CloseHandle(oldMutex);
}

} // namespace
