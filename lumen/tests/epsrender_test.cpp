// The EPS renderer: path drawings in the one-letter notation written here
// line by line, ImageMagick's, netpbm's and libtiff's EPS files
// (tests/fixtures/make-drawings.sh),
// hex images, the line readers, and damaged files.
#include <gtest/gtest.h>
#include <QWidget>

#include "lumen/epsrender.h"
#include "lumen/tests/drawingsupport.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "tests/support/mutation.h"
#include "tests/support/testfiles.h"

namespace {

using namespace drawingtest;
using hrbl::testing::TestPath;

Bytes Text(const std::string& s) {
    return Bytes(s.begin(), s.end());
}

// An Illustrator drawing of the given body in a 100 x 100 box.
std::string Illustrator(const std::string& body, const std::string& eol = "\n") {
    std::string out;
    for (const std::string& line : {std::string("%!PS-Adobe-3.0 EPSF-3.0"), std::string("%%Creator: Adobe Illustrator(TM) 5.0"),
                                    std::string("%%BoundingBox: 0 0 100 100"), std::string("%%EndComments")})
        out += line + eol;
    std::size_t at = 0;
    while (at < body.size()) {
        std::size_t end = body.find('\n', at);
        if (end == std::string::npos)
            end = body.size();
        out += body.substr(at, end - at) + eol;
        at = end + 1;
    }
    return out + "%%Trailer" + eol;
}

struct Drawn {
    int result;
    QImage image;
};

Drawn Draw(Context& c, const std::string& file) {
    const std::string path = WriteBytes("drawn.eps", Text(file));
    Drawn d{};
    c.Area(0, 0, 100, 100);
    d.image = RenderOn(100, 100, win::RGB(128, 128, 128), [&](win::HDC dc) { d.result = lumen::DrawEPSFile(dc, path.c_str(), 0); });
    return d;
}

const std::string kSquare = "10 10 m\n90 10 L\n90 90 L\n10 90 L\nh\nf";

TEST(EpsReader, LinesEndAtTheFilesLineEndAndHoldAtMost256Characters) {
    struct Case {
        const char* what;
        std::string data;
        std::vector<std::string> lines;
    } cases[] = {
        {"CR LF", "ab\r\ncd\r\n", {"ab", "cd"}},
        {"CR only", "ab\rcd\r", {"ab", "cd"}},
        {"LF after 256 bytes: CR", std::string(300, 'a') + "\rb\n", {std::string(256, 'a'), std::string(43, 'a'), "b"}},
        {"257 characters", std::string(256, 'x') + "Zrest\n", {std::string(256, 'x'), "rest"}},
        {"control and high characters dropped", "a\tb\x80" "c\x7f\n", {"abc\x7f"}},
        {"no end", "tail", {"tail"}},
    };
    for (const Case& k : cases) {
        const Bytes data = Text(k.data);
        const char eol = lumen::EpsLineEnd(data.data(), data.size());
        lumen::EpsLineReader reader{data.data(), data.size(), 0};
        char line[257];
        std::vector<std::string> got;
        while (reader.ReadEPSLine(line, eol))
            got.push_back(line);
        EXPECT_EQ(got, k.lines) << k.what;
    }
}

TEST(EpsRenderer, GreyAndCmykColours) {
    Context c;
    struct Case {
        std::string colour;
        std::uint32_t rgb;
    } cases[] = {
        {"0 g", 0x000000},           {"1 g", 0xFFFFFF},       {"0.5 g", 0x7F7F7F},      {"0.25 g", 0x3F3F3F},
        {"0 0 0 1 k", 0x000000},     {"0 0 0 0 k", 0xFFFFFF}, {"0 1 1 0 k", 0xFF0000},  {"0.6 0.6 0.6 0.6 k", 0x000000},
        {"0.2 0.4 0.6 0 k", 0xCC9966},
    };
    for (const Case& k : cases) {
        const Drawn d = Draw(c, Illustrator(k.colour + "\n" + kSquare));
        EXPECT_EQ(d.result, 1) << k.colour;
        EXPECT_EQ(Rgb(d.image, 50, 50), k.rgb) << k.colour;
        EXPECT_EQ(Rgb(d.image, 5, 5), 0x808080u) << k.colour;
    }
    // G and K set the pen: a stroked line in the colour.
    const Drawn pen = Draw(c, Illustrator("0 1 1 0 K\n10 50 m\n90 50 L\nS"));
    EXPECT_GT(CountOf(pen.image, 0xFF0000), 70);
}

TEST(EpsRenderer, PathsAndSubpaths) {
    Context c;
    // A closed square filled, y running up: (10, 10)-(90, 40) is the bottom band.
    const Drawn band = Draw(c, Illustrator("0 g\n10 10 m\n90 10 L\n90 40 L\n10 40 L\nh\nf"));
    EXPECT_EQ(Rgb(band.image, 50, 75), 0u);
    EXPECT_EQ(Rgb(band.image, 50, 25), 0x808080u);
    // Two subpaths, each closed: one PolyPolygon; the inner one is a hole.
    const std::string ring = Illustrator("0 g\n10 10 m\n90 10 L\n90 90 L\n10 90 L\nh\n30 30 m\n70 30 L\n70 70 L\n30 70 L\nh\nf");
    const Drawn holed = Draw(c, ring);
    EXPECT_EQ(Rgb(holed.image, 20, 50), 0u);
    EXPECT_EQ(Rgb(holed.image, 50, 50), 0x808080u);
    const std::string path = WriteBytes("ring.eps", Text(ring));
    win::HDC recorder = win::CreateMetaFileA(nullptr);
    EXPECT_EQ(lumen::DrawEPSFile(recorder, path.c_str(), 1), 1);
    win::HMETAFILE metafile = win::CloseMetaFile(recorder);
    const auto records = MetaRecords(MetaBits(metafile));
    win::DeleteMetaFile(metafile);
    EXPECT_EQ(CountFunction(records, kMetaPolyPolygon), 1);
    EXPECT_EQ(CountFunction(records, kMetaPolygon), 0);
    // Curves are 32 points a curve; n discards the path.
    const Drawn curve = Draw(c, Illustrator("0 g\n10 10 m\n10 90 90 90 90 10 c\nh\nf\n0 1 1 0 k\n10 10 m\n90 10 L\n90 90 L\nn"));
    EXPECT_EQ(Rgb(curve.image, 50, 60), 0u);
    EXPECT_EQ(CountOf(curve.image, 0xFF0000), 0);
    // A number line longer than 19 numbers is ignored.
    const Drawn many = Draw(c, Illustrator("0 g\n10 10 m\n" + std::string("1 ", 0) + "1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20 L\n90 90 L\n10 90 L\nh\nf"));
    EXPECT_EQ(many.result, 1);
    EXPECT_EQ(Rgb(many.image, 40, 40), 0u);
}

TEST(EpsRenderer, ALongLineGoesOnAsTheNextLine) {
    Context c;
    // A comment of 256 characters, one lost, then "90 10 L" read as a line.
    const std::string body = "0 g\n10 10 m\n%" + std::string(255, 'x') + "Z90 10 L\n90 90 L\n10 90 L\nh\nf";
    const Drawn d = Draw(c, Illustrator(body));
    EXPECT_EQ(d.result, 1);
    EXPECT_EQ(Rgb(d.image, 80, 50), 0u);
}

TEST(EpsRenderer, UnsupportedFilesStopWithNothingDrawn) {
    Context c;
    struct Case {
        const char* what;
        std::string file;
        int result;
    } cases[] = {
        {"no creator", "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n0 g\n" + kSquare + "\n", 0},
        {"another procedure set", "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator\n%%BoundingBox: 0 0 100 100\n%%BeginProcSet: other 1 0\n" + kSquare + "\n", 0},
        {"no bounding box: nothing after the header", "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator\n0 g\n" + kSquare + "\n", 1},
        {"a zero box", "%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator\n%%BoundingBox: 0 0 0 0\n", 1},
    };
    for (const Case& k : cases) {
        const Drawn d = Draw(c, k.file);
        EXPECT_EQ(d.result, k.result) << k.what;
        EXPECT_EQ(Ink(d.image, 0x808080), 0) << k.what;
    }
    // The Illustrator procedure set and setup are skipped.
    const Drawn procset = Draw(c, "%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 100 100\n%%BeginProcSet: Adobe_Illustrator_1.1 0 0\n"
                                  "/x 1 def\n%%EndProcSet\n%%BeginSetup\n1 g\n%%EndSetup\n0 g\n" + kSquare + "\n");
    EXPECT_EQ(procset.result, 1);
    EXPECT_EQ(Rgb(procset.image, 50, 50), 0u);
}

TEST(EpsRenderer, CorelCurvesKeepTheirPoints) {
    Context c;
    const Drawn d = Draw(c, "%!PS-Adobe-2.0 EPSF-2.0\n%%Creator: Corel TRACE\n%%BoundingBox: 0 0 100 100\n0 g\n"
                            "10 10 m\n90 10 90 90 10 90 c\nh\nf\n");
    EXPECT_EQ(d.result, 1);
    // The three points are corners of the polygon as they stand.
    EXPECT_EQ(Rgb(d.image, 50, 50), 0u);
    EXPECT_EQ(c.ctx().CollectCurvePoints, 1);
}

// An EPS whose image procedure reads hex strings: the sizes as numbers or
// names defined before, then the data after the line calling it.
std::string HexImage(const std::string& bits, const std::string& hex) {
    return "%!PS-Adobe-2.0 EPSF-1.2\n%%BoundingBox: 0 0 4 2\n%%EndComments\n/w 4 def\n/picstr 1 string def\n"
           "/doimage {w 2 " + bits + " [w 0 0 -2 0 2] {currentfile picstr readhexstring pop} image} bind def\n"
           "doimage\n" + hex + "\nshowpage\n%%Trailer\n";
}

TEST(EpsImage, AHexImageBecomesTheCurrentImage) {
    Context c;
    // A DIB held before is freed (the leak check sees it otherwise).
    win::HGLOBAL before = lumen::CreateBlankDib(2, 2, 8);
    c.ctx().CurrentDib = before;
    const std::string path = WriteBytes("hex.eps", Text(HexImage("8", "00 40\n80 ff 10203040")));
    lumentest::EnsureGui();
    win::CWnd window;
    window.Attach(new QWidget, win::WindowKind::TopLevel);
    window.GetWidget()->resize(50, 50);
    c.Area(0, 0, 50, 50);
    EXPECT_EQ(lumen::ShowEPS(window.m_hWnd, path.c_str()), 0);
    ASSERT_NE(c.ctx().CurrentDib, nullptr);
    EXPECT_NE(c.ctx().CurrentDib, before);
    EXPECT_EQ(win::GlobalSize(before), 0u);
    const auto* header = static_cast<const win::BITMAPINFOHEADER*>(win::GlobalLock(c.ctx().CurrentDib));
    EXPECT_EQ(header->biWidth, 4);
    EXPECT_EQ(std::abs(header->biHeight), 2);
    EXPECT_EQ(header->biBitCount, 8);
    int offset;
    const std::uint8_t* top = lumen::DibPixelPtrTopDown(header, 0, 0, &offset);
    const std::uint8_t* bottom = lumen::DibPixelPtrTopDown(header, 0, 1, &offset);
    EXPECT_EQ(Bytes(top, top + 4), (Bytes{0x00, 0x40, 0x80, 0xFF}));
    EXPECT_EQ(Bytes(bottom, bottom + 4), (Bytes{0x10, 0x20, 0x30, 0x40}));
    const auto* colours = reinterpret_cast<const win::RGBQUAD*>(header + 1);
    EXPECT_EQ(colours[0x80].rgbGreen, 0x80);
    win::GlobalUnlock(c.ctx().CurrentDib);
    // Depths other than 1, 4, 8 and 24, and sizes nothing defines, give none.
    lumen::FreeDib(c.ctx().CurrentDib);
    c.ctx().CurrentDib = nullptr;
    for (const std::string& file : {HexImage("2", "00"), HexImage("v", "00"),
                                    std::string("%!PS-Adobe-2.0 EPSF-1.2\n%%BoundingBox: 0 0 4 2\n{currentfile s readhexstring pop}\nimage\n")}) {
        const std::string bad = WriteBytes("bad.eps", Text(file));
        EXPECT_EQ(lumen::ShowEPS(window.m_hWnd, bad.c_str()), 0);
        EXPECT_EQ(c.ctx().CurrentDib, nullptr);
    }
}

TEST(EpsImage, RealToolsHexImagesNeedAnInterpreter) {
    Context c;
    // ImageMagick's EPS (grey, colour, one bit, with a preview) defines its
    // image procedures in the prolog, where the first of them, holding
    // "image" but no "readhexstring", ends the decoder; its sizes come from
    // the data, read by its own procedures. netpbm's and libtiff's files
    // stop the drawing at their first operator ("gsave") before any image
    // line. No image comes of any of them, and nothing is drawn.
    struct Case {
        const char* name;
        bool decoderRuns;
    } cases[] = {{"magick-grey.eps", true},    {"magick-red.eps", true},     {"magick-bw.eps", true},
                 {"magick-grey.epsi", true},   {"pnmtops-grey.eps", false}, {"tiff2ps-grey.eps", false}};
    for (const Case& k : cases) {
        c.Area(0, 0, 50, 50);
        c.ctx().EpsLinesRead = c.ctx().EpsHeaderLines = 0;
        int result = -1;
        const QImage image = RenderOn(50, 50, 0xFFFFFF, [&](win::HDC dc) { result = lumen::DrawEPSFile(dc, Fixture(k.name).c_str(), 0); });
        EXPECT_EQ(result, 0) << k.name;
        EXPECT_EQ(c.ctx().CurrentDib, nullptr) << k.name;
        EXPECT_EQ(Ink(image), 0) << k.name;
        EXPECT_EQ(c.ctx().EpsLinesRead > c.ctx().EpsHeaderLines, k.decoderRuns) << k.name;
    }
}

std::string HarbourEps() {
    return Illustrator("0.1 0.5 0.2 0 k\n0 0 m\n100 0 L\n100 40 L\n0 40 L\nh\nf\n"
                       "0 0.7 0.8 0.1 k\n10 40 m\n50 40 L\n30 80 L\nh\nb\n"
                       "0 0.2 0.9 0 k\n80 80 m\n90 80 90 90 80 90 c\n70 90 70 80 80 80 c\nh\nf\n"
                       "0 G\n55 60 m\n65 70 75 50 95 60 c\nS");
}

TEST(EpsRenderer, APathDrawingMatchesItsGoldenPicture) {
    Context c;
    if (std::getenv("HRBL_WRITE_GOLDEN"))
        hrbl::testing::WriteFile(Fixture("illustrator-harbour.eps"), HarbourEps());
    const Drawn d = Draw(c, HarbourEps());
    EXPECT_EQ(d.result, 1);
    EXPECT_TRUE(MatchesGolden(d.image, "illustrator-harbour.eps.png"));
    // ghostscript's picture, gs-illustrator-harbour.png, is made by the
    // fixture script for a person to compare.
}

TEST(EpsRobustness, DamagedFilesNeitherCrashNorHang) {
    Context c;
    const std::vector<Bytes> inputs = {Text(HarbourEps()), Text(HexImage("8", "00 40\n80 ff 10203040")),
                                       ReadBytes(Fixture("magick-red.eps")), ReadBytes(Fixture("pnmtops-grey.eps")),
                                       Text(HexImage("24", std::string(600, 'f')))};
    const std::string path = TestPath("damaged.eps");
    for (const Bytes& good : inputs)
        hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
            WriteBytes("damaged.eps", m.bytes);
            c.Area(0, 0, 30, 30);
            RenderOn(30, 30, 0xFFFFFF, [&](win::HDC dc) { lumen::DrawEPSFile(dc, path.c_str(), 0); });
            if (c.ctx().CurrentDib) {
                lumen::FreeDib(c.ctx().CurrentDib);
                c.ctx().CurrentDib = nullptr;
            }
        }, 150);
    // A path far beyond its one-point box.
    RenderOn(10, 10, 0xFFFFFF, [&](win::HDC dc) {
        const std::string far = WriteBytes("far.eps", Text("%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator\n%%BoundingBox: 0 0 1 1\n"
                                                           "0 g\n-30000 -30000 m\n30000 -30000 L\n0 30000 L\nh\nf\n"));
        c.Area(0, 0, 10, 10);
        EXPECT_EQ(lumen::DrawEPSFile(dc, far.c_str(), 0), 1);
    });
    // A hex image that claims to be huge.
    const std::string huge = WriteBytes("huge.eps", Text(HexImage("24", "00").replace(HexImage("24", "00").find("w 2 24"), 6, "60000 60000 24")));
    RenderOn(10, 10, 0xFFFFFF, [&](win::HDC dc) { EXPECT_EQ(lumen::DrawEPSFile(dc, huge.c_str(), 0), 0); });
    EXPECT_EQ(c.ctx().CurrentDib, nullptr);
}

// Numbers beyond an int in the box, the path operators and an image's
// size are held to a range, not cast (tests/fixtures/hostile/eps-bbox-huge.eps
// and the same numbers in every operator).
TEST(EpsRobustness, NumbersBeyondAnIntAreHeldNotCast) {
    Context c;
    const std::string box = std::string(HRBL_FIXTURES_DIR) + "/hostile/eps-bbox-huge.eps";
    RenderOn(10, 10, 0xFFFFFF, [&](win::HDC dc) {
        c.Area(0, 0, 10, 10);
        lumen::DrawEPSFile(dc, box.c_str(), 0);
    });
    const std::string huge = "1e20", tiny = "-1e20", nan = "nan";
    const std::string drawing = Illustrator(huge + " " + tiny + " m\n" + tiny + " " + huge + " L\n" + huge + " " + huge + " " +
                                            tiny + " " + tiny + " " + nan + " " + huge + " c\n" + huge + " " + huge + " " +
                                            tiny + " " + tiny + " v\n" + huge + " " + tiny + " " + huge + " " + tiny + " y\n" +
                                            huge + " g\n" + tiny + " G\n" + huge + " " + tiny + " 0 0 k\nh\nf");
    for (const std::string& file : {drawing, std::string("%!PS-Adobe-3.0 EPSF-3.0\n%%Creator: Adobe Illustrator\n"
                                                         "%%BoundingBox: -1e20 -1e20 1e20 1e20\n0 g\n" + kSquare + "\n")})
        Draw(c, file);
    const std::string image = HexImage("8", "00");
    const std::string bigImage = WriteBytes("bigimage.eps", Text(image.substr(0, image.find("w 2 8")) + "1e20 1e20 8" +
                                                                image.substr(image.find("w 2 8") + 5)));
    RenderOn(10, 10, 0xFFFFFF, [&](win::HDC dc) { EXPECT_EQ(lumen::DrawEPSFile(dc, bigImage.c_str(), 0), 0); });
    EXPECT_EQ(c.ctx().CurrentDib, nullptr);
}

} // namespace
