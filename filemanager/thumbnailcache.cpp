// The desktop's thumbnail cache: see thumbnailcache.h.
#include "filemanager/thumbnailcache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QImageReader>
#include <QImageWriter>
#include <zlib.h>

#include "platform/gdi/qtimagefile.h"
#include "platform/base/percentcoding.h"

namespace {

// A file URI's path keeps, besides the unreserved characters and "/", the
// characters a path segment may hold unescaped; ";" stays escaped.
constexpr const char* kUriPathKeeps = "!$&'()*+,=:@";

// PNG stores its integers with the highest byte first, so a length of 13 goes out as the bytes 0,
// 0, 0, 13 whatever the machine's own order is.
void PutBigEndian(std::string& out, std::uint32_t value) {
    out += char(value >> 24);
    out += char(value >> 16);
    out += char(value >> 8);
    out += char(value);
}

// The PNG with tEXt chunks put right after its header chunk, where readers
// that stop before the pixels still find them.
std::string WithText(const QByteArray& png, const std::vector<std::pair<std::string, std::string>>& texts) {
    // The sum is 33 bytes. The header must stay the first chunk, so the texts can go in here at
    // the earliest. The caller must pass at least that many bytes; Write checks it.
    constexpr int kHeaderEnd = 8 + 4 + 4 + 13 + 4; // signature, then IHDR's length, type, data and CRC
    std::string out(png.constData(), std::size_t(kHeaderEnd));
    for (const auto& [key, value] : texts) {
        std::string chunk = "tEXt" + key;
        chunk += '\0';
        chunk += value;
        // A chunk's length counts its data only, so the four letters of the type are taken off
        // again. The CRC below covers type and data but not the length, which is why both live in
        // one string.
        PutBigEndian(out, std::uint32_t(chunk.size() - 4));
        out += chunk;
        PutBigEndian(out, std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(chunk.data()), uInt(chunk.size()))));
    }
    out.append(png.constData() + kHeaderEnd, std::size_t(png.size() - kHeaderEnd));
    return out;
}

// A thumbnail without the key gives an empty text, which fails here just like text that is no
// number or one too large for a long long.
bool ReadWhole(const QString& text, long long* value) {
    if (text.isEmpty())
        return false;
    bool ok = false;
    *value = text.toLongLong(&ok);
    return ok;
}

// Every missing folder down to folder, each with mode 0700.
bool MakeFolders(const std::string& folder) {
    // The search starts at 1 so that the leading slash does not yield an empty first part. For
    // "/a/b/c" it makes "/a", then "/a/b", and with no slash left substr takes the whole path
    // before the loop ends.
    for (std::size_t slash = folder.find('/', 1);; slash = folder.find('/', slash + 1)) {
        const std::string part = folder.substr(0, slash);
        if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;
        if (slash == std::string::npos)
            break;
    }
    // EEXIST is also what mkdir reports when a plain file has the name, so the end result is
    // checked to be a folder.
    struct stat st{};
    return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// One write may take only part of the bytes, so the loop goes on from where the last one stopped.
// An interrupted call is repeated; a result of zero counts as failure, or the loop could spin
// forever.
bool WriteAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            return false;
        done += std::size_t(wrote);
    }
    return true;
}

// Empty when the path does not resolve, for instance because it does not exist; Holds relies on
// that to tell failure from a match.
std::string RealPath(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) ? std::string(resolved) : std::string();
}

// Compares text only, and the folder itself is not inside itself. The slash test keeps
// "/c/thumbnails2/x" from passing as a file of "/c/thumbnails".
bool Inside(const std::string& path, const std::string& folder) {
    return !folder.empty() && path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 &&
           path[folder.size()] == '/';
}

} // namespace

CThumbnailCache::CThumbnailCache() {
    const char* cache = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    if (cache && cache[0] == '/')
        m_strRoot = std::string(cache) + "/thumbnails";
    else if (home && home[0] == '/')
        m_strRoot = std::string(home) + "/.cache/thumbnails";
}

CThumbnailCache::CThumbnailCache(std::string root) : m_strRoot(std::move(root)) {}

bool CThumbnailCache::Holds(const std::string& path) const {
    if (!Usable())
        return false;
    if (Inside(path, m_strRoot))
        return true;
    // Through links: the cache's real folder against the file's.
    const std::string root = RealPath(m_strRoot);
    // The file's folder is resolved rather than the file, so an entry in the cache that is itself
    // a link still counts as being there. Files directly in the root need the equality test, since
    // Inside refuses the folder itself.
    const std::string folder = RealPath(std::filesystem::path(path).parent_path().string());
    return !root.empty() && (folder == root || Inside(folder, root));
}

// Links and ".." are not resolved, so one file reached by two spellings has two URIs and two
// thumbnails.
std::string CThumbnailCache::UriOf(const std::string& path) {
    std::error_code ec;
    std::string absolute = path;
    if (absolute.empty() || absolute[0] != '/')
        absolute = std::filesystem::absolute(path, ec).string();
    return "file://" + win::PercentEncodePath(absolute, kUriPathKeeps);
}

// The hash is taken over the encoded URI, so any change in how UriOf escapes a character changes
// the file name and existing thumbnails are no longer found.
std::string CThumbnailCache::FileFor(const std::string& uri, const char* kind) const {
    const QByteArray md5 =
        QCryptographicHash::hash(QByteArray::fromStdString(uri), QCryptographicHash::Md5).toHex();
    return m_strRoot + "/" + kind + "/" + md5.toStdString() + ".png";
}

// stat follows links, so a link gets its target's time and size. Folders and devices are refused,
// and the stamp is left untouched on failure.
bool CThumbnailCache::Stamp(const std::string& path, ThumbnailStamp* stamp) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    stamp->mtime = (long long)st.st_mtime;
    stamp->size = (long long)st.st_size;
    return true;
}

QImage CThumbnailCache::Read(const std::string& path, const ThumbnailStamp& stamp, win::SIZE* full) const {
    if (!Usable())
        return QImage();
    const std::string uri = UriOf(path);
    const struct {
        const char* kind;
        int limit;
    } kinds[] = {{"large", kLargeThumbnailSize}, {"normal", kNormalThumbnailSize}};
    // Each failed check moves on to the next folder, so a stale large thumbnail does not hide a
    // good normal one.
    for (const auto& k : kinds) {
        QFile file;
        if (!win::gdi::OpenImageFileForQt(FileFor(uri, k.kind).c_str(), &file))
            continue;
        QImageReader reader(&file, "png");
        // The size comes from the file's header, before any pixels are decoded.
        const QSize size = reader.size();
        // Nothing beyond its folder's size is decoded, whatever the file says.
        if (!size.isValid() || size.width() > k.limit || size.height() > k.limit)
            continue;
        const QImage image = reader.read();
        // The file name is only a hash; the URI stored inside proves whose thumbnail this is.
        if (image.isNull() || image.text("Thumb::URI") != QString::fromStdString(uri))
            continue;
        long long mtime = 0, bytes = 0;
        if (!ReadWhole(image.text("Thumb::MTime"), &mtime) || mtime != stamp.mtime)
            continue;
        const QString sizeText = image.text("Thumb::Size");
        // A missing size is accepted, but one that is present must be readable and equal.
        if (!sizeText.isEmpty() && (!ReadWhole(sizeText, &bytes) || bytes != stamp.size))
            continue;
        long long width = 0, height = 0;
        const bool named = ReadWhole(image.text("Thumb::Image::Width"), &width) &&
                           ReadWhole(image.text("Thumb::Image::Height"), &height) && width > 0 && height > 0 &&
                           width <= INT_MAX && height <= INT_MAX;
        // A normal thumbnail must be the whole picture. Without stored dimensions, 100 x 60 passes
        // because scaling down would have filled one side to 128, while 128 x 96 is refused
        // because it may be a reduction.
        if (k.limit == kNormalThumbnailSize) {
            const bool whole = named ? width == image.width() && height == image.height()
                                     : image.width() < k.limit && image.height() < k.limit;
            if (!whole)
                continue;
        }
        if (full)
            *full = named ? win::SIZE{int(width), int(height)} : win::SIZE{image.width(), image.height()};
        return image;
    }
    return QImage();
}

bool CThumbnailCache::Write(const std::string& path, const ThumbnailStamp& stamp, const QImage& image,
                            win::SIZE full) const {
    if (!Usable() || image.isNull() || image.width() > kLargeThumbnailSize || image.height() > kLargeThumbnailSize ||
        Holds(path))
        return false;
    const std::string folder = m_strRoot + "/large";
    if (!MakeFolders(folder))
        return false;
    // The picture's own texts stay out: the keys below are the only ones.
    QImage clean = image;
    if (!image.textKeys().isEmpty())
        clean = QImage(image.constBits(), image.width(), image.height(), image.bytesPerLine(), image.format()).copy();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "png");
    // A light deflate level: a quarter of the default's time for a sixth
    // more bytes, and the write is most of a cold thumbnail's time after
    // the decode.
    writer.setQuality(80);
    // WithText copies the first 33 bytes without checking, so anything shorter stops here.
    if (!writer.write(clean) || png.size() < 33)
        return false;
    const std::string uri = UriOf(path);
    std::vector<std::pair<std::string, std::string>> texts{
        {"Thumb::URI", uri},
        {"Thumb::MTime", std::to_string(stamp.mtime)},
        {"Thumb::Size", std::to_string(stamp.size)},
        {"Software", "Harborline"},
    };
    if (full.cx > 0 && full.cy > 0) {
        texts.emplace_back("Thumb::Image::Width", std::to_string(full.cx));
        texts.emplace_back("Thumb::Image::Height", std::to_string(full.cy));
    }
    const std::string target = FileFor(uri, "large");
    // The temporary file sits beside the target so that the rename stays within one file system
    // and replaces the old thumbnail in one step; a reader sees either the old file or the
    // complete new one. mkstemp writes the real name into the string.
    std::string temporary = target + ".XXXXXX";
    const int fd = ::mkstemp(temporary.data()); // mode 0600
    if (fd < 0)
        return false;
    const bool wrote = WriteAll(fd, WithText(png, texts));
    // close comes first so that the descriptor is released even after a failed write, and because
    // it can itself report a write error. Only then may the rename happen; on any failure the
    // temporary file is removed.
    if (::close(fd) != 0 || !wrote || ::rename(temporary.c_str(), target.c_str()) != 0) {
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}
