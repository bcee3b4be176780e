// The listing parser: a table of real server lines per layout with the
// entry each must give, lines that must give none, the VMS version rule,
// lines broken over two lines, names that are dropped, the UTF-8 flag, the
// FileEntry conversion, chunk boundaries anywhere, and every table line
// truncated and scrambled without a crash or a read outside its buffer
// (each chunk is its own exact-sized allocation, so ASan sees overreads).
//
// The Unix rows of the first block are `ls -l` output of GNU coreutils on
// Debian (default, -n, -g, -h, -F, --time-style=long-iso and iso); the
// others are the forms the servers named beside them write.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ftpengine/listingparser.h"
#include "tests/support/testenv.h"

namespace {

// 2024-03-10 12:00 local time: dates without a year up to March 11 fall in
// 2024, later ones in 2023.
std::int64_t Reference() {
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 mean March 2024. mktime reads the
    // fields as local time in the zone in force at the call, so a test that switches the zone gets
    // noon in that zone and has to switch before it calls this.
    std::tm t{};
    t.tm_year = 124;
    t.tm_mon = 2;
    t.tm_mday = 10;
    t.tm_hour = 12;
    // A negative value lets mktime work out whether daylight saving applies on that day; 0 would
    // state that it does not and shift the result by an hour in a zone where it does.
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

// Copies the text into a heap block of just its length, with no terminating NUL, so a parser that
// looks one byte past the given size leaves the allocation. The length travels separately, as the
// second argument of AddData, and has to be taken from the same text.
std::unique_ptr<char[]> Bytes(std::string_view text) {
    auto buffer = std::make_unique<char[]>(text.size());
    std::memcpy(buffer.get(), text.data(), text.size());
    return buffer;
}

// Runs a listing through a parser of its own and returns the entries. The cuts are absolute
// offsets into the listing, in ascending order: with 20 bytes and cuts at 3 and 10 the parser gets
// chunks of 3, 7 and 10 bytes. A cut below the one before it would make the unsigned difference
// wrap, and one beyond the listing would make a later substr throw. Equal cuts are allowed and
// give an empty chunk.
std::vector<ListingEntry> Parse(std::string_view listing, std::uint32_t flags = 0,
                                std::vector<std::size_t> cuts = {}) {
    FtpListingParser parser(flags, 0, nullptr);
    // Has to come before the first AddData, because complete lines become entries while data is
    // being added, and a date without a year gets its year from this time. Without it the expected
    // years in the table would depend on the day the test runs.
    parser.SetReferenceTime(Reference());
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        parser.AddData(Bytes(listing.substr(from, cut - from)), cut - from);
        from = cut;
    }
    // What remains after the last cut, or the whole listing when there are no cuts. This chunk is
    // empty when the last cut is at the end.
    parser.AddData(Bytes(listing.substr(from)), listing.size() - from);
    // The rows are handed over without a line end, and a last line like that gives its entry only
    // once the input is declared complete.
    parser.Finish();
    // The entries are copied out, because the parser that holds them is destroyed on return.
    return {parser.Entries().begin(), parser.Entries().end()};
}

// Turns a parsed date into one of the three forms used in Row::date, so one string comparison
// covers the values and also whether a date and a time were found at all. Midnight and a missing
// time stay distinct: the first prints 00:00, the second prints no time. The numbers are printed
// as stored, so a wrong month shows up in the failure message.
std::string DateText(const ListingDate& d) {
    if (!d.HasDate)
        return "-";
    char text[64];
    if (d.HasTime)
        std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d", d.Year, d.Month, d.Day, d.Hour, d.Minute);
    else
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", d.Year, d.Month, d.Day);
    return text;
}

// One input line and the entry it must give. The last three columns have defaults, so a row may
// end after the date. For ownerGroup and permissions null means the value is not compared, while
// an empty string demands that the parser found none.
struct Row {
    const char* line;
    const char* name;
    // An entry without a usable size has a negative value here: -1 for a DOS <DIR> row or a bare
    // MVS name, -2 for the EPLF directory that sends no size. A number too large for 64 bits is
    // expected as INT64_MAX and not as a wrapped value.
    std::int64_t size;
    // Rows for symbolic links expect both dir and link to be true, even when no target is given,
    // since the line does not tell what the link points to.
    bool dir;
    bool link;
    const char* target;
    const char* date; // "YYYY-MM-DD HH:MM", "YYYY-MM-DD" without a time, "-" without a date
    const char* ownerGroup = nullptr; // checked when given
    const char* permissions = nullptr;
    // Passed to the parser as its server flags. With 0 the layout must be recognised from the line
    // alone; the MVS and BS-2000 rows need their flag, as a bare name such as SOME.DATA.SET gives
    // no entry without it.
    std::uint32_t flags = 0;
};

// Sizes follow the unit of the layout. 4.7G is 4.7 * 1073741824 = 5046586572.8, cut to 5046586572.
// A plain VMS count is in blocks of 512 bytes, so 4/8 gives 4 * 512 = 2048, while 2KB is already
// bytes. BS-2000 sizes are hexadecimal. In a device line the minor number lands in the size and
// the major number stays with the owner. A day the month lacks, such as Feb 30, costs the entry
// its date but not its place in the listing. A new row also takes part in the scrambling test and,
// unless WholeTable leaves it out, the chunk test.
const Row kRows[] = {
    // ---- Unix: GNU ls -l
    {"-rw-r--r-- 1 root root 5000000000 Dec 16 22:03 big.iso", "big.iso", 5000000000, false, false, "",
     "2023-12-16 22:03", "root root", "-rw-r--r--"},
    {"lrwxrwxrwx 1 root root          7 Dec 16 22:03 bin -> usr/bin", "bin", 7, true, true, "usr/bin",
     "2023-12-16 22:03", "root root", "lrwxrwxrwx"},
    {"-rw-r--r-- 1 root root          1 Dec 16 22:03 caf\xc3\xa9.txt", "caf\xc3\xa9.txt", 1, false, false, "",
     "2023-12-16 22:03"},
    {"-rw-r--r-- 1 root root          0 Jan  5  2001 old.txt", "old.txt", 0, false, false, "", "2001-01-05"},
    {"prw-r--r-- 1 root root          0 Dec 16 22:03 pipe", "pipe", 0, false, false, "", "2023-12-16 22:03"},
    {"drwxr-xr-x 2 root root       4096 Feb  1  2024 src", "src", 4096, true, false, "", "2024-02-01"},
    {"-rw-r--r-- 1 root root          3 Dec 16 22:03 with blank.txt", "with blank.txt", 3, false, false, "",
     "2023-12-16 22:03"},
    {"-rw-r--r-- 1 0 0 5000000000 Dec 16 22:03 big.iso", "big.iso", 5000000000, false, false, "",
     "2023-12-16 22:03", "0 0"},                                                                   // -n
    {"-rw-r--r-- 1 root 5000000000 Dec 16 22:03 big.iso", "big.iso", 5000000000, false, false, "",
     "2023-12-16 22:03", "root"},                                                                  // -g
    {"-rw-r--r-- 1 root          3 Dec 16 22:03 with blank.txt", "with blank.txt", 3, false, false, "",
     "2023-12-16 22:03", "root"},
    {"drwxr-xr-x 2 root root       4096 2024-02-01 09:07 src", "src", 4096, true, false, "",
     "2024-02-01 09:07"},                                                                          // long-iso
    {"-rw-r--r-- 1 root root          3 12-16 22:03 with blank.txt", "with blank.txt", 3, false, false, "",
     "2023-12-16 22:03"},                                                                          // iso
    {"-rw-r--r-- 1 root root          0 2001-01-05  old.txt", "old.txt", 0, false, false, "", "2001-01-05"},
    {"-rw-r--r-- 1 root root 4.7G Dec 16 22:03 big.iso", "big.iso", 5046586572, false, false, "",
     "2023-12-16 22:03"},                                                                          // -h
    {"drwxr-xr-x 2 root root 4.0K Feb  1  2024 src", "src", 4096, true, false, "", "2024-02-01"},
    {"crw-rw-rw- 1 root root 1, 3 Dec 16 20:44 null", "null", 3, false, false, "", "2023-12-16 20:44",
     "root root 1,"},
    {"brw-rw---- 1 root disk 8, 0 Sep 16 18:54 sda", "sda", 0, false, false, "", "2023-09-16 18:54",
     "root disk 8,"},
    {"prw-r--r-- 1 root root          0 Dec 16 22:03 pipe|", "pipe", 0, false, false, "", "2023-12-16 22:03"},
    {"drwxr-xr-x 2 root root       4096 Feb  1  2024 src/", "src", 4096, true, false, "", "2024-02-01"},
    {"-rwxr-xr-x 1 root root        120 Dec 16 22:03 run.sh*", "run.sh", 120, false, false, "",
     "2023-12-16 22:03"},
    // ---- Unix: servers and other systems
    {"drwxr-xr-x    2 1000     1000         4096 Sep 16 18:54 src", "src", 4096, true, false, "",
     "2023-09-16 18:54", "1000 1000"},                                                             // vsftpd
    {"-rw-r--r--   1 ftptest  ftptest      1234 Mar 11 10:00 tomorrow", "tomorrow", 1234, false, false, "",
     "2024-03-11 10:00", "ftptest ftptest"},                                                       // proftpd
    {"-rw-r--r--    1 1000       1000             1234 Mar 12 10:00 later", "later", 1234, false, false, "",
     "2023-03-12 10:00"},                                                                          // pure-ftpd
    {"drwxr-xr-x 2 owner group 4096 Sep 16 18:54 src", "src", 4096, true, false, "", "2023-09-16 18:54",
     "owner group"},
    {"lrwxrwxrwx 1 root root 7 Jan 5 2001 bin -> usr/bin", "bin", 7, true, true, "usr/bin", "2001-01-05"},
    {"lrwxrwxrwx 1 u g 12 Sep 16 18:54 my link -> my target", "my link", 12, true, true, "my target",
     "2023-09-16 18:54"},
    {"lrwxrwxrwx 1 u g 12 Sep 16 18:54 hidden", "hidden", 12, true, true, "", "2023-09-16 18:54"},
    {"-rw-r--r-- 1 owner 1234 Mar 1 12:00 my file", "my file", 1234, false, false, "", "2024-03-01 12:00",
     "owner"},                                                                                     // no group
    {"-rw-r--r--   1 owner    Domain Users     1234 Sep 16 18:54 report.doc", "report.doc", 1234, false, false,
     "", "2023-09-16 18:54", "owner Domain Users"},
    {"-rw-r--r--   1 someuser longgroupname123456789 Sep 16 18:54 big.dat", "big.dat", 123456789, false, false,
     "", "2023-09-16 18:54", "someuser longgroupname"},
    {"-rw-r--r--    1 1000     1000     17179869184 Jan 02 03:04 disk.img", "disk.img", 17179869184, false, false,
     "", "2024-01-02 03:04"},
    {"d [R----F--] supervisor            512       Jan 16 18:53    login", "login", 512, true, false, "",
     "2024-01-16 18:53", "supervisor", "d [R----F--]"},                                            // NetWare
    {"- [R----F--] rhesus             214059       Oct 20 15:27    cx.exe", "cx.exe", 214059, false, false, "",
     "2023-10-20 15:27", "rhesus"},
    {"-------r--         326  1391972  1392298 Nov 22  1995 MegaPhone.sit", "MegaPhone.sit", 1392298, false,
     false, "", "1995-11-22", "1391972"},                                                          // NetPresenz
    {"drwxrwxr-x               folder        2 May 10  1996 network", "network", 2, true, false, "",
     "1996-05-10", ""},
    {"-rw-r--r--   1 owner    group        1234 syys  16 18.54 tiedosto", "tiedosto", 1234, false, false, "",
     "2023-09-16 18:54"},                                                                          // Finnish
    {"-rw-r--r--   1 owner    group        1234 16. M\xe4r 2002 datei", "datei", 1234, false, false, "",
     "2002-03-16"},                                                                                // German, cp1252
    {"-rw-r--r--   1 owner    group        1234 16. M\xc4R 2002 DATEI", "DATEI", 1234, false, false, "",
     "2002-03-16"},
    {"-rw-r--r--   1 owner    group        1234 16 f\xe9vr. 2002 fichier", "fichier", 1234, false, false, "",
     "2002-02-16"},                                                                                // French
    {"-rw-r--r--   1 owner    group        1234  9\xe6\x9c\x88 16 18:54 \xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab",
     "\xe3\x83\x95\xe3\x82\xa1\xe3\x82\xa4\xe3\x83\xab", 1234, false, false, "", "2023-09-16 18:54"}, // Japanese
    {"-rw-r--r--   1 owner    group        1234  9\xec\x9b\x94 16 18:54 file", "file", 1234, false, false, "",
     "2023-09-16 18:54"},                                                                          // Korean
    {"-rw-r--r--   1 owner    group        1234 \xf1\xe5\xed 16 18:54 file", "file", 1234, false, false, "",
     "2023-09-16 18:54"},                                                                          // Russian, cp1251
    {"-rw-r--r--   1 owner    group        1234 2002\xe5\xb9\xb4 9\xe6\x9c\x88 16\xe6\x97\xa5 file", "file", 1234,
     false, false, "", "2002-09-16"},                                                              // year first
    {"-rw-r--r--   1 owner    group        1234 Sep 16, 2002 18:54 file", "file", 1234, false, false, "",
     "2002-09-16 18:54"},
    {"-rw-r--r-- 1 owner group 1234 16-09-02 18:54 file", "file", 1234, false, false, "", "2002-09-16 18:54"},
    {"-rw-r--r-- 1 owner group 1234 2002/16/09 18:54 file", "file", 1234, false, false, "", "2002-09-16 18:54"},
    // ---- Unix: forms servers in the field send
    {"-rwxr-xr-x+ 1 owner group 1234 Sep 16 18:54 acl", "acl", 1234, false, false, "", "2023-09-16 18:54",
     "owner group", "-rwxr-xr-x+"},                                                               // ACL mark
    {"-rw-r--r--@ 1 owner staff 1234 Sep 16 18:54 attrs", "attrs", 1234, false, false, "", "2023-09-16 18:54"},
    {"-rw-r--r--. 1 owner group 1234 Sep 16 18:54 context", "context", 1234, false, false, "",
     "2023-09-16 18:54"},
    {"-rw-r--r--   1 1234 Sep 16  2002 nobody", "nobody", 1234, false, false, "", "2002-09-16", ""}, // no owner
    {"-rw-r--r-- 1 owner group 1024 2004.07.15 dotted", "dotted", 1024, false, false, "", "2004-07-15"},
    {"-rw-r--r-- 1 owner group 1024 15.07.2004 dotted", "dotted", 1024, false, false, "", "2004-07-15"},
    {"-rw-r--r-- 1 owner group 1024 01-jun-99 named", "named", 1024, false, false, "", "1999-06-01"},
    {"-rw-r--r-- 1 owner group 1024 2005-11-11 12:00 iso", "iso", 1024, false, false, "", "2005-11-11 12:00"},
    {"-rw-r--r--   1 owner    group        1234 szept 16  2002 hu", "hu", 1234, false, false, "", "2002-09-16"},
    {"-rw-r--r--   1 owner    group        1234 m\xe1rc. 16  2002 hu", "hu", 1234, false, false, "",
     "2002-03-16"},                                                                                // cp1252
    {"-rw-r--r--   1 owner    group        1234 16 f\xc3\xa9vr. 2002 fichier", "fichier", 1234, false, false,
     "", "2002-02-16"},                                                                            // UTF-8
    {"-rw-r--r--   1 owner    group        1234 16 janv. 2002 fichier", "fichier", 1234, false, false, "",
     "2002-01-16"},
    {"-rw-r--r--   1 owner    group        1234 30. Jan. 2002 datei", "datei", 1234, false, false, "",
     "2002-01-30"},
    {"drwxrwxr-x               folder        2 May 10  1996 !network", "!network", 2, true, false, "",
     "1996-05-10"},                                                                                // NetPresenz
    // ---- Unix: sizes beyond 64 bits, impossible dates, names with blanks at their ends
    {"-rw-r--r-- 1 u g 1234567890123456789012345678901234567890 Sep 16 18:54 huge", "huge", INT64_MAX, false,
     false, "", "2023-09-16 18:54"},
    {"-rw-r--r-- 1 u g 18446744073709551617 Sep 16 18:54 wraps", "wraps", INT64_MAX, false, false, "",
     "2023-09-16 18:54"},
    {"-rw-r--r-- 1 u g 99999999999999T Sep 16 18:54 units", "units", INT64_MAX, false, false, "",
     "2023-09-16 18:54"},
    {"-rw-r--r-- 1 u group99999999999999999999999 Sep 16 18:54 joined", "joined", INT64_MAX, false, false, "",
     "2023-09-16 18:54", "u group"},
    {"-rw-r--r-- 1 u g 5 Feb 30 18:54 feb30", "feb30", 5, false, false, "", "-", "u g", "-rw-r--r--"},
    {"-rw-r--r-- 1 u g 5 Feb 29  2023 notleap", "notleap", 5, false, false, "", "-"},
    {"-rw-r--r-- 1 u g 5 Feb 29  2024 leap", "leap", 5, false, false, "", "2024-02-29"},
    {"-rw-r--r-- 1 u g 5 Apr 31 10:00 april", "april", 5, false, false, "", "-"},
    {"-rw-r--r-- 1 u g 5 Sep 16 99:99 late", "late", 5, false, false, "", "-"},
    {"-rw-r--r-- 1 u g 5 Sep 16 23:60 minute", "minute", 5, false, false, "", "-"},
    {"-rw-r--r-- 1 u g 5 Jan  5 99999 far", "far", 5, false, false, "", "-"},
    {"-rw-r--r-- 1 u g 5 Jan  5 1601 epoch", "epoch", 5, false, false, "", "-"},
    {"-rw-r--r-- 1 u g 5 2002-02-31 18:54 iso", "iso", 5, false, false, "", "-"},
    {"-rw-r--r-- 1 u g 5 Sep 16 18:54  lead", " lead", 5, false, false, "", "2023-09-16 18:54"},
    {"-rw-r--r-- 1 u g 5 Sep 16 18:54 trail  ", "trail  ", 5, false, false, "", "2023-09-16 18:54"},
    {"-rw-r--r-- 1 u g 5 Jan  5  2001   both ", "  both ", 5, false, false, "", "2001-01-05"},
    {"-rw-r--r-- 1 u g 5 Sep 16 18:54 \tTab", "\tTab", 5, false, false, "", "2023-09-16 18:54"},
    {"lrwxrwxrwx 1 u g 7 Sep 16 18:54  sp  -> target ", " sp ", 7, true, true, "target ", "2023-09-16 18:54"},
    {"-rw-r--r-- 1 root root          0 2001-01-05   pad.txt", "pad.txt", 0, false, false, "", "2001-01-05"},
    // ---- DOS / IIS
    {"09-16-02  06:54PM       <DIR>          pub", "pub", -1, true, false, "", "2002-09-16 18:54"},
    {"09-16-2002  12:05AM            1,234,567 night.txt", "night.txt", 1234567, false, false, "",
     "2002-09-16 00:05"},
    {"12-31-99  12:30PM                 42 y2k.txt", "y2k.txt", 42, false, false, "", "1999-12-31 12:30"},
    {"09-16-02  06:54PM    5,000,000,000 big.iso", "big.iso", 5000000000, false, false, "", "2002-09-16 18:54"},
    {"09-16-02  06:54PM                 10 my notes.txt", "my notes.txt", 10, false, false, "",
     "2002-09-16 18:54"},
    {"2002-09-16  18:54                 42 iso.txt", "iso.txt", 42, false, false, "", "2002-09-16 18:54"},
    {"09-16-02  06:54PM 99,999,999,999,999,999,999 huge.iso", "huge.iso", INT64_MAX, false, false, "",
     "2002-09-16 18:54"},
    {"02-30-02  06:54PM                 10 feb30.txt", "feb30.txt", 10, false, false, "", "-"},
    // ---- EPLF (dates checked in UTC, see the test)
    {"+i8388621.48594,m825718503,r,s280,\tdjb.html", "djb.html", 280, false, false, "", "1996-03-01 22:15"},
    {"+i8388621.50690,m824255907,/,\t514", "514", -2, true, false, "", "1996-02-13 23:58"},
    {"+up644,s5,\tperm.txt", "perm.txt", 5, false, false, "", "-", nullptr, "644"},
    {"+s99999999999999999999999,m99999999999999999999,\thuge", "huge", INT64_MAX, false, false, "", "-"},
    // ---- VMS
    {"FILE.TXT;1          2KB  16-SEP-2002 18:54:00 [GROUP,OWNER] (RWED,RWED,RE,)", "FILE.TXT", 2048, false,
     false, "", "2002-09-16 18:54", "GROUP,OWNER"},                                               // size in bytes
    {"FILE.TXT;1  4  16-SEP-2002 18:54 [USER] (RWED,RWED,RE,)", "FILE.TXT", 2048, false, false, "",
     "2002-09-16 18:54", "USER", "RWED,RWED,RE,"},
    {"SUB.DIR;1      1/3        16-SEP-2002 18:54:00 [GROUP,OWNER]    (RWE,RWE,RE,RE)", "SUB", 512, true, false,
     "", "2002-09-16 18:54", "GROUP,OWNER", "RWE,RWE,RE,RE"},
    {"FILE.TXT;3     4/8        16-SEP-2002 18:54:00 [GROUP,OWNER]    (RWED,RWED,RE,)", "FILE.TXT", 2048, false,
     false, "", "2002-09-16 18:54", "GROUP,OWNER", "RWED,RWED,RE,"},
    {"DATA.DAT;12 [SYSTEM] 10 16-SEP-2002 (RWED,RWED,,)", "DATA.DAT", 5120, false, false, "", "2002-09-16",
     "SYSTEM", "RWED,RWED,,"},
    // ---- Number first
    {"100644 1 0 1234 1031254200 name.txt", "name.txt", 1234, false, false, "", "2002-09-05 19:30", nullptr,
     "100644"},
    {"100644 1 0 123456789012345678901234 1031254200 huge", "huge", INT64_MAX, false, false, "",
     "2002-09-05 19:30"},
    {"040755 2 0 4096 1031254200 folder", "folder", 4096, true, false, "", "2002-09-05 19:30"},
    {"1234 Sep 16, 2002 18:54 name.txt", "name.txt", 1234, false, false, "", "2002-09-16 18:54"},
    {"512 Sep 16 02 18:54 sub/", "sub", 512, true, false, "", "2002-09-16 18:54"},
    {"     0           DIR   12-12-97   11:54  AUTHTEST", "AUTHTEST", 0, true, false, "", "1997-12-12 11:54"},
    {"   345      A    12-12-97   11:54  FILE.TXT", "FILE.TXT", 345, false, false, "", "1997-12-12 11:54"},
    {"0 09-16-02 18:54 subdir <DIR>", "subdir", 0, true, false, "", "2002-09-16 18:54"},
    // ---- MVS data sets and members
    {"WYOSPT 3420   2003/03/12  1  200  FB      80  8000  PS  MSGS", "MSGS", 100, false, false, "", "2003-03-12"},
    {"ACQ001 3390   2006/02/07  1   15  FB      80 27920  PO  ADV.CLIST", "ADV.CLIST", -1, true, false, "",
     "2006-02-07"},
    {"SMS001 3390 VSAM SOME.VSAM.DATA", "SOME.VSAM.DATA", 0, false, false, "", "-"},
    {"Migrated                                                OMS.OLD", "OMS.OLD", 100, false, false, "", "-"},
    {"ARCIVE Not Direct Access Device                         KJ.IOP998.ERROR", "KJ.IOP998.ERROR", 100, false,
     false, "", "-"},
    {"TAPE01 Tape                                             TAPE.DATA", "TAPE.DATA", 100, false, false, "", "-"},
    {"Pseudo Directory                                        PUB", "PUB", -1, true, false, "", "-"},
    {"DASD01 3390   **NONE**    1   15  VB     256 27998  PS  NEVER.USED", "NEVER.USED", 100, false, false, "",
     "-"},
    {"ACQ003 3390   2006/02/07  1   15  FB      80 27920  PO-E  LIBRARY.PDSE", "LIBRARY.PDSE", -1, true, false, "",
     "2006-02-07"},
    {"USRP01 3390   2021/07/26  1 ????  U        0 27998  PO  ODD.EXTENT", "ODD.EXTENT", -1, true, false, "",
     "2021-07-26"},
    {"USRP02 3390   2021/07/26 ++++ 15  FB      80 27920  PS  ODD.USED", "ODD.USED", 100, false, false, "",
     "2021-07-26"},
    {"MEMBER1   01.01 2002/09/12 2002/09/16 18:54    33    33     0 USER01", "MEMBER1", 33, false, false, "",
     "2002-09-16 18:54"},
    // ---- Owner first, size second
    {"ftpuser 1234 09-16-2002 18:54 rw- archive/", "archive", 1234, true, false, "", "2002-09-16 18:54",
     "ftpuser"},
    {"readme.txt 1234 16.09.2002 Mo. 18:54", "readme.txt", 1234, false, false, "", "2002-09-16 18:54", "", ""},
    // ---- MVS and BS-2000 servers (SYST told the parser)
    {"SOME.DATA.SET", "SOME.DATA.SET", -1, false, false, "", "-", nullptr, nullptr, kListingServerMvs},
    {"123 :CAT:$USER.FILE.NAME 1A0 1A0 5 FILE ANY 12", "FILE.NAME", 0x1A0, false, false, "", "-", nullptr, nullptr,
     kListingServerBs2000},
    {":N:$USER.LIB", "LIB", -1, false, false, "", "-", nullptr, nullptr, kListingServerBs2000},
    {"123 :CAT:$USER.HUGE FFFFFFFFFFFFFFFFFFFF 1A0 5 FILE ANY 12", "HUGE", INT64_MAX, false, false, "", "-",
     nullptr, nullptr, kListingServerBs2000},
};

// Each row gets a fresh parser, so the order of the table does not matter and a flag raised by one
// layout cannot affect the next. The row is parsed twice, first bare and without a line end, then
// wrapped in line ends and blanks; the second pass compares only the name, the field that stray
// blanks would change.
TEST(ListingParser, EveryLayoutGivesItsEntry) {
    // The zone has to be set before the first Parse, since the reference time is also made with
    // mktime. With UTC the expected texts hold on a machine in any zone: 1031254200 reads
    // 2002-09-05 19:30 only there.
    hrbl::testing::ScopedZone zone("UTC0"); // EPLF and number-first times are seconds since 1970
    for (const Row& row : kRows) {
        SCOPED_TRACE(row.line);
        const std::vector<ListingEntry> entries = Parse(row.line, row.flags);
        // Fatal on purpose: entries[0] below would read outside the vector if the line gave no
        // entry.
        ASSERT_EQ(entries.size(), 1u);
        const ListingEntry& e = entries[0];
        EXPECT_EQ(e.Name, row.name);
        EXPECT_EQ(e.Size, row.size);
        EXPECT_EQ(e.IsDir, row.dir);
        EXPECT_EQ(e.IsLink, row.link);
        EXPECT_EQ(e.LinkTarget, row.target);
        EXPECT_EQ(DateText(e.Date), row.date);
        // Tests for null, not for an empty string, so a row with "" still checks that no owner was
        // found, as the one with the joined folder and count columns does.
        if (row.ownerGroup) {
            EXPECT_EQ(e.OwnerGroup, row.ownerGroup);
        }
        if (row.permissions) {
            EXPECT_EQ(e.Permissions, row.permissions);
        }
        // The same line with CR LF and leading blanks, and but for Unix lines
        // (whose names keep them) trailing blanks.
        const bool unix = std::strchr("-bcdlps", row.line[0]) != nullptr;
        // The leading CR LF forms an empty line, which must neither give an entry nor be joined to
        // the one after it. For layouts other than Unix the added blank and tab must be trimmed
        // from the name; on a Unix line they would count as part of it, as the row with "trail  "
        // shows.
        std::vector<ListingEntry> again =
            Parse(std::string("\r\n  ") + row.line + (unix ? "" : " \t") + "\r\n", row.flags);
        ASSERT_EQ(again.size(), 1u);
        EXPECT_EQ(again[0].Name, e.Name);
    }
}

// Each line is parsed alone, so a line that would be the first half of a broken entry, like the
// one ending after "owner group", has no partner and must vanish at Finish. Compare Sep 32 here
// with Feb 30 in the table: a day above 31 is no date at all and the line is refused, whereas a
// day that only this month lacks keeps the entry without a date.
TEST(ListingParser, LinesThatAreNoEntry) {
    const char* const lines[] = {
        "total 12",
        "Directory DISK$USER:[USER]",
        "Total of 3 files, 9/24 blocks.",
        "Volume Unit    Referred Ext Used Recfm Lrecl BlkSz Dsorg Dsname",
        " Name     VV.MM   Created       Changed      Size  Init   Mod   Id",
        "SOME.DATA.SET", // only MVS servers list bare names
        "-rw-r--r-- 1 owner group 1234 Foo 16 18:54 name",
        "-rw-r--r-- 1 owner group 1024 01-foo-99 name",
        "Drwxr-xr-x 2 owner group 4096 Sep 16 18:54 kind",
        "type=file;size=1024;modify=20200115123456; facts",
        "Migrated",
        "Migrated A B",
        "VOL001 Tape",
        "VOL001 Not Direct Access NAME",
        "-rw-r--r-- 1 owner group 1234 Sep 32 18:54 name",
        "drwxr-xr-x 2 owner group 4096 Sep 16 18:54",
        "-rw-r--r-- 1 owner group",
        "09-16-02 25:00 <DIR> pub",
        "09-16-02  06:54PM  <DIR>",
        "09-16-02  06:54PM  12x name",
        "+s12,m1",
        "FILE.TXT;1 4/8 16-FOO-2002",
        "FILE.TXT;1 x/8 16-SEP-2002",
        "drwxr-xr-x 2 owner group 4096 Sep 16 18:54 .",
        "drwxr-xr-x 2 owner group 4096 Sep 16 18:54 ..",
        "   \t ",
    };
    for (const char* line : lines)
        EXPECT_TRUE(Parse(line).empty()) << line;
}

// Units are powers of 1024 in either case of letter: 1.25k is 1.25 * 1024 = 1280. A fraction needs
// a digit before the point and a unit after it, so .5K and 1.5 are refused. Grouping commas are
// refused too, which leaves the DOS sizes such as 1,234,567 to be handled outside ParseSize. Too
// large is not a failure: 16777216T is 2^64 and gives INT64_MAX, while 8388607T, one unit below
// 2^63, must come out exactly.
TEST(ListingParser, SizeTokens) {
    const struct {
        const char* text;
        bool ok;
        std::int64_t size;
    } cases[] = {
        {"1234", true, 1234},     {"1.5K", true, 1536},     {"2M", true, 2097152}, {"1.25k", true, 1280},
        {"3G", true, 3221225472}, {"1T", true, 1099511627776}, {"0", true, 0},   {".5K", false, 0},
        {"1.5", false, 0},        {"1KB", false, 0},        {"K", false, 0},       {"1.2.3K", false, 0},
        {"12,345", false, 0},     {"", false, 0},
        {"99999999999999999999", true, INT64_MAX}, {"9223372036854775808", true, INT64_MAX},
        {"9223372036854775807", true, INT64_MAX},  {"99999999999999999999.5K", true, INT64_MAX},
        {"16777216T", true, INT64_MAX},            {"8388607T", true, 8388607LL << 40},
    };
    for (const auto& c : cases) {
        // A start value that no case expects, so a ParseSize that reports success without storing
        // a size is caught. After a refusal the content is not checked, and callers should not
        // count on it.
        std::int64_t size = -7;
        EXPECT_EQ(FtpListingParser::ParseSize(c.text, size), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(size, c.size) << c.text;
        }
    }
}

// The first table covers times. AM and PM turn on 12: 12:05AM becomes hour 0, 12:30PM stays 12,
// and 06:54PM becomes 6 + 12 = 18. Another letter after the minutes is accepted and acts like AM,
// so 12:30x gives 00:30 but 10:30x stays 10:30. Seconds are skipped, minutes need two digits, and
// hour 24 passes while 25 does not.
TEST(ListingParser, TimeAndDateTokens) {
    const struct {
        const char* text;
        const char* expected; // "HH:MM" or null for a refused token
    } times[] = {
        {"06:54PM", "18:54"}, {"12:05AM", "00:05"}, {"12:30PM", "12:30"}, {"7:05", "07:05"},
        {"18:54:33", "18:54"}, {"24:00", "24:00"}, {"25:00", nullptr}, {"10:60", nullptr},
        {":30", nullptr},      {"123:45", nullptr}, {"1830", nullptr},  {"10:3?", nullptr},
        {"10:30x", "10:30"},   {"12:30x", "00:30"},
    };
    for (const auto& c : times) {
        ListingDate d;
        const bool ok = FtpListingParser::ParseTime(c.text, d);
        EXPECT_EQ(ok, c.expected != nullptr) << c.text;
        // The expectation above does not stop the test, so a token accepted by mistake arrives
        // here with a null expected text; the second condition keeps it from being used as a
        // string.
        if (ok && c.expected) {
            char text[16];
            std::snprintf(text, sizeof text, "%02d:%02d", d.Hour, d.Minute);
            EXPECT_STREQ(text, c.expected) << c.text;
        }
    }
    // Without a leading year the month comes first when it can: 01-02-49 is January 2. In
    // 16.09.2002 the 16 cannot be a month, so it is the day, and 13-13-02 has no month and is
    // refused. Two-digit years split at 50: 49 is 2049 and 50 is 1950. A three-digit year counts
    // from 1900, so 123 is 1900 + 123 = 2023. A full year below 1900 is refused.
    const struct {
        const char* text;
        const char* expected; // "YYYY-MM-DD" or null
    } dates[] = {
        {"09-16-02", "2002-09-16"},   {"16.09.2002", "2002-09-16"}, {"2002/09/16", "2002-09-16"},
        {"16-Sep-02", "2002-09-16"},  {"Sep-16-1999", "1999-09-16"}, {"12-31-99", "1999-12-31"},
        {"01-02-50", "1950-01-02"},   {"01-02-49", "2049-01-02"},    {"01-02-123", "2023-01-02"},
        {"-09-16-02", nullptr},       {"1899-01-01", nullptr},       {"13-13-02", nullptr},
        {"09-32-02", nullptr},        {"Foo-16-02", nullptr},        {"09-16", nullptr},
    };
    for (const auto& c : dates) {
        // A new object for each token, because DateText looks at HasDate and HasTime and a value
        // left from the token before could hide a missing one. ParseDate has to set HasDate and
        // leave HasTime unset for the texts to match.
        ListingDate d;
        const bool ok = FtpListingParser::ParseDate(c.text, d);
        EXPECT_EQ(ok, c.expected != nullptr) << c.text;
        if (ok && c.expected) {
            EXPECT_EQ(DateText(d), c.expected) << c.text;
        }
    }
}

// LookupMonth works on the raw bytes, since the same month arrives in whatever encoding the server
// uses, and it returns 0 for a token that is no month. Case is ignored for letters outside ASCII
// too, as the upper-case umlaut and accent show. A number counts as a month only with its suffix
// here; a plain 13 gives 0.
TEST(ListingParser, MonthNamesInEveryLanguage) {
    // The literal for the last December name is split in two because a hex escape takes in as many
    // hex digits as follow: written in one piece, the letter c would become part of the escape.
    const struct {
        const char* text;
        int month;
    } cases[] = {
        {"Jan", 1},        {"J\xc4N", 1},    {"tammi", 1},      {"\xff\xed\xe2", 1}, {"1\x8c\x8e", 1},
        {"F\xc9V", 2},     {"MRZ", 3},       {"maalis", 3},     {"abr", 4},          {"MEI", 5},
        {"kes\xe4", 6},    {"lug", 7},       {"ao\xfbt", 8},    {"SEPT", 9},         {"9\xbf\xf9", 9},
        {"okt", 10},       {"nbre", 11},     {"12\xc6\xd4", 12}, {"d\xc9" "c", 12},  {"foo", 0},
        {"13", 0},         {"", 0},
    };
    // The text is printed on failure as the server would send it, so names in other encodings may
    // look garbled in the log.
    for (const auto& c : cases)
        EXPECT_EQ(FtpListingParser::LookupMonth(c.text), c.month) << c.text;
}

// The versions of FILE.TXT come in the order 2, 3, 1, so neither keeping the first nor keeping the
// last would pass. The sizes help to tell them apart: version 1 has 9 blocks, 4608 bytes, against
// 2048 for the one that must stay. The long name stands alone on its line and its data follows on
// the next, which must be joined before the version rule is applied. The heading and the total
// must give nothing.
TEST(ListingParser, VmsKeepsTheHighestVersion) {
    const std::string listing =
        "Directory DISK$USER:[USER]\r\n"
        "\r\n"
        "FILE.TXT;2     4/8        16-SEP-2002 18:54:00 [GROUP,OWNER]    (RWED,RWED,RE,)\r\n"
        "FILE.TXT;3     4/8        16-SEP-2002 18:54:00 [GROUP,OWNER]    (RWED,RWED,RE,)\r\n"
        "FILE.TXT;1     9/9        16-SEP-2002 18:54:00 [GROUP,OWNER]    (RWED,RWED,RE,)\r\n"
        "LONGER_NAME_THAN_THE_COLUMN.TXT;1\r\n"
        "                   9/10   17-SEP-2002 10:00:00 [GROUP,OWNER]    (RWED,RWED,RE,)\r\n"
        "\r\n"
        "Total of 5 files, 35/45 blocks.\r\n";
    FtpListingParser parser(0, 0, nullptr);
    // No reference time is set, as the dates in this listing carry their year. Finish is not
    // called either: ParseListing completes the input itself.
    parser.AddData(Bytes(listing), listing.size());
    // Starts at a value that no listing can give, so the check below proves that ParseListing
    // wrote the count.
    int count = -1;
    FileEntry* list = parser.ParseListing(&count, 0, 0);
    // Two of the four files remain. Being fatal, the check also guards the pointer, which is null
    // when there are no entries.
    ASSERT_EQ(count, 2);
    // The parser was created with no flags, so this one was raised by the lines themselves. Once
    // raised it holds for the rest of the listing, which is why WholeTable keeps VMS rows out.
    EXPECT_TRUE(parser.ServerFlags() & kListingVmsSeen);
    EXPECT_EQ(list->Name, "FILE.TXT");
    EXPECT_EQ(list->LowerName, "file.txt;3"); // made before the version is split off
    EXPECT_EQ(list->Size, 2048);
    EXPECT_EQ(list->OwnerGroup, "GROUP,OWNER");
    EXPECT_EQ(list->Permissions, "RWED,RWED,RE,");
    ASSERT_NE(list->Next, nullptr);
    EXPECT_EQ(list->Next->Name, "LONGER_NAME_THAN_THE_COLUMN.TXT"); // broken over two lines
    // Only the first number of 9/10, the blocks in use, counts for the size; the second is the
    // allocated space.
    EXPECT_EQ(list->Next->Size, 9 * 512);
    EXPECT_EQ(list->Next->Next, nullptr);
    // The list belongs to the caller, who has to release the whole chain through its head.
    FreeFileList(list);
}

// The second line has the permissions and the owner but no size or date, so it must be held back
// and tried again with the following line added. The parts have to stay separate words when
// joined, or "group" and 1234 would merge and change both the group and the size rule used. The
// total line must not be taken for a first half, and the last line checks that nothing held back
// leaks into the next entry.
TEST(ListingParser, UnixEntryBrokenOverTwoLines) {
    const auto entries = Parse("total 8\n"
                               "-rw-r--r-- 1 owner group\n"
                               "  1234 Sep 16 18:54 joined.txt\n"
                               "-rw-r--r-- 1 owner group 5 Sep 16 18:54 next.txt\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].Name, "joined.txt");
    EXPECT_EQ(entries[0].Size, 1234);
    EXPECT_EQ(entries[0].OwnerGroup, "owner group");
    EXPECT_EQ(entries[1].Name, "next.txt");
}

// Names with a slash, a backslash, a wildcard or a NUL byte are left out of the entries and
// counted. The backslash matters on a Unix line as well, because the name may end up as a file
// name on a system where it separates folders.
TEST(ListingParser, NamesThatCannotBeAPathComponentAreDropped) {
    // The parts with a NUL byte are built with an explicit length: 6 for the NUL, "byte" and the
    // line end, 2 for the NUL and the line end. Without the length the string would stop at the
    // NUL and the lines would lose their end.
    const std::string listing = std::string("drwxr-xr-x 2 u g 4096 Sep 16 18:54 .\n"
                                            "drwxr-xr-x 2 u g 4096 Sep 16 18:54 ..\n"
                                            "-rw-r--r-- 1 u g 1 Sep 16 18:54 ../../etc/passwd\n"
                                            "-rw-r--r-- 1 u g 1 Sep 16 18:54 a/b\n"
                                            "-rw-r--r-- 1 u g 1 Sep 16 18:54 a\\b\n"
                                            "-rw-r--r-- 1 u g 1 Sep 16 18:54 *\n"
                                            "09-16-02  06:54PM    12 ..\\..\\evil.exe\n"
                                            "-rw-r--r-- 1 u g 1 Sep 16 18:54 nul") +
                                std::string("\0byte\n", 6) + "-rw-r--r-- 1 u g 1 Sep 16 18:54 tail" +
                                std::string("\0\n", 2) +
                                "lrwxrwxrwx 1 u g 1 Sep 16 18:54 ok -> ../../anywhere\n"
                                "-rw-r--r-- 1 u g 1 Sep 16 18:54 fine.txt\n";
    FtpListingParser parser(0, 0, nullptr);
    parser.AddData(Bytes(listing), listing.size());
    parser.Finish();
    // Fatal, so that the two index accesses below stay inside the entries. Of the eleven lines two
    // are left: two are the dot entries and seven are dropped.
    ASSERT_EQ(parser.Entries().size(), 2u);
    EXPECT_EQ(parser.Entries()[0].Name, "ok"); // a link target is no local path
    EXPECT_EQ(parser.Entries()[1].Name, "fine.txt");
    EXPECT_EQ(parser.DroppedNames(), 7u); // "." and ".." are ordinary, not counted
}

// The parser keeps the pointer and writes through it while data is added, so the variable has to
// live as long as the parser and its change is visible before Finish. Clearing the flag does not
// remove anything: the names that are not UTF-8 still become entries with their bytes untouched.
TEST(ListingParser, Utf8FlagIsClearedByTheFirstOtherName) {
    std::int32_t seen = 1;
    FtpListingParser parser(0, 1, &seen);
    const std::string first = "-rw-r--r-- 1 u g 1 Sep 16 18:54 caf\xc3\xa9\n";
    parser.AddData(Bytes(first), first.size());
    EXPECT_EQ(seen, 1);
    const std::string second = "-rw-r--r-- 1 u g 1 Sep 16 18:54 caf\xe9\n"
                               "-rw-r--r-- 1 u g 1 Sep 16 18:54 \xed\xa0\x80\xc0\xaf\n";
    parser.AddData(Bytes(second), second.size());
    EXPECT_EQ(seen, 0);
    parser.Finish();
    ASSERT_EQ(parser.Entries().size(), 3u);
    EXPECT_EQ(parser.Entries()[0].Name, "caf\xc3\xa9"); // names keep the server's bytes
    EXPECT_EQ(parser.Entries()[1].Name, "caf\xe9");
    // The parser's own value, given as the second constructor argument, stays 1 although the
    // shared variable went to 0. The two are separate, and code that wants to know what was seen
    // in the listing has to look at the shared one.
    EXPECT_EQ(parser.Utf8Names(), 1);

    // Overlong forms must be refused: the two bytes c0 af carry the bits of 0x2F, which fits in
    // one byte. Sequences cut short, a continuation byte on its own and the byte fe are refused as
    // well. Forms of five and six bytes are accepted as long as they need that length: f8 88 80 80
    // 80 is 0x200000, the first value that does not fit in four bytes, whereas f8 followed by four
    // bytes of 80 is overlong.
    const struct {
        const char* bytes;
        bool valid;
    } cases[] = {
        {"plain", true},         {"\xc3\xa9", true},       {"\xe2\x82\xac", true}, {"\xf0\x9f\x98\x80", true},
        {"\xc0\xaf", false},     {"\xc1\xbf", false},      {"\xe0\x80\xaf", false}, {"\xf0\x80\x80\xaf", false},
        {"\xc3", false},         {"\xe2\x82", false},      {"\x80", false},        {"\xfe", false},
        {"\xf8\x88\x80\x80\x80", true}, {"\xfc\x84\x80\x80\x80\x80", true}, {"\xf8\x80\x80\x80\x80", false},
    };
    // strlen is enough here because no case contains a NUL byte.
    for (const auto& c : cases)
        EXPECT_EQ(IsValidUtf8(c.bytes, std::strlen(c.bytes)), c.valid) << c.bytes;
}

TEST(ListingParser, ConversionToFileEntries) {
    // Central European time: a winter and a summer date each keep their own
    // offset, whatever the season at parse time.
    hrbl::testing::ScopedZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
    const std::string listing = "-rw-r--r-- 1 u g 10 Jan  5  2001 winter\n"
                                "lrwxrwxrwx 1 u g 7 Jul  5 12:30 summer -> usr/bin\n"
                                "-rw-r--r-- 1 u g 10 Jul  5  2001 summerday";
    std::tm ref{};
    // August 1, 2001. The link's "Jul  5 12:30" has no year and lies before this day, so it must
    // become July 2001; with the reference time of the other tests it would fall in 2023.
    ref.tm_year = 101;
    ref.tm_mon = 7;
    ref.tm_mday = 1;
    ref.tm_hour = 12;
    ref.tm_isdst = -1;
    FtpListingParser parser(0, 0, nullptr);
    parser.SetReferenceTime(static_cast<std::int64_t>(std::mktime(&ref)));
    parser.AddData(Bytes(listing), listing.size());
    EXPECT_EQ(parser.Entries().size(), 2u); // the last line has no line end yet
    int count = 0;
    // Called without Finish, and the count goes from the 2 above to 3, so ParseListing has to take
    // in the unfinished last line before it converts. The last two arguments are carried unchanged
    // into each entry.
    FileEntry* list = parser.ParseListing(&count, 11, 22);
    // The checks below follow Next twice without testing it, so a shorter list has to end the test
    // here.
    ASSERT_EQ(count, 3);
    EXPECT_EQ(list->Name, "winter");
    // January 5 without a time means local midnight, one hour ahead of UTC in winter. In summer
    // the difference is two hours, so 12:30 becomes 10:30 UTC and midnight on July 5 becomes 22:00
    // on July 4.
    EXPECT_EQ(list->Time, 978649200);              // 2001-01-04 23:00 UTC
    EXPECT_EQ(list->Next->Time, 994329000);        // 2001-07-05 10:30 UTC
    EXPECT_EQ(list->Next->Next->Time, 994284000);  // 2001-07-04 22:00 UTC
    EXPECT_EQ(list->Next->IsFolder, 1);
    EXPECT_EQ(list->Next->IsLink, 1);
    EXPECT_EQ(list->Next->LinkTarget, "usr/bin");
    EXPECT_EQ(list->Next->LowerName, "summer");
    EXPECT_EQ(list->OwnerGroup, "u g");
    EXPECT_EQ(list->Permissions, "-rw-r--r--");
    // Walking until Next is null also checks that the chain is properly ended.
    for (FileEntry* f = list; f; f = f->Next) {
        EXPECT_EQ(f->ListingTag1, 11);
        EXPECT_EQ(f->ListingTag2, 22);
    }
    FreeFileList(list);

    // An entry without a date gets the time of the conversion.
    FtpListingParser mvs(kListingServerMvs, 0, nullptr);
    // The length is 9: eight characters of name and the line end. The bare name is an entry only
    // because the parser was created with the MVS flag.
    mvs.AddData(Bytes("DATA.SET\n"), 9);
    // The clock is read before and after the conversion and the entry must lie between the two, so
    // a second that passes in the meantime does not fail the test.
    const std::int64_t before = std::time(nullptr);
    FileEntry* one = mvs.ParseListing(&count, 0, 0);
    ASSERT_NE(one, nullptr);
    EXPECT_GE(one->Time, before);
    EXPECT_LE(one->Time, static_cast<std::int64_t>(std::time(nullptr)));
    EXPECT_EQ(one->Size, -1);
    FreeFileList(one);

    FtpListingParser empty(0, 0, nullptr);
    // A leftover from an earlier call: ParseListing has to store 0 even when it returns null, or
    // the caller would believe in five entries.
    count = 5;
    EXPECT_EQ(empty.ParseListing(&count, 0, 0), nullptr);
    EXPECT_EQ(count, 0);
}

// The lower-case copy is made when the line is parsed and is already there in the ListingEntry,
// before any conversion to FileEntry. Name keeps the case the server sent.
TEST(ListingParser, MixedCaseNamesAndLowerName) {
    const auto entries = Parse("-rw-r--r-- 1 u g 1 Sep 16 18:54 ReadMe.TXT\n");
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].LowerName, "readme.txt");
}

// Joins the rows that need the given server flags into one listing with CR LF line ends. Mixing
// layouts is intended, since the parser has to recognise each line by itself.
std::string WholeTable(std::uint32_t flags) {
    std::string listing;
    for (const Row& row : kRows) {
        // The filter goes by the first letter alone, so it also leaves out the MVS rows that start
        // with S or D. A new VMS row whose name starts with another letter would slip through and
        // has to be covered here.
        if (row.flags != flags || row.line[0] == 'S' || row.line[0] == 'F' || row.line[0] == 'D')
            continue; // VMS rows would turn on the VMS rule for the rest
        listing += row.line;
        listing += "\r\n";
    }
    return listing;
}

// The listing parsed in one piece is the standard for the others. A cut can fall inside a number,
// between CR and LF or within a multi-byte character, and the parser must carry the unfinished
// line over to the next chunk. The full table is parsed once per byte position, so the running
// time grows with the square of its length.
TEST(ListingParser, ChunkBoundariesAnywhereGiveTheSameEntries) {
    const std::string listing = WholeTable(0);
    const std::vector<ListingEntry> whole = Parse(listing);
    // Keeps the comparison from passing with nothing to compare, for example if the parser
    // rejected the joined table altogether.
    ASSERT_GT(whole.size(), 50u);
    auto same = [&](const std::vector<ListingEntry>& other) {
        // Lengths first, as the loop indexes both vectors with the same counter.
        if (other.size() != whole.size())
            return false;
        for (std::size_t i = 0; i < whole.size(); ++i)
            if (other[i].Name != whole[i].Name || other[i].Size != whole[i].Size ||
                DateText(other[i].Date) != DateText(whole[i].Date) || other[i].OwnerGroup != whole[i].OwnerGroup)
                return false;
        return true;
    };
    for (std::size_t cut = 1; cut < listing.size(); ++cut)
        ASSERT_TRUE(same(Parse(listing, 0, {cut}))) << "cut at " << cut;
    // Many small chunks, including empty ones.
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        std::vector<std::size_t> cuts;
        // The first cut is always at 0 and a random step can be 0 too; both make Parse hand over
        // an empty chunk. The offsets never go down, as Parse requires. The other steps are up to
        // 39 bytes, shorter than most lines, so a single line is often spread over several chunks.
        for (std::size_t at = 0; at < listing.size(); at += random() % 40)
            cuts.push_back(at);
        ASSERT_TRUE(same(Parse(listing, 0, cuts))) << "round " << round;
    }
}

// Nothing is said about which entries come out, only that parsing ends and that list and count
// agree. The fixed seed makes a failing variant come back on the next run, though adding or
// reordering rows changes the variants of the rows behind them.
TEST(ListingParser, TruncatedAndScrambledLinesAreSafe) {
    std::mt19937 random(20240310);
    // Mostly the characters that separate or introduce fields in the layouts, and bytes above
    // ASCII. The array is no string: its NUL is one of the choices, and sizeof gives exactly the
    // number of characters.
    const char noise[] = {' ', '\t', '\r', '\n', '\0', '-', ':', '.', '/', ',', ';', '[', ']', '(', ')',
                          '+', '<', '>', 'D', 'd', 'l', '0', '9', 'K', '\x80', '\xc3', '\xe6', '\xff'};
    for (const Row& row : kRows) {
        const std::string line = row.line;
        std::vector<std::string> variants;
        // Runs up to and including the full length, so both the empty line and the intact one are
        // among the variants.
        for (std::size_t n = 0; n <= line.size(); ++n)
            variants.push_back(line.substr(0, n));
        for (int i = 0; i < 60; ++i) {
            std::string v = line;
            const int edits = 1 + static_cast<int>(random() % 4);
            // Erasing can empty a short line, and the remainder by a size of 0 below would be
            // undefined.
            for (int k = 0; k < edits && !v.empty(); ++k) {
                const std::size_t at = random() % v.size();
                switch (random() % 4) {
                case 0: v[at] = noise[random() % sizeof noise]; break;
                case 1: v.insert(at, 1, noise[random() % sizeof noise]); break;
                case 2: v.erase(at, 1); break;
                // Flips a single bit, which turns a character into a near neighbour: bit 5 changes
                // the case of a letter, bit 7 moves it out of ASCII.
                default: v[at] = static_cast<char>(v[at] ^ (1 << (random() % 8))); break;
                }
            }
            // The + 1 lets the length reach the full size. Each round adds the damaged line both
            // shortened and whole, so a row gives 120 such variants besides its truncations.
            variants.push_back(v.substr(0, random() % (v.size() + 1)));
            variants.push_back(v);
        }
        for (const std::string& v : variants) {
            // The second pass sets both server flags at once, a combination meant to reach the
            // code for bare names and BS-2000 lines with input from the other layouts too.
            for (std::uint32_t flags : {0u, kListingServerMvs | kListingServerBs2000}) {
                std::int32_t seen = 1;
                FtpListingParser parser(flags, 1, &seen);
                // Each piece in its own allocation of its exact size.
                const std::size_t cut = v.empty() ? 0 : random() % v.size();
                parser.AddData(Bytes(std::string_view(v).substr(0, cut)), cut);
                parser.AddData(Bytes(std::string_view(v).substr(cut)), v.size() - cut);
                int count = 0;
                FileEntry* list = parser.ParseListing(&count, 0, 0);
                // A variant may contain line ends and give several entries, so only the agreement
                // is checked: a null list exactly when the count is 0. FreeFileList is then called
                // in either case and has to accept null.
                EXPECT_EQ(list == nullptr, count == 0);
                FreeFileList(list);
            }
        }
    }
}

} // namespace
