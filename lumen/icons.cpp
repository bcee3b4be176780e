// Icon files, program icon groups, icon drawing and cursors.
#include "lumen/icons.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include "lumen/frame.h"
#include "lumen/icondialogs.h"
#include "lumen/lumen32.h"
#include "platform/base/folders.h"
#include "platform/base/memory.h"
#include "platform/gdi/dc.h"
#include "platform/gdi/icon.h"
#include "platform/gdi/objects.h"
#include "platform/ui/windowdc.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"
#include "viewers/resourcefile.h"

namespace lumen {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The standard Windows resource types: a group (14) is a directory that refers to separate icon
// resources (3) by identifier.
constexpr std::uint16_t kGroupIcon = 14;
constexpr std::uint16_t kIconResource = 3;
constexpr int kIconGap = 5;
constexpr int kIconRowStep = 128;
constexpr int kDefaultIconSize = 32;

unsigned U16(const std::uint8_t* p) {
    return static_cast<unsigned>(p[0] | p[1] << 8);
}
// The top byte is shifted as an unsigned value, because a set high bit would not fit a signed int.
std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}
void Put16(std::uint8_t* p, unsigned v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void Put32(std::uint8_t* p, std::uint32_t v) {
    Put16(p, v & 0xFFFF);
    Put16(p + 2, v >> 16);
}

// A file that cannot be opened gives no bytes, the same as an empty one; ReadIconFile refuses both
// by its size check.
Bytes ReadAll(const char* path) {
    Bytes bytes;
    std::ifstream in(path ? path : "", std::ios::binary);
    if (in)
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return bytes;
}

// The group's directory and images through the resource walker.
struct GroupData {
    const std::uint8_t* directory = nullptr;
    std::size_t size = 0;
};

// A leading "#" marks an identifier, as ProgramIconGroupNames writes it: "#12" looks up number 12.
// Other names are looked up as text.
std::unique_ptr<ResourceEntry> FindGroupEntry(const ResourceDirectory& groups, const std::string& name) {
    if (!name.empty() && name[0] == '#')
        return groups.FindById(static_cast<std::uint16_t>(std::atoi(name.c_str() + 1)));
    return groups.FindByName(name);
}

// A group directory whose entries lie in its bytes.
bool GroupDirectoryFits(const std::uint8_t* data, std::size_t size) {
    // Six bytes of header with the count at offset 4, then 14 bytes per entry: three entries need
    // 6 + 42 = 48 bytes. Callers must pass this check before they walk the entries.
    return data && size >= 6 && 6 + 14 * std::size_t(U16(data + 4)) <= size;
}

} // namespace

// The bytes are copied, so the entry does not depend on the file buffer or resource it came from.
// The two offsets count from the start of that copy.
std::optional<IconImageEntry> MakeIconImage(const std::uint8_t* data, std::size_t size) {
    win::IconImageLayout layout;
    if (!win::CheckIconImage(data, size, &layout))
        return std::nullopt;
    IconImageEntry e;
    e.width = layout.width;
    e.height = layout.height;
    e.colourBits = layout.bitsPerPixel;
    e.data.assign(data, data + size);
    e.xorOffset = layout.xorOffset;
    e.andOffset = layout.andOffset;
    return e;
}

std::optional<IconList> ReadIconFile(const char* path) {
    const Bytes file = ReadAll(path);
    // The header is a zero word, the type (1 for icons, so cursor files are refused) and the
    // count. The size test comes first because the others read those bytes.
    if (file.size() < 6 || U16(&file[0]) != 0 || U16(&file[2]) != 1)
        return std::nullopt;
    const std::size_t count = U16(&file[4]);
    // Each directory entry takes 16 bytes, so two images need at least 6 + 32 = 38 bytes. After
    // this check every entry in the loop can be read.
    if (6 + 16 * count > file.size())
        return std::nullopt;
    IconList list;
    list.sourcePath = path;
    for (std::size_t i = 0; i < count; ++i) {
        const std::uint8_t* entry = &file[6 + 16 * i];
        const std::uint64_t size = U32(entry + 8), offset = U32(entry + 12);
        // The entry's bytes must lie in the file, and make a whole image.
        if (offset > file.size() || size > file.size() - offset)
            return std::nullopt;
        std::optional<IconImageEntry> image = MakeIconImage(&file[offset], size);
        if (!image)
            return std::nullopt;
        list.images.push_back(std::move(*image));
    }
    return list;
}

// Writes the header, then the whole directory, then the images. The directory needs each image's
// offset in advance, so both loops must go through the list in the same order.
int WriteIconFile(const IconList& list, const char* path) {
    FILE* f = path ? std::fopen(path, "wb") : nullptr;
    if (!f) {
        ShowErrorMessage(485);
        return 0;
    }
    std::uint8_t header[6];
    Put16(header, 0);
    Put16(header + 2, 1);
    Put16(header + 4, static_cast<unsigned>(list.images.size()));
    if (std::fwrite(header, 1, 6, f) != 6) {
        std::fclose(f);
        ShowErrorMessage(486);
        return 0;
    }
    bool ok = true;
    // The first image follows the directory: with two images it starts at 6 + 32 = 38, and the
    // second at 38 plus the first one's size.
    std::uint32_t offset = static_cast<std::uint32_t>(6 + 16 * list.images.size());
    for (const IconImageEntry& image : list.images) {
        const std::uint8_t* h = image.data.data();
        // Planes and bit count are read from the image's own BITMAPINFOHEADER, at offsets 12 and
        // 14, so the directory agrees with the data.
        const unsigned planes = U16(h + 12), bits = U16(h + 14);
        const unsigned depth = planes * bits;
        std::uint8_t entry[16] = {};
        // The field is one byte, so 256 is stored as 0, which is how the icon format writes that
        // size.
        entry[0] = static_cast<std::uint8_t>(image.width);
        entry[1] = static_cast<std::uint8_t>(image.height);
        // The number of colours for small depths: 4 bits give 16. From 8 bits on, the count does
        // not fit or does not apply and is written as 0.
        entry[2] = static_cast<std::uint8_t>(depth < 8 ? 1u << depth : 0);
        entry[3] = 0;
        Put16(entry + 4, planes);
        Put16(entry + 6, bits);
        Put32(entry + 8, static_cast<std::uint32_t>(image.data.size()));
        Put32(entry + 12, offset);
        offset += static_cast<std::uint32_t>(image.data.size());
        // Once a write fails, `ok` stays false and the remaining writes are skipped while the loop
        // runs out.
        ok = ok && std::fwrite(entry, 1, 16, f) == 16;
    }
    for (const IconImageEntry& image : list.images) {
        // The size field is cleared in a copy, so the caller's list stays as it was. The length
        // does not change, so the offsets already written still hold.
        Bytes copy = image.data;
        Put32(copy.data() + 20, 0); // the written images carry no image size
        ok = ok && std::fwrite(copy.data(), 1, copy.size(), f) == copy.size();
    }
    // The close comes first in the expression so that it runs even after a failed write. Its
    // result counts too, since buffered data may only reach the disk here.
    ok = std::fclose(f) == 0 && ok;
    return ok ? 1 : 0;
}

// The caller owns the handle and must destroy it. 0x30000 is the icon format version the call
// expects. If the image's own size fails, 32 x 32 is tried, except for 16-bit images.
win::HICON IconHandleOf(const IconImageEntry& image) {
    win::HICON icon = win::CreateIconFromResourceEx(image.data.data(), static_cast<win::DWORD>(image.data.size()),
                                                    win::TRUE, 0x30000, image.width, image.height,
                                                    win::LR_DEFAULTCOLOR);
    if (!icon && image.colourBits != 16)
        icon = win::CreateIconFromResourceEx(image.data.data(), static_cast<win::DWORD>(image.data.size()), win::TRUE,
                                             0x30000, kDefaultIconSize, kDefaultIconSize, win::LR_DEFAULTCOLOR);
    return icon;
}

// A single image is taken without asking; two or more open the chooser, and Cancel gives null just
// like an unreadable file. On success the caller receives the memory handle, unlocked.
win::HGLOBAL IconFileToDib(const char* path) {
    std::optional<IconList> list = ReadIconFile(path);
    if (!list || list->images.empty())
        return nullptr;
    std::size_t chosen = 0;
    if (list->images.size() >= 2) {
        CExtractImageDlg dialog(*list);
        const int index = dialog.Run();
        if (index < 0)
            return nullptr;
        chosen = static_cast<std::size_t>(index);
    }
    const IconImageEntry& image = list->images[chosen];
    win::HGLOBAL dib = win::GlobalAlloc(win::GMEM_MOVEABLE, image.data.size());
    if (!dib) {
        ShowErrorMessage(483);
        return nullptr;
    }
    auto* p = static_cast<std::uint8_t*>(win::GlobalLock(dib));
    std::memcpy(p, image.data.data(), image.data.size());
    // The XOR image alone: half the stored height; the mask stays behind
    // as unused bytes.
    Put32(p + 8, static_cast<std::uint32_t>(image.height));
    win::GlobalUnlock(dib);
    return dib;
}

// Gives an empty list both for a file without resources and for one without icon groups;
// CExtractIconDlg::Run treats that as nothing to choose.
std::vector<std::string> ProgramIconGroupNames(const char* path) {
    std::vector<std::string> names;
    ResourceFile file;
    file.Open(path ? path : "");
    if (!file.HasResources())
        return names;
    std::unique_ptr<ResourceDirectory> groups = file.Root().SubdirectoryById(kGroupIcon);
    if (!groups)
        return names;
    std::unique_ptr<ResourceEntry> entry;
    // Each step passes the previous entry to find the next, starting from null. The old entry is
    // released only after the new one is returned.
    while ((entry = groups->NextEntry(entry.get())))
        names.push_back(entry->IsNamed() ? entry->Name() : "#" + std::to_string(entry->Id()));
    return names;
}

// An empty name asks the user, and Cancel or a program without groups ends it there. Each image
// must then be found and pass its check, or the whole group is refused.
std::optional<IconList> ProgramIconGroup(const char* path, const std::string& chosen) {
    std::string group = chosen;
    if (group.empty()) {
        CExtractIconDlg dialog(path ? path : "", ProgramIconGroupNames(path));
        group = dialog.Run();
        if (group.empty())
            return std::nullopt;
    }
    ResourceFile file;
    file.Open(path ? path : "");
    std::unique_ptr<ResourceDirectory> groups = file.HasResources() ? file.Root().SubdirectoryById(kGroupIcon) : nullptr;
    std::unique_ptr<ResourceDirectory> icons = file.HasResources() ? file.Root().SubdirectoryById(kIconResource) : nullptr;
    // A missing resource directory leaves null pointers here, which the single test below catches
    // along with a group directory that is too short.
    std::unique_ptr<ResourceEntry> entry = groups ? FindGroupEntry(*groups, group) : nullptr;
    if (!entry || !icons || !GroupDirectoryFits(entry->Data(), entry->Size()))
        return std::nullopt;
    IconList list;
    list.secondPath = path;
    const std::uint8_t* dir = entry->Data();
    for (unsigned i = 0; i < U16(dir + 4); ++i) {
        // The icon's identifier is the last word of the 14-byte entry, where an icon file would
        // hold an offset. For entry 1 it lies at 6 + 14 + 12 = 32.
        const std::uint16_t id = static_cast<std::uint16_t>(U16(dir + 6 + 14 * i + 12));
        std::unique_ptr<ResourceEntry> icon = icons->FindById(id);
        std::optional<IconImageEntry> image = icon && icon->Data() ? MakeIconImage(icon->Data(), icon->Size()) : std::nullopt;
        if (!image)
            return std::nullopt;
        list.images.push_back(std::move(*image));
    }
    return list;
}

// Loads a single image instead of the whole group, so another damaged image in the group does not
// stop the preview.
std::optional<IconImageEntry> BestGroupImage(const char* path, const std::string& group) {
    ResourceFile file;
    file.Open(path ? path : "");
    if (!file.HasResources())
        return std::nullopt;
    std::unique_ptr<ResourceDirectory> groups = file.Root().SubdirectoryById(kGroupIcon);
    std::unique_ptr<ResourceDirectory> icons = file.Root().SubdirectoryById(kIconResource);
    std::unique_ptr<ResourceEntry> entry = groups ? FindGroupEntry(*groups, group) : nullptr;
    if (!entry || !icons || !GroupDirectoryFits(entry->Data(), entry->Size()))
        return std::nullopt;
    // The lookup reads the directory and returns an icon identifier. Zero means no match and is
    // not looked up further.
    const win::UINT id = win::LookupIconIdFromDirectoryEx(entry->Data(), win::TRUE, 0, 0, win::LR_DEFAULTCOLOR);
    std::unique_ptr<ResourceEntry> icon = id ? icons->FindById(static_cast<std::uint16_t>(id)) : nullptr;
    return icon && icon->Data() ? MakeIconImage(icon->Data(), icon->Size()) : std::nullopt;
}

// Writes the chosen group to a temporary icon file and converts that with IconFileToDib. The user
// may therefore be asked twice: first for the group, then for the image if it has several.
win::HGLOBAL ProgramIconToDib(const char* path) {
    ViewerContext* ctx = State().context;
    std::optional<IconList> list = ProgramIconGroup(path);
    if (!list || !ctx)
        return nullptr;
    char name[260];
    if (!win::GetTempFileNameA(win::TempFolder().c_str(), "tmp", 0, name))
        return nullptr;
    // The context names the temporary file while it is converted. FilePath is cleared at the end,
    // once that file is gone; DocumentPath keeps the temporary folder.
    std::snprintf(ctx->FilePath, sizeof ctx->FilePath, "%s", name);
    std::snprintf(ctx->DocumentPath, sizeof ctx->DocumentPath, "%s", win::TempFolder().c_str());
    win::HGLOBAL dib = WriteIconFile(*list, name) ? IconFileToDib(name) : nullptr;
    // The DIB holds its own copy of the image, so the file can go now. It is also removed when
    // writing it failed.
    std::remove(name);
    ctx->FilePath[0] = '\0';
    return dib;
}

// Images that make no icon are skipped and take up no space. The result is 1 if at least one was
// drawn.
int MyDrawIcon(win::HWND window, const char* path) {
    std::optional<IconList> list = ReadIconFile(path);
    if (!list)
        return 0;
    win::RECT client{};
    win::GetClientRect(window, &client);
    win::HDC dc = win::GetDC(window);
    if (!dc)
        return 0;
    int x = 0, y = 0, drawn = 0;
    for (const IconImageEntry& image : list->images) {
        win::HICON icon = IconHandleOf(image);
        if (!icon)
            continue;
        // The row breaks only when the next start lies beyond the right edge. In a client area 100
        // wide, icons of 32 start at 0, 37 and 74; the fourth would start at 111 and goes to x 0,
        // y 128.
        if (x > 0 && x > client.right) {
            x = 0;
            y += kIconRowStep;
        }
        win::DrawIconEx(dc, x, y, icon, image.width, image.height, 0, nullptr, win::DI_NORMAL);
        win::DestroyIcon(icon);
        ++drawn;
        x += image.width + kIconGap;
    }
    win::ReleaseDC(window, dc);
    return drawn ? 1 : 0;
}

// The cursor is loaded and destroyed on each call, so the animation's position survives only in
// the window's PreviewData record.
int DisplayCur(win::HWND window, const char* path) {
    win::HCURSOR cursor = win::LoadCursorFromFileA(path);
    if (!cursor)
        return 0;
    // The window's user data must be zero or point to a PreviewData. With zero the cursor is drawn
    // at its first step.
    auto* record = reinterpret_cast<PreviewData*>(win::GetWindowLongPtrA(window, win::GWLP_USERDATA));
    win::HDC dc = win::GetDC(window);
    if (dc) {
        win::RECT client{};
        win::GetClientRect(window, &client);
        win::FillRect(dc, &client, static_cast<win::HBRUSH>(win::GetStockObject(win::WHITE_BRUSH)));
        win::UINT step = 0;
        if (record && record->FileType == 3)
            step = static_cast<win::UINT>(record->CurrentFrame);
        win::DrawIconEx(dc, 0, 0, cursor, kDefaultIconSize, kDefaultIconSize, step, nullptr, win::DI_NORMAL);
        win::ReleaseDC(window, dc);
    }
    // Only records of FileType 3 step on. The count grows after drawing, so the first call shows
    // the frame the record came with.
    if (record && record->FileType == 3)
        ++record->CurrentFrame;
    win::DestroyCursor(cursor);
    return 1;
}

} // namespace lumen
