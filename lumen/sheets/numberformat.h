// Excel number format codes applied to a cell's value or label: sections,
// digit places, grouping and scaling, percentages, fractions, scientific
// notation, dates and times with the locale's names, literals and fills.
// Also the number helpers the other sheet formats share: separator
// localisation, thousands grouping and a bounded printf into a string.
//
// Threads: any (no state of its own).
#pragma once

#include <cstddef>
#include <string>

namespace lumen::sheets {

// The locale the formats follow: the first characters of the monetary
// separators, German date forms (primary language 7) and the names of the
// months (January first) and days (Sunday first), without user overrides.
struct NumberLocale {
    char decimal = '.';
    char thousands = ',';
    bool german = false;
    std::string months[12], monthAbbrevs[12], days[7], dayAbbrevs[7];
};
// English names and separators.
NumberLocale EnglishLocale();

// printf into a string of any length (1e308 with "%f" is 309 digits).
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// "," to the thousands and "." to the decimal separator, in one pass.
void LocaliseSeparators(std::string* text, const NumberLocale& locale);
// Thousands separators (",") between the groups of the integer digits of a
// number text ("-1234567.5" -> "-1,234,567.5").
std::string GroupThousands(const std::string& number);

struct FormattedCell {
    std::string text;
    bool fill = false; // fillChar across the column, text right-aligned over it
    char fillChar = ' ';
    bool negativeInRed = false;
};

// The shown text of a value (`isLabel` false) or of the label `label` under
// `code`; false when nothing is shown (dates before 1970 or after 2038).
bool FormatExcelValue(const std::string& code, bool isLabel, const std::string& label, double value,
                      const NumberLocale& locale, FormattedCell* out);

// Places `text` at column position `position` of a line of `lineLength`
// characters: left-aligned (align 1) or when longer than `width` at the
// column's start, right-aligned (3) at width - length, centred (2) at
// (width - length) / 2; nothing past the line's end. The position after the
// last character written, or `position` when nothing was.
std::size_t PlaceCellText(char* line, std::size_t lineLength, std::size_t position, const std::string& text,
                          int align, int width);
// A formatted cell placed the same way (a fill first, then the text right-aligned).
std::size_t PlaceFormattedCell(char* line, std::size_t lineLength, std::size_t position, const FormattedCell& cell,
                               int align, int width);

} // namespace lumen::sheets
