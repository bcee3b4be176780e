// The listing parser's frame: lines across received chunks, the joining of
// lines a server broke in two, insertion (with the VMS version rule and the
// name check), the conversion to FileEntry, and the token, size, date and
// month routines every layout uses. The layouts themselves are in
// listing_unix.cpp and listing_layouts.cpp.
#include "ftpengine/listingparser.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <limits>
#include <map>

#include "shared/remotename.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\0';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// The program's code page is 1252: its upper-case letters 0xC0-0xDE (but
// 0xD7, the multiplication sign) lower by 0x20, which also lowers the
// Cyrillic capitals of code page 1251.
unsigned char LowerMonthByte(unsigned char c) {
    if (c >= 'A' && c <= 'Z')
        return static_cast<unsigned char>(c + 0x20);
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7)
        return static_cast<unsigned char>(c + 0x20);
    return c;
}

constexpr std::size_t kLongestMonthKey = 15;

struct StringViewHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// A key in code page 1252 with an ASCII letter and an accented one; the
// Cyrillic keys (code page 1251) have no ASCII letter.
bool IsLatinWithAccents(std::string_view key) {
    bool ascii = false, accented = false;
    for (char c : key) {
        const auto b = static_cast<unsigned char>(c);
        ascii = ascii || (b >= 'a' && b <= 'z');
        accented = accented || b >= 0xC0;
    }
    return ascii && accented;
}

std::string Latin1ToUtf8(std::string_view key) {
    std::string out;
    for (char c : key) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x80) {
            out += c;
        } else {
            out += static_cast<char>(0xC0 | (b >> 6));
            out += static_cast<char>(0x80 | (b & 0x3F));
        }
    }
    return out;
}

class MonthTable {
public:
    MonthTable() {
        static const char* const kKeys[12] = {
            "jan|1|01|j\xe4n|janv|gen|ene|sty|tammi|jan1|\xff\xed\xe2",
            "feb|2|02|f\xe9" "b|f\xe9v|fev|f\xe9vr|fevr|fbro|lut|helmi|feb2|\xf4\xe5\xe2",
            "mar|3|03|mrz|m\xe4r|m\xe4rz|mars|mrs|mzo|mrt|maalis|mar3|\xec\xe0\xf0",
            "apr|4|04|avr|ab|abr|kwi|huhti|apr4|\xe0\xef\xf0",
            "may|5|05|mai|mag|maj|mei|touko|may5|\xec\xe0\xe9",
            "jun|june|6|06|juni|juin|giu|cze|kes\xe4|jun6|\xe8\xfe\xed",
            "jul|july|7|07|juli|juil|jui|lug|lip|hein\xe4|jul7|\xe8\xfe\xeb",
            "aug|8|08|ao\xfb|ao\xfbt|aout|ago|agto|sie|elo|avg|aug8|\xe0\xe2\xe3",
            "sep|sept|9|09|set|sbre|wrz|syys|sep9|sept9|\xf1\xe5\xed",
            "oct|10|okt|ott|obre|pa|out|loka|oct0|\xee\xea\xf2",
            "nov|11|nbre|lis|marras|nov1|\xed\xee\xff",
            "dec|12|dez|d\xe9" "c|dic|dbre|gru|joulu|dec2|\xe4\xe5\xea",
        };
        // Hungarian, which servers in that locale write ("szept", "márc.").
        static const char* const kMoreKeys[12] = {
            "", "febr", "m\xe1rc", "\xe1pr", "m\xe1j", "j\xfan", "j\xfal", "", "szept", "", "", "",
        };
        for (int month = 1; month <= 12; ++month) {
            for (std::string_view keys : {std::string_view(kKeys[month - 1]), std::string_view(kMoreKeys[month - 1])}) {
                while (!keys.empty()) {
                    std::size_t bar = keys.find('|');
                    const std::string_view key = keys.substr(0, bar);
                    Add(key, month);
                    // Today's servers send the accented Latin names in UTF-8.
                    if (IsLatinWithAccents(key))
                        Add(Latin1ToUtf8(key), month);
                    keys = bar == std::string_view::npos ? std::string_view() : keys.substr(bar + 1);
                }
            }
            // The month sign of code page 932, the month syllable of 949, and
            // one more two-byte form.
            const std::string number = std::to_string(month);
            Add(number + "\x8c\x8e", month);
            Add(number + "\xbf\xf9", month);
            Add(number + "\xc6\xd4", month);
        }
    }

    int Find(std::string_view text) const {
        if (text.empty() || text.size() > kLongestMonthKey)
            return 0;
        char lowered[kLongestMonthKey];
        for (std::size_t i = 0; i < text.size(); ++i)
            lowered[i] = static_cast<char>(LowerMonthByte(static_cast<unsigned char>(text[i])));
        auto found = m_map.find(std::string_view(lowered, text.size()));
        return found == m_map.end() ? 0 : found->second;
    }

private:
    // Keys are stored lowered the way tokens are, so every key can match.
    void Add(std::string_view key, int month) {
        std::string lowered(key);
        for (char& c : lowered)
            c = static_cast<char>(LowerMonthByte(static_cast<unsigned char>(c)));
        m_map.emplace(std::move(lowered), month);
    }

    std::unordered_map<std::string, int, StringViewHash, std::equal_to<>> m_map;
};

const MonthTable& Months() {
    static const MonthTable table;
    return table;
}

constexpr int kFirstListedYear = 1900;
constexpr int kLastListedYear = 9999;

int DaysInMonth(int year, int month) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : kDays[month - 1];
}

// A date (and time) a calendar has. The layouts check the shape of their
// tokens; a shape such as "Feb 30", "99:99" or a five-digit year would
// become another day or an absurd time once converted.
bool IsPossibleDate(const ListingDate& d) {
    if (d.Year < kFirstListedYear || d.Year > kLastListedYear || d.Month < 1 || d.Month > 12 || d.Day < 1 ||
        d.Day > DaysInMonth(d.Year, d.Month))
        return false;
    if (!d.HasTime)
        return true;
    if (d.Minute < 0 || d.Minute > 59 || d.Hour < 0)
        return false;
    return d.Hour < 24 || (d.Hour == 24 && d.Minute == 0);
}

void LowerAscii(std::string& text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 0x20);
}

} // namespace

bool IsValidUtf8(const char* data, std::size_t length) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(data);
    std::size_t i = 0;
    while (i < length) {
        const unsigned char lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t follow = 0;
        unsigned char mask = 0; // bits the first continuation needs when the lead has no value bits
        if ((lead & 0xE0) == 0xC0) {
            if (lead == 0xC0 || lead == 0xC1)
                return false;
            follow = 1;
        } else if ((lead & 0xF0) == 0xE0) {
            follow = 2;
            mask = lead == 0xE0 ? 0x20 : 0;
        } else if ((lead & 0xF8) == 0xF0) {
            follow = 3;
            mask = lead == 0xF0 ? 0x30 : 0;
        } else if ((lead & 0xFC) == 0xF8) {
            follow = 4;
            mask = lead == 0xF8 ? 0x38 : 0;
        } else if ((lead & 0xFE) == 0xFC) {
            follow = 5;
            mask = lead == 0xFC ? 0x3C : 0;
        } else {
            return false;
        }
        if (length - i - 1 < follow)
            return false;
        for (std::size_t k = 1; k <= follow; ++k)
            if ((bytes[i + k] & 0xC0) != 0x80)
                return false;
        if (mask && !(bytes[i + 1] & mask))
            return false;
        i += follow + 1;
    }
    return true;
}

// ---- Token routines

bool FtpListingParser::GetNextToken(std::string_view line, std::size_t& pos, bool toEnd, std::string_view& token) {
    while (pos < line.size() && IsBlank(line[pos]))
        ++pos;
    if (pos >= line.size())
        return false;
    const std::size_t start = pos;
    if (toEnd) {
        pos = line.size();
    } else {
        while (pos < line.size() && !IsBlank(line[pos]))
            ++pos;
    }
    token = line.substr(start, pos - start);
    return true;
}

bool FtpListingParser::IsNumeric(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!IsDigit(c))
            return false;
    return true;
}

namespace {

constexpr std::uint64_t kMax64 = std::numeric_limits<std::uint64_t>::max();

// value * 10 + digit, stopping at the largest value: a wrapped number
// could pass for a small size or a plausible year.
std::uint64_t AppendDigit(std::uint64_t value, char digit) {
    const auto d = static_cast<std::uint64_t>(digit - '0');
    return value > (kMax64 - d) / 10 ? kMax64 : value * 10 + d;
}

} // namespace

std::uint64_t FtpListingParser::ParseDecimal64(std::string_view text) {
    std::uint64_t value = 0;
    for (char c : text) {
        if (!IsDigit(c))
            break;
        value = AppendDigit(value, c);
    }
    return value;
}

std::int64_t FtpListingParser::SizeValue(std::uint64_t value) {
    constexpr auto kLargest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return static_cast<std::int64_t>(value > kLargest ? kLargest : value);
}

std::uint64_t FtpListingParser::MultiplySize(std::uint64_t value, std::uint64_t factor) {
    return factor && value > kMax64 / factor ? kMax64 : value * factor;
}

bool FtpListingParser::ParseSize(std::string_view text, std::int64_t& size) {
    if (text.empty() || !IsDigit(text[0]))
        return false;
    if (IsNumeric(text)) {
        size = SizeValue(ParseDecimal64(text));
        return true;
    }
    std::uint64_t digits = 0;
    int decimals = 0;
    bool point = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (IsDigit(c)) {
            digits = AppendDigit(digits, c);
            if (point)
                ++decimals;
            continue;
        }
        if (c == '.' && !point) {
            point = true;
            continue;
        }
        if (i + 1 != text.size())
            return false; // the unit letter must come last
        std::uint64_t unit = 0;
        switch (c) {
        case 'K': case 'k': unit = 1024ull; break;
        case 'M': case 'm': unit = 1024ull * 1024; break;
        case 'G': case 'g': unit = 1024ull * 1024 * 1024; break;
        case 'T': case 't': unit = 1024ull * 1024 * 1024 * 1024; break;
        default: return false;
        }
        if (digits > kMax64 / unit) {
            size = SizeValue(kMax64);
            return true;
        }
        std::uint64_t value = digits * unit;
        for (int d = 0; d < decimals; ++d)
            value /= 10;
        size = SizeValue(value);
        return true;
    }
    return false; // digits with a point and no unit
}

bool FtpListingParser::ParseTime(std::string_view text, ListingDate& date) {
    std::size_t i = 0;
    int hour = 0;
    while (i < text.size() && i < 2 && IsDigit(text[i]))
        hour = hour * 10 + (text[i++] - '0');
    if (i == 0 || i >= text.size() || text[i] != ':')
        return false;
    ++i;
    const std::size_t minuteStart = i;
    int minute = 0;
    while (i < text.size() && IsDigit(text[i]) && i - minuteStart < 3)
        minute = minute * 10 + (text[i++] - '0');
    if (i == minuteStart || hour > 24 || minute > 59)
        return false;
    if (i < text.size()) {
        const char c = text[i];
        if (c == ':') {
            // seconds are not kept
        } else if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) {
            if (c == 'P') {
                if (hour < 12)
                    hour += 12;
            } else if (hour == 12) {
                hour = 0;
            }
        } else {
            return false;
        }
    }
    date.Hour = hour;
    date.Minute = minute;
    date.HasTime = true;
    return true;
}

int FtpListingParser::LookupMonth(std::string_view text) {
    return Months().Find(text);
}

namespace {

// A month part of a date: digits, or a month name.
int DateMonth(std::string_view part) {
    if (FtpListingParser::IsNumeric(part)) {
        const std::uint64_t value = FtpListingParser::ParseDecimal64(part);
        return value <= 12 ? static_cast<int>(value) : 0;
    }
    return FtpListingParser::LookupMonth(part);
}

bool IsDateSeparator(char c) {
    return c == '-' || c == '.' || c == '/';
}

} // namespace

bool FtpListingParser::ParseDate(std::string_view text, ListingDate& date) {
    if (text.empty() || text[0] == '-')
        return false;
    std::size_t first = 0;
    while (first < text.size() && !IsDateSeparator(text[first]))
        ++first;
    if (first >= text.size())
        return false;
    std::size_t second = first + 1;
    while (second < text.size() && !IsDateSeparator(text[second]))
        ++second;
    if (second >= text.size())
        return false;
    const std::string_view p1 = text.substr(0, first);
    const std::string_view p2 = text.substr(first + 1, second - first - 1);
    const std::string_view p3 = text.substr(second + 1);

    enum { YearFirst, DayFirst, MonthFirst } kind;
    int year = 0, month = 0, day = 0;
    if (!IsNumeric(p1) && !p1.empty()) {
        month = LookupMonth(p1);
        if (!month)
            return false;
        kind = MonthFirst;
    } else if (p1.size() == 4) {
        year = DateValue(ParseDecimal64(p1));
        if (year < 1900)
            return false;
        kind = YearFirst;
    } else if (p1.size() <= 2 && !p1.empty() && text[first] == '.') {
        day = static_cast<int>(ParseDecimal64(p1));
        if (day < 1 || day > 31)
            return false;
        kind = DayFirst;
    } else {
        const std::uint64_t value = ParseDecimal64(p1);
        if (value < 13) {
            month = static_cast<int>(value);
            kind = MonthFirst;
        } else {
            if (value > 31)
                return false;
            day = static_cast<int>(value);
            kind = DayFirst;
        }
    }

    if (kind == MonthFirst) {
        const std::uint64_t value = ParseDecimal64(p2);
        if (value < 1 || value > 31)
            return false;
        day = static_cast<int>(value);
    } else {
        month = DateMonth(p2);
        if (month < 1 || month > 12)
            return false;
    }

    if (kind == YearFirst) {
        const std::uint64_t value = ParseDecimal64(p3);
        if (value < 1 || value > 31)
            return false;
        day = static_cast<int>(value);
    } else {
        year = DateValue(ParseDecimal64(p3));
        if (year < 50)
            year += 2000;
        else if (year < 1000)
            year += 1900;
    }
    date.Year = year;
    date.Month = month;
    date.Day = day;
    date.HasDate = true;
    return true;
}

// ---- The parser

FtpListingParser::FtpListingParser(std::uint32_t serverFlags, std::int32_t utf8Names, std::int32_t* utf8Seen)
    : m_serverFlags(serverFlags), m_utf8Names(utf8Names), m_utf8Seen(utf8Seen) {
    Months(); // the table is built once per process, before the first line
    SetReferenceTime(static_cast<std::int64_t>(std::time(nullptr)));
}

FtpListingParser::~FtpListingParser() = default;

bool FtpListingParser::ReferenceLocal(std::tm& out) const {
    const std::time_t when = static_cast<std::time_t>(m_referenceTime);
    return localtime_r(&when, &out) != nullptr;
}

void FtpListingParser::SetReferenceTime(std::int64_t when) {
    m_referenceTime = when;
    std::tm local{};
    if (ReferenceLocal(local)) {
        m_refYear = local.tm_year + 1900;
        m_refMonth = local.tm_mon + 1;
        m_refDay = local.tm_mday;
    }
}

int FtpListingParser::InferYear(int month, int day) const {
    if (month * 31 + day > m_refMonth * 31 + m_refDay + 1)
        return m_refYear - 1;
    return m_refYear;
}

void FtpListingParser::AddData(std::unique_ptr<char[]> buffer, std::size_t length) {
    m_listedAt = static_cast<std::int64_t>(std::time(nullptr));
    if (buffer && length)
        m_chunks.push_back(Chunk{std::move(buffer), length});
    ParseLines(false);
}

void FtpListingParser::Finish() {
    m_listedAt = static_cast<std::int64_t>(std::time(nullptr));
    ParseLines(true);
}

// Reads the next line at the read position. Lines start after any run of
// blanks and line ends and stop before the next CR or LF; trailing blanks
// stay (a Unix name may end in them; the other layouts cut them). Outside the final pass a line that reaches the end of the data
// is not complete yet: the position goes back to its start.
FtpListingParser::LineResult FtpListingParser::GetLine(bool final, std::string_view& line) {
    // Chunks before the one holding the read position are done with.
    if (m_chunkIndex > 0) {
        m_chunks.erase(m_chunks.begin(), m_chunks.begin() + static_cast<std::ptrdiff_t>(m_chunkIndex));
        m_scanStartChunk -= std::min(m_scanStartChunk, m_chunkIndex);
        m_scanChunk -= std::min(m_scanChunk, m_chunkIndex);
        m_chunkIndex = 0;
    }
    // Skip separators.
    for (;;) {
        if (m_chunkIndex >= m_chunks.size())
            return LineResult::End;
        const Chunk& chunk = m_chunks[m_chunkIndex];
        while (m_offset < chunk.Length) {
            const char c = chunk.Data[m_offset];
            if (c != ' ' && c != '\t' && c != '\r' && c != '\n')
                break;
            ++m_offset;
        }
        if (m_offset < chunk.Length)
            break;
        ++m_chunkIndex;
        m_offset = 0;
    }
    const std::size_t startChunk = m_chunkIndex;
    const std::size_t startOffset = m_offset;
    // Find the end, across chunks. A line that was incomplete before is
    // searched on from where the last search stopped, so a server that
    // sends no line ends costs linear time, not quadratic.
    std::size_t chunkIndex = m_chunkIndex;
    std::size_t offset = m_offset;
    if (m_scanValid && m_scanStartChunk == startChunk && m_scanStartOffset == startOffset) {
        chunkIndex = m_scanChunk;
        offset = m_scanOffset;
    }
    m_scanValid = false;
    bool ended = false;
    while (chunkIndex < m_chunks.size()) {
        const Chunk& chunk = m_chunks[chunkIndex];
        const char* data = chunk.Data.get();
        while (offset < chunk.Length && data[offset] != '\r' && data[offset] != '\n')
            ++offset;
        if (offset < chunk.Length) {
            ended = true;
            break;
        }
        if (chunkIndex + 1 == m_chunks.size())
            break;
        ++chunkIndex;
        offset = 0;
    }
    if (!ended && !final) {
        m_scanValid = true;
        m_scanStartChunk = startChunk;
        m_scanStartOffset = startOffset;
        m_scanChunk = chunkIndex;
        m_scanOffset = offset;
        m_chunkIndex = startChunk;
        m_offset = startOffset;
        return LineResult::Incomplete;
    }
    if (chunkIndex == startChunk) {
        line = std::string_view(m_chunks[startChunk].Data.get() + startOffset, offset - startOffset);
    } else {
        m_lineBuffer.assign(m_chunks[startChunk].Data.get() + startOffset, m_chunks[startChunk].Length - startOffset);
        for (std::size_t i = startChunk + 1; i < chunkIndex; ++i)
            m_lineBuffer.append(m_chunks[i].Data.get(), m_chunks[i].Length);
        m_lineBuffer.append(m_chunks[chunkIndex].Data.get(), offset);
        line = m_lineBuffer;
    }
    m_chunkIndex = chunkIndex;
    m_offset = offset;
    if (!ended) { // the final line without a line end: move past all data
        m_chunkIndex = m_chunks.size();
        m_offset = 0;
    }
    return LineResult::Line;
}

void FtpListingParser::ParseLines(bool final) {
    std::string_view line;
    while (GetLine(final, line) == LineResult::Line) {
        if (!line.empty())
            HandleLine(line);
    }
}

// A line no layout takes is kept; when the next one fails too, the two are
// tried as one line, which catches entries a server broke in two.
void FtpListingParser::HandleLine(std::string_view line) {
    if (ParseLine(line)) {
        InsertEntry();
        m_pendingLine.clear();
        return;
    }
    if (m_pendingLine.empty()) {
        m_pendingLine.assign(TrimEnd(line));
        return;
    }
    m_joinBuffer.assign(m_pendingLine);
    m_joinBuffer += ' ';
    m_joinBuffer.append(line);
    if (ParseLine(m_joinBuffer)) {
        InsertEntry();
        m_pendingLine.clear();
    } else {
        m_pendingLine.assign(TrimEnd(line));
    }
}

std::string_view FtpListingParser::TrimEnd(std::string_view line) {
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

void FtpListingParser::ResetEntry() {
    m_entry.Name.clear();
    m_entry.LowerName.clear();
    m_entry.Permissions.clear();
    m_entry.OwnerGroup.clear();
    m_entry.LinkTarget.clear();
    m_entry.Size = 0;
    m_entry.IsDir = false;
    m_entry.IsLink = false;
    m_entry.Date = ListingDate{};
    m_entry.ListedAt = m_listedAt;
}

bool FtpListingParser::ParseLine(std::string_view untrimmed) {
    // Each layout starts from a fresh record, so a layout that gives up half
    // way leaves nothing behind for the next.
    ResetEntry();
    if (ParseUnixLine(untrimmed))
        return true;
    const std::string_view line = TrimEnd(untrimmed);
    ResetEntry();
    if (ParseDosLine(line))
        return true;
    ResetEntry();
    if (ParseEplfLine(line))
        return true;
    ResetEntry();
    if (ParseVmsLine(line)) {
        m_serverFlags |= kListingVmsSeen;
        return true;
    }
    ResetEntry();
    if (ParseNumberFirstLine(line))
        return true;
    ResetEntry();
    if (ParseMvsDataSetLine(line))
        return true;
    ResetEntry();
    if (ParseMvsMemberLine(line))
        return true;
    ResetEntry();
    if (ParseOwnerFirstLine(line))
        return true;
    ResetEntry();
    if (ParseSizeSecondLine(line))
        return true;
    if (m_serverFlags & (kListingServerMvs | kListingServerBs2000)) {
        ResetEntry();
        if (ParseBs2000Line(line))
            return true;
    }
    return false;
}

void FtpListingParser::CheckUtf8(const std::string& text) {
    if (m_utf8Seen && *m_utf8Seen && !IsValidUtf8(text.data(), text.size()))
        *m_utf8Seen = 0;
}

void FtpListingParser::InsertEntry() {
    ListingEntry& e = m_entry;
    if (e.Name == "." || e.Name == "..")
        return;
    e.LowerName = e.Name;
    LowerAscii(e.LowerName);
    std::int64_t version = 0;
    if (m_serverFlags & kListingVmsSeen) {
        const std::size_t semi = e.Name.rfind(';');
        if (semi == std::string::npos || semi == 0 || semi + 1 == e.Name.size())
            return;
        version = static_cast<std::int64_t>(ParseDecimal64(std::string_view(e.Name).substr(semi + 1)));
        e.Name.resize(semi);
    }
    // A name that is not one path component never becomes an entry: it
    // would name another place once joined to a local folder.
    if (e.Name == "." || e.Name == "..")
        return;
    if (!IsSafeRemoteName(e.Name)) {
        ++m_droppedNames;
        return;
    }
    CheckUtf8(e.Name);
    CheckUtf8(e.LinkTarget);
    if (e.Date.HasDate && !IsPossibleDate(e.Date))
        e.Date = ListingDate{}; // the entry stands, without a date
    // The record is moved out; ResetEntry readies it for the next line.
    if (!(m_serverFlags & kListingVmsSeen)) {
        m_entries.push_back(std::move(e));
        m_versions.push_back(0);
        return;
    }
    auto found = m_vmsIndex.find(e.Name);
    if (found != m_vmsIndex.end()) {
        if (version > m_versions[found->second]) {
            m_entries[found->second] = std::move(e);
            m_versions[found->second] = version;
        }
        return;
    }
    m_vmsIndex.emplace(e.Name, m_entries.size());
    m_entries.push_back(std::move(e));
    m_versions.push_back(version);
}

FileEntry* FtpListingParser::ParseListing(int* count, std::int32_t tag1, std::int32_t tag2) {
    Finish();
    const std::int64_t now = static_cast<std::int64_t>(std::time(nullptr));
    // The calendar conversion re-reads the zone on every call; the start of
    // each local hour is converted once and the minutes added to it.
    std::map<std::array<int, 4>, std::int64_t> hourStarts;
    FileEntry* head = nullptr;
    FileEntry** link = &head;
    int made = 0;
    for (ListingEntry& e : m_entries) {
        auto* f = new FileEntry;
        f->Name = std::move(e.Name);
        f->LowerName = std::move(e.LowerName);
        f->Permissions = std::move(e.Permissions);
        f->OwnerGroup = std::move(e.OwnerGroup);
        f->Size = e.Size;
        f->IsFolder = e.IsDir ? 1 : 0;
        f->IsLink = e.IsLink ? 1 : 0;
        f->LinkTarget = std::move(e.LinkTarget);
        f->ListingTag1 = tag1;
        f->ListingTag2 = tag2;
        if (e.Date.HasDate) {
            const int hour = e.Date.HasTime ? e.Date.Hour : 0;
            const int minute = e.Date.HasTime ? e.Date.Minute : 0;
            const std::array<int, 4> key{e.Date.Year, e.Date.Month, e.Date.Day, hour};
            auto found = hourStarts.find(key);
            if (found == hourStarts.end()) {
                std::tm t{};
                t.tm_year = e.Date.Year >= 1900 ? e.Date.Year - 1900 : e.Date.Year;
                t.tm_mon = e.Date.Month - 1;
                t.tm_mday = e.Date.Day;
                t.tm_hour = hour;
                // The zone's rules for that date decide daylight time; a
                // fixed flag would put half the year's dates an hour off.
                t.tm_isdst = -1;
                found = hourStarts.emplace(key, static_cast<std::int64_t>(std::mktime(&t))).first;
            }
            f->Time = found->second + minute * 60;
        } else {
            f->Time = now;
        }
        *link = f;
        link = &f->Next;
        ++made;
    }
    m_entries.clear();
    m_versions.clear();
    m_vmsIndex.clear();
    if (count)
        *count = made;
    return head;
}
