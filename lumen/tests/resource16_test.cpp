// The 16-bit resource viewer: the list of each resource kind, bounded by
// its data; the pictures of icons and cursors; DisplayResource's windows
// for every kind of a hand-made NE program, seen through the modal gate.
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QWidget>

#include "lumen/exeinfo.h"
#include "lumen/lumen32.h"
#include "lumen/resource16.h"
#include "lumen/tests/ensuregui.h"
#include "lumen/tests/neprogram.h"
#include "platform/base/modal.h"
#include "platform/gdi/icon.h"
#include "platform/ui/dialog.h"
#include "platform/ui/listbox.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowclass.h"
#include "shared/viewercontext.h"

namespace {

using namespace win;
using lumen_testing::NeResource;

// Runs one lister and returns the lines it wrote. The size is passed apart from the vector so that
// a test can claim fewer bytes than exist and see where the listing ends. ListStringTable takes a
// block number as well, so it is called directly.
std::vector<std::string> Lines(void (*list)(const std::uint8_t*, std::size_t, lumen::ListingWriter&),
                               const std::vector<std::uint8_t>& data, std::size_t size) {
    std::vector<std::string> lines;
    // The writer is given the address of the vector, which therefore has to outlive it.
    lumen::ListingWriter out(&lines);
    list(data.data(), size, out);
    return lines;
}

// Finds the first resource of a type, given as the plain number without the 0x8000 bit that Show
// uses. The reference points into the caller's vector, so that vector must be kept in a variable
// and not be a temporary.
const NeResource& Resource(const std::vector<NeResource>& all, unsigned type) {
    for (const NeResource& r : all)
        if (r.type == type)
            return r;
    // A missing type ends the test through the exception, since there is no entry to return a
    // reference to.
    throw std::runtime_error("no such resource");
}

// Puts the heading and a rule of 63 dashes before the rows. This is why the line counts below are
// two higher than the number of entries, and why the first row is lines[2].
std::vector<std::string> WithHeader(const char* header, std::vector<std::string> rows) {
    rows.insert(rows.begin(), {header, std::string(63, '-')});
    return rows;
}

TEST(Resource16Lists, EachKindListsItsEntries) {
    const std::vector<NeResource> all = lumen_testing::StandardResources();
    std::vector<std::string> strings;
    lumen::ListingWriter out(&strings);
    const auto& table = Resource(all, 6).data;
    // A block holds 16 strings, and block 2 starts at (2 - 1) * 16 = 0x10. Ordinals without text
    // are left out but still counted: Berth follows Quay as 0x13.
    lumen::ListStringTable(table.data(), table.size(), 2, out);
    EXPECT_EQ(strings, WithHeader("Ordinal  String", {"0x10   Quay", "0x13   Berth", "0x15   Tide", "0x1a   Anchor",
                                                      "0x1f   Pier"}));
    struct Case {
        unsigned type;
        void (*list)(const std::uint8_t*, std::size_t, lumen::ListingWriter&);
        std::vector<std::string> expected;
    };
    // Spaces are part of the expected rows, including those at the end where the flag columns are
    // empty. The accelerator flags 9 are 1 for VIRTKEY plus 8 for CONTROL.
    const Case cases[] = {
        {15, lumen::ListNameTable,
         WithHeader("Type#    ID       Resource Type        Resource Name",
                    {"0x8003   0x8001   ICON                 HARBOUR_ICON",
                     "0x01   0x8002   MYDATA               LOGO"})},
        {14, lumen::ListIconGroup,
         WithHeader("Width  Height  Colors  Planes  Bits/Pel  Size(bytes)  Ordinal",
                    {" 16      16      16      1       4        296         0x01"})},
        {12, lumen::ListCursorGroup,
         WithHeader("Width  Height  Planes  Bits/Pel  Size(bytes)  Ordinal",
                    {" 16      16      1       1        176         0x01"})},
        {9, lumen::ListAccelerators,
         WithHeader("Event   ID      Flags", {"0x53  0xc8  (  9) VIRTKEY           CONTROL          ",
                                             "0x74  0xc9  (  1) VIRTKEY" + std::string(28, ' ')})},
    };
    for (const Case& c : cases) {
        const auto& data = Resource(all, c.type).data;
        EXPECT_EQ(Lines(c.list, data, data.size()), c.expected) << c.type;
    }
    const auto& fonts = Resource(all, 7).data;
    const std::vector<std::string> fontLines = Lines(lumen::ListFontDirectory, fonts, fonts.size());
    // The font listing has its own heading, so WithHeader does not apply. A zero is printed
    // without 0x, as in 0000, and an empty device name still gets its line.
    const std::vector<std::string> expectedFont = {
        "Font Entry #1",
        std::string(63, '-'),
        "(c) Harbour Type",
        "Ordinal: 0x07    Version:  0x300    Size: 0x001234",
        "Type:      0000    Points:   0x0a    VertRes:  0x60    HorzRes:  0x60",
        "Ascent:    0x0d    IntLead:  0x02    ExtLead:  0x01",
        "Italic:    0x01    Underline:0000    StrikeOut:0000",
        "Weight:    0x190    CharSet:  0000    PixWidth: 0000    PixHeight: 0x10",
        "Pitch:     0x22    AveWidth: 0x07    MaxWidth: 0x09",
        "FirstChar: 0x20    LastChar: 0xff    DefChar:  0x80    BreakChar: 0x20",
        "WidthBytes:0000    Device: 00000000  Face: 0x000076",
        "DeviceName: ",
        "FaceName:   Harbour Sans",
    };
    EXPECT_EQ(fontLines, expectedFont);
}

// Counts, strings and names end at the resource's data size.
TEST(Resource16Lists, CountsAndStringsStopAtTheDataSize) {
    const std::vector<NeResource> all = lumen_testing::StandardResources();
    // Accelerators without an entry marked last: the data's end ends them.
    std::vector<std::uint8_t> accel = Resource(all, 9).data;
    // Byte 5 is the flags byte of the second entry, since an entry takes five bytes. Writing plain
    // 0x01 there removes the mark of the last entry.
    accel[5] = 0x01;
    // Two heading lines and two entries.
    EXPECT_EQ(Lines(lumen::ListAccelerators, accel, accel.size()).size(), 4u);
    // Seven bytes hold one entry of five; the two left over are not enough for another, so one row
    // remains.
    EXPECT_EQ(Lines(lumen::ListAccelerators, accel, 7).size(), 3u);
    // A group claiming 0xFFFF entries lists those its data holds.
    std::vector<std::uint8_t> group = Resource(all, 14).data;
    // The count is the third word of the group's header, at offset 4.
    lumen_testing::Set16(group, 4, 0xFFFF);
    // Six bytes of header and one entry of 14 make 20, so one row follows the two heading lines
    // whatever the count claims.
    EXPECT_EQ(Lines(lumen::ListIconGroup, group, group.size()).size(), 3u);
    // At 19 bytes the entry is one byte short and is left out whole. The heading is still written.
    EXPECT_EQ(Lines(lumen::ListIconGroup, group, 19).size(), 2u);
    // A string whose length runs past the end is cut there.
    std::vector<std::uint8_t> strings = {3, 'Q', 'u', 'a', 200, 'B', 'e'};
    std::vector<std::string> lines;
    lumen::ListingWriter out(&lines);
    lumen::ListStringTable(strings.data(), strings.size(), 1, out);
    EXPECT_EQ(lines, WithHeader("Ordinal  String", {"0000   Qua", "0x01   Be"}));
    // A name record longer than the data, and fonts past the end.
    std::vector<std::uint8_t> names = Resource(all, 15).data;
    // The first word is the record's length. The record is still listed once, and the search for a
    // next one ends with the data.
    lumen_testing::Set16(names, 0, 0x7FFF);
    EXPECT_EQ(Lines(lumen::ListNameTable, names, names.size()).size(), 3u);
    std::vector<std::uint8_t> fonts = Resource(all, 7).data;
    // The first word is the number of fonts. The 13 lines are those of the one font present.
    lumen_testing::Set16(fonts, 0, 0xFFFF);
    EXPECT_EQ(Lines(lumen::ListFontDirectory, fonts, fonts.size()).size(), 13u);
    // With 100 bytes the font's entry is incomplete and nothing is written, not even its heading,
    // unlike the icon group above.
    EXPECT_TRUE(Lines(lumen::ListFontDirectory, fonts, 100).empty());
}

using lumentest::EnsureGui;

// Icon masks use rows padded to 32 bits: the picture's top four rows are
// transparent, over white and over black alike.
TEST(Resource16Pictures, IconsKeepTheirMaskRowsAndIncompleteImagesMakeNone) {
    std::vector<std::uint8_t> image = lumen_testing::IconImage16();
    // The last two members are the size and the start of the image data. The three null ones play
    // no part in making the picture here.
    lumen::ResourceViewContext context{nullptr, nullptr, nullptr, image.size(), image.data()};
    HICON icon = lumen::MakeResourceIcon(context);
    ASSERT_NE(icon, nullptr);
    // The 16-pixel image is brought to 32 by 32, so each source pixel covers two by two in the
    // probes below.
    EXPECT_EQ(gdi::IconSize(icon), QSize(32, 32));
    // Drawn over two backgrounds, a transparent pixel takes the colour of each while an opaque one
    // looks the same in both.
    const QImage overWhite = gdi::IconImage(icon, 0xFFFFFF), overBlack = gdi::IconImage(icon, 0x000000);
    struct Probe {
        int x, y;
        QRgb white, black;
    };
    // Halving a probe gives its source pixel: y 6 is row 3, the last transparent one, and y 12 is
    // row 6, inside the coloured part. x 4 and 28 are columns 2 and 14, one in each half.
    const Probe probes[] = {
        {4, 2, 0xFFFFFF, 0x000000},  // transparent top
        {28, 6, 0xFFFFFF, 0x000000},
        {4, 12, 0xFF0000, 0xFF0000}, // red left half
        {28, 30, 0x0000FF, 0x0000FF}, // blue right half
    };
    for (const Probe& p : probes) {
        // The mask drops the alpha byte, so only the colour is compared.
        EXPECT_EQ(overWhite.pixel(p.x, p.y) & 0xFFFFFF, p.white) << p.x << "," << p.y;
        EXPECT_EQ(overBlack.pixel(p.x, p.y) & 0xFFFFFF, p.black) << p.x << "," << p.y;
    }
    DestroyIcon(icon);
    // The AND rows are the image's last bytes: one byte short and there is no icon.
    for (std::size_t cut : {image.size() - 1, std::size_t(40), std::size_t(0)}) {
        // Only the claimed size shrinks; the pointer still leads to the full image. The cuts are
        // one byte short, 40 bytes for a header alone, and nothing.
        lumen::ResourceViewContext shortContext{nullptr, nullptr, nullptr, cut, image.data()};
        EXPECT_EQ(lumen::MakeResourceIcon(shortContext), nullptr) << cut;
    }
    const std::vector<NeResource> all = lumen_testing::StandardResources();
    const auto& cursor = Resource(all, 1).data;
    lumen::ResourceViewContext cursorContext{nullptr, nullptr, nullptr, cursor.size(), cursor.data()};
    HCURSOR made = lumen::MakeResourceCursor(cursorContext);
    ASSERT_NE(made, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(made, &info));
    // A cursor reports fIcon as false; only then do the hotspot fields describe a point chosen in
    // the resource.
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 6u); // 3 of 16 pixels at the 32-pixel cursor size
    // Scaled like the horizontal one: row 5 of 16 becomes 10 of 32.
    EXPECT_EQ(info.yHotspot, 10u);
    DestroyCursor(made);
}

// The program, parsed, and what each DisplayResource call showed.
struct Program16 {
    // Builds the program file, parses it and takes over modal dialogs for the object's lifetime.
    // The version defaults to 3.10; a test that needs an older program passes its own numbers.
    explicit Program16(std::uint8_t major = 3, std::uint8_t minor = 10) {
        EnsureGui();
        // The library's global state points at a member of this object, so the destructor has to
        // clear it, and two of these objects must not be alive together.
        lumen::State().context = &context;
        lumen_testing::NeProgram program;
        program.windowsMajor = major;
        program.windowsMinor = minor;
        program.resources = lumen_testing::StandardResources();
        const std::vector<std::uint8_t> bytes = lumen_testing::BuildNeProgram(program);
        // The name is fixed, so each test that builds a program writes over the file of the one
        // before.
        path = ::testing::TempDir() + "/program16.exe";
        std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
        // The parsed information belongs to this object and is released in the destructor.
        info = lumen::ParseExecutable(path.c_str());
        // The presenter (not a script) plays the user: it notes the dialog's caption and
        // the lines of its list (or its picture) and presses OK.
        modal_testing::SetStrict(false);
        // The presenter captures this object, so it must be removed before the object goes away.
        SetModalPresenter([this](const ModalRequest& request) {
            captions.push_back(request.caption);
            // Captions pile up over several calls, while lines and picture are cleared each time
            // and show just the latest dialog.
            lines.clear();
            picture = QImage();
            if (CDialog* dialog = CDialog::Running()) {
                // Control 3100 is the list. A dialog without it is one that draws, so its window
                // is captured as an image instead.
                if (HWND list = GetDlgItem(dialog->GetSafeHwnd(), 3100))
                    lines = static_cast<CListBox*>(CWnd::FromHandle(list))->Lines();
                else
                    picture = dialog->Dialog()->grab().toImage();
            }
            // The answer ends the modal call, so DisplayResource returns to the test instead of
            // waiting for a user.
            return ModalAnswer{IDOK, {}};
        });
    }
    ~Program16() {
        // Removed first, so that nothing can call into the object while the rest is being taken
        // down.
        SetModalPresenter(nullptr);
        // Strict mode is switched back on for the tests that follow: a dialog nobody expects then
        // fails the test and is named by its caption.
        modal_testing::SetStrict(true, [](const ModalRequest& request) {
            ADD_FAILURE() << "unexpected dialog: \"" << request.caption << "\"";
        });
        lumen::FreeExeInfoMemory(info);
        lumen::State().context = nullptr;
    }
    // Displays the first entry of the given type and returns DisplayResource's result. Numbered
    // types carry the bit 0x8000 in the file, so icons are 0x8003 and not 3.
    int Show(std::uint16_t typeId) {
        for (lumen::NeResourceType& type : info->resourceTypes)
            if (type.typeId == typeId)
                return lumen::DisplayResource(nullptr, info, &type, &type.entries.front());
        ADD_FAILURE() << "no type " << typeId;
        // Neither 0 nor 1, so a missing type also fails the caller's comparison.
        return -1;
    }

    ViewerContext context{};
    std::string path;
    lumen::ExeInfo* info = nullptr;
    std::vector<std::string> captions;
    std::vector<std::string> lines;
    QImage picture;
};

TEST(DisplayResource, ShowsEveryKindOfA16BitProgram) {
    Program16 program;
    ASSERT_TRUE(lumen::IsExeInfo(program.info));
    struct Case {
        std::uint16_t type;
        const char* caption;
        // The count includes the two lines above the rows: five strings give 7.
        std::size_t lines;
        const char* firstRow;
    };
    const Case cases[] = {
        {0x8006, "Viewing String Table", 7, "0x10   Quay"},
        {0x8009, "Viewing Accelerator Table", 4, "0x53  0xc8  (  9) VIRTKEY           CONTROL          "},
        {0x8007, "Viewing Font Directory", 13, "(c) Harbour Type"},
        {0x800C, "Viewing Cursor Group", 3, " 16      16      1       1        176         0x01"},
        {0x800E, "Viewing Icon Group", 3, " 16      16      16      1       4        296         0x01"},
        {0x800F, "Viewing NAMETABLE", 4, "0x8003   0x8001   ICON                 HARBOUR_ICON"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(program.Show(c.type), 1) << c.caption;
        ASSERT_FALSE(program.captions.empty());
        EXPECT_EQ(program.captions.back(), c.caption);
        // ASSERT, because the next check reads lines[2] and needs the list to be that long.
        ASSERT_EQ(program.lines.size(), c.lines) << c.caption;
        EXPECT_EQ(program.lines[2], c.firstRow) << c.caption;
    }
    // Icons and cursors: drawn over the white half and over the black half.
    for (std::uint16_t type : {std::uint16_t(0x8003), std::uint16_t(0x8001)}) {
        EXPECT_EQ(program.Show(type), 1);
        EXPECT_EQ(program.captions.back(), type == 0x8003 ? "Viewing Icon" : "Viewing Cursor");
        ASSERT_FALSE(program.picture.isNull());
        // Wide enough for the probes at 14 pixels into each half to stay within it.
        EXPECT_GE(program.picture.width(), 250);
        // The picture starts 10 pixels from the left and the top of its half. The point (4, 30)
        // inside it lies in the red lower left part of the icon. The second half repeats this from
        // the middle of the window.
        const QRgb onWhite = program.picture.pixel(10 + 4, 10 + 30) & 0xFFFFFF;
        const QRgb onBlack = program.picture.pixel(program.picture.width() / 2 + 10 + 4, 10 + 30) & 0xFFFFFF;
        // Only the icon's colours are checked; for the cursor it is enough that a picture of
        // sufficient width appeared.
        if (type == 0x8003) {
            EXPECT_EQ(onWhite, 0xFF0000u);
            EXPECT_EQ(onBlack, 0xFF0000u);
            // The transparent top shows each half's own colour.
            EXPECT_EQ(program.picture.pixel(14, 12) & 0xFFFFFF, 0xFFFFFFu);
            // The point (4, 2) of the icon lies in its transparent rows, so here the black
            // background shows through.
            EXPECT_EQ(program.picture.pixel(program.picture.width() / 2 + 14, 12) & 0xFFFFFF, 0x000000u);
        }
    }
    // Menus and dialogs are not shown; a named type has no view.
    const std::size_t shown = program.captions.size();
    // Menus and dialogs return 1 like the kinds that are shown, so the result alone does not tell
    // whether a window appeared. The caption count kept above does.
    EXPECT_EQ(program.Show(0x8004), 1);
    EXPECT_EQ(program.Show(0x8005), 1);
    for (lumen::NeResourceType& type : program.info->resourceTypes) {
        // Without the bit 0x8000 the type is a named one, such as MYDATA. It returns 0.
        if (!(type.typeId & 0x8000)) {
            EXPECT_EQ(lumen::DisplayResource(nullptr, program.info, &type, &type.entries.front()), 0);
        }
    }
    EXPECT_EQ(program.captions.size(), shown);
}

TEST(DisplayResource, ABitmapShowsInAPopupUntilItIsClosed) {
    Program16 program;
    QImage shown;
    // Set before the call, because Show does not return until the popup is closed. The timer fires
    // in the event loop that runs meanwhile, and closing the window there is what lets the call
    // end.
    QTimer::singleShot(50, [&] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible() && w->windowTitle() == "Viewing Bitmap") {
                // The image has to be taken before the window closes.
                shown = w->grab().toImage();
                w->close();
            }
    });
    EXPECT_EQ(program.Show(0x8002), 1);
    // Still null if the timer found no visible window with that title.
    ASSERT_FALSE(shown.isNull());
    EXPECT_EQ(shown.pixel(3, 3) & 0xFFFFFF, 0x00C800u); // the green DIB at the top left
    // Once the call has returned, no visible popup with that title may be left.
    for (QWidget* w : QApplication::topLevelWidgets())
        EXPECT_FALSE(w->isVisible() && w->windowTitle() == "Viewing Bitmap");
}

TEST(DisplayResource, RefusesWindows2ProgramsAndMissingArguments) {
    Program16 old(2, 11);
    // The program parses well in spite of its version, so the refusal below comes from
    // DisplayResource and not from a failed read.
    ASSERT_TRUE(lumen::IsExeInfo(old.info));
    lumen::NeResourceType& type = old.info->resourceTypes.front();
    EXPECT_EQ(lumen::DisplayResource(nullptr, old.info, &type, &type.entries.front()), 0);
    EXPECT_EQ(lumen::DisplayResource(nullptr, old.info, &type, nullptr), 0);
    EXPECT_EQ(lumen::DisplayResource(nullptr, nullptr, &type, &type.entries.front()), 0);
    // A refusal is silent: the result is 0 and no dialog reaches the presenter.
    EXPECT_TRUE(old.captions.empty());
}

} // namespace
