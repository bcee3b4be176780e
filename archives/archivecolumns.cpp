// Column texts and sort order of the archive view; see archivecolumns.h.
#include "archives/archivecolumns.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <QString>

#include "core/textutil.h"

// Turns archive member records into the texts of the view's columns and into the order the rows
// sort in. Both sides work on the same split of the name: ShownName trims a folder member's
// closing backslash, then EntryFolder and EntryFilePart cut at the last one left.
// ArchiveColumnText formats for display, while CompareArchiveEntries goes back to the record's
// values, so sizes and dates sort as numbers and not as text. The rows of this table must stay in
// the order of the ArchiveColumn values.
const std::array<ArchiveColumnInfo, kArchiveColumnCount> kArchiveColumns{{
    {"Name", false}, {"Ext", false}, {"Size", true}, {"Comp Size", true}, {"Modified", false}, {"%", true},
    {"Method", false}, {"R", false}, {"H", false}, {"S", false}, {"A", false}, {"En", false}, {"LFN", false},
    {"P", false}, {"CRC", true}, {"Folder", false},
}};

namespace {

std::string Lower(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<int>(text.size())).toLower().toStdString();
}

int CompareNoCase(const std::string& a, const std::string& b) {
    return QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive);
}

int Sign(long long value) {
    return value < 0 ? -1 : value > 0 ? 1 : 0;
}

std::string Extension(const std::string& filePart) {
    // The last dot counts: "a.tar.gz" gives "gz", and a name without a dot or with a closing one
    // gives an empty extension.
    const std::size_t dot = filePart.rfind('.');
    return dot == std::string::npos ? std::string() : filePart.substr(dot + 1);
}

// month/day/year hour:minute; a year below 30 is 20yy, any other 1900 + it.
long long DateValue(const char* text) {
    unsigned month = 0, day = 0, year = 0, hour = 0, minute = 0;
    // The time is optional: with three numbers read, hour and minute stay 0. Text with fewer gives
    // 0, which sorts before ordinary dates.
    if (std::sscanf(text, "%u/%u/%u %u:%u", &month, &day, &year, &hour, &minute) < 3)
        return 0;
    year = year < 30 ? 2000 + year : 1900 + year;
    // Each factor is one more than the largest value of the part added next (month 12, day 31,
    // hour 23, minute 59), so a later part cannot outweigh an earlier one. "03/05/24 10:30"
    // becomes 2024 * 13 + 3 = 26315, then 842085 with the day, 20210050 with the hour and
    // 1212603030 with the minute.
    return ((((static_cast<long long>(year) * 13 + month) * 32 + day) * 24 + hour) * 60) + minute;
}

int Flag(const ArchiveEntry& entry, int column) {
    switch (column) {
    case kColReadOnly: return (entry.attributes & kArchiveAttrReadOnly) != 0;
    case kColHidden: return (entry.attributes & kArchiveAttrHidden) != 0;
    case kColSystem: return (entry.attributes & kArchiveAttrSystem) != 0;
    case kColArchive: return (entry.attributes & kArchiveAttrArchive) != 0;
    case kColEncrypted: return (entry.attributes & kArchiveAttrEncrypted) != 0;
    case kColLongName: return (entry.attributes & kArchiveAttrLongName) != 0;
    // The "P" column has no attribute bit of its own; it is set when the name has a folder part.
    default: return !EntryFolder(entry).empty();
    }
}

long long Number(const ArchiveEntry& entry, int column) {
    switch (column) {
    case kColSize: return entry.uncompressedSize;
    case kColCompSize: return entry.compressedSize;
    case kColRatio:
        // The test avoids a division by zero and a negative ratio for members that grew when
        // packed; both count as 0. From 1000 to 100 bytes gives 900 * 100 / 1000 = 90.
        return entry.uncompressedSize == 0 || entry.uncompressedSize < entry.compressedSize
                   ? 0
                   : (static_cast<long long>(entry.uncompressedSize) - entry.compressedSize) * 100 /
                         entry.uncompressedSize;
    // Methods sort by code and not by the shown text, so the codes 2 to 5, which all show as
    // "Reduced", still sort apart.
    case kColMethod: return entry.method;
    default: return entry.crc;
    }
}

int CompareNames(const ArchiveEntry& a, const ArchiveEntry& b) {
    const std::string fa = EntryFilePart(a), fb = EntryFilePart(b);
    if (const int byName = CompareNoCase(fa, fb))
        return byName;
    return CompareNoCase(Extension(fa), Extension(fb));
}

int CompareFolders(const ArchiveEntry& a, const ArchiveEntry& b) {
    return CompareNoCase(EntryFolder(a), EntryFolder(b));
}

} // namespace

ArchiveSortDirections InitialSortDirections() {
    ArchiveSortDirections directions;
    // Columns not named below start descending, the folder column among them.
    directions.fill(-1);
    directions[kColName] = directions[kColSize] = directions[kColCompSize] = directions[kColModified] = 1;
    return directions;
}

std::string EntryName(const ArchiveEntry& entry) {
    // The name may fill its array without a NUL, so the scan is bounded by the array's size.
    return std::string(entry.name, strnlen(entry.name, sizeof entry.name));
}

namespace {

// A folder member ("Docs\Sub\") shows as its last folder ("Sub" in "Docs").
std::string ShownName(const ArchiveEntry& entry) {
    std::string name = EntryName(entry);
    // A name that is just one backslash is left alone; its folder and file parts then both come
    // out empty.
    if (name.size() > 1 && name.back() == '\\')
        name.pop_back();
    return name;
}

} // namespace

std::string EntryFolder(const ArchiveEntry& entry) {
    const std::string name = ShownName(entry);
    const std::size_t slash = name.rfind('\\');
    return slash == std::string::npos ? std::string() : name.substr(0, slash);
}

std::string EntryFilePart(const ArchiveEntry& entry) {
    const std::string name = ShownName(entry);
    const std::size_t slash = name.rfind('\\');
    return slash == std::string::npos ? name : name.substr(slash + 1);
}

std::string RatioText(std::uint32_t uncompressed, std::uint32_t compressed) {
    long ratio = 0;
    // Widened before the multiplication, since a 32-bit size times 100 can overflow. The division
    // cuts: 3 bytes packed to 2 give 100 / 3 = 33. One digit gets a leading zero, as in "05%".
    if (uncompressed != 0 && uncompressed >= compressed)
        ratio = static_cast<long>((static_cast<unsigned long long>(uncompressed) - compressed) * 100 / uncompressed);
    char text[16];
    std::snprintf(text, sizeof text, "%s%ld%%", ratio < 10 ? "0" : "", ratio);
    return text;
}

std::string MethodText(std::uint16_t method) {
    switch (method) {
    case 1: return "Shrunk";
    case 2:
    case 3:
    case 4:
    case 5: return "Reduced";
    case 6: return "Imploded";
    case 7: return "Tokenized";
    case 8: return "Deflated";
    default: return "Uncompressed";
    }
}

std::string ArchiveColumnText(const ArchiveEntry& entry, int column) {
    auto flag = [&](const char* text) { return Flag(entry, column) ? std::string(text) : std::string(); };
    switch (column) {
    case kColName: return Lower(EntryFilePart(entry));
    case kColExt: return Lower(Extension(EntryFilePart(entry)));
    case kColSize:
    case kColCompSize: {
        std::string text = std::to_string(column == kColSize ? entry.uncompressedSize : entry.compressedSize);
        InsertThousandsSeparators(text);
        return text;
    }
    case kColModified: {
        const std::string stored(entry.date, strnlen(entry.date, sizeof entry.date));
        // Only a full year converts; the short years of the older form show as stored.
        unsigned month = 0, day = 0, year = 0;
        char yearText[8] = "";
        std::string shown;
        // At most 7 digits are read, which with the NUL fill yearText. "12/31/1999" passes the
        // length test and is formatted; "12/31/99" fails it and shows as stored, as does a date
        // that FormatListDateTime refuses.
        if (std::sscanf(stored.c_str(), "%u/%u/%7[0-9]", &month, &day, yearText) == 3 && std::strlen(yearText) == 4 &&
            std::sscanf(yearText, "%u", &year) == 1 && FormatListDateTime(stored.c_str(), shown))
            return shown;
        return stored;
    }
    case kColRatio: return RatioText(entry.uncompressedSize, entry.compressedSize);
    case kColMethod: return MethodText(entry.method);
    case kColReadOnly: return flag("r");
    case kColHidden: return flag("h");
    case kColSystem: return flag("s");
    case kColArchive: return flag("a");
    case kColEncrypted: return flag("en");
    case kColLongName: return flag("lfn");
    case kColPath: return flag("p");
    case kColCrc: {
        char text[16];
        std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(entry.crc));
        return text;
    }
    case kColFolder: {
        // A short name's folder shows lower-cased, as its file part does.
        const std::string folder = EntryFolder(entry);
        return (entry.attributes & kArchiveAttrLongName) != 0 ? folder : Lower(folder);
    }
    default: return {};
    }
}

int CompareArchiveEntries(const ArchiveEntry& a, const ArchiveEntry& b, int column,
                          const ArchiveSortDirections& directions) {
    if (column < 0 || column >= kArchiveColumnCount)
        return 0;
    const int direction = directions[static_cast<std::size_t>(column)];
    // Ties between equal names are settled by folder in the Folder column's own direction, not in
    // that of the sorted column.
    const int folderDirection = directions[kColFolder];
    int result = 0;
    switch (column) {
    case kColName: result = CompareNames(a, b) * direction; break;
    case kColExt: {
        std::string ea = Extension(EntryFilePart(a)), eb = Extension(EntryFilePart(b));
        // A missing extension is compared as one blank, so such members come before those with
        // ordinary extensions when ascending.
        result = CompareNoCase(ea.empty() ? " " : ea, eb.empty() ? " " : eb);
        if (result == 0)
            result = CompareNoCase(EntryFilePart(a), EntryFilePart(b));
        result *= direction;
        break;
    }
    case kColSize:
    case kColCompSize:
    case kColRatio:
    case kColMethod:
    case kColCrc:
        // Only the sign is kept, because a difference such as 3000000000 does not fit the int
        // result.
        result = Sign(Number(a, column) - Number(b, column));
        if (result == 0)
            result = CompareNames(a, b);
        result *= direction;
        break;
    case kColModified:
        result = Sign(DateValue(a.date) - DateValue(b.date));
        if (result == 0)
            result = CompareNames(a, b);
        result *= direction;
        if (result == 0)
            result = CompareFolders(a, b) * folderDirection;
        return result;
    case kColFolder: {
        const bool fa = !EntryFolder(a).empty(), fb = !EntryFolder(b).empty();
        if (fa != fb)
            result = fa ? 1 : -1;
        else
            result = CompareFolders(a, b);
        if (result == 0)
            result = CompareNames(a, b);
        // The direction also turns the grouping and the name ties. At the initial -1, a member
        // with a folder against one without gives 1 * -1 = -1 and comes first.
        return result * folderDirection;
    }
    default: {
        // The flag columns: members with the flag first, whichever the direction.
        const int fa = Flag(a, column), fb = Flag(b, column);
        // With only a flagged this gives 0 - 1 = -1, so a comes first; the direction is left out
        // here and turns just the names within the two groups.
        if (fa != fb)
            return fb - fa;
        result = CompareNames(a, b) * direction;
        break;
    }
    }
    if (result == 0)
        result = CompareFolders(a, b) * folderDirection;
    return result;
}
