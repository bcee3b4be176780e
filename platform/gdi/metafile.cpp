/*
 * Records GDI calls as a list, converts that list to and from EMF and WMF bytes, and plays it back
 * on a device context. While a context records, the Record functions append Call entries to the
 * Meta of its recorder; closing the context moves that Meta into a table and returns its number as
 * the handle. Both parsers produce the same Call form, so one Player serves both formats. A parsed
 * Meta also keeps its source bytes, which are returned unchanged when the same format is asked
 * for. gLock guards the table, while shared pointers keep a Meta alive for a caller still using
 * it.
 */
#include "platform/gdi/metafile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/base/folders.h"
#include "platform/gdi/bitmap.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/objects.h"
#include "platform/gdi/dcimpl.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/palette.h"

namespace win {
namespace gdi {

// Set in an object index that names a stock object instead of a table slot. Such an index is
// negative as an int32, so code tests it through uint32.
constexpr std::uint32_t kStockFlag = 0x80000000u;
// Bounds the object tables in recording, reading and playback, so that an index from a damaged
// file cannot make a table grow without limit.
constexpr std::size_t kMaxHandles = 0x10000;

// One call in a form shared by both file formats. Which members are filled depends on type; v
// holds the integer parameters in a fixed order per type, and for creation calls v[0] is the
// object index. The writers and Player::Play index v without checking its length, so whoever
// builds a Call must fill it completely.
struct Call {
    std::uint32_t type = 0;
    std::vector<std::int32_t> v;
    std::vector<POINT> points;
    std::vector<std::int32_t> counts;
    std::string text;
    std::vector<std::int32_t> dx;
    std::vector<std::uint8_t> info, bits; // a DIB's header and table, its bits
    LOGFONTA font{};
    std::vector<PALETTEENTRY> palette;
};

struct Meta {
    bool enhanced = false;
    std::vector<Call> calls;
    // right below left means that nothing has been drawn yet; Grow tests for this.
    RECT bounds{0, 0, -1, -1}; // device pixels, inclusive
    RECT frame{0, 0, 0, 0};    // 0.01 mm
    // Together with the millimetres this gives 96 dpi: 508 mm are 20 inches, and 1920 / 20 = 96;
    // 381 mm are 15 inches, and 1440 / 15 = 96.
    SIZE device{1920, 1440};
    SIZE millimetres{508, 381};
    std::vector<std::uint8_t> original; // the bytes it was read from, given back as they were
};

// What a context needs while it records. EndRecording detaches it from the context and passes on
// its meta; the object table is dropped with the recorder.
struct MetaRecorder {
    std::shared_ptr<Meta> meta = std::make_shared<Meta>();
    std::string file;
    bool frameGiven = false;
    struct Slot {
        // Weak, so that recording does not keep a deleted object alive. Its expiry is how IndexFor
        // notices the deletion.
        std::weak_ptr<Object> object;
        HGDIOBJ handle = nullptr;
        bool used = false;
    };
    std::vector<Slot> table{Slot{}}; // index 0 is the metafile itself
};

namespace {

std::mutex gLock;
std::map<std::uintptr_t, std::shared_ptr<Meta>> gMetas;
// Handles are plain numbers, not addresses, and the first one given out is 0x3004. The counter
// only moves forward, so the number of a deleted metafile is not handed to the next one.
std::uintptr_t gNext = 0x3000;

std::uintptr_t AddMeta(std::shared_ptr<Meta> meta) {
    std::lock_guard<std::mutex> hold(gLock);
    gNext += 4;
    gMetas[gNext] = std::move(meta);
    return gNext;
}
// The kind has to match too, so a WMF handle given to an EMF function is refused. The shared
// pointer returned keeps the Meta usable even if the handle is deleted in the meantime.
std::shared_ptr<Meta> FindMeta(const void* handle, bool enhanced) {
    std::lock_guard<std::mutex> hold(gLock);
    auto it = gMetas.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == gMetas.end() || it->second->enhanced != enhanced)
        return nullptr;
    return it->second;
}
// Removes the table's reference. A playback that already holds the Meta through FindMeta finishes
// normally.
bool DropMeta(const void* handle, bool enhanced) {
    std::lock_guard<std::mutex> hold(gLock);
    auto it = gMetas.find(reinterpret_cast<std::uintptr_t>(handle));
    if (it == gMetas.end() || it->second->enhanced != enhanced)
        return false;
    gMetas.erase(it);
    return true;
}

// ---- little-endian bytes ----

struct Out {
    std::vector<std::uint8_t> b;
    void U8(std::uint32_t v) { b.push_back(static_cast<std::uint8_t>(v)); }
    // The low byte goes first: 0x1234 is stored as 34 12. U8 cuts off the higher bits, so no
    // masking is needed here.
    void U16(std::uint32_t v) { U8(v); U8(v >> 8); }
    void U32(std::uint32_t v) { U16(v); U16(v >> 16); }
    // The low 16 bits of the two's complement are kept: -2 is stored as FE FF. A value outside 16
    // bits loses its upper part.
    void I16(std::int32_t v) { U16(static_cast<std::uint32_t>(v)); }
    void I32(std::int32_t v) { U32(static_cast<std::uint32_t>(v)); }
    void Bytes(const std::vector<std::uint8_t>& v) { b.insert(b.end(), v.begin(), v.end()); }
    // Counts from the start of the buffer, not of the record. It aligns a record's fields only
    // because the records themselves start on such a boundary.
    void Pad(std::size_t to) { while (b.size() % to) U8(0); }
    // Fills in a field written earlier as a placeholder; the four bytes at that offset must
    // already exist.
    void Put32At(std::size_t at, std::uint32_t v) {
        for (int i = 0; i < 4; ++i)
            b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
};

struct In {
    // The numeric readers return 0 outside the buffer instead of failing. Code that indexes p
    // directly has to check the range first.
    const std::uint8_t* p;
    std::size_t size;
    // Written with a subtraction because at + n could wrap around for large values taken from a
    // file.
    bool Has(std::size_t at, std::size_t n) const { return at <= size && n <= size - at; }
    std::uint32_t U16(std::size_t at) const { return Has(at, 2) ? p[at] | (p[at + 1] << 8) : 0; }
    // The cast to int16 restores the sign: 0xFFFE reads as -2.
    std::int32_t I16(std::size_t at) const { return static_cast<std::int16_t>(U16(at)); }
    std::uint32_t U32(std::size_t at) const { return Has(at, 4) ? U16(at) | (U16(at + 2) << 16) : 0; }
    std::int32_t I32(std::size_t at) const { return static_cast<std::int32_t>(U32(at)); }
    std::vector<std::uint8_t> Bytes(std::size_t at, std::size_t n) const {
        if (!Has(at, n))
            return {};
        return std::vector<std::uint8_t>(p + at, p + at + n);
    }
};

// The size of a DIB's header and colour table, 0 when it does not fit.
std::size_t DibInfoBytes(const std::uint8_t* p, std::size_t size, UINT usage) {
    // The first four bytes of a DIB header hold its size, so anything shorter cannot be parsed.
    if (size < 4)
        return 0;
    DibInfo parsed;
    if (!ParseDibHeader(reinterpret_cast<const BITMAPINFO*>(p), size, &parsed, usage))
        return 0;
    return parsed.headerSize + parsed.tableBytes;
}

// ---- recording ----

void Grow(DeviceContext& dc, int x, int y) {
    // Bounds are kept in device pixels, so the point is converted with the mapping in force now; a
    // later mapping change does not move it.
    POINT p = dc.ToDevice(x, y);
    RECT& b = dc.recorder->meta->bounds;
    // The first point replaces the empty rectangle. Taking minimum and maximum against 0, 0, -1,
    // -1 would pull the origin into the bounds.
    if (b.right < b.left) {
        b = RECT{p.x, p.y, p.x, p.y};
        return;
    }
    b.left = std::min(b.left, p.x);
    b.top = std::min(b.top, p.y);
    b.right = std::max(b.right, p.x);
    b.bottom = std::max(b.bottom, p.y);
}

void Push(DeviceContext& dc, Call call) { dc.recorder->meta->calls.push_back(std::move(call)); }

// Compares against stock numbers 0 to 19 one after the other; -1 when the handle is none of them.
int StockIndexOf(HGDIOBJ handle) {
    for (int i = 0; i <= 19; ++i)
        if (GetStockObject(i) == handle)
            return i;
    return -1;
}

// Builds a 40-byte header followed by 32-bit pixels with no colour table. CreationCall depends on
// that fixed header size when it splits the result.
std::vector<std::uint8_t> PatternDib(const Pattern& pattern) {
    Out o;
    o.U32(40);
    o.I32(pattern.width);
    // A negative height marks the rows as running from top to bottom.
    o.I32(-pattern.height);
    o.U16(1);
    o.U16(32);
    // Compression, image size, two resolutions and two colour counts, all 0. With the 16 bytes
    // before them they complete the 40-byte header.
    for (int i = 0; i < 6; ++i)
        o.U32(0);
    for (std::uint32_t p : pattern.pixels) {
        // A mono pattern has no colours of its own: any non-zero pixel becomes white, zero stays
        // black.
        if (pattern.mono)
            p = p ? 0xFFFFFF : 0;
        o.U32(p);
    }
    return o.b;
}

// A creation call for an object, false for kinds a metafile does not hold.
bool CreationCall(const Object& object, std::int32_t index, Call* call) {
    // The index comes first for each kind. The values after it must match what Player::Play and
    // the writers expect, for a pen {index, style, width, colour}.
    call->v = {index};
    if (auto* pen = std::get_if<PenData>(&object.data)) {
        call->type = kCreatePen;
        call->v.insert(call->v.end(), {static_cast<std::int32_t>(pen->style), pen->width,
                                       static_cast<std::int32_t>(pen->colour)});
        return true;
    }
    if (auto* brush = std::get_if<BrushData>(&object.data)) {
        // A pattern brush without pattern data falls through to the plain brush below; playback
        // then turns its style into a null brush.
        if ((brush->style == BS_PATTERN || brush->style == BS_DIBPATTERN || brush->style == BS_DIBPATTERNPT) &&
            brush->pattern) {
            call->type = kDibBrush;
            call->v.push_back(DIB_RGB_COLORS);
            std::vector<std::uint8_t> dib = PatternDib(*brush->pattern);
            call->info.assign(dib.begin(), dib.begin() + 40);
            call->bits.assign(dib.begin() + 40, dib.end());
            return true;
        }
        call->type = kCreateBrush;
        call->v.insert(call->v.end(), {static_cast<std::int32_t>(brush->style),
                                       static_cast<std::int32_t>(brush->colour), brush->hatch});
        return true;
    }
    if (auto* font = std::get_if<FontData>(&object.data)) {
        call->type = kFont;
        call->font = font->font;
        return true;
    }
    if (auto* palette = std::get_if<PaletteData>(&object.data)) {
        call->type = kCreatePalette;
        call->palette = palette->entries;
        return true;
    }
    return false;
}

// The metafile's index of an object, its creation call recorded on first use.
std::int32_t IndexFor(DeviceContext& dc, HGDIOBJ handle) {
    MetaRecorder& r = *dc.recorder;
    // Also refuses a handle that no longer names an object, in which case nothing is recorded.
    auto object = FindObject(handle);
    if (!object)
        return -1;
    // Stock objects exist wherever the file is played, so they get no creation call. Stock object
    // 7, for example, has the index 0x80000007.
    if (object->stock) {
        int stock = StockIndexOf(handle);
        return stock < 0 ? -1 : static_cast<std::int32_t>(kStockFlag | static_cast<std::uint32_t>(stock));
    }
    // Objects deleted since they were recorded free their table.
    for (std::size_t i = 1; i < r.table.size(); ++i) {
        if (r.table[i].used && r.table[i].object.expired()) {
            // The delete is recorded before the slot can be taken again below, so a reader sees
            // the index freed first and then created anew.
            Call del;
            del.type = kDelete;
            del.v = {static_cast<std::int32_t>(i)};
            Push(dc, std::move(del));
            r.table[i] = MetaRecorder::Slot{};
        }
    }
    // Comparing the handle alone is not enough: its value may by now belong to another object. The
    // weak pointer must lead to the very object found above.
    for (std::size_t i = 1; i < r.table.size(); ++i)
        if (r.table[i].used && r.table[i].handle == handle && r.table[i].object.lock() == object)
            return static_cast<std::int32_t>(i);
    // Finds the lowest free slot: with 1 and 3 in use it is 2. If there is no gap, index equals
    // the table size and a slot is appended below.
    std::size_t index = 1;
    while (index < r.table.size() && r.table[index].used)
        ++index;
    if (index >= kMaxHandles)
        return -1;
    // Built before the table is touched, so an object of a kind that cannot be recorded leaves no
    // slot marked as used.
    Call create;
    if (!CreationCall(*object, static_cast<std::int32_t>(index), &create))
        return -1;
    if (index == r.table.size())
        r.table.emplace_back();
    r.table[index] = MetaRecorder::Slot{object, handle, true};
    Push(dc, std::move(create));
    return static_cast<std::int32_t>(index);
}

} // namespace

void RecordValues(DeviceContext& dc, std::uint32_t type, std::initializer_list<std::int32_t> values) {
    Call call;
    call.type = type;
    call.v = values;
    switch (type) {
    case kPixel: case kMoveTo: case kLineTo:
        Grow(dc, call.v[0], call.v[1]);
        break;
    // The first four values are two opposite corners. For arcs, chords and pies the radial points
    // that follow do not count towards the bounds.
    case kRectangle: case kEllipse: case kRoundRect: case kArc: case kChord: case kPie:
        Grow(dc, call.v[0], call.v[1]);
        Grow(dc, call.v[2], call.v[3]);
        break;
    case kBitBlt:
        Grow(dc, call.v[0], call.v[1]);
        // A blit holds a size, not a second corner: 10, 20, 30, 40 covers the corners 10, 20 and
        // 40, 60.
        Grow(dc, call.v[0] + call.v[2], call.v[1] + call.v[3]);
        break;
    // State changes draw nothing and leave the bounds alone.
    default: break;
    }
    Push(dc, std::move(call));
}

// The points of the groups lie one after the other. With counts 3 and 4, points must hold at least
// 7 entries.
void RecordPoints(DeviceContext& dc, std::uint32_t type, const POINT* points, const std::int32_t* counts, int groups) {
    Call call;
    call.type = type;
    std::size_t total = 0;
    for (int i = 0; i < groups; ++i) {
        call.counts.push_back(counts[i]);
        total += static_cast<std::size_t>(std::max(0, counts[i]));
    }
    call.points.assign(points, points + total);
    for (const POINT& p : call.points)
        Grow(dc, p.x, p.y);
    Push(dc, std::move(call));
}

void RecordSelect(DeviceContext& dc, HGDIOBJ object, bool palette) {
    // Runs before the select is built, because it may push deletions and the object's creation,
    // and these have to come first in the list.
    std::int32_t index = IndexFor(dc, object);
    // A stock index is negative as well, but lies between 0x80000000 and 0x80000013, so it cannot
    // be mistaken for -1.
    if (index == -1)
        return;
    Call call;
    call.type = palette ? kSelectPalette : kSelect;
    call.v = {index};
    Push(dc, std::move(call));
}

void RecordText(DeviceContext& dc, int x, int y, UINT options, const RECT* rect, const char* text, UINT length,
                const INT* dx, SIZE deviceExtent) {
    Call call;
    call.type = kTextA;
    RECT r = rect ? *rect : RECT{0, 0, 0, 0};
    // The order x, y, options, left, top, right, bottom is shared with both readers. Without a
    // rectangle the last four are 0, and playback consults the options before it passes them on.
    call.v = {x, y, static_cast<std::int32_t>(options), r.left, r.top, r.right, r.bottom};
    call.text.assign(text ? text : "", text ? length : 0);
    // dx must hold one advance per byte of text.
    if (dx && text)
        call.dx.assign(dx, dx + length);
    Grow(dc, x, y);
    if (rect) {
        Grow(dc, r.left, r.top);
        Grow(dc, r.right, r.bottom);
    }
    // The bounds take the text's box, near enough for any alignment.
    POINT p = dc.ToDevice(x, y);
    // Extends by the full extent in each direction: a point at 100, 50 with an extent of 80 by 12
    // covers 20 to 180 and 38 to 62. The Grow above has already made the bounds non-empty, so
    // plain minimum and maximum are correct here.
    RECT& b = dc.recorder->meta->bounds;
    b.left = std::min(b.left, p.x - deviceExtent.cx);
    b.top = std::min(b.top, p.y - deviceExtent.cy);
    b.right = std::max(b.right, p.x + deviceExtent.cx);
    b.bottom = std::max(b.bottom, p.y + deviceExtent.cy);
    Push(dc, std::move(call));
}

// Copies header and bits, since the recorded call outlives the caller's buffers. The first four
// values must be x, y, width and height, from which the bounds are taken.
void RecordDib(DeviceContext& dc, std::uint32_t type, std::initializer_list<std::int32_t> values, const DibBlock& block) {
    Call call;
    call.type = type;
    call.v = values;
    const auto* info = reinterpret_cast<const std::uint8_t*>(block.info);
    const auto* bits = static_cast<const std::uint8_t*>(block.bits);
    call.info.assign(info, info + block.infoBytes);
    call.bits.assign(bits, bits + block.bitsBytes);
    Grow(dc, call.v[0], call.v[1]);
    Grow(dc, call.v[0] + call.v[2], call.v[1] + call.v[3]);
    Push(dc, std::move(call));
}

namespace {

// ---- EMF bytes ----

void WriteEmfCall(Out& o, const Call& c) {
    // Remembered so that the size field, written as 0 below, can be filled in once the record is
    // complete.
    std::size_t start = o.b.size();
    o.U32(c.type);
    o.U32(0);
    // An empty rectangle fills the record's 16 bytes for bounds. ReadEmfCall skips over that
    // field.
    auto bounds = [&] { o.I32(0); o.I32(0); o.I32(-1); o.I32(-1); };
    switch (c.type) {
    case kPolygon: case kPolyline:
        bounds();
        // Lands at offset 24, after 8 bytes of type and size and 16 of bounds, which is where
        // ReadEmfCall looks for it.
        o.U32(static_cast<std::uint32_t>(c.points.size()));
        for (const POINT& p : c.points) { o.I32(p.x); o.I32(p.y); }
        break;
    case kPolyPolygon: case kPolyPolyline:
        bounds();
        // Two rings of 3 and 4 points are written as 2, 7, 3, 4 and then the 7 points.
        o.U32(static_cast<std::uint32_t>(c.counts.size()));
        o.U32(static_cast<std::uint32_t>(c.points.size()));
        for (std::int32_t n : c.counts) o.U32(static_cast<std::uint32_t>(n));
        for (const POINT& p : c.points) { o.I32(p.x); o.I32(p.y); }
        break;
    case kFont: {
        o.I32(c.v[0]);
        const LOGFONTA& f = c.font;
        // The font takes 92 bytes: five 32-bit values, eight single bytes and 32 characters of two
        // bytes. ReadEmfCall requires exactly this much after the index.
        for (LONG v : {f.lfHeight, f.lfWidth, f.lfEscapement, f.lfOrientation, f.lfWeight}) o.I32(v);
        for (BYTE v : {f.lfItalic, f.lfUnderline, f.lfStrikeOut, f.lfCharSet, f.lfOutPrecision, f.lfClipPrecision,
                       f.lfQuality, f.lfPitchAndFamily})
            o.U8(v);
        // Widens the name byte by byte. The cast to an unsigned byte comes first so that a
        // character like 0xE9 becomes 0x00E9 and not 0xFFE9.
        for (int i = 0; i < 32; ++i) o.U16(static_cast<std::uint8_t>(f.lfFaceName[i]));
        break;
    }
    case kCreatePalette:
        o.I32(c.v[0]);
        o.U16(0x300);
        o.U16(static_cast<std::uint32_t>(c.palette.size()));
        for (const PALETTEENTRY& e : c.palette) { o.U8(e.peRed); o.U8(e.peGreen); o.U8(e.peBlue); o.U8(e.peFlags); }
        break;
    case kTextA: {
        bounds();
        o.U32(1); // GM_COMPATIBLE
        o.U32(0); o.U32(0);
        o.I32(c.v[0]); o.I32(c.v[1]);
        o.U32(static_cast<std::uint32_t>(c.text.size()));
        // 76 is the size of the fixed part, counted from the start of the record. The advances
        // follow the text rounded up to four bytes: 5 characters take 8, so the offset is 84. An
        // offset of 0 says that there are none.
        std::size_t offString = 76, offDx = c.dx.empty() ? 0 : 76 + ((c.text.size() + 3) & ~std::size_t{3});
        o.U32(static_cast<std::uint32_t>(offString));
        o.U32(static_cast<std::uint32_t>(c.v[2]));
        o.I32(c.v[3]); o.I32(c.v[4]); o.I32(c.v[5]); o.I32(c.v[6]);
        o.U32(static_cast<std::uint32_t>(offDx));
        for (char ch : c.text) o.U8(static_cast<std::uint8_t>(ch));
        o.Pad(4);
        for (std::int32_t d : c.dx) o.I32(d);
        break;
    }
    case kStretchDib: case kSetDibits: {
        bounds();
        // x, y, w, h, xs, ys, ws|start, hs|lines, usage[, rop]
        bool stretch = c.type == kStretchDib;
        // Size of the fixed part. Both records share the first 68 bytes; a stretch adds the raster
        // operation and the target size (12), the other one the start line and line count (8).
        std::size_t head = stretch ? 80 : 76;
        // The record wants target position, source position and source size, while v begins with
        // the target rectangle, so the values are picked out of order. ReadEmfCall undoes this.
        o.I32(c.v[0]); o.I32(c.v[1]); o.I32(c.v[4]); o.I32(c.v[5]);
        if (stretch) { o.I32(c.v[6]); o.I32(c.v[7]); } else { o.I32(c.v[2]); o.I32(c.v[3]); }
        o.U32(static_cast<std::uint32_t>(head));
        o.U32(static_cast<std::uint32_t>(c.info.size()));
        // The bits start after the header rounded up to four bytes, matching the Pad below: 46
        // bytes of header in a stretch put them at 80 + 48 = 128.
        o.U32(static_cast<std::uint32_t>(head + ((c.info.size() + 3) & ~std::size_t{3})));
        o.U32(static_cast<std::uint32_t>(c.bits.size()));
        o.I32(c.v[8]);
        if (stretch) { o.I32(c.v[9]); o.I32(c.v[2]); o.I32(c.v[3]); }
        else { o.I32(c.v[6]); o.I32(c.v[7]); }
        o.Bytes(c.info);
        o.Pad(4);
        o.Bytes(c.bits);
        o.Pad(4);
        break;
    }
    case kDibBrush:
        o.I32(c.v[0]);
        o.I32(c.v[1]);
        // The DIB follows the fixed part of 32 bytes: type, size, index, usage and two pairs of
        // offset and length.
        o.U32(32);
        o.U32(static_cast<std::uint32_t>(c.info.size()));
        o.U32(static_cast<std::uint32_t>(32 + ((c.info.size() + 3) & ~std::size_t{3})));
        o.U32(static_cast<std::uint32_t>(c.bits.size()));
        o.Bytes(c.info);
        o.Pad(4);
        o.Bytes(c.bits);
        o.Pad(4);
        break;
    case kCreatePen:
        // The width is a point in this record. Its y is written as 0, and ReadEmfCall removes it
        // again on reading.
        o.I32(c.v[0]); o.I32(c.v[1]); o.I32(c.v[2]); o.I32(0); o.I32(c.v[3]);
        break;
    case kBitBlt:
        bounds();
        // Target x, y, width, height and the raster operation. A source origin, an identity
        // transform and six zeros follow, which say that there is no source bitmap and bring the
        // record to 100 bytes.
        for (int i = 0; i < 5; ++i) o.I32(c.v[i]);
        o.I32(0); o.I32(0);
        for (float f : {1.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f}) {
            std::uint32_t bitsOf;
            std::memcpy(&bitsOf, &f, 4);
            o.U32(bitsOf);
        }
        for (int i = 0; i < 6; ++i) o.U32(0);
        break;
    default:
        // The remaining calls consist of their values in order. One without values, such as
        // kSaveDC, becomes a bare 8-byte record.
        for (std::int32_t v : c.v) o.I32(v);
        break;
    }
    o.Pad(4);
    // Set after padding, so the size is a multiple of four, as ParseEmf demands.
    o.Put32At(start + 4, static_cast<std::uint32_t>(o.b.size() - start));
}

std::vector<std::uint8_t> EmfBytes(const Meta& m) {
    // Bytes that were read in go out untouched, including records that ReadEmfCall skipped. Anyone
    // who edits the calls of such a Meta must clear original, or the edit has no effect here.
    if (!m.original.empty())
        return m.original;
    Out o;
    o.U32(kHeader);
    // The size of the header written here. It must equal the bytes put out before the first call,
    // because a reader starts at this offset.
    o.U32(108);
    for (LONG v : {m.bounds.left, m.bounds.top, m.bounds.right, m.bounds.bottom, m.frame.left, m.frame.top,
                   m.frame.right, m.frame.bottom})
        o.I32(v);
    o.U32(ENHMETA_SIGNATURE);
    o.U32(0x10000);
    o.U32(0); // bytes, filled below
    o.U32(0); // records
    // Index 0 counts as a handle too, so the number is the highest index plus one: objects 1 to 5
    // give 6.
    std::uint32_t handles = 1;
    std::uint32_t palEntries = 0;
    for (const Call& c : m.calls) {
        if (c.type == kCreatePen || c.type == kCreateBrush || c.type == kFont || c.type == kCreatePalette ||
            c.type == kDibBrush)
            handles = std::max(handles, static_cast<std::uint32_t>(c.v[0]) + 1);
    }
    // The header has 16 bits for the count, hence the cap.
    o.U16(std::min<std::uint32_t>(handles, 0xFFFF));
    o.U16(0);
    o.U32(0); o.U32(0); // description
    o.U32(palEntries);
    o.I32(m.device.cx); o.I32(m.device.cy);
    o.I32(m.millimetres.cx); o.I32(m.millimetres.cy);
    o.U32(0); o.U32(0); o.U32(0); // pixel format, OpenGL
    // The same size once more in micrometres: 508 mm is 508000.
    o.I32(m.millimetres.cx * 1000); o.I32(m.millimetres.cy * 1000);
    for (const Call& c : m.calls)
        WriteEmfCall(o, c);
    // The closing record: type, its 20 bytes, no palette entries, their offset, and its size
    // repeated at the end.
    o.U32(kEof); o.U32(20); o.U32(0); o.U32(16); o.U32(20);
    o.Put32At(48, static_cast<std::uint32_t>(o.b.size()));
    // The header and the closing record count as well, so 3 calls make 5 records.
    o.Put32At(52, static_cast<std::uint32_t>(m.calls.size() + 2));
    return o.b;
}

bool ReadDib(const In& in, std::size_t rec, std::size_t recSize, std::size_t offInfo, std::size_t cbInfo,
             std::size_t offBits, std::size_t cbBits, UINT usage, Call* c) {
    // Offsets are relative to the record, and each part has to end inside it. The subtractions
    // cannot wrap, because the offset is compared with the record size first.
    if (offInfo > recSize || cbInfo > recSize - offInfo || offBits > recSize || cbBits > recSize - offBits)
        return false;
    c->info = in.Bytes(rec + offInfo, cbInfo);
    c->bits = in.Bytes(rec + offBits, cbBits);
    // The header with its colour table must fit into the part declared for it, since playback
    // passes info on by itself.
    std::size_t need = DibInfoBytes(c->info.data(), c->info.size(), usage);
    return need != 0 && need <= c->info.size();
}

// Fills c from one record whose size ParseEmf has already checked against the buffer. False means
// that the record is left out of the calls while reading goes on. Variants are reduced to their
// base types here: 16-bit point records, wide text and extended pens leave as the plain call, so
// the writers and Player need not know them.
bool ReadEmfCall(const In& in, std::size_t at, std::size_t size, Call* c) {
    c->type = in.U32(at);
    auto need = [&](std::size_t n) { return size >= n; };
    // Reads n 32-bit values after the 8 bytes of type and size. Two values need a record of at
    // least 16 bytes.
    auto values = [&](int n) {
        if (!need(8 + 4 * static_cast<std::size_t>(n)))
            return false;
        for (int i = 0; i < n; ++i)
            c->v.push_back(in.I32(at + 8 + 4 * i));
        return true;
    };
    switch (c->type) {
    case kMapMode: case kBkMode: case kFillMode: case kRop2: case kStretchMode: case kTextAlign: case kTextColour:
    case kBkColour: case kRestoreDC: case kSelect: case kDelete: case kSelectPalette: case kArcDirection:
        return values(1);
    case kSaveDC: case kRealize: case kBeginPath: case kEndPath: case kCloseFigure: case kAbortPath: return true;
    case kFillPath: case kStrokeAndFillPath: case kStrokePath: return values(4); // bounds
    case kExtCreatePen: {
        // Drawn as a cosmetic or geometric pen of its style, width and colour.
        if (!need(48))
            return false;
        // The low four bits hold the line style; the pen type, caps and joins above them are
        // dropped. 0x00010002, a geometric dotted pen, becomes style 2. A pen whose brush is null
        // draws nothing and becomes PS_NULL.
        std::uint32_t style = in.U32(at + 28), brushStyle = in.U32(at + 36);
        c->type = kCreatePen;
        c->v = {in.I32(at + 8), static_cast<std::int32_t>(brushStyle == BS_NULL ? PS_NULL : style & 0xF),
                in.I32(at + 32), in.I32(at + 40)};
        return true;
    }
    case kWindowExt: case kWindowOrg: case kViewportExt: case kViewportOrg: case kMoveTo: case kLineTo: case kBrushOrg:
        return values(2);
    case kPixel: return values(3);
    case kRectangle: case kEllipse: case kIntersectClip: case kExcludeClip: return values(4);
    case kRoundRect: return values(6);
    case kArc: case kChord: case kPie: return values(8);
    // The erase removes the width's y, leaving index, style, width and colour as CreationCall
    // builds them.
    case kCreatePen: return values(5) && (c->v.erase(c->v.begin() + 3), true); // index, style, width x, y, colour
    case kCreateBrush: return values(4);
    case kPolyBezier: case kPolyBezierTo: case kPolylineTo: case kPolyBezier16: case kPolyBezierTo16:
    case kPolylineTo16:
    case kPolygon: case kPolyline: case kPolygon16: case kPolyline16: {
        bool small = c->type == kPolygon16 || c->type == kPolyline16 || c->type == kPolyBezier16 ||
                     c->type == kPolyBezierTo16 || c->type == kPolylineTo16;
        if (!need(28))
            return false;
        std::size_t n = in.U32(at + 24), each = small ? 4 : 8;
        // Dividing the space left avoids a product that could overflow. A record of 60 bytes has
        // room for (60 - 28) / 8 = 4 large points.
        if (n > (size - 28) / each)
            return false;
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t p = at + 28 + i * each;
            c->points.push_back(small ? POINT{in.I16(p), in.I16(p + 2)} : POINT{in.I32(p), in.I32(p + 4)});
        }
        c->counts = {static_cast<std::int32_t>(n)};
        // The points are already widened to 32 bits, so the 16-bit type is replaced by its plain
        // counterpart.
        switch (c->type) {
        case kPolygon16: c->type = kPolygon; break;
        case kPolyline16: c->type = kPolyline; break;
        case kPolyBezier16: c->type = kPolyBezier; break;
        case kPolyBezierTo16: c->type = kPolyBezierTo; break;
        case kPolylineTo16: c->type = kPolylineTo; break;
        default: break;
        }
        return true;
    }
    case kPolyPolygon: case kPolyPolyline: case kPolyPolygon16: case kPolyPolyline16: {
        bool small = c->type == kPolyPolygon16 || c->type == kPolyPolyline16;
        if (!need(32))
            return false;
        std::size_t groups = in.U32(at + 24), total = in.U32(at + 28), each = small ? 4 : 8;
        // The group count is checked first; otherwise size - 32 - groups * 4 in the second test
        // could drop below zero and wrap.
        if (groups > (size - 32) / 4 || total > (size - 32 - groups * 4) / each)
            return false;
        std::size_t sum = 0;
        for (std::size_t i = 0; i < groups; ++i) {
            std::uint32_t n = in.U32(at + 32 + 4 * i);
            // Keeps the sum of the group sizes within the declared total. Player cuts the points
            // by these counts and relies on there being enough of them.
            if (n > total - sum)
                return false;
            sum += n;
            c->counts.push_back(static_cast<std::int32_t>(n));
        }
        std::size_t base = at + 32 + groups * 4;
        // Runs to the sum, not the declared total, so points that belong to no group are ignored.
        for (std::size_t i = 0; i < sum; ++i) {
            std::size_t p = base + i * each;
            c->points.push_back(small ? POINT{in.I16(p), in.I16(p + 2)} : POINT{in.I32(p), in.I32(p + 4)});
        }
        if (small)
            c->type = c->type == kPolyPolygon16 ? kPolyPolygon : kPolyPolyline;
        return true;
    }
    case kFont: {
        // 12 bytes come before the font's 92. A longer record is accepted and its extra fields are
        // ignored.
        if (!need(12 + 92))
            return false;
        c->v = {in.I32(at + 8)};
        LOGFONTA& f = c->font;
        std::size_t p = at + 12;
        f.lfHeight = in.I32(p); f.lfWidth = in.I32(p + 4); f.lfEscapement = in.I32(p + 8);
        f.lfOrientation = in.I32(p + 12); f.lfWeight = in.I32(p + 16);
        BYTE* bytes[] = {&f.lfItalic, &f.lfUnderline, &f.lfStrikeOut, &f.lfCharSet, &f.lfOutPrecision,
                         &f.lfClipPrecision, &f.lfQuality, &f.lfPitchAndFamily};
        for (int i = 0; i < 8; ++i) *bytes[i] = in.p[p + 20 + i];
        for (int i = 0; i < 31; ++i) {
            // Only the low 256 character codes have a byte to go into; others become a question
            // mark. The loop stops at 31 so that the last byte remains for the terminator.
            std::uint32_t ch = in.U16(p + 28 + 2 * i);
            f.lfFaceName[i] = static_cast<char>(ch < 0x100 ? ch : '?');
            if (!ch) break;
        }
        f.lfFaceName[31] = 0;
        return true;
    }
    case kCreatePalette: {
        if (!need(16))
            return false;
        c->v = {in.I32(at + 8)};
        // The entry count is at offset 14; the version word before it is not looked at.
        std::size_t n = in.U16(at + 14);
        if (n > (size - 16) / 4)
            return false;
        for (std::size_t i = 0; i < n; ++i) {
            std::size_t p = at + 16 + 4 * i;
            c->palette.push_back(PALETTEENTRY{in.p[p], in.p[p + 1], in.p[p + 2], in.p[p + 3]});
        }
        return true;
    }
    case kTextA: case kTextW: {
        if (!need(76))
            return false;
        // Noted before the type is changed to kTextA, because the character size still depends on
        // it.
        bool wide = c->type == kTextW;
        c->type = kTextA;
        std::size_t n = in.U32(at + 44), offString = in.U32(at + 48), offDx = in.U32(at + 72);
        c->v = {in.I32(at + 36), in.I32(at + 40), in.I32(at + 52), in.I32(at + 56), in.I32(at + 60), in.I32(at + 64),
                in.I32(at + 68)};
        std::size_t each = wide ? 2 : 1;
        // An offset or count that leaves the record rejects the whole call, as the loop below
        // indexes the bytes directly.
        if (offString > size || n > (size - offString) / each)
            return false;
        for (std::size_t i = 0; i < n; ++i) {
            std::uint32_t ch = wide ? in.U16(at + offString + 2 * i) : in.p[at + offString + i];
            c->text.push_back(static_cast<char>(ch < 0x100 ? ch : '?'));
        }
        // The advances are optional. When they are missing or do not fit, dx stays empty and the
        // text is still drawn, with the font's own spacing.
        if (offDx && offDx <= size && n <= (size - offDx) / 4)
            for (std::size_t i = 0; i < n; ++i)
                c->dx.push_back(in.I32(at + offDx + 4 * i));
        return true;
    }
    case kStretchDib: case kSetDibits: {
        bool stretch = c->type == kStretchDib;
        if (!need(stretch ? 80 : 76))
            return false;
        // Both records agree up to the usage at offset 64. After it a stretch has the raster
        // operation and target size, the other one the start line and line count. For kSetDibits
        // the source size serves as the target size too.
        std::int32_t x = in.I32(at + 24), y = in.I32(at + 28), xs = in.I32(at + 32), ys = in.I32(at + 36);
        std::int32_t cxs = in.I32(at + 40), cys = in.I32(at + 44);
        UINT usage = in.U32(at + 64);
        if (stretch)
            c->v = {x, y, in.I32(at + 72), in.I32(at + 76), xs, ys, cxs, cys, static_cast<std::int32_t>(usage),
                    in.I32(at + 68)};
        else
            c->v = {x, y, cxs, cys, xs, ys, in.I32(at + 68), in.I32(at + 72), static_cast<std::int32_t>(usage)};
        return ReadDib(in, at, size, in.U32(at + 48), in.U32(at + 52), in.U32(at + 56), in.U32(at + 60), usage, c);
    }
    case kDibBrush: {
        if (!need(32))
            return false;
        UINT usage = in.U32(at + 12);
        c->v = {in.I32(at + 8), static_cast<std::int32_t>(usage)};
        return ReadDib(in, at, size, in.U32(at + 16), in.U32(at + 20), in.U32(at + 24), in.U32(at + 28), usage, c);
    }
    case kBitBlt: {
        if (!need(100))
            return false;
        // Only pattern blits (no source bitmap) are drawn.
        if (in.U32(at + 88) != 0)
            return false;
        // x, y, width, height and raster operation, starting behind the bounds.
        for (int i = 0; i < 5; ++i)
            c->v.push_back(in.I32(at + 24 + 4 * i));
        return true;
    }
    default: return false;
    }
}

std::shared_ptr<Meta> ParseEmf(const std::uint8_t* bits, std::size_t size) {
    In in{bits, size};
    // 88 bytes is the smallest header that still contains the device size and millimetres read
    // below.
    if (!bits || size < 88 || in.U32(0) != kHeader || in.U32(40) != ENHMETA_SIGNATURE)
        return nullptr;
    std::size_t headerSize = in.U32(4);
    if (headerSize < 88 || headerSize > size || headerSize % 4)
        return nullptr;
    auto m = std::make_shared<Meta>();
    m->enhanced = true;
    m->bounds = RECT{in.I32(8), in.I32(12), in.I32(16), in.I32(20)};
    m->frame = RECT{in.I32(24), in.I32(28), in.I32(32), in.I32(36)};
    m->device = SIZE{in.I32(72), in.I32(76)};
    m->millimetres = SIZE{in.I32(80), in.I32(84)};
    std::size_t at = headerSize;
    // A damaged record ends the loop and the calls read so far are kept, so a truncated file still
    // plays its beginning. The lower limit of 8 also guarantees progress: a size of 0 would keep
    // the loop in place.
    while (in.Has(at, 8)) {
        std::uint32_t type = in.U32(at);
        std::size_t recSize = in.U32(at + 4);
        if (recSize < 8 || recSize % 4 || recSize > size - at)
            break;
        if (type == kEof)
            break;
        Call c;
        // A record that is not understood is left out of the calls. It stays in original, so
        // writing the metafile back does not lose it.
        if (ReadEmfCall(in, at, recSize, &c))
            m->calls.push_back(std::move(c));
        at += recSize;
    }
    m->original.assign(bits, bits + size);
    return m;
}

// ---- WMF bytes ----

struct WmfWriter {
    Out o;
    std::vector<int> slotOfIndex;  // metafile index to WMF slot, -1 none
    // WMF records do not say which slot a creation takes: it is the lowest free one. This list
    // repeats that bookkeeping and must change exactly when a create or delete record is written,
    // or later selects would name the wrong object.
    std::vector<bool> slotUsed;
    std::map<int, std::uint32_t> kindOfIndex; // index to creation type
    int stockSlot[3] = {-1, -1, -1};          // pen, brush, font made for a stock object
    // In 16-bit words; the file header wants the size of the longest record.
    std::size_t maxRecord = 0;

    // Lowest free slot, the same rule as in WmfReader: with 0, 1 and 3 in use the result is 2.
    int NewSlot() {
        std::size_t s = 0;
        while (s < slotUsed.size() && slotUsed[s])
            ++s;
        if (s == slotUsed.size())
            slotUsed.push_back(false);
        slotUsed[s] = true;
        return static_cast<int>(s);
    }
    // Leaves room for the size and returns the record's start, which must be handed to End.
    std::size_t Begin(std::uint32_t function) {
        std::size_t at = o.b.size();
        o.U32(0);
        o.U16(function);
        return at;
    }
    // Sizes are in 16-bit words and include the 6 bytes of size and function. A record with one
    // parameter has 8 bytes and a size of 4.
    void End(std::size_t at) {
        o.Pad(2);
        std::size_t words = (o.b.size() - at) / 2;
        o.Put32At(at, static_cast<std::uint32_t>(words));
        maxRecord = std::max(maxRecord, words);
    }
    void Simple(std::uint32_t function, std::initializer_list<std::int32_t> words) {
        std::size_t at = Begin(function);
        for (std::int32_t w : words) o.I16(w);
        End(at);
    }
    void Dib(const Call& c) {
        // Header and bits follow each other without padding or offsets. ReadWmfCall finds the
        // border again by parsing the header.
        o.Bytes(c.info);
        o.Bytes(c.bits);
    }
    void Create(const Call& c) {
        std::size_t at = 0;
        switch (c.type) {
        case kCreatePen:
            at = Begin(0x02FA);
            o.U16(static_cast<std::uint32_t>(c.v[1])); o.I16(c.v[2]); o.I16(0); o.U32(static_cast<std::uint32_t>(c.v[3]));
            break;
        case kCreateBrush:
            at = Begin(0x02FC);
            o.U16(static_cast<std::uint32_t>(c.v[1])); o.U32(static_cast<std::uint32_t>(c.v[2])); o.U16(static_cast<std::uint32_t>(c.v[3]));
            break;
        case kDibBrush:
            at = Begin(0x0142);
            o.U16(BS_DIBPATTERN); o.U16(static_cast<std::uint32_t>(c.v[1]));
            Dib(c);
            break;
        case kFont: {
            at = Begin(0x02FB);
            const LOGFONTA& f = c.font;
            for (LONG v : {f.lfHeight, f.lfWidth, f.lfEscapement, f.lfOrientation, f.lfWeight}) o.I16(v);
            for (BYTE v : {f.lfItalic, f.lfUnderline, f.lfStrikeOut, f.lfCharSet, f.lfOutPrecision, f.lfClipPrecision,
                           f.lfQuality, f.lfPitchAndFamily})
                o.U8(v);
            for (int i = 0; i < 32; ++i) o.U8(static_cast<std::uint8_t>(f.lfFaceName[i]));
            break;
        }
        case kCreatePalette:
            at = Begin(0x00F7);
            o.U16(0x300); o.U16(static_cast<std::uint32_t>(c.palette.size()));
            for (const PALETTEENTRY& e : c.palette) { o.U8(e.peRed); o.U8(e.peGreen); o.U8(e.peBlue); o.U8(e.peFlags); }
            break;
        default: return;
        }
        End(at);
        int index = c.v[0];
        if (index < 0 || static_cast<std::size_t>(index) >= kMaxHandles)
            return;
        // New entries start as -1, so indices that were skipped count as not created.
        if (static_cast<std::size_t>(index) >= slotOfIndex.size())
            slotOfIndex.resize(index + 1, -1);
        slotOfIndex[index] = NewSlot();
        // Remembered for Select, which must know whether a pen, brush or font is being replaced.
        kindOfIndex[index] = c.type;
    }
    // Pens are 0 and fonts 2; both kinds of brush share 1, as a context has one current brush.
    static int KindSlot(std::uint32_t type) {
        return type == kCreatePen ? 0 : type == kFont ? 2 : 1;
    }
    void Select(std::int32_t index) {
        std::uint32_t u = static_cast<std::uint32_t>(index);
        int kind;
        int slot;
        if (u & kStockFlag) {
            // A WMF cannot name stock objects: an equal object is made for it.
            auto object = FindObject(GetStockObject(static_cast<int>(u & ~kStockFlag)));
            Call create;
            if (!object || !CreationCall(*object, 0, &create) || create.type == kCreatePalette)
                return;
            // Index 0 is borrowed for the substitute, since it names the metafile and no recorded
            // object uses it. The entry is cleared again right after the slot is read, and
            // stockSlot keeps track of the object instead.
            Create(create);
            slot = slotOfIndex[0];
            slotOfIndex[0] = -1;
            kind = KindSlot(create.type);
            Simple(0x012D, {slot});
            // The previous substitute is deleted after the new object has been selected, because
            // GDI does not delete an object that is still selected. Its slot becomes free for the
            // next creation.
            if (stockSlot[kind] >= 0) {
                Simple(0x01F0, {stockSlot[kind]});
                slotUsed[stockSlot[kind]] = false;
            }
            stockSlot[kind] = slot;
            return;
        }
        // An index that was not created, or is already deleted, has no slot to name, so no record
        // is written.
        if (u >= slotOfIndex.size() || slotOfIndex[u] < 0)
            return;
        Simple(0x012D, {slotOfIndex[u]});
        kind = KindSlot(kindOfIndex[index]);
        // The recorded object has just taken the place of the substitute, which nothing refers to
        // any more.
        if (stockSlot[kind] >= 0) {
            Simple(0x01F0, {stockSlot[kind]});
            slotUsed[stockSlot[kind]] = false;
            stockSlot[kind] = -1;
        }
    }
    // WMF stores parameters last to first: a rectangle 1, 2, 3, 4 is written as 4, 3, 2, 1, and
    // ReadWmfCall turns it round again. Coordinates are cut to 16 bits on the way.
    void Call16(const Call& c) {
        const auto& v = c.v;
        switch (c.type) {
        case kMapMode: Simple(0x0103, {v[0]}); break;
        case kBkMode: Simple(0x0102, {v[0]}); break;
        case kFillMode: Simple(0x0106, {v[0]}); break;
        case kRop2: Simple(0x0104, {v[0]}); break;
        case kStretchMode: Simple(0x0107, {v[0]}); break;
        case kTextAlign: Simple(0x012E, {v[0]}); break;
        // A colour takes two words, the low one first: 0x00FF8040 is written as 0x8040 and 0x00FF.
        case kTextColour: Simple(0x0209, {v[0] & 0xFFFF, (v[0] >> 16) & 0xFFFF}); break;
        case kBkColour: Simple(0x0201, {v[0] & 0xFFFF, (v[0] >> 16) & 0xFFFF}); break;
        case kSaveDC: Simple(0x001E, {}); break;
        case kRestoreDC: Simple(0x0127, {v[0]}); break;
        case kRealize: Simple(0x0035, {}); break;
        case kWindowExt: Simple(0x020C, {v[1], v[0]}); break;
        case kWindowOrg: Simple(0x020B, {v[1], v[0]}); break;
        case kViewportExt: Simple(0x020E, {v[1], v[0]}); break;
        case kViewportOrg: Simple(0x020D, {v[1], v[0]}); break;
        case kMoveTo: Simple(0x0214, {v[1], v[0]}); break;
        case kLineTo: Simple(0x0213, {v[1], v[0]}); break;
        case kPixel: Simple(0x041F, {v[2] & 0xFFFF, (v[2] >> 16) & 0xFFFF, v[1], v[0]}); break;
        case kRectangle: Simple(0x041B, {v[3], v[2], v[1], v[0]}); break;
        case kEllipse: Simple(0x0418, {v[3], v[2], v[1], v[0]}); break;
        case kIntersectClip: Simple(0x0416, {v[3], v[2], v[1], v[0]}); break;
        case kExcludeClip: Simple(0x0415, {v[3], v[2], v[1], v[0]}); break;
        case kRoundRect: Simple(0x061C, {v[5], v[4], v[3], v[2], v[1], v[0]}); break;
        case kArc: case kChord: case kPie:
            Simple(c.type == kArc ? 0x0817 : c.type == kChord ? 0x0830 : 0x081A,
                   {v[7], v[6], v[5], v[4], v[3], v[2], v[1], v[0]});
            break;
        case kBitBlt: Simple(0x061D, {v[4] & 0xFFFF, (v[4] >> 16) & 0xFFFF, v[3], v[2], v[1], v[0]}); break;
        case kPolygon: case kPolyline: {
            std::size_t at = Begin(c.type == kPolygon ? 0x0324 : 0x0325);
            o.I16(static_cast<std::int32_t>(c.points.size()));
            for (const POINT& p : c.points) { o.I16(p.x); o.I16(p.y); }
            End(at);
            break;
        }
        case kPolyPolyline: {
            std::size_t first = 0;
            // WMF has no record for several polylines, so each group becomes one of its own. first
            // is where the group's points begin: with counts 2 and 3 it is 0, then 2.
            for (std::int32_t n : c.counts) {
                std::size_t at = Begin(0x0325);
                o.I16(n);
                for (std::int32_t i = 0; i < n; ++i) { o.I16(c.points[first + i].x); o.I16(c.points[first + i].y); }
                End(at);
                first += static_cast<std::size_t>(n);
            }
            break;
        }
        case kPolyPolygon: {
            std::size_t at = Begin(0x0538);
            o.I16(static_cast<std::int32_t>(c.counts.size()));
            for (std::int32_t n : c.counts) o.I16(n);
            for (const POINT& p : c.points) { o.I16(p.x); o.I16(p.y); }
            End(at);
            break;
        }
        case kTextA: {
            std::size_t at = Begin(0x0A32);
            UINT options = static_cast<UINT>(v[2]);
            o.I16(v[1]); o.I16(v[0]);
            o.I16(static_cast<std::int32_t>(c.text.size()));
            o.U16(options);
            // The rectangle is present only with one of these options. The reader tests the same
            // bits to learn whether 8 more bytes precede the text.
            if (options & (ETO_OPAQUE | ETO_CLIPPED)) { o.I16(v[3]); o.I16(v[4]); o.I16(v[5]); o.I16(v[6]); }
            for (char ch : c.text) o.U8(static_cast<std::uint8_t>(ch));
            // The advances must begin on a word boundary, so a text of 3 bytes gets one zero byte.
            o.Pad(2);
            for (std::int32_t d : c.dx) o.I16(d);
            End(at);
            break;
        }
        case kStretchDib: {
            std::size_t at = Begin(0x0F43);
            o.U32(static_cast<std::uint32_t>(v[9]));
            o.U16(static_cast<std::uint32_t>(v[8]));
            o.I16(v[7]); o.I16(v[6]); o.I16(v[5]); o.I16(v[4]); o.I16(v[3]); o.I16(v[2]); o.I16(v[1]); o.I16(v[0]);
            Dib(c);
            End(at);
            break;
        }
        case kSetDibits: {
            std::size_t at = Begin(0x0D33);
            o.U16(static_cast<std::uint32_t>(v[8]));
            o.U16(static_cast<std::uint32_t>(v[7])); o.U16(static_cast<std::uint32_t>(v[6]));
            o.I16(v[5]); o.I16(v[4]); o.I16(v[3]); o.I16(v[2]); o.I16(v[1]); o.I16(v[0]);
            Dib(c);
            End(at);
            break;
        }
        case kCreatePen: case kCreateBrush: case kFont: case kCreatePalette: case kDibBrush: Create(c); break;
        case kSelect: Select(v[0]); break;
        case kSelectPalette: {
            std::uint32_t u = static_cast<std::uint32_t>(v[0]);
            // A stock palette has no slot, and unlike other stock objects it gets no substitute,
            // so its selection is left out.
            if (!(u & kStockFlag) && u < slotOfIndex.size() && slotOfIndex[u] >= 0)
                Simple(0x0234, {slotOfIndex[u]});
            break;
        }
        case kDelete: {
            std::uint32_t u = static_cast<std::uint32_t>(v[0]);
            if (u < slotOfIndex.size() && slotOfIndex[u] >= 0) {
                Simple(0x01F0, {slotOfIndex[u]});
                // Freed only after the delete record is written; the next creation may then
                // receive this slot number, as it will in a reader.
                slotUsed[slotOfIndex[u]] = false;
                slotOfIndex[u] = -1;
            }
            break;
        }
        default: break; // no WMF record says it
        }
    }
};

std::vector<std::uint8_t> WmfBytes(const Meta& m) {
    // Bytes kept for an enhanced metafile are EMF and would be wrong here, so those are written
    // anew from the calls.
    if (!m.enhanced && !m.original.empty())
        return m.original;
    WmfWriter w;
    // The 18-byte header: type, header size in words, version, file size, object count, longest
    // record and an unused word. The zeros for size, objects and record are filled in below.
    w.o.U16(1); w.o.U16(9); w.o.U16(0x0300); w.o.U32(0); w.o.U16(0); w.o.U32(0); w.o.U16(0);
    for (const Call& c : m.calls)
        w.Call16(c);
    // A record with function 0 ends the file; ParseWmf stops there.
    w.Simple(0x0000, {});
    // The file size is in words too. A metafile without calls has 18 + 6 bytes and a size of 12.
    w.o.Put32At(6, static_cast<std::uint32_t>(w.o.b.size() / 2));
    // slotUsed does not shrink when slots are freed, so its length is the largest number of slots
    // needed at one time.
    w.o.b[10] = static_cast<std::uint8_t>(w.slotUsed.size());
    w.o.b[11] = static_cast<std::uint8_t>(w.slotUsed.size() >> 8);
    w.o.Put32At(12, static_cast<std::uint32_t>(w.maxRecord));
    return w.o.b;
}

struct WmfReader {
    // Follows the slot numbers that the file implies, since its creation records do not contain
    // them.
    std::vector<bool> slotUsed;
    int NewSlot() {
        std::size_t s = 0;
        while (s < slotUsed.size() && slotUsed[s])
            ++s;
        if (s >= kMaxHandles)
            return -1;
        if (s == slotUsed.size())
            slotUsed.push_back(false);
        slotUsed[s] = true;
        return static_cast<int>(s);
    }
};

// One WMF record (words of parameters from p, n bytes) as a call.
bool ReadWmfCall(WmfReader& r, std::uint32_t function, const In& in, std::size_t p, std::size_t n, Call* c) {
    // w reads a signed and u an unsigned word by its position among the parameters; dword joins
    // two words, the lower first. Beyond the buffer they give 0, but words has to confirm the
    // record's own length beforehand.
    auto w = [&](std::size_t i) { return in.I16(p + 2 * i); };
    auto u = [&](std::size_t i) { return static_cast<std::int32_t>(in.U16(p + 2 * i)); };
    auto words = [&](std::size_t k) { return n >= 2 * k; };
    auto dword = [&](std::size_t i) { return static_cast<std::int32_t>(in.U32(p + 2 * i)); };
    auto set = [&](std::uint32_t type, std::vector<std::int32_t> v) { c->type = type; c->v = std::move(v); return true; };
    // Call this after c->v holds the other parameters, because the index is put in front of them.
    // Slots count from 0, but index 0 is the metafile itself, so slot 0 becomes index 1. Select
    // and delete apply the same shift.
    auto created = [&](std::uint32_t type) {
        int slot = r.NewSlot();
        if (slot < 0)
            return false;
        c->type = type;
        c->v.insert(c->v.begin(), slot + 1);
        return true;
    };
    // A packed DIB carries no lengths: the parsed header tells where the bits begin, and they take
    // the rest of the record.
    auto dib = [&](std::size_t offset, UINT usage) {
        if (offset > n)
            return false;
        std::size_t infoBytes = DibInfoBytes(in.p + p + offset, n - offset, usage);
        if (!infoBytes)
            return false;
        c->info = in.Bytes(p + offset, infoBytes);
        c->bits = in.Bytes(p + offset + infoBytes, n - offset - infoBytes);
        return true;
    };
    // The counterpart of WmfWriter::Call16. Parameters are stored last to first, so a rectangle's
    // left edge is the fourth word, w(3).
    switch (function) {
    case 0x0103: return words(1) && set(kMapMode, {w(0)});
    case 0x0102: return words(1) && set(kBkMode, {w(0)});
    case 0x0106: return words(1) && set(kFillMode, {w(0)});
    case 0x0104: return words(1) && set(kRop2, {w(0)});
    case 0x0107: return words(1) && set(kStretchMode, {w(0)});
    case 0x012E: return words(1) && set(kTextAlign, {u(0)});
    case 0x0209: return words(2) && set(kTextColour, {dword(0)});
    case 0x0201: return words(2) && set(kBkColour, {dword(0)});
    case 0x001E: return set(kSaveDC, {});
    case 0x0127: return words(1) && set(kRestoreDC, {w(0)});
    case 0x0035: return set(kRealize, {});
    case 0x020C: return words(2) && set(kWindowExt, {w(1), w(0)});
    case 0x020B: return words(2) && set(kWindowOrg, {w(1), w(0)});
    case 0x020E: return words(2) && set(kViewportExt, {w(1), w(0)});
    case 0x020D: return words(2) && set(kViewportOrg, {w(1), w(0)});
    case 0x0214: return words(2) && set(kMoveTo, {w(1), w(0)});
    case 0x0213: return words(2) && set(kLineTo, {w(1), w(0)});
    case 0x041F: return words(4) && set(kPixel, {w(3), w(2), dword(0)});
    case 0x041B: return words(4) && set(kRectangle, {w(3), w(2), w(1), w(0)});
    case 0x0418: return words(4) && set(kEllipse, {w(3), w(2), w(1), w(0)});
    case 0x0416: return words(4) && set(kIntersectClip, {w(3), w(2), w(1), w(0)});
    case 0x0415: return words(4) && set(kExcludeClip, {w(3), w(2), w(1), w(0)});
    case 0x061C: return words(6) && set(kRoundRect, {w(5), w(4), w(3), w(2), w(1), w(0)});
    case 0x0817: case 0x0830: case 0x081A:
        return words(8) && set(function == 0x0817 ? kArc : function == 0x0830 ? kChord : kPie,
                               {w(7), w(6), w(5), w(4), w(3), w(2), w(1), w(0)});
    case 0x061D: return words(6) && set(kBitBlt, {w(5), w(4), w(3), w(2), dword(0)});
    case 0x0324: case 0x0325: {
        if (!words(1))
            return false;
        std::size_t count = in.U16(p);
        // The words test above makes n at least 2, so the subtraction cannot wrap.
        if (count > (n - 2) / 4)
            return false;
        c->type = function == 0x0324 ? kPolygon : kPolyline;
        for (std::size_t i = 0; i < count; ++i)
            c->points.push_back(POINT{w(1 + 2 * i), w(2 + 2 * i)});
        c->counts = {static_cast<std::int32_t>(count)};
        return true;
    }
    case 0x0538: {
        if (!words(1))
            return false;
        std::size_t groups = in.U16(p);
        if (groups > (n - 2) / 2)
            return false;
        std::size_t total = 0;
        for (std::size_t i = 0; i < groups; ++i) {
            total += in.U16(p + 2 + 2 * i);
            c->counts.push_back(static_cast<std::int32_t>(in.U16(p + 2 + 2 * i)));
        }
        // Counted in words: the group count and one count per group. The limit on groups above
        // keeps n - 2 * base from dropping below zero.
        std::size_t base = 1 + groups;
        if (total > (n - 2 * base) / 4)
            return false;
        c->type = kPolyPolygon;
        for (std::size_t i = 0; i < total; ++i)
            c->points.push_back(POINT{w(base + 2 * i), w(base + 1 + 2 * i)});
        return true;
    }
    case 0x0521: { // TextOut: count, string, y, x
        if (!words(1))
            return false;
        // The string is padded to an even length, and the count before it and the two coordinates
        // after it take 6 more bytes. For 5 characters padded is 6, so 12 bytes are needed.
        std::size_t count = in.U16(p), padded = (count + 1) & ~std::size_t{1};
        if (padded + 6 > n)
            return false;
        c->type = kTextA;
        c->text.assign(reinterpret_cast<const char*>(in.p + p + 2), count);
        // Word position behind the string: with 5 characters it is (2 + 6) / 2 = 4, so y is word 4
        // and x word 5.
        std::size_t after = (2 + padded) / 2;
        c->v = {w(after + 1), w(after), 0, 0, 0, 0, 0};
        return true;
    }
    case 0x0A32: {
        if (!words(4))
            return false;
        std::size_t count = in.U16(p + 4);
        UINT options = in.U16(p + 6);
        // The text starts after four words, or after eight when the options say that a rectangle
        // comes first.
        std::size_t at = 8;
        c->type = kTextA;
        c->v = {w(1), w(0), static_cast<std::int32_t>(options), 0, 0, 0, 0};
        if (options & (ETO_OPAQUE | ETO_CLIPPED)) {
            if (!words(8))
                return false;
            c->v[3] = w(4); c->v[4] = w(5); c->v[5] = w(6); c->v[6] = w(7);
            at = 16;
        }
        if (count > n - at)
            return false;
        c->text.assign(reinterpret_cast<const char*>(in.p + p + at), count);
        std::size_t dxAt = at + ((count + 1) & ~std::size_t{1});
        // The advances may be absent. Then dx stays empty and the text is kept all the same.
        if (dxAt <= n && count <= (n - dxAt) / 2)
            for (std::size_t i = 0; i < count; ++i)
                c->dx.push_back(in.I16(p + dxAt + 2 * i));
        return true;
    }
    case 0x0F43: {
        if (!words(11))
            return false;
        c->type = kStretchDib;
        c->v = {w(10), w(9), w(8), w(7), w(6), w(5), w(4), w(3), u(2), dword(0)};
        return dib(22, static_cast<UINT>(u(2)));
    }
    case 0x0B41: { // DibStretchBlt; the form without a DIB fails the header check
        if (!words(10))
            return false;
        c->type = kStretchDib;
        c->v = {w(9), w(8), w(7), w(6), w(5), w(4), w(3), w(2), DIB_RGB_COLORS, dword(0)};
        return dib(20, DIB_RGB_COLORS);
    }
    case 0x0940: { // DibBitBlt: rop, ySrc, xSrc, h, w, y, x, DIB
        // The DIB would start at byte 16. With 18 bytes of parameters only two are left, too few
        // for a header.
        if (!words(8) || n == 18)
            return false;
        c->type = kStretchDib;
        // This blit does not scale, so the width and height in words 5 and 4 serve both the target
        // and the source.
        c->v = {w(7), w(6), w(5), w(4), w(3), w(2), w(5), w(4), DIB_RGB_COLORS, dword(0)};
        return dib(16, DIB_RGB_COLORS);
    }
    case 0x0D33: {
        if (!words(9))
            return false;
        c->type = kSetDibits;
        c->v = {w(8), w(7), w(6), w(5), w(4), w(3), u(2), u(1), u(0)};
        return dib(18, static_cast<UINT>(u(0)));
    }
    case 0x02FA:
        if (!words(5))
            return false;
        // The width is a point again; its y in word 2 is passed over, and the colour starts at
        // word 3.
        c->v = {u(0), w(1), dword(3)};
        return created(kCreatePen);
    case 0x02FC:
        if (!words(4))
            return false;
        c->v = {u(0), dword(1), u(3)};
        return created(kCreateBrush);
    case 0x0142: {
        if (!words(2))
            return false;
        UINT usage = static_cast<UINT>(u(1));
        if (!dib(4, usage))
            return false;
        c->v = {static_cast<std::int32_t>(usage)};
        return created(kDibBrush);
    }
    case 0x02FB: {
        if (n < 18)
            return false;
        LOGFONTA& f = c->font;
        f.lfHeight = w(0); f.lfWidth = w(1); f.lfEscapement = w(2); f.lfOrientation = w(3); f.lfWeight = w(4);
        BYTE* bytes[] = {&f.lfItalic, &f.lfUnderline, &f.lfStrikeOut, &f.lfCharSet, &f.lfOutPrecision,
                         &f.lfClipPrecision, &f.lfQuality, &f.lfPitchAndFamily};
        for (int i = 0; i < 8; ++i) *bytes[i] = in.p[p + 10 + i];
        // The name may be cut short in the record. At most 31 bytes are taken, so the zeroed last
        // byte of lfFaceName remains as the terminator.
        std::size_t face = std::min<std::size_t>(31, n - 18);
        for (std::size_t i = 0; i < face; ++i) {
            f.lfFaceName[i] = static_cast<char>(in.p[p + 18 + i]);
            if (!f.lfFaceName[i]) break;
        }
        c->v = {};
        return created(kFont);
    }
    case 0x00F7: {
        if (!words(2))
            return false;
        std::size_t count = in.U16(p + 2);
        if (count > (n - 4) / 4)
            return false;
        for (std::size_t i = 0; i < count; ++i) {
            std::size_t e = p + 4 + 4 * i;
            c->palette.push_back(PALETTEENTRY{in.p[e], in.p[e + 1], in.p[e + 2], in.p[e + 3]});
        }
        c->v = {};
        return created(kCreatePalette);
    }
    case 0x00F9: case 0x06FF: // pattern brushes of DDBs, regions: a slot that draws nothing
        // The slot must be taken although nothing is drawn. Otherwise objects created later would
        // receive lower numbers than the file's own selects and deletes use.
        c->v = {static_cast<std::int32_t>(BS_NULL), 0, 0};
        return created(kCreateBrush);
    case 0x012D: case 0x0234:
        if (!words(1))
            return false;
        return set(function == 0x012D ? kSelect : kSelectPalette, {u(0) + 1});
    case 0x01F0:
        if (!words(1))
            return false;
        // Frees the slot for the next creation record, which is how the file's numbering goes on.
        // A number beyond the table is ignored.
        if (static_cast<std::size_t>(u(0)) < r.slotUsed.size())
            r.slotUsed[u(0)] = false;
        return set(kDelete, {u(0) + 1});
    default: return false;
    }
}

std::shared_ptr<Meta> ParseWmf(const std::uint8_t* bits, std::size_t size) {
    In in{bits, size};
    if (!bits || size < 18)
        return nullptr;
    std::size_t start = 0;
    PlaceableHeader placeable;
    // A placeable header is 22 bytes in front of the actual metafile. When it is there, reading
    // starts behind it.
    if (ReadPlaceableHeader(bits, size, &placeable))
        start = 22;
    std::uint32_t type = in.U16(start), headerWords = in.U16(start + 2);
    // Type 1 or 2 and a header of 9 words are required; Has confirms that all 18 bytes exist
    // behind a placeable header.
    if ((type != 1 && type != 2) || headerWords != 9 || !in.Has(start, 18))
        return nullptr;
    auto m = std::make_shared<Meta>();
    m->enhanced = false;
    WmfReader reader;
    std::size_t at = start + 18;
    while (in.Has(at, 6)) {
        std::size_t words = in.U32(at);
        std::uint32_t function = in.U16(at + 4);
        if (function == 0)
            break;
        // Three words are the smallest record, its size and function. Without the lower limit a
        // size of 0 would repeat the same place; the upper one keeps the record inside the buffer.
        if (words < 3 || words > (size - at) / 2)
            break;
        Call c;
        // The parameters are what remains after the 6 bytes of size and function: a record of 5
        // words has 4 bytes of them.
        if (ReadWmfCall(reader, function, in, at + 6, words * 2 - 6, &c))
            m->calls.push_back(std::move(c));
        at += words * 2;
    }
    // Kept without the placeable header, so GetMetaFileBitsEx returns the plain metafile.
    m->original.assign(bits + start, bits + size);
    return m;
}

// A missing name or a file that does not open gives an empty vector. The parsers refuse that, so
// the callers end up with a null handle.
std::vector<std::uint8_t> ReadFile(const char* file) {
    std::vector<std::uint8_t> bytes;
    if (!file)
        return bytes;
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return bytes;
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bytes;
}

bool WriteFile(const std::string& file, const std::vector<std::uint8_t>& bytes) {
    return WriteFileAtomic(file, bytes.data(), bytes.size(), 0644);
}

// ---- playback ----

struct Player {
    // Playback works in two ways. Unfitted, coordinates go to dc as they are and its own mapping
    // applies. Fitted, dc stays in device pixels while P maps each point through scratch and then
    // onto the target rectangle.
    HDC dc;
    bool fitted = false;
    HDC scratch = nullptr; // keeps the metafile's own mapping in fitted playback
    // Target pixel = mapped value * s + o, used in fitted playback.
    double sx = 1, sy = 1, ox = 0, oy = 0;
    // Indexed by the metafile's object index. The player owns these objects; PlayCalls deletes
    // those that remain at the end.
    std::vector<HGDIOBJ> objects;

    POINT P(int x, int y) const {
        if (!fitted)
            return POINT{Clamp(x), Clamp(y)};
        POINT p{x, y};
        // scratch turns the metafile's logical units into its own device pixels. With p.x then
        // 200, sx 0.5 and ox 30 the target is 130.
        LPtoDP(scratch, &p, 1);
        return POINT{Clamp(p.x * sx + ox), Clamp(p.y * sy + oy)};
    }
    // Damaged records can ask for any size: device values stay within
    // 2^18 (pages at 600 dpi are a tenth of it), pens within 1024 pixels, fonts
    // within 4096.
    static LONG Clamp(double v) { return static_cast<LONG>(std::lround(std::clamp(v, -262144.0, 262144.0))); }
    // A length along x (pen widths, corner sizes, font sizes).
    int L(int v, bool vertical) const {
        if (!fitted)
            return v;
        // Maps both 0 and v and takes the difference, so that the window and viewport origins
        // cancel out. The sign of v is restored because a negative font height has its own
        // meaning: with 2 pixels per unit and sy 0.5, -10 stays -10.
        POINT a{0, 0}, b{vertical ? 0 : v, vertical ? v : 0};
        LPtoDP(scratch, &a, 1);
        LPtoDP(scratch, &b, 1);
        double d = vertical ? (b.y - a.y) * sy : (b.x - a.x) * sx;
        return static_cast<int>(std::lround(std::fabs(d))) * (v < 0 ? -1 : 1);
    }
    // Null for an index outside the table or a slot without an object; callers must test for it.
    HGDIOBJ Object(std::int32_t index) const {
        std::uint32_t u = static_cast<std::uint32_t>(index);
        if (u & kStockFlag)
            return GetStockObject(static_cast<int>(u & ~kStockFlag));
        return u < objects.size() ? objects[u] : nullptr;
    }
    // Takes ownership of object. One with an unusable index is deleted at once, and an object
    // already stored there is deleted before it is replaced.
    void Keep(std::int32_t index, HGDIOBJ object) {
        if (index <= 0 || static_cast<std::size_t>(index) >= kMaxHandles) {
            DeleteObject(object);
            return;
        }
        if (static_cast<std::size_t>(index) >= objects.size())
            objects.resize(index + 1, nullptr);
        if (objects[index])
            DeleteObject(objects[index]);
        objects[index] = object;
    }
    void Box(const Call& c, int at, POINT* a, POINT* b) const {
        *a = P(c.v[at], c.v[at + 1]);
        *b = P(c.v[at + 2], c.v[at + 3]);
    }
    void Play(const Call& c);
};

void Player::Play(const Call& c) {
    const auto& v = c.v;
    // In fitted playback mapping calls change scratch alone. dc must stay in device pixels, as P
    // has already scaled its points and a mapping there would scale them twice.
    HDC map = fitted ? scratch : dc;
    POINT a, b, s, e;
    switch (c.type) {
    case kMapMode: SetMapMode(map, v[0]); break;
    case kWindowExt: SetWindowExtEx(map, v[0], v[1], nullptr); break;
    case kWindowOrg: SetWindowOrgEx(map, v[0], v[1], nullptr); break;
    case kViewportExt: SetViewportExtEx(map, v[0], v[1], nullptr); break;
    case kViewportOrg: SetViewportOrgEx(map, v[0], v[1], nullptr); break;
    case kBkMode: SetBkMode(dc, v[0]); break;
    case kFillMode: SetPolyFillMode(dc, v[0]); break;
    case kRop2: SetROP2(dc, v[0]); break;
    case kStretchMode: SetStretchBltMode(dc, v[0]); break;
    case kTextAlign: SetTextAlign(dc, static_cast<UINT>(v[0])); break;
    case kTextColour: SetTextColor(dc, static_cast<COLORREF>(v[0])); break;
    case kBkColour: SetBkColor(dc, static_cast<COLORREF>(v[0])); break;
    case kArcDirection: SetArcDirection(dc, v[0]); break;
    case kBrushOrg: a = P(v[0], v[1]); SetBrushOrgEx(dc, a.x, a.y, nullptr); break;
    // Both contexts are saved and restored together, so the mapping on scratch stays in step with
    // the drawing state on dc.
    case kSaveDC: SaveDC(dc); if (fitted) SaveDC(scratch); break;
    case kRestoreDC: RestoreDC(dc, v[0]); if (fitted) RestoreDC(scratch, v[0]); break;
    case kIntersectClip: case kExcludeClip:
        // A mapping may flip an axis and swap the corners, so they are put in order before
        // clipping.
        Box(c, 0, &a, &b);
        (c.type == kIntersectClip ? IntersectClipRect : ExcludeClipRect)(dc, std::min(a.x, b.x), std::min(a.y, b.y),
                                                                         std::max(a.x, b.x), std::max(a.y, b.y));
        break;
    case kMoveTo: a = P(v[0], v[1]); MoveToEx(dc, a.x, a.y, nullptr); break;
    case kLineTo: a = P(v[0], v[1]); LineTo(dc, a.x, a.y); break;
    case kPixel: a = P(v[0], v[1]); SetPixel(dc, a.x, a.y, static_cast<COLORREF>(v[2])); break;
    case kRectangle: Box(c, 0, &a, &b); Rectangle(dc, a.x, a.y, b.x, b.y); break;
    case kEllipse: Box(c, 0, &a, &b); Ellipse(dc, a.x, a.y, b.x, b.y); break;
    case kRoundRect: Box(c, 0, &a, &b); RoundRect(dc, a.x, a.y, b.x, b.y, L(v[4], false), L(v[5], true)); break;
    case kArc: case kChord: case kPie:
        Box(c, 0, &a, &b);
        s = P(v[4], v[5]);
        e = P(v[6], v[7]);
        (c.type == kArc ? Arc : c.type == kChord ? Chord : Pie)(dc, a.x, a.y, b.x, b.y, s.x, s.y, e.x, e.y);
        break;
    case kBitBlt: {
        Box(c, 0, &a, &b);
        // The last two numbers are a size, so the far corner is mapped from the sum: 10, 20, 30,
        // 40 gives the point 40, 60. Subtracting the mapped corners then yields the size in target
        // units; the b from Box is not used.
        POINT far = P(v[0] + v[2], v[1] + v[3]);
        PatBlt(dc, a.x, a.y, far.x - a.x, far.y - a.y, static_cast<DWORD>(v[4]));
        break;
    }
    case kBeginPath: BeginPath(dc); break;
    case kEndPath: EndPath(dc); break;
    case kCloseFigure: CloseFigure(dc); break;
    case kAbortPath: AbortPath(dc); break;
    case kFillPath: FillPath(dc); break;
    case kStrokePath: StrokePath(dc); break;
    case kStrokeAndFillPath: StrokeAndFillPath(dc); break;
    case kPolyBezier: case kPolyBezierTo: case kPolylineTo: {
        // Curves go as 16 segments each, in device units.
        std::vector<POINT> points;
        for (const POINT& p : c.points)
            points.push_back(P(p.x, p.y));
        std::size_t first = 0;
        // kPolyBezier brings its start as the first point. The other two types continue from the
        // current position.
        if (c.type == kPolyBezier) {
            if (points.empty())
                break;
            MoveToEx(dc, points[0].x, points[0].y, nullptr);
            first = 1;
        }
        if (c.type == kPolylineTo) {
            PolylineTo(dc, points.data(), static_cast<DWORD>(points.size()));
            break;
        }
        POINT from;
        // Read after the MoveToEx above, so it is the start of the first curve in either case.
        GetCurrentPositionEx(dc, &from);
        std::vector<POINT> line;
        // Each curve takes two control points and an end point. Seven points of a kPolyBezier make
        // two curves, from i = 1 and i = 4; an incomplete group at the end is dropped.
        for (std::size_t i = first; i + 2 < points.size(); i += 3) {
            const POINT &a = points[i], &b = points[i + 1], &e = points[i + 2];
            for (int k = 1; k <= 16; ++k) {
                // k starts at 1 because the curve's start is already the current position. At k =
                // 16 t is exactly 1 and the result is the end point.
                double t = k / 16.0, u = 1 - t;
                double x = u * u * u * from.x + 3 * u * u * t * a.x + 3 * u * t * t * b.x + t * t * t * e.x;
                double y = u * u * u * from.y + 3 * u * u * t * a.y + 3 * u * t * t * b.y + t * t * t * e.y;
                line.push_back(POINT{static_cast<LONG>(std::lround(x)), static_cast<LONG>(std::lround(y))});
            }
            // The next curve starts where this one ended.
            from = e;
        }
        if (!line.empty())
            PolylineTo(dc, line.data(), static_cast<DWORD>(line.size()));
        break;
    }
    case kPolygon: case kPolyline: case kPolyPolygon: case kPolyPolyline: {
        std::vector<POINT> points;
        points.reserve(c.points.size());
        for (const POINT& p : c.points)
            points.push_back(P(p.x, p.y));
        if (c.type == kPolygon && !points.empty())
            Polygon(dc, points.data(), static_cast<int>(points.size()));
        else if (c.type == kPolyline && !points.empty())
            Polyline(dc, points.data(), static_cast<int>(points.size()));
        else if (c.type == kPolyPolygon && !c.counts.empty()) {
            // Rings of fewer than two points are left out (writers emit empty ones).
            std::vector<POINT> kept;
            std::vector<INT> counts;
            std::size_t first = 0;
            for (std::int32_t n : c.counts) {
                if (n >= 2) {
                    kept.insert(kept.end(), points.begin() + first, points.begin() + first + n);
                    counts.push_back(n);
                }
                // Advances past rings that were left out as well, or the following ones would take
                // the wrong points. Counts 4, 1, 3 keep points 0 to 3 and 5 to 7.
                first += static_cast<std::size_t>(n);
            }
            if (!counts.empty())
                PolyPolygon(dc, kept.data(), counts.data(), static_cast<int>(counts.size()));
        }
        else if (c.type == kPolyPolyline && !c.counts.empty()) {
            std::vector<DWORD> counts(c.counts.begin(), c.counts.end());
            PolyPolyline(dc, points.data(), counts.data(), static_cast<DWORD>(counts.size()));
        }
        break;
    }
    case kTextA: {
        a = P(v[0], v[1]);
        RECT r;
        POINT r1, r2;
        Box(c, 3, &r1, &r2);
        // Put in order, because a flipped mapping would otherwise give a rectangle with its edges
        // exchanged.
        r = RECT{std::min(r1.x, r2.x), std::min(r1.y, r2.y), std::max(r1.x, r2.x), std::max(r1.y, r2.y)};
        std::vector<INT> dx;
        for (std::int32_t d : c.dx)
            dx.push_back(L(d, false));
        UINT options = static_cast<UINT>(v[2]);
        // Without one of the two options the stored rectangle is meaningless and null is passed.
        // The advances go along only if there is one per character, since ExtTextOutA reads as
        // many as the text is long.
        ExtTextOutA(dc, a.x, a.y, options, (options & (ETO_OPAQUE | ETO_CLIPPED)) ? &r : nullptr, c.text.data(),
                    static_cast<UINT>(c.text.size()), dx.size() == c.text.size() && !dx.empty() ? dx.data() : nullptr);
        break;
    }
    case kStretchDib: case kSetDibits: {
        // The lengths go with the pointers, since the data comes from a file and the header may
        // claim more than is there.
        DibBlock block{reinterpret_cast<const BITMAPINFO*>(c.info.data()), c.info.size(), c.bits.data(), c.bits.size()};
        Box(c, 0, &a, &b);
        // Used by kStretchDib, whose size is scaled. kSetDibits copies pixel for pixel: in fitted
        // playback its position is mapped, but its size stays as recorded.
        POINT far = P(v[0] + v[2], v[1] + v[3]);
        if (c.type == kStretchDib)
            StretchDIBitsBounded(dc, a.x, a.y, far.x - a.x, far.y - a.y, v[4], v[5], v[6], v[7], block,
                                 static_cast<UINT>(v[8]), static_cast<DWORD>(v[9]));
        else if (!fitted)
            SetDIBitsToDeviceBounded(dc, v[0], v[1], static_cast<DWORD>(v[2]), static_cast<DWORD>(v[3]), v[4], v[5],
                                     static_cast<UINT>(v[6]), static_cast<UINT>(v[7]), block, static_cast<UINT>(v[8]));
        else
            SetDIBitsToDeviceBounded(dc, a.x, a.y, static_cast<DWORD>(v[2]), static_cast<DWORD>(v[3]), v[4], v[5],
                                     static_cast<UINT>(v[6]), static_cast<UINT>(v[7]), block, static_cast<UINT>(v[8]));
        break;
    }
    case kCreatePen: {
        // L may return a negative or very large width from a damaged record, hence the limit on
        // both sides.
        LOGPEN pen{static_cast<UINT>(v[1]), POINT{std::clamp(L(v[2], false), -1024, 1024), 0},
                   static_cast<COLORREF>(v[3])};
        Keep(v[0], CreatePenIndirect(&pen));
        break;
    }
    case kCreateBrush: {
        LOGBRUSH brush{static_cast<UINT>(v[1]), static_cast<COLORREF>(v[2]), static_cast<ULONG_PTR>(v[3])};
        // For pattern styles lbHatch would be taken as a handle or pointer, but here it is just a
        // number from the file. Such brushes are therefore made null.
        if (brush.lbStyle != BS_SOLID && brush.lbStyle != BS_NULL && brush.lbStyle != BS_HATCHED)
            brush.lbStyle = BS_NULL;
        Keep(v[0], CreateBrushIndirect(&brush));
        break;
    }
    case kDibBrush: {
        // CreateDIBPatternBrushPt wants the bits directly behind the header and colour table, so
        // the two parts are joined again.
        std::vector<std::uint8_t> packed = c.info;
        packed.insert(packed.end(), c.bits.begin(), c.bits.end());
        DibInfo parsed;
        // The brush call receives a pointer without a length, so the bits are first checked to
        // cover stride times height. Run-length data is refused because its size does not follow
        // from the stride.
        if (ParseDibHeader(reinterpret_cast<const BITMAPINFO*>(packed.data()), c.info.size(), &parsed,
                           static_cast<UINT>(v[1])) &&
            parsed.compression != BI_RLE8 && parsed.compression != BI_RLE4 &&
            parsed.stride * static_cast<std::size_t>(parsed.height) <= c.bits.size())
            Keep(v[0], CreateDIBPatternBrushPt(packed.data(), static_cast<UINT>(v[1])));
        break;
    }
    case kFont: {
        LOGFONTA font = c.font;
        // The sign survives in L: a negative height asks for a character height, a positive one
        // for a cell height.
        font.lfHeight = std::clamp(L(font.lfHeight, true), -4096, 4096);
        font.lfWidth = std::clamp(L(font.lfWidth, false), -4096, 4096);
        Keep(v[0], CreateFontIndirectA(&font));
        break;
    }
    case kCreatePalette: {
        if (c.palette.empty())
            break;
        // A LOGPALETTE has 4 bytes of version and count and 4 per entry: 16 entries take 68 bytes.
        std::vector<std::uint8_t> block(4 + 4 * c.palette.size());
        auto* lp = reinterpret_cast<LOGPALETTE*>(block.data());
        lp->palVersion = 0x300;
        lp->palNumEntries = static_cast<WORD>(c.palette.size());
        std::memcpy(lp->palPalEntry, c.palette.data(), 4 * c.palette.size());
        Keep(v[0], CreatePalette(lp));
        break;
    }
    case kSelect:
        // An object that could not be created leaves the current selection as it is.
        if (HGDIOBJ object = Object(v[0]))
            SelectObject(dc, object);
        break;
    case kSelectPalette:
        if (HGDIOBJ object = Object(v[0]))
            SelectPalette(dc, static_cast<HPALETTE>(object), FALSE);
        break;
    case kRealize: RealizePalette(dc); break;
    case kDelete: {
        std::uint32_t u = static_cast<std::uint32_t>(v[0]);
        // A stock index is far larger than the table as an unsigned number, so stock objects are
        // not deleted here.
        if (u < objects.size() && objects[u]) {
            DeleteObject(objects[u]);
            objects[u] = nullptr;
        }
        break;
    }
    default: break;
    }
}

BOOL PlayCalls(HDC dc, const Meta& m, const RECT* rect) {
    if (!FindDC(dc))
        return FALSE;
    Player player;
    player.dc = dc;
    // Remembers the caller's state. The calls may change anything on dc, including the selected
    // objects.
    int saved = SaveDC(dc);
    if (rect) {
        // The frame in the metafile's device pixels goes onto the rectangle.
        double perPxX = m.device.cx > 0 && m.millimetres.cx > 0 ? 100.0 * m.millimetres.cx / m.device.cx : 26.458;
        // Hundredths of a millimetre per pixel: 100 * 381 / 1440 is 26.458. The same figure is
        // used when the header's sizes are not positive, which avoids a division by zero.
        double perPxY = m.device.cy > 0 && m.millimetres.cy > 0 ? 100.0 * m.millimetres.cy / m.device.cy : 26.458;
        double fl = std::round(m.frame.left / perPxX), ft = std::round(m.frame.top / perPxY);
        double fr = std::round(m.frame.right / perPxX), fb = std::round(m.frame.bottom / perPxY);
        POINT corners[2] = {{rect->left, rect->top}, {rect->right, rect->bottom}};
        // The caller's rectangle is in the logical units of dc, so it has to be converted before
        // the mapping is reset below.
        LPtoDP(dc, corners, 2);
        player.fitted = true;
        // A frame 500 pixels wide, starting at 0, shown on pixels 100 to 350 gives sx 0.5 and ox
        // 100. An empty frame has no scale and uses 1.
        player.sx = fr > fl ? (corners[1].x - corners[0].x) / (fr - fl) : 1;
        player.sy = fb > ft ? (corners[1].y - corners[0].y) / (fb - ft) : 1;
        player.ox = corners[0].x - fl * player.sx;
        player.oy = corners[0].y - ft * player.sy;
        // From here on dc takes device pixels, the units that P returns in fitted playback.
        SetMapMode(dc, MM_TEXT);
        SetWindowOrgEx(dc, 0, 0, nullptr);
        SetViewportOrgEx(dc, 0, 0, nullptr);
        static std::uint32_t pixel = 0;
        // This context is needed for its mapping, not for drawing, so a surface of one pixel is
        // enough.
        player.scratch = CreateSurfaceDC(DcKind::Info, Surface{&pixel, 1, 1, 1}, 96, 96);
    }
    for (const Call& c : m.calls)
        player.Play(c);
    // Returning to the saved level also undoes any saves the metafile left open. It must come
    // before the loop below, as it takes the player's objects out of dc so that they can be
    // deleted.
    RestoreDC(dc, saved);
    for (HGDIOBJ object : player.objects)
        if (object)
            DeleteObject(object);
    if (player.scratch)
        DeleteDC(player.scratch);
    return TRUE;
}

HDC BeginRecording(bool enhanced, const char* file, const RECT* frame, HDC reference) {
    static std::uint32_t pixel = 0;
    int dpiX = 96, dpiY = 96;
    // A reference that is null or not a known context leaves the resolution at 96 dpi.
    if (reference && FindDC(reference)) {
        dpiX = GetDeviceCaps(reference, LOGPIXELSX);
        dpiY = GetDeviceCaps(reference, LOGPIXELSY);
    }
    HDC dc = CreateSurfaceDC(DcKind::Metafile, Surface{&pixel, 1, 1, 1}, dpiX, dpiY);
    DeviceContext* d = FindDC(dc);
    if (!d)
        return nullptr;
    d->recorder = std::make_shared<MetaRecorder>();
    d->recorder->meta->enhanced = enhanced;
    // The size in millimetres stays the same, so the pixels follow the resolution: 120 dpi gives
    // 2400 by 1800.
    d->recorder->meta->device = SIZE{1920 * dpiX / 96, 1440 * dpiY / 96};
    if (file)
        d->recorder->file = file;
    if (frame) {
        d->recorder->meta->frame = *frame;
        d->recorder->frameGiven = true;
    }
    return dc;
}

std::shared_ptr<Meta> EndRecording(HDC dc, bool enhanced) {
    DeviceContext* d = FindDC(dc);
    // A context that is not recording, or records the other kind, is refused and left as it was.
    if (!d || !d->recorder || d->recorder->meta->enhanced != enhanced)
        return nullptr;
    // This reference keeps the recorder, and with it the recorded calls, alive after the context
    // is deleted.
    std::shared_ptr<MetaRecorder> r = d->recorder;
    d->recorder.reset();
    DeleteDC(dc);
    Meta& m = *r->meta;
    if (!r->frameGiven) {
        // If nothing was drawn, the frame covers the single pixel at the origin.
        RECT b = m.bounds.right < m.bounds.left ? RECT{0, 0, 0, 0} : m.bounds;
        double perPxX = 100.0 * m.millimetres.cx / m.device.cx, perPxY = 100.0 * m.millimetres.cy / m.device.cy;
        // The bounds include their last pixel, hence the + 1: pixels 0 to 95 are 96 wide, and 96 *
        // 26.458 gives 2540, or 25.4 mm.
        m.frame = RECT{static_cast<LONG>(std::lround(b.left * perPxX)), static_cast<LONG>(std::lround(b.top * perPxY)),
                       static_cast<LONG>(std::lround((b.right + 1) * perPxX)),
                       static_cast<LONG>(std::lround((b.bottom + 1) * perPxY))};
    }
    if (!r->file.empty()) {
        // If writing fails, null is returned and the recording is gone, because the context has
        // already been deleted.
        if (!WriteFile(r->file, enhanced ? EmfBytes(m) : WmfBytes(m)))
            return nullptr;
    }
    return r->meta;
}

} // namespace

bool ReadPlaceableHeader(const BYTE* bits, std::size_t size, PlaceableHeader* header) {
    In in{bits, size};
    if (!bits || size < 22 || in.U32(0) != kPlaceableKey)
        return false;
    std::uint32_t sum = 0;
    // The checksum is the exclusive or of the first ten words; the eleventh, at byte 20, holds the
    // expected value.
    for (int i = 0; i < 10; ++i)
        sum ^= in.U16(2 * i);
    if (sum != in.U16(20))
        return false;
    // The header may be null for callers that only want to know whether the bytes start with a
    // placeable header.
    if (header) {
        header->left = static_cast<short>(in.I16(6));
        header->top = static_cast<short>(in.I16(8));
        header->right = static_cast<short>(in.I16(10));
        header->bottom = static_cast<short>(in.I16(12));
        header->inch = static_cast<WORD>(in.U16(14));
    }
    return true;
}

void WritePlaceableHeader(const PlaceableHeader& header, BYTE out[22]) {
    Out o;
    // Key, handle, four box edges, units per inch and a reserved value make 20 bytes; the checksum
    // brings them to the 22 that out must hold.
    o.U32(kPlaceableKey);
    o.U16(0);
    o.I16(header.left); o.I16(header.top); o.I16(header.right); o.I16(header.bottom);
    o.U16(header.inch);
    o.U32(0);
    std::uint32_t sum = 0;
    // The words are put together from the bytes just written, low byte first, so the sum agrees
    // with the one ReadPlaceableHeader computes.
    for (int i = 0; i < 10; ++i)
        sum ^= o.b[2 * i] | (o.b[2 * i + 1] << 8);
    o.U16(sum);
    std::memcpy(out, o.b.data(), 22);
}

} // namespace gdi

using gdi::Meta;

namespace {

// The Get*Bits convention: the size without a buffer, 0 when it is short.
UINT CopyBitsOut(const std::vector<BYTE>& bytes, UINT size, void* out) {
    if (out) {
        if (size < bytes.size())
            return 0;
        std::memcpy(out, bytes.data(), bytes.size());
    }
    return static_cast<UINT>(bytes.size());
}

} // namespace

HDC CreateMetaFileA(const char* file) { return gdi::BeginRecording(false, file, nullptr, nullptr); }

HMETAFILE CloseMetaFile(HDC dc) {
    auto m = gdi::EndRecording(dc, false);
    return m ? reinterpret_cast<HMETAFILE>(gdi::AddMeta(m)) : nullptr;
}

BOOL DeleteMetaFile(HMETAFILE metafile) { return gdi::DropMeta(metafile, false) ? TRUE : FALSE; }

HMETAFILE SetMetaFileBitsEx(UINT size, const BYTE* bits) {
    auto m = gdi::ParseWmf(bits, size);
    return m ? reinterpret_cast<HMETAFILE>(gdi::AddMeta(m)) : nullptr;
}

HMETAFILE GetMetaFileA(const char* file) {
    auto bytes = gdi::ReadFile(file);
    return SetMetaFileBitsEx(static_cast<UINT>(bytes.size()), bytes.data());
}

UINT GetMetaFileBitsEx(HMETAFILE metafile, UINT size, void* out) {
    auto m = gdi::FindMeta(metafile, false);
    if (!m)
        return 0;
    return CopyBitsOut(gdi::WmfBytes(*m), size, out);
}

HMETAFILE CopyMetaFileA(HMETAFILE metafile, const char* file) {
    auto m = gdi::FindMeta(metafile, false);
    if (!m)
        return nullptr;
    // The file is optional; without one the copy exists in memory alone. It is written first, so a
    // failure adds no handle.
    if (file && !gdi::WriteFile(file, gdi::WmfBytes(*m)))
        return nullptr;
    // The copy has its own Meta and handle, so deleting either one leaves the other valid.
    return reinterpret_cast<HMETAFILE>(gdi::AddMeta(std::make_shared<Meta>(*m)));
}

BOOL PlayMetaFile(HDC dc, HMETAFILE metafile) {
    auto m = gdi::FindMeta(metafile, false);
    // Without a rectangle the playback is unfitted: coordinates pass through the mapping of dc,
    // which the metafile's own calls may change.
    return m ? gdi::PlayCalls(dc, *m, nullptr) : FALSE;
}

HDC CreateEnhMetaFileA(HDC reference, const char* file, const RECT* frame, const char*) {
    return gdi::BeginRecording(true, file, frame, reference);
}

HENHMETAFILE CloseEnhMetaFile(HDC dc) {
    auto m = gdi::EndRecording(dc, true);
    return m ? reinterpret_cast<HENHMETAFILE>(gdi::AddMeta(m)) : nullptr;
}

BOOL DeleteEnhMetaFile(HENHMETAFILE metafile) { return gdi::DropMeta(metafile, true) ? TRUE : FALSE; }

HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE* bits) {
    auto m = gdi::ParseEmf(bits, size);
    return m ? reinterpret_cast<HENHMETAFILE>(gdi::AddMeta(m)) : nullptr;
}

HENHMETAFILE GetEnhMetaFileA(const char* file) {
    auto bytes = gdi::ReadFile(file);
    return SetEnhMetaFileBits(static_cast<UINT>(bytes.size()), bytes.data());
}

UINT GetEnhMetaFileBits(HENHMETAFILE metafile, UINT size, BYTE* out) {
    auto m = gdi::FindMeta(metafile, true);
    if (!m)
        return 0;
    return CopyBitsOut(gdi::EmfBytes(*m), size, out);
}

HENHMETAFILE CopyEnhMetaFileA(HENHMETAFILE metafile, const char* file) {
    auto m = gdi::FindMeta(metafile, true);
    if (!m)
        return nullptr;
    if (file && !gdi::WriteFile(file, gdi::EmfBytes(*m)))
        return nullptr;
    return reinterpret_cast<HENHMETAFILE>(gdi::AddMeta(std::make_shared<Meta>(*m)));
}

UINT GetEnhMetaFileHeader(HENHMETAFILE metafile, UINT size, ENHMETAHEADER* header) {
    auto m = gdi::FindMeta(metafile, true);
    if (!m)
        return 0;
    // A null header asks for the size needed.
    if (!header)
        return sizeof(ENHMETAHEADER);
    if (size < sizeof(ENHMETAHEADER))
        return 0;
    // The bytes are built to learn the file size and the counts, which a recorded Meta does not
    // store. Bounds, frame and device sizes are taken from the Meta directly.
    auto bytes = gdi::EmfBytes(*m);
    gdi::In in{bytes.data(), bytes.size()};
    ENHMETAHEADER h{};
    h.iType = in.U32(0);
    h.nSize = in.U32(4);
    h.rclBounds = m->bounds;
    h.rclFrame = m->frame;
    h.dSignature = in.U32(40);
    h.nVersion = in.U32(44);
    h.nBytes = static_cast<DWORD>(bytes.size());
    h.nRecords = in.U32(52);
    h.nHandles = static_cast<WORD>(in.U16(56));
    h.nDescription = in.U32(60);
    h.offDescription = in.U32(64);
    h.nPalEntries = in.U32(68);
    h.szlDevice = m->device;
    h.szlMillimeters = m->millimetres;
    *header = h;
    return sizeof(ENHMETAHEADER);
}

UINT GetEnhMetaFilePaletteEntries(HENHMETAFILE metafile, UINT count, PALETTEENTRY* entries) {
    auto m = gdi::FindMeta(metafile, true);
    if (!m)
        return 0;
    // The entries of the palettes created in the metafile are joined in the order of their
    // creation calls.
    std::vector<PALETTEENTRY> all;
    for (const gdi::Call& c : m->calls)
        if (c.type == gdi::kCreatePalette)
            all.insert(all.end(), c.palette.begin(), c.palette.end());
    if (!entries)
        return static_cast<UINT>(all.size());
    // With a smaller buffer the first count entries are copied, and the number copied is returned.
    UINT n = std::min<UINT>(count, static_cast<UINT>(all.size()));
    std::copy(all.begin(), all.begin() + n, entries);
    return n;
}

BOOL PlayEnhMetaFile(HDC dc, HENHMETAFILE metafile, const RECT* rect) {
    auto m = gdi::FindMeta(metafile, true);
    if (!m || !rect)
        return FALSE;
    return gdi::PlayCalls(dc, *m, rect);
}

namespace gdi {

SIZE EnhMetaFileBoundsSize(HENHMETAFILE metafile) {
    ENHMETAHEADER header{};
    if (!GetEnhMetaFileHeader(metafile, sizeof header, &header))
        return SIZE{0, 0};
    // Both edges belong to the bounds: 0 to 99 is 100 wide, and the empty bounds 0 to -1 give 0.
    // The subtraction is done in long.
    return SIZE{static_cast<LONG>(long(header.rclBounds.right) - header.rclBounds.left + 1),
                static_cast<LONG>(long(header.rclBounds.bottom) - header.rclBounds.top + 1)};
}

HBITMAP RenderEnhMetaFileOverWhite(HENHMETAFILE metafile, long width, long height) {
    // The upper limit holds the bitmap to 16384 pixels a side.
    if (width <= 0 || height <= 0 || width > 16384 || height > 16384)
        return nullptr;
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(static_cast<int>(width), static_cast<int>(height), 1, 32, nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    RECT all{0, 0, static_cast<LONG>(width), static_cast<LONG>(height)};
    HBRUSH white = CreateSolidBrush(0xFFFFFF);
    // Playback paints just what the metafile draws, so the background has to be filled beforehand.
    FillRect(dc, &all, white);
    DeleteObject(white);
    // The result is not checked: an unknown handle yields a plain white bitmap.
    PlayEnhMetaFile(dc, metafile, &all);
    // The bitmap is taken out of the context before that is deleted, and then belongs to the
    // caller, who must delete it.
    SelectObject(dc, old);
    DeleteDC(dc);
    return bitmap;
}

} // namespace gdi

HENHMETAFILE SetWinMetaFileBits(UINT size, const BYTE* bits, HDC, const METAFILEPICT* picture) {
    auto wmf = gdi::ParseWmf(bits, size);
    if (!wmf)
        return nullptr;
    // A new Meta starts with the default device of 1920 by 1440 pixels, on which the conversion
    // factors below are based.
    auto m = std::make_shared<Meta>();
    m->enhanced = true;
    double perPxX = 100.0 * m->millimetres.cx / m->device.cx, perPxY = 100.0 * m->millimetres.cy / m->device.cy;
    SIZE px{0, 0};
    bool scaled = picture && (picture->mm == MM_ANISOTROPIC || picture->mm == MM_ISOTROPIC) && picture->xExt > 0 &&
                  picture->yExt > 0;
    // The picture's extents are hundredths of a millimetre and become the frame directly. An xExt
    // of 2540 corresponds to 96 pixels.
    if (scaled) {
        m->frame = RECT{0, 0, picture->xExt, picture->yExt};
        px = SIZE{static_cast<LONG>(std::lround(picture->xExt / perPxX)),
                  static_cast<LONG>(std::lround(picture->yExt / perPxY))};
    }
    for (const gdi::Call& c : wmf->calls) {
        // Without a usable picture size the first window extent with a width sets it, one logical
        // unit counting as one pixel. Signs are dropped, as an extent may be negative to flip an
        // axis.
        if (!scaled && c.type == gdi::kWindowExt && px.cx == 0) {
            px = SIZE{std::abs(c.v[0]), std::abs(c.v[1])};
            m->frame = RECT{0, 0, static_cast<LONG>(std::lround(px.cx * perPxX)),
                            static_cast<LONG>(std::lround(px.cy * perPxY))};
        }
        m->calls.push_back(c);
        // The window of a scaled WMF is shown across the frame.
        if (c.type == gdi::kWindowExt && px.cx > 0) {
            // The viewport is added right behind the window extent it belongs to, so the two
            // together map the window onto px pixels.
            gdi::Call viewport;
            viewport.type = gdi::kViewportExt;
            viewport.v = {px.cx, px.cy};
            m->calls.push_back(viewport);
        }
    }
    // If no size was found, px is 0 and the bounds become the empty rectangle ending at -1.
    m->bounds = RECT{0, 0, px.cx - 1, px.cy - 1};
    return reinterpret_cast<HENHMETAFILE>(gdi::AddMeta(m));
}

UINT GetWinMetaFileBits(HENHMETAFILE metafile, UINT size, BYTE* out, INT, HDC) {
    auto m = gdi::FindMeta(metafile, true);
    if (!m)
        return 0;
    // The Meta behind the handle is shared, so calls are removed from a copy. Removing them from
    // the original would change later playback.
    Meta copy = *m;
    copy.original.clear();
    // The viewport is the player's: a WMF that set its own would undo the
    // scaling of every program that places it.
    copy.calls.erase(std::remove_if(copy.calls.begin(), copy.calls.end(),
                                    [](const gdi::Call& c) { return c.type == gdi::kViewportExt || c.type == gdi::kViewportOrg; }),
                     copy.calls.end());
    auto bytes = gdi::WmfBytes(copy);
    if (!out)
        return static_cast<UINT>(bytes.size());
    // A buffer that is too short gets nothing, not a part.
    if (size < bytes.size())
        return 0;
    std::memcpy(out, bytes.data(), bytes.size());
    return static_cast<UINT>(bytes.size());
}

} // namespace win
