// The ZIP library against the real zip(1) and unzip(1): archives each side
// makes are read by the other, with and without passwords, and damaged or
// hostile archives fail cleanly.
#include "archives/ziplib.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "tests/support/testenv.h"

using hrbl::testing::RunCommand;
using hrbl::testing::TestPath;

namespace {

// Binary mode and the string's own length carry NUL bytes and line ends through unchanged, and
// trunc drops whatever an earlier round left at the same path.
void WriteText(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// A file that cannot be opened reads as an empty string, just like an empty file, so the callers
// compare against text that is not empty.
std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// Single quotes make the shell take blanks, wildcards and backslashes literally. The text must not
// hold a single quote itself, since that would end the quoting.
std::string Quote(const std::string& text) { return "'" + text + "'"; }

// Bytes that compress somewhat but not to nothing.
std::string SampleBytes(std::size_t size, unsigned seed) {
    // The standard fixes the sequence of mt19937, so a seed gives the same bytes on each run and a
    // failure can be repeated.
    std::mt19937 random(seed);
    std::string bytes;
    bytes.reserve(size);
    // About one byte in seven is random; the others follow a run of 13 letters by position, so
    // index 0 gives 'a', 12 gives 'm' and 13 gives 'a' again. The run is what deflate can shorten.
    for (std::size_t i = 0; i < size; ++i)
        bytes.push_back(static_cast<char>(random() % 7 == 0 ? random() : 'a' + i % 13));
    return bytes;
}

// A hand-made archive of stored members, for names and headers that no
// archiver writes: local header (30 bytes + name), the data, then per
// member a central header (46 bytes + name) and the 22-byte end record.
struct RawMember {
    // Goes into the archive exactly as given, so a test can store "../x", an absolute path or a
    // drive letter.
    std::string name;
    std::string data;
    // A complete Unix mode with the file type bits: 0100644 is a regular file with rw-r--r--, and
    // 0120777 makes the member a symbolic link whose data is the link's target.
    std::uint32_t unixMode = 0100644;
};

// ZIP fields are little-endian, so the low byte goes first. Bits above the lowest 16 are dropped.
void Put16(std::string& out, unsigned value) {
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>((value >> 8) & 0xFF));
}
// The low half goes first, so the signature 0x04034b50 is written as 50 4B 03 04, the bytes "PK"
// followed by 3 and 4.
void Put32(std::string& out, std::uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

// Local headers with their data grow in one string and the central directory in another during a
// single pass; the directory and the end record are appended after the loop. Names are not
// checked, which is what lets the tests store hostile ones.
std::string BuildStoredZip(const std::vector<RawMember>& members) {
    std::string out;
    std::string central;
    for (const RawMember& m : members) {
        // zlib's crc32 starts from 0. The sum covers the plain data, which for a stored member is
        // also what lies in the file.
        const auto crc = static_cast<std::uint32_t>(
            crc32(0, reinterpret_cast<const Bytef*>(m.data.data()), static_cast<uInt>(m.data.size())));
        // Must be taken before the local header is appended, because the central entry has to
        // point at the header's first byte. The first member gets 0; after a member "m" with 16
        // bytes of data the next would get 30 + 1 + 16 = 47.
        const auto offset = static_cast<std::uint32_t>(out.size());
        const auto size = static_cast<std::uint32_t>(m.data.size());
        Put32(out, 0x04034b50);
        Put16(out, 10);              // version needed
        Put16(out, 0);               // flags
        Put16(out, 0);               // stored
        Put16(out, 0);               // time
        Put16(out, 0x5021);          // date 2020-01-01
        Put32(out, crc);
        // Compressed size, then uncompressed size. They are equal because the data is stored.
        Put32(out, size);
        Put32(out, size);
        Put16(out, static_cast<unsigned>(m.name.size()));
        Put16(out, 0);               // extra
        out += m.name + m.data;
        Put32(central, 0x02014b50);
        // The high byte 3 names Unix as the host system, which is what gives the upper half of the
        // external attributes its meaning as a Unix mode.
        Put16(central, 0x031E);      // made by Unix
        // From here to the second size the fields follow the order of the local header: version
        // needed, flags, method, time, date, CRC and the two sizes.
        Put16(central, 10);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0);
        Put16(central, 0x5021);
        Put32(central, crc);
        Put32(central, size);
        Put32(central, size);
        Put16(central, static_cast<unsigned>(m.name.size()));
        Put16(central, 0);           // extra
        Put16(central, 0);           // comment
        Put16(central, 0);           // disk
        Put16(central, 0);           // internal attributes
        // The mode sits in the upper 16 bits of the external attributes: 0100644 is 0x81A4, so the
        // field becomes 0x81A40000.
        Put32(central, m.unixMode << 16);
        Put32(central, offset);
        central += m.name;
    }
    // Taken before the directory is appended, so it is the position where the directory begins, as
    // the end record must state.
    const auto centralOffset = static_cast<std::uint32_t>(out.size());
    out += central;
    Put32(out, 0x06054b50);
    // The end record holds two disk numbers, the member count for this disk and in total, the size
    // and offset of the directory, and a comment length of zero.
    Put16(out, 0);
    Put16(out, 0);
    Put16(out, static_cast<unsigned>(members.size()));
    Put16(out, static_cast<unsigned>(members.size()));
    Put32(out, static_cast<std::uint32_t>(central.size()));
    Put32(out, centralOffset);
    Put16(out, 0);
    return out;
}

// Every path below a folder, relative, sorted.
std::vector<std::string> Tree(const std::string& folder) {
    std::vector<std::string> paths;
    const std::string list = TestPath("tree.txt");
    // find starts inside the folder, so each path begins with "./", as in "./a/b". -mindepth 1
    // leaves out the folder itself, and sort removes the dependence on the order in which the file
    // system lists entries.
    RunCommand("cd " + Quote(folder) + " && find . -mindepth 1 | sort > " + Quote(list));
    std::istringstream lines(ReadText(list));
    for (std::string line; std::getline(lines, line);)
        paths.push_back(line);
    return paths;
}

// Owns a request together with the strings and the buffer it points to. The request holds raw
// pointers into this object, so a copy would still point into the original; construct each one in
// place and keep it alive across its calls.
struct Unzip {
    UnzipRequest request{};
    // The library fills this buffer through request.itemInfo, and Entry() reads it. Its contents
    // mean something only after a call that describes an item.
    unsigned char info[kItemInfoSize]{};
    std::string archive;
    std::string password;
    std::string target;

    // A null code leaves the password fields as InitUnzipRequest set them, while "" counts as a
    // password that was given and is empty. The password tests use both.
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
    // A view of the buffer and not a copy: the next call that describes an item changes what an
    // earlier reference shows.
    const ArchiveEntry& Entry() const { return *reinterpret_cast<const ArchiveEntry*>(info); }

    // Only the function number changes here. All other request fields keep their values from call
    // to call, so options set once hold for the later calls on the same object.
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
        // On failure *bytes stays untouched, so callers look at the result before the contents.
        if (const int result = Info(index); result != kUnzipOk)
            return result;
        // The size comes from the entry that Info just filled in. An empty member gives a vector
        // without elements and a memorySize of 0.
        std::vector<char> buffer(Entry().uncompressedSize);
        request.memoryBuffer = buffer.data();
        request.memorySize = static_cast<std::uint32_t>(buffer.size());
        const int result = Call(kUnzipToMemory);
        // Assigned whatever the result was, so the bytes count only together with kUnzipOk. The
        // request still points at the local buffer after the return; a direct kUnzipToMemory call
        // must set a buffer of its own first.
        bytes->assign(buffer.begin(), buffer.end());
        return result;
    }
    // The folder is copied into a member because the request keeps only a pointer. The
    // hostile-names test relies on the default "*.*" also taking a member without a dot, and a
    // null spec is used to pick the item by itemIndex instead.
    int ToDisk(const std::string& folder, const char* spec = "*.*") {
        target = folder;
        request.targetFolder = target.c_str();
        request.fileSpec = spec;
        return Call(kUnzipToDisk);
    }
    // Asks for the count first and then steps through the items one by one, so position i in the
    // list is item index i for the other calls. It leaves quiet switched on in the request.
    std::vector<std::string> Names() {
        std::vector<std::string> names;
        request.quiet = 1;
        // An archive that cannot be opened gives an empty list, the same as one without members.
        if (Call(kUnzipCount) != kUnzipOk)
            return names;
        for (std::uint32_t i = 0; i < request.count; ++i) {
            // A directory that breaks off midway ends the list early. That is why a caller can
            // compare request.count with the number of names to see whether all were read.
            if (Call(kUnzipNextItem) != kUnzipOk)
                break;
            // The name is copied at once, because the next step overwrites the info buffer.
            names.emplace_back(Entry().name);
        }
        return names;
    }
};

// Follows the same ownership rule as Unzip: the request points into the strings beside it, so the
// object must stay in place and outlive its calls.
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
    // The list is one string with paths or patterns separated by blanks, each in double quotes
    // when there are several. Keeping a copy in the object lets callers pass a temporary and still
    // leaves the request with a valid pointer.
    int Files(std::uint32_t function, const std::string& fileList) {
        list = fileList;
        request.function = function;
        request.fileList = list.c_str();
        return dzipS(&request);
    }
    // The member name travels in the file list field. The bytes are not copied: memorySource
    // points at the caller's string, which may be a temporary that ends with the call, so each
    // memory call must set it anew.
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
    // The folder has to exist before WriteText puts a file below it, since an ofstream does not
    // create folders.
    std::string Dir(const std::string& name) { return TestPath(name, true); }
};

TEST_F(ZipLibTest, MemoryMemberRoundTripWithPassword) {
    const std::string archive = TestPath("queue.dat");
    const std::string bytes = SampleBytes(100000, 1);
    // The rounds share one archive path, so the second and third must replace "Queue" in place. If
    // they appended instead, item 0 would still be the stored member of level 0 and the method
    // check for level 5 would fail.
    for (std::uint32_t level : {0u, 5u, 9u}) {
        Zip zip(archive, "5907kmvh48");
        zip.request.level = level;
        ASSERT_EQ(zip.Memory("Queue", bytes), kZipOk) << level;

        Unzip unzip(archive, "5907kmvh48");
        std::string out;
        ASSERT_EQ(unzip.ToMemory(0, &out), kUnzipOk) << level;
        EXPECT_EQ(out, bytes);
        EXPECT_STREQ(unzip.Entry().name, "Queue");
        // Level 0 stores the member, which is method 0; the other levels deflate it, which is
        // method 8.
        EXPECT_EQ(static_cast<int>(unzip.Entry().method), level == 0 ? 0 : 8);
        EXPECT_TRUE(unzip.Entry().attributes & kArchiveAttrEncrypted);
        // The real unzip tests the CRC independently, so an error shared by the library's own
        // writer and reader would show here.
        EXPECT_EQ(RunCommand("unzip -tqq -P 5907kmvh48 " + Quote(archive)), 0) << level;
    }
}

TEST_F(ZipLibTest, WrongOrMissingPasswordIsSkipped) {
    const std::string archive = TestPath("site.osi");
    ASSERT_EQ(Zip(archive, "right").Memory("member", SampleBytes(5000, 2)), kZipOk);
    // Three different states: a wrong password, an empty one that counts as given, and none at
    // all.
    for (const char* code : {"wrong", "", static_cast<const char*>(nullptr)}) {
        Unzip unzip(archive, code);
        EXPECT_EQ(unzip.Info(0), kUnzipSkipped);
        unzip.request.itemIndex = 0;
        // As large as the member, so the result cannot come from a short buffer. The call is made
        // directly because ToMemory would already return at its Info step.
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
    // -0 makes zip store the files and -9 makes it deflate them, so both ways of reading a member
    // are covered.
    for (const char* flags : {"-0", "-9"}) {
        const std::string archive = TestPath(std::string("made") + flags + ".zip");
        ASSERT_EQ(RunCommand("cd " + Quote(src) + " && zip -qr -P pass " + flags + " " + Quote(archive) + " ."), 0);

        Unzip unzip(archive, "pass");
        const std::vector<std::string> names = unzip.Names();
        // Fails when Names() had to stop early, before the name comparison could mislead.
        ASSERT_EQ(unzip.request.count, names.size());
        // Separators come back as backslashes, and folder members end in one. The comparison uses
        // a sorted copy because zip stores files in the order it walks the tree, while the
        // original order is kept for the item indexes below.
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
            // Counts the folder part of the name without its separator: "docs\readme.md" gives 4
            // and "top.txt" gives 0.
            EXPECT_EQ(static_cast<int>(unzip.Entry().folderLength), names[i] == "top.txt" ? 0 : 4);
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
    // Made by zip(1), so the library has to carry over members it did not write itself. The order
    // on the command line fixes one.txt as item 0 and two.txt as item 1.
    ASSERT_EQ(RunCommand("cd " + Quote(src) + " && zip -q -P pw " + Quote(archive) + " one.txt two.txt"), 0);
    WriteText(src + "/two.txt", "second two");
    WriteText(src + "/three.txt", "three");

    Zip zip(archive, "pw");
    // Without this the new names could carry the source folder and would not match the plain
    // "two.txt" already in the archive, so nothing would be replaced.
    zip.request.noFolderNames = 1;
    ASSERT_EQ(zip.Files(kZipAdd, "\"" + src + "/two.txt\" \"" + src + "/three.txt\""), kZipOk);

    Unzip unzip(archive, "pw");
    // A replaced member keeps its position and a new one goes to the end.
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
    // Longer than an end record and without any ZIP signature, so the file opens but has no
    // structure to find.
    WriteText(notZip, std::string(3000, 'x'));
    const std::string archive = TestPath("one.zip");
    ASSERT_EQ(Zip(archive).Memory("m", "data"), kZipOk);
    struct Case {
        std::string path;
        std::uint32_t function;
        int index;
        int expected;
    };
    // The archive has a single member, so index 1 is the first one out of range. TestPath("")
    // names the test folder itself, which exists but cannot be opened as an archive, and so gives
    // a different result from a missing file.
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

TEST_F(ZipLibTest, ExtractsToDiskWithOrWithoutFolders) {
    const std::string src = Dir("src");
    Dir("src/a/b");
    WriteText(src + "/a/b/deep.txt", "deep");
    WriteText(src + "/top.txt", SampleBytes(50000, 5));
    const std::string archive = TestPath("tree.zip");
    ASSERT_EQ(RunCommand("cd " + Quote(src) + " && zip -qr -P pw " + Quote(archive) + " ."), 0);

    Unzip with(archive, "pw");
    with.request.noFolders = 0;
    with.request.overwrite = 1;
    with.request.quiet = 1;
    ASSERT_EQ(with.ToDisk(TestPath("with")), kUnzipOk);
    EXPECT_EQ(Tree(TestPath("with")), (std::vector<std::string>{"./a", "./a/b", "./a/b/deep.txt", "./top.txt"}));
    EXPECT_EQ(ReadText(TestPath("with/top.txt")), ReadText(src + "/top.txt"));

    // Leaves noFolders as InitUnzipRequest sets it. The expected tree, with deep.txt at the top,
    // pins down that the default drops folder names.
    Unzip flat(archive, "pw");
    flat.request.quiet = 1;
    ASSERT_EQ(flat.ToDisk(TestPath("flat"), "*.txt"), kUnzipOk);
    EXPECT_EQ(Tree(TestPath("flat")), (std::vector<std::string>{"./deep.txt", "./top.txt"}));

    Unzip one(archive, "pw");
    one.request.itemIndex = 0;
    ASSERT_EQ(one.Info(0), kUnzipOk);
    const std::string first = one.Entry().name;
    // With a null file spec the item is chosen by itemIndex, still 0 from the Info call.
    ASSERT_EQ(one.ToDisk(TestPath("one"), nullptr), kUnzipOk);
    // Item 0 may be a folder or a file, depending on how zip walked the tree. A folder member
    // writes nothing when folder names are dropped, so the count is 0 for a folder and 1 for a
    // file.
    EXPECT_EQ(Tree(TestPath("one")).size(), first.back() == '\\' ? 0u : 1u);

    Unzip none(archive, "pw");
    EXPECT_EQ(none.ToDisk(TestPath("none"), "*.pdf"), kUnzipNothingToDo);
}

TEST_F(ZipLibTest, ExtractionToDiskNeedsTheRightPassword) {
    const std::string archive = TestPath("locked.zip");
    ASSERT_EQ(Zip(archive, "right").Memory("file.txt", "content"), kZipOk);
    for (const char* code : {"wrong", static_cast<const char*>(nullptr)}) {
        Unzip unzip(archive, code);
        // Extraction to disk reports a password problem as kUnzipBadPassword, where the memory
        // functions return kUnzipSkipped for the same cause.
        EXPECT_EQ(unzip.ToDisk(TestPath("out")), kUnzipBadPassword);
        EXPECT_TRUE(Tree(TestPath("out")).empty());
    }
    Unzip right(archive, "right");
    // Uses the folder the failed attempts were aimed at, so it also shows that they left nothing
    // in the way.
    ASSERT_EQ(right.ToDisk(TestPath("out")), kUnzipOk);
    EXPECT_EQ(ReadText(TestPath("out/file.txt")), "content");
}

// Travels to AnswerExists through messageUserData: the answer goes in, the questions asked come
// out.
struct AskLog {
    std::vector<std::string> asked;
    int answer = 0;
};

// Accepts kind 8 only, the question about an existing file. The answer goes back as the return
// value, and the cases below use 6 for yes, 7 for no and 2 for cancel.
int AnswerExists(int kind, unsigned, int, int, char* text, char*, void* user) {
    auto* log = static_cast<AskLog*>(user);
    EXPECT_EQ(kind, 8);
    log->asked.emplace_back(text);
    return log->answer;
}

TEST_F(ZipLibTest, ExistingFilesFollowTheOverwriteChoice) {
    const std::string archive = TestPath("choice.zip");
    ASSERT_EQ(Zip(archive).Memory("f.txt", "from archive"), kZipOk);  // stamped now
    struct Case {
        const char* name;
        std::uint32_t newerOnly, overwrite, quiet;
        bool fileIsOld;
        int answer;
        const char* expected;
        std::size_t questions;
        int result;
    };
    // Where age should not matter, the file's date is the one that would give the opposite outcome
    // under an age rule: "overwrite all" meets a newer file, "do not overwrite" an older one. With
    // quiet at 1 no question is expected even though overwrite is 0.
    const Case cases[] = {
        {"overwrite all", 0, 1, 1, false, 0, "from archive", 0, kUnzipOk},
        {"do not overwrite", 0, 0, 1, true, 0, "on disk", 0, kUnzipOk},
        {"older only, file older", 1, 1, 1, true, 0, "from archive", 0, kUnzipOk},
        {"older only, file newer", 1, 1, 1, false, 0, "on disk", 0, kUnzipOk},
        {"prompt yes", 0, 0, 0, false, 6, "from archive", 1, kUnzipOk},
        {"prompt no", 0, 0, 0, false, 7, "on disk", 1, kUnzipOk},
        {"prompt cancel", 0, 0, 0, false, 2, "on disk", 1, kUnzipCancelledByApp},
    };
    for (const Case& c : cases) {
        const std::string out = TestPath(std::string("out-") + c.name, true);
        WriteText(out + "/f.txt", "on disk");
        // Both dates lie far from the member's time, so neither the two-second steps of ZIP times
        // nor the speed of the run can change which side is newer.
        if (c.fileIsOld)
            ASSERT_EQ(RunCommand("touch -d 2001-01-01 " + Quote(out + "/f.txt")), 0);
        else
            ASSERT_EQ(RunCommand("touch -d '+1 day' " + Quote(out + "/f.txt")), 0);
        AskLog log;
        log.answer = c.answer;
        Unzip unzip(archive);
        unzip.request.newerOnly = c.newerOnly;
        unzip.request.overwrite = c.overwrite;
        unzip.request.quiet = c.quiet;
        unzip.request.messageCallback = AnswerExists;
        unzip.request.messageUserData = &log;
        EXPECT_EQ(unzip.ToDisk(out), c.result) << c.name;
        EXPECT_EQ(ReadText(out + "/f.txt"), c.expected) << c.name;
        // Stops the test on a mismatch, because the next check reads asked[0].
        ASSERT_EQ(log.asked.size(), c.questions) << c.name;
        if (c.questions > 0) {
            EXPECT_EQ(log.asked[0], "f.txt exists") << c.name;
        }
        EXPECT_EQ(Tree(out).size(), 1u) << c.name << ": no temporary file left";
    }
}

TEST_F(ZipLibTest, HostileNamesStayInsideTheTarget) {
    // The target lies inside "jail", so a member that climbs one level would land where Tree(base)
    // sees it, and "outside" lies beside the jail as the goal of the link.
    const std::string base = Dir("jail");
    const std::string outside = Dir("outside");
    const std::string target = Dir("jail/target");
    // A link already in the target that leads outside must not be written through.
    ASSERT_EQ(::symlink(outside.c_str(), (target + "/link").c_str()), 0);
    const std::string archive = TestPath("hostile.zip");
    WriteText(archive, BuildStoredZip({
                           {"../escape1.txt", "1"},
                           {"a/../../escape2.txt", "2"},
                           {"/abs/escape3.txt", "3"},
                           {"..\\escape4.txt", "4"},
                           {"C:\\escape5.txt", "5"},
                           {"link/escape6.txt", "6"},
                           {"sym", "../outside", 0120777},
                           {"./ok.txt", "ok"},
                       }));
    // The run with folders comes first and creates abs/escape3.txt, which is checked after the
    // loop. Without folders "link/escape6.txt" loses its folder part and no longer passes through
    // the link, so that run succeeds.
    for (std::uint32_t noFolders : {0u, 1u}) {
        Unzip unzip(archive);
        unzip.request.noFolders = noFolders;
        unzip.request.overwrite = 1;
        unzip.request.quiet = 1;
        // Only the member through the link fails; the others are written.
        EXPECT_EQ(unzip.ToDisk(target), noFolders ? kUnzipOk : kUnzipCreateFailed);
        EXPECT_TRUE(Tree(outside).empty()) << noFolders;
        // rfind with position 0 can only match at the start, so this tests for the prefix
        // "./target". find does not follow links, so the outside folder needs its own check above.
        for (const std::string& path : Tree(base))
            EXPECT_EQ(path.rfind("./target", 0), 0u) << path;
        struct stat info {};
        // lstat looks at the entry itself; stat would follow a link and could report a regular
        // file behind it.
        ASSERT_EQ(::lstat((target + "/sym").c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode)) << "a link member becomes a plain file";
        EXPECT_EQ(ReadText(target + "/ok.txt"), "ok");
    }
    // Parts such as "..", a leading '/' and a drive letter are dropped and the remainder is
    // written below the target, so hostile members are kept under a tamed name.
    EXPECT_EQ(ReadText(target + "/escape1.txt"), "1");
    EXPECT_EQ(ReadText(target + "/abs/escape3.txt"), "3");
    EXPECT_EQ(ReadText(target + "/escape5.txt"), "5");
}

// Offsets into a one-member archive made by BuildStoredZip with a 1-byte name.
constexpr std::size_t kCentralSizesAt(std::size_t dataSize) { return 30 + 1 + dataSize + 20; }

TEST_F(ZipLibTest, DamagedArchivesFailCleanly) {
    const std::string data = "0123456789abcdef";
    const std::string good = BuildStoredZip({{"m", data}});
    // Replaces four bytes with four, so nothing moves and just the one field is wrong. With 16
    // data bytes the compressed size lies at 30 + 1 + 16 + 20 = 67, the uncompressed size at 71
    // and the local header offset at 89.
    auto patched = [&](std::size_t at, std::uint32_t value) {
        std::string bytes = good;
        std::string field;
        Put32(field, value);
        bytes.replace(at, 4, field);
        return bytes;
    };
    std::string flipped = good;
    // Index 31 is the first data byte, after the 30-byte header and the 1-byte name. Index 34
    // holds '3' (0x33), which becomes 's' (0x73) while the stored CRC stays the same.
    flipped[31 + 3] ^= 0x40;  // one data byte
    struct Case {
        const char* name;
        std::string bytes;
        int result;
    };
    // The good archive has 30 + 1 + 16 + 47 + 22 = 116 bytes. Cutting 30 removes the end record
    // and 8 bytes of the directory; keeping 40 leaves the local header, the name and 9 data bytes.
    // A claimed size of 4 yields fewer bytes than the CRC was made from.
    const Case cases[] = {
        {"good", good, kUnzipOk},
        {"data byte flipped", flipped, kUnzipBadCrc},
        {"compressed size beyond the file", patched(kCentralSizesAt(data.size()), 0x7FFFFFF0), kUnzipUnexpectedEnd},
        {"sizes claim less", patched(kCentralSizesAt(data.size()) + 4, 4), kUnzipBadCrc},
        {"local header offset beyond the directory", patched(kCentralSizesAt(data.size()) + 22, 5000),
         kUnzipBadStructure},
        {"ZIP64 marker", patched(kCentralSizesAt(data.size()) + 4, 0xFFFFFFFF), kUnzipBadStructure},
        {"cut in the directory", good.substr(0, good.size() - 30), kUnzipBadStructure},
        {"only the data", good.substr(0, 40), kUnzipBadStructure},
        {"empty", "", kUnzipBadStructure},
    };
    for (const Case& c : cases) {
        const std::string archive = TestPath("damaged.zip");
        WriteText(archive, c.bytes);
        Unzip unzip(archive);
        // Larger than the 16 bytes of data, so the intact sizes fit and a short buffer does not
        // hide the result under test. The call is direct because ToMemory would take its buffer
        // size from the damaged entry.
        std::vector<char> buffer(64);
        unzip.request.memoryBuffer = buffer.data();
        unzip.request.memorySize = static_cast<std::uint32_t>(buffer.size());
        unzip.request.itemIndex = 0;
        EXPECT_EQ(unzip.Call(kUnzipToMemory), c.result) << c.name;
    }
}

TEST_F(ZipLibTest, TruncationsAndBitFlipsNeverCrash) {
    const std::string src = Dir("src");
    WriteText(src + "/a.txt", SampleBytes(3000, 6));
    WriteText(src + "/b.txt", "short");
    const std::string made = TestPath("made.zip");
    ASSERT_EQ(RunCommand("cd " + Quote(src) + " && zip -q -P pw " + Quote(made) + " a.txt b.txt"), 0);
    const std::string good = ReadText(made);
    // The fixed seed makes the same 300 mangled archives on each run, so a failing round can be
    // repeated.
    std::mt19937 random(7);
    const std::string archive = TestPath("mangled.zip");
    for (int round = 0; round < 300; ++round) {
        std::string bytes = good;
        // Even rounds cut the file to between 0 and size - 1 bytes, so at least one is lost. Odd
        // rounds flip three randomly chosen bits and keep the length.
        if (round % 2 == 0)
            bytes.resize(random() % bytes.size());
        else
            for (int flips = 0; flips < 3; ++flips)
                bytes[random() % bytes.size()] ^= static_cast<char>(1 << (random() % 8));
        WriteText(archive, bytes);
        Unzip unzip(archive, "pw");
        // The returned names do not matter here; the walk through the damaged directory only has
        // to end.
        unzip.Names();
        std::string out;
        for (int index = 0; index < 2; ++index) {
            // Damage may miss a member, so success is allowed. The size in the entry after
            // extraction must then still be the one the buffer was made for.
            if (unzip.ToMemory(index, &out) == kUnzipOk) {
                EXPECT_EQ(out.size(), static_cast<std::size_t>(unzip.Entry().uncompressedSize));
            }
        }
        // All rounds extract into one folder, so files of earlier rounds have to be replaced
        // without a question.
        unzip.request.overwrite = 1;
        unzip.request.quiet = 1;
        unzip.request.noFolders = 0;
        unzip.ToDisk(TestPath("mangled-out"));
        // Changing a mangled archive either fails or leaves one that opens.
        if (Zip(archive, "pw").Memory("added", "added") == kZipOk) {
            // A new member goes to the end, so its index is the number of names less one. Listing
            // the names works without the password.
            EXPECT_EQ(Unzip(archive, "pw").ToMemory(static_cast<int>(Unzip(archive).Names().size()) - 1, &out),
                      kUnzipOk);
        }
    }
}

TEST_F(ZipLibTest, MemberLargerThanTheBufferFails) {
    const std::string archive = TestPath("big.zip");
    ASSERT_EQ(Zip(archive).Memory("big", SampleBytes(10000, 8)), kZipOk);
    Unzip unzip(archive);
    // One byte less than the member, the tightest size that must be refused. ToMemory would size
    // the buffer to fit, so the call is made directly.
    std::vector<char> buffer(9999);
    unzip.request.itemIndex = 0;
    unzip.request.memoryBuffer = buffer.data();
    unzip.request.memorySize = static_cast<std::uint32_t>(buffer.size());
    EXPECT_EQ(unzip.Call(kUnzipToMemory), kUnzipOutOfMemory);
}

TEST_F(ZipLibTest, ReadsMembersWithDataDescriptors) {
    // zip writing to a pipe cannot seek back: sizes and CRC follow the data,
    // and the password check byte comes from the time.
    const std::string src = Dir("src");
    const std::string text = SampleBytes(40000, 9);
    WriteText(src + "/piped.txt", text);
    const std::string archive = TestPath("piped.zip");
    ASSERT_EQ(RunCommand("cd " + Quote(src) + " && zip -q -P pw - piped.txt | cat > " + Quote(archive)), 0);
    Unzip unzip(archive, "pw");
    std::string out;
    ASSERT_EQ(unzip.ToMemory(0, &out), kUnzipOk);
    EXPECT_EQ(out, text);
    Unzip wrong(archive, "nope");
    EXPECT_EQ(wrong.ToMemory(0, &out), kUnzipSkipped);

    // Copied into a changed archive, such a member keeps opening.
    ASSERT_EQ(Zip(archive, "pw").Memory("more", "more"), kZipOk);
    // unzip checks both members, so the copied one must still agree with its own header and
    // descriptor after the rewrite.
    EXPECT_EQ(RunCommand("unzip -tqq -P pw " + Quote(archive)), 0);
    Unzip again(archive, "pw");
    ASSERT_EQ(again.ToMemory(0, &out), kUnzipOk);
    EXPECT_EQ(out, text);
}

TEST_F(ZipLibTest, UpdateAndFreshenReplaceOnlyOlderMembers) {
    const std::string src = Dir("src");
    WriteText(src + "/old.txt", "old v1");
    WriteText(src + "/new.txt", "new v1");
    const std::string archive = TestPath("u.zip");
    Zip first(archive);
    first.request.noFolderNames = 1;
    ASSERT_EQ(first.Files(kZipAdd, "\"" + src + "/old.txt\" \"" + src + "/new.txt\""), kZipOk);
    // old.txt changes on disk but gets an older time; new.txt really gets newer.
    WriteText(src + "/old.txt", "old v2");
    ASSERT_EQ(RunCommand("touch -d 2001-01-01 " + Quote(src + "/old.txt")), 0);
    WriteText(src + "/new.txt", "new v2");
    // An hour ahead is well beyond the two-second steps of ZIP times, so the file counts as newer
    // even though the archive was written a moment ago.
    ASSERT_EQ(RunCommand("touch -d '+1 hour' " + Quote(src + "/new.txt")), 0);
    WriteText(src + "/extra.txt", "extra");
    const std::string all = "\"" + src + "/*.*\"";

    const std::string fresh = TestPath("f.zip");
    // Freshen works on a copy, so that update below starts from the same original archive.
    ASSERT_EQ(RunCommand("cp " + Quote(archive) + " " + Quote(fresh)), 0);
    Zip freshen(fresh);
    freshen.request.noFolderNames = 1;
    ASSERT_EQ(freshen.Files(kZipFreshen, all), kZipOk);
    Unzip f(fresh);
    // Freshen only replaces members that are already there, so extra.txt stays out; update further
    // down adds it at the end.
    EXPECT_EQ(f.Names(), (std::vector<std::string>{"old.txt", "new.txt"}));
    std::string out;
    ASSERT_EQ(f.ToMemory(0, &out), kUnzipOk);
    EXPECT_EQ(out, "old v1");
    ASSERT_EQ(f.ToMemory(1, &out), kUnzipOk);
    EXPECT_EQ(out, "new v2");

    Zip update(archive);
    update.request.noFolderNames = 1;
    ASSERT_EQ(update.Files(kZipUpdate, all), kZipOk);
    Unzip u(archive);
    EXPECT_EQ(u.Names(), (std::vector<std::string>{"old.txt", "new.txt", "extra.txt"}));
    ASSERT_EQ(u.ToMemory(0, &out), kUnzipOk);
    EXPECT_EQ(out, "old v1");
    ASSERT_EQ(u.ToMemory(1, &out), kUnzipOk);
    EXPECT_EQ(out, "new v2");

    // Nothing newer left: nothing to do, and the archive stays as it is.
    const std::string before = ReadText(archive);
    // new.txt now has the same time in the archive as on disk, and equal is not newer. old.txt on
    // disk is still older than its member.
    EXPECT_EQ(update.Files(kZipFreshen, all), kZipNothingToDo);
    EXPECT_EQ(ReadText(archive), before);
    EXPECT_EQ(Zip(TestPath("absent.zip")).Files(kZipFreshen, all), kZipMissingOrEmpty);
}

// Shared with CountProgress through statusUserData. cancelAt counts the callback's calls from 1,
// and a non-empty archive makes the callback try a second library call.
struct Progress {
    std::vector<std::string> texts;
    std::size_t cancelAt = 0;  // 0 never
    int nested = -1;           // result of a call made from inside the callback
    std::string archive;
};

int CountProgress(const char* text, unsigned long, void* user) {
    auto* progress = static_cast<Progress*>(user);
    progress->texts.emplace_back(text);
    // Runs while the outer extraction is still in progress. The test expects this inner call to be
    // turned away with kUnzipBusy and the outer one to carry on.
    if (!progress->archive.empty()) {
        UnzipRequest unzip;
        InitUnzipRequest(&unzip);
        unzip.archivePath = progress->archive.c_str();
        unzip.function = kUnzipCount;
        progress->nested = dunzipS(&unzip);
    }
    // The text has already been added, so the size is at least 1 and a cancelAt of 0 cannot match.
    // With 2 the first call returns 0 and the second returns 1, which cancels.
    return progress->texts.size() == progress->cancelAt ? 1 : 0;
}

std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    std::vector<std::string> words;
    for (std::string word; in >> word;)
        words.push_back(word);
    return words;
}

TEST_F(ZipLibTest, ProgressTextsAndCancel) {
    const std::string src = Dir("src");
    for (const char* name : {"1.txt", "2.txt", "3.txt"})
        WriteText(src + "/" + name, name);
    const std::string archive = TestPath("p.zip");
    Progress zipping;
    Zip zip(archive);
    zip.request.statusCallback = CountProgress;
    zip.request.statusUserData = &zipping;
    ASSERT_EQ(zip.Files(kZipAdd, "\"" + src + "/*.*\""), kZipOk);
    ASSERT_EQ(zipping.texts.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        const std::vector<std::string> words = Words(zipping.texts[i]);
        ASSERT_GE(words.size(), 4u);
        // The second word is the running number and the fourth the total, so the texts for three
        // files must read 1, 2 and 3 of 3. The length check above protects the access to words[3].
        EXPECT_EQ(words[1], std::to_string(i + 1));
        EXPECT_EQ(words[3], "3");
    }

    // A cancelled change leaves the archive as it was, and no temporary file.
    const std::string before = ReadText(archive);
    WriteText(src + "/4.txt", "4");
    Progress cancelling;
    cancelling.cancelAt = 2;
    // The same Zip object is used again with a fresh log, so the count towards cancelAt starts
    // from zero.
    zip.request.statusUserData = &cancelling;
    EXPECT_EQ(zip.Files(kZipAdd, "\"" + src + "/*.*\""), kZipCancelled);
    EXPECT_EQ(ReadText(archive), before);
    // Searches the whole test folder for names with a suffix after "p.zip.", the form a working
    // copy beside the archive would have.
    for (const std::string& path : Tree(TestPath("")))
        EXPECT_EQ(path.find("p.zip."), std::string::npos) << path;

    Progress extracting;
    extracting.cancelAt = 2;
    extracting.archive = archive;  // and tries to call in again
    Unzip unzip(archive);
    unzip.request.statusCallback = CountProgress;
    unzip.request.statusUserData = &extracting;
    EXPECT_EQ(unzip.ToDisk(TestPath("out")), kUnzipCancelledByApp);
    EXPECT_EQ(extracting.nested, kUnzipBusy);
    // The cancel comes with the second text, so the first file is complete and stays, and nothing
    // of the second is left.
    EXPECT_EQ(Tree(TestPath("out")).size(), 1u);
    // The total is 3 and not 4, because the cancelled change did not add 4.txt.
    EXPECT_EQ(Words(extracting.texts[0])[3], "3");
}

// The two vectors grow together, so the same index in both belongs to one message.
struct Messages {
    std::vector<std::pair<int, std::string>> got;
    std::vector<int> values;
};

int RecordMessage(int kind, unsigned, int value1, int, char* text, char*, void* user) {
    auto* messages = static_cast<Messages*>(user);
    messages->got.emplace_back(kind, text);
    messages->values.push_back(value1);
    return 1;
}

TEST_F(ZipLibTest, ZipFailuresAndTheirMessages) {
    const std::string src = Dir("src");
    WriteText(src + "/here.txt", "here");
    const std::string archive = TestPath("z.zip");
    ASSERT_EQ(Zip(archive).Memory("keep", "keep"), kZipOk);
    const std::string before = ReadText(archive);

    Messages messages;
    Zip zip(archive);
    zip.request.messageCallback = RecordMessage;
    zip.request.messageUserData = &messages;
    // One missing file fails the whole call: here.txt exists, yet it is not added either and the
    // archive keeps its old bytes.
    EXPECT_EQ(zip.Files(kZipAdd, "\"" + src + "/here.txt\" \"" + src + "/gone.txt\""), kZipFileNotFound);
    EXPECT_EQ(ReadText(archive), before);
    ASSERT_EQ(messages.got.size(), 2u);
    // Two messages arrive in this order: kind 2 with the path that is missing, then kind 11 with
    // the result code in its first value.
    EXPECT_EQ(messages.got[0], std::make_pair(2, src + "/gone.txt"));
    EXPECT_EQ(messages.got[1].first, 11);
    EXPECT_EQ(messages.values[1], kZipFileNotFound);

    struct Case {
        const char* name;
        std::string zipPath;
        std::uint32_t function;
        std::string list;
        int result;
    };
    const std::string notZip = TestPath("plain.zip");
    WriteText(notZip, std::string(500, 'p'));
    // A wildcard without a match means nothing to do, in contrast to a file named outright and
    // missing, which is an error.
    const Case cases[] = {
        {"no such folder", TestPath("nowhere/x.zip"), kZipAdd, "\"" + src + "/here.txt\"", kZipCreateFailed},
        {"archive is no ZIP", notZip, kZipAdd, "\"" + src + "/here.txt\"", kZipBadStructure},
        {"empty wildcard", TestPath("w.zip"), kZipAdd, "\"" + src + "/*.pdf\"", kZipNothingToDo},
        {"no function", TestPath("w.zip"), kZipNoFunction, "\"" + src + "/here.txt\"", kZipBadParameters},
    };
    for (const Case& c : cases) {
        Zip bad(c.zipPath);
        EXPECT_EQ(bad.Files(c.function, c.list), c.result) << c.name;
    }
    // A file that is not a ZIP must come out of the failed add with its contents intact.
    EXPECT_EQ(ReadText(notZip), std::string(500, 'p'));
    Zip level(TestPath("l.zip"));
    // One above 9, the highest compression level.
    level.request.level = 10;
    EXPECT_EQ(level.Files(kZipAdd, "\"" + src + "/here.txt\""), kZipBadParameters);
}

TEST_F(ZipLibTest, ResultTexts) {
    EXPECT_EQ(UnzipResultText(44), "Bad or missing decrypt code");
    EXPECT_EQ(UnzipResultText(50), "Disk full");
    // Codes without a text give an empty string. The checks cover a gap at 1, the first codes past
    // the end (51 and 22), success and a negative number.
    EXPECT_EQ(UnzipResultText(1), "");
    EXPECT_EQ(UnzipResultText(51), "");
    EXPECT_EQ(ZipResultText(0), "");
    EXPECT_EQ(ZipResultText(12), "Nothing to do!");
    EXPECT_EQ(ZipResultText(21), "Improper use of Multi-Volume Zip file");
    EXPECT_EQ(ZipResultText(22), "");
    EXPECT_EQ(ZipResultText(-1), "");
}

// 7-Zip reads and writes WinZip AES members, which unzip(1) does not.
bool Have7z() {
    if (RunCommand("command -v 7z > /dev/null") == 0)
        return true;
    // Under CI a missing 7z fails the test, so the AES checks cannot drop out unnoticed; elsewhere
    // the callers just skip.
    EXPECT_FALSE(hrbl::testing::UnderCi()) << "7z (p7zip-full) is missing";
    return false;
}

TEST_F(ZipLibTest, AesMembersRoundTripWith7Zip) {
    if (!Have7z())
        GTEST_SKIP() << "7z not installed";
    const std::string text = SampleBytes(150000, 10);
    // Strength 1 is AES-128 and 3 is AES-256 in the WinZip scheme. Each is tried with stored and
    // with deflated data.
    for (std::uint32_t strength : {1u, 3u}) {
        for (std::uint32_t level : {0u, 6u}) {
            const std::string archive = TestPath("aes" + std::to_string(strength) + "-" + std::to_string(level) + ".zip");
            Zip zip(archive, "aes pass");
            zip.request.encryption = kZipEncryptionAes;
            zip.request.aesStrength = strength;
            zip.request.level = level;
            ASSERT_EQ(zip.Memory("dir/data.bin", text), kZipOk);
            const std::string out = TestPath("x" + std::to_string(strength) + std::to_string(level), true);
            // The whole -p option stands in quotes because the password holds a blank. 7z takes
            // the folder directly after -o, without a space.
            ASSERT_EQ(RunCommand("7z x -y -bd '-paes pass' -o" + Quote(out) + " " + Quote(archive) + " > /dev/null"), 0);
            EXPECT_EQ(ReadText(out + "/dir/data.bin"), text);

            Unzip unzip(archive, "aes pass");
            std::string back;
            ASSERT_EQ(unzip.ToMemory(0, &back), kUnzipOk);
            EXPECT_EQ(back, text);
            // WinZip AES members carry 99 as the method in their headers, so this checks that the
            // entry reports the real method behind it.
            EXPECT_EQ(static_cast<int>(unzip.Entry().method), level == 0 ? 0 : 8);
            // Differs from the right password only in the case of its last letter.
            Unzip wrong(archive, "aes pasS");
            EXPECT_EQ(wrong.ToMemory(0, &back), kUnzipSkipped);
        }
    }
    Zip unknown(TestPath("bad.zip"), "p");
    unknown.request.encryption = kZipEncryptionAes;
    // Zero is no valid AES strength, and it must be refused as a bad parameter and not replaced by
    // a default.
    unknown.request.aesStrength = 0;
    EXPECT_EQ(unknown.Memory("m", "m"), kZipBadParameters);
}

TEST_F(ZipLibTest, ReadsAesArchivesMadeBy7Zip) {
    if (!Have7z())
        GTEST_SKIP() << "7z not installed";
    const std::string src = Dir("src");
    const std::string text = SampleBytes(90000, 11);
    WriteText(src + "/big.txt", text);
    WriteText(src + "/tiny.txt", "tiny");
    for (const char* method : {"AES128", "AES256"}) {
        const std::string archive = TestPath(std::string(method) + ".zip");
        ASSERT_EQ(RunCommand("cd " + Quote(src) + " && 7z a -bd -tzip -mem=" + method + " -psecret " + Quote(archive) +
                             " big.txt tiny.txt > /dev/null"),
                  0);
        Unzip unzip(archive, "secret");
        const std::vector<std::string> names = unzip.Names();
        ASSERT_EQ(names.size(), 2u) << method;
        for (std::size_t i = 0; i < names.size(); ++i) {
            std::string out;
            ASSERT_EQ(unzip.ToMemory(static_cast<int>(i), &out), kUnzipOk) << method << names[i];
            EXPECT_EQ(out, names[i] == "big.txt" ? text : "tiny") << method;
        }
        Unzip wrong(archive, "Secret");
        EXPECT_EQ(wrong.Info(0), kUnzipSkipped);
        wrong.request.quiet = 1;
        EXPECT_EQ(wrong.ToDisk(TestPath("wrong")), kUnzipBadPassword);

        // Flipped data fails the authentication code, whatever the CRC.
        std::string bytes = ReadText(archive);
        bytes[bytes.size() / 2] ^= 1;  // inside big.txt's data, by far the largest part
        WriteText(archive, bytes);
        // The order in which 7z stored the two files is not assumed, so the index is looked up
        // from the names.
        const int big = names[0] == "big.txt" ? 0 : 1;
        std::string out;
        EXPECT_EQ(Unzip(archive, "secret").ToMemory(big, &out), kUnzipBadCrc) << method;
    }
}

TEST_F(ZipLibTest, AccountDatabaseFlow) {
    // Saved from a temporary file named without quotes (its path may hold a
    // blank), read back as item 0 whatever the member's name.
    const std::string temp = Dir("tmp dir") + "/sh 1";
    const std::string member = "Harborline0400" + SampleBytes(3000, 12);
    WriteText(temp, member);
    const std::string database = TestPath("HarborFTPsite.osi");
    // The path goes in without quotes although it holds a blank, and it still has to be taken as
    // one file and not split in two.
    ASSERT_EQ(Zip(database, "5907kmvh48").Files(kZipAdd, temp), kZipOk);

    Unzip reader(database, "5907kmvh48");
    reader.request.overwrite = 1;
    reader.request.quiet = 1;
    reader.request.noFolders = 1;
    reader.request.option56 = 1;
    reader.request.flags = kUnzipFlagReader;
    std::string out;
    // Read by index, since the member's name comes from the temporary file and is not known to a
    // reader.
    ASSERT_EQ(reader.ToMemory(0, &out), kUnzipOk);
    EXPECT_EQ(out, member);
    EXPECT_EQ(RunCommand("unzip -tqq -P 5907kmvh48 " + Quote(database)), 0);
}

TEST_F(ZipLibTest, MemberNamesFromTheAddedPaths) {
    const std::string src = Dir("names");
    Dir("names/sub");
    WriteText(src + "/a.txt", "a");
    WriteText(src + "/sub/b.txt", "b");
    const std::string full = src.substr(1);  // stored without the leading '/'
    struct Case {
        const char* name;
        std::string list;
        std::uint32_t recurse, noFolderNames;
        std::uint16_t flags;
        std::vector<std::string> expected;
    };
    // A single file with relative names keeps only its own name, even though it lies in sub. In
    // the last row recursion is off, so b.txt can only come from the second pattern, whose '?'
    // stands for its one letter.
    const Case cases[] = {
        {"folder below, backslash form", "\"" + src + "\\*.*\"", 1, 0, kZipFlagRelativeFolders, {"a.txt", "sub\\b.txt"}},
        {"folder, not recursed", "\"" + src + "/*.*\"", 0, 0, kZipFlagRelativeFolders, {"a.txt"}},
        {"full paths", "\"" + src + "/*.*\"", 1, 0, 0, {full + "/a.txt", full + "/sub/b.txt"}},
        {"no folder names", "\"" + src + "/*.*\"", 1, 1, 0, {"a.txt", "b.txt"}},
        {"one file, relative", "\"" + src + "/sub/b.txt\"", 0, 0, kZipFlagRelativeFolders, {"b.txt"}},
        {"wildcard", "\"" + src + "/*.txt\" \"" + src + "/sub/?.txt\"", 0, 1, 0, {"a.txt", "b.txt"}},
    };
    int round = 0;
    for (const Case& c : cases) {
        // A new archive for each case keeps members of earlier cases out of the list.
        const std::string archive = TestPath("names" + std::to_string(++round) + ".zip");
        Zip zip(archive);
        zip.request.recurse = c.recurse;
        zip.request.noFolderNames = c.noFolderNames;
        zip.request.flags = c.flags;
        ASSERT_EQ(zip.Files(kZipAdd, c.list), kZipOk) << c.name;
        // Archive names are listed with backslashes, so the rows written with '/' are converted in
        // a copy, the case table being const.
        std::vector<std::string> expected = c.expected;
        for (std::string& name : expected)
            std::replace(name.begin(), name.end(), '/', '\\');
        EXPECT_EQ(Unzip(archive).Names(), expected) << c.name;
    }
}

}  // namespace
