/*
 * Loads the Lumen library and checks that it shares one global memory table with the program and
 * that its ordinal table agrees with its named exports. Both tests call Load before they look up
 * an entry. The first hands a filled, locked block to ordinal 25 and compares what each side sees;
 * the second walks the table by number.
 */
#include <cstring>

#include <gtest/gtest.h>

#include "lumen/binding.h"
#include "platform/base/memory.h"
#include "shared/viewercontext.h"

TEST(Lumen32Init, LibraryLocksTheProgramsBlockAndSeesItsValues) {
    std::string error;
    ASSERT_TRUE(lumen::Library::Load(&error)) << error;
    auto init = lumen::Library::Get<25>();
    ASSERT_NE(init, nullptr);
    EXPECT_EQ(lumen::Library::Raw(17), nullptr); // an unused ordinal stays empty

    win::HGLOBAL block = win::GlobalAlloc(win::GMEM_MOVEABLE | win::GMEM_ZEROINIT, sizeof(ViewerContext));
    ASSERT_NE(block, nullptr);
    auto* ctx = static_cast<ViewerContext*>(win::GlobalLock(block));
    ctx->HostInstance = reinterpret_cast<win::HINSTANCE>(0x12340000);
    std::strcpy(ctx->FilePath, "/home/user/report.txt");

    // The test's own GlobalLock accounts for one of the two locks counted below; init adds the
    // other and keeps it.
    EXPECT_NE(init(block), 0);
    // One memory table per process: the library's lock counts on the program's block.
    EXPECT_EQ(win::GlobalLockCount(block), 2u);
    auto contextPointer = reinterpret_cast<ViewerContext* (*)()>(lumen::Library::Symbol("Lumen32ContextPointer"));
    ASSERT_NE(contextPointer, nullptr);
    ViewerContext* seen = contextPointer();
    ASSERT_EQ(seen, ctx);
    EXPECT_EQ(seen->HostInstance, reinterpret_cast<win::HINSTANCE>(0x12340000));
    EXPECT_STREQ(seen->FilePath, "/home/user/report.txt");
    // Writes from the library are visible to the program.
    seen->FileType = 557;
    EXPECT_EQ(ctx->FileType, 557);
}

TEST(Lumen32Exports, FilledOrdinalsResolveToTheirNamedExportsAndUnusedOnesStayEmpty) {
    std::string error;
    ASSERT_TRUE(lumen::Library::Load(&error)) << error;
    int filled = 0;
    for (unsigned ordinal = 0; ordinal < lumen::kOrdinalCount; ++ordinal) {
        lumen::ExportFn entry = lumen::Library::Raw(ordinal);
        const char* name = lumen::kExportNames[ordinal];
        if (!name) {
            EXPECT_EQ(entry, nullptr) << ordinal;
            continue;
        }
        if (!entry)
            continue; // built by a later part of the library
        ++filled;
        // Lookup by number and lookup by name must reach the same function address.
        EXPECT_EQ(reinterpret_cast<void*>(entry), lumen::Library::Symbol(name)) << ordinal << " " << name;
    }
    // Empty entries are skipped above, so without this a table with nothing filled would pass.
    EXPECT_GE(filled, 1);
    for (unsigned unused : {17u, 26u, 27u, 33u})
        EXPECT_EQ(lumen::kExportNames[unused], nullptr);
}
