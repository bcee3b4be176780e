// WordPerfect Graphics files of both generations: one loop walks the
// records of a file held in memory and draws them through a transform that
// fits the picture, centred, into a target rectangle; the entry points give
// it a window, a bitmap, a metafile, the clipboard or a printer. Brushes,
// patterns and gradients are in wpgbrush.h. Every record is bounded by its
// length and the file: counts and points beyond them are not read.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/gdi/metafile.h"

namespace lumen {

class DrawingFile;

struct WpgTransform {
    double scaleX = 0;
    double scaleY = 0; // negative: WPG's y runs up
    int originX = 0;   // device position of the picture origin
    int originY = 0;
    int pictureX = 0; // the picture origin in WPG units
    int pictureY = 0;
};

// 1 when the file is a WPG file (ViewerContext.WpgVersion1 set for
// version 1); the block stays with the caller.
int ReadWPGFile(const char* path, DrawingFile* file);
// False when the picture has no size or its first record is not the start.
bool ComputeWPGTransform(const std::uint8_t* data, std::size_t size, WpgTransform* transform, win::RECT* fitted,
                         const win::RECT& target);
void DrawWPG(const std::uint8_t* data, std::size_t size, win::HDC dc, const WpgTransform& transform);

// Export 7.
int PreviewWPGFile(win::HWND window, const char* path);
win::HBITMAP WPGFileToBitmap(const char* path);
win::HMETAFILE WPGFileToMetafile(const char* path);
int WPGFileToWMF(const char* path, const char* metafilePath);
int WPGFileToClipboard(win::HWND owner, const char* path);
int PrintWPGFile(win::HWND owner, const char* path);

} // namespace lumen
