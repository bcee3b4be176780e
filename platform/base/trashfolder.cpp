// Reading the freedesktop trash.
#include "platform/base/trashfolder.h"

#include <algorithm>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

#include "platform/base/percentcoding.h"

namespace win {

std::string UserTrashFolder() {
    const char* data = std::getenv("XDG_DATA_HOME");
    // Only an absolute value counts; an empty or relative one falls through to HOME.
    if (data && data[0] == '/')
        return std::string(data) + "/Trash";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "") + "/.local/share/Trash";
}

// Goes line by line and keeps the first usable value of each key. Both outputs are cleared first,
// but a false return can still leave one of them filled.
bool ParseTrashInfo(const std::string& text, std::string& originalPath, std::string& deletionDate) {
    originalPath.clear();
    deletionDate.clear();
    std::istringstream lines(text);
    std::string line;
    bool inGroup = false, havePath = false;
    while (std::getline(lines, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!line.empty() && line[0] == '[') {
            // Any other header ends the group, so keys below it are ignored.
            inGroup = line == "[Trash Info]";
            continue;
        }
        if (!inGroup)
            continue;
        // A Path that fails to decode leaves havePath false, so a later Path line in the group
        // still gets its turn.
        if (line.rfind("Path=", 0) == 0 && !havePath)
            havePath = PercentDecode(line.substr(5), originalPath);
        else if (line.rfind("DeletionDate=", 0) == 0 && deletionDate.empty())
            deletionDate = line.substr(13);
    }
    return havePath && !originalPath.empty() && originalPath[0] == '/' && !deletionDate.empty();
}

std::vector<TrashEntry> ReadTrashEntries(const std::string& trashFolder) {
    std::vector<TrashEntry> entries;
    const std::string info = trashFolder + "/info";
    DIR* dir = ::opendir(info.c_str());
    if (!dir)
        return entries;
    static const std::string suffix = ".trashinfo";
    while (dirent* e = ::readdir(dir)) {
        std::string name = e->d_name;
        // The <= also drops a file named just ".trashinfo", whose key would be empty;
        // "a.txt.trashinfo" gives the key "a.txt".
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        TrashEntry entry;
        entry.key = name.substr(0, name.size() - suffix.size());
        entry.filesPath = trashFolder + "/files/" + entry.key;
        struct stat st;
        // lstat looks at the link itself, so a trashed symlink is listed even when its target is
        // gone.
        if (::lstat(entry.filesPath.c_str(), &st) != 0)
            continue;
        std::ifstream in(info + "/" + name);
        std::stringstream text;
        text << in.rdbuf();
        // An info file that cannot be opened yields empty text, which fails here and is skipped
        // like a malformed one.
        if (!ParseTrashInfo(text.str(), entry.originalPath, entry.deletionDate))
            continue;
        entries.push_back(std::move(entry));
    }
    ::closedir(dir);
    // readdir promises no order, so the list is sorted bytewise by key.
    std::sort(entries.begin(), entries.end(),
              [](const TrashEntry& a, const TrashEntry& b) { return a.key < b.key; });
    return entries;
}

} // namespace win
