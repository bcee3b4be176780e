// The dBASE table, font and Photo CD viewers: listings against dbfread's
// reading of generated tables, a font whose full name exists only in
// UTF-16, the resolution a drawing area chooses, and damaged inputs.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QWidget>

#include "lumen/dbfviewer.h"
#include "lumen/fontviewer.h"
#include "lumen/lumen32.h"
#include "lumen/pcdimage.h"
#include "lumen/tests/printsupport.h"
#include "lumen/tests/recordpane.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/gdi/dc.h"
#include "platform/ui/listbox.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using hrbl::testing::Quote;
using hrbl::testing::TestPath;
using lumentest::Capture;

std::string Media(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/media/" + name;
}

// Reads the file as raw bytes through stream iterators. A file that cannot be opened gives an
// empty vector, not an error.
Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of its statement, before the
// path is returned. A caller can open the file at once, and a second call with the same name
// replaces the contents.
std::string WriteAll(const std::string& name, const Bytes& bytes) {
    const std::string path = TestPath(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// While it lives, a pane lends its own context to the shared library state. The destructor sets
// that pointer to null instead of restoring an earlier one, so a test should hold one pane at a
// time.
struct Pane : lumentest::RecordPane {
    explicit Pane(int width = 400, int height = 200) : RecordPane(width, height) {
        lumen::State().context = &context;
    }
    ~Pane() { lumen::State().context = nullptr; }
    // Reads the rows back from the list box that the viewer left in the pane's record. LB_GETTEXT
    // is given no buffer size, so a row must fit in 1023 characters and its terminator.
    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        auto list = record.ChildWindow.Get<win::HWND>(PaneHandle::Kind::Window);
        const int n = static_cast<int>(win::SendMessage(list, win::LB_GETCOUNT, 0, 0));
        for (int i = 0; i < n; ++i) {
            char text[1024] = {};
            win::SendMessage(list, win::LB_GETTEXT, static_cast<win::WPARAM>(i), reinterpret_cast<win::LPARAM>(text));
            lines.push_back(text);
        }
        return lines;
    }
    QImage Image() const { return win::WindowBackBuffer(window.m_hWnd); }
    ViewerContext context{};
};

// Collects the rows in a vector instead of a list box, so a table can be listed without a pane.
// The return code is handed over only when the caller asks for it.
std::vector<std::string> Listing(const std::string& path, int* result = nullptr) {
    std::vector<std::string> lines;
    lumen::ListingWriter out(&lines);
    const int r = lumen::ListDbfTable(path.c_str(), out, nullptr);
    if (result)
        *result = r;
    return lines;
}

// dbfread's reading: "-" per deleted record, then per valid record "+"
// and a line "\tNAME value" per field.
std::vector<std::string> OracleRecords(const std::string& path) {
    // With raw=True the values stay undecoded bytes and keep their padding, as the viewer's rows
    // do. The name is padded to 11 characters and one space follows, so NAME is followed by eight
    // spaces before its value.
    const std::string script =
        "import dbfread,sys\n"
        "t=dbfread.DBF(sys.argv[1],raw=True,load=True)\n"
        "for r in t.deleted: print('-')\n"
        "for r in t.records:\n"
        "  print('+')\n"
        "  for f in t.fields: print('\\t%s %s'%(f.name.ljust(11),r[f.name].decode('latin-1')))\n";
    const std::string out = Capture("/usr/bin/python3 -c " + Quote(script) + " " + Quote(path));
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < out.size()) {
        // When the last line has no newline, find gives npos. The substr then takes all that is
        // left, and setting the position to the end stops the loop.
        const std::size_t end = out.find('\n', at);
        lines.push_back(out.substr(at, end - at));
        at = end == std::string::npos ? out.size() : end + 1;
    }
    return lines;
}

TEST(DisplayDBF, ListsHeaderFieldsAndRecordsAsDbfreadReadsThem) {
    for (const char* name : {"people.dbf", "people8b.dbf", "peoplef5.dbf"}) {
        SCOPED_TRACE(name);
        Pane pane;
        ASSERT_EQ(lumen::DisplayDBF(pane.window.m_hWnd, Media(name).c_str()), 1);
        EXPECT_EQ(pane.record.PaneState, 6);
        const std::vector<std::string> lines = pane.Lines();
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[3], "#\tField Name\tType\tWidth\tDec");
        // The records in the oracle's order: deleted ones (a heading
        // alone) first, then the valid ones with their fields.
        std::vector<std::vector<std::string>> records;
        // A heading opens a new record and the rows after it belong to that record. Rows before
        // the first heading, the counts and the field table, are dropped because there is no
        // record yet to hold them.
        for (const std::string& line : lines) {
            if (line.rfind("Data Record ", 0) == 0)
                records.push_back({});
            else if (!records.empty())
                records.back().push_back(line);
        }
        std::vector<std::string> ours;
        for (const auto& r : records)
            if (r.empty())
                ours.push_back("-");
        // A second pass is needed because the oracle prints deleted records first. For people.dbf,
        // where record 2 of 3 is deleted, the result is one "-" and then two "+" groups of three
        // field rows each.
        for (const auto& r : records)
            if (!r.empty()) {
                ours.push_back("+");
                ours.insert(ours.end(), r.begin(), r.end());
            }
        EXPECT_EQ(ours, OracleRecords(Media(name)));
    }
}

TEST(DisplayDBF, HeaderLinesDeletedRecordAndPaddedName) {
    lumentest::EnsureGui();
    ViewerContext context{};
    lumen::State().context = &context;
    const std::vector<std::string> lines = Listing(Media("people.dbf"));
    // Cleared before the first assertion: a failing ASSERT leaves the test at once, and the shared
    // state would then point to a context that no longer exists.
    lumen::State().context = nullptr;
    ASSERT_GE(lines.size(), 12u);
    EXPECT_EQ(lines[0], "Number of data records:\t3");
    EXPECT_EQ(lines[1], "Length of one record:\t17");
    EXPECT_EQ(lines[2].rfind("Date of last update:\t", 0), 0u);
    EXPECT_NE(lines[2].find("24"), std::string::npos) << lines[2]; // 1900 + 124
    // The field table pads names to 10 characters, while the record rows below pad them to 11 and
    // add a space.
    EXPECT_EQ(lines[4], "1\tNAME      \tC\t5\t0");
    EXPECT_EQ(lines[5], "2\tAGE       \tN\t3\t0");
    // Four header rows and three field rows put the first heading at index 7. That record takes 7
    // to 10, and the deleted one takes only 11.
    EXPECT_EQ(lines[7], "Data Record 1:");
    EXPECT_EQ(lines[8], "\tNAME        Smith");
    EXPECT_EQ(lines[9], "\tAGE         42 ");
    // Record 2 is deleted: its heading alone.
    EXPECT_EQ(lines[11], "Data Record 2:");
    EXPECT_EQ(lines[12], "Data Record 3:");
}

TEST(DisplayDBF, RefusesOtherVersionsAndDamagedHeaders) {
    Pane pane;
    EXPECT_EQ(lumen::DisplayDBF(pane.window.m_hWnd, Media("visual.dbf").c_str()), 0);
    EXPECT_EQ(pane.record.PaneState, 0); // the pane keeps what it showed
    EXPECT_EQ(lumen::DisplayDBF(pane.window.m_hWnd, TestPath("missing.dbf").c_str()), 0);
    Bytes good = ReadAll(Media("people.dbf"));
    Bytes noTerminator = good;
    // A dBASE header is 32 bytes, followed by 32 for each field and then the terminator. With
    // three fields the terminator is at offset 128.
    noTerminator[32 + 3 * 32] = 'X';
    int r = -1;
    Listing(WriteAll("noterm.dbf", noTerminator), &r);
    EXPECT_EQ(r, 0);
    // Forty bytes hold the whole 32-byte header but only 8 bytes of the first field descriptor.
    Listing(WriteAll("short.dbf", Bytes(good.begin(), good.begin() + 40)), &r);
    EXPECT_EQ(r, 0);
}

TEST(DisplayDBF, DescriptorsPastTheRecordStopAndValuesStayInside) {
    // The first field claims 200 bytes of a 17-byte record: one descriptor
    // is read (the terminator must follow it) and its value is clipped.
    Bytes one = ReadAll(Media("people.dbf"));
    // The new table is the header and first descriptor (64 bytes), a terminator, and everything
    // after the old terminator. Byte 16 of a descriptor is the field width, here raised to 200.
    Bytes bad;
    bad.insert(bad.end(), one.begin(), one.begin() + 64);
    bad[32 + 16] = 200;
    bad.push_back(0x0D);
    bad.insert(bad.end(), one.begin() + 32 + 3 * 32 + 1, one.end());
    int r = -1;
    const std::vector<std::string> lines = Listing(WriteAll("wide.dbf", bad), &r);
    ASSERT_EQ(r, 1);
    bool seen = false;
    for (const std::string& line : lines)
        if (line.rfind("\tNAME ", 0) == 0) {
            seen = true;
            // That makes 29 characters; an unclipped value of 200 would make 213.
            EXPECT_EQ(line.size(), 1u + 11 + 1 + 16) << line; // the record less its flag byte
        }
    // Without this check, a listing with no NAME row would pass, since the loop would have
    // compared nothing.
    EXPECT_TRUE(seen);
}

// The results are not checked, because a damaged table may still be listable. The test passes by
// getting through every mutation, each written over the same file.
TEST(DisplayDBF, DamagedTablesNeverCrash) {
    const Bytes good = ReadAll(Media("people.dbf"));
    const std::string path = TestPath("damaged.dbf");
    hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
        WriteAll("damaged.dbf", m.bytes);
        Listing(path);
    });
}

// The second check reads a system font, so DejaVu Sans must be installed at that path. A file that
// is no font and a missing file both give an empty name.
TEST(FontName, FullNameFromTheNameTable) {
    EXPECT_EQ(lumen::ReadFontFullName(Media("unicodename.ttf").c_str()), "Harbor Sample Wide");
    EXPECT_EQ(lumen::ReadFontFullName("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), "DejaVu Sans");
    EXPECT_EQ(lumen::ReadFontFullName(Media("people.dbf").c_str()), "");
    EXPECT_EQ(lumen::ReadFontFullName(TestPath("none.ttf").c_str()), "");
}

TEST(FontName, DamagedFontsNeverCrash) {
    const Bytes good = ReadAll(Media("unicodename.ttf"));
    const std::string path = TestPath("damaged.ttf");
    hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
        WriteAll("damaged.ttf", m.bytes);
        lumen::ReadFontFullName(path.c_str());
    });
}

TEST(DisplayFont, DrawsTheNameAndSampleLinesWithTheFileFont) {
    Pane pane(520, 160);
    ASSERT_EQ(lumen::DisplayFont(pane.window.m_hWnd, Media("unicodename.ttf").c_str()), 1);
    const QImage shot = pane.Image();
    shot.save(QString::fromStdString(std::string(HRBL_ARTIFACTS_DIR) + "/displayfont.png"));
    // The sample font draws every letter as a solid box: the first sample
    // line is a run of black boxes below the 16-pixel name line.
    int black = 0;
    // This samples 300 x 13 = 3,900 pixels, starting below the name line, so more than a quarter
    // of them must be pure black.
    for (int x = 0; x < 300; ++x)
        for (int y = 17; y < 30; ++y)
            black += (shot.pixel(x, y) & 0xFFFFFF) == 0;
    EXPECT_GT(black, 1000);
    EXPECT_GT(pane.record.ScrollX, 200);
    EXPECT_GT(pane.record.ScrollY, 16 + 3 * 10);
    // Scrolled by 50 the same drawing moves up and the size follows.
    const int wide = pane.record.ScrollX, tall = pane.record.ScrollY;
    // The scroll fields work both ways: the call takes them as the offset and leaves the size of
    // the drawing in them. They must therefore be set again before each call. With an offset of 10
    // down, the reported height is 10 less and the width is unchanged.
    pane.record.ScrollX = 0;
    pane.record.ScrollY = 10;
    ASSERT_EQ(lumen::DisplayFont(pane.window.m_hWnd, Media("unicodename.ttf").c_str()), 1);
    EXPECT_EQ(pane.record.ScrollX, wide);
    EXPECT_EQ(pane.record.ScrollY, tall - 10);
    // The font is gone again after the call.
    EXPECT_EQ(lumen::DisplayFont(pane.window.m_hWnd, TestPath("missing.ttf").c_str()), 0);
}

TEST(PCDToDIB, TheDrawingAreaChoosesTheResolution) {
    // The pairs sit at the edges of the steps: a width of 255 gives 1 and 256 gives 2, 511 gives 2
    // and 512 gives 3, 4095 gives 5 and 4096 gives 6. {512, 0} shows that width alone is enough to
    // move up.
    struct Case {
        int width, height, resolution;
    } cases[] = {{0, 0, 1}, {255, 383, 1}, {256, 10, 2}, {300, 200, 2}, {511, 767, 2}, {512, 0, 3},
                 {1023, 1535, 3}, {2000, 100, 4}, {4095, 6143, 5}, {4096, 0, 6}};
    for (const Case& c : cases)
        EXPECT_EQ(lumen::PcdResolutionForArea(c.width, c.height), c.resolution) << c.width << "x" << c.height;

    ViewerContext context{};
    lumen::State().context = &context;
    const std::string pack = TestPath("photo.pcd");
    // The "!" makes convert ignore the aspect ratio, so the picture is exactly 768 x 512.
    ASSERT_EQ(hrbl::testing::RunCommand("convert " + Quote(std::string(HRBL_IMAGE_FIXTURE_DIR) + "/photo.bmp") +
                                        " -resize '768x512!' " + Quote(pack)), 0);
    // The area is passed through the shared context, not as arguments. By the table above, 300 x
    // 200 chooses resolution 2, which is 384 x 256 here, half the picture each way.
    context.PreviewWidth = 300;
    context.PreviewHeight = 200;
    win::HGLOBAL dib = lumen::PCDToDIB(pack.c_str());
    ASSERT_NE(dib, nullptr);
    const hrbl::testing::Picture p = hrbl::testing::PictureOf(dib);
    win::GlobalFree(dib);
    EXPECT_EQ(p.width, 384);
    EXPECT_EQ(p.height, 256);
    EXPECT_EQ(context.FrameWidth, 384);
    EXPECT_EQ(context.MediaInfo.Colors, 16777216);
    EXPECT_STREQ(context.MediaInfo.Description, "Compressed");
    // A resolution the pack does not hold gives nothing.
    context.PreviewWidth = 5000;
    // A width of 5000 is past 4096 and so asks for resolution 6, even though the height is still
    // 200.
    EXPECT_EQ(lumen::PCDToDIB(pack.c_str()), nullptr);
    EXPECT_EQ(lumen::PCDToDIB(Media("people.dbf").c_str()), nullptr);
    lumen::State().context = nullptr;
}

} // namespace
