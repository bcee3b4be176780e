// An Excel workbook (BIFF2 to BIFF8) held in memory: the record framing,
// the workbook kind, the worksheet directory and the tables one walk over
// the records collects (styles, formats, fonts, shared strings). The bytes
// come from the caller (a plain file or the workbook stream of a compound
// file), so every reader here works on any buffer: a record whose header or
// body passes the end of the buffer ends the walk.
//
// Threads: any; one workbook per walk.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace lumen::sheets {

inline bool IsBofType(std::uint16_t type) {
    return type == 0x0809 || type == 0x0009 || type == 0x0209 || type == 0x0409;
}

inline std::uint16_t U16At(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
inline std::uint32_t U32At(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0] | p[1] << 8 | p[2] << 16) | static_cast<std::uint32_t>(p[3]) << 24;
}

// Workbook kinds: 0 not a workbook, 2 BIFF2, 3 BIFF3, 4 BIFF4, 5 BIFF5/7 or BIFF8.
int WorkbookKind(const std::uint8_t* bytes, std::size_t size);

// RK number: bit 1 an integer (word >> 2), else the high half of a double;
// bit 0 divides by 100.
double DecodeRk(std::uint32_t rk);

struct BiffRecord {
    std::uint16_t type = 0;
    std::size_t offset = 0; // of the record's header
    std::uint16_t length = 0;
    const std::uint8_t* body = nullptr;
    std::size_t Next() const { return offset + 4 + length; }
    // The body's byte at `at`, 0 past its end.
    std::uint8_t Byte(std::size_t at) const { return at < length ? body[at] : 0; }
    std::uint16_t Word(std::size_t at) const { return at + 2 <= length ? U16At(body + at) : 0; }
    std::uint32_t Long(std::size_t at) const { return at + 4 <= length ? U32At(body + at) : 0; }
};

namespace rec {
constexpr std::uint16_t kDimensions2 = 0x0000, kDimensions = 0x0200;
constexpr std::uint16_t kBlank2 = 0x0001, kBlank = 0x0201, kMulBlank = 0x00BE;
constexpr std::uint16_t kInteger2 = 0x0002, kNumber2 = 0x0003, kNumber = 0x0203;
constexpr std::uint16_t kLabel2 = 0x0004, kLabel = 0x0204, kRString = 0x00D6, kLabelSst = 0x00FD;
constexpr std::uint16_t kBoolErr2 = 0x0005, kBoolErr = 0x0205;
constexpr std::uint16_t kFormula2 = 0x0006, kFormula3 = 0x0206, kFormula = 0x0406;
constexpr std::uint16_t kString2 = 0x0007, kString = 0x0207;
constexpr std::uint16_t kRk = 0x027E, kRk5 = 0x007E, kMulRk = 0x00BD;
constexpr std::uint16_t kRow2 = 0x0008, kRow = 0x0208;
constexpr std::uint16_t kColWidth = 0x0024, kColInfo = 0x007D, kDefColWidth = 0x0055, kDefaultRowHeight2 = 0x0025;
constexpr std::uint16_t kFont = 0x0031, kFont3 = 0x0231, kFontColor = 0x0045;
constexpr std::uint16_t kFormat2 = 0x001E, kFormat = 0x041E;
constexpr std::uint16_t kXf2 = 0x0043, kXf3 = 0x0243, kXf4 = 0x0443, kXf = 0x00E0;
constexpr std::uint16_t kPalette = 0x0092, kSst = 0x00FC, kPassword = 0x0013, kFilePass = 0x002F;
constexpr std::uint16_t kBoundSheet = 0x0085, kObj = 0x005D, kImData = 0x007F, kContinue = 0x003C;
constexpr std::uint16_t kBof = 0x0809, kEof = 0x000A;
} // namespace rec

// The cell style of an XF record, in the renderer's terms.
struct CellStyle {
    int formatIndex = 0;
    int fontIndex = 0;
    int fill = -1; // palette index, -1 none
    bool hidden = false;
    int align = 0; // 0 general, 1 left, 2 centre, 3 right
    int valign = 2; // 0 top, 1 centre, 2 bottom
    bool wrap = false;
    int borderStyle[4] = {0, 0, 0, 0}; // bottom, top, left, right
    int borderColour[4] = {0, 0, 0, 0};
};

// A FONT record in LOGFONT terms.
struct CellFont {
    int heightTwips = 200;
    bool bold = false, italic = false, underline = false, strikeout = false;
    int colour = -1; // palette index, -1 black
    std::string face = "Arial";
};

class BiffWorkbook {
public:
    BiffWorkbook(const std::uint8_t* bytes, std::size_t size);

    const std::uint8_t* Data() const { return m_data; }
    std::size_t Size() const { return m_size; }
    int Kind() const { return m_kind; }

    // The record at `offset`; false when its header or body is not all
    // inside the buffer.
    bool RecordAt(std::size_t offset, BiffRecord* record) const;
    // The offset of the record after the next EOF from `offset`, or Size().
    std::size_t SkipToEof(std::size_t offset) const;
    // For a BOF met inside the sheet that starts at `sheetStart`: the
    // offset after the part it opens when that part is no worksheet (an
    // embedded chart), else 0 (read on).
    std::size_t PastNestedPart(const BiffRecord& bof, std::size_t sheetStart) const;

    // Worksheet `index` (charts and other sheet kinds are not counted):
    // 0 visible, 1 to 3 hidden, -1 none; `offset` is its BOF. Single-sheet
    // files answer every index with their one sheet. `total` gets the
    // number of worksheets; `name` (when given) the sheet's name, at most
    // 60 characters in the ANSI code page.
    int FindSheet(int index, std::size_t* offset, std::string* name, int* total) const;

    // The text of a byte-length or word-length string at `at` of a record
    // body (`wideLength`: 16-bit length; `biff8`: option byte), at most
    // `limit` characters, UTF-16 turned into the ANSI code page.
    static std::string StringAt(const BiffRecord& r, std::size_t at, bool wideLength, bool biff8,
                                std::size_t limit = 255);

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    int m_kind;
};

// What one walk over the records collects: the offsets of the first 100
// XF and FORMAT records, the first FONT, the last FONTCOLOR and the first
// SST record, and the palette. The renderer and the text engine share it.
class WalkTables {
public:
    static constexpr int kTableSize = 100;
    static constexpr int kPaletteSize = 64;

    explicit WalkTables(const BiffWorkbook& book);

    // Takes in the records it keeps; true when the record was one of them.
    bool Note(const BiffRecord& r);
    void NoteBof(const BiffRecord& r);

    bool Biff8() const { return m_biff8; }
    int Kind() const { return m_book.Kind(); }
    int FormatCount() const { return m_formatCount; }

    // The XF of `index`; false when the index is at or beyond the XF records
    // seen or its record cannot be reached.
    bool Style(int index, CellStyle* style) const;
    CellFont Font(int index) const;
    // The number format code of `formatIndex`; false when the index is
    // unusable (BIFF2-4: 100 or more, or beyond the formats seen).
    bool FormatCode(int formatIndex, std::string* code) const;
    // Shared string `index` with its formatting runs (character position,
    // font index); false when it is not inside the SST record.
    bool SharedString(std::uint32_t index, std::string* text, std::vector<std::pair<int, int>>* runs) const;
    // RGB of palette entry `index` (0x00BBGGRR), black outside the palette.
    std::uint32_t Colour(int index) const;
    int FontColour2() const { return m_fontColour2; }

private:
    const BiffWorkbook& m_book;
    bool m_biff8 = false;
    std::size_t m_xf[kTableSize] = {};
    int m_xfCount = 0;
    std::size_t m_format[kTableSize] = {};
    int m_formatCount = 0;
    std::size_t m_firstFont = 0;
    bool m_haveFont = false;
    int m_fontColour2 = 0;
    std::size_t m_sst = 0;
    bool m_haveSst = false;
    std::uint32_t m_palette[kPaletteSize];
};

} // namespace lumen::sheets
