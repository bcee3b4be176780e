// Percent coding of paths, as file URIs and trash info files write them:
// every byte but letters, digits, "-", ".", "_", "~" and "/" becomes %XX.
// Decoding refuses a cut or invalid escape and an escaped NUL.
#pragma once

#include <string>

#include "platform/base/export.h"

namespace win {

HRBL_BASE_API std::string PercentEncodePath(const std::string& path);
// The same, keeping also the bytes of `keep` (a file URI's path keeps the
// sub-delimiters "!$&'()*+,=" and ":@" as well).
HRBL_BASE_API std::string PercentEncodePath(const std::string& path, const char* keep);
// False (and `out` unusable) for a bad escape; stops at none of the bytes.
HRBL_BASE_API bool PercentDecode(const std::string& text, std::string& out);

} // namespace win
