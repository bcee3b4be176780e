// A test of the library's image services: its context record with a
// palette work area, set for each test, and what the library left as the
// current image freed after it. The modal gate starts and ends empty.
#pragma once

#include <cstdint>

#include <gtest/gtest.h>

#include "lumen/lumen32.h"
#include "lumen/tests/ensuregui.h"
#include "platform/base/memory.h"
#include "platform/base/modal.h"
#include "platform/gdi/objects.h"
#include "shared/viewercontext.h"

namespace lumentest {

struct ImageContextTest : ::testing::Test {
    void SetUp() override {
        EnsureGui();
        context.PaletteSize = 256;
        context.PaletteWork = palette;
        lumen::State().context = &context;
        win::modal_testing::Reset();
    }
    void TearDown() override {
        if (context.CurrentDib)
            win::GlobalFree(context.CurrentDib);
        if (context.CurrentBitmap)
            win::DeleteObject(context.CurrentBitmap);
        if (context.CurrentPalette)
            win::DeleteObject(context.CurrentPalette);
        lumen::State().context = nullptr;
        win::modal_testing::Reset();
    }
    ViewerContext context{};
    alignas(8) std::uint8_t palette[1032]{};
};

} // namespace lumentest
