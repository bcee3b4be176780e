// Files that broke the drawing layer (tests/fixtures/hostile): an icon
// whose planes and bits multiply past an int, and a metafile whose pen is
// far wider than any target. Each is refused or drawn within a bound of
// memory (the heap's peak) and a generous bound of time.
#include <chrono>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi/icon.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/tests/gditestsupport.h"
#include "tests/support/peakmemory.h"
#include "tests/support/testfiles.h"

namespace {

using namespace win;
using hrbl::gditest::Canvas;
using hrbl::testing::PeakMemory;

std::string Hostile(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/hostile/" + name;
}

TEST(HostileFiles, AnIconWhosePlanesTimesBitsPassAnIntIsRefused) {
    const std::string file = hrbl::testing::ReadFile(Hostile("ico-planes-overflow.ico"));
    // One directory entry: the image at byte 22.
    ASSERT_GT(file.size(), 22u);
    const std::vector<BYTE> image(file.begin() + 22, file.end());
    EXPECT_FALSE(CheckIconImage(image.data(), image.size(), nullptr));
    EXPECT_EQ(CreateIconFromResourceEx(const_cast<BYTE*>(image.data()), DWORD(image.size()), TRUE, 0x30000, 16, 16, 0),
              nullptr);
}

// 1,358 bytes of strokes with a pen millions of pixels wide: only what
// lies on the canvas is built (it took seconds and hundreds of megabytes).
TEST(HostileFiles, AWidePenCostsWhatTheCanvasHolds) {
    HENHMETAFILE emf = GetEnhMetaFileA(Hostile("emf-widepen-slow.emf").c_str());
    ASSERT_NE(emf, nullptr);
    const auto start = std::chrono::steady_clock::now();
    PeakMemory peak;
    {
        Canvas canvas(400, 400);
        RECT rect{0, 0, 400, 400};
        PlayEnhMetaFile(canvas.dc(), emf, &rect);
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 8.0);
    // At the frame's own size, as a thumbnail or the pane draws it.
    const SIZE size = gdi::EnhMetaFileBoundsSize(emf);
    if (HBITMAP bitmap = gdi::RenderEnhMetaFileOverWhite(emf, size.cx, size.cy))
        DeleteObject(bitmap);
    DeleteEnhMetaFile(emf);
    EXPECT_TRUE(peak.Below(std::size_t{64} << 20)) << peak.PeakBytes() << " bytes at the peak";
}

} // namespace
