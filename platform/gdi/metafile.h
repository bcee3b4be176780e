// Windows metafiles (WMF) and enhanced metafiles (EMF): recording DCs,
// bits in and out, headers, palettes, conversion both ways and playback.
// Every record read is bounded by its buffer; records we do not draw are
// skipped. One recorded call list serves both formats, so a WMF converted
// to EMF and back keeps what both can say.
//
// Threads: any; a metafile handle is used by one thread at a time.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "platform/gdi/dc.h"

namespace win {

struct HMETAFILE__ { int unused; };
using HMETAFILE = HMETAFILE__*;
struct HENHMETAFILE__ { int unused; };
using HENHMETAFILE = HENHMETAFILE__*;

struct METAFILEPICT {
    LONG mm;
    LONG xExt;
    LONG yExt;
    HMETAFILE hMF;
};

struct ENHMETAHEADER {
    DWORD iType;
    DWORD nSize;
    RECT rclBounds; // device units, inclusive
    RECT rclFrame;  // 0.01 mm
    DWORD dSignature;
    DWORD nVersion;
    DWORD nBytes;
    DWORD nRecords;
    WORD nHandles;
    WORD sReserved;
    DWORD nDescription;
    DWORD offDescription;
    DWORD nPalEntries;
    SIZE szlDevice;
    SIZE szlMillimeters;
};

constexpr DWORD ENHMETA_SIGNATURE = 0x464D4520;
constexpr DWORD kPlaceableKey = 0x9AC6CDD7;

// A null file records in memory; a file is written when the DC is closed.
HRBL_GDI_API HDC CreateMetaFileA(const char* file);
HRBL_GDI_API HMETAFILE CloseMetaFile(HDC dc);
HRBL_GDI_API BOOL DeleteMetaFile(HMETAFILE metafile);
// A plain WMF file; a placeable header in front is skipped.
HRBL_GDI_API HMETAFILE GetMetaFileA(const char* file);
HRBL_GDI_API HMETAFILE SetMetaFileBitsEx(UINT size, const BYTE* bits);
// The bytes needed when out is null, else the bytes written (0: too small).
HRBL_GDI_API UINT GetMetaFileBitsEx(HMETAFILE metafile, UINT size, void* out);
HRBL_GDI_API HMETAFILE CopyMetaFileA(HMETAFILE metafile, const char* file);
// The records played on the DC as calls on it (its mapping applies).
HRBL_GDI_API BOOL PlayMetaFile(HDC dc, HMETAFILE metafile);

// frame: 0.01 mm, null for the bounds of what is drawn.
HRBL_GDI_API HDC CreateEnhMetaFileA(HDC reference, const char* file, const RECT* frame, const char* description);
HRBL_GDI_API HENHMETAFILE CloseEnhMetaFile(HDC dc);
HRBL_GDI_API BOOL DeleteEnhMetaFile(HENHMETAFILE metafile);
HRBL_GDI_API HENHMETAFILE GetEnhMetaFileA(const char* file);
HRBL_GDI_API HENHMETAFILE SetEnhMetaFileBits(UINT size, const BYTE* bits);
HRBL_GDI_API UINT GetEnhMetaFileBits(HENHMETAFILE metafile, UINT size, BYTE* out);
HRBL_GDI_API HENHMETAFILE CopyEnhMetaFileA(HENHMETAFILE metafile, const char* file);
HRBL_GDI_API UINT GetEnhMetaFileHeader(HENHMETAFILE metafile, UINT size, ENHMETAHEADER* header);
// The entries of the palette records, or their count when entries is null.
HRBL_GDI_API UINT GetEnhMetaFilePaletteEntries(HENHMETAFILE metafile, UINT count, PALETTEENTRY* entries);
// The picture frame mapped onto rect (logical units of the DC).
HRBL_GDI_API BOOL PlayEnhMetaFile(HDC dc, HENHMETAFILE metafile, const RECT* rect);

// WMF bits to an EMF; picture: suggested size (0.01 mm for MM_ISOTROPIC and
// MM_ANISOTROPIC), null for the WMF's window extent in pixels.
HRBL_GDI_API HENHMETAFILE SetWinMetaFileBits(UINT size, const BYTE* bits, HDC reference, const METAFILEPICT* picture);
HRBL_GDI_API UINT GetWinMetaFileBits(HENHMETAFILE metafile, UINT size, BYTE* out, INT mapMode, HDC reference);

namespace gdi {
// The 22-byte placeable header before a WMF's own header.
struct PlaceableHeader {
    short left = 0, top = 0, right = 0, bottom = 0;
    WORD inch = 1440;
};
// The metafile's bounds (device units) as a width and height.
HRBL_GDI_API SIZE EnhMetaFileBoundsSize(HENHMETAFILE metafile);
// A 32-bit bitmap of width x height with the metafile played over white;
// null for a size outside 1 to 16,384 a side.
HRBL_GDI_API HBITMAP RenderEnhMetaFileOverWhite(HENHMETAFILE metafile, long width, long height);
// Fills header and returns true when bits begin with a placeable header
// whose checksum holds.
HRBL_GDI_API bool ReadPlaceableHeader(const BYTE* bits, std::size_t size, PlaceableHeader* header);
// A placeable header (checksum made) for the front of a WMF file.
HRBL_GDI_API void WritePlaceableHeader(const PlaceableHeader& header, BYTE out[22]);
} // namespace gdi

} // namespace win
