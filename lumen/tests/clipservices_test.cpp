// Copies to the clipboard per kind of source, read back in process and as
// the MIME data the desktop receives (bitmap files and PNG images that
// ImageMagick reads, plain text).
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>
#include <QWidget>

#include "lumen/clipservices.h"
#include "lumen/imageload.h"
#include "lumen/lumen32.h"
#include "lumen/packeddib.h"
#include "lumen/richeditviews.h"
#include "lumen/tests/imagecontext.h"
#include "lumen/tests/printsupport.h"
#include "platform/base/clipboard.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/palette.h"
#include "platform/ui/richedit.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testenv.h"

namespace {

using hrbl::testing::Picture;
using hrbl::testing::Quote;
using hrbl::testing::TestPath;
namespace gate = win::modal_testing;

using hrbl::testing::Fixture;

// The stream is a temporary that is closed at the end of its statement, so the bytes are in the
// file before the path is returned. Binary mode and the string's own length keep zero bytes
// intact.
std::string WriteFile(const std::string& name, const std::string& bytes) {
    const std::string path = TestPath(name);
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// Shared ground of the copy tests: an empty clipboard at the start, and at the end a check that
// copying left no image behind in the context.
struct Clip : lumentest::ImageContextTest {
    void SetUp() override {
        ImageContextTest::SetUp();
        QGuiApplication::clipboard()->clear();
    }
    void TearDown() override {
        // Checked before the base class tears down. A handle still set here would mean that a copy
        // left its image in the context, so tests that load one themselves have to free it or hand
        // it on.
        EXPECT_EQ(context.CurrentDib, nullptr);
        EXPECT_EQ(context.CurrentBitmap, nullptr);
        ImageContextTest::TearDown();
    }
    void ClipFile(std::uint16_t code, const std::string& path) {
        // MyClipFile gets the path alone and takes the kind of source from the context, so the
        // code has to be set before the call.
        context.FileType = code;
        lumen::MyClipFile(path.c_str());
    }
    // The formats held, as the desktop sees them.
    QStringList Types() const {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data ? data->formats() : QStringList();
    }
    QByteArray Data(const char* mime) const {
        const QMimeData* data = QGuiApplication::clipboard()->mimeData();
        return data ? data->data(mime) : QByteArray();
    }
    // Gives an empty string both when the clipboard cannot be opened and when it holds no text.
    // The block stays the clipboard's, so it is copied and unlocked but not freed. Copying stops
    // at the first zero byte: a file "a", zero, "b" put there unchanged would read back as "a".
    std::string Text() {
        std::string text;
        if (win::OpenClipboard(nullptr)) {
            if (auto block = static_cast<win::HGLOBAL>(win::GetClipboardData(win::CF_TEXT))) {
                text = static_cast<const char*>(win::GlobalLock(block));
                win::GlobalUnlock(block);
            }
            win::CloseClipboard();
        }
        return text;
    }
    // What ImageMagick reads from the MIME data.
    Picture Decoded(const QByteArray& bytes, const char* suffix) {
        // ImageMagick gets the bytes as a file whose suffix names the format. The PPM it writes
        // has 8 bits per component, so pictures of different depth can be compared.
        const std::string path = WriteFile(std::string("clip.") + suffix, bytes.toStdString());
        return hrbl::testing::ParsePnm(
            hrbl::testing::CommandOutput("convert " + Quote(path) + " -depth 8 ppm:- 2>/dev/null"));
    }
};

// The image is loaded once by the test for the expected pixels and colour table, and then copied
// from the file. Both the DIB and its palette have to be on the clipboard, also for the 24-bit
// image, which brings no table.
TEST_F(Clip, ImagesGoAsDibWithTheirPalette) {
    struct Case {
        const char* file;
        bool ownTable;
    } cases[] = {{"images/d8.bmp", true}, {"images/d4.bmp", true}, {"images/d24.bmp", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        context.FileType = 201;
        lumen::CreateImageFromFile(Fixture(c.file).c_str());
        const Picture expected = hrbl::testing::PictureOf(context.CurrentDib);
        std::vector<win::RGBQUAD> table;
        if (c.ownTable) {
            auto* h = static_cast<win::BITMAPINFOHEADER*>(win::GlobalLock(context.CurrentDib));
            // The colour table follows the header, whose size is taken from biSize because headers
            // come in several lengths. The entries are copied out before the block is unlocked.
            const auto* q = reinterpret_cast<const win::RGBQUAD*>(reinterpret_cast<const std::uint8_t*>(h) + h->biSize);
            table.assign(q, q + lumen::DibNumColors(h));
            win::GlobalUnlock(context.CurrentDib);
        }
        lumen::FreeDib(context.CurrentDib);
        // Cleared after freeing, so that the copy below starts from an empty context and has to
        // load the file by itself.
        context.CurrentDib = nullptr;
        ClipFile(201, Fixture(c.file));
        ASSERT_TRUE(win::OpenClipboard(nullptr));
        auto dib = static_cast<win::HGLOBAL>(win::GetClipboardData(win::CF_DIB));
        auto pal = static_cast<win::HPALETTE>(win::GetClipboardData(win::CF_PALETTE));
        ASSERT_NE(dib, nullptr);
        ASSERT_NE(pal, nullptr);
        EXPECT_EQ(hrbl::testing::PictureOf(dib), expected);
        std::vector<win::PALETTEENTRY> entries(256);
        // Asks for up to 256 entries, the most an 8-bit image can have, and gets the number the
        // palette really holds, which has to match the file's table.
        const win::UINT n = win::GetPaletteEntries(pal, 0, 256, entries.data());
        if (c.ownTable) {
            ASSERT_EQ(n, table.size());
            for (std::size_t i = 0; i < n; ++i)
                EXPECT_EQ(entries[i].peRed, table[i].rgbRed) << i;
        } else {
            EXPECT_GT(n, 1u); // a palette made for the colours
        }
        win::CloseClipboard();
        // The desktop gets a bitmap file.
        EXPECT_EQ(Decoded(Data("image/bmp"), "bmp"), expected);
    }
}

TEST_F(Clip, CursorsGoAsBitmapsAndDrawingsAsMetafiles) {
    ClipFile(2, Fixture("icons/pointer.cur"));
    EXPECT_TRUE(Types().contains("image/png"));
    const Picture cursor = Decoded(Data("image/png"), "png");
    EXPECT_EQ(cursor.width, 32);
    EXPECT_EQ(cursor.at(6, 4), 0x000000u);
    EXPECT_EQ(cursor.at(30, 30), 0xFFFFFFu);
    ASSERT_TRUE(win::OpenClipboard(nullptr));
    EXPECT_NE(win::GetClipboardData(win::CF_BITMAP), nullptr);
    win::CloseClipboard();

    // A drawing has to stay a metafile: the bitmap format must be missing, or programs could pick
    // the pixels in place of the drawing.
    ClipFile(21, Fixture("metafiles/inkscape-harbour.wmf"));
    EXPECT_TRUE(Types().contains("image/wmf"));
    EXPECT_FALSE(Types().contains("image/bmp"));
    ClipFile(22, Fixture("metafiles/inkscape-harbour.emf"));
    EXPECT_TRUE(Types().contains("image/emf"));
    const QByteArray emf = Data("image/emf");
    // Guards the read below. In the header of an enhanced metafile the signature " EMF" stands at
    // offset 40, after two 32-bit fields and two rectangles of 16 bytes.
    ASSERT_GT(emf.size(), 44);
    EXPECT_EQ(emf.mid(40, 4), QByteArray(" EMF"));
    // CGM and WPG drawings go as their renderers' recordings; a file the
    // WPG renderer cannot read leaves the clipboard empty.
    ClipFile(23, Fixture("drawings/pic-shapes.cgm"));
    EXPECT_TRUE(Types().contains("image/wmf"));
    ClipFile(24, Fixture("drawings/harbour-v1.wpg"));
    EXPECT_TRUE(Types().contains("image/wmf"));
    // A WMF offered under the code for WPG. The drawing copied just before must be gone, unlike
    // with an empty text file, which leaves the clipboard as it was.
    ClipFile(24, Fixture("metafiles/inkscape-harbour.wmf"));
    EXPECT_TRUE(Types().isEmpty());
}

TEST_F(Clip, PlainFilesAndDocumentsAsText) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    } cases[] = {
        {"zero as space", std::string("a\0b", 3), "a b"},
        {"no line end", "0123456789", "0123456789"},
        {"lines", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
    };
    for (const Case& c : cases) {
        // The same file is rewritten for each case, so the clipboard ends up with the text of the
        // last one, which the checks after the loop rely on.
        ClipFile(557, WriteFile("plain.txt", c.bytes));
        EXPECT_EQ(Text(), c.text) << c.what;
    }
    EXPECT_EQ(Data("text/plain"), QByteArray("one\r\ntwo\r\n"));
    // An empty file copies nothing: what was there stays.
    ClipFile(557, WriteFile("empty.txt", ""));
    EXPECT_EQ(Text(), "one\r\ntwo\r\n");
    // A Word document gives its text, not its bytes.
    ClipFile(302, Fixture("documents/notes-writer.doc"));
    const std::string doc = Text();
    EXPECT_NE(doc.find("Ships arrive at the quay"), std::string::npos);
    EXPECT_EQ(doc.find('\0'), std::string::npos);
    // The path in the context has to be empty again after the copy of the document, so that later
    // calls do not find a leftover name.
    EXPECT_EQ(context.FilePath[0], '\0');
}

// Adds a preview window with its record, for the copies that start from what a pane shows. The
// record is declared before the window, so it outlives it when the fixture is destroyed.
struct ClipPane : Clip {
    void SetUp() override {
        Clip::SetUp();
        window.Attach(new QWidget, win::WindowKind::TopLevel);
        window.GetWidget()->resize(300, 200);
        // MyPreviewClip is given the window alone; the record is reached through its user data, so
        // this has to be set before the first copy.
        win::SetWindowLongPtrA(window.m_hWnd, win::GWLP_USERDATA, reinterpret_cast<win::LONG_PTR>(&record));
    }
    void TearDown() override {
        // An edit control opened by a test is destroyed while its parent window still exists. For
        // a pane without a child window there is nothing to do.
        if (auto edit = record.ChildWindow.Get<win::HWND>(PaneHandle::Kind::Window))
            win::DestroyWindow(edit);
        Clip::TearDown();
    }
    PreviewData record{};
    win::CWnd window;
};

TEST_F(ClipPane, AviFramePastTheEndCopiesTheLast) {
    std::snprintf(record.FilePath, sizeof record.FilePath, "%s", Fixture("media/raw24.avi").c_str());
    record.FileType = 100;
    record.VideoOpen = 1;
    record.IsAvi = 1;
    record.FrameCount = 100;
    // Beyond the 100 frames of the film. The copy has to fall back to the last one, number 99, as
    // frames count from 0; the picture is compared with that frame saved as a PPM.
    record.CurrentFrame = 500;
    lumen::MyPreviewClip(window.m_hWnd);
    EXPECT_EQ(context.FrameNumber, 99);
    EXPECT_EQ(Decoded(Data("image/bmp"), "bmp"), hrbl::testing::ReadPnm(Fixture("media/raw24-99.ppm")));
}

TEST_F(ClipPane, PaneImagesAreCopiedAndStayThePanes) {
    context.FileType = 201;
    lumen::CreateImageFromFile(Fixture("images/d24.bmp").c_str());
    // The handle moves from the context to the record, and the context is cleared so that the
    // image has one owner, the pane.
    win::HGLOBAL shown = context.CurrentDib;
    context.CurrentDib = nullptr;
    record.PaneState = 2;
    record.FileType = 201;
    record.ChildWindow.Set(PaneHandle::Kind::Dib, shown);
    lumen::MyPreviewClip(window.m_hWnd);
    EXPECT_EQ(Decoded(Data("image/bmp"), "bmp"), hrbl::testing::PictureOf(shown));
    lumen::FreeDib(shown); // still the pane's: intact
    // The image has just been freed, so the record must let go of the handle before it is used
    // again.
    record.ChildWindow.Clear();
    // Nothing printable shown: nothing happens.
    record.PaneState = 0;
    record.FileType = 600;
    // Emptied first, because the picture from above would otherwise still be there and hide
    // whether the second call copied something.
    QGuiApplication::clipboard()->clear();
    lumen::MyPreviewClip(window.m_hWnd);
    EXPECT_TRUE(Types().isEmpty());
}

TEST_F(ClipPane, RichEditCopiesItsSelectionOrAll) {
    ASSERT_EQ(lumen::OpenText(window.m_hWnd, WriteFile("words.txt", "harbour quay berth").c_str()), 1);
    record.FileType = 557;
    auto edit = record.ChildWindow.Get<win::HWND>(PaneHandle::Kind::Window);
    ASSERT_NE(edit, nullptr);
    // "harbour " takes the positions 0 to 7, so 8 to 12 selects "quay", the end not included. The
    // range 3 to 3 further down is a bare caret, for which the whole text is copied.
    win::SendMessage(edit, win::EM_SETSEL, 8, 12);
    lumen::MyPreviewClip(window.m_hWnd);
    EXPECT_EQ(Data("text/plain"), QByteArray("quay"));
    win::SendMessage(edit, win::EM_SETSEL, 3, 3);
    lumen::MyPreviewClip(window.m_hWnd);
    EXPECT_EQ(Data("text/plain"), QByteArray("harbour quay berth"));
    // A rich-text file copied through a hidden control.
    ClipFile(306, Fixture("documents/harbour-notes.rtf"));
    EXPECT_TRUE(Types().contains("text/plain"));
    // RTF source is full of braces, so one in the plain text would mean that the file's markup was
    // copied and not its words.
    EXPECT_FALSE(Data("text/plain").contains('{'));
}

} // namespace
