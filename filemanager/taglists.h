// The local and FTP mark lists: ordered texts kept in memory from start-up to
// exit and stored in two small INI files of the data folder, "mytag.ini"
// (section "Tag") and "myftptag.ini" (section "FTPTag"): "Count" and the
// entries under "1" to "n". Local entries are full paths; FTP entries are the
// accounts tree's display path of the folder, "\" and the file name, so marks
// belong to one account.
//
// Threads: the user-interface thread only.
#pragma once

#include <string>
#include <unordered_set>
#include <vector>

class CTagList {
public:
    explicit CTagList(std::string section);

    // Replaces the list with the file's entries (an entry already taken is
    // not taken twice); a missing file gives none.
    void Load(const std::string& path);
    // Writes "Count" and "1".."n" (keys an earlier save wrote above n stay),
    // atomically and owner-only; an empty list deletes the file instead.
    bool Save(const std::string& path) const;

    // Appends unless an equal text is there; false when it was.
    bool Add(const std::string& entry);
    // Deletes the first equal entry; false when there was none.
    bool Remove(const std::string& entry);
    bool Contains(const std::string& entry) const;
    void Clear();

    const std::vector<std::string>& Entries() const { return m_entries; }
    bool IsEmpty() const { return m_entries.empty(); }
    const std::string& Section() const { return m_section; }

private:
    std::string m_section;
    std::vector<std::string> m_entries;
    // Rows are drawn with a membership test each.
    std::unordered_set<std::string> m_index;
};

// Longest entry a tag file gives back; longer ones are cut there.
inline constexpr std::size_t kTagEntryMax = 499;

CTagList& LocalTagList();
CTagList& FtpTagList();
// The data folder joined with "mytag.ini" / "myftptag.ini".
std::string LocalTagFilePath();
std::string FtpTagFilePath();

// The lists' mark and unmark commands and the rows' membership tests.
void AddLocalTag(const std::string& path);
void RemoveLocalTag(const std::string& path);
bool IsLocalItemTagged(const std::string& path);
void AddFtpTag(const std::string& remotePath);
void RemoveFtpTag(const std::string& remotePath);
// folderDisplayPath is the accounts tree's display path of the folder item.
std::string FtpTagPath(const std::string& folderDisplayPath, const std::string& name);
bool IsFtpPathTagged(const std::string& folderDisplayPath, const std::string& name);
