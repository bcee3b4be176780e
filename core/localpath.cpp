// Local path primitives and the core's path functions over them.
#include "core/localpath.h"

#include <cstring>

// Splits, joins and checks local paths as plain text, without touching the file system.
// PathNameOffset finds where the last component starts, and the extension, name and split
// functions build on it, so they agree on what a name is. The views and pointers returned refer to
// the caller's text and last no longer than it does.
std::size_t PathNameOffset(std::string_view path) {
    std::size_t last = path.rfind(kPathSeparator);
    return last == std::string_view::npos ? 0 : last + 1;
}

std::size_t PathExtensionOffset(std::string_view path) {
    std::size_t name = PathNameOffset(path);
    std::size_t dot = path.rfind('.');
    // A dot before the name belongs to a folder: in "/a.b/c" the dot is at 2 and the name at 5, so
    // the result is 6, the end.
    return (dot == std::string_view::npos || dot < name) ? path.size() : dot + 1;
}

std::string_view PathFolderPart(std::string_view path) {
    std::size_t last = path.rfind(kPathSeparator);
    if (last == std::string_view::npos)
        return {};
    return last == 0 ? path.substr(0, 1) : path.substr(0, last);
}

std::string PathJoin(std::string_view folder, std::string_view relative) {
    // Leading separators go first, so "/a" and "//b" give "/a/b". With an empty folder "/b"
    // becomes the relative "b".
    while (!relative.empty() && IsPathSeparator(relative.front()))
        relative.remove_prefix(1);
    std::string out(folder);
    if (out.empty())
        return std::string(relative);
    if (!IsPathSeparator(out.back()))
        out += kPathSeparator;
    out += relative;
    return out;
}

// A backslash is allowed, since only '/' separates components here.
bool IsSinglePathComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find(kPathSeparator) == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool AppendPathComponent(std::string& path, std::string_view name) {
    if (!IsSinglePathComponent(name))
        return false;
    if (!path.empty() && !IsPathSeparator(path.back()))
        path += kPathSeparator;
    path += name;
    return true;
}

const char* PathFindName(const char* path) {
    return path + PathNameOffset(path);
}

const char* PathFindExt(const char* path) {
    return path + PathExtensionOffset(path);
}

void PathSplitFolderName(std::string* folder, std::string* name, const char* path) {
    std::string_view text(path);
    std::size_t split = PathNameOffset(text);
    if (folder)
        folder->assign(text.substr(0, split));
    if (name)
        name->assign(text.substr(split));
}

const char* PathAfterLastBackslash(const char* path) {
    return PathFindName(path);
}

std::string GetPathFolder(const char* path) {
    return std::string(PathFolderPart(path));
}

void SlashesToBackslashes(char*) {}

void SlashesToBackslashes(std::string&) {}

std::string RemoveTrailingSlash(std::string_view text) {
    // Removes one character at most: "a//" becomes "a/", and "/" becomes empty.
    if (!text.empty() && (text.back() == '\\' || text.back() == '/'))
        text.remove_suffix(1);
    return std::string(text);
}

std::string RemoveLeadingSlash(std::string_view text) {
    if (!text.empty() && (text.front() == '\\' || text.front() == '/'))
        text.remove_prefix(1);
    return std::string(text);
}
