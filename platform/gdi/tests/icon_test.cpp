// Icons from stored images: the one check of an image's layout, and what
// an icon draws over a background (mask kept, colours XORed).
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi/gdi.h"
#include "platform/gdi/icon.h"

namespace {

using namespace win;

void Put32(std::vector<BYTE>& v, std::uint32_t x) {
    for (int i = 0; i < 4; ++i)
        v.push_back(static_cast<BYTE>(x >> (8 * i)));
}

// A 16 x 16, 4-bit image: colour 1 (red) everywhere except the top row,
// which is colour 0 (black) with its mask set (transparent), and the
// bottom row, white with its mask set (inverted). Mask rows are 4 bytes.
std::vector<BYTE> Image(int maskRowBytes = 4) {
    std::vector<BYTE> v;
    Put32(v, 40);
    Put32(v, 16);
    Put32(v, 32);
    v.insert(v.end(), {1, 0, 4, 0});
    for (int i = 0; i < 6; ++i)
        Put32(v, 0);
    for (int i = 0; i < 16; ++i)
        Put32(v, i == 1 ? 0x00FF0000 : i == 15 ? 0x00FFFFFF : 0);
    for (int y = 0; y < 16; ++y) // bottom row first
        for (int x = 0; x < 8; ++x)
            v.push_back(y == 15 ? 0x00 : y == 0 ? 0xFF : 0x11);
    for (int y = 0; y < 16; ++y) {
        const BYTE m = (y == 15 || y == 0) ? 0xFF : 0x00;
        for (int i = 0; i < maskRowBytes; ++i)
            v.push_back(i < 2 ? m : 0);
    }
    return v;
}

TEST(IconImage, CheckTakesOnlyWholeImages) {
    const std::vector<BYTE> good = Image();
    struct Case {
        const char* what;
        std::vector<BYTE> bytes;
        bool ok;
    };
    std::vector<Case> cases = {{"whole", good, true}};
    cases.push_back({"one byte short", std::vector<BYTE>(good.begin(), good.end() - 1), false});
    cases.push_back({"mask rows of 16 bits", Image(2), false});
    auto changed = [&](std::size_t at, std::uint32_t value) {
        std::vector<BYTE> v = good;
        std::memcpy(&v[at], &value, 4);
        return v;
    };
    cases.push_back({"header of 12 bytes", changed(0, 12), false});
    cases.push_back({"header beyond the image", changed(0, 4000), false});
    cases.push_back({"width 0", changed(4, 0), false});
    cases.push_back({"huge width", changed(4, 100000), false});
    cases.push_back({"negative height", changed(8, 0xFFFFFFE0u), false});
    cases.push_back({"compressed", changed(16, 1), false});
    cases.push_back({"3 bits", changed(12, 0x00030001), false});
    for (const Case& c : cases)
        EXPECT_EQ(CheckIconImage(c.bytes.data(), c.bytes.size(), nullptr), c.ok) << c.what;
    IconImageLayout l;
    ASSERT_TRUE(CheckIconImage(good.data(), good.size(), &l));
    EXPECT_EQ(l.height, 16);
    EXPECT_EQ(l.xorOffset, 40u + 64u);
    EXPECT_EQ(l.andOffset, 40u + 64u + 128u);
    EXPECT_EQ(l.andStride, 4u);
}

TEST(IconImage, DrawsWithItsMaskOverTheBackground) {
    const std::size_t before = gdi::LiveIconCount();
    std::vector<BYTE> image = Image();
    HICON icon = CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE, 0x30000, 0, 0, 0);
    ASSERT_NE(icon, nullptr);
    EXPECT_EQ(CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size() - 1), TRUE, 0x30000, 0, 0, 0),
              nullptr);
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(20, 20, 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, 20, 20};
    HBRUSH teal = CreateSolidBrush(RGB(0, 128, 128));
    FillRect(dc, &all, teal);
    ASSERT_TRUE(DrawIconEx(dc, 2, 2, icon, 16, 16, 0, nullptr, DI_NORMAL));
    struct Probe {
        int x, y;
        COLORREF colour;
    };
    const Probe probes[] = {
        {5, 2, RGB(0, 128, 128)},  // transparent top row: the background
        {5, 10, RGB(255, 0, 0)},   // red
        {5, 17, RGB(255, 127, 127)}, // inverted bottom row: white XOR teal
        {0, 0, RGB(0, 128, 128)},  // outside the icon
    };
    for (const Probe& p : probes)
        EXPECT_EQ(GetPixel(dc, p.x, p.y), p.colour) << p.x << "," << p.y;
    // The same as the icon's own picture over that background.
    const QImage own = gdi::IconImage(icon, 0x008080);
    EXPECT_EQ(own.pixel(3, 8) & 0xFFFFFF, 0xFF0000u);
    SelectObject(dc, old);
    DeleteObject(bitmap);
    DeleteObject(teal);
    DeleteDC(dc);
    EXPECT_TRUE(DestroyIcon(icon));
    EXPECT_FALSE(DestroyIcon(icon));
    EXPECT_EQ(gdi::LiveIconCount(), before);
}

TEST(IconImage, CursorsKeepTheirHotSpot) {
    std::vector<BYTE> data = {5, 0, 7, 0};
    const std::vector<BYTE> image = Image();
    data.insert(data.end(), image.begin(), image.end());
    HCURSOR cursor = CreateIconFromResourceEx(data.data(), static_cast<DWORD>(data.size()), FALSE, 0x30000, 0, 0, 0);
    ASSERT_NE(cursor, nullptr);
    ICONINFO info{};
    ASSERT_TRUE(GetIconInfo(cursor, &info));
    EXPECT_FALSE(info.fIcon);
    EXPECT_EQ(info.xHotspot, 5u);
    EXPECT_EQ(info.yHotspot, 7u);
    DestroyCursor(cursor);
    // From device bits: AND and XOR rows of 16 bits.
    const std::vector<BYTE> andBits(2 * 16, 0x00), xorBits(2 * 16, 0xFF);
    HCURSOR made = CreateCursor(nullptr, 1, 2, 16, 16, andBits.data(), xorBits.data());
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(gdi::IconImage(made, 0x000000).pixel(4, 4) & 0xFFFFFF, 0xFFFFFFu);
    DestroyCursor(made);
}

} // namespace
