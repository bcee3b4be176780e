// Until the sheet readers are installed, every sheet routine answers that
// the file is no readable sheet; an installed reader takes every call, and
// removing it brings the default back.
#include <gtest/gtest.h>

#include "lumen/sheetservices.h"
#include "lumen/tests/sheetdouble.h"
#include "platform/base/memory.h"

namespace {

using lumen::SheetFormat;

TEST(SheetServices, DefaultReadsNoSheetAndADoubleTakesOver) {
    const auto answers = [] {
        lumen::SheetServices& s = lumen::Sheets();
        int readable = 0;
        for (SheetFormat f : {SheetFormat::Lotus123, SheetFormat::Quattro, SheetFormat::Excel}) {
            readable += s.PreviewFile(f, nullptr, "/nonexistent.xls") != 0;
            readable += s.FindPosition(f, nullptr, "/nonexistent.xls") != 0;
            readable += s.FileToTextFile(f, "/nonexistent.xls", "") != 0;
            for (win::HGLOBAL text : {s.FileToText(f, "/nonexistent.xls"), s.PreviewText(f, nullptr, "x"),
                                      s.FindNext(f, nullptr, "x")}) {
                readable += text != nullptr;
                win::GlobalFree(text);
            }
        }
        return readable;
    };
    EXPECT_EQ(answers(), 0);
    {
        hrbl::testing::SheetDouble sheet("cell");
        lumen::SetSheetServices(&sheet);
        EXPECT_EQ(answers(), 3 * 5);
        EXPECT_EQ(sheet.lastFormat, SheetFormat::Excel);
    }
    EXPECT_EQ(answers(), 0);
}

} // namespace
