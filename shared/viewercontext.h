// The context record that harborftp and liblumen32.so share for the whole
// process: viewer, search and print settings, the current file and its type
// code, the image last read and the owner window. It never leaves the
// process, so it is an ordinary struct in the original field order and
// integer widths, with real pointers and typed handles. The program
// allocates it once as a movable, zero-filled global block.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

struct MediaInfo {
    std::int32_t words[17]; // width/height/colours or channels/rate/length; 16-bit word at byte 56
};
static_assert(sizeof(MediaInfo) == 68);

struct ViewerContext {
    std::int32_t ImageCompression;
    std::int16_t ImageBitsPerPixel;
    std::int32_t SaveCompression;
    std::int16_t SaveBitsPerPixel;
    std::int32_t UseActiveXPrint;
    std::int32_t PaperSize;
    std::int32_t Orientation;
    ::MediaInfo MediaInfo;
    char ErrorCaption[64];
    std::int32_t PrintOutput;
    char (*PrinterFonts)[32]; // up to 64 names of 32 characters
    win::HGLOBAL PrinterFontList;
    std::int32_t PrintLayout;
    std::int32_t PrintFontIndex;
    std::int32_t PrinterFontCount;
    std::int32_t PrintTab;
    std::int32_t PrintOutline;
    std::int32_t PrintHeader;
    std::uint8_t Reserved00C0[44];
    win::HGLOBAL DevMode;
    win::HGLOBAL DevNames;
    std::uint8_t Reserved00F4[24];
    std::int32_t LogPixelsX;
    std::int32_t LogPixelsY;
    float MarginTop;
    float MarginBottom;
    float MarginLeft;
    float MarginRight;
    win::HINSTANCE HostInstance;
    win::HWND OwnerWindow;
    std::uint8_t Reserved012C[40];
    std::int32_t PaletteSize;
    std::uint8_t Reserved0158[4];
    win::HPALETTE CurrentPalette;
    std::uint8_t Reserved0160[4];
    void* PaletteWork; // locked 1032-byte logical-palette work block
    std::int32_t PaletteDevice;
    std::uint8_t Reserved016C[50];
    std::int16_t Copies;
    std::uint8_t Reserved01A0[30];
    std::int16_t DisplayBitsPerPixel;
    std::uint8_t Reserved01C0[4];
    std::uint16_t FileType;
    std::uint16_t PluginCount;
    std::uint8_t Reserved01C8[2];
    win::HGLOBAL PluginTable;
    std::uint8_t Reserved01CE[48];
    std::int32_t WholeWord;
    std::uint8_t Reserved0202[36];
    std::int32_t MatchCase;
    std::int32_t ApproxMatch;
    std::uint8_t Reserved022E[8];
    std::int32_t PrintRange;
    std::uint8_t Reserved023A[8];
    std::int32_t PrintAllSheets;
    std::int32_t SearchSpreadsheet;
    std::int32_t SaveFormat;
    std::int32_t ExportValues[2];
    std::int32_t ViewerValue;
    std::uint8_t Reserved025A[1];
    char SearchText[256];
    char DocumentPath[4160];
    char FilePath[4160];
    std::int16_t PrintOption;
    std::int16_t PrintScaleX;
    std::int16_t PrintScaleY;
    std::uint8_t Reserved23E1[4];
    win::HBITMAP CurrentBitmap;
    win::HGLOBAL CurrentDib;
    std::uint8_t Reserved23ED[28];
    win::COLORREF BackgroundColour;
    std::uint8_t Reserved240D[4];
    std::int32_t PreviewWidth;
    std::int32_t PreviewHeight;
    std::int32_t FrameWidth;
    std::int32_t FrameHeight;
    std::int32_t PreviewOriginX;
    std::int32_t PreviewOriginY;
    std::uint8_t Reserved2429[96];
    std::int32_t Interlaced;
    std::int32_t Transparent;
    std::uint8_t Reserved2491[12];
    win::HFONT TextFont;
    win::LOGFONTA TextLogFont;
    std::int32_t SearchTextLength;
    std::uint8_t Reserved24E1[4];
};

// Paths in the record hold up to this many characters plus the terminating zero.
constexpr std::size_t kViewerContextPathMax = sizeof(ViewerContext::FilePath) - 1;

// Copies a path into one of the record's path fields; refuses (false, field
// unchanged) a path that does not fit rather than cutting it.
bool SetViewerContextPath(char (&field)[4160], const char* path);
