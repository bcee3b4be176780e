// The private folder that remote files are opened from: where it lies, and
// that names a server gives never make or remove anything outside it.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "ftpclient/opendownloadfolder.h"
#include "tests/support/testenv.h"

namespace hrbl::testing {
namespace {

namespace fs = std::filesystem;

unsigned ModeOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(OpenDownloadFolder, LiesUnderRuntimeElseCacheAndIsPrivate) {
    const std::string runtime = TestPath("runtime");
    EXPECT_EQ(OpenDownloadBase(), runtime + "/harborline/open");
    EXPECT_EQ(ModeOf(runtime + "/harborline/open"), 0700u);

    // A runtime folder others may write to is not used; nor is a missing one.
    ::chmod(runtime.c_str(), 0777);
    EXPECT_EQ(OpenDownloadBase(), TestPath("cache") + "/harborline/open");
    ::unsetenv("XDG_RUNTIME_DIR");
    ::unsetenv("XDG_CACHE_HOME");
    EXPECT_EQ(OpenDownloadBase(), TestPath("home") + "/.cache/harborline/open");
    EXPECT_EQ(ModeOf(TestPath("home") + "/.cache/harborline"), 0700u);
}

TEST(OpenDownloadFolder, RemoteLevelsBecomePrivateFoldersAndAnEarlierCopyGoes) {
    OpenDownloadTarget target;
    ASSERT_TRUE(PrepareOpenDownload("/pub/-dash/with blank/", "notes.txt", target));
    const std::string base = OpenDownloadBase();
    EXPECT_EQ(target.folder, base + "/pub/-dash/with blank");
    EXPECT_EQ(target.path, target.folder + "/notes.txt");
    EXPECT_EQ(ModeOf(base + "/pub"), 0700u);
    WriteText(target.path, "first");
    ASSERT_TRUE(PrepareOpenDownload("/pub/-dash/with blank", "notes.txt", target));
    EXPECT_FALSE(fs::exists(target.path));
    // A folder of that name is not a copy: it stays and the open is refused.
    fs::create_directories(target.folder + "/sub/inner");
    EXPECT_FALSE(PrepareOpenDownload("/pub/-dash/with blank", "sub", target));
    EXPECT_TRUE(fs::exists(base + "/pub/-dash/with blank/sub/inner"));
}

TEST(OpenDownloadFolder, UnsafeNamesMakeAndRemoveNothing) {
    const std::string outside = TestPath("outside", true);
    WriteText(outside + "/x", "keep");
    const struct {
        const char* folder;
        std::string name;
    } cases[] = {
        {"/", "../x"}, {"/", "..\\x"}, {"/", "/etc/x"}, {"/", ".."}, {"/", "."}, {"/", ""},
        {"/a/../../outside", "x"}, {"/a\\b/", "x"}, {"/./", "x"}, {"/", std::string("x\0y", 3)},
    };
    for (const auto& c : cases) {
        OpenDownloadTarget target;
        EXPECT_FALSE(PrepareOpenDownload(c.folder, c.name, target)) << c.folder << " " << c.name;
        EXPECT_TRUE(target.path.empty());
    }
    EXPECT_TRUE(fs::exists(outside + "/x"));
    EXPECT_FALSE(fs::exists(OpenDownloadBase() + "/a"));
}

TEST(OpenDownloadFolder, PlantedLinksAreNeverFollowed) {
    const std::string outside = TestPath("outside", true);
    WriteText(outside + "/victim.txt", "keep");
    const std::string base = OpenDownloadBase();
    ASSERT_FALSE(base.empty());
    // A level replaced by a link to elsewhere: refused, nothing made there.
    fs::create_symlink(outside, base + "/pub");
    OpenDownloadTarget target;
    EXPECT_FALSE(PrepareOpenDownload("/pub/docs", "a.txt", target));
    EXPECT_FALSE(fs::exists(outside + "/docs"));
    // A link at the file's own name goes, what it names stays.
    fs::remove(base + "/pub");
    fs::create_directories(base + "/pub");
    fs::create_symlink(outside + "/victim.txt", base + "/pub/victim.txt");
    ASSERT_TRUE(PrepareOpenDownload("/pub", "victim.txt", target));
    EXPECT_FALSE(fs::is_symlink(base + "/pub/victim.txt"));
    EXPECT_TRUE(fs::exists(outside + "/victim.txt"));
}

TEST(OpenDownloadFolder, InsideTestTakesWholeComponents) {
    const struct {
        const char* folder;
        const char* path;
        bool inside;
    } cases[] = {
        {"/r/open", "/r/open/a", true},      {"/r/open", "/r/open/a/b", true},  {"/r/open", "/r/open", false},
        {"/r/open", "/r/open/", false},      {"/r/open", "/r/openx/a", false},  {"/r/open", "/r/open/../x", false},
        {"/r/open", "/r/open/a/./b", false}, {"", "/a", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPathInsideFolder(c.folder, c.path), c.inside) << c.folder << " " << c.path;
}

} // namespace
} // namespace hrbl::testing
