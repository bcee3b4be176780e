// The system profile ("win.ini" in the configuration folder): the few
// values that programs read from it, such as the default printer in
// [windows] "device". Sections and keys compare without regard to case.
// A missing file reads as empty; a write replaces the file atomically.
//
// Threads: any; each call reads or writes the file whole.
#pragma once

#include <string>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

// Copies at most size - 1 characters and a NUL; returns the characters
// copied. A missing value gives the default (null: empty).
HRBL_BASE_API DWORD GetProfileStringA(const char* section, const char* key, const char* defaultValue, char* out,
                                      DWORD size);
// A null value removes the key.
HRBL_BASE_API BOOL WriteProfileStringA(const char* section, const char* key, const char* value);
// The file's path.
HRBL_BASE_API std::string SystemProfilePath();

} // namespace win
