// Icon and cursor files: .ico files read into an icon list and written
// back, a program's icon groups read through the PE resource walker, an
// image as a packed DIB for the image services, every image of an icon
// file drawn into a preview, and static or animated cursors drawn by
// frame. Each image passes the shared icon-image check (header, colour
// table, XOR and AND rows inside its bytes) before it is used.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/gdi/gditypes.h"

namespace lumen {

struct IconImageEntry {
    int width = 0;
    int height = 0; // half the image header's
    int colourBits = 0;
    std::vector<std::uint8_t> data; // header, colour table, XOR bits, AND mask
    std::size_t xorOffset = 0;
    std::size_t andOffset = 0;
};

struct IconList {
    std::string sourcePath;
    std::string secondPath;
    std::vector<IconImageEntry> images;
};

// None when the file cannot be opened, is not of type 1, or an image does
// not lie whole in the file or fails the image check.
std::optional<IconList> ReadIconFile(const char* path);
// 1 written, 0 not (messages 485 and 486).
int WriteIconFile(const IconList& list, const char* path);
// An icon of the image at its size, else (not for 16-bit images) at the
// default size; null when the image makes none.
win::HICON IconHandleOf(const IconImageEntry& image);
// An entry made from an image as stored (a resource's or a file's).
std::optional<IconImageEntry> MakeIconImage(const std::uint8_t* data, std::size_t size);

// The packed DIB of the XOR image (EXTRACTIMAGE chooses among two or more).
win::HGLOBAL IconFileToDib(const char* path);
// The icon groups of a program by name ("#12" for an identifier).
std::vector<std::string> ProgramIconGroupNames(const char* path);
// The images of one group (EXTRACTICON chooses when group is empty).
std::optional<IconList> ProgramIconGroup(const char* path, const std::string& group = {});
win::HGLOBAL ProgramIconToDib(const char* path);
// The image of a group best for the display (the group directory's lookup).
std::optional<IconImageEntry> BestGroupImage(const char* path, const std::string& group);

// Export 60: every image of the file left to right, 5 pixels apart,
// rows 128 pixels apart; 1 when one was drawn.
int MyDrawIcon(win::HWND window, const char* path);
// Export 61: the cursor at (0, 0) on white; an animated cursor's frame
// PreviewData.CurrentFrame, which then grows by one. 0 when the file is no cursor.
int DisplayCur(win::HWND window, const char* path);

// The timer an animated cursor pane steps its frames on.
constexpr win::UINT kCursorTimerId = 65163;

} // namespace lumen
