// Packed DIBs for the image tests: BMP files read into and written from
// global blocks, PNM files (what netpbm and ImageMagick write) read as
// colours, pictures built from a pixel function, and a DIB's pixels as
// colours (16-bit 5-5-5 pixels scaled by 8, so that colours that are
// multiples of 8 come back exactly). Header-only: the folders that use it
// link the drawing layer already.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/base/memory.h"
#include "platform/gdi/dib.h"
#include "platform/gdi/gditypes.h"

namespace hrbl::testing {

// Colours 0x00RRGGBB, top row first.
struct Picture {
    // The pixels lie row after row without padding, so pixels holds width * height values. In a
    // picture 4 wide, at(1, 2) reads index 2 * 4 + 1 = 9. at() does no range check: x and y have
    // to lie inside the picture.
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> pixels;
    bool operator==(const Picture&) const = default;
    std::uint32_t at(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// Failures show the size and the first pixels.
inline void PrintTo(const Picture& p, std::ostream* os) {
    *os << p.width << "x" << p.height << " {";
    for (std::size_t i = 0; i < p.pixels.size() && i < 24; ++i) {
        // Room for six hex digits and the terminator.
        char text[8];
        std::snprintf(text, sizeof text, "%06X", static_cast<unsigned>(p.pixels[i]));
        *os << (i ? " " : "") << text;
    }
    *os << (p.pixels.size() > 24 ? " ...}" : "}");
}

// Returns a movable block that the caller owns. Such a block has an address only while it is
// locked, hence the lock around the copy.
inline win::HGLOBAL BlockOf(const std::uint8_t* bytes, std::size_t size) {
    win::HGLOBAL h = win::GlobalAlloc(win::GMEM_MOVEABLE, size);
    std::memcpy(win::GlobalLock(h), bytes, size);
    win::GlobalUnlock(h);
    return h;
}

// Copies the whole block, so the result stays valid after the unlock and whatever happens to the
// block later; the block stays the caller's.
inline std::vector<std::uint8_t> BytesOf(win::HGLOBAL h) {
    std::vector<std::uint8_t> out(win::GlobalSize(h));
    std::memcpy(out.data(), win::GlobalLock(h), out.size());
    win::GlobalUnlock(h);
    return out;
}

// A file that cannot be opened gives an empty vector, just as an empty file does.
inline std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::vector<std::uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        std::uint8_t buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            out.insert(out.end(), buffer, buffer + n);
        std::fclose(f);
    }
    return out;
}

// A BMP file's packed DIB (the file minus its 14-byte header).
inline win::HGLOBAL LoadBmp(const std::string& path) {
    std::vector<std::uint8_t> file = ReadBytes(path);
    // A missing file, or one with nothing after the header, gives null instead of an empty block.
    return file.size() > 14 ? BlockOf(file.data() + 14, file.size() - 14) : nullptr;
}

inline void WriteBmp(win::HGLOBAL dib, const std::string& path) {
    std::vector<std::uint8_t> packed = BytesOf(dib);
    win::gdi::DibInfo info;
    win::gdi::ParseDibHeader(packed.data(), packed.size(), &info);
    std::uint32_t size = static_cast<std::uint32_t>(packed.size() + 14);
    // The pixels' place counted from the start of the file: with a 40-byte header and 256 table
    // entries of 4 bytes, 14 + 40 + 1024 = 1078.
    std::uint32_t offset = 14 + info.headerSize + static_cast<std::uint32_t>(info.tableBytes);
    // The bytes not filled in below, 6 to 9, stay zero.
    std::uint8_t head[14] = {'B', 'M'};
    std::memcpy(head + 2, &size, 4);
    std::memcpy(head + 10, &offset, 4);
    FILE* f = std::fopen(path.c_str(), "wb");
    std::fwrite(head, 1, 14, f);
    std::fwrite(packed.data(), 1, packed.size(), f);
    std::fclose(f);
}

// P4 (1 is black), P5 and P6 with a maximum of 255.
inline Picture ParsePnm(const std::vector<std::uint8_t>& bytes) {
    Picture p;
    std::size_t at = 0;
    // Returns the next header word, passing over white space and # comments before it. It stops on
    // the white space that ends the word without consuming it, which the step to the pixel data
    // relies on.
    auto token = [&]() {
        std::string t;
        while (at < bytes.size()) {
            char c = static_cast<char>(bytes[at]);
            if (c == '#') {
                while (at < bytes.size() && bytes[at] != '\n')
                    ++at;
            } else if (std::isspace(static_cast<unsigned char>(c))) {
                if (!t.empty())
                    break;
                ++at;
            } else {
                t += c;
                ++at;
            }
        }
        return t;
    };
    std::string magic = token();
    p.width = std::stoi(token());
    p.height = std::stoi(token());
    // P4 has no maximum field; reading one there would eat into the pixel data.
    if (magic != "P4")
        token(); // maximum
    // Exactly one white-space byte separates the header from the pixels. Skipping more would lose
    // pixel bytes that happen to have the value of a space or a newline.
    ++at;
    for (int y = 0; y < p.height; ++y)
        for (int x = 0; x < p.width; ++x) {
            std::uint32_t c = 0;
            if (magic == "P4") {
                // Rows start on whole bytes, with the leftmost pixel in the highest bit. A row 10
                // wide takes (10 + 7) / 8 = 2 bytes, and x = 9 is in byte 1 at bit 7 - 1 = 6.
                std::size_t byte = at + static_cast<std::size_t>(y) * ((p.width + 7) / 8) + x / 8;
                c = (bytes[byte] >> (7 - x % 8)) & 1 ? 0 : 0xFFFFFF;
            } else if (magic == "P5") {
                std::uint32_t v = bytes[at + static_cast<std::size_t>(y) * p.width + x];
                c = v << 16 | v << 8 | v;
            } else {
                const std::uint8_t* q = &bytes[at + 3 * (static_cast<std::size_t>(y) * p.width + x)];
                c = std::uint32_t(q[0]) << 16 | std::uint32_t(q[1]) << 8 | q[2];
            }
            p.pixels.push_back(c);
        }
    return p;
}

inline Picture ReadPnm(const std::string& path) {
    return ParsePnm(ReadBytes(path));
}

// The DIB's colours; 16- and 32-bit pixels read here, the rest by the drawing layer.
inline Picture PictureOf(win::HGLOBAL dib) {
    std::vector<std::uint8_t> packed = BytesOf(dib);
    Picture p;
    win::gdi::DibInfo info;
    // A header that cannot be parsed gives the empty 0x0 picture, and so does a decode that fails
    // further down.
    if (!win::gdi::ParseDibHeader(packed.data(), packed.size(), &info))
        return p;
    if (info.bitsPerPixel == 16 || info.bitsPerPixel == 32) {
        p.width = info.width;
        p.height = info.height;
        const std::uint8_t* bits = packed.data() + info.headerSize + info.tableBytes;
        for (int y = 0; y < info.height; ++y) {
            // Bottom-up DIBs store the last row first: with a height of 3, the top row y = 0 is
            // stored row 2.
            const std::uint8_t* row = bits + static_cast<std::size_t>(info.topDown ? y : info.height - 1 - y) * info.stride;
            for (int x = 0; x < info.width; ++x) {
                if (info.bitsPerPixel == 32) {
                    // Stored as blue, green, red; the fourth byte is left out of the colour.
                    const std::uint8_t* q = row + 4 * x;
                    p.pixels.push_back(std::uint32_t(q[2]) << 16 | std::uint32_t(q[1]) << 8 | q[0]);
                } else {
                    std::uint32_t v = row[2 * x] | row[2 * x + 1] << 8;
                    // Each 5-bit part moves to the top of its 8-bit place. Full red, 0x7C00, gives
                    // 31 << 19 = 0xF80000, so the brightest value is 0xF8 and not 0xFF.
                    p.pixels.push_back(((v >> 10) & 31) << 19 | ((v >> 5) & 31) << 11 | (v & 31) << 3);
                }
            }
        }
        return p;
    }
    win::gdi::DibImage image;
    if (win::gdi::DecodePackedDib(packed.data(), packed.size(), &image)) {
        p.width = image.width;
        p.height = image.height;
        // The top byte is cleared so that the values compare equal to plain 0x00RRGGBB colours.
        for (std::uint32_t c : image.pixels)
            p.pixels.push_back(c & 0xFFFFFF);
    }
    return p;
}

// A bottom-up DIB with a 40-byte header; `pixel(x, y)` (y from the top)
// gives the stored value: an index, a 5-5-5 word, or 0x00RRGGBB.
inline win::HGLOBAL MakeDib(int width, int height, int bpp, const std::vector<win::RGBQUAD>& table,
                            const std::function<std::uint32_t(int, int)>& pixel) {
    std::size_t stride = win::gdi::DibStride(width, bpp);
    std::size_t size = 40 + 4 * table.size() + stride * static_cast<std::size_t>(height);
    // The zero fill is needed: the 1-bit and 4-bit cases below OR pixels into their bytes, and row
    // padding and the fourth byte of 32-bit pixels are not written at all.
    win::HGLOBAL h = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_ZEROINIT, size);
    auto* p = static_cast<std::uint8_t*>(win::GlobalLock(h));
    // The positive height marks the DIB as bottom-up, which the row calculation below has to
    // match.
    win::BITMAPINFOHEADER header{40, width, height, 1, static_cast<win::WORD>(bpp), win::BI_RGB,
                                 static_cast<win::DWORD>(stride * height), 0, 0, static_cast<win::DWORD>(table.size()), 0};
    std::memcpy(p, &header, 40);
    if (!table.empty())
        std::memcpy(p + 40, table.data(), 4 * table.size());
    std::uint8_t* bits = p + 40 + 4 * table.size();
    for (int y = 0; y < height; ++y) {
        std::uint8_t* row = bits + static_cast<std::size_t>(height - 1 - y) * stride;
        for (int x = 0; x < width; ++x) {
            std::uint32_t v = pixel(x, y);
            switch (bpp) {
            // The leftmost pixel takes the highest bit: x = 10 goes to byte 1, shifted by 7 - 2 =
            // 5.
            case 1: row[x / 8] |= static_cast<std::uint8_t>((v & 1) << (7 - x % 8)); break;
            // Even columns take the high half of the byte and odd ones the low half.
            case 4: row[x / 2] |= static_cast<std::uint8_t>((v & 15) << ((x & 1) ? 0 : 4)); break;
            case 8: row[x] = static_cast<std::uint8_t>(v); break;
            case 16: row[2 * x] = static_cast<std::uint8_t>(v); row[2 * x + 1] = static_cast<std::uint8_t>(v >> 8); break;
            case 24:
            case 32: {
                // The step is 3 or 4 bytes; both depths store blue, green, red.
                std::uint8_t* q = row + static_cast<std::size_t>(x) * (bpp / 8);
                q[0] = static_cast<std::uint8_t>(v);
                q[1] = static_cast<std::uint8_t>(v >> 8);
                q[2] = static_cast<std::uint8_t>(v >> 16);
                break;
            }
            }
        }
    }
    win::GlobalUnlock(h);
    return h;
}

// What a command writes on its standard output.
inline std::vector<std::uint8_t> CommandOutput(const std::string& command) {
    // The command goes through the shell and its exit status is not passed on, so a command that
    // fails gives just what it had written until then, possibly nothing.
    std::vector<std::uint8_t> out;
    if (FILE* f = popen(command.c_str(), "r")) {
        std::uint8_t buffer[4096];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            out.insert(out.end(), buffer, buffer + n);
        pclose(f);
    }
    return out;
}

} // namespace hrbl::testing
