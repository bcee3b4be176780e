// The desktop's shared thumbnail cache, so that thumbnails made here and by
// the desktop's file managers serve each other: the folder "thumbnails"
// under $XDG_CACHE_HOME (else ~/.cache), with "normal" (128 pixels) and
// "large" (256 pixels) below it; each thumbnail a PNG named by the MD5 of
// the file's URI in hex, carrying tEXt Thumb::URI and Thumb::MTime (and
// Thumb::Size when its writer gave one). A thumbnail serves only while its
// URI and MTime (and Size) are the file's.
//
// We read and write "large": its 256 pixels scale down to our 182 x 182 fit,
// while a 128-pixel "normal" one would have to be enlarged and blur. A
// "normal" one serves only when it holds the whole picture (the picture is
// smaller than 128 pixels), and then it is the picture.
//
// Threads: any; the workers call it. Nothing is kept between calls.
#pragma once

#include <string>

#include <QImage>

#include "platform/gdi/gditypes.h"

inline constexpr int kLargeThumbnailSize = 256;
inline constexpr int kNormalThumbnailSize = 128;

// What a thumbnail is checked against: the file's modification time (whole
// seconds) and size when the thumbnail was made.
struct ThumbnailStamp {
    long long mtime = 0;
    long long size = 0;
};

class CThumbnailCache {
public:
    // The cache of the environment: $XDG_CACHE_HOME/thumbnails when that is
    // an absolute path, else $HOME/.cache/thumbnails; none without either.
    CThumbnailCache();
    // A cache in the given "thumbnails" folder.
    explicit CThumbnailCache(std::string root);

    const std::string& Root() const { return m_strRoot; }
    bool Usable() const { return !m_strRoot.empty(); }
    // True for a path inside the cache: its files never get thumbnails.
    bool Holds(const std::string& path) const;

    // "file://" and the absolute path, percent-encoded as a file URI's path.
    static std::string UriOf(const std::string& path);
    // The thumbnail file of the URI in the folder kind ("large", "normal").
    std::string FileFor(const std::string& uri, const char* kind) const;
    // The stamp of the file now; false when it cannot be read.
    static bool Stamp(const std::string& path, ThumbnailStamp* stamp);

    // A valid thumbnail of the file made when it had the stamp, or a null
    // image. full gets the picture's size when the thumbnail names it
    // (Thumb::Image::Width and Height), else the thumbnail's own size.
    QImage Read(const std::string& path, const ThumbnailStamp& stamp, win::SIZE* full = nullptr) const;
    // Stores the image (at most 256 pixels a side) as the file's large
    // thumbnail: a temporary file of mode 0600 in the same folder renamed
    // over the old one, the folders made with mode 0700. False when it
    // could not be written or the file is inside the cache.
    bool Write(const std::string& path, const ThumbnailStamp& stamp, const QImage& image, win::SIZE full) const;

private:
    std::string m_strRoot;
};
