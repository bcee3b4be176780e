// Program file listings: the PE dump against python3-pefile and mingw's
// objdump on programs the cross compiler built, the NE and DOS listings of
// hand-made programs, the pane's list box, and damaged files of every kind.
#include <cstdio>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QWidget>

#include "lumen/exeinfo.h"
#include "lumen/exeviewer.h"
#include "lumen/lumen32.h"
#include "lumen/pedump.h"
#include "lumen/tests/ensuregui.h"
#include "lumen/tests/neprogram.h"
#include "platform/base/filemapping.h"
#include "platform/gdi/gdi.h"
#include "platform/ui/listbox.h"
#include "platform/ui/windowclass.h"
#include "platform/ui/ui.h"
#include "platform/ui/windowdc.h"
#include "platform/ui/wnd.h"
#include "shared/previewdata.h"
#include "shared/viewercontext.h"
#include "tests/support/mutation.h"

namespace {

using namespace win;
using lumen_testing::BuildNeProgram;
using lumen_testing::NeProgram;

// The macro holds a string literal of the fixtures folder, so name is a bare file name such as
// "quay.dll", with no leading slash.
std::string Fixture(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/programs/" + name;
}

// A file that cannot be opened gives an empty vector, not an error, so callers that need the bytes
// assert that the result is not empty.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The unnamed stream is destroyed at the end of its statement, which flushes and closes the file
// before the path is returned, so a parser can open it at once. An existing file of the same name
// is truncated, so loops may reuse one name as long as each file is finished with before the next
// is written.
std::string TempFile(const std::string& name, const std::vector<std::uint8_t>& bytes) {
    std::string path = ::testing::TempDir() + "/" + name;
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
    return path;
}

// Returns the command's standard output line by line. Neither a failed start nor the exit status
// is reported, so a broken tool looks like one that printed little or nothing. Callers therefore
// check the number of rows they got.
std::vector<std::string> RunCommand(const std::string& command) {
    std::vector<std::string> lines;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        return lines;
    char buffer[4096];
    // fgets stores at most 4095 characters here, so a longer output line arrives as several
    // entries.
    while (std::fgets(buffer, sizeof buffer, pipe)) {
        std::string line = buffer;
        // Only the line feed is dropped; a last line without one is kept whole.
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        lines.push_back(line);
    }
    ::pclose(pipe);
    return lines;
}

// Runs the check through the shell, so builtins such as "command -v" work too, and takes exit
// status 0 as "present". Output is thrown away to keep the test log readable.
bool HasTool(const std::string& check) {
    return std::system((check + " >/dev/null 2>&1").c_str()) == 0;
}

// The listing of a file as DisplayExe adds it, with the context's flags.
struct Listed {
    ViewerContext context{};
    std::vector<std::string> lines;
    bool parsed = false;
    // Installs its own zeroed context only while the file is parsed and listed, then sets the
    // global pointer back to null. It does not restore a context that was installed before, so a
    // test holding one loses it here. The flags stay readable in the member afterwards.
    explicit Listed(const std::string& path) {
        lumen::State().context = &context;
        lumen::ExeInfo* info = lumen::ParseExecutable(path.c_str());
        // The parser reports failure through the pointer value itself, as an error code, so the
        // result must pass this check before it is dereferenced.
        parsed = lumen::IsExeInfo(info);
        if (parsed) {
            // The writer appends straight into the member, so the lines outlive the parsed record
            // freed below.
            lumen::ListingWriter out(&lines);
            lumen::ListExecutable(*info, context.ExeIsPE != 0, out);
        }
        // Reached after failed parses as well, so this call is handed error codes as well as
        // records.
        lumen::FreeExeInfoMemory(info);
        lumen::State().context = nullptr;
    }
    // Compares whole lines, trailing blanks included, and ignores position; use ExpectInOrder
    // where order matters or only a line's start is known.
    bool Has(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

// Every expected line starts one of the listing's lines, in the same order.
void ExpectInOrder(const std::vector<std::string>& listing, const std::vector<std::string>& expected,
                   const std::string& what) {
    // The cursor only moves forward. With the listing A, B, C the expectations A, C pass because B
    // is skipped, while C, A fail because the search for A starts after C.
    std::size_t at = 0;
    for (const std::string& want : expected) {
        // rfind with position 0 can match only at the start, which makes this a prefix test. An
        // empty expected string matches whatever line comes next.
        while (at < listing.size() && listing[at].rfind(want, 0) != 0)
            ++at;
        // A fatal assertion returns from this helper only, which is why it is void; the calling
        // test carries on after it.
        ASSERT_LT(at, listing.size()) << what << ": no line starting \"" << want << "\" in order";
        // Steps past the matched line, so a text expected twice needs two lines in the listing.
        ++at;
    }
}

TEST(PeListing, MatchesPefileOnMingwPrograms) {
    if (!HasTool("/usr/bin/python3 -c 'import pefile'"))
        GTEST_SKIP() << "python3-pefile is not installed";
    for (const char* name : {"harbour.exe", "quay.dll"}) {
        Listed listed(Fixture(name));
        ASSERT_TRUE(listed.parsed) << name;
        const std::vector<std::string> oracle =
            RunCommand("/usr/bin/python3 " HRBL_LUMEN_TESTS_DIR "/pe_oracle.py " + Fixture(name));
        // An oracle that failed would give few or no rows, and an empty expectation passes
        // ExpectInOrder without comparing anything. The floor rules that out.
        ASSERT_GT(oracle.size(), 40u) << name;
        ExpectInOrder(listed.lines, oracle, name);
    }
}

TEST(PeListing, ImportsAndExportsMatchObjdump) {
    if (!HasTool("i686-w64-mingw32-objdump --version"))
        GTEST_SKIP() << "binutils-mingw-w64-i686 is not installed";
    // objdump's "\t<thunk>\t <hint>  <name>" rows under "DLL Name:", and
    // "[ordinal] name" rows of the export name table.
    const std::regex dll("^\\s*DLL Name: (.*)$");
    // Group 1 is the decimal hint and group 2 the name, the reverse of the order in which the
    // listing prints them.
    const std::regex byName("^\\t[0-9a-f]+\\t +([0-9]+)  (\\S+)$");
    const std::regex byOrdinal("^\\t([0-9a-f]+)\\t +([0-9]+)  <none>$");
    Listed exe(Fixture("harbour.exe"));
    std::vector<std::string> expected;
    int imports = 0, ordinals = 0;
    for (const std::string& line : RunCommand("i686-w64-mingw32-objdump -p " + Fixture("harbour.exe"))) {
        std::smatch m;
        if (std::regex_match(line, m, dll)) {
            // Rows are collected in objdump's order, so the later check also proves that each
            // import is listed under its own DLL.
            expected.push_back("  " + m[1].str());
        } else if (std::regex_match(line, m, byOrdinal)) {
            char want[64];
            // The number is padded to four columns: ordinal 7 becomes "  Ordinal:   7".
            std::snprintf(want, sizeof want, "  Ordinal:%4u", unsigned(std::stoul(m[2].str())));
            expected.push_back(want);
            ++ordinals;
        } else if (std::regex_match(line, m, byName)) {
            char want[256];
            std::snprintf(want, sizeof want, "  %s @ %4u", m[2].str().c_str(), unsigned(std::stoul(m[1].str())));
            expected.push_back(want);
            ++imports;
        }
    }
    // These counts keep the comparison from passing on patterns that no longer fit objdump's
    // output and so collect nothing.
    EXPECT_GT(imports, 5);
    EXPECT_EQ(ordinals, 1); // berth, imported by its ordinal alone
    ExpectInOrder(exe.lines, expected, "harbour.exe imports");

    // Export names out of ordinal order: each name shows its own ordinal's entry.
    Listed dll_(Fixture("quay.dll"));
    // Group 1 is the index into the address table, group 2 the ordinal with the base added, and
    // group 3 the address in hex. Group 2 is not used below.
    const std::regex address("^\\t\\[ *([0-9]+)\\] \\+base\\[ *([0-9]+)\\] ([0-9a-f]+) Export RVA$");
    const std::regex nameRow("^\\t\\[ *([0-9]+)\\] (\\S+)$");
    // Filled from the address rows and looked up by the index in the name rows, so a name's entry
    // does not depend on the order of the names.
    std::map<unsigned, std::string> entryOf;
    std::vector<std::pair<std::string, unsigned>> names;
    for (const std::string& line : RunCommand("i686-w64-mingw32-objdump -p " + Fixture("quay.dll"))) {
        std::smatch m;
        if (std::regex_match(line, m, address))
            entryOf[unsigned(std::stoul(m[1].str()))] = m[3].str();
        else if (std::regex_match(line, m, nameRow))
            names.emplace_back(m[2].str(), unsigned(std::stoul(m[1].str())));
    }
    ASSERT_EQ(names.size(), 3u);
    for (const auto& [name, index] : names) {
        char want[256];
        // The index counts from 0, and adding 1 gives the ordinal for an export table whose base
        // is 1. The address is parsed and printed again to get eight upper-case digits: "1a30"
        // becomes "00001A30". An index without an address row yields an empty string, on which
        // stoul throws and fails the test.
        std::snprintf(want, sizeof want, "  %s @ %4u; Entry %08lX", name.c_str(), index + 1,
                      std::stoul(entryOf[index], nullptr, 16));
        EXPECT_TRUE(dll_.Has(want)) << want;
    }
}

TEST(PeListing, ImportsInAnotherSectionListNone) {
    Listed merged(Fixture("merged.exe"));
    ASSERT_TRUE(merged.parsed);
    // The import heading itself must be missing, while the section table and the resource root
    // after it show that the rest of the listing still ran.
    EXPECT_FALSE(merged.Has("Imports Table:"));
    EXPECT_TRUE(merged.Has("Section Table"));
    EXPECT_TRUE(merged.Has("ResDir (0) Named:00 ID:08 TimeDate:00000000 Vers:0.00 Char:0"));
}

// A PE32+ header: the shared fields are listed, the rest of the 32-bit
// layout is not read from it; sections follow the optional header's size.
TEST(PeListing, Pe32PlusListsItsHeadersAndSectionsAfterTheOptionalHeader) {
    // Fields not set below stay zero, and the size leaves room for the one section header, which
    // ends at 0x1B0.
    std::vector<std::uint8_t> f(0x400, 0);
    f[0] = 'M', f[1] = 'Z';
    // A relocation table offset of 0x40 or more marks a file that may carry a newer header; 0x3C
    // then holds that header's position, here 0x80.
    lumen_testing::Set16(f, 0x18, 0x40);
    lumen_testing::Set32(f, 0x3C, 0x80);
    f[0x80] = 'P', f[0x81] = 'E';
    lumen_testing::Set16(f, 0x84, 0x8664);     // machine
    lumen_testing::Set16(f, 0x86, 1);          // one section
    // The section table starts this many bytes after the optional header's start: 0x98 + 240 =
    // 0x188.
    lumen_testing::Set16(f, 0x94, 240);        // SizeOfOptionalHeader of PE32+
    lumen_testing::Set16(f, 0x96, 0x0022);
    lumen_testing::Set16(f, 0x98, 0x20B);      // magic
    lumen_testing::Set32(f, 0x98 + 16, 0x1234); // entry point
    // PE32+ keeps the directory count at 108 and the directories from 112, each 16 bytes later
    // than in PE32. A reader using the 32-bit offsets would miss both.
    lumen_testing::Set32(f, 0x98 + 108, 16);  // number of directories
    // Directories take 8 bytes each, so 16 bytes in is the third one, the resource directory. Its
    // size stays zero, hence the "Length 0" expected below.
    lumen_testing::Set32(f, 0x98 + 112 + 16, 0x3000); // resource directory
    const std::size_t section = 0x98 + 240;
    std::memcpy(&f[section], ".text\0\0\0", 8);
    lumen_testing::Set32(f, section + 12, 0x1000);
    Listed listed(TempFile("plus.exe", f));
    ASSERT_TRUE(listed.parsed);
    EXPECT_TRUE(listed.Has("Magic number: 0x20b"));
    EXPECT_TRUE(listed.Has("Entry point: 0x1234"));
    // The image base was left zero, so a reader that took it from the 32-bit layout could print
    // this very line.
    EXPECT_FALSE(listed.Has("Image based at: 0"));
    EXPECT_TRUE(listed.Has("Resource Directory @ 0x3000, Length 0"));
    EXPECT_TRUE(listed.Has(".text   [01]  @ 00001000, VirtSize  00000000 "));
}

TEST(NeListing, ListsTheTablesOfA16BitProgram) {
    NeProgram program;
    program.resources = lumen_testing::StandardResources();
    Listed listed(TempFile("harbour16.exe", BuildNeProgram(program)));
    ASSERT_TRUE(listed.parsed);
    // These are line starts, not whole lines, so lines between them may differ freely. The empty
    // string only requires that some line stands between the version and the signature.
    const std::vector<std::string> expected = {
        "New EXE Header Info",
        std::string(63, '-'),
        "Module:\t\t\t\tHARBOUR",
        "Description:\t\t\tHarbour test program",
        "Data:\t\t\t\tSHARED",
        "Windows Version:\t\t\t3.10",
        "",
        "Signature:\t\t\t0x454e",
        "Linker Version:\t\t\t0x05",
        "Checksum:\t\t\t0X12345678",
        "Inital CS:IP:\t\t\tseg 0X01 offset 0x10",
        "Entries in Segment Table:\t\t0X02",
        "Executable Type:\t\t\t0X02",
        "Additional Flags:\t\t\t0X08",
        "Entry Table",
        "Ordinal\tSegment#   Offset   Stack Words   Flags",
        "1\t0x01     0x10   0000        FIXED     EXPORTED ",
        "2\t0x01     0x20   0000        FIXED              ",
        "5-7\t                                  Placeholders",
        "8\t0x02     0x20   0000        MOVEABLE  EXPORTED SHARED_DATA",
        "Segment Table",
        "Type   Sector(<<align)  Length   Memory   Flags",
        "CODE   0x000200       0x100   0x100   PRELOAD (moveable)              ",
        "DATA   0x000400       0x80   0x200                                  ",
        "Shift Count: 4",
        "[TYPE]\t\tOffset       Length       Flags                  Name",
        std::string(76, '-'),
        "[CURSOR]",
        "[BITMAP]",
        "[ICON]",
        "[STRING]",
        "[GROUP CURSOR]",
        "[GROUP ICON]",
        "[NAME TABLE]",
        "[MYDATA]",
        "Imported Name Table",
        "KERNEL",
        "USER",
        "Resident Name Table",
        "Ordinal  Name",
        "0x01   WEP",
        "Non-Resident Name Table",
        "0x02   DEPTH",
    };
    ExpectInOrder(listed.lines, expected, "NE listing");
    // Entries show shifted offsets and their flags; a named entry its name.
    const std::regex entry("^-->\\t\\t0X[0-9A-F]{6}   0X[0-9A-F]{6}   MOVEABLE PURE          (0X800[12]|LOGO)$");
    int entries = 0;
    for (const std::string& line : listed.lines)
        entries += std::regex_match(line, entry) ? 1 : 0;
    // Every resource must match the strict pattern, so one entry with a wrong flag column or name
    // lowers the count and fails.
    EXPECT_EQ(entries, static_cast<int>(program.resources.size()));
    // Two empty lines between the parts, none after the last.
    EXPECT_EQ(listed.lines.back(), "0x02   DEPTH");
}

// The hand-made program as wine's winedump and icoutils' wrestool read it:
// the header's table offsets, and every resource's place and size.
TEST(NeListing, TablesMatchWinedumpAndWrestool) {
    NeProgram program;
    program.resources = lumen_testing::StandardResources();
    const std::string path = TempFile("oracle16.exe", BuildNeProgram(program));
    Listed listed(path);
    ASSERT_TRUE(listed.parsed);
    // Each tool is looked for separately, so a machine with only one of them still runs that half
    // of the test.
    if (HasTool("command -v winedump-stable")) {
        const std::regex field("^(Segment table|Resource table|Resident name table|Module table|Import table):\\s+([0-9a-f]+)$");
        const std::map<std::string, std::string> ours = {
            {"Segment table", "Segment Table Offset:\t\t"}, {"Resource table", "Resource Table Offset:\t\t"},
            {"Resident name table", "Resident Name Table Offset:\t"}, {"Module table", "Module Table Offset:\t\t"},
            {"Import table", "Imported Name Table Offset:\t"}};
        int fields = 0;
        for (const std::string& line : RunCommand("winedump-stable " + path)) {
            std::smatch m;
            if (!std::regex_match(line, m, field))
                continue;
            char want[128];
            // The width of 4 includes the prefix, so 0x40 is printed as "0X40". The lookup with
            // at() cannot miss, because the pattern admits just the five titles that the map
            // holds.
            std::snprintf(want, sizeof want, "%s%#04X", ours.at(m[1].str()).c_str(),
                          unsigned(std::stoul(m[2].str(), nullptr, 16)));
            EXPECT_TRUE(listed.Has(want)) << want;
            ++fields;
        }
        // Guards against a winedump whose wording no longer matches, which would skip every
        // comparison above.
        EXPECT_EQ(fields, 5);
    }
    if (HasTool("wrestool --version")) {
        // "[type=... offset=0x230 size=192]": the entry's place and length, shifted.
        const std::regex row("offset=0x([0-9a-f]+) size=([0-9]+)\\]$");
        // Multisets compare without regard to order, yet still count two resources with the same
        // place and size as two.
        std::multiset<std::pair<unsigned long, unsigned long>> theirs, ours;
        for (const std::string& line : RunCommand("wrestool -l " + path)) {
            std::smatch m;
            if (std::regex_search(line, m, row))
                theirs.emplace(std::stoul(m[1].str(), nullptr, 16), std::stoul(m[2].str()));
        }
        // Listed has already set the global context to null, so the parser runs here without one.
        lumen::ExeInfo* info = lumen::ParseExecutable(path.c_str());
        ASSERT_TRUE(lumen::IsExeInfo(info));
        // Offsets and lengths are stored in units of 1 << resourceShift. With a shift of 4, offset
        // 0x23 and length 12 become 0x230 and 192 bytes.
        for (const lumen::NeResourceType& type : info->resourceTypes)
            for (const lumen::NeResourceEntry& e : type.entries)
                ours.emplace(std::uint32_t(e.offset) << info->resourceShift, std::uint32_t(e.length) << info->resourceShift);
        lumen::FreeExeInfoMemory(info);
        // Checked against the input first, since two empty sets would also compare equal.
        EXPECT_EQ(ours.size(), program.resources.size());
        EXPECT_EQ(ours, theirs);
    }
}

TEST(NeListing, LibraryAndNonWindowsVariants) {
    struct Case {
        std::uint16_t flags;
        std::uint8_t exeType;
        const char* first;
        const char* version;
        const char* shift;
    };
    // The first two rows each differ from the flags 0x0302 in one bit: 0x8000 makes the module a
    // library, and 0x0008 adds the protected-mode note. The third keeps 0x0302 and changes the
    // program type instead.
    const Case cases[] = {
        {0x8302, 2, "Library:\t\t\t\tHARBOUR", "Windows Version:\t\t\t3.10", "Shift Count: 4"},
        {0x030A, 2, "Module:\t\t\t\tHARBOUR", "Windows Version:\t\t\t3.10 (PMODE ONLY!)", "Shift Count: 4"},
        // Not a Windows program: no resource table read, an empty version line.
        {0x0302, 1, "Module:\t\t\t\tHARBOUR", "", "Shift Count: 0"},
    };
    for (const Case& c : cases) {
        NeProgram program;
        program.moduleFlags = c.flags;
        program.exeType = c.exeType;
        program.resources = lumen_testing::StandardResources();
        Listed listed(TempFile("variant.exe", BuildNeProgram(program)));
        ASSERT_TRUE(listed.parsed);
        // The fixed positions read below need at least six lines; stopping here avoids reading
        // past the end of a short listing.
        ASSERT_GT(listed.lines.size(), 6u);
        EXPECT_EQ(listed.lines[2], c.first);
        EXPECT_EQ(listed.lines[5], c.version);
        EXPECT_TRUE(listed.Has(c.shift)) << c.shift;
    }
}

TEST(DosListing, DosAndOtherNewHeadersListTheDosHeader) {
    // A DOS program: relocation table at 0x1C, below 64.
    std::vector<std::uint8_t> dos(96, 0);
    dos[0] = 'M', dos[1] = 'Z';
    lumen_testing::Set16(dos, 0x02, 0x60);
    lumen_testing::Set16(dos, 0x06, 2);
    // An offset below 0x40 means a plain DOS program, so the zero bytes at 0x3C are not followed
    // as a header position.
    lumen_testing::Set16(dos, 0x18, 0x1C);
    // An LE file: the new header's signature is neither NE nor PE.
    std::vector<std::uint8_t> le(0x100, 0);
    le[0] = 'M', le[1] = 'Z';
    lumen_testing::Set16(le, 0x18, 0x40);
    lumen_testing::Set32(le, 0x3C, 0x80);
    lumen_testing::Set16(le, 0x06, 2);
    le[0x80] = 'L', le[0x81] = 'E';
    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
        int otherNew;
        const char* offsetLine;
    };
    const Case cases[] = {
        {"dos.exe", dos, 0, "New EXE Offset:\t\t00000000"},
        {"le.exe", le, 1, "New EXE Offset:\t\t0X000080"},
    };
    for (const Case& c : cases) {
        const std::string path = TempFile(c.name, c.bytes);
        Listed listed(path);
        ASSERT_TRUE(listed.parsed) << c.name;
        EXPECT_EQ(listed.context.ExeIsOtherNew, c.otherNew) << c.name;
        // Both files must give exactly this many lines, so index 15 below is the last one. It
        // holds the new header's offset, eight characters wide in either case: plain zeros for 0,
        // "0X000080" for 0x80.
        ASSERT_EQ(listed.lines.size(), 16u) << c.name;
        EXPECT_EQ(listed.lines[0], "DOS EXE Header Info");
        EXPECT_EQ(listed.lines[2], "File Signature:\t\t0X5A4D");
        EXPECT_EQ(listed.lines[5], "Relocation items:\t\t0X02");
        EXPECT_EQ(listed.lines[15], c.offsetLine);
        // A fresh zeroed context shows that IsValidExe sets the flag by itself and does not rely
        // on the parse that Listed made.
        ViewerContext context{};
        lumen::State().context = &context;
        EXPECT_EQ(lumen::IsValidExe(path.c_str()), 1) << c.name;
        EXPECT_EQ(context.ExeIsOtherNew, c.otherNew);
        // The context lives only for this pass of the loop, so the global pointer must not keep
        // its address.
        lumen::State().context = nullptr;
    }
}

TEST(ProgramFiles, IsValidExeAndParseFailures) {
    std::vector<std::uint8_t> notMz(64, 'x');
    // The signature is right but the file ends inside the DOS header, so the expected result is a
    // read error and not "not executable".
    std::vector<std::uint8_t> shortHeader = {'M', 'Z', 0, 0};
    NeProgram program;
    std::vector<std::uint8_t> cutNe = BuildNeProgram(program);
    cutNe.resize(0x80 + 40); // the NE header cut short
    struct Case {
        std::string path;
        int valid;
        std::intptr_t parse; // 0: a record
    };
    // A path that cannot be opened is expected to give the same code as a file without the
    // signature; only files cut short give the read error.
    const Case cases[] = {
        {Fixture("harbour.exe"), 1, 0},
        {Fixture("quay.dll"), 1, 0},
        {TempFile("ne.exe", BuildNeProgram(program)), 1, 0},
        {TempFile("notmz.exe", notMz), 0, lumen::kExeNotExecutable},
        {TempFile("short.exe", shortHeader), 0, lumen::kExeReadError},
        {TempFile("cutne.exe", cutNe), 0, lumen::kExeReadError},
        {"/nonexistent/harbour.exe", 0, lumen::kExeNotExecutable},
    };
    // Both entry points run on the same path so that they cannot drift apart: a file called valid
    // must parse to a record, and any other must return its error code.
    for (const Case& c : cases) {
        EXPECT_EQ(lumen::IsValidExe(c.path.c_str()), c.valid) << c.path;
        lumen::ExeInfo* info = lumen::ParseExecutable(c.path.c_str());
        if (c.parse)
            EXPECT_EQ(reinterpret_cast<std::intptr_t>(info), c.parse) << c.path;
        else
            EXPECT_TRUE(lumen::IsExeInfo(info)) << c.path;
        lumen::FreeExeInfoMemory(info);
    }
}

using lumentest::EnsureGui;

// Stands in for the viewer's pane: a shown top-level window whose user data points to a
// PreviewData record, which is what DisplayExe is given to work from.
struct Preview {
    explicit Preview(const std::string& path) {
        EnsureGui();
        lumen::State().context = &context;
        // A QWidget needs a running QApplication, so EnsureGui has to come first.
        window.Attach(new QWidget, WindowKind::TopLevel);
        window.GetWidget()->resize(640, 400);
        window.GetWidget()->show();
        std::snprintf(record.FilePath, sizeof record.FilePath, "%s", path.c_str());
        // DisplayExe receives only the window handle, so the record must be attached before the
        // call and must stay at this address while the window lives.
        SetWindowLongPtrA(window.m_hWnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record));
    }
    ~Preview() {
        // On success DisplayExe leaves the parsed tables in the record, and this frees them. The
        // body runs before any member is destroyed, so the record is still intact.
        lumen::FreeExeInfoMemory(record.TypeData.Get<lumen::ExeInfo*>(PaneHandle::Kind::Block));
        lumen::State().context = nullptr;
    }
    ViewerContext context{};
    PreviewData record{};
    // Declared last and so destroyed first, while the record its user data points to still exists.
    CWnd window;
};

TEST(DisplayExe, FillsThePanesListBoxAndKeepsTheTables) {
    Preview preview(Fixture("quay.dll"));
    ASSERT_EQ(lumen::DisplayExe(preview.window.m_hWnd), 1);
    EXPECT_EQ(preview.record.PaneState, 6);
    HWND list = preview.record.ChildWindow.Get<HWND>(PaneHandle::Kind::Window);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(GetDlgCtrlID(list), 10714);
    auto* box = static_cast<CListBox*>(CWnd::FromHandle(list));
    ASSERT_NE(box, nullptr);
    // Must come after DisplayExe, because building a Listed leaves the global context null for the
    // rest of the test.
    Listed expected(Fixture("quay.dll"));
    EXPECT_EQ(box->Lines(), expected.lines);
    // Asks through the window message as well, so the count seen by message callers must agree
    // with the box's own lines.
    EXPECT_EQ(SendMessage(list, LB_GETCOUNT, 0, 0), static_cast<LRESULT>(expected.lines.size()));
    // The extent covers the longest line in the fixed font.
    std::size_t longest = 0;
    for (const std::string& l : expected.lines)
        longest = std::max(longest, l.size());
    // The width is measured again here with the stock fixed font, independently of the box. With
    // 70 characters at an average width of 8 the extent must be 560 pixels.
    HDC dc = GetDC(list);
    SelectObject(dc, GetStockObject(SYSTEM_FIXED_FONT));
    TEXTMETRICA tm{};
    GetTextMetricsA(dc, &tm);
    ReleaseDC(list, dc);
    EXPECT_EQ(box->HorizontalExtent(), static_cast<int>(longest) * tm.tmAveCharWidth);
    // One tab stop of 36 dialog units, repeated.
    const std::vector<int> stops = box->TabStopPixels();
    ASSERT_GE(stops.size(), 2u);
    // Evenly repeated stops put the second at twice the first; the pixel value itself depends on
    // the font and is not fixed here.
    EXPECT_EQ(stops[1], 2 * stops[0]);
    auto* info = preview.record.TypeData.Get<lumen::ExeInfo*>(PaneHandle::Kind::Block);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->path, Fixture("quay.dll"));
}

TEST(DisplayExe, AFileThatIsNoProgramLeavesThePaneEmpty) {
    // Five bytes without the signature: the parse fails, so neither a child window nor tables may
    // be left in the record.
    Preview preview(TempFile("text.exe", {'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(lumen::DisplayExe(preview.window.m_hWnd), 0);
    EXPECT_EQ(preview.record.PaneState, 0);
    EXPECT_EQ(preview.record.ChildWindow.kind, PaneHandle::Kind::None);
    EXPECT_EQ(preview.record.TypeData.kind, PaneHandle::Kind::None);
    EXPECT_EQ(GetDlgItem(preview.window.m_hWnd, 10714), nullptr);
}

// Damaged copies of every kind list without a fault (AddressSanitizer
// watches every read) and end.
TEST(ProgramFiles, DamagedFilesListWithoutFault) {
    NeProgram program;
    program.resources = lumen_testing::StandardResources();
    const std::vector<std::pair<std::string, std::vector<std::uint8_t>>> goods = {
        {"harbour.exe", ReadBytes(Fixture("harbour.exe"))},
        {"quay.dll", ReadBytes(Fixture("quay.dll"))},
        {"ne.exe", BuildNeProgram(program)},
    };
    for (const auto& [name, good] : goods) {
        ASSERT_FALSE(good.empty()) << name;
        int listed = 0;
        hrbl::testing::ForEachMutation(good, [&](const hrbl::testing::Mutation& m) {
            // Each damaged copy overwrites the one before it, and Listed has finished with the
            // file by the end of the pass.
            Listed l(TempFile("damaged-" + name, m.bytes));
            listed += l.parsed ? 1 : 0;
        }, 200);
        // If every copy were rejected at the header, the listing code would never have run; at
        // least one must still parse.
        EXPECT_GT(listed, 0) << name;
    }
}

// Resource directories that point back at themselves or claim more
// entries than the section holds end the walk.
TEST(PeListing, ResourceLoopsAndHugeCountsEnd) {
    std::vector<std::uint8_t> good = ReadBytes(Fixture("harbour.exe"));
    ASSERT_FALSE(good.empty());
    // The .rsrc section's raw data, from its section header.
    win::FileMapping file;
    ASSERT_TRUE(file.Open(Fixture("harbour.exe")));
    std::uint32_t pe = 0;
    // The header's position is at 0x3C. From there the section count is 6 bytes in, the optional
    // header's size 20, and the optional header itself 24.
    file.U32(0x3C, &pe);
    std::uint16_t sections = 0, optional = 0;
    file.U16(pe + 6, &sections);
    file.U16(pe + 20, &optional);
    std::uint32_t rsrc = 0, rsrcSize = 0;
    for (unsigned i = 0; i < sections; ++i) {
        // Section headers take 40 bytes each and follow the optional header. The 64-bit factor
        // keeps the sum from wrapping.
        const std::uint64_t h = pe + 24 + optional + 40ull * i;
        if (std::memcmp(file.At(h, 8), ".rsrc\0\0\0", 8) == 0) {
            // Offset 20 is the raw data's place in the file and 16 its size there. File positions
            // are needed, not addresses, because the damage is written into the file's bytes.
            file.U32(h + 20, &rsrc);
            file.U32(h + 16, &rsrcSize);
        }
    }
    // With zero here the changes below would overwrite the DOS header instead of the resources.
    ASSERT_NE(rsrc, 0u);
    struct Case {
        const char* what;
        std::function<void(std::vector<std::uint8_t>&)> damage;
    };
    const Case cases[] = {
        {"root entry pointing at the root", [&](std::vector<std::uint8_t>& f) {
             // A directory has a 16-byte header followed by 8-byte entries, with the target in an
             // entry's second half. The top bit means "subdirectory" and the rest is an offset
             // from the section's start, so 0x80000000 is the root itself.
             lumen_testing::Set32(f, rsrc + 16 + 4, 0x80000000u);
         }},
        {"type directory pointing back at the root", [&](std::vector<std::uint8_t>& f) {
             // Rebuilds the first type directory's offset from the low three bytes of its entry;
             // the fourth byte, which holds the subdirectory bit, is not read.
             std::uint32_t type = (f[rsrc + 20] | f[rsrc + 21] << 8 | f[rsrc + 22] << 16) & 0x7FFFFFFF;
             lumen_testing::Set32(f, rsrc + type + 16 + 4, 0x80000000u);
         }},
        {"huge counts at the root", [&](std::vector<std::uint8_t>& f) {
             // Offset 12 counts the named entries and 14 those with numbers. Together they claim
             // 131070 entries, over a megabyte of table.
             lumen_testing::Set16(f, rsrc + 12, 0xFFFF);
             lumen_testing::Set16(f, rsrc + 14, 0xFFFF);
         }},
        {"every entry a directory at offset 16", [&](std::vector<std::uint8_t>& f) {
             lumen_testing::Set16(f, rsrc + 14, 0xFFFF);
             // Stops while a whole entry still fits, so the last write stays inside the section.
             // Offset 16 is the first root entry, so each target reads entry bytes as a directory
             // header.
             for (std::uint32_t at = rsrc + 16; at + 8 <= rsrc + rsrcSize; at += 8)
                 lumen_testing::Set32(f, at + 4, 0x80000010u);
         }},
    };
    for (const Case& c : cases) {
        // Every case starts from an undamaged copy, so the damage does not add up from one case to
        // the next.
        std::vector<std::uint8_t> bytes = good;
        c.damage(bytes);
        Listed listed(TempFile("loop.exe", bytes));
        ASSERT_TRUE(listed.parsed) << c.what;
        int roots = 0;
        for (const std::string& line : listed.lines)
            roots += line.rfind("ResDir (0) ", 0) == 0 ? 1 : 0;
        EXPECT_EQ(roots, 1) << c.what;
        // No more lines than the section has entries for, and the listing ends.
        EXPECT_LT(listed.lines.size(), 400 + 3 * std::size_t(rsrcSize) / 8) << c.what;
    }
}

} // namespace
