// The resource viewer of 16-bit programs: DisplayResource reads one
// resource of an NE program (from the tables ParseExecutable kept) and
// shows it in a modal window of the library: string tables, accelerator
// tables, icon and cursor groups, font directories and name tables as list
// lines, icons and cursors as pictures, bitmaps in a popup window. Every
// count, string and name is bounded by the resource's data size; the list
// builders below are the widget-free part.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "lumen/exeinfo.h"
#include "lumen/listing.h"
#include "platform/gdi/icon.h"

namespace lumen {

struct ResourceViewContext {
    ExeInfo* info;
    NeResourceType* type;
    NeResourceEntry* entry;
    std::size_t size;
    const std::uint8_t* data;
};

int DisplayResource(win::HWND owner, ExeInfo* info, NeResourceType* type, NeResourceEntry* entry);

// The list lines of each kind, from the resource data; `number` is the
// string table's resource number without its high bit.
void ListNameTable(const std::uint8_t* data, std::size_t size, ListingWriter& out);
void ListIconGroup(const std::uint8_t* data, std::size_t size, ListingWriter& out);
void ListCursorGroup(const std::uint8_t* data, std::size_t size, ListingWriter& out);
void ListAccelerators(const std::uint8_t* data, std::size_t size, ListingWriter& out);
void ListStringTable(const std::uint8_t* data, std::size_t size, unsigned number, ListingWriter& out);
void ListFontDirectory(const std::uint8_t* data, std::size_t size, ListingWriter& out);

// The pictures at the system icon and cursor sizes; null when the image
// is not whole.
win::HICON MakeResourceIcon(const ResourceViewContext& context);
win::HCURSOR MakeResourceCursor(const ResourceViewContext& context);

} // namespace lumen
