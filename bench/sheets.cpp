// The Excel reader against gnumeric's ssconvert in the same run: a BIFF8
// workbook of 50,000 rows by 10 columns (numbers, dates and a few shared
// labels, written by xlwt) is turned into text through the library's
// adapter and its first screen is rendered into a bitmap; ssconvert turns
// the same file into CSV. Medians of the rounds and their ratio.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <QGuiApplication>

#include "bench/benchsupport.h"
#include "lumen/lumen32.h"
#include "lumen/sheetreaders.h"
#include "lumen/sheets/excelrender.h"
#include "platform/base/memory.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"
#include "shared/viewercontext.h"

namespace {

// A renderer's host without a pane: nothing to enable or tell.
class NoPane : public lumen::sheets::SheetHost {
public:
    void SetScrollRange(PreviewData&, bool, int) override {}
    void EnableControls(PreviewData&, bool) override {}
    void ShowPaneMessage(int) override {}
    void ShowErrorBox(int) override {}
    void DrawTrackRect(win::HDC) override {}
    void DrawPageHeader(win::HDC, int) override {}
    void DrawPageFooter(win::HDC, const std::string&, int) override {}
    void ShowPrintedPage(int) override {}
};

bool MakeWorkbook(const std::string& path, long rows) {
    const std::string script =
        "import sys,xlwt,datetime\n"
        "b=xlwt.Workbook(); s=b.add_sheet('Data')\n"
        "words=['harbour','quay','pier','vessel','cargo','tide','anchor','berth']\n"
        "money=xlwt.easyxf(num_format_str='#,##0.00'); day=xlwt.easyxf(num_format_str='d-mmm-yy')\n"
        "for r in range(int(sys.argv[2])):\n"
        " s.write(r,0,words[r%8]); s.write(r,1,r); s.write(r,2,r*1.25,money)\n"
        " s.write(r,3,datetime.date(2000,1,1)+datetime.timedelta(days=r%3000),day)\n"
        " for c in range(4,9): s.write(r,c,(r*c)%1000)\n"
        " s.write(r,9,words[(r*3)%8])\n"
        "b.save(sys.argv[1])\n";
    const std::string command =
        "/usr/bin/python3 -c \"" + script + "\" '" + path + "' " + std::to_string(rows);
    return std::system(command.c_str()) == 0;
}

} // namespace

int main(int argc, char** argv) {
    // The cells' fonts need the platform's font database.
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    const std::string folder = bench::MakeTempFolder("hrbl-sheets");
    if (folder.empty())
        return 1;
    const long rows = bench::NumberOption(argc, argv, "--rows", 50000);
    const int rounds = static_cast<int>(bench::NumberOption(argc, argv, "--rounds", 5));
    const std::string book = folder + "/bench.xls";
    if (!MakeWorkbook(book, rows)) {
        std::fprintf(stderr, "cannot write %s (python3-xlwt)\n", book.c_str());
        return 1;
    }
    lumen::Init(nullptr);
    lumen::InstallSheetReaders();
    bench::Run("cat '" + book + "' >/dev/null");

    std::vector<double> ours, theirs;
    std::size_t textBytes = 0;
    for (int i = 0; i < rounds; ++i) {
        ours.push_back(bench::Seconds([&] {
            win::HGLOBAL text = lumen::Sheets().FileToText(lumen::SheetFormat::Excel, book.c_str());
            textBytes = text ? win::GlobalSize(text) : 0;
            win::GlobalFree(text);
            // The first screen, as the pane shows it.
            const std::vector<std::uint8_t> bytes = lumen::ReadWorkbookBytes(book.c_str());
            const lumen::sheets::BiffWorkbook workbook(bytes.data(), bytes.size());
            win::HDC dc = win::CreateCompatibleDC(nullptr);
            win::HBITMAP bitmap = win::CreateCompatibleBitmap(dc, 1024, 768);
            win::HGDIOBJ old = win::SelectObject(dc, bitmap);
            PreviewData view{};
            view.FileType = 401;
            view.Zoom = 1;
            view.DrawWidth = 1024;
            view.DrawHeight = 768;
            view.SheetUnit = 1440;
            NoPane host;
            lumen::sheets::SheetPass pass;
            pass.host = &host;
            lumen::sheets::RenderExcelSheet(workbook, view, pass, dc, lumen::SheetLocale());
            lumen::sheets::FreeSheetArrays(view);
            win::SelectObject(dc, old);
            win::DeleteObject(bitmap);
            win::DeleteDC(dc);
        }));
        theirs.push_back(bench::CommandSeconds("ssconvert -T Gnumeric_stf:stf_csv '" + book + "' '" + folder +
                                               "/bench.csv' >/dev/null 2>&1"));
    }
    const double a = bench::Median(ours), b = bench::Median(theirs);
    std::printf("workbook: %ld rows x 10 columns, %zu bytes of text\n", rows, textBytes);
    std::printf("text + first screen: %.3f s   ssconvert to CSV: %.3f s   ratio %.2f (target below 1)\n", a, b,
                b > 0 ? a / b : -1.0);
    bench::Run("rm -rf '" + folder + "'");
    return 0;
}
