// The Excel sheet through the library's exports: the preview draws the
// grid and the styled cells into a pane (golden pictures), keeps the
// layout, scroll and zoom state in the pane's record, the cell search walks
// the cells through MatchSheetCell, and printing to PDF puts the header and
// footer on pages that go across, then down.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QWidget>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <string>

#include "lumen/exports.h"
#include "lumen/sheetreaders.h"
#include "lumen/sheets/excelrender.h"
#include "lumen/sheets/pageheader.h"
#include "lumen/sheets/sheetframe.h"
#include "lumen/tests/drawingsupport.h"
#include "lumen/tests/printsupport.h"
#include "lumen/tests/recordpane.h"
#include "platform/gdi/dc.h"
#include "shared/viewercontext.h"

namespace {

// The name may also lead out of the folder, as "../documents/..." does below.
std::string Sheet(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/sheets/" + name;
}

// Holds all a sheet preview needs: the print context, a pane with its record, and the file's path.
// Members are built in the order declared, so the context stands before the pane.
struct SheetPane {
    explicit SheetPane(const std::string& file, int width = 480, int height = 260)
        : print("sheets"), pane(width, height), path(Sheet(file)) {
        // Has to come before the first call through Sheets(), which otherwise answers that no file
        // is a readable sheet.
        lumen::InstallSheetReaders();
        print.context.LogPixelsY = 96;
        PreviewData& r = pane.record;
        r.FileType = 401;
        r.Zoom = 1;
        // The drawing size in the record repeats the widget's size, so the grid fills the grabbed
        // picture.
        r.DrawWidth = width;
        r.DrawHeight = height;
    }
    // The layout arrays hang on the record and are not freed with it. The destructor's body runs
    // before the members go, so the record is still valid here.
    ~SheetPane() { lumen::sheets::FreeSheetArrays(pane.record); }
    int Preview() { return lumen::Sheets().PreviewFile(lumen::SheetFormat::Excel, pane.window.m_hWnd, path.c_str()); }
    // QImage's comparison takes the pixel format into account, so both sides are brought to RGB32.
    QImage Shown() { return pane.window.GetWidget()->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    lumentest::PrintContext print;
    lumentest::RecordPane pane;
    std::string path;
};

// Saves the picture to the artifacts folder first, so that it can be looked at after a mismatch. A
// missing golden file loads as a null image and fails the check.
bool SameAsGolden(const QImage& image, const std::string& name) {
    image.save(QString::fromStdString(std::string(HRBL_ARTIFACTS_DIR) + "/" + name));
    const std::string golden = Sheet("golden/" + name);
    // With this variable set the picture becomes the new golden file and nothing is compared; the
    // result just tells whether it was written.
    if (std::getenv("HRBL_WRITE_GOLDEN"))
        return image.save(QString::fromStdString(golden));
    QImage expected(QString::fromStdString(golden));
    return !expected.isNull() && expected.convertToFormat(QImage::Format_RGB32) == image;
}

TEST(SheetFrame, ColumnLettersAndZoomMapping) {
    using lumen::sheets::ColumnLetters;
    EXPECT_EQ(ColumnLetters(0), "A");
    // Columns count from 0 and there is no zero letter, so 25 is Z and 26 starts the two-letter
    // names. 255 is 9 * 26 + 21, the ninth letter followed by the letter at index 21: "IV".
    EXPECT_EQ(ColumnLetters(26), "AA");
    EXPECT_EQ(ColumnLetters(255), "IV");
    PreviewData view{};
    view.Zoom = 0;
    view.SheetPixelWidth = 50;
    view.SheetPixelHeight = 10;
    view.VisibleWidth = 100;
    view.VisibleHeight = 100;
    win::HDC dc = win::CreateCompatibleDC(nullptr);
    lumen::sheets::SetFrameOffset(view, dc);
    win::SIZE extent{};
    win::GetViewportExtEx(dc, &extent);
    // The extent follows the sheet's own 50 by 10 pixels, with 10 added each way, and not the
    // visible 100 by 100.
    EXPECT_EQ(extent.cx, 60);
    EXPECT_EQ(extent.cy, 20);
    win::DeleteDC(dc);
}

TEST(SheetPreview, DrawsTheStyledSheetAndKeepsTheViewState) {
    SheetPane p("styled.xls");
    PreviewData& r = p.pane.record;
    r.CurrentSheet = 3; // Styles: fills, borders, fonts, overflow, wrap
    ASSERT_EQ(p.Preview(), 1);
    EXPECT_EQ(r.SheetLayoutDone, 1);
    EXPECT_EQ(r.SheetCount, 3);
    EXPECT_EQ(r.DrawnScrollX, 0);
    EXPECT_EQ(r.DrawnScrollY, 0);
    EXPECT_GE(r.LastVisibleRow, 7);
    // Rows and columns are counted from 1 in these arrays: index 6 is row 6 and index 3 is column
    // C. A hidden one has size 0.
    EXPECT_EQ(r.RowHeights[6], 0);    // row 6 hidden
    EXPECT_EQ(r.ColumnWidths[3], 0);  // column C hidden
    EXPECT_TRUE(SameAsGolden(p.Shown(), "styles.png"));

    r.Zoom = 3;
    // Resets the last drawn position to one that matches no scroll position, so the next Preview
    // has to draw again. The same is done before each later redraw.
    r.DrawnScrollX = r.DrawnScrollY = -1;
    ASSERT_EQ(p.Preview(), 1);
    EXPECT_LT(r.Scale, 1.0f);
    EXPECT_TRUE(SameAsGolden(p.Shown(), "styles-zoom.png"));

    r.Zoom = 1;
    r.ScrollY = 2;
    r.DrawnScrollX = r.DrawnScrollY = -1;
    ASSERT_EQ(p.Preview(), 1);
    EXPECT_EQ(r.DrawnScrollY, 2);
    EXPECT_EQ(r.RowOffset, r.RowHeights[2]);
}

TEST(SheetPreview, HiddenEncryptedAndForeignFiles) {
    SheetPane p("styled.xls");
    PreviewData& r = p.pane.record;
    r.CurrentSheet = 2;
    // A sheet that cannot be shown still counts as a handled file, hence 1. An encrypted workbook
    // gives -1 and a file that is no sheet gives 0, so a caller has to tell three results apart.
    EXPECT_EQ(p.Preview(), 1); // the pane's message
    EXPECT_EQ(r.SheetCount, 3);
    SheetPane locked("encrypted.xls");
    EXPECT_EQ(locked.Preview(), -1);
    SheetPane foreign("../documents/word97-fast.txt");
    EXPECT_EQ(foreign.Preview(), 0);
    // While a sheet prints, previews draw nothing: covered by the printer.
}

TEST(SheetPreview, FindNextWalksTheCells) {
    SheetPane p("styled.xls");
    PreviewData& r = p.pane.record;
    ASSERT_EQ(p.Preview(), 1);
    std::snprintf(p.print.context.SearchText, sizeof p.print.context.SearchText, "%s", "pears");
    // SearchRow and SearchColumn say where the search starts; the hit comes back in FoundRow and
    // FoundColumn, and SelectionKind becomes 1.
    r.SearchRow = 0;
    r.SearchColumn = 0;
    ASSERT_EQ(lumen::Sheets().FindPosition(lumen::SheetFormat::Excel, p.pane.window.m_hWnd, p.path.c_str()), 1);
    EXPECT_EQ(r.FoundRow, 2);
    EXPECT_EQ(r.FoundColumn, 0);
    EXPECT_EQ(r.SelectionKind, 1);
    r.SearchRow = 2;
    // One column past the hit at row 2, column 0. No other cell matches from there on, and the
    // search does not wrap round to the start.
    r.SearchColumn = 1;
    EXPECT_EQ(lumen::Sheets().FindPosition(lumen::SheetFormat::Excel, p.pane.window.m_hWnd, p.path.c_str()), 0);
    // The found cell's text alone goes to the clipboard adapter.
    r.SelectionKind = 1;
    win::HGLOBAL text = lumen::Sheets().PreviewText(lumen::SheetFormat::Excel, p.pane.window.m_hWnd, p.path.c_str());
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(static_cast<const char*>(win::GlobalLock(text)), "pears\r\n");
    // The caller owns the returned block and has to unlock and free it.
    win::GlobalUnlock(text);
    win::GlobalFree(text);
    // The redraw outlines the found cell.
    r.DrawnScrollX = r.DrawnScrollY = -1;
    ASSERT_EQ(p.Preview(), 1);
    EXPECT_GT(r.TrackRect.right, r.TrackRect.left);
}

TEST(SheetPrint, PagesGoAcrossThenDownWithHeaderAndFooter) {
    lumentest::PrintContext print("sheetprint");
    lumen::InstallSheetReaders();
    print.context.PrintHeader = 1;
    print.context.PrintAllSheets = 1;
    const std::string wide = Sheet("wide.xls");
    std::snprintf(print.context.DocumentPath, sizeof print.context.DocumentPath, "%s", wide.c_str());
    // The "Printing" box, owned by the focused window, goes with the job.
    lumentest::RecordPane owner(120, 80, "owner");
    owner.window.GetWidget()->activateWindow();
    // The job takes the focused window as the owner of its box, so the focus is set and the events
    // are processed before printing starts.
    owner.window.GetWidget()->setFocus();
    QApplication::processEvents();
    // Printing answers 0 for success and 1 for failure, the reverse of what the preview and the
    // search do.
    ASSERT_EQ(lumen::Sheets().PrintFile(lumen::SheetFormat::Excel, nullptr, wide.c_str()), 0);
    EXPECT_EQ(print.context.PrintDialog, nullptr);
    for (QWidget* w : QApplication::allWidgets())
        EXPECT_FALSE(w->isWindow() && w->windowTitle() == "Printing");
    const std::string pdf = print.Document(1);
    ASSERT_TRUE(lumentest::Exists(pdf));
    lumentest::Capture("cp " + hrbl::testing::Quote(pdf) + " " HRBL_ARTIFACTS_DIR "/sheet-print.pdf");
    const int pages = std::atoi(lumentest::PdfInfo(pdf, "Pages").c_str());
    ASSERT_GE(pages, 4);
    // Splits the page into whole words, so "1001" cannot match inside a longer cell number such as
    // "21001".
    auto words = [&](int page) {
        std::istringstream in(lumentest::PdfText(pdf, page));
        return std::set<std::string>(std::istream_iterator<std::string>(in), std::istream_iterator<std::string>());
    };
    const std::string first = lumentest::PdfText(pdf, 1);
    EXPECT_NE(first.find("File name: wide.xls"), std::string::npos);
    EXPECT_NE(first.find("Page: 1"), std::string::npos);
    EXPECT_NE(first.find("Wide"), std::string::npos); // the footer's sheet name
    // Cells are row * 1000 + column: page 1 starts at the top left, page 2
    // holds the same rows further right, and the band below comes after
    // the last columns.
    const auto one = words(1), two = words(2);
    // Row 1 starts on this page but its column 30 does not fit, so the sheet must continue to the
    // right.
    EXPECT_TRUE(one.count("1001") && one.count("2001") && !one.count("1030"));
    EXPECT_TRUE(!two.count("1001") && !two.count("2001"));
    int rightOfOne = 0;
    for (int c = 2; c <= 30; ++c)
        rightOfOne += two.count(std::to_string(1000 + c)) != 0;
    // Page 2 has to carry some cells of row 1: that is what shows it lies to the right of page 1
    // and not below it.
    EXPECT_GT(rightOfOne, 0);
    int firstDown = 0;
    for (int page = 2; page <= pages && !firstDown; ++page) {
        const auto w = words(page);
        // Looks for the first page with row 120, column 1 and neither end of row 1, which is a
        // page of a lower band.
        if (!w.count("1001") && !w.count("1030") && w.count("120001"))
            firstDown = page;
    }
    // Had the pages gone down first, this could have been page 2.
    EXPECT_GT(firstDown, 2);
    EXPECT_TRUE(words(pages).count("120030"));

    // A sheet that cannot print fails the job; nothing is left open.
    print.context.PrintAllSheets = 0;
    print.context.PrintSheet = 1;
    // Set up before the job, because the message box appears during the PrintFile call. One box is
    // expected, so the job with zero copies that follows must end without another.
    lumentest::ExpectBoxes box(1);
    EXPECT_EQ(lumen::Sheets().PrintFile(lumen::SheetFormat::Excel, nullptr, Sheet("encrypted.xls").c_str()), 1);
    EXPECT_EQ(box.Texts(), std::vector<std::string>{"Password-proctected or Hidden!"});
    print.context.Copies = 0;
    EXPECT_EQ(lumen::Sheets().PrintFile(lumen::SheetFormat::Excel, nullptr, wide.c_str()), 0);
}

TEST(SheetText, FileConversionWritesAPrivateTemporaryFile) {
    lumentest::PrintContext print("sheettext");
    lumen::InstallSheetReaders();
    // The converter chooses the file name itself and hands it back through the context's
    // DocumentPath.
    ASSERT_EQ(lumen::Sheets().FileToTextFile(lumen::SheetFormat::Excel, Sheet("biff3.xls").c_str(), ""), 1);
    const std::string written = print.context.DocumentPath;
    EXPECT_NE(written.find("/tmp"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat(written.c_str(), &st), 0);
    // Readable and writable for the owner alone, since the text of a user's sheet lands in a
    // shared folder.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    std::ifstream in(written, std::ios::binary);
    // The extra parentheses keep the line from being read as a function declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Cells are padded to ten characters, text to the left and numbers to the right: "42" follows
    // eight spaces and "2.50" six. The last cell of a row gets no trailing blanks when it is text.
    EXPECT_EQ(text, "alpha     beta\r\n        42      2.50\r\nTRUE      DIV/0!\r\n");
    // The converter leaves its file behind, so the test removes it.
    std::remove(written.c_str());
}

} // namespace
