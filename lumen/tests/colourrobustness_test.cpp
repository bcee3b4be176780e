// Every converter, quantiser and transform of the library over damaged DIB
// headers and colour tables: no read or write outside the block (run under
// AddressSanitizer), whatever they return.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lumen/depthconversion.h"
#include "lumen/quantize.h"
#include "lumen/transforms.h"
#include "platform/base/memory.h"
#include "platform/gdi/gdi.h"
#include "tests/support/imagefixtures.h"
#include "shared/dibhelpers.h"
#include "tests/support/mutation.h"

namespace {

using namespace win;

// Feeds packed DIBs with damaged headers and colour tables through the palette, depth, transform
// and paste calls. The test gathers sound files, drops the 14-byte file header, splits off the
// pixels and mutates what stands before them. Each non-empty mutation becomes a block that
// Exercise runs through the calls and uses up. Results are only freed, never compared, because the
// memory accesses are what is tested.
const std::string kFixtures = HRBL_IMAGE_FIXTURE_DIR;

void Free(HGLOBAL h) {
    if (h)
        GlobalFree(h);
}

// Takes over dib: the filtered resize or the last branch frees it, so the caller must not use the
// handle afterwards.
void Exercise(HGLOBAL dib) {
    // A LOGPALETTE of 256 entries takes 4 + 256 * 4 = 1028 bytes, so the largest palette asked for
    // below fits.
    std::vector<std::uint8_t> work(1032, 0);
    auto* lp = reinterpret_cast<LOGPALETTE*>(work.data());
    std::vector<std::uint8_t> map(32768, 0);
    auto* header = static_cast<BITMAPINFOHEADER*>(GlobalLock(dib));
    if (HPALETTE p = lumen::CreateColorMap(header, lp, 16))
        DeleteObject(p);
    if (HPALETTE p = lumen::MakePalette(header, map.data(), lp, 256, 2)) {
        // Uses the palette and the map that MakePalette was given, so it has to run before the
        // palette is deleted.
        Free(lumen::DibReduce(header, nullptr, p, map.data()));
        DeleteObject(p);
    }
    GlobalUnlock(dib);
    for (int method : {0, 1, 2, 3}) {
        if (HPALETTE p = lumen::CreateDIBPalette(dib, lp, method, method == 1 ? 16 : 256, 1)) {
            if (LOGPALETTE* ranked = lumen::CountPaletteUse(dib, p))
                FreeLogPaletteCopy(ranked);
            DeleteObject(p);
        }
        lumen::CreateDIBLogPalette(dib, lp, method, 2, 0);
    }
    lumen::MinimumDibDepth(dib);
    const struct {
        DWORD compression;
        int bits;
        BOOL dither;
        int method;
    } targets[] = {{BI_RGB, 1, TRUE, 0}, {BI_RGB, 4, FALSE, 1}, {BI_RGB, 8, TRUE, 2}, {BI_RGB, 8, FALSE, 3},
                   {BI_RGB, 24, FALSE, 0}, {BI_RGB, 16, FALSE, 0}, {BI_RLE8, 8, FALSE, 0}, {BI_RLE4, 4, FALSE, 1}};
    for (const auto& t : targets)
        Free(lumen::DIBFromDIB(dib, t.compression, t.bits, t.dither, t.method, 0));
    Free(lumen::RotateDIB(dib));
    Free(lumen::FlipVDIB(dib));
    Free(lumen::FlipHDIB(dib));
    Free(lumen::MyCropDIB(dib, 1, 1, 4, 3));
    Free(lumen::MyScaleDIB(dib, 5, 3, 0));
    lumen::PatCopyDIB(dib, 2, 1, 30, 30, 0x123456);
    // The paste source is a block of its own with the same bytes, so both sides of the paste carry
    // the damage.
    HGLOBAL copy = hrbl::testing::BlockOf(hrbl::testing::BytesOf(dib).data(), GlobalSize(dib));
    lumen::PasteDIB(dib, copy, 3, 2, 0xFF);
    Free(copy);
    // Last: the filtered resize frees its source once its first pass is done.
    HGLOBAL scaled = lumen::MyScaleDIB(dib, 7, 2, lumen::kScaleFiltered);
    // A result means dib is already gone, and freeing it here would free it twice.
    if (scaled)
        GlobalFree(scaled);
    else
        Free(dib);
}

TEST(ColourRobustness, DamagedHeadersAndTablesStayInsideTheirBlocks) {
    std::vector<std::vector<std::uint8_t>> goods;
    for (const char* name : {"d1", "d4", "d8", "d24"})
        goods.push_back(hrbl::testing::ReadBytes(kFixtures + "/" + name + ".bmp"));
    // 16 bits with bit fields and 32 bits: made here (no tool writes them).
    const DWORD masks[3] = {0xF800, 0x07E0, 0x001F};
    // 14 bytes of file header, 40 of info header, 12 of masks and three rows of 4 * 2 = 8 bytes
    // make 90. The file header stays filler because the loop below skips it.
    std::vector<std::uint8_t> fields(14 + 52 + 8 * 3, 0x5A);
    BITMAPINFOHEADER h16{40, 4, 3, 1, 16, BI_BITFIELDS, 24, 0, 0, 0, 0};
    std::memcpy(fields.data() + 14, &h16, 40);
    std::memcpy(fields.data() + 54, masks, 12);
    goods.push_back(fields);
    std::vector<std::uint8_t> d32(14 + 40 + 16 * 3, 0x3C);
    BITMAPINFOHEADER h32{40, 4, 3, 1, 32, BI_RGB, 48, 0, 0, 0, 0};
    std::memcpy(d32.data() + 14, &h32, 40);
    goods.push_back(d32);
    for (const auto& file : goods) {
        ASSERT_GT(file.size(), 54u);
        std::vector<std::uint8_t> packed(file.begin() + 14, file.end());
        gdi::DibInfo info;
        ASSERT_TRUE(gdi::ParseDibHeader(packed.data(), packed.size(), &info));
        // Only the header and the table are damaged; the pixels follow as they were.
        std::size_t head = info.headerSize + info.tableBytes;
        std::vector<std::uint8_t> front(packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(head));
        std::vector<std::uint8_t> pixels(packed.begin() + static_cast<std::ptrdiff_t>(head), packed.end());
        int runs = 0;
        hrbl::testing::ForEachMutation(front, [&](const hrbl::testing::Mutation& m) {
            std::vector<std::uint8_t> bytes = m.bytes;
            // A front of unchanged length gets its pixels back. One of another length goes alone,
            // so its block ends right after the damaged bytes.
            if (bytes.size() == front.size())
                bytes.insert(bytes.end(), pixels.begin(), pixels.end());
            if (bytes.empty())
                return;
            SCOPED_TRACE(m.what);
            Exercise(hrbl::testing::BlockOf(bytes.data(), bytes.size()));
            ++runs;
        }, 40);
        // Keeps the test from passing when hardly a mutation reached Exercise.
        EXPECT_GT(runs, 40);
    }
}

} // namespace
