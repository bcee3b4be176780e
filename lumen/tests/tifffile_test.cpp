// TIFF files against libtiff-tools and netpbm: every strip layout and
// photometric read as tifftopnm does, our writer's files read back by
// tifftopnm, tiffinfo and tiffcmp, IFDs built by hand for the info parser,
// and damaged files.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <tiffio.h>

#include "lumen/lumen32.h"
#include "lumen/packeddib.h"
#include "lumen/tests/filetests.h"
#include "lumen/tifffile.h"
#include "lumen/tifflzw.h"
#include "platform/base/memory.h"
#include "shared/mediainfo.h"
#include "shared/viewercontext.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/mutation.h"
#include "tests/support/testenv.h"

namespace {

using namespace win;
using hrbl::testing::Picture;
using hrbl::testing::PictureOf;
using Bytes = std::vector<std::uint8_t>;
using lumentest::Saved;
using lumentest::HeaderOf;

// Each picture x.tif of the first test has its expected reading beside it as x-tifftopnm.pnm.
const std::string kRasters = std::string(HRBL_FIXTURES_DIR) + "/rasters";

ViewerContext& Context() {
    // libtiff's complaints about the damaged files would drown the log.
    TIFFSetWarningHandler(nullptr);
    TIFFSetErrorHandler(nullptr);
    return lumentest::Context();
}

// Gives a tool's output as text to search in. Where a tool may write to its error stream, the
// command has to join the streams itself, as the tiffinfo call does.
std::string Shell(const std::string& command) {
    const Bytes out = hrbl::testing::CommandOutput(command);
    return std::string(out.begin(), out.end());
}

// pamdepth brings 1-bit and 4-bit pictures to a maximum of 255, so that their colours can be
// compared with those taken from a DIB.
Picture Tifftopnm(const std::string& path) {
    return hrbl::testing::ParsePnm(
        hrbl::testing::CommandOutput("tifftopnm " + hrbl::testing::Quote(path) + " 2>/dev/null | pamdepth 255 2>/dev/null"));
}

// The IFD entry count tiffdump reports for the first directory.
int EntryCount(const std::string& path) {
    const std::string dump = Shell("tiffdump " + hrbl::testing::Quote(path));
    const std::size_t at = dump.find("Directory 0:");
    if (at == std::string::npos)
        return -1;
    int lines = 0;
    // i stands on a line end, so i + 1 is the start of the next line. Counting stops at a blank
    // line, at the heading of another directory or file, or at the end of the dump.
    for (std::size_t i = dump.find('\n', at); i != std::string::npos && i + 1 < dump.size(); i = dump.find('\n', i + 1))
        if (dump.compare(i + 1, 3, "Dir") != 0 && dump[i + 1] != '\n' && dump.compare(i + 1, 4, "Magi") != 0)
            ++lines;
        else
            break;
    return lines;
}

// What the program hands the writer: 24-bit pixels in red, green, blue order.
int Write(HGLOBAL dib, const std::string& path, bool compress) {
    ViewerContext& ctx = Context();
    ctx.TiffCompress = compress ? 1 : 0;
    // A 24-bit DIB stores blue first, so the writer gets a swapped copy. Other depths are handed
    // over as they are, which is why only a handle that differs from the original is freed below.
    HGLOBAL handed = HeaderOf(dib).biBitCount == 24 ? lumen::SwapRedBlueCopy(dib) : dib;
    const int written = lumen::WriteTiffFile(path.c_str(), handed);
    if (handed != dib)
        GlobalFree(handed);
    // Compression is switched through the shared context, so it is cleared again and later writes
    // do not inherit it.
    ctx.TiffCompress = 0;
    return written;
}

TEST(TiffFile, ReadsEveryLayoutAsTifftopnmDoesAndWritesItBack) {
    struct Case {
        const char* file;
        int dibBits;
        const char* description;
    };
    // A null description means that the text is not checked for that file. The names starting with
    // "d24-" matter too, as the letter after the dash tells the expected byte order.
    const Case cases[] = {
        {"t1-white", 1, "Uncompressed"},   {"t1-black", 1, "Uncompressed"},  {"t4-pal", 4, "Uncompressed"},
        {"t8-pal-lzw", 8, "Compressed"},   {"t4-grey", 4, "Uncompressed"},   {"t8-grey-packbits", 8, "Packbits"},
        {"t24-pred", 24, "Compressed"},    {"photo-lzw", 24, "Compressed"},  {"d24-mm", 24, nullptr},
        {"d24-ii", 24, nullptr},
    };
    ViewerContext& ctx = Context();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = kRasters + "/" + c.file + ".tif";
        const Picture expected = hrbl::testing::ReadPnm(kRasters + "/" + c.file + "-tifftopnm.pnm");
        HGLOBAL dib = lumen::TIFToDIB(nullptr, path.c_str());
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(PictureOf(dib), expected);
        EXPECT_EQ(HeaderOf(dib).biBitCount, c.dibBits);

        std::FILE* f = std::fopen(path.c_str(), "rb");
        ::MediaInfo info{};
        ASSERT_EQ(lumen::ReadTiffInfo(f, &info), 1);
        std::fclose(f);
        EXPECT_EQ(info.Width, expected.width);
        EXPECT_EQ(info.Height, expected.height);
        // The colour count follows from the depth of the DIB: 2 for 1 bit, 16 for 4, 256 for 8 and
        // 16,777,216 for 24.
        EXPECT_EQ(info.Colors, 1 << c.dibBits);
        EXPECT_EQ(ctx.ImageBitsPerPixel, c.dibBits);
        if (std::strncmp(c.file, "d24-", 4) == 0) {
            // TiffBigEndian is left in the context by the info parser, so this has to be checked
            // before another file is read.
            EXPECT_EQ(ctx.TiffBigEndian, c.file[4] == 'm' ? 1 : 0);
        }
        if (c.description) {
            EXPECT_STREQ(info.Description, c.description);
        }

        // Written plain and compressed: tifftopnm sees the same picture and
        // tiffcmp finds both files equal to each other and to tiffcp's recoding.
        const std::string plain = hrbl::testing::TestPath("plain.tif");
        const std::string packed = hrbl::testing::TestPath("packed.tif");
        const std::string recoded = hrbl::testing::TestPath("recoded.tif");
        ASSERT_NE(Write(dib, plain, false), 0);
        ASSERT_NE(Write(dib, packed, true), 0);
        EXPECT_EQ(Tifftopnm(plain), expected);
        EXPECT_EQ(Tifftopnm(packed), expected);
        // The compressed form depends on the depth: PackBits for 1 bit and LZW for the others.
        // tiffcp is told to use the same scheme, so its file and ours hold the same kind of data.
        const char* scheme = c.dibBits == 1 ? "packbits" : "lzw";
        EXPECT_NE(Shell("tiffinfo " + packed + " 2>&1").find(c.dibBits == 1 ? "PackBits" : "LZW"), std::string::npos);
        // tiffcmp exits with 0 when it finds no difference.
        EXPECT_EQ(hrbl::testing::RunCommand("tiffcmp " + plain + " " + packed + " >/dev/null 2>&1"), 0);
        ASSERT_EQ(hrbl::testing::RunCommand(std::string("tiffcp -c ") + scheme + " " + plain + " " + recoded + " 2>/dev/null"), 0);
        EXPECT_EQ(hrbl::testing::RunCommand("tiffcmp " + recoded + " " + packed + " >/dev/null 2>&1"), 0);
        // Our own reader takes our files back as they were.
        HGLOBAL back = lumen::ReadTiffFile(packed.c_str());
        ASSERT_NE(back, nullptr);
        EXPECT_EQ(PictureOf(back), expected);
        GlobalFree(back);
        GlobalFree(dib);
    }
}

TEST(TiffFile, WriterDirectory) {
    Context();
    // Both tables hold black and white, in opposite order. With black first the photometric tag
    // must be 1, with white first 0, so that the stored bits can stay as they are.
    const std::vector<RGBQUAD> mono = {{0, 0, 0, 0}, {255, 255, 255, 0}};
    const std::vector<RGBQUAD> inverted = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    std::vector<RGBQUAD> grey16;
    for (int i = 0; i < 16; ++i)
        grey16.push_back(RGBQUAD{BYTE(i * 17), BYTE(i * 16), BYTE(255 - i * 17), 0});
    auto pattern = [](int x, int y) { return std::uint32_t((x * 7 + y * 3) % 16); };
    auto colour = [](int x, int y) { return std::uint32_t(x * 0x030201 + y * 0x102030); };
    struct Case {
        const char* what;
        int bpp;
        const std::vector<RGBQUAD>* table;
        int height;
        int perMetre;
        int entries;
        int photometric;
    };
    const std::vector<RGBQUAD> none;
    // The entry counts add up from a base of 10: a resolution brings three more (10 to 13, 11 to
    // 14) and a colour map one more (10 to 11).
    const Case cases[] = {
        {"1 bit, black is zero, at 72 dpi", 1, &mono, 5, 2835, 13, 1},
        {"1 bit, white is zero, without resolution", 1, &inverted, 5, 0, 10, 0},
        {"24 bits without resolution", 24, &none, 4, 0, 10, 2},
        {"24 bits at 100 dots per cm", 24, &none, 4, 3937, 13, 2},
        {"16 colours, one row high", 4, &grey16, 1, 0, 11, 3},
        {"16 colours at 72 dpi", 4, &grey16, 3, 2835, 14, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        HGLOBAL dib = hrbl::testing::MakeDib(100, c.height, c.bpp, *c.table, c.bpp == 24 ? colour : pattern);
        // The resolution is set in the DIB header by hand, before the write, since the writer
        // takes it from there. With 0 no resolution is expected in the file.
        auto* h = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
        h->biXPelsPerMeter = c.perMetre;
        h->biYPelsPerMeter = c.perMetre;
        GlobalUnlock(dib);
        const Picture expected = PictureOf(dib);
        const std::string path = hrbl::testing::TestPath("dir.tif");
        ASSERT_NE(Write(dib, path, false), 0);
        EXPECT_EQ(EntryCount(path), c.entries);
        EXPECT_EQ(Tifftopnm(path), expected);
        TIFF* tif = TIFFOpen(path.c_str(), "r");
        ASSERT_NE(tif, nullptr);
        // 99 is not among the expected values, so a tag that cannot be read fails the check.
        std::uint16_t photometric = 99;
        TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
        EXPECT_EQ(photometric, c.photometric);
        TIFFClose(tif);
        const std::string dump = Shell("tiffdump " + path);
        if (c.perMetre == 2835) {
            // The value is coarser than 72 because the fraction is 10000 / 138. 100 pixels at 72
            // dots per inch measure 1.388 inches, which is 138 when cut to whole hundredths.
            EXPECT_NE(dump.find("XResolution (282) RATIONAL (5) 1<72.4638>"), std::string::npos) << dump;
        }
        if (c.perMetre == 3937) {
            // 3937 dots per metre over 39.37 inches per metre give 100 per inch. 100 pixels are
            // then exactly one inch, so nothing is lost by rounding.
            EXPECT_NE(dump.find("XResolution (282) RATIONAL (5) 1<100>"), std::string::npos) << dump;
        }
        if (c.height == 1) {
            // A picture of one row has a single strip, so the tag has a count of 1 and its offset
            // fits in the entry itself.
            EXPECT_NE(dump.find("StripOffsets (273) LONG (4) 1<"), std::string::npos) << dump;
        }
        GlobalFree(dib);
    }
    {
        SCOPED_TRACE("72 dpi on 100 pixels is 10000 / 138");
        HGLOBAL dib = hrbl::testing::MakeDib(100, 1, 1, mono, pattern);
        static_cast<BITMAPINFOHEADER*>(GlobalLock(dib))->biXPelsPerMeter = 2835;
        GlobalUnlock(dib);
        const std::string path = hrbl::testing::TestPath("dpi.tif");
        ASSERT_NE(Write(dib, path, false), 0);
        const Bytes file = hrbl::testing::ReadBytes(path);
        // At offset 8: the XResolution rational, as nothing else comes before it.
        ASSERT_GE(file.size(), 16u);
        // Puts the rational together from little-endian bytes: the numerator starts at 8, the
        // denominator four bytes later at 12. The file header takes the eight bytes before it.
        EXPECT_EQ(file[8] | file[9] << 8 | file[10] << 16, 10000);
        EXPECT_EQ(file[12] | file[13] << 8, 138);
        GlobalFree(dib);
    }
}

TEST(TiffFile, LzwRowsPastAFullTableAndPackBitsRuns) {
    Context();
    // A 24-bit row of 3,000 pixels of noise fills the string table once and
    // starts a fresh one; long runs and single bytes mix the PackBits cases.
    std::uint32_t seed = 7;
    auto noise = [&](int, int) {
        seed = seed * 1103515245 + 12345;
        // Drops the lowest eight bits, which repeat after short periods in a generator of this
        // kind and would make the noise easier to compress.
        return seed >> 8 & 0xFFFFFF;
    };
    HGLOBAL wide = hrbl::testing::MakeDib(3000, 3, 24, {}, noise);
    HGLOBAL runs = hrbl::testing::MakeDib(2000, 4, 1, {{0, 0, 0, 0}, {255, 255, 255, 0}}, [](int x, int y) {
        // Row y begins with 700 + 300 * y set pixels, then changes every three pixels. In row 3
        // that is 1,600 bits or 200 equal bytes, more than the 128 one PackBits run can hold. The
        // groups of three make neighbouring bytes differ, which calls for literal runs.
        return std::uint32_t(x < 700 + y * 300 ? 1 : (x / 3 + y) % 2);
    });
    for (HGLOBAL dib : {wide, runs}) {
        const Picture expected = PictureOf(dib);
        const std::string path = hrbl::testing::TestPath("big.tif");
        ASSERT_NE(Write(dib, path, true), 0);
        EXPECT_EQ(Tifftopnm(path), expected);
        GlobalFree(dib);
    }
    // A row the encoder cannot hold in its 16-bit buffers fails the write.
    HGLOBAL huge = hrbl::testing::MakeDib(12000, 1, 24, {}, noise);
    EXPECT_EQ(Write(huge, hrbl::testing::TestPath("huge.tif"), true), 0);
    EXPECT_NE(Write(huge, hrbl::testing::TestPath("huge.tif"), false), 0);
    GlobalFree(huge);
    // A row length of zero is refused at once with an error code of its own.
    EXPECT_EQ(lumen::LzwEncoderInit(0), lumen::kLzwNoSize);
}

// A little-endian or big-endian TIFF of the given IFDs; each IFD is a list of
// (tag, type, count, value) entries, values left-aligned in the field.
struct Entry {
    std::uint16_t tag, type;
    std::uint32_t count, value;
};
Bytes BuildTiff(bool bigEndian, const std::vector<std::vector<Entry>>& ifds, bool loop = false) {
    Bytes b;
    // Appends the lowest `size` bytes of v in the byte order of the file: put(42, 2) gives 0, 42
    // for big-endian and 42, 0 for little-endian.
    auto put = [&](std::uint32_t v, int size) {
        for (int i = 0; i < size; ++i)
            b.push_back(std::uint8_t(v >> (8 * (bigEndian ? size - 1 - i : i))));
    };
    b.push_back(bigEndian ? 'M' : 'I');
    b.push_back(bigEndian ? 'M' : 'I');
    put(42, 2);
    // The first directory follows the eight header bytes directly.
    put(8, 4);
    for (std::size_t k = 0; k < ifds.size(); ++k) {
        put(std::uint32_t(ifds[k].size()), 2);
        for (const Entry& e : ifds[k]) {
            put(e.tag, 2);
            put(e.type, 2);
            put(e.count, 4);
            // A single SHORT takes the first two bytes of the four-byte field. Written as four
            // bytes in a big-endian file, it would land in the last two and be read as 0. Single
            // bytes have the same problem and are padded in the same way.
            if (e.type == 3 && e.count == 1) {
                put(e.value, 2);
                put(0, 2);
            } else if (e.type == 1) {
                put(e.value, 1);
                put(0, 3);
            } else {
                // Covers LONG values and also offsets, for values too large to stand in the entry.
                put(e.value, 4);
            }
        }
        // The link itself takes four bytes, so the next directory starts at the current size plus
        // 4. The last link is 0, which ends the chain, or 8, which leads back to the first
        // directory.
        const std::uint32_t next = k + 1 < ifds.size() ? std::uint32_t(b.size() + 4) : loop ? 8 : 0;
        put(next, 4);
    }
    return b;
}

TEST(TiffFile, InfoFromHandBuiltDirectories) {
    ViewerContext& ctx = Context();
    // Tag 254 with value 1 marks a reduced-resolution image. 256 and 257 are width and height, 258
    // the bits per sample, 259 the compression and 277 the samples per pixel.
    const std::vector<Entry> reduced = {{254, 4, 1, 1}, {256, 3, 1, 20}, {257, 3, 1, 10}, {258, 3, 1, 8}};
    // A width of 70,000 does not fit in a SHORT, so type 4 is needed here. 4 bits give the 16
    // colours expected below, and compression 4 is Group 4 fax.
    const std::vector<Entry> full = {{254, 4, 1, 0}, {256, 4, 1, 70000}, {257, 3, 1, 300}, {258, 3, 1, 4}, {259, 3, 1, 4}};
    std::vector<std::vector<Entry>> many(1000, reduced);
    struct Case {
        const char* what;
        Bytes file;
        int result;
        int width, height, colours;
        const char* description;
    };
    // A full image wins over a reduced one before it, but a file with nothing except reduced
    // images still reports one. The looping chain must come to an end as well. Where the result is
    // 0, the size and colour columns are not checked.
    const Case cases[] = {
        {"big-endian, LONG width", BuildTiff(true, {full}), 1, 70000, 300, 16, "Fax CCITT Group 4"},
        {"a reduced image first", BuildTiff(false, {reduced, full}), 1, 70000, 300, 16, "Fax CCITT Group 4"},
        {"three samples of 8 bits at an offset", BuildTiff(false, {{{256, 3, 1, 5}, {257, 3, 1, 6}, {258, 3, 3, 62},
                                                                     {277, 3, 1, 3}}}), 1, 5, 6, 1 << 24, nullptr},
        {"a chain that loops back", BuildTiff(false, {reduced, reduced}, true), 1, 20, 10, 256, nullptr},
        {"a thousand reduced images", BuildTiff(false, many), 1, 20, 10, 256, nullptr},
        {"four samples", BuildTiff(false, {{{256, 3, 1, 5}, {277, 3, 1, 4}}}), 0, 0, 0, 0, nullptr},
        {"zero bits", BuildTiff(false, {{{256, 3, 1, 5}, {258, 1, 1, 0}}}), 0, 0, 0, 0, nullptr},
        {"IFD beyond the file", {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0}, 0, 0, 0, 0, nullptr},
        {"version 43", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}, 0, 0, 0, 0, nullptr},
        {"entries cut short", {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 3, 1, 0}, 0, 0, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes file = c.file;
        if (std::strstr(c.what, "offset")) {
            // The three BitsPerSample SHORTs at offset 62, after the IFD.
            file.resize(68, 0);
            file[62] = 8;
            file[64] = 8;
            file[66] = 8;
        }
        const std::string path = Saved(file, "info.tif");
        std::FILE* f = std::fopen(path.c_str(), "rb");
        ::MediaInfo info{};
        // Filled beforehand so that the check can tell a description written by the parser from
        // one left untouched. A file without a compression tag must come out as "Uncompressed".
        std::strcpy(info.Description, "before");
        EXPECT_EQ(lumen::ReadTiffInfo(f, &info), c.result);
        std::fclose(f);
        // File size and byte order are checked outside the condition, as the parser must set them
        // even for files it goes on to refuse.
        EXPECT_EQ(ctx.DocFileSize, std::int32_t(file.size()));
        if (c.result) {
            EXPECT_EQ(info.Width, c.width);
            EXPECT_EQ(info.Height, c.height);
            EXPECT_EQ(info.Colors, c.colours);
            EXPECT_STREQ(info.Description, c.description ? c.description : "Uncompressed");
        }
        EXPECT_EQ(ctx.TiffBigEndian, file[0] == 'M' ? 1 : 0);
    }
}

TEST(TiffFile, LowColourMapBytesAndRefusedLayouts) {
    Context();
    // A 2 x 1 palette image whose map holds only values below 256.
    auto palette = [](int bits, int samples, int photometric, bool lowMap) {
        const std::string path = hrbl::testing::TestPath("hand.tif");
        TIFF* tif = TIFFOpen(path.c_str(), "w");
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 2);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
        std::vector<std::uint16_t> r(256), g(256), b(256);
        for (int i = 0; i < 256; ++i) {
            // Colour map values are 16-bit, and 257 stretches 0 to 255 over that range, since 255
            // * 257 = 65,535. The low map leaves them unstretched, and the reader has to give the
            // same colours for both.
            r[i] = std::uint16_t(lowMap ? i : i * 257);
            g[i] = std::uint16_t(lowMap ? 255 - i : (255 - i) * 257);
            b[i] = std::uint16_t(lowMap ? 7 : 7 * 257);
        }
        // libtiff takes 1 << BitsPerSample values from each array, so the depth has to be set
        // before the map.
        if (photometric == PHOTOMETRIC_PALETTE)
            TIFFSetField(tif, TIFFTAG_COLORMAP, r.data(), g.data(), b.data());
        // 16 bytes cover the longest row written here, two pixels of three 16-bit samples or 12
        // bytes. For the palette image only the indices 3 and 200 are used.
        std::uint8_t row[16] = {3, 200, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        TIFFWriteScanline(tif, row, 0, 0);
        // Closing writes the directory, so the file can be read only after this.
        TIFFClose(tif);
        return path;
    };
    for (bool low : {true, false}) {
        HGLOBAL dib = lumen::ReadTiffFile(palette(8, 1, PHOTOMETRIC_PALETTE, low).c_str());
        ASSERT_NE(dib, nullptr);
        // Index 3 gives red 3, green 255 - 3 = 252 and blue 7, which is 0x03FC07. Index 200 gives
        // 200, 55 and 7, which is 0xC83707.
        EXPECT_EQ(PictureOf(dib), (Picture{2, 1, {0x03FC07, 0xC83707}}));
        GlobalFree(dib);
    }
    struct Refused {
        const char* what;
        int bits, samples, photometric;
    };
    // Each of these is a valid TIFF, so the null handle has to come from the reader turning down
    // the layout. Greys of 4 and 8 bits are among the files read in the first test.
    const Refused refused[] = {
        {"16-bit grey", 16, 1, PHOTOMETRIC_MINISBLACK},
        {"2-bit grey", 2, 1, PHOTOMETRIC_MINISBLACK},
        {"RGBA", 8, 4, PHOTOMETRIC_RGB},
        {"16-bit RGB", 16, 3, PHOTOMETRIC_RGB},
        {"CMYK", 8, 4, PHOTOMETRIC_SEPARATED},
    };
    for (const Refused& r : refused) {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(lumen::ReadTiffFile(palette(r.bits, r.samples, r.photometric, false).c_str()), nullptr);
    }
}

TEST(TiffFile, DamagedFilesNeverCrashTheReaders) {
    Context();
    const std::string path = hrbl::testing::TestPath("damaged.tif");
    for (const char* name : {"t1-white.tif", "t4-pal.tif", "t8-pal-lzw.tif", "t8-grey-packbits.tif", "t24-pred.tif",
                             "d24-mm.tif"})
        hrbl::testing::ForEachMutation(hrbl::testing::ReadBytes(kRasters + "/" + name), [&](const hrbl::testing::Mutation& m) {
            Saved(m.bytes, "damaged.tif");
            if (HGLOBAL dib = lumen::ReadTiffFile(path.c_str())) {
                const BITMAPINFOHEADER h = HeaderOf(dib);
                // A damaged header can claim a huge picture, so the pixels are walked only below
                // 65,536 of them. The product is formed in 64 bits because two 32-bit sides could
                // overflow an int.
                if (std::int64_t(h.biWidth) * h.biHeight < (1 << 16))
                    PictureOf(dib);
                GlobalFree(dib);
            }
            // The info parser gets each damaged copy too, including those that the reader has
            // refused. Its result does not matter, only that it returns.
            std::FILE* f = std::fopen(path.c_str(), "rb");
            ::MediaInfo info{};
            lumen::ReadTiffInfo(f, &info);
            std::fclose(f);
        }, 150);
}

} // namespace
