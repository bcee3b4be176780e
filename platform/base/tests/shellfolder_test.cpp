// The shell namespace over real folders: enumeration of odd names, parse and
// display-name round trips, attributes, CompareIDs by column, the Recycle
// Bin from real trash info files, Computer and Network from a mount table.
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/mounttable.h"
#include "platform/base/shellfolder.h"
#include "platform/base/shellitemid.h"
#include "platform/base/trashfolder.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

using namespace win;
using hrbl::testing::TestPath;
using hrbl::testing::WriteFile;

namespace {

// Owns one reference or one list for the test's scope.
struct Folder {
    IShellFolder* p = nullptr;
    // p stays null until a bind or SHGetDesktopFolder fills it, so a test that stops early has
    // nothing to release here.
    ~Folder() {
        if (p)
            p->Release();
    }
    IShellFolder* operator->() const { return p; }
};
struct List {
    LPITEMIDLIST p = nullptr;
    // There is no null test as in Folder: a List that was never filled hands null to ILFree.
    ~List() { ILFree(p); }
};

// Turns the STRRET forms into one std::string. A failed call yields "<failed>" rather than
// stopping the test, so the mismatch shows up in the caller's own comparison; a form other than
// the two handled gives an empty string.
std::string Name(IShellFolder* folder, LPCITEMIDLIST item, DWORD flags) {
    STRRET text;
    if (FAILED(folder->GetDisplayNameOf(item, flags, &text)))
        return "<failed>";
    // This form carries its characters inside the STRRET itself, so there is nothing to free,
    // unlike the wide form below.
    if (text.uType == STRRET_CSTR)
        return text.cStr;
    std::string out;
    if (text.uType == STRRET_WSTR) {
        for (const char16_t* c = text.pOleStr; *c; ++c)
            out += char(*c); // the tests' long names are ASCII
        // The wide string is a separate allocation that passes to the receiver, so it is freed
        // here once the characters are copied.
        SHFree(text.pOleStr);
    }
    return out;
}

// Returns the in-folder names in the order the enumerator gives them, unsorted. With keep, the
// items go to the caller in that same order, so names[i] belongs to (*keep)[i], and the caller
// must ILFree each one; without it they are freed here.
std::vector<std::string> Enumerate(IShellFolder* folder, DWORD flags, std::vector<LPITEMIDLIST>* keep = nullptr) {
    IEnumIDList* items = nullptr;
    // EXPECT rather than ASSERT, because gtest's ASSERT macros return without a value and cannot
    // stand in a function that returns one. Hence the null check that follows.
    EXPECT_EQ(folder->EnumObjects(nullptr, flags, &items), S_OK);
    std::vector<std::string> names;
    if (!items)
        return names;
    LPITEMIDLIST item = nullptr;
    ULONG got = 0;
    // Asks for one item at a time. Any result but S_OK ends the loop, so the S_FALSE of an
    // exhausted enumerator stops it as an error would.
    while (items->Next(1, &item, &got) == S_OK && got == 1) {
        names.push_back(Name(folder, item, SHGDN_INFOLDER));
        if (keep)
            keep->push_back(item);
        else
            ILFree(item);
    }
    items->Release();
    return names;
}

Folder Bind(const std::string& parsingName) {
    Folder desktop;
    SHGetDesktopFolder(&desktop.p);
    List list;
    EXPECT_EQ(SHParseDisplayName(parsingName.c_str(), &list.p, nullptr), S_OK) << parsingName;
    Folder folder;
    if (list.p) {
        EXPECT_EQ(desktop->BindToObject(list.p, &folder.p), S_OK) << parsingName;
    }
    return folder;
}

// Sorts its own copy by bytes, for folders whose enumeration order is not part of the test.
// Expected lists must follow byte order: '-' before '.', then capitals, then small letters, so
// "-leading-dash" comes before ".hidden" and "Grüße" before "link to sub".
std::vector<std::string> Sorted(std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
}

// A tree with names a careless split or a shell would get wrong.
std::string MakeOddTree() {
    // The folders below are made by writing files into them, so a folder that should exist needs
    // at least one file. The link's target is relative and resolves against the folder holding the
    // link, wherever the root lies.
    const std::string root = TestPath("tree", true);
    WriteFile(root + "/Grüße ünd ñ.txt", "utf8");
    WriteFile(root + "/with  two blanks.log", "12345");
    WriteFile(root + "/-leading-dash", "x");
    WriteFile(root + "/.hidden", "");
    WriteFile(root + "/sub dir/inner.txt", "in");
    // The only entry is a file, so this folder exists but has no subfolder; the attribute table
    // relies on that.
    WriteFile(root + "/-dash folder/.keep", "");
    ::symlink("sub dir", (root + "/link to sub").c_str());
    return root;
}

} // namespace

TEST(ShellNamespace, EnumeratesOddNamesWithHiddenAndKindFilters) {
    const std::string root = MakeOddTree();
    Folder folder = Bind(root);
    ASSERT_NE(folder.p, nullptr);
    EXPECT_EQ(Sorted(Enumerate(folder.p, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS)),
              (std::vector<std::string>{"-dash folder", "-leading-dash", "Grüße ünd ñ.txt", "link to sub", "sub dir",
                                        "with  two blanks.log"}));
    // The link counts as a folder because its target is one, so it appears here and is absent from
    // the non-folder list below.
    EXPECT_EQ(Sorted(Enumerate(folder.p, SHCONTF_FOLDERS)),
              (std::vector<std::string>{"-dash folder", "link to sub", "sub dir"}));
    EXPECT_EQ(Sorted(Enumerate(folder.p, SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN)),
              (std::vector<std::string>{"-leading-dash", ".hidden", "Grüße ünd ñ.txt", "with  two blanks.log"}));

    // Attributes of each kind, asked all at once.
    struct Case {
        // Bits in set must all come back and bits in clear must all be absent. A bit in neither is
        // not checked, so a row lists just what matters for its kind.
        const char* name;
        ULONG set;
        ULONG clear;
    } cases[] = {
        {"sub dir", SFGAO_FOLDER | SFGAO_FILESYSTEM | SFGAO_DROPTARGET | SFGAO_CANRENAME,
         SFGAO_LINK | SFGAO_BROWSABLE | SFGAO_HIDDEN | SFGAO_HASSUBFOLDER},
        {"-dash folder", SFGAO_FOLDER, SFGAO_HASSUBFOLDER},
        {"link to sub", SFGAO_FOLDER | SFGAO_LINK, SFGAO_HIDDEN},
        {".hidden", SFGAO_HIDDEN | SFGAO_STREAM | SFGAO_FILESYSTEM, SFGAO_FOLDER},
        {"-leading-dash", SFGAO_STREAM | SFGAO_CANDELETE, SFGAO_FOLDER | SFGAO_DROPTARGET},
    };
    for (const Case& c : cases) {
        List item;
        // The mask works both ways: it goes in as the bits being asked about and comes back with
        // those that hold. Starting from zero would ask for nothing.
        ULONG attributes = ~0u;
        ASSERT_EQ(folder->ParseDisplayName(nullptr, c.name, nullptr, &item.p, nullptr), S_OK) << c.name;
        ASSERT_EQ(folder->GetAttributesOf(1, const_cast<LPCITEMIDLIST*>(reinterpret_cast<LPITEMIDLIST*>(&item.p)),
                                          &attributes),
                  S_OK);
        EXPECT_EQ(attributes & c.set, c.set) << c.name;
        EXPECT_EQ(attributes & c.clear, 0u) << c.name;
    }
    // A folder with a subfolder says so when asked.
    Folder top = Bind(TestPath(""));
    List tree;
    ASSERT_EQ(top->ParseDisplayName(nullptr, "tree", nullptr, &tree.p, nullptr), S_OK);
    // Asks for this single bit, so the answer is either the bit or zero. The tree holds "sub dir"
    // and "-dash folder", so it must stay set.
    ULONG sub = SFGAO_HASSUBFOLDER;
    LPCITEMIDLIST one = tree.p;
    ASSERT_EQ(top->GetAttributesOf(1, &one, &sub), S_OK);
    EXPECT_EQ(sub, SFGAO_HASSUBFOLDER);
}

TEST(ShellNamespace, PathsRoundTripThroughParseAndDisplayNames) {
    const std::string root = MakeOddTree();
    Folder desktop;
    ASSERT_EQ(SHGetDesktopFolder(&desktop.p), S_OK);
    // The empty entry tests the root folder itself. The last one goes through the link and must
    // come back spelled with the link's name, so parsing may not resolve links to their targets.
    for (const char* relative : {"", "/Grüße ünd ñ.txt", "/with  two blanks.log", "/-leading-dash",
                                       "/sub dir/inner.txt", "/-dash folder", "/link to sub/inner.txt"}) {
        const std::string path = root + relative;
        List list;
        ASSERT_EQ(SHParseDisplayName(path.c_str(), &list.p, nullptr), S_OK) << path;
        std::string back;
        ASSERT_TRUE(SHGetPathFromIDList(list.p, back)) << path;
        EXPECT_EQ(back, path);
        EXPECT_EQ(Name(desktop.p, list.p, SHGDN_FORPARSING), path);
        // The last item names itself in its folder.
        IShellFolder* parent = nullptr;
        LPCITEMIDLIST last = nullptr;
        // The parent is a counted reference and is released at the end of the loop body. The last
        // item points into list and must not be freed or used after it.
        ASSERT_EQ(SHBindToParent(list.p, &parent, &last), S_OK);
        const std::string name = path.substr(path.find_last_of('/') + 1);
        EXPECT_EQ(Name(parent, last, SHGDN_INFOLDER), name);
        EXPECT_EQ(Name(parent, last, SHGDN_INFOLDER | SHGDN_FORPARSING), name);
        List again;
        EXPECT_EQ(parent->ParseDisplayName(nullptr, name.c_str(), nullptr, &again.p, nullptr), S_OK);
        // S_OK is zero, and a comparison result of zero means equal, so this says that parsing the
        // bare name in the parent gives the same item as parsing the whole path.
        EXPECT_EQ(parent->CompareIDs(0, last, again.p), S_OK) << name;
        parent->Release();
    }
    // Doubled and trailing separators name the same folder.
    List a, b;
    ASSERT_EQ(SHParseDisplayName((root + "//sub dir/").c_str(), &a.p, nullptr), S_OK);
    ASSERT_EQ(SHParseDisplayName((root + "/sub dir").c_str(), &b.p, nullptr), S_OK);
    EXPECT_EQ(desktop->CompareIDs(0, a.p, b.p), S_OK);
    // What is not there, or names no single component, does not parse.
    List none;
    // The second path does lead to an existing folder as far as the file system is concerned, yet
    // it is refused, because ".." is not the name of an item in a folder.
    for (const std::string& bad : {root + "/missing", root + "/sub dir/../sub dir", std::string("relative/x")})
        EXPECT_TRUE(FAILED(SHParseDisplayName(bad.c_str(), &none.p, nullptr))) << bad;
    // The virtual folders have no path.
    for (int csidl : {CSIDL_DRIVES, CSIDL_NETWORK, CSIDL_BITBUCKET}) {
        List list;
        ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, csidl, &list.p), S_OK);
        std::string path;
        EXPECT_FALSE(SHGetPathFromIDList(list.p, path)) << csidl;
    }
}

TEST(ShellNamespace, ItemsHoldSixtyFourBitSizesAndTheirTimes) {
    const std::string root = TestPath("big", true);
    const std::string file = root + "/five GiB.bin";
    int fd = ::open(file.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 5 GiB is 5368709120 bytes, above the 4294967295 that 32 bits can hold, so the size must
    // travel through the 64-bit field.
    ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0); // sparse: no disk used
    ::close(fd);
    struct utimbuf times{1000000000, 1000000000}; // 2001-09-09 01:46:40 UTC
    ASSERT_EQ(::utime(file.c_str(), &times), 0);
    List list;
    ASSERT_EQ(SHParseDisplayName(file.c_str(), &list.p, nullptr), S_OK);
    ShellItemFields f;
    ASSERT_TRUE(ReadShellItem(ILFindLastID(list.p), f));
    EXPECT_EQ(f.kind, kItemFile);
    EXPECT_EQ(f.size, 5ull << 30);
    EXPECT_EQ(FileTimeToUnixTime(f.modified), 1000000000);
    // The 32-bit field never shows a small wrong size.
    const auto* bytes = reinterpret_cast<const unsigned char*>(ILFindLastID(list.p));
    // Bytes 4 to 7 hold the low-order-first 32-bit size, pinned to its maximum. Plain truncation
    // would turn 0x140000000 into 0x40000000 and show 1 GiB. The top byte is made unsigned before
    // the shift so that it cannot run into the sign bit of an int.
    EXPECT_EQ(bytes[4] | bytes[5] << 8 | bytes[6] << 16 | unsigned(bytes[7]) << 24, 0xFFFFFFFFu);
    // The DOS date and time at offsets 8 and 10.
    WORD date = WORD(bytes[8] | bytes[9] << 8), time = WORD(bytes[10] | bytes[11] << 8);
    // Year since 1980 from bit 9, month from bit 5, day in the low bits: 21 << 9 is 10752, 9 << 5
    // is 288, plus 9 gives 11049, or 0x2B29.
    EXPECT_EQ(date, WORD((2001 - 1980) << 9 | 9 << 5 | 9));
    // Hour from bit 11, minute from bit 5, and seconds halved to fit five bits: 2048 + 1472 + 20
    // is 3540, or 0xDD4. Odd seconds cannot be represented, and 40 survives the halving exactly.
    EXPECT_EQ(time, WORD(1 << 11 | 46 << 5 | 40 / 2));
}

TEST(ShellNamespace, CompareIdsByColumnPutsFoldersFirst) {
    const std::string root = TestPath("sort", true);
    // Sizes and times rise together (A.log, c.bin, b.txt), so columns 1 and 3 expect the same
    // order, while names and extensions each give another one.
    struct File {
        const char* name;
        int size;
        long modified;
    } files[] = {{"b.txt", 300, 3000}, {"A.log", 100, 1000}, {"c.bin", 200, 2000}};
    for (const File& f : files) {
        WriteFile(root + "/" + f.name, std::string(std::size_t(f.size), 'x'));
        // The time is set after the content is written, since writing would move it to the present
        // again.
        struct utimbuf t{f.modified, f.modified};
        ::utime((root + "/" + f.name).c_str(), &t);
    }
    // The folders' own times decide their order by date: made one after the
    // other they would differ by a moment, or not, as the clock ticks.
    for (const auto& [folder, modified] : {std::pair{"zeta", 600L}, std::pair{"Alpha", 500L}}) {
        ::mkdir((root + "/" + folder).c_str(), 0700);
        struct utimbuf t{modified, modified};
        ::utime((root + "/" + folder).c_str(), &t);
    }
    Folder folder = Bind(root);
    std::vector<LPITEMIDLIST> items;
    Enumerate(folder.p, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &items);
    auto sortedBy = [&](int column) {
        // Copies the pointers, not the items. Every column sorts the same items, which stay owned
        // by the outer vector and are freed once at the end.
        std::vector<LPITEMIDLIST> order = items;
        std::stable_sort(order.begin(), order.end(), [&](LPITEMIDLIST a, LPITEMIDLIST b) {
            // The comparison sits in the low 16 bits of the HRESULT and must be read as signed: -1
            // is stored as 0xFFFF and would otherwise look like a large positive number. The
            // strict "less than" gives the sort a valid ordering for equal items.
            return HRESULT_CODE_SHORT(folder->CompareIDs(column, a, b)) < 0;
        });
        std::vector<std::string> names;
        for (LPITEMIDLIST item : order)
            names.push_back(Name(folder.p, item, SHGDN_INFOLDER));
        return names;
    };
    struct Case {
        int column;
        std::vector<std::string> order;
    } cases[] = {
        {0, {"Alpha", "zeta", "A.log", "b.txt", "c.bin"}}, // names without regard to case
        {1, {"Alpha", "zeta", "A.log", "c.bin", "b.txt"}}, // size
        {2, {"Alpha", "zeta", "c.bin", "A.log", "b.txt"}}, // type (extension)
        {3, {"Alpha", "zeta", "A.log", "c.bin", "b.txt"}}, // modified
    };
    for (const Case& c : cases)
        EXPECT_EQ(sortedBy(c.column), c.order) << "column " << c.column;
    // The order is signed: a before b is negative, the reverse positive.
    EXPECT_LT(HRESULT_CODE_SHORT(folder->CompareIDs(0, items[0], items[0])), 1);
    for (LPITEMIDLIST item : items)
        ILFree(item);
}

TEST(ShellNamespace, RecycleBinListsTheTrashFromItsInfoFiles) {
    // XDG_DATA_HOME must be set by the time this runs, as a std::string cannot be built from a
    // null pointer.
    const std::string trash = std::string(std::getenv("XDG_DATA_HOME")) + "/Trash";
    // Creates the two halves of a trash entry, tied together by the key: files/key with the
    // content and info/key.trashinfo with its origin. An empty info leaves the second half out,
    // and folder makes files/key a directory by writing a file inside it.
    auto trashed = [&](const std::string& key, const std::string& info, bool folder = false) {
        if (folder)
            WriteFile(trash + "/files/" + key + "/inside.txt", "in");
        else
            WriteFile(trash + "/files/" + key, "trashed " + key);
        if (!info.empty())
            WriteFile(trash + "/info/" + key + ".trashinfo", info);
    };
    trashed("report.txt", "[Trash Info]\nPath=/home/u/report.txt\nDeletionDate=2026-01-02T03:04:05\n");
    // Percent-encoded blanks and UTF-8, CR LF lines, and a name clash with
    // an earlier entry of the same original name.
    trashed("report.2.txt",
            "[Trash Info]\r\nPath=/home/u/old%20files/report.txt\r\nDeletionDate=2026-01-03T00:00:00\r\n");
    // Here the percent signs are part of the file name on disk. The key must keep them as they
    // are, while the same text in the Path line is decoded to "Grüße".
    trashed("Gr%C3%BC%C3%9Fe", "[Trash Info]\nPath=/home/u/Gr%C3%BC%C3%9Fe\nDeletionDate=2026-02-01T00:00:00\n",
            true);
    // Left out: no info file, no path, a path that is not absolute, an
    // encoded NUL, an info file without its trashed file.
    trashed("orphan", "");
    trashed("nopath", "[Trash Info]\nDeletionDate=2026-01-01T00:00:00\n");
    trashed("relative", "[Trash Info]\nPath=u/x\nDeletionDate=2026-01-01T00:00:00\n");
    trashed("nul", "[Trash Info]\nPath=/a%00b\nDeletionDate=2026-01-01T00:00:00\n");
    WriteFile(trash + "/info/gone.trashinfo", "[Trash Info]\nPath=/gone\nDeletionDate=2026-01-01T00:00:00\n");

    std::vector<TrashEntry> entries = ReadTrashEntries(UserTrashFolder());
    // ASSERT, because the lines below index three entries. They are expected newest first: 1
    // February, 3 January, 2 January. For this data that is also their order by key.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].key, "Gr%C3%BC%C3%9Fe");
    EXPECT_EQ(entries[0].originalPath, "/home/u/Grüße");
    EXPECT_EQ(entries[1].originalPath, "/home/u/old files/report.txt");
    EXPECT_EQ(entries[2].deletionDate, "2026-01-02T03:04:05");

    Folder bin = Bind(kRecycleBinParsingName);
    ASSERT_NE(bin.p, nullptr);
    std::vector<LPITEMIDLIST> items;
    EXPECT_EQ(Sorted(Enumerate(bin.p, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &items)),
              (std::vector<std::string>{"Grüße", "report.txt", "report.txt"}));
    // Two entries share the display name "report.txt", so the map is keyed by the in-folder
    // parsing name, which is the unique trash key. The value is the full path below files.
    std::map<std::string, std::string> parsing;
    for (LPITEMIDLIST item : items)
        parsing[Name(bin.p, item, SHGDN_INFOLDER | SHGDN_FORPARSING)] = Name(bin.p, item, SHGDN_FORPARSING);
    EXPECT_EQ(parsing["report.2.txt"], trash + "/files/report.2.txt");
    // Sorted by deletion date (column 2): folders first, then oldest first.
    std::sort(items.begin(), items.end(), [&](LPITEMIDLIST a, LPITEMIDLIST b) {
        return HRESULT_CODE_SHORT(bin->CompareIDs(2, a, b)) < 0;
    });
    // This entry was deleted last, so by date alone it would come at the end; it leads because it
    // is a folder. Next is report.txt of 2 January, ahead of report.2.txt of 3 January.
    EXPECT_EQ(Name(bin.p, items[0], SHGDN_NORMAL), "Grüße");
    EXPECT_EQ(Name(bin.p, items[1], SHGDN_INFOLDER | SHGDN_FORPARSING), "report.txt");
    for (LPITEMIDLIST item : items)
        ILFree(item);
    // An entry parses by its key, its files path gives the path back, and a
    // trashed folder opens.
    List entry;
    ASSERT_EQ(SHParseDisplayName("trash:///report.2.txt", &entry.p, nullptr), S_OK);
    std::string path;
    ASSERT_TRUE(SHGetPathFromIDList(entry.p, path));
    EXPECT_EQ(path, trash + "/files/report.2.txt");
    Folder inside = Bind("trash:///Gr%C3%BC%C3%9Fe");
    ASSERT_NE(inside.p, nullptr);
    EXPECT_EQ(Enumerate(inside.p, SHCONTF_NONFOLDERS), std::vector<std::string>{"inside.txt"});
    List escape;
    // The first name would step out of files into the info folder, which exists. The other two
    // each have only half of an entry: "orphan" lacks the info file and "gone" lacks the trashed
    // file.
    for (const char* bad : {"trash:///../info", "trash:///orphan", "trash:///gone"})
        EXPECT_TRUE(FAILED(SHParseDisplayName(bad, &escape.p, nullptr))) << bad;
}

TEST(ShellNamespace, ComputerAndNetworkShowTheMountTable) {
    const std::string mounts = TestPath("mounts");
    const std::string usb = TestPath("media/USB STICK", true);
    // Each line gives source, mount point, type and options. Seven of the fourteen lines are to be
    // shown. The type alone does not decide: tmpfs on /run is left out while tmpfs on /mnt/ram is
    // kept. The file holds "\040", the octal escape for a blank, since a bare blank would end the
    // field.
    WriteFile(mounts, "overlay / overlay rw,relatime 0 0\n"
                      "proc /proc proc rw 0 0\n"
                      "sysfs /sys sysfs rw 0 0\n"
                      "tmpfs /run tmpfs rw 0 0\n"
                      "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
                      "/dev/sda2 /home ext4 rw 0 0\n"
                      "/dev/loop3 /snap/core/1 squashfs ro 0 0\n"
                      "/dev/sdb1 /media/u/USB\\040STICK vfat rw 0 0\n"
                      "/dev/sr0 /media/u/CD iso9660 ro 0 0\n"
                      "nas:/export /mnt/nas nfs4 rw 0 0\n"
                      "//srv/share /mnt/share cifs rw 0 0\n"
                      "tmpfs /mnt/ram tmpfs rw 0 0\n"
                      "# a comment line\n"
                      "garbage\n");
    // Must come before the first read of the table. It stays in force for the volume, Computer and
    // Network checks until the call at the end of the test replaces it.
    shell_testing::SetMountTableFile(mounts);
    struct Shown {
        const char* point;
        UINT kind;
    } expected[] = {{"/", DRIVE_FIXED},         {"/home", DRIVE_FIXED},      {"/media/u/USB STICK", DRIVE_REMOVABLE},
                    {"/media/u/CD", DRIVE_CDROM}, {"/mnt/nas", DRIVE_REMOTE}, {"/mnt/share", DRIVE_REMOTE},
                    {"/mnt/ram", DRIVE_RAMDISK}};
    std::vector<MountEntry> table = ReadMountTable();
    // ASSERT keeps the loop inside expected, as the two are compared by index and so also by
    // order.
    ASSERT_EQ(table.size(), std::size(expected));
    for (std::size_t i = 0; i < table.size(); ++i) {
        EXPECT_EQ(table[i].mountPoint, expected[i].point);
        EXPECT_EQ(table[i].driveKind, expected[i].kind) << expected[i].point;
    }
    // The path need not exist: the answer comes from the mount point that holds it, here /mnt/nas
    // rather than the root, which also contains it.
    EXPECT_EQ(GetDriveType("/mnt/nas/deep/file"), DRIVE_REMOTE);
    EXPECT_EQ(GetDriveType("/media/u/USB STICK"), DRIVE_REMOVABLE);
    // A mount point matches only at a component boundary. "/homework" starts with "/home", but the
    // next character is 'w' and not '/', so the root volume holds it.
    EXPECT_EQ(GetDriveType("/homework"), DRIVE_FIXED); // not below /home
    EXPECT_EQ(GetVolumeRoot("/homework"), "/");
    EXPECT_EQ(GetVolumeRoot("/home/u"), "/home");

    Folder computer = Bind(kComputerParsingName);
    std::vector<LPITEMIDLIST> items;
    std::vector<std::string> names = Enumerate(computer.p, SHCONTF_FOLDERS, &items);
    // Compared unsorted, because the volumes must appear in mount table order. A label is the last
    // component of the mount point followed by the full path, and the root has a fixed name of its
    // own.
    EXPECT_EQ(names, (std::vector<std::string>{"File System", "home (/home)", "USB STICK (/media/u/USB STICK)",
                                               "CD (/media/u/CD)", "nas (/mnt/nas)", "share (/mnt/share)",
                                               "ram (/mnt/ram)"}));
    EXPECT_EQ(Name(computer.p, items[2], SHGDN_FORPARSING), "/media/u/USB STICK");
    ULONG removable = SFGAO_REMOVABLE | SFGAO_FOLDER;
    LPCITEMIDLIST stick = items[2];
    computer->GetAttributesOf(1, &stick, &removable);
    EXPECT_EQ(removable, SFGAO_REMOVABLE | SFGAO_FOLDER);
    for (LPITEMIDLIST item : items)
        ILFree(item);
    Folder network = Bind(kNetworkParsingName);
    // Of the volumes above, just the two remote ones appear here, with the same labels as under
    // Computer.
    EXPECT_EQ(Enumerate(network.p, SHCONTF_FOLDERS), (std::vector<std::string>{"nas (/mnt/nas)", "share (/mnt/share)"}));
    EXPECT_TRUE(Enumerate(network.p, SHCONTF_NONFOLDERS).empty());

    // A path parses below the volume that holds it.
    (void)usb;
    const std::string tree = TestPath("t", true);
    List list;
    ASSERT_EQ(SHParseDisplayName(tree.c_str(), &list.p, nullptr), S_OK);
    EXPECT_EQ(ShellItemKind(list.p), kItemVirtual);
    LPCITEMIDLIST volume = ILGetNext(list.p);
    // The list runs from the virtual Computer item to the volume and then down the path. This
    // pointer lies inside list and is not freed on its own.
    ShellItemFields f;
    ASSERT_TRUE(ReadShellItem(volume, f));
    EXPECT_EQ(f.kind, kItemVolume);
    EXPECT_EQ(f.texts[0], "/");
    shell_testing::SetMountTableFile("");
}

TEST(ShellNamespace, DesktopHoldsTheVirtualFoldersThenItsFiles) {
    const std::string desktopDir = std::string(std::getenv("HOME")) + "/Desktop";
    WriteFile(desktopDir + "/note.txt", "n");
    Folder desktop;
    ASSERT_EQ(SHGetDesktopFolder(&desktop.p), S_OK);
    std::vector<LPITEMIDLIST> items;
    // Compared without sorting, since the order itself is under test: the virtual folders come
    // first and the file from the desktop directory after them.
    EXPECT_EQ(Enumerate(desktop.p, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS, &items),
              (std::vector<std::string>{"Computer", "Home", "Network", "Trash", "note.txt"}));
    std::string path;
    List home;
    ASSERT_EQ(SHParseDisplayName("Home", &home.p, nullptr), S_OK);
    EXPECT_TRUE(SHGetPathFromIDList(home.p, path));
    EXPECT_EQ(path, std::getenv("HOME"));
    List own;
    ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &own.p), S_OK);
    // The desktop is the root of the namespace and also stands for a real directory, so unlike
    // Computer, Network and Trash it has a path.
    EXPECT_EQ(Name(desktop.p, own.p, SHGDN_NORMAL), "Desktop");
    EXPECT_TRUE(SHGetPathFromIDList(own.p, path));
    EXPECT_EQ(path, desktopDir);
    // Virtual folders first, in their fixed order.
    EXPECT_LT(HRESULT_CODE_SHORT(desktop->CompareIDs(0, items[3], items[4])), 0);
    EXPECT_GT(HRESULT_CODE_SHORT(desktop->CompareIDs(0, items[2], items[0])), 0);
    for (LPITEMIDLIST item : items)
        ILFree(item);
}

TEST(ShellNamespace, RenameKeepsAnExistingTargetAndRefusesPathNames) {
    const std::string root = TestPath("ren", true);
    WriteFile(root + "/a.txt", "a");
    WriteFile(root + "/b.txt", "b");
    Folder folder = Bind(root);
    List a;
    ASSERT_EQ(folder->ParseDisplayName(nullptr, "a.txt", nullptr, &a.p, nullptr), S_OK);
    List out;
    // "b.txt" is refused because the file exists. The others are refused because they are not
    // plain names: two contain a separator, one is the parent folder and one is empty.
    for (const char* bad : {"b.txt", "../a.txt", "x/y", "..", ""})
        EXPECT_TRUE(FAILED(folder->SetNameOf(nullptr, a.p, bad, 0, &out.p))) << bad;
    // A plain POSIX rename silently replaces its target, which would leave "a" in this file.
    EXPECT_EQ(hrbl::testing::ReadFile(root + "/b.txt"), "b");
    ASSERT_EQ(folder->SetNameOf(nullptr, a.p, "-new name.txt", 0, &out.p), S_OK);
    // The renamed entry is described by the new item in out, while a still carries the old name.
    EXPECT_EQ(Name(folder.p, out.p, SHGDN_INFOLDER), "-new name.txt");
    EXPECT_EQ(hrbl::testing::ReadFile(root + "/-new name.txt"), "a");
}

TEST(ShellItemIds, ForeignAndDamagedItemsAreRefused) {
    // A count that runs past the texts' NUL, a kind we never write, an item
    // too short for its fields: none reads.
    ShellItemFields good;
    good.kind = kItemFile;
    good.texts = {"name"};
    LPITEMIDLIST item = MakeShellItem(good);
    ASSERT_NE(item, nullptr);
    ShellItemFields f;
    EXPECT_TRUE(ReadShellItem(item, f));
    auto* bytes = reinterpret_cast<unsigned char*>(item);
    // "name" fills offsets 0 to 3 of the text area, so offset 4 holds its terminator. Each damaged
    // byte is put back before the next check, so that every refusal has a single cause.
    bytes[kItemTextOffset + 4] = 'x'; // the NUL of the last text
    EXPECT_FALSE(ReadShellItem(item, f));
    bytes[kItemTextOffset + 4] = 0;
    bytes[2] = 0x77;
    EXPECT_FALSE(ReadShellItem(item, f));
    bytes[2] = 0x32;
    // Shortens only the stated size while the memory stays as it was, so the reader must judge by
    // cb. This is the last check on the item, and the size is not restored.
    item->mkid.cb = 20;
    EXPECT_FALSE(ReadShellItem(item, f));
    ILFree(item);
    // Lists: sizes, concatenation, last item, first item alone.
    good.texts = {std::string(300, 'n')};
    LPITEMIDLIST one = MakeShellItem(good);
    LPITEMIDLIST two = ILCombine(one, one);
    // The texts take 300 characters plus a NUL, and the list ends with a two-byte zero size. At
    // over 255 bytes, the item needs both bytes of its size field.
    EXPECT_EQ(ILGetSize(one), UINT(kItemTextOffset + 301 + 2));
    // Combining drops the first list's terminator and keeps one at the end, so two bytes come off
    // each list and are added back once.
    EXPECT_EQ(ILGetSize(two), 2 * (ILGetSize(one) - 2) + 2);
    EXPECT_EQ(ILFindLastID(two), ILGetNext(two));
    LPITEMIDLIST first = ILCloneFirst(two);
    EXPECT_EQ(ILGetSize(first), ILGetSize(one));
    EXPECT_EQ(ILGetSize(nullptr), 0u);
    ILFree(first);
    ILFree(two);
    ILFree(one);
}
