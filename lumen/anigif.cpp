// Each call reads from the state's next block position to the end of one
// image, so the file is opened and closed per frame and nothing but the
// state block and the canvas survives between timer messages.
#include "lumen/anigif.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lumen/giffile.h"
#include "lumen/giflzw.h"
#include "lumen/lumen32.h"
#include "platform/base/memory.h"
#include "platform/base/messages.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/palette.h"
#include "platform/ui/windowdc.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

// Plays an animated GIF in a window, one frame per call. PreviewAniGIF stops the timer, walks the
// file's blocks to the next image, composes and draws it, and sets the timer again if more
// follows. The PreviewData record in the window's user data links the calls: SearchBox holds the
// state block, ChildWindow the canvas that later frames build on. The first call must pass
// restart, which clears old data through DestroyGIF and makes a zeroed state; without a state a
// call returns null. A frame's disposal is carried out by the call after it, so its rectangle is
// kept in the state.
struct GifAnimState {
    char Signature[6];
    std::uint16_t ScreenWidth;
    std::uint16_t ScreenHeight;
    std::uint8_t ScreenFlags;
    std::uint8_t BackgroundIndex;
    std::uint8_t AspectRatio;
    std::uint8_t ColourTable[768];
    std::uint8_t BitsPerPixel;
    std::int32_t PaletteChanged;
    std::uint16_t Delay;
    std::uint8_t BlockHeader[10];
    std::uint8_t AppExtension[15];
    std::uint8_t GraphicControl[8];
    std::int32_t FirstFramePos;
    std::int32_t NextBlockPos;
    std::int32_t TransparentOn;
    std::uint16_t ColourCount;
    std::uint16_t LoopCount;
    std::uint16_t LastDisposal;
    std::int32_t LastFrameLeft;
    std::int32_t LastFrameTop;
    std::int32_t LastFrameWidth;
    std::int32_t LastFrameHeight;
    std::uint8_t* SavedBits;
    HGLOBAL SavedBitsHandle;
};

AniGifTimers g_windowTimers;
// Never null, since SetAniGifTimers puts the default back for a null argument. The pointer does
// not own its object, so a substitute must live as long as it is installed.
AniGifTimers* g_timers = &g_windowTimers;

// The window's user data must hold a PreviewData pointer or zero; zero comes back as null, which
// both public functions test first.
PreviewData* RecordOf(HWND window) {
    return window ? reinterpret_cast<PreviewData*>(GetWindowLongPtrA(window, GWLP_USERDATA)) : nullptr;
}

std::uint16_t Le16(const std::uint8_t* p) {
    // GIF stores numbers low byte first: the bytes 0x40, 0x01 give 320.
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

int DibBitsFor(int tableBits) {
    // Rounds the colour table's bits up to a depth a bitmap can have: 2 to 4 become 4, and 5 to 8
    // become 8.
    return tableBits == 1 ? 1 : tableBits <= 4 ? 4 : 8;
}

// A locked packed DIB's pixels, addressed from the picture's top row.
struct DibPixels {
    std::uint8_t* bits = nullptr;
    int width = 0, height = 0, depth = 8;
    std::size_t stride = 0, size = 0;

    // Takes only uncompressed pictures of 1, 4 or 8 bits whose rows lie wholly inside the block,
    // and changes the members on success alone. The block must stay locked while they are used,
    // since bits points into it.
    bool Attach(std::uint8_t* block, std::size_t blockSize) {
        gdi::DibInfo info;
        if (!block || !gdi::ParseDibHeader(block, blockSize, &info) || info.compression != BI_RGB ||
            (info.bitsPerPixel != 1 && info.bitsPerPixel != 4 && info.bitsPerPixel != 8))
            return false;
        const std::size_t offset = info.headerSize + info.tableBytes;
        if (offset + info.stride * info.height > blockSize)
            return false;
        bits = block + offset;
        width = info.width;
        height = info.height;
        depth = info.bitsPerPixel;
        stride = info.stride;
        size = info.stride * info.height;
        return true;
    }
    // Rows are stored bottom up: in a picture 50 rows high, row 0 is the stored row 49.
    std::uint8_t* Row(int y) const { return bits + std::size_t(height - 1 - y) * stride; }
    std::uint8_t Get(int x, int y) const {
        const std::uint8_t* row = Row(y);
        // The leftmost pixel sits in a byte's highest bits. At depth 1, x = 10 is bit 5 of byte 1;
        // at depth 4, x = 5 is the low half of byte 2.
        switch (depth) {
        case 1: return (row[x / 8] >> (7 - x % 8)) & 1;
        case 4: return x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4;
        default: return row[x];
        }
    }
    void Put(int x, int y, std::uint8_t index) const {
        std::uint8_t* row = Row(y);
        // The packed depths rewrite this pixel's bits and keep its neighbours in the byte. An
        // index too wide for the depth is cut: 17 at depth 4 is stored as 1.
        switch (depth) {
        case 1: {
            const std::uint8_t mask = static_cast<std::uint8_t>(0x80 >> (x % 8));
            row[x / 8] = static_cast<std::uint8_t>((row[x / 8] & ~mask) | ((index & 1) ? mask : 0));
            break;
        }
        case 4:
            if (x % 2)
                row[x / 2] = static_cast<std::uint8_t>((row[x / 2] & 0xF0) | (index & 15));
            else
                row[x / 2] = static_cast<std::uint8_t>((row[x / 2] & 0x0F) | (index & 15) << 4);
            break;
        default: row[x] = index; break;
        }
    }
};

// Canvas pixels into the frame; a frame of another depth takes them index by index.
void CopyPixels(const DibPixels& from, const DibPixels& to) {
    // Equal depth and size mean an equal layout, so the rows can go over in one block. Otherwise
    // only the area common to both is copied.
    if (from.depth == to.depth && from.width == to.width && from.height == to.height) {
        std::memcpy(to.bits, from.bits, std::min(from.size, to.size));
        return;
    }
    const int w = std::min(from.width, to.width), h = std::min(from.height, to.height);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            to.Put(x, y, from.Get(x, y));
}

void FillRectangle(const DibPixels& dib, int left, int top, int width, int height, std::uint8_t index) {
    // Cut to the picture, as a frame may reach past the screen: left 90 and width 20 on a picture
    // 100 wide fill columns 90 to 99.
    const int right = std::min<long>(dib.width, long(left) + width);
    const int bottom = std::min<long>(dib.height, long(top) + height);
    for (int y = std::max(0, top); y < bottom; ++y)
        for (int x = std::max(0, left); x < right; ++x)
            dib.Put(x, y, index);
}

// Everything a call holds until it returns, released in one place.
struct Call {
    HWND window;
    std::FILE* file = nullptr;
    HDC dc = nullptr;
    HPALETTE made = nullptr;
    HPALETTE previous = nullptr;
    HGLOBAL stateHandle = nullptr;
    GifAnimState* state = nullptr;
    HGLOBAL canvasHandle = nullptr;
    std::uint8_t* canvasBlock = nullptr;

    explicit Call(HWND w) : window(w) {}
    ~Call() {
        // The order matters: a palette cannot be deleted while it is selected, so the earlier one
        // goes back first, and the device context is released only after that.
        if (dc && previous)
            SelectPalette(dc, previous, FALSE);
        if (made)
            DeleteObject(made);
        if (dc)
            ReleaseDC(window, dc);
        if (file)
            std::fclose(file);
        if (canvasBlock)
            GlobalUnlock(canvasHandle);
        if (state) {
            // The handle lies in the state block, so this comes before the state is unlocked. The
            // pointer is cleared because a movable block may lie elsewhere at its next lock.
            if (state->SavedBitsHandle && state->SavedBits) {
                GlobalUnlock(state->SavedBitsHandle);
                state->SavedBits = nullptr;
            }
            GlobalUnlock(stateHandle);
        }
    }
    bool Read(void* to, std::size_t n) { return std::fread(to, 1, n, file) == n; }
    bool Seek(long at) { return std::fseek(file, at, SEEK_SET) == 0; }
    long Tell() { return std::ftell(file); }
};

// Needs bits from 1 to 8 and a table of 3 << bits bytes: 3 bits mean 8 colours in 24 bytes. Unused
// entries become black, and PaletteChanged makes PreviewAniGIF build a new palette for the frame.
void ReadColourTable(GifAnimState* s, int bits, const std::uint8_t* table) {
    s->BitsPerPixel = static_cast<std::uint8_t>(bits);
    s->ColourCount = static_cast<std::uint16_t>(1 << bits);
    std::memset(s->ColourTable, 0, sizeof s->ColourTable);
    std::memcpy(s->ColourTable, table, std::size_t(3) << bits);
    s->PaletteChanged = 1;
}

} // namespace

void AniGifTimers::Set(HWND window, UINT id, UINT milliseconds) {
    SetTimer(window, id, milliseconds, nullptr);
}

void AniGifTimers::Kill(HWND window, UINT id) {
    KillTimer(window, id);
}

void SetAniGifTimers(AniGifTimers* timers) {
    g_timers = timers ? timers : &g_windowTimers;
}

// Frees what the record's three slots hold and clears each one, so a second call finds nothing
// left to free.
int DestroyGIF(HWND window) {
    PreviewData* record = RecordOf(window);
    if (!record)
        return 0;
    if (HGLOBAL canvas = record->ChildWindow.Get<HGLOBAL>(PaneHandle::Kind::Dib)) {
        GlobalFree(canvas);
        record->ChildWindow.Clear();
    }
    if (record->TypeData.kind != PaneHandle::Kind::None) {
        if (record->TypeData.value)
            GlobalFree(reinterpret_cast<HGLOBAL>(record->TypeData.value));
        record->TypeData.Clear();
    }
    if (HGLOBAL stateHandle = record->SearchBox.Get<HGLOBAL>(PaneHandle::Kind::Block)) {
        // The saved-bits handle is kept only inside the state block, so the block has to be locked
        // and read before it is freed.
        if (auto* s = static_cast<GifAnimState*>(GlobalLock(stateHandle))) {
            if (s->SavedBitsHandle)
                GlobalFree(s->SavedBitsHandle);
            GlobalUnlock(stateHandle);
        }
        GlobalFree(stateHandle);
        record->SearchBox.Clear();
    }
    return 0;
}

// With restart set, the drawn frame is returned as an unlocked packed DIB that the caller then
// owns. Later calls return null after success and failure alike, so record->Playing is what tells
// whether another frame is due.
HGLOBAL PreviewAniGIF(HWND window, const char* path, int restart, UINT timer) {
    PreviewData* record = RecordOf(window);
    if (!record || !path)
        return nullptr;
    // Done before anything can fail, so every return below that does not reach the end leaves the
    // animation stopped and its timer killed.
    record->Playing = 0;
    g_timers->Kill(window, timer);
    Call call(window);
    call.file = std::fopen(path, "rb");
    if (!call.file)
        return nullptr;

    // Reached only with the file open: a path that cannot be opened leaves the old state and
    // canvas in place.
    if (restart) {
        DestroyGIF(window);
        call.stateHandle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, sizeof(GifAnimState));
        call.state = static_cast<GifAnimState*>(call.stateHandle ? GlobalLock(call.stateHandle) : nullptr);
        if (!call.state) {
            if (call.stateHandle)
                GlobalFree(call.stateHandle);
            return nullptr;
        }
        record->SearchBox.Set(PaneHandle::Kind::Block, call.stateHandle);
        // Depth for a file that brings no colour table; ReadColourTable replaces it.
        call.state->BitsPerPixel = 8;
    } else {
        call.stateHandle = record->SearchBox.Get<HGLOBAL>(PaneHandle::Kind::Block);
        call.state = static_cast<GifAnimState*>(call.stateHandle ? GlobalLock(call.stateHandle) : nullptr);
        if (!call.state)
            return nullptr;
    }
    GifAnimState* s = call.state;
    call.dc = GetDC(window);
    if (restart) {
        RECT client{0, 0, 0, 0};
        GetClientRect(window, &client);
        if (call.dc)
            PatBlt(call.dc, 0, 0, client.right, client.bottom, WHITENESS);
        std::uint8_t screen[7];
        if (!call.Read(s->Signature, 6) || std::memcmp(s->Signature, "GIF", 3) != 0 || !call.Read(screen, 7))
            return nullptr;
        s->ScreenWidth = Le16(screen);
        s->ScreenHeight = Le16(screen + 2);
        s->ScreenFlags = screen[4];
        s->BackgroundIndex = screen[5];
        s->AspectRatio = screen[6];
        if (s->ScreenFlags & 0x80) {
            // The low three bits hold the table's bits less one: flags 0xF7 give 8 bits, so 256
            // colours in 768 bytes, exactly the buffer's size.
            const int bits = (s->ScreenFlags & 7) + 1;
            std::uint8_t table[768];
            if (!call.Read(table, std::size_t(3) << bits))
                return nullptr;
            ReadColourTable(s, bits, table);
        }
    } else {
        if (!call.Seek(s->NextBlockPos))
            return nullptr;
        // Without a canvas the frame is composed alone, on zeroed pixels.
        if (HGLOBAL canvas = record->ChildWindow.Get<HGLOBAL>(PaneHandle::Kind::Dib)) {
            call.canvasHandle = canvas;
            call.canvasBlock = static_cast<std::uint8_t*>(GlobalLock(canvas));
        }
    }

    // Blocks up to the next image descriptor.
    int disposal = 0;
    for (;;) {
        const long start = call.Tell();
        // An image descriptor is 10 bytes long with its 0x2C mark, so on leaving the loop it has
        // been read whole. Extensions have other lengths, which is why their branches go back to
        // start or on from it.
        if (!call.Read(s->BlockHeader, 10))
            return nullptr;
        const std::uint8_t* b = s->BlockHeader;
        if (b[0] == 0x2C)
            break;
        if (b[0] == 0x21 && b[1] == 0xFF && b[2] == 0x0B) {
            if (!call.Seek(start) || !call.Read(s->AppExtension, 15))
                return nullptr;
            if (std::memcmp(s->AppExtension + 3, "NETSCAPE", 8) == 0) {
                std::uint8_t loop[4];
                if (!call.Read(loop, 4))
                    return nullptr;
                // The four bytes are an id, the count's low and high byte, and the terminator: 01
                // 05 00 00 means 5. This block does not set FirstFramePos, so when it stands
                // before the first frame a repeat does not read it again and the count can run
                // down.
                s->LoopCount = Le16(loop + 1);
            } else {
                // The first sub-block's length is the last byte read; its terminator follows it.
                if (std::fseek(call.file, s->AppExtension[14] + 1, SEEK_CUR) != 0)
                    return nullptr;
            }
        } else if (b[0] == 0x21 && b[1] == 0xF9 && b[2] == 0x04) {
            if (!call.Seek(start) || !call.Read(s->GraphicControl, 8))
                return nullptr;
            // The repeat point is the control block rather than the image descriptor, so that a
            // new round reads the first frame's delay and transparency again.
            if (s->FirstFramePos == 0)
                s->FirstFramePos = static_cast<std::int32_t>(start);
            // Bit 0 turns transparency on and bits 2 to 4 are the disposal: 0x09 gives on and 2.
            // TransparentOn and Delay carry over to a later frame without a control block, while
            // disposal starts from 0 in each call.
            s->TransparentOn = s->GraphicControl[3] & 1;
            disposal = (s->GraphicControl[3] >> 2) & 7;
            s->Delay = Le16(s->GraphicControl + 4);
        } else if (b[0] == 0x21) {
            if (s->FirstFramePos == 0)
                s->FirstFramePos = static_cast<std::int32_t>(start);
            if (!call.Seek(start + 2) || !SkipSubBlocks(call.file))
                return nullptr;
        } else {
            return nullptr;
        }
    }

    const long descriptorAt = call.Tell() - 10;
    if (s->FirstFramePos == 0)
        s->FirstFramePos = static_cast<std::int32_t>(descriptorAt);
    const std::uint8_t* d = s->BlockHeader;
    const int left = Le16(d + 1), top = Le16(d + 3), width = Le16(d + 5), height = Le16(d + 7);
    const bool interlaced = d[9] & 0x40;
    if (d[9] & 0x80) {
        const int bits = (d[9] & 7) + 1;
        std::uint8_t table[768];
        if (!call.Read(table, std::size_t(3) << bits))
            return nullptr;
        ReadColourTable(s, bits, table);
    }
    // fgetc gives -1 at the end of the file, so the range test also stops on a file cut off here.
    const int minCodeSize = std::fgetc(call.file);
    if (minCodeSize < 2 || minCodeSize > 9)
        return nullptr;
    // Multiplied in 64 bits, since 65535 by 65535 does not fit an int. The test stands before the
    // allocation, whose size comes from these two numbers.
    if (s->ScreenWidth == 0 || s->ScreenHeight == 0 ||
        std::int64_t(s->ScreenWidth) * s->ScreenHeight > gdi::kMaxDibPixels)
        return nullptr;

    const int depth = DibBitsFor(s->BitsPerPixel);
    const int colours = 1 << depth;
    const std::size_t stride = gdi::DibStride(s->ScreenWidth, depth);
    const std::size_t pixelBytes = stride * s->ScreenHeight;
    // One block holds a 40-byte header, four bytes per colour and the pixels. A screen of 100 by
    // 50 at depth 8 with a stride of 100 takes 40 + 1024 + 5000 = 6064 bytes.
    HGLOBAL frame = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + std::size_t(colours) * 4 + pixelBytes);
    auto* p = static_cast<std::uint8_t*>(frame ? GlobalLock(frame) : nullptr);
    if (!p) {
        if (frame)
            GlobalFree(frame);
        return nullptr;
    }
    const BITMAPINFOHEADER header{40, s->ScreenWidth, s->ScreenHeight, 1, static_cast<WORD>(depth), BI_RGB,
                                  static_cast<DWORD>(pixelBytes), 0, 0, static_cast<DWORD>(colours), 0};
    std::memcpy(p, &header, 40);
    // Call does not hold the frame, so a return between here and the end must go through this to
    // unlock and free it.
    auto freeFrame = [&] {
        GlobalUnlock(frame);
        GlobalFree(frame);
        return nullptr;
    };

    ViewerContext* ctx = State().context;
    if (auto* work = ctx ? static_cast<LOGPALETTE*>(ctx->PaletteWork) : nullptr) {
        // The work palette is refilled only after a colour table was read; otherwise the entries
        // already in it colour the frame.
        if (s->PaletteChanged) {
            work->palVersion = 0x300;
            work->palNumEntries = s->ColourCount;
            for (int i = 0; i < s->ColourCount && i < 256; ++i)
                work->palPalEntry[i] =
                    PALETTEENTRY{s->ColourTable[3 * i], s->ColourTable[3 * i + 1], s->ColourTable[3 * i + 2], 0};
            call.made = CreatePalette(work);
            if (call.made && call.dc) {
                call.previous = SelectPalette(call.dc, call.made, FALSE);
                RealizePalette(call.dc);
            }
            s->PaletteChanged = 0;
        }
        auto* entries = reinterpret_cast<RGBQUAD*>(p + 40);
        // RGBQUAD starts with blue and PALETTEENTRY with red, so the parts are named one by one
        // instead of copied as a block.
        for (int i = 0; i < colours; ++i)
            entries[i] = RGBQUAD{work->palPalEntry[i].peBlue, work->palPalEntry[i].peGreen,
                                 work->palPalEntry[i].peRed, 0};
    }

    DibPixels out;
    out.Attach(p, GlobalSize(frame));
    DibPixels canvas;
    const bool hasCanvas = call.canvasBlock && canvas.Attach(call.canvasBlock, GlobalSize(call.canvasHandle));
    if (hasCanvas) {
        // Made once and kept in the state for later frames. The copies below are held to the
        // smaller of buffer and canvas.
        if (!s->SavedBitsHandle)
            s->SavedBitsHandle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, pixelBytes);
        s->SavedBits = static_cast<std::uint8_t*>(s->SavedBitsHandle ? GlobalLock(s->SavedBitsHandle) : nullptr);
        const std::size_t saved = s->SavedBits ? std::min(GlobalSize(s->SavedBitsHandle), canvas.size) : 0;
        // The previous frame is disposed of before the new one is drawn. For 3 the buffer still
        // holds the canvas from before that frame: if A asked for 1 and B for 3, the call for C
        // puts A back. Restoring leaves the buffer as it is, so several such frames in a row
        // return to the same picture.
        switch (s->LastDisposal) {
        case 2:
            std::memcpy(s->SavedBits, canvas.bits, saved);
            FillRectangle(canvas, s->LastFrameLeft, s->LastFrameTop, s->LastFrameWidth, s->LastFrameHeight,
                          s->BackgroundIndex);
            break;
        case 3: std::memcpy(canvas.bits, s->SavedBits, saved); break;
        default: std::memcpy(s->SavedBits, canvas.bits, saved); break;
        }
        CopyPixels(canvas, out);
    }

    // Pixel indexes run from 0 to 255, so -1 matches none of them.
    const int transparentIndex = s->TransparentOn ? s->GraphicControl[6] : -1;
    const bool complete = DecodeGifImage(call.file, minCodeSize, width, height, interlaced,
                                         [&](int x, int y, std::uint8_t index) {
                                             const int sx = left + x, sy = top + y;
                                             if (sx >= out.width || sy >= out.height)
                                                 return;
                                             // A transparent pixel shows the canvas, while any
                                             // other goes into both frame and canvas so that the
                                             // next frame builds on it. Without a canvas the index
                                             // is written as it is.
                                             if (hasCanvas && index == transparentIndex) {
                                                 if (sx < canvas.width && sy < canvas.height)
                                                     out.Put(sx, sy, canvas.Get(sx, sy));
                                                 return;
                                             }
                                             out.Put(sx, sy, index);
                                             if (hasCanvas && sx < canvas.width && sy < canvas.height)
                                                 canvas.Put(sx, sy, index);
                                         });
    // Nothing has been drawn in the window yet, and NextBlockPos is unchanged, so an incomplete
    // image ends the playing without showing a partial frame.
    if (!complete)
        return freeFrame();

    if (call.dc)
        StretchDIBits(call.dc, 0, 0, s->ScreenWidth, s->ScreenHeight, 0, 0, s->ScreenWidth, s->ScreenHeight, out.bits,
                      reinterpret_cast<const BITMAPINFO*>(p), DIB_RGB_COLORS, SRCCOPY);
    // The next call needs this frame's area and disposal before it can draw over it.
    s->LastFrameLeft = left;
    s->LastFrameTop = top;
    s->LastFrameWidth = width;
    s->LastFrameHeight = height;
    s->LastDisposal = static_cast<std::uint16_t>(disposal);

    // Where the next call starts, or no timer when the animation has ended.
    long next = -1;
    // A zero ends the image data, and the next block or the trailer ';' follows. With the zero at
    // offset 500 and 0x21 at 501, the next call starts at 501. A byte other than zero is itself
    // taken as the start of the next block, and the end of the file leaves next at -1.
    const int after = std::fgetc(call.file);
    if (after == 0) {
        const long at = call.Tell();
        const int byte = std::fgetc(call.file);
        if (byte == ';') {
            if (s->LoopCount != 0) {
                // Each return to the first frame uses up one count: from 2, the frames start over
                // twice, unless a round reads the count anew.
                --s->LoopCount;
                if (s->FirstFramePos != 0)
                    next = s->FirstFramePos;
            }
        } else if (byte >= 0) {
            next = at;
        }
    } else if (after > 0) {
        next = call.Tell() - 1;
    }
    if (next >= 0) {
        s->NextBlockPos = static_cast<std::int32_t>(next);
        record->Playing = 1;
        // The delay counts hundredths of a second, the timer milliseconds: 12 becomes 120.
        g_timers->Set(window, timer, UINT(s->Delay) * 10);
    }

    GlobalUnlock(frame);
    if (restart)
        return frame;
    GlobalFree(frame);
    return nullptr;
}

} // namespace lumen
