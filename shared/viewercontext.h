// The context record that harborftp and liblumen32.so share for the whole
// process: viewer, search and print settings, the current file and its type
// code, the image last read and the owner window. It never leaves the
// process, so it is an ordinary struct in the original field order and
// integer widths, with real pointers and typed handles. The program
// allocates it once as a movable, zero-filled global block.
#pragma once

#include <cstdint>

#include "platform/base/types.h"

#include "shared/mediainfo.h"

// Fields marked "work" are the viewer library's scratch state, which the
// main program never reads.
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
    std::int32_t MatchCount; // work
    std::int32_t PrintOutput;
    char (*PrinterFonts)[32]; // up to 64 names of 32 characters
    win::HGLOBAL PrinterFontList;
    std::int32_t PrinterFontCount;
    std::int32_t PrintLayout;
    std::int32_t PrintFontIndex;
    std::int32_t PrintTab;
    std::int32_t PrintOutline;
    std::int32_t PrintHeader;
    std::int32_t PendingSpaces; // work
    std::int32_t WpgGradientOffsetX; // work
    std::int32_t WpgGradientOffsetY; // work
    double WpgGradientAngle;         // work
    std::int32_t WpgPrecision32;     // work
    win::HWND PrintDialog;
    std::int32_t DrawingForPrint;
    std::int32_t UserAbort;
    win::HGLOBAL DevMode;
    win::HGLOBAL DevNames;
    std::int32_t DocTextLength; // work
    std::int32_t DocFileSize;   // work
    win::RECT DrawRect;         // work
    win::RECT WpgTextRect;      // work
    std::int32_t LogPixelsX;
    std::int32_t LogPixelsY;
    float MarginTop;
    float MarginBottom;
    float MarginLeft;
    float MarginRight;
    win::HINSTANCE HostInstance;
    win::HWND OwnerWindow;
    std::int32_t TiffSubfileType; // work
    std::int32_t TiffRowBytes;    // work
    std::int32_t TiffBigEndian;   // work
    std::uint16_t PaletteSize;
    win::HPALETTE CurrentPalette;
    void* PaletteWork; // locked 1032-byte logical-palette work block
    std::int32_t PaletteDevice;
    std::int32_t TiffCompress;
    std::int32_t TiffStripOffsetsPos; // work
    std::int32_t TiffStripCountsPos;  // work
    std::int32_t TiffRowsPerStrip;    // work
    std::int32_t TiffWritePos;        // work
    void* DocReader;                  // work
    win::HGLOBAL LzwTable;            // work
    win::HGLOBAL LzwOutput;           // work
    win::HGLOBAL LzwCodes;            // work
    std::uint16_t LzwOutputSize;      // work
    std::int16_t Copies;
    std::int16_t WpgPaletteLoaded; // work
    std::int16_t WpgGradientType;  // work
    std::int16_t WpgGradientSet;   // work
    std::int16_t WpgMetafileMode;  // work
    std::uint16_t DefaultSearchErrors;
    std::uint16_t TiffSamplesPerPixel; // work
    std::uint16_t SearchWpVersion5;    // work
    std::int16_t WpgVersion1;          // work
    std::int16_t DisplayBitsPerPixel;
    std::uint16_t FileType;
    std::uint16_t PluginCount;
    win::HGLOBAL PluginTable;
    std::int32_t MatchOffsets[10]; // work
    std::int32_t MatchOffsetCount; // work
    std::int32_t MatchRecordMode;  // work: 0 first approximate match, 1 up to 10, 2 count
    std::int32_t WholeWord;
    std::int32_t SearchCodeState;   // work
    std::int32_t SearchTagState;    // work
    std::int32_t SearchCloseCode;   // work
    std::int32_t SearchFilterCodes; // work
    std::int32_t MatchCase;
    std::int32_t ApproxMatch;
    std::int32_t SearchShift; // work
    std::int32_t DocTextStart; // work
    std::int32_t PrintSheet;
    std::int32_t ExeIsPE;       // work
    std::int32_t ExeIsOtherNew; // work
    std::int32_t PrintAllSheets;
    std::int32_t SearchSpreadsheet;
    std::int32_t SaveFormat;
    win::HWND ActiveDialog;        // work
    std::int32_t ConvertCancelled; // work
    std::int32_t MediaByMci;
    char DocParagraphMark; // work
    char SearchText[256];
    char DocumentPath[4160];
    char FilePath[4160];
    std::int16_t PrintOption;
    std::int16_t PrintScaleX;
    std::int16_t PrintScaleY;
    win::HBITMAP CurrentBitmap;
    win::HGLOBAL CurrentDib;
    win::HGLOBAL WorkDib;    // work
    win::HGLOBAL PathBuffer; // work
    std::int32_t PcdResolution;
    std::int32_t TgaRawLeft;          // work
    std::int32_t TgaRepeatLeft;       // work
    std::int32_t EpsLinesRead;        // work
    std::int32_t EpsHeaderLines;      // work
    std::int32_t WpgBrushPattern;     // work
    std::int32_t WpgPatternForeIndex; // work
    std::int32_t WpgPatternBackIndex; // work
    std::int32_t SubpathPoints;       // work
    std::int32_t SubpathCount;        // work
    std::int32_t WpgOffsetX;          // work
    std::int32_t WpgOffsetY;          // work
    win::COLORREF BackgroundColour;
    std::int32_t JpegQuality;
    std::int32_t PathPointCount; // work
    std::int32_t SheetReaderState;
    std::int32_t PreviewWidth;
    std::int32_t PreviewHeight;
    std::int32_t FrameWidth;
    std::int32_t FrameHeight;
    std::int32_t PreviewOriginX;
    std::int32_t PreviewOriginY;
    std::int32_t FrameNumber;
    std::int32_t PathCapacity; // work
    win::COLORREF WpgPenColor;       // work
    win::COLORREF WpgBrushColor;     // work
    win::COLORREF WpgBrushBackColor; // work
    win::COLORREF WpgGradientColor;  // work
    std::int16_t WpgPenWidth;        // work
    std::int16_t WpgPenStyle;        // work
    float TextAngleCos;
    float TextAngleSin;
    double WpgMatrix[4]; // work: m11, m22, m21, m12
    std::int32_t CollectCurvePoints; // work
    std::int32_t JpegOptimize;
    std::int32_t Interlaced;
    std::int32_t ClosedShape; // work
    std::int32_t Transparent;
    std::int32_t WpgHasOffset;   // work
    std::int32_t WpgHasMatrix;   // work
    std::int32_t WpgWindingFill; // work
    std::int32_t WpgFramed;      // work
    win::HFONT TextFont;
    win::LOGFONTA TextLogFont;
    std::int32_t SearchTextLength; // work
    std::int32_t SearchErrorLimit;
};

// Paths in the record hold up to this many characters plus the terminating zero.
constexpr std::size_t kViewerContextPathMax = sizeof(ViewerContext::FilePath) - 1;

// Copies a path into one of the record's path fields; refuses (false, field
// unchanged) a path that does not fit rather than cutting it.
bool SetViewerContextPath(char (&field)[4160], const char* path);
