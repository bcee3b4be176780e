// Registry tests: values and keys through the API, and what other processes
// (the regtool helper) see of the same hive files: their writes, a crash
// while saving, concurrent writers. Each test has its own XDG folders.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/folders.h"
#include "platform/base/registry.h"
#include "platform/base/tests/readonly.h"
#include "tests/support/testenv.h"

// Handed to posix_spawn so that the helper gets the folder variables as the test has set them and
// opens the same hive files.
extern char** environ;

namespace win {
namespace {

namespace fs = std::filesystem;
using hrbl::testing::ReadOnlyFolder;
using hrbl::testing::TestPath;

// ---- helpers ----

class Key {
public:
    Key() = default;
    // Takes over the handle, which the destructor closes; the caller must not close it as well.
    explicit Key(HKEY key) : m_key(key) {}
    ~Key() {
        if (m_key)
            RegCloseKey(m_key);
    }
    // A copy would hold the same handle, and the second destructor would close it again.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;
    // For calls that fill in a handle. Use it on an empty Key: a handle already held would be
    // overwritten without being closed.
    HKEY* Out() { return &m_key; }
    // Lets a Key stand where the registry calls expect a handle. Ownership stays here, so the
    // handle must not be used after the Key is gone.
    operator HKEY() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

// Opens the key, or makes it together with missing parents, and gives the handle to the caller to
// close. A failure is recorded against the test but does not stop it.
HKEY Create(HKEY root, const char* path, REGSAM access = KEY_ALL_ACCESS) {
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyEx(root, path, 0, nullptr, 0, access, nullptr, &key, nullptr), ERROR_SUCCESS) << path;
    return key;
}

// Stores the bytes as given and adds no NUL, so a test that wants a terminated string passes one,
// as in std::string("x\0", 2).
LONG Set(HKEY key, const char* name, DWORD type, const std::string& data) {
    return RegSetValueEx(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                         static_cast<DWORD>(data.size()));
}

// The whole value, read with a buffer of exactly the reported size.
LONG Get(HKEY key, const char* name, DWORD& type, std::string& data) {
    // The first query has no buffer and yields just the type and size; the second fetches the
    // data. Should another writer enlarge the value in between, the second returns
    // ERROR_MORE_DATA, not a cut value.
    DWORD size = 0;
    if (LONG error = RegQueryValueEx(key, name, nullptr, &type, nullptr, &size))
        return error;
    data.assign(size, '\0');
    return RegQueryValueEx(key, name, nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &size);
}

// Writes bytes the way the helper prints and accepts them: "A1" becomes "4131". Empty input
// becomes "-", so that a field in a line separated by blanks does not vanish.
std::string Hex(const std::string& bytes) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    // Unsigned, because a negative char such as 0xFF would shift to a negative index into kHex.
    for (unsigned char c : bytes) {
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out.empty() ? "-" : out;
}

// A file that cannot be opened gives the same empty text as an empty file, so a test to which this
// matters must check that the file exists.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// Asks for the folder on each call, so the path follows a changed HRBL_REGISTRY_USER.
std::string UserHive() {
    return std::string(RegistryRootFolder(HKEY_CURRENT_USER)) + "/hive";
}

std::vector<std::string> FolderEntries(const std::string& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // Folder iteration has no fixed order; sorting lets tests compare the result with a plain
    // list.
    std::sort(names.begin(), names.end());
    return names;
}

// The helper program as a real second process.
pid_t StartTool(const std::vector<std::string>& args, int* outFd) {
    // posix_spawn does not search PATH, so HRBL_REGTOOL has to be a path to the program.
    std::vector<std::string> all{HRBL_REGTOOL};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers lead into the strings of all, which must therefore stay unchanged until the
    // spawn is done.
    std::vector<char*> argv;
    for (std::string& arg : all)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    int pipeFds[2];
    // Both ends close on exec, and the helper keeps just the copy made as descriptor 1. Its exit
    // thus closes the last write end, which is how FinishTool sees the end of the output.
    EXPECT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    *outFd = pipeFds[0];
    // The caller owes a FinishTool with this pid and *outFd, which closes the pipe and collects
    // the ended process.
    return pid;
}

struct ToolResult {
    int status = -1;
    std::string out;
};

// Reads the output to its end before waiting. The other way round, a helper with more output than
// the pipe holds would block in its write and not exit, while this process waited for it.
ToolResult FinishTool(pid_t pid, int outFd) {
    ToolResult result;
    char buffer[4096];
    ssize_t got;
    while ((got = ::read(outFd, buffer, sizeof buffer)) > 0)
        result.out.append(buffer, static_cast<std::size_t>(got));
    ::close(outFd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A helper ended by a signal gets 128 plus the signal number, as in a shell: SIGKILL, number
    // 9, gives 137.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Returns after the helper has exited, so what it wrote is complete by then. For helpers that must
// overlap, use StartTool and FinishTool apart.
ToolResult RunTool(const std::vector<std::string>& args) {
    int outFd = -1;
    pid_t pid = StartTool(args, &outFd);
    return FinishTool(pid, outFd);
}

// ---- values and keys ----

struct TypedCase {
    const char* label;
    // Passed on through c_str(), so a name here cannot contain a NUL; data goes with its size and
    // can.
    std::string name;
    DWORD type;
    std::string data;
};

// The order of the list is part of the test, since the helper's dump is compared line by line. The
// longest name, 16 bytes, and the largest data, 256 bytes, are also expected below; a longer case
// changes those checks.
const std::vector<TypedCase>& TypedCases() {
    static const std::vector<TypedCase> cases = {
        {"string with NUL", "Base Folder Path", REG_SZ, std::string("/home/u/Harborline\0", 19)},
        {"default value", "", REG_SZ, std::string("Harborline\0", 11)},
        {"string without NUL", "raw", REG_SZ, "no terminator"},
        {"expandable", "Path", REG_EXPAND_SZ, std::string("%ProgramFiles%\\x\0", 17)},
        {"multi-string", "List", REG_MULTI_SZ, std::string("one\0two\0\0", 9)},
        {"number", "Retry", REG_DWORD, std::string("\x07\x00\x00\x00", 4)},
        {"binary with every byte", "Print Margin", REG_BINARY,
         [] {
             // Every byte from 0 to 255 once, among them NUL, line ends and the percent sign,
             // which a text file of records cannot all hold as they are.
             std::string all;
             for (int i = 0; i < 256; ++i)
                 all += static_cast<char>(i);
             return all;
         }()},
        {"empty binary", "nothing", REG_BINARY, ""},
        {"no type", "none", REG_NONE, "\n\r %25 "},
        {"name with blanks, escapes and UTF-8", "a b%20\n\xC3\xA9\x01\xFF", REG_SZ, std::string("x\0", 2)},
        {"unusual type number", "odd", 0x1234, "z"},
    };
    return cases;
}

TEST(Registry, TypedValuesRoundTripInInsertionOrder) {
    Key key(Create(HKEY_CURRENT_USER, "Software\\Orvane\\Harborline\\Typed"));
    for (const TypedCase& c : TypedCases())
        ASSERT_EQ(Set(key, c.name.c_str(), c.type, c.data), ERROR_SUCCESS) << c.label;

    for (const TypedCase& c : TypedCases()) {
        DWORD type = 0;
        std::string data;
        ASSERT_EQ(Get(key, c.name.c_str(), type, data), ERROR_SUCCESS) << c.label;
        EXPECT_EQ(type, c.type) << c.label;
        EXPECT_EQ(data, c.data) << c.label;
    }
    // The other process parses the file we wrote: the same values in the same order.
    ToolResult dump = RunTool({"dump", "user", "Software\\Orvane\\Harborline\\Typed"});
    ASSERT_EQ(dump.status, 0);
    std::string expected;
    // One line for each value: name, type and data, the first and last in hex. "Retry" gives "v
    // 5265747279 4 07000000".
    for (const TypedCase& c : TypedCases())
        expected += "v " + Hex(c.name) + " " + std::to_string(c.type) + " " + Hex(c.data) + "\n";
    EXPECT_EQ(dump.out, expected);

    // subKeys starts at 7 so that the 0 expected below must have been written by the call.
    DWORD values = 0, maxName = 0, maxData = 0, subKeys = 7;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, &values, &maxName, &maxData,
                              nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(values, TypedCases().size());
    EXPECT_EQ(subKeys, 0u);
    // The longest name is counted without its NUL: 16 bytes.
    EXPECT_EQ(maxName, std::string("Base Folder Path").size());
    EXPECT_EQ(maxData, 256u);
}

TEST(Registry, NamesIgnoreCaseKeepTheirCaseAndPlace) {
    Key parent(Create(HKEY_CURRENT_USER, "Software\\Orvane"));
    for (const char* name : {"Zeta", "alpha", "Mid"})
        RegCloseKey(Create(parent, name));
    // Opens the existing "alpha": the list further down still has three keys and the first
    // spelling.
    Key again(Create(parent, "ALPHA"));
    DWORD disposition = 0;
    Key existing;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "SOFTWARE\\orvane\\zeta", 0, nullptr, 0, KEY_READ, nullptr,
                             existing.Out(), &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));

    ASSERT_EQ(Set(parent, "Retry", REG_DWORD, std::string(4, '\1')), ERROR_SUCCESS);
    ASSERT_EQ(Set(parent, "Wait", REG_DWORD, std::string(4, '\2')), ERROR_SUCCESS);
    ASSERT_EQ(Set(parent, "RETRY", REG_SZ, std::string("x\0", 2)), ERROR_SUCCESS); // replaces in place

    std::vector<std::string> keys;
    FILETIME lastWrite{};
    // Runs until the index is past the last item; any other error ends the test through the
    // ASSERT, so the loop cannot go on forever.
    for (DWORD i = 0;; ++i) {
        char name[64];
        // Set afresh in each round, because the call replaces the buffer size with the length of
        // the name found.
        DWORD cch = sizeof name;
        LONG error = RegEnumKeyEx(parent, i, name, &cch, nullptr, nullptr, nullptr, &lastWrite);
        if (error == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(error, ERROR_SUCCESS);
        // On success the length leaves out the NUL, unlike the size reported when the buffer is
        // too short.
        EXPECT_EQ(cch, std::strlen(name));
        EXPECT_NE(lastWrite.dwHighDateTime, 0u); // a time after 1601
        keys.push_back(name);
    }
    EXPECT_EQ(keys, (std::vector<std::string>{"Zeta", "alpha", "Mid"}));

    std::vector<std::string> values;
    for (DWORD i = 0;; ++i) {
        char name[64];
        DWORD cch = sizeof name;
        DWORD type = 0;
        LONG error = RegEnumValue(parent, i, name, &cch, nullptr, &type, nullptr, nullptr);
        if (error == ERROR_NO_MORE_ITEMS)
            break;
        ASSERT_EQ(error, ERROR_SUCCESS);
        values.push_back(std::string(name) + ":" + std::to_string(type));
    }
    // REG_SZ is 1 and REG_DWORD is 4. Writing "RETRY" gave the value a new type but kept its first
    // spelling and its place before "Wait".
    EXPECT_EQ(values, (std::vector<std::string>{"Retry:1", "Wait:4"}));
}

TEST(Registry, ReadsFailRatherThanTruncate) {
    Key key(Create(HKEY_CURRENT_USER, "Software\\Orvane\\Harborline\\Sizes"));
    const std::string text("Harborline\0", 11);
    ASSERT_EQ(Set(key, "Title", REG_SZ, text), ERROR_SUCCESS);
    RegCloseKey(Create(key, "A long sub-key name"));

    char buffer[32];
    std::memset(buffer, '#', sizeof buffer);
    // One byte less than the 11 stored, the smallest shortage there can be.
    DWORD size = 10;
    DWORD type = 0;
    EXPECT_EQ(RegQueryValueEx(key, "Title", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_MORE_DATA);
    // A refused read still reports the size needed, so a caller can enlarge the buffer and ask
    // again.
    EXPECT_EQ(size, 11u);
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(buffer[0], '#') << "nothing is copied into a short buffer";
    size = 11;
    EXPECT_EQ(RegQueryValueEx(key, "Title", nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::string(buffer, size), text);

    // Enumeration: the name must fit with its NUL, the data as a whole.
    char name[5]; // "Title" needs 6 with its NUL
    DWORD cch = sizeof name;
    // The data buffer is large enough here, so the error can come just from the name; the next
    // call turns this round with room for the name and 4 bytes for the data.
    size = sizeof buffer;
    EXPECT_EQ(RegEnumValue(key, 0, name, &cch, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(cch, 6u);
    char bigName[16];
    cch = sizeof bigName;
    size = 4;
    EXPECT_EQ(RegEnumValue(key, 0, bigName, &cch, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 11u);
    cch = 19;
    EXPECT_EQ(RegEnumKeyEx(key, 0, bigName, &cch, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    EXPECT_EQ(cch, 20u);
    // A buffer without a size is refused, since the call could not know how much it may write.
    EXPECT_EQ(RegQueryValueEx(key, "Title", nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), nullptr),
              ERROR_INVALID_PARAMETER);
}

TEST(Registry, DeleteKeyRefusesSubKeysDeleteTreeRemovesTheBranch) {
    Key top(Create(HKEY_CURRENT_USER, "Software\\Orvane\\Scheduler"));
    // Makes "Tasks" on the way, so the branch is two levels deep and "Tasks" can be emptied on its
    // own.
    Key leaf(Create(top, "Tasks\\Nightly"));
    ASSERT_EQ(Set(leaf, "When", REG_SZ, "02:00"), ERROR_SUCCESS);
    ASSERT_EQ(Set(top, "Version", REG_DWORD, std::string(4, '\0')), ERROR_SUCCESS);

    // "Scheduler" still has the sub-key "Tasks", and that alone makes the delete fail.
    EXPECT_EQ(RegDeleteKey(HKEY_CURRENT_USER, "Software\\Orvane\\Scheduler"), ERROR_ACCESS_DENIED);
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(Get(leaf, "When", type, data), ERROR_SUCCESS) << "a refused delete changes nothing";

    // Emptying a key keeps the key itself.
    Key tasks(Create(top, "Tasks"));
    // With a null sub-key name the call clears out the key behind the handle: "Nightly" goes,
    // "Tasks" stays and its handle remains usable.
    ASSERT_EQ(RegDeleteTree(tasks, nullptr), ERROR_SUCCESS);
    DWORD subKeys = 9;
    EXPECT_EQ(RegQueryInfoKey(tasks, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                              nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_EQ(subKeys, 0u);
    // A handle to a deleted key stays open but answers ERROR_KEY_DELETED, which a caller can tell
    // from a value that is merely missing.
    EXPECT_EQ(Get(leaf, "When", type, data), ERROR_KEY_DELETED);
    EXPECT_EQ(Set(leaf, "When", REG_SZ, "03:00"), ERROR_KEY_DELETED);
    HKEY below = nullptr;
    // Creating below a deleted key fails as well, so an old handle cannot bring the branch back.
    EXPECT_EQ(RegCreateKeyEx(leaf, "Below", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr),
              ERROR_KEY_DELETED);

    ASSERT_EQ(RegDeleteKey(tasks, ""), ERROR_SUCCESS) << "a key without sub-keys deletes itself";
    // Gives the tree delete something to go down into again, this time from the root and with the
    // path in another case.
    RegCloseKey(Create(top, "Again\\Deeper"));
    ASSERT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "software\\ORVANE\\scheduler"), ERROR_SUCCESS);
    Key gone;
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Orvane\\Scheduler", 0, KEY_READ, gone.Out()),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Get(top, "Version", type, data), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteTree(HKEY_CURRENT_USER, "Software\\Orvane\\Scheduler"), ERROR_FILE_NOT_FOUND);
    Key orvane;
    // Deleting the branch leaves its parent in place.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Orvane", 0, KEY_READ, orvane.Out()), ERROR_SUCCESS);
}

TEST(Registry, HandlesKeepTheirAccessRights) {
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software\\Orvane\\Harborline"));
    struct Case {
        // The rights asked for when opening, followed by the result expected of each operation
        // under them.
        REGSAM access;
        LONG query, set, remove, createNew, enumKeys;
    };
    const Case cases[] = {
        {KEY_READ, ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_SUCCESS},
        {KEY_WRITE, ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED},
        {KEY_ALL_ACCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        // Puts "v" back for every round, because the rounds with write access delete it and the
        // next one queries it again.
        Key writer(Create(HKEY_CURRENT_USER, "Software\\Orvane\\Harborline"));
        ASSERT_EQ(Set(writer, "v", REG_SZ, "1"), ERROR_SUCCESS);
        Key key;
        ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Orvane\\Harborline", 0, c.access, key.Out()),
                  ERROR_SUCCESS);
        SCOPED_TRACE(c.access);
        DWORD size = 0;
        EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, nullptr, nullptr, &size), c.query);
        EXPECT_EQ(Set(key, "w", REG_SZ, "2"), c.set);
        EXPECT_EQ(RegDeleteValue(key, "v"), c.remove);
        Key sub;
        // The number in the name makes the sub-key new in each round; one that exists would be
        // opened, and the right to create would go untested.
        EXPECT_EQ(RegCreateKeyEx(key, ("new" + std::to_string(c.access)).c_str(), 0, nullptr, 0, KEY_READ, nullptr,
                                 sub.Out(), nullptr),
                  c.createNew);
        char name[64];
        DWORD cch = sizeof name;
        LONG enumResult = RegEnumKeyEx(key, 0, name, &cch, nullptr, nullptr, nullptr, nullptr);
        // In the KEY_READ round nothing could be created, so there is no sub-key to list. Reaching
        // the end of an empty list still shows that the right was granted.
        EXPECT_EQ(enumResult == ERROR_NO_MORE_ITEMS ? ERROR_SUCCESS : enumResult, c.enumKeys);
    }
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(std::uintptr_t{0x1234})), ERROR_INVALID_HANDLE);
    HKEY once = Create(HKEY_CURRENT_USER, "Software");
    EXPECT_EQ(RegCloseKey(once), ERROR_SUCCESS);
    // No key is opened between the two closes, so the old handle value cannot have been given to
    // another key.
    EXPECT_EQ(RegCloseKey(once), ERROR_INVALID_HANDLE);
    DWORD size = 0;
    EXPECT_EQ(RegQueryValueEx(once, "v", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
    Key bad;
    // Two separators in a row leave an empty name in the middle of the path, which is an error and
    // not skipped.
    EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\\\Orvane", 0, KEY_READ, bad.Out()), ERROR_INVALID_PARAMETER);
}

// ---- roots and files ----

TEST(Registry, RootsLiveInTheirFoldersReadFromTheEnvironmentEachTime) {
    const std::string config = TestPath("config");
    EXPECT_EQ(std::string(RegistryRootFolder(HKEY_CURRENT_USER)), config + "/harborline/registry");
    EXPECT_EQ(std::string(RegistryRootFolder(HKEY_LOCAL_MACHINE)), config + "/harborline/machine");
    EXPECT_EQ(std::string(RegistryRootFolder(HKEY_CLASSES_ROOT)), config + "/harborline/classes");

    struct Case {
        HKEY root;
        const char* variable;
    };
    for (Case c : {Case{HKEY_CURRENT_USER, "HRBL_REGISTRY_USER"}, Case{HKEY_LOCAL_MACHINE, "HRBL_REGISTRY_MACHINE"},
                   Case{HKEY_CLASSES_ROOT, "HRBL_REGISTRY_CLASSES"}}) {
        const std::string folder = TestPath(std::string("override/") + c.variable);
        ::setenv(c.variable, folder.c_str(), 1);
        // The variable was set after the root had already been used, so this fails if the folder
        // is remembered from the first call.
        EXPECT_EQ(std::string(RegistryRootFolder(c.root)), folder);
        Key key(Create(c.root, "SOFTWARE\\Orvane\\Harborline"));
        ASSERT_EQ(Set(key, "test", REG_SZ, std::string("test\0", 5)), ERROR_SUCCESS);
        EXPECT_TRUE(fs::exists(folder + "/hive")) << c.variable;
        ::unsetenv(c.variable);
        Key missing;
        EXPECT_EQ(RegOpenKeyEx(c.root, "SOFTWARE\\Orvane\\Harborline", 0, KEY_READ, missing.Out()),
                  ERROR_FILE_NOT_FOUND)
            << c.variable << ": without the override the default folder is used again";
    }
}

TEST(Registry, FoldersAndFilesArePrivate) {
    ::umask(022);
    Key key(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Orvane\\Harborline"));
    ASSERT_EQ(Set(key, "Retry", REG_DWORD, std::string(4, '\7')), ERROR_SUCCESS);
    const std::string folder = RegistryRootFolder(HKEY_LOCAL_MACHINE);
    auto mode = [](const std::string& path) {
        struct stat info {};
        EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
        // Drops the file type and keeps the permission bits with set-id and sticky, so an
        // unexpected extra bit shows up too.
        return info.st_mode & 07777;
    };
    // Under umask 022 the usual modes 0777 and 0666 would come out as 0755 and 0644. Getting 0700
    // and 0600 means that the registry asks for private modes itself.
    EXPECT_EQ(mode(TestPath("config/harborline")), 0700u);
    EXPECT_EQ(mode(folder), 0700u);
    EXPECT_EQ(mode(folder + "/hive"), 0600u);
    EXPECT_EQ(mode(folder + "/hive.lock"), 0600u);
    EXPECT_EQ(FolderEntries(folder), (std::vector<std::string>{"hive", "hive.lock"})) << "no temporary files left";
}

TEST(Registry, ReadOnlyRootRefusesWritesAndKeepsItsFiles) {
    const std::string folder = TestPath("readonly", true);
    ::setenv("HRBL_REGISTRY_USER", folder.c_str(), 1);
    {
        Key key(Create(HKEY_CURRENT_USER, "Software\\Orvane\\Harborline"));
        ASSERT_EQ(Set(key, "kept", REG_SZ, "yes"), ERROR_SUCCESS);
    }
    const std::string before = ReadFile(folder + "/hive");
    ::unlink((folder + "/hive.lock").c_str()); // as on a medium that was never written by us
    // Taken after the lock file is gone, so the comparison at the end also shows that neither
    // reads nor refused writes left a new one.
    const std::vector<std::string> entries = FolderEntries(folder);

    ReadOnlyFolder readOnly(folder);
    // The immutable flag needs support from the file system and the right to set it; where either
    // is lacking, the test cannot be run.
    if (!readOnly.Ok())
        GTEST_SKIP() << "cannot make a folder read-only here";
    Key key;
    // Opening with full access works on a read-only root: the refusal comes with the first change,
    // so programs that open this way can still read their settings.
    ASSERT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Orvane\\Harborline", 0, KEY_ALL_ACCESS, key.Out()),
              ERROR_SUCCESS);
    DWORD type = 0;
    std::string data;
    EXPECT_EQ(Get(key, "kept", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, "yes");
    EXPECT_EQ(Set(key, "new", REG_SZ, "no"), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegDeleteValue(key, "kept"), ERROR_ACCESS_DENIED);
    HKEY sub = nullptr;
    EXPECT_EQ(RegCreateKeyEx(key, "Sub", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(ReadFile(folder + "/hive"), before);
    EXPECT_EQ(FolderEntries(folder), entries);

    // A missing root folder that cannot be made refuses the same way.
    ::setenv("HRBL_REGISTRY_MACHINE", (folder + "/machine").c_str(), 1);
    // The folder would have to be made inside the read-only one, so already the creation of the
    // root fails.
    EXPECT_EQ(RegCreateKeyEx(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr),
              ERROR_ACCESS_DENIED);
}

// A valid hive written by the registry itself, to cut and break.
std::string SampleHive() {
    Key key(Create(HKEY_CURRENT_USER, "Software\\Orvane\\Harborline\\FTP"));
    EXPECT_EQ(Set(key, "Retry", REG_DWORD, std::string("\x07\0\0\0", 4)), ERROR_SUCCESS);
    EXPECT_EQ(Set(key, "Port IP", REG_SZ, std::string("10.0.0.1\0", 9)), ERROR_SUCCESS);
    // Outside a write batch each Set has reached the file when it returns, so this is the complete
    // hive with both values.
    return ReadFile(UserHive());
}

void PutHive(const std::string& text) {
    // Replaces the file as a whole, as another process would, so the registry meets a new file and
    // not one changed in place. A failed ASSERT leaves just this helper.
    ASSERT_TRUE(WriteFileAtomic(UserHive(), text.data(), text.size()));
}

// True when the hive on disk is accepted and holds the key of SampleHive. A refused hive reads as
// empty, so the key is then not found.
bool FtpKeyReadable() {
    Key key;
    return RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Orvane\\Harborline\\FTP", 0, KEY_READ, key.Out()) ==
           ERROR_SUCCESS;
}

TEST(Registry, HostileHiveReadsAsEmpty) {
    const std::string good = SampleHive();
    // Without this check the failed opens below could just as well come from a sample that was not
    // readable to begin with.
    ASSERT_TRUE(FtpKeyReadable());
    // Each text breaks one rule of the format. The end line gives the number of keys, then of
    // values: "wrong counts" lists 2 keys and declares 1. The other handwritten texts have totals
    // that fit their records, so the totals are not what is wrong with them. A new case should
    // keep to this.
    const std::vector<std::pair<const char*, std::string>> cases = {
        {"empty file", ""},
        {"garbage", std::string("\x7f" "ELF\x02\x01\x01\0\0\0 binary", 17)},
        {"no final newline", good.substr(0, good.size() - 1)},
        {"bytes after end", good + "k 1 0 x\n"},
        {"wrong counts", "hrbl-registry 1\nk 0 0\nk 1 0 Software\nend 1 0\n"},
        {"bad escape", "hrbl-registry 1\nk 0 0\nk 1 0 So%4\nend 2 0\n"},
        {"lower-case escape", "hrbl-registry 1\nk 0 0\nk 1 0 So%4a\nend 2 0\n"},
        {"raw control byte", "hrbl-registry 1\nk 0 0\nk 1 0 So\tft\nend 2 0\n"},
        {"depth jump", "hrbl-registry 1\nk 0 0\nk 2 0 Software\nend 2 0\n"},
        {"second root", "hrbl-registry 1\nk 0 0\nk 0 0\nend 2 0\n"},
        {"value before root", "hrbl-registry 1\nv 1 a b\nk 0 0\nend 1 1\n"},
        {"duplicate value", "hrbl-registry 1\nk 0 0\nv 1 a x\nv 4 A y\nend 1 2\n"},
        {"duplicate key", "hrbl-registry 1\nk 0 0\nk 1 0 Software\nk 1 0 SOFTWARE\nend 3 0\n"},
        {"key name with separator", "hrbl-registry 1\nk 0 0\nk 1 0 a%5Cb\nend 2 0\n"},
        {"empty key name", "hrbl-registry 1\nk 0 0\nk 1 0 \nend 2 0\n"},
        {"type out of range", "hrbl-registry 1\nk 0 0\nv 4294967296 a x\nend 1 1\n"},
        {"negative depth", "hrbl-registry 1\nk 0 0\nk -1 0 a\nend 2 0\n"},
        {"unknown record", "hrbl-registry 1\nk 0 0\nx\nend 1 0\n"},
        {"extra blank", "hrbl-registry 1\nk 0 0\nv 1 a x \nend 1 1\n"},
        {"too deep", [] {
             // 513 keys, each inside the one before; with the root that makes the 514 on the end
             // line, so depth is the one thing out of bounds.
             std::string text = "hrbl-registry 1\nk 0 0\n";
             for (int depth = 1; depth <= 513; ++depth)
                 text += "k " + std::to_string(depth) + " 0 d\n";
             return text + "end 514 0\n";
         }()},
    };
    for (const auto& [label, text] : cases) {
        PutHive(text);
        EXPECT_FALSE(FtpKeyReadable()) << label;
        // The root can still be queried: a damaged hive is no error to a reader.
        EXPECT_EQ(RegQueryInfoKey(HKEY_CURRENT_USER, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                  nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS)
            << label;
        EXPECT_EQ(ReadFile(UserHive()), text) << label << ": reading never rewrites the file";
    }
    // Every cut of a good hive is refused; every bit flip is survived.
    for (std::size_t length = 0; length < good.size(); ++length) {
        // The lengths run from 0 to one less than the whole, so the last cut lacks just the final
        // newline.
        PutHive(good.substr(0, length));
        EXPECT_FALSE(FtpKeyReadable()) << "cut at " << length;
    }
    for (std::size_t bit = 0; bit < good.size() * 8; ++bit) {
        std::string flipped = good;
        // Bit 10, for example, is in byte 1 and is turned over with the mask 1 << 2, which is 4.
        flipped[bit / 8] = static_cast<char>(flipped[bit / 8] ^ (1 << (bit % 8)));
        PutHive(flipped);
        // The result is left open on purpose: a flip inside a value can give another valid hive.
        // What counts is that reading it does not crash.
        FtpKeyReadable();
    }
    PutHive(good);
    // After all the refused texts the good one is read again, so an earlier refusal does not
    // stick.
    EXPECT_TRUE(FtpKeyReadable());
}

TEST(Registry, CorruptHiveIsMovedAsideBeforeTheFirstWrite) {
    // The version line is valid and a record is not, which counts as damage. The version 2 text
    // further down takes the other path and is left alone.
    const std::string garbage = "hrbl-registry 1\nk 0 0\n#this is not a record\n";
    RegCloseKey(Create(HKEY_CURRENT_USER, "Software"));
    PutHive(garbage);
    Key key(Create(HKEY_CURRENT_USER, "Software\\Orvane\\Harborline"));
    ASSERT_EQ(Set(key, "fresh", REG_SZ, "1"), ERROR_SUCCESS);
    // Creating the key was the first write; the damaged text was kept byte for byte under the new
    // name before it.
    EXPECT_EQ(ReadFile(UserHive() + ".corrupt"), garbage);
    ToolResult dump = RunTool({"dump", "user", "Software\\Orvane\\Harborline"});
    EXPECT_EQ(dump.status, 0);
    // Just the new value is there: after the move the registry starts from an empty hive.
    EXPECT_EQ(dump.out, "v " + Hex("fresh") + " 1 " + Hex("1") + "\n");

    // A hive from a later version is neither read nor replaced.
    const std::string later = "hrbl-registry 2\nwhatever comes next\n";
    PutHive(later);
    // The write is refused because saving would replace data that this version cannot read.
    EXPECT_EQ(Set(HKEY_CURRENT_USER, "x", REG_SZ, "y"), ERROR_BADDB);
    EXPECT_EQ(ReadFile(UserHive()), later);
}

// ---- other processes ----

TEST(Registry, AnotherProcessSeesWritesBothWays) {
    // Stays open through all rounds, so each read has to notice that the file was replaced since
    // the last one.
    Key key(Create(HKEY_CURRENT_USER, "Software\\Orvane\\Harborline\\Shared"));
    for (int round = 0; round < 4; ++round) {
        // Same size every round: only the file's identity tells the versions apart.
        const std::string mine = "mine" + std::to_string(round);
        ASSERT_EQ(Set(key, "value", REG_BINARY, mine), ERROR_SUCCESS);
        ToolResult seen = RunTool({"get", "user", "Software\\Orvane\\Harborline\\Shared", "value"});
        ASSERT_EQ(seen.status, 0);
        // Type 3 is REG_BINARY; in round 0 the line is "3 6d696e6530".
        EXPECT_EQ(seen.out, "3 " + Hex(mine) + "\n");

        const std::string theirs = "them" + std::to_string(round);
        ASSERT_EQ(RunTool({"set", "user", "Software\\Orvane\\Harborline\\Shared", "value", "3", Hex(theirs)}).status,
                  0);
        DWORD type = 0;
        std::string data;
        ASSERT_EQ(Get(key, "value", type, data), ERROR_SUCCESS);
        EXPECT_EQ(data, theirs) << "round " << round;
    }
    // A key the other process deletes is gone for our open handle too.
    ASSERT_EQ(RunTool({"delete", "user", "Software\\Orvane\\Harborline"}).status, 0);
    DWORD type = 0;
    std::string data;
    // The helper deleted "Harborline", the parent, and "Shared" went with it.
    EXPECT_EQ(Get(key, "value", type, data), ERROR_KEY_DELETED);
    EXPECT_EQ(Set(key, "value", REG_BINARY, "late"), ERROR_KEY_DELETED);
}

TEST(Registry, CrashWhileSavingLeavesThePreviousHive) {
    Key key(Create(HKEY_CURRENT_USER, "Software\\Orvane\\Harborline"));
    ASSERT_EQ(Set(key, "kept", REG_SZ, "before"), ERROR_SUCCESS);
    const std::string before = ReadFile(UserHive());

    // The key exists, so the helper's only write is the value: it stops there.
    ToolResult crashed =
        RunTool({"--die-before-rename", "set", "user", "Software\\Orvane\\Harborline", "lost", "1", Hex("after")});
    // Any other status would mean that the helper got past the rename or failed before it, and the
    // checks below would prove nothing about a crash.
    ASSERT_EQ(crashed.status, 86) << "the helper must stop at the rename";
    EXPECT_EQ(ReadFile(UserHive()), before);
    // It died with the new hive complete beside the old one.
    std::vector<std::string> temporaries;
    // The new hive is written to a file beside the old one whose name starts with ".hive."; the
    // rename then puts it in place.
    for (const std::string& name : FolderEntries(RegistryRootFolder(HKEY_CURRENT_USER)))
        if (name.rfind(".hive.", 0) == 0)
            temporaries.push_back(name);
    ASSERT_EQ(temporaries.size(), 1u);
    const std::string unfinished =
        ReadFile(std::string(RegistryRootFolder(HKEY_CURRENT_USER)) + "/" + temporaries[0]);
    // The newlines on both sides make this match a whole record, not a part of a longer one.
    EXPECT_NE(unfinished.find("\nv 1 lost after\n"), std::string::npos) << unfinished;
    DWORD type = 0;
    std::string data;
    // The leftover file is not read, so a value counts as saved from the rename on.
    EXPECT_EQ(Get(key, "lost", type, data), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Get(key, "kept", type, data), ERROR_SUCCESS);
    EXPECT_EQ(data, "before");

    // The dead writer's lock went with it; the next write works and is whole.
    ASSERT_EQ(Set(key, "next", REG_SZ, "works"), ERROR_SUCCESS);
    ToolResult dump = RunTool({"dump", "user", "Software\\Orvane\\Harborline"});
    // "lost" is absent: the next write builds on the hive in place and takes nothing from the
    // unfinished file.
    EXPECT_EQ(dump.out, "v " + Hex("kept") + " 1 " + Hex("before") + "\nv " + Hex("next") + " 1 " + Hex("works") + "\n");
    EXPECT_FALSE(fs::exists(UserHive() + ".corrupt"));
}

TEST(Registry, ConcurrentWritersLoseNoValue) {
    Key key(Create(HKEY_CURRENT_USER, "Software\\Orvane\\Harborline\\Busy"));
    constexpr int kEach = 120;
    const std::string path = "Software\\Orvane\\Harborline\\Busy";
    int outA = -1, outB = -1;
    // Both helpers are started before either is waited for, so their writes can overlap with each
    // other and with the loop below.
    pid_t a = StartTool({"fill", "user", path, "a", std::to_string(kEach)}, &outA);
    pid_t b = StartTool({"fill", "user", path, "b", std::to_string(kEach)}, &outB);
    // Meanwhile this process writes from one thread and reads from another.
    std::atomic<bool> done{false};
    std::atomic<int> badReads{0};
    std::thread reader([&] {
        Key mine;
        EXPECT_EQ(RegOpenKeyEx(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, mine.Out()), ERROR_SUCCESS);
        while (!done) {
            DWORD values = 0;
            // Every query must succeed: a reader that met a missing or half-written hive would
            // find the key gone and be counted.
            if (RegQueryInfoKey(mine, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                                nullptr, nullptr) != ERROR_SUCCESS)
                ++badReads;
        }
    });
    for (int i = 0; i < kEach; ++i) {
        DWORD value = static_cast<DWORD>(i);
        ASSERT_EQ(Set(key, ("c" + std::to_string(i)).c_str(), REG_DWORD,
                      std::string(reinterpret_cast<const char*>(&value), 4)),
                  ERROR_SUCCESS);
    }
    EXPECT_EQ(FinishTool(a, outA).status, 0);
    EXPECT_EQ(FinishTool(b, outB).status, 0);
    // Set after both helpers have ended, so the reader keeps reading for as long as anyone writes.
    done = true;
    reader.join();
    EXPECT_EQ(badReads, 0);

    DWORD values = 0;
    ASSERT_EQ(RegQueryInfoKey(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                              nullptr, nullptr),
              ERROR_SUCCESS);
    // 3 times 120 is 360. Two writers starting from the same old hive would overwrite each other's
    // value and lower the count.
    EXPECT_EQ(values, 3u * kEach);
    for (char prefix : {'a', 'b', 'c'}) {
        for (int i = 0; i < kEach; ++i) {
            DWORD type = 0;
            std::string data;
            // A char plus a std::string joins the two, giving "a0" up to "c119".
            std::string name = prefix + std::to_string(i);
            ASSERT_EQ(Get(key, name.c_str(), type, data), ERROR_SUCCESS) << name;
            DWORD value = 0;
            std::memcpy(&value, data.data(), 4);
            EXPECT_EQ(value, static_cast<DWORD>(i)) << name;
        }
    }
}

// Device and inode together name one file. A hive replaced by a rename gets another inode even if
// its size is the same, which is how the test sees a save.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
};

FileId HiveId(const char* folder) {
    struct stat info {};
    // A missing hive gives two zeros, so two missing ones compare as equal; the key seeded first
    // makes sure that a file exists.
    if (::stat((std::string(folder) + "/hive").c_str(), &info) != 0)
        return {};
    return {info.st_dev, info.st_ino};
}

TEST(Registry, WriteBatchReplacesTheHiveOnceAndShowsPendingValuesToItsThread) {
    { Key seed(Create(HKEY_CURRENT_USER, "Software\\Orvane\\Harborline")); }
    const char* folder = RegistryRootFolder(HKEY_CURRENT_USER);
    const FileId before = HiveId(folder);
    {
        // From here on this thread's writes are held back until the outermost batch finishes.
        RegistryWriteBatch batch;
        Key section(Create(HKEY_CURRENT_USER, "Software\\Orvane\\Harborline\\FTP"));
        for (int i = 0; i < 50; ++i)
            ASSERT_EQ(Set(section, ("v" + std::to_string(i)).c_str(), REG_DWORD, std::string(4, char(i))),
                      ERROR_SUCCESS);
        {
            RegistryWriteBatch inner; // nested scopes write with the outermost
            // The end of the inner scope must not save either: the file's identity is compared
            // after it.
            ASSERT_EQ(Set(section, "inner", REG_SZ, std::string("x\0", 2)), ERROR_SUCCESS);
        }
        DWORD type = 0;
        std::string data;
        // Within the batch the thread reads its own pending values, so code that writes and reads
        // back works the same with or without one.
        ASSERT_EQ(Get(section, "v49", type, data), ERROR_SUCCESS);
        EXPECT_EQ(data, std::string(4, char(49)));
        ASSERT_EQ(Get(section, "inner", type, data), ERROR_SUCCESS);
        // Nothing is on disk yet: the file is the same and another process does not see the key.
        EXPECT_EQ(HiveId(folder), before);
        EXPECT_NE(RunTool({"get", "user", "Software\\Orvane\\Harborline\\FTP", "v0"}).status, 0);
        // Saves while the scope is still open, so that a failed save can be returned; a destructor
        // has no way to report it.
        EXPECT_EQ(batch.Finish(), ERROR_SUCCESS);
    }
    EXPECT_FALSE(HiveId(folder) == before);
    ToolResult seen = RunTool({"get", "user", "Software\\Orvane\\Harborline\\FTP", "v49"});
    ASSERT_EQ(seen.status, 0);
    // Type 4 is REG_DWORD, and the fill byte 49 is 31 in hex, four times over.
    EXPECT_EQ(seen.out, "4 31313131\n");
    EXPECT_EQ(RunTool({"get", "user", "Software\\Orvane\\Harborline\\FTP", "inner"}).status, 0);
}


} // namespace
} // namespace win
