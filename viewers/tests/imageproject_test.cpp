// Project files made by a generator that writes each archive record the
// way the editor reads it, opened by the image document and flattened;
// sprites, their masks and renderings; the optimisation settings files;
// and the document's commands.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QGuiApplication>

#include "core/app.h"
#include "filemanager/viewoptions.h"
#include "platform/base/archive.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/objects.h"
#include "platform/ui/ui.h"
#include "shared/viewercontext.h"
#include "shared/bmpreader.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"
#include "viewers/imagedoc.h"
#include "viewers/optimizesettings.h"
#include "viewers/sprite.h"

namespace {

using namespace win;
using namespace viewers;
using hrbl::testing::MakeDib;
using Bytes = std::vector<std::uint8_t>;

// Does nothing when a Qt application already exists, so each test can call it. argc and argv are
// static because QGuiApplication keeps references to them for as long as it lives. The zero passed
// to setenv lets a platform already chosen in the environment win over offscreen.
void EnsureGui() {
    if (QGuiApplication::instance())
        return;
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "imageeditor_tests";
    static char* argv[] = {name, nullptr};
    InitGuiThread(argc, argv);
}

// A 24-bit picture of one colour (COLORREF).
HGLOBAL Solid(int w, int h, COLORREF c) {
    // A COLORREF holds red in its lowest byte, while the pixel callback works with red in the
    // highest, so the outer bytes change places: 0x0000C8, red 200, becomes 0xC80000.
    const std::uint32_t rgb = (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF);
    return MakeDib(w, h, 24, {}, [rgb](int, int) { return rgb; });
}

// ---- the generator

struct SpriteSpec {
    // 1 is a picture, 2 a text and 3 a metafile. The kind decides which of the fields below
    // Project writes; rect, points, layer and the other common fields go out for every kind.
    int kind = 1;
    COLORREF colour = 0; // kind 1: the picture's colour; kind 2: the text's
    RECT rect{0, 0, 10, 10};
    // Mask outline, relative to the sprite's own top left corner. An empty list is written as a
    // count of zero and leaves the sprite unmasked.
    std::vector<POINT> points;
    // A lower layer number ends up nearer the top of the flattened picture.
    int layer = 50, transparency = 0, opacity = 100, alignment = 0;
    int textX = 0, textY = 0;
    std::string text;
    LOGFONTA font{};
    // Stays the caller's: Project works on a copy, and the test deletes the original.
    HENHMETAFILE metafile = nullptr;
    int units = 0; // the metafile header's units per inch
    RECT frame{0, 0, 0, 0};
};

// Writes the project: magic, has-picture, the picture's object record (class
// tag, then DIB length, DIB, palette length, palette, target depth, extra
// length, extra), the file type, the twelve optimisation words, the output
// depth, the palette block, the text, and the sprite list (count, then per
// sprite its class tag and record).
Bytes Project(HGLOBAL picture, const std::vector<SpriteSpec>& sprites, std::uint32_t type = 201,
              std::uint32_t magic = kProjectMagic) {
    // The order of the writes is the format. The records hold no field names or offsets, so a
    // field added, dropped or moved shifts everything the reader takes after it.
    CArchiveWriter w;
    w.WriteU32(magic);
    w.WriteU32(picture ? 1 : 0);
    if (picture) {
        w.WriteClassTag(kDibImageClass);
        CDibImage image;
        image.SetDIB(picture);
        image.Store(w);
    }
    w.WriteU32(type);
    // lossy, num color, palette type, depth, format, trans, interlace,
    // progressive, trans color, optimized, force, dithering
    for (std::uint32_t v : {60u, 1u, 2u, 3u, 0u, 1u, 0u, 1u, 0x00FF00u, 1u, 0u, 1u})
        w.WriteU32(v);
    // Agrees with the words above: format 0 with depth choice 3 also computes to 8 bits, so the
    // BitDepth check holds whether the value is read or worked out again.
    w.WriteU32(8); // output depth
    w.WriteU32(0); // no palette block
    const std::string text = "mask";
    // Strings go out as a length followed by the bare bytes, with no terminating zero.
    w.WriteU32(static_cast<std::uint32_t>(text.size()));
    w.Write(text.data(), text.size());
    w.WriteU32(static_cast<std::uint32_t>(sprites.size()));
    for (const SpriteSpec& s : sprites) {
        w.WriteClassTag(kSpriteClass);
        w.WriteU32(static_cast<std::uint32_t>(s.kind));
        if (s.kind == 1) {
            w.WriteClassTag(kDibImageClass);
            CDibImage image;
            // The picture gets exactly the size of the rectangle, so {40, 30, 61, 51} yields 21 by
            // 21 pixels and record and picture agree.
            image.SetDIB(Solid(s.rect.right - s.rect.left, s.rect.bottom - s.rect.top, s.colour));
            image.Store(w);
        } else if (s.kind == 2) {
            w.WriteI32(s.textX);
            w.WriteI32(s.textY);
            // The font is stored as the raw bytes of the structure, so the format depends on the
            // layout of LOGFONTA.
            w.Write(&s.font, sizeof s.font);
            w.WriteU32(static_cast<std::uint32_t>(s.text.size()));
            w.Write(s.text.data(), s.text.size());
        } else if (s.kind == 3) {
            w.WriteClassTag(kMetaFileClass);
            CMetaFile m;
            m.Attach(CopyEnhMetaFileA(s.metafile, nullptr));
            std::uint8_t* h = m.Header();
            const int v[] = {int(s.frame.left), int(s.frame.top), int(s.frame.right), int(s.frame.bottom), s.units};
            for (int i = 0; i < 5; ++i) {
                // Patches five 16-bit values, low byte first, into header bytes 6 to 15: the
                // frame's four sides, then the units. A right side of 40 has i = 2 and puts 40
                // into byte 10 and 0 into byte 11.
                h[6 + 2 * i] = static_cast<std::uint8_t>(v[i]);
                h[7 + 2 * i] = static_cast<std::uint8_t>(v[i] >> 8);
            }
            m.Store(w);
        }
        for (LONG v : {s.rect.left, s.rect.top, s.rect.right, s.rect.bottom})
            w.WriteI32(v);
        w.WriteU32(static_cast<std::uint32_t>(s.points.size()));
        for (const POINT& p : s.points) {
            w.WriteI32(p.x);
            w.WriteI32(p.y);
        }
        // Six words in fixed places. The zeros in second and last place have no field in
        // SpriteSpec but must be written to keep the later values in position.
        for (int v : {s.layer, 0, s.transparency, s.opacity, s.alignment, 0})
            w.WriteI32(v);
        w.WriteU32(s.colour);
        w.WriteI32(0); // outline
        w.WriteI32(0); // shadow
        w.WriteU32(0); // shadow colour
    }
    return w.Bytes();
}

// Writes the bytes to a file under the test directory and returns its path. An empty vector gives
// an empty file; fwrite is skipped then because data() may be null.
std::string Saved(const Bytes& bytes, const std::string& name) {
    const std::string path = hrbl::testing::TestPath(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// Supplies what opening a document relies on: a Qt application, the global viewer context and a
// clean queue of scripted message boxes.
struct ProjectTest : ::testing::Test {
    void SetUp() override {
        EnsureGui();
        if (!g_pViewerContext) {
            // Allocated once, zero-filled, and left locked for the rest of the process, so the
            // global pointer stays valid from one test to the next.
            static HGLOBAL context = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(ViewerContext));
            g_pViewerContext = static_cast<ViewerContext*>(GlobalLock(context));
        }
        // Set again before each test because CommandsAndMenuTexts changes it to 201 in order to
        // open a bitmap.
        g_pViewerContext->FileType = kProjectFileType;
        modal_testing::Reset();
    }
    void TearDown() override { modal_testing::Reset(); }

    // Takes the whole path through a file on disk. The document is returned even when opening
    // fails, so a caller who cares about success must pass opened.
    std::unique_ptr<viewers::CImageDoc> Open(const Bytes& bytes, const std::string& name, bool* opened = nullptr) {
        auto doc = std::make_unique<viewers::CImageDoc>();
        const BOOL ok = doc->OnOpenDocument(Saved(bytes, name).c_str());
        if (opened)
            *opened = ok;
        return doc;
    }
};

// Reads one pixel as a COLORREF. A failed read is reported with its coordinates but does not end
// the test, and 0xDEAD, which matches none of the expected colours, stands in for a value that was
// not filled in.
DWORD Px(const CDibImage& image, int x, int y) {
    DWORD v = 0xDEAD;
    EXPECT_TRUE(image.GetPixel(x, y, &v)) << x << "," << y;
    return v;
}

// The opacity case mixes per channel: red is (200 + 100) / 2 = 150, green and blue are (0 + 100) /
// 2 = 50, which as a COLORREF is 0x323296.
TEST_F(ProjectTest, SpritesFlattenByLayerWithMasksAndTransparency) {
    std::vector<SpriteSpec> sprites(5);
    // Three overlapping boxes on layers 70, 30 and 50 (in that order in the file).
    sprites[0].colour = 0x0000FF, sprites[0].layer = 70, sprites[0].rect = {10, 10, 30, 30};
    sprites[1].colour = 0x00FF00, sprites[1].layer = 30, sprites[1].rect = {15, 15, 35, 35};
    sprites[2].colour = 0xFF0000, sprites[2].layer = 50, sprites[2].rect = {20, 20, 40, 40};
    // A triangle at (40, 30); the sprite is 21 pixels square so that the
    // corners (20, 0) and (0, 20) lie inside it and are kept.
    sprites[3].colour = 0x00FFFF, sprites[3].layer = 60, sprites[3].rect = {40, 30, 61, 51};
    sprites[3].points = {{0, 0}, {20, 0}, {0, 20}};
    // Opacity 50 over the grey picture.
    sprites[4].colour = 0x0000C8, sprites[4].layer = 80, sprites[4].rect = {70, 0, 80, 10}, sprites[4].opacity = 50;

    {
        // The list as read: sorted by layer whatever the file's order.
        const Bytes bytes = Project(Solid(100, 60, 0x646464), sprites);
        CArchiveReader r(bytes);
        viewers::CImageDoc doc;
        // ReadProject is called directly because it leaves the sprites in the list. OnOpenDocument
        // goes on to flatten them and empties the list, after which their order could no longer be
        // checked.
        ASSERT_TRUE(doc.ReadProject(r));
        std::vector<int> layers;
        for (CSprite* s : doc.Sprites.Items())
            layers.push_back(s->GetLayer());
        EXPECT_EQ(layers, (std::vector<int>{30, 50, 60, 70, 80}));
        EXPECT_EQ(doc.FileType, 201);
        EXPECT_EQ(doc.OptimizeDialog->Quality, 60);
        EXPECT_EQ(doc.OptimizeDialog->TransparencyColour, 0x00FF00u);
        EXPECT_EQ(doc.OptimizeDialog->MaskText, "mask");
        EXPECT_EQ(doc.OptimizeDialog->BitDepth, 8);
        // The picture points back at its sprite; through this link a change of the picture's size
        // can reach the sprite's rectangle.
        EXPECT_EQ(doc.Sprites.Items().front()->Picture->Sprite, doc.Sprites.Items().front());
    }

    bool opened = false;
    auto doc = Open(Project(Solid(100, 60, 0x646464), sprites), "layers.vro", &opened);
    ASSERT_TRUE(opened);
    EXPECT_TRUE(doc->Sprites.Items().empty()) << "flattened";
    // Flattening is part of opening and must not appear as a step the user can undo.
    EXPECT_FALSE(doc->Image.CanUndo());
    const CDibImage& p = doc->Image;
    EXPECT_EQ(Px(p, 12, 12), 0x0000FFu);
    EXPECT_EQ(Px(p, 25, 25), 0x00FF00u) << "layer 30 is on top";
    EXPECT_EQ(Px(p, 37, 37), 0xFF0000u) << "layer 50 alone";
    EXPECT_EQ(Px(p, 22, 12), 0x0000FFu) << "layer 70 alone";
    EXPECT_EQ(Px(p, 38, 38), 0xFF0000u);
    EXPECT_EQ(Px(p, 1, 1), 0x646464u);
    // The triangle (0,0), (20,0), (0,20) at (40, 30).
    EXPECT_EQ(Px(p, 42, 32), 0x00FFFFu);
    // The slanted side runs where x + y = 20, counted from the sprite's corner. This pixel is (18,
    // 18) there, sum 36, so it is masked out; the next one is (1, 17), sum 18, and is kept.
    EXPECT_EQ(Px(p, 58, 48), 0x646464u);
    EXPECT_EQ(Px(p, 41, 47), 0x00FFFFu);
    EXPECT_EQ(Px(p, 55, 33), 0x00FFFFu);
    EXPECT_EQ(Px(p, 58, 34), 0x646464u) << "beyond the slanted side";
    EXPECT_EQ(Px(p, 55, 45), 0x646464u);
    // Half of red 200 over grey 100.
    EXPECT_EQ(Px(p, 75, 5), 0x323296u);
}

TEST_F(ProjectTest, TextAndMetafileSpritesAreRendered) {
    RECT box{0, 0, 200, 100};
    // With no file name the metafile is recorded in memory. Its box is 200 by 100, but the frame
    // given below is square, so the fit is seen to follow the header's frame and not the recorded
    // shape.
    HDC recorder = CreateEnhMetaFileA(nullptr, nullptr, nullptr, nullptr);
    HBRUSH red = CreateSolidBrush(0x0000FF);
    FillRect(recorder, &box, red);
    DeleteObject(red);
    HENHMETAFILE metafile = CloseEnhMetaFile(recorder);

    SpriteSpec text;
    text.kind = 2, text.colour = 0x000000, text.rect = {0, 0, 60, 60}, text.text = "AB";
    text.font.lfHeight = -16;
    std::strcpy(text.font.lfFaceName, "DejaVu Sans");
    SpriteSpec turned = text;
    // An escapement of 900 is in tenths of a degree, a quarter turn anticlockwise. textX counts
    // from the picture's left edge: added to the sprite's left of 60 it would give 124, outside
    // the sprite.
    turned.rect = {60, 0, 120, 60}, turned.font.lfEscapement = 900, turned.textX = 64, turned.textY = 56;
    turned.text = "AB\r\nCD";
    SpriteSpec picture;
    picture.kind = 3, picture.metafile = metafile, picture.rect = {0, 60, 80, 100}, picture.units = 0;
    picture.frame = {0, 0, 40, 40}; // a square picture into an 80 x 40 sprite
    auto doc = Open(Project(Solid(120, 100, 0xFFFFFF), {text, turned, picture}), "text.vro");
    const CDibImage& p = doc->Image;
    // Counts the pixels that are not pure white, right and bottom excluded. The thresholds used
    // with it are low because the exact glyph shapes depend on the installed font.
    auto ink = [&](int left, int top, int right, int bottom) {
        int n = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = left; x < right; ++x)
                n += Px(p, x, y) != 0xFFFFFFu;
        return n;
    };
    EXPECT_GT(ink(0, 0, 30, 20), 10) << "the level text at the top left";
    EXPECT_EQ(ink(0, 30, 60, 60), 0);
    // At 900 the text runs upwards from (64, 56); the second line starts
    // one line height to the right.
    EXPECT_GT(ink(60, 20, 80, 60), 10);
    EXPECT_GT(ink(80, 20, 100, 60), 10) << "the second line";
    EXPECT_EQ(ink(60, 0, 120, 15), 0);
    // The square metafile fitted into 80 x 40: a centred 40 x 40 square.
    EXPECT_EQ(Px(p, 40, 80), 0x0000FFu);
    // The scale is the smaller of 80 / 40 and 40 / 40, so the square keeps its 40 pixels and
    // covers x from 20 to 60. 22 is just inside, while 17 and 62 fall in the margins left
    // untouched.
    EXPECT_EQ(Px(p, 22, 80), 0x0000FFu);
    EXPECT_EQ(Px(p, 17, 80), 0xFFFFFFu);
    EXPECT_EQ(Px(p, 62, 80), 0xFFFFFFu);
    DeleteEnhMetaFile(metafile);
}

TEST(SpriteObject, PictureChangesMoveTheSpritesCornerOnly) {
    CSprite sprite(0);
    sprite.Picture = new CDibImage;
    sprite.Picture->SetDIB(Solid(4, 3, 0));
    const POINT corner{10, 20};
    // Expected to take the size from the picture and set up the link back to the sprite: a picture
    // 4 wide at x = 10 ends at 14.
    sprite.PlaceInView(&corner);
    EXPECT_EQ(sprite.Kind, 1);
    EXPECT_EQ(sprite.Picture->Sprite, &sprite);
    EXPECT_EQ(sprite.Rect.right, 14);
    // The turn makes 4 by 3 into 3 by 4. It is called on the picture alone, yet the sprite's
    // rectangle must follow, with its top left corner fixed.
    ASSERT_TRUE(sprite.Picture->Rotate90());
    EXPECT_EQ(sprite.Rect.left, 10);
    EXPECT_EQ(sprite.Rect.top, 20);
    EXPECT_EQ(sprite.Rect.right, 13) << "the new width from the corner";
    EXPECT_EQ(sprite.Rect.bottom, 24);
    // The sprite takes over the mask. Both rectangles have the picture's size after the turn, 3 by
    // 4.
    sprite.SetMask(new CPolyWorkingArea({{0, 0}, {2, 0}, {0, 2}}, {0, 0, 3, 4}, {0, 0, 3, 4}, FALSE));
    sprite.SetMask(nullptr); // the old mask is deleted (the leak check sees it)
    CSpriteList list;
    auto* a = new CSprite(0);
    a->Layer = 40;
    auto* b = new CSprite(0);
    b->Layer = 40;
    EXPECT_EQ(list.Add(a), 1);
    EXPECT_EQ(list.Add(a), 0) << "already in the list";
    EXPECT_EQ(list.Add(b), 1);
    EXPECT_EQ(list.Items().front(), b) << "inserted before the first of an equal layer";
    b->Layer = 90;
    // Assigning Layer does not move the sprite in the list; Reorder must follow to restore the
    // sorting.
    list.Reorder(b);
    EXPECT_EQ(list.Items().back(), b);
    // Remove hands the sprite back without deleting it, so the test deletes a itself, while b is
    // left for DeleteAll. Removing a sprite that is no longer listed gives null.
    EXPECT_EQ(list.Remove(a), a);
    EXPECT_EQ(list.Remove(a), nullptr);
    delete a;
    list.DeleteAll();
    EXPECT_TRUE(list.Items().empty());
}

TEST_F(ProjectTest, TextLinesEndAtCarriageReturns) {
    // The next line starts after the CR and after an LF only when one follows.
    CSprite sprite(0);
    sprite.Kind = 2;
    sprite.Rect = {0, 0, 60, 50};
    sprite.Font.lfHeight = -14;
    std::strcpy(sprite.Font.lfFaceName, "DejaVu Sans");
    auto render = [&](const std::string& text) {
        sprite.Text = text;
        // The returned handle belongs to the caller. Its bytes are copied out before it is freed.
        HGLOBAL dib = RenderTextSprite(sprite, nullptr, 0xFFFFFF, nullptr);
        Bytes bytes = hrbl::testing::BytesOf(dib);
        GlobalFree(dib);
        return bytes;
    };
    // Whole renderings are compared with one another, not with stored pixels, so the checks do not
    // depend on how the font draws its letters.
    const Bytes both = render("AB\r\nCD");
    EXPECT_EQ(render("AB\rCD"), both) << "no LF: C is not skipped";
    EXPECT_NE(render("AB\r\nD"), both);
    EXPECT_EQ(render("AB\r"), render("AB")) << "a text ending in CR stops there";
    EXPECT_NE(render("AB"), both);
}

TEST_F(ProjectTest, EmptyWrongAndDamagedProjects) {
    bool opened = false;
    // A project without a picture is valid: it opens, keeps its file type and leaves the image
    // without a DIB.
    auto empty = Open(Project(nullptr, {}, 207), "empty.vro", &opened);
    EXPECT_TRUE(opened);
    EXPECT_EQ(empty->Image.Dib, nullptr);
    EXPECT_EQ(empty->FileType, 207);

    // The answer has to be queued before the call that shows the message. An empty queue
    // afterwards proves that the message with this text appeared.
    modal_testing::Script(ModalKind::MessageBox, "Invalid Vero-4 Canvas file format", {IDOK, {}});
    auto wrong = Open(Project(Solid(4, 4, 0), {}, 201, 11561), "wrong.vro", &opened);
    EXPECT_FALSE(opened);
    EXPECT_EQ(modal_testing::PendingScripts(), 0u) << "the message of string 65445 was shown";

    SpriteSpec one;
    one.rect = {1, 1, 3, 3};
    one.points = {{0, 0}, {1, 1}};
    const Bytes good = Project(Solid(6, 5, 0x808080), {one});
    // Damaged copies read without a crash (a wrong magic's message is
    // answered by the gate).
    modal_testing::SetStrict(true, [](const ModalRequest&) {});
    int opens = 0;
    hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
        CArchiveReader r(m.bytes);
        viewers::CImageDoc doc;
        if (doc.ReadProject(r))
            ++opens;
        // Also needed when reading stopped half way, since sprites read before the damage may
        // already be in the list.
        doc.Sprites.DeleteAll();
    }, 400);
    // Some damaged copies must still read to the end; otherwise the loop could pass by having
    // every copy turned away at the start.
    EXPECT_GT(opens, 0);
}

TEST_F(ProjectTest, CommandsAndMenuTexts) {
    bool opened = false;
    const std::string bmp = hrbl::testing::TestPath("cmd.bmp");
    // x * 40 + y gives each of the six pixels a different value.
    hrbl::testing::WriteBmp(MakeDib(3, 2, 24, {}, [](int x, int y) { return std::uint32_t(x * 40 + y); }), bmp);
    g_pViewerContext->FileType = 201;
    auto doc = std::make_unique<viewers::CImageDoc>();
    int updates = 0;
    // Counts the notices with hint 1 that carry the document's own picture: one for opening, one
    // for Rotate and one for Undo make the 3 expected below.
    doc->AddUpdateSink(this, [&](int hint, CDibImage* picture) {
        updates += hint == 1 && picture == &doc->Image;
    });
    opened = doc->OnOpenDocument(bmp.c_str());
    ASSERT_TRUE(opened);
    EXPECT_EQ(updates, 1);
    const std::size_t fileBytes = hrbl::testing::ReadBytes(bmp).size();
    BOOL enabled = TRUE;
    std::string text;
    ASSERT_TRUE(doc->OnUpdateCommand(kCmdUndo, &enabled, &text));
    EXPECT_FALSE(enabled);
    EXPECT_EQ(text, "&Undo\tCtrl+Z");
    doc->OnCommand(kCmdRotate);
    EXPECT_EQ(doc->Image.Width, 2);
    doc->OnUpdateCommand(kCmdUndo, &enabled, &text);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(text, "&Undo Rotate\tCtrl+Z");
    doc->OnCommand(kCmdUndo);
    EXPECT_EQ(doc->Image.Width, 3);
    doc->OnUpdateCommand(kCmdRedo, &enabled, &text);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(text, "&Redo Rotate\tCtrl+Y");
    EXPECT_EQ(updates, 3);
    for (UINT id : {kCmdFileSave, kCmdFileSaveAs}) {
        // Set to TRUE again each time round, so that FALSE afterwards can only come from the call.
        enabled = TRUE;
        ASSERT_TRUE(doc->OnUpdateCommand(id, &enabled, nullptr));
        EXPECT_FALSE(enabled) << "no writer: Save and Save As are refused";
        // The command counts as handled although nothing is written.
        EXPECT_TRUE(doc->OnCommand(id));
    }
    EXPECT_EQ(hrbl::testing::ReadBytes(bmp).size(), fileBytes) << "the file is untouched";

    // Flip is disabled on an RLE picture, Rotate stays.
    const std::string rle = hrbl::testing::TestPath("cmd-rle.bmp");
    // Needs ImageMagick's convert on the machine. Four colours and a palette are asked for because
    // RLE in a BMP works on palette pictures.
    ASSERT_EQ(hrbl::testing::RunCommand("convert " + hrbl::testing::Quote(bmp) +
                                        " -colors 4 -type Palette -compress RLE BMP3:" + hrbl::testing::Quote(rle)),
              0);
    CDibImage packed;
    DWORD compression = 0;
    WORD bits = 0;
    packed.SetDIB(hrbl::ReadBmpToDIB(rle.c_str(), &compression, &bits));
    // Without this check a file that came out uncompressed would make the Flip test below
    // meaningless.
    ASSERT_TRUE(packed.IsRLE());
    // DetachDIB releases the handle from packed, so that just one object owns it. Setting the DIB
    // directly leaves the undone Rotate in place, which the Redo further down relies on.
    doc->Image.SetDIB(packed.DetachDIB());
    doc->OnUpdateCommand(kCmdFlip, &enabled, nullptr);
    EXPECT_FALSE(enabled);
    doc->OnUpdateCommand(kCmdRotate, &enabled, nullptr);
    EXPECT_TRUE(enabled);

    // Reload after the file became another size shows the new size; the
    // old steps stay.
    doc->OnCommand(kCmdRedo);
    ASSERT_TRUE(doc->Image.CanUndo());
    hrbl::testing::WriteBmp(MakeDib(5, 4, 24, {}, [](int, int) { return 0u; }), bmp);
    doc->OnCommand(kCmdReload);
    EXPECT_EQ(doc->Image.Width, 5);
    EXPECT_TRUE(doc->Image.CanUndo());
    doc->OnCommand(kCmdUndo);
    // The step undone is Rotate. Had the reload recorded a step of its own, this undo would bring
    // back the turned picture, 2 wide.
    EXPECT_EQ(doc->Image.Width, 3) << "the step before the reload";
    // The sink refers to updates, which is declared after doc and so is destroyed first; it must
    // be gone before the test ends.
    doc->RemoveUpdateSink(this);
}

// ---- optimisation settings

TEST(OptimizeSettings, FilesRoundTripAndDepthRules) {
    COptimizeDlg plain;
    const Bytes bytes = plain.Serialise();
    ASSERT_GE(bytes.size(), 4u);
    EXPECT_EQ(Bytes(bytes.begin(), bytes.begin() + 4), (Bytes{0, 0, 0, 0})) << "no palette: four zero bytes first";
    // 60 bytes in all: the empty palette's four, a length for each of the two empty texts, and
    // twelve words of four bytes.
    EXPECT_EQ(bytes.size(), 4u + 4 + 4 + 12 * 4);

    COptimizeDlg full;
    full.CustomPalette.assign(1032, 0);
    full.CustomPalette[0] = 0x00, full.CustomPalette[1] = 0x03, full.CustomPalette[2] = 0, full.CustomPalette[3] = 1;
    full.CustomPalette[4] = 0xAA;
    full.PaletteFileText = "web.pal";
    full.MaskText = "*.gif";
    full.ForceChoice = 2, full.Quality = 33, full.ColoursChoice = 4, full.PaletteChoice = 1, full.Dithering = 1;
    full.DepthChoice = 2, full.FormatChoice = 0, full.Transparent = 1, full.Interlace = 1, full.Optimized = 1;
    full.TransparencyColour = 0x123456, full.Progressive = 1;
    const std::string path = hrbl::testing::TestPath("settings.opt");
    ASSERT_EQ(full.SaveSettingsFile(path), 1);
    COptimizeDlg back;
    ASSERT_EQ(back.LoadSettingsFile(path), 1);
    // Comparing the serialised bytes covers every stored field at once.
    EXPECT_EQ(back.Serialise(), full.Serialise());
    // The test does not set BitDepth in full; 4 follows from format 0 with depth choice 2, as in
    // the rule table below.
    EXPECT_EQ(back.BitDepth, 4) << "recomputed on load";

    COptimizeDlg empties;
    empties.MaskText = "old";
    // Parsing must overwrite texts already held, even with empty ones; skipping a zero length
    // would leave "old" in place.
    ASSERT_TRUE(empties.Parse(plain.Serialise()));
    EXPECT_EQ(empties.MaskText, "");
    EXPECT_EQ(empties.PaletteFileText, "");

    // Every truncation is an error, never a crash.
    const Bytes good = full.Serialise();
    for (std::size_t n = 0; n < good.size(); ++n) {
        COptimizeDlg cut;
        EXPECT_FALSE(cut.Parse(Bytes(good.begin(), good.begin() + long(n)))) << n;
    }
    // The result is ignored because some changed bytes still make valid settings; what counts is
    // that Parse returns.
    hrbl::testing::ForEachMutation(good, [](const hrbl::testing::Mutation& m) {
        COptimizeDlg d;
        d.Parse(m.bytes);
    });
    modal_testing::Script(ModalKind::MessageBox, "Error during reading", {IDOK, {}});
    COptimizeDlg shortFile;
    EXPECT_EQ(shortFile.LoadSettingsFile(Saved(Bytes(good.begin(), good.begin() + 20), "short.opt")), 0);
    modal_testing::Script(ModalKind::MessageBox, "Unable to open file for reading", {IDOK, {}});
    EXPECT_EQ(shortFile.LoadSettingsFile("/nonexistent/x.opt"), 0);
    EXPECT_EQ(modal_testing::PendingScripts(), 0u);

    // Format 1 gives 24 bits whatever the depth. Elsewhere depth choices 1, 2 and 3 give 1, 4 and
    // 8. Choice 0 goes by the colour count: up to 2 gives 1, up to 16 gives 4, more gives 8, and
    // so does a count of 0. Format 2 can also reach 24, with depth choice 4 or with 300 colours.
    struct Rule {
        int format, depth;
        std::uint32_t colours;
        int bits;
    } rules[] = {
        {0, 0, 2, 1},  {0, 0, 3, 4},  {0, 0, 16, 4},  {0, 0, 17, 8},  {0, 0, 1000, 8}, {0, 0, 0, 8},
        {0, 1, 99, 1}, {0, 2, 99, 4}, {0, 3, 99, 8},  {1, 0, 2, 24},  {1, 2, 2, 24},   {2, 0, 300, 24},
        {2, 0, 200, 8}, {2, 0, 2, 1}, {2, 4, 2, 24},  {-1, 3, 2, 8},  {5, 1, 2, 1},
    };
    for (const Rule& r : rules) {
        COptimizeDlg d;
        d.FormatChoice = r.format, d.DepthChoice = r.depth, d.ImageColourCount = r.colours;
        d.Dithering = 1, d.Transparent = 1;
        EXPECT_EQ(d.ComputeBitDepth(), r.bits) << r.format << "/" << r.depth << "/" << r.colours;
        // Computing the depth also changes the settings. Dithering is cleared whenever the result
        // is 24 bits; transparency goes by the format alone, so format 2 at 24 bits loses the
        // first and keeps the second.
        EXPECT_EQ(d.Dithering, r.bits == 24 ? 0 : 1);
        EXPECT_EQ(d.Transparent, r.format == 1 || r.format > 2 ? 0 : 1);
    }
}

} // namespace
