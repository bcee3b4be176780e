// Printing to PDF, read back with poppler's tools.
#include <cstring>
#include <fstream>
#include <regex>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "platform/gdi/tests/gditestsupport.h"
#include "tests/support/testenv.h"
#include "tests/support/testfiles.h"

namespace {

using namespace win;
using hrbl::testing::Quote;
using hrbl::testing::RunCommand;
using hrbl::testing::TestPath;

// A stat that fails for whatever reason counts as no file, and a folder counts as existing.
bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

void Write(HDC dc, int x, int y, const char* text) {
    TextOutA(dc, x, y, text, static_cast<int>(std::strlen(text)));
}

// A4 is 210 x 297 mm; at 300 dpi that is 2480.3 x 3507.9, rounded to 2480 x 3508. The page and its
// printable area are the same size, so the offset is 0.
TEST(Printer, PdfDeviceCapsDescribeAnA4PageAt300Dpi) {
    hrbl::gditest::EnsureGuiApp();
    HDC dc = CreateDCA(nullptr, "PDF", TestPath("caps.pdf").c_str(), nullptr);
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(GetDeviceCaps(dc, TECHNOLOGY), DT_RASPRINTER);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 300);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 2480);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 3508);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALWIDTH), 2480);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALHEIGHT), 3508);
    EXPECT_EQ(GetDeviceCaps(dc, PHYSICALOFFSETX), 0);
    EXPECT_EQ(GetDeviceCaps(dc, HORZSIZE), 210);
    DeleteDC(dc);
    DEVMODEA mode{};
    // Letter on its side is 11 x 8.5 inches, 3300 x 2550 at 300 dpi. dmFields stays 0 here, and
    // the paper and orientation are still expected to take effect.
    mode.dmPaperSize = DMPAPER_LETTER;
    mode.dmOrientation = DMORIENT_LANDSCAPE;
    dc = CreateDCA(nullptr, "PDF", nullptr, &mode);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 3300);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 2550);
    DeleteDC(dc);
    EXPECT_EQ(CreateDCA(nullptr, "No Such Printer", nullptr, nullptr), nullptr);
}

TEST(Printer, TwoPageJobHasItsTextWhereItWasDrawn) {
    if (RunCommand("command -v pdftotext >/dev/null && command -v pdftoppm >/dev/null") != 0)
        GTEST_SKIP() << "poppler-utils missing (scripts/deps installs them)";
    hrbl::gditest::EnsureGuiApp();
    std::string pdf = TestPath("job.pdf");
    HDC dc = CreateDCA(nullptr, "PDF", nullptr, nullptr);
    ASSERT_NE(dc, nullptr);
    LOGFONTA lf{};
    lf.lfHeight = -50; // 12 points at 300 dpi
    std::strcpy(lf.lfFaceName, "Arial");
    HFONT font = CreateFontIndirectA(&lf);
    // Selected once, before the job starts, and used for the text of both pages.
    HGDIOBJ old = SelectObject(dc, font);
    // The DC was created without an output name, so the document names the file.
    DOCINFOA doc{sizeof(DOCINFOA), "Harbour report", pdf.c_str(), nullptr, 0};
    // The calls must nest in this order: the document around its pages, and drawing between
    // StartPage and EndPage. Success is a positive value.
    ASSERT_GT(StartDocA(dc, &doc), 0);
    ASSERT_GT(StartPage(dc), 0);
    Write(dc, 300, 300, "Moorings on the first page");
    Write(dc, 1500, 3000, "Tide");
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(StartPage(dc), 0);
    Write(dc, 300, 1500, "Second page soundings");
    SelectObject(dc, GetStockObject(BLACK_BRUSH));
    // Drawn in device pixels, 600 on a side; the rendered page further down is searched for it.
    Rectangle(dc, 1200, 2400, 1800, 3000);
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    SelectObject(dc, old);
    DeleteObject(font);
    DeleteDC(dc);
    ASSERT_TRUE(Exists(pdf));

    ASSERT_EQ(RunCommand("pdftotext -layout " + Quote(pdf) + " " + Quote(pdf + ".txt")), 0);
    std::string text = hrbl::testing::ReadFile(pdf + ".txt");
    // pdftotext ends each page with a form feed, so the text before the first one belongs to page
    // 1.
    std::size_t pageBreak = text.find('\f');
    ASSERT_NE(pageBreak, std::string::npos);
    std::string first = text.substr(0, pageBreak), second = text.substr(pageBreak);
    EXPECT_NE(first.find("Moorings on the first page"), std::string::npos) << text;
    EXPECT_NE(first.find("Tide"), std::string::npos);
    EXPECT_NE(second.find("Second page soundings"), std::string::npos);
    // Tide sits to the right of and below the first line.
    EXPECT_GT(first.find("Tide"), first.find("Moorings"));
    // Word boxes in points: 300 device pixels are 72 points.
    ASSERT_EQ(RunCommand("pdftotext -bbox " + Quote(pdf) + " " + Quote(pdf + ".html")), 0);
    std::string boxes = hrbl::testing::ReadFile(pdf + ".html");
    std::smatch m;
    // The two captures are the left and top of the word's box; the rest of the tag is skipped up
    // to the word itself.
    ASSERT_TRUE(std::regex_search(boxes, m, std::regex("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>Moorings<")));
    EXPECT_NEAR(std::stod(m[1]), 72.0, 2.0);
    EXPECT_NEAR(std::stod(m[2]), 72.0, 4.0);
    ASSERT_TRUE(std::regex_search(boxes, m, std::regex("xMin=\"([0-9.]+)\" yMin=\"([0-9.]+)\"[^>]*>Second<")));
    EXPECT_NEAR(std::stod(m[1]), 72.0, 2.0);
    // 1500 device pixels at 300 dpi are 5 inches, 360 points.
    EXPECT_NEAR(std::stod(m[2]), 360.0, 4.0);
    // The rectangle is in the page's picture: page 2 rendered at 30 dpi.
    ASSERT_EQ(RunCommand("pdftoppm -r 30 -f 2 -l 2 -png " + Quote(pdf) + " " + Quote(pdf + "-page")), 0);
    // pdftoppm adds the page number to the name it is given. At 30 dpi coordinates shrink by ten,
    // so the rectangle covers x 120 to 180 and y 240 to 300: (150, 270) is its centre and (100,
    // 270) lies to its left.
    QImage page(QString::fromStdString(pdf + "-page-2.png"));
    ASSERT_FALSE(page.isNull());
    // The page picture may be stored lossy: near black and near white.
    EXPECT_LT(qGray(page.pixel(150, 270)), 8);
    EXPECT_GT(qGray(page.pixel(100, 270)), 247);
}

TEST(Printer, AbortDocLeavesNoFile) {
    hrbl::gditest::EnsureGuiApp();
    std::string pdf = TestPath("aborted.pdf");
    // Here the file is named when the DC is created, and the document leaves its output null.
    HDC dc = CreateDCA(nullptr, "PDF", pdf.c_str(), nullptr);
    DOCINFOA doc{sizeof(DOCINFOA), "Aborted", nullptr, nullptr, 0};
    ASSERT_GT(StartDocA(dc, &doc), 0);
    ASSERT_GT(StartPage(dc), 0);
    Write(dc, 100, 100, "never printed");
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(StartPage(dc), 0);
    // The job is aborted with one page finished and a second still open, so output may already
    // have been produced. Neither the final name nor the one ending in .part may remain.
    EXPECT_GT(AbortDoc(dc), 0);
    EXPECT_FALSE(Exists(pdf));
    EXPECT_FALSE(Exists(pdf + ".part"));
    // The abort has already ended the job, so there is no document left to end.
    EXPECT_EQ(EndDoc(dc), SP_ERROR);
    // A DC deleted in the middle of a job aborts it too.
    ASSERT_GT(StartDocA(dc, &doc), 0);
    DeleteDC(dc);
    EXPECT_FALSE(Exists(pdf));
}

// Kept at file scope because the abort procedure is a plain function pointer and cannot capture
// anything.
int g_asked = 0;
// FALSE asks for the job to stop. The counter is raised before the comparison, so the very first
// call compares 1 with 1 and already answers FALSE.
BOOL StopAfterFirstPage(HDC, int) {
    return ++g_asked < 1 ? TRUE : FALSE;
}

TEST(Printer, NumberedDevicesWriteEachDocumentAndTheAbortProcedureStopsAtAPage) {
    hrbl::gditest::EnsureGuiApp();
    const std::string prefix = TestPath("numbered", true) + "/job";
    HDC dc = CreateDCA("PDF", ("PDF:" + prefix).c_str(), "FILE:", nullptr);
    ASSERT_NE(dc, nullptr);
    // With no output name in the document, the name comes from the device: the prefix, a dash and
    // a number that rises with each document of this DC. The third document below therefore ends
    // in -3.
    DOCINFOA doc{sizeof(DOCINFOA), "Numbered", nullptr, nullptr, 0};
    for (int n = 1; n <= 2; ++n) {
        ASSERT_GT(StartDocA(dc, &doc), 0);
        ASSERT_GT(StartPage(dc), 0);
        Write(dc, 100, 100, "copy");
        ASSERT_GT(EndPage(dc), 0);
        ASSERT_GT(EndDoc(dc), 0);
        EXPECT_TRUE(Exists(prefix + "-" + std::to_string(n) + ".pdf")) << n;
    }
    // Asked after each page: a stop keeps page 1 and refuses page 2.
    ASSERT_EQ(SetAbortProc(dc, StopAfterFirstPage), 1);
    ASSERT_GT(StartDocA(dc, &doc), 0);
    ASSERT_GT(StartPage(dc), 0);
    Write(dc, 100, 100, "only page");
    // The procedure is asked while the page is being ended, so the page itself is complete.
    // StartPage then gives the same code without asking again, as the count of 1 shows, and EndDoc
    // still writes the file.
    EXPECT_EQ(EndPage(dc), SP_APPABORT);
    EXPECT_EQ(StartPage(dc), SP_APPABORT);
    EXPECT_GT(EndDoc(dc), 0);
    EXPECT_EQ(g_asked, 1);
    const std::string third = prefix + "-3.pdf";
    ASSERT_TRUE(Exists(third));
    // The status of a pipeline is that of its last command, so grep decides: 0 means that the page
    // count is exactly 1.
    ASSERT_EQ(RunCommand("pdfinfo " + Quote(third) + " | grep -q '^Pages: *1$'"), 0);
    DeleteDC(dc);
    // A device mode's resolution and paper.
    DEVMODEA mode{};
    mode.dmFields = DM_PRINTQUALITY | DM_PAPERWIDTH | DM_PAPERLENGTH;
    mode.dmPrintQuality = 600;
    // Paper sizes are in tenths of a millimetre: 2032 is 8 inches and 2794 is 11, which at 600 dpi
    // gives 4800 x 6600 pixels.
    mode.dmPaperWidth = 2032;
    mode.dmPaperLength = 2794;
    dc = CreateDCA("PDF", ("PDF:" + prefix).c_str(), "FILE:", &mode);
    EXPECT_EQ(GetDeviceCaps(dc, LOGPIXELSX), 600);
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 4800);
    EXPECT_EQ(GetDeviceCaps(dc, VERTRES), 6600);
    DeleteDC(dc);
    // Printer information for the printers a DC can be made for.
    HANDLE printer = nullptr;
    EXPECT_FALSE(OpenPrinterA("No Such Printer", &printer, nullptr));
    ASSERT_TRUE(OpenPrinterA(("PDF:" + prefix).c_str(), &printer, nullptr));
    DEVMODEA in{};
    // Just the orientation is marked as set. The call merges it into the printer's own settings
    // and writes the result to out, so the paper there is still A4.
    in.dmFields = DM_ORIENTATION;
    in.dmOrientation = DMORIENT_LANDSCAPE;
    DEVMODEA out{};
    EXPECT_EQ(DocumentPropertiesA(nullptr, printer, nullptr, &out, &in, DM_IN_BUFFER | DM_OUT_BUFFER), IDOK_PRINTER);
    EXPECT_EQ(out.dmOrientation, DMORIENT_LANDSCAPE);
    EXPECT_EQ(out.dmPaperSize, DMPAPER_A4);
    EXPECT_TRUE(ClosePrinter(printer));
}

} // namespace
