// PCX files: the signature test of the type detection.
#pragma once

#include <cstdio>

namespace lumen {

// 1 when the file's first 128 bytes are a PCX header we read: maker byte 10,
// RLE encoding, and a depth and plane count that go together.
int IsPcxFile(std::FILE* file);

} // namespace lumen
