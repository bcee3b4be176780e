// The local list's background work over real pictures made by ImageMagick
// and videos made by ffmpeg: the fit into the box, every reader by its type
// code (damaged, huge and false pictures get none), AVI first frames, the
// desktop's thumbnail cache against the desktop's own tools (gio's URIs,
// gdk-pixbuf-thumbnailer's pictures, pngcheck and identify on ours), the
// pool's jobs, values and its stop while jobs run, and the list itself:
// thumbnails of a folder in the thumbnail view, icons for what no reader
// reads, results of an earlier folder dropped, thumbnails back from the
// cache, size totals as du counts them and kept right when the folder
// changes while they are counted, closing while the pool runs; and a
// folder of hostile files (pipes, sockets, devices, size bombs, a sparse
// document, a name that is no UTF-8) that must neither block nor cost.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <QImage>
#include <QWidget>

#include "core/app.h"
#include "core/options.h"
#include "filemanager/brisktreeview.h"
#include "filemanager/filelistview.h"
#include "filemanager/filetypetable.h"
#include "filemanager/foldertreeview.h"
#include "filemanager/localbrowser.h"
#include "filemanager/thumbnailcache.h"
#include "filemanager/thumbnails.h"
#include "filemanager/workqueue.h"
#include "platform/base/modal.h"
#include "platform/gdi/gdiplus.h"
#include "platform/ui/tests/uitestsupport.h"
#include "tests/support/peakmemory.h"
#include "tests/support/testenv.h"

namespace {

namespace fs = std::filesystem;
using hrbl::testing::EnsureGuiApp;
using hrbl::testing::PumpGui;

std::string RunShell(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
            out.append(buffer, got);
        ::pclose(pipe);
    }
    return out;
}

bool HaveImageMagick() {
    return RunShell("command -v convert").find("convert") != std::string::npos;
}

std::string Quote(const std::string& s) {
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

bool HaveTool(const char* name) {
    return RunShell(std::string("command -v ") + name).find(name) != std::string::npos;
}

// A folder of pictures: 1000 x 500, red on the left and blue on the right,
// in every format a reader takes, and the ones no reader may decode.
class Pictures {
public:
    Pictures() {
        char pattern[] = "/tmp/hrbl-thumbs-XXXXXX";
        m_root = ::mkdtemp(pattern) ? pattern : "";
    }
    ~Pictures() {
        std::error_code ec;
        fs::remove_all(m_root, ec);
    }
    std::string Path(const std::string& name) const { return m_root + "/" + name; }
    const std::string& Root() const { return m_root; }
    // Targa files come through netpbm's ppmtotga: ImageMagick's writer puts
    // the top row first under a bottom-left origin, which other readers
    // (ffmpeg, ours) show upside down.
    void Make(const std::string& name, const std::string& size = "500x500") {
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".tga") == 0) {
            Make(name + ".png", size);
            RunShell("convert " + Quote(Path(name + ".png")) + " ppm:- | ppmtotga -rgb > " + Quote(Path(name)) +
                     " 2>/dev/null");
            fs::remove(Path(name + ".png"));
            return;
        }
        // Red over green on the left, blue over yellow on the right.
        RunShell("convert \\( -size " + size + " xc:red xc:green -append \\) \\( -size " + size +
                 " xc:blue xc:yellow -append \\) +append -resize 100%x50% " + Quote(Path(name)) + " 2>/dev/null");
    }
    // Copies of one made picture, named by a number after the prefix.
    void MakeCopies(const std::string& prefix, const std::string& extension, int count, const std::string& size) {
        Make(prefix + "0" + extension, size);
        for (int i = 1; i < count; ++i)
            fs::copy_file(Path(prefix + "0" + extension), Path(prefix + std::to_string(i) + extension));
    }
    void Write(const std::string& name, const std::string& bytes) {
        std::ofstream(Path(name), std::ios::binary) << bytes;
    }
    std::string Read(const std::string& name) {
        std::ifstream in(Path(name), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

private:
    std::string m_root;
};

std::uint32_t PngCrc(const std::string& bytes, std::size_t from, std::size_t to) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = from; i < to; ++i) {
        crc ^= std::uint8_t(bytes[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// A PNG made by ImageMagick whose header then claims 20,000 x 20,000 (the
// chunk's CRC made right again), so only the size says no.
std::string HugePngFrom(const std::string& png) {
    std::string bytes = png;
    if (bytes.size() < 33)
        return bytes;
    auto put = [&](std::size_t at, std::uint32_t v) {
        bytes[at] = char(v >> 24);
        bytes[at + 1] = char(v >> 16);
        bytes[at + 2] = char(v >> 8);
        bytes[at + 3] = char(v);
    };
    put(16, 20000);
    put(20, 20000);
    put(29, PngCrc(bytes, 12, 29));
    return bytes;
}

// Red over green on the left, blue over yellow on the right, as Make draws
// them, within the tolerance of lossy formats and scaling.
void ExpectCorners(const QImage& image, const std::string& what) {
    const int w = image.width(), h = image.height();
    const struct {
        int x, y;
        QColor colour;
    } corners[] = {{w / 18, h / 9, Qt::red},
                   {w - 1 - w / 18, h / 9, Qt::blue},
                   {w / 18, h - 1 - h / 9, QColor(0, 128, 0)},
                   {w - 1 - w / 18, h - 1 - h / 9, Qt::yellow}};
    for (const auto& corner : corners) {
        const QColor got = image.pixelColor(corner.x, corner.y);
        EXPECT_LT(std::abs(got.red() - corner.colour.red()) + std::abs(got.green() - corner.colour.green()) +
                      std::abs(got.blue() - corner.colour.blue()),
                  90)
            << what << " at " << corner.x << "," << corner.y << ": " << got.name().toStdString();
    }
}

// A folder as an attacker fills it: a pipe, a socket and a device link
// named like pictures, three copies of the PNG whose text chunk claims
// 2 GB, a Word document with a 3 GiB hole, and a picture whose name is no
// UTF-8, beside an ordinary picture.
struct HostileFolder {
    Pictures p;
    int listener = -1;
    const std::vector<std::string> specials{"fifo.png", "socket.png", "device.png"};
    const std::vector<std::string> bombs{"bomb1.png", "bomb2.png", "bomb3.png"};
    const std::vector<std::string> pictures{"plain.png", "caf\xE9.png"};

    HostileFolder() {
        ::mkfifo(p.Path("fifo.png").c_str(), 0600);
        fs::create_symlink("/dev/zero", p.Path("device.png"));
        listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socket = p.Path("socket.png");
        std::memcpy(address.sun_path, socket.c_str(), std::min(socket.size(), sizeof address.sun_path - 1));
        ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        for (const std::string& bomb : bombs)
            fs::copy_file(hrbl::testing::Fixture("hostile/png-text-length-2g.png"), p.Path(bomb));
        fs::copy_file(hrbl::testing::Fixture("documents/word97-plain.doc"), p.Path("sparse.doc"));
        fs::resize_file(p.Path("sparse.doc"), std::uintmax_t(3) << 30);
        for (const std::string& picture : pictures)
            p.Make(picture);
    }
    ~HostileFolder() {
        if (listener >= 0)
            ::close(listener);
    }
    HostileFolder(const HostileFolder&) = delete;
    HostileFolder& operator=(const HostileFolder&) = delete;
};

// Runs the call on a thread of its own; true when it ended within the
// seconds. A call stuck on the pipe is let go by opening its other end.
bool EndsWithin(double seconds, const std::function<void()>& call, const std::string& pipe = std::string()) {
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread worker([call, done] {
        call();
        *done = true;
    });
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!*done && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool ended = *done;
    if (!ended && !pipe.empty())
        ::close(::open(pipe.c_str(), O_WRONLY | O_NONBLOCK));
    worker.join();
    return ended;
}

TEST(Thumbnails, FitIntoTheBoxLessFourPixels) {
    const struct {
        int w, h, cx, cy;
    } cases[] = {
        {1000, 500, 182, 91}, {100, 80, 100, 80}, {800, 600, 181, 136}, {182, 182, 182, 182},
        {183, 10, 182, 9},    {500, 1000, 91, 182}, {10000, 1, 182, 1},  {1, 10000, 1, 182},
        {200, 100, 181, 90},
    };
    for (const auto& c : cases) {
        const win::SIZE fit = FitIntoBox(c.w, c.h, kThumbnailBoxWidth, kThumbnailBoxHeight);
        EXPECT_EQ(fit.cx, c.cx) << c.w << "x" << c.h;
        EXPECT_EQ(fit.cy, c.cy) << c.w << "x" << c.h;
    }
    const win::SIZE cell = FitIntoBox(182, 91, 80, 80);
    EXPECT_EQ(cell.cx, 76);
    EXPECT_EQ(cell.cy, 38);
}

TEST(Thumbnails, EveryReaderByItsCodeAndNoneForWhatCannotBeShown) {
    EnsureGuiApp();
    if (!HaveImageMagick())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    win::ULONG_PTR token = 0;
    win::gdiplus::GdiplusStartupInput input;
    win::gdiplus::GdiplusStartup(&token, &input, nullptr);
    Pictures p;
    const struct {
        const char* name;
        int code;
    } good[] = {{"a.bmp", 201}, {"a.gif", 202}, {"a.jpg", 203}, {"a.pcx", 205},
                {"a.tga", 207}, {"a.tif", 208}, {"a.png", 209}};
    for (const auto& c : good) {
        p.Make(c.name);
        win::SIZE full{}, fitted{};
        const QImage image = LoadThumbnailBitmap(p.Path(c.name).c_str(), nullptr, c.code, &full, &fitted);
        ASSERT_FALSE(image.isNull()) << c.name;
        EXPECT_EQ(full.cx, 1000) << c.name;
        EXPECT_EQ(full.cy, 500) << c.name;
        EXPECT_EQ(image.width(), 182) << c.name;
        EXPECT_EQ(image.height(), 91) << c.name;
        EXPECT_EQ(fitted.cx, 182);
        ExpectCorners(image, c.name);
    }
    // A small picture keeps its size.
    p.Make("small.png", "50x80");
    win::SIZE fitted{};
    const QImage small = LoadThumbnailBitmap(p.Path("small.png").c_str(), nullptr, 209, nullptr, &fitted);
    EXPECT_EQ(small.size(), QSize(100, 80));

    // A JPEG cut short still shows what it holds; one cut inside its header,
    // text under a picture's name, an empty file and pictures whose headers
    // claim more than 100 megapixels give none.
    const std::string jpeg = p.Read("a.jpg");
    p.Write("header only.jpg", jpeg.substr(0, 40));
    p.Write("text.jpg", "this is not a picture\n");
    p.Write("empty.png", "");
    p.Write("huge.png", HugePngFrom(p.Read("a.png")));
    std::string tga(18, '\0');
    tga[2] = 2;
    tga[12] = tga[13] = tga[14] = tga[15] = char(0xFF);
    tga[16] = 24;
    p.Write("huge.tga", tga);
    const struct {
        const char* name;
        int code;
    } none[] = {{"header only.jpg", 203}, {"text.jpg", 203}, {"empty.png", 209}, {"huge.png", 209},
                {"huge.tga", 207},        {"a.png", 0},      {"a.png", 500}};
    for (const auto& c : none)
        EXPECT_TRUE(LoadThumbnailBitmap(p.Path(c.name).c_str(), nullptr, c.code).isNull()) << c.name << " " << c.code;
    EXPECT_TRUE(LoadThumbnailBitmap(p.Path("missing.png").c_str(), nullptr, 209).isNull());
    p.Write("cut.jpg", jpeg.substr(0, jpeg.size() / 2));
    EXPECT_FALSE(LoadThumbnailBitmap(p.Path("cut.jpg").c_str(), nullptr, 203).isNull());

    // A dropped run flag gives none.
    std::atomic<int> stopped{0};
    EXPECT_TRUE(LoadThumbnailBitmap(p.Path("a.pcx").c_str(), &stopped, 205).isNull());
    EXPECT_TRUE(LoadThumbnailBitmap(p.Path("a.png").c_str(), &stopped, 209).isNull());
    win::gdiplus::GdiplusShutdown(token);
}

TEST(Thumbnails, AviFilesShowTheirFirstFrame) {
    EnsureGuiApp();
    if (!HaveImageMagick() || !HaveTool("ffmpeg"))
        GTEST_SKIP() << "ImageMagick's convert or ffmpeg is not installed";
    Pictures p;
    p.Make("frame.png");
    // Motion-JPEG, 24-bit and 8-bit uncompressed (its colours in the
    // frame's colour table), and a codec the reader does not decode.
    const struct {
        const char* name;
        const char* codec;
        bool shown;
    } cases[] = {{"mjpeg.avi", "-c:v mjpeg", true},
                 {"rgb.avi", "-c:v rawvideo -pix_fmt bgr24", true},
                 {"palette.avi", "-c:v rawvideo -pix_fmt pal8", true},
                 {"mpeg4.avi", "-c:v mpeg4", false}};
    for (const auto& c : cases) {
        RunShell("ffmpeg -hide_banner -loglevel error -y -loop 1 -i " + Quote(p.Path("frame.png")) +
                 " -frames:v 3 " + c.codec + " " + Quote(p.Path(c.name)));
        ASSERT_TRUE(fs::exists(p.Path(c.name))) << c.name;
        win::SIZE full{}, fitted{};
        const QImage image = LoadThumbnailBitmap(p.Path(c.name).c_str(), nullptr, 100, &full, &fitted);
        EXPECT_EQ(!image.isNull(), c.shown) << c.name;
        if (image.isNull())
            continue;
        EXPECT_EQ(full.cx, 1000) << c.name;
        EXPECT_EQ(full.cy, 500) << c.name;
        EXPECT_EQ(image.size(), QSize(182, 91)) << c.name;
        ExpectCorners(image, c.name);
    }
    p.Write("text.avi", "RIFF not really");
    EXPECT_TRUE(LoadThumbnailBitmap(p.Path("text.avi").c_str(), nullptr, 100).isNull());
}

// Pipes, sockets and devices get their icon at once (nothing opens them:
// a pipe's open would wait for a writer for good); the PNG whose chunk
// claims 2 GB is refused before Qt's reader allocates it, with or without
// the cache; a name that is no UTF-8 reaches the reader byte for byte.
TEST(Thumbnails, HostileFilesGetTheirIconAtOnceAndCostNoMemory) {
    EnsureGuiApp();
    if (!HaveImageMagick())
        GTEST_SKIP() << "ImageMagick's convert is not installed";
    HostileFolder f;
    const CThumbnailCache cache(f.p.Path("cache/thumbnails"));
    for (const std::string& name : f.specials) {
        SCOPED_TRACE(name);
        const std::string path = f.p.Path(name);
        bool none = false;
        EXPECT_TRUE(EndsWithin(10, [&] {
            win::SIZE fitted{};
            none = LoadThumbnailBitmap(path.c_str(), nullptr, 209).isNull() &&
                   MakeThumbnailImage(path, nullptr, 209, cache, &fitted).isNull() &&
                   MakeThumbnailImage(path, nullptr, 209, CThumbnailCache(std::string()), &fitted).isNull();
        }, f.p.Path("fifo.png")));
        EXPECT_TRUE(none);
    }
    {
        hrbl::testing::PeakMemory peak;
        for (const std::string& name : f.bombs) {
            win::SIZE fitted{};
            EXPECT_TRUE(MakeThumbnailImage(f.p.Path(name), nullptr, 209, cache, &fitted).isNull()) << name;
            EXPECT_TRUE(LoadThumbnailBitmap(f.p.Path(name).c_str(), nullptr, 203).isNull()) << "by content: " << name;
        }
        EXPECT_TRUE(peak.Below(std::size_t{64} << 20)) << peak.PeakBytes() << " bytes at the peak";
    }
    // The cache's own PNG is read the same careful way.
    const std::string cached = cache.FileFor(CThumbnailCache::UriOf(f.p.Path("plain.png")), "large");
    fs::create_directories(fs::path(cached).parent_path());
    fs::copy_file(hrbl::testing::Fixture("hostile/png-text-length-2g.png"), cached);
    ThumbnailStamp stamp;
    ASSERT_TRUE(CThumbnailCache::Stamp(f.p.Path("plain.png"), &stamp));
    EXPECT_TRUE(cache.Read(f.p.Path("plain.png"), stamp).isNull());

    const std::string cafe = f.p.Path("caf\xE9.png");
    win::SIZE fitted{};
    const QImage image = LoadThumbnailBitmap(cafe.c_str(), nullptr, 209, nullptr, &fitted);
    ASSERT_FALSE(image.isNull()) << "the name's bytes were lost";
    EXPECT_EQ(image.size(), QSize(182, 91));
    EXPECT_FALSE(MakeThumbnailImage(cafe, nullptr, 209, cache, &fitted).isNull());
}

// ---- the desktop's thumbnail cache, against the desktop's own tools: gio
// names a file's URI, gdk-pixbuf-thumbnailer draws the thumbnails, the
// desktop's cache step adds their keys, pngcheck and identify read ours.

bool HaveDesktopTools() {
    return HaveImageMagick() && HaveTool("gio") && HaveTool("gdk-pixbuf-thumbnailer") && HaveTool("pngcheck") &&
           HaveTool("md5sum");
}

std::string GioUri(const std::string& path) {
    const std::string out = RunShell("gio info " + Quote(path) + " 2>/dev/null");
    const std::size_t at = out.find("\nuri: ");
    if (at == std::string::npos)
        return std::string();
    const std::size_t from = at + 6;
    return out.substr(from, out.find('\n', from) - from);
}

std::string Md5Hex(const std::string& text) {
    return RunShell("printf %s " + Quote(text) + " | md5sum").substr(0, 32);
}

std::string StatField(const std::string& path, const char* format) {
    std::string out = RunShell(std::string("stat -c ") + format + " " + Quote(path));
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// The file's bytes spoilt, its size and modification time kept: no reader
// takes it now, only a cached thumbnail can show it.
void SpoilKeepingStamp(Pictures& p, const std::string& name) {
    const std::string mtime = StatField(p.Path(name), "%Y");
    p.Write(name, std::string(p.Read(name).size(), 'x'));
    RunShell("touch -d @" + mtime + " " + Quote(p.Path(name)));
}

// The PNG with tEXt chunks after its header chunk, as the desktop's cache
// step stores a thumbnailer's picture.
std::string WithTextChunks(const std::string& png, const std::vector<std::pair<std::string, std::string>>& texts) {
    std::string out = png.substr(0, 33);
    auto put = [&](std::uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8)
            out += char(v >> shift);
    };
    for (const auto& [key, value] : texts) {
        std::string chunk = "tEXt" + key + std::string(1, '\0') + value;
        put(std::uint32_t(chunk.size() - 4));
        out += chunk;
        put(PngCrc(chunk, 0, chunk.size()));
    }
    return out + png.substr(33);
}

// The keys pngcheck finds in a PNG's text chunks.
std::map<std::string, std::string> PngTexts(const std::string& file) {
    std::map<std::string, std::string> texts;
    const std::string out = RunShell("pngcheck -t " + Quote(file));
    std::size_t at = out.find('\n') + 1;
    while (at < out.size()) {
        const std::size_t end = out.find('\n', at);
        const std::string line = out.substr(at, end - at);
        at = end == std::string::npos ? out.size() : end + 1;
        if (line.size() > 1 && line.back() == ':' && line[0] != ' ') {
            const std::size_t valueEnd = out.find('\n', at);
            std::string value = out.substr(at, valueEnd - at);
            value.erase(0, value.find_first_not_of(' '));
            texts[line.substr(0, line.size() - 1)] = value;
            at = valueEnd == std::string::npos ? out.size() : valueEnd + 1;
        }
    }
    return texts;
}

TEST(ThumbnailCache, UrisAndFileNamesAreTheDesktops) {
    if (!HaveDesktopTools())
        GTEST_SKIP() << "gio, gdk-pixbuf-thumbnailer, pngcheck or ImageMagick is missing";
    Pictures p;
    const CThumbnailCache cache(p.Path("thumbnails"));
    // Spaces, the characters a path keeps and those it escapes, UTF-8.
    for (const char* name : {"plain.jpg", "two words.png", "keep!$&'()*+,=:@~-_.jpg", "escape;#%?[]{}^`\"<>|\\.png",
                             "\xc3\xbc" "ber \xe2\x82\xac.gif", "tab\there"}) {
        p.Write(name, "x");
        const std::string uri = GioUri(p.Path(name));
        ASSERT_FALSE(uri.empty()) << name;
        EXPECT_EQ(CThumbnailCache::UriOf(p.Path(name)), uri) << name;
        EXPECT_EQ(cache.FileFor(uri, "large"), p.Path("thumbnails/large/" + Md5Hex(uri) + ".png")) << name;
    }
}

TEST(ThumbnailCache, ServesTheDesktopsThumbnailOnlyWhileItMatchesTheFile) {
    EnsureGuiApp();
    if (!HaveDesktopTools())
        GTEST_SKIP() << "gio, gdk-pixbuf-thumbnailer, pngcheck or ImageMagick is missing";
    Pictures p;
    p.Make("photo.jpg", "1000x1000"); // 2000 x 1000
    p.Make("tiny.png", "50x40");      // 100 x 40
    const std::string photoUri = GioUri(p.Path("photo.jpg"));
    const std::string tinyUri = GioUri(p.Path("tiny.png"));
    const std::string photoTime = StatField(p.Path("photo.jpg"), "%Y");
    const std::string tinyTime = StatField(p.Path("tiny.png"), "%Y");
    RunShell("gdk-pixbuf-thumbnailer -s 256 " + Quote(p.Path("photo.jpg")) + " " + Quote(p.Path("large.png")));
    RunShell("gdk-pixbuf-thumbnailer -s 128 " + Quote(p.Path("photo.jpg")) + " " + Quote(p.Path("normal.png")));
    const std::string large = p.Read("large.png"), normal = p.Read("normal.png");
    // A normal thumbnail of a picture smaller than its size is the picture.
    const std::string whole = p.Read("tiny.png");
    ASSERT_GT(large.size(), 33u);
    ASSERT_GT(normal.size(), 33u);
    SpoilKeepingStamp(p, "photo.jpg");
    SpoilKeepingStamp(p, "tiny.png");
    ASSERT_TRUE(LoadThumbnailBitmap(p.Path("photo.jpg").c_str(), nullptr, 203).isNull()) << "the spoilt file decodes";
    ASSERT_TRUE(LoadThumbnailBitmap(p.Path("tiny.png").c_str(), nullptr, 209).isNull()) << "the spoilt file decodes";
    const std::string wrongTime = std::to_string(std::stoll(photoTime) + 1);
    const std::string photoSize = StatField(p.Path("photo.jpg"), "%s");
    const std::string wrongSize = std::to_string(std::stoll(photoSize) + 1);
    using Texts = std::vector<std::pair<std::string, std::string>>;
    const struct {
        const char* what;
        const char* file;
        int code;
        const char* kind;
        std::string png;
        Texts texts;
        bool served;
        int width, height;
    } cases[] = {
        {"valid large", "photo.jpg", 203, "large", large, {{"Thumb::URI", photoUri}, {"Thumb::MTime", photoTime}},
         true, 182, 91},
        {"keys in any order, the file's size", "photo.jpg", 203, "large", large,
         {{"Software", "desktop"}, {"Thumb::Size", photoSize}, {"Thumb::MTime", photoTime}, {"Thumb::URI", photoUri}},
         true, 182, 91},
        {"modified since", "photo.jpg", 203, "large", large,
         {{"Thumb::URI", photoUri}, {"Thumb::MTime", wrongTime}}, false, 0, 0},
        {"another file's", "photo.jpg", 203, "large", large,
         {{"Thumb::URI", tinyUri}, {"Thumb::MTime", photoTime}}, false, 0, 0},
        {"without a time", "photo.jpg", 203, "large", large, {{"Thumb::URI", photoUri}}, false, 0, 0},
        {"another size", "photo.jpg", 203, "large", large,
         {{"Thumb::URI", photoUri}, {"Thumb::MTime", photoTime}, {"Thumb::Size", wrongSize}}, false, 0, 0},
        {"a normal one would be enlarged", "photo.jpg", 203, "normal", normal,
         {{"Thumb::URI", photoUri}, {"Thumb::MTime", photoTime}}, false, 0, 0},
        {"a normal one holding the whole picture", "tiny.png", 209, "normal", whole,
         {{"Thumb::URI", tinyUri}, {"Thumb::MTime", tinyTime}}, true, 100, 40},
    };
    for (const auto& c : cases) {
        const std::string root = p.Path("cache " + std::string(c.what));
        const CThumbnailCache cache(root + "/thumbnails");
        fs::create_directories(root + "/thumbnails/" + c.kind);
        std::ofstream(cache.FileFor(CThumbnailCache::UriOf(p.Path(c.file)), c.kind), std::ios::binary)
            << WithTextChunks(c.png, c.texts);
        win::SIZE fitted{};
        const QImage image = MakeThumbnailImage(p.Path(c.file), nullptr, c.code, cache, &fitted);
        EXPECT_EQ(!image.isNull(), c.served) << c.what;
        EXPECT_EQ(fitted.cx, c.width) << c.what;
        EXPECT_EQ(fitted.cy, c.height) << c.what;
        EXPECT_EQ(image.width(), c.width) << c.what;
        if (c.served)
            ExpectCorners(image, c.what);
    }
}

TEST(ThumbnailCache, WritesWhatItDecodesAsTheDesktopReadsIt) {
    EnsureGuiApp();
    if (!HaveDesktopTools())
        GTEST_SKIP() << "gio, gdk-pixbuf-thumbnailer, pngcheck or ImageMagick is missing";
    Pictures p;
    const CThumbnailCache cache(p.Path("cache/thumbnails"));
    p.Make("shot one.jpg", "1000x1000"); // 2000 x 1000
    const std::string source = p.Path("shot one.jpg");
    win::SIZE fitted{};
    QImage image = MakeThumbnailImage(source, nullptr, 203, cache, &fitted);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(182, 91));
    ExpectCorners(image, "decoded");

    const std::string uri = GioUri(source);
    const std::string file = p.Path("cache/thumbnails/large/" + Md5Hex(uri) + ".png");
    ASSERT_TRUE(fs::exists(file)) << file;
    const std::string check = RunShell("pngcheck -v " + Quote(file));
    EXPECT_NE(check.find("No errors detected"), std::string::npos) << check;
    EXPECT_NE(check.find("chunk tEXt"), std::string::npos) << check;
    EXPECT_EQ(check.find("zTXt"), std::string::npos) << check;
    const std::map<std::string, std::string> texts = PngTexts(file);
    const std::map<std::string, std::string> want{{"Thumb::URI", uri},
                                                  {"Thumb::MTime", StatField(source, "%Y")},
                                                  {"Thumb::Size", StatField(source, "%s")},
                                                  {"Thumb::Image::Width", "2000"},
                                                  {"Thumb::Image::Height", "1000"}};
    for (const auto& [key, value] : want)
        EXPECT_EQ(texts.count(key) ? texts.at(key) : "(missing)", value) << key;
    EXPECT_EQ(RunShell("identify -format '%w %h' " + Quote(file)), "256 128");
    // The desktop's own reader takes it.
    EXPECT_EQ(std::system(("gdk-pixbuf-thumbnailer -s 64 " + Quote(file) + " " + Quote(p.Path("again.png"))).c_str()),
              0);
    // Private: the thumbnail 0600, its folders 0700, no temporary file left.
    EXPECT_EQ(StatField(file, "%a"), "600");
    EXPECT_EQ(StatField(p.Path("cache/thumbnails"), "%a"), "700");
    EXPECT_EQ(StatField(p.Path("cache/thumbnails/large"), "%a"), "700");
    EXPECT_EQ(std::distance(fs::directory_iterator(p.Path("cache/thumbnails/large")), fs::directory_iterator()), 1);

    // From now on the cache shows it, even when the file no longer decodes.
    SpoilKeepingStamp(p, "shot one.jpg");
    ASSERT_TRUE(LoadThumbnailBitmap(source.c_str(), nullptr, 203).isNull()) << "the spoilt file decodes";
    image = MakeThumbnailImage(source, nullptr, 203, cache, &fitted);
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.size(), QSize(182, 91));
    ExpectCorners(image, "cached");

    // Pictures inside the cache get thumbnails but leave no thumbnail there,
    // also when reached through a link.
    fs::create_directories(p.Path("cache/thumbnails/inside"));
    p.Make("cache/thumbnails/inside/pic.png", "100x100");
    fs::create_directory_symlink(p.Path("cache/thumbnails"), p.Path("link"));
    for (const std::string& path : {p.Path("cache/thumbnails/inside/pic.png"), p.Path("link/inside/pic.png")})
        EXPECT_FALSE(MakeThumbnailImage(path, nullptr, 209, cache, &fitted).isNull()) << path;
    EXPECT_EQ(std::distance(fs::directory_iterator(p.Path("cache/thumbnails/large")), fs::directory_iterator()), 1);
}

// A job that counts where it ran and how it ended.
struct CountingJob : WorkItemBase {
    std::atomic<int>* ran;
    std::atomic<int>* discarded;
    std::atomic<int>* alive;
    std::vector<void*>* values;
    int sleepMs;
    CountingJob(std::atomic<int>* r, std::atomic<int>* d, std::atomic<int>* a, int ms, std::vector<void*>* v = nullptr)
        : ran(r), discarded(d), alive(a), values(v), sleepMs(ms) {
        ++*alive;
    }
    ~CountingJob() override { --*alive; }
    void DoWork(void* value) override {
        if (sleepMs)
            std::this_thread::sleep_for(std::chrono::milliseconds(sleepMs));
        ++*ran;
        (void)value;
        delete this;
    }
    void Discard() override {
        ++*discarded;
        delete this;
    }
};

TEST(WorkQueue, RunsEveryJobAndStopsWithJobsRunningAndQueued) {
    const struct {
        int items, threads;
    } sizes[] = {{1, 2}, {3, 4}, {9, 10}, {50, 10}, {20000, 10}};
    for (const auto& c : sizes)
        EXPECT_EQ(WorkQueueThreadsFor(c.items), c.threads) << c.items;

    std::atomic<int> ran{0}, discarded{0}, alive{0};
    {
        CWorkQueue queue;
        EXPECT_FALSE(queue.Add(nullptr));
        ASSERT_TRUE(queue.Create(4));
        EXPECT_EQ(queue.ThreadCount(), 4);
        EXPECT_FALSE(queue.Create(2)) << "created once";
        for (int i = 0; i < 200; ++i)
            ASSERT_TRUE(queue.Add(new CountingJob(&ran, &discarded, &alive, 0)));
        ASSERT_TRUE(PumpGui([&] { return ran.load() == 200; }, 5000));
        queue.Destroy();
        EXPECT_FALSE(queue.IsCreated());
        CountingJob* late = new CountingJob(&ran, &discarded, &alive, 0);
        EXPECT_FALSE(queue.Add(late)) << "a stopped pool takes nothing";
        late->Discard();
    }
    EXPECT_EQ(alive.load(), 0);

    // Stopping while every thread is inside a job: Destroy waits for them
    // and discards the rest, so each job ends exactly once.
    ran = discarded = 0;
    {
        CWorkQueue queue;
        ASSERT_TRUE(queue.Create(3));
        for (int i = 0; i < 60; ++i)
            queue.Add(new CountingJob(&ran, &discarded, &alive, 20));
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        queue.Destroy();
        EXPECT_EQ(ran.load() + discarded.load(), 60);
        EXPECT_GT(discarded.load(), 0);
        EXPECT_EQ(alive.load(), 0) << "nothing runs after Destroy";
    }
    // The destructor stops a pool that was never destroyed.
    {
        CWorkQueue queue;
        ASSERT_TRUE(queue.Create(2));
        for (int i = 0; i < 10; ++i)
            queue.Add(new CountingJob(&ran, &discarded, &alive, 5));
    }
    EXPECT_EQ(alive.load(), 0);
}

// A job stuck for good (a reader waiting on a pipe) never holds up the
// owner: Destroy returns after its short wait, a new pool runs at once, and
// the stuck job ends on its own thread when it can.
TEST(WorkQueue, AJobThatDoesNotEndIsLeftToEndOnItsOwn) {
    struct StuckJob : WorkItemBase {
        std::atomic<bool>* started;
        std::atomic<bool>* release;
        std::atomic<int>* alive;
        StuckJob(std::atomic<bool>* s, std::atomic<bool>* r, std::atomic<int>* a) : started(s), release(r), alive(a) {
            ++*alive;
        }
        ~StuckJob() override { --*alive; }
        void DoWork(void*) override {
            *started = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
            while (!*release && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            delete this;
        }
        void Discard() override { delete this; }
    };
    std::atomic<bool> started{false}, release{false};
    std::atomic<int> alive{0}, ran{0}, discarded{0};
    CWorkQueue queue;
    ASSERT_TRUE(queue.Create(2));
    ASSERT_TRUE(queue.Add(new StuckJob(&started, &release, &alive)));
    ASSERT_TRUE(PumpGui([&] { return started.load(); }, 5000));
    const auto stop = std::chrono::steady_clock::now();
    EXPECT_FALSE(queue.Destroy()) << "the stuck job ended";
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - stop).count(), 5.0);
    EXPECT_FALSE(queue.IsCreated());
    ASSERT_TRUE(queue.Create(1));
    ASSERT_TRUE(queue.Add(new CountingJob(&ran, &discarded, &alive, 0)));
    ASSERT_TRUE(PumpGui([&] { return ran.load() == 1; }, 5000));
    EXPECT_TRUE(queue.Destroy());
    release = true;
    EXPECT_TRUE(PumpGui([&] { return alive.load() == 0; }, 10000)) << "the stuck job never ended";
}

class ThumbnailList : public ::testing::Test {
protected:
    void SetUp() override {
        EnsureGuiApp();
        if (!HaveImageMagick())
            GTEST_SKIP() << "ImageMagick's convert is not installed";
        CBriskBApp& app = TheApp();
        app.SetRegistryKey("Orvane");
        app.m_pszProfileName = "Harborline";
        ResetProgramOptions();
        LoadFileTypeTableFrom(std::string());
        CFolderTreeView::s_nWatchBudget = 64;
        win::modal_testing::Reset();
        ASSERT_TRUE(CreateLocalBrowserBar(nullptr));
        m_bar = TheLocalBrowserBar();
        ASSERT_NE(m_bar, nullptr);
        m_bar->GetWidget()->resize(900, 600);
        m_bar->GetWidget()->show();
        m_tree = m_bar->Tree();
        m_list = m_bar->List();
        m_tree->ReloadTree();
    }
    void TearDown() override {
        delete m_bar;
        win::modal_testing::Reset();
    }
    void Select(const std::string& folder) { ASSERT_TRUE(m_tree->SelectLocalPath(folder, false)); }
    int Row(const std::string& path) const {
        for (int row = 0; row < m_list->GetItemCount(); ++row)
            if (m_list->GetRowPath(row) == path)
                return row;
        return -1;
    }
    bool AllThumbnails() const {
        for (int row = 0; row < m_list->GetItemCount(); ++row) {
            const FileListItem* item = m_list->GetRowItem(row);
            if (!item || !item->thumbnail)
                return false;
        }
        return true;
    }
    // Asks every row's image, as painting the whole grid would.
    void AskImages() {
        for (int row = 0; row < m_list->GetItemCount(); ++row) {
            win::LVITEM item;
            item.mask = win::LVIF_IMAGE;
            item.iItem = row;
            m_list->GetItem(&item);
        }
    }
    static win::ULONGLONG DuTotal(const std::string& folder) {
        // Apparent sizes of the folder's own entries, summed by du.
        const std::string out = RunShell("cd " + Quote(folder) + " && du -cb --apparent-size -- $(ls -A) | tail -1");
        return std::strtoull(out.c_str(), nullptr, 10);
    }

    CBriskTreeView* m_bar = nullptr;
    CFolderTreeView* m_tree = nullptr;
    CFileListView* m_list = nullptr;
};

TEST_F(ThumbnailList, FillsWithFittedPicturesAndIconsAndDropsAnEarlierFoldersResults) {
    Pictures p;
    for (const char* name : {"one.jpg", "two.png", "three.gif", "four.tga"})
        p.Make(name);
    p.Make("small.png", "50x80");
    p.Write("notes.txt", "plain text\n");
    p.Write("broken.png", "\x89PNG broken");
    m_list->SetViewMode(kViewThumbnails);
    ASSERT_EQ(m_list->GetViewMode(), kViewThumbnails);
    Select(p.Root());
    ASSERT_EQ(m_list->GetItemCount(), 7);
    EXPECT_EQ(m_list->WorkQueue().ThreadCount(), 8);
    AskImages();
    ASSERT_TRUE(PumpGui([&] { return AllThumbnails(); }, 10000));
    const struct {
        const char* name;
        int w, h;
    } sizes[] = {{"one.jpg", 182, 91}, {"two.png", 182, 91}, {"three.gif", 182, 91}, {"four.tga", 182, 91},
                 {"small.png", 100, 80}, {"notes.txt", 32, 32}, {"broken.png", 32, 32}};
    for (const auto& c : sizes) {
        const int row = Row(p.Path(c.name));
        ASSERT_GE(row, 0) << c.name;
        const FileListItem* item = m_list->GetRowItem(row);
        EXPECT_EQ(item->thumbnailWidth, c.w) << c.name;
        EXPECT_EQ(item->thumbnailHeight, c.h) << c.name;
        win::LVITEM image;
        image.mask = win::LVIF_IMAGE;
        image.iItem = row;
        m_list->GetItem(&image);
        EXPECT_EQ(image.iImage, 1) << c.name;
    }
    // The view paints without the control's own icons.
    QImage shot = m_list->GetWidget()->grab().toImage();
    EXPECT_EQ(shot.pixelColor(shot.width() - 5, shot.height() - 5), QColor(247, 247, 247));

    // Another folder while the first one's jobs are queued: none of the old
    // results reaches the new rows.
    Pictures q;
    q.MakeCopies("pic", ".png", 30, "500x500");
    Pictures r;
    r.Make("only.png", "10x10");
    Select(q.Root());
    AskImages();
    Select(r.Root());
    ASSERT_EQ(m_list->GetItemCount(), 1);
    AskImages();
    ASSERT_TRUE(PumpGui([&] { return AllThumbnails(); }, 10000));
    PumpGui([] { return false; }, 300);
    EXPECT_EQ(m_list->GetRowItem(0)->thumbnailWidth, 20);
    EXPECT_EQ(m_list->GetRowItem(0)->thumbnailHeight, 10);

    // Back to details: the system icons again.
    m_list->SetViewMode(kViewDetails);
    EXPECT_EQ(m_list->GetViewMode(), kViewDetails);
}

TEST_F(ThumbnailList, PicturesArrivingInAFolderShownEmptyGetThumbnails) {
    Pictures p;
    m_list->SetViewMode(kViewThumbnails);
    Select(p.Root());
    EXPECT_FALSE(m_list->WorkQueue().IsCreated()) << "an empty folder starts no threads";
    p.Make("late.png", "100x100");
    m_list->RefreshContents();
    ASSERT_EQ(m_list->GetItemCount(), 1);
    AskImages();
    ASSERT_TRUE(PumpGui([&] { return AllThumbnails(); }, 10000));
    // 200 x 100 through the single-precision ratio.
    EXPECT_EQ(m_list->GetRowItem(0)->thumbnailWidth, 181);
    EXPECT_EQ(m_list->GetRowItem(0)->thumbnailHeight, 90);
    EXPECT_EQ(m_list->GetFileCount(), 1u);
}

TEST_F(ThumbnailList, SizeTotalsMatchDuAndStayRightWhenTheFolderChangesMeanwhile) {
    Pictures p;
    for (int i = 0; i < 40; ++i)
        p.Write("file" + std::to_string(i), std::string(std::size_t(i) * 977 + 1, 'x'));
    Pictures other;
    Select(p.Root());
    // The job's result waits in the queue until the GUI thread runs it.
    EXPECT_TRUE(m_list->TotalsPending());
    ASSERT_TRUE(PumpGui([&] { return !m_list->TotalsPending(); }, 5000));
    EXPECT_EQ(m_list->GetFileCount(), 40u);
    EXPECT_EQ(m_list->GetTotalSize(), DuTotal(p.Root()));

    // Changes merged before the count arrives are added to it.
    Select(other.Root());
    Select(p.Root());
    ASSERT_TRUE(m_list->TotalsPending());
    fs::remove(p.Path("file39"));
    p.Write("file5", std::string(100000, 'y'));
    p.Write("new", std::string(12345, 'z'));
    m_list->RefreshContents();
    ASSERT_TRUE(PumpGui([&] { return !m_list->TotalsPending(); }, 5000));
    EXPECT_EQ(m_list->GetFileCount(), 40u);
    EXPECT_EQ(m_list->GetTotalSize(), DuTotal(p.Root()));
}

TEST_F(ThumbnailList, ThumbnailsOnceMadeComeBackFromTheDesktopCache) {
    Pictures p, other;
    p.MakeCopies("pic", ".jpg", 3, "1000x1000");
    m_list->SetViewMode(kViewThumbnails);
    Select(p.Root());
    AskImages();
    ASSERT_TRUE(PumpGui([&] { return AllThumbnails(); }, 10000));
    for (int i = 0; i < 3; ++i)
        SpoilKeepingStamp(p, "pic" + std::to_string(i) + ".jpg");
    Select(other.Root());
    Select(p.Root());
    ASSERT_EQ(m_list->GetItemCount(), 3);
    AskImages();
    ASSERT_TRUE(PumpGui([&] { return AllThumbnails(); }, 10000));
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(m_list->GetRowItem(row)->thumbnailWidth, 182) << "an icon instead of the cached picture";
        EXPECT_EQ(m_list->GetRowItem(row)->thumbnailHeight, 91);
    }
}

// The hostile folder in the thumbnail view: every regular picture gets its
// thumbnail, everything else its icon, at no great cost, and the folder is
// left at once.
TEST_F(ThumbnailList, AHostileFolderShowsItsPicturesAndIconsAndIsLeftAtOnce) {
    HostileFolder f;
    Pictures other;
    other.Make("one.png");
    m_list->SetViewMode(kViewThumbnails);
    hrbl::testing::PeakMemory peak;
    Select(f.p.Root());
    AskImages();
    ASSERT_TRUE(PumpGui([&] { return AllThumbnails(); }, 30000));
    for (const std::string& name : f.pictures) {
        const int row = Row(f.p.Path(name));
        ASSERT_GE(row, 0) << name;
        EXPECT_EQ(m_list->GetRowItem(row)->thumbnailWidth, 182) << name;
    }
    for (const auto* names : {&f.specials, &f.bombs})
        for (const std::string& name : *names) {
            const int row = Row(f.p.Path(name));
            ASSERT_GE(row, 0) << name;
            EXPECT_NE(m_list->GetRowItem(row)->thumbnailWidth, 182) << name << " is no picture";
        }
    EXPECT_TRUE(peak.Below(std::size_t{256} << 20)) << peak.PeakBytes() << " bytes at the peak";
    const auto leave = std::chrono::steady_clock::now();
    Select(other.Root());
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - leave).count(), 5.0);
}

TEST_F(ThumbnailList, ClosingWhileThePoolRunsEndsCleanly) {
    Pictures p;
    p.MakeCopies("big", ".jpg", 40, "1200x1200");
    m_list->SetViewMode(kViewThumbnails);
    Select(p.Root());
    AskImages();
    PumpGui([] { return false; }, 30);
    delete m_bar; // the list stops the pool, waiting for the running jobs
    m_bar = nullptr;
    PumpGui([] { return false; }, 100);
}

} // namespace
