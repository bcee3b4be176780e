// TIFF files: the signature test of the type detection.
#pragma once

#include <cstdio>

namespace lumen {

// 1 for "II" or "MM" followed by 42 in that byte order; sets the context's
// TiffBigEndian for the reader that follows.
int IsTiffFile(std::FILE* file);

} // namespace lumen
