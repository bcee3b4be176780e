// Stand-in declarations of the file classification (name patterns, the
// open-as menu's codes, the binary test, program names) until the
// classifier's own header is on this branch; the names and meanings are
// the classifier's. Replace the include of this header by
// "core/fileclass.h" and delete this file and fileclass_interim.cpp.
#pragma once

#include "platform/base/types.h"
#include "shared/filetypes.h"

// The shared context's FileType from the first matching pattern, or 0; TRUE.
win::BOOL ClassifyFileByName(const char* path);
win::BOOL ClassifyFile(const char* path);
// The code of an open-as menu command (45904 + 80 * group + item), else 0.
FileTypeCode MapOpenAsCommand(win::UINT id);
// TRUE for binary data (at least half of the bytes so far 0 or >= 128 within
// the first 512), an empty file or one that cannot be read.
win::BOOL LooksBinary(const char* path);
// Upper-cases the name in place; TRUE when it holds ".EXE", ".PIF", ".BAT" or ".COM".
win::BOOL IsProgramFileName(char* name);
