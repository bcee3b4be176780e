// Saving and converting what the viewer shows: a packed DIB in the chosen
// image format (ViewerContext.SaveFormat), an image or drawing file into an
// image or a metafile, document and rich-edit text into ".txt" files and a
// program's icon group into an ".ico" file. The conversions of one batch
// share a replace mode and the Confirm File Replace question.
//
// Destination buffers hold kConvertPathSize bytes: the extension is
// appended in place, and a destination that would not fit is refused.
// Paths keep their case; only the extension is compared without case.
//
// Threads: the library's caller's (the user-interface thread).
#pragma once

#include <cstddef>
#include <string>

#include "platform/base/types.h"

namespace lumen {

constexpr std::size_t kConvertPathSize = 4160;

// FFileWriteDIB: 1 written, 0 not (a writer's failure and a SaveFormat with
// no writer show message 486).
int FFileWriteDIB(win::HWND window, const char* path, win::HGLOBAL dib);

// The pattern of the save filter's entry `format` without its "*" appended
// unless the name ends with it; false (destination unchanged) when the
// result would not fit the buffer.
bool AppendSaveExtension(char* destination, std::size_t size, int format);

// Confirm File Replace for the conversions: the new replace mode (1 Yes,
// 2 Yes to All, 3 No, 0 Cancel), or the mode unchanged when nothing is asked.
int ConfirmReplace(const char* source, const char* destination, int mode);

// MyConvertImage: 1 done, 0 nothing to convert or writing failed, -1
// cancelled, 3 the user answered No.
int MyConvertImage(const char* source, char* destination, int load, int* replace, int options, int dither,
                   int method, int save, int reserve);
// MyConvertTextFile, MyConvertRTFFile, MyConvertIconFile: 1 written, 0 not,
// -1 cancelled, 3 No.
int MyConvertTextFile(const char* source, char* destination, int* replace);
int MyConvertRTFFile(win::HWND control, const char* source, char* destination, int* replace);
int MyConvertIconFile(const char* source, char* destination, int* replace);

} // namespace lumen
