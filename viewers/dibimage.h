// The image editor's picture: one packed DIB with its display palette, its
// selection area and two lists of undo steps. Coordinates count from the
// picture's top-left pixel whatever the row order of the DIB. Every pixel
// operation works on a block that the shared DIB check has measured, so a
// damaged header cannot lead a read or write outside the block.
//
// Threads: an object belongs to one thread; ReadJpegToDIB and
// LoadPhotoCDImage keep no state and run on any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/archive.h"
#include "platform/base/types.h"
#include "platform/gdi/gditypes.h"
#include "viewers/workingarea.h"

namespace win {
class CDocument;
}

namespace viewers {

class CSprite;
class CDibImage;

inline constexpr win::ArchiveClass kDibImageClass{"CDibImage", 0};

struct CUndoNode {
    std::unique_ptr<CDibImage> Image;
    std::string Text;
    win::BOOL Full = win::FALSE;
};

class CDibImage {
public:
    CDibImage();
    CDibImage(const CDibImage& source, win::BOOL full);
    ~CDibImage();
    CDibImage(const CDibImage&) = delete;
    CDibImage& operator=(const CDibImage&) = delete;

    void Assign(const CDibImage& source);
    void Clear();
    int SetDIB(win::HGLOBAL dib, win::HPALETTE palette = nullptr);
    int ReplaceDIB(win::HGLOBAL dib);
    win::HGLOBAL DetachDIB();
    int Create(int width, int height, int bpp, win::HPALETTE palette);
    int Load(const char* path, int fileType);

    win::RECT GetImageRect() const { return win::RECT{0, 0, Width, Height}; }
    void SetWorkingArea(CWorkingArea* area);
    void SelectAll();
    CWorkingArea* GetArea() const { return Area; }

    int GetBitCount() const;
    bool IsRLE() const;
    bool CanEdit() const;
    static int ColorCount(int bpp);
    bool CanUndo() const { return !UndoList.empty(); }
    bool CanRedo() const { return !RedoList.empty(); }
    std::string GetUndoText() const { return UndoList.empty() ? std::string() : UndoList.back()->Text; }
    std::string GetRedoText() const { return RedoList.empty() ? std::string() : RedoList.back()->Text; }
    std::uint32_t CountColors() const;
    win::HBITMAP CreateDDB() const;

    // `pixels` is the first byte of the rows (Bits()), or null to look it up.
    std::uint8_t* PixelAddress(int x, int y, std::uint8_t* pixels = nullptr) const;
    int GetPixel(int x, int y, win::DWORD* value, std::uint8_t* pixels = nullptr) const;
    int SetPixel(int x, int y, win::DWORD value, std::uint8_t* pixels = nullptr);
    static int LowNibble(std::uint8_t b) { return b & 0x0F; }
    static int HighNibble(std::uint8_t b) { return b >> 4; }
    // The rows of an uncompressed picture that passed the DIB check, or null.
    std::uint8_t* Bits() const;

    int PasteInto(CDibImage* target, int tx, int ty, int width, int height, int sx, int sy, long transparent,
                  int opacity, const CWorkingArea* mask) const;
    int CopyArea(CDibImage* target, const win::RECT* rect) const;
    int CopyToClipboard(win::HWND owner) const;
    int Draw(win::HDC dc, const win::RECT* target, const win::RECT* source, win::HPALETTE palette) const;
    int Flip();
    int Mirror();
    int Rotate90();
    int ChangePalette(win::HPALETTE palette);
    void BuildPalette();

    int PushUndo(const std::string& text, win::BOOL full);
    int PushUndo(win::UINT stringId, win::BOOL full);
    int Undo();
    int Redo();

    // The image record; loading leaves the object empty for a record it
    // cannot take, and fails the archive for one that is damaged.
    void Load(win::CArchiveReader& archive);
    void Store(win::CArchiveWriter& archive) const;

    win::CDocument* OwnerDocument = nullptr;
    int FileCompression = 0;
    int FileBitCount = 0;
    CDrawLine LineSettings;
    win::HGLOBAL Dib = nullptr;
    win::HPALETTE Palette = nullptr;
    int Width = 0;
    int Height = 0;
    int Stride = 0;
    int BitCount = 0;
    CWorkingArea* Area = nullptr;
    int UndoLimit = 0;
    CSprite* Sprite = nullptr;
    int TargetBitCount = 24;
    std::vector<std::uint8_t> ExtraData;
    win::BOOL SelectionActive = win::FALSE;
    std::vector<std::unique_ptr<CUndoNode>> UndoList;
    std::vector<std::unique_ptr<CUndoNode>> RedoList;
    std::string StepText;

private:
    void CopyStateFrom(const CDibImage& source, bool pixels);
    // The colour (COLORREF) of a raw value of this picture.
    win::COLORREF ColourOf(win::DWORD value, const std::vector<win::PALETTEENTRY>& entries) const;
    win::DWORD NearestIndex(win::COLORREF colour) const;
    std::vector<win::PALETTEENTRY> Entries() const;
    bool m_topDown = false;
};

// Loader helpers.
win::HGLOBAL ReadJpegToDIB(const char* path);
win::HGLOBAL LoadPhotoCDImage(const char* path, int resolution);
win::HBITMAP GdiplusLoadHBITMAP(const char* path, int fileType);
int SniffImageType(const char* path);
// Icons and WMF as a bitmap at screen resolution; null when unreadable.
// `stop`, when given and set, gives up.
win::HBITMAP LoadPictureAsBitmap(const char* path, const int* stop);

} // namespace viewers
