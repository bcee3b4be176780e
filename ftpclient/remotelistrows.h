// What the remote file list shows of a listing entry, apart from the list
// control: the cell texts of a row, the sort order of two entries (folders
// first), the totals and the saved list text. The list computes a row's
// texts once when a listing is shown; the compare reads the entries.
//
// Threads: GUI thread (the number and date texts use shared buffers).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct FileEntry;

// Columns of the remote list.
inline constexpr int kRemoteColumnName = 0;
inline constexpr int kRemoteColumnType = 1;
inline constexpr int kRemoteColumnSize = 2;
inline constexpr int kRemoteColumnModified = 3;
inline constexpr int kRemoteColumnAttributes = 4;
inline constexpr int kRemoteColumnOwner = 5;
inline constexpr int kRemoteColumnGroup = 6;
inline constexpr int kRemoteColumnCount = 7;

// The shell's type name of a file name ("" when it knows none).
using TypeNameOf = std::function<std::string(const std::string& name)>;

struct RemoteRowTexts {
    std::string size;
    std::string type;
    std::string modified;
    std::string attributes;
    std::string owner;
    std::string group;
};

// The locale's short date and time pictures, read once per listing.
class RemoteTimeFormat {
public:
    RemoteTimeFormat();
    // Empty for time 0; else local short date, a blank, time without seconds.
    std::string Format(std::int64_t time) const;

private:
    std::string m_date;
    std::string m_time;
};

// "owner group" at the first blank; the whole text is the owner without one.
void SplitOwnerGroup(const std::string& text, std::string& owner, std::string& group);
RemoteRowTexts MakeRemoteRowTexts(const FileEntry& entry, const std::string& folderType, const TypeNameOf& typeName,
                                  const RemoteTimeFormat& format);

// Sort compare: direction +1 or -1; a folder against a file is -direction.
int CompareRemoteEntries(const FileEntry& a, const FileEntry& b, int column, int direction,
                         const std::string& folderType, const TypeNameOf& typeName);

struct RemoteTotals {
    std::uint32_t count = 0;
    std::uint64_t size = 0; // 64-bit: a folder of large files overflows 32 bits
};

// The saved list: the title and a tab, then one name per line, CR LF ends.
std::string RemoteListText(const std::string& title, const std::vector<std::string>& names);
