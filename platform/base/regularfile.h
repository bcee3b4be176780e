// Opening a file that someone else named: only a regular file is opened,
// so that a named pipe, a socket or a device that took a picture's or a
// document's name costs nothing and never blocks the caller. The name is
// checked first, the open never waits (O_NONBLOCK), and the opened file is
// checked again, so a file swapped in between is refused too.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/base/export.h"

namespace win {

// True when the path names a regular file (links followed).
HRBL_BASE_API bool IsRegularFile(const char* path);
// A read-only descriptor (close-on-exec, blocking again once open) of the
// regular file, or -1; size, when given, gets the file's size.
HRBL_BASE_API int OpenRegularFile(const char* path, std::uint64_t* size = nullptr);
// The same as a stream for the C library's readers ("rb"), or null.
HRBL_BASE_API std::FILE* OpenRegularStream(const char* path);

} // namespace win
