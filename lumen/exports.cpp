// The library's exported symbols: the entry points by name and the ordinal
// table the program binds.
#include "lumen/exports.h"

#include "lumen/depthconversion.h"
#include "lumen/exeinfo.h"
#include "lumen/exeviewer.h"
#include "lumen/icons.h"
#include "lumen/lumen32.h"
#include "lumen/metafiles.h"
#include "lumen/quantize.h"
#include "lumen/resource16.h"
#include "lumen/transforms.h"
#include "shared/viewercontext.h"

#define LUMEN_EXPORT extern "C" __attribute__((visibility("default")))

LUMEN_EXPORT std::intptr_t LUMEN32Init(win::HGLOBAL context) {
    return lumen::Init(context);
}

// Image transforms, palettes and depth conversion.
LUMEN_EXPORT win::HGLOBAL RotateDIB(win::HGLOBAL dib) {
    return lumen::RotateDIB(dib);
}

LUMEN_EXPORT win::HGLOBAL FlipVDIB(win::HGLOBAL dib) {
    return lumen::FlipVDIB(dib);
}

LUMEN_EXPORT win::HBITMAP Rotate90(win::HBITMAP bitmap) {
    return lumen::Rotate90(bitmap);
}

LUMEN_EXPORT win::HGLOBAL FlipHDIB(win::HGLOBAL dib) {
    return lumen::FlipHDIB(dib);
}

LUMEN_EXPORT win::HGLOBAL MyScaleDIB(win::HGLOBAL dib, int width, int height, win::DWORD flags) {
    return lumen::MyScaleDIB(dib, width, height, flags);
}

LUMEN_EXPORT win::HGLOBAL MyCropDIB(win::HGLOBAL dib, int left, int top, int right, int bottom) {
    return lumen::MyCropDIB(dib, left, top, right, bottom);
}

LUMEN_EXPORT win::HPALETTE MakePalette(win::BITMAPINFOHEADER* header, std::uint8_t* map, win::LOGPALETTE* palette,
                                       int colours, int reserve) {
    return lumen::MakePalette(header, map, palette, colours, reserve);
}

LUMEN_EXPORT win::HGLOBAL DibReduce(const win::BITMAPINFOHEADER* header, const void* bits, win::HPALETTE palette,
                                    const std::uint8_t* map) {
    return lumen::DibReduce(header, bits, palette, map);
}

LUMEN_EXPORT win::HGLOBAL PatCopyDIB(win::HGLOBAL dib, int x, int y, int width, int height, win::DWORD value) {
    return lumen::PatCopyDIB(dib, x, y, width, height, value);
}

LUMEN_EXPORT win::HGLOBAL PasteDIB(win::HGLOBAL target, win::HGLOBAL source, int x, int y, win::LONG transparent) {
    return lumen::PasteDIB(target, source, x, y, transparent);
}

LUMEN_EXPORT win::HGLOBAL DIBFromDIB(win::HGLOBAL dib, win::DWORD compression, int bits, win::BOOL dither, int method,
                                     int reserve) {
    return lumen::DIBFromDIB(dib, compression, bits, dither, method, reserve);
}

LUMEN_EXPORT win::HPALETTE CreateDIBPalette(win::HGLOBAL dib, win::LOGPALETTE* palette, int method, int count,
                                            int reserve) {
    return lumen::CreateDIBPalette(dib, palette, method, count, reserve);
}

LUMEN_EXPORT int CreateDIBLogPalette(win::HGLOBAL dib, win::LOGPALETTE* palette, int method, int count, int reserve) {
    return lumen::CreateDIBLogPalette(dib, palette, method, count, reserve);
}

LUMEN_EXPORT win::HPALETTE CreateColorMap(win::BITMAPINFOHEADER* header, win::LOGPALETTE* palette, int n) {
    return lumen::CreateColorMap(header, palette, n);
}

LUMEN_EXPORT int DisplayExe(win::HWND preview) {
    return lumen::DisplayExe(preview);
}

LUMEN_EXPORT lumen::ExeInfo* FreeExeInfoMemory(lumen::ExeInfo* info) {
    return lumen::FreeExeInfoMemory(info);
}

LUMEN_EXPORT int DisplayResource(win::HWND owner, lumen::ExeInfo* info, lumen::NeResourceType* type,
                                 lumen::NeResourceEntry* entry) {
    return lumen::DisplayResource(owner, info, type, entry);
}

LUMEN_EXPORT int IsValidExe(const char* path) {
    return lumen::IsValidExe(path);
}

// Drawings, icons and cursors.
LUMEN_EXPORT int PlayMeta(win::HWND window, const char* path) {
    return lumen::PlayMeta(window, path);
}

LUMEN_EXPORT int MyDrawIcon(win::HWND window, const char* path) {
    return lumen::MyDrawIcon(window, path);
}

LUMEN_EXPORT int DisplayCur(win::HWND window, const char* path) {
    return lumen::DisplayCur(window, path);
}

// Not an ordinal: lets a test see the record through the library's eyes.
LUMEN_EXPORT ViewerContext* Lumen32ContextPointer() {
    return lumen::State().context;
}

LUMEN_EXPORT const lumen::ExportTable* Lumen32ExportTable() {
    static const lumen::ExportTable table = [] {
        lumen::ExportTable t{};
        t.version = lumen::kExportTableVersion;
        t.count = lumen::kOrdinalCount;
        t.entries[11] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<11>::Type>(&RotateDIB));
        t.entries[12] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<12>::Type>(&FlipVDIB));
        t.entries[13] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<13>::Type>(&Rotate90));
        t.entries[15] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<15>::Type>(&DisplayExe));
        t.entries[16] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<16>::Type>(&PlayMeta));
        t.entries[25] = reinterpret_cast<lumen::ExportFn>(&LUMEN32Init);
        t.entries[28] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<28>::Type>(&FreeExeInfoMemory));
        t.entries[29] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<29>::Type>(&DisplayResource));
        t.entries[32] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<32>::Type>(&FlipHDIB));
        t.entries[35] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<35>::Type>(&MyScaleDIB));
        t.entries[36] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<36>::Type>(&MyCropDIB));
        t.entries[55] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<55>::Type>(&MakePalette));
        t.entries[56] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<56>::Type>(&DibReduce));
        t.entries[60] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<60>::Type>(&MyDrawIcon));
        t.entries[61] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<61>::Type>(&DisplayCur));
        t.entries[63] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<63>::Type>(&PatCopyDIB));
        t.entries[64] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<64>::Type>(&PasteDIB));
        t.entries[66] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<66>::Type>(&DIBFromDIB));
        t.entries[69] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<69>::Type>(&IsValidExe));
        t.entries[70] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<70>::Type>(&CreateDIBPalette));
        t.entries[71] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<71>::Type>(&CreateDIBLogPalette));
        t.entries[73] = reinterpret_cast<lumen::ExportFn>(static_cast<lumen::Ordinal<73>::Type>(&CreateColorMap));
        return t;
    }();
    return &table;
}
