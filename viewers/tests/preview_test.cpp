// The quick-view pane in the program's main window: each kind of file it
// serves opened through the preview template (with a screenshot of each),
// the status texts, an unserved type, the context menus, the print hand-off
// to the Print Files dialog, New Hex Window, Extract Icon, reload and the
// one-file drop list.
#include <cstdio>
#include <cstring>
#include <QFile>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QLabel>
#include <QMdiSubWindow>
#include <QSlider>
#include <QStatusBar>
#include <QWidget>

#include "core/docframes.h"
#include "core/options.h"
#include "core/tests/mainframetestsupport.h"
#include "filemanager/services.h"
#include "lumen/binding.h"
#include "platform/base/memory.h"
#include "platform/base/messages.h"
#include "platform/base/modal.h"
#include "shared/dropfiles.h"
#include "shared/viewercontext.h"
#include "tests/fakes/fakes.h"
#include "viewers/tests/printfileshook.h"
#include "tests/support/testenv.h"
#include "viewers/hexdoc.h"
#include "viewers/installviewers.h"
#include "viewers/preview.h"
#include "viewers/sspreview.h"
#include "viewers/tests/quickviewtest.h"
#include "lumen/tests/sheetdouble.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/richedit.h"
#include "platform/ui/wnd.h"

namespace {

std::string Capture(const std::string& command) {
    std::string out;
    if (FILE* f = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::size_t n = std::fread(buffer, 1, sizeof buffer, f))
            out.append(buffer, n);
        pclose(f);
    }
    return out;
}

using hrbl::testing::Fixture;

void Put16(std::vector<std::uint8_t>& b, std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A clipboard file (16-bit layout) with one entry of the format.
std::string WriteClip(const std::string& name, unsigned format, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> out(4 + 89);
    Put16(out, 0, 0xC350);
    Put16(out, 2, 1);
    Put16(out, 4, format);
    Put32(out, 6, static_cast<std::uint32_t>(data.size()));
    Put32(out, 10, static_cast<std::uint32_t>(out.size()));
    out.insert(out.end(), data.begin(), data.end());
    const std::string path = hrbl::testing::TestPath(name);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                static_cast<std::streamsize>(out.size()));
    return path;
}

// A packed 24-bit DIB, 40 x 20: red on the left half, blue on the right.
std::vector<std::uint8_t> RedBlueDib() {
    const int w = 40, h = 20, stride = w * 3;
    std::vector<std::uint8_t> dib(40 + stride * h);
    Put32(dib, 0, 40);
    Put32(dib, 4, w);
    Put32(dib, 8, h);
    Put16(dib, 12, 1);
    Put16(dib, 14, 24);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &dib[40 + y * stride + x * 3];
            p[0] = x < w / 2 ? 0 : 255; // blue
            p[2] = x < w / 2 ? 255 : 0; // red
        }
    return dib;
}

// A one-image cursor file of a solid colour, made by ImageMagick and icotool.
std::vector<std::uint8_t> SolidCursor(const std::string& name, const char* colour) {
    const std::string png = hrbl::testing::TestPath(name + ".png"), cur = hrbl::testing::TestPath(name + ".cur");
    EXPECT_EQ(hrbl::testing::RunCommand(std::string("convert -size 32x32 xc:") + colour + " PNG32:" +
                                        hrbl::testing::Quote(png)),
              0);
    EXPECT_EQ(hrbl::testing::RunCommand("icotool -c --cursor -X 1 -Y 1 -o " + hrbl::testing::Quote(cur) + " " +
                                        hrbl::testing::Quote(png)),
              0);
    std::ifstream in(cur, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void AppendChunk(std::vector<std::uint8_t>& out, const char* id, const std::vector<std::uint8_t>& data) {
    out.insert(out.end(), id, id + 4);
    std::vector<std::uint8_t> size(4);
    Put32(size, 0, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), size.begin(), size.end());
    out.insert(out.end(), data.begin(), data.end());
    if (data.size() & 1)
        out.push_back(0); // chunks start on even offsets
}

// An animated cursor of two steps, red then blue:
//   RIFF <size> "ACON"
//     "anih" 36 bytes: header size 36, 2 frames, 2 steps, size and depth 0
//            (taken from the frames), 6 jiffies a step, flags 1 (the frames
//            are icon or cursor files)
//     LIST <size> "fram" then one "icon" chunk per frame, each a whole .cur file
std::string WriteAnimatedCursor(const std::string& name) {
    std::vector<std::uint8_t> header(36);
    Put32(header, 0, 36);
    Put32(header, 4, 2);
    Put32(header, 8, 2);
    Put32(header, 28, 6);
    Put32(header, 32, 1);
    std::vector<std::uint8_t> frames{'f', 'r', 'a', 'm'};
    AppendChunk(frames, "icon", SolidCursor(name + "-red", "red"));
    AppendChunk(frames, "icon", SolidCursor(name + "-blue", "blue"));
    std::vector<std::uint8_t> body{'A', 'C', 'O', 'N'};
    AppendChunk(body, "anih", header);
    AppendChunk(body, "LIST", frames);
    std::vector<std::uint8_t> file;
    AppendChunk(file, "RIFF", body);
    const std::string path = hrbl::testing::TestPath(name + ".ani");
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()),
                                                static_cast<std::streamsize>(file.size()));
    return path;
}

// The text of the pane's rich-edit child; empty without one.
std::string ChildText(CPreview* pane) {
    const PreviewData* r = pane ? pane->Record() : nullptr;
    if (!r || r->PaneState != 15 || !r->ChildWindow.value)
        return "";
    win::HWND child = r->ChildWindow.Get<win::HWND>(PaneHandle::Kind::Window);
    std::string text(65536, '\0');
    const auto n = win::SendMessage(child, win::WM_GETTEXT, text.size(), reinterpret_cast<win::LPARAM>(text.data()));
    text.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return text;
}

// Child windows the pane shows (a list or text view).
int ShownChildren(CPreview* pane) {
    int shown = 0;
    for (QWidget* w : pane->GetWidget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
        shown += w->isVisible();
    return shown;
}

// The sheet readers' double with a grid on top: two sheets of 8 x 40 cells
// drawn as text in ruled boxes, so the pane shows what a sheet would.
class GridSheets : public hrbl::testing::SheetDouble {
public:
    GridSheets() : SheetDouble("Dues") {}
    int PreviewFile(lumen::SheetFormat format, win::HWND pane, const char* path) override {
        SheetDouble::PreviewFile(format, pane, path);
        auto* r = reinterpret_cast<PreviewData*>(win::GetWindowLongPtrA(pane, win::GWLP_USERDATA));
        if (!r->ColumnWidths) {
            r->ColumnWidths = static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t) * (kColumns + 1)));
            r->RowHeights = static_cast<std::int32_t*>(std::malloc(sizeof(std::int32_t) * (kRows + 1)));
            for (int c = 0; c < kColumns; ++c)
                r->ColumnWidths[c + 1] = 80; // entry 0 the origin
            for (int i = 0; i < kRows; ++i)
                r->RowHeights[i + 1] = 20;
            r->ColumnWidths[0] = r->RowHeights[0] = 0;
            r->ColumnCount = kColumns;
            r->RowCount = kRows;
            r->SheetCount = 1;
        }
        win::HDC dc = win::GetDC(pane);
        win::PatBlt(dc, 0, 0, r->DrawWidth, r->DrawHeight, win::WHITENESS);
        for (int row = r->ScrollY, y = 0; row < kRows && y < r->DrawHeight; ++row, y += 20) {
            for (int c = r->ScrollX, x = 0; c < kColumns && x < r->DrawWidth; ++c, x += 80) {
                char text[32];
                std::snprintf(text, sizeof text, "S%d %c%d", r->CurrentSheet + 1, 'A' + c, row + 1);
                win::TextOutA(dc, x + 4, y + 3, text, static_cast<int>(std::strlen(text)));
                win::PatBlt(dc, x + 79, y, 1, 20, win::BLACKNESS);
                r->LastVisibleColumn = c;
            }
            r->LastVisibleRow = row;
            win::PatBlt(dc, 0, y + 19, r->DrawWidth, 1, win::BLACKNESS);
        }
        win::ReleaseDC(pane, dc);
        return 1;
    }
    static constexpr int kColumns = 8, kRows = 40;
};

// The pane's library routines answered by the double.
class DoubleSheetLibrary : public SheetPaneLibrary {
public:
    explicit DoubleSheetLibrary(GridSheets& sheets) : m_sheets(sheets) {}
    int Preview(std::uint16_t type, win::HWND pane, const char* path) override {
        return type >= 400 && type <= 403 ? m_sheets.PreviewFile(Format(type), pane, path) : 0;
    }
    int Position(std::uint16_t type, win::HWND pane, const char* path) override {
        return m_sheets.FindPosition(Format(type), pane, path);
    }
    static lumen::SheetFormat Format(std::uint16_t type) {
        return type == 401 ? lumen::SheetFormat::Excel : type == 402 ? lumen::SheetFormat::Quattro
                                                                      : lumen::SheetFormat::Lotus123;
    }

private:
    GridSheets& m_sheets;
};

class QuickViewTest : public QuickViewFrameTest {
protected:
    CPreview* Open(const std::string& path, std::uint16_t type, win::CDocument** document = nullptr) {
        return QuickViewFrameTest::Open(path, type, true, document);
    }
    // Pixels of the pane that are not white.
    static int Inked(CPreview* pane) { return Inked(pane->GetWidget()); }
    static int Inked(QWidget* widget) {
        const QImage image = widget->grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += (image.pixel(x, y) & 0xFFFFFF) != 0xFFFFFF;
        return n;
    }
    static std::vector<win::CDocument*> OpenDocuments() {
        std::vector<win::CDocument*> all;
        for (win::CMultiDocTemplate* t : TheApp().m_pDocTemplates)
            if (t)
                all.insert(all.end(), t->Documents().begin(), t->Documents().end());
        return all;
    }
};

TEST_F(QuickViewTest, EachServedKindOpensFromThePreviewTemplate) {
    const std::string clip = WriteClip("harbour.clp", 8, RedBlueDib());
    // A picture shown as it is goes to the browser control.
    const std::string picture = hrbl::testing::TestPath("harbour.gif");
    ASSERT_EQ(hrbl::testing::RunCommand("convert " + hrbl::testing::Quote(Fixture("images/d24.bmp")) + " -scale 300x200! " +
                                        hrbl::testing::Quote(picture)),
              0);
    const std::string page = hrbl::testing::TestPath("berths.htm");
    std::ofstream(page) << "<html><body><h1>Berths</h1><p>Berth seven is free.</p></body></html>";
    const std::string clipText =
        WriteClip("tides.clp", 1, std::vector<std::uint8_t>{'H', 'i', 'g', 'h', ' ', 'w', 'a', 't', 'e', 'r', 0});
    const struct {
        const char* kind;
        std::string path;
        std::uint16_t type;
        const char* statusKind;
        std::uint16_t shownType;
    } cases[] = {
        {"icon", Fixture("icons/three.ico"), 1, "Windows Icon", 1},
        {"cursor", Fixture("icons/pointer.cur"), 2, "Windows Cursor", 2},
        {"animated-cursor", WriteAnimatedCursor("beacon"), 3, "Windows Animated Cursor", 3},
        {"program", Fixture("programs/harbour.exe"), 5, "Program", 5},
        {"font", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 7, "True Type Font", 7},
        {"dbase", Fixture("media/people.dbf"), 10, "Database", 10},
        {"wmf", Fixture("metafiles/inkscape-harbour.wmf"), 21, "Windows Metafile", 21},
        {"emf", Fixture("metafiles/inkscape-harbour.emf"), 22, "Windows Enhanced Metafile", 22},
        {"clp-bitmap", clip, 20, "Windows Clipboard", 201},
        {"clp-text", clipText, 20, "Windows Clipboard", 300},
        {"cgm", Fixture("drawings/pic-shapes.cgm"), 23, "Computer Graphics Metafile", 23},
        {"wpg", Fixture("drawings/harbour-v2.wpg"), 24, "WordPerfect Graphics", 24},
        {"wave", Fixture("sounds/tone-8m.wav"), 104, "Wave Sound", 104},
        {"image", picture, 202, "Unknown", 501},
        {"web-page", page, 501, "Unknown", 501},
        // Documents come through the rich-text frame, which holds the pane
        // while the rich-text editor is not built.
        {"text", Fixture("documents/word97-fast.txt"), 300, "Unknown", 300},
        {"rich-text", Fixture("documents/harbour-notes.rtf"), 306, "Unknown", 306},
        {"word", Fixture("documents/notes-writer.doc"), 302, "Unknown", 302},
        {"works", Fixture("documents/works-text.wps"), 305, "Unknown", 305},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.kind);
        const std::string& path = c.path;
        CPreview* pane = Open(path, c.type);
        ASSERT_NE(pane, nullptr);
        ASSERT_NE(pane->Record(), nullptr);
        EXPECT_EQ(pane->Record()->FileType, c.shownType);
        // A sound's information text takes part 0 once it plays.
        if (c.type != 104) {
            EXPECT_EQ(Status(0), path.substr(path.rfind('/') + 1));
        } else {
            EXPECT_EQ(Status(0), "00:04; mono/8 bits; 22.05 kHz");
        }
        EXPECT_EQ(Status(1), c.statusKind);
        if (c.type != 104) {
            EXPECT_GT(Inked(pane), 50) << "nothing drawn";
        }
        // The media bar with its slider is for media alone.
        EXPECT_EQ(m_sub->findChild<QSlider*>("bar-43032") != nullptr, c.type == 104);
        Shot(c.kind);
        CloseAll();
    }
}

TEST_F(QuickViewTest, ClipboardBitmapIsPaintedAndAnUnservedTypeFails) {
    CPreview* pane = Open(WriteClip("bitmap.clp", 8, RedBlueDib()), 20);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->Record()->PaneState, 2);
    // Repainting draws it again from the DIB the pane keeps.
    pane->GetWidget()->resize(300, 200);
    Settle();
    const QImage image = pane->GetWidget()->grab().toImage();
    EXPECT_EQ(image.pixel(5, 5) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(image.pixel(35, 5) & 0xFFFFFF, 0x0000FFu);
    CloseAll();

    // Text in a clipboard file turns the pane into a text document's.
    std::vector<std::uint8_t> text{'Q', 'u', 'a', 'y', '\r', '\n', 0};
    pane = Open(WriteClip("text.clp", 1, text), 20);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->Record()->FileType, 300);
    ASSERT_NE(g_pViewerContext->FilePath[0], 0);
    // It shows in the pane's text view; the library's text copy is gone once read.
    EXPECT_EQ(ChildText(pane), "Quay\r\n");
    EXPECT_FALSE(QFile::exists(QString::fromUtf8(g_pViewerContext->FilePath)));
    EXPECT_EQ(pane->PrintKind(), 1);
    CloseAll();

    // Vivo (106) has no dispatcher: the open fails and the file goes to the hex window.
    win::CDocument* doc = nullptr;
    pane = Open(Fixture("icons/one.ico"), 106, &doc);
    EXPECT_EQ(pane, nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_NE(dynamic_cast<CBriskBHexDoc*>(doc), nullptr);
    CloseAll();
    CPreview lone;
    ASSERT_TRUE(lone.CreateChild(nullptr));
    EXPECT_FALSE(lone.OpenFile(Fixture("icons/one.ico"), "one.ico", 0, 106));
    // A pane that holds a record answers success and changes nothing.
    EXPECT_TRUE(lone.OpenFile(Fixture("icons/one.ico"), "one.ico", 0, 1));
    EXPECT_EQ(lone.Record()->FileType, 106);
}

TEST_F(QuickViewTest, ContextMenusOfferTheirItems) {
    const struct {
        std::uint16_t type;
        win::UINT menu;
        std::vector<win::UINT> ids;
    } cases[] = {
        {5, 10167, {43383, 40969, 57634, 43558, 57607}},
        {104, 10159, {43383, 40969, 57634, 40999, 41076, 41077, 43400}},
        {1, 10161, {43383, 40969, 57634}},
        {26, 10161, {43383, 40969, 57634}},
        {10, 10166, {43383, 40969}},
        {501, 10166, {43383, 40969}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(CPreview::ContextMenuId(c.type), c.menu);
        std::vector<win::UINT> ids;
        for (const auto& item : CPreview::ContextMenuItems(c.type))
            ids.push_back(item.id);
        EXPECT_EQ(ids, c.ids);
    }
    EXPECT_STREQ(CPreview::ContextMenuItems(5)[3].text, "Extract Icon...");
}

TEST_F(QuickViewTest, PrintHandsOneFileAndTheKindToThePrintFilesDialog) {
    panetest::PrintFilesHook hook;
    SetFileManagerServices(&hook);
    const struct {
        std::string path;
        std::uint16_t type;
        int kind;
    } cases[] = {
        {Fixture("metafiles/inkscape-harbour.wmf"), 21, 2},
        {Fixture("programs/harbour.exe"), 5, 2},
        {Fixture("media/people.dbf"), 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        hook.calls = 0;
        CPreview* pane = Open(c.path, c.type);
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->PrintKind(), c.kind);
        pane->OnCommand(CPreview::ID_PRINT);
        if (!c.kind) {
            EXPECT_EQ(hook.calls, 0);
            CloseAll();
            continue;
        }
        ASSERT_EQ(hook.calls, 1);
        EXPECT_EQ(hook.kind, c.kind);
        ASSERT_EQ(hook.size, 281u);
        std::uint32_t offset = 0;
        std::memcpy(&offset, hook.bytes.data(), 4);
        EXPECT_EQ(offset, 20u);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(hook.bytes.data() + 20)), c.path);
        EXPECT_EQ(hook.bytes[20 + c.path.size() + 1], 0);
        // The frame keeps its dialog: no second one.
        win::BOOL enabled = win::TRUE;
        pane->OnUpdateCommand(CPreview::ID_PRINT, enabled);
        EXPECT_FALSE(enabled);
        CloseAll();
        hook.dialog.reset();
    }
    SetFileManagerServices(nullptr);
}

TEST(SingleFileHDrop, HoldsOnePathEvenALongOne) {
    for (std::size_t length : {std::size_t{1}, std::size_t{259}, std::size_t{4000}}) {
        SCOPED_TRACE(length);
        const std::string path = "/" + std::string(length - 1, 'q');
        win::HGLOBAL block = CreateSingleFileHDrop(path);
        ASSERT_NE(block, nullptr);
        const std::size_t size = win::GlobalSize(block);
        EXPECT_EQ(size, std::max<std::size_t>(281, 22 + length));
        const auto* p = static_cast<const std::uint8_t*>(win::GlobalLock(block));
        EXPECT_EQ(p[0], 20);
        for (int i = 1; i < 20; ++i)
            EXPECT_EQ(p[i], 0) << i;
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(p + 20)), path);
        EXPECT_EQ(p[20 + length + 1], 0);
        win::GlobalUnlock(block);
        win::GlobalFree(block);
    }
}

TEST_F(QuickViewTest, NewHexWindowExtractIconAndReload) {
    const std::string program = Fixture("programs/harbour.exe");
    CPreview* pane = Open(program, 5);
    ASSERT_NE(pane, nullptr);

    // Extract Icon writes an icon file that icotool lists.
    const std::string icon = hrbl::testing::TestPath("harbour-extracted.ico");
    std::remove(icon.c_str());
    // The program holds two icon groups: the library asks which one.
    win::modal_testing::Script(win::ModalKind::Dialog, "Extract Icon", win::ModalAnswer{win::IDOK, {"0"}});
    EXPECT_EQ(pane->ExtractIconTo(icon), 1);
    const std::string listing = Capture("icotool -l " + hrbl::testing::Quote(icon));
    EXPECT_NE(listing.find("--icon"), std::string::npos) << listing;

    // Reload reopens from a new record by the posted command (marked here,
    // as the new one may take the old one's memory).
    pane->Record()->Zoom = 77;
    pane->OnCommand(CPreview::ID_RELOAD);
    Settle();
    ASSERT_NE(pane->Record(), nullptr);
    EXPECT_EQ(pane->Record()->Zoom, 1);
    EXPECT_EQ(std::string(pane->Record()->FilePath), program);
    EXPECT_EQ(pane->Record()->FileType, 5);
    // One listing, not the old one under the new.
    EXPECT_EQ(ShownChildren(pane), 1);

    // New Hex Window opens the shown file in the hex viewer.
    pane->OnCommand(CPreview::ID_NEW_HEX);
    Settle();
    bool hex = false;
    for (win::CDocument* doc : OpenDocuments())
        hex = hex || (dynamic_cast<CBriskBHexDoc*>(doc) && doc->GetPathName() == program);
    EXPECT_TRUE(hex);
    CloseAll();
}

TEST_F(QuickViewTest, ClosingKeepsAUsersTmpFileInOpenModeTwo) {
    // Open mode 2 puts the shown file itself in the second path.
    const std::string user = hrbl::testing::TestPath("berths.TMP.ico");
    std::remove(user.c_str());
    std::ifstream in(Fixture("icons/one.ico"), std::ios::binary);
    std::ofstream(user, std::ios::binary) << in.rdbuf();
    CPreview lone;
    ASSERT_TRUE(lone.CreateChild(nullptr));
    lone.GetWidget()->resize(200, 200);
    ASSERT_TRUE(lone.OpenFile(user, "berths.TMP.ico", 2, 1));
    EXPECT_EQ(std::string(lone.Record()->SecondPath), user);
    lone.Close();
    EXPECT_TRUE(QFile::exists(QString::fromStdString(user)));
}

} // namespace

namespace {

TEST_F(QuickViewTest, SoundOffAndFontSizeSteps) {
    // With "sound off" set a wave opens, plays nothing and says so.
    TheApp().WriteProfileInt(DefaultSectionName().c_str(), "sound off", 1);
    CPreview* pane = Open(Fixture("sounds/tone-8m.wav"), 104);
    ASSERT_NE(pane, nullptr);
    EXPECT_EQ(pane->PaneMessage(), "Sound off");
    EXPECT_FALSE(pane->Record()->Playing);
    CloseAll();
    TheApp().WriteProfileInt(DefaultSectionName().c_str(), "sound off", 0);

    // The frame's slider seeks while the sound stands still, and not while it plays.
    pane = Open(Fixture("sounds/tone-8m.wav"), 104);
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->Record()->MediaOpen);
    QSlider* slider = m_sub->findChild<QSlider*>("bar-43032");
    ASSERT_NE(slider, nullptr);
    ASSERT_TRUE(pane->Record()->Playing);
    const int playingTarget = pane->Record()->TargetFrame;
    slider->setValue(70);
    EXPECT_EQ(pane->Record()->TargetFrame, playingTarget);
    pane->OnCommand(CPreview::ID_STOP);
    EXPECT_FALSE(pane->Record()->Playing);
    slider->setValue(50);
    EXPECT_EQ(pane->Record()->TargetFrame, static_cast<int>(50 / pane->Record()->Scale));
    CloseAll();

    // Font sizes step by two, for fonts only; the larger size draws more.
    pane = Open("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 7);
    ASSERT_NE(pane, nullptr);
    win::BOOL enabled = win::FALSE;
    pane->OnUpdateCommand(CPreview::ID_INCREASE_FONT, enabled);
    EXPECT_TRUE(enabled);
    const int before = Inked(pane);
    pane->OnCommand(CPreview::ID_INCREASE_FONT);
    pane->OnCommand(CPreview::ID_INCREASE_FONT);
    Settle();
    EXPECT_EQ(pane->Record()->Zoom, 5);
    EXPECT_GT(Inked(pane), before);
    pane->OnCommand(CPreview::ID_DECREASE_FONT);
    EXPECT_EQ(pane->Record()->Zoom, 3);
    CloseAll();
    pane = Open(Fixture("icons/one.ico"), 1);
    ASSERT_NE(pane, nullptr);
    pane->OnUpdateCommand(CPreview::ID_INCREASE_FONT, enabled);
    EXPECT_FALSE(enabled);
    CloseAll();
}

} // namespace

namespace {

TEST_F(QuickViewTest, DocumentsShowTheirTextReadOnlyAndReloadIntoOneView) {
    const struct {
        std::string path;
        std::uint16_t type;
        const char* phrase;
    } cases[] = {
        {Fixture("documents/word97-fast.txt"), 300, "The moved sentence."},
        {Fixture("documents/harbour-notes.rtf"), 306, "keeps a watch on channel 12"},
        {Fixture("documents/notes-writer.doc"), 302, "Ships arrive at the quay"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        win::CDocument* doc = nullptr;
        CPreview* pane = Open(c.path, c.type, &doc);
        ASSERT_NE(pane, nullptr);
        EXPECT_EQ(pane->Record()->PaneState, 15);
        EXPECT_NE(ChildText(pane).find(c.phrase), std::string::npos) << ChildText(pane);
        // The rich-text print of the Print Files dialog; the plain menu.
        EXPECT_EQ(pane->PrintKind(), 1);
        EXPECT_EQ(CPreview::ContextMenuId(pane->Record()->FileType), 10166u);
        // The pane fills its frame, and its text view the pane.
        const PreviewData* r = pane->Record();
        QWidget* child = win::CWnd::FromHandle(r->ChildWindow.Get<win::HWND>(PaneHandle::Kind::Window))->GetWidget();
        EXPECT_EQ(child->size(), pane->GetWidget()->size());

        // A reload shows the file again in a single text view.
        pane->OnCommand(CPreview::ID_RELOAD);
        Settle();
        ASSERT_NE(pane->Record(), nullptr);
        EXPECT_NE(ChildText(pane).find(c.phrase), std::string::npos);
        EXPECT_EQ(ShownChildren(pane), 1);
        CloseAll();
    }
    // A file that holds no document's text fails in the pane and opens in the hex window.
    const std::string fake = hrbl::testing::TestPath("empty.wri");
    std::ofstream(fake, std::ios::binary) << std::string(4, '\0');
    win::CDocument* doc = nullptr;
    EXPECT_EQ(Open(fake, 304, &doc), nullptr);
    ASSERT_NE(doc, nullptr);
    EXPECT_NE(dynamic_cast<CBriskBHexDoc*>(doc), nullptr);
    EXPECT_EQ(OpenDocuments().size(), 1u);
    CloseAll();
}

TEST_F(QuickViewTest, AnimatedCursorStepsOnItsTimerUntilTheFileFails) {
    const std::string path = WriteAnimatedCursor("lantern");
    CPreview* pane = Open(path, 3);
    ASSERT_NE(pane, nullptr);
    const PreviewData& r = *pane->Record();
    // Timer 65163 keeps stepping the cursor.
    EXPECT_TRUE(hrbl::testing::PumpGui([&] { return r.CurrentFrame >= 4; }, 5000)) << r.CurrentFrame;
    // Each step draws the next image: red, blue, red...
    ASSERT_TRUE(win::KillTimer(pane->m_hWnd, CPreview::kCursorTimer));
    for (int i = 0; i < 3; ++i) {
        const int step = r.CurrentFrame;
        win::SendMessage(pane->m_hWnd, win::WM_TIMER, CPreview::kCursorTimer, 0);
        const QImage shown = pane->GetWidget()->grab().toImage();
        EXPECT_EQ(shown.pixel(10, 10) & 0xFFFFFF, step % 2 ? 0x0000FFu : 0xFF0000u) << step;
        EXPECT_EQ(r.CurrentFrame, step + 1);
        // ... and sets the timer again.
        EXPECT_TRUE(win::KillTimer(pane->m_hWnd, CPreview::kCursorTimer));
    }
    Shot("animated-cursor-step");
    // Once the library cannot draw it, the stepping stops.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    const int last = r.CurrentFrame;
    win::SendMessage(pane->m_hWnd, win::WM_TIMER, CPreview::kCursorTimer, 0);
    EXPECT_EQ(r.CurrentFrame, last);
    EXPECT_FALSE(win::KillTimer(pane->m_hWnd, CPreview::kCursorTimer));
    CloseAll();
}

TEST_F(QuickViewTest, SheetsOpenInTheSpreadsheetPaneOfThePreviewFrame) {
    GridSheets sheets;
    DoubleSheetLibrary library(sheets);
    SetSheetPaneLibrary(&library);
    const std::string path = hrbl::testing::TestPath("dues.wk1");
    std::ofstream(path, std::ios::binary) << "sheet";
    const struct {
        std::uint16_t type;
        lumen::SheetFormat format;
    } cases[] = {
        {400, lumen::SheetFormat::Lotus123},
        {401, lumen::SheetFormat::Excel},
        {402, lumen::SheetFormat::Quattro},
        {403, lumen::SheetFormat::Lotus123},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        win::CDocument* doc = nullptr;
        Open(path, c.type, &doc);
        ASSERT_NE(doc, nullptr);
        EXPECT_NE(dynamic_cast<CBriskBDoc*>(doc), nullptr);
        const win::HWND view = doc->GetFirstView();
        auto* sheet = dynamic_cast<CSSPreview*>(win::CWnd::FromHandle(view));
        ASSERT_NE(sheet, nullptr);
        EXPECT_EQ(doc->Frames().front()->Views().size(), 1u);
        EXPECT_EQ(sheets.lastFormat, c.format);
        EXPECT_EQ(static_cast<CDocFrame*>(doc->Frames().front())->m_nFileType, c.type);
        EXPECT_EQ(Status(0), "dues.wk1");
        EXPECT_EQ(Status(1), "Total sheet(s): 2 ");
        EXPECT_EQ(Status(2), "Sheet: 1");
        EXPECT_EQ(m_sub->findChild<QSlider*>("bar-43032"), nullptr);
        // The main frame's commands reach the pane.
        EXPECT_TRUE(Viewers().OnViewerCommand(view, CSSPreview::ID_NEXT_SHEET));
        EXPECT_EQ(sheet->Record()->CurrentSheet, 1);
        EXPECT_EQ(Status(2), "Sheet: 2");
        EXPECT_EQ(Viewers().GetViewerViewKind(view), ViewerViewKind::SpreadsheetPreview);
        // Drawn over the whole pane the frame's size gave it, up to the bars.
        EXPECT_GT(sheet->Record()->DrawWidth, 400);
        EXPECT_GE(sheet->Record()->LastVisibleRow, 10);
        EXPECT_GT(Inked(sheet->GetWidget()), 500) << "nothing drawn";
        if (c.type == 400)
            Shot("sheet");
        CloseAll();
    }
    // The library's own answer, not a readable sheet: the hex window.
    SetSheetPaneLibrary(nullptr);
    win::CDocument* doc = nullptr;
    Open(path, 401, &doc);
    ASSERT_NE(doc, nullptr);
    EXPECT_NE(dynamic_cast<CBriskBHexDoc*>(doc), nullptr);
    EXPECT_EQ(OpenDocuments().size(), 1u);
    CloseAll();
}

} // namespace
