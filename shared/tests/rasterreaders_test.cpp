// The program's BMP, PCX and Targa readers as thumbnail workers run them:
// the fixtures read as netpbm does through the main entries, two readers
// at once on their own threads, and reads stopped by the keep-going flag.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/memory.h"
#include "shared/bmpreader.h"
#include "shared/pcxreader.h"
#include "shared/tga.h"
#include "tests/support/imagefixtures.h"
#include "tests/support/testenv.h"

namespace {

using namespace win;
using hrbl::testing::Picture;
using hrbl::testing::PictureOf;
using Bytes = std::vector<std::uint8_t>;

const std::string kRasters = std::string(HRBL_FIXTURES_DIR) + "/rasters";

std::string Saved(const Bytes& bytes, const std::string& name) {
    std::string path = hrbl::testing::TestPath(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

BITMAPINFOHEADER HeaderOf(HGLOBAL dib) {
    BITMAPINFOHEADER h;
    std::memcpy(&h, GlobalLock(dib), 40);
    GlobalUnlock(dib);
    return h;
}

enum class Reader { Bmp, Pcx, Tga };

HGLOBAL ReadWith(Reader reader, const std::string& path, const std::atomic<int>* keepGoing) {
    switch (reader) {
    case Reader::Bmp: return hrbl::ReadBmpToDIB(path.c_str(), nullptr, nullptr);
    case Reader::Pcx: return hrbl::ReadPcxToDIB(path.c_str(), keepGoing);
    case Reader::Tga: return hrbl::CTga().Read(path.c_str(), keepGoing);
    }
    return nullptr;
}

struct Fixture {
    Reader reader;
    const char* file;
    const char* expected;
    int bits;
};
const Fixture kFixtures[] = {
    {Reader::Bmp, "os2-d8.bmp", "d8.pnm", 8},          {Reader::Bmp, "os2-d24.bmp", "d24.pnm", 24},
    {Reader::Pcx, "d4.pcx", "d4-pcxtoppm.pnm", 4},     {Reader::Pcx, "d24.pcx", "d24-pcxtoppm.pnm", 24},
    {Reader::Pcx, "d8.pcx", "d8-pcxtoppm.pnm", 8},     {Reader::Tga, "cmap-rle.tga", "cmap-rle-tgatoppm.pnm", 8},
    {Reader::Tga, "rgb-rle.tga", "rgb-rle-tgatoppm.pnm", 24}, {Reader::Tga, "rgba.tga", "rgba-tgatoppm.pnm", 24},
};

TEST(RasterReaders, MainEntriesReadTheFixturesAsNetpbmDoes) {
    std::atomic<int> keepGoing{1};
    for (const Fixture& f : kFixtures) {
        SCOPED_TRACE(f.file);
        HGLOBAL dib = ReadWith(f.reader, kRasters + "/" + f.file, &keepGoing);
        ASSERT_NE(dib, nullptr);
        EXPECT_EQ(PictureOf(dib), hrbl::testing::ReadPnm(kRasters + "/" + f.expected));
        const BITMAPINFOHEADER h = HeaderOf(dib);
        EXPECT_EQ(h.biSize, 40u); // a core header comes back as a 40-byte one
        EXPECT_EQ(h.biBitCount, f.bits);
        EXPECT_GT(h.biHeight, 0);
        GlobalFree(dib);
    }
    // A top-down bitmap without its file header: bottom-up, positive height,
    // and the header's compression and depth handed back.
    Bytes bare(40 + 8, 0);
    const BITMAPINFOHEADER top{40, 2, -2, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(bare.data(), &top, 40);
    const std::uint8_t rows[8] = {0, 0, 255, 0, 255, 0, 0, 0}; // red, green on the top row
    std::memcpy(bare.data() + 40, rows, 8);
    DWORD compression = 99;
    WORD bitCount = 0;
    HGLOBAL dib = hrbl::ReadBmpToDIB(Saved(bare, "bare.dib").c_str(), &compression, &bitCount);
    ASSERT_NE(dib, nullptr);
    EXPECT_EQ(HeaderOf(dib).biHeight, 2);
    EXPECT_EQ(compression, DWORD(BI_RGB));
    EXPECT_EQ(bitCount, 24);
    EXPECT_EQ(PictureOf(dib), (Picture{2, 2, {0xFF0000, 0x00FF00, 0, 0}}));
    GlobalFree(dib);
    EXPECT_EQ(hrbl::ReadBmpToDIB((kRasters + "/v5.bmp").c_str(), nullptr, nullptr), nullptr);
}

// A picture of `rows` rows of 2,000 pixels, in run-length rows that give
// the readers real work: 8-bit PCX or 24-bit RLE Targa.
std::string BigFile(Reader reader, int rows) {
    Bytes file;
    if (reader == Reader::Pcx) {
        file.assign(128, 0);
        file[0] = 10;
        file[1] = 5;
        file[2] = 1;
        file[3] = 8;
        file[8] = std::uint8_t(1999 & 0xFF);
        file[9] = std::uint8_t(1999 >> 8);
        file[10] = std::uint8_t((rows - 1) & 0xFF);
        file[11] = std::uint8_t((rows - 1) >> 8);
        file[65] = 1;
        file[66] = std::uint8_t(2000 & 0xFF);
        file[67] = std::uint8_t(2000 >> 8);
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < 2000; ++x)
                file.insert(file.end(), {0xC1, std::uint8_t(x ^ y)});
    } else {
        file.assign(18, 0);
        file[2] = 10;
        file[12] = std::uint8_t(2000 & 0xFF);
        file[13] = std::uint8_t(2000 >> 8);
        file[14] = std::uint8_t(rows & 0xFF);
        file[15] = std::uint8_t(rows >> 8);
        file[16] = 24;
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < 2000; x += 4)
                file.insert(file.end(), {0x83, std::uint8_t(x), std::uint8_t(y), std::uint8_t(x ^ y)});
    }
    return Saved(file, reader == Reader::Pcx ? "big.pcx" : "big.tga");
}

TEST(RasterReaders, TwoThreadsReadAtOnceAndStopWhenTheFlagDrops) {
    const std::string pcx = BigFile(Reader::Pcx, 600);
    const std::string tga = BigFile(Reader::Tga, 600);
    std::atomic<int> keepGoing{1};
    // Read alone first, then both at once many times over: the same pictures.
    HGLOBAL alonePcx = ReadWith(Reader::Pcx, pcx, &keepGoing);
    HGLOBAL aloneTga = ReadWith(Reader::Tga, tga, &keepGoing);
    ASSERT_TRUE(alonePcx && aloneTga);
    const Bytes wantPcx = hrbl::testing::BytesOf(alonePcx), wantTga = hrbl::testing::BytesOf(aloneTga);
    GlobalFree(alonePcx);
    GlobalFree(aloneTga);
    auto worker = [&](Reader reader, const std::string& path, const Bytes& want, int* same) {
        for (int i = 0; i < 3; ++i) {
            HGLOBAL dib = ReadWith(reader, path, &keepGoing);
            *same += dib && hrbl::testing::BytesOf(dib) == want;
            if (dib)
                GlobalFree(dib);
        }
    };
    int samePcx = 0, sameTga = 0;
    std::thread a(worker, Reader::Pcx, pcx, std::cref(wantPcx), &samePcx);
    std::thread b(worker, Reader::Tga, tga, std::cref(wantTga), &sameTga);
    a.join();
    b.join();
    EXPECT_EQ(samePcx, 3);
    EXPECT_EQ(sameTga, 3);

    // Both workers in the middle of their pictures when the flag drops:
    // each waits at its tenth row until the flag is down, then neither
    // finishes.
    for (Reader reader : {Reader::Pcx, Reader::Tga}) {
        SCOPED_TRACE(reader == Reader::Pcx ? "PCX" : "Targa");
        std::atomic<int> flag{1};
        std::atomic<int> waiting{0};
        struct Worker {
            hrbl::RasterReadOptions options;
            int rows = 0;
            hrbl::RasterReadResult result;
        } workers[2];
        for (Worker& w : workers) {
            w.options.keepGoing = &flag;
            w.options.step = [&flag, &waiting, &w] {
                if (++w.rows == 10) {
                    waiting.fetch_add(1);
                    while (flag.load() != 0)
                        std::this_thread::yield();
                }
            };
        }
        std::thread t([&] {
            workers[0].result = reader == Reader::Pcx ? hrbl::ReadPcx(pcx.c_str(), workers[0].options)
                                                      : hrbl::CTga().Read(tga.c_str(), workers[0].options);
        });
        std::thread u([&] { workers[1].result = hrbl::ReadPcx(pcx.c_str(), workers[1].options); });
        while (waiting.load() < 2)
            std::this_thread::yield();
        flag = 0;
        t.join();
        u.join();
        for (const Worker& w : workers) {
            EXPECT_EQ(w.result.status, hrbl::RasterReadStatus::Stopped);
            EXPECT_EQ(w.result.dib, nullptr);
            EXPECT_LE(w.rows, 11);
        }
    }
    // A flag that is down before the read: the main entries give none.
    std::atomic<int> down{0};
    EXPECT_EQ(ReadWith(Reader::Pcx, pcx, &down), nullptr);
    EXPECT_EQ(ReadWith(Reader::Tga, tga, &down), nullptr);
    // Without a flag the read always finishes.
    HGLOBAL whole = hrbl::ReadPcxToDIB(pcx.c_str(), nullptr);
    ASSERT_NE(whole, nullptr);
    GlobalFree(whole);
}

} // namespace
