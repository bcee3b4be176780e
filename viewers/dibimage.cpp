/*
 * Holds a picture as a global DIB block with its GDI palette, selection and undo steps, and loads,
 * edits, draws and stores it. SetDIB and Create set the cached width, height, depth and stride,
 * and Bits compares these with the block before it hands out the rows. Pixel work then runs
 * through PixelAddress, GetPixel and SetPixel with that pointer. Flip, Mirror, Rotate90 and
 * ChangePalette first push a copy of the image, which Undo and Redo move between two lists.
 * Loading picks a reader by type number, converts compressed or unusual depths, and ends in
 * SetDIB, which takes the block over.
 */
#include "viewers/dibimage.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_set>

#include <QString>

#include "core/app.h"
#include "filemanager/viewoptions.h"
#include "lumen/binding.h"
#include "lumen/jpegrows.h"
#include "lumen/photocd.h"
#include "platform/base/clipboard.h"
#include "platform/base/memory.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/clipboardquery.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/gdiplus.h"
#include "platform/gdi/icon.h"
#include "platform/gdi/metafile.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/palette.h"
#include "shared/bmpreader.h"
#include "shared/dibconversion.h"
#include "shared/dibhelpers.h"
#include "shared/dibpalette.h"
#include "shared/pcxreader.h"
#include "shared/tga.h"
#include "shared/viewercontext.h"
#include "viewers/imagerect.h"
#include "viewers/imagestrings.h"
#include "viewers/sprite.h"

using namespace win;

namespace viewers {

namespace {

bool PaletteDevice() { return g_pViewerContext && g_pViewerContext->PaletteDevice; }

// Room for a LOGPALETTE with 256 entries, which needs 4 + 256 * 4 = 1028 bytes. Store writes a
// block of this size and Load accepts no longer one.
constexpr std::size_t kPaletteBlock = 1032;

bool Editable(int bpp) { return bpp == 1 || bpp == 4 || bpp == 8 || bpp == 24; }

COLORREF Rgb(BYTE r, BYTE g, BYTE b) { return COLORREF(r) | COLORREF(g) << 8 | COLORREF(b) << 16; }

HPALETTE PaletteFromEntries(const std::vector<PALETTEENTRY>& entries) {
    if (entries.empty())
        return nullptr;
    std::vector<std::uint8_t> block(4 + 4 * entries.size());
    auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
    lp->palVersion = 0x300;
    lp->palNumEntries = static_cast<WORD>(entries.size());
    std::memcpy(lp->palPalEntry, entries.data(), 4 * entries.size());
    return CreatePalette(lp);
}

// A null palette gives an empty list, and a smaller one gives just the entries it has, so callers
// can test an index against size().
std::vector<PALETTEENTRY> PaletteEntries(HPALETTE palette) {
    std::vector<PALETTEENTRY> out(256);
    const UINT n = palette ? GetPaletteEntries(palette, 0, 256, out.data()) : 0;
    out.resize(n);
    return out;
}

} // namespace

CDibImage::CDibImage() : UndoLimit(g_optViewUndoLevel) {}

CDibImage::CDibImage(const CDibImage& source, BOOL full) : UndoLimit(g_optViewUndoLevel) {
    CopyStateFrom(source, full != FALSE);
}

CDibImage::~CDibImage() { Clear(); }

// The order matters: SetDIB may select the whole picture and clears ExtraData, so the selection
// and the extra bytes are copied after it. The palette is not copied; SetDIB builds it anew from
// the duplicated block.
void CDibImage::CopyStateFrom(const CDibImage& source, bool pixels) {
    TargetBitCount = source.TargetBitCount;
    Sprite = source.Sprite;
    FileCompression = source.FileCompression;
    FileBitCount = source.FileBitCount;
    if (pixels && source.Dib)
        SetDIB(DuplicateGlobalBlock(source.Dib));
    if (source.Area) {
        const RECT r = source.GetImageRect();
        SetWorkingArea(source.Area->Clone(&r));
    }
    SelectionActive = source.SelectionActive;
    ExtraData = source.ExtraData;
    OwnerDocument = source.OwnerDocument;
}

void CDibImage::Assign(const CDibImage& source) {
    Clear();
    CopyStateFrom(source, true);
    UndoLimit = g_optViewUndoLevel;
}

// Width, Height and BitCount keep their values. TakeStep relies on that when it puts the same
// block back: SetDIB finds the rectangle unchanged and leaves the restored selection alone.
void CDibImage::Clear() {
    SetWorkingArea(nullptr);
    if (Palette)
        DeleteObject(Palette);
    Palette = nullptr;
    if (Dib)
        GlobalFree(Dib);
    Dib = nullptr;
    ExtraData.clear();
}

void CDibImage::SetWorkingArea(CWorkingArea* area) {
    if (Area && Area != area) {
        Area->Reset();
        delete Area;
    }
    Area = area;
}

void CDibImage::SelectAll() {
    const RECT r = GetImageRect();
    SetWorkingArea(new CRectWorkingArea(r, r, FALSE));
}

// Takes ownership of the block and of the palette if one is given; both are freed with the image.
// A null block is refused and changes nothing. Passing the block already held is allowed and only
// reads its header again. The selection survives when the picture's rectangle stays the same;
// otherwise everything is selected.
int CDibImage::SetDIB(HGLOBAL dib, HPALETTE palette) {
    if (!dib)
        return 0;
    const RECT before = GetImageRect();
    if (Palette)
        DeleteObject(Palette);
    Palette = nullptr;
    if (Dib && Dib != dib)
        GlobalFree(Dib);
    ExtraData.clear();
    Dib = dib;
    const void* h = GlobalLock(dib);
    Width = h ? static_cast<int>(DIBPixelWidth(h)) : 0;
    Height = h ? std::abs(static_cast<int>(DIBPixelHeight(h))) : 0;
    m_topDown = h && GetDIBHeaderKind(h) >= 40 && static_cast<const BITMAPINFOHEADER*>(h)->biHeight < 0;
    if (h)
        GlobalUnlock(dib);
    BitCount = GetBitCount();
    // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 units, so
    // 16 bytes. The 64-bit product keeps wide pictures from overflowing.
    Stride = static_cast<int>((std::int64_t(Width) * BitCount + 31) / 32 * 4);
    if (!Area || !SameRect(before, GetImageRect()))
        SelectAll();
    if (Sprite) {
        Sprite->Rect.right = Sprite->Rect.left + Width;
        Sprite->Rect.bottom = Sprite->Rect.top + Height;
    }
    if (palette)
        Palette = palette;
    else if (BitCount <= 8 || PaletteDevice())
        BuildPalette();
    return 1;
}

// Swaps the block only. Size, depth, stride and palette stay, so the new block must have the same
// shape; otherwise Bits returns null.
int CDibImage::ReplaceDIB(HGLOBAL dib) {
    if (!dib)
        return 0;
    if (Dib && Dib != dib)
        GlobalFree(Dib);
    Dib = dib;
    return 1;
}

// Hands the block to the caller, who must free it or pass it on. Clear and the destructor then
// have no block to free.
HGLOBAL CDibImage::DetachDIB() {
    HGLOBAL dib = Dib;
    Dib = nullptr;
    return dib;
}

void CDibImage::BuildPalette() {
    if (Palette)
        DeleteObject(Palette);
    Palette = nullptr;
    if (!Dib)
        return;
    std::vector<std::uint8_t> work(kPaletteBlock);
    const int kind = PaletteDevice() ? g_optViewPaletteType : 2;
    Palette = MakeDIBPalette(Dib, reinterpret_cast<LOGPALETTE*>(work.data()), kind, 256, 0);
}

// Makes a zeroed, bottom-up picture. The given palette is copied and stays the caller's, unlike in
// SetDIB. It must not be this image's own Palette, because Clear deletes that before the entries
// are read. Without one, pictures of up to 8 bits get the halftone palette.
int CDibImage::Create(int width, int height, int bpp, HPALETTE palette) {
    Clear();
    if (width <= 0 || height <= 0 || !DibWithinSizeCap(width, height, bpp))
        return 0;
    std::vector<PALETTEENTRY> entries;
    if (palette) {
        entries = PaletteEntries(palette);
        Palette = PaletteFromEntries(entries);
    } else if (bpp < 9 || PaletteDevice()) {
        Palette = CreateHalftonePalette(nullptr);
        entries = PaletteEntries(Palette);
    }
    const int colours = ColorCount(bpp);
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(bpp);
    header.biClrUsed = static_cast<DWORD>(colours);
    Width = width;
    Height = height;
    BitCount = bpp;
    Stride = static_cast<int>((std::int64_t(width) * bpp + 31) / 32 * 4);
    m_topDown = false;
    SelectAll();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                                40 + std::size_t(colours) * 4 + std::size_t(Stride) * std::size_t(height));
    if (!block)
        return 0;
    auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
    std::memcpy(p, &header, 40);
    auto* table = reinterpret_cast<RGBQUAD*>(p + 40);
    // The table may be larger than the palette, as with 256 colours and a 16-entry palette; the
    // remaining entries stay black from the zeroed block.
    const std::size_t n = std::min<std::size_t>(std::size_t(colours), entries.size());
    for (std::size_t i = 0; i < n; ++i)
        table[i] = RGBQUAD{entries[i].peBlue, entries[i].peGreen, entries[i].peRed, 0};
    GlobalUnlock(block);
    Dib = block;
    return 1;
}

int CDibImage::GetBitCount() const {
    if (!Dib)
        return 0;
    const auto* h = static_cast<const std::uint8_t*>(GlobalLock(Dib));
    int bits = 0;
    const DWORD kind = h ? GetDIBHeaderKind(h) : 0;
    // The 12-byte core header has its bit count as a 16-bit value at offset 10; the headers of 40
    // bytes and more share the BITMAPINFOHEADER layout.
    if (kind == 12)
        bits = h[10] | h[11] << 8;
    else if (kind >= 40)
        bits = reinterpret_cast<const BITMAPINFOHEADER*>(h)->biBitCount;
    GlobalUnlock(Dib);
    return bits;
}

bool CDibImage::IsRLE() const {
    if (!Dib)
        return false;
    const auto* h = static_cast<const BITMAPINFOHEADER*>(GlobalLock(Dib));
    // 1 is BI_RLE8 and 2 is BI_RLE4; a core header has no compression field, so it is not asked.
    const bool rle = h && GetDIBHeaderKind(h) >= 40 && (h->biCompression == 1 || h->biCompression == 2);
    GlobalUnlock(Dib);
    return rle;
}

bool CDibImage::CanEdit() const { return Dib && !IsRLE() && Editable(BitCount); }

int CDibImage::ColorCount(int bpp) { return bpp == 1 ? 2 : bpp == 4 ? 16 : bpp == 8 ? 256 : 0; }

// Returns null unless the block's own header agrees with the cached size, depth and stride,
// because PixelAddress computes with the cached values and would otherwise reach outside the rows.
std::uint8_t* CDibImage::Bits() const {
    if (!Dib)
        return nullptr;
    void* h = GlobalLock(Dib);
    DibView view;
    const bool ok = h && ViewDib(h, &view) && view.info.width == Width && view.info.height == Height &&
                    view.info.bitsPerPixel == BitCount && view.info.stride == std::size_t(Stride);
    GlobalUnlock(Dib);
    // Our blocks never move, so the rows stay where they are after the unlock.
    return ok ? view.bits : nullptr;
}

// Null for a point outside the picture or a depth that is not editable, which is how callers get
// their clipping. Loops pass the pointer from Bits so that the block is not locked and checked
// again for each pixel.
std::uint8_t* CDibImage::PixelAddress(int x, int y, std::uint8_t* pixels) const {
    if (y < 0 || y >= Height || x < 0 || x >= Width || !Editable(BitCount))
        return nullptr;
    if (!pixels)
        pixels = Bits();
    if (!pixels)
        return nullptr;
    // Bottom-up rows are stored last line first: with a height of 100, y = 0 is stored row 99.
    // Several pixels share a byte below 8 bits, so x = 13 lies in byte 1 at 1 bit and in byte 6 at
    // 4 bits.
    const int stored = m_topDown ? y : Height - 1 - y;
    std::uint8_t* row = pixels + std::size_t(stored) * std::size_t(Stride);
    switch (BitCount) {
    case 1: return row + x / 8;
    case 4: return row + x / 2;
    case 8: return row + x;
    default: return row + std::size_t(x) * 3;
    }
}

// Gives the raw value: an index up to 8 bits, a COLORREF at 24 bits, where the stored order blue,
// green, red is turned round. The leftmost pixel is in the highest bits, so x = 13 at 1 bit is
// read with a shift by 7 - 5 = 2. On a failure value is left untouched.
int CDibImage::GetPixel(int x, int y, DWORD* value, std::uint8_t* pixels) const {
    std::uint8_t* p = PixelAddress(x, y, pixels);
    if (!p)
        return 0;
    switch (BitCount) {
    case 1: *value = (*p >> (7 - x % 8)) & 1; break;
    case 4: *value = x % 2 ? (*p & 0x0F) : (*p >> 4); break;
    case 8: *value = *p; break;
    default: *value = Rgb(p[2], p[1], p[0]); break;
    }
    return 1;
}

// The counterpart of GetPixel, with the same raw values. Below 8 bits only the pixel's own bits
// change, since the byte also holds its neighbours.
int CDibImage::SetPixel(int x, int y, DWORD value, std::uint8_t* pixels) {
    std::uint8_t* p = PixelAddress(x, y, pixels);
    if (!p)
        return 0;
    switch (BitCount) {
    case 1: {
        const std::uint8_t bit = static_cast<std::uint8_t>(0x80 >> (x % 8));
        *p = value ? (*p | bit) : (*p & ~bit);
        break;
    }
    case 4:
        if (x % 2)
            *p = static_cast<std::uint8_t>((*p & 0xF0) | (value & 0x0F));
        else
            *p = static_cast<std::uint8_t>((*p & 0x0F) | (value & 0x0F) << 4);
        break;
    case 8: *p = static_cast<std::uint8_t>(value); break;
    default:
        p[0] = static_cast<std::uint8_t>(value >> 16);
        p[1] = static_cast<std::uint8_t>(value >> 8);
        p[2] = static_cast<std::uint8_t>(value);
        break;
    }
    return 1;
}

// The GDI palette comes first and the block's own colour table is read only when there is none.
// Both lists are in the order of the pixel indices.
std::vector<PALETTEENTRY> CDibImage::Entries() const {
    if (Palette)
        return PaletteEntries(Palette);
    std::vector<PALETTEENTRY> out;
    if (!Dib)
        return out;
    void* h = GlobalLock(Dib);
    DibView view;
    if (h && ViewDib(h, &view, true))
        for (const RGBQUAD& q : view.info.colours)
            out.push_back(PALETTEENTRY{q.rgbRed, q.rgbGreen, q.rgbBlue, 0});
    GlobalUnlock(Dib);
    return out;
}

// A value above 8 bits is a colour already and passes through. An index beyond the entries gives
// black.
COLORREF CDibImage::ColourOf(DWORD value, const std::vector<PALETTEENTRY>& entries) const {
    if (BitCount > 8)
        return value;
    if (value < entries.size())
        return Rgb(entries[value].peRed, entries[value].peGreen, entries[value].peBlue);
    return 0;
}

// Without a GDI palette the entry with the smallest squared distance wins, and the first of equals
// is kept. An empty table gives 0, as does a failed GDI lookup.
DWORD CDibImage::NearestIndex(COLORREF colour) const {
    if (Palette) {
        const UINT i = GetNearestPaletteIndex(Palette, colour);
        return i == CLR_INVALID ? 0 : i;
    }
    const std::vector<PALETTEENTRY> entries = Entries();
    DWORD best = 0;
    long bestDistance = -1;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const long dr = long(entries[i].peRed) - long(colour & 0xFF);
        const long dg = long(entries[i].peGreen) - long((colour >> 8) & 0xFF);
        const long db = long(entries[i].peBlue) - long((colour >> 16) & 0xFF);
        const long d = dr * dr + dg * dg + db * db;
        if (bestDistance < 0 || d < bestDistance) {
            bestDistance = d;
            best = static_cast<DWORD>(i);
        }
    }
    return best;
}

// Pastes at the target point, converting between depths where needed. A transparent value of -1
// means none, and the mask is asked in source coordinates. Columns left of either picture are cut
// off here; other points outside are refused by PixelAddress, directly or through GetPixel and
// SetPixel.
int CDibImage::PasteInto(CDibImage* target, int tx, int ty, int width, int height, int sx, int sy,
                         long transparent, int opacity, const CWorkingArea* mask) const {
    if (!target || width <= 0 || height <= 0)
        return 0;
    const std::vector<PALETTEENTRY> sourceEntries = BitCount <= 8 ? Entries() : std::vector<PALETTEENTRY>();
    // Both offsets move together so that the pixels keep their relation: sx = -3, tx = 10 and
    // width 20 become sx = 0, tx = 13 and width 17.
    if (sx < 0) {
        const int over = -sx;
        sx += over;
        tx += over;
        width -= over;
    }
    if (tx < 0) {
        const int over = -tx;
        tx += over;
        sx += over;
        width -= over;
    }
    if (width <= 0 || opacity == 0)
        return 0;
    std::uint8_t* from = Bits();
    std::uint8_t* to = target->Bits();
    if (!from || !to)
        return 0;
    const int targetBits = target->BitCount;
    const bool sameDepth = targetBits == BitCount;
    int result = 0;
    // With nothing to mix, mask or convert, whole rows are copied. The width must be clipped on
    // the right first, because PixelAddress checks only the first pixel of the row. Below 8 bits a
    // row may begin inside a byte, so those depths take the slow way. Indices are copied as they
    // are, and memmove allows a row to overlap itself.
    if (opacity == 100 && transparent == -1 && !mask && sameDepth && BitCount >= 8) {
        width = std::min(width, Width - sx);
        width = std::min(width, target->Width - tx);
        if (width <= 0)
            return 0;
        const std::size_t bytes = std::size_t(width) * BitCount / 8;
        for (int r = 0; r < height; ++r) {
            // Rows above or below either picture have no address: skipped.
            std::uint8_t* s = PixelAddress(sx, sy + r, from);
            std::uint8_t* d = target->PixelAddress(tx, ty + r, to);
            if (!s || !d)
                continue;
            std::memmove(d, s, bytes);
            result = 1;
        }
        return result;
    }
    // Reading the target's colours once here saves doing so for each mixed pixel.
    const std::vector<PALETTEENTRY> targetEntries =
        targetBits <= 8 && opacity != 100 ? target->Entries() : std::vector<PALETTEENTRY>();
    for (int r = 0; r < height; ++r)
        for (int c = 0; c < width; ++c) {
            const int x = sx + c, y = sy + r;
            DWORD raw;
            if (!GetPixel(x, y, &raw, from))
                continue;
            if (mask && !mask->Contains(POINT{x, y}))
                continue;
            DWORD value = raw;
            if (opacity == 100 && transparent == -1) {
                // Between equal depths the raw value goes over unchanged. Otherwise it becomes a
                // colour first and then, for a target of up to 8 bits, the nearest index there.
                if (!sameDepth && BitCount <= 8)
                    value = ColourOf(raw, sourceEntries);
                if (targetBits <= 8 && !sameDepth)
                    value = target->NearestIndex(value);
            } else if (opacity == 100) {
                if (BitCount <= 8)
                    value = ColourOf(raw, sourceEntries);
                if (long(value) == transparent)
                    continue;
                if (targetBits <= 8)
                    value = target->NearestIndex(value);
            } else {
                if (long(raw) == transparent)
                    continue;
                DWORD under;
                if (!target->GetPixel(tx + c, ty + r, &under, to))
                    continue;
                const COLORREF a = BitCount <= 8 ? ColourOf(raw, sourceEntries) : raw;
                const COLORREF b = targetBits <= 8 ? target->ColourOf(under, targetEntries) : under;
                COLORREF mixed = 0;
                // Mixes each channel by percent: 200 over 100 at opacity 25 is (200 * 25 + 100 *
                // 75) / 100 = 125. Indices cannot be mixed, so both pixels were turned into
                // colours above.
                for (int shift = 0; shift < 24; shift += 8) {
                    const int ca = (a >> shift) & 0xFF, cb = (b >> shift) & 0xFF;
                    mixed |= COLORREF((ca * opacity + cb * (100 - opacity)) / 100 & 0xFF) << shift;
                }
                value = targetBits <= 8 ? target->NearestIndex(mixed) : mixed;
            }
            result = target->SetPixel(tx + c, ty + r, value, to);
        }
    return result;
}

// Without a rectangle it copies the selection: the target has the size of its bounding rectangle,
// and points outside the shape keep the zero from Create. With a rectangle the selection is not
// asked. The target's former contents are lost.
int CDibImage::CopyArea(CDibImage* target, const RECT* rect) const {
    if (!Dib || !target)
        return 0;
    const RECT r = rect ? *rect : (Area ? Area->BoundingRect() : GetImageRect());
    if (!target->Create(r.right - r.left, r.bottom - r.top, BitCount, Palette))
        return 0;
    {
        const void* from = GlobalLock(Dib);
        void* to = GlobalLock(target->Dib);
        // Create filled the table from the palette; the source's own table replaces it so that the
        // copied indices keep their colours. The source header may be longer than 40 bytes, so its
        // table starts after its own header size.
        const std::size_t bytes = std::min(ColorTableBytes(from), ColorTableBytes(to));
        if (from && to && GetDIBHeaderKind(from) >= 40)
            std::memcpy(static_cast<std::uint8_t*>(to) + 40,
                        static_cast<const std::uint8_t*>(from) + GetDIBHeaderKind(from), bytes);
        GlobalUnlock(target->Dib);
        GlobalUnlock(Dib);
    }
    std::uint8_t* from = Bits();
    std::uint8_t* to = target->Bits();
    if (!from || !to)
        return 1;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            if (!rect && Area && !Area->Contains(POINT{x, y}))
                continue;
            DWORD v;
            if (GetPixel(x, y, &v, from))
                target->SetPixel(x - r.left, y - r.top, v, to);
        }
    return 1;
}

// The copy frees its block at the end of the scope, so the clipboard gets a duplicate. After a
// successful SetClipboardData the system owns that duplicate; otherwise it is freed here. The
// clipboard has been emptied by then even when the result is 0.
int CDibImage::CopyToClipboard(HWND owner) const {
    if (!Dib || !OpenClipboard(owner))
        return 0;
    EmptyClipboard();
    int result = 0;
    CDibImage copy;
    if (CopyArea(&copy, nullptr)) {
        HGLOBAL block = DuplicateGlobalBlock(copy.Dib);
        if (block && SetClipboardData(CF_DIB, block))
            result = 1;
        else if (block)
            GlobalFree(block);
    }
    CloseClipboard();
    return result;
}

int CDibImage::Draw(HDC dc, const RECT* target, const RECT* source, HPALETTE palette) const {
    const RECT whole = GetImageRect();
    const RECT to = target ? *target : whole;
    const RECT from = source ? *source : whole;
    if (!Dib || RectEmpty(to) || RectEmpty(from))
        return 0;
    // The dithered video drawing path of palette screens has no stand-in:
    // the halftone stretch of the DIB painter serves every screen.
    return PaintDIBAuto(dc, &to, Dib, &from, palette ? palette : Palette);
}

// Works in place within the selection. The undo step comes first, since it must hold the picture
// before any pixel moves. With no rows to work on or no selection inside the picture it still
// returns 1.
int CDibImage::Flip() {
    if (!Dib)
        return 0;
    PushUndo(kImgFlipText, TRUE);
    std::uint8_t* pixels = Bits();
    RECT b{};
    if (!pixels || !Area || !IntersectRects(&b, Area->BoundingRect(), GetImageRect()))
        return 1;
    // Pairs rows from the outside in: for rows 2 to 6 it swaps 2 with 6 and 3 with 5, and row 4
    // stays. Both pixels are read before either is written. In a shape that is not a rectangle
    // each selected pixel moves to the opposite row even if the shape does not cover it there.
    for (int k = 0; b.top + k < b.bottom - 1 - k; ++k) {
        const int y1 = b.top + k, y2 = b.bottom - 1 - k;
        for (int x = b.left; x < b.right; ++x) {
            DWORD v1 = 0, v2 = 0;
            const bool r1 = Area->Contains(POINT{x, y1}) && GetPixel(x, y1, &v1, pixels);
            const bool r2 = Area->Contains(POINT{x, y2}) && GetPixel(x, y2, &v2, pixels);
            if (r1)
                SetPixel(x, y2, v1, pixels);
            if (r2)
                SetPixel(x, y1, v2, pixels);
        }
    }
    return 1;
}

int CDibImage::Mirror() {
    if (!Dib)
        return 0;
    PushUndo(kImgMirrorText, TRUE);
    std::uint8_t* pixels = Bits();
    RECT b{};
    if (!pixels || !Area || !IntersectRects(&b, Area->BoundingRect(), GetImageRect()))
        return 1;
    // The same pairing as in Flip, with columns in place of rows; a middle column stays where it
    // is.
    for (int k = 0; b.left + k < b.right - 1 - k; ++k) {
        const int x1 = b.left + k, x2 = b.right - 1 - k;
        for (int y = b.top; y < b.bottom; ++y) {
            DWORD v1 = 0, v2 = 0;
            const bool r1 = Area->Contains(POINT{x1, y}) && GetPixel(x1, y, &v1, pixels);
            const bool r2 = Area->Contains(POINT{x2, y}) && GetPixel(x2, y, &v2, pixels);
            if (r1)
                SetPixel(x2, y, v1, pixels);
            if (r2)
                SetPixel(x1, y, v2, pixels);
        }
    }
    return 1;
}

// Turns clockwise. A selection as large as the picture gives a new picture with width and height
// exchanged; a smaller one is turned about its centre within the picture. Each failure takes the
// undo step back before it returns 0.
int CDibImage::Rotate90() {
    if (!Dib)
        return 0;
    PushUndo(kImgRotateText, TRUE);
    const RECT b = Area ? Area->BoundingRect() : GetImageRect();
    std::uint8_t* pixels = Bits();
    if (!pixels) {
        Undo();
        return 0;
    }
    if (b.right - b.left == Width && b.bottom - b.top == Height) {
        CDibImage turned;
        if (!turned.Create(Height, Width, BitCount, Palette)) {
            Undo();
            return 0;
        }
        {
            const void* from = GlobalLock(Dib);
            void* to = GlobalLock(turned.Dib);
            const std::size_t bytes = std::min(ColorTableBytes(from), ColorTableBytes(to));
            if (GetDIBHeaderKind(from) >= 40)
                std::memcpy(static_cast<std::uint8_t*>(to) + 40,
                            static_cast<const std::uint8_t*>(from) + GetDIBHeaderKind(from), bytes);
            GlobalUnlock(turned.Dib);
            GlobalUnlock(Dib);
        }
        std::uint8_t* to = turned.Bits();
        for (int y = 0; y < Height; ++y)
            for (int x = 0; x < Width; ++x) {
                DWORD v;
                // Row y becomes column Height - 1 - y: in a picture 4 wide and 3 high, the top
                // left point 0, 0 goes to 2, 0, the top right of the turned one.
                if (GetPixel(x, y, &v, pixels))
                    turned.SetPixel(Height - 1 - y, x, v, to);
            }
        // Detaching first keeps the destructor of the temporary image from freeing the block that
        // this image now owns.
        SetDIB(turned.DetachDIB());
        return 1;
    }
    // The turned area overlaps the old one, so the pixels are read from a copy and not from rows
    // already written to.
    CDibImage selection;
    if (!CopyArea(&selection, nullptr)) {
        Undo();
        return 0;
    }
    std::uint8_t* from = selection.Bits();
    const int cx = b.left + (b.right - b.left) / 2;
    const int cy = b.top + (b.bottom - b.top) / 2;
    for (int y = b.top; y < b.bottom; ++y)
        for (int x = b.left; x < b.right; ++x) {
            if (!Area->Contains(POINT{x, y}))
                continue;
            DWORD v;
            // For a selection from 10, 20 to 14, 22 the centre is 12, 21, and the pixel 10, 20
            // goes to 12 + 21 - 1 - 20 = 12 and 10 - 12 + 21 = 19. Points that fall outside the
            // picture are dropped by SetPixel.
            if (selection.GetPixel(x - b.left, y - b.top, &v, from))
                SetPixel(cx + cy - 1 - y, x - cx + cy, v, pixels);
        }
    // A polygon's outline is not turned, so the whole picture is selected instead. For other
    // shapes the new rectangle follows the pixels: the example above becomes 11, 19 to 13, 23, so
    // 4 by 2 turns into 2 by 4.
    if (Area->IsPolygon()) {
        SelectAll();
    } else {
        const RECT turned{cx + cy - b.bottom, b.left + cy - cx, cx + cy - b.top, b.left + cy - cx + (b.right - b.left)};
        SetWorkingArea(new CRectWorkingArea(turned, turned, FALSE));
    }
    return 1;
}

// The pixels are mapped to the new palette before the old one is replaced. The image keeps a
// palette made from the entries, so the one passed in stays the caller's. A null palette or a
// failed mapping is undone and gives 0.
int CDibImage::ChangePalette(HPALETTE palette) {
    if (!Dib)
        return 0;
    PushUndo(kImgChangePaletteText, TRUE);
    HGLOBAL mapped = palette ? RemapDIBToPalette(Dib, palette) : nullptr;
    if (!mapped) {
        Undo();
        return 0;
    }
    ReplaceDIB(mapped);
    if (Palette)
        DeleteObject(Palette);
    Palette = PaletteFromEntries(PaletteEntries(palette));
    return 1;
}

// Counts different raw pixel values, so in a picture with a palette it counts the indices in use,
// even where two of them have the same colour. The reservation is capped at about a million values
// to limit the memory taken ahead.
std::uint32_t CDibImage::CountColors() const {
    if (!Dib)
        return 0;
    void* h = GlobalLock(Dib);
    DibView view;
    std::uint32_t count = 0;
    if (h && ViewDib(h, &view)) {
        std::unordered_set<std::uint32_t> seen;
        seen.reserve(std::size_t(std::max(1, std::min(Width * Height, 1 << 20))));
        for (int y = 0; y < view.info.height; ++y) {
            const std::uint8_t* row = view.Row(y);
            for (int x = 0; x < view.info.width; ++x)
                if (seen.insert(ReadRawPixel(row, x, view.info.bitsPerPixel)).second)
                    ++count;
        }
    }
    GlobalUnlock(Dib);
    return count;
}

HBITMAP CDibImage::CreateDDB() const { return Dib ? DIBToDDB(Dib, Palette) : nullptr; }

// Room is made before the step is added: with a limit of 3 and three steps stored, the oldest goes
// first. A limit of 0 or less stores nothing. A full step copies the pixels; otherwise just the
// state around them is kept, which is enough when an edit leaves the pixels alone.
int CDibImage::PushUndo(const std::string& text, BOOL full) {
    if (UndoLimit <= 0)
        return 0;
    while (UndoList.size() >= std::size_t(UndoLimit))
        UndoList.erase(UndoList.begin());
    auto node = std::make_unique<CUndoNode>();
    node->Image = std::make_unique<CDibImage>(*this, full);
    node->Text = text.empty() ? StepText : text;
    node->Full = full;
    UndoList.push_back(std::move(node));
    return 1;
}

int CDibImage::PushUndo(UINT stringId, BOOL full) { return PushUndo(ImageText(stringId), full); }

namespace {

// Takes the last step of `from` into the picture; the state it replaces
// goes to the end of `to`.
int TakeStep(CDibImage* image, std::vector<std::unique_ptr<CUndoNode>>& from,
             std::vector<std::unique_ptr<CUndoNode>>& to) {
    if (from.empty())
        return 0;
    std::unique_ptr<CUndoNode> step = std::move(from.back());
    from.pop_back();
    // The present state is saved with the same fullness as the step, so that the opposite command
    // can restore just as much. This has to happen before Assign replaces it.
    auto back = std::make_unique<CUndoNode>();
    back->Image = std::make_unique<CDibImage>(*image, step->Full);
    back->Text = step->Text;
    back->Full = step->Full;
    to.push_back(std::move(back));
    // A step without pixels must not cost the picture its block. Assign clears the image and would
    // free it, so the block is detached before and set again after, when SetDIB also rebuilds the
    // palette.
    HGLOBAL kept = step->Full ? nullptr : image->DetachDIB();
    image->Assign(*step->Image);
    if (kept)
        image->SetDIB(kept);
    return 1;
}

} // namespace

int CDibImage::Undo() { return TakeStep(this, UndoList, RedoList); }
int CDibImage::Redo() { return TakeStep(this, RedoList, UndoList); }

// Reads in the order of Store: length and block, palette length and palette, target depth, extra
// bytes. A length of 0 ends the reading at once. Until SetDIB takes the block, each way out has to
// free it.
void CDibImage::Load(CArchiveReader& archive) {
    const std::uint32_t length = archive.ReadU32();
    if (!length || archive.Failed())
        return;
    // Checked before the allocation, so a damaged length cannot ask for more memory than the
    // archive has bytes left.
    if (length > archive.Remaining()) {
        archive.Fail();
        return;
    }
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE, length);
    if (!dib) {
        archive.Skip(length);
        archive.Fail();
        return;
    }
    archive.Read(GlobalLock(dib), length);
    GlobalUnlock(dib);
    const std::uint32_t paletteLength = archive.ReadU32();
    std::vector<std::uint8_t> paletteBlock;
    if (paletteLength > kPaletteBlock || archive.Failed()) {
        GlobalFree(dib);
        archive.Fail();
        return;
    }
    if (paletteLength) {
        paletteBlock.assign(kPaletteBlock, 0);
        if (archive.Read(paletteBlock.data(), paletteLength) != paletteLength) {
            GlobalFree(dib);
            return;
        }
    }
    // The record's picture must hold its header, table and rows within L.
    bool sound;
    {
        void* h = GlobalLock(dib);
        DibView view;
        sound = ViewDib(h, &view, true);
        GlobalUnlock(dib);
    }
    // A block that does not hold a whole picture is dropped, but the reading goes on, so that the
    // archive stays in step with the fields that follow.
    if (!sound) {
        GlobalFree(dib);
    } else {
        HPALETTE palette = nullptr;
        if (paletteLength >= 4) {
            auto* lp = reinterpret_cast<LOGPALETTE*>(paletteBlock.data());
            // The stored count may not exceed the entries actually read: a length of 1032 leaves
            // room for (1032 - 4) / 4 = 257, which is then capped at 256.
            const std::size_t room = (paletteLength - 4) / 4;
            lp->palNumEntries = static_cast<WORD>(std::min<std::size_t>({lp->palNumEntries, room, 256}));
            lp->palVersion = 0x300;
            if (lp->palNumEntries)
                palette = CreatePalette(lp);
        }
        SetDIB(dib, palette);
    }
    TargetBitCount = archive.ReadI32();
    const std::uint32_t extra = archive.ReadU32();
    if (extra > archive.Remaining()) {
        archive.Fail();
        return;
    }
    // Filled only after SetDIB, which clears ExtraData.
    ExtraData.resize(extra);
    if (extra)
        archive.Read(ExtraData.data(), extra);
}

void CDibImage::Store(CArchiveWriter& archive) const {
    if (!Dib)
        return;
    const std::size_t size = GlobalSize(Dib);
    archive.WriteU32(static_cast<std::uint32_t>(size));
    archive.Write(GlobalLock(Dib), size);
    GlobalUnlock(Dib);
    if (Palette) {
        // The palette is written as a block of fixed size, with zeros after the last entry; Load
        // takes the number of entries from its head.
        std::vector<std::uint8_t> block(kPaletteBlock, 0);
        auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = static_cast<WORD>(GetPaletteEntries(Palette, 0, 256, lp->palPalEntry));
        archive.WriteU32(kPaletteBlock);
        archive.Write(block.data(), block.size());
    } else {
        archive.WriteU32(0);
    }
    archive.WriteI32(TargetBitCount);
    archive.WriteU32(static_cast<std::uint32_t>(ExtraData.size()));
    archive.Write(ExtraData.data(), ExtraData.size());
}

// The loader.

HGLOBAL ReadJpegToDIB(const char* path) {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rows;
    if (!path || !lumen::DecodeJpegRowsBgr(path, &width, &height, &rows))
        return nullptr;
    const std::size_t line = std::size_t(width) * 3;
    // Adding width % 4 pads the row to a multiple of 4, because 3 * width + width differs from it
    // by a multiple of 4: a width of 5 gives 15 + 1 = 16, a width of 6 gives 18 + 2 = 20.
    const std::size_t stride = line + std::size_t(width % 4);
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + stride * std::size_t(height));
    if (!block)
        return nullptr;
    auto* p = static_cast<std::uint8_t*>(GlobalLock(block));
    BITMAPINFOHEADER header{};
    header.biSize = 40;
    header.biWidth = width;
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = 24;
    std::memcpy(p, &header, 40);
    // The decoded rows come top first and the DIB has a positive height, so they are stored in
    // reverse.
    for (int y = 0; y < height; ++y)
        std::memcpy(p + 40 + std::size_t(height - 1 - y) * stride, rows.data() + std::size_t(y) * line, line);
    GlobalUnlock(block);
    return block;
}

HGLOBAL LoadPhotoCDImage(const char* path, int resolution) {
    lumen::PcdImage* image = nullptr;
    if (!path || lumen::PcdOpen(path, &image) != 0)
        return nullptr;
    if (resolution < 0 || resolution > 6)
        resolution = 3;
    std::uint32_t available = 0;
    lumen::PcdGetResolutions(image, &available);
    lumen::PcdSetResolution(image, resolution);
    lumen::PcdSetOutputFormat(image, lumen::kPcdTrueColour);
    HGLOBAL dib = nullptr;
    const std::int16_t loaded = lumen::PcdLoad(image, &dib);
    lumen::PcdClose(image);
    if (loaded != 0) {
        // A failed load may still have left a block behind.
        if (dib)
            GlobalFree(dib);
        return nullptr;
    }
    return dib;
}

namespace {

// Chooses the way in by type number; a type in neither list gives null. GDI+ takes wide paths, so
// the name is converted from the local 8-bit encoding. A bitmap made from an HBITMAP is a copy,
// which is why the HBITMAP can be deleted at once.
gdiplus::GpBitmap* GdiplusLoadBitmap(const char* path, int fileType) {
    gdiplus::GpBitmap* bitmap = nullptr;
    if (fileType == 201 || fileType == 202 || fileType == 203 || fileType == 209 || fileType == 22) {
        const std::wstring wide = QString::fromLocal8Bit(path).toStdWString();
        gdiplus::GdipCreateBitmapFromFileICM(wide.c_str(), &bitmap);
    } else if (fileType == 1 || fileType == 21) {
        HBITMAP picture = LoadPictureAsBitmap(path, nullptr);
        if (picture) {
            gdiplus::GdipCreateBitmapFromHBITMAP(picture, nullptr, &bitmap);
            DeleteObject(picture);
        }
    }
    if (bitmap && gdiplus::GdipGetLastStatus(bitmap) != gdiplus::Ok) {
        gdiplus::GdipDisposeImage(bitmap);
        bitmap = nullptr;
    }
    return bitmap;
}

// Consumes the bitmap: it is deleted whether or not the conversion works.
HGLOBAL FromBitmap(HBITMAP bitmap) {
    if (!bitmap)
        return nullptr;
    HGLOBAL dib = DDBToDIB(bitmap, nullptr);
    DeleteObject(bitmap);
    return dib;
}

template <unsigned N>
HGLOBAL LibraryReader(const char* path) {
    // Without the optional library the result is null, and the caller treats that like a file that
    // could not be read.
    if (!lumen::Library::IsLoaded())
        return nullptr;
    auto reader = lumen::Library::Get<N>();
    return reader ? reader(nullptr, path) : nullptr;
}

constexpr unsigned kTiffReader = 37;
constexpr unsigned kGifReader = 40;
constexpr unsigned kPngReader = 65;

} // namespace

HBITMAP GdiplusLoadHBITMAP(const char* path, int fileType) {
    gdiplus::GpBitmap* bitmap = GdiplusLoadBitmap(path, fileType);
    if (!bitmap)
        return nullptr;
    HBITMAP out = nullptr;
    // The last argument is the background as ARGB, so transparent parts come out on opaque white.
    if (gdiplus::GdipCreateHBITMAPFromBitmap(bitmap, &out, 0xFFFFFFFF) != gdiplus::Ok)
        out = nullptr;
    gdiplus::GdipDisposeImage(bitmap);
    return out;
}

// Knows only the signatures of GIF and JPEG and returns 0 for anything else. A hit is also written
// to the shared context's FileType, so the call has an effect beyond its result.
int SniffImageType(const char* path) {
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
        return 0;
    std::uint8_t start[110] = {};
    const std::size_t got = std::fread(start, 1, sizeof start, file);
    std::fclose(file);
    int type = 0;
    if (got >= 3 && std::memcmp(start, "GIF", 3) == 0)
        type = 202;
    else if (got >= 3 && start[0] == 0xFF && start[1] == 0xD8 && start[2] == 0xFF)
        type = 203;
    if (!type)
        return 0;
    if (g_pViewerContext)
        g_pViewerContext->FileType = static_cast<std::uint16_t>(type);
    return type;
}

// Tries the file as an icon or cursor first and then as a Windows metafile. The stop flag is
// looked at on entry and again before the metafile is built. The caller owns the returned bitmap.
HBITMAP LoadPictureAsBitmap(const char* path, const int* stop) {
    if (!path || (stop && *stop))
        return nullptr;
    // Icons (and cursors) over white at their own size.
    if (HCURSOR icon = LoadCursorFromFileA(path)) {
        const QImage image = gdi::IconImage(icon, 0xFFFFFFFF);
        DestroyCursor(icon);
        return image.isNull() ? nullptr : gdi::BitmapFromImage(image);
    }
    // WMF, placeable or plain, played at screen resolution (96 pixels per inch).
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return nullptr;
    std::vector<BYTE> bytes;
    BYTE buffer[65536];
    std::size_t n;
    // Stops taking in data once 64 MiB are held, so a huge file cannot fill the memory.
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0 && bytes.size() < (64u << 20))
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);
    gdi::PlaceableHeader placeable;
    const bool framed = gdi::ReadPlaceableHeader(bytes.data(), bytes.size(), &placeable) && placeable.inch > 0;
    // The placeable header takes 22 bytes and is not part of the metafile proper; the standard
    // header after it takes 18, so a file with nothing beyond them is refused.
    const std::size_t skip = framed ? 22 : 0;
    if (bytes.size() <= skip + 18)
        return nullptr;
    long width = 0, height = 0;
    METAFILEPICT picture{MM_ANISOTROPIC, 0, 0, nullptr};
    if (framed) {
        // The frame is given in units of which inch make up one inch: 2880 units at 1440 are 2
        // inches, so 192 pixels and 5080 hundredths of a millimetre, the unit METAFILEPICT
        // expects.
        width = long(placeable.right - placeable.left) * 96 / placeable.inch;
        height = long(placeable.bottom - placeable.top) * 96 / placeable.inch;
        picture.xExt = static_cast<LONG>(long(placeable.right - placeable.left) * 2540 / placeable.inch);
        picture.yExt = static_cast<LONG>(long(placeable.bottom - placeable.top) * 2540 / placeable.inch);
    }
    if (stop && *stop)
        return nullptr;
    HENHMETAFILE metafile = SetWinMetaFileBits(static_cast<UINT>(bytes.size() - skip), bytes.data() + skip, nullptr,
                                               framed && picture.xExt > 0 && picture.yExt > 0 ? &picture : nullptr);
    if (!metafile)
        return nullptr;
    // Without a usable frame the size is taken from the bounds of the converted metafile.
    if (!framed || width <= 0 || height <= 0) {
        const SIZE size = gdi::EnhMetaFileBoundsSize(metafile);
        width = size.cx;
        height = size.cy;
    }
    HBITMAP bitmap = gdi::RenderEnhMetaFileOverWhite(metafile, width, height);
    DeleteEnhMetaFile(metafile);
    return bitmap;
}

// For GIF, JPEG and PNG the reader in GDI+ comes first and another one follows if it fails.
// FileCompression and FileBitCount are reset on each call and filled only for type 201. On a
// failure the picture held before stays, since SetDIB is reached only with a new block.
int CDibImage::Load(const char* path, int fileType) {
    if (!path)
        return 0;
    HGLOBAL dib = nullptr;
    FileCompression = FileBitCount = 0;
    switch (fileType) {
    case 201: {
        DWORD compression = 0;
        WORD bits = 0;
        dib = hrbl::ReadBmpToDIB(path, &compression, &bits);
        if (dib) {
            FileCompression = static_cast<int>(compression);
            FileBitCount = bits;
        }
        break;
    }
    case 202:
        dib = FromBitmap(GdiplusLoadHBITMAP(path, 202));
        if (!dib)
            dib = LibraryReader<kGifReader>(path);
        break;
    case 203: {
        dib = FromBitmap(GdiplusLoadHBITMAP(path, 203));
        if (!dib) {
            // Opened only to see whether the file can be read at all; if not, the other decoder
            // and the signature check are skipped.
            std::FILE* file = std::fopen(path, "rb");
            if (!file)
                return 0;
            std::fclose(file);
            dib = ReadJpegToDIB(path);
        }
        break;
    }
    case 204: dib = LoadPhotoCDImage(path, lumen::kPcdBase); break;
    case 205: dib = hrbl::ReadPcxToDIB(path, nullptr); break;
    case 207: dib = hrbl::CTga().Read(path, nullptr); break;
    case 208: dib = LibraryReader<kTiffReader>(path); break;
    case 209:
        dib = FromBitmap(GdiplusLoadHBITMAP(path, 209));
        if (!dib)
            dib = LibraryReader<kPngReader>(path);
        break;
    default: return 0;
    }
    if (!dib) {
        const int sniffed = SniffImageType(path);
        if (sniffed == 202) {
            dib = FromBitmap(GdiplusLoadHBITMAP(path, fileType));
            if (!dib)
                dib = LibraryReader<kGifReader>(path);
        } else if (sniffed == 203) {
            dib = FromBitmap(GdiplusLoadHBITMAP(path, fileType));
        }
        if (!dib)
            return 0;
    }
    BITMAPINFOHEADER header{};
    const bool known = ReadDIBHeaderInfo(dib, &header) != 0;
    // Pixel access needs uncompressed rows of 1, 4, 8 or 24 bits. Anything else is converted, 16
    // and 32 bits to 24, and the shared context's save settings are changed to match. If the
    // conversion fails the block is kept as it was read, and CanEdit then refuses it.
    const bool plain = known && header.biCompression == BI_RGB && Editable(header.biBitCount);
    if (!plain) {
        int bits = 0;
        if (g_pViewerContext) {
            g_pViewerContext->SaveCompression = 0;
            if (header.biBitCount > 8 && header.biBitCount != 24)
                g_pViewerContext->SaveBitsPerPixel = 24;
            bits = g_pViewerContext->SaveBitsPerPixel;
        } else if (header.biBitCount > 8 && header.biBitCount != 24) {
            bits = 24;
        }
        HGLOBAL converted = ConvertDIB(dib, BI_RGB, bits, false, 2, 0);
        if (converted) {
            GlobalFree(dib);
            dib = converted;
        }
    }
    return SetDIB(dib);
}

} // namespace viewers
