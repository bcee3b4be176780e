// Writing DIBs in every save format (read back by the image tools),
// conversions across formats and depths with their extension and replace
// rules, the metafile matrix, and text and icon conversions.
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumen/imageload.h"
#include "lumen/imagesave.h"
#include "lumen/lumen32.h"
#include "lumen/packeddib.h"
#include "lumen/tests/imagecontext.h"
#include "lumen/tests/oracletext.h"
#include "lumen/tests/printsupport.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/objects.h"
#include "shared/viewercontext.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testenv.h"

namespace {

using win::ModalAnswer;
using win::ModalKind;
namespace gate = win::modal_testing;
using hrbl::testing::Picture;
using hrbl::testing::Quote;
using hrbl::testing::TestPath;
using lumentest::Capture;
using Bytes = std::vector<std::uint8_t>;

using hrbl::testing::Fixture;

// A file that cannot be opened gives an empty vector, so callers test the size before they index.
Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The mean difference per channel.
double MeanDifference(const Picture& a, const Picture& b) {
    // Pixels are compared by position, up to the shorter of the two pictures, so the sizes need a
    // check of their own. If each pixel differs by 6 in one channel only, the mean is 6 / 3 = 2.
    long total = 0;
    for (std::size_t i = 0; i < a.pixels.size() && i < b.pixels.size(); ++i)
        for (int shift : {0, 8, 16})
            total += std::abs(int((a.pixels[i] >> shift) & 255) - int((b.pixels[i] >> shift) & 255));
    // An empty first picture scores 255, the largest possible difference, so a file that failed to
    // decode cannot pass a closeness test. The caller therefore passes the written file first.
    return a.pixels.empty() ? 255.0 : double(total) / double(3 * a.pixels.size());
}

// What ImageMagick decodes from a file, as a picture.
Picture Decoded(const std::string& path) {
    // The suffix [0] takes the first image of a file with several. A failure to run the tool or
    // parse its output becomes an empty picture, which the callers' size and pixel checks then
    // reject.
    try {
        return hrbl::testing::ParsePnm(
            hrbl::testing::CommandOutput("convert " + Quote(path) + "[0] -depth 8 ppm:- 2>/dev/null"));
    } catch (const std::exception&) {
        return {};
    }
}

// Adds the two ways into the save code: Read yields a DIB for the writers that take a handle, and
// Convert runs a whole conversion from file to file. Both set the source's type code in the
// context first.
struct Saving : lumentest::ImageContextTest {
    win::HGLOBAL Read(const std::string& file) {
        context.FileType = 201;
        lumen::CreateImageFromFile(Fixture(file).c_str());
        // The handle is taken out of the context, so neither the next load nor TearDown frees it.
        // The caller owns it and must free it.
        win::HGLOBAL dib = context.CurrentDib;
        context.CurrentDib = nullptr;
        return dib;
    }
    // A conversion into `name` below the test root; the destination written.
    int Convert(const std::string& source, std::uint16_t code, int format, std::string* name, int replace = 0,
                int options = 0, int bits = 24, int compression = 0, int method = 2, int dither = 0) {
        // The settings travel by two routes: format, depth and compression through the context,
        // the others as arguments. All are set on each call, so nothing carries over from the
        // conversion before.
        context.FileType = code;
        context.SaveFormat = format;
        context.SaveBitsPerPixel = static_cast<std::int16_t>(bits);
        context.SaveCompression = compression;
        // The converter may add an extension to the destination in place, so it gets a buffer of
        // the full path size and the name is copied back after the call.
        char destination[lumen::kConvertPathSize] = {};
        std::snprintf(destination, sizeof destination, "%s", name->c_str());
        mode = replace;
        const int r = lumen::MyConvertImage(source.c_str(), destination, 1, &mode, options, dither, method, 1, 0);
        *name = destination;
        return r;
    }
    // The replace mode is passed by address and can be changed by the call. It is a member so that
    // a test can read what the last conversion left in it.
    int mode = 0;
};

// Each file is judged by programs outside the library: one tool must accept it, and ImageMagick
// must decode it to the DIB's own pixels. JPEG loses detail by design, so only its width is
// compared.
TEST_F(Saving, EverySaveFormatIsReadBackByTheTools) {
    struct Case {
        int format;
        const char* source;
        const char* check; // a tool that must accept the file ("" none beyond ImageMagick)
        bool lossless;
    } cases[] = {
        {0, "images/d24.bmp", "bmptopnm", true},   {1, "images/d8.bmp", "bmptopnm", true},
        {2, "images/d4.bmp", "bmptopnm", true},    {3, "images/d8.bmp", "gifsicle --info", true},
        {4, "images/d24.bmp", "djpeg", false},     {5, "images/d8.bmp", "pcxtoppm", true},
        {6, "images/d24.bmp", "tgatoppm", true},   {7, "images/d24.bmp", "tiffinfo", true},
        {8, "images/d24.bmp", "bmptopnm", true},   {9, "images/d8.bmp", "bmptopnm", true},
        {10, "images/d24.bmp", "pngcheck", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.format));
        win::HGLOBAL dib = Read(c.source);
        ASSERT_NE(dib, nullptr);
        context.SaveFormat = c.format;
        // The save format is the index into this table, so the order of the extensions must follow
        // the format numbers 0 to 10.
        static const char* const kExtension[] = {".bmp", ".dib", ".rle", ".gif", ".jpg", ".pcx",
                                                 ".tga", ".tif", ".wmf", ".emf", ".png"};
        // Written by the DIB writers: a metafile format gets a bitmap file.
        const std::string path = TestPath("out" + std::to_string(c.format) + (c.format == 8 || c.format == 9 ? ".bmp" : kExtension[c.format]));
        EXPECT_EQ(lumen::FFileWriteDIB(nullptr, path.c_str(), dib), 1);
        // The tool's output is thrown away; its exit status is the verdict.
        EXPECT_EQ(hrbl::testing::RunCommand(std::string(c.check) + " " + Quote(path) + " > /dev/null 2>&1"), 0);
        const Picture theirs = Decoded(path);
        ASSERT_GT(theirs.width, 0) << Capture("identify " + Quote(path) + " 2>&1");
        const Picture ours = hrbl::testing::PictureOf(dib);
        EXPECT_EQ(theirs.width, ours.width);
        if (c.lossless) {
            EXPECT_EQ(theirs, ours);
        }
        win::GlobalFree(dib);
    }
}

// The three formats lie just outside the range 0 to 10 or further above it. Each must return 0,
// show exactly one message and leave no file behind.
TEST_F(Saving, NoWriterMeansNothingWrittenAndAnError) {
    win::HGLOBAL dib = Read("images/d8.bmp");
    for (int format : {11, 12, -1}) {
        // Clearing the gate on each pass lets the count of one below stand for this format alone.
        gate::Reset();
        gate::Script(ModalKind::MessageBox, "", ModalAnswer{win::IDOK, {}});
        context.SaveFormat = format;
        const std::string path = TestPath("none" + std::to_string(format));
        EXPECT_EQ(lumen::FFileWriteDIB(nullptr, path.c_str(), dib), 0) << format;
        ASSERT_EQ(gate::Seen().size(), 1u);
        EXPECT_EQ(gate::Seen()[0].text, "Error writing file!");
        struct stat st {};
        // A failing stat is the proof that the writer did not even create the file.
        EXPECT_NE(::stat(path.c_str(), &st), 0);
    }
    // A format that has a writer is set again, so the null handle is the only reason left for the
    // 0 on the next line.
    context.SaveFormat = 0;
    EXPECT_EQ(lumen::FFileWriteDIB(nullptr, TestPath("x.bmp").c_str(), nullptr), 0);
    win::GlobalFree(dib);
}

// A matching extension is recognised in either case and left as typed, and a missing one is added.
// The name a.jpeg becomes a.jpeg.jpg, because only the format's own extension counts, and the dot
// in the folder name tif.d is not taken for an extension.
TEST_F(Saving, ExtensionsKeepTheCaseAndRefuseWhatDoesNotFit) {
    struct Case {
        const char* given;
        int format;
        const char* written;
    } cases[] = {{"pic", 3, "pic.gif"}, {"PIC.GIF", 3, "PIC.GIF"}, {"x", 10, "x.png"}, {"Photo.Bmp", 0, "Photo.Bmp"},
                 {"a.jpeg", 4, "a.jpeg.jpg"}, {"tif.d/pic", 7, "tif.d/pic.tif"}};
    TestPath("tif.d", true);
    for (const Case& c : cases) {
        std::string name = TestPath(c.given);
        // Option 1 takes the depth from the 8-bit source in place of Convert's default of 24,
        // which suits the GIF row.
        EXPECT_EQ(Convert(Fixture("images/d8.bmp"), 201, c.format, &name, 0, 1), 1) << c.given;
        EXPECT_EQ(name, TestPath(c.written));
        struct stat st {};
        EXPECT_EQ(::stat(TestPath(c.written).c_str(), &st), 0) << c.written;
    }
    // A destination whose extension would not fit the buffer is refused.
    char longName[lumen::kConvertPathSize];
    std::memset(longName, 'a', sizeof longName);
    // The name is three characters shorter than the buffer. Adding the four of .gif and the
    // closing zero would need two bytes more than there are.
    longName[sizeof longName - 3] = '\0';
    EXPECT_FALSE(lumen::AppendSaveExtension(longName, sizeof longName, 3));
    // The refusal must leave the name as it was, with no part of the extension added.
    EXPECT_EQ(std::strlen(longName), sizeof longName - 3);
}

// Each row is one conversion, checked against the source as the library itself loads it, so that a
// loss in the loader does not count against the writer. Where samePixels is set the pixels must be
// equal; otherwise a bound on the mean difference applies.
TEST_F(Saving, ConversionsAcrossFormatsDepthsAndOptions) {
    struct Case {
        const char* source;
        std::uint16_t code;
        int format, options, bits, method, dither;
        // A 0 here means that the depth of the written file is not checked.
        int expectBits; // of a BMP written
        bool samePixels; // else close: a palette made for fewer colours
    } cases[] = {
        // Option 1 rounds the source's depth up to a writable one.
        {"images/d4.bmp", 201, 0, 1, 24, 2, 0, 4, true},
        {"images/d8.bmp", 201, 0, 1, 24, 2, 0, 8, true},
        {"images/d24.bmp", 201, 0, 1, 8, 2, 0, 24, true},
        // Option 16: the least depth that holds the colours, optimised palette.
        {"images/d24.bmp", 201, 0, 16, 24, 2, 0, 8, false},
        // Down to 8 bits from true colour by each palette method, with and
        // without dithering: the GIF writer needs it.
        {"rasters/d24.pcx", 205, 3, 0, 8, 0, 0, 0, false},
        {"rasters/d24.pcx", 205, 3, 0, 8, 1, 1, 0, false},
        {"rasters/d24.pcx", 205, 3, 0, 8, 2, 0, 0, false},
        {"rasters/d24.pcx", 205, 3, 0, 8, 3, 1, 0, false},
        {"rasters/d24.pcx", 205, 0, 0, 4, 3, 1, 4, false},
        {"rasters/rgb.png", 209, 7, 0, 24, 2, 0, 0, true},
        {"rasters/d24.jpg", 203, 6, 0, 24, 2, 0, 0, true},
        {"rasters/c4.gif", 202, 5, 0, 8, 2, 0, 0, false},
        {"rasters/c4.gif", 202, 0, 0, 24, 2, 0, 24, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + " -> " + std::to_string(c.format) + " method " + std::to_string(c.method));
        std::string name = TestPath("conv" + std::to_string(n++));
        ASSERT_EQ(Convert(Fixture(c.source), c.code, c.format, &name, 0, c.options, c.bits, 0, c.method, c.dither), 1);
        // The source as the library reads it, against the file written.
        context.FileType = c.code;
        // The source is loaded again after the conversion, and the image becomes the context's, so
        // TearDown or the next load frees it.
        lumen::CreateImageFromFile(Fixture(c.source).c_str());
        const Picture source = hrbl::testing::PictureOf(context.CurrentDib);
        const Picture written = Decoded(name);
        EXPECT_EQ(written.width, source.width);
        if (c.samePixels) {
            EXPECT_EQ(written, source);
        } else {
            // Dithering mixes neighbouring colours, so single pixels stray further from the source
            // although the whole looks closer. Those rows are allowed a mean of 40 and the plain
            // ones 12.
            EXPECT_LT(MeanDifference(written, source), c.dither ? 40.0 : 12.0);
        }
        if (c.format == 0 && c.expectBits) {
            const Bytes b = ReadAll(name);
            // The depth is a field of the bitmap header at offset 28: 14 bytes of file header,
            // then 14 into the info header. Depths up to 24 fit its low byte, so one byte is
            // enough to compare.
            ASSERT_GT(b.size(), 30u);
            EXPECT_EQ(b[28], c.expectBits);
        }
    }
    // Nothing to convert, and a destination that cannot be written.
    std::string missing = TestPath("never");
    EXPECT_EQ(Convert(TestPath("missing.bmp"), 201, 0, &missing), 0);
    std::string unwritable = TestPath("no/such/folder/pic");
    // The failed write reports itself in a message box, so an answer has to be queued before the
    // conversion runs.
    gate::Script(ModalKind::MessageBox, "", ModalAnswer{win::IDOK, {}});
    EXPECT_EQ(Convert(Fixture("images/d24.bmp"), 201, 0, &unwritable), 0);
}

// A DIB stores blue first and TIFF red first, so the writer has to swap them. Exact equality with
// the source catches a missing swap, which a size check would pass. The reader here is tifftopnm,
// a second opinion beside ImageMagick.
TEST_F(Saving, TrueColourTiffHasItsRedFirst) {
    std::string name = TestPath("colours");
    ASSERT_EQ(Convert(Fixture("images/d24.bmp"), 201, 7, &name), 1);
    const Picture tiff = hrbl::testing::ParsePnm(hrbl::testing::CommandOutput("tifftopnm " + Quote(name) + " 2>/dev/null"));
    context.FileType = 201;
    lumen::CreateImageFromFile(Fixture("images/d24.bmp").c_str());
    EXPECT_EQ(tiff, hrbl::testing::PictureOf(context.CurrentDib));
}

// The first conversion puts the destination in place, so each row meets an existing file. Modes 0
// and 2 replace it without asking, and modes 1 and 3 ask. Button 3143 turns mode 1 into 2, so
// later files would not be asked about; Cancel gives -1, sets the mode to 0 and raises the
// cancelled flag.
TEST_F(Saving, ReplaceModesAskAndAnswer) {
    std::string first = TestPath("twice.bmp");
    ASSERT_EQ(Convert(Fixture("images/d8.bmp"), 201, 0, &first), 1);
    struct Case {
        int mode;
        int button; // 0 when nothing may be asked
        int result, newMode, cancelled;
    } cases[] = {
        {2, 0, 1, 2, 0},     {0, 0, 1, 0, 0},           {1, win::IDOK, 1, 1, 0}, {1, 3143, 1, 2, 0},
        {3, 3144, 3, 3, 0},  {1, win::IDCANCEL, -1, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mode) + " / " + std::to_string(c.button));
        gate::Reset();
        // The flag lives in the context and would otherwise carry over from one row to the next.
        context.ConvertCancelled = 0;
        if (c.button)
            gate::Script(ModalKind::Dialog, "Confirm File Replace", ModalAnswer{c.button, {}});
        // Convert writes the final name back into its argument, so each row works on a copy.
        std::string name = first;
        EXPECT_EQ(Convert(Fixture("images/d4.bmp"), 201, 0, &name, c.mode), c.result);
        EXPECT_EQ(mode, c.newMode);
        EXPECT_EQ(context.ConvertCancelled, c.cancelled);
        // Exactly one question where a button is listed and none elsewhere; a row that replaced
        // the file silently would fail here.
        EXPECT_EQ(gate::Seen().size(), c.button ? 1u : 0u);
        EXPECT_EQ(context.ActiveDialog, nullptr);
        if (c.result == 3) {
            // When the result is 3, no source image may remain loaded in the context.
            EXPECT_EQ(context.CurrentDib, nullptr);
        }
    }
}

// The header kind of a written metafile: "emf", "wmf" or "placeable".
std::string KindOf(const std::string& path) {
    const Bytes b = ReadAll(path);
    // An enhanced metafile opens with record type 1 and carries its signature at offset 40, hence
    // the 44 bytes needed. A plain Windows metafile can also begin with 1, so the signature
    // decides.
    if (b.size() >= 44 && b[0] == 1 && std::memcmp(b.data() + 40, " EMF", 4) == 0)
        return "emf";
    // These four bytes are the placeable key 0x9AC6CDD7 in little-endian order, at the start of a
    // 22-byte header that precedes the ordinary one.
    if (b.size() >= 22 && b[0] == 0xD7 && b[1] == 0xCD && b[2] == 0xC6 && b[3] == 0x9A)
        return "placeable";
    // The ordinary header gives its own size in 16-bit words: 9 words are the 18 bytes required
    // here.
    if (b.size() >= 18 && (b[0] == 1 || b[0] == 2) && b[2] == 9)
        return "wmf";
    // A missing or empty file also ends here, since ReadAll returns no bytes for it.
    return "?";
}

// A clipboard file of the NT kind holding one enhanced metafile: the
// header (0xC351, one entry), the 172-byte entry (format 14, length,
// offset, a name left empty) and the metafile's bytes.
std::string NtClipboardFile(const Bytes& emf, const std::string& path) {
    // The 176 bytes start as zeros, so fields that are not set below, the name among them, stay
    // empty.
    Bytes file(4 + 172);
    // Writes the value lowest byte first: 14 becomes 0E 00 00 00.
    const auto put32 = [&](std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            file[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    };
    file[0] = 0x51;
    file[1] = 0xC3;
    file[2] = 1;
    put32(4, 14);
    put32(8, static_cast<std::uint32_t>(emf.size()));
    // The size is read before the metafile is appended, so it is 176, the offset at which the
    // metafile will start. Moved below the insert, it would point past the end of the data.
    put32(12, static_cast<std::uint32_t>(file.size()));
    file.insert(file.end(), emf.begin(), emf.end());
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(file.data()), std::streamsize(file.size()));
    return path;
}

// Each source is converted to each of the three metafile kinds, 21 files named meta0 to meta20.
// The header tells which kind was written, and then a reader has to get through the file.
TEST_F(Saving, MetafileMatrix) {
    // The sources table keeps only a pointer into this string, so the string must outlive the
    // loops.
    const std::string clip =
        NtClipboardFile(ReadAll(Fixture("metafiles/inkscape-harbour.emf")), TestPath("harbour.clp"));
    struct Source {
        const char* file;
        std::uint16_t code;
        bool absolute = false;
    } sources[] = {{"metafiles/inkscape-harbour.wmf", 21}, {"metafiles/inkscape-harbour.emf", 22},
                   {clip.c_str(), 20, true},
                   {"drawings/pic-shapes.cgm", 23}, {"drawings/harbour-v1.wpg", 24},
                   {"images/d8.bmp", 201}, {"images/d24.bmp", 201}};
    struct Target {
        int format, placeable;
        const char* kind;
    } targets[] = {{9, 0, "emf"}, {8, 0, "wmf"}, {8, 1, "placeable"}};
    int n = 0;
    for (const Source& s : sources)
        for (const Target& t : targets) {
            SCOPED_TRACE(std::string(s.file) + " -> " + t.kind);
            std::string name = TestPath("meta" + std::to_string(n++));
            const std::string source = s.absolute ? std::string(s.file) : Fixture(s.file);
            // For a metafile target the method argument carries the placeable choice. Bitmap
            // sources are saved at 8 bits, the others at 24.
            ASSERT_EQ(Convert(source, s.code, t.format, &name, 0, 0, s.code == 201 ? 8 : 24, t.placeable), 1);
            EXPECT_EQ(KindOf(name), t.kind);
            // Played back: by our reader, and the Windows metafiles by libwmf too.
            if (t.format == 9) {
                win::HENHMETAFILE emf = win::GetEnhMetaFileA(name.c_str());
                EXPECT_NE(emf, nullptr);
                win::ENHMETAHEADER header{};
                EXPECT_GT(win::GetEnhMetaFileHeader(emf, sizeof header, &header), 0u);
                // An enhanced metafile has at least a header and an end record, so more than two
                // means that something lies between them.
                EXPECT_GT(header.nRecords, 2u);
                win::DeleteEnhMetaFile(emf);
            } else {
                EXPECT_EQ(hrbl::testing::RunCommand("wmf2svg -o " + Quote(name + ".svg") + " " + Quote(name) +
                                                    " > /dev/null 2>&1"), 0);
                // The output itself is looked at as well as the exit status, so a run that wrote
                // no drawing does not pass.
                EXPECT_NE(Capture("cat " + Quote(name + ".svg")).find("<svg"), std::string::npos);
            }
            EXPECT_EQ(context.CurrentDib, nullptr);
        }
    // A placeable source asked for as placeable is copied byte for byte.
    std::string placed = TestPath("meta-placed");
    // The targets run in the inner loop, so meta2 is the first source, the WMF, written as
    // placeable. This makes the loop above a precondition of the copy test.
    ASSERT_EQ(Convert(TestPath("meta2.wmf"), 21, 8, &placed, 0, 0, 24, 1), 1);
    EXPECT_EQ(ReadAll(placed), ReadAll(TestPath("meta2.wmf")));
}

// Three converters share one pattern: the destination buffer is filled again before each call,
// because the call may add an extension to it. Each result is then held against another tool or a
// plain property of the text.
TEST_F(Saving, TextRichTextAndIconConversions) {
    // A Word document: the text antiword reads.
    char destination[lumen::kConvertPathSize];
    std::snprintf(destination, sizeof destination, "%s", TestPath("notes").c_str());
    context.FileType = 302;
    int replace = 0;
    ASSERT_EQ(lumen::MyConvertTextFile(Fixture("documents/notes-writer.doc").c_str(), destination, &replace), 1);
    EXPECT_EQ(std::string(destination), TestPath("notes.txt"));
    const Bytes text = ReadAll(destination);
    // Compared without white space: the line breaks of long paragraphs differ.
    auto squeezed = [](const std::vector<std::string>& lines) {
        std::string all;
        for (const std::string& line : lines)
            for (char ch : line)
                if (ch != ' ')
                    all += ch;
        return all;
    };
    const std::vector<std::string> ours = oracle::OurLines(std::string(text.begin(), text.end()));
    // The reference is antiword's own text, passed through the same helpers' line splitting so
    // that both sides can be squeezed and compared.
    const std::vector<std::string> theirs = oracle::OracleLines(
        oracle::BelowU100(oracle::ToolText("antiword -w 0", Fixture("documents/notes-writer.doc"))), true, "1 ");
    EXPECT_EQ(squeezed(ours), squeezed(theirs));
    // Two empty texts would also compare equal, so a least number of lines is required.
    EXPECT_GT(ours.size(), 3u);
    // notes.TXT is kept as named.
    std::snprintf(destination, sizeof destination, "%s", TestPath("notes2.TXT").c_str());
    ASSERT_EQ(lumen::MyConvertTextFile(Fixture("documents/notes-writer.doc").c_str(), destination, &replace), 1);
    EXPECT_EQ(std::string(destination), TestPath("notes2.TXT"));
    // Rich text through the hidden control.
    std::snprintf(destination, sizeof destination, "%s", TestPath("harbour").c_str());
    // The type code selects the converter's source kind, so it has to change from the Word code
    // before the rich text file is given.
    context.FileType = 306;
    ASSERT_EQ(lumen::MyConvertTextFile(Fixture("documents/harbour-notes.rtf").c_str(), destination, &replace), 1);
    const Bytes rtfText = ReadAll(TestPath("harbour.txt"));
    const std::string plain(rtfText.begin(), rtfText.end());
    // A brace is rich text markup; finding one would mean that the file was copied instead of
    // converted.
    EXPECT_EQ(plain.find('{'), std::string::npos);
    EXPECT_FALSE(plain.empty());
    // An icon group of a program, listed by icotool.
    gate::Script(ModalKind::Dialog, "Extract Icon", ModalAnswer{win::IDOK, {"0"}});
    std::snprintf(destination, sizeof destination, "%s", TestPath("harbour-icon").c_str());
    ASSERT_EQ(lumen::MyConvertIconFile(Fixture("programs/harbour.exe").c_str(), destination, &replace), 1);
    EXPECT_EQ(std::string(destination), TestPath("harbour-icon.ico"));
    EXPECT_NE(Capture("icotool -l " + Quote(destination)).find("--icon"), std::string::npos);
    std::snprintf(destination, sizeof destination, "%s", TestPath("none").c_str());
    // A bitmap holds no icon group, so the call returns 0.
    EXPECT_EQ(lumen::MyConvertIconFile(Fixture("images/d8.bmp").c_str(), destination, &replace), 0);
}

} // namespace
