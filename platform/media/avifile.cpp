/*
 * Reads the first video stream of an AVI file and hands out its frames as packed bitmaps: header,
 * colour table, then bottom-up rows. Opening walks the RIFF lists once and keeps only the stream's
 * format and the offset and size of its frame chunks; the frame data is read from disk when a
 * frame is asked for. The calls run from file to stream to frame getter. A stream holds a counted
 * reference to the file, but a frame getter has a bare pointer, so a file or stream reference must
 * outlast it. Everything reads through one FILE with one position, so calls on the same file must
 * not overlap.
 */
#include "platform/media/avifile.h"

#include <sys/file.h>

#include <algorithm>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "platform/base/regularfile.h"

namespace win {

namespace {

// Packs the first character into the lowest byte, the order Le32 gives for the same bytes in a
// file: "RIFF" is 0x46464952. The array of five includes the terminator.
constexpr std::uint32_t Fourcc(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) | std::uint32_t(std::uint8_t(s[1])) << 8 |
           std::uint32_t(std::uint8_t(s[2])) << 16 | std::uint32_t(std::uint8_t(s[3])) << 24;
}

// A crafted index must not make us hold more entries than this.
constexpr std::size_t kMaxFrames = 1u << 22;
// Checked before the sides are multiplied; it also keeps width times bits well inside 32 bits in
// Stride.
constexpr int kMaxSide = 16384;
// Frames larger than this are refused rather than allocated.
constexpr long long kMaxPixels = 1LL << 24;

// Works byte by byte, so neither alignment nor the machine's byte order matters. The last byte is
// widened first because its shift reaches the sign bit of an int.
std::uint32_t Le32(const std::uint8_t* p) {
    return p[0] | (p[1] << 8) | (p[2] << 16) | (std::uint32_t(p[3]) << 24);
}

// Bytes in a bitmap row, rounded up to a multiple of four: 5 pixels at 24 bits are 120 bits, which
// gives 16.
std::uint32_t Stride(int width, int bits) {
    return ((std::uint32_t(width) * std::uint32_t(bits) + 31) / 32) * 4;
}

// Where a frame lies in the file, without the chunk's 8-byte header or its pad byte.
struct Chunk {
    std::uint64_t offset; // of the data
    std::uint32_t size;
};

} // namespace

struct AviFile {
    std::FILE* file = nullptr;
    // Noted once at opening; Read treats it as the limit.
    std::uint64_t fileSize = 0;
    bool hasVideo = false;
    int streamNumber = 0;           // of the first video stream
    std::uint32_t handler = 0;      // the stream header's codec
    std::uint32_t scale = 0, rate = 0; // frames per second = rate / scale
    std::vector<std::uint8_t> format; // the stream's BITMAPINFOHEADER and colour table
    // In file order, so the index is the frame number. Empty chunks are kept too.
    std::vector<Chunk> frames;
    // Starts with the opener's reference; each stream adds one.
    int refs = 1;

    // All or nothing: a request reaching past the end fails before the file is touched. Although
    // const, it moves the shared file position.
    bool Read(std::uint64_t at, void* out, std::size_t n) const {
        return at + n <= fileSize && std::fseek(file, long(at), SEEK_SET) == 0 && std::fread(out, 1, n, file) == n;
    }
    bool Parse();
    void ParseList(std::uint64_t at, std::uint64_t end, int depth, int* streamIndex);
    void ParseMovie(std::uint64_t at, std::uint64_t end, int depth);
};

// Owns one reference to the file and gives it back in AVIStreamRelease.
struct AviStream {
    AviFile* file = nullptr;
};

// The decoding state of one frame reader. The header and colour table are fixed at opening; the
// canvas and the packed copy change with the frames.
struct AviGetFrame {
    AviFile* file = nullptr;
    // Describes the frames handed out, not those stored: uncompressed and with a positive height.
    BITMAPINFOHEADER header{};
    std::vector<std::uint8_t> palette; // RGBQUADs
    // Picks the decoder: MJPG, BI_RLE8, 0 for plain rows, or 0xFFFFFFFF as a private mark for
    // plain rows stored top-down.
    std::uint32_t compression = 0;
    std::vector<std::uint8_t> canvas;  // the current frame's rows
    LONG decoded = -1;                 // the frame in the canvas (RLE8)
    // The buffer whose address the caller gets. The next frame overwrites it and closing frees it.
    std::vector<std::uint8_t> packed;
};

bool AviFile::Parse() {
    std::uint8_t riff[12];
    if (!Read(0, riff, sizeof riff) || Le32(riff) != Fourcc("RIFF") || Le32(riff + 8) != Fourcc("AVI "))
        return false;
    // The RIFF size counts from byte 8, so a size of 1000 ends at 1008. Capping it at the file's
    // length lets a file cut short be read as far as it goes.
    const std::uint64_t end = std::min<std::uint64_t>(fileSize, 8 + std::uint64_t(Le32(riff + 4)));
    int streamIndex = 0;
    // The first list begins behind the 12 bytes of the RIFF header.
    ParseList(12, end, 0, &streamIndex);
    // Later code copies a whole BITMAPINFOHEADER from format without checking again, so it relies
    // on this test. A file with a video stream but no frames passes.
    if (!hasVideo || format.size() < sizeof(BITMAPINFOHEADER))
        return false;
    // A top-down height is negated wherever the frame is measured: the one
    // height without a positive counterpart is no picture.
    return std::int32_t(Le32(format.data() + 8)) != INT32_MIN;
}

// Walks the chunks of one list and recurses into nested lists. It stops quietly at the first chunk
// that does not fit, and what was found before it stands. The stream counter is shared by all
// levels.
void AviFile::ParseList(std::uint64_t at, std::uint64_t end, int depth, int* streamIndex) {
    bool inVideoStream = false;
    while (at + 8 <= end) {
        std::uint8_t h[12];
        if (!Read(at, h, 8))
            return;
        const std::uint32_t id = Le32(h), size = Le32(h + 4);
        // Chunks are padded to even lengths: a size of 5 occupies 6 bytes, though the pad is not
        // part of the size.
        const std::uint64_t data = at + 8, next = data + size + (size & 1);
        // The extra one forgives a missing pad byte on the last chunk: 5 bytes of data at 100 in a
        // list ending at 105 give a next of 106, which is accepted.
        if (next > end + 1)
            return;
        if (id == Fourcc("LIST") && size >= 4 && Read(data, h + 8, 4)) {
            const std::uint32_t kind = Le32(h + 8);
            if (kind == Fourcc("movi")) {
                // Frame chunks are recognised by the stream's number, so the stream headers have
                // to come first. A further movie list is used only if no frames were found yet.
                if (hasVideo && frames.empty())
                    ParseMovie(data + 4, std::min(data + size, end), 0);
            } else if (depth < 4) {
                // Skips the 4-byte list kind. The depth limit bounds the recursion however deeply
                // lists are nested.
                ParseList(data + 4, std::min(data + size, end), depth + 1, streamIndex);
                // Streams of every kind are counted, so a video stream behind one audio stream
                // gets number 1.
                if (kind == Fourcc("strl"))
                    ++*streamIndex;
            }
        } else if (id == Fourcc("strh") && size >= 8) {
            // Zeroed, because a short header fills only part of it.
            std::uint8_t s[28] = {};
            // Once a video stream has its format, later ones are ignored. The flag belongs to this
            // list, so a format counts only if it follows its header in the same list.
            inVideoStream = !hasVideo && Read(data, s, std::min<std::uint32_t>(size, sizeof s)) && Le32(s) == Fourcc("vids");
            if (inVideoStream) {
                handler = Le32(s + 4);
                // A header too short to hold both numbers leaves them at 0, and AVIStreamInfoA
                // then uses its default rate.
                scale = size >= 28 ? Le32(s + 20) : 0;
                rate = size >= 28 ? Le32(s + 24) : 0;
                streamNumber = *streamIndex;
            }
        } else if (id == Fourcc("strf") && inVideoStream && size >= sizeof(BITMAPINFOHEADER) && size < (1u << 20)) {
            format.resize(size);
            if (Read(data, format.data(), size))
                hasVideo = true;
            else
                format.clear();
            // One header accepts one format chunk; a second in the same list is passed over.
            inVideoStream = false;
        }
        at = next;
    }
}

// Collects the chunks of the chosen stream, looking into nested lists as well. Chunks of other
// streams are stepped over.
void AviFile::ParseMovie(std::uint64_t at, std::uint64_t end, int depth) {
    // A chunk's name starts with its stream number in two digits, so stream 1 has frames named
    // "01dc" or "01db".
    const char tens = char('0' + streamNumber / 10), ones = char('0' + streamNumber % 10);
    while (at + 8 <= end && frames.size() < kMaxFrames) {
        std::uint8_t h[12];
        if (!Read(at, h, 8))
            return;
        const std::uint32_t id = Le32(h), size = Le32(h + 4);
        const std::uint64_t data = at + 8;
        // A chunk cut off by the end is not recorded, while the frames before it remain usable.
        if (data + size > end)
            return;
        if (id == Fourcc("LIST")) {
            if (depth < 2)
                ParseMovie(data + 4, data + size, depth + 1);
        } else if (h[0] == tens && h[1] == ones && (h[2] == 'd' && (h[3] == 'b' || h[3] == 'c'))) {
            // A chunk of size 0 is recorded too: it holds a place in the numbering and stands for
            // a repeated frame.
            frames.push_back({data, size});
        }
        at = data + size + (size & 1);
    }
}

AVIRESULT AVIFileOpenA(PAVIFILE* out, const char* path, UINT mode, void*) {
    if (!out)
        return AVIERR_FILEOPEN;
    *out = nullptr;
    std::FILE* f = path ? OpenRegularStream(path) : nullptr;
    if (!f)
        return AVIERR_FILEOPEN;
    // A shared lock admits other readers and fails at once if someone holds an exclusive one.
    // Closing the file releases it.
    if ((mode & OF_SHARE_DENY_WRITE) && ::flock(fileno(f), LOCK_SH | LOCK_NB) != 0) {
        std::fclose(f);
        return AVIERR_FILEOPEN;
    }
    auto avi = std::make_unique<AviFile>();
    avi->file = f;
    std::fseek(f, 0, SEEK_END);
    // A failed ftell gives -1, which becomes a size of 0, and Parse then refuses the file.
    avi->fileSize = std::uint64_t(std::max(0L, std::ftell(f)));
    // AviFile has no destructor that closes its file, so it is closed by hand here and in
    // AVIFileRelease.
    if (!avi->Parse()) {
        std::fclose(f);
        return AVIERR_BADFORMAT;
    }
    *out = avi.release();
    return AVIERR_OK;
}

// Returns the references left. The last one closes the file and frees the object, which may happen
// through a stream.
ULONG AVIFileRelease(PAVIFILE file) {
    if (!file)
        return 0;
    if (--file->refs > 0)
        return ULONG(file->refs);
    std::fclose(file->file);
    delete file;
    return 0;
}

AVIRESULT AVIFileGetStream(PAVIFILE file, PAVISTREAM* stream, DWORD type, LONG index) {
    if (!stream)
        return AVIERR_NODATA;
    *stream = nullptr;
    // The index counts video streams, not all streams, and only the first is offered, whatever its
    // number in the file.
    if (!file || type != streamtypeVIDEO || index != 0 || !file->hasVideo)
        return AVIERR_NODATA;
    // The stream's own reference lets the caller release the file and go on using the stream.
    ++file->refs;
    *stream = new AviStream{file};
    return AVIERR_OK;
}

ULONG AVIStreamRelease(PAVISTREAM stream) {
    if (!stream)
        return 0;
    AVIFileRelease(stream->file);
    delete stream;
    return 0;
}

LONG AVIStreamLength(PAVISTREAM stream) {
    return stream ? LONG(stream->file->frames.size()) : 0;
}

AVIRESULT AVIStreamInfoA(PAVISTREAM stream, AVISTREAMINFOA* info, LONG size) {
    if (!stream || !info || size < LONG(sizeof(AVISTREAMINFOA)))
        return AVIERR_NODATA;
    const AviFile* file = stream->file;
    BITMAPINFOHEADER h{};
    // Copied out of the byte vector; Parse has made sure that it is long enough.
    std::memcpy(&h, file->format.data(), sizeof h);
    *info = AVISTREAMINFOA{};
    info->fccType = streamtypeVIDEO;
    info->fccHandler = file->handler;
    // A header without a usable rate is taken as 15 frames a second.
    const bool rated = file->scale && file->rate && file->rate / file->scale <= 1000;
    // The quotient is only a test and the exact pair is passed on: 30000 over 1001 gives 29 and
    // stays as it is.
    info->dwScale = rated ? file->scale : 1;
    info->dwRate = rated ? file->rate : 15;
    info->dwLength = DWORD(file->frames.size());
    info->rcFrame = RECT{0, 0, h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight};
    return AVIERR_OK;
}

// Checks that the stored format can be decoded and prepares the header, colour table and canvas
// for it. Only the default output is offered, so a wanted format yields null.
PGETFRAME AVIStreamGetFrameOpen(PAVISTREAM stream, const BITMAPINFOHEADER* wanted) {
    if (!stream || wanted)
        return nullptr;
    AviFile* file = stream->file;
    BITMAPINFOHEADER h{};
    std::memcpy(&h, file->format.data(), sizeof h);
    const int width = h.biWidth, height = h.biHeight < 0 ? -h.biHeight : h.biHeight;
    if (width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide ||
        static_cast<long long>(width) * height > kMaxPixels)
        return nullptr;
    auto frames = std::make_unique<AviGetFrame>();
    frames->file = file;
    const std::uint32_t compression = h.biCompression;
    // The format's own code decides first; the stream header's codec is consulted only when the
    // format is neither plain nor RLE8.
    const bool mjpeg = compression == Fourcc("MJPG") || compression == Fourcc("mjpg") ||
                       (compression != BI_RGB && compression != BI_RLE8 && file->handler == Fourcc("MJPG"));
    if (mjpeg) {
        frames->compression = Fourcc("MJPG");
        // JPEG frames come out as 24-bit rows, whatever depth the file states.
        h.biBitCount = 24;
    } else if (compression == BI_RGB) {
        if (h.biBitCount != 1 && h.biBitCount != 4 && h.biBitCount != 8 && h.biBitCount != 16 &&
            h.biBitCount != 24 && h.biBitCount != 32)
            return nullptr;
    } else if (compression == BI_RLE8) {
        if (h.biBitCount != 8)
            return nullptr;
        frames->compression = BI_RLE8;
    } else {
        return nullptr;
    }
    if (h.biBitCount <= 8) {
        // A count of 0 means the full table, 256 colours at 8 bits, and a larger count is cut to
        // that.
        std::size_t colours = h.biClrUsed ? h.biClrUsed : (1u << h.biBitCount);
        colours = std::min<std::size_t>(colours, 1u << h.biBitCount);
        // The colour table follows the header, whose stated size may exceed the basic one. The
        // result is kept between the basic size and the bytes present.
        const std::size_t headerSize = std::max<std::size_t>(sizeof h, std::min<std::size_t>(h.biSize, file->format.size()));
        // Zeroed first, so colours missing from the file come out black.
        frames->palette.assign(colours * 4, 0);
        const std::size_t have = file->format.size() > headerSize ? file->format.size() - headerSize : 0;
        std::memcpy(frames->palette.data(), file->format.data() + headerSize, std::min(have, colours * 4));
        h.biClrUsed = DWORD(colours);
    } else {
        h.biClrUsed = 0;
    }
    h.biSize = sizeof h;
    h.biCompression = BI_RGB;
    h.biHeight = height; // frames are handed out bottom-up
    h.biPlanes = 1;
    h.biSizeImage = Stride(width, h.biBitCount) * DWORD(height);
    h.biClrImportant = 0;
    frames->header = h;
    // Starts at zero; the plain copy below writes no padding, so the pad bytes of those rows stay
    // zero.
    frames->canvas.assign(h.biSizeImage, 0);
    // Uncompressed frames stored top-down are turned over when copied.
    if (compression == BI_RGB && std::int32_t(reinterpret_cast<const BITMAPINFOHEADER*>(file->format.data())->biHeight) < 0)
        frames->compression = 0xFFFFFFFFu;
    return frames.release();
}

namespace {

// The manager has to stay the first member: JumpBack gets a pointer to it and casts that to the
// whole structure.
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

// libjpeg does not allow this handler to return, and its default one ends the process. Jumping
// back to DecodeJpeg turns a bad frame into a false result.
void JumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->back, 1);
}

// Keeps libjpeg's warnings off stderr.
void Silent(j_common_ptr) {}

// A Motion-JPEG frame into bottom-up BGR rows; false when it does not decode
// to the stream's size.
bool DecodeJpeg(const std::vector<std::uint8_t>& data, int width, int height, std::vector<std::uint8_t>& rows) {
    // Made before the setjmp: a jump back skips no destructor.
    const std::uint32_t stride = Stride(width, 24);
    std::vector<std::uint8_t> line(std::size_t(width) * 3);
    jpeg_decompress_struct d{};
    JpegErrors errors{};
    d.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JumpBack;
    errors.manager.output_message = Silent;
    // Zero on the direct pass, 1 after a jump. It must come before the first library call that can
    // fail, and d is zeroed above so that destroying it early is harmless.
    if (setjmp(errors.back)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, data.data(), static_cast<unsigned long>(data.size()));
    if (jpeg_read_header(&d, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    // The width must match exactly, because the line buffer holds just that many pixels. Extra
    // rows are tolerated: 248 decoded rows serve a height of 240.
    if (int(d.output_width) != width || int(d.output_height) < height || d.output_components != 3) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = line.data();
        const int y = int(d.output_scanline);
        jpeg_read_scanlines(&d, &row, 1);
        // Surplus rows are read and dropped rather than left, since jpeg_finish_decompress raises
        // an error while rows remain.
        if (y >= height)
            continue;
        // Turns the picture over: with a height of 240, the first decoded row goes to row 239.
        std::uint8_t* out = rows.data() + std::size_t(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            // Red and blue change places, as bitmap rows store blue first.
            out[3 * x] = line[3 * x + 2];
            out[3 * x + 1] = line[3 * x + 1];
            out[3 * x + 2] = line[3 * x];
        }
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

// An RLE8 frame over the previous one (delta frames skip what stays).
void DecodeRle8(const std::vector<std::uint8_t>& data, int width, int height, std::vector<std::uint8_t>& rows) {
    // Row 0 is the bottom one both in the RLE data and in the canvas, so nothing is turned over
    // here.
    const std::uint32_t stride = Stride(width, 8);
    int x = 0, y = 0;
    std::size_t i = 0;
    // Pixels beyond the row or the picture are dropped, but x still advances, so the data stays in
    // step.
    auto put = [&](std::uint8_t v) {
        if (x < width && y < height)
            rows[std::size_t(y) * stride + std::size_t(x)] = v;
        ++x;
    };
    while (i + 1 < data.size() && y < height) {
        const std::uint8_t count = data[i], value = data[i + 1];
        i += 2;
        if (count) {
            // A run: the bytes 5 and 7 set five pixels to colour 7.
            for (int k = 0; k < count; ++k)
                put(value);
        } else if (value == 0) {
            x = 0;
            ++y;
        } else if (value == 1) {
            break;
        } else if (value == 2) {
            if (i + 1 >= data.size())
                break;
            // Moves right and up without writing: 3 and 1 leave the pixels passed over as the
            // previous frame had them.
            x += data[i];
            y += data[i + 1];
            i += 2;
        } else {
            // A value of 3 or more announces that many literal pixels.
            for (int k = 0; k < value && i < data.size(); ++k)
                put(data[i++]);
            // Literal bytes are padded to an even count, so three of them are followed by one to
            // skip.
            i += value & 1;
        }
    }
}

} // namespace

// Returns the frame as one block owned by the reader, or null if the position is out of range or
// the frame cannot be read or decoded.
void* AVIStreamGetFrame(PGETFRAME frames, LONG position) {
    if (!frames || position < 0 || std::size_t(position) >= frames->file->frames.size())
        return nullptr;
    AviFile* file = frames->file;
    const BITMAPINFOHEADER& h = frames->header;
    const std::uint32_t stride = Stride(h.biWidth, h.biBitCount);
    auto read = [&](LONG at, std::vector<std::uint8_t>& out) {
        const Chunk& c = file->frames[std::size_t(at)];
        out.resize(c.size);
        // An empty chunk counts as read. For RLE8 it leaves the canvas unchanged, which repeats
        // the previous frame.
        return c.size == 0 || file->Read(c.offset, out.data(), c.size);
    };
    std::vector<std::uint8_t> data;
    if (frames->compression == BI_RLE8) {
        // Deltas build on every frame before: decode forward from the last
        // frame decoded, or from the start.
        LONG from = frames->decoded < position ? frames->decoded + 1 : 0;
        if (from == 0)
            std::fill(frames->canvas.begin(), frames->canvas.end(), 0);
        // After frame 10, asking for 13 decodes 11, 12 and 13. Asking for 10 again or for 4 starts
        // over at 0, because a delta cannot be undone.
        for (LONG at = from; at <= position; ++at) {
            if (!read(at, data))
                return nullptr;
            DecodeRle8(data, h.biWidth, h.biHeight, frames->canvas);
        }
        frames->decoded = position;
    } else {
        // A frame stored empty repeats the one before it.
        LONG at = position;
        // If frames 4 and 5 are empty, a request for 5 goes back to frame 3.
        while (at > 0 && file->frames[std::size_t(at)].size == 0)
            --at;
        if (!read(at, data))
            return nullptr;
        if (frames->compression == Fourcc("MJPG")) {
            if (!DecodeJpeg(data, h.biWidth, h.biHeight, frames->canvas))
                return nullptr;
        } else {
            // Rows padded to four bytes, or written without padding.
            const std::uint32_t tight = (std::uint32_t(h.biWidth) * h.biBitCount + 7) / 8;
            // The length decides: 5 pixels at 24 bits take 16 bytes padded and 15 tight, so ten
            // rows are read as padded from 160 bytes, as tight from 150, and refused below that.
            const std::uint32_t given = data.size() >= std::size_t(stride) * h.biHeight ? stride
                                        : data.size() >= std::size_t(tight) * h.biHeight ? tight
                                                                                          : 0;
            if (given == 0)
                return nullptr;
            for (int y = 0; y < h.biHeight; ++y) {
                // A top-down frame has its last row stored last, and that row must become row 0 of
                // the canvas.
                const int source = frames->compression == 0xFFFFFFFFu ? h.biHeight - 1 - y : y;
                std::memcpy(frames->canvas.data() + std::size_t(y) * stride, data.data() + std::size_t(source) * given,
                            tight);
            }
        }
    }
    // The size is the same for every frame of a reader, so the block is reused.
    frames->packed.resize(sizeof h + frames->palette.size() + frames->canvas.size());
    std::memcpy(frames->packed.data(), &h, sizeof h);
    if (!frames->palette.empty())
        std::memcpy(frames->packed.data() + sizeof h, frames->palette.data(), frames->palette.size());
    std::memcpy(frames->packed.data() + sizeof h + frames->palette.size(), frames->canvas.data(),
                frames->canvas.size());
    return frames->packed.data();
}

// Frees the block last returned along with the reader. The file's reference count is not touched.
AVIRESULT AVIStreamGetFrameClose(PGETFRAME frames) {
    delete frames;
    return AVIERR_OK;
}

// Opens the file just long enough to copy its picture size and frame count. Either output may be
// null, and neither is written on failure.
bool QueryAviVideo(const char* path, RECT* source, LONG* count) {
    PAVIFILE file = nullptr;
    if (AVIFileOpenA(&file, path, OF_READ | OF_SHARE_DENY_WRITE, nullptr) != AVIERR_OK)
        return false;
    BITMAPINFOHEADER h{};
    std::memcpy(&h, file->format.data(), sizeof h);
    if (source)
        *source = RECT{0, 0, h.biWidth, h.biHeight < 0 ? -h.biHeight : h.biHeight};
    if (count)
        *count = LONG(file->frames.size());
    // Drops the only reference, which closes the file, so the values have to be copied before
    // this.
    AVIFileRelease(file);
    return true;
}

} // namespace win
