// The record every preview window carries in its user-data slot: the only
// channel between a preview window and the viewer library's preview exports.
// harborftp and liblumen32.so share this one declaration. It never leaves
// the process: an ordinary struct in the record's field order and widths,
// allocated zero-filled as a locked movable block for the window's life.
//
// Words that hold handles of different kinds by what the pane shows are
// tagged (PaneHandle), so that a reader never takes a bitmap for a window.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "shared/mediainfo.h"

// A handle whose kind depends on the pane; zero-filled memory is None.
struct PaneHandle {
    enum class Kind : std::uint8_t {
        None,
        Window,       // the library's list box or rich edit, the rich-text view
        Bitmap,       // a device-dependent bitmap, the animation's frame bitmap
        Dib,          // a packed DIB
        PluginView,   // a viewer plug-in's view handle
        Metafile,     // a plug-in's metafile handle
        DrawDib,      // the animation player's DrawDib handle
        Module,       // a viewer plug-in's module
        Block,        // other library data: program tables, text snapshots, sheet tables, GIF state
    };
    Kind kind;
    std::uintptr_t value;

    template <typename T>
    void Set(Kind k, T handle) {
        kind = handle ? k : Kind::None;
        value = reinterpret_cast<std::uintptr_t>(handle);
    }
    // The handle when it is of that kind, else null.
    template <typename T>
    T Get(Kind k) const {
        return kind == k ? reinterpret_cast<T>(value) : nullptr;
    }
    void Clear() { kind = Kind::None, value = 0; }
};

struct PreviewData {
    std::int32_t TextLength;
    std::int32_t TextPos;
    std::int32_t TextSize;
    char* TextOut;
    char* TextData;
    // The sheet view's layout: the first column and row drawn last (-1: draw
    // the whole frame again) and the sheet's size in pixels at zoom step 1.
    std::int32_t DrawnScrollX;
    std::int32_t DrawnScrollY;
    std::int32_t SheetPixelWidth;
    std::int32_t SheetPixelHeight;
    std::int32_t TextReadPos;
    std::int32_t TextDataSize;
    std::int32_t SheetSearchActive;
    std::int32_t TextCodeState;
    std::int32_t TextTagState;
    std::int32_t FindHit;
    std::int32_t WordWrap;
    std::int32_t WrapMode;
    PaneHandle ChildWindow;
    win::HWND TopBar;
    win::HWND StatusBar;
    std::int32_t FrameCount;
    std::int32_t TargetFrame;
    std::int32_t CurrentFrame;
    std::int32_t CurrentSheet;
    std::int32_t SheetCount;
    std::int32_t NextFrameOffset;
    PaneHandle TypeData;
    win::HWND VScrollBar;
    win::HWND HScrollBar;
    PaneHandle SearchBox; // GifState (a Block) in an animated-GIF pane
    win::HWND ProgressBar;
    std::int32_t MciDevice;
    std::int32_t VideoOpen;
    std::int32_t IsAvi;
    std::int32_t MediaOpen;
    std::int32_t Playing; // AnimationTimerSet in an animated-GIF pane
    std::int32_t Paused;
    std::int32_t SampleFormat;
    std::int32_t ClipAsText;
    std::int32_t ViewColor;
    std::int32_t UseSecondPath;
    std::int32_t Zoom;
    std::int32_t ScrollX;
    std::int32_t ScrollY;
    std::int32_t LastVisibleColumn;
    std::int32_t LastVisibleRow;
    std::int32_t* ColumnWidths;
    std::int32_t* RowHeights;
    std::int16_t FoundColumn;
    std::int16_t SearchColumn;
    std::int16_t FoundRow;
    std::int16_t SearchRow;
    float Scale;
    float ScaleY;
    std::int32_t ColumnCount;
    std::int32_t RowCount;
    std::int32_t DrawWidth;
    std::int32_t DrawHeight;
    std::int32_t VideoWidth;
    std::int32_t VideoHeight;
    std::int32_t DrawOriginX;
    std::int32_t DrawOriginY;
    win::RECT TrackRect;
    win::RECT FrameRect;
    win::HWND DrawDibWindow;
    win::HDC DrawDibDC;
    std::uint16_t TextParagraphMark;
    std::uint16_t DocKind;
    std::uint16_t DocWpVersion5;
    std::uint16_t SearchErrors;
    std::uint16_t FileType;
    std::uint16_t PaneState;
    std::int16_t OpenMode;
    std::uint16_t ProgressDone;
    std::uint16_t SheetUnit; // row height units per inch (1440 in the Excel preview)
    std::uint16_t ProgressTotal;
    ::MediaInfo MediaInfo;
    std::uint8_t SheetViewState;
    std::uint8_t SelectionKind; // 1: the cell FoundColumn/FoundRow is selected
    // 0: the next sheet draw lays the columns and rows out afresh.
    std::int32_t SheetLayoutDone;
    // Set once the frame of the current pass is drawn (or a page measured).
    std::int32_t FrameDrawn;
    // Width and height units before ScrollX and ScrollY.
    std::int32_t ColumnOffset;
    std::int32_t RowOffset;
    // The drawing area in the sheet's logical units (zoomed).
    std::int32_t VisibleWidth;
    std::int32_t VisibleHeight;
    // Set only by the code that made SecondPath as a temporary copy: closing
    // the pane deletes that file, never a file the user opened.
    std::uint8_t SecondPathIsTemporary;
    void* Control;
    char FilePath[4160];
    char SecondPath[4160];
    char ThirdPath[4160];
};

// Records a temporary copy the program made as the pane's second path.
bool SetTemporarySecondPath(PreviewData& record, const char* path);
// At close: deletes the second path when the program made it and its name
// holds ".TMP"; clears the path and the flag. True when a file was deleted.
bool ReleaseSecondPath(PreviewData& record);
