// The core's text, path and file utilities: path splitting on the local
// rule, free copy names, number and date texts, per-thread result buffers,
// the memory helpers, and the file operations on a real file system.
#include <barrier>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <stdlib.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/corestrings.h"
#include "core/fileutil.h"
#include "core/localpath.h"
#include "core/textutil.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/base/resources.h"
#include "tests/support/testenv.h"

namespace {

using hrbl::testing::TestPath;

// The temporary stream closes at the end of the statement, so the data is on disk before the code
// under test looks at the file. An existing file is cut to the new content, and the default of one
// byte keeps it from being empty.
void Touch(const std::string& path, const std::string& data = "x") {
    std::ofstream(path, std::ios::binary) << data;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Uses lstat, which does not follow links: a dangling link counts as existing, and a link can be
// checked apart from its target.
bool Exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// ---- paths

TEST(LocalPath, SplitsOnTheLocalSeparatorOnly) {
    struct Case {
        const char* path;
        const char* name;
        const char* ext;
        const char* folder;      // GetPathFolder
        const char* splitFolder; // PathSplitFolderName, with its separator
    };
    const Case cases[] = {
        {"/home/u/report.txt", "report.txt", "txt", "/home/u", "/home/u/"},
        {"/home/u/archive.tar.gz", "archive.tar.gz", "gz", "/home/u", "/home/u/"},
        {"/home/my.folder/README", "README", "", "/home/my.folder", "/home/my.folder/"},
        {"/home/u/", "", "", "/home/u", "/home/u/"},
        {"/file", "file", "", "/", "/"},
        {"name.txt", "name.txt", "txt", "", ""},
        {"C:\\dir\\a.b", "C:\\dir\\a.b", "b", "", ""}, // '\' and ':' are name bytes here
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(PathFindName(c.path), c.name);
        EXPECT_STREQ(PathAfterLastBackslash(c.path), c.name);
        EXPECT_STREQ(PathFindExt(c.path), c.ext);
        // The extension must be a pointer into the argument, not a copy: for "/home/u/report.txt"
        // it is offset 18 - 3 = 15. Without an extension it points at the terminating NUL.
        EXPECT_EQ(PathFindExt(c.path), c.path + std::strlen(c.path) - std::strlen(c.ext)); // points into the text
        EXPECT_EQ(GetPathFolder(c.path), c.folder);
        // The "?" seeds make an output that was left unwritten fail even where the expected part
        // is empty.
        std::string folder = "?", name = "?";
        PathSplitFolderName(&folder, &name, c.path);
        EXPECT_EQ(folder, c.splitFolder);
        EXPECT_EQ(name, c.name);
    }
    // Either half may be declined: a null folder pointer is accepted and the name is still
    // written.
    std::string nameOnly;
    PathSplitFolderName(nullptr, &nameOnly, "/a/b");
    EXPECT_EQ(nameOnly, "b");

    // The local separator is '/', so a remote path with forward slashes is already local and must
    // come through unchanged.
    std::string local = "remote/dir/file";
    SlashesToBackslashes(local);
    EXPECT_EQ(local, "remote/dir/file");
}

TEST(LocalPath, SlashTrimmingAndJoining) {
    // One trailing slash or backslash goes at most, so "a//" keeps its first slash, and a lone "/"
    // becomes empty.
    const std::pair<const char*, const char*> trailing[] = {
        {"ftp.example.com/", "ftp.example.com"}, {"dir\\", "dir"}, {"a//", "a/"}, {"a", "a"}, {"/", ""}, {"", ""}};
    for (auto [in, out] : trailing)
        EXPECT_EQ(RemoveTrailingSlash(in), out) << in;
    const std::pair<const char*, const char*> leading[] = {
        {"/pub/files", "pub/files"}, {"\\pub", "pub"}, {"//x", "/x"}, {"x", "x"}, {"", ""}};
    for (auto [in, out] : leading)
        EXPECT_EQ(RemoveLeadingSlash(in), out) << in;

    // The four joins pin one separator at the seam: it is added when neither side has it, merged
    // when both do, and not doubled after the root. An empty folder adds none, so the result stays
    // relative.
    EXPECT_EQ(PathJoin("/home/u", "a/b"), "/home/u/a/b");
    EXPECT_EQ(PathJoin("/home/u/", "/a"), "/home/u/a");
    EXPECT_EQ(PathJoin("/", "a"), "/a");
    EXPECT_EQ(PathJoin("", "a"), "a");

    // A foreign name is one component or nothing.
    for (const char* bad : {"", ".", "..", "../etc/passwd", "a/b", "/abs"}) {
        // The path is rebuilt on each pass so that the check below shows a refused component
        // leaves it untouched, without even a separator appended.
        std::string path = "/home/u/in";
        EXPECT_FALSE(AppendPathComponent(path, bad)) << bad;
        EXPECT_EQ(path, "/home/u/in");
    }
    std::string withNul = "/x";
    // The explicit length 3 carries the NUL into the view; made from the bare literal, the view
    // would be just "a" and the case would test nothing.
    EXPECT_FALSE(AppendPathComponent(withNul, std::string_view("a\0b", 3)));
    // Only '/', NUL, the empty name, "." and ".." are special to the local file system; a
    // backslash, a colon, three dots or a leading dot make ordinary names.
    for (const char* good : {"a\\b", "...", ".hidden", "C:", "name with spaces"}) {
        std::string path = "/home/u/in";
        EXPECT_TRUE(AppendPathComponent(path, good)) << good;
        EXPECT_EQ(path, std::string("/home/u/in/") + good);
    }
}

// ---- free names for copies

TEST(UniqueFileName, NumbersCopiesByThePattern) {
    std::string folder = TestPath("u", true);
    // A path that is not taken comes back as it is, with no number.
    EXPECT_STREQ(MakeUniqueFileName(folder + "/free.txt", ""), (folder + "/free.txt").c_str());

    Touch(folder + "/report.txt");
    // The original counts as the first copy, so numbering starts at 2.
    EXPECT_STREQ(MakeUniqueFileName(folder + "/report.txt", ""), (folder + "/report (2).txt").c_str());
    Touch(folder + "/report (2).txt");
    ::mkdir((folder + "/report (3).txt").c_str(), 0700); // a folder takes the name too
    ::symlink("/nonexistent", (folder + "/report (4).txt").c_str()); // and so does a dangling link
    // Numbers 2, 3 and 4 are held by a file, a folder and a dangling link, so 5 is the first free
    // one. The explicit pattern gives the same form as the empty one.
    EXPECT_STREQ(MakeUniqueFileName(folder + "/report.txt", "%f (%n)"), (folder + "/report (5).txt").c_str());

    struct Case {
        const char* pattern;
        const char* result;
    };
    // Nothing is created inside the loop, so the cases don't affect each other. The first three
    // patterns form names whose number 2 is still free, and a '%' that starts no placeholder is
    // kept. The last three lack exactly one %f and one %n and fall back to the default form, where
    // 2 to 4 are taken and 5 comes out.
    const Case cases[] = {
        {"%n-%f", "2-report.txt"},
        {"%f 100% %n", "report 100% 2.txt"},
        {"%f_%n%", "report_2%.txt"},
        {"%f-%f-%n", "report (5).txt"}, // repeated %f
        {"%f_copy", "report (5).txt"},  // no %n
        {"copy", "report (5).txt"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(MakeUniqueFileName(folder + "/report.txt", c.pattern), (folder + "/" + c.result).c_str())
            << c.pattern;

    Touch(folder + "/README");
    // Without an extension the number goes at the very end.
    EXPECT_STREQ(MakeUniqueFileName(folder + "/README", ""), (folder + "/README (2)").c_str());
    Touch(folder + "/archive.tar.gz");
    // Only the last dot starts the extension, so the number lands between ".tar" and ".gz".
    EXPECT_STREQ(MakeUniqueFileName(folder + "/archive.tar.gz", ""), (folder + "/archive.tar (2).gz").c_str());

    // A name without a folder stays relative.
    char cwd[4096];
    // The working directory belongs to the whole process, so it is saved here and restored before
    // the result is compared; a failed comparison then cannot leave later tests in this folder.
    ASSERT_TRUE(::getcwd(cwd, sizeof cwd));
    ASSERT_EQ(::chdir(folder.c_str()), 0);
    // The number 5 shows that the taken names were looked up in the current directory although the
    // argument names no folder.
    std::string relative = MakeUniqueFileName("report.txt", "");
    ASSERT_EQ(::chdir(cwd), 0);
    EXPECT_EQ(relative, "report (5).txt");
}

// ---- numbers and dates

TEST(Numbers, CommasBetweenGroupsOfThree) {
    // The values sit on the edges: 999999 must not start with a comma, 1000 is the smallest number
    // that gets one, and 4294967295 is the largest 32-bit value.
    const std::pair<win::DWORD, const char*> small[] = {
        {0, "0"}, {7, "7"}, {123, "123"}, {1000, "1,000"}, {999999, "999,999"}, {4294967295u, "4,294,967,295"}};
    for (auto [value, text] : small)
        EXPECT_STREQ(FormatNumberWithCommas32(value), text);
    const std::pair<win::ULONGLONG, const char*> large[] = {
        {0, "0"}, {1ull << 40, "1,099,511,627,776"}, {18446744073709551615ull, "18,446,744,073,709,551,615"}};
    for (auto [value, text] : large)
        EXPECT_STREQ(FormatNumberWithCommas64(value), text);
}

TEST(Numbers, InsertsTheLocaleSeparatorIntoTheIntegerPart) {
    auto& app = TheApp();
    // The application object is shared by the tests in this process, so its separator is put back
    // after the loop. The loop uses EXPECT, not ASSERT, so a failing case still reaches that line.
    const char saved = app.m_cThousandSeparator;
    struct Case {
        char separator;
        const char* in;
        const char* out;
    };
    // "-123" guards against a separator right after the sign, "0.12345" against grouping the
    // fraction, and the NUL separator against cutting the text short.
    const Case cases[] = {
        {',', "1234567", "1,234,567"}, {',', "123", "123"},       {',', "1234", "1,234"},
        {',', "1234.5678", "1,234.5678"}, {',', "0.12345", "0.12345"}, {',', "-1234", "-1,234"},
        {',', "-123", "-123"},          {',', "", ""},             {'.', "1234567", "1.234.567"},
        {' ', "1234567", "1 234 567"}, {'\0', "1234", "1234"},
    };
    for (const Case& c : cases) {
        app.m_cThousandSeparator = c.separator;
        std::string text = c.in;
        InsertThousandsSeparators(text);
        EXPECT_EQ(text, c.out) << c.in << " with '" << c.separator << "'";
    }
    app.m_cThousandSeparator = saved;
}

TEST(Dates, ListDatesInTheUserFormats) {
    // The tests run in the C locale: short date MM/dd/yy, time HH:mm.
    struct Case {
        const char* in;
        win::BOOL ok;
        const char* out;
    };
    const Case cases[] = {
        {"3/7/2024 14:05", win::TRUE, "03/07/24 14:05"},
        {" 2/29/2024  9:00", win::TRUE, "02/29/24 09:00"},
        {"12/31/1999 23:59", win::TRUE, "12/31/99 23:59"},
        {"03/07/2024", win::FALSE, "03/07/24"}, // no time part: the date is written
        {"03/07/2024 24:00", win::FALSE, "03/07/24"},
        {"02/29/2023 10:00", win::FALSE, ""},
        {"13/01/2024 10:00", win::FALSE, ""},
        {"03/07/24 10:00", win::FALSE, ""}, // a year the system cannot format
        {"03-07-2024 10:00", win::FALSE, ""},
        {"", win::FALSE, ""},
    };
    for (const Case& c : cases) {
        // The old content must disappear even when parsing fails at the first character; the
        // failing cases that expect an empty text rely on this.
        std::string out = "junk";
        EXPECT_EQ(FormatListDateTime(c.in, out), c.ok) << c.in;
        EXPECT_EQ(out, c.out) << c.in;
    }
}

// ---- texts and per-thread buffers

TEST(Texts, LoadsFromTheProgramTable) {
    // Text 483 is the one shown when an allocation fails. An id without an entry, such as 1 below,
    // gives an empty text, not a null pointer.
    EXPECT_STREQ(LoadText(483), "Out of memory");
    EXPECT_EQ(LoadTextString(686), "%s is not accessible.\n\nThe device is not ready.");
    EXPECT_STREQ(LoadText(1), "");
    // No 260-character cap.
    static const std::string longText(700, 'L');
    const win::StringEntry entry[] = {{64990, longText.c_str()}};
    win::RegisterStringTable(CoreModule(), entry);
    EXPECT_EQ(std::string(LoadText(64990)), longText);
    EXPECT_EQ(LoadTextString(64990), longText);
}

TEST(Texts, ResultBuffersArePerThread) {
    std::string folder = TestPath("t", true);
    Touch(folder + "/a.txt");
    Touch(folder + "/b.txt");
    // Neither thread reads its results until both have made all four calls. If a buffer were
    // shared, the later call would have overwritten it by then and one thread would see the
    // other's text.
    std::barrier bothCalled(2);
    // Holds both threads until each has copied its results. Thread-local strings die with their
    // thread, so an early exit could otherwise free memory that the other thread might wrongly be
    // using.
    std::barrier bothChecked(2);
    struct Seen {
        std::string number32, number64, text, unique;
    };
    auto run = [&](win::DWORD n, win::UINT id, const std::string& file, Seen& seen) {
        const char* number32 = FormatNumberWithCommas32(n);
        // The ull factor makes the product 64 bits wide before the call: 1234 becomes 1,234,000.
        const char* number64 = FormatNumberWithCommas64(n * 1000ull);
        const char* text = LoadText(id);
        const char* unique = MakeUniqueFileName(folder + "/" + file, "");
        bothCalled.arrive_and_wait(); // the other thread has filled its buffers too
        // The pointers become invalid when the thread ends, so the texts are copied here, while it
        // still runs, and not after the join.
        seen = {number32, number64, text, unique};
        bothChecked.arrive_and_wait();
    };
    Seen first, second;
    // std::thread copies its arguments, so std::ref is needed for the results to reach the caller.
    // Each thread writes its own Seen, and the joins come before the reads, so no lock is needed.
    std::thread a(run, 1234, 483, "a.txt", std::ref(first));
    std::thread b(run, 98765, 1082, "b.txt", std::ref(second));
    a.join();
    b.join();
    EXPECT_EQ(first.number32, "1,234");
    EXPECT_EQ(first.number64, "1,234,000");
    EXPECT_EQ(first.text, "Out of memory");
    EXPECT_EQ(first.unique, folder + "/a (2).txt");
    EXPECT_EQ(second.number32, "98,765");
    EXPECT_EQ(second.number64, "98,765,000");
    EXPECT_EQ(second.text, "Lists");
    EXPECT_EQ(second.unique, folder + "/b (2).txt");
}

// ---- memory

TEST(Memory, LockedBlocksAndTheFileListBuffer) {
    // The block counts below are compared with this starting value, because other code in the
    // process may hold blocks of its own.
    std::size_t live = win::GlobalBlockCount();
    auto* palette = static_cast<unsigned char*>(AllocLockedBlock1032());
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(win::GlobalBlockCount(), live + 1);
    for (int i = 0; i < 1032; ++i)
        ASSERT_EQ(palette[i], 0) << i;
    FreeLockedBlock(palette);
    EXPECT_EQ(win::GlobalBlockCount(), live);
    // The address of a local variable belongs to no global block; it must be ignored like null,
    // leaving the count unchanged.
    int notOurs = 0;
    FreeLockedBlock(&notOurs);
    FreeLockedBlock(nullptr);
    EXPECT_EQ(win::GlobalBlockCount(), live);

    win::HGLOBAL handle = nullptr;
    void* fixed = AllocFixedLocked(&handle, 300);
    ASSERT_NE(fixed, nullptr);
    EXPECT_EQ(win::GlobalSize(handle), 300u);
    // The block comes back locked exactly once, which is the lock that FreeLockedHandle undoes
    // before it frees.
    EXPECT_EQ(win::GlobalLockCount(handle), 1u);
    FreeLockedHandle(handle);
    FreeLockedHandle(nullptr);
    EXPECT_EQ(win::GlobalBlockCount(), live);

    ASSERT_EQ(ReallocFileListBuffer(100), win::TRUE);
    ASSERT_EQ(ReallocFileListBuffer(4096), win::TRUE); // the old buffer goes
    // One block more than at the start, after two allocations, proves that the first was freed.
    // This counts on the global handle being null when the test begins; a buffer already there
    // would be part of the starting value.
    EXPECT_EQ(win::GlobalBlockCount(), live + 1);
    EXPECT_EQ(win::GlobalSize(g_hFileListBuffer), 4096u);
    auto* names = static_cast<char*>(win::GlobalLock(g_hFileListBuffer));
    EXPECT_EQ(names[0], '\0');
    win::GlobalUnlock(g_hFileListBuffer);
    // Zero locks means that ReallocFileListBuffer gave back the lock it took to write the first
    // byte, as did the check above.
    EXPECT_EQ(win::GlobalLockCount(g_hFileListBuffer), 0u);
    win::GlobalFree(g_hFileListBuffer);
    // The handle must be cleared after the free, or the next ReallocFileListBuffer would free the
    // same block again.
    g_hFileListBuffer = nullptr;
}

// ---- files

TEST(Files, ExistenceAndSizes) {
    std::string folder = TestPath("f", true);
    Touch(folder + "/small.txt", "hello");
    ::mkfifo((folder + "/pipe").c_str(), 0600);
    // A sparse file past 4 GiB: the 32-bit forms see the low part only.
    std::string big = folder + "/big.bin";
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // Extending with ftruncate sets the size without writing the data, so the test needs no 5 GiB
    // of disk space on a file system with sparse files.
    ASSERT_EQ(::ftruncate(fd, (5ll << 30) + 17), 0);
    ::close(fd);

    EXPECT_TRUE(FileExists(folder + "/small.txt"));
    EXPECT_TRUE(FileExists(folder + "/pipe")); // opens at once, no writer needed
    EXPECT_FALSE(FileExists(folder));
    EXPECT_FALSE(FileExists(folder + "/missing"));
    EXPECT_FALSE(FileExists(""));
    EXPECT_TRUE(IsDirectoryPath(folder));
    EXPECT_FALSE(IsDirectoryPath(folder + "/small.txt"));
    EXPECT_FALSE(IsDirectoryPath(""));

    // The sizes start at 99 so that a query which leaves its output unwritten is noticed.
    win::ULONGLONG size64 = 99;
    win::DWORD size32 = 99;
    // The result tells the kind of the path: 1 for a file, 2 for a folder, 0 for nothing found.
    EXPECT_EQ(QueryPathSize64(big, &size64), 1);
    EXPECT_EQ(size64, (5ull << 30) + 17);
    EXPECT_EQ(QueryPathSize32(big, &size32), 1);
    // The size is 5 * 2^30 + 17; taking away 2^32, which is 4 * 2^30, leaves 2^30 + 17 =
    // 1073741841 in the low 32 bits.
    EXPECT_EQ(size32, 17u + (1u << 30));
    EXPECT_EQ(GetFileSizeLow(big), 17u + (1u << 30));
    EXPECT_EQ(QueryPathSize64(folder, &size64), 2);
    EXPECT_EQ(QueryPathSize64(folder + "/missing", &size64), 0);
    // A missing path and a folder both give 0, the same as an empty file, so callers who must tell
    // them apart need QueryPathSize32 or QueryPathSize64.
    EXPECT_EQ(GetFileSizeLow(folder + "/missing"), 0u);
    EXPECT_EQ(GetFileSizeLow(folder), 0u);

    // A long path, far past 260 characters.
    std::string deep = folder;
    // Each pass adds 26 characters, 780 in all. The folders are made one by one because mkdir
    // creates a single level.
    for (int i = 0; i < 30; ++i) {
        deep += "/a-rather-long-folder-name";
        ::mkdir(deep.c_str(), 0700);
    }
    Touch(deep + "/x.txt", "12345678");
    ASSERT_GT(deep.size(), 700u);
    EXPECT_EQ(QueryPathSize64(deep + "/x.txt", &size64), 1);
    EXPECT_EQ(size64, 8u);

    // The name part as a search pattern: the first match in name order.
    Touch(folder + "/b.TXT", "bb");
    Touch(folder + "/c.txt", "ccc");
    // The match ignores case: b.TXT with 2 bytes comes before c.txt and small.txt. A match that
    // respected case would find c.txt first and give 3.
    EXPECT_EQ(GetFileSizeLow(folder + "/*.txt"), 2u);
    // A '?' stands for any one character, here the dot.
    EXPECT_EQ(GetFileSizeLow(folder + "/c?txt"), 3u);
    EXPECT_EQ(GetFileSizeLow(folder + "/*.none"), 0u);
    EXPECT_EQ(QueryPathSize64(folder + "/sm*", &size64), 1);
    EXPECT_EQ(size64, 5u);
}

TEST(Files, ForceDeleteRemovesReadOnlyFiles) {
    std::string folder = TestPath("d", true);
    Touch(folder + "/ro.txt");
    ::chmod((folder + "/ro.txt").c_str(), 0444);
    // The result is 0 for a deleted file and -1 for a failure. The second call below fails because
    // the file is gone, and a folder is refused and left in place.
    EXPECT_EQ(ForceDeleteFile(folder + "/ro.txt"), 0);
    EXPECT_FALSE(Exists(folder + "/ro.txt"));
    EXPECT_EQ(ForceDeleteFile(folder + "/ro.txt"), -1);
    EXPECT_EQ(ForceDeleteFile(folder), -1);
    EXPECT_TRUE(Exists(folder));
    // A link goes, its target stays.
    Touch(folder + "/target");
    ::symlink((folder + "/target").c_str(), (folder + "/link").c_str());
    // The link itself is removed; following it would destroy the target.
    EXPECT_EQ(ForceDeleteFile(folder + "/link"), 0);
    EXPECT_TRUE(Exists(folder + "/target"));
}

TEST(Files, DeleteFileShellDeletesOrMovesToTheTrash) {
    std::string folder = TestPath("shell", true);
    ::mkdir((folder + "/tree").c_str(), 0700);
    ::mkdir((folder + "/tree/sub").c_str(), 0700);
    Touch(folder + "/tree/sub/f");
    Touch(folder + "/plain");
    // A folder goes with everything in it. The result is 1 on success and 0 when the path is
    // missing or empty.
    EXPECT_EQ(DeleteFileShell(folder + "/tree", win::FALSE), 1);
    EXPECT_EQ(DeleteFileShell(folder + "/plain", win::FALSE), 1);
    EXPECT_FALSE(Exists(folder + "/tree"));
    EXPECT_FALSE(Exists(folder + "/plain"));
    EXPECT_EQ(DeleteFileShell(folder + "/plain", win::FALSE), 0);
    EXPECT_EQ(DeleteFileShell("", win::TRUE), 0);

    // To the trash: the item under files/, its origin under info/.
    std::string trash = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash";
    Touch(folder + "/my file.txt", "one");
    EXPECT_EQ(DeleteFileShell(folder + "/my file.txt", win::TRUE), 1);
    EXPECT_FALSE(Exists(folder + "/my file.txt"));
    EXPECT_EQ(ReadFile(trash + "/files/my file.txt"), "one");
    std::string info = ReadFile(trash + "/info/my file.txt.trashinfo");
    // Searching backwards from position 0 can match only at the start, so this checks the prefix.
    EXPECT_EQ(info.rfind("[Trash Info]\nPath=", 0), 0u) << info;
    // The blank is percent-encoded while the slashes stay. The comparison inserts the folder as it
    // is, so the test folder's own path must contain nothing that needs encoding.
    EXPECT_NE(info.find("Path=" + folder + "/my%20file.txt\n"), std::string::npos) << info;
    // Only the first two digits of the year are compared, because the rest depends on when the
    // test runs.
    EXPECT_NE(info.find("\nDeletionDate=20"), std::string::npos) << info;

    // The same name again, and several paths at once (one missing).
    Touch(folder + "/my file.txt", "two");
    ::mkdir((folder + "/dir").c_str(), 0700);
    Touch(folder + "/dir/inner");
    // One missing path makes the whole call report 0, yet the paths before and after it are still
    // moved, as the checks below show.
    EXPECT_EQ(DeleteFileShell(std::vector<std::string>{folder + "/my file.txt", folder + "/gone", folder + "/dir"},
                              win::TRUE),
              0);
    // The trash already holds "my file.txt", so the second one gets ".2" after its full name, and
    // its info file follows the same name.
    EXPECT_EQ(ReadFile(trash + "/files/my file.txt.2"), "two");
    EXPECT_TRUE(Exists(trash + "/info/my file.txt.2.trashinfo"));
    EXPECT_TRUE(Exists(trash + "/files/dir/inner"));
    EXPECT_FALSE(Exists(folder + "/dir"));
}

TEST(Files, RenameFileShellNeverReplaces) {
    std::string folder = TestPath("r", true);
    Touch(folder + "/a", "A");
    Touch(folder + "/b", "B");
    // The target exists, so the call must fail and leave both files with their content; a bare
    // rename() would have replaced b.
    EXPECT_EQ(RenameFileShell(folder + "/a", folder + "/b"), 0);
    EXPECT_EQ(ReadFile(folder + "/a"), "A");
    EXPECT_EQ(ReadFile(folder + "/b"), "B");
    EXPECT_EQ(RenameFileShell(folder + "/a", folder + "/c"), 1);
    EXPECT_EQ(ReadFile(folder + "/c"), "A");
    EXPECT_FALSE(Exists(folder + "/a"));
    EXPECT_EQ(RenameFileShell(folder + "/missing", folder + "/d"), 0);
    EXPECT_EQ(RenameFileShell("", folder + "/d"), 0);
    EXPECT_EQ(RenameFileShell(folder + "/c", ""), 0);

    // Onto another volume, when this machine has one (/dev/shm is a tmpfs).
    struct stat here {}, shm {};
    // The skip ends the test here, after the checks above have run. Equal device numbers mean a
    // single file system, where a plain rename would do and the move across volumes would go
    // untested.
    if (::stat(folder.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev)
        GTEST_SKIP() << "no second volume for a move across volumes";
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char other[] = "/dev/shm/hrbl-move-XXXXXX";
    ASSERT_NE(::mkdtemp(other), nullptr);
    ::mkdir((folder + "/tree").c_str(), 0700);
    Touch(folder + "/tree/f", "F");
    ::symlink("f", (folder + "/tree/link").c_str());
    // rename() cannot cross file systems, so success here means the tree was recreated on the
    // other side and removed from this one.
    EXPECT_EQ(RenameFileShell(folder + "/tree", std::string(other) + "/tree"), 1);
    EXPECT_FALSE(Exists(folder + "/tree"));
    EXPECT_EQ(ReadFile(std::string(other) + "/tree/f"), "F");
    char link[16] = {};
    // The link must arrive as a link, not as a copy of its target: its text "f" is 1 byte long.
    // readlink adds no NUL, hence the zeroed array and the byte held back.
    EXPECT_EQ(::readlink((std::string(other) + "/tree/link").c_str(), link, sizeof link - 1), 1);
    EXPECT_EQ(RenameFileShell(folder + "/c", std::string(other) + "/c"), 1);
    EXPECT_EQ(ReadFile(std::string(other) + "/c"), "A");
    // The folder lies outside the test's own directory and has to be removed by hand. The checks
    // since its creation are EXPECTs, so a failure among them still reaches this line.
    hrbl::testing::RunCommand("rm -rf '" + std::string(other) + "'");
}

// ---- drives

TEST(Drives, TheVolumeOfAPathIsItsMount) {
    std::string folder = TestPath("v", true);
    VolumeInfo volume = GetPathVolume(folder);
    char resolved[4096];
    // The folder may be reached through a symbolic link, so the mount is compared with the
    // resolved path.
    ASSERT_TRUE(::realpath(folder.c_str(), resolved));
    // The added "/" keeps a mount at /mnt/a from matching /mnt/ab. The root needs its own case,
    // because "/" plus "/" would match no path.
    EXPECT_EQ(std::string(resolved).rfind(volume.root == "/" ? "/" : volume.root + "/", 0), 0u) << volume.root;
    struct stat inside {}, root {}, above {};
    ASSERT_EQ(::stat(resolved, &inside), 0);
    ASSERT_EQ(::stat(volume.root.c_str(), &root), 0);
    EXPECT_EQ(root.st_dev, inside.st_dev);
    // A different device in the folder above shows that the volume's root is the top of the mount
    // and not some folder inside it. "/" has nothing above it to compare with.
    if (volume.root != "/") {
        ASSERT_EQ(::stat(GetPathFolder(volume.root.c_str()).c_str(), &above), 0);
        EXPECT_NE(above.st_dev, root.st_dev);
    }
    // A path that does not exist yet, as for a planned target, still belongs to the volume of its
    // existing folder.
    EXPECT_EQ(GetPathVolume(folder + "/not/yet/made").root, volume.root);
    EXPECT_EQ(GetPathVolume("/proc/self/status").root, "/proc");
    EXPECT_EQ(GetPathVolume("/proc/self/status").kind, VolumeInfo::Fixed);
    EXPECT_FALSE(IsRemovableDrivePath("relative/path"));
    EXPECT_FALSE(IsRemovableDrivePath(""));
}

// Runs CheckDriveReady and IsRemovableDrivePath without real drives: hooks replace the volume
// lookup, the readiness probe and the beep. A test sets ready or readyAtProbe, queues button
// presses with Answer, then reads the counters and the list of message boxes shown.
class DriveReady : public ::testing::Test {
protected:
    void SetUp() override {
        // A cancelled drive is remembered outside the fixture, so it is forgotten before and after
        // each test; otherwise one test's cancel would silence the question in the next.
        fileutil_testing::ForgetDrive();
        fileutil_testing::SetDriveHooks({
            [](const std::string& path) {
                if (path.rfind("/media/usb", 0) == 0)
                    return VolumeInfo{"/media/usb", VolumeInfo::Removable};
                if (path.rfind("/media/cdrom", 0) == 0)
                    return VolumeInfo{"/media/cdrom", VolumeInfo::CdRom};
                return VolumeInfo{"/", VolumeInfo::Fixed};
            },
            [this](const std::string& root) {
                // The count goes up before the comparison, so readyAtProbe counts from 1.
                ++probes;
                return ready.count(root) > 0 || probes == readyAtProbe;
            },
            [this] { ++beeps; },
        });
    }
    void TearDown() override {
        // The hooks capture the fixture's address and must be removed before the fixture is
        // destroyed.
        fileutil_testing::SetDriveHooks({});
        fileutil_testing::ForgetDrive();
    }
    // Queues the button for one message box. Each question a test expects needs its own call, so
    // two retries take two.
    static void Answer(int button) {
        win::modal_testing::Script(win::ModalKind::MessageBox, "is not accessible", {button, {}});
    }
    std::set<std::string> ready;
    int probes = 0;
    // The value -1 never equals a probe count, so by default only the ready set decides.
    int readyAtProbe = -1;
    int beeps = 0;
};

TEST_F(DriveReady, AsksForAnEmptyDriveAndRemembersACancel) {
    EXPECT_TRUE(CheckDriveReady("/home/u/file"));
    EXPECT_EQ(probes, 0); // a fixed drive is not probed

    Answer(win::IDCANCEL);
    EXPECT_FALSE(CheckDriveReady("/media/usb/a.txt"));
    auto seen = win::modal_testing::Seen();
    // The list of boxes grows through the test, so the later checks expect 2 and then 3.
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].text, "/media/usb is not accessible.\n\nThe device is not ready.");
    EXPECT_EQ(seen[0].flags, win::MB_RETRYCANCEL | win::MB_ICONSTOP);

    // The same drive again only beeps.
    EXPECT_FALSE(CheckDriveReady("/media/usb/b.txt"));
    // The result is still false, but the remembered cancel replaces the box with a beep, and no
    // answer has to be queued.
    EXPECT_EQ(beeps, 1);
    EXPECT_EQ(win::modal_testing::Seen().size(), 1u);

    // Another drive clears the memory: the question comes back.
    EXPECT_TRUE(CheckDriveReady("/home/u"));
    Answer(win::IDCANCEL);
    EXPECT_FALSE(CheckDriveReady("/media/usb"));
    EXPECT_EQ(win::modal_testing::Seen().size(), 2u);
    // No answer is left over, so each queued Cancel was used by a box and the beep took none.
    EXPECT_EQ(win::modal_testing::PendingScripts(), 0u);

    // A successful probe clears it as well.
    ready.insert("/media/usb");
    EXPECT_TRUE(CheckDriveReady("/media/usb"));
    // The drive is emptied again, so that the next check fails its probe and shows whether the
    // success above cleared the memory.
    ready.clear();
    Answer(win::IDCANCEL);
    EXPECT_FALSE(CheckDriveReady("/media/usb"));
    EXPECT_EQ(win::modal_testing::Seen().size(), 3u);
    // Still the one beep from before: both later failures asked again.
    EXPECT_EQ(beeps, 1);
}

TEST_F(DriveReady, RetryProbesAgain) {
    Answer(win::IDRETRY);
    Answer(win::IDRETRY);
    // Probes 1 and 2 fail and each brings a box answered with Retry; probe 3 succeeds, which makes
    // three probes and two boxes.
    readyAtProbe = 3; // the disc goes in before the second Retry
    EXPECT_TRUE(CheckDriveReady("/media/cdrom/setup"));
    EXPECT_EQ(probes, 3);
    EXPECT_EQ(win::modal_testing::Seen().size(), 2u);
    EXPECT_EQ(beeps, 0);
}

TEST_F(DriveReady, OnlyRemovableDrivesAreRemovable) {
    EXPECT_TRUE(IsRemovableDrivePath("/media/usb/x"));
    // A CD-ROM drive is probed by CheckDriveReady but is a kind of its own and does not count as
    // removable here.
    EXPECT_FALSE(IsRemovableDrivePath("/media/cdrom/x"));
    EXPECT_FALSE(IsRemovableDrivePath("/home/u"));
}

} // namespace
