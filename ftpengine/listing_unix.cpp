// The Unix long-listing layout of the listing parser, in its many forms:
// with or without link count and group, numeric ids, a group written
// together with the size, human-readable sizes, month-day and day-month
// dates in many languages, ISO dates, a time or a year, and links with
// their targets. Runs on the parser's thread like the rest of it.
#include <cstring>
#include <vector>

#include "ftpengine/listingparser.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

std::size_t Count(std::string_view text, char c) {
    std::size_t n = 0;
    for (char x : text)
        n += x == c;
    return n;
}

// A month of the Unix date: a month name, or digits followed by a byte
// above 0x7F (the month sign of a CJK locale, in whatever encoding).
int UnixMonth(std::string_view text) {
    if (int month = FtpListingParser::LookupMonth(text))
        return month;
    std::size_t digits = 0;
    while (digits < text.size() && IsDigit(text[digits]))
        ++digits;
    if (digits == 0 || digits >= text.size() || static_cast<unsigned char>(text[digits]) <= 0x7F)
        return 0;
    const std::uint64_t value = FtpListingParser::ParseDecimal64(text);
    return value >= 1 && value <= 12 ? static_cast<int>(value) : 0;
}

void Join(std::string& to, std::string_view part) {
    if (!to.empty())
        to += ' ';
    to.append(part);
}

// Splits "group1234" before its trailing digits; false without them.
bool SplitTrailingDigits(std::string_view text, std::string_view& rest, std::string_view& digits) {
    std::size_t cut = text.size();
    while (cut > 0 && IsDigit(text[cut - 1]))
        --cut;
    if (cut == text.size())
        return false;
    rest = text.substr(0, cut);
    digits = text.substr(cut);
    return true;
}

void DropLastIf(std::string_view& text, const char* chars) {
    if (!text.empty() && text.back() != '\0' && std::strchr(chars, text.back()))
        text.remove_suffix(1);
}

// "18:54", "18.54" (Finnish), "18:54:12": one or two digits, ':', '.' or
// '-', one or two digits, and at most seconds after. A name such as
// "old.txt" after a full date is no time, although it has a '.'.
bool LooksLikeTime(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && i < 2 && IsDigit(text[i]))
        ++i;
    if (i == 0 || i >= text.size() || (text[i] != ':' && text[i] != '.' && text[i] != '-'))
        return false;
    const std::size_t minute = ++i;
    while (i < text.size() && i - minute < 2 && IsDigit(text[i]))
        ++i;
    if (i == minute)
        return false;
    return i == text.size() || text[i] == ':' || text[i] == '.';
}

// Drops one trailing ',' or '.'; true when it was a ','.
bool StripComma(std::string_view& text) {
    if (text.empty() || (text.back() != ',' && text.back() != '.'))
        return false;
    const bool comma = text.back() == ',';
    text.remove_suffix(1);
    return comma;
}

} // namespace

bool FtpListingParser::ParseUnixLine(std::string_view line) {
    ListingEntry& e = m_entry;
    std::size_t pos = 0;
    std::string_view token;
    if (!GetNextToken(line, pos, false, token))
        return false;
    const char kind = token[0];
    if (!std::strchr("-bcdlps", kind))
        return false;
    e.Permissions.assign(token);
    const bool single = token.size() == 1;
    if (single) {
        if (!GetNextToken(line, pos, false, token))
            return false;
        e.Permissions += ' ';
        e.Permissions.append(token);
    }
    e.IsDir = kind == 'd' || kind == 'l';
    e.IsLink = kind == 'l';

    // Link count and owner.
    bool folderMarker = false;
    if (!single) {
        if (!GetNextToken(line, pos, false, token))
            return false;
        if (IsNumeric(token) && !GetNextToken(line, pos, false, token))
            return false;
        if (e.IsDir && token == "folder")
            folderMarker = true;
        else
            e.OwnerGroup.assign(token);
    }

    // Group and size: the group may be missing, contain blanks, or be
    // written together with the size.
    std::string_view candidate, probe;
    if (!GetNextToken(line, pos, false, candidate))
        return false;
    const std::size_t beforeProbe = pos;
    if (!GetNextToken(line, pos, false, probe))
        return false;
    // Neither owner nor group: what stood in the owner's place is the size
    // when a month and a day follow ("1 1024 Jan 15 2020 name").
    if (!single && !folderMarker && IsNumeric(e.OwnerGroup) && UnixMonth(candidate) && IsNumeric(probe)) {
        const std::uint64_t day = ParseDecimal64(probe);
        if (day >= 1 && day <= 31) {
            std::int64_t size = 0;
            ParseSize(e.OwnerGroup, size);
            e.OwnerGroup.clear();
            e.Size = size;
            pos = beforeProbe;
            bool padded = false;
            if (!ParseUnixDate(line, pos, candidate, padded))
                return false;
            return TakeUnixName(line, pos, padded);
        }
    }
    std::vector<std::string_view> remembered;
    std::int64_t size = 0;
    std::string_view dateToken;
    for (;;) {
        if (ParseSize(probe, size)) {
            Join(e.OwnerGroup, candidate);
            for (std::string_view r : remembered)
                Join(e.OwnerGroup, r);
            if (!GetNextToken(line, pos, false, dateToken))
                return false;
            break;
        }
        if (IsNumeric(candidate)) {
            ParseSize(candidate, size);
            if (folderMarker && !e.OwnerGroup.empty())
                e.OwnerGroup.insert(0, "folder ");
            dateToken = probe;
            break;
        }
        if (LookupMonth(probe) && IsDigit(candidate.back())) {
            std::string_view rest, digits;
            if (SplitTrailingDigits(probe, rest, digits)) {
                Join(e.OwnerGroup, candidate);
                for (std::string_view r : remembered)
                    Join(e.OwnerGroup, r);
                Join(e.OwnerGroup, rest);
                if (!GetNextToken(line, pos, false, dateToken))
                    return false;
            } else if (SplitTrailingDigits(candidate, rest, digits)) {
                Join(e.OwnerGroup, rest);
                for (std::string_view r : remembered)
                    Join(e.OwnerGroup, r);
                dateToken = probe;
            } else {
                return false;
            }
            size = SizeValue(ParseDecimal64(digits));
            break;
        }
        remembered.push_back(probe);
        if (!GetNextToken(line, pos, false, probe))
            return false;
    }
    e.Size = size;

    bool padded = false;
    if (!ParseUnixDate(line, pos, dateToken, padded))
        return false;
    return TakeUnixName(line, pos, single || padded);
}

// The name, and for a link its target. It starts after the one blank that
// ends the time or year, so blanks it begins or ends with are kept;
// NetWare and an ISO date without a time pad to a column.
bool FtpListingParser::TakeUnixName(std::string_view line, std::size_t pos, bool padded) {
    ListingEntry& e = m_entry;
    std::string_view name;
    if (padded) {
        if (!GetNextToken(line, pos, true, name))
            return false;
    } else {
        if (pos >= line.size() || (line[pos] != ' ' && line[pos] != '\t'))
            return false;
        name = line.substr(pos + 1);
        if (name.find_first_not_of(" \t") == std::string_view::npos)
            return false;
    }
    if (e.IsLink) {
        const std::size_t arrow = name.find(" -> ");
        if (arrow != std::string_view::npos) {
            e.LinkTarget.assign(name.substr(arrow + 4));
            name = name.substr(0, arrow);
        }
    }
    if (name.empty())
        return false;
    DropLastIf(name, "*/|");
    e.Name.assign(name);
    e.Date.HasDate = true;
    return true;
}

// The date and then the time or year of a Unix line, from dateToken on;
// pos is left before the name.
bool FtpListingParser::ParseUnixDate(std::string_view line, std::size_t& pos, std::string_view dateToken,
                                     bool& padded) {
    ListingDate& date = m_entry.Date;
    int year = 0, month = 0, day = 0;
    bool yearKnown = false;
    bool yearFirst = false; // "2023 9月 16": the day comes after the month
    bool dayComma = false;  // "Sep 16, 2002 18:54"

    const std::size_t dashes = Count(dateToken, '-');
    const std::size_t slashes = Count(dateToken, '/');
    // "2004.07.15" and "15.07.2004": dots between digits only (a German
    // "16." day stands apart from its month).
    const bool dotted = Count(dateToken, '.') == 2 && dateToken.front() != '.' && dateToken.back() != '.' &&
                        dateToken.find_first_not_of("0123456789.") == std::string_view::npos;
    if (dashes == 2 || slashes == 2 || dotted) {
        const char sep = dotted ? '.' : dashes == 2 ? '-' : '/';
        const std::size_t first = dateToken.find(sep);
        const std::size_t second = dateToken.find(sep, first + 1);
        const std::string_view a = dateToken.substr(0, first);
        const std::string_view b = dateToken.substr(first + 1, second - first - 1);
        const std::string_view c = dateToken.substr(second + 1);
        // "01-jun-99": a month name between day and year.
        const bool named = !b.empty() && !IsNumeric(b);
        month = named ? UnixMonth(b) : DateValue(ParseDecimal64(b));
        if (named && !month)
            return false;
        if (a.size() == 4) {
            year = DateValue(ParseDecimal64(a));
            day = DateValue(ParseDecimal64(c));
        } else if (a.size() == 2) {
            day = DateValue(ParseDecimal64(a));
            year = DateValue(ParseDecimal64(c));
            // A two-digit year is placed like every other two-digit year
            // of a listing; as written it would land in the 1900s.
            if (c.size() <= 2)
                year += year < 50 ? 2000 : 1900;
        } else {
            return false;
        }
        if (month > 12 && !named)
            std::swap(month, day);
        yearKnown = true;
    } else if (dashes == 1 || slashes == 1) {
        const std::size_t sep = dateToken.find(dashes == 1 ? '-' : '/');
        month = UnixMonth(dateToken.substr(0, sep));
        const std::uint64_t value = ParseDecimal64(dateToken.substr(sep + 1));
        if (!month || value < 1 || value > 31)
            return false;
        day = static_cast<int>(value);
    } else {
        std::string_view monthText = dateToken;
        std::string_view dayText;
        if (!GetNextToken(line, pos, false, dayText))
            return false;
        bool monthComma = StripComma(monthText);
        dayComma = StripComma(dayText);
        if (ParseDecimal64(dayText) == 0) {
            std::swap(monthText, dayText);
            std::swap(monthComma, dayComma);
        }
        const std::uint64_t monthValue = ParseDecimal64(monthText);
        if (monthValue >= 1001) {
            year = DateValue(monthValue);
            yearKnown = true;
            yearFirst = true;
            month = UnixMonth(dayText);
            if (!month)
                return false;
        } else {
            month = UnixMonth(monthText);
            if (!month)
                return false;
            const std::uint64_t value = ParseDecimal64(dayText);
            if (value < 1 || value > 31)
                return false;
            day = static_cast<int>(value);
        }
    }

    // Time or year.
    const std::size_t beforeNext = pos;
    std::string_view next;
    if (!GetNextToken(line, pos, false, next))
        return false;
    if (LooksLikeTime(next)) {
        const std::size_t sep = next.find_first_of(":.-");
        date.Hour = DateValue(ParseDecimal64(next.substr(0, sep)));
        date.Minute = DateValue(ParseDecimal64(next.substr(sep + 1)));
        date.HasTime = true;
        if (!yearKnown)
            year = InferYear(month, day);
    } else if (yearFirst) {
        const std::uint64_t value = ParseDecimal64(next);
        if (value < 1 || value > 31)
            return false;
        day = static_cast<int>(value);
    } else if (yearKnown) {
        pos = beforeNext; // belongs to the name
        padded = true;
    } else {
        year = DateValue(ParseDecimal64(next));
        if (dayComma) {
            const std::size_t beforeTime = pos;
            std::string_view t;
            if (GetNextToken(line, pos, false, t) && t.size() == 5 && IsDigit(t[0]) && IsDigit(t[1]) &&
                t[2] == ':' && IsDigit(t[3]) && IsDigit(t[4]) && (t[0] - '0') * 10 + (t[1] - '0') <= 23 &&
                (t[3] - '0') * 10 + (t[4] - '0') <= 59) {
                date.Hour = (t[0] - '0') * 10 + (t[1] - '0');
                date.Minute = (t[3] - '0') * 10 + (t[4] - '0');
                date.HasTime = true;
            } else {
                pos = beforeTime;
            }
        }
    }
    date.Year = year;
    date.Month = month;
    date.Day = day;
    return true;
}
