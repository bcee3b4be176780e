// Device-context table, state, mapping, clipping and the pixel writers.
#include "platform/gdi/dcimpl.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "platform/base/filenumbers.h"
#include "platform/gdi/bitmap.h"

namespace win {
namespace gdi {
namespace {

// generation stays with the slot when its DC is deleted, which is how a handle to the old DC is
// told from one to the DC that next takes the slot.
struct DcSlot {
    std::uint32_t generation = 0;
    std::unique_ptr<DeviceContext> dc;
};

// The lock covers the table, not the device contexts: FindDC returns its pointer after releasing
// it. Each DC is held by a unique_ptr, so growth of the vector does not move it.
struct DcTable {
    std::mutex lock;
    std::vector<DcSlot> entries;
};

DcTable& Dcs() {
    static DcTable* table = new DcTable; // used until the process ends
    return *table;
}

// Takes ownership and returns the handle, or null when the table is full, in which case the DC is
// destroyed on return.
HDC AddDC(std::unique_ptr<DeviceContext> dc) {
    DcTable& t = Dcs();
    std::lock_guard guard(t.lock);
    std::size_t index = 0;
    while (index < t.entries.size() && t.entries[index].dc)
        ++index;
    if (index == t.entries.size()) {
        // The low 16 bits of a handle hold index + 1, so 0xFFFF slots are the most that can be
        // named.
        if (t.entries.size() >= 0xFFFF)
            return nullptr;
        t.entries.emplace_back();
    }
    DcSlot& slot = t.entries[index];
    // The count is kept to 24 bits and wraps to 0. Even then the handle is not null, because its
    // low half is at least 1.
    slot.generation = (slot.generation + 1) & 0xFFFFFF;
    slot.dc = std::move(dc);
    // The first DC in the first slot has generation 1 and index 0, giving handle 0x10001; after it
    // is deleted, the next one there gets 0x20001.
    return reinterpret_cast<HDC>((static_cast<std::uintptr_t>(slot.generation) << 16) | (index + 1));
}

void InitState(DeviceContext& dc) {
    dc.s.pen = GetStockObject(BLACK_PEN);
    dc.s.brush = GetStockObject(WHITE_BRUSH);
    dc.s.font = GetStockObject(SYSTEM_FONT);
    dc.s.palette = GetStockObject(DEFAULT_PALETTE);
}

// Keeps the shared pointer to the bitmap in the DC, so its pixels outlive the bitmap's handle
// while it is selected. Without bitmap data the surface is empty, and drawing is refused by the
// Valid and Visible tests.
void Select(DeviceContext& dc, const std::shared_ptr<Object>& bitmap) {
    dc.bitmapObject = bitmap;
    auto* b = DataOf<BitmapData>(bitmap);
    // A section that is not drawn on directly has its bits apart from the surface, so they are
    // fetched before the surface is used.
    if (b && b->section && !b->sectionDirect)
        b->PullSection();
    dc.surface = b ? b->GetSurface() : Surface{};
}

// GDI's isotropic rule: the viewport extent of the axis that would give the
// larger unit is shrunk so that a logical unit is as long on both axes.
void FixIsotropic(DeviceContext& dc) {
    DcState& s = dc.s;
    if (s.mapMode != MM_ISOTROPIC)
        return;
    double wx = std::abs(double(s.windowExtent.cx)), wy = std::abs(double(s.windowExtent.cy));
    double vx = std::abs(double(s.viewportExtent.cx)), vy = std::abs(double(s.viewportExtent.cy));
    if (wx == 0 || wy == 0 || vx == 0 || vy == 0)
        return;
    // The length of a logical unit in inches on each axis: pixels per unit divided by pixels per
    // inch. Comparing inches rather than pixels keeps units square on a device whose two
    // resolutions differ.
    double xUnit = vx / wx / dc.dpiX, yUnit = vy / wy / dc.dpiY;
    if (xUnit > yUnit) {
        // Solves for the x extent that makes both units equal. With window 100 by 100, viewport
        // 200 by 100 and equal resolutions, cx becomes 100 * 100 / 100 = 100. The sign is put back
        // so that a mirrored axis stays mirrored.
        LONG v = static_cast<LONG>(std::lround(vy * wx * dc.dpiX / (wy * dc.dpiY)));
        s.viewportExtent.cx = s.viewportExtent.cx < 0 ? -v : v;
    } else if (yUnit > xUnit) {
        LONG v = static_cast<LONG>(std::lround(vx * wy * dc.dpiY / (wx * dc.dpiX)));
        s.viewportExtent.cy = s.viewportExtent.cy < 0 ? -v : v;
    }
}

// One inch of logical units is mapped to one inch of pixels, with y negative so that it grows
// upwards. For 1440 units at 96 dpi, one pixel is 15 units.
void SetMetricExtents(DeviceContext& dc, int unitsPerInch) {
    dc.s.windowExtent = SIZE{unitsPerInch, unitsPerInch};
    dc.s.viewportExtent = SIZE{dc.dpiX, -dc.dpiY};
}

Region SurfaceRegion(const DeviceContext& dc) {
    return Region::FromRect(0, 0, dc.surface.width, dc.surface.height);
}

// A DC with no clip region is still limited by its surface, so callers get a real region in both
// cases.
Region EffectiveClip(const DeviceContext& dc) {
    return dc.s.clip ? Region::Combine(*dc.s.clip, SurfaceRegion(dc), RGN_AND) : SurfaceRegion(dc);
}

int ClipKind(const DeviceContext& dc) {
    return EffectiveClip(dc).Kind();
}

} // namespace

// Turns a handle into its DC, or null when the slot is empty or its generation has moved on. The
// pointer is valid until DeleteDC, and nothing here stops another thread from deleting the DC
// while it is in use.
DeviceContext* FindDC(HDC handle) {
    DeviceContext* dc = nullptr;
    {
        DcTable& t = Dcs();
        std::lock_guard guard(t.lock);
        auto value = reinterpret_cast<std::uintptr_t>(handle);
        std::size_t index = value & 0xFFFF;
        if (index == 0 || index > t.entries.size())
            return nullptr;
        DcSlot& slot = t.entries[index - 1];
        if (!slot.dc || slot.generation != static_cast<std::uint32_t>(value >> 16))
            return nullptr;
        dc = slot.dc.get();
    }
    // The caller may have written the bits of a section of another depth
    // since the last call: they are what this call reads and draws on.
    auto* b = DataOf<BitmapData>(dc->bitmapObject);
    // PullSection runs after the table lock is released, so copying a large section does not hold
    // up other DCs.
    if (b && b->section && !b->sectionDirect)
        b->PullSection();
    return dc;
}

// Subtraction and scaling are done in double, so extreme coordinates do not overflow. The window
// extent is a divisor; SetWindowExtEx refuses zero and the fixed modes set nonzero values.
double DeviceContext::Dx(double x) const {
    return (x - s.windowOrigin.x) * s.viewportExtent.cx / s.windowExtent.cx + s.viewportOrigin.x;
}
double DeviceContext::Dy(double y) const {
    return (y - s.windowOrigin.y) * s.viewportExtent.cy / s.windowExtent.cy + s.viewportOrigin.y;
}
double DeviceContext::ScaleX() const {
    return std::abs(double(s.viewportExtent.cx) / s.windowExtent.cx);
}
double DeviceContext::ScaleY() const {
    return std::abs(double(s.viewportExtent.cy) / s.windowExtent.cy);
}
// A file's coordinates under a file's mapping can leave a LONG's range:
// held to it rather than wrapped.
POINT DeviceContext::ToDevice(int x, int y) const {
    return POINT{hrbl::SaturatedCast<LONG>(std::round(Dx(x))), hrbl::SaturatedCast<LONG>(std::round(Dy(y)))};
}
// The inverse of ToDevice, and here the viewport extent is the divisor. Rounding in both
// directions means a point need not come back exactly.
POINT DeviceContext::ToLogical(int x, int y) const {
    double lx = (double(x) - s.viewportOrigin.x) * s.windowExtent.cx / s.viewportExtent.cx + s.windowOrigin.x;
    double ly = (double(y) - s.viewportOrigin.y) * s.windowExtent.cy / s.viewportExtent.cy + s.windowOrigin.y;
    return POINT{hrbl::SaturatedCast<LONG>(std::round(lx)), hrbl::SaturatedCast<LONG>(std::round(ly))};
}
// The corners are sorted after mapping, because a negative extent swaps them: under a metric mode
// the logical top and bottom change places.
RECT DeviceContext::DeviceBox(int left, int top, int right, int bottom) const {
    POINT a = ToDevice(left, top), b = ToDevice(right, bottom);
    return RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
}

std::uint32_t Rop2(int rop, std::uint32_t p, std::uint32_t d) {
    switch (rop) {
    case R2_COPYPEN: return p;
    case R2_NOT: return ~d & 0xFFFFFF;
    case R2_XORPEN: return (p ^ d) & 0xFFFFFF;
    case R2_NOP: return d;
    default: break;
    }
    // The codes run from 1 to 16, and code - 1 is a truth table with one bit for each pair of pen
    // and destination bits. R2_MASKPEN is 9, which gives 8: just the last term, p & d. The cases
    // above are shortcuts for common codes.
    unsigned t = static_cast<unsigned>(rop - 1) & 0xF;
    std::uint32_t r = 0;
    if (t & 1) r |= ~p & ~d;
    if (t & 2) r |= ~p & d;
    if (t & 4) r |= p & ~d;
    if (t & 8) r |= p & d;
    return r & 0xFFFFFF;
}

std::uint32_t Rop3(DWORD rop, std::uint32_t p, std::uint32_t s, std::uint32_t d) {
    // Bits 16 to 23 of the raster operation are its truth table, and the rest of the code is not
    // needed here. The cases below are shortcuts that agree with the general loop.
    unsigned t = (rop >> 16) & 0xFF;
    switch (t) {
    case 0xCC: return s;
    case 0xF0: return p;
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFF;
    case 0x55: return ~d & 0xFFFFFF;
    case 0x66: return (s ^ d) & 0xFFFFFF;
    case 0x88: return s & d;
    case 0xEE: return (s | d) & 0xFFFFFF;
    case 0x5A: return (p ^ d) & 0xFFFFFF;
    default: break;
    }
    std::uint32_t r = 0;
    // Bit i of the table is the result where pattern, source and destination bits spell i, pattern
    // highest. For 0xCA bits 1, 3, 6 and 7 are set, which gives the source where the pattern is 1
    // and the destination where it is 0.
    for (unsigned i = 0; i < 8; ++i)
        if (t & (1u << i))
            r |= ((i & 4) ? p : ~p) & ((i & 2) ? s : ~s) & ((i & 1) ? d : ~d);
    return r & 0xFFFFFF;
}

// Takes device coordinates. The bounds are tested before the clip, so PlotPixel can index the row
// without checks of its own.
bool Visible(const DeviceContext& dc, int x, int y) {
    if (x < 0 || y < 0 || x >= dc.surface.width || y >= dc.surface.height || !dc.surface.top)
        return false;
    return !dc.s.clip || dc.s.clip->Contains(x, y);
}

void PlotPixel(DeviceContext& dc, int x, int y, std::uint32_t pen) {
    if (!Visible(dc, x, y))
        return;
    std::uint32_t& d = dc.surface.Row(y)[x];
    // The top byte of the stored pixel is masked off, since the raster operations work on 24 bits
    // of colour.
    d = Rop2(dc.s.rop2, pen, d & 0xFFFFFF);
}

namespace {

// Each byte is a row of eight pixels with the highest bit leftmost. The row is picked by
// brush.hatch, which must be 0 to 5.
const std::uint8_t kHatch[6][8] = {
    {0xFF, 0, 0, 0, 0, 0, 0, 0},                             // horizontal
    {0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},         // vertical
    {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x02, 0x01},         // forward diagonal, down to the right
    {0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x80},         // backward diagonal, up to the right
    {0xFF, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80},         // cross
    {0x81, 0x42, 0x24, 0x18, 0x18, 0x24, 0x42, 0x81},         // diagonal cross
};

// The remainder of a negative number is negative in C++, so it is moved into 0..m-1: -3 modulo 8
// becomes 5. Without this a pattern would index before its first pixel to the left of or above the
// brush origin.
int Mod(int v, int m) {
    int r = v % m;
    return r < 0 ? r + m : r;
}

// Calls f(y, x0, x1) for the parts of the span inside the clip and surface.
template <typename F>
void ClippedSpan(const DeviceContext& dc, int y, int x0, int x1, F&& f) {
    if (y < 0 || y >= dc.surface.height)
        return;
    // Spans are half open: x1 is the first pixel not painted, so it may equal the surface width.
    x0 = std::max(x0, 0);
    x1 = std::min(x1, dc.surface.width);
    if (x0 >= x1)
        return;
    if (!dc.s.clip) {
        f(y, x0, x1);
        return;
    }
    // A clip row can have several pieces, so f may run more than once for one span, or not at all.
    for (const Region::Span& c : dc.s.clip->SpansAt(y)) {
        int a = std::max(x0, c.first), b = std::min(x1, c.second);
        if (a < b)
            f(y, a, b);
    }
}

} // namespace

// Returns false where the brush leaves the pixel alone, and then *out is not written. A pattern
// style needs brush.pattern to be set; PaintRegion checks that before it calls.
bool BrushPixel(const DeviceContext& dc, const BrushData& brush, int x, int y, std::uint32_t* out) {
    switch (brush.style) {
    case BS_SOLID: *out = PixelFromColour(brush.colour); return true;
    case BS_HATCHED: {
        // Tiles are anchored at the brush origin, not at the shape, so neighbouring shapes join
        // without a seam. With origin 0, x = 10 reads column 2 of the hatch, which is bit 5 of the
        // row.
        int px = Mod(x - dc.s.brushOrigin.x, 8), py = Mod(y - dc.s.brushOrigin.y, 8);
        if ((kHatch[brush.hatch][py] >> (7 - px)) & 1) {
            *out = PixelFromColour(brush.colour);
            return true;
        }
        // The gaps between hatch lines are filled with the background colour in opaque mode and
        // left untouched otherwise.
        if (dc.s.bkMode != OPAQUE)
            return false;
        *out = PixelFromColour(dc.s.bkColour);
        return true;
    }
    case BS_PATTERN:
    case BS_DIBPATTERN:
    case BS_DIBPATTERNPT: {
        const Pattern& p = *brush.pattern;
        int px = Mod(x - dc.s.brushOrigin.x, p.width), py = Mod(y - dc.s.brushOrigin.y, p.height);
        std::uint32_t v = p.pixels[static_cast<std::size_t>(py * p.width + px)];
        // A monochrome pattern: black bits take the text colour, white ones the background.
        *out = p.mono ? PixelFromColour(v ? dc.s.bkColour : dc.s.textColour) : v;
        return true;
    }
    default: return false;
    }
}

// The region is in device coordinates. This writes pixels without calling Touched, so the caller
// has to report the change afterwards.
void PaintRegion(DeviceContext& dc, const Region& region, const BrushData& brush) {
    if (brush.style == BS_NULL || !dc.surface.Valid())
        return;
    if ((brush.style == BS_PATTERN || brush.style == BS_DIBPATTERNPT || brush.style == BS_DIBPATTERN) && !brush.pattern)
        return;
    const int rop = dc.s.rop2;
    region.ForEachSpan([&](int y, int x0, int x1) {
        ClippedSpan(dc, y, x0, x1, [&](int yy, int a, int b) {
            std::uint32_t* row = dc.surface.Row(yy);
            // A solid brush with plain copy needs neither the old pixel nor a test for each pixel,
            // so the whole run is filled at once.
            if (brush.style == BS_SOLID && rop == R2_COPYPEN) {
                std::fill(row + a, row + b, PixelFromColour(brush.colour));
                return;
            }
            for (int x = a; x < b; ++x) {
                std::uint32_t p;
                if (BrushPixel(dc, brush, x, yy, &p))
                    row[x] = Rop2(rop, p, row[x] & 0xFFFFFF);
            }
        });
    });
}

void PaintRegionColour(DeviceContext& dc, const Region& region, COLORREF colour) {
    PaintRegion(dc, region, BrushData{BS_SOLID, colour, 0, nullptr});
}

// To be called after drawing, with device bounds. A section with separate bits is pushed first, so
// that it is up to date by the time the change hook runs.
void Touched(DeviceContext& dc, const RECT& bounds) {
    auto* b = DataOf<BitmapData>(dc.bitmapObject);
    if (b && b->section && !b->sectionDirect)
        b->PushSection();
    if (dc.changed)
        dc.changed(bounds);
}

void TouchedAll(DeviceContext& dc) {
    Touched(dc, RECT{0, 0, dc.surface.width, dc.surface.height});
}

// Returns a copy, and a null brush when the handle no longer finds one, so painting then does
// nothing rather than fail. CurrentPen falls back to a null pen in the same way.
BrushData CurrentBrush(const DeviceContext& dc) {
    auto o = FindObject(dc.s.brush, Kind::Brush);
    auto* b = DataOf<BrushData>(o);
    return b ? *b : BrushData{BS_NULL, 0, 0, nullptr};
}

PenData CurrentPen(const DeviceContext& dc) {
    auto o = FindObject(dc.s.pen, Kind::Pen);
    auto* p = DataOf<PenData>(o);
    return p ? *p : PenData{PS_NULL, 1, 0};
}

LOGFONTA CurrentFont(const DeviceContext& dc) {
    auto o = FindObject(dc.s.font, Kind::Font);
    auto* f = DataOf<FontData>(o);
    if (f)
        return f->font;
    // Text always needs a font, so the fallback is the stock system font rather than an empty
    // value.
    auto stock = FindObject(GetStockObject(SYSTEM_FONT), Kind::Font);
    return DataOf<FontData>(stock)->font;
}

// For a DC over pixels supplied by the caller. No bitmap is selected, so the section steps in
// FindDC and Touched do not apply; a resolution of zero or less becomes 96.
HDC CreateSurfaceDC(DcKind kind, Surface surface, int dpiX, int dpiY) {
    auto dc = std::make_unique<DeviceContext>();
    dc->kind = kind;
    dc->surface = surface;
    dc->dpiX = dpiX > 0 ? dpiX : 96;
    dc->dpiY = dpiY > 0 ? dpiY : 96;
    InitState(*dc);
    return AddDC(std::move(dc));
}

void SetDCSurface(HDC handle, Surface surface) {
    if (DeviceContext* dc = FindDC(handle))
        dc->surface = surface;
}

void SetDCChangeHook(HDC handle, std::function<void(const RECT&)> hook) {
    if (DeviceContext* dc = FindDC(handle))
        dc->changed = std::move(hook);
}

// An unknown handle is reported as Memory, so this cannot be used to test whether a handle is
// valid.
DcKind GetDCKind(HDC handle) {
    DeviceContext* dc = FindDC(handle);
    return dc ? dc->kind : DcKind::Memory;
}

} // namespace gdi

using gdi::DeviceContext;
using gdi::FindDC;

// Only the resolution is taken from the source; pens, mapping and clip start at their defaults. A
// null or unknown source keeps the default resolution.
HDC CreateCompatibleDC(HDC source) {
    auto dc = std::make_unique<DeviceContext>();
    dc->kind = gdi::DcKind::Memory;
    if (DeviceContext* from = source ? FindDC(source) : nullptr) {
        dc->dpiX = from->dpiX;
        dc->dpiY = from->dpiY;
    }
    gdi::InitState(*dc);
    // A memory DC starts with the default bitmap, so it has something to hand back when the
    // caller's first bitmap is selected.
    dc->s.bitmap = gdi::DefaultBitmap();
    gdi::Select(*dc, gdi::FindObject(dc->s.bitmap, gdi::Kind::Bitmap));
    return gdi::AddDC(std::move(dc));
}

BOOL DeleteDC(HDC handle) {
    std::unique_ptr<DeviceContext> doomed;
    {
        gdi::DcTable& t = gdi::Dcs();
        std::lock_guard guard(t.lock);
        auto value = reinterpret_cast<std::uintptr_t>(handle);
        std::size_t index = value & 0xFFFF;
        if (index == 0 || index > t.entries.size())
            return FALSE;
        gdi::DcSlot& slot = t.entries[index - 1];
        if (!slot.dc || slot.generation != static_cast<std::uint32_t>(value >> 16))
            return FALSE;
        // The DC is moved out under the lock but destroyed after it. The slot keeps its
        // generation, so the deleted handle is refused from now on.
        doomed = std::move(slot.dc);
    }
    // The sink runs outside the lock: the mutex is not recursive, so a sink that called a function
    // taking an HDC would otherwise deadlock.
    if (doomed->jobSink)
        doomed->jobSink(-1, nullptr);
    return TRUE;
}

// Returns the object it replaces, which the caller normally selects back later. The DC stores the
// handle; for a pen, brush or font the object is looked up again at each use.
HGDIOBJ SelectObject(HDC handle, HGDIOBJ object) {
    DeviceContext* dc = FindDC(handle);
    auto o = gdi::FindObject(object);
    if (!dc || !o)
        return nullptr;
    if (dc->recorder)
        if (o->kind == gdi::Kind::Pen || o->kind == gdi::Kind::Brush || o->kind == gdi::Kind::Font)
            gdi::RecordSelect(*dc, object, false);
    HGDIOBJ previous = nullptr;
    switch (o->kind) {
    case gdi::Kind::Pen: previous = dc->s.pen; dc->s.pen = object; break;
    case gdi::Kind::Brush: previous = dc->s.brush; dc->s.brush = object; break;
    case gdi::Kind::Font: previous = dc->s.font; dc->s.font = object; break;
    case gdi::Kind::Palette: return nullptr; // SelectPalette selects palettes
    case gdi::Kind::Region: {
        // A region goes into the clip instead of a slot of its own, so the return value is the
        // kind of the resulting clip cast to a handle, not a previous object.
        int kind = SelectClipRgn(handle, static_cast<HRGN>(object));
        return reinterpret_cast<HGDIOBJ>(static_cast<std::intptr_t>(kind));
    }
    case gdi::Kind::Bitmap:
        // Other kinds of DC draw on a surface that is not a selected bitmap, so they refuse one.
        if (dc->kind != gdi::DcKind::Memory)
            return nullptr;
        previous = dc->s.bitmap;
        dc->s.bitmap = object;
        gdi::Select(*dc, o);
        break;
    }
    return previous;
}

HGDIOBJ GetCurrentObject(HDC handle, UINT kind) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return nullptr;
    switch (kind) {
    case OBJ_PEN: return dc->s.pen;
    case OBJ_BRUSH: return dc->s.brush;
    case OBJ_FONT: return dc->s.font;
    case OBJ_PAL: return dc->s.palette;
    case OBJ_BITMAP: return dc->s.bitmap;
    default: return nullptr;
    }
}

int SaveDC(HDC handle) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return 0;
    if (dc->recorder)
        gdi::RecordValues(*dc, gdi::kSaveDC, {});
    // Copies the whole state and returns its level, counted from 1. The copy holds the handles of
    // the objects, not the objects themselves.
    dc->saved.push_back(dc->s);
    return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC handle, int level) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || level == 0)
        return FALSE;
    if (dc->recorder)
        gdi::RecordValues(*dc, gdi::kRestoreDC, {level});
    int count = static_cast<int>(dc->saved.size());
    // A negative level counts back from the newest: with three saved states, -1 means level 3 and
    // -3 means level 1.
    int target = level > 0 ? level : count + level + 1;
    if (target < 1 || target > count)
        return FALSE;
    HGDIOBJ bitmap = dc->s.bitmap;
    dc->s = dc->saved[static_cast<std::size_t>(target - 1)];
    // The restored state and those saved after it are dropped, so restoring level 1 of three
    // leaves the stack empty.
    dc->saved.resize(static_cast<std::size_t>(target - 1));
    // The surface and bitmapObject are not part of the saved state, so they must be set again when
    // the restored bitmap handle differs from the current one.
    if (dc->kind == gdi::DcKind::Memory && dc->s.bitmap != bitmap)
        gdi::Select(*dc, gdi::FindObject(dc->s.bitmap, gdi::Kind::Bitmap));
    return TRUE;
}

int GetDeviceCaps(HDC handle, int index) {
    DeviceContext* dc = handle ? FindDC(handle) : nullptr;
    int dpiX = dc ? dc->dpiX : 96, dpiY = dc ? dc->dpiY : 96;
    // A DC without a valid surface answers with its physical size. With no DC at all the answers
    // describe a 1920 by 1080 screen at 96 dpi.
    int width = dc ? (dc->surface.Valid() ? dc->surface.width : dc->physicalWidth) : 1920;
    int height = dc ? (dc->surface.Valid() ? dc->surface.height : dc->physicalHeight) : 1080;
    bool printer = dc && dc->kind == gdi::DcKind::Printer;
    switch (index) {
    case TECHNOLOGY: return printer ? DT_RASPRINTER : dc && dc->kind == gdi::DcKind::Metafile ? DT_METAFILE : DT_RASDISPLAY;
    // Pixels to millimetres through the resolution: 1920 * 25.4 / 96 = 508.
    case HORZSIZE: return static_cast<int>(std::lround(width * 25.4 / dpiX));
    case VERTSIZE: return static_cast<int>(std::lround(height * 25.4 / dpiY));
    case HORZRES: return width;
    case VERTRES: return height;
    case BITSPIXEL: return 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    case RASTERCAPS: return RC_STRETCHDIB;
    case LOGPIXELSX: return dpiX;
    case LOGPIXELSY: return dpiY;
    case SIZEPALETTE: return 0;
    case PHYSICALWIDTH: return printer ? dc->physicalWidth : 0;
    case PHYSICALHEIGHT: return printer ? dc->physicalHeight : 0;
    case PHYSICALOFFSETX: return printer ? dc->physicalOffsetX : 0;
    case PHYSICALOFFSETY: return printer ? dc->physicalOffsetY : 0;
    default: return 0;
    }
}

// The pixel writers in this file write straight to the surface, so there is no batch to send.
BOOL GdiFlush() {
    return TRUE;
}

// Makes a Set and Get pair for a plain state field. The check expression refers to the setter's
// value parameter, and a refused value returns 0 before it is recorded or stored.
#define HRBL_DC_SETTER(Name, Type, field, check, record)      \
    Type Set##Name(HDC handle, Type value) {                  \
        DeviceContext* dc = FindDC(handle);                   \
        if (!dc || !(check))                                  \
            return 0;                                         \
        if (dc->recorder)                                     \
            gdi::RecordValues(*dc, record, {static_cast<std::int32_t>(value)}); \
        Type previous = dc->s.field;                          \
        dc->s.field = value;                                  \
        return previous;                                      \
    }                                                         \
    Type Get##Name(HDC handle) {                              \
        DeviceContext* dc = FindDC(handle);                   \
        return dc ? dc->s.field : 0;                          \
    }

HRBL_DC_SETTER(BkMode, int, bkMode, value == OPAQUE || value == TRANSPARENT, gdi::kBkMode)
HRBL_DC_SETTER(ROP2, int, rop2, value >= R2_BLACK && value <= R2_WHITE, gdi::kRop2)
HRBL_DC_SETTER(PolyFillMode, int, fillMode, value == ALTERNATE || value == WINDING, gdi::kFillMode)
HRBL_DC_SETTER(StretchBltMode, int, stretchMode, value >= BLACKONWHITE && value <= HALFTONE, gdi::kStretchMode)
HRBL_DC_SETTER(TextAlign, UINT, textAlign, true, gdi::kTextAlign)
#undef HRBL_DC_SETTER

COLORREF SetTextColor(HDC handle, COLORREF colour) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return CLR_INVALID;
    if (dc->recorder)
        gdi::RecordValues(*dc, gdi::kTextColour, {static_cast<std::int32_t>(colour & 0xFFFFFF)});
    COLORREF previous = dc->s.textColour;
    // Just the 24 colour bits are kept, so a flag in the top byte, as PALETTERGB sets, is dropped
    // and cannot come back from GetTextColor.
    dc->s.textColour = colour & 0xFFFFFF;
    return previous;
}
COLORREF GetTextColor(HDC handle) {
    DeviceContext* dc = FindDC(handle);
    return dc ? dc->s.textColour : CLR_INVALID;
}
COLORREF SetBkColor(HDC handle, COLORREF colour) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return CLR_INVALID;
    if (dc->recorder)
        gdi::RecordValues(*dc, gdi::kBkColour, {static_cast<std::int32_t>(colour & 0xFFFFFF)});
    COLORREF previous = dc->s.bkColour;
    dc->s.bkColour = colour & 0xFFFFFF;
    return previous;
}
COLORREF GetBkColor(HDC handle) {
    DeviceContext* dc = FindDC(handle);
    return dc ? dc->s.bkColour : CLR_INVALID;
}

int SetArcDirection(HDC handle, int direction) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || (direction != AD_COUNTERCLOCKWISE && direction != AD_CLOCKWISE))
        return 0;
    if (dc->recorder)
        gdi::RecordValues(*dc, gdi::kArcDirection, {direction});
    int previous = dc->s.arcDirection;
    dc->s.arcDirection = direction;
    return previous;
}

BOOL SetBrushOrgEx(HDC handle, int x, int y, POINT* previous) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return FALSE;
    if (dc->recorder)
        gdi::RecordValues(*dc, gdi::kBrushOrg, {x, y});
    if (previous)
        *previous = dc->s.brushOrigin;
    dc->s.brushOrigin = POINT{x, y};
    return TRUE;
}

// The background flag has no effect. The palette is stored in the state and recorded, but the
// pixel writers here do not consult it.
HPALETTE SelectPalette(HDC handle, HPALETTE palette, BOOL) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !gdi::FindObject(palette, gdi::Kind::Palette))
        return nullptr;
    if (dc->recorder)
        gdi::RecordSelect(*dc, palette, true);
    HGDIOBJ previous = dc->s.palette;
    dc->s.palette = palette;
    return static_cast<HPALETTE>(previous);
}

UINT RealizePalette(HDC handle) {
    DeviceContext* dc = FindDC(handle);
    if (dc && dc->recorder)
        gdi::RecordValues(*dc, gdi::kRealize, {});
    // Pixels are stored as direct colours, so no system palette entry ever changes and the count
    // is 0.
    return dc ? 0 : GDI_ERROR;
}

int SetMapMode(HDC handle, int mode) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || mode < MM_TEXT || mode > MM_ANISOTROPIC)
        return 0;
    if (dc->recorder)
        gdi::RecordValues(*dc, gdi::kMapMode, {mode});
    int previous = dc->s.mapMode;
    // The fixed modes set their extents here. MM_ANISOTROPIC keeps those of the mode before it,
    // until the caller sets others.
    switch (mode) {
    case MM_TEXT:
        dc->s.windowExtent = SIZE{1, 1};
        dc->s.viewportExtent = SIZE{1, 1};
        break;
    case MM_LOMETRIC: gdi::SetMetricExtents(*dc, 254); break;
    case MM_HIMETRIC: gdi::SetMetricExtents(*dc, 2540); break;
    case MM_LOENGLISH: gdi::SetMetricExtents(*dc, 100); break;
    case MM_HIENGLISH: gdi::SetMetricExtents(*dc, 1000); break;
    case MM_TWIPS: gdi::SetMetricExtents(*dc, 1440); break;
    case MM_ISOTROPIC:
        // Coming from another mode, GDI starts from the metric extents.
        if (previous != MM_ISOTROPIC && previous != MM_ANISOTROPIC)
            gdi::SetMetricExtents(*dc, 254);
        break;
    default: break;
    }
    // The mode must be stored before FixIsotropic is called, because that function does nothing
    // unless the state already says MM_ISOTROPIC.
    dc->s.mapMode = mode;
    gdi::FixIsotropic(*dc);
    return previous;
}

int GetMapMode(HDC handle) {
    DeviceContext* dc = FindDC(handle);
    return dc ? dc->s.mapMode : 0;
}

BOOL SetWindowOrgEx(HDC handle, int x, int y, POINT* previous) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return FALSE;
    if (dc->recorder)
        gdi::RecordValues(*dc, gdi::kWindowOrg, {x, y});
    if (previous)
        *previous = dc->s.windowOrigin;
    dc->s.windowOrigin = POINT{x, y};
    return TRUE;
}

BOOL SetViewportOrgEx(HDC handle, int x, int y, POINT* previous) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return FALSE;
    if (dc->recorder)
        gdi::RecordValues(*dc, gdi::kViewportOrg, {x, y});
    if (previous)
        *previous = dc->s.viewportOrigin;
    dc->s.viewportOrigin = POINT{x, y};
    return TRUE;
}

BOOL OffsetViewportOrgEx(HDC handle, int dx, int dy, POINT* previous) {
    DeviceContext* dc = FindDC(handle);
    // Going through SetViewportOrgEx means that a recorder receives the resulting origin, not the
    // offset.
    return dc && SetViewportOrgEx(handle, dc->s.viewportOrigin.x + dx, dc->s.viewportOrigin.y + dy, previous);
}

BOOL OffsetWindowOrgEx(HDC handle, int dx, int dy, POINT* previous) {
    DeviceContext* dc = FindDC(handle);
    return dc && SetWindowOrgEx(handle, dc->s.windowOrigin.x + dx, dc->s.windowOrigin.y + dy, previous);
}

BOOL SetWindowExtEx(HDC handle, int x, int y, SIZE* previous) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return FALSE;
    if (dc->recorder)
        gdi::RecordValues(*dc, gdi::kWindowExt, {x, y});
    if (previous)
        *previous = dc->s.windowExtent;
    // In the fixed modes the call succeeds without changing anything; previous has been filled in
    // by then.
    if (dc->s.mapMode != MM_ISOTROPIC && dc->s.mapMode != MM_ANISOTROPIC)
        return TRUE;
    if (x == 0 || y == 0)
        return FALSE;
    dc->s.windowExtent = SIZE{x, y};
    // Only the viewport extent is adjusted, so in isotropic mode the window extent should be set
    // first. Window 200 by 100 and then viewport 200 by 100 stays as given; in the other order,
    // starting from the metric extents, the viewport ends as 100 by 50.
    gdi::FixIsotropic(*dc);
    return TRUE;
}

BOOL SetViewportExtEx(HDC handle, int x, int y, SIZE* previous) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return FALSE;
    if (dc->recorder)
        gdi::RecordValues(*dc, gdi::kViewportExt, {x, y});
    if (previous)
        *previous = dc->s.viewportExtent;
    if (dc->s.mapMode != MM_ISOTROPIC && dc->s.mapMode != MM_ANISOTROPIC)
        return TRUE;
    // Zero would make ToLogical divide by zero, so it is refused and the old extent stays.
    if (x == 0 || y == 0)
        return FALSE;
    dc->s.viewportExtent = SIZE{x, y};
    gdi::FixIsotropic(*dc);
    return TRUE;
}

BOOL GetWindowExtEx(HDC handle, SIZE* out) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !out)
        return FALSE;
    *out = dc->s.windowExtent;
    return TRUE;
}

BOOL GetViewportExtEx(HDC handle, SIZE* out) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !out)
        return FALSE;
    *out = dc->s.viewportExtent;
    return TRUE;
}

BOOL GetWindowOrgEx(HDC handle, POINT* out) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !out)
        return FALSE;
    *out = dc->s.windowOrigin;
    return TRUE;
}

BOOL GetViewportOrgEx(HDC handle, POINT* out) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !out)
        return FALSE;
    *out = dc->s.viewportOrigin;
    return TRUE;
}

// Converts the points in place. A count of zero or less succeeds and touches nothing, even with a
// null array.
BOOL LPtoDP(HDC handle, POINT* points, int count) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || (!points && count > 0))
        return FALSE;
    for (int i = 0; i < count; ++i)
        points[i] = dc->ToDevice(points[i].x, points[i].y);
    return TRUE;
}

BOOL DPtoLP(HDC handle, POINT* points, int count) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || (!points && count > 0))
        return FALSE;
    for (int i = 0; i < count; ++i)
        points[i] = dc->ToLogical(points[i].x, points[i].y);
    return TRUE;
}

int SelectClipRgn(HDC handle, HRGN region) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return ERROR;
    if (!region) {
        // No region means no clip beyond the surface itself.
        dc->s.clip.reset();
        return gdi::ClipKind(*dc);
    }
    Region r;
    if (!GetRegionData(region, &r))
        return ERROR;
    // The DC keeps a region value of its own, so deleting or changing the HRGN afterwards does not
    // affect the clip. The coordinates are taken as device pixels and are not mapped.
    dc->s.clip = std::move(r);
    return gdi::ClipKind(*dc);
}

int IntersectClipRect(HDC handle, int left, int top, int right, int bottom) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return ERROR;
    if (dc->recorder)
        gdi::RecordValues(*dc, gdi::kIntersectClip, {left, top, right, bottom});
    RECT box = dc->DeviceBox(left, top, right, bottom);
    Region rect = Region::FromRect(box.left, box.top, box.right, box.bottom);
    // Starting from the effective clip gives a DC without a clip region the surface as its base.
    // The rectangle is logical and was mapped above, so later changes to the mapping do not move
    // the clip.
    dc->s.clip = Region::Combine(gdi::EffectiveClip(*dc), rect, RGN_AND);
    return dc->s.clip->Kind();
}

int ExcludeClipRect(HDC handle, int left, int top, int right, int bottom) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return ERROR;
    if (dc->recorder)
        gdi::RecordValues(*dc, gdi::kExcludeClip, {left, top, right, bottom});
    RECT box = dc->DeviceBox(left, top, right, bottom);
    Region rect = Region::FromRect(box.left, box.top, box.right, box.bottom);
    // A difference needs something to subtract from, which is the surface when no clip was set.
    dc->s.clip = Region::Combine(gdi::EffectiveClip(*dc), rect, RGN_DIFF);
    return dc->s.clip->Kind();
}

int GetClipBox(HDC handle, RECT* box) {
    DeviceContext* dc = FindDC(handle);
    if (!dc || !box)
        return ERROR;
    Region clip = gdi::EffectiveClip(*dc);
    RECT d = clip.Bounds();
    // The box is returned in logical units. Its corners are sorted again because a mapping with y
    // upwards turns the device top into the larger logical value.
    POINT a = dc->ToLogical(d.left, d.top), b = dc->ToLogical(d.right, d.bottom);
    *box = RECT{std::min(a.x, b.x), std::min(a.y, b.y), std::max(a.x, b.x), std::max(a.y, b.y)};
    return clip.Kind();
}

BOOL PtVisible(HDC handle, int x, int y) {
    DeviceContext* dc = FindDC(handle);
    if (!dc)
        return FALSE;
    POINT p = dc->ToDevice(x, y);
    // The point is mapped to a device pixel first, so the answer agrees with what PlotPixel would
    // do at that pixel.
    return gdi::Visible(*dc, p.x, p.y) ? TRUE : FALSE;
}

} // namespace win
