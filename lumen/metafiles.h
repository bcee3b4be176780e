// The library's one loaded drawing: Windows metafiles (plain or with a
// placeable header), enhanced metafiles and saved clipboard files of
// Windows 3.x and NT, loaded by FileTypeCode, drawn on a screen or printer
// DC into ViewerContext.DrawRect, rendered into a bitmap, handed to the
// clipboard, converted between the two metafile kinds and printed. Every
// operation loads, uses and releases the drawing within the call. The
// readers bound every entry, record and header by the bytes the file holds.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <string>

#include "platform/gdi/metafile.h"

namespace lumen {

constexpr win::WORD kFileTypeClipboard = 20;
constexpr win::WORD kFileTypeWmf = 21;
constexpr win::WORD kFileTypeEmf = 22;

enum class DrawTarget { Screen, Printer };

// By ViewerContext.FileType; 0 when the file is not a drawing of its type
// (a clipboard file's text or DIB, an unreadable file).
int LoadDrawing(const char* path);
bool DrawingLoaded();
bool DrawingIsEnhanced();
void DrawDrawing(win::HDC dc, DrawTarget target);
void ReleaseDrawing();

// Export 16: draws the file into the window; the loader's answer.
int PlayMeta(win::HWND window, const char* path);

// For CreateImageFromFile: the drawing in ViewerContext.CurrentBitmap (a
// bitmap or DIB of a clipboard file stays as the current image); the
// loader's answer.
int RenderDrawingToBitmap(const char* path);

// For the clipboard copy: CF_ENHMETAFILE (an enhanced handle, no longer
// the library's) or CF_METAFILEPICT (a shareable METAFILEPICT block); 0
// when the file holds no drawing.
struct ClipboardPicture {
    win::UINT format = 0;
    win::HANDLE handle = nullptr;
};
ClipboardPicture ClipboardMetafile(const char* path);

// For conversions: a memory metafile of the drawing (enhanced when the
// drawing is), played with the whole screen as target.
struct RecordedDrawing {
    bool enhanced = false;
    win::HMETAFILE wmf = nullptr;
    win::HENHMETAFILE emf = nullptr;
};
RecordedDrawing RecordedMetafile(const char* path);

int WmfToEmfFile(win::HMETAFILE metafile, const char* path);
int EmfToWmfFile(win::HDC reference, win::HENHMETAFILE metafile, const char* path);
// The bounding box the next placeable file is written with.
void SetPlaceableBounds(short left, short top, short right, short bottom);
int WritePlaceableWmf(const char* path, win::HMETAFILE metafile);
int AddPlaceableHeader(const char* source, const char* destination);
int CopyFileBytes(const char* source, const char* destination);

// Codes 20 and 21: 0, or 1 when no printer or a job failed or was
// cancelled; a clipboard file's DIB or text goes to the image or text printer.
int PrintMetafile(win::HWND owner, const char* path);
// Codes 80 to 99: the converter plug-in's metafile (1 when there is none).
int PrintPluginMetafile(win::HWND owner, const char* path);
win::HMETAFILE PluginMetafile(const char* path);

} // namespace lumen
