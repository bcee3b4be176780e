// The export table of liblumen32.so. The program imports the library's
// functions by ordinal: the library hands out one versioned table of
// function pointers indexed by ordinal (empty ordinals null), and each used
// ordinal has a typed entry below so that callers never cast by hand.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "platform/gdi/gditypes.h"

struct MediaInfo;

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
struct Ordinal<1> {
    // 1 drawn, -1 cannot be shown, 0 otherwise.
    using Type = int (*)(win::HWND window, const char* path);
    static constexpr const char* kName = "PreviewXLSFileW";
};

template <>
struct Ordinal<2> {
    // Non-zero when the next matching cell was found.
    using Type = int (*)(win::HWND window, const char* path);
    static constexpr const char* kName = "GetXLSPosition";
};

template <>
struct Ordinal<3> {
    using Type = int (*)(win::HWND window, const char* path);
    static constexpr const char* kName = "Preview123FileW";
};

template <>
struct Ordinal<4> {
    using Type = int (*)(win::HWND window, const char* path);
    static constexpr const char* kName = "Get123Position";
};

template <>
struct Ordinal<5> {
    using Type = int (*)(win::HWND window, const char* path);
    static constexpr const char* kName = "PreviewQPFileW";
};

template <>
struct Ordinal<6> {
    using Type = int (*)(win::HWND window, const char* path);
    static constexpr const char* kName = "GetQPPosition";
};

template <>
struct Ordinal<7> {
    // 1 when the file is a WPG file (drawn), 0 otherwise.
    using Type = int (*)(win::HWND window, const char* path);
    static constexpr const char* kName = "PreviewWPGFile";
};
template <>
struct Ordinal<8> {
    // 1 drawn to the end; 0 unreadable, not supported, or an embedded image
    // left as the current image.
    using Type = int (*)(win::HWND window, const char* path);
    static constexpr const char* kName = "ShowEPS";
};
template <>
struct Ordinal<9> {
    // 1 when the drawing ran to END METAFILE, 0 refused or stopped.
    using Type = int (*)(win::HWND window, const char* path);
    static constexpr const char* kName = "PreviewCGMFile";
};
template <>
struct Ordinal<10> {
    // 1 when the dBASE table was listed into the preview's list box.
    using Type = int (*)(win::HWND preview, const char* path);
    static constexpr const char* kName = "DisplayDBF";
};

template <>
struct Ordinal<11> {
    using Type = win::HGLOBAL (*)(win::HGLOBAL dib);
    static constexpr const char* kName = "RotateDIB";
};

template <>
struct Ordinal<12> {
    using Type = win::HGLOBAL (*)(win::HGLOBAL dib);
    static constexpr const char* kName = "FlipVDIB";
};

template <>
struct Ordinal<13> {
    using Type = win::HBITMAP (*)(win::HBITMAP bitmap);
    static constexpr const char* kName = "Rotate90";
};

template <>
struct Ordinal<14> {
    // The Photo CD image at the resolution the drawing area chooses; 0 when unread.
    using Type = win::HGLOBAL (*)(const char* path);
    static constexpr const char* kName = "PCDToDIB";
};

template <>
struct Ordinal<15> {
    // 1 when the program file was parsed and listed into the preview.
    using Type = int (*)(win::HWND preview);
    static constexpr const char* kName = "DisplayExe";
};

template <>
struct Ordinal<16> {
    // The loader's answer: 0 when the file is not a drawing of its type.
    using Type = int (*)(win::HWND window, const char* path);
    static constexpr const char* kName = "PlayMeta";
};

template <>
struct Ordinal<18> {
    // The printer's result (0 as a rule when printed); the program ignores it.
    using Type = int (*)(const char* path);
    static constexpr const char* kName = "MyPrintFile";
};

template <>
struct Ordinal<19> {
    using Type = void (*)(win::HWND preview);
    static constexpr const char* kName = "MyPreviewPrint";
};

template <>
struct Ordinal<20> {
    // 1 done, 0 nothing converted or not written, -1 cancelled, 3 No. The
    // destination buffer holds 4160 bytes; its extension is appended in place.
    using Type = int (*)(const char* source, char* destination, int load, int* replace, int options, int dither,
                         int method, int save, int reserve);
    static constexpr const char* kName = "MyConvertImage";
};

template <>
struct Ordinal<21> {
    using Type = int (*)(const char* source, char* destination, int* replace);
    static constexpr const char* kName = "MyConvertTextFile";
};

template <>
struct Ordinal<22> {
    using Type = int (*)(win::HWND control, const char* source, char* destination, int* replace);
    static constexpr const char* kName = "MyConvertRTFFile";
};

template <>
struct Ordinal<23> {
    using Type = void (*)(const char* path);
    static constexpr const char* kName = "MyClipFile";
};

template <>
struct Ordinal<24> {
    using Type = void (*)(win::HWND preview);
    static constexpr const char* kName = "MyPreviewClip";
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
struct Ordinal<30> {
    // 1 for every type code handled (the image, if any, in CurrentDib or
    // CurrentBitmap); 0 for the others.
    using Type = int (*)(const char* path);
    static constexpr const char* kName = "CreateImageFromFile";
};

template <>
struct Ordinal<31> {
    using Type = void (*)(win::HWND window, win::HDC dc);
    static constexpr const char* kName = "SetFrameOffset";
};

template <>
struct Ordinal<32> {
    using Type = win::HGLOBAL (*)(win::HGLOBAL dib);
    static constexpr const char* kName = "FlipHDIB";
};

template <>
struct Ordinal<34> {
    // 1 when the image's facts were read into the record.
    using Type = int (*)(const char* path, ::MediaInfo* info);
    static constexpr const char* kName = "GetImageInfo";
};

template <>
struct Ordinal<35> {
    // Flag 0x10000: the filtered resize, which frees the source.
    using Type = win::HGLOBAL (*)(win::HGLOBAL dib, int width, int height, win::DWORD flags);
    static constexpr const char* kName = "MyScaleDIB";
};

template <>
struct Ordinal<36> {
    using Type = win::HGLOBAL (*)(win::HGLOBAL dib, int left, int top, int right, int bottom);
    static constexpr const char* kName = "MyCropDIB";
};

template <>
struct Ordinal<37> {
    // The TIFF file as a packed DIB; 0 when it cannot be read.
    using Type = win::HGLOBAL (*)(win::HWND window, const char* path);
    static constexpr const char* kName = "TIFToDIB";
};

template <>
struct Ordinal<38> {
    // The JPEG file as a packed DIB; 0 when it cannot be read.
    using Type = win::HGLOBAL (*)(win::HWND preview, const char* path);
    static constexpr const char* kName = "ReadJPEG1";
};

template <>
struct Ordinal<39> {
    // The Targa file as a packed DIB; 0 when it cannot be read.
    using Type = win::HGLOBAL (*)(win::HWND preview, const char* path);
    static constexpr const char* kName = "GetTGA";
};

template <>
struct Ordinal<40> {
    // The first image of the GIF file as a packed DIB; 0 when it cannot be read.
    using Type = win::HGLOBAL (*)(win::HWND preview, const char* path);
    static constexpr const char* kName = "GIFToDIB";
};

template <>
struct Ordinal<41> {
    // The PCX file as a packed DIB; 0 when it cannot be read.
    using Type = win::HGLOBAL (*)(win::HWND preview, const char* path);
    static constexpr const char* kName = "PCXToDIB";
};

template <>
struct Ordinal<42> {
    using Type = int (*)(const char* source, char* destination, int* replace);
    static constexpr const char* kName = "MyConvertIconFile";
};

template <>
struct Ordinal<43> {
    // Shows the text GetDOC left in the window's record (and frees it); 1 shown.
    using Type = int (*)(win::HWND preview);
    static constexpr const char* kName = "OpenDOC";
};

template <>
struct Ordinal<44> {
    // 1 when the file's text is shown in a rich-edit child of the preview.
    using Type = int (*)(win::HWND preview, const char* path);
    static constexpr const char* kName = "OpenText";
};

template <>
struct Ordinal<45> {
    using Type = int (*)(win::HWND preview, const char* path);
    static constexpr const char* kName = "OpenRTF";
};

template <>
struct Ordinal<46> {
    using Type = int (*)(win::HWND preview, win::HWND edit);
    static constexpr const char* kName = "SetEditWidth";
};

template <>
struct Ordinal<47> {
    // 1 when the file (or, with isText, the text itself) holds the search text.
    using Type = int (*)(const char* pathOrText, int isText, int* cancel);
    static constexpr const char* kName = "IsMatch";
};

template <>
struct Ordinal<48> {
    using Type = int (*)(char* pathOrText, int isText);
    static constexpr const char* kName = "IsAMatch";
};

template <>
struct Ordinal<49> {
    using Type = int (*)();
    static constexpr const char* kName = "InitFind";
};

template <>
struct Ordinal<50> {
    using Type = int (*)();
    static constexpr const char* kName = "InitAFind";
};

template <>
struct Ordinal<51> {
    // The document's text, locked once; PreviewData.TextLength characters.
    using Type = win::HGLOBAL (*)(win::HWND window, const char* path);
    static constexpr const char* kName = "GetDOC";
};

template <>
struct Ordinal<52> {
    // 1 when the next occurrence in the preview's rich-edit child is selected.
    using Type = int (*)(win::HWND preview);
    static constexpr const char* kName = "FindRTF";
};

template <>
struct Ordinal<53> {
    using Type = void (*)(win::HWND preview, const char* path);
    static constexpr const char* kName = "FindTextinFile";
};

template <>
struct Ordinal<54> {
    using Type = void (*)();
    static constexpr const char* kName = "DestroyFindBuffer";
};

template <>
struct Ordinal<55> {
    using Type = win::HPALETTE (*)(win::BITMAPINFOHEADER* header, std::uint8_t* map, win::LOGPALETTE* palette,
                                   int colours, int reserve);
    static constexpr const char* kName = "MakePalette";
};

template <>
struct Ordinal<56> {
    using Type = win::HGLOBAL (*)(const win::BITMAPINFOHEADER* header, const void* bits, win::HPALETTE palette,
                                  const std::uint8_t* map);
    static constexpr const char* kName = "DibReduce";
};

template <>
struct Ordinal<57> {
    // restart non-zero: the first frame (the caller's canvas); else 0.
    using Type = win::HGLOBAL (*)(win::HWND window, const char* path, int restart, win::UINT timer);
    static constexpr const char* kName = "PreviewAniGIF";
};

template <>
struct Ordinal<58> {
    // 1 when the GIF file opens with an application (looping) block.
    using Type = int (*)(const char* path);
    static constexpr const char* kName = "IsAniGIF";
};

template <>
struct Ordinal<59> {
    // 1 when the font's name and samples were drawn.
    using Type = int (*)(win::HWND preview, const char* path);
    static constexpr const char* kName = "DisplayFont";
};

template <>
struct Ordinal<60> {
    // 1 when at least one image of the icon file was drawn.
    using Type = int (*)(win::HWND window, const char* path);
    static constexpr const char* kName = "MyDrawIcon";
};

template <>
struct Ordinal<61> {
    // 0 when the file does not load as a cursor.
    using Type = int (*)(win::HWND window, const char* path);
    static constexpr const char* kName = "DisplayCur";
};

template <>
struct Ordinal<62> {
    // Frees the animation's canvas and state; returns 0.
    using Type = int (*)(win::HWND window);
    static constexpr const char* kName = "DestroyGIF";
};

template <>
struct Ordinal<63> {
    using Type = win::HGLOBAL (*)(win::HGLOBAL dib, int x, int y, int width, int height, win::DWORD value);
    static constexpr const char* kName = "PatCopyDIB";
};

template <>
struct Ordinal<64> {
    using Type = win::HGLOBAL (*)(win::HGLOBAL target, win::HGLOBAL source, int x, int y, win::LONG transparent);
    static constexpr const char* kName = "PasteDIB";
};

template <>
struct Ordinal<65> {
    // The PNG file as a packed DIB; 0 when it cannot be read.
    using Type = win::HGLOBAL (*)(win::HWND preview, const char* path);
    static constexpr const char* kName = "ReadPNG";
};

template <>
struct Ordinal<66> {
    using Type = win::HGLOBAL (*)(win::HGLOBAL dib, win::DWORD compression, int bits, win::BOOL dither, int method,
                                  int reserve);
    static constexpr const char* kName = "DIBFromDIB";
};

template <>
struct Ordinal<67> {
    // 1 when the file is a document the library reads; the code is stored
    // on any match.
    using Type = int (*)(const char* path, std::uint16_t* code);
    static constexpr const char* kName = "DetectTextFileType";
};

template <>
struct Ordinal<68> {
    // 1 and the file's image FileTypeCode when its signature is known.
    using Type = int (*)(const char* path, std::uint16_t* type);
    static constexpr const char* kName = "DetectGraphicFileType";
};

template <>
struct Ordinal<69> {
    // 1 when the file is a program the viewer reads.
    using Type = int (*)(const char* path);
    static constexpr const char* kName = "IsValidExe";
};

template <>
struct Ordinal<70> {
    using Type = win::HPALETTE (*)(win::HGLOBAL dib, win::LOGPALETTE* palette, int method, int count, int reserve);
    static constexpr const char* kName = "CreateDIBPalette";
};

template <>
struct Ordinal<71> {
    using Type = int (*)(win::HGLOBAL dib, win::LOGPALETTE* palette, int method, int count, int reserve);
    static constexpr const char* kName = "CreateDIBLogPalette";
};

template <>
struct Ordinal<72> {
    // 1 written in ViewerContext.SaveFormat, 0 not.
    using Type = int (*)(win::HWND window, const char* path, win::HGLOBAL dib);
    static constexpr const char* kName = "FFileWriteDIB";
};

template <>
struct Ordinal<73> {
    using Type = win::HPALETTE (*)(win::BITMAPINFOHEADER* header, win::LOGPALETTE* palette, int n);
    static constexpr const char* kName = "CreateColorMap";
};

} // namespace lumen

// The one symbol the program looks up by name.
extern "C" const lumen::ExportTable* Lumen32ExportTable();
