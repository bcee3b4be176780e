// Cursor files read from disk: .cur and .ico (their first image) and the
// RIFF "ACON" animated cursor (an "anih" header, the "fram" list of
// "icon" chunks, each a whole .ico or .cur file, and an optional "seq "
// order). Every chunk, directory entry and image is bounded by the bytes
// that hold it; a chunk that leaves its parent ends the walk.
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/gdi/icon.h"

namespace win {
namespace {

using Bytes = std::vector<BYTE>;

std::uint32_t Le32(const BYTE* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}
unsigned Le16(const BYTE* p) {
    return static_cast<unsigned>(p[0] | p[1] << 8);
}

// The first image of an icon-file layout in `bytes` (type 1 or 2).
HICON FirstImage(const BYTE* bytes, std::size_t size) {
    if (size < 6 + 16 || Le16(bytes) != 0)
        return nullptr;
    const unsigned type = Le16(bytes + 2);
    if ((type != 1 && type != 2) || Le16(bytes + 4) == 0)
        return nullptr;
    const BYTE* entry = bytes + 6;
    const std::uint64_t length = Le32(entry + 8), offset = Le32(entry + 12);
    if (offset > size || length > size - offset)
        return nullptr;
    if (type == 1)
        return CreateIconFromResourceEx(bytes + offset, static_cast<DWORD>(length), TRUE, 0x30000, 0, 0, LR_DEFAULTCOLOR);
    // A cursor's image as a resource: the hot spot first.
    Bytes image(4 + length);
    std::memcpy(image.data(), entry + 4, 4);
    std::memcpy(image.data() + 4, bytes + offset, length);
    return CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), FALSE, 0x30000, 0, 0,
                                    LR_DEFAULTCOLOR);
}

struct Chunk {
    std::uint32_t id;
    const BYTE* data;
    std::size_t size;
};

// The chunks inside [data, data + size), stopping at one that leaves it.
std::vector<Chunk> Chunks(const BYTE* data, std::size_t size) {
    std::vector<Chunk> out;
    std::size_t at = 0;
    while (size - at >= 8 && out.size() < 4096) {
        const std::uint32_t id = Le32(data + at), length = Le32(data + at + 4);
        if (length > size - at - 8)
            break;
        out.push_back(Chunk{id, data + at + 8, length});
        at += 8 + length + (length & 1);
        if (at > size)
            break;
    }
    return out;
}

constexpr std::uint32_t Tag(const char (&s)[5]) {
    return static_cast<std::uint32_t>(static_cast<BYTE>(s[0]) | static_cast<BYTE>(s[1]) << 8 |
                                      static_cast<BYTE>(s[2]) << 16) |
           static_cast<std::uint32_t>(static_cast<BYTE>(s[3])) << 24;
}

HCURSOR Animated(const Bytes& file) {
    if (file.size() < 12 || Le32(file.data()) != Tag("RIFF") || Le32(file.data() + 8) != Tag("ACON"))
        return nullptr;
    const std::size_t riffSize = std::min<std::size_t>(Le32(file.data() + 4), file.size() - 8);
    if (riffSize < 4)
        return nullptr;
    std::vector<HICON> frames;
    std::vector<std::uint32_t> sequence;
    for (const Chunk& c : Chunks(file.data() + 12, riffSize - 4)) {
        if (c.id == Tag("LIST") && c.size >= 4 && Le32(c.data) == Tag("fram")) {
            for (const Chunk& icon : Chunks(c.data + 4, c.size - 4))
                if (icon.id == Tag("icon") && frames.size() < 1024)
                    if (HICON h = FirstImage(icon.data, icon.size))
                        frames.push_back(h);
        } else if (c.id == Tag("seq ")) {
            for (std::size_t i = 0; i + 4 <= c.size && sequence.size() < 4096; i += 4)
                sequence.push_back(Le32(c.data + i));
        }
    }
    std::vector<HICON> steps;
    if (sequence.empty()) {
        steps = frames;
    } else {
        for (std::uint32_t index : sequence)
            if (index < frames.size())
                steps.push_back(frames[index]);
    }
    HICON cursor = steps.empty() ? nullptr : gdi::CreateAnimatedCursor(steps);
    for (HICON h : frames)
        DestroyIcon(h);
    return cursor;
}

} // namespace

HCURSOR LoadCursorFromFileA(const char* path) {
    if (!path)
        return nullptr;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return nullptr;
    Bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (HCURSOR animated = Animated(file))
        return animated;
    return FirstImage(file.data(), file.size());
}

} // namespace win
