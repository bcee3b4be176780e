// Colour figures against ImageMagick in the same run, on a 20-Mpx
// photograph-like picture: median cut with Floyd-Steinberg dithering to 256
// colours (against convert -dither FloydSteinberg -colors 256) and the
// Lanczos-3 halving (against convert -filter Lanczos -resize 50%). Each job
// reads the BMP file and writes its result as a BMP file, as ImageMagick
// does; medians of the rounds, the tools taking turns; both on one thread.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include <unistd.h>

#include <QGuiApplication>

#include "bench/benchsupport.h"
#include "lumen/depthconversion.h"
#include "lumen/transforms.h"
#include "platform/base/memory.h"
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

constexpr int kWidth = 5472, kHeight = 3648; // 19.96 Mpx

// A photograph-like picture: a sky of gradients, soft light blobs, hard
// edged shapes, texture and sensor noise, all from one seed.
void MakePhotograph(const std::string& path) {
    std::size_t stride = gdi::DibStride(kWidth, 24);
    BITMAPINFOHEADER h{40, kWidth, kHeight, 1, 24, BI_RGB, static_cast<DWORD>(stride * kHeight), 2835, 2835, 0, 0};
    BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(54 + h.biSizeImage), 0, 0, 54};
    std::vector<std::uint8_t> file(54 + h.biSizeImage);
    std::memcpy(file.data(), &fh, 14);
    std::memcpy(file.data() + 14, &h, 40);
    std::uint32_t seed = 20261217;
    auto next = [&seed] { return seed = seed * 1664525 + 1013904223; };
    struct Blob {
        double x, y, r, red, green, blue;
    };
    std::vector<Blob> blobs;
    for (int i = 0; i < 24; ++i)
        blobs.push_back(Blob{double(next() % kWidth), double(next() % kHeight), 200.0 + next() % 900, double(next() % 200) - 100,
                             double(next() % 200) - 100, double(next() % 200) - 100});
    for (int y = 0; y < kHeight; ++y) {
        std::uint8_t* row = file.data() + 54 + std::size_t(kHeight - 1 - y) * stride;
        double v = double(y) / kHeight;
        for (int x = 0; x < kWidth; ++x) {
            double u = double(x) / kWidth;
            double r = 70 + 120 * v + 30 * std::sin(u * 9), g = 110 + 80 * v * u, b = 200 - 120 * v + 20 * std::cos(v * 13);
            for (const Blob& bl : blobs) {
                double dx = x - bl.x, dy = y - bl.y, d2 = (dx * dx + dy * dy) / (bl.r * bl.r);
                if (d2 < 4) {
                    double w = std::exp(-d2);
                    r += bl.red * w;
                    g += bl.green * w;
                    b += bl.blue * w;
                }
            }
            // Hard-edged "buildings" in the lower third, with a window texture.
            if (v > 0.66 && (x / 300) % 3 != 1 && v > 0.66 + 0.1 * std::fabs(std::sin(x / 300))) {
                bool window = (x % 40) < 14 && (y % 50) < 20;
                r = window ? 230 : 60 + 20 * ((x / 300) % 4);
                g = window ? 210 : 55;
                b = window ? 120 : 50;
            }
            int noise = static_cast<int>(next() >> 28) - 8;
            std::uint8_t* p = row + std::size_t(x) * 3;
            p[0] = static_cast<std::uint8_t>(std::clamp(int(b) + noise, 0, 255));
            p[1] = static_cast<std::uint8_t>(std::clamp(int(g) + noise, 0, 255));
            p[2] = static_cast<std::uint8_t>(std::clamp(int(r) + noise, 0, 255));
        }
    }
    WriteAll(path, file.data(), file.size());
}

HGLOBAL LoadDib(const std::string& path) {
    std::vector<std::uint8_t> file = ReadAll(path);
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, file.size() - 14);
    std::memcpy(GlobalLock(dib), file.data() + 14, file.size() - 14);
    GlobalUnlock(dib);
    return dib;
}

void SaveDib(HGLOBAL dib, const std::string& path) {
    std::size_t size = GlobalSize(dib);
    const auto* p = static_cast<const std::uint8_t*>(GlobalLock(dib));
    BITMAPINFOHEADER h;
    std::memcpy(&h, p, 40);
    std::size_t table = h.biBitCount <= 8 ? 4 * (h.biClrUsed ? h.biClrUsed : 1u << h.biBitCount) : 0;
    BITMAPFILEHEADER fh{0x4D42, static_cast<DWORD>(14 + size), 0, 0, static_cast<DWORD>(14 + 40 + table)};
    std::vector<std::uint8_t> file(14 + size);
    std::memcpy(file.data(), &fh, 14);
    std::memcpy(file.data() + 14, p, size);
    GlobalUnlock(dib);
    WriteAll(path, file.data(), file.size());
}

// Without the dither flag method 3 is the two-pass quantiser with its own
// dithering; with it, the median-cut palette and the converter's generic
// error diffusion.
void OursQuantise(const std::string& in, const std::string& out, BOOL dither) {
    HGLOBAL source = LoadDib(in);
    HGLOBAL reduced = lumen::DIBFromDIB(source, BI_RGB, 8, dither, 3, 0);
    if (reduced) {
        SaveDib(reduced, out);
        GlobalFree(reduced);
    }
    GlobalFree(source);
}

void OursHalve(const std::string& in, const std::string& out) {
    HGLOBAL source = LoadDib(in);
    // The filtered resize frees its source.
    HGLOBAL half = lumen::MyScaleDIB(source, kWidth / 2, kHeight / 2, lumen::kScaleFiltered);
    if (half) {
        SaveDib(half, out);
        GlobalFree(half);
    }
}

// Mean absolute difference per component of two raw RGB files of the same size.
double MeanError(const std::string& a, const std::string& b) {
    std::vector<std::uint8_t> x = ReadAll(a), y = ReadAll(b);
    if (x.empty() || x.size() != y.size())
        return -1;
    double total = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        total += std::abs(int(x[i]) - int(y[i]));
    return total / double(x.size());
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = int(NumberOption(argc, argv, "--rounds", 3));
    ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QGuiApplication app(argc, argv);
    if (std::system("command -v /usr/bin/convert >/dev/null") != 0) {
        std::fprintf(stderr, "ImageMagick's convert is needed (scripts/deps)\n");
        return 1;
    }
    const std::string dir = MakeTempFolder("hrbl-bench-colour");
    if (dir.empty())
        return 1;
    std::string photo = dir + "/photo.bmp";
    MakePhotograph(photo);
    // One thread for ImageMagick too: our code runs on one.
    const std::string magick = "MAGICK_THREAD_LIMIT=1 /usr/bin/convert ";
    struct Job {
        const char* name;
        std::function<void()> ours;
        std::function<void()> theirs;
        const char* theirName;
    };
    const Job jobs[] = {
        {"median cut + Floyd-Steinberg to 256 colours", [&] { OursQuantise(photo, dir + "/ours-256.bmp", FALSE); },
         [&] { Run(magick + photo + " -dither FloydSteinberg -colors 256 BMP3:" + dir + "/im-256.bmp"); },
         "convert -colors 256"},
        {"the same with the converter's dithering", [&] { OursQuantise(photo, dir + "/ours-256d.bmp", TRUE); },
         [&] { Run(magick + photo + " -dither FloydSteinberg -colors 256 BMP3:" + dir + "/im-256.bmp"); },
         "convert -colors 256"},
        {"Lanczos-3 halving", [&] { OursHalve(photo, dir + "/ours-half.bmp"); },
         [&] { Run(magick + photo + " -filter Lanczos -resize 50% BMP3:" + dir + "/im-half.bmp"); },
         "convert -resize 50%"},
    };
    std::printf("%d x %d pixels, %d rounds, medians\n", kWidth, kHeight, rounds);
    for (const Job& job : jobs) {
        std::vector<double> ours, theirs;
        for (int r = 0; r < rounds; ++r) {
            if (r % 2 == 0) {
                ours.push_back(Seconds(job.ours));
                theirs.push_back(Seconds(job.theirs));
            } else {
                theirs.push_back(Seconds(job.theirs));
                ours.push_back(Seconds(job.ours));
            }
        }
        double a = Median(ours), b = Median(theirs);
        std::printf("%-46s ours %.3f s  %s %.3f s  ratio %.2f  (target <= 1.0: %s)\n", job.name, a, job.theirName, b, a / b,
                    a / b <= 1.0 ? "holds" : "misses");
    }
    // What the time bought: the error of each result against the source.
    Run("/usr/bin/convert " + photo + " rgb:" + dir + "/src.rgb");
    for (const char* which : {"ours-256", "ours-256d", "im-256"})
        Run("/usr/bin/convert " + dir + "/" + which + ".bmp rgb:" + dir + "/" + which + ".rgb");
    Run("/usr/bin/convert " + dir + "/ours-half.bmp rgb:" + dir + "/ours-half.rgb");
    Run("/usr/bin/convert " + dir + "/im-half.bmp rgb:" + dir + "/im-half.rgb");
    std::printf("mean error per component against the source (256 colours): ours %.2f, with the converter's dithering %.2f, "
                "ImageMagick %.2f\n",
                MeanError(dir + "/src.rgb", dir + "/ours-256.rgb"), MeanError(dir + "/src.rgb", dir + "/ours-256d.rgb"),
                MeanError(dir + "/src.rgb", dir + "/im-256.rgb"));
    std::printf("mean difference of the two halvings per component: %.2f\n",
                MeanError(dir + "/ours-half.rgb", dir + "/im-half.rgb"));
    std::system(("rm -rf " + dir).c_str());
    return 0;
}
