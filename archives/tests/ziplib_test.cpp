// The ZIP library against the real zip(1) and unzip(1): archives each side
// makes are read by the other, with and without passwords, and damaged or
// hostile archives fail cleanly.
#include "archives/ziplib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/testenv.h"

using hrbl::testing::RunCommand;
using hrbl::testing::TestPath;

namespace {

void WriteText(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Bytes that compress somewhat but not to nothing.
std::string SampleBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<char>(random() % 7 == 0 ? random() : 'a' + i % 13));
    return bytes;
}

struct Unzip {
    UnzipRequest request{};
    unsigned char info[kItemInfoSize]{};
    std::string archive;
    std::string password;

    explicit Unzip(const std::string& path, const char* code = nullptr) : archive(path) {
        InitUnzipRequest(&request);
        request.archivePath = archive.c_str();
        request.itemInfo = info;
        if (code != nullptr) {
            password = code;
            request.passwordSet = 1;
            request.password = password.c_str();
        }
    }
    const ArchiveEntry& Entry() const { return *reinterpret_cast<const ArchiveEntry*>(info); }

    int Call(std::uint32_t function) {
        request.function = function;
        return dunzipS(&request);
    }
    int Info(int index) {
        request.itemIndex = index;
        return Call(kUnzipItemInfo);
    }
    // Function 7 for the size, then 9 into a buffer of exactly that size.
    int ToMemory(int index, std::string* bytes) {
        if (const int result = Info(index); result != kUnzipOk)
            return result;
        std::vector<char> buffer(Entry().uncompressedSize);
        request.memoryBuffer = buffer.data();
        request.memorySize = static_cast<std::uint32_t>(buffer.size());
        const int result = Call(kUnzipToMemory);
        bytes->assign(buffer.begin(), buffer.end());
        return result;
    }
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        request.quiet = 1;
        if (Call(kUnzipCount) != kUnzipOk)
            return names;
        for (std::uint32_t i = 0; i < request.count; ++i) {
            if (Call(kUnzipNextItem) != kUnzipOk)
                break;
            names.emplace_back(Entry().name);
        }
        return names;
    }
};

struct Zip {
    ZipRequest request{};
    std::string archive;
    std::string list;
    std::string password;

    explicit Zip(const std::string& path, const char* code = nullptr) : archive(path) {
        InitZipRequest(&request);
        request.zipPath = archive.c_str();
        request.option44 = 1;
        request.option120 = 1;
        if (code != nullptr) {
            password = code;
            request.passwordSet = 1;
            request.password = password.c_str();
        }
    }
    int Files(std::uint32_t function, const std::string& fileList) {
        list = fileList;
        request.function = function;
        request.fileList = list.c_str();
        return dzipS(&request);
    }
    int Memory(const std::string& name, const std::string& bytes) {
        list = name;
        request.function = kZipAddFromMemory;
        request.fileList = list.c_str();
        request.memorySource = bytes.data();
        request.memorySourceSize = static_cast<std::uint32_t>(bytes.size());
        return dzipS(&request);
    }
};

class ZipLibTest : public ::testing::Test {
protected:
    std::string Dir(const std::string& name) { return TestPath(name, true); }
};

TEST_F(ZipLibTest, MemoryMemberRoundTripWithPassword) {
    const std::string archive = TestPath("queue.dat");
    const std::string bytes = SampleBytes(100000, 1);
    for (std::uint32_t level : {0u, 5u, 9u}) {
        Zip zip(archive, "5907kmvh48");
        zip.request.level = level;
        ASSERT_EQ(zip.Memory("Queue", bytes), kZipOk) << level;

        Unzip unzip(archive, "5907kmvh48");
        std::string out;
        ASSERT_EQ(unzip.ToMemory(0, &out), kUnzipOk) << level;
        EXPECT_EQ(out, bytes);
        EXPECT_STREQ(unzip.Entry().name, "Queue");
        EXPECT_EQ(unzip.Entry().method, level == 0 ? 0 : 8);
        EXPECT_TRUE(unzip.Entry().attributes & kArchiveAttrEncrypted);
        EXPECT_EQ(RunCommand("unzip -tqq -P 5907kmvh48 " + Quote(archive)), 0) << level;
    }
}

TEST_F(ZipLibTest, WrongOrMissingPasswordIsSkipped) {
    const std::string archive = TestPath("site.osi");
    ASSERT_EQ(Zip(archive, "right").Memory("member", SampleBytes(5000, 2)), kZipOk);
    for (const char* code : {"wrong", "", static_cast<const char*>(nullptr)}) {
        Unzip unzip(archive, code);
        EXPECT_EQ(unzip.Info(0), kUnzipSkipped);
        unzip.request.itemIndex = 0;
        std::vector<char> buffer(5000);
        unzip.request.memoryBuffer = buffer.data();
        unzip.request.memorySize = 5000;
        EXPECT_EQ(unzip.Call(kUnzipToMemory), kUnzipSkipped);
    }
}

TEST_F(ZipLibTest, ReadsArchivesMadeByZip) {
    const std::string src = Dir("src");
    Dir("src/docs/deep");
    const std::string text = SampleBytes(70000, 3);
    WriteText(src + "/top.txt", text);
    WriteText(src + "/docs/readme.md", "hello\n");
    WriteText(src + "/docs/deep/empty.bin", "");
    for (const char* flags : {"-0", "-9"}) {
        const std::string archive = TestPath(std::string("made") + flags + ".zip");
        ASSERT_EQ(RunCommand("cd " + Quote(src) + " && zip -qr -P pass " + flags + " " + Quote(archive) + " ."), 0);

        Unzip unzip(archive, "pass");
        const std::vector<std::string> names = unzip.Names();
        ASSERT_EQ(unzip.request.count, names.size());
        std::vector<std::string> expected = {"docs\\", "docs\\deep\\", "docs\\deep\\empty.bin", "docs\\readme.md",
                                             "top.txt"};
        std::vector<std::string> sorted = names;
        std::sort(sorted.begin(), sorted.end());
        EXPECT_EQ(sorted, expected) << flags;
        for (std::size_t i = 0; i < names.size(); ++i) {
            if (names[i] != "top.txt" && names[i] != "docs\\readme.md")
                continue;
            std::string out;
            ASSERT_EQ(unzip.ToMemory(static_cast<int>(i), &out), kUnzipOk) << names[i];
            EXPECT_EQ(out, names[i] == "top.txt" ? text : "hello\n");
            EXPECT_EQ(unzip.Entry().folderLength, names[i] == "top.txt" ? 0 : 4);
        }
    }
}

TEST_F(ZipLibTest, FilesAddedAreReadByUnzip) {
    const std::string src = Dir("in");
    Dir("in/sub");
    const std::string a = SampleBytes(200000, 4);
    WriteText(src + "/a.bin", a);
    WriteText(src + "/sub/b.txt", "bee\n");
    for (const char* code : {"secret", static_cast<const char*>(nullptr)}) {
        const std::string archive = TestPath(code ? "locked.zip" : "open.zip");
        Zip zip(archive, code);
        zip.request.recurse = 1;
        zip.request.flags = kZipFlagRelativeFolders;
        ASSERT_EQ(zip.Files(kZipAdd, "\"" + src + "/*.*\""), kZipOk);
        const std::string pass = code ? std::string(" -P ") + code : "";
        EXPECT_EQ(RunCommand("unzip -tqq" + pass + " " + Quote(archive)), 0);
        const std::string out = Dir(code ? "out-locked" : "out-open");
        ASSERT_EQ(RunCommand("unzip -qq" + pass + " " + Quote(archive) + " -d " + Quote(out)), 0);
        EXPECT_EQ(ReadText(out + "/a.bin"), a);
        EXPECT_EQ(ReadText(out + "/sub/b.txt"), "bee\n");
    }
}

TEST_F(ZipLibTest, AddingToAnArchiveKeepsTheOtherMembers) {
    const std::string src = Dir("files");
    WriteText(src + "/one.txt", "one");
    WriteText(src + "/two.txt", "two");
    const std::string archive = TestPath("kept.zip");
    ASSERT_EQ(RunCommand("cd " + Quote(src) + " && zip -q -P pw " + Quote(archive) + " one.txt two.txt"), 0);
    WriteText(src + "/two.txt", "second two");
    WriteText(src + "/three.txt", "three");

    Zip zip(archive, "pw");
    zip.request.noFolderNames = 1;
    ASSERT_EQ(zip.Files(kZipAdd, "\"" + src + "/two.txt\" \"" + src + "/three.txt\""), kZipOk);

    Unzip unzip(archive, "pw");
    EXPECT_EQ(unzip.Names(), (std::vector<std::string>{"one.txt", "two.txt", "three.txt"}));
    std::string out;
    ASSERT_EQ(unzip.ToMemory(0, &out), kUnzipOk);
    EXPECT_EQ(out, "one");
    ASSERT_EQ(unzip.ToMemory(1, &out), kUnzipOk);
    EXPECT_EQ(out, "second two");
    EXPECT_EQ(RunCommand("unzip -tqq -P pw " + Quote(archive)), 0);
}

TEST_F(ZipLibTest, OpeningResults) {
    const std::string notZip = TestPath("plain.txt");
    WriteText(notZip, std::string(3000, 'x'));
    const std::string archive = TestPath("one.zip");
    ASSERT_EQ(Zip(archive).Memory("m", "data"), kZipOk);
    struct Case {
        std::string path;
        std::uint32_t function;
        int index;
        int expected;
    };
    const Case cases[] = {
        {TestPath("missing.zip"), kUnzipCount, -1, kUnzipFileNotFound},
        {TestPath("missing.zip"), kUnzipItemInfo, 0, kUnzipFileNotFound},
        {notZip, kUnzipCount, -1, kUnzipBadStructure},
        {notZip, kUnzipItemInfo, 0, kUnzipBadStructure},
        {TestPath(""), kUnzipCount, -1, kUnzipOpenFailed},
        {archive, kUnzipItemInfo, 1, kUnzipIndexOutOfBounds},
        {archive, kUnzipItemInfo, -1, kUnzipIndexOutOfBounds},
        {archive, kUnzipCount, -1, kUnzipOk},
        {archive, kUnzipItemInfo, 0, kUnzipOk},
    };
    for (const Case& c : cases) {
        Unzip unzip(c.path);
        unzip.request.itemIndex = c.index;
        EXPECT_EQ(unzip.Call(c.function), c.expected) << c.path << " function " << c.function;
    }
}

}  // namespace
