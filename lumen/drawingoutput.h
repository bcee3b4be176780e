// What the vector renderers (CGM, WPG, EPS) share around their drawing
// loops: the file read whole into a locked movable block, the page
// rectangle of a print job, the print loop with the PRINTING dialog, and
// the metafile picture handed to the clipboard.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "platform/gdi/metafile.h"

namespace lumen {

// Files above this size are refused as memory that cannot be had.
constexpr std::size_t kDrawingFileMax = 256u << 20;

// A drawing file in a zero-filled movable block, locked while held.
class DrawingFile {
public:
    DrawingFile() = default;
    DrawingFile(const DrawingFile&) = delete;
    DrawingFile& operator=(const DrawingFile&) = delete;
    ~DrawingFile() { Free(); }

    enum class Result { Read, Unreadable, NoMemory };
    // Sets ViewerContext.DocFileSize; NoMemory has shown message 483.
    Result Read(const char* path);
    void Free();

    const std::uint8_t* data() const { return m_data; }
    std::size_t size() const { return m_size; }

private:
    win::HGLOBAL m_block = nullptr;
    std::uint8_t* m_data = nullptr;
    std::size_t m_size = 0;
};

// The drawing area of a printed page in device units: the configured
// margins for print option 3703, else the printable area.
win::RECT DrawingPageRect(win::HDC printer);

// One document per ViewerContext.Copies with the PRINTING dialog and the
// abort procedure; `page` draws one copy into the page rectangle.
// `prepare`, run once the printer is there, may refuse (result 0).
// Result: 1 without a printer, when a job could not start or was
// cancelled; else 0.
int PrintDrawing(const char* path, const std::function<bool()>& prepare,
                 const std::function<void(win::HDC dc, const win::RECT& page)>& page);

// A shareable METAFILEPICT block for the clipboard: MM_ANISOTROPIC with
// the size of `area` (device units of the screen) in 0.01 mm, the y
// extent negated. Null when no memory.
win::HGLOBAL MetafilePictBlock(win::HMETAFILE metafile, const win::RECT& area);

// Empties the clipboard for `owner` and leaves the block there as
// CF_METAFILEPICT (the clipboard's from then on); false when it could not
// be opened (the block and its metafile are freed then).
bool PutMetafilePict(win::HWND owner, win::HGLOBAL block);

// The whole screen at (0, 0), the area recorded metafiles are drawn into.
win::RECT ScreenArea();

// A preview window's drawing: draw runs on the window's DC clipped to the
// drawing area; its result, 0 without a context or a DC.
int DrawClippedToPreview(win::HWND window, const std::function<int(win::HDC)>& draw);

// How far from the device origin a shape may reach and still be drawn:
// the drawing layer builds a shape's pixels row by row, and no page or
// screen comes near this, so a hostile file's giant shapes cost nothing.
constexpr int kDeviceReach = 1 << 14; // A4 at 1200 dpi is 14,032 rows
// Whether all points (logical units) lie within the reach on the device.
bool WithinReach(win::HDC dc, const win::POINT* points, std::size_t count);
bool WithinReach(win::HDC dc, int left, int top, int right, int bottom);
// A box (logical units, any corner order) cut to the reach; false when
// nothing of it is left.
bool CutToReach(win::HDC dc, win::RECT* box);

} // namespace lumen
