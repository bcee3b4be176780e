// The listing parser's layouts other than Unix: DOS/IIS, EPLF, VMS, the
// number-first family (OS/2 and others), MVS data sets and members, the
// owner-first and size-second layouts and MVS/BS-2000 name lists. Each one
// fills the parser's current record and answers whether it took the line.
#include <cstdint>
#include <cstring>
#include <ctime>
#include <limits>
#include <vector>

#include "ftpengine/listingparser.h"

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Only capital hex digits pass, so "1A0" is accepted and "1a0" is not; an empty text fails too.
bool IsHex(std::string_view text) {
    if (text.empty())
        return false;
    for (char c : text)
        if (!IsDigit(c) && !(c >= 'A' && c <= 'F'))
            return false;
    return true;
}

// Expects text that IsHex has accepted, since any other character would be folded in as a digit
// without notice. "1A0" gives 1*256 + 10*16 + 0 = 416.
std::uint64_t ParseHex(std::string_view text) {
    std::uint64_t value = 0;
    for (char c : text) {
        // A value with any of its top four bits set would lose them in the next multiplication by
        // 16, so the result is pinned to the maximum instead of wrapping to a small number.
        if (value >> 60)
            return std::numeric_limits<std::uint64_t>::max();
        value = value * 16 + static_cast<std::uint64_t>(IsDigit(c) ? c - '0' : c - 'A' + 10);
    }
    return value;
}

bool IsCapitals(std::string_view text) {
    for (char c : text)
        if (c < 'A' || c > 'Z')
            return false;
    // The loop never runs for an empty text, which therefore has to be refused here.
    return !text.empty();
}

// Puts a space between parts but none in front of the first, so several protection or owner tokens
// can be gathered into one field.
void Join(std::string& to, std::string_view part) {
    if (!to.empty())
        to += ' ';
    to.append(part);
}

// Only text is folded to capitals; the suffix is compared as it stands and must be passed in
// capitals, as "<DIR>" is.
bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size())
        return false;
    text = text.substr(text.size() - suffix.size());
    for (std::size_t i = 0; i < suffix.size(); ++i) {
        char c = text[i];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 0x20);
        if (c != suffix[i])
            return false;
    }
    return true;
}

// hour:minute with an optional ":seconds", the hour at most maxHour.
bool ParseHourMinute(std::string_view text, int maxHour, ListingDate& date) {
    const std::size_t colon = text.find(':');
    // The hour takes one or two characters: "8:05" and "18:05" go on, ":05" and "118:05" are
    // refused.
    if (colon == std::string_view::npos || colon == 0 || colon > 2)
        return false;
    const std::string_view hour = text.substr(0, colon);
    std::string_view minute = text.substr(colon + 1);
    const std::size_t seconds = minute.find(':');
    // Seconds are cut off without being checked or stored, so "18:54:00" is read as "18:54".
    if (seconds != std::string_view::npos)
        minute = minute.substr(0, seconds);
    if (!FtpListingParser::IsNumeric(hour) || !FtpListingParser::IsNumeric(minute) || minute.size() > 2)
        return false;
    const int h = static_cast<int>(FtpListingParser::ParseDecimal64(hour));
    const int m = static_cast<int>(FtpListingParser::ParseDecimal64(minute));
    if (h > maxHour || m > 59)
        return false;
    // The date is written only after every check has passed, so a refused text leaves it as it
    // was.
    date.Hour = h;
    date.Minute = m;
    date.HasTime = true;
    return true;
}

// Seconds since 1970 as the local date and time.
void SetLocalDate(std::uint64_t seconds, ListingDate& date) {
    // Anything larger would turn negative in the cast to a signed 64-bit time. Returning early
    // leaves HasDate and HasTime unset by this call, and the entry is still kept by the callers.
    if (seconds > static_cast<std::uint64_t>(INT64_MAX))
        return;
    const std::time_t when = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (!localtime_r(&when, &local)) // a year beyond the calendar's range
        return;
    // The C library counts years from 1900 and months from 0: 1031254200 comes back as tm_year 102
    // and tm_mon 8, stored as 2002 and 9.
    date.Year = local.tm_year + 1900;
    date.Month = local.tm_mon + 1;
    date.Day = local.tm_mday;
    date.Hour = local.tm_hour;
    date.Minute = local.tm_min;
    date.HasDate = true;
    date.HasTime = true;
}

} // namespace

// "09-16-02  06:54PM       <DIR>          pub"
bool FtpListingParser::ParseDosLine(std::string_view line) {
    // The layouts write into m_entry while they read, so its contents count only when true is
    // returned. A line refused late, for instance for a missing name, may already have left a date
    // or folder flag there.
    ListingEntry& e = m_entry;
    std::size_t pos = 0;
    std::string_view token;
    // A first token that begins with a Unix type letter or dash, or that is a plain number,
    // belongs to another layout and is turned away before any date parsing.
    if (!GetNextToken(line, pos, false, token) || std::strchr("-bcdlps", token[0]) || IsNumeric(token))
        return false;
    if (!ParseDate(token, e.Date))
        return false;
    if (!GetNextToken(line, pos, false, token) || !ParseTime(token, e.Date))
        return false;
    if (!GetNextToken(line, pos, false, token))
        return false;
    if (token == "<DIR>") {
        e.IsDir = true;
        e.Size = -1;
    } else {
        // Thousands separators are dropped before the number is checked, so "1,234,567" is read as
        // 1234567.
        std::string digits;
        for (char c : token)
            if (c != ',')
                digits += c;
        if (!IsNumeric(digits))
            return false;
        e.Size = SizeValue(ParseDecimal64(digits));
    }
    std::string_view name;
    // With true as its third argument GetNextToken can return a name that contains blanks, which
    // the other columns cannot.
    if (!GetNextToken(line, pos, true, name))
        return false;
    e.Name.assign(name);
    return true;
}

// "+i8388621.48594,m825718503,r,s280,\tdjb.html"
bool FtpListingParser::ParseEplfLine(std::string_view line) {
    ListingEntry& e = m_entry;
    if (line.empty() || line[0] != '+')
        return false;
    // The first tab ends the facts. Everything behind it is the name, so blanks and commas in a
    // name need no special care.
    const std::size_t tab = line.find('\t');
    if (tab == std::string_view::npos)
        return false;
    std::string_view facts = line.substr(1, tab - 1);
    const std::string_view name = line.substr(tab + 1);
    if (name.empty())
        return false;
    // The size stays -2 unless an "s" fact with a digit follows; this holds for folders as well,
    // since "/" sets only the flag.
    e.Size = -2;
    while (!facts.empty()) {
        const std::size_t comma = facts.find(',');
        const std::string_view fact = facts.substr(0, comma);
        // The last fact may come without a comma: substr(0, npos) has then taken all that was
        // left, and the empty remainder ends the loop.
        facts = comma == std::string_view::npos ? std::string_view() : facts.substr(comma + 1);
        // Facts that match no branch are passed over. In the sample line "i8388621.48594" and "r"
        // change nothing, "m825718503" sets the date and "s280" the size.
        if (fact == "/") {
            e.IsDir = true;
        } else if (fact.size() > 1 && fact[0] == 's' && IsDigit(fact[1])) {
            e.Size = SizeValue(ParseDecimal64(fact.substr(1)));
        } else if (fact.size() > 1 && fact[0] == 'm' && IsDigit(fact[1])) {
            SetLocalDate(ParseDecimal64(fact.substr(1)), e.Date);
        } else if (fact.size() >= 2 && fact[0] == 'u' && fact[1] == 'p') {
            // At most three characters are taken after "up", so "up644" stores "644".
            e.Permissions.assign(fact.substr(2, 3));
        }
    }
    e.Name.assign(name);
    return true;
}

// "FILE.TXT;3   4/8   16-SEP-2002 18:54:00 [GROUP,OWNER] (RWED,RWED,RE,)"
bool FtpListingParser::ParseVmsLine(std::string_view line) {
    ListingEntry& e = m_entry;
    std::size_t pos = 0;
    std::string_view token;
    if (!GetNextToken(line, pos, false, token))
        return false;
    // The version number behind the semicolon is what marks a VMS line; a first token without one
    // is refused.
    const std::size_t semi = token.find(';');
    if (semi == std::string_view::npos)
        return false;
    const std::string_view base = token.substr(0, semi);
    // The folder extension is removed but the version stays: "DOCS.DIR;1" becomes the folder
    // "DOCS;1". The comparison is for capitals only.
    if (base.size() >= 4 && base.substr(base.size() - 4) == ".DIR") {
        e.IsDir = true;
        e.Name.assign(base.substr(0, base.size() - 4));
        e.Name.append(token.substr(semi));
    } else {
        e.Name.assign(token);
    }

    if (!GetNextToken(line, pos, false, token))
        return false;
    // The owner may also stand before the size. One found here is kept, and any bracketed token
    // after the date is joined to it.
    if (token.size() >= 2 && token.front() == '[' && token.back() == ']') {
        e.OwnerGroup.assign(token.substr(1, token.size() - 2));
        if (!GetNextToken(line, pos, false, token))
            return false;
    }
    // Some servers give the size in bytes with a unit ("2KB", "1.5MB").
    if (token.size() >= 3 && (token.back() == 'B' || token.back() == 'b') &&
        std::strchr("KkMmGgTt", token[token.size() - 2])) {
        std::int64_t size = 0;
        // Only the final "B" is taken off, so ParseSize receives "2K" for "2KB" and interprets the
        // unit itself.
        if (!ParseSize(token.substr(0, token.size() - 1), size))
            return false;
        e.Size = size;
        return ParseVmsDateAndRest(line, pos);
    }
    // In "4/8" the number before the slash counts, in blocks of 512 bytes: 4 * 512 = 2048. Without
    // a slash the whole token is the block count.
    const std::string_view blocks = token.substr(0, token.find('/'));
    if (!IsNumeric(blocks))
        return false;
    // A shorter blocks view means there was a slash, and the part behind it must be a number as
    // well, although it is not used.
    if (blocks.size() < token.size() && !IsNumeric(token.substr(blocks.size() + 1)))
        return false;
    e.Size = SizeValue(MultiplySize(ParseDecimal64(blocks), 512));
    return ParseVmsDateAndRest(line, pos);
}

// day-MONTH-year, an optional time, then owner and protection in any order.
bool FtpListingParser::ParseVmsDateAndRest(std::string_view line, std::size_t pos) {
    ListingEntry& e = m_entry;
    std::string_view token;
    if (!GetNextToken(line, pos, false, token))
        return false;
    const std::size_t dash1 = token.find('-');
    const std::size_t dash2 = dash1 == std::string_view::npos ? dash1 : token.find('-', dash1 + 1);
    if (dash2 == std::string_view::npos)
        return false;
    const std::string_view day = token.substr(0, dash1);
    // For "16-SEP-2002" the dashes are at 2 and 6, so the month is the 6 - 2 - 1 = 3 characters
    // from position 3.
    const std::string_view month = token.substr(dash1 + 1, dash2 - dash1 - 1);
    const std::string_view year = token.substr(dash2 + 1);
    if (!IsNumeric(day) || !IsNumeric(year) || month.size() > 15)
        return false;
    e.Date.Month = LookupMonth(month);
    // A month of 0 means the name was not recognised, which refuses the whole line.
    if (!e.Date.Month)
        return false;
    e.Date.Day = DateValue(ParseDecimal64(day));
    e.Date.Year = DateValue(ParseDecimal64(year));
    e.Date.HasDate = true;

    // An optional time, then owner and protection in any order.
    const std::size_t beforeTime = pos;
    if (GetNextToken(line, pos, false, token)) {
        // A colon commits the token to being a time, and a bad one refuses the line. Without a
        // colon the position goes back, so that the loop below reads the same token again as owner
        // or protection.
        if (token.find(':') != std::string_view::npos) {
            if (!ParseHourMinute(token, 23, e.Date))
                return false;
        } else {
            pos = beforeTime;
        }
    }
    // Parentheses go to the permissions and square brackets to the owner, both without their
    // brackets. Any other token also lands in the permissions, so no trailing text makes the line
    // fail.
    while (GetNextToken(line, pos, false, token)) {
        if (token.size() >= 2 && token.front() == '(' && token.back() == ')')
            Join(e.Permissions, token.substr(1, token.size() - 2));
        else if (token.size() >= 2 && token.front() == '[' && token.back() == ']')
            Join(e.OwnerGroup, token.substr(1, token.size() - 2));
        else
            Join(e.Permissions, token);
    }
    return true;
}

// "100644 1 0 1234 1031254200 name", "1234 Sep 16, 2002 18:54 name",
// "   345      A    09-16-02   18:54  FILE.TXT" (OS/2)
bool FtpListingParser::ParseNumberFirstLine(std::string_view line) {
    ListingEntry& e = m_entry;
    std::size_t pos = 0;
    std::string_view first, token;
    if (!GetNextToken(line, pos, false, first) || !IsNumeric(first))
        return false;
    if (!GetNextToken(line, pos, false, token))
        return false;
    std::string_view name;

    // A second number selects the mode-first form; otherwise the first number is the size and the
    // second token decides between the month form and the column form.
    if (IsNumeric(token)) {
        e.Permissions.assign(first);
        // The second digit of the mode tells folders apart: "040755" has a 4 there and is a
        // folder, "100644" has a 0 and is a file.
        e.IsDir = first.size() > 1 && first[1] == '4';
        std::string_view size, seconds;
        // The calls run from left to right and each moves pos, so their order is the order of the
        // columns. The third column is read over without a check.
        if (!GetNextToken(line, pos, false, token) || !GetNextToken(line, pos, false, size) || !IsNumeric(size) ||
            !GetNextToken(line, pos, false, seconds) || !IsNumeric(seconds) || !GetNextToken(line, pos, true, name))
            return false;
        e.Size = SizeValue(ParseDecimal64(size));
        SetLocalDate(ParseDecimal64(seconds), e.Date);
        e.Name.assign(name);
        return true;
    }

    e.Size = SizeValue(ParseDecimal64(first));
    if (token.size() <= 14 && LookupMonth(token)) {
        e.Date.Month = LookupMonth(token);
        std::string_view day, year, time;
        if (!GetNextToken(line, pos, false, day))
            return false;
        // "16," loses its comma before the day is parsed.
        if (day.back() == ',')
            day.remove_suffix(1);
        const std::uint64_t dayValue = ParseDecimal64(day);
        if (dayValue < 1 || dayValue > 31)
            return false;
        if (!GetNextToken(line, pos, false, year))
            return false;
        int y = DateValue(ParseDecimal64(year));
        // Short years are completed in two steps: 2 becomes 2002, 99 becomes 1999, and 102, a
        // count from 1900, becomes 2002. Years from 1000 on stay as they are.
        if (y < 50)
            y += 2000;
        else if (y < 1000)
            y += 1900;
        // Hour 24 is let through here and stored as 24, while the VMS layout stops at 23.
        if (!GetNextToken(line, pos, false, time) || !ParseHourMinute(time, 24, e.Date))
            return false;
        if (!GetNextToken(line, pos, true, name))
            return false;
        // A trailing slash or backslash is the only folder mark in this form, and it is not part
        // of the name.
        if (name.back() == '\\' || name.back() == '/') {
            e.IsDir = true;
            name.remove_suffix(1);
        }
        e.Date.Day = static_cast<int>(dayValue);
        e.Date.Year = y;
        e.Date.HasDate = true;
        e.Name.assign(name);
        return true;
    }

    // Columns up to the date; "DIR" among them marks a folder.
    while (token.find('-') == std::string_view::npos) {
        if (token == "dir" || token == "DIR")
            e.IsDir = true;
        if (!GetNextToken(line, pos, false, token))
            return false;
    }
    if (!ParseDate(token, e.Date))
        return false;
    if (!GetNextToken(line, pos, false, token) || !ParseHourMinute(token, 24, e.Date))
        return false;
    if (!GetNextToken(line, pos, true, name))
        return false;
    // The folder mark may also follow the name: "docs <DIR>" loses five characters and then the
    // blank, leaving "docs". The length test keeps a name that is little more than the mark itself
    // from being stripped to nothing.
    if (name.size() > 6 && EndsWithNoCase(name, "<DIR>")) {
        e.IsDir = true;
        name.remove_suffix(5);
        while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
            name.remove_suffix(1);
    }
    e.Name.assign(name);
    return true;
}

namespace {

// The extent and used columns of a data set hold "????" or "++++" where
// the catalog does not know or the count overflows.
bool IsMvsCount(std::string_view token) {
    // The token must consist of one of the two signs throughout, so a mix such as "?+" fails. The
    // empty test is needed because find_first_not_of also answers npos for an empty text.
    return FtpListingParser::IsNumeric(token) ||
           (!token.empty() && (token.find_first_not_of('?') == std::string_view::npos ||
                               token.find_first_not_of('+') == std::string_view::npos));
}

} // namespace

// "WYOSPT 3420   2003/03/12  1  200  FB      80  8000  PS  MSGS"
bool FtpListingParser::ParseMvsDataSetLine(std::string_view line) {
    ListingEntry& e = m_entry;
    std::size_t pos = 0;
    std::string_view first, second, token, ext;
    if (!GetNextToken(line, pos, false, first) || !GetNextToken(line, pos, false, second))
        return false;
    // This form is tried first because its lines lack the date column expected below. It gets pos
    // by value and fills the entry only on success, so after a refusal reading resumes behind the
    // second token.
    if (ParseMvsOfflineLine(line, first, second, pos))
        return true;
    if (!GetNextToken(line, pos, false, token))
        return false;
    if (token == "VSAM") {
        std::string_view name;
        // A VSAM line has neither date nor size, only a name, which must be a single word.
        if (!GetNextToken(line, pos, true, name) || name.find_first_of(" \t") != std::string_view::npos)
            return false;
        e.Name.assign(name);
        return true;
    }
    // A data set never referred to has "**NONE**" for its date.
    if (token == "**NONE**")
        e.Date = ListingDate{};
    else if (!ParseDate(token, e.Date))
        return false;
    if (!GetNextToken(line, pos, false, ext) || !IsMvsCount(ext))
        return false;
    if (!GetNextToken(line, pos, false, token))
        return false;
    // Usually extent and used space are two columns, as "1" and "200", and the next token must be
    // the non-numeric "FB". When the two have run together, ext holds both, needs at least six
    // characters, and the current token is already the record format.
    if (IsMvsCount(token)) {
        if (!GetNextToken(line, pos, false, token) || IsNumeric(token))
            return false;
    } else if (ext.size() < 6) {
        return false;
    }
    // The record length and block size, 80 and 8000 in the sample, only have to be numbers; they
    // confirm the layout and are not stored.
    for (int i = 0; i < 2; ++i)
        if (!GetNextToken(line, pos, false, token) || !IsNumeric(token))
            return false;
    if (!GetNextToken(line, pos, false, token))
        return false;
    // "PO-E" is a library of the extended kind: members, as "PO".
    if (token == "PO" || token == "PO-E") {
        e.IsDir = true;
        e.Size = -1;
    } else {
        // A fixed figure, not read from the line: the space columns above are checked but never
        // turned into bytes.
        e.Size = 100;
    }
    if (!GetNextToken(line, pos, false, token))
        return false;
    e.Name.assign(token);
    return true;
}

// Data sets the catalog lists without their volume's columns: migrated
// ones ("Migrated  NAME"), those on tape ("VOL001 Tape  NAME") or another
// device ("VOL001 Not Direct Access Device  NAME"), and the folders of
// the z/OS file system ("Pseudo Directory  NAME"). Files of unknown size
// and date, as every data set but a library.
bool FtpListingParser::ParseMvsOfflineLine(std::string_view line, std::string_view first, std::string_view second,
                                           std::size_t pos) {
    ListingEntry& e = m_entry;
    std::string_view name, extra;
    bool folder = false;
    if (first == "Migrated") {
        name = second;
    } else if (first == "Pseudo" && second == "Directory") {
        folder = true;
        if (!GetNextToken(line, pos, false, name))
            return false;
    } else if (second == "Tape") {
        if (!GetNextToken(line, pos, false, name))
            return false;
    } else if (second == "Not") {
        std::string_view a, b, c;
        if (!GetNextToken(line, pos, false, a) || !GetNextToken(line, pos, false, b) ||
            !GetNextToken(line, pos, false, c) || a != "Direct" || b != "Access" || c != "Device" ||
            !GetNextToken(line, pos, false, name))
            return false;
    } else {
        return false;
    }
    // Nothing may follow the name. This keeps a longer line that merely happens to have "Tape" or
    // "Migrated" near its start out of this form.
    if (GetNextToken(line, pos, false, extra))
        return false;
    // The entry is written only after the last check, which lets the caller go on with the same
    // line when this form refuses it.
    e.Name.assign(name);
    e.IsDir = folder;
    e.Size = folder ? -1 : 100;
    e.Date = ListingDate{};
    return true;
}

// "MEMBER1   01.01 2002/09/12 2002/09/12 11:54    33    33     0 USER01"
bool FtpListingParser::ParseMvsMemberLine(std::string_view line) {
    ListingEntry& e = m_entry;
    std::size_t pos = 0;
    std::string_view name, token, size;
    // The version and the first date are read over. The second date, with the time behind it, is
    // the one stored.
    if (!GetNextToken(line, pos, false, name) || !GetNextToken(line, pos, false, token) ||
        !GetNextToken(line, pos, false, token))
        return false;
    if (!GetNextToken(line, pos, false, token) || !ParseDate(token, e.Date))
        return false;
    if (!GetNextToken(line, pos, false, token) || !ParseTime(token, e.Date))
        return false;
    if (!GetNextToken(line, pos, false, size) || !IsNumeric(size))
        return false;
    // After the size, 33 in the sample, two more numbers and a user name must follow. They serve
    // only to recognise the line, and the user is not kept as owner.
    for (int i = 0; i < 2; ++i)
        if (!GetNextToken(line, pos, false, token) || !IsNumeric(token))
            return false;
    if (!GetNextToken(line, pos, false, token))
        return false;
    e.Size = SizeValue(ParseDecimal64(size));
    e.Name.assign(name);
    return true;
}

// "owner 1234 09-16-2002 18:54 x name/"
bool FtpListingParser::ParseOwnerFirstLine(std::string_view line) {
    ListingEntry& e = m_entry;
    std::size_t pos = 0;
    std::string_view owner, size, token, name;
    if (!GetNextToken(line, pos, false, owner) || !GetNextToken(line, pos, false, size) || !IsNumeric(size))
        return false;
    if (!GetNextToken(line, pos, false, token) || !ParseDate(token, e.Date))
        return false;
    if (!GetNextToken(line, pos, false, token) || !ParseTime(token, e.Date))
        return false;
    // The column before the name must exist but its content is ignored.
    if (!GetNextToken(line, pos, false, token) || !GetNextToken(line, pos, true, name))
        return false;
    if (name.back() == '/') {
        // A lone "/" would leave an empty name, so the line is refused.
        if (name.size() == 1)
            return false;
        e.IsDir = true;
        name.remove_suffix(1);
    }
    e.OwnerGroup.assign(owner);
    e.Size = SizeValue(ParseDecimal64(size));
    e.Name.assign(name);
    return true;
}

// "name 1234 09-16-2002 Mon. 18:54"
bool FtpListingParser::ParseSizeSecondLine(std::string_view line) {
    ListingEntry& e = m_entry;
    std::size_t pos = 0;
    std::string_view name, size, token;
    if (!GetNextToken(line, pos, false, name) || !GetNextToken(line, pos, false, size) || !IsNumeric(size))
        return false;
    if (!GetNextToken(line, pos, false, token) || !ParseDate(token, e.Date))
        return false;
    // The weekday must end in a full stop, as "Mon." does; this separates the layout from others
    // that also have a size in second place.
    if (!GetNextToken(line, pos, false, token) || token.back() != '.')
        return false;
    if (!GetNextToken(line, pos, false, token) || !ParseTime(token, e.Date))
        return false;
    e.Size = SizeValue(ParseDecimal64(size));
    e.Name.assign(name);
    return true;
}

// MVS name lists and BS-2000: "SOME.DATA.SET", "123 :CAT:$USER.FILE 1A0 1A0 5 FILE ANY 12"
bool FtpListingParser::ParseBs2000Line(std::string_view line) {
    ListingEntry& e = m_entry;
    const bool bs2000 = (m_serverFlags & kListingServerBs2000) != 0;
    std::size_t pos = 0;
    std::string_view name, token;
    if (!GetNextToken(line, pos, false, name))
        return false;
    if (bs2000 && IsNumeric(name)) {
        // The leading number is dropped only when the next token starts with a colon. Looking
        // ahead with a copy of pos means that otherwise the number itself stays the name and
        // nothing has been consumed.
        std::size_t peek = pos;
        if (GetNextToken(line, peek, false, token) && token[0] == ':') {
            name = token;
            pos = peek;
        }
    }
    if (bs2000) {
        const std::size_t colon = name.rfind(':');
        // The catalog prefix ends at the last colon: ":CAT:$USER.FILE" becomes "$USER.FILE", and
        // the step below reduces that to "FILE".
        if (colon != std::string_view::npos)
            name = name.substr(colon + 1);
    }
    // The user prefix is removed for every server, not just BS-2000. A "$USER" without a dot
    // leaves no name, and the line is refused below.
    if (!name.empty() && name[0] == '$') {
        const std::size_t dot = name.find('.');
        name = dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    }
    if (name.empty())
        return false;
    e.Name.assign(name);
    e.Size = -1;
    // A single word is a complete entry of a name list, accepted with size -1. Any further token
    // must fit the full column layout.
    if (!GetNextToken(line, pos, false, token))
        return true;
    if (!IsHex(token))
        return false;
    // The first hex column becomes the size, "1A0" being 416; the second hex column and the
    // decimal one after it are only checked.
    const std::uint64_t size = ParseHex(token);
    if (!GetNextToken(line, pos, false, token) || !IsHex(token))
        return false;
    if (!GetNextToken(line, pos, false, token) || !IsNumeric(token))
        return false;
    std::vector<std::string_view> rest;
    while (GetNextToken(line, pos, false, token))
        rest.push_back(token);
    if (rest.size() < 2)
        return false;
    for (std::size_t i = 0; i < rest.size(); ++i) {
        // All but the last two tokens must be words in capitals, and the last two a number or
        // "ANY". For "FILE ANY 12", i = 0 satisfies 0 + 2 < 3 and is checked as a word, while the
        // other two fall to the second test.
        if (i + 2 < rest.size()) {
            if (!IsCapitals(rest[i]))
                return false;
        } else if (!IsNumeric(rest[i]) && rest[i] != "ANY") {
            return false;
        }
    }
    e.Size = SizeValue(size);
    return true;
}
