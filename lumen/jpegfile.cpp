// libjpeg's errors jump back into the routine that set them up; nothing
// with a destructor lives across the jump.
#include "lumen/jpegfile.h"

#include <csetjmp>
#include <cstdint>
#include <cstring>
#include <vector>

#include <jpeglib.h>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "lumen/packeddib.h"
#include "platform/base/memory.h"
#include "platform/gdi/dib.h"
#include "shared/mediainfo.h"
#include "shared/viewercontext.h"

using namespace win;

namespace lumen {
namespace {

// The manager must stay the first member: libjpeg keeps only a pointer to it, and JumpBack casts
// that pointer back to the whole struct to reach the jump buffer.
struct ErrorJump {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

// Stands in for libjpeg's default error_exit, which would end the process. The value 1 makes
// setjmp return a second time as nonzero, so the routine that is reading or writing runs its
// clean-up branch.
[[noreturn]] void JumpBack(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorJump*>(info->err)->back, 1);
}

// Warnings (a stream that ends early among them) are not shown.
void Quiet(j_common_ptr, int) {}

// Must run before the codec object is created, because creation can already raise an error.
// jpeg_std_error fills in all the hooks, so the two replacements have to come after it.
void SetUpErrors(ErrorJump* errors) {
    jpeg_std_error(&errors->manager);
    errors->manager.error_exit = JumpBack;
    errors->manager.emit_message = Quiet;
}

// Grey files come out as grey levels, which an 8-bit DIB with a grey ramp
// holds exactly; libjpeg's colour quantiser would move some levels by one.
void AskForGrey(jpeg_decompress_struct* d) {
    if (d->jpeg_color_space == JCS_GRAYSCALE)
        d->out_color_space = JCS_GRAYSCALE;
}

// Below 24 bits the colour count is a power of two, so 8 bits give 256; 24 bits and more are
// reported as 16777216.
void FillInfo(::MediaInfo* info, const jpeg_decompress_struct* d, int bits) {
    info->Width = static_cast<std::int32_t>(d->image_width);
    info->Height = static_cast<std::int32_t>(d->image_height);
    info->Colors = bits >= 24 ? 16777216 : std::int32_t(1) << bits;
    std::snprintf(info->Description, sizeof info->Description, "%s", GetResString(73));
}

} // namespace

// Reads the header, picks a 24-bit or 8-bit grey layout, then decodes row by row into one movable
// block that the caller receives unlocked. What an error returns depends on when it strikes: null
// before the block exists, the partly filled picture afterwards.
HGLOBAL ReadJPEG1(HWND preview, const char* path) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return nullptr;
    ViewerContext* ctx = State().context;
    jpeg_decompress_struct d;
    ErrorJump errors;
    // volatile: these change after setjmp and are read after the jump.
    HGLOBAL volatile dib = nullptr;
    std::uint8_t* volatile bits = nullptr;
    d.err = &errors.manager;
    SetUpErrors(&errors);
    // Zero on the first pass. A libjpeg error comes back here with 1, and the whole clean-up
    // happens in this branch, so code below may leave through error_exit at any point.
    if (setjmp(errors.back)) {
        if (dib)
            GlobalUnlock(dib);
        jpeg_destroy_decompress(&d);
        std::fclose(file);
        if (ctx)
            ctx->WorkDib = nullptr;
        return dib;
    }
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, file);
    jpeg_read_header(&d, TRUE);
    if (ctx)
        ctx->Interlaced = d.progressive_mode ? 1 : 0;
    // Output colour settings count only between jpeg_read_header, which sets the defaults, and
    // jpeg_start_decompress, which fixes them.
    AskForGrey(&d);
    const bool colour = d.out_color_space == JCS_RGB && d.num_components == 3;
    if (colour)
        d.out_color_space = JCS_EXT_BGR;
    // Oversized pictures and colour spaces other than RGB and grey, CMYK for instance, leave
    // through the same error path; no block exists yet, so the result is null.
    if (std::int64_t(d.image_width) * d.image_height > gdi::kMaxDibPixels || (!colour && d.out_color_space != JCS_GRAYSCALE))
        errors.manager.error_exit(reinterpret_cast<j_common_ptr>(&d));
    jpeg_start_decompress(&d);
    const int depth = d.num_components * d.data_precision;
    const int dibBits = colour ? 24 : 8;
    const std::size_t stride = gdi::DibStride(d.output_width, dibBits);
    const std::size_t table = colour ? 0 : 256 * 4;
    // Header, grey table, then padded rows: a 5 by 2 colour picture takes 40 + 0 + 16 * 2 = 72
    // bytes, a grey one 40 + 1024 + 8 * 2 = 1080. Zero filling makes rows that are never decoded
    // black in both layouts.
    HGLOBAL made = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, 40 + table + stride * d.output_height);
    if (!made)
        errors.manager.error_exit(reinterpret_cast<j_common_ptr>(&d));
    dib = made;
    auto* p = static_cast<std::uint8_t*>(GlobalLock(made));
    BITMAPINFOHEADER h{};
    InitBitmapInfoHeader(&h, static_cast<int>(d.output_width), static_cast<int>(d.output_height), dibBits);
    h.biClrUsed = colour ? 0 : 256;
    std::memcpy(p, &h, 40);
    bits = p + 40 + table;
    if (ctx) {
        ctx->WorkDib = made;
        FillInfo(&ctx->MediaInfo, &d, depth);
        ctx->ImageBitsPerPixel = static_cast<std::int16_t>(depth);
        ctx->ImageCompression = 0;
    }
    if (preview)
        InitPreviewProgress(preview, static_cast<int>(d.output_height));
    if (!colour) {
        auto* entries = reinterpret_cast<RGBQUAD*>(p + 40);
        for (int i = 0; i < 256; ++i)
            entries[i] = RGBQUAD{static_cast<BYTE>(i), static_cast<BYTE>(i), static_cast<BYTE>(i), 0};
    }
    // Rows go straight into the DIB, colour ones as blue, green, red.
    while (d.output_scanline < d.output_height) {
        const JDIMENSION y = d.output_scanline;
        // A DIB with positive height stores its bottom row first, while libjpeg delivers the top
        // row first. With 10 rows, scanline 0 goes to row 9 and scanline 9 to row 0.
        JSAMPROW to = bits + (d.output_height - 1 - y) * stride;
        if (jpeg_read_scanlines(&d, &to, 1) != 1)
            break;
        if (preview)
            StepPreviewProgress(preview);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    std::fclose(file);
    GlobalUnlock(made);
    if (ctx)
        ctx->WorkDib = nullptr;
    return made;
}

// The file stays open and belongs to the caller. Whatever can jump comes before FillInfo, so a
// failure leaves the record untouched.
int ReadJpegInfo(std::FILE* file, ::MediaInfo* info) {
    jpeg_decompress_struct d;
    ErrorJump errors;
    d.err = &errors.manager;
    SetUpErrors(&errors);
    if (setjmp(errors.back)) {
        jpeg_destroy_decompress(&d);
        return 0;
    }
    jpeg_create_decompress(&d);
    jpeg_stdio_src(&d, file);
    jpeg_read_header(&d, TRUE);
    AskForGrey(&d);
    jpeg_start_decompress(&d);
    const int depth = d.num_components * d.data_precision;
    FillInfo(info, &d, depth);
    if (ViewerContext* ctx = State().context) {
        ctx->ImageBitsPerPixel = static_cast<std::int16_t>(depth);
        ctx->ImageCompression = 0;
    }
    // Destroyed without jpeg_finish_decompress, which would raise an error because no rows were
    // read.
    jpeg_destroy_decompress(&d);
    return 1;
}

int WriteJpegFile(const char* path, HGLOBAL dib) {
    if (!dib)
        return 1;
    // Every depth and compression goes through the drawing layer's decoder.
    gdi::DibImage image;
    {
        const auto* p = static_cast<const std::uint8_t*>(GlobalLock(dib));
        const bool decoded = p && gdi::DecodePackedDib(p, GlobalSize(dib), &image);
        GlobalUnlock(dib);
        if (!decoded)
            return 1;
    }
    ViewerContext* ctx = State().context;
    if (ctx)
        ctx->WorkDib = dib;
    jpeg_compress_struct c;
    ErrorJump errors;
    c.err = &errors.manager;
    SetUpErrors(&errors);
    std::FILE* volatile file = nullptr;
    // Built before setjmp, so a jump back neither skips its destructor nor loses the buffer.
    std::vector<JSAMPLE> row(static_cast<std::size_t>(image.width) * 3);
    if (setjmp(errors.back)) {
        jpeg_destroy_compress(&c);
        if (file)
            std::fclose(file);
        return 1;
    }
    jpeg_create_compress(&c);
    // Opened only once the DIB has been decoded, so a picture that cannot be decoded does not
    // empty an existing file.
    file = std::fopen(path, "wb");
    if (!file) {
        jpeg_destroy_compress(&c);
        return 1;
    }
    jpeg_stdio_dest(&c, file);
    c.image_width = static_cast<JDIMENSION>(image.width);
    c.image_height = static_cast<JDIMENSION>(image.height);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // Needs the input colour space set above, and resets the other parameters, so quality,
    // optimisation and progression must follow it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, ctx ? ctx->JpegQuality : 75, TRUE);
    c.optimize_coding = ctx && ctx->JpegOptimize ? TRUE : FALSE;
    if (ctx && ctx->Interlaced)
        jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < image.height; ++y) {
        const std::uint32_t* from = &image.pixels[static_cast<std::size_t>(y) * image.width];
        JSAMPLE* buffer = row.data();
        for (int x = 0; x < image.width; ++x) {
            // A pixel holds red in bits 16 to 23, green in 8 to 15 and blue in 0 to 7: 0x00112233
            // becomes the bytes 0x11, 0x22, 0x33.
            buffer[3 * x] = static_cast<JSAMPLE>(from[x] >> 16);
            buffer[3 * x + 1] = static_cast<JSAMPLE>(from[x] >> 8);
            buffer[3 * x + 2] = static_cast<JSAMPLE>(from[x]);
        }
        JSAMPROW rows[1] = {buffer};
        jpeg_write_scanlines(&c, rows, 1);
    }
    jpeg_finish_compress(&c);
    // Closing flushes the last buffered bytes, so a full disk may only show here; the result
    // therefore counts as part of writing.
    const bool closed = std::fclose(file) == 0;
    file = nullptr;
    jpeg_destroy_compress(&c);
    return closed ? 0 : 1;
}

} // namespace lumen
