// Picture files opened for Qt's image readers: by the name's bytes (a name
// that is no UTF-8 reaches the reader unchanged), regular files only (a
// pipe or a device named like a picture is never opened), and never a PNG
// whose chunks claim more than the file holds: Qt's reader goes through
// libpng without limits, which allocates whatever a chunk's length says
// (2 GB for a 44-byte file).
//
// Threads: any; thumbnail workers call it.
#pragma once

#include <cstddef>
#include <cstdint>

#include <QFile>

#include "platform/gdi/gditypes.h"

namespace win::gdi {

// True when the bytes are no PNG, or a PNG whose chunks up to IEND each
// fit in what is left of the file (the image data may be cut short: it is
// streamed, not allocated).
HRBL_GDI_API bool PngChunksFitFile(const std::uint8_t* bytes, std::size_t size);
// The same for an open file, read where it is.
HRBL_GDI_API bool PngChunksFitFile(int fd);
// False (the file left closed) when the picture is not to be read.
HRBL_GDI_API bool OpenImageFileForQt(const char* path, QFile* file);

} // namespace win::gdi
