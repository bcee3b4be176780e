// lumen-image: reads an image file with the viewer library's readers and
// writes its pixels as PAM to standard output, or prints the DIB's header.
//   lumen-image [--header] FILE
// The reader is chosen by the file's signature, and by the .tga extension
// for Targa files, which have none; Photo CD packs give their Base image. Exit status 1 when nothing was read.
#include <cstdio>
#include <cstring>
#include <string>
#include <strings.h>

#include "lumen/bmpfile.h"
#include "lumen/giffile.h"
#include "lumen/graphictype.h"
#include "lumen/jpegfile.h"
#include "lumen/lumen32.h"
#include "lumen/pcxfile.h"
#include "lumen/photocd.h"
#include "lumen/pngfile.h"
#include "lumen/tgafile.h"
#include "lumen/tifffile.h"
#include "platform/base/memory.h"
#include "platform/gdi/dib.h"

int main(int argc, char** argv) {
    const bool header = argc == 3 && std::strcmp(argv[1], "--header") == 0;
    if (argc != 2 && !header) {
        std::fprintf(stderr, "usage: lumen-image [--header] FILE\n");
        return 2;
    }
    const char* path = argv[argc - 1];
    lumen::Init(nullptr);
    std::uint16_t type = 0;
    const std::size_t length = std::strlen(path);
    if (!lumen::DetectGraphicFileType(path, &type) && length > 4 && strcasecmp(path + length - 4, ".tga") == 0)
        type = 207;
    win::HGLOBAL dib = nullptr;
    switch (type) {
    case 201: dib = lumen::ReadBmpFile(path); break;
    case 202: dib = lumen::GIFToDIB(nullptr, path); break;
    case 203: dib = lumen::ReadJPEG1(nullptr, path); break;
    case 204: {
        // Base, the largest resolution the reader decodes.
        lumen::PcdImage* image = nullptr;
        if (lumen::PcdOpen(path, &image) == 0) {
            if (lumen::PcdSetResolution(image, lumen::kPcdBase) != 0 || lumen::PcdLoad(image, &dib) != 0)
                dib = nullptr;
            lumen::PcdClose(image);
        }
        break;
    }
    case 205: dib = lumen::PCXToDIB(nullptr, path); break;
    case 207: dib = lumen::GetTGA(nullptr, path); break;
    case 208: dib = lumen::ReadTiffFile(path); break;
    case 209: dib = lumen::ReadPNG(nullptr, path); break;
    default: dib = lumen::ReadBmpFile(path); break; // a bare DIB has no signature either
    }
    if (!dib) {
        std::fprintf(stderr, "lumen-image: cannot read %s\n", path);
        return 1;
    }
    const auto* block = static_cast<const std::uint8_t*>(win::GlobalLock(dib));
    const std::size_t size = win::GlobalSize(dib);
    win::gdi::DibInfo info;
    win::gdi::DibImage image;
    if (!win::gdi::ParseDibHeader(block, size, &info) || !win::gdi::DecodePackedDib(block, size, &image)) {
        std::fprintf(stderr, "lumen-image: the DIB of %s does not decode\n", path);
        return 1;
    }
    if (header) {
        std::printf("type %u\nheader %u\nwidth %d\nheight %d\ntop-down %d\nbits %d\ncompression %u\ncolours %zu\nimage %zu\n",
                    type, info.headerSize, info.width, info.height, info.topDown ? 1 : 0, info.bitsPerPixel,
                    info.compression, info.colours.size(), info.imageBytes);
        return 0;
    }
    std::printf("P7\nWIDTH %d\nHEIGHT %d\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n", image.width, image.height);
    std::string bytes;
    bytes.reserve(image.pixels.size() * 3);
    for (std::uint32_t c : image.pixels) {
        bytes += static_cast<char>(c >> 16);
        bytes += static_cast<char>(c >> 8);
        bytes += static_cast<char>(c);
    }
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    return 0;
}
