// Drawing-layer figures against ImageMagick in the same run: a 20-Mpx DIB
// stretched to 1920 x 1080 (HALFTONE against convert -resize, COLORONCOLOR
// against convert -sample) and RLE8 encoding of a 20-Mpx 8-bit DIB (against
// convert -compress RLE). Each job reads its BMP file and writes its result
// as ImageMagick does; medians of the rounds, tools taking turns.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

#include <QGuiApplication>

#include "bench/benchsupport.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/gdi.h"

namespace {

using bench::MakeTempFolder;
using bench::Median;
using bench::NumberOption;
using bench::ReadAll;
using bench::Run;
using bench::Seconds;
using bench::WriteAll;
using namespace win;

// The width is a multiple of 4, so both source layouts have rows without padding: 5472 * 3 = 16416
// bytes at 24 bits and 5472 bytes at 8 bits.
constexpr int kWidth = 5472, kHeight = 3648; // 19.96 Mpx

// Builds the 14 bytes that open a BMP file. headerAndTable counts the info header plus any colour
// table, so the pixel offset is 14 + 40 = 54 for 24-bit files and 14 + 40 + 1024 = 1078 for 8-bit
// ones. The caller must append exactly that many bytes before the pixels. The struct is copied
// raw, which relies on it having no padding.
std::vector<std::uint8_t> FileHeader(std::size_t headerAndTable, std::size_t image) {
    BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(14 + headerAndTable + image), 0, 0, static_cast<DWORD>(14 + headerAndTable)};
    std::vector<std::uint8_t> out(14);
    std::memcpy(out.data(), &fh, 14);
    return out;
}

// A photograph-like 24-bit picture: gradients with noise.
void MakeTrueColour(const std::string& path) {
    BITMAPINFOHEADER h{40, kWidth, kHeight, 1, 24, BI_RGB, 0, 2835, 2835, 0, 0};
    std::size_t stride = gdi::DibStride(kWidth, 24);
    h.biSizeImage = static_cast<DWORD>(stride * kHeight);
    std::vector<std::uint8_t> file = FileHeader(40, h.biSizeImage);
    file.insert(file.end(), reinterpret_cast<std::uint8_t*>(&h), reinterpret_cast<std::uint8_t*>(&h) + 40);
    std::vector<std::uint8_t> bits(h.biSizeImage);
    // A fixed seed gives the same noise in every run, so figures from different runs refer to the
    // same picture.
    std::uint32_t seed = 1;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The unsigned arithmetic wraps at 32 bits, which the generator relies on. The noise
            // is taken from the top bits: 0 to 15 from a shift by 28, 0 to 7 from a shift by 29.
            seed = seed * 1664525 + 1013904223;
            std::uint8_t* p = bits.data() + std::size_t(y) * stride + std::size_t(x) * 3;
            p[0] = static_cast<std::uint8_t>(x * 255 / kWidth + (seed >> 28));
            p[1] = static_cast<std::uint8_t>(y * 255 / kHeight + (seed >> 29));
            p[2] = static_cast<std::uint8_t>((x + y) % 256);
        }
    WriteAll(path, file.data(), file.size(), bits.data(), bits.size());
}

// An 8-bit picture with runs, as drawings and screenshots have.
void MakeIndexed(const std::string& path) {
    BITMAPINFOHEADER h{40, kWidth, kHeight, 1, 8, BI_RGB, 0, 2835, 2835, 256, 0};
    std::size_t stride = gdi::DibStride(kWidth, 8);
    h.biSizeImage = static_cast<DWORD>(stride * kHeight);
    std::vector<std::uint8_t> file = FileHeader(40 + 1024, h.biSizeImage);
    file.insert(file.end(), reinterpret_cast<std::uint8_t*>(&h), reinterpret_cast<std::uint8_t*>(&h) + 40);
    for (int i = 0; i < 256; ++i) {
        // Entries are stored blue, green, red, reserved. Blue equals the index, so all 256 colours
        // differ and a wrongly encoded index shows up as a different colour in the read-back check
        // at the end of main.
        std::uint8_t q[4] = {static_cast<std::uint8_t>(i), static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 7), 0};
        file.insert(file.end(), q, q + 4);
    }
    std::vector<std::uint8_t> bits(h.biSizeImage);
    std::uint32_t seed = 7;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525 + 1013904223;
            // Bands are 97 pixels wide and step down one index every 61 rows. For x = 200, y = 130
            // this is (2 + 2) % 16 = 4, stored as index 64.
            int band = (x / 97 + y / 61) % 16;
            // About 40 in 256 pixels, roughly 16 percent, take a random index instead of the
            // band's. They break up the runs, so the encoder meets both repeated and changing
            // pixels.
            bits[std::size_t(y) * stride + std::size_t(x)] = static_cast<std::uint8_t>((seed >> 24) < 40 ? (seed >> 16) & 0xFF : band * 16);
        }
    WriteAll(path, file.data(), file.size(), bits.data(), bits.size());
}

// Ours: read the BMP, stretch into a 1920 x 1080 memory DC, write a 24-bit BMP.
void OursStretch(const std::string& in, const std::string& out, int mode) {
    std::vector<std::uint8_t> file = ReadAll(in);
    // This points into the file buffer, which must therefore outlive the stretch call.
    const auto* info = reinterpret_cast<const BITMAPINFO*>(file.data() + 14);
    BITMAPFILEHEADER fh;
    std::memcpy(&fh, file.data(), 14);
    HDC dc = CreateCompatibleDC(nullptr);
    BITMAPINFO256 target{};
    // The positive height makes the section bottom-up, the row order of a BMP file, so its memory
    // can be written out without flipping.
    target.bmiHeader = BITMAPINFOHEADER{40, 1920, 1080, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    void* bits = nullptr;
    HBITMAP section = CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&target), DIB_RGB_COLORS, &bits, nullptr, 0);
    // Drawing on the DC reaches the section's memory, and so bits, only while the section is
    // selected.
    HGDIOBJ old = SelectObject(dc, section);
    SetStretchBltMode(dc, mode);
    // The pixel block carries its own length, counted from bfOffBits to the end of the file.
    DibBlock block{info, 40, file.data() + fh.bfOffBits, file.size() - fh.bfOffBits};
    StretchDIBitsBounded(dc, 0, 0, 1920, 1080, 0, 0, kWidth, kHeight, block, DIB_RGB_COLORS, SRCCOPY);
    std::size_t image = gdi::DibStride(1920, 24) * 1080;
    std::vector<std::uint8_t> head = FileHeader(40, image);
    target.bmiHeader.biSizeImage = static_cast<DWORD>(image);
    head.insert(head.end(), reinterpret_cast<std::uint8_t*>(&target), reinterpret_cast<std::uint8_t*>(&target) + 40);
    // The pixels belong to the section, so they are written before it is deleted. The old bitmap
    // goes back into the DC first, because a bitmap should not be deleted while selected.
    WriteAll(out, head.data(), head.size(), bits, image);
    SelectObject(dc, old);
    DeleteObject(section);
    DeleteDC(dc);
}

// Ours: read the 8-bit BMP, encode RLE8, write it.
void OursRle(const std::string& in, const std::string& out) {
    std::vector<std::uint8_t> file = ReadAll(in);
    BITMAPFILEHEADER fh;
    std::memcpy(&fh, file.data(), 14);
    std::size_t stride = gdi::DibStride(kWidth, 8);
    // Index rows top first, as the encoder takes them.
    std::vector<std::uint8_t> indices(std::size_t(kWidth) * kHeight);
    // The file holds its bottom row first, so row y is fetched from stored row kHeight - 1 - y:
    // row 0 comes from stored row 3647. Only kWidth bytes are copied, which leaves the indices
    // packed whatever the stride.
    for (int y = 0; y < kHeight; ++y)
        std::memcpy(indices.data() + std::size_t(y) * kWidth, file.data() + fh.bfOffBits + std::size_t(kHeight - 1 - y) * stride, kWidth);
    std::vector<std::uint8_t> rle = gdi::EncodeRle8(indices.data(), kWidth, kHeight);
    BITMAPINFOHEADER h;
    // The source header is reused with two changes: the compression type, and the image size,
    // which for RLE8 is the encoded length and can't be worked out from the dimensions.
    std::memcpy(&h, file.data() + 14, 40);
    h.biCompression = BI_RLE8;
    h.biSizeImage = static_cast<DWORD>(rle.size());
    std::vector<std::uint8_t> head = FileHeader(40 + 1024, rle.size());
    head.insert(head.end(), reinterpret_cast<std::uint8_t*>(&h), reinterpret_cast<std::uint8_t*>(&h) + 40);
    // The colour table sits at bytes 54 to 1077 of the source and is copied unchanged, so the
    // indices keep their colours.
    head.insert(head.end(), file.begin() + 14 + 40, file.begin() + 14 + 40 + 1024);
    WriteAll(out, head.data(), head.size(), rle.data(), rle.size());
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = int(NumberOption(argc, argv, "--rounds", 3));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    // Qt picks its platform when the application object is constructed, so the variable has to be
    // set before this. The final 0 in setenv keeps a value the caller has already set.
    QGuiApplication app(argc, argv);
    if (std::system("command -v /usr/bin/convert >/dev/null") != 0) {
        std::fprintf(stderr, "ImageMagick's convert is needed (scripts/deps)\n");
        return 1;
    }
    const std::string dir = MakeTempFolder("hrbl-bench-gdi");
    if (dir.empty())
        return 1;
    std::string colour = dir + "/photo.bmp", indexed = dir + "/indexed.bmp";
    MakeTrueColour(colour);
    MakeIndexed(indexed);
    // One thread for ImageMagick too: our code runs on one.
    const std::string magick = "MAGICK_THREAD_LIMIT=1 /usr/bin/convert ";
    struct Job {
        const char* name;
        std::function<void()> ours;
        std::function<void()> theirs;
        const char* theirName;
    };
    // The lambdas capture the paths and the command prefix by reference, so those strings must
    // live until the last job has run. The "!" forces the exact size: the source is 3:2, and
    // without it convert would keep that shape and give 1620 x 1080.
    const Job jobs[] = {
        {"StretchDIBits HALFTONE to 1920x1080", [&] { OursStretch(colour, dir + "/ours-h.bmp", HALFTONE); },
         [&] { Run(magick + colour + " -resize 1920x1080! BMP3:" + dir + "/im-h.bmp"); }, "convert -resize"},
        {"StretchDIBits COLORONCOLOR to 1920x1080", [&] { OursStretch(colour, dir + "/ours-c.bmp", COLORONCOLOR); },
         [&] { Run(magick + colour + " -sample 1920x1080! BMP3:" + dir + "/im-c.bmp"); }, "convert -sample"},
        {"RLE8 encoding", [&] { OursRle(indexed, dir + "/ours.rle.bmp"); },
         [&] { Run(magick + indexed + " -compress RLE BMP3:" + dir + "/im.rle.bmp"); }, "convert -compress RLE"},
    };
    std::printf("%d x %d pixels, %d rounds, medians\n", kWidth, kHeight, rounds);
    for (const Job& job : jobs) {
        std::vector<double> ours, theirs;
        for (int r = 0; r < rounds; ++r) {
            // Even rounds run our code first and odd rounds the tool, so neither side always gets
            // the caches the other has warmed.
            if (r % 2 == 0) {
                ours.push_back(Seconds(job.ours));
                theirs.push_back(Seconds(job.theirs));
            } else {
                theirs.push_back(Seconds(job.theirs));
                ours.push_back(Seconds(job.ours));
            }
        }
        double a = Median(ours), b = Median(theirs);
        std::printf("%-42s ours %.3f s  %s %.3f s  ratio %.2f  (target <= 1.0: %s)\n", job.name, a, job.theirName, b, a / b,
                    a / b <= 1.0 ? "holds" : "misses");
    }
    // ImageMagick reads our RLE file back to the source's pixels.
    std::string check = "/usr/bin/convert " + indexed + " rgb:" + dir + "/a.rgb && /usr/bin/convert " + dir +
                        "/ours.rle.bmp rgb:" + dir + "/b.rgb && cmp -s " + dir + "/a.rgb " + dir + "/b.rgb";
    // The commands are joined with &&, so a failed conversion prints NO just as differing pixels
    // do. The file compared is the one the last round left, so this has to come before the folder
    // is removed. The result does not change the exit status.
    std::printf("our RLE8 file decodes in ImageMagick to the source: %s\n", std::system(check.c_str()) == 0 ? "yes" : "NO");
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
