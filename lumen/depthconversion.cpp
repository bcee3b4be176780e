// Depth conversion of the library over the shared converter.
#include "lumen/depthconversion.h"

#include "lumen/lumen32.h"
#include "shared/dibconversion.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

// Built afresh for each conversion, so a palette the host has changed since the last call is seen.
// The palette is borrowed from the context record, not copied here, and is null without a context.
ConversionOptions LibraryOptions() {
    ConversionOptions options;
    ViewerContext* ctx = State().context;
    options.customPalette = ctx ? static_cast<const LOGPALETTE*>(ctx->PaletteWork) : nullptr;
    options.rules = kLibraryQuantizerRules;
    return options;
}

} // namespace

HGLOBAL DIBFromDIB(HGLOBAL dib, DWORD compression, int bits, BOOL dither, int method, int reserve) {
    return ConvertDIB(dib, compression, bits, dither != FALSE, method, reserve, LibraryOptions());
}

// Passes no options: going up to 24 bits picks no colours, so neither the host's palette nor the
// quantizer rules have a part in it.
HGLOBAL IndexedToTrueColor(HGLOBAL dib) {
    return ExpandDIBTo24(dib);
}

HGLOBAL TrueColorToIndexed(HGLOBAL dib, int bits, int method, int reserve) {
    return ReduceTrueColorDIB(dib, bits, method, reserve, LibraryOptions());
}

// Like the other conversions that choose colours, this one takes the library's rules and the
// host's palette from LibraryOptions.
HGLOBAL IndexedToIndexed(HGLOBAL dib, int bits, int method, int reserve) {
    return ConvertPaletteDIB(dib, bits, method, reserve, LibraryOptions());
}

HGLOBAL ConvertDibViaBitmap(HGLOBAL dib, int bits, DWORD compression, int method) {
    return ConvertDIBThroughGDI(dib, bits, compression, method, LibraryOptions());
}

} // namespace lumen
