// The mark lists and their INI files (see taglists.h). The files are ours
// alone, but a user may edit them, and they may be cut short by a full disk
// or a crash: the reader takes only whole lines, never trusts "Count" for
// how far to look, and never walks past the text it has.
#include "filemanager/taglists.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <map>
#include <string_view>
#include <utility>

#include <unistd.h>

#include "core/appfolders.h"
#include "filemanager/services.h"
#include "platform/base/folders.h"

namespace {

struct IniSection {
    std::string name;
    bool headed = true; // false for the lines before the first header
    std::vector<std::pair<std::string, std::string>> entries;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trim(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

bool EqualNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
        if (x >= 'A' && x <= 'Z')
            x = static_cast<unsigned char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<unsigned char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

// Lines end at CR LF, LF, CR or NUL. Values are kept exactly as written
// after the '=', so a path with blanks at either end comes back unchanged.
std::vector<IniSection> ParseIni(std::string_view text) {
    std::vector<IniSection> sections(1);
    sections[0].headed = false;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find_first_of(std::string_view("\r\n\0", 3), at);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        if (end + 1 < text.size() && text[end] == '\r' && text[end + 1] == '\n')
            ++at;

        std::string_view trimmed = Trim(line);
        if (trimmed.empty() || trimmed.front() == ';')
            continue;
        if (trimmed.front() == '[') {
            std::size_t close = trimmed.rfind(']');
            if (close == std::string_view::npos)
                continue; // a header cut short names nothing
            sections.push_back({std::string(Trim(trimmed.substr(1, close - 1))), true, {}});
            continue;
        }
        std::size_t equals = line.find('=');
        if (equals == std::string_view::npos)
            continue;
        sections.back().entries.emplace_back(std::string(Trim(line.substr(0, equals))),
                                             std::string(line.substr(equals + 1)));
    }
    return sections;
}

// The first section of that name counts, as the reader sees it.
IniSection* FindSection(std::vector<IniSection>& sections, std::string_view name) {
    for (IniSection& s : sections)
        if (s.headed && EqualNoCase(s.name, name))
            return &s;
    return nullptr;
}

const std::string* FindValue(const IniSection& section, std::string_view key) {
    for (const auto& [k, v] : section.entries)
        if (EqualNoCase(k, key))
            return &v;
    return nullptr;
}

// A profile integer: blanks, an optional sign, digits; anything else ends it.
// Saturates instead of wrapping.
long long ProfileNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i]))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        if (value < INT_MAX)
            value = value * 10 + (text[i] - '0');
    if (value > INT_MAX)
        value = INT_MAX;
    return negative ? -value : value;
}

// The entry number a key names: its plain decimal text, as the reader asks
// for it ("1", never "01" or "+1"); 0 for any other key.
long long EntryNumber(std::string_view key) {
    if (key.empty() || key.size() > 10 || key.front() == '0')
        return 0;
    long long value = 0;
    for (char c : key) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
    }
    return value;
}

bool ReadWhole(const std::string& path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// A value the file cannot hold without changing what it reads as.
bool Writable(const std::string& entry) {
    return entry.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

void SetValue(IniSection& section, const std::string& key, const std::string& value) {
    for (auto& [k, v] : section.entries)
        if (EqualNoCase(k, key)) {
            v = value;
            return;
        }
    section.entries.emplace_back(key, value);
}

std::string IniText(const std::vector<IniSection>& sections) {
    std::string out;
    for (const IniSection& s : sections) {
        if (!s.headed && s.entries.empty())
            continue;
        if (!out.empty())
            out += "\r\n";
        if (s.headed)
            out += "[" + s.name + "]\r\n";
        for (const auto& [k, v] : s.entries)
            out += k + "=" + v + "\r\n";
    }
    return out;
}

} // namespace

CTagList::CTagList(std::string section) : m_section(std::move(section)) {}

void CTagList::Load(const std::string& path) {
    Clear();
    std::string text;
    if (path.empty() || !ReadWhole(path, text))
        return;
    std::vector<IniSection> sections = ParseIni(text);
    const IniSection* section = FindSection(sections, m_section);
    if (!section)
        return;
    const std::string* countText = FindValue(*section, "Count");
    const long long count = countText ? ProfileNumber(*countText) : 0;
    if (count <= 0)
        return;
    // Only the keys present can give an entry, whatever "Count" claims.
    std::map<long long, const std::string*> numbered;
    for (const auto& [key, value] : section->entries) {
        const long long number = EntryNumber(key);
        if (number >= 1 && number <= count)
            numbered.emplace(number, &value); // the first of a key counts
    }
    for (const auto& [number, value] : numbered)
        if (!value->empty())
            Add(value->substr(0, kTagEntryMax));
}

bool CTagList::Save(const std::string& path) const {
    if (path.empty())
        return false;
    std::vector<std::string> written;
    for (const std::string& entry : m_entries)
        if (Writable(entry))
            written.push_back(entry);
    if (written.empty()) {
        // Nothing to keep: the file goes (an entry no file can hold is
        // kept in memory only).
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    }

    std::string old;
    std::vector<IniSection> sections;
    if (ReadWhole(path, old))
        sections = ParseIni(old);
    IniSection* section = FindSection(sections, m_section);
    if (!section) {
        sections.push_back({m_section, true, {}});
        section = &sections.back();
    }
    SetValue(*section, "Count", std::to_string(written.size()));
    for (std::size_t i = 0; i < written.size(); ++i)
        SetValue(*section, std::to_string(i + 1), written[i]);

    const std::string text = IniText(sections);
    std::string folder = path;
    if (StripLastPathComponent(folder) && !folder.empty())
        win::CreateFolderPath(folder);
    return win::WriteFileAtomic(path, text.data(), text.size(), 0600);
}

bool CTagList::Add(const std::string& entry) {
    if (Contains(entry))
        return false;
    m_entries.push_back(entry);
    m_index.insert(entry);
    return true;
}

bool CTagList::Remove(const std::string& entry) {
    for (auto it = m_entries.begin(); it != m_entries.end(); ++it) {
        if (*it != entry)
            continue;
        m_entries.erase(it);
        m_index.erase(entry);
        return true;
    }
    return false;
}

bool CTagList::Contains(const std::string& entry) const {
    return !m_index.empty() && m_index.count(entry) != 0;
}

void CTagList::Clear() {
    m_entries.clear();
    m_index.clear();
}

CTagList& LocalTagList() {
    static CTagList list("Tag");
    return list;
}

CTagList& FtpTagList() {
    static CTagList list("FTPTag");
    return list;
}

std::string LocalTagFilePath() {
    return JoinPath(GetDocumentsDataFolder(), "mytag.ini");
}

std::string FtpTagFilePath() {
    return JoinPath(GetDocumentsDataFolder(), "myftptag.ini");
}

void AddLocalTag(const std::string& path) {
    LocalTagList().Add(path);
}

void RemoveLocalTag(const std::string& path) {
    LocalTagList().Remove(path);
}

bool IsLocalItemTagged(const std::string& path) {
    return LocalTagList().Contains(path);
}

void AddFtpTag(const std::string& remotePath) {
    FtpTagList().Add(remotePath);
}

void RemoveFtpTag(const std::string& remotePath) {
    FtpTagList().Remove(remotePath);
}

std::string FtpTagPath(const std::string& folderDisplayPath, const std::string& name) {
    return folderDisplayPath + "\\" + name;
}

bool IsFtpPathTagged(const std::string& folderDisplayPath, const std::string& name) {
    const CTagList& list = FtpTagList();
    return !list.IsEmpty() && list.Contains(FtpTagPath(folderDisplayPath, name));
}
