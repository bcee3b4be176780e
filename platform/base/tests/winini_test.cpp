// The system profile (win.ini): reads with defaults, writes that add,
// replace and remove keys without touching the other sections.
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "platform/base/folders.h"
#include "platform/base/winini.h"
#include "tests/support/testfiles.h"

namespace {

using namespace win;

std::string Get(const char* section, const char* key, const char* fallback = "none") {
    char value[64];
    GetProfileStringA(section, key, fallback, value, sizeof value);
    return value;
}

TEST(WinIni, WritesAddReplaceAndRemoveKeysInTheirSections) {
    ASSERT_TRUE(CreateFolderPath(ConfigFolder()));
    std::ofstream(SystemProfilePath(), std::ios::trunc) << "[fonts]\nface=Arial\n\n[Windows]\nload=\nDevice = Old,drv,LPT1:\n[ports]\nLPT1:=\n";
    EXPECT_EQ(Get("windows", "device"), "Old,drv,LPT1:");
    EXPECT_EQ(Get("WINDOWS", "missing"), "none");
    EXPECT_EQ(Get("windows", "missing", nullptr), "");
    ASSERT_TRUE(WriteProfileStringA("windows", "device", "PDF:/x,PDF,FILE:"));
    ASSERT_TRUE(WriteProfileStringA("windows", "spooler", "yes"));
    ASSERT_TRUE(WriteProfileStringA("devices", "PDF:/x", "PDF,FILE:"));
    EXPECT_EQ(Get("windows", "device"), "PDF:/x,PDF,FILE:");
    EXPECT_EQ(Get("windows", "spooler"), "yes");
    EXPECT_EQ(Get("devices", "PDF:/x"), "PDF,FILE:");
    EXPECT_EQ(Get("fonts", "face"), "Arial");
    EXPECT_EQ(Get("ports", "LPT1:"), "");
    ASSERT_TRUE(WriteProfileStringA("windows", "device", nullptr));
    EXPECT_EQ(Get("windows", "device"), "none");
    EXPECT_EQ(Get("windows", "spooler"), "yes");
    // A value cannot add lines of its own.
    EXPECT_FALSE(WriteProfileStringA("windows", "device", "x\n[evil]\nkey=1"));
    EXPECT_FALSE(WriteProfileStringA("windows", "a=b", "c"));
    EXPECT_EQ(Get("evil", "key"), "none");
    // A value longer than the buffer is cut, with its terminating zero.
    ASSERT_TRUE(WriteProfileStringA("windows", "long", std::string(100, 'x').c_str()));
    char small[8];
    EXPECT_EQ(GetProfileStringA("windows", "long", "", small, sizeof small), 7u);
    EXPECT_EQ(std::string(small), "xxxxxxx");
}

} // namespace
