// Local time and locale services: time-zone state, the locale's short date
// and time formats, its measurement system and monetary separators.
#pragma once

#include <string>

#include "platform/base/export.h"
#include "platform/base/types.h"

namespace win {

constexpr DWORD TIME_ZONE_ID_INVALID = 0xFFFFFFFF;
constexpr DWORD TIME_ZONE_ID_UNKNOWN = 0;
constexpr DWORD TIME_ZONE_ID_STANDARD = 1;
constexpr DWORD TIME_ZONE_ID_DAYLIGHT = 2;

struct TIME_ZONE_INFORMATION {
    LONG Bias; // minutes, UTC = local + bias
    char StandardName[64];
    LONG DaylightBias;
    char DaylightName[64];
};

HRBL_BASE_API void GetLocalTime(SYSTEMTIME* out);
HRBL_BASE_API void GetSystemTime(SYSTEMTIME* out);
// Standard or daylight by the zone's rules now; unknown when the zone has no daylight rule.
HRBL_BASE_API DWORD GetTimeZoneInformation(TIME_ZONE_INFORMATION* out);

using LCTYPE = DWORD;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
constexpr LCTYPE LOCALE_NOUSEROVERRIDE = 0x80000000;
constexpr LCTYPE LOCALE_IMEASURE = 0x0D;        // "0" metric, "1" U.S.
constexpr LCTYPE LOCALE_SDECIMAL = 0x0E;
constexpr LCTYPE LOCALE_STHOUSAND = 0x0F;
constexpr LCTYPE LOCALE_SMONDECIMALSEP = 0x16;
constexpr LCTYPE LOCALE_SMONTHOUSANDSEP = 0x17;
constexpr LCTYPE LOCALE_SSHORTDATE = 0x1F;
constexpr LCTYPE LOCALE_STIMEFORMAT = 0x1003;
// Day names from Monday (SDAYNAME1) to Sunday (SDAYNAME7), month names from
// January (SMONTHNAME1) to December, full and abbreviated.
constexpr LCTYPE LOCALE_SDAYNAME1 = 0x2A;
constexpr LCTYPE LOCALE_SABBREVDAYNAME1 = 0x31;
constexpr LCTYPE LOCALE_SMONTHNAME1 = 0x38;
constexpr LCTYPE LOCALE_SABBREVMONTHNAME1 = 0x44;

// The user's default locale as a Windows LCID, from LC_ALL, LC_TIME or
// LANG (in that order): the primary language in its low ten bits (7
// German, 9 English...), sublanguage 1; 0x0409 when none is set or known.
HRBL_BASE_API LCID GetUserDefaultLCID();

// Writes the value with its NUL into data (at most cchData characters);
// returns the characters written including the NUL, 0 on failure. cchData 0
// asks for the size.
HRBL_BASE_API int GetLocaleInfo(LCID locale, LCTYPE type, char* data, int cchData);
HRBL_BASE_API std::string GetLocaleInfo(LCID locale, LCTYPE type);

constexpr DWORD TIME_NOSECONDS = 0x2;
constexpr DWORD DATE_SHORTDATE = 0x1;
constexpr DWORD LOCALE_NOUSEROVERRIDE_FLAG = 0x80000000;

// The locale's formats applied to a time (nullptr = now); the Win32 forms
// with a buffer return the characters written including the NUL.
HRBL_BASE_API std::string FormatLocalTime(const SYSTEMTIME* time, DWORD flags);
HRBL_BASE_API std::string FormatLocalDate(const SYSTEMTIME* time, DWORD flags);
HRBL_BASE_API int GetTimeFormat(LCID locale, DWORD flags, const SYSTEMTIME* time, const char* format,
                                char* out, int cch);
HRBL_BASE_API int GetDateFormat(LCID locale, DWORD flags, const SYSTEMTIME* time, const char* format,
                                char* out, int cch);

// User name of the process owner.
HRBL_BASE_API BOOL GetUserName(char* buffer, DWORD* size);
HRBL_BASE_API std::string GetUserName();

} // namespace win
