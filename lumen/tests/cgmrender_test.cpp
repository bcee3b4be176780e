// The CGM renderer: plotutils' files (tests/fixtures/make-drawings.sh) and
// files built here element by element (each element's bytes explained by
// the builder), drawn into bitmaps, windows, metafiles, the clipboard and
// PDF pages.
#include <cmath>

#include <gtest/gtest.h>
#include <QPainter>
#include <QWidget>

#include "lumen/binding.h"
#include "lumen/cgmrender.h"
#include "lumen/currentimage.h"
#include "lumen/tests/drawingsupport.h"
#include "platform/base/clipboard.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "tests/support/mutation.h"
#include "tests/support/testfiles.h"

namespace {

using namespace drawingtest;
using hrbl::testing::Quote;
using hrbl::testing::TestPath;

// Binary CGM: each element a 16-bit header (class << 12 | id << 5 |
// length, length 31 = long form: a partition word follows, bit 15 "more"),
// its parameters, and a pad byte to an even offset.
struct Cgm {
    // The element stream so far, in call order. The builder methods return the object itself so
    // that calls chain, and a test can copy a finished stream with Cgm{bytes} and append to the
    // copy. Elements are padded as they are added, so a stream built here has even length between
    // elements.
    Bytes b;

    // Big-endian 16-bit words: 200 becomes 00 C8. Negative numbers come out in two's complement,
    // -50 as FF CE, which is how the tests write signed coordinates. Bits above the sixteenth are
    // dropped.
    static Bytes W(std::initializer_list<int> words) {
        Bytes out;
        for (int w : words) {
            out.push_back(static_cast<std::uint8_t>(w >> 8));
            out.push_back(static_cast<std::uint8_t>(w));
        }
        return out;
    }
    // A CGM string is one count byte followed by the characters, without a closing zero. The count
    // is cut to eight bits, so the text has to stay below 256 characters; the longest one used
    // here has 40.
    static Bytes Str(const std::string& s) {
        Bytes out{static_cast<std::uint8_t>(s.size())};
        for (char ch : s)
            out.push_back(static_cast<std::uint8_t>(ch));
        return out;
    }
    // Length must lie in 0 to 31, or it would spill into the id bits. For a RECTANGLE with four
    // words, class 4, id 11 and length 8 give 0x4000 | 0x160 | 8 = 0x4168, stored as 41 68.
    void Header(int cls, int id, int length) {
        const int h = cls << 12 | id << 5 | length;
        b.push_back(static_cast<std::uint8_t>(h >> 8));
        b.push_back(static_cast<std::uint8_t>(h));
    }
    // The parity of the whole stream stands for that of the element, which holds because the
    // element before it also ended on an even offset. The pad byte is not counted in the element's
    // length.
    void Pad() {
        if (b.size() & 1)
            b.push_back(0);
    }
    // Chooses the form by size: up to 30 bytes the length fits in the header, from 31 on it has to
    // go into a partition word, since 31 in the header is the mark of the long form.
    Cgm& El(int cls, int id, const Bytes& p = {}) {
        if (p.size() < 31) {
            Header(cls, id, static_cast<int>(p.size()));
        } else {
            Header(cls, id, 31);
            // A single partition, so bit 15 stays clear; the mask keeps a large size from setting
            // it. That leaves 15 bits, at most 32767 parameter bytes.
            b.push_back(static_cast<std::uint8_t>(p.size() >> 8 & 0x7F));
            b.push_back(static_cast<std::uint8_t>(p.size()));
        }
        b.insert(b.end(), p.begin(), p.end());
        Pad();
        return *this;
    }
    // Long form in the given partitions.
    Cgm& Parts(int cls, int id, const std::vector<Bytes>& parts) {
        // Uses the long form even when the parameters would fit the short one, so that the tests
        // can put a two-byte element into a partition.
        Header(cls, id, 31);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            // Bit 15 is set on all partitions but the last. Parts of 8 and 4 bytes get the words
            // 0x8008 and 0x0004. Padding comes once, after the last part, so parts before it
            // should have even length, as all the ones passed here do.
            const int word = static_cast<int>(parts[i].size()) | (i + 1 < parts.size() ? 0x8000 : 0);
            b.push_back(static_cast<std::uint8_t>(word >> 8));
            b.push_back(static_cast<std::uint8_t>(word));
            b.insert(b.end(), parts[i].begin(), parts[i].end());
        }
        Pad();
        return *this;
    }
    Cgm& Begin() { return El(0, 1, Str("t")); }
    Cgm& End() { return El(0, 2); }
    // VDC EXTENT (0, 0)-(w, h).
    Cgm& Extent(int w = 100, int h = 100) { return El(2, 6, W({0, 0, w, h})); }
    // Switches colours from table indexes to r, g, b components. It has to come before the first
    // direct colour, because the mode decides how many bytes a later colour element is read as.
    Cgm& Direct() { return El(2, 2, W({1})); }
    // A solid red fill of direct colour at precision 8 (three bytes).
    Cgm& RedFill() { return Direct().El(5, 23, {255, 0, 0}); }
    // Two opposite corners in drawing coordinates. With the extent of Extent() y runs up, so y1 =
    // 10 in a height of 100 ends up near the bottom of the bitmap.
    Cgm& Rect(int x1, int y1, int x2, int y2) { return El(4, 11, W({x1, y1, x2, y2})); }
    std::string Save(const std::string& name) const { return WriteBytes(name, b); }
};

// Colours as Rgb() reports them, red in the high byte. The grey equals the win::RGB(128, 128, 128)
// that Draw fills the bitmap with, so a pixel that is still kGrey was not painted.
constexpr std::uint32_t kGrey = 0x808080;
constexpr std::uint32_t kRed = 0xFF0000;

// The return value of DrawCGMFile next to the picture it left behind. The two are checked apart,
// because a walk that stops with 0 keeps what it had drawn up to that point.
struct Drawn {
    int result;
    QImage image;
};

// The file drawn into a w x h bitmap of grey, the drawing area the whole bitmap.
Drawn Draw(Context& c, const Bytes& file, int w = 100, int h = 100) {
    // The same file is overwritten by each call, so a test can draw any number of variants, but it
    // has to compare the returned images, not the files.
    const std::string path = WriteBytes("drawn.cgm", file);
    Drawn d{};
    // Set anew for each drawing, because the renderer narrows the area in the context to the shape
    // of the picture: a 200 x 100 picture leaves a height of 50 behind, and the next drawing would
    // start from that.
    c.Area(0, 0, w, h);
    d.image = RenderOn(w, h, win::RGB(128, 128, 128), [&](win::HDC dc) { d.result = lumen::DrawCGMFile(dc, path.c_str(), 0); });
    return d;
}

// Pairs each file with the value returned and with whether the red box appears. Where the box
// stands before the element that stops the walk, it is still expected; where a precision element
// ahead of it stops the walk, the bitmap stays grey.
TEST(CgmRenderer, TheWalkEndsAsTheFileAndItsPrecisionsSay) {
    Context c;
    // Left open, without END METAFILE, so that the cases can append the element under test after
    // the box and close the file themselves.
    const Bytes rect = Cgm().Begin().Extent().RedFill().Rect(10, 10, 50, 50).b;
    struct Case {
        const char* what;
        Bytes file;
        int result;
        bool drawn;
    } cases[] = {
        {"complete", Cgm{rect}.End().b, 1, true},
        {"no END METAFILE", rect, 0, true},
        {"no BEGIN METAFILE", Cgm().Extent().RedFill().Rect(10, 10, 50, 50).End().b, 0, false},
        {"class 9 element", Cgm{rect}.El(9, 1).End().b, 0, true},
        {"INTEGER PRECISION 32", Cgm().Begin().El(1, 4, Cgm::W({32})).Extent().RedFill().Rect(10, 10, 50, 50).End().b, 0,
         false},
        {"INTEGER PRECISION 16", Cgm().Begin().El(1, 4, Cgm::W({16})).Extent().RedFill().Rect(10, 10, 50, 50).End().b, 1,
         true},
        {"INDEX PRECISION 8", Cgm().Begin().El(1, 6, Cgm::W({8})).Extent().RedFill().Rect(10, 10, 50, 50).End().b, 0,
         false},
        {"VDC INTEGER PRECISION 32: boxes vanish",
         Cgm().Begin().El(3, 1, Cgm::W({32})).Extent().RedFill().Rect(10, 10, 50, 50).End().b, 1, false},
        {"VDC INTEGER PRECISION 32: a polygon stops the walk",
         Cgm{rect}.El(3, 1, Cgm::W({32})).El(4, 7, Cgm::W({0, 0, 10, 0, 10, 10})).End().b, 0, true},
        {"COLOUR PRECISION in long form", Cgm{rect}.Parts(1, 7, {Cgm::W({8})}).End().b, 0, true},
        {"escape, external and segment elements skipped", Cgm{rect}.El(6, 1, {1, 2}).El(7, 1).El(8, 1).End().b, 1,
         true},
        {"an element that leaves the file", Cgm{rect}.El(4, 1, Cgm::W({0, 0, 20, 20})).b, 0, true},
    };
    // The last case: a POLYLINE whose length says 30 bytes where 8 remain.
    Bytes& cut = cases[std::size(cases) - 1].file;
    // The POLYLINE takes the last ten bytes, two of header and eight of parameters, so its header
    // starts at size - 10. The high byte 0x40 is class 4; the low byte is id 1 shifted by five,
    // 0x20, with the length 30. A length of 31 would have meant the long form instead.
    cut[cut.size() - 10] = 0x40;
    cut[cut.size() - 9] = 0x20 | 30;
    for (const Case& k : cases) {
        const Drawn d = Draw(c, k.file);
        // The value separates a walk that got to END METAFILE, 1, from one that was stopped or ran
        // out of file, 0.
        EXPECT_EQ(d.result, k.result) << k.what;
        // The box is (10, 10)-(50, 50) with y running up: device (10, 50)-(50, 90).
        EXPECT_EQ(Rgb(d.image, 30, 70) == kRed, k.drawn) << k.what;
        // Row 30 lies at y = 70 in the drawing, above the box. Were y taken as running down, the
        // box would cover this pixel, so the check catches a picture drawn upside down.
        EXPECT_EQ(Rgb(d.image, 30, 30), kGrey) << k.what;
    }
}

TEST(CgmRenderer, ColoursByIndexAndDirectWithTheirExtent) {
    Context c;
    // Appends a box over the whole extent and closes the file, so that the centre pixel shows the
    // fill colour in force. The argument is the temporary at the end of a builder chain; the bytes
    // are returned as a copy, made before that temporary goes.
    auto box = [](Cgm& prefix) {
        return prefix.El(4, 11, Cgm::W({0, 0, 100, 100})).End().b;
    };
    // COLOUR TABLE at precision 8: start index byte, then r, g, b bytes.
    const Bytes table = {2, 0, 0, 255, 0, 255, 0};
    // The table starts at index 2, which makes 2 blue and 3 green. For an index past the table, a
    // line colour of index 2 is read first, and its blue is what the fill then shows. With an
    // extent of 0 to 100 the component 50 becomes 50 * 255 / 100 = 127, 0x7F, and 100 becomes
    // 0xFF. Equal bounds leave nothing to divide by, so the component passes through unscaled.
    struct Case {
        const char* what;
        Bytes file;
        std::uint32_t colour;
    } cases[] = {
        {"index into the table", box(Cgm().Begin().Extent().El(5, 34, table).El(5, 23, {3})), 0x00FF00},
        {"index at the table size takes the last decoded colour",
         box(Cgm().Begin().El(1, 9, {0, 9}).Extent().El(5, 34, table).El(5, 4, {2}).El(5, 23, {10})), 0x0000FF},
        {"index beyond 255 at precision 16",
         box(Cgm().Begin().El(1, 8, Cgm::W({16})).Extent().El(5, 34, {0, 2, 0, 0, 255}).El(5, 4, Cgm::W({2}))
                 .El(5, 23, Cgm::W({300}))),
         0x0000FF},
        {"direct colour, full extent", box(Cgm().Begin().Extent().Direct().El(5, 23, {200, 100, 50})), 0xC86432},
        {"direct colour scaled by the extent 0-100",
         box(Cgm().Begin().El(1, 10, {0, 0, 0, 100, 100, 100}).Extent().Direct().El(5, 23, {50, 100, 0})), 0x7FFF00},
        {"equal bounds keep the component",
         box(Cgm().Begin().El(1, 10, {7, 7, 7, 7, 7, 7}).Extent().Direct().El(5, 23, {200, 100, 50})), 0xC86432},
        {"precision 16: the low byte of each word",
         box(Cgm().Begin().El(1, 7, Cgm::W({16})).El(1, 10, Cgm::W({0, 0, 0, 255, 255, 255})).Extent().Direct()
                 .El(5, 23, Cgm::W({0x00C8, 0x0064, 0x0032}))),
         0xC86432},
        {"direct colour at precision 4 stops", box(Cgm().Begin().El(1, 7, Cgm::W({4})).Extent().Direct().El(5, 23, {1, 2, 3})),
         kGrey},
    };
    for (const Case& k : cases) {
        const Drawn d = Draw(c, k.file);
        // The box covers the whole bitmap apart from its border, so one pixel in the middle is
        // enough. The case stopped by its colour precision keeps the grey there, since the walk
        // ends before the box.
        EXPECT_EQ(Rgb(d.image, 50, 50), k.colour) << k.what;
    }
}

// A background may come from BACKGROUND COLOUR or from a COLOUR TABLE that defines index 0,
// whichever is met first. In the third case the table's green is painted and the blue that follows
// must not cover it.
TEST(CgmRenderer, OnlyTheFirstBackgroundIsPainted) {
    Context c;
    struct Case {
        const char* what;
        Bytes file;
        std::uint32_t corner;
    } cases[] = {
        {"no background", Cgm().Begin().Extent().End().b, kGrey},
        {"BACKGROUND COLOUR", Cgm().Begin().Extent().El(2, 7, {0, 0, 255}).End().b, 0x0000FF},
        {"a COLOUR TABLE from 0 first", Cgm().Begin().Extent().El(5, 34, {0, 0, 255, 0}).El(2, 7, {0, 0, 255}).End().b,
         0x00FF00},
        {"a COLOUR TABLE from 1 paints nothing", Cgm().Begin().Extent().El(5, 34, {1, 0, 255, 0}).End().b, kGrey},
        {"BACKGROUND COLOUR before VDC EXTENT: the drawing area",
         Cgm().Begin().El(2, 7, {255, 255, 0}).Extent(200, 100).End().b, 0xFFFF00},
    };
    for (const Case& k : cases) {
        const Drawn d = Draw(c, k.file);
        // Two opposite corners show that the fill reaches the whole area. For the 200 x 100
        // picture they also tell the order: once fitted it takes only the rows 25 to 75, so yellow
        // in row 1 means the fill was done before the extent was known.
        EXPECT_EQ(Rgb(d.image, 1, 1), k.corner) << k.what;
        EXPECT_EQ(Rgb(d.image, 98, 98), k.corner) << k.what;
    }
}

TEST(CgmRenderer, PolygonsOfTwoPointsAndOfSeveralPartitions) {
    Context c;
    // Edge visible in black, fill red.
    Cgm head;
    // Shared start of the files below. Each use copies it with Cgm{head}, so the elements appended
    // for one drawing do not show up in the next.
    head.Begin().Extent().RedFill().El(5, 30, Cgm::W({1})).El(5, 29, {0, 0, 0});
    const Drawn line = Draw(c, Cgm{head}.El(4, 7, Cgm::W({10, 50, 90, 50})).End().b);
    EXPECT_EQ(line.result, 1);
    EXPECT_EQ(Rgb(line.image, 50, 50), 0u);
    // Two points enclose no area, so the polygon has to come out as its edge alone, without a
    // trace of the fill.
    EXPECT_EQ(CountOf(line.image, kRed), 0);
    // The line runs from x = 10 to x = 90, 80 pixels at this scale. The bound of 79 leaves room
    // for an end pixel that GDI does not draw.
    EXPECT_GE(CountOf(line.image, 0), 79);
    // One triangle over two partitions fills as one.
    const Drawn split = Draw(c, Cgm{head}.Parts(4, 7, {Cgm::W({10, 10, 90, 10}), Cgm::W({50, 90})}).End().b);
    // The same triangle in the short form, to compare with. The split one breaks after the second
    // point, so the renderer has to join the parts before it can fill.
    const Drawn whole = Draw(c, Cgm{head}.El(4, 7, Cgm::W({10, 10, 90, 10, 50, 90})).End().b);
    EXPECT_EQ(split.result, 1);
    // Keeps the comparison of the two pictures from passing on two empty ones. The triangle has
    // base 80 and height 80, about 3200 pixels less its edge.
    EXPECT_GT(CountOf(whole.image, kRed), 1000);
    EXPECT_EQ(split.image, whole.image);
    // A polyline of one point draws nothing and goes on.
    EXPECT_EQ(Draw(c, Cgm{head}.El(4, 1, Cgm::W({10, 10})).End().b).result, 1);
}

TEST(CgmRenderer, IsotropicMappingCentresAndAnisotropicStretches) {
    // The picture is scaled by 100 / 200 to 100 x 50, which leaves 50 rows free, 25 above and 25
    // below. The origin and height are read back from the context, where the renderer stores the
    // fitted area.
    Context c;
    // A picture twice as wide as high, filled to its extent, in a square.
    const Bytes wide = Cgm().Begin().Extent(200, 100).RedFill().Rect(0, 0, 200, 100).End().b;
    const Drawn centred = Draw(c, wide);
    EXPECT_EQ(c.ctx().PreviewOriginY, 25);
    EXPECT_EQ(c.ctx().PreviewHeight, 50);
    // Rows 10 and 80 lie outside the band from 25 to 75 and row 30 inside it. Column 1 then shows
    // that the picture fills the full width.
    EXPECT_EQ(Rgb(centred.image, 50, 10), kGrey);
    EXPECT_EQ(Rgb(centred.image, 50, 30), kRed);
    EXPECT_EQ(Rgb(centred.image, 50, 80), kGrey);
    EXPECT_EQ(Rgb(centred.image, 1, 50), kRed);
    // DEVICE VIEWPORT MAPPING with isotropy 0.
    Bytes stretched = Cgm().Begin().El(2, 10, Cgm::W({0, 0})).Extent(200, 100).RedFill().Rect(0, 0, 200, 100).End().b;
    const Drawn all = Draw(c, stretched);
    // Without a pen a box leaves out its right and bottom edge.
    EXPECT_EQ(CountOf(all.image, kRed), 99 * 99);
}

// The area keeps the side that limits the picture and shrinks the other, half of what is left
// going before it. For 200 x 100 in a square of 100 at (10, 10) the height is 100 * 100 / 200 = 50
// and the top 10 + (100 - 50) / 2 = 35. For 300 x 100 the height is 34, not 33, and the top 10 +
// 66 / 2 = 43. A width of zero leaves the area as it was.
TEST(CgmRenderer, FitDrawingAreaCentresThePicture) {
    Context c;
    struct Case {
        int w, h;
        win::RECT area; // x, y, width, height after
    } cases[] = {
        {200, 100, {10, 35, 100, 50}},
        {100, 200, {35, 10, 50, 100}},
        {100, 100, {10, 10, 100, 100}},
        {0, 100, {10, 10, 100, 100}},
        {300, 100, {10, 43, 100, 34}},
    };
    for (const Case& k : cases) {
        // The function works on the area in the context and narrows it in place, so without this
        // reset a case would start from the result of the one before.
        c.Area(10, 10, 100, 100);
        lumen::FitDrawingArea(k.w, k.h);
        EXPECT_EQ(c.ctx().PreviewOriginX, k.area.left) << k.w << "x" << k.h;
        EXPECT_EQ(c.ctx().PreviewOriginY, k.area.top) << k.w << "x" << k.h;
        EXPECT_EQ(c.ctx().PreviewWidth, k.area.right) << k.w << "x" << k.h;
        EXPECT_EQ(c.ctx().PreviewHeight, k.area.bottom) << k.w << "x" << k.h;
    }
}

// Converts the file to a metafile in memory and returns its records, so that a test can check
// which GDI calls were made without looking at pixels.
std::vector<MetaRecord> Recorded(Context& c, const Bytes& file) {
    const std::string path = WriteBytes("recorded.cgm", file);
    // The metafile belongs to the caller, who deletes it below. Its bits have to be read first,
    // since the handle is not valid after that.
    win::HMETAFILE metafile = lumen::CGMFileToMetafile(path.c_str());
    // EXPECT and not ASSERT, because a gtest ASSERT returns without a value and cannot stand in a
    // function that returns one.
    EXPECT_NE(metafile, nullptr);
    const std::vector<MetaRecord> records = MetaRecords(MetaBits(metafile));
    win::DeleteMetaFile(metafile);
    (void)c;
    return records;
}

// The name starts at 10 + 8 = 18. It is searched for its zero only within the record, because a
// name may fill the field to the end. The record has to hold at least 18 bytes, or the remaining
// length would wrap around.
std::string FaceOf(const MetaRecord& font) {
    // LOGFONT16: five words, eight bytes, then the face name.
    return std::string(reinterpret_cast<const char*>(font.params.data() + 18),
                       strnlen(reinterpret_cast<const char*>(font.params.data() + 18), font.params.size() - 18));
}

// The viewport is left out so that whoever plays the metafile can choose it and scale the picture;
// a viewport among the records would override that choice. The window alone carries the size of
// the drawing.
TEST(CgmRenderer, MetafileModeSetsTheWindowButNoViewport) {
    Context c;
    const auto records = Recorded(c, Cgm().Begin().El(2, 6, Cgm::W({-50, -20, 150, 80})).RedFill().Rect(0, 0, 10, 10).End().b);
    EXPECT_EQ(CountFunction(records, kMetaSetViewportOrg), 0);
    EXPECT_EQ(CountFunction(records, kMetaSetViewportExt), 0);
    // Collected in the loop and checked after it. The checks inside the loop run only if their
    // record turns up, so the count of extents is what proves that one was written.
    int mode = 0, ext = 0;
    for (const MetaRecord& r : records) {
        if (r.function == kMetaSetMapMode)
            mode = r.Word(0);
        if (r.function == kMetaSetWindowExt) {
            // y first in the record, then x: |x1| + |x2|, |y1| + |y2|.
            EXPECT_EQ(r.Word(0), 100);
            EXPECT_EQ(r.Word(1), 200);
            ++ext;
        }
        // The origin is stored with y first as well. The values are negative, so Word has to give
        // the signed reading of the 16 bits.
        if (r.function == kMetaSetWindowOrg) {
            EXPECT_EQ(r.Word(0), -20);
            EXPECT_EQ(r.Word(1), -50);
        }
    }
    EXPECT_EQ(mode, win::MM_ANISOTROPIC);
    EXPECT_EQ(ext, 1);
    EXPECT_EQ(CountFunction(records, kMetaRectangle), 1);
}

// FONT LIST holds the names one after another as counted strings, and TEXT FONT INDEX counts them
// from 1, with 0 giving the first as well. The third name has 40 characters and is cut to 31,
// which leaves one place for the zero in the 32 characters of a LOGFONT face.
TEST(CgmRenderer, FontIndexChoosesFromTheFontList) {
    Context c;
    Bytes names = Cgm::Str("Alpha");
    const Bytes bravo = Cgm::Str("Bravo");
    const Bytes longName = Cgm::Str("Abcdefghijklmnopqrstuvwxyz0123456789ABCD");
    names.insert(names.end(), bravo.begin(), bravo.end());
    names.insert(names.end(), longName.begin(), longName.end());
    struct Case {
        int index;
        std::string face;
    } cases[] = {{0, "Alpha"}, {1, "Alpha"}, {2, "Bravo"}, {3, "Abcdefghijklmnopqrstuvwxyz01234"}, {9, "Bravo"}};
    for (const Case& k : cases) {
        // Index 9 runs past the names: the face chosen before stays.
        Cgm file;
        file.Begin().El(1, 13, names).Extent();
        // Bravo is chosen first, so that the index 9 has a previous face to leave in place;
        // otherwise the case could not tell a kept face from a default one.
        if (k.index == 9)
            file.El(5, 10, Cgm::W({2}));
        file.El(5, 10, Cgm::W({k.index}));
        // The parameters of TEXT: the point (10, 50), the flag 1 for a text that is complete in
        // this element, then the counted string.
        Bytes text = Cgm::W({10, 50, 1});
        const Bytes s = Cgm::Str("Quay");
        text.insert(text.end(), s.begin(), s.end());
        file.El(4, 4, text).End();
        const auto records = Recorded(c, file.b);
        std::string face;
        // The first font is ours; the recorder's last one puts the stock font back.
        for (const MetaRecord& r : records)
            if (r.function == kMetaCreateFont && face.empty())
                face = FaceOf(r);
        EXPECT_EQ(face, k.face) << k.index;
        EXPECT_EQ(CountFunction(records, kMetaTextOut), 1) << k.index;
    }
}

// With the indicator 2 a curve starts at the end point of the one before, so n points make (n - 1)
// / 3 curves: 7 give 2, 10 give 3. With 1 each curve has four points of its own, n / 4: 7 give 1
// and 8 give 2. Points left over draw nothing, and three points are too few for any curve.
TEST(CgmRenderer, PolyBezierSharesEndPointsWhenContinuous) {
    Context c;
    // The words are the indicator and then the points, x going up by 10 and y changing between 20
    // and 80. They are turned into bytes by hand because Cgm::W takes a list written out in the
    // source, not a vector.
    auto curve = [](int continuity, int points) {
        std::vector<int> words{continuity};
        for (int i = 0; i < points; ++i) {
            words.push_back(i * 10);
            words.push_back(i % 2 ? 80 : 20);
        }
        Bytes p;
        for (int w : words) {
            p.push_back(static_cast<std::uint8_t>(w >> 8));
            p.push_back(static_cast<std::uint8_t>(w));
        }
        return Cgm().Begin().Extent().El(4, 26, p).End().b;
    };
    // Every curve is 8 control polygons, each one MoveTo.
    struct Case {
        int continuity, points, curves;
    } cases[] = {{2, 7, 2}, {1, 7, 1}, {1, 8, 2}, {2, 10, 3}, {2, 3, 0}};
    for (const Case& k : cases)
        EXPECT_EQ(CountFunction(Recorded(c, curve(k.continuity, k.points)), kMetaMoveTo), 8 * k.curves)
            << k.continuity << " " << k.points;
    // A POLYBEZIER over two partitions stops the walk.
    const std::string path =
        WriteBytes("split.cgm", Cgm().Begin().Extent().Parts(4, 26, {Cgm::W({2, 0, 0, 1, 1}), Cgm::W({2, 2, 3, 3})}).End().b);
    c.Area(0, 0, 50, 50);
    // Only the value returned matters here; the picture is dropped. Polygons, by contrast, may be
    // split over partitions.
    RenderOn(50, 50, 0xFFFFFF, [&](win::HDC dc) { EXPECT_EQ(lumen::DrawCGMFile(dc, path.c_str(), 0), 0); });
}

TEST(CgmRenderer, RealCoordinatesDrawOnlyBackgroundAndText) {
    Context c;
    // Built like the text in the font test, with 16-bit coordinates, and placed last in the file.
    Bytes text = Cgm::W({10, 50, 1});
    const Bytes s = Cgm::Str("Quay");
    text.insert(text.end(), s.begin(), s.end());
    // VDC TYPE 1, VDC EXTENT as four 32-bit values.
    const auto records = Recorded(c, Cgm().Begin().El(1, 3, Cgm::W({1})).El(2, 6, Cgm::W({0, 0, 0, 0, 0, 100, 0, 100}))
                                         .El(2, 7, {0, 0, 255}).RedFill().Rect(0, 0, 50, 50)
                                         .El(4, 12, Cgm::W({50, 50, 10})).El(4, 1, Cgm::W({0, 0, 9, 9})).El(4, 4, text)
                                         .End().b);
    // The box, the circle and the polyline stand between the background and the text. That both of
    // those are recorded while the shapes are missing shows that the walk passes over the shapes
    // and does not stop at them.
    EXPECT_EQ(CountFunction(records, kMetaRectangle), 0);
    EXPECT_EQ(CountFunction(records, kMetaTextOut), 1);
    EXPECT_EQ(CountFunction(records, 0x061D), 1); // the background's PatBlt
    EXPECT_EQ(CountFunction(records, 0x0418), 0); // no Ellipse
    EXPECT_EQ(CountFunction(records, 0x0325), 0); // no Polyline
}

// Counts are compared with the area of the shape: a circle of radius 20 has 1257 pixels, the
// ellipse with half axes 30 and 10 has 942, and the halves 628 and 471. The bounds allow for the
// rounding at the rim, yet a half drawn as a whole would exceed its upper one.
TEST(CgmRenderer, ShapesAndArcsAsGdiDrawsThem) {
    Context c;
    // Each shape alone, red fill, no edge, into 100 x 100.
    struct Case {
        const char* what;
        // Holds the bytes of one element and no BEGIN METAFILE; it is no file until the loop sets
        // it between a start and an end.
        Cgm element;
        int minRed, maxRed;
        // In bitmap coordinates, where y runs down. For the half shapes the pixel lies above the
        // centre, so a lower half drawn by mistake fails even though its count would fit.
        int x, y; // a red pixel
    } cases[] = {
        {"circle r 20", Cgm().El(4, 12, Cgm::W({50, 50, 20})), 1200, 1300, 50, 50},
        {"ellipse 30 x 10", Cgm().El(4, 17, Cgm::W({50, 50, 50, 60, 80, 50})), 800, 960, 70, 50},
        {"ellipse, first diameter horizontal", Cgm().El(4, 17, Cgm::W({50, 50, 80, 50, 50, 60})), 800, 960, 70, 50},
        // The upper half: from (1, 0) to (-1, 0), counter-clockwise as GDI draws.
        {"half pie", Cgm().El(4, 16, Cgm::W({50, 50, 20, 0, -20, 0, 20, 0})), 550, 700, 50, 40},
        {"chord", Cgm().El(4, 16, Cgm::W({50, 50, 20, 0, -20, 0, 20, 1})), 550, 700, 50, 40},
        {"elliptical pie", Cgm().El(4, 19, Cgm::W({50, 50, 80, 50, 50, 60, 30, 0, -30, 0, 0})), 400, 520, 50, 45},
    };
    for (const Case& k : cases) {
        Cgm file;
        file.Begin().Extent().RedFill();
        // The element can be spliced in as raw bytes because the builder has padded it already,
        // which keeps the next header on an even offset.
        file.b.insert(file.b.end(), k.element.b.begin(), k.element.b.end());
        const Drawn d = Draw(c, file.End().b);
        const int red = CountOf(d.image, kRed);
        EXPECT_GE(red, k.minRed) << k.what;
        EXPECT_LE(red, k.maxRed) << k.what;
        EXPECT_EQ(Rgb(d.image, k.x, k.y), kRed) << k.what;
    }
    // The arcs without close draw with the line pen only.
    const Drawn arc = Draw(c, Cgm().Begin().Extent().El(5, 4, {0, 0}).Direct().El(5, 4, {0, 0, 255})
                                  .El(4, 15, Cgm::W({50, 50, 20, 0, -20, 0, 20})).End().b);
    // Half a circle of radius 20 is about 63 units long, and diagonal steps need fewer pixels than
    // that. The pixels below check that the inside at row 40 stays empty, that the top of the arc
    // is at row 30, and that nothing is drawn at the bottom, row 70.
    EXPECT_GT(CountOf(arc.image, 0x0000FF), 40);
    EXPECT_EQ(Rgb(arc.image, 50, 40), kGrey);
    EXPECT_EQ(Rgb(arc.image, 50, 30), 0x0000FFu);
    EXPECT_EQ(Rgb(arc.image, 50, 70), kGrey);
}

// A curve is split into 8 leaves of 4 control points, 32 points, and the second curve is appended
// to the first, so two curves make 64. Points are stored as pairs of 32-bit x and y, which is why
// point i is found at p[i * 2].
TEST(CgmRenderer, BezierPointsAreCollectedWhenAsked) {
    Context c;
    c.ctx().CollectCurvePoints = 1;
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    lumen::DrawBezierSegments(dc, 0, 0, 30, 90, 60, 90, 90, 0);
    lumen::DrawBezierSegments(dc, 90, 0, 90, 30, 60, 60, 0, 90);
    win::DeleteDC(dc);
    // ASSERT, because the reads below reach up to point 63 and would leave the buffer if fewer had
    // been collected.
    ASSERT_EQ(c.ctx().PathPointCount, 64);
    ASSERT_GE(c.ctx().PathCapacity, 64);
    const auto* p = static_cast<const std::int32_t*>(win::GlobalLock(c.ctx().PathBuffer));
    EXPECT_EQ(p[0], 0);
    EXPECT_EQ(p[1], 0);
    EXPECT_EQ(p[31 * 2], 90); // the first curve ends at its last control point
    EXPECT_EQ(p[31 * 2 + 1], 0);
    EXPECT_EQ(p[63 * 2], 0);
    EXPECT_EQ(p[63 * 2 + 1], 90);
    // Leaves join: each leaf starts where the previous one ended.
    for (int leaf = 1; leaf < 8; ++leaf) {
        // The first point of a leaf against the last one of the leaf before: for leaf 1, point 4
        // against point 3, that is p[8] against p[6] and p[9] against p[7].
        EXPECT_EQ(p[(leaf * 4) * 2], p[(leaf * 4 - 1) * 2]);
        EXPECT_EQ(p[(leaf * 4) * 2 + 1], p[(leaf * 4 - 1) * 2 + 1]);
    }
    win::GlobalUnlock(c.ctx().PathBuffer);
}

TEST(CgmRenderer, FreeCurrentImageFreesBothKinds) {
    Context c;
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    c.ctx().CurrentBitmap = win::CreateCompatibleBitmap(dc, 4, 4);
    win::DeleteDC(dc);
    c.ctx().CurrentDib = lumen::CreateBlankDib(4, 4, 8);
    // Counted after the device context is gone, so that the bitmap is the one object that can
    // disappear. The DIB does not enter into this count, hence the expected drop by one and not by
    // two.
    const std::size_t before = win::LiveObjectCount();
    lumen::FreeCurrentImage();
    EXPECT_EQ(c.ctx().CurrentBitmap, nullptr);
    EXPECT_EQ(c.ctx().CurrentDib, nullptr);
    EXPECT_EQ(win::LiveObjectCount(), before - 1);
    // Once more with both handles null: the function has to accept a context that holds no image.
    lumen::FreeCurrentImage();
}

const char* const kPlotutilsFiles[] = {"pic-shapes.cgm", "graph-depth.cgm", "plot-steps.cgm"};

TEST(CgmEntryPoints, BitmapsMatchTheirGoldenPicturesAndLibreOffice) {
    Context c;
    for (const char* name : kPlotutilsFiles) {
        // Set inside the loop because the drawing before it may have narrowed the area.
        c.Area(0, 0, 240, 240);
        win::HBITMAP bitmap = lumen::CGMFileToBitmap(Fixture(name).c_str());
        ASSERT_NE(bitmap, nullptr) << name;
        const QImage image = win::gdi::BitmapImage(bitmap);
        win::DeleteObject(bitmap);
        // Asks for a minimum of drawn pixels in addition to the golden picture, so that a blank
        // drawing fails even against a blank golden file.
        EXPECT_GT(Ink(image), 300) << name;
        EXPECT_TRUE(MatchesGolden(image, std::string(name) + ".png")) << name;
    }
    // LibreOffice's picture of the shapes (made by the fixture script).
    QImage lo(QString::fromStdString(Fixture("lo-pic-shapes.png")));
    ASSERT_FALSE(lo.isNull());
    // The PNG may have transparent pixels. Painted onto white they get the colour of paper, and
    // the comparison sees colours without alpha.
    QImage flat(lo.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    {
        QPainter p(&flat);
        p.drawImage(0, 0, lo);
    }
    c.Area(0, 0, 480, 480);
    win::HBITMAP bitmap = lumen::CGMFileToBitmap(Fixture("pic-shapes.cgm").c_str());
    const QImage ours = win::gdi::BitmapImage(bitmap);
    win::DeleteObject(bitmap);
    // An average over the picture, not pixel by pixel, since two renderers place edges and text a
    // little differently.
    EXPECT_LT(MeanGreyDifference(ours, flat), 12.0);
    // The fills as LibreOffice shows them: 16-bit components by their low byte.
    EXPECT_GT(CountOf(ours, 0x333333), 500);
    EXPECT_GT(CountOf(ours, 0xCCCCCC), 500);
}

// The file goes through two paths, recorded as a WMF and played into 240 x 240, and drawn straight
// into a bitmap of that size. Both have to give the same pixels.
TEST(CgmEntryPoints, WmfFilesPlayBackToTheBitmapsPixels) {
    Context c;
    for (const char* name : kPlotutilsFiles) {
        const std::string wmf = TestPath(std::string(name) + ".wmf");
        EXPECT_EQ(lumen::CGMFileToWMF(Fixture(name).c_str(), wmf.c_str()), 1) << name;
        win::HMETAFILE metafile = win::GetMetaFileA(wmf.c_str());
        ASSERT_NE(metafile, nullptr) << name;
        const QImage played = PlayInto(metafile, 240, 240);
        win::DeleteMetaFile(metafile);
        c.Area(0, 0, 240, 240);
        win::HBITMAP bitmap = lumen::CGMFileToBitmap(Fixture(name).c_str());
        const QImage drawn = win::gdi::BitmapImage(bitmap);
        win::DeleteObject(bitmap);
        // Counted and checked once at the end, so that a mismatch reports how many pixels differ
        // in one line and not in thousands.
        int differ = 0;
        for (int y = 0; y < 240; ++y)
            for (int x = 0; x < 240; ++x)
                differ += Rgb(played, x, y) != Rgb(drawn, x, y);
        EXPECT_EQ(differ, 0) << name;
        // libwmf reads what we wrote.
        const std::string svg = wmf + ".svg";
        // A second reader checks the file independently of our own playback. The exit code alone
        // would pass for an empty picture, so the shapes in the SVG are counted as well.
        EXPECT_EQ(hrbl::testing::RunCommand("wmf2svg -o " + Quote(svg) + " " + Quote(wmf) + " >/dev/null 2>&1"), 0) << name;
        const std::string svgText = hrbl::testing::ReadFile(svg);
        int shapes = 0;
        for (const char* tag : {"<polyline", "<polygon", "<line", "<rect", "<ellipse", "<path"})
            for (std::size_t at = svgText.find(tag); at != std::string::npos; at = svgText.find(tag, at + 1))
                ++shapes;
        EXPECT_GT(shapes, 5) << name;
    }
}

TEST(CgmEntryPoints, ClipboardHoldsTheMetafilePicture) {
    Context c;
    ASSERT_EQ(lumen::CGMFileToClipboard(nullptr, Fixture("pic-shapes.cgm").c_str()), 1);
    ASSERT_TRUE(win::IsClipboardFormatAvailable(win::CF_METAFILEPICT));
    ASSERT_TRUE(win::OpenClipboard(nullptr));
    // The block and the metafile inside it belong to the clipboard. The test unlocks the block but
    // does not free it, and plays the metafile before closing the clipboard.
    auto block = static_cast<win::HGLOBAL>(win::GetClipboardData(win::CF_METAFILEPICT));
    ASSERT_NE(block, nullptr);
    auto* pict = static_cast<win::METAFILEPICT*>(win::GlobalLock(block));
    EXPECT_EQ(pict->mm, win::MM_ANISOTROPIC);
    // The screen in 0.01 mm at 96 dpi.
    EXPECT_NEAR(pict->xExt, win::GetSystemMetricsScreenWidth() * 2540 / 96, 30);
    EXPECT_NEAR(std::abs(pict->yExt), win::GetSystemMetricsScreenHeight() * 2540 / 96, 30);
    const QImage played = PlayInto(pict->hMF, 200, 200);
    win::GlobalUnlock(block);
    win::CloseClipboard();
    EXPECT_GT(CountOf(played, 0x333333), 100);
}

TEST(CgmEntryPoints, PreviewDrawsIntoTheWindowWithinItsArea) {
    Context c;
    // Has to come before the first QWidget, which Qt does not allow without an application object.
    lumentest::EnsureGui();
    win::CWnd window;
    window.Attach(new QWidget, win::WindowKind::TopLevel);
    window.GetWidget()->resize(320, 200);
    window.GetWidget()->show();
    c.Area(0, 0, 320, 200);
    EXPECT_EQ(lumen::PreviewCGMFile(window.m_hWnd, Fixture("graph-depth.cgm").c_str()), 1);
    // The pixels are read from the window's back buffer, so the test does not depend on the window
    // being visible on a screen.
    const QImage shown = win::WindowBackBuffer(window.m_hWnd);
    ASSERT_FALSE(shown.isNull());
    // Centred: a square picture in 320 x 200 keeps 60 pixels free each side.
    EXPECT_EQ(c.ctx().PreviewOriginX, 60);
    EXPECT_GT(Ink(shown.copy(60, 0, 200, 200)), 500);
    // The strip ends at column 55, five short of the picture, so that a line that spreads over the
    // left border does not count as drawing outside the area.
    EXPECT_EQ(Ink(shown.copy(0, 0, 55, 200)), 0);
    shown.save(QString::fromStdString(TestPath("cgm-preview.png")));
    // A file that is not a CGM.
    EXPECT_EQ(lumen::PreviewCGMFile(window.m_hWnd, Fixture("magick-grey.eps").c_str()), 0);
}

TEST(CgmEntryPoints, PrintsOneDocumentPerCopy) {
    Context c("cgm");
    c.ctx().Copies = 2;
    // Printing returns 0 for success and 1 when the printer cannot be found, the other way round
    // from the drawing functions, where 1 is success.
    EXPECT_EQ(lumen::PrintCGMFile(nullptr, Fixture("pic-shapes.cgm").c_str()), 0);
    for (int copy = 1; copy <= 2; ++copy) {
        const std::string pdf = c.print.Document(copy);
        ASSERT_TRUE(lumentest::Exists(pdf)) << pdf;
        const std::string png = pdf + "-page";
        // pdftoppm adds ".png" to the name it is given, and with -singlefile no page number, which
        // is why the file is opened as png + ".png". At 30 dpi the page stays small but the box is
        // still many pixels wide.
        lumentest::Capture("pdftoppm -r 30 -png -singlefile " + Quote(pdf) + " " + Quote(png));
        QImage page(QString::fromStdString(png + ".png"));
        ASSERT_FALSE(page.isNull());
        // The dark box of the drawing, within the page.
        int dark = 0;
        for (int y = 0; y < page.height(); ++y)
            for (int x = 0; x < page.width(); ++x)
                dark += qGray(page.pixel(x, y)) < 80;
        EXPECT_GT(dark, 20) << copy;
    }
    // The page rectangle of the configured margins.
    c.ctx().PrintOption = 3703;
    // Margins in inches: at 300 dpi the left one is 300 dots, and left and right together take 600
    // from the page width of 2480, leaving 1880. The space between top and bottom margin is higher
    // than that, so the square picture is centred there and starts below the 600 dots of the top
    // margin.
    c.ctx().MarginLeft = 1;
    c.ctx().MarginTop = 2;
    c.ctx().MarginRight = 1;
    c.ctx().MarginBottom = 0.5f;
    c.ctx().Copies = 1;
    EXPECT_EQ(lumen::PrintCGMFile(nullptr, Fixture("pic-shapes.cgm").c_str()), 0);
    // A4 at 300 dpi: the square picture fills the width between the margins.
    EXPECT_EQ(c.ctx().PreviewOriginX, 300);
    EXPECT_EQ(c.ctx().PreviewWidth, 2480 - 600);
    EXPECT_GT(c.ctx().PreviewOriginY, 600);
    // No printer.
    win::GlobalFree(c.ctx().DevNames);
    // The block freed just before was the context's own; the new one takes its place and names a
    // printer that is not installed.
    c.ctx().DevNames = lumentest::MakeDevNames("PDF", "NoSuchPrinter", "FILE:");
    EXPECT_EQ(lumen::PrintCGMFile(nullptr, Fixture("pic-shapes.cgm").c_str()), 1);
}

TEST(DrawingExports, OrdinalsSevenEightAndNineAreTheRenderers) {
    std::string error;
    // The lookups below need the library loaded, so the test stops here if that fails and shows
    // the loader's message.
    ASSERT_TRUE(lumen::Library::Load(&error)) << error;
    for (unsigned ordinal : {7u, 8u, 9u}) {
        ASSERT_NE(lumen::Library::Raw(ordinal), nullptr) << ordinal;
        // Looks the function up by number and by name and expects one address. The name table is
        // indexed with the ordinal itself, without an offset.
        EXPECT_EQ(reinterpret_cast<void*>(lumen::Library::Raw(ordinal)), lumen::Library::Symbol(lumen::kExportNames[ordinal]));
    }
}

TEST(CgmRobustness, DamagedFilesAndHostileSizesNeitherCrashNorHang) {
    Context c;
    // Starting points for the mutations: real drawings, and built files that already stretch the
    // limits, so that a small change lands close to them.
    std::vector<Bytes> inputs;
    for (const char* name : kPlotutilsFiles)
        inputs.push_back(ReadBytes(Fixture(name)));
    // Long forms whose partitions claim the most, counts of zero.
    inputs.push_back(Cgm().Begin().Extent().Parts(4, 7, {Bytes(0), Cgm::W({1, 2, 3, 4})}).Parts(4, 1, {Bytes(0x7FFF / 2 * 2)}).End().b);
    // Values at the edge of their range: a table that starts at 250, a highest index of 0xFFFF, an
    // extent whose upper bound is below its lower one, a drawing extent of zero size to divide by,
    // and a text cut off by its end. Shapes follow these elements so that the values are put to
    // use.
    inputs.push_back(Cgm().Begin().Extent().El(5, 34, {250, 1, 2, 3, 4, 5, 6}).El(1, 9, {0xFF, 0xFF})
                         .El(5, 23, {0xFF}).El(1, 10, {1, 1, 1, 0, 0, 0}).Direct().El(5, 23, {0, 0, 0})
                         .El(2, 6, Cgm::W({0, 0, 0, 0})).Rect(1, 1, 5, 5).El(5, 24, Cgm::W({0x7FFF}))
                         .El(5, 22, Cgm::W({3})).Rect(1, 1, 5, 5).El(5, 2, Cgm::W({0x7FFF})).El(4, 1, Cgm::W({0, 0, 9, 9}))
                         .El(4, 4, {0, 1, 0, 1, 0, 0, 0xFF, 0xFF, 0xFF}).End().b);
    // Real VDC extents at the ends of the 32-bit range, text drawn there.
    Bytes text = Cgm::W({10, 50, 1});
    text.push_back(1);
    text.push_back('Q');
    // Read as pairs of words, x runs from 0x80000000 to 0x7FFFFFFF. The width is 2^32 - 1, which
    // does not fit a signed 32-bit number. The text is drawn before and after the largest
    // character height.
    inputs.push_back(Cgm().Begin().El(1, 3, Cgm::W({1})).El(2, 6, Cgm::W({0x8000, 0, 0x8000, 1, 0x7FFF, 0xFFFF, 0x7FFF, 0xFFFF}))
                         .El(2, 7, {1, 2, 3}).El(4, 4, text).El(5, 15, Cgm::W({0x7FFF})).El(4, 4, text).End().b);
    // Shapes far larger than the device under a tiny extent.
    inputs.push_back(Cgm().Begin().Extent(1, 1).RedFill().El(4, 12, Cgm::W({0, 0, 32767})).Rect(-32768, -32768, 32767, 32767)
                         .El(4, 7, Cgm::W({-32768, -32768, 32767, -32768, 0, 32767})).End().b);
    const std::string path = TestPath("damaged.cgm");
    for (const Bytes& good : inputs) {
        hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
            WriteBytes("damaged.cgm", m.bytes);
            c.Area(0, 0, 40, 40);
            // The return value is ignored, since a damaged file may be drawn to its end or be
            // stopped. The test passes if the loop comes through all mutations.
            RenderOn(40, 40, 0xFFFFFF, [&](win::HDC dc) { lumen::DrawCGMFile(dc, path.c_str(), 0); });
        }, 150);
    }
    SUCCEED();
}

} // namespace
