// Pieces the viewer library's file reader and writer tests share.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lumen/lumen32.h"
#include "platform/base/memory.h"
#include "platform/gdi/gditypes.h"
#include "shared/viewercontext.h"
#include "tests/support/testenv.h"

namespace lumentest {

// The library's shared state, set up once for the whole test binary.
inline ViewerContext& Context() {
    if (!lumen::State().context)
        lumen::Init(nullptr);
    return *lumen::State().context;
}

// Writes the bytes to a fresh file of the test's own folder.
inline std::string Saved(const std::vector<std::uint8_t>& bytes, const std::string& name) {
    std::string path = hrbl::testing::TestPath(name);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!bytes.empty())
        std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

inline win::BITMAPINFOHEADER HeaderOf(win::HGLOBAL dib) {
    win::BITMAPINFOHEADER h;
    std::memcpy(&h, win::GlobalLock(dib), 40);
    win::GlobalUnlock(dib);
    return h;
}

} // namespace lumentest
