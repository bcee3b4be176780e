/*
 * Turns a listing entry into the cell texts of the remote list and compares two entries for
 * sorting. The caller makes one RemoteTimeFormat, which reads the locale's pictures, and passes it
 * for each row. Texts and compare split owner and group with the same helpers and take the same
 * folder type and type-name function, so those columns sort by what they show. Size and time are
 * compared as numbers, not by their texts.
 */
#include "ftpclient/remotelistrows.h"

#include <strings.h>

#include <cstring>
#include <ctime>

#include "core/textutil.h"
#include "ftpengine/ftprecords.h"
#include "platform/base/localtime.h"

namespace {

// strcasecmp and strcmp promise only a sign, so the value is reduced to -1, 0 or 1 before it is
// multiplied by the direction.
int Sign(long long v) {
    return v < 0 ? -1 : (v > 0 ? 1 : 0);
}

std::string OwnerOf(const std::string& text) {
    std::size_t blank = text.find(' ');
    return blank == std::string::npos ? text : text.substr(0, blank);
}

// Only the first blank splits: "joe staff admins" gives the owner "joe" and the group "staff
// admins".
std::string GroupOf(const std::string& text) {
    std::size_t blank = text.find(' ');
    return blank == std::string::npos ? std::string() : text.substr(blank + 1);
}

} // namespace

// The flag asks for the locale's standard pictures, without the user's own changes to them.
RemoteTimeFormat::RemoteTimeFormat()
    : m_date(win::GetLocaleInfo(win::LOCALE_USER_DEFAULT, win::LOCALE_SSHORTDATE | win::LOCALE_NOUSEROVERRIDE)),
      m_time(win::GetLocaleInfo(win::LOCALE_USER_DEFAULT, win::LOCALE_STIMEFORMAT | win::LOCALE_NOUSEROVERRIDE)) {}

std::string RemoteTimeFormat::Format(std::int64_t time) const {
    if (time == 0)
        return std::string();
    std::time_t t = static_cast<std::time_t>(time);
    std::tm local {};
    if (!::localtime_r(&t, &local))
        return std::string();
    win::SYSTEMTIME st{};
    // tm counts years from 1900 and months from 0: March 2024 arrives as 124 and 2 and leaves as
    // 2024 and 3. Weekdays start at Sunday as 0 on both sides.
    st.wYear = static_cast<win::WORD>(local.tm_year + 1900);
    st.wMonth = static_cast<win::WORD>(local.tm_mon + 1);
    st.wDayOfWeek = static_cast<win::WORD>(local.tm_wday);
    st.wDay = static_cast<win::WORD>(local.tm_mday);
    st.wHour = static_cast<win::WORD>(local.tm_hour);
    st.wMinute = static_cast<win::WORD>(local.tm_min);
    st.wSecond = static_cast<win::WORD>(local.tm_sec);
    char date[128];
    char clock[128];
    const char* datePicture = m_date.empty() ? nullptr : m_date.c_str();
    const char* timePicture = m_time.empty() ? nullptr : m_time.c_str();
    if (!win::GetDateFormat(win::LOCALE_USER_DEFAULT, win::LOCALE_NOUSEROVERRIDE_FLAG | win::DATE_SHORTDATE, &st,
                            datePicture, date, sizeof date))
        date[0] = 0;
    if (!win::GetTimeFormat(win::LOCALE_USER_DEFAULT, win::LOCALE_NOUSEROVERRIDE_FLAG | win::TIME_NOSECONDS, &st,
                            timePicture, clock, sizeof clock))
        clock[0] = 0;
    std::string text = date;
    text += ' ';
    text += clock;
    return text;
}

// text must not be the same string as owner, which is overwritten before the group is read.
void SplitOwnerGroup(const std::string& text, std::string& owner, std::string& group) {
    owner = OwnerOf(text);
    group = GroupOf(text);
}

RemoteRowTexts MakeRemoteRowTexts(const FileEntry& entry, const std::string& folderType, const TypeNameOf& typeName,
                                  const RemoteTimeFormat& format) {
    RemoteRowTexts row;
    if (entry.IsFolder) {
        row.type = folderType;
    } else {
        // A negative size shows as 0; cast directly, -1 would become a 20-digit number. Folders
        // keep an empty size cell.
        row.size = FormatNumberWithCommas64(static_cast<win::ULONGLONG>(entry.Size < 0 ? 0 : entry.Size));
        if (typeName)
            row.type = typeName(entry.Name);
    }
    row.modified = format.Format(entry.Time);
    row.attributes = entry.Permissions;
    if (!entry.OwnerGroup.empty())
        SplitOwnerGroup(entry.OwnerGroup, row.owner, row.group);
    return row;
}

int CompareRemoteEntries(const FileEntry& a, const FileEntry& b, int column, int direction,
                         const std::string& folderType, const TypeNameOf& typeName) {
    // Any direction that is not negative sorts ascending, 0 included.
    const int d = direction < 0 ? -1 : 1;
    // The negations reduce IsFolder to yes or no, so two different non-zero values still count as
    // the same kind.
    if (!a.IsFolder != !b.IsFolder)
        return a.IsFolder ? -d : d;
    switch (column) {
    case kRemoteColumnName: return Sign(::strcasecmp(a.Name.c_str(), b.Name.c_str())) * d;
    case kRemoteColumnType: {
        const std::string ta = a.IsFolder ? folderType : (typeName ? typeName(a.Name) : std::string());
        const std::string tb = b.IsFolder ? folderType : (typeName ? typeName(b.Name) : std::string());
        return Sign(::strcasecmp(ta.c_str(), tb.c_str())) * d;
    }
    case kRemoteColumnSize:
        if (a.IsFolder)
            return 0;
        // Compared, not subtracted, since a 64-bit difference may not fit an int.
        return (a.Size < b.Size ? -1 : (a.Size > b.Size ? 1 : 0)) * d;
    case kRemoteColumnModified: return (a.Time < b.Time ? -1 : (a.Time > b.Time ? 1 : 0)) * d;
    case kRemoteColumnAttributes: return Sign(::strcasecmp(a.Permissions.c_str(), b.Permissions.c_str())) * d;
    case kRemoteColumnOwner: return Sign(std::strcmp(OwnerOf(a.OwnerGroup).c_str(), OwnerOf(b.OwnerGroup).c_str())) * d;
    case kRemoteColumnGroup: return Sign(std::strcmp(GroupOf(a.OwnerGroup).c_str(), GroupOf(b.OwnerGroup).c_str())) * d;
    default: return 0;
    }
}

// The last name ends with CR LF too; "T" with the name "a" gives "T\t\r\na\r\n".
std::string RemoteListText(const std::string& title, const std::vector<std::string>& names) {
    std::string text = title + "\t\r\n";
    for (const std::string& name : names) {
        text += name;
        text += "\r\n";
    }
    return text;
}
