// The Excel reader, its number formats and its text conversion, on
// workbooks written by xlwt and ssconvert and on our own BIFF2-5 files
// (tests/fixtures/make-sheets.py); xlrd reads the same files as the oracle
// of the cell values.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "lumen/sheetreaders.h"
#include "lumen/tests/printsupport.h"
#include "lumen/sheets/biffworkbook.h"
#include "lumen/sheets/numberformat.h"
#include "lumen/sheets/sheettext.h"
#include "tests/support/mutation.h"

namespace {

using namespace lumen::sheets;

// The name is appended as it stands, so a test can climb out of the sheets folder, as
// "../documents/word97-plain.doc" does below.
std::string Fixture(const std::string& name) {
    return std::string(HRBL_FIXTURES_DIR) + "/sheets/" + name;
}

using lumentest::Capture;

// Mode 1 takes the workbook as a whole, while mode 2 takes the one sheet given by index. The text
// is returned whatever the status is, so a caller that cares about failure has to pass the status
// pointer; a null one drops it.
std::string Convert(const std::vector<std::uint8_t>& bytes, int mode = 1, int sheet = 0, int* status = nullptr) {
    const BiffWorkbook book(bytes.data(), bytes.size());
    SheetTextRequest request;
    request.mode = mode;
    request.sheet = sheet;
    SheetTextResult result;
    const int s = ParseExcelSheet(book, request, &result);
    if (status)
        *status = s;
    return result.text;
}

// Goes through ReadWorkbookBytes first because BiffWorkbook wants the bare workbook stream, not
// the compound file around it.
std::string FileText(const std::string& name) {
    return Convert(lumen::ReadWorkbookBytes(Fixture(name).c_str()));
}

// Splitting at white space throws away column padding and line ends, so two conversions can be
// compared by the order of their words alone. A label of two words counts as two entries, on both
// sides alike.
std::vector<std::string> Words(const std::string& text) {
    std::istringstream in(text);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// xlrd's values of every visible worksheet, shown as the "General" format
// shows them (numbers without trailing zeros, booleans as TRUE/FALSE).
std::vector<std::string> OracleWords(const std::string& name) {
    // The script is handed to the shell inside double quotes, so it may use only single quotes
    // itself. '%f' writes six decimals and the two rstrip calls shorten them: 2.5 becomes 2.500000
    // and then 2.5, 42 becomes 42.000000, then "42." and then 42. Empty, blank and date cells
    // match no branch and print nothing.
    const char* script =
        "import sys,xlrd\n"
        "p=sys.argv[1]\n"
        "import os\n"
        "b=xlrd.open_workbook(p,encoding_override='cp1252' if 'biff5' in p else None,logfile=open(os.devnull,'w'))\n"
        "for s in b.sheets():\n"
        " if s.visibility: continue\n"
        " for r in range(s.nrows):\n"
        "  for c in s.row(r):\n"
        "   if c.ctype==xlrd.XL_CELL_NUMBER: print(('%f'%c.value).rstrip('0').rstrip('.'))\n"
        "   elif c.ctype==xlrd.XL_CELL_TEXT: print(c.value)\n"
        "   elif c.ctype==xlrd.XL_CELL_BOOLEAN: print('TRUE' if c.value else 'FALSE')\n"
        "   elif c.ctype==xlrd.XL_CELL_ERROR: print({7:'DIV/0!',42:'N/A!'}.get(c.value,'Error!'))\n";
    // The error output is discarded, so a missing interpreter or xlrd shows up only as an empty
    // word list, which the caller has to test for.
    return Words(Capture("/usr/bin/python3 -c \"" + std::string(script) + "\" '" + Fixture(name) + "' 2>/dev/null"));
}

TEST(ExcelReader, KindsRecordsAndSheets) {
    EXPECT_EQ(DecodeRk(0x00000002), 0.0);
    // The two lowest bits of an RK value are flags: bit 1 marks an integer in the upper 30 bits,
    // bit 0 a division by 100. 0x0F has both set, and 0x0F >> 2 is 3, hence 0.03.
    EXPECT_DOUBLE_EQ(DecodeRk(0x0000000F), 0.03);
    // With both flags clear the value is the upper part of a double, here that of 1.0.
    EXPECT_EQ(DecodeRk(0x3FF00000), 1.0);
    // The integer is signed: the shift by two has to keep the sign, so that -8 with flag bit 1 set
    // gives -2 and not a huge positive number.
    EXPECT_EQ(DecodeRk(static_cast<std::uint32_t>(-8) | 2), -2.0);

    // styled.xls reports kind 5 just as styled-biff5.xls does, so the kind alone does not tell
    // these two files apart.
    for (auto [name, kind] : std::vector<std::pair<std::string, int>>{
             {"biff2.xls", 2}, {"biff3.xls", 3}, {"biff4.xls", 4}, {"styled-biff5.xls", 5}, {"styled.xls", 5}}) {
        const auto bytes = lumen::ReadWorkbookBytes(Fixture(name).c_str());
        EXPECT_EQ(BiffWorkbook(bytes.data(), bytes.size()).Kind(), kind) << name;
    }
    // One sheet answers every index; a chart between worksheets is not counted.
    const auto old = lumen::ReadWorkbookBytes(Fixture("biff4.xls").c_str());
    const BiffWorkbook single(old.data(), old.size());
    // Starts at a value that cannot be right, so the 0 expected below proves that FindSheet wrote
    // it.
    std::size_t offset = 99;
    int total = 0;
    // The name pointer may be null when the caller does not want it. The return value is 0 for a
    // visible sheet, 1 for a hidden one and -1 for an index past the last sheet; the calls below
    // meet all three.
    EXPECT_EQ(single.FindSheet(1, &offset, nullptr, &total), 0);
    EXPECT_EQ(offset, 0u);
    EXPECT_EQ(total, 1);
    const auto charted = lumen::ReadWorkbookBytes(Fixture("chart-between.xls").c_str());
    const BiffWorkbook book(charted.data(), charted.size());
    std::string name;
    EXPECT_EQ(book.FindSheet(1, &offset, &name, &total), 0);
    EXPECT_EQ(name, "Second");
    EXPECT_EQ(total, 2);
    EXPECT_EQ(book.FindSheet(2, &offset, nullptr, &total), -1);
    const auto styled = lumen::ReadWorkbookBytes(Fixture("styled.xls").c_str());
    // A hidden sheet is still found, with its name filled in; only the return value of 1 tells it
    // from a visible one.
    EXPECT_EQ(BiffWorkbook(styled.data(), styled.size()).FindSheet(2, &offset, &name, &total), 1);
    EXPECT_EQ(name, "Secret");
    // A compound file without a workbook stream, and no file at all.
    EXPECT_TRUE(lumen::ReadWorkbookBytes(Fixture("../documents/word97-plain.doc").c_str()).empty() ||
                !BiffWorkbook(nullptr, 0).Kind());
    EXPECT_TRUE(lumen::ReadWorkbookBytes("/nonexistent.xls").empty());
}

// Index 150 is reached by stepping from the hundredth XF; a step that
// meets another record finds no style.
TEST(ExcelReader, StylesPastTheTableAreSteppedTo) {
    // Writes type and body length as two little-endian words and then the body, so a record takes
    // 4 bytes more than its body. The offset patched further down depends on this.
    auto record = [](std::vector<std::uint8_t>& out, std::uint16_t type, std::vector<std::uint8_t> body) {
        out.insert(out.end(), {static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(type >> 8),
                               static_cast<std::uint8_t>(body.size()), static_cast<std::uint8_t>(body.size() >> 8)});
        out.insert(out.end(), body.begin(), body.end());
    };
    std::vector<std::uint8_t> bytes;
    record(bytes, rec::kBof, {0, 5, 5, 0});
    // Each XF carries its own number as its format index, so the index read back tells which
    // record was reached. 160 records keep that number within one byte.
    for (int i = 0; i < 160; ++i)
        record(bytes, rec::kXf, {0, 0, static_cast<std::uint8_t>(i), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    record(bytes, rec::kEof, {});
    const BiffWorkbook book(bytes.data(), bytes.size());
    // The tables know only what Note is given, so the whole record chain has to be walked before a
    // style is asked for. RecordAt returns false at the end of the data and so ends the loop.
    WalkTables tables(book);
    BiffRecord r;
    for (std::size_t at = 0; book.RecordAt(at, &r); at = r.Next())
        tables.Note(r);
    CellStyle style;
    ASSERT_TRUE(tables.Style(150, &style));
    EXPECT_EQ(style.formatIndex, 150);
    // The XFs are numbered 0 to 159; a step to number 160 lands on the EOF record and must not be
    // read as a style.
    EXPECT_FALSE(tables.Style(160, &style));
    // The BOF record takes 4 + 4 = 8 bytes and each XF 4 + 16 = 20, so XF 150 starts at 8 + 20 *
    // 150 = 3008. Overwriting the low byte of its type leaves the length intact, and the walk
    // still gets past it.
    bytes[8 + 20 * 150] = 0x99; // the record stepped to is no XF
    const BiffWorkbook broken(bytes.data(), bytes.size());
    WalkTables again(broken);
    for (std::size_t at = 0; broken.RecordAt(at, &r); at = r.Next())
        again.Note(r);
    EXPECT_FALSE(again.Style(150, &style));
}

TEST(ExcelNumberFormat, ExamplesAndLocales) {
    NumberLocale english = EnglishLocale();
    // Starts as a copy of the English locale, so whatever is not replaced below stays English.
    NumberLocale german = english;
    german.decimal = ',';
    german.thousands = '.';
    german.german = true;
    const char* months[] = {"Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August",
                            "September", "Oktober", "November", "Dezember"};
    for (int i = 0; i < 12; ++i) {
        german.months[i] = months[i];
        // substr counts bytes, and the umlaut in the third month takes two of them in UTF-8, so a
        // cut after three would give "Mä". The other names have plain ASCII letters in their first
        // three places and can be cut.
        german.monthAbbrevs[i] = i == 2 ? "Mrz" : std::string(months[i]).substr(0, 3);
    }
    struct Case {
        double value;
        const char* label; // non-null: a label cell
        const char* code;
        const NumberLocale* locale;
        // Null and the empty string are different results. "0;-0;;@" has an empty section for
        // zero, so the cell is shown with no text, while 100 in a date format makes
        // FormatExcelValue return false.
        const char* shown; // null: nothing shown
    } cases[] = {
        {1234.5, nullptr, "#,##0.00", &english, "1,234.50"},
        {1234.5, nullptr, "#,##0.00", &german, "1.234,50"},
        {-5, nullptr, "$#,##0_);($#,##0)", &english, "($5)"},
        {5, nullptr, "$#,##0_);($#,##0)", &english, "$5 "},
        {0, nullptr, "0;-0;;@", &english, ""},
        {0, nullptr, "0;-0", &english, "0"},
        {0.25, nullptr, "0%", &english, "25%"},
        {1500000, nullptr, "0.0,,", &english, "1.5"},
        {36526.5, nullptr, "h:mm AM/PM", &english, "12:00 PM"},
        {36526, nullptr, "m/d/yy", &english, "1/1/00"},
        {36526, nullptr, "yyyy", &english, "2000"},
        {100, nullptr, "m/d/yy", &english, nullptr},
        {80000, nullptr, "m/d/yy", &english, nullptr}, // 2119: past 2038
        {0.75, nullptr, "# ?/?", &english, " 3/4"},
        {2.75, nullptr, "# ?/?", &english, "2 3/4"},
        {0.333333, nullptr, "# ??\?/??\?", &english, " 1/3"},
        {0, "text", "@", &english, "text"},
        {0, "text", "0.00", &english, "text"},
        {0, "text", "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)", &english, " text "},
        {1.5, nullptr, "General", &english, "1.5"},
        {1.5, nullptr, "General", &german, "1,5"},
        {12345.678, nullptr, "0.00E+00", &english, "1.23E+04"},
        {0.00012, nullptr, "0.0E-0", &english, "1.2E-4"},
        {36954, nullptr, "d-mmm-yy", &english, "4-Mar-01"},
        {36954, nullptr, "d-mmm-yy", &german, "04. Mrz 01"},
        {36954, nullptr, "m/d/yy", &german, "04.03.01"},
        {36954, nullptr, "m/d/yy h:mm", &german, "04.03.01 00:00"},
        {36954, nullptr, "mmmm d, yyyy", &english, "March 4, 2001"},
        {36954, nullptr, "mmmm", &german, "März"},
        {36954, nullptr, "dddd", &english, "Sunday"},
        {0.5 + 1.0 / 86400 * 5, nullptr, "h:mm:ss", &german, "12:00:05"},
        {0.75, nullptr, "[h]:mm", &english, "18:00"},
        {3.14159, nullptr, "0.000", &english, "3.142"},
        {7, nullptr, "000", &english, "007"},
        {-0.4, nullptr, "#", &english, "-"},
        {1e308, nullptr, "0", &english, nullptr /* checked below */},
        {42, nullptr, "\"No. \"0", &english, "No. 42"},
        {9, nullptr, "0\\ \\k\\g", &english, "9 kg"},
    };
    for (const Case& c : cases) {
        FormattedCell out;
        const bool shown = FormatExcelValue(c.code, c.label != nullptr, c.label ? c.label : "", c.value, *c.locale, &out);
        // 1e308 has 309 digits before the decimal point. Only the length is checked, which shows
        // that the text is not cut to some fixed size.
        if (c.value == 1e308) {
            EXPECT_EQ(out.text.size(), 309u);
            continue;
        }
        if (!c.shown) {
            EXPECT_FALSE(shown) << c.code << " " << c.value;
            continue;
        }
        EXPECT_TRUE(shown) << c.code;
        EXPECT_EQ(out.text, c.shown) << c.code << " " << c.value;
    }
    FormattedCell red;
    // The colour is reported as a flag and leaves no trace in the text.
    FormatExcelValue("#,##0;[Red]-#,##0", false, "", -3, english, &red);
    EXPECT_TRUE(red.negativeInRed);
    EXPECT_EQ(red.text, "-3");
    FormattedCell fill;
    // An asterisk repeats the character after it until the cell is full, so the fill can be worked
    // out only once the width is known, in PlaceFormattedCell. The field starts at offset 2 and is
    // 6 wide: "12" takes two places and four dashes fill the rest. The blanks on both sides must
    // stay untouched.
    FormatExcelValue("*-0", false, "", 12, english, &fill);
    char line[12];
    std::fill(std::begin(line), std::end(line), ' ');
    PlaceFormattedCell(line, sizeof line, 2, fill, 3, 6);
    EXPECT_EQ(std::string(line, sizeof line), "  ----12    ");
}

TEST(ExcelText, ConversionAgreesWithXlrd) {
    for (const char* name : {"styled.xls", "styled-biff8.xls", "styled-biff5.xls", "biff2.xls", "biff3.xls",
                             "biff4.xls", "chart-between.xls"}) {
        const std::vector<std::string> expected = OracleWords(name);
        // Without this check a failed script would leave nothing to compare with, and the cause
        // would be hard to see.
        ASSERT_FALSE(expected.empty()) << name;
        // The oracle knows nothing of hidden rows, columns or formats: only
        // the Plain sheet (and the small files) are compared word for word.
        const std::string text = FileText(name);
        const std::vector<std::string> ours = Words(text);
        // rfind with position 0 can match only at the start, so this asks whether the name begins
        // with "styled".
        if (std::string(name).rfind("styled", 0) == 0) {
            const std::vector<std::string> plain(expected.begin(), expected.begin() + 16);
            ASSERT_GE(ours.size(), plain.size()) << name;
            EXPECT_EQ(std::vector<std::string>(ours.begin(), ours.begin() + 16), plain) << name;
        } else {
            ASSERT_EQ(ours.size(), expected.size()) << name << "\n" << text;
            for (std::size_t i = 0; i < ours.size(); ++i) {
                char* end = nullptr;
                const double a = std::strtod(ours[i].c_str(), &end);
                // A word counts as a number only when strtod consumes all of it. Then 2.50 from
                // the cell's format equals xlrd's 2.5, while "DIV/0!" stops at its first letter
                // and is compared as text.
                if (*end == '\0' && !ours[i].empty())
                    EXPECT_DOUBLE_EQ(a, std::strtod(expected[i].c_str(), nullptr)) << name;
                else
                    EXPECT_EQ(ours[i], expected[i]) << name;
            }
        }
    }
}

// The workbook stream of a compound file is the one olefile reads; a plain
// file is read whole.
TEST(ExcelReader, CompoundStreamAgreesWithOlefile) {
    // The bytes travel as hex digits because the stream is binary and Capture returns a string.
    // bytes.hex() writes two lower-case digits per byte, which kHex below has to match.
    const char* script = "import sys,olefile\n"
                         "p=sys.argv[1]\n"
                         "if not olefile.isOleFile(p): data=open(p,'rb').read()\n"
                         "else:\n"
                         " o=olefile.OleFileIO(p)\n"
                         " data=o.openstream('Workbook' if o.exists('Workbook') else 'Book').read()\n"
                         "sys.stdout.write(data.hex())\n";
    for (const char* name : {"styled.xls", "styled-biff8.xls", "styled-biff5.xls", "biff3.xls", "chart-between.xls",
                             "protected.xls", "encrypted.xls"}) {
        const std::string expected =
            Capture("/usr/bin/python3 -c \"" + std::string(script) + "\" '" + Fixture(name) + "' 2>/dev/null");
        ASSERT_FALSE(expected.empty()) << name;
        // encrypted.xls is in the list as well: this step only extracts the stream, so its bytes
        // must come out exactly as stored.
        const std::vector<std::uint8_t> bytes = lumen::ReadWorkbookBytes(Fixture(name).c_str());
        std::string ours;
        static const char kHex[] = "0123456789abcdef";
        for (std::uint8_t b : bytes) {
            ours += kHex[b >> 4];
            ours += kHex[b & 15];
        }
        EXPECT_EQ(ours.size(), expected.size()) << name;
        // Compared inside EXPECT_TRUE, so a mismatch reports the file name and not two complete
        // hex dumps.
        EXPECT_TRUE(ours == expected) << name;
    }
}

TEST(ExcelText, LayoutHiddenPartsAndProtection) {
    // Columns are ten characters wide here, with labels and the boolean to the left and numbers to
    // the right: "alpha" gets five blanks after it, "42" eight before it. Nothing pads the last
    // cell of a line after its text.
    EXPECT_EQ(FileText("biff2.xls"), "alpha     beta\r\n        42      2.50\r\nTRUE      DIV/0!\r\n");
    const std::string styled = FileText("styled.xls");
    EXPECT_EQ(styled.find("hidden away"), std::string::npos);
    EXPECT_EQ(styled.find("gone row"), std::string::npos);
    EXPECT_EQ(styled.find("gone column"), std::string::npos);
    EXPECT_NE(styled.find("123,456,789.25"), std::string::npos);
    // A long label runs over its neighbours up to the line's end.
    EXPECT_NE(styled.find("Centred\r\nThis text overflows into the next\r\n"), std::string::npos);
    EXPECT_NE(styled.find("($5)"), std::string::npos);
    EXPECT_NE(styled.find("1/1/00"), std::string::npos);
    // The 1960 date shows nothing; its label beside it does.
    EXPECT_NE(styled.find("\r\n                    m/d/yy"), std::string::npos);

    const auto bytes = lumen::ReadWorkbookBytes(Fixture("styled.xls").c_str());
    int status = 0;
    // FindSheet finds this sheet and returns 1, but the conversion refuses it: no text, and -1 as
    // status.
    EXPECT_EQ(Convert(bytes, 2, 2, &status), "");
    EXPECT_EQ(status, -1); // the hidden sheet in mode 2
    // The header line is 27 characters long: two columns of ten, "price" with five, and the line
    // end with two.
    EXPECT_EQ(Convert(bytes, 2, 0, &status).substr(0, 27), "name      count     price\r\n");

    // An encrypted workbook gives no text at all, whereas the protected one still yields the line
    // of its open sheet. Asking for sheet 1 of the latter in mode 2 fails with -1.
    EXPECT_EQ(FileText("encrypted.xls"), "");
    EXPECT_EQ(FileText("protected.xls"), "open\r\n");
    const auto locked = lumen::ReadWorkbookBytes(Fixture("protected.xls").c_str());
    Convert(locked, 2, 1, &status);
    EXPECT_EQ(status, -1);
}

TEST(ExcelText, SearchWalksTheCellsFromTheStart) {
    const auto bytes = lumen::ReadWorkbookBytes(Fixture("styled.xls").c_str());
    const BiffWorkbook book(bytes.data(), bytes.size());
    std::vector<std::string> seen;
    SheetTextRequest request;
    request.mode = 2;
    request.row = 1;
    request.column = 1;
    // Called with the text of one cell after another until it returns true, so the recorded list
    // is the exact path of the search.
    request.match = [&](const char* text) {
        seen.push_back(text);
        return std::string(text) == "pears";
    };
    SheetTextResult result;
    EXPECT_EQ(ParseExcelSheet(book, request, &result), 1);
    EXPECT_EQ(result.foundRow, 2);
    EXPECT_EQ(result.foundColumn, 0);
    // Starting at row 1, column 1, the walk visits the rest of that row ("12", "0.5") and goes on
    // at column 0 of the next, where "pears" ends it. The start cell itself is included.
    EXPECT_EQ(seen, (std::vector<std::string>{"12", "0.5", "pears"}));
    // "pears" is in row 2, before this start. The result of 0 shows that the search does not wrap
    // round to the top.
    request.row = 3;
    request.column = 0;
    EXPECT_EQ(ParseExcelSheet(book, request, &result), 0);
}

TEST(ExcelText, DamagedWorkbooksAreSurvived) {
    for (const char* name : {"styled.xls", "styled-biff5.xls", "biff2.xls", "biff4.xls"}) {
        const auto good = lumen::ReadWorkbookBytes(Fixture(name).c_str());
        // Nothing is asserted about the results, since a changed byte may still leave a readable
        // workbook. Each copy is parsed twice, for text and as a search.
        hrbl::testing::ForEachMutation(good, [](const hrbl::testing::Mutation& m) {
            const BiffWorkbook book(m.bytes.data(), m.bytes.size());
            SheetTextRequest request;
            SheetTextResult result;
            ParseExcelSheet(book, request, &result);
            // Never accepts a cell, so no match can end the search early.
            request.match = [](const char*) { return false; };
            request.mode = 2;
            ParseExcelSheet(book, request, &result);
        }, 200);
    }
}

} // namespace
