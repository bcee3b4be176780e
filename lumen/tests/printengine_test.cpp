// The print engine on the numbered PDF printer: page rectangles, the image
// printer, the text layouts with their page header, copies and Cancel,
// each read back with poppler.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>
#include <QAbstractButton>
#include <QLabel>
#include <QImage>
#include <QWidget>

#include "lumen/imageprinter.h"
#include "lumen/packeddib.h"
#include "lumen/printengine.h"
#include "lumen/richeditprinter.h"
#include "lumen/sheets/pageheader.h"
#include "lumen/tests/printsupport.h"
#include "lumen/textprinter.h"
#include "platform/base/messages.h"
#include "platform/base/winini.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/printer.h"
#include "platform/ui/dialog.h"
#include "platform/ui/richedit.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/wnd.h"

namespace {

using namespace lumentest;
using hrbl::testing::Quote;
using hrbl::testing::TestPath;

// A printer of 600 dpi with 4800 x 6600 printable pixels (8 x 11 inches).
win::DEVMODEA Mode600() {
    // Paper sizes are in tenths of a millimetre: 2032 is 203.2 mm or 8 inches, which at 600 dpi
    // gives 4800 pixels, and 2794 is 11 inches or 6600 pixels. dmFields must name each member that
    // is to count.
    win::DEVMODEA mode{};
    mode.dmSize = sizeof mode;
    mode.dmFields = win::DM_PRINTQUALITY | win::DM_PAPERWIDTH | win::DM_PAPERLENGTH | win::DM_ORIENTATION;
    mode.dmPrintQuality = 600;
    mode.dmPaperWidth = 2032;
    mode.dmPaperLength = 2794;
    mode.dmOrientation = win::DMORIENT_PORTRAIT;
    return mode;
}

TEST(CalcPrintRect, GivesTheRectangleOfEachMode) {
    const win::DEVMODEA mode = Mode600();
    PrintContext print("rect", &mode);
    win::HDC dc = lumen::CreatePrinterDC();
    ASSERT_NE(dc, nullptr);
    ASSERT_EQ(win::GetDeviceCaps(dc, win::HORZRES), 4800);
    ASSERT_EQ(win::GetDeviceCaps(dc, win::VERTRES), 6600);
    // Margins are in inches, so 1.0 is 600 pixels here; mode 4 then gives 600 to 4800 - 600 = 4200
    // across and 600 to 6000 down.
    print.context.MarginLeft = print.context.MarginTop = print.context.MarginRight = print.context.MarginBottom = 1.0f;
    // Except in mode 4 the area starts at 300, 400 and is at most 4200 x 5800. Mode 1 keeps the
    // proportions: 100 x 200 takes the full height of 5800, so the width is 2900 and the right
    // edge 3200. Mode 3 multiplies by the factors passed in left and top: 100 x 3 and 50 x 2 give
    // 300 x 100 pixels, ending at 600, 500.
    struct Case {
        win::WORD mode;
        win::RECT in;
        unsigned width, height;
        win::RECT out;
    } cases[] = {
        {2, {0, 0, 0, 0}, 0, 0, {300, 400, 4500, 6200}},
        {1, {0, 0, 0, 0}, 100, 200, {300, 400, 3200, 6200}},
        {1, {0, 0, 0, 0}, 200, 100, {300, 400, 4500, 2500}},
        {3, {3, 2, 0, 0}, 100, 50, {300, 400, 600, 500}},
        {4, {0, 0, 0, 0}, 100, 50, {600, 600, 4200, 6000}},
        {4, {0, 0, 0, 0}, 50, 100, {600, 600, 4200, 6000}},
        {7, {0, 0, 0, 0}, 10, 10, {300, 400, 4500, 6200}},
    };
    for (const Case& c : cases) {
        // CalcPrintRect reads its rectangle as input in mode 3 and overwrites it with the result,
        // so it works on a copy of the case.
        win::RECT r = c.in;
        lumen::CalcPrintRect(dc, &r, c.mode, c.width, c.height);
        // Compared as vectors so that a failure prints the four numbers.
        EXPECT_EQ(std::vector<int>({r.left, r.top, r.right, r.bottom}),
                  std::vector<int>({c.out.left, c.out.top, c.out.right, c.out.bottom}))
            << "mode " << c.mode << ", " << c.width << " x " << c.height;
    }
    // The header band of that printer.
    const win::RECT band = lumen::PrintPageHeaderBand(dc);
    // The band shares the side borders of the print area and ends at 300, above the area's top of
    // 400, so header and body do not overlap.
    EXPECT_EQ(std::vector<int>({band.left, band.top, band.right, band.bottom}), std::vector<int>({300, 150, 4500, 300}));
    win::RECT untouched{1, 2, 3, 4};
    // Without a DC there is nothing to measure, and the rectangle must come back as it was.
    lumen::CalcPrintRect(nullptr, &untouched, 2, 0, 0);
    EXPECT_EQ(untouched.right, 3);
    win::DeleteDC(dc);
}

TEST(CreatePrinterDC, FallsBackToTheProfilesDeviceAndRefusesIncompleteValues) {
    PrintContext print("profile");
    // DevNames has to be gone for CreatePrinterDC to turn to the profile; clearing the field keeps
    // the freed handle from being used again.
    win::GlobalFree(print.context.DevNames);
    print.context.DevNames = nullptr;
    // The profile value reads device, driver, port. A value lacking any of the three gives no DC,
    // blanks after the commas are accepted, and a complete value still fails if it names no known
    // printer.
    struct Case {
        const char* value;
        bool dc;
    } cases[] = {
        {"", false},
        {"PDF:/nowhere/job", false},
        {"PDF:/nowhere/job,PDF", false},
        {"PDF:/nowhere/job,PDF,FILE:", true},
        {"PDF:/nowhere/job, PDF, FILE:", true},
        {"No Such Printer,winspool,LPT1:", false},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(win::WriteProfileStringA("windows", "device", c.value));
        win::HDC dc = lumen::CreatePrinterDC();
        EXPECT_EQ(dc != nullptr, c.dc) << c.value;
        if (dc)
            win::DeleteDC(dc);
    }
    // Relies on the loop's last value still being in the profile. The names are split out of it
    // even though no such printer exists.
    std::string device, port;
    lumen::PrinterDeviceAndPort(&device, &port);
    EXPECT_EQ(device, "No Such Printer");
    EXPECT_EQ(port, "LPT1:");
    // A null value deletes the entry, so later tests do not find this device in the profile.
    win::WriteProfileStringA("windows", "device", nullptr);
}

TEST(CreatePrinterDC, ReadsNoNameOutsideTheDevNamesBlock) {
    PrintContext print("devnames");
    win::GlobalFree(print.context.DevNames);
    // Four 16-bit offsets take bytes 0 to 7 and "PDF" with its NUL takes bytes 8 to 11, filling
    // the 12 bytes exactly. The driver offset 8 and the port offset 10 lie inside the block; the
    // device offset 65520 does not.
    print.context.DevNames = win::GlobalAlloc(win::GMEM_MOVEABLE, 12);
    auto* p = static_cast<std::uint16_t*>(win::GlobalLock(print.context.DevNames));
    p[0] = 8;
    p[1] = 0xFFF0; // the device name would lie far outside
    p[2] = 10;
    p[3] = 0;
    // p counts in 16-bit units, so p + 4 is byte 8, the place the driver offset names.
    std::memcpy(p + 4, "PDF", 4);
    win::GlobalUnlock(print.context.DevNames);
    // One bad offset is enough to refuse the whole block, although the other two could be read.
    EXPECT_EQ(lumen::CreatePrinterDC(), nullptr);
}

// A 24-bit DIB of one colour.
win::HGLOBAL SolidDib(int width, int height, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
    // The caller owns the returned handle and releases it with FreeDib. It is locked once around
    // the loops because SetDibPixel works on the header's address.
    win::HGLOBAL dib = lumen::CreateBlankDib(width, height, 24);
    auto* header = static_cast<win::BITMAPINFOHEADER*>(win::GlobalLock(dib));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            lumen::SetDibPixel(x, y, static_cast<win::DWORD>(r | g << 8 | b << 16), header);
    win::GlobalUnlock(dib);
    return dib;
}

// The box of the non-white pixels of page 1 at `dpi`.
win::RECT InkBox(const std::string& pdf, int dpi) {
    const std::string base = pdf + "-page";
    Capture("pdftoppm -r " + std::to_string(dpi) + " -f 1 -l 1 -png " + Quote(pdf) + " " + Quote(base));
    QImage page;
    for (const char* suffix : {"-1.png", "-01.png", "-001.png"})
        if (page.load(QString::fromStdString(base + suffix)))
            break;
    // The box starts inside out, so the first dark pixel sets all four sides. A page without ink
    // returns it unchanged, with right and bottom at -1. Right and bottom are exclusive: a single
    // dark pixel at 10, 20 gives 10, 20, 11, 21.
    win::RECT box{page.width(), page.height(), -1, -1};
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            if (qGray(page.pixel(x, y)) < 200) {
                box.left = std::min<int>(box.left, x);
                box.top = std::min<int>(box.top, y);
                box.right = std::max<int>(box.right, x + 1);
                box.bottom = std::max<int>(box.bottom, y + 1);
            }
    return box;
}

TEST(PrintCurrentImage, PlacesTheDibByEachPrintOption) {
    // The PDF printer: 300 dpi, A4, 2480 x 3508 printable pixels; side
    // border 150, top border 200. The DIB is 100 x 200 pixels.
    struct Case {
        // Inside the borders 2180 x 3108 pixels remain. Fit takes the full height of 3108 and half
        // of it, 1554, as width, for a DIB twice as high as wide. Scaled by 3 and 2 the DIB is 300
        // x 400 and ends at 450, 600. Margins of 1 and 0.5 inch are 300 and 150 pixels.
        int option;
        win::RECT expected;
    } cases[] = {
        {lumen::kPrintFit, {150, 200, 150 + 1554, 3308}},
        {lumen::kPrintStretch, {150, 200, 2330, 3308}},
        {lumen::kPrintScaled, {150, 200, 450, 600}},
        {lumen::kPrintMargins, {300, 150, 2480 - 300, 3508 - 150}},
    };
    for (const Case& c : cases) {
        PrintContext print("image-" + std::to_string(c.option));
        print.context.PrintOption = static_cast<std::int16_t>(c.option);
        print.context.PrintScaleX = 3;
        print.context.PrintScaleY = 2;
        print.context.MarginLeft = print.context.MarginRight = 1.0f;
        print.context.MarginTop = print.context.MarginBottom = 0.5f;
        // The picture comes from CurrentDib; the last part of this path is what shows up in the
        // document title.
        std::snprintf(print.context.FilePath, sizeof print.context.FilePath, "/pictures/quay.bmp");
        print.context.CurrentDib = SolidDib(100, 200, 0, 0, 0);
        EXPECT_EQ(lumen::PrintCurrentImage(), 0);
        // PrintCurrentImage leaves the DIB to its caller, so each round frees the one it made.
        lumen::FreeDib(print.context.CurrentDib);
        const std::string pdf = print.Document(1);
        ASSERT_TRUE(Exists(pdf)) << c.option;
        EXPECT_EQ(PdfInfo(pdf, "Title"), "Printing: quay.bmp");
        // One picture in the page (pdfimages), where the option puts it.
        const std::string images = Capture("pdfimages -list " + Quote(pdf));
        // pdfimages prints two heading lines before its list, so three line ends mean exactly one
        // picture.
        EXPECT_EQ(std::count(images.begin(), images.end(), '\n'), 3) << images;
        // Rendered at the printer's own 300 dpi, so the box can be compared with device pixels
        // directly; two pixels are allowed for rounding at the edges.
        const win::RECT box = InkBox(pdf, 300);
        EXPECT_NEAR(box.left, c.expected.left, 2) << c.option;
        EXPECT_NEAR(box.top, c.expected.top, 2) << c.option;
        EXPECT_NEAR(box.right, c.expected.right, 2) << c.option;
        EXPECT_NEAR(box.bottom, c.expected.bottom, 2) << c.option;
    }
}

TEST(PrintCurrentImage, PrintsOneDocumentPerCopyAndNoneForZeroCopies) {
    PrintContext print("copies");
    print.context.PrintOption = lumen::kPrintStretch;
    std::snprintf(print.context.FilePath, sizeof print.context.FilePath, "/tmp/tmpA1B2.TMP");
    print.context.CurrentDib = SolidDib(8, 8, 255, 0, 0);
    // Zero copies counts as success: the result is 0, but no document is started and the DIB stays
    // usable for the next call.
    print.context.Copies = 0;
    EXPECT_EQ(lumen::PrintCurrentImage(), 0);
    EXPECT_FALSE(Exists(print.Document(1)));
    // Copies become separate numbered documents, not repeated pages in one PDF.
    print.context.Copies = 2;
    EXPECT_EQ(lumen::PrintCurrentImage(), 0);
    EXPECT_TRUE(Exists(print.Document(1)));
    EXPECT_TRUE(Exists(print.Document(2)));
    EXPECT_FALSE(Exists(print.Document(3)));
    // A temporary file is announced as graphics alone.
    EXPECT_EQ(PdfInfo(print.Document(2), "Title"), "Graphics");
    lumen::FreeDib(print.context.CurrentDib);
}

TEST(PrintCurrentImage, ReportsAMissingPrinterAndAMissingImage) {
    PrintContext print("noprinter");
    // Set up before the first failing call, as each of the two failures below shows one message
    // box.
    ExpectBoxes boxes(2);
    print.context.CurrentDib = nullptr;
    // Here the printer is valid and the image is missing; below it is the other way round, so each
    // code is tied to a single cause.
    EXPECT_EQ(lumen::PrintCurrentImage(), 478);
    print.context.CurrentDib = SolidDib(4, 4, 0, 0, 0);
    // The old block is freed first because the next line overwrites the one handle to it.
    win::GlobalFree(print.context.DevNames);
    print.context.DevNames = MakeDevNames("PDF", "No Such Printer", "FILE:");
    EXPECT_EQ(lumen::PrintCurrentImage(), 477);
    lumen::FreeDib(print.context.CurrentDib);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>({"Error locking memory!", "Printer: Error getting a DC!"}));
}

std::string WriteText(const std::string& name, const std::string& text) {
    const std::string path = TestPath(name);
    std::ofstream(path, std::ios::binary) << text;
    return path;
}

// Words of page `page` with their left edges (pdftotext -bbox).
std::vector<std::pair<std::string, double>> Words(const std::string& pdf, int page) {
    // The page number is passed as both first and last page, so words of other pages cannot slip
    // in.
    const std::string html = Capture("pdftotext -bbox -f " + std::to_string(page) + " -l " + std::to_string(page) + " " +
                                     Quote(pdf) + " - 2>/dev/null");
    std::vector<std::pair<std::string, double>> words;
    // The pattern depends on the order in which pdftotext writes its attributes. Group 1 is the
    // left edge in points, group 2 the word, still with HTML escapes if it has any.
    std::regex word(R"re(<word xMin="([0-9.]+)" yMin="[0-9.]+" xMax="[0-9.]+" yMax="[0-9.]+">([^<]*)</word>)re");
    for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
        words.emplace_back((*it)[2].str(), std::stod((*it)[1].str()));
    return words;
}

// Returns the first match, or -1 if the word is not there; real positions are not negative, so the
// tests read a value below 0 as "not on this page".
double XOf(const std::vector<std::pair<std::string, double>>& words, const std::string& w) {
    for (const auto& [text, x] : words)
        if (text == w)
            return x;
    return -1;
}

TEST(PrintTextColumns, ExpandsTabsEndsColumnsAtFormFeedsAndPrintsTheHeader) {
    PrintContext print("columns");
    // The context holds a pointer to this table of 32-character names, and PrintFontIndex picks
    // the row: 0 is the monospaced one, which the column arithmetic below needs.
    static char fonts[2][32] = {"Courier New", "Arial"};
    print.context.PrinterFonts = fonts;
    print.context.PrintFontIndex = 0;
    print.context.PrintLayout = 0;
    print.context.PrintHeader = 1;
    print.context.PrintTab = 8;
    // The profile's device carries this test's own prefix, so that a printer taken from there
    // writes where Document(1) looks.
    win::WriteProfileStringA("windows", "device", ("PDF:" + print.prefix + ",PDF,FILE:").c_str());
    // With stops every 8 columns, "abc" is filled up by five spaces, while "xxxxxxxx" already ends
    // on a stop and its tab must move on a full 8 to column 16.
    const std::string path = WriteText("harbour.txt", "abc\tdef\nxxxxxxxx\tyy\n\tlead\nend of one\fnext page\n");
    std::snprintf(print.context.DocumentPath, sizeof print.context.DocumentPath, "%s", path.c_str());
    EXPECT_EQ(lumen::PrintTextColumns(path.c_str()), 0);
    const std::string pdf = print.Document(1);
    ASSERT_TRUE(Exists(pdf));
    EXPECT_EQ(PdfInfo(pdf, "Pages"), "2");
    EXPECT_EQ(PdfInfo(pdf, "Title"), "Printing: harbour.txt");
    auto words = Words(pdf, 1);
    // Monospaced: "abc" at column 0, "def" at column 8 (five spaces after
    // "abc"), "yy" at 16, "lead" at 8.
    const double abc = XOf(words, "abc"), def = XOf(words, "def"), yy = XOf(words, "yy"), lead = XOf(words, "lead");
    ASSERT_GE(abc, 0);
    ASSERT_GT(def, abc);
    // The column width is measured from the page, so the checks hold whatever font size the layout
    // picks.
    const double column = (def - abc) / 8;
    EXPECT_NEAR(yy - abc, 16 * column, 1.0);
    EXPECT_NEAR(lead - abc, 8 * column, 1.0);
    EXPECT_GE(XOf(words, "one"), 0);
    // "next" follows the form feed, so it must be missing here and appear on page 2.
    EXPECT_LT(XOf(words, "next"), 0);
    EXPECT_GE(XOf(Words(pdf, 2), "next"), 0);
    // The header: date, file name, page number.
    const std::string first = PdfText(pdf, 1);
    EXPECT_NE(first.find("Date: "), std::string::npos);
    EXPECT_NE(first.find("File name: harbour.txt"), std::string::npos);
    EXPECT_NE(first.find("Page: 1"), std::string::npos);
    EXPECT_NE(PdfText(pdf, 2).find("Page: 2"), std::string::npos);
    // The rule along the band's bottom: y 150 from x 150 to 2330 at 300 dpi.
    const std::string base = pdf + "-rule";
    Capture("pdftoppm -r 300 -f 1 -l 1 -png " + Quote(pdf) + " " + Quote(base));
    QImage page;
    for (const char* suffix : {"-1.png", "-01.png", "-001.png"})
        if (page.load(QString::fromStdString(base + suffix)))
            break;
    ASSERT_FALSE(page.isNull());
    // Counts the dark pixels of one row across the 2180 pixels between the side borders.
    auto darkRun = [&](int y) {
        int dark = 0;
        for (int x = 150; x < 2330; ++x)
            dark += qGray(page.pixel(x, y)) < 128;
        return dark;
    };
    // The line may fall one row off when rendered, so the best of three rows counts, and nearly
    // all of its 2180 pixels must be dark. The row ten pixels higher must be mostly light, which
    // tells a thin line from a filled band.
    EXPECT_GT(std::max({darkRun(149), darkRun(150), darkRun(151)}), 2100);
    EXPECT_LT(darkRun(140), 1000);
    win::WriteProfileStringA("windows", "device", nullptr);
}

TEST(PrintTextColumns, TheTwoColumnRowPrintsLandscapeSheetsOf66LinesAColumn) {
    PrintContext print("columns-two");
    static char fonts[1][32] = {"Courier New"};
    print.context.PrinterFonts = fonts;
    print.context.PrintLayout = 1;
    win::WriteProfileStringA("windows", "device", ("PDF:" + print.prefix + ",PDF,FILE:").c_str());
    std::string text;
    // Two columns of 66 lines take L0 to L131 on the first sheet; the remaining 8 lines, from
    // L132, must start the left column of a second one.
    for (int i = 0; i < 140; ++i)
        text += "L" + std::to_string(i) + "\n";
    const std::string path = WriteText("two.txt", text);
    EXPECT_EQ(lumen::PrintTextColumns(path.c_str()), 0);
    const std::string pdf = print.Document(1);
    EXPECT_EQ(PdfInfo(pdf, "Pages"), "2");
    // Searching backwards from position 0 can match just at the start, so this tests a prefix: A4
    // in points with the long side across.
    EXPECT_NE(PdfInfo(pdf, "Page size").rfind("842 x 595", 0), std::string::npos) << PdfInfo(pdf, "Page size");
    // Columns at 720 and 8100 twips (36 and 405 points); 66 lines each.
    const auto page1 = Words(pdf, 1);
    EXPECT_NEAR(XOf(page1, "L0"), 36, 1.5);
    EXPECT_NEAR(XOf(page1, "L65"), 36, 1.5);
    EXPECT_NEAR(XOf(page1, "L66"), 405, 1.5);
    EXPECT_NEAR(XOf(page1, "L131"), 405, 1.5);
    EXPECT_LT(XOf(page1, "L132"), 0);
    EXPECT_NEAR(XOf(Words(pdf, 2), "L132"), 36, 1.5);
    win::WriteProfileStringA("windows", "device", nullptr);
}

TEST(PrintTextColumns, AnnouncesATemporaryFileAsTextAndRefusesAnEmptyOne) {
    PrintContext print("columns-tmp");
    static char fonts[1][32] = {"Courier New"};
    print.context.PrinterFonts = fonts;
    win::WriteProfileStringA("windows", "device", ("PDF:" + print.prefix + ",PDF,FILE:").c_str());
    const std::string path = WriteText("tmp0042.TMP", "line\n");
    EXPECT_EQ(lumen::PrintTextColumns(path.c_str()), 0);
    EXPECT_EQ(PdfInfo(print.Document(1), "Title"), "Printing: Text");
    // Created after the successful print, so that the one expected box is the one for the empty
    // file.
    ExpectBoxes boxes(1);
    // An empty file has no line end to find; it is reported and returns 1 instead of printing a
    // blank page.
    EXPECT_EQ(lumen::PrintTextColumns(WriteText("empty.txt", "").c_str()), 1);
    EXPECT_EQ(boxes.Texts(), std::vector<std::string>({"Can not locate CR/LF!"}));
    win::WriteProfileStringA("windows", "device", nullptr);
}

TEST(PrintTextSimple, WrapsLongLinesWithoutLossAndPrintsEachCopy) {
    PrintContext print("simple");
    // PrintTextFile picks its layout by this setting; 1 is the simple one tested here.
    print.context.PrintOutput = 1;
    print.context.Copies = 2;
    print.context.PrintHeader = 1;
    std::string longLine;
    // About 640 characters without a space, so the line cannot be broken between words. The
    // running numbers make a lost or doubled piece visible when the parts are joined.
    for (int i = 0; i < 150; ++i)
        longLine += "w" + std::to_string(i) + "-";
    const std::string path = WriteText("quay.txt", "first line\n" + longLine + "\nlast line\n");
    std::snprintf(print.context.DocumentPath, sizeof print.context.DocumentPath, "%s", path.c_str());
    EXPECT_EQ(lumen::PrintTextFile(path.c_str()), 0);
    for (int copy : {1, 2}) {
        const std::string pdf = print.Document(copy);
        ASSERT_TRUE(Exists(pdf)) << copy;
        EXPECT_EQ(PdfInfo(pdf, "Title"), "Printing: quay.txt");
        std::istringstream lines(PdfText(pdf));
        std::vector<std::string> body;
        std::string line;
        while (std::getline(lines, line)) {
            // pdftotext puts a form feed at each page break, which would stick to the next page's
            // first line. On a blank line the search finds nothing and erases everything, and the
            // following erase then starts at 0 of an empty string.
            line.erase(0, line.find_first_not_of(" \f"));
            line.erase(line.find_last_not_of(' ') + 1);
            // The page header begins with the date and is dropped, leaving the file's own text.
            if (!line.empty() && line.rfind("Date: ", 0) != 0)
                body.push_back(line);
        }
        // First line, last line and at least two pieces of the long one.
        ASSERT_GE(body.size(), 4u) << PdfText(pdf);
        EXPECT_EQ(body.front(), "first line");
        EXPECT_EQ(body.back(), "last line");
        // The long line is cut into several printed lines that join up to it.
        std::string joined;
        // Skips the first and last entries; written as i + 1 < size so that the unsigned size is
        // never reduced below zero.
        for (std::size_t i = 1; i + 1 < body.size(); ++i)
            joined += body[i];
        EXPECT_EQ(joined, longLine);
        EXPECT_GT(body.size(), 3u);
    }
    EXPECT_FALSE(Exists(print.Document(3)));
    // A temporary file is a draft.
    print.context.Copies = 1;
    PrintContext draft("simple-tmp");
    draft.context.PrintOutput = 1;
    EXPECT_EQ(lumen::PrintTextFile(WriteText("tmp77.TMP", "x\n").c_str()), 0);
    EXPECT_EQ(PdfInfo(draft.Document(1), "Title"), "Printing: Draft");
}

} // namespace

// Timer procedure that plays the user pressing Cancel while a job runs. It returns void, as the
// ASSERT macros need, and a failed check leaves it before the click, so the job would then run to
// its end.
void PressPrintingCancel(win::HWND, win::UINT, win::UINT_PTR id, win::DWORD) {
    // A timer repeats until it is killed, so this comes first to make the press happen once, even
    // if a check below returns early.
    win::KillTimer(nullptr, id);
    ViewerContext* ctx = lumen::State().context;
    ASSERT_NE(ctx->PrintDialog, nullptr);
    auto* dialog = win::CWnd::FromHandle(ctx->PrintDialog);
    ASSERT_NE(dialog, nullptr);
    // The box names the document, the printer and its port.
    auto* box = static_cast<win::CDialog*>(dialog);
    auto* printer = qobject_cast<QLabel*>(box->GetDlgItem(3682));
    ASSERT_NE(printer, nullptr);
    EXPECT_TRUE(printer->text().startsWith("on PDF:")) << printer->text().toStdString();
    EXPECT_TRUE(printer->text().endsWith(" on FILE:")) << printer->text().toStdString();
    auto* document = qobject_cast<QLabel*>(box->GetDlgItem(3681));
    ASSERT_NE(document, nullptr);
    EXPECT_TRUE(document->text().startsWith("Printing: "));
    auto* cancel = box->GetDlgItem(win::IDCANCEL);
    ASSERT_NE(qobject_cast<QAbstractButton*>(cancel), nullptr);
    // Clicking the real button sends Cancel through the dialog's own handling instead of setting
    // UserAbort directly.
    qobject_cast<QAbstractButton*>(cancel)->click();
}

namespace {

TEST(PrintTextSimple, CancelStopsAfterTheCurrentPage) {
    PrintContext print("cancel");
    print.context.PrintOutput = 1;
    print.context.Copies = 3;
    std::string text;
    // 2000 lines need many pages and three copies are asked for, so a Cancel that came too late or
    // was ignored would show in the page count or in a second document.
    for (int i = 0; i < 2000; ++i)
        text += "line " + std::to_string(i) + "\n";
    const std::string path = WriteText("long.txt", text);
    // Pressed when the abort procedure first serves the queue, after page 1.
    win::SetTimer(nullptr, 0, 1, PressPrintingCancel);
    // A cancelled job returns 1, where a completed one returns 0.
    EXPECT_EQ(lumen::PrintTextFile(path.c_str()), 1);
    EXPECT_EQ(print.context.UserAbort, 1);
    // The box must be closed and its handle cleared on the Cancel path too.
    EXPECT_EQ(print.context.PrintDialog, nullptr);
    // The page already finished is kept as a valid one-page PDF, and the remaining copies are not
    // begun.
    ASSERT_TRUE(Exists(print.Document(1)));
    EXPECT_EQ(PdfInfo(print.Document(1), "Pages"), "1");
    EXPECT_FALSE(Exists(print.Document(2)));
}

} // namespace

namespace richedit {

using namespace lumentest;

// The text to stream and how far it has been read; at does not pass the size, so the remainder
// computed from it cannot wrap round.
struct Source {
    std::string bytes;
    std::size_t at = 0;
};

// Stream callback for EM_STREAMIN, called again and again with cookie pointing to a Source.
// Returning 0 means no error; the end is signalled by a count of 0.
win::DWORD ReadSource(win::DWORD_PTR cookie, win::BYTE* buffer, win::LONG cb, win::LONG* pcb) {
    auto* s = reinterpret_cast<Source*>(cookie);
    // Copies what fits or what is left: with 100 bytes left and a buffer of 4096 it gives 100, and
    // the next call gives 0.
    const auto n = static_cast<win::LONG>(std::min<std::size_t>(static_cast<std::size_t>(cb), s->bytes.size() - s->at));
    std::memcpy(buffer, s->bytes.data() + s->at, static_cast<std::size_t>(n));
    s->at += static_cast<std::size_t>(n);
    *pcb = n;
    return 0;
}

// A control holding rich text: 90 numbered paragraphs after the fixture
// harbour-notes.rtf's own font table and heading.
struct RichHost {
    RichHost() {
        window.Attach(new QWidget, win::WindowKind::TopLevel);
        window.GetWidget()->resize(400, 300);
        window.GetWidget()->show();
        edit = win::CreateWindowExA(0, "RICHEDIT", "", win::WS_CHILD | win::WS_VISIBLE | win::ES_MULTILINE | win::ES_READONLY,
                                    0, 0, 400, 300, window.m_hWnd, nullptr, nullptr, nullptr);
        std::string rtf = "{\\rtf1\\ansi\\deff0{\\fonttbl{\\f0\\froman Times New Roman;}{\\f1\\fswiss Arial;}}"
                          "\\f1\\fs28\\b Harbour notes\\b0\\par\\f0\\fs22 ";
        // Each paragraph has four words carrying its number, so every word of the text is
        // distinct; the braces keep the bold type to the first of them.
        for (int p = 0; p < 90; ++p)
            rtf += "{\\b Note" + std::to_string(p) + "} berth" + std::to_string(p) + " tide" + std::to_string(p) +
                   " pilot" + std::to_string(p) + "\\par ";
        rtf += "}";
        // Source and stream can live on the stack because SendMessage returns after the control
        // has read everything.
        Source source{rtf};
        win::EDITSTREAM stream{reinterpret_cast<win::DWORD_PTR>(&source), 0, ReadSource};
        win::SendMessage(edit, win::EM_STREAMIN, win::SF_RTF, reinterpret_cast<win::LPARAM>(&stream));
    }
    // Runs before the window member is destroyed, so the control goes while its parent still
    // exists; the check covers a control that is already gone.
    ~RichHost() {
        if (win::IsWindow(edit))
            win::DestroyWindow(edit);
    }
    win::CWnd window;
    win::HWND edit = nullptr;
};

TEST(PrintRichEdit, PrintsRichTextOverSeveralPagesOnceForEachCopy) {
    PrintContext print("richedit");
    print.context.Copies = 2;
    RichHost host;
    ASSERT_NE(host.edit, nullptr);
    // The text comes from the control; the path supplies the title and need not exist.
    EXPECT_EQ(lumen::PrintRichEdit(host.edit, "/notes/harbour-notes.rtf"), 0);
    for (int copy : {1, 2}) {
        const std::string pdf = print.Document(copy);
        ASSERT_TRUE(Exists(pdf)) << copy;
        EXPECT_EQ(PdfInfo(pdf, "Title"), "Printing: harbour-notes.rtf");
        // Several pages are needed for the word check below to cover text on both sides of a page
        // break.
        EXPECT_GE(std::stoi(PdfInfo(pdf, "Pages")), 3);
        std::istringstream printed(Capture("pdftotext " + Quote(pdf) + " - 2>/dev/null"));
        // Splitting at white space ignores where lines and pages break but keeps the order. The
        // heading's 2 words and 90 x 4 make 362; a line lost or printed twice at a page break
        // would make the lists differ.
        std::vector<std::string> words{std::istream_iterator<std::string>(printed), std::istream_iterator<std::string>()};
        std::vector<std::string> expected{"Harbour", "notes"};
        for (int p = 0; p < 90; ++p)
            for (const char* w : {"Note", "berth", "tide", "pilot"})
                expected.push_back(w + std::to_string(p));
        EXPECT_EQ(words, expected) << copy;
    }
    EXPECT_FALSE(Exists(print.Document(3)));
}

TEST(PrintRichEdit, ATemporaryFileIsADraftAndCancelStopsAfterThePage) {
    PrintContext print("richedit-cancel");
    print.context.Copies = 2;
    RichHost host;
    // Set before printing starts; it fires once the job serves the message queue, when the
    // PRINTING box is already open.
    win::SetTimer(nullptr, 0, 1, PressPrintingCancel);
    EXPECT_EQ(lumen::PrintRichEdit(host.edit, "/tmp/tmp12AB.TMP"), 1);
    ASSERT_TRUE(Exists(print.Document(1)));
    EXPECT_EQ(PdfInfo(print.Document(1), "Title"), "Printing: Draft");
    // One page of one copy, though the same text takes three pages or more when left to finish.
    EXPECT_EQ(PdfInfo(print.Document(1), "Pages"), "1");
    EXPECT_FALSE(Exists(print.Document(2)));
    PrintContext none("richedit-none");
    // Without DevNames no printer is chosen, and the result is the same 1 as for a cancelled job,
    // so callers cannot tell the two apart by it.
    win::GlobalFree(none.context.DevNames);
    none.context.DevNames = nullptr;
    EXPECT_EQ(lumen::PrintRichEdit(host.edit, "/notes/x.rtf"), 1);
}

} // namespace richedit
