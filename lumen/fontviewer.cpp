/*
 * Draws a sample of a font file into a preview window: its name in the DC's own font, then three
 * resource strings in the font itself. DisplayFont adds the file as a private font, asks
 * ReadFontFullName for the name stored in it, and looks up a font of that name to draw with. The
 * preview record supplies scroll offsets and zoom, and after a successful drawing its scroll
 * fields hold the right and bottom edges of the text. The font is removed again before the call
 * returns.
 */
#include "lumen/fontviewer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "lumen/frame.h"
#include "lumen/lumen32.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/fontfiles.h"
#include "platform/gdi/fonts.h"
#include "platform/gdi/objects.h"
#include "platform/ui/windowdc.h"
#include "shared/previewdata.h"

using namespace win;

namespace lumen {
namespace {

constexpr int kMaxTables = 40;
// An even limit, so that a name of two-byte characters is never cut in the middle of one.
constexpr std::size_t kMaxName = 254;

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

bool Read(std::FILE* f, long at, void* out, std::size_t n) {
    return std::fseek(f, at, SEEK_SET) == 0 && std::fread(out, 1, n, f) == n;
}

// Font files store their numbers with the high byte first.
unsigned Be16(const std::uint8_t* p) {
    return (p[0] << 8) | p[1];
}

std::uint32_t Be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

int KeepFirst(const LOGFONTA* font, const TEXTMETRICA*, DWORD, LPARAM data) {
    *reinterpret_cast<LOGFONTA*>(data) = *font;
    // Zero stops the enumeration after the first font, and becomes the result of
    // EnumFontFamiliesExA that DisplayFont tests.
    return 0;
}

} // namespace

// Walks from the table directory to the "name" table and returns its first full name. The result
// is empty if a read fails or no such name exists.
std::string ReadFontFullName(const char* path) {
    std::unique_ptr<std::FILE, FileCloser> file(path ? std::fopen(path, "rb") : nullptr);
    if (!file)
        return {};
    std::uint8_t offsets[12];
    if (!Read(file.get(), 0, offsets, sizeof offsets))
        return {};
    const unsigned tables = std::min<unsigned>(Be16(offsets + 4), kMaxTables);
    long nameTable = -1;
    for (unsigned i = 0; i < tables; ++i) {
        std::uint8_t record[16];
        // Directory records of 16 bytes follow the 12-byte header, so the third is at 12 + 32 =
        // 44. Bytes 8 to 11 of a record give its table's offset from the start of the file.
        if (!Read(file.get(), 12 + 16 * long(i), record, sizeof record))
            return {};
        if (std::memcmp(record, "name", 4) == 0) {
            nameTable = static_cast<long>(Be32(record + 8));
            break;
        }
    }
    std::uint8_t head[6];
    if (nameTable < 0 || !Read(file.get(), nameTable, head, sizeof head))
        return {};
    const unsigned count = Be16(head + 2);
    const unsigned strings = Be16(head + 4);
    for (unsigned i = 0; i < count; ++i) {
        std::uint8_t r[12];
        if (!Read(file.get(), nameTable + 6 + 12 * long(i), r, sizeof r))
            return {};
        // Name id 4 is the full font name; the other records are passed over.
        if (Be16(r + 6) != 4)
            continue;
        const unsigned encoding = Be16(r + 2);
        const std::size_t length = std::min<std::size_t>(Be16(r + 8), kMaxName);
        std::uint8_t bytes[kMaxName];
        // The string's offset counts from the string area, whose own offset counts from the start
        // of the name table.
        const long at = nameTable + long(strings) + long(Be16(r + 10));
        if (std::fseek(file.get(), at, SEEK_SET) != 0)
            return {};
        const std::size_t got = std::fread(bytes, 1, length, file.get());
        std::string name;
        // Two-byte characters have their high byte first, so keeping every second byte from index
        // 1 turns 00 41 00 72 into "Ar". Other names are taken byte for byte.
        if (got > 0 && (bytes[0] == 0 || encoding == 1)) {
            for (std::size_t k = 1; k < got; k += 2)
                name += static_cast<char>(bytes[k]);
        } else {
            name.assign(reinterpret_cast<const char*>(bytes), got);
        }
        // The name ends at its first zero, as a C string would.
        name.resize(std::strlen(name.c_str()));
        return name;
    }
    return {};
}

int DisplayFont(HWND preview, const char* path) {
    auto* record = reinterpret_cast<PreviewData*>(GetWindowLongPtrA(preview, GWLP_USERDATA));
    if (!record || !path)
        return 0;
    HDC dc = GetDC(preview);
    if (!dc)
        return 0;
    RECT client{};
    GetClientRect(preview, &client);
    FillRect(dc, &client, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    int x = client.left - record->ScrollX;
    int y = client.top - record->ScrollY;
    // Must come before the enumeration below, which could not find the file's font otherwise.
    const bool added = AddFontResourceExA(path, FR_PRIVATE, nullptr) > 0;

    std::string face = ReadFontFullName(path);
    if (face.empty()) {
        char name[4160] = {};
        SplitPathName(nullptr, name, path);
        face = name;
        if (const std::size_t dot = face.rfind('.'); dot != std::string::npos)
            face.resize(dot);
    }
    LOGFONTA wanted{};
    // The structure is zeroed and one byte is left out of the copy, so a longer name is cut but
    // still ends in a zero.
    std::strncpy(wanted.lfFaceName, face.c_str(), sizeof wanted.lfFaceName - 1);
    LOGFONTA found{};
    // The face name is tested too, as it is filled in only if KeepFirst was really called.
    const bool any = EnumFontFamiliesExA(dc, &wanted, &KeepFirst, reinterpret_cast<LPARAM>(&found), 0) == 0 &&
                     found.lfFaceName[0] != '\0';
    HFONT font = nullptr;
    if (any) {
        found.lfHeight -= record->Zoom; // a larger zoom, a taller character
        font = CreateFontIndirectA(&found);
    }
    int result = 0;
    if (font) {
        SetBkMode(dc, TRANSPARENT);
        TextOutA(dc, x, y, face.c_str(), static_cast<int>(face.size()));
        y += 16;
        HGDIOBJ old = SelectObject(dc, font);
        int right = x;
        for (UINT id : {587u, 586u, 589u}) {
            const std::string line = GetResString(id);
            SIZE size{};
            GetTextExtentPoint32A(dc, line.c_str(), static_cast<int>(line.size()), &size);
            TextOutA(dc, x, y, line.c_str(), static_cast<int>(line.size()));
            right = std::max(right, x + static_cast<int>(size.cx));
            y += size.cy;
        }
        // The old font goes back first, because a GDI font must not be deleted while it is
        // selected into a DC.
        SelectObject(dc, old);
        DeleteObject(font);
        // These fields were the scroll offsets on entry and are now edges of the text; another
        // call would subtract them as offsets unless they are set anew.
        record->ScrollX = right;
        record->ScrollY = y;
        result = 1;
    }
    ReleaseDC(preview, dc);
    if (added)
        RemoveFontResourceExA(path, FR_PRIVATE, nullptr);
    return result;
}

} // namespace lumen
