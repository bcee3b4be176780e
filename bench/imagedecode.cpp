// Decoding speed of the viewer library's raster readers against the real
// tools on one 20-Mpx picture: JPEG against `djpeg -pnm`, PNG against
// `pngtopnm`, TIFF (LZW), GIF, BMP, PCX and Targa against ImageMagick's
// `convert x ppm:/dev/null`. Best of three, our reader in process and as the
// lumen-image tool; printed as ratios (ours / theirs).
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "bench/benchsupport.h"
#include "lumen/bmpfile.h"
#include "lumen/giffile.h"
#include "lumen/jpegfile.h"
#include "lumen/lumen32.h"
#include "lumen/pcxfile.h"
#include "lumen/pngfile.h"
#include "lumen/tgafile.h"
#include "lumen/tifffile.h"
#include "platform/base/memory.h"

namespace {

// Keeps the shortest of three runs, since other load on the machine can only add time. The start
// value of 1e9 is simply larger than a real measurement.
double Seconds(const std::function<void()>& run) {
    double best = 1e9;
    for (int i = 0; i < 3; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    return best;
}

// A non-zero status is reported on stderr and the caller carries on, so one failing tool does not
// stop the rest of the table.
void Shell(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        std::fprintf(stderr, "failed: %s\n", command.c_str());
}

// A smooth picture with edges and fine detail, like a photograph.
void WritePicture(const std::string& path, int width, int height) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    // The binary PPM header is followed directly by rows of three bytes per pixel, red, green,
    // blue, without padding. At 5472 pixels a row takes 16416 bytes.
    std::fprintf(f, "P6\n%d %d\n255\n", width, height);
    std::string row(static_cast<std::size_t>(width) * 3, '\0');
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            row[3 * x] = static_cast<char>(127 + 100 * std::sin(x / 70.0) * std::cos(y / 110.0));
            // The low three bits of x * y add a fine texture of 0 to 7 on top of the slow wave.
            row[3 * x + 1] = static_cast<char>(127 + 110 * std::sin((x + y) / 130.0) + ((x * y) & 7));
            // Blue has a hard-edged disc in the middle. The squared distance is compared with
            // height * height / 9, a radius of a third of the height: 1216 pixels for 3648 rows.
            row[3 * x + 2] = static_cast<char>((x - width / 2) * (x - width / 2) + (y - height / 2) * (y - height / 2) <
                                                       height * height / 9
                                                   ? 230
                                                   : 60 + 70 * std::cos(x / 30.0));
        }
        std::fwrite(row.data(), 1, row.size(), f);
    }
    std::fclose(f);
}

} // namespace

int main() {
    lumen::Init(nullptr);
    const std::string dir = bench::MakeTempFolder("hrbl-imagedecode");
    if (dir.empty())
        return 1;
    const std::string ppm = dir + "/picture.ppm";
    WritePicture(ppm, 5472, 3648);
    Shell("cjpeg -quality 90 " + ppm + " > " + dir + "/p.jpg");
    Shell("pnmtopng " + ppm + " > " + dir + "/p.png 2>/dev/null");
    Shell("convert " + ppm + " -compress LZW " + dir + "/p.tif");
    // GIF holds at most 256 colours per table, so this one is reduced first and its decoders see a
    // quantised picture.
    Shell("convert " + ppm + " -colors 256 " + dir + "/p.gif");
    Shell("ppmtobmp -bpp 24 " + ppm + " > " + dir + "/p.bmp 2>/dev/null");
    Shell("ppmtopcx -24bit " + ppm + " > " + dir + "/p.pcx 2>/dev/null");
    Shell("ppmtotga -rgb " + ppm + " > " + dir + "/p.tga 2>/dev/null");

    struct Format {
        const char* name;
        const char* file;
        std::function<win::HGLOBAL(const char*)> read;
        // A printf template with exactly one %s, which takes the path of the input file.
        std::string theirs;
    };
    const Format formats[] = {
        {"JPEG", "p.jpg", [](const char* p) { return lumen::ReadJPEG1(nullptr, p); }, "djpeg -pnm %s > /dev/null"},
        {"PNG", "p.png", [](const char* p) { return lumen::ReadPNG(nullptr, p); }, "pngtopnm %s > /dev/null"},
        {"TIFF", "p.tif", [](const char* p) { return lumen::TIFToDIB(nullptr, p); }, "convert %s ppm:/dev/null"},
        {"GIF", "p.gif", [](const char* p) { return lumen::GIFToDIB(nullptr, p); }, "convert %s ppm:/dev/null"},
        {"BMP", "p.bmp", [](const char* p) { return lumen::ReadBmpFile(p); }, "convert %s ppm:/dev/null"},
        {"PCX", "p.pcx", [](const char* p) { return lumen::PCXToDIB(nullptr, p); }, "convert %s ppm:/dev/null"},
        {"Targa", "p.tga", [](const char* p) { return lumen::GetTGA(nullptr, p); }, "convert %s ppm:/dev/null"},
    };
    std::printf("%-6s %10s %10s %10s %9s %9s\n", "format", "ours s", "tool s", "theirs s", "ours/th", "tool/th");
    for (const Format& f : formats) {
        const std::string path = dir + "/" + f.file;
        // Freeing the returned block is part of the timed work, and it keeps the three runs from
        // piling up decoded pictures of about 60 MB each.
        const double ours = Seconds([&] {
            if (win::HGLOBAL dib = f.read(path.c_str()))
                win::GlobalFree(dib);
        });
        // This time includes starting a shell and a process, as the reference tool's does, so
        // tool/th compares like with like, while ours/th leaves that cost out on our side.
        const double tool = Seconds([&] { Shell(std::string(HRBL_LUMEN_IMAGE) + " " + path + " > /dev/null"); });
        char command[512];
        // The expanded command must fit in 512 bytes, as snprintf cuts off anything longer.
        std::snprintf(command, sizeof command, f.theirs.c_str(), path.c_str());
        const double theirs = Seconds([&] { Shell(std::string(command) + " 2>/dev/null"); });
        // Ratios below 1 mean our side was faster: 0.2 s against 0.4 s prints 0.50.
        std::printf("%-6s %10.3f %10.3f %10.3f %9.2f %9.2f\n", f.name, ours, tool, theirs, ours / theirs, tool / theirs);
    }
    Shell("rm -rf " + dir);
    return 0;
}
