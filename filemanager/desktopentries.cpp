// Desktop entries, mimeapps.list and starting programs from an argument
// vector.
#include "filemanager/desktopentries.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <dirent.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QMimeDatabase>
#include <QMimeType>

#include "platform/base/filedropmime.h"
#include "platform/base/process.h"

// Finds installed applications from their .desktop files, ranks them for a MIME type by the
// mimeapps.list files and starts them on given files. Ranking goes from a file's type through the
// parsed lists to the records ReadDesktopEntry fills. Starting goes from the Exec line through
// splitting and expanding to one spawned child per argument vector, which is then reaped. Both
// rest on the folder order of DataDirs: the first file found for an id decides, so a user's entry
// masks a system one. No results are kept between calls; environment and files are read afresh.
extern char** environ;

namespace {

std::string Home() {
    const char* home = std::getenv("HOME");
    return home ? home : "";
}

// An absolute folder from the variable, else the fallback.
std::string XdgHome(const char* variable, const char* homeRelative) {
    const char* value = std::getenv(variable);
    // An empty or relative value counts as unset: with "data" in XDG_DATA_HOME the result is still
    // the .local/share folder under HOME.
    if (value && value[0] == '/')
        return value;
    return Home() + "/" + homeRelative;
}

// The variable's absolute folders, else the fallback list.
std::vector<std::string> XdgDirs(const char* variable, const char* fallback) {
    const char* value = std::getenv(variable);
    // Set but empty means the fallback. The loop below then drops empty and relative parts, so
    // "/a::b:/c" gives /a and /c, in that order.
    std::string list = value && *value ? value : fallback;
    std::vector<std::string> dirs;
    std::stringstream in(list);
    for (std::string dir; std::getline(in, dir, ':');)
        if (!dir.empty() && dir[0] == '/')
            dirs.push_back(dir);
    return dirs;
}

// $XDG_DATA_HOME first, then $XDG_DATA_DIRS.
std::vector<std::string> DataDirs() {
    std::vector<std::string> dirs{XdgHome("XDG_DATA_HOME", ".local/share")};
    for (const std::string& dir : XdgDirs("XDG_DATA_DIRS", "/usr/local/share:/usr/share"))
        dirs.push_back(dir);
    return dirs;
}

std::string Trim(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// The general value escapes of the entry format (\s \n \t \r \\).
std::string Unescape(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A backslash that ends the value has nothing to escape and stays as it is. An unknown
        // pair keeps both characters, so only the five listed escapes change the text.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
        case 's': out += ' '; break;
        case 'n': out += '\n'; break;
        case 't': out += '\t'; break;
        case 'r': out += '\r'; break;
        case '\\': out += '\\'; break;
        default: out += '\\'; out += value[i]; break;
        }
    }
    return out;
}

// Blank items drop out, so the usual closing semicolon adds nothing: "text/plain;text/html;" gives
// two items.
std::vector<std::string> SplitList(const std::string& value) {
    std::vector<std::string> items;
    std::stringstream in(value);
    for (std::string item; std::getline(in, item, ';');)
        if (!Trim(item).empty())
            items.push_back(Trim(item));
    return items;
}

// The keys of one group of an ini-style file.
using Group = std::map<std::string, std::string>;
std::map<std::string, Group> ReadGroups(const std::string& path) {
    std::map<std::string, Group> groups;
    std::ifstream in(path);
    std::string line, current;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#')
            continue;
        // A header seen twice goes on filling the same group. The bare lookup below creates the
        // group even if no key follows, so a caller can tell an empty group from a missing one.
        if (line.front() == '[' && line.back() == ']') {
            current = line.substr(1, line.size() - 2);
            groups[current];
            continue;
        }
        const auto eq = line.find('=');
        // Keys before the first header belong to no group and are skipped. A translated key such
        // as "Name[de]" is stored under that full text, so it never replaces the plain "Name".
        if (eq == std::string::npos || current.empty())
            continue;
        const std::string key = Trim(line.substr(0, eq));
        if (!groups[current].count(key)) // the first of a repeated key holds
            groups[current][key] = Trim(line.substr(eq + 1));
    }
    return groups;
}

bool OnPath(const std::string& program) {
    // A program given with a slash is tested as it stands, without a search on PATH.
    if (program.find('/') != std::string::npos)
        return ::access(program.c_str(), X_OK) == 0;
    const char* path = std::getenv("PATH");
    std::stringstream in(path ? path : "");
    for (std::string dir; std::getline(in, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + program).c_str(), X_OK) == 0)
            return true;
    return false;
}

// Every "*.desktop" below folder, with its id (sub-folders joined by '-').
void CollectEntries(const std::string& folder, const std::string& prefix,
                    std::vector<std::pair<std::string, std::string>>& out, int depth = 0) {
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir))
        names.push_back(e->d_name);
    ::closedir(dir);
    // readdir gives no fixed order, while one folder can yield the same id twice: "a/b.desktop"
    // and "a-b.desktop" are both "a-b.desktop". Sorted, folder "a" comes first, so its file wins
    // at each run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        if (name == "." || name == "..")
            continue;
        const std::string path = folder + "/" + name;
        struct stat st {};
        // stat follows links, so a linked entry or folder counts like a real one, and a dangling
        // link is skipped.
        if (::stat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // Links can form a loop of folders; the depth limit ends the recursion. The starting
            // folder is depth 0, so sub-folders are entered down to depth 8.
            if (depth < 8)
                CollectEntries(path, prefix + name + "-", out, depth + 1);
        } else if (name.size() > 8 && name.compare(name.size() - 8, 8, ".desktop") == 0) {
            // The prefix carries the folders above: "kde/viewer.desktop" below the starting folder
            // becomes the id "kde-viewer.desktop".
            out.emplace_back(prefix + name, path);
        }
    }
}

// id -> path of the first data folder that has it.
std::map<std::string, std::string> InstalledEntries() {
    std::map<std::string, std::string> found;
    // emplace leaves an id that is already there untouched, so going through the folders in order
    // of importance is what lets the earlier one win.
    for (const std::string& dir : DataDirs()) {
        std::vector<std::pair<std::string, std::string>> entries;
        CollectEntries(dir + "/applications", "", entries);
        for (const auto& [id, path] : entries)
            found.emplace(id, path);
    }
    return found;
}

// The mimeapps.list files, most important first.
std::vector<std::string> MimeAppsLists() {
    std::vector<std::string> desktops;
    if (const char* current = std::getenv("XDG_CURRENT_DESKTOP")) {
        std::stringstream in(current);
        for (std::string name; std::getline(in, name, ':');) {
            std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
            if (!name.empty())
                desktops.push_back(name);
        }
    }
    std::vector<std::string> folders{XdgHome("XDG_CONFIG_HOME", ".config")};
    for (const std::string& dir : XdgDirs("XDG_CONFIG_DIRS", "/etc/xdg"))
        folders.push_back(dir);
    for (const std::string& dir : DataDirs())
        folders.push_back(dir + "/applications");
    std::vector<std::string> lists;
    // The folder outranks the desktop name. With "KDE:GNOME" each folder gives kde-mimeapps.list,
    // gnome-mimeapps.list and mimeapps.list, in that order, before the next folder's files. Files
    // that do not exist are listed too and later read as having no groups.
    for (const std::string& folder : folders) {
        for (const std::string& desktop : desktops)
            lists.push_back(folder + "/" + desktop + "-mimeapps.list");
        lists.push_back(folder + "/mimeapps.list");
    }
    return lists;
}

bool Declares(const DesktopEntry& entry, const std::string& mimeType) {
    return std::find(entry.mimeTypes.begin(), entry.mimeTypes.end(), mimeType) != entry.mimeTypes.end();
}

} // namespace

bool ReadDesktopEntry(const std::string& path, const std::string& id, DesktopEntry& entry) {
    auto groups = ReadGroups(path);
    auto found = groups.find("Desktop Entry");
    if (found == groups.end())
        return false;
    Group& keys = found->second;
    // Looking up a missing key with [] yields an empty string, so an entry without a Type is
    // refused here and other absent keys simply read as empty.
    if (keys["Type"] != "Application" || keys["Hidden"] == "true")
        return false;
    // From here on the caller's record is overwritten, even if a check below still returns false;
    // use it only after true.
    entry = DesktopEntry{};
    entry.id = id;
    entry.path = path;
    entry.name = Unescape(keys["Name"]);
    entry.exec = Unescape(keys["Exec"]);
    entry.icon = Unescape(keys["Icon"]);
    entry.workingFolder = Unescape(keys["Path"]);
    entry.mimeTypes = SplitList(keys["MimeType"]);
    entry.noDisplay = keys["NoDisplay"] == "true";
    if (entry.exec.empty())
        return false;
    if (const std::string tryExec = Unescape(keys["TryExec"]); !tryExec.empty() && !OnPath(tryExec))
        return false;
    // The id without its ".desktop" ending, 8 characters, stands in: "viewer.desktop" is shown as
    // "viewer". The id must therefore carry that ending.
    if (entry.name.empty())
        entry.name = id.substr(0, id.size() - 8);
    return true;
}

bool FindDesktopEntry(const std::string& id, DesktopEntry& entry) {
    for (const std::string& dir : DataDirs()) {
        std::vector<std::pair<std::string, std::string>> entries;
        CollectEntries(dir + "/applications", "", entries);
        // The first match settles the answer, even when ReadDesktopEntry refuses it. A Hidden
        // entry in the user's folder thus hides the system's entry of the same id.
        for (const auto& [entryId, path] : entries)
            if (entryId == id)
                return ReadDesktopEntry(path, id, entry);
    }
    return false;
}

std::vector<DesktopEntry> AllDesktopApplications() {
    std::vector<DesktopEntry> apps;
    for (const auto& [id, path] : InstalledEntries()) {
        DesktopEntry entry;
        if (ReadDesktopEntry(path, id, entry) && !entry.noDisplay)
            apps.push_back(entry);
    }
    // The entries arrive in id order from the map, and the stable sort keeps that order among
    // equal names.
    std::stable_sort(apps.begin(), apps.end(), [](const DesktopEntry& a, const DesktopEntry& b) {
        return QString::fromStdString(a.name).compare(QString::fromStdString(b.name), Qt::CaseInsensitive) < 0;
    });
    return apps;
}

std::vector<DesktopEntry> ApplicationsForMimeType(const std::string& mimeType) {
    const std::map<std::string, std::string> installed = InstalledEntries();
    std::map<std::string, DesktopEntry> loaded;
    // Reads an entry at its first use and keeps it for this call. The pointers stay valid as more
    // are added, since map nodes do not move. Ids that are not installed or are refused give null
    // and are not remembered.
    auto load = [&](const std::string& id) -> const DesktopEntry* {
        if (auto it = loaded.find(id); it != loaded.end())
            return &it->second;
        auto path = installed.find(id);
        DesktopEntry entry;
        if (path == installed.end() || !ReadDesktopEntry(path->second, id, entry))
            return nullptr;
        return &loaded.emplace(id, entry).first->second;
    };

    // The type, then its parents (text/x-csrc is also text/plain).
    std::vector<std::string> types{mimeType};
    QMimeDatabase db;
    const QMimeType type = db.mimeTypeForName(QString::fromStdString(mimeType));
    if (type.isValid()) {
        // Lists and entries may use either the alias or the proper name, so both are searched, the
        // one asked for first.
        if (type.name().toStdString() != mimeType)
            types.push_back(type.name().toStdString()); // an alias's own name
        for (const QString& parent : type.allAncestors())
            types.push_back(parent.toStdString());
    }

    std::vector<std::string> ranked;
    std::set<std::string> seen;
    // The one way into the ranking: an id enters once, at its best place, and only if its entry
    // loads. The set is shared by all the types, so a parent type cannot repeat or move an
    // application.
    auto add = [&](const std::string& id) {
        if (!seen.count(id) && load(id)) {
            seen.insert(id);
            ranked.push_back(id);
        }
    };
    const std::vector<std::string> lists = MimeAppsLists();
    std::vector<std::map<std::string, Group>> parsed;
    for (const std::string& list : lists)
        parsed.push_back(ReadGroups(list));

    for (const std::string& t : types) {
        // The default: the first installed id of the most important list.
        bool defaultFound = false;
        for (auto& groups : parsed) {
            // Ids that do not load are passed over, so a default that was uninstalled gives way to
            // the next id, in this list or a less important one.
            for (const std::string& id : SplitList(groups["Default Applications"][t]))
                if (load(id)) {
                    add(id);
                    defaultFound = true;
                    break;
                }
            if (defaultFound)
                break;
        }
        // Added associations, and what each level removes from the levels below.
        std::set<std::string> removed;
        // Within one file the additions are read before the removals, so a removal acts only on
        // later files and on the declaring entries below. If the first file adds A and removes B,
        // and the second adds B and C, the result is A, then C.
        for (auto& groups : parsed) {
            for (const std::string& id : SplitList(groups["Added Associations"][t]))
                if (!removed.count(id))
                    add(id);
            for (const std::string& id : SplitList(groups["Removed Associations"][t]))
                removed.insert(id);
        }
        // Last come the entries that declare the type themselves, in id order, unless a list
        // removed them for this type or they are already ranked.
        for (const auto& [id, path] : installed) {
            if (removed.count(id) || seen.count(id))
                continue;
            if (const DesktopEntry* entry = load(id); entry && Declares(*entry, t))
                add(id);
        }
    }
    std::vector<DesktopEntry> apps;
    for (const std::string& id : ranked)
        apps.push_back(loaded.at(id));
    return apps;
}

std::string MimeTypeOfFile(const std::string& path) {
    struct stat st {};
    // A link to a folder counts as a folder, because stat follows it. A path that cannot be read
    // falls through to Qt's lookup.
    if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return "inode/directory";
    QMimeDatabase db;
    return db.mimeTypeForFile(QString::fromStdString(path)).name().toStdString();
}

std::vector<DesktopEntry> ApplicationsForFile(const std::string& path) {
    return ApplicationsForMimeType(MimeTypeOfFile(path));
}

std::vector<std::string> SplitExecLine(const std::string& exec) {
    std::vector<std::string> args;
    std::string current;
    // inWord records that an argument has begun even if it has no characters yet; without it an
    // empty quoted argument would be lost.
    bool inWord = false, quoted = false;
    for (std::size_t i = 0; i < exec.size(); ++i) {
        const char c = exec[i];
        if (quoted) {
            if (c == '\\' && i + 1 < exec.size())
                current += exec[++i];
            else if (c == '"')
                quoted = false;
            else
                current += c;
            continue;
        }
        if (c == '"') {
            // Quotes may open in the middle of a word and do not part it: a"b c"d is the one
            // argument "ab cd", and "" alone is an empty argument.
            quoted = inWord = true;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (inWord)
                args.push_back(current);
            current.clear();
            inWord = false;
        } else {
            current += c;
            inWord = true;
        }
    }
    // The last word has no blank after it to end it. Text after a quote that is never closed is
    // kept here as well.
    if (inWord)
        args.push_back(current);
    return args;
}

std::vector<std::vector<std::string>> ExpandExecLine(const DesktopEntry& entry,
                                                     const std::vector<std::string>& files) {
    const std::vector<std::string> words = SplitExecLine(entry.exec);
    if (words.empty())
        return {};
    bool takesList = false, takesOne = false;
    for (const std::string& word : words) {
        // The list codes count only as a whole word, since they grow into several arguments; the
        // single-file codes may sit inside a word, as in "--file=%f".
        if (word == "%F" || word == "%U")
            takesList = true;
        for (const char* code : {"%f", "%u", "%1"})
            if (word.find(code) != std::string::npos)
                takesOne = true;
    }
    // One argument vector for one file (or none) at a time.
    auto expand = [&](const std::vector<std::string>& all, const std::string* one) {
        std::vector<std::string> args;
        for (const std::string& word : words) {
            if (word == "%F" || word == "%U") {
                // Each file becomes its own argument after splitting is done, so blanks or quotes
                // in a name cannot break it up.
                for (const std::string& file : all)
                    args.push_back(word == "%U" ? win::FileUriOfPath(file) : file);
                continue;
            }
            if (word == "%i") {
                // With an icon this gives two arguments, without one none at all.
                if (!entry.icon.empty()) {
                    args.push_back("--icon");
                    args.push_back(entry.icon);
                }
                continue;
            }
            std::string out;
            bool dropped = false;
            for (std::size_t i = 0; i < word.size(); ++i) {
                // A percent sign that ends the word has no code after it and is kept as text.
                if (word[i] != '%' || i + 1 == word.size()) {
                    out += word[i];
                    continue;
                }
                const char code = word[++i];
                switch (code) {
                case '%': out += '%'; break;
                case 'f':
                case '1':
                    if (one)
                        out += *one;
                    else
                        dropped = true;
                    break;
                case 'u':
                    if (one)
                        out += win::FileUriOfPath(*one);
                    else
                        dropped = true;
                    break;
                case 'c': out += entry.name; break;
                case 'k': out += entry.path; break;
                default: dropped = true; break; // deprecated and unknown codes
                }
            }
            // A word that was only a file code without a file is no argument.
            if (!(dropped && out.empty()))
                args.push_back(out);
        }
        // "viewer" with the file /tmp/a becomes "viewer", "/tmp/a". This applies only when the
        // line has no file code at all.
        if (one && !takesOne && !takesList)
            args.push_back(*one);
        return args;
    };
    std::vector<std::vector<std::string>> runs;
    // In a list run no single file is passed, so a %f beside %F drops out. Without files there is
    // still one run, which starts the program with nothing to open. Otherwise two files and "view
    // %f" give two runs.
    if (takesList || files.empty()) {
        runs.push_back(expand(files, nullptr));
    } else {
        for (const std::string& file : files)
            runs.push_back(expand(files, &file));
    }
    return runs;
}

pid_t StartProgram(const std::vector<std::string>& args, const std::string& folder) {
    if (args.empty() || args[0].empty())
        return -1;
    // The pointers borrow the strings in args, which outlive the spawn call; the null pointer
    // added last marks the end of the vector.
    std::vector<char*> argv;
    for (const std::string& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    if (::posix_spawn_file_actions_init(&actions) != 0)
        return -1;
    // The folder change happens in the child, so this process keeps its own. The next action
    // closes descriptors 3 and up there, leaving the program only standard input, output and
    // error.
    if (!folder.empty())
        ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    ::posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = -1;
    // The spawn call returns an error number rather than setting errno, and 0 means a child
    // exists. That child is the caller's to reap.
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int LaunchDesktopEntry(const DesktopEntry& entry, const std::vector<std::string>& files) {
    int started = 0;
    for (const std::vector<std::string>& args : ExpandExecLine(entry, files)) {
        const pid_t pid = StartProgram(args, entry.workingFolder);
        if (pid > 0) {
            // Without a wait the ended child would remain as a zombie. A run that fails to start
            // is just not counted, and the remaining ones still go ahead.
            win::ReapInBackground(pid);
            ++started;
        }
    }
    return started;
}
