// Our item encoding and the time conversions its fields need.
#include "platform/base/shellitemid.h"

#include <cstring>
#include <ctime>

namespace win {

namespace {

// Packs ShellItemFields into one flat block and unpacks it again. MakeShellItem and ReadShellItem
// share fixed offsets up to kItemTextOffset, so a field moved in one must move in the other; the
// texts follow, one after another. These helpers go byte by byte because fields such as the 64-bit
// size at 14 are unaligned. The time functions meet in FileTimeToUnixTime and UnixTimeToFileTime,
// which shift between the 1601 and 1970 epochs.
void Put16(BYTE* at, unsigned value) {
    at[0] = BYTE(value);
    at[1] = BYTE(value >> 8);
}
void Put32(BYTE* at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        at[i] = BYTE(value >> (8 * i));
}
void Put64(BYTE* at, std::uint64_t value) {
    for (int i = 0; i < 8; ++i)
        at[i] = BYTE(value >> (8 * i));
}
unsigned Get16(const BYTE* at) {
    return unsigned(at[0]) | unsigned(at[1]) << 8;
}
std::uint32_t Get32(const BYTE* at) {
    std::uint32_t v = 0;
    // Goes from the highest byte down: 78 56 34 12 in memory builds 0x12, 0x1234, 0x123456, then
    // 0x12345678.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | at[i];
    return v;
}
std::uint64_t Get64(const BYTE* at) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | at[i];
    return v;
}

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr long long kEpochDifference = 116444736000000000LL;

} // namespace

LPITEMIDLIST MakeShellItem(const ShellItemFields& fields) {
    std::size_t bytes = kItemTextOffset;
    // Each text costs one byte more for its NUL: a lone "a.txt" gives 34 + 6 = 40.
    for (const std::string& text : fields.texts)
        bytes += text.size() + 1;
    if (bytes > 0xFFFF)
        return nullptr;
    // The two bytes beyond the count are the zero count that ends an item ID list; cb leaves them
    // out.
    auto* list = static_cast<BYTE*>(SHAlloc(bytes + 2));
    if (!list)
        return nullptr;
    // The copies below bring no NULs, so this clearing supplies them as well as the end mark.
    std::memset(list, 0, bytes + 2);
    Put16(list, unsigned(bytes));
    Put16(list + 2, fields.kind);
    Put32(list + 4, fields.size > 0xFFFFFFFFull ? 0xFFFFFFFFu : std::uint32_t(fields.size));
    WORD date = 0, time = 0;
    // The result can be ignored: a date outside the DOS range leaves both words 0.
    FileTimeToDosDateTime(&fields.modified, &date, &time);
    Put16(list + 8, date);
    Put16(list + 10, time);
    Put16(list + 12, fields.attributes & 0xFFFF);
    Put64(list + 14, fields.size);
    Put64(list + 22, std::uint64_t(fields.modified.dwHighDateTime) << 32 | fields.modified.dwLowDateTime);
    Put32(list + 30, fields.mode);
    BYTE* at = list + kItemTextOffset;
    for (const std::string& text : fields.texts) {
        std::memcpy(at, text.data(), text.size());
        at += text.size() + 1;
    }
    return reinterpret_cast<LPITEMIDLIST>(list);
}

USHORT ShellItemKind(LPCITEMIDLIST item) {
    if (!item || item->mkid.cb < 4)
        return 0;
    return USHORT(Get16(reinterpret_cast<const BYTE*>(item) + 2));
}

BOOL ReadShellItem(LPCITEMIDLIST item, ShellItemFields& fields) {
    // Cleared before any check, so nothing of an earlier item survives; a refusal further down
    // still leaves the fields read up to there.
    fields = ShellItemFields{};
    if (!item)
        return FALSE;
    const auto* bytes = reinterpret_cast<const BYTE*>(item);
    const std::size_t cb = item->mkid.cb;
    if (cb < kItemTextOffset)
        return FALSE;
    fields.kind = USHORT(Get16(bytes + 2));
    if (fields.kind != kItemFolder && fields.kind != kItemFile && fields.kind != kItemVirtual &&
        fields.kind != kItemVolume && fields.kind != kItemTrash)
        return FALSE;
    fields.size = Get64(bytes + 14);
    std::uint64_t modified = Get64(bytes + 22);
    fields.modified.dwLowDateTime = DWORD(modified);
    fields.modified.dwHighDateTime = DWORD(modified >> 32);
    fields.attributes = Get16(bytes + 12);
    fields.mode = Get32(bytes + 30);
    // Texts run to the item's end; a last text without its NUL is refused.
    std::size_t at = kItemTextOffset;
    // With cb 40 and "a.txt", the NUL is found at 39, the length is 5 and the offset moves from 34
    // to 40, ending the loop. The search is bounded by cb, and an empty text still advances by
    // one.
    while (at < cb) {
        const void* end = std::memchr(bytes + at, 0, cb - at);
        if (!end)
            return FALSE;
        std::size_t length = std::size_t(static_cast<const BYTE*>(end) - (bytes + at));
        fields.texts.emplace_back(reinterpret_cast<const char*>(bytes + at), length);
        at += length + 1;
    }
    // An item of exactly 34 bytes passes the length check but has no name, so it is refused here.
    return fields.texts.empty() ? FALSE : TRUE;
}

FILETIME UnixTimeToFileTime(long long seconds, long nanoseconds) {
    long long ticks = seconds * 10000000LL + nanoseconds / 100 + kEpochDifference;
    // Moments before 1601 become 0, as FILETIME is unsigned here.
    if (ticks < 0)
        ticks = 0;
    return FILETIME{DWORD(std::uint64_t(ticks)), DWORD(std::uint64_t(ticks) >> 32)};
}

long long FileTimeToUnixTime(const FILETIME& time) {
    long long ticks = (long long)(std::uint64_t(time.dwHighDateTime) << 32 | time.dwLowDateTime);
    return (ticks - kEpochDifference) / 10000000LL;
}

// 2024-03-15 13:45:30 packs to date 44 << 9 | 3 << 5 | 15 = 0x586F and time 13 << 11 | 45 << 5 |
// 15 = 0x6DAF. Seconds are halved to fit five bits, so odd ones round down.
BOOL FileTimeToDosDateTime(const FILETIME* time, WORD* date, WORD* dosTime) {
    if (!time || !date || !dosTime)
        return FALSE;
    std::time_t seconds = std::time_t(FileTimeToUnixTime(*time));
    std::tm parts{};
    // tm_year counts from 1900: 80 to 207 is 1980 to 2107, all that seven bits hold.
    if (!gmtime_r(&seconds, &parts) || parts.tm_year < 80 || parts.tm_year > 207) {
        *date = 0;
        *dosTime = 0;
        return FALSE;
    }
    *date = WORD((parts.tm_year - 80) << 9 | (parts.tm_mon + 1) << 5 | parts.tm_mday);
    *dosTime = WORD(parts.tm_hour << 11 | parts.tm_min << 5 | parts.tm_sec / 2);
    return TRUE;
}

BOOL DosDateTimeToFileTime(WORD date, WORD dosTime, FILETIME* time) {
    if (!time)
        return FALSE;
    std::tm parts{};
    parts.tm_year = (date >> 9) + 80;
    parts.tm_mon = ((date >> 5) & 15) - 1;
    parts.tm_mday = date & 31;
    parts.tm_hour = dosTime >> 11;
    parts.tm_min = (dosTime >> 5) & 63;
    parts.tm_sec = (dosTime & 31) * 2;
    // A zero date word gives month -1 and is refused. Five bits of seconds can reach 62, hence
    // that check too.
    if (parts.tm_mon < 0 || parts.tm_mon > 11 || parts.tm_mday < 1 || parts.tm_hour > 23 || parts.tm_min > 59 ||
        parts.tm_sec > 59)
        return FALSE;
    *time = UnixTimeToFileTime((long long)timegm(&parts));
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* utc, FILETIME* local) {
    if (!utc || !local)
        return FALSE;
    // The offset is the one in force at the given moment, not today's. It is added to the original
    // ticks, which keeps the fraction of a second.
    std::time_t seconds = std::time_t(FileTimeToUnixTime(*utc));
    std::tm parts{};
    if (!localtime_r(&seconds, &parts))
        return FALSE;
    long long ticks = (long long)(std::uint64_t(utc->dwHighDateTime) << 32 | utc->dwLowDateTime) +
                      (long long)parts.tm_gmtoff * 10000000LL;
    *local = FILETIME{DWORD(std::uint64_t(ticks)), DWORD(std::uint64_t(ticks) >> 32)};
    return TRUE;
}

} // namespace win
