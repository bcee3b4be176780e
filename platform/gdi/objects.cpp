// The object table and the pen, brush and stock-object calls.
#include "platform/gdi/objects.h"

#include <cstring>
#include <mutex>

#include "platform/gdi/dib.h"
#include "platform/gdi/palette.h"

namespace win {
namespace gdi {
namespace {

// Keeps GDI objects in a table of reusable slots and hands out handles that encode slot, kind and
// generation. The create calls check their arguments, build a data record and pass it to
// AddObject; lookups go through Locate, which rejects a handle whose parts no longer match its
// slot. FindObject returns shared ownership, so an object already looked up outlives its deletion.
// One non-recursive mutex guards the slots and the free list, so code holding it must not call
// AddObject or FindObject, nor be the first to call TheStock, which adds the stock objects through
// AddObject.
struct Slot {
    std::uint32_t generation = 0;
    std::shared_ptr<Object> object;
};

struct Table {
    std::mutex lock;
    std::vector<Slot> entries;
    std::vector<std::size_t> free;
};

Table& TheTable() {
    static Table* table = new Table; // used until the process ends
    return *table;
}

// A handle stores index + 1 in 20 bits, so 1,048,575 slots are the most it can name.
constexpr std::size_t kMaxObjects = (1u << 20) - 1;

// Bits 0 to 19 hold index + 1, which keeps a live handle from being null; bits 20 to 23 hold the
// kind, so Kind values must stay below 16; the generation sits above them. Index 4, a brush,
// generation 1 gives 0x1200005.
HGDIOBJ MakeHandle(std::size_t index, Kind kind, std::uint32_t generation) {
    auto value = (static_cast<std::uintptr_t>(generation) << 24) | (static_cast<std::uintptr_t>(kind) << 20) | (index + 1);
    return reinterpret_cast<HGDIOBJ>(value);
}

// The caller holds the table lock for as long as it uses the result, since the pointer leads into
// a vector that can move when it grows. A deleted handle still matches its slot's generation until
// the slot is reused, so the empty-object test is what rejects it in the meantime.
Slot* Locate(Table& t, HGDIOBJ handle) {
    auto value = reinterpret_cast<std::uintptr_t>(handle);
    std::size_t index = value & 0xFFFFF;
    if (index == 0 || index > t.entries.size())
        return nullptr;
    Slot& slot = t.entries[index - 1];
    if (!slot.object || slot.generation != static_cast<std::uint32_t>(value >> 24) ||
        static_cast<std::uintptr_t>(slot.object->kind) != ((value >> 20) & 0xF))
        return nullptr;
    return &slot;
}

HGDIOBJ AddStock(Kind kind, decltype(Object::data) data) {
    HGDIOBJ h = AddObject(kind, std::move(data));
    Table& t = TheTable();
    // AddObject has released the lock by now; until the flag is set here, the object counts as an
    // ordinary one.
    std::lock_guard guard(t.lock);
    if (Slot* s = Locate(t, h))
        s->object->stock = true;
    return h;
}

LOGFONTA StockFont(const char* face, int height, BYTE pitch) {
    LOGFONTA f{};
    f.lfHeight = height;
    f.lfWeight = 400;
    f.lfPitchAndFamily = pitch;
    std::strncpy(f.lfFaceName, face, sizeof f.lfFaceName - 1);
    return f;
}

struct Stock {
    // Entries that the constructor does not assign stay null, and GetStockObject returns them as
    // null.
    HGDIOBJ objects[18] = {};
    Stock() {
        auto solid = [](COLORREF c) { return BrushData{BS_SOLID, c, 0, nullptr}; };
        objects[WHITE_BRUSH] = AddStock(Kind::Brush, solid(RGB(255, 255, 255)));
        objects[LTGRAY_BRUSH] = AddStock(Kind::Brush, solid(RGB(192, 192, 192)));
        objects[GRAY_BRUSH] = AddStock(Kind::Brush, solid(RGB(128, 128, 128)));
        objects[DKGRAY_BRUSH] = AddStock(Kind::Brush, solid(RGB(64, 64, 64)));
        objects[BLACK_BRUSH] = AddStock(Kind::Brush, solid(RGB(0, 0, 0)));
        objects[NULL_BRUSH] = AddStock(Kind::Brush, BrushData{BS_NULL, 0, 0, nullptr});
        objects[WHITE_PEN] = AddStock(Kind::Pen, PenData{PS_SOLID, 1, RGB(255, 255, 255)});
        objects[BLACK_PEN] = AddStock(Kind::Pen, PenData{PS_SOLID, 1, RGB(0, 0, 0)});
        objects[NULL_PEN] = AddStock(Kind::Pen, PenData{PS_NULL, 1, 0});
        objects[OEM_FIXED_FONT] = AddStock(Kind::Font, FontData{StockFont("Terminal", 12, 1)});
        objects[ANSI_FIXED_FONT] = AddStock(Kind::Font, FontData{StockFont("Courier", 13, 1)});
        objects[ANSI_VAR_FONT] = AddStock(Kind::Font, FontData{StockFont("MS Sans Serif", 13, 2)});
        objects[SYSTEM_FONT] = AddStock(Kind::Font, FontData{StockFont("System", 16, 2)});
        // Two indexes share one handle, so this must come after SYSTEM_FONT is filled.
        objects[DEVICE_DEFAULT_FONT] = objects[SYSTEM_FONT];
        objects[DEFAULT_PALETTE] = AddStock(Kind::Palette, PaletteData{DefaultPaletteEntries()});
        objects[SYSTEM_FIXED_FONT] = AddStock(Kind::Font, FontData{StockFont("Fixedsys", 15, 1)});
        objects[DEFAULT_GUI_FONT] = AddStock(Kind::Font, FontData{StockFont("MS Shell Dlg", -11, 0)});
    }
};

const Stock& TheStock() {
    static const Stock* stock = new Stock;
    return *stock;
}

} // namespace

HGDIOBJ AddObject(Kind kind, decltype(Object::data) data) {
    // Nothing checks that kind agrees with the alternative held in data: FindObject filters on
    // kind while DataOf goes by the alternative, so callers must pass a matching pair.
    auto object = std::make_shared<Object>(Object{kind, false, std::move(data)});
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    std::size_t index;
    if (!t.free.empty()) {
        index = t.free.back();
        t.free.pop_back();
    } else {
        if (t.entries.size() >= kMaxObjects)
            return nullptr;
        index = t.entries.size();
        t.entries.emplace_back();
    }
    Slot& slot = t.entries[index];
    // Raising the generation on reuse makes handles from the slot's previous use fail in Locate.
    // It wraps within 24 bits and skips 0: 0xFFFFFF is followed by 1.
    slot.generation = (slot.generation + 1) & 0xFFFFFF;
    if (slot.generation == 0)
        slot.generation = 1;
    slot.object = std::move(object);
    return MakeHandle(index, kind, slot.generation);
}

std::shared_ptr<Object> FindObject(HGDIOBJ handle) {
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    Slot* s = Locate(t, handle);
    return s ? s->object : nullptr;
}

std::shared_ptr<Object> FindObject(HGDIOBJ handle, Kind kind) {
    auto object = FindObject(handle);
    return object && object->kind == kind ? object : nullptr;
}

} // namespace gdi

HGDIOBJ GetStockObject(int index) {
    if (index < 0 || index >= 18)
        return nullptr;
    return gdi::TheStock().objects[index];
}

HPEN CreatePen(int style, int width, COLORREF colour) {
    UINT s = static_cast<UINT>(style) & PS_STYLE_MASK;
    if (s > PS_INSIDEFRAME)
        return nullptr;
    // Widths of zero or less become 1, and the colour's top byte is dropped.
    return static_cast<HPEN>(gdi::AddObject(gdi::Kind::Pen, gdi::PenData{s, width < 1 ? 1 : width, colour & 0xFFFFFF}));
}

HPEN CreatePenIndirect(const LOGPEN* pen) {
    return pen ? CreatePen(static_cast<int>(pen->lopnStyle), pen->lopnWidth.x, pen->lopnColor) : nullptr;
}

HBRUSH CreateSolidBrush(COLORREF colour) {
    return static_cast<HBRUSH>(gdi::AddObject(gdi::Kind::Brush, gdi::BrushData{BS_SOLID, colour & 0xFFFFFF, 0, nullptr}));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF colour) {
    if (hatch < HS_HORIZONTAL || hatch > HS_DIAGCROSS)
        return nullptr;
    return static_cast<HBRUSH>(gdi::AddObject(gdi::Kind::Brush, gdi::BrushData{BS_HATCHED, colour & 0xFFFFFF, hatch, nullptr}));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush) {
    if (!brush)
        return nullptr;
    // lbHatch changes meaning with the style: a hatch index, a bitmap handle or a pointer to a
    // packed DIB. BS_NULL creates nothing and returns the shared stock brush.
    switch (brush->lbStyle) {
    case BS_SOLID: return CreateSolidBrush(brush->lbColor);
    case BS_NULL: return static_cast<HBRUSH>(GetStockObject(NULL_BRUSH));
    case BS_HATCHED: return CreateHatchBrush(static_cast<int>(brush->lbHatch), brush->lbColor);
    case BS_PATTERN: return CreatePatternBrush(reinterpret_cast<HBITMAP>(brush->lbHatch));
    case BS_DIBPATTERNPT: return CreateDIBPatternBrushPt(reinterpret_cast<const void*>(brush->lbHatch), DIB_RGB_COLORS);
    default: return nullptr;
    }
}

HBRUSH CreatePatternBrush(HBITMAP bitmap) {
    auto object = gdi::FindObject(bitmap, gdi::Kind::Bitmap);
    auto* b = gdi::DataOf<gdi::BitmapData>(object);
    if (!b || b->width < 1 || b->height < 1)
        return nullptr;
    // The caller's view of a section's bits is kept apart from pixels, so it is pulled in before
    // pixels are read.
    if (b->section)
        b->PullSection();
    auto pattern = std::make_shared<gdi::Pattern>();
    pattern->width = std::min(b->width, 8);
    pattern->height = std::min(b->height, 8);
    pattern->mono = b->bitsPixel == 1;
    for (int y = 0; y < pattern->height; ++y)
        for (int x = 0; x < pattern->width; ++x) {
            // Rows are stepped by the bitmap's full width, not the pattern's: in a bitmap 20 wide,
            // x 3, y 2 is pixel 43.
            std::uint32_t p = b->pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(b->width) + static_cast<std::size_t>(x)] & 0xFFFFFF;
            pattern->pixels.push_back(pattern->mono ? (p ? 1u : 0u) : p);
        }
    return static_cast<HBRUSH>(gdi::AddObject(gdi::Kind::Brush, gdi::BrushData{BS_PATTERN, 0, 0, std::move(pattern)}));
}

HBRUSH CreateDIBPatternBrushPt(const void* packedDib, UINT usage) {
    if (!packedDib || usage != DIB_RGB_COLORS)
        return nullptr;
    gdi::DibImage image;
    // No length comes with the pointer, so the size is worked out from the DIB itself. Images
    // smaller than 8 x 8 are accepted and give a smaller pattern.
    if (!gdi::DecodePackedDib(packedDib, gdi::NominalPackedDibSize(packedDib), &image) || image.width < 1 || image.height < 1)
        return nullptr;
    auto pattern = std::make_shared<gdi::Pattern>();
    pattern->width = std::min(image.width, 8);
    pattern->height = std::min(image.height, 8);
    for (int y = 0; y < pattern->height; ++y)
        for (int x = 0; x < pattern->width; ++x)
            pattern->pixels.push_back(image.pixels[static_cast<std::size_t>(y) * static_cast<std::size_t>(image.width) + static_cast<std::size_t>(x)] & 0xFFFFFF);
    return static_cast<HBRUSH>(gdi::AddObject(gdi::Kind::Brush, gdi::BrushData{BS_DIBPATTERNPT, 0, 0, std::move(pattern)}));
}

BOOL DeleteObject(HGDIOBJ object) {
    gdi::Table& t = gdi::TheTable();
    // Declared before the guard, so it is destroyed after the guard has unlocked.
    std::shared_ptr<gdi::Object> doomed; // freed outside the lock
    std::lock_guard guard(t.lock);
    gdi::Slot* s = gdi::Locate(t, object);
    if (!s)
        return FALSE;
    // A stock object reports success but stays in its slot.
    if (s->object->stock)
        return TRUE;
    doomed = std::move(s->object);
    // The slot index comes back from the low 20 bits: 0x1200005 gives 4. A second delete of the
    // same handle fails in Locate, so a slot is not put on the free list twice.
    t.free.push_back(static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(object) & 0xFFFFF) - 1));
    return TRUE;
}

DWORD GetObjectType(HGDIOBJ object) {
    auto o = gdi::FindObject(object);
    return o ? static_cast<DWORD>(o->kind) : 0;
}

int GetObjectA(HGDIOBJ handle, int bytes, void* out) {
    auto o = gdi::FindObject(handle);
    if (!o || bytes < 0)
        return 0;
    // A null out asks for the size; a short buffer gets 0 and no partial copy.
    auto copy = [&](const void* what, std::size_t size) {
        if (!out)
            return static_cast<int>(size);
        if (static_cast<std::size_t>(bytes) < size)
            return 0;
        std::memcpy(out, what, size);
        return static_cast<int>(size);
    };
    if (auto* pen = gdi::DataOf<gdi::PenData>(o)) {
        LOGPEN lp{pen->style, {pen->width, 0}, pen->colour};
        return copy(&lp, sizeof lp);
    }
    if (auto* brush = gdi::DataOf<gdi::BrushData>(o)) {
        LOGBRUSH lb{brush->style, brush->colour, static_cast<ULONG_PTR>(brush->hatch)};
        return copy(&lb, sizeof lb);
    }
    if (auto* font = gdi::DataOf<gdi::FontData>(o))
        return copy(&font->font, sizeof font->font);
    if (auto* pal = gdi::DataOf<gdi::PaletteData>(o)) {
        WORD n = static_cast<WORD>(pal->entries.size());
        return copy(&n, sizeof n);
    }
    if (auto* bm = gdi::DataOf<gdi::BitmapData>(o)) {
        DIBSECTION ds{};
        ds.dsBm.bmWidth = bm->width;
        ds.dsBm.bmHeight = bm->height;
        ds.dsBm.bmPlanes = 1;
        ds.dsBm.bmBitsPixel = static_cast<WORD>(bm->bitsPixel);
        // Rows are rounded up to 16 bits: 5 pixels at 24 bits are 120 bits, giving 16 bytes.
        // Sections replace this with the DIB stride below.
        ds.dsBm.bmWidthBytes = static_cast<LONG>(((bm->width * bm->bitsPixel + 15) / 16) * 2);
        if (bm->section) {
            ds.dsBm.bmWidthBytes = static_cast<LONG>(gdi::DibStride(bm->width, bm->bitsPixel));
            // This points into the object's own storage, so it must not be used once the object is
            // gone.
            ds.dsBm.bmBits = bm->sectionBits.data();
            ds.dsBmih = bm->sectionHeader;
            std::memcpy(ds.dsBitfields, bm->sectionMasks, sizeof ds.dsBitfields);
            // A section fills a DIBSECTION only when the buffer has room for one; a size query or
            // a smaller buffer falls through to the plain BITMAP.
            if (out && static_cast<std::size_t>(bytes) >= sizeof ds)
                return copy(&ds, sizeof ds);
        }
        return copy(&ds.dsBm, sizeof ds.dsBm);
    }
    return 0;
}

std::size_t LiveObjectCount() {
    // Building the stock set before counting means no stock object can be caught between being
    // added and being flagged; it also has to happen before the lock is taken.
    gdi::TheStock();
    gdi::Table& t = gdi::TheTable();
    std::lock_guard guard(t.lock);
    std::size_t n = 0;
    for (const gdi::Slot& s : t.entries)
        n += s.object && !s.object->stock ? 1 : 0;
    return n;
}

std::size_t gdi::LiveObjectCountOf(Kind kind) {
    TheStock();
    Table& t = TheTable();
    std::lock_guard guard(t.lock);
    std::size_t n = 0;
    for (const Slot& s : t.entries)
        n += s.object && !s.object->stock && s.object->kind == kind ? 1 : 0;
    return n;
}

} // namespace win
