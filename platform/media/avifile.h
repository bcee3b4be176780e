// AVI files read as the video-file calls expect them: a RIFF "AVI " file,
// its first video stream, frames handed out as packed DIBs (header, colour
// table, bottom-up rows) in the stream's own depth. Decoded here:
// uncompressed frames of 1 to 32 bits, RLE8 (key and delta frames) and
// Motion-JPEG (through libjpeg, as 24-bit frames); a stream of any other
// codec opens but gives no frame access. Also the size and length query of
// the media interface for AVI files.
//
// Threads: any; each handle belongs to the caller that opened it.
#pragma once

#include <cstdint>

#include "platform/base/types.h"
#include "platform/gdi/gditypes.h"

namespace win {

struct AviFile;
struct AviStream;
struct AviGetFrame;
using PAVIFILE = AviFile*;
using PAVISTREAM = AviStream*;
using PGETFRAME = AviGetFrame*;
using AVIRESULT = LONG;

constexpr UINT OF_READ = 0x0000;
constexpr UINT OF_SHARE_DENY_WRITE = 0x0020;
constexpr DWORD streamtypeVIDEO = 0x73646976; // "vids"
constexpr AVIRESULT AVIERR_OK = 0;
constexpr AVIRESULT AVIERR_FILEOPEN = AVIRESULT(0x80044074u);
constexpr AVIRESULT AVIERR_BADFORMAT = AVIRESULT(0x8004406Cu);
constexpr AVIRESULT AVIERR_NODATA = AVIRESULT(0x80044075u);

// Opens the file for reading; the file stays open until AVIFileRelease.
// With OF_SHARE_DENY_WRITE other writers that lock the file are kept out
// (an advisory lock: the system has no mandatory one).
AVIRESULT AVIFileOpenA(PAVIFILE* file, const char* path, UINT mode, void* handler);
ULONG AVIFileRelease(PAVIFILE file);
// The index-th stream of the type (only video streams are served).
AVIRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD type, LONG index);
ULONG AVIStreamRelease(PAVISTREAM stream);
// Frames in the stream.
LONG AVIStreamLength(PAVISTREAM stream);

struct AVISTREAMINFOA {
    DWORD fccType;
    DWORD fccHandler;
    DWORD dwScale; // frames per second = dwRate / dwScale
    DWORD dwRate;
    DWORD dwLength;
    RECT rcFrame;
};
AVIRESULT AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA* info, LONG size);
// Frame access in the stream's default format (`wanted` must be null);
// null for a codec not decoded here and for frames of more than 16M pixels.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER* wanted);
// The frame as a packed DIB owned by the frame access until the next call
// or the close; null for a position outside the stream or a frame that does
// not decode.
void* AVIStreamGetFrame(PGETFRAME frames, LONG position);
AVIRESULT AVIStreamGetFrameClose(PGETFRAME frames);

// The media interface's answers for an AVI file: the source rectangle
// (0, 0, width, height) and the length in frames; false when the file is
// no AVI with a video stream.
bool QueryAviVideo(const char* path, RECT* source, LONG* frames);

} // namespace win
