// The export table of liblumen32.so. The program imports the library's
// functions by ordinal: the library hands out one versioned table of
// function pointers indexed by ordinal (empty ordinals null), and each used
// ordinal has a typed entry below so that callers never cast by hand.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

namespace lumen {

using ExportFn = void (*)();

constexpr std::uint32_t kExportTableVersion = 1;
constexpr std::uint32_t kOrdinalCount = 74; // ordinals 0..73

struct ExportTable {
    std::uint32_t version;
    std::uint32_t count;
    ExportFn entries[kOrdinalCount];
};

// The exported name of each ordinal; null for the unused ordinals 0, 17,
// 26, 27 and 33.
inline constexpr const char* kExportNames[kOrdinalCount] = {
    nullptr, "PreviewXLSFileW", "GetXLSPosition", "Preview123FileW",
    "Get123Position", "PreviewQPFileW", "GetQPPosition", "PreviewWPGFile",
    "ShowEPS", "PreviewCGMFile", "DisplayDBF", "RotateDIB",
    "FlipVDIB", "Rotate90", "PCDToDIB", "DisplayExe",
    "PlayMeta", nullptr, "MyPrintFile", "MyPreviewPrint",
    "MyConvertImage", "MyConvertTextFile", "MyConvertRTFFile", "MyClipFile",
    "MyPreviewClip", "LUMEN32Init", nullptr, nullptr,
    "FreeExeInfoMemory", "DisplayResource", "CreateImageFromFile", "SetFrameOffset",
    "FlipHDIB", nullptr, "GetImageInfo", "MyScaleDIB",
    "MyCropDIB", "TIFToDIB", "ReadJPEG1", "GetTGA",
    "GIFToDIB", "PCXToDIB", "MyConvertIconFile", "OpenDOC",
    "OpenText", "OpenRTF", "SetEditWidth", "IsMatch",
    "IsAMatch", "InitFind", "InitAFind", "GetDOC",
    "FindRTF", "FindTextinFile", "DestroyFindBuffer", "MakePalette",
    "DibReduce", "PreviewAniGIF", "IsAniGIF", "DisplayFont",
    "MyDrawIcon", "DisplayCur", "DestroyGIF", "PatCopyDIB",
    "PasteDIB", "ReadPNG", "DIBFromDIB", "DetectTextFileType",
    "DetectGraphicFileType", "IsValidExe", "CreateDIBPalette", "CreateDIBLogPalette",
    "FFileWriteDIB", "CreateColorMap",
};

struct ExeInfo;
struct NeResourceType;
struct NeResourceEntry;

// Typed ordinals: Ordinal<N>::Type is the function's type.
template <unsigned N>
struct Ordinal;

template <>
struct Ordinal<15> {
    // 1 when the program file was parsed and listed into the preview.
    using Type = int (*)(win::HWND preview);
    static constexpr const char* kName = "DisplayExe";
};

template <>
struct Ordinal<25> {
    // The shared context block's handle; non-zero on success (the locked
    // block itself when the library had to allocate one).
    using Type = std::intptr_t (*)(win::HGLOBAL context);
    static constexpr const char* kName = "LUMEN32Init";
};

template <>
struct Ordinal<28> {
    // Frees DisplayExe's tables (PreviewData.TypeData); returns null.
    using Type = ExeInfo* (*)(ExeInfo* info);
    static constexpr const char* kName = "FreeExeInfoMemory";
};

template <>
struct Ordinal<29> {
    // Shows one resource of a 16-bit program; 1 when shown.
    using Type = int (*)(win::HWND owner, ExeInfo* info, NeResourceType* type, NeResourceEntry* entry);
    static constexpr const char* kName = "DisplayResource";
};

template <>
struct Ordinal<69> {
    // 1 when the file is a program the viewer reads.
    using Type = int (*)(const char* path);
    static constexpr const char* kName = "IsValidExe";
};

} // namespace lumen

// The one symbol the program looks up by name.
extern "C" const lumen::ExportTable* Lumen32ExportTable();
