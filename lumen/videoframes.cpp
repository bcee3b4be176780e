/*
 * Reads the size and length of an AVI file and copies single frames out of it as packed DIBs. Both
 * grabbing functions end in GrabFrame, which replaces the context record's current image. They
 * differ in where the path comes from and in whether the frame number is limited.
 */
#include "lumen/videoframes.h"

#include <cstring>

#include "lumen/currentimage.h"
#include "lumen/lumen32.h"
#include "platform/base/memory.h"
#include "platform/media/avifile.h"
#include "platform/ui/windowdc.h"
#include "shared/dibhelpers.h"
#include "shared/mediainfo.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"

namespace lumen {
namespace {

win::HGLOBAL GrabFrame(const char* path, long frame) {
    // The old image goes first, so it is gone even when the file does not open.
    FreeCurrentImage();
    ViewerContext* ctx = State().context;
    win::PAVIFILE file = nullptr;
    if (!ctx || !path || win::AVIFileOpenA(&file, path, win::OF_SHARE_DENY_WRITE, nullptr) != win::AVIERR_OK)
        return nullptr;
    win::HGLOBAL dib = nullptr;
    win::PAVISTREAM stream = nullptr;
    if (win::AVIFileGetStream(file, &stream, win::streamtypeVIDEO, 0) == win::AVIERR_OK) {
        if (win::PGETFRAME frames = win::AVIStreamGetFrameOpen(stream, nullptr)) {
            if (const void* packed = win::AVIStreamGetFrame(frames, static_cast<win::LONG>(frame))) {
                // The frame's memory belongs to the decoder and is lost when that closes, so it is
                // copied into a block of its own before AVIStreamGetFrameClose.
                const win::DWORD size = GetDIBTotalSize(packed);
                dib = size ? win::GlobalAlloc(win::GMEM_MOVEABLE, size) : nullptr;
                if (void* p = dib ? win::GlobalLock(dib) : nullptr) {
                    std::memcpy(p, packed, size);
                    win::GlobalUnlock(dib);
                }
            }
            win::AVIStreamGetFrameClose(frames);
        }
        win::AVIStreamRelease(stream);
    }
    win::AVIFileRelease(file);
    // Set on failure to decode as well, where it becomes null.
    ctx->CurrentDib = dib;
    return dib;
}

} // namespace

int ReadVideoInformation(const char* path, ::MediaInfo* info, bool avi) {
    win::RECT source{};
    win::LONG frames = 0;
    // No QuickTime reader here: such a movie does not open.
    if (!avi || !path || !win::QueryAviVideo(path, &source, &frames))
        return 0;
    if (ViewerContext* ctx = State().context) {
        ctx->FrameWidth = source.right - source.left;
        ctx->FrameHeight = source.bottom - source.top;
    }
    if (info) {
        info->Width = source.right - source.left;
        info->Height = source.bottom - source.top;
        info->Description[0] = '\0';
        info->Planes = 1;
        // For video this field carries the frame count, not a number of colours.
        info->Colors = frames;
    }
    return 1;
}

win::HGLOBAL GrabVideoFrame(const char* path, long frame, long count) {
    // With a count of 10, frame 12 becomes 9.
    if (frame >= count)
        frame = count - 1;
    return GrabFrame(path, frame);
}

win::HGLOBAL GrabPaneFrame(win::HWND preview, long frame) {
    auto* record = reinterpret_cast<PreviewData*>(win::GetWindowLongPtrA(preview, win::GWLP_USERDATA));
    return record ? GrabFrame(record->FilePath, frame) : nullptr;
}

} // namespace lumen
