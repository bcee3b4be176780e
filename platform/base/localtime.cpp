// Local time and locale from the C library: the time zone from localtime_r,
// formats and separators from the process locale (setlocale(LC_ALL, "") at
// start-up). Date and time pictures use the Windows picture letters
// (yyyy, MM, dd, HH, hh, mm, ss, tt), translated from the locale's formats.
#include "platform/base/localtime.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <langinfo.h>
#include <pwd.h>
#include <string>
#include <sys/time.h>
#include <unistd.h>

namespace win {
namespace {

// Answers Windows-style time, locale and user name queries from the C library. A clock reading
// goes through Now and FromTm into a SYSTEMTIME; a strftime format from nl_langinfo goes through
// ToPicture into a picture, and ApplyPicture joins the two into text. Functions that fill a
// caller's text buffer build a std::string first and copy it out only when it fits. The state
// behind them is the process locale, the time zone and the environment, so results follow these
// and not the LCID argument.
SYSTEMTIME FromTm(const std::tm& tm, long millis) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    st.wSecond = static_cast<WORD>(tm.tm_sec);
    st.wMilliseconds = static_cast<WORD>(millis);
    return st;
}

// Seconds and milliseconds come from one gettimeofday call, so they belong to the same instant;
// 999999 microseconds give 999.
SYSTEMTIME Now(bool local) {
    timeval tv{};
    ::gettimeofday(&tv, nullptr);
    std::time_t t = tv.tv_sec;
    std::tm tm{};
    if (local)
        ::localtime_r(&t, &tm);
    else
        ::gmtime_r(&t, &tm);
    return FromTm(tm, tv.tv_usec / 1000);
}

// strftime picture -> Windows picture.
std::string ToPicture(const char* format) {
    // Conversions become runs of picture letters, and other text passes through: %d.%m.%Y gives
    // dd.MM.yyyy.
    std::string out;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') {
            // A plain letter that is also a picture letter is quoted, or ApplyPicture would read
            // it as an element: %Hh%M becomes HH'h'mm.
            if (std::strchr("yMdHhmst'", *p)) {
                out += '\'';
                out += *p;
                out += '\'';
            } else {
                out += *p;
            }
            continue;
        }
        ++p;
        if (!*p)
            break;
        switch (*p) {
        case 'm': out += "MM"; break;
        case 'd': out += "dd"; break;
        case 'e': out += "d"; break;
        case 'y': out += "yy"; break;
        case 'Y': out += "yyyy"; break;
        case 'H': out += "HH"; break;
        case 'I': out += "hh"; break;
        case 'M': out += "mm"; break;
        case 'S': out += "ss"; break;
        case 'p': out += "tt"; break;
        case 'D': out += "MM/dd/yy"; break;
        case 'T': out += "HH:mm:ss"; break;
        case 'R': out += "HH:mm"; break;
        case 'r': out += "hh:mm:ss tt"; break;
        case '%': out += '%'; break;
        default: break; // week days, month names: not part of short formats
        }
    }
    return out;
}

std::string LocaleShortDate() {
    return ToPicture(::nl_langinfo(D_FMT));
}

std::string LocaleTime() {
    const char* fmt = ::nl_langinfo(T_FMT);
    if (!fmt || !*fmt)
        fmt = "%H:%M:%S";
    return ToPicture(fmt);
}

// The remainder keeps a year to two digits as well: 2024 gives 24.
std::string Two(int v) {
    char b[8];
    std::snprintf(b, sizeof b, "%02d", v % 100);
    return b;
}

// Drops the seconds element and the separator before it.
std::string WithoutSeconds(const std::string& picture) {
    // With hh:mm:ss tt, reaching the first s removes the colon back to the m, the rest of the run
    // is skipped, and the space and tt follow: hh:mm tt.
    std::string out;
    for (std::size_t i = 0; i < picture.size(); ++i) {
        if (picture[i] == 's') {
            while (!out.empty() && !std::strchr("Hhmt", out.back()))
                out.pop_back();
            while (i + 1 < picture.size() && picture[i + 1] == 's')
                ++i;
            continue;
        }
        out += picture[i];
    }
    return out;
}

std::string ApplyPicture(const std::string& picture, const SYSTEMTIME& t) {
    std::string out;
    const char* am = ::nl_langinfo(AM_STR);
    const char* pm = ::nl_langinfo(PM_STR);
    // Locales with a 24-hour clock often have no AM and PM strings; the English ones stand in.
    std::string ampm = t.wHour < 12 ? (am && *am ? am : "AM") : (pm && *pm ? pm : "PM");
    for (std::size_t i = 0; i < picture.size();) {
        char c = picture[i];
        if (c == '\'') {
            // Quoted text is copied without its quotes; with no closing quote it runs to the end
            // of the picture.
            std::size_t end = picture.find('\'', i + 1);
            if (end == std::string::npos)
                end = picture.size();
            out.append(picture, i + 1, end - i - 1);
            i = end + 1;
            continue;
        }
        // The length of a run of equal letters picks the form: at nine o'clock HH gives 09 and H
        // gives 9.
        std::size_t n = 1;
        while (i + n < picture.size() && picture[i + n] == c)
            ++n;
        // Hours 0 and 12 both show as 12, and 13 as 1.
        int hour12 = t.wHour % 12 == 0 ? 12 : t.wHour % 12;
        switch (c) {
        case 'y': out += n >= 3 ? std::to_string(t.wYear) : Two(t.wYear); break;
        case 'M': out += n >= 2 ? Two(t.wMonth) : std::to_string(t.wMonth); break;
        case 'd': out += n >= 2 ? Two(t.wDay) : std::to_string(t.wDay); break;
        case 'H': out += n >= 2 ? Two(t.wHour) : std::to_string(t.wHour); break;
        case 'h': out += n >= 2 ? Two(hour12) : std::to_string(hour12); break;
        case 'm': out += n >= 2 ? Two(t.wMinute) : std::to_string(t.wMinute); break;
        case 's': out += n >= 2 ? Two(t.wSecond) : std::to_string(t.wSecond); break;
        case 't': out += n >= 2 ? ampm : ampm.substr(0, 1); break;
        default: out.append(n, c); break;
        }
        i += n;
    }
    return out;
}

// The count includes the terminator: 10:30 needs 6. A cch of 0 only asks for that size; a buffer
// that is null or too small gives 0 and nothing is written.
int CopyOut(const std::string& value, char* data, int cch) {
    int needed = static_cast<int>(value.size()) + 1;
    if (cch == 0)
        return needed;
    if (!data || cch < needed)
        return 0;
    std::memcpy(data, value.c_str(), value.size() + 1);
    return needed;
}

} // namespace

void GetLocalTime(SYSTEMTIME* out) {
    if (out)
        *out = Now(true);
}

void GetSystemTime(SYSTEMTIME* out) {
    if (out)
        *out = Now(false);
}

DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* out) {
    std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::localtime_r(&now, &tm);
    // A zone has a daylight rule when January and July differ.
    std::tm jan{}, jul{};
    // The fifteenth of January and of July serve as samples of the two halves of the year. A
    // tm_isdst of -1 makes mktime work out whether daylight time applies then, instead of taking
    // over today's setting.
    std::tm probe = tm;
    probe.tm_mon = 0;
    probe.tm_mday = 15;
    probe.tm_isdst = -1;
    std::time_t tj = std::mktime(&probe);
    ::localtime_r(&tj, &jan);
    probe = tm;
    probe.tm_mon = 6;
    probe.tm_mday = 15;
    probe.tm_isdst = -1;
    std::time_t tl = std::mktime(&probe);
    ::localtime_r(&tl, &jul);
    bool hasDaylight = jan.tm_isdst != jul.tm_isdst;
    if (out) {
        std::memset(out, 0, sizeof *out);
        // Bias is the minutes to add to local time to reach UTC, the reverse of tm_gmtoff's
        // seconds east: 3600 gives -60 and -18000 gives 300. The offset must be the standard one,
        // so July is used where January has daylight time, as in the southern hemisphere.
        out->Bias = static_cast<LONG>(-(jan.tm_isdst > 0 ? jul.tm_gmtoff : jan.tm_gmtoff) / 60);
        if (hasDaylight)
            out->DaylightBias = -60;
        std::snprintf(out->StandardName, sizeof out->StandardName, "%s", tzname[0] ? tzname[0] : "");
        std::snprintf(out->DaylightName, sizeof out->DaylightName, "%s", tzname[1] ? tzname[1] : "");
    }
    if (!hasDaylight)
        return TIME_ZONE_ID_UNKNOWN;
    return tm.tm_isdst > 0 ? TIME_ZONE_ID_DAYLIGHT : TIME_ZONE_ID_STANDARD;
}

std::string GetLocaleInfo(LCID, LCTYPE type) {
    // The flag is cleared first, or it would keep the type from matching the cases below.
    type &= ~LOCALE_NOUSEROVERRIDE;
    const std::lconv* lc = std::localeconv();
    switch (type) {
    case LOCALE_IMEASURE: {
        // glibc: 1 metric, 2 U.S.
        const char* m = ::nl_langinfo(_NL_MEASUREMENT_MEASUREMENT);
        // The locale data holds the number itself as a byte, not as a digit character, hence 2 and
        // not '2'.
        return (m && m[0] == 2) ? "1" : "0";
    }
    case LOCALE_SDECIMAL:
        return lc->decimal_point && *lc->decimal_point ? lc->decimal_point : ".";
    case LOCALE_STHOUSAND:
        return lc->thousands_sep && *lc->thousands_sep ? lc->thousands_sep : ",";
    case LOCALE_SMONDECIMALSEP:
        return lc->mon_decimal_point && *lc->mon_decimal_point ? lc->mon_decimal_point : ".";
    case LOCALE_SMONTHOUSANDSEP:
        return lc->mon_thousands_sep && *lc->mon_thousands_sep ? lc->mon_thousands_sep : ",";
    case LOCALE_SSHORTDATE:
        return LocaleShortDate();
    case LOCALE_STIMEFORMAT:
        return LocaleTime();
    default:
        break;
    }
    // Windows counts days from Monday, the C library from Sunday.
    if (type >= LOCALE_SDAYNAME1 && type < LOCALE_SDAYNAME1 + 7)
        return ::nl_langinfo(static_cast<nl_item>(DAY_1 + (type - LOCALE_SDAYNAME1 + 1) % 7));
    // Monday has offset 0, and (0 + 1) % 7 picks ABDAY_2; Sunday has offset 6 and wraps to
    // ABDAY_1.
    if (type >= LOCALE_SABBREVDAYNAME1 && type < LOCALE_SABBREVDAYNAME1 + 7)
        return ::nl_langinfo(static_cast<nl_item>(ABDAY_1 + (type - LOCALE_SABBREVDAYNAME1 + 1) % 7));
    if (type >= LOCALE_SMONTHNAME1 && type < LOCALE_SMONTHNAME1 + 12)
        return ::nl_langinfo(static_cast<nl_item>(MON_1 + (type - LOCALE_SMONTHNAME1)));
    if (type >= LOCALE_SABBREVMONTHNAME1 && type < LOCALE_SABBREVMONTHNAME1 + 12)
        return ::nl_langinfo(static_cast<nl_item>(ABMON_1 + (type - LOCALE_SABBREVMONTHNAME1)));
    return {};
}

LCID GetUserDefaultLCID() {
    static const struct {
        const char* code;
        LCID id;
    } kLanguages[] = {{"ar", 0x0401}, {"cs", 0x0405}, {"da", 0x0406}, {"de", 0x0407}, {"el", 0x0408},
                      {"en", 0x0409}, {"es", 0x040A}, {"fi", 0x040B}, {"fr", 0x040C}, {"he", 0x040D},
                      {"hu", 0x040E}, {"it", 0x0410}, {"ja", 0x0411}, {"ko", 0x0412}, {"nl", 0x0413},
                      {"nb", 0x0414}, {"no", 0x0414}, {"pl", 0x0415}, {"pt", 0x0416}, {"ru", 0x0419},
                      {"sv", 0x041D}, {"tr", 0x041F}, {"zh", 0x0804}};
    const char* name = nullptr;
    // The first variable that is set and not empty decides, in the C library's own order of
    // precedence.
    for (const char* variable : {"LC_ALL", "LC_TIME", "LANG"}) {
        const char* v = std::getenv(variable);
        if (v && *v) {
            name = v;
            break;
        }
    }
    // Only the language counts: de_AT.UTF-8 gives 0x0407. The character after the two letters must
    // end the code, so that a three-letter code does not match by its first two. With no match the
    // result is 0x0409.
    if (name)
        for (const auto& l : kLanguages)
            if (std::strncmp(name, l.code, 2) == 0 && (name[2] == '\0' || name[2] == '_' || name[2] == '.' || name[2] == '@'))
                return l.id;
    return 0x0409;
}

int GetLocaleInfo(LCID locale, LCTYPE type, char* data, int cchData) {
    std::string value = GetLocaleInfo(locale, type);
    if (value.empty())
        return 0;
    return CopyOut(value, data, cchData);
}

std::string FormatLocalTime(const SYSTEMTIME* time, DWORD flags) {
    SYSTEMTIME t = time ? *time : Now(true);
    std::string picture = LocaleTime();
    if (flags & TIME_NOSECONDS)
        picture = WithoutSeconds(picture);
    return ApplyPicture(picture, t);
}

std::string FormatLocalDate(const SYSTEMTIME* time, DWORD) {
    SYSTEMTIME t = time ? *time : Now(true);
    return ApplyPicture(LocaleShortDate(), t);
}

int GetTimeFormat(LCID, DWORD flags, const SYSTEMTIME* time, const char* format, char* out, int cch) {
    SYSTEMTIME t = time ? *time : Now(true);
    std::string picture = format ? format : LocaleTime();
    if (flags & TIME_NOSECONDS)
        picture = WithoutSeconds(picture);
    return CopyOut(ApplyPicture(picture, t), out, cch);
}

int GetDateFormat(LCID, DWORD, const SYSTEMTIME* time, const char* format, char* out, int cch) {
    SYSTEMTIME t = time ? *time : Now(true);
    return CopyOut(ApplyPicture(format ? format : LocaleShortDate(), t), out, cch);
}

// The account entry of the effective user id comes first; USER is read only when there is no such
// entry, and without either the name is empty.
std::string GetUserName() {
    if (const passwd* pw = ::getpwuid(::geteuid()); pw && pw->pw_name)
        return pw->pw_name;
    const char* user = std::getenv("USER");
    return user ? user : "";
}

BOOL GetUserName(char* buffer, DWORD* size) {
    if (!size)
        return FALSE;
    std::string name = GetUserName();
    // Without room, size is set to what is needed, terminator included: 5 for root. On success it
    // holds the same count.
    if (!buffer || *size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        return FALSE;
    }
    std::memcpy(buffer, name.c_str(), name.size() + 1);
    *size = static_cast<DWORD>(name.size() + 1);
    return TRUE;
}

} // namespace win
