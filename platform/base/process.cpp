// Processes started with posix_spawn in a session of their own; a detached
// waiter thread per process records its exit code.
#include "platform/base/process.h"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <spawn.h>
#include <signal.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "platform/base/lasterror.h"
#include "platform/base/sync.h"

extern char** environ;

namespace win {
namespace {

// Exit codes by process id, all guarded by lock. Entries are not erased, so a code can still be
// asked for long after the end; when the system hands an id out again, the new start overwrites
// the old entry.
struct ProcessTable {
    std::mutex lock;
    std::condition_variable ended;
    std::map<DWORD, DWORD> exitCodes; // STILL_ACTIVE while running
};

ProcessTable& Table() {
    static auto* table = new ProcessTable; // never destroyed: waiters may outlive main
    return *table;
}

} // namespace

// Builds the argument and environment arrays, spawns the child, enters it in the table as running
// and leaves the rest to a waiter thread.
DWORD StartProcess(const std::vector<std::string>& argv, const std::string& folder, int showCmd) {
    if (argv.empty() || argv[0].empty()) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    // The array must end in a null pointer. Its entries point into argv's own strings, which stay
    // in place for the whole call.
    args.push_back(nullptr);
    // The environment with our show command in place of any inherited one.
    std::string show = std::string(kShowCommandVariable) + "=" + std::to_string(showCmd);
    std::vector<char*> env;
    const std::size_t nameLength = std::strlen(kShowCommandVariable);
    // The '=' after the name is compared too, so a variable whose longer name merely begins the
    // same way is passed on.
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, kShowCommandVariable, nameLength) == 0 && (*e)[nameLength] == '=')
            continue;
        env.push_back(*e);
    }
    env.push_back(const_cast<char*>(show.c_str()));
    env.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return 0;
    ::posix_spawnattr_init(&attributes);
    ::posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    if (!folder.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // A program without a slash is looked up on PATH. A relative path with a slash is resolved
    // after the change of folder, so it counts from folder when one is given.
    int rc = argv[0].find('/') == std::string::npos
                 ? ::posix_spawnp(&pid, args[0], &actions, &attributes, args.data(), env.data())
                 : ::posix_spawn(&pid, args[0], &actions, &attributes, args.data(), env.data());
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attributes);
    // The spawn calls return the error number instead of setting errno, so rc is what gets tested.
    if (rc != 0 || pid <= 0) {
        SetLastError(rc == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return 0;
    }
    DWORD id = static_cast<DWORD>(pid);
    {
        // The entry is made before the waiter starts; otherwise a child that ends at once could
        // have its exit code overwritten by STILL_ACTIVE.
        std::lock_guard<std::mutex> lock(Table().lock);
        Table().exitCodes[id] = STILL_ACTIVE;
    }
    std::thread([pid, id] {
        // Waits without reaping first: until the exit is recorded under the
        // lock the id cannot be reused, so AskProcessToClose never reaches
        // another process.
        siginfo_t info{};
        int r;
        do
            r = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
        while (r < 0 && errno == EINTR);
        // The child has already ended here, so the waitpid below does not hold the lock for long.
        std::lock_guard<std::mutex> lock(Table().lock);
        int status = 0;
        pid_t reaped;
        do
            reaped = ::waitpid(pid, &status, 0);
        while (reaped < 0 && errno == EINTR);
        // 1 stands when the child could not be collected. An exit status is at most 255 and
        // SIGTERM gives 128 + 15 = 143, so no recorded code equals STILL_ACTIVE (259).
        DWORD code = 1;
        if (reaped == pid)
            code = WIFEXITED(status) ? DWORD(WEXITSTATUS(status)) : DWORD(128 + WTERMSIG(status));
        Table().exitCodes[id] = code;
        // Waits for different processes share this one condition, so all of them have to look
        // again.
        Table().ended.notify_all();
    }).detach();
    return id;
}

BOOL GetExitCodeProcess(DWORD processId, DWORD* exitCode) {
    std::lock_guard<std::mutex> lock(Table().lock);
    auto it = Table().exitCodes.find(processId);
    if (it == Table().exitCodes.end())
        return FALSE;
    if (exitCode)
        *exitCode = it->second;
    return TRUE;
}

DWORD WaitForProcess(DWORD processId, DWORD timeoutMs) {
    std::unique_lock<std::mutex> lock(Table().lock);
    // Unknown ids are refused first, because operator[] in the predicate below would insert them
    // with code 0, which reads as ended.
    if (!Table().exitCodes.count(processId))
        return WAIT_FAILED;
    bool done = Table().ended.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                       [&] { return Table().exitCodes[processId] != STILL_ACTIVE; });
    return done ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL AskProcessToClose(DWORD processId) {
    // Holding the lock over kill keeps the waiter from reaping the child between the check and the
    // signal.
    std::lock_guard<std::mutex> lock(Table().lock);
    auto it = Table().exitCodes.find(processId);
    if (it == Table().exitCodes.end() || it->second != STILL_ACTIVE)
        return FALSE;
    // The child leads a session of its own, so its id names its group too.
    return ::kill(-static_cast<pid_t>(processId), SIGTERM) == 0 ? TRUE : FALSE;
}

int StartShowCommand() {
    const char* value = std::getenv(kShowCommandVariable);
    if (!value || !*value)
        return 1; // SW_SHOWNORMAL
    char* end = nullptr;
    long v = std::strtol(value, &end, 10);
    // The whole text must be a number from 0 to 11: "3" gives 3, while "3x" and "12" fall back to
    // 1.
    if (*end || v < 0 || v > 11)
        return 1;
    return static_cast<int>(v);
}

// The exit status is dropped and the table stays untouched, so the other functions know nothing of
// this pid.
void ReapInBackground(pid_t pid) {
    // waitpid with -1 would collect any child, including those whose own waiter threads still need
    // the exit code.
    if (pid <= 0)
        return;
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

} // namespace win
