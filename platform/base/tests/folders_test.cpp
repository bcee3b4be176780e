// Folder tests: where the per-user folders are found under each combination
// of overrides and XDG variables, the checked private folders in the shared
// temporary folder, and the atomic file replacement.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/folders.h"
#include "platform/base/tests/readonly.h"
#include "tests/support/testenv.h"

namespace win {
namespace {

namespace fs = std::filesystem;
using hrbl::testing::ReadOnlyFolder;
using hrbl::testing::TestPath;

// Uses lstat, so a link reports its own mode and not its target's. A path that is missing gives 0,
// so comparing the result with 0700 also proves that the folder exists. The mask keeps the set-id
// and sticky bits, so a stray one of those fails the comparison too.
unsigned Mode(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return info.st_mode & 07777;
}

// A file that cannot be opened reads as an empty string, the same as an empty file, so an empty
// result does not prove that the file exists.
std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// An empty value removes the variable, which lets the case tables write "" for "not set". A
// variable that is set but empty cannot be made with this helper.
void Put(const char* variable, const std::string& value) {
    if (value.empty())
        ::unsetenv(variable);
    else
        ::setenv(variable, value.c_str(), 1);
}

TEST(Folders, ConfigDataAndRuntimeFollowOverridesThenXdgThenHome) {
    const std::string root = hrbl::testing::TestRoot();
    // The uid in the name keeps users apart in a shared temporary folder: uid 1000 gets
    // root/tmp/harborline-1000/runtime. It is the expected fallback when XDG_RUNTIME_DIR is unset
    // or relative.
    const std::string privateRuntime = root + "/tmp/harborline-" + std::to_string(::getuid()) + "/runtime";
    enum class Xdg { Absolute, Relative, Unset };
    struct Case {
        const char* label;
        bool overrides;
        Xdg xdg;
        std::string config, data, runtime;
    };
    const Case cases[] = {
        {"XDG variables", false, Xdg::Absolute, root + "/config/harborline", root + "/data/harborline",
         root + "/runtime/harborline"},
        {"overrides win", true, Xdg::Absolute, root + "/own/config", root + "/own/data", root + "/own/runtime"},
        {"relative XDG values are ignored", false, Xdg::Relative, root + "/home/.config/harborline",
         root + "/home/.local/share/harborline", privateRuntime},
        {"no XDG variables", false, Xdg::Unset, root + "/home/.config/harborline",
         root + "/home/.local/share/harborline", privateRuntime},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // All six variables are set or removed in each round, so no case inherits from the one
        // before. Only this override ends in a slash; the expected path has none, so the slash
        // must be trimmed.
        Put("HRBL_CONFIG_DIR", c.overrides ? root + "/own/config/" : "");
        Put("HRBL_DATA_DIR", c.overrides ? root + "/own/data" : "");
        Put("HRBL_RUNTIME_DIR", c.overrides ? root + "/own/runtime" : "");
        for (auto [variable, name] : {std::pair{"XDG_CONFIG_HOME", "config"}, std::pair{"XDG_DATA_HOME", "data"},
                                      std::pair{"XDG_RUNTIME_DIR", "runtime"}})
            Put(variable, c.xdg == Xdg::Absolute ? root + "/" + name : c.xdg == Xdg::Relative ? name : "");

        EXPECT_EQ(ConfigFolder(), c.config);
        EXPECT_EQ(DataFolder(), c.data);
        EXPECT_EQ(RuntimeFolder(), c.runtime);
        // Checked after the lookups, because the folders have to exist with owner-only rights once
        // their paths have been returned.
        for (const std::string& folder : {c.config, c.data, c.runtime})
            EXPECT_EQ(Mode(folder), 0700u) << folder;
    }
}

TEST(Folders, PrivateFoldersInTheTemporaryFolderAreChecked) {
    const std::string expected = TestPath("tmp/harborline-" + std::to_string(::getuid()));
    ::umask(022);
    // Under umask 022 a plain mkdir with 0777 would leave 0755, so the 0700 below shows that the
    // rights are chosen explicitly.
    ASSERT_EQ(TempFolder(), expected + "/tmp");
    EXPECT_EQ(Mode(expected), 0700u);
    EXPECT_EQ(Mode(expected + "/tmp"), 0700u);

    // Opened-up rights are closed again.
    ASSERT_EQ(::chmod(expected.c_str(), 0777), 0);
    EXPECT_EQ(TempFolder(), expected + "/tmp");
    EXPECT_EQ(Mode(expected), 0700u);

    // A link planted in our name is not followed.
    fs::remove_all(expected);
    const std::string elsewhere = TestPath("elsewhere", true);
    // The link leads to a real folder, so following it would work and leave a tmp folder there.
    // The last check of this test looks for exactly that.
    fs::create_directory_symlink(elsewhere, expected);
    EXPECT_EQ(TempFolder(), "");
    EXPECT_EQ(RuntimeFolder(), TestPath("runtime/harborline")) << "the runtime folder does not depend on it";
    ::unsetenv("XDG_RUNTIME_DIR");
    // Without XDG_RUNTIME_DIR the runtime folder falls back to the per-user folder, which is now a
    // link, so this lookup must fail with an empty string too.
    EXPECT_EQ(RuntimeFolder(), "");
    EXPECT_FALSE(fs::exists(elsewhere + "/tmp"));
}

TEST(Folders, TemporaryFileNamesKeepPrefixAndExtension) {
    ::umask(022);
    const std::string priv = TempFolder();
    ASSERT_FALSE(priv.empty());
    char a[260], b[260];
    // Number 0 asks for a unique name and creates the file. A null folder here and an empty one
    // below both mean the private temporary folder, and a null prefix gives "tmp".
    ASSERT_NE(GetTempFileNameA(nullptr, nullptr, 0, a), 0u);
    ASSERT_NE(GetTempFileNameA("", "prnx", 0, b), 0u);
    std::string first = a, second = b;
    // rfind with position 0 can match only at the start, which makes it a starts-with test.
    EXPECT_EQ(first.rfind(priv + "/tmp", 0), 0u) << first;
    EXPECT_EQ(second.rfind(priv + "/prn", 0), 0u) << second; // three letters of the prefix
    EXPECT_EQ(first.substr(first.size() - 4), ".TMP");
    EXPECT_NE(first, second);
    EXPECT_EQ(Mode(first), 0600u); // made, and private
    EXPECT_EQ(Mode(priv), 0700u);

    // A given number names the file without making it.
    const std::string folder = TestPath("named", true);
    char c[260];
    // The number is returned unchanged and written as upper-case hex after the prefix, and a
    // two-letter prefix is not padded.
    EXPECT_EQ(GetTempFileNameA(folder.c_str(), "pv", 0x1A2B, c), 0x1A2Bu);
    EXPECT_EQ(std::string(c), folder + "/pv1A2B.TMP");
    EXPECT_FALSE(fs::exists(c));
    // A missing folder fails with 0 even with number 0, where a file would have to be created in
    // it.
    EXPECT_EQ(GetTempFileNameA(TestPath("missing").c_str(), "tmp", 0, c), 0u);
}

TEST(Folders, DocumentsFolder) {
    const std::string home = TestPath("home");
    struct Case {
        const char* label;
        std::string env;
        std::string userDirs; // content of user-dirs.dirs, none when empty
        bool makeDocuments;
        std::string expected;
    };
    // The order under test is the environment, then user-dirs.dirs, then ~/Documents if it exists.
    // Papers is never created, so a configured folder is returned without having to exist. A bare
    // "$HOME/" means no documents folder, while unquoted or relative values are passed over and
    // the search goes on.
    const Case cases[] = {
        {"nothing found", "", "", false, ""},
        {"~/Documents when it exists", "", "", true, home + "/Documents"},
        {"environment first", "/srv/docs/", "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n", true, "/srv/docs"},
        {"user-dirs under $HOME", "", "# comment\nXDG_DESKTOP_DIR=\"$HOME/Desktop\"\nXDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n",
         true, home + "/Papers"},
        {"user-dirs absolute with an escaped quote", "", "XDG_DOCUMENTS_DIR=\"/data/my \\\"docs\\\"\"\n", false,
         "/data/my \"docs\""},
        {"user-dirs switched off", "", "XDG_DOCUMENTS_DIR=\"$HOME/\"\n", false, ""},
        {"user-dirs malformed", "", "XDG_DOCUMENTS_DIR=$HOME/Papers\nXDG_DOCUMENTS_DIR=\"relative\"\n", true,
         home + "/Documents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Put("XDG_DOCUMENTS_DIR", c.env);
        // The variable, the file and the folder are all reset for each case, so the answer must be
        // worked out anew on each call.
        const std::string dirs = TestPath("config/user-dirs.dirs");
        fs::remove(dirs);
        if (!c.userDirs.empty())
            std::ofstream(dirs) << c.userDirs;
        fs::remove_all(home + "/Documents");
        if (c.makeDocuments)
            fs::create_directories(home + "/Documents");
        EXPECT_EQ(DocumentsFolder(), c.expected);
    }
}

TEST(Folders, ModuleAndSharedData) {
    const std::string path = ModulePath();
    EXPECT_EQ(fs::path(path), fs::canonical("/proc/self/exe"));
    const std::string folder = ModuleFolder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(folder.back(), '/');
    EXPECT_EQ(folder + fs::path(path).filename().string(), path);
    const fs::path programFolder = fs::path(path).parent_path();
    // The shared data sits beside the program's folder: a program at /opt/x/bin/tool would use
    // /opt/x/share/harborline.
    EXPECT_EQ(SharedDataFolder(), (programFolder.parent_path() / "share" / "harborline").string());
}

TEST(Folders, CreateFolderPath) {
    ::umask(022);
    const std::string base = TestPath("made", true);
    // 0755 differs from the 0700 given to new levels, so a change to an existing level would show.
    ASSERT_EQ(::chmod(base.c_str(), 0755), 0);
    // Doubled and trailing slashes add no levels.
    EXPECT_TRUE(CreateFolderPath(base + "/a/b//c/"));
    EXPECT_EQ(Mode(base), 0755u) << "existing levels keep their rights";
    for (const char* level : {"/a", "/a/b", "/a/b/c"})
        EXPECT_EQ(Mode(base + level), 0700u) << level;
    EXPECT_TRUE(CreateFolderPath(base + "/a/b")) << "existing folders are fine";
    // Umask 022 takes nothing from 0750, so the requested mode arrives whole.
    EXPECT_TRUE(CreateFolderPath(base + "/shared", 0750));
    EXPECT_EQ(Mode(base + "/shared"), 0750u);

    std::ofstream(base + "/file") << "x";
    // An existing path counts as success only if it is a folder.
    EXPECT_FALSE(CreateFolderPath(base + "/file"));
    EXPECT_FALSE(CreateFolderPath(base + "/file/below"));
    EXPECT_FALSE(CreateFolderPath(""));
}

TEST(Folders, WriteFileAtomicReplacesWholeFiles) {
    const std::string folder = TestPath("atomic", true);
    const std::string path = folder + "/queue.dat";
    ASSERT_TRUE(WriteFileAtomic(path, "old contents", 12));
    EXPECT_EQ(Mode(path), 0600u);

    // A reader that opened the old file keeps reading the old file.
    int reader = ::open(path.c_str(), O_RDONLY);
    ASSERT_GE(reader, 0);
    const std::string fresh(100000, 'n');
    ASSERT_TRUE(WriteFileAtomic(path, fresh.data(), fresh.size(), 0640));
    char buffer[16] = {};
    // The buffer holds 16 bytes, so getting exactly 12 shows that the open descriptor still ends
    // where the old file did. Writing into the file in place would have returned 16 bytes of the
    // new data.
    EXPECT_EQ(::read(reader, buffer, sizeof buffer), 12);
    EXPECT_EQ(std::string(buffer, 12), "old contents");
    ::close(reader);
    EXPECT_EQ(ReadFile(path), fresh);
    // The mode comes from the call and not from the replaced file, which had 0600.
    EXPECT_EQ(Mode(path), 0640u);
    // Zero length is a valid write that leaves an empty file; the listing below confirms that the
    // file is still there.
    ASSERT_TRUE(WriteFileAtomic(path, "", 0));
    EXPECT_EQ(ReadFile(path), "");

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"queue.dat"}) << "no temporary file is left";

    // Cleared first, so that ENOENT can only come from the failed call.
    errno = 0;
    EXPECT_FALSE(WriteFileAtomic(folder + "/missing/queue.dat", "x", 1));
    EXPECT_EQ(errno, ENOENT);

    ASSERT_TRUE(WriteFileAtomic(path, "kept", 4));
    {
        ReadOnlyFolder readOnly(folder);
        if (!readOnly.Ok())
            GTEST_SKIP() << "cannot make a folder read-only here";
        // Replacing a file needs write access to its folder, even though the file itself is
        // writable. The failure must leave the old contents in place, which the last check reads
        // back.
        EXPECT_FALSE(WriteFileAtomic(path, "lost", 4));
        EXPECT_TRUE(errno == EACCES || errno == EPERM) << errno;
    }
    EXPECT_EQ(ReadFile(path), "kept");
}

} // namespace
} // namespace win
