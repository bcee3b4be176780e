// Printing by file type and from preview panes into the PDF printer, read
// back with pdftotext and pdftoppm.
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <QImage>
#include <QWidget>

#include "lumen/imageload.h"
#include "lumen/printdispatch.h"
#include "lumen/richeditviews.h"
#include "lumen/packeddib.h"
#include "lumen/tests/printsupport.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "tests/support/testenv.h"

namespace {

using hrbl::testing::Quote;
using hrbl::testing::TestPath;
using lumentest::Capture;
using lumentest::Exists;
using lumentest::PdfText;
using lumentest::PrintContext;
namespace gate = win::modal_testing;

using hrbl::testing::Fixture;

// The stream is a temporary that closes at the end of its statement, so the bytes are on disk
// before the path is returned. Binary mode keeps "\r\n" and NUL bytes as given.
std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = TestPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Dark pixels of page 1 at 50 dpi.
int Ink(const std::string& pdf) {
    const std::string base = pdf + "-page";
    Capture("pdftoppm -r 50 -f 1 -l 1 -png " + Quote(pdf) + " " + Quote(base));
    QImage page;
    // pdftoppm pads the page number to the width of the page count: page 1 is "-1" in a document
    // of up to 9 pages, "-01" up to 99 and "-001" up to 999.
    for (const char* suffix : {"-1.png", "-01.png", "-001.png"})
        if (page.load(QString::fromStdString(base + suffix)))
            break;
    // If no picture could be loaded the image is 0 x 0, the loops do not run and the result is 0,
    // which fails the callers' check for more than 20 dark pixels.
    int ink = 0;
    for (int y = 0; y < page.height(); ++y)
        for (int x = 0; x < page.width(); ++x)
            ink += qGray(page.pixel(x, y)) < 200;
    return ink;
}

// Sets up a context for one print run and resets the modal gate at both ends, so that scripted
// answers and recorded boxes do not pass from one run to the next.
struct Printing {
    explicit Printing(const std::string& name) : print(name) {
        print.context.PrintOutput = 1; // the simple text layout
        print.context.PrintOption = 3701;
        print.context.PaletteSize = 256;
        // The context keeps a pointer into this object's own array, so a Printing has to stay
        // where it was constructed; a copy would still point at the first one's palette.
        print.context.PaletteWork = palette;
        gate::Reset();
    }
    ~Printing() { gate::Reset(); }
    // Puts the type code and both paths into the context before the call, because MyPrintFile
    // itself is handed nothing but the path.
    int File(std::uint16_t code, const std::string& path) {
        print.context.FileType = code;
        SetViewerContextPath(print.context.FilePath, path.c_str());
        SetViewerContextPath(print.context.DocumentPath, path.c_str());
        return lumen::MyPrintFile(path.c_str());
    }
    PrintContext print;
    alignas(8) std::uint8_t palette[1032]{};
};

TEST(MyPrintFile, EachTypeReachesItsPrinter) {
    struct Case {
        const char* name;
        std::uint16_t code;
        std::string path;
        int activeX;
        const char* text; // in the PDF's text; null: an image is checked by its ink
    } cases[] = {
        {"text", 557, WriteFile("quay.txt", "Ships arrive at the quay\r\nbefore noon.\r\n"), 0, "Ships arrive at the quay"},
        {"word", 302, Fixture("documents/notes-writer.doc"), 0, "Harbour notes"},
        // Word files take the library's own path whatever the setting.
        {"word-activex", 302, Fixture("documents/notes-writer.doc"), 1, "Harbour notes"},
        {"rtf", 306, Fixture("documents/harbour-notes.rtf"), 0, nullptr},
        {"bmp", 201, Fixture("images/d24.bmp"), 0, nullptr},
        {"png", 209, Fixture("rasters/rgb.png"), 0, nullptr},
        {"wmf", 21, Fixture("metafiles/inkscape-harbour.wmf"), 0, nullptr},
        {"icon", 1, Fixture("icons/one.ico"), 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The case name goes into the PrintContext, so Document(1) is looked up for this case and
        // not for the one before.
        Printing p(c.name);
        p.print.context.UseActiveXPrint = c.activeX;
        p.File(c.code, c.path);
        const std::string pdf = p.print.Document(1);
        ASSERT_TRUE(Exists(pdf));
        if (c.text)
            EXPECT_NE(PdfText(pdf).find(c.text), std::string::npos) << PdfText(pdf);
        else
            EXPECT_GT(Ink(pdf), 20);
        // Whatever the type, a finished print must leave no image handle behind in the context.
        EXPECT_EQ(p.print.context.CurrentDib, nullptr);
        EXPECT_EQ(p.print.context.CurrentBitmap, nullptr);
    }
}

TEST(MyPrintFile, BinaryFilesAreRefused) {
    Printing p("binary");
    // Scripted before the call, so that the message box is answered with IDOK and the test does
    // not wait for a person.
    gate::Script(win::ModalKind::MessageBox, "", win::ModalAnswer{win::IDOK, {}});
    // The explicit length of 7 (four control bytes and "abc") is needed because a plain literal
    // would end at its leading NUL and give an empty file.
    EXPECT_EQ(p.File(557, WriteFile("data.bin", std::string("\0\1\2\3abc", 7))), 0);
    ASSERT_EQ(gate::Seen().size(), 1u);
    EXPECT_EQ(gate::Seen()[0].text, "Can not print binary file!");
    EXPECT_FALSE(Exists(p.print.Document(1)));
}

TEST(MyPrintFile, HtmlIsLaidOutInProcess) {
    Printing p("html");
    p.print.context.UseActiveXPrint = 1;
    // The word "scripted" would reach the PDF if the script ran or if its source were printed as
    // text, so its absence rules out both.
    const std::string page = WriteFile(
        "page.html", "<html><head><title>t</title><script>document.write('scripted')</script></head>"
                     "<body><h1>Harbour timetable</h1><p>Ferry leaves at <b>nine</b>.</p>"
                     "<img src=\"http://127.0.0.1:9/x.png\"></body></html>");
    EXPECT_EQ(p.File(557, page), 0);
    const std::string pdf = p.print.Document(1);
    ASSERT_TRUE(Exists(pdf));
    const std::string text = PdfText(pdf);
    EXPECT_NE(text.find("Harbour timetable"), std::string::npos) << text;
    // The bold tags around "nine" must vanish without adding a space or a line break before the
    // full stop.
    EXPECT_NE(text.find("Ferry leaves at nine."), std::string::npos) << text;
    EXPECT_EQ(text.find("<h1>"), std::string::npos);
    EXPECT_EQ(text.find("scripted"), std::string::npos);
    // Without the setting the page is printed as the text it is.
    Printing plain("html-plain");
    // Same file and same type code 557 as above; the one difference is UseActiveXPrint, so that
    // setting alone chooses between layout and raw source.
    EXPECT_EQ(plain.File(557, page), 0);
    EXPECT_NE(PdfText(plain.print.Document(1)).find("<h1>Harbour"), std::string::npos);
}

// A window with a PreviewData record attached. The record is declared before the window, so it is
// destroyed after it and the pointer stored in the window stays valid for the window's whole life.
struct PaneFixture {
    PaneFixture() {
        window.Attach(new QWidget, win::WindowKind::TopLevel);
        window.GetWidget()->resize(300, 200);
        // MyPreviewPrint receives just the window handle; the user data is how it gets from there
        // to the record.
        win::SetWindowLongPtrA(window.m_hWnd, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(&record));
    }
    PreviewData record{};
    win::CWnd window;
};

TEST(MyPreviewPrint, PrintsWhatThePaneShows) {
    {
        Printing p("pane-dib");
        PaneFixture pane;
        p.print.context.FileType = 201;
        lumen::CreateImageFromFile(Fixture("images/d24.bmp").c_str());
        // The loader leaves its DIB in the context. The handle is moved to the pane and the
        // context cleared, so the printed picture has to come from the pane's record.
        win::HGLOBAL shown = p.print.context.CurrentDib;
        p.print.context.CurrentDib = nullptr;
        pane.record.PaneState = 2;
        pane.record.FileType = 201;
        std::snprintf(pane.record.FilePath, sizeof pane.record.FilePath, "%s", Fixture("images/d24.bmp").c_str());
        pane.record.ChildWindow.Set(PaneHandle::Kind::Dib, shown);
        lumen::MyPreviewPrint(pane.window.m_hWnd);
        EXPECT_GT(Ink(p.print.Document(1)), 20);
        // A size above zero shows that the handle was not freed by printing; the pane still owns
        // it, and so the test frees it next.
        EXPECT_GT(win::GlobalSize(shown), 0u); // still the pane's
        lumen::FreeDib(shown);
    }
    {
        Printing p("pane-avi");
        PaneFixture pane;
        std::snprintf(pane.record.FilePath, sizeof pane.record.FilePath, "%s", Fixture("media/raw24.avi").c_str());
        pane.record.FileType = 100;
        pane.record.VideoOpen = 1;
        pane.record.IsAvi = 1;
        pane.record.FrameCount = 100;
        // Frame 300 lies past the end of a 100-frame clip. Frames count from 0, so the number is
        // held to the last one, 99.
        pane.record.CurrentFrame = 300;
        lumen::MyPreviewPrint(pane.window.m_hWnd);
        EXPECT_EQ(p.print.context.FrameNumber, 99);
        EXPECT_GT(Ink(p.print.Document(1)), 20);
        // The picture made for the printed frame belongs to the print run, unlike the pane's own
        // DIB above, and must be gone afterwards.
        EXPECT_EQ(p.print.context.CurrentDib, nullptr);
    }
    {
        Printing p("pane-text");
        PaneFixture pane;
        const std::string path = WriteFile("shown.txt", "Tide tables for the week\r\n");
        // OpenText stores the window it creates in the pane's record, from where the end of this
        // block fetches it to destroy it.
        ASSERT_EQ(lumen::OpenText(pane.window.m_hWnd, path.c_str()), 1);
        pane.record.FileType = 557;
        std::snprintf(pane.record.FilePath, sizeof pane.record.FilePath, "%s", path.c_str());
        lumen::MyPreviewPrint(pane.window.m_hWnd);
        EXPECT_NE(PdfText(p.print.Document(1)).find("Tide tables"), std::string::npos);
        win::DestroyWindow(pane.record.ChildWindow.Get<win::HWND>(PaneHandle::Kind::Window));
    }
    {
        // Nothing printable shown: nothing printed.
        Printing p("pane-none");
        PaneFixture pane;
        // The record has a type but no DIB, video or text window, so no document may be started,
        // not even an empty one.
        pane.record.FileType = 504;
        lumen::MyPreviewPrint(pane.window.m_hWnd);
        EXPECT_FALSE(Exists(p.print.Document(1)));
    }
}

} // namespace
