// The shell functions: size, number and status texts, menu captions,
// display names and STRRET kinds, item data, drive texts from a mount
// table, icons by MIME type against our fallback, drop blocks, deletion
// questions, the multi-select Open dialog, and the path helpers.
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>
#include <vector>

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include "core/app.h"
#include "core/textutil.h"
#include "filemanager/pathfunctions.h"
#include "filemanager/shellfunctions.h"
#include "platform/base/commondialogs.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/base/registry.h"
#include "platform/base/shellitemid.h"
#include "platform/gdi/sysimagelist.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

using hrbl::testing::TestPath;
using hrbl::testing::WriteFile;
namespace modal = win::modal_testing;

namespace {

// Sets the application's separators for a scope.
struct Separators {
    char decimal, thousands;
    // The initialisers read the old values before the body overwrites them; the destructor puts
    // them back. Both characters are application-wide, so restoring them also when a test leaves
    // early keeps later tests unaffected.
    Separators(char d, char t) : decimal(TheApp().m_cDecimalSeparator), thousands(TheApp().m_cThousandSeparator) {
        TheApp().m_cDecimalSeparator = d;
        TheApp().m_cThousandSeparator = t;
    }
    ~Separators() {
        TheApp().m_cDecimalSeparator = decimal;
        TheApp().m_cThousandSeparator = thousands;
    }
};

// Puts a made-up mount table in place of the system's, so drive types do not depend on the
// machine. The object has to live as long as the test asks about volumes. Each line holds device,
// mount point, file system type, options and two numbers.
struct Mounts {
    explicit Mounts(const std::string& text) {
        const std::string file = TestPath("mounts");
        WriteFile(file, text);
        win::shell_testing::SetMountTableFile(file);
    }
    ~Mounts() { win::shell_testing::SetMountTableFile(""); }
};

// The caller owns the list and frees it with ILFree. A failed parse is reported by EXPECT, since
// ASSERT cannot be used in a function that returns a value, and the null list is handed on.
win::LPITEMIDLIST Parse(const std::string& path) {
    win::LPITEMIDLIST list = PathToItemIDList(path.c_str());
    EXPECT_NE(list, nullptr) << path;
    return list;
}

} // namespace

// Small sizes round up: 1025 bytes give 2KB, and 1022977, which is 999 * 1024 + 1, gives 1,000KB.
// The large 1073741823 is cut down instead, to 1048575KB. From 2147483648 bytes on, the cases
// expect megabytes. The single comma stands before the last three digits, however long the number
// is.
TEST(ShellTexts, SizeInKilobytesAsTheFileListShowsIt) {
    struct Case {
        win::ULONGLONG bytes;
        const char* text;
    } cases[] = {
        {0, "0KB"},
        {1, "1KB"},
        {1024, "1KB"},
        {1025, "2KB"},
        {1022977, "1,000KB"},
        {1048575, "1,024KB"},
        {1048576, "1,024KB"},
        {1073741823, "1048,575KB"},
        {2147483648ull, "2,048MB"},
        {5ull << 30, "5,120MB"},         // past 32 bits
        {(1ull << 40) + 5, "1048,576MB"}, // one comma only, as ever
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormatSizeKB(c.bytes), c.text) << c.bytes;
}

// Kilobytes begin at 1000 bytes and not at 1024, so 1000 / 1024 shows as 0.98KB while 999 stays in
// bytes. Gigabytes are the largest unit: 5 << 40 bytes are 5120GB, written without a thousands
// separator.
TEST(ShellTexts, SizeAutoWithTheLocaleDecimalMark) {
    struct Case {
        win::ULONGLONG bytes;
        char decimal;
        const char* text;
    } cases[] = {
        {0, '.', "0 bytes"},        {999, '.', "999 bytes"},     {1000, '.', "0.98KB"},
        {1048576, '.', "1.00MB"},   {1048576, ',', "1,00MB"},    {999999999, '.', "953.67MB"},
        {5ull << 30, '.', "5.00GB"}, {5ull << 40, ',', "5120,00GB"},
    };
    for (const Case& c : cases) {
        // Made anew in each round, so every case starts from the application's own separators and
        // leaves them behind.
        Separators s(c.decimal, ',');
        EXPECT_EQ(FormatSizeAuto(c.bytes), c.text) << c.bytes << " " << c.decimal;
    }
}

// Every group of three gets the separator here, unlike in FormatSizeKB: 1234567.25 becomes "1 234
// 567.25". The minus sign is no digit, so -1234 is "-1,234", and 999 is too short for a separator.
TEST(ShellTexts, NumbersWithTheLocaleThousandsSeparator) {
    struct Case {
        double value;
        int decimals;
        win::BOOL group;
        char separator;
        const char* text;
    } cases[] = {
        {0.5, 2, win::FALSE, ',', "0.50"},       {1234, 0, win::TRUE, ',', "1,234"},
        {1234, 0, win::TRUE, '.', "1.234"},      {1234567.25, 2, win::TRUE, ' ', "1 234 567.25"},
        {-1234, 0, win::TRUE, ',', "-1,234"},    {1234, 0, win::FALSE, ',', "1234"},
        {999, 0, win::TRUE, ',', "999"},
    };
    for (const Case& c : cases) {
        // The decimal mark stays a point throughout, even in the case where the point is also the
        // thousands separator.
        Separators s('.', c.separator);
        EXPECT_EQ(FormatNumberText(c.value, c.decimals, c.group), c.text) << c.value;
    }
}

TEST(ShellTexts, ListStatusPanesByKindAndTheSavedText) {
    struct Case {
        int kind;
        win::DWORD count;
        win::ULONGLONG size;
        const char* pane0;
        const char* pane1;
    } cases[] = {
        {kStatusSelected, 3, 2048, "3 object(s) selected", "2.00KB"},
        {kStatusTotal, 20000, 6ull << 30, "20000 object(s) ", "6.00GB"},
        {kStatusUnsorted, 7, 99, "7 object(s) - unsorted", ""},
    };
    for (const Case& c : cases) {
        // pane1 starts with a text of its own, so the unsorted case shows that the pane is really
        // emptied and not just left alone.
        std::string pane0, pane1 = "left";
        ASSERT_TRUE(GetListStatusTexts(c.count, c.size, c.kind, pane0, pane1));
        EXPECT_EQ(pane0, c.pane0);
        EXPECT_EQ(pane1, c.pane1);
        // Without a window there is no pane to write to, but the text for the first pane is saved
        // in g_strListStatusText all the same.
        ShowListStatus(nullptr, c.count, c.size, c.kind);
        EXPECT_EQ(g_strListStatusText, c.pane0);
    }
    std::string pane0, pane1 = "kept";
    // Scanning sets the first pane only. The second keeps what the caller had in it, which differs
    // from the emptied pane of the unsorted kind.
    ASSERT_TRUE(GetListStatusTexts(0, 0, kStatusScanning, pane0, pane1));
    EXPECT_EQ(pane0, "Scanning...");
    EXPECT_EQ(pane1, "kept");
    // An unknown kind changes nothing, the saved text included.
    g_strListStatusText = "before";
    // Kind 4 is refused by the text function, and ShowListStatus must then leave the saved text
    // alone. The marker "before" would reveal a write.
    EXPECT_FALSE(GetListStatusTexts(1, 1, 4, pane0, pane1));
    ShowListStatus(nullptr, 1, 1, 4);
    EXPECT_EQ(g_strListStatusText, "before");
}

// The lengths are compared with the ampersands still in: "&Open" has 5 characters and "Open" 4, so
// they differ, while "&Open" and "O&pen" have 5 each and match once the ampersands are ignored.
TEST(ShellTexts, MenuCaptionsCompareWithoutAmpersandsAndCase) {
    struct Case {
        const char* a;
        const char* b;
        int differs;
    } cases[] = {
        {"&Open", "Open", 1},      // lengths differ
        {"&Open", "O&pen", 0},     // the ampersand elsewhere
        {"&OPEN", "o&pen", 0},     // case
        {"Open &With", "Open W&ith", 0},
        {"&Open", "&Shut", 1},
        {"", "", 0},
    };
    // Both sides are reduced to zero or not zero, because the function promises no particular
    // value for a difference.
    for (const Case& c : cases)
        EXPECT_EQ(MenuTextDiffers(c.a, c.b) != 0, c.differs != 0) << c.a << " / " << c.b;
    std::vector<MenuItemCaption> menu = {{10, "&Copy"}, {11, "&Open"}, {12, "O&pen"}};
    // Items 11 and 12 both match "Op&en", and the first one wins. The plain "Open" is a character
    // shorter than either and finds nothing; 0 stands for that, so no real item may use it as its
    // id.
    EXPECT_EQ(FindMenuItemIdByText(menu, "Op&en"), 11u);
    EXPECT_EQ(FindMenuItemIdByText(menu, "Open"), 0u);
}

TEST(ShellNames, StrRetKindsAndDisplayPathsFromTheDesktop) {
    // With the root as the one volume, every path of the test lies under the item "File System",
    // which the expected display path below relies on.
    Mounts mounts("/dev/sda1 / ext4 rw 0 0\n");
    // Each STRRET kind into a caller's buffer; a bad kind or offset fails.
    win::ShellItemFields fields;
    fields.kind = win::kItemFile;
    fields.texts = {"in item"};
    win::LPITEMIDLIST item = win::MakeShellItem(fields);
    // Eight bytes hold seven characters and the NUL, so "a long name" is cut to "a long " and
    // still ends properly.
    char buffer[8];
    win::STRRET text;
    text.uType = win::STRRET_CSTR;
    std::strcpy(text.cStr, "a long name");
    ASSERT_TRUE(StrRetToText(&text, item, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "a long ");
    text.uType = win::STRRET_OFFSET;
    // For this kind the text is not in the STRRET itself but inside the item, at an offset counted
    // from the item's start.
    text.uOffset = win::UINT(win::kItemTextOffset);
    ASSERT_TRUE(StrRetToText(&text, item, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "in item");
    // The offset lies beyond the end of this small item, so the call has to fail and must not read
    // foreign memory.
    text.uOffset = 500;
    EXPECT_FALSE(StrRetToText(&text, item, buffer, sizeof buffer));
    text.uType = win::STRRET_WSTR;
    // By the STRRET convention a WSTR text comes from the shell's allocator and passes to the one
    // who converts it, so the test does not free it. The 4 units are three letters and the NUL; in
    // UTF-8 the text takes 5 bytes and fits the buffer.
    text.pOleStr = static_cast<char16_t*>(win::SHAlloc(4 * sizeof(char16_t)));
    std::memcpy(text.pOleStr, u"Grü", 4 * sizeof(char16_t));
    ASSERT_TRUE(StrRetToText(&text, item, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "Grü");
    text.uType = win::STRRET_WTEXT;
    // This kind carries its characters inside the structure, so there is nothing to release. Five
    // units are copied to include the NUL.
    std::memcpy(text.wText, u"wide", 5 * sizeof(char16_t));
    ASSERT_TRUE(StrRetToText(&text, item, buffer, sizeof buffer));
    EXPECT_STREQ(buffer, "wide");
    text.uType = 7;
    EXPECT_FALSE(StrRetToText(&text, item, buffer, sizeof buffer));
    win::ILFree(item);

    // The walk from the desktop names every level.
    const std::string root = TestPath("names/sub dir", true);
    win::LPITEMIDLIST list = Parse(root);
    win::IShellFolder* desktop = nullptr;
    win::SHGetDesktopFolder(&desktop);
    char path[4096];
    ASSERT_GT(GetItemIDListDisplayPath(desktop, list, path, sizeof path), 0);
    std::string expected = "Computer\\File System";
    // Builds the expected path from the real one, each slash becoming a backslash: "/tmp/x" gives
    // "Computer\File System\tmp\x". The scan starts at 1 to step over the leading slash. At the
    // last part find returns npos, and substr cuts the oversized length down to the end of the
    // string.
    for (std::size_t at = 1; at < root.size();) {
        std::size_t next = root.find('/', at);
        expected += "\\" + root.substr(at, next - at);
        at = next == std::string::npos ? root.size() : next + 1;
    }
    EXPECT_EQ(path, expected);
    // The absolute list of an item in its folder is the list of its path.
    win::IShellFolder* parent = nullptr;
    win::LPITEMIDLIST relative = nullptr;
    // On success the call returns 0 and hands over a reference on the parent folder and a list the
    // caller has to free; for a missing path it returns -1.
    ASSERT_EQ(BindToParentFolder(root.c_str(), &parent, &relative), 0);
    win::LPITEMIDLIST absolute = GetAbsoluteItemIDList(parent, relative);
    EXPECT_TRUE(IsEqualItemIDList(absolute, list));
    EXPECT_EQ(CompareItemIDs(desktop, absolute, list), 0);
    std::string name;
    EXPECT_TRUE(GetItemDisplayName(parent, relative, win::SHGDN_INFOLDER, name));
    EXPECT_EQ(name, "sub dir");
    // After a rename the record follows the new name.
    ASSERT_EQ(::rename(root.c_str(), (root + " renamed").c_str()), 0);
    // The record takes over the folder and both lists. RefreshItemIDs exchanges the lists inside
    // the record, so afterwards they are freed through the record and not through the local
    // variables that first held them.
    ShellTreeItem record{parent, relative, absolute};
    ASSERT_TRUE(RefreshItemIDs(&record, "sub dir renamed"));
    std::string renamed;
    ASSERT_TRUE(win::SHGetPathFromIDList(record.absolute, renamed));
    EXPECT_EQ(renamed, root + " renamed");
    EXPECT_EQ(BindToParentFolder((root + "/missing").c_str(), &parent, &relative), -1);
    win::ILFree(record.relative);
    win::ILFree(record.absolute);
    record.parent->Release();
    desktop->Release();
    win::ILFree(list);
}

TEST(ShellNames, ItemFileDataComesFromTheItemOnlyForFileSystemItems) {
    // Fixes the time zone so that converting the file time and back gives the same seconds on any
    // machine.
    hrbl::testing::ScopedZone zone("UTC");
    const std::string file = TestPath("data/big file.bin");
    WriteFile(file, "");
    // Extending an empty file makes a sparse one: it reports 5 GB and 7 bytes without filling the
    // disk. The size lies past 32 bits, and the extra 7 would be lost if the value were rounded on
    // the way.
    ASSERT_EQ(::truncate(file.c_str(), (5LL << 30) + 7), 0);
    struct utimbuf times{1700000000, 1700000000};
    ::utime(file.c_str(), &times);
    win::IShellFolder* parent = nullptr;
    ShellListItem row;
    ASSERT_EQ(BindToParentFolder(file.c_str(), &parent, &row.relative), 0);
    row.parent = parent;
    ASSERT_TRUE(ReadItemFileData(&row));
    EXPECT_TRUE(row.detailsRead);
    EXPECT_EQ(row.size, (5ull << 30) + 7);
    EXPECT_EQ(win::FileTimeToUnixTime(row.modified), 1700000000);
    EXPECT_EQ(row.attributes, win::FILE_ATTRIBUTE_ARCHIVE);
    win::ILFree(row.relative);
    parent->Release();
    // A virtual folder's item carries no file data.
    ShellListItem computer;
    ASSERT_EQ(win::SHGetSpecialFolderLocation(nullptr, win::CSIDL_DRIVES, &computer.relative), win::S_OK);
    // The stale value shows that a failed read resets the size to 0 and does not leave an old
    // number in the row.
    computer.size = 9;
    EXPECT_FALSE(ReadItemFileData(&computer));
    EXPECT_FALSE(computer.detailsRead);
    EXPECT_EQ(computer.size, 0u);
    win::ILFree(computer.relative);
}

TEST(ShellDrives, TypeAndSpaceTextsOfTheVolumes) {
    const std::string cd = TestPath("cd", true);
    // Device, type and mount point together cover one volume of each kind. Apart from the root
    // they need not exist on the machine, so the checks on them rest on this table.
    Mounts mounts("/dev/sda1 / ext4 rw 0 0\n"
                  "nas:/x /mnt/nas nfs rw 0 0\n"
                  "/dev/sdb1 /media/u/STICK vfat rw 0 0\n"
                  "/dev/sr0 /media/u/CD iso9660 ro 0 0\n"
                  "tmpfs /mnt/ram tmpfs rw 0 0\n");
    struct Case {
        const char* name;
        const char* type;
    } cases[] = {{"/", "Local Disk"},
                 {"/mnt/nas", "Network Connection"},
                 {"/media/u/STICK", "Removable Disk"},
                 {"/media/u/CD", "CD-ROM Disc"},
                 {"/mnt/ram", "RAM Disk"}};
    win::IShellFolder* desktop = nullptr;
    win::SHGetDesktopFolder(&desktop);
    win::LPITEMIDLIST computer = nullptr;
    win::SHGetSpecialFolderLocation(nullptr, win::CSIDL_DRIVES, &computer);
    win::IShellFolder* drives = nullptr;
    ASSERT_EQ(desktop->BindToObject(computer, &drives), win::S_OK);
    for (const Case& c : cases) {
        win::LPITEMIDLIST relative = nullptr;
        win::ULONG eaten = 0;
        if (std::string(c.name) == "/") {
            ASSERT_EQ(drives->ParseDisplayName(nullptr, "/", &eaten, &relative, nullptr), win::S_OK);
        } else {
            // Volume items name their mount point; a missing one still has its item.
            win::IEnumIDList* items = nullptr;
            drives->EnumObjects(nullptr, win::SHCONTF_FOLDERS, &items);
            win::LPITEMIDLIST one = nullptr;
            win::ULONG got = 0;
            // Each call hands over one item that the loop then owns. Those that do not match are
            // freed at once; the matching one leaves the loop unfreed and is released at the end
            // of the case.
            while (items->Next(1, &one, &got) == win::S_OK) {
                std::string parsing;
                GetItemDisplayName(drives, one, win::SHGDN_FORPARSING, parsing);
                if (parsing == c.name) {
                    relative = one;
                    break;
                }
                win::ILFree(one);
            }
            items->Release();
        }
        ASSERT_NE(relative, nullptr) << c.name;
        // The type lookup needs a list that starts at the desktop, so the volume's item is joined
        // to the list of the computer. The result is a new list, freed apart from its two parts.
        win::LPITEMIDLIST absolute = win::ILCombine(computer, relative);
        std::string text;
        GetDriveTypeText(absolute, text);
        EXPECT_EQ(text, c.type) << c.name;
        // The record only borrows the folder and the lists here; they are released through their
        // own variables below.
        ShellTreeItem record{drives, relative, absolute};
        GetDriveColumnText(1, &record, text);
        EXPECT_EQ(text, c.type);
        // Sizes only for fixed drives.
        GetDriveColumnText(2, &record, text);
        // Compares two truths: the size text must be empty exactly when the volume is not the
        // root, which is the one fixed drive in the table.
        EXPECT_EQ(text.empty(), std::string(c.name) != "/") << c.name << " " << text;
        win::ILFree(absolute);
        win::ILFree(relative);
    }
    std::string text;
    // The computer itself is no volume, so it gets the text for system folders.
    GetDriveTypeText(computer, text);
    EXPECT_EQ(text, "System Folder");
    EXPECT_TRUE(IsOnNetworkDrive("/mnt/nas/a"));
    // "/mnt/nasty" begins with the same characters as "/mnt/nas" but is not inside it, so the
    // comparison has to respect whole path parts.
    EXPECT_FALSE(IsOnNetworkDrive("/mnt/nasty"));
    EXPECT_TRUE(IsRemovableOrCdromPath("/media/u/CD/x"));
    // Counting the root as 0, the network volume has position 1.
    EXPECT_EQ(FindFirstNetworkDrive(), 1);
    win::ULONGLONG bytes = 0;
    EXPECT_TRUE(GetPathDriveFreeSpace(TestPath("").c_str(), &bytes));
    EXPECT_GT(bytes, 0u);
    EXPECT_FALSE(GetPathDriveFreeSpace("/mnt/nas", &bytes));
    // A removable drive is ready when its volume reads; others always are.
    EXPECT_FALSE(IsDriveReady("/media/u/STICK/file"));
    EXPECT_TRUE(IsDriveReady("/mnt/nas/file"));
    EXPECT_TRUE(IsDriveReady(TestPath("")));
    (void)cd;
    drives->Release();
    desktop->Release();
    win::ILFree(computer);
}

TEST(ShellIcons, TypesGetThemeImagesAndUnknownNamesOurFallback) {
    hrbl::testing::EnsureGuiApp();
    win::HIMAGELIST small = win::GetSystemImageList(win::FALSE);
    win::HIMAGELIST large = win::GetSystemImageList(win::TRUE);
    int cx = 0, cy = 0;
    ASSERT_TRUE(win::ImageList_GetIconSize(small, &cx, &cy));
    EXPECT_EQ(cx, 16);
    ASSERT_TRUE(win::ImageList_GetIconSize(large, &cx, &cy));
    EXPECT_EQ(cx, 32);

    // The lookup goes by name and attributes alone, so none of these files has to exist. The two
    // results serve as reference values for the rest of the test.
    const int text = GetIconIndexByAttributes("notes.txt", 0);
    const int image = GetIconIndexByAttributes("photo.PNG", 0);
    // The same type, by another name, remote names with odd characters included.
    EXPECT_EQ(GetIconIndexByAttributes("-other notes.txt", 0), text);
    EXPECT_EQ(GetIconIndexByAttributes("Grüße.txt", 0), text);
    EXPECT_NE(text, image);
    // An index above kSysImageDesktop is taken as the sign that the type got an image of its own
    // and not one of the fixed ones.
    EXPECT_GT(text, win::kSysImageDesktop);
    EXPECT_GT(image, win::kSysImageDesktop);
    EXPECT_EQ(GetIconIndexByAttributes("no-such-type.zzqx", 0), win::kSysImageFile);
    // The directory attribute outweighs the name: despite its .txt ending, the item gets the
    // folder's image.
    EXPECT_EQ(GetIconIndexByAttributes("folder.txt", win::FILE_ATTRIBUTE_DIRECTORY), win::kSysImageFolder);
    EXPECT_EQ(GetOpenIconIndexByAttributes("folder.txt", win::FILE_ATTRIBUTE_DIRECTORY), win::kSysImageFolderOpen);
    // Both lists hold every index, each at its size, none blank.
    ASSERT_EQ(win::ImageList_GetImageCount(small), win::ImageList_GetImageCount(large));
    for (int index : {win::kSysImageFile, win::kSysImageFolder, text, image}) {
        for (win::HIMAGELIST list : {small, large}) {
            QImage shown = win::ImageList_GetImage(list, index);
            ASSERT_FALSE(shown.isNull()) << index;
            // Counts the clearly visible pixels. More than an eighth of the area is required: over
            // 32 of the 256 pixels in a small image, over 128 of the 1024 in a large one.
            int opaque = 0;
            for (int y = 0; y < shown.height(); ++y)
                for (int x = 0; x < shown.width(); ++x)
                    opaque += qAlpha(shown.pixel(x, y)) > 128;
            EXPECT_GT(opaque, shown.width() * shown.height() / 8) << index;
        }
    }
    // Types have their own images, not the generic file's.
    EXPECT_NE(win::ImageList_GetImage(small, image), win::ImageList_GetImage(small, text));
    EXPECT_NE(win::ImageList_GetImage(small, image), win::ImageList_GetImage(small, win::kSysImageFile));
    EXPECT_NE(win::ImageList_GetImage(large, image), win::ImageList_GetImage(large, win::kSysImageFile));
    // Overlay 4 is the program's mark: drawn over an image, it changes the lower left only.
    EXPECT_EQ(win::ImageList_GetOverlayImage(small, win::kSysOverlayMark), win::kSysImageOverlayMark);
    // Both images begin fully transparent and get the same icon, so a pixel that differs
    // afterwards can come only from the overlay.
    QImage plain(16, 16, QImage::Format_ARGB32), marked(16, 16, QImage::Format_ARGB32);
    plain.fill(Qt::transparent);
    marked.fill(Qt::transparent);
    {
        // The painters live in a block of their own so that both have finished drawing before the
        // pixels are read.
        QPainter p(&plain);
        win::ImageList_Draw(small, text, &p, 0, 0, win::ILD_NORMAL);
        QPainter q(&marked);
        win::ImageList_Draw(small, text, &q, 0, 0, win::INDEXTOOVERLAYMASK(win::kSysOverlayMark));
    }
    // Column 3, row 12 lies in the lower left, where the mark is drawn; column 12, row 3 in the
    // upper right has to stay as it was.
    EXPECT_NE(plain.pixel(3, 12), marked.pixel(3, 12));
    EXPECT_EQ(plain.pixel(12, 3), marked.pixel(12, 3));
    // By path: a real folder and file, and the virtual folders.
    const std::string file = TestPath("icons/readme.txt");
    WriteFile(file, "r");
    win::LPITEMIDLIST list = Parse(file);
    // A real file reached through its item list must get the same index as the bare name did
    // above.
    EXPECT_EQ(GetSmallIconIndex(list), text);
    char type[80];
    ASSERT_TRUE(GetItemTypeText(list, type));
    // The wording depends on the system's MIME database and language, so the test asks only for
    // some text.
    EXPECT_STRNE(type, "");
    win::ILFree(list);
    list = Parse(TestPath("icons"));
    EXPECT_EQ(GetSmallIconIndex(list), win::kSysImageFolder);
    EXPECT_EQ(GetSmallOpenIconIndex(list), win::kSysImageFolderOpen);
    win::ILFree(list);
    win::SHGetSpecialFolderLocation(nullptr, win::CSIDL_BITBUCKET, &list);
    EXPECT_EQ(GetSmallIconIndex(list), win::kSysImageRecycleBin);
    // The icon is a handle of the caller's own and is given back with DestroyShellIcon, separately
    // from the item list.
    win::HICON icon = GetSmallIcon(list);
    EXPECT_EQ(win::GetShellIconImage(icon).size(), QSize(16, 16));
    EXPECT_TRUE(win::DestroyShellIcon(icon));
    win::ILFree(list);
}

TEST(ShellIcons, NameLookupsGiveWhatTheFullTypeLookupGives) {
    hrbl::testing::EnsureGuiApp();
    // Suffixes shared with other globs, cases told apart, whole-name and
    // wildcard globs: the quick name lookup must agree with the type's own.
    const char* names[] = {"notes.txt", "CMakeLists.txt", "a.tar.gz", "x.gz",     "prog.C",      "prog.c",
                           "README",    "readme.md",      "lib.so.1", "old.txt~", "Makefile",    "makefile.am",
                           "UPPER.PNG", "1.2.3.txt",      "noext",    "-a.b c.txt", "Grüße.TXT", "000.vdr"};
    // The second round asks again for names already looked up, so an answer kept from the first
    // round has to agree as well.
    for (int round = 0; round < 2; ++round) {
        for (const char* name : names) {
            win::SHFILEINFO quick, full;
            // USEFILEATTRIBUTES makes the lookup work from the name, without a file on disk. The
            // call without SHGFI_TYPENAME comes first, so in the first round it cannot profit from
            // the full lookup of the same name.
            const win::UINT flags = win::SHGFI_SYSICONINDEX | win::SHGFI_SMALLICON | win::SHGFI_USEFILEATTRIBUTES;
            ASSERT_TRUE(win::SHGetFileInfo(name, 0, &quick, sizeof quick, flags));
            ASSERT_TRUE(win::SHGetFileInfo(name, 0, &full, sizeof full, flags | win::SHGFI_TYPENAME));
            EXPECT_EQ(quick.iIcon, full.iIcon) << name << " round " << round;
        }
    }
}

TEST(ShellDrops, DropBlocksCarryPathsIntoTheNameBuffer) {
    std::vector<ShellListItem> rows(3);
    rows[0].path = "/tmp/Grüße.txt";
    rows[1].path = "/tmp/with blank";
    rows[2].path = "/tmp/-dash";
    std::vector<const ShellListItem*> selected = {&rows[0], &rows[1], &rows[2]};
    win::HGLOBAL drop = ListSelectionToDropFiles(selected, 2);
    ASSERT_NE(drop, nullptr);
    // Three names of up to 260 bytes each, the 20-byte header and one closing NUL: the block has
    // to hold at least 801 bytes.
    EXPECT_GE(win::GlobalSize(drop), 3 * 260 + 21u);
    const auto* bytes = static_cast<const unsigned char*>(win::GlobalLock(drop));
    EXPECT_EQ(bytes[0], 20); // the names follow the 20-byte header
    EXPECT_EQ(bytes[16] | bytes[17] | bytes[18] | bytes[19], 0); // not wide
    EXPECT_STREQ(reinterpret_cast<const char*>(bytes) + 20, "/tmp/Grüße.txt");
    win::GlobalUnlock(drop);
    // The names are copied into the buffer behind g_hFileListBuffer, so the drop block can be
    // freed afterwards without affecting the list.
    ASSERT_TRUE(CopyDropFileList(drop));
    const char* names = static_cast<const char*>(win::GlobalLock(g_hFileListBuffer));
    EXPECT_EQ(CountNameList(names), 3);
    // The names stand one behind the other, each closed by a NUL, so the second begins one byte
    // after the end of the first.
    EXPECT_STREQ(names + std::strlen(names) + 1, "/tmp/with blank");
    win::GlobalUnlock(g_hFileListBuffer);
    win::GlobalFree(drop);
    // A block whose last name runs past its end gives only the whole names.
    win::HGLOBAL cut = win::GlobalAlloc(win::GHND, 28);
    auto* at = static_cast<unsigned char*>(win::GlobalLock(cut));
    at[0] = 20;
    std::memcpy(at + 20, "/a\0/bcde", 8);
    win::GlobalUnlock(cut);
    ASSERT_TRUE(CopyDropFileList(cut));
    EXPECT_EQ(CountNameList(static_cast<const char*>(win::GlobalLock(g_hFileListBuffer))), 1);
    win::GlobalUnlock(g_hFileListBuffer);
    win::GlobalFree(cut);
    // An empty selection gives no block at all, so callers have to check for null before they lock
    // it.
    EXPECT_EQ(ListSelectionToDropFiles({}, 2), nullptr);
}

TEST(ShellDrops, DeletingSelectedRowsAsksAndHonoursTheAnswer) {
    const std::string folder = TestPath("del/a folder", true);
    WriteFile(folder + "/inside.txt", "i");
    const std::string file = TestPath("del/-file.txt");
    WriteFile(file, "f");
    ShellListItem folderRow, fileRow;
    folderRow.path = folder;
    fileRow.path = file;

    // The script answers a message box whose text contains these words. With No, the call reports
    // FALSE and the folder must still be there.
    modal::Script(win::ModalKind::MessageBox, "remove the folder", {win::IDNO, {}});
    EXPECT_FALSE(DeleteSelectedListItems({&folderRow}, 2));
    // GetPathType returns 2 for a folder and 0 for a path that does not exist.
    EXPECT_EQ(GetPathType(folder), 2);
    modal::Script(win::ModalKind::MessageBox, "", {win::IDYES, {}});
    EXPECT_TRUE(DeleteSelectedListItems({&folderRow}, 2));
    EXPECT_EQ(GetPathType(folder), 0);
    // The record lists the dialogs in the order they appeared, so index 1 is the question answered
    // with Yes. The count of 2 relies on the record being empty when the test starts.
    std::vector<win::ModalRequest> seen = modal::Seen();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1].text, "Are you sure you want to remove the folder " + folder + " and all its contents?");
    EXPECT_EQ(seen[1].flags, win::MB_YESNO | win::MB_ICONINFORMATION);

    ShellListItem second;
    second.path = TestPath("del/second");
    WriteFile(second.path, "s");
    // Several items are covered by one question that names their number; one script is therefore
    // enough, and a single Yes deletes both files.
    modal::Script(win::ModalKind::MessageBox, "these 2 items", {win::IDYES, {}});
    EXPECT_TRUE(DeleteSelectedListItems({&fileRow, &second}, 2));
    EXPECT_EQ(GetPathType(file), 0);
    EXPECT_EQ(GetPathType(second.path), 0);
    EXPECT_EQ(modal::PendingScripts(), 0u);
}

TEST(ShellDialogs, ChoosingSeveralFilesGivesADropBlockAndKeepsTheFolder) {
    // Two of the three scripted values are file names, so the expected count is 2 and the middle
    // value must not turn up in the list.
    modal::Script(win::ModalKind::FileDialog, "Get File Name", {win::IDOK, {"/data/a.txt", "1", "/data/b c.txt"}});
    std::string path;
    int count = 0;
    win::HGLOBAL drop = ChooseLocalFiles(path, count);
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(count, 2);
    // With several files there is no single path to report, so the string stays empty and the
    // names travel in the drop block alone. With one file, as below, both are filled.
    EXPECT_TRUE(path.empty());
    ASSERT_TRUE(CopyDropFileList(drop));
    const char* names = static_cast<const char*>(win::GlobalLock(g_hFileListBuffer));
    EXPECT_STREQ(names, "/data/a.txt");
    // "/data/a.txt" has 11 characters, so with its NUL the next name begins at byte 12. The blank
    // in that name does not split it.
    EXPECT_STREQ(names + 12, "/data/b c.txt");
    win::GlobalUnlock(g_hFileListBuffer);
    win::GlobalFree(drop);
    std::vector<win::ModalRequest> seen = modal::Seen();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_NE(seen[0].flags & win::OFN_ALLOWMULTISELECT, 0u);

    modal::Script(win::ModalKind::FileDialog, "", {win::IDOK, {"/data/one.txt", "1"}});
    drop = ChooseLocalFiles(path, count);
    ASSERT_NE(drop, nullptr);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(path, "/data/one.txt");
    win::GlobalFree(drop);
    modal::Script(win::ModalKind::FileDialog, "", {win::IDCANCEL, {}});
    // After a cancel there is no block to free.
    EXPECT_EQ(ChooseLocalFiles(path, count), nullptr);
}

TEST(ShellFolders, SpecialFolderNamesComeFromTheNamespace) {
    // Each of the three calls stores its name in a global string, which is what the comparisons
    // below read.
    FillRecycleBinName();
    FillMyComputerName();
    FillNetworkNeighborhoodName();
    EXPECT_EQ(g_strRecycleBinName, "Trash");
    EXPECT_EQ(g_strMyComputerName, "Computer");
    EXPECT_EQ(g_strNetworkNeighborhoodName, "Network");
    std::string name;
    EXPECT_TRUE(GetMyComputerDisplayName(name));
    EXPECT_EQ(name, "Computer");
    // No desktop folder: no desktop directory either.
    EXPECT_FALSE(GetDesktopDirectory(name));
    ::mkdir((std::string(std::getenv("HOME")) + "/Desktop").c_str(), 0700);
    // The same call failed a moment ago and succeeds once the folder exists, so the answer must
    // not be remembered from the first attempt.
    EXPECT_TRUE(GetDesktopDirectory(name));
    EXPECT_EQ(name, std::string(std::getenv("HOME")) + "/Desktop");
}

TEST(PathFunctions, ItemListsOfOneFolderStayEqualWhenItsContentsChange) {
    const std::string root = TestPath("equal/inner", true);
    win::LPITEMIDLIST before = Parse(root);
    // New files change the folder's and its parent's times in the items.
    WriteFile(root + "/new.txt", "new");
    WriteFile(TestPath("equal") + "/beside.txt", "beside");
    // 1000 seconds after the epoch is far from the present, so the folder's time surely differs
    // between the two lists even when the test runs within one second.
    struct utimbuf stamp{1000, 1000};
    ::utime(root.c_str(), &stamp);
    win::LPITEMIDLIST after = Parse(root);
    // Guards against two empty lists, which would compare equal and prove nothing.
    ASSERT_NE(win::ILGetSize(before), 0u);
    EXPECT_TRUE(IsEqualItemIDList(before, after));
    EXPECT_TRUE(IsEqualItemIDList(before, before));
    const std::string sibling = TestPath("equal/inneR", true);
    win::LPITEMIDLIST other = Parse(sibling);
    win::LPITEMIDLIST parent = Parse(TestPath("equal"));
    EXPECT_FALSE(IsEqualItemIDList(before, other)); // names differ in case only
    EXPECT_FALSE(IsEqualItemIDList(before, parent)); // one item fewer
    EXPECT_FALSE(IsEqualItemIDList(before, nullptr));
    // The four lists are separate allocations, each one owned by the test.
    for (win::LPITEMIDLIST list : {before, after, other, parent})
        win::ILFree(list);
}

TEST(PathFunctions, FolderPathsListsAndLongFolders) {
    // A valid folder path is absolute and has at least one name below the root, so "/" alone
    // fails. Doubled slashes, wildcards, quotes, angle brackets and the bar are refused too, while
    // blanks and a leading dash are allowed.
    struct Case {
        const char* path;
        bool valid;
    } cases[] = {
        {"/home/u", true},       {"/a", true},          {"/", false},       {"", false},
        {"relative/x", false},   {"/a//b", false},      {"/a?b", false},    {"/a*", false},
        {"/a\"b", false},        {"/a<b>", false},      {"/a|b", false},    {"/with blank/-dash", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsValidFolderPath(c.path) != 0, c.valid) << c.path;

    // The list holds four entries with the newest in front. Adding a fifth pushes out the oldest,
    // "one", which leaves five, four, three, two.
    CBFFileList list(4);
    for (const char* text : {"one", "two", "three", "four", "five"})
        list.AddToFront(text);
    EXPECT_EQ(list[0], "five");
    EXPECT_EQ(list[3], "two");
    // Removing index 1 takes out "four"; "three" and "two" move up and the last place becomes
    // empty. Adding "six" then fills the list to six, five, three, two and sets m_current from 3
    // back to 0.
    list.m_current = 3;
    list.Remove(1);
    EXPECT_EQ(list[1], "three");
    EXPECT_EQ(list[2], "two");
    EXPECT_EQ(list[3], "");
    list.AddToFront("six");
    EXPECT_EQ(list.m_current, 0u);
    EXPECT_EQ(list[3], "two");

    std::string slash = "/a";
    // The result is the new length: "/a" becomes "/a/" with 3 characters, and the second call
    // finds the slash there and adds none.
    EXPECT_EQ(EnsureTrailingSlash(slash), 3u);
    EXPECT_EQ(EnsureTrailingSlash(slash), 3u);

    // Folders deeper than one system call takes: each level made in turn.
    std::string deep = TestPath("deep", true);
    // 200 characters stay below the usual limit of 255 for one name, so it is the length of the
    // whole path that puts CreateDirectoryLong to the test.
    const std::string level(200, 'd');
    std::vector<std::string> made;
    // Each round adds 201 characters until the path passes 5000, well beyond the 4096 that Linux
    // accepts in one call. The path of every level is kept, because their number controls the
    // removal below.
    while (deep.size() < 5000) {
        deep += "/" + level;
        ASSERT_TRUE(CreateDirectoryLong(deep)) << deep.size();
        made.push_back(deep);
    }
    EXPECT_FALSE(CreateDirectoryLong(deep)); // there already
    // Take the levels down again from the top, so the test's cleanup can.
    ASSERT_EQ(::rename(made[0].c_str(), TestPath("deep/top").c_str()), 0);
    int fd = ::open(TestPath("deep/top").c_str(), O_RDONLY | O_DIRECTORY);
    // The full paths are too long to open, so each level is opened relative to the one above it.
    // Entry 0 is the renamed top folder. The deepest level gets no descriptor, as nothing has to
    // be removed from inside it.
    std::vector<int> fds = {fd};
    for (std::size_t i = 1; i + 1 < made.size(); ++i)
        fds.push_back(::openat(fds.back(), level.c_str(), O_RDONLY | O_DIRECTORY));
    // Runs from the deepest descriptor back to the top, because a folder can be removed only when
    // it is empty. Descriptor i removes the level below it and is then closed; the top folder
    // itself remains for the cleanup.
    for (std::size_t i = fds.size(); i-- > 0;) {
        EXPECT_EQ(::unlinkat(fds[i], level.c_str(), AT_REMOVEDIR), 0);
        ::close(fds[i]);
    }
}

namespace {

// Collects the calls as "tag verb target". It is kept apart from the handlers, so the record
// survives their release.
struct Invoked {
    std::vector<std::string> calls;
};
Invoked g_invoked;

// A handler that adds two items and records what it is asked.
class TwoItemHandler final : public DragDropHandler {
public:
    TwoItemHandler(std::string tag, std::string target) : m_tag(std::move(tag)), m_target(std::move(target)) {}
    // Uses the ids first and first + 1 and returns how many it took, which lets the ids of the
    // next handler follow without a gap or an overlap.
    int QueryContextMenu(std::vector<MenuItemCaption>& menu, win::UINT first, win::UINT) override {
        menu.push_back({first, m_tag + " one"});
        menu.push_back({first + 1, m_tag + " two"});
        return 2;
    }
    // The verb counts from the handler's own first item: 0 for the item ending in "one", 1 for the
    // item ending in "two", whatever ids the menu gave them.
    void InvokeCommand(win::UINT verb, win::HWND) override {
        g_invoked.calls.push_back(m_tag + " " + std::to_string(verb) + " " + m_target);
    }

private:
    std::string m_tag, m_target;
};

// Of the three arguments the maker passes on the target alone; it shows up in the recorded calls.
// The tag tells which class was made.
std::unique_ptr<DragDropHandler> MakeA(const std::string& target, const std::vector<std::string>&, const std::string&) {
    return std::make_unique<TwoItemHandler>("A", target);
}
std::unique_ptr<DragDropHandler> MakeB(const std::string& target, const std::vector<std::string>&, const std::string&) {
    return std::make_unique<TwoItemHandler>("B", target);
}

// Creates the key if needed and stores the bytes with their exact length, so NULs inside or at the
// end reach the registry. A failed ASSERT leaves this helper but not the calling test.
void SetValue(win::HKEY root, const std::string& subkey, win::DWORD type, const std::string& bytes) {
    win::HKEY key = nullptr;
    ASSERT_EQ(win::RegCreateKeyEx(root, subkey.c_str(), 0, nullptr, 0, win::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              win::ERROR_SUCCESS);
    win::RegSetValueEx(key, "", 0, type, reinterpret_cast<const win::BYTE*>(bytes.data()), win::DWORD(bytes.size()));
    win::RegCloseKey(key);
}

} // namespace

TEST(ShellRegistry, FirstValueTextsByType) {
    // The byte counts are given explicitly because a string made from the bare literal would end
    // at its first NUL. The DWORD is stored lowest byte first: 2a 00 00 01 is 0x0100002a, or
    // 16777216 + 42 = 16777258. Binary data shows two hex digits and a blank per byte, and a
    // multi-string puts each part in quotes.
    struct Case {
        win::DWORD type;
        std::string bytes;
        const char* text;
    } cases[] = {
        {win::REG_SZ, std::string("{1234}\0", 7), "{1234}"},
        {win::REG_DWORD, std::string("\x2a\x00\x00\x01", 4), "16777258"},
        {win::REG_BINARY, std::string("\x01\xab\x00", 3), "01 ab 00 "},
        {win::REG_MULTI_SZ, std::string("one\0two\0\0", 9), "{ \"one\"  \"two\"  }"},
    };
    int n = 0;
    for (const Case& c : cases) {
        // Every case gets a key of its own, so the first value found there is the one just
        // written.
        const std::string subkey = "Software\\Harborline\\Values\\" + std::to_string(n++);
        SetValue(win::HKEY_CURRENT_USER, subkey, c.type, c.bytes);
        std::string text;
        ASSERT_TRUE(ReadFirstRegistryValueText(subkey.c_str(), win::HKEY_CURRENT_USER, nullptr, text)) << c.text;
        EXPECT_EQ(text, c.text);
    }
    std::string text;
    EXPECT_FALSE(ReadFirstRegistryValueText("Software\\Harborline\\None", win::HKEY_CURRENT_USER, nullptr, text));
}

TEST(ShellDrops, DragDropHandlersAddItemsAndRunTheChosenOne) {
    const std::string base = "Directory\\shellex\\DragDropHandlers\\";
    SetValue(win::HKEY_CLASSES_ROOT, base + "First", win::REG_SZ, std::string("{A}\0", 4));
    SetValue(win::HKEY_CLASSES_ROOT, base + "Second", win::REG_SZ, std::string("{B}\0", 4));
    // No maker is registered for this class, so its entry has to be passed over; the two known
    // classes still give two handlers.
    SetValue(win::HKEY_CLASSES_ROOT, base + "Unknown", win::REG_SZ, std::string("{none}\0", 7));
    RegisterDragDropHandlerClass("{A}", MakeA);
    RegisterDragDropHandlerClass("{B}", MakeB);
    std::vector<MenuItemCaption> menu = {{1, "&Copy Here"}, {2, "&Move Here"}, {3, "Cancel"}};
    // The handlers are kept in a global, so any left from earlier use are dropped before new ones
    // are counted.
    ReleaseDragDropHandlers();
    AddDragDropHandlerItems(menu, "/target", {"/a"});
    ASSERT_EQ(g_dragDropHandlers.handlers.size(), 2u);
    // The menu's own three items stay in front, followed by two from each handler.
    ASSERT_EQ(menu.size(), 7u);
    // A handler item's id is its position in the menu plus 1003, so position 3 gets 1006 and
    // position 5 gets 1008. That keeps the ids clear of the menu's own 1 to 3.
    EXPECT_EQ(menu[3].id, 3u + 1003);
    EXPECT_EQ(menu[5].id, 5u + 1003);
    g_invoked.calls.clear();
    // Position 6 has id 1009. The second handler starts at 1008, so it is called with verb 1;
    // position 3 is the first handler's first item and gives verb 0.
    EXPECT_TRUE(InvokeDragDropHandlerItem(menu[6].id, nullptr));
    EXPECT_TRUE(InvokeDragDropHandlerItem(menu[3].id, nullptr));
    EXPECT_FALSE(InvokeDragDropHandlerItem(2, nullptr)); // one of the menu's own
    // Positions end at 6, so this id is one past the last item and belongs to no handler.
    EXPECT_FALSE(InvokeDragDropHandlerItem(7 + 1003, nullptr));
    EXPECT_EQ(g_invoked.calls, (std::vector<std::string>{"B 1 /target", "A 0 /target"}));
    ReleaseDragDropHandlers();
    EXPECT_TRUE(g_dragDropHandlers.handlers.empty());
    // The makers are registered for the whole process, so they are replaced by null to keep later
    // tests from making these handlers.
    RegisterDragDropHandlerClass("{A}", nullptr);
    RegisterDragDropHandlerClass("{B}", nullptr);
}
