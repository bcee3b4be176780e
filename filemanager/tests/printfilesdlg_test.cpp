// The Print Files dialog over the real viewer library, printing into a
// numbered PDF printer and read back with pdftotext and pdftoppm.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTabBar>
#include <QWidget>

#include "core/app.h"
#include "filemanager/managerservices.h"
#include "filemanager/printfilesdlg.h"
#include "filemanager/services.h"
#include "lumen/binding.h"
#include "platform/base/filedropmime.h"
#include "platform/base/memory.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "platform/base/printrecords.h"
#include "platform/base/winini.h"
#include "platform/ui/tests/uitestsupport.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"
#include "tests/support/testenv.h"

namespace {

using hrbl::testing::Quote;
using hrbl::testing::TestPath;
namespace gate = win::modal_testing;

using hrbl::testing::Fixture;

// Runs a shell command and returns what it wrote to standard output. The exit status is dropped
// and a failed start gives an empty string, so callers notice trouble only through missing output.
std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t n;
        // fread may return less than a full buffer, so exactly n bytes are appended; this also
        // keeps zero bytes intact.
        while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0)
            out.append(buffer, n);
        ::pclose(p);
    }
    return out;
}

// True when the file can be opened for reading, which is all the tests need to tell whether a job
// was written.
bool Exists(const std::string& path) {
    return std::ifstream(path).good();
}

// The lone dash sends the text to standard output, where Capture collects it. Errors are
// discarded, so an absent PDF reads as empty text and a search in it fails.
std::string PdfText(const std::string& pdf) {
    return Capture("pdftotext -layout " + Quote(pdf) + " - 2>/dev/null");
}

// Dark pixels of page 1 at 50 dpi.
int Ink(const std::string& pdf) {
    const std::string base = pdf + "-page";
    Capture("pdftoppm -r 50 -f 1 -l 1 -png " + Quote(pdf) + " " + Quote(base));
    QImage page;
    // pdftoppm pads the page number to the width of the document's page count: a 3-page job gives
    // "-1.png", a 12-page job "-01.png". The names are tried in turn until one loads.
    for (const char* suffix : {"-1.png", "-01.png", "-001.png"})
        if (page.load(QString::fromStdString(base + suffix)))
            break;
    int ink = 0;
    // If no picture loaded, the null image has height 0, the loops do not run and the ink is 0, so
    // a missing page fails a "greater than 20" check.
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            ink += qGray(page.pixel(x, y)) < 200;
    return ink;
}

// Binary mode keeps the "\r\n" line ends as given. The temporary stream closes at the end of its
// statement, so the bytes are on disk before the path is returned.
std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = TestPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Builds the block that names a printer: a header of four 16-bit fields, then driver, device and
// port, each with its terminating zero. The offsets count from the start of the block. The caller
// owns the returned handle; here it goes into the context record, and ~Program frees it.
win::HGLOBAL MakeDevNames(const std::string& device) {
    const std::string driver = "PDF", port = "FILE:";
    // 8 bytes of header plus 3 terminators. With a 10-character device the driver starts at 8, the
    // device at 12 and the port at 23, and the block is 8+3+10+5+3 = 29 bytes, which the port's
    // terminator fills exactly.
    const std::size_t size = 8 + driver.size() + device.size() + port.size() + 3;
    win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_ZEROINIT, size);
    auto* p = static_cast<char*>(win::GlobalLock(block));
    win::DEVNAMES names{8, static_cast<std::uint16_t>(9 + driver.size()),
                        static_cast<std::uint16_t>(10 + driver.size() + device.size()), 0};
    std::memcpy(p, &names, sizeof names);
    std::memcpy(p + names.wDriverOffset, driver.c_str(), driver.size() + 1);
    std::memcpy(p + names.wDeviceOffset, device.c_str(), device.size() + 1);
    std::memcpy(p + names.wOutputOffset, port.c_str(), port.size() + 1);
    win::GlobalUnlock(block);
    return block;
}

// The program's context record handed to the real library, its Print Setup
// on a numbered PDF printer: each job of a file lands in <prefix>-1.pdf.
struct Program {
    // Declare this first in a test: the globals it sets must be in place before frames and dialogs
    // are made, and must outlast them, which reverse destruction order then ensures.
    Program() {
        hrbl::testing::EnsureGuiApp();
        // The library and the file manager are set up once per process, while the context record
        // is new for each test. A failed load is reported as a test failure and does not stop the
        // constructor.
        static bool installed = false;
        if (!installed) {
            std::string error;
            if (!lumen::Library::Load(&error))
                ADD_FAILURE() << error;
            InstallFileManager();
            FileManager().LoadFileTypeTable();
            installed = true;
        }
        block = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_ZEROINIT, sizeof(ViewerContext));
        g_hViewerContext = block;
        // The block stays locked for the life of the object, because g_pViewerContext points
        // straight into it.
        g_pViewerContext = static_cast<ViewerContext*>(win::GlobalLock(block));
        lumen::Library::Get<25>()(block);
        ViewerContext& c = *g_pViewerContext;
        folder = TestPath("printfiles", true);
        prefix = folder + "/job";
        c.DevNames = MakeDevNames("PDF:" + prefix);
        c.PrintOutput = 1;
        c.PrintTab = 8;
        c.PrintOption = 3701;
        c.PrintScaleX = c.PrintScaleY = 100;
        // Drops scripts and records left by an earlier test, so gate::Seen() counts only this
        // test's dialogs.
        gate::Reset();
    }
    // Handles stored in the record are read through it, so they are freed first, then the record's
    // own block, and the globals are cleared last. DevNames may by now be a different block from
    // the one the constructor made, since Print Setup can change the printer.
    ~Program() {
        gate::Reset();
        ViewerContext& c = *g_pViewerContext;
        win::GlobalFree(c.DevNames);
        win::GlobalFree(c.DevMode);
        // The font list exists only if a dialog filled it in, and it is kept locked while in use,
        // so it is unlocked before being freed.
        if (c.PrinterFontList) {
            win::GlobalUnlock(c.PrinterFontList);
            win::GlobalFree(c.PrinterFontList);
        }
        win::GlobalUnlock(block);
        win::GlobalFree(block);
        g_pViewerContext = nullptr;
        g_hViewerContext = nullptr;
    }
    std::string Job() const { return prefix + "-1.pdf"; }
    win::HGLOBAL block;
    std::string folder, prefix;
};

// The preview frame: shows a picture through its PreviewData, keeps the
// dialogs it opens and has them deleted on WM_PRINTDLG_DONE.
class PreviewFrame : public win::CWnd {
public:
    PreviewFrame() {
        Attach(new QWidget, win::WindowKind::TopLevel);
        GetWidget()->resize(300, 200);
        // The window's user data carries the address of the record, which is how code holding only
        // the window handle reaches it. The frame must therefore stay where it is while the window
        // lives.
        win::SetWindowLongPtrA(m_hWnd, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(&record));
    }
    ~PreviewFrame() override {
        if (dib)
            win::GlobalFree(dib);
    }
    // A BMP file is a 14-byte file header followed by a device-independent bitmap, and the pane
    // wants only the latter, so both the size and the copy skip 14 bytes. The file must be longer
    // than that. Call it once per frame: the destructor frees a single block.
    void ShowBitmapFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), {});
        dib = win::GlobalAlloc(win::GMEM_MOVEABLE, bytes.size() - 14);
        std::memcpy(win::GlobalLock(dib), bytes.data() + 14, bytes.size() - 14);
        win::GlobalUnlock(dib);
        record.PaneState = 2;
        record.FileType = 201;
        std::snprintf(record.FilePath, sizeof record.FilePath, "%s", path.c_str());
        record.ChildWindow.Set(PaneHandle::Kind::Dib, dib);
    }
    win::LRESULT WindowProc(win::UINT message, win::WPARAM wParam, win::LPARAM lParam) override {
        // lParam is the address of the finished dialog. It is kept before the deletion and may be
        // dangling afterwards, so tests compare it or count entries but do not follow it.
        if (message == WM_PRINTDLG_DONE) {
            done.push_back(lParam);
            FileManager().DeletePrintDlg(m_hWnd);
            return 0;
        }
        return win::CWnd::WindowProc(message, wParam, lParam);
    }
    PreviewData record{};
    win::HGLOBAL dib = nullptr;
    std::vector<win::LPARAM> done;
};

template <class T>
T* Item(CPrintDlg& dialog, int id) {
    // The cast gives null for a missing control and also for one of another class. The expectation
    // records this but does not stop the test, so a caller that uses the result directly relies on
    // the control being there.
    auto* item = qobject_cast<T*>(dialog.GetDlgItem(id));
    EXPECT_NE(item, nullptr) << id;
    return item;
}

// The click is handled before this returns, so after pressing a print button the whole run is over
// and its results can be checked on the next line.
void Click(CPrintDlg& dialog, int id) {
    if (auto* button = Item<QPushButton>(dialog, id))
        button->click();
}

// A dialog whose run is watched file by file: it may press Cancel while a
// file prints, and keeps each file's job under that file's name.
class WatchedPrintDlg : public CPrintDlg {
public:
    // Holds the program by reference, so that object must outlive the dialog. The list of files
    // travels in a drop-files block passed to the base class.
    WatchedPrintDlg(win::HWND owner, const std::vector<std::string>& files, int mode, const Program& program)
        : CPrintDlg(owner, win::MakeDropFilesBlock(files), mode), m_program(program) {}
    // File indexes start at 0, so -1 means that no file triggers Cancel.
    int cancelAt = -1;
    // The bar's position as each file starts.
    std::vector<std::string> statuses;
    bool shownFits = true;
    std::vector<int> progress;
    QProgressBar* bar = nullptr; // lives with the object, after the window has closed
    std::vector<std::string> jobs;

protected:
    // Notes the state of the window before the base class prints, and takes the job away
    // afterwards. The order matters: status and progress must be those shown as the file starts.
    void PrintOneFile(int index, const std::string& path, bool application) override {
        auto* status = Item<QLabel>(*this, kIdStatus);
        statuses.push_back(status->toolTip().toStdString());
        // What shows fits the label: a long path loses its middle, not its name.
        shownFits = shownFits && status->fontMetrics().horizontalAdvance(status->text()) <= status->width() &&
                    status->text().endsWith(QString::fromStdString(path.substr(path.rfind('/') + 1)));
        bar = Item<QProgressBar>(*this, kIdProgress);
        progress.push_back(bar->value());
        // Cancel is pressed before the base class prints this file, to show that the file still
        // comes out and only later ones are dropped.
        if (index == cancelAt)
            Click(*this, win::IDCANCEL);
        CPrintDlg::PrintOneFile(index, path, application);
        const std::string job = m_program.folder + "/file-" + std::to_string(index) + ".pdf";
        // Each file's job arrives under the same name, so it is moved aside before the next one
        // starts. For a file that did not print there is nothing to move; its name is still
        // stored, which keeps jobs in step with the indexes and lets a test check that no PDF
        // exists.
        std::rename(m_program.Job().c_str(), job.c_str());
        jobs.push_back(job);
    }

private:
    const Program& m_program;
};

// The condition is never met, so the pump runs to its limit of 50 instead of ending early. The
// tests call it before looking at the frame's done list, as the owner is told through the message
// queue.
void ServeQueue() {
    hrbl::testing::PumpGui([] { return false; }, 50);
}

TEST(PrintFilesDialog, PrintHandsThePreviewToTheLibraryAndTellsTheOwner) {
    Program program;
    PreviewFrame frame;
    frame.ShowBitmapFile(Fixture("images/d24.bmp"));
    // The margin and the option are stored before the dialog is created, because its controls take
    // their first values from the record.
    g_pViewerContext->MarginTop = 0.5f;
    g_pViewerContext->PrintOption = 3703;
    const win::HWND window = FileManager().CreatePrintFilesDialog(
        frame.m_hWnd, win::MakeDropFilesBlock({frame.record.FilePath}), 2);
    ASSERT_NE(window, nullptr);
    auto* dialog = dynamic_cast<CPrintDlg*>(win::CWnd::FromHandle(window));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Dialog()->windowTitle().toStdString(), "Print Files");
    auto* tabs = Item<QTabBar>(*dialog, CPrintDlg::kIdTabs);
    ASSERT_EQ(tabs->count(), 2);
    EXPECT_EQ(tabs->tabText(1).toStdString(), "Graphics");
    EXPECT_EQ(Item<QLabel>(*dialog, CPrintDlg::kIdStatus)->text().toStdString(), "Ready");
    // The stored option is the chosen radio; margins are editable with it only.
    dialog->SelectPage(1);
    EXPECT_TRUE(Item<QRadioButton>(*dialog, CPrintDlg::kIdMargins)->isChecked());
    EXPECT_EQ(Item<QLineEdit>(*dialog, CPrintDlg::kIdTop)->text().toStdString(), "0.5");
    EXPECT_TRUE(Item<QLineEdit>(*dialog, CPrintDlg::kIdTop)->isEnabled());
    EXPECT_FALSE(Item<QLineEdit>(*dialog, CPrintDlg::kIdX)->isEnabled());
    // Choosing another option must swap which fields can be edited. Printing then stores 3704 in
    // place of the 3703 set above.
    Item<QRadioButton>(*dialog, CPrintDlg::kIdScale)->click();
    EXPECT_FALSE(Item<QLineEdit>(*dialog, CPrintDlg::kIdTop)->isEnabled());
    EXPECT_TRUE(Item<QLineEdit>(*dialog, CPrintDlg::kIdX)->isEnabled());
    Item<QLineEdit>(*dialog, CPrintDlg::kIdX)->setText("50");
    Item<QLineEdit>(*dialog, CPrintDlg::kIdY)->setText("40");
    Item<QLineEdit>(*dialog, CPrintDlg::kIdCopies)->setText("2");
    Item<QCheckBox>(*dialog, CPrintDlg::kIdHeaders)->setChecked(true);

    Click(*dialog, CPrintDlg::kIdPrint);
    const ViewerContext& c = *g_pViewerContext;
    EXPECT_EQ(c.PrintOption, 3704);
    EXPECT_EQ(c.PrintScaleX, 50);
    EXPECT_EQ(c.PrintScaleY, 40);
    // The margin fields were disabled when Print was pressed, and the stored margin must survive
    // that unchanged.
    EXPECT_FLOAT_EQ(c.MarginTop, 0.5f);
    EXPECT_EQ(c.Copies, 2);
    EXPECT_EQ(c.PrintHeader, 1);
    EXPECT_STREQ(c.FilePath, frame.record.FilePath); // the library took the preview's file
    ASSERT_TRUE(Exists(program.Job()));
    EXPECT_GT(Ink(program.Job()), 20);

    // Closed: the window is gone, the owner hears of it and deletes it.
    EXPECT_EQ(win::CWnd::FromHandle(window), nullptr);
    // Before this call the window is already gone but the notice has not been handled. Serving it
    // makes the frame delete the dialog, so afterwards the pointer is used only as a number to
    // compare.
    ServeQueue();
    ASSERT_EQ(frame.done.size(), 1u);
    EXPECT_EQ(frame.done[0], reinterpret_cast<win::LPARAM>(dialog));
    // Nothing of it stays behind in the preview's window.
    EXPECT_TRUE(frame.GetWidget()->findChildren<QDialog*>().isEmpty());
}

TEST(PrintFilesDialog, ApplicationPrintPrintsEachFileByItsType) {
    Program program;
    PreviewFrame frame;
    const std::string text = WriteFile("berths.txt", "Berth\t4 is free\r\nPilot at dawn\r\n");
    // This file is deliberately not created; it sits in the middle of the list so that a file
    // after it can prove that the run continues.
    const std::string missing = TestPath("gone.txt");
    const std::vector<std::string> files = {text, Fixture("rasters/rgb.png"), missing,
                                            Fixture("documents/notes-writer.doc")};
    auto* dialog = new WatchedPrintDlg(frame.m_hWnd, files, 1, program);
    ASSERT_TRUE(dialog->Create());
    // One answer is queued for the one message expected, the report about the missing file.
    gate::Script(win::ModalKind::MessageBox, "", win::ModalAnswer{win::IDOK, {}});
    Item<QComboBox>(*dialog, CPrintDlg::kIdTab)->setEditText("16");
    Item<QComboBox>(*dialog, CPrintDlg::kIdPaper)->setCurrentIndex(1);
    // Printing files of other types needs the record's type to change during the run, so the test
    // sets a known value and expects it back at the end.
    g_pViewerContext->FileType = 201; // what the preview shows
    Click(*dialog, CPrintDlg::kIdApplicationPrint);
    EXPECT_EQ(g_pViewerContext->FileType, 201);
    EXPECT_EQ(g_pViewerContext->PrintTab, 16);
    EXPECT_EQ(g_pViewerContext->PaperSize, 1);
    EXPECT_EQ(dialog->statuses, files);
    EXPECT_TRUE(dialog->shownFits);
    // The bar counts files dealt with, not files printed: it stands at 0, 1, 2, 3 as they start
    // and reaches 4 although the third one failed.
    EXPECT_EQ(dialog->progress, (std::vector<int>{0, 1, 2, 3}));
    ASSERT_NE(dialog->bar, nullptr);
    EXPECT_EQ(dialog->bar->maximum(), 4);
    EXPECT_EQ(dialog->bar->value(), 4);
    ASSERT_EQ(dialog->jobs.size(), 4u);
    EXPECT_NE(PdfText(dialog->jobs[0]).find("Pilot at dawn"), std::string::npos) << PdfText(dialog->jobs[0]);
    EXPECT_GT(Ink(dialog->jobs[1]), 20);
    EXPECT_FALSE(Exists(dialog->jobs[2]));
    EXPECT_NE(PdfText(dialog->jobs[3]).find("Harbour notes"), std::string::npos);
    // The file that could not be printed was reported, and the run went on.
    ASSERT_EQ(gate::Seen().size(), 1u);
    EXPECT_EQ(gate::Seen()[0].text, "Error launching application for printing " + missing + ".");
    ServeQueue();
    ASSERT_EQ(frame.done.size(), 1u);
    delete dialog; // not the service's: the test keeps it
}

TEST(PrintFilesDialog, CancelStopsAfterTheFileBeingPrinted) {
    Program program;
    PreviewFrame frame;
    std::vector<std::string> files;
    for (const char* name : {"one.txt", "two.txt", "three.txt"})
        files.push_back(WriteFile(name, std::string("Manifest ") + name + "\r\n"));
    auto* dialog = new WatchedPrintDlg(frame.m_hWnd, files, 1, program);
    ASSERT_TRUE(dialog->Create());
    // Cancel comes as index 1 starts. "two.txt" is printed in full and "three.txt" is not begun,
    // which leaves two jobs and the bar at 2. The window closes when the run ends.
    dialog->cancelAt = 1;
    Click(*dialog, CPrintDlg::kIdApplicationPrint);
    ASSERT_EQ(dialog->jobs.size(), 2u);
    EXPECT_NE(PdfText(dialog->jobs[1]).find("Manifest two.txt"), std::string::npos);
    ASSERT_NE(dialog->bar, nullptr);
    EXPECT_EQ(dialog->bar->value(), 2);
    EXPECT_FALSE(dialog->IsPrinting());
    EXPECT_EQ(dialog->GetSafeHwnd(), nullptr);
    ServeQueue();
    EXPECT_EQ(frame.done.size(), 1u);
    delete dialog;

    // Idle, Cancel closes at once.
    auto* idle = new WatchedPrintDlg(frame.m_hWnd, files, 2, program);
    ASSERT_TRUE(idle->Create());
    Click(*idle, win::IDCANCEL);
    EXPECT_EQ(idle->GetSafeHwnd(), nullptr);
    EXPECT_TRUE(idle->jobs.empty());
    ServeQueue();
    // The frame has now heard from both dialogs, one notice each, so closing without printing
    // tells the owner as well.
    EXPECT_EQ(frame.done.size(), 2u);
    delete idle;
}

TEST(PrintFilesDialog, PagesAndSettingsFollowTheMode) {
    Program program;
    PreviewFrame frame;
    const std::vector<std::string> none;
    // Pairs of typed text and stored tab length. 16 and 4 are taken as typed, while 0, 40 and text
    // that is no number give 8. The last row matters most: the record holds 4 by then, so 8 must
    // be a default and not the old value left in place.
    struct TabCase {
        const char* typed;
        int stored;
    } tabs[] = {{"0", 8}, {"40", 8}, {"16", 16}, {"4", 4}, {"x", 8}};
    for (const TabCase& t : tabs) {
        SCOPED_TRACE(t.typed);
        CPrintDlg dialog(frame.m_hWnd, nullptr, 1);
        ASSERT_TRUE(dialog.Create());
        Item<QComboBox>(dialog, CPrintDlg::kIdTab)->setEditText(t.typed);
        Click(dialog, CPrintDlg::kIdPrint);
        EXPECT_EQ(g_pViewerContext->PrintTab, t.stored);
    }
    // Text mode: the stored tab length shows as it is; layout and paper by index.
    g_pViewerContext->PrintTab = 12;
    g_pViewerContext->PrintLayout = 2;
    g_pViewerContext->PaperSize = 7; // any non-zero size is "A4"
    {
        CPrintDlg dialog(frame.m_hWnd, nullptr, 1);
        ASSERT_TRUE(dialog.Create());
        auto* pages = Item<QTabBar>(dialog, CPrintDlg::kIdTabs);
        ASSERT_EQ(pages->count(), 2);
        EXPECT_EQ(pages->tabText(1).toStdString(), "Text");
        // isVisibleTo asks whether a control would show if the dialog did, so the check depends on
        // the selected page and not on the window being on screen.
        EXPECT_TRUE(Item<QLineEdit>(dialog, CPrintDlg::kIdCopies)->isVisibleTo(dialog.Dialog()));
        EXPECT_FALSE(Item<QComboBox>(dialog, CPrintDlg::kIdTab)->isVisibleTo(dialog.Dialog()));
        dialog.SelectPage(1);
        EXPECT_FALSE(Item<QLineEdit>(dialog, CPrintDlg::kIdCopies)->isVisibleTo(dialog.Dialog()));
        EXPECT_TRUE(Item<QComboBox>(dialog, CPrintDlg::kIdTab)->isVisibleTo(dialog.Dialog()));
        EXPECT_EQ(Item<QComboBox>(dialog, CPrintDlg::kIdTab)->currentText().toStdString(), "12");
        EXPECT_EQ(Item<QComboBox>(dialog, CPrintDlg::kIdLayout)->currentText().toStdString(),
                  "Two pages per sheet (Landscape)");
        EXPECT_EQ(Item<QComboBox>(dialog, CPrintDlg::kIdPaper)->currentText().toStdString(), "A4");
        EXPECT_FALSE(Item<QWidget>(dialog, CPrintDlg::kIdRangeGroup)->isVisibleTo(dialog.Dialog()));
    }
    // Spreadsheet mode: General only, and the whole workbook prints.
    g_pViewerContext->PrintSheet = 3;
    g_pViewerContext->PrintAllSheets = 0;
    {
        CPrintDlg dialog(frame.m_hWnd, nullptr, 3);
        ASSERT_TRUE(dialog.Create());
        EXPECT_EQ(Item<QTabBar>(dialog, CPrintDlg::kIdTabs)->count(), 1);
        Click(dialog, CPrintDlg::kIdPrint);
        EXPECT_EQ(g_pViewerContext->PrintAllSheets, 1);
        EXPECT_EQ(g_pViewerContext->PrintSheet, 1);
        // Mode 3 leaves the text settings alone.
        EXPECT_EQ(g_pViewerContext->PrintTab, 12);
    }
    // Serves the notices of the closed dialogs while the frame that receives them still exists.
    ServeQueue();
}

TEST(PrintFilesDialog, FontTypeListsTheDefaultPrintersFixedPitchFamilies) {
    Program program;
    PreviewFrame frame;
    struct Case {
        const char* device;
        bool fonts;
    } cases[] = {{"PDF,PDF,FILE:", true}, {"", false}, {"No Such Printer,cups,No Such Printer", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        // The default printer is read from the "windows" section of the profile as
        // "name,driver,port". It must be written before the dialog is created, since the font list
        // is built from it.
        win::WriteProfileStringA("windows", "device", c.device);
        // Program starts this at 1, and a case without fonts sets it to 1 again. Clearing it each
        // time lets both outcomes show: it stays 0 when fonts are found and becomes 1 when not.
        g_pViewerContext->PrintOutput = 0;
        CPrintDlg dialog(frame.m_hWnd, nullptr, 1);
        ASSERT_TRUE(dialog.Create());
        auto* font = Item<QComboBox>(dialog, CPrintDlg::kIdFont);
        EXPECT_EQ(font->count(), g_pViewerContext->PrinterFontCount);
        if (c.fonts) {
            ASSERT_GT(font->count(), 0);
            EXPECT_LE(font->count(), 64);
            EXPECT_EQ(g_pViewerContext->PrintOutput, 0);
            EXPECT_NE(font->findText("DejaVu Sans Mono"), -1);
            // findText matches the whole entry by default, so "DejaVu Sans Mono" in the list does
            // not count as a hit for "DejaVu Sans".
            EXPECT_EQ(font->findText("DejaVu Sans"), -1); // proportional
        } else {
            EXPECT_EQ(font->count(), 0);
            EXPECT_EQ(g_pViewerContext->PrintOutput, 1);
        }
    }
}

TEST(PrintFilesDialog, SetupTakesTheChosenPrintersOrientation) {
    Program program;
    PreviewFrame frame;
    CPrintDlg dialog(frame.m_hWnd, nullptr, 2);
    ASSERT_TRUE(dialog.Create());
    // The scripted answer picks a printer and orientation 2; both must reach the context record.
    gate::Script(win::ModalKind::PrintDialog, "Print Setup", win::ModalAnswer{win::IDOK, {"Quay Office", "2"}});
    Click(dialog, CPrintDlg::kIdSetup);
    EXPECT_EQ(g_pViewerContext->Orientation, 2);
    ASSERT_EQ(gate::Seen().size(), 1u);
    // The setup dialog was opened with the printer currently in the record, the one Program put
    // there.
    EXPECT_EQ(gate::Seen()[0].inputs[0], "PDF:" + program.prefix);
    // The handle is read from the record again because setup may have replaced the block. The
    // device name is found through its offset from the start of the block.
    const auto* bytes = static_cast<const char*>(win::GlobalLock(g_pViewerContext->DevNames));
    EXPECT_STREQ(bytes + reinterpret_cast<const win::DEVNAMES*>(bytes)->wDeviceOffset, "Quay Office");
    win::GlobalUnlock(g_pViewerContext->DevNames);
    // Cancelled, nothing changes.
    g_pViewerContext->Orientation = 1;
    gate::Script(win::ModalKind::PrintDialog, "Print Setup", win::ModalAnswer{win::IDCANCEL, {}});
    Click(dialog, CPrintDlg::kIdSetup);
    EXPECT_EQ(g_pViewerContext->Orientation, 1);
    EXPECT_NE(dialog.GetSafeHwnd(), nullptr); // still open
}

} // namespace
