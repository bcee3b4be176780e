// One pass over the chosen section, character by character; digits wait as
// a pending number until the next other token prints them.
#include "lumen/sheets/numberformat.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <vector>

namespace lumen::sheets {
namespace {

// Turns a cell's value and its Excel format code into display text, and writes such text into a
// fixed-length character line. FormatExcelValue picks a section of the code by sign, zero or
// label, answers General and plain labels itself, and hands other sections to a one-use
// SectionPrinter. Run collects digit placeholders as state that Flush, Scientific or Fraction
// prints and clears, and reads dates and times through a cached breakdown. Plain numbers are built
// with "." and "," and pass through LocaliseSeparators last, so grouping and trimming see one
// fixed form. PlaceFormattedCell and PlaceCellText need only the finished text.
bool EqualsNoCase(const std::string& a, const char* b) {
    const std::size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (std::size_t i = 0; i < n; ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// Matches the whole code, ignoring case, so a code with further sections or extra literals comes
// back unchanged. The replacements are themselves format codes that Run interprets later.
std::string GermanForm(const std::string& code) {
    static const struct {
        const char* from;
        const char* to;
    } kForms[] = {{"m/d/yy", "dd.mm.yy"},
                  {"d-mmm-yy", "dd. mmm yy"},
                  {"d\\-mmm\\-yy", "dd. mmm yy"},
                  {"d-mmm", "dd. mmm"},
                  {"d\\-mmm", "dd. mmm"},
                  {"mmm-yy", "mmm yy"},
                  {"mmm\\-yy", "mmm yy"},
                  {"m/d/yy h:mm", "dd.mm.yy hh:mm"},
                  {"m/d/yy\\ h:mm", "dd.mm.yy hh:mm"},
                  {"h:mm:ss", "hh:mm:ss"},
                  {"h:mm", "hh:mm"}};
    for (const auto& f : kForms)
        if (EqualsNoCase(code, f.from))
            return f.to;
    return code;
}

// The non-empty runs between ";".
std::vector<std::string> Tokens(const std::string& code) {
    std::vector<std::string> tokens;
    std::size_t start = 0;
    while (start <= code.size()) {
        std::size_t end = code.find(';', start);
        if (end == std::string::npos)
            end = code.size();
        if (end > start)
            tokens.push_back(code.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

std::string Two(int n) {
    return Printf("%02d", n);
}

// Whole seconds since 1970 of a date serial (days since 1899-12-30) or a
// time of day; false when the C library's 32-bit range cannot hold it.
bool BreakDown(double value, bool round, std::tm* tm) {
    // 25569 is the serial of 1970-01-01, so 25570.5 gives 1.5 * 86400 = 129600 seconds, noon on 2
    // January 1970. A value below 1 has no day part: 0.5 gives 43200, which is 12:00.
    const double seconds = value >= 1 ? (value - 25569.0) * 86400.0 : value * 86400.0;
    const double whole = round ? std::floor(seconds + 0.5) : std::trunc(seconds);
    // The negated comparison also rejects NaN, for which a plain "whole < 0" would be false.
    // Serials from 1 up to 25568 end here too, as they lie before 1970.
    if (!(whole >= 0) || whole > 2147483647.0)
        return false;
    const std::time_t t = static_cast<std::time_t>(whole);
    return gmtime_r(&t, tm) != nullptr;
}

// Serves one Run only: scaling changes m_value and the finished text is moved out of m_out. The
// section, label and locale are held by reference and must outlive the printer.
class SectionPrinter {
public:
    SectionPrinter(const std::string& section, bool isLabel, const std::string& label, double value,
                   const NumberLocale& locale)
        : m_s(section), m_label(label), m_isLabel(isLabel), m_value(value), m_locale(locale) {}

    bool Run(FormattedCell* out);

private:
    // Gives '\0' past the end, which matches no format character, so the lookahead loops stop
    // there without bounds checks of their own.
    char At(std::size_t i) const { return i < m_s.size() ? m_s[i] : '\0'; }
    // Breaks the value down on first use and keeps the result for later tokens. Whoever changes
    // m_rounded must clear m_haveTime, or the old breakdown stays in use.
    bool Time(std::tm* tm) {
        if (!m_haveTime) {
            if (!BreakDown(m_value, m_rounded, &m_tm))
                return false;
            m_haveTime = true;
        }
        *tm = m_tm;
        return true;
    }
    void Flush();
    void Scientific(std::size_t* i);
    void Fraction(std::size_t* i);
    // Looks ahead for an A or P followed by M, in either case, because the hour is printed before
    // the marker is reached and must already be in 12-hour form.
    bool AmPmFollows(std::size_t from) const {
        for (std::size_t j = from; j + 1 < m_s.size(); ++j) {
            const char a = m_s[j], b = m_s[j + 1];
            if ((a == 'A' || a == 'P' || a == 'a' || a == 'p') && (b == 'M' || b == 'm'))
                return true;
        }
        return false;
    }
    void ResetNumber() {
        m_pending = m_point = m_grouping = false;
        m_intZeros = m_intPlaces = m_decimals = 0;
    }

    const std::string& m_s;
    const std::string& m_label;
    bool m_isLabel;
    // Changed during the run: "%" multiplies it by 100 and a scaling comma divides it by 1000, so
    // digits printed afterwards see the scaled value.
    double m_value;
    const NumberLocale& m_locale;
    std::string m_out;
    bool m_pending = false, m_point = false, m_grouping = false;
    // m_intPlaces counts each placeholder before the point, m_intZeros only the "0" ones, which
    // force padding. "#,##0" gives 4 places and 1 zero.
    int m_intZeros = 0, m_intPlaces = 0, m_decimals = 0;
    // Once set, these stay set for the rest of the section. They decide whether "m" means minutes,
    // whether "s" means seconds, and whether "." is literal text.
    bool m_timeToken = false, m_dateToken = false;
    bool m_haveTime = false, m_rounded = false;
    std::tm m_tm{};
};

// Prints the pending number, if there is one, and clears the state so that it is not printed
// twice. Run calls it before each literal or date token and once more at the end.
void SectionPrinter::Flush() {
    if (!m_pending)
        return;
    std::string number;
    if (m_point) {
        // The width covers the forced integer digits, the decimals and the point itself: "00.00"
        // gives 2 + 2 + 1 = 5, so 3.5 prints as "03.50".
        number = Printf("%0*.*f", m_intZeros + m_decimals + 1, m_decimals, m_value);
    } else if (m_intZeros) {
        number = Printf("%0*.0f", m_intZeros, m_value);
    } else {
        // A mixed fraction shows its whole part, not a rounded one.
        const bool fraction = m_s.find('/') != std::string::npos;
        const double whole = std::trunc(m_value);
        // With no forced zero, a zero whole part prints no digit. In a mixed fraction a value
        // between -1 and 0 leaves just "-", because Fraction works on the absolute value and would
        // lose the sign: -0.5 under "# ?/?" becomes "- 1/2".
        if (whole != 0)
            number = fraction ? Printf("%.0f", whole) : Printf("%.0f", m_value);
        else if (m_value < 0 && m_value > -1)
            number = "-";
    }
    // Grouping has to come before localising, since GroupThousands inserts "," and stops at the
    // first character after the digits.
    if (m_grouping)
        number = GroupThousands(number);
    LocaliseSeparators(&number, m_locale);
    m_out += number;
    ResetNumber();
}

// Prints mantissa and exponent for the placeholders gathered so far, entered with *i on the "E".
// With "##0.0E+0" there are 3 integer digits and 1 decimal, so 12300 yields the digits 1230 and
// exponent 4, which becomes "123.0E+2".
void SectionPrinter::Scientific(std::size_t* i) {
    const int intDigits = std::max(1, m_intPlaces);
    const int decimals = m_intZeros > 0 || m_point ? m_decimals : 0;
    // 17 significant digits are enough to identify a double, so more would add no information.
    const int kept = std::min(intDigits + decimals, 17);
    // Letting printf round before the digits are split carries an overflow into the exponent:
    // 9.996 with 3 digits becomes 1.00e+01, not 10.00e+00.
    const std::string e = Printf("%.*e", kept - 1, std::fabs(m_value));
    std::string digits;
    int exponent = 0;
    for (std::size_t k = 0; k < e.size(); ++k) {
        if (e[k] >= '0' && e[k] <= '9')
            digits.push_back(e[k]);
        else if (e[k] == 'e') {
            exponent = std::atoi(e.c_str() + k + 1);
            break;
        }
    }
    digits.resize(static_cast<std::size_t>(kept), '0');
    if (m_value < 0)
        m_out += '-';
    m_out += digits.substr(0, static_cast<std::size_t>(intDigits));
    if (decimals > 0) {
        m_out += m_locale.decimal;
        m_out += digits.substr(static_cast<std::size_t>(intDigits));
    }
    // printf puts one digit before the point. Each further integer digit shown lowers the exponent
    // by one, and zero is set apart because it would otherwise show a negative exponent under a
    // wide mantissa.
    exponent = m_value == 0 ? 0 : exponent + 1 - intDigits;
    m_out += m_s[*i];
    const char sign = At(*i + 1);
    // "E+" prints a sign for either direction, while "E-" prints one only for a negative exponent.
    if (sign == '+' || sign == '-') {
        if (sign == '+')
            m_out += exponent < 0 ? '-' : '+';
        else if (exponent < 0)
            m_out += '-';
        std::size_t j = *i + 2;
        int places = 0;
        while (At(j) == '0' || At(j) == '#') {
            // Only "0" adds to the minimum width; "#" is consumed without padding. Exponent 4
            // prints as "04" for "E+00" and as "4" for "E+#".
            places += At(j) == '0';
            ++j;
        }
        m_out += Printf("%0*d", places, std::abs(exponent));
        *i = j - 1;
    }
    ResetNumber();
}

void SectionPrinter::Fraction(std::size_t* i) {
    int before = std::max(1, m_intPlaces + m_decimals);
    std::size_t j = *i + 1;
    int after = 0;
    while (At(j) == '0' || At(j) == '#' || At(j) == '?') {
        ++after;
        ++j;
    }
    // At most five digits: 10^5 denominators, one rounding each.
    const int m = std::min(std::max(before, after), 5);
    std::int64_t limit = 1;
    for (int k = 0; k < m; ++k)
        limit *= 10;
    const double fraction = std::fabs(m_value - std::trunc(m_value));
    std::int64_t bestN = 1, bestD = 2;
    double bestError = 2.0;
    for (std::int64_t d = 2; d < limit; ++d) {
        std::int64_t n = std::llround(fraction * static_cast<double>(d));
        n = std::clamp<std::int64_t>(n, 1, d - 1);
        const double error = std::fabs(fraction - static_cast<double>(n) / static_cast<double>(d));
        // The strict comparison keeps the smallest denominator among equals, so 0.75 stays 3/4 and
        // is not replaced by 6/8.
        if (error < bestError) {
            bestError = error;
            bestN = n;
            bestD = d;
        }
    }
    m_out += Printf("%lld/%lld", static_cast<long long>(bestN), static_cast<long long>(bestD));
    ResetNumber();
    *i = j - 1;
}

// The first switch handles characters that extend or finish the pending number and moves on with
// continue. Whatever breaks out of it ends the number, so Flush runs before the second switch adds
// literals, dates and times. On false, out->text has not been assigned, though the fill fields may
// have been.
bool SectionPrinter::Run(FormattedCell* out) {
    const std::size_t n = m_s.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = m_s[i];
        switch (c) {
        case '0':
            if (m_point)
                ++m_decimals;
            else
                ++m_intZeros, ++m_intPlaces;
            m_pending = true;
            continue;
        case '#':
        case '?':
            if (m_point)
                ++m_decimals;
            else
                ++m_intPlaces;
            m_pending = true;
            continue;
        case ',':
            // A comma before "0" or "#" asks for grouping. One after the digits scales instead,
            // once per comma: 1234567 under "0.0,," is divided twice and prints as "1.2".
            if (At(i + 1) == '0' || At(i + 1) == '#') {
                m_grouping = true;
            } else if (m_pending) {
                m_value /= 1000.0;
            } else {
                m_out += c;
            }
            continue;
        case '.':
            // In dates ("dd.mm.yy") and after times the point is literal.
            if (m_timeToken || m_dateToken) {
                Flush();
                m_out += '.';
            } else {
                m_point = m_pending = true;
            }
            continue;
        case '%':
            // Scaling must precede Flush, because the digits waiting are those of the percentage:
            // 0.25 under "0%" prints "25%".
            m_value *= 100.0;
            Flush();
            m_out += '%';
            continue;
        case 'E':
        case 'e':
            if (m_pending) {
                Scientific(&i);
                continue;
            }
            break;
        case '/':
            if (m_pending) {
                Fraction(&i);
                continue;
            }
            Flush();
            // The German date separator replaces the slash only once a day, month or year has been
            // printed, so "d/m/yyyy" yields a form like "5.3.2020".
            m_out += m_dateToken && m_locale.german ? '.' : '/';
            continue;
        default: break;
        }
        Flush();
        switch (c) {
        case '\\':
            if (i + 1 < n)
                m_out += m_s[++i];
            break;
        // The character after "_" only names a width to leave free; one space stands in for it and
        // the character itself is skipped.
        case '_':
            m_out += ' ';
            ++i;
            break;
        case '"': {
            std::size_t end = m_s.find('"', i + 1);
            // An unclosed quote takes the rest of the section, and setting i to the end then stops
            // the loop.
            if (end == std::string::npos)
                end = n;
            m_out += m_s.substr(i + 1, std::min<std::size_t>(end - i - 1, 100));
            i = end;
            break;
        }
        case '*':
            out->fill = true;
            out->fillChar = i + 1 < n ? m_s[++i] : ' ';
            break;
        case '[': {
            std::size_t end = m_s.find(']', i);
            if (end == std::string::npos)
                end = n;
            // Other bracketed parts, such as colours, are dropped without output. For "[h]" a
            // value of 1.5 gives 36, where a plain "h" would give 12; the small addend keeps a
            // product a hair under a whole hour from losing that hour.
            if (EqualsNoCase(m_s.substr(i, end - i + 1), "[h]")) {
                // Whole hours elapsed, not rounded up.
                m_out += Printf("%.0f", std::floor(m_value * 24.0 + 1e-9));
                m_timeToken = true;
            }
            i = end;
            break;
        }
        case '@': m_out += m_label; break;
        case 'A':
        case 'a':
            if (At(i + 1) == 'M' || At(i + 1) == 'm') {
                std::tm tm;
                if (!Time(&tm))
                    return false;
                if (tm.tm_hour < 12) {
                    m_out += c;
                    m_out += m_s[i + 1];
                } else {
                    // The section's own spelling decides the case: a lower-case "p" anywhere in it
                    // selects "p".
                    m_out += m_s.find('p') != std::string::npos ? 'p' : 'P';
                    m_out += m_s[i + 1];
                }
                // Ends the section here, so the "/PM" that follows the marker is not printed as
                // text.
                i = n;
                break;
            }
            m_out += c;
            break;
        case 'h':
        case 'H': {
            std::tm tm;
            if (!Time(&tm))
                return false;
            int hour = tm.tm_hour;
            const bool two = At(i + 1) == 'h' || At(i + 1) == 'H';
            if (two)
                ++i;
            // Midnight becomes 12 and 13 becomes 1; noon stays 12.
            if (AmPmFollows(i + 1))
                hour = hour == 0 ? 12 : hour > 12 ? hour - 12 : hour;
            m_out += two ? Two(hour) : std::to_string(hour);
            m_timeToken = true;
            break;
        }
        case 'm':
        case 'M': {
            std::size_t run = 1;
            while (At(i + run) == 'm' || At(i + run) == 'M')
                ++run;
            // "m" means minutes after any time token, or when a ":" follows one or two letters on,
            // as in "mm:ss". In "m/d/yy h:mm" the first "m" is therefore the month and the later
            // pair the minutes.
            const bool minute = m_timeToken || At(i + 1) == ':' || At(i + 2) == ':';
            if (minute) {
                // From the first minutes on, seconds are rounded rather than cut, so a time stored
                // as 3719.9999 seconds shows minute 2 and not 1. The cached breakdown was made
                // with cut seconds and has to be dropped.
                if (!m_rounded) {
                    m_rounded = true;
                    m_haveTime = false;
                }
                std::tm tm;
                if (!Time(&tm))
                    return false;
                const bool two = run >= 2;
                m_out += two ? Two(tm.tm_min) : std::to_string(tm.tm_min);
                i += two ? 1 : 0;
                m_timeToken = true;
                break;
            }
            std::tm tm;
            if (!Time(&tm))
                return false;
            // tm_mon runs from 0 to 11, so it indexes the name tables directly but needs 1 added
            // when printed as a number.
            const int month = tm.tm_mon;
            if (run >= 4) {
                m_out += m_locale.months[month];
                i += 3;
            } else if (run == 3) {
                m_out += m_locale.monthAbbrevs[month];
                i += 2;
            } else if (run == 2) {
                m_out += Two(month + 1);
                i += 1;
            } else {
                m_out += std::to_string(month + 1);
            }
            m_dateToken = true;
            break;
        }
        case 's':
        case 'S': {
            // Without an earlier time token an "s" is ordinary text.
            if (!m_timeToken) {
                m_out += c;
                break;
            }
            std::tm tm;
            if (!Time(&tm))
                return false;
            const bool two = At(i + 1) == 's' || At(i + 1) == 'S';
            if (two)
                ++i;
            m_out += two ? Two(tm.tm_sec) : std::to_string(tm.tm_sec);
            break;
        }
        case 'd':
        case 'D': {
            std::tm tm;
            if (!Time(&tm))
                return false;
            std::size_t run = 1;
            while (run < 4 && (At(i + run) == 'd' || At(i + run) == 'D'))
                ++run;
            // tm_wday counts from Sunday as 0, so a locale's day tables must start with Sunday, as
            // EnglishLocale's do.
            if (run >= 4)
                m_out += m_locale.days[tm.tm_wday];
            else if (run == 3)
                m_out += m_locale.dayAbbrevs[tm.tm_wday];
            else if (run == 2)
                m_out += Two(tm.tm_mday);
            else
                m_out += std::to_string(tm.tm_mday);
            i += run - 1;
            m_dateToken = true;
            break;
        }
        case 'y':
        case 'Y': {
            std::size_t run = 1;
            while (run < 4 && (At(i + run) == 'y' || At(i + run) == 'Y'))
                ++run;
            // A single "y" is copied as text; two or more letters make a year.
            if (run < 2) {
                m_out += c;
                break;
            }
            std::tm tm;
            if (!Time(&tm))
                return false;
            const int year = tm.tm_year + 1900;
            if (run >= 4) {
                m_out += std::to_string(year);
                i += 3;
            } else {
                m_out += Two(year % 100);
                i += 1;
            }
            m_dateToken = true;
            break;
        }
        default: m_out += c; break;
        }
    }
    Flush();
    out->text = std::move(m_out);
    (void)m_isLabel;
    return true;
}

// Prints up to six decimals and trims trailing zeros, then a bare point: 2.5 goes from "2.500000"
// to "2.5", and 3 from "3.000000" to "3". Localising comes last because the trimming looks for
// ".".
std::string GeneralNumber(double value, const NumberLocale& locale) {
    std::string s = Printf("%f", value);
    if (s.find('.') != std::string::npos) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        if (!s.empty() && s.back() == '.')
            s.pop_back();
    }
    LocaliseSeparators(&s, locale);
    return s;
}

} // namespace

// Fills only the names, with Sunday and January first to match the C library's numbering.
// Abbreviations are the first three letters.
NumberLocale EnglishLocale() {
    static const char* const kMonths[12] = {"January", "February", "March",     "April",   "May",      "June",
                                            "July",    "August",   "September", "October", "November", "December"};
    static const char* const kDays[7] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
    NumberLocale l;
    for (int i = 0; i < 12; ++i) {
        l.months[i] = kMonths[i];
        l.monthAbbrevs[i] = std::string(kMonths[i], 3);
    }
    for (int i = 0; i < 7; ++i) {
        l.days[i] = kDays[i];
        l.dayAbbrevs[i] = std::string(kDays[i], 3);
    }
    return l;
}

// Formats into a small stack buffer and repeats into the heap only when the result does not fit,
// as with "%f" of 1e200, which needs 208 characters. A formatting error gives an empty string.
std::string Printf(const char* format, ...) {
    char small[128];
    va_list args;
    va_start(args, format);
    va_list again;
    // The first vsnprintf uses up args, so a second attempt needs its own copy, which each return
    // path must end.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    std::string out;
    if (n < 0) {
        va_end(again);
        return out;
    }
    if (static_cast<std::size_t>(n) < sizeof small) {
        out.assign(small, static_cast<std::size_t>(n));
    } else {
        // The extra character makes room for the terminator vsnprintf writes; the second resize
        // removes it again.
        out.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<std::size_t>(n));
    }
    va_end(again);
    return out;
}

void LocaliseSeparators(std::string* text, const NumberLocale& locale) {
    // Both marks are exchanged in one pass. Two successive replacements would merge them where the
    // locale swaps them: "1,234.50" has to become "1.234,50".
    for (char& c : *text) {
        if (c == ',')
            c = locale.thousands;
        else if (c == '.')
            c = locale.decimal;
    }
}

// Groups only the first run of digits, leaving a sign before it and decimals after it untouched:
// "-1234567.5" becomes "-1,234,567.5". A comma follows a digit when the number of digits still to
// come is a non-zero multiple of 3.
std::string GroupThousands(const std::string& number) {
    std::size_t start = 0;
    while (start < number.size() && !(number[start] >= '0' && number[start] <= '9'))
        ++start;
    std::size_t end = start;
    while (end < number.size() && number[end] >= '0' && number[end] <= '9')
        ++end;
    std::string out = number.substr(0, start);
    for (std::size_t i = start; i < end; ++i) {
        out += number[i];
        const std::size_t left = end - i - 1;
        if (left && left % 3 == 0)
            out += ',';
    }
    return out + number.substr(end);
}

// Returns false for an empty label, or when the section needs a date or time that BreakDown cannot
// represent. The output is reset first, so nothing from an earlier cell remains.
bool FormatExcelValue(const std::string& rawCode, bool isLabel, const std::string& label, double value,
                      const NumberLocale& locale, FormattedCell* out) {
    *out = FormattedCell();
    std::string code = rawCode;
    // Tested before the section is chosen, because the sign is removed from the value further
    // down.
    if (!isLabel && value < 0 && code.find("Red") != std::string::npos)
        out->negativeInRed = true;
    if (locale.german)
        code = GermanForm(code);
    if (code == "@")
        code = "General";
    const std::vector<std::string> tokens = Tokens(code);
    std::string section;
    if (isLabel) {
        if (label.empty())
            return false;
        if (tokens.size() >= 4) {
            // The fourth section is the one for text. With fewer sections and no "@" in the code,
            // the label is shown as it is.
            section = tokens[3];
        } else if (code.find('@') == std::string::npos) {
            out->text = label;
            return true;
        } else {
            section = code;
        }
        value = 0;
    } else {
        section = code;
        if (value < 0 && code.find(';') != std::string::npos) {
            section = code.substr(code.find(';') + 1);
            // The negative section brings its own sign or brackets, so the value goes in positive:
            // -5 under "0.00;(0.00)" prints "(5.00)", not "(-5.00)".
            value = -value;
        } else if (value == 0 && tokens.size() >= 3) {
            section = tokens[2];
        }
    }
    // Cuts off the later sections where the whole code, or all of it after the first ";", was
    // taken above.
    section = section.substr(0, section.find(';'));
    if (section.find("General") != std::string::npos) {
        out->text = isLabel ? label : GeneralNumber(value, locale);
        return true;
    }
    SectionPrinter printer(section, isLabel, label, value, locale);
    return printer.Run(out);
}

// Aligns the text within width, where 1 is left, 3 is right and other values centre, and returns
// the position just past the last character written, or position for empty text. At position 10
// and width 8, "abc" starts at 15 when right-aligned and at 12 when centred. No terminator is
// written.
std::size_t PlaceCellText(char* line, std::size_t lineLength, std::size_t position, const std::string& text,
                          int align, int width) {
    const std::size_t length = text.size();
    std::size_t at = position;
    const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
    // Text wider than the cell starts at its left edge and runs on to the right, bounded only by
    // lineLength. The length test also keeps the unsigned w - length from wrapping around.
    if (align != 1 && length <= w)
        at = align == 3 ? position + w - length : position + (w - length) / 2;
    std::size_t end = at;
    for (std::size_t i = 0; i < length && at + i < lineLength; ++i) {
        line[at + i] = text[i];
        end = at + i + 1;
    }
    return length ? end : position;
}

// A fill cell is first covered with its fill character, then the text is laid over the right end
// whatever align says: "**0" with 12 in width 6 gives "****12".
std::size_t PlaceFormattedCell(char* line, std::size_t lineLength, std::size_t position, const FormattedCell& cell,
                               int align, int width) {
    if (!cell.fill)
        return PlaceCellText(line, lineLength, position, cell.text, align, width);
    std::size_t end = position;
    for (int i = 0; i < width && position + static_cast<std::size_t>(i) < lineLength; ++i) {
        line[position + static_cast<std::size_t>(i)] = cell.fillChar;
        end = position + static_cast<std::size_t>(i) + 1;
    }
    // Text longer than the cell ends beyond the fill, so the larger of the two ends is returned.
    return std::max(end, PlaceCellText(line, lineLength, position, cell.text, 3, width));
}

} // namespace lumen::sheets
