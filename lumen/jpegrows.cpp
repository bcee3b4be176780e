// libjpeg's errors jump back here; nothing with a destructor is made
// between the setjmp and the last call that can jump.
#include "lumen/jpegrows.h"

#include <csetjmp>
#include <cstdio>

#include "platform/gdi/dib.h"

// After our headers: libjpeg defines TRUE and FALSE when nobody has.
#include <jpeglib.h>

namespace lumen {
namespace {

struct Jump {
    jpeg_error_mgr manager;
    std::jmp_buf back;
};

[[noreturn]] void JumpBack(j_common_ptr info) { std::longjmp(reinterpret_cast<Jump*>(info->err)->back, 1); }
void Quiet(j_common_ptr, int) {}

// Returns false on a decoding error; the rows vector is sized before the
// first row is read.
bool Decode(std::FILE* file, jpeg_decompress_struct* d, Jump* errors, std::vector<std::uint8_t>* rows,
            int* width, int* height) {
    if (setjmp(errors->back))
        return false;
    jpeg_create_decompress(d);
    jpeg_stdio_src(d, file);
    jpeg_read_header(d, TRUE);
    if (d->jpeg_color_space == JCS_CMYK || d->jpeg_color_space == JCS_YCCK)
        return false;
    d->out_color_space = JCS_EXT_BGR;
    if (std::int64_t(d->image_width) * d->image_height > win::gdi::kMaxDibPixels)
        return false;
    jpeg_start_decompress(d);
    const std::size_t stride = std::size_t(d->output_width) * 3;
    rows->assign(stride * d->output_height, 0);
    *width = static_cast<int>(d->output_width);
    *height = static_cast<int>(d->output_height);
    while (d->output_scanline < d->output_height) {
        JSAMPROW to = rows->data() + std::size_t(d->output_scanline) * stride;
        if (jpeg_read_scanlines(d, &to, 1) != 1)
            break;
    }
    jpeg_finish_decompress(d);
    return true;
}

} // namespace

bool DecodeJpegRowsBgr(const char* path, int* width, int* height, std::vector<std::uint8_t>* rows) {
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    jpeg_decompress_struct d;
    Jump errors;
    jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JumpBack;
    errors.manager.emit_message = Quiet;
    d.err = &errors.manager;
    *width = *height = 0;
    const bool ok = Decode(file, &d, &errors, rows, width, height);
    jpeg_destroy_decompress(&d);
    std::fclose(file);
    if (!ok || *width <= 0 || *height <= 0) {
        rows->clear();
        return false;
    }
    return true;
}

} // namespace lumen
