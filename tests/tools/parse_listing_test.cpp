// The parse-listing tool run as a program on a small mixed listing: its rows,
// its handling of year-less dates through --now and of server flags, and
// its errors on standard error with a failing exit status.
#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/testenv.h"

namespace {

// Runs the parse-listing binary through a shell and checks its rows, its messages and its exit
// status. RunTool stores the input in a file, redirects both output streams to files and reads
// them back with Read. The tests then compare whole rows for well-formed input, and search the
// error text only for the phrases that matter.
std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The file names are fixed, so each run overwrites the last one's files and out and err are
// replaced, not appended to. The paths are quoted for the shell but arguments is not, so that one
// string can carry several options.
int RunTool(const std::string& arguments, const std::string& input, std::string& out, std::string& err) {
    const std::string in = hrbl::testing::TestPath("in.txt");
    const std::string outPath = hrbl::testing::TestPath("out.txt");
    const std::string errPath = hrbl::testing::TestPath("err.txt");
    Write(in, input);
    const int status = hrbl::testing::RunCommand(std::string("'") + HRBL_PARSE_LISTING + "' " + arguments + " < '" +
                                                 in + "' > '" + outPath + "' 2> '" + errPath + "'");
    out = Read(outPath);
    err = Read(errPath);
    return status;
}

TEST(ParseListingTool, PrintsOneRowPerEntry) {
    const std::string listing = "total 12\r\n"
                                "drwxr-xr-x 2 owner group 4096 Sep 16 18:54 src\r\n"
                                "lrwxrwxrwx 1 root root 7 Jan  5  2001 bin -> usr/bin\r\n"
                                "-rw-r--r-- 1 owner group 5000000000 Mar 11 09:05 with blank.iso\r\n"
                                "-rw-r--r-- 1 owner group 1 Mar 11 09:05 ../escape\r\n"
                                "09-16-02  06:54PM       <DIR>          pub\r\n"
                                "+i8388621.48594,m825718503,r,s280,\tdjb.html"; // no line end at the end
    hrbl::testing::ScopedZone zone("UTC0"); // the tool inherits it: the EPLF time below is in UTC
    std::string out, err;
    ASSERT_EQ(RunTool("--now 2024-03-10", listing, out, err), 0) << err;
    // Columns are name, size, directory flag, link flag, link target and time. Against 2024-03-10,
    // Sep 16 falls back to 2023, while Mar 11, one day ahead, stays in 2024.
    EXPECT_EQ(out, "src\t4096\t1\t0\t\t2023-09-16 18:54\n"
                   "bin\t7\t1\t1\tusr/bin\t2001-01-05 00:00\n"
                   "with blank.iso\t5000000000\t0\t0\t\t2024-03-11 09:05\n"
                   "pub\t-1\t1\t0\t\t2002-09-16 18:54\n"
                   "djb.html\t280\t0\t0\t\t1996-03-01 22:15\n");
    // The one dropped entry is ../escape; the "total 12" line is not counted.
    EXPECT_NE(err.find("dropped 1 "), std::string::npos) << err;
}

TEST(ParseListingTool, ServerTypeAndErrors) {
    std::string out, err;
    ASSERT_EQ(RunTool("--server-type 16", "SOME.DATA.SET\n", out, err), 0) << err;
    EXPECT_EQ(out, "SOME.DATA.SET\t-1\t0\t0\t\t-\n");
    // Without the server type, the same bare name gives no row, yet the run still succeeds.
    ASSERT_EQ(RunTool("", "SOME.DATA.SET\n", out, err), 0) << err;
    EXPECT_EQ(out, "");

    ASSERT_EQ(RunTool("--utf8", "-rw-r--r-- 1 u g 1 Sep 16 18:54 caf\xe9\n", out, err), 0);
    // No --now is given here, so the year depends on the clock; only the five bytes of name and
    // tab are compared.
    EXPECT_EQ(out.substr(0, 5), "caf\xe9\t");
    EXPECT_NE(err.find("not all UTF-8"), std::string::npos) << err;

    EXPECT_NE(RunTool("--now 2024-13-01", "", out, err), 0);
    EXPECT_NE(err.find("--now"), std::string::npos) << err;
    EXPECT_NE(RunTool("--bogus", "", out, err), 0);
    EXPECT_NE(err.find("unknown argument"), std::string::npos) << err;
}

} // namespace
