// The file is read again at each step, one record at a time, from the
// offset kept in the record; a record's body never exceeds what the file
// still holds. The timer period is the header's frame delay: a period of 0
// would show the whole animation in a few milliseconds.
#include "viewers/animationplayback.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "lumen/fliframes.h"
#include "platform/base/memory.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/palette.h"
#include "platform/media/drawdib.h"
#include "platform/ui/scrollbars.h"
#include "platform/ui/windowdc.h"
#include "core/app.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"
#include "viewers/mediaplayback.h"

using namespace win;

namespace {

constexpr int kFirstRecord = static_cast<int>(lumen::fli::kHeaderSize);

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// Leaves the file position at the end, so a caller has to seek before it reads. A failure gives
// -1, which fails the callers' test of offset plus 16 against the size, so no record is read.
long FileSize(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0)
        return -1;
    return std::ftell(f);
}

// The frame bitmap's header, colour table and rows.
struct Frame {
    BITMAPINFOHEADER* header = nullptr;
    RGBQUAD* table = nullptr;
    std::uint8_t* bits = nullptr;
};

// Finds the parts by the fixed layout Open allocates: a 40-byte header, 256 colours of 4 bytes,
// then the rows at 40 + 1024 = 1064. The pointers stay null when there is no block or the lock
// fails; UnlockFrame is due only when header is set.
Frame LockFrame(const PreviewData& record) {
    Frame f;
    auto block = record.TypeData.Get<HGLOBAL>(PaneHandle::Kind::Dib);
    auto* p = static_cast<std::uint8_t*>(block ? GlobalLock(block) : nullptr);
    if (!p)
        return f;
    f.header = reinterpret_cast<BITMAPINFOHEADER*>(p);
    f.table = reinterpret_cast<RGBQUAD*>(p + sizeof(BITMAPINFOHEADER));
    f.bits = p + sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD);
    return f;
}

void UnlockFrame(const PreviewData& record) {
    if (auto block = record.TypeData.Get<HGLOBAL>(PaneHandle::Kind::Dib))
        GlobalUnlock(block);
}

// The context owns its palette, so the former one is deleted before the new one takes its place.
// Without a context nothing is made.
void MakePalette(const RGBQUAD* table, HWND pane) {
    ViewerContext* ctx = g_pViewerContext;
    if (!ctx)
        return;
    std::vector<std::uint8_t> block(4 + 256 * sizeof(PALETTEENTRY));
    auto* palette = reinterpret_cast<LOGPALETTE*>(block.data());
    palette->palVersion = 0x300;
    palette->palNumEntries = 256;
    // RGBQUAD stores blue first and PALETTEENTRY red first, so the fields are copied by name and
    // not as bytes.
    for (int i = 0; i < 256; ++i)
        palette->palPalEntry[i] = PALETTEENTRY{table[i].rgbRed, table[i].rgbGreen, table[i].rgbBlue, 0};
    if (ctx->CurrentPalette)
        DeleteObject(ctx->CurrentPalette);
    ctx->CurrentPalette = CreatePalette(palette);
    if (HDC dc = ctx->CurrentPalette ? GetDC(pane) : nullptr) {
        HPALETTE old = SelectPalette(dc, ctx->CurrentPalette, FALSE);
        RealizePalette(dc);
        SelectPalette(dc, old, FALSE);
        ReleaseDC(pane, dc);
    }
}

} // namespace

// Decodes no picture: the block starts zeroed and the first Step applies the first record; only
// the colours are looked up ahead. The record receives the block once its header is written, so
// the failed lock before that point frees it here.
bool AnimationPlayback::Open(PreviewData& record) {
    File file(std::fopen(record.FilePath, "rb"));
    std::uint8_t raw[lumen::fli::kHeaderSize];
    lumen::fli::Header h;
    if (!file || std::fread(raw, 1, sizeof raw, file.get()) != sizeof raw || !lumen::fli::ParseHeader(raw, &h) ||
        h.width <= 0 || h.height <= 0 || std::int64_t(h.width) * h.height > gdi::kMaxDibPixels) {
        if (m_host.AutoViewRunning())
            m_host.RestartAutoView();
        return false;
    }
    // FLC: milliseconds a frame; FLI: 1/70 s.
    const std::uint32_t speed = raw[16] | raw[17] << 8 | raw[18] << 16 | std::uint32_t(raw[19]) << 24;
    const bool flc = (raw[4] | raw[5] << 8) == lumen::fli::kFlcMagic;
    // An FLI speed of 5 gives 5 * 1000 / 70 = 71 ms, an FLC speed of 40 stays 40 ms. The cap keeps
    // a frame from lasting longer than a second.
    m_period = std::min<std::uint32_t>(flc ? speed : speed * 1000 / 70, 1000);

    const std::size_t stride = gdi::DibStride(h.width, 8);
    HGLOBAL dib = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT,
                              sizeof(BITMAPINFOHEADER) + 256 * sizeof(RGBQUAD) + stride * std::size_t(h.height));
    auto* p = static_cast<std::uint8_t*>(dib ? GlobalLock(dib) : nullptr);
    if (!p) {
        if (dib)
            GlobalFree(dib);
        return false;
    }
    // An uncompressed bitmap may leave biSizeImage 0, but Rewind clears that many bytes, so it
    // must hold the size of the rows. The positive height makes them bottom-up.
    const BITMAPINFOHEADER header{sizeof(BITMAPINFOHEADER), h.width, h.height, 1, 8, BI_RGB,
                                  static_cast<DWORD>(stride * h.height), 0, 0, 256, 0};
    std::memcpy(p, &header, sizeof header);
    auto* table = reinterpret_cast<RGBQUAD*>(p + sizeof header);
    ViewerContext* ctx = g_pViewerContext;
    if (ctx) {
        ctx->FrameWidth = h.width;
        ctx->FrameHeight = h.height;
    }

    record.FrameRect = RECT{0, 0, h.width, h.height};
    record.FrameCount = h.frames;
    MediaInfo scratch{};
    MediaInfo& info = ctx ? ctx->MediaInfo : scratch;
    info.Colors = h.frames;
    record.MediaInfo = info;
    m_host.SetStatusText(0, SoundInfoText(record.MediaInfo, false));
    record.TypeData.Set(PaneHandle::Kind::Dib, dib);
    record.NextFrameOffset = kFirstRecord;
    // Slider units per frame: 50 frames give 2.0, and OnSlider divides position 30 by it to reach
    // frame 15. With no frames the 1.0 keeps that division defined.
    record.Scale = h.frames ? 100.0f / static_cast<float>(h.frames) : 1.0f;
    ShowPosition(record);

    // The colours of the first frame that has any.
    const long size = FileSize(file.get());
    long at = kFirstRecord;
    std::vector<std::uint8_t> body;
    bool coloured = false;
    // Walks the records by their sizes until one yields colours. A failed read, an unknown magic
    // or an impossible size only ends the search; the file still opens. A size below 16 is refused
    // because a size of 0 would keep the walk on one record.
    for (int k = 0; k < h.frames && !coloured && at + 16 <= size; ++k) {
        std::uint8_t rh[lumen::fli::kRecordHeaderSize];
        if (std::fseek(file.get(), at, SEEK_SET) != 0 || std::fread(rh, 1, sizeof rh, file.get()) != sizeof rh)
            break;
        const lumen::fli::RecordHeader r = lumen::fli::ParseRecordHeader(rh);
        if (r.magic != lumen::fli::kFrameMagic && r.magic != lumen::fli::kPrefixMagic)
            break;
        if (r.size < 16 || std::int64_t(r.size) > std::int64_t(size) - at)
            break;
        if (r.magic == lumen::fli::kFrameMagic && r.size > 16) {
            body.resize(r.size - 16);
            if (std::fread(body.data(), 1, body.size(), file.get()) != body.size())
                break;
            coloured = lumen::fli::ReadColours(body.data(), body.size(), r.chunks, table);
        }
        at += static_cast<long>(r.size);
    }
    GlobalUnlock(dib);
    if (coloured)
        MakePalette(table, m_host.Pane());

    m_host.SetTimer(kMediaTimerId, Period());
    record.MediaOpen = 1;
    return true;
}

// Moves NextFrameOffset and CurrentFrame only after the record has been checked and decoded, so a
// failed call leaves both where they were. It draws nothing, which lets OnSlider run it many times
// for a single drawing.
bool AnimationPlayback::Advance(PreviewData& record) {
    File file(std::fopen(record.FilePath, "rb"));
    if (!file)
        return false;
    const long size = FileSize(file.get());
    const long at = record.NextFrameOffset;
    std::uint8_t rh[lumen::fli::kRecordHeaderSize];
    if (at < kFirstRecord || at + 16 > size || std::fseek(file.get(), at, SEEK_SET) != 0 ||
        std::fread(rh, 1, sizeof rh, file.get()) != sizeof rh)
        return false;
    const lumen::fli::RecordHeader r = lumen::fli::ParseRecordHeader(rh);
    if ((r.magic != lumen::fli::kFrameMagic && r.magic != lumen::fli::kPrefixMagic) || r.size < 16 ||
        std::int64_t(r.size) > std::int64_t(size) - at)
        return false;
    // A frame record of just 16 bytes has no chunks and repeats the picture, and a prefix record
    // is not decoded; both still count as a step.
    if (r.magic == lumen::fli::kFrameMagic && r.size > 16) {
        std::vector<std::uint8_t> body(r.size - 16);
        if (std::fread(body.data(), 1, body.size(), file.get()) != body.size())
            return false;
        const Frame f = LockFrame(record);
        if (!f.bits)
            return false;
        lumen::fli::ApplyFrame(body.data(), body.size(), r.chunks, f.bits, f.header->biWidth, f.header->biHeight);
        UnlockFrame(record);
    }
    record.NextFrameOffset = static_cast<std::int32_t>(at + static_cast<long>(r.size));
    ++record.CurrentFrame;
    return true;
}

void AnimationPlayback::Fill(PreviewData& record) {
    HWND pane = m_host.Pane();
    if (HDC dc = GetDC(pane)) {
        RECT client{};
        GetClientRect(pane, &client);
        PatBlt(dc, 0, 0, client.right, client.bottom, BLACKNESS);
        ReleaseDC(pane, dc);
    }
    (void)record;
}

// Paints the bitmap as it stands. The slider passes stretchOnce and gets a plain StretchDIBits,
// which works before Step has opened DrawDib; the timer's way needs the handle in ChildWindow and
// paints nothing without it.
void AnimationPlayback::Draw(PreviewData& record, bool stretchOnce) {
    HWND pane = m_host.Pane();
    HDC dc = GetDC(pane);
    const Frame f = LockFrame(record);
    if (dc && f.header) {
        RECT to{};
        if (m_host.ResizeAviWindow())
            to = record.FrameRect;
        else
            GetClientRect(pane, &to);
        const int height = f.header->biHeight;
        if (stretchOnce) {
            ViewerContext* ctx = g_pViewerContext;
            HPALETTE old = ctx && ctx->CurrentPalette ? SelectPalette(dc, ctx->CurrentPalette, FALSE) : nullptr;
            StretchDIBits(dc, 0, 0, to.right, to.bottom, 0, 0, f.header->biWidth, height, f.bits,
                          reinterpret_cast<const BITMAPINFO*>(f.header), DIB_RGB_COLORS, SRCCOPY);
            if (old)
                SelectPalette(dc, old, FALSE);
        } else if (auto drawDib = record.ChildWindow.Get<HDRAWDIB>(PaneHandle::Kind::DrawDib)) {
            DrawDibDraw(drawDib, dc, 0, 0, to.right, to.bottom, f.header, f.bits, 0, 0, f.header->biWidth, height, 0);
        }
    }
    if (f.header)
        UnlockFrame(record);
    if (dc)
        ReleaseDC(pane, dc);
}

void AnimationPlayback::ShowPosition(PreviewData& record) {
    char text[48];
    std::snprintf(text, sizeof text, "%lu : %lu", static_cast<unsigned long>(std::uint32_t(record.CurrentFrame)),
                  static_cast<unsigned long>(std::uint32_t(record.FrameCount)));
    m_host.SetStatusText(1, text);
}

// After the last record CurrentFrame equals FrameCount, so the test at the end finishes in the
// same call and takes back the timer just set. An animation with no frames goes straight there.
void AnimationPlayback::Step(PreviewData& record) {
    if (record.CurrentFrame < record.FrameCount && record.TypeData.kind == PaneHandle::Kind::Dib) {
        // An empty ChildWindow marks the first step after Open or a stop: DrawDib is opened and
        // prepared once, then kept for the following steps.
        if (!record.ChildWindow.value) {
            HDRAWDIB drawDib = DrawDibOpen();
            record.ChildWindow.Set(PaneHandle::Kind::DrawDib, drawDib);
            Fill(record);
            record.PaneState = 8;
            record.DrawDibWindow = m_host.Pane();
            const Frame f = LockFrame(record);
            HDC dc = GetDC(m_host.Pane());
            if (f.header && dc) {
                DrawDibBegin(drawDib, dc, -1, -1, f.header, f.header->biWidth, f.header->biHeight, DDF_SAME_HDC);
                DrawDibRealize(drawDib, dc, FALSE);
            }
            if (dc)
                ReleaseDC(m_host.Pane(), dc);
            if (f.header)
                UnlockFrame(record);
        }
        if (!Advance(record)) {
            // A damaged record ends the animation.
            m_host.KillTimer(kMediaTimerId);
            // Close lets go of DrawDib before the bitmap is freed. TypeData is cleared because
            // LockFrame and the kind tests in Step and OnSlider rely on it.
            Close(record);
            GlobalFree(record.TypeData.Get<HGLOBAL>(PaneHandle::Kind::Dib));
            record.TypeData.Clear();
            return;
        }
        Draw(record, false);
        ShowPosition(record);
        // Setting the timer at each step also starts it again after Pause, which killed it.
        m_host.SetTimer(kMediaTimerId, Period());
        record.Playing = 1;
    }
    if (record.CurrentFrame >= record.FrameCount)
        Finish(record);
}

void AnimationPlayback::Rewind(PreviewData& record) {
    record.CurrentFrame = 0;
    record.NextFrameOffset = kFirstRecord;
    // Deltas build on the first frame: start from a clear picture.
    const Frame f = LockFrame(record);
    if (f.header) {
        std::memset(f.bits, 0, f.header->biSizeImage);
        UnlockFrame(record);
    }
}

// Keeps the bitmap block and its colours, so the animation can be played again; the cleared
// ChildWindow makes the next Step open DrawDib afresh.
void AnimationPlayback::EndPlayer(PreviewData& record) {
    Rewind(record);
    Fill(record);
    m_host.KillTimer(kMediaTimerId);
    if (auto drawDib = record.ChildWindow.Get<HDRAWDIB>(PaneHandle::Kind::DrawDib))
        DrawDibClose(drawDib);
    record.ChildWindow.Clear();
    record.MediaOpen = 0;
    record.Playing = 0;
}

void AnimationPlayback::Finish(PreviewData& record) {
    EndPlayer(record);
    if (m_host.AutoViewRunning())
        m_host.RestartAutoView();
}

void AnimationPlayback::Pause(PreviewData& record) {
    m_host.KillTimer(kMediaTimerId);
    record.Playing = 0;
}

void AnimationPlayback::Stop(PreviewData& record) {
    EndPlayer(record);
    ShowPosition(record);
}

// Ignored while playing, so the slider and the timer do not both move the position. Going forward
// decodes on from the current frame; going back starts over at the first record, because frames
// build on earlier ones: from 40 to 10 takes a rewind and ten records.
void AnimationPlayback::OnSlider(PreviewData& record, UINT code, int thumbPosition) {
    if (record.Playing)
        return;
    int position = 0;
    if (!SliderPositionAfter(code, m_host.SliderPosition(), thumbPosition, &position))
        return;
    m_host.SetSliderPosition(position);
    const int target = std::clamp(static_cast<int>(static_cast<float>(position) / record.Scale), 0, record.FrameCount);
    record.TargetFrame = target;
    if (target == record.CurrentFrame || record.TypeData.kind != PaneHandle::Kind::Dib)
        return;
    if (target < record.CurrentFrame)
        Rewind(record);
    // A damaged record ends the decoding early; the last good frame is then drawn, and
    // CurrentFrame stays below TargetFrame.
    while (record.CurrentFrame < target)
        if (!Advance(record))
            break;
    Draw(record, true);
    ShowPosition(record);
}

// Unlike EndPlayer it leaves position and pixels alone. It does not free the frame bitmap either;
// Step does that itself for a damaged record.
void AnimationPlayback::Close(PreviewData& record) {
    m_host.KillTimer(kMediaTimerId);
    if (auto drawDib = record.ChildWindow.Get<HDRAWDIB>(PaneHandle::Kind::DrawDib))
        DrawDibClose(drawDib);
    record.ChildWindow.Clear();
    record.MediaOpen = 0;
    record.Playing = 0;
}
