/*
 * Fills path fields of a ViewerContext with the longest text they take, 4159 characters, and with
 * one character more, which must be refused and leave the earlier path in place.
 */
#include <string>

#include <gtest/gtest.h>

#include "shared/viewercontext.h"

TEST(ViewerContextRecord, PathFieldsTakeFullLengthAndRefuseLonger) {
    static ViewerContext ctx{};
    std::string longest(4159, 'a');
    EXPECT_TRUE(SetViewerContextPath(ctx.FilePath, longest.c_str()));
    EXPECT_EQ(std::string(ctx.FilePath), longest);
    std::string tooLong(4160, 'b');
    EXPECT_FALSE(SetViewerContextPath(ctx.FilePath, tooLong.c_str()));
    EXPECT_EQ(std::string(ctx.FilePath), longest); // unchanged, not cut
    EXPECT_TRUE(SetViewerContextPath(ctx.DocumentPath, "/tmp/x"));
    EXPECT_STREQ(ctx.DocumentPath, "/tmp/x");
}
