// Every offset read from the file is checked against the buffer before it
// is followed, and every walk moves forward by at least a record header.
#include "lumen/sheets/biffworkbook.h"

#include <algorithm>
#include <cstring>

namespace lumen::sheets {
namespace {

// Windows-1252 for the characters it has above 0x7F that UTF-16 puts
// elsewhere; everything else outside Latin-1 becomes "?".
char AnsiOf(std::uint16_t c) {
    // These ranges have the same values in both encodings. NUL is caught here too, so it cannot
    // match the zeros that mark unassigned places in the table.
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return static_cast<char>(c);
    static const std::uint16_t k1252[32] = {0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                            0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017D, 0,
                                            0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                            0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};
    // The position in the table gives the byte: 0x20AC at index 0 becomes 0x80, and 0x2019 at
    // index 18 becomes 0x92.
    for (int i = 0; i < 32; ++i)
        if (k1252[i] == c)
            return static_cast<char>(0x80 + i);
    return '?';
}

// Turns 0xRRGGBB into the GDI order with red in the low byte: 0x8080FF becomes 0xFF8080.
constexpr std::uint32_t Rgb(std::uint32_t hex) {
    return (hex >> 16 & 0xFF) | (hex & 0xFF00) | (hex & 0xFF) << 16;
}

// Entries 8 to 15 repeat the first eight. A palette record in the file replaces entries from 8 on,
// so indexes 0 to 7 keep these colours.
const std::uint32_t kDefaultPalette[64] = {
    Rgb(0x000000), Rgb(0xFFFFFF), Rgb(0xFF0000), Rgb(0x00FF00), Rgb(0x0000FF), Rgb(0xFFFF00), Rgb(0xFF00FF),
    Rgb(0x00FFFF), Rgb(0x000000), Rgb(0xFFFFFF), Rgb(0xFF0000), Rgb(0x00FF00), Rgb(0x0000FF), Rgb(0xFFFF00),
    Rgb(0xFF00FF), Rgb(0x00FFFF), Rgb(0x800000), Rgb(0x008000), Rgb(0x000080), Rgb(0x808000), Rgb(0x800080),
    Rgb(0x008080), Rgb(0xC0C0C0), Rgb(0x808080), Rgb(0x8080FF), Rgb(0x802060), Rgb(0xFFFFC0), Rgb(0xA0E0E0),
    Rgb(0x600080), Rgb(0xFF8080), Rgb(0x0080C0), Rgb(0xC0C0FF), Rgb(0x000080), Rgb(0xFF00FF), Rgb(0xFFFF00),
    Rgb(0x00FFFF), Rgb(0x800080), Rgb(0x008000), Rgb(0x008080), Rgb(0x0000FF), Rgb(0x00CCFF), Rgb(0x69FFFF),
    Rgb(0xCCFFCC), Rgb(0xFFFF99), Rgb(0xA6CAF0), Rgb(0xCC99CC), Rgb(0xCC99FF), Rgb(0xE3E3E3), Rgb(0x3366FF),
    Rgb(0x33CCCC), Rgb(0x339933), Rgb(0x999933), Rgb(0x996633), Rgb(0x996666), Rgb(0x666699), Rgb(0x969696),
    Rgb(0x3333CC), Rgb(0x336666), Rgb(0x003300), Rgb(0x333300), Rgb(0x663300), Rgb(0x993366), Rgb(0x333399),
    Rgb(0x424242),
};

bool IsXf(std::uint16_t type) {
    return type == rec::kXf2 || type == rec::kXf3 || type == rec::kXf4 || type == rec::kXf;
}
bool IsFont(std::uint16_t type) {
    return type == rec::kFont || type == rec::kFont3;
}
bool IsFormat(std::uint16_t type) {
    return type == rec::kFormat2 || type == rec::kFormat;
}

} // namespace

// The first record must be a BOF, whose low type byte is 0x09 and whose high byte gives the
// version: bytes 09 08 give 5. Kind 5 covers BIFF8 as well; the version word in the BOF body tells
// the two apart later.
int WorkbookKind(const std::uint8_t* bytes, std::size_t size) {
    if (!bytes || size < 4 || bytes[0] != 0x09)
        return 0;
    switch (bytes[1]) {
    case 0x00: return 2;
    case 0x02: return 3;
    case 0x04: return 4;
    case 0x08: return 5;
    default: return 0;
    }
}

double DecodeRk(std::uint32_t rk) {
    double value;
    // Bit 1 marks a 30-bit signed integer and bit 0 a division by 100. For 49383 the shift gives
    // 12345, and the set low bit makes it 123.45. The shift is done on the signed type so that
    // negative numbers stay negative.
    if (rk & 2) {
        value = static_cast<double>(static_cast<std::int32_t>(rk) >> 2);
    } else {
        // Otherwise the upper 30 bits are the top of an IEEE double whose remaining bits are zero:
        // 0x3FF00000 gives 1.0.
        const std::uint64_t bits = static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32;
        std::memcpy(&value, &bits, sizeof value);
    }
    return rk & 1 ? value * 0.01 : value;
}

// The buffer is not copied and must outlive this object. A null pointer forces the size to 0,
// which makes RecordAt refuse every offset.
BiffWorkbook::BiffWorkbook(const std::uint8_t* bytes, std::size_t size)
    : m_data(bytes), m_size(bytes ? size : 0), m_kind(WorkbookKind(bytes, size)) {}

// All access to records goes through this check. It compares by subtracting from what is left, so
// a huge offset or length cannot overflow into a valid one. On failure the caller's record is
// untouched.
bool BiffWorkbook::RecordAt(std::size_t offset, BiffRecord* r) const {
    if (offset > m_size || m_size - offset < 4)
        return false;
    const std::uint16_t length = U16At(m_data + offset + 2);
    if (m_size - offset - 4 < length)
        return false;
    r->type = U16At(m_data + offset);
    r->offset = offset;
    r->length = length;
    r->body = m_data + offset + 4;
    return true;
}

// The result lies just past the EOF record. Without one it is the buffer's size, where RecordAt
// fails and the caller's walk ends.
std::size_t BiffWorkbook::SkipToEof(std::size_t offset) const {
    BiffRecord r;
    while (RecordAt(offset, &r)) {
        offset = r.Next();
        if (r.type == rec::kEof)
            return offset;
    }
    return m_size;
}

// A part embedded in a sheet has its own EOF, which would otherwise look like the end of the
// sheet. The result 0 means that nothing is skipped; it cannot be a real target, since one always
// lies beyond the BOF's header.
std::size_t BiffWorkbook::PastNestedPart(const BiffRecord& bof, std::size_t sheetStart) const {
    if (bof.offset == sheetStart || m_kind != 5)
        return 0;
    const std::uint16_t kind = bof.Word(2);
    return kind == 5 || kind == 0x10 ? 0 : SkipToEof(bof.Next());
}

std::string BiffWorkbook::StringAt(const BiffRecord& r, std::size_t at, bool wideLength, bool biff8,
                                   std::size_t limit) {
    // The count is in characters, not bytes, and so is the limit. BIFF8 strings have an options
    // byte after the count, whose lowest bit says that each character takes two bytes.
    std::size_t count = wideLength ? r.Word(at) : r.Byte(at);
    at += wideLength ? 2 : 1;
    bool wide = false;
    if (biff8) {
        wide = r.Byte(at) & 1;
        ++at;
    }
    count = std::min(count, limit);
    std::string out;
    out.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t p = at + (wide ? 2 * i : i);
        // A count larger than the record allows yields the characters that fit. A wide character
        // at position 7 needs a record of at least 9 bytes.
        if (p + (wide ? 2 : 1) > r.length)
            break;
        out.push_back(wide ? AnsiOf(U16At(r.body + p)) : static_cast<char>(r.body[p]));
    }
    return out;
}

int BiffWorkbook::FindSheet(int index, std::size_t* offset, std::string* name, int* total) const {
    int count = 0;
    int found = -1;
    std::size_t at = 0;
    bool biff8 = false;
    BiffRecord r;
    while (RecordAt(at, &r)) {
        // A file with an older BOF type is one sheet without a sheet list. Every index then gets
        // the same answer: offset 0, an empty name and a total of 1.
        if (IsBofType(r.type) && r.type != rec::kBof) {
            if (offset)
                *offset = 0;
            if (name)
                name->clear();
            if (total)
                *total = 1;
            return 0;
        }
        // This has to be known before the sheet entries are reached, because it decides how their
        // names are decoded.
        if (r.type == rec::kBof && r.Word(0) == 0x0600)
            biff8 = true;
        // Entries of another type are passed over without using up an index, so index and total
        // count only those with a zero type byte.
        if (r.type == rec::kBoundSheet && r.Byte(5) == 0) {
            // The walk goes on after the hit, since the total needs the remaining entries too.
            if (count == index) {
                const std::size_t bof = r.Long(0);
                // A BOF that points outside the workbook is no sheet.
                BiffRecord sheetBof;
                if (RecordAt(bof, &sheetBof) && (sheetBof.type & 0xFF) == 0x09) {
                    // The two low bits of the state byte become the result, so 0 is a sheet that
                    // was found and only -1 means none.
                    found = r.Byte(4) & 3;
                    if (offset)
                        *offset = bof;
                    if (name)
                        *name = StringAt(r, 6, false, biff8, 60);
                }
            }
            // An entry with a bad BOF still counts. The indexes of later sheets do not shift, and
            // asking for the bad one gives -1.
            ++count;
        }
        if (r.type == rec::kEof)
            break;
        at = r.Next();
    }
    if (total)
        *total = count;
    return found;
}

WalkTables::WalkTables(const BiffWorkbook& book) : m_book(book) {
    // Each walk gets its own copy, so colours read from one file do not carry over to another
    // walk.
    std::copy(std::begin(kDefaultPalette), std::end(kDefaultPalette), m_palette);
}

// Call this for the BOF records before asking for styles, fonts, formats or strings: BIFF5 and
// BIFF8 share kind 5, and only this flag chooses between their layouts. Once set it stays set.
void WalkTables::NoteBof(const BiffRecord& r) {
    if (r.type == rec::kBof && r.Word(0) == 0x0600)
        m_biff8 = true;
}

// Only offsets are kept, and the contents are decoded on request. True tells the walk that the
// record was one of these and needs no further handling.
bool WalkTables::Note(const BiffRecord& r) {
    if (IsXf(r.type)) {
        // The count runs on past the table, unlike the format count, because Style can still reach
        // later XF records from the last stored offset. It stops at the largest int so that it
        // cannot overflow.
        if (m_xfCount < kTableSize)
            m_xf[m_xfCount] = r.offset;
        if (m_xfCount < 0x7FFFFFFF)
            ++m_xfCount;
        return true;
    }
    if (IsFormat(r.type)) {
        if (m_formatCount < kTableSize)
            m_format[m_formatCount++] = r.offset;
        return true;
    }
    if (IsFont(r.type)) {
        // The first offset is enough: Font steps forward from it record by record.
        if (!m_haveFont) {
            m_firstFont = r.offset;
            m_haveFont = true;
        }
        return true;
    }
    if (r.type == rec::kFontColor) {
        m_fontColour2 = r.Word(0);
        return true;
    }
    if (r.type == rec::kSst) {
        if (!m_haveSst) {
            m_sst = r.offset;
            m_haveSst = true;
        }
        return true;
    }
    if (r.type == rec::kPalette) {
        // Colours for indexes 8 on: the palette ends at 64 entries.
        const int count = std::min<int>(r.Word(0), kPaletteSize - 8);
        // The count in the record is not relied on alone; each entry must also lie inside it. With
        // a length of 10 the entries at 2 and 6 are read and the loop stops at the third.
        for (int i = 0; i < count && 2u + 4u * i + 3 < r.length; ++i) {
            const std::uint8_t* c = r.body + 2 + 4 * i;
            m_palette[8 + i] = c[0] | c[1] << 8 | c[2] << 16;
        }
        return true;
    }
    return false;
}

std::uint32_t WalkTables::Colour(int index) const {
    return index >= 0 && index < kPaletteSize ? m_palette[index] : 0;
}

// The result is false for an index the file does not have or a record that cannot be read, and the
// caller's style is then unchanged. Otherwise it starts from defaults and gets the fields of the
// file's version.
bool WalkTables::Style(int index, CellStyle* s) const {
    if (index < 0 || index >= m_xfCount)
        return false;
    BiffRecord r;
    if (index < kTableSize) {
        if (!m_book.RecordAt(m_xf[index], &r))
            return false;
    } else {
        // Past the table: one record per index from the hundredth XF.
        if (!m_book.RecordAt(m_xf[kTableSize - 1], &r))
            return false;
        // This relies on the XF records standing back to back. Index 102 starts at the stored
        // record 99 and takes three steps; the type check afterwards catches a walk that ran into
        // other records.
        for (int i = kTableSize - 1; i < index; ++i)
            if (!m_book.RecordAt(r.Next(), &r))
                return false;
        if (!IsXf(r.type))
            return false;
    }
    *s = CellStyle();
    const int kind = m_book.Kind();
    if (kind == 2) {
        // BIFF2 packs the format number into the low five bits of the byte that also holds the
        // hidden flag. No borders are read, so they keep their defaults.
        s->fontIndex = r.Byte(0);
        s->formatIndex = r.Byte(2) & 0x1F;
        s->hidden = r.Byte(2) & 0x80;
        s->align = r.Byte(3) & 3;
    } else if (kind == 3 || kind == 4) {
        s->fontIndex = r.Byte(0);
        s->formatIndex = r.Byte(1);
        s->hidden = r.Byte(2) & 2;
        s->align = r.Byte(4) & 7;
        s->wrap = r.Byte(4) & 8;
        s->valign = kind == 4 ? (r.Byte(4) >> 4 & 3) : 2;
        // Border slots are bottom, top, left, right in all versions. Here each takes one byte,
        // style in the low three bits and colour in the upper five: 0x51 is style 1 and colour 10,
        // which the modulo makes 2.
        const std::uint16_t tl = r.Word(8), br = r.Word(10);
        // Only the first eight colours: the colour index is taken modulo 8.
        auto colour = [](int c) { return static_cast<int>(static_cast<std::int8_t>(c) % 8); };
        s->borderStyle[1] = tl & 7;
        s->borderColour[1] = colour(tl >> 3 & 0x1F);
        s->borderStyle[2] = tl >> 8 & 7;
        s->borderColour[2] = colour(tl >> 11 & 0x1F);
        s->borderStyle[0] = br & 7;
        s->borderColour[0] = colour(br >> 3 & 0x1F);
        s->borderStyle[3] = br >> 8 & 7;
        s->borderColour[3] = colour(br >> 11 & 0x1F);
    } else {
        s->fontIndex = r.Word(0);
        s->formatIndex = r.Word(2);
        s->hidden = r.Byte(4) & 2;
        s->align = r.Byte(6) & 3;
        s->wrap = r.Byte(6) & 8;
        s->valign = r.Byte(6) >> 4 & 7;
    }
    if (kind == 5 && !m_biff8) {
        // In BIFF5 the bottom border shares a word with the fill pattern. For 0x12C1 the pattern
        // is 1, the style 3 and the colour 9. The fill colour is taken only for pattern 1.
        const std::uint16_t fill = r.Word(8), w10 = r.Word(10), w12 = r.Word(12), w14 = r.Word(14);
        if ((w10 & 0x3F) == 1)
            s->fill = fill & 0x7F;
        s->borderStyle[0] = w10 >> 6 & 7;
        s->borderColour[0] = w10 >> 9 & 0x7F;
        s->borderStyle[1] = w12 & 7;
        s->borderStyle[2] = w12 >> 3 & 7;
        s->borderStyle[3] = w12 >> 6 & 7;
        s->borderColour[1] = w12 >> 9 & 0x7F;
        s->borderColour[2] = w14 & 0x7F;
        s->borderColour[3] = w14 >> 7 & 0x7F;
    } else if (kind == 5) {
        // BIFF8 gives each border style four bits: 0x2011 is style 1 left and right, none on top
        // and 2 at the bottom.
        const std::uint16_t styles = r.Word(10), lr = r.Word(12);
        const std::uint32_t tb = r.Long(14);
        s->borderStyle[2] = styles & 0xF;
        s->borderStyle[3] = styles >> 4 & 0xF;
        s->borderStyle[1] = styles >> 8 & 0xF;
        s->borderStyle[0] = styles >> 12 & 0xF;
        s->borderColour[2] = lr & 0x7F;
        s->borderColour[3] = lr >> 7 & 0x7F;
        s->borderColour[1] = tb & 0x7F;
        s->borderColour[0] = tb >> 7 & 0x7F;
        // The fill pattern sits in the top six bits of this double word; with any pattern but 1
        // the fill keeps its default.
        if ((tb >> 26 & 0x3F) == 1)
            s->fill = r.Byte(18) & 0x7F;
    }
    // The bit fields can hold up to 7 in kind 5 and 3 in BIFF4; anything above 2 is treated as 2.
    if (s->valign > 2)
        s->valign = 2;
    return true;
}

CellFont WalkTables::Font(int index) const {
    CellFont f;
    // Whenever the font cannot be reached, the caller gets a default CellFont and no error.
    if (!m_haveFont || index < 0)
        return f;
    // There is no font 4: index 5 is the fifth record.
    const int steps = index > 4 ? index - 1 : index;
    BiffRecord r;
    if (!m_book.RecordAt(m_firstFont, &r))
        return f;
    // The font records must follow each other directly. Indexes 4 and 5 both take four steps and
    // so reach the same record.
    for (int i = 0; i < steps; ++i)
        if (!m_book.RecordAt(r.Next(), &r) || !IsFont(r.type))
            return f;
    if (!IsFont(r.type))
        return f;
    const int kind = m_book.Kind();
    f.heightTwips = r.Word(0);
    const std::uint16_t options = r.Word(2);
    // BIFF2 styles are accepted from either byte of the options word. The colour comes from a
    // separate record, the last one noted, and is 0 when that is outside 0 to 7.
    if (kind == 2) {
        f.bold = options & 0x100 || options & 1;
        f.italic = options & 0x200 || options & 2;
        f.underline = options & 0x400 || options & 4;
        f.strikeout = options & 0x800 || options & 8;
        static const int kColours2[8] = {0, 1, 2, 3, 4, 5, 6, 7};
        f.colour = m_fontColour2 >= 0 && m_fontColour2 < 8 ? kColours2[m_fontColour2] : 0;
        f.face = BiffWorkbook::StringAt(r, 4, false, false, 31);
    } else if (kind == 3 || kind == 4) {
        f.bold = options & 1;
        f.italic = options & 2;
        f.underline = options & 4;
        f.strikeout = options & 8;
        f.colour = r.Word(4);
        f.face = BiffWorkbook::StringAt(r, 6, false, false, 31);
    } else {
        f.colour = r.Word(4);
        // Any weight other than 400 counts as bold, as does the old option bit.
        f.bold = r.Word(6) != 400 || options & 1;
        f.italic = options & 2;
        f.underline = r.Byte(10) != 0 || options & 4;
        f.strikeout = options & 8 || options & 0x800;
        // The limit of 31 characters leaves room for the NUL in the 32-byte face name of a GDI
        // LOGFONT.
        f.face = BiffWorkbook::StringAt(r, 14, false, m_biff8, 31);
    }
    return f;
}

// False can come back only for kinds 2 to 4. For the others a code is always found: index 14
// without a record of its own gives "m/d/yy", and 200 gives "General".
bool WalkTables::FormatCode(int formatIndex, std::string* code) const {
    static const char* const kBuiltIn[50] = {
        "General", "0", "0.00", "#,##0", "#,##0.00", "$#,##0_);($#,##0)", "$#,##0_);[Red]($#,##0)",
        "$#,##0.00_);($#,##0.00)", "$#,##0.00_);[Red]($#,##0.00)", "0%", "0.00%", "0.00E+00", "# ?/?", "# ??",
        "m/d/yy", "d-mmm-yy", "d-mmm", "mmm-yy", "h:mm AM/PM", "h:mm:ss AM/PM", "h:mm", "h:mm:ss", "m/d/yy h:mm",
        nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, "@", nullptr, nullptr, nullptr,
        nullptr, nullptr, "#,##0_);(#,##0)", "#,##0_);[Red](#,##0)", "#,##0.00_);(#,##0.00)",
        "#,##0.00_);[Red](#,##0.00)", "_(* #,##0_);_(* (#,##0);_(* \"-\"_);_(@_)",
        "_($* #,##0_);_($* (#,##0);_($* \"-\"_);_(@_)", "_(* #,##0.00_);_(* (#,##0.00);_(* \"-\"??_);_(@_)",
        "_($* #,##0.00_);_($* (#,##0.00);_($* \"-\"??_);_(@_)", "mm:ss", "[h]:mm:ss", "mm:ss.0", "##0.0E+0", "@"};
    const int kind = m_book.Kind();
    BiffRecord r;
    // In these versions the index is the position among the format records, so the file itself
    // must hold the code. BIFF4 has two more bytes before the string.
    if (kind >= 2 && kind <= 4) {
        if (formatIndex < 0 || formatIndex >= kTableSize || formatIndex >= m_formatCount)
            return false;
        if (!m_book.RecordAt(m_format[formatIndex], &r))
            return false;
        *code = BiffWorkbook::StringAt(r, kind == 4 ? 2 : 0, false, false);
        return true;
    }
    // From kind 5 on, each record names its own index, so a definition in the file is found before
    // the built-in code of the same number.
    for (int i = 0; i < m_formatCount; ++i)
        if (m_book.RecordAt(m_format[i], &r) && r.Word(0) == formatIndex) {
            *code = BiffWorkbook::StringAt(r, 2, m_biff8, m_biff8);
            return true;
        }
    // Second try: the index as a position, accepted only if the record there has 0 as its own
    // index.
    if (formatIndex >= 0 && formatIndex < m_formatCount && m_book.RecordAt(m_format[formatIndex], &r) &&
        r.Word(0) == 0) {
        *code = BiffWorkbook::StringAt(r, 2, m_biff8, m_biff8);
        return true;
    }
    // Indexes without a built-in code format as "General".
    *code = formatIndex >= 0 && formatIndex < 50 && kBuiltIn[formatIndex] ? kBuiltIn[formatIndex] : "General";
    return true;
}

// The strings differ in length and have no directory here, so each call walks from the first one
// up to the index, and the cost grows with it. Text and runs are cleared first and stay empty on
// failure.
bool WalkTables::SharedString(std::uint32_t index, std::string* text, std::vector<std::pair<int, int>>* runs) const {
    text->clear();
    if (runs)
        runs->clear();
    BiffRecord r;
    if (!m_haveSst || !m_book.RecordAt(m_sst, &r) || index >= r.Long(4))
        return false;
    std::size_t at = 8;
    for (std::uint32_t k = 0;; ++k) {
        if (at + 3 > r.length)
            return false;
        const std::size_t count = r.Word(at);
        const std::uint8_t options = r.Byte(at + 2);
        at += 3;
        std::size_t runCount = 0;
        // The optional fields stand in this order before the characters: a two-byte run count,
        // then a four-byte phonetic size. The data they describe comes after the characters.
        if (options & 8) {
            runCount = r.Word(at);
            at += 2;
        }
        std::size_t farEast = 0; // phonetic data after the runs
        if (options & 4) {
            farEast = r.Long(at);
            at += 4;
        }
        const std::size_t bytes = count * (options & 1 ? 2 : 1);
        // The walk stops at the first string that does not fit into the record, even when the
        // wanted index lies further on.
        if (at + bytes > r.length)
            return false; // continues in a CONTINUE record
        if (k == index) {
            text->reserve(count);
            for (std::size_t i = 0; i < count; ++i)
                text->push_back(options & 1 ? AnsiOf(U16At(r.body + at + 2 * i)) : static_cast<char>(r.body[at + i]));
            // Each run is four bytes, a character position and a font index, placed right after
            // the text. Runs beyond the record's end are dropped while the text is still returned.
            if (runs)
                for (std::size_t i = 0; i < runCount && at + bytes + 4 * i + 4 <= r.length; ++i)
                    runs->emplace_back(r.Word(at + bytes + 4 * i), r.Word(at + bytes + 4 * i + 2));
            return true;
        }
        // Five one-byte characters with two runs, starting at 8: the header and run count lead to
        // 13, then 5 + 8 bytes to 26, where the next string begins.
        at += bytes + 4 * runCount + farEast;
    }
}

} // namespace lumen::sheets
